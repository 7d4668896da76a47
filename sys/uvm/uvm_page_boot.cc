// The page layer's state and its boot-time calls: the page size, the physical segments the
// board start-up registers, and pages stolen before the page records exist. Kept apart so
// the machine layer's boot code links without the page allocator.
#include "kern/systm.h"
#include "kern/param.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

struct uvmexp uvmexp;
struct uvm uvm;
struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
int vm_nphysseg;
int vm_page_zero_enable;

vaddr_t uvm_boot_vstart, uvm_boot_vend;
bool uvm_boot_vspace_known;
int uvm_idle_zero_next;
bool uvm_recolored;

void
uvm_setpagesize(void)
{
	if (uvmexp.pagesize == 0)
		uvmexp.pagesize = 4096;
	uint32_t sz = (uint32_t)uvmexp.pagesize;
	if ((sz & (sz - 1)) != 0)
		panic("uvm_setpagesize: page size not a power of two");
	uvmexp.pagemask = (int32_t)(sz - 1);
	int shift = 0;
	while ((1u << shift) != sz)
		shift++;
	uvmexp.pageshift = shift;
}

void
uvm_page_physload(paddr_t start, paddr_t end, paddr_t avail_lo, paddr_t avail_hi,
    int free_list)
{
	if (uvmexp.pagesize == 0)
		panic("uvm_page_physload: page size not set!");
	if (free_list >= VM_NFREELIST || free_list < VM_FREELIST_DEFAULT)
		panic("uvm_page_physload: bad free list %d", free_list);
	if (start >= end)
		panic("uvm_page_physload: start >= end");

	if (vm_nphysseg == VM_PHYSSEG_MAX) {
		printf("uvm_page_physload: unable to load physical memory segment\n");
		printf("\t%d segments allocated, ignoring 0x%llx -> 0x%llx\n", VM_PHYSSEG_MAX,
		    (unsigned long long)start, (unsigned long long)end);
		printf("\tincrease VM_PHYSSEG_MAX\n");
		return;
	}
	for (int i = 0; i < vm_nphysseg; i++)
		if (vm_physmem[i].pages != nullptr)
			panic("uvm_page_physload: tried to add RAM after vm_mem_init");

	int at = 0;
	while (at < vm_nphysseg && vm_physmem[at].start <= start)
		at++;
	for (int i = vm_nphysseg; i > at; i--)
		vm_physmem[i] = vm_physmem[i - 1];
	vm_physmem[at] = {};
	vm_physmem[at].start = (uint32_t)start;
	vm_physmem[at].end = (uint32_t)end;
	vm_physmem[at].avail_lo = (uint32_t)avail_lo;
	vm_physmem[at].avail_hi = (uint32_t)avail_hi;
	vm_physmem[at].free_list = (uint32_t)free_list;
	vm_nphysseg++;
}

vaddr_t
uvm_pageboot_alloc(vsize_t size)
{
	if (!uvm_boot_vspace_known) {
		pmap_virtual_space(&uvm_boot_vstart, &uvm_boot_vend);
		uvm_boot_vstart = round_page(uvm_boot_vstart);
		uvm_boot_vend = trunc_page(uvm_boot_vend);
		uvm_boot_vspace_known = true;
	}
	return pmap_steal_memory(round_page(size), &uvm_boot_vstart, &uvm_boot_vend);
}

/* The segment holding a page frame (segments are sorted and disjoint), or -1. */
int
vm_physseg_find(uint32_t frame, int *off)
{
	int lo = 0, hi = vm_nphysseg;
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		if (frame < vm_physmem[mid].start)
			hi = mid;
		else if (frame >= vm_physmem[mid].end)
			lo = mid + 1;
		else {
			if (off != nullptr)
				*off = (int)(frame - vm_physmem[mid].start);
			return mid;
		}
	}
	return -1;
}

KERNEL_END
