/*
 * Exercises the interrupt controller model through its registers, its source inputs and its CPU
 * outputs. An asserted source shows in its status register whether enabled or not, but reaches one
 * of CPU inputs 0 to 3 only when its enable bit is set, with a two-bit steering field choosing
 * which. Errors take a separate path to input 4. Offsets 0x00, 0x08 and 0x0c have two faces: a
 * read gives the pending sources and a write stores the enables, so reading back does not return
 * what was written.
 */
#include <gtest/gtest.h>

#include "probe.h"
#include "sim/dev/p5064_intc.h"

using namespace sim;

namespace {

using S = P5064Intc;

struct IntcFixture : ::testing::Test {
	P5064Intc intc;
	uint32_t rd(uint32_t off)
	{
		uint64_t v = 0;
		EXPECT_TRUE(intc.read(off, 4, v)) << std::hex << off;
		return (uint32_t)v;
	}
	void wr(uint32_t off, uint32_t v) { EXPECT_TRUE(intc.write(off, 4, v)) << std::hex << off; }
};

// Where each source shows in the status registers and which steering field routes it.
struct Wiring {
	unsigned source;
	uint32_t status_off;
	// A mask, not a bit number: the expected status on a read and the enable on a write.
	uint8_t bit;
	uint32_t steer_off;
	unsigned shift;
};
const Wiring kWiring[] = {
    {S::kPciIrq0, 0x08, 0x10, 0x18, 0}, {S::kPciIrq1, 0x08, 0x20, 0x18, 2},
    {S::kPciIrq2, 0x08, 0x40, 0x18, 4}, {S::kPciIrq3, 0x08, 0x80, 0x18, 6},
    {S::kEthernet, 0x08, 0x02, 0x20, 2}, {S::kScsi, 0x08, 0x04, 0x20, 4},
    {S::kUsb, 0x08, 0x08, 0x20, 6},	 {S::kKeyboard, 0x00, 0x04, 0x10, 4},
    {S::kCom1, 0x00, 0x08, 0x10, 6},	 {S::kCom2, 0x00, 0x10, 0x14, 0},
    {S::kFloppy, 0x00, 0x02, 0x10, 2},	 {S::kCentronics, 0x00, 0x20, 0x14, 2},
    {S::kRtc, 0x00, 0x80, 0x14, 6},	 {S::kBridge, 0x0c, 0x01, 0x1c, 0},
    {S::kIdePrimary, 0x0c, 0x02, 0x1c, 2}, {S::kIdeSecondary, 0x0c, 0x04, 0x1c, 4},
};

TEST_F(IntcFixture, StatusShowsPendingSourcesWhetherEnabledOrNot)
{
	for (const Wiring &w : kWiring) {
		intc.force(w.source, true);
		EXPECT_EQ(rd(w.status_off), w.bit) << w.source;
		EXPECT_EQ(intc.cpu_inputs(), 0u) << "not enabled: no CPU input, source " << w.source;
		// Rows share status registers, so a source left on would spoil the next comparison: 0x10
		// and 0x20 would read 0x30.
		intc.force(w.source, false);
		EXPECT_EQ(rd(w.status_off), 0u) << w.source;
	}
}

TEST_F(IntcFixture, EachSourceFollowsItsSteeringField)
{
	for (const Wiring &w : kWiring) {
		for (unsigned input = 0; input < 4; input++) {
			// A new controller for each pair, so no enable or steering carries over from the
			// previous one.
			P5064Intc c;
			// Every other steering field points elsewhere, so only this one can matter.
			uint32_t other = ((input + 1) & 3) * 0x55;
			// For input 1, other is 2 * 0x55 = 0xaa, four fields of 2. With shift 4, clearing 0x30
			// leaves 0x8a and adding 1 << 4 gives 0x9a: only the tested field selects input 1.
			for (uint32_t off = 0x10; off <= 0x20; off += 4)
				c.write(off, 4, off != w.steer_off ? other : (other & ~(3u << w.shift)) | input << w.shift);
			c.write(w.status_off, 4, w.bit);
			c.force(w.source, true);
			EXPECT_EQ(c.cpu_inputs(), 1u << input) << "source " << w.source << " input " << input;
			c.force(w.source, false);
			EXPECT_EQ(c.cpu_inputs(), 0u);
		}
	}
}

TEST_F(IntcFixture, EnableMaskGatesOnlyItsSource)
{
	wr(0x10, 0xaa); // keyboard and com 1 steered to input 2
	wr(0x00, 0x04);
	intc.force(S::kCom1, true);
	EXPECT_EQ(intc.cpu_inputs(), 0u);
	EXPECT_EQ(rd(0x00), 0x08u);
	intc.force(S::kKeyboard, true);
	EXPECT_EQ(intc.cpu_inputs(), 0x4u);
	wr(0x00, 0x00);
	EXPECT_EQ(intc.cpu_inputs(), 0u);
	EXPECT_EQ(rd(0x00), 0x0cu) << "a write stores the enables, it does not clear status";
}

TEST_F(IntcFixture, SharedSourceStaysPendingWhileAnyDriverAsserts)
{
	// Two pins of one source count as separate drivers, so releasing one must not drop what the
	// other still holds.
	IrqLine *isa1 = intc.pin(S::kKeyboard), *isa12 = intc.pin(S::kKeyboard);
	isa1->set(true);
	isa12->set(true);
	isa1->set(false);
	EXPECT_EQ(rd(0x00), 0x04u);
	isa12->set(false);
	EXPECT_EQ(rd(0x00), 0x00u);
}

TEST_F(IntcFixture, ErrorRegisterIsUnsteeredAndWrittenBackToClear)
{
	intc.press_debug_switch();
	EXPECT_EQ(intc.cpu_inputs(), 0x10u) << "CPU input 4, Cause 0x4000";
	EXPECT_EQ(rd(0x04), 0x01u);
	wr(0x04, 0x00);
	EXPECT_EQ(rd(0x04), 0x01u) << "writing zeros clears nothing";
	// These two add 0x14 to the switch's 0x01, hence 0x15 below.
	intc.raise_error(S::kErrParity | S::kErrBus);
	uint32_t v = rd(0x04);
	EXPECT_EQ(v, 0x15u);
	intc.raise_error(S::kErrPowerFail); // arrives between the read and the write back
	wr(0x04, v);
	EXPECT_EQ(rd(0x04), 0x02u) << "only the bits written back are cleared";
	EXPECT_EQ(intc.cpu_inputs(), 0x10u);
	wr(0x04, 0x02);
	EXPECT_EQ(intc.cpu_inputs(), 0u);
}

TEST_F(IntcFixture, CpuInputLinesFollowEveryChange)
{
	LineProbe cpu[5];
	for (unsigned n = 0; n < 5; n++)
		intc.connect_cpu(n, &cpu[n]);
	intc.force(S::kRtc, true);
	wr(0x14, 2u << 6); // the RTC to input 2
	EXPECT_FALSE(cpu[2].level);
	wr(0x00, 0x80);
	EXPECT_TRUE(cpu[2].level) << "enabling a pending source";
	// The source stays asserted and enabled here, so the steering write alone must lower input 2
	// and raise input 1.
	wr(0x14, 1u << 6);
	EXPECT_FALSE(cpu[2].level) << "re-steering moves it";
	EXPECT_TRUE(cpu[1].level);
	intc.force(S::kRtc, false);
	EXPECT_FALSE(cpu[1].level);
	intc.press_debug_switch();
	EXPECT_TRUE(cpu[4].level);
	wr(0x04, 0x01);
	EXPECT_FALSE(cpu[4].level);
}

TEST_F(IntcFixture, FifthRegisterAndDecode)
{
	wr(0x24, 0xff);
	EXPECT_EQ(rd(0x24), 0u) << "no source is wired to it";
	wr(0x14, 0xc3);
	EXPECT_EQ(rd(0x14), 0xc3u);
	uint64_t v;
	EXPECT_FALSE(intc.read(0x28, 4, v));
	EXPECT_FALSE(intc.write(0x100, 4, 0));
}

} // namespace

TEST_F(IntcFixture, ByteWritesToTheUpperLanesLeaveTheRegistersAlone)
{
	wr(0x10, 0xaa);		// keyboard and com 1 steered to input 2
	wr(0x00, 0x08);		// com 1 enabled
	intc.force(S::kCom1, true);
	ASSERT_EQ(intc.cpu_inputs(), 0x4u);
	// If a write to lanes 1 to 3 were taken as one to lane 0, the zeros would remove com 1's
	// enable or steer it to input 0.
	for (uint32_t lane = 1; lane < 4; lane++) {
		EXPECT_TRUE(intc.write(0x00 + lane, 1, 0x00));
		EXPECT_TRUE(intc.write(0x10 + lane, 1, 0x00));
	}
	EXPECT_EQ(intc.cpu_inputs(), 0x4u) << "enable and steering kept";
	EXPECT_EQ(rd(0x10), 0xaau);
	EXPECT_TRUE(intc.write(0x00, 1, 0x00));	// lane 0 is the register
	EXPECT_EQ(intc.cpu_inputs(), 0u);
}
