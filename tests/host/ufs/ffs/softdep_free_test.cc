// Freeing under soft dependencies, read from the bytes the disk received: what a
// truncation or a removal frees may reach the disk only after the inode that pointed to
// it has gone out in its new form, whatever order the other writes land in.
#include "softdep_world.h"

#include "ufs/ffs/softdep.h"
#include "ufs/ufs/dinode.h"

using namespace sdworld;

namespace {

/* The fields of an on-disk inode the rows look at, in either flavour. */
struct Dino {
	uint16_t mode = 0;
	int16_t links = 0;
	int64_t direct0 = 0;
};

class SoftdepFree : public SdWorld {
protected:
	struct superblock *fs() const { return VFSTOUFS(mp_)->um_super; }
	struct vnode *devvp() const { return VFSTOUFS(mp_)->um_dev_vnode; }

	void mount_image(bool ufs2, std::vector<ffstool::Entry> es)
	{
		image([&](ffstool::BuildParams &p) { p.ufs2 = ufs2; }, es);
		ASSERT_EQ(mount_rw(true), 0);
		ASSERT_TRUE(soft());
		/* What the mount itself wrote is the starting point of every cut. */
		settle_all();
		recdisk_log_clear();
	}
	uint32_t inum(const std::string &path)
	{
		struct vnode *vp = lookup_ref(path);
		EXPECT_NE(vp, nullptr) << path;
		if (vp == nullptr)
			return 0;
		uint32_t n = VTOI(vp)->i_inum;
		vrele(vp);
		return n;
	}

	/* An inode as an image holds it. */
	Dino dino_in(const std::vector<uint8_t> &img, uint32_t ino) const
	{
		auto [sec, off] = inode_at(ino);
		const uint8_t *p = img.data() + (sec << 9) + off;
		Dino d;
		if (params_.ufs2) {
			struct ufs2_dinode x;
			std::memcpy(&x, p, sizeof x);
			d = {x.dn_mode, x.dn_links, x.dn_direct[0]};
		} else {
			struct ufs1_dinode x;
			std::memcpy(&x, p, sizeof x);
			d = {x.dn_mode, x.dn_links, x.dn_direct[0]};
		}
		return d;
	}
	/* Whether an image's group header marks the inode in use. */
	bool ino_used_in(const std::vector<uint8_t> &img, uint32_t ino) const
	{
		const uint32_t cg = fs_ino_to_cg(fs(), ino);
		std::vector<uint8_t> hdr(img.begin() + (cg_sector(cg) << 9),
		    img.begin() + (cg_sector(cg) << 9) + fs()->fs_cg_size);
		auto *c = reinterpret_cast<struct cylinder_group *>(hdr.data());
		const uint32_t i = ino % fs()->fs_inodes_per_cg;
		return (cg_inode_map(c)[i / 8] >> (i % 8)) & 1;
	}
	std::vector<uint8_t> disk() const
	{
		return std::vector<uint8_t>(recdisk_data(), recdisk_data() + img_.size());
	}

	/* The work list's runner, with the disk answering what it waits for. */
	void run_worklist()
	{
		(void)softdep_process_worklist(nullptr);
		between();
	}
	/* Writes a cached block of a vnode now, whatever it waits for, and lets it land. */
	void push(struct vnode *vp, vx::daddr_t lbn, long size)
	{
		struct buf *bp;
		ASSERT_EQ(bread(vp, lbn, size, NOCRED, &bp), 0);
		bawrite(bp);
		settle_all();
	}
	void push_dir_block(const std::string &path)
	{
		struct vnode *vp = lookup_ref(path);
		ASSERT_NE(vp, nullptr);
		push(vp, 0, (long)fs_blk_len(fs(), VTOI(vp)->i_size, 0));
		vrele(vp);
	}
	/* Every dirty metadata block of the device but the one holding a sector goes out. */
	void push_device_except(int64_t sector)
	{
		std::vector<std::pair<vx::daddr_t, long>> dirty;
		for (struct buf *bp = devvp()->v_dirtyblkhd.lh_first; bp != nullptr;
		     bp = bp->b_vnbufs.le_next)
			if ((bp->b_flags & B_DELWRI) &&
			    (sector < bp->b_blkno || sector >= bp->b_blkno + bp->b_bcount / 512))
				dirty.push_back({bp->b_lblkno, bp->b_bcount});
		for (auto [lbn, size] : dirty)
			push(devvp(), lbn, size);
	}
	void settle_fs()
	{
		for (int i = 0; i < 4; i++) {
			run_worklist();
			syncer_second();
		}
		ASSERT_EQ(sync(), 0);
		run_worklist();
		ASSERT_EQ(sync(), 0);
	}
};

class SoftdepFreeFlavour : public SoftdepFree, public ::testing::WithParamInterface<bool> {};

/*
 * /d/f removed, then /d: the emptied /d is truncated before the block without f's name
 * is written, so that block is discarded and the disk's /d keeps pointing to the block
 * that names f until /d's zeroed inode lands. Until then f must stay whole on the disk
 * (its inode and its bit in the inode map), even when every other write lands first.
 */
TEST_P(SoftdepFreeFlavour, RemovedNamesOfADiscardedDirectoryBlockWaitForItsZeroedInode)
{
	/* Fillers (numbered first) make /d the last inode of a block and /d/f the first of
	 * the next, so that no write carries both. */
	const int inopb = 8192 / (GetParam() ? 256 : 128);
	std::vector<ffstool::Entry> es = {dir("/d"), regular("/d/f", pattern(3000, 1))};
	for (int i = UFS_ROOTINO + 1; i < inopb - 1; i++)
		es.push_back(regular("/c" + std::to_string(1000 + i), ""));
	mount_image(GetParam(), es);
	const uint32_t d = inum("/d"), f = inum("/d/f");
	auto [dsec, doff] = inode_at(d);
	auto [fsec, foff] = inode_at(f);
	ASSERT_NE(dsec, fsec) << "one inode block would carry both inodes at once";
	const int64_t dsector = dsec + (int64_t)(doff >> 9);
	const Dino f0 = dino_in(disk(), f);
	ASSERT_EQ(f0.links, 1);
	ASSERT_NE(f0.direct0, 0);

	ASSERT_EQ(unlink("/d/f"), 0);
	ASSERT_EQ(rmdir("/d"), 0);
	/* The root's block without "d" lets /d's removal run: it empties and truncates /d. */
	push_dir_block("/");
	for (int round = 0; round < 4; round++) {
		run_worklist();
		push_device_except(dsector);
	}
	const size_t before = recdisk_landed().size();
	push(devvp(), dsec, fs()->fs_block_size);
	settle_fs();

	/* The first landed write that carries /d without its block. */
	const auto landed = recdisk_landed();
	int kd = -1;
	for (size_t k = 0; k < landed.size() && kd < 0; k++)
		if (landed[k]->blkno == dsec && dino_in(recdisk_crash_image((int)k + 1), d).direct0 == 0)
			kd = (int)k;
	ASSERT_GE(kd, (int)before) << "/d's zeroed inode went out only when pushed";
	for (int k = 0; k <= kd; k++) {
		auto img = recdisk_crash_image(k);
		ASSERT_NE(dino_in(img, d).direct0, 0);
		const Dino fd = dino_in(img, f);
		if (fd.links != 1 || fd.mode != (IFREG | 0644) || fd.direct0 != f0.direct0 ||
		    !ino_used_in(img, f)) {
			ADD_FAILURE() << "cut after " << k << " of " << landed.size()
			    << " landed writes: /d still names f, f has links " << fd.links
			    << " mode " << std::oct << fd.mode << std::dec << " block " << fd.direct0
			    << (ino_used_in(img, f) ? "" : ", free in the map");
			break;
		}
	}
	/* And f is freed in the end. */
	EXPECT_FALSE(ino_used_in(disk(), f));
	EXPECT_FALSE(ino_used_in(disk(), d));
	unmount_and_check();
}

/*
 * A block count that disagrees with the pointers, either way, is reported once, when
 * the freeing runs after the zeroed inode's write, and not at the truncation; the
 * blocks are still freed by their pointers.
 */
TEST_P(SoftdepFreeFlavour, BlockCountMismatchIsReportedWhenTheFreeingRuns)
{
	for (int64_t delta : {int64_t{2}, int64_t{-2}, int64_t{0}}) {
		SCOPED_TRACE("dn_blocks off by " + std::to_string(delta));
		mount_image(GetParam(), {regular("/f", pattern(3 * 8192, 5)), regular("/g", "keep")});
		struct vnode *vp = lookup_ref("/f");
		ASSERT_NE(vp, nullptr);
		struct inode *ip = VTOI(vp);
		const uint32_t ino = ip->i_inum;
		const int64_t free0 = fs()->fs_totals[FS_TOTAL_FREE_FRAGS] +
		    fs()->fs_totals[FS_TOTAL_FREE_BLOCKS] * fs()->fs_frags_per_block;
		const int64_t pending0 = fs()->fs_pending_blocks;
		if (params_.ufs2)
			ip->i_ondisk->d2.dn_blocks += delta;
		else
			ip->i_ondisk->d1.dn_blocks += (int32_t)delta;
		vrele(vp);
		vxhost::console_clear();
		ASSERT_EQ(truncate("/f", 0), 0);
		run_worklist();
		EXPECT_EQ(vxhost::console(), "") << "nothing is freed before the inode's write";
		auto [sec, off] = inode_at(ino);
		push(devvp(), sec, fs()->fs_block_size);
		run_worklist();
		const std::string want = delta != 0 ? "handle_workitem_freeblocks: block count\n" : "";
		EXPECT_EQ(vxhost::console(), want);
		const int64_t free1 = fs()->fs_totals[FS_TOTAL_FREE_FRAGS] +
		    fs()->fs_totals[FS_TOTAL_FREE_BLOCKS] * fs()->fs_frags_per_block;
		EXPECT_EQ(free1, free0 + 3 * fs()->fs_frags_per_block);
		/* The count scheduled was the inode's; what was released, the pointers'. */
		EXPECT_EQ(fs()->fs_pending_blocks, pending0 + delta);
		fs()->fs_pending_blocks = pending0;
		unmount_and_check();
	}
}

INSTANTIATE_TEST_SUITE_P(Flavours, SoftdepFreeFlavour, ::testing::Values(false, true),
    [](const auto &i) { return i.param ? std::string("ufs2") : std::string("ufs1"); });

} // namespace
