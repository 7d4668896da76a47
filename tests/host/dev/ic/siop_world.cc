/*
 * Joins the driver to a simulated chip so tests can run real transfers without hardware.
 * Bus-space, DMA and kernel service functions all find their state through one global World
 * pointer, which the World constructor sets while it fills the driver's function tables. A test
 * then attaches the driver, builds transfers and submits them. run() alternates between serving
 * the interrupt line and moving the clock to the chip's next event, until scsipi_done has recorded
 * what the test waits for.
 */
#include "tests/host/dev/ic/siop_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "tests/host/dev/ic/siop_fakes.h"
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/kernel.h"
#include "kern/callout.h"
#include "dev/pci/siop_pcivar.h"

using namespace vx;

namespace siopworld {

namespace {

World *g_world;

uint64_t bar_read(unsigned o, unsigned size)
{
	uint64_t v = 0;
	EXPECT_TRUE(g_world->chip.mem_read(kBar + o, size, v)) << std::hex << o;
	return v;
}
void bar_write(unsigned o, unsigned size, uint64_t v) { g_world->chip.mem_write(kBar + o, size, v); }

uint8_t r1(void *, bus_space_handle_t, bus_size_t o) { return (uint8_t)bar_read((unsigned)o, 1); }
uint16_t r2(void *, bus_space_handle_t, bus_size_t o) { return (uint16_t)bar_read((unsigned)o, 2); }
uint32_t r4(void *, bus_space_handle_t, bus_size_t o) { return (uint32_t)bar_read((unsigned)o, 4); }
void w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v) { bar_write((unsigned)o, 1, v); }
void w2(void *, bus_space_handle_t, bus_size_t o, uint16_t v) { bar_write((unsigned)o, 2, v); }
void w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v) { bar_write((unsigned)o, 4, v); }

// Hands out a single segment however many the caller permits. An alignment of 0 becomes 8, since
// Arena::alloc divides by it.
int d_alloc(bus_dma_tag_t, bus_size_t size, bus_size_t align, bus_size_t, bus_dma_segment_t *sg, int, int *rseg,
    int)
{
	uint8_t *p = g_world->mem.alloc((uint32_t)size, (uint32_t)(align ? align : 8));
	if (p == nullptr)
		return ENOMEM;
	sg->ds_addr = g_world->mem.bus(p);
	sg->ds_len = size;
	*rseg = 1;
	return 0;
}
int d_map(bus_dma_tag_t, bus_dma_segment_t *sg, int, size_t, caddr_t *kva, int)
{
	*kva = (caddr_t)&g_world->mem.ram[sg->ds_addr - kArenaBase];
	return 0;
}
void d_unmap(bus_dma_tag_t, caddr_t, size_t) {}
void d_free(bus_dma_tag_t, bus_dma_segment_t *, int) {}
int d_create(bus_dma_tag_t, bus_size_t size, int nsegs, bus_size_t maxseg, bus_size_t boundary, int flags,
    bus_dmamap_t *mp)
{
	// The map structure already holds the first segment, so only nsegs - 1 more are added.
	size_t bytes = sizeof(mips_bus_dmamap) + sizeof(bus_dma_segment_t) * (size_t)(nsegs - 1);
	auto *m = (bus_dmamap_t)malloc(bytes, M_DEVBUF, M_ZEROED);
	m->_dm_size = size;
	m->_dm_segcnt = nsegs;
	m->_dm_maxmaxsegsz = maxseg;
	m->dm_maxsegsz = maxseg;
	m->_dm_boundary = boundary;
	m->_dm_flags = flags;
	*mp = m;
	return 0;
}
void d_destroy(bus_dma_tag_t, bus_dmamap_t m) { free(m, M_DEVBUF); }
// Cuts the buffer into consecutive segments of at most seg_max bytes. With seg_max 0x10000, a load
// of 0x18000 bytes gives segments of 0x10000 and 0x8000. A map created for one segment ignores
// seg_max, as it could not hold a split. Running out of segments returns EFBIG before dm_nsegs and
// dm_mapsize are touched.
int d_load(bus_dma_tag_t, bus_dmamap_t m, void *buf, bus_size_t len, struct proc *, int)
{
	// Bus addresses come from plain pointer subtraction, which means nothing for a buffer outside
	// the arena.
	if (!g_world->mem.holds(buf, len) || len > m->_dm_size)
		return EINVAL;
	uint32_t limit = m->_dm_segcnt > 1 ? g_world->seg_max : (uint32_t)len;
	uint32_t at = g_world->mem.bus(buf), left = (uint32_t)len;
	int n = 0;
	// The n == 0 test lets a zero-length load through once, giving one segment of length 0.
	while (left > 0 || n == 0) {
		if (n == m->_dm_segcnt)
			return EFBIG;
		uint32_t take = left < limit ? left : limit;
		m->dm_segs[n].ds_addr = at;
		m->dm_segs[n].ds_len = take;
		n++;
		at += take, left -= take;
		if (take == 0)
			break;
	}
	m->dm_nsegs = n;
	m->dm_mapsize = len;
	return 0;
}
void d_unload(bus_dma_tag_t, bus_dmamap_t m)
{
	m->dm_nsegs = 0;
	m->dm_mapsize = 0;
}
void d_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int) {}

} // namespace

bool Arena::mem_read(uint32_t a, unsigned size, uint64_t &v)
{
	// The lower bound is tested first because the unsigned subtraction would wrap for an address
	// below the base.
	if (a < kArenaBase || a - kArenaBase + size > ram.size())
		return false;
	// The copy fills only `size` bytes of v, so the rest must be cleared beforehand.
	v = 0;
	std::memcpy(&v, &ram[a - kArenaBase], size);
	return true;
}

bool Arena::mem_write(uint32_t a, unsigned size, uint64_t v)
{
	if (a < kArenaBase || a - kArenaBase + size > ram.size())
		return false;
	std::memcpy(&ram[a - kArenaBase], &v, size);
	return true;
}

uint8_t *Arena::alloc(uint32_t size, uint32_t align)
{
	// Rounds up to the next multiple of align: next = 13 with align 8 gives (13 + 7) / 8 * 8 = 16.
	// A failed request leaves next alone, so a smaller one may still fit.
	uint32_t at = (next + align - 1) / align * align;
	if (at + size > ram.size())
		return nullptr;
	next = at + size;
	return &ram[at];
}

World *current() { return g_world; }

World::World()
{
	g_world = this;
	// These fixture globals outlive a World, so each new one starts them afresh.
	siopfix::modes.clear();
	siopfix::resets = 0;
	pci.set_host(&mem);
	pci.attach(1, 0, &chip);
	// Config offset 0x14 is the second PCI base address register. It must hold kBar before any
	// register access, since bar_read and bar_write address the chip there.
	chip.config_write(0x14, kBar, 0xf);
	chip.config_write(0x04, 0x0006, 0x3);	// memory space and bus master

	// sc has no initializer in the class, so it is cleared here, before any field is filled.
	std::memset((void *)&sc, 0, sizeof sc);
	std::strcpy(sc.sc_c.sc_dev.dv_xname, "siop0");
	regs.bs_r_1 = r1, regs.bs_r_2 = r2, regs.bs_r_4 = r4;
	regs.bs_w_1 = w1, regs.bs_w_2 = w2, regs.bs_w_4 = w4;
	dmat._dmamem_alloc = d_alloc, dmat._dmamem_map = d_map, dmat._dmamem_unmap = d_unmap;
	dmat._dmamem_free = d_free, dmat._dmamap_create = d_create, dmat._dmamap_destroy = d_destroy;
	dmat._dmamap_load = d_load, dmat._dmamap_unload = d_unload, dmat._dmamap_sync = d_sync;
}

World::~World()
{
	// If a newer World has taken over the pointer, destroying the older one must not clear it.
	if (g_world == this)
		g_world = nullptr;
}

// The tweak runs after the product fields are set, so it can override them, and before siop_attach
// reads them. A failed ASSERT returns only from this function; the calling test carries on.
void World::attach(const std::function<void(siop_softc &)> &tweak)
{
	// What the PCI front end fills in for the board's 53c810a.
	const siop_product *pp = siop_lookup_product(0x1000 | (uint32_t)sim::Siop53c810::kDevice << 16,
	    sim::Siop53c810::kRevision);
	ASSERT_NE(pp, nullptr);
	sc.sc_c.features = pp->features;
	sc.sc_c.maxburst = pp->maxburst;
	sc.sc_c.maxoff = pp->maxoff;
	sc.sc_c.clock_div = pp->clock_div;
	sc.sc_c.clock_period = pp->clock_period;
	sc.sc_c.ram_size = (int)pp->ram_size;
	sc.sc_c.sc_reset = siop_pci_reset;
	sc.sc_c.sc_rt = &regs;
	sc.sc_c.sc_dmat = &dmat;
	if (tweak)
		tweak(sc);
	siop_attach(&sc);
	ASSERT_NE(sc.sc_c.sc_script, nullptr) << "attach failed";
	siop_scsipi_request(&sc.sc_c.sc_chan, ADAPTER_REQ_GROW_RESOURCES, nullptr);
}

// Builds a transfer without starting it; the World owns it. The CDB may be at most 16 bytes. With
// len 0 there is no data buffer and no direction flag is added.
Xfer *World::xfer(int target, int lun, std::vector<uint8_t> cdb, uint32_t len, bool in, uint32_t control)
{
	auto x = std::make_unique<Xfer>();
	x->periph.periph_channel = &sc.sc_c.sc_chan;
	x->periph.periph_target = target;
	x->periph.periph_lun = lun;
	uint8_t *c = mem.alloc(16);
	std::memcpy(c, cdb.data(), cdb.size());
	x->xs.xs_periph = &x->periph;
	x->xs.xs_cmd = c;
	x->xs.xs_cmdlen = (int)cdb.size();
	if (len) {
		x->data = mem.alloc(len);
		x->xs.xs_data = x->data;
		x->xs.xs_datalen = (int)len;
		control |= in ? XS_CTL_DATA_IN : XS_CTL_DATA_OUT;
	}
	x->xs.xs_resid = (int32_t)len;
	x->xs.xs_control = control;
	x->xs.xs_timeout = 10000;
	// The raw pointer stays valid as xfers_ grows, because only the unique_ptr moves, not the
	// Xfer.
	by_xs[&x->xs] = x.get();
	xfers_.push_back(std::move(x));
	return xfers_.back().get();
}

// Resets the result fields so that an Xfer can be submitted again. Its done count is kept, so
// run_all would take a resubmitted transfer as finished unless the caller clears it.
void World::submit(Xfer *x)
{
	x->xs.xs_status = 0;
	x->xs.xs_error = XS_NOERROR;
	x->xs.xs_resid = x->xs.xs_datalen;
	siop_scsipi_request(&sc.sc_c.sc_chan, ADAPTER_REQ_RUN_XFER, &x->xs);
}

bool World::run(const std::function<bool()> &pred, int limit)
{
	for (int served = 0; !pred();) {
		// A raised line is served before time moves on. The limit stops a line that never drops
		// from looping forever.
		if (line.level) {
			if (served++ >= limit)
				return false;
			intr_calls++;
			EXPECT_EQ(siop_intr(&sc), 1) << "the line was up";
			continue;
		}
		uint64_t e = chip.next_event();
		if (e == UINT64_MAX)
			return pred();
		if (e > clock.cycles())
			clock.set(e);
		chip.tick(clock.cycles());
	}
	return true;
}

bool World::run_all(std::initializer_list<Xfer *> xs)
{
	std::vector<Xfer *> v(xs);
	return run([&] {
		for (Xfer *x : v)
			if (!x->done)
				return false;
		return true;
	});
}

// Stops early when the interrupt line rises and leaves it unserved for a later run().
void World::idle(uint64_t ns)
{
	uint64_t until = clock.cycles() + clock.cycles_for_ns(ns);
	while (clock.cycles() < until && !line.level) {
		uint64_t e = chip.next_event();
		clock.set(e < until ? std::max(e, clock.cycles()) : until);
		chip.tick(clock.cycles());
	}
}

bool World::fire_timeout(Xfer *x)
{
	auto it = callouts.find(&x->xs.xs_callout);
	if (it == callouts.end() || !it->second.armed)
		return false;
	// Disarmed before the call, so a handler that re-arms the same callout keeps its new setting.
	it->second.armed = false;
	it->second.fn(it->second.arg);
	return true;
}

uint8_t World::reg(unsigned off)
{
	uint64_t v = 0;
	chip.mem_read(kBar + off, 1, v);
	return (uint8_t)v;
}

void World::set_reg(unsigned off, uint8_t v) { chip.mem_write(kBar + off, 1, v); }

Images::~Images()
{
	for (auto &p : paths)
		::unlink(p.c_str());
}

std::string Images::make(uint32_t blocks, uint8_t seed)
{
	char p[] = "/tmp/siop_world_XXXXXX";
	int fd = ::mkstemp(p);
	EXPECT_GE(fd, 0);
	std::vector<uint8_t> f((size_t)blocks * 512);
	// The i / 512 term makes neighbouring blocks differ; without it each block would repeat, as
	// 512 times any factor is 0 modulo 256. With seed 1, blocks 0 and 1 begin with bytes 1 and 2.
	for (size_t i = 0; i < f.size(); i++)
		f[i] = (uint8_t)(i * (5 + seed) + i / 512 + seed);
	EXPECT_EQ(::write(fd, f.data(), f.size()), (ssize_t)f.size());
	::close(fd);
	paths.push_back(p);
	return p;
}

} // namespace siopworld

// The mid layer and kernel services the driver calls.
namespace vx {
int hz = 100;

void scsipi_done(struct scsipi_xfer *xs)
{
	xs->xs_status = xs->xs_status | XS_STS_DONE;
	auto *w = siopworld::g_world;
	w->done.push_back(xs);
	// Transfers not built by World::xfer have no entry here and appear only in the done list.
	auto it = w->by_xs.find(xs);
	if (it != w->by_xs.end())
		it->second->done++;
}
void scsipi_channel_freeze(struct scsipi_channel *, int n) { siopworld::g_world->frozen += n; }
void scsipi_channel_thaw(struct scsipi_channel *, int n) { siopworld::g_world->frozen -= n; }
struct scsipi_periph *scsipi_lookup_periph(struct scsipi_channel *, int target, int lun)
{
	// One shared object stands for every present peripheral, so callers can rely only on null or
	// non-null.
	static scsipi_periph p;
	auto &m = siopworld::g_world->periphs;
	auto it = m.find({target, lun});
	return it != m.end() && it->second ? &p : nullptr;
}
// Only records the callout, replacing an earlier setting. Simulated time never expires it;
// fire_timeout does.
void callout_reset(struct callout *c, int ticks, void (*fn)(void *), void *arg)
{
	siopworld::g_world->callouts[c] = {fn, arg, ticks, true};
}
void callout_stop(struct callout *c)
{
	auto &m = siopworld::g_world->callouts;
	auto it = m.find(c);
	if (it != m.end())
		it->second.armed = false;
}
// Interrupts are not served here, so a line raised during the wait stays up until run() sees it.
void delay(unsigned int us)
{
	// The chip runs on while the driver waits (a polled transfer waits for it so).
	auto *w = siopworld::g_world;
	uint64_t until = w->clock.cycles() + w->clock.cycles_for_ns((uint64_t)us * 1000);
	while (w->clock.cycles() < until) {
		uint64_t e = w->chip.next_event();
		w->clock.set(e < until ? std::max(e, w->clock.cycles()) : until);
		w->chip.tick(w->clock.cycles());
	}
}
void scsipi_print_cdb(const uint8_t *cdb) { printf("0x%02x", cdb[0]); }
int scsiprint(void *, const char *) { return 0; }
struct device *config_found_sm_loc(struct device *, const char *, const int *, void *, cfprint_t, cfsubmatch_loc_t)
{
	return nullptr;
}
} // namespace vx
