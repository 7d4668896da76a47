// Reading, writing and output processing; readiness; kernel output and the status line;
// the open/close life cycle; on the scripted sleep and clock.
#include <gtest/gtest.h>

#include "tty_world.h"

#include "kern/event.h"
#include "kern/lwp.h"
#include "kern/sched.h"
#include "kern/select.h"
#include "kern/systm.h"

using namespace vx;

namespace {

/* The kernel's numbers, which the host's errno.h gives other values. */
constexpr int K_EWOULDBLOCK = 35;
// Comes back from read() when the terminal was closed while the reader slept. Being negative, it
// cannot be taken for an errno value.
constexpr int K_ERESTART = -3;

// Moves the scripted clock forward by usec. The time is turned into one count of microseconds
// first, so a carry into the seconds needs no special case: 100.9 s plus 600000 gives 101500000,
// which is set as 101 s and 500000 us.
void
advance_clock(long usec)
{
	long t = (long)mono_time.tv_sec * 1000000 + mono_time.tv_usec + usec;
	vxhost::set_mono_time(t / 1000000, t % 1000000);
}

// Fixture for the read tests, and for the write, poll, kernel-output and life-cycle tests further
// down. The terminal starts with input, output and local flags all zero, so a test that wants
// canonical mode or output processing has to switch it on itself.
class TtyRead : public TtyWorld {
protected:
	void SetUp() override
	{
		TtyWorld::SetUp();
		settings(0, 0, 0);
		vxhost::set_mono_time(100, 0);
		// Cleared last, so that the exact sleep counts in the tests start from zero whatever the
		// set-up did.
		vxhost::sleeps().clear();
	}
	// VMIN is a number of characters and VTIME counts tenths of a second, so t = 10 means one
	// second, or hz ticks in the recorded timeouts.
	void vmin_vtime(int m, int t)
	{
		tp->t_cc[VMIN] = (u_char)m;
		tp->t_cc[VTIME] = (u_char)t;
	}
};

}

TEST_F(TtyRead, Vmin0Vtime0ReturnsAtOnce)
{
	// With both values zero a read takes what is queued and never sleeps. An empty queue is a
	// success with no data, not K_EWOULDBLOCK.
	vmin_vtime(0, 0);
	std::string got;
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("", got);
	feed("ab");
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("ab", got);
	EXPECT_TRUE(vxhost::sleeps().empty());
}

TEST_F(TtyRead, Vmin5Vtime10ReturnsAfterFiveCharacters)
{
	vmin_vtime(5, 10);
	feed("ab");
	// The script runs in place of the sleep, so it plays the part of the interrupt that delivers
	// input. Returning 0 stands for an ordinary wake-up.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		advance_clock(300000);
		feed("cdefg");
		return 0;
	});
	std::string got;
	EXPECT_EQ(0, read(&got, 10));
	// VMIN is a threshold and not a limit: two queued characters plus five new ones pass 5, and
	// all seven fit in the ten asked for.
	EXPECT_EQ("abcdefg", got);
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ(&tp->t_rawq, vxhost::sleeps()[0].chan);
	EXPECT_EQ("ttyin", vxhost::sleeps()[0].wmesg);
	EXPECT_EQ(25 | PCATCH | PNORELOCK, vxhost::sleeps()[0].pri);
	// Two characters were already waiting, so the VTIME timer runs from the first sleep: ten
	// tenths of a second are hz ticks.
	EXPECT_EQ(hz, vxhost::sleeps()[0].timo);
}

TEST_F(TtyRead, Vmin5Vtime10ReturnsOneSecondAfterTheLastCharacter)
{
	vmin_vtime(5, 10);
	feed("ab");
	int n = 0;
	// Three sleeps on a clock that starts at 100.0 s. The first ends at 100.5 with a new
	// character, the second at 100.9 with none, and the third runs out at 101.5, one second after
	// the last character arrived.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int timo) {
		switch (n++) {
		case 0:		// half a second later one more arrives: the timer restarts
			advance_clock(500000);
			feed("c");
			return 0;
		case 1:		// 0.4 s of quiet, then a stray wake-up
			advance_clock(400000);
			return 0;
		default:
			// Turns the requested ticks back into microseconds, so the clock moves just as far as
			// the sleep asked. With hz = 100, 60 ticks are 600000 us. Without this the timeout
			// would be reported while the clock still showed time left.
			advance_clock((long)timo * 1000000 / hz);
			return K_EWOULDBLOCK;
		}
	});
	std::string got;
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("abc", got);
	ASSERT_EQ(3u, vxhost::sleeps().size());
	EXPECT_EQ(hz, vxhost::sleeps()[0].timo);
	// A full second again, because the character that ended the first sleep restarted the timer.
	EXPECT_EQ(hz, vxhost::sleeps()[1].timo);
	// The stray wake-up must not restart the timer: 0.4 s are used up and 0.6 s remain. The ticks
	// are rounded up, so a read never gives up early; with hz = 64, 38.4 ticks become 393 / 10 =
	// 39.
	EXPECT_EQ((6 * hz + 9) / 10, vxhost::sleeps()[2].timo);
}

TEST_F(TtyRead, Vmin5Vtime10WithoutCharactersWaitsForever)
{
	// With VMIN above zero the timer measures the gap after a character, so it cannot start while
	// the queue is empty. The recorded timeout of 0 means a sleep without a limit.
	vmin_vtime(5, 10);
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		feed("abcde");
		return 0;
	});
	std::string got;
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("abcde", got);
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ(0, vxhost::sleeps()[0].timo);
}

TEST_F(TtyRead, Vmin0Vtime10TimesOutWithNothing)
{
	// With VMIN zero the timer runs from the start of the read instead of from the first
	// character. When it expires, the read succeeds with no data and the sleep's K_EWOULDBLOCK
	// stays inside.
	vmin_vtime(0, 10);
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int timo) {
		advance_clock((long)timo * 1000000 / hz);
		return K_EWOULDBLOCK;
	});
	std::string got;
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("", got);
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ(hz, vxhost::sleeps()[0].timo);
}

TEST_F(TtyRead, Vmin5Vtime0WaitsForFive)
{
	// VTIME zero means no timer, even though three characters are already queued: the sleep below
	// has timeout 0 and the read holds out for the fifth character.
	vmin_vtime(5, 0);
	feed("abc");
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		feed("de");
		return 0;
	});
	std::string got;
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("abcde", got);
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ(0, vxhost::sleeps()[0].timo);
}

TEST_F(TtyRead, CanonicalLineEndedByEof)
{
	settings(0, 0, ICANON);
	// The end-of-file character (0x04) completes the line but is not handed to the reader. The
	// second one arrives on an empty line, so it yields the zero-length read that programs take as
	// end of file.
	feed("abc\x04");
	feed("\x04");
	std::string got;
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("abc", got);
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("", got);
	EXPECT_TRUE(vxhost::sleeps().empty());
}

TEST_F(TtyRead, CanonicalReadStopsAtTheLineEnd)
{
	settings(0, 0, ICANON);
	feed("ab\ncd\n");
	std::string got;
	// The second line is already complete and there is room for it, but one canonical read returns
	// at most one line.
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("ab\n", got);
	// A count smaller than the line splits it: "cd" is returned and the newline stays queued for a
	// later read.
	EXPECT_EQ(0, read(&got, 2));
	EXPECT_EQ("cd", got);
}

TEST_F(TtyRead, NonBlockingAndDisconnected)
{
	vmin_vtime(1, 0);
	std::string got;
	EXPECT_EQ(K_EWOULDBLOCK, read(&got, 10, IO_NDELAY));
	// Both bits have to go. With CLOCAL set the terminal counts as connected whatever the carrier
	// does.
	tp->t_cflag &= ~CLOCAL;
	tp->t_state &= ~TTS_CARRIER;
	EXPECT_EQ(0, read(&got, 10));		// end of file
}

TEST_F(TtyRead, DelayedSuspendStopsTheGroup)
{
	settings(0, 0, ISIG | IEXTEN);
	vmin_vtime(1, 0);
	// The literal is split because a hex escape takes in all the hex digits that follow it;
	// "\x19b" would be one escape. Character 0x19 sends SIGTSTP when a read reaches it, not when
	// it is typed, so the first read ends with "a" and "b" is left for the next.
	feed("a\x19" "b");
	std::string got;
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("a", got);
	ASSERT_EQ(1u, signals().size());
	EXPECT_EQ(SIGTSTP, signals()[0].signo);
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("b", got);
	// As the first character of a read it waits on lbolt and starts again.
	feed("\x19" "c");
	// Ends the wait on lbolt normally. The read then starts over, finds the suspend character
	// already consumed, and returns "c" within the same call.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) { return 0; });
	EXPECT_EQ(0, read(&got, 10));
	EXPECT_EQ("c", got);
	// The list was not cleared, so this is the signal from the first half plus one new one.
	EXPECT_EQ(2u, signals().size());
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ(&lbolt, vxhost::sleeps()[0].chan);
	EXPECT_EQ("ttybg", vxhost::sleeps()[0].wmesg);
}

TEST_F(TtyRead, BackgroundReaderIsStoppedOrRefused)
{
	vmin_vtime(1, 0);
	feed("x");
	std::string got;
	int n = 0;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		// The group becomes the foreground one during the first sleep. The reader checks again
		// after waking, so without this change it would signal itself and sleep again without end.
		if (n++ == 0)
			tp->t_pgrp = bg->p_pgrp;	// brought to the foreground
		return 0;
	});
	EXPECT_EQ(0, read(&got, 10, 0, bg));
	EXPECT_EQ("x", got);
	ASSERT_EQ(1u, signals().size());
	EXPECT_EQ(SIGTTIN, signals()[0].signo);
	EXPECT_EQ(bg->p_pgrp, signals()[0].target);
	EXPECT_EQ("ttybg", vxhost::sleeps()[0].wmesg);
	EXPECT_EQ(&lbolt, vxhost::sleeps()[0].chan);

	tp->t_pgrp = leader->p_pgrp;
	vxhost::posted_signals().clear();
	// A reader that blocks SIGTTIN would not be stopped by it, so the read fails with EIO at once
	// and no signal is posted.
	sigaddset(&bg->ps_sigmask, SIGTTIN);
	EXPECT_EQ(EIO, read(&got, 10, 0, bg));
	EXPECT_TRUE(signals().empty());
}

TEST_F(TtyRead, CloseDuringASleepingReadRestarts)
{
	settings(0, 0, ICANON);
	// The close happens inside the sleep. After waking, the read has to notice that the terminal
	// it was waiting on is gone and ask for a restart instead of going back to the queue.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		(void)ttyclose(tp);
		return 0;
	});
	std::string got;
	EXPECT_EQ(K_ERESTART, read(&got, 10));
	(void)ttylopen(0, tp);
	// ttyclose leaves t_state at zero, so the carrier bit is put back by hand after the reopening.
	tp->t_state |= TTS_CARRIER;
}

/* ---- Write and output processing ---- */

TEST_F(TtyRead, OutputProcessing)
{
	// One row: the output flags, the column before the write, the bytes written, the bytes the
	// driver must receive and the column afterwards.
	struct Case { uint32_t oflag; int column; std::string in, out; int end_column; };
	// A tab moves to the next multiple of 8: from column 5 that is 8, written as 8 - 5 = 3 spaces
	// with OXTABS and as a bare tab without it. Without ONLCR or ONLRET a newline leaves the
	// column alone, so "a\n" from 3 ends at 4. ONOCR drops a return at column 0 but passes it at
	// column 1. Backspaces stop at column 0, and other control characters do not move it.
	const Case cases[] = {
		{OPOST | ONLCR, 3, "a\n", "a\r\n", 0},
		{OPOST, 3, "a\n", "a\n", 4},
		{OPOST | ONLRET, 3, "\n", "\n", 0},
		{OPOST | OXTABS, 5, "\t", "   ", 8},
		{OPOST, 5, "\t", "\t", 8},
		{OPOST | OCRNL, 4, "\r", "\n", 4},
		{OPOST | ONOCR, 0, "\r", "", 0},
		{OPOST | ONOCR, 1, "\r", "\r", 0},
		{OPOST | ONOEOT, 0, "a\x04" "b", "ab", 2},
		{OPOST, 2, "\b\b\b", "\b\b\b", 0},
		{OPOST, 2, "\x01\f", "\x01\f", 2},
		{0, 2, "\t\n", "\t\n", 4},	// a raw run advances the column by its length
	};
	for (const Case &c : cases) {
		fake_driver().out.clear();
		tp->t_oflag = c.oflag;
		// The flags and the column are set directly for each row, so no row depends on where the
		// one before it ended.
		tp->t_column = (uint16_t)c.column;
		EXPECT_EQ(0, write(c.in));
		EXPECT_EQ(c.out, fake_driver().out) << c.oflag << " " << c.in;
		EXPECT_EQ(c.end_column, tp->t_column) << c.oflag << " " << c.in;
	}
}

TEST_F(TtyRead, TtyoutputReturnsTheCharacterWhenFull)
{
	tp->t_oflag = OPOST | ONLCR;
	// A stalled driver takes nothing, so the queue keeps what is put in it and its count can be
	// checked exactly.
	fake_driver().stalled = true;
	// One place short of the 1024 the queue holds. With ONLCR a newline needs two places, so the
	// pair is cut in the middle.
	std::string fill(1023, 'x');
	ASSERT_EQ(0, b_to_q(reinterpret_cast<const u_char *>(fill.data()), 1023, &tp->t_outq));
	EXPECT_EQ('\n', ttyoutput('\n', tp));	// the return fitted, the newline did not
	EXPECT_EQ(1024, tp->t_outq.cq_count);
	// Nothing fits any more. The character comes back to the caller, who has to offer it again;
	// this is how ttyoutput reports failure.
	EXPECT_EQ('y', ttyoutput('y', tp));
}

TEST_F(TtyRead, NonBlockingWriteToAFullQueue)
{
	fake_driver().stalled = true;
	std::string fill(1024, 'x');
	ASSERT_EQ(0, b_to_q(reinterpret_cast<const u_char *>(fill.data()), 1024, &tp->t_outq));
	uint32_t resid = 0;
	EXPECT_EQ(K_EWOULDBLOCK, write("hello", &resid, IO_NDELAY));
	EXPECT_EQ(5u, resid);
	// Frees four places. The next write offers ten characters and queues four, leaving a residue
	// of 6. Partial progress counts as success; K_EWOULDBLOCK is for a write that could queue
	// nothing.
	ndflush(&tp->t_outq, 4);
	EXPECT_EQ(0, write("helloworld", &resid, IO_NDELAY));
	EXPECT_EQ(6u, resid);
	EXPECT_EQ(1024, tp->t_outq.cq_count);
}

TEST_F(TtyRead, BlockingWriteWaitsForTheQueueToDrain)
{
	fake_driver().stalled = true;
	// A mark well below the 250 bytes to be written, so the writer has to sleep at least once on
	// the way.
	tp->t_hiwat = 100;
	std::string data(250, 'z');
	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(&tp->t_outq, chan);
		// The flag has to be set before the sleep, since it tells the output side that someone is
		// waiting to be woken.
		EXPECT_TRUE(tp->t_state & TTS_OUTWAIT);
		sleeps++;
		// Lets the driver empty the queue once and then stalls it again, so the rest of the data
		// has to be queued too.
		fake_driver().stalled = false;
		(void)ttstart(tp);
		fake_driver().stalled = true;
		return 0;
	});
	// Starts non-zero, so the 0 checked below must have come from the write.
	uint32_t resid = 1;
	EXPECT_EQ(0, write(data, &resid));
	EXPECT_EQ(0u, resid);
	EXPECT_GE(sleeps, 1);
	EXPECT_EQ("ttyout", vxhost::sleeps()[0].wmesg);
	EXPECT_EQ(26 | PCATCH | PNORELOCK, vxhost::sleeps()[0].pri);
	(void)ttstart(tp);
}

TEST_F(TtyRead, BackgroundWriterWithTostop)
{
	tp->t_lflag |= TOSTOP;
	int n = 0;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		// As in the reading test, the writer's group is brought to the foreground during the first
		// sleep, which ends the stop-and-retry loop.
		if (n++ == 0)
			tp->t_pgrp = bg->p_pgrp;
		return 0;
	});
	EXPECT_EQ(0, write("hi", nullptr, 0, bg));
	ASSERT_EQ(1u, signals().size());
	EXPECT_EQ(SIGTTOU, signals()[0].signo);
	EXPECT_EQ(bg->p_pgrp, signals()[0].target);
	EXPECT_EQ("hi", fake_driver().out);
	// Without TOSTOP a background writer writes.
	tp->t_pgrp = leader->p_pgrp;
	tp->t_lflag &= ~TOSTOP;
	EXPECT_EQ(0, write("ho", nullptr, 0, bg));
	// Still the one SIGTTOU from the first half: without TOSTOP the second write posts none.
	EXPECT_EQ(1u, signals().size());
}

TEST_F(TtyRead, DisconnectedWrite)
{
	tp->t_cflag &= ~CLOCAL;
	tp->t_state &= ~TTS_CARRIER;
	EXPECT_EQ(EIO, write("x"));
	tp->t_state &= ~TTS_OPEN;
	// On a terminal that is not open, a non-blocking write gets K_EWOULDBLOCK where the open but
	// disconnected one got EIO.
	EXPECT_EQ(K_EWOULDBLOCK, write("x", nullptr, IO_NDELAY));
	tp->t_state |= TTS_OPEN | TTS_CARRIER;
}

TEST(TtyWater, FromTheSpeed)
{
	struct Case { int speed; int lo, hi; };
	// The low marks fit a twentieth of the speed held between 32 and 256: 1200 gives 60, while 300
	// would give 15 and is raised, and 9600 would give 480 and is cut. The high marks level off
	// too, at 104 below and 2080 above.
	const Case cases[] = {{0, 32, 104}, {300, 32, 104}, {1200, 60, 208}, {9600, 256, 1248},
		{38400, 256, 2080}, {115200, 256, 2080}};
	for (const Case &c : cases) {
		tty t{};
		t.t_ospeed = c.speed;
		ttsetwater(&t);
		EXPECT_EQ(c.lo, t.t_lowat) << c.speed;
		EXPECT_EQ(c.hi, t.t_hiwat) << c.speed;
	}
}

TEST(TtySpeedTab, Lookup)
{
	// An entry with speed -1 ends the table, so a speed that is not listed yields -1.
	const speedtab tab[] = {{300, 1}, {9600, 7}, {-1, -1}};
	EXPECT_EQ(7, ttspeedtab(9600, tab));
	EXPECT_EQ(-1, ttspeedtab(1200, tab));
}

/* ---- Readiness ---- */

TEST_F(TtyRead, PollReadableCountsWithVmin)
{
	vmin_vtime(3, 0);
	feed("ab");
	EXPECT_EQ(0, ttpoll(tp, POLLIN | POLLRDNORM, leader));
	// A poll that finds nothing ready records the caller, so that later input can wake it.
	EXPECT_EQ(leader->p_pid, tp->t_rsel.sel_pid);
	feed("c");
	EXPECT_EQ(POLLIN | POLLRDNORM, ttpoll(tp, POLLIN | POLLRDNORM, leader));
	vmin_vtime(3, 1);
	// Leaves one character of three, below VMIN. With VTIME set, poll no longer waits for VMIN and
	// one character is enough.
	ndflush(&tp->t_rawq, 2);
	EXPECT_EQ(POLLIN, ttpoll(tp, POLLIN, leader));
}

TEST_F(TtyRead, PollWritableAtTheLowWaterMark)
{
	fake_driver().stalled = true;
	// Exactly the low-water mark, which still counts as writable; the one character added below
	// tips it over.
	std::string fill(tp->t_lowat, 'x');
	ASSERT_EQ(0, b_to_q(reinterpret_cast<const u_char *>(fill.data()), (int)fill.size(),
	    &tp->t_outq));
	EXPECT_EQ(POLLOUT, ttpoll(tp, POLLOUT, leader));
	(void)putc('y', &tp->t_outq);
	EXPECT_EQ(0, ttpoll(tp, POLLOUT | POLLHUP, leader));
	EXPECT_EQ(leader->p_pid, tp->t_wsel.sel_pid);
	tp->t_cflag &= ~CLOCAL;
	tp->t_state &= ~TTS_CARRIER;
	EXPECT_EQ(POLLHUP, ttpoll(tp, POLLOUT | POLLHUP, leader));
}

TEST_F(TtyRead, KqueueFilters)
{
	struct knote rk{}, wk{}, other{};
	rk.kn_kevent.filter = EVFILT_READ;
	wk.kn_kevent.filter = EVFILT_WRITE;
	// A filter number the terminal does not serve, refused with EPERM.
	other.kn_kevent.filter = 5;
	EXPECT_EQ(EPERM, ttykqfilter(0, &other));
	ASSERT_EQ(0, ttykqfilter(0, &rk));
	ASSERT_EQ(0, ttykqfilter(0, &wk));
	EXPECT_EQ(&rk, tp->t_rsel.sel_klist);
	EXPECT_EQ(&wk, tp->t_wsel.sel_klist);
	// Detaching goes through the operations that ttykqfilter stored in the knote, so each filter
	// has to take itself off its own list.
	rk.kn_filtops->f_detach(&rk);
	wk.kn_filtops->f_detach(&wk);
	EXPECT_EQ(nullptr, tp->t_rsel.sel_klist);
	EXPECT_EQ(nullptr, tp->t_wsel.sel_klist);
	// The event routines, off the lists (no queue to activate them on).
	vmin_vtime(2, 0);
	feed("a");
	EXPECT_EQ(0, rk.kn_filtops->f_event(&rk, 0));
	feed("b");
	EXPECT_EQ(1, rk.kn_filtops->f_event(&rk, 0));
	// The event routine also reports how much can be read; for the write filter below it is the
	// free room, all 1024 places of an empty queue.
	EXPECT_EQ(2, rk.kn_kevent.data);
	EXPECT_EQ(1, wk.kn_filtops->f_event(&wk, 0));
	EXPECT_EQ(1024, wk.kn_kevent.data);
	tp->t_cflag &= ~CLOCAL;
	tp->t_state &= ~TTS_CARRIER;
	EXPECT_EQ(0, wk.kn_filtops->f_event(&wk, 0));
	tp->t_state |= TTS_CARRIER;
	// The terminal is looked up through the driver on each attach, so a device without one gives
	// ENXIO.
	fake_driver().tty = nullptr;
	EXPECT_EQ(ENXIO, ttykqfilter(0, &rk));
}

/* ---- Kernel output ---- */

TEST_F(TtyRead, CheckoutqRefusesOnlyBeyondHiwatPlus200)
{
	fake_driver().stalled = true;
	tp->t_hiwat = 300;
	// Right at the limit: 300 + 200 = 500 is still accepted, and the 501st character is refused.
	std::string fill(500, 'x');
	ASSERT_EQ(0, b_to_q(reinterpret_cast<const u_char *>(fill.data()), 500, &tp->t_outq));
	EXPECT_EQ(1, ttycheckoutq(tp, 0));
	(void)putc('y', &tp->t_outq);
	EXPECT_EQ(0, ttycheckoutq(tp, 0));
	// With waiting allowed, the sleep drains ten characters, leaving 491. Although the sleep
	// reports a timeout, the queue is looked at again and output is allowed.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		ndflush(&tp->t_outq, 10);
		return K_EWOULDBLOCK;
	});
	EXPECT_EQ(1, ttycheckoutq(tp, 1));
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ("ttckoutq", vxhost::sleeps()[0].wmesg);
	EXPECT_EQ(21 | PCATCH, vxhost::sleeps()[0].pri);
	EXPECT_EQ(hz, vxhost::sleeps()[0].timo);
}

TEST_F(TtyRead, TputcharAddsReturnAndRefusesWhenDisconnected)
{
	EXPECT_EQ(0, tputchar('a', tp));
	// The output flags are zero in this fixture, so the return in front of the newline comes from
	// tputchar and not from ONLCR.
	EXPECT_EQ(0, tputchar('\n', tp));
	EXPECT_EQ("a\r\n", fake_driver().out);
	tp->t_cflag &= ~CLOCAL;
	tp->t_state &= ~TTS_CARRIER;
	EXPECT_EQ(-1, tputchar('b', tp));
	tp->t_state |= TTS_CARRIER;
}

TEST_F(TtyRead, TprintfReachesATerminalAtTheHighWaterMark)
{
	fake_driver().stalled = true;
	// 200 queued characters are over the mark of 104 but under 104 + 200, so an ordinary writer
	// would wait while a kernel message still gets through.
	tp->t_hiwat = 104;
	std::string fill(200, 'x');
	ASSERT_EQ(0, b_to_q(reinterpret_cast<const u_char *>(fill.data()), 200, &tp->t_outq));
	proc_session(leader)->s_ttyvp = reinterpret_cast<vnode *>(&fake_driver());
	struct session *s = world.as(leader, [&](lwp *) { return tprintf_open(leader); });
	ASSERT_EQ(proc_session(leader), s);
	tprintf(s, "hi");
	tprintf_close(s);
	fake_driver().stalled = false;
	(void)ttstart(tp);
	EXPECT_EQ(fill + "hi", fake_driver().out);
}

/* ---- The status line ---- */

namespace {

// averunnable is a global that other tests share, so it is saved here and put back in TearDown.
class TtyStatus : public TtyRead {
protected:
	void SetUp() override
	{
		TtyRead::SetUp();
		saved_ = averunnable;
		// Load averages are fixed-point numbers scaled by FSCALE, so a quarter of FSCALE prints as
		// .25.
		averunnable.ldavg[0] = 3 * FSCALE + FSCALE / 4;	// 3.25
	}
	void TearDown() override
	{
		averunnable = saved_;
		TtyRead::TearDown();
	}
	std::string status()
	{
		// Drops earlier output, so the result is the text of this one call.
		fake_driver().out.clear();
		ttyinfo(tp);
		return fake_driver().out;
	}
	loadavg saved_;
};

}

TEST_F(TtyStatus, WithoutSessionOrGroup)
{
	struct session *s = tp->t_session;
	tp->t_session = nullptr;
	EXPECT_EQ("load: 3.25 not a controlling terminal\r\n", status());
	// Put back before the next case: with no session the line would stop at the first message and
	// never reach the group checks.
	tp->t_session = s;
	tp->t_pgrp = nullptr;
	EXPECT_EQ("load: 3.25 no foreground process group\r\n", status());
	pgrp empty{};
	tp->t_pgrp = &empty;
	EXPECT_EQ("load: 3.25 empty foreground process group\r\n", status());
	// empty lives on this function's stack, so the terminal must not keep pointing at it.
	tp->t_pgrp = leader->p_pgrp;
}

TEST_F(TtyStatus, TwoLwpProcess)
{
	// A process of its own in a group of its own: two LWPs, one on the processor.
	proc p{};
	lwp l1{}, l2{};
	pgrp g{};
	p.p_pid = 4321;
	::strcpy(p.p_comm, "make");
	p.p_stat = SACTIVE;
	p.p_pctcpu = FSCALE / 8;		// 12.5 %
	p.p_rtime = {2, 500000};
	p.p_uticks = 3;
	// Three user ticks against one system tick divide the 2.5 s of run time 3 to 1.
	p.p_sticks = 1;
	p.p_vmspace = reinterpret_cast<vmspace *>(&g);
	fake_driver().rss = 30;
	l1.l_proc = &p;
	l1.l_stat = LSONPROC;
	l2.l_proc = &p;
	l2.l_stat = LSSLEEP;
	l2.l_wmesg = "ttyin";
	// Both go in at the head, so the one inserted last, l1, comes first. That gives the order in
	// the brackets: "running", then "ttyin".
	list_insert_head(&p.p_lwps, &l2, &lwp::l_sibling);
	list_insert_head(&p.p_lwps, &l1, &lwp::l_sibling);
	list_insert_head(&g.pg_members, &p, &proc::p_pglist);
	tp->t_pgrp = &g;
	vxhost::oncpu_usec = 0;
	// Non-zero so that the check below can show ttyinfo resetting it.
	tp->echo_count = 5;
	// user 2.5 * 3/4 = 1.875 s -> 1.88; system 0.625 s -> 0.63; cpu (256 * 10000 + 1024)
	// >> 11 = 1250 -> 12; size 30 pages * 4096 / 1024.
	EXPECT_EQ("load: 3.25  cmd: make 4321 [running ttyin] 1.88u 0.63s 12% 120k\r\n", status());
	EXPECT_EQ(0, tp->echo_count);
	// A sleeping LWP without a wait message is shown as "iowait", and a zombie's size as 0k
	// although rss is still 30.
	l2.l_wmesg = nullptr;
	l1.l_stat = LSRUN;
	p.p_stat = SZOMB;
	EXPECT_EQ("load: 3.25  cmd: make 4321 [runnable iowait] 1.88u 0.63s 12% 0k\r\n", status());
	tp->t_pgrp = leader->p_pgrp;
}

TEST_F(TtyStatus, NothingWhenTheQueueIsFull)
{
	fake_driver().stalled = true;
	std::string fill(tp->t_hiwat + 201 > 1024 ? 1024 : tp->t_hiwat + 201, 'x');
	tp->t_hiwat = 100;
	// One more than the lowered mark of 100 plus 200, the point past which ttycheckoutq refuses,
	// so ttyinfo must leave the queue as it is.
	ASSERT_EQ(0, b_to_q(reinterpret_cast<const u_char *>(fill.data()), 301, &tp->t_outq));
	int before = tp->t_outq.cq_count;
	ttyinfo(tp);
	EXPECT_EQ(before, tp->t_outq.cq_count);
}

TEST(TtyInfoPrefer, Rules)
{
	proc a{}, b{};
	lwp la{}, lb{};
	la.l_proc = &a;
	lb.l_proc = &b;
	list_insert_head(&a.p_lwps, &la, &lwp::l_sibling);
	list_insert_head(&b.p_lwps, &lb, &lwp::l_sibling);
	a.p_pid = 10;
	b.p_pid = 5;
	a.p_stat = b.p_stat = SACTIVE;
	la.l_stat = lb.l_stat = LSSLEEP;
	// The first argument is the best process so far and the second the candidate; true means the
	// candidate takes over. With no choice yet, any candidate wins.
	EXPECT_TRUE(ttyinfo_prefer(nullptr, &b));
	EXPECT_FALSE(ttyinfo_prefer(&a, &b));		// neither runs: larger pid
	EXPECT_TRUE(ttyinfo_prefer(&b, &a));
	lb.l_stat = LSRUN;
	EXPECT_TRUE(ttyinfo_prefer(&a, &b));		// only b runs
	la.l_stat = LSONPROC;
	a.p_estcpu = 7;
	b.p_estcpu = 9;
	EXPECT_TRUE(ttyinfo_prefer(&a, &b));		// both run: larger estimate
	b.p_estcpu = 7;
	EXPECT_FALSE(ttyinfo_prefer(&a, &b));		// equal: larger pid
	la.l_stat = lb.l_stat = LSSLEEP;
	a.p_stat = SZOMB;
	EXPECT_TRUE(ttyinfo_prefer(&a, &b));		// a zombie gives way
	a.p_stat = SACTIVE;
	b.p_stat = SZOMB;
	b.p_pid = 50;
	// Being a zombie is decided before the pid: b loses although 50 is larger than 10.
	EXPECT_FALSE(ttyinfo_prefer(&a, &b));
}

/* ---- Life cycle ---- */

TEST_F(TtyRead, CarrierLossHangsUpTheLeader)
{
	tp->t_cflag &= ~CLOCAL;
	feed("abc");
	// Losing the carrier flushes the input and sends SIGHUP to the session leader alone, not to
	// its group. The 0 tells the caller that the connection is gone.
	EXPECT_EQ(0, ttymodem(tp, 0));
	ASSERT_EQ(1u, signals().size());
	EXPECT_EQ(SIGHUP, signals()[0].signo);
	EXPECT_EQ(leader, signals()[0].target);
	EXPECT_FALSE(signals()[0].group);
	EXPECT_EQ(0, tp->t_rawq.cq_count);
	EXPECT_EQ(1, ttymodem(tp, 0));		// already off
	EXPECT_EQ(1, ttymodem(tp, 1));
	EXPECT_TRUE(tp->t_state & TTS_CARRIER);
	// With CLOCAL set, a carrier drop is no longer a hang-up: the call returns 1 and the signal
	// count stays at one.
	tp->t_cflag |= CLOCAL;
	EXPECT_EQ(1, ttymodem(tp, 0));
	EXPECT_EQ(1u, signals().size());
	tp->t_state |= TTS_CARRIER;
}

TEST_F(TtyRead, NullModem)
{
	tp->t_cflag &= ~CLOCAL;
	EXPECT_EQ(0, nullmodem(tp, 0));
	ASSERT_EQ(1u, signals().size());
	EXPECT_EQ(SIGHUP, signals()[0].signo);
	EXPECT_EQ(1, nullmodem(tp, 1));
	// With MDMBUF set, a drop does not end the connection, so the result is 1 where it was 0
	// above.
	tp->t_cflag |= MDMBUF;
	EXPECT_EQ(1, nullmodem(tp, 0));
	tp->t_state |= TTS_CARRIER;
}

TEST_F(TtyRead, DialOutRules)
{
	// One row: the state before, whether the open is a dial-out, whether it is non-blocking, the
	// result and the state afterwards. A terminal already open for dial-in refuses dial-out, and
	// one marked for dial-out refuses the other kind; a refusal leaves the state alone.
	struct Case { int state; int dialout, nonblock; int error; int after; };
	const Case cases[] = {
		{TTS_OPEN, 1, 0, EBUSY, TTS_OPEN},
		{TTS_OPEN | TTS_DIALOUT, 1, 0, 0, TTS_OPEN | TTS_DIALOUT},
		{0, 1, 0, 0, TTS_DIALOUT},
		{TTS_DIALOUT, 0, 1, EBUSY, TTS_DIALOUT},
		{0, 0, 1, 0, 0},
		{TTS_CARRIER, 0, 0, 0, TTS_CARRIER},
	};
	for (const Case &c : cases) {
		tp->t_state = c.state;
		EXPECT_EQ(c.error, ttyopen(tp, c.dialout, c.nonblock)) << c.state;
		EXPECT_EQ(c.after, tp->t_state) << c.state;
	}
	tp->t_state = 0;
	tp->t_cflag &= ~CLOCAL;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		// The waiting opener is counted while it sleeps, and the count must be back at 0 once the
		// open returns.
		EXPECT_EQ(1, tp->t_wopen);
		tp->t_state |= TTS_CARRIER;
		return 0;
	});
	EXPECT_EQ(0, ttyopen(tp, 0, 0));
	EXPECT_EQ(0, tp->t_wopen);
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ("ttyopn", vxhost::sleeps()[0].wmesg);
	EXPECT_EQ(25 | PCATCH, vxhost::sleeps()[0].pri);
	// ttyopen waits for the carrier but does not mark the terminal open, so the bit is put back
	// here.
	tp->t_state |= TTS_OPEN;
}

TEST_F(TtyRead, CloseClearsConsoleSessionAndState)
{
	constty = tp;
	// Kept in a local because closing clears t_session, and the dropped reference is checked
	// through it afterwards.
	struct session *s = tp->t_session;
	int count = s->s_count;
	int16_t gen = tp->t_gen;
	feed("abc");
	EXPECT_EQ(0, ttyclose(tp));
	EXPECT_EQ(nullptr, constty);
	EXPECT_EQ(gen + 1, tp->t_gen);
	EXPECT_EQ(nullptr, tp->t_session);
	EXPECT_EQ(nullptr, tp->t_pgrp);
	EXPECT_EQ(count - 1, s->s_count);
	EXPECT_EQ(0, tp->t_state);
	EXPECT_EQ(0, tp->t_rawq.cq_count);
	(void)ttylopen(0, tp);
	tp->t_state |= TTS_CARRIER;
}

TEST_F(TtyRead, AttachDetachCount)
{
	int n = tty_count;
	tty_attach(tp);
	EXPECT_EQ(tp, list_first(&ttylist));
	EXPECT_EQ(n + 1, tty_count);
	tty_detach(tp);
	EXPECT_EQ(n, tty_count);
	tty t{};
	// The panic needs a count of zero, so it can be tried only when no other terminal was attached
	// beforehand.
	if (n == 0) {
		EXPECT_THROW(tty_detach(&t), vxhost::Panic);
	}
	tty_count = n;
	EXPECT_THROW(ttrstrt(nullptr), vxhost::Panic);
}
