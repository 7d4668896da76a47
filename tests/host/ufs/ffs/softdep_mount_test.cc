// Soft-dependency mounts of builder images on the recording disk: the summary totals of a
// file system that was not unmounted cleanly recomputed from its group headers (against
// the builder's own figures), a clean one left alone, and a failed write of a buffer with
// dependencies kept for the syncer while the file system is marked as needing repair.
#include "softdep_world.h"

#include <cstring>
#include <string>
#include <vector>

#include "ufs/ffs/softdep.h"

using namespace sdworld;

namespace {

class SdMount : public SdWorld {
protected:
	struct Figures {
		int64_t totals[4];
		std::vector<struct summary_record> groups;
	};

	/* Several groups, so a wrong group address or a missed group shows. */
	void build(bool ufs2, bool old_layout)
	{
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = ufs2;
			p.old_layout = old_layout;
			p.softdep = true;
			p.frags_per_cg = 1024;
			p.image_size = 5 << 20;
		}, {dir("/d"), regular("/d/a", pattern(20000, 1)), regular("/b", pattern(3000, 2)),
		    dir("/e"), dir("/e/f")});
		recdisk_configure(1, 0);
		std::memcpy(&built_, img_.data() + geom_.sb_offset, sizeof built_);
		ASSERT_GE(built_.fs_cg_count, 3);
	}
	/* What the builder wrote: the superblock's totals and every group header's counts. */
	Figures builder_figures() const
	{
		Figures f{};
		if (fs_old_layout(&built_)) {
			f.totals[FS_TOTAL_DIRS] = built_.fs_old_totals.cs_dirs;
			f.totals[FS_TOTAL_FREE_BLOCKS] = built_.fs_old_totals.cs_free_blocks;
			f.totals[FS_TOTAL_FREE_INODES] = built_.fs_old_totals.cs_free_inodes;
			f.totals[FS_TOTAL_FREE_FRAGS] = built_.fs_old_totals.cs_free_frags;
		} else {
			std::memcpy(f.totals, built_.fs_totals, sizeof f.totals);
		}
		for (uint32_t g = 0; g < (uint32_t)built_.fs_cg_count; g++) {
			struct cylinder_group cg;
			std::memcpy(&cg, img_.data() + (fs_fsbtodb(&built_, fs_cg_block(&built_, g)) << 9),
			    sizeof cg);
			f.groups.push_back(cg.cg_summary);
		}
		return f;
	}
	/* Wrong counts everywhere the recomputation writes. */
	void spoil(struct superblock *fs)
	{
		for (int i = 0; i < 4; i++)
			fs->fs_totals[i] = 1000003 + i;
		std::memset(fs->fs_spare12, 0x5a, sizeof fs->fs_spare12);
		for (int g = 0; g < fs->fs_cg_count; g++)
			ump()->um_summary[g] = {77, 78, 79, 80};
	}
	bool spoiled(struct superblock *fs)
	{
		bool all = true;
		for (int i = 0; i < 4; i++)
			all &= fs->fs_totals[i] == 1000003 + i;
		for (int g = 0; g < fs->fs_cg_count; g++)
			all &= ump()->um_summary[g].cs_dirs == 77 && ump()->um_summary[g].cs_free_frags == 80;
		return all;
	}
	void expect_figures(struct superblock *fs, const Figures &want)
	{
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(fs->fs_totals[i], want.totals[i]) << "total " << i;
		for (size_t k = 0; k < sizeof fs->fs_spare12; k++)
			EXPECT_EQ(fs->fs_spare12[k], 0) << "byte " << k << " after the totals";
		for (int g = 0; g < fs->fs_cg_count; g++) {
			const struct summary_record &s = ump()->um_summary[g], &w = want.groups[g];
			EXPECT_EQ(s.cs_dirs, w.cs_dirs) << "group " << g;
			EXPECT_EQ(s.cs_free_blocks, w.cs_free_blocks) << "group " << g;
			EXPECT_EQ(s.cs_free_inodes, w.cs_free_inodes) << "group " << g;
			EXPECT_EQ(s.cs_free_frags, w.cs_free_frags) << "group " << g;
		}
	}
	void finish()
	{
		ASSERT_EQ(unmount(mp_, 0), 0);
		std::vector<uint8_t> img(recdisk_data(), recdisk_data() + img_.size());
		auto r = check(img, img_.size(), false);
		EXPECT_EQ(r.exit_code(), 0) << findings(r, false);
	}

	struct superblock built_{};
};

struct Flavour {
	const char *name;
	bool ufs2, old_layout;
};
const Flavour kFlavours[] = {{"UFS2", true, false}, {"UFS1", false, false},
    {"UFS1 old layout", false, true}};

TEST_F(SdMount, TotalsAreRecomputedOnlyWhenTheFileSystemWasNotCleanlyUnmounted)
{
	for (const Flavour &fl : kFlavours) {
		SCOPED_TRACE(fl.name);
		build(fl.ufs2, fl.old_layout);
		ASSERT_EQ(mount_rw(true), 0);
		struct superblock *fs = ump()->um_super;
		Figures want = builder_figures();
		expect_figures(fs, want);	/* the clean mount took them as they were */
		struct {
			int8_t clean, modified;
			bool recompute;
		} rows[] = {
			{CLEAN_NOW, 0, false},
			{CLEAN_NOW, 1, false},
			{CLEAN_AT_MOUNT, 1, false},	/* a clean file system mounted read-write */
			{CLEAN_AT_MOUNT, 0, true},
			{0, 1, true},
			{0, 0, true},
		};
		for (auto &row : rows) {
			SCOPED_TRACE(testing::Message() << "clean " << (int)row.clean << " modified "
			    << (int)row.modified);
			fs->fs_clean = row.clean;
			fs->fs_modified = row.modified;
			spoil(fs);
			mp_->mnt_flag |= MNT_ASYNC;
			EXPECT_EQ(softdep_mount(ump()->um_dev_vnode, mp_, fs, &g_cred), 0);
			EXPECT_EQ(mp_->mnt_flag & MNT_ASYNC, 0);
			EXPECT_EQ(fs->fs_clean, row.clean);
			EXPECT_EQ(fs->fs_modified, row.modified);
			if (row.recompute)
				expect_figures(fs, want);
			else
				EXPECT_TRUE(spoiled(fs)) << "a clean file system's counts are left alone";
		}
		/* Back as the mount left it. */
		fs->fs_clean = 0;
		EXPECT_EQ(softdep_mount(ump()->um_dev_vnode, mp_, fs, &g_cred), 0);
		fs->fs_clean = CLEAN_AT_MOUNT;
		fs->fs_modified = 1;
		finish();
	}
}

TEST_F(SdMount, AnUncleanFileSystemMountsWithTheGroupsCounts)
{
	for (const Flavour &fl : kFlavours) {
		SCOPED_TRACE(fl.name);
		build(fl.ufs2, fl.old_layout);
		Figures want = builder_figures();
		/* On the disk: not clean, and totals and summary records that lie. */
		auto *sb = reinterpret_cast<struct superblock *>(recdisk_data() + geom_.sb_offset);
		sb->fs_clean = 0;
		for (int i = 0; i < 4; i++)
			sb->fs_totals[i] = 999 + i;
		sb->fs_old_totals = {999, 1000, 1001, 1002};
		int64_t sum_at = fs_fsbtodb(sb, fl.old_layout ? sb->fs_old_summary_addr : sb->fs_summary_addr) << 9;
		for (int g = 0; g < sb->fs_cg_count; g++)
			reinterpret_cast<struct summary_record *>(recdisk_data() + sum_at)[g] = {5, 5, 5, 5};
		recdisk_log_clear();
		vxhost::console_clear();
		ASSERT_EQ(mount_rw(true), 0);
		EXPECT_NE(vxhost::console().find("not clean"), std::string::npos) << vxhost::console();
		expect_figures(ump()->um_super, want);
		/* Every group header was read to get them. */
		for (uint32_t g = 0; g < (uint32_t)sb->fs_cg_count; g++) {
			bool read = false;
			for (const recdisk_event &e : recdisk_log())
				read |= e.kind == recdisk_kind::read && e.blkno == cg_sector(g);
			EXPECT_TRUE(read) << "group " << g;
		}
		finish();
	}
}

TEST_F(SdMount, AnUnreadableGroupHeaderFailsTheRecomputation)
{
	build(true, false);
	ASSERT_EQ(mount_rw(true), 0);
	struct superblock *fs = ump()->um_super;
	spoil(fs);
	fs->fs_clean = 0;
	recdisk_fail_block(cg_sector(2), EIO, true, false);
	EXPECT_EQ(softdep_mount(ump()->um_dev_vnode, mp_, fs, &g_cred), EIO);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(fs->fs_totals[i], 1000003 + i) << "no totals from a partial count";
	/* The failed buffer was given back: the header can be read once the fault is gone. */
	recdisk_clear_faults();
	fs->fs_modified = 0;
	EXPECT_EQ(softdep_mount(ump()->um_dev_vnode, mp_, fs, &g_cred), 0);
	expect_figures(fs, builder_figures());
	fs->fs_clean = CLEAN_AT_MOUNT;
	fs->fs_modified = 1;
	finish();
}

TEST_F(SdMount, AFailedWriteWithDependenciesIsRetriedAndTheFileSystemNeverMarkedClean)
{
	build(true, false);
	ASSERT_EQ(mount_rw(true), 0);
	ASSERT_EQ(sync(), 0);
	/* A new file: its inode block carries the dependencies of the new inode. */
	ASSERT_EQ(create("/d/n"), 0);
	ASSERT_EQ(write("/d/n", 0, pattern(3000, 9)), 0);
	struct vnode *vp = lookup_ref("/d/n");
	ASSERT_NE(vp, nullptr);
	uint32_t n = VTOI(vp)->i_inum;
	int64_t isec = inode_at(n).first;
	recdisk_fail_block(isec, EIO, false, true);
	vxhost::console_clear();
	/* The synchronous writer is told. */
	EXPECT_EQ(fsync_vp(vp), EIO);
	EXPECT_NE(vxhost::console().find("/mnt: got error 5 while accessing filesystem\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_EQ(ump()->um_damaged, 1);
	struct buf *bp = incore(ump()->um_dev_vnode, isec);
	ASSERT_NE(bp, nullptr);
	EXPECT_TRUE(bp->b_flags & B_DELWRI) << "kept for another write";
	EXPECT_FALSE(bp->b_flags & B_INVAL);
	EXPECT_FALSE(list_empty(&bp->b_dep)) << "with its dependencies";

	/* Once the disk takes writes again, the syncer writes it, inode and all. */
	recdisk_clear_faults();
	recdisk_log_clear();
	for (int i = 0; i < 35; i++)
		syncer_second();
	settle_all();
	bool written = false;
	for (const recdisk_event &e : recdisk_log())
		if (e.kind == recdisk_kind::write && e.error == 0 && e.blkno <= isec &&
		    isec < e.blkno + e.bcount / 512)
			written = true;
	EXPECT_TRUE(written);
	vrele(vp);
	EXPECT_EQ(fsync("/d/n"), 0);

	/* The unmount leaves it marked as needing a check, the structure intact. */
	finish();
	struct superblock sb;
	std::memcpy(&sb, recdisk_data() + geom_.sb_offset, sizeof sb);
	EXPECT_NE(sb.fs_clean & CLEAN_NOW, CLEAN_NOW);
}

} // namespace
