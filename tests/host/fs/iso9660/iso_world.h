// The world of the cd9660 host tests: the FFS tests' process, root and device switch,
// with a RAM disk of its own size whose label and session answers a test scripts, the
// images the build made with genisoimage, and mounts through cd9660_mount.
#ifndef TESTS_HOST_FS_ISO9660_ISO_WORLD_H
#define TESTS_HOST_FS_ISO9660_ISO_WORLD_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kern/mount.h"
#include "kern/vnode.h"
#include "fs/iso9660/iso.h"

namespace isoworld {

/* What the scripted device answers to the label and session requests. */
struct Script {
	bool label = false;		/* the label request succeeds */
	uint8_t fstype = 0;		/* partition 0's type */
	uint16_t session_word = 0;	/* partition 0's session word */
	bool msaddr = false;		/* the session request succeeds */
	int msaddr_value = 0;
	int msaddr_asked = 0, label_asked = 0;
};
extern Script g_script;

/* Where the build put the images (defined by the test program). */
extern const char *const g_image_dir;
std::string image_dir();
std::vector<uint8_t> load_image(const std::string &name);

/* One entry of isoinfo's listing. */
struct ListEntry {
	std::string mode;	/* "drwxr-xr-x" */
	uint32_t size = 0;
	uint32_t extent = 0;
	std::string name;
};
/* Directory path ("/" or "/a/") to its entries, "." and ".." included. */
std::map<std::string, std::vector<ListEntry>> parse_listing(const std::string &file);

struct Dirent {
	uint32_t ino;
	std::string name;
	vx::off_t cookie;
};

class IsoWorld : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

public:

	/* Puts the image at byte offset at of a disk of disk_bytes. */
	void put_image(const std::vector<uint8_t> &img, size_t at = 0, size_t disk_bytes = 0);
	/* A mount request as the mount call makes it; the flags word of the arguments is
	 * args_flags; the mount flags are mnt_flags. */
	int mount(int args_flags, struct vx::mount **mpp, int mnt_flags = MNT_RDONLY,
	    const char *dev = "/rd0");
	int getargs(struct vx::mount *mp, struct vx::cd9660_args *out);
	int unmount(struct vx::mount *mp, int flags = 0);
	struct vx::vnode *root(struct vx::mount *mp);
	/* The node a name leads to from dvp (unlocked, held until unmount), or the error. */
	int lookup(struct vx::vnode *dvp, const std::string &name, struct vx::vnode **vpp);
	struct vx::vnode *walk(struct vx::mount *mp, const std::string &path);
	int read_all(struct vx::vnode *vp, std::string &out, vx::off_t off = 0, size_t len = 1 << 20);
	/* The whole directory in steps of step bytes (0: one buffer), with cookies. */
	int readdir_all(struct vx::vnode *vp, size_t step, std::vector<Dirent> &out);
	int readlink(struct vx::vnode *vp, std::string &out, size_t len = 1024, bool user = false);
	struct vx::vattr getattr(struct vx::vnode *vp);

protected:
	std::vector<uint8_t> disk_;
	struct vx::mount *tfs_ = nullptr;
	std::vector<struct vx::mount *> mounts_;
	std::vector<struct vx::vnode *> held_;
};

} // namespace isoworld

#endif
