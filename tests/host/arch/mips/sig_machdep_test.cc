// The MIPS signal frames and contexts against golden words in a fake user memory: the
// 520-byte frame and the 336-byte context, the alternate stack, failures that end the
// process, the old sigreturn calls, machine contexts, the FP words and startlwp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

/* The host C library's macro; these tests use the kernel's action record. */
#undef sa_handler

#include "compat/sys/signal.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/signal.h"
#include "machine/switch.h"
#include "machine/trap.h"

namespace {

/* User memory from 0x7ff00000 to the top of the user range; one range can refuse stores. */
constexpr uint32_t UBASE = 0x7ff00000, USIZE = 0x100000;
// Indexed by user address minus UBASE, so 0x7fff0000 is byte 0xf0000. Host pointers never enter
// it; the tests pass plain 32-bit user addresses.
std::vector<uint8_t> g_umem(USIZE);
// Half-open range that copyout refuses. Equal bounds, as SetUp leaves them, refuse nothing.
uint32_t g_ro_lo, g_ro_hi;
std::vector<std::string> g_calls;
// The lower bound is tested first so that the subtraction cannot wrap. A record ending exactly at
// the top is accepted: 320 bytes at 0x7ffffec0 give 0xffec0 + 0x140 = 0x100000, while 336 bytes
// there fail.
bool in_user(uint32_t a, size_t len) { return a >= UBASE && a - UBASE + len <= USIZE; }

// Carries the signal out of the sigexit replacement to the catch block of the test that expects
// the process to end.
struct Died {
	int signo;
};

} // namespace

// The name follows the linker's --wrap convention: calls to vx::sigexit(lwp *, int) from other
// objects land here when that mangled symbol is wrapped. It has C linkage so that the prefixed
// name is emitted exactly as spelled.
extern "C" [[noreturn]] void
__wrap__ZN2vx7sigexitEPNS_3lwpEi(vx::lwp *, int signo)
{
	// Unwinding replaces the exit. Nothing after the sigexit call in the code under test runs, so
	// the frame keeps whatever it held at that moment.
	throw Died{signo};
}

namespace vx {

// A range that fails the check returns EFAULT before k is written, so the caller's buffer keeps
// its old contents.
int
copyin(const void *u, void *k, size_t len)
{
	uint32_t a = (uint32_t)(uintptr_t)u;
	if (!in_user(a, len))
		return EFAULT;
	std::memcpy(k, &g_umem[a - UBASE], len);
	return 0;
}

int
copyout(const void *k, void *u, size_t len)
{
	uint32_t a = (uint32_t)(uintptr_t)u;
	// Any overlap with the refused range fails the whole store, with no partial write. A 520-byte
	// frame at 0x7ffefdf8 is refused when the range is 0x7ffef000 to 0x7fff0000.
	if (!in_user(a, len) || (a < g_ro_hi && a + len > g_ro_lo))
		return EFAULT;
	std::memcpy(&g_umem[a - UBASE], k, len);
	return 0;
}

struct lwp *fpcurlwp;
// Records the call and leaves both fpcurlwp and the pcb alone, so any change of owner a test sees
// comes from the code under test.
void savefpregs(struct lwp *) { g_calls.push_back("savefpregs"); }
void userret(struct lwp *) { g_calls.push_back("userret"); }
/* One sequence, 0x400100-0x40010f. */
void *
ras_lookup(struct proc *, void *pc)
{
	// Recorded so that tests can tell a lookup that found nothing from one that was never made.
	g_calls.push_back("ras_lookup");
	uintptr_t a = reinterpret_cast<uintptr_t>(pc);
	// All ones is the answer for no sequence, as zero could be taken for an address. 0x400108
	// yields 0x400100.
	return a >= 0x400100 && a < 0x400110 ? reinterpret_cast<void *>(0x400100) : (void *)-1;
}

} // namespace vx

namespace {

using namespace vx;
using vx::sigset_t;
using vx::stack_t;
using vx::ucontext_t;
using vx::mcontext_t;

// HANDLER, TRAMP and SIGCODE all differ, so the value found in ra shows which return path sendsig
// chose.
constexpr uint32_t SP = 0x7fff0000, HANDLER = 0x00400800, TRAMP = 0x00401000;
constexpr uint32_t SIGCODE = 0x7fffe000;

// One process with one LWP, whose trap frame, pcb and signal actions are plain members. Tests call
// the machine-dependent functions directly and then read the results from f, p and g_umem. The
// members start zeroed for each test; SetUp links them together and also resets the globals, which
// outlive a test.
class Frames : public ::testing::Test {
protected:
	proc p{};
	lwp l{};
	frame f{};
	pcb pb{};
	sigacts acts{};
	emul em{};

	void SetUp() override
	{
		vxhost::reset();
		// The filler lets untouched() detect stray writes. It must not be a value the frames
		// store, since a byte written as 0xee would go unnoticed.
		std::fill(g_umem.begin(), g_umem.end(), 0xee);
		g_ro_lo = g_ro_hi = 0;
		g_calls.clear();
		fpcurlwp = nullptr;
		// The pools are global and outlive the fixture, so they are set up once per test process,
		// not once per test.
		static bool pools;
		if (!pools) {
			link_pool_init();
			pools = true;
		}
		p.p_sigacts = &acts;
		siginit(&p);	/* and the unmaskable set */
		p.p_emul = &em;
		p.p_pid = 30;
		p.ps_sigcode = SIGCODE;
		// With the alternate stack disabled, frames go below the interrupted sp unless a test
		// installs another stack.
		p.ps_sigstk = {0, 0, SS_DISABLE};
		l.l_proc = &p;
		l.l_lid = 1;
		l.l_md.md_regs = &f;
		l.l_addr = (vaddr_t)(uintptr_t)&pb;
		curlwp = &l;
		// Every register gets its own value, so a swapped or shifted slot shows up in the golden
		// words. Register 0 keeps the zero from f{}, and sp is replaced just below.
		for (int r = 1; r < 32; r++)
			f.f_regs[r] = 0x1000 + (uint32_t)r;
		f.f_regs[FRAME_SP] = SP;
		f.f_regs[FRAME_MULLO] = 0xaaaa;
		f.f_regs[FRAME_MULHI] = 0xbbbb;
		f.f_regs[FRAME_CAUSE] = 0x24;
		f.f_regs[FRAME_PC] = 0x400200;
		f.f_regs[FRAME_SR] = 0xff13;
	}
	void TearDown() override
	{
		// curlwp points into the fixture, which is destroyed after each test; clearing it leaves
		// no dangling pointer for the next one.
		curlwp = nullptr;
		fpcurlwp = nullptr;
	}
	// Fills the descriptor directly, with no validation in between, which is how a test can
	// install a trampoline version that sendsig must reject.
	void action(int n, int vers, uint32_t tramp, int flags = 0)
	{
		acts.sa_sigdesc[n].sd_sigact.sa_handler = HANDLER;
		acts.sa_sigdesc[n].sd_sigact.sa_flags = flags;
		acts.sa_sigdesc[n].sd_tramp = tramp;
		acts.sa_sigdesc[n].sd_vers = vers;
	}
	// Copies the bytes because a cast pointer could be misaligned. The address is not
	// range-checked, so it must lie in the fake user window.
	uint32_t word(uint32_t a)
	{
		uint32_t v;
		std::memcpy(&v, &g_umem[a - UBASE], 4);
		return v;
	}
	void put(uint32_t a, uint32_t v) { std::memcpy(&g_umem[a - UBASE], &v, 4); }
	bool untouched(uint32_t a, uint32_t len)
	{
		for (uint32_t i = 0; i < len; i++)
			if (g_umem[a - UBASE + i] != 0xee)
				return false;
		return true;
	}
	struct ksiginfo info(int n)
	{
		struct ksiginfo k = {};
		k.ksi_info.ksi_signo = n;
		k.ksi_info.ksi_reason.sender.pid = 31;
		k.ksi_info.ksi_reason.sender.uid = 100;
		return k;
	}
	/* Words 0-71 of a machine context as the frame above leaves it. */
	std::vector<uint32_t> golden_mcontext()
	{
		// Words 37 to 71 stay zero, because the LWP has not used floating point in the tests that
		// compare against this.
		std::vector<uint32_t> w(72, 0);
		for (int r = 1; r < 32; r++)
			w[r] = 0x1000 + (uint32_t)r;
		// Must follow the loop, which gave word 29 the ordinary pattern value 0x101d.
		w[29] = SP;
		w[32] = 0xaaaa;
		w[33] = 0xbbbb;
		w[34] = 0x24;
		w[35] = 0x400200;
		w[36] = 0xff13;
		return w;
	}
};

TEST_F(Frames, SiginfoFrameGolden)
{
	action(SIGUSR1, 2, TRAMP);
	struct ksiginfo k = info(SIGUSR1);
	sigset_t mask{};
	// The two mask words differ so that an exchange of them, or a copy of just the first, would
	// fail.
	mask.__bits[0] = 0x1;
	mask.__bits[1] = 0x80;
	sendsig(&k, &mask);
	// 520 is 128 bytes of signal information plus the 392-byte user context.
	const uint32_t fp = SP - 520;
	/* Information: the 32 bytes, the rest of the 128 untouched. */
	const uint32_t si[8] = {30, 0, 0, 31, 100, 0, 0, 0};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(word(fp + 4 * i), si[i]) << i;
	EXPECT_TRUE(untouched(fp + 32, 96));
	/* The user context: flags, link, mask, stack, pad, machine context. */
	const uint32_t uc = fp + 128;
	EXPECT_EQ(word(uc), 0x20005u);
	// Word 0 is the link, 1 to 4 the mask, 5 to 7 the stack and 8 the pad. With the flags in front
	// that makes 40 bytes, the offset of the machine context.
	const uint32_t head[9] = {0, 0x1, 0x80, 0, 0, 0, 0, 0, 0};
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(word(uc + 4 + 4 * i), head[i]) << i;
	std::vector<uint32_t> mc = golden_mcontext();
	for (int i = 0; i < 72; i++)
		EXPECT_EQ(word(uc + 40 + 4 * i), mc[i]) << "mcontext word " << i;
	// The machine context ends at 128 + 40 + 288 = 456. The last 64 bytes belong to the user
	// context's size but are not stored.
	EXPECT_TRUE(untouched(fp + 456, 64));
	EXPECT_TRUE(untouched(SP, 16));
	/* The argument home area below the frame: the handler's to write. */
	EXPECT_TRUE(untouched(fp - 16, 16));
	/* Registers. */
	EXPECT_EQ(f.f_regs[FRAME_A0], (uint32_t)SIGUSR1);
	EXPECT_EQ(f.f_regs[FRAME_A1], fp);
	EXPECT_EQ(f.f_regs[FRAME_A2], fp + 128);
	EXPECT_EQ(f.f_regs[FRAME_SP], fp - 16);
	EXPECT_EQ(f.f_regs[FRAME_PC], HANDLER);
	// MIPS position-independent code computes its gp from t9 on entry, so t9 must hold the
	// handler's address just as the PC does.
	EXPECT_EQ(f.f_regs[FRAME_T9], HANDLER);
	EXPECT_EQ(f.f_regs[FRAME_RA], TRAMP);
	EXPECT_EQ(f.f_regs[FRAME_SR], 0xff13u);
	EXPECT_EQ(p.ps_sigstk.ss_flags, SS_DISABLE);
	EXPECT_TRUE(g_calls.empty());	/* no sequences: ras_lookup not asked */
}

TEST_F(Frames, AlternateStackAndANestedSignalBelow)
{
	action(SIGUSR1, 2, TRAMP, SA_ONSTACK);
	action(SIGUSR2, 2, TRAMP, SA_ONSTACK);
	// The stack grows down from base plus size, 0x7ff84000, so the first frame starts at
	// 0x7ff83df8.
	p.ps_sigstk = {0x7ff80000, 0x4000, 0};
	struct ksiginfo k = info(SIGUSR1);
	sigset_t mask{};
	sendsig(&k, &mask);
	const uint32_t first = 0x7ff84000 - 520;
	EXPECT_EQ(f.f_regs[FRAME_A1], first);
	EXPECT_EQ(f.f_regs[FRAME_SP], first - 16);
	EXPECT_EQ(word(first + 128), 0x20005u);		/* was not on the stack */
	EXPECT_EQ(p.ps_sigstk.ss_flags, SS_ONSTACK);
	k = info(SIGUSR2);
	// No sigreturn comes between the two signals, so sendsig sees the sp and SS_ONSTACK left by
	// the first. Starting again at the top would overwrite the first frame; continuing from sp
	// puts the second at 0x7ff83be0.
	sendsig(&k, &mask);
	const uint32_t second = first - 16 - 520;	/* below the first's home area */
	EXPECT_EQ(f.f_regs[FRAME_A1], second);
	EXPECT_EQ(f.f_regs[FRAME_SP], second - 16);
	EXPECT_EQ(word(second + 128), 0x10005u);	/* on it now */
	EXPECT_EQ(word(second + 128 + 40 + 4 * 29), first - 16);	/* the interrupted sp */
	/* Disabled: the ordinary stack. */
	p.ps_sigstk.ss_flags = SS_DISABLE;
	f.f_regs[FRAME_SP] = SP;
	sendsig(&k, &mask);
	EXPECT_EQ(f.f_regs[FRAME_A1], SP - 520);
	EXPECT_EQ(f.f_regs[FRAME_SP], SP - 520 - 16);
}

TEST_F(Frames, SigcontextGoldenVersions0And1)
{
	action(SIGINT, 0, 0);
	struct ksiginfo k = info(SIGINT);
	// The old handlers take the trap code as their second argument; it is expected in a1 below.
	k.ksi_info.ksi_reason.fault.trap = 0x1c;
	sigset_t mask{};
	mask.__bits[0] = 0x5;
	mask.__bits[1] = 0x3;
	sendsig(&k, &mask);
	const uint32_t fp = SP - 336;
	std::vector<uint32_t> w(84, 0);
	w[1] = 0x5;
	w[2] = 0x400200;
	// The magic word takes the slot of register 0, which needs no saving. Register r is therefore
	// at word 3 + r.
	w[3] = 0xacedbade;
	for (int r = 1; r < 32; r++)
		w[3 + r] = 0x1000 + (uint32_t)r;
	w[3 + 29] = SP;
	w[35] = 0xaaaa;
	w[36] = 0xbbbb;
	// The mask is stored twice: its first word alone in word 1, and all four words from word 80
	// on. The record ends at word 84, that is 336 bytes.
	w[80] = 0x5;
	w[81] = 0x3;
	for (int i = 0; i < 84; i++)
		EXPECT_EQ(word(fp + 4 * i), w[i]) << "context word " << i;
	EXPECT_TRUE(untouched(SP, 16));
	EXPECT_TRUE(untouched(fp - 16, 16));
	EXPECT_EQ(f.f_regs[FRAME_A0], (uint32_t)SIGINT);
	EXPECT_EQ(f.f_regs[FRAME_A1], 0x1cu);
	EXPECT_EQ(f.f_regs[FRAME_A2], fp);
	EXPECT_EQ(f.f_regs[FRAME_A3], HANDLER);
	EXPECT_EQ(f.f_regs[FRAME_T9], HANDLER);
	EXPECT_EQ(f.f_regs[FRAME_PC], HANDLER);
	EXPECT_EQ(f.f_regs[FRAME_SP], fp - 16);
	// Version 0 has no trampoline of its own, so the return goes through the process's ps_sigcode.
	EXPECT_EQ(f.f_regs[FRAME_RA], SIGCODE);

	action(SIGINT, 1, TRAMP);
	// The frame is not reset, so this context goes below the first one and its 16-byte home area.
	// Only the version and the trampoline have changed.
	sendsig(&k, &mask);
	EXPECT_EQ(f.f_regs[FRAME_RA], TRAMP);
	EXPECT_EQ(f.f_regs[FRAME_A2], fp - 16 - 336);
	EXPECT_EQ(f.f_regs[FRAME_SP], fp - 16 - 336 - 16);
}

TEST_F(Frames, BadVersionAndUnwritableStackEndTheProcess)
{
	action(SIGUSR1, 3, TRAMP);
	struct ksiginfo k = info(SIGUSR1);
	sigset_t mask{};
	try {
		sendsig(&k, &mask);
		// Reached only if sendsig returns, which would mean the process went on with no usable
		// frame.
		ADD_FAILURE();
	} catch (const Died &d) {
		EXPECT_EQ(d.signo, SIGILL);
	}
	EXPECT_EQ(vxhost::console(), "sendsig_siginfo: bad version 3\n");
	// Runs both frame kinds against the same refusal. The 4096 refused bytes below SP cover the
	// 520-byte frame and the 336-byte context alike.
	for (int vers : {2, 0}) {
		SCOPED_TRACE(vers);
		action(SIGUSR1, vers, vers ? TRAMP : 0);
		g_ro_lo = SP - 0x1000;
		g_ro_hi = SP;
		try {
			sendsig(&k, &mask);
			ADD_FAILURE();
		} catch (const Died &d) {
			EXPECT_EQ(d.signo, SIGILL);
		}
		EXPECT_EQ(f.f_regs[FRAME_PC], 0x400200u);	/* nothing set */
	}
}

TEST_F(Frames, OldSigreturnRestoresRegistersAndMaskNotStatus)
{
	const uint32_t sc = 0x7ffe0000;
	put(sc + 0, 1);
	// Word 1 and words 80 to 83 hold different masks, so the resulting ps_sigmask tells which of
	// them each call read.
	put(sc + 4, 0x7);
	put(sc + 8, 0x400444);
	put(sc + 12, 0xacedbade);
	for (int r = 1; r < 32; r++)
		put(sc + 4 * (3 + r), 0x2000 + (uint32_t)r);
	put(sc + 4 * 35, 0x11);
	put(sc + 4 * 36, 0x22);
	put(sc + 4 * 37, 0);
	// Signal n is bit n - 1, so 0x100 is signal 9 and 0x10000 is signal 17. Neither may be
	// blocked, and 0x10101 comes back as 0x1.
	const uint32_t m[4] = {0x100 | 0x10000 | 0x1, 0x4, 0, 0};	/* 9 and 17 among them */
	for (int i = 0; i < 4; i++)
		put(sc + 4 * (80 + i), m[i]);
	struct sys___sigreturn14_args a = {sc};
	register_t rv[2];
	f.f_regs[FRAME_SR] = 0xff13;
	// EJUSTRETURN tells the system-call return path to leave the frame's registers alone; an
	// ordinary result would overwrite the v0 and a3 just restored.
	EXPECT_EQ(compat_16_sys___sigreturn14(&l, &a, rv), EJUSTRETURN);
	for (int r = 1; r < 32; r++)
		EXPECT_EQ(f.f_regs[r], 0x2000 + (uint32_t)r) << r;
	EXPECT_EQ(f.f_regs[FRAME_PC], 0x400444u);
	EXPECT_EQ(f.f_regs[FRAME_MULLO], 0x11u);
	EXPECT_EQ(f.f_regs[FRAME_MULHI], 0x22u);
	// Status holds the mode and interrupt bits, so it keeps the frame's value and is not taken
	// from user memory.
	EXPECT_EQ(f.f_regs[FRAME_SR], 0xff13u);
	EXPECT_EQ(p.ps_sigmask.__bits[0], 0x1u);
	EXPECT_EQ(p.ps_sigmask.__bits[1], 0x4u);
	EXPECT_EQ(p.ps_sigstk.ss_flags & SS_ONSTACK, SS_ONSTACK);

	/* The older 320-byte context: the mask from word 1. */
	put(sc + 0, 0);
	EXPECT_EQ(compat_13_sys_sigreturn(&l, &a, rv), EJUSTRETURN);
	EXPECT_EQ(p.ps_sigmask.__bits[0], 0x7u);
	EXPECT_EQ(p.ps_sigmask.__bits[1], 0u);
	EXPECT_EQ(p.ps_sigstk.ss_flags & SS_ONSTACK, 0);

	put(sc + 12, 0xacedbadf);
	// A marker value: both rejected calls must leave the PC alone, so the magic has to be checked
	// before any register is loaded.
	f.f_regs[FRAME_PC] = 0x999;
	EXPECT_EQ(compat_16_sys___sigreturn14(&l, &a, rv), EINVAL);
	EXPECT_EQ(compat_13_sys_sigreturn(&l, &a, rv), EINVAL);
	EXPECT_EQ(f.f_regs[FRAME_PC], 0x999u);
	a.sigcntxp = UBASE - 4;
	EXPECT_EQ(compat_16_sys___sigreturn14(&l, &a, rv), EFAULT);
	/* The 320-byte form reads only 320 bytes. */
	a.sigcntxp = UBASE + USIZE - 320;
	// Only the magic is planted, since it is what the calls check. The 336-byte form would need 16
	// bytes past the end of user memory and so fails.
	put(a.sigcntxp + 12, 0xacedbade);
	EXPECT_EQ(compat_13_sys_sigreturn(&l, &a, rv), EJUSTRETURN);
	EXPECT_EQ(compat_16_sys___sigreturn14(&l, &a, rv), EFAULT);
}

TEST_F(Frames, RestartableSequenceStartIsThePc)
{
	int dummy;
	// A non-empty list is enough to make cpu_getmcontext ask ras_lookup. The stub never follows
	// the pointer, so it need not be a real struct ras.
	p.p_raslist.lh_first = reinterpret_cast<struct ras *>(&dummy);
	f.f_regs[FRAME_PC] = 0x400108;
	mcontext_t mc{};
	unsigned int flags = 0;
	EXPECT_EQ(cpu_getmcontext(&l, &mc, &flags), 0);
	// An LWP stopped inside the sequence must resume at its start, so that the whole sequence runs
	// again.
	EXPECT_EQ(mc.mc_words[MC_PC], 0x400100u);
	EXPECT_EQ(flags, (unsigned)_UC_CPU);
	f.f_regs[FRAME_PC] = 0x400200;
	EXPECT_EQ(cpu_getmcontext(&l, &mc, &flags), 0);
	EXPECT_EQ(mc.mc_words[MC_PC], 0x400200u);
	EXPECT_EQ(g_calls.size(), 2u);
	// dummy dies with this function while p lives on until the fixture is destroyed.
	p.p_raslist.lh_first = nullptr;
}

TEST_F(Frames, FloatingPointWordsWithAStandInOwner)
{
	for (int i = 0; i < 32; i++)
		pb.pcb_fpregs[i] = 0x3f800000 + (uint32_t)i;
	pb.pcb_fpcsr = 0x01000000;
	mcontext_t mc{};
	unsigned int flags = 0;
	/* Never used: no flag, zero words. */
	std::memset(&mc, 0xff, sizeof(mc));
	ASSERT_EQ(cpu_getmcontext(&l, &mc, &flags), 0);
	EXPECT_EQ(flags, (unsigned)_UC_CPU);
	for (int i = 38; i < 72; i++)
		EXPECT_EQ(mc.mc_words[i], 0u) << i;
	/* Used and owned: saved first, then copied. */
	l.l_md.md_flags |= MDLWP_FPUSED;
	fpcurlwp = &l;
	flags = 0;
	ASSERT_EQ(cpu_getmcontext(&l, &mc, &flags), 0);
	EXPECT_EQ(flags, (unsigned)(_UC_CPU | _UC_FPU));
	EXPECT_EQ(g_calls, std::vector<std::string>{"savefpregs"});
	EXPECT_EQ(mc.mc_words[38], 0x3f800000u);
	EXPECT_EQ(mc.mc_words[69], 0x3f800000u + 31);
	EXPECT_EQ(mc.mc_words[70], 0x01000000u);
	EXPECT_EQ(mc.mc_words[71], 0u);
	/* Loading: ownership dropped, CU1 off, registers into the pcb; Status otherwise kept. */
	f.f_regs[FRAME_SR] = 0xff13 | MIPS_SR_COP_1_BIT;
	mc.mc_words[38] = 0x40000000;
	// A zero Status in the context must not reach the frame; the result below is the frame's own
	// value with just the CU1 bit removed.
	mc.mc_words[MC_SR] = 0;
	mc.mc_words[MC_PC] = 0x400300;
	ASSERT_EQ(cpu_setmcontext(&l, &mc, _UC_CPU | _UC_FPU), 0);
	EXPECT_EQ(fpcurlwp, nullptr);
	EXPECT_EQ(f.f_regs[FRAME_SR], 0xff13u);
	EXPECT_EQ(pb.pcb_fpregs[0], 0x40000000u);
	EXPECT_EQ(f.f_regs[FRAME_PC], 0x400300u);
	/* The signal frame says so too. */
	action(SIGUSR1, 2, TRAMP);
	// MDLWP_FPUSED is still set from above, which adds 0x8 to the flags of the plain frame:
	// 0x20005 becomes 0x2000d. The sp came back unchanged through mc, so the frame is again at SP
	// - 520.
	fpcurlwp = &l;
	struct ksiginfo k = info(SIGUSR1);
	sigset_t mask{};
	sendsig(&k, &mask);
	EXPECT_EQ(word(SP - 520 + 128), 0x2000du);
}

TEST_F(Frames, SetmcontextStackFlagsAndRegistersOnlyWhenAsked)
{
	mcontext_t mc{};
	// A PC that must not arrive, since neither call passes _UC_CPU.
	mc.mc_words[MC_PC] = 0x123;
	p.ps_sigstk = {0x7ff80000, 0x4000, 0};
	ASSERT_EQ(cpu_setmcontext(&l, &mc, _UC_SETSTACK), 0);
	EXPECT_EQ(f.f_regs[FRAME_PC], 0x400200u);
	EXPECT_EQ(p.ps_sigstk.ss_flags, SS_ONSTACK);
	ASSERT_EQ(cpu_setmcontext(&l, &mc, _UC_CLRSTACK), 0);
	EXPECT_EQ(p.ps_sigstk.ss_flags, 0);
}

TEST_F(Frames, StartlwpLoadsTheContextAndFreesIt)
{
	// The context must come from lwp_uc_pool because startlwp gives it back there. The count is
	// taken after this get, so it must drop by one.
	auto *uc = static_cast<ucontext_t *>(pool_get(&lwp_uc_pool, PR_MAYSLEEP));
	std::memset(uc, 0, sizeof(*uc));
	uc->uc_flags = _UC_CPU;
	uc->uc_mcontext.mc_words[MC_PC] = 0x400500;
	uc->uc_mcontext.mc_words[FRAME_SP] = 0x7ff90000;
	const unsigned int out = lwp_uc_pool.pr_nout;
	startlwp(uc);
	EXPECT_EQ(f.f_regs[FRAME_PC], 0x400500u);
	EXPECT_EQ(f.f_regs[FRAME_SP], 0x7ff90000u);
	EXPECT_EQ(lwp_uc_pool.pr_nout, out - 1);
	EXPECT_EQ(g_calls, std::vector<std::string>{"userret"});
}

TEST_F(Frames, UpcallBlockAndRegistersGolden)
{
	cpu_upcall(&l, 2, 3, 1, 0x7ffe0100, 0x7ffe0200, SP, HANDLER);
	// Reads one word more than the 24-byte block. The block holds four home words, the fifth
	// argument and the handler address; the seventh word lies at SP itself and must keep its
	// filler.
	uint32_t block[7];
	std::memcpy(block, &g_umem[SP - 24 - UBASE], sizeof block);
	const uint32_t want[7] = {0, 0, 0, 0, 0x7ffe0200, HANDLER, 0xeeeeeeee};
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(block[i], want[i]) << "word " << i;
	EXPECT_EQ(f.f_regs[FRAME_PC], HANDLER);
	EXPECT_EQ(f.f_regs[FRAME_T9], HANDLER);
	EXPECT_EQ(f.f_regs[FRAME_SP], SP - 24);
	EXPECT_EQ(f.f_regs[FRAME_A0], 2u);
	EXPECT_EQ(f.f_regs[FRAME_A1], 0x7ffe0100u);
	EXPECT_EQ(f.f_regs[FRAME_A2], 3u);
	EXPECT_EQ(f.f_regs[FRAME_A3], 1u);
	EXPECT_EQ(f.f_regs[FRAME_S8], 0u);
	EXPECT_EQ(f.f_regs[FRAME_RA], 0u);
	EXPECT_EQ(f.f_regs[FRAME_V0], 0x1000u + FRAME_V0) << "nothing else changes";

	g_calls.clear();
	upcallret(&l);
	EXPECT_EQ(g_calls, std::vector<std::string>{"userret"});

	/* A stack that cannot take the block: SIGILL, the registers as they were. */
	f.f_regs[FRAME_SP] = SP;
	g_ro_lo = SP - 0x1000;
	g_ro_hi = SP;
	try {
		// The entry address differs from HANDLER, so a register written before the failed store
		// would show in the PC.
		cpu_upcall(&l, 0, 1, 0, 0, 0, SP, 0x400900);
		ADD_FAILURE();
	} catch (const Died &d) {
		EXPECT_EQ(d.signo, SIGILL);
	}
	EXPECT_EQ(f.f_regs[FRAME_PC], HANDLER);
	EXPECT_EQ(f.f_regs[FRAME_SP], SP);
}

TEST(OldMasks, Conversions)
{
	sigset13_t old = 0x80000003;
	sigset_t s;
	// Ones beforehand show that the conversion clears the three upper words and does not just set
	// the first.
	std::memset(&s, 0xff, sizeof(s));
	native_sigset13_to_sigset(&old, &s);
	EXPECT_EQ(s.__bits[0], 0x80000003u);
	EXPECT_EQ(s.__bits[1] | s.__bits[2] | s.__bits[3], 0u);
	s.__bits[1] = 0xffff;	/* signals 33 and up are dropped */
	old = 0;
	native_sigset_to_sigset13(&s, &old);
	EXPECT_EQ(old, 0x80000003u);
}

// User programs share these layouts, so the sizes must hold on the host too, where native pointers
// may be wider than 32 bits. The user context is 40 + 288 + 64 = 392 bytes.
TEST(UserRecords, Sizes)
{
	EXPECT_EQ(sizeof(struct vx::sigaction), 24u);
	EXPECT_EQ(sizeof(stack_t), 12u);
	EXPECT_EQ(sizeof(ucontext_t), 392u);
	EXPECT_EQ(offsetof(ucontext_t, uc_mcontext), 40u);
	EXPECT_EQ(sizeof(mcontext_t), 288u);
	EXPECT_EQ(sizeof(struct vx::sigcontext), 336u);
	EXPECT_EQ(sizeof(struct sigacts), 2052u);
	EXPECT_EQ(LWP_UCONTEXT_SIZE, sizeof(ucontext_t));
}

} // namespace
