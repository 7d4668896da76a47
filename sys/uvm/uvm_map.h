/*
 * Address maps: a sorted set of non-overlapping entries over one virtual range, kept on
 * a circular list through the header and in a red-black tree augmented with the largest
 * free gap of each subtree.
 */
#ifndef _UVM_UVM_MAP_H_
#define _UVM_UVM_MAP_H_

#include <cstdint>

#include "kern/types.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "kern/queue.h"
#include "machine/pmap.h"
#include "uvm/uvm_amap.h"

KERNEL_BEGIN

struct pmap;
struct pool;
struct evcnt;
struct uvm_object;
struct vm_page;
struct vm_map;

struct uvm_map_entry {
	struct uvm_map_entry	*rb_left, *rb_right, *rb_parent;	/* tree links */
	int			rb_color;	/* 1 red, 0 black */
	vsize_t			ownspace;	/* next->start - end */
	vsize_t			space;		/* largest ownspace in the subtree */
	struct uvm_map_entry	*prev, *next;
	vaddr_t			start, end;
	union {
		struct uvm_object	*uvm_obj;
		struct vm_map		*sub_map;
	} object;
	int64_t			offset;
	int			entry_type;
	int			prot;
	int			max_prot;
	int			inherit;
	int			wirings;
	struct amapref		overlay;
	int			advice;
	uint8_t			flags;
};

#define ET_OBJECT	0x1
#define ET_SUBMAP	0x2
#define ET_COPYONWRITE	0x4
#define ET_NEEDSCOPY	0x8

#define UVM_ET_ISOBJ(e)		(((e)->entry_type & ET_OBJECT) != 0)
#define UVM_ET_ISSUBMAP(e)	(((e)->entry_type & ET_SUBMAP) != 0)
#define UVM_ET_ISCOPYONWRITE(e)	(((e)->entry_type & ET_COPYONWRITE) != 0)
#define UVM_ET_ISNEEDSCOPY(e)	(((e)->entry_type & ET_NEEDSCOPY) != 0)
#define VM_MAPENT_ISWIRED(e)	((e)->wirings != 0)

#define UVM_MAP_KERNEL	0x01
#define UVM_MAP_KMAPENT	0x02
#define UVM_MAP_FIRST	0x04
#define UVM_MAP_QUANTUM	0x08
#define UVM_MAP_NOJOIN	0x10

#define INH_SHARE	0
#define INH_COPY	1
#define INH_NONE	2

#define UVM_ADV_NORMAL		0
#define UVM_ADV_RANDOM		1
#define UVM_ADV_SEQUENTIAL	2

struct vm_map {
	struct pmap		*pmap;
	struct lock		lock;
	struct uvm_map_entry	*tree;
	struct uvm_map_entry	header;		/* end: vm_map_min, start: vm_map_max */
	int			nentries;
	vsize_t			size;
	int			refs;
	int			refs_interlock;
	struct uvm_map_entry	*hint;
	int			hint_interlock;
	struct uvm_map_entry	*free_hint;	/* the lowest gap starts after it */
	int			flags;
	int			flags_interlock;
	unsigned int		version;	/* raised by every write lock */
};

#define VM_MAP_PAGEABLE		0x01
#define VM_MAP_INTRSAFE		0x02
#define VM_MAP_LOCKFUTURE	0x04
#define VM_MAP_HELD		0x08
#define VM_MAP_LOCKWAIT		0x10
#define VM_MAP_HIGHFIRST	0x40
#define VM_MAP_VAWAIT		0x100

struct kmapent_chunk_header;

struct vm_map_kernel {
	struct vm_map		map;
	ListHead<kmapent_chunk_header> kentry_chunks;	/* chunks with a free entry */
	struct uvm_map_entry	*quantum_spares;	/* through next */
};

/* Entries of kernel maps come from pages of them, mapped in the map itself. */
struct kmapent_chunk_header {
	ListEntry<kmapent_chunk_header>	ukh_list;
	int				ukh_nused;	/* its own entry included */
	struct uvm_map_entry		*ukh_freelist;	/* through next */
	struct vm_map			*ukh_owner;
};

/* Entries a page holds after its header: 42 on the board. */
constexpr unsigned int uvm_kmapent_capacity(unsigned int page, unsigned int header,
    unsigned int entry)
{
	return (page - header) / entry;
}
#define UVM_KMAPENT_CHUNK	uvm_kmapent_capacity(4096, sizeof(struct kmapent_chunk_header), \
				    sizeof(struct uvm_map_entry))

struct kmapent_chunk : kmapent_chunk_header {
	struct uvm_map_entry		ukh_entries[UVM_KMAPENT_CHUNK];	/* 0 maps the page */
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct uvm_map_entry) == 96, "map entry is 96 bytes on the board");
static_assert(UVM_KMAPENT_CHUNK == 42, "a chunk page holds 42 entries on the board");
#endif
static_assert(sizeof(struct kmapent_chunk) <= 4096, "a chunk fits its page");

/* A reservation of kernel entries for a removal that may split. */
struct uvm_mapent_stock {
	int			ums_n;
	struct uvm_map_entry	*ums_entries[2];
};
#define UMR_EMPTY(umr)		((umr) == nullptr || (umr)->ums_n == 0)

/* The mapping word of uvm_map. */
#define UVM_PROTECTION(x)	((x) & 0x7)
#define UVM_INHERIT(x)		(((x) >> 4) & 0x3)
#define UVM_MAXPROTECTION(x)	(((x) >> 8) & 0x7)
#define UVM_ADVICE(x)		(((x) >> 12) & 0x7)
#define UVM_MAPFLAG(prot, maxprot, inh, advice, flags) \
	((prot) | ((inh) << 4) | ((maxprot) << 8) | ((advice) << 12) | (flags))

#define UVM_FLAG_FIXED		0x10000
#define UVM_FLAG_AMAPNOW	0x20000
#define UVM_FLAG_NOJOIN		0x40000
#define UVM_FLAG_COW		0x80000
#define UVM_FLAG_AMAPSLACK	0x100000
#define UVM_FLAG_LOCKTRY	0x200000
#define UVM_FLAG_NOWAIT		0x400000
#define UVM_FLAG_QUANTUM	0x800000
#define UVM_FLAG_WAITVA		0x1000000

struct uvm_map_request {
	struct uvm_map_entry	*prev;
	vaddr_t			start;
	vsize_t			size;
	struct uvm_object	*uobj;
	int64_t			uoffset;
	int			flags;
};

static inline bool VM_MAP_IS_KERNEL(const struct vm_map *map);
static inline vaddr_t vm_map_min(const struct vm_map *map) { return map->header.end; }
static inline vaddr_t vm_map_max(const struct vm_map *map) { return map->header.start; }
static inline struct pmap *vm_map_pmap(const struct vm_map *map) { return map->pmap; }
static inline bool VM_MAP_IS_KERNEL(const struct vm_map *map) { return map->pmap == pmap_kernel(); }
static inline struct vm_map_kernel *vm_map_to_kernel(struct vm_map *map)
{
	KASSERT(VM_MAP_IS_KERNEL(map));
	return reinterpret_cast<struct vm_map_kernel *>(map);
}

/* Copies everything but flags, which record how the entry itself was allocated. */
static inline void uvm_mapent_copy(const struct uvm_map_entry *src, struct uvm_map_entry *dst)
{
	uint8_t f = dst->flags;
	*dst = *src;
	dst->flags = f;
}

/* Clamps a range into the map. */
static inline void vm_map_clamp(const struct vm_map *map, vaddr_t *start, vaddr_t *end)
{
	if (*start < vm_map_min(map))
		*start = vm_map_min(map);
	if (*end > vm_map_max(map))
		*end = vm_map_max(map);
	if (*start > *end)
		*start = *end;
}

MALLOC_DECLARE(M_VMMAP);	/* "VM map" */

/* Counters of the "uvmmap" group. */
extern struct evcnt uvm_map_call, uvm_mlk_call, uvm_mlk_hint;
extern struct evcnt map_ubackmerge, map_uforwmerge, map_ubimerge, map_unomerge;
extern struct evcnt map_kbackmerge, map_kforwmerge, map_kbimerge, map_knomerge;
extern int uke_alloc, uke_free, ukh_alloc, ukh_free;
extern struct pool uvm_map_entry_pool;

void uvm_map_init(void);
void uvm_map_setup(struct vm_map *map, vaddr_t vmin, vaddr_t vmax, int flags);
void uvm_map_setup_kernel(struct vm_map_kernel *map, vaddr_t vmin, vaddr_t vmax, int flags);
struct vm_map *uvm_map_create(struct pmap *pmap, vaddr_t vmin, vaddr_t vmax, int flags);
void uvm_map_reference(struct vm_map *map);
boolean_t uvm_map_lookup_entry(struct vm_map *map, vaddr_t address, struct uvm_map_entry **entry);
struct uvm_map_entry *uvm_map_findspace(struct vm_map *map, vaddr_t hint, vsize_t length,
    vaddr_t *result, struct uvm_object *uobj, int64_t uoffset, vsize_t align, int flags);
boolean_t uvm_map_checkprot(struct vm_map *map, vaddr_t start, vaddr_t end, int prot);
int _uvm_tree_sanity(struct vm_map *map, const char *name);

void uvm_rb_respace(struct uvm_map_entry *entry);
void uvm_rb_insert(struct vm_map *map, struct uvm_map_entry *entry);
void uvm_rb_delete(struct vm_map *map, struct uvm_map_entry *entry);
void uvm_map_link(struct vm_map *map, struct uvm_map_entry *after, struct uvm_map_entry *entry);
void uvm_map_unlink(struct vm_map *map, struct uvm_map_entry *entry);

void vm_map_lock(struct vm_map *map);
boolean_t vm_map_lock_try(struct vm_map *map);
void vm_map_lock_read(struct vm_map *map);
void vm_map_unlock(struct vm_map *map);
void vm_map_unlock_read(struct vm_map *map);
void vm_map_busy(struct vm_map *map);
void vm_map_unbusy(struct vm_map *map);
void vm_map_downgrade(struct vm_map *map);
void vm_map_upgrade(struct vm_map *map);

int uvm_map(struct vm_map *map, vaddr_t *startp, vsize_t size, struct uvm_object *uobj,
    int64_t uoffset, vsize_t align, int flags);
int uvm_map_prepare(struct vm_map *map, vaddr_t start, vsize_t size, struct uvm_object *uobj,
    int64_t uoffset, vsize_t align, int flags, struct uvm_map_request *args);
int uvm_map_enter(struct vm_map *map, const struct uvm_map_request *args,
    struct uvm_map_entry *new_entry);
void uvm_map_clip_start(struct vm_map *map, struct uvm_map_entry *entry, vaddr_t start,
    struct uvm_mapent_stock *umr);
void uvm_map_clip_end(struct vm_map *map, struct uvm_map_entry *entry, vaddr_t end,
    struct uvm_mapent_stock *umr);
void uvm_unmap_remove(struct vm_map *map, vaddr_t start, vaddr_t end,
    struct uvm_map_entry **entry_list, struct uvm_mapent_stock *umr);
void uvm_unmap_detach(struct uvm_map_entry *first_entry, int flags);
void uvm_unmap1(struct vm_map *map, vaddr_t start, vaddr_t end, int flags);
void uvm_deallocate(struct vm_map *map, vaddr_t start, vsize_t size);
int uvm_mapent_reserve(struct vm_map *map, struct uvm_mapent_stock *umr, int nentries, int flags);
void uvm_mapent_unreserve(struct vm_map *map, struct uvm_mapent_stock *umr);
struct uvm_map_entry *uvm_mapent_get(struct vm_map *map, int nowait);
void uvm_mapent_put(struct uvm_map_entry *entry);
void uvm_mapent_retire(struct vm_map *map, struct uvm_map_entry *entry);
struct uvm_map_entry *uvm_kmapent_take(struct vm_map *map, int flags);
void uvm_kmapent_free(struct uvm_map_entry *entry);
struct vm_map *uvm_kmapent_map(struct uvm_map_entry *entry);
int uvm_map_submap(struct vm_map *map, vaddr_t start, vaddr_t end, struct vm_map *submap);

/* Lock flags of uvm_map_pageable: the caller holds the write lock; return with it held. */
#define PAGEABLE_LOCKED_IN	0x1
#define PAGEABLE_LOCKED_OUT	0x2
/* Flags of uvm_map_pageable_all (0 unwires everything). */
#undef MCL_CURRENT
constexpr int MCL_CURRENT = 0x1;
#undef MCL_FUTURE
constexpr int MCL_FUTURE = 0x2;

int uvm_map_inherit(struct vm_map *map, vaddr_t start, vaddr_t end, int new_inheritance);
int uvm_map_advice(struct vm_map *map, vaddr_t start, vaddr_t end, int new_advice);
int uvm_map_pageable(struct vm_map *map, vaddr_t start, vaddr_t end, boolean_t new_pageable,
    int lockflags);
int uvm_map_pageable_all(struct vm_map *map, int flags, vsize_t limit);
int uvm_map_clean(struct vm_map *map, vaddr_t start, vaddr_t end, int flags);

/* Extraction flags. */
#define UVM_EXTRACT_REMOVE	0x1	/* move: remove the range from the source */
#define UVM_EXTRACT_CONTIG	0x2	/* a hole fails with EINVAL */
#define UVM_EXTRACT_QREF	0x4	/* no clipping of the source; references to whole amaps */
#define UVM_EXTRACT_MAXPROT	0x8	/* the new entries get the maximum protection */

boolean_t uvm_map_reserve(struct vm_map *map, vsize_t size, vaddr_t offset, vsize_t align,
    vaddr_t *raddr);
boolean_t uvm_map_replace(struct vm_map *map, vaddr_t start, vaddr_t end,
    struct uvm_map_entry *newents, int nnewents);
int uvm_map_extract(struct vm_map *srcmap, vaddr_t start, vsize_t len, struct vm_map *dstmap,
    vaddr_t *dstaddrp, int flags);

void uvm_map_printit(struct vm_map *map, boolean_t full, void (*pr)(const char *, ...));
void uvm_object_printit(struct uvm_object *uobj, boolean_t full, void (*pr)(const char *, ...));
void uvm_page_printit(struct vm_page *pg, boolean_t full, void (*pr)(const char *, ...));

/* Faults on wired ranges, from the fault handler. */
void uvm_fault_unwire_locked(struct vm_map *map, vaddr_t start, vaddr_t end);

KERNEL_END

#endif
