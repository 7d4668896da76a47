/*
 * Checks the clock chip's registers, flags and interrupt line against a simulated cycle counter.
 * Registers are reached by an index write followed by a data access. Time passes in two ways: a
 * bare clock advance, after which a register access must find the chip up to date, or run_until,
 * which also ticks the chip at the events it asks for, so the interrupt line moves too.
 */
#include <gtest/gtest.h>

#include "probe.h"
#include "sim/dev/mc146818.h"

using namespace sim;

namespace {

constexpr uint64_t kHz = 100000000; // pipeline cycles per second

struct RtcFixture : ::testing::Test {
	Clock clock{kHz};
	LineProbe irq;
	Mc146818 rtc{clock, Mc146818::kDeterministicStart, &irq};

	uint8_t rd(uint8_t reg)
	{
		rtc.write8(0, reg);
		return rtc.read8(1);
	}
	void wr(uint8_t reg, uint8_t v)
	{
		rtc.write8(0, reg);
		rtc.write8(1, v);
	}
	void advance_us(uint64_t us) { clock.advance(us * (kHz / 1000000)); }
	// Lets time pass the way the simulator does: devices are ticked at the cycle they
	// asked for.
	void run_until(uint64_t cycle)
	{
		// Relies on tick moving next_event forward; an event that stayed due would loop forever.
		for (;;) {
			uint64_t e = rtc.next_event();
			if (e > cycle)
				break;
			clock.set(e);
			rtc.tick(e);
		}
		clock.set(cycle);
	}
	void set_time(int64_t t)
	{
		uint8_t r[10];
		Mc146818::encode_time(t, r);
		// Bit 0x80 is SET: it holds updates off until the last register is in, and the closing
		// 0x06 lets counting resume in binary, 24-hour form.
		wr(Mc146818::kB, 0x86);
		for (uint8_t i = 0; i < 10; i++)
			wr(i, r[i]);
		wr(Mc146818::kB, 0x06);
	}
};

TEST(RtcEncoding, YearIsCenturyYearPlus80AndFieldsAreBinary)
{
	// The year register holds the two-digit year plus 80: 2005 gives 5 + 80 = 85 and 1998 gives
	// 178. The day of the week counts from Sunday = 1.
	struct Case {
		int64_t t;
		uint8_t sec, min, hour, dow, day, month, year;
	} cases[] = {
	    {1118836800, 0, 0, 12, 4, 15, 6, 85},	// 2005-06-15 12:00:00, a Wednesday
	    {883612800, 0, 0, 0, 5, 1, 1, 178},	// 1998-01-01, a Thursday
	    {2145916799, 59, 59, 23, 5, 31, 12, 117}, // 2037-12-31 23:59:59
	    {951782400, 0, 0, 0, 3, 29, 2, 80},	// 2000-02-29, a Tuesday
	};
	for (const Case &c : cases) {
		uint8_t r[10];
		Mc146818::encode_time(c.t, r);
		EXPECT_EQ(r[0], c.sec) << c.t;
		EXPECT_EQ(r[2], c.min) << c.t;
		EXPECT_EQ(r[4], c.hour) << c.t;
		EXPECT_EQ(r[6], c.dow) << c.t;
		EXPECT_EQ(r[7], c.day) << c.t;
		EXPECT_EQ(r[8], c.month) << c.t;
		EXPECT_EQ(r[9], c.year) << c.t;
	}
}

TEST_F(RtcFixture, StartsAtTheGivenTimeAndCountsVirtualSeconds)
{
	EXPECT_EQ(rd(9), 85);
	EXPECT_EQ(rd(4), 12);
	EXPECT_EQ(rd(0), 0);
	advance_us(999999);
	EXPECT_EQ(rd(0), 0);
	advance_us(1);
	EXPECT_EQ(rd(0), 1);
	advance_us(60000000);
	EXPECT_EQ(rd(0), 1);
	EXPECT_EQ(rd(2), 1);
	EXPECT_EQ(rd(Mc146818::kD), 0x80);
}

TEST_F(RtcFixture, CalendarRollovers)
{
	// At the century the year register just counts on from 179 to 180, whereas encoding a date in
	// 2000 gives 80.
	struct Case {
		int64_t before; // one second before the rollover
		uint8_t day, month, year, dow;
	} cases[] = {
	    {1078012799, 29, 2, 84, 1},	 // 2004-02-28 23:59:59 -> Sunday 29 Feb (leap)
	    {1109635199, 1, 3, 85, 3},	 // 2005-02-28 23:59:59 -> Tuesday 1 Mar
	    {1136073599, 1, 1, 86, 1},	 // 2005-12-31 23:59:59 -> Sunday 2006-01-01
	    {946684799, 1, 1, 180, 7},	 // 1999-12-31 23:59:59 -> year register 180 (2000)
	};
	for (const Case &c : cases) {
		set_time(c.before);
		// Writing control B restarts nothing: the next update ends on the same second
		// boundary of the divider chain.
		advance_us(1000000);
		EXPECT_EQ(rd(4), 0) << c.before;
		EXPECT_EQ(rd(7), c.day) << c.before;
		EXPECT_EQ(rd(8), c.month) << c.before;
		EXPECT_EQ(rd(9), c.year) << c.before;
		EXPECT_EQ(rd(6), c.dow) << c.before;
	}
}

TEST_F(RtcFixture, UpdateInProgressPrecedesEachUpdate)
{
	// The update-in-progress bit is still clear 2300 us before the update and set 2200 us before
	// it, so its window opens between the two.
	advance_us(1000000 - 2300);
	EXPECT_FALSE(rd(Mc146818::kA) & 0x80);
	advance_us(100);
	EXPECT_TRUE(rd(Mc146818::kA) & 0x80);
	EXPECT_EQ(rd(0), 0) << "the registers change when the update ends";
	advance_us(2200);
	EXPECT_FALSE(rd(Mc146818::kA) & 0x80);
	EXPECT_EQ(rd(0), 1);
}

TEST_F(RtcFixture, SetHaltsUpdates)
{
	wr(Mc146818::kB, 0x86 | Mc146818::kBUie);
	EXPECT_FALSE(rd(Mc146818::kB) & Mc146818::kBUie) << "SET clears the update interrupt enable";
	advance_us(3000000);
	EXPECT_FALSE(rd(Mc146818::kA) & 0x80);
	EXPECT_EQ(rd(0), 0);
	wr(0, 30);
	wr(Mc146818::kB, 0x06);
	advance_us(1000000);
	EXPECT_EQ(rd(0), 31);
}

TEST_F(RtcFixture, PeriodicFlagFollowsTheRateInVirtualTime)
{
	wr(Mc146818::kB, 0x0e);
	wr(Mc146818::kA, 0x2c); // 16 Hz: every 2048 time-base ticks, 62.5 ms
	rd(Mc146818::kC);
	advance_us(62499);
	// peek looks at C without clearing it; rd here would drop the flag that the later checks need.
	EXPECT_EQ(rtc.peek(Mc146818::kC) & Mc146818::kCPf, 0);
	advance_us(1);
	EXPECT_EQ(rtc.peek(Mc146818::kC), Mc146818::kCPf) << "PF without PIE: no IRQF";
	EXPECT_FALSE(irq.level);
	// The calibration's sequence: enabling PIE with PF already set interrupts at once.
	wr(Mc146818::kB, 0x4e);
	EXPECT_TRUE(irq.level);
	EXPECT_EQ(rd(Mc146818::kC), Mc146818::kCIrqf | Mc146818::kCPf);
	EXPECT_FALSE(irq.level) << "reading C clears the flags and the line";
	EXPECT_EQ(rd(Mc146818::kC), 0);
	wr(Mc146818::kB, 0x0e);
}

TEST_F(RtcFixture, PeriodicRateSelectsTheDividerTap)
{
	// Rate n from 3 to 15 gives 2^(n-1) ticks of the 32768 Hz time base: rate 6 is 32 ticks, or
	// 97656.25 cycles. Rate 1 breaks the pattern with 128 ticks, the same as rate 8. Events fall
	// on whole cycles, hence the tolerance of one.
	const struct {
		uint8_t a;
		double period_cycles; // 10 ns cycles
	} rates[] = {{0x2c, 6250000}, {0x26, 97656.25}, {0x23, 12207.03}, {0x21, 390625}, {0x29, 781250},
	    {0x2f, 50000000}};
	for (const auto &r : rates) {
		wr(Mc146818::kA, r.a);
		wr(Mc146818::kB, 0x4e);
		rd(Mc146818::kC);
		// The first event falls on the next tap boundary, which may be nearer than a full period,
		// so the period is measured from e1 to e2.
		uint64_t e1 = rtc.next_event();
		run_until(e1);
		EXPECT_TRUE(irq.level) << std::hex << (int)r.a;
		// C must be read before asking for e2: while the line is up, next_event has no periodic
		// interrupt to announce and answers UINT64_MAX.
		rd(Mc146818::kC);
		uint64_t e2 = rtc.next_event();
		EXPECT_NEAR((double)(e2 - e1), r.period_cycles, 1.0) << std::hex << (int)r.a;
		run_until(e2 - 1);
		EXPECT_FALSE(irq.level) << std::hex << (int)r.a;
		run_until(e2);
		EXPECT_TRUE(irq.level) << std::hex << (int)r.a;
		rd(Mc146818::kC);
		wr(Mc146818::kB, 0x0e);
	}
	wr(Mc146818::kA, 0x20);
	wr(Mc146818::kB, 0x4e);
	EXPECT_EQ(rtc.next_event(), UINT64_MAX) << "rate 0: no periodic interrupt";
}

TEST_F(RtcFixture, PeriodicEventTimeIsExact)
{
	wr(Mc146818::kA, 0x2c);
	wr(Mc146818::kB, 0x4e);
	uint64_t e = rtc.next_event();
	EXPECT_EQ(e, kHz / 16) << "first boundary of the divider taps";
	clock.set(e - 1);
	rtc.tick(e - 1);
	EXPECT_FALSE(irq.level);
	clock.set(e);
	rtc.tick(e);
	EXPECT_TRUE(irq.level);
	EXPECT_EQ(rtc.next_event(), UINT64_MAX) << "the line is already up";
}

TEST_F(RtcFixture, DividerRestartDelaysTheFirstUpdateByHalfASecond)
{
	advance_us(300000);
	wr(Mc146818::kA, 0x76); // divider chain held in reset
	advance_us(5000000);
	EXPECT_EQ(rd(0), 0);
	// Releasing the reset forgets the 300 ms already counted: the update comes 500 ms later, not
	// 700.
	wr(Mc146818::kA, 0x26);
	advance_us(499999);
	EXPECT_EQ(rd(0), 0);
	advance_us(1);
	EXPECT_EQ(rd(0), 1);
}

TEST_F(RtcFixture, AlarmAndUpdateEndedFlags)
{
	// An alarm byte with its top two bits set matches any value.
	wr(1, 0xff); // every second
	wr(3, 0xc0);
	wr(5, 0xc0);
	wr(Mc146818::kA, 0x20); // no periodic flag in the way
	wr(Mc146818::kB, 0x06 | Mc146818::kBAie);
	run_until(kHz);
	EXPECT_TRUE(irq.level);
	EXPECT_EQ(rd(Mc146818::kC), Mc146818::kCIrqf | Mc146818::kCAf | Mc146818::kCUf);
	// The clock now reads 12:00:01, so this alarm is due at 5 * kHz, and the updates for seconds 2
	// to 4 set UF alone.
	wr(1, 5); // second 5 only
	wr(3, 0);
	wr(5, 12);
	run_until(4 * kHz);
	EXPECT_EQ(rd(Mc146818::kC), Mc146818::kCUf) << "update-ended without its enable sets no IRQF";
	run_until(5 * kHz);
	EXPECT_TRUE(irq.level);
	EXPECT_EQ(rd(Mc146818::kC) & Mc146818::kCAf, Mc146818::kCAf);
}

TEST_F(RtcFixture, PortsAndRam)
{
	EXPECT_EQ(rtc.read8(0), 0xff) << "the index port reads nothing back";
	wr(14, 0x5a);
	wr(63, 0xa5);
	EXPECT_EQ(rd(14), 0x5a);
	EXPECT_EQ(rd(63), 0xa5);
	EXPECT_EQ(rd(14 + 64), 0x5a) << "six address bits";
	wr(Mc146818::kD, 0);
	EXPECT_EQ(rd(Mc146818::kD), 0x80);
}

} // namespace
