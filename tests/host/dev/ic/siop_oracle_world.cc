/*
 * Stands in for the machine around the driver: C callbacks in a bus-space tag and a DMA tag turn
 * the driver's calls into accesses to the simulated chip and to host memory. DMA loads and
 * allocations enter windows in a map keyed by bus address, and the chip's own reads and writes are
 * resolved through that same map. The callbacks carry no context, so they find their world through
 * g_world, which the constructor sets. After attach(), repeated calls to step() alternate between
 * serving the interrupt line and advancing the clock. Misuse is mostly logged in strays, so a run
 * can go on and be judged afterwards.
 */
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "tests/host/dev/ic/siop_oracle_world.h"

#include "dev/ic/siop_script.h"
#include "dev/pci/siop_pcivar.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"

namespace sioporacle {

World *g_world;

namespace {

using namespace vx;

uint64_t
reg_read(bus_size_t o, unsigned size)
{
	uint64_t v = 0;
	if (!g_world->chip.mem_read(World::kBar + (uint32_t)o, size, v))
		g_world->strays.push_back("register read outside the chip");
	return v;
}
void
reg_write(bus_size_t o, unsigned size, uint64_t v)
{
	if (!g_world->chip.mem_write(World::kBar + (uint32_t)o, size, v))
		g_world->strays.push_back("register write outside the chip");
}
// The handle is ignored in all six accessors: the offset from kBar alone selects the register,
// which is why attach() can pass handle 0.
uint8_t r1(void *, bus_space_handle_t, bus_size_t o) { return (uint8_t)reg_read(o, 1); }
uint16_t r2(void *, bus_space_handle_t, bus_size_t o) { return (uint16_t)reg_read(o, 2); }
uint32_t r4(void *, bus_space_handle_t, bus_size_t o) { return (uint32_t)reg_read(o, 4); }
void w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v) { reg_write(o, 1, v); }
void w2(void *, bus_space_handle_t, bus_size_t o, uint16_t v) { reg_write(o, 2, v); }
void w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v) { reg_write(o, 4, v); }

int
d_create(bus_dma_tag_t, bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t boundary, int,
    bus_dmamap_t *mp)
{
	// The map type already holds one segment, so only nsegs - 1 more are added. calloc leaves
	// dm_nsegs at 0, which the other callbacks read as "not loaded".
	size_t bytes = sizeof(mips_bus_dmamap) + (size_t)(nsegs - 1) * sizeof(bus_dma_segment_t);
	auto *m = static_cast<bus_dmamap_t>(std::calloc(1, bytes));
	m->_dm_size = size;
	m->_dm_segcnt = nsegs;
	m->_dm_maxmaxsegsz = maxsegsz;
	m->dm_maxsegsz = maxsegsz;
	m->_dm_boundary = boundary;
	g_world->maps_.insert(m);
	*mp = m;
	return 0;
}

void
d_unload(bus_dma_tag_t, bus_dmamap_t m)
{
	// Only windows made by d_load are listed here. A buffer inside DMA memory has no entry, so its
	// window outlives the unload and stays until d_free.
	auto it = g_world->loads_.find(m);
	if (it != g_world->loads_.end()) {
		for (uint32_t b : it->second)
			g_world->windows_.erase(b);
		g_world->loads_.erase(it);
	}
	m->dm_nsegs = 0;
	m->dm_mapsize = 0;
}

void
d_destroy(bus_dma_tag_t t, bus_dmamap_t m)
{
	if (m->dm_nsegs != 0) {
		g_world->strays.push_back("a DMA map destroyed while loaded");
		d_unload(t, m);
	}
	g_world->maps_.erase(m);
	std::free(m);
}

int
d_load(bus_dma_tag_t t, bus_dmamap_t m, void *buf, bus_size_t len, struct proc *, int)
{
	if (m->dm_nsegs != 0) {
		g_world->strays.push_back("a DMA map loaded twice");
		return EINVAL;
	}
	if (len > m->_dm_size)
		return EINVAL;
	auto *b = static_cast<uint8_t *>(buf);
	// Inside DMA memory: its window, one segment.
	for (auto &[bus, w] : g_world->windows_) {
		// The whole buffer must lie in the allocation; one that runs past its end falls through to
		// the page-by-page path.
		if (w.dmamem && b >= w.host && b + len <= w.host + w.len) {
			m->dm_segs[0].ds_addr = bus + (uint32_t)(b - w.host);
			m->dm_segs[0].ds_len = len;
			m->dm_segs[0]._ds_vaddr = (vaddr_t)b;
			m->dm_nsegs = 1;
			m->dm_mapsize = len;
			return 0;
		}
	}
	// Anywhere else: a window per host page piece.
	std::vector<uint32_t> made;
	bus_size_t done = 0;
	int n = 0;
	while (done < len) {
		uintptr_t p = (uintptr_t)(b + done);
		// A piece ends at the next host page boundary: 1024 bytes starting at page offset 3584
		// give a piece of 512, then another 512 at offset 0 of the next page.
		uint32_t piece = (uint32_t)std::min<bus_size_t>(len - done, 4096 - (p & 4095));
		// Too many pieces: the windows made so far are withdrawn, and dm_nsegs is still 0, so the
		// map stays unloaded and can be tried again.
		if (n == m->_dm_segcnt) {
			for (uint32_t w : made)
				g_world->windows_.erase(w);
			return EFBIG;
		}
		uint32_t bus = g_world->place(b + done, piece, false);
		made.push_back(bus);
		m->dm_segs[n].ds_addr = bus;
		m->dm_segs[n].ds_len = piece;
		m->dm_segs[n]._ds_vaddr = (vaddr_t)(b + done);
		n++;
		done += piece;
	}
	m->dm_nsegs = n;
	m->dm_mapsize = len;
	g_world->loads_[m] = made;
	(void)t;
	return 0;
}

// Coherent: the chip works on the host bytes themselves.
void d_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int) {}

int
d_alloc(bus_dma_tag_t, bus_size_t size, bus_size_t, bus_size_t, bus_dma_segment_t *segs, int, int *rsegs,
    int)
{
	// Rounded up to whole pages, 4097 becoming 8192, because aligned_alloc wants a multiple of the
	// alignment.
	size_t bytes = (size + 4095) & ~(size_t)4095;
	auto *host = static_cast<uint8_t *>(std::aligned_alloc(4096, bytes));
	std::memset(host, 0, bytes);
	uint32_t bus = g_world->place(host, (uint32_t)bytes, true);
	segs[0].ds_addr = bus;
	segs[0].ds_len = bytes;
	segs[0]._ds_vaddr = (vaddr_t)host;
	*rsegs = 1;
	return 0;
}

int
d_map(bus_dma_tag_t, bus_dma_segment_t *segs, int, size_t, caddr_t *kva, int)
{
	// Matches only the exact start address that d_alloc returned, not an address inside the
	// window.
	auto it = g_world->windows_.find((uint32_t)segs[0].ds_addr);
	if (it == g_world->windows_.end())
		return EINVAL;
	*kva = reinterpret_cast<caddr_t>(it->second.host);
	return 0;
}

void d_unmap(bus_dma_tag_t, caddr_t, size_t) {}

void
d_free(bus_dma_tag_t, bus_dma_segment_t *segs, int)
{
	// place() moves on to higher addresses and does not reuse old ones, so a stale address finds
	// no window and the host block is not freed again.
	auto it = g_world->windows_.find((uint32_t)segs[0].ds_addr);
	if (it == g_world->windows_.end()) {
		g_world->strays.push_back("DMA memory freed twice");
		return;
	}
	std::free(it->second.host);
	g_world->windows_.erase(it);
}

} // namespace

World::World()
{
	g_world = this;
	std::memset((void *)&sc, 0, sizeof sc);
	pci.set_host(this);
	pci.attach(1, 0, &chip);
	// Register 0x14 receives the address the accessors add to each offset; 0x0006 in the command
	// register then enables memory decoding and bus mastering.
	chip.config_write(0x14, kBar, 0xf);
	chip.config_write(0x04, 0x0006, 0x3);
	regs.bs_r_1 = r1, regs.bs_r_2 = r2, regs.bs_r_4 = r4;
	regs.bs_w_1 = w1, regs.bs_w_2 = w2, regs.bs_w_4 = w4;
	dmat._dmamap_create = d_create, dmat._dmamap_destroy = d_destroy;
	dmat._dmamap_load = d_load, dmat._dmamap_unload = d_unload, dmat._dmamap_sync = d_sync;
	dmat._dmamem_alloc = d_alloc, dmat._dmamem_map = d_map;
	dmat._dmamem_unmap = d_unmap, dmat._dmamem_free = d_free;
}

World::~World()
{
	// The driver has no detach: what it allocated goes with the world.
	while (siop_cbd *cbd = tailq_first(&sc.cmds)) {
		tailq_remove(&sc.cmds, cbd, &siop_cbd::next);
		free(cbd->cmds, M_DEVBUF);
		free(cbd, M_DEVBUF);
	}
	for (siop_common_target *&ct : sc.sc_c.targets) {
		// The cast relies on the common part being at the start of siop_target.
		auto *t = reinterpret_cast<siop_target *>(ct);
		if (t == nullptr)
			continue;
		for (siop_lun *&l : t->siop_lun)
			free(l, M_DEVBUF);
		// A switch belongs either to a target or to lunsw_list, so this loop and the next free
		// different ones.
		free(t->lunsw, M_DEVBUF);
		free(t, M_DEVBUF);
		ct = nullptr;
	}
	while (siop_lunsw *sw = tailq_first(&sc.lunsw_list)) {
		tailq_remove(&sc.lunsw_list, sw, &siop_lunsw::next);
		free(sw, M_DEVBUF);
	}
	// Other windows point into buffers the world does not own.
	for (auto &[bus, w] : windows_)
		if (w.dmamem)
			std::free(w.host);
	for (bus_dmamap_t m : maps_)
		std::free(m);
	// A world constructed later may have taken over the pointer; it must keep it.
	if (g_world == this)
		g_world = nullptr;
}

void
World::attach()
{
	// What the PCI front end does for the board's chip before handing over.
	const siop_product *pp = siop_lookup_product(sim::Siop53c810::kVendor | sim::Siop53c810::kDevice << 16,
	    sim::Siop53c810::kRevision);
	siop_common_softc &c = sc.sc_c;
	std::strcpy(c.sc_dev.dv_xname, "siop0");
	c.features = pp->features;
	c.maxburst = pp->maxburst;
	c.maxoff = pp->maxoff;
	c.clock_div = pp->clock_div;
	c.clock_period = pp->clock_period;
	c.ram_size = (int)pp->ram_size;
	c.sc_reset = siop_pci_reset;
	c.sc_rt = &regs;
	c.sc_rh = 0;
	c.sc_raddr = kBar;
	c.sc_dmat = &dmat;
	siop_attach(&sc);
}

bool
World::step()
{
	if (line.level) {
		int s = splbio();
		int claimed = siop_intr(&sc);
		splx(s);
		// Returning false ends a caller's loop, which would otherwise spin on a line that nobody
		// lowers.
		if (!claimed) {
			strays.push_back("the interrupt line is up and the routine finds nothing");
			return false;
		}
		interrupts++;
		return true;
	}
	uint64_t e = chip.next_event();
	if (e == UINT64_MAX)
		return false;
	// Time never goes back: an event already due is run at the current time.
	if (e > clock.cycles())
		clock.set(e);
	chip.tick(clock.cycles());
	return true;
}

size_t
World::maps_loaded() const
{
	size_t n = 0;
	for (bus_dmamap_t m : maps_)
		n += m->dm_nsegs != 0;
	return n;
}

uint32_t
World::place(uint8_t *host, uint32_t len, bool dmamem)
{
	// A gap of a page between windows, and the host page offset kept.
	uint32_t bus = ((next_bus_ + 4095) & ~4095u) + (uint32_t)((uintptr_t)host & 4095);
	// With next_bus_ at 0x00100000, 512 bytes at page offset 0xe00 land at 0x00100e00 and
	// next_bus_ becomes 0x00102000. An overrun of up to a page therefore hits no window.
	next_bus_ = bus + len + 4096;
	windows_[bus] = {bus, len, host, dmamem};
	return bus;
}

World::Window *
World::find(uint32_t addr, unsigned size)
{
	// upper_bound gives the first window starting above addr, so the one before it is the only
	// candidate, as windows do not overlap.
	auto it = windows_.upper_bound(addr);
	if (it == windows_.begin())
		return nullptr;
	--it;
	Window &w = it->second;
	// The sums are 64-bit so that an access near the top of the address space cannot wrap; one
	// straddling the window's end is refused.
	if (addr < w.bus || (uint64_t)addr + size > (uint64_t)w.bus + w.len)
		return nullptr;
	return &w;
}

void
World::check_write(uint32_t addr, unsigned size)
{
	// mem_write has already found this window, so the result is not tested for null.
	Window *w = find(addr, size);
	if (!w->dmamem || w->bus == (uint32_t)sc.sc_c.sc_scriptaddr)
		return;
	// The status byte only from the status phase's move (DSP is past it then); an
	// extended message's data reaching it is one too long for the buffer.
	uint64_t dsp = 0;
	chip.mem_read(kBar + sim::Siop53c810::DSP, 4, dsp);
	// The move instruction is 8 bytes long, hence the + 8.
	bool status_move = dsp == sc.sc_c.sc_scriptaddr + siop_script_status + 8;
	for (unsigned i = 0; i < size; i++) {
		uint32_t off = addr + i - w->bus;
		uint32_t in = off % (uint32_t)sizeof(siop_xfer);
		// Bytes 16 to 31 are open to the chip and 32 only during the status move. With 332-byte
		// areas, offset 364 is byte 32 of area 1. The tail of the block after the last area is not
		// checked.
		if (off / sizeof(siop_xfer) < SIOP_NCMDPB && (in < 16 || in > 32 || (in == 32 && !status_move))) {
			char m[96];
			std::snprintf(m, sizeof m, "chip wrote byte %u of command area %u", in,
			    (unsigned)(off / sizeof(siop_xfer)));
			strays.push_back(m);
		}
	}
}

bool
World::mem_read(uint32_t addr, unsigned size, uint64_t &value)
{
	Window *w = find(addr, size);
	if (w == nullptr) {
		char m[64];
		std::snprintf(m, sizeof m, "chip read at 0x%08x outside every window", addr);
		strays.push_back(m);
		return false;
	}
	// Cleared first, because the copy fills only size bytes of the eight.
	value = 0;
	std::memcpy(&value, w->host + (addr - w->bus), size);
	return true;
}

bool
World::mem_write(uint32_t addr, unsigned size, uint64_t value)
{
	Window *w = find(addr, size);
	if (w == nullptr) {
		char m[64];
		std::snprintf(m, sizeof m, "chip write at 0x%08x outside every window", addr);
		strays.push_back(m);
		return false;
	}
	// This only records: a write it objects to is still carried out below.
	check_write(addr, size);
	std::memcpy(w->host + (addr - w->bus), &value, size);
	return true;
}

} // namespace sioporacle
