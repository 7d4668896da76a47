/*
 * Extent maps: a range of numbers [start, end] from which sub-ranges are handed out.
 * Values are 32-bit unsigned; all arithmetic is modulo 2^32.
 */
#ifndef _KERN_EXTENT_H_
#define _KERN_EXTENT_H_

#include "kern/types.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct malloc_type;

struct extent_region {
	ListEntry<extent_region> er_link;	/* sorted by start, never overlapping */
	uint32_t	er_start;
	uint32_t	er_end;
	int		er_flags;
};
#define ER_FROMPOOL	0x1	/* from the "extent" pool, not fixed storage */

struct extent {
	const char	*ex_name;
	int		ex_lock;		/* unused on one CPU */
	ListHead<extent_region> ex_regions;
	uint32_t	ex_start;
	uint32_t	ex_end;
	struct malloc_type *ex_mtype;
	int		ex_flags;
};

/* An extent in caller storage; the rest of the storage holds descriptor slots. */
struct extent_fixed {
	struct extent	fex_extent;
	ListHead<extent_region> fex_freelist;
	caddr_t		fex_storage;
	size_t		fex_storagesize;
};

#define EXF_FIXEDSTORE		0x1
#define EXF_NOMERGE		0x2
#define EXF_SPACE_WANTED	0x4
#define EXF_DESC_WANTED		0x8

/* Request flags. */
#define EX_NOSLEEP		0x0
#define EX_SLEEPOK		0x1	/* may sleep for memory or descriptors */
#define EX_FIRSTFIT		0x2
#define EX_SIGNALS		0x4	/* sleeps end on a caught signal */
#define EX_NOMERGE		0x8	/* at creation: never merge */
#define EX_POOLOK		0x10	/* a fixed extent may use the pool once kmem_map exists */
#define EX_WAITFORSPACE		0x20
#define EX_BOUNDFROMZERO	0x40	/* boundaries count from 0, not ex_start */

#define EXTENT_ALIGN(n)		(((n) + 7) & ~(size_t)7)
#define EXTENT_FIXED_HDRSIZE	EXTENT_ALIGN(sizeof(struct extent_fixed))
#define EXTENT_REGION_SLOT	EXTENT_ALIGN(sizeof(struct extent_region))
/* Storage for a fixed extent with n region descriptors. */
#define EXTENT_FIXED_STORAGE_SIZE(n) (EXTENT_FIXED_HDRSIZE + (n) * EXTENT_REGION_SLOT)

#ifndef VORLIX_HOST
static_assert(sizeof(struct extent) == 28, "extent is 28 bytes on the board");
static_assert(sizeof(struct extent_region) == 20, "extent_region is 20 bytes");
static_assert(EXTENT_FIXED_HDRSIZE == 40 && EXTENT_REGION_SLOT == 24,
    "fixed storage: 40-byte header, 24-byte slots");
#endif

struct extent *extent_create(const char *name, uint32_t start, uint32_t end,
    struct malloc_type *mtype, caddr_t storage, size_t storagesize, int flags);
void extent_destroy(struct extent *ex);
int extent_alloc_region(struct extent *ex, uint32_t start, uint32_t size, int flags);
int extent_alloc_subregion1(struct extent *ex, uint32_t substart, uint32_t subend,
    uint32_t size, uint32_t alignment, uint32_t skew, uint32_t boundary, int flags,
    uint32_t *result);
int extent_free(struct extent *ex, uint32_t start, uint32_t size, int flags);
void extent_print(struct extent *ex);

static inline int
extent_alloc_subregion(struct extent *ex, uint32_t substart, uint32_t subend,
    uint32_t size, uint32_t alignment, uint32_t boundary, int flags, uint32_t *result)
{
	return extent_alloc_subregion1(ex, substart, subend, size, alignment, 0, boundary,
	    flags, result);
}

static inline int
extent_alloc(struct extent *ex, uint32_t size, uint32_t alignment, uint32_t boundary,
    int flags, uint32_t *result)
{
	return extent_alloc_subregion1(ex, ex->ex_start, ex->ex_end, size, alignment, 0,
	    boundary, flags, result);
}

KERNEL_END

#endif
