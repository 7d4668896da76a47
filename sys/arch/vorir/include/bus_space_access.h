/*
 * The register-access families of the boards' bus spaces (read, write, multi, region,
 * set and copy for 1, 2, 4 and 8 bytes, and the barrier), over a layout that says where
 * register offset o of an access of size T sits: `Linear` at handle + o, `Stride4` (the
 * 8-bit local bus) at handle + o × 4 / sizeof(T), registers four bytes apart. A space
 * names its 8-byte operations in S::read8_name / S::write8_name: none exists on either
 * board, and they panic.
 */
#ifndef _VORIR_BUS_SPACE_ACCESS_H_
#define _VORIR_BUS_SPACE_ACCESS_H_

#include "kern/systm.h"
#include "machine/bus.h"
#include "machine/locore.h"

KERNEL_BEGIN

namespace vorir_bsa {

struct Linear {
	template <class T> static constexpr bus_size_t scale = 1;
	template <class T> static constexpr bus_size_t step = sizeof(T);
};

struct Stride4 {
	template <class T> static constexpr bus_size_t scale = 4 / sizeof(T);
	template <class T> static constexpr bus_size_t step = 4;
};

template <class L, class T> inline volatile T *reg(bus_space_handle_t h, bus_size_t o)
{
	return reinterpret_cast<volatile T *>(h + o * L::template scale<T>);
}

template <class L, class T> T rd(void *, bus_space_handle_t h, bus_size_t o) { return *reg<L, T>(h, o); }
template <class L, class T> void wr(void *, bus_space_handle_t h, bus_size_t o, T v) { *reg<L, T>(h, o) = v; }

template <class L, class T> void rm(void *, bus_space_handle_t h, bus_size_t o, T *b, bus_size_t c)
{
	while (c--)
		*b++ = *reg<L, T>(h, o);
}
template <class L, class T> void rr(void *, bus_space_handle_t h, bus_size_t o, T *b, bus_size_t c)
{
	volatile T *p = reg<L, T>(h, o);
	for (; c--; p = reinterpret_cast<volatile T *>((vaddr_t)p + L::template step<T>))
		*b++ = *p;
}
/* Each write reaches the device before the next. */
template <class L, class T> void wm(void *, bus_space_handle_t h, bus_size_t o, const T *b, bus_size_t c)
{
	while (c--) {
		*reg<L, T>(h, o) = *b++;
		mips3_wbflush();
	}
}
template <class L, class T> void wrg(void *, bus_space_handle_t h, bus_size_t o, const T *b, bus_size_t c)
{
	volatile T *p = reg<L, T>(h, o);
	for (; c--; p = reinterpret_cast<volatile T *>((vaddr_t)p + L::template step<T>))
		*p = *b++;
}
template <class L, class T> void sm(void *, bus_space_handle_t h, bus_size_t o, T v, bus_size_t c)
{
	while (c--) {
		*reg<L, T>(h, o) = v;
		mips3_wbflush();
	}
}
template <class L, class T> void sr(void *, bus_space_handle_t h, bus_size_t o, T v, bus_size_t c)
{
	volatile T *p = reg<L, T>(h, o);
	for (; c--; p = reinterpret_cast<volatile T *>((vaddr_t)p + L::template step<T>))
		*p = v;
}
/* Overlapping regions copy correctly: downward when the source lies below. */
template <class L, class T> void cp(void *, bus_space_handle_t h1, bus_size_t o1,
    bus_space_handle_t h2, bus_size_t o2, bus_size_t c)
{
	vaddr_t s = (vaddr_t)reg<L, T>(h1, o1), d = (vaddr_t)reg<L, T>(h2, o2);
	constexpr bus_size_t st = L::template step<T>;
	if (s < d) {
		for (bus_size_t i = c; i-- > 0;)
			*reinterpret_cast<volatile T *>(d + i * st) = *reinterpret_cast<volatile T *>(s + i * st);
	} else {
		for (bus_size_t i = 0; i < c; i++)
			*reinterpret_cast<volatile T *>(d + i * st) = *reinterpret_cast<volatile T *>(s + i * st);
	}
}

/* An empty bulk access is harmless. */
template <class S> uint64_t rd8(void *, bus_space_handle_t, bus_size_t)
{ panic("%s not implemented", S::read8_name); }
template <class S> void wr8(void *, bus_space_handle_t, bus_size_t, uint64_t)
{ panic("%s not implemented", S::write8_name); }
template <class S> void rm8(void *, bus_space_handle_t, bus_size_t, uint64_t *, bus_size_t c)
{ if (c) panic("%s not implemented", S::read8_name); }
template <class S> void wm8(void *, bus_space_handle_t, bus_size_t, const uint64_t *, bus_size_t c)
{ if (c) panic("%s not implemented", S::write8_name); }
template <class S> void sm8(void *, bus_space_handle_t, bus_size_t, uint64_t, bus_size_t c)
{ if (c) panic("%s not implemented", S::write8_name); }
template <class S> void cp8(void *, bus_space_handle_t, bus_size_t, bus_space_handle_t, bus_size_t,
    bus_size_t c)
{ if (c) panic("%s not implemented", S::read8_name); }

inline void barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int flags)
{
	if (flags & BUS_SPACE_BARRIER_WRITE)
		mips3_wbflush();
}

/* The register-access slots and the barrier of a tag. */
template <class S, class L>
void fill_access(bus_space_tag_t t)
{
	t->bs_barrier = barrier;
	t->bs_r_1 = rd<L, uint8_t>;   t->bs_r_2 = rd<L, uint16_t>;   t->bs_r_4 = rd<L, uint32_t>;   t->bs_r_8 = rd8<S>;
	t->bs_rm_1 = rm<L, uint8_t>;  t->bs_rm_2 = rm<L, uint16_t>;  t->bs_rm_4 = rm<L, uint32_t>;  t->bs_rm_8 = rm8<S>;
	t->bs_rr_1 = rr<L, uint8_t>;  t->bs_rr_2 = rr<L, uint16_t>;  t->bs_rr_4 = rr<L, uint32_t>;  t->bs_rr_8 = rm8<S>;
	t->bs_w_1 = wr<L, uint8_t>;   t->bs_w_2 = wr<L, uint16_t>;   t->bs_w_4 = wr<L, uint32_t>;   t->bs_w_8 = wr8<S>;
	t->bs_wm_1 = wm<L, uint8_t>;  t->bs_wm_2 = wm<L, uint16_t>;  t->bs_wm_4 = wm<L, uint32_t>;  t->bs_wm_8 = wm8<S>;
	t->bs_wr_1 = wrg<L, uint8_t>; t->bs_wr_2 = wrg<L, uint16_t>; t->bs_wr_4 = wrg<L, uint32_t>; t->bs_wr_8 = wm8<S>;
	t->bs_sm_1 = sm<L, uint8_t>;  t->bs_sm_2 = sm<L, uint16_t>;  t->bs_sm_4 = sm<L, uint32_t>;  t->bs_sm_8 = sm8<S>;
	t->bs_sr_1 = sr<L, uint8_t>;  t->bs_sr_2 = sr<L, uint16_t>;  t->bs_sr_4 = sr<L, uint32_t>;  t->bs_sr_8 = sm8<S>;
	t->bs_c_1 = cp<L, uint8_t>;   t->bs_c_2 = cp<L, uint16_t>;   t->bs_c_4 = cp<L, uint32_t>;   t->bs_c_8 = cp8<S>;
}

} // namespace vorir_bsa

KERNEL_END

#endif
