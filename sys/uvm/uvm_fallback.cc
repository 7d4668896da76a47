// Until the VM system is in the kernel there is no kernel map to allocate from: the
// allocators' page back ends refuse, and anything that needs a map stops clearly.
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_object.h"
#include "machine/pmap.h"

KERNEL_BEGIN
struct vm_map_kernel;
KERNEL_END

KERNEL_BEGIN

__weak struct vm_map *kernel_map;
__weak struct vm_map *kmem_map;
__weak struct vm_map *exec_map;
__weak struct vm_map *phys_map;

namespace {
[[noreturn]] void no_vm(const char *what)
{
	panic("%s: no virtual-memory system in this kernel", what);
}
}

__weak vaddr_t uvm_km_alloc1(struct vm_map *, vsize_t, boolean_t) { no_vm("uvm_km_alloc1"); }
__weak vaddr_t uvm_km_kmemalloc1(struct vm_map *, struct uvm_object *, vsize_t, vsize_t,
    uint64_t, int) { no_vm("uvm_km_kmemalloc1"); }
__weak void uvm_km_free(struct vm_map *, vaddr_t, vsize_t) { no_vm("uvm_km_free"); }
__weak vaddr_t uvm_km_valloc1(struct vm_map *, vsize_t, vsize_t, uint64_t, int)
{ no_vm("uvm_km_valloc1"); }
__weak struct vm_map *uvm_km_suballoc(struct vm_map *, vaddr_t *, vaddr_t *, vsize_t, int,
    boolean_t, struct vm_map_kernel *) { no_vm("uvm_km_suballoc"); }
__weak void uvm_km_vacache_init(struct vm_map *, const char *, vsize_t) { no_vm("uvm_km_vacache_init"); }
__weak vaddr_t uvm_km_alloc_poolpage_cache(struct vm_map *, boolean_t) { return 0; }
__weak void uvm_km_free_poolpage_cache(struct vm_map *, vaddr_t) { no_vm("uvm_km_free_poolpage_cache"); }
__weak vaddr_t uvm_km_alloc_poolpage1(struct vm_map *, struct uvm_object *, boolean_t) { return 0; }
__weak void uvm_km_free_poolpage1(struct vm_map *, vaddr_t) { no_vm("uvm_km_free_poolpage1"); }
__weak void uvm_km_pgremove(struct uvm_object *, vaddr_t, vaddr_t) { no_vm("uvm_km_pgremove"); }

/* No pager map until the pagers are in the kernel. */
__weak struct vm_map *pager_map;


/*
 * Until the anonymous-object and vnode pagers are in the kernel their tables exist only so
 * that objects can be told apart by them; no object uses them, and every slot stops.
 */
namespace {
void no_pager_reference(struct uvm_object *) { no_vm("pager reference"); }
void no_pager_detach(struct uvm_object *) { no_vm("pager detach"); }
int no_pager_get(struct uvm_object *, uint64_t, struct vm_page **, int *, int, int, int, int)
{
	no_vm("pager get");
}
int no_pager_put(struct uvm_object *, uint64_t, uint64_t, int) { no_vm("pager put"); }
}

__weak extern const struct uvm_pagerops aobj_pager = {
	nullptr, no_pager_reference, no_pager_detach, nullptr, no_pager_get, no_pager_put,
};
__weak extern const struct uvm_pagerops uvm_vnodeops = {
	nullptr, no_pager_reference, no_pager_detach, nullptr, no_pager_get, no_pager_put,
};
/* Nothing is mapped in a kernel map that does not exist. */
__weak boolean_t uvm_kernacc(caddr_t, size_t, int) { return 0; }
__weak struct pmap *proc_pmap(struct proc *) { no_vm("proc_pmap"); }

/* Without paging every page is resident: wiring a range has nothing to do. */
__weak int uvm_vslock(struct proc *, void *, size_t, int) { return 0; }
__weak void uvm_vsunlock(struct proc *, void *, size_t) {}

KERNEL_END
