// The terminal layer on the board: a test terminal driver (its start routine moves output
// to a buffer; input arrives from a callout at spltty, as a receive interrupt would feed
// it) and a kernel LWP in a session of its own reading through the termios discipline,
// polling the terminal as select's engine does and waiting on an event queue's read note.
#include "ktest.h"
#include "lwp_world.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/conf.h"
#include "kern/event.h"
#include "kern/select.h"
#include "kern/signal.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"

using namespace lwpworld;

namespace {

struct {
	char out[256];
	int nout;
	struct tty *tp;
	const char *feed;		/* what the callout delivers */
	bool close;			/* the callout closes the terminal instead */
	int feed_tick;
	int cur;			/* the read in progress */
	struct lwp *reader;
	int done;
	int sctty_error;
	bool sigint_pending;
	struct {
		int error;
		char got[32];
		int n;
		int end_tick;
		int feed_tick;
		const char *wmesg;	/* the reader's wait message when the callout ran */
	} r[7];
} tb;

struct callout feed_co;

/* The test terminal's device switch: only its tty entry, for the kqueue filter. */
struct tty *test_tty(dev_t) { return tb.tp; }
const struct cdevsw test_cdevsw = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	test_tty, nullptr, nullptr, nullptr, D_TTY};
int test_cmajor = -1;

void feed_input(void *);

/* An event queue of its own with one read note on the terminal. */
struct kqueue test_kq;
struct knote test_kn;

void
kevent_case(struct proc *)
{
	tailq_init(&test_kq.kq_active);
	test_kn.kn_kq = &test_kq;
	test_kn.kn_kevent.filter = EVFILT_READ;
	tb.cur = 6;
	tb.r[6].error = ttykqfilter(makedev(test_cmajor, 0), &test_kn);
	if (tb.r[6].error != 0)
		return;
	tb.feed = "kq\n";
	tb.close = false;
	callout_reset(&feed_co, 4, feed_input, nullptr);
	int sp = splhigh();
	while (test_kq.kq_count == 0) {
		test_kq.kq_flags |= KQ_SLEEPING;
		tb.r[6].error = tsleep(&test_kq, PSOCK | PCATCH, "kqread", 2 * hz);
		if (tb.r[6].error != 0)
			break;
	}
	splx(sp);
	tb.r[6].end_tick = hardclock_ticks;
	tb.r[6].n = (int)test_kn.kn_kevent.data;
	test_kn.kn_filtops->f_detach(&test_kn);
}

void
test_start(struct tty *tp)
{
	for (int c; (c = getc(&tp->t_outq)) != -1;)
		if (tb.nout < (int)sizeof(tb.out))
			tb.out[tb.nout++] = (char)c;
}

void
feed_input(void *)
{
	tb.r[tb.cur].wmesg = tb.reader->l_wmesg;
	tb.r[tb.cur].feed_tick = hardclock_ticks;
	int s = spltty();
	if (tb.close)
		(void)ttyclose(tb.tp);
	else
		for (const char *p = tb.feed; *p; p++)
			(void)tb.tp->t_linesw->l_rint((u_char)*p, tb.tp);
	splx(s);
}

int
read_into(int i, int n)
{
	struct iovec iov = {tb.r[i].got, (uint32_t)n};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)n;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	tb.r[i].error = tb.tp->t_linesw->l_read(tb.tp, &uio, 0);
	tb.r[i].n = n - (int)uio.uio_resid;
	tb.r[i].end_tick = hardclock_ticks;
	return tb.r[i].error;
}

/* Each read is started with the callout armed to feed (or close) a few ticks later. */
void
read_after(int i, int n, const char *feed, int ticks, bool close = false)
{
	tb.feed = feed;
	tb.close = close;
	tb.cur = i;
	callout_reset(&feed_co, ticks, feed_input, nullptr);
	(void)read_into(i, n);
}

void
reader(void *)
{
	struct proc *p = curlwp->l_proc;
	tb.reader = curlwp;
	(void)enterpgrp(p, p->p_pid, 1);
	tb.sctty_error = ttioctl(tb.tp, TIOCSCTTY, nullptr, FREAD, p);

	// A canonical read sleeps "ttyin" until a line arrives.
	read_after(0, 31, "abc\n", 5);
	// Erase and kill, with the echo of each.
	tb.nout = 0;
	read_after(1, 31, "ab\x7f" "c\x15xy\n", 3);
	// VMIN 5, VTIME 10: two characters, then a second of quiet.
	tb.tp->t_lflag &= ~(ICANON | ECHO);
	tb.tp->t_cc[VMIN] = 5;
	tb.tp->t_cc[VTIME] = 10;
	read_after(2, 31, "pq", 3);
	// A close during a sleeping read: ERESTART.
	tb.tp->t_lflag |= ICANON;
	read_after(3, 31, "", 3, true);

	// A poller as select's engine runs it: woken by the input path's selwakeup.
	tb.cur = 4;
	tb.feed = "z\n";
	tb.close = false;
	callout_reset(&feed_co, 4, feed_input, nullptr);
	for (;;) {
		const int ncoll = nselcoll;
		curlwp->l_flag |= L_SELECT;
		tb.r[4].n = ttpoll(tb.tp, POLLIN | POLLRDNORM, p);
		if (tb.r[4].n != 0)
			break;
		int sp = splhigh();
		if (!(curlwp->l_flag & L_SELECT) || nselcoll != ncoll) {
			splx(sp);
			continue;
		}
		curlwp->l_flag &= ~L_SELECT;
		tb.r[4].error = tsleep(&selwait, PSOCK | PCATCH, "select", 2 * hz);
		splx(sp);
		if (tb.r[4].error != 0)
			break;
	}
	curlwp->l_flag &= ~L_SELECT;
	tb.r[4].end_tick = hardclock_ticks;

	// A read note on the terminal is activated from the callout's input.
	ttyflush(tb.tp, TTY_FREAD);
	kevent_case(p);
	ttyflush(tb.tp, TTY_FREAD);

	// VINTR interrupts the foreground group: the sleeping read ends with the signal.
	(void)ttylopen(0, tb.tp);
	ttyflush(tb.tp, TTY_FREAD);
	tb.sctty_error |= ttioctl(tb.tp, TIOCSCTTY, nullptr, FREAD, p);
	read_after(5, 31, "\x03", 3);
	tb.sigint_pending = sigismember(&p->ps_siglist, SIGINT);
	{
		int sp = splhigh();
		sigdelset(&p->ps_siglist, SIGINT);
		ksiginfo_drain(p, nullptr);
		splx(sp);
	}

	tb.done = 1;
	wakeup(&tb.done);
	park();
}

}

void
tty_board(int *failures)
{
	memset(&tb, 0, sizeof tb);
	callout_init(&feed_co);
	struct tty *tp = ttymalloc();
	tb.tp = tp;
	tp->t_oproc = test_start;
	ttychars(tp);
	tp->t_iflag = ICRNL;
	tp->t_oflag = 0;
	tp->t_cflag = CREAD | CLOCAL;
	tp->t_lflag = ICANON | ECHO | ECHOE | ECHOKE | ISIG | IEXTEN;
	tp->t_ispeed = tp->t_ospeed = 9600;
	ttsetwater(tp);
	(void)ttylopen(0, tp);
	tty_attach(tp);

	int bmajor = -1;
	test_cmajor = -1;
	KT_CHECK_EQ(devsw_attach("ttytest", nullptr, &bmajor, &test_cdevsw, &test_cmajor), 0);
	memset(&test_kq, 0, sizeof test_kq);
	memset(&test_kn, 0, sizeof test_kn);
	{
		World w;
		w.p[0]->p_sigacts = &sigacts0;	// no handlers: SIGINT's default is what is posted
		w.start(0, reader, nullptr);
		wait_for(&tb.done, 1);

		KT_CHECK_EQ(tb.sctty_error, 0);
		KT_CHECK_EQ(tb.r[0].error, 0);
		KT_CHECK_EQ(tb.r[0].n, 4);
		KT_CHECK(memcmp(tb.r[0].got, "abc\n", 4) == 0);
		KT_CHECK(tb.r[0].wmesg != nullptr && strcmp(tb.r[0].wmesg, "ttyin") == 0);

		KT_CHECK_EQ(tb.r[1].error, 0);
		KT_CHECK_EQ(tb.r[1].n, 3);
		KT_CHECK(memcmp(tb.r[1].got, "xy\n", 3) == 0);
		static const char echo[] = "ab\b \bc\b \b\b \bxy\n";
		KT_CHECK_EQ(tb.nout, (int)sizeof(echo) - 1);
		KT_CHECK(memcmp(tb.out, echo, sizeof(echo) - 1) == 0);
		if (tb.nout != (int)sizeof(echo) - 1)
			for (int i = 0; i < tb.nout; i++)
				printf("  echo %d: 0x%x\n", i, tb.out[i]);

		KT_CHECK_EQ(tb.r[2].error, 0);
		KT_CHECK_EQ(tb.r[2].n, 2);
		KT_CHECK(memcmp(tb.r[2].got, "pq", 2) == 0);
		// One second after the last character, within the tick after.
		const int waited = tb.r[2].end_tick - tb.r[2].feed_tick;
		KT_CHECK(waited >= hz && waited <= hz + 1);
		if (!(waited >= hz && waited <= hz + 1))
			printf("  VTIME wait %d ticks, hz %d\n", waited, hz);

		KT_CHECK_EQ(tb.r[3].error, ERESTART);

		KT_CHECK_EQ(tb.r[4].error, 0);
		KT_CHECK_EQ(tb.r[4].n, POLLIN | POLLRDNORM);
		KT_CHECK(tb.r[4].wmesg != nullptr && strcmp(tb.r[4].wmesg, "select") == 0);
		KT_CHECK(tb.r[4].end_tick - tb.r[4].feed_tick <= 1);

		KT_CHECK_EQ(tb.r[6].error, 0);
		KT_CHECK_EQ(tb.r[6].n, 3);
		KT_CHECK_EQ(test_kq.kq_count, 1);
		KT_CHECK(test_kn.kn_status & KN_ACTIVE);
		KT_CHECK(tb.r[6].wmesg != nullptr && strcmp(tb.r[6].wmesg, "kqread") == 0);
		KT_CHECK(tb.r[6].end_tick - tb.r[6].feed_tick <= 1);
		KT_CHECK(tb.tp->t_rsel.sel_klist == nullptr);

		KT_CHECK(tb.r[5].error == EINTR || tb.r[5].error == ERESTART);
		KT_CHECK_EQ(tb.r[5].n, 0);
		KT_CHECK(tb.sigint_pending);
		KT_CHECK(tb.r[5].end_tick - tb.r[5].feed_tick <= 1);

		struct session *s = proc_session(w.p[0]);
		s->s_ttyp = nullptr;
		w.p[0]->p_flag &= ~P_CONTROLT;
		w.p[0]->p_sigacts = nullptr;
		(void)ttyclose(tp);
	}
	callout_stop(&feed_co);
	devsw_detach(nullptr, &test_cdevsw);
	tty_detach(tp);
	ttyfree(tp);
}
