// Bus DMA over the real pmap and the host stand-ins: the board's tags, map loading and its
// segments, syncs and the cache operations they issue, DMA memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "machine/bus_dma.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "dev/isa/isadmavar.h"
#include "vorir/p5064var.h"
#include "machine/host.h"
#include "machine/standin_physmem.h"
#include "machine/standin_tlb.h"

using namespace vx;

#include "pmap_fixture.h"

/* Kernel virtual space for the several-segment DMA memory: a bump range, freed with the pages. */
namespace {
// Next address to hand out. It only moves forward within a test, so a freed range is never handed
// out again before SetUp resets it.
vaddr_t g_kva_next;
std::vector<std::pair<vaddr_t, vsize_t>> g_kva_freed;
// Makes uvm_km_valloc1 return 0, which is how the Memory test reaches the ENOMEM path of
// _bus_dmamem_map.
bool g_kva_fail;
}

namespace vx {
struct malloc_type M_DMAMAP[1];
struct malloc_type M_FREE[1];	/* the mbuf code the ISA bounce layer links names it */

// Hands out address space only and enters no translation; the mapping code under test has to enter
// the pages itself.
vaddr_t uvm_km_valloc1(struct vm_map *, vsize_t size, vsize_t, uint64_t, int flags)
{
	EXPECT_NE(flags & UVM_KMF_NOWAIT, 0) << "DMA memory must not wait for address space";
	if (g_kva_fail)
		return 0;
	vaddr_t va = g_kva_next;
	g_kva_next += size;
	return va;
}

void uvm_km_free(struct vm_map *, vaddr_t va, vsize_t size)
{
	// The range is recorded so that a test can check its start and rounded size. The translations
	// go here too, which is why a later pmap_extract of the range must fail.
	g_kva_freed.push_back({va, size});
	pmap_remove(pmap_kernel(), va, va + size);
}
}

namespace {

using Calls = std::vector<vxhost::CacheCall>;

// Fixture for the generic bus DMA operations. It keeps the board's PCI tag and a private copy of
// its ISA tag, and owns the maps that tests put in the maps list.
class BusDma : public Pmap {
protected:
	void SetUp() override
	{
		boot(false, true);
		cfg = {};
		vorir_p5064_dma_init(&cfg);
		pci = &cfg.pci_dma_tag;
		// A copy, not a pointer: the slots replaced below must not change cfg.isa_dma_tag, whose
		// bounce layer entries BoardTags compares.
		isa = cfg.isa_dma_tag;
		/* The ISA window without the bounce layer: the generic operations underneath. */
		isa._dmamap_create = _bus_dmamap_create;
		isa._dmamap_load = _bus_dmamap_load;
		isa._dmamem_alloc = _bus_dmamem_alloc;
		g_kva_next = KVA + 0x2000000;
		g_kva_freed.clear();
		g_kva_fail = false;
	}

	void TearDown() override
	{
		// Maps go before the base fixture is torn down. Those created with the ISA tag are
		// destroyed through the PCI tag as well, since the generic destroy is called by name. The
		// list needs no clearing, as gtest builds a new fixture object for each test.
		for (bus_dmamap_t m : maps)
			_bus_dmamap_destroy(pci, m);
		Pmap::TearDown();
	}

	bus_dmamap_t create(bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t boundary,
	    int flags = 0)
	{
		// Creates a map on the PCI tag and leaves it to TearDown, so a test must not destroy the
		// result itself.
		bus_dmamap_t m = nullptr;
		EXPECT_EQ(_bus_dmamap_create(pci, size, nsegs, maxsegsz, boundary, flags, &m), 0);
		maps.push_back(m);
		return m;
	}

	/* Three consecutive free frames, as a KSEG0 buffer starting 100 bytes before the first page end. */
	static vaddr_t contiguous_buffer()
	{
		// KSEG0 is a fixed window onto physical memory, so a buffer that runs on in KSEG0 runs on
		// physically too, and its pages can merge into one segment.
		return MIPS_PHYS_TO_KSEG0(frame(40)) + PAGE_SIZE - 100;
	}

	static std::vector<std::pair<bus_addr_t, bus_size_t>> segs(bus_dmamap_t m)
	{
		std::vector<std::pair<bus_addr_t, bus_size_t>> v;
		// Only the first dm_nsegs entries describe the current load, so a refused load compares
		// equal to an empty list.
		for (int i = 0; i < m->dm_nsegs; i++)
			v.push_back({m->dm_segs[i].ds_addr, m->dm_segs[i].ds_len});
		return v;
	}

	struct p5064_config cfg;
	// Points into cfg, so it is valid only as long as the fixture.
	bus_dma_tag_t pci;
	struct mips_bus_dma_tag isa;
	std::vector<bus_dmamap_t> maps;
};

/* Each slot of a tag as a plain address, in the tag's order. */
std::vector<void *> slots(const struct mips_bus_dma_tag &t)
{
	// The slots have different function types; casting them to plain addresses lets one vector
	// comparison cover the whole tag. The expected lists in BoardTags must keep this same order.
	return {(void *)t._dmamap_create, (void *)t._dmamap_destroy, (void *)t._dmamap_load,
		(void *)t._dmamap_load_mbuf, (void *)t._dmamap_load_uio, (void *)t._dmamap_load_raw,
		(void *)t._dmamap_unload, (void *)t._dmamap_sync, (void *)t._dmamem_alloc,
		(void *)t._dmamem_free, (void *)t._dmamem_map, (void *)t._dmamem_unmap,
		(void *)t._dmamem_mmap};
}

// A bus address is the physical address minus _physbase plus _wbase, and _wsize limits what a
// master can reach. Physical 0x1000 is therefore 0x80001000 on PCI and 0x00801000 on ISA, where
// only the first 8 MB of memory can be reached.
TEST_F(BusDma, BoardTags)
{
	EXPECT_EQ(cfg.pci_dma_tag._cookie, &cfg);
	EXPECT_EQ(cfg.pci_dma_tag._wbase, 0x80000000u);
	EXPECT_EQ(cfg.pci_dma_tag._physbase, 0u);
	EXPECT_EQ(cfg.pci_dma_tag._wsize, 0x10000000u);
	EXPECT_EQ(cfg.isa_dma_tag._cookie, &cfg);
	EXPECT_EQ(cfg.isa_dma_tag._wbase, 0x00800000u);
	EXPECT_EQ(cfg.isa_dma_tag._physbase, 0u);
	EXPECT_EQ(cfg.isa_dma_tag._wsize, 0x00800000u);

	/* PCI masters use the generic operations; ISA maps go through the bounce layer. */
	std::vector<void *> generic = {(void *)_bus_dmamap_create, (void *)_bus_dmamap_destroy,
		(void *)_bus_dmamap_load, (void *)_bus_dmamap_load_mbuf, (void *)_bus_dmamap_load_uio,
		(void *)_bus_dmamap_load_raw, (void *)_bus_dmamap_unload, (void *)_bus_dmamap_sync,
		(void *)_bus_dmamem_alloc, (void *)_bus_dmamem_free, (void *)_bus_dmamem_map,
		(void *)_bus_dmamem_unmap, (void *)_bus_dmamem_mmap};
	// Only the map operations and the allocation differ from the generic list; freeing, mapping,
	// unmapping and mmap of DMA memory are shared.
	std::vector<void *> bounce = {(void *)isadma_bounce_dmamap_create,
		(void *)isadma_bounce_dmamap_destroy, (void *)isadma_bounce_dmamap_load,
		(void *)isadma_bounce_dmamap_load_mbuf, (void *)isadma_bounce_dmamap_load_uio,
		(void *)isadma_bounce_dmamap_load_raw, (void *)isadma_bounce_dmamap_unload,
		(void *)isadma_bounce_dmamap_sync, (void *)isadma_bounce_dmamem_alloc,
		(void *)_bus_dmamem_free, (void *)_bus_dmamem_map, (void *)_bus_dmamem_unmap,
		(void *)_bus_dmamem_mmap};
	EXPECT_EQ(slots(cfg.pci_dma_tag), generic);
	EXPECT_EQ(slots(cfg.isa_dma_tag), bounce);
	EXPECT_EQ(panic_of([&] { _bus_dmamap_load_raw(pci, nullptr, nullptr, 0, 0, 0); }),
	    "_bus_dmamap_load_raw: not implemented");
}

TEST_F(BusDma, CreateAndUnload)
{
	// BUS_DMA_NOWAIT concerns the create call alone and must not stay in _dm_flags, while the
	// other bit, 0x100, must be kept.
	bus_dmamap_t m = create(65536, 4, 8192, 0x10000, BUS_DMA_NOWAIT | 0x100);
	EXPECT_EQ(m->_dm_size, 65536u);
	EXPECT_EQ(m->_dm_segcnt, 4);
	EXPECT_EQ(m->_dm_maxmaxsegsz, 8192u);
	EXPECT_EQ(m->dm_maxsegsz, 8192u);
	EXPECT_EQ(m->_dm_boundary, 0x10000u);
	EXPECT_EQ(m->_dm_flags, 0x100);
	EXPECT_EQ(m->dm_mapsize, 0u);
	EXPECT_EQ(m->dm_nsegs, 0);
	// A user of the map may lower the segment size for a load. The 6000 bytes then take three of
	// the four segments, and the unload has to bring back the limit given at creation, 8192.
	m->dm_maxsegsz = 4096;
	ASSERT_EQ(_bus_dmamap_load(pci, m, (void *)contiguous_buffer(), 6000, nullptr, 0), 0);
	_bus_dmamap_unload(pci, m);
	EXPECT_EQ(m->dm_maxsegsz, 8192u);
	EXPECT_EQ(m->dm_mapsize, 0u);
	EXPECT_EQ(m->dm_nsegs, 0);
	// Raising the limit above the one given at creation breaks the map's invariant, and the load
	// must panic instead of building larger segments. Only the condition's text is searched for,
	// as the message may hold more around it.
	m->dm_maxsegsz = 16384;
	std::string p = panic_of([&] { _bus_dmamap_load(pci, m, (void *)contiguous_buffer(), 100, nullptr, 0); });
	EXPECT_NE(p.find("map->dm_maxsegsz <= map->_dm_maxmaxsegsz"), std::string::npos) << p;
}

/* 6000 bytes starting 100 bytes before a page end: pieces of 100, 4096 and 1804 bytes. */
TEST_F(BusDma, LoadPiecesAndSegments)
{
	// The bus address of the buffer's first byte: the physical address in frame 40 plus the base
	// of the PCI window.
	const bus_addr_t bus = frame(40) + PAGE_SIZE - 100 + 0x80000000u;
	struct Case {
		const char *what;
		int nsegs;
		bus_size_t maxsegsz, boundary;
		std::vector<std::pair<bus_addr_t, bus_size_t>> want;
		int error;
	};
	// A piece joins the segment before it only if it is adjacent, the sum stays within maxsegsz
	// and no boundary is crossed. With 4096, 100 + 4096 is too long, so three segments result.
	// With the 8192 boundary, the break falls 4196 bytes in, where the third page starts. With
	// 3000, the second page gives 3000 and 1096 bytes, and the 1096 join the last 1804 to make
	// 2900.
	const std::vector<Case> cases = {
		{"contiguous, room", 3, 65536, 0, {{bus, 6000}}, 0},
		{"segment size one page", 3, 4096, 0, {{bus, 100}, {bus + 100, 4096}, {bus + 4196, 1804}}, 0},
		{"page boundary", 3, 65536, 4096, {{bus, 100}, {bus + 100, 4096}, {bus + 4196, 1804}}, 0},
		/* The buffer starts in the second half of an 8 KB window (frame 256 is its first page). */
		{"8 KB boundary", 3, 65536, 8192, {{bus, 4196}, {bus + 4196, 1804}}, 0},
		/* A piece split by the segment size continues in the next segment. */
		{"segment size 3000", 3, 3000, 0, {{bus, 100}, {bus + 100, 3000}, {bus + 3100, 2900}}, 0},
		{"too few segments", 2, 4096, 0, {}, EFBIG},
	};
	for (const Case &c : cases) {
		bus_dmamap_t m = create(65536, c.nsegs, c.maxsegsz, c.boundary);
		EXPECT_EQ(_bus_dmamap_load(pci, m, (void *)contiguous_buffer(), 6000, nullptr, 0), c.error) << c.what;
		EXPECT_EQ(segs(m), c.want) << c.what;
		// A load that fails must leave the map empty, without the segments it had built before it
		// ran out.
		EXPECT_EQ(m->dm_mapsize, c.error ? 0u : 6000u) << c.what;
	}

	/* The same buffer over three scattered pages, mapped in kernel virtual space. */
	vaddr_t kva = KVA + 0x100000;
	// No two of these frames follow each other in this order, so nothing can merge and each page
	// needs its own segment.
	paddr_t pages[3] = {frame(50), frame(48), frame(60)};
	for (int i = 0; i < 3; i++)
		pmap_kenter_pa(kva + (vaddr_t)i * PAGE_SIZE, pages[i], VM_PROT_READ | VM_PROT_WRITE);
	bus_dmamap_t m = create(65536, 3, 65536, 0);
	ASSERT_EQ(_bus_dmamap_load(pci, m, (void *)(kva + PAGE_SIZE - 100), 6000, nullptr, 0), 0);
	std::vector<std::pair<bus_addr_t, bus_size_t>> want = {
		{pages[0] + PAGE_SIZE - 100 + 0x80000000u, 100}, {pages[1] + 0x80000000u, 4096},
		{pages[2] + 0x80000000u, 1804}};
	EXPECT_EQ(segs(m), want);
	// The segment also keeps its kernel address, because a sync works on the cache by virtual
	// address and not by bus address.
	EXPECT_EQ(m->dm_segs[1]._ds_vaddr, kva + PAGE_SIZE);
	pmap_kremove(kva, 3 * PAGE_SIZE);
}

TEST_F(BusDma, LoadRefusals)
{
	/* Above the ISA tag's 8 MB window. */
	bus_dmamap_t m = nullptr;
	ASSERT_EQ(_bus_dmamap_create(&isa, 65536, 4, 65536, 0, 0, &m), 0);
	maps.push_back(m);
	// A frame number shifted to a physical address. It has to lie at or above 8 MB, the size of
	// the ISA window, or the refusal below would not be exercised.
	paddr_t high = (paddr_t)(kSegs[1].first + 1300) << 12;
	ASSERT_GE(high, 0x800000u);
	EXPECT_EQ(_bus_dmamap_load(&isa, m, (void *)MIPS_PHYS_TO_KSEG0(high), 512, nullptr, 0), EINVAL);
	EXPECT_EQ(m->dm_nsegs, 0);
	EXPECT_EQ(m->dm_mapsize, 0u);
	// The refused map can be used again at once, and the low frame is translated through the ISA
	// base.
	ASSERT_EQ(_bus_dmamap_load(&isa, m, (void *)MIPS_PHYS_TO_KSEG0(frame(40)), 512, nullptr, 0), 0);
	EXPECT_EQ(m->dm_segs[0].ds_addr, frame(40) + 0x800000u);

	/* A kernel page without a translation, and a user buffer of an unmapped page. */
	vaddr_t kva = KVA + 0x200000;
	// Only one page is mapped. The buffer starts at offset 4000, so its first 96 bytes translate
	// and the other 104 fall in the next page; the segment begun for the 96 must be dropped.
	pmap_kenter_pa(kva, frame(41), VM_PROT_READ);
	EXPECT_EQ(_bus_dmamap_load(pci, create(65536, 4, 65536, 0), (void *)(kva + 4000), 200,
	    nullptr, 0), EINVAL);
	EXPECT_EQ(maps.back()->dm_nsegs, 0);
	pmap_kremove(kva, PAGE_SIZE);

	struct pmap *upm = Pmap::create();
	vxhost::set_proc_pmap(&g_proc[1], upm);
	ASSERT_EQ(pmap_enter(upm, 0x10000, frame(42), VM_PROT_READ | VM_PROT_WRITE, 0), 0);
	bus_dmamap_t um = create(65536, 4, 65536, 0);
	// 0x10f00 + 0x200 ends at 0x11100, past the single mapped page at 0x10000. The load at 0x10100
	// stays inside that page and succeeds.
	EXPECT_EQ(_bus_dmamap_load(pci, um, (void *)0x10f00, 0x200, &g_proc[1], 0), EINVAL);
	EXPECT_EQ(um->dm_nsegs, 0);
	ASSERT_EQ(_bus_dmamap_load(pci, um, (void *)0x10100, 0x200, &g_proc[1], 0), 0);
	EXPECT_EQ(um->dm_segs[0].ds_addr, frame(42) + 0x100 + 0x80000000u);
	// The map remembers the process, since a later sync has to know whose address space the
	// buffer's addresses belong to.
	EXPECT_EQ(um->_dm_proc, &g_proc[1]);

	/* Longer than the map, and nothing at all: no segment, not even a stale one. */
	EXPECT_EQ(_bus_dmamap_load(pci, um, (void *)contiguous_buffer(), 65537, nullptr, 0), EINVAL);
	EXPECT_EQ(_bus_dmamap_load(pci, um, (void *)contiguous_buffer(), 0, nullptr, 0), 0);
	EXPECT_EQ(um->dm_nsegs, 0);
	EXPECT_EQ(um->dm_mapsize, 0u);
}

TEST_F(BusDma, LoadUio)
{
	bus_dmamap_t m = create(65536, 4, 65536, 0);
	char *a = (char *)MIPS_PHYS_TO_KSEG0(frame(40));
	char *b = (char *)MIPS_PHYS_TO_KSEG0(frame(45));
	// The null entry has no length and must be passed over without translating its address. The
	// residual count of 1000 limits the load, so the last entry gives only 700 of its 5000 bytes.
	struct iovec iov[3] = {{a, 300}, {nullptr, 0}, {b, 5000}};
	struct uio uio = {iov, 3, 0, 1000, UIO_SYSSPACE, UIO_WRITE, nullptr};
	ASSERT_EQ(_bus_dmamap_load_uio(pci, m, &uio, 0), 0);
	std::vector<std::pair<bus_addr_t, bus_size_t>> want = {{frame(40) + 0x80000000u, 300},
	    {frame(45) + 0x80000000u, 700}};
	EXPECT_EQ(segs(m), want);
	EXPECT_EQ(m->dm_mapsize, 1000u);

	// Nothing to transfer is a success with no segments, not an error, and it clears the segments
	// of the load before it.
	struct iovec empty[2] = {{a, 0}, {b, 0}};
	struct uio none = {empty, 2, 0, 0, UIO_SYSSPACE, UIO_WRITE, nullptr};
	ASSERT_EQ(_bus_dmamap_load_uio(pci, m, &none, 0), 0);
	EXPECT_EQ(m->dm_nsegs, 0);

	// User addresses mean nothing without a process to translate them, so a missing one is a panic
	// and not an error return.
	struct uio user = {iov, 3, 0, 1000, UIO_USERSPACE, UIO_READ, nullptr};
	EXPECT_EQ(panic_of([&] { _bus_dmamap_load_uio(pci, m, &user, 0); }),
	    "_bus_dmamap_load_uio: USERSPACE but no proc");
}

TEST_F(BusDma, Sync)
{
	vaddr_t buf = contiguous_buffer();
	// The segment size of one page keeps the pieces apart, so the expected cache calls come in
	// three pairs, for 100, 4096 and 1804 bytes.
	bus_dmamap_t m = create(65536, 3, 4096, 0);
	ASSERT_EQ(_bus_dmamap_load(pci, m, (void *)buf, 6000, nullptr, 0), 0);
	struct Case { int ops; bus_addr_t off; bus_size_t len; Calls want; };
	// Offsets count through the map and not within a segment. Offset 150 skips the 100-byte
	// segment and starts 50 bytes into the second; the range from 50 to 150 takes 50 bytes from
	// each. Before a device writes to memory, lines are written back as well as invalidated, so
	// that dirty bytes sharing a line with the buffer's edge survive. The POST operations expect
	// only the write buffer flush.
	const std::vector<Case> cases = {
		{BUS_DMASYNC_PREREAD, 0, 6000, {{"wbflush", 0, 0},
		    {"pdcache_wbinv_range", buf, 100}, {"sdcache_wbinv_range", buf, 100},
		    {"pdcache_wbinv_range", buf + 100, 4096}, {"sdcache_wbinv_range", buf + 100, 4096},
		    {"pdcache_wbinv_range", buf + 4196, 1804}, {"sdcache_wbinv_range", buf + 4196, 1804}}},
		{BUS_DMASYNC_PREWRITE, 150, 100, {{"wbflush", 0, 0},
		    {"pdcache_wb_range", buf + 150, 100}, {"sdcache_wb_range", buf + 150, 100}}},
		{BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE, 50, 100, {{"wbflush", 0, 0},
		    {"pdcache_wbinv_range", buf + 50, 50}, {"sdcache_wbinv_range", buf + 50, 50},
		    {"pdcache_wbinv_range", buf + 100, 50}, {"sdcache_wbinv_range", buf + 100, 50}}},
		{BUS_DMASYNC_POSTREAD, 0, 6000, {{"wbflush", 0, 0}}},
		{BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE, 0, 10, {{"wbflush", 0, 0}}},
	};
	for (const Case &c : cases) {
		// The log is shared and grows with each call, so it is emptied just before the sync that
		// is being checked.
		vxhost::cache_calls().clear();
		_bus_dmamap_sync(pci, m, c.off, c.len, c.ops);
		EXPECT_EQ(vxhost::cache_calls(), c.want) << c.ops << " " << c.off;
	}
	EXPECT_EQ(panic_of([&] { _bus_dmamap_sync(pci, m, 0, 10, BUS_DMASYNC_PREREAD | BUS_DMASYNC_POSTREAD); }),
	    "_bus_dmamap_sync: mix PRE and POST");
	// The offset must lie below the map size, so 6000 is already out. The length must be at least
	// 1 and end within the map: 10 + 5991 is 6001, one byte too many.
	EXPECT_EQ(panic_of([&] { _bus_dmamap_sync(pci, m, 6000, 1, BUS_DMASYNC_PREREAD); }),
	    "_bus_dmamap_sync: bad offset 6000 (map size is 6000)");
	EXPECT_EQ(panic_of([&] { _bus_dmamap_sync(pci, m, 10, 0, BUS_DMASYNC_PREREAD); }),
	    "_bus_dmamap_sync: bad length");
	EXPECT_EQ(panic_of([&] { _bus_dmamap_sync(pci, m, 10, 5991, BUS_DMASYNC_PREREAD); }),
	    "_bus_dmamap_sync: bad length");

	/* A KSEG1 buffer needs no cache work. */
	bus_dmamap_t u = create(65536, 3, 65536, 0);
	ASSERT_EQ(_bus_dmamap_load(pci, u, (void *)MIPS_PHYS_TO_KSEG1(frame(40)), 512, nullptr, 0), 0);
	// KSEG1 is uncached, so the load marks the map coherent and the sync leaves the cache alone.
	// The unload must drop the mark, or a cached buffer loaded later would miss its cache work.
	EXPECT_NE(u->_dm_flags & _BUS_DMAMAP_COHERENT, 0);
	vxhost::cache_calls().clear();
	_bus_dmamap_sync(pci, u, 0, 512, BUS_DMASYNC_PREREAD);
	EXPECT_EQ(vxhost::cache_calls(), (Calls{{"wbflush", 0, 0}}));
	_bus_dmamap_unload(pci, u);
	EXPECT_EQ(u->_dm_flags & _BUS_DMAMAP_COHERENT, 0);

	/* Another process's buffer: by index whatever the operation; the running one's: by address. */
	struct pmap *upm = Pmap::create();
	// The buffer's addresses are only meaningful in the address space of process 1, which is not
	// running at the first sync, so the cache cannot be worked on by address.
	vxhost::set_proc_pmap(&g_proc[1], upm);
	ASSERT_EQ(pmap_enter(upm, 0x10000, frame(42), VM_PROT_READ | VM_PROT_WRITE, 0), 0);
	bus_dmamap_t pm = create(65536, 3, 65536, 0);
	ASSERT_EQ(_bus_dmamap_load(pci, pm, (void *)0x10100, 0x200, &g_proc[1], 0), 0);
	vxhost::cache_calls().clear();
	_bus_dmamap_sync(pci, pm, 0, 0x200, BUS_DMASYNC_PREWRITE);
	EXPECT_EQ(vxhost::cache_calls(), (Calls{{"wbflush", 0, 0},
	    {"pdcache_wbinv_range_index", 0x10100, 0x200}, {"sdcache_wbinv_range_index", 0x10100, 0x200}}));
	// With the owner now running, the same sync can use the address and needs only a write back.
	curlwp = &g_lwp[1];
	vxhost::cache_calls().clear();
	_bus_dmamap_sync(pci, pm, 0, 0x200, BUS_DMASYNC_PREWRITE);
	EXPECT_EQ(vxhost::cache_calls(), (Calls{{"wbflush", 0, 0},
	    {"pdcache_wb_range", 0x10100, 0x200}, {"sdcache_wb_range", 0x10100, 0x200}}));
}

TEST_F(BusDma, Memory)
{
	size_t before = vxhost::pages_out();
	bus_dma_segment_t seg[4];
	int nseg = 0;
	// Ten bytes short of three pages, to show that the length is rounded up to whole pages. With
	// room for one segment only, the three pages must be contiguous.
	ASSERT_EQ(_bus_dmamem_alloc(&isa, 3 * PAGE_SIZE - 10, PAGE_SIZE, 0, seg, 1, &nseg, BUS_DMA_NOWAIT), 0);
	ASSERT_EQ(nseg, 1);
	EXPECT_EQ(seg[0].ds_len, 3 * PAGE_SIZE);
	// Segments from the allocator hold physical addresses; the window base is added only when the
	// memory is loaded into a map. The end must therefore lie below 8 MB.
	EXPECT_LT(seg[0].ds_addr + seg[0].ds_len, 0x800000u);
	EXPECT_EQ(vxhost::pages_out(), before + 3);

	caddr_t kva = nullptr;
	// A single segment needs no kernel virtual space: it is reached through KSEG1 when coherent
	// memory is asked for and through KSEG0 otherwise. Unmapping it then frees no address range.
	ASSERT_EQ(_bus_dmamem_map(&isa, seg, 1, 3 * PAGE_SIZE, &kva, BUS_DMA_COHERENT), 0);
	EXPECT_EQ((vaddr_t)kva, MIPS_PHYS_TO_KSEG1(seg[0].ds_addr));
	ASSERT_EQ(_bus_dmamem_map(&isa, seg, 1, 3 * PAGE_SIZE, &kva, 0), 0);
	EXPECT_EQ((vaddr_t)kva, MIPS_PHYS_TO_KSEG0(seg[0].ds_addr));
	_bus_dmamem_unmap(&isa, kva, 3 * PAGE_SIZE);
	EXPECT_TRUE(g_kva_freed.empty());
	// The result is a page frame number, two above the first page for an offset of two pages. An
	// offset of three pages is just past the end and gives -1.
	EXPECT_EQ(_bus_dmamem_mmap(&isa, seg, 1, 2 * PAGE_SIZE, 0, 0), (long)((seg[0].ds_addr >> 12) + 2));
	EXPECT_EQ(_bus_dmamem_mmap(&isa, seg, 1, 3 * PAGE_SIZE, 0, 0), -1);
	EXPECT_EQ(panic_of([&] { _bus_dmamem_mmap(&isa, seg, 1, 100, 0, 0); }), "_bus_dmamem_mmap: offset unaligned");
	_bus_dmamem_free(&isa, seg, nseg);
	EXPECT_EQ(vxhost::pages_out(), before);

	/* A hole in the free frames: two segments, mapped page by page in kernel virtual space. */
	struct vm_page *p0 = uvm_pagealloc(nullptr, 0, nullptr, 0);
	// Holding the pages on both sides and freeing this one leaves a hole of a single page. A
	// request for three pages then takes the hole and the two pages after p2.
	struct vm_page *p1 = uvm_pagealloc(nullptr, 0, nullptr, 0);
	struct vm_page *p2 = uvm_pagealloc(nullptr, 0, nullptr, 0);
	ASSERT_EQ(p1->pa, p0->pa + PAGE_SIZE);
	uvm_pagefree(p1);
	ASSERT_EQ(_bus_dmamem_alloc(&isa, 3 * PAGE_SIZE, PAGE_SIZE, 0, seg, 4, &nseg, 0), 0);
	ASSERT_EQ(nseg, 2);
	EXPECT_EQ(seg[0].ds_addr, p1->pa);
	EXPECT_EQ(seg[0].ds_len, PAGE_SIZE);
	EXPECT_EQ(seg[1].ds_addr, p2->pa + PAGE_SIZE);
	EXPECT_EQ(seg[1].ds_len, 2 * PAGE_SIZE);
	ASSERT_EQ(_bus_dmamem_map(&isa, seg, 2, 3 * PAGE_SIZE, &kva, BUS_DMA_COHERENT), 0);
	vaddr_t va = (vaddr_t)kva;
	ASSERT_GE(va, KVA);
	paddr_t pa = 0;
	// Consecutive virtual pages cross the gap in physical memory: the second page lies behind p2,
	// and the offset of 5 within the page is kept.
	ASSERT_TRUE(pmap_extract(pmap_kernel(), va + PAGE_SIZE + 5, &pa));
	EXPECT_EQ(pa, p2->pa + PAGE_SIZE + 5);
	EXPECT_EQ(entry(pmap_kernel(), va) & 0x38, CACHED) << "several-segment memory is mapped cached";
	EXPECT_NE(entry(pmap_kernel(), va) & 0x80000000u, 0u);

	bus_dmamap_t m = nullptr;
	ASSERT_EQ(_bus_dmamap_create(&isa, 3 * PAGE_SIZE, 3, 3 * PAGE_SIZE, 0, 0, &m), 0);
	maps.push_back(m);
	// Loading the mapping gives back the two physical runs: the first page alone, then the next
	// two merged, as they are adjacent.
	ASSERT_EQ(_bus_dmamap_load(&isa, m, kva, 3 * PAGE_SIZE, nullptr, 0), 0);
	ASSERT_EQ(m->dm_nsegs, 2);
	EXPECT_EQ(m->dm_segs[0].ds_addr, p1->pa + 0x800000u);
	EXPECT_EQ(m->dm_segs[1].ds_addr, p2->pa + PAGE_SIZE + 0x800000u);
	_bus_dmamap_unload(&isa, m);

	EXPECT_EQ(panic_of([&] { _bus_dmamem_unmap(&isa, kva + 4, 3 * PAGE_SIZE); }), "_bus_dmamem_unmap");
	// The length is rounded up to whole pages, so the freed range is three full pages even though
	// 100 bytes fewer were named.
	_bus_dmamem_unmap(&isa, kva, 3 * PAGE_SIZE - 100);
	ASSERT_EQ(g_kva_freed.size(), 1u);
	EXPECT_EQ(g_kva_freed[0], std::make_pair(va, (vsize_t)(3 * PAGE_SIZE)));
	EXPECT_FALSE(pmap_extract(pmap_kernel(), va, nullptr));
	// The segments hold three pages but only two are asked for. The panic comes when address space
	// has already been taken and pages entered.
	EXPECT_EQ(panic_of([&] { _bus_dmamem_map(&isa, seg, 2, 2 * PAGE_SIZE, &kva, 0); }),
	    "_bus_dmamem_map: size botch");
	// Clears what the interrupted mapping left in the last two pages handed out, as no unmap will
	// be done for it.
	pmap_remove(pmap_kernel(), g_kva_next - 2 * PAGE_SIZE, g_kva_next);
	// Without address space the mapping fails but the pages stay with the caller, who still has to
	// free them below.
	g_kva_fail = true;
	EXPECT_EQ(_bus_dmamem_map(&isa, seg, 2, 3 * PAGE_SIZE, &kva, 0), ENOMEM);
	_bus_dmamem_free(&isa, seg, nseg);
	uvm_pagefree(p0);
	uvm_pagefree(p2);
	EXPECT_EQ(vxhost::pages_out(), before);

	// No page may be handed out now, so the allocation itself must fail. The limit is set back so
	// that it does not outlast this check.
	vxhost::set_page_limit(0);
	EXPECT_EQ(_bus_dmamem_alloc(&isa, PAGE_SIZE, PAGE_SIZE, 0, seg, 1, &nseg, BUS_DMA_NOWAIT), ENOMEM);
	vxhost::set_page_limit(-1);
}

/*
 * Packet chains. Internal data lies in its mbuf, so a record is placed around the data
 * address a case names; a record with external storage lies in frame 90 and points at it.
 */
enum Kind { HDR, HDR_EXT, DATA, EXT };
// One mbuf of a chain to build: how it stores its data, the address of its first data byte and its
// length.
struct Buf {
	Kind kind;
	vaddr_t data;
	int32_t len;
};

// Adds mbuf chains to the fixture. The records are written straight into simulated memory, without
// an mbuf allocator, so a case can choose the exact address of its data.
class BusDmaMbuf : public BusDma {
protected:
	static vaddr_t k0(int n, vaddr_t off) { return MIPS_PHYS_TO_KSEG0(frame(n)) + off; }
	static bus_addr_t pci_bus(paddr_t pa) { return pa + 0x80000000u; }

	// A pktlen below zero sets the packet length to the sum of the buffers; another value lets the
	// header disagree with the data. The list must not be empty, as the head is read at the end.
	static struct mbuf *chain(const std::vector<Buf> &bufs, int32_t pktlen = -1)
	{
		struct mbuf *head = nullptr, **link = &head;
		int32_t sum = 0;
		// Counts the external records only, 512 bytes apart, so eight fit in frame 90. Each call
		// starts again at the first, so a new chain overwrites the external records of the one
		// before.
		int slot = 0;
		for (const Buf &b : bufs) {
			bool hdr = b.kind == HDR || b.kind == HDR_EXT;
			bool ext = b.kind == HDR_EXT || b.kind == EXT;
			// For internal data the record lies in front of the data: with data at offset 0 of a
			// frame, the record begins in the frame before, which a case must not use for anything
			// else.
			vaddr_t at;
			if (ext)
				at = MIPS_PHYS_TO_KSEG0(frame(90)) + 512 * (vaddr_t)slot++;
			else	/* the data a few bytes into its area, the record aligned */
				at = (b.data - (hdr ? offsetof(struct mbuf, m_pktdat) :
				    offsetof(struct mbuf, m_dat))) & ~(vaddr_t)7;
			struct mbuf *m = (struct mbuf *)at;
			::memset(m, 0, offsetof(struct mbuf, m_dat));
			m->m_data = (caddr_t)b.data;
			m->m_len = b.len;
			m->m_type = hdr ? 2 : 1;
			if (hdr) {
				m->m_flags |= M_PKTHDR;
				// The clearing above stops at m_dat, so the packet header needs its own.
				m->m_pkthdr = {};
			}
			if (ext) {
				m->m_flags |= MB_EXTERNAL;
				m->m_extbuf = {};
				m->m_extbuf.eb_base = (caddr_t)b.data;
				m->m_extbuf.eb_size = (size_t)b.len;
				// Linked to itself, the record is the only reference to its storage.
				m->m_extbuf.eb_nextref = m->m_extbuf.eb_prevref = m;
			}
			*link = m;
			link = &m->m_next;
			sum += b.len;
		}
		// A chain that starts without a packet header gets no length, which the last check of
		// Chains relies on.
		if (head->m_flags & M_PKTHDR)
			head->m_pkthdr.len = pktlen < 0 ? sum : pktlen;
		return head;
	}
};

TEST_F(BusDmaMbuf, Chains)
{
	/* Page-array storage over three scattered pages of kernel virtual space; one more unmapped. */
	const vaddr_t kva = KVA + 0x300000;
	// The same scattered frames as in LoadPiecesAndSegments. The page after them stays unmapped
	// for the case without a translation.
	const paddr_t pages[3] = {frame(50), frame(48), frame(60)};
	for (int i = 0; i < 3; i++)
		pmap_kenter_pa(kva + (vaddr_t)i * PAGE_SIZE, pages[i], VM_PROT_READ | VM_PROT_WRITE);
	const paddr_t high = (paddr_t)(kSegs[1].first + 1300) << 12;
	ASSERT_GE(high, 0x800000u);

	using Segs = std::vector<std::pair<bus_addr_t, bus_size_t>>;
	const bus_addr_t b70 = pci_bus(frame(70)), b71 = pci_bus(frame(71)), b73 = pci_bus(frame(73));
	/* A header mbuf's last 100 bytes end its page; two halves of a cluster follow in the next. */
	const std::vector<Buf> across = {{HDR, k0(70, PAGE_SIZE - 100), 100},
	    {EXT, k0(71, 0), 2048}, {EXT, k0(71, 2048), 1000}};
	struct Case {
		const char *what;
		bool isa;
		std::vector<Buf> bufs;
		int32_t pktlen;	/* -1: the sum of the lengths */
		bus_size_t size;
		int nsegs;
		bus_size_t maxsegsz, boundary;
		Segs want;
		int error;
	};
	// The merging rules are those of a plain load, applied across mbufs: 100 + 2048 + 1000 become
	// one segment of 3148, or three when the limit is 2048. The scattered case uses all four
	// segments: 40, 100, 4096 and 1804. The size check goes by the packet header, so a length of
	// 101 is refused by a map of 100 although the data has only 100 bytes. When a later mbuf
	// fails, the segments of the earlier ones are dropped too.
	const std::vector<Case> cases = {
		{"one header mbuf", false, {{HDR, k0(70, 100), 60}}, -1, 65536, 4, 65536, 0,
		    {{b70 + 100, 60}}, 0},
		{"a cluster in the header mbuf", false, {{HDR_EXT, k0(71, 0), 2048}}, -1, 65536, 4,
		    65536, 0, {{b71, 2048}}, 0},
		{"contiguous across a page", false, across, -1, 65536, 4, 65536, 0,
		    {{b70 + PAGE_SIZE - 100, 3148}}, 0},
		{"merging limited by the segment size", false, across, -1, 65536, 4, 2048, 0,
		    {{b70 + PAGE_SIZE - 100, 100}, {b71, 2048}, {b71 + 2048, 1000}}, 0},
		{"merging limited by the boundary", false, across, -1, 65536, 4, 65536, 4096,
		    {{b70 + PAGE_SIZE - 100, 100}, {b71, 3048}}, 0},
		{"too few segments", false, across, -1, 65536, 2, 2048, 0, {}, EFBIG},
		/* The first mbuf with data starts the first segment, whichever mbuf that is. */
		{"empty mbufs skipped", false, {{HDR, k0(70, 0), 0}, {DATA, k0(72, 500), 0},
		    {EXT, k0(73, 0), 300}, {DATA, k0(74, 16), 0}, {EXT, k0(73, 300), 200}}, -1, 65536,
		    4, 65536, 0, {{b73, 500}}, 0},
		{"only empty mbufs", false, {{HDR, k0(70, 0), 0}, {EXT, k0(73, 0), 0}}, -1, 65536, 4,
		    65536, 0, {}, 0},
		{"scattered page-array storage", false, {{HDR, k0(70, 8), 40},
		    {EXT, kva + PAGE_SIZE - 100, 6000}}, -1, 65536, 4, 65536, 0,
		    {{b70 + 8, 40}, {pci_bus(pages[0]) + PAGE_SIZE - 100, 100}, {pci_bus(pages[1]), 4096},
		    {pci_bus(pages[2]), 1804}}, 0},
		{"packet as long as the map", false, {{HDR, k0(70, 0), 100}}, 100, 100, 4, 65536, 0,
		    {{b70, 100}}, 0},
		{"packet longer than the map", false, {{HDR, k0(70, 0), 100}}, 101, 100, 4, 65536, 0,
		    {}, EINVAL},
		{"storage without a translation", false, {{HDR, k0(70, 0), 100},
		    {EXT, kva + 3 * PAGE_SIZE + 8, 100}}, -1, 65536, 4, 65536, 0, {}, EINVAL},
		{"inside the ISA window", true, {{HDR, k0(70, 20), 100}}, -1, 65536, 4, 65536, 0,
		    {{frame(70) + 20 + 0x800000u, 100}}, 0},
		{"above the ISA window", true, {{HDR, k0(70, 0), 100},
		    {EXT, MIPS_PHYS_TO_KSEG0(high), 512}}, -1, 65536, 4, 65536, 0, {}, EINVAL},
	};
	for (const Case &c : cases) {
		bus_dma_tag_t t = c.isa ? &isa : pci;
		bus_dmamap_t m = nullptr;
		ASSERT_EQ(_bus_dmamap_create(t, c.size, c.nsegs, c.maxsegsz, c.boundary, 0, &m), 0);
		maps.push_back(m);
		struct mbuf *m0 = chain(c.bufs, c.pktlen);
		EXPECT_EQ(_bus_dmamap_load_mbuf(t, m, m0, 0), c.error) << c.what;
		EXPECT_EQ(segs(m), c.want) << c.what;
		EXPECT_EQ(m->dm_mapsize, c.error ? (bus_size_t)0 : (bus_size_t)m0->m_pkthdr.len) << c.what;
		for (int i = 0; i < m->dm_nsegs; i++) {
			/* Each segment names the kernel address of its first byte. */
			vaddr_t va = m->dm_segs[i]._ds_vaddr;
			// Dropping the top three bits turns a KSEG0 address into its physical address.
			// Addresses from KVA up are mapped page by page and have to be looked up.
			paddr_t pa = va & 0x1fffffff;
			if (va >= KVA) {
				ASSERT_TRUE(pmap_extract(pmap_kernel(), va, &pa)) << c.what;
			}
			EXPECT_EQ(pa - t->_physbase + t->_wbase, m->dm_segs[i].ds_addr) << c.what << " " << i;
		}
	}
	pmap_kremove(kva, 3 * PAGE_SIZE);

	EXPECT_EQ(panic_of([&] {
		// The length to check against the map is in the packet header, so a chain that begins with
		// a plain mbuf cannot be loaded.
		_bus_dmamap_load_mbuf(pci, create(65536, 4, 65536, 0), chain({{DATA, k0(70, 0), 10}}), 0);
	}), "_bus_dmamap_load_mbuf: no packet header");
}

/* A packet loaded where a KSEG1 or a process buffer was: kernel memory, cached. */
TEST_F(BusDmaMbuf, AfterOtherBuffers)
{
	// This one map is loaded four times with no unload between, so each load has to replace what
	// the one before left in the flags and the process.
	bus_dmamap_t m = create(65536, 4, 65536, 0);
	const Calls wb = {{"wbflush", 0, 0}, {"pdcache_wb_range", k0(70, 0), 100},
	    {"sdcache_wb_range", k0(70, 0), 100}};

	// Marks the map coherent. If that outlived the packet load, the sync would skip the cache and
	// the device could read old memory.
	ASSERT_EQ(_bus_dmamap_load(pci, m, (void *)MIPS_PHYS_TO_KSEG1(frame(40)), 512, nullptr, 0), 0);
	ASSERT_EQ(_bus_dmamap_load_mbuf(pci, m, chain({{HDR, k0(70, 0), 100}}), 0), 0);
	vxhost::cache_calls().clear();
	_bus_dmamap_sync(pci, m, 0, 100, BUS_DMASYNC_PREWRITE);
	EXPECT_EQ(vxhost::cache_calls(), wb) << "the packet's lines must be written back";

	struct pmap *upm = Pmap::create();
	vxhost::set_proc_pmap(&g_proc[1], upm);
	ASSERT_EQ(pmap_enter(upm, 0x10000, frame(42), VM_PROT_READ | VM_PROT_WRITE, 0), 0);
	// Ties the map to process 1. If that stayed, the sync would treat the packet's kernel
	// addresses as another process's and work by index.
	ASSERT_EQ(_bus_dmamap_load(pci, m, (void *)0x10100, 0x200, &g_proc[1], 0), 0);
	ASSERT_EQ(_bus_dmamap_load_mbuf(pci, m, chain({{HDR, k0(70, 0), 100}}), 0), 0);
	EXPECT_EQ(m->_dm_proc, nullptr);
	vxhost::cache_calls().clear();
	_bus_dmamap_sync(pci, m, 0, 100, BUS_DMASYNC_PREWRITE);
	EXPECT_EQ(vxhost::cache_calls(), wb) << "a kernel buffer is synced by address";
}

} // namespace
