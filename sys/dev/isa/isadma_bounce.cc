// The ISA DMA tag's map operations: a buffer the channel cannot reach directly, or not in
// one piece, is moved through a bounce buffer in reachable memory, copied at sync time.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "machine/bus_dma.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "dev/isa/isadmavar.h"

// Each map carries a cookie, allocated at create and freed at destroy, that records whether
// bouncing is possible, whether a buffer is held and whether the current load uses it. A load
// first tries the caller's memory directly; if that fails and the cookie permits, the map is
// loaded with the bounce buffer instead and the original is remembered. Sync then copies between
// the two, before a device read of memory and after a device write to it. Callers therefore go
// create, load, sync before and after the transfer, unload, destroy.
KERNEL_BEGIN

namespace {

constexpr paddr_t ISA_DMA_BOUNCE_THRESHOLD = 16 * 1024 * 1024;

inline struct isadma_bounce_cookie *
cookie_of(bus_dmamap_t map)
{
	return (struct isadma_bounce_cookie *)map->_dm_cookie;
}

/* A load the map could not take directly, made through the bounce buffer: the original
 * kept for the syncs' copies. */
int
load_bounced(bus_dma_tag_t t, bus_dmamap_t map, void *orig, bus_size_t len, int buftype,
    int flags)
{
	struct isadma_bounce_cookie *cookie = cookie_of(map);
	int error;
	// A map created with BUS_DMA_ALLOCNOW normally holds its buffer already; others get one sized
	// for this load.
	if ((cookie->id_flags & ID_HAS_BOUNCE) == 0) {
		error = isadma_bounce_alloc_bouncebuf(t, map, len, flags);
		if (error != 0)
			return error;
	}
	cookie->id_origbuf = orig;
	cookie->id_origbuflen = len;
	cookie->id_buftype = buftype;
	// The process argument is null because the bounce buffer is mapped in kernel space, whoever
	// owned the original.
	error = _bus_dmamap_load(t, map, cookie->id_bouncebuf, len, nullptr, flags);
	if (error != 0) {
		// A buffer made for this load goes back at once, while an ALLOCNOW map keeps its buffer
		// until destroy.
		if ((map->_dm_flags & BUS_DMA_ALLOCNOW) == 0)
			isadma_bounce_free_bouncebuf(t, map);
		cookie->id_buftype = ID_BUFTYPE_INVALID;
		return error;
	}
	// Set only after the load succeeded, since this flag alone makes sync copy through the bounce
	// buffer.
	cookie->id_flags |= ID_IS_BOUNCING;
	return 0;
}

} // namespace

int
isadma_bounce_dmamap_create(bus_dma_tag_t t, bus_size_t size, int nsegments,
    bus_size_t maxsegsz, bus_size_t boundary, int flags, bus_dmamap_t *dmamp)
{
	int error = _bus_dmamap_create(t, size, nsegments, maxsegsz, boundary, flags, dmamp);
	if (error != 0)
		return error;
	bus_dmamap_t map = *dmamp;
	// The exit path tests this pointer to learn whether there is a cookie to free, so it must be
	// null before the allocation can fail.
	map->_dm_cookie = nullptr;

	/*
	 * Memory beyond what the window reaches, or a map with fewer segments than the worst
	 * case of a buffer this size, may need the bounce buffer.
	 */
	bool maybounce = t->_physbase + t->_wsize < avail_end ||
	    (bus_size_t)map->_dm_segcnt < (size / PAGE_SIZE) + 1;
	size_t cookiesize = sizeof(struct isadma_bounce_cookie);
	// The structure already declares one segment, so only the rest are added: 17 map segments need
	// 16 more.
	if (maybounce)
		cookiesize += sizeof(bus_dma_segment_t) * (size_t)(map->_dm_segcnt - 1);

	void *cookiestore = malloc(cookiesize, M_DMAMAP,
	    (flags & BUS_DMA_NOWAIT) ? M_NOSLEEP | M_MAYFAIL : M_WAITOK);
	if (cookiestore == nullptr) {
		error = ENOMEM;
		goto out;
	}
	// Zero is a valid idle state: no flags, no bounce segments and ID_BUFTYPE_INVALID.
	memset(cookiestore, 0, cookiesize);
	{
		struct isadma_bounce_cookie *cookie = (struct isadma_bounce_cookie *)cookiestore;
		map->_dm_cookie = cookie;
		if (maybounce) {
			cookie->id_flags = ID_MIGHT_NEED_BOUNCE;
			if (flags & BUS_DMA_ALLOCNOW)
				error = isadma_bounce_alloc_bouncebuf(t, map, size, flags);
		}
	}
out:
	if (error != 0) {
		if (map->_dm_cookie != nullptr)
			free(map->_dm_cookie, M_DMAMAP);
		_bus_dmamap_destroy(t, map);
		*dmamp = nullptr;
	}
	return error;
}

// The bounce buffer goes first because its address, length and segments are recorded in the
// cookie, and the cookie goes before the map that points to it.
void
isadma_bounce_dmamap_destroy(bus_dma_tag_t t, bus_dmamap_t map)
{
	struct isadma_bounce_cookie *cookie = cookie_of(map);
	if (cookie->id_flags & ID_HAS_BOUNCE)
		isadma_bounce_free_bouncebuf(t, map);
	free(cookie, M_DMAMAP);
	_bus_dmamap_destroy(t, map);
}

int
isadma_bounce_dmamap_load(bus_dma_tag_t t, bus_dmamap_t map, void *buf, bus_size_t buflen,
    struct proc *p, int flags)
{
	struct isadma_bounce_cookie *cookie = cookie_of(map);
	// Cleared before anything can fail, so a failed load leaves a map with no valid segments.
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;

	int error = _bus_dmamap_load(t, map, buf, buflen, p, flags);
	if (error == 0)
		return 0;
	// Without this flag the cookie has room for one segment only and must not be given a bounce
	// buffer; the direct load's error stands.
	if ((cookie->id_flags & ID_MIGHT_NEED_BOUNCE) == 0)
		return error;

	return load_bounced(t, map, buf, buflen, ID_BUFTYPE_LINEAR, flags);
}

int
isadma_bounce_dmamap_load_mbuf(bus_dma_tag_t t, bus_dmamap_t map, struct mbuf *m0, int flags)
{
	struct isadma_bounce_cookie *cookie = cookie_of(map);
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	// The total length is read from the packet header, which only an mbuf with M_PKTHDR has.
	if ((m0->m_flags & M_PKTHDR) == 0)
		panic("isadma_bounce_dmamap_load_mbuf: no packet header");
	if ((bus_size_t)m0->m_pkthdr.len > map->_dm_size)
		return EINVAL;

	int error = _bus_dmamap_load_mbuf(t, map, m0, flags);
	if (error == 0)
		return 0;
	if ((cookie->id_flags & ID_MIGHT_NEED_BOUNCE) == 0)
		return error;

	// The bounce buffer is one linear copy of the whole chain, so the map is loaded by address and
	// length, and only sync walks the mbufs.
	return load_bounced(t, map, m0, (bus_size_t)m0->m_pkthdr.len, ID_BUFTYPE_MBUF, flags);
}

int
isadma_bounce_dmamap_load_uio(bus_dma_tag_t, bus_dmamap_t, struct uio *, int)
{
	panic("isadma_bounce_dmamap_load_uio: not implemented");
}

int
isadma_bounce_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int,
    bus_size_t, int)
{
	panic("isadma_bounce_dmamap_load_raw: not implemented");
}

// Nothing is copied here: data the device wrote must be fetched with a POSTREAD sync first, since
// the bounce buffer may be freed. An ALLOCNOW map keeps it for the next load.
void
isadma_bounce_dmamap_unload(bus_dma_tag_t t, bus_dmamap_t map)
{
	struct isadma_bounce_cookie *cookie = cookie_of(map);
	if ((cookie->id_flags & ID_HAS_BOUNCE) && (map->_dm_flags & BUS_DMA_ALLOCNOW) == 0)
		isadma_bounce_free_bouncebuf(t, map);
	cookie->id_flags &= ~ID_IS_BOUNCING;
	cookie->id_buftype = ID_BUFTYPE_INVALID;
	_bus_dmamap_unload(t, map);
}

void
isadma_bounce_dmamap_sync(bus_dma_tag_t t, bus_dmamap_t map, bus_addr_t offset, bus_size_t len,
    int ops)
{
	struct isadma_bounce_cookie *cookie = cookie_of(map);
	const int pre = BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE;
	const int post = BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE;
	if ((ops & pre) && (ops & post))
		panic("isadma_bounce_dmamap_sync: mix PRE and POST");
	// These are the two operations that copy, so their range must lie within the loaded size. An
	// unloaded map has size 0 and fails at any offset.
	if (ops & (BUS_DMASYNC_POSTREAD | BUS_DMASYNC_PREWRITE)) {
		if (offset >= map->dm_mapsize)
			panic("isadma_bounce_dmamap_sync: bad offset");
		if (len == 0 || offset + len > map->dm_mapsize)
			panic("isadma_bounce_dmamap_sync: bad length");
	}

	if ((cookie->id_flags & ID_IS_BOUNCING) == 0) {
		_bus_dmamap_sync(t, map, offset, len, ops);
		return;
	}

	char *bounce = (char *)cookie->id_bouncebuf;
	switch (cookie->id_buftype) {
	case ID_BUFTYPE_LINEAR:
		// Memory to device: the data must be in the bounce buffer before the transfer starts.
		if (ops & BUS_DMASYNC_PREWRITE) {
			memcpy(bounce + offset, (char *)cookie->id_origbuf + offset, len);
			mips3_wbflush();
		}
		if (ops & BUS_DMASYNC_POSTREAD)
			memcpy((char *)cookie->id_origbuf + offset, bounce + offset, len);
		break;
	case ID_BUFTYPE_MBUF: {
		struct mbuf *m0 = (struct mbuf *)cookie->id_origbuf;
		if (ops & BUS_DMASYNC_PREWRITE)
			m_copydata(m0, (int)offset, (int)len, bounce + offset);
		if (ops & BUS_DMASYNC_POSTREAD) {
			bus_size_t moff = offset, resid = len;
			char *src = bounce + offset;
			// Scatters the bounced bytes over the chain. With mbufs of 100, 60 and 200 bytes,
			// offset 120 and length 100, the first is skipped leaving moff 20, the second takes 40
			// bytes at 20, and the third takes the last 60 from its start.
			for (struct mbuf *m = m0; m != nullptr && resid != 0; m = m->m_next) {
				if (moff >= (bus_size_t)m->m_len) {
					moff -= (bus_size_t)m->m_len;
					continue;
				}
				bus_size_t minlen = (bus_size_t)m->m_len - moff;
				if (minlen > resid)
					minlen = resid;
				memcpy(m->m_data + moff, src, minlen);
				src += minlen;
				resid -= minlen;
				moff = 0;
			}
		}
		break;
	}
	case ID_BUFTYPE_INVALID:
		panic("isadma_bounce_dmamap_sync: ID_BUFTYPE_INVALID");
	case ID_BUFTYPE_UIO:
		panic("isadma_bounce_dmamap_sync: ID_BUFTYPE_UIO");
	case ID_BUFTYPE_RAW:
		panic("isadma_bounce_dmamap_sync: ID_BUFTYPE_RAW");
	default:
		printf("unknown buffer type %d\n", cookie->id_buftype);
		panic("isadma_bounce_dmamap_sync");
	}

	mips3_wbflush();
	/* The device reads the bounce buffer from memory, not from the cache. */
	if (ops & pre) {
		// Needed for PREREAD too: a dirty line written back later would overwrite what the device
		// stored, and a stale one would be what POSTREAD copies.
		vaddr_t va = (vaddr_t)bounce + offset;
		(*mips_cache_ops.pdcache_wbinv_range)(va, len);
		// The secondary cache comes after the primary, whose written-back lines may land in it;
		// the hook is null where there is none.
		if (mips_cache_ops.sdcache_wbinv_range)
			(*mips_cache_ops.sdcache_wbinv_range)(va, len);
	}
}

/*
 * DMA-safe memory lies below what a channel reaches through the tag's window: the window's
 * size (the board's window reaches physical memory from its base), at most 16 MB, and no
 * further than memory goes.
 */
int
isadma_bounce_dmamem_alloc(bus_dma_tag_t t, bus_size_t size, bus_size_t alignment,
    bus_size_t boundary, bus_dma_segment_t *segs, int nsegs, int *rsegs, int flags)
{
	// The limit only shrinks: a window ending at 64 MB is cut to 16 MB, and with memory ending at
	// 8 MB to 8 MB.
	paddr_t high = t->_physbase + t->_wsize;
	if (high > ISA_DMA_BOUNCE_THRESHOLD)
		high = ISA_DMA_BOUNCE_THRESHOLD;
	if (avail_end < high)
		high = trunc_page(avail_end);
	return _bus_dmamem_alloc_range(t, size, alignment, boundary, segs, nsegs, rsegs, flags,
	    0, high);
}

// Allocates and maps the buffer, setting ID_HAS_BOUNCE only when both steps succeed. The cookie
// must have been created with ID_MIGHT_NEED_BOUNCE, because up to _dm_segcnt segments are written
// to its array.
int
isadma_bounce_alloc_bouncebuf(bus_dma_tag_t t, bus_dmamap_t map, bus_size_t size, int flags)
{
	struct isadma_bounce_cookie *cookie = cookie_of(map);
	// Whole pages are allocated and mapped, so with 4 KB pages 5000 bytes become 8192; the free
	// routine unmaps this rounded length.
	cookie->id_bouncebuflen = round_page(size);
	int error = isadma_bounce_dmamem_alloc(t, cookie->id_bouncebuflen, PAGE_SIZE,
	    map->_dm_boundary, cookie->id_bouncesegs, map->_dm_segcnt, &cookie->id_nbouncesegs,
	    flags);
	if (error != 0)
		goto out;
	{
		caddr_t kva;
		error = _bus_dmamem_map(t, cookie->id_bouncesegs, cookie->id_nbouncesegs,
		    cookie->id_bouncebuflen, &kva, flags);
		if (error == 0)
			cookie->id_bouncebuf = kva;
	}
out:
	if (error != 0) {
		// If mapping failed after the allocation, the segments are given back here; the cleared
		// length and count let a later load try again.
		if (cookie->id_nbouncesegs != 0)
			_bus_dmamem_free(t, cookie->id_bouncesegs, cookie->id_nbouncesegs);
		cookie->id_bouncebuflen = 0;
		cookie->id_nbouncesegs = 0;
	} else
		cookie->id_flags |= ID_HAS_BOUNCE;
	return error;
}

// Call only with ID_HAS_BOUNCE set, as the unmap and free use the recorded address, length and
// segments unchecked. The mapping is removed before the memory under it is released.
void
isadma_bounce_free_bouncebuf(bus_dma_tag_t t, bus_dmamap_t map)
{
	struct isadma_bounce_cookie *cookie = cookie_of(map);
	_bus_dmamem_unmap(t, (caddr_t)cookie->id_bouncebuf, cookie->id_bouncebuflen);
	_bus_dmamem_free(t, cookie->id_bouncesegs, cookie->id_nbouncesegs);
	cookie->id_bouncebuflen = 0;
	cookie->id_nbouncesegs = 0;
	cookie->id_flags &= ~ID_HAS_BOUNCE;
}

KERNEL_END
