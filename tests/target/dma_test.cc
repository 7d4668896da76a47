// DMA memory on the board through the ISA tag's window (physical 0-8 MB seen by the bus at
// 0x800000): allocated from the VM system's pages, mapped directly or page by page in the
// kernel map, loaded into a map (as a plain buffer and as a packet's external storage),
// and given back with the page counts as they were.
#include "ktest.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "machine/bus_dma.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "vorir/p5064var.h"

namespace {

/* A packet's mbufs in the image's data, which lies inside the ISA window. */
alignas(256) struct mbuf packet[3];

bool page_free(paddr_t pa) { return (PHYS_TO_VM_PAGE(pa)->pqflags & PQ_FREE) != 0; }

/* Chunk pages of kernel_map's entries: the map may take one for a new entry and keep it. */
int chunk_pages()
{
	int n = 0;
	for (struct uvm_map_entry *e = kernel_map->header.next; e != &kernel_map->header; e = e->next)
		n += (e->flags & UVM_MAP_KMAPENT) != 0;
	return n;
}

/*
 * Segments from index first on cover the mapped kernel range [at, end) in order, each
 * the translation of its first byte moved into the bus window.
 */
void check_mapped_segments(int *failures, bus_dma_tag_t t, bus_dmamap_t m, int first,
    vaddr_t at, vaddr_t end)
{
	for (int i = first; i < m->dm_nsegs && at < end; i++) {
		paddr_t want;
		KT_CHECK(pmap_extract(pmap_kernel(), at, &want));
		KT_CHECK_EQ(m->dm_segs[i].ds_addr, want - t->_physbase + t->_wbase);
		KT_CHECK_EQ(m->dm_segs[i]._ds_vaddr, at);
		at += m->dm_segs[i].ds_len;
	}
	KT_CHECK_EQ(at, end);
}

} // namespace

void
dma_isa_memory(int *failures)
{
	bus_dma_tag_t t = &p5064_configuration.isa_dma_tag;
	KT_CHECK_EQ(t->_wbase, 0x800000u);
	KT_CHECK_EQ(t->_physbase, 0u);
	/* The map first: its malloc may keep a page for its bucket. */
	bus_dmamap_t map = nullptr;
	KT_CHECK_EQ(_bus_dmamap_create(t, 3 * PAGE_SIZE, 3, 3 * PAGE_SIZE, 0, BUS_DMA_NOWAIT, &map), 0);
	bus_dmamap_t pktmap = nullptr;
	KT_CHECK_EQ(_bus_dmamap_create(t, 3 * PAGE_SIZE, 4, 3 * PAGE_SIZE, 0, BUS_DMA_NOWAIT, &pktmap), 0);
	if (map == nullptr || pktmap == nullptr)
		return;
	const int free0 = uvmexp.free, chunks0 = chunk_pages();
	bus_dma_segment_t segs[4];
	int nseg = 0;

	/* One contiguous segment inside the window: reached through KSEG0 or KSEG1. */
	KT_CHECK_EQ(_bus_dmamem_alloc(t, 3 * PAGE_SIZE, PAGE_SIZE, 0, segs, 1, &nseg,
	    BUS_DMA_NOWAIT), 0);
	KT_CHECK_EQ(nseg, 1);
	KT_CHECK_EQ(segs[0].ds_len, (bus_size_t)(3 * PAGE_SIZE));
	KT_CHECK(segs[0].ds_addr + segs[0].ds_len <= t->_physbase + t->_wsize);
	KT_CHECK_EQ(uvmexp.free, free0 - 3);
	caddr_t kva = nullptr;
	KT_CHECK_EQ(_bus_dmamem_map(t, segs, 1, 3 * PAGE_SIZE, &kva, BUS_DMA_COHERENT), 0);
	KT_CHECK_EQ((vaddr_t)kva, MIPS_PHYS_TO_KSEG1(segs[0].ds_addr));
	*(volatile uint32_t *)(kva + 2 * PAGE_SIZE) = 0xd3a0beefu;
	_bus_dmamem_unmap(t, kva, 3 * PAGE_SIZE);
	KT_CHECK_EQ(_bus_dmamem_map(t, segs, 1, 3 * PAGE_SIZE, &kva, 0), 0);
	KT_CHECK_EQ((vaddr_t)kva, MIPS_PHYS_TO_KSEG0(segs[0].ds_addr));
	KT_CHECK_EQ(*(volatile uint32_t *)(kva + 2 * PAGE_SIZE), 0xd3a0beefu);
	_bus_dmamem_unmap(t, kva, 3 * PAGE_SIZE);
	_bus_dmamem_free(t, segs, nseg);
	KT_CHECK_EQ(uvmexp.free, free0);
	KT_CHECK(page_free(segs[0].ds_addr) && page_free(segs[0].ds_addr + 2 * PAGE_SIZE));

	/*
	 * Several segments: the lowest free frame is freed again while the next one is held,
	 * so the scattered allocation takes a frame, skips one and goes on.
	 */
	bus_dma_segment_t lo, hold;
	KT_CHECK_EQ(_bus_dmamem_alloc(t, PAGE_SIZE, PAGE_SIZE, 0, &lo, 1, &nseg, BUS_DMA_NOWAIT), 0);
	KT_CHECK_EQ(_bus_dmamem_alloc(t, PAGE_SIZE, PAGE_SIZE, 0, &hold, 1, &nseg, BUS_DMA_NOWAIT), 0);
	_bus_dmamem_free(t, &lo, 1);
	KT_CHECK_EQ(_bus_dmamem_alloc(t, 3 * PAGE_SIZE, PAGE_SIZE, 0, segs, 4, &nseg, BUS_DMA_NOWAIT), 0);
	KT_CHECK(nseg >= 2 && nseg <= 3);
	KT_CHECK_EQ(segs[0].ds_addr, lo.ds_addr);
	KT_CHECK_EQ(segs[0].ds_len, (bus_size_t)PAGE_SIZE);
	bus_size_t total = 0;
	for (int i = 0; i < nseg; i++) {
		total += segs[i].ds_len;
		KT_CHECK(segs[i].ds_addr + segs[i].ds_len <= t->_physbase + t->_wsize);
	}
	KT_CHECK_EQ(total, (bus_size_t)(3 * PAGE_SIZE));

	/* Mapped page by page in kernel virtual space, cached and wired. */
	KT_CHECK_EQ(_bus_dmamem_map(t, segs, nseg, 3 * PAGE_SIZE, &kva, BUS_DMA_COHERENT), 0);
	const vaddr_t va = (vaddr_t)kva;
	KT_CHECK(va >= vm_map_min(kernel_map) && va + 3 * PAGE_SIZE <= vm_map_max(kernel_map));
	paddr_t pa[3] = {};
	for (int p = 0; p < 3; p++) {
		KT_CHECK(pmap_extract(pmap_kernel(), va + p * PAGE_SIZE + 12, &pa[p]));
		pa[p] -= 12;
		uint32_t e = pmap_pte(pmap_kernel(), va + p * PAGE_SIZE)->pt_entry;
		KT_CHECK(e & MIPS3_PG_WIRED);
		KT_CHECK_EQ(e & MIPS3_PG_CACHEMODE, mips3_pg_cached);
	}
	KT_CHECK_EQ(pa[0], segs[0].ds_addr);
	/* A store through the mapping reaches the frame. */
	*(volatile uint32_t *)(va + 2 * PAGE_SIZE + 8) = 0x1234abcdu;
	KT_CHECK_EQ(*(volatile uint32_t *)MIPS_PHYS_TO_KSEG1(pa[2] + 8), 0x1234abcdu);

	/* Loaded: segments are the translations moved into the bus window. */
	{
		KT_CHECK_EQ(_bus_dmamap_load(t, map, kva + 100, 3 * PAGE_SIZE - 100, nullptr,
		    BUS_DMA_NOWAIT), 0);
		KT_CHECK_EQ(map->dm_nsegs, nseg);
		KT_CHECK_EQ(map->dm_mapsize, (bus_size_t)(3 * PAGE_SIZE - 100));
		KT_CHECK_EQ(map->dm_segs[0].ds_addr, pa[0] + 100 - t->_physbase + t->_wbase);
		KT_CHECK_EQ(map->dm_segs[0].ds_len, (bus_size_t)(PAGE_SIZE - 100));
		check_mapped_segments(failures, t, map, 0, va + 100, va + 3 * PAGE_SIZE);
		_bus_dmamap_unload(t, map);
		KT_CHECK_EQ(map->dm_nsegs, 0);
	}

	/*
	 * A packet: 100 bytes of the header mbuf's own data, an empty mbuf, then the mapped
	 * buffer from offset 100 as external storage. The header's data is a segment of its
	 * own, the storage's segments follow as above.
	 */
	{
		struct mbuf *h = &packet[0], *e = &packet[1], *x = &packet[2];
		h->m_next = e;
		h->m_flags = M_PKTHDR;
		h->m_data = h->m_pktdat + 40;
		h->m_len = 100;
		h->m_pkthdr.len = 3 * PAGE_SIZE;
		e->m_next = x;
		e->m_data = e->m_dat;
		e->m_len = 0;
		x->m_next = nullptr;
		x->m_flags = MB_EXTERNAL;
		x->m_extbuf.eb_base = kva;
		x->m_extbuf.eb_size = 3 * PAGE_SIZE;
		x->m_extbuf.eb_nextref = x->m_extbuf.eb_prevref = x;
		x->m_data = kva + 100;
		x->m_len = 3 * PAGE_SIZE - 100;
		const vaddr_t hva = (vaddr_t)h->m_data;
		KT_CHECK(hva >= MIPS_KSEG0_START && hva < MIPS_KSEG1_START);
		KT_CHECK(MIPS_KSEG0_TO_PHYS(hva) + 100 <= t->_physbase + t->_wsize);

		KT_CHECK_EQ(_bus_dmamap_load_mbuf(t, pktmap, h, BUS_DMA_NOWAIT), 0);
		KT_CHECK_EQ(pktmap->dm_mapsize, (bus_size_t)(3 * PAGE_SIZE));
		KT_CHECK_EQ(pktmap->dm_nsegs, nseg + 1);
		KT_CHECK_EQ(pktmap->dm_segs[0].ds_addr,
		    MIPS_KSEG0_TO_PHYS(hva) - t->_physbase + t->_wbase);
		KT_CHECK_EQ(pktmap->dm_segs[0].ds_len, 100u);
		KT_CHECK_EQ(pktmap->dm_segs[0]._ds_vaddr, hva);
		check_mapped_segments(failures, t, pktmap, 1, va + 100, va + 3 * PAGE_SIZE);
		_bus_dmamap_unload(t, pktmap);
	}

	_bus_dmamem_unmap(t, kva, 3 * PAGE_SIZE);
	for (int p = 0; p < 3; p++)
		KT_CHECK(!pmap_extract(pmap_kernel(), va + p * PAGE_SIZE, nullptr));
	_bus_dmamem_free(t, segs, nseg);
	_bus_dmamem_free(t, &hold, 1);
	for (int p = 0; p < 3; p++)
		KT_CHECK(page_free(pa[p]));
	KT_CHECK_EQ(uvmexp.free, free0 - (chunk_pages() - chunks0));
	_bus_dmamap_destroy(t, map);
	_bus_dmamap_destroy(t, pktmap);
}
