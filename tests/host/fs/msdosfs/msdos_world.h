// The world of the FAT mount tests: the FFS tests' process, root and device switch with
// a RAM disk holding a volume that mkfs.fat made and mtools filled, mounted through
// msdosfs_mount, and the calls the tests make on it by path (relative to the mounted
// root, through namei as the system calls do). After an unmount the disk goes back to
// its image file for fsck.fat and mtools to judge.
#ifndef TESTS_HOST_FS_MSDOSFS_MSDOS_WORLD_H
#define TESTS_HOST_FS_MSDOSFS_MSDOS_WORLD_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "fs/msdosfs/msdosfsmount.h"

namespace msdosworld {

using fattools::fsck_clean;
using fattools::Geometry;
using fattools::have_tools;
using fattools::kFat12;
using fattools::kFat16;
using fattools::kFat32;
using fattools::load_file;
using fattools::make_image;
using fattools::mtools_cat;
using fattools::mtools_tree;
using fattools::run;
using fattools::save_file;

struct Dirent {
	uint32_t fileno;
	uint8_t type;
	std::string name;
	vx::off_t cookie;
};

class MsdosWorld : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

public:
	/* Puts the bytes on the RAM disk at byte offset at. */
	void put_disk(const std::vector<uint8_t> &img, size_t at = 0);
	void put_image(const std::string &img) { img_ = img; put_disk(load_file(img)); }
	std::vector<uint8_t> &disk() { return disk_; }
	/* mkfs.fat leaves the FSInfo sector's second trailer (bytes 1020-1023 of the
	 * 1024 read) zero, so its FAT32 volumes' FSInfo is not used; this completes it. */
	void complete_fsinfo();
	/* The mount call's work: arguments with the flag word given, version 3 when versioned. */
	int mount(uint32_t args_flags = vx::MSDOSFS_VERSIONED, int mnt_flags = 0,
	    struct vx::msdosfs_args *args = nullptr, const char *dev = "/rd0");
	int getargs(struct vx::msdosfs_args *out);
	/* Unmounts (the disk goes back to the image file when there is one). */
	int unmount(int flags = 0);
	/* Unmount, fsck.fat clean, mount again. */
	void remount_checked();
	struct vx::mount *mp() { return mp_; }
	vx::msdosfs_mnt *fmp() { return static_cast<vx::msdosfs_mnt *>(mp_->mnt_data); }
	const std::string &image() const { return img_; }

	/* Calls by path from the mounted root: 0 or an error. */
	int lookup(const std::string &path, struct vx::vnode **vpp);	/* referenced, unlocked */
	int create(const std::string &path, uint32_t mode = 0644);
	int mkdir(const std::string &path);
	int unlink(const std::string &path);
	int rmdir(const std::string &path);
	int rename(const std::string &from, const std::string &to);
	int write(const std::string &path, vx::off_t off, const std::string &data, int ioflag = 0,
	    uint32_t *resid = nullptr);
	int read(const std::string &path, std::string &out, vx::off_t off = 0, size_t len = 1 << 24);
	int truncate(const std::string &path, uint64_t size);
	int setattr(const std::string &path, const struct vx::vattr &va);
	int getattr(const std::string &path, struct vx::vattr *va);
	/* The whole listing in steps of step bytes (0: one large buffer). */
	int readdir(const std::string &path, std::vector<Dirent> &out, size_t step = 0);
	/* One call at offset off of len bytes; next gets the offset it leaves (where a
	 * listing by descriptor goes on). */
	int readdir_at(struct vx::vnode *vp, vx::off_t off, size_t len, std::vector<Dirent> &out,
	    int *eof = nullptr, vx::off_t *next = nullptr);

protected:
	std::vector<uint8_t> disk_;
	std::string img_;
	struct vx::mount *tfs_ = nullptr;
	struct vx::mount *mp_ = nullptr;
	struct vx::vnode *tfs_root_ = nullptr;
};

} // namespace msdosworld

#endif
