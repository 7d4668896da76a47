// Logical block allocation and truncation over builder images on the RAM test disk:
// the old last run grown first, new indirect blocks on disk before their pointers, the
// undo when the disk fills, the truncation table. Each image is checked strictly after
// its unmount, and its manifest compared with what the file should now hold.
#include "ffs_disk.h"
#include "uvm/uvm_vnode.h"

using namespace ffsdisk;

namespace {

struct Flavour {
	bool ufs2;
	uint32_t bsize, fsize;
};
class Balloc : public FfsDisk {
protected:
	void mount_flavour(const Flavour &f, std::vector<ffstool::Entry> entries, bool sparse = false)
	{
		mount_image([&](ffstool::BuildParams &p) {
			p.ufs2 = f.ufs2;
			p.block_size = f.bsize;
			p.frag_size = f.fsize;
			p.sparse = sparse;
		}, entries);
	}
	/* Sets the size as a writer does once the block is there. */
	void set_size(struct vnode *vp, uint64_t size)
	{
		ino_set_size(VTOI(vp), size);
		uvm_vnp_setsize(vp, size);
	}
	int64_t ptrs() const { return fs_->fs_ptrs_per_block; }
	/* Entry i of the indirect block at a fragment address, as the disk holds it. */
	int64_t disk_entry(int64_t frag, int64_t i) const
	{
		const uint8_t *p = g_disk.data() + (fs_fsbtodb(&geom_sb_, frag) << 9);
		if (geom_sb_.fs_signature == FS_UFS2_MAGIC) {
			int64_t v;
			std::memcpy(&v, p + 8 * i, 8);
			return v;
		}
		uint32_t v;
		std::memcpy(&v, p + 4 * i, 4);
		return v;
	}
	int64_t dev(int64_t frag) const { return fs_fsbtodb(&geom_sb_, frag); }
};

/* ---- Allocation ---- */

TEST_F(Balloc, TheOldLastRunGrowsToABlockBeforeALaterBlockIsAllocated)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		std::string old = pattern(3 * 8192 + 2000, 1);
		mount_flavour({ufs2, 8192, 1024}, {regular("/f", old)});
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		int64_t blocks = ino_blocks(ip);
		ASSERT_EQ(blocks, (3 * 8192 + 2048) / 512) << "block 3 is a run of two fragments";
		struct buf *bp;
		ASSERT_EQ(balloc(vp, 5 * 8192, 100, BALLOC_CLEAR, &bp), 0);
		EXPECT_EQ(ip->i_size, 4u * 8192) << "the file now ends with block 3 whole";
		EXPECT_EQ(vp->v_size, 4u * 8192);
		EXPECT_EQ(ino_direct(ip, 3) % 8, 0) << "block 3 is a whole block";
		EXPECT_EQ(ino_direct(ip, 4), 0) << "block 4 stays a hole";
		EXPECT_NE(ino_direct(ip, 5), 0);
		EXPECT_EQ(ino_blocks(ip), blocks + (8192 - 2048) / 512 + 1024 / 512)
		    << "block 5 is one fragment";
		ASSERT_NE(bp, nullptr);
		EXPECT_EQ(bp->b_lblkno, 5);
		EXPECT_EQ(bp->b_bcount, 1024);
		EXPECT_EQ(bp->b_blkno, dev(ino_direct(ip, 5)));
		std::string z(100, 'Z');
		std::memcpy(bp->b_data, z.data(), 100);
		set_size(vp, 5 * 8192 + 100);
		ASSERT_EQ(bwrite(bp), 0);
		/* A write inside the run that does not round up past it only reads. */
		int64_t at = ino_direct(ip, 5);
		blocks = ino_blocks(ip);
		ASSERT_EQ(balloc(vp, 5 * 8192 + 10, 50, 0, &bp), 0);
		EXPECT_EQ(ino_direct(ip, 5), at);
		EXPECT_EQ(ino_blocks(ip), blocks);
		EXPECT_EQ(bp->b_bcount, 1024);
		EXPECT_EQ(std::string(bp->b_data, 100), z) << "the run was read, not cleared";
		brelse(bp);
		auto r = unmount_and_check();
		std::string want = old + std::string(5 * 8192 - old.size(), '\0') + z;
		expect_manifest(r, entries_with({changed("/f", want)}));
	}
}

TEST_F(Balloc, NewIndirectBlocksReachTheDiskBeforeThePointersToThem)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		std::string old = pattern(2 * 4096, 2);
		mount_flavour({ufs2, 4096, 512}, {regular("/f", old)});
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		int64_t blocks = ino_blocks(ip);
		int64_t inode_dev = dev(fs_inode_block(fs_, ip->i_inum));
		ramdisk_run();
		ramdisk_log_clear();
		/* A hole under the single indirect block: the block first, then the data. */
		struct buf *bp;
		ASSERT_EQ(balloc(vp, 20 * 4096, 4096, 0, &bp), 0);
		int64_t single = ino_indirect(ip, 0);
		ASSERT_NE(single, 0);
		EXPECT_EQ(writes_at(dev(single)), 1) << "written while the call ran";
		EXPECT_EQ(disk_entry(single, 8), 0) << "the data pointer waits for a later write";
		EXPECT_EQ(writes_at(inode_dev), 0) << "the inode is written later";
		EXPECT_EQ(ino_blocks(ip), blocks + 2 * 8);
		ASSERT_NE(bp, nullptr);
		EXPECT_EQ(bp->b_lblkno, 20);
		std::string d20 = pattern(4096, 3);
		std::memcpy(bp->b_data, d20.data(), 4096);
		set_size(vp, 21 * 4096);
		bawrite(bp);
		/* Two levels at once: each new block is on disk before its parent points at it. */
		int64_t lbn = 12 + ptrs() + 3;
		ramdisk_log_clear();
		ASSERT_EQ(balloc(vp, lbn * 4096, 4096, BALLOC_CLEAR, &bp), 0);
		int64_t dbl = ino_indirect(ip, 1);
		ASSERT_NE(dbl, 0);
		int64_t mid = disk_entry(dbl, 1);
		EXPECT_EQ(mid, 0) << "the double block went out empty";
		EXPECT_EQ(writes_at(dev(dbl)), 1);
		int n;
		const struct ramdisk_request *log = ramdisk_log(&n);
		int writes = 0;
		for (int i = 0; i < n; i++)
			writes += log[i].rq_write;
		EXPECT_EQ(writes, 2) << "the two new indirect blocks, nothing else";
		EXPECT_EQ(ino_blocks(ip), blocks + 5 * 8);
		EXPECT_EQ(std::string(bp->b_data, 4096), std::string(4096, '\0')) << "cleared";
		std::string dl = pattern(4096, 4);
		std::memcpy(bp->b_data, dl.data(), 4096);
		set_size(vp, (uint64_t)(lbn + 1) * 4096);
		bawrite(bp);
		/* An existing block under an indirect block: read with the clear flag, else a
		 * zeroed buffer for a caller that overwrites it all. */
		ASSERT_EQ(balloc(vp, 20 * 4096, 10, BALLOC_CLEAR, &bp), 0);
		EXPECT_TRUE(std::string(bp->b_data, 4096) == d20);
		brelse(bp);
		ASSERT_EQ(balloc(vp, 20 * 4096, 4096, 0, &bp), 0);
		EXPECT_EQ(std::string(bp->b_data, 4096), std::string(4096, '\0'));
		bp->b_flags |= B_INVAL;
		brelse(bp);
		/* With the synchronous flag the indirect block holding the new pointer goes out
		 * within the call. */
		ramdisk_run();
		ASSERT_EQ(balloc(vp, 9 * 4096, 4096, 0, nullptr), 0);
		ASSERT_EQ(balloc(vp, 10 * 4096, 4096, BALLOC_SYNC, nullptr), 0);
		EXPECT_EQ(disk_entry(single, 8), 0) << "delayed: not yet";
		ASSERT_EQ(balloc(vp, 21 * 4096, 4096, BALLOC_SYNC, nullptr), 0);
		EXPECT_NE(disk_entry(single, 9), 0);
		EXPECT_NE(disk_entry(single, 8), 0) << "the block as it stands, block 20 with it";
		set_size(vp, vp->v_size);
		auto r = unmount_and_check();
		std::string want = old + std::string(20 * 4096 - old.size(), '\0') + d20;
		want += std::string((size_t)lbn * 4096 - want.size(), '\0') + dl;
		expect_manifest(r, entries_with({changed("/f", want)}));
	}
}

TEST_F(Balloc, MetaOnlyHandsOutTheIndirectBlockAndNoDataBlock)
{
	mount_flavour({true, 8192, 1024}, {regular("/f", pattern(100, 5))});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	int64_t blocks = ino_blocks(ip);
	struct buf *bp;
	ASSERT_EQ(balloc(vp, 30 * 8192, 1, BALLOC_META_ONLY, &bp), 0);
	ASSERT_NE(bp, nullptr);
	EXPECT_EQ(bp->b_lblkno, -12);
	EXPECT_EQ(bp->b_blkno, dev(ino_indirect(ip, 0)));
	EXPECT_EQ(reinterpret_cast<int64_t *>(bp->b_data)[18], 0);
	EXPECT_EQ(ino_blocks(ip), blocks + (8192 - 1024) / 512 + 8192 / 512)
	    << "block 0 grown to a whole block, and the indirect block; no data block";
	brelse(bp);
	/* The data block then comes under the existing indirect block. */
	std::string d = pattern(300, 6);
	ASSERT_EQ(write(vp, 30 * 8192, d), 0);
	auto r = unmount_and_check();
	std::string want = entries_[0].data;
	want += std::string(30 * 8192 - want.size(), '\0') + d;
	expect_manifest(r, entries_with({changed("/f", want)}));
}

TEST_F(Balloc, EntryLimits)
{
	mount_flavour({true, 8192, 1024}, {regular("/f", "")});
	struct vnode *vp = open("f");
	struct buf *bp = reinterpret_cast<struct buf *>(1);
	/* A whole block at its start is fine; one byte more crosses into the next. */
	ASSERT_EQ(balloc(vp, 8192 * 2, 8192, 0, nullptr), 0);
	std::string why;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	try {
		(void)VOP_BALLOC(vp, 8192 * 3 + 1, 8192, &g_cred, 0, &bp);
	} catch (const vxhost::Panic &p) {
		why = p.what();
	}
	VOP_UNLOCK(vp, 0);
	EXPECT_NE(why.find("ffs_balloc: blk too big"), std::string::npos) << why;
	EXPECT_EQ(balloc(vp, -8192, 10, 0, &bp), EFBIG);
	EXPECT_EQ(bp, nullptr) << "the out-pointer is cleared first";
	set_size(vp, 8192 * 3);
	auto r = unmount_and_check();
	expect_manifest(r, entries_with({changed("/f", std::string(8192 * 3, '\0'))}));
}

/* The data block cannot be had after new indirect blocks were made: they go back. */
TEST_F(Balloc, ANoSpaceFailureTakesBackTheNewIndirectBlocks)
{
	struct Row {
		bool ufs2;
		bool existing_double;	/* the chain starts in an existing indirect block */
	} rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
	for (const Row &row : rows) {
		SCOPED_TRACE(std::string(row.ufs2 ? "UFS2" : "UFS1") +
		    (row.existing_double ? ", from the double block" : ", from the inode"));
		int64_t N = row.ufs2 ? 512 : 1024;
		std::string data = pattern(2 * 4096, 7);
		if (row.existing_double) {
			/* One block at the start of the double range; the rest holes. */
			data.resize((12 + N) * 4096, '\0');
			data += pattern(4096, 8);
		}
		mount_flavour({row.ufs2, 4096, 512}, {regular("/f", data)}, true);
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		int64_t blocks = ino_blocks(ip);
		int64_t dbl = ino_indirect(ip, 1);
		EXPECT_EQ(dbl != 0, row.existing_double);
		/* Room for the new indirect blocks, none for the data block. */
		int64_t lbn = 12 + N + (row.existing_double ? N + 5 : 5);
		int new_indirects = row.existing_double ? 1 : 2;
		fill(VTOI(vget(UFS_ROOTINO)), new_indirects, true);
		int64_t free0 = free_frags();
		ramdisk_log_clear();
		struct buf *bp;
		EXPECT_EQ(balloc(vp, lbn * 4096, 4096, 0, &bp), ENOSPC);
		EXPECT_EQ(bp, nullptr);
		EXPECT_NE(vxhost::console().find(": file system full"), std::string::npos);
		EXPECT_EQ(free_frags(), free0) << "both blocks freed";
		EXPECT_EQ(ino_blocks(ip), blocks);
		EXPECT_EQ(ino_indirect(ip, 1), dbl) << "the inode's pointer as it was";
		if (row.existing_double) {
			/* The double block had a delayed write with the new pointer: it went out
			 * with its group's header before the repair. */
			uint32_t g = (uint32_t)(dbl / fs_->fs_frags_per_cg);
			EXPECT_GE(writes_at(dev(fs_cg_block(fs_, g))), 1);
			ramdisk_run();
			EXPECT_EQ(disk_entry(dbl, 1), 0) << "the repaired entry is on disk";
			EXPECT_EQ(disk_entry(dbl, 0) != 0, true);
		}
		/* Nothing of the undone chain stays cached. */
		int64_t top = -12 - N - 1;
		std::vector<int64_t> made = row.existing_double ? std::vector<int64_t>{top + 1 - N}
								: std::vector<int64_t>{top, top + 1};
		for (int64_t l : made) {
			struct buf *c = incore(vp, l);
			EXPECT_TRUE(c == nullptr || (c->b_flags & B_INVAL)) << l;
		}
		auto r = unmount_and_check();
		expect_manifest(r, entries_with({changed("/f", data)}));
	}
}

/* ---- Truncation ---- */

class Truncate : public Balloc {};

TEST_F(Truncate, ArgumentsAndTheSameLength)
{
	mount_flavour({true, 8192, 1024}, {regular("/f", pattern(5000, 9))});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	EXPECT_EQ(truncate(vp, -1), EINVAL);
	EXPECT_EQ(truncate(vp, (off_t)ump_->um_max_file_size + 1), EFBIG);
	ramdisk_run();
	ramdisk_log_clear();
	EXPECT_EQ(truncate(vp, 5000), 0);
	EXPECT_EQ(ip->i_ondisk->d2.dn_mtime, kNow) << "stamped";
	EXPECT_EQ(ip->i_ondisk->d2.dn_ctime, kNow);
	int n;
	(void)ramdisk_log(&n);
	EXPECT_EQ(n, 0) << "the inode goes out with a later write";
	struct buf *ib = incore(ump_->um_dev_vnode, dev(fs_inode_block(fs_, ip->i_inum)));
	ASSERT_NE(ib, nullptr);
	EXPECT_NE(ib->b_flags & B_DELWRI, 0);
	auto r = unmount_and_check();
	expect_manifest(r, entries_with({changed("/f", entries_[0].data)}));
}

TEST_F(Truncate, AShortLinkIsClearedInTheInodeAndNoFurther)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		mount_flavour({ufs2, 8192, 1024}, {slink("/l", "target/of/twenty/ch")});
		struct vnode *vp = open("l");
		struct inode *ip = VTOI(vp);
		size_t area = ufs2 ? 120 : 60;
		size_t dsize = ufs2 ? 256 : 128;
		size_t at = ufs2 ? 112 : 40;
		uint8_t *d = reinterpret_cast<uint8_t *>(ip->i_ondisk);
		int64_t free0 = free_frags();
		ASSERT_EQ(std::memcmp(d + at, "target/of/twenty/ch", 19), 0);
		ASSERT_EQ(truncate(vp, 0), 0);
		EXPECT_EQ(ip->i_size, 0u);
		EXPECT_EQ(std::memcmp(d + at, std::string(area, '\0').data(), area), 0);
		EXPECT_EQ(free_frags(), free0);
		/* A length from disk beyond the area (no inline limit, no blocks) clears only
		 * the area: the dinode's later fields stay. */
		std::vector<uint8_t> before(d, d + dsize);
		std::memset(d + at, 0x5a, area);
		ump_->um_inline_symlink_max = 0;
		ino_set_size(ip, 200);
		std::vector<uint8_t> want(d, d + dsize);
		std::memset(want.data() + at, 0, area);
		if (ufs2)
			reinterpret_cast<struct ufs2_dinode *>(want.data())->dn_size = 0;
		else
			reinterpret_cast<struct ufs1_dinode *>(want.data())->dn_size = 0;
		ASSERT_EQ(truncate(vp, 0), 0);
		/* The clock stands still, so the times stamped again are the same. */
		std::vector<uint8_t> got(d, d + dsize);
		for (size_t i = 0; i < dsize; i++)
			EXPECT_EQ(got[i], want[i]) << "byte " << i;
		ump_->um_inline_symlink_max = (int32_t)area;
		ip->i_state &= ~(INODE_DIRTY | INODE_TIME_PENDING);
		ASSERT_EQ(unmount(mp_, MNT_FORCE), 0);
		mp_ = nullptr;
	}
}

TEST_F(Truncate, LengtheningGrowsTheLastRunAndLeavesHoles)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		std::string old = pattern(3 * 8192 + 1500, 10);
		mount_flavour({ufs2, 8192, 1024}, {regular("/f", old)});
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		ASSERT_EQ(truncate(vp, 7 * 8192 + 100), 0);
		EXPECT_EQ(ip->i_size, 7u * 8192 + 100);
		EXPECT_EQ(vp->v_size, ip->i_size);
		for (int b = 4; b < 7; b++)
			EXPECT_EQ(ino_direct(ip, b), 0) << b;
		EXPECT_NE(ino_direct(ip, 7), 0);
		EXPECT_EQ(ino_blocks(ip), (4 * 8192 + 1024) / 512);
		auto r = unmount_and_check();
		expect_manifest(r, entries_with({changed("/f", old + std::string(7 * 8192 + 100 - old.size(), '\0'))}));
	}
}

TEST_F(Truncate, LengtheningIsUndoneWhenTheDiskIsFull)
{
	std::string whole = pattern(4 * 8192, 11);
	mount_flavour({true, 8192, 1024}, {regular("/f", whole)});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	/* Cut inside block 3: its own block's tail is free, so the run can grow in place. */
	const off_t osize = 3 * 8192 + 2000;
	ASSERT_EQ(truncate(vp, osize), 0);
	int64_t run = ino_direct(ip, 3);
	int64_t blocks = ino_blocks(ip);
	ASSERT_EQ(blocks, (3 * 8192 + 2048) / 512);
	/* Only fragments stay free: the block past the direct ones cannot be had. */
	fill(VTOI(vget(UFS_ROOTINO)), 0, false);
	int64_t free0 = free_frags();
	ramdisk_log_clear();
	EXPECT_EQ(truncate(vp, 13 * 8192 + 5), ENOSPC);
	EXPECT_EQ(ip->i_size, (uint64_t)osize);
	EXPECT_EQ(vp->v_size, (uint64_t)osize);
	EXPECT_EQ(ino_direct(ip, 3), run);
	EXPECT_EQ(ino_indirect(ip, 0), 0);
	EXPECT_EQ(ino_blocks(ip), blocks);
	EXPECT_EQ(free_frags(), free0);
	/* The run had grown: its whole block went to the disk and came back cut. */
	EXPECT_GT(writes_at(dev(run)), 0);
	auto r = unmount_and_check();
	expect_manifest(r, entries_with({changed("/f", whole.substr(0, osize))}));
}

TEST_F(Truncate, ShorteningZeroesTheTailAndGivesBackBlocksAndFragments)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		std::string old = pattern(3 * 8192, 12);
		mount_flavour({ufs2, 8192, 1024}, {regular("/f", old)});
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		int64_t free0 = free_frags();
		int64_t b1 = ino_direct(ip, 1);
		const off_t len = 8192 + 4000;
		int64_t inode_dev = dev(fs_inode_block(fs_, ip->i_inum));
		ramdisk_log_clear();
		ASSERT_EQ(truncate(vp, len), 0);
		/* The zeroed page past the cut went out before the inode stopped pointing at
		 * the fragments under it. */
		int n, tail = -1, inode = -1;
		const struct ramdisk_request *log = ramdisk_log(&n);
		for (int i = 0; i < n; i++) {
			if (log[i].rq_write && log[i].rq_blkno <= dev(b1) + 8 &&
			    dev(b1) + 8 < log[i].rq_blkno + log[i].rq_bcount / 512 && tail < 0)
				tail = i;
			if (log[i].rq_write && log[i].rq_blkno == inode_dev && inode < 0)
				inode = i;
		}
		EXPECT_GE(tail, 0);
		EXPECT_LT(tail, inode);
		EXPECT_EQ(ip->i_size, (uint64_t)len);
		EXPECT_EQ(vp->v_size, (uint64_t)len);
		EXPECT_EQ(ino_direct(ip, 2), 0);
		EXPECT_EQ(ino_direct(ip, 1), b1) << "the kept run stays where it was";
		EXPECT_EQ(ino_blocks(ip), (8192 + 4096) / 512);
		EXPECT_EQ(free_frags(), free0 + 8 + 4);
		/* Grown again, the file reads zeros past the old cut, on disk as in memory. */
		ASSERT_EQ(truncate(vp, 3 * 8192), 0);
		std::string got;
		ASSERT_EQ(read(vp, 0, 3 * 8192, got), 0);
		std::string want = old.substr(0, len) + std::string(3 * 8192 - len, '\0');
		EXPECT_TRUE(got == want);
		ASSERT_EQ(truncate(vp, len), 0);
		b1 = ino_direct(ip, 1);
		auto r = unmount_and_check();
		EXPECT_EQ(disk_at(b1, 4096).substr(4000), std::string(96, '\0'))
		    << "the kept fragments' tail was zeroed on disk";
		ffstool::Entry want_e = changed("/f", old.substr(0, len));
		want_e.atime = {kNow, 0};
		expect_manifest(r, entries_with({want_e}));
	}
}

/*
 * A file with a double indirect tree, cut inside the single range: the inode is
 * written first, the double tree goes, and the single block is rewritten with only its
 * first entries before what it pointed past them is freed.
 */
TEST_F(Truncate, ADoubleTreeGoesAndTheSingleBlockKeepsItsHead)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		int64_t N = ufs2 ? 512 : 1024;
		std::vector<int64_t> full = {0, 12, 13, 14, 20, 12 + N, 12 + N + N + 1};
		std::string data((size_t)(12 + 2 * N + 2) * 4096, '\0');
		for (int64_t b : full) {
			std::string p = pattern(4096, (unsigned)b + 20);
			data.replace((size_t)b * 4096, 4096, p);
		}
		mount_flavour({ufs2, 4096, 512}, {regular("/f", data)}, true);
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		int64_t single = ino_indirect(ip, 0), dbl = ino_indirect(ip, 1);
		ASSERT_NE(single, 0);
		ASSERT_NE(dbl, 0);
		/* 7 data blocks, the single block, the double block and its two children. */
		ASSERT_EQ(ino_blocks(ip), 11 * 8);
		int64_t free0 = fs_->fs_totals[FS_TOTAL_FREE_BLOCKS];
		int64_t inode_dev = dev(fs_inode_block(fs_, ip->i_inum));
		int64_t at_inode = -1, at_single = -1;
		g_on_biowait = [&]() {
			int n;
			const struct ramdisk_request *log = ramdisk_log(&n);
			if (n == 0 || !log[n - 1].rq_write)
				return;
			if (log[n - 1].rq_blkno == inode_dev)
				at_inode = fs_->fs_totals[FS_TOTAL_FREE_BLOCKS];
			if (log[n - 1].rq_blkno == dev(single))
				at_single = fs_->fs_totals[FS_TOTAL_FREE_BLOCKS];
		};
		const off_t len = 14 * 4096 + 100;
		ASSERT_EQ(truncate(vp, len), 0);
		g_on_biowait = nullptr;
		EXPECT_EQ(at_inode, free0) << "the inode went out before any free";
		EXPECT_EQ(at_single, free0 + 5) << "the double tree was gone, block 20 not yet";
		EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_BLOCKS], free0 + 6);
		EXPECT_EQ(ino_indirect(ip, 1), 0);
		EXPECT_EQ(ino_indirect(ip, 0), single);
		EXPECT_EQ(ino_blocks(ip), 5 * 8);
		for (int64_t i = 0; i < 3; i++)
			EXPECT_NE(disk_entry(single, i), 0) << i;
		EXPECT_EQ(disk_entry(single, 8), 0) << "block 20's entry cleared on disk";
		auto r = unmount_and_check();
		expect_manifest(r, entries_with({changed("/f", data.substr(0, len))}));
	}
}

/* An indirect block that cannot be read keeps what it points at: lost, not corrupt. */
TEST_F(Truncate, AnUnreadableIndirectBlockLeavesOnlyLeaks)
{
	std::string data = pattern(20 * 4096, 13);
	mount_flavour({true, 4096, 512}, {regular("/f", data)});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	int64_t single = ino_indirect(ip, 0);
	ASSERT_NE(single, 0);
	ramdisk_fail_block(dev(single), EIO);
	EXPECT_EQ(truncate(vp, 0), EIO);
	ramdisk_clear_faults();
	EXPECT_EQ(ip->i_size, 0u);
	EXPECT_EQ(ino_indirect(ip, 0), 0);
	EXPECT_EQ(ino_direct(ip, 0), 0);
	EXPECT_EQ(ino_blocks(ip), 8 * 8) << "the eight blocks under it are still counted";
	give_back();
	ASSERT_EQ(unmount(mp_, 0), 0);
	mp_ = nullptr;
	ffstool::CheckOptions opt;
	/* What strict checking finds is exactly the lost space and the count kept for it. */
	auto strict = ffstool::check_image(g_disk.data(), img_.size(), opt);
	EXPECT_EQ(strict.exit_code(), 2);
	int lost = 0;
	for (auto &f : strict.findings) {
		lost += f.code == "CG_FREE_LEAK";
		EXPECT_TRUE(f.code == "CG_FREE_LEAK" || f.code == "INO_BLOCKS") << f.line();
	}
	EXPECT_EQ(lost, 8 * 8) << "the eight blocks the unreadable block held";
	opt.allow_leaks = true;
	auto lenient = ffstool::check_image(g_disk.data(), img_.size(), opt);
	EXPECT_EQ(lenient.exit_code(), 1) << "leaks only";
}

/*
 * The last release of a file without names truncates and frees it. When an indirect
 * block cannot be read the inode is freed all the same: its pointers were cleared
 * first, so what that block held is only lost space.
 */
TEST_F(Truncate, TheLastReleaseOfAnUnlinkedFileGivesBackItsBlocks)
{
	for (bool unreadable : {false, true}) {
		SCOPED_TRACE(unreadable ? "an unreadable indirect block" : "all readable");
		std::string data = pattern(40 * 4096 + 77, 14);
		mount_flavour({false, 4096, 512}, {regular("/f", data), regular("/g", "kept")});
		uint32_t ino = lookup("f");
		struct vnode *vp;
		ASSERT_EQ(ffs_vget(mp_, ino, &vp), 0);
		VOP_UNLOCK(vp, 0);
		struct inode *ip = VTOI(vp);
		int64_t free0 = free_frags();
		int64_t held = ino_blocks(ip) * 512 / fs_->fs_frag_size;
		uint32_t free_inodes = (uint32_t)fs_->fs_totals[FS_TOTAL_FREE_INODES];
		if (unreadable)
			ramdisk_fail_block(dev(ino_indirect(ip, 0)), EIO);
		ip->i_links = 0;
		ip->i_effective_links = 0;
		ip->i_ondisk->d1.dn_links = 0;
		vrele(vp);
		ramdisk_clear_faults();
		/* Blocks 12 to 40 sit under the single indirect block. */
		EXPECT_EQ(free_frags(), free0 + held - (unreadable ? 29 * 8 : 0));
		EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_INODES], free_inodes + 1);
		ASSERT_EQ(unmount(mp_, 0), 0);
		mp_ = nullptr;
		drop_entry("f");
		ffstool::CheckOptions opt;
		opt.want_manifest = true;
		opt.allow_leaks = unreadable;
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		for (auto &f : r.findings)
			if (!unreadable || f.severity != ffstool::Severity::leak)
				ADD_FAILURE() << f.line();
		EXPECT_EQ(r.exit_code(), unreadable ? 1 : 0);
		std::vector<ffstool::Entry> want;
		for (auto &e : entries_)
			if (e.path != "/f")
				want.push_back(e);
		expect_manifest(r, want);
	}
}

} // namespace
