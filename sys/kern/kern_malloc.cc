/*
 * Kernel malloc: 20 power-of-two buckets (free lists from 16 to 8192 bytes) refilled a
 * page run at a time from kmem_map, and whole page runs for larger requests.
 *
 * Bookkeeping runs at splvm, so malloc(M_NOSLEEP) and free may be called from interrupt
 * handlers at or below that level. A free block is pattern-filled over its first 32
 * bytes and checked when it is handed out again.
 */
#include "kern/malloc.h"

#include "kern/param.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "uvm/uvm_km.h"

KERNEL_BEGIN

static_assert((1u << MINBUCKET) >= sizeof(kmem_freelist), "smallest block holds the links");

struct kmembuckets bucket[NKMEMBUCKETS];
struct kmemusage *kmemusage;
char *kmembase, *kmemlimit;
int nkmempages;
struct malloc_type *kmemstatistics;

MALLOC_DEFINE(M_DEVBUF, "devbuf", "device driver memory");
MALLOC_DEFINE(M_DMAMAP, "DMA map", "bus_dma(9) structures");
MALLOC_DEFINE(M_FREE, "free", "should be on free list");
MALLOC_DEFINE(M_PCB, "pcb", "protocol control block");
MALLOC_DEFINE(M_SOFTINTR, "softintr", "Softinterrupt structures");
MALLOC_DEFINE(M_TEMP, "temp", "misc. temporary data buffers");

__link_set_decl(malloc_types, struct malloc_type);

namespace {

/* Alignment masks of blocks of bucket index i (up to a page). */
constexpr long addrmask[] = {
	0, 0x1, 0x3, 0x7, 0xf, 0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff,
	0x1fff, 0x3fff, 0x7fff, 0xffff,
};

constexpr size_t TYPE_WORD = offsetof(kmem_freelist, type) / 4;
constexpr size_t NEXT_WORD = offsetof(kmem_freelist, next) / 4;
constexpr size_t PTR_WORDS = sizeof(void *) / 4;

constexpr bool
is_link_word(size_t w)
{
	return (w >= TYPE_WORD && w < TYPE_WORD + PTR_WORDS) ||
	    (w >= NEXT_WORD && w < NEXT_WORD + PTR_WORDS);
}

inline struct kmemusage *
btokup(const void *addr)
{
	return &kmemusage[(static_cast<const char *>(addr) - kmembase) >> PGSHIFT];
}

inline bool
in_kmem_map(const void *addr)
{
	const char *a = static_cast<const char *>(addr);
	return kmembase != nullptr && a >= kmembase && a < kmemlimit;
}

/* Fill a free block's first bytes with the pattern, leaving its link words alone. */
void
fill_pattern(caddr_t block, size_t fillsize)
{
	uint32_t *w = reinterpret_cast<uint32_t *>(block);
	for (size_t i = 0; i < fillsize / 4; i++)
		if (!is_link_word(i))
			w[i] = WEIRD_ADDR;
}

/*
 * The name of the type recorded in a free block. The record is only compared with the
 * registered types by address, never followed: it may be among the modified words.
 */
const char *
freed_type_name(const struct malloc_type *recorded)
{
	for (struct malloc_type *ksp = kmemstatistics; ksp != nullptr; ksp = ksp->ks_next)
		if (ksp == recorded)
			return ksp->ks_shortdesc;
	return "?";
}

/* Carve a fresh run into blocks, top down, ahead of what the bucket already holds. */
void
carve_run(struct kmembuckets *kbp, caddr_t va, unsigned long allocsize, int indx)
{
	unsigned long blocksize = 1ul << indx;
	size_t fillsize = blocksize < KMEM_FILLMAX ? blocksize : KMEM_FILLMAX;
	caddr_t savedlist = kbp->kb_next;	/* freed meanwhile if the refill slept */
	caddr_t top = va + allocsize - blocksize;

	for (caddr_t cp = top;; cp -= blocksize) {
		kmem_freelist *freep = reinterpret_cast<kmem_freelist *>(cp);
		fill_pattern(cp, fillsize);
		freep->type = M_FREE;
		if (cp <= va) {
			freep->next = savedlist;
			if (savedlist == nullptr)
				kbp->kb_last = cp;
			break;
		}
		freep->next = cp - blocksize;
	}
	kbp->kb_next = top;
}

/* Check the pattern of a block taken from its free list; report the first change. */
void
check_pattern(caddr_t va, unsigned long size, size_t fillsize,
    const struct malloc_type *savedtype)
{
	uint32_t *w = reinterpret_cast<uint32_t *>(va);
	for (size_t i = 0; i < PTR_WORDS; i++) {
		w[TYPE_WORD + i] = WEIRD_ADDR;
		w[NEXT_WORD + i] = WEIRD_ADDR;
	}
	for (size_t i = 0; i < fillsize / 4; i++) {
		if (w[i] == WEIRD_ADDR)
			continue;
		printf("Data modified on freelist: word %ld of object %p size %ld "
		    "previous type %s (0x%x != 0x%x)\n", (long)i, va, (long)size,
		    freed_type_name(savedtype), w[i], WEIRD_ADDR);
		break;
	}
}

} // namespace

void *
malloc(unsigned long size, struct malloc_type *ksp, int flags)
{
	int indx = malloc_bucket_index(size, MINBUCKET);
	struct kmembuckets *kbp = &bucket[indx];
	unsigned long blocksize = 1ul << indx;
	size_t fillsize = blocksize < KMEM_FILLMAX ? blocksize : KMEM_FILLMAX;
	int s = splvm();

	if (kbp->kb_next == nullptr) {
		/* Checked before rounding: near 4 GB the rounded size wraps to 0. */
		if (size > MAXALLOCSAVE && size / PAGE_SIZE + (size % PAGE_SIZE != 0) > 65535)
			panic("malloc: allocation too large");
		unsigned long allocsize = size > MAXALLOCSAVE ? round_page(size) : blocksize;
		unsigned long npg = btoc(allocsize);
		int kmflags = ((flags & M_NOSLEEP) ? UVM_KMF_NOWAIT : 0) |
		    ((flags & M_MAYFAIL) ? UVM_KMF_MAYFAIL : 0);
		caddr_t va = reinterpret_cast<caddr_t>(uvm_km_kmemalloc1(kmem_map, nullptr,
		    ctob(npg), UVM_KMF_NOALIGN, UVM_UNKNOWN_OFFSET, kmflags));
		if (__predict_false(va == nullptr)) {
			if ((flags & (M_NOSLEEP | M_MAYFAIL)) == 0)
				panic("malloc: out of space in kmem_map");
			splx(s);
			return nullptr;
		}
		struct kmemusage *kup = btokup(va);
		kup->ku_indx = (int16_t)indx;
		if (allocsize > MAXALLOCSAVE) {
			kup->ku_pagecnt = (uint16_t)npg;
			splx(s);
			if (flags & M_ZEROED)
				memset(va, 0, size);
			return va;
		}
		carve_run(kbp, va, ctob(npg), indx);
	}

	caddr_t va = kbp->kb_next;
	kmem_freelist *freep = reinterpret_cast<kmem_freelist *>(va);
	const struct malloc_type *savedtype = freep->type;
	kbp->kb_next = freep->next;

	/* A successor outside writable kmem_map is not followed: the list is abandoned. */
	if (kbp->kb_next != nullptr) {
		vaddr_t n = reinterpret_cast<vaddr_t>(kbp->kb_next);
		if (!in_kmem_map(kbp->kb_next) ||
		    !uvm_map_checkprot(kmem_map, n, n + sizeof(kmem_freelist), VM_PROT_WRITE)) {
			printf("Data modified on freelist: word %ld of object %p size %ld "
			    "previous type %s (invalid addr %p)\n", 0L, va, (long)size,
			    freed_type_name(savedtype), kbp->kb_next);
			kbp->kb_next = nullptr;
		}
	}

	check_pattern(va, size, fillsize, savedtype);
	freep->spare0 = 0;
	splx(s);
	if (flags & M_ZEROED)
		memset(va, 0, size);
	return va;
}

void
free(void *addr, struct malloc_type *ksp)
{
	if (__predict_false(!in_kmem_map(addr)))
		panic("free: addr %p not within kmem_map", addr);

	struct kmemusage *kup = btokup(addr);
	long size = 1l << kup->ku_indx;
	struct kmembuckets *kbp = &bucket[kup->ku_indx];
	SplGuard s(splvm());

	long alloc = size > PAGE_SIZE ? (long)PAGE_MASK : addrmask[kup->ku_indx];
	if (((uintptr_t)addr & (uintptr_t)alloc) != 0)
		panic("free: unaligned addr %p, size %ld, type %s, mask %ld", addr, size,
		    ksp->ks_shortdesc, alloc);

	if (size > MAXALLOCSAVE) {
		uvm_km_free(kmem_map, reinterpret_cast<vaddr_t>(addr), ctob(kup->ku_pagecnt));
		kup->ku_indx = 0;
		kup->ku_pagecnt = 0;
		return;
	}

	kmem_freelist *freep = static_cast<kmem_freelist *>(addr);
	if (freep->spare0 == WEIRD_ADDR) {
		for (caddr_t cp = kbp->kb_next; cp != nullptr;
		    cp = reinterpret_cast<kmem_freelist *>(cp)->next) {
			if (addr != cp)
				continue;
			printf("multiply freed item %p\n", addr);
			panic("free: duplicated free");
		}
	}

	fill_pattern(static_cast<caddr_t>(addr), size < KMEM_FILLMAX ? size : KMEM_FILLMAX);
	freep->spare0 = WEIRD_ADDR;
	freep->type = ksp;
	freep->next = nullptr;
	if (kbp->kb_next == nullptr)
		kbp->kb_next = static_cast<caddr_t>(addr);
	else
		reinterpret_cast<kmem_freelist *>(kbp->kb_last)->next = static_cast<caddr_t>(addr);
	kbp->kb_last = static_cast<caddr_t>(addr);
}

void *
realloc(void *curaddr, unsigned long newsize, struct malloc_type *ksp, int flags)
{
	if (curaddr == nullptr)
		return malloc(newsize, ksp, flags);
	if (newsize == 0) {
		free(curaddr, ksp);
		return nullptr;
	}
	KASSERT(in_kmem_map(curaddr));

	struct kmemusage *kup = btokup(curaddr);
	long cursize = 1l << kup->ku_indx;
	long alloc = cursize > PAGE_SIZE ? (long)PAGE_MASK : addrmask[kup->ku_indx];
	if (((uintptr_t)curaddr & (uintptr_t)alloc) != 0)
		panic("realloc: unaligned addr %p, size %ld, type %s, mask %ld\n", curaddr,
		    cursize, ksp->ks_shortdesc, alloc);
	if (cursize > MAXALLOCSAVE)
		cursize = (long)ctob(kup->ku_pagecnt);
	if (newsize <= (unsigned long)cursize)
		return curaddr;

	void *newaddr = malloc(newsize, ksp, flags);
	if (newaddr == nullptr)
		return nullptr;		/* the old block stays valid */
	memcpy(newaddr, curaddr, (size_t)cursize);
	free(curaddr, ksp);
	return newaddr;
}

unsigned long
malloc_roundup(unsigned long size)
{
	return malloc_roundup_geom(size, MINBUCKET);
}

void
malloc_type_attach(struct malloc_type *type)
{
	if (nkmempages == 0)
		panic("malloc_type_attach: nkmempages == 0");
	if (type->ks_magic != M_MAGIC)
		panic("malloc_type_attach: bad magic");
	for (struct malloc_type *ksp = kmemstatistics; ksp != nullptr; ksp = ksp->ks_next)
		if (ksp == type)
			panic("malloc_type_attach: already on list");
	type->ks_limit = 0;
	type->ks_next = kmemstatistics;
	kmemstatistics = type;
}

void
malloc_type_detach(struct malloc_type *type)
{
	if (type->ks_magic != M_MAGIC)
		panic("malloc_type_detach: bad magic");
	struct malloc_type **kspp;
	for (kspp = &kmemstatistics; *kspp != nullptr; kspp = &(*kspp)->ks_next)
		if (*kspp == type)
			break;
	if (*kspp == nullptr)
		panic("malloc_type_detach: not on list");
	*kspp = type->ks_next;
	type->ks_next = nullptr;
}

void
malloc_type_setlimit(struct malloc_type *, unsigned long)
{
	/* No per-type limits in this system. */
}

void
kmeminit_nkmempages(void)
{
	if (nkmempages != 0)
		return;
	int npages = physmem;
	if (npages > 32768)
		npages = 32768;
	if (npages < 2048)
		npages = 2048;
	nkmempages = npages;
}

void
kmeminit(void)
{
	kmeminit_nkmempages();
	kmemusage = reinterpret_cast<struct kmemusage *>(uvm_km_alloc1(kernel_map,
	    round_page(sizeof(struct kmemusage) * (size_t)nkmempages), 1));
	vaddr_t base = 0, limit = 0;	/* base is also the search hint: anywhere */
	/* kmem_map's record is static: malloc cannot allocate it before kmem_map exists. */
	kmem_map = uvm_km_suballoc(kernel_map, &base, &limit,
	    (vsize_t)nkmempages << PAGE_SHIFT, VM_MAP_INTRSAFE, 0, &kmem_map_store);
	kmembase = reinterpret_cast<char *>(base);
	kmemlimit = reinterpret_cast<char *>(limit);
	uvm_km_vacache_init(kmem_map, "kvakmem", 0);

	struct malloc_type *const *ksp;
	__link_set_foreach(ksp, malloc_types)
		malloc_type_attach(*ksp);
}

void
dump_kmemstats(void (*pr)(const char *, ...))
{
	(*pr)("Kmem stats are not being collected.\n");
}

KERNEL_END
