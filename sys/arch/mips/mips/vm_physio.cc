// Kernel mappings of the user pages of raw transfers.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "machine/pmap.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

KERNEL_BEGIN

/*
 * The user pages of a raw transfer, wired by the caller, get kernel addresses in
 * phys_map of the same cache colour, so the driver may touch them from any context.
 */
void
vmapbuf(struct buf *bp, vsize_t len)
{
	if ((bp->b_flags & B_PHYS) == 0)
		panic("vmapbuf");
	vaddr_t uva = trunc_page(reinterpret_cast<vaddr_t>(bp->b_data));
	vsize_t off = reinterpret_cast<vaddr_t>(bp->b_data) - uva;
	len = round_page(off + len);
	vaddr_t kva = uvm_km_valloc_prefer_wait(phys_map, len, uva);
	bp->b_saveaddr = bp->b_data;
	bp->b_data = reinterpret_cast<caddr_t>(kva + off);
	struct pmap *upmap = vm_map_pmap(&bp->b_proc->p_vmspace->vm_map);
	for (; len > 0; len -= PAGE_SIZE, uva += PAGE_SIZE, kva += PAGE_SIZE) {
		paddr_t pa;
		if (!pmap_extract(upmap, uva, &pa))
			panic("vmapbuf: null page frame");
		(void)pmap_enter(pmap_kernel(), kva, pa, VM_PROT_READ | VM_PROT_WRITE,
		    VM_PROT_READ | VM_PROT_WRITE | PMAP_WIRED);
	}
}

void
vunmapbuf(struct buf *bp, vsize_t len)
{
	if ((bp->b_flags & B_PHYS) == 0)
		panic("vunmapbuf");
	vaddr_t kva = trunc_page(reinterpret_cast<vaddr_t>(bp->b_data));
	len = round_page(reinterpret_cast<vaddr_t>(bp->b_data) - kva + len);
	pmap_remove(pmap_kernel(), kva, kva + len);
	uvm_km_free(phys_map, kva, len);
	bp->b_data = static_cast<caddr_t>(bp->b_saveaddr);
	bp->b_saveaddr = nullptr;
}

KERNEL_END
