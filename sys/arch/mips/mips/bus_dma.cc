// Bus DMA for one bus window: the operations the board's DMA tags point at. The caches
// are not coherent with DMA: syncs write back or invalidate what the device will see.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "machine/bus_dma.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pglist.h"
#include "uvm/uvm_pmap.h"

// Turns buffers into lists of bus segments a device can use, keeps the caches in step with them,
// and allocates and maps memory for DMA. The load routines for plain buffers, mbuf chains and uios
// empty the map, then feed their pieces to _bus_dmamap_load_range, which translates, splits and
// merges them. The map also keeps the owning process and a coherent flag, from which
// _bus_dmamap_sync picks its cache operations. A map must therefore be loaded before it is synced,
// and synced with a PRE operation before the device starts.
KERNEL_BEGIN

namespace {

// KSEG0 and KSEG1 are adjacent, so one range test covers both; masking off the top three bits
// gives the physical address in either.
inline bool in_kseg01(vaddr_t va)
{
	return va >= MIPS_KSEG0_START && va < MIPS_KSEG2_START;
}

/*
 * The physical address of one buffer byte. KSEG0/KSEG1 addresses are translated
 * directly, everything else through its pmap: a piece without a valid translation
 * fails the load rather than hand the device some other page.
 */
bool dma_translate(struct proc *p, vaddr_t va, paddr_t *pa)
{
	// A process's buffer must lie below KSEG0. Without this bound a user pointer into the
	// direct-mapped segments could reach kernel memory.
	if (p != nullptr)
		return va < MIPS_KSEG0_START && pmap_extract(proc_pmap(p), va, pa);
	if (in_kseg01(va)) {
		*pa = va & MIPS_PHYS_MASK;
		return true;
	}
	return pmap_extract(pmap_kernel(), va, pa);
}

struct proc *current_proc()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

} // namespace

int
_bus_dmamap_create(bus_dma_tag_t, bus_size_t size, int nsegments, bus_size_t maxsegsz,
    bus_size_t boundary, int flags, bus_dmamap_t *dmamp)
{
	// The map structure already holds one segment, hence nsegments - 1; nsegments must be at least
	// 1.
	size_t mapsize = sizeof(struct mips_bus_dmamap) +
	    sizeof(bus_dma_segment_t) * (size_t)(nsegments - 1);
	void *mapstore = malloc(mapsize, M_DMAMAP,
	    (flags & BUS_DMA_NOWAIT) ? M_NOSLEEP | M_MAYFAIL : M_WAITOK);
	if (mapstore == nullptr)
		return ENOMEM;
	memset(mapstore, 0, mapsize);
	bus_dmamap_t map = (bus_dmamap_t)mapstore;
	map->_dm_size = size;
	map->_dm_segcnt = nsegments;
	map->_dm_maxmaxsegsz = maxsegsz;
	map->_dm_boundary = boundary;
	// The wait flags concern only this allocation, so they are not kept in the map.
	map->_dm_flags = flags & ~(BUS_DMA_WAITOK | BUS_DMA_NOWAIT);
	map->_dm_proc = nullptr;
	map->dm_maxsegsz = maxsegsz;
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	*dmamp = map;
	return 0;
}

void
_bus_dmamap_destroy(bus_dma_tag_t, bus_dmamap_t map)
{
	free(map, M_DMAMAP);
}

// Appends one buffer to the map. *segp is the index of the last segment in use, not a count, and
// *lastaddrp the bus address just past it; both carry over between calls, so the next buffer of a
// chain can extend the previous one's segment. first is nonzero until a segment has been filled.
int
_bus_dmamap_load_range(bus_dma_tag_t t, bus_dmamap_t map, void *buf, bus_size_t buflen,
    struct proc *p, int, bus_addr_t *lastaddrp, int *segp, int first)
{
	vaddr_t vaddr = (vaddr_t)buf;
	bus_addr_t lastaddr = *lastaddrp;
	// Works only for a power-of-two boundary. A boundary of 0 means no limit, and the mask is then
	// not used.
	bus_size_t bmask = ~(map->_dm_boundary - 1);
	int seg = *segp;

	while (buflen > 0) {
		paddr_t pa;
		if (!dma_translate(p, vaddr, &pa))
			return EINVAL;
		// The device sees only this window of physical memory; a page outside it fails the load,
		// as no bounce buffer is used.
		if (pa < t->_physbase || pa >= t->_physbase + t->_wsize)
			return EINVAL;
		bus_addr_t curaddr = pa - t->_physbase + t->_wbase;

		// A piece ends at the page end, because the next virtual page may be anywhere in physical
		// memory: at page offset 0xf00 it is at most 0x100 bytes.
		bus_size_t sgsize = PAGE_SIZE - (vaddr & PGOFSET);
		if (buflen < sgsize)
			sgsize = buflen;
		if (map->dm_maxsegsz < sgsize)
			sgsize = map->dm_maxsegsz;
		if (map->_dm_boundary > 0) {
			// The next boundary above curaddr: with a boundary of 0x10000, 0x1fff0 gives 0x2fff0 &
			// ~0xffff = 0x20000, so this piece is cut to 0x10 bytes.
			bus_addr_t baddr = (curaddr + map->_dm_boundary) & bmask;
			if (sgsize > baddr - curaddr)
				sgsize = baddr - curaddr;
		}

		bus_dma_segment_t *s = &map->dm_segs[seg];
		if (first) {
			*s = {curaddr, sgsize, vaddr};
			first = 0;
		} else if (curaddr == lastaddr && s->ds_len + sgsize <= map->dm_maxsegsz &&
		    (map->_dm_boundary == 0 || (s->ds_addr & bmask) == (curaddr & bmask))) {
			// The piece follows on the bus, fits the size limit and lies in the same boundary
			// block, so the segment grows instead of using up another.
			s->ds_len += sgsize;
		} else {
			// Out of segments: leaving with buflen still nonzero is what makes the return value
			// EFBIG.
			if (++seg >= map->_dm_segcnt)
				break;
			map->dm_segs[seg] = {curaddr, sgsize, vaddr};
		}
		lastaddr = curaddr + sgsize;
		vaddr += sgsize;
		buflen -= sgsize;
	}
	*segp = seg;
	*lastaddrp = lastaddr;
	return buflen != 0 ? EFBIG : 0;
}

int
_bus_dmamap_load(bus_dma_tag_t t, bus_dmamap_t map, void *buf, bus_size_t buflen,
    struct proc *p, int flags)
{
	// Emptied before any check, so a failed load leaves a map with no segments rather than the
	// previous ones.
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	map->_dm_flags &= ~_BUS_DMAMAP_COHERENT;
	KASSERT(map->dm_maxsegsz <= map->_dm_maxmaxsegsz);
	if (buflen > map->_dm_size)
		return EINVAL;
	/* Nothing to map: no segment, not one left over from the last load. */
	if (buflen == 0)
		return 0;

	bus_addr_t lastaddr = 0;
	int seg = 0;
	int error = _bus_dmamap_load_range(t, map, buf, buflen, p, flags, &lastaddr, &seg, 1);
	if (error != 0)
		return error;
	map->dm_mapsize = buflen;
	map->dm_nsegs = seg + 1;
	// Remembered for the sync, which may run while another process is current.
	map->_dm_proc = p;
	vaddr_t va = (vaddr_t)buf;
	// KSEG1 is uncached, so syncs of this map can skip the cache operations.
	if (va >= MIPS_KSEG1_START && va < MIPS_KSEG2_START)
		map->_dm_flags |= _BUS_DMAMAP_COHERENT;
	return 0;
}

int
_bus_dmamap_load_mbuf(bus_dma_tag_t t, bus_dmamap_t map, struct mbuf *m0, int flags)
{
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	map->_dm_flags &= ~_BUS_DMAMAP_COHERENT;
	KASSERT(map->dm_maxsegsz <= map->_dm_maxmaxsegsz);
	if ((m0->m_flags & M_PKTHDR) == 0)
		panic("_bus_dmamap_load_mbuf: no packet header");
	if ((bus_size_t)m0->m_pkthdr.len > map->_dm_size)
		return EINVAL;

	bus_addr_t lastaddr = 0;
	int seg = 0, first = 1, error = 0;
	for (struct mbuf *m = m0; m != nullptr && error == 0; m = m->m_next) {
		// Empty mbufs are skipped without clearing first, so the first one with data still fills
		// segment 0.
		if (m->m_len == 0)
			continue;
		error = _bus_dmamap_load_range(t, map, m->m_data, (bus_size_t)m->m_len, nullptr,
		    flags, &lastaddr, &seg, first);
		first = 0;
	}
	if (error != 0)
		return error;
	map->dm_mapsize = (bus_size_t)m0->m_pkthdr.len;
	/* A chain without data has no segment, not one left over from the last load. */
	map->dm_nsegs = first ? 0 : seg + 1;
	map->_dm_proc = nullptr;
	return 0;
}

int
_bus_dmamap_load_uio(bus_dma_tag_t t, bus_dmamap_t map, struct uio *uio, int flags)
{
	struct proc *p = nullptr;
	if (uio->uio_space == UIO_USERSPACE) {
		p = uio->uio_procp;
		if (p == nullptr)
			panic("_bus_dmamap_load_uio: USERSPACE but no proc");
	}
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	map->_dm_flags &= ~_BUS_DMAMAP_COHERENT;
	KASSERT(map->dm_maxsegsz <= map->_dm_maxmaxsegsz);

	bus_size_t resid = uio->uio_resid;
	bus_addr_t lastaddr = 0;
	int seg = 0, first = 1, error = 0;
	for (int i = 0; i < uio->uio_iovcnt && resid != 0 && error == 0; i++) {
		// The transfer ends at uio_resid even if the vectors are longer: with resid 100 and
		// vectors of 60 and 80 bytes, 60 and then 40 are loaded.
		bus_size_t minlen = resid < uio->uio_iov[i].iov_len ? resid : uio->uio_iov[i].iov_len;
		if (minlen == 0)
			continue;
		error = _bus_dmamap_load_range(t, map, uio->uio_iov[i].iov_base, minlen, p, flags,
		    &lastaddr, &seg, first);
		first = 0;
		resid -= minlen;
	}
	if (error != 0)
		return error;
	map->dm_mapsize = uio->uio_resid;
	map->dm_nsegs = first ? 0 : seg + 1;
	map->_dm_proc = p;
	return 0;
}

void
_bus_dmamap_unload(bus_dma_tag_t, bus_dmamap_t map)
{
	map->_dm_flags &= ~_BUS_DMAMAP_COHERENT;
	// A driver may lower dm_maxsegsz for a load; unloading restores the limit given at creation.
	map->dm_maxsegsz = map->_dm_maxmaxsegsz;
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
}

void
_bus_dmamap_sync(bus_dma_tag_t, bus_dmamap_t map, bus_addr_t offset, bus_size_t len, int ops)
{
	const int pre = BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE;
	const int post = BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE;
	if ((ops & pre) && (ops & post))
		panic("_bus_dmamap_sync: mix PRE and POST");
	// An empty map has size 0, so syncing it panics at any offset.
	if (offset >= map->dm_mapsize)
		panic("_bus_dmamap_sync: bad offset %lu (map size is %lu)", (u_long)offset,
		    (u_long)map->dm_mapsize);
	if (len == 0 || offset + len > map->dm_mapsize)
		panic("_bus_dmamap_sync: bad length");

	// Comes before the early return because uncached writes can also wait in the write buffer;
	// coherent maps need this too.
	mips3_wbflush();
	if ((ops & pre) == 0 || (map->_dm_flags & _BUS_DMAMAP_COHERENT))
		return;

	/* Another address space's buffer is not addressable here: only index operations. */
	bool useindex = map->_dm_proc != nullptr && map->_dm_proc != current_proc();
	for (int i = 0; i < map->dm_nsegs && len != 0; i++) {
		bus_dma_segment_t *s = &map->dm_segs[i];
		// Skips whole segments before the range. With segments of 0x1000 and 0x800 bytes, offset
		// 0x1200 becomes 0x200 in the second.
		if (offset >= s->ds_len) {
			offset -= s->ds_len;
			continue;
		}
		bus_size_t minlen = len < s->ds_len - offset ? len : s->ds_len - offset;
		vaddr_t addr = s->_ds_vaddr + offset;
		if (useindex) {
			(*mips_cache_ops.pdcache_wbinv_range_index)(addr, minlen);
			// The secondary-cache routine is optional, so its pointer is tested first.
			if (mips_cache_ops.sdcache_wbinv_range_index)
				(*mips_cache_ops.sdcache_wbinv_range_index)(addr, minlen);
		} else if (ops & BUS_DMASYNC_PREREAD)
			mips_dcache_wbinv_range(addr, minlen);
		else
			mips_dcache_wb_range(addr, minlen);
		// Only the first segment touched starts partway in; later ones start at their beginning.
		offset = 0;
		len -= minlen;
	}
}

int
_bus_dmamem_alloc(bus_dma_tag_t t, bus_size_t size, bus_size_t alignment, bus_size_t boundary,
    bus_dma_segment_t *segs, int nsegs, int *rsegs, int flags)
{
	return _bus_dmamem_alloc_range(t, size, alignment, boundary, segs, nsegs, rsegs, flags,
	    t->_physbase, t->_physbase + t->_wsize);
}

int
_bus_dmamem_alloc_range(bus_dma_tag_t, bus_size_t size, bus_size_t alignment,
    bus_size_t boundary, bus_dma_segment_t *segs, int nsegs, int *rsegs, int flags,
    paddr_t low, paddr_t high)
{
	size = round_page(size);
	pglist mlist;
	tailq_init(&mlist);
	int error = uvm_pglistalloc(size, low, high, alignment, boundary, &mlist, nsegs,
	    (flags & BUS_DMA_NOWAIT) == 0);
	if (error != 0)
		return error;

	struct vm_page *m = tailq_first(&mlist);
	int curseg = 0;
	paddr_t lastaddr = VM_PAGE_TO_PHYS(m);
	segs[0] = {lastaddr, PAGE_SIZE, 0};
	// Merges adjacent pages: 0x4000, 0x5000 and 0x8000 become {0x4000, 0x2000} and {0x8000,
	// 0x1000}, and *rsegs is 2.
	for (m = tailq_next(m, &vm_page::pageq); m != nullptr; m = tailq_next(m, &vm_page::pageq)) {
		paddr_t curaddr = VM_PAGE_TO_PHYS(m);
		if (curaddr < low || curaddr >= high) {
			printf("uvm_pglistalloc returned non-sensical address 0x%lx\n", (u_long)curaddr);
			panic("_bus_dmamem_alloc");
		}
		if (curaddr == lastaddr + PAGE_SIZE)
			segs[curseg].ds_len += PAGE_SIZE;
		else
			segs[++curseg] = {curaddr, PAGE_SIZE, 0};
		lastaddr = curaddr;
	}
	*rsegs = curseg + 1;
	return 0;
}

void
_bus_dmamem_free(bus_dma_tag_t, bus_dma_segment_t *segs, int nsegs)
{
	// The page list is rebuilt from the segments, so the caller must pass them as the allocation
	// returned them.
	pglist mlist;
	tailq_init(&mlist);
	for (int i = 0; i < nsegs; i++)
		for (paddr_t a = segs[i].ds_addr; a < segs[i].ds_addr + segs[i].ds_len; a += PAGE_SIZE)
			tailq_insert_tail(&mlist, PHYS_TO_VM_PAGE(a), &vm_page::pageq);
	uvm_pglistfree(&mlist);
}

int
_bus_dmamem_map(bus_dma_tag_t, bus_dma_segment_t *segs, int nsegs, size_t size, caddr_t *kvap,
    int flags)
{
	/* One segment is physically contiguous: the unmapped segments reach it whole. */
	if (nsegs == 1) {
		*kvap = (caddr_t)((flags & BUS_DMA_COHERENT) ? MIPS_PHYS_TO_KSEG1(segs[0].ds_addr) :
		    MIPS_PHYS_TO_KSEG0(segs[0].ds_addr));
		return 0;
	}
	size = round_page(size);
	// Scattered segments need a contiguous range of kernel virtual space; the request does not
	// sleep, and failure gives ENOMEM.
	vaddr_t va = uvm_km_valloc1(kernel_map, size, 0, UVM_UNKNOWN_OFFSET, UVM_KMF_NOWAIT);
	if (va == 0)
		return ENOMEM;
	*kvap = (caddr_t)va;
	for (int i = 0; i < nsegs; i++)
		for (paddr_t a = segs[i].ds_addr; a < segs[i].ds_addr + segs[i].ds_len;
		    a += PAGE_SIZE, va += PAGE_SIZE, size -= PAGE_SIZE) {
			// size counts down page by page, so segments longer than the reserved range panic
			// instead of mapping beyond it.
			if (size == 0)
				panic("_bus_dmamem_map: size botch");
			pmap_enter(pmap_kernel(), va, a, VM_PROT_READ | VM_PROT_WRITE,
			    VM_PROT_READ | VM_PROT_WRITE | PMAP_WIRED);
		}
	return 0;
}

void
_bus_dmamem_unmap(bus_dma_tag_t, caddr_t kva, size_t size)
{
	vaddr_t va = (vaddr_t)kva;
	if (va & PGOFSET)
		panic("_bus_dmamem_unmap");
	// A single-segment mapping took nothing from kernel_map, so there is nothing to give back.
	if (in_kseg01(va))
		return;
	uvm_km_free(kernel_map, va, round_page(size));
}

long
_bus_dmamem_mmap(bus_dma_tag_t, bus_dma_segment_t *segs, int nsegs, long off, int, int)
{
	for (int i = 0; i < nsegs; i++) {
		if (off & PGOFSET)
			panic("_bus_dmamem_mmap: offset unaligned");
		if (segs[i].ds_addr & PGOFSET)
			panic("_bus_dmamem_mmap: segment unaligned");
		if (segs[i].ds_len & PGOFSET)
			panic("_bus_dmamem_mmap: segment size not multiple of page size");
		// off is made relative to the segment that holds it: with segments of 0x2000 and 0x4000
		// bytes, 0x3000 becomes 0x1000 in the second. The result is a page frame number, or -1
		// past the end.
		if ((bus_size_t)off >= segs[i].ds_len) {
			off -= (long)segs[i].ds_len;
			continue;
		}
		return (long)((segs[i].ds_addr + (bus_addr_t)off) >> PGSHIFT);
	}
	return -1;
}

/* Raw segments cannot be loaded into a map on this machine. */
int
_bus_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int, bus_size_t, int)
{
	panic("_bus_dmamap_load_raw: not implemented");
}

KERNEL_END
