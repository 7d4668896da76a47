// Physical page lists, the free-memory wait and the freeing of interrupt-safe kernel
// pages, over the host stand-in of the pmap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pglist.h"
#include "uvm/uvm_pmap.h"
#include "../../common/uvm_page_checker.h"

using namespace vx;

namespace {
// Checks the page-list allocator, the free-memory wait and the removal of interrupt-safe kernel
// pages against exact frame numbers, counters and recorded sleeps. The fixture rebuilds the page
// system before each test. A test shapes free memory by taking frames off the free queues, makes
// its request, reads the result back as frame numbers and returns what it holds, so that
// uvm_page_check() can audit the queues and counts at the end. Sleeping is scripted: the script
// stands in for whatever would free memory while the caller is asleep.
constexpr paddr_t PG = 4096;

class PageLists : public ::testing::Test {
protected:
	// Pages off the free queues that the test owns. Each goes back through uvm_pagefree() once, so
	// a sleep script that frees one must also drop it from here.
	std::vector<struct vm_page *> grabbed;
	void SetUp() override
	{
		uvmfake::reset_all();
		vaddr_t s, e;
		uvm_page_init(&s, &e);
	}
	// WaitForMemory points curlwp at an lwp on its own stack. Clearing it here also covers a test
	// that stops early at a failed assertion.
	void TearDown() override { curlwp = nullptr; }

	struct vm_page *page_of(uint32_t frame) { return PHYS_TO_VM_PAGE((paddr_t)frame * PG); }

	/* Takes one particular free frame off its free queue, as an owner would hold it. */
	void grab(uint32_t frame)
	{
		struct vm_page *pg = page_of(frame);
		// A frame that is already held is on no free queue, and unlinking it again would corrupt
		// the list; the assertion returns first.
		ASSERT_EQ(pg->pqflags, PQ_FREE);
		// PG_ZERO selects the queue and must be read before flags is overwritten below. The low
		// frame bits select the colour bucket: with a mask of 3, frame 1101 would be in bucket 1.
		int q = (pg->flags & PG_ZERO) ? PGFL_ZEROS : PGFL_UNKNOWN;
		tailq_remove(&uvm.free_lists[0][(pg->pa >> 12) & (uint32_t)uvmexp.color_mask]
		    .pgfl_queues[q], pg, &vm_page::pageq);
		// Unlinking by hand goes round the allocator, so the free and zeroed counts are lowered
		// here to keep matching the queues.
		uvmexp.free--;
		if (pg->flags & PG_ZERO)
			uvmexp.zeroed--;
		pg->pqflags = 0;
		pg->flags = PG_BUSY;
		grabbed.push_back(pg);
	}
	void grab_range(uint32_t from, uint32_t to)
	{
		for (uint32_t f = from; f < to; f++)
			grab(f);
	}
	void release_grabbed()
	{
		for (auto *pg : grabbed)
			uvm_pagefree(pg);
		grabbed.clear();
	}
	// Frame numbers in list order, so a comparison checks the order of the pages as well as the
	// choice.
	std::vector<uint32_t> frames(pglist *l)
	{
		std::vector<uint32_t> v;
		for (struct vm_page *pg = tailq_first(l); pg; pg = tailq_next(pg, &vm_page::pageq))
			v.push_back(pg->pa >> 12);
		return v;
	}
	/* Leaves exactly n pages free, held by the test. */
	void drain_to(int n)
	{
		// The free count is read again before each frame because grab() lowers it. With n or fewer
		// pages free at the start, nothing is taken.
		for (int seg = 0; seg < vm_nphysseg; seg++)
			for (uint32_t f = vm_physmem[seg].avail_lo;
			    f < vm_physmem[seg].avail_hi && uvmexp.free > n; f++)
				if (page_of(f)->pqflags == PQ_FREE)
					grab(f);
	}
};

TEST_F(PageLists, AlignedRunAtTheTopOfTheWindow)
{
	/* Window [1100, 1132): free only 1128..1130, 16 KB aligned. */
	grab_range(1100, 1128);
	// Three of the window's 32 frames stay free. Frame 1128 is 4 * 282, so it lies on a 16 KB
	// boundary and can start the run.
	grab(1131);
	int free = uvmexp.free;
	pglist l;
	ASSERT_EQ(uvm_pglistalloc(3 * PG, 1100 * PG, 1132 * PG, 16384, 0, &l, 1, 0), 0);
	EXPECT_EQ(frames(&l), (std::vector<uint32_t>{ 1128, 1129, 1130 }));
	EXPECT_EQ(uvmexp.free, free - 3);
	for (struct vm_page *pg = tailq_first(&l); pg; pg = tailq_next(pg, &vm_page::pageq)) {
		// Pages on a list are neither busy nor on a page queue, unlike those grab() holds.
		EXPECT_EQ(pg->flags, PG_CLEAN);
		EXPECT_EQ(pg->pqflags, 0);
	}
	/* Nothing else fits. */
	pglist m;
	EXPECT_EQ(uvm_pglistalloc(3 * PG, 1100 * PG, 1132 * PG, 16384, 0, &m, 1, 0), ENOMEM);
	uvm_pglistfree(&l);
	release_grabbed();
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(PageLists, BoundaryStraddleJumpsToTheBoundary)
{
	// With 1100 free, the run 1100..1103 would end just below 1104 and never meet the boundary.
	grab(1100);
	pglist l;
	/* Without a boundary the first free run of 4 starts at 1101. */
	ASSERT_EQ(uvm_pglistalloc(4 * PG, 1100 * PG, 1200 * PG, 0, 0, &l, 1, 0), 0);
	EXPECT_EQ(frames(&l).front(), 1101u);
	uvm_pglistfree(&l);
	/* 1101..1104 crosses 1104, a multiple of 8 frames: the search restarts at 1104. */
	ASSERT_EQ(uvm_pglistalloc(4 * PG, 1100 * PG, 1200 * PG, 0, 8 * PG, &l, 4, 0), 0);
	EXPECT_EQ(frames(&l), (std::vector<uint32_t>{ 1104, 1105, 1106, 1107 }));
	uvm_pglistfree(&l);
	// Four pages can never fit between boundaries two pages apart, so the request itself is
	// invalid, whatever memory is free.
	EXPECT_EQ(uvm_pglistalloc(4 * PG, 0, 1u << 30, 0, 2 * PG, &l, 4, 0), EINVAL);
	release_grabbed();
}

TEST_F(PageLists, SmallAlignmentsActAsAPage)
{
	// Frame 1100 is a multiple of four and would satisfy each alignment tried here. Starting at
	// the odd frame 1101 makes the two-page alignment give a different answer, 1102.
	grab(1100);
	for (paddr_t align : { (paddr_t)0, (paddr_t)1024, PG }) {
		pglist l;
		ASSERT_EQ(uvm_pglistalloc(2 * PG, 1100 * PG, 1200 * PG, align, 0, &l, 1, 0), 0);
		EXPECT_EQ(frames(&l).front(), 1101u) << align;
		uvm_pglistfree(&l);
	}
	pglist l;
	ASSERT_EQ(uvm_pglistalloc(2 * PG, 1100 * PG, 1200 * PG, 2 * PG, 0, &l, 1, 0), 0);
	EXPECT_EQ(frames(&l).front(), 1102u);
	uvm_pglistfree(&l);
	release_grabbed();
}

TEST_F(PageLists, ScatteredTakesFreeFramesInOrder)
{
	grab(1101);
	grab(1103);
	pglist l;
	// As many segments as pages are allowed, so the held frames 1101 and 1103 are simply skipped.
	ASSERT_EQ(uvm_pglistalloc(3 * PG, 1100 * PG, 1200 * PG, 0, 0, &l, 3, 0), 0);
	EXPECT_EQ(frames(&l), (std::vector<uint32_t>{ 1100, 1102, 1104 }));
	uvm_pglistfree(&l);
	/* More than the window holds, without waiting: nothing is kept. */
	int free = uvmexp.free;
	// The window has five frames and two are held, so only three of the ten wanted pages exist.
	// The list must come back empty and the free count unchanged.
	EXPECT_EQ(uvm_pglistalloc(10 * PG, 1100 * PG, 1105 * PG, 0, 0, &l, 10, 0), ENOMEM);
	EXPECT_TRUE(tailq_empty(&l));
	EXPECT_EQ(uvmexp.free, free);
	release_grabbed();
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(PageLists, AtTheReserveSumNothingIsFoundAndScatteredWaits)
{
	// The kernel and daemon reserves together are the floor: with exactly that many pages free, an
	// ordinary request gets none.
	drain_to(uvmexp.kernel_reserve + uvmexp.daemon_reserve);
	pglist l;
	EXPECT_EQ(uvm_pglistalloc(PG, 0, 1u << 30, 0, 8 * PG, &l, 1, 0), ENOMEM);
	EXPECT_EQ(uvm_pglistalloc(PG, 0, 1u << 30, 0, 0, &l, 1, 0), ENOMEM);
	EXPECT_TRUE(tailq_empty(&l));

	/* Waiting: a page freed while asleep lets the retry succeed. */
	uvmfake::PageDaemon daemon;
	// One page per sleep is enough: it lifts the free count to one above the floor, so exactly one
	// sleep is expected below.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		uvm_pagefree(grabbed.back());
		grabbed.pop_back();
		return 0;
	});
	ASSERT_EQ(uvm_pglistalloc(PG, 0, 1u << 30, 0, 0, &l, 1, 1), 0);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].chan, &uvmexp.free);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "pglalloc");
	EXPECT_EQ(vxhost::sleeps()[0].pri, 4);
	EXPECT_EQ(frames(&l).size(), 1u);
	uvm_pglistfree(&l);
	release_grabbed();
	EXPECT_EQ(uvm_page_check(), nullptr);
}

// Before the page daemon runs (early start-up, test images), nothing frees a page for a
// waiting allocation: the wait panics, naming what it waited for, instead of sleeping for
// ever.
TEST_F(PageLists, WaitWithoutAPageDaemonPanics)
{
	drain_to(uvmexp.kernel_reserve + uvmexp.daemon_reserve);
	// The panic depends on no daemon being registered, so this is checked before the request.
	ASSERT_EQ(uvm.daemon_proc, nullptr);
	pglist l;
	std::string msg;
	// If nothing is thrown, msg stays empty and the comparison below fails.
	try {
		(void)uvm_pglistalloc(PG, 0, 1u << 30, 0, 0, &l, 1, 1);
	} catch (const vxhost::Panic &p) {
		msg = p.what();
	}
	EXPECT_EQ(msg, "uvm_wait: no free page and no page daemon (pglalloc)");
	EXPECT_TRUE(vxhost::sleeps().empty());
	release_grabbed();
	EXPECT_EQ(uvm_page_check(), nullptr);
}

// A waiting allocation wakes the page daemon and sleeps on the free count; the pages the
// daemon frees (the scripted sleep gives back what the test held) satisfy the retry.
TEST_F(PageLists, WaitSleepsOnTheFreeCountUntilTheDaemonFreesPages)
{
	uvmfake::PageDaemon daemon;
	drain_to(uvmexp.kernel_reserve + uvmexp.daemon_reserve);
	// Drops earlier wakeups, so that the first one recorded afterwards comes from the waiting
	// request.
	vxhost::wakeups().clear();
	int waits = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int timo) {
		EXPECT_EQ(chan, &uvmexp.free);
		EXPECT_EQ(pri, 4);
		EXPECT_STREQ(wmesg, "pglalloc");
		EXPECT_EQ(timo, 0);
		waits++;
		// This also empties grabbed, which is why the test has nothing to release at the end.
		release_grabbed();
		return 0;
	});
	pglist l;
	ASSERT_EQ(uvm_pglistalloc(PG, 0, 1u << 30, 0, 0, &l, 1, 1), 0);
	// The script holds a reference to the local waits and must not outlive this test.
	vxhost::set_sleep_script(nullptr);
	EXPECT_EQ(waits, 1);
	ASSERT_FALSE(vxhost::wakeups().empty());
	EXPECT_EQ(vxhost::wakeups()[0], &uvm.daemon_chan);
	uvm_pglistfree(&l);
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(PageLists, FreedListPagesGoToTheUnknownQueues)
{
	vm_page_zero_enable = 1;
	uvm.idle_zero = 1;
	uvm_pageidlezero();
	// With each free page zeroed, the unknown queues are empty, so any page found there later came
	// from the list.
	ASSERT_EQ(uvmexp.zeroed, uvmexp.free);
	pglist l;
	ASSERT_EQ(uvm_pglistalloc(2 * PG, 0, 1u << 30, 0, 0, &l, 2, 0), 0);
	int zeroed = uvmexp.zeroed;
	uvm_pglistfree(&l);
	EXPECT_EQ(uvmexp.zeroed, zeroed);
	EXPECT_EQ(uvm.idle_zero, 1);
	// Only the bucket for colour 0 is walked, so the count of 2 relies on both pages landing in
	// it.
	int unknown = 0;
	for (struct vm_page *pg = tailq_first(&uvm.free_lists[0][0].pgfl_queues[PGFL_UNKNOWN]); pg;
	    pg = tailq_next(pg, &vm_page::pageq))
		unknown++;
	EXPECT_EQ(unknown, 2);
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(PageLists, WaitForMemory)
{
	struct proc daemon {};
	struct lwp dl {};
	dl.l_proc = &daemon;
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return 0; });
	struct Row { bool is_daemon; int paging; int timo; bool message; };
	// Only the daemon waiting with no paging under way gets a timeout, 100 / 8 = 12 ticks, and the
	// deadlock message. With a page-out pending, or for another caller, the sleep has no limit.
	const Row rows[] = {
		{ true, 0, 100 / 8, true },
		{ true, 1, 0, false },
		{ false, 0, 0, false },
	};
	for (const Row &r : rows) {
		vxhost::sleeps().clear();
		vxhost::wakeups().clear();
		vxhost::console_clear();
		// uvm_wait() panics when no daemon is registered, so one is set even for the row where the
		// caller is not the daemon.
		uvm.daemon_proc = &daemon;
		uvmexp.paging = r.paging;
		curlwp = r.is_daemon ? &dl : nullptr;
		uvm_wait("test");
		ASSERT_EQ(vxhost::sleeps().size(), 1u);
		EXPECT_EQ(vxhost::sleeps()[0].chan, &uvmexp.free);
		EXPECT_EQ(vxhost::sleeps()[0].pri, 4);
		EXPECT_EQ(vxhost::sleeps()[0].wmesg, "test");
		EXPECT_EQ(vxhost::sleeps()[0].timo, r.timo);
		EXPECT_EQ(vxhost::console(), r.message ? "pagedaemon: deadlock detected!\n" : "");
		ASSERT_EQ(vxhost::wakeups().size(), 1u);
		EXPECT_EQ(vxhost::wakeups()[0], &uvm.daemon_chan);
	}
	uvmexp.paging = 0;
	// The daemon record is a local of this test, so the global pointer to it is cleared before it
	// goes out of scope.
	uvm.daemon_proc = nullptr;
}

TEST_F(PageLists, InterruptSafeKernelPagesAreFreed)
{
	struct vm_page *a = uvm_pagealloc(nullptr, 0, nullptr, 0);
	struct vm_page *b = uvm_pagealloc(nullptr, 0, nullptr, 0);
	const vaddr_t va = vxhost::kva_start + 0x100000;
	pmap_kenter_pa(va, a->pa, VM_PROT_READ | VM_PROT_WRITE);
	// The page between the two mappings is left unmapped: the removal has to step over the hole
	// and still reach b.
	pmap_kenter_pa(va + 2 * PG, b->pa, VM_PROT_READ | VM_PROT_WRITE);
	int free = uvmexp.free;
	uvm_km_pgremove_intrsafe(va, va + 3 * PG);
	EXPECT_EQ(uvmexp.free, free + 2);
	EXPECT_EQ(a->pqflags, PQ_FREE);
	EXPECT_EQ(b->pqflags, PQ_FREE);
	// The mappings are removed separately, after the pages they name have been freed.
	pmap_kremove(va, 3 * PG);

	struct uvm_object o {};
	tailq_init(&o.memq);
	o.uo_refcnt = 1;
	struct vm_page *c = uvm_pagealloc(&o, 0, nullptr, 0);
	pmap_kenter_pa(va, c->pa, VM_PROT_READ);
	// A page owned by an object is refused with a panic. Its mapping and the page are still there
	// afterwards, and c is freed while its owner o still exists.
	EXPECT_THROW(uvm_km_pgremove_intrsafe(va, va + PG), vxhost::Panic);
	pmap_kremove(va, PG);
	uvm_pagefree(c);
}
} // namespace
