// The FP trap handler and the emulator's wrapper over a modelled unit: 32 register words
// and FCSR that the live accessors read and write, savefpregs moving them into a pcb.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kern/systm.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "machine/cpuregs.h"
#include "machine/fpemu.h"
#include "machine/frame.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "machine/switch.h"
#include "machine/trap.h"

namespace {

// The log holds writes to the unit and saves or loads, in order; reads are not logged. A test can
// so check the order of steps, or by an empty log that the unit was not written.
struct Unit {
	uint32_t regs[32];
	uint32_t fcsr;
	std::vector<std::string> log;
} unit;

// User instruction words by address, read through fuiword; an address with no entry reads as a
// failed fetch.
std::map<uint32_t, uint32_t> text;

// One posted signal. cs and pc are copied from the frame at the moment of posting, so they show
// the cause the signal code saw.
struct Sig {
	int signo, code, trap;
	uint32_t addr, cs, pc;
};
std::vector<Sig> sigs;

} // namespace

namespace vx {
uint32_t fpu_id = 0x2320;

long fuiword(const void *u)
{
	auto it = text.find((uint32_t)(uintptr_t)u);
	// The word is widened from unsigned, so where long has 64 bits even 0xffffffff stays distinct
	// from the -1 of a failed fetch.
	return it == text.end() ? -1 : (long)it->second;
}

void mips_trapsignal(struct lwp *l, int signo, int code, uint32_t addr, int trapno)
{
	const uint32_t *r = l->l_md.md_regs->f_regs;
	sigs.push_back({ signo, code, trapno, addr, r[FRAME_CAUSE], r[FRAME_PC] });
}

// Copies the unit into the pcb and takes the coprocessor bit from the saved status, but leaves
// fpcurlwp alone: giving up ownership is the caller's part, and the tests check it.
void savefpregs(struct lwp *l)
{
	if (l == nullptr)
		return;
	unit.log.push_back("save");
	auto *pcb = reinterpret_cast<struct pcb *>(l->l_addr);
	memcpy(pcb->pcb_fpregs, unit.regs, sizeof unit.regs);
	pcb->pcb_fpcsr = unit.fcsr;
	l->l_md.md_regs->f_regs[FRAME_SR] &= ~MIPS_SR_COP_1_BIT;
}
void loadfpregs(struct lwp *) { unit.log.push_back("load"); }
uint32_t mips_fpu_csr_read(void) { return unit.fcsr; }
void mips_fpu_csr_write(uint32_t v)
{
	// An enabled cause written to the unit would trap in kernel mode.
	EXPECT_EQ((v >> 12) & ((v >> 7) & 0x1f), 0u) << "enabled cause written to the unit";
	// E has no enable bit, so the mask above drops it (0x20000 >> 12 is 0x20, outside 0x1f) and it
	// needs a check of its own.
	EXPECT_EQ(v & FPCSR_CAUSE_E, 0u);
	unit.fcsr = v;
	unit.log.push_back("csr");
}
void mips_fpu_regs_read(uint32_t r[32]) { memcpy(r, unit.regs, sizeof unit.regs); }
void mips_fpu_regs_write(const uint32_t r[32])
{
	memcpy(unit.regs, r, sizeof unit.regs);
	unit.log.push_back("regs");
}
} // namespace vx

namespace {

using namespace vx;

constexpr uint32_t PC = 0x00400100;
// The exception code sits from bit 2 of the cause: 15 gives 0x3c, and the 10 expected with SIGILL
// gives 0x28.
constexpr uint32_t FPE_CAUSE = 15 << 2;
constexpr uint32_t eZ = 0x400, cZ = 0x8000 | 0x20, eV = 0x800;

uint32_t
cop1(uint32_t fmt, uint32_t func, uint32_t fd, uint32_t fs, uint32_t ft)
{
	return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | func;
}

// Each test starts with l owning the unit and its frame, pcb and process linked, so a test only
// sets registers, FCSR and the instruction text.
class FpuTrap : public ::testing::Test {
protected:
	proc p{};
	lwp l{};
	frame f{};
	pcb pb{};
	void SetUp() override
	{
		// The modelled unit, text and signals are globals that outlive a test; fpu_id is reset too
		// because one test zeroes it.
		unit = {};
		text.clear();
		sigs.clear();
		fpu_id = 0x2320;
		l.l_proc = &p;
		l.l_md.md_regs = &f;
		l.l_addr = (vaddr_t)(uintptr_t)&pb;
		f.f_regs[FRAME_PC] = PC;
		f.f_regs[FRAME_SR] = MIPS_SR_COP_1_BIT | 0xff13;
		curlwp = &l;
		fpcurlwp = &l;
	}
	void TearDown() override
	{
		// These would otherwise point into a destroyed fixture.
		curlwp = nullptr;
		fpcurlwp = nullptr;
	}
};

TEST_F(FpuTrap, EnabledExceptionPostsSigfpeAndClearsTheUnitsCauses)
{
	const uint32_t fcsr = eZ | cZ | 1;
	unit.fcsr = fcsr;
	unit.regs[6] = 0x12345678;
	MachFPTrap(0, FPE_CAUSE, PC, &f);
	ASSERT_EQ(sigs.size(), 1u);
	EXPECT_EQ(sigs[0].signo, SIGFPE);
	EXPECT_EQ(sigs[0].code, FPE_FLTDIV);
	EXPECT_EQ((uint32_t)sigs[0].trap, fcsr);
	EXPECT_EQ(sigs[0].addr, 0u);
	EXPECT_EQ(sigs[0].cs, FPE_CAUSE);
	EXPECT_EQ(sigs[0].pc, PC);
	// Only the cause bit goes: 0x8421 becomes 0x421, keeping the enable, the sticky flag and the
	// rounding mode.
	EXPECT_EQ(unit.fcsr, eZ | 0x20 | 1u);
	// The handler's context reads the pcb: the registers with the causes that trapped.
	EXPECT_EQ(pb.pcb_fpcsr, fcsr);
	EXPECT_EQ(pb.pcb_fpregs[6], 0x12345678u);
	EXPECT_EQ(fpcurlwp, nullptr);
	EXPECT_EQ(f.f_regs[FRAME_SR] & MIPS_SR_COP_1_BIT, 0u);
}

TEST_F(FpuTrap, UnimplementedOperationIsEmulatedInTheUnit)
{
	unit.fcsr = FPCSR_CAUSE_E | 0x00800000;
	unit.regs[2] = 0x00000003;	// denormals
	unit.regs[4] = 0x00000005;
	text[PC] = cop1(16, 0, 6, 2, 4);	// add.s f6, f2, f4
	MachFPTrap(0, FPE_CAUSE, PC, &f);
	EXPECT_TRUE(sigs.empty());
	// Denormals 3 and 5 add exactly to 8, so no exception is raised: E goes and the condition bit
	// stays.
	EXPECT_EQ(unit.regs[6], 8u);
	EXPECT_EQ(unit.fcsr, 0x00800000u);
	EXPECT_EQ(f.f_regs[FRAME_PC], PC + 4);
	EXPECT_EQ(fpcurlwp, &l);
}

TEST_F(FpuTrap, AnotherWordAtThePcIsAnIllegalInstruction)
{
	unit.fcsr = FPCSR_CAUSE_E;
	text[PC] = 0x8c820000;	// lw
	// The extra 0x3000 lies outside the exception code and must survive its replacement: 0x303c
	// becomes 0x3028.
	MachFPTrap(0, FPE_CAUSE | 0x3000, PC, &f);
	ASSERT_EQ(sigs.size(), 1u);
	EXPECT_EQ(sigs[0].signo, SIGILL);
	EXPECT_EQ(sigs[0].code, ILL_ILLOPC);
	EXPECT_EQ((uint32_t)sigs[0].trap, 0x8c820000u);
	EXPECT_EQ(sigs[0].addr, PC);
	EXPECT_EQ(sigs[0].cs, 0x3000u | 0x28);
	EXPECT_EQ(f.f_regs[FRAME_PC], PC);
}

TEST_F(FpuTrap, DelaySlotContinuesAtTheTakenBranchTarget)
{
	// bc1t +16 with c.eq.s of two equal denormals in its slot: the emulated compare sets
	// the condition the branch then takes.
	unit.fcsr = FPCSR_CAUSE_E;
	unit.regs[2] = unit.regs[4] = 0x00000007;
	// The offset counts words from the delay slot: 0x00400104 + 16 * 4 = 0x00400144.
	text[PC] = (17u << 26) | (8u << 21) | (1u << 16) | 16;
	text[PC + 4] = cop1(16, 50, 0, 2, 4);
	MachFPTrap(0, FPE_CAUSE | MIPS_CR_BR_DELAY, PC, &f);
	EXPECT_TRUE(sigs.empty());
	EXPECT_EQ(unit.fcsr, FPCSR_COND);
	EXPECT_EQ(f.f_regs[FRAME_PC], PC + 4 + 16 * 4);

	// Not equal: the branch falls through past the slot.
	unit.fcsr = FPCSR_CAUSE_E | FPCSR_COND;
	unit.regs[4] = 0x00000009;
	// The first trap moved the PC to the branch target, so it is put back on the branch.
	f.f_regs[FRAME_PC] = PC;
	MachFPTrap(0, FPE_CAUSE | MIPS_CR_BR_DELAY, PC, &f);
	EXPECT_EQ(unit.fcsr, 0u);
	EXPECT_EQ(f.f_regs[FRAME_PC], PC + 8);
}

TEST_F(FpuTrap, EmulatedEnabledExceptionKeepsThePcAndTheDestination)
{
	unit.fcsr = FPCSR_CAUSE_E | eZ;
	unit.regs[2] = 0x3f800000;
	unit.regs[4] = 0;
	unit.regs[6] = 0xcafef00d;
	text[PC] = cop1(16, 3, 6, 2, 4);	// div.s f6, f2, f4
	MachFPTrap(0, FPE_CAUSE | 0x3000, PC, &f);
	ASSERT_EQ(sigs.size(), 1u);
	EXPECT_EQ(sigs[0].signo, SIGFPE);
	EXPECT_EQ(sigs[0].code, FPE_FLTDIV);
	EXPECT_EQ((uint32_t)sigs[0].trap, eZ | cZ);
	EXPECT_EQ(sigs[0].cs, 0x3000u | 0x3c);
	EXPECT_EQ(f.f_regs[FRAME_PC], PC);
	// The unit may not be given an enabled cause, so the save alone cannot supply cZ; the pcb must
	// receive the trapping FCSR separately.
	EXPECT_EQ(pb.pcb_fpcsr, eZ | cZ);
	EXPECT_EQ(pb.pcb_fpregs[6], 0xcafef00du);
	EXPECT_EQ(fpcurlwp, nullptr);
	// The registers go back to the unit before the save, which copies them from there into the
	// pcb.
	EXPECT_EQ(unit.log, (std::vector<std::string>{ "csr", "regs", "save" }));
}

TEST_F(FpuTrap, RefusedOperationIsSigillWithCode10)
{
	unit.fcsr = FPCSR_CAUSE_E | 2;
	text[PC] = cop1(17, 37, 6, 2, 4);	// cvt.l.d
	MachFPTrap(0, FPE_CAUSE, PC, &f);
	ASSERT_EQ(sigs.size(), 1u);
	EXPECT_EQ(sigs[0].signo, SIGILL);
	EXPECT_EQ(sigs[0].cs & 0xff, 0x28u);
	EXPECT_EQ(sigs[0].addr, PC);
	EXPECT_EQ(f.f_regs[FRAME_PC], PC);
	// Refusal clears E alone; rounding mode 2 stays.
	EXPECT_EQ(unit.fcsr, 2u);
}

TEST_F(FpuTrap, WithoutTheUnitThePcbIsUsed)
{
	// A reserved-instruction trap of an LWP that does not hold the unit.
	struct lwp other{};
	// The unit now holds another LWP's registers, so the emulator must work on the pcb: 1.0 + 1.0
	// lands there as 0x40000000, and the marker in the unit's f6 stays.
	fpcurlwp = &other;
	unit.regs[6] = 0x11111111;
	pb.pcb_fpregs[2] = 0x3f800000;
	pb.pcb_fpregs[4] = 0x3f800000;
	pb.pcb_fpcsr = 0;
	MachEmulateFP(cop1(16, 0, 6, 2, 4), &f, 10 << 2);
	EXPECT_TRUE(sigs.empty());
	EXPECT_EQ(pb.pcb_fpregs[6], 0x40000000u);
	EXPECT_EQ(unit.regs[6], 0x11111111u);
	EXPECT_TRUE(unit.log.empty());
	EXPECT_EQ(fpcurlwp, &other);
}

TEST_F(FpuTrap, NoUnitMeansSigill)
{
	// With a zero fpu_id even an add the emulator can do is refused, and the cause passed in, code
	// 11, is reported as code 10.
	fpu_id = 0;
	fpcurlwp = nullptr;
	MachEmulateFP(cop1(16, 0, 6, 2, 4), &f, 11 << 2);
	ASSERT_EQ(sigs.size(), 1u);
	EXPECT_EQ(sigs[0].signo, SIGILL);
	EXPECT_EQ(sigs[0].code, ILL_ILLOPC);
	EXPECT_EQ(sigs[0].cs & 0xff, 0x28u);
	EXPECT_EQ(f.f_regs[FRAME_PC], PC);
	EXPECT_TRUE(unit.log.empty());
}

} // namespace
