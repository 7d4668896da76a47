// Anonymous maps: slot arrays of anons with a dense list of the used slots, and optional
// per-page reference counts kept as runs so that parts of a shared amap can be released.
#include "kern/param.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "machine/cpu.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

// Keeps anonymous memory in slot arrays: am_anons finds an anon by slot, am_uselist packs the used
// slots densely, and am_usepos gives a slot's place in that list. Map entries reach their slots
// through slot_offset, so several can use parts of one amap. am_ref counts references to the whole
// amap; am_pagerefs, created when a partial reference or a split needs it, counts them by slot,
// and slots whose count drops to 0 are emptied. Entries may use slots below am_nvalid, while those
// up to am_maxslot are spare room for growth.
KERNEL_BEGIN

POOL_INIT(uvm_amap_pool, sizeof(struct amap), 0, 0, 0, "amappl", &pool_allocator_nointr);

namespace {

// am_pagerefs has three states: null when no counts were needed yet, PPREF_NONE when their
// allocation failed, and otherwise a real array. Code must ask here before it touches the array.
inline bool
pp_kept(const struct amap *amap)
{
	return amap->am_pagerefs != nullptr && amap->am_pagerefs != PPREF_NONE;
}

/* Writes one run; a run of length 0 writes nothing. */
void
pp_setreflen(int32_t *ppref, int offset, int ref, int len)
{
	// Callers may pass an empty run when a boundary falls on an edge, such as offset 0 in
	// amap_pp_establish. The longer form below would write two slots that belong to other runs.
	if (len == 0)
		return;
	// Counts are stored plus one, so that the sign tells the two forms apart even for a count of
	// 0. Count 2 over a single slot is stored as 3; over five slots it is -3 followed by the
	// length 5. The remaining slots of a run hold leftovers, so reading must start at the head of
	// a run.
	if (len == 1) {
		ppref[offset] = ref + 1;
	} else {
		ppref[offset] = -(ref + 1);
		ppref[offset + 1] = len;
	}
}

int
slot_of(const struct amapref *aref, vaddr_t offset)
{
	KASSERT((offset & PAGE_MASK) == 0);
	// The offset is relative to the entry and not to the amap. With 4 KB pages, offset 0x3000 and
	// a slot_offset of 5 give slot 8.
	return (int)(offset >> PAGE_SHIFT) + aref->slot_offset;
}

int
entry_pages(const struct uvm_map_entry *entry)
{
	return (int)((entry->end - entry->start) >> PAGE_SHIFT);
}

/* Takes a used slot off the dense list (its anon reference stays the caller's). */
void
unlist_slot(struct amap *amap, int slot)
{
	// The last list entry fills the gap, so the list stays dense without shifting. With used slots
	// 4, 7, 9, removing slot 4 leaves 9, 7, and am_usepos[9] becomes 0. Order is not kept, so a
	// walk that removes entries must look at the same position again.
	amap->am_anons[slot] = nullptr;
	int ptr = amap->am_usepos[slot];
	int last = amap->am_nused - 1;
	if (ptr != last) {
		amap->am_uselist[ptr] = amap->am_uselist[last];
		amap->am_usepos[amap->am_uselist[ptr]] = ptr;
	}
	amap->am_nused--;
}

void
free_arrays(int32_t *uselist, int32_t *usepos, struct anon **anons, int32_t *ppref)
{
	if (uselist != nullptr)
		free(uselist, M_UVMAMAP);
	if (usepos != nullptr)
		free(usepos, M_UVMAMAP);
	if (anons != nullptr)
		free(anons, M_UVMAMAP);
	// PPREF_NONE is a marker and not an allocation, so it must never reach free.
	if (ppref != nullptr && ppref != PPREF_NONE)
		free(ppref, M_UVMAMAP);
}

}

// Returns an amap with one reference, or null. The arrays are not cleared here: amap_alloc zeroes
// am_anons, and amap_copy fills it itself.
struct amap *
amap_create_slots(int slots, int padslots, int waitf)
{
	struct amap *amap = (struct amap *)pool_get(&uvm_amap_pool,
	    (waitf & M_NOSLEEP) ? PR_NOSLEEP : PR_MAYSLEEP);
	if (amap == nullptr)
		return nullptr;
	// Takes up what malloc would round the request to anyway, which gives amap_extend spare slots
	// at no cost. Five slots need 20 bytes; if that rounds up to 32, the amap gets 8 slots.
	int totalslots = (int)(malloc_roundup((unsigned long)(slots + padslots) * sizeof(int32_t)) /
	    sizeof(int32_t));
	amap->lock = 0;
	amap->am_ref = 1;
	amap->am_mode = 0;
	amap->am_pagerefs = nullptr;
	amap->am_maxslot = totalslots;
	amap->am_nvalid = slots;
	amap->am_nused = 0;
	amap->am_uselist = (int32_t *)malloc((unsigned long)totalslots * sizeof(int32_t),
	    M_UVMAMAP, waitf);
	// Once one allocation fails the next are skipped, so a non-null am_anons proves that all three
	// arrays exist.
	amap->am_usepos = amap->am_uselist == nullptr ? nullptr :
	    (int32_t *)malloc((unsigned long)totalslots * sizeof(int32_t), M_UVMAMAP, waitf);
	amap->am_anons = amap->am_usepos == nullptr ? nullptr :
	    (struct anon **)malloc((unsigned long)totalslots * sizeof(struct anon *), M_UVMAMAP,
	    waitf);
	if (amap->am_anons != nullptr)
		return amap;

	free_arrays(amap->am_uselist, amap->am_usepos, nullptr, nullptr);
	pool_put(&uvm_amap_pool, amap);
	/* The page daemon frees as many more pages as the three arrays would have taken. */
	if (waitf & M_NOSLEEP)
		uvm_extrapages += (12 * totalslots) / PAGE_SIZE;
	return nullptr;
}

struct amap *
amap_alloc(vaddr_t sz, vaddr_t padsz, int waitf)
{
	KASSERT((sz & PAGE_MASK) == 0 && (padsz & PAGE_MASK) == 0);
	struct amap *amap = amap_create_slots((int)(sz >> PAGE_SHIFT), (int)(padsz >> PAGE_SHIFT),
	    waitf);
	// The spare slots are cleared too, because amap_extend later makes them valid without touching
	// them.
	if (amap != nullptr)
		memset(amap->am_anons, 0, (size_t)amap->am_maxslot * sizeof(struct anon *));
	return amap;
}

void
amap_free(struct amap *amap)
{
	KASSERT(amap->am_ref == 0 && amap->am_nused == 0);
	free_arrays(amap->am_uselist, amap->am_usepos, amap->am_anons, amap->am_pagerefs);
	pool_put(&uvm_amap_pool, amap);
}

struct anon *
amap_lookup(struct amapref *aref, vaddr_t offset)
{
	int slot = slot_of(aref, offset);
	if (slot >= aref->amap->am_nvalid)
		panic("amap_lookup: offset out of range");
	return aref->amap->am_anons[slot];
}

void
amap_lookups(struct amapref *aref, vaddr_t offset, struct anon **anons, int npages)
{
	int slot = slot_of(aref, offset);
	if (slot + (npages - 1) >= aref->amap->am_nvalid)
		panic("amap_lookups: offset out of range");
	memcpy(anons, &aref->amap->am_anons[slot], (size_t)npages * sizeof(struct anon *));
}

// With replace, the slot keeps its place in the used list, and the old anon's reference is not
// dropped here: that stays with the caller. Without replace, the slot must be empty and is
// appended to the list.
void
amap_add(struct amapref *aref, vaddr_t offset, struct anon *anon, boolean_t replace)
{
	struct amap *amap = aref->amap;
	int slot = slot_of(aref, offset);
	if (slot >= amap->am_nvalid)
		panic("amap_add: offset out of range");
	if (replace) {
		struct anon *old = amap->am_anons[slot];
		if (old == nullptr)
			panic("amap_add: replacing null anon");
		/* Other maps share the slot: none may keep seeing the old page. */
		if (old->an_page != nullptr && (amap->am_mode & AMAP_IS_SHARED))
			pmap_page_protect(old->an_page, VM_PROT_NONE);
	} else {
		if (amap->am_anons[slot] != nullptr)
			panic("amap_add: slot in use");
		amap->am_usepos[slot] = amap->am_nused;
		amap->am_uselist[amap->am_nused] = slot;
		amap->am_nused++;
	}
	amap->am_anons[slot] = anon;
}

void
amap_unadd(struct amapref *aref, vaddr_t offset)
{
	struct amap *amap = aref->amap;
	int slot = slot_of(aref, offset);
	if (slot >= amap->am_nvalid)
		panic("amap_unadd: offset out of range");
	if (amap->am_anons[slot] == nullptr)
		panic("amap_unadd: nothing there");
	unlist_slot(amap, slot);
}

void
amap_pp_establish(struct amap *amap, vaddr_t offset)
{
	int32_t *ppref = (int32_t *)malloc((unsigned long)amap->am_maxslot * sizeof(int32_t),
	    M_UVMAMAP, M_NOSLEEP);
	// The counts may be done without. After this, anons of unmapped parts simply stay until the
	// amap goes away or amap_extend empties their slots.
	if (ppref == nullptr) {
		amap->am_pagerefs = PPREF_NONE;
		return;
	}
	memset(ppref, 0, (size_t)amap->am_maxslot * sizeof(int32_t));
	// Begins with two runs: no references below the offset, am_ref from there to am_nvalid. For
	// offset 2, am_ref 1 and 8 valid slots, the array starts -1, 2, -2, 6.
	pp_setreflen(ppref, 0, 0, (int)offset);
	pp_setreflen(ppref, (int)offset, amap->am_ref, amap->am_nvalid - (int)offset);
	amap->am_pagerefs = ppref;
}

void
amap_pp_adjref(struct amap *amap, int curslot, vsize_t slotlen, int adjval)
{
	// Runs that straddle either end of the range are cut first, so that counts outside it stay as
	// they were. Raising slots 2 to 4 of a single run of count 1 over 8 slots leaves three runs:
	// count 1 over 2 slots, count 2 over 3, count 1 over 3.
	int32_t *ppref = amap->am_pagerefs;
	int stopslot = curslot + (int)slotlen;
	int lcv, ref, len;
	int prevlcv = 0, prevref = -1, prevlen = 0;

	/* Up to the first slot, cutting a run that straddles it. */
	for (lcv = 0; lcv < curslot; lcv += len) {
		amap_pp_getreflen(ppref, lcv, &ref, &len);
		if (lcv + len > curslot) {
			pp_setreflen(ppref, lcv, ref, curslot - lcv);
			pp_setreflen(ppref, curslot, ref, len - (curslot - lcv));
			len = curslot - lcv;
		}
		prevlcv = lcv;
	}
	if (lcv != 0)
		amap_pp_getreflen(ppref, prevlcv, &prevref, &prevlen);
	if (lcv != curslot)
		panic("amap_pp_adjref: overshot target");

	for (; lcv < stopslot; lcv += len) {
		amap_pp_getreflen(ppref, lcv, &ref, &len);
		if (lcv + len > stopslot) {
			pp_setreflen(ppref, lcv, ref, stopslot - lcv);
			pp_setreflen(ppref, stopslot, ref, len - (stopslot - lcv));
			len = stopslot - lcv;
		}
		ref += adjval;
		if (ref < 0)
			panic("amap_pp_adjref: negative reference count");
		// Joins the first changed run to its predecessor when their counts have become equal,
		// which keeps the array from breaking into ever shorter runs. prevref starts at -1, which
		// no count matches, so a range beginning at slot 0 joins nothing.
		if (lcv == prevlcv + prevlen && ref == prevref)
			pp_setreflen(ppref, prevlcv, ref, prevlen + len);
		else
			pp_setreflen(ppref, lcv, ref, len);
		// Nothing maps these slots any more, so their anons are let go now and not when the whole
		// amap dies.
		if (ref == 0)
			amap_wiperange(amap, lcv, len);
	}
}

void
amap_wiperange(struct amap *amap, int slotoff, int slots)
{
	// Takes the shorter walk: over the slots if the range is smaller than the used list, otherwise
	// over the list, skipping slots out of range.
	bool byanon = slots < amap->am_nused;
	int lcv = byanon ? slotoff : 0;
	int stop = byanon ? slotoff + slots : amap->am_nused;

	while (lcv < stop) {
		int curslot;
		if (byanon) {
			curslot = lcv++;
			if (amap->am_anons[curslot] == nullptr)
				continue;
		} else {
			curslot = amap->am_uselist[lcv];
			if (curslot < slotoff || curslot >= slotoff + slots) {
				lcv++;
				continue;
			}
			/* The last entry moves into this position: look at it again. */
			stop--;
		}
		struct anon *anon = amap->am_anons[curslot];
		unlist_slot(amap, curslot);
		// An anon that another amap still refers to survives; just this amap's reference goes.
		if (--anon->an_ref == 0)
			uvm_anfree(anon);
	}
}

void
amap_wipeout(struct amap *amap)
{
	for (int lcv = 0; lcv < amap->am_nused; lcv++) {
		struct anon *anon = amap->am_anons[amap->am_uselist[lcv]];
		if (anon == nullptr || anon->an_ref == 0)
			panic("amap_wipeout: corrupt amap");
		if (--anon->an_ref == 0)
			uvm_anfree(anon);
		/* Freeing many anons with swap slots is slow: let others run. */
		if (want_resched)
			preempt(0);
	}
	// The anons were released without unlisting their slots, so both counts are set to the 0 that
	// amap_free asserts.
	amap->am_ref = 0;
	amap->am_nused = 0;
	amap_free(amap);
}

void
amap_ref(struct amap *amap, vaddr_t offset, vsize_t len, int flags)
{
	if (flags & AMAP_IS_SHARED)
		amap->am_mode |= AMAP_IS_SHARED;
	// A reference to part of the amap makes counts by slot necessary. They are set up before
	// am_ref grows, from the old count, so that the adjustment below adds the new reference
	// exactly once.
	if (amap->am_pagerefs == nullptr && !(flags & AMAP_REF_ALL) &&
	    len != (vsize_t)amap->am_nvalid)
		amap_pp_establish(amap, offset);
	amap->am_ref++;
	if (pp_kept(amap)) {
		if (flags & AMAP_REF_ALL)
			amap_pp_adjref(amap, 0, (vsize_t)amap->am_nvalid, 1);
		else
			amap_pp_adjref(amap, (int)offset, len, 1);
	}
}

void
amap_unref(struct amap *amap, vaddr_t offset, vsize_t len, int all)
{
	// The last reference takes the whole amap with it, whatever range was named.
	if (amap->am_ref == 1) {
		amap_wipeout(amap);
		return;
	}
	amap->am_ref--;
	// With one reference left nobody shares the slots, so amap_add need not pull mappings when it
	// replaces an anon.
	if (amap->am_ref == 1 && (amap->am_mode & AMAP_IS_SHARED))
		amap->am_mode &= ~AMAP_IS_SHARED;
	if (amap->am_pagerefs == nullptr && !all && len != (vsize_t)amap->am_nvalid)
		amap_pp_establish(amap, offset);
	if (pp_kept(amap)) {
		if (all)
			amap_pp_adjref(amap, 0, (vsize_t)amap->am_nvalid, -1);
		else
			amap_pp_adjref(amap, (int)offset, len, -1);
	}
}

void
amap_splitref(struct amapref *origref, struct amapref *splitref, vaddr_t offset)
{
	KASSERT((offset & PAGE_MASK) == 0);
	struct amap *amap = origref->amap;
	int leftslots = (int)(offset >> PAGE_SHIFT);
	if (leftslots == 0)
		panic("amap_splitref: split at zero offset");
	if (amap->am_nvalid - origref->slot_offset - leftslots <= 0)
		panic("amap_splitref: map size check failed");
	// A split adds a reference to the amap but none to its slots, since the two halves divide
	// them. The counts must therefore exist before am_ref grows; set up afterwards, they would
	// count both halves on the same slots.
	if (amap->am_pagerefs == nullptr)
		amap_pp_establish(amap, (vaddr_t)origref->slot_offset);
	splitref->amap = amap;
	// With a slot_offset of 3 and a split two pages in, the second half starts at slot 5.
	splitref->slot_offset = origref->slot_offset + leftslots;
	amap->am_ref++;
}

int
amap_extend(struct uvm_map_entry *entry, vsize_t addsize, int flags)
{
	// Tries three ways in order of cost: slots that are already valid, spare slots up to
	// am_maxslot, then larger arrays. The entry must hold the sole reference, because slots may
	// move and other users' offsets would go wrong. ENOMEM leaves the entry and its mapped slots
	// as they were.
	struct amap *amap = entry->overlay.amap;
	KASSERT(amap->am_ref == 1);
	int slotmapped = entry_pages(entry);
	int slotadd = (int)(addsize >> PAGE_SHIFT);
	int slotoff = entry->overlay.slot_offset;
	bool fwd = (flags & AMAP_EXTEND_FWD) != 0;
	int slotneed;

	/*
	 * Without per-page counts a part unmapped earlier kept its anons; with this the only
	 * reference, nobody maps them: empty those slots before any is handed out again.
	 */
	if (!pp_kept(amap) && amap->am_nused != 0) {
		if (slotoff > 0)
			amap_wiperange(amap, 0, slotoff);
		if (slotoff + slotmapped < amap->am_nvalid)
			amap_wiperange(amap, slotoff + slotmapped,
			    amap->am_nvalid - (slotoff + slotmapped));
	}

	if (fwd) {
		slotneed = slotoff + slotmapped + slotadd;
		// The slots behind the entry are already valid, so claiming them means raising their
		// counts where counts are kept.
		if (amap->am_nvalid >= slotneed) {
			if (pp_kept(amap))
				amap_pp_adjref(amap, slotoff + slotmapped, (vsize_t)slotadd, 1);
			return 0;
		}
		// The added range may begin in valid slots and end in spare ones. With slot_offset 2, 4
		// mapped, 3 added and 7 valid, slot 6 is raised by 1, while slots 7 and 8 get a fresh run
		// of count 1.
		if (amap->am_maxslot >= slotneed) {
			if (pp_kept(amap)) {
				if (slotoff + slotmapped < amap->am_nvalid)
					amap_pp_adjref(amap, slotoff + slotmapped,
					    (vsize_t)(amap->am_nvalid - (slotoff + slotmapped)), 1);
				pp_setreflen(amap->am_pagerefs, amap->am_nvalid, 1,
				    slotneed - amap->am_nvalid);
			}
			amap->am_nvalid = slotneed;
			return 0;
		}
	} else {
		slotneed = slotadd + slotmapped;
		// Enough slots lie free in front of the entry, so moving slot_offset back claims them.
		if (slotadd <= slotoff) {
			entry->overlay.slot_offset -= slotadd;
			if (pp_kept(amap))
				amap_pp_adjref(amap, entry->overlay.slot_offset, (vsize_t)slotadd, 1);
			return 0;
		}
		if (amap->am_maxslot >= slotneed) {
			// The mapped slots go to the very end, which leaves all the free room in front for
			// further growth downwards. With 16 slots, slot_offset 1, 4 mapped and 3 added, slots
			// 1 to 4 move to 12 to 15 and the entry then starts at slot 9.
			int slotspace = amap->am_maxslot - slotmapped;
			memmove(&amap->am_anons[slotspace], &amap->am_anons[slotoff],
			    (size_t)slotmapped * sizeof(struct anon *));
			memmove(&amap->am_usepos[slotspace], &amap->am_usepos[slotoff],
			    (size_t)slotmapped * sizeof(int32_t));
			if (pp_kept(amap)) {
				// Runs record lengths and not positions, so they stay valid after the move.
				memmove(&amap->am_pagerefs[slotspace], &amap->am_pagerefs[slotoff],
				    (size_t)slotmapped * sizeof(int32_t));
				pp_setreflen(amap->am_pagerefs, 0, 0, slotspace - slotadd);
				pp_setreflen(amap->am_pagerefs, slotspace - slotadd, 1, slotadd);
			}
			// The move leaves old anon pointers behind; uncleared, the same anon would appear in
			// two slots.
			memset(&amap->am_anons[slotoff], 0,
			    (size_t)(slotspace - slotoff) * sizeof(struct anon *));
			// am_uselist holds slot numbers, which have shifted. am_usepos holds list positions,
			// which have not, so its values were moved unaltered.
			for (int i = 0; i < amap->am_nused; i++)
				amap->am_uselist[i] += slotspace - slotoff;
			amap->am_nvalid = amap->am_maxslot;
			entry->overlay.slot_offset = slotspace - slotadd;
			return 0;
		}
	}

	/* Reallocation, to all the allocator really gives. */
	int slotalloc = (int)(malloc_roundup((unsigned long)slotneed * sizeof(int32_t)) /
	    sizeof(int32_t));
	int mflag = (flags & AMAP_EXTEND_NOSLEEP) ? M_NOSLEEP : (M_WAITOK | M_MAYFAIL);
	// All new arrays are obtained before an old one is touched, so a failure can return with the
	// amap still usable.
	int32_t *newppref = nullptr;
	if (pp_kept(amap)) {
		newppref = (int32_t *)malloc((unsigned long)slotalloc * sizeof(int32_t), M_UVMAMAP,
		    mflag);
		if (newppref == nullptr)
			return ENOMEM;
	}
	int32_t *newsl = (int32_t *)malloc((unsigned long)slotalloc * sizeof(int32_t), M_UVMAMAP,
	    mflag);
	int32_t *newbck = newsl == nullptr ? nullptr :
	    (int32_t *)malloc((unsigned long)slotalloc * sizeof(int32_t), M_UVMAMAP, mflag);
	struct anon **newover = newbck == nullptr ? nullptr :
	    (struct anon **)malloc((unsigned long)slotalloc * sizeof(struct anon *), M_UVMAMAP,
	    mflag);
	if (newover == nullptr) {
		free_arrays(newsl, newbck, nullptr, newppref);
		return ENOMEM;
	}

	int32_t *oldsl = amap->am_uselist, *oldbck = amap->am_usepos, *oldppref = amap->am_pagerefs;
	struct anon **oldover = amap->am_anons;
	if (fwd) {
		int oldnvalid = amap->am_nvalid;
		memcpy(newsl, oldsl, (size_t)amap->am_nused * sizeof(int32_t));
		memcpy(newover, oldover, (size_t)oldnvalid * sizeof(struct anon *));
		memcpy(newbck, oldbck, (size_t)oldnvalid * sizeof(int32_t));
		memset(&newover[oldnvalid], 0, (size_t)(slotalloc - oldnvalid) * sizeof(struct anon *));
		amap->am_uselist = newsl;
		amap->am_usepos = newbck;
		amap->am_anons = newover;
		amap->am_maxslot = slotalloc;
		if (newppref != nullptr) {
			memcpy(newppref, oldppref, (size_t)oldnvalid * sizeof(int32_t));
			// Must be switched before amap_pp_adjref, which works on the array it finds in the
			// amap.
			amap->am_pagerefs = newppref;
			if (slotoff + slotmapped < oldnvalid)
				amap_pp_adjref(amap, slotoff + slotmapped,
				    (vsize_t)(oldnvalid - (slotoff + slotmapped)), 1);
			pp_setreflen(newppref, oldnvalid, 1, slotneed - oldnvalid);
		}
		amap->am_nvalid = slotneed;
	} else {
		// Same layout as the move in place above: mapped slots last, added ones just before them,
		// free room in front.
		int slotspace = slotalloc - slotmapped;
		for (int i = 0; i < amap->am_nused; i++)
			newsl[i] = oldsl[i] + slotspace - slotoff;
		memcpy(&newover[slotspace], &oldover[slotoff], (size_t)slotmapped * sizeof(struct anon *));
		memcpy(&newbck[slotspace], &oldbck[slotoff], (size_t)slotmapped * sizeof(int32_t));
		memset(newover, 0, (size_t)slotspace * sizeof(struct anon *));
		if (newppref != nullptr) {
			memcpy(&newppref[slotspace], &oldppref[slotoff], (size_t)slotmapped * sizeof(int32_t));
			pp_setreflen(newppref, 0, 0, slotalloc - slotneed);
			pp_setreflen(newppref, slotalloc - slotneed, 1, slotadd);
			amap->am_pagerefs = newppref;
		}
		amap->am_uselist = newsl;
		amap->am_usepos = newbck;
		amap->am_anons = newover;
		amap->am_maxslot = slotalloc;
		amap->am_nvalid = slotalloc;
		entry->overlay.slot_offset = slotspace - slotadd;
	}
	// Without counts am_pagerefs was left as it stood, so it is not handed over for freeing.
	free_arrays(oldsl, oldbck, oldover, newppref != nullptr ? oldppref : nullptr);
	return 0;
}

void
amap_copy(struct vm_map *map, struct uvm_map_entry *entry, int waitf, boolean_t canchunk,
    vaddr_t startva, vaddr_t endva)
{
	// ET_NEEDSCOPY is the sole sign of the outcome: it is cleared on success and still set when an
	// allocation failed, so callers must look at it.
	if (entry->overlay.amap == nullptr) {
		/* Large entries get their amaps in 64 KB pieces around the fault. */
		if (canchunk && entry->end - entry->start > 0xfffff) {
			// The range 0x123000 to 0x124000 widens to 0x120000 to 0x130000. Clipping the entry to
			// it keeps the slot arrays small for large, sparsely used mappings.
			startva &= ~(vaddr_t)0xffff;
			endva = (endva + 0xffff) & ~(vaddr_t)0xffff;
			if (startva > entry->start)
				uvm_map_clip_start(map, entry, startva, nullptr);
			// Rounding up near the top of the address space can wrap endva to 0; the first test
			// then skips the clip.
			if (endva >= startva && endva < entry->end)
				uvm_map_clip_end(map, entry, endva, nullptr);
		}
		entry->overlay.slot_offset = 0;
		entry->overlay.amap = amap_alloc(entry->end - entry->start, 0, waitf);
		if (entry->overlay.amap == nullptr)
			return;
		entry->entry_type &= ~ET_NEEDSCOPY;
		return;
	}

	// Nobody else refers to this amap, so it can be kept as it is.
	if (entry->overlay.amap->am_ref == 1) {
		entry->entry_type &= ~ET_NEEDSCOPY;
		return;
	}

	int npages = entry_pages(entry);
	struct amap *amap = amap_create_slots(npages, 0, waitf);
	if (amap == nullptr)
		return;
	struct amap *srcamap = entry->overlay.amap;
	/* The other reference went away while we slept: the old amap is ours alone. */
	if (srcamap->am_ref == 1) {
		amap->am_ref = 0;
		amap_free(amap);
		entry->entry_type &= ~ET_NEEDSCOPY;
		return;
	}

	int srcoff = entry->overlay.slot_offset;
	for (int lcv = 0; lcv < npages; lcv++) {
		struct anon *anon = srcamap->am_anons[srcoff + lcv];
		amap->am_anons[lcv] = anon;
		if (anon == nullptr)
			continue;
		// Pages are not copied here: both amaps refer to the same anon, and the count above 1
		// shows that it must be copied before it is written.
		anon->an_ref++;
		amap->am_usepos[lcv] = amap->am_nused;
		amap->am_uselist[amap->am_nused] = lcv;
		amap->am_nused++;
	}
	memset(&amap->am_anons[npages], 0, (size_t)(amap->am_maxslot - npages) * sizeof(struct anon *));

	srcamap->am_ref--;
	if (srcamap->am_ref == 1 && (srcamap->am_mode & AMAP_IS_SHARED))
		srcamap->am_mode &= ~AMAP_IS_SHARED;
	// May empty the slots in the old amap. The anons survive that because the copy took its own
	// references first, so this must stay behind the loop.
	if (pp_kept(srcamap))
		amap_pp_adjref(srcamap, srcoff, (vsize_t)npages, -1);

	entry->overlay.amap = amap;
	entry->overlay.slot_offset = 0;
	entry->entry_type &= ~ET_NEEDSCOPY;
}

namespace {
/*
 * Gives the amap a private copy of every anon still shared with another amap; wired_only
 * leaves those whose page is not wired (and not resident).
 */
void cow_now(struct amap *amap, bool wired_only)
{
// After a sleep the walk begins again, since the used list may have changed meanwhile. Anons
// copied in an earlier pass have one reference by then and are skipped.
restart:
	for (int lcv = 0; lcv < amap->am_nused; lcv++) {
		int slot = amap->am_uselist[lcv];
		struct anon *anon = amap->am_anons[slot];
		if (anon->an_ref == 1) {
			KASSERT(anon->an_page != nullptr || anon->an_swslot != 0);
			continue;
		}
		struct vm_page *pg = anon->an_page;
		if (wired_only && (pg == nullptr || pg->wire_count == 0))
			continue;
		// Without wired_only the caller must ensure that shared anons here have resident, wired
		// pages.
		KASSERT(pg != nullptr && pg->wire_count > 0);
		if (pg->loan_count != 0)
			continue;	/* already read-only */
		KASSERT(pg->uanon == anon && pg->uobject == nullptr);
		if (pg->flags & PG_BUSY) {
			pg->flags |= PG_WANTED;
			(void)tsleep(pg, PVM, "cownow", 0);
			goto restart;
		}
		struct anon *nanon = uvm_analloc();
		struct vm_page *npg = nanon == nullptr ? nullptr : uvm_pagealloc(nullptr, 0, nanon, 0);
		if (npg == nullptr) {
			// A new anon starts with one reference, which has to be given up before uvm_anfree.
			if (nanon != nullptr) {
				nanon->an_ref--;
				KASSERT(nanon->an_ref == 0);
				uvm_anfree(nanon);
			}
			uvm_wait("cownowpage");
			goto restart;
		}
		uvm_pagecopy(pg, npg);
		// The count was above 1, so the old anon lives on with its other users. The replacement
		// takes the same slot, so the used list needs no update.
		anon->an_ref--;
		amap->am_anons[slot] = nanon;
		uvm_pageactivate(npg);
		// The page is opened to others last, once it holds the copied data.
		npg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
	}
}
} // namespace

void
amap_cow_now(struct vm_map *, struct uvm_map_entry *entry)
{
	cow_now(entry->overlay.amap, false);
}

void
amap_cow_wired(struct vm_map *, struct uvm_map_entry *entry)
{
	cow_now(entry->overlay.amap, true);
}

bool
amap_wired_pages(struct uvm_map_entry *entry)
{
	struct amap *amap = entry->overlay.amap;
	int start = entry->overlay.slot_offset;
	int slots = entry_pages(entry);
	auto wired = [](const struct anon *anon) {
		return anon != nullptr && anon->an_page != nullptr && anon->an_page->wire_count != 0;
	};
	// Walks the entry's slots or the used list, whichever is shorter. The list covers the whole
	// amap, so there the slots are filtered by range.
	if (slots < amap->am_nused) {
		for (int lcv = start; lcv < start + slots; lcv++)
			if (wired(amap->am_anons[lcv]))
				return true;
		return false;
	}
	for (int lcv = 0; lcv < amap->am_nused; lcv++) {
		int slot = amap->am_uselist[lcv];
		if (slot >= start && slot < start + slots && wired(amap->am_anons[slot]))
			return true;
	}
	return false;
}

void
amap_share_protect(struct uvm_map_entry *entry, int prot)
{
	struct amap *amap = entry->overlay.amap;
	int start = entry->overlay.slot_offset;
	int slots = entry_pages(entry);
	int stop = start + slots;
	/* A wired page keeps its access: its wiring's owner writes it in place. */
	auto lower = [prot](struct anon *anon) {
		if (anon != nullptr && anon->an_page != nullptr && anon->an_page->wire_count == 0)
			pmap_page_protect(anon->an_page, prot);
	};
	// The same choice of walk as in amap_wired_pages; anons without a resident page are passed
	// over.
	if (slots < amap->am_nused) {
		for (int lcv = start; lcv < stop; lcv++)
			lower(amap->am_anons[lcv]);
		return;
	}
	for (int lcv = 0; lcv < amap->am_nused; lcv++) {
		int slot = amap->am_uselist[lcv];
		if (slot >= start && slot < stop)
			lower(amap->am_anons[slot]);
	}
}

KERNEL_END
