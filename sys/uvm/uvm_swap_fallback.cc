/*
 * Swap as it is with no device configured, for programs that link neither the slot layer
 * (uvm_swap.cc) nor the transfers (uvm_swap_io.cc), whose definitions replace these: swap
 * is full (nothing of swpg_avail 0 is free), nothing can be allocated, and the only slot a
 * caller can hold is the bad slot -1. Anything only a configured device could cause stops.
 */
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_swap.h"

KERNEL_BEGIN

__weak boolean_t uvm_swapisfull(void) { return uvmexp.swpgonly >= uvmexp.swpg_avail; }
__weak int uvm_swap_alloc(int *, boolean_t) { return 0; }
__weak void uvm_swap_free(int startslot, int nslots)
{
	if (startslot == -1)
		return;
	panic("uvm_swap_free: no swap device for slots %d+%d", startslot, nslots);
}
__weak void uvm_swap_markbad(int, int) { panic("uvm_swap_markbad: no swap device"); }
__weak int uvm_swap_get(struct vm_page *, int, int) { panic("uvm_swap_get: no swap transfers in this kernel"); }
__weak int uvm_swap_put(int, struct vm_page **, int, int) { panic("uvm_swap_put: no swap transfers in this kernel"); }

KERNEL_END
