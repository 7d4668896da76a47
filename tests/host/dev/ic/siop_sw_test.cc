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
