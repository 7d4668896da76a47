/*
 * The pool allocator: fixed-size items carved from whole pages, with per-page free lists,
 * low and high water marks, hard limits, and pool caches of constructed objects.
 *
 * No per-pool locks: one CPU, no kernel preemption. pool_get/pool_put raise no level; the
 * user of a pool that interrupt handlers touch calls them at that handler's level.
 */
#ifndef _KERN_POOL_H_
#define _KERN_POOL_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/link_set.h"

KERNEL_BEGIN

struct pool;
struct pool_cache;
struct pool_item;
struct pool_page_header;

/* Flags of pool_get, pool_init and the pool's state. */
#define PR_NOSLEEP	0x0
#define PR_MAYSLEEP	0x2
#define PR_SLEEPERS	0x4	/* pr_flags: a caller sleeps on the pool */
#define PR_HDRINPAGE	0x40	/* pr_roflags: headers live inside the pages */
#define PR_LOGGED	0x80	/* pr_roflags: never set in this system */
#define PR_FAILATLIMIT	0x100
#define PR_NOTOUCH	0x400	/* never write into free items */

#define PR_INDEX_USED	0xff	/* PR_NOTOUCH index byte of an item that is out */
#define PR_INDEX_EOL	0xfe	/* end of a PR_NOTOUCH free list */

#define PI_MAGIC	0xdeadbeefu	/* first word of every free item */

#define PA_INITIALIZED	0x1
#define PA_NEEDPAGES	0x2	/* a page request failed and nothing could be reclaimed */

#define PHPOOL_MAX	8	/* pools of off-page headers: phpool-0, -2, -4 ... -128 */
#define PCG_NOBJECTS	16	/* objects per cache group */
#define POOL_PADDR_INVALID ((paddr_t)-1)

/* Sizes the geometry uses on the board (32-bit pointers). */
#define POOL_PHSIZE_TARGET	40
#define POOL_MINITEM_TARGET	12

/* A page supplier. The first pool_init that names an allocator completes it. */
struct pool_allocator {
	void		*(*pa_alloc)(struct pool *, int);
	void		(*pa_free)(struct pool *, void *);
	unsigned int	pa_pagesz;	/* 0: 4096 at first use */
	int		pa_slock;	/* unused on one CPU */
	TailQHead<pool>	pa_list;	/* pools that use this allocator */
	int		pa_flags;
	unsigned long	pa_pagemask;	/* ~(page size - 1) */
	int		pa_pageshift;
};

/* A free item of an ordinary pool. An item that is out carries nothing of the pool. */
struct pool_item {
	uint32_t		pi_magic;	/* PI_MAGIC */
	TailQEntry<pool_item>	pi_list;
};

/* The header of one page: at the end of the page, or an item of a phpool. */
struct pool_page_header {
	ListEntry<pool_page_header> ph_pagelist;	/* on an empty/full/partial list */
	pool_page_header	*ph_left;		/* splay tree of off-page headers */
	pool_page_header	*ph_right;
	caddr_t			ph_page;
	struct timeval		ph_time;	/* primed or last became empty */
	union {
		TailQHead<pool_item> phu_itemlist;	/* ordinary pools */
		struct {
			uint16_t phu_off;		/* first item's offset in the page */
			uint8_t	 phu_firstfree;		/* index of the first free item */
		} phu_notouch;				/* PR_NOTOUCH pools */
	} ph_u;
	uint16_t		ph_nmissing;	/* items of this page that are out */
};
/* PR_NOTOUCH: one index byte per item follows the header. */
static inline uint8_t *
pool_ph_index(pool_page_header *ph)
{
	return reinterpret_cast<uint8_t *>(ph + 1);
}

struct pool {
	TailQEntry<pool>	pr_poollist;	/* on pool_head */
	ListHead<pool_page_header> pr_emptypages;	/* no item out */
	ListHead<pool_page_header> pr_fullpages;	/* no item free */
	ListHead<pool_page_header> pr_partpages;	/* some out, some free */
	pool_page_header	*pr_curpage;	/* never a page without a free item */
	struct pool		*pr_hdrpool;	/* supplier of off-page headers, or null */
	TailQHead<pool_cache>	pr_cachelist;
	unsigned int		pr_size;	/* item size after rounding */
	unsigned int		pr_align;
	unsigned int		pr_ioff;	/* aligned offset within each item */
	unsigned int		pr_minitems;	/* low-water mark in items */
	unsigned int		pr_minpages;
	unsigned int		pr_maxpages;	/* high-water mark; 0xffffffff: none */
	unsigned int		pr_npages;
	unsigned int		pr_itemsperpage;
	unsigned int		pr_nitems;	/* free items in all pages */
	unsigned int		pr_nout;	/* items handed out */
	unsigned int		pr_hardlimit;	/* 0xffffffff: none */
	struct pool_allocator	*pr_alloc;
	TailQEntry<pool>	pr_alloc_list;	/* on pr_alloc->pa_list */
	void			(*pr_drain_hook)(void *, int);
	void			*pr_drain_hook_arg;
	const char		*pr_wchan;	/* name and wait message */
	unsigned int		pr_flags;
	unsigned int		pr_roflags;
	pool_page_header	*pr_phtree;	/* root of the off-page header tree */
	unsigned int		pr_colour_max;
	unsigned int		pr_colour_next;
	unsigned int		pr_hdroffset;	/* in-page header offset, else 0 */
	const char		*pr_hardlimit_warning;
	struct timeval		pr_hardlimit_ratecap;
	struct timeval		pr_hardlimit_warning_last;
	unsigned long		pr_nget;
	unsigned long		pr_nfail;
	unsigned long		pr_nput;
	unsigned long		pr_npagealloc;
	unsigned long		pr_npagefree;
	unsigned int		pr_hiwat;	/* most pages ever held */
	unsigned long		pr_nidle;	/* pages with no item out */
};

/* A group of up to 16 constructed objects, used as a stack. */
struct pool_cache_group {
	TailQEntry<pool_cache_group> pcg_list;
	int		pcg_avail;
	struct {
		void	*pcgo_va;		/* null: empty slot */
		paddr_t	pcgo_pa;
	} pcg_objects[PCG_NOBJECTS];
};

struct pool_cache {
	TailQEntry<pool_cache>	pc_poollist;	/* on the pool's pr_cachelist */
	TailQHead<pool_cache_group> pc_grouplist;
	pool_cache_group	*pc_allocfrom;
	pool_cache_group	*pc_freeto;
	struct pool		*pc_pool;
	int			pc_slock;	/* unused on one CPU */
	int			(*pc_ctor)(void *, void *, int);
	void			(*pc_dtor)(void *, void *);
	void			*pc_arg;
	unsigned long		pc_hits;
	unsigned long		pc_misses;
	unsigned long		pc_ngroups;
	unsigned long		pc_nitems;
};

#ifndef VORLIX_HOST
static_assert(sizeof(pool_page_header) == POOL_PHSIZE_TARGET, "page header is 40 bytes");
static_assert(sizeof(pool_item) == POOL_MINITEM_TARGET, "free item is 12 bytes");
static_assert(sizeof(pool_cache_group) == 140, "cache group is 140 bytes");
#endif

/* A statically described pool, initialised by link_pool_init at start-up. */
struct link_pool_init {
	struct pool		*pp;
	size_t			size;
	unsigned int		align;
	unsigned int		align_offset;
	int			flags;
	const char		*wchan;
	struct pool_allocator	*palloc;	/* null: the default */
};
#define POOL_INIT(pp, size, align, ioff, flags, wchan, palloc)		\
	struct pool pp;							\
	static const struct link_pool_init _link_##pp##_init = {	\
		&pp, size, align, ioff, flags, wchan, palloc };		\
	__link_set_add_rodata(pools, _link_##pp##_init)

/*
 * Item geometry of pool_init as a pure function of the sizes involved, so that the
 * board's numbers can be computed on any build.
 */
struct pool_geometry {
	unsigned int	size;		/* rounded item size */
	unsigned int	align;
	unsigned int	ioff;
	unsigned int	itemsperpage;
	unsigned int	hdroffset;	/* in-page header offset, else 0 */
	unsigned int	colour_max;
	bool		hdrinpage;
	int		phpool;		/* index of the header pool, -1 for in-page */
	bool		too_large;	/* item above the page size */
	bool		notouch_too_many; /* PR_NOTOUCH with more than 128 per page */
};

constexpr pool_geometry
pool_compute_geometry(unsigned int size, unsigned int align, unsigned int ioff, int flags,
    unsigned int pagesz, unsigned int phsize, unsigned int minitem)
{
	pool_geometry g{};
	if (align == 0)
		align = 8;
	if (size < minitem)
		size = minitem;
	size = (size + align - 1) / align * align;
	g.size = size;
	g.align = align;
	if (size > pagesz) {
		g.too_large = true;
		return g;
	}
	ioff = ioff % align;
	g.ioff = ioff;
	unsigned int skip = (align - ioff) % align;
	unsigned int trysize = pagesz - skip;
	unsigned int small = pagesz / 16 < 320 ? pagesz / 16 : 320;
	unsigned int off;
	if ((flags & PR_NOTOUCH) == 0 &&
	    (size < small || trysize / size == (trysize - phsize) / size)) {
		g.hdrinpage = true;
		g.hdroffset = pagesz - phsize;
		off = pagesz - phsize;
	} else {
		off = pagesz;
	}
	g.itemsperpage = (off - skip) / size;
	g.phpool = -1;
	if (flags & PR_NOTOUCH) {
		int i = 1;
		while (i < PHPOOL_MAX - 1 && (1u << i) < g.itemsperpage)
			i++;
		if (g.itemsperpage > (1u << (PHPOOL_MAX - 1)))
			g.notouch_too_many = true;
		g.phpool = i;
	} else if (!g.hdrinpage) {
		g.phpool = 0;
	}
	/* The skip before the first item is taken from the slack too: colours stay inside. */
	unsigned int slack = off - skip - g.itemsperpage * size;
	g.colour_max = slack / align * align;
	return g;
}

/* Bytes of a phpool-N item: the header plus N index bytes, rounded to 8. */
constexpr unsigned int
pool_phpool_itemsize(int index, unsigned int phsize)
{
	unsigned int n = index == 0 ? 0 : 1u << index;
	return (phsize + n + 7) & ~7u;
}

extern struct pool_allocator pool_allocator_kmem;	/* default; interrupt-safe */
extern struct pool_allocator pool_allocator_nointr;	/* never used from interrupts */
extern struct pool_allocator pool_allocator_direct;	/* the allocator's own pools */

extern TailQHead<pool> pool_head;
extern struct pool *pool_drain_next;
extern int pool_inactive_time;

void pool_init(struct pool *pp, size_t size, unsigned int align, unsigned int ioff,
    int flags, const char *wchan, struct pool_allocator *palloc);
void pool_destroy(struct pool *pp);
void pool_set_drain_hook(struct pool *pp, void (*fn)(void *, int), void *arg);
void *pool_get(struct pool *pp, int flags);
void pool_put(struct pool *pp, void *v);
int pool_prime(struct pool *pp, int n);
void pool_setlowat(struct pool *pp, int n);
void pool_sethiwat(struct pool *pp, int n);
void pool_sethardlimit(struct pool *pp, int n, const char *warnmess, int ratecap);
int pool_reclaim(struct pool *pp);
void pool_drain(void *arg);
void link_pool_init(void);

void pool_print(struct pool *pp, const char *modif);
void pool_printit(struct pool *pp, const char *modif, void (*pr)(const char *, ...));
int pool_chk(struct pool *pp, const char *label);

void pool_cache_init(struct pool_cache *pc, struct pool *pp,
    int (*ctor)(void *, void *, int), void (*dtor)(void *, void *), void *arg);
void pool_cache_destroy(struct pool_cache *pc);
void *pool_cache_get_paddr(struct pool_cache *pc, int flags, paddr_t *pap);
void pool_cache_put_paddr(struct pool_cache *pc, void *object, paddr_t pa);
void pool_cache_destruct_object(struct pool_cache *pc, void *object);
void pool_cache_invalidate(struct pool_cache *pc);

static inline void *
pool_cache_get(struct pool_cache *pc, int flags)
{
	return pool_cache_get_paddr(pc, flags, nullptr);
}
static inline void
pool_cache_put(struct pool_cache *pc, void *object)
{
	pool_cache_put_paddr(pc, object, POOL_PADDR_INVALID);
}

void *pool_allocator_alloc(struct pool *pp, int flags);
void pool_allocator_free(struct pool *pp, void *v);

void *pool_page_alloc(struct pool *pp, int flags);
void pool_page_free(struct pool *pp, void *v);
void *pool_page_alloc_nointr(struct pool *pp, int flags);
void pool_page_free_nointr(struct pool *pp, void *v);
void *pool_page_alloc_direct(struct pool *pp, int flags);
void pool_page_free_direct(struct pool *pp, void *v);

KERNEL_END

#endif
