// Entering and removing mappings: where entries come from (the entry pool, the kernel
// maps' chunk pages and reservations, quantum spares), uvm_map with its merges, clipping,
// the two-phase removal, and submaps.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "machine/intr.h"
#include "machine/pmap.h"
#include "kern/malloc.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"

// Puts mappings into a map and takes them out again, and supplies the entries that describe them.
// To enter one, uvm_map calls uvm_map_prepare, which finds space and returns with the map locked,
// then uvm_map_enter, which grows a neighbouring entry or links a new one and unlocks. Removal
// runs in two steps: uvm_unmap_remove unlinks entries under the lock and chains them, and
// uvm_unmap_detach drops their references once the lock is gone. Entries of kernel_map and of
// interrupt-safe maps live in pages mapped in that same map, so getting one can itself enter a
// mapping; uvm_map therefore takes it before locking.
KERNEL_BEGIN

POOL_INIT(uvm_map_entry_pool, sizeof(struct uvm_map_entry), 0, 0, 0, "vmmpepl",
    &pool_allocator_nointr);

#define UVMMAP_EVCNT(name, text) \
	struct evcnt name = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "uvmmap", text); \
	EVCNT_ATTACH_STATIC(name)
// The u counters are for maps on other pmaps, the k counters for maps on the kernel pmap. A
// mapping that joins both neighbours is first counted as a back merge, then moved to the bimerge
// counter.
UVMMAP_EVCNT(map_ubackmerge, "ubackmerge");
UVMMAP_EVCNT(map_uforwmerge, "uforwmerge");
UVMMAP_EVCNT(map_ubimerge, "ubimerge");
UVMMAP_EVCNT(map_unomerge, "unomerge");
UVMMAP_EVCNT(map_kbackmerge, "kbackmerge");
UVMMAP_EVCNT(map_kforwmerge, "kforwmerge");
UVMMAP_EVCNT(map_kbimerge, "kbimerge");
UVMMAP_EVCNT(map_knomerge, "knomerge");

// The uke_ pair counts calls that take or free a chunk entry, including takes that then fail; the
// ukh_ pair counts whole chunk pages.
int uke_alloc, uke_free, ukh_alloc, ukh_free;

namespace {
// NOJOIN keeps a chunk page in an entry of its own. Were it merged with a neighbour,
// ukh_entries[0] would not describe exactly this page, and uvm_kmapent_free could not remove the
// page by itself.
constexpr int MAPENT_KMAP_FLAGS = UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_NONE, 1,
    UVM_FLAG_NOJOIN);
static_assert(MAPENT_KMAP_FLAGS == 0x41727, "chunk pages are mapped with 0x41727");

// True for the maps whose entries come from chunk pages; other maps take theirs from
// uvm_map_entry_pool.
bool VM_MAP_USE_KMAPENT(const struct vm_map *map)
{
	return (map->flags & VM_MAP_INTRSAFE) != 0 || map == kernel_map;
}

// A chunk is one page with its header at the start, so masking off the page offset of an entry
// finds it. With 4 KB pages, an entry at 0xc1234a40 belongs to the chunk at 0xc1234000. This holds
// only for entries flagged UVM_MAP_KERNEL; a pool entry has no such header.
struct kmapent_chunk *chunk_of(struct uvm_map_entry *entry)
{
	return reinterpret_cast<struct kmapent_chunk *>((vaddr_t)entry & ~(vaddr_t)PAGE_MASK);
}

// The free list is empty exactly when every entry of the chunk is counted as used.
void check_chunk(const struct kmapent_chunk *ukh)
{
	KASSERT(ukh->ukh_freelist == nullptr || ukh->ukh_nused < (int)UVM_KMAPENT_CHUNK);
	KASSERT(ukh->ukh_freelist != nullptr || ukh->ukh_nused == (int)UVM_KMAPENT_CHUNK);
}

// Takes a free entry from the first listed chunk, or returns null so that the caller maps a new
// page. Callers hold spltty, which guards the list and the counts. The list holds chunks with
// something free, so a chunk leaves it when its last entry is handed out and uvm_kmapent_free puts
// it back.
struct uvm_map_entry *alloc_kmapent_from_chunk(struct vm_map_kernel *vmk)
{
	struct kmapent_chunk *ukh = static_cast<struct kmapent_chunk *>(
	    list_first(&vmk->kentry_chunks));
	if (ukh == nullptr)
		return nullptr;
	struct uvm_map_entry *entry = ukh->ukh_freelist;
	if (entry != nullptr) {
		KASSERT((entry->flags & (UVM_MAP_KERNEL | UVM_MAP_KMAPENT)) == UVM_MAP_KERNEL);
		ukh->ukh_freelist = entry->next;
		ukh->ukh_nused++;
		KASSERT(ukh->ukh_nused <= (int)UVM_KMAPENT_CHUNK);
		if (ukh->ukh_nused == (int)UVM_KMAPENT_CHUNK)
			list_remove(static_cast<kmapent_chunk_header *>(ukh), &kmapent_chunk_header::ukh_list);
	} else {
		KASSERT(ukh->ukh_nused == (int)UVM_KMAPENT_CHUNK);
		list_remove(static_cast<kmapent_chunk_header *>(ukh), &kmapent_chunk_header::ukh_list);
	}
	check_chunk(ukh);
	return entry;
}

/* A new entry for a split: a quantum spare for quantum entries, else a fresh one. */
struct uvm_map_entry *uvm_mapent_alloc_split(struct vm_map *map,
    const struct uvm_map_entry *old_entry, struct uvm_mapent_stock *umr)
{
	KASSERT(!VM_MAP_USE_KMAPENT(map) || (old_entry->flags & UVM_MAP_QUANTUM) ||
	    !UMR_EMPTY(umr));
	// A quantum entry is split without allocating. The spares come from uvm_mapent_retire, which
	// keeps the entry each quantum merge made superfluous, so the entry is there again when the
	// merged range is cut apart.
	if (old_entry->flags & UVM_MAP_QUANTUM) {
		struct vm_map_kernel *vmk = vm_map_to_kernel(map);
		int s = spltty();
		struct uvm_map_entry *me = vmk->quantum_spares;
		KASSERT(me != nullptr);
		vmk->quantum_spares = me->next;
		splx(s);
		KASSERT(me->flags & UVM_MAP_QUANTUM);
		return me;
	}
	return uvm_mapent_get(map, 0);
}

/* The new half of a clipped entry holds its own reference to what backs it. */
void clip_reference(struct uvm_map_entry *new_entry)
{
	if (UVM_ET_ISSUBMAP(new_entry))
		uvm_map_reference(new_entry->object.sub_map);
	else if (UVM_ET_ISOBJ(new_entry) && new_entry->object.uvm_obj->pgops != nullptr &&
	    new_entry->object.uvm_obj->pgops->op_reference != nullptr)
		new_entry->object.uvm_obj->pgops->op_reference(new_entry->object.uvm_obj);
}

} // namespace

// Valid only for entries that live in a chunk page, since the owner is read from the page header.
struct vm_map *
uvm_kmapent_map(struct uvm_map_entry *entry)
{
	return chunk_of(entry)->ukh_owner;
}

// Returns an entry from a listed chunk, or maps a fresh page into the same map and builds a chunk
// in it. The map must not be locked by the caller, because uvm_map_prepare takes its lock. Null
// means no page was free under UVM_FLAG_NOWAIT or the page could not be mapped.
struct uvm_map_entry *
uvm_kmapent_take(struct vm_map *map, int flags)
{
	KASSERT(vm_map_pmap(map) == pmap_kernel());
	struct vm_map_kernel *vmk = vm_map_to_kernel(map);
	uke_alloc++;
	for (;;) {
		int s = spltty();
		struct uvm_map_entry *entry = alloc_kmapent_from_chunk(vmk);
		splx(s);
		if (entry != nullptr)
			return entry;

		struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
		if (pg == nullptr) {
			if (flags & UVM_FLAG_NOWAIT)
				return nullptr;
			// After the sleep the search starts over from the chunk list, since another thread may
			// have freed an entry meanwhile.
			uvm_wait("kme_alloc");
			continue;
		}
		struct uvm_map_request args;
		if (uvm_map_prepare(map, 0, PAGE_SIZE, nullptr, 0, 0, MAPENT_KMAP_FLAGS | flags,
		    &args) != 0) {
			uvm_pagefree(pg);
			return nullptr;
		}
		vaddr_t va = args.start;
		// The page needs its translation before uvm_map_enter runs, because the entry handed to
		// that call lies inside the page itself. The map is still locked from uvm_map_prepare.
		pmap_kenter_pa(va, VM_PAGE_TO_PHYS(pg), VM_PROT_READ | VM_PROT_WRITE);
		struct kmapent_chunk *ukh = reinterpret_cast<struct kmapent_chunk *>(va);
		entry = &ukh->ukh_entries[0];
		// Entry 0 describes the chunk's own page. UVM_MAP_KMAPENT marks it so that
		// uvm_unmap_remove leaves the page and its translation to uvm_kmapent_free, and so that it
		// is never freed as an ordinary entry.
		entry->flags = UVM_MAP_KERNEL | UVM_MAP_KMAPENT;
		int error = uvm_map_enter(map, &args, entry);
		KASSERT(error == 0);

		// The count starts at full and drops by one for each entry put on the free list. With 20
		// entries per chunk, for example, entries 19 down to 2 are pushed and the count ends at 2:
		// entry 0 for the page and entry 1 for the caller.
		ukh->ukh_nused = (int)UVM_KMAPENT_CHUNK;
		ukh->ukh_owner = map;
		ukh->ukh_freelist = nullptr;
		for (int i = (int)UVM_KMAPENT_CHUNK - 1; i >= 2; i--) {
			struct uvm_map_entry *e = &ukh->ukh_entries[i];
			e->flags = UVM_MAP_KERNEL;
			e->next = ukh->ukh_freelist;
			ukh->ukh_freelist = e;
			ukh->ukh_nused--;
			KASSERT(ukh->ukh_nused > 0 && ukh->ukh_nused <= (int)UVM_KMAPENT_CHUNK);
			check_chunk(ukh);
		}
		KASSERT(ukh->ukh_nused == 2);
		// The chunk is listed only when it is fully built, as any taker may use it from then on.
		s = spltty();
		list_insert_head(&vmk->kentry_chunks, static_cast<kmapent_chunk_header *>(ukh),
		    &kmapent_chunk_header::ukh_list);
		splx(s);
		entry = &ukh->ukh_entries[1];
		entry->flags = UVM_MAP_KERNEL;
		ukh_alloc++;
		return entry;
	}
}

// Puts the entry back on its chunk's free list and gives the page back once only entry 0 remains
// in use, unless it is the only chunk listed. Keeping that one avoids mapping and unmapping a page
// each time a single entry is taken and freed.
void
uvm_kmapent_free(struct uvm_map_entry *entry)
{
	uke_free++;
	struct kmapent_chunk *ukh = chunk_of(entry);
	struct vm_map *map = ukh->ukh_owner;
	struct vm_map_kernel *vmk = vm_map_to_kernel(map);

	int s = spltty();
	KASSERT((entry->flags & (UVM_MAP_KERNEL | UVM_MAP_KMAPENT)) == UVM_MAP_KERNEL);
	entry->next = ukh->ukh_freelist;
	ukh->ukh_freelist = entry;
	ukh->ukh_nused--;
	check_chunk(ukh);
	if (ukh->ukh_nused > 1) {
		// The chunk was full until now and therefore off the list; with one entry free it can
		// serve takers again.
		if (ukh->ukh_nused == (int)UVM_KMAPENT_CHUNK - 1)
			list_insert_head(&vmk->kentry_chunks, static_cast<kmapent_chunk_header *>(ukh),
		    &kmapent_chunk_header::ukh_list);
		splx(s);
		return;
	}
	/* Only the chunk's own entry is left: keep the page if it is the only free one. */
	if (list_first(&vmk->kentry_chunks) == static_cast<kmapent_chunk_header *>(ukh) &&
	    list_next(static_cast<kmapent_chunk_header *>(ukh), &kmapent_chunk_header::ukh_list) == nullptr) {
		splx(s);
		return;
	}
	// Off the list first, so that nobody takes an entry from a page about to be unmapped.
	list_remove(static_cast<kmapent_chunk_header *>(ukh), &kmapent_chunk_header::ukh_list);
	splx(s);

	KASSERT(ukh->ukh_nused == 1);
	vaddr_t va = (vaddr_t)ukh;
	struct uvm_map_entry *deadentry;
	uvm_unmap_remove(map, va, va + PAGE_SIZE, &deadentry, nullptr);
	// The removed entry lies inside the page, so these checks must come before pmap_kremove takes
	// the translation away.
	KASSERT(deadentry->flags & UVM_MAP_KERNEL);
	KASSERT(deadentry->flags & UVM_MAP_KMAPENT);
	KASSERT(deadentry->next == nullptr);
	KASSERT(deadentry == &ukh->ukh_entries[0]);

	struct pmap *pmap = vm_map_pmap(map);
	KASSERT(pmap == pmap_kernel());
	paddr_t pa;
	// The physical address has to be read while the translation exists; it is the only way back to
	// the vm_page to free.
	if (!pmap_extract(pmap, va, &pa))
		panic("%s: no mapping", "uvm_kmapent_free");
	pmap_kremove(va, PAGE_SIZE);
	struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
	KASSERT(pg != nullptr);
	uvm_pagefree(pg);
	ukh_free++;
}

// A pool entry starts with its flags cleared, while a chunk entry comes with UVM_MAP_KERNEL set.
// uvm_mapent_put reads that flag to tell where an entry goes back to, so whoever adds flags must
// keep it.
struct uvm_map_entry *
uvm_mapent_get(struct vm_map *map, int nowait)
{
	if (VM_MAP_USE_KMAPENT(map))
		return uvm_kmapent_take(map, nowait ? UVM_FLAG_NOWAIT : 0);
	struct uvm_map_entry *me = (struct uvm_map_entry *)pool_get(&uvm_map_entry_pool,
	    nowait ? PR_NOSLEEP : PR_MAYSLEEP);
	if (me != nullptr)
		me->flags = 0;
	return me;
}

void
uvm_mapent_put(struct uvm_map_entry *me)
{
	if (me->flags & UVM_MAP_KERNEL)
		uvm_kmapent_free(me);
	else
		pool_put(&uvm_map_entry_pool, me);
}

// For entries left over from a merge. Quantum ones are kept as spares for uvm_mapent_alloc_split
// instead of being freed; the others go back to where they came from.
void
uvm_mapent_retire(struct vm_map *map, struct uvm_map_entry *me)
{
	KASSERT(!(me->flags & UVM_MAP_KERNEL) || uvm_kmapent_map(me) == map);
	if (me->flags & UVM_MAP_QUANTUM) {
		KASSERT(VM_MAP_IS_KERNEL(map));
		KASSERT(!VM_MAP_USE_KMAPENT(map) || (me->flags & UVM_MAP_KERNEL));
		struct vm_map_kernel *vmk = vm_map_to_kernel(map);
		int s = spltty();
		me->next = vmk->quantum_spares;
		vmk->quantum_spares = me;
		splx(s);
	} else
		uvm_mapent_put(me);
}

// Takes all nentries or none: on a failure the ones already taken are returned. The stock is
// emptied first, so uvm_mapent_unreserve may be called after any outcome, also when the map or
// UVM_FLAG_QUANTUM needs no reservation.
int
uvm_mapent_reserve(struct vm_map *map, struct uvm_mapent_stock *umr, int nentries, int flags)
{
	umr->ums_n = 0;
	if ((flags & UVM_FLAG_QUANTUM) || !VM_MAP_USE_KMAPENT(map))
		return 0;
	while (nentries-- > 0) {
		struct uvm_map_entry *ent = uvm_kmapent_take(map, flags);
		if (ent == nullptr) {
			uvm_mapent_unreserve(map, umr);
			return ENOMEM;
		}
		umr->ums_entries[umr->ums_n++] = ent;
	}
	return 0;
}

void
uvm_mapent_unreserve(struct vm_map *, struct uvm_mapent_stock *umr)
{
	if (umr == nullptr)
		return;
	while (umr->ums_n > 0)
		uvm_kmapent_free(umr->ums_entries[--umr->ums_n]);
}

// On success the caller's reference to uobj passes to the mapping, or is dropped if a neighbour
// that already holds one was grown. On failure it stays with the caller.
int
uvm_map(struct vm_map *map, vaddr_t *startp, vsize_t size, struct uvm_object *uobj,
    int64_t uoffset, vsize_t align, int flags)
{
	KASSERT((flags & UVM_FLAG_QUANTUM) == 0 || VM_MAP_IS_KERNEL(map));

	struct uvm_map_entry *new_entry = nullptr;
	// These cases get their entry before the map is locked: a chunk entry may need the map's lock
	// itself, and a quantum mapping must own an entry even if it merges, to leave a spare behind.
	// Other maps pass null, and uvm_map_enter allocates only if no merge happens.
	if (VM_MAP_USE_KMAPENT(map) || (flags & UVM_FLAG_QUANTUM) ||
	    (pager_map != nullptr && map == pager_map)) {
		if (VM_MAP_USE_KMAPENT(map))
			new_entry = uvm_kmapent_take(map, flags & UVM_FLAG_NOWAIT);
		else {
			new_entry = (struct uvm_map_entry *)pool_get(&uvm_map_entry_pool,
			    (flags & UVM_FLAG_NOWAIT) ? PR_NOSLEEP : PR_MAYSLEEP);
			if (new_entry != nullptr)
				new_entry->flags = 0;
		}
		if (new_entry == nullptr)
			return ENOMEM;
		if (flags & UVM_FLAG_QUANTUM)
			new_entry->flags |= UVM_MAP_QUANTUM;
	}
	if (pager_map != nullptr && map == pager_map)
		flags |= UVM_FLAG_NOJOIN;

	struct uvm_map_request args;
	int error = uvm_map_prepare(map, *startp, size, uobj, uoffset, align, flags, &args);
	if (error != 0) {
		if (new_entry != nullptr)
			uvm_mapent_put(new_entry);
		return error;
	}
	error = uvm_map_enter(map, &args, new_entry);
	*startp = args.start;
	return error;
}

// Finds room and fills args for uvm_map_enter. It returns 0 with the map locked and any error with
// it unlocked. UVM_FLAG_NOWAIT and UVM_FLAG_WAITVA exclude each other, as one forbids the sleep
// the other asks for.
int
uvm_map_prepare(struct vm_map *map, vaddr_t start, vsize_t size, struct uvm_object *uobj,
    int64_t uoffset, vsize_t align, int flags, struct uvm_map_request *args)
{
	int prot = UVM_PROTECTION(flags), maxprot = UVM_MAXPROTECTION(flags);

	KASSERT(doing_shutdown || curlwp != nullptr || (map->flags & VM_MAP_INTRSAFE));
	KASSERT(size > 0);
	KASSERT((~flags & (UVM_FLAG_NOWAIT | UVM_FLAG_WAITVA)) != 0);

	// The initial protection must lie within the maximum: read and write with a maximum of read
	// only gives EACCES.
	if ((prot & maxprot) != prot)
		return EACCES;

	struct uvm_map_entry *prev_entry;
	for (;;) {
		if (!vm_map_lock_try(map)) {
			if (flags & UVM_FLAG_LOCKTRY)
				return EAGAIN;
			vm_map_lock(map);
		}
		prev_entry = uvm_map_findspace(map, start, size, &start, uobj, uoffset, align,
		    flags);
		if (prev_entry != nullptr)
			break;
		if ((flags & UVM_FLAG_WAITVA) == 0) {
			vm_map_unlock(map);
			return ENOMEM;
		}
		// The wait ends when uvm_unmap_remove clears VM_MAP_VAWAIT or the map's version moves on.
		// Either way the lock is taken again and the search repeated, since another thread may
		// have claimed the space.
		unsigned int version = map->version;
		map->flags |= VM_MAP_VAWAIT;
		vm_map_unlock(map);
		while ((map->flags & VM_MAP_VAWAIT) != 0 && map->version == version)
			(void)tsleep(&map->header, PVM, "vmmapva", 0);
	}

	uvm_map_call.ev_count++;
	if (uobj == nullptr)
		uoffset = 0;
	else if (uoffset == -1) {
		// Offset -1 asks for the offset to follow from the address chosen, which works only for
		// kernel objects: their pages are indexed by distance from the start of kernel_map.
		// uvm_unmap_remove computes the same distance to free them.
		KASSERT(UVM_OBJ_IS_KERN_OBJECT(uobj));
		uoffset = (int64_t)(start - vm_map_min(kernel_map));
	}
	args->prev = prev_entry;
	args->start = start;
	args->size = size;
	args->uobj = uobj;
	args->uoffset = uoffset;
	args->flags = flags;
	return 0;
}

// Needs the map locked as uvm_map_prepare left it, and unlocks it on every path. It tries to grow
// the entry before, then the one after, and links a new entry only if neither worked.
int
uvm_map_enter(struct vm_map *map, const struct uvm_map_request *args,
    struct uvm_map_entry *new_entry)
{
	struct uvm_map_entry *prev_entry = args->prev;
	struct uvm_map_entry *dead = nullptr;
	vaddr_t start = args->start;
	vsize_t size = args->size;
	struct uvm_object *uobj = args->uobj;
	int64_t uoffset = args->uoffset;
	int flags = args->flags;
	int prot = UVM_PROTECTION(flags), maxprot = UVM_MAXPROTECTION(flags);
	int inherit = UVM_INHERIT(flags), advice = UVM_ADVICE(flags);
	int error = 0, newetype;
	bool kmap = vm_map_pmap(map) == pmap_kernel();
	int merged = 0;
	int amapwaitflag = (flags & UVM_FLAG_NOWAIT) ? AMAP_EXTEND_NOSLEEP : 0;
	// A neighbour's flags must equal meflagval under this mask. A NOJOIN entry therefore never
	// merges, and quantum mappings join only each other, which keeps the spares in step with the
	// splits they serve.
	const int meflagmask = UVM_MAP_NOJOIN | UVM_MAP_QUANTUM;
	const int meflagval = (flags & UVM_FLAG_QUANTUM) ? UVM_MAP_QUANTUM : 0;

	if (flags & UVM_FLAG_QUANTUM) {
		KASSERT(new_entry != nullptr);
		KASSERT(new_entry->flags & UVM_MAP_QUANTUM);
	}
	newetype = uobj != nullptr ? ET_OBJECT : 0;
	if (flags & UVM_FLAG_COW) {
		// A copy-on-write mapping puts off its amap until needed, unless UVM_FLAG_AMAPNOW has it
		// allocated below.
		newetype |= ET_COPYONWRITE;
		if ((flags & UVM_FLAG_AMAPNOW) == 0)
			newetype |= ET_NEEDSCOPY;
	}

	// Back merge: the entry before must touch the new range and agree in every attribute, be
	// unwired and not share its amap. With an object, the offsets must run on too: an entry from
	// 0x1000 to 0x3000 at offset 0 accepts a mapping at 0x3000 only with offset 0x2000.
	if ((flags & UVM_FLAG_NOJOIN) == 0 && prev_entry != &map->header &&
	    prev_entry->entry_type == newetype && prev_entry->end == start &&
	    prev_entry->object.uvm_obj == uobj &&
	    (prev_entry->flags & meflagmask) == meflagval &&
	    (uobj == nullptr ||
	    prev_entry->offset + (int64_t)(prev_entry->end - prev_entry->start) == uoffset) &&
	    prev_entry->prot == prot && prev_entry->max_prot == maxprot &&
	    prev_entry->inherit == inherit && prev_entry->advice == advice &&
	    !VM_MAPENT_ISWIRED(prev_entry) &&
	    (prev_entry->overlay.amap == nullptr || amap_refs(prev_entry->overlay.amap) == 1)) {
		if (prev_entry->overlay.amap != nullptr) {
			// Growing the amap comes first because it can fail; up to here the map is unchanged
			// and the error can simply be returned.
			error = amap_extend(prev_entry, size, amapwaitflag | AMAP_EXTEND_FWD);
			if (error != 0)
				goto done;
		}
		if (kmap)
			map_kbackmerge.ev_count++;
		else
			map_ubackmerge.ev_count++;
		// The grown entry already holds a reference to the object, so the caller's extra one is
		// dropped.
		if (uobj != nullptr && uobj->pgops != nullptr && uobj->pgops->op_detach != nullptr)
			uobj->pgops->op_detach(uobj);
		prev_entry->end += size;
		uvm_rb_respace(prev_entry);
		merged++;
	}

	{
		struct uvm_map_entry *next = prev_entry->next;
		// Forward merge, under the same rules. After a back merge it would join all three ranges,
		// which is ruled out if both neighbours have amaps, as two amaps are not combined here.
		if ((flags & UVM_FLAG_NOJOIN) == 0 && next != &map->header &&
		    next->entry_type == newetype && next->start == start + size &&
		    next->object.uvm_obj == uobj && (next->flags & meflagmask) == meflagval &&
		    (uobj == nullptr || next->offset == uoffset + (int64_t)size) &&
		    next->prot == prot && next->max_prot == maxprot &&
		    next->inherit == inherit && next->advice == advice &&
		    !VM_MAPENT_ISWIRED(next) &&
		    (next->overlay.amap == nullptr || amap_refs(next->overlay.amap) == 1) &&
		    !(merged && prev_entry->overlay.amap != nullptr && next->overlay.amap != nullptr)) {
			// Once the back merge is done, failing to extend an amap is no error: the new range is
			// already mapped, and the next entry just stays separate.
			bool ok = true;
			if (merged) {
				if (prev_entry->overlay.amap != nullptr) {
					if (amap_extend(prev_entry, next->end - next->start,
					    amapwaitflag | AMAP_EXTEND_FWD) != 0)
						ok = false;
				} else if (next->overlay.amap != nullptr) {
					if (amap_extend(next, prev_entry->end - prev_entry->start,
					    amapwaitflag) != 0)
						ok = false;
				}
			} else if (next->overlay.amap != nullptr) {
				error = amap_extend(next, size, amapwaitflag);
				if (error != 0)
					goto done;
			}
			if (ok) {
				if (merged) {
					if (kmap) {
						map_kbackmerge.ev_count--;
						map_kbimerge.ev_count++;
					} else {
						map_ubackmerge.ev_count--;
						map_ubimerge.ev_count++;
					}
				} else {
					if (kmap)
						map_kforwmerge.ev_count++;
					else
						map_uforwmerge.ev_count++;
					if (uobj != nullptr && uobj->pgops != nullptr && uobj->pgops->op_detach != nullptr)
						uobj->pgops->op_detach(uobj);
				}
				if (merged) {
					// Example: prev_entry covered 0x1000 to 0x3000, the new range ends at 0x5000
					// and next at 0x6000. prev_entry already reaches 0x5000 and now takes next's
					// end, 0x6000. If only next had an amap, it was extended back by 0x4000 and
					// moves to prev_entry here; clearing it in next leaves it a single owner.
					dead = next;
					prev_entry->end = next->end;
					uvm_map_unlink(map, next);
					if (next->overlay.amap != nullptr) {
						prev_entry->overlay = next->overlay;
						next->overlay.amap = nullptr;
					}
				} else {
					// next now begins where the new range does, so its offset must move back too,
					// and the gap behind prev_entry has shrunk.
					next->start -= size;
					if (prev_entry != &map->header)
						uvm_rb_respace(prev_entry);
					if (uobj != nullptr)
						next->offset = uoffset;
				}
				merged++;
			}
		}
	}

	if (merged == 0) {
		if (kmap)
			map_knomerge.ev_count++;
		else
			map_unomerge.ev_count++;
		if (new_entry == nullptr) {
			new_entry = uvm_mapent_get(map, (flags & UVM_FLAG_NOWAIT) != 0);
			if (new_entry == nullptr) {
				error = ENOMEM;
				goto done;
			}
		}
		new_entry->start = start;
		new_entry->end = start + size;
		new_entry->object.uvm_obj = uobj;
		new_entry->offset = uoffset;
		new_entry->entry_type = newetype;
		if (flags & UVM_FLAG_NOJOIN)
			new_entry->flags |= UVM_MAP_NOJOIN;
		new_entry->prot = prot;
		new_entry->max_prot = maxprot;
		new_entry->inherit = inherit;
		new_entry->wirings = 0;
		new_entry->advice = advice;
		if (flags & UVM_FLAG_AMAPNOW) {
			vsize_t slack = (flags & UVM_FLAG_AMAPSLACK) ? 16 * PAGE_SIZE : 0;
			/* Sized by the caller: a full kmem_map must fail the mapping, not panic. */
			struct amap *amap = amap_alloc(size, slack,
			    M_MAYFAIL | ((flags & UVM_FLAG_NOWAIT) ? M_NOSLEEP : 0));
			// The entry is not linked yet, so leaving here only gives it back.
			if (amap == nullptr) {
				error = ENOMEM;
				goto done;
			}
			new_entry->overlay.slot_offset = 0;
			new_entry->overlay.amap = amap;
		} else {
			new_entry->overlay.slot_offset = 0;
			new_entry->overlay.amap = nullptr;
		}
		KASSERT(new_entry->start < new_entry->end);
		// With no gap left between the hint and the new entry, the free-space hint moves on to the
		// new entry.
		uvm_map_link(map, prev_entry, new_entry);
		if (map->free_hint == prev_entry && prev_entry->end >= new_entry->start)
			map->free_hint = new_entry;
		new_entry = nullptr;
	}
	// Counted once, whether the range was merged or linked; uvm_unmap_remove subtracts the lengths
	// it takes out.
	map->size += size;

done:
	vm_map_unlock(map);
	// An entry still held here was not linked. After success a merge made it superfluous and a
	// quantum one becomes a spare; after an error it is freed.
	if (new_entry != nullptr) {
		if (error == 0)
			uvm_mapent_retire(map, new_entry);
		else
			uvm_mapent_put(new_entry);
	}
	if (dead != nullptr)
		uvm_mapent_retire(map, dead);
	return error;
}

// Splits entry at start, which must lie strictly inside it; entry keeps the upper part. Clipping
// 0x1000 to 0x5000 with object offset 0x2000 at 0x3000 gives a new entry for 0x1000 to 0x3000 at
// offset 0x2000, and leaves entry with 0x3000 to 0x5000 at offset 0x4000. The amap reference is
// split at the same distance, 0x2000.
void
uvm_map_clip_start(struct vm_map *map, struct uvm_map_entry *entry, vaddr_t start,
    struct uvm_mapent_stock *umr)
{
	struct uvm_map_entry *new_entry = uvm_mapent_alloc_split(map, entry, umr);
	uvm_mapent_copy(entry, new_entry);
	new_entry->end = start;
	vaddr_t new_adj = start - new_entry->start;
	if (entry->object.uvm_obj != nullptr)
		entry->offset += (int64_t)new_adj;
	entry->start = start;
	if (new_entry->overlay.amap != nullptr)
		amap_splitref(&new_entry->overlay, &entry->overlay, new_adj);
	uvm_map_link(map, entry->prev, new_entry);

	clip_reference(new_entry);
}

// The mirror of uvm_map_clip_start: entry keeps the lower part, so a caller's pointer stays valid
// for the range in front of end, and the new entry behind it takes the shifted offset.
void
uvm_map_clip_end(struct vm_map *map, struct uvm_map_entry *entry, vaddr_t end,
    struct uvm_mapent_stock *umr)
{
	struct uvm_map_entry *new_entry = uvm_mapent_alloc_split(map, entry, umr);
	uvm_mapent_copy(entry, new_entry);
	new_entry->start = entry->end = end;
	vaddr_t new_adj = end - entry->start;
	if (new_entry->object.uvm_obj != nullptr)
		new_entry->offset += (int64_t)new_adj;
	if (entry->overlay.amap != nullptr)
		amap_splitref(&entry->overlay, &new_entry->overlay, new_adj);
	uvm_rb_respace(entry);
	KASSERT(new_entry->start < new_entry->end);
	uvm_map_link(map, entry, new_entry);

	clip_reference(new_entry);
}

// Call with the map locked. Entries crossing start or end are split so that whole entries can be
// taken out. The removed ones come back chained through next, highest address first, or null if
// the range was empty; their references are still held and are for uvm_unmap_detach to drop.
void
uvm_unmap_remove(struct vm_map *map, vaddr_t start, vaddr_t end,
    struct uvm_map_entry **entry_list, struct uvm_mapent_stock *umr)
{
	struct uvm_map_entry *entry, *first_entry, *next;

	vm_map_clamp(map, &start, &end);

	if (uvm_map_lookup_entry(map, start, &first_entry)) {
		entry = first_entry;
		if (start > entry->start)
			uvm_map_clip_start(map, entry, start, umr);
		// A hint must not point to an entry about to be unlinked.
		if (map->hint == entry)
			map->hint = entry->prev;
	} else
		entry = first_entry->next;

	/* The header is below every entry: a removal cannot reach below it. */
	if (map->free_hint != &map->header && map->free_hint->start >= start)
		map->free_hint = entry->prev;

	first_entry = nullptr;
	while (entry != &map->header && entry->start < end) {
		KASSERT((entry->flags & UVM_MAP_FIRST) == 0);
		if (end < entry->end)
			uvm_map_clip_end(map, entry, end, umr);
		next = entry->next;
		vsize_t len = entry->end - entry->start;

		// Wiring is undone while the entry is still linked and its translations exist;
		// uvm_unmap_detach insists on unwired entries.
		if (VM_MAPENT_ISWIRED(entry)) {
			entry->wirings = 0;
			uvm_fault_unwire_locked(map, entry->start, entry->end);
		}
		if ((map->flags & VM_MAP_PAGEABLE) == 0) {
			if ((entry->flags & UVM_MAP_KMAPENT) == 0) {
				uvm_km_pgremove_intrsafe(entry->start, entry->end);
				pmap_kremove(entry->start, len);
			}
		} else if (UVM_ET_ISOBJ(entry) && entry->object.uvm_obj == uvm.kernel_object &&
		    uvm.kernel_object != nullptr) {
			KASSERT(vm_map_pmap(map) == pmap_kernel());
			pmap_remove(pmap_kernel(), entry->start, entry->end);
			uvm_km_pgremove(entry->object.uvm_obj, entry->start - vm_map_min(kernel_map),
			    entry->end - vm_map_min(kernel_map));
			// The pages were freed just above, so the entry lets go of the kernel object and
			// uvm_unmap_detach will not call its op_detach.
			entry->entry_type &= ~ET_OBJECT;
			entry->object.uvm_obj = nullptr;
		} else if (UVM_ET_ISOBJ(entry) || entry->overlay.amap != nullptr)
			pmap_remove(map->pmap, entry->start, entry->end);

		if (map->hint == entry)
			map->hint = entry->prev;
		uvm_map_unlink(map, entry);
		KASSERT(map->size >= len);
		map->size -= len;
		entry->prev = nullptr;
		entry->next = first_entry;
		first_entry = entry;
		entry = next;
	}

	*entry_list = first_entry;
	// Address space was given back: clear the flag and wake the threads waiting in
	// uvm_map_prepare.
	if (map->flags & VM_MAP_VAWAIT) {
		map->flags &= ~VM_MAP_VAWAIT;
		wakeup(&map->header);
	}
}

// Takes the chain from uvm_unmap_remove and may run without the map lock, as these entries are no
// longer in the map.
void
uvm_unmap_detach(struct uvm_map_entry *first_entry, int flags)
{
	while (first_entry != nullptr) {
		// Read before the entry is freed, since uvm_kmapent_free reuses next for its free list.
		struct uvm_map_entry *next_entry = first_entry->next;
		KASSERT(!VM_MAPENT_ISWIRED(first_entry));
		if (first_entry->overlay.amap != nullptr)
			amap_unref(first_entry->overlay.amap, (vaddr_t)first_entry->overlay.slot_offset,
			    (first_entry->end - first_entry->start) >> PAGE_SHIFT, flags);
		KASSERT(!UVM_ET_ISSUBMAP(first_entry));
		if (UVM_ET_ISOBJ(first_entry) && first_entry->object.uvm_obj->pgops != nullptr &&
		    first_entry->object.uvm_obj->pgops->op_detach != nullptr)
			first_entry->object.uvm_obj->pgops->op_detach(first_entry->object.uvm_obj);
		uvm_mapent_put(first_entry);
		first_entry = next_entry;
	}
}

// Entries are reserved before the lock is taken, because uvm_kmapent_take may have to enter a
// chunk page into this same map.
void
uvm_unmap1(struct vm_map *map, vaddr_t start, vaddr_t end, int flags)
{
	struct uvm_mapent_stock umr;
	struct uvm_map_entry *dead_entries;

	/* A failed reservation only matters to a split inside a non-quantum kernel entry. */
	(void)uvm_mapent_reserve(map, &umr, 2, flags);
	vm_map_lock(map);
	uvm_unmap_remove(map, start, end, &dead_entries, &umr);
	vm_map_unlock(map);
	uvm_mapent_unreserve(map, &umr);
	if (dead_entries != nullptr)
		uvm_unmap_detach(dead_entries, 0);
}

// Widens the range to whole pages: with 4 KB pages, start 0x1234 and size 0x1000 remove 0x1000 to
// 0x3000.
void
uvm_deallocate(struct vm_map *map, vaddr_t start, vsize_t size)
{
	if (size == 0)
		return;
	uvm_unmap1(map, trunc_page(start), round_page(start + size), 0);
}

// Turns a plain reserved range into a window on submap and takes a reference to it.
int
uvm_map_submap(struct vm_map *map, vaddr_t start, vaddr_t end, struct vm_map *submap)
{
	struct uvm_map_entry *entry;
	struct uvm_mapent_stock umr;
	int error;

	(void)uvm_mapent_reserve(map, &umr, 2, 0);
	vm_map_lock(map);
	vm_map_clamp(map, &start, &end);

	if (uvm_map_lookup_entry(map, start, &entry)) {
		if (start > entry->start)
			uvm_map_clip_start(map, entry, start, &umr);
		if (end < entry->end)
			uvm_map_clip_end(map, entry, end, &umr);
	} else
		entry = nullptr;

	// One entry must cover exactly the range and have no object, amap or copy-on-write state,
	// since the submap takes the object's place in it. Anything else, including a range spread
	// over several entries, gives EINVAL, though clips already made stay.
	if (entry != nullptr && entry->start == start && entry->end == end &&
	    entry->object.uvm_obj == nullptr && entry->overlay.amap == nullptr &&
	    !UVM_ET_ISCOPYONWRITE(entry) && !UVM_ET_ISNEEDSCOPY(entry)) {
		entry->entry_type = ET_SUBMAP;
		entry->object.sub_map = submap;
		entry->offset = 0;
		uvm_map_reference(submap);
		error = 0;
	} else
		error = EINVAL;
	vm_map_unlock(map);
	uvm_mapent_unreserve(map, &umr);
	return error;
}

KERNEL_END
