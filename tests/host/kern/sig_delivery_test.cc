// Delivery: which signal issignal takes, the handler's mask and SA_RESETHAND after postsig,
// stops for the tracer, trap signals, and the end of a process by a signal (exit1 and the
// log are wrapped at link time to record).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sig_world.h"
#include "machine/host.h"
#include "machine/standin_sig.h"

#include "kern/log.h"
#include "kern/signal.h"

using namespace vx;
using namespace sigworld;

namespace {

SIGWORLD_NAMES;

struct Exited {
	int status;
};

// One call of the send hook. The mask is the one handed over for the return from the handler,
// copied by value so that a test can read it once delivery is over.
struct Sent {
	int signo, code, pid;
	sigset_t mask;
};
std::vector<Sent> g_sent;

// Takes the place of the emulation's e_sendsig: no frame is built and no handler runs, so each
// entry in g_sent stands for one handler start.
void
record_sendsig(const struct ksiginfo *ksi, const void *mask)
{
	g_sent.push_back({ksi->ksi_info.ksi_signo, ksi->ksi_info.ksi_code,
	    ksi->ksi_info.ksi_reason.sender.pid, *static_cast<const sigset_t *>(mask)});
}

struct Logged {
	int level;
	std::string text;
};
std::vector<Logged> g_log;

} // namespace

// The real exit1 must not return, and neither may this. Throwing unwinds out of postsig back to
// exit_status, so the process is still there for further checks or another case.
extern "C" [[noreturn]] void
__wrap__ZN2vx5exit1EPNS_3lwpEi(vx::lwp *, int rv)
{
	throw Exited{rv};
}

// Formats at once, since the arguments are gone after the call. The buffer cuts a message off at
// 255 characters.
extern "C" void
__wrap__ZN2vx3logEiPKcz(int level, const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	g_log.push_back({level, buf});
}

namespace {

class Delivery : public ::testing::Test {
protected:
	SigWorld sw;
	proc *me = sw.w.p();
	void SetUp() override
	{
		// The records are globals and outlive a fixture, so counts such as g_sent.size() need a
		// clean start in each test.
		g_sent.clear();
		g_log.clear();
		vxhost::sig_reset();
		sw.em.e_sendsig = record_sendsig;
		// The name appears in the expected log lines, as in "pid 30 (victim)".
		std::strcpy(me->p_comm, "victim");
	}
	void TearDown() override
	{
		// A death by signal leaves the exiting flag and the user-return hook set, because the
		// wrapped exit1 does not take the process away.
		me->p_flag &= ~P_WEXIT;
		me->p_userret = nullptr;
		kern_logsigexit = 0;
	}
	/* issignal and postsig as the way back to user mode runs them. */
	void deliver()
	{
		int n;
		// postsig needs the number issignal has just chosen, so the two alternate until nothing is
		// flagged or issignal finds nothing to take.
		while (me->ps_sigcheck && (n = issignal(curlwp)) != 0)
			postsig(n);
	}
	// Delivers and gives the raw status passed to exit1, or -1 if the process survived. A dumped
	// SIGSEGV gives 11 | 0x80 = 139.
	int exit_status()
	{
		try {
			deliver();
		} catch (const Exited &e) {
			return e.status;
		}
		return -1;
	}
};

TEST_F(Delivery, ResetHandRunsTheHandlerOnce)
{
	SigWorld::catch_sig(me, SIGUSR1, SA_RESETHAND);
	psignal1(me, SIGUSR1, 1);
	deliver();
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].signo, SIGUSR1);
	EXPECT_EQ(sigact(me->p_sigacts, SIGUSR1)->sa_handler, SIG_DFL);
	EXPECT_FALSE(sigismember(&me->ps_sigcatch, SIGUSR1));
	EXPECT_TRUE(sigismember(&me->ps_sigmask, SIGUSR1));	/* blocked in the handler */
	sigset_t none{};
	// No return from the handler happens here, so SIGUSR1 is still blocked. Without clearing the
	// mask the second post would only stay pending and never reach the default action.
	ASSERT_EQ(sigprocmask1(me, SIG_SETMASK, &none, nullptr), 0);
	psignal1(me, SIGUSR1, 1);
	EXPECT_EQ(exit_status(), SIGUSR1);
	// Still one: the second signal met SIG_DFL and ended the process instead of starting the
	// handler again.
	EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(Delivery, ResetHandOfIgnoredByDefaultIgnoresButNeverSigcont)
{
	SigWorld::catch_sig(me, SIGURG, SA_RESETHAND);
	SigWorld::catch_sig(me, SIGCONT, SA_RESETHAND);
	psignal1(me, SIGURG, 1);
	psignal1(me, SIGCONT, 1);
	deliver();
	EXPECT_EQ(g_sent.size(), 2u);
	// Back at SIG_DFL, SIGURG belongs in the ignore set because its default is to be ignored.
	// SIGCONT is kept out of that set even though its handler is reset in the same way.
	EXPECT_TRUE(sigismember(&me->ps_sigignore, SIGURG));
	EXPECT_FALSE(sigismember(&me->ps_sigignore, SIGCONT));
	EXPECT_EQ(sigact(me->p_sigacts, SIGCONT)->sa_handler, SIG_DFL);
}

TEST_F(Delivery, HandlerMaskAndNodefer)
{
	struct sigaction sa{};
	sa.sa_handler = HANDLER;
	// SIGKILL is put in on purpose: it cannot be blocked, so sigaction1 has to strip it and the
	// mask checked below holds only SIGUSR1 and SIGUSR2.
	sa.sa_mask = set_of({SIGUSR2, SIGKILL});
	ASSERT_EQ(sigaction1(me, SIGUSR1, &sa, nullptr, 0, 0), 0);
	sa.sa_flags = SA_NODEFER;
	sa.sa_mask = set_of({SIGHUP});
	ASSERT_EQ(sigaction1(me, SIGINT, &sa, nullptr, 0, 0), 0);
	psignal1(me, SIGUSR1, 1);
	deliver();
	// SIGUSR1 is not in sa_mask. It is there because a signal is blocked during its own handler
	// unless SA_NODEFER is set.
	EXPECT_EQ(me->ps_sigmask.__bits[0], sigbit(SIGUSR1) | sigbit(SIGUSR2));
	sigset_t none{};
	ASSERT_EQ(sigprocmask1(me, SIG_SETMASK, &none, nullptr), 0);
	psignal1(me, SIGINT, 1);
	deliver();
	// With SA_NODEFER only sa_mask is added, so SIGINT itself stays unblocked.
	EXPECT_EQ(me->ps_sigmask.__bits[0], sigbit(SIGHUP));
	ASSERT_EQ(g_sent.size(), 2u);
	EXPECT_TRUE(sigisempty(&g_sent[1].mask));	/* the mask before the handler */
}

TEST_F(Delivery, SuspendMaskRestoredAfterTheHandler)
{
	SigWorld::catch_sig(me, SIGUSR1);
	// The state a suspend call leaves: its temporary mask is in force, the caller's mask waits in
	// ps_oldmask, and SAS_OLDMASK says that the latter is to be restored.
	me->ps_sigmask = set_of({SIGUSR2});
	me->ps_oldmask = set_of({SIGHUP, SIGUSR2});
	me->ps_flags |= SAS_OLDMASK;
	psignal1(me, SIGUSR1, 1);
	deliver();
	ASSERT_EQ(g_sent.size(), 1u);
	// The handler must return to the caller's mask, not to the temporary one, so the saved mask is
	// what goes to sendsig. The flag is then cleared, or a later signal would restore a stale
	// mask.
	EXPECT_EQ(g_sent[0].mask.__bits[0], sigbit(SIGHUP) | sigbit(SIGUSR2));
	EXPECT_FALSE(me->ps_flags & SAS_OLDMASK);
	/* The handler runs with the suspend mask plus its own. */
	EXPECT_EQ(me->ps_sigmask.__bits[0], sigbit(SIGUSR2) | sigbit(SIGUSR1));
}

TEST_F(Delivery, QueuedInformationReachesTheHandler)
{
	SigWorld::catch_sig(me, SIGUSR1, SA_SIGINFO);
	struct ksiginfo ksi = {};
	ksi.ksi_info.ksi_signo = SIGUSR1;
	ksi.ksi_info.ksi_reason.sender.pid = 77;
	kpsignal_post(me, &ksi, 1);
	const int before = me->p_stats->pst_ru.ru_nsignals;
	deliver();
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].pid, 77);
	// Delivery took the record off the queue, so the same information cannot be delivered twice.
	EXPECT_EQ(ksiginfo_take(me, SIGUSR1), nullptr);
	EXPECT_EQ(me->p_stats->pst_ru.ru_nsignals, before + 1);
}

TEST_F(Delivery, ProcessOneKeepsRunning)
{
	// Process 1 must outlive a fatal default. If it were killed, the wrapped exit1 would throw out
	// of deliver and fail the test.
	me->p_pid = 1;
	vxhost::console_clear();
	psignal1(me, SIGSEGV, 1);
	deliver();
	// The usual pid of the test process comes back before the checks.
	me->p_pid = 30;
	EXPECT_EQ(vxhost::console(), "Process (pid 1) got signal 11\n");
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGSEGV));
	EXPECT_EQ(me->ps_sigcheck, 0);
}

TEST_F(Delivery, IgnoredByDefaultAndBlockedAreNotTaken)
{
	sigaddset(&me->ps_siglist, SIGURG);	/* pending although ignored, as after a trace */
	sigset_t blk = set_of({SIGUSR1});
	ASSERT_EQ(sigprocmask1(me, SIG_BLOCK, &blk, nullptr), 0);
	psignal1(me, SIGUSR1, 1);
	// Setting the bit in ps_siglist directly bypasses posting, so the flag that asks for a check
	// is raised by hand.
	me->ps_sigcheck = 1;
	EXPECT_EQ(issignal(curlwp), 0);
	// The two are passed over differently: a blocked signal stays pending for a later unblock, an
	// ignored one is removed.
	EXPECT_TRUE(sigismember(&me->ps_siglist, SIGUSR1));
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGURG));
}

TEST_F(Delivery, CoreDumpWrittenOrNot)
{
	struct Case {
		int result, status;
		const char *line;
	};
	// A dump result of 0 adds 0x80 to the status, 11 | 0x80 = 139. An error such as 78 leaves
	// plain 11 and shows up in the log line.
	const Case cases[] = {
	    {0, SIGSEGV | 0x80, "pid 30 (victim), uid 100: exited on signal 11 (core dumped)\n"},
	    {78, SIGSEGV,
	     "pid 30 (victim), uid 100: exited on signal 11 (core not dumped, err = 78)\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.result);
		g_log.clear();
		vxhost::sig_reset();
		vxhost::coredump_result = c.result;
		kern_logsigexit = 1;
		// The previous case left the process marked as exiting. p_acflag is zeroed as well, so
		// that the exact comparison with AXSIG sees only what this death sets.
		me->p_flag &= ~P_WEXIT;
		me->p_acflag = 0;
		psignal1(me, SIGSEGV, 1);
		EXPECT_EQ(exit_status(), c.status);
		ASSERT_EQ(vxhost::coredumps.size(), 1u);
		ASSERT_EQ(g_log.size(), 1u);
		EXPECT_EQ(g_log[0].level, LOG_INFO);
		EXPECT_EQ(g_log[0].text, c.line);
		EXPECT_TRUE(me->p_flag & P_WEXIT);
		// The hook sends the other LWPs of a dying process to the core-dump wait on their way to
		// user mode.
		EXPECT_EQ(me->p_userret, lwp_coredump_wait);
		EXPECT_EQ(me->p_acflag, AXSIG);
		EXPECT_EQ(me->ps_signo, SIGSEGV);
	}
	/* Without the log switch, and for a signal without a core, nothing is logged. */
	g_log.clear();
	// This also puts the dump result back to its default, a failure, so SIGQUIT below ends without
	// 0x80.
	vxhost::sig_reset();
	kern_logsigexit = 0;
	me->p_flag &= ~P_WEXIT;
	psignal1(me, SIGQUIT, 1);
	EXPECT_EQ(exit_status(), SIGQUIT);
	EXPECT_TRUE(g_log.empty());
	me->p_flag &= ~P_WEXIT;
	kern_logsigexit = 1;
	psignal1(me, SIGTERM, 1);
	EXPECT_EQ(exit_status(), SIGTERM);
	// The one dump is the attempt for SIGQUIT; SIGTERM added none.
	EXPECT_TRUE(vxhost::coredumps.size() == 1u && g_log.empty());
}

TEST_F(Delivery, OtherLwpsParkAtTheCoreDumpWait)
{
	proc *q = sw.q->p();
	// Set by hand, as a process that is dumping core would have it. The spawned body then calls
	// the hook the way a return to user mode does.
	q->p_userret = lwp_coredump_wait;
	lwp *l = sw.w.spawn([q] { (*q->p_userret)(curlwp, nullptr); }, PUSER, q);
	// Set so that its clearing can be seen: an LWP parked here must stay for exit to reap.
	l->l_flag |= L_DETACHED;
	// Read after the spawn, so it already counts the new LWP, and parking must take exactly one
	// off.
	const int nr = q->p_nrlwps;
	sw.w.settle();
	EXPECT_EQ(l->l_stat, LSSUSPENDED);
	EXPECT_FALSE(l->l_flag & L_DETACHED);
	EXPECT_EQ(q->p_nrlwps, nr - 1);
	q->p_userret = nullptr;
}

TEST_F(Delivery, TrapSignalCaughtGoesStraightToTheHandler)
{
	SigWorld::catch_sig(me, SIGSEGV, SA_RESETHAND);
	struct ksiginfo ksi = {};
	ksi.ksi_flags = KSI_TRAP;
	ksi.ksi_info.ksi_signo = SIGSEGV;
	ksi.ksi_info.ksi_code = 1;
	// No deliver() follows: for a caught, unblocked signal trapsignal calls the send hook itself,
	// and the signal does not stay pending.
	trapsignal(curlwp, &ksi);
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].code, 1);
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGSEGV));
	EXPECT_TRUE(sigismember(&me->ps_sigmask, SIGSEGV));
	EXPECT_EQ(sigact(me->p_sigacts, SIGSEGV)->sa_handler, SIG_DFL);

	/* Now blocked and uncaught: recorded, reset and posted, and it kills. */
	ksi.ksi_info.ksi_reason.fault.trap = 2;
	trapsignal(curlwp, &ksi);
	EXPECT_EQ(me->ps_signo, SIGSEGV);
	// The recorded code is the trap number, 2, not the ksi_code of 1 still held in the same
	// structure.
	EXPECT_EQ(me->ps_code, 2);
	EXPECT_EQ(me->ps_lwp, curlwp->l_lid);
	// Were the signal left blocked, issignal would pass it over and the process would not die of
	// its own fault.
	EXPECT_FALSE(sigismember(&me->ps_sigmask, SIGSEGV));
	EXPECT_EQ(exit_status(), SIGSEGV);
}

TEST_F(Delivery, TrapSignalIgnoredIsDiscarded)
{
	SigWorld::set_handler(me, SIGFPE, SIG_IGN);
	struct ksiginfo ksi = {};
	ksi.ksi_flags = KSI_TRAP;
	ksi.ksi_info.ksi_signo = SIGFPE;
	trapsignal(curlwp, &ksi);
	EXPECT_FALSE(sigismember(&me->ps_siglist, SIGFPE));
	EXPECT_TRUE(g_sent.empty());
}

TEST_F(Delivery, RestartFollowsTheAction)
{
	SigWorld::catch_sig(me, SIGUSR1);
	SigWorld::set_handler(me, SIGUSR2, HANDLER);	/* flags 0 */
	// catch_sig called without flags asks for restart, while an action installed with flags 0 does
	// not.
	EXPECT_TRUE(sigacts_restarts(me, SIGUSR1));
	EXPECT_FALSE(sigacts_restarts(me, SIGUSR2));
}

TEST_F(Delivery, KillprocLogsTellsAndKills)
{
	proc *q = sw.q->p();
	(void)sw.runnable();
	vxhost::console_clear();
	killproc(q, "out of swap");
	ASSERT_EQ(g_log.size(), 1u);
	EXPECT_EQ(g_log[0].level, LOG_ERR);
	EXPECT_EQ(g_log[0].text, "pid 50 was killed: out of swap\n");
	EXPECT_EQ(vxhost::console(), "sorry, pid 50 was killed: out of swap\n");
	// The signal is still pending because q's LWP gets no processor time in this test.
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGKILL));
}

/* ---- Tracer stops ---- */

class Traced : public Delivery {
protected:
	// The stopped process is a second one, so its LWP can switch away inside issignal while the
	// main LWP plays the tracer.
	proc *q = sw.q->p();
	// Stays -1 until issignal returns in the spawned LWP, which tells "still stopped" from
	// "returned 0".
	int got = -1;
	lwp *l = nullptr;
	// The LWP is only made runnable here. It first runs at settle(), so a signal posted in between
	// is there when it calls issignal.
	void start()
	{
		q->p_flag |= P_TRACED;
		l = sw.w.spawn([this] {
			got = issignal(curlwp);
			schedworld::park();
		}, PUSER, q);
	}
	// Continues the process as a tracer would. The choice goes into p_xstat before the LWP is made
	// runnable, since issignal reads it on waking; 0 cancels the signal.
	void resume(int with)
	{
		int s = splhigh();
		q->p_xstat = (uint16_t)with;
		(void)proc_unstop(q);
		splx(s);
		sw.w.settle();
	}
};

TEST_F(Traced, StopsOnAnIgnoredSignalAndTakesTheReplacement)
{
	SigWorld::set_handler(q, SIGUSR2, SIG_IGN);
	SigWorld::catch_sig(q, SIGUSR1);
	start();
	psignal1(q, SIGUSR2, 1);
	sw.w.settle();
	EXPECT_EQ(q->p_stat, SSTOP);
	EXPECT_EQ(l->l_stat, LSSTOP);
	// While the process is stopped, p_xstat names the signal that stopped it, even one it ignores.
	EXPECT_EQ(q->p_xstat, SIGUSR2);
	EXPECT_EQ(sw.take_chld_code(), CLD_STOPPED);
	EXPECT_EQ(sw.parent->p()->p_nstopchild, 1u);
	resume(SIGUSR1);
	EXPECT_EQ(got, SIGUSR1);
	// issignal has used up the replacement, so it cannot be taken for a new stop status.
	EXPECT_EQ(q->p_xstat, 0);
	EXPECT_EQ(sw.parent->p()->p_nstopchild, 0u);
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGUSR1));	/* kept for postsig */
}

TEST_F(Traced, CancelledSignalIsGone)
{
	start();
	psignal1(q, SIGTERM, 1);
	sw.w.settle();
	ASSERT_EQ(q->p_stat, SSTOP);
	resume(0);
	EXPECT_EQ(got, 0);
	EXPECT_FALSE(sigismember(&q->ps_siglist, SIGTERM));
}

TEST_F(Traced, BlockedReplacementStaysPending)
{
	sigset_t blk = set_of({SIGUSR1});
	ASSERT_EQ(sigprocmask1(q, SIG_BLOCK, &blk, nullptr), 0);
	start();
	psignal1(q, SIGTERM, 1);
	sw.w.settle();
	ASSERT_EQ(q->p_stat, SSTOP);
	resume(SIGUSR1);
	// The replacement is blocked, so there is nothing to take now. It becomes pending in place of
	// SIGTERM, which is gone.
	EXPECT_EQ(got, 0);
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGUSR1));
	EXPECT_FALSE(sigismember(&q->ps_siglist, SIGTERM));
}

TEST_F(Traced, DefaultStopUntracedReportsAndStops)
{
	start();
	// start() marks the process traced; taking the mark off puts it on the ordinary default-stop
	// path.
	q->p_flag &= ~P_TRACED;
	psignal1(q, SIGTSTP, 1);	/* runnable: left for the way out */
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGTSTP));
	sw.w.settle();
	// The LWP stopped itself inside issignal once settle() let it run.
	EXPECT_EQ(q->p_stat, SSTOP);
	EXPECT_EQ(q->p_xstat, SIGTSTP);
	EXPECT_EQ(sw.take_chld_code(), CLD_STOPPED);
	resume(0);
	EXPECT_EQ(got, 0);
	EXPECT_EQ(q->p_stat, SACTIVE);
}

} // namespace
