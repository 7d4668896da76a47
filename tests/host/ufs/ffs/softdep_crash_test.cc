// Crash consistency: a seeded workload of several interleaved callers, with the syncer's
// pass running, on the recording, reordering disk; then the images a crash after any
// number of landed writes would leave, each checked by the image checker (leaks
// allowed), with the files whose fsync had returned before the cut found with their
// contents, and at a sample of cuts the image mounted again, used, synced and unmounted
// without a new error or a changed leak. The callers take turns call by call on the
// test thread, the syncer's pass called every seventh call.
#include "softdep_workload.h"

using namespace sdcrash;
extern "C" int dbg_landed_count() { return (int)recdisk_landed().size(); }

/* Without soft dependencies, metadata goes out synchronously: every cut must pass too,
 * but for the group maps, which are written later, and a fragment that moved when its file
 * grew, which is free at once while the old inode on disk may still point to it. */
TEST_F(Crash, SynchronousMetadataLeavesOnlyLeaksAtEveryCut)
{
	unordered = {"CG_FREE_REFERENCED", "CG_INODE_MAP", "INO_PTR_DUP"};
	for (const Layout &lay : kLayouts) {
		run(lay, 11, false, steps(160), cuts_per_seed() / 2, 2);
		abandon();
		if (HasFailure())
			break;
	}
}

/* The harness sees order: the last image with one landed synchronous write left out
 * (as if it had landed after the crash although later ones did not) shows an error for
 * some of them. */
TEST_F(Crash, AnImageMissingAnOrderedWriteIsCaught)
{
	unordered = {"CG_FREE_REFERENCED", "CG_INODE_MAP"};
	ASSERT_TRUE(workload(kLayouts[1], 5, false, 120));
	auto land = recdisk_landed();
	std::vector<uint8_t> base = recdisk_crash_image(0);
	int dropped = 0, caught = 0;
	for (size_t s = 0; s < land.size(); s++) {
		if (!land[s]->sync)
			continue;
		std::vector<uint8_t> img = base;
		for (size_t i = 0; i < land.size(); i++)
			if (i != s)
				std::memcpy(img.data() + (size_t)land[i]->blkno * 512, land[i]->data.data(),
				    land[i]->data.size());
		auto r = check(img, img_.size(), true);
		dropped++;
		for (auto &f : r.findings)
			if (f.severity == ffstool::Severity::error && !unordered.count(f.code)) {
				caught++;
				break;
			}
	}
	EXPECT_GT(dropped, 50);
	EXPECT_GT(caught, 0) << "of " << dropped << " images missing one synchronous write";
	unmount_and_check();
}

TEST_F(Crash, SoftDependenciesLeaveOnlyLeaksAtEveryCut)
{
	for (uint64_t seed : seed_rounds()) {
		for (const Layout &lay : kLayouts) {
			run(lay, seed * 100 + (uint64_t)(&lay - kLayouts), true, steps(220), cuts_per_seed(), 3);
			abandon();
			if (HasFailure())
				return;
		}
	}
}
