/*
 * A seeded walk of amap_ref, amap_unref and amap_splitref over ranges of one shared amap
 * against a per-slot count model, written against kernel headers only so that a target
 * test image runs it on the board's arrays as well as the host tests. After every step
 * the slot invariants hold, the per-page counts agree with the model and exactly the
 * anons whose count reached 0 are freed; when the per-page counts could not be built
 * (PPREF_NONE) no anon goes before the last reference. Returns null when all holds, else
 * a short description of the first broken rule (its step in *failstep).
 */
#ifndef _TESTS_COMMON_UVM_AMAP_WALK_H_
#define _TESTS_COMMON_UVM_AMAP_WALK_H_

#include <cstdint>

#include "kern/param.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

struct uvm_amap_walk {
	static constexpr int N = 24, MAXREFS = 32;
	struct anon	*slot_anon[N];
	int		model[N];
	bool		dropped[N];		/* the count reached 0 once: the anon went */
	struct { int first, len; } refs[MAXREFS];
	int		nrefs;
};

namespace uvm_amap_walk_detail {
inline uint32_t next(uint32_t &s)
{
	s = s * 1103515245u + 12345u;
	return s >> 8;
}

inline bool on_free_list(const struct anon *a)
{
	for (const struct anon *f = uvm.anon_free; f != nullptr; f = f->an_nxt)
		if (f == a)
			return true;
	return false;
}

inline const char *slots_hold(const struct amap *am)
{
	int used = 0;
	for (int s = 0; s < am->am_nvalid; s++) {
		if (am->am_anons[s] == nullptr)
			continue;
		used++;
		if (am->am_usepos[s] >= am->am_nused || am->am_uselist[am->am_usepos[s]] != s)
			return "a used slot is not on the used list at its position";
	}
	return used == am->am_nused ? nullptr : "am_nused differs from the used slots";
}

inline int count_of(const struct amap *am, int slot)
{
	int ref, len;
	for (int i = 0; i < am->am_nvalid; i += len) {
		amap_pp_getreflen(am->am_pagerefs, i, &ref, &len);
		if (slot >= i && slot < i + len)
			return ref;
	}
	return -1;
}
} // namespace uvm_amap_walk_detail

/*
 * new_anon gives an anon with an_ref 1 (the pool's, or a test's); counts_fail says the
 * per-page counts are expected not to be built.
 */
inline const char *
uvm_amap_random_walk(uvm_amap_walk &w, uint32_t seed, int steps, struct anon *(*new_anon)(void),
    bool counts_fail, int *failstep)
{
	using namespace uvm_amap_walk_detail;
	constexpr int N = uvm_amap_walk::N;
	*failstep = -1;
	struct amap *am = amap_alloc((vaddr_t)N * PAGE_SIZE, 0, 0);
	if (am == nullptr)
		return "amap_alloc failed";
	struct amapref base = { 0, am };
	for (int i = 0; i < N; i++) {
		w.slot_anon[i] = nullptr;
		w.model[i] = 1;
		w.dropped[i] = false;
		if (next(seed) % 3 != 0) {
			struct anon *a = new_anon();
			if (a == nullptr)
				return "no anon for the walk";
			w.slot_anon[i] = a;
			amap_add(&base, (vaddr_t)i * PAGE_SIZE, a, 0);
		}
	}
	/* [8, N) splits off the first reference: the per-page counts are built here. */
	struct amapref sref = {};
	amap_splitref(&base, &sref, 8 * PAGE_SIZE);
	w.refs[0] = { 0, 8 };
	w.refs[1] = { 8, N - 8 };
	w.nrefs = 2;
	if ((am->am_pagerefs == PPREF_NONE) != counts_fail)
		return counts_fail ? "per-page counts built after all" : "per-page counts not built";

	for (int step = 0; step < steps && w.nrefs > 0; step++) {
		*failstep = step;
		int op = (int)(next(seed) % 3);
		if (op == 0 && w.nrefs < 8) {
			int first = (int)(next(seed) % N), len = 1 + (int)(next(seed) % (uint32_t)(N - first));
			amap_ref(am, (vaddr_t)first, (vsize_t)len, 0);
			w.refs[w.nrefs++] = { first, len };
			for (int i = first; i < first + len; i++)
				w.model[i]++;
		} else if (op == 1) {
			int k = (int)(next(seed) % (uint32_t)w.nrefs);
			auto r = w.refs[k];
			w.refs[k] = w.refs[--w.nrefs];
			amap_unref(am, (vaddr_t)r.first, (vsize_t)r.len, 0);
			for (int i = r.first; i < r.first + r.len; i++)
				w.model[i]--;
			if (w.nrefs == 0)
				break;
		} else if (w.nrefs < uvm_amap_walk::MAXREFS) {
			/* Split a reference in two at a page inside it. */
			int k = (int)(next(seed) % (uint32_t)w.nrefs);
			auto r = w.refs[k];
			if (r.len < 2)
				continue;
			int left = 1 + (int)(next(seed) % (uint32_t)(r.len - 1));
			struct amapref o = { r.first, am }, n = {};
			amap_splitref(&o, &n, (vaddr_t)left * PAGE_SIZE);
			if (n.slot_offset != r.first + left)
				return "amap_splitref: wrong slot offset of the new reference";
			w.refs[k] = { r.first, left };
			w.refs[w.nrefs++] = { r.first + left, r.len - left };
		}
		if (am->am_ref != w.nrefs)
			return "am_ref differs from the references held";
		if (const char *why = slots_hold(am))
			return why;
		for (int s = 0; s < N; s++) {
			if (!counts_fail) {
				if (count_of(am, s) != w.model[s])
					return "a per-page count differs from the model";
				if (w.model[s] == 0)
					w.dropped[s] = true;
			}
			if (w.slot_anon[s] == nullptr)
				continue;
			bool gone = w.dropped[s];
			if ((am->am_anons[s] == nullptr) != gone)
				return gone ? "an anon of count 0 is still in its slot" :
				    "an anon left its slot while still referenced";
			if (on_free_list(w.slot_anon[s]) != gone)
				return gone ? "an anon of count 0 was not freed" :
				    "a referenced anon was freed";
		}
	}
	/* The last reference wipes the amap: every anon goes back. */
	*failstep = steps;
	while (w.nrefs > 0) {
		auto r = w.refs[--w.nrefs];
		amap_unref(am, (vaddr_t)r.first, (vsize_t)r.len, 0);
	}
	for (int s = 0; s < N; s++)
		if (w.slot_anon[s] != nullptr && !on_free_list(w.slot_anon[s]))
			return "an anon survived the last reference";
	*failstep = -1;
	return nullptr;
}

KERNEL_END

#endif
