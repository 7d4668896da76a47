// Branch evaluation and the instruction emulation over a frame, with the user text and
// data in a scripted memory and the signals recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/mman.h>

#include "machine/host.h"
#include "user_world.h"

#include "kern/signal.h"
#include "kern/systm.h"
#include "machine/cpuregs.h"
#include "machine/trap.h"

using namespace vx;
using uw::hex;

namespace {

constexpr uint32_t PC = 0x00400100;
constexpr uint32_t RI_CAUSE = T_RES_INST << 2;
constexpr int T0 = 8, T1 = 9, A0 = 4, T9 = 25;

constexpr uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, int imm)
{
	return op << 26 | rs << 21 | rt << 16 | ((uint32_t)imm & 0xffff);
}
constexpr uint32_t special(uint32_t rs, uint32_t func) { return rs << 21 | func; }
constexpr uint32_t cop1_bc(uint32_t fmt, bool likely, bool on_true, int imm)
{
	return 17u << 26 | fmt << 21 | (likely ? 1u << 17 : 0) | (on_true ? 1u << 16 : 0) |
	    ((uint32_t)imm & 0xffff);
}

struct Emulation : ::testing::Test {
	uw::World w;
};

TEST_F(Emulation, EveryBranchFormTakenAndNot)
{
	// {instruction, rs value, rt value, fp csr, pc} -> continuation
	const uint32_t TAKEN = PC + 4 + 0x40, FALL = PC + 8;
	struct Row { const char *name; uint32_t insn; int32_t rs, rt; uint32_t fpcsr, pc, target; };
	const Row rows[] = {
		{ "jr", special(T9, 8), 0x00412340, 0, 0, PC, 0x00412340 },
		{ "jalr", special(T9, 9) | 31 << 11, 0x00412348, 0, 0, PC, 0x00412348 },
		{ "bltz -1", itype(1, T0, 0, 0x10), -1, 0, 0, PC, TAKEN },
		{ "bltz 0", itype(1, T0, 0, 0x10), 0, 0, 0, PC, FALL },
		{ "bltzl", itype(1, T0, 2, 0x10), INT32_MIN, 0, 0, PC, TAKEN },
		{ "bltzal -1", itype(1, T0, 16, 0x10), -1, 0, 0, PC, TAKEN },
		{ "bltzall 1", itype(1, T0, 18, 0x10), 1, 0, 0, PC, FALL },
		{ "bgez 0", itype(1, T0, 1, 0x10), 0, 0, 0, PC, TAKEN },
		{ "bgez -1", itype(1, T0, 1, 0x10), -1, 0, 0, PC, FALL },
		{ "bgezl", itype(1, T0, 3, 0x10), 5, 0, 0, PC, TAKEN },
		{ "bgezal -1", itype(1, T0, 17, 0x10), -1, 0, 0, PC, FALL },
		{ "bgezall", itype(1, T0, 19, 0x10), INT32_MAX, 0, 0, PC, TAKEN },
		{ "j", 2u << 26 | 0x100, 0, 0, 0, PC, 0x00000400 },
		// the last slot of a 256 MB region: the jump's own region, not its delay slot's
		{ "j region end", 2u << 26 | 0x100, 0, 0, 0, 0x0ffffffc, 0x00000400 },
		{ "jal high", 3u << 26 | 0x3ffffff, 0, 0, 0, 0x70000000, 0x7ffffffc },
		{ "beq =", itype(4, T0, T1, 0x10), 7, 7, 0, PC, TAKEN },
		{ "beq !=", itype(4, T0, T1, 0x10), 7, 8, 0, PC, FALL },
		{ "beq back", itype(4, T0, T1, -4), 7, 7, 0, PC, PC + 4 - 16 },
		{ "beql", itype(20, T0, T1, 0x10), -3, -3, 0, PC, TAKEN },
		{ "bne !=", itype(5, T0, T1, 0x10), 1, 2, 0, PC, TAKEN },
		{ "bne =", itype(5, T0, T1, 0x10), 2, 2, 0, PC, FALL },
		{ "bnel", itype(21, T0, T1, 0x10), 2, 2, 0, PC, FALL },
		{ "blez 0", itype(6, T0, 0, 0x10), 0, 0, 0, PC, TAKEN },
		{ "blez neg", itype(6, T0, 0, 0x10), INT32_MIN, 0, 0, PC, TAKEN },
		{ "blez 1", itype(6, T0, 0, 0x10), 1, 0, 0, PC, FALL },
		{ "blezl", itype(22, T0, 0, 0x10), -1, 0, 0, PC, TAKEN },
		{ "bgtz 1", itype(7, T0, 0, 0x10), 1, 0, 0, PC, TAKEN },
		{ "bgtz 0", itype(7, T0, 0, 0x10), 0, 0, 0, PC, FALL },
		{ "bgtz signed", itype(7, T0, 0, 0x10), INT32_MIN, 0, 0, PC, FALL },
		{ "bgtzl", itype(23, T0, 0, 0x10), 9, 0, 0, PC, TAKEN },
		// rs = $zero reads as 0 whatever its slot holds
		{ "beq zero", itype(4, 0, T1, 0x10), 0, 0, 0, PC, TAKEN },
		// floating-point condition: bit 23 of the control/status word
		{ "bc1f clear", cop1_bc(8, false, false, 0x10), 0, 0, 0, PC, TAKEN },
		{ "bc1f set", cop1_bc(8, false, false, 0x10), 0, 0, 0x00800000, PC, FALL },
		{ "bc1t set", cop1_bc(8, false, true, 0x10), 0, 0, 0x00800000, PC, TAKEN },
		{ "bc1t clear", cop1_bc(8, false, true, 0x10), 0, 0, 0x00000001, PC, FALL },
		{ "bc1tl set", cop1_bc(8, true, true, 0x10), 0, 0, 0x00800000, PC, TAKEN },
		{ "bc1f rs 12", cop1_bc(12, false, false, 0x10), 0, 0, 0, PC, TAKEN },
		{ "bc1t rs 12 clear", cop1_bc(12, false, true, 0x10), 0, 0, 0, PC, FALL },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		w.reset();
		uw::mem.words[r.pc] = r.insn;
		w.reg(T0) = (uint32_t)r.rs;
		w.reg(T9) = (uint32_t)r.rs;
		w.reg(T1) = (uint32_t)r.rt;
		w.reg(0) = 0x55;	// a stray value in the zero slot
		EXPECT_EQ(hex(MachEmulateBranch(&w.frame, r.pc, r.fpcsr, 0)), hex(r.target));
		EXPECT_TRUE(uw::signals.empty());
	}
}

TEST_F(Emulation, NonBranchesAcceptedOrSignalled)
{
	// {instruction (none: unreadable)} -> accepted continuation; strict: signal, pc kept
	struct Row { const char *name; bool readable; uint32_t insn; int strict_signal; };
	const Row rows[] = {
		{ "addu", true, special(T0, 0x21), SIGILL },
		{ "teqi", true, itype(1, T0, 12, 0), SIGILL },
		{ "tnei", true, itype(1, T0, 14, 0), SIGILL },
		{ "bad regimm 31", true, itype(1, T0, 31, 0), SIGILL },
		{ "addi", true, itype(8, T0, T1, 1), SIGILL },
		{ "lw", true, itype(35, T0, T1, 0), SIGILL },
		{ "mfc1", true, 17u << 26 | 0u << 21, SIGILL },
		{ "unreadable", false, 0, SIGSEGV },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		w.reset();
		if (r.readable)
			uw::mem.words[PC] = r.insn;
		EXPECT_EQ(hex(MachEmulateBranch(&w.frame, PC, 0, 1)), hex(PC + 4));
		EXPECT_TRUE(uw::signals.empty());

		EXPECT_EQ(hex(MachEmulateBranch(&w.frame, PC, 0, 0)), hex(PC));
		ASSERT_EQ(uw::signals.size(), 1u);
		EXPECT_EQ(uw::signals[0].signo, r.strict_signal);
		EXPECT_EQ(uw::signals[0].code, r.strict_signal == SIGILL ? ILL_ILLOPC : SEGV_MAPERR);
		EXPECT_EQ(uw::signals[0].addr, PC);
		EXPECT_EQ(uw::signals[0].bad, PC);
	}
}

// A kernel pc is read directly, and a word that is no branch there stops the system.
TEST_F(Emulation, KernelPcsKeepTheirPanics)
{
	constexpr uintptr_t KPC = 0x80001000;
	void *page = ::mmap(reinterpret_cast<void *>(KPC), 4096, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	if (page != reinterpret_cast<void *>(KPC))
		GTEST_SKIP() << "no host mapping at a kernel address";
	uint32_t *text = static_cast<uint32_t *>(page);
	struct Row { uint32_t insn; const char *panic; };
	const Row rows[] = {
		{ itype(4, 0, 0, 0x10), "" },	// beq zero, zero: taken
		{ itype(1, T0, 12, 0), "MachEmulateBranch: Bad branch cond" },
		{ 17u << 26 | 4u << 21, "MachEmulateBranch: Bad COP1 branch instruction" },
		{ special(T0, 0x21), "MachEmulateBranch: Non-branch instruction at pc 0x80001000" },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.panic);
		text[0] = r.insn;
		uw::mem.words[KPC] = 0;	// a user read of this address would see a nop
		std::string got;
		try {
			const uint32_t t = MachEmulateBranch(&w.frame, KPC, 0, 0);
			EXPECT_EQ(hex(t), hex(KPC + 4 + 0x40));
		} catch (const vxhost::Panic &p) {
			got = p.what();
		}
		EXPECT_EQ(got, r.panic);
		// Accepting non-branches, the same words give pc + 4.
		if (*r.panic) {
			EXPECT_EQ(hex(MachEmulateBranch(&w.frame, KPC, 0, 1)), hex(KPC + 4));
		}
	}
	EXPECT_TRUE(uw::signals.empty());
	::munmap(page, 4096);
}

struct LoadLinked : Emulation {
	static constexpr uint32_t DATA = 0x10000010;
	static constexpr uint32_t LL = itype(48, A0, T0, 0x10);	// ll t0, 16(a0)
	static constexpr uint32_t SC = itype(56, A0, T0, 0x10);	// sc t0, 16(a0)

	void SetUp() override
	{
		uw::mem.words[DATA] = 41;
		w.reg(A0) = DATA - 0x10;
	}
	// The instruction at the frame's pc (or in its delay slot), as a reserved one.
	void emulate(uint32_t insn, uint32_t cause = RI_CAUSE)
	{
		const uint32_t at = w.reg(FRAME_PC) + ((cause & MIPS_CR_BR_DELAY) ? 4 : 0);
		uw::mem.words[at] = insn;
		MachEmulateInst(0x0000ff13, cause, w.reg(FRAME_PC), &w.frame);
	}
};

TEST_F(LoadLinked, UnchangedWordStoresTheSum)
{
	w.reg(FRAME_PC) = PC;
	emulate(LL);
	EXPECT_EQ(w.reg(T0), 41u);
	EXPECT_EQ(w.reg(FRAME_PC), PC + 4);
	w.reg(T0) += 1;		// addiu t0, t0, 1
	w.reg(FRAME_PC) += 4;
	emulate(SC);
	EXPECT_EQ(w.reg(T0), 1u);
	EXPECT_EQ(uw::mem.words[DATA], 42u);
	EXPECT_EQ(w.reg(FRAME_PC), PC + 12);
	// The reservation is used up: a second store-conditional fails.
	w.reg(T0) = 50;
	emulate(SC);
	EXPECT_EQ(w.reg(T0), 0u);
	EXPECT_EQ(uw::mem.words[DATA], 42u);
	EXPECT_TRUE(uw::signals.empty());
}

TEST_F(LoadLinked, BrokenReservationsFail)
{
	struct lwp other = {};
	struct frame other_frame = {};
	other.l_md.md_regs = &other_frame;
	other.l_proc = &w.proc;
	other_frame.f_regs[A0] = DATA - 0x10;

	// {what happens between the LL and the SC} -> rt 0, memory as it was
	enum Between { OtherLL, WordChanged, NoLL, OtherAddress };
	for (Between b : { OtherLL, WordChanged, NoLL, OtherAddress }) {
		SCOPED_TRACE(b);
		llstate = {};
		w.reg(A0) = DATA - 0x10;
		uw::mem.words[DATA] = 41;
		uw::mem.words[DATA + 4] = 7;
		w.reg(FRAME_PC) = PC;
		if (b != NoLL)
			emulate(LL);
		if (b == OtherLL) {
			curlwp = &other;
			other_frame.f_regs[FRAME_PC] = 0x00500000;
			uw::mem.words[0x00500000] = LL;
			MachEmulateInst(0, RI_CAUSE, 0x00500000, &other_frame);
			curlwp = &w.lwp;
		}
		if (b == WordChanged)
			uw::mem.words[DATA] = 99;
		const uint32_t before = uw::mem.words[DATA];
		w.reg(T0) = 1234;
		if (b == OtherAddress)
			w.reg(A0) += 4;
		emulate(SC);
		EXPECT_EQ(w.reg(T0), 0u);
		EXPECT_EQ(uw::mem.words[DATA], before);
		EXPECT_EQ(uw::mem.words[DATA + 4], 7u);
		EXPECT_TRUE(uw::signals.empty());
	}
}

TEST_F(LoadLinked, BadAddressesSignalWithoutAdvancing)
{
	// {a0, memory read-only, first LL} -> signal, code, address, cs low byte
	struct Row {
		const char *name; uint32_t a0; bool ro; bool store;
		int signo, code; uint32_t addr, cs_low;
	};
	const uint32_t RO = DATA;
	const Row rows[] = {
		{ "misaligned", DATA - 0x10 + 2, false, false, SIGBUS, BUS_ADRALN, DATA + 2, RI_CAUSE },
		{ "kernel", 0x80000000 - 0x10, false, false, SIGBUS, BUS_ADRERR, 0x80000000, RI_CAUSE },
		{ "misaligned sc", DATA - 0x10 + 1, false, true, SIGBUS, BUS_ADRALN, DATA + 1, RI_CAUSE },
		{ "unmapped", 0x20000000 - 0x10, false, false, SIGSEGV, SEGV_MAPERR, 0x20000000, 0x08 },
		{ "read-only sc", RO - 0x10, true, true, SIGSEGV, SEGV_MAPERR, RO, 0x0c },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		uw::signals.clear();
		llstate = {};
		w.reg(FRAME_PC) = PC;
		w.reg(A0) = r.a0;
		w.reg(T0) = 1234;
		if (r.ro)
			uw::mem.readonly.insert(RO);
		if (r.store && r.ro) {
			emulate(LL);	// the reservation holds; the store itself faults
			w.reg(FRAME_PC) = PC;
			w.reg(T0) = 1234;
		}
		const uint32_t cause = 0x80000000u | RI_CAUSE;	// high bits survive the rewrite
		const uint32_t at = PC + 4;
		uw::mem.words[PC] = itype(4, 0, 0, 0x20);	// beq zero, zero: the delay slot's branch
		uw::mem.words[at] = r.store ? SC : LL;
		MachEmulateInst(0, cause, PC, &w.frame);
		ASSERT_EQ(uw::signals.size(), 1u);
		const uw::Signal &s = uw::signals[0];
		EXPECT_EQ(s.signo, r.signo);
		EXPECT_EQ(s.code, r.code);
		EXPECT_EQ(hex(s.addr), hex(r.addr));
		EXPECT_EQ(hex(s.bad), hex(r.addr));
		EXPECT_EQ(hex(s.cs), hex((cause & ~0xffu) | r.cs_low));
		EXPECT_EQ(hex((uint32_t)s.trap), hex((cause & ~0xffu) | r.cs_low));
		EXPECT_EQ(w.reg(FRAME_PC), PC);
		EXPECT_EQ(w.reg(T0), 1234u);
		uw::mem.readonly.clear();
	}
}

TEST_F(LoadLinked, ZeroDestinationStaysZero)
{
	w.reg(FRAME_PC) = PC;
	emulate(itype(48, A0, 0, 0x10));	// ll zero, 16(a0)
	EXPECT_EQ(w.reg(0), 0u);
	EXPECT_EQ(llstate.val, 41u);
}

TEST_F(Emulation, SyncAndOtherSpecialFunctions)
{
	// sync: nothing, then the next instruction
	w.reg(FRAME_PC) = PC;
	uw::mem.words[PC] = 0x0000000f;
	MachEmulateInst(0, RI_CAUSE, PC, &w.frame);
	EXPECT_EQ(w.reg(FRAME_PC), PC + 4);

	// in a delay slot: where the branch goes, with the LWP's saved FP condition
	w.pcb.pcb_fpcsr = 0x00800000;
	for (uint32_t branch : { itype(4, 0, 0, 0x20), cop1_bc(8, false, true, 0x20) }) {
		SCOPED_TRACE(hex(branch));
		w.reg(FRAME_PC) = PC;
		uw::mem.words[PC] = branch;
		uw::mem.words[PC + 4] = 0x0000000f;
		MachEmulateInst(0, RI_CAUSE | MIPS_CR_BR_DELAY, PC, &w.frame);
		EXPECT_EQ(hex(w.reg(FRAME_PC)), hex(PC + 4 + 0x80));
	}
	EXPECT_TRUE(uw::signals.empty());

	// any other SPECIAL function, and an opcode nobody emulates: SIGILL, pc kept
	for (uint32_t insn : { 0x00000005u, 0x0000003fu, 0x7c000000u, 0xfc000000u }) {
		SCOPED_TRACE(hex(insn));
		uw::signals.clear();
		w.reg(FRAME_PC) = PC;
		uw::mem.words[PC] = insn;
		MachEmulateInst(0, RI_CAUSE, PC, &w.frame);
		ASSERT_EQ(uw::signals.size(), 1u);
		EXPECT_EQ(uw::signals[0].signo, SIGILL);
		EXPECT_EQ(uw::signals[0].code, ILL_ILLOPC);
		EXPECT_EQ(uw::signals[0].addr, PC);
		EXPECT_EQ(uw::signals[0].bad, PC);
		EXPECT_EQ(uw::signals[0].cs, RI_CAUSE);
		EXPECT_EQ(uw::signals[0].trap, (int)RI_CAUSE);
		EXPECT_EQ(w.reg(FRAME_PC), PC);
	}

	// a coprocessor-1 instruction goes to the FP emulator
	uw::calls.clear();
	uw::mem.words[PC] = 0x46020800;	// add.s
	MachEmulateInst(0, RI_CAUSE, PC, &w.frame);
	EXPECT_EQ(uw::calls, std::vector<std::string>{ "emulate fp 0x46020800" });
}

} // namespace
