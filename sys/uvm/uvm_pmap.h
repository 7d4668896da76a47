/* What the machine-independent VM code calls of the pmap. */
#ifndef _UVM_UVM_PMAP_H_
#define _UVM_UVM_PMAP_H_

#include "kern/types.h"

KERNEL_BEGIN

struct pmap;
struct vm_page;
struct lwp;

#define VM_PROT_NONE		0x0
#define VM_PROT_READ		0x1
#define VM_PROT_WRITE		0x2
#define VM_PROT_EXECUTE		0x4
#define VM_PROT_ALL		0x7

/* pmap_enter flags above the access type in the low three bits. */
#define PMAP_WIRED		0x10
#define PMAP_CANFAIL		0x20

void pmap_bootstrap(void);
void pmap_init(void);
void pmap_virtual_space(vaddr_t *start, vaddr_t *end);
vaddr_t pmap_steal_memory(vsize_t size, vaddr_t *vstart, vaddr_t *vend);

struct pmap *pmap_create(void);
void pmap_destroy(struct pmap *pm);
void pmap_reference(struct pmap *pm);
int pmap_enter(struct pmap *pm, vaddr_t va, paddr_t pa, int prot, int flags);
void pmap_remove(struct pmap *pm, vaddr_t sva, vaddr_t eva);
void pmap_protect(struct pmap *pm, vaddr_t sva, vaddr_t eva, int prot);
void pmap_unwire(struct pmap *pm, vaddr_t va);
boolean_t pmap_extract(struct pmap *pm, vaddr_t va, paddr_t *pap);
void pmap_kenter_pa(vaddr_t va, paddr_t pa, int prot);
void pmap_kremove(vaddr_t va, vsize_t len);
void pmap_copy(struct pmap *dst, struct pmap *src, vaddr_t dst_addr, vsize_t len,
    vaddr_t src_addr);
void pmap_activate(struct lwp *l);
void pmap_deactivate(struct lwp *l);
void pmap_page_protect(struct vm_page *pg, int prot);
/* Removes every mapping of the page but the wired ones, whose wiring must stay undoable. */
void pmap_page_remove_unwired(struct vm_page *pg);
boolean_t pmap_clear_modify(struct vm_page *pg);
boolean_t pmap_clear_reference(struct vm_page *pg);
void pmap_zero_page(paddr_t pa);
void pmap_copy_page(paddr_t src, paddr_t dst);
void pmap_prefer(vaddr_t foff, vaddr_t *vap, int td);

vaddr_t mips_pmap_map_poolpage(paddr_t pa);
paddr_t mips_pmap_unmap_poolpage(vaddr_t va);

KERNEL_END

#endif
