// A builder image on the recording, reordering disk, mounted read-write with or without
// soft dependencies over the booted VM world, with the syncer's pass, the name-space
// calls as the system calls make them, and the images a crash would leave.
#ifndef TESTS_HOST_UFS_FFS_SOFTDEP_WORLD_H
#define TESTS_HOST_UFS_FFS_SOFTDEP_WORLD_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "host_fault_hook.h"

#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/syncer.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "common/recdisk.h"
#include "common/testfs.h"
#include "spec_world.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

#include "ffs_build.h"
#include "ffs_check.h"
#include "manifest.h"
#include "ffs_world.h"

namespace sdworld {

using namespace vx;

// SetUp passes this one number both to enter_world, with the recording disk's switch, and to
// make_root; the two must agree.
constexpr int kMajor = 34;
// 8 << 20 is 8388608 bytes. image() builds 6 << 20 by default, so an image fits with 2 MiB to
// spare; a test that raises image_size has to stay within this.
constexpr size_t kDiskBytes = 8 << 20;
using ffsworld::kNow;
using ffsworld::kBuilt;
using ffsworld::g_proc;
using ffsworld::g_lwp;
using ffsworld::g_stats;
using ffsworld::g_cred;
using ffsworld::g_pcred;
using ffsworld::g_cwdi;
using ffsworld::g_limit;
using ffsworld::dir;
using ffsworld::regular;
using ffsworld::pattern;
using ffsworld::aiodone_drain;
using ffsworld::drop_windows;
using ffsworld::pnbuf_release;
using ffsworld::abortop;
using ffsworld::abort_create;
using ffsworld::release_start;

/* Sleeps the world answered, by wait message: what the code under test waited for. */
inline std::vector<std::string> g_sleeps;

/* Sleeps the file system may take on a single host thread; each one pumps the disk. */
inline bool
known_sleep(const std::string &w)
{
	// Matching is by the exact wait message. A kernel sleep with a message not listed here makes
	// the sleep script panic, so a new wait in the file system needs its name added.
	static const std::set<std::string> ok = {"biowait", "vflushbuf", "vinvalbuf", "getblk", "ffsfsync",
	    "fsync_range", "genput", "genput2", "uvn_fp2", "softgetdbuf", "drainvp", "softupdate",
	    "softflush", "softdbufs", "emdino", "pagedep", "inodedep", "newblk", "syncer"};
	return ok.count(w) != 0;
}

// One host thread plays the caller, the disk and the syncer. Kernel code that sleeps lands in the
// script set by SetUp, which moves the disk on and returns. The order is image(), then mount_rw(),
// then calls on paths, then unmount(); paths resolve from the working directory that enter() sets.
class SdWorld : public ::testing::Test {
protected:
	void SetUp() override
	{
		ffsworld::boot_world();
		ffsworld::enter_world(kMajor, &recdisk_bdevsw);
		recdisk_attach(kDiskBytes);
		g_sleeps.clear();
		// No other thread can deliver a wakeup, so the script does the waited-for work itself and
		// returns 0, after which the sleeper tests its condition again.
		vxhost::set_sleep_script([](const volatile void *chan, int, const char *wmesg, int) {
			std::string w(wmesg);
			if (!known_sleep(w))
				throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
			g_sleeps.push_back(w);
			int done = recdisk_pump(const_cast<const void *>(chan));
			// Nothing completed and the awaited buffer is held: another try would wait for the
			// same write forever, so the test stops with the message instead of hanging.
			if (done == 0 && recdisk_is_held(const_cast<const void *>(chan)))
				throw vxhost::Panic(std::string("waits in ") + wmesg + " for a held write");
			// Finished page transfers count as progress too. A total of zero is fatal just for a
			// held write or for "uvn_fp2"; for other listed messages the sleeper simply goes round
			// again.
			done += aiodone_drain();
			if (done == 0 && w == "uvn_fp2")
				throw vxhost::Panic("a page is busy with no transfer in progress");
			return 0;
		});
		ffsworld::make_root(&tfs_, kMajor);
	}
	void TearDown() override
	{
		leave();
		// Newest mount first. A successful unmount erases its own entry from mounts_, and that is
		// what advances the loop.
		while (!mounts_.empty())
			(void)unmount(mounts_.back(), MNT_FORCE);
		settle_all();
		drop_windows();
		hostfault::remove();
		settle_all();
		ffsworld::leave_world();
	}

	static void settle_all()
	{
		// Finishing one transfer can start another, so the loop ends after a turn in which both
		// drains found nothing. The sum makes both run every turn, where || would skip the second.
		while (recdisk_drain() + aiodone_drain() > 0)
			;
	}

	/* Builds the image and makes it the disk's base image. */
	void image(std::function<void(ffstool::BuildParams &)> set, std::vector<ffstool::Entry> es)
	{
		ffstool::BuildParams p;
		p.image_size = 6 << 20;
		p.time = kBuilt;
		if (set)
			set(p);
		// Copied after the callback has had its say, because sector(), inode_at() and the tests'
		// own decoding rely on the sizes the image was really built with.
		params_ = p;
		std::string why;
		img_.clear();
		// A failed ASSERT returns from image() alone, not from its caller. The build also fills
		// geom_, whose sb_offset inode_at() and cg_sector() need.
		ASSERT_TRUE(ffstool::build_image(p, es, img_, &geom_, why)) << why;
		recdisk_load(img_.data(), img_.size());
	}

	/* A mount request as the mount system call makes it, with the syncer's vnode. */
	int mount(int flags, struct mount **mpp)
	{
		struct mount *mp = nullptr;
		int error = vfs_rootmountalloc("ffs", "x", &mp);
		if (error)
			return error;
		mp->mnt_flag = flags;
		auto *args = vxhost::user_new<struct ufs_args>();
		std::memset(args, 0, sizeof *args);
		static const char dev[] = "/rd0";
		char *upath = static_cast<char *>(vxhost::user_low(sizeof dev));
		std::strcpy(upath, dev);
		args->fspec = vxhost::uaddr(upath);
		static char on[] = "/mnt";
		error = ffs_mount(mp, on, args, nullptr, &g_proc);
		if (error) {
			// Undoes vfs_rootmountalloc by hand: the type's use count, the busy hold and the
			// memory. The mount is not yet in mountlist or mounts_ here, and *mpp stays as it was.
			const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
			vfs_unbusy(mp);
			free(mp, M_MOUNT);
			return error;
		}
		tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
		// A read-only mount gets no syncer vnode, which is why unmount() tests mnt_syncer before
		// freeing it and the read-only flag before making it again.
		if ((mp->mnt_flag & MNT_RDONLY) == 0) {
			EXPECT_EQ(vfs_allocate_syncvnode(mp), 0);
		}
		vfs_unbusy(mp);
		mounts_.push_back(mp);
		*mpp = mp;
		return 0;
	}
	int unmount(struct mount *mp, int flags)
	{
		// The working directory holds a reference to this mount's root vnode, and an unforced
		// unmount would find the file system busy while it lasts.
		if (mp == mp_)
			leave();
		drop_windows();
		/* As the unmount call does: no pass of a syncer thread runs meanwhile. */
		(void)lockmgr(&syncer_lock, LK_REQ_EXCLUSIVE, nullptr);
		if (mp->mnt_syncer != nullptr)
			vfs_deallocate_syncvnode(mp);
		int error = ffs_unmount(mp, flags, &g_proc);
		// On failure the mount stays in mountlist and mounts_ and gets a syncer vnode back, but
		// the working directory has already been restored, so paths need enter() again.
		if (error) {
			if ((mp->mnt_flag & MNT_RDONLY) == 0)
				(void)vfs_allocate_syncvnode(mp);
			(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
			return error;
		}
		(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
		settle_all();
		tailq_remove(&mountlist, mp, &mount::mnt_list);
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		std::erase(mounts_, mp);
		free(mp, M_MOUNT);
		if (mp == mp_)
			mp_ = nullptr;
		return 0;
	}
	/* Mounts read-write and makes the file system's root the working directory. */
	int mount_rw(bool soft)
	{
		// mp_ is written on success alone. With soft false the flags are 0, which gives the mount
		// without soft dependencies.
		int error = mount(soft ? MNT_SOFTDEP : 0, &mp_);
		if (error == 0)
			enter();
		return error;
	}
	// vfs_root returns the root locked and referenced. The lock is dropped and the reference
	// passes to cwdi_curdir until leave(). Call it once per leave(), since a second call would
	// overwrite saved_cwd_.
	void enter()
	{
		struct vnode *root;
		ASSERT_EQ(mp_->mnt_op->vfs_root(mp_, &root), 0);
		VOP_UNLOCK(root, 0);
		saved_cwd_ = g_cwdi.cwdi_curdir;
		g_cwdi.cwdi_curdir = root;
	}
	void leave()
	{
		// A non-null saved_cwd_ doubles as the sign that enter() ran, so repeated calls, as from
		// TearDown after an unmount, do nothing.
		if (saved_cwd_ != nullptr) {
			vrele(g_cwdi.cwdi_curdir);
			g_cwdi.cwdi_curdir = saved_cwd_;
			saved_cwd_ = nullptr;
		}
	}
	struct ufsmount *ump() const { return VFSTOUFS(mp_); }
	bool soft() const { return mp_ != nullptr && (mp_->mnt_flag & MNT_SOFTDEP) != 0; }

	/* One pass of the syncer, a second later: what its thread does once a second. */
	void syncer_second()
	{
		vx::time.tv_sec++;
		syncer_pass();
		(void)aiodone_drain();
	}
	/* Between two calls: reads done, no more writes in flight than configured. */
	static void between()
	{
		(void)recdisk_pump(nullptr);
		(void)aiodone_drain();
	}

	/* ---- The calls, on paths under the mounted file system's root. ---- */

	int nd(struct lookup_request &n, uint32_t op, uint32_t flags, const std::string &path)
	{
		// Dropping the leading slash makes the lookup start at the working directory: "/w0/f1"
		// becomes "w0/f1" under the mounted root. The string is kept because n.path points into it
		// after nd() returns, and rename() has two requests live at once. A deque leaves its other
		// elements in place when it grows or drops its front; a vector would move them.
		paths_.push_back(path.substr(1));
		if (paths_.size() > 64)
			paths_.pop_front();
		n = {};
		n.path = paths_.back().c_str();
		n.segment = UIO_SYSSPACE;
		n.component.nameiop = op;
		n.component.flags = flags;
		n.component.proc = &g_proc;
		n.component.cred = &g_cred;
		return namei(&n);
	}
	int make(const std::string &path, enum vtype type, uint32_t mode)
	{
		struct lookup_request n;
		int error = nd(n, CREATE, LOCK_PARENT | SAVE_NAME | (type == VDIR ? CREATE_DIR : 0), path);
		if (error)
			return error;
		if (n.vp != nullptr) {
			abort_create(&n, false);
			return EEXIST;
		}
		struct vattr va;
		vattr_null(&va);
		va.va_type = type;
		va.va_mode = mode;
		// The operation consumes the locked parent, so nothing here releases dvp. The new vnode
		// comes back locked and referenced, and vput drops both.
		error = type == VDIR ? VOP_MKDIR(n.dvp, &n.vp, &n.component, &va) :
		    VOP_CREATE(n.dvp, &n.vp, &n.component, &va);
		pnbuf_release(&n.component);
		if (error == 0)
			vput(n.vp);
		return error;
	}
	int create(const std::string &p) { return make(p, VREG, 0644); }
	int mkdir(const std::string &p) { return make(p, VDIR, 0755); }
	int symlink(const std::string &target, const std::string &path)
	{
		struct lookup_request n;
		int error = nd(n, CREATE, LOCK_PARENT | SAVE_NAME, path);
		if (error)
			return error;
		if (n.vp != nullptr) {
			abort_create(&n, false);
			return EEXIST;
		}
		struct vattr va;
		vattr_null(&va);
		va.va_mode = 0755;
		// The operation takes a writable char pointer, so it gets a local copy of the const
		// target.
		std::string t = target;
		error = VOP_SYMLINK(n.dvp, &n.vp, &n.component, &va, t.data());
		pnbuf_release(&n.component);
		if (error == 0)
			vput(n.vp);
		return error;
	}
	int unlink(const std::string &p)
	{
		struct lookup_request n;
		int error = nd(n, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, p);
		if (error)
			return error;
		if (n.vp->v_type == VDIR) {
			abort_create(&n, true);
			return EPERM;
		}
		error = VOP_REMOVE(n.dvp, n.vp, &n.component);
		pnbuf_release(&n.component);
		return error;
	}
	int rmdir(const std::string &p)
	{
		struct lookup_request n;
		int error = nd(n, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, p);
		if (error)
			return error;
		// The order decides the error: a non-directory first, then a directory named as its own
		// parent, as with "/w0/.", then the root of a mount.
		if (n.vp->v_type != VDIR)
			error = ENOTDIR;
		else if (n.dvp == n.vp)
			error = EINVAL;
		else if (n.vp->v_flag & VROOT)
			error = EBUSY;
		if (error) {
			abort_create(&n, true);
			return error;
		}
		error = VOP_RMDIR(n.dvp, n.vp, &n.component);
		pnbuf_release(&n.component);
		return error;
	}
	int link(const std::string &from, const std::string &to)
	{
		struct lookup_request n;
		// The source is referenced but not locked, so looking up the new name can lock directories
		// without meeting a lock held here. The vrele at the end covers success and failure alike.
		int error = nd(n, LOOKUP, 0, from);
		if (error)
			return error;
		struct vnode *vp = n.vp;
		struct lookup_request t;
		if ((error = nd(t, CREATE, LOCK_PARENT | SAVE_NAME, to)) == 0) {
			if (t.vp != nullptr) {
				abort_create(&t, false);
				error = EEXIST;
			} else {
				error = VOP_LINK(t.dvp, vp, &t.component);
				pnbuf_release(&t.component);
			}
		}
		vrele(vp);
		return error;
	}
	int rename(const std::string &from, const std::string &to)
	{
		struct lookup_request f, t;
		// The source side keeps references without locks, so the second lookup can lock the
		// target's parent even when both names share one directory. SAVE_START holds each start
		// directory and name buffer until release_start.
		int error = nd(f, DELETE, WANT_PARENT | SAVE_START, from);
		if (error)
			return error;
		struct vnode *fvp = f.vp;
		error = nd(t, RENAME, LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START |
		    (fvp->v_type == VDIR ? CREATE_DIR : 0), to);
		if (error) {
			abortop(f.dvp, &f.component);
			vrele(f.dvp);
			vrele(f.vp);
			release_start(&f);
			return error;
		}
		struct vnode *tdvp = t.dvp, *tvp = t.vp;
		// Catches moving a directory into itself, such as "/a" to "/a/b", where the target's
		// parent is the source.
		if (fvp == tdvp)
			error = EINVAL;
		else if (tvp != nullptr && (fvp->v_type == VDIR) != (tvp->v_type == VDIR))
			error = fvp->v_type == VDIR ? ENOTDIR : EISDIR;
		// Both names already lead to one file, as two hard links do. The -1 is a private mark: it
		// takes the clean-up branch, and the return turns it into 0.
		if (error == 0 && fvp == tvp)
			error = -1;
		if (error == 0)
			error = VOP_RENAME(f.dvp, fvp, &f.component, tdvp, tvp, &t.component);
		else {
			abortop(tdvp, &t.component);
			// When parent and target are one vnode it has two references but one lock, so this
			// drops a reference and the vput below releases the lock with the other.
			if (tdvp == tvp)
				vrele(tdvp);
			else
				vput(tdvp);
			if (tvp != nullptr)
				vput(tvp);
			abortop(f.dvp, &f.component);
			vrele(f.dvp);
			vrele(f.vp);
		}
		release_start(&t);
		release_start(&f);
		return error == -1 ? 0 : error;
	}
	/* The vnode a path names (not following a last link), referenced for the caller. */
	struct vnode *lookup_ref(const std::string &p)
	{
		// nd() would turn "/" into an empty path, so the root is answered from the working
		// directory, with a reference the caller must vrele like any other result.
		if (p == "/") {
			vref(g_cwdi.cwdi_curdir);
			return g_cwdi.cwdi_curdir;
		}
		struct lookup_request n;
		return nd(n, LOOKUP, 0, p) == 0 ? n.vp : nullptr;
	}
	int write(const std::string &p, off_t off, const std::string &data, size_t *done = nullptr)
	{
		struct vnode *vp = lookup_ref(p);
		if (vp == nullptr)
			return ENOENT;
		std::string buf = data;
		struct iovec iov = {buf.data(), (uint32_t)buf.size()};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (uint32_t)buf.size();
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_WRITE;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_WRITE(vp, &uio, 0, &g_cred);
		vput(vp);
		// Set even when the write fails, so a caller can model a partial write: 5000 bytes asked
		// with 904 left over gives 4096. It is left untouched when the path is not found.
		if (done != nullptr)
			*done = buf.size() - uio.uio_resid;
		return error;
	}
	int truncate(const std::string &p, off_t len)
	{
		struct vnode *vp = lookup_ref(p);
		if (vp == nullptr)
			return ENOENT;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_TRUNCATE(vp, len, 0, &g_cred, &g_proc);
		vput(vp);
		return error;
	}
	/* The fsync system call: the file system's fsync, then the soft-dependency slot. */
	int fsync(const std::string &p, int flags = FSYNC_WAIT)
	{
		struct vnode *vp = lookup_ref(p);
		if (vp == nullptr)
			return ENOENT;
		int error = fsync_vp(vp, flags);
		vrele(vp);
		return error;
	}
	int fsync_vp(struct vnode *vp, int flags = FSYNC_WAIT)
	{
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_FSYNC(vp, &g_cred, flags, 0, 0, &g_proc);
		// Runs only after the file system's own fsync succeeded, and passes on just the
		// FSYNC_CACHE bit of the flags.
		if (error == 0 && bioops.io_fsync != nullptr && vp->v_mount != nullptr &&
		    (vp->v_mount->mnt_flag & MNT_SOFTDEP))
			error = (*bioops.io_fsync)(vp, flags & FSYNC_CACHE);
		VOP_UNLOCK(vp, 0);
		return error;
	}
	int sync()
	{
		int error = ffs_sync(mp_, MNT_WAIT, &g_cred, &g_proc);
		settle_all();
		return error;
	}

	/* ---- What the disk received. ---- */

	/* The fragment's 512-byte sector on the disk. */
	int64_t sector(int64_t frag) const
	{
		// The shift is log2 of the fragment size less 9: with 4096-byte fragments it is 12 - 9 =
		// 3, so fragment 5 starts at sector 40. The size must be a power of two of at least 512.
		return frag << (__builtin_ctz(params_.frag_size) - 9);
	}
	/* The sector of an inode's block and the inode's offset in it. */
	std::pair<int64_t, size_t> inode_at(uint32_t ino) const
	{
		struct superblock fs;
		// Read from the disk as it now stands, not from img_, and copied out so that alignment in
		// the raw bytes does not matter.
		std::memcpy(&fs, recdisk_data() + geom_.sb_offset, sizeof fs);
		return {fs_fsbtodb(&fs, fs_inode_block(&fs, ino)),
		    fs_inode_offset(&fs, ino, params_.ufs2 ? 256 : 128)};
	}
	/* The group header's sector of a group. */
	int64_t cg_sector(uint32_t cg) const
	{
		struct superblock fs;
		std::memcpy(&fs, recdisk_data() + geom_.sb_offset, sizeof fs);
		return fs_fsbtodb(&fs, fs_cg_block(&fs, cg));
	}

	/* The checker over an image; findings as lines. */
	static ffstool::CheckResult check(const std::vector<uint8_t> &img, size_t size,
	    bool allow_leaks, bool manifest = false)
	{
		ffstool::CheckOptions opt;
		opt.allow_leaks = allow_leaks;
		opt.want_manifest = manifest;
		return ffstool::check_image(img.data(), size, opt);
	}
	static std::string findings(const ffstool::CheckResult &r, bool errors_only)
	{
		std::string out;
		for (auto &f : r.findings)
			if (!errors_only || f.severity == ffstool::Severity::error)
				out += "  " + f.line() + "\n";
		return out;
	}
	/* Unmounts and checks the disk strictly. */
	void unmount_and_check()
	{
		// Unforced, so a vnode reference leaked by a test shows up as a failed unmount.
		ASSERT_EQ(unmount(mp_, 0), 0);
		std::vector<uint8_t> img(recdisk_data(), recdisk_data() + img_.size());
		auto r = check(img, img_.size(), false);
		EXPECT_EQ(r.exit_code(), 0) << findings(r, false);
		/* A clean image can still hide a dependency never settled: none may be left. */
		for (struct pool *pp : {&pagedep_pool, &inodedep_pool, &newblk_pool, &bmsafemap_pool,
			 &allocdirect_pool, &indirdep_pool, &allocindir_pool, &freefrag_pool,
			 &freeblks_pool, &freefile_pool, &diradd_pool, &mkdir_pool, &dirrem_pool,
			 &newdirblk_pool, &sdpcpool})
			EXPECT_EQ(pp->pr_nout, 0u) << pp->pr_wchan << " after the unmount";
	}

	ffstool::BuildParams params_;
	ffstool::Geometry geom_{};
	std::vector<uint8_t> img_;
	struct mount *tfs_ = nullptr;
	struct mount *mp_ = nullptr;
	struct vnode *saved_cwd_ = nullptr;
	std::vector<struct mount *> mounts_;
	std::deque<std::string> paths_;
};

} // namespace sdworld

#endif
