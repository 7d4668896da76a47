// Moving and sharing whole mappings between maps: blank reservations, replacing a blank
// with a chain of entries, and extracting the mappings of a range into another map.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_pmap.h"

// Builds one map's view of a range out of another's in two stages: the destination is first
// reserved as a blank entry, then that blank is swapped for a prepared chain of entries.
// Extraction walks the source under its lock, copies each mapping with its own references on
// object and amap, and hands the chain to the replacement step. Both steps rely on the blank
// keeping its exact bounds and on the chain's head pointing back to its tail. A failed extraction
// drops the chain and unmaps the reservation.
KERNEL_BEGIN

namespace {
// NOJOIN keeps the blank from merging with a neighbour; uvm_map_replace accepts only an entry
// whose bounds match the range exactly.
constexpr int RESERVE_FLAGS = UVM_MAPFLAG(VM_PROT_NONE, VM_PROT_NONE, INH_NONE, UVM_ADV_RANDOM,
    UVM_FLAG_NOJOIN);
static_assert(RESERVE_FLAGS == 0x41020, "a blank is mapped with 0x41020");
} // namespace

// On entry *raddr is a hint, raised to the map's minimum if lower; uvm_map receives the pointer to
// it. The result is true on success, the reverse of uvm_map's zero. The unnamed size argument is
// ignored.
boolean_t
uvm_map_reserve(struct vm_map *map, vsize_t size, vaddr_t offset, vsize_t, vaddr_t *raddr)
{
	size = round_page(size);
	if (*raddr < vm_map_min(map))
		*raddr = vm_map_min(map);
	return uvm_map(map, raddr, size, nullptr, (int64_t)offset, 0, RESERVE_FLAGS) == 0;
}

// The caller holds the map's lock. A range that is not exactly one blank entry gives 0 with the
// map unchanged, while a malformed chain panics. On success the chain belongs to the map and the
// old entry is released.
boolean_t
uvm_map_replace(struct vm_map *map, vaddr_t start, vaddr_t end, struct uvm_map_entry *newents,
    int nnewents)
{
	struct uvm_map_entry *oldent;

	if (!uvm_map_lookup_entry(map, start, &oldent))
		return 0;
	if (oldent->start != start || oldent->end != end || oldent->object.uvm_obj != nullptr ||
	    oldent->overlay.amap != nullptr)
		return 0;

	int nent = 0;
	vaddr_t cur = start;
	// The chain must be sorted, free of overlaps and inside the range, though holes are allowed.
	// Its head's prev names the last entry, which the splice below uses to find the tail.
	for (struct uvm_map_entry *tmpent = newents; tmpent != nullptr; tmpent = tmpent->next) {
		nent++;
		if (tmpent->start < cur)
			panic("uvm_map_replace1");
		if (tmpent->start > tmpent->end || tmpent->end > end) {
			printf("tmpent->start=0x%lx, tmpent->end=0x%lx, end=0x%lx\n",
			    (u_long)tmpent->start, (u_long)tmpent->end, (u_long)end);
			panic("uvm_map_replace2");
		}
		cur = tmpent->end;
		if (tmpent->next != nullptr) {
			if (tmpent->next->prev != tmpent)
				panic("uvm_map_replace3");
		} else if (newents->prev != tmpent)
			panic("uvm_map_replace4");
	}
	if (nent != nnewents)
		panic("uvm_map_replace5");

	/* The map's size counts what its entries cover: a chain with holes covers less. */
	vsize_t covered = 0;
	for (struct uvm_map_entry *tmpent = newents; tmpent != nullptr; tmpent = tmpent->next)
		covered += tmpent->end - tmpent->start;
	// With a blank of 0x4000 bytes and a chain covering 0x3000, the size falls by 0x1000; an empty
	// chain takes off the whole 0x4000.
	map->size -= (end - start) - covered;

	if (newents != nullptr) {
		struct uvm_map_entry *last = newents->prev;
		map->hint = newents;
		if (map->free_hint == oldent)
			map->free_hint = last;
		last->next = oldent->next;
		last->next->prev = last;
		// The blank leaves the tree before the new entries go in, since the first of them may
		// start at the same address.
		uvm_rb_delete(map, oldent);
		newents->prev = oldent->prev;
		newents->prev->next = newents;
		map->nentries += nnewents - 1;
		struct uvm_map_entry *tmp = newents;
		for (int i = 0; i < nnewents; i++, tmp = tmp->next)
			uvm_rb_insert(map, tmp);
	} else {
		map->hint = oldent->prev;
		if (map->free_hint == oldent)
			map->free_hint = oldent->prev;
		uvm_map_unlink(map, oldent);
	}
	uvm_mapent_put(oldent);
	return 1;
}

// Returns 0 or an errno value. By default the source is clipped to the range and shared; QREF
// leaves its entries unclipped at the edges, CONTIG refuses holes, and REMOVE moves the mappings
// out of the source.
int
uvm_map_extract(struct vm_map *srcmap, vaddr_t start, vsize_t len, struct vm_map *dstmap,
    vaddr_t *dstaddrp, int flags)
{
	struct uvm_map_entry *chain = nullptr, *endchain = nullptr, *entry, *orig_entry;
	struct uvm_map_entry *deadentry = nullptr;
	vaddr_t fudge, orig_fudge, end = start + len;
	int nchain = 0, error;
	bool copy_ok;

	KASSERT((start & PAGE_MASK) == 0 && (len & PAGE_MASK) == 0);
	KASSERT((flags & UVM_EXTRACT_REMOVE) == 0 ||
	    (flags & (UVM_EXTRACT_CONTIG | UVM_EXTRACT_QREF)) == 0);

	vaddr_t dstaddr = vm_map_min(dstmap);
	if (!uvm_map_reserve(dstmap, len, start, 0, &dstaddr))
		return ENOMEM;
	*dstaddrp = dstaddr;

	vm_map_lock(srcmap);
	if (uvm_map_lookup_entry(srcmap, start, &entry)) {
		// Fudge is how far the range starts inside its first entry: start 0x3000 in an entry from
		// 0x1000 gives 0x2000. Clipping makes it 0 instead.
		if (flags & UVM_EXTRACT_QREF)
			fudge = start - entry->start;
		else {
			if (start > entry->start)
				uvm_map_clip_start(srcmap, entry, start, nullptr);
			srcmap->hint = entry->prev;
			fudge = 0;
		}
	} else {
		if (flags & UVM_EXTRACT_CONTIG) {
			error = EINVAL;
			goto bad;
		}
		entry = entry->next;
		fudge = 0;
	}
	orig_entry = entry;
	orig_fudge = fudge;

	while (entry != &srcmap->header && entry->start < end) {
		if ((flags & UVM_EXTRACT_QREF) == 0 && end < entry->end)
			uvm_map_clip_end(srcmap, entry, end, nullptr);
		if (UVM_ET_ISNEEDSCOPY(entry)) {
			// Success is judged by the needs-copy mark being gone, so the mark is tested again
			// after the call.
			amap_copy(srcmap, entry, M_NOSLEEP, 1, start, end);
			if (UVM_ET_ISNEEDSCOPY(entry)) {
				error = ENOMEM;
				goto bad;
			}
			/* The copy may have clipped the entry. */
			if (fudge != 0) {
				fudge = start - entry->start;
				orig_fudge = fudge;
			}
		}

		struct uvm_map_entry *newentry = uvm_mapent_get(dstmap, 0);
		if (newentry == nullptr) {
			error = ENOMEM;
			goto bad;
		}
		// Continuing that example, the first entry lands at offset 0, and a following one at
		// 0x5000 lands at 0x2000.
		vaddr_t oldoffset = (entry->start + fudge) - start;
		newentry->start = dstaddr + oldoffset;
		newentry->end = newentry->start + (entry->end - (entry->start + fudge));
		// An unclipped last entry can reach past the range, or its end can wrap, so it is cut to
		// the reservation.
		if (newentry->end > dstaddr + len || newentry->end < newentry->start)
			newentry->end = dstaddr + len;
		newentry->object.uvm_obj = entry->object.uvm_obj;
		if (newentry->object.uvm_obj != nullptr) {
			struct uvm_object *uobj = newentry->object.uvm_obj;
			if (uobj->pgops != nullptr && uobj->pgops->op_reference != nullptr)
				uobj->pgops->op_reference(uobj);
			newentry->offset = entry->offset + (int64_t)fudge;
		} else
			newentry->offset = 0;
		newentry->entry_type = entry->entry_type;
		newentry->prot = (flags & UVM_EXTRACT_MAXPROT) ? entry->max_prot : entry->prot;
		newentry->max_prot = entry->max_prot;
		newentry->inherit = entry->inherit;
		newentry->wirings = 0;
		newentry->overlay.amap = entry->overlay.amap;
		if (newentry->overlay.amap != nullptr) {
			// The amap offset counts pages, so the skipped bytes are shifted down before they are
			// added.
			newentry->overlay.slot_offset = entry->overlay.slot_offset +
			    (int32_t)(fudge >> PAGE_SHIFT);
			amap_ref(newentry->overlay.amap, (vaddr_t)newentry->overlay.slot_offset,
			    (newentry->end - newentry->start) >> PAGE_SHIFT,
			    AMAP_IS_SHARED | ((flags & UVM_EXTRACT_QREF) ? AMAP_REF_ALL : 0));
		} else
			newentry->overlay.slot_offset = 0;
		newentry->advice = entry->advice;

		newentry->next = nullptr;
		newentry->prev = endchain;
		nchain++;
		if (endchain == nullptr)
			chain = endchain = newentry;
		else {
			endchain->next = newentry;
			endchain = newentry;
		}

		if ((flags & UVM_EXTRACT_CONTIG) && entry->end < end &&
		    (entry->next == &srcmap->header || entry->next->start != entry->end)) {
			error = EINVAL;
			goto bad;
		}
		entry = entry->next;
		fudge = 0;
	}
	if (chain != nullptr)
		chain->prev = endchain;

	/* The destination only by a try-lock while the source is held. */
	copy_ok = srcmap == dstmap || vm_map_lock_try(dstmap);
	// An empty source range passes a null chain with a count of 0, which simply removes the blank.
	if (copy_ok && !uvm_map_replace(dstmap, dstaddr, dstaddr + len, chain, nchain)) {
		if (srcmap != dstmap)
			vm_map_unlock(dstmap);
		error = EIO;
		goto bad;
	}

	if (copy_ok || (flags & UVM_EXTRACT_REMOVE)) {
		if (flags & UVM_EXTRACT_REMOVE) {
			// Both hints step back before the entries are unlinked, or they could be left pointing
			// at removed ones.
			srcmap->hint = orig_entry->prev;
			if (srcmap->free_hint != &srcmap->header && srcmap->free_hint->start >= start)
				srcmap->free_hint = orig_entry->prev;
		}
		entry = orig_entry;
		fudge = orig_fudge;
		while (entry != &srcmap->header && entry->start < end) {
			if (copy_ok) {
				vaddr_t oldoffset = (entry->start + fudge) - start;
				vsize_t elen = (end < entry->end ? end : entry->end) - (entry->start + fudge);
				pmap_copy(dstmap->pmap, srcmap->pmap, dstaddr + oldoffset, elen,
				    entry->start + fudge);
			}
			struct uvm_map_entry *next = entry->next;
			if (flags & UVM_EXTRACT_REMOVE) {
				pmap_remove(srcmap->pmap, entry->start, entry->end);
				uvm_map_unlink(srcmap, entry);
				/* The moved range no longer counts in the source. */
				srcmap->size -= entry->end - entry->start;
				// The next link is reused for the dead list, which is why the successor was saved
				// first.
				entry->next = deadentry;
				deadentry = entry;
			}
			entry = next;
			fudge = 0;
		}
		if (copy_ok && srcmap != dstmap)
			vm_map_unlock(dstmap);
	}

	vm_map_unlock(srcmap);
	// References are dropped only after the source lock is released.
	if (deadentry != nullptr)
		uvm_unmap_detach(deadentry, 0);

	// When the try-lock failed, the blank is replaced here with the source unlocked, and no
	// translations are copied.
	if (!copy_ok) {
		vm_map_lock(dstmap);
		boolean_t replaced = uvm_map_replace(dstmap, dstaddr, dstaddr + len, chain, nchain);
		vm_map_unlock(dstmap);
		if (!replaced) {
			error = EIO;
			goto bad2;
		}
	}
	return 0;

bad:
	vm_map_unlock(srcmap);
bad2:
	// The chain's references are given back with the same whole-amap flag they were taken with.
	if (chain != nullptr)
		uvm_unmap_detach(chain, (flags & UVM_EXTRACT_QREF) ? AMAP_REF_ALL : 0);
	uvm_unmap1(dstmap, dstaddr, dstaddr + len, 0);
	return error;
}

KERNEL_END
