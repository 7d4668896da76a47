// Self-tests of the host stand-in of the pmap the VM tests run on.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/errno.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

using namespace vx;

namespace {
// The tests call the kernel's pmap interface and read the outcome back through vxhost helpers,
// such as the translation list and direct pointers to physical memory. The fixture resets the
// state and runs page initialisation before each test, so page() has pages to hand out. The two
// tests that need the state before initialisation call pmap_boot again, which makes early memory
// stealing possible once more. Kernel mappings are used through real addresses, so a refused
// access is checked as the death of the process. The colour test stands apart, as it needs no
// pages.
class StandinPmap : public ::testing::Test {
protected:
	void SetUp() override
	{
		uvmfake::reset_all();
		vaddr_t s, e;
		uvm_page_init(&s, &e);
	}
	struct vm_page *page() { return uvm_pagealloc(nullptr, 0, nullptr, 0); }
};

TEST_F(StandinPmap, BootLoadsTwoSortedSegmentsWithAHole)
{
	// 8 MB is 2048 frames of 4096 bytes: the segments are [16, 1024) and [1032, 2048), and the 8
	// frames between them are the hole.
	vxhost::PhysLayout l = vxhost::pmap_boot(8u << 20);
	ASSERT_EQ(vm_nphysseg, 2);
	EXPECT_EQ(vm_physmem[0].start, 16u);
	EXPECT_EQ(vm_physmem[0].end, 1024u);
	EXPECT_EQ(vm_physmem[1].start, 1032u);
	EXPECT_EQ(vm_physmem[1].end, 2048u);
	EXPECT_EQ(l.hole_end - l.hole_start, 8u);
}

TEST_F(StandinPmap, StealTakesTheFrontOfTheFirstSegmentZeroed)
{
	vxhost::pmap_boot(8u << 20);
	// Both pages are filled with junk first, so a zero read later proves that the steal cleared
	// them.
	std::memset(vxhost::phys_ptr(16 * 4096), 0x5a, 8192);
	// 5000 bytes round up to two pages, so the segment start moves from 16 to 18, and byte 8191,
	// past the request, is cleared too.
	vaddr_t a = uvm_pageboot_alloc(5000);
	EXPECT_EQ(a, (vaddr_t)vxhost::phys_ptr(16 * 4096));
	EXPECT_EQ(vm_physmem[0].start, 18u);
	EXPECT_EQ(vm_physmem[0].avail_lo, 18u);
	EXPECT_EQ(vxhost::phys_ptr(16 * 4096 + 8191)[0], 0);
	EXPECT_THROW(uvm_pageboot_alloc(64u << 20), vxhost::Panic);
}

TEST_F(StandinPmap, StealAfterInitPanics)
{
	try {
		// SetUp has already run uvm_page_init, so this steal comes too late.
		uvm_pageboot_alloc(4096);
		FAIL();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "pmap_steal_memory: called _after_ bootstrap");
	}
}

TEST_F(StandinPmap, UserRoundTrip)
{
	struct pmap *pm = pmap_create();
	struct vm_page *pg = page();
	ASSERT_NE(pg, nullptr);
	const vaddr_t va = 0x10000;

	// The last argument is the access being made: a read sets the referenced mark but not the
	// modified one, although the mapping allows writes.
	ASSERT_EQ(pmap_enter(pm, va, pg->pa, VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ), 0);
	paddr_t pa = 0;
	ASSERT_TRUE(pmap_extract(pm, va + 0x123, &pa));
	EXPECT_EQ(pa, pg->pa + 0x123);
	EXPECT_TRUE(vxhost::page_referenced(pg->pa));
	EXPECT_FALSE(vxhost::page_modified(pg->pa));
	EXPECT_EQ(pm->pm_stats.resident_count, 1);
	EXPECT_EQ(pm->pm_stats.wired_count, 0);

	/* A write access marks the page modified; clearing write-protects its mappings. */
	ASSERT_EQ(pmap_enter(pm, va, pg->pa, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_WRITE | PMAP_WIRED), 0);
	// The second enter replaces the mapping at the same address, so the resident count stays 1
	// while PMAP_WIRED raises the wired count.
	EXPECT_EQ(pm->pm_stats.resident_count, 1);
	EXPECT_EQ(pm->pm_stats.wired_count, 1);
	EXPECT_TRUE(pmap_clear_modify(pg));
	EXPECT_FALSE(pmap_clear_modify(pg));
	ASSERT_EQ(vxhost::translations().size(), 1u);
	EXPECT_EQ(vxhost::translations()[0].prot, VM_PROT_READ);
	EXPECT_TRUE(pmap_clear_reference(pg));
	EXPECT_FALSE(pmap_clear_reference(pg));

	// Here pmap_protect raises the protection again, undoing the write protection left by
	// pmap_clear_modify.
	pmap_protect(pm, va, va + 4096, VM_PROT_READ | VM_PROT_WRITE);
	EXPECT_EQ(vxhost::translations()[0].prot, VM_PROT_READ | VM_PROT_WRITE);
	pmap_page_protect(pg, VM_PROT_READ);
	EXPECT_EQ(vxhost::translations()[0].prot, VM_PROT_READ);
	pmap_unwire(pm, va);
	EXPECT_EQ(pm->pm_stats.wired_count, 0);
	EXPECT_FALSE(vxhost::translations()[0].wired);

	pmap_page_protect(pg, VM_PROT_NONE);
	EXPECT_FALSE(pmap_extract(pm, va, &pa));
	EXPECT_EQ(pm->pm_stats.resident_count, 0);

	// The page-wide call took the mapping away, so it is entered again to test removal by address
	// range.
	ASSERT_EQ(pmap_enter(pm, va, pg->pa, VM_PROT_READ, 0), 0);
	pmap_protect(pm, va, va + 4096, VM_PROT_NONE);
	EXPECT_FALSE(pmap_extract(pm, va, &pa));
	pmap_destroy(pm);
	EXPECT_TRUE(vxhost::translations().empty());
}

TEST_F(StandinPmap, CanFailEnterFailsOnlyWhenAskedAndScripted)
{
	struct pmap *pm = pmap_create();
	struct vm_page *pg = page();
	vxhost::set_enter_fail_script([] { return true; });
	EXPECT_EQ(pmap_enter(pm, 0x1000, pg->pa, VM_PROT_READ, PMAP_CANFAIL), ENOMEM);
	EXPECT_FALSE(pmap_extract(pm, 0x1000, nullptr));
	// The script still answers true, but without PMAP_CANFAIL the enter must succeed.
	EXPECT_EQ(pmap_enter(pm, 0x1000, pg->pa, VM_PROT_READ, 0), 0);
	pmap_destroy(pm);
}

TEST_F(StandinPmap, KernelMappingUsableThenFaults)
{
	struct vm_page *pg = page();
	const vaddr_t va = vxhost::kva_start + 0x20000;
	pmap_kenter_pa(va, pg->pa, VM_PROT_READ | VM_PROT_WRITE);
	*(volatile int *)va = 0x1234;
	EXPECT_EQ(*(int *)vxhost::phys_ptr(pg->pa), 0x1234);
	pmap_kremove(va, 4096);
	EXPECT_FALSE(pmap_extract(pmap_kernel(), va, nullptr));
	// The death test runs the write in a child process, so the fault does not end the test
	// program.
	EXPECT_DEATH(*(volatile int *)va = 1, "");
}

TEST_F(StandinPmap, KernelEnterHonoursProtection)
{
	struct vm_page *pg = page();
	const vaddr_t va = vxhost::kva_start + 0x40000;
	ASSERT_EQ(pmap_enter(pmap_kernel(), va, pg->pa, VM_PROT_READ, VM_PROT_READ | PMAP_WIRED), 0);
	EXPECT_EQ(*(volatile int *)va, 0);
	EXPECT_DEATH(*(volatile int *)va = 1, "");
	pmap_remove(pmap_kernel(), va, va + 4096);
	EXPECT_DEATH((void)*(volatile int *)va, "");
}

TEST_F(StandinPmap, ZeroAndCopyAreCounted)
{
	struct vm_page *a = page(), *b = page();
	std::memset(vxhost::phys_ptr(a->pa), 7, 4096);
	// Zeroing is measured from a baseline, while the copy count below must start at zero for each
	// test.
	unsigned long z = vxhost::zero_page_calls();
	pmap_copy_page(a->pa, b->pa);
	EXPECT_EQ(vxhost::phys_ptr(b->pa)[4095], 7);
	pmap_zero_page(a->pa);
	EXPECT_EQ(vxhost::phys_ptr(a->pa)[100], 0);
	EXPECT_EQ(vxhost::zero_page_calls(), z + 1);
	EXPECT_EQ(vxhost::copy_page_calls(), 1u);
}

TEST(StandinPmapPrefer, ColourMask)
{
	struct Row { uintptr_t mask; vaddr_t foff, va; int td; vaddr_t want; };
	// In the second and third rows, 0x5000 has colour 0x5000 & 0x3000 = 0x1000 and 0x2000 is
	// wanted; the nearest matches are 0x6000 above and 0x2000 below, and td chooses the lower.
	const Row rows[] = {
		{ 0, 0x1000, 0x5000, 0, 0x5000 },
		{ 0x3000, 0x2000, 0x5000, 0, 0x6000 },	/* lowest of colour 0x2000 above */
		{ 0x3000, 0x2000, 0x5000, 1, 0x2000 },	/* highest of it below */
		{ 0x3000, 0x1000, 0x5000, 0, 0x5000 },	/* already that colour */
		{ 0x3000, 0, 1, 0, 0x3001 },	/* the colour span: mask + 1 */
	};
	for (const Row &r : rows) {
		vxhost::set_prefer_mask(r.mask);
		vaddr_t va = r.va;
		pmap_prefer(r.foff, &va, r.td);
		EXPECT_EQ(va, r.want) << std::hex << r.mask << " " << r.foff << " " << r.va;
	}
	// The mask outlives this test, so it is set back to 0 for those that follow.
	vxhost::set_prefer_mask(0);
}
} // namespace
