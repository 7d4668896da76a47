/*
 * Bus space: drivers reach device registers through a tag (the board's table of 47
 * operations) and a handle, and never know the board's address map. The board layer
 * fills the tags; the inline functions below only dispatch through them.
 */
#ifndef _MIPS_BUS_H_
#define _MIPS_BUS_H_

#include "kern/types.h"

/* A driver gets a handle from bus_space_map or bus_space_alloc, passes it with an offset to the
   sized access functions, and gives it back through bus_space_unmap or bus_space_free. Each
   wrapper loads one function pointer from the tag and calls it with bs_cookie as the first
   argument, so board code finds its own state without globals. The wrappers keep no state, take no
   lock and test neither the tag, the slot nor the arguments, so a slot must be filled before a
   driver uses it. The suffixes 1, 2, 4 and 8 are access widths in bytes. */
KERNEL_BEGIN

typedef u_long bus_addr_t;
/* Lengths, offsets and element counts share this type, so the compiler cannot tell a byte length
   from a count. Moving 16 bytes with a 4-byte multi or region call takes a cnt of 4, not 16. */
typedef u_long bus_size_t;
/* The same integer type as bus_addr_t, so passing a bus address where a handle is due compiles
   silently. Use only values produced by map, alloc or subregion. */
typedef u_long bus_space_handle_t;	/* the kernel virtual address of the mapping */
/* A pointer type: copies of a tag refer to one shared table, and a change to a slot is seen by
   every holder. */
typedef struct bus_space_tag *bus_space_tag_t;

/* Map flags. */
#define BUS_SPACE_MAP_CACHEABLE	0x01
/* Ask for this when mapping if the driver will call bus_space_vaddr and use the result as an
   ordinary pointer. It is a separate bit from CACHEABLE, so both together are 0x03. */
#define BUS_SPACE_MAP_LINEAR	0x02

/* Barrier flags. */
#define BUS_SPACE_BARRIER_READ	0x01
/* Combines with READ by OR: 0x03 orders both reads and writes. */
#define BUS_SPACE_BARRIER_WRITE	0x02

/* One address window of a tag: bus range and the CPU physical range behind it. */
struct bus_space_translation {
	bus_addr_t	bst_bus_start;
	bus_addr_t	bst_bus_end;
	paddr_t		bst_sys_start;
	paddr_t		bst_sys_end;
	int		bst_align_stride;
	int		bst_flags;
};

/* One cookie, ten mapping and ordering hooks, then nine kinds of access in four widths each. The
   wrappers are inlined into their callers, which fixes the slot offsets there; after reordering or
   adding a slot, everything that includes this header must be rebuilt. */
struct bus_space_tag {
	/* Opaque to the wrappers, which hand it to each hook unchanged as c. */
	void	*bs_cookie;
	/* acct tells the hook whether to do extent accounting; bus_space_map passes 1. The new handle
	   comes back through hp. */
	int	(*bs_map)(void *c, bus_addr_t a, bus_size_t s, int flags,
		    bus_space_handle_t *hp, int acct);
	/* acct has to match the value used when the range was mapped, or the accounting no longer
	   balances. */
	void	(*bs_unmap)(void *c, bus_space_handle_t h, bus_size_t s, int acct);
	int	(*bs_subregion)(void *c, bus_space_handle_t h, bus_size_t o, bus_size_t s,
		    bus_space_handle_t *nhp);
	int	(*bs_translate)(void *c, bus_addr_t a, bus_size_t s, int flags,
		    struct bus_space_translation *bst);
	int	(*bs_get_window)(void *c, int window, struct bus_space_translation *bst);
	/* Picks the address itself, inside rstart to rend, and returns both the bus address (ap) and
	   the handle (hp). Unlike bs_map it has no acct argument. */
	int	(*bs_alloc)(void *c, bus_addr_t rstart, bus_addr_t rend, bus_size_t s,
		    bus_size_t align, bus_size_t boundary, int flags, bus_addr_t *ap,
		    bus_space_handle_t *hp);
	void	(*bs_free)(void *c, bus_space_handle_t h, bus_size_t s);
	void	*(*bs_vaddr)(void *c, bus_space_handle_t h);
	long	(*bs_mmap)(void *c, bus_addr_t a, off_t off, int prot, int flags);
	void	(*bs_barrier)(void *c, bus_space_handle_t h, bus_size_t o, bus_size_t len,
		    int flags);
	/* read */
	uint8_t (*bs_r_1)(void *c, bus_space_handle_t h, bus_size_t o);
	uint16_t (*bs_r_2)(void *c, bus_space_handle_t h, bus_size_t o);
	uint32_t (*bs_r_4)(void *c, bus_space_handle_t h, bus_size_t o);
	uint64_t (*bs_r_8)(void *c, bus_space_handle_t h, bus_size_t o);
	/* read multi */
	void (*bs_rm_1)(void *c, bus_space_handle_t h, bus_size_t o, uint8_t *buf, bus_size_t cnt);
	void (*bs_rm_2)(void *c, bus_space_handle_t h, bus_size_t o, uint16_t *buf, bus_size_t cnt);
	void (*bs_rm_4)(void *c, bus_space_handle_t h, bus_size_t o, uint32_t *buf, bus_size_t cnt);
	void (*bs_rm_8)(void *c, bus_space_handle_t h, bus_size_t o, uint64_t *buf, bus_size_t cnt);
	/* read region */
	void (*bs_rr_1)(void *c, bus_space_handle_t h, bus_size_t o, uint8_t *buf, bus_size_t cnt);
	void (*bs_rr_2)(void *c, bus_space_handle_t h, bus_size_t o, uint16_t *buf, bus_size_t cnt);
	void (*bs_rr_4)(void *c, bus_space_handle_t h, bus_size_t o, uint32_t *buf, bus_size_t cnt);
	void (*bs_rr_8)(void *c, bus_space_handle_t h, bus_size_t o, uint64_t *buf, bus_size_t cnt);
	/* write */
	void (*bs_w_1)(void *c, bus_space_handle_t h, bus_size_t o, uint8_t v);
	void (*bs_w_2)(void *c, bus_space_handle_t h, bus_size_t o, uint16_t v);
	void (*bs_w_4)(void *c, bus_space_handle_t h, bus_size_t o, uint32_t v);
	void (*bs_w_8)(void *c, bus_space_handle_t h, bus_size_t o, uint64_t v);
	/* write multi */
	void (*bs_wm_1)(void *c, bus_space_handle_t h, bus_size_t o, const uint8_t *buf, bus_size_t cnt);
	void (*bs_wm_2)(void *c, bus_space_handle_t h, bus_size_t o, const uint16_t *buf, bus_size_t cnt);
	void (*bs_wm_4)(void *c, bus_space_handle_t h, bus_size_t o, const uint32_t *buf, bus_size_t cnt);
	void (*bs_wm_8)(void *c, bus_space_handle_t h, bus_size_t o, const uint64_t *buf, bus_size_t cnt);
	/* write region */
	void (*bs_wr_1)(void *c, bus_space_handle_t h, bus_size_t o, const uint8_t *buf, bus_size_t cnt);
	void (*bs_wr_2)(void *c, bus_space_handle_t h, bus_size_t o, const uint16_t *buf, bus_size_t cnt);
	void (*bs_wr_4)(void *c, bus_space_handle_t h, bus_size_t o, const uint32_t *buf, bus_size_t cnt);
	void (*bs_wr_8)(void *c, bus_space_handle_t h, bus_size_t o, const uint64_t *buf, bus_size_t cnt);
	/* set multi */
	void (*bs_sm_1)(void *c, bus_space_handle_t h, bus_size_t o, uint8_t v, bus_size_t cnt);
	void (*bs_sm_2)(void *c, bus_space_handle_t h, bus_size_t o, uint16_t v, bus_size_t cnt);
	void (*bs_sm_4)(void *c, bus_space_handle_t h, bus_size_t o, uint32_t v, bus_size_t cnt);
	void (*bs_sm_8)(void *c, bus_space_handle_t h, bus_size_t o, uint64_t v, bus_size_t cnt);
	/* set region */
	void (*bs_sr_1)(void *c, bus_space_handle_t h, bus_size_t o, uint8_t v, bus_size_t cnt);
	void (*bs_sr_2)(void *c, bus_space_handle_t h, bus_size_t o, uint16_t v, bus_size_t cnt);
	void (*bs_sr_4)(void *c, bus_space_handle_t h, bus_size_t o, uint32_t v, bus_size_t cnt);
	void (*bs_sr_8)(void *c, bus_space_handle_t h, bus_size_t o, uint64_t v, bus_size_t cnt);
	/* copy region */
	void (*bs_c_1)(void *c, bus_space_handle_t h1, bus_size_t o1, bus_space_handle_t h2, bus_size_t o2, bus_size_t cnt);
	void (*bs_c_2)(void *c, bus_space_handle_t h1, bus_size_t o1, bus_space_handle_t h2, bus_size_t o2, bus_size_t cnt);
	void (*bs_c_4)(void *c, bus_space_handle_t h1, bus_size_t o1, bus_space_handle_t h2, bus_size_t o2, bus_size_t cnt);
	void (*bs_c_8)(void *c, bus_space_handle_t h1, bus_size_t o1, bus_space_handle_t h2, bus_size_t o2, bus_size_t cnt);
};

#ifndef VORLIX_HOST
/* 1 cookie + 10 hooks + 9 * 4 access hooks = 47 pointers, 188 bytes where a pointer is 4 bytes. A
   host with 8-byte pointers would give 376, which is why the check is left out of the host build.
   Adding a slot means changing this count too. */
static_assert(sizeof(struct bus_space_tag) == 47 * 4, "the tag is 47 words");
#endif

/* Mapping with extent accounting. */
static inline int
bus_space_map(bus_space_tag_t t, bus_addr_t a, bus_size_t s, int flags,
    bus_space_handle_t *hp)
{
	return (*t->bs_map)(t->bs_cookie, a, s, flags, hp, 1);
}

/* Passes acct 1, mirroring bus_space_map. s should be the size that was mapped, since the wrapper
   has no record of it. */
static inline void
bus_space_unmap(bus_space_tag_t t, bus_space_handle_t h, bus_size_t s)
{
	(*t->bs_unmap)(t->bs_cookie, h, s, 1);
}

/* The new handle is a view into the parent's mapping: after a subregion at o = 0x100, offset 0x4
   on it reaches the parent's 0x104. Unmap the parent, not the view. */
static inline int
bus_space_subregion(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, bus_size_t s,
    bus_space_handle_t *nhp)
{
	return (*t->bs_subregion)(t->bs_cookie, h, o, s, nhp);
}

/* Describes how a bus range maps to CPU addresses without creating a mapping; the caller provides
   the structure to be filled. */
static inline int
bus_space_translate(bus_space_tag_t t, bus_addr_t a, bus_size_t s, int flags,
    struct bus_space_translation *bst)
{
	return (*t->bs_translate)(t->bs_cookie, a, s, flags, bst);
}

static inline int
bus_space_get_window(bus_space_tag_t t, int window, struct bus_space_translation *bst)
{
	return (*t->bs_get_window)(t->bs_cookie, window, bst);
}

/* The counterpart is bus_space_free, not bus_space_unmap. Check the result before using *ap or
   *hp, as nothing here sets them on failure. */
static inline int
bus_space_alloc(bus_space_tag_t t, bus_addr_t rstart, bus_addr_t rend, bus_size_t s,
    bus_size_t align, bus_size_t boundary, int flags, bus_addr_t *ap,
    bus_space_handle_t *hp)
{
	return (*t->bs_alloc)(t->bs_cookie, rstart, rend, s, align, boundary, flags, ap, hp);
}

static inline void
bus_space_free(bus_space_tag_t t, bus_space_handle_t h, bus_size_t s)
{
	(*t->bs_free)(t->bs_cookie, h, s);
}

/* Meaningful for a mapping made with BUS_SPACE_MAP_LINEAR. Accesses through the pointer bypass the
   tag's read and write hooks. */
static inline void *
bus_space_vaddr(bus_space_tag_t t, bus_space_handle_t h)
{
	return (*t->bs_vaddr)(t->bs_cookie, h);
}

/* The hook's signed long result is returned untouched, so an error value reaches the caller as is. */
static inline long
bus_space_mmap(bus_space_tag_t t, bus_addr_t a, off_t off, int prot, int flags)
{
	return (*t->bs_mmap)(t->bs_cookie, a, off, prot, flags);
}

/* The access wrappers issue no barrier themselves. A driver that depends on the order of two
   register accesses calls this between them, for the range o to o + len. */
static inline void
bus_space_barrier(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, bus_size_t len,
    int flags)
{
	(*t->bs_barrier)(t->bs_cookie, h, o, len, flags);
}

static inline uint8_t
bus_space_read_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return (*t->bs_r_1)(t->bs_cookie, h, o);
}

/* Multi means the same offset is read cnt times, as when draining a FIFO; buf must hold cnt
   elements. */
static inline void
bus_space_read_multi_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint8_t *buf,
    bus_size_t cnt)
{
	(*t->bs_rm_1)(t->bs_cookie, h, o, buf, cnt);
}

/* Region means successive offsets: with o = 0x10 and cnt = 4, offsets 0x10 to 0x13 are read once
   each. */
static inline void
bus_space_read_region_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint8_t *buf,
    bus_size_t cnt)
{
	(*t->bs_rr_1)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_write_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	(*t->bs_w_1)(t->bs_cookie, h, o, v);
}

static inline void
bus_space_write_multi_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o,
    const uint8_t *buf, bus_size_t cnt)
{
	(*t->bs_wm_1)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_write_region_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o,
    const uint8_t *buf, bus_size_t cnt)
{
	(*t->bs_wr_1)(t->bs_cookie, h, o, buf, cnt);
}

/* Writes one value cnt times to a single offset, so no buffer is needed. */
static inline void
bus_space_set_multi_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint8_t v,
    bus_size_t cnt)
{
	(*t->bs_sm_1)(t->bs_cookie, h, o, v, cnt);
}

static inline void
bus_space_set_region_1(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint8_t v,
    bus_size_t cnt)
{
	(*t->bs_sr_1)(t->bs_cookie, h, o, v, cnt);
}

/* One tag serves both handles, so the two ranges must belong to the same bus space. Handles and
   offsets are all integers, and a swapped pair would compile. */
static inline void
bus_space_copy_region_1(bus_space_tag_t t, bus_space_handle_t h1, bus_size_t o1,
    bus_space_handle_t h2, bus_size_t o2, bus_size_t cnt)
{
	(*t->bs_c_1)(t->bs_cookie, h1, o1, h2, o2, cnt);
}

/* No byte swapping happens here; the value has whatever byte order the hook delivers. */
static inline uint16_t
bus_space_read_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return (*t->bs_r_2)(t->bs_cookie, h, o);
}

static inline void
bus_space_read_multi_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint16_t *buf,
    bus_size_t cnt)
{
	(*t->bs_rm_2)(t->bs_cookie, h, o, buf, cnt);
}

/* The offset advances by 2 per element: o = 0x10 and cnt = 4 cover 0x10 to 0x17. */
static inline void
bus_space_read_region_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint16_t *buf,
    bus_size_t cnt)
{
	(*t->bs_rr_2)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_write_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	(*t->bs_w_2)(t->bs_cookie, h, o, v);
}

static inline void
bus_space_write_multi_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o,
    const uint16_t *buf, bus_size_t cnt)
{
	(*t->bs_wm_2)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_write_region_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o,
    const uint16_t *buf, bus_size_t cnt)
{
	(*t->bs_wr_2)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_set_multi_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint16_t v,
    bus_size_t cnt)
{
	(*t->bs_sm_2)(t->bs_cookie, h, o, v, cnt);
}

static inline void
bus_space_set_region_2(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint16_t v,
    bus_size_t cnt)
{
	(*t->bs_sr_2)(t->bs_cookie, h, o, v, cnt);
}

static inline void
bus_space_copy_region_2(bus_space_tag_t t, bus_space_handle_t h1, bus_size_t o1,
    bus_space_handle_t h2, bus_size_t o2, bus_size_t cnt)
{
	(*t->bs_c_2)(t->bs_cookie, h1, o1, h2, o2, cnt);
}

static inline uint32_t
bus_space_read_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return (*t->bs_r_4)(t->bs_cookie, h, o);
}

/* cnt counts 32-bit elements, so buf needs 4 * cnt bytes. */
static inline void
bus_space_read_multi_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint32_t *buf,
    bus_size_t cnt)
{
	(*t->bs_rm_4)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_read_region_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint32_t *buf,
    bus_size_t cnt)
{
	(*t->bs_rr_4)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_write_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	(*t->bs_w_4)(t->bs_cookie, h, o, v);
}

static inline void
bus_space_write_multi_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o,
    const uint32_t *buf, bus_size_t cnt)
{
	(*t->bs_wm_4)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_write_region_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o,
    const uint32_t *buf, bus_size_t cnt)
{
	(*t->bs_wr_4)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_set_multi_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint32_t v,
    bus_size_t cnt)
{
	(*t->bs_sm_4)(t->bs_cookie, h, o, v, cnt);
}

static inline void
bus_space_set_region_4(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint32_t v,
    bus_size_t cnt)
{
	(*t->bs_sr_4)(t->bs_cookie, h, o, v, cnt);
}

static inline void
bus_space_copy_region_4(bus_space_tag_t t, bus_space_handle_t h1, bus_size_t o1,
    bus_space_handle_t h2, bus_size_t o2, bus_size_t cnt)
{
	(*t->bs_c_4)(t->bs_cookie, h1, o1, h2, o2, cnt);
}

/* Whether the 64 bits move in one bus cycle is up to the hook; the wrapper promises nothing about
   it. */
static inline uint64_t
bus_space_read_8(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o)
{
	return (*t->bs_r_8)(t->bs_cookie, h, o);
}

static inline void
bus_space_read_multi_8(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint64_t *buf,
    bus_size_t cnt)
{
	(*t->bs_rm_8)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_read_region_8(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint64_t *buf,
    bus_size_t cnt)
{
	(*t->bs_rr_8)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_write_8(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint64_t v)
{
	(*t->bs_w_8)(t->bs_cookie, h, o, v);
}

static inline void
bus_space_write_multi_8(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o,
    const uint64_t *buf, bus_size_t cnt)
{
	(*t->bs_wm_8)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_write_region_8(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o,
    const uint64_t *buf, bus_size_t cnt)
{
	(*t->bs_wr_8)(t->bs_cookie, h, o, buf, cnt);
}

static inline void
bus_space_set_multi_8(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint64_t v,
    bus_size_t cnt)
{
	(*t->bs_sm_8)(t->bs_cookie, h, o, v, cnt);
}

/* Covers 8 * cnt bytes from o, storing the same v in each element. */
static inline void
bus_space_set_region_8(bus_space_tag_t t, bus_space_handle_t h, bus_size_t o, uint64_t v,
    bus_size_t cnt)
{
	(*t->bs_sr_8)(t->bs_cookie, h, o, v, cnt);
}

static inline void
bus_space_copy_region_8(bus_space_tag_t t, bus_space_handle_t h1, bus_size_t o1,
    bus_space_handle_t h2, bus_size_t o2, bus_size_t cnt)
{
	(*t->bs_c_8)(t->bs_cookie, h1, o1, h2, o2, cnt);
}

KERNEL_END

#endif
