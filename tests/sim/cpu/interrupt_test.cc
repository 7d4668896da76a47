// Interrupts taken at an exact instruction: the timer made to fire just before a branch's
// delay slot runs.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu.h"
#include "ram_bus.h"

using namespace sim;

TEST(Interrupt, InADelaySlotEpcIsTheBranchAndBdIsSet)
{
	constexpr uint32_t CODE = 0x80001000u;
	const uint32_t code[] = {
		0x00000000,	// nop                 (cycle 0)
		0x10000003,	// beq $0, $0, +3      (cycle 1)
		0x00000000,	// nop in the slot: the timer fires before it runs
		0x00000000,
		0x00000000,
	};
	for (int slot = 0; slot < 2; slot++) {
		SCOPED_TRACE(slot ? "on the slot" : "on the branch");
		RamBus bus;
		Clock clock;
		Cpu cpu(bus, clock);
		std::memcpy(bus.mem.data() + (CODE & 0x1fffffff), code, sizeof code);
		cpu.cp0_write(CP0_STATUS, ST_IE | 0x8000);	// IM7: the timer
		cpu.set_pc(CODE);
		// Count runs at half the pipeline clock, so Compare = Count + 1 is reached at
		// cycle 2. Started at cycle 0, the nop and the branch run first and the
		// interrupt comes before the slot; started at cycle 1, only the nop runs and it
		// comes before the branch.
		clock.set(slot ? 0 : 1);
		cpu.cp0_write(CP0_COUNT, 0);
		cpu.cp0_write(CP0_COMPARE, 1);
		cpu.run(slot ? 2 : 1);
		cpu.run(cpu.instructions() + 1);
		EXPECT_EQ((cpu.cause() >> 2) & 31, (unsigned)EXC_INT);
		EXPECT_NE(cpu.cause() & 0x8000, 0u);
		EXPECT_EQ((uint32_t)cpu.cp0_read(CP0_EPC), CODE + 4);
		EXPECT_EQ((cpu.cause() & CAUSE_BD) != 0, slot == 1);
	}
}
