// Control requests, the discipline table, the controlling-terminal device over fake
// vnodes, and the terminal fields of the process export.
#include <gtest/gtest.h>

#include <cstring>

#include "tty_world.h"

#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/event.h"
#include "kern/lwp.h"
#include "kern/proc_export.h"
#include "kern/sched.h"
#include "kern/select.h"
#include "kern/sysctl.h"

using namespace vx;

namespace {

// Returned by the drain request when the terminal is closed while the caller sleeps.
constexpr int K_ERESTART = -3;

/* A discipline that records its opens and closes and may refuse to open. */
struct RecDisc {
	// Static because the table takes plain function pointers with no object behind them. They
	// outlive a single test, so the fixture's SetUp has to zero them.
	static int opens, closes, open_error;
	// Counts the attempt even when it goes on to refuse it, so opens counts calls and not
	// successes.
	static int open(vx::dev_t, struct tty *) { opens++; return open_error; }
	static int close(struct tty *, int) { closes++; return 0; }
};
int RecDisc::opens, RecDisc::closes, RecDisc::open_error;

// Open and close are replaced and the remaining entries are the terminal layer's own routines, so
// a terminal switched to this discipline goes on working. ttyldisc_add assigns the real number.
struct linesw rec_disc = {"rec", 0, RecDisc::open, RecDisc::close, ttread, ttwrite, ttynullioctl,
	ttyinput, ttstart, ttymodem, ttpoll};

// The result tty_console_access gives below; zero lets the caller redirect the console.
int console_access_error;

class TtyIoctl : public TtyWorld {
protected:
	void SetUp() override
	{
		TtyWorld::SetUp();
		RecDisc::opens = RecDisc::closes = RecDisc::open_error = 0;
		console_access_error = 0;
	}
	/* Runs fn with p's effective uid set to uid on a credential of its own. */
	template <class F> void as_uid(proc *p, uint32_t uid, F fn)
	{
		// The credential is copied and the copy changed, because other processes may share the
		// original. The copy lives on this stack frame, so the saved pointer has to go back before
		// returning.
		ucred *saved = p->p_cred->pc_ucred;
		ucred mine = *saved;
		mine.cr_uid = uid;
		p->p_cred->pc_ucred = &mine;
		fn();
		p->p_cred->pc_ucred = saved;
	}
};

}

namespace vx {
int tty_console_access(struct lwp *) { return console_access_error; }
}

TEST_F(TtyIoctl, BackgroundCallerIsStoppedFirst)
{
	termios t = tp->t_termios;
	int n = 0;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		// The caller's group comes to the foreground during the first sleep. The request checks
		// again after waking, so it would otherwise stop itself over and over.
		if (n++ == 0)
			tp->t_pgrp = bg->p_pgrp;
		return 0;
	});
	// The request is held back and not refused: after the stop it is carried out and returns 0.
	EXPECT_EQ(0, ioctl(bg, TIOCSETA, &t));
	ASSERT_EQ(1u, signals().size());
	EXPECT_EQ(SIGTTOU, signals()[0].signo);
	EXPECT_EQ(bg->p_pgrp, signals()[0].target);
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ(&lbolt, vxhost::sleeps()[0].chan);
	EXPECT_EQ("ttybg", vxhost::sleeps()[0].wmesg);
	EXPECT_EQ(26 | PCATCH | PNORELOCK, vxhost::sleeps()[0].pri);
	tp->t_pgrp = leader->p_pgrp;

	// Blocking SIGTTOU, or an orphaned group, lets the request through at once.
	vxhost::posted_signals().clear();
	// A caller that blocks SIGTTOU cannot be stopped by it, so the request goes ahead without a
	// signal. For a background read, blocking SIGTTIN gives EIO instead.
	sigaddset(&bg->ps_sigmask, SIGTTOU);
	EXPECT_EQ(0, ioctl(bg, TIOCSETA, &t));
	sigdelset(&bg->ps_sigmask, SIGTTOU);
	int jobc = bg->p_pgrp->pg_jobc;
	// A count of zero makes the group orphaned: no parent in the session could continue it, so
	// stopping it would leave it stuck.
	bg->p_pgrp->pg_jobc = 0;
	EXPECT_EQ(0, ioctl(bg, TIOCSETA, &t));
	bg->p_pgrp->pg_jobc = jobc;
	EXPECT_TRUE(signals().empty());

	// A request outside the set is not stopped; an interrupted stop returns the error.
	int q = -1;
	EXPECT_EQ(0, ioctl(bg, TIOCOUTQ, &q));
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) { return EINTR; });
	// The signal is posted before the sleep, so one is recorded even though the request then fails
	// with the sleep's error.
	EXPECT_EQ(EINTR, ioctl(bg, TIOCSTART, nullptr));
	EXPECT_EQ(1u, signals().size());
}

TEST_F(TtyIoctl, SimulatedInputPermissions)
{
	settings(0, 0, 0);
	u_char c = 'q';
	as_uid(member, 1000, [&] {
		// An ordinary user needs the terminal open for reading to push input into it; FWRITE alone
		// is not enough.
		EXPECT_EQ(EPERM, ioctl(member, TIOCSTI, &c, FWRITE));
		EXPECT_EQ(0, ioctl(member, TIOCSTI, &c, FREAD));
	});
	member->p_flag &= ~P_CONTROLT;
	// With read access the next condition shows: the terminal must be the caller's controlling
	// one, otherwise EACCES.
	as_uid(member, 1000, [&] { EXPECT_EQ(EACCES, ioctl(member, TIOCSTI, &c, FREAD)); });
	// Uid 0 passes both checks, with neither read access nor a controlling terminal.
	as_uid(member, 0, [&] { EXPECT_EQ(0, ioctl(member, TIOCSTI, &c, FWRITE)); });
	member->p_flag |= P_CONTROLT;
	// Four attempts and two characters: the refused ones must not have queued anything.
	EXPECT_EQ((std::vector<int>{'q', 'q'}), contents(&tp->t_rawq));
}

TEST_F(TtyIoctl, SetSettings)
{
	termios t = tp->t_termios;
	// CIGNORE makes the request leave the control flags and speeds alone, so the other bits here
	// and the 300 below are dropped and the driver is not asked. The input and local flags are
	// still applied.
	t.c_cflag = CIGNORE | 0x300;
	t.c_ispeed = t.c_ospeed = 300;
	t.c_iflag = ICRNL;
	t.c_lflag = ECHO;
	ASSERT_EQ(0, ioctl(leader, TIOCSETA, &t));
	EXPECT_EQ(CREAD | CLOCAL, tp->t_cflag);
	EXPECT_EQ(9600, tp->t_ospeed);
	EXPECT_TRUE(fake_driver().params.empty());
	EXPECT_EQ(ICRNL, tp->t_iflag);
	EXPECT_EQ(ECHO, tp->t_lflag);

	// The driver's parameter routine first: its error changes nothing.
	t.c_cflag = CREAD | CLOCAL | HUPCL;
	t.c_iflag = IXON;
	// The driver refuses first. If the flags were stored before asking it, a failed request would
	// leave the terminal half changed.
	fake_driver().param_error = EINVAL;
	EXPECT_EQ(EINVAL, ioctl(leader, TIOCSETA, &t));
	EXPECT_EQ(ICRNL, tp->t_iflag);
	EXPECT_EQ(CREAD | CLOCAL, tp->t_cflag);
	fake_driver().param_error = 0;
	ASSERT_EQ(0, ioctl(leader, TIOCSETA, &t));
	// The refused call was recorded as well, so the accepted one has index 1.
	ASSERT_EQ(2u, fake_driver().params.size());
	EXPECT_EQ(300, fake_driver().params[1].c_ospeed);
	EXPECT_EQ(CREAD | CLOCAL | HUPCL, tp->t_cflag);
	// The water marks are worked out again from the new speed; 32 and 104 belong to 300.
	EXPECT_EQ(32, tp->t_lowat);
	EXPECT_EQ(104, tp->t_hiwat);
	EXPECT_TRUE(signals().empty());

	// Speed 0 hangs up the session leader.
	t.c_ospeed = 0;
	ASSERT_EQ(0, ioctl(leader, TIOCSETA, &t));
	ASSERT_EQ(1u, signals().size());
	EXPECT_EQ(SIGHUP, signals()[0].signo);
	EXPECT_EQ(leader, signals()[0].target);
	EXPECT_FALSE(signals()[0].group);

	// External processing stays as the terminal has it, in the caller's buffer too.
	tp->t_lflag |= EXTPROC;
	t.c_lflag = ECHO;
	ASSERT_EQ(0, ioctl(leader, TIOCSETA, &t));
	EXPECT_EQ(ECHO | EXTPROC, tp->t_lflag);
	EXPECT_EQ(ECHO | EXTPROC, t.c_lflag);
	t.c_lflag = ECHO;
	tp->t_lflag &= ~EXTPROC;
	// The other way round: the terminal has external processing off, so the bit the caller asks
	// for is ignored and is cleared in the caller's buffer.
	t.c_lflag |= EXTPROC;
	ASSERT_EQ(0, ioctl(leader, TIOCSETA, &t));
	EXPECT_EQ(ECHO, t.c_lflag);

	termios got{};
	ASSERT_EQ(0, ioctl(leader, TIOCGETA, &got));
	EXPECT_EQ(0, ::memcmp(&got, &tp->t_termios, sizeof(got)));
}

TEST_F(TtyIoctl, SetSettingsAfterDrainFlushesInput)
{
	settings(0, 0, ICANON);
	// No line end, so in canonical mode this is an unfinished line; the request has to discard it
	// as well as leave both queues empty.
	feed("ab");
	termios t = tp->t_termios;
	t.c_lflag = 0;		// the flushing variant does not move the queues
	ASSERT_EQ(0, ioctl(leader, TIOCSETAF, &t));
	EXPECT_EQ(0, tp->t_rawq.cq_count);
	EXPECT_EQ(0, tp->t_canq.cq_count);
	EXPECT_EQ(0u, tp->t_lflag);
}

TEST_F(TtyIoctl, LineDisciplineSwitch)
{
	// The table has 20 slots, numbered 0 to 19, so 20 is just past the end. A number that is too
	// large or names an empty slot gives ENXIO, while a negative one gives EINVAL.
	int d = 20;
	EXPECT_EQ(ENXIO, ioctl(leader, TIOCSETD, &d));
	d = -1;
	EXPECT_EQ(EINVAL, ioctl(leader, TIOCSETD, &d));
	d = 3;			// an empty slot
	EXPECT_EQ(ENXIO, ioctl(leader, TIOCSETD, &d));

	int recno = ttyldisc_add(&rec_disc, -1);
	ASSERT_GE(recno, 0);
	// Set directly instead of through the request, so the open and close counters still stand at
	// zero for the next check.
	tp->t_linesw = &rec_disc;
	EXPECT_EQ(0, ioctl(leader, TIOCSETD, &recno));	// the current one: no reopen
	EXPECT_EQ(0, RecDisc::opens + RecDisc::closes);

	// SLIP's open is refused here: the old discipline is closed, then reopened.
	d = 4;
	EXPECT_EQ(ENXIO, ioctl(leader, TIOCSETD, &d));
	EXPECT_EQ(&rec_disc, tp->t_linesw);
	EXPECT_EQ(1, RecDisc::closes);
	EXPECT_EQ(1, RecDisc::opens);

	// By name, the 32nd byte forced to 0.
	char name[32];
	::memset(name, 'x', sizeof(name));
	// All 32 bytes are 'x', with no terminator. The request writes a 0 into the last byte before
	// looking the name up, and the caller sees that change in its own buffer.
	EXPECT_EQ(ENXIO, ioctl(leader, TIOCSLINED, name));
	EXPECT_EQ(0, name[31]);
	::strcpy(name, "termios");
	EXPECT_EQ(0, ioctl(leader, TIOCSLINED, name));
	EXPECT_EQ(&termios_disc, tp->t_linesw);
	// One close from the failed switch to SLIP and one from this switch.
	EXPECT_EQ(2, RecDisc::closes);
	// Preset to a value the request cannot return here, so the 0 below has to be the number of the
	// termios discipline.
	d = -1;
	ASSERT_EQ(0, ioctl(leader, TIOCGETD, &d));
	EXPECT_EQ(0, d);
	::memset(name, 'z', sizeof(name));
	ASSERT_EQ(0, ioctl(leader, TIOCGLINED, name));
	EXPECT_STREQ("termios", name);
	// The table is global, so the entry is taken out again for the tests that follow. The terminal
	// has left this discipline by now.
	EXPECT_EQ(&rec_disc, ttyldisc_remove("rec"));
}

TEST_F(TtyIoctl, WindowSizeSignalsOnlyOnAChange)
{
	winsize w = {24, 80, 0, 0};
	ASSERT_EQ(0, ioctl(leader, TIOCSWINSZ, &w));
	ASSERT_EQ(1u, signals().size());
	EXPECT_EQ(SIGWINCH, signals()[0].signo);
	EXPECT_EQ(leader->p_pgrp, signals()[0].target);
	// The same size again: the request succeeds but sends no second SIGWINCH.
	ASSERT_EQ(0, ioctl(leader, TIOCSWINSZ, &w));
	EXPECT_EQ(1u, signals().size());
	winsize got{};
	ASSERT_EQ(0, ioctl(leader, TIOCGWINSZ, &got));
	EXPECT_EQ(0, ::memcmp(&w, &got, sizeof(w)));
}

TEST_F(TtyIoctl, GroupsAndOwner)
{
	int v = 0;
	ASSERT_EQ(0, ioctl(member, FIOGETOWN, &v));
	// FIOGETOWN gives a group as a negative number, while TIOCGPGRP gives the same group as a
	// positive one.
	EXPECT_EQ(-leader->p_pgrp->pg_id, v);
	ASSERT_EQ(0, ioctl(member, TIOCGPGRP, &v));
	EXPECT_EQ(leader->p_pgrp->pg_id, v);
	ASSERT_EQ(0, ioctl(member, TIOCGSID, &v));
	// A session is named by the pid of its leader, so a member that is not the leader gets the
	// leader's pid.
	EXPECT_EQ(leader->p_pid, v);

	v = bg->p_pgrp->pg_id;
	ASSERT_EQ(0, ioctl(leader, TIOCSPGRP, &v));
	EXPECT_EQ(bg->p_pgrp, tp->t_pgrp);
	v = 29999;
	EXPECT_EQ(EINVAL, ioctl(leader, TIOCSPGRP, &v));
	// This group exists but belongs to another session. That is EPERM, where a group that does not
	// exist is EINVAL.
	v = proc0.p_pgrp->pg_id;
	EXPECT_EQ(EPERM, ioctl(leader, TIOCSPGRP, &v));

	v = member->p_pid;		// a process names its group
	ASSERT_EQ(0, ioctl(leader, FIOSETOWN, &v));
	EXPECT_EQ(leader->p_pgrp, tp->t_pgrp);
	// A negative value names a group directly; a positive one is looked up as a process.
	v = -bg->p_pgrp->pg_id;
	ASSERT_EQ(0, ioctl(leader, FIOSETOWN, &v));
	EXPECT_EQ(bg->p_pgrp, tp->t_pgrp);
	v = 29999;
	// The two forms fail differently: a missing process is ESRCH, a missing group EINVAL.
	EXPECT_EQ(ESRCH, ioctl(leader, FIOSETOWN, &v));
	v = -29999;
	EXPECT_EQ(EINVAL, ioctl(leader, FIOSETOWN, &v));
	v = -proc0.p_pgrp->pg_id;
	EXPECT_EQ(EPERM, ioctl(leader, FIOSETOWN, &v));

	// Without a foreground group the two requests again differ: FIOGETOWN reports 0 and TIOCGPGRP
	// reports -1.
	tp->t_pgrp = nullptr;
	ASSERT_EQ(0, ioctl(member, FIOGETOWN, &v));
	EXPECT_EQ(0, v);
	ASSERT_EQ(0, ioctl(member, TIOCGPGRP, &v));
	EXPECT_EQ(-1, v);
	tp->t_pgrp = leader->p_pgrp;

	// Not the caller's controlling terminal.
	member->p_flag &= ~P_CONTROLT;
	// The refusal does not depend on the session, which is unchanged: clearing the process's own
	// P_CONTROLT flag is enough.
	EXPECT_EQ(ENOTTY, ioctl(member, TIOCGPGRP, &v));
	EXPECT_EQ(ENOTTY, ioctl(member, TIOCGSID, &v));
	EXPECT_EQ(ENOTTY, ioctl(member, FIOGETOWN, &v));
	EXPECT_EQ(ENOTTY, ioctl(member, FIOSETOWN, &v));
	v = leader->p_pgrp->pg_id;
	EXPECT_EQ(ENOTTY, ioctl(member, TIOCSPGRP, &v));
	member->p_flag |= P_CONTROLT;
}

TEST_F(TtyIoctl, ControllingTerminalRules)
{
	EXPECT_EQ(EPERM, ioctl(member, TIOCSCTTY, nullptr));	// not a leader
	EXPECT_EQ(0, ioctl(leader, TIOCSCTTY, nullptr));	// its own again
	// Another session's leader cannot take it.
	proc *other = world.spawn(&proc0);
	// The last argument asks for a new session, which makes this process a leader. Its failure
	// below is then due to the terminal being taken, not to its own standing.
	ASSERT_EQ(0, world.as(other, [&](lwp *) { return enterpgrp(other, other->p_pid, 1); }));
	EXPECT_EQ(EPERM, ioctl(other, TIOCSCTTY, nullptr));
	// A free terminal is taken, holding the session.
	tty *t2 = ttymalloc();
	int count = proc_session(other)->s_count;
	// Calls ttioctl directly, because the fixture's ioctl helper works on tp and not on t2.
	EXPECT_EQ(0, world.as(other, [&](lwp *) {
		return ttioctl(t2, TIOCSCTTY, nullptr, FREAD, other);
	}));
	EXPECT_EQ(proc_session(other), t2->t_session);
	EXPECT_EQ(other->p_pgrp, t2->t_pgrp);
	EXPECT_EQ(t2, proc_session(other)->s_ttyp);
	EXPECT_TRUE(other->p_flag & P_CONTROLT);
	// The terminal holds a reference to its session; ttyclose gives it back, as the check further
	// down shows.
	EXPECT_EQ(count + 1, proc_session(other)->s_count);
	// The session's pointer to the terminal is cleared before t2 is closed and freed, so it cannot
	// be left pointing at released memory.
	proc_session(other)->s_ttyp = nullptr;
	(void)ttyclose(t2);
	EXPECT_EQ(count, proc_session(other)->s_count);
	ttyfree(t2);
	world.leave(other);
}

TEST_F(TtyIoctl, ConsoleRedirection)
{
	int on = 1;
	tty *other = ttymalloc();
	// Open and connected, so the console redirection held by this terminal is in use and cannot be
	// taken over.
	other->t_state = TTS_OPEN | TTS_CARRIER;
	constty = other;
	EXPECT_EQ(EBUSY, ioctl(leader, TIOCCONS, &on));
	// Open but without a carrier, it no longer blocks the takeover, and the next check in line,
	// the caller's access, decides.
	other->t_state = TTS_OPEN;
	console_access_error = EACCES;
	EXPECT_EQ(EACCES, ioctl(leader, TIOCCONS, &on));
	// A refused request leaves the redirection where it was.
	EXPECT_EQ(other, constty);
	console_access_error = 0;
	EXPECT_EQ(0, ioctl(leader, TIOCCONS, &on));
	EXPECT_EQ(tp, constty);
	on = 0;
	// Switching off from a terminal that does not hold the redirection succeeds and changes
	// nothing; it is cleared when the holder itself asks.
	constty = other;
	EXPECT_EQ(0, ioctl(leader, TIOCCONS, &on));
	EXPECT_EQ(other, constty);
	constty = tp;
	EXPECT_EQ(0, ioctl(leader, TIOCCONS, &on));
	EXPECT_EQ(nullptr, constty);
	ttyfree(other);
}

TEST_F(TtyIoctl, SimpleRequests)
{
	int v = -1;
	ASSERT_EQ(0, ioctl(leader, TIOCHPCL, nullptr));
	EXPECT_TRUE(tp->t_cflag & HUPCL);
	ASSERT_EQ(0, ioctl(leader, TIOCEXCL, nullptr));
	EXPECT_TRUE(tp->t_state & TTS_EXCLUSIVE);
	ASSERT_EQ(0, ioctl(leader, TIOCNXCL, nullptr));
	EXPECT_FALSE(tp->t_state & TTS_EXCLUSIVE);
	ASSERT_EQ(0, ioctl(leader, TIOCSTOP, nullptr));
	EXPECT_TRUE(tp->t_state & TTS_STOPPED);
	// The driver's stop routine has been called once, with flag 0. The second request finds the
	// terminal already stopped and does not call it again, so the list stays the same.
	EXPECT_EQ(std::vector<int>{0}, fake_driver().stops);
	ASSERT_EQ(0, ioctl(leader, TIOCSTOP, nullptr));
	EXPECT_EQ(std::vector<int>{0}, fake_driver().stops);
	// Set by hand to show that starting output also ends the discarding of output.
	tp->t_lflag |= FLUSHO;
	ASSERT_EQ(0, ioctl(leader, TIOCSTART, nullptr));
	EXPECT_FALSE(tp->t_state & TTS_STOPPED);
	EXPECT_FALSE(tp->t_lflag & FLUSHO);

	fake_driver().stalled = true;
	(void)putc('a', &tp->t_outq);
	ASSERT_EQ(0, ioctl(leader, TIOCOUTQ, &v));
	EXPECT_EQ(1, v);
	ASSERT_EQ(0, ioctl(leader, FIONWRITE, &v));
	EXPECT_EQ(1, v);
	ASSERT_EQ(0, ioctl(leader, FIONSPACE, &v));
	// The free room in the queue: 1024 places less the one character waiting.
	EXPECT_EQ(1023, v);
	v = 1;
	ASSERT_EQ(0, ioctl(leader, FIOASYNC, &v));
	EXPECT_TRUE(tp->t_state & TTS_ASYNC);
	v = 0;
	ASSERT_EQ(0, ioctl(leader, FIOASYNC, &v));
	EXPECT_FALSE(tp->t_state & TTS_ASYNC);
	ASSERT_EQ(0, ioctl(leader, FIONBIO, &v));

	settings(0, 0, 0);
	feed("xy");
	// The argument picks the queues: 2 is FWRITE and discards output alone, so the two input
	// characters survive. The 0 further down discards both directions.
	v = 2;
	ASSERT_EQ(0, ioctl(leader, TIOCFLUSH, &v));
	EXPECT_EQ(0, tp->t_outq.cq_count);
	EXPECT_EQ(2, tp->t_rawq.cq_count);
	v = 0;
	ASSERT_EQ(0, ioctl(leader, TIOCFLUSH, &v));
	EXPECT_EQ(0, tp->t_rawq.cq_count);

	// Unknown requests go to the translator of old requests; one it does not know comes back.
	EXPECT_EQ(EPASSTHROUGH, ioctl(leader, 0x40047403, &v));
}

TEST_F(TtyIoctl, DrainSleepsAndAClosedTerminalRestarts)
{
	// The driver takes nothing, so the queued character cannot leave and the drain request has to
	// sleep.
	fake_driver().stalled = true;
	(void)putc('a', &tp->t_outq);
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(&tp->t_outq, chan);
		(void)ttyclose(tp);
		return 0;
	});
	// The terminal was closed during the sleep, so the request is to be started again instead of
	// reporting a finished drain.
	EXPECT_EQ(K_ERESTART, ioctl(leader, TIOCDRAIN, nullptr));
	EXPECT_EQ("ttyout", vxhost::sleeps()[0].wmesg);
	EXPECT_EQ(26 | PCATCH, vxhost::sleeps()[0].pri);
	(void)ttylopen(0, tp);
	tp->t_state |= TTS_CARRIER;
}

/* ---- The discipline table ---- */

namespace {

// Gives each test a newly built discipline table and puts the shared one back afterwards, so
// adding and removing entries does not reach the terminal tests.
class TtyLdisc : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		saved_ = linesw;
		saved_n_ = nlinesw;
		// A null table is what makes ttyldisc_init build one; with a table in place it does
		// nothing, as BuiltIns checks.
		linesw = nullptr;
		nlinesw = 0;
		ttyldisc_init();
	}
	void TearDown() override
	{
		linesw = saved_;
		nlinesw = saved_n_;
		// The numbers are stored in the discipline objects, which are shared with the saved table.
		// Restoring the table pointer alone would not undo a change to them.
		termios_disc.l_no = 0;
		defunct_disc.l_no = 1;
		ntty_disc.l_no = 2;
		slip_disc.l_no = 4;
		ppp_disc.l_no = 5;
	}
	struct linesw **saved_;
	int saved_n_;
};

// The routines are null because these tests use no more than the name and number and never run a
// terminal through them.
struct linesw extra1 = {"extra1", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr};
struct linesw extra2 = {"extra2", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr};
// The name has exactly 32 characters, so a 32-byte name field would have no room left for the
// terminating 0; ttyldisc_add refuses it.
struct linesw longname = {"a-name-that-is-thirty-two-chars!", 0, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr};

}

TEST_F(TtyLdisc, BuiltIns)
{
	// nlinesw is one more than the highest slot in use, not a count of entries: five disciplines
	// are present and slot 3 is empty. slinesw is the size of the table.
	EXPECT_EQ(6, nlinesw);
	EXPECT_EQ(20, slinesw);
	const char *names[] = {"termios", "defunct", "ntty", nullptr, "slip", "ppp"};
	for (int i = 0; i < 6; i++) {
		if (names[i] == nullptr) {
			EXPECT_EQ(nullptr, linesw[i]);
			continue;
		}
		ASSERT_NE(nullptr, linesw[i]);
		EXPECT_STREQ(names[i], linesw[i]->l_name);
		EXPECT_EQ(i, linesw[i]->l_no);
	}
	EXPECT_EQ(&ntty_disc, ttyldisc_lookup("ntty"));
	EXPECT_EQ(2, ttyldisc_lookup("ntty")->l_no);
	EXPECT_EQ(termios_disc.l_read, ntty_disc.l_read);
	EXPECT_EQ(nullptr, ttyldisc_lookup("nope"));
	// A second initialisation must keep the table, or disciplines added since the first would be
	// lost.
	struct linesw **before = linesw;
	ttyldisc_init();
	EXPECT_EQ(before, linesw);
	EXPECT_EQ(EPASSTHROUGH, ttynullioctl(nullptr, 0, nullptr, 0, nullptr));
	EXPECT_EQ(ENODEV, defunct_disc.l_open(0, nullptr));
}

TEST_F(TtyLdisc, AddAndRemove)
{
	// With -1 the search for a free slot runs from the top down, so the first gets 19 and the
	// second 18, and the low numbers stay free for callers that ask for one.
	EXPECT_EQ(19, ttyldisc_add(&extra1, -1));
	EXPECT_EQ(18, ttyldisc_add(&extra2, -1));
	EXPECT_EQ(20, nlinesw);
	EXPECT_EQ(18, extra2.l_no);
	// Slot 4 is taken by "slip". Slot 11 is refused although it is empty, and slot 7 is empty too,
	// so the last refusal is due to the name.
	EXPECT_EQ(-1, ttyldisc_add(&extra1, 4));
	EXPECT_EQ(-1, ttyldisc_add(&extra1, 11));
	EXPECT_EQ(-1, ttyldisc_add(&longname, 7));
	EXPECT_EQ(&extra1, ttyldisc_remove("extra1"));
	EXPECT_EQ(19, nlinesw);
	EXPECT_EQ(&extra2, ttyldisc_remove("extra2"));
	// Removing slot 18 lets the count fall past the empty slots down to "ppp" at 5, which gives 6
	// and not 18.
	EXPECT_EQ(6, nlinesw);
	EXPECT_EQ(&ppp_disc, ttyldisc_remove("ppp"));
	EXPECT_EQ(5, nlinesw);
	EXPECT_EQ(&slip_disc, ttyldisc_remove("slip"));
	// The same again: with slot 4 gone the empty slot 3 is skipped as well, and the highest one
	// left is 2.
	EXPECT_EQ(3, nlinesw);
	EXPECT_EQ(nullptr, ttyldisc_remove("slip"));
	// Slot 3 can be had by asking for it, and the count grows to cover it.
	EXPECT_EQ(3, ttyldisc_add(&extra1, 3));
	EXPECT_EQ(4, nlinesw);
}

TEST_F(TtyLdisc, FullTable)
{
	// The table stores pointers, so each entry needs an object of its own. They all carry the same
	// name, which ttyldisc_add accepts.
	static struct linesw many[20];
	int added = 0;
	for (struct linesw &d : many) {
		d = extra1;
		if (ttyldisc_add(&d, -1) >= 0)
			added++;
	}
	// 20 slots less the five built-in disciplines; the empty slot 3 is filled as well.
	EXPECT_EQ(15, added);
	EXPECT_EQ(-1, ttyldisc_add(&extra2, -1));
}

TEST_F(TtyLdisc, PanicsBeforeInit)
{
	linesw = nullptr;
	EXPECT_THROW(ttyldisc_add(&extra1, -1), vxhost::Panic);
	EXPECT_THROW(ttyldisc_remove("termios"), vxhost::Panic);
	// Looks at the text of the panic. If nothing were thrown this block would pass silently, which
	// is why EXPECT_THROW above checks the throw itself.
	try {
		ttyldisc_add(&extra1, -1);
	} catch (const vxhost::Panic &e) {
		EXPECT_NE(std::string::npos, std::string(e.what()).find("adding uninitialized linesw"));
	}
	try {
		ttyldisc_remove("x");
	} catch (const vxhost::Panic &e) {
		EXPECT_NE(std::string::npos, std::string(e.what()).find("removing uninitialized linesw"));
	}
}

/* ---- The controlling-terminal device ---- */

namespace {

// One forwarded operation: its name, the vnode it reached and the request code, which is 0 for
// anything but an ioctl.
struct VnCall { std::string op; vnode *vp; u_long cmd; };
std::vector<VnCall> vn_calls;
int vn_result;

}

namespace vx {
int tty_vn_open(struct vnode *vp, int, struct lwp *) { vn_calls.push_back({"open", vp, 0}); return vn_result; }
int tty_vn_read(struct vnode *vp, struct uio *, int) { vn_calls.push_back({"read", vp, 0}); return vn_result; }
int tty_vn_write(struct vnode *vp, struct uio *, int) { vn_calls.push_back({"write", vp, 0}); return vn_result; }
int tty_vn_ioctl(struct vnode *vp, u_long cmd, caddr_t, int, struct lwp *)
{
	vn_calls.push_back({"ioctl", vp, cmd});
	return vn_result;
}
// Answers with a subset of the events asked for instead of vn_result, so the forwarding test can
// tell this answer from the one given without a terminal.
int tty_vn_poll(struct vnode *vp, int events, struct lwp *) { vn_calls.push_back({"poll", vp, 0}); return events & POLLOUT; }
int tty_vn_kqfilter(struct vnode *vp, struct knote *) { vn_calls.push_back({"kqfilter", vp, 0}); return vn_result; }
}

namespace {

// Drives the device through its switch table, as the kernel would, and gives the session a vnode
// so that there is something to forward to.
class TtyCtty : public TtyWorld {
protected:
	void SetUp() override
	{
		TtyWorld::SetUp();
		vn_calls.clear();
		vn_result = 0;
		proc_session(leader)->s_ttyvp = reinterpret_cast<vnode *>(&vnode_);
	}
	template <class F> int as(proc *p, F fn)
	{
		return world.as(p, [&](lwp *l) { return fn(l); });
	}
	int dummy_ = 0;
	// Supplies an address for the session's vnode pointer. The tty_vn_ functions above record and
	// compare that pointer and do not look behind it.
	char vnode_[64] = {};
	const struct cdevsw &d = ctty_cdevsw;
};

}

TEST_F(TtyCtty, WithoutATerminal)
{
	// The session still has its vnode; the missing flag on the process alone is enough to cut it
	// off.
	member->p_flag &= ~P_CONTROLT;
	struct uio uio = {};
	struct knote kn{};
	EXPECT_EQ(ENXIO, as(member, [&](lwp *l) { return d.d_open(0, FREAD, 0, l); }));
	EXPECT_EQ(EIO, as(member, [&](lwp *) { return d.d_read(0, &uio, 0); }));
	EXPECT_EQ(EIO, as(member, [&](lwp *) { return d.d_write(0, &uio, 0); }));
	EXPECT_EQ(EIO, as(member, [&](lwp *l) { return d.d_ioctl(0, TIOCGPGRP, nullptr, 0, l); }));
	// Poll reports everything asked for as ready, so the caller does not block and meets the EIO
	// when it reads or writes.
	EXPECT_EQ(POLLIN | POLLOUT, as(member, [&](lwp *l) { return d.d_poll(0, POLLIN | POLLOUT, l); }));
	EXPECT_EQ(EPERM, as(member, [&](lwp *) { return d.d_kqfilter(0, &kn); }));
	EXPECT_TRUE(vn_calls.empty());
	EXPECT_EQ(D_TTY, d.d_type);
	EXPECT_EQ(nullptr, d.d_tty);
	EXPECT_EQ(0, d.d_close(0, 0, 0, nullptr));
}

TEST_F(TtyCtty, ForwardsToTheSessionsVnode)
{
	struct uio uio = {};
	struct knote kn{};
	// The vnode belongs to the session and was set through the leader, yet a plain member's calls
	// must arrive at the same one.
	vnode *vp = proc_session(leader)->s_ttyvp;
	EXPECT_EQ(0, as(member, [&](lwp *l) { return d.d_open(0, FREAD, 0, l); }));
	EXPECT_EQ(0, as(member, [&](lwp *) { return d.d_read(0, &uio, 0); }));
	// Changed halfway, so the results that follow show the vnode's answer being passed back and
	// not a fixed 0.
	vn_result = EINTR;
	EXPECT_EQ(EINTR, as(member, [&](lwp *) { return d.d_write(0, &uio, 0); }));
	EXPECT_EQ(EINTR, as(member, [&](lwp *l) { return d.d_ioctl(0, TIOCGPGRP, nullptr, 0, l); }));
	EXPECT_EQ(POLLOUT, as(member, [&](lwp *l) { return d.d_poll(0, POLLIN | POLLOUT, l); }));
	EXPECT_EQ(EINTR, as(member, [&](lwp *) { return d.d_kqfilter(0, &kn); }));
	std::vector<std::string> ops;
	for (const VnCall &c : vn_calls) {
		ops.push_back(c.op);
		EXPECT_EQ(vp, c.vp);
	}
	EXPECT_EQ((std::vector<std::string>{"open", "read", "write", "ioctl", "poll", "kqfilter"}), ops);
	// Index 3 is the ioctl; its request code has to arrive unchanged.
	EXPECT_EQ(TIOCGPGRP, vn_calls[3].cmd);
}

TEST_F(TtyCtty, GivingUpTheTerminal)
{
	// A session leader may not give up the terminal and keeps its flag; an ordinary member may,
	// and loses the flag.
	EXPECT_EQ(EINVAL, as(leader, [&](lwp *l) { return d.d_ioctl(0, TIOCNOTTY, nullptr, 0, l); }));
	EXPECT_TRUE(leader->p_flag & P_CONTROLT);
	EXPECT_EQ(EINVAL, as(member, [&](lwp *l) { return d.d_ioctl(0, TIOCSCTTY, nullptr, 0, l); }));
	EXPECT_EQ(0, as(member, [&](lwp *l) { return d.d_ioctl(0, TIOCNOTTY, nullptr, 0, l); }));
	EXPECT_FALSE(member->p_flag & P_CONTROLT);
	struct uio uio = {};
	EXPECT_EQ(EIO, as(member, [&](lwp *) { return d.d_read(0, &uio, 0); }));
	// TIOCNOTTY and TIOCSCTTY are answered by the device itself and never reach the vnode, and the
	// read after giving up does not either.
	EXPECT_TRUE(vn_calls.empty());
}

/* ---- The process export's terminal fields ---- */

/* The export's address-space reads, which these records never make. */
namespace vx {
bool vmspace_ref(struct vmspace *) { throw vxhost::Panic("vmspace_ref: not in this test"); }
void uvmspace_free(struct vmspace *) { throw vxhost::Panic("uvmspace_free: not in this test"); }
int uvm_io(struct vm_map *, struct uio *) { throw vxhost::Panic("uvm_io: not in this test"); }
}

namespace {

uint32_t
u32(const uint8_t *b, size_t off)
{
	// Copied byte by byte, because a field at a given offset in the buffer need not be aligned for
	// a direct load.
	uint32_t v;
	::memcpy(&v, b + off, 4);
	return v;
}

uint64_t
u64(const uint8_t *b, size_t off)
{
	uint64_t v;
	::memcpy(&v, b + off, 8);
	return v;
}

}

TEST_F(TtyWorld, ExportTerminalFields)
{
	tp->t_dev = 0x0c01;
	std::vector<uint8_t> e(EPROC_SIZE), r(PROC_EXPORT_SIZE);
	fill_eproc(member, e.data(), true);
	fill_proc_export(member, r.data(), true);
	// The numbers are byte offsets into the exported records. Programs read these by position, so
	// a field that moves breaks them even if its value is right.
	EXPECT_EQ(0x0c01u, u32(e.data(), 372));
	EXPECT_EQ((uint32_t)leader->p_pgrp->pg_id, u32(e.data(), 376));
	// The older record has 32 bits for the session address, so its low half is stored. The other
	// record has a 64-bit field but holds the same low half, with the upper bits zero.
	EXPECT_EQ((uint32_t)(uintptr_t)tp->t_session, u32(e.data(), 380));
	EXPECT_EQ((uint64_t)(uint32_t)(uintptr_t)tp->t_session, u64(r.data(), 88));
	EXPECT_EQ((uint32_t)leader->p_pgrp->pg_id, u32(r.data(), 132));
	EXPECT_EQ(0x0c01u, u32(r.data(), 220));

	tp->t_pgrp = nullptr;
	fill_eproc(member, e.data(), true);
	fill_proc_export(member, r.data(), true);
	// Without a foreground group the field holds -1, seen here as all bits set; the terminal and
	// session fields are a separate matter.
	EXPECT_EQ(0xffffffffu, u32(e.data(), 376));
	EXPECT_EQ(0xffffffffu, u32(r.data(), 132));
	tp->t_pgrp = leader->p_pgrp;

	// Without a controlling terminal: -1 and no session address.
	member->p_flag &= ~P_CONTROLT;
	fill_eproc(member, e.data(), true);
	fill_proc_export(member, r.data(), true);
	EXPECT_EQ(0xffffffffu, u32(e.data(), 372));
	EXPECT_EQ(0xffffffffu, u32(e.data(), 376));
	EXPECT_EQ(0u, u32(e.data(), 380));
	EXPECT_EQ(0u, u64(r.data(), 88));
	EXPECT_EQ(0xffffffffu, u32(r.data(), 132));
	EXPECT_EQ(0xffffffffu, u32(r.data(), 220));
	member->p_flag |= P_CONTROLT;
}

TEST_F(TtyWorld, TkstatNodes)
{
	// The kern node is init_sysctl's; here only the terminal layer's set-up adds to it.
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	// Runs the set-up functions that hang the counters below the kern node, so that node has to
	// exist first.
	sysctl_init();
	// Input arrives once in raw and once in canonical mode, so both kinds of input counter move,
	// and the write moves the output counter.
	settings(0, 0, 0);
	feed("ab");
	settings(0, OPOST, ICANON);
	feed("c");
	ASSERT_EQ(0, write("xyz"));
	struct Leaf { int num; uint64_t want; };
	const Leaf leaves[] = {{1, tk_nin}, {2, tk_nout}, {3, tk_cancc}, {4, tk_rawcc}};
	// At least and not exactly three: the counters are global and earlier tests in the same run
	// add to them.
	EXPECT_GE(tk_nout, 3u);
	for (const Leaf &f : leaves) {
		int name[] = {CTL_KERN, 59, f.num};
		// All bits set beforehand, so a copy of fewer than 8 bytes would leave a wrong value.
		uint64_t v = ~0ull;
		size_t len = sizeof(v);
		ASSERT_EQ(0, old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr)) << f.num;
		EXPECT_EQ(8u, len);
		EXPECT_EQ(f.want, v) << f.num;
		uint64_t nv = 7;
		// Writing has to fail with some error; which one is left open, because the point is that
		// the counters are read-only.
		EXPECT_NE(0, old_sysctl(name, 3, nullptr, nullptr, &nv, sizeof(nv), nullptr)) << f.num;
	}
}
