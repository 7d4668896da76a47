// The 53c8xx script memory: the program loaded and patched, and the reselection
// switches built in it word by word (reselect entries, lun switches growing at the
// bottom of free space, tag switches taken from the top), their limits, and what a
// departing target gives back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kern/systm.h"
#include "kern/malloc.h"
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
	EXPECT_EQ(words(370, 6), (std::vector<uint32_t>{0x800c0000, 0, 0x800c0001, 0, 0x98080000, 0xff81}));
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
		EXPECT_EQ(words(tsw, 36), std::vector<uint32_t>(tag_switch, tag_switch + 36));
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
	EXPECT_EQ(mem[373], 0u);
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
