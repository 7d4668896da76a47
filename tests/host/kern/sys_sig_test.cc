// The signal calls through their table rows and bodies: kill and its permissions, the
// action, mask and stack calls, contexts, sigtimedwait's paths and the event filter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sig_world.h"
#include "machine/host.h"
#include "machine/standin_sig.h"

#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/signal.h"
#include "uvm/uvm_vmspace.h"

using namespace vx;
using namespace sigworld;

namespace {

// Exercises the signal system calls and the functions under them against a small set of processes.
// The fixture enters the caller, a target and a parent in a private pid table, so kill can find
// them by number. Tests change credentials, handlers or masks, make a call, and read the outcome
// from pending sets, process flags or simulated user memory. Two linker wraps give control back at
// points a test cannot otherwise reach: process exit becomes an exception, and a chosen pool
// allocation can run a hook. The sigtimedwait tests build on the same fixture and also check that
// no wait state or record is left over.
SIGWORLD_NAMES;

struct Exited {
	int status;
};

/* Runs once in the next waiting allocation from pool, as if the allocation slept. */
struct pool *g_sleep_pool;
// Called by the pool_get wrapper only for g_sleep_pool and only if the request may sleep. It is
// cleared before it runs, so it fires once per assignment.
std::function<void()> g_pool_sleep;

} // namespace

extern "C" [[noreturn]] void
__wrap__ZN2vx5exit1EPNS_3lwpEi(vx::lwp *, int rv)
{
	// exit1 must not return to its caller. The exception carries the status to the test and leaves
	// the process alive for further calls.
	throw Exited{rv};
}

// With the linker's wrap option, calls to pool_get arrive at the __wrap_ name and the __real_ name
// reaches the actual function.
extern "C" void *__real__ZN2vx8pool_getEPNS_4poolEi(struct pool *, int);
extern "C" void *
__wrap__ZN2vx8pool_getEPNS_4poolEi(struct pool *pp, int flags)
{
	if (g_pool_sleep && pp == g_sleep_pool && (flags & PR_MAYSLEEP)) {
		// The hook is moved out and the global emptied first, because fn may post a signal, which
		// can itself allocate from this pool and would otherwise enter the hook again.
		auto fn = std::move(g_pool_sleep);
		g_pool_sleep = nullptr;
		fn();
	}
	return __real__ZN2vx8pool_getEPNS_4poolEi(pp, flags);
}

namespace {

class Calls : public ::testing::Test {
protected:
	SigWorld sw;
	// The pointers are read out of sw, so sw has to be declared, and thus built, before them.
	proc *me = sw.w.p();
	proc *q = sw.q->p();
	struct pid_table tbl[64] = {};
	// Saved while the fixture is being constructed, before SetUp points the globals at tbl.
	struct pid_table *saved_tbl = pid_table;
	u_int saved_mask = pid_tbl_mask;
	register_t rv[2] = {};

	void SetUp() override
	{
		vxhost::sig_reset();
		pid_table = tbl;
		// 63 is the 64 slots less one, so a pid's slot is pid & 63. Pid 77 maps to slot 13, which
		// is empty, so the lookup fails.
		pid_tbl_mask = 63;
		for (proc *p : {me, q, sw.parent->p()})
			tbl[p->p_pid & 63].pt_slot = reinterpret_cast<uintptr_t>(p);
		// Groups share the table with processes. Slot 40 makes the group reachable as kill(-40,
		// ...).
		tbl[40].pt_pgrp = &sw.pg;
		(void)sw.runnable();	/* q has an LWP to post to */
	}
	void TearDown() override
	{
		// tbl is part of the fixture and dies with it, so the globals must not keep pointing
		// there.
		pid_table = saved_tbl;
		pid_tbl_mask = saved_mask;
	}
	void creds(proc *p, uint32_t ruid, uint32_t euid)
	{
		p->p_cred->p_ruid = ruid;
		p->p_cred->pc_ucred->cr_uid = euid;
	}
	int kill(int pid, int sig)
	{
		// Goes through the system call body with an argument record, so pid decoding and signal
		// number checks are covered as well as the posting.
		struct sys_kill_args a = {pid, sig};
		return sys_kill(curlwp, &a, rv);
	}
	void clear_pending()
	{
		for (proc *p : {me, q, sw.parent->p()})
			sigemptyset(&p->ps_siglist);
	}
};

TEST_F(Calls, KillPermissions)
{
	struct Case {
		// Real and effective uid of the sender, then of the target. Any one of the four pairings
		// being equal is enough for permission.
		uint32_t sr, se, qr, qe;
		int sig;
		bool other_session;
		int error;
	} const cases[] = {
	    {100, 100, 100, 100, SIGTERM, false, 0},
	    {100, 200, 100, 300, SIGTERM, false, 0},	/* real = real */
	    {100, 200, 300, 100, SIGTERM, false, 0},	/* real = effective */
	    {200, 100, 100, 300, SIGTERM, false, 0},	/* effective = real */
	    {200, 100, 300, 100, SIGTERM, false, 0},	/* effective = effective */
	    {200, 201, 300, 301, SIGTERM, false, EPERM},
	    {200, 0, 300, 301, SIGTERM, false, 0},	/* root */
	    {0, 200, 300, 301, SIGTERM, false, EPERM},	/* only the effective uid counts */
	    {200, 201, 300, 301, SIGCONT, false, 0},	/* same session */
	    {200, 201, 300, 301, SIGCONT, true, EPERM},
	    {200, 201, 300, 301, 0, false, EPERM},	/* signal 0 checks too */
	};
	session other{};
	pgrp otherpg{};
	otherpg.pg_session = &other;
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.sr) + "/" + std::to_string(c.se) + " -> " +
		    std::to_string(c.qr) + "/" + std::to_string(c.qe) + " sig " + std::to_string(c.sig));
		clear_pending();
		creds(me, c.sr, c.se);
		creds(q, c.qr, c.qe);
		// Only SIGCONT depends on this: it may be sent within the session whatever the uids, and
		// loses that exception once the target's group belongs to another session.
		q->p_pgrp = c.other_session ? &otherpg : &sw.pg;
		EXPECT_EQ(kill(50, c.sig), c.error);
		if (c.sig != 0) {
			// The signal must be pending exactly when the call succeeded, so a refused call may
			// not have posted anything.
			EXPECT_EQ(c.error == 0, sigismember(&q->ps_siglist, c.sig));
		}
	}
	// otherpg is local to this test, so the target goes back to its old group.
	q->p_pgrp = &sw.pg;
}

TEST_F(Calls, KillErrors)
{
	EXPECT_EQ(kill(77, SIGTERM), ESRCH);
	// Signal numbers end at 63, and the number is checked although the target exists.
	EXPECT_EQ(kill(50, 64), EINVAL);
	EXPECT_EQ(kill(50, -1), EINVAL);
	// Signal 0 runs the lookup and permission checks and posts nothing, as the empty pending set
	// confirms.
	EXPECT_EQ(kill(50, 0), 0);
	EXPECT_TRUE(sigisempty(&q->ps_siglist));
	EXPECT_EQ(kill(-77, SIGTERM), ESRCH);	/* no such group */
}

TEST_F(Calls, KillSenderInformation)
{
	// The handler is installed with SA_SIGINFO, so that the post keeps a record of its sender.
	SigWorld::catch_sig(q, SIGUSR1, SA_SIGINFO);
	creds(me, 100, 100);
	ASSERT_EQ(kill(50, SIGUSR1), 0);
	ksiginfo *k = ksiginfo_take(q, SIGUSR1);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->ksi_info.ksi_code, SI_USER);
	EXPECT_EQ(k->ksi_info.ksi_reason.sender.pid, 30);
	EXPECT_EQ(k->ksi_info.ksi_reason.sender.uid, 100);
	// ksiginfo_take hands the record to the caller, who must give it back to the pool.
	pool_put(&ksiginfo_pool, k);
}

TEST_F(Calls, KillOwnGroupAndEveryone)
{
	/* kill(0): every member of the caller's group, the caller too. */
	ASSERT_EQ(kill(0, SIGUSR1), 0);
	for (proc *p : {me, q, sw.parent->p()})
		EXPECT_TRUE(sigismember(&p->ps_siglist, SIGUSR1)) << p->p_pid;
	clear_pending();

	/* kill(-1): everyone permitted but the caller, pid 0 and 1 and system processes. */
	Member init(1, 100), sys(60, 100);
	sys.p()->p_flag |= P_SYSTEM;
	ASSERT_EQ(kill(-1, SIGUSR2), 0);
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGUSR2));
	EXPECT_FALSE(sigismember(&init.p()->ps_siglist, SIGUSR2));
	EXPECT_FALSE(sigismember(&sys.p()->ps_siglist, SIGUSR2));
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGUSR2));
	EXPECT_TRUE(sigismember(&sw.parent->p()->ps_siglist, SIGUSR2));

	/* Nobody the caller may signal: ESRCH. */
	creds(me, 500, 500);
	// The caller is left out of kill(-1), and uid 500 may signal none of the others, so no target
	// remains. In the group calls below the caller counts as a target, and one success is enough
	// for 0.
	EXPECT_EQ(kill(-1, SIGUSR2), ESRCH);
	EXPECT_EQ(kill(0, SIGUSR2), 0);		/* the caller itself is in its group */
	EXPECT_EQ(kill(-40, 0), 0);
}

TEST_F(Calls, SigactionRows)
{
	struct sigaction sa{}, osa{};
	sa.sa_handler = HANDLER;
	/* Unmaskable signals: refused, but readable. */
	EXPECT_EQ(sigaction1(me, SIGKILL, &sa, &osa, 0, 0), EINVAL);
	EXPECT_EQ(sigaction1(me, SIGSTOP, &sa, nullptr, 0, 0), EINVAL);
	// A marker value: the query must overwrite it with the default action.
	osa.sa_handler = 7;
	EXPECT_EQ(sigaction1(me, SIGKILL, nullptr, &osa, 0, 0), 0);
	EXPECT_EQ(osa.sa_handler, SIG_DFL);
	EXPECT_EQ(osa.sa_flags, SA_RESTART);
	/* Numbers, flags, trampolines and versions. */
	EXPECT_EQ(sigaction1(me, 0, &sa, nullptr, 0, 0), EINVAL);
	EXPECT_EQ(sigaction1(me, 64, nullptr, &osa, 0, 0), EINVAL);
	sa.sa_flags = 0x80;
	EXPECT_EQ(sigaction1(me, SIGUSR1, &sa, nullptr, 0, 0), EINVAL);
	sa.sa_flags = 0;
	// Trampoline and version have to agree. Version 2 without a trampoline is refused, as is a
	// trampoline with version 0 or 3; only the pair with version 2 is stored.
	EXPECT_EQ(sigaction1(me, SIGUSR1, &sa, nullptr, 0, 2), EINVAL);
	EXPECT_EQ(sigaction1(me, SIGUSR1, &sa, nullptr, 0x500000, 0), EINVAL);
	EXPECT_EQ(sigaction1(me, SIGUSR1, &sa, nullptr, 0x500000, 3), EINVAL);
	EXPECT_EQ(sigaction1(me, SIGUSR1, &sa, nullptr, 0x500000, 2), 0);
	EXPECT_EQ(me->p_sigacts->sa_sigdesc[SIGUSR1].sd_tramp, 0x500000u);
	EXPECT_EQ(me->p_sigacts->sa_sigdesc[SIGUSR1].sd_vers, 2);
	/* Signals that are never reset lose SA_RESETHAND; the mask drops 9 and 17. */
	sa.sa_flags = SA_RESETHAND;
	sa.sa_mask = set_of({SIGKILL, SIGSTOP, SIGHUP});
	for (int n : {SIGPWR, SIGILL, SIGTRAP, SIGHUP}) {
		// The first call installs the action and the second, without a new one, reads back what
		// was kept.
		ASSERT_EQ(sigaction1(me, n, &sa, &osa, 0, 0), 0);
		ASSERT_EQ(sigaction1(me, n, nullptr, &osa, 0, 0), 0);
		EXPECT_EQ(osa.sa_flags, n == SIGHUP ? SA_RESETHAND : 0) << n;
		// The handled signal is always added to its own mask. For SIGHUP both terms are the same
		// bit, and for the others there are two.
		EXPECT_EQ(osa.sa_mask.__bits[0], sigbit(SIGHUP) | sigbit(n)) << n;
		EXPECT_TRUE(sigismember(&me->ps_sigcatch, n));
	}
}

TEST_F(Calls, SigactionIgnoreAndChildFlags)
{
	sigaddset(&me->ps_siglist, SIGUSR1);
	// Choosing to ignore a signal also discards one that is already pending.
	SigWorld::set_handler(me, SIGUSR1, SIG_IGN);
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGUSR1));
	EXPECT_TRUE(sigismember(&me->ps_sigignore, SIGUSR1));
	SigWorld::set_handler(me, SIGCONT, SIG_IGN);
	// An ignored SIGCONT is not entered in ps_sigignore, unlike SIGUSR1 above.
	EXPECT_FALSE(sigismember(&me->ps_sigignore, SIGCONT));
	SigWorld::set_handler(me, SIGUSR1, SIG_DFL);
	EXPECT_FALSE(sigismember(&me->ps_sigignore, SIGUSR1));
	EXPECT_FALSE(sigismember(&me->ps_sigcatch, SIGUSR1));

	struct sigaction sa{};
	sa.sa_flags = SA_NOCLDSTOP | SA_NOCLDWAIT;
	ASSERT_EQ(sigaction1(me, SIGCHLD, &sa, nullptr, 0, 0), 0);
	EXPECT_EQ(me->p_flag & (P_NOCLDSTOP | P_NOCLDWAIT), P_NOCLDSTOP | P_NOCLDWAIT);
	EXPECT_TRUE(sigismember(&me->ps_sigignore, SIGCHLD));	/* default, ignored by default */
	sa.sa_flags = 0;
	ASSERT_EQ(sigaction1(me, SIGCHLD, &sa, nullptr, 0, 0), 0);
	EXPECT_EQ(me->p_flag & (P_NOCLDSTOP | P_NOCLDWAIT), 0);
	// The caller poses as pid 1 for one call, which is denied P_NOCLDWAIT, and then gets its own
	// pid back.
	me->p_pid = 1;
	sa.sa_flags = SA_NOCLDWAIT;
	ASSERT_EQ(sigaction1(me, SIGCHLD, &sa, nullptr, 0, 0), 0);
	me->p_pid = 30;
	EXPECT_FALSE(me->p_flag & P_NOCLDWAIT);
}

TEST_F(Calls, SigprocmaskHows)
{
	// Signal 40 lies in the second 32-bit word of the set, so the results are read from both
	// words. SIGKILL and SIGSTOP must vanish from the mask.
	sigset_t s = set_of({SIGHUP, SIGKILL, SIGSTOP, 40}), old{};
	ASSERT_EQ(sigprocmask1(me, SIG_BLOCK, &s, &old), 0);
	EXPECT_TRUE(sigisempty(&old));
	EXPECT_EQ(me->ps_sigmask.__bits[0], sigbit(SIGHUP));
	EXPECT_EQ(me->ps_sigmask.__bits[1], sigbit(40));
	// Cleared so that the next call has to set them again: unblocking may make a pending signal
	// deliverable, and the process must look for it on its way back to user mode.
	me->ps_sigcheck = 0;
	me->p_md.md_astpending = 0;
	sigset_t hup = set_of({SIGHUP});
	ASSERT_EQ(sigprocmask1(me, SIG_UNBLOCK, &hup, nullptr), 0);
	EXPECT_EQ(me->ps_sigmask.__bits[0], 0u);
	EXPECT_EQ(me->ps_sigcheck, 1);
	EXPECT_EQ(me->p_md.md_astpending, 1);
	ASSERT_EQ(sigprocmask1(me, SIG_SETMASK, &s, &old), 0);
	// SIG_SETMASK replaces the mask, and the old one returned holds only 40 because SIGHUP was
	// unblocked just before.
	EXPECT_EQ(old.__bits[1], sigbit(40));
	EXPECT_EQ(me->ps_sigmask.__bits[0], sigbit(SIGHUP));
	EXPECT_EQ(sigprocmask1(me, 4, &s, nullptr), EINVAL);
	EXPECT_EQ(sigprocmask1(me, 4, nullptr, &old), 0);	/* no set: nothing to check */

	/* Through the row, with a pending but blocked signal. */
	sigaddset(&me->ps_siglist, SIGHUP);
	sigaddset(&me->ps_siglist, SIGUSR1);
	auto *uset = vxhost::user_new<sigset_t>();
	struct sys___sigpending14_args a = {vxhost::uaddr(uset)};
	ASSERT_EQ(sys___sigpending14(curlwp, &a, rv), 0);
	EXPECT_EQ(uset->__bits[0], sigbit(SIGUSR1));
}

TEST_F(Calls, BodiesKeepTheCallersInterruptLevel)
{
	int s = splsoftclock();
	const int level = _splget();
	sigset_t m = set_of({SIGHUP});
	ASSERT_EQ(sigprocmask1(me, SIG_BLOCK, &m, nullptr), 0);
	EXPECT_EQ(_splget(), level);
	// The error path must restore the level as well, not only the successful one.
	EXPECT_EQ(sigprocmask1(me, 9, &m, nullptr), EINVAL);
	EXPECT_EQ(_splget(), level);
	SigWorld::catch_sig(me, SIGUSR1);
	EXPECT_EQ(_splget(), level);
	splx(s);
}

TEST_F(Calls, Sigaltstack)
{
	// One byte below the minimum of 8192. The call fails, yet the old stack has already been
	// reported.
	stack_t ss = {0x10000, 8191, 0}, old{};
	EXPECT_EQ(sigaltstack1(me, &ss, &old), ENOMEM);
	EXPECT_EQ(old.ss_flags, SS_DISABLE);
	ss.ss_size = 8192;
	EXPECT_EQ(sigaltstack1(me, &ss, nullptr), 0);
	EXPECT_EQ(me->ps_sigstk.ss_sp, 0x10000u);
	EXPECT_EQ(me->ps_sigstk.ss_size, 8192u);
	ss.ss_flags = 2;
	EXPECT_EQ(sigaltstack1(me, &ss, nullptr), EINVAL);
	// A stack in use can be neither replaced nor disabled, so the request is refused until the
	// flag is cleared.
	me->ps_sigstk.ss_flags |= SS_ONSTACK;
	stack_t off = {0, 0, SS_DISABLE};
	EXPECT_EQ(sigaltstack1(me, &off, nullptr), EINVAL);
	me->ps_sigstk.ss_flags = 0;
	EXPECT_EQ(sigaltstack1(me, &off, nullptr), 0);
	EXPECT_EQ(me->ps_sigstk.ss_flags, SS_DISABLE);
	/* Disabling needs no size. */
	EXPECT_EQ(me->ps_sigstk.ss_size, 0u);
}

TEST_F(Calls, GetcontextStackRuleAndSize)
{
	vmspace vm{};
	vm.vm_stack_pages = 3;
	me->p_vmspace = &vm;
	me->ps_sigmask = set_of({SIGHUP});
	auto *uc = static_cast<uint8_t *>(vxhost::user_low(400));
	::memset(uc, 0xee, 400);
	struct sys_getcontext_args a = {vxhost::uaddr(uc)};
	ASSERT_EQ(sys_getcontext(curlwp, &a, rv), 0);
	// 98 words are the 392 bytes of the context: flags, link, a four-word mask from word 2, the
	// stack from word 6, then the registers. Byte 392 must still hold the fill value.
	uint32_t w[98];
	::memcpy(w, uc, sizeof(w));
	EXPECT_EQ(w[0], 0x7u);			/* mask, stack, registers */
	EXPECT_EQ(w[1], 0u);
	EXPECT_EQ(w[2], sigbit(SIGHUP));
	EXPECT_EQ(w[6], 0x7ffff000u);
	// Off the alternate stack the size comes from the vmspace: 3 pages x 4096 = 12288 bytes. Once
	// SS_ONSTACK is set, the alternate stack's own address and size are reported.
	EXPECT_EQ(w[7], 3u * 4096);
	EXPECT_EQ(w[8], 0u);
	EXPECT_EQ(w[97], 0u);			/* the last of the 392 bytes */
	EXPECT_EQ(uc[392], 0xee);
	me->ps_sigstk = {0x20000, 8192, SS_ONSTACK};
	ASSERT_EQ(sys_getcontext(curlwp, &a, rv), 0);
	::memcpy(w, uc, sizeof(w));
	EXPECT_EQ(w[6], 0x20000u);
	EXPECT_EQ(w[7], 8192u);
	EXPECT_EQ(w[8], (uint32_t)SS_ONSTACK);
	// vm is a local variable, so the process must not keep pointing to it.
	me->p_vmspace = nullptr;
}

TEST_F(Calls, SetcontextNullEndsTheProcessAndOthersReturnJustReturn)
{
	struct sys_setcontext_args a = {0};
	try {
		(void)sys_setcontext(curlwp, &a, rv);
		ADD_FAILURE() << "returned";
	} catch (const Exited &e) {
		EXPECT_EQ(e.status, 0);
	}
	auto *uc = vxhost::user_new<ucontext_t>();
	uc->uc_flags = _UC_SIGMASK | _UC_STACK | _UC_CPU;
	uc->uc_sigmask = set_of({SIGHUP, SIGKILL});
	uc->uc_stack.ss_flags = SS_ONSTACK;
	uc->uc_link = 0x1234;
	a.ucp = vxhost::uaddr(uc);
	// EJUSTRETURN is the success value here: the registers now come from the context, and an
	// ordinary return would overwrite them.
	EXPECT_EQ(sys_setcontext(curlwp, &a, rv), EJUSTRETURN);
	EXPECT_EQ(vxhost::mcontext_set_flags, (unsigned)(_UC_SIGMASK | _UC_STACK | _UC_CPU));
	EXPECT_EQ(me->ps_sigmask.__bits[0], sigbit(SIGHUP));
	EXPECT_TRUE(me->ps_sigstk.ss_flags & SS_ONSTACK);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(curlwp->l_ctxlink), 0x1234u);
	// Makes the whole context unreadable, so the copy from user memory fails.
	vxhost::set_user_fault(uc, uc + 1);
	EXPECT_EQ(sys_setcontext(curlwp, &a, rv), EFAULT);
	vxhost::clear_user_fault();
}

/* ---- sigtimedwait ---- */

class Timedwait : public Calls {
protected:
	sigset_t *uset = vxhost::user_new<sigset_t>();
	uint8_t *uinfo = static_cast<uint8_t *>(vxhost::user_low(128));
	vx::timespec *uts = vxhost::user_new<vx::timespec>();
	// The count of records in use before the test posts anything. A record posted for the wait
	// must therefore have been freed when wait compares the counts.
	unsigned int nout = ksiginfo_pool.pr_nout;

	// Fills the result area with a marker, makes the call, and then checks that both wait pointers
	// are cleared and no record leaked, whatever the error was.
	int wait(std::initializer_list<int> sigs, bool timeout)
	{
		*uset = set_of(sigs);
		::memset(uinfo, 0xee, 128);
		struct sys___sigtimedwait_args a = {vxhost::uaddr(uset), vxhost::uaddr(uinfo),
		    timeout ? vxhost::uaddr(uts) : 0};
		int error = sys___sigtimedwait(curlwp, &a, rv);
		/* Nothing is left behind on any path. */
		EXPECT_EQ(me->ps_sigwaited, nullptr);
		EXPECT_EQ(me->ps_sigwait, nullptr);
		EXPECT_EQ(ksiginfo_pool.pr_nout, nout);
		return error;
	}
	// Reads the result as 32-bit words: word 0 is the signal number and word 3 the sender's pid.
	int32_t info(int word)
	{
		int32_t v;
		::memcpy(&v, uinfo + 4 * word, 4);
		return v;
	}
};

TEST_F(Timedwait, PendingSignalAtOnce)
{
	SigWorld::catch_sig(me, SIGUSR1, SA_SIGINFO);
	struct ksiginfo ksi = {};
	ksi.ksi_info.ksi_signo = SIGUSR1;
	ksi.ksi_info.ksi_reason.sender.pid = 44;
	kpsignal_post(me, &ksi, 1);
	psignal1(me, SIGUSR2, 1);
	// Two signals of the set are pending and one call takes one of them. SIGUSR1 comes with its
	// queued record, and SIGUSR2 is left for the next call.
	EXPECT_EQ(wait({SIGUSR2, SIGUSR1, SIGKILL}, false), 0);
	EXPECT_EQ(info(0), SIGUSR1);
	EXPECT_EQ(info(3), 44);
	EXPECT_EQ(uinfo[32], 0xee);		/* only 32 bytes written */
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGUSR1));
	EXPECT_EQ(ksiginfo_take(me, SIGUSR1), nullptr);
	EXPECT_EQ(wait({SIGUSR2}, false), 0);
	EXPECT_EQ(info(0), SIGUSR2);
	// SIGUSR2 was posted without sender details, so those fields must be zero rather than the
	// marker or left from the previous record.
	EXPECT_EQ(info(1), 0);
	EXPECT_EQ(info(3), 0);
}

TEST_F(Timedwait, ZeroTimeoutFailsAtOnceOneNanosecondSleepsOneTick)
{
	*uts = {0, 0};
	EXPECT_EQ(wait({SIGUSR1}, true), EAGAIN);
	const int t0 = hardclock_ticks;
	*uts = {0, 1};
	EXPECT_EQ(wait({SIGUSR1}, true), EAGAIN);
	// One nanosecond is far below a tick but not zero, so it rounds up to one tick.
	EXPECT_EQ(hardclock_ticks - t0, 1);
	*uts = {-1, 0};
	EXPECT_EQ(wait({SIGUSR1}, true), EAGAIN);
}

TEST_F(Timedwait, LongTimeoutSleepsUntilTheSignal)
{
	*uts = {3000000, 0};
	// The post comes from an LWP of another process, which gets the CPU only once main sleeps.
	// 3000000 seconds are 3000000000 milliseconds, more than a signed 32-bit integer holds, yet
	// the wait must not end early.
	sw.w.spawn([this] { psignal1(me, SIGUSR1, 1); schedworld::park(); }, PUSER, sw.parent->p());
	EXPECT_EQ(wait({SIGUSR1}, true), 0);
	EXPECT_EQ(info(0), SIGUSR1);
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGUSR1));
}

TEST_F(Timedwait, BlockedSignalPostedWhileTheRecordIsTakenEndsTheWaitAtOnce)
{
	sigset_t block = set_of({SIGUSR1});
	ASSERT_EQ(sigprocmask1(me, SIG_BLOCK, &block, nullptr), 0);
	*uts = {1, 0};
	g_sleep_pool = &ksiginfo_pool;
	// The signal arrives after the call has begun but before it sleeps. Because it is blocked, a
	// wait that did not look at the pending set after the allocation would sleep out the full
	// second.
	g_pool_sleep = [this] { psignal1(me, SIGUSR1, 1); };
	const int t0 = hardclock_ticks;
	EXPECT_EQ(wait({SIGUSR1}, true), 0);
	EXPECT_FALSE(g_pool_sleep);		/* the hook ran */
	EXPECT_EQ(hardclock_ticks, t0);		/* no sleep to the time-out */
	EXPECT_EQ(info(0), SIGUSR1);
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGUSR1));
}

TEST_F(Timedwait, CancelledByLwpWakeupWritesTheRestBack)
{
	*uts = {5, 0};
	// Taken here because curlwp inside the spawned function is the spawned LWP, not the one to be
	// woken.
	lwpid_t target = curlwp->l_lid;
	sw.w.spawn([target] {
		struct sys__lwp_wakeup_args a = {target};
		register_t r[2];
		EXPECT_EQ(sys__lwp_wakeup(curlwp, &a, r), 0);
		schedworld::park();
	});
	EXPECT_EQ(wait({SIGUSR1}, true), ECANCELED);
	EXPECT_EQ(uts->tv_sec * 1000000000LL + uts->tv_nsec <= 5000000000LL, true);
	// Together with the upper bound above, this leaves exactly 5 seconds: no tick passed before
	// the cancel, so nothing is deducted.
	EXPECT_GT(uts->tv_sec, 4);
	EXPECT_EQ(uts->tv_nsec % 1000, 0);
}

TEST_F(Timedwait, CaughtSignalOutsideTheSetInterrupts)
{
	SigWorld::catch_sig(me, SIGUSR2);
	sw.w.spawn([this] { psignal1(me, SIGUSR2, 1); schedworld::park(); }, PUSER, sw.parent->p());
	EXPECT_EQ(wait({SIGUSR1}, false), ERESTART);
	// The signal only interrupts the wait. It stays pending so that its handler can still run.
	EXPECT_TRUE(sigismember(&me->ps_siglist, SIGUSR2));
}

TEST_F(Timedwait, BadSetAddress)
{
	vxhost::set_user_fault(uset, uset + 1);
	EXPECT_EQ(wait({SIGUSR1}, false), EFAULT);
	vxhost::clear_user_fault();
}

/* ---- The event filter ---- */

TEST_F(Calls, SignalFilterCountsItsSignal)
{
	struct vx::kqueue kq{};
	tailq_init(&kq.kq_active);
	struct vx::knote kn{};
	kn.kn_kq = &kq;
	kn.kn_filtops = &sig_filtops;
	kn.kn_kevent.ident = SIGUSR1;
	EXPECT_EQ(sig_filtops.f_isfd, 0);
	ASSERT_EQ(sig_filtops.f_attach(&kn), 0);
	// The attach routine sets this flag itself; the test did not ask for it.
	EXPECT_EQ(kn.kn_kevent.flags & KEV_CLEAR, KEV_CLEAR);
	EXPECT_EQ(slist_first(&me->p_klist), &kn);
	SigWorld::set_handler(me, SIGUSR1, SIG_IGN);
	psignal1(me, SIGUSR1, 1);		/* counted even though ignored */
	psignal1(me, SIGUSR2, 1);
	EXPECT_EQ(kn.kn_kevent.data, 1);
	// The return value says whether the count is non-zero, not whether this event added to it,
	// hence 1 with the count unchanged.
	EXPECT_EQ(sig_filtops.f_event(&kn, (long)0x80000000u), 1);	/* exit: not a post */
	EXPECT_EQ(kn.kn_kevent.data, 1);
	psignal1(me, SIGUSR1, 1);
	EXPECT_EQ(kn.kn_kevent.data, 2);
	kn.kn_kevent.data = 0;
	// This bit does not mark a signal post either, even with the matching number in the low bits,
	// so the count stays 0 and so does the result.
	EXPECT_EQ(sig_filtops.f_event(&kn, 0x40000000 | SIGUSR1), 0);
	sig_filtops.f_detach(&kn);
	// Detaching must unlink the note from the process, since kn is local and about to go away.
	EXPECT_EQ(slist_first(&me->p_klist), nullptr);
}

} // namespace
