// The long jump over the signal-context buffer: the buffer checks, the mask handed to
// __sigprocmask14 and the user context handed to setcontext. The jump itself (setcontext
// loading the registers) needs the board; here setcontext is a seam that keeps a copy of
// the context and returns to the test by throwing.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "c-compat/compat.h"

namespace {

struct Calls {
	std::vector<std::string> order;
	int how = 0;
	vxlib::sigset_t mask = {};
	bool oset_null = false;
	vxlib::ucontext_t uc = {};
	bool setcontext_returns = false;
};
Calls calls;

struct Resumed {};

} // namespace

namespace vxlib {

int __sigprocmask14(int how, const sigset_t *set, sigset_t *oset)
{
	calls.order.push_back("sigprocmask");
	calls.how = how;
	calls.mask = *set;
	calls.oset_null = (oset == nullptr);
	return 0;
}

int setcontext(const ucontext_t *ucp)
{
	calls.order.push_back("setcontext");
	calls.uc = *ucp;
	if (calls.setcontext_returns)
		return -1;
	throw Resumed{};
}

void longjmperror(void)
{
	std::fputs("longjmperror called\n", stderr);
}

} // namespace vxlib

namespace {

using vxlib::sigcontext;

// A buffer as the set-jump routine leaves it: every slot a distinct value.
sigcontext saved_buffer()
{
	sigcontext sc = {};
	sc.sc_onstack = 0;
	sc.__sc_mask13 = 0x1234;
	sc.sc_pc = 0x00400a10;
	for (int r = 0; r < 32; r++)
		sc.sc_regs[r] = 0x1000 + r;
	sc.sc_regs[0] = (int32_t)vxlib::sigcontext_magic;
	sc.sc_regs[29] = 0x7fffee00;
	sc.mullo = 0x77;
	sc.mulhi = 0x88;
	for (int f = 0; f < 33; f++)
		sc.sc_fpregs[f] = 0x2000 + f;
	sc.sc_mask = { { 0x00010002, 0x40000000, 0, 0 } };
	return sc;
}

void jump(sigcontext *sc, int value)
{
	calls = Calls{};
	EXPECT_THROW(vxlib::__longjmp14(sc, value), Resumed);
}

TEST(LongJmp, RestoresTheMaskThenTheCalleeSavedRegisters)
{
	sigcontext sc = saved_buffer();
	jump(&sc, 7);

	EXPECT_EQ(calls.order, (std::vector<std::string>{ "sigprocmask", "setcontext" }));
	EXPECT_EQ(calls.how, 3);
	EXPECT_TRUE(calls.oset_null);
	EXPECT_EQ(std::memcmp(&calls.mask, &sc.sc_mask, sizeof(calls.mask)), 0);

	const vxlib::ucontext_t &uc = calls.uc;
	EXPECT_EQ(uc.uc_flags, 0x4u | 0x20000u);
	EXPECT_EQ(uc.uc_link, 0u);
	const uint32_t *g = uc.uc_mcontext.__gregs;
	for (unsigned r = 0; r < 32; r++) {
		bool kept = (r >= 16 && r <= 23) || r == 29 || r == 30 || r == 31;
		uint32_t want = (r == 2) ? 7u : kept ? (uint32_t)sc.sc_regs[r] : 0u;
		EXPECT_EQ(g[r], want) << "register " << r;
	}
	EXPECT_EQ(g[35], 0x00400a10u);	// pc
	EXPECT_EQ(g[32], 0u);		// LO, HI, Cause and Status are not the jump's to set
	EXPECT_EQ(g[33], 0u);
	EXPECT_EQ(g[34], 0u);
	EXPECT_EQ(g[36], 0u);
	for (unsigned f = 0; f < 32; f++)
		EXPECT_EQ(uc.uc_mcontext.__fpregs[f], 0u) << "f" << f;
}

TEST(LongJmp, ValueZeroResumesWithOne)
{
	sigcontext sc = saved_buffer();
	jump(&sc, 0);
	EXPECT_EQ(calls.uc.uc_mcontext.__gregs[2], 1u);
	jump(&sc, -5);
	EXPECT_EQ(calls.uc.uc_mcontext.__gregs[2], (uint32_t)-5);
}

TEST(LongJmp, OnTheSignalStackSetsTheStackFlag)
{
	sigcontext sc = saved_buffer();
	sc.sc_onstack = 1;
	jump(&sc, 1);
	EXPECT_EQ(calls.uc.uc_flags, 0x4u | 0x10000u);
}

TEST(LongJmp, AContextThatUsedTheFpuGetsF20ToF31AndTheControlWord)
{
	sigcontext sc = saved_buffer();
	sc.sc_fpused = 1;
	jump(&sc, 1);
	const vxlib::mcontext_t &mc = calls.uc.uc_mcontext;
	EXPECT_EQ(calls.uc.uc_flags, 0x4u | 0x8u | 0x20000u);
	for (unsigned f = 0; f < 32; f++)
		EXPECT_EQ(mc.__fpregs[f], f >= 20 ? 0x2000u + f : 0u) << "f" << f;
	EXPECT_EQ(mc.__fp_csr, 0x2000u + 32);
}

// The record setcontext takes, as the kernel reads it.
TEST(LongJmp, UserContextLayout)
{
	sigcontext sc = saved_buffer();
	sc.sc_fpused = 1;
	jump(&sc, 9);
	uint32_t words[98];
	static_assert(sizeof(words) == sizeof(vxlib::ucontext_t));
	std::memcpy(words, &calls.uc, sizeof(words));
	EXPECT_EQ(words[0], 0x4u | 0x8u | 0x20000u);	// flags
	EXPECT_EQ(words[1], 0u);			// link
	EXPECT_EQ(words[10 + 2], 9u);			// v0, machine context from byte 40
	EXPECT_EQ(words[10 + 29], 0x7fffee00u);		// sp
	EXPECT_EQ(words[10 + 35], 0x00400a10u);		// pc
	EXPECT_EQ(words[10 + 38 + 20], 0x2000u + 20);	// f20
	EXPECT_EQ(words[10 + 70], 0x2000u + 32);	// FP control/status
}

TEST(LongJmpDeathTest, BadBuffersEndInLongjmperrorThenAbort)
{
	sigcontext no_magic = saved_buffer();
	no_magic.sc_regs[0] = 0x12345678;
	EXPECT_EXIT(vxlib::__longjmp14(&no_magic, 1), testing::KilledBySignal(SIGABRT),
	    "longjmperror called");

	sigcontext no_stack = saved_buffer();
	no_stack.sc_regs[29] = 0;
	EXPECT_EXIT(vxlib::__longjmp14(&no_stack, 1), testing::KilledBySignal(SIGABRT),
	    "longjmperror called");
}

TEST(LongJmpDeathTest, ASetcontextThatReturnsIsABotch)
{
	sigcontext sc = saved_buffer();
	calls = Calls{};
	calls.setcontext_returns = true;
	EXPECT_EXIT(vxlib::__longjmp14(&sc, 1), testing::KilledBySignal(SIGABRT),
	    "longjmperror called");
}

} // namespace
