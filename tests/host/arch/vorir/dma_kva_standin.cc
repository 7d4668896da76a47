// For tests that link the DMA routines only for the board tags' operation slots: no case
// there maps DMA memory, so asking for kernel address space is a test failure.
#include <gtest/gtest.h>

#include "uvm/uvm_km.h"

vx::vaddr_t vx::uvm_km_valloc1(struct vm_map *, vsize_t, vsize_t, uint64_t, int)
{
	ADD_FAILURE() << "kernel address space asked for by a test that maps no DMA memory";
	return 0;
}
