// The world of the fast file system's host tests: one process over the booted VM world,
// a test file system as the root with /rd0 naming the RAM test disk and /mnt, builder
// images put on that disk, and mounts made and undone as the mount calls do. The
// fixture FfsWorld is the base of every FFS test over a whole file system; the soft-
// dependency world on the recording disk shares its boot, helpers and root.
#ifndef TESTS_HOST_UFS_FFS_FFS_WORLD_H
#define TESTS_HOST_UFS_FFS_FFS_WORLD_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/vnode.h"
#include "common/ramdisk.h"
#include "ufs/ffs/fs.h"

#include "ffs_build.h"

namespace vx {
/* The last time the root's file system gave setrootfstime; -1 before. */
extern time_t rootfstime_seen;
} // namespace vx

namespace ffsworld {

constexpr int kMajor = 33;
constexpr size_t kDiskBytes = 16 << 20;
/* What the kernel's clock says while a test runs, and so every time it stamps. */
constexpr int64_t kNow = 1700000000;
/* The builder's stamps, of the images and of their entries. */
constexpr int64_t kBuilt = 1600000000;

extern struct vx::proc g_proc;
extern struct vx::lwp g_lwp;
extern struct vx::pstats g_stats;
extern struct vx::ucred g_cred;
extern struct vx::pcred g_pcred;
extern struct vx::cwdinfo g_cwdi;
extern struct vx::plimit g_limit;
/* The RAM test disk's bytes. */
extern std::vector<uint8_t> g_disk;
/* Called at every "biowait" with the request just started, before the disk runs. */
extern std::function<void()> g_on_biowait;

/* Entries of a builder image, stamped with the builder's time. */
ffstool::Entry dir(const std::string &path);
ffstool::Entry regular(const std::string &path, const std::string &data, uint32_t uid = 0);
ffstool::Entry slink(const std::string &path, const std::string &target);
/* Bytes that differ from block to block and from file to file, none of them zero. */
std::string pattern(size_t n, unsigned seed);

/* A directory's live entries, parsed from its bytes. */
struct Dirent {
	uint32_t ino;
	uint8_t type;
	std::string name;
};
std::vector<Dirent> parse_dir(const std::string &bytes);

/* Reads and writes of the RAM disk's log since it was cleared. */
int reads_logged();
std::vector<struct vx::ramdisk_request> writes_logged();

/* Kernel touches of window addresses fault as on the board; the VM fills the page. */
void on_fault(void *addr);
/* What "aiodoned" does with each queued transfer: the host world has no daemon. */
int aiodone_drain();
/* Every window forgets its file, so no vnode is reclaimed while one maps it. */
void drop_windows();

/* A name-space call's clean-up of its lookup, as the system calls do it. */
void pnbuf_release(struct vx::name_component *cnp);
void abortop(struct vx::vnode *dvp, struct vx::name_component *cnp);
void abort_create(struct vx::lookup_request *nd, bool leaf_locked);
void release_start(struct vx::lookup_request *nd);
/* One name looked up in the directory dvp as a path's last component: the vnode found
   comes back referenced and unlocked, and dvp unlocked again. */
int lookup_unlocked(struct vx::vnode *dvp, const std::string &name, struct vx::vnode **vpp);

/* The process and its credentials afresh, and (once per process) the VM and VFS. */
void boot_world();
/* Faults, the test file system and the device switch, with DISK at major MAJOR. */
void enter_world(int major, const struct vx::bdevsw *disk);
/* A test file system as the root and working directory, /rd0 naming the disk at
 * MAJOR, /nodrv a major with no driver, /plain a regular file and /mnt. */
void make_root(struct vx::mount **tfs, int major);
/* What enter_world and make_root set up, undone once every mount is gone. */
void leave_world();

class FfsWorld : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	/* Builds an image from the entries and puts it on the disk. */
	void image(std::function<void(ffstool::BuildParams &)> set, std::vector<ffstool::Entry> entries);
	void simple_image(bool ufs2, std::function<void(ffstool::BuildParams &)> set = nullptr);
	int64_t sb_offset() const { return geom_.sb_offset; }
	struct vx::superblock disk_sb() const;
	void patch_sb(std::function<void(struct vx::superblock &)> f);

	/* A mount request as the mount system call makes it; with UPD an update of it. */
	int mount(int flags, struct vx::mount **mpp, const char *dev = "/rd0",
	    struct vx::mount *upd = nullptr);
	int unmount(struct vx::mount *mp, int flags);
	/* A vnode by inode number, unlocked and held until the next unmount. */
	struct vx::vnode *vget(struct vx::mount *mp, uint32_t ino);
	/* VOP_READ of the whole file into a string. */
	int read_all(struct vx::vnode *vp, std::string &out, vx::off_t off = 0, size_t len = 1 << 20);
	/* The inode number of a name in the directory. */
	uint32_t lookup(struct vx::mount *mp, uint32_t dino, const std::string &name);
	/* A regular file's bytes through the kernel's block map and the device. */
	std::string read_mapped(struct vx::vnode *vp);

	/* The waits a test may take on the single host thread; each one runs the disk. */
	std::set<std::string> sleeps_ = {"biowait", "vflushbuf", "getblk", "ffsfsync",
	    "fsync_range", "genput2", "uvn_fp2"};

	ffstool::BuildParams params_;
	ffstool::Geometry geom_{};
	std::vector<uint8_t> img_;
	struct vx::mount *tfs_ = nullptr;
	std::vector<struct vx::mount *> mounts_;
	std::vector<struct vx::vnode *> held_;
};

} // namespace ffsworld

#endif
