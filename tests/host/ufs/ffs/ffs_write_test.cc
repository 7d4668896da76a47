// File writes with the real allocator over builder images on the RAM test disk: growth
// from one fragment, holes and writes past the end on both flavours and several block
// sizes, set-id clearing, no-space failures, and fsync. Each image ends with an
// unmount, the checker in strict mode and the manifest of what the files now hold.
#include "ffs_disk.h"

using namespace ffsdisk;

namespace {

struct Geometry {
	bool ufs2;
	uint32_t bsize, fsize;
	bool old_layout = false;	/* UFS1: 32-bit fields, staggered groups, rotational tables */
	int32_t cluster_sum = 0;
};

class Writes : public FfsDisk {
protected:
	void mount_geometry(const Geometry &g, std::vector<ffstool::Entry> entries)
	{
		mount_image([&](ffstool::BuildParams &p) {
			p.ufs2 = g.ufs2;
			p.block_size = g.bsize;
			p.frag_size = g.fsize;
			p.old_layout = g.old_layout;
			p.cluster_sum = g.cluster_sum;
			/* Several groups, so that the staggered layout shows. */
			p.frags_per_cg = 8 * 256;
		}, entries);
	}
	/* Writes into the model as the file should take it. */
	static void put(std::string &model, off_t off, const std::string &data)
	{
		if (model.size() < (size_t)off + data.size())
			model.resize((size_t)off + data.size(), '\0');
		model.replace((size_t)off, data.size(), data);
	}
};

/*
 * One file grown from its first byte: a fragment, then a promoted whole block, a write
 * far past the end leaving holes under the indirect blocks, an append, an overwrite.
 */
TEST_F(Writes, GrowthHolesAndPastTheEndOnEveryGeometry)
{
	const Geometry rows[] = {
		{false, 4096, 512}, {true, 4096, 512}, {false, 8192, 1024}, {true, 8192, 1024},
		{true, 8192, 4096}, {false, 8192, 8192}, {true, 16384, 2048}, {false, 32768, 4096},
		{false, 8192, 1024, true}, {false, 4096, 512, true, 4}, {true, 8192, 1024, false, 8},
	};
	for (const Geometry &g : rows) {
		SCOPED_TRACE(std::string(g.ufs2 ? "UFS2 " : "UFS1 ") + std::to_string(g.bsize) + "/" +
		    std::to_string(g.fsize) + (g.old_layout ? " old layout" : "") +
		    (g.cluster_sum ? " clusters" : ""));
		mount_geometry(g, {regular("/e", ""), regular("/k", "kept as it was")});
		struct vnode *vp = open("e");
		struct inode *ip = VTOI(vp);
		std::string model;
		ASSERT_EQ(write(vp, 0, "A"), 0);
		put(model, 0, "A");
		EXPECT_EQ(ino_blocks(ip), g.fsize / 512) << "one fragment, not a block";
		/* Past the first block: the fragment becomes a whole block first. */
		std::string b = pattern(g.bsize + 10, 1);
		ASSERT_EQ(write(vp, 1, b), 0);
		put(model, 1, b);
		EXPECT_EQ(ip->i_size, model.size());
		EXPECT_EQ(ino_blocks(ip), (g.bsize + fs_fragroundup(fs_, 11)) / 512);
		EXPECT_EQ(ino_direct(ip, 0) % fs_->fs_frags_per_block, 0);
		/* Far past the end, inside the single indirect range. */
		off_t far = (off_t)g.bsize * 15 + 7;
		std::string c = pattern(3000, 2);
		ASSERT_EQ(write(vp, far, c), 0);
		put(model, far, c);
		EXPECT_EQ(ino_direct(ip, 5), 0) << "a hole";
		EXPECT_NE(ino_indirect(ip, 0), 0);
		/* Appended, whatever the offset says. */
		std::string d = pattern(5000, 3);
		ASSERT_EQ(write(vp, 0, d, IO_APPEND), 0);
		put(model, (off_t)model.size(), d);
		/* Overwritten in the first block. */
		std::string e = pattern(50, 4);
		ASSERT_EQ(write(vp, 100, e), 0);
		put(model, 100, e);
		EXPECT_EQ(ip->i_size, model.size());
		EXPECT_EQ(vp->v_size, model.size());
		std::string got;
		ASSERT_EQ(read(vp, 0, model.size() + 10, got), 0);
		EXPECT_TRUE(got == model);
		auto r = unmount_and_check();
		ffstool::Entry want = changed("/e", model);
		want.atime = {kNow, 0};
		expect_manifest(r, entries_with({want}));
	}
}

TEST_F(Writes, AWholeBlockWrittenIntoAHoleIsNeverRead)
{
	mount_geometry({true, 8192, 1024}, {regular("/f", pattern(100, 5))});
	struct vnode *vp = open("f");
	std::string data = pattern(8192, 9);
	ramdisk_log_clear();
	ASSERT_EQ(write(vp, 8192, data), 0);
	ASSERT_EQ(fsync(vp), 0);
	int64_t a = ino_direct(VTOI(vp), 1);
	ASSERT_NE(a, 0);
	int64_t dev = fs_fsbtodb(fs_, a);
	EXPECT_EQ(reads_at(dev), 0) << "the new block was read";
	EXPECT_EQ(writes_at(dev), 1);
	EXPECT_TRUE(disk_at(a, 8192) == data);
	/* Block 0 grew from its fragment and kept its bytes. */
	std::string want = entries_[0].data + std::string(8192 - 100, '\0') + data;
	auto r = unmount_and_check();
	expect_manifest(r, entries_with({changed("/f", want)}));
}

TEST_F(Writes, SetIdBitsAreClearedForAnOrdinaryWriterOnly)
{
	mount_geometry({true, 8192, 1024}, {regular("/f", "hello")});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	ino_set_mode(ip, (uint16_t)(IFREG | S_ISUID | S_ISGID | 0755));
	ASSERT_EQ(write(vp, 0, "HE"), 0);
	EXPECT_EQ(ip->i_filemode & (S_ISUID | S_ISGID), (uint32_t)(S_ISUID | S_ISGID)) << "root";
	g_cred.cr_uid = 100;
	ASSERT_EQ(write(vp, 0, ""), 0);
	EXPECT_EQ(ip->i_filemode & (S_ISUID | S_ISGID), (uint32_t)(S_ISUID | S_ISGID)) << "no bytes";
	ASSERT_EQ(write(vp, 1, "e"), 0);
	EXPECT_EQ(ip->i_filemode & (S_ISUID | S_ISGID), 0u);
	EXPECT_EQ(ip->i_ondisk->d2.dn_mode & (S_ISUID | S_ISGID), 0u);
	g_cred.cr_uid = 0;
	auto r = unmount_and_check();
	ffstool::Entry want = changed("/f", "Hello");
	want.perm = 0755;
	expect_manifest(r, entries_with({want}));
}

/*
 * No space: a write that copied nothing leaves the file and the uio as they were; one
 * that copied a block keeps it and reports the rest unwritten.
 */
TEST_F(Writes, NoSpaceRollsBackOnlyWhatWasNotCopied)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		std::string old = pattern(2 * 8192, 6);
		mount_geometry({ufs2, 8192, 1024}, {regular("/f", old)});
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		int64_t blocks = ino_blocks(ip);
		/* Room for one block and nothing else. */
		fill(VTOI(vget(UFS_ROOTINO)), 1, true);
		std::string data = pattern(2 * 8192, 7);
		struct uio uio;
		/* Block 2 can be had, block 3 cannot: the first block's bytes stay. */
		ASSERT_EQ(write(vp, 2 * 8192, data, 0, &uio), 0);
		EXPECT_EQ(uio.uio_resid, 8192u);
		EXPECT_EQ(uio.uio_offset, 3 * 8192);
		EXPECT_EQ(ip->i_size, 3u * 8192);
		EXPECT_EQ(vp->v_size, 3u * 8192);
		EXPECT_EQ(ino_blocks(ip), blocks + 16);
		EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_BLOCKS], 0);
		/* Nothing more can be had: no effect at all. */
		ASSERT_EQ(write(vp, 3 * 8192, "xyz", 0, &uio), ENOSPC);
		EXPECT_EQ(uio.uio_resid, 3u);
		EXPECT_EQ(uio.uio_offset, 3 * 8192);
		EXPECT_EQ(ip->i_size, 3u * 8192);
		EXPECT_EQ(ino_blocks(ip), blocks + 16);
		/* The same inside a hole of the direct blocks past the end. */
		ASSERT_EQ(write(vp, 7 * 8192 + 5, "xyz", 0, &uio), ENOSPC);
		EXPECT_EQ(ip->i_size, 3u * 8192);
		EXPECT_EQ(ino_direct(ip, 7), 0);
		auto r = unmount_and_check();
		expect_manifest(r, entries_with({changed("/f", old + data.substr(0, 8192))}));
	}
}

/* fsync puts the data, the indirect blocks and the inode on disk; the range form only
 * the range's pages. */
TEST_F(Writes, FsyncReachesTheDisk)
{
	mount_geometry({false, 4096, 512}, {regular("/f", "")});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	std::string a = pattern(4096, 10), b = pattern(4096, 11);
	ASSERT_EQ(write(vp, 20 * 4096, a), 0);
	ASSERT_EQ(write(vp, 40 * 4096, b), 0);
	/* The range form: only the pages of block 20 go out. */
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(VOP_FSYNC(vp, &g_cred, FSYNC_WAIT | FSYNC_DATAONLY, 20 * 4096, 21 * 4096, &g_proc), 0);
	VOP_UNLOCK(vp, 0);
	int64_t single = ino_indirect(ip, 0);
	ASSERT_NE(single, 0);
	struct buf *bp;
	ASSERT_EQ(bread(vp, -12, 4096, NOCRED, &bp), 0);
	int64_t b20 = reinterpret_cast<uint32_t *>(bp->b_data)[8];
	int64_t b40 = reinterpret_cast<uint32_t *>(bp->b_data)[28];
	brelse(bp);
	EXPECT_TRUE(disk_at(b20, 4096) == a);
	EXPECT_FALSE(disk_at(b40, 4096) == b) << "outside the range";
	/* A range on a soft-dependency mount is the whole-file form. */
	std::string c = pattern(4096, 12);
	ASSERT_EQ(write(vp, 40 * 4096, c), 0);
	mp_->mnt_flag |= MNT_SOFTDEP;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(VOP_FSYNC(vp, &g_cred, FSYNC_WAIT | FSYNC_DATAONLY, 20 * 4096, 21 * 4096, &g_proc), 0);
	VOP_UNLOCK(vp, 0);
	mp_->mnt_flag &= ~MNT_SOFTDEP;
	EXPECT_TRUE(disk_at(b40, 4096) == c);
	b = pattern(4096, 13);
	ASSERT_EQ(write(vp, 40 * 4096, b), 0);
	/* The whole-file form: everything, the inode last. */
	vxhost::console_clear();
	ASSERT_EQ(fsync(vp), 0);
	EXPECT_EQ(vxhost::console().find("ffs_fsync: dirty"), std::string::npos);
	EXPECT_TRUE(disk_at(b40, 4096) == b);
	struct ufs1_dinode d;
	std::memcpy(&d, g_disk.data() + (fs_fsbtodb(fs_, fs_inode_block(fs_, ip->i_inum)) << 9) +
	    fs_inode_offset(fs_, ip->i_inum, 128), sizeof d);
	EXPECT_EQ(d.dn_size, 41u * 4096);
	EXPECT_EQ(d.dn_indirect[0], single);
	EXPECT_EQ(d.dn_blocks, 3 * 8);
	uint32_t e20, e40;
	std::memcpy(&e20, disk_at(single, 4096).data() + 8 * 4, 4);
	std::memcpy(&e40, disk_at(single, 4096).data() + 28 * 4, 4);
	EXPECT_EQ(e20, (uint32_t)b20);
	EXPECT_EQ(e40, (uint32_t)b40);
	std::string model(41 * 4096, '\0');
	model.replace(20 * 4096, 4096, a);
	model.replace(40 * 4096, 4096, b);
	auto r = unmount_and_check();
	expect_manifest(r, entries_with({changed("/f", model)}));
}

} // namespace
