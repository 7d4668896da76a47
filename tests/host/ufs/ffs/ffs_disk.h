// A builder image on the RAM test disk, mounted read-write over the booted VM world, for
// the tests that change a file system: block allocation, truncation and file writes.
// Every change ends with an unmount, the image checker in strict mode and, where the
// contents are known, the manifest it prints compared line by line.
#ifndef TESTS_HOST_UFS_FFS_FFS_DISK_H
#define TESTS_HOST_UFS_FFS_FFS_DISK_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "common/ramdisk.h"
#include "common/testfs.h"
#include "spec_world.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

#include "ffs_build.h"
#include "ffs_check.h"

namespace ffsdisk {

using namespace vx;

constexpr int kMajor = 33;
constexpr size_t kDiskBytes = 16 << 20;
/* What the kernel's clock says while a test runs, and so every time it stamps. */
constexpr int64_t kNow = 1700000000;
constexpr int64_t kBuilt = 1600000000;

inline struct proc g_proc;
inline struct lwp g_lwp;
inline struct pstats g_stats;
inline struct ucred g_cred;
inline struct pcred g_pcred;
inline struct cwdinfo g_cwdi;
inline struct plimit g_limit;
inline std::vector<uint8_t> g_disk(kDiskBytes);
/* Called at every "biowait" with the request just started, before the disk runs. */
inline std::function<void()> g_on_biowait;

inline ffstool::Entry
dir(const std::string &path)
{
	ffstool::Entry e;
	e.path = path;
	e.type = 'd';
	e.perm = 0755;
	e.atime = e.mtime = e.ctime = e.btime = {kBuilt, 0};
	return e;
}

inline ffstool::Entry
regular(const std::string &path, const std::string &data, uint32_t uid = 0)
{
	ffstool::Entry e;
	e.path = path;
	e.type = 'f';
	e.perm = 0644;
	e.uid = uid;
	e.data = data;
	e.have_data = true;
	e.atime = e.mtime = e.ctime = e.btime = {kBuilt, 0};
	return e;
}

inline ffstool::Entry
slink(const std::string &path, const std::string &target)
{
	ffstool::Entry e;
	e.path = path;
	e.type = 'l';
	e.perm = 0755;
	e.source = target;
	e.atime = e.mtime = e.ctime = e.btime = {kBuilt, 0};
	return e;
}

/* Bytes that differ from block to block, so a misplaced block shows. */
inline std::string
pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		s[i] = (char)((x >> 16) | 1);
	}
	return s;
}

/* Kernel touches of window addresses fault as on the board; the VM fills the page. */
inline void
on_fault(void *addr)
{
	vaddr_t va = reinterpret_cast<vaddr_t>(addr);
	if (va < ubc_kva || va >= ubc_kva + ((vaddr_t)ubc_nwins << ubc_winshift)) {
		fprintf(stderr, "fault at %#lx outside the windows\n", (unsigned long)va);
		std::abort();
	}
	if (uvm_fault(kernel_map, trunc_page(va), 0, VM_PROT_READ) != 0) {
		fprintf(stderr, "window fault at %#lx failed\n", (unsigned long)va);
		std::abort();
	}
}

/* What "aiodoned" does with each queued transfer: the host world has no daemon. */
inline int
aiodone_drain()
{
	int n = 0;
	while (struct buf *bp = tailq_first(&vx::uvm.aio_done)) {
		tailq_remove(&vx::uvm.aio_done, bp, &buf::b_freelist);
		(*bp->b_iodone)(bp);
		n++;
	}
	return n;
}

/* Every window forgets its file, so no vnode is reclaimed while one maps it. */
inline void
drop_windows()
{
	for (int i = 0; i < ubc_nwins; i++) {
		struct ubc_map *w = ubc_window(i);
		if (w != nullptr && w->uobj != nullptr && w->refcount == 0) {
			vsize_t one = 1;
			void *va = ubc_alloc(w->uobj, w->offset, &one, UBC_RD);
			ubc_release(va, UBC_DROPMAP);
		}
	}
}

class FfsDisk : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		g_cred = {};
		g_cred.cr_ref = 1;
		g_pcred.pc_ucred = &g_cred;
		g_proc.p_pid = 7;
		g_proc.p_cred = &g_pcred;
		g_stats = {};
		g_proc.p_stats = &g_stats;
		g_proc.p_cwdi = &g_cwdi;
		for (auto &r : g_limit.pl_rlimit)
			r.rlim_cur = r.rlim_max = INT64_MAX;
		g_proc.p_limit = &g_limit;
		g_lwp.l_proc = &g_proc;
		g_lwp.l_lid = 1;
		curlwp = &g_lwp;
		static bool inited;
		if (!inited) {
			uvmfake::reset_all(96u << 20);
			curlwp = &g_lwp;
			uvm_init();
			desiredvnodes = 512;
			vfsinit();
			bufinit();
			sysctl_init();
			ubc_nwins = 16;
			vxhost::set_prefer_mask(0x7fff);
			ubc_init();
			inited = true;
		}
		hostfault::install(on_fault);
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		specworld::reset();
		specworld::bdevs[kMajor] = &ramdisk_bdevsw;
		ramdisk_attach(g_disk.data(), g_disk.size());
		ramdisk_clear_faults();
		g_on_biowait = nullptr;
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			std::string w(wmesg);
			/* A soft-dependency mount also waits for a buffer or vnode whose write it
			 * queued earlier; here the disk runs queued transfers only at a sleep, so a
			 * wait that finds nothing to run would never end. */
			static const std::set<std::string> softdep = {"softgetdbuf", "drainvp"};
			if (w != "biowait" && w != "vflushbuf" && w != "getblk" && w != "ffsfsync" &&
			    w != "fsync_range" && w != "genput" && w != "genput2" && w != "uvn_fp2" &&
			    softdep.count(w) == 0)
				throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
			if (w == "biowait" && g_on_biowait)
				g_on_biowait();
			/* A page or buffer stays busy only while its transfer is queued or being finished. */
			int done = ramdisk_run();
			done += aiodone_drain();
			if (done == 0 && w == "uvn_fp2")
				throw vxhost::Panic("a page is busy with no transfer in progress");
			if (done == 0 && softdep.count(w) != 0)
				throw vxhost::Panic(std::string("waits in ") + wmesg + " with no transfer in progress");
			return 0;
		});
		vx::time.tv_sec = kNow;
		vx::time.tv_usec = 0;

		/* A root to look device paths up in: /rd0 names the test disk. */
		ASSERT_EQ(testfs_mount_new(&tfs_), 0);
		vx::ino_t root = static_cast<struct testfs_mount *>(tfs_->mnt_data)->tm_root;
		testfs_make(tfs_, root, "rd0", VBLK, 0600, makedev(kMajor, 0));
		testfs_make(tfs_, root, "mnt", VDIR, 0755, NODEV);
		struct vnode *rv;
		ASSERT_EQ(testfs_vget(tfs_, root, &rv), 0);
		VOP_UNLOCK(rv, 0);
		rootvnode = rv;
		g_cwdi.cwdi_curdir = rv;
		g_cwdi.cwdi_rootdir = nullptr;
	}
	void TearDown() override
	{
		g_on_biowait = nullptr;
		for (struct vnode *v : held_)
			vrele(v);
		held_.clear();
		while (!mounts_.empty())
			(void)unmount(mounts_.back(), MNT_FORCE);
		ramdisk_run();
		aiodone_drain();
		drop_windows();
		hostfault::remove();
		ramdisk_run();
		if (g_cwdi.cwdi_curdir != nullptr)
			vrele(g_cwdi.cwdi_curdir);
		g_cwdi = {};
		rootvnode = nullptr;
		while (struct mount *m = tailq_first(&mountlist))
			if (m->mnt_op == &testfs_vfsops)
				(void)testfs_unmount(m, VFLUSH_FORCE);
			else
				tailq_remove(&mountlist, m, &mount::mnt_list);
		(void)vfs_drainvnodes(0, nullptr);
		EXPECT_EQ(vfs_detach(&testfs_vfsops), 0);
		curlwp = nullptr;
	}

	/* Builds an image from the entries, puts it on the disk and mounts it read-write. */
	void image(std::function<void(ffstool::BuildParams &)> set, std::vector<ffstool::Entry> entries)
	{
		ffstool::BuildParams p;
		p.image_size = 8 << 20;
		p.time = kBuilt;
		if (set)
			set(p);
		params_ = p;
		entries_ = entries;
		std::string why;
		img_.clear();
		ASSERT_TRUE(ffstool::build_image(p, entries, img_, &geom_, why)) << why;
		ramdisk_load(img_.data(), img_.size());
		ramdisk_log_clear();
	}
	void mount_image(std::function<void(ffstool::BuildParams &)> set,
	    std::vector<ffstool::Entry> entries)
	{
		image(set, entries);
		ASSERT_EQ(mount(0, &mp_), 0);
		ump_ = VFSTOUFS(mp_);
		fs_ = ump_->um_super;
		geom_sb_ = *fs_;
	}

	/* A mount request as the mount system call makes it. */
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
			const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
			vfs_unbusy(mp);
			free(mp, M_MOUNT);
			return error;
		}
		tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
		vfs_unbusy(mp);
		mounts_.push_back(mp);
		*mpp = mp;
		return 0;
	}
	int unmount(struct mount *mp, int flags)
	{
		for (struct vnode *v : held_)
			vrele(v);
		held_.clear();
		drop_windows();
		int error = ffs_unmount(mp, flags, &g_proc);
		if (error)
			return error;
		ramdisk_run();
		tailq_remove(&mountlist, mp, &mount::mnt_list);
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		std::erase(mounts_, mp);
		free(mp, M_MOUNT);
		return 0;
	}
	struct vnode *vget(uint32_t ino)
	{
		struct vnode *vp = nullptr;
		EXPECT_EQ(ffs_vget(mp_, ino, &vp), 0);
		if (vp != nullptr) {
			VOP_UNLOCK(vp, 0);
			held_.push_back(vp);
		}
		return vp;
	}
	/* Where a name's entry sits in the root directory's first block on the disk; the
	 * kernel's reads would stamp the directory's access time. */
	size_t root_entry(const std::string &name, size_t *prev = nullptr) const
	{
		struct superblock fs;
		std::memcpy(&fs, g_disk.data() + geom_.sb_offset, sizeof fs);
		const uint8_t *ib = g_disk.data() + (fs_fsbtodb(&fs, fs_inode_block(&fs, UFS_ROOTINO)) << 9);
		int64_t blk;
		if (fs.fs_signature == FS_UFS2_MAGIC) {
			struct ufs2_dinode d;
			std::memcpy(&d, ib + fs_inode_offset(&fs, UFS_ROOTINO, 256), sizeof d);
			blk = d.dn_direct[0];
		} else {
			struct ufs1_dinode d;
			std::memcpy(&d, ib + fs_inode_offset(&fs, UFS_ROOTINO, 128), sizeof d);
			blk = (uint32_t)d.dn_direct[0];
		}
		size_t base = (size_t)fs_fsbtodb(&fs, blk) << 9, at = 0, last = 0;
		while (at < 512) {
			const uint8_t *e = g_disk.data() + base + at;
			uint32_t ino;
			uint16_t reclen;
			std::memcpy(&ino, e, 4);
			std::memcpy(&reclen, e + 4, 2);
			uint8_t namlen = e[7];
			if (ino != 0 && namlen == name.size() && std::memcmp(e + 8, name.data(), namlen) == 0) {
				if (prev != nullptr)
					*prev = base + last;
				return base + at;
			}
			if (reclen == 0)
				break;
			last = at;
			at += reclen;
		}
		ADD_FAILURE() << "no " << name;
		return 0;
	}
	uint32_t lookup(const std::string &name) const
	{
		uint32_t ino;
		std::memcpy(&ino, g_disk.data() + root_entry(name), 4);
		return ino;
	}
	/* Takes a name out of the root directory on the disk, as a removal would. */
	void drop_entry(const std::string &name)
	{
		size_t prev, at = root_entry(name, &prev);
		uint16_t a, b;
		std::memcpy(&a, g_disk.data() + prev + 4, 2);
		std::memcpy(&b, g_disk.data() + at + 4, 2);
		a = (uint16_t)(a + b);
		std::memcpy(g_disk.data() + prev + 4, &a, 2);
	}
	struct vnode *open(const std::string &name) { return vget(lookup(name)); }

	static struct uio kuio(void *buf, size_t len, off_t off, enum uio_rw rw, struct iovec *iov)
	{
		*iov = {buf, len};
		struct uio uio = {};
		uio.uio_iov = iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (uint32_t)len;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = rw;
		return uio;
	}
	int read(struct vnode *vp, off_t off, size_t len, std::string &out)
	{
		out.assign(len, '\0');
		struct iovec iov;
		struct uio uio = kuio(out.data(), len, off, UIO_READ, &iov);
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_READ(vp, &uio, 0, &g_cred);
		VOP_UNLOCK(vp, 0);
		out.resize(len - uio.uio_resid);
		return error;
	}
	int write(struct vnode *vp, off_t off, const std::string &data, int ioflag = 0,
	    struct uio *out = nullptr)
	{
		std::string copy = data;
		struct iovec iov;
		struct uio uio = kuio(copy.data(), copy.size(), off, UIO_WRITE, &iov);
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_WRITE(vp, &uio, ioflag, &g_cred);
		VOP_UNLOCK(vp, 0);
		if (out != nullptr)
			*out = uio;
		return error;
	}
	int truncate(struct vnode *vp, off_t length, int flags = 0)
	{
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_TRUNCATE(vp, length, flags, &g_cred, &g_proc);
		VOP_UNLOCK(vp, 0);
		return error;
	}
	int balloc(struct vnode *vp, off_t off, int size, int flags, struct buf **bpp)
	{
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_BALLOC(vp, off, size, &g_cred, flags, bpp);
		VOP_UNLOCK(vp, 0);
		return error;
	}
	int fsync(struct vnode *vp, int flags = FSYNC_WAIT)
	{
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_FSYNC(vp, &g_cred, flags, 0, 0, &g_proc);
		VOP_UNLOCK(vp, 0);
		return error;
	}

	/* Takes every whole block (and with take_frags every fragment) for the owner, then
	 * gives keep_blocks whole blocks back; the rest comes back with give_back. */
	void fill(struct inode *owner, int64_t keep_blocks, bool take_frags)
	{
		owner_ = owner;
		blocks0_ = ino_blocks(owner);
		state0_ = owner->i_state;
		int64_t bn;
		while (ffs_alloc(owner, 0, 0, fs_->fs_block_size, &g_cred, &bn) == 0)
			taken_.push_back({bn, fs_->fs_block_size});
		while (take_frags && ffs_alloc(owner, 0, 0, fs_->fs_frag_size, &g_cred, &bn) == 0)
			taken_.push_back({bn, fs_->fs_frag_size});
		ASSERT_EQ(fs_->fs_totals[FS_TOTAL_FREE_BLOCKS], 0);
		for (int64_t k = 0; k < keep_blocks; k++) {
			ASSERT_FALSE(taken_.empty());
			ASSERT_EQ(taken_.front().second, fs_->fs_block_size);
			release_one(taken_.front());
			taken_.erase(taken_.begin());
		}
		ASSERT_EQ(fs_->fs_totals[FS_TOTAL_FREE_BLOCKS], keep_blocks);
		if (take_frags)
			ASSERT_EQ(fs_->fs_totals[FS_TOTAL_FREE_FRAGS], 0);
		vxhost::console_clear();
	}
	void release_one(const std::pair<int64_t, int> &t)
	{
		ffs_blkfree(fs_, owner_->i_dev_vnode, t.first, t.second, owner_->i_inum);
		if (ino_ufs1(owner_))
			owner_->i_ondisk->d1.dn_blocks -= t.second / 512;
		else
			owner_->i_ondisk->d2.dn_blocks -= t.second / 512;
	}
	void give_back()
	{
		if (owner_ == nullptr)
			return;
		for (auto &t : taken_)
			release_one(t);
		taken_.clear();
		EXPECT_EQ(ino_blocks(owner_), blocks0_);
		/* The borrowed blocks leave no trace on the owner. */
		owner_->i_state = state0_;
		owner_ = nullptr;
	}

	/* Unmounts and checks the image strictly; its manifest when asked for. */
	ffstool::CheckResult unmount_and_check(bool allow_leaks = false)
	{
		give_back();
		EXPECT_EQ(unmount(mp_, 0), 0);
		mp_ = nullptr;
		ffstool::CheckOptions opt;
		opt.allow_leaks = allow_leaks;
		opt.want_manifest = true;
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		for (auto &f : r.findings)
			ADD_FAILURE() << f.line();
		EXPECT_EQ(r.exit_code(), 0);
		return r;
	}
	/* The manifest the checker printed against the one the entries should give. */
	void expect_manifest(const ffstool::CheckResult &r, std::vector<ffstool::Entry> want)
	{
		std::vector<std::string> exp = ffstool::expected_manifest(params_, want);
		ASSERT_EQ(r.manifest.size(), exp.size());
		for (size_t i = 0; i < exp.size(); i++)
			EXPECT_EQ(r.manifest[i], exp[i]) << "line " << i;
	}
	/* An entry as the kernel leaves it after changing its contents. */
	ffstool::Entry changed(std::string path, std::string data)
	{
		for (ffstool::Entry e : entries_)
			if (e.path == path) {
				e.data = data;
				e.mtime = e.ctime = {kNow, 0};
				return e;
			}
		ADD_FAILURE() << "no entry " << path;
		return {};
	}
	std::vector<ffstool::Entry> entries_with(std::vector<ffstool::Entry> changes)
	{
		std::vector<ffstool::Entry> out = entries_;
		for (auto &c : changes)
			for (auto &e : out)
				if (e.path == c.path)
					e = c;
		return out;
	}

	/* Bytes of the disk at a fragment address. */
	std::string disk_at(int64_t frag, size_t len) const
	{
		return std::string(reinterpret_cast<const char *>(g_disk.data()) +
		    (fs_fsbtodb(&geom_sb_, frag) << 9), len);
	}
	/* Writes started to the fragment's device block since the log was cleared. */
	static int writes_at(int64_t dev_blk)
	{
		int n, w = 0;
		const struct ramdisk_request *log = ramdisk_log(&n);
		for (int i = 0; i < n; i++)
			w += log[i].rq_write && log[i].rq_blkno <= dev_blk &&
			    dev_blk < log[i].rq_blkno + log[i].rq_bcount / 512;
		return w;
	}
	static int reads_at(int64_t dev_blk)
	{
		int n, r = 0;
		const struct ramdisk_request *log = ramdisk_log(&n);
		for (int i = 0; i < n; i++)
			r += !log[i].rq_write && log[i].rq_blkno <= dev_blk &&
			    dev_blk < log[i].rq_blkno + log[i].rq_bcount / 512;
		return r;
	}
	int64_t free_frags() const
	{
		return (fs_->fs_totals[FS_TOTAL_FREE_BLOCKS] << fs_->fs_fragshift) +
		    fs_->fs_totals[FS_TOTAL_FREE_FRAGS];
	}

	ffstool::BuildParams params_;
	ffstool::Geometry geom_{};
	std::vector<ffstool::Entry> entries_;
	std::vector<uint8_t> img_;
	struct mount *tfs_ = nullptr;
	struct mount *mp_ = nullptr;
	struct ufsmount *ump_ = nullptr;
	struct superblock *fs_ = nullptr;
	struct superblock geom_sb_{};	/* outlives the mount, for the shifts */
	std::vector<struct mount *> mounts_;
	std::vector<struct vnode *> held_;
	std::vector<std::pair<int64_t, int>> taken_;
	struct inode *owner_ = nullptr;
	int64_t blocks0_ = 0;
	uint32_t state0_ = 0;
};

} // namespace ffsdisk

#endif
