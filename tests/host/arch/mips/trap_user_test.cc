// trap's user half over a scripted world: which exceptions become which signals, the
// page fault with its stack-region rules, the single-step breakpoint and the FPU hand-off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"
#include "user_world.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "machine/cpuregs.h"
#include "machine/locore.h"
#include "machine/switch.h"
#include "machine/trap.h"

using namespace vx;
using uw::hex;

namespace {

constexpr uint32_t PC = 0x00400100;
constexpr uint32_t USER_SR = 0x0000ff13;

uint32_t cause_of(int code) { return (uint32_t)code << 2; }

struct UserTrap : ::testing::Test {
	uw::World w;
	// trap_user for the exception code from user mode; the panic text or "".
	std::string run(int code, uint32_t va, uint32_t cause_extra = 0)
	{
		w.reg(FRAME_PC) = PC;
		try {
			trap_user(code + T_USER, USER_SR, cause_of(code) | cause_extra, va, PC);
		} catch (const vxhost::Panic &p) {
			return p.what();
		}
		return "";
	}
};

TEST_F(UserTrap, SignalsAndFaultsTable)
{
	// {code, address, uvm_fault result} -> {signal (0 none), code, address, calls}
	struct Row {
		int code; uint32_t va; int result;
		int signo, sigcode; uint32_t addr; std::vector<std::string> calls;
	};
	const std::string F = "fault ";
	const Row rows[] = {
		// unaligned load and store, bus errors: the unrounded bad address
		{ 4, 0x10000003, 0, SIGSEGV, SEGV_MAPERR, 0x10000003, { "userret" } },
		{ 5, 0x10000006, 0, SIGSEGV, SEGV_MAPERR, 0x10000006, { "userret" } },
		{ 6, 0x00400100, 0, SIGSEGV, SEGV_MAPERR, 0x00400100, { "userret" } },
		{ 7, 0x10000008, 0, SIGSEGV, SEGV_MAPERR, 0x10000008, { "userret" } },
		// page faults on the process's map, page-rounded, read for 34, write for 35 and 33
		{ 2, 0x10001234, 0, 0, 0, 0, { F + "0x10001000 1", "userret" } },
		{ 3, 0x10001234, 0, 0, 0, 0, { F + "0x10001000 2", "userret" } },
		{ 1, 0x10001234, 0, 0, 0, 0, { F + "0x10001000 2", "userret" } },	// copy-on-write
		{ 3, 0x10001234, EFAULT, SIGSEGV, SEGV_MAPERR, 0x10001234, { F + "0x10001000 2", "userret" } },
		{ 2, 0x10001234, EACCES, SIGBUS, BUS_OBJERR, 0x10001234, { F + "0x10001000 1", "userret" } },
		{ 3, 0x10001234, ENOMEM, SIGKILL, 0, 0x10001234, { F + "0x10001000 2", "userret" } },
		// in the stack region: success grows the stack, a protection failure is SIGSEGV
		{ 3, 0x7f800010, 0, 0, 0, 0, { F + "0x7f800000 2", "grow 0x7f800000", "userret" } },
		{ 3, 0x7f000000, 0, 0, 0, 0, { F + "0x7f000000 2", "grow 0x7f000000", "userret" } },
		{ 3, 0x7f800010, EACCES, SIGSEGV, SEGV_MAPERR, 0x7f800010, { F + "0x7f800000 2", "userret" } },
		{ 2, 0x7efffffc, EACCES, SIGBUS, BUS_OBJERR, 0x7efffffc, { F + "0x7efff000 1", "userret" } },
		// overflow and trap instructions: integer overflow at the pc
		{ 12, 0, 0, SIGFPE, FPE_INTOVF, PC, { "userret" } },
		{ 13, 0, 0, SIGFPE, FPE_INTOVF, PC, { "userret" } },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "code " << r.code << " va " << hex(r.va)
		    << " result " << r.result);
		w.reset();
		uw::fault_result = r.result;
		EXPECT_EQ(run(r.code, r.va), "");
		EXPECT_EQ(uw::calls, r.calls);
		if (r.signo == 0) {
			EXPECT_TRUE(uw::signals.empty());
			continue;
		}
		ASSERT_EQ(uw::signals.size(), 1u);
		const uw::Signal &s = uw::signals[0];
		EXPECT_EQ(s.flags, KSI_TRAP);
		EXPECT_EQ(s.signo, r.signo);
		EXPECT_EQ(s.code, r.sigcode);
		EXPECT_EQ(s.errno_, 0);
		EXPECT_EQ(s.addr, r.addr);
		EXPECT_EQ(s.trap, r.code);
		EXPECT_EQ(s.bad, r.va);
		EXPECT_EQ(s.cs, cause_of(r.code));
		EXPECT_EQ(s.pc, PC);
	}
}

TEST_F(UserTrap, OutOfSwapNamesTheProcessAndItsUser)
{
	struct ucred cred = {};
	cred.cr_uid = 1001;
	struct pcred pcred = {};
	pcred.pc_ucred = &cred;
	w.proc.p_cred = &pcred;
	uw::fault_result = ENOMEM;
	EXPECT_EQ(run(3, 0x10000000), "");
	EXPECT_EQ(vxhost::console(), "UVM: pid 7 (victim), uid 1001 killed: out of swap\n");

	vxhost::console().clear();
	w.proc.p_cred = nullptr;
	EXPECT_EQ(run(2, 0x10000000), "");
	EXPECT_EQ(vxhost::console(), "UVM: pid 7 (victim), uid -1 killed: out of swap\n");
	ASSERT_EQ(uw::signals.size(), 2u);
	EXPECT_EQ(uw::signals[1].signo, SIGKILL);
}

TEST_F(UserTrap, FaultHookAddressSpaceAndActivations)
{
	// The emulation's fault hook replaces uvm_fault.
	std::vector<std::string> hook;
	static std::vector<std::string> *hook_log;
	hook_log = &hook;
	w.emul.e_fault = [](struct proc *, vaddr_t va, int, int access) {
		hook_log->push_back(hex((uint32_t)va) + " " + std::to_string(access));
		return 0;
	};
	EXPECT_EQ(run(3, 0x10002004), "");
	EXPECT_EQ(hook, std::vector<std::string>{ "0x10002000 2" });
	EXPECT_EQ(uw::calls, std::vector<std::string>{ "userret" });
	w.emul.e_fault = nullptr;

	// A kernel thread's process has no address space: the fault fails, no stack check.
	uw::calls.clear();
	w.proc.p_vmspace = nullptr;
	EXPECT_EQ(run(3, 0x7f800000), "");
	EXPECT_EQ(uw::calls, std::vector<std::string>{ "userret" });
	ASSERT_EQ(uw::signals.size(), 1u);
	EXPECT_EQ(uw::signals[0].signo, SIGSEGV);

	// An activation LWP: the unrounded address is recorded, the fault runs flagged,
	// and the flag is gone afterwards.
	w.reset();
	w.lwp.l_flag = L_SA;
	EXPECT_EQ(run(2, 0x10003008), "");
	EXPECT_EQ(uw::calls, (std::vector<std::string>{ "sa fault 0x10003008",
	    "fault 0x10003000 1 sa", "userret" }));
	EXPECT_EQ(w.lwp.l_flag, L_SA);
}

TEST_F(UserTrap, BreakpointsAndTheSingleStepRestore)
{
	constexpr uint32_t SS = 0x00400ffc;	// the last word of its page
	constexpr uint32_t SAVED = 0x24020001;
	const std::vector<std::string> synced = { "icache sync all", "pdcache wbinv all",
		"sdcache wbinv all" };
	const std::string open = "protect 0x400000-0x401000 7", close = "protect 0x400000-0x401000 5";
	// {planted word, text read-only, protect result, store fails when open, branch delay}
	//   -> {code, word afterwards, calls before the signal, warning}
	struct Row {
		uint32_t word; bool ro; int protect; bool fails_open; bool delay;
		int code; uint32_t after; std::vector<std::string> calls; bool warning;
	};
	auto with = [&](std::vector<std::string> a) {
		a.insert(a.end(), synced.begin(), synced.end());
		a.push_back("userret");
		return a;
	};
	const Row rows[] = {
		{ MIPS_SSTEP_BREAK, false, 0, false, false, TRAP_BRKPT, SAVED, with({}), false },
		{ MIPS_SSTEP_BREAK, true, 0, false, false, TRAP_BRKPT, SAVED, with({ open, close }), false },
		{ MIPS_SSTEP_BREAK, true, 0, true, false, TRAP_BRKPT, MIPS_SSTEP_BREAK, with({ open, close }), true },
		{ MIPS_SSTEP_BREAK, true, EACCES, false, false, TRAP_BRKPT, MIPS_SSTEP_BREAK, with({ open }), false },
		// an ordinary break, or the planted word at another address: a trace trap
		{ 0x0000000d, false, 0, false, false, TRAP_TRACE, 0x0000000d, { "userret" }, false },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "ro " << r.ro << " protect " << r.protect
		    << " fails_open " << r.fails_open << " word " << hex(r.word));
		w.reset();
		w.lwp.l_md.md_ss_addr = SS;
		w.lwp.l_md.md_ss_instr = SAVED;
		uw::mem.words[SS] = r.word;
		if (r.ro)
			uw::mem.readonly.insert(SS);
		uw::protect_result = r.protect;
		uw::mem.store_fails_open = r.fails_open;
		// The break sits at SS: the exception pc is SS itself.
		w.reg(FRAME_PC) = SS;
		trap_user(T_BREAK + T_USER, USER_SR, cause_of(T_BREAK), 0, SS);
		EXPECT_EQ(uw::mem.words[SS], r.after);
		EXPECT_EQ(uw::calls, r.calls);
		EXPECT_EQ(vxhost::console(), r.warning
		    ? "Warning: can't restore instruction at 0x400ffc: 0x24020001\n" : "");
		ASSERT_EQ(uw::signals.size(), 1u);
		EXPECT_EQ(uw::signals[0].signo, SIGTRAP);
		EXPECT_EQ(uw::signals[0].code, r.code);
		EXPECT_EQ(uw::signals[0].addr, SS);
		EXPECT_EQ(w.lwp.l_md.md_ss_addr, r.code == TRAP_BRKPT ? 0u : SS);
	}

	// In a delay slot the break is the word after the pc.
	w.reset();
	uw::mem.words[PC + 4] = 0x0000000d;
	trap_user(T_BREAK + T_USER, USER_SR, cause_of(T_BREAK) | MIPS_CR_BR_DELAY, 0, PC);
	ASSERT_EQ(uw::signals.size(), 1u);
	EXPECT_EQ(uw::signals[0].addr, PC + 4);
	EXPECT_EQ(uw::signals[0].code, TRAP_TRACE);
}

TEST_F(UserTrap, CoprocessorUnusableAndReservedInstructions)
{
	// Coprocessor 1: the unit changes hands, CU1 set in the frame, no signal.
	struct lwp other = {};
	fpcurlwp = &other;
	w.reg(FRAME_SR) = USER_SR;
	EXPECT_EQ(run(T_COP_UNUSABLE, 0, 0x10000000), "");
	EXPECT_EQ(uw::calls, (std::vector<std::string>{ "save fp other", "load fp self", "userret" }));
	EXPECT_EQ(w.reg(FRAME_SR), USER_SR | MIPS_SR_COP_1_BIT);
	EXPECT_TRUE(w.lwp.l_md.md_flags & MDLWP_FPUSED);
	EXPECT_EQ(fpcurlwp, &w.lwp);
	EXPECT_TRUE(uw::signals.empty());

	// Nobody owned the unit: nothing to save.
	uw::calls.clear();
	fpcurlwp = nullptr;
	EXPECT_EQ(run(T_COP_UNUSABLE, 0, 0x10000000), "");
	EXPECT_EQ(uw::calls, (std::vector<std::string>{ "load fp self", "userret" }));

	// Without a unit nothing is handed out: the word goes to the emulation, which refuses it.
	uw::calls.clear();
	fpcurlwp = nullptr;
	fpu_id = 0;
	w.reg(FRAME_SR) = USER_SR;
	uw::mem.words[PC] = 0x46041180;	// add.s $f6, $f2, $f4
	EXPECT_EQ(run(T_COP_UNUSABLE, 0, 0x10000000), "");
	EXPECT_EQ(uw::calls, (std::vector<std::string>{ "emulate fp 0x46041180", "userret" }));
	EXPECT_EQ(w.reg(FRAME_SR), USER_SR);
	EXPECT_EQ(fpcurlwp, nullptr);
	fpu_id = 0x2320;

	// Coprocessor 2, and a reserved instruction: emulation, which refuses them.
	for (uint32_t extra : { 0x20000000u, 0u }) {
		const int code = extra ? T_COP_UNUSABLE : T_RES_INST;
		SCOPED_TRACE(code);
		uw::signals.clear();
		uw::calls.clear();
		uw::mem.words[PC] = extra ? 0x48000000 : 0x7c000000;	// cop2 / opcode 31
		EXPECT_EQ(run(code, 0, extra), "");
		ASSERT_EQ(uw::signals.size(), 1u);
		EXPECT_EQ(uw::signals[0].signo, SIGILL);
		EXPECT_EQ(uw::signals[0].code, ILL_ILLOPC);
		EXPECT_EQ(uw::signals[0].addr, PC);
		EXPECT_EQ(w.reg(FRAME_PC), PC);	// not skipped
		EXPECT_EQ(uw::calls, std::vector<std::string>{ "userret" });
	}
}

TEST_F(UserTrap, FloatingPointTrapAndOtherTypes)
{
	EXPECT_EQ(run(T_FPE, 0), "");
	EXPECT_EQ(uw::calls, (std::vector<std::string>{ "fptrap " + hex(cause_of(T_FPE)) + " " + hex(PC),
	    "userret" }));
	EXPECT_TRUE(uw::signals.empty());
	EXPECT_EQ(run(T_SYSCALL, 0), "trapsignal");
}

} // namespace
