// The fast file system over builder images on the RAM test disk: mounting and its
// errors, the superblock writes and the clean flag, statistics, file handles, in-core
// inodes, the block map, and files read back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "host_fault_hook.h"

#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/filio.h"
#include "kern/rootconf.h"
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
#include "ffs_world.h"

using namespace vx;

namespace {

using namespace ffsworld;
using Ffs = FfsWorld;

/* ---- Read-back ---- */

struct Flavour {
	// Chooses the on-disk format, and with it the width of a block pointer: 8 bytes when true, 4
	// when false.
	bool ufs2;
	uint32_t bsize, fsize;
};

// Each pass builds an image whose files end at the boundaries of the block map: nothing, one byte,
// one fragment, a block plus a byte, twelve direct blocks plus a byte, and the double-indirect
// range. Every file is then read by two routes, mapped and through read calls, so a wrong block
// address shows up as wrong bytes.
TEST_F(Ffs, FilesOfBothFlavoursAndBlockSizesReadBackByteForByte)
{
	for (Flavour fl : {Flavour{false, 4096, 512}, Flavour{false, 8192, 1024},
	    Flavour{false, 16384, 2048}, Flavour{true, 4096, 512}, Flavour{true, 8192, 1024},
	    Flavour{true, 16384, 4096}}) {
		SCOPED_TRACE(testing::Message() << (fl.ufs2 ? "UFS2 " : "UFS1 ") << fl.bsize << "/" << fl.fsize);
		// Pointers held by one indirect block: 4096 / 8 = 512 for UFS2 and 4096 / 4 = 1024 for
		// UFS1. It decides how long a file must be to need the double-indirect block.
		uint32_t nptr = fl.bsize / (fl.ufs2 ? 8 : 4);
		// Twelve direct blocks and one full single-indirect block come first, so the last three
		// blocks are reached through the double-indirect one. With UFS1 and 8192-byte blocks that
		// is 12 + 2048 + 3 = 2063 blocks.
		std::string dind(((size_t)12 + nptr + 3) * fl.bsize, '\0');
		std::string tail = pattern(fl.bsize + 17, 9);
		// The pattern is one block and 17 bytes long and ends with the file. It fills the last
		// block and the final 17 bytes of the one before, both in the double-indirect range, so
		// the two addresses must be right and in order.
		dind.replace(dind.size() - tail.size(), tail.size(), tail);
		dind.replace(0, 10, "at the top");
		// Twenty blocks and 100 bytes with text only at the start of block 5. Holes must read as
		// zeros in both the direct and the indirect range, and the file ends inside a block.
		std::string sparse(20 * (size_t)fl.bsize + 100, '\0');
		sparse.replace(5 * fl.bsize, 3, "mid");
		// 151 bytes with the slash, more than the 120 an inode can hold inline in UFS2, so the
		// target has to live in a data block. The one-letter link fits in the inode in both
		// formats.
		std::string target = "/" + std::string(150, 'x');
		std::vector<std::pair<std::string, std::string>> files = {
		    {"empty", ""}, {"one", "1"}, {"frag", pattern(fl.fsize, 2)},
		    {"blockplus", pattern(fl.bsize + 1, 3)}, {"twelveplus", pattern(12 * (size_t)fl.bsize + 1, 4)},
		    {"dind", dind}, {"sparse", sparse}};
		std::vector<ffstool::Entry> entries = {dir("/sub"), slink("/sub/long", target),
		    slink("/sub/short", "s")};
		for (auto &[name, data] : files)
			entries.push_back(regular("/sub/" + name, data));
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = fl.ufs2;
			p.block_size = fl.bsize;
			p.frag_size = fl.fsize;
			p.image_size = kDiskBytes;
			p.sparse = true;
		}, entries);
		struct mount *mp;
		ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
		uint32_t sub = lookup(mp, UFS_ROOTINO, "sub");
		ASSERT_NE(sub, 0u);
		for (auto &[name, data] : files) {
			struct vnode *vp = vget(mp, lookup(mp, sub, name));
			ASSERT_NE(vp, nullptr);
			EXPECT_EQ(vp->v_type, VREG);
			EXPECT_EQ(VTOI(vp)->i_size, data.size()) << name;
			EXPECT_EQ(vp->v_size, data.size()) << name;
			EXPECT_TRUE(read_mapped(vp) == data) << name;
			/* Through the page cache: whole, or the head and the tail of a large one. */
			std::string via_read;
			// Three blocks. A file of up to six is read whole; a longer one is read as its first
			// three blocks and its last three blocks' worth of bytes, which still covers the
			// interesting parts of the large files without copying their zeros.
			size_t part = 3 * (size_t)fl.bsize;
			if (data.size() <= 2 * part) {
				// Ten bytes more than the file holds are asked for, so equality with data also
				// proves that the read stops at the end of the file.
				ASSERT_EQ(read_all(vp, via_read, 0, data.size() + 10), 0) << name;
				EXPECT_TRUE(via_read == data) << name;
			} else {
				ASSERT_EQ(read_all(vp, via_read, 0, part), 0) << name;
				EXPECT_TRUE(via_read == data.substr(0, part)) << name;
				// The start is seldom block aligned. For the sparse file with 8192-byte blocks it
				// is 163940 - 24576 = 139364, which lies 100 bytes into block 17.
				off_t at = (off_t)(data.size() - part);
				ASSERT_EQ(read_all(vp, via_read, at, part + 10), 0) << name;
				EXPECT_TRUE(via_read == data.substr((size_t)at)) << name;
			}
		}
		/* A link kept in blocks is read through the buffer cache. */
		std::string got;
		struct vnode *lv = vget(mp, lookup(mp, sub, "long"));
		ASSERT_EQ(read_all(lv, got), 0);
		EXPECT_EQ(got, target);
		/* So is a directory, from an offset inside its first block. */
		struct vnode *dv = vget(mp, sub);
		// The eight bytes are compared with the same range of a full read below, so the test needs
		// no knowledge of the directory's contents.
		ASSERT_EQ(read_all(dv, got, 12, 8), 0);
		std::string whole;
		ASSERT_EQ(read_all(dv, whole), 0);
		EXPECT_EQ(got, whole.substr(12, 8));
		EXPECT_EQ(whole.size(), VTOI(dv)->i_size);
		// The mount has to go before the next pass, which puts a different image on the same disk.
		ASSERT_EQ(unmount(mp, 0), 0);
	}
}

TEST_F(Ffs, RegularFilesReadThroughThePageCacheInPieces)
{
	// With 8192-byte blocks this is eight full blocks and 4464 bytes, so the file ends inside its
	// ninth block and inside a page.
	std::string big = pattern(70000, 5);
	image(nullptr, {regular("/big", big), regular("/f", "hello")});
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = vget(mp, lookup(mp, UFS_ROOTINO, "big"));
	std::string got;
	/* Reads that start and end inside pages and blocks, and one past the end. */
	struct Piece {
		off_t off;
		size_t len;
	};
	// The pieces sit on the edges: 4095 + 2 crosses the first page boundary, and 8191 + 8194 takes
	// the last byte of block 0, all of block 1 and the first byte of block 2. The last two run
	// past the end or start at it.
	for (Piece p : {Piece{0, 1}, Piece{4095, 2}, Piece{8191, 8194}, Piece{12345, 40000},
	    Piece{69990, 100}, Piece{70000, 10}}) {
		ASSERT_EQ(read_all(vp, got, p.off, p.len), 0) << p.off;
		// substr() clips just as the read must: 10 bytes for the piece at 69990, and an empty
		// string at 70000, which is still a legal position for it.
		EXPECT_TRUE(got == big.substr((size_t)p.off, p.len)) << p.off;
	}
	// Pages left on the vnode's object show that the data came through the page cache and not
	// through buffers.
	EXPECT_GT(vp->v_uobj.uo_npages, 0);
}

TEST_F(Ffs, ReadEdgesAccessTimeAndLimits)
{
	simple_image(false);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *dv = vget(mp, UFS_ROOTINO);
	// The state word is set to 0 by hand before a check that expects no access mark, so that a
	// mark left by an earlier lookup or read cannot be mistaken for the work of this one.
	struct inode *ip = VTOI(dv);
	std::string got;
	/* Zero bytes: nothing, not even the access time. */
	ip->i_state = 0;
	ASSERT_EQ(read_all(dv, got, 0, 0), 0);
	EXPECT_EQ(ip->i_state & INODE_ACCESS_PENDING, 0u);
	/* Past the end: no bytes, but the access is marked. */
	ASSERT_EQ(read_all(dv, got, (off_t)ip->i_size + 10, 16), 0);
	EXPECT_EQ(got.size(), 0u);
	EXPECT_NE(ip->i_state & INODE_ACCESS_PENDING, 0u);
	/* Beyond the largest file, or negative: EFBIG. */
	EXPECT_EQ(read_all(dv, got, -1, 16), EFBIG);
	// One past the limit held in the mount. The offset is refused even though the directory ends
	// long before it, unlike the read just past the end above, which succeeds with no bytes.
	EXPECT_EQ(read_all(dv, got, (off_t)ip->i_mount->um_max_file_size + 1, 16), EFBIG);
	/* NOATIME leaves the access time alone. */
	ip->i_state = 0;
	mp->mnt_flag |= MNT_NOATIME;
	ASSERT_EQ(read_all(dv, got, 0, 16), 0);
	EXPECT_EQ(ip->i_state & INODE_ACCESS_PENDING, 0u);
	mp->mnt_flag &= ~MNT_NOATIME;
}

/* ---- Mount and its errors ---- */

TEST_F(Ffs, MountFillsTheMountFromTheSuperblock)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct ufsmount *ump = VFSTOUFS(mp);
	// The figures follow from 8192-byte blocks, 1024-byte fragments and 8-byte pointers: 8192 / 8
	// = 1024 pointers, whose shift is 10; 8 fragments from one block to the next; 1024 / 512 = 2
	// sectors per fragment, a shift of 1. The inline link limit is the room of 15 pointers, 15 * 8
	// = 120.
	EXPECT_EQ(ump->um_flavour, UFS2);
	EXPECT_EQ(ump->um_ptrs_per_block, 1024);
	EXPECT_EQ(ump->um_ptrs_shift, 10);
	EXPECT_EQ(ump->um_seq_step, 8);
	EXPECT_EQ(ump->um_frag_to_dev_shift, 1);
	EXPECT_EQ(ump->um_dir_block_size, 512);
	EXPECT_EQ(ump->um_inline_symlink_max, 120);
	EXPECT_NE(mp->mnt_iflag & IMNT_DTYPE, 0);
	EXPECT_NE(mp->mnt_flag & MNT_LOCAL, 0);
	EXPECT_EQ(mp->mnt_fs_bshift, 13);
	EXPECT_EQ(mp->mnt_dev_bshift, 9);
	vx::dev_t dev = makedev(kMajor, 0);
	EXPECT_EQ(mp->mnt_stat.f_fsidx.__fsid_val[0], (int32_t)dev);
	/* makefstype("ffs"): h = c ^ (h << 2) over the bytes. */
	EXPECT_EQ(mp->mnt_stat.f_fsidx.__fsid_val[1], (('f' ^ ('f' << 2)) << 2) ^ 's');
	EXPECT_EQ(mp->mnt_stat.f_namemax, 255u);
	EXPECT_STREQ(ump->um_super->fs_mount_path, "/mnt");
	EXPECT_EQ(ump->um_dev_vnode->v_specmountpoint, mp);
	EXPECT_EQ(ump->um_super->fs_read_only, 1);
	/* The in-core pointer bytes stay as read. */
	EXPECT_EQ(std::memcmp(ump->um_super->fs_incore_words, img_.data() + sb_offset() + 840, 16), 0);
	/* The summary copy holds the groups' records, then the directory counts. */
	auto *cs = ump->um_summary;
	int64_t dirs = 0;
	for (uint32_t g = 0; g < geom_.cg_count; g++)
		dirs += cs[g].cs_dirs;
	// Two independent sources must agree: the sum over the per-group records and the total in the
	// superblock. The 2 is the root and one more directory.
	EXPECT_EQ(dirs, ump->um_super->fs_totals[FS_TOTAL_DIRS]);
	EXPECT_EQ(dirs, 2);
	/* GETARGS answers an empty record. */
	mp->mnt_flag |= MNT_GETARGS;
	auto *args = vxhost::user_new<struct ufs_args>();
	// Filled with a nonzero byte first, so that a call which left the record unwritten could not
	// pass for one that answered zeros.
	std::memset(args, 0xa5, sizeof *args);
	EXPECT_EQ(ffs_mount(mp, nullptr, args, nullptr, &g_proc), 0);
	mp->mnt_flag &= ~MNT_GETARGS;
	struct ufs_args zero = {};
	EXPECT_EQ(std::memcmp(args, &zero, sizeof zero), 0);
}

TEST_F(Ffs, MountErrors)
{
	simple_image(true);
	struct mount *mp, *mp2;
	/* No ufsmount behind a GETARGS request: EIO. */
	ASSERT_EQ(vfs_rootmountalloc("ffs", "x", &mp), 0);
	mp->mnt_flag = MNT_GETARGS;
	EXPECT_EQ(ffs_mount(mp, nullptr, vxhost::user_new<struct ufs_args>(), nullptr, &g_proc), EIO);
	// The bare mount was never mounted, so no unmount can take it back. The type's reference, the
	// busy lock and the memory are given up by hand, in that order, and the cast is needed because
	// the mount points at its operations as const.
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	vfs_unbusy(mp);
	free(mp, M_MOUNT);

	// Each path stops at a different step: a node that is not a block device, a block device with
	// no driver, no node at all, and no path given. The last is an error for a new mount, while an
	// update may leave the path out.
	EXPECT_EQ(mount(MNT_RDONLY, &mp, "/plain"), ENOTBLK);
	EXPECT_EQ(mount(MNT_RDONLY, &mp, "/nodrv"), ENXIO);
	EXPECT_EQ(mount(MNT_RDONLY, &mp, "/missing"), ENOENT);
	EXPECT_EQ(mount(MNT_RDONLY, &mp, nullptr), EINVAL);
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	// The device is still in use by the first mount, so the second is refused and the first stays
	// as it was.
	EXPECT_EQ(mount(MNT_RDONLY, &mp2), EBUSY);
	/* An update naming another device. */
	EXPECT_EQ(mount(MNT_UPDATE | MNT_RDONLY, &mp2, "/nodrv", mp), EINVAL);
	ASSERT_EQ(unmount(mp, 0), 0);

	/* Another user needs read access to the device, and write access to write. */
	g_cred.cr_uid = 100;
	EXPECT_EQ(mount(MNT_RDONLY, &mp), EACCES);
	g_cred.cr_uid = 0;

	/* The label says the partition holds no file system. */
	ramdisk_set_partition_type(22);
	EXPECT_EQ(mount(MNT_RDONLY, &mp), EINVAL);
	ramdisk_set_partition_type(7);
	/* No superblock at all: EINVAL, and nothing is printed. */
	std::vector<uint8_t> saved(g_disk.begin(), g_disk.begin() + 300000);
	std::memset(g_disk.data(), 0, 300000);
	vxhost::console_clear();
	EXPECT_EQ(mount(MNT_RDONLY, &mp), EINVAL);
	EXPECT_EQ(vxhost::console(), "");
	std::copy(saved.begin(), saved.end(), g_disk.begin());
	/* A read error at a candidate ends the search with it. */
	ramdisk_fail_block(65536 / 512, EIO);
	EXPECT_EQ(mount(MNT_RDONLY, &mp), EIO);
	ramdisk_clear_faults();
	/* The device is closed again after a failure: a later mount works. */
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	ASSERT_EQ(unmount(mp, 0), 0);
}

// Each case spoils one superblock field and expects EINVAL with a complaint on the console. The
// name in the table labels the trace when a case fails.
TEST_F(Ffs, GeometryFaultsRefuseTheMountNamingTheField)
{
	struct Case {
		const char *field;
		std::function<void(struct superblock &)> patch;
	};
	// 12288 and 3 are not powers of two, zero inodes per group would be a zero divisor, a shift of
	// 5 contradicts the 8 fragments per block, whose shift is 3, and the group count is far more
	// than the disk can hold.
	const Case cases[] = {
	    {"fs_block_size", [](struct superblock &f) { f.fs_block_size = 12288; }},
	    {"fs_frags_per_block", [](struct superblock &f) { f.fs_frags_per_block = 3; }},
	    {"fs_inodes_per_cg", [](struct superblock &f) { f.fs_inodes_per_cg = 0; }},
	    {"fs_fragshift", [](struct superblock &f) { f.fs_fragshift = 5; }},
	    {"fs_cg_count", [](struct superblock &f) { f.fs_cg_count = 0x7fffffff; }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.field);
		// A new image for every case, so that the damage of one does not carry over into the next.
		simple_image(true);
		patch_sb(c.patch);
		vxhost::console_clear();
		struct mount *mp;
		EXPECT_EQ(mount(MNT_RDONLY, &mp), EINVAL);
		EXPECT_NE(vxhost::console().find("bad superblock"), std::string::npos) << vxhost::console();
	}
}

TEST_F(Ffs, SoftDependencyFileSystemsMountReadWrite)
{
	/* A file system kept with soft dependencies mounts read-write with them, and a clean
	 * unmount leaves it clean. */
	struct mount *mp;
	simple_image(true, [&](ffstool::BuildParams &p) { p.softdep = true; });
	ASSERT_EQ(mount(MNT_SOFTDEP, &mp), 0);
	EXPECT_TRUE(mp->mnt_flag & MNT_SOFTDEP);
	ASSERT_EQ(unmount(mp, 0), 0);
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_NOW);

	/* Asked for on a file system without: granted, the asynchronous flag dropped. */
	simple_image(true);
	vxhost::console_clear();
	ASSERT_EQ(mount(MNT_SOFTDEP | MNT_ASYNC, &mp), 0);
	EXPECT_NE(vxhost::console().find("ignoring async mode"), std::string::npos)
	    << vxhost::console();
	// Both flags are masked together, so this one comparison proves that soft dependencies are on
	// and that the asynchronous flag is off.
	EXPECT_EQ(mp->mnt_flag & (MNT_SOFTDEP | MNT_ASYNC), MNT_SOFTDEP);
	ASSERT_EQ(unmount(mp, 0), 0);
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_NOW);
}

/* ---- Superblock writes and the clean flag ---- */

TEST_F(Ffs, CleanFlagTable)
{
	struct mount *mp;
	/* Unclean, read-only: silent, nothing written. */
	simple_image(false);
	patch_sb([](struct superblock &f) { f.fs_clean = 0; });
	vxhost::console_clear();
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	ASSERT_EQ(unmount(mp, 0), 0);
	EXPECT_EQ(writes_logged().size(), 0u);
	EXPECT_EQ(vxhost::console(), "");

	/* Unclean, read-write: both lines, fs_clean 0 on disk at once. */
	ramdisk_log_clear();
	ASSERT_EQ(mount(0, &mp), 0);
	EXPECT_NE(vxhost::console().find("/rd0: file system not clean (fs_clean=0); please fsck(8)\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_NE(vxhost::console().find("/rd0: lost blocks 0 files 0\n"), std::string::npos);
	// Lets queued requests finish. The check that follows looks at the raw disk bytes, which a
	// superblock write still in the queue would not have reached.
	ramdisk_run();
	EXPECT_EQ(disk_sb().fs_clean, 0);
	EXPECT_GT(writes_logged().size(), 0u);
	ASSERT_EQ(unmount(mp, 0), 0);
	// An unmount may write 1 only over a file system that was clean when mounted. Marking this one
	// clean would make fsck skip it.
	EXPECT_EQ(disk_sb().fs_clean, 0) << "an unclean file system stays unclean";

	/* Clean, read-write: 2 on disk at once, the stamp set; a clean unmount writes 1. */
	simple_image(false);
	ASSERT_EQ(mount(0, &mp), 0);
	ramdisk_run();
	// While mounted read-write the disk says 2, not 1, so a crash from here on leaves a file
	// system that does not look cleanly unmounted. The unmount below turns it into 1.
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_AT_MOUNT);
	EXPECT_EQ(disk_sb().fs_stamp, 1700000000);
	EXPECT_EQ(VFSTOUFS(mp)->um_super->fs_modified, 0);
	/* The in-core marker of the feature flags never reaches the disk. */
	VFSTOUFS(mp)->um_super->fs_feature_flags |= (int32_t)FSF_INCORE_MARK;
	ramdisk_log_clear();
	ASSERT_EQ(unmount(mp, 0), 0);
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_NOW);
	EXPECT_EQ((uint32_t)disk_sb().fs_feature_flags & FSF_INCORE_MARK, 0u);
	/* The superblock goes to byte location / 512 with fs_sb_size bytes. */
	bool seen = false;
	// The whole log is searched because the unmount may write other blocks too. For a superblock
	// at byte 8192 the block number looked for is 8192 / 512 = 16.
	for (auto &w : writes_logged())
		seen |= w.rq_blkno == sb_offset() / 512 && w.rq_bcount == disk_sb().fs_sb_size;
	EXPECT_TRUE(seen);

	/* Pending counts at unmount: reported, zeroed, and fs_clean stays 2. */
	ASSERT_EQ(mount(0, &mp), 0);
	// Blocks and inodes still waiting to be freed mean that the counts on disk cannot be trusted,
	// so the unmount reports them and leaves the clean flag at its mounted value of 2.
	VFSTOUFS(mp)->um_super->fs_pending_blocks = 16;
	VFSTOUFS(mp)->um_super->fs_pending_inodes = 2;
	vxhost::console_clear();
	ASSERT_EQ(unmount(mp, 0), 0);
	EXPECT_NE(vxhost::console().find("/mnt: unmount pending error: blocks 16 files 2\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_AT_MOUNT);
	EXPECT_EQ(disk_sb().fs_pending_blocks, 0);
}

// The old layout keeps some values in other places and widths. A mount converts them in core and a
// write has to convert them back, leaving alone the bytes that the old layout uses for something
// else. The test compares raw bytes before and after to catch a conversion that leaks.
TEST_F(Ffs, OldFormatSuperblockRoundTrips)
{
	image([](ffstool::BuildParams &p) {
		p.ufs2 = false;
		p.old_layout = true;
	}, {regular("/f", "x")});
	// Copied before the mount, since a read-write mount writes the superblock at once.
	std::vector<uint8_t> before(g_disk.begin() + sb_offset(), g_disk.begin() + sb_offset() + 1376);
	struct mount *mp;
	vxhost::console_clear();
	ASSERT_EQ(mount(0, &mp), 0) << vxhost::console();
	struct superblock *fs = VFSTOUFS(mp)->um_super;
	ASSERT_NE(VFSTOUFS(mp)->um_old_save, nullptr);
	EXPECT_EQ(fs->fs_sb_location, 8192);
	EXPECT_EQ(fs->fs_total_frags, (int64_t)disk_sb().fs_old_total_frags);
	// The two free counts are moved by different amounts and in different directions, so that a
	// write which swapped them, or put back the values as read, would not match below.
	fs->fs_totals[FS_TOTAL_FREE_FRAGS] += 3;
	fs->fs_totals[FS_TOTAL_FREE_BLOCKS] -= 1;
	int32_t frags = (int32_t)fs->fs_totals[FS_TOTAL_FREE_FRAGS];
	int32_t blocks = (int32_t)fs->fs_totals[FS_TOTAL_FREE_BLOCKS];
	fs->fs_feature_flags |= (int32_t)FSF_INCORE_MARK;
	ASSERT_EQ(unmount(mp, 0), 0);
	const uint8_t *after = g_disk.data() + sb_offset();
	// 860 + 512 = 1372, so the comparison stops before the last four bytes of the 1376 that were
	// saved.
	EXPECT_EQ(std::memcmp(after + 860, before.data() + 860, 512), 0) << "bytes 860..1371 as read";
	for (int w : {132, 136, 140})
		EXPECT_EQ(std::memcmp(after + w, before.data() + w, 4), 0) << w;
	struct superblock out = disk_sb();
	// The 64-bit totals used in core have to come back narrowed into the 32-bit fields of the old
	// layout, with the changes made while mounted.
	EXPECT_EQ(out.fs_old_totals.cs_free_frags, frags);
	EXPECT_EQ(out.fs_old_totals.cs_free_blocks, blocks);
	EXPECT_EQ(out.fs_old_flag_byte, before[211]);
	EXPECT_EQ((uint32_t)out.fs_feature_flags & FSF_INCORE_MARK, 0u);
	EXPECT_EQ(out.fs_clean, CLEAN_NOW);
	EXPECT_EQ(std::memcmp(after + 840, before.data() + 840, 16), 0) << "no pointer reaches the disk";
}

// Fragments of 16384 bytes give a superblock of that size, twice the 8192 bytes that the search
// reads. The write covers the full size, so the second half must have been read as well, or the
// disk would get whatever the buffer held there.
TEST_F(Ffs, ASuperblockLongerThanTheSearchReadGoesBackWhole)
{
	image([](ffstool::BuildParams &p) {
		p.block_size = 65536;
		p.frag_size = 16384;
		p.image_size = 16 << 20;
	}, {regular("/f", "x")});
	// The rest of the test means nothing unless the superblock really is longer than 8192 bytes,
	// so this stops it early.
	ASSERT_EQ(disk_sb().fs_sb_size, 16384);
	/* Bytes past the first 8192 of the superblock, which no field names. */
	for (int i = 8192; i < 16384; i++)
		g_disk[(size_t)sb_offset() + (size_t)i] = (uint8_t)(i * 3);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	ASSERT_EQ(unmount(mp, 0), 0);
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_NOW);
	int bad = 0;
	// Mismatches are counted and checked once, which keeps a lost tail from printing thousands of
	// failures. The expected byte is i * 3 cut to 8 bits: for 8193 that is 24579 mod 256 = 3.
	for (int i = 8192; i < 16384; i++)
		bad += g_disk[(size_t)sb_offset() + (size_t)i] != (uint8_t)(i * 3);
	EXPECT_EQ(bad, 0);
}

TEST_F(Ffs, StatvfsNeverReportsNegativeAvailability)
{
	simple_image(true, [](ffstool::BuildParams &p) { p.reserve_pct = 10; });
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct superblock *fs = VFSTOUFS(mp)->um_super;
	struct statvfs st;
	ASSERT_EQ(ffs_statvfs(mp, &st, &g_proc), 0);
	// Whole blocks are counted in blocks and have to be turned into fragments before the loose
	// ones are added: the shift is 3, so 10 blocks and 5 fragments make 85.
	uint64_t free = ((uint64_t)fs->fs_totals[FS_TOTAL_FREE_BLOCKS] << fs->fs_fragshift) +
	    (uint64_t)fs->fs_totals[FS_TOTAL_FREE_FRAGS];
	EXPECT_EQ(st.f_bsize, 8192u);
	EXPECT_EQ(st.f_frsize, 1024u);
	EXPECT_EQ(st.f_blocks, (uint64_t)fs->fs_data_frags);
	EXPECT_EQ(st.f_bfree, free);
	EXPECT_EQ(st.f_bresvd, (uint64_t)fs->fs_data_frags / 10);
	EXPECT_EQ(st.f_bavail, free - st.f_bresvd);
	// Inode numbers 0 and 1 lie below the root's and are never given to files, hence the 2 taken
	// off.
	EXPECT_EQ(st.f_files, (uint64_t)geom_.cg_count * geom_.inodes_per_cg - 2);
	/* Fewer free fragments than the reserve. */
	fs->fs_totals[FS_TOTAL_FREE_BLOCKS] = 0;
	fs->fs_totals[FS_TOTAL_FREE_FRAGS] = 5;
	ASSERT_EQ(ffs_statvfs(mp, &st, &g_proc), 0);
	EXPECT_EQ(st.f_bfree, 5u);
	// The fields are unsigned. Five free fragments less a larger reserve would wrap round to a
	// huge number, so the subtraction has to be clamped at 0.
	EXPECT_EQ(st.f_bavail, 0u);
}

/* ---- File handles ---- */

TEST_F(Ffs, FileHandles)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "f");
	struct vnode *vp = vget(mp, ino);
	struct fid fh = {};
	ASSERT_EQ(ffs_vptofh(vp, &fh), 0);
	struct ufid u;
	// The handle is opaque bytes to its holders. The test copies it into the typed form and back,
	// which lets it change one field at a time.
	std::memcpy(&u, &fh, sizeof u);
	EXPECT_EQ(u.ufid_len, 12);
	EXPECT_EQ(u.ufid_ino, ino);
	EXPECT_EQ(u.ufid_gen, VTOI(vp)->i_generation);
	struct vnode *got;
	ASSERT_EQ(ffs_fhtovp(mp, &fh, &got), 0);
	EXPECT_EQ(got, vp);
	// The handle lookup returns the vnode locked and with a reference of its own, and vput() gives
	// back both.
	vput(got);

	uint32_t ninodes = geom_.cg_count * geom_.inodes_per_cg;
	// The valid numbers run from 2 to ninodes - 1, so these are the two just below the range and
	// the one just above. They must be refused by number alone, since a block address worked out
	// from them would point at no inode of a file.
	for (uint32_t bad : {0u, 1u, ninodes}) {
		ramdisk_log_clear();
		u.ufid_ino = bad;
		std::memcpy(&fh, &u, sizeof u);
		EXPECT_EQ(ffs_fhtovp(mp, &fh, &got), ESTALE) << bad;
		EXPECT_EQ(got, nullptr);
		EXPECT_EQ(reads_logged(), 0) << "refused before any read";
	}
	/* A stale generation, and a free inode. */
	u.ufid_ino = ino;
	// The inode number is right but the generation is not, as when a file was removed and its
	// inode used again. The old handle must not reach the new file.
	u.ufid_gen = VTOI(vp)->i_generation + 1;
	std::memcpy(&fh, &u, sizeof u);
	EXPECT_EQ(ffs_fhtovp(mp, &fh, &got), ESTALE);
	// The last inode is inside the range, so it passes the number check; it is refused because no
	// file uses it.
	u.ufid_ino = ninodes - 1;
	u.ufid_gen = 0;
	std::memcpy(&fh, &u, sizeof u);
	EXPECT_EQ(ffs_fhtovp(mp, &fh, &got), ESTALE);
}

/* ---- In-core inodes ---- */

TEST_F(Ffs, OneInodeRecordPerFileAndTheHashFindsItAfterARehash)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "f");
	struct vnode *a = vget(mp, ino);
	// The count is taken after the first get, so an unchanged value proves that the second was
	// answered from memory.
	int reads = reads_logged();
	struct vnode *b = vget(mp, ino);
	EXPECT_EQ(a, b);
	EXPECT_EQ(reads_logged(), reads) << "the second get reads nothing";
	struct inode *ip = VTOI(a);
	EXPECT_EQ(ip->i_inum, ino);
	EXPECT_EQ(ip->i_dev_vnode, VFSTOUFS(mp)->um_dev_vnode);
	EXPECT_NE(a->v_flag & VLOCKSWORK, 0u);
	EXPECT_EQ(ip->i_effective_links, ip->i_links);
	EXPECT_EQ(ip->i_gnode.g_op, &ffs_gop_table);
	EXPECT_NE(vget(mp, UFS_ROOTINO)->v_flag & VROOT, 0u);
	EXPECT_EQ(a->v_flag & VROOT, 0u);
	// The hash is sized from this value, so the two calls make it grow and then shrink. Entries
	// have to move to their new chains each time, or a lookup would miss a live inode and load a
	// second copy of it.
	desiredvnodes = 2048;
	ufs_ihashreinit();
	EXPECT_EQ(ufs_ihashlookup(VFSTOUFS(mp)->um_devno, ino), a);
	EXPECT_EQ(ufs_ihashlookup(VFSTOUFS(mp)->um_devno, UFS_ROOTINO), vget(mp, UFS_ROOTINO));
	desiredvnodes = 512;
	ufs_ihashreinit();
	EXPECT_EQ(ufs_ihashlookup(VFSTOUFS(mp)->um_devno, ino), a);
}

TEST_F(Ffs, ALoadErrorFailsTheGetAndLeavesNoInode)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "sub");
	struct superblock *fs = VFSTOUFS(mp)->um_super;
	// The inode must come from the disk for the fault to matter. The test's references are
	// dropped, the unused vnodes flushed, and then the device's buffers thrown away, since a
	// cached inode block would satisfy the get without any read.
	for (struct vnode *v : held_)
		vrele(v);
	held_.clear();
	(void)vflush(mp, nullptr, 0);
	struct vnode *devvp = VFSTOUFS(mp)->um_dev_vnode;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(vinvalbuf(devvp, VINVAL_SAVE, &g_cred, &g_proc, 0, 0), 0);
	VOP_UNLOCK(devvp, 0);
	ramdisk_fail_block(fs_fsbtodb(fs, fs_inode_block(fs, ino)), EIO);
	// A value that is neither null nor a vnode, so the null found afterwards must have been stored
	// by the failed call.
	struct vnode *vp = reinterpret_cast<struct vnode *>(1);
	EXPECT_EQ(ffs_vget(mp, ino, &vp), EIO);
	EXPECT_EQ(vp, nullptr);
	EXPECT_EQ(ufs_ihashlookup(VFSTOUFS(mp)->um_devno, ino), nullptr);
	ramdisk_clear_faults();
	// A half-made inode left locked or hashed would block or spoil this second attempt, so its
	// success shows that the failure was cleaned up.
	EXPECT_NE(vget(mp, ino), nullptr);
}

// Follows the state bits of one inode through updates: what a read-only mount ignores, what may
// wait, and what is written at once. The clock is moved by hand between steps, so the time found
// on disk tells which update wrote it.
TEST_F(Ffs, UpdateWritesOnlyWhatItMustAndAccessTimesWaitForLastClose)
{
	simple_image(true);
	struct mount *mp;
	/* Read-only: nothing is written and the pending bits stay. */
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = vget(mp, lookup(mp, UFS_ROOTINO, "sub"));
	VTOI(vp)->i_state |= INODE_CHANGE_PENDING;
	ramdisk_log_clear();
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT), 0);
	VOP_UNLOCK(vp, 0);
	EXPECT_EQ(writes_logged().size(), 0u);
	EXPECT_NE(VTOI(vp)->i_state & INODE_CHANGE_PENDING, 0u);
	// Cleared by hand because a read-only mount will never write the change that the bit stands
	// for.
	VTOI(vp)->i_state = 0;
	ASSERT_EQ(unmount(mp, 0), 0);

	ASSERT_EQ(mount(0, &mp), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "sub");
	vp = vget(mp, ino);
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	int64_t iblk = fs_fsbtodb(fs, fs_inode_block(fs, ino));
	// Reads the 256-byte UFS2 inode straight from the disk bytes, past every cache. A value seen
	// here has really been written.
	auto disk_inode = [&]() {
		struct ufs2_dinode d;
		std::memcpy(&d, g_disk.data() + iblk * 512 + fs_inode_offset(fs, ino, 256), sizeof d);
		return d;
	};
	int64_t atime0 = disk_inode().dn_atime;
	std::string got;
	vx::time.tv_sec = 1800000000;
	ASSERT_EQ(read_all(vp, got), 0);
	// Requests left from the mount and the read are finished first, so they do not mix with those
	// of the updates.
	ramdisk_run();
	ramdisk_log_clear();
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, 0), 0);
	// Syncing the device pushes out a delayed write if the update had made one. Without this an
	// unchanged time on disk would prove little.
	EXPECT_EQ(VOP_FSYNC(VFSTOUFS(mp)->um_dev_vnode, &g_cred, FSYNC_WAIT, 0, 0, &g_proc), 0);
	EXPECT_EQ(disk_inode().dn_atime, atime0) << "an access alone waits for the last close";
	EXPECT_NE(ip->i_state & INODE_ACCESSED, 0u);
	// The same call with the close flag writes the access time that the call above left pending,
	// and clears both bits.
	EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, UPDATE_CLOSE), 0);
	VOP_UNLOCK(vp, 0);
	(void)VOP_FSYNC(VFSTOUFS(mp)->um_dev_vnode, &g_cred, FSYNC_WAIT, 0, 0, &g_proc);
	ramdisk_run();
	EXPECT_EQ(disk_inode().dn_atime, 1800000000);
	EXPECT_EQ(ip->i_state & (INODE_ACCESSED | INODE_DIRTY), 0u);

	/* A change is written at once when waited for; the change counter counts mtimes. */
	uint64_t cc = ip->i_change_count;
	// The bit asks for a new modification time at the next update. It is set by hand since no
	// write operation is made in this test.
	ip->i_state |= INODE_UPDATE_PENDING;
	vx::time.tv_sec = 1800000100;
	ramdisk_log_clear();
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT), 0);
	VOP_UNLOCK(vp, 0);
	EXPECT_EQ(disk_inode().dn_mtime, 1800000100);
	EXPECT_EQ(ip->i_change_count, cc + 1);
	/* A snapshot's modification time never moves, but its counter does. */
	ip->i_file_flags |= SF_SNAPSHOT;
	ip->i_state |= INODE_UPDATE_PENDING;
	vx::time.tv_sec = 1800000200;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT), 0);
	VOP_UNLOCK(vp, 0);
	// The disk still shows the time of the update before, 1800000100, though the clock stands at
	// 1800000200.
	EXPECT_EQ(disk_inode().dn_mtime, 1800000100);
	EXPECT_EQ(ip->i_change_count, cc + 2);
	ip->i_file_flags &= ~SF_SNAPSHOT;
	/* A read error keeps the state for a later write. */
	ip->i_state |= INODE_CHANGE_PENDING;
	bool drop = false;
	// Runs at most once, because the step sets the pointer to null. It notes whether the inode's
	// block is cached.
	for (struct buf *bp = incore(VFSTOUFS(mp)->um_dev_vnode, iblk); bp != nullptr; bp = nullptr)
		drop = true;
	if (drop) {
		struct buf *bp = getblk(VFSTOUFS(mp)->um_dev_vnode, iblk, fs->fs_block_size, 0, 0);
		// A buffer marked invalid is discarded on release. The next update then has to read the
		// block from the disk, where the fault waits for it.
		bp->b_flags |= B_INVAL;
		brelse(bp);
	}
	ramdisk_fail_block(iblk, EIO);
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT), EIO);
	VOP_UNLOCK(vp, 0);
	// Had the bit been cleared before the read failed, the change would be lost with nothing left
	// to ask for another write.
	EXPECT_NE(ip->i_state & INODE_DIRTY, 0u);
	ramdisk_clear_faults();
}

// The older inode format keeps owner and group in fields of their own. They must be picked up when
// the inode is loaded, and changes must go back to the same fields, or tools that know the old
// format would see stale owners.
TEST_F(Ffs, OldInodeFormatIdsRoundTrip)
{
	ffstool::Entry f = regular("/f", "owned", 1234);
	f.gid = 77;
	image([](ffstool::BuildParams &p) {
		p.ufs2 = false;
		p.old_inodes = true;
	}, {f});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "f");
	struct vnode *vp = vget(mp, ino);
	struct inode *ip = VTOI(vp);
	EXPECT_EQ(ip->i_owner, 1234u);
	EXPECT_EQ(ip->i_group, 77u);
	ip->i_owner = 4321;
	ip->i_group = 88;
	ip->i_state |= INODE_CHANGE_PENDING;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT), 0);
	VOP_UNLOCK(vp, 0);
	struct superblock *fs = ip->i_super;
	struct ufs1_dinode d;
	// No ramdisk_run() is needed before looking, since an update with the wait flag returns after
	// the write is done. UFS1 inodes are 128 bytes, against 256 for UFS2.
	std::memcpy(&d, g_disk.data() + fs_fsbtodb(fs, fs_inode_block(fs, ino)) * 512 +
	    fs_inode_offset(fs, ino, 128), sizeof d);
	EXPECT_EQ(d.dn_old_owner, 4321);
	EXPECT_EQ(d.dn_old_group, 88);
}

/* ---- Block map ---- */

TEST_F(Ffs, IndirectChainsOfTheBlockMap)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = vget(mp, lookup(mp, UFS_ROOTINO, "f"));
	// Pointers per indirect block: 8192 / 8.
	const int64_t N = 1024;
	struct indir_step c[UFS_MAX_CHAIN];
	int num;
	// The chain starts with the inode: step 0 names which of its indirect pointers to follow, and
	// each later step the slot in an indirect block. Indirect blocks have negative numbers, the
	// single one being minus the first block it maps, here -12.
	ASSERT_EQ(ufs_getlbns(vp, 12, c, &num), 0);
	ASSERT_EQ(num, 2);
	EXPECT_EQ(c[0].step_lbn, -12);
	EXPECT_EQ(c[0].step_index, 0);
	EXPECT_EQ(c[1].step_lbn, -12);
	EXPECT_EQ(c[1].step_index, 0);
	ASSERT_EQ(ufs_getlbns(vp, 12 + N, c, &num), 0);
	ASSERT_EQ(num, 3);
	// The double-indirect block is -(13 + 1024) = -1037. Its first child, which maps data block
	// 1036 in slot 0, is -1036, so numbers of the two levels do not collide.
	EXPECT_EQ(c[0].step_lbn, -(13 + N));
	EXPECT_EQ(c[0].step_index, 1);
	EXPECT_EQ(c[1].step_lbn, -(13 + N));
	EXPECT_EQ(c[1].step_index, 0);
	EXPECT_EQ(c[2].step_lbn, -(12 + N));
	EXPECT_EQ(c[2].step_index, 0);
	/* The last single-indirect block, the first triple-indirect one, and past the end. */
	ASSERT_EQ(ufs_getlbns(vp, 12 + N - 1, c, &num), 0);
	EXPECT_EQ(num, 2);
	EXPECT_EQ(c[1].step_index, N - 1);
	// Block 12 + 1024 + 1048576 = 1049612. Index 2 in step 0 selects the inode's third indirect
	// pointer, and three levels of indirect blocks follow.
	ASSERT_EQ(ufs_getlbns(vp, 12 + N + N * N, c, &num), 0);
	EXPECT_EQ(num, 4);
	EXPECT_EQ(c[0].step_index, 2);
	// The first block that three levels cannot reach, 1074791436. Both the chain builder and the
	// mapping call on top of it must refuse it.
	EXPECT_EQ(ufs_getlbns(vp, 12 + N + N * N + N * N * N, c, &num), EFBIG);
	int64_t bn;
	EXPECT_EQ(ufs_bmaparray(vp, 12 + N + N * N + N * N * N, &bn, nullptr, nullptr, nullptr,
	    ufs_bmap_seq_test), EFBIG);
}

TEST_F(Ffs, BlockMapHolesRunsAndSnapshots)
{
	std::string sparse(40 * 8192, '\0');
	sparse.replace(0, 5, "first");
	// Block 39 lies in slot 39 - 12 = 27 of the single-indirect block. Together with block 0 it is
	// the only data, so blocks 1 to 38 are holes.
	sparse.replace(39 * 8192, 4, "last");
	image([](ffstool::BuildParams &p) { p.sparse = true; }, {regular("/s", sparse)});
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = vget(mp, lookup(mp, UFS_ROOTINO, "s"));
	struct inode *ip = VTOI(vp);
	int64_t bn;
	int run;
	/* A hole in the direct area. */
	ASSERT_EQ(ufs_bmaparray(vp, 3, &bn, nullptr, nullptr, &run, ufs_bmap_seq_test), 0);
	EXPECT_EQ(bn, -1);
	/* The single-indirect block holds the last block only: the rest maps to holes. */
	ASSERT_NE(ino_indirect(ip, 0), 0);
	ASSERT_EQ(ufs_bmaparray(vp, 39, &bn, nullptr, nullptr, nullptr, ufs_bmap_seq_test), 0);
	EXPECT_NE(bn, -1);
	// The answer is a device address in 512-byte sectors, so it can be used directly to look at
	// the disk.
	EXPECT_EQ(std::memcmp(g_disk.data() + bn * 512, "last", 4), 0);
	/* Asking for the indirect block itself answers its address. */
	ASSERT_EQ(ufs_bmaparray(vp, -12, &bn, nullptr, nullptr, nullptr, ufs_bmap_seq_test), 0);
	// Pointers count 1024-byte fragments; shifting by one turns them into sectors.
	EXPECT_EQ(bn, ino_indirect(ip, 0) << 1);

	/* Without an indirect block no read is made for the whole range. */
	int64_t saved = ip->i_ondisk->d2.dn_indirect[0];
	ip->i_ondisk->d2.dn_indirect[0] = 0;
	// A cached copy of the indirect block would hide an unwanted read, so it is discarded before
	// the log is cleared. With the pointer at 0 the blocks must then be known as holes without
	// touching the disk.
	struct buf *cached = incore(vp, -12);
	if (cached != nullptr) {
		struct buf *bp = getblk(vp, -12, 8192, 0, 0);
		bp->b_flags |= B_INVAL;
		brelse(bp);
	}
	ramdisk_log_clear();
	for (int64_t b = 12; b < 12 + 1024; b += 101) {
		ASSERT_EQ(ufs_bmaparray(vp, b, &bn, nullptr, nullptr, nullptr, ufs_bmap_seq_test), 0);
		EXPECT_EQ(bn, -1) << b;
	}
	EXPECT_EQ(reads_logged(), 0);
	ip->i_ondisk->d2.dn_indirect[0] = saved;

	/* Runs with 8192-byte blocks and 1024-byte fragments. */
	int64_t direct[12];
	std::memcpy(direct, ip->i_ondisk->d2.dn_direct, sizeof direct);
	struct Row {
		int64_t a[4];
		int run;
	};
	// Neighbouring blocks are 8 fragments apart. 800, 808, 816 gives two blocks that follow on;
	// 824 breaks the run after one; a hole in second place ends it at 0, even though 808 comes
	// later. The run counts the blocks after the one asked for.
	for (Row r : {Row{{800, 808, 816, 0}, 2}, Row{{800, 808, 824, 0}, 1},
	    Row{{800, 0, 808, 816}, 0}}) {
		for (int i = 0; i < 12; i++)
			ip->i_ondisk->d2.dn_direct[i] = i < 4 ? r.a[i] : 0;
		ASSERT_EQ(ufs_bmaparray(vp, 0, &bn, nullptr, nullptr, &run, ufs_bmap_seq_test), 0);
		EXPECT_EQ(bn, 800 << 1);
		EXPECT_EQ(run, r.run);
	}
	/* The cap: 65536 / 8192 - 1. */
	for (int i = 0; i < 12; i++)
		ip->i_ondisk->d2.dn_direct[i] = 800 + 8 * i;
	ASSERT_EQ(ufs_bmaparray(vp, 0, &bn, nullptr, nullptr, &run, ufs_bmap_seq_test), 0);
	// Eleven blocks follow on here, but a transfer is limited to 65536 bytes, or 8 blocks
	// including the first.
	EXPECT_EQ(run, 7);
	/* In a snapshot a hole is the block in place, and small pointers are markers. */
	ip->i_ondisk->d2.dn_direct[3] = 0;
	ip->i_ondisk->d2.dn_direct[4] = 1;
	ip->i_file_flags |= SF_SNAPSHOT;
	ASSERT_EQ(ufs_bmaparray(vp, 3, &bn, nullptr, nullptr, nullptr, ufs_bmap_seq_test), 0);
	// Block 3 starts at fragment 3 * 8 = 24, which is sector 48: the snapshot shows the device's
	// own block at that place. The pointer 1 in the next slot is a marker, not an address, and
	// maps like a hole.
	EXPECT_EQ(bn, (3 * 8) << 1);
	ASSERT_EQ(ufs_bmaparray(vp, 4, &bn, nullptr, nullptr, nullptr, ufs_bmap_seq_test), 0);
	EXPECT_EQ(bn, -1);
	ip->i_file_flags &= ~SF_SNAPSHOT;
	// The pointers were changed in the live inode, so the real ones go back before anything else
	// uses the file.
	std::memcpy(ip->i_ondisk->d2.dn_direct, direct, sizeof direct);
	/* The chain array and its length go together. */
	struct indir_step c[UFS_MAX_CHAIN];
	// Passing the array without a place for its length is a caller's mistake, and it ends in a
	// panic rather than an error code.
	EXPECT_THROW(ufs_bmaparray(vp, 20, &bn, c, nullptr, nullptr, ufs_bmap_seq_test), vxhost::Panic);
}

// The last block of a short directory may occupy fewer fragments than a full block, and what
// follows them on disk belongs to something else. The read must be cut to the size rounded up to
// 1024: a size of 1536 would give 2048.
TEST_F(Ffs, BlkatoffReadsOnlyTheFragmentsOfAShortLastBlock)
{
	std::vector<ffstool::Entry> e = {dir("/d")};
	for (int i = 0; i < 40; i++)
		e.push_back(regular("/d/name" + std::to_string(i), ""));
	image(nullptr, e);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = vget(mp, lookup(mp, UFS_ROOTINO, "d"));
	struct inode *ip = VTOI(vp);
	ASSERT_LT(ip->i_size, 8192u);
	char *res;
	struct buf *bp;
	ramdisk_log_clear();
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(VOP_BLKATOFF(vp, 520, &res, &bp), 0);
	VOP_UNLOCK(vp, 0);
	EXPECT_EQ(bp->b_bcount, (long)((ip->i_size + 1023) & ~1023ull));
	// The pointer handed back is the place of the asked offset inside the buffer. It is valid only
	// while the buffer is held, so the buffer is released after the checks.
	EXPECT_EQ(res, bp->b_data + 520);
	brelse(bp);
	int n;
	const struct ramdisk_request *log = ramdisk_log(&n);
	ASSERT_EQ(n, 1);
	EXPECT_EQ(log[0].rq_bcount, (long)((ip->i_size + 1023) & ~1023ull));
}

/* ---- Sync, the type's table and sysctl ---- */

TEST_F(Ffs, SyncWritesTheSuperblockOnlyWhenModified)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	// The superblock write of the mount is finished and dropped from the log, so that an entry
	// found after the sync belongs to the sync.
	ramdisk_run();
	ramdisk_log_clear();
	EXPECT_EQ(ffs_sync(mp, MNT_WAIT, &g_cred, &g_proc), 0);
	EXPECT_EQ(writes_logged().size(), 0u);
	VFSTOUFS(mp)->um_super->fs_modified = 1;
	vx::time.tv_sec = 1900000000;
	EXPECT_EQ(ffs_sync(mp, MNT_WAIT, &g_cred, &g_proc), 0);
	EXPECT_GT(writes_logged().size(), 0u);
	EXPECT_EQ(disk_sb().fs_stamp, 1900000000);
	EXPECT_EQ(VFSTOUFS(mp)->um_super->fs_modified, 0);
	/* A read-only file system marked modified is an in-core corruption. */
	ASSERT_EQ(unmount(mp, 0), 0);
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	VFSTOUFS(mp)->um_super->fs_modified = 1;
	EXPECT_THROW(ffs_sync(mp, MNT_WAIT, &g_cred, &g_proc), vxhost::Panic);
	// The mark is taken back so that the mount is consistent again when the test ends.
	VFSTOUFS(mp)->um_super->fs_modified = 0;
}

TEST_F(Ffs, TheTypeIsRowZeroOfTheInitialList)
{
	EXPECT_EQ(vfs_list_initial[0], &ffs_vfsops);
	EXPECT_EQ(vfs_getopsbyname("ffs"), &ffs_vfsops);
	EXPECT_STREQ(ffs_vfsops.vfs_name, "ffs");
	EXPECT_EQ(ufs_quotactl(nullptr, 0, 0, nullptr, nullptr), EOPNOTSUPP);
	EXPECT_EQ(ffs_vfsops.vfs_wassysctl, nullptr);
	EXPECT_EQ(ffs_vfsops.vfs_opv_descs, ffs_vnodeopv_descs);
}

/* ---- Updates and reload ---- */

TEST_F(Ffs, DowngradeAndUpgradeWriteTheCleanFlag)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	ramdisk_run();
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_AT_MOUNT);
	/* A file open for writing keeps a downgrade without force from happening. */
	struct vnode *vp = vget(mp, lookup(mp, UFS_ROOTINO, "f"));
	// Plays the part of an open writer; the downgrade looks at this count to decide whether the
	// vnode is busy.
	vp->v_writecount = 1;
	EXPECT_EQ(mount(MNT_UPDATE | MNT_RDONLY, nullptr, "/rd0", mp), EBUSY);
	// A refused downgrade must leave the mount fully read-write, not half changed.
	EXPECT_EQ(VFSTOUFS(mp)->um_super->fs_read_only, 0);
	vp->v_writecount = 0;
	/* Read-write to read-only: clean on disk. */
	ASSERT_EQ(mount(MNT_UPDATE | MNT_RDONLY, nullptr, "/rd0", mp), 0);
	ramdisk_run();
	EXPECT_EQ(VFSTOUFS(mp)->um_super->fs_read_only, 1);
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_NOW);
	/* Back to read-write: 2 in core and on disk. */
	mp->mnt_iflag |= IMNT_WANTRDWR;
	ASSERT_EQ(mount(MNT_UPDATE, nullptr, "/rd0", mp), 0);
	ramdisk_run();
	EXPECT_EQ(VFSTOUFS(mp)->um_super->fs_read_only, 0);
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_AT_MOUNT);
	/* A reload is for read-only mounts only. */
	EXPECT_EQ(mount(MNT_UPDATE | MNT_RELOAD, nullptr, "/rd0", mp), EINVAL);
	ASSERT_EQ(unmount(mp, 0), 0);
	EXPECT_EQ(disk_sb().fs_clean, CLEAN_NOW);
}

TEST_F(Ffs, AnUpdateWithoutADeviceChangesTheExports)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	auto *args = vxhost::user_new<struct ufs_args>();
	// A zeroed record carries no device path, and together with the update flag that turns the
	// call into a change of exports.
	std::memset(args, 0, sizeof *args);
	uint32_t flags = MNT_EXPORTED, anon_uid = 65534;
	std::memcpy(args->export_args, &flags, 4);
	// The credential starts at byte 8 of the export record and its uid 4 bytes further, so the
	// value goes to byte 12.
	std::memcpy(args->export_args + 8 + 4, &anon_uid, 4);	/* the credential's uid */
	mp->mnt_flag |= MNT_UPDATE;
	EXPECT_EQ(ffs_mount(mp, nullptr, args, nullptr, &g_proc), 0);
	mp->mnt_flag &= ~MNT_UPDATE;
	EXPECT_NE(mp->mnt_flag & MNT_EXPORTED, 0);
	EXPECT_NE(mp->mnt_flag & MNT_DEFEXPORTED, 0) << "no address: the default export";
	EXPECT_EQ(VFSTOUFS(mp)->um_exports.ne_defexported.netc_anon.cr_uid, 65534u);
}

TEST_F(Ffs, AnUpgradeByTheMountPointAloneWritesTheSuperblockAtOnce)
{
	/* As init makes the root read-write: no device path, soft dependencies asked. */
	struct Case {
		// The fs_clean value put on disk before the mount, and the one expected after the upgrade.
		// An unclean file system stays at 0.
		int8_t before, after;
		const char *lines;
	} cases[] = {
	    {CLEAN_NOW, CLEAN_AT_MOUNT, ""},
	    {0, 0, "/rd0: file system not clean (fs_clean=0); please fsck(8)\n"
		   "/rd0: lost blocks 0 files 0\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.before);
		simple_image(true);
		patch_sb([&](struct superblock &f) { f.fs_clean = c.before; });
		struct mount *mp;
		ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
		ramdisk_run();
		vxhost::console_clear();
		mp->mnt_iflag |= IMNT_WANTRDWR;
		ASSERT_EQ(mount(MNT_UPDATE | MNT_SOFTDEP, nullptr, nullptr, mp), 0);
		ramdisk_run();
		// The whole console text is compared, so the clean case must print nothing at all.
		EXPECT_EQ(vxhost::console(), c.lines);
		EXPECT_EQ(disk_sb().fs_clean, c.after);
		EXPECT_NE(disk_sb().fs_feature_flags & FSF_SOFTDEP, 0);
		EXPECT_NE(mp->mnt_flag & MNT_SOFTDEP, 0);
		ASSERT_EQ(unmount(mp, 0), 0);
		// In the clean case the unmount drops the flag. In the unclean one it stays, so a later
		// check still knows how the file system was kept.
		EXPECT_EQ(disk_sb().fs_feature_flags & FSF_SOFTDEP, c.before ? 0 : FSF_SOFTDEP)
		    << "a clean unmount clears the flag";
	}
}

TEST_F(Ffs, ReloadRereadsTheSuperblockAndTheInodes)
{
	simple_image(false);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "sub");
	struct vnode *vp = vget(mp, ino);
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	/* Another writer changed the disk: the inode's link count and a superblock field. */
	uint8_t *din = g_disk.data() + fs_fsbtodb(fs, fs_inode_block(fs, ino)) * 512 +
	    fs_inode_offset(fs, ino, 128);
	int16_t links = (int16_t)(ip->i_links + 5);
	std::memcpy(din + 2, &links, 2);
	patch_sb([](struct superblock &f) { f.fs_avg_files_per_dir = 99; });
	ASSERT_EQ(mount(MNT_UPDATE | MNT_RELOAD | MNT_RDONLY, nullptr, "/rd0", mp), 0);
	EXPECT_EQ(ip->i_links, links);
	// Both counts must follow the disk; an old effective count would let the two drift apart.
	EXPECT_EQ(ip->i_effective_links, links);
	EXPECT_EQ(VFSTOUFS(mp)->um_super->fs_avg_files_per_dir, 99);
	EXPECT_EQ(VFSTOUFS(mp)->um_super->fs_read_only, 1);
	/* A re-read superblock that is no longer valid, or a partition marked as none. */
	patch_sb([](struct superblock &f) { f.fs_signature = 0; });
	EXPECT_EQ(mount(MNT_UPDATE | MNT_RELOAD | MNT_RDONLY, nullptr, "/rd0", mp), EIO);
	patch_sb([](struct superblock &f) { f.fs_signature = FS_UFS1_MAGIC; f.fs_inodes_per_cg = 0; });
	EXPECT_EQ(mount(MNT_UPDATE | MNT_RELOAD | MNT_RDONLY, nullptr, "/rd0", mp), EIO);
	// The new superblock has to be checked before it replaces the one in core, since the mount
	// goes on using the old copy after the failure.
	EXPECT_NE(VFSTOUFS(mp)->um_super->fs_inodes_per_cg, 0) << "the copy in use is untouched";
	patch_sb([](struct superblock &f) { f.fs_inodes_per_cg = (int32_t)256; });
	// The builder's superblock is put back, so the failure that follows can come from the
	// partition type alone.
	std::memcpy(g_disk.data() + sb_offset(), img_.data() + sb_offset(), 1376);
	ramdisk_set_partition_type(22);
	EXPECT_EQ(mount(MNT_UPDATE | MNT_RELOAD | MNT_RDONLY, nullptr, "/rd0", mp), EIO);
	EXPECT_NE(VFSTOUFS(mp)->um_options & UFS_OPT_PART_NOFS, 0u);
	ramdisk_set_partition_type(7);
}

/* ---- Two gets of one inode while its read is held ---- */

TEST_F(Ffs, TheInodeIsHashedAndLockedBeforeItsReadCompletes)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "sub");
	for (struct vnode *v : held_)
		vrele(v);
	held_.clear();
	(void)vflush(mp, nullptr, 0);
	struct vnode *devvp = VFSTOUFS(mp)->um_dev_vnode;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(vinvalbuf(devvp, VINVAL_SAVE, &g_cred, &g_proc, 0, 0), 0);
	VOP_UNLOCK(devvp, 0);
	struct superblock *fs = VFSTOUFS(mp)->um_super;
	ramdisk_hold_block(fs_fsbtodb(fs, fs_inode_block(fs, ino)));
	vx::dev_t dev = VFSTOUFS(mp)->um_devno;
	struct vnode *seen = nullptr;
	int seen_lock = 0;
	// Called where the kernel would sleep. The first wait for the held read is the moment to look
	// at the hash; after that the read is let go and run, and returning 0 counts as a normal
	// wakeup. A sleep for another reason is a mistake and panics.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		if (std::string(wmesg) != "biowait")
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		if (ramdisk_held() > 0) {
			/* What a second thread finds now: the vnode, locked by the first. */
			seen = ufs_ihashlookup(dev, ino);
			if (seen != nullptr)
				seen_lock = lockstatus(seen->v_vnlock);
			ramdisk_release_held();
		}
		ramdisk_run();
		return 0;
	});
	struct vnode *a = vget(mp, ino);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(seen, a);
	// The exclusive lock is what makes a second thread wait until the inode is filled in.
	EXPECT_EQ(seen_lock, LK_REQ_EXCLUSIVE);
	int reads = reads_logged();
	struct vnode *b = vget(mp, ino);
	EXPECT_EQ(b, a);
	EXPECT_EQ(reads_logged(), reads);
}

/* ---- sysctl ---- */

TEST_F(Ffs, SysctlNodes)
{
	// The last number picks the node: 4 is doasyncfree and 5 log_changeopt. Numbers 1 to 3 belong
	// to the clustering switches checked at the end.
	int name[3] = {CTL_VFS, 1, 4};
	int v = 0;
	size_t len = sizeof v;
	ASSERT_EQ(old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(v, 1) << "doasyncfree";
	name[2] = 5;
	ASSERT_EQ(old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(v, 0) << "log_changeopt";
	/* The clustering switches are listed but never answer. */
	int qname[] = {CTL_VFS, 1, CTL_QUERY};
	struct sysctlnode nodes[8];
	len = sizeof nodes;
	struct sysctlnode q{};
	q.sysctl_flags = SYSCTL_VERSION;
	ASSERT_EQ(old_sysctl(qname, 3, nodes, &len, &q, sizeof q, nullptr), 0);
	std::vector<std::string> names;
	for (size_t i = 0; i < len / sizeof nodes[0]; i++)
		names.push_back(nodes[i].sysctl_name);
	EXPECT_EQ(names, (std::vector<std::string>{"doclusterread", "doclusterwrite", "doreallocblks",
	    "doasyncfree", "log_changeopt"}));
	for (int n : {1, 2, 3}) {
		name[2] = n;
		// The query left the size of the node list here, so the length is set back to that of an
		// int.
		len = sizeof v;
		EXPECT_EQ(old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr), EOPNOTSUPP) << n;
	}
}

/* ---- The root mount ---- */

TEST_F(Ffs, MountrootNeedsADiskAndRecordsTheRootTime)
{
	simple_image(true);
	struct device notdisk = {};
	notdisk.dv_class = DV_IFNET;
	root_device = &notdisk;
	EXPECT_EQ(ffs_mountroot(), ENODEV);
	struct device disk = {};
	disk.dv_class = DV_DISK;
	root_device = &disk;
	ASSERT_EQ(bdevvp(makedev(kMajor, 0), &rootvp), 0);
	// The root device is opened here before the call, because the root mount works on rootvp as it
	// finds it.
	ASSERT_EQ(VOP_OPEN(rootvp, FREAD, FSCRED, &g_proc), 0);
	// An impossible time, so the value checked below must have been recorded by the mount.
	vx::rootfstime_seen = -1;
	ASSERT_EQ(ffs_mountroot(), 0);
	struct mount *mp = tailq_last(&mountlist, &mount::mnt_list);
	ASSERT_EQ(mp->mnt_op, &ffs_vfsops);
	EXPECT_STREQ(mp->mnt_stat.f_mntfromname, "root_device");
	EXPECT_STREQ(VFSTOUFS(mp)->um_super->fs_mount_path, "/");
	EXPECT_EQ(vx::rootfstime_seen, (vx::time_t)1600000000);
	EXPECT_EQ(mp->mnt_stat.f_bsize, 8192u);
	EXPECT_NE(mp->mnt_flag & MNT_RDONLY, 0);
	// This mount did not come from the fixture's own mount call, so it is added to the fixture's
	// list by hand.
	mounts_.push_back(mp);
	ASSERT_EQ(unmount(mp, 0), 0);
	rootvp = nullptr;
	// The device records are local to this test. A global still pointing at one would dangle once
	// the test returns.
	root_device = nullptr;
}

/* ---- fsync, page-in and the page sizes ---- */

TEST_F(Ffs, FsyncFlushesTheDiskCacheOnlyWhenAsked)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *vp = vget(mp, lookup(mp, UFS_ROOTINO, "sub"));
	for (int flags : {FSYNC_WAIT, FSYNC_WAIT | FSYNC_CACHE}) {
		int before = ramdisk_cache_flushes();
		VTOI(vp)->i_state |= INODE_CHANGE_PENDING;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_FSYNC(vp, &g_cred, flags, 0, 0, &g_proc), 0);
		VOP_UNLOCK(vp, 0);
		// The inode is marked changed in both rounds and must be written in both; only the request
		// to flush the disk's cache makes the difference, so the counter is compared with its
		// value from before the call.
		EXPECT_EQ(ramdisk_cache_flushes() - before, (flags & FSYNC_CACHE) ? 1 : 0) << flags;
		EXPECT_EQ(VTOI(vp)->i_state & INODE_DIRTY, 0u) << "the inode went out";
	}
}

TEST_F(Ffs, PageSizesAndOverwritePageIns)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = vget(mp, lookup(mp, UFS_ROOTINO, "f"));
	struct inode *ip = VTOI(vp);
	uint64_t saved = ip->i_size;
	off_t eob;
	ip->i_size = 5000;
	ffs_gop_size(vp, 5000, &eob, GOP_SIZE_READ);
	// 5000 ends in a direct block, so it rounds up to the 1024-byte fragment: 5 * 1024.
	EXPECT_EQ(eob, 5120);
	ffs_gop_size(vp, 100000, &eob, GOP_SIZE_WRITE);
	// 100000 is past the twelve direct blocks, 98304 bytes, where files grow by whole blocks: 13 *
	// 8192.
	EXPECT_EQ(eob, 106496);
	/* Shrinking below a direct block past the old end rounds to a block. */
	ip->i_size = 100000;
	ffs_gop_size(vp, 5000, &eob, GOP_SIZE_READ);
	EXPECT_EQ(eob, 8192);
	EXPECT_THROW(ffs_gop_size(vp, 5000, &eob, GOP_SIZE_READ | GOP_SIZE_WRITE), vxhost::Panic);
	ip->i_size = saved;
	/* Half a block to be overwritten, on a soft-dependency mount: EINVAL. */
	mp->mnt_flag |= MNT_SOFTDEP;
	struct vm_page *pgs[2] = {};
	int count = 1;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	// One page of 4096 bytes at offset 4096 covers the second half of an 8192-byte block. The
	// other half would keep unread contents, which is why a partial overwrite is refused here.
	EXPECT_EQ(VOP_GETPAGES(vp, 4096, pgs, &count, 0, VM_PROT_WRITE, 0, PGO_WILLOVERWRITE), EINVAL);
	VOP_UNLOCK(vp, 0);
	mp->mnt_flag &= ~MNT_SOFTDEP;
}

/* ---- The last use of an unlinked file ---- */

std::vector<std::string> g_calls;

// Takes the place of the truncate operation: it notes the length asked for and sets the in-core
// size to it, so the release code sees a file of that size, but it frees no blocks.
int
record_truncate(void *v)
{
	auto *ap = static_cast<struct vop_truncate_args *>(v);
	g_calls.push_back("truncate " + std::to_string(ap->a_length));
	ino_set_size(VTOI(ap->a_vp), (uint64_t)ap->a_length);
	return 0;
}

// Takes the place of the operation that frees an inode: it notes the number and the mode passed
// and reports success, without touching any allocation map.
int
record_vfree(void *v)
{
	auto *ap = static_cast<struct vop_vfree_args *>(v);
	g_calls.push_back("vfree " + std::to_string(ap->a_ino) + " " + std::to_string(ap->a_mode));
	return 0;
}

TEST_F(Ffs, TheLastReleaseOfAnUnlinkedFileFreesItsInode)
{
	simple_image(true);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "f");
	struct vnode *vp;
	// Taken directly and not with the fixture's vget(), which keeps a reference for the rest of
	// the test; the vrele() below could then not be the last one.
	ASSERT_EQ(ffs_vget(mp, ino, &vp), 0);
	VOP_UNLOCK(vp, 0);
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	// Saved along with fs before the release, which clears the mode and recycles the inode, so ip
	// must not be used after it.
	uint16_t mode = ip->i_filemode;
	/* The name is gone; the file stays while it is in use. */
	ip->i_links = 0;
	ip->i_effective_links = 0;
	ip->i_ondisk->d2.dn_links = 0;
	vop_t saved_trunc = ffs_vnodeop_p[vop_truncate_desc.slot];
	vop_t saved_vfree = ffs_vnodeop_p[vop_vfree_desc.slot];
	// The operations are swapped in the file system's vector at the slots their descriptors name,
	// which affects every vnode using that vector. They are put back right after the release,
	// before any check.
	ffs_vnodeop_p[vop_truncate_desc.slot] = record_truncate;
	ffs_vnodeop_p[vop_vfree_desc.slot] = record_vfree;
	g_calls.clear();
	vrele(vp);
	ffs_vnodeop_p[vop_truncate_desc.slot] = saved_trunc;
	ffs_vnodeop_p[vop_vfree_desc.slot] = saved_vfree;
	// The order matters: the blocks go first, while the inode still describes them, and the inode
	// after. The mode passed is the one the file had, though the disk ends up with 0.
	EXPECT_EQ(g_calls, (std::vector<std::string>{"truncate 0",
	    "vfree " + std::to_string(ino) + " " + std::to_string(mode)}));
	EXPECT_EQ(ufs_ihashlookup(VFSTOUFS(mp)->um_devno, ino), nullptr) << "recycled at once";
	struct vnode *devvp = VFSTOUFS(mp)->um_dev_vnode;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	// The cleared inode may still be a delayed write in the device's buffers; the sync brings it
	// to the disk for the check.
	EXPECT_EQ(VOP_FSYNC(devvp, &g_cred, FSYNC_WAIT, 0, 0, &g_proc), 0);
	VOP_UNLOCK(devvp, 0);
	struct ufs2_dinode d;
	std::memcpy(&d, g_disk.data() + fs_fsbtodb(fs, fs_inode_block(fs, ino)) * 512 +
	    fs_inode_offset(fs, ino, 256), sizeof d);
	EXPECT_EQ(d.dn_mode, 0);
	EXPECT_EQ(d.dn_size, 0u);
}

/* ---- Device inodes ---- */

TEST_F(Ffs, ADeviceInodeMovesToTheVnodeAlreadyStandingForItsDevice)
{
	ffstool::Entry b;
	b.path = "/b";
	b.type = 'b';
	b.perm = 0600;
	b.dev_major = kMajor;
	b.dev_minor = 5;
	ffstool::Entry c = b;
	c.path = "/c";
	c.type = 'c';
	c.dev_minor = 6;
	image(nullptr, {b, c});
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *anon;
	ASSERT_EQ(bdevvp(makedev(kMajor, 5), &anon), 0);
	uint32_t ino = lookup(mp, UFS_ROOTINO, "b");
	struct vnode *vp;
	ASSERT_EQ(ffs_vget(mp, ino, &vp), 0);
	// Two vnodes for one device would give it two separate sets of buffers. The inode therefore
	// gives up the vnode it was loaded with and attaches itself to the existing one, and the hash
	// must follow.
	EXPECT_EQ(vp, anon) << "the inode moved to the existing device vnode";
	EXPECT_EQ(VTOI(vp)->i_vp, vp);
	EXPECT_EQ(VTOI(vp)->i_inum, ino);
	EXPECT_EQ(vp->v_op, ffs_specop_p);
	EXPECT_EQ(vp->v_type, VBLK);
	EXPECT_EQ(vp->v_rdev, makedev(kMajor, 5));
	EXPECT_EQ(ufs_ihashlookup(VFSTOUFS(mp)->um_devno, ino), vp);
	// Both names now mean the same vnode, which holds two references: the lookup's, with the lock,
	// and that of bdevvp().
	vput(vp);
	vrele(anon);
	/* Without an alias the inode keeps its own vnode on the device vector. */
	struct vnode *cv = vget(mp, lookup(mp, UFS_ROOTINO, "c"));
	EXPECT_EQ(cv->v_type, VCHR);
	EXPECT_EQ(cv->v_op, ffs_specop_p);
	EXPECT_EQ(cv->v_rdev, makedev(kMajor, 6));
}

/* Taking a snapshot is declined with 45 whatever is asked, and quietly. */
TEST(FfsSnapshot, TakingOneIsDeclined)
{
	// The mount and vnode are null in both calls, so the refusal has to come before either is
	// looked at. The second call adds a time to show that it makes no difference.
	struct vx::timespec ts = {1, 2};
	vxhost::console_clear();
	EXPECT_EQ(ffs_snapshot(nullptr, nullptr, nullptr), 45);
	EXPECT_EQ(ffs_snapshot(nullptr, nullptr, &ts), 45);
	EXPECT_EQ(vxhost::console(), "");
}

} // namespace
