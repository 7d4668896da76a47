// The tick set-up and the time of day kept in the clock chip: cpu_initclocks, inittodr
// and resettodr with the MC146818 driver and its ISA front end, whose port accesses
// reach the simulator's clock-chip model.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dev/mc146818.h"

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "machine/bus.h"
#include "machine/locore.h"
#include "dev/ic/mc146818reg.h"
#include "dev/isa/isavar.h"
#include "dev/isa/mcclock_isavar.h"
#include "vorir/clockvar.h"

using namespace vx;

/* The CP0 timer as cpu_initclocks sees it. */
namespace {
// The count stands still at 1000, so the compare value that cpu_initclocks writes can be worked
// out exactly.
uint32_t fake_count = 1000;
uint32_t fake_compare;
} // namespace
namespace vx {
uint32_t cycles_per_hz = 500000;
uint32_t mips3_cp0_count_read(void) { return fake_count; }
void mips3_cp0_compare_write(uint32_t v) { fake_compare = v; }
} // namespace vx

namespace {

constexpr int64_t START = sim::Mc146818::kDeterministicStart;	/* 2005-06-15 12:00:00 */
// Port accesses move simulated time on. Code that polls the chip then sees the clock pass instead
// of reading the same instant for ever.
constexpr uint64_t ACCESS_CYCLES = 100;	/* 1 us of ISA access at 100 MHz */

// One simulated chip with the clock that drives it, plus a record of what the driver did. The
// clock is declared before the model because the model's constructor is given it and members are
// built in order of declaration.
struct Rtc {
	sim::Clock clock;
	sim::Mc146818 model;
	unsigned index = 0;
	std::vector<std::pair<unsigned, unsigned>> writes;	/* (register, value) */
	bool fail_map = false;
	// Mappings currently open: t_map adds one and t_unmap takes one away, so 0 means that all were
	// given back.
	int maps = 0;
	explicit Rtc(int64_t start) : model(clock, start) {}
} *rtc;

int t_map(void *, bus_addr_t a, bus_size_t s, int, bus_space_handle_t *hp, int)
{
	if (rtc->fail_map)
		return EBUSY;
	EXPECT_EQ(a, 0x70u);
	EXPECT_EQ(s, 2u);
	rtc->maps++;
	*hp = 0x1000;
	return 0;
}
void t_unmap(void *, bus_space_handle_t, bus_size_t, int) { rtc->maps--; }
uint8_t t_r1(void *, bus_space_handle_t, bus_size_t o)
{
	rtc->clock.advance(ACCESS_CYCLES);
	return rtc->model.read8((uint32_t)o);
}
void t_w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	rtc->clock.advance(ACCESS_CYCLES);
	// Offset 0 is the index port and offset 1 the data port. Remembering the last index lets a
	// data write be logged together with the register it goes to.
	if (o == 0)
		rtc->index = v;
	else
		rtc->writes.push_back({rtc->index, v});
	rtc->model.write8((uint32_t)o, v);
}

struct bus_space_tag io_tag_fake() {
	struct bus_space_tag t {};
	t.bs_map = t_map;
	t.bs_unmap = t_unmap;
	t.bs_r_1 = t_r1;
	t.bs_w_1 = t_w1;
	return t;
}

// Holds the tag, the softc and the attach arguments as a bus would offer them. A value of -1
// stands for a resource that was not specified. SetUp also resets the kernel's clock globals,
// since a clock still registered from an earlier test would make the next attach panic.
class Clock : public ::testing::Test {
protected:
	struct bus_space_tag iot = io_tag_fake();
	struct mcclock_isa_softc sc {};
	struct isa_io io[1] = {{0x70, 0}};
	struct isa_iomem mem[1] = {{-1, 0}};
	struct isa_irq irq[1] = {{-1}};
	struct isa_drq drq[2] = {{-1}, {-1}};
	struct isa_attach_info ia {};

	void SetUp() override
	{
		vxhost::reset();
		clockfns = nullptr;
		clockdev = nullptr;
		clockinitted = 0;
		vx::time = {};
		hz = 100;
		ia.ia_iot = &iot;
		ia.ia_io = io;
		ia.ia_nio = 1;
		ia.ia_iomem = mem;
		ia.ia_niomem = 1;
		ia.ia_irq = irq;
		ia.ia_nirq = 1;
		ia.ia_drq = drq;
		ia.ia_ndrq = 2;
	}
	// Some tests never create a chip; deleting the null pointer is harmless then.
	void TearDown() override { delete rtc; rtc = nullptr; }

	/* The chip showing start, attached through the ISA front end. */
	void attach(int64_t start)
	{
		rtc = new Rtc(start);
		// Match comes first because it completes the attach arguments, such as the port range, in
		// the same ia that attach then reads.
		ASSERT_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 1);
		vx::snprintf(sc.sc_mcclock.sc_dev.dv_xname, sizeof sc.sc_mcclock.sc_dev.dv_xname,
		    "mcclock0");
		mcclock_isa_attach(nullptr, &sc.sc_mcclock.sc_dev, &ia);
		// Attach itself writes register 11. The log is emptied so that a test sees only the writes
		// it causes.
		rtc->writes.clear();
		vxhost::console_clear();
	}
};

TEST_F(Clock, IsaMatchClaimsTwoPortsAndNothingElse)
{
	rtc = new Rtc(START);
	EXPECT_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 1);
	EXPECT_EQ(ia.ia_nio, 1);
	EXPECT_EQ(io[0].ir_addr, 0x70);
	EXPECT_EQ(io[0].ir_size, 2);
	// The offered memory, interrupt and DMA entries were unspecified; match sets their counts to 0
	// to show that it claims none of them.
	EXPECT_EQ(ia.ia_niomem, 0);
	EXPECT_EQ(ia.ia_nirq, 0);
	EXPECT_EQ(ia.ia_ndrq, 0);
	EXPECT_EQ(rtc->maps, 0) << "the probe gives its mapping back";
}

TEST_F(Clock, IsaMatchRefusals)
{
	rtc = new Rtc(START);
	// Each row departs from an acceptable offer in one respect only, so a refusal can be put down
	// to that one.
	struct Case { const char *what; int port, iomem, irq, drq2, nio; } cases[] = {
		{"port 0x71", 0x71, -1, -1, -1, 1},
		{"no I/O range", 0x70, -1, -1, -1, 0},
		{"memory given", 0x70, 0xd0000, -1, -1, 1},
		{"interrupt given", 0x70, -1, 8, -1, 1},
		{"second DMA channel given", 0x70, -1, -1, 3, 1},
	};
	for (const Case &c : cases) {
		io[0] = {c.port, 0};
		mem[0] = {c.iomem, 0};
		irq[0] = {c.irq};
		drq[1] = {c.drq2};
		ia.ia_nio = c.nio;
		EXPECT_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 0) << c.what;
	}
	// An unspecified port is accepted and becomes 0x70, which t_map checks.
	io[0] = {-1, 0};
	mem[0] = {-1, 0};
	irq[0] = {-1};
	drq[1] = {-1};
	ia.ia_nio = 1;
	EXPECT_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 1) << "the default port";
	// The successful match has just set these counts to 0, so they are put back before the failing
	// one.
	ia.ia_nio = ia.ia_niomem = ia.ia_nirq = 1;
	ia.ia_ndrq = 2;
	rtc->fail_map = true;
	EXPECT_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 0) << "ports taken";
}

TEST_F(Clock, AttachPrintsStartsTheChipAndRegisters)
{
	rtc = new Rtc(START);
	ASSERT_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 1);
	mcclock_isa_attach(nullptr, &sc.sc_mcclock.sc_dev, &ia);
	EXPECT_EQ(vxhost::console(), ": mc146818 or compatible\n");
	ASSERT_EQ(rtc->writes.size(), 1u);
	// 0x0e in register B selects binary values, 24-hour time and the square wave output. Bit 7 is
	// clear, so the clock keeps running.
	EXPECT_EQ(rtc->writes[0], std::make_pair(11u, 0x0eu));
	EXPECT_EQ(clockfns, &mcclock_clockfns);
	EXPECT_EQ(clockdev, &sc.sc_mcclock.sc_dev);

	/* A second clock chip. */
	struct mcclock_isa_softc other {};
	try {
		mcclock_isa_attach(nullptr, &other.sc_mcclock.sc_dev, &ia);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "clockattach: multiple clocks");
	}
}

TEST_F(Clock, AttachPanicsWhenThePortsCannotBeMapped)
{
	rtc = new Rtc(START);
	ASSERT_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 1);
	rtc->fail_map = true;
	// The first call shows that it throws and the second reads the text. It can be repeated
	// because the failed attach registers no clock.
	EXPECT_THROW(mcclock_isa_attach(nullptr, &sc.sc_mcclock.sc_dev, &ia), vxhost::Panic);
	try {
		mcclock_isa_attach(nullptr, &sc.sc_mcclock.sc_dev, &ia);
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "mcclock_isa_attach: couldn't map clock I/O space");
	}
	EXPECT_EQ(clockfns, nullptr);
}

TEST_F(Clock, InitclocksWithoutAClockPanics)
{
	try {
		cpu_initclocks();
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "cpu_initclocks: no clock attached");
	}
}

TEST_F(Clock, InitclocksTickAndRemainder)
{
	attach(START);
	// At 60 Hz a tick is 16666 us with 40 left over each second. Adding 10 us every 15 ticks makes
	// up for it exactly: 15 * 16666 + 10 = 250000 us, a quarter of a second.
	struct Case { int hz, tick, tickfix, tickfixinterval; } cases[] = {
		{100, 10000, 0, 7},	/* no remainder: the interval is left as it was */
		{60, 16666, 10, 15},	/* remainder 40, hz 60: both shifted by 2 */
		{64, 15625, 0, 7},
		{1000, 1000, 0, 7},
	};
	for (const Case &c : cases) {
		hz = c.hz;
		// Starting values that no row expects for tickfix, and that each row without a remainder
		// expects for the interval, show which of the two is written.
		tickfix = -1;
		tickfixinterval = 7;
		fake_compare = 0;
		cpu_initclocks();
		EXPECT_EQ(tick, c.tick) << c.hz;
		EXPECT_EQ(tickfix, c.tickfix) << c.hz;
		EXPECT_EQ(tickfixinterval, c.tickfixinterval) << c.hz;
		// 1000 + 500000: the first interrupt is due one full tick after the count that was read.
		EXPECT_EQ(fake_compare, fake_count + cycles_per_hz) << "the timer armed one tick on";
	}
}

// One start-up situation: the chip's time, the time from the file system, and the resulting system
// time and console text.
struct TodCase {
	const char *what;
	int64_t rtc_start;	/* what the chip shows */
	vx::time_t base;
	vx::time_t want_time;
	const char *want_text;
};

class Tod : public Clock, public ::testing::WithParamInterface<TodCase> {};

TEST_P(Tod, Inittodr)
{
	const TodCase &c = GetParam();
	attach(c.rtc_start);
	inittodr(c.base);
	EXPECT_EQ(vx::time.tv_sec, c.want_time);
	EXPECT_EQ(vxhost::console(), c.want_text);
	EXPECT_EQ(clockinitted, 1);
}

constexpr vx::time_t D = 86400;
const char REMIND[] = " -- CHECK AND RESET THE DATE!\n";

// The year register holds the last two digits of the year plus 80: 5 gives 85, 98 gives 178, 37
// gives 117. A believable chip wins over the file-system time, and the difference only decides on
// a warning: one second under two days is silent, exactly two days is not. With neither time
// usable the result is 883008000, 1997-12-25.
INSTANTIATE_TEST_SUITE_P(Cases, Tod, ::testing::Values(
	TodCase{"year register 85 is 2005", START, (vx::time_t)START, (vx::time_t)START, ""},
	TodCase{"year register 178 is 1998", 897912000, 897912000, 897912000, ""},
	TodCase{"year register 117 is 2037", 2128680000, 2128680000, 2128680000, ""},
	TodCase{"no file-system time", START, 0, (vx::time_t)START,
	    "WARNING: preposterous time in file system -- CHECK AND RESET THE DATE!\n"},
	TodCase{"file-system time just before the earliest", START, 883007999, (vx::time_t)START,
	    "WARNING: preposterous time in file system -- CHECK AND RESET THE DATE!\n"},
	TodCase{"clock 3 days behind", START, (vx::time_t)(START + 3 * D), (vx::time_t)START,
	    "WARNING: clock lost 3 days -- CHECK AND RESET THE DATE!\n"},
	TodCase{"clock 1 day behind", START, (vx::time_t)(START + D), (vx::time_t)START, ""},
	TodCase{"clock just under 2 days ahead", START, (vx::time_t)(START - 2 * D + 1),
	    (vx::time_t)START, ""},
	TodCase{"clock exactly 2 days ahead", START, (vx::time_t)(START - 2 * D), (vx::time_t)START,
	    "WARNING: clock gained 2 days -- CHECK AND RESET THE DATE!\n"},
	TodCase{"year register 118 and no file-system time", 2147472000, 0, 883008000,
	    "WARNING: preposterous time in file system -- CHECK AND RESET THE DATE!\n"}),
	[](const ::testing::TestParamInfo<TodCase> &i) { return std::to_string(i.index); });

TEST_F(Clock, RefusedClockTakesTheBaseAndIsSetFromIt)
{
	// The chip's year is out of range while the base is good, the reverse of the rows that have a
	// bad file-system time.
	attach(2147472000);	/* 2038-01-19: year register 118 */
	inittodr((vx::time_t)START);
	EXPECT_EQ(vx::time.tv_sec, (vx::time_t)START);
	EXPECT_EQ(vxhost::console(),
	    std::string("WARNING: preposterous clock chip time\n") + REMIND);
	/* The base went back into the chip: 2005-06-15 12:00:00. */
	EXPECT_EQ(rtc->model.peek(sim::Mc146818::kYear), 85);
	EXPECT_EQ(rtc->model.peek(sim::Mc146818::kMonth), 6);
	EXPECT_EQ(rtc->model.peek(sim::Mc146818::kDay), 15);
	EXPECT_EQ(rtc->model.peek(sim::Mc146818::kHour), 12);
}

/* A board without a root has no file-system time: the chip alone sets the clock. */
TEST_F(Clock, WithoutARootTheChipSetsTheTimeUnwarned)
{
	attach(START);
	inittodr_chip();
	EXPECT_EQ(vx::time.tv_sec, (vx::time_t)START);
	EXPECT_EQ(vxhost::console(), "");
	EXPECT_EQ(clockinitted, 1);
	EXPECT_TRUE(rtc->writes.empty()) << "a good chip is left as it is";
}

TEST_F(Clock, WithoutARootARefusedChipStillWarns)
{
	attach(2147472000);	/* 2038-01-19: year register 118 */
	inittodr_chip();
	/* The earliest sane time, 1997-12-25, stands in and goes back into the chip. */
	EXPECT_EQ(vx::time.tv_sec, 883008000);
	EXPECT_EQ(vxhost::console(),
	    std::string("WARNING: preposterous clock chip time\n") + REMIND);
	EXPECT_EQ(rtc->model.peek(sim::Mc146818::kYear), 97 + 80);
	EXPECT_EQ(rtc->model.peek(sim::Mc146818::kMonth), 12);
	EXPECT_EQ(rtc->model.peek(sim::Mc146818::kDay), 25);
}

TEST_F(Clock, ResettodrWritesNothingBeforeInittodr)
{
	// Attaching leaves clockinitted at 0. Until inittodr has run, the system time has not been set
	// from the chip, and writing it back would destroy the good time there.
	attach(START);
	vx::time.tv_sec = (vx::time_t)START;
	resettodr();
	EXPECT_TRUE(rtc->writes.empty());
}

TEST_F(Clock, ResettodrHaltsTheChipAroundItsTenWrites)
{
	attach(START);
	inittodr((vx::time_t)START);
	rtc->writes.clear();
	vx::time.tv_sec = 1118900000;	/* 2005-06-16 05:33:20, a Thursday */
	resettodr();
	// 0x8e is 0x0e with bit 7 set, which stops updates so that the time cannot advance between two
	// writes; the last write lets it run again. Registers 1, 3 and 5, the alarm, get their own
	// contents back. Weekday 4 is Thursday counted from Sunday as 0, and 85 is 2005.
	std::vector<std::pair<unsigned, unsigned>> want = {
		{11, 0x8e},
		{0, 20}, {1, rtc->model.peek(1)}, {2, 33}, {3, rtc->model.peek(3)}, {4, 5},
		{5, rtc->model.peek(5)}, {6, 4}, {7, 16}, {8, 6}, {9, 85},
		{11, 0x0e},
	};
	EXPECT_EQ(rtc->writes, want);
	/* Read back through the driver: the same time. */
	vx::time = {};
	// The system time was zeroed just before, and passing the expected time as the base avoids a
	// warning about the difference.
	inittodr(1118900000);
	EXPECT_EQ(vx::time.tv_sec, 1118900000);
}

TEST_F(Clock, GetWaitsOutAnUpdateInProgress)
{
	/* 244 us before the first update the chip raises UIP; reads wait for the new second. */
	rtc = new Rtc(START);
	// One second of cycles less a 5000th, which is 200 us, puts the chip inside its update period.
	// The 1 us that an access costs carries the driver's polling past the end of it.
	rtc->clock.set(rtc->clock.hz() - rtc->clock.hz() / 5000);	/* 200 us before */
	ASSERT_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 1);
	mcclock_isa_attach(nullptr, &sc.sc_mcclock.sc_dev, &ia);
	struct clocktime ct {};
	mcclock_get(&sc.sc_mcclock.sc_dev, 0, &ct);
	EXPECT_EQ(ct.sec, 1) << "the registers after the update, not during it";
	EXPECT_EQ(ct.year, 5);
}

TEST_F(Clock, MicrotimeWithinOneTick)
{
	// The system time does not move between the three calls, yet each result is 1 us later than
	// the one before, so callers never see the same time twice here.
	vx::time = {1000, 500};
	vx::timeval a, b, c;
	microtime(&a);
	microtime(&b);
	microtime(&c);
	EXPECT_EQ(a.tv_sec, 1000);
	EXPECT_EQ(a.tv_usec, 500);
	EXPECT_EQ(b.tv_usec, 501);
	EXPECT_EQ(c.tv_usec, 502);
}

} // namespace
