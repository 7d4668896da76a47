/*
 * The window side of the boards' PCI bus spaces: a space S names its windows (bus range
 * onto physical range), how a range picks one, and its extent in the board's
 * configuration record C; these templates give the translate, get-window, map, alloc and
 * free slots and the extent set-up the same way for every such space.
 *
 * S provides: nwindows(), window(i), translate(a, s, flags, &win), ext(C *), linear_ok,
 * window_panic (a format with %d), extent_name; optionally give_back(ex) when the usable
 * bus ranges are not exactly the windows.
 */
#ifndef _VORIR_BUS_SPACE_WINDOW_H_
#define _VORIR_BUS_SPACE_WINDOW_H_

#include "kern/systm.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "machine/bus.h"
#include "machine/locore.h"
#include "machine/param.h"
#include "vorir/bus_space_access.h"

KERNEL_BEGIN

namespace vorir_bsw {

struct Window {
	bus_addr_t bus_start, bus_end;
	paddr_t sys_start, sys_end;
	int align = 0;
};

template <class C> inline int ex_flags(C *c) { return c->malloc_safe ? EX_POOLOK : 0; }

template <class S>
int get_window(void *, int w, struct bus_space_translation *t)
{
	if (w < 0 || w >= S::nwindows())
		panic(S::window_panic, w);
	Window x = S::window(w);
	t->bst_bus_start = x.bus_start;
	t->bst_bus_end = x.bus_end;
	t->bst_sys_start = x.sys_start;
	t->bst_sys_end = x.sys_end;
	t->bst_align_stride = x.align;
	t->bst_flags = 0;
	return 0;
}

template <class S>
int translate(void *v, bus_addr_t a, bus_size_t s, int flags, struct bus_space_translation *t)
{
	int w;
	int error = S::translate(a, s, flags, &w);
	if (error)
		return error;
	return get_window<S>(v, w, t);
}

inline bus_space_handle_t handle_of(const struct bus_space_translation &t, bus_addr_t a, int flags)
{
	paddr_t p = t.bst_sys_start + (a - t.bst_bus_start);
	return (flags & BUS_SPACE_MAP_CACHEABLE) ? MIPS_PHYS_TO_KSEG0(p) : MIPS_PHYS_TO_KSEG1(p);
}

template <class S, class C>
int map(void *v, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *h, int acct)
{
	struct bus_space_translation t;
	int error = translate<S>(v, a, s, flags, &t);
	if (error)
		return error;
	if (acct) {
		C *c = static_cast<C *>(v);
		error = extent_alloc_region(S::ext(c), (uint32_t)a, (uint32_t)s, ex_flags(c));
		if (error)
			return error;
	}
	*h = handle_of(t, a, flags);
	return 0;
}

template <class S, class C>
int alloc(void *v, bus_addr_t rs, bus_addr_t re, bus_size_t s, bus_size_t align,
    bus_size_t boundary, int flags, bus_addr_t *ap, bus_space_handle_t *hp)
{
	if (!S::linear_ok && (flags & BUS_SPACE_MAP_LINEAR))
		return EOPNOTSUPP;
	C *c = static_cast<C *>(v);
	uint32_t a;
	int error = extent_alloc_subregion1(S::ext(c), (uint32_t)rs, (uint32_t)re,
	    (uint32_t)s, (uint32_t)align, 0, (uint32_t)boundary, EX_FIRSTFIT | ex_flags(c), &a);
	if (error)
		return error;
	struct bus_space_translation t;
	error = translate<S>(v, a, s, flags, &t);
	if (error) {
		(void)extent_free(S::ext(c), a, (uint32_t)s, ex_flags(c));
		return error;
	}
	*ap = a;
	*hp = handle_of(t, a, flags);
	return 0;
}

inline int subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nh)
{
	*nh = h + o;
	return 0;
}

/* I/O space is reached only through the access routines: no address, no mapping. */
inline void *io_vaddr(void *, bus_space_handle_t) { panic("_io_vaddr"); }
inline long io_mmap(void *, bus_addr_t, off_t, int, int) { return -1; }

inline void *mem_vaddr(void *, bus_space_handle_t h) { return (void *)h; }
template <class S>
long mem_mmap(void *v, bus_addr_t a, off_t off, int, int flags)
{
	struct bus_space_translation t;
	if (translate<S>(v, a, (bus_size_t)off + PAGE_SIZE, flags, &t) != 0)
		return -1;
	return (long)((t.bst_sys_start + (a - t.bst_bus_start) + off) / PAGE_SIZE);
}

using unmap_fn = void (*)(void *, bus_space_handle_t, bus_size_t, int);
template <unmap_fn Unmap>
void free_accounted(void *v, bus_space_handle_t h, bus_size_t s)
{
	Unmap(v, h, s, 1);
}

/*
 * Every slot of a PCI space's tag: the board gives the unmap (whose window check and
 * messages are its own); `io` picks the I/O or the memory forms of vaddr and mmap.
 */
template <class S, class C, unmap_fn Unmap>
void fill_pci(bus_space_tag_t t, void *v, bool io)
{
	t->bs_cookie = v;
	t->bs_map = map<S, C>;
	t->bs_unmap = Unmap;
	t->bs_subregion = subregion;
	t->bs_translate = translate<S>;
	t->bs_get_window = get_window<S>;
	t->bs_alloc = alloc<S, C>;
	t->bs_free = free_accounted<Unmap>;
	t->bs_vaddr = io ? io_vaddr : mem_vaddr;
	t->bs_mmap = io ? io_mmap : mem_mmap<S>;
	vorir_bsa::fill_access<S, vorir_bsa::Linear>(t);
}

/* Fixed storage: the tags work before malloc does. */
constexpr size_t kExtentStorage = 232;

/* The whole range is taken, then the usable bus ranges given back. */
template <class S>
struct extent *make_extent(char *storage)
{
	struct extent *ex = extent_create(S::extent_name, 0, 0xffffffff, M_DEVBUF, storage,
	    kExtentStorage, EX_NOSLEEP);
	/* Two pieces: a 32-bit size cannot name all 2^32 addresses at once. */
	if (ex == nullptr || extent_alloc_region(ex, 0, 0xffffffff, EX_NOSLEEP) != 0 ||
	    extent_alloc_region(ex, 0xffffffff, 1, EX_NOSLEEP) != 0)
		panic("%s: cannot set up the extent", S::extent_name);
	if constexpr (requires { S::give_back(ex); }) {
		S::give_back(ex);
	} else {
		for (int i = 0; i < S::nwindows(); i++) {
			Window w = S::window(i);
			(void)extent_free(ex, (uint32_t)w.bus_start,
			    (uint32_t)(w.bus_end - w.bus_start + 1), EX_NOSLEEP);
		}
	}
	return ex;
}

} // namespace vorir_bsw

KERNEL_END

#endif
