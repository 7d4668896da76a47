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
#include "ffs_world.h"

namespace ffsdisk {

using namespace vx;

using namespace ffsworld;

/* Soft-dependency mounts also wait for a buffer or vnode whose write they queued. */
class FfsDisk : public FfsWorld {
protected:
	void SetUp() override
	{
		sleeps_.insert({"genput", "softgetdbuf", "drainvp"});
		FfsWorld::SetUp();
	}

	/* Builds an image from the entries and puts it on the disk. */
	void image(std::function<void(ffstool::BuildParams &)> set, std::vector<ffstool::Entry> entries)
	{
		entries_ = entries;
		FfsWorld::image(set, entries);
	}
	/* ... and mounts it read-write. */
	void mount_image(std::function<void(ffstool::BuildParams &)> set,
	    std::vector<ffstool::Entry> entries)
	{
		image(set, entries);
		ASSERT_EQ(mount(0, &mp_), 0);
		ump_ = VFSTOUFS(mp_);
		fs_ = ump_->um_super;
		geom_sb_ = *fs_;
	}

	using FfsWorld::vget;
	struct vnode *vget(uint32_t ino) { return FfsWorld::vget(mp_, ino); }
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
		*iov = {buf, (uint32_t)len};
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
		if (take_frags) {
			ASSERT_EQ(fs_->fs_totals[FS_TOTAL_FREE_FRAGS], 0);
		}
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

	std::vector<ffstool::Entry> entries_;
	struct mount *mp_ = nullptr;
	struct ufsmount *ump_ = nullptr;
	struct superblock *fs_ = nullptr;
	struct superblock geom_sb_{};	/* outlives the mount, for the shifts */
	std::vector<std::pair<int64_t, int>> taken_;
	struct inode *owner_ = nullptr;
	int64_t blocks0_ = 0;
	uint32_t state0_ = 0;
};

} // namespace ffsdisk

#endif
