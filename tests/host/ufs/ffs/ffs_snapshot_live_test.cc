// Snapshots kept by a mounted file system: activation and its refusals, the claim and
// copy of freed blocks, the copy on write, withdrawal by truncation and by the last
// name, and the frozen-image oracle: after any seeded work on the live file system,
// each snapshot's view equals the image it was taken of.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <random>

#include "ffs_disk.h"
#include "ffs_names.h"
#include "miscfs/specfs/specdev.h"

using namespace ffsdisk;
using namespace vx;

namespace {

struct ucred g_kcred;

class Snap : public FfsDisk, public NameCalls {
protected:
	void SetUp() override
	{
		FfsDisk::SetUp();
		saved_kcred_ = cred0.pc_ucred;
		g_kcred = {};
		g_kcred.cr_ref = 1;
		cred0.pc_ucred = &g_kcred;
	}
	void TearDown() override
	{
		leave();
		FfsDisk::TearDown();
		cred0.pc_ucred = saved_kcred_;
	}

	/* An image with the files and the snapshots (empty regular files named by the specs). */
	void snap_image(bool ufs2, std::vector<ffstool::SnapshotSpec> snaps,
	    std::vector<ffstool::Entry> files)
	{
		for (auto &s : snaps)
			files.push_back(regular(s.path, ""));
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = ufs2;
			p.snapshots = snaps;
		}, files);
		std::memcpy(&geom_sb_, img_.data() + geom_.sb_offset, sizeof geom_sb_);
		snaps_ = snaps;
	}
	void mount_rw(int flags = 0)
	{
		vxhost::console_clear();
		ASSERT_EQ(mount(flags, &mp_), 0);
		ASSERT_EQ(mp_->mnt_flag & MNT_SOFTDEP, flags & MNT_SOFTDEP);
		ump_ = VFSTOUFS(mp_);
		fs_ = ump_->um_super;
		geom_sb_ = *fs_;
		struct vnode *root;
		ASSERT_EQ(mp_->mnt_op->vfs_root(mp_, &root), 0);
		VOP_UNLOCK(root, 0);
		saved_cwd_ = g_cwdi.cwdi_curdir;
		g_cwdi.cwdi_curdir = root;
	}
	void leave()
	{
		if (saved_cwd_ != nullptr) {
			vrele(g_cwdi.cwdi_curdir);
			g_cwdi.cwdi_curdir = saved_cwd_;
			saved_cwd_ = nullptr;
		}
	}
	int unmount_fs()
	{
		leave();
		int error = unmount(mp_, 0);
		if (error == 0)
			mp_ = nullptr;
		drop_windows();
		return error;
	}
	ffstool::CheckResult check(bool strict = true)
	{
		ffstool::CheckOptions opt;
		opt.want_manifest = true;
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		if (strict) {
			for (auto &f : r.findings)
				ADD_FAILURE() << f.line();
			EXPECT_EQ(r.exit_code(), 0);
		}
		return r;
	}

	/* Superblock list slots as they stand on the disk, and a change to them there. */
	size_t sb_list_at() const { return (size_t)geom_.sb_offset + offsetof(struct superblock, fs_snapshot_inodes); }
	std::vector<uint32_t> disk_list() const
	{
		std::vector<uint32_t> out;
		for (int i = 0; i < FSMAXSNAP; i++) {
			uint32_t v;
			std::memcpy(&v, g_disk.data() + sb_list_at() + 4 * i, 4);
			if (v == 0)
				break;
			out.push_back(v);
		}
		return out;
	}
	void set_disk_list(std::vector<uint32_t> l)
	{
		l.resize(FSMAXSNAP, 0);
		std::memcpy(g_disk.data() + sb_list_at(), l.data(), 4 * FSMAXSNAP);
	}
	std::vector<uint32_t> incore_list() const
	{
		std::vector<uint32_t> out;
		for (int i = 0; i < FSMAXSNAP && fs_->fs_snapshot_inodes[i] != 0; i++)
			out.push_back((uint32_t)fs_->fs_snapshot_inodes[i]);
		return out;
	}
	std::vector<struct inode *> active() const
	{
		std::vector<struct inode *> out;
		for (struct inode *ip = ump_->um_snapshots.tqh_first; ip != nullptr;
		     ip = ip->i_snap_link.tqe_next)
			out.push_back(ip);
		return out;
	}
	int handlers() const
	{
		int n = 0;
		struct specinfo *si = ump_->um_dev_vnode->v_specinfo;
		for (void *e = slist_first(&si->si_cow_handler); e != nullptr;
		     e = static_cast<struct spec_cow_entry *>(e)->ck_next) {
			auto *ck = static_cast<struct spec_cow_entry *>(e);
			EXPECT_EQ(ck->ck_fun, &ffs_copyonwrite);
			EXPECT_EQ(ck->ck_arg, ump_->um_dev_vnode);
			n++;
		}
		return n;
	}

	/* A snapshot's raw pointers and view, from an image. */
	static std::vector<uint64_t> ptrs_of(const uint8_t *img, size_t size, const std::string &path,
	    std::vector<uint8_t> *view = nullptr)
	{
		std::vector<uint8_t> v;
		std::vector<uint64_t> p;
		std::string why;
		EXPECT_TRUE(ffstool::snapshot_view(img, size, path, v, &p, why)) << path << ": " << why;
		if (view != nullptr)
			*view = v;
		return p;
	}
	int64_t nblocks() const
	{
		return (geom_sb_.fs_total_frags + geom_sb_.fs_frags_per_block - 1) / geom_sb_.fs_frags_per_block;
	}
	std::string img_block(const std::vector<uint8_t> &img, int64_t n) const
	{
		size_t bs = (size_t)geom_sb_.fs_block_size;
		return std::string(reinterpret_cast<const char *>(img.data()) + n * bs, bs);
	}
	/*
	 * The oracle: on every block it did not mark free or its own when it was built, the
	 * snapshot's view now equals the builder's output (data blocks as they were taken,
	 * metadata as the builder left it). The number of blocks compared.
	 */
	int64_t expect_frozen(const std::string &path)
	{
		std::vector<uint64_t> was = ptrs_of(img_.data(), img_.size(), path);
		std::vector<uint8_t> view;
		ptrs_of(g_disk.data(), img_.size(), path, &view);
		size_t bs = (size_t)geom_sb_.fs_block_size;
		EXPECT_EQ(view.size(), (size_t)nblocks() * bs);
		int64_t compared = 0, bad = 0;
		for (int64_t n = 0; n < nblocks() && (size_t)(n + 1) * bs <= view.size(); n++) {
			if (was[n] == 1 || was[n] == 2)
				continue;
			compared++;
			if (std::memcmp(view.data() + n * bs, img_.data() + n * bs, bs) != 0 && bad++ < 8)
				ADD_FAILURE() << path << ": block " << n << " (pointer " << was[n]
					      << ") changed in the snapshot's view";
		}
		EXPECT_EQ(bad, 0) << path;
		return compared;
	}

	struct vnode *held(const std::string &p)
	{
		struct vnode *vp = ref(p);
		EXPECT_NE(vp, nullptr) << p;
		if (vp != nullptr)
			held_.push_back(vp);
		return vp;
	}
	int64_t addr_of(struct vnode *vp, int64_t lbn)
	{
		vx::daddr_t bn;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_BMAP(vp, lbn, nullptr, &bn, nullptr), 0);
		VOP_UNLOCK(vp, 0);
		return bn >> geom_sb_.fs_frag_to_dev_shift;	/* a fragment address */
	}
	/* A snapshot's pointer for block n through its own block map, as the kernel keeps it. */
	uint64_t ptr(struct inode *ip, int64_t n)
	{
		if (n < UFS_NDADDR)
			return snapshot_direct_get(ip, (int)n);
		struct buf *ibp = nullptr;
		EXPECT_EQ(balloc(ITOV(ip), n << fs_->fs_block_shift, fs_->fs_block_size,
		    BALLOC_META_ONLY, &ibp), 0);
		uint64_t v = snapshot_indirect_get(ip, ibp->b_data,
		    (int)((n - UFS_NDADDR) % fs_->fs_ptrs_per_block));
		brelse(ibp);
		return v;
	}
	void set_ptr(struct inode *ip, int64_t n, uint64_t v)
	{
		if (n < UFS_NDADDR) {
			snapshot_direct_set(ip, (int)n, v);
			return;
		}
		struct buf *ibp = nullptr;
		ASSERT_EQ(balloc(ITOV(ip), n << fs_->fs_block_shift, fs_->fs_block_size,
		    BALLOC_META_ONLY, &ibp), 0);
		snapshot_indirect_set(ip, ibp->b_data, (int)((n - UFS_NDADDR) % fs_->fs_ptrs_per_block), v);
		(void)bwrite(ibp);
	}

	std::vector<ffstool::SnapshotSpec> snaps_;
	struct vnode *saved_cwd_ = nullptr;
	struct ucred *saved_kcred_ = nullptr;
};

const char *
flavour(bool ufs2)
{
	return ufs2 ? "UFS2" : "UFS1";
}

TEST_F(Snap, TakingOneIsDeclinedForEveryRequest)
{
	struct vx::timespec ts = {};
	EXPECT_EQ(ffs_snapshot(nullptr, nullptr, &ts), EOPNOTSUPP);
	EXPECT_EQ(ffs_vfsops.vfs_snapshot(nullptr, nullptr, nullptr), EOPNOTSUPP);
}

TEST_F(Snap, NothingListedRegistersNoHandler)
{
	snap_image(true, {}, {regular("/f", pattern(20000, 1))});
	mount_rw();
	EXPECT_EQ(handlers(), 0);
	EXPECT_EQ(ump_->um_snap_hints, nullptr);
	EXPECT_EQ(ump_->um_snapshots.tqh_first, nullptr);
	struct vnode *vp = held("/f");
	ASSERT_EQ(write(vp, 100, pattern(9000, 2)), 0);
	ASSERT_EQ(fsync(vp), 0);
	EXPECT_EQ(vxhost::console().find("ffs_"), std::string::npos) << vxhost::console();
	ASSERT_EQ(unmount_fs(), 0);
	check();
}

/* The superblock list as activation finds it: slots that are no snapshot, or a snapshot
 * listed twice, are dropped with a line and the list compacted; the rest share a lock. */
TEST_F(Snap, ActivationDropsBadSlotsAndSharesOneLock)
{
	for (bool ufs2 : {false, true}) {
		struct Case {
			const char *name;
			std::function<std::vector<uint32_t>(uint32_t a, uint32_t b, uint32_t plain)> list;
			std::function<std::string(uint32_t a, uint32_t b, uint32_t plain)> line;
		};
		const Case cases[] = {
		    {"as built", [](uint32_t a, uint32_t b, uint32_t) { return std::vector<uint32_t>{a, b}; },
			[](uint32_t, uint32_t, uint32_t) { return std::string(); }},
		    {"a plain file between", [](uint32_t a, uint32_t b, uint32_t p) { return std::vector<uint32_t>{a, p, b}; },
			[](uint32_t, uint32_t, uint32_t p) {
				return "ffs_snapshot_mount: non-snapshot inode " + std::to_string(p) + "\n";
			}},
		    {"listed twice", [](uint32_t a, uint32_t b, uint32_t) { return std::vector<uint32_t>{a, a, b}; },
			[](uint32_t a, uint32_t, uint32_t) {
				return "ffs_snapshot_mount: " + std::to_string(a) + " already on list\n";
			}},
		};
		for (const Case &c : cases) {
			SCOPED_TRACE(std::string(flavour(ufs2)) + " " + c.name);
			snap_image(ufs2, {{"/a", 0}, {"/b", 1}},
			    {regular("/plain", pattern(3000, 3)), regular("/f", pattern(30000, 4))});
			uint32_t a = lookup("a"), b = lookup("b"), p = lookup("plain");
			set_disk_list(c.list(a, b, p));
			mount_rw();
			EXPECT_EQ(vxhost::console(), c.line(a, b, p));
			EXPECT_EQ(incore_list(), (std::vector<uint32_t>{a, b}));
			auto act = active();
			ASSERT_EQ(act.size(), 2u);
			EXPECT_EQ(act[0]->i_inum, a);
			EXPECT_EQ(act[1]->i_inum, b);
			struct vnode *va = ITOV(act[0]), *vb = ITOV(act[1]);
			EXPECT_EQ(va->v_vnlock, vb->v_vnlock);
			EXPECT_NE(va->v_vnlock, &va->v_lock);
			EXPECT_STREQ(va->v_vnlock->lk_wmesg, "snaplk");
			EXPECT_EQ(va->v_vnlock->lk_prio, 20);
			EXPECT_TRUE(va->v_vnlock->lk_flags & LK_OPT_CANRECURSE);
			EXPECT_TRUE(va->v_flag & VSYSTEM);
			EXPECT_TRUE(vb->v_flag & VSYSTEM);
			EXPECT_EQ(handlers(), 1);
			/* The newest snapshot's hint list is in use; its count is as built. */
			auto *hb = static_cast<int64_t *>(act[1]->i_snap_ext[0]);
			ASSERT_NE(hb, nullptr);
			EXPECT_EQ(ump_->um_snap_hints, hb);
			std::vector<uint64_t> bp = ptrs_of(img_.data(), img_.size(), "/b");
			int64_t owned = 0;
			for (int64_t n = 0; n < nblocks(); n++)
				owned += bp[n] == 2;
			EXPECT_EQ(hb[0] - 1, owned) << "b's hint list names the blocks it marked its own";
			for (int64_t k = 2; k < hb[0]; k++)
				EXPECT_LT(hb[k - 1], hb[k]);
			/* Locking one snapshot locks them all. */
			ASSERT_EQ(vn_lock(va, LK_REQ_EXCLUSIVE), 0);
			EXPECT_NE(lockstatus(vb->v_vnlock), 0);
			VOP_UNLOCK(va, 0);
			EXPECT_EQ(lockstatus(vb->v_vnlock), 0);
			ASSERT_EQ(unmount_fs(), 0);
			/* The compacted list reached the disk; nothing else is amiss. */
			EXPECT_EQ(disk_list(), (std::vector<uint32_t>{a, b}));
			check();
		}
	}
}

/* A hint count of 0 or past the file system's blocks is as good as an unreadable one. */
TEST_F(Snap, HintCountOutOfRangeIsAFailedFirstRead)
{
	for (int which = 0; which < 3; which++) {
		SCOPED_TRACE(which);
		snap_image(true, {{"/s", 0}}, {regular("/f", pattern(30000, 5))});
		std::vector<uint64_t> p = ptrs_of(img_.data(), img_.size(), "/s");
		ASSERT_GT(p.size(), (size_t)nblocks());
		uint64_t hint_frag = p[nblocks()];
		int64_t count = which == 0 ? 0 : which == 1 ? nblocks() + 1 : int64_t{1} << 40;
		std::memcpy(g_disk.data() + fs_fsbtodb(&geom_sb_, (int64_t)hint_frag) * 512, &count, 8);
		mount_rw();
		EXPECT_EQ(vxhost::console(), "ffs_snapshot_mount: read_1 failed 22\n");
		auto act = active();
		ASSERT_EQ(act.size(), 1u);
		auto *h = static_cast<int64_t *>(act[0]->i_snap_ext[0]);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(h[0], 1);
		EXPECT_EQ(ump_->um_snap_hints, h);
		EXPECT_EQ(handlers(), 1);
		ASSERT_EQ(unmount_fs(), 0);
	}
}

/*
 * Freeing blocks a snapshot needs: a whole block goes to the first snapshot that needs
 * it (the caller must not free it), a fragment's whole block is copied into every
 * snapshot that needs it with one read, and a block a snapshot marked its own goes from
 * 2 to 1.
 */
TEST_F(Snap, FreedBlocksAreClaimedOrCopiedFirst)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(flavour(ufs2));
		std::string data = pattern(2 * 8192 + 3000, 6);
		snap_image(ufs2, {{"/a", 1}, {"/b", 0}}, {regular("/f", data)});
		mount_rw();
		auto act = active();
		ASSERT_EQ(act.size(), 2u);
		struct inode *a = act[0], *b = act[1];
		struct vnode *fv = held("/f");
		int64_t full0 = addr_of(fv, 0), full1 = addr_of(fv, 1), tail = addr_of(fv, 2);
		int64_t n0 = full0 / 8, n1 = full1 / 8, nt = tail / 8;
		ASSERT_EQ(full0 % 8, 0);
		ASSERT_EQ(ptr(a, n0), 0u);
		ASSERT_EQ(ptr(b, nt), 0u);
		int64_t ablocks = ino_blocks(a), bblocks = ino_blocks(b);
		int64_t free0 = free_frags();
		ramdisk_log_clear();
		ASSERT_EQ(truncate(fv, 0), 0);
		/* Both whole blocks to the first snapshot; the second still reads them in place. */
		EXPECT_EQ(ptr(a, n0), (uint64_t)full0);
		EXPECT_EQ(ptr(a, n1), (uint64_t)full1);
		EXPECT_EQ(ptr(b, n0), 0u);
		EXPECT_EQ(ptr(b, n1), 0u);
		/* The tail's block: a copy in each, from one read of the device. */
		uint64_t ca = ptr(a, nt), cb = ptr(b, nt);
		EXPECT_GT(ca, 2u);
		EXPECT_GT(cb, 2u);
		EXPECT_NE(ca, (uint64_t)nt * 8);
		EXPECT_NE(ca, cb);
		EXPECT_EQ(reads_at(fs_fsbtodb(fs_, nt * 8)), 1);
		/* Claims and copies are counted (the checker recounts them after the unmount);
		 * the claimed blocks stay allocated. */
		EXPECT_GE(ino_blocks(a) - ablocks, 3 * 8192 / 512);
		EXPECT_GE(ino_blocks(b) - bblocks, 8192 / 512);
		(void)free0;
		EXPECT_EQ(ump_->um_damaged, 0);
		ASSERT_EQ(unmount_fs(), 0);
		EXPECT_EQ(disk_at((int64_t)ca, 8192), img_block(img_, nt));
		EXPECT_EQ(disk_at((int64_t)cb, 8192), img_block(img_, nt));
		check();
		expect_frozen("/a");
		expect_frozen("/b");
	}
}

TEST_F(Snap, SnapblkfreeResults)
{
	snap_image(false, {{"/a", 0}, {"/b", 0}}, {regular("/f", pattern(3 * 8192, 7))});
	mount_rw();
	auto act = active();
	ASSERT_EQ(act.size(), 2u);
	struct inode *a = act[0], *b = act[1];
	struct vnode *fv = held("/f");
	struct vnode *devvp = ump_->um_dev_vnode;
	int64_t f0 = addr_of(fv, 0), f1 = addr_of(fv, 1), f2 = addr_of(fv, 2);
	/* A whole block: 1, taken by the first snapshot. */
	EXPECT_EQ(ffs_snapblkfree(fs_, devvp, f0, 8192, VTOI(fv)->i_inum), 1);
	EXPECT_EQ(ptr(a, f0 / 8), (uint64_t)f0);
	/* A fragment of a block both need: 0, both hold copies now. */
	ramdisk_log_clear();
	EXPECT_EQ(ffs_snapblkfree(fs_, devvp, f1 + 3, 1024, VTOI(fv)->i_inum), 0);
	EXPECT_GT(ptr(a, f1 / 8), 2u);
	EXPECT_GT(ptr(b, f1 / 8), 2u);
	EXPECT_EQ(reads_at(fs_fsbtodb(fs_, f1)), 1);
	/* Now nobody needs it: 0 with nothing read. */
	ramdisk_log_clear();
	EXPECT_EQ(ffs_snapblkfree(fs_, devvp, f1, 8192, VTOI(fv)->i_inum), 0);
	EXPECT_EQ(reads_at(fs_fsbtodb(fs_, f1)), 0);
	/* A block the second marked its own: 2 becomes 1 there, and nobody claims it. */
	set_ptr(a, f2 / 8, 1);
	set_ptr(b, f2 / 8, 2);
	EXPECT_EQ(ffs_snapblkfree(fs_, devvp, f2, 8192, VTOI(fv)->i_inum), 0);
	EXPECT_EQ(ptr(b, f2 / 8), 1u);
	/* Past the file system: no snapshot has a pointer there. */
	EXPECT_EQ(ffs_snapblkfree(fs_, devvp, fs_->fs_total_frags + 8, 8192, 0), 0);
	EXPECT_EQ(ump_->um_damaged, 0);
	/* What these calls did to the snapshots is not what the maps say: no checker. */
	ASSERT_EQ(unmount_fs(), 0);
}

/* Disk data that contradicts itself fails the request, marks the file system damaged and
 * never stops the system. */
TEST_F(Snap, InconsistentPointersFailWithEIO)
{
	snap_image(true, {{"/a", 0}, {"/b", 0}}, {regular("/f", pattern(3 * 8192, 8))});
	mount_rw();
	auto act = active();
	struct inode *a = act[0], *b = act[1];
	struct vnode *fv = held("/f");
	struct vnode *devvp = ump_->um_dev_vnode;
	int64_t f0 = addr_of(fv, 0), f1 = addr_of(fv, 1);
	/* The first needs it, the second calls it its own. */
	set_ptr(b, f0 / 8, 2);
	vxhost::console_clear();
	EXPECT_EQ(ffs_snapblkfree(fs_, devvp, f0 + 1, 1024, VTOI(fv)->i_inum), EIO);
	EXPECT_EQ(vxhost::console(), "snapblkfree: inconsistent block type\n");
	EXPECT_EQ(ump_->um_damaged, 1);
	EXPECT_NE(ptr(a, f0 / 8), (uint64_t)f0) << "nothing claimed";

	/* A data write over a block a snapshot calls its own. */
	ump_->um_damaged = 0;
	set_ptr(a, f1 / 8, 1);
	set_ptr(b, f1 / 8, 2);
	struct buf bp = {};
	bp.b_blkno = (vx::daddr_t)fs_fsbtodb(fs_, f1);
	bp.b_bcount = 8192;
	bp.b_vp = fv;
	bp.b_lblkno = 1;
	vxhost::console_clear();
	EXPECT_EQ(ffs_copyonwrite(devvp, &bp), EIO);
	EXPECT_EQ(vxhost::console(), "ffs_copyonwrite: bad copy block\n");
	EXPECT_EQ(ump_->um_damaged, 1);
	/* As metadata it may be written. */
	bp.b_lblkno = -12;
	EXPECT_EQ(ffs_copyonwrite(devvp, &bp), 0);
	ASSERT_EQ(unmount_fs(), 0);
	struct superblock sb;
	std::memcpy(&sb, g_disk.data() + geom_.sb_offset, sizeof sb);
	EXPECT_NE(sb.fs_clean, CLEAN_NOW) << "a damaged file system is never marked clean";
}

/* A write over a block a snapshot needs copies it first, from one read for all; a block
 * on the hint list, or the snapshot's own buffer, is never checked. */
TEST_F(Snap, CopyOnWriteCopiesOnceForAll)
{
	snap_image(true, {{"/a", 0}, {"/b", 0}}, {regular("/f", pattern(2 * 8192, 9))});
	mount_rw();
	auto act = active();
	struct inode *a = act[0], *b = act[1];
	struct vnode *fv = held("/f");
	int64_t f0 = addr_of(fv, 0);
	ASSERT_EQ(write(fv, 0, pattern(8192, 10)), 0);
	ramdisk_log_clear();
	ASSERT_EQ(fsync(fv), 0);
	EXPECT_EQ(reads_at(fs_fsbtodb(fs_, f0)), 1);
	uint64_t ca = ptr(a, f0 / 8), cb = ptr(b, f0 / 8);
	EXPECT_GT(ca, 2u);
	EXPECT_GT(cb, 2u);
	EXPECT_EQ(disk_at((int64_t)ca, 8192), img_block(img_, f0 / 8));
	EXPECT_EQ(disk_at((int64_t)cb, 8192), img_block(img_, f0 / 8));
	EXPECT_EQ(disk_at(f0, 8192), pattern(8192, 10));
	/* A second write: already copied, nothing read. */
	ASSERT_EQ(write(fv, 0, pattern(8192, 11)), 0);
	ramdisk_log_clear();
	ASSERT_EQ(fsync(fv), 0);
	EXPECT_EQ(reads_at(fs_fsbtodb(fs_, f0)), 0);
	/* The newest snapshot's own blocks are on the hint list: nothing checked. */
	auto *h = static_cast<int64_t *>(b->i_snap_ext[0]);
	ASSERT_GE(h[0], 2);
	struct buf bp = {};
	bp.b_blkno = (vx::daddr_t)fs_fsbtodb(fs_, h[1] * 8);
	bp.b_bcount = 8192;
	bp.b_lblkno = 0;
	set_ptr(a, h[1], 2);	/* would fail the write were it looked at */
	EXPECT_EQ(ffs_copyonwrite(ump_->um_dev_vnode, &bp), 0);
	set_ptr(a, h[1], 1);
	EXPECT_EQ(vxhost::console().find("ffs_copyonwrite"), std::string::npos) << vxhost::console();
	ASSERT_EQ(unmount_fs(), 0);
	check();
	expect_frozen("/a");
	expect_frozen("/b");
}

/* Updates: read-only, nothing is active; an upgrade activates, a downgrade withdraws,
 * the next upgrade activates again, each time with one handler. */
TEST_F(Snap, UpdatesActivateAndWithdraw)
{
	snap_image(false, {{"/a", 0}, {"/b", 2}}, {regular("/f", pattern(30000, 17))});
	vxhost::console_clear();
	ASSERT_EQ(mount(MNT_RDONLY, &mp_), 0);
	ump_ = VFSTOUFS(mp_);
	fs_ = ump_->um_super;
	geom_sb_ = *fs_;
	EXPECT_TRUE(active().empty());
	EXPECT_EQ(handlers(), 0);
	auto update = [&](int flags) {
		auto *args = vxhost::user_new<struct ufs_args>();
		std::memset(args, 0, sizeof *args);
		static const char dev[] = "/rd0";
		char *upath = static_cast<char *>(vxhost::user_low(sizeof dev));
		std::strcpy(upath, dev);
		args->fspec = vxhost::uaddr(upath);
		mp_->mnt_flag = (mp_->mnt_flag & ~MNT_RDONLY) | MNT_UPDATE | flags;
		if (!(flags & MNT_RDONLY))
			mp_->mnt_iflag |= IMNT_WANTRDWR;
		static char on[] = "/mnt";
		int error = ffs_mount(mp_, on, args, nullptr, &g_proc);
		mp_->mnt_flag &= ~MNT_UPDATE;
		mp_->mnt_iflag &= ~IMNT_WANTRDWR;
		return error;
	};
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		ASSERT_EQ(update(0), 0);
		EXPECT_EQ(active().size(), 2u);
		EXPECT_EQ(handlers(), 1);
		struct vnode *fv = vget(lookup("f"));
		ASSERT_NE(fv, nullptr);
		ASSERT_EQ(write(fv, 10, pattern(9000, 18 + round)), 0);
		ASSERT_EQ(fsync(fv), 0);
		ASSERT_EQ(update(MNT_RDONLY), 0);
		EXPECT_TRUE(active().empty());
		EXPECT_EQ(handlers(), 0);
	}
	EXPECT_EQ(vxhost::console(), "");
	ASSERT_EQ(unmount_fs(), 0);
	check();
	expect_frozen("/a");
	expect_frozen("/b");
}

/* Work left pending at the unmount (a write, a truncation, a creation, none synced) leaves
 * the view as built. */
TEST_F(Snap, PendingWorkAtUnmountLeavesTheViewAsBuilt)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(flavour(ufs2));
		snap_image(ufs2, {{"/a", 0}}, {regular("/f", pattern(5000, 14)),
		    regular("/g", pattern(40000, 15))});
		mount_rw();
		struct vnode *gv = ref("/g");
		ASSERT_NE(gv, nullptr);
		ASSERT_EQ(write(gv, 100, pattern(300, 16)), 0);
		ASSERT_EQ(truncate(gv, 20000), 0);
		vrele(gv);
		ASSERT_EQ(create("/h"), 0);
		ASSERT_EQ(unmount_fs(), 0);
		check();
		expect_frozen("/a");
	}
}

/* Only reads, then the unmount: the lazily written access times (and the snapshot's own
 * inode, changed by the copies made at activation) reach their inode block as the unmount
 * reclaims the vnodes, which is that block's first write. With soft dependencies a
 * removal's blocks are freed by work the unmount runs. All of it happens while the
 * snapshot still takes its copies: the view stays as built and the freed blocks are
 * claimed, not freed under it. */
TEST_F(Snap, WritesLeftToTheUnmountAreStillCopied)
{
	for (bool ufs2 : {false, true})
		for (bool softdep : {false, true}) {
			SCOPED_TRACE(std::string(flavour(ufs2)) + (softdep ? " softdep" : ""));
			/* Empty files between the snapshot's inode and /f's: /f's inode is in
			 * an inode block of its own, past one block of either flavour. */
			std::vector<ffstool::Entry> files;
			for (int i = 0; i < 70; i++) {
				files.push_back(regular("/e" + std::to_string(100 + i), ""));
			}
			files.push_back(regular("/f", pattern(5000, 21)));
			files.push_back(regular("/g", pattern(3 * 8192, 22)));
			snap_image(ufs2, {{"/a", 0}}, files);
			mount_rw(softdep ? MNT_SOFTDEP : 0);
			struct vnode *fv = ref("/f");
			ASSERT_NE(fv, nullptr);
			std::string got;
			ASSERT_EQ(read(fv, 0, 5000, got), 0);
			EXPECT_GE(VTOI(fv)->i_inum, (uint32_t)fs_->fs_inodes_per_block + 3);
			vrele(fv);
			std::vector<int64_t> gblocks;
			if (softdep) {
				struct vnode *gv = ref("/g");
				ASSERT_NE(gv, nullptr);
				for (int64_t l = 0; l < 3; l++)
					gblocks.push_back(addr_of(gv, l));
				vrele(gv);
				ASSERT_EQ(unlink("/g"), 0);
			}
			ASSERT_EQ(unmount_fs(), 0);
			check();
			EXPECT_GT(expect_frozen("/a"), 0);
			std::vector<uint64_t> now = ptrs_of(g_disk.data(), img_.size(), "/a");
			for (int64_t b : gblocks)
				EXPECT_EQ(now[b / 8], (uint64_t)b) << "block " << b / 8 << " not claimed";
		}
}

/* Truncating a snapshot file makes it ordinary: its claims go to the other snapshot, the
 * blocks it marked in the other go from 2 to 1 as they are freed, and the next mount drops
 * its slot. */
TEST_F(Snap, TruncatedSnapshotIsWithdrawnAndItsClaimsOffered)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(flavour(ufs2));
		snap_image(ufs2, {{"/a", 2}, {"/b", 0}}, {regular("/f", pattern(3 * 8192, 12))});
		std::vector<uint64_t> b_was = ptrs_of(img_.data(), img_.size(), "/b");
		std::vector<uint64_t> a_was = ptrs_of(img_.data(), img_.size(), "/a");
		mount_rw();
		uint32_t ai = lookup("a");
		struct vnode *fv = held("/f");
		auto act = active();
		ASSERT_EQ(act.size(), 2u);
		struct inode *a = act[0], *b = act[1];
		/* A block of the file a has no copy of yet: a claims it when it is freed. */
		int64_t f0 = -1;
		for (int64_t l = 0; l < 3 && f0 < 0; l++)
			if (ptr(a, addr_of(fv, l) / 8) == 0)
				f0 = addr_of(fv, l);
		ASSERT_GE(f0, 0);
		ASSERT_EQ(truncate(fv, 0), 0);
		EXPECT_EQ(ptr(a, f0 / 8), (uint64_t)f0);
		struct vnode *av = ITOV(a);
		vref(av);
		held_.push_back(av);
		ASSERT_EQ(truncate(av, 0), 0);
		/* a is ordinary and off the list; b took its claims; one handler remains. */
		EXPECT_FALSE(a->i_file_flags & SF_SNAPSHOT);
		EXPECT_EQ(a->i_snap_link.tqe_prev, nullptr);
		EXPECT_EQ(a->i_snap_ext[0], nullptr);
		EXPECT_EQ(av->v_vnlock, &av->v_lock);
		EXPECT_FALSE(av->v_flag & VSYSTEM);
		EXPECT_EQ(active(), (std::vector<struct inode *>{b}));
		EXPECT_EQ(ump_->um_snap_hints, b->i_snap_ext[0]);
		EXPECT_EQ(handlers(), 1);
		EXPECT_EQ(ptr(b, f0 / 8), (uint64_t)f0);
		EXPECT_EQ(ino_blocks(a), 0);
		/* Every block a owned is free again (the checker finds no leak), and 1 in b. */
		int64_t owned = 0;
		for (int64_t n = 0; n < nblocks(); n++)
			if (a_was[n] == 2) {
				EXPECT_EQ(b_was[n], 2u) << "block " << n;
				EXPECT_EQ(ptr(b, n), 1u) << "block " << n;
				owned++;
			}
		EXPECT_GT(owned, 0);
		ASSERT_EQ(unmount_fs(), 0);
		/* Still listed, no longer a snapshot: the one thing the checker finds. */
		auto r = check(false);
		ASSERT_EQ(r.findings.size(), 1u);
		EXPECT_EQ(r.findings[0].code, "SNAP_INODE");
		expect_frozen("/b");
		mount_rw();
		EXPECT_EQ(vxhost::console(),
		    "ffs_snapshot_mount: non-snapshot inode " + std::to_string(ai) + "\n");
		EXPECT_EQ(incore_list(), (std::vector<uint32_t>{lookup("b")}));
		ASSERT_EQ(unmount_fs(), 0);
		check();
		expect_frozen("/b");
	}
}

/* The last name removed: the snapshot stays active until its file is released, but leaves
 * the superblock list at once; released, its blocks come back free. */
TEST_F(Snap, LastNameGoneKeepsItActiveUntilReleased)
{
	for (int nsnap : {1, 2}) {
		SCOPED_TRACE(nsnap);
		std::vector<ffstool::SnapshotSpec> specs = {{"/a", 1}};
		if (nsnap == 2)
			specs.push_back({"/b", 0});
		snap_image(true, specs, {regular("/f", pattern(20000, 13))});
		mount_rw();
		uint32_t ai = lookup("a");
		int64_t free0 = free_frags();
		int64_t ablocks = 0;
		struct vnode *av = ref("/a");
		ASSERT_NE(av, nullptr);
		struct inode *a = VTOI(av);
		ablocks = ino_blocks(a);
		int use0 = av->v_usecount;
		ASSERT_EQ(unlink("/a"), 0);
		EXPECT_EQ(av->v_usecount, use0 - 1) << "the active reference went";
		EXPECT_NE(a->i_snap_link.tqe_prev, nullptr) << "still active";
		std::vector<uint32_t> now = incore_list();
		EXPECT_EQ(std::find(now.begin(), now.end(), ai), now.end());
		EXPECT_EQ(now.size(), (size_t)nsnap - 1);
		EXPECT_EQ(handlers(), 1);
		vrele(av);
		EXPECT_EQ(active().size(), (size_t)nsnap - 1);
		EXPECT_EQ(handlers(), nsnap - 1);
		if (nsnap == 1) {
			EXPECT_EQ(ump_->um_snap_hints, nullptr);
		}
		/* Alone, nothing else allocates: every block it had is free again. With
		 * another, that one's copies take space too; the checker finds no leak. */
		if (nsnap == 1) {
			EXPECT_EQ(free_frags() - free0, ablocks / (1024 / 512));
		}
		ASSERT_EQ(unmount_fs(), 0);
		auto r = check();
		for (const auto &l : r.manifest)
			EXPECT_NE(l.rfind("/a ", 0), 0u) << l;
		if (nsnap == 2)
			expect_frozen("/b");
	}
}

/* ---- the frozen-image oracle ---- */

struct OracleRow {
	const char *name;
	bool ufs2;
	std::vector<ffstool::SnapshotSpec> snaps;
	bool softdep = false;
};

class SnapOracle : public Snap, public ::testing::WithParamInterface<OracleRow> {};

TEST_P(SnapOracle, ViewsStayFrozenUnderAnyWork)
{
	const OracleRow &row = GetParam();
	const bool lng = std::getenv("VORLIX_LONG_RANDOM") != nullptr;
	const int seeds = lng ? 12 : 3, steps = lng ? 600 : 300;
	for (int seed = 1; seed <= seeds; seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937_64 rng((uint64_t)seed * 7919 + (row.ufs2 ? 1 : 0));
		auto pick = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
		std::map<std::string, std::string> model;
		std::vector<ffstool::Entry> files;
		for (int i = 0; i < 8; i++) {
			size_t sz = i == 0 ? 150000 : i == 1 ? 0 : pick(40000);
			std::string path = "/f" + std::to_string(i);
			model[path] = pattern(sz, (unsigned)(seed * 100 + i));
			files.push_back(regular(path, model[path]));
		}
		snap_image(row.ufs2, row.snaps, files);
		mount_rw(row.softdep ? MNT_SOFTDEP : 0);
		ASSERT_EQ(active().size(), row.snaps.size());
		int next = 8;
		std::vector<std::string> log;
		for (int step = 0; step < steps && !HasFailure(); step++) {
			std::vector<std::string> names;
			for (auto &[n, d] : model)
				names.push_back(n);
			int op = (int)pick(100);
			std::string p = names.empty() ? "" : names[pick(names.size())];
			if (names.empty() || op < 8) {
				p = "/n" + std::to_string(next++);
				log.push_back("create " + p);
				ASSERT_EQ(create(p), 0) << p;
				model[p] = "";
			} else if (op < 14) {
				log.push_back("remove " + p);
				ASSERT_EQ(unlink(p), 0) << p;
				model.erase(p);
			} else if (op < 18) {
				/* Half the time over another file, whose blocks go with it. */
				std::string q = names[pick(names.size())];
				if (q == p || pick(2) == 0)
					q = "/r" + std::to_string(next++);
				log.push_back("rename " + p + " " + q);
				ASSERT_EQ(rename(p, q), 0) << log.back();
				std::string d = model[p];
				model.erase(p);
				model[q] = d;
			} else if (op < 26) {
				std::string &d = model[p];
				size_t to = d.empty() ? 0 : pick(d.size());
				log.push_back("truncate " + p + " " + std::to_string(to));
				struct vnode *vp = ref(p);
				ASSERT_NE(vp, nullptr);
				EXPECT_EQ(truncate(vp, (off_t)to), 0) << p;
				vrele(vp);
				d.resize(to);
			} else if (op < 32) {
				log.push_back("fsync " + p);
				struct vnode *vp = ref(p);
				ASSERT_NE(vp, nullptr);
				EXPECT_EQ(fsync(vp), 0);
				vrele(vp);
			} else if (op < 35) {
				log.push_back("sync");
				EXPECT_EQ(ffs_sync(mp_, MNT_WAIT, &g_cred, &g_proc), 0);
			} else {
				std::string &d = model[p];
				size_t off = pick(d.size() + 12000);
				size_t len = 1 + pick(op < 70 ? 3000 : 20000);
				if (off + len > 300000)
					continue;
				std::string data = pattern(len, (unsigned)rng());
				log.push_back("write " + p + " " + std::to_string(off) + " " + std::to_string(len));
				struct vnode *vp = ref(p);
				ASSERT_NE(vp, nullptr);
				int error = write(vp, (off_t)off, data);
				vrele(vp);
				if (error == ENOSPC)
					continue;
				ASSERT_EQ(error, 0) << log.back();
				if (d.size() < off)
					d.resize(off, '\0');
				if (d.size() < off + len)
					d.resize(off + len);
				d.replace(off, len, data);
			}
		}
		/* The live files read back as written. */
		for (auto &[n, d] : model) {
			struct vnode *vp = ref(n);
			ASSERT_NE(vp, nullptr) << n;
			std::string got;
			EXPECT_EQ(read(vp, 0, d.size() + 10, got), 0);
			vrele(vp);
			EXPECT_TRUE(got == d) << n << ": " << got.size() << " bytes, " << d.size() << " written";
		}
		EXPECT_EQ(vxhost::console().find("ffs_copyonwrite"), std::string::npos) << vxhost::console();
		EXPECT_EQ(ump_->um_damaged, 0);
		ASSERT_EQ(unmount_fs(), 0);
		check();
		for (const auto &s : row.snaps)
			EXPECT_GT(expect_frozen(s.path), 0) << s.path;
		if (HasFailure()) {
			for (size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); i++)
				fprintf(stderr, "  %s\n", log[i].c_str());
			return;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Rows, SnapOracle, ::testing::Values(
    OracleRow{"Ufs1One", false, {{"/s0", 0}}},
    OracleRow{"Ufs2One", true, {{"/s0", 0}}},
    OracleRow{"Ufs1TwoSecondWithCopies", false, {{"/s0", 0}, {"/s1", 3}}},
    OracleRow{"Ufs2TwoSecondWithCopies", true, {{"/s0", 0}, {"/s1", 3}}},
    OracleRow{"Ufs1OneSoftDependencies", false, {{"/s0", 0}}, true},
    OracleRow{"Ufs2TwoSecondWithCopiesSoftDependencies", true, {{"/s0", 0}, {"/s1", 3}}, true}),
    [](const ::testing::TestParamInfo<OracleRow> &i) { return std::string(i.param.name); });

} // namespace
