/*
 * Test stand-in for the swap transfers, for host tests that link the VM without the VFS
 * (the real transfers in uvm_swap_io.cc need vnodes, buffers and the block switch). With
 * the real slot layer and no device configured no slot is ever handed out, so nothing
 * legitimately reaches these: each stops naming what this test does not link. Weak, so a
 * test's own recording device replaces either.
 */
#include "kern/systm.h"
#include "uvm/uvm_swap.h"

KERNEL_BEGIN

__weak int uvm_swap_get(struct vm_page *, int slot, int)
{
	panic("uvm_swap_get: slot %d, but this test links no swap transfers", slot);
}
__weak int uvm_swap_put(int slot, struct vm_page **, int npages, int)
{
	panic("uvm_swap_put: slots %d+%d, but this test links no swap transfers", slot, npages);
}

KERNEL_END
