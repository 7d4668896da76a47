/*
 * Loads physical memory segments and steals early boot memory, then checks the segment table, the
 * panic text and the console text. Each test runs on a fixture that empties the table and the
 * global VM state and then sets the page size, without which loading a segment panics. Refused
 * calls go through a helper that turns a panic into a string to compare. The functions defined
 * below only satisfy the linker and panic if reached. Segment bounds are frame numbers with an
 * exclusive end, while steal sizes are in bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/shm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "machine/locore.h"
#include "machine/host.h"

using namespace vx;

/* What pmap_bootstrap, linked along but not run here, refers to. */
namespace vx {
int nkmempages, maxproc, ubc_nwins, ubc_winshift;
struct pool_allocator pool_allocator_nointr;
void kmeminit_nkmempages(void) { panic("not run in this test"); }
u_long buf_memcalc(void) { panic("not run in this test"); }
int buf_setvalimit(u_long) { panic("not run in this test"); }
int shm_page_limit(void) { panic("not run in this test"); }
void pool_init(struct pool *, size_t, u_int, u_int, int, const char *, struct pool_allocator *)
{ panic("not run in this test"); }
void mips3_SetPID(int) { panic("not run in this test"); }
}

namespace {

class PhysLoad : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		for (auto &s : vm_physmem)
			s = {};
		vm_nphysseg = 0;
		uvm = {};
		uvmexp.pagesize = 0;
		uvm_setpagesize();
	}
};

// Takes a plain function pointer, so the lambdas passed in cannot capture. A call that does not
// panic yields "(returned)", which matches no expected message and so fails the comparison.
// Exceptions of other types pass through.
std::string panic_of(void (*f)())
{
	try {
		f();
	} catch (const vxhost::Panic &p) {
		return p.what();
	}
	return "(returned)";
}

TEST_F(PhysLoad, SegmentsKeptInAddressOrder)
{
	// The higher segment is loaded first, so the order checked below comes from the insertion and
	// not from the calls.
	uvm_page_physload(0x135, 0x4000, 0x140, 0x4000, VM_FREELIST_DEFAULT);
	uvm_page_physload(0x1, 0xfe, 0x1, 0xfe, VM_FREELIST_DEFAULT);
	ASSERT_EQ(vm_nphysseg, 2);
	EXPECT_EQ(vm_physmem[0].start, 0x1u);
	EXPECT_EQ(vm_physmem[0].end, 0xfeu);
	EXPECT_EQ(vm_physmem[1].start, 0x135u);
	EXPECT_EQ(vm_physmem[1].avail_lo, 0x140u);
	EXPECT_EQ(vm_physmem[1].end, 0x4000u);
}

TEST_F(PhysLoad, Refusals)
{
	EXPECT_EQ(panic_of([] { uvm_page_physload(5, 5, 5, 5, VM_FREELIST_DEFAULT); }),
	    "uvm_page_physload: start >= end");
	EXPECT_EQ(panic_of([] { uvm_page_physload(1, 2, 1, 2, VM_NFREELIST); }),
	    "uvm_page_physload: bad free list " + std::to_string(VM_NFREELIST));
	EXPECT_EQ(panic_of([] { uvm_page_physload(1, 2, 1, 2, -1); }),
	    "uvm_page_physload: bad free list -1");
	uvmexp.pagesize = 0;
	EXPECT_EQ(panic_of([] { uvm_page_physload(1, 2, 1, 2, VM_FREELIST_DEFAULT); }),
	    "uvm_page_physload: page size not set!");
}

TEST_F(PhysLoad, FullTableIgnoresTheSegmentWithAMessage)
{
	for (int i = 0; i < VM_PHYSSEG_MAX; i++)
		uvm_page_physload(0x100 * (i + 1), 0x100 * (i + 1) + 0x10, 0x100 * (i + 1),
		    0x100 * (i + 1) + 0x10, VM_FREELIST_DEFAULT);
	vxhost::console().clear();
	uvm_page_physload(0x9000, 0x9100, 0x9000, 0x9100, VM_FREELIST_DEFAULT);
	EXPECT_EQ(vm_nphysseg, VM_PHYSSEG_MAX);
	EXPECT_EQ(vxhost::console(),
	    "uvm_page_physload: unable to load physical memory segment\n"
	    "\t" + std::to_string(VM_PHYSSEG_MAX) + " segments allocated, ignoring 0x9000 -> 0x9100\n"
	    "\tincrease VM_PHYSSEG_MAX\n");
}

TEST_F(PhysLoad, StealRefusals)
{
	/* Nothing loaded, or no segment with enough pages at its front. */
	EXPECT_EQ(panic_of([] { (void)pmap_steal_memory(4096, nullptr, nullptr); }),
	    "pmap_steal_memory: no memory to steal");
	uvm_page_physload(0x10, 0x12, 0x11, 0x12, VM_FREELIST_DEFAULT);	/* front taken */
	// One free frame here and none at the front of the other segment: a request for 8192 bytes,
	// two frames, fits neither.
	uvm_page_physload(0x20, 0x21, 0x20, 0x21, VM_FREELIST_DEFAULT);
	EXPECT_EQ(panic_of([] { (void)pmap_steal_memory(8192, nullptr, nullptr); }),
	    "pmap_steal_memory: no memory to steal");
	// The second segment still has a frame that would satisfy 4096 bytes, so the next panic is due
	// to init_done alone.
	uvm.init_done = 1;
	EXPECT_EQ(panic_of([] { (void)pmap_steal_memory(4096, nullptr, nullptr); }),
	    "pmap_steal_memory: called _after_ bootstrap");
}

TEST_F(PhysLoad, StealingTheLastSegmentWhole)
{
	// Two frames, and the request takes both. Emptying the only segment panics even though the
	// request itself would fit.
	uvm_page_physload(0x20, 0x22, 0x20, 0x22, VM_FREELIST_DEFAULT);
	EXPECT_EQ(panic_of([] { (void)pmap_steal_memory(8192, nullptr, nullptr); }),
	    "pmap_steal_memory: out of memory!");
}

} // namespace
