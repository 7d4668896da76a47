// Until the VM system is in the kernel there is no kernel map to allocate from: the
// allocators' page back ends refuse, and anything that needs a map stops clearly.
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"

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
__weak struct vm_map *uvm_km_suballoc(struct vm_map *, vaddr_t *, vaddr_t *, vsize_t, int,
    boolean_t, struct vm_map_kernel *) { no_vm("uvm_km_suballoc"); }
__weak void uvm_km_vacache_init(struct vm_map *, const char *, vsize_t) { no_vm("uvm_km_vacache_init"); }
__weak vaddr_t uvm_km_alloc_poolpage_cache(struct vm_map *, boolean_t) { return 0; }
__weak void uvm_km_free_poolpage_cache(struct vm_map *, vaddr_t) { no_vm("uvm_km_free_poolpage_cache"); }
__weak vaddr_t uvm_km_alloc_poolpage1(struct vm_map *, struct uvm_object *, boolean_t) { return 0; }
__weak void uvm_km_free_poolpage1(struct vm_map *, vaddr_t) { no_vm("uvm_km_free_poolpage1"); }
__weak boolean_t uvm_map_checkprot(struct vm_map *, vaddr_t, vaddr_t, int) { return 0; }

/* Without paging every page is resident: wiring a range has nothing to do. */
__weak int uvm_vslock(struct proc *, void *, size_t, int) { return 0; }
__weak void uvm_vsunlock(struct proc *, void *, size_t) {}

KERNEL_END
