// The 53c8xx script memory: the program loaded and patched, and the reselection
// switches built in it word by word (reselect entries, lun switches growing at the
// bottom of free space, tag switches taken from the top), their limits, and what a
// departing target gives back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/kernel.h"
#include "dev/ic/siopvar.h"
#include "dev/ic/siop_script.h"
#include "host.h"

using namespace vx;

namespace {

constexpr uint32_t kAddr = 0x80010000;	// the script page as the chip sees it

// Register writes of a reset: kept, reads answer 0.
std::vector<std::pair<unsigned, uint32_t>> g_writes;
uint8_t rd1(void *, bus_space_handle_t, bus_size_t) { return 0; }
void wr1(void *, bus_space_handle_t, bus_size_t o, uint8_t v) { g_writes.emplace_back((unsigned)o, v); }
void wr4(void *, bus_space_handle_t, bus_size_t o, uint32_t v) { g_writes.emplace_back((unsigned)o, v); }

class SiopSw : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::memset((void *)&sc, 0, sizeof sc);
		std::strcpy(sc.sc_c.sc_dev.dv_xname, "siop0");
		sc.sc_c.sc_script = mem;
		sc.sc_c.sc_scriptaddr = kAddr;
		sc.sc_c.ram_size = 4096;
		sc.sc_c.sc_chan.chan_ntargets = 8;
		tailq_init(&sc.lunsw_list);
		tag.bs_r_1 = rd1, tag.bs_w_1 = wr1, tag.bs_w_4 = wr4;
		sc.sc_c.sc_rt = &tag;
		g_writes.clear();
		siop_script_load(&sc);
	}
	// A target record as the request routine makes it, with its switch entry.
	siop_target *add_target(int t, bool tagged)
	{
		auto *st = (siop_target *)malloc(sizeof(siop_target), M_DEVBUF, M_ZEROED);
		st->target_c.id = 3u << 24 | (uint32_t)t << 16;
		st->target_c.flags = tagged ? TARF_TAG : 0;
		sc.sc_c.targets[t] = &st->target_c;
		st->lunsw = siop_get_lunsw(&sc);
		EXPECT_NE(st->lunsw, nullptr);
		siop_add_reselsw(&sc, t);
		return st;
	}
	siop_lun *add_lun(siop_target *st, int t, int lun)
	{
		st->siop_lun[lun] = (siop_lun *)malloc(sizeof(siop_lun), M_DEVBUF, M_ZEROED);
		siop_add_dev(&sc, t, lun);
		return st->siop_lun[lun];
	}
	std::vector<uint32_t> words(unsigned at, unsigned n) { return {mem + at, mem + at + n}; }

	uint32_t mem[1024] = {};
	siop_softc sc;
	bus_space_tag tag{};
};

TEST_F(SiopSw, ProgramLoadedAndPatched)
{
	for (unsigned i = 0; i < 360; i++) {
		bool patched = i == 175 || i == 183 || i == 191;
		EXPECT_EQ(mem[i], patched ? kAddr + 1432 : siop_script[i]) << i;
	}
	EXPECT_EQ(sc.script_free_lo, 360);
	EXPECT_EQ(sc.script_free_hi, 1024);
	// The LED places get the fragments only on a chip with the LED.
	sc.sc_c.features = SF_CHIP_LED0;
	siop_script_load(&sc);
	EXPECT_EQ(words(26, 2), words(136, 2));
	EXPECT_EQ(mem[26], siop_led_on[0]);
	EXPECT_EQ(mem[132], siop_led_off[0]);
}

TEST_F(SiopSw, UntaggedTargetItsSwitchAndLuns)
{
	siop_target *st = add_target(3, false);
	EXPECT_EQ(st->lunsw->lunsw_off, 360);
	EXPECT_EQ(st->reseloff, 568 / 4);
	EXPECT_EQ(words(142, 2), (std::vector<uint32_t>{0x800c0083, kAddr + 4 * 360 + 24}));
	// The lun switch: the timings from the identity word, the return call patched.
	EXPECT_EQ(mem[360], 0x78030300u);
	EXPECT_EQ(mem[362], 0x78050000u);
	EXPECT_EQ(mem[369], kAddr + 696);
	EXPECT_EQ(words(370, 2), (std::vector<uint32_t>{0x98080000, 0xff81}));
	siop_lun *l0 = add_lun(st, 3, 0);
	siop_lun *l1 = add_lun(st, 3, 1);
	EXPECT_EQ(l0->reseloff, 370);
	EXPECT_EQ(l0->siop_tag[0].reseloff, 370);
	EXPECT_EQ(l1->reseloff, 372);
	// Entries not yet patched lead on to the interrupt (through the later entries).
	EXPECT_EQ(words(370, 6), (std::vector<uint32_t>{0x800c0000, kAddr + 4 * 372, 0x800c0001, kAddr + 4 * 374,
	    0x98080000, 0xff81}));
	EXPECT_EQ(st->lunsw->lunsw_size, 16);
	EXPECT_EQ(sc.script_free_lo, 376);
	// Adding a LUN twice changes nothing.
	siop_add_dev(&sc, 3, 1);
	EXPECT_EQ(sc.script_free_lo, 376);
	// New timings reach the switch.
	st->target_c.id = 0x33030800;
	siop_update_scntl3(&sc, &st->target_c);
	EXPECT_EQ(mem[360], 0x78033300u);
	EXPECT_EQ(mem[362], 0x78050800u);
}

TEST_F(SiopSw, SwitchNotAtTheLowMarkGetsNoLuns)
{
	siop_target *a = add_target(1, false);
	add_lun(a, 1, 0);
	siop_target *b = add_target(2, false);	// its switch comes after a's
	add_lun(b, 2, 0);
	int lo = sc.script_free_lo;
	siop_lun *late = add_lun(a, 1, 4);
	EXPECT_EQ(late->reseloff, 0) << "found through interrupt 0xff81 instead";
	EXPECT_EQ(sc.script_free_lo, lo);
	EXPECT_EQ(words((unsigned)a->lunsw->lunsw_off + 12, 2), (std::vector<uint32_t>{0x98080000, 0xff81}));
}

TEST_F(SiopSw, TaggedLunsTake36WordsFromTheTop)
{
	siop_target *st = add_target(0, true);
	for (int lun = 0; lun < 3; lun++) {
		SCOPED_TRACE(lun);
		int hi = sc.script_free_hi;
		siop_lun *l = add_lun(st, 0, lun);
		EXPECT_EQ(sc.script_free_hi, hi - 36);
		unsigned tsw = (unsigned)sc.script_free_hi;
		// The tag switch, every tag's jump leading to its final 0xff82 interrupt.
		std::vector<uint32_t> want(tag_switch, tag_switch + 36);
		for (int t = 0; t < SIOP_NTAG; t++)
			want[2 * (unsigned)t + 3] = kAddr + 4 * (tsw + 34);
		EXPECT_EQ(words(tsw, 36), want);
		EXPECT_EQ(want[34], tag_switch[34]);
		EXPECT_EQ(mem[l->reseloff + 1], kAddr + 4 * tsw);
		for (int t = 0; t < SIOP_NTAG; t++)
			EXPECT_EQ(l->siop_tag[t].reseloff, (int)tsw + 2 * t + 2);
	}
	EXPECT_EQ(sc.script_free_hi, 1024 - 3 * 36);
}

TEST_F(SiopSw, RoomIsKeptForTheOtherTargets)
{
	siop_target *st = add_target(0, false);	// lun switch 360-371, lo 372
	// lo + 12 * (8 targets - 1 in use - 1) + 2 must stay below the high mark.
	struct Row {
		int hi;
		bool added;
	} rows[] = {{372 + 74, false}, {372 + 75, true}};
	for (auto &r : rows) {
		SCOPED_TRACE(r.hi);
		sc.script_free_hi = r.hi;
		siop_lun *l = add_lun(st, 0, 0);
		EXPECT_EQ(l->reseloff != 0, r.added);
		free(l, M_DEVBUF);
		st->siop_lun[0] = nullptr;
	}
	// No room for another lun switch at all.
	sc.script_free_hi = sc.script_free_lo + 12;
	EXPECT_EQ(siop_get_lunsw(&sc), nullptr);
}

TEST_F(SiopSw, DepartingTargetGivesItsEntriesBack)
{
	siop_target *a = add_target(4, false);
	add_lun(a, 4, 0);
	add_lun(a, 4, 1);
	siop_lunsw *sw = a->lunsw;
	int off = sw->lunsw_off;
	siop_del_dev(&sc, 4, 0);
	EXPECT_EQ(sc.sc_c.targets[4], &a->target_c) << "a LUN is left";
	siop_del_dev(&sc, 4, 1);
	EXPECT_EQ(sc.sc_c.targets[4], nullptr);
	EXPECT_EQ(mem[568 / 4], SIOP_RESELSW_FREE);
	EXPECT_EQ(sc.sc_ntargets, 0);
	EXPECT_EQ(tailq_first(&sc.lunsw_list), sw);
	// The next target reuses the switch and the entry.
	int lo = sc.script_free_lo;
	siop_target *b = add_target(6, false);
	EXPECT_EQ(b->lunsw, sw);
	EXPECT_EQ(b->lunsw->lunsw_off, off);
	EXPECT_EQ(sc.script_free_lo, lo);
	EXPECT_EQ(mem[568 / 4], 0x800c0086u);
}

TEST_F(SiopSw, ResetRebuildsEveryTargetAndStartsIdle)
{
	siop_target *a = add_target(2, false);
	add_lun(a, 2, 0);
	add_lun(a, 2, 3);
	siop_target *b = add_target(5, true);
	add_lun(b, 5, 0);
	siop_target *c = add_target(6, false);
	add_lun(c, 6, 0);
	siop_del_dev(&sc, 6, 0);	// a switch on the free list
	mem[200] = 0xdeadbeef;		// a scheduler slot in use
	g_writes.clear();
	siop_reset(&sc);
	EXPECT_EQ(mem[200], siop_script[200]) << "slots are free again";
	EXPECT_TRUE(tailq_empty(&sc.lunsw_list));
	EXPECT_EQ(sc.sc_ntargets, 2);
	// Target 2 first again: its switch at 360 with both LUNs, then target 5's.
	EXPECT_EQ(a->lunsw->lunsw_off, 360);
	EXPECT_EQ(words(142, 2), (std::vector<uint32_t>{0x800c0082, kAddr + 4 * 360 + 24}));
	EXPECT_EQ(a->siop_lun[0]->reseloff, 370);
	EXPECT_EQ(a->siop_lun[3]->reseloff, 372);
	EXPECT_EQ(mem[373], kAddr + 4 * 374);
	EXPECT_EQ(words(374, 2), (std::vector<uint32_t>{0x98080000, 0xff81}));
	EXPECT_EQ(b->lunsw->lunsw_off, 376);
	EXPECT_EQ(mem[144], 0x800c0085u);
	EXPECT_EQ(sc.script_free_hi, 1024 - 36);
	EXPECT_EQ(mem[146], SIOP_RESELSW_FREE);
	// The chip was reset first and the script started at the idle entry last.
	ASSERT_FALSE(g_writes.empty());
	EXPECT_EQ(g_writes.front(), std::make_pair(0x14u, 0x40u));
	EXPECT_EQ(g_writes.back(), std::make_pair((unsigned)SIOP_DSP, kAddr + 480));
}

TEST_F(SiopSw, FifteenTargetsFillTheSwitch)
{
	sc.sc_c.sc_chan.chan_ntargets = 16;
	for (int t = 0; t < 15; t++)
		add_target(t, false);
	auto *extra = (siop_target *)malloc(sizeof(siop_target), M_DEVBUF, M_ZEROED);
	sc.sc_c.targets[15] = &extra->target_c;
	extra->lunsw = siop_get_lunsw(&sc);
	EXPECT_THROW(siop_add_reselsw(&sc, 15), vxhost::Panic);
}

} // namespace

namespace {

// DMA whose steps can fail: memory alloc, map, the block's map create and load, and the
// nth per-command map create (counting from 1 over all creates after the block's).
struct Dma {
	int fail = 0;		// 1 alloc, 2 map, 3 create, 4 load, 5 the nth command map
	int fail_nth = 0;
	int creates = 0, destroys = 0, unloads = 0, unmaps = 0, frees = 0, cmd_creates = 0;
	alignas(8) uint8_t page[4096];
};
Dma *g_dma;

int d_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t, bus_dma_segment_t *sg, int, int *r, int)
{
	sg->ds_addr = 0x00200000, sg->ds_len = 4096, *r = 1;
	return g_dma->fail == 1 ? ENOMEM : 0;
}
int d_map(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, caddr_t *k, int)
{
	*k = (caddr_t)g_dma->page;
	return g_dma->fail == 2 ? ENOMEM : 0;
}
int d_create(bus_dma_tag_t, bus_size_t s, int, bus_size_t, bus_size_t, int, bus_dmamap_t *m)
{
	bool block = s == 4096;
	if (block && g_dma->fail == 3)
		return ENOMEM;
	if (!block && g_dma->fail == 5 && ++g_dma->cmd_creates == g_dma->fail_nth)
		return ENOMEM;
	*m = (bus_dmamap_t)malloc(sizeof(mips_bus_dmamap), M_DEVBUF, M_ZEROED);
	g_dma->creates++;
	return 0;
}
void d_destroy(bus_dma_tag_t, bus_dmamap_t m)
{
	free(m, M_DEVBUF);
	g_dma->destroys++;
}
int d_load(bus_dma_tag_t, bus_dmamap_t m, void *, bus_size_t, struct proc *, int)
{
	m->dm_nsegs = 1;
	m->dm_segs[0].ds_addr = 0x80200000;
	return g_dma->fail == 4 ? EFBIG : 0;
}
void d_unload(bus_dma_tag_t, bus_dmamap_t) { g_dma->unloads++; }
void d_unmap(bus_dma_tag_t, caddr_t, size_t) { g_dma->unmaps++; }
void d_free(bus_dma_tag_t, bus_dma_segment_t *, int) { g_dma->frees++; }

class SiopCbd : public SiopSw {
protected:
	void SetUp() override
	{
		SiopSw::SetUp();
		tailq_init(&sc.free_list);
		tailq_init(&sc.cmds);
		dt._dmamem_alloc = d_alloc, dt._dmamem_map = d_map, dt._dmamap_create = d_create;
		dt._dmamap_destroy = d_destroy, dt._dmamap_load = d_load, dt._dmamap_unload = d_unload;
		dt._dmamem_unmap = d_unmap, dt._dmamem_free = d_free;
		sc.sc_c.sc_dmat = &dt;
		g_dma = &dma;
	}
	int free_count()
	{
		int n = 0;
		for (siop_cmd *c = tailq_first(&sc.free_list); c; c = tailq_next(c, &siop_cmd::next))
			n++;
		return n;
	}
	mips_bus_dma_tag dt{};
	Dma dma;
};

TEST_F(SiopCbd, BlockOfTwelveWithTheirTables)
{
	siop_morecbd(&sc);
	EXPECT_EQ(sc.sc_c.sc_adapt.adapt_openings, 12);
	ASSERT_EQ(free_count(), 12);
	int i = 0;
	for (siop_cmd *c = tailq_first(&sc.free_list); c; c = tailq_next(c, &siop_cmd::next), i++) {
		SCOPED_TRACE(i);
		uint32_t dsa = 0x80200000 + 332 * (uint32_t)i;
		EXPECT_EQ(c->dsa, dsa);
		EXPECT_EQ((void *)c->xfer, (void *)(dma.page + 332 * i));
		EXPECT_EQ(c->saved_offset, -1);
		const uint32_t *w = c->xfer->resel;
		// load_dsa's four DSA bytes, its jumps and the slot-free word.
		for (unsigned b = 0; b < 4; b++)
			EXPECT_EQ(w[2 * b], 0x78100000u | b << 16 | ((dsa >> (8 * b)) & 0xff) << 8);
		EXPECT_EQ(w[13], kAddr);
		EXPECT_EQ(w[17], kAddr + 480);
		EXPECT_EQ(w[19], dsa + 324);
		EXPECT_EQ(w[22], kAddr + 904);
		EXPECT_EQ(((const uint32_t *)c->xfer)[81], 0x80000000u);
		const siop_common_xfer &t = c->xfer->siop_tables;
		EXPECT_EQ(t.t_msgin.count, 1u);
		EXPECT_EQ(t.t_msgin.addr, dsa + 16);
		EXPECT_EQ(t.t_extmsgin.count, 2u);
		EXPECT_EQ(t.t_extmsgin.addr, dsa + 17);
		EXPECT_EQ(t.t_extmsgdata.addr, dsa + 19);
		EXPECT_EQ(t.t_msgout.addr, dsa);
		EXPECT_EQ(t.t_status.addr, dsa + 32);
		EXPECT_EQ(t.status, 0xffu);
	}
	EXPECT_EQ(dma.creates, 1 + 24);
}

TEST_F(SiopCbd, PartialFailureLeavesNothingBehind)
{
	struct Row {
		int fail, nth;
		const char *printed;
		int frees, unmaps, unloads;
	} rows[] = {
		{1, 0, "siop0: unable to allocate cbd DMA memory, error = 12\n", 0, 0, 0},
		{2, 0, "siop0: unable to map cbd DMA memory, error = 12\n", 1, 0, 0},
		{3, 0, "siop0: unable to create cbd DMA map, error = 12\n", 1, 1, 0},
		{4, 0, "siop0: unable to load cbd DMA map, error = 27\n", 1, 1, 0},
		// The sixth command's data map: five commands were already queued.
		{5, 11, "siop0: unable to create data DMA map for cbd: error 12\n", 1, 1, 1},
		// The sixth command's command map.
		{5, 12, "siop0: unable to create cmd DMA map for cbd 12\n", 1, 1, 1},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.printed);
		dma = Dma{};
		dma.fail = r.fail, dma.fail_nth = r.nth;
		vxhost::console_clear();
		siop_morecbd(&sc);
		EXPECT_EQ(vxhost::console(), r.printed);
		EXPECT_EQ(free_count(), 0) << "no command of a released block stays queued";
		EXPECT_TRUE(tailq_empty(&sc.cmds));
		EXPECT_EQ(sc.sc_c.sc_adapt.adapt_openings, 0);
		EXPECT_EQ(dma.creates, dma.destroys) << "every map made is destroyed";
		EXPECT_EQ(dma.frees, r.frees);
		EXPECT_EQ(dma.unmaps, r.unmaps);
		EXPECT_EQ(dma.unloads, r.unloads);
	}
	// A later block still works.
	dma = Dma{};
	siop_morecbd(&sc);
	EXPECT_EQ(free_count(), 12);
}

} // namespace

// The request routine and the scheduler over the script page and a block of commands;
// the mid layer, the callout and the interrupt routine are recorded.
namespace {

struct Mid {
	std::vector<scsipi_xfer *> done;
	int frozen = 0;
	int callout_ticks = -1;
	int intr_calls = 0, intr_done_after = 0;
	scsipi_xfer *intr_xs = nullptr;
	bool periph_present = true;
	int cmd_load_fail = 0, data_load_fail = 0;	// error to return
	int syncs = 0;
} *g_mid;

int r_load(bus_dma_tag_t, bus_dmamap_t m, void *, bus_size_t len, struct proc *, int)
{
	bool cmdmap = len <= 16;
	int e = cmdmap ? g_mid->cmd_load_fail : g_mid->data_load_fail;
	if (e)
		return e;
	m->dm_nsegs = 1, m->dm_mapsize = len;
	m->dm_segs[0].ds_addr = cmdmap ? 0x00300000 : 0x00400000;
	m->dm_segs[0].ds_len = len;
	return 0;
}
void r_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int) { g_mid->syncs++; }
void r_printaddr(scsipi_periph *p) { vx::printf("(%d:%d) ", p->periph_target, p->periph_lun); }
const scsipi_bus_ops r_bustype = {SCSIPI_BUSTYPE_SCSI, nullptr, nullptr, r_printaddr, nullptr};

class SiopReq : public SiopCbd {
protected:
	void SetUp() override
	{
		SiopCbd::SetUp();
		g_mid = &mid;
		sc.sc_c.clock_div = 3;
		sc.sc_c.sc_chan.chan_nluns = 8;
		sc.sc_c.sc_chan.chan_adapter = &sc.sc_c.sc_adapt;
		sc.sc_c.sc_chan.chan_bustype = &r_bustype;
		sc.sc_c.sc_adapt.adapt_dev = &sc.sc_c.sc_dev;
		sc.sc_c.sc_adapt.adapt_request = siop_scsipi_request;
		siop_morecbd(&sc);	// the blocks' maps load with d_load
		dt._dmamap_load = r_load, dt._dmamap_sync = r_sync;
		g_writes.clear();
	}
	scsipi_xfer *xfer(int target, int lun, uint32_t control = XS_CTL_DATA_IN, int tag_id = 0)
	{
		auto p = std::make_unique<scsipi_periph>();
		p->periph_channel = &sc.sc_c.sc_chan;
		p->periph_target = target, p->periph_lun = lun;
		auto x = std::make_unique<scsipi_xfer>();
		x->xs_periph = p.get();
		x->xs_control = control;
		x->xs_cmd = cdb, x->xs_cmdlen = 10;
		x->xs_data = data, x->xs_datalen = 512;
		x->xs_timeout = 10000;
		x->xs_tag_id = (uint8_t)tag_id;
		x->xs_tag_type = (control & XS_CTL_SIMPLE_TAG) ? MSG_SIMPLE_Q_TAG : 0;
		periphs.push_back(std::move(p));
		xfers.push_back(std::move(x));
		return xfers.back().get();
	}
	void run(scsipi_xfer *x) { siop_scsipi_request(&sc.sc_c.sc_chan, ADAPTER_REQ_RUN_XFER, x); }
	uint32_t slot(int i, int w) { return mem[160 / 4 + 2 * i + w]; }
	siop_cmd *active(int target, int lun, int tag)
	{
		auto *t = (siop_target *)sc.sc_c.targets[target];
		return t->siop_lun[lun]->siop_tag[tag].active;
	}
	uint8_t cdb[16] = {0x28};
	uint8_t data[512];
	std::vector<std::unique_ptr<scsipi_periph>> periphs;
	std::vector<std::unique_ptr<scsipi_xfer>> xfers;
	Mid mid;
};

TEST_F(SiopReq, CommandGoesIntoASlotAndWakesTheScript)
{
	scsipi_xfer *x = xfer(2, 0);
	run(x);
	ASSERT_TRUE(mid.done.empty());
	siop_cmd *c = active(2, 0, 0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->cmd_c.status, CMDST_ACTIVE);
	EXPECT_EQ(free_count(), 11);
	// A new target: probing, its identity word, its reselect entry.
	EXPECT_EQ(sc.sc_c.targets[2]->status, TARST_PROBING);
	EXPECT_EQ(sc.sc_c.targets[2]->id, 3u << 24 | 2u << 16);
	EXPECT_EQ(mem[568 / 4], 0x800c0082u);
	// Slot 0 jumps to the command's select entry; its load_dsa frees slot 0.
	EXPECT_EQ(slot(0, 0), 0x80080000u);
	EXPECT_EQ(slot(0, 1), (uint32_t)c->dsa + 288);
	EXPECT_EQ(c->xfer->resel[20], kAddr + 160);
	// No switch entry yet (the mid layer's transfer mode adds it): nothing to patch.
	EXPECT_EQ(((siop_target *)sc.sc_c.targets[2])->siop_lun[0]->reseloff, 0);
	// The table: IDENTIFY with disconnect, the data segment.
	EXPECT_EQ(c->xfer->siop_tables.msg_out[0], 0xc0);
	EXPECT_EQ(c->xfer->siop_tables.data[0].addr, 0x00400000u);
	EXPECT_EQ(mid.callout_ticks, 10000 * hz / 1000);
	ASSERT_FALSE(g_writes.empty());
	EXPECT_EQ(g_writes.back(), (std::pair<unsigned, uint32_t>{0x14, 0x20}));
	EXPECT_EQ(sc.sc_currschedslot, 0);

	// After the transfer mode the LUN has its entry; the next command's reselection
	// jumps straight to its table.
	scsipi_xfer_mode xm{};
	xm.xm_target = 2;
	siop_scsipi_request(&sc.sc_c.sc_chan, ADAPTER_REQ_SET_XFER_MODE, &xm);
	EXPECT_EQ(sc.sc_c.targets[2]->status, TARST_ASYNC);
	int off = ((siop_target *)sc.sc_c.targets[2])->siop_lun[0]->reseloff;
	ASSERT_GT(off, 0);
	((siop_target *)sc.sc_c.targets[2])->siop_lun[0]->siop_tag[0].active = nullptr;
	c->xfer->siop_tables.status = 0;
	siop_scsicmd_end(c);
	run(xfer(2, 0));
	siop_cmd *c2 = active(2, 0, 0);
	ASSERT_NE(c2, nullptr);
	EXPECT_EQ(mem[off + 1], (uint32_t)c2->dsa + 272);
	EXPECT_EQ(slot(1, 0), 0x80080000u) << "slot 0 still waits for the script";

	// Slots 0 and 1 still wait: the next command takes slot 2.
	run(xfer(3, 0));
	EXPECT_EQ(slot(2, 0), 0x80080000u);
	EXPECT_EQ(slot(2, 1), (uint32_t)active(3, 0, 0)->dsa + 288);
	EXPECT_EQ(sc.sc_currschedslot, 2);
}

TEST_F(SiopReq, SlotSearchDoesNotWrap)
{
	struct Row {
		int current;
		bool current_used;
		std::vector<int> used;	// other slots in use
		int want;		// -1: requeued
	} rows[] = {
		{39, true, {}, -1},		// the edge: nothing past 39, slot 0 not looked at
		{39, false, {0}, 1},		// a free current slot: search from 0
		{5, true, {6, 7}, 8},
		{38, true, {}, 39},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.current);
		for (int i = 0; i < SIOP_NSLOTS; i++)
			mem[40 + 2 * i] = 0x80000000u;
		sc.sc_currschedslot = r.current;
		if (r.current_used)
			mem[40 + 2 * r.current] = 0x80080000u;
		for (int u : r.used)
			mem[40 + 2 * u] = 0x80080000u;
		mid.done.clear();
		sc.sc_flags = 0;
		int frozen = mid.frozen;
		int free_before = free_count();
		scsipi_xfer *x = xfer(4, 0);
		run(x);
		if (r.want < 0) {
			ASSERT_EQ(mid.done.size(), 1u);
			EXPECT_EQ(x->xs_error, (uint32_t)XS_REQUEUE);
			EXPECT_EQ(mid.frozen, frozen + 1);
			EXPECT_TRUE(sc.sc_flags & SCF_CHAN_NOSLOT);
			EXPECT_EQ(free_count(), free_before) << "the command is free again";
			EXPECT_EQ(active(4, 0, 0), nullptr);
			EXPECT_EQ(mid.callout_ticks, -1) << "no callout for a command not started";
		} else {
			EXPECT_TRUE(mid.done.empty());
			EXPECT_EQ(slot(r.want, 0), 0x80080000u);
			EXPECT_EQ(sc.sc_currschedslot, r.want);
			EXPECT_EQ(mid.frozen, frozen);
			// Done with it: the target's tag slot is cleared as completion would.
			siop_cmd *c = active(4, 0, 0);
			((siop_target *)sc.sc_c.targets[4])->siop_lun[0]->siop_tag[0].active = nullptr;
			c->xfer->siop_tables.status = 0;
			siop_scsicmd_end(c);
		}
		mid.callout_ticks = -1;
	}
}

TEST_F(SiopReq, TimeoutTicks)
{
	struct Row {
		int ms, ticks;
	} rows[] = {
		{10000, 1000},		// hz 100
		{0x1ffff, 13107},	// 131071 ms: still ms * hz / 1000
		{0x20000, 13100},	// from here hz * whole seconds
		{1, 1},			// never below one tick
		{0, 1},
	};
	ASSERT_EQ(hz, 100);
	for (auto &r : rows) {
		SCOPED_TRACE(r.ms);
		scsipi_xfer *x = xfer(1, 0);
		x->xs_timeout = r.ms;
		run(x);
		EXPECT_EQ(mid.callout_ticks, r.ticks);
		siop_cmd *c = active(1, 0, 0);
		((siop_target *)sc.sc_c.targets[1])->siop_lun[0]->siop_tag[0].active = nullptr;
		c->xfer->siop_tables.status = 0;
		siop_scsicmd_end(c);
	}
}

TEST_F(SiopReq, FailuresEndTheTransferAndKeepTheCommand)
{
	struct Row {
		int cmd_fail, data_fail;
		uint32_t error;
		const char *printed;
	} rows[] = {
		{35, 0, XS_DRIVER_STUFFUP, "siop0: unable to load cmd DMA map: 35\n"},
		{0, 27, XS_DRIVER_STUFFUP, "siop0: unable to load cmd DMA map: 27\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.printed);
		mid.cmd_load_fail = r.cmd_fail, mid.data_load_fail = r.data_fail;
		mid.done.clear();
		vxhost::console_clear();
		int unloads = dma.unloads;
		scsipi_xfer *x = xfer(2, 1);
		run(x);
		ASSERT_EQ(mid.done.size(), 1u);
		EXPECT_EQ(x->xs_error, r.error);
		EXPECT_EQ(vxhost::console(), r.printed);
		EXPECT_EQ(free_count(), 12) << "the command goes back to the free queue";
		EXPECT_EQ(dma.unloads - unloads, r.data_fail ? 1 : 0) << "the command map is let go";
		EXPECT_EQ(slot(0, 0), 0x80000000u);
	}
	// No free command at all.
	mid.cmd_load_fail = mid.data_load_fail = 0;
	while (siop_cmd *c = tailq_first(&sc.free_list))
		tailq_remove(&sc.free_list, c, &siop_cmd::next);
	mid.done.clear();
	scsipi_xfer *x = xfer(2, 1);
	run(x);
	ASSERT_EQ(mid.done.size(), 1u);
	EXPECT_EQ(x->xs_error, (uint32_t)XS_RESOURCE_SHORTAGE);
}

TEST_F(SiopReq, TaggedCommandsAndTheirSwitch)
{
	run(xfer(5, 0, XS_CTL_DATA_IN));	// untagged first, as a probe
	siop_cmd *probe = active(5, 0, 0);
	((siop_target *)sc.sc_c.targets[5])->siop_lun[0]->siop_tag[0].active = nullptr;
	probe->xfer->siop_tables.status = 0;
	siop_scsicmd_end(probe);

	int hi = sc.script_free_hi;
	scsipi_xfer_mode xm{};
	xm.xm_target = 5, xm.xm_mode = PERIPH_CAP_TQING | PERIPH_CAP_SYNC;
	// A second LUN; then the mode allows tags and both LUNs get their tag switches.
	run(xfer(5, 1, XS_CTL_DATA_IN));
	siop_cmd *c1 = active(5, 1, 0);
	((siop_target *)sc.sc_c.targets[5])->siop_lun[1]->siop_tag[0].active = nullptr;
	c1->xfer->siop_tables.status = 0;
	siop_scsicmd_end(c1);
	siop_scsipi_request(&sc.sc_c.sc_chan, ADAPTER_REQ_SET_XFER_MODE, &xm);
	EXPECT_TRUE(sc.sc_c.targets[5]->flags & TARF_TAG);
	EXPECT_TRUE(sc.sc_c.targets[5]->flags & TARF_SYNC);
	EXPECT_FALSE(sc.sc_c.targets[5]->flags & TARF_WIDE) << "a narrow chip";
	EXPECT_EQ(sc.sc_c.targets[5]->status, TARST_ASYNC);
	EXPECT_EQ(sc.script_free_hi, hi - 2 * 36) << "36 words for each of the two LUNs added";

	// Tag 3 (tag id 2) jumps to its own command.
	run(xfer(5, 1, XS_CTL_DATA_IN | XS_CTL_SIMPLE_TAG, 2));
	siop_cmd *t3 = active(5, 1, 3);
	ASSERT_NE(t3, nullptr);
	int toff = ((siop_target *)sc.sc_c.targets[5])->siop_lun[1]->siop_tag[3].reseloff;
	EXPECT_EQ(toff, sc.script_free_hi + 2 * 3 + 2);
	EXPECT_EQ(mem[toff + 1], (uint32_t)t3->dsa + 272);
	EXPECT_EQ(t3->xfer->siop_tables.msg_out[1], 0x20);
	EXPECT_EQ(t3->xfer->siop_tables.msg_out[2], 3);
}

TEST_F(SiopReq, CompletionStatusMapping)
{
	struct Row {
		uint32_t status;
		uint32_t error;
		const char *printed;
	} rows[] = {
		{0x00, XS_NOERROR, ""},
		{0x08, XS_BUSY, ""},
		{0x28, XS_BUSY, ""},
		{0xff, XS_SELTIMEOUT, ""},
		{0xfe, XS_RESET, ""},	// kept as set
		{0x18, XS_DRIVER_STUFFUP, "(2:0) invalid status code 24\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.status);
		scsipi_xfer *x = xfer(2, 0);
		run(x);
		siop_cmd *c = active(2, 0, 0);
		((siop_target *)sc.sc_c.targets[2])->siop_lun[0]->siop_tag[0].active = nullptr;
		c->xfer->siop_tables.status = r.status;
		x->xs_error = XS_RESET;
		int q = siop_stat_intr_qfull;
		vxhost::console_clear();
		siop_scsicmd_end(c);
		EXPECT_EQ(x->xs_error, r.error);
		EXPECT_EQ(vxhost::console(), r.printed);
		EXPECT_EQ(siop_stat_intr_qfull - q, r.status == 0x28 ? 1 : 0);
		EXPECT_EQ(c->cmd_c.status, CMDST_FREE);
		EXPECT_EQ(free_count(), 12);
	}
}

TEST_F(SiopReq, PolledTransferSpinsOnTheInterruptRoutine)
{
	scsipi_xfer *x = xfer(1, 0, XS_CTL_DATA_IN | XS_CTL_POLL);
	mid.intr_xs = x;
	mid.intr_done_after = 3;
	run(x);
	EXPECT_EQ(mid.intr_calls, 3);
	EXPECT_EQ(mid.callout_ticks, -1) << "a polled transfer has no callout";
}

TEST_F(SiopReq, DumpScriptLines)
{
	vxhost::console_clear();
	siop_dump_script(&sc);
	std::string out = vxhost::console();
	char first[64];
	std::snprintf(first, sizeof first, "0x0000: 0x%08x 0x%08x\n", siop_script[0], siop_script[1]);
	EXPECT_EQ(out.substr(0, std::strlen(first)), first);
	// Find a memory move and check that it is printed with its third word.
	for (unsigned i = 0; i < 358; i += 2) {
		if ((siop_script[i] & 0xe0000000u) != 0xc0000000u)
			continue;
		char line[64];
		std::snprintf(line, sizeof line, "0x%04x: 0x%08x 0x%08x 0x%08x\n", i * 4, siop_script[i],
		    siop_script[i + 1], siop_script[i + 2]);
		EXPECT_NE(out.find(line), std::string::npos) << line;
		break;
	}
}

} // namespace

namespace vx {
int hz = 100;
void scsipi_done(struct scsipi_xfer *xs)
{
	xs->xs_status = xs->xs_status | XS_STS_DONE;
	g_mid->done.push_back(xs);
}
void scsipi_channel_freeze(struct scsipi_channel *, int n) { g_mid->frozen += n; }
void scsipi_channel_thaw(struct scsipi_channel *, int n) { g_mid->frozen -= n; }
struct scsipi_periph *scsipi_lookup_periph(struct scsipi_channel *, int, int)
{
	static scsipi_periph p;
	return g_mid->periph_present ? &p : nullptr;
}
void callout_reset(struct callout *, int ticks, void (*)(void *), void *) { g_mid->callout_ticks = ticks; }
void callout_stop(struct callout *) {}
void delay(unsigned int) {}
void scsipi_print_cdb(const uint8_t *) {}
int scsiprint(void *, const char *) { return 0; }
struct device *config_found_sm_loc(struct device *, const char *, const int *, void *, cfprint_t, cfsubmatch_loc_t)
{
	return nullptr;
}
int siop_intr(void *)
{
	if (++g_mid->intr_calls >= g_mid->intr_done_after && g_mid->intr_xs)
		g_mid->intr_xs->xs_status = g_mid->intr_xs->xs_status | XS_STS_DONE;
	return 1;
}
} // namespace vx
