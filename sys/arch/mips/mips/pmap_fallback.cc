// Until the pmap proper is in the kernel: what the page and map layers call of it stops
// clearly.
// Nothing reaches these before the VM system starts.
#include "kern/systm.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

namespace {
[[noreturn]] void no_pmap(const char *what)
{
	panic("%s: no pmap in this kernel", what);
}
}

__weak void pmap_zero_page(paddr_t) { no_pmap("pmap_zero_page"); }
__weak void pmap_copy_page(paddr_t, paddr_t) { no_pmap("pmap_copy_page"); }
__weak boolean_t pmap_extract(struct pmap *, vaddr_t, paddr_t *) { no_pmap("pmap_extract"); }

__weak void pmap_prefer(vaddr_t, vaddr_t *, int) { no_pmap("pmap_prefer"); }
__weak void pmap_kenter_pa(vaddr_t, paddr_t, int) { no_pmap("pmap_kenter_pa"); }
__weak void pmap_kremove(vaddr_t, vsize_t) { no_pmap("pmap_kremove"); }
__weak void pmap_remove(struct pmap *, vaddr_t, vaddr_t) { no_pmap("pmap_remove"); }
__weak void pmap_init(void) { no_pmap("pmap_init"); }
__weak boolean_t pmap_clear_reference(struct vm_page *) { no_pmap("pmap_clear_reference"); }
__weak int pmap_enter(struct pmap *, vaddr_t, paddr_t, int, int) { no_pmap("pmap_enter"); }
__weak void pmap_reference(struct pmap *) { no_pmap("pmap_reference"); }
__weak void pmap_page_protect(struct vm_page *, int) { no_pmap("pmap_page_protect"); }
__weak vaddr_t mips_pmap_map_poolpage(paddr_t) { no_pmap("mips_pmap_map_poolpage"); }
__weak paddr_t mips_pmap_unmap_poolpage(vaddr_t) { no_pmap("mips_pmap_unmap_poolpage"); }

KERNEL_END
