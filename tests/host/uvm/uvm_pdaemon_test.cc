// The page daemon on the booted VM system: its tuning, the inactive scan (references,
// balance, swap full, clusters, file pages), the active walk, one round of the daemon loop
// and of the completion daemon. Swap is a recording device of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/buf.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_swap.h"

using namespace vx;

namespace {
/* The swap device of the test: runs handed out from next_slot; calls recorded in order. */
bool g_full;
// First slot of the next run. It only moves up and freed slots are not handed out again, so the
// slot numbers in the expected call lists are predictable.
int g_next_slot;
int g_run_limit;	/* most slots one allocation gives */
std::vector<std::string> g_calls;
std::vector<struct vm_page *> g_put_pages;
std::vector<unsigned long> g_drains;
std::vector<int> g_uarea_drains;
struct pstats g_pstats;
struct proc g_daemon_proc;
struct lwp g_daemon_lwp;
} // namespace

namespace vx {
pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *l, int delta) { l->l_locks += delta; }
struct lwp *lwp_lock_lwp0(void) { return &lwp0; }

boolean_t uvm_swapisfull(void) { return g_full; }
// Cuts the request down to g_run_limit if the caller accepts less, and writes the granted length
// back through nslots. A return of 0 means no run. Asking for 16 with the limit at 16 and the next
// slot at 100 returns 100 and moves the next slot to 116.
int uvm_swap_alloc(int *nslots, boolean_t lessok)
{
	if (*nslots > g_run_limit) {
		if (!lessok || g_run_limit == 0)
			return 0;
		*nslots = g_run_limit;
	}
	int s = g_next_slot;
	g_next_slot += *nslots;
	g_calls.push_back("alloc " + std::to_string(s) + "+" + std::to_string(*nslots));
	return s;
}
void uvm_swap_free(int slot, int n)
{
	g_calls.push_back("free " + std::to_string(slot) + "+" + std::to_string(n));
}
void uvm_swap_markbad(int, int) {}
int uvm_swap_get(struct vm_page *, int, int) { return 5; }
// Records the write and reports success but does not complete it. The pages therefore stay busy
// and marked as being paged out until a test or TearDown cleans them up.
int uvm_swap_put(int slot, struct vm_page **pps, int n, int flags)
{
	g_calls.push_back("put " + std::to_string(slot) + "+" + std::to_string(n) + " flags " +
	    std::to_string(flags));
	g_put_pages.assign(pps, pps + n);
	return 0;
}
u_long buf_drain(u_long n)
{
	g_drains.push_back(n);
	return 0;
}
void uvm_uarea_drain(boolean_t wait) { g_uarea_drains.push_back(wait ? 1 : 0); }
} // namespace vx

namespace {

/* A pager of the test that records its put requests and frees the page. */
struct PutRecord { uint64_t start, end; int flags; };
std::vector<PutRecord> g_puts;
// Frees the page at the start offset at once, so it leaves the queues while the scan is still
// running. The end offset is recorded but not used to find further pages.
int
test_put(struct uvm_object *uobj, uint64_t start, uint64_t end, int flags)
{
	g_puts.push_back({start, end, flags});
	if (struct vm_page *pg = uvm_pagelookup(uobj, start)) {
		pg->flags |= PG_BUSY;
		uvm_pagefree(pg);
	}
	return 0;
}
// The put routine is the sixth member and is matched by position. The other members are null, so
// only puts may reach this pager.
const struct uvm_pagerops test_pager = {nullptr, nullptr, nullptr, nullptr, nullptr, test_put};

// The VM system is booted once per process, and all tests share its pages and queues. The first
// process and lwp are filled in and made current before uvm_init runs.
void
boot_once()
{
	static bool done;
	if (done)
		return;
	uvmfake::reset_all();
	proc0.p_pid = 0;
	proc0.p_stats = &g_pstats;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	lwp0.l_flag |= L_INMEM;
	curlwp = &lwp0;
	uvm_init();
	done = true;
}

// Thrown from a sleep script to get out of the daemon's endless loop.
struct Stop {};

// Because the booted system is shared, the fixture saves the counters and measures changes against
// them. Pages made through its helpers are handed back in TearDown.
class PdaemonTest : public ::testing::Test {
protected:
	struct uvmexp saved {};
	std::vector<struct anon *> anons;
	std::vector<struct vm_page *> objpages;
	struct uvm_object tobj {};

	void SetUp() override
	{
		boot_once();
		// Taken before the settings below, so delta counts from here and TearDown can bring the
		// original tuning back.
		saved = uvmexp;
		vxhost::set_sleep_script(nullptr);
		vxhost::sleeps().clear();
		vxhost::wakeups().clear();
		g_full = false;
		g_next_slot = 100;
		g_run_limit = 16;
		g_calls.clear();
		g_put_pages.clear();
		g_drains.clear();
		g_uarea_drains.clear();
		g_puts.clear();
		/* No kind kept for balance unless a test asks for it. */
		uvmexp.anon_min = uvmexp.file_min = uvmexp.exec_min = 0;
		// Limits are in 256ths of the total, so 256 is the whole and no kind can exceed it.
		uvmexp.anon_max = uvmexp.file_max = uvmexp.exec_max = 256;
		uvmexp.free_target = 1000000;	/* the scan never has freed enough */
		uvmexp.swpginuse = 1000;
		uvmexp.swpgonly = 0;
		tobj.pgops = &test_pager;
		tailq_init(&tobj.memq);
		tobj.uo_refcnt = 1;
	}

	void TearDown() override
	{
		vxhost::set_sleep_script(nullptr);
		for (struct anon *an : anons) {
			if (struct vm_page *pg = an->an_page) {
				pg->flags &= (uint16_t)~(PG_BUSY | PG_PAGEOUT);
				// A page on neither queue was taken into a cluster and counted in paging. The
				// recorded write does not complete, so the count is lowered here in its place.
				if (uvmexp.paging > 0 && (pg->pqflags & (PQ_ACTIVE | PQ_INACTIVE)) == 0)
					uvmexp.paging--;
				pg->flags |= PG_BUSY;
				uvm_pagefree(pg);
			}
			// The slot is cleared before the anon is given back because the tests invent slot
			// numbers that no device handed out.
			an->an_swslot = 0;
			an->an_ref = 0;
			uvm_anfree(an);
		}
		// Freeing a page unlinks it from the object, so the head changes each time and the loop
		// ends.
		while (struct vm_page *pg = tailq_first(&tobj.memq)) {
			pg->flags |= PG_BUSY;
			uvm_pagefree(pg);
		}
		// These five counters describe where the pages are now. Putting back the saved values
		// would make them disagree with the queues, so they survive the restore.
		int32_t free = uvmexp.free, active = uvmexp.active, inactive = uvmexp.inactive;
		int32_t anon_pages = uvmexp.anon_pages, paging = uvmexp.paging;
		uvmexp = saved;
		uvmexp.free = free;
		uvmexp.active = active;
		uvmexp.inactive = inactive;
		uvmexp.anon_pages = anon_pages;
		uvmexp.paging = paging;
	}

	/* An anon page on the inactive queue, dirty or clean with a swap slot. */
	struct vm_page *
	anon_page(bool dirty, int slot = 0)
	{
		struct anon *an = uvm_analloc();
		EXPECT_NE(an, nullptr);
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, an, 0);
		EXPECT_NE(pg, nullptr);
		an->an_swslot = slot;
		// A new page comes with PG_CLEAN set, so only the dirty variant has to change that flag. A
		// page left busy would be skipped by the scan.
		pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
		if (dirty)
			pg->flags &= (uint16_t)~PG_CLEAN;
		// Pages are queued in the order they are created, and anons keeps the same order; the
		// tests rely on this when they match pages to slots.
		uvm_pagedeactivate(pg);
		anons.push_back(an);
		return pg;
	}

	struct vm_page *
	object_page(uint64_t off)
	{
		struct vm_page *pg = uvm_pagealloc(&tobj, off, nullptr, 0);
		EXPECT_NE(pg, nullptr);
		pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
		uvm_pagedeactivate(pg);
		return pg;
	}

	// Takes a pointer to a counter member and returns its change since SetUp.
	int32_t delta(int32_t uvmexp::*f) const { return uvmexp.*f - saved.*f; }
};

TEST_F(PdaemonTest, TuningRows)
{
	struct Row { int vmpages, kernel_reserve, extra, freemin, free_target, wired_max; };
	// In the first row freemin is 1000 / 20 = 50, the target 50 * 4 / 3 = 66 and wired_max 1000 /
	// 3 = 333. For 40 pages a twentieth is 2, which is raised to one above the kernel reserve, 6.
	// For 8000 it is 400, capped at 64, and the target becomes 256 / 3 = 85.
	const Row rows[] = {
		{1000, 5, 0, 50, 66, 333},
		{40, 5, 0, 6, 8, 13},
		{8000, 5, 0, 64, 85, 2666},
		{60, 2, 0, 4, 5, 20},		/* 4/3 of 4 is not above 4: one more */
		{1000, 5, 10, 50, 76, 333},	/* extra pages raise the target once */
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.vmpages);
		uvmexp.vmpages = r.vmpages;
		uvmexp.kernel_reserve = r.kernel_reserve;
		uvm_extrapages = r.extra;
		uvmpd_tune();
		EXPECT_EQ(uvmexp.freemin, r.freemin);
		EXPECT_EQ(uvmexp.free_target, r.free_target);
		EXPECT_EQ(uvmexp.wired_max, r.wired_max);
		EXPECT_EQ(uvm_extrapages, 0);
	}
	// The counters still hold the last row, so with the extra pages used up the target falls from
	// 76 back to 66.
	uvmpd_tune();	/* counted once: gone at the next tuning */
	EXPECT_EQ(uvmexp.free_target, 66);
}

TEST_F(PdaemonTest, ReferencedPageIsReactivated)
{
	struct vm_page *pg = anon_page(false, 7);
	// The page is clean and has a slot, so without this reference the scan would free it, as the
	// next test shows.
	vxhost::note_access(pg->pa, false);
	uvmpd_scan_inactive(&uvm.inactive_queue);
	EXPECT_TRUE(pg->pqflags & PQ_ACTIVE);
	EXPECT_EQ(delta(&uvmexp::pd_reactivated), 1);
	EXPECT_EQ(delta(&uvmexp::pd_freed), 0);
	EXPECT_EQ(anons.back()->an_page, pg);
}

TEST_F(PdaemonTest, CleanPageWithSlotIsFreedAndCountsOnlyInSwap)
{
	struct vm_page *pg = anon_page(false, 9);
	int32_t free = uvmexp.free;
	uvmpd_scan_inactive(&uvm.inactive_queue);
	EXPECT_EQ(anons.back()->an_page, nullptr);
	EXPECT_EQ(anons.back()->an_swslot, 9);
	EXPECT_EQ(uvmexp.free, free + 1);
	EXPECT_EQ(delta(&uvmexp::pd_freed), 1);
	// With the page gone the slot holds the only copy, and the anon must keep its slot number to
	// find it again.
	EXPECT_EQ(uvmexp.swpgonly, 1);
	EXPECT_TRUE(g_calls.empty());
	(void)pg;
}

TEST_F(PdaemonTest, EverySlotHoldingTheOnlyCopyIsLegal)
{
	// One slot in use and one page to free: swpgonly rises from 0 to 1 and equals swpginuse, which
	// must not trip a consistency check.
	uvmexp.swpginuse = 1;
	anon_page(false, 3);
	uvmpd_scan_inactive(&uvm.inactive_queue);	/* swpgonly reaches swpginuse */
	EXPECT_EQ(uvmexp.swpgonly, 1);
}

TEST_F(PdaemonTest, SwapFullStopsAtTheSixteenthDirtyReactivation)
{
	// Dirty pages cannot be written to a full swap, so the scan moves them to the active queue. It
	// gives up after 16 of them, which leaves the last four of the twenty untouched on the
	// inactive queue.
	g_full = true;
	std::vector<struct vm_page *> pgs;
	for (int i = 0; i < 20; i++)
		pgs.push_back(anon_page(true, i < 2 ? 50 + i : 0));
	uvmpd_scan_inactive(&uvm.inactive_queue);
	int active = 0;
	for (struct vm_page *pg : pgs)
		active += (pg->pqflags & PQ_ACTIVE) != 0;
	EXPECT_EQ(active, 16);
	for (int i = 16; i < 20; i++)
		EXPECT_TRUE(pgs[i]->pqflags & PQ_INACTIVE) << i;
	EXPECT_EQ(delta(&uvmexp::pd_scans), 16);
	/* The stale copies of the two that had slots went first. */
	EXPECT_EQ(g_calls, (std::vector<std::string>{"free 50+1", "free 51+1"}));
	EXPECT_EQ(anons[0]->an_swslot, 0);
	EXPECT_EQ(uvmexp.paging, saved.paging);
}

TEST_F(PdaemonTest, ClusterOfFiveFreesTheElevenUnusedSlotsFirst)
{
	std::vector<struct vm_page *> pgs;
	for (int i = 0; i < 5; i++)
		pgs.push_back(anon_page(true));
	uvmpd_scan_inactive(&uvm.inactive_queue);
	// The scan reserves 16 slots before it knows how many pages will follow. Five pages use 100 to
	// 104, so 105 to 115, eleven slots, are returned before the write starts.
	EXPECT_EQ(g_calls, (std::vector<std::string>{"alloc 100+16", "free 105+11",
	    "put 100+5 flags 0"}));
	EXPECT_EQ(g_put_pages, pgs);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(anons[i]->an_swslot, 100 + i);
		// The write has not completed, so the pages stay busy, marked as paging out and on neither
		// queue.
		EXPECT_EQ(pgs[i]->flags & (PG_BUSY | PG_PAGEOUT), PG_BUSY | PG_PAGEOUT);
		EXPECT_EQ(pgs[i]->pqflags & (PQ_ACTIVE | PQ_INACTIVE), 0);
	}
	EXPECT_EQ(uvmexp.paging, saved.paging + 5);
	EXPECT_EQ(delta(&uvmexp::pd_pageouts), 1);
	EXPECT_EQ(delta(&uvmexp::pd_pending), 1);
	EXPECT_EQ(delta(&uvmexp::swapout_pages), 5);
}

TEST_F(PdaemonTest, SeventeenDirtyPagesMakeAFullClusterAndOneOfOne)
{
	for (int i = 0; i < 17; i++)
		anon_page(true);
	uvmpd_scan_inactive(&uvm.inactive_queue);
	// The full cluster uses 100 to 115 and returns nothing. The seventeenth page opens a new run
	// at 116, and the 15 slots from 117 on go back.
	EXPECT_EQ(g_calls, (std::vector<std::string>{"alloc 100+16", "put 100+16 flags 0",
	    "alloc 116+16", "free 117+15", "put 116+1 flags 0"}));
}

TEST_F(PdaemonTest, AnonymousObjectPagesTakeSlotsInTheObject)
{
	struct uvm_object *aobj = uao_create(8 * PAGE_SIZE, 0);
	std::vector<struct vm_page *> pgs;
	for (int i = 0; i < 3; i++) {
		struct vm_page *pg = uvm_pagealloc(aobj, (uint64_t)(2 + i) * PAGE_SIZE, nullptr, 0);
		ASSERT_NE(pg, nullptr);
		pg->pqflags |= PQ_AOBJ;
		pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE | PG_CLEAN);
		uvm_pagedeactivate(pg);
		pgs.push_back(pg);
	}
	ASSERT_EQ(uao_set_swslot(aobj, 2, 40), 0);	/* a stale copy of the first */
	uvmpd_scan_inactive(&uvm.inactive_queue);
	// The first page is dirty, so its old copy in slot 40 is useless and is released before the
	// cluster reserves its run. Three pages use 100 to 102, and the remaining 13 slots are
	// returned.
	EXPECT_EQ(g_calls, (std::vector<std::string>{"free 40+1", "alloc 100+16", "free 103+13",
	    "put 100+3 flags 0"}));
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(uao_find_swslot(aobj, 2 + i), 100 + i);
	EXPECT_EQ(delta(&uvmexp::pd_obscans), 3);
	/* Written out: the test completes the page-out by hand. */
	for (struct vm_page *pg : pgs) {
		pg->flags &= (uint16_t)~PG_PAGEOUT;
		uvmexp.paging--;
		uvm_pagefree(pg);
	}
	// The slots are cleared first so that the object holds none when it is detached.
	for (int i = 0; i < 3; i++)
		(void)uao_set_swslot(aobj, 2 + i, 0);
	uao_detach(aobj);
}

TEST_F(PdaemonTest, NoRunOfSlotsLeavesThePage)
{
	// With a limit of 0 the allocation fails before anything is recorded, which is why the call
	// list stays empty. The dirty page has nowhere to go and keeps its place.
	g_run_limit = 0;
	struct vm_page *pg = anon_page(true);
	uvmpd_scan_inactive(&uvm.inactive_queue);
	EXPECT_TRUE(pg->pqflags & PQ_INACTIVE);
	EXPECT_TRUE(g_calls.empty());
}

TEST_F(PdaemonTest, StopsTakingPagesOnceEnoughIsFreeOrPaging)
{
	struct vm_page *pg = anon_page(false, 5);
	// The scan stops once free and paging pages together reach four times the target. With 1000
	// such pages the target becomes 250 and 4 * 250 is already met, so not even one page is looked
	// at.
	uvmexp.free_target = (uvmexp.free + uvmexp.paging) / 4;	/* already 4x */
	uvmpd_scan_inactive(&uvm.inactive_queue);
	EXPECT_TRUE(pg->pqflags & PQ_INACTIVE);
	EXPECT_EQ(delta(&uvmexp::pd_scans), 0);
}

TEST_F(PdaemonTest, BalanceRows)
{
	struct vnode exec_vp {}, file_vp {};
	exec_vp.v_uobj.pgops = file_vp.v_uobj.pgops = &uvm_vnodeops;
	tailq_init(&exec_vp.v_uobj.memq);
	tailq_init(&file_vp.v_uobj.memq);
	exec_vp.v_flag = VEXECMAP;
	struct Row { const char *what; int32_t uvmexp::*field; int32_t uvmexp::*counter; };
	const Row rows[] = {
		{"anon under its minimum", &uvmexp::anon_min, &uvmexp::pd_react_anon},
		{"exec under its minimum", &uvmexp::exec_min, &uvmexp::pd_react_exec},
		{"file under its minimum", &uvmexp::file_min, &uvmexp::pd_react_file},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		struct uvmexp before = uvmexp;
		// The minimum covers the whole total, so whatever share this kind has lies below it and
		// its page must be kept.
		uvmexp.*r.field = 256;	/* every share is under all of t */
		struct vm_page *pg;
		if (r.counter == &uvmexp::pd_react_anon) {
			pg = anon_page(false, 4);
		} else {
			struct vnode *vp = r.counter == &uvmexp::pd_react_exec ? &exec_vp : &file_vp;
			pg = uvm_pagealloc(&vp->v_uobj, 0, nullptr, 0);
			ASSERT_NE(pg, nullptr);
			pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
			uvm_pagedeactivate(pg);
		}
		uvmpd_scan_inactive(&uvm.inactive_queue);
		EXPECT_TRUE(pg->pqflags & PQ_ACTIVE);
		EXPECT_EQ(uvmexp.*r.counter - before.*r.counter, 1);
		EXPECT_EQ(uvmexp.pd_freed, before.pd_freed);
		uvmexp.*r.field = 0;
		// An object page belongs to a vnode on the stack, which TearDown does not know, so it is
		// freed here. The anon page is left to TearDown.
		if (pg->uobject != nullptr) {
			pg->flags |= PG_BUSY;
			uvm_pagefree(pg);
		}
	}
	/* Over its maximum, a kind's pages go and the others are kept. */
	uvmexp.anon_max = 0;
	struct vm_page *pg = anon_page(false, 6);
	struct vm_page *fpg = uvm_pagealloc(&file_vp.v_uobj, 0, nullptr, 0);
	fpg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
	uvm_pagedeactivate(fpg);
	int32_t react_file = uvmexp.pd_react_file;
	uvmpd_scan_inactive(&uvm.inactive_queue);
	EXPECT_EQ(anons.back()->an_page, nullptr);	/* freed */
	// The file page is within its own limits. It is kept because another kind is over its maximum
	// and should give up pages first.
	EXPECT_EQ(uvmexp.pd_react_file, react_file + 1);
	fpg->flags |= PG_BUSY;
	uvm_pagefree(fpg);
	(void)pg;
}

TEST_F(PdaemonTest, FilePageGoesToItsPagerWithCleanAndFree)
{
	object_page(3 * PAGE_SIZE);
	uvmpd_scan_inactive(&uvm.inactive_queue);
	ASSERT_EQ(g_puts.size(), 1u);
	EXPECT_EQ(g_puts[0].start, 3u * PAGE_SIZE);
	// The put covers exactly one page, from its own offset to the next. The test pager frees that
	// page, so the object is empty again.
	EXPECT_EQ(g_puts[0].end, 4u * PAGE_SIZE);
	EXPECT_EQ(g_puts[0].flags, 9);
	EXPECT_EQ(delta(&uvmexp::pd_obscans), 1);
}

TEST_F(PdaemonTest, BusyPageIsSkipped)
{
	struct vm_page *pg = anon_page(false, 5);
	// A clean page with a slot would be freed at once; being busy is the only thing that protects
	// it.
	pg->flags |= PG_BUSY;
	uvmpd_scan_inactive(&uvm.inactive_queue);
	EXPECT_EQ(delta(&uvmexp::pd_busy), 1);
	EXPECT_TRUE(pg->pqflags & PQ_INACTIVE);
	pg->flags &= (uint16_t)~PG_BUSY;
}

TEST_F(PdaemonTest, ActiveWalkDeactivatesAndFreesSlotsUnderSwapShortage)
{
	/* Nothing inactive to free, all of swap in use and not full: slots are taken back. */
	uvmexp.swpg_avail = uvmexp.swpginuse;
	std::vector<struct vm_page *> pgs;
	for (int i = 0; i < 3; i++) {
		struct vm_page *pg = anon_page(false, 200 + i);
		vxhost::note_access(pg->pa, false);	/* the inactive scan reactivates them */
		pgs.push_back(pg);
	}
	// The target is two above the free count, and this becomes the number of slots to take back.
	uvmexp.free_target = uvmexp.free + 2;
	uvmexp.inactive_target = uvmexp.inactive + 1;
	uvmpd_scan();
	EXPECT_EQ(delta(&uvmexp::pd_revs), 1);
	/* Shortage of swap 2: the first two lose their slots; shortage of inactive 1+3. */
	EXPECT_EQ(g_calls, (std::vector<std::string>{"free 200+1", "free 201+1"}));
	EXPECT_EQ(anons[0]->an_swslot, 0);
	EXPECT_EQ(anons[2]->an_swslot, 202);
	// Without its slot the page in memory is the only copy, so it must no longer count as clean.
	// The third page keeps both its slot and the flag.
	EXPECT_FALSE(pgs[0]->flags & PG_CLEAN);
	EXPECT_TRUE(pgs[2]->flags & PG_CLEAN);
	EXPECT_GE(delta(&uvmexp::pd_deactivated), 3);
}

TEST_F(PdaemonTest, DaemonRoundTunesScansWakesAndDrains)
{
	g_daemon_proc = {};
	g_daemon_lwp = {};
	g_daemon_lwp.l_proc = &g_daemon_proc;
	struct lwp *saved_lwp = curlwp;
	struct proc *saved_daemon = uvm.daemon_proc;
	// The daemon takes its identity from the current lwp, so this has to be in place before
	// uvm_pageout is called.
	curlwp = &g_daemon_lwp;
	anon_page(false, 8);
	int sleeps = 0;
	int32_t free_before_scan = 0;
	// The first sleep returns as if the daemon had been woken; the second throws. Exactly one full
	// round runs in between.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_EQ(chan, &uvm.daemon_chan);
		EXPECT_STREQ(wmesg, "pgdaemon");
		if (sleeps++ == 1)
			throw Stop{};
		free_before_scan = uvmexp.free;
		return 0;
	});
	uvmexp.vmpages = 100000;	/* freemin capped at 64 */
	EXPECT_THROW(uvm_pageout(nullptr), Stop);
	// The loop is left by an exception and TearDown restores only the counters, so the test puts
	// curlwp and the daemon process back itself.
	curlwp = saved_lwp;
	EXPECT_EQ(uvm.daemon_proc, &g_daemon_proc);
	uvm.daemon_proc = saved_daemon;
	EXPECT_EQ(uvmexp.freemin, 64);
	EXPECT_EQ(uvmexp.free_target, 85);
	EXPECT_EQ(delta(&uvmexp::pd_woke), 1);
	// The inactive target is a third of the queued pages, but at least one above the free target,
	// here 86.
	EXPECT_EQ(uvmexp.inactive_target, std::max(85 + 1, (uvmexp.active + uvmexp.inactive) / 3));
	/* Plenty free in the test's memory: nothing to ask of the buffer cache. */
	ASSERT_EQ(g_drains.size(), 1u);
	// The buffer cache is asked for the shortage in bytes: 80 free pages against 85 would ask for
	// 5 * 4096 = 20480, and a surplus asks for 0.
	int64_t want = 85 - free_before_scan;
	EXPECT_EQ(g_drains[0], want > 0 ? (unsigned long)want * 4096 : 0ul);
	EXPECT_EQ(g_uarea_drains, std::vector<int>{1});
	bool woke_free = false;
	for (const volatile void *c : vxhost::wakeups())
		woke_free |= c == &uvmexp.free;
	EXPECT_TRUE(woke_free);
}

TEST_F(PdaemonTest, DaemonRoundScansWhenShortAndDrainsTheShortage)
{
	g_daemon_proc = {};
	g_daemon_lwp = {};
	g_daemon_lwp.l_proc = &g_daemon_proc;
	struct lwp *saved_lwp = curlwp;
	struct proc *saved_daemon = uvm.daemon_proc;
	curlwp = &g_daemon_lwp;
	anon_page(false, 8);
	int sleeps = 0;
	int32_t free_at_wake = 0;
	/* Make the test's large free count short of the target by making the target big. */
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		if (sleeps++ == 1)
			throw Stop{};
		// The next tuning adds these extra pages to the target it computes. If that is 85 and 1500
		// pages are free, the extra is 1425 and the target becomes 1510, ten above the free count.
		uvm_extrapages = uvmexp.free + 10 - uvmexp.free_target;	/* retune to free + 10 */
		free_at_wake = uvmexp.free;
		return 0;
	});
	EXPECT_THROW(uvm_pageout(nullptr), Stop);
	curlwp = saved_lwp;
	uvm.daemon_proc = saved_daemon;
	EXPECT_EQ(uvmexp.free_target, free_at_wake + 10);
	EXPECT_EQ(delta(&uvmexp::pd_revs), 1);
	EXPECT_EQ(anons.back()->an_page, nullptr);	/* the clean page was freed */
	ASSERT_EQ(g_drains.size(), 1u);
	EXPECT_EQ(g_drains[0], 10ul * 4096);	/* the shortage as read before the scan */
}

// A file-level list, because b_iodone is a plain function pointer and its callbacks cannot capture
// a local one.
std::vector<int> g_done_order;
void done0(struct buf *) { g_done_order.push_back(0); }
void done1(struct buf *) { g_done_order.push_back(1); }

TEST_F(PdaemonTest, CompletionDaemonRunsTheQueueInOrderAndWakes)
{
	struct buf b0 {}, b1 {};
	b0.b_iodone = done0;
	b1.b_iodone = done1;
	g_done_order.clear();
	/* An empty queue: the daemon sleeps until completion queues both. */
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		EXPECT_EQ(chan, &uvm.aiodone_chan);
		EXPECT_EQ(pri, 4);
		EXPECT_STREQ(wmesg, "aiodoned");
		tailq_insert_tail(&uvm.aio_done, &b0, &buf::b_freelist);
		tailq_insert_tail(&uvm.aio_done, &b1, &buf::b_freelist);
		return 0;
	});
	uvmexp.kernel_reserve = 5;
	uvm_aiodone_run_once();
	EXPECT_EQ(g_done_order, (std::vector<int>{0, 1}));
	EXPECT_EQ(tailq_first(&uvm.aio_done), nullptr);
	EXPECT_EQ(vxhost::wakeups().back(), &uvmexp.free);

	/* Short of memory: the page daemon is woken instead. */
	tailq_insert_tail(&uvm.aio_done, &b0, &buf::b_freelist);
	// Free memory no longer exceeds the kernel reserve. The queue already holds b0, so the daemon
	// does not sleep; had it slept, the script would have queued both buffers again and the order
	// below would be longer.
	uvmexp.kernel_reserve = uvmexp.free;
	uvm_aiodone_run_once();
	EXPECT_EQ(vxhost::wakeups().back(), &uvm.daemon_chan);
	EXPECT_EQ(g_done_order, (std::vector<int>{0, 1, 0}));
}

} // namespace
