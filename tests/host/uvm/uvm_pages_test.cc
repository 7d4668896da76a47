// The physical page layer over the host stand-in of the pmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "kern/sysctl_host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "../../common/uvm_page_checker.h"

using namespace vx;

namespace {
// The list head is set up after the object is cleared, because an empty tail queue holds a pointer
// into its own head. For the same reason the object must not be copied or moved afterwards.
void init_object(struct uvm_object *o, int refs = 1, const struct uvm_pagerops *ops = nullptr)
{
	*o = {};
	tailq_init(&o->memq);
	o->uo_refcnt = refs;
	o->pgops = ops;
}

class Pages : public ::testing::Test {
protected:
	vaddr_t kvs = 0, kve = 0;
	void SetUp() override
	{
		uvmfake::reset_all();
		vxhost::sysctl_standin_reset();
		uvm_page_init(&kvs, &kve);
	}
	// curlwp may still point at an lwp inside the fixture, which is destroyed after each test.
	void TearDown() override { curlwp = nullptr; }

	/* Takes pages, reserve allowed, until free is n; returns them to hand back. */
	std::vector<struct vm_page *> drain_to(int n)
	{
		std::vector<struct vm_page *> v;
		struct proc *save = uvm.daemon_proc;
		// Poses as the page daemon, since the last reserved page goes to no other process. If an
		// allocation were refused here, the free count would stop falling and the loop would not
		// end. The previous daemon is put back afterwards, but curlwp is left null, so callers set
		// both again as they need them.
		uvm.daemon_proc = &daemon;
		daemon_lwp.l_proc = &daemon;
		curlwp = &daemon_lwp;
		while (uvmexp.free > n)
			v.push_back(uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_RESERVEOK));
		curlwp = nullptr;
		uvm.daemon_proc = save;
		return v;
	}
	struct proc daemon {};
	struct lwp daemon_lwp {};
	struct proc other {};
	struct lwp other_lwp {};
};

TEST_F(Pages, InitCoversEveryFrameAfterTheSteal)
{
	/* 8 MB: frames [16, 1024) and [1032, 2048). */
	const uint32_t P = 1008 + 1016;
	// Each usable frame costs its own 4096 bytes plus one record, so the record count is the
	// memory divided by that sum. The stolen size then adds two buckets and rounds up to whole
	// frames.
	const uint32_t N = ((P + 1) * 4096u) / (4096u + (uint32_t)sizeof(struct vm_page));
	const size_t stolen = (2 * sizeof(struct free_bucket) + N * sizeof(struct vm_page) + 4095) / 4096;
	EXPECT_EQ((uint32_t)uvmexp.vmpages, P - stolen);
	EXPECT_EQ(uvmexp.free, uvmexp.vmpages);
	EXPECT_EQ(uvmexp.zeroed, 0);
	// The steal comes off the front of the first segment, so its start moves up from frame 16 and
	// the second segment keeps all its frames.
	EXPECT_EQ(vm_physmem[0].start, 16 + stolen);
	EXPECT_EQ(vm_physmem[0].pages[0].pa, (16 + stolen) * 4096);
	EXPECT_EQ(vm_physmem[1].last_page->pa, 2047u * 4096);
	// The records form one array across both segments: those of the second begin right after the
	// last record of the first.
	EXPECT_EQ(vm_physmem[1].pages, vm_physmem[0].last_page + 1);
	EXPECT_EQ(kvs, vxhost::kva_start);
	EXPECT_EQ(kve, vxhost::kva_start + vxhost::kva_size);
	EXPECT_EQ(uvm.init_done, 1);
	EXPECT_EQ(uvm.page_hash_size, 1);
	EXPECT_EQ(uvm.page_hash_mask, 0);
	EXPECT_EQ(uvm_page_check(), nullptr);

	EXPECT_EQ(uvmexp.daemon_reserve, 1);
	EXPECT_EQ(uvmexp.kernel_reserve, 5);
	// The first six values are percentages, the last six the same limits in 256ths, rounded down:
	// 10 * 256 / 100 = 25, 5 gives 12, 80 gives 204, 30 gives 76 and 50 gives 128.
	const int32_t want[] = { 10, 5, 10, 80, 30, 50, 25, 12, 25, 204, 76, 128 };
	const int32_t got[] = { uvmexp.anon_min_pct, uvmexp.exec_min_pct, uvmexp.file_min_pct,
		uvmexp.anon_max_pct, uvmexp.exec_max_pct, uvmexp.file_max_pct, uvmexp.anon_min,
		uvmexp.exec_min, uvmexp.file_min, uvmexp.anon_max, uvmexp.exec_max, uvmexp.file_max };
	for (size_t i = 0; i < sizeof want / sizeof want[0]; i++)
		EXPECT_EQ(got[i], want[i]) << i;
}

TEST(PageRecords, CoverTheBoardsMemoryAfterTheSteal)
{
	/* The board's records are 56 bytes and its buckets 16, two lists of one colour. */
	for (uint32_t mb = 1; mb <= 256; mb++) {
		uint32_t P = mb * 256;
		uint32_t N = uvm_page_nrecords(P, 56);
		uint32_t stolen = (2 * 16 + N * 56 + 4095) / 4096;
		// Each frame left after the steal needs a record, and there must not be more records than
		// frames. For 1 MB, P is 256; the formula of the test above gives 257 * 4096 / 4152 = 253
		// records, which take 4 frames and leave 252.
		EXPECT_GE(N, P - stolen) << mb << " MB";
		EXPECT_LE(N, P) << mb << " MB";
	}
}

TEST(PageInit, Panics)
{
	uvmfake::reset_all();
	// The reset leaves two segments loaded, so the count is cleared to get a machine without
	// memory.
	vm_nphysseg = 0;
	vaddr_t s, e;
	try {
		uvm_page_init(&s, &e);
		FAIL();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "uvm_page_bootstrap: no memory pre-allocated");
	}
	uvmfake::reset_all();
	vxhost::console_clear();
	// Both table slots are in use, so the segment is dropped with a message and the count stays 2.
	// The message prints frames in hex: 3000 is 0xbb8 and 3010 is 0xbc2.
	uvm_page_physload(3000, 3010, 3000, 3010, 0);
	EXPECT_EQ(vxhost::console(),
	    "uvm_page_physload: unable to load physical memory segment\n"
	    "\t2 segments allocated, ignoring 0xbb8 -> 0xbc2\n"
	    "\tincrease VM_PHYSSEG_MAX\n");
	EXPECT_EQ(vm_nphysseg, 2);
	uvm_page_init(&s, &e);
	// Lowering the count makes room in the table, so the refusal below can only come from the page
	// layer being initialised already.
	vm_nphysseg = 1;
	try {
		uvm_page_physload(3000, 3010, 3000, 3010, 0);
		FAIL();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "uvm_page_physload: tried to add RAM after vm_mem_init");
	}
}

TEST_F(Pages, ReserveRows)
{
	struct uvm_object kobj, obj;
	init_object(&kobj, UVM_OBJ_KERN);
	init_object(&obj);
	daemon_lwp.l_proc = &daemon;
	other_lwp.l_proc = &other;
	// One allocation attempt: the free count it starts from, the owning object, the flags, the
	// current lwp, and whether a page must come back.
	struct Row {
		int free;
		struct uvm_object *o;
		int flags;
		struct lwp *who;
		bool ok;
	};
	// With a kernel reserve of 5 and a daemon reserve of 1, six free pages serve an ordinary
	// request and five do not. At five, either the reserve flag or the kernel object opens the
	// reserve. At one, the caller must also belong to the daemon process; being the daemon without
	// flag or kernel object is not enough. With two free pages another process may still use the
	// flag.
	const Row rows[] = {
		{ 6, &obj, 0, nullptr, true },
		{ 5, &obj, 0, nullptr, false },
		{ 5, &obj, UVM_PGA_RESERVEOK, nullptr, true },
		{ 5, &kobj, 0, nullptr, true },
		{ 1, nullptr, UVM_PGA_RESERVEOK, &daemon_lwp, true },
		{ 1, nullptr, 0, &daemon_lwp, false },
		{ 1, &kobj, 0, &daemon_lwp, true },
		{ 1, nullptr, UVM_PGA_RESERVEOK, &other_lwp, false },
		{ 2, nullptr, UVM_PGA_RESERVEOK, &other_lwp, true },
	};
	uint64_t off = 0;
	for (const Row &r : rows) {
		std::vector<struct vm_page *> held = drain_to(r.free);
		// Set again for each row because drain_to puts the former daemon back before it returns.
		uvm.daemon_proc = &daemon;
		curlwp = r.who;
		struct vm_page *pg = uvm_pagealloc(r.o, r.o ? off : 0, nullptr, r.flags);
		curlwp = nullptr;
		EXPECT_EQ(pg != nullptr, r.ok) << "free " << r.free << " flags " << r.flags;
		if (pg != nullptr) {
			// A new page comes back busy, clean and with contents not yet filled in; PG_TABLED is
			// added only when an object owns it.
			EXPECT_EQ(pg->flags, PG_BUSY | PG_CLEAN | PG_FAKE | (r.o ? PG_TABLED : 0));
			EXPECT_EQ(pg->pqflags, 0);
			uvm_pagefree(pg);
		}
		off += 4096;
		for (struct vm_page *h : held)
			uvm_pagefree(h);
		ASSERT_EQ(uvm_page_check(), nullptr);
	}
}

TEST_F(Pages, LowMemoryWakesTheDaemonEvenOnFailure)
{
	// Puts the minimum one above the current count, so the allocation leaves memory low. It still
	// succeeds, and the daemon is woken once on its own channel.
	uvmexp.freemin = uvmexp.free + 1;
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], &uvm.daemon_chan);
	uvm_pagefree(pg);

	/* Below the free target with enough inactive pages: no wake-up. */
	vxhost::wakeups().clear();
	// With the minimum at 0 only the second condition is left: free below its target together with
	// too few inactive pages. The inactive count is 0, which is not below a target of 0.
	uvmexp.freemin = 0;
	uvmexp.free_target = uvmexp.free + 1;
	uvmexp.inactive_target = 0;
	uvm_pagefree(uvm_pagealloc(nullptr, 0, nullptr, 0));
	EXPECT_TRUE(vxhost::wakeups().empty());
	// Now 0 inactive pages are below the target of 1, so both halves of the condition hold.
	uvmexp.inactive_target = 1;
	uvm_pagefree(uvm_pagealloc(nullptr, 0, nullptr, 0));
	EXPECT_EQ(vxhost::wakeups().size(), 1u);
}

TEST_F(Pages, ZeroFillPrefersKnownZeroPages)
{
	struct vm_page *z = uvm_pagealloc(nullptr, 0, nullptr, 0);
	std::memset(vxhost::phys_ptr(z->pa), 0, 4096);
	// The memory is really cleared before the flag is set, because a later zero-fill allocation
	// trusts the flag and hands the page out without clearing it. The flag must be in place before
	// the free, which picks the queue by it.
	z->flags |= PG_ZERO;
	uvm_pagefree(z);
	EXPECT_EQ(uvmexp.zeroed, 1);

	/* Without zero-fill the unknown queue comes first: the zero page is spared. */
	struct vm_page *u = uvm_pagealloc(nullptr, 0, nullptr, 0);
	EXPECT_NE(u, z);
	EXPECT_EQ(uvmexp.zeroed, 1);

	unsigned long calls = vxhost::zero_page_calls();
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZEROFILL);
	EXPECT_EQ(pg, z);
	EXPECT_EQ(vxhost::zero_page_calls(), calls);
	EXPECT_EQ(uvmexp.zero_hits, 1);
	EXPECT_EQ(uvmexp.zeroed, 0);
	// PG_ZERO is gone once the page is handed out, and a zero-filled page does not carry PG_CLEAN,
	// unlike one from a plain allocation.
	EXPECT_EQ(pg->flags, PG_BUSY | PG_FAKE);

	/* No known-zero page left: the page is zeroed, counted as a miss. */
	std::memset(vxhost::phys_ptr(tailq_first(&uvm.free_lists[0][0].pgfl_queues[0])->pa), 0xee, 4096);
	struct vm_page *m = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZEROFILL);
	EXPECT_EQ(vxhost::zero_page_calls(), calls + 1);
	EXPECT_EQ(uvmexp.zero_misses, 1);
	// The page at the head of the queue was filled with 0xee above, so a zero byte here comes from
	// the clearing and not from old contents.
	EXPECT_EQ(vxhost::phys_ptr(m->pa)[17], 0);
	EXPECT_EQ(m->flags, PG_BUSY | PG_FAKE);
	uvm_pagefree(u);
	uvm_pagefree(pg);
	uvm_pagefree(m);
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(Pages, RecolorGivesConsecutiveColours)
{
	uvm_page_recolor(4);
	ASSERT_EQ(uvmexp.colors, 4);
	EXPECT_EQ(uvmexp.color_mask, 3);
	ASSERT_EQ(uvm_page_check(), nullptr);
	std::vector<struct vm_page *> v;
	for (int i = 0; i < 9; i++)
		v.push_back(uvm_pagealloc(nullptr, 0, nullptr, 0));
	// The colour is the frame number modulo 4. The starting colour does not matter: if it is 2,
	// the pages must run 2, 3, 0, 1, 2 and so on, each allocation counting as a colour hit.
	uint32_t c0 = (v[0]->pa >> 12) & 3;
	for (int i = 0; i < 9; i++)
		EXPECT_EQ((v[i]->pa >> 12) & 3, (c0 + i) & 3) << i;
	EXPECT_EQ(uvmexp.color_hits, 9);
	for (auto *pg : v)
		uvm_pagefree(pg);
	/* A second recolouring frees the first one's buckets. */
	long live = vxhost::malloc_live();
	uvm_page_recolor(8);
	// The bucket allocation for 8 colours is balanced by the release of the one for 4, so the
	// number of live allocations is unchanged.
	EXPECT_EQ(vxhost::malloc_live(), live);
	EXPECT_EQ(uvm_page_check(), nullptr);
	// The number of colours only grows: a request for fewer leaves the 8 in place.
	uvm_page_recolor(2);
	EXPECT_EQ(uvmexp.colors, 8);
}

TEST_F(Pages, RecolorWithoutMemoryKeepsTheBuckets)
{
	vxhost::console_clear();
	// Makes the next allocation fail. The message says 8 buckets because there are 4 colours on
	// each of two free lists; the single colour stays in use and the queues remain consistent.
	vxhost::malloc_fail_at(0);
	uvm_page_recolor(4);
	EXPECT_EQ(uvmexp.colors, 1);
	EXPECT_EQ(vxhost::console(), "WARNING: unable to allocate 8 page color buckets\n");
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(Pages, ColourMissMovesTheCursor)
{
	uvm_page_recolor(2);
	/* Empty colour 0 of both lists so the wanted colour misses. */
	std::vector<struct vm_page *> held;
	for (;;) {
		struct vm_page *pg = tailq_first(&uvm.free_lists[0][0].pgfl_queues[PGFL_UNKNOWN]);
		if (pg == nullptr)
			break;
		// Each allocation advances the cursor, so it is set back to colour 0 before each one;
		// otherwise every second page would come from colour 1.
		uvm.next_color = 0;
		held.push_back(uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_RESERVEOK));
	}
	int misses = uvmexp.color_misses;
	uvm.next_color = 0;
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ((pg->pa >> 12) & 1, 1u);
	EXPECT_EQ(uvmexp.color_misses, misses + 1);
	// Colour 0 was wanted and colour 1 was found, so the cursor goes one past the colour actually
	// taken: (1 + 1) & 1 = 0. Advancing from the wanted colour would have left it at 1.
	EXPECT_EQ(uvm.next_color, 0);
	held.push_back(pg);
	for (auto *h : held)
		uvm_pagefree(h);
}

TEST_F(Pages, StrategiesAndTheirPanics)
{
	/* Everything is on list 0: only-list 1 finds nothing, prefer 1 falls back to 0. */
	EXPECT_EQ(uvm_pagealloc_strat(nullptr, 0, nullptr, 0, UVM_PGA_STRAT_ONLYLIST, 1), nullptr);
	struct vm_page *pg = uvm_pagealloc_strat(nullptr, 0, nullptr, 0, UVM_PGA_STRAT_PREFER, 1);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(uvm_page_lookup_freelist(pg), 0);
	uvm_pagefree(pg);
	try {
		uvm_pagealloc_strat(nullptr, 0, nullptr, 0, 3, 0);
		FAIL();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "uvm_pagealloc_strat: bad strat 3");
	}
	// Only lists 0 and 1 exist, so list 2 is out of range and panics instead of reporting that no
	// page was found.
	EXPECT_THROW(uvm_pagealloc_strat(nullptr, 0, nullptr, 0, UVM_PGA_STRAT_ONLYLIST, 2),
	    vxhost::Panic);
	struct uvm_object o;
	init_object(&o);
	struct anon a {};
	// A page has one owner: passing both an object and an anon panics. So does an offset such as
	// 0x800, which is not a multiple of the page size.
	EXPECT_THROW(uvm_pagealloc(&o, 0, &a, 0), vxhost::Panic);
	EXPECT_THROW(uvm_pagealloc(&o, 0x800, nullptr, 0), vxhost::Panic);
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(Pages, LoanedAnonPageWithTwoLoansStaysOut)
{
	struct anon anon {};
	anon.an_ref = 1;
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, &anon, 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(anon.an_page, pg);
	EXPECT_EQ(uvmexp.anon_pages, 1);
	uvm_pageactivate(pg);
	/* Lent out twice and no longer the anon's own page. */
	pg->pqflags &= (uint16_t)~PQ_ANON;
	// The flag was cleared by hand, so the counter has to follow by hand too, or the two would
	// disagree when the page is freed.
	uvmexp.anon_pages--;
	pg->loan_count = 2;
	int free = uvmexp.free, active = uvmexp.active;
	// With loans outstanding the free only cuts the link to the anon, takes the page off the
	// active queue and drops one loan. The page stays off the free list, so the free count does
	// not move.
	uvm_pagefree(pg);
	EXPECT_EQ(pg->loan_count, 1);
	EXPECT_EQ(pg->uanon, nullptr);
	EXPECT_EQ(anon.an_page, nullptr);
	EXPECT_EQ(pg->pqflags, 0);
	EXPECT_EQ(uvmexp.free, free);
	EXPECT_EQ(uvmexp.active, active - 1);
	EXPECT_EQ(pg->flags & (PG_BUSY | PG_WANTED | PG_RELEASED), 0);
	/* The borrower's free returns it. */
	pg->loan_count = 0;
	uvm_pagefree(pg);
	EXPECT_EQ(uvmexp.free, free + 1);
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(Pages, VnodeHeldFromFirstPageToLast)
{
	struct vnode vp {};
	init_object(&vp.v_uobj, 1, &uvm_vnodeops);
	struct vnode xp {};
	init_object(&xp.v_uobj, 1, &uvm_vnodeops);
	// This flag alone makes the pages of the vnode count as exec pages instead of file pages.
	xp.v_flag = VEXECMAP;

	struct vm_page *a = uvm_pagealloc(&vp.v_uobj, 0, nullptr, 0);
	struct vm_page *b = uvm_pagealloc(&vp.v_uobj, 4096, nullptr, 0);
	struct vm_page *x = uvm_pagealloc(&xp.v_uobj, 0, nullptr, 0);
	// Three pages but two holds: the second page of vp adds none, as the hold belongs to the vnode
	// having pages at all.
	ASSERT_EQ(uvmfake::holds().size(), 2u);
	EXPECT_EQ(uvmfake::holds()[0].vp, &vp);
	EXPECT_TRUE(uvmfake::holds()[0].hold);
	EXPECT_EQ(uvmexp.file_pages, 2);
	EXPECT_EQ(uvmexp.exec_pages, 1);
	EXPECT_EQ(vp.v_uobj.uo_npages, 2);
	EXPECT_EQ(uvm_pagelookup(&vp.v_uobj, 4096), b);
	EXPECT_EQ(uvm_pagelookup(&vp.v_uobj, 8192), nullptr);

	// One page of vp remains, so no release is recorded yet; freeing the last one adds the third
	// record, with hold false.
	uvm_pagefree(a);
	EXPECT_EQ(uvmfake::holds().size(), 2u);
	uvm_pagefree(b);
	ASSERT_EQ(uvmfake::holds().size(), 3u);
	EXPECT_EQ(uvmfake::holds()[2].vp, &vp);
	EXPECT_FALSE(uvmfake::holds()[2].hold);
	EXPECT_EQ(uvmexp.file_pages, 0);
	uvm_pagefree(x);
	EXPECT_EQ(uvmexp.exec_pages, 0);
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(Pages, AnonymousObjectPagesCountAsAnon)
{
	struct uvm_object ao;
	init_object(&ao, 1, &aobj_pager);
	struct vm_page *pg = uvm_pagealloc(&ao, 0, nullptr, 0);
	// The page belongs to an object, yet the pager of that object makes it count as anonymous
	// memory.
	EXPECT_EQ(uvmexp.anon_pages, 1);
	EXPECT_EQ(uvm_page_check(), nullptr);
	uvm_pagefree(pg);
	EXPECT_EQ(uvmexp.anon_pages, 0);
}

TEST_F(Pages, IdleZeroingStopsAtFreeAndRestarts)
{
	vm_page_zero_enable = 1;
	uvm.idle_zero = 1;
	// Runnable work is pending, so idle zeroing gives up before it touches a page.
	sched_whichqs = 1;
	uvm_pageidlezero();
	EXPECT_EQ(uvmexp.zeroed, 0);
	sched_whichqs = 0;

	std::memset(vxhost::phys_ptr(vm_physmem[0].pages[0].pa), 0x77, 4096);
	uvm_pageidlezero();
	EXPECT_EQ(uvmexp.zeroed, uvmexp.free);
	EXPECT_EQ(vxhost::zero_page_calls(), (unsigned long)uvmexp.free);
	EXPECT_EQ(vxhost::phys_ptr(vm_physmem[0].pages[0].pa)[5], 0);
	EXPECT_EQ(uvm_page_check(), nullptr);
	// Nothing is left to zero, so this call makes no further clearing and turns idle_zero off.
	uvm_pageidlezero();
	EXPECT_EQ(uvm.idle_zero, 0);
	EXPECT_EQ(vxhost::zero_page_calls(), (unsigned long)uvmexp.free);

	/* A freed page of unknown contents switches zeroing back on. */
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	uvm_pagefree(pg);
	EXPECT_EQ(uvm.idle_zero, 1);
	uvm_pageidlezero();
	EXPECT_EQ(uvmexp.zeroed, uvmexp.free);
}

TEST_F(Pages, UnbusyWakesAndFreesReleased)
{
	struct uvm_object o;
	init_object(&o);
	struct vm_page *a = uvm_pagealloc(&o, 0, nullptr, 0);
	struct vm_page *b = uvm_pagealloc(&o, 4096, nullptr, 0);
	a->flags |= PG_WANTED;
	b->flags |= PG_RELEASED;
	// The null and PGO_DONTCARE entries stand among real pages to show that they are skipped and
	// do not end the walk.
	struct vm_page *arr[] = { a, nullptr, PGO_DONTCARE, b };
	int free = uvmexp.free;
	uvm_page_unbusy(arr, 4);
	EXPECT_EQ(a->flags & (PG_BUSY | PG_WANTED), 0);
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	// Waiters for a page sleep on the address of its record, so that is the channel woken.
	EXPECT_EQ(vxhost::wakeups()[0], a);
	EXPECT_EQ(uvmexp.free, free + 1);
	// Reading b after its free is valid because page records live in the permanent array and only
	// change state.
	EXPECT_EQ(b->pqflags, PQ_FREE);
	EXPECT_EQ(uvm_pagelookup(&o, 4096), nullptr);
	uvm_pageactivate(a);
	EXPECT_EQ(uvm_page_check(), nullptr);
	struct vm_page *c[] = { a };
	// The page has already lost PG_BUSY, and releasing a page that is not busy panics.
	EXPECT_THROW(uvm_page_unbusy(c, 1), vxhost::Panic);
	uvm_pagefree(a);
}

TEST_F(Pages, ReallocReplaceAndCopy)
{
	struct uvm_object o, p;
	init_object(&o);
	init_object(&p);
	struct vm_page *a = uvm_pagealloc(&o, 0, nullptr, 0);
	struct vm_page *a2 = uvm_pagealloc(&o, 8192, nullptr, 0);
	struct vm_page *n = uvm_pagealloc(nullptr, 0, nullptr, 0);
	// The new page takes over the offset and the place in the object's list, ahead of a2. The old
	// page loses its owner but is not freed, so the test still has to give it back.
	uvm_pagereplace(a, n);
	EXPECT_EQ(uvm_pagelookup(&o, 0), n);
	EXPECT_EQ(tailq_first(&o.memq), n);
	EXPECT_EQ(tailq_next(n, &vm_page::listq), a2);
	EXPECT_EQ(a->uobject, nullptr);
	EXPECT_EQ(a->flags & PG_TABLED, 0);
	uvm_pagerealloc(n, &p, 0x5000);
	EXPECT_EQ(uvm_pagelookup(&o, 0), nullptr);
	EXPECT_EQ(uvm_pagelookup(&p, 0x5000), n);
	// Only a2 is left in o, since n moved to the other object together with its count.
	EXPECT_EQ(o.uo_npages, 1);

	std::memset(vxhost::phys_ptr(a->pa), 0x42, 4096);
	uvm_pagecopy(a, a2);
	EXPECT_EQ(vxhost::phys_ptr(a2->pa)[4000], 0x42);
	EXPECT_EQ(a2->flags & PG_CLEAN, 0);
	uvm_pagezero(n);
	EXPECT_EQ(n->flags & PG_CLEAN, 0);
	EXPECT_EQ(vxhost::phys_ptr(n->pa)[0], 0);
	// A null object just removes the page from its owner; the page remains allocated until the
	// free below.
	uvm_pagerealloc(n, nullptr, 0);
	EXPECT_EQ(p.uo_npages, 0);
	uvm_pagefree(a);
	uvm_pagefree(a2);
	uvm_pagefree(n);
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(Pages, QueuesWiringAndCounters)
{
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	uvm_pageactivate(pg);
	EXPECT_EQ(uvmexp.active, 1);
	uvm_pagedeactivate(pg);
	EXPECT_EQ(uvmexp.active, 0);
	EXPECT_EQ(uvmexp.inactive, 1);
	EXPECT_EQ(pg->pqflags, PQ_INACTIVE);
	uvm_pagewire(pg);
	// The wired total counts pages and not wirings: the second call raises wire_count to 2 while
	// the total stays at 1.
	uvm_pagewire(pg);
	EXPECT_EQ(uvmexp.inactive, 0);
	EXPECT_EQ(uvmexp.wired, 1);
	EXPECT_EQ(pg->wire_count, 2);
	uvm_pageunwire(pg);
	EXPECT_EQ(uvmexp.active, 0);
	// Only the last unwiring changes the total, and it puts the page at the tail of the active
	// queue although it was inactive before it was wired.
	uvm_pageunwire(pg);
	EXPECT_EQ(uvmexp.wired, 0);
	EXPECT_EQ(uvmexp.active, 1);
	EXPECT_EQ(tailq_last(&uvm.active_queue, &vm_page::pageq), pg);
	pg->flags &= (uint16_t)~PG_BUSY;
	EXPECT_EQ(uvm_page_check(), nullptr);
	// Freeing a page that is still wired must take it out of the wired total as well.
	uvm_pagewire(pg);
	uvm_pagefree(pg);
	EXPECT_EQ(uvmexp.wired, 0);
	EXPECT_EQ(uvm_page_check(), nullptr);
}

TEST_F(Pages, FreeListLevelIsTheTtyMask)
{
	uint32_t before = vxhost::status();
	int s = uvm_lock_fpageq();
	// Within the mask 0xff00 the lock clears the bits of 0x3f00 and leaves the other two as they
	// were: a field of 0xff00 becomes 0xc000. The value returned by the lock is what restores the
	// former state.
	EXPECT_EQ(vxhost::status() & 0xff00u, before & 0xff00u & ~0x3f00u);
	uvm_unlock_fpageq(s);
	EXPECT_EQ(vxhost::status(), before);
}

TEST_F(Pages, RandomWalk)
{
	// Setting the environment variable to whatever value raises each walk from 3000 to 200000
	// steps.
	int steps = std::getenv("VORLIX_LONG_RANDOM") ? 200000 : 3000;
	for (uint32_t seed : { 1u, 2u, 17u, 4242u }) {
		uvmfake::reset_all();
		uvm_page_init(&kvs, &kve);
		// The odd seeds 1 and 17 run with four colours, the even seeds 2 and 4242 with one.
		uvm_page_recolor(seed % 2 ? 4 : 1);
		static uvm_page_walk w;
		int step;
		const char *e = uvm_page_random_walk(w, seed, steps, &step);
		EXPECT_EQ(e, nullptr) << "seed " << seed << " step " << step << ": " << e;
		// At the end of a walk each managed page must be free again, so a leaked page shows up
		// here even when the walk reports no error.
		EXPECT_EQ(uvmexp.free, uvmexp.vmpages);
	}
}
} // namespace
