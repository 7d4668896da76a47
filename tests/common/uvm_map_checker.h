/*
 * Invariant checks of address maps and a seeded random walk of uvm_map and uvm_unmap1
 * against an interval model, written against kernel headers only so that a target test
 * image can run them as well as the host tests. Checks return null when all holds, else
 * a short description of the first broken invariant.
 */
#ifndef _TESTS_COMMON_UVM_MAP_CHECKER_H_
#define _TESTS_COMMON_UVM_MAP_CHECKER_H_

#include <cstdint>

#include "kern/param.h"
#include "uvm/uvm_map.h"

KERNEL_BEGIN

inline const char *
uvm_map_check(struct vm_map *map)
{
	if (_uvm_tree_sanity(map, "check") != 0)
		return "tree sanity";
	int n = 0;
	vsize_t size = 0;
	bool hint_live = map->hint == &map->header, free_live = map->free_hint == &map->header;
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		if (e->next->prev != e)
			return "list links disagree";
		if (e->start >= e->end || e->start < vm_map_min(map) || e->end > vm_map_max(map))
			return "entry outside the map or empty";
		if (e->next != &map->header && e->end > e->next->start)
			return "entries overlap";
		n++;
		size += e->end - e->start;
		hint_live |= map->hint == e;
		free_live |= map->free_hint == e;
	}
	if (n != map->nentries)
		return "nentries differs from the list";
	if (size != map->size)
		return "size differs from the entries";
	if (!hint_live)
		return "hint is not a live entry";
	if (!free_live)
		return "free_hint is not a live entry";
	/* Nothing lies in a gap below the one after free_hint. */
	for (struct uvm_map_entry *e = &map->header; e != map->free_hint; e = e->next)
		if (e->next->start > e->end)
			return "a gap lies below free_hint";
	return nullptr;
}

/* Half-open intervals kept sorted and disjoint; adjacent ones are merged. */
struct uvm_map_model {
	static constexpr int cap = 512;
	vaddr_t s[cap], e[cap];
	int n;

	bool covered(vaddr_t a) const
	{
		for (int i = 0; i < n; i++)
			if (a >= s[i] && a < e[i])
				return true;
		return false;
	}
	bool free_range(vaddr_t a, vaddr_t b) const
	{
		for (int i = 0; i < n; i++)
			if (a < e[i] && s[i] < b)
				return false;
		return true;
	}
	void add(vaddr_t a, vaddr_t b)
	{
		int i = 0;
		while (i < n && s[i] < a)
			i++;
		for (int j = n; j > i; j--) {
			s[j] = s[j - 1];
			e[j] = e[j - 1];
		}
		s[i] = a;
		e[i] = b;
		n++;
		normalise();
	}
	void remove(vaddr_t a, vaddr_t b)
	{
		for (int i = 0; i < n; i++) {
			if (b <= s[i] || e[i] <= a)
				continue;
			if (s[i] < a && b < e[i]) {
				for (int j = n; j > i + 1; j--) {
					s[j] = s[j - 1];
					e[j] = e[j - 1];
				}
				s[i + 1] = b;
				e[i + 1] = e[i];
				e[i] = a;
				n++;
				return;
			}
			if (s[i] < a)
				e[i] = a;
			else if (b < e[i])
				s[i] = b;
			else
				s[i] = e[i];
		}
		normalise();
	}
	void normalise()
	{
		int k = 0;
		for (int i = 0; i < n; i++) {
			if (s[i] == e[i])
				continue;
			if (k > 0 && e[k - 1] == s[i])
				e[k - 1] = e[i];
			else {
				s[k] = s[i];
				e[k] = e[i];
				k++;
			}
		}
		n = k;
	}
};

/* The map's entries, less those that map chunk pages, cover exactly the model. */
inline const char *
uvm_map_check_model(struct vm_map *map, const uvm_map_model &m)
{
	uvm_map_model got{};
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next)
		if ((e->flags & UVM_MAP_KMAPENT) == 0)
			got.add(e->start, e->end);
	if (got.n != m.n)
		return "entries and model differ in extent";
	for (int i = 0; i < m.n; i++)
		if (got.s[i] != m.s[i] || got.e[i] != m.e[i])
			return "entries and model differ";
	return nullptr;
}

struct uvm_map_walk_params {
	struct vm_map *map;
	vaddr_t colour_mask;		/* of pmap_prefer */
	bool kernel;			/* quantum requests; removals of whole mappings only */
	uint32_t seed;
	int steps;
	vsize_t maxpages;		/* largest request */
	/* Filled with the last mapping request, to tell what a failure was about. */
	struct request { vaddr_t hint, start; vsize_t len, align; int64_t uoff; int flags, error; } *last;
};

namespace uvm_map_walk_detail {
inline uint32_t rnd(uint32_t &seed)
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

/* Whether [h, h + len) is free in the map as it is now, treating [fs, fe) as free. */
inline bool gap_free(struct vm_map *map, vaddr_t h, vsize_t len, vaddr_t fs, vaddr_t fe)
{
	if (h < vm_map_min(map) || h + len > vm_map_max(map) || h + len < h)
		return false;
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		/* A merged entry counts only with its parts outside [fs, fe). */
		vaddr_t s = e->start, t = e->end;
		vaddr_t t1 = t < fs ? t : fs, s2 = s > fe ? s : fe;
		if (s < t1 && h < t1 && s < h + len)
			return false;
		if (s2 < t && h < t && s2 < h + len)
			return false;
	}
	return true;
}

inline bool suits(vaddr_t h, int64_t uoff, vaddr_t mask, vsize_t align)
{
	if (align != 0 && (h & (align - 1)) != 0)
		return false;
	if (uoff != -1 && ((h - (vaddr_t)uoff) & mask) != 0)
		return false;
	return true;
}

/*
 * Whether a suitable free start lies strictly between the hint and the result: the
 * candidates are the hint and each gap's edge nearest to it, moved to a suitable address.
 */
inline bool better_exists(struct vm_map *map, bool topdown, vaddr_t base, vaddr_t start,
    vsize_t len, int64_t uoff, vaddr_t mask, vsize_t align)
{
	auto try_from = [&](vaddr_t h) {
		for (int i = 0; i < 64; i++) {
			if (topdown ? h <= start : h >= start)
				return false;
			if (suits(h, uoff, mask, align))
				return gap_free(map, h, len, start, start + len);
			h = topdown ? h - PAGE_SIZE : h + PAGE_SIZE;
		}
		return false;
	};
	auto adjust = [&](vaddr_t h) {
		if (align > PAGE_SIZE)
			h = topdown ? h & ~(align - 1) : ((h + align - 1) / align) * align;
		return h;
	};
	if (topdown ? base > start : base < start)
		if (try_from(adjust(base)))
			return true;
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		vaddr_t c = topdown ? e->start - len : e->end;
		if (topdown ? (c <= base && c > start) : (c >= base && c < start))
			if (try_from(adjust(c)))
				return true;
	}
	if (topdown) {
		vaddr_t c = vm_map_max(map) - len;
		if (c <= base && c > start && try_from(adjust(c)))
			return true;
	}
	return false;
}
} // namespace uvm_map_walk_detail

/*
 * Random uvm_map (fixed or not, alignment, colour offset, no-join, quantum) and uvm_unmap1
 * (partial, whole and spanning ranges) with lookups, checking after every step. A found
 * range must be free, aligned and of the asked colour, and the lowest fitting start at or
 * above the hint (bottom-up) or the highest at or below it (top-down, hint above the
 * minimum). Returns null or the broken invariant, with the step through *failstep.
 */
inline const char *
uvm_map_random_walk(const uvm_map_walk_params &p, uvm_map_model &m, int *failstep)
{
	using namespace uvm_map_walk_detail;
	struct vm_map *map = p.map;
	uint32_t seed = p.seed;
	bool topdown = (map->flags & VM_MAP_HIGHFIRST) != 0;
	const vaddr_t lo = vm_map_min(map), hi = vm_map_max(map);
	const vsize_t span = hi - lo;
	m = {};
	*failstep = -1;
	for (int step = 0; step < p.steps; step++) {
		uint32_t op = rnd(seed) % 10;
		if (op < 5 && m.n < uvm_map_model::cap - 2) {
			vsize_t len = (1 + rnd(seed) % p.maxpages) * PAGE_SIZE;
			vaddr_t hint = lo + trunc_page((vaddr_t)rnd(seed) * PAGE_SIZE % span);
			uint32_t kind = rnd(seed) % 6;
			int flags = UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_COPY, 0, 0);
			vsize_t align = 0;
			int64_t uoff = -1;
			if (kind == 0)
				flags |= UVM_FLAG_FIXED;
			else if (kind == 1)
				align = PAGE_SIZE << (rnd(seed) % 5);
			else if (kind == 2 && p.colour_mask != 0)
				uoff = (int64_t)((rnd(seed) % 4) * PAGE_SIZE);
			else if (kind == 3)
				hint = lo;
			if (rnd(seed) % 4 == 0)
				flags |= UVM_FLAG_NOJOIN;
			if (p.kernel && rnd(seed) % 3 == 0)
				flags |= UVM_FLAG_QUANTUM;
			vaddr_t start = hint;
			int error = uvm_map(map, &start, len, nullptr, uoff, align, flags);
			if (p.last != nullptr)
				*p.last = { hint, start, len, align, uoff, flags, error };
			if (kind == 0) {
				bool ok = m.free_range(hint, hint + len) && hint >= lo && hint + len <= hi;
				/* The entry for the request may have mapped a chunk page right there. */
				if (ok && error != 0)
					for (struct uvm_map_entry *e = map->header.next; e != &map->header;
					    e = e->next)
						if ((e->flags & UVM_MAP_KMAPENT) && e->start < hint + len &&
						    hint < e->end)
							ok = false;
				if (ok != (error == 0)) {
					*failstep = step;
					return "fixed mapping: result and model disagree";
				}
			}
			if (error == 0) {
				if (!m.free_range(start, start + len)) {
					*failstep = step;
					return "mapped over a mapped range";
				}
				if (!suits(start, uoff, p.colour_mask, align) || (kind == 0 && start != hint)) {
					*failstep = step;
					return "found range not aligned, coloured or fixed as asked";
				}
				/* Best fit: no better suitable start was free when the search ran. */
				vaddr_t base = hint < lo ? lo : hint;
				if (kind != 0 && !(topdown && hint == lo)) {
					if (topdown ? start > base : start < base) {
						*failstep = step;
						return "result on the wrong side of the hint";
					}
					if (better_exists(map, topdown, base, start, len, uoff,
					    p.colour_mask, align)) {
						*failstep = step;
						return "a better fitting start was skipped";
					}
				}
				m.add(start, start + len);
			}
		} else if (op < 8 && m.n > 0) {
			int i = (int)(rnd(seed) % (uint32_t)m.n);
			vaddr_t a, b;
			/*
			 * Kernel maps are only ever cut at whole mappings: a split there takes a
			 * fresh entry or a quantum spare under the map lock.
			 */
			switch (p.kernel ? 0 : rnd(seed) % 3) {
			case 0:		/* whole */
				a = m.s[i];
				b = m.e[i];
				break;
			case 1: {	/* inside */
				vsize_t pages = (m.e[i] - m.s[i]) / PAGE_SIZE;
				a = m.s[i] + (rnd(seed) % pages) * PAGE_SIZE;
				b = a + (1 + rnd(seed) % pages) * PAGE_SIZE;
				if (b > m.e[i])
					b = m.e[i];
				break;
			}
			default: {	/* spanning into the next intervals */
				a = m.s[i] > PAGE_SIZE + lo ? m.s[i] - PAGE_SIZE : m.s[i];
				int j = i + (int)(rnd(seed) % 3);
				b = m.e[j < m.n ? j : m.n - 1] + PAGE_SIZE;
				if (b > hi)
					b = hi;
				break;
			}
			}
			/* Chunk pages of the kernel map are not the walk's to remove. */
			bool touches_chunk = false;
			for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next)
				if ((e->flags & UVM_MAP_KMAPENT) && e->start < b && a < e->end)
					touches_chunk = true;
			if (!touches_chunk) {
				uvm_unmap1(map, a, b, 0);
				m.remove(a, b);
			}
		} else {
			vaddr_t a = lo + trunc_page((vaddr_t)rnd(seed) * PAGE_SIZE % span) +
			    (rnd(seed) % PAGE_SIZE);
			struct uvm_map_entry *e, *oldhint = map->hint;
			boolean_t in = uvm_map_lookup_entry(map, a, &e);
			bool chunk = in && (e->flags & UVM_MAP_KMAPENT);
			if (!chunk && (in != 0) != m.covered(a)) {
				*failstep = step;
				return "lookup and model disagree";
			}
			if (in && (a < e->start || a >= e->end)) {
				*failstep = step;
				return "lookup returned an entry not holding the address";
			}
			if (!in && ((e != &map->header && e->end > a) || e->next == nullptr ||
			    (e->next != &map->header && e->next->start <= a))) {
				*failstep = step;
				return "lookup miss returned the wrong predecessor";
			}
			bool hint_hit = in && (oldhint == e ||
			    (oldhint == &map->header && e == map->header.next));
			if (!hint_hit && map->hint != e) {
				*failstep = step;
				return "lookup did not leave the hint at its answer";
			}
		}
		const char *err = uvm_map_check(map);
		if (err == nullptr)
			err = uvm_map_check_model(map, m);
		if (err != nullptr) {
			*failstep = step;
			return err;
		}
	}
	return nullptr;
}

KERNEL_END

#endif
