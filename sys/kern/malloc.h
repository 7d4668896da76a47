/*
 * Kernel malloc: variable-sized memory from power-of-two free lists (up to 8192 bytes)
 * or whole page runs of kmem_map. Every allocation names a malloc_type.
 */
#ifndef _KERN_MALLOC_H_
#define _KERN_MALLOC_H_

#include "kern/types.h"
#include "kern/link_set.h"

KERNEL_BEGIN

/* Request flags; 0 means: may sleep, must not fail. */
#define M_WAITOK	0x0000
#define M_NOSLEEP	0x0001	/* never sleep; fail instead */
#define M_ZEROED	0x0002	/* zero the block */
#define M_MAYFAIL	0x0004	/* may return null when kmem_map is full */

#define M_MAGIC		0x3454f8e9u	/* a registered-type record */

/*
 * The identity of one kind of malloc memory. The statistics and limit words are kept in
 * the layout but not maintained.
 */
struct malloc_type {
	struct malloc_type *ks_next;	/* on kmemstatistics */
	u_long		ks_magic;	/* M_MAGIC */
	const char	*ks_shortdesc;	/* the name shown in messages */
	u_long		ks_inuse;
	u_long		ks_calls;
	u_long		ks_memuse;
	u_long		ks_limblocks;
	u_long		ks_mapblocks;
	u_long		ks_maxused;
	u_long		ks_limit;	/* cleared on attach */
	u_long		ks_size;
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct malloc_type) == 44, "malloc_type is 44 bytes on the board");
#endif

/*
 * Defines a type and enters it in link_set_malloc_types (attached by kmeminit). A type is
 * a one-element array so that its name is the pointer callers pass.
 */
#define MALLOC_DEFINE(type, shortdesc, longdesc)			\
	struct malloc_type type[1] = {					\
		{ nullptr, M_MAGIC, shortdesc, 0, 0, 0, 0, 0, 0, 0, 0 } }; \
	__link_set_add_data(malloc_types, type)

/* A type defined elsewhere, attached only by an explicit malloc_type_attach. */
#define MALLOC_JUSTDEFINE(type, shortdesc, longdesc)			\
	struct malloc_type type[1] = {					\
		{ nullptr, M_MAGIC, shortdesc, 0, 0, 0, 0, 0, 0, 0, 0 } }

#define MALLOC_DECLARE(type)	extern struct malloc_type type[1]

/* The general types of the allocator; every subsystem defines its own. */
MALLOC_DECLARE(M_DEVBUF);	/* "devbuf" */
MALLOC_DECLARE(M_DMAMAP);	/* "DMA map" */
MALLOC_DECLARE(M_FREE);		/* "free" */
MALLOC_DECLARE(M_PCB);		/* "pcb" */
MALLOC_DECLARE(M_SOFTINTR);	/* "softintr" */
MALLOC_DECLARE(M_TEMP);		/* "temp" */

/* Geometry. */
#define MINBUCKET_TARGET 4		/* 16 bytes: the smallest block on the board */
#ifdef VORLIX_HOST
#define MINBUCKET	5		/* a free block's three words need 24 bytes here */
#else
#define MINBUCKET	MINBUCKET_TARGET
#endif
#define NKMEMBUCKETS	20
#define MAXALLOCSAVE	8192		/* largest request served from a bucket */
#define KMEM_FILLMAX	32		/* bytes of a free block that carry the pattern */
#define WEIRD_ADDR	0xdeadbeefu

/* The head of a free block; the rest of its first 32 bytes holds WEIRD_ADDR. */
struct kmem_freelist {
	uint32_t	spare0;		/* WEIRD_ADDR while free, 0 once handed out */
#ifdef VORLIX_HOST
	uint32_t	spare1;		/* filled: pointers are 8-byte aligned here */
#endif
	struct malloc_type *type;	/* the type that freed it; M_FREE if never used */
	caddr_t		next;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct kmem_freelist) == 12, "free block: three 32-bit words");
#endif

/* One bucket: blocks of 2^i bytes, taken from the head, freed to the tail. */
struct kmembuckets {
	caddr_t	kb_next;		/* first free block */
	caddr_t	kb_last;		/* last free block */
	long	kb_calls;		/* statistics words, not maintained */
	long	kb_total;
	long	kb_elmpercl;
	long	kb_totalfree;
	long	kb_highwat;
	long	kb_couldfree;
};

/* One record per page of kmem_map. */
struct kmemusage {
	int16_t		ku_indx;	/* bucket index of the page's blocks */
	uint16_t	ku_pagecnt;	/* pages of a large run (first page only) */
};
static_assert(sizeof(struct kmemusage) == 4, "kmemusage is 4 bytes");

extern struct kmembuckets bucket[NKMEMBUCKETS];
extern struct kmemusage *kmemusage;
extern char *kmembase, *kmemlimit;
extern int nkmempages;
extern struct malloc_type *kmemstatistics;

/* Bucket index of a request of n bytes with the given smallest bucket. */
constexpr int
malloc_bucket_index(unsigned long n, int minbucket)
{
	for (int i = minbucket; i < NKMEMBUCKETS - 1; i++)
		if (n <= (1ul << i))
			return i;
	return NKMEMBUCKETS - 1;
}

/* Bytes set aside for a request: page multiple above 8192, else the bucket size. */
constexpr unsigned long
malloc_roundup_geom(unsigned long n, int minbucket)
{
	if (n > MAXALLOCSAVE)
		return (n + 4095) & ~4095ul;
	return 1ul << malloc_bucket_index(n, minbucket);
}

void *malloc(unsigned long size, struct malloc_type *type, int flags);
void free(void *addr, struct malloc_type *type);
void *realloc(void *curaddr, unsigned long newsize, struct malloc_type *type, int flags);
unsigned long malloc_roundup(unsigned long size);

void malloc_type_attach(struct malloc_type *type);
void malloc_type_detach(struct malloc_type *type);
void malloc_type_setlimit(struct malloc_type *type, unsigned long limit);

void kmeminit_nkmempages(void);
void kmeminit(void);
void dump_kmemstats(void (*pr)(const char *, ...));

KERNEL_END

#endif
