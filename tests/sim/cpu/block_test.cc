// Straight-line runs of pre-decoded instructions must behave exactly as one instruction
// at a time: new code is seen at once, the instruction limit and exceptions fall on the
// exact instruction, and $0 stays zero.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "ram_bus.h"

using namespace sim;

namespace {

constexpr unsigned T0 = 8, T1 = 9, T2 = 10, T3 = 11;
constexpr uint32_t CODE = 0x80001000u;

uint32_t R(unsigned rs, unsigned rt, unsigned rd, unsigned sa, unsigned fn)
{
	return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
uint32_t I(unsigned op, unsigned rs, unsigned rt, uint32_t imm)
{
	return op << 26 | rs << 21 | rt << 16 | (imm & 0xffff);
}
uint32_t ADDIU(unsigned rt, unsigned rs, uint32_t imm) { return I(9, rs, rt, imm); }
uint32_t LUI(unsigned rt, uint32_t imm) { return I(15, 0, rt, imm); }
uint32_t ORI(unsigned rt, unsigned rs, uint32_t imm) { return I(13, rs, rt, imm); }
uint32_t SW(unsigned rt, unsigned base, uint32_t off) { return I(43, base, rt, off); }
uint32_t LW(unsigned rt, unsigned base, uint32_t off) { return I(35, base, rt, off); }
// A branch to itself and its slot: ends a run, and keeps the CPU where it is.
constexpr uint32_t SPIN = 0x1000ffff, NOP = 0;
constexpr uint32_t VECTOR = 0x80000180u;

struct Fixture {
	RamBus bus;
	Clock clock;
	Cpu cpu{bus, clock};
	Fixture() { cpu.cp0_write(CP0_STATUS, 0); }	// kernel mode, vectors in KSEG0
	void place(uint32_t va, const std::vector<uint32_t> &words)
	{
		std::memcpy(bus.mem.data() + (va & 0x1fffffff), words.data(), 4 * words.size());
	}
	void run_from(uint32_t va, uint64_t n)
	{
		cpu.set_pc(va);
		cpu.run(cpu.instructions() + n);
	}
};

} // namespace

TEST(Block, AStoreIntoTheRunningCodeIsSeenByTheNextInstruction)
{
	Fixture f;
	const uint32_t target = CODE + 20;
	f.place(CODE, {
		LUI(T0, 0x8000), ORI(T0, T0, target & 0xffff),
		LUI(T1, ADDIU(T2, 0, 2) >> 16), ORI(T1, T1, ADDIU(T2, 0, 2) & 0xffff),
		SW(T1, T0, 0),
		ADDIU(T2, 0, 1),	// replaced by the store just before it
		ADDIU(T3, 0, 7),
		SPIN, NOP,
	});
	f.run_from(CODE, 100);
	EXPECT_EQ(f.cpu.r[T2], 2u);
	EXPECT_EQ(f.cpu.r[T3], 7u);
}

TEST(Block, AStoreIntoARunAlreadyBuiltIsSeenWhenItRunsAgain)
{
	Fixture f;
	const uint32_t b = CODE + 4, twice = ADDIU(T2, 0, 2);
	f.place(CODE, {
		NOP,				// run alone: the page is looked up
		ADDIU(T2, 0, 1),		// b: replaced on the way round
		I(5, T3, 0, 11),		// bne t3, zero, done
		NOP,
		I(4, 0, 0, 1),			// beq zero, zero, a
		NOP,
		ADDIU(T3, 0, 1),		// a:
		LUI(T0, 0x8000), ORI(T0, T0, b & 0xffff),
		LUI(T1, twice >> 16), ORI(T1, T1, twice & 0xffff),
		SW(T1, T0, 0),
		I(4, 0, 0, (uint32_t)-12),	// beq zero, zero, b
		NOP,
		SPIN, NOP,			// done:
	});
	f.run_from(CODE, 100);
	EXPECT_EQ(f.cpu.r[T3], 1u);
	EXPECT_EQ(f.cpu.r[T2], 2u);
	EXPECT_EQ(f.cpu.pc() & ~4u, CODE + 56);
}

TEST(Block, APcRemappedByTheTlbRunsTheNewPage)
{
	Fixture f;
	auto MTC0 = [](unsigned rt, unsigned rd) { return 0x40800000u | rt << 16 | rd << 11; };
	constexpr unsigned K0 = 26, K1 = 27;
	auto lo = [](uint32_t pa) { return (uint64_t)(pa >> 12) << 6 | 2 << 3 | 0x6; };
	// 0x00400000 maps physical 0x8000, then 0xa000: the same pc, other code.
	f.place(0x80008000u, {ADDIU(T0, T0, 1), 0x0000000c});	// addiu; syscall
	f.place(0x8000a000u, {ADDIU(T0, T0, 10), 0x0000000c});
	f.place(VECTOR, {
		ADDIU(T1, T1, 1),
		LUI(K0, 0x0040), MTC0(K0, CP0_EPC),		// back to 0x00400000
		ORI(K1, 0, 3), I(4, T1, K1, 11), NOP,		// third time: spin
		ORI(K1, 0, 2), I(5, T1, K1, 7), NOP,		// second time: remap
		LUI(K1, (uint32_t)(lo(0xa000) >> 16)), ORI(K1, K1, (uint32_t)lo(0xa000)),
		MTC0(K1, CP0_ENTRYLO0), MTC0(K0, CP0_ENTRYHI), MTC0(0, CP0_INDEX),
		0x42000002,					// tlbwi
		0x42000018,					// eret
		SPIN, NOP,
	});
	f.cpu.tlb.write(0, 0, 0x00400000, lo(0x8000), 0);
	f.run_from(0x00400000u, 200);
	EXPECT_EQ(f.cpu.r[T1], 3u);
	EXPECT_EQ(f.cpu.r[T0], 1u + 1u + 10u);
}

TEST(Block, CodeRewrittenBetweenRunsIsSeen)
{
	Fixture f;
	f.place(CODE, {ADDIU(T0, 0, 1), ADDIU(T1, 0, 1), ADDIU(T2, 0, 1), SPIN, NOP});
	f.run_from(CODE, 100);
	ASSERT_EQ(f.cpu.r[T1], 1u);
	f.place(CODE + 4, {ADDIU(T1, 0, 5)});
	// The same code reached through KSEG1 is the same physical page.
	f.run_from(CODE | 0x20000000u, 100);
	EXPECT_EQ(f.cpu.r[T1], 5u);
}

TEST(Block, TheInstructionLimitFallsInsideARun)
{
	Fixture f;
	std::vector<uint32_t> code(10, ADDIU(T0, T0, 1));
	code.push_back(SPIN);
	code.push_back(NOP);
	f.place(CODE, code);
	f.cpu.set_pc(CODE);
	// The first instruction runs alone (its page is looked up); the rest is one run.
	for (uint64_t n : {1u, 3u, 1u, 4u}) {
		uint64_t before = f.cpu.r[T0];
		f.cpu.run(f.cpu.instructions() + n);
		EXPECT_EQ(f.cpu.r[T0], before + n);
		EXPECT_EQ(f.cpu.pc(), CODE + 4 * (uint32_t)f.cpu.r[T0]);
	}
	EXPECT_EQ(f.cpu.instructions(), 9u);
	EXPECT_EQ(f.clock.cycles(), 9u);
}

TEST(Block, ExceptionsInsideARunReportTheirOwnInstruction)
{
	struct Case {
		const char *name;
		std::vector<uint32_t> code;
		uint32_t epc_offset;
		bool bd;
		unsigned code_expected;
		uint64_t t3;	// written before the fault (1) or not (0)
	};
	const Case cases[] = {
		// addiu t3; lui t0 0x7fff; add t1, t0, t0 overflows; addiu t3 again must not run
		{"overflow", {ADDIU(T3, 0, 1), LUI(T0, 0x7fff), R(T0, T0, T1, 0, 32), ADDIU(T3, 0, 2)},
		 8, false, EXC_OV, 1},
		// a misaligned load in a branch's delay slot: EPC is the branch, BD set
		{"delay slot", {ADDIU(T3, 0, 1), ORI(T0, 0, 0x1001), I(4, 0, 0, 4), LW(T1, T0, 0),
				ADDIU(T3, 0, 2)},
		 8, true, EXC_ADEL, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Fixture f;
		f.place(VECTOR, {SPIN, NOP});
		std::vector<uint32_t> code = c.code;
		code.push_back(SPIN);
		code.push_back(NOP);
		f.place(CODE, code);
		// Twice: the second time the run is already built.
		for (int round = 0; round < 2; round++) {
			f.cpu.cp0_write(CP0_STATUS, 0);
			f.cpu.r[T3] = 0;
			uint64_t start = f.cpu.instructions();
			f.cpu.set_pc(CODE);
			// Up to the fault, then the vector's spin: an even count ends on its branch.
			uint64_t upto = c.epc_offset / 4 + (c.bd ? 2 : 1);
			f.cpu.run(start + upto + 100);
			EXPECT_EQ((f.cpu.cause() >> 2) & 31, c.code_expected);
			EXPECT_EQ((uint32_t)f.cpu.cp0_read(CP0_EPC), CODE + c.epc_offset);
			EXPECT_EQ((f.cpu.cause() & CAUSE_BD) != 0, c.bd);
			EXPECT_EQ(f.cpu.pc(), VECTOR);
			EXPECT_EQ(f.cpu.r[T3], c.t3);
		}
	}
}

TEST(Block, LikelyBranchNotTakenSkipsItsSlotAndZeroStaysZero)
{
	Fixture f;
	f.place(CODE, {
		ADDIU(0, 0, 5),			// addiu $0, $0, 5
		R(0, 0, T0, 0, 33),		// addu  t0, $0, $0
		I(21, 0, 0, 8),			// bnel  $0, $0, +8: not taken
		ADDIU(T1, 0, 1),		// skipped
		ADDIU(T2, 0, 1),
		SPIN, NOP,
	});
	f.cpu.r[T0] = 9;
	f.run_from(CODE, 4);
	EXPECT_EQ(f.cpu.r[0], 0u);
	EXPECT_EQ(f.cpu.r[T0], 0u);
	EXPECT_EQ(f.cpu.r[T1], 0u);
	EXPECT_EQ(f.cpu.r[T2], 1u);
	EXPECT_EQ(f.cpu.pc(), CODE + 20);
}

TEST(Block, A64BitOperationBuiltInKernelModeIsRefusedInUserMode)
{
	Fixture f;
	// Physical 0x8000 is seen at KSEG0 0x80008000 and, through the TLB, at user 0x00400000.
	const uint32_t daddu = R(T1, T2, T0, 0, 45);
	f.place(0x80008000u, {ADDIU(T1, 0, 3), ADDIU(T2, 0, 0), daddu, ADDIU(T3, 0, 1), SPIN, NOP});
	f.place(VECTOR, {SPIN, NOP});
	uint64_t lo0 = (0x8000 >> 12) << 6 | 2 << 3 | 0x7;	// cacheable, dirty, valid, global
	f.cpu.tlb.write(0, 0, 0x00400000, lo0, 0);
	f.run_from(0x80008000u, 100);
	ASSERT_EQ(f.cpu.r[T0], 3u);
	ASSERT_EQ(f.cpu.r[T3], 1u);
	f.cpu.r[T0] = f.cpu.r[T3] = 0;
	f.cpu.cp0_write(CP0_STATUS, 0x10);	// user mode, UX clear
	f.run_from(0x00400000u, 100);
	EXPECT_EQ((f.cpu.cause() >> 2) & 31, (unsigned)EXC_RI);
	EXPECT_EQ((uint32_t)f.cpu.cp0_read(CP0_EPC), 0x00400008u);
	EXPECT_EQ(f.cpu.pc() & ~4u, VECTOR);	// in the vector's spin
	EXPECT_EQ(f.cpu.r[T0], 0u);
	EXPECT_EQ(f.cpu.r[T3], 0u);
}
