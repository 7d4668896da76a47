/*
 * Kernel memory: the calls through which kernel malloc and the pool page back ends reach
 * kernel maps and pool pages. The VM system owns and extends this header.
 */
#ifndef _UVM_UVM_KM_H_
#define _UVM_UVM_KM_H_

#include "kern/types.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

struct vm_map;
struct vm_map_kernel;
struct uvm_object;

/* Allocation flags of uvm_km_kmemalloc1 and friends. */
#define UVM_KMF_VAONLY		0x1
#define UVM_KMF_MAYFAIL		0x2
#define UVM_KMF_TRYMAPLOCK	0x200000
#define UVM_KMF_NOWAIT		0x400000

#define UVM_KMF_NOALIGN		0	/* no alignment request */
#define UVM_UNKNOWN_OFFSET	((uint64_t)-1)

/* The kernel object covers kernel addresses up to 0xffffc000. */
#define UVM_KERNEL_OBJECT_SIZE	0x3fffc000


extern struct vm_map *kernel_map;
extern struct vm_map *kmem_map;
extern struct vm_map *exec_map;		/* argument space of exec */
extern struct vm_map *phys_map;		/* physical-I/O buffers */
extern struct vm_map *mb_map;
extern struct vm_map_kernel kmem_map_store;	/* kmem_map's static record */
extern struct uvm_object *uvm_kernel_object;
extern int physmem;			/* pages of physical memory */

void uvm_km_init(vaddr_t start, vaddr_t end);
vaddr_t uvm_km_alloc1(struct vm_map *map, vsize_t size, boolean_t zeroit);
vaddr_t uvm_km_kmemalloc1(struct vm_map *map, struct uvm_object *obj, vsize_t size,
    vsize_t align, uint64_t prefer, int flags);
vaddr_t uvm_km_kmemalloc(struct vm_map *map, struct uvm_object *obj, vsize_t size, int flags);

/* Address space only, in the kernel object's offsets; the plain forms never sleep. */
vaddr_t uvm_km_valloc1(struct vm_map *map, vsize_t size, vsize_t align, uint64_t prefer,
    int flags);
vaddr_t uvm_km_valloc(struct vm_map *map, vsize_t size);
vaddr_t uvm_km_valloc_align(struct vm_map *map, vsize_t size, vsize_t align);
vaddr_t uvm_km_valloc_wait(struct vm_map *map, vsize_t size);
vaddr_t uvm_km_valloc_prefer_wait(struct vm_map *map, vsize_t size, uint64_t prefer);
void uvm_km_free(struct vm_map *map, vaddr_t addr, vsize_t size);
/* Kernel virtual space without pages; 0 when there is none (with UVM_KMF_NOWAIT). */
vaddr_t uvm_km_valloc1(struct vm_map *map, vsize_t size, vsize_t align, uint64_t prefer,
    int flags);
struct vm_map *uvm_km_suballoc(struct vm_map *map, vaddr_t *min, vaddr_t *max,
    vsize_t size, int flags, boolean_t fixed, struct vm_map_kernel *submap);
void uvm_km_vacache_init(struct vm_map *map, const char *name, vsize_t size);

/* Single pool pages through the direct-mapped segment; 0 when none is to be had. */
vaddr_t uvm_km_alloc_poolpage_cache(struct vm_map *map, boolean_t waitok);
void uvm_km_free_poolpage_cache(struct vm_map *map, vaddr_t addr);
vaddr_t uvm_km_alloc_poolpage1(struct vm_map *map, struct uvm_object *obj, boolean_t waitok);
void uvm_km_free_poolpage1(struct vm_map *map, vaddr_t addr);

/* Frees the kernel object's pages and swap in [start, end) of its offsets. */
void uvm_km_pgremove(struct uvm_object *uobj, vaddr_t start, vaddr_t end);

/* Frees the ownerless pages behind [start, end) of an interrupt-safe map. */
void uvm_km_pgremove_intrsafe(vaddr_t start, vaddr_t end);

KERNEL_END

#endif
