// Posting: the action, the process's and its LWPs' states, the AST, the stop count and
// the parent's SIGCHLD code for each kind of signal; the information queue; the properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sig_world.h"
#include "machine/host.h"

#include "kern/signal.h"

using namespace vx;
using namespace sigworld;

namespace {

SIGWORLD_NAMES;

// The action set up before the post; held means blocked with the default action left in place.
enum class Act { dfl, ign, caught, held };
// The last three, like sleeping, start from a sleeping LWP and then change a flag or the process
// state.
enum class State { running, sleeping, suspended, stopped, traced, idl, vforked };

// One case of the table: the setup, then the state expected right after a single kpsignal_post,
// before the target LWP has run.
struct Row {
	const char *name;
	State state;
	Act act;
	int sig;
	// The job-control count of the process group; 0 makes the group orphaned, which decides
	// whether a terminal stop such as 18 is discarded.
	int jobc;
	/* expected */
	bool pending;
	int pstat;
	// A sleeper in a stopped process stays LSSLEEP; only an LWP that was runnable becomes LSSTOP.
	int lstat;
	int lpri;
	int ast;
	// The parent's count of stopped children that it has not yet been told of through wait.
	u_int nstopchild;
	int chld_code;		/* -1: none sent */
	bool queued;		/* an information record is queued for sig */
};

// Kept apart from PUSER so that a raise shows: a sleeper at 60 ends at 50 when run fast and stays
// at 60 otherwise. A lower number is a better priority.
constexpr int SLEEPPRI = PUSER + 10;

// From the posting steps: runfast raises a sleeper at 60 to 50, run leaves it.
const Row kRows[] = {
	{"running/default/15 only asks for the AST", State::running, Act::dfl, 15, 1,
	 true, SACTIVE, LSRUN, PUSER, 1, 0, -1, false},
	{"running/default/17 stops on the way out", State::running, Act::dfl, 17, 1,
	 true, SACTIVE, LSRUN, PUSER, 1, 0, -1, false},
	{"running/default/18 orphaned is discarded", State::running, Act::dfl, 18, 0,
	 false, SACTIVE, LSRUN, PUSER, 0, 0, -1, false},
	{"running/caught/15 queues at out", State::running, Act::caught, 15, 1,
	 true, SACTIVE, LSRUN, PUSER, 1, 0, -1, true},
	{"sleeping/default/15 runs fast", State::sleeping, Act::dfl, 15, 1,
	 true, SACTIVE, LSRUN, PUSER, 0, 0, -1, false},
	{"sleeping/caught/15 runs fast and queues", State::sleeping, Act::caught, 15, 1,
	 true, SACTIVE, LSRUN, PUSER, 0, 0, -1, true},
	{"sleeping/ignored/15 is discarded", State::sleeping, Act::ign, 15, 1,
	 false, SACTIVE, LSSLEEP, SLEEPPRI, 0, 0, -1, false},
	{"sleeping/held/15 stays pending", State::sleeping, Act::held, 15, 1,
	 true, SACTIVE, LSSLEEP, SLEEPPRI, 0, 0, -1, false},
	{"sleeping/default/17 stops the process", State::sleeping, Act::dfl, 17, 1,
	 false, SSTOP, LSSLEEP, SLEEPPRI, 0, 1, CLD_STOPPED, false},
	{"sleeping/default/18 stops a non-orphaned group", State::sleeping, Act::dfl, 18, 1,
	 false, SSTOP, LSSLEEP, SLEEPPRI, 0, 1, CLD_STOPPED, false},
	{"sleeping/default/18 orphaned is discarded", State::sleeping, Act::dfl, 18, 0,
	 false, SACTIVE, LSSLEEP, SLEEPPRI, 0, 0, -1, false},
	{"sleeping/default/17 orphaned still stops", State::sleeping, Act::dfl, 17, 0,
	 false, SSTOP, LSSLEEP, SLEEPPRI, 0, 1, CLD_STOPPED, false},
	{"sleeping/default/19 is dropped", State::sleeping, Act::dfl, 19, 1,
	 false, SACTIVE, LSSLEEP, SLEEPPRI, 0, 0, -1, false},
	{"sleeping/caught/19 runs the handler", State::sleeping, Act::caught, 19, 1,
	 true, SACTIVE, LSRUN, PUSER, 0, 0, -1, true},
	{"sleeping/default/9 runs fast", State::sleeping, Act::dfl, 9, 1,
	 true, SACTIVE, LSRUN, PUSER, 0, 0, -1, false},
	{"suspended/default/9 continues one", State::suspended, Act::dfl, 9, 1,
	 true, SACTIVE, LSRUN, PUSER, 0, 0, -1, false},
	{"suspended/default/15 waits", State::suspended, Act::dfl, 15, 1,
	 true, SACTIVE, LSSUSPENDED, PUSER, 0, 0, -1, false},
	{"stopped/default/19 continues, nothing pending", State::stopped, Act::dfl, 19, 1,
	 false, SACTIVE, LSRUN, PUSER, 0, 0, -1, false},
	{"stopped/caught/19 continues and stays pending", State::stopped, Act::caught, 19, 1,
	 true, SACTIVE, LSRUN, PUSER, 0, 0, -1, true},
	{"stopped/held/19 continues and stays pending", State::stopped, Act::held, 19, 1,
	 true, SACTIVE, LSRUN, PUSER, 0, 0, -1, false},
	{"stopped/default/9 resumes to die", State::stopped, Act::dfl, 9, 1,
	 true, SACTIVE, LSRUN, PUSER, 0, 0, -1, false},
	{"stopped/default/15 waits for the continue", State::stopped, Act::dfl, 15, 1,
	 true, SSTOP, LSSTOP, PUSER, 0, 1, -1, false},
	{"stopped/default/17 is dropped", State::stopped, Act::dfl, 17, 1,
	 false, SSTOP, LSSTOP, PUSER, 0, 1, -1, false},
	{"traced/default/15 runs", State::traced, Act::dfl, 15, 1,
	 true, SACTIVE, LSRUN, SLEEPPRI, 0, 0, -1, false},
	{"traced/ignored/15 is still pending", State::traced, Act::ign, 15, 1,
	 true, SACTIVE, LSRUN, SLEEPPRI, 0, 0, -1, false},
	{"traced/default/17 runs to stop for the tracer", State::traced, Act::dfl, 17, 1,
	 true, SACTIVE, LSRUN, SLEEPPRI, 0, 0, -1, false},
	{"traced/caught/15 queues at once and runs", State::traced, Act::caught, 15, 1,
	 true, SACTIVE, LSRUN, SLEEPPRI, 0, 0, -1, true},
	{"being created/default/15 only pends", State::idl, Act::dfl, 15, 1,
	 true, SIDL, LSSLEEP, SLEEPPRI, 0, 0, -1, false},
	{"vfork child/default/17 stays pending", State::vforked, Act::dfl, 17, 1,
	 true, SACTIVE, LSSLEEP, SLEEPPRI, 0, 0, -1, false},
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class PostTable : public ::testing::TestWithParam<Row> {};

// Builds the state, then the action, posts once from the main LWP and compares everything the post
// may change.
TEST_P(PostTable, Row)
{
	const Row &r = GetParam();
	SCOPED_TRACE(r.name);
	SigWorld sw;
	proc *q = sw.q->p();
	q->p_pgrp->pg_jobc = r.jobc;
	lwp *l = nullptr;
	switch (r.state) {
	case State::running:
		l = sw.runnable();
		break;
	case State::suspended:
		l = sw.suspended();
		break;
	// Stopped from runnable, so the LWP itself is LSSTOP. The 0 leaves the parent unsignalled,
	// which is why these rows expect no SIGCHLD code though a stop may still be counted.
	case State::stopped: {
		l = sw.runnable();
		int s = splhigh();
		proc_stop(q, 0);
		splx(s);
		ASSERT_EQ(l->l_stat, LSSTOP);
		break;
	}
	// An LWP asleep at SLEEPPRI serves the sleeping, traced, idl and vforked states; the tests
	// below add what sets them apart.
	default:
		l = sw.sleeper(SLEEPPRI);
		break;
	}
	if (r.state == State::traced)
		q->p_flag |= P_TRACED;
	if (r.state == State::idl)
		q->p_stat = SIDL;
	if (r.state == State::vforked)
		q->p_flag |= P_PPWAIT;
	switch (r.act) {
	case Act::dfl:
		break;
	case Act::ign:
		SigWorld::set_handler(q, r.sig, SIG_IGN);
		break;
	case Act::caught:
		// SA_SIGINFO is needed for the information record to be queued, which the caught rows
		// expect.
		SigWorld::catch_sig(q, r.sig, SA_SIGINFO);
		break;
	case Act::held: {
		sigset_t s = set_of({r.sig});
		ASSERT_EQ(sigprocmask1(q, SIG_BLOCK, &s, nullptr), 0);
		break;
	}
	}
	// Cleared after the setup, so that a pending AST found later can only come from the post.
	q->p_md.md_astpending = 0;

	struct ksiginfo ksi = {};
	ksi.ksi_info.ksi_signo = r.sig;
	// Some sender data has to be filled in, since empty information is not queued. The value is
	// checked again when the record is taken.
	ksi.ksi_info.ksi_reason.sender.pid = 30;
	kpsignal_post(q, &ksi, 1);

	EXPECT_EQ(sigismember(&q->ps_siglist, r.sig), r.pending);
	EXPECT_EQ(q->p_stat, r.pstat);
	EXPECT_EQ(l->l_stat, r.lstat);
	EXPECT_EQ(l->l_priority, r.lpri);
	EXPECT_EQ(q->p_md.md_astpending, r.ast);
	EXPECT_EQ(sw.parent->p()->p_nstopchild, r.nstopchild);
	EXPECT_EQ(sw.take_chld_code(), r.chld_code);
	// Taking the record removes it from the queue and leaves it to the caller, who must give it
	// back to the pool.
	ksiginfo *k = ksiginfo_take(q, r.sig);
	EXPECT_EQ(k != nullptr, r.queued);
	if (k != nullptr) {
		EXPECT_EQ(k->ksi_info.ksi_reason.sender.pid, 30);
		pool_put(&ksiginfo_pool, k);
	}
	// Rows that end stopped or in creation put q back to active before the world is torn down.
	if (r.pstat == SSTOP || r.state == State::idl)
		q->p_stat = SACTIVE;
	// Posting may make another LWP runnable but must not switch away from the poster.
	EXPECT_EQ(curlwp, &sw.w.main);
}

// The suffix is the index, as in "row0", because test names may hold only letters, digits and
// underscores, and the row names have slashes and spaces.
INSTANTIATE_TEST_SUITE_P(Posting, PostTable, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<Row> &i) { return "row" + std::to_string(i.index); });

TEST(Posting, BlockedUncaughtTrapSignalTakesTheDefault)
{
	SigWorld sw;
	proc *q = sw.q->p();
	lwp *l = sw.sleeper();
	sigset_t s = set_of({SIGSEGV});
	ASSERT_EQ(sigprocmask1(q, SIG_BLOCK, &s, nullptr), 0);
	struct ksiginfo ksi = {};
	ksi.ksi_flags = KSI_TRAP;
	ksi.ksi_info.ksi_signo = SIGSEGV;
	kpsignal_post(q, &ksi, 1);
	// A trap signal cannot wait for an unblock, so posting removes the block, leaves the signal
	// pending and wakes the sleeper at PUSER.
	EXPECT_FALSE(sigismember(&q->ps_sigmask, SIGSEGV));
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGSEGV));
	EXPECT_EQ(l->l_stat, LSRUN);
	EXPECT_EQ(l->l_priority, PUSER);

	/* The same signal blocked but posted by a process is only held. */
	sw.w.settle();
	// The first post unblocked the signal and left it pending. Both are undone here, so that the
	// only difference in the second post is the missing KSI_TRAP.
	sigdelset(&q->ps_siglist, SIGSEGV);
	ASSERT_EQ(sigprocmask1(q, SIG_BLOCK, &s, nullptr), 0);
	ksi.ksi_flags = 0;
	kpsignal_post(q, &ksi, 1);
	EXPECT_TRUE(sigismember(&q->ps_sigmask, SIGSEGV));
}

// A process about to die should not linger at a poor priority: a terminating default brings nice
// from NZERO + 10 back to NZERO, while a signal that is ignored leaves it alone.
TEST(Posting, TerminatingDefaultLowersNice)
{
	SigWorld sw;
	proc *q = sw.q->p();
	(void)sw.sleeper();
	q->p_nice = NZERO + 10;
	psignal1(q, SIGURG, 1);		/* ignored by default: untouched */
	EXPECT_EQ(q->p_nice, NZERO + 10);
	psignal1(q, SIGTERM, 1);
	EXPECT_EQ(q->p_nice, NZERO);
}

TEST(Posting, ContinueAndStopCancelEachOther)
{
	SigWorld sw;
	proc *q = sw.q->p();
	(void)sw.runnable();
	// Both are blocked, so neither takes effect and the only visible result is which of the two is
	// pending.
	sigset_t s = set_of({SIGTSTP, SIGCONT});
	ASSERT_EQ(sigprocmask1(q, SIG_BLOCK, &s, nullptr), 0);
	psignal1(q, SIGTSTP, 1);
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGTSTP));
	// Posting a continue removes pending stops, and posting a stop removes a pending continue, so
	// the later of the two wins even while both are blocked.
	psignal1(q, SIGCONT, 1);
	EXPECT_FALSE(sigismember(&q->ps_siglist, SIGTSTP));
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGCONT));
	psignal1(q, SIGTSTP, 1);
	EXPECT_FALSE(sigismember(&q->ps_siglist, SIGCONT));
}

TEST(Posting, ChildStopNotifyCodes)
{
	SigWorld sw;
	proc *q = sw.q->p();
	// The code follows from p_xstat alone here: SIGCONT gives CLD_CONTINUED, a stop signal gives
	// CLD_STOPPED.
	q->p_xstat = SIGSTOP;
	child_stop_notify(q, 1);
	EXPECT_EQ(sw.take_chld_code(), CLD_STOPPED);
	q->p_xstat = SIGCONT;
	child_stop_notify(q, 1);
	// Takes the record itself instead of only its code, to check the child's pid, uid and status
	// as well.
	ksiginfo *k = ksiginfo_take(sw.parent->p(), SIGCHLD);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->ksi_info.ksi_code, CLD_CONTINUED);
	EXPECT_EQ(k->ksi_info.ksi_reason.child.pid, 50);
	EXPECT_EQ(k->ksi_info.ksi_reason.child.uid, 100);
	EXPECT_EQ(k->ksi_info.ksi_reason.child.status, SIGCONT);
	pool_put(&ksiginfo_pool, k);
}

// SA_NOCLDSTOP silences only the signal. The stop is still counted in p_nstopchild, so a wait can
// find it.
TEST(Posting, ParentWithNoCldStopHearsNothing)
{
	SigWorld sw;
	proc *q = sw.q->p();
	(void)sw.sleeper();
	SigWorld::catch_sig(sw.parent->p(), SIGCHLD, SA_SIGINFO | SA_NOCLDSTOP);
	EXPECT_TRUE(sw.parent->p()->p_flag & P_NOCLDSTOP);
	psignal1(q, SIGSTOP, 1);
	EXPECT_EQ(q->p_stat, SSTOP);
	EXPECT_EQ(sw.take_chld_code(), -1);
	EXPECT_EQ(sw.parent->p()->p_nstopchild, 1u);
	// Leaves q active again before the world goes away.
	q->p_stat = SACTIVE;
}

TEST(Posting, BadNumberPanics)
{
	SigWorld sw;
	// Valid numbers run from 1 to 63, so 64 and 0 are the nearest values outside. On the host a
	// panic arrives as an exception.
	EXPECT_THROW(psignal1(sw.q->p(), 64, 1), vxhost::Panic);
	EXPECT_THROW(psignal1(sw.q->p(), 0, 1), vxhost::Panic);
}

/* ---- The information queue ---- */

TEST(InfoQueue, TwoPostsLeaveOneRecordWithTheSecondsData)
{
	SigWorld sw;
	proc *q = sw.q->p();
	(void)sw.runnable();
	SigWorld::catch_sig(q, SIGUSR1, SA_SIGINFO);
	// The second post finds a record for the same signal still queued and overwrites it, so pid 32
	// replaces 31 and no second record is added.
	for (int pid : {31, 32}) {
		struct ksiginfo ksi = {};
		ksi.ksi_info.ksi_signo = SIGUSR1;
		ksi.ksi_info.ksi_reason.sender.pid = pid;
		kpsignal_post(q, &ksi, 1);
	}
	ksiginfo *k = ksiginfo_take(q, SIGUSR1);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->ksi_info.ksi_reason.sender.pid, 32);
	pool_put(&ksiginfo_pool, k);
	// Empty after one take, which proves that the two posts shared a record.
	EXPECT_EQ(ksiginfo_take(q, SIGUSR1), nullptr);
}

TEST(InfoQueue, WithoutSiginfoOrEmptyNothingIsQueued)
{
	SigWorld sw;
	proc *q = sw.q->p();
	(void)sw.runnable();
	// Caught without SA_SIGINFO: the handler has not asked for the information, so none is kept
	// even if the poster supplies it.
	SigWorld::catch_sig(q, SIGUSR1);
	SigWorld::catch_sig(q, SIGUSR2, SA_SIGINFO);
	struct ksiginfo ksi = {};
	ksi.ksi_info.ksi_signo = SIGUSR1;
	kpsignal_post(q, &ksi, 1);
	psignal1(q, SIGUSR2, 1);	/* empty information */
	EXPECT_EQ(ksiginfo_take(q, SIGUSR1), nullptr);
	EXPECT_EQ(ksiginfo_take(q, SIGUSR2), nullptr);
	// Losing the information does not lose the signal; both are still pending.
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGUSR1));
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGUSR2));
}

TEST(InfoQueue, ExhaustedPoolDropsTheInformationNotTheSignal)
{
	SigWorld sw;
	proc *q = sw.q->p();
	(void)sw.runnable();
	SigWorld::catch_sig(q, SIGUSR1, SA_SIGINFO);
	// The pool is shared by all the tests in the program, so both limits are saved and put back by
	// hand.
	const unsigned int limit = ksiginfo_pool.pr_hardlimit, maxpages = ksiginfo_pool.pr_maxpages;
	// With the limit set to the number of records already out, the next allocation fails at once.
	pool_sethardlimit(&ksiginfo_pool, (int)ksiginfo_pool.pr_nout, nullptr, 0);
	vxhost::console_clear();
	struct ksiginfo ksi = {};
	ksi.ksi_info.ksi_signo = SIGUSR1;
	kpsignal_post(q, &ksi, 1);
	// Restored before the checks, so that the pool works again for whatever runs next.
	ksiginfo_pool.pr_hardlimit = limit;
	ksiginfo_pool.pr_maxpages = maxpages;
	EXPECT_NE(vxhost::console().find("Out of memory allocating siginfo for pid 50\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGUSR1));
	EXPECT_EQ(ksiginfo_take(q, SIGUSR1), nullptr);
}

// A waiter receives the signal directly: the information goes into its record, the pointer to it
// is cleared to mark the handover, and the signal does not become pending.
TEST(InfoQueue, WaitedSignalIsHandedOver)
{
	SigWorld sw;
	proc *q = sw.q->p();
	sigset_t waitset = set_of({SIGUSR1});
	struct ksiginfo rec = {};
	// Sleeps on the address of ps_sigwait, the channel that the handover wakes.
	lwp *l = sw.w.spawn([q] {
		(void)tsleep(&q->ps_sigwait, PPAUSE | PCATCH, "sigwait", 0);
		schedworld::park();
	}, PUSER, q);
	sw.w.settle();
	// Filled in by hand once the LWP is asleep, as a signal-wait call would do it. Both point at
	// locals of this test.
	q->ps_sigwaited = &rec;
	q->ps_sigwait = &waitset;
	struct ksiginfo ksi = {};
	ksi.ksi_info.ksi_signo = SIGUSR1;
	ksi.ksi_info.ksi_reason.sender.pid = 33;
	kpsignal_post(q, &ksi, 1);
	EXPECT_EQ(rec.ksi_info.ksi_signo, SIGUSR1);
	EXPECT_EQ(rec.ksi_info.ksi_reason.sender.pid, 33);
	EXPECT_EQ(q->ps_sigwaited, nullptr);
	EXPECT_FALSE(sigismember(&q->ps_siglist, SIGUSR1));
	// The handover also woke the waiter, which has not run yet.
	EXPECT_EQ(l->l_stat, LSRUN);

	/* SIGKILL is never handed over. */
	q->ps_sigwaited = &rec;
	// Even with SIGKILL in the wait set, the post must bypass the waiter, or a process could
	// escape being killed by waiting for it.
	sigaddset(&waitset, SIGKILL);
	psignal1(q, SIGKILL, 1);
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGKILL));
	EXPECT_EQ(q->ps_sigwaited, &rec);
	// Drops the pointers to this function's locals before they go out of scope.
	q->ps_sigwaited = nullptr;
	q->ps_sigwait = nullptr;
}

/* ---- Properties and action tables ---- */

TEST(SignalTables, PropertiesAndSets)
{
	SigWorld sw;
	// A sample of signal numbers, each with its expected property value; the failure message names
	// the signal.
	const std::vector<std::pair<int, int>> props = {
	    {1, 0x01}, {3, 0x03}, {4, 0x83}, {5, 0x83}, {9, 0x41}, {12, 0x03}, {16, 0x10},
	    {17, 0x44}, {18, 0x0c}, {19, 0x30}, {20, 0x10}, {21, 0x0c}, {22, 0x0c},
	    {29, 0x10}, {31, 0x01}, {32, 0x90}, {33, 0x01}, {63, 0x01}};
	for (auto [n, v] : props)
		EXPECT_EQ(sigprop[n], v) << n;
	// Signal n has bit n - 1, so bits 16, 17, 20 and 21 are signals 17, 18, 21 and 22.
	EXPECT_EQ(stopsigmask.__bits[0], (1u << 16) | (1u << 17) | (1u << 20) | (1u << 21));
	// Signals 9 and 17, SIGKILL and SIGSTOP, which cannot be caught, blocked or ignored.
	EXPECT_EQ(sigcantmask.__bits[0], (1u << 8) | (1u << 16));
	EXPECT_EQ(contsigmask.__bits[0], 1u << 18);
	proc *q = sw.q->p();
	/* Ignored by default except SIGCONT: 16, 20, 23, 28, 29, 32. */
	EXPECT_EQ(q->ps_sigignore.__bits[0],
	    (1u << 15) | (1u << 19) | (1u << 22) | (1u << 27) | (1u << 28) | (1u << 31));
	// Signal 32 is the top bit of the first word, 1u << 31; the second word starts at 33 and has
	// no signal ignored by default.
	EXPECT_EQ(q->ps_sigignore.__bits[1], 0u);
	// An action that nobody has set still restarts interrupted calls.
	EXPECT_EQ(sigact(q->p_sigacts, 5)->sa_flags, SA_RESTART);
	EXPECT_EQ(q->ps_sigstk.ss_flags, SS_DISABLE);
	EXPECT_EQ(sigacts_pool.pr_size >= 2052, true);
	EXPECT_STREQ(sigacts_pool.pr_wchan, "sigapl");
	EXPECT_STREQ(ksiginfo_pool.pr_wchan, "ksiginfo");
	EXPECT_STREQ(siginfo_pool.pr_wchan, "siginfo");
	EXPECT_EQ(siginfo_pool.pr_size, 128u);
}

TEST(SignalTables, ShareCopyUnshareFree)
{
	SigWorld sw;
	proc *q = sw.q->p();
	SigWorld::catch_sig(q, SIGUSR1);
	proc c{};
	// A last argument of 1 shares the table: both processes point at one copy and its count goes
	// to 2.
	sigactsinit(&c, q, 1);
	EXPECT_EQ(c.p_sigacts, q->p_sigacts);
	EXPECT_EQ(q->p_sigacts->sa_refcnt, 2);
	// Unsharing gives c a table of its own with default actions, not a copy: the handler q set for
	// SIGUSR1 is absent. The old table loses one reference.
	sigactsunshare(&c);
	EXPECT_NE(c.p_sigacts, q->p_sigacts);
	EXPECT_EQ(sigact(c.p_sigacts, SIGUSR1)->sa_handler, SIG_DFL);
	EXPECT_EQ(c.p_sigacts->sa_refcnt, 1);
	EXPECT_EQ(q->p_sigacts->sa_refcnt, 1);
	sigactsfree(c.p_sigacts);
	// With 0 the child gets a private copy, so the handler is carried over and q's count is
	// unaffected. The table freed just above is replaced here.
	sigactsinit(&c, q, 0);
	EXPECT_EQ(sigact(c.p_sigacts, SIGUSR1)->sa_handler, HANDLER);
	EXPECT_EQ(c.p_sigacts->sa_refcnt, 1);
	sigactsfree(c.p_sigacts);
}

TEST(SignalTables, ExecResetsCaughtSignals)
{
	SigWorld sw;
	proc *q = sw.q->p();
	SigWorld::catch_sig(q, SIGUSR1, SA_ONSTACK);
	SigWorld::catch_sig(q, SIGCHLD);
	SigWorld::catch_sig(q, SIGCONT);
	// Catching SIGCHLD again with SA_NOCLDSTOP sets the process flag P_NOCLDSTOP, which exec has
	// to clear.
	SigWorld::catch_sig(q, SIGCHLD, SA_NOCLDSTOP);
	sigset_t blk = set_of({SIGUSR2});
	ASSERT_EQ(sigprocmask1(q, SIG_BLOCK, &blk, nullptr), 0);
	// Two pending signals with different fates: after the reset SIGCHLD is ignored by default and
	// is dropped, while SIGUSR1 stays pending for its default action.
	sigaddset(&q->ps_siglist, SIGCHLD);
	sigaddset(&q->ps_siglist, SIGUSR1);
	// An enabled alternate stack, flags 0. It lies in the address space that exec replaces, so it
	// has to come out disabled with size 0.
	q->ps_sigstk = {0x1000, 8192, 0};
	execsigs(q);
	EXPECT_EQ(sigact(q->p_sigacts, SIGUSR1)->sa_handler, SIG_DFL);
	EXPECT_EQ(sigact(q->p_sigacts, SIGUSR1)->sa_flags, SA_RESTART);
	EXPECT_TRUE(sigisempty(&sigact(q->p_sigacts, SIGUSR1)->sa_mask));
	EXPECT_TRUE(sigismember(&q->ps_sigignore, SIGCHLD));
	// SIGCONT also returns to its default but stays out of the ignore set, unlike SIGCHLD.
	EXPECT_FALSE(sigismember(&q->ps_sigignore, SIGCONT));
	EXPECT_FALSE(sigismember(&q->ps_siglist, SIGCHLD));
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGUSR1));
	EXPECT_TRUE(sigisempty(&q->ps_sigcatch));
	// The blocked set survives exec; only handlers and what depends on them are reset.
	EXPECT_TRUE(sigismember(&q->ps_sigmask, SIGUSR2));
	EXPECT_FALSE(q->p_flag & P_NOCLDSTOP);
	EXPECT_EQ(q->ps_sigstk.ss_flags, SS_DISABLE);
	EXPECT_EQ(q->ps_sigstk.ss_size, 0u);
}

} // namespace
