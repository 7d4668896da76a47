// Changing the attributes of the mappings of a range: protection, inheritance, advice,
// wiring (a range or the whole map) and cleaning the pages behind it.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/errno.h"
#include "kern/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

namespace {
bool is_vnode_entry(const struct uvm_map_entry *e)
{
	return UVM_ET_ISOBJ(e) && e->object.uvm_obj != nullptr && UVM_OBJ_IS_VNODE(e->object.uvm_obj);
}

struct vnode *entry_vnode(struct uvm_map_entry *e)
{
	return reinterpret_cast<struct vnode *>(e->object.uvm_obj);
}

/* The entry ends before end and the next one does not start where it ends. */
bool gap_after(struct vm_map *map, const struct uvm_map_entry *e, vaddr_t end)
{
	return e->end < end && (e->next == &map->header || e->next->start > e->end);
}

void entry_unwire(struct vm_map *map, struct uvm_map_entry *e)
{
	e->wirings = 0;
	uvm_fault_unwire_locked(map, e->start, e->end);
}

/*
 * The failed entry's pages that the page-in wired were unwired while the entry still
 * counted this call's wiring, so their translations kept the wired mark: clear it once
 * the entry holds no wiring.
 */
void unwire_failed(struct vm_map *map, struct uvm_map_entry *e)
{
	if (VM_MAPENT_ISWIRED(e))
		return;
	for (vaddr_t va = e->start; va < e->end; va += PAGE_SIZE) {
		paddr_t pa;
		if (pmap_extract(map->pmap, va, &pa))
			pmap_unwire(map->pmap, va);
	}
}

/*
 * The page-in of a wiring: faults in the entries from first up to end that this call
 * wired first (wirings 1), with the map held and read-locked so that faults may read it.
 * On an error the write lock is back, the map no longer held, and *failed is the entry
 * that failed; a map changed meanwhile is fatal (stale names the caller).
 */
int wire_pass(struct vm_map *map, struct uvm_map_entry *first, vaddr_t end, const char *stale,
    struct uvm_map_entry **failed)
{
	unsigned int version = map->version;
	vm_map_busy(map);
	vm_map_downgrade(map);
	int rv = 0;
	struct uvm_map_entry *entry;
	for (entry = first; entry != &map->header && entry->start < end; entry = entry->next) {
		if (entry->prot != VM_PROT_NONE && entry->wirings == 1) {
			rv = uvm_fault_wire(map, entry->start, entry->end, VM_FAULT_WIREMAX,
			    entry->max_prot);
			if (rv != 0)
				break;
		}
	}
	if (rv != 0) {
		vm_map_upgrade(map);
		vm_map_unbusy(map);
		if (version != map->version)
			panic("%s", stale);
		*failed = entry;
	}
	return rv;
}

/* An entry about to be wired gets its own amap when it would need one at a write. */
void amap_for_wiring(struct vm_map *map, struct uvm_map_entry *e, vaddr_t start, vaddr_t end)
{
	if (!VM_MAPENT_ISWIRED(e) && !UVM_ET_ISSUBMAP(e) && UVM_ET_ISNEEDSCOPY(e) &&
	    ((e->max_prot & VM_PROT_WRITE) || e->object.uvm_obj == nullptr))
		amap_copy(map, e, 0, 1, start, end);
}

void clip_start(struct vm_map *map, struct uvm_map_entry *e, vaddr_t start)
{
	if (start > e->start)
		uvm_map_clip_start(map, e, start, nullptr);
}

void clip_end(struct vm_map *map, struct uvm_map_entry *e, vaddr_t end)
{
	if (end < e->end)
		uvm_map_clip_end(map, e, end, nullptr);
}

/* The entry containing start clipped there, or the first entry after start. */
struct uvm_map_entry *first_clipped(struct vm_map *map, vaddr_t start)
{
	struct uvm_map_entry *entry;
	if (uvm_map_lookup_entry(map, start, &entry)) {
		clip_start(map, entry, start);
		return entry;
	}
	return entry->next;
}
} // namespace

int
uvm_map_protect(struct vm_map *map, vaddr_t start, vaddr_t end, int new_prot, boolean_t set_max)
{
	int error = 0;

	vm_map_lock(map);
	vm_map_clamp(map, &start, &end);
	struct uvm_map_entry *entry = first_clipped(map, start);

	for (struct uvm_map_entry *cur = entry; cur != &map->header && cur->start < end;
	    cur = cur->next) {
		if (UVM_ET_ISSUBMAP(cur)) {
			error = EINVAL;
			goto out;
		}
		if ((new_prot & cur->max_prot) != new_prot) {
			error = EACCES;
			goto out;
		}
		if (is_vnode_entry(cur) && (new_prot & VM_PROT_EXECUTE) &&
		    vn_noexec_mount(entry_vnode(cur))) {
			error = EACCES;
			goto out;
		}
	}

	for (struct uvm_map_entry *cur = entry; cur != &map->header && cur->start < end;
	    cur = cur->next) {
		clip_end(map, cur, end);
		int old_prot = cur->prot;
		if (set_max)
			cur->prot = new_prot & old_prot, cur->max_prot = new_prot;
		else
			cur->prot = new_prot;
		if (cur->prot != old_prot) {
			/*
			 * Write is never raised here: a translation may be read-only for a reason
			 * the entry does not show (copy-on-write, a page lent or shared with another
			 * amap), which the write fault that gives it back knows.
			 */
			pmap_protect(map->pmap, cur->start, cur->end, cur->prot & ~VM_PROT_WRITE);
			if (is_vnode_entry(cur) && (cur->prot & VM_PROT_EXECUTE))
				vn_markexec(entry_vnode(cur));
		}
		if ((map->flags & VM_MAP_LOCKFUTURE) && !VM_MAPENT_ISWIRED(cur) &&
		    old_prot == VM_PROT_NONE && new_prot != VM_PROT_NONE) {
			if (uvm_map_pageable(map, cur->start, cur->end, 0,
			    PAGEABLE_LOCKED_IN | PAGEABLE_LOCKED_OUT) != 0)
				error = ENOMEM;
		}
	}
out:
	vm_map_unlock(map);
	return error;
}

int
uvm_map_inherit(struct vm_map *map, vaddr_t start, vaddr_t end, int new_inheritance)
{
	if (new_inheritance < INH_SHARE || new_inheritance > INH_NONE)
		return EINVAL;
	vm_map_lock(map);
	vm_map_clamp(map, &start, &end);
	for (struct uvm_map_entry *e = first_clipped(map, start); e != &map->header && e->start < end;
	    e = e->next) {
		clip_end(map, e, end);
		e->inherit = new_inheritance;
	}
	vm_map_unlock(map);
	return 0;
}

int
uvm_map_advice(struct vm_map *map, vaddr_t start, vaddr_t end, int new_advice)
{
	vm_map_lock(map);
	vm_map_clamp(map, &start, &end);
	for (struct uvm_map_entry *e = first_clipped(map, start); e != &map->header && e->start < end;
	    e = e->next) {
		clip_end(map, e, end);
		if (new_advice < UVM_ADV_NORMAL || new_advice > UVM_ADV_SEQUENTIAL) {
			vm_map_unlock(map);
			return EINVAL;
		}
		e->advice = new_advice;
	}
	vm_map_unlock(map);
	return 0;
}

int
uvm_map_pageable(struct vm_map *map, vaddr_t start, vaddr_t end, boolean_t new_pageable,
    int lockflags)
{
	struct uvm_map_entry *entry, *start_entry, *failed_entry;
	int rv;

	KASSERT(map->flags & VM_MAP_PAGEABLE);
	if ((lockflags & PAGEABLE_LOCKED_IN) == 0)
		vm_map_lock(map);
	vm_map_clamp(map, &start, &end);

	auto unlock = [&] {
		if ((lockflags & PAGEABLE_LOCKED_OUT) == 0)
			vm_map_unlock(map);
	};

	if (!uvm_map_lookup_entry(map, start, &start_entry)) {
		unlock();
		return EFAULT;
	}

	if (new_pageable) {
		entry = start_entry;
		clip_start(map, entry, start);
		for (struct uvm_map_entry *e = entry; e != &map->header && e->start < end; e = e->next) {
			if (!VM_MAPENT_ISWIRED(e) || gap_after(map, e, end)) {
				unlock();
				return EINVAL;
			}
		}
		for (struct uvm_map_entry *e = entry; e != &map->header && e->start < end; e = e->next) {
			clip_end(map, e, end);
			/* One call undoes any number of wirings. */
			if (VM_MAPENT_ISWIRED(e))
				entry_unwire(map, e);
		}
		unlock();
		return 0;
	}

	/* Pass 1: count the wiring under the write lock. */
	for (entry = start_entry; entry != &map->header && entry->start < end; entry = entry->next) {
		amap_for_wiring(map, entry, start, end);
		clip_start(map, entry, start);
		clip_end(map, entry, end);
		entry->wirings++;
		if (entry->prot == VM_PROT_NONE || gap_after(map, entry, end)) {
			while (entry != &map->header && entry->end > start) {
				entry->wirings--;
				entry = entry->prev;
			}
			unlock();
			return EINVAL;
		}
	}
	/* Pass 2: fault the newly wired entries in; faults may read the map meanwhile. */
	rv = wire_pass(map, start_entry, end, "uvm_map_pageable: stale map", &failed_entry);
	if (rv != 0) {
		entry = failed_entry;
		for (; entry != &map->header && entry->start < end; entry = entry->next)
			entry->wirings--;
		unwire_failed(map, failed_entry);
		for (entry = start_entry; entry != failed_entry; entry = entry->next) {
			entry->wirings--;
			if (!VM_MAPENT_ISWIRED(entry))
				uvm_fault_unwire_locked(map, entry->start, entry->end);
		}
		unlock();
		return rv;
	}

	if (lockflags & PAGEABLE_LOCKED_OUT) {
		vm_map_upgrade(map);
		vm_map_unbusy(map);
	} else {
		vm_map_unbusy(map);
		vm_map_unlock_read(map);
	}
	return 0;
}

int
uvm_map_pageable_all(struct vm_map *map, int flags, vsize_t limit)
{
	struct uvm_map_entry *entry, *failed_entry;
	int rv;

	KASSERT(map->flags & VM_MAP_PAGEABLE);
	vm_map_lock(map);

	if (flags == 0) {
		for (entry = map->header.next; entry != &map->header; entry = entry->next)
			if (VM_MAPENT_ISWIRED(entry))
				entry_unwire(map, entry);
		map->flags &= ~VM_MAP_LOCKFUTURE;
		vm_map_unlock(map);
		return 0;
	}
	if (flags & MCL_FUTURE) {
		map->flags |= VM_MAP_LOCKFUTURE;
		if ((flags & MCL_CURRENT) == 0) {
			vm_map_unlock(map);
			return 0;
		}
	}

	vsize_t size = 0;
	for (entry = map->header.next; entry != &map->header; entry = entry->next)
		if (entry->prot != VM_PROT_NONE && !VM_MAPENT_ISWIRED(entry))
			size += entry->end - entry->start;
	if ((int64_t)(size >> PAGE_SHIFT) + uvmexp.wired > uvmexp.wired_max) {
		vm_map_unlock(map);
		return ENOMEM;
	}
	if (limit != 0 && size + ((vsize_t)map->pmap->pm_stats.wired_count << PAGE_SHIFT) > limit) {
		vm_map_unlock(map);
		return ENOMEM;
	}

	for (entry = map->header.next; entry != &map->header; entry = entry->next) {
		if (entry->prot == VM_PROT_NONE)
			continue;
		amap_for_wiring(map, entry, entry->start, entry->end);
		entry->wirings++;
	}

	rv = wire_pass(map, map->header.next, vm_map_max(map), "uvm_map_pageable_all: stale map",
	    &failed_entry);
	if (rv != 0) {
		entry = failed_entry;
		for (; entry != &map->header; entry = entry->next)
			if (entry->prot != VM_PROT_NONE)
				entry->wirings--;
		unwire_failed(map, failed_entry);
		for (entry = map->header.next; entry != failed_entry; entry = entry->next) {
			if (entry->prot == VM_PROT_NONE)
				continue;
			entry->wirings--;
			if (!VM_MAPENT_ISWIRED(entry))
				uvm_fault_unwire_locked(map, entry->start, entry->end);
		}
		vm_map_unlock(map);
		return rv;
	}

	vm_map_unbusy(map);
	vm_map_unlock_read(map);
	return 0;
}

int
uvm_map_clean(struct vm_map *map, vaddr_t start, vaddr_t end, int flags)
{
	struct uvm_map_entry *current, *entry;
	int error = 0;

	KASSERT((flags & (PGO_FREE | PGO_DEACTIVATE)) != (PGO_FREE | PGO_DEACTIVATE));
	vm_map_lock_read(map);
	vm_map_clamp(map, &start, &end);
	if (!uvm_map_lookup_entry(map, start, &entry)) {
		vm_map_unlock_read(map);
		return EFAULT;
	}

	for (current = entry; current->start < end; current = current->next) {
		if (UVM_ET_ISSUBMAP(current)) {
			vm_map_unlock_read(map);
			return EINVAL;
		}
		if ((flags & PGO_FREE) != 0 && VM_MAPENT_ISWIRED(current)) {
			vm_map_unlock_read(map);
			return EBUSY;
		}
		if (end <= current->end)
			break;
		if (current->end != current->next->start) {
			vm_map_unlock_read(map);
			return EFAULT;
		}
	}

	for (current = entry; start < end; current = current->next) {
		struct amap *amap = current->overlay.amap;
		struct uvm_object *uobj = current->object.uvm_obj;
		KASSERT(start >= current->start);
		vsize_t len = (end < current->end ? end : current->end) - start;

		if (amap != nullptr && (flags & (PGO_DEACTIVATE | PGO_FREE)) != 0) {
			for (vaddr_t off = start - current->start; off < start - current->start + len;
			    off += PAGE_SIZE) {
				struct anon *anon = amap_lookup(&current->overlay, off);
				if (anon == nullptr)
					continue;
				struct vm_page *pg = anon->an_page;
				if (pg == nullptr)
					continue;
				bool deactivate;
				switch (flags & (PGO_CLEANIT | PGO_FREE | PGO_DEACTIVATE)) {
				case PGO_CLEANIT | PGO_FREE:
				case PGO_CLEANIT | PGO_DEACTIVATE:
				case PGO_DEACTIVATE:
					deactivate = true;
					break;
				case PGO_FREE:
					/* Pages others still see through the amap stay. */
					deactivate = amap_refs(amap) > 1;
					break;
				default:
					continue;
				}
				if (deactivate) {
					if (pg->loan_count != 0 || pg->wire_count != 0)
						continue;
					KASSERT(pg->uanon == anon);
					pmap_clear_reference(pg);
					uvm_pagedeactivate(pg);
					continue;
				}
				if (pg->wire_count != 0)
					continue;
				amap_unadd(&current->overlay, off);
				/* An anon another amap shares survives: this map must not see it. */
				pmap_remove(map->pmap, current->start + off, current->start + off + PAGE_SIZE);
				if (--anon->an_ref == 0)
					uvm_anfree(anon);
			}
		}

		if (uobj != nullptr && !UVM_ET_ISSUBMAP(current)) {
			error = 0;
			if (uobj->pgops != nullptr && uobj->pgops->op_put != nullptr) {
				uint64_t offset = (uint64_t)current->offset + (start - current->start);
				error = uobj->pgops->op_put(uobj, offset, offset + len, flags | PGO_CLEANIT);
			}
		}
		start += len;
	}
	vm_map_unlock_read(map);
	return error;
}

KERNEL_END
