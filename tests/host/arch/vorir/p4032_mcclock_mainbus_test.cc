// The clock chip on the P-4032's local bus: the front end maps its two registers with the
// board's local-bus tag and reaches the simulator's board, where the chip's byte registers
// sit four bytes apart from 0x1ff00000.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/p4032.h"
#include "dev/mc146818.h"

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "vorir/bus_space_access.h"
#include "vorir/clockvar.h"
#include "vorir/mainbusvar.h"
#include "vorir/mcclock_mainbusvar.h"
#include "vorir/p4032var.h"
#include "vorir/vtpbcvar.h"

using namespace vx;

/* The CP0 timer the clock code is linked against; these cases never tick. */
namespace vx {
uint32_t cycles_per_hz = 500000;
uint32_t mips3_cp0_count_read(void) { return 0; }
void mips3_cp0_compare_write(uint32_t) {}
} // namespace vx

namespace {

constexpr int64_t START = sim::Mc146818::kDeterministicStart;	/* 2005-06-15 12:00:00 */
// Simulated time moves by this much on each register access, so a run of accesses is not
// instantaneous to the chip.
constexpr uint64_t ACCESS_CYCLES = 100;

// clock must stay ahead of board, which is constructed with it. The tag's access functions are
// plain functions, so they reach the current instance through g.
struct Board {
	sim::Clock clock;
	sim::P4032 board{clock, 1 << 20};
	std::vector<uint32_t> touched;	/* physical address of every register access */
	bool fail_map = false;
} *g;

/* The real local-bus tag's mapping, and its register layout resolved onto the board. */
decltype(bus_space_tag::bs_map) real_map;

// Resolves a register the way the bus code does, then strips the segment bits. Register 1 on
// handle 0xbff00000 gives 0xbff00004: the top three bits match 0xa0000000 and the low 29 leave
// 0x1ff00004.
uint32_t phys(bus_space_handle_t h, bus_size_t o)
{
	auto va = (uintptr_t)vorir_bsa::reg<vorir_bsa::Stride4, uint8_t>(h, o);
	EXPECT_EQ(va & 0xe0000000, 0xa0000000u) << "an uncached handle";
	return (uint32_t)(va & 0x1fffffff);
}

// Refuses before the real mapping runs, so *hp is left unwritten on failure.
int t_map(void *c, bus_addr_t a, bus_size_t s, int f, bus_space_handle_t *hp, int acct)
{
	if (g->fail_map)
		return EBUSY;
	return real_map(c, a, s, f, hp, acct);
}

// The address is logged before the access, so a refused one still shows in touched; time advances
// first, so the chip is sampled after the 100 cycles.
uint8_t t_r1(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t pa = phys(h, o);
	g->touched.push_back(pa);
	g->clock.advance(ACCESS_CYCLES);
	uint64_t v = 0;
	EXPECT_TRUE(g->board.read(pa, 1, v)) << std::hex << pa;
	return (uint8_t)v;
}

void t_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	uint32_t pa = phys(h, o);
	g->touched.push_back(pa);
	g->clock.advance(ACCESS_CYCLES);
	EXPECT_TRUE(g->board.write(pa, 1, v)) << std::hex << pa;
}

class McclockMainbus : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		// Attach publishes the chip in clockfns and clockdev, so what an earlier test left must
		// go.
		clockfns = nullptr;
		clockdev = nullptr;
		clockinitted = 0;
		vx::time = {};
		hz = 100;
		g = new Board;
		vtpbc_configuration = {};
		cfg = {};
		vorir_p4032loc_bus_io_init(&cfg.loc_tag, &cfg);
		// Saved after the real init fills the tag and before t_map replaces it; saved later, t_map
		// would call itself without end.
		real_map = cfg.loc_tag.bs_map;
		cfg.loc_tag.bs_map = t_map;
		cfg.loc_tag.bs_r_1 = t_r1;
		cfg.loc_tag.bs_w_1 = t_w1;
		ma = {"mcclock", &cfg, 0x1ff00000, 11};
		vx::snprintf(sc.sc_mcclock.sc_dev.dv_xname, sizeof sc.sc_mcclock.sc_dev.dv_xname,
		    "mcclock0");
	}
	void TearDown() override { delete g; g = nullptr; }

	void attach() { mcclock_mainbus_ca.ca_attach(nullptr, &sc.sc_mcclock.sc_dev, &ma); }

	struct p4032_config cfg;
	struct mainbus_attach_args ma;
	struct mcclock_mainbus_softc sc {};
};

TEST_F(McclockMainbus, MatchesOnlyTheClockRow)
{
	EXPECT_EQ(mcclock_mainbus_ca.ca_devsize, sizeof(struct mcclock_mainbus_softc));
	// mcclock0 shows that the whole name is compared and not only its start.
	for (const char *name : {"mcclock", "com", "lpt", "cpu", "mcclock0"}) {
		struct mainbus_attach_args a = {name, &cfg, 0x1ff00000, 11};
		EXPECT_EQ(mcclock_mainbus_ca.ca_match(nullptr, nullptr, &a),
		    std::string(name) == "mcclock" ? 1 : 0) << name;
	}
}

TEST_F(McclockMainbus, AttachStartsTheChipThroughTheStridedRegisters)
{
	attach();
	EXPECT_EQ(vxhost::console(), ": mc146818 or compatible\n");
	EXPECT_EQ(sc.sc_iot, &cfg.loc_tag);
	// Physical 0x1ff00000 seen through the uncached segment at 0xa0000000.
	EXPECT_EQ(sc.sc_ioh, 0xbff00000u);
	EXPECT_EQ(g->board.rtc().peek(sim::Mc146818::kB), 0x0e);
	/* Register B: its number to the index register, then the value to the data register. */
	const std::vector<uint32_t> want = {0x1ff00000, 0x1ff00004};
	EXPECT_EQ(g->touched, want);
	EXPECT_EQ(clockfns, &mcclock_clockfns);
	EXPECT_EQ(clockdev, &sc.sc_mcclock.sc_dev);
}

TEST_F(McclockMainbus, ReadAndWriteGoThroughIndexThenData)
{
	attach();
	// Drops the two accesses attach made, leaving two for each of the three calls below.
	g->touched.clear();
	mcclock_mainbus_write(&sc.sc_mcclock, sim::Mc146818::kMin, 0x2a);
	EXPECT_EQ(g->board.rtc().peek(sim::Mc146818::kMin), 0x2a);
	EXPECT_EQ(mcclock_mainbus_read(&sc.sc_mcclock, sim::Mc146818::kMin), 0x2au);
	// The board starts in 2005 and the register reads 85, so years are counted from 1920.
	EXPECT_EQ(mcclock_mainbus_read(&sc.sc_mcclock, sim::Mc146818::kYear), 85u);
	const std::vector<uint32_t> want = {0x1ff00000, 0x1ff00004, 0x1ff00000, 0x1ff00004,
	    0x1ff00000, 0x1ff00004};
	EXPECT_EQ(g->touched, want);
}

TEST_F(McclockMainbus, TimeOfDayRoundTripsThroughTheBoard)
{
	attach();
	inittodr((vx::time_t)START);
	EXPECT_EQ(vx::time.tv_sec, (vx::time_t)START);
	EXPECT_EQ(vxhost::console(), ": mc146818 or compatible\n") << "no warning";

	vx::time.tv_sec = 1118900000;	/* 2005-06-16 05:33:20, a Thursday */
	resettodr();
	sim::Mc146818 &rtc = g->board.rtc();
	EXPECT_EQ(rtc.peek(sim::Mc146818::kYear), 85);
	EXPECT_EQ(rtc.peek(sim::Mc146818::kMonth), 6);
	EXPECT_EQ(rtc.peek(sim::Mc146818::kDay), 16);
	EXPECT_EQ(rtc.peek(sim::Mc146818::kHour), 5);
	// 33 and not 0x33: the chip holds binary values, not BCD.
	EXPECT_EQ(rtc.peek(sim::Mc146818::kMin), 33);
	EXPECT_EQ(rtc.peek(sim::Mc146818::kSec), 20);
	EXPECT_EQ(rtc.peek(sim::Mc146818::kB), 0x0e) << "running again";
	// Zeroed so that the value set above cannot satisfy the last check.
	vx::time = {};
	inittodr(1118900000);
	EXPECT_EQ(vx::time.tv_sec, 1118900000);
}

TEST_F(McclockMainbus, AttachPanicsWhenTheRegistersCannotBeMapped)
{
	g->fail_map = true;
	try {
		attach();
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "mcclock_mainbus_attach: couldn't map clock I/O space");
	}
	// Mapping comes before the first register access and before the clock is published, so a
	// failed attach leaves both untouched.
	EXPECT_EQ(clockfns, nullptr);
	EXPECT_TRUE(g->touched.empty());
}

} // namespace
