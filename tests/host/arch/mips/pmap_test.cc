// The pmap on the software TLB, the recording cache operations and the page-allocator
// stand-in: the listed cases, the colour cases and a seeded random sequence against a
// model of the mappings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "machine/host.h"
#include "machine/standin_physmem.h"
#include "machine/standin_tlb.h"

using namespace vx;

#include "pmap_fixture.h"

namespace {

// The expected words combine the frame number shifted left by 6, the cache bits (0x18 cached, 0x10
// uncached), D 0x4, V 0x2 and G 0x1. The two top bits are for software: 0x80000000 marks a wired
// mapping and 0x40000000 a read-only one.
TEST_F(Pmap, EntryValues)
{
	struct pmap *pm = create();
	paddr_t pa = frame(1);
	// For frame(1) the frame number is 16 + 200 + 1 = 217, or 0xd9, so pa is 0xd9000 and fr is
	// 0x3640.
	uint32_t fr = (uint32_t)(pa >> 12) << 6;
	struct Case { struct pmap *pm; vaddr_t va; paddr_t pa; int prot, flags; uint32_t want; };
	// The order matters. The second row must find pa still unmodified to get 0x2 without D; the
	// third enters it for a write, which marks the page modified. DEVICE_PA is unmanaged, so there
	// is no modified state to track and a writable mapping gets D at once: frame 0xf00 shifted by
	// 6 is 0x3c000, with 0x16 for uncached, D and V.
	Case cases[] = {
		{pm, 0x1000, pa, VM_PROT_READ, 0, fr | CACHED | 0x40000002},
		{pm, 0x2000, pa, VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ, fr | CACHED | 0x2},
		{pm, 0x3000, pa, VM_PROT_READ | VM_PROT_WRITE, VM_PROT_WRITE, fr | CACHED | 0x6},
		{pm, 0x4000, DEVICE_PA, VM_PROT_READ | VM_PROT_WRITE, 0, 0x3c000 | 0x16},
		{pm, 0x5000, DEVICE_PA, VM_PROT_READ, 0, 0x3c000 | 0x40000012},
		{pmap_kernel(), KVA + 0x8000, frame(2), VM_PROT_READ, PMAP_WIRED,
		    ((uint32_t)(frame(2) >> 12) << 6) | CACHED | 0xc0000003},
	};
	for (const Case &c : cases) {
		ASSERT_EQ(pmap_enter(c.pm, c.va, c.pa, c.prot, c.flags), 0);
		EXPECT_EQ(entry(c.pm, c.va), c.want) << std::hex << c.va;
	}
	/* Page 0x3000 was entered for a write: the page is modified, so later entries get D. */
	ASSERT_EQ(pmap_enter(pm, 0x6000, pa, VM_PROT_READ | VM_PROT_WRITE, 0), 0);
	EXPECT_EQ(entry(pm, 0x6000), fr | CACHED | 0x6);
	pmap_kenter_pa(KVA + 0x9000, DEVICE_PA, VM_PROT_READ | VM_PROT_WRITE);
	EXPECT_EQ(entry(pmap_kernel(), KVA + 0x9000), 0x3c000u | 0x80000017u);
	pmap_kenter_pa(KVA + 0xa000, pa, VM_PROT_READ);
	EXPECT_EQ(entry(pmap_kernel(), KVA + 0xa000), fr | CACHED | 0xc0000003u);
	// An unused kernel entry is 1, not 0. A TLB entry covers an even and odd page pair and is
	// global only if both halves have G, so an invalid neighbour has to keep the bit.
	EXPECT_EQ(entry(pmap_kernel(), KVA + 0xb000), 1u);
	pmap_kremove(KVA + 0x9000, 0x2000);
	EXPECT_EQ(entry(pmap_kernel(), KVA + 0x9000), 1u);
}

TEST_F(Pmap, FirstStoreTrapsAndMarksModified)
{
	struct pmap *pm = create();
	// touch() looks up with the current ASID and refills from segbase, so the pmap must be
	// activated before an access can succeed.
	run(1, pm);
	paddr_t pa = frame(3);
	ASSERT_EQ(pmap_enter(pm, 0x10000, pa, VM_PROT_READ | VM_PROT_WRITE, 0), 0);
	EXPECT_EQ(entry(pm, 0x10000) & 0x4, 0u);
	EXPECT_FALSE(pmap_is_modified(page(pa)));
	// The store misses and refills, finds D clear on a writable entry, then sets D in the table
	// and the TLB and marks the page modified.
	EXPECT_EQ(touch(0x10000, true), Access::ok);
	EXPECT_NE(entry(pm, 0x10000) & 0x4, 0u);
	EXPECT_TRUE(pmap_is_modified(page(pa)));
	EXPECT_TRUE(pmap_is_referenced(page(pa)));
	int i = vxhost::tlb_probe(0x10000, pm->pm_asid);
	ASSERT_GE(i, 1);
	// The mask strips the two software bits, which exist only in the page table and are not loaded
	// into the TLB.
	EXPECT_EQ(vxhost::tlb_entry(i).lo0, entry(pm, 0x10000) & 0x3fffffffu);
}

TEST_F(Pmap, AsidWrap)
{
	struct pmap *a = create();
	run(1, a);
	ASSERT_EQ(pmap_enter(a, 0x20000, frame(4), VM_PROT_READ, 0), 0);
	ASSERT_EQ(touch(0x20000, false), Access::ok);
	// A kernel mapping is loaded as well, to show later that the wrap spares global entries.
	ASSERT_EQ(pmap_enter(pmap_kernel(), KVA + 0x4000, frame(5), VM_PROT_READ, 0), 0);
	ASSERT_EQ(touch(KVA + 0x4000, false), Access::ok);
	unsigned gen = pmap_asid_generation;
	EXPECT_EQ(a->pm_asid, 1u);

	/* ASIDs 2..255 go to other address spaces; the next request wraps. */
	struct pmap *b = create();
	// Clearing pm_asid forces pmap_asid_alloc to hand out a new number, so one pmap can use up the
	// remaining values of the 8-bit space.
	for (unsigned n = 2; n <= 255; n++) {
		b->pm_asid = 0;
		pmap_asid_alloc(b);
		EXPECT_EQ(b->pm_asid, n);
	}
	vxhost::tlb_calls().clear();
	b->pm_asid = 0;
	// The wrap restarts at 1 in a new generation. Address space a had ASID 1, so its entries must
	// be flushed first or b would hit translations that belong to a.
	pmap_asid_alloc(b);
	EXPECT_EQ(b->pm_asid, 1u);
	EXPECT_EQ(pmap_asid_generation, gen + 1);
	ASSERT_EQ(vxhost::tlb_calls().size(), 1u);
	EXPECT_EQ(vxhost::tlb_calls()[0].op, "TBIAP");
	EXPECT_EQ(vxhost::tlb_calls()[0].arg, 48u);
	EXPECT_EQ(vxhost::tlb_probe(0x20000, 1), -1) << "the old ASID's entry survived the wrap";
	// Global entries match under any ASID; 99 is an arbitrary one.
	EXPECT_GE(vxhost::tlb_probe(KVA + 0x4000, 99), 1) << "a global entry was flushed";

	/* The stale pmap gets no TLB operations until it is activated again. */
	vxhost::tlb_calls().clear();
	// Here a still records ASID 1 from the old generation, while b now owns that number. A TLB
	// operation under it would act on b's entries, so pmap_remove and pmap_enter must change only
	// the tables.
	pmap_remove(a, 0x20000, 0x21000);
	ASSERT_EQ(pmap_enter(a, 0x20000, frame(4), VM_PROT_READ, 0), 0);
	EXPECT_TRUE(vxhost::tlb_calls().empty());
	// Activation notices the stale generation and allocates again; b took 1, so a gets 2.
	run(1, a);
	EXPECT_EQ(a->pm_asid, 2u);
	EXPECT_EQ(a->pm_asidgen, gen + 1);
	EXPECT_EQ(vxhost::tlb_asid(), 2u);
	EXPECT_EQ(segbase, a->pm_segtab);
}

TEST_F(Pmap, ReenterAndReplace)
{
	struct pmap *pm = create();
	paddr_t p1 = frame(6), p2 = frame(7);
	ASSERT_EQ(pmap_enter(pm, 0x30000, p1, VM_PROT_READ, PMAP_WIRED), 0);
	// Entering the same frame at the same address again must update the entry in place: one list
	// entry, one resident page, one wired count.
	ASSERT_EQ(pmap_enter(pm, 0x30000, p1, VM_PROT_READ | VM_PROT_WRITE, PMAP_WIRED), 0);
	EXPECT_EQ(list_of(p1).size(), 1u);
	EXPECT_EQ(pm->pm_stats.resident_count, 1);
	EXPECT_EQ(pm->pm_stats.wired_count, 1) << "a re-entered wired mapping counted twice";
	EXPECT_EQ(entry(pm, 0x30000) & 0x40000000u, 0u);
	ASSERT_EQ(pmap_enter(pm, 0x30000, p1, VM_PROT_READ, 0), 0);
	EXPECT_EQ(pm->pm_stats.wired_count, 0) << "the wired bit went, the count stayed";
	EXPECT_EQ(entry(pm, 0x30000) & 0x80000000u, 0u);

	// A different frame at an occupied address first undoes the old mapping, so p1's list empties
	// while the resident count stays at 1.
	ASSERT_EQ(pmap_enter(pm, 0x30000, p2, VM_PROT_READ, PMAP_WIRED), 0);
	EXPECT_TRUE(list_of(p1).empty());
	EXPECT_EQ(list_of(p2).size(), 1u);
	EXPECT_EQ(pm->pm_stats.resident_count, 1);
	EXPECT_EQ(pm->pm_stats.wired_count, 1);
	paddr_t out = 0;
	EXPECT_TRUE(pmap_extract(pm, 0x30123, &out));
	// The page offset is carried over: 0x30123 yields p2 with 0x123 in its low bits.
	EXPECT_EQ(out, p2 | 0x123);
}

TEST_F(Pmap, PageProtect)
{
	struct pmap *a = create(), *b = create();
	paddr_t pa = frame(8);
	ASSERT_EQ(pmap_enter(a, 0x40000, pa, VM_PROT_ALL, VM_PROT_WRITE), 0);
	ASSERT_EQ(pmap_enter(b, 0x41000, pa, VM_PROT_ALL, 0), 0);
	ASSERT_EQ(pmap_enter(pmap_kernel(), KVA + 0x3000, pa, VM_PROT_ALL, 0), 0);
	uint32_t before = entry(a, 0x40000);
	// A protection that includes write takes nothing away, so the entries and the list must come
	// through unchanged.
	pmap_page_protect(page(pa), VM_PROT_READ | VM_PROT_WRITE);
	EXPECT_EQ(entry(a, 0x40000), before);
	EXPECT_EQ(list_of(pa).size(), 3u);
	pmap_page_protect(page(pa), VM_PROT_READ);
	// The mask selects the read-only bit and D together; the expected value has read-only set and
	// D clear, so the next store faults.
	EXPECT_EQ(entry(a, 0x40000) & 0x40000004u, 0x40000000u);
	EXPECT_EQ(entry(b, 0x41000) & 0x40000004u, 0x40000000u);
	EXPECT_EQ(list_of(pa).size(), 3u);
	pmap_page_protect(page(pa), VM_PROT_NONE);
	EXPECT_TRUE(list_of(pa).empty());
	EXPECT_EQ(a->pm_stats.resident_count + b->pm_stats.resident_count, 0);
	// The removed kernel entry falls back to the G bit alone, while a removed user entry becomes
	// 0.
	EXPECT_EQ(entry(pmap_kernel(), KVA + 0x3000), 1u);
	EXPECT_TRUE(pmap_is_modified(page(pa))) << "removing the mappings lost the attributes";
}

TEST_F(Pmap, PageRemoveUnwiredKeepsWiredMappings)
{
	struct pmap *a = create(), *b = create(), *c = create();
	paddr_t pa = frame(11);
	/* Wired and unwired mappings interleaved, a wired one at the list's head. */
	ASSERT_EQ(pmap_enter(a, 0x40000, pa, VM_PROT_READ, PMAP_WIRED), 0);
	ASSERT_EQ(pmap_enter(b, 0x41000, pa, VM_PROT_READ, 0), 0);
	ASSERT_EQ(pmap_enter(c, 0x42000, pa, VM_PROT_READ, PMAP_WIRED), 0);
	ASSERT_EQ(pmap_enter(pmap_kernel(), KVA + 0x4000, pa, VM_PROT_READ, 0), 0);
	ASSERT_EQ(list_of(pa).size(), 4u);
	// Unwired entries have to be unlinked while the list is being walked, with wired neighbours
	// left in place. Two of the four mappings go: b's and the kernel's.
	pmap_page_remove_unwired(page(pa));
	EXPECT_EQ(list_of(pa).size(), 2u);
	paddr_t out;
	EXPECT_TRUE(pmap_extract(a, 0x40000, &out));
	EXPECT_TRUE(pmap_extract(c, 0x42000, &out));
	EXPECT_FALSE(pmap_extract(b, 0x41000, &out));
	EXPECT_FALSE(pmap_extract(pmap_kernel(), KVA + 0x4000, &out));
	EXPECT_EQ(a->pm_stats.wired_count + c->pm_stats.wired_count, 2);
	EXPECT_EQ(b->pm_stats.resident_count, 0);
	pmap_page_remove_unwired(page(pa));
	EXPECT_EQ(list_of(pa).size(), 2u) << "only wired mappings left";
}

TEST_F(Pmap, RemoveFromUnmappedSegment)
{
	struct pmap *pm = create();
	/* Nothing below 4 MB has a page table; two pages just above it are mapped. */
	ASSERT_EQ(pmap_enter(pm, 0x400000, frame(9), VM_PROT_READ, 0), 0);
	ASSERT_EQ(pmap_enter(pm, 0x401000, frame(10), VM_PROT_READ, 0), 0);
	ASSERT_EQ(pmap_enter(pm, 0x800000, frame(11), VM_PROT_READ, 0), 0);
	EXPECT_EQ(pm->pm_segtab->seg_tab[0], nullptr);
	// The range starts in the last page of segment 0, which has no page table. The walk must skip
	// to 0x400000, remove that one page and stop before 0x401000, without allocating a table for
	// the empty segment.
	pmap_remove(pm, 0x3ff000, 0x401000);
	EXPECT_FALSE(pmap_extract(pm, 0x400000, nullptr));
	EXPECT_TRUE(pmap_extract(pm, 0x401000, nullptr));
	EXPECT_TRUE(pmap_extract(pm, 0x800000, nullptr));
	EXPECT_EQ(pm->pm_stats.resident_count, 2);
	EXPECT_EQ(pm->pm_segtab->seg_tab[0], nullptr);
}

TEST_F(Pmap, UnwireAndExtract)
{
	struct pmap *pm = create();
	ASSERT_EQ(pmap_enter(pm, 0x50000, frame(12), VM_PROT_READ, 0), 0);
	vxhost::console_clear();
	uint32_t before = entry(pm, 0x50000);
	// Unwiring a mapping that is not wired only prints a message. The wired count must stay at 0
	// and not go negative.
	pmap_unwire(pm, 0x50000);
	char want[128];
	::snprintf(want, sizeof want, "pmap_unwire: wiring for pmap %p va 0x%lx didn't change!\n",
	    (void *)pm, 0x50000ul);
	EXPECT_EQ(vxhost::console(), want);
	EXPECT_EQ(entry(pm, 0x50000), before);
	EXPECT_EQ(pm->pm_stats.wired_count, 0);

	ASSERT_EQ(pmap_enter(pm, 0x51000, frame(13), VM_PROT_READ, PMAP_WIRED), 0);
	pmap_unwire(pm, 0x51000);
	EXPECT_EQ(pm->pm_stats.wired_count, 0);
	EXPECT_EQ(entry(pm, 0x51000) & 0x80000000u, 0u);

	::snprintf(want, sizeof want, "pmap_unwire: pmap %p va 0x%lx invalid STE", (void *)pm, 0x9000000ul);
	// The two panics tell the levels apart: 0x9000000 lies in segment 36, which has no page table,
	// while 0x52000 has a table but no valid entry.
	EXPECT_EQ(panic_of([&] { pmap_unwire(pm, 0x9000000); }), want);
	::snprintf(want, sizeof want, "pmap_unwire: pmap %p va 0x%lx invalid PTE", (void *)pm, 0x52000ul);
	EXPECT_EQ(panic_of([&] { pmap_unwire(pm, 0x52000); }), want);

	// A marker value, since a failed pmap_extract must leave the caller's variable untouched.
	paddr_t out = 0x5a5a;
	EXPECT_FALSE(pmap_extract(pm, 0x9000000, &out));
	EXPECT_EQ(out, 0x5a5au);
	// KSEG0 addresses are not in the kernel page table, virtual_end is the first address past it,
	// and KVA - PAGE_SIZE lies just below it. Each must be refused before it is turned into an
	// index.
	EXPECT_FALSE(pmap_extract(pmap_kernel(), 0x80001000, &out));
	EXPECT_FALSE(pmap_extract(pmap_kernel(), virtual_end, &out));
	EXPECT_EQ(pmap_pte(pmap_kernel(), virtual_end), nullptr);
	EXPECT_EQ(pmap_pte(pmap_kernel(), KVA - PAGE_SIZE), nullptr);
	EXPECT_EQ(out, 0x5a5au);
}

TEST_F(Pmap, Panics)
{
	struct pmap *pm = create();
	EXPECT_EQ(panic_of([&] { pmap_enter(pmap_kernel(), 0x80000000, frame(1), 1, 0); }),
	    "pmap_enter: kva too big");
	// virtual_end is exclusive, so it is already out of range.
	EXPECT_EQ(panic_of([&] { pmap_enter(pmap_kernel(), virtual_end, frame(1), 1, 0); }),
	    "pmap_enter: kva too big");
	EXPECT_EQ(panic_of([&] { pmap_enter(pm, 0x80000000, frame(1), 1, 0); }),
	    "pmap_enter: uva too big");
	// pmap_kenter_pa requires an invalid entry, so the second call on the same address trips its
	// assertion.
	pmap_kenter_pa(KVA + 0x1000, DEVICE_PA, VM_PROT_READ);
	std::string p = panic_of([&] { pmap_kenter_pa(KVA + 0x1000, DEVICE_PA, VM_PROT_READ); });
	EXPECT_NE(p.find("!mips_pg_v(pte->pt_entry)"), std::string::npos) << p;
	EXPECT_NE(p.find("sys/arch/mips/mips/pmap"), std::string::npos) << p;
	EXPECT_NE(p.find("1393"), std::string::npos) << p;
	pmap_kremove(KVA + 0x1000, PAGE_SIZE);

	// With no pages to hand out, 0xc00000 in segment 3 cannot get its page table. PMAP_CANFAIL
	// turns that into ENOMEM with the slot left null; without the flag pmap_enter panics.
	vxhost::set_page_limit(0);
	EXPECT_EQ(pmap_enter(pm, 0xc00000, frame(1), VM_PROT_READ, PMAP_CANFAIL), ENOMEM);
	EXPECT_EQ(pm->pm_segtab->seg_tab[3], nullptr);
	EXPECT_EQ(panic_of([&] { pmap_enter(pm, 0xc00000, frame(1), VM_PROT_READ, 0); }),
	    "pmap_enter: cannot allocate segmap");
	// The limit has to be lifted again, since it applies to the shared page allocator and not just
	// to this pmap.
	vxhost::set_page_limit(-1);
}

TEST_F(Pmap, ListEntryExhaustion)
{
	struct pmap *pm = create();
	paddr_t pa = frame(14);
	// This first mapping brings in the page table of segment 0 before pages run out. The loop
	// stays below 4 MB, so a later failure can come only from the list entries.
	ASSERT_EQ(pmap_enter(pm, 0x0, pa, VM_PROT_READ, 0), 0);
	vxhost::set_page_limit(0);
	/* The pool's reserve runs out; then a refusal with 0x20 changes nothing. */
	vaddr_t va = PAGE_SIZE;
	int error = 0;
	for (; va < 0x400000; va += PAGE_SIZE)
		if ((error = pmap_enter(pm, va, pa, VM_PROT_READ | VM_PROT_WRITE,
		    VM_PROT_WRITE | PMAP_CANFAIL)) != 0)
			break;
	ASSERT_EQ(error, ENOMEM);
	size_t n = list_of(pa).size();
	// Every page below the failing address was mapped: a refusal at 0x5000 would leave the five
	// mappings 0x0 to 0x4000.
	EXPECT_EQ(n, (size_t)(va / PAGE_SIZE));
	EXPECT_EQ(pm->pm_stats.resident_count, (long)n);
	// A refused enter must leave no trace in the page table, the list or the counts.
	EXPECT_EQ(entry(pm, va), 0u);
	EXPECT_EQ(panic_of([&] { pmap_enter(pm, va, pa, VM_PROT_READ, 0); }),
	    "pmap_enter: pmap_pv_alloc() failed");
	EXPECT_EQ(list_of(pa).size(), n);
	vxhost::set_page_limit(-1);
}

TEST_F(Pmap, CreateDestroyReusesSegmentTables)
{
	size_t before = vxhost::pages_out();
	struct pmap *a = create();
	struct pmap_segtab *st = a->pm_segtab;
	ASSERT_EQ(pmap_enter(a, 0x1000, frame(1), VM_PROT_READ, 0), 0);
	ASSERT_EQ(pmap_enter(a, 0x10000000, frame(2), VM_PROT_READ, 0), 0);
	EXPECT_EQ(vxhost::pages_out(), before + 3);	/* the segment table, two page tables */
	// The count is now 2, so the first pmap_destroy below only drops a reference and the pmap can
	// still be read. A null pmap is accepted and ignored.
	pmap_reference(a);
	pmap_reference(nullptr);
	pmap_remove(a, 0, 0x80000000);
	pmap_destroy(a);
	EXPECT_EQ(a->pm_count, 1);
	destroy(a);
	EXPECT_EQ(free_segtab, st);
	// Both page tables went back to the allocator; the segment table's page stays out, because it
	// is kept on the spare list.
	EXPECT_EQ(vxhost::pages_out(), before + 1);
	struct pmap *b = create();
	EXPECT_EQ(b->pm_segtab, st);
	// The spare list is linked through the first word of each table, so a reused table must have
	// at least slot 0 cleared. A leftover link would be taken for a page table.
	for (int i = 0; i < PMAP_SEGTABSIZE; i++)
		ASSERT_EQ(b->pm_segtab->seg_tab[i], nullptr);
	EXPECT_EQ(b->pm_asid, 0u);

	/* No free page: pmap_create waits with its message until one comes. */
	ASSERT_EQ(free_segtab, nullptr);
	vxhost::set_page_limit(0);
	// The script runs inside the wait and lifts the limit, so the retry succeeds and exactly one
	// wait is recorded.
	vxhost::set_uvm_wait_script([](const char *) { vxhost::set_page_limit(-1); });
	struct pmap *c = create();
	ASSERT_EQ(vxhost::uvm_waits().size(), 1u);
	EXPECT_EQ(vxhost::uvm_waits()[0], "pmap_create");
	EXPECT_NE(c->pm_segtab, nullptr);
}

TEST_F(Pmap, ProtectRaiseKeepsModifyEmulation)
{
	struct pmap *pm = create();
	run(1, pm);
	paddr_t clean = frame(15), dirty = frame(16);
	ASSERT_EQ(pmap_enter(pm, 0x60000, clean, VM_PROT_READ, VM_PROT_READ), 0);
	ASSERT_EQ(pmap_enter(pm, 0x61000, dirty, VM_PROT_READ, 0), 0);
	pmap_set_modified(dirty);
	ASSERT_EQ(pmap_enter(pm, 0x62000, DEVICE_PA, VM_PROT_READ, 0), 0);
	// Loads the read-only entry into the TLB before the protection changes.
	ASSERT_EQ(touch(0x60000, false), Access::ok);
	// Raising to read-write gives D at once only where nothing is lost: to the page already marked
	// modified and to the unmanaged one. The clean page keeps D clear so that its first store is
	// still noticed.
	pmap_protect(pm, 0x60000, 0x63000, VM_PROT_READ | VM_PROT_WRITE);
	EXPECT_EQ(entry(pm, 0x60000) & 0x40000004u, 0u) << "a clean page became writable at once";
	EXPECT_EQ(entry(pm, 0x61000) & 0x40000004u, 0x4u);
	EXPECT_EQ(entry(pm, 0x62000) & 0x40000004u, 0x4u);
	EXPECT_EQ(touch(0x60000, true), Access::ok);
	EXPECT_TRUE(pmap_is_modified(page(clean)));

	/* Lowering: read-only, D gone, the dirty user page written back by index first. */
	vxhost::cache_calls().clear();
	pmap_protect(pm, 0x60000, 0x61000, VM_PROT_READ);
	EXPECT_EQ(entry(pm, 0x60000) & 0x40000004u, 0x40000000u);
	std::vector<vxhost::CacheCall> want = {{"pdcache_wbinv_range_index", 0x60000, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);
	// touch() takes the modify path only when the TLB entry lacks D, so a stale writable entry
	// left in the TLB would show up here as ok.
	EXPECT_EQ(touch(0x60000, true), Access::prot);
	pmap_protect(pm, 0x60000, 0x63000, VM_PROT_NONE);
	EXPECT_EQ(pm->pm_stats.resident_count, 0);
}

TEST_F(Pmap, ClearModifyKernelMappingAfterWrap)
{
	/* The kernel pmap's generation goes stale at a wrap; its entries stay in the TLB. */
	paddr_t pa = frame(17);
	vaddr_t va = KVA + 0x6000;
	ASSERT_EQ(pmap_enter(pmap_kernel(), va, pa, VM_PROT_READ | VM_PROT_WRITE, 0), 0);
	run(0, pmap_kernel());
	struct pmap *b = create();
	// There are 255 usable ASIDs, so 300 requests wrap at least once.
	for (int n = 0; n < 300; n++) {
		b->pm_asid = 0;
		pmap_asid_alloc(b);
	}
	ASSERT_NE(pmap_kernel()->pm_asidgen, pmap_asid_generation);
	ASSERT_EQ(touch(va, true), Access::ok);
	// Must also clear D in the TLB entry, although the kernel pmap's generation is stale. If D
	// stayed there, the next store would not reach the modify path and the page would look clean.
	ASSERT_TRUE(pmap_clear_modify(page(pa)));
	EXPECT_EQ(touch(va, true), Access::ok);
	EXPECT_TRUE(pmap_is_modified(page(pa))) << "a store after clear_modify went unseen";
}

TEST_F(Pmap, ReferenceAndSmallQueries)
{
	paddr_t pa = frame(18);
	struct pmap *pm = create();
	ASSERT_EQ(pmap_enter(pm, 0x1000, pa, VM_PROT_READ, VM_PROT_READ), 0);
	EXPECT_TRUE(pmap_is_referenced(page(pa)));
	// The clear calls return the previous state, hence true once and false on the second call.
	EXPECT_TRUE(pmap_clear_reference(page(pa)));
	EXPECT_FALSE(pmap_is_referenced(page(pa)));
	EXPECT_FALSE(pmap_clear_reference(page(pa)));
	EXPECT_FALSE(pmap_clear_modify(page(pa)));
	EXPECT_EQ(pmap_phys_address(0x123), 0x123000u);
	EXPECT_NE(pmap_is_page_ro(pm, 0x1000, entry(pm, 0x1000)), 0);

	vxhost::cache_calls().clear();
	// g_proc[0] is the current process, so its range can be synchronised by address. For g_proc[2]
	// the address is not mapped in the running space, so the index variant is used.
	pmap_procwr(&g_proc[0], 0x4000, 64);
	pmap_procwr(&g_proc[2], 0x4000, 64);
	std::vector<vxhost::CacheCall> want = {{"icache_sync_range", 0x4000, 64},
	    {"icache_sync_range_index", 0x4000, 64}};
	EXPECT_EQ(vxhost::cache_calls(), want);

	vxhost::cache_calls().clear();
	ASSERT_EQ(pmap_enter(pm, 0x7000, pa, VM_PROT_READ | VM_PROT_EXECUTE, 0), 0);
	want = {{"icache_sync_range_index", 0x7000, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);
}

/* ---- Colours: primary data cache aliasing with mask 0x3000. ---- */

class PmapAlias : public Pmap {
protected:
	// Boots with aliasing and a secondary cache, so the expected call lists below name an
	// operation on each cache.
	void SetUp() override { boot(true, true); }
};

TEST_F(PmapAlias, SameAndDifferentColours)
{
	struct pmap *pm = create();
	paddr_t pa = frame(20);
	ASSERT_EQ(pmap_enter(pm, 0x10000, pa, VM_PROT_READ, 0), 0);
	ASSERT_EQ(pmap_enter(pm, 0x14000, pa, VM_PROT_READ, 0), 0);	/* same colour */
	EXPECT_EQ(entry(pm, 0x10000) & 0x38, CACHED);
	EXPECT_EQ(entry(pm, 0x14000) & 0x38, CACHED);

	vxhost::cache_calls().clear();
	// Bits 0x3000 give the colour: 0x10000 and 0x14000 have 0, 0x21000 has 0x1000. Two colours
	// could hold the same frame in different cache lines, so all three mappings become uncached.
	// One write-back at 0x10000 is enough, because the older mappings share that colour.
	ASSERT_EQ(pmap_enter(pm, 0x21000, pa, VM_PROT_READ, 0), 0);	/* another colour */
	EXPECT_EQ(entry(pm, 0x10000) & 0x38, 0x10u);
	EXPECT_EQ(entry(pm, 0x14000) & 0x38, 0x10u);
	EXPECT_EQ(entry(pm, 0x21000) & 0x38, 0x10u);
	std::vector<vxhost::CacheCall> want = {{"pdcache_wbinv_range_index", 0x10000, 4096},
	    {"sdcache_wbinv_range_index", 0x10000, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);

	// With the odd colour gone the remaining mappings agree again and must return to cached.
	pmap_remove(pm, 0x21000, 0x22000);
	EXPECT_EQ(entry(pm, 0x10000) & 0x38, CACHED);
	EXPECT_EQ(entry(pm, 0x14000) & 0x38, CACHED);
	EXPECT_EQ(pa_to_pvh(pa)->pv_flags & PV_UNCACHED, 0);
}

TEST_F(PmapAlias, RemovingEitherRestoresCaching)
{
	// The two passes remove the later mapping and then the first one entered. Each uses its own
	// frame, so the modified and referenced state checked in the second pass cannot come from the
	// first.
	for (int head_first = 0; head_first < 2; head_first++) {
		struct pmap *pm = create();
		paddr_t pa = frame(21 + head_first);
		ASSERT_EQ(pmap_enter(pm, 0x10000, pa, VM_PROT_READ | VM_PROT_WRITE, VM_PROT_WRITE), 0);
		ASSERT_EQ(pmap_enter(pm, 0x11000, pa, VM_PROT_READ, VM_PROT_READ), 0);
		ASSERT_EQ(entry(pm, 0x10000) & 0x38, 0x10u);
		vaddr_t gone = head_first ? 0x10000 : 0x11000, kept = head_first ? 0x11000 : 0x10000;
		pmap_remove(pm, gone, gone + PAGE_SIZE);
		EXPECT_EQ(entry(pm, kept) & 0x38, CACHED) << head_first;
		EXPECT_TRUE(pmap_is_modified(page(pa))) << head_first;
		EXPECT_TRUE(pmap_is_referenced(page(pa))) << head_first;
		EXPECT_EQ(list_of(pa).size(), 1u);
		destroy(pm);
	}
}

TEST_F(PmapAlias, LastMappingWrittenBackByIndex)
{
	struct pmap *pm = create();
	paddr_t pa = frame(23);
	ASSERT_EQ(pmap_enter(pm, 0x13000, pa, VM_PROT_READ, 0), 0);
	vxhost::cache_calls().clear();
	// Removing the last mapping must push its lines out under the colour they were cached in. The
	// index operations need no translation for 0x13000.
	pmap_remove(pm, 0x13000, 0x14000);
	std::vector<vxhost::CacheCall> want = {{"pdcache_wbinv_range_index", 0x13000, 4096},
	    {"sdcache_wbinv_range_index", 0x13000, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);
}

TEST_F(PmapAlias, KremoveAndDestroy)
{
	pmap_kenter_pa(KVA + 0x7000, frame(27), VM_PROT_READ | VM_PROT_WRITE);
	vxhost::cache_calls().clear();
	// The range covers three pages, of which only KVA + 0x7000 is valid.
	pmap_kremove(KVA + 0x6000, 0x3000);	/* only the mapped page is touched */
	std::vector<vxhost::CacheCall> want = {{"pdcache_wbinv_range", KVA + 0x7000, 4096},
	    {"sdcache_wbinv_range", KVA + 0x7000, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);
	EXPECT_EQ(vxhost::tlb_calls().back().op, "TBIS");
	EXPECT_EQ(vxhost::tlb_calls().back().arg, KVA + 0x7000);

	/* The page tables go back invalidated, without being written back. */
	struct pmap *pm = create();
	ASSERT_EQ(pmap_enter(pm, 0x800000, frame(28), VM_PROT_READ, 0), 0);
	vaddr_t ptp = (vaddr_t)pm->pm_segtab->seg_tab[2];
	size_t out = vxhost::pages_out();
	// Done before the call list is cleared, so that the page's own flush is not recorded and
	// destroy() shows only the page table's invalidation.
	pmap_remove(pm, 0x800000, 0x801000);
	vxhost::cache_calls().clear();
	destroy(pm);
	want = {{"pdcache_inv_range", ptp, 4096}, {"sdcache_inv_range", ptp, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);
	EXPECT_EQ(vxhost::pages_out(), out - 1);
}

TEST_F(PmapAlias, ZeroAndCopyPage)
{
	struct pmap *pm = create();
	paddr_t src = frame(24), dst = frame(25);
	vaddr_t k0src = MIPS_PHYS_TO_KSEG0(src), k0dst = MIPS_PHYS_TO_KSEG0(dst);
	std::memset(vxhost::phys(src), 0xab, PAGE_SIZE);
	std::memset(vxhost::phys(dst), 0xcd, PAGE_SIZE);
	/* dst's recorded address has another colour than its KSEG0 address. */
	vaddr_t uva = (k0dst & 0x3000) == 0x1000 ? 0x12000 : 0x11000;
	// For frame(25), number 241, the KSEG0 address is 0x800f1000 with colour 0x1000, so uva
	// becomes 0x12000.
	ASSERT_EQ(pmap_enter(pm, uva, dst, VM_PROT_READ, 0), 0);
	ASSERT_EQ(pmap_enter(pm, 0x30000 | (k0src & 0x3000), src, VM_PROT_READ, 0), 0);
	vxhost::cache_calls().clear();
	// Lines under the user colour go first, since a later write-back of them would overwrite the
	// zeros. The KSEG0 lines are written back afterwards so that memory holds the result for the
	// other colour.
	pmap_zero_page(dst);
	std::vector<vxhost::CacheCall> want = {
		{"pdcache_wbinv_range_index", uva, 4096}, {"sdcache_wbinv_range_index", uva, 4096},
		{"pdcache_wbinv_range", k0dst, 4096}, {"sdcache_wbinv_range", k0dst, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);
	EXPECT_EQ(vxhost::phys(dst)[0], 0);
	EXPECT_EQ(vxhost::phys(dst)[4095], 0);

	vxhost::cache_calls().clear();
	pmap_copy_page(src, dst);
	vaddr_t suva = 0x30000 | (k0src & 0x3000);
	want = {{"pdcache_wbinv_range_index", suva, 4096}, {"sdcache_wbinv_range_index", suva, 4096},
		{"pdcache_wbinv_range", k0src, 4096}, {"sdcache_wbinv_range", k0src, 4096},
		{"pdcache_wbinv_range", k0dst, 4096}, {"sdcache_wbinv_range", k0dst, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);
	EXPECT_EQ(vxhost::phys(dst)[100], 0xab);
}

TEST_F(PmapAlias, PreferAndPoolPages)
{
	struct Case { vaddr_t foff, va; int td; vaddr_t want; };
	// The address moves to the nearest one with the colour of foff, up or, with td set, down. From
	// 0x23000 to colour 0x1000 that is 0x25000 upwards, or 0x4000 less, 0x21000, downwards.
	Case cases[] = {
		{0x1000, 0x20000, 0, 0x21000},
		{0x1000, 0x23000, 0, 0x25000},
		{0x1000, 0x23000, 1, 0x21000},
		{0x2000, 0x22000, 1, 0x22000},	/* already of the right colour */
		{0x2000, 0x22000, 0, 0x22000},
	};
	for (const Case &c : cases) {
		vaddr_t va = c.va;
		pmap_prefer(c.foff, &va, c.td);
		EXPECT_EQ(va, c.want) << std::hex << c.foff << " " << c.va << " " << c.td;
	}
	// Without aliasing pmap_prefer must leave the address alone. Aliasing then comes back without
	// a secondary cache, so the last list has primary operations only.
	vxhost::cache_setup(false, false);
	vaddr_t va = 0x23000;
	pmap_prefer(0x1000, &va, 0);
	EXPECT_EQ(va, 0x23000u);
	vxhost::cache_setup(true, false);

	struct pmap *pm = create();
	paddr_t pa = frame(26);
	vaddr_t k0 = MIPS_PHYS_TO_KSEG0(pa);
	// One colour away from the KSEG0 address: frame(26) has k0 0x800f2000, which makes uva
	// 0x43000.
	vaddr_t uva = 0x40000 | ((k0 + 0x1000) & 0x3000);
	ASSERT_EQ(pmap_enter(pm, uva, pa, VM_PROT_READ, 0), 0);
	// The page still remembers uva after its last mapping is gone, so mapping it as a pool page
	// flushes that old colour first. Unmapping only invalidates, as the contents are no longer
	// needed.
	pmap_remove(pm, uva, uva + PAGE_SIZE);
	vxhost::cache_calls().clear();
	EXPECT_EQ(mips_pmap_map_poolpage(pa), k0);
	EXPECT_EQ(mips_pmap_unmap_poolpage(k0), pa);
	std::vector<vxhost::CacheCall> want = {{"pdcache_wbinv_range_index", uva, 4096},
	    {"pdcache_inv_range", k0, 4096}};
	EXPECT_EQ(vxhost::cache_calls(), want);
}

/* ---- The seeded random sequence against a model. ---- */

struct Mapping { paddr_t pa; int prot; bool wired; };

// The parameter is a seed for the random numbers and whether the primary data cache aliases.
class PmapRandom : public Pmap, public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {
protected:
	void SetUp() override { boot(std::get<1>(GetParam()), true); }

	std::map<std::pair<struct pmap *, vaddr_t>, Mapping> model;	/* pmap_enter'd */
	// Kept apart from model because pmap_kenter_pa mappings appear neither on the page lists nor
	// in the pmap statistics.
	std::map<vaddr_t, Mapping> kentered;
	// Indexing a page not seen before yields false, which matches a page that was never written.
	std::map<paddr_t, bool> modified;

	bool managed(paddr_t pa) { return pa_to_pvh(pa) != nullptr; }

	void check(const std::string &step)
	{
		SCOPED_TRACE(step);
		/* The TLB agrees with the tables for every current or global entry. */
		for (int i = 0; i < vxhost::tlb_entries; i++) {
			vxhost::TlbEntry e = vxhost::tlb_entry(i);
			if (((e.lo0 | e.lo1) & 0x2) == 0)
				continue;
			vaddr_t va = e.hi & 0xffffe000u;
			pt_entry_t *pair = nullptr;
			// G in both halves makes an entry global, so it must belong to the kernel table.
			// Otherwise the owner is the pmap holding this ASID in the current generation; without
			// one no address space can use the entry, and it is skipped.
			if (e.lo0 & e.lo1 & 1) {
				ASSERT_GE(va, KVA);
				pair = &Sysmap[sysmap_index(va)];
			} else {
				struct pmap *owner = nullptr;
				for (struct pmap *pm : pmaps)
					if (pm->pm_asid == (e.hi & 0xff) &&
					    pm->pm_asidgen == pmap_asid_generation)
						owner = pm;
				if (owner == nullptr)
					continue;
				pair = pmap_pte(owner, va);
				ASSERT_NE(pair, nullptr) << "TLB entry without a page table";
			}
			ASSERT_EQ(e.lo0, pair[0].pt_entry & 0x3fffffffu) << std::hex << va;
			ASSERT_EQ(e.lo1, pair[1].pt_entry & 0x3fffffffu) << std::hex << va;
		}
		/* Lists, counts, attributes, colours. */
		std::map<paddr_t, std::set<std::pair<struct pmap *, vaddr_t>>> lists;
		std::map<struct pmap *, std::pair<long, long>> counts;
		for (auto &[k, m] : model) {
			if (managed(m.pa))
				lists[m.pa].insert(k);
			counts[k.first].first++;
			counts[k.first].second += m.wired;
			uint32_t e = entry(k.first, k.second);
			ASSERT_TRUE(e & 0x2) << std::hex << k.second;
			ASSERT_EQ((paddr_t)(e & 0x3fffffc0) << 6, m.pa);
			ASSERT_EQ((e & 0x80000000u) != 0, m.wired);
		}
		for (paddr_t pa : pages) {
			ASSERT_EQ(list_of(pa), lists[pa]) << std::hex << pa;
			ASSERT_EQ(pmap_is_modified(page(pa)) != 0, modified[pa]) << std::hex << pa;
			if (!mips_cache_virtual_alias || lists[pa].empty())
				continue;
			// One mapping of a different colour makes the whole page uncached: 0x1000 and 0x401000
			// agree, but adding 0x2000 turns all three to 0x10.
			bool conflict = false;
			vaddr_t first = lists[pa].begin()->second;
			for (auto &k : lists[pa])
				conflict |= ((k.second ^ first) & 0x3000) != 0;
			for (auto &k : lists[pa])
				ASSERT_EQ(entry(k.first, k.second) & 0x38, conflict ? 0x10u : CACHED)
				    << std::hex << pa << " " << k.second;
		}
		for (struct pmap *pm : all()) {
			ASSERT_EQ(pm->pm_stats.resident_count, counts[pm].first);
			ASSERT_EQ(pm->pm_stats.wired_count, counts[pm].second);
		}
	}

	std::vector<struct pmap *> all()
	{
		std::vector<struct pmap *> v = pmaps;
		v.push_back(pmap_kernel());
		return v;
	}

	std::vector<paddr_t> pages;
};

TEST_P(PmapRandom, AgainstModel)
{
	std::mt19937 rng(std::get<0>(GetParam()));
	// The remainder is used rather than a standard distribution because the output of mt19937 is
	// fixed by the standard, so a seed replays the same sequence on every library.
	auto pick = [&](size_t n) { return (size_t)(rng() % n); };
	std::vector<struct pmap *> users = {create(), create(), create()};
	for (int i = 0; i < 6; i++)
		pages.push_back(frame(30 + i));
	pages.push_back((paddr_t)(kSegs[1].first + 5) << 12);	/* the second segment */
	std::vector<paddr_t> targets = pages;
	targets.push_back(DEVICE_PA);
	// Chosen around the 4 MB segment boundaries, such as 0x3ff000 and 0x400000, and with several
	// colours, so that ranges cross page tables and mappings conflict.
	const std::vector<vaddr_t> uvas = {0x0, 0x1000, 0x2000, 0x3ff000, 0x400000, 0x401000,
	    0x403000, 0x7fe000, 0x7ff000, 0x800000, 0x10000000};
	const std::vector<vaddr_t> kvas = {KVA, KVA + 0x1000, KVA + 0x2000, KVA + 0x5000,
	    KVA + 0x3ff000, KVA + 0x400000};
	// These must stay clear of kvas and of the ranges built from it, which end at KVA + 0x401000.
	// Otherwise pmap_enter and pmap_remove would disturb mappings that only kentered records.
	const std::vector<vaddr_t> kenter_vas = {KVA + 0x800000, KVA + 0x801000, KVA + 0x803000};
	const int prots[] = {1, 3, 5, 7};
	struct pmap *burner = create();
	run(0, pmap_kernel());

	for (int step = 0; step < 2500; step++) {
		std::string what;
		int op = (int)pick(100);
		struct pmap *pm = pick(3) == 0 ? pmap_kernel() : users[pick(users.size())];
		const std::vector<vaddr_t> &vas = pm == pmap_kernel() ? kvas : uvas;
		if (op < 30) {
			vaddr_t va = vas[pick(vas.size())];
			paddr_t pa = targets[pick(targets.size())];
			int prot = prots[pick(4)];
			// The access flags are a subset of the protection, so a mapping is not entered for a
			// write it does not allow.
			int flags = prot & (int)pick(8);
			if (pick(4) == 0)
				flags |= PMAP_WIRED;
			if (pick(2))
				flags |= PMAP_CANFAIL;
			what = "enter";
			ASSERT_EQ(pmap_enter(pm, va, pa, prot, flags), 0);
			model[{pm, va}] = {pa, prot, (flags & PMAP_WIRED) != 0};
			if (managed(pa) && (flags & VM_PROT_WRITE))
				modified[pa] = true;
		} else if (op < 40) {
			size_t a = pick(vas.size()), b = pick(vas.size());
			vaddr_t s = vas[std::min(a, b)], e = vas[std::max(a, b)] + PAGE_SIZE;
			what = "remove";
			pmap_remove(pm, s, e);
			// Mirrors the half-open range: erase returns the next iterator, so the walk continues
			// safely past a removed element.
			for (auto it = model.begin(); it != model.end();)
				it = it->first.first == pm && it->first.second >= s && it->first.second < e ?
				    model.erase(it) : std::next(it);
		} else if (op < 50) {
			size_t a = pick(vas.size()), b = pick(vas.size());
			vaddr_t s = vas[std::min(a, b)], e = vas[std::max(a, b)] + PAGE_SIZE;
			int prot = (int)pick(8);
			what = "protect";
			pmap_protect(pm, s, e, prot);
			for (auto it = model.begin(); it != model.end();) {
				if (it->first.first == pm && it->first.second >= s && it->first.second < e) {
					// A protection without read, even one with write or execute, removes the
					// mappings instead of changing them.
					if ((prot & VM_PROT_READ) == 0) {
						it = model.erase(it);
						continue;
					}
					it->second.prot = prot;
				}
				++it;
			}
		} else if (op < 55) {
			paddr_t pa = pages[pick(pages.size())];
			int prot = (int)pick(8);
			what = "page_protect";
			pmap_page_protect(page(pa), prot);
			for (auto it = model.begin(); it != model.end();) {
				// Values 3 and 7 change nothing, 1 and 5 make the mappings read-only, and the
				// other four remove them all, wired ones included.
				if (it->second.pa == pa && prot != 3 && prot != 7) {
					if (prot == 1 || prot == 5)
						it->second.prot = prot;
					else {
						it = model.erase(it);
						continue;
					}
				}
				++it;
			}
		} else if (op < 60) {
			paddr_t pa = pages[pick(pages.size())];
			what = "clear_modify";
			EXPECT_EQ(pmap_clear_modify(page(pa)) != 0, modified[pa]);
			modified[pa] = false;
			if (pick(2))
				pmap_clear_reference(page(pa));
		} else if (op < 66) {
			vaddr_t va = kenter_vas[pick(kenter_vas.size())];
			what = "kenter/kremove";
			// Alternates between entering and removing, because pmap_kenter_pa asserts that the
			// entry is not yet valid.
			if (kentered.count(va)) {
				pmap_kremove(va, PAGE_SIZE);
				kentered.erase(va);
			} else {
				paddr_t pa = targets[pick(targets.size())];
				pmap_kenter_pa(va, pa, prots[pick(4)]);
				kentered[va] = {pa, 0, true};
			}
		} else if (op < 72) {
			what = "activate";
			// One choice more than there are users; the extra one selects the kernel pmap. Users
			// run in slots 1 to 3, which leaves slot 4 to the burner.
			size_t i = pick(users.size() + 1);
			if (i == users.size())
				run(0, pmap_kernel());
			else
				run((int)i + 1, users[i]);
		} else if (op < 76) {
			/* Other address spaces take ASIDs, so the generations move on. */
			what = "burn ASIDs";
			for (int n = (int)pick(120); n > 0; n--) {
				burner->pm_asid = 0;
				run(4, burner);
			}
		} else {
			/* An access through a mapping of the kernel or of the running space. */
			bool kernel = pick(2) == 0 || current == pmap_kernel() || current == nullptr;
			vaddr_t va;
			if (kernel)
				va = pick(4) == 0 ? kenter_vas[pick(kenter_vas.size())] : kvas[pick(kvas.size())];
			else
				va = uvas[pick(uvas.size())];
			bool store = pick(2);
			what = "touch";
			Access got = touch(va, store);
			Access want;
			const Mapping *m = nullptr;
			if (kernel && kentered.count(va))
				m = &kentered[va];
			else if (model.count({kernel ? pmap_kernel() : current, va}))
				m = &model[{kernel ? pmap_kernel() : current, va}];
			// An unmapped address may fail at either level, depending on whether its page table
			// was ever allocated, so both results are accepted.
			if (m == nullptr)
				want = got == Access::noseg ? Access::noseg : Access::invalid;
			else if (kernel && kentered.count(va))
				want = got;	/* a kenter'd read-only page: protection is the caller's */
			else if (store && !(m->prot & VM_PROT_WRITE))
				want = Access::prot;
			else
				want = Access::ok;
			ASSERT_EQ((int)got, (int)want) << std::hex << va << (store ? " store" : " load");
			// Only a successful store through a pmap_enter mapping of a managed page counts as
			// modification.
			if (m != nullptr && store && got == Access::ok && managed(m->pa) &&
			    !(kernel && kentered.count(va)))
				modified[m->pa] = true;
		}
		check("step " + std::to_string(step) + ": " + what);
		// A failed ASSERT inside check() returns from check() alone, so the loop has to ask for it
		// before going on.
		if (HasFatalFailure())
			return;
	}
	// Guards the test's own coverage. About 100 of the 2500 steps burn some 60 ASIDs each, near
	// 6000 in all, so a run normally wraps many times.
	EXPECT_GT(pmap_asid_generation, 2u) << "the sequence never wrapped the ASIDs";
	for (auto &[va, m] : kentered)
		pmap_kremove(va, PAGE_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PmapRandom,
    ::testing::Combine(::testing::Values(1u, 2u, 3u), ::testing::Bool()));

} // namespace
