// Block and fragment allocation over builder images on the RAM test disk: the group
// search order, whole-block and fragment requests, the reserve, splits and in-place
// growth, freeing and the cluster counts, and the faults found in a group's maps. What
// the kernel wrote is checked strictly by the image checker.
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

#include "kern/log.h"
#include "ffs_check.h"
#include "lib/kernel-support/libkern.h"

using namespace vx;

namespace {

using namespace ffsworld;
using FfsAlloc = FfsWorld;

} // namespace

namespace {

/* ---- The group search: its call order, with an allocator that records and refuses ---- */

std::vector<std::pair<int, int64_t>> g_calls;

int64_t
record(struct inode *, int cg, int64_t pref, int)
{
	g_calls.push_back({cg, pref});
	return 0;
}

TEST(FfsGroupSearch, OrderFor1_2_5_8Groups)
{
	struct {
		int groups, start;
		std::vector<int> order;
	} cases[] = {
		{1, 0, {0}},
		{2, 0, {0, 1}},
		{2, 1, {1, 0}},
		/* start, rehash +1 +2 +4, then brute force from start + 2 for groups − 2 calls */
		{5, 1, {1, 2, 4, 3, 3, 4, 0}},
		{8, 5, {5, 6, 0, 4, 7, 0, 1, 2, 3, 4}},
	};
	for (auto &c : cases) {
		struct superblock fs = {};
		fs.fs_cg_count = c.groups;
		struct inode ip = {};
		ip.i_super = &fs;
		g_calls.clear();
		EXPECT_EQ(ffs_group_search(&ip, c.start, 77, 8192, record), 0);
		std::vector<int> got;
		for (auto &[g, pref] : g_calls)
			got.push_back(g);
		EXPECT_EQ(got, c.order) << c.groups << " groups";
		/* The preference goes to the first call only. */
		ASSERT_FALSE(g_calls.empty());
		EXPECT_EQ(g_calls[0].second, 77);
		for (size_t i = 1; i < g_calls.size(); i++)
			EXPECT_EQ(g_calls[i].second, 0);
	}
}

/* ---- Over a mounted image ---- */

class Alloc : public FfsAlloc {
protected:
	struct mount *mp_ = nullptr;
	struct inode *ip_ = nullptr;
	struct superblock *fs_ = nullptr;
	struct ufsmount *ump_ = nullptr;
	std::vector<std::pair<int64_t, int>> taken_;

	void mount_image(std::function<void(ffstool::BuildParams &)> set)
	{
		std::vector<ffstool::Entry> e = {dir("/d"), regular("/a", "x"), regular("/b", pattern(1500, 2)),
		    regular("/c", pattern(3000, 3)), regular("/big", pattern(40000, 4))};
		image(set, e);
		ASSERT_EQ(mount(0, &mp_), 0);
		struct vnode *vp = vget(mp_, 3);
		ASSERT_NE(vp, nullptr);
		ip_ = VTOI(vp);
		fs_ = ip_->i_super;
		ump_ = ip_->i_mount;
		blocks0_ = ino_blocks(ip_);
	}
	int64_t blocks0_ = -1;
	struct ucred user(uint32_t uid)
	{
		struct ucred c = {};
		c.cr_ref = 1;
		c.cr_uid = uid;
		return c;
	}
	int take(int size, uint32_t uid = 0, int64_t pref = 0, int64_t *out = nullptr)
	{
		struct ucred c = user(uid);
		int64_t bn = -1;
		int error = ffs_alloc(ip_, 0, pref, size, &c, &bn);
		if (error == 0)
			taken_.push_back({bn, size});
		else
			EXPECT_EQ(bn, 0);
		if (out)
			*out = bn;
		return error;
	}
	void give_back()
	{
		if (ip_ != nullptr && blocks0_ >= 0) {
			if (ino_ufs1(ip_))
				ip_->i_ondisk->d1.dn_blocks = (int32_t)blocks0_;
			else
				ip_->i_ondisk->d2.dn_blocks = blocks0_;
		}
		for (auto &[bn, size] : taken_)
			ffs_blkfree(fs_, ip_->i_dev_vnode, bn, size, ip_->i_inum);
		taken_.clear();
	}
	/* Group g's header as the buffer cache holds it. */
	struct cylinder_group header(uint32_t g, std::vector<uint8_t> *raw = nullptr)
	{
		struct buf *bp;
		EXPECT_EQ(bread(ump_->um_dev_vnode, fs_fsbtodb(fs_, fs_cg_block(fs_, g)), fs_->fs_cg_size,
			      NOCRED, &bp), 0);
		struct cylinder_group cg;
		std::memcpy(&cg, bp->b_data, sizeof cg);
		if (raw)
			raw->assign(bp->b_data, bp->b_data + fs_->fs_cg_size);
		brelse(bp);
		return cg;
	}
	/* Unmounts and checks the image strictly; the clean flag as written. */
	int8_t unmount_and_check()
	{
		ip_ = nullptr;
		EXPECT_EQ(unmount(mp_, 0), 0);
		mp_ = nullptr;
		ffstool::CheckOptions opt;
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		for (auto &f : r.findings)
			ADD_FAILURE() << f.line();
		EXPECT_EQ(r.exit_code(), 0);
		return disk_sb().fs_clean;
	}
};

/* Whole blocks run out while fragments remain: a block request fails, fragments still come. */
TEST_F(Alloc, WholeBlockWithOnlyFragmentsFreeIsNoSpace)
{
	mount_image([](ffstool::BuildParams &p) {
		p.ufs2 = true;
		p.image_size = 2 << 20;
	});
	/* Runs of 7 split whole blocks, each leaving one fragment free. */
	while (fs_->fs_totals[FS_TOTAL_FREE_FRAGS] < fs_->fs_frags_per_block)
		ASSERT_EQ(take(7 * fs_->fs_frag_size), 0);
	int64_t before_frags = fs_->fs_totals[FS_TOTAL_FREE_FRAGS];
	int n = 0;
	while (take(fs_->fs_block_size) == 0)
		n++;
	EXPECT_GT(n, 100);
	EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_BLOCKS], 0);
	EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_FRAGS], before_frags);
	vxhost::console_clear();
	EXPECT_EQ(take(fs_->fs_block_size), ENOSPC);
	EXPECT_NE(vxhost::console().find(": file system full"), std::string::npos)
	    << vxhost::console();
	EXPECT_EQ(take(fs_->fs_frag_size), 0);
	EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_FRAGS], before_frags - 1);
	give_back();
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* Non-root stops at the reserve; root allocates into it. */
TEST_F(Alloc, ReserveForUsersNotForRoot)
{
	mount_image([](ffstool::BuildParams &p) {
		p.ufs2 = false;
		p.image_size = 2 << 20;
		p.reserve_pct = 10;
	});
	while (take(fs_->fs_block_size, 100) == 0) {
	}
	int64_t free_frags = (fs_->fs_totals[FS_TOTAL_FREE_BLOCKS] << fs_->fs_fragshift) +
	    fs_->fs_totals[FS_TOTAL_FREE_FRAGS];
	int64_t reserve = fs_->fs_data_frags * 10 / 100;
	/* The user stopped at the first request that found freespace ≤ 0. */
	EXPECT_LE(free_frags - reserve, 0);
	EXPECT_GT(free_frags - reserve, -fs_->fs_frags_per_block);
	EXPECT_EQ(take(fs_->fs_frag_size, 100), ENOSPC);
	EXPECT_EQ(take(fs_->fs_block_size, 0), 0);
	EXPECT_EQ(take(fs_->fs_frag_size, 0), 0);
	give_back();
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* A preference past the end is none: the inode's group serves. */
TEST_F(Alloc, PreferencePastTheEndIsIgnored)
{
	mount_image([](ffstool::BuildParams &p) {
		p.image_size = 8 << 20;
		p.frags_per_cg = 2048;
	});
	ASSERT_GT(fs_->fs_cg_count, 2);
	int64_t bn;
	ASSERT_EQ(take(fs_->fs_block_size, 0, fs_->fs_total_frags + 100, &bn), 0);
	EXPECT_EQ(bn / fs_->fs_frags_per_cg, ip_->i_inum / (uint32_t)fs_->fs_inodes_per_cg);
	/* A preference inside the file system names its group. */
	int64_t want = 3 * (int64_t)fs_->fs_frags_per_cg - 2 * fs_->fs_frags_per_block;
	ASSERT_EQ(take(fs_->fs_block_size, 0, want, &bn), 0);
	EXPECT_EQ(bn, want);
	give_back();
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* A fragment request that no partial block fits splits a block; dn_blocks follows. */
TEST_F(Alloc, SplitCountsTheRemainingRun)
{
	mount_image([](ffstool::BuildParams &p) {
		p.image_size = 4 << 20;
		p.frags_per_cg = 2048;
	});
	int fpb = fs_->fs_frags_per_block;
	ASSERT_EQ(fpb, 8);
	/* The last group holds no file data: no partial block there. */
	uint32_t g = (uint32_t)fs_->fs_cg_count - 1;
	int64_t pref = (int64_t)g * fs_->fs_frags_per_cg + 40 * fpb;
	struct cylinder_group before = header(g);
	for (int i = 1; i < fpb; i++)
		ASSERT_EQ(before.cg_frag_runs[i], 0) << i;
	int64_t blocks0 = ino_blocks(ip_);
	int64_t bn;
	ASSERT_EQ(take(3 * fs_->fs_frag_size, 0, pref, &bn), 0);
	EXPECT_EQ(bn, pref);
	EXPECT_EQ(ino_blocks(ip_) - blocks0, 3 * fs_->fs_frag_size / 512);
	struct cylinder_group after = header(g);
	EXPECT_EQ(after.cg_frag_runs[5], 1);
	EXPECT_EQ(after.cg_summary.cs_free_blocks, before.cg_summary.cs_free_blocks - 1);
	EXPECT_EQ(after.cg_summary.cs_free_frags, before.cg_summary.cs_free_frags + 5);
	EXPECT_EQ(ump_->um_summary[g].cs_free_frags, after.cg_summary.cs_free_frags);
	/* The next 2-fragment request uses the run of 5 and leaves one of 3. */
	int64_t bn2;
	ASSERT_EQ(take(2 * fs_->fs_frag_size, 0, pref, &bn2), 0);
	EXPECT_EQ(bn2, pref + 3);
	after = header(g);
	EXPECT_EQ(after.cg_frag_runs[5], 0);
	EXPECT_EQ(after.cg_frag_runs[3], 1);
	EXPECT_EQ(after.cg_stamp, 1700000000);
	give_back();
	after = header(g);
	EXPECT_EQ(after.cg_summary.cs_free_blocks, before.cg_summary.cs_free_blocks);
	EXPECT_EQ(after.cg_summary.cs_free_frags, before.cg_summary.cs_free_frags);
	for (int i = 1; i < fpb; i++)
		EXPECT_EQ(after.cg_frag_runs[i], 0) << i;
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/*
 * Growth in place stays inside its block; a growth that must move takes a whole block under
 * the time policy (the request is chosen before the policy switches) and frees the tail.
 */
TEST_F(Alloc, GrowInPlaceThenMove)
{
	mount_image([](ffstool::BuildParams &p) {
		p.image_size = 4 << 20;
		p.frags_per_cg = 2048;
		p.policy = 0;
		p.reserve_pct = 0;
	});
	struct inode *ip = nullptr;
	for (uint32_t n = 3; n < 9 && ip == nullptr; n++) {
		struct vnode *vp = vget(mp_, n);
		if (vp != nullptr && VTOI(vp)->i_size == 1)
			ip = VTOI(vp);
	}
	ASSERT_NE(ip, nullptr);
	int fs1 = fs_->fs_frag_size, fpb = fs_->fs_frags_per_block;
	ASSERT_EQ(fpb, 8);
	uint32_t g = (uint32_t)fs_->fs_cg_count - 1;
	int64_t P = (int64_t)g * fs_->fs_frags_per_cg + 40 * fpb;
	int64_t a;
	ASSERT_EQ(take(fs1, 0, P, &a), 0);
	ASSERT_EQ(a, P);
	ASSERT_EQ(take(5 * fs1, 0, P, &a), 0);
	ASSERT_EQ(a, P + 1);
	/* The file's only fragment becomes P + 6, next to the block's last one. */
	struct ucred c = user(0);
	int64_t saved = ino_direct(ip, 0), b0 = ino_blocks(ip);
	int64_t run = 0;
	{
		struct ucred cr = user(0);
		ASSERT_EQ(ffs_alloc(ip, 0, P, fs1, &cr, &run), 0);
	}
	ASSERT_EQ(run, P + 6);
	ip->i_ondisk->d2.dn_direct[0] = run;
	int64_t bn = 0;
	ASSERT_EQ(ffs_realloccg(ip, 0, 0, fs1, 2 * fs1, &c, nullptr, &bn), 0);
	EXPECT_EQ(bn, P + 6);
	EXPECT_EQ(ino_blocks(ip) - b0, 2 * fs1 / 512);
	int64_t avail = (fs_->fs_totals[FS_TOTAL_FREE_BLOCKS] << fs_->fs_fragshift) +
	    fs_->fs_totals[FS_TOTAL_FREE_FRAGS];
	ffs_log_changeopt = 1;
	vxhost::console_clear();
	int64_t moved = 0;
	ASSERT_EQ(ffs_realloccg(ip, 0, 0, 2 * fs1, 3 * fs1, &c, nullptr, &moved), 0);
	ffs_log_changeopt = 0;
	EXPECT_NE(moved / fpb, (P + 6) / fpb) << "never across the block's end";
	EXPECT_EQ(moved % fpb, 0) << "a whole block under the time policy";
	EXPECT_EQ(fs_->fs_alloc_policy, 1) << "plenty free: the next call optimises for space";
	EXPECT_NE(vxhost::console().find("optimization changed from TIME to SPACE\n"),
	    std::string::npos) << vxhost::console();
	int64_t avail2 = (fs_->fs_totals[FS_TOTAL_FREE_BLOCKS] << fs_->fs_fragshift) +
	    fs_->fs_totals[FS_TOTAL_FREE_FRAGS];
	/* A block taken, its tail of 5 and the old run of 2 freed: one fragment net. */
	EXPECT_EQ(avail - avail2, 1);
	EXPECT_EQ(ino_blocks(ip) - b0, 3 * fs1 / 512);
	/* The run after it is free again: the next growth happens in place. */
	ip->i_ondisk->d2.dn_direct[0] = moved;
	ASSERT_EQ(ffs_realloccg(ip, 0, 0, 3 * fs1, 4 * fs1, &c, nullptr, &bn), 0);
	EXPECT_EQ(bn, moved);
	ffs_blkfree(fs_, ip->i_dev_vnode, moved, 4 * fs1, ip->i_inum);
	ip->i_ondisk->d2.dn_direct[0] = saved;
	ip->i_ondisk->d2.dn_blocks = b0;
	ip->i_state |= INODE_CHANGE_PENDING;
	give_back();
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* Freeing a block between a free run of 2 before and one of 3 after, clusters up to 4. */
TEST_F(Alloc, ClusterJoin2Plus1Plus3)
{
	mount_image([](ffstool::BuildParams &p) { p.cluster_sum = 4; });
	ASSERT_EQ(fs_->fs_cluster_sum_size, 4);
	std::vector<uint8_t> hdr(4096, 0);
	auto *cg = reinterpret_cast<struct cylinder_group *>(hdr.data());
	cg->cg_signature = CG_MAGIC;
	cg->cg_index = 0;
	cg->cg_cluster_sum_off = 200;
	cg->cg_cluster_map_off = 300;
	cg->cg_cluster_blocks = 16;
	auto *sum = reinterpret_cast<int32_t *>(hdr.data() + 200);
	uint8_t *map = hdr.data() + 300;
	/* blocks 3,4 free; 5 taken; 6,7,8 free */
	map[0] = 0x18 | 0x40 | 0x80;
	map[1] = 0x01;
	sum[2] = 1;
	sum[3] = 1;
	ffs_clusteracct(fs_, cg, 5, 1);
	EXPECT_EQ(sum[1], 0);
	EXPECT_EQ(sum[2], 0);
	EXPECT_EQ(sum[3], 0);
	EXPECT_EQ(sum[4], 1);
	EXPECT_EQ(map[0] & 0x20, 0x20);
	EXPECT_EQ(ump_->um_max_cluster[0], 4);
	/* Taking it again splits the run back. */
	ffs_clusteracct(fs_, cg, 5, -1);
	EXPECT_EQ(sum[2], 1);
	EXPECT_EQ(sum[3], 1);
	EXPECT_EQ(sum[4], 0);
	EXPECT_EQ(ump_->um_max_cluster[0], 3);
	ump_->um_max_cluster[0] = 0;
	/* Real allocations keep the maps the checker compares with the sums. */
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(take(fs_->fs_block_size), 0);
	give_back();
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* An address past the end is logged and changes nothing. */
TEST_F(Alloc, BadBlockChangesNothing)
{
	mount_image([](ffstool::BuildParams &p) { p.ufs2 = false; });
	struct summary_record s0 = ump_->um_summary[0];
	int64_t t0 = fs_->fs_totals[FS_TOTAL_FREE_BLOCKS];
	vxhost::console_clear();
	ffs_blkfree(fs_, ip_->i_dev_vnode, fs_->fs_total_frags + 8, fs_->fs_block_size, 9);
	EXPECT_NE(vxhost::console().find("bad block " + std::to_string(fs_->fs_total_frags + 8) +
		      ", ino 9\n"), std::string::npos) << vxhost::console();
	EXPECT_EQ(std::memcmp(&s0, &ump_->um_summary[0], sizeof s0), 0);
	EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_BLOCKS], t0);
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/*
 * Faults in a group's maps: freeing what is free, and counts that promise a run the map
 * lacks. Each is reported, leaves the maps and counts alone, and keeps the file system
 * from being marked clean.
 */
TEST_F(Alloc, MapFaultsAreReportedNotFatal)
{
	mount_image([](ffstool::BuildParams &p) { p.frags_per_cg = 2048; p.image_size = 4 << 20; });
	uint32_t g = (uint32_t)fs_->fs_cg_count - 1;
	int64_t freeblk = (int64_t)g * fs_->fs_frags_per_cg + 60 * fs_->fs_frags_per_block;
	std::vector<uint8_t> before, after;
	header(g, &before);
	struct summary_record s0 = ump_->um_summary[g];
	vxhost::console_clear();
	ffs_blkfree(fs_, ip_->i_dev_vnode, freeblk, fs_->fs_block_size, 9);
	EXPECT_NE(vxhost::console().find("blkfree: freeing free block\n"), std::string::npos);
	ffs_blkfree(fs_, ip_->i_dev_vnode, freeblk + 2, 2 * fs_->fs_frag_size, 9);
	EXPECT_NE(vxhost::console().find("blkfree: freeing free frag\n"), std::string::npos);
	header(g, &after);
	EXPECT_EQ(before, after);
	EXPECT_EQ(std::memcmp(&s0, &ump_->um_summary[g], sizeof s0), 0);

	/* A run count with no such run in the map: the group is skipped, another serves. */
	{
		struct buf *bp;
		ASSERT_EQ(bread(ump_->um_dev_vnode, fs_fsbtodb(fs_, fs_cg_block(fs_, g)),
			      fs_->fs_cg_size, NOCRED, &bp), 0);
		auto *cg = reinterpret_cast<struct cylinder_group *>(bp->b_data);
		cg->cg_frag_runs[1] = 1;
		bdwrite(bp);
	}
	header(g, &before);
	vxhost::console_clear();
	int64_t bn;
	ASSERT_EQ(take(fs_->fs_frag_size, 0, freeblk, &bn), 0);
	EXPECT_NE(vxhost::console().find("ffs_alloccg: map corrupted\n"), std::string::npos)
	    << vxhost::console();
	EXPECT_NE(bn / fs_->fs_frags_per_cg, (int64_t)g);
	header(g, &after);
	EXPECT_EQ(before, after);
	/* Undo the planted count so that only the damage mark remains to be seen. */
	{
		struct buf *bp;
		ASSERT_EQ(bread(ump_->um_dev_vnode, fs_fsbtodb(fs_, fs_cg_block(fs_, g)),
			      fs_->fs_cg_size, NOCRED, &bp), 0);
		reinterpret_cast<struct cylinder_group *>(bp->b_data)->cg_frag_runs[1] = 0;
		bdwrite(bp);
	}
	give_back();
	EXPECT_EQ(ump_->um_damaged, 1);
	EXPECT_EQ(unmount_and_check(), CLEAN_AT_MOUNT);
}

/* Space to time once free fragments fall to reserve / 2 percent; never with a reserve below 5. */
TEST_F(Alloc, SpaceToTimeSwitch)
{
	struct { int reserve; int log; int policy_after; bool line; } cases[] = {
		{5, 1, 0, true}, {5, 0, 0, false}, {4, 1, 1, false},
	};
	for (auto &k : cases) {
		mount_image([&](ffstool::BuildParams &p) {
			p.image_size = 4 << 20;
			p.frags_per_cg = 2048;
			p.policy = 1;
			p.reserve_pct = k.reserve;
		});
		/* Few free fragments: well under reserve / 2 percent of the data. */
		ASSERT_LE(fs_->fs_totals[FS_TOTAL_FREE_FRAGS] * 200, fs_->fs_data_frags * 4);
		struct inode *ip = nullptr;
		for (uint32_t n = 3; n < 9 && ip == nullptr; n++) {
			struct vnode *vp = vget(mp_, n);
			if (vp != nullptr && VTOI(vp)->i_size == 1)
				ip = VTOI(vp);
		}
		ASSERT_NE(ip, nullptr);
		int fs1 = fs_->fs_frag_size;
		uint32_t g = (uint32_t)fs_->fs_cg_count - 1;
		int64_t P = (int64_t)g * fs_->fs_frags_per_cg + 40 * 8;
		int64_t a, run;
		ASSERT_EQ(take(7 * fs1, 0, P, &a), 0);
		ASSERT_EQ(a, P);
		struct ucred c = user(0);
		int64_t saved = ino_direct(ip, 0), b0 = ino_blocks(ip);
		ASSERT_EQ(ffs_alloc(ip, 0, P, fs1, &c, &run), 0);
		ASSERT_EQ(run, P + 7);
		ip->i_ondisk->d2.dn_direct[0] = run;
		ffs_log_changeopt = k.log;
		vxhost::console_clear();
		int64_t moved;
		ASSERT_EQ(ffs_realloccg(ip, 0, 0, fs1, 2 * fs1, &c, nullptr, &moved), 0);
		ffs_log_changeopt = 0;
		EXPECT_EQ(fs_->fs_alloc_policy, k.policy_after) << k.reserve;
		EXPECT_EQ(vxhost::console().find("optimization changed from SPACE to TIME\n") !=
			      std::string::npos, k.line) << k.reserve << vxhost::console();
		/* The request was chosen before the switch: just the new size. */
		EXPECT_EQ(ino_blocks(ip) - b0, 2 * fs1 / 512);
		ffs_blkfree(fs_, ip->i_dev_vnode, moved, 2 * fs1, ip->i_inum);
		ip->i_ondisk->d2.dn_direct[0] = saved;
		ip->i_ondisk->d2.dn_blocks = b0;
		ip->i_state |= INODE_CHANGE_PENDING;
		give_back();
		EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
	}
}

/* The old layout's rotational tables follow every whole block taken and freed. */
TEST_F(Alloc, OldRotationalTablesKept)
{
	mount_image([](ffstool::BuildParams &p) {
		p.ufs2 = false;
		p.old_layout = true;
	});
	ASSERT_TRUE(fs_old_layout(fs_));
	auto sums = [&](uint32_t g) {
		std::vector<uint8_t> raw;
		struct cylinder_group cg = header(g, &raw);
		int64_t cyl = 0, pos = 0;
		int32_t toff = cg.cg_signature == CG_MAGIC ? cg.cg_old_blocks_per_cyl_off : CG_OLD_BLOCKS_PER_CYL_OFF;
		int32_t poff = cg.cg_signature == CG_MAGIC ? cg.cg_old_rotpos_off : CG_OLD_ROTPOS_OFF;
		int per = cg.cg_signature == CG_MAGIC ? fs_->fs_old_nrpos : 8;
		for (int i = 0; i < fs_->fs_old_ncyl; i++) {
			int32_t v;
			std::memcpy(&v, raw.data() + toff + 4 * i, 4);
			cyl += v;
			for (int j = 0; j < per; j++) {
				int16_t w;
				std::memcpy(&w, raw.data() + poff + 2 * (i * per + j), 2);
				pos += w;
			}
		}
		return std::make_pair(cyl, pos);
	};
	int64_t bn;
	ASSERT_EQ(take(fs_->fs_block_size, 0, 0, &bn), 0);
	uint32_t g = (uint32_t)(bn / fs_->fs_frags_per_cg);
	auto after_take = sums(g);
	taken_.pop_back();
	ffs_blkfree(fs_, ip_->i_dev_vnode, bn, fs_->fs_block_size, ip_->i_inum);
	auto after_free = sums(g);
	EXPECT_EQ(after_free.first - after_take.first, 1);
	if (fs_->fs_old_nrpos > 0) {
		EXPECT_EQ(after_free.second - after_take.second, 1);
	}
	/* Fragments that complete a block count it back as well. */
	ASSERT_EQ(take(fs_->fs_frag_size, 0, 0, &bn), 0);
	taken_.clear();
	g = (uint32_t)(bn / fs_->fs_frags_per_cg);
	auto before = sums(g);
	int32_t fb0 = header(g).cg_summary.cs_free_blocks;
	ffs_blkfree(fs_, ip_->i_dev_vnode, bn, fs_->fs_frag_size, ip_->i_inum);
	auto after = sums(g);
	EXPECT_EQ(after.first - before.first, header(g).cg_summary.cs_free_blocks - fb0);
	give_back();
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

TEST_F(Alloc, ReallocblksIsNoSpace)
{
	EXPECT_EQ(ffs_reallocblks(nullptr), ENOSPC);
}


/* ---- Inodes ---- */

class Inodes : public Alloc {
protected:
	/* Group g's header in the buffer cache, changed in place. */
	void patch_header(uint32_t g, std::function<void(struct cylinder_group *)> f)
	{
		struct buf *bp;
		ASSERT_EQ(bread(ump_->um_dev_vnode, fs_fsbtodb(fs_, fs_cg_block(fs_, g)), fs_->fs_cg_size,
			      NOCRED, &bp), 0);
		f(reinterpret_cast<struct cylinder_group *>(bp->b_data));
		bdwrite(bp);
	}
	int valloc(struct vnode *pvp, int mode, struct vnode **vpp, uint32_t uid = 0)
	{
		struct ucred c = user(uid);
		(void)vn_lock(pvp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_VALLOC(pvp, mode, &c, vpp);
		VOP_UNLOCK(pvp, 0);
		return error;
	}
	/* Gives an inode from valloc back, as the caller's failure path would. */
	void give_inode(struct vnode *vp, int mode)
	{
		uint32_t ino = VTOI(vp)->i_inum;
		vput(vp);
		EXPECT_EQ(ffs_freefile(fs_, ump_->um_dev_vnode, ino, mode), 0);
	}
};

/* Index 0, 1, 2..32, 33 of a fresh UFS2 group: one block ahead of the highest, at most one a call. */
TEST_F(Inodes, Ufs2LazyInitialisation)
{
	mount_image([](ffstool::BuildParams &p) {
		p.ufs2 = true;
		p.frags_per_cg = 2048;
		p.image_size = 4 << 20;
	});
	ASSERT_EQ(fs_->fs_inodes_per_block, 32);
	uint32_t g = (uint32_t)fs_->fs_cg_count - 1;
	ASSERT_GE(fs_->fs_inodes_per_cg, 128);
	patch_header(g, [](struct cylinder_group *cg) { cg->cg_inited_inodes = 0; });
	uint32_t base = g * (uint32_t)fs_->fs_inodes_per_cg;
	struct { int idx; int inited; } seq[] = {{0, 32}, {1, 64}};
	for (auto &st : seq) {
		EXPECT_EQ(ffs_nodealloccg(ip_, (int)g, base + st.idx, 0x8000), base + st.idx);
		EXPECT_EQ(header(g).cg_inited_inodes, st.inited) << st.idx;
	}
	for (int idx = 2; idx <= 32; idx++) {
		EXPECT_EQ(ffs_nodealloccg(ip_, (int)g, base + idx, 0x8000), base + idx);
		EXPECT_EQ(header(g).cg_inited_inodes, 64) << idx;
	}
	EXPECT_EQ(ffs_nodealloccg(ip_, (int)g, base + 33, 0x8000), base + 33);
	EXPECT_EQ(header(g).cg_inited_inodes, 96);
	ramdisk_run();
	/* The third block was written: zeroes, and generations in 1..2^30. */
	int64_t blk = fs_inode_block(fs_, base + 64);
	const auto *dp = reinterpret_cast<const struct ufs2_dinode *>(g_disk.data() + blk * fs_->fs_frag_size);
	for (int i = 0; i < 32; i++) {
		EXPECT_EQ(dp[i].dn_mode, 0);
		EXPECT_GE(dp[i].dn_generation, 1);
		EXPECT_LE(dp[i].dn_generation, 0x40000000);
	}
	for (int idx = 0; idx <= 33; idx++)
		EXPECT_EQ(ffs_freefile(fs_, ump_->um_dev_vnode, base + idx, 0x8000), 0);
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* A free below the rotor moves it back; a free inode freed again is reported and left. */
TEST_F(Inodes, FreeMovesRotorBackAndFreeingFreeIsReported)
{
	mount_image([](ffstool::BuildParams &p) { p.ufs2 = false; p.frags_per_cg = 2048; });
	uint32_t g = (uint32_t)fs_->fs_cg_count - 1;
	uint32_t base = g * (uint32_t)fs_->fs_inodes_per_cg;
	ASSERT_EQ(ffs_nodealloccg(ip_, (int)g, base + 5, 0x4000), base + 5);
	struct cylinder_group cg = header(g);
	EXPECT_EQ(cg.cg_summary.cs_dirs, 1);
	patch_header(g, [](struct cylinder_group *c) { c->cg_inode_rotor = 9; });
	EXPECT_EQ(ffs_checkfreefile(fs_, ump_->um_dev_vnode, base + 5), 0);
	EXPECT_EQ(ffs_freefile(fs_, ump_->um_dev_vnode, base + 5, 0x4000), 0);
	cg = header(g);
	EXPECT_EQ(cg.cg_inode_rotor, 5);
	EXPECT_EQ(cg.cg_summary.cs_dirs, 0);
	EXPECT_EQ(ffs_checkfreefile(fs_, ump_->um_dev_vnode, base + 5), 1);
	EXPECT_EQ(ffs_checkfreefile(fs_, ump_->um_dev_vnode,
		      (uint32_t)fs_->fs_inodes_per_cg * (uint32_t)fs_->fs_cg_count), 1);
	std::vector<uint8_t> before, after;
	header(g, &before);
	struct summary_record s0 = ump_->um_summary[g];
	vxhost::console_clear();
	EXPECT_EQ(ffs_freefile(fs_, ump_->um_dev_vnode, base + 5, 0x8000), 0);
	EXPECT_NE(vxhost::console().find("ifree: dev = 0x"), std::string::npos);
	EXPECT_NE(vxhost::console().find("ifree: freeing free inode\n"), std::string::npos);
	header(g, &after);
	EXPECT_EQ(before, after);
	EXPECT_EQ(std::memcmp(&s0, &ump_->um_summary[g], sizeof s0), 0);
	EXPECT_EQ(unmount_and_check(), CLEAN_AT_MOUNT);
}

/* The directory count saturates at 255 and an ordinary file lowers it; no inodes: 28. */
TEST_F(Inodes, DirCountsAndOutOfInodes)
{
	mount_image([](ffstool::BuildParams &p) {
		p.image_size = 1 << 20;
		p.frags_per_cg = 0;
	});
	ASSERT_EQ(fs_->fs_cg_count, 1);
	struct vnode *pvp = vget(mp_, UFS_ROOTINO);
	ASSERT_EQ(VTOI(pvp)->i_filemode & IFMT, IFDIR);
	ump_->um_dir_counts[0] = 254;
	struct vnode *a, *b, *c;
	ASSERT_EQ(valloc(pvp, 0x41ed, &a), 0);
	EXPECT_EQ(ump_->um_dir_counts[0], 255);
	ASSERT_EQ(valloc(pvp, 0x41ed, &b), 0);
	EXPECT_EQ(ump_->um_dir_counts[0], 255);
	ASSERT_EQ(valloc(pvp, 0x81a4, &c), 0);
	EXPECT_EQ(ump_->um_dir_counts[0], 254);
	/* The new inode's reset state. */
	struct inode *ci = VTOI(c);
	EXPECT_EQ(ci->i_filemode, 0);
	EXPECT_EQ(ino_blocks(ci), 0);
	EXPECT_EQ(ci->i_ondisk->d2.dn_generation, ci->i_generation);
	EXPECT_EQ(ci->i_ondisk->d2.dn_birthtime, 1700000000);
	give_inode(a, 0x41ed);
	give_inode(b, 0x41ed);
	give_inode(c, 0x81a4);
	int64_t saved = fs_->fs_totals[FS_TOTAL_FREE_INODES];
	fs_->fs_totals[FS_TOTAL_FREE_INODES] = 0;
	vxhost::console_clear();
	struct vnode *d = reinterpret_cast<struct vnode *>(1);
	EXPECT_EQ(valloc(pvp, 0x81a4, &d, 100), ENOSPC);
	EXPECT_EQ(d, nullptr);
	EXPECT_NE(vxhost::console().find("uid 100, pid 7, command "), std::string::npos)
	    << vxhost::console();
	EXPECT_NE(vxhost::console().find(": out of inodes\n"), std::string::npos);
	fs_->fs_totals[FS_TOTAL_FREE_INODES] = saved;
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* New top-level directories start the search at random() mod groups. */
TEST_F(Inodes, TopLevelDirectorySpread)
{
	mount_image([](ffstool::BuildParams &p) {
		p.image_size = 8 << 20;
		p.frags_per_cg = 1024;
	});
	int ncg = fs_->fs_cg_count;
	ASSERT_GE(ncg, 8);
	struct vnode *root = vget(mp_, UFS_ROOTINO);
	ASSERT_TRUE(root->v_flag & VROOT);
	/* Every group but the image's first ones is alike: the start wins among equals. */
	for (int k = 0; k < 6; k++) {
		/* The same generator the kernel uses: the next value follows from this one. */
		uint64_t r = vx::random();
		uint64_t next = (16807 * r) % 0x7fffffff;
		uint32_t got = ffs_choose_dir_group(VTOI(root));
		uint32_t start = (uint32_t)(next % (uint64_t)ncg);
		/* The chosen group has the fewest directories among the eligible; from start on. */
		struct summary_record *cs = ump_->um_summary;
		int32_t avgi = (int32_t)(fs_->fs_totals[FS_TOTAL_FREE_INODES] / ncg);
		int32_t avgb = (int32_t)(fs_->fs_totals[FS_TOTAL_FREE_BLOCKS] / ncg);
		uint32_t want = start;
		int32_t best = fs_->fs_inodes_per_cg;
		for (int i = 0; i < ncg; i++) {
			int gg = (int)((start + (uint32_t)i) % (uint32_t)ncg);
			if (cs[gg].cs_dirs < best && cs[gg].cs_free_inodes >= avgi &&
			    cs[gg].cs_free_blocks >= avgb) {
				best = cs[gg].cs_dirs;
				want = (uint32_t)gg;
			}
		}
		EXPECT_EQ(got, want * (uint32_t)fs_->fs_inodes_per_cg) << k;
	}
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* Counts that overflow 32 bits when multiplied still choose a group (never divide by 0). */
TEST_F(Inodes, DirsizeOverflowIsClamped)
{
	mount_image([](ffstool::BuildParams &p) { p.frags_per_cg = 1024; p.image_size = 4 << 20; });
	struct { int32_t size, per_dir; } cases[] = {{0x10000, 0x10000}, {INT32_MAX, 2}, {-1, 1}};
	for (auto &c : cases) {
		fs_->fs_avg_file_size = c.size;
		fs_->fs_avg_files_per_dir = c.per_dir;
		uint32_t g = ffs_choose_dir_group(ip_) / (uint32_t)fs_->fs_inodes_per_cg;
		EXPECT_LT(g, (uint32_t)fs_->fs_cg_count);
	}
	fs_->fs_avg_file_size = 16384;
	fs_->fs_avg_files_per_dir = 64;
	EXPECT_EQ(unmount_and_check(), CLEAN_NOW);
}

/* A map that calls an inode in use free: reported, 5, the inode kept in use. */
TEST_F(Inodes, DupAllocIsReportedNotFatal)
{
	mount_image([](ffstool::BuildParams &p) { p.ufs2 = true; });
	uint32_t ino = 0;
	for (uint32_t n = 3; n < 8 && ino == 0; n++) {
		struct vnode *vp = vget(mp_, n);
		if (vp != nullptr && VTOI(vp)->i_size == 1500)
			ino = n;
	}
	ASSERT_NE(ino, 0u);
	struct vnode *root = vget(mp_, UFS_ROOTINO);
	uint32_t g = ino / (uint32_t)fs_->fs_inodes_per_cg;
	patch_header(g, [&](struct cylinder_group *cg) {
		ASSERT_EQ(cg_inode_map(cg)[0], 0xff);
		cg_inode_map(cg)[ino / 8] &= (uint8_t)~(1 << (ino % 8));
		cg->cg_summary.cs_free_inodes++;
		cg->cg_inode_rotor = 0;
	});
	ump_->um_summary[g].cs_free_inodes++;
	fs_->fs_totals[FS_TOTAL_FREE_INODES]++;
	vxhost::console_clear();
	struct vnode *vp;
	EXPECT_EQ(valloc(root, 0x81a4, &vp), EIO);
	EXPECT_NE(vxhost::console().find("ino " + std::to_string(ino) + " ipref 2\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_NE(vxhost::console().find("ffs_valloc: dup alloc\n"), std::string::npos);
	EXPECT_EQ(ffs_checkfreefile(fs_, ump_->um_dev_vnode, ino), 0);
	EXPECT_EQ(unmount_and_check(), CLEAN_AT_MOUNT);
}

} // namespace
