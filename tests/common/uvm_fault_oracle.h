/*
 * The memory oracle of the fault handler, written against kernel headers only so that a
 * target test image runs it as well as the host tests: seeded steps over one user map
 * (anonymous private and shared mappings, private and shared mappings of one anonymous
 * object with patterned pages, wiring and unwiring, partial unmaps, evictions of
 * translations, and user reads and writes through the caller's user-access path) against
 * a model of which data each page shows. After every step the map, the amaps, each
 * anon's references and every translation are audited. Returns null when all holds, else
 * a short description of the first broken rule (its step in *failstep).
 */
#ifndef _TESTS_COMMON_UVM_FAULT_ORACLE_H_
#define _TESTS_COMMON_UVM_FAULT_ORACLE_H_

#include <cstddef>
#include <cstdint>

#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm_kernel_pages.h"
#include "uvm_map_checker.h"
#include "uvm_page_checker.h"

KERNEL_BEGIN

/* How the oracle reaches user memory and the pmap on this build. */
struct uvm_oracle_machine {
	/* A user access as the trap handler would resolve it: 0 or EFAULT. */
	int (*read)(struct vm_map *map, vaddr_t va, void *buf, size_t len);
	int (*write)(struct vm_map *map, vaddr_t va, const void *buf, size_t len);
	/* The translation of a page: false when there is none. */
	bool (*translation)(struct pmap *pm, vaddr_t va, paddr_t *pa, int *prot, bool *wired);
	/* Bytes of a physical page. */
	unsigned char *(*phys)(paddr_t pa);
	/* The page layer's whole check every that many steps (it walks every page record). */
	int page_check_every;
};

struct uvm_fault_oracle {
	static constexpr int OBJPAGES = 16, SLOTS = 12, SLOTPAGES = 8;
	static constexpr vaddr_t BASE = 0x00400000, SLOTSIZE = 0x100000;
	enum Kind : int8_t { ANON_PRIVATE, ANON_SHARED, OBJ_SHARED, OBJ_PRIVATE };
	struct Page {
		bool	mapped;
		Kind	kind;
		int8_t	objpage;	/* the object's page shown, for the object kinds */
		bool	own;		/* private data once written (owndata); else zero or the object's */
		bool	wired;
		int	prot;
	};
	Page		pages[SLOTS][SLOTPAGES];
	unsigned char	objdata[OBJPAGES][4096];
	unsigned char	owndata[SLOTS][SLOTPAGES][4096];
	struct vm_map	*map;
	struct uvm_object *obj;
	uint32_t	rng;
	const uvm_oracle_machine *m;
};

namespace uvm_fault_oracle_detail {
using O = uvm_fault_oracle;

inline uint32_t pick(O &o, uint32_t n)
{
	o.rng = o.rng * 1103515245u + 12345u;
	return (o.rng >> 8) % n;
}

inline vaddr_t va_of(int s, int p) { return O::BASE + (vaddr_t)s * O::SLOTSIZE + (vaddr_t)p * PAGE_SIZE; }

inline unsigned char expected(O &o, int s, int p, size_t off)
{
	const O::Page &pg = o.pages[s][p];
	if (pg.own)
		return o.owndata[s][p][off];
	if (pg.kind == O::OBJ_SHARED || pg.kind == O::OBJ_PRIVATE)
		return o.objdata[pg.objpage][off];
	return 0;
}

/* A private page gets its own copy at its first write (or a wiring that may write). */
inline unsigned char *writable(O &o, int s, int p)
{
	O::Page &pg = o.pages[s][p];
	if (pg.kind == O::OBJ_SHARED)
		return o.objdata[pg.objpage];
	if (!pg.own) {
		pg.own = true;
		if (pg.kind == O::OBJ_PRIVATE)
			memcpy(o.owndata[s][p], o.objdata[pg.objpage], PAGE_SIZE);
		else
			memset(o.owndata[s][p], 0, PAGE_SIZE);
	}
	return o.owndata[s][p];
}

inline const char *step_map(O &o)
{
	int s = (int)pick(o, O::SLOTS);
	for (int p = 0; p < O::SLOTPAGES; p++)
		if (o.pages[s][p].mapped)
			return nullptr;
	O::Kind kind = (O::Kind)pick(o, 4);
	int n = 1 + (int)pick(o, O::SLOTPAGES);
	int prot = pick(o, 5) == 0 ? VM_PROT_READ : (VM_PROT_READ | VM_PROT_WRITE);
	int advice = (int)pick(o, 3);
	bool objkind = kind == O::OBJ_SHARED || kind == O::OBJ_PRIVATE;
	int off = objkind ? (int)pick(o, (uint32_t)(O::OBJPAGES - n + 1)) : 0;
	struct uvm_object *uobj = objkind ? o.obj : nullptr;
	int flags = 0, inherit = INH_COPY;
	switch (kind) {
	case O::ANON_PRIVATE: flags = UVM_FLAG_COW; break;
	case O::ANON_SHARED: flags = UVM_FLAG_AMAPNOW; inherit = INH_SHARE; break;
	case O::OBJ_SHARED: inherit = INH_SHARE; break;
	case O::OBJ_PRIVATE: flags = UVM_FLAG_COW; break;
	}
	if (uobj != nullptr)
		uao_reference(uobj);
	vaddr_t va = va_of(s, 0);
	if (uvm_map(o.map, &va, (vsize_t)n * PAGE_SIZE, uobj, (int64_t)off * PAGE_SIZE, 0,
	    UVM_MAPFLAG(prot, VM_PROT_ALL, inherit, advice, flags | UVM_FLAG_FIXED)) != 0)
		return "uvm_map failed";
	for (int p = 0; p < n; p++)
		o.pages[s][p] = O::Page{ true, kind, (int8_t)(off + p), false, false, prot };
	return nullptr;
}

/* A run of mapped pages in one slot, all wired or all unwired as asked. */
inline bool pick_run(O &o, bool wired, int *slot, int *first, int *end)
{
	int s = (int)pick(o, O::SLOTS), a = (int)pick(o, O::SLOTPAGES);
	auto ok = [&](int p) { return p < O::SLOTPAGES && o.pages[s][p].mapped && o.pages[s][p].wired == wired; };
	if (!ok(a))
		return false;
	int b = a + 1, want = 1 + (int)pick(o, 6);
	while (b - a < want && ok(b))
		b++;
	*slot = s;
	*first = a;
	*end = b;
	return true;
}

/* Clips the entries of [start, end) to it and sets their wiring, as the map's wiring does. */
inline const char *set_wirings(O &o, vaddr_t start, vaddr_t end, int wirings)
{
	struct uvm_map_entry *e;
	if (!uvm_map_lookup_entry(o.map, start, &e))
		return "no entry to wire";
	if (start > e->start)
		uvm_map_clip_start(o.map, e, start, nullptr);
	for (; e != &o.map->header && e->start < end; e = e->next) {
		if (end < e->end)
			uvm_map_clip_end(o.map, e, end, nullptr);
		e->wirings = wirings;
	}
	return nullptr;
}

inline const char *step_wire(O &o, bool wire)
{
	int s, a, b;
	if (!pick_run(o, !wire, &s, &a, &b))
		return nullptr;
	vaddr_t start = va_of(s, a), end = va_of(s, b);
	vm_map_lock(o.map);
	const char *why = set_wirings(o, start, end, wire ? 1 : 0);
	if (!wire && why == nullptr)
		uvm_fault_unwire_locked(o.map, start, end);
	vm_map_unlock(o.map);
	if (why != nullptr)
		return why;
	if (wire && uvm_fault_wire(o.map, start, end, VM_FAULT_WIRING, VM_PROT_READ) != 0)
		return "uvm_fault_wire failed on mapped pages";
	for (int p = a; p < b; p++) {
		o.pages[s][p].wired = wire;
		/* A wiring fault with write allowed breaks copy-on-write at once. */
		if (wire && (o.pages[s][p].prot & VM_PROT_WRITE) && o.pages[s][p].kind == O::OBJ_PRIVATE)
			(void)writable(o, s, p);
	}
	return nullptr;
}

inline const char *step_unmap(O &o)
{
	int s = (int)pick(o, O::SLOTS);
	int a = (int)pick(o, O::SLOTPAGES), b = a + 1 + (int)pick(o, (uint32_t)(O::SLOTPAGES - a));
	uvm_unmap1(o.map, va_of(s, a), va_of(s, b), 0);
	for (int p = a; p < b; p++)
		o.pages[s][p] = O::Page{};
	return nullptr;
}

/* Translations come and go under the VM system (dropped, or write-protected by cleaning). */
inline const char *step_evict(O &o)
{
	int s, a, b;
	if (!pick_run(o, false, &s, &a, &b))
		return nullptr;
	if (pick(o, 2) == 0)
		pmap_remove(o.map->pmap, va_of(s, a), va_of(s, b));
	else
		pmap_protect(o.map->pmap, va_of(s, a), va_of(s, b), VM_PROT_READ);
	return nullptr;
}

inline const char *step_access(O &o, bool write)
{
	int s = (int)pick(o, O::SLOTS), p = (int)pick(o, O::SLOTPAGES + 1);
	size_t off = pick(o, PAGE_SIZE - 64), len = 1 + pick(o, 64);
	vaddr_t va = va_of(s, p) + off;
	bool mapped = p < O::SLOTPAGES && o.pages[s][p].mapped;
	unsigned char buf[64];
	if (write) {
		for (size_t i = 0; i < len; i++)
			buf[i] = (unsigned char)pick(o, 256);
		bool may = mapped && (o.pages[s][p].prot & VM_PROT_WRITE);
		if (o.m->write(o.map, va, buf, len) != (may ? 0 : EFAULT))
			return may ? "a write where one may failed" : "a write where none may succeeded";
		if (may)
			memcpy(writable(o, s, p) + off, buf, len);
		return nullptr;
	}
	int rv = o.m->read(o.map, va, buf, len);
	if (rv != (mapped ? 0 : EFAULT))
		return mapped ? "a read of mapped memory failed" : "a read of unmapped memory succeeded";
	if (rv == 0)
		for (size_t i = 0; i < len; i++)
			if (buf[i] != expected(o, s, p, off + i))
				return "a byte read differs from the model";
	return nullptr;
}

inline int holders_of(struct vm_map *map, const struct anon *an)
{
	int n = 0;
	const struct amap *seen[O::SLOTS * O::SLOTPAGES];
	int nseen = 0;
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		const struct amap *am = e->overlay.amap;
		bool dup = am == nullptr;
		for (int i = 0; i < nseen && !dup; i++)
			dup = seen[i] == am;
		if (dup)
			continue;
		seen[nseen++] = am;
		for (int sl = 0; sl < am->am_nvalid; sl++)
			n += am->am_anons[sl] == an;
	}
	return n;
}

inline const char *audit(O &o, int step)
{
	if (_uvm_tree_sanity(o.map, "oracle") != 0)
		return "map tree insane";
	if (const char *why = uvm_map_check(o.map))
		return why;
	if (o.m->page_check_every > 0 && step % o.m->page_check_every == 0) {
		uvm_note_kmem_frames();
		if (const char *why = uvm_page_check(uvm_kernel_memory_page))
			return why;
	}
	for (struct uvm_map_entry *e = o.map->header.next; e != &o.map->header; e = e->next) {
		int s = (int)((e->start - O::BASE) / O::SLOTSIZE);
		int p = (int)((e->start - O::BASE) % O::SLOTSIZE / PAGE_SIZE);
		if (!o.pages[s][p].mapped || (e->wirings != 0) != o.pages[s][p].wired)
			return "an entry differs from the model's mapping or wiring";
		const struct amap *am = e->overlay.amap;
		if (am == nullptr)
			continue;
		int used = 0;
		for (int sl = 0; sl < am->am_nvalid; sl++) {
			const struct anon *an = am->am_anons[sl];
			if (an == nullptr)
				continue;
			used++;
			if (am->am_usepos[sl] >= am->am_nused || am->am_uselist[am->am_usepos[sl]] != sl)
				return "amap used list broken";
			if (an->an_ref != holders_of(o.map, an))
				return "an anon's references differ from the slots holding it";
			if (an->an_page == nullptr || an->an_page->uanon != an || (an->an_page->flags & PG_BUSY))
				return "an anon's page is missing, foreign or busy";
		}
		if (used != am->am_nused)
			return "am_nused differs from the used slots";
	}
	long wired = 0;
	for (int s = 0; s < O::SLOTS; s++)
		for (int p = 0; p < O::SLOTPAGES; p++) {
			vaddr_t va = va_of(s, p);
			paddr_t pa;
			int prot;
			bool w;
			if (!o.m->translation(o.map->pmap, va, &pa, &prot, &w)) {
				if (o.pages[s][p].wired)
					return "a page of a wired entry has no translation";
				continue;
			}
			struct uvm_map_entry *e;
			if (!uvm_map_lookup_entry(o.map, va, &e))
				return "a translation outside every entry";
			if (prot & ~e->prot)
				return "a translation allows more than its entry";
			if (w != VM_MAPENT_ISWIRED(e))
				return "a translation's wiring differs from its entry's";
			wired += w;
			struct anon *an = e->overlay.amap != nullptr ?
			    amap_lookup(&e->overlay, va - e->start) : nullptr;
			if (an != nullptr) {
				if (pa != an->an_page->pa)
					return "a translation does not show its anon's page";
				if ((prot & VM_PROT_WRITE) && (an->an_ref != 1 || an->an_page->loan_count != 0))
					return "a writable translation of a shared or loaned anon";
				if (w && an->an_page->wire_count != 1)
					return "a wired anon page's wire count is not 1";
			} else {
				if (e->object.uvm_obj == nullptr)
					return "a translation with neither anon nor object";
				struct vm_page *pg = uvm_pagelookup(e->object.uvm_obj,
				    (uint64_t)(e->offset + (int64_t)(va - e->start)));
				if (pg == nullptr || pa != pg->pa)
					return "a translation does not show its object's page";
				if ((prot & VM_PROT_WRITE) && UVM_ET_ISCOPYONWRITE(e))
					return "a writable translation of a copy-on-write object page";
				if (w && pg->wire_count == 0)
					return "a wired object page is not wired";
			}
		}
	if (wired != o.map->pmap->pm_stats.wired_count)
		return "the pmap's wired count differs from its wired translations";
	return nullptr;
}
} // namespace uvm_fault_oracle_detail

/* Runs the steps on a fresh map over a fresh pmap; everything is unmapped at the end. */
inline const char *
uvm_fault_oracle_run(uvm_fault_oracle &o, const uvm_oracle_machine &m, uint32_t seed, int steps,
    int *failstep)
{
	using namespace uvm_fault_oracle_detail;
	*failstep = -1;
	o.m = &m;
	o.rng = seed;
	for (auto &slot : o.pages)
		for (auto &pg : slot)
			pg = O::Page{};
	o.map = uvm_map_create(pmap_create(), O::BASE, O::BASE + O::SLOTS * O::SLOTSIZE,
	    VM_MAP_PAGEABLE);
	o.obj = uao_create((vsize_t)O::OBJPAGES * PAGE_SIZE, 0);	/* the oracle's reference */
	for (int p = 0; p < O::OBJPAGES; p++) {
		for (int i = 0; i < (int)PAGE_SIZE; i++)
			o.objdata[p][i] = (unsigned char)(p * 37 + i * 11 + 1);
		struct vm_page *pg = uvm_pagealloc(o.obj, (uint64_t)p * PAGE_SIZE, nullptr, 0);
		if (pg == nullptr)
			return "no page for the object";
		memcpy(m.phys(pg->pa), o.objdata[p], PAGE_SIZE);
		pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE | PG_CLEAN);
		pg->pqflags |= PQ_AOBJ;
		uvm_pageactivate(pg);
	}
	const int32_t free_anons = uvmexp.nfreeanon, wired_pages = uvmexp.wired;
	const char *why = nullptr;
	for (int i = 0; i < steps && why == nullptr; i++) {
		*failstep = i;
		int op = (int)pick(o, 20);
		if (op < 3)
			why = step_map(o);
		else if (op < 4)
			why = step_wire(o, true);
		else if (op < 5)
			why = step_wire(o, false);
		else if (op < 6)
			why = step_unmap(o);
		else if (op < 8)
			why = step_evict(o);
		else
			why = step_access(o, op >= 14);
		if (why == nullptr)
			why = audit(o, i);
	}
	if (why != nullptr)
		return why;
	*failstep = steps;
	/* Everything mapped goes: anons and wirings come back. */
	uvm_unmap1(o.map, O::BASE, O::BASE + O::SLOTS * O::SLOTSIZE, 0);
	for (int s = 0; s < O::SLOTS; s++)
		for (int p = 0; p < O::SLOTPAGES; p++) {
			paddr_t pa;
			int prot;
			bool w;
			if (m.translation(o.map->pmap, va_of(s, p), &pa, &prot, &w))
				return "a translation survived the unmap";
		}
	if (uvmexp.nfreeanon != free_anons)
		return "anons were not all freed";
	if (uvmexp.wired != wired_pages)
		return "wired pages were not all unwired";
	uao_detach(o.obj);
	pmap_destroy(o.map->pmap);
	free(o.map, M_VMMAP);
	*failstep = -1;
	return nullptr;
}

KERNEL_END

#endif
