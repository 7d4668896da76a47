// Where the board's 32-bit addresses wrap: a range ending past the top of the address
// space ends the free-space search with nothing found, and cannot be wired.
#include "ktest.h"
#include "machine/vmparam.h"
#include "kern/errno.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"

void
uvm_findspace_wrap(int *failures)
{
	const vaddr_t top = VM_MAX_KERNEL_ADDRESS;
	struct vm_map map;
	vaddr_t res = 0;

	uvm_map_setup(&map, VM_MIN_KERNEL_ADDRESS, top, 0);
	KT_CHECK(uvm_map_findspace(&map, top, 0x2000, &res, nullptr, -1, 0, 0) == nullptr);
	KT_CHECK(uvm_map_findspace(&map, top - 0x1000, 0x3000, &res, nullptr, -1, 0, 0) == nullptr);
	KT_CHECK(uvm_map_findspace(&map, top, 0x2000, &res, nullptr, -1, 0, UVM_FLAG_FIXED) ==
	    nullptr);
	/* Below the top the same request fits. */
	KT_CHECK(uvm_map_findspace(&map, top - 0x2000, 0x2000, &res, nullptr, -1, 0, 0) ==
	    &map.header);
	KT_CHECK_EQ(res, top - 0x2000);

	/* Top-down the fit test at the hint wraps too, which ends the search. */
	uvm_map_setup(&map, VM_MIN_KERNEL_ADDRESS, top, VM_MAP_HIGHFIRST);
	KT_CHECK(uvm_map_findspace(&map, top, 0x2000, &res, nullptr, -1, 0, 0) == nullptr);
	KT_CHECK(uvm_map_findspace(&map, top - 0x4000, 0x2000, &res, nullptr, -1, 0, 0) ==
	    &map.header);
	KT_CHECK_EQ(res, top - 0x4000);
}

/* Wiring the last page of the 32-bit space: its end wraps to 0, below its start. */
void
uvm_fault_wire_last_page(int *failures)
{
	struct vm_map map;
	uvm_map_setup(&map, VM_MIN_KERNEL_ADDRESS, VM_MAX_KERNEL_ADDRESS, 0);
	const vaddr_t last = 0xfffff000;
	KT_CHECK_EQ(uvm_fault_wire(&map, last, last + 0x1000, VM_FAULT_WIRING, VM_PROT_READ),
	    EFAULT);
	/* An empty range faults nothing. */
	KT_CHECK_EQ(uvm_fault_wire(&map, last, last, VM_FAULT_WIRING, VM_PROT_READ), 0);
}
