// The terminal core: the terminal list and records, the open/close protocol with carrier
// and dial-out rules, and the termios discipline's input processing with echo and
// editing. Queue and state changes happen at spltty: drivers feed input, start output
// and report carrier from their interrupt handlers.
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/prf_services.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "machine/intr.h"

KERNEL_BEGIN

POOL_INIT(tty_pool, sizeof(struct tty), 0, 0, 0, "ttypl", nullptr);

ListHead<tty> ttylist;
int tty_count;
struct tty *constty;
uint64_t tk_nin, tk_nout, tk_rawcc, tk_cancc;

const u_char ttydefchars[NCCS] = {
	4, VDISABLE, VDISABLE, 0x7f, 0x17, 0x15, 0x12, VDISABLE, 3, 0x1c,
	0x1a, 0x19, 0x11, 0x13, 0x16, 0x0f, 1, 0, 0x14, VDISABLE,
};

namespace {

constexpr u_char
class_of(int c)
{
	if (c == 8)
		return CC_BACKSPACE;
	if (c == 9)
		return CC_TAB;
	if (c == 10)
		return CC_NEWLINE;
	if (c == 12)
		return CC_VTAB;
	if (c == 13)
		return CC_RETURN;
	if (c < 32 || c == 127)
		return CC_CONTROL;
	return CC_ORDINARY;
}

constexpr bool
alnum(int c)
{
	return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
	    c == '_' || c >= 128;
}

struct char_table {
	u_char t[256];
};

constexpr char_table
make_char_type()
{
	char_table ct{};
	for (int c = 0; c < 256; c++)
		ct.t[c] = (u_char)(class_of(c) | (alnum(c) ? CC_ALNUM : 0));
	return ct;
}

constexpr char_table char_type_table = make_char_type();

}

const u_char char_type[256] = {
#define R(i) char_type_table.t[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), \
	R8(i + 56)
	R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};
static_assert(char_type_table.t['a'] == CC_ALNUM && char_type_table.t[9] == CC_TAB &&
    char_type_table.t[127] == CC_CONTROL && char_type_table.t[200] == CC_ALNUM,
    "character classes");

/* ---- Signals to the terminal's processes ---- */

namespace {

void
signal_fg(struct tty *tp, int sig)
{
	if (tp->t_pgrp != nullptr)
		pgsignal(tp->t_pgrp, sig, 1);
}

void
hangup_leader(struct tty *tp)
{
	if (tp->t_session != nullptr && tp->t_session->s_leader != nullptr)
		psignal1(tp->t_session->s_leader, SIGHUP, 1);
}

void
device_stop(struct tty *tp, int rw)
{
	const struct cdevsw *cd = cdevsw_lookup(tp->t_dev);
	if (cd != nullptr && cd->d_stop != nullptr)
		cd->d_stop(tp, rw);
}

}

/* ---- The list and the records ---- */

void
tty_init(void)
{
	ttyldisc_init();
}

struct tty *
ttymalloc(void)
{
	struct tty *tp = static_cast<struct tty *>(pool_get(&tty_pool, PR_MAYSLEEP));
	memset(tp, 0, sizeof(*tp));
	callout_init(&tp->t_rstrt_ch);
	(void)clalloc(&tp->t_rawq, TTY_QSIZE, 1);
	(void)clalloc(&tp->t_canq, TTY_QSIZE, 1);
	(void)clalloc(&tp->t_outq, TTY_QSIZE, 0);
	tp->t_linesw = linesw != nullptr ? linesw[0] : &termios_disc;
	return tp;
}

void
ttyfree(struct tty *tp)
{
	callout_stop(&tp->t_rstrt_ch);
	clfree(&tp->t_rawq);
	clfree(&tp->t_canq);
	clfree(&tp->t_outq);
	pool_put(&tty_pool, tp);
}

void
tty_attach(struct tty *tp)
{
	list_insert_head(&ttylist, tp, &tty::tty_link);
	tty_count++;
}

void
tty_detach(struct tty *tp)
{
	if (--tty_count < 0)
		panic("tty_detach: tty_count < 0");
	list_remove(tp, &tty::tty_link);
}

void
ttychars(struct tty *tp)
{
	memcpy(tp->t_cc, ttydefchars, sizeof(ttydefchars));
}

struct pgrp *tty_pgrp(const struct tty *tp) { return tp->t_pgrp; }
struct session *tty_session(const struct tty *tp) { return tp->t_session; }
void tty_clear_pgrp(struct tty *tp) { tp->t_pgrp = nullptr; }
void tty_clear_session(struct tty *tp) { tp->t_session = nullptr; }

/* ---- Open, close and carrier ---- */

int
ttyopen(struct tty *tp, int dialout, int nonblock)
{
	SplGuard s(spltty());
	if (dialout) {
		if ((tp->t_state & TTS_OPEN) && !(tp->t_state & TTS_DIALOUT))
			return EBUSY;
		tp->t_state |= TTS_DIALOUT;
		return 0;
	}
	if (nonblock)
		return (tp->t_state & TTS_DIALOUT) ? EBUSY : 0;
	while ((tp->t_state & TTS_DIALOUT) || !tty_connected(tp)) {
		tp->t_wopen++;
		int error = ttysleep(tp, &tp->t_rawq, 25 | PCATCH, "ttyopn", 0);
		tp->t_wopen--;
		if (error != 0)
			return error;
	}
	return 0;
}

int
ttylopen(dev_t dev, struct tty *tp)
{
	SplGuard s(spltty());
	tp->t_dev = dev;
	if (!(tp->t_state & TTS_OPEN)) {
		tp->t_state |= TTS_OPEN;
		tp->t_flags = 0;
		memset(&tp->t_winsize, 0, sizeof(tp->t_winsize));
	}
	return 0;
}

int
ttyclose(struct tty *tp)
{
	if (constty == tp)
		constty = nullptr;
	ttyflush(tp, TTY_FREAD | TTY_FWRITE);
	tp->t_gen++;
	tp->t_pgrp = nullptr;
	if (tp->t_session != nullptr) {
		struct session *sess = tp->t_session;
		tp->t_session = nullptr;
		session_rele(sess);
	}
	tp->t_state = 0;
	return 0;
}

int
ttylclose(struct tty *tp, int flags)
{
	if (flags & FF_NONBLOCK)
		ttyflush(tp, TTY_FREAD | TTY_FWRITE);
	else
		(void)ttywflush(tp);
	return 0;
}

int
ttymodem(struct tty *tp, int on)
{
	if (on) {
		if (!(tp->t_state & TTS_CARRIER)) {
			tp->t_state |= TTS_CARRIER;
			ttwakeup(tp);
		}
		return 1;
	}
	if (!(tp->t_state & TTS_CARRIER))
		return 1;
	tp->t_state &= ~TTS_CARRIER;
	if ((tp->t_state & TTS_OPEN) && !tty_connected(tp)) {
		hangup_leader(tp);
		ttyflush(tp, TTY_FREAD | TTY_FWRITE);
		return 0;
	}
	return 1;
}

int
nullmodem(struct tty *tp, int on)
{
	if (on) {
		tp->t_state |= TTS_CARRIER;
		return 1;
	}
	tp->t_state &= ~TTS_CARRIER;
	if (tp->t_cflag & (CLOCAL | MDMBUF))
		return 1;
	hangup_leader(tp);
	return 0;
}

/* ---- Flushing, waking and sleeping ---- */

void
ttyflush(struct tty *tp, int rw)
{
	SplGuard s(spltty());
	if (rw & TTY_FREAD) {
		ndflush(&tp->t_canq, tp->t_canq.cq_count);
		ndflush(&tp->t_rawq, tp->t_rawq.cq_count);
		tp->t_state &= ~TTS_EDITSTATE;
		tp->echo_count = 0;
		tp->echo_column = 0;
		ttwakeup(tp);
	}
	if (rw & TTY_FWRITE) {
		tp->t_state &= ~TTS_STOPPED;
		device_stop(tp, rw);
		ndflush(&tp->t_outq, tp->t_outq.cq_count);
		wakeup(&tp->t_outq);
		selwakeup(&tp->t_wsel);
		knote(tp->t_wsel.sel_klist, 0);
	}
}

void
ttwakeup(struct tty *tp)
{
	selwakeup(&tp->t_rsel);
	knote(tp->t_rsel.sel_klist, 0x1000000);
	if (tp->t_state & TTS_ASYNC)
		signal_fg(tp, SIGIO);
	wakeup(&tp->t_rawq);
}

int
ttysleep(struct tty *tp, const volatile void *chan, int pri, const char *wmesg, int timo)
{
	int16_t gen = tp->t_gen;
	int error = tsleep(chan, pri, wmesg, timo);
	if (error != 0)
		return error;
	return tp->t_gen == gen ? 0 : ERESTART;
}

/* ---- Echo and erase ---- */

namespace {

void
echo_char(int c, struct tty *tp)
{
	if (!(tp->t_state & TTS_COUNTTAB))
		tp->t_lflag &= ~FLUSHO;
	if (tp->t_lflag & EXTPROC)
		return;
	if (!(tp->t_lflag & ECHO) && !((tp->t_lflag & ECHONL) && (c & 0xff) == '\n'))
		return;
	int b = c & 0xff;
	if ((tp->t_lflag & ECHOCTL) &&
	    ((b < 32 && c != '\t' && c != '\n') || b == 127)) {
		(void)ttyoutput('^', tp);
		b = b == 127 ? '?' : b + 64;
		c = b;
	}
	(void)ttyoutput(c, tp);
}

void
erase_cells(struct tty *tp, int n)
{
	while (n-- > 0) {
		(void)ttyoutput('\b', tp);
		(void)ttyoutput(' ', tp);
		(void)ttyoutput('\b', tp);
	}
}

/* Re-echoes the raw queue silently from echo_column and backs up over the tab. */
void
rub_tab(struct tty *tp)
{
	int s = spltty();
	int saved = tp->t_column;
	tp->t_state |= TTS_COUNTTAB;
	tp->t_lflag |= FLUSHO;
	tp->t_column = tp->echo_column;
	int c;
	for (u_char *cp = firstc(&tp->t_rawq, &c); cp != nullptr; cp = nextc(&tp->t_rawq, cp, &c))
		echo_char(c, tp);
	tp->t_lflag &= ~FLUSHO;
	tp->t_state &= ~TTS_COUNTTAB;
	splx(s);
	int n = saved - tp->t_column;
	if (n > 8)
		n = 8;
	tp->t_column = (uint16_t)saved;
	while (n-- > 0)
		(void)ttyoutput('\b', tp);
}

void
input_block(struct tty *tp)
{
	if (tp->t_rawq.cq_count > TTY_INPUT_LIMIT) {
		ttyflush(tp, TTY_FREAD | TTY_FWRITE);
		tp->t_state &= ~TTS_INBLOCKED;
	}
	int total = tp->t_rawq.cq_count + tp->t_canq.cq_count;
	if (total < TTY_INPUT_BLOCK || (tp->t_state & TTS_INBLOCKED))
		return;
	if ((tp->t_lflag & ICANON) && tp->t_canq.cq_count == 0)
		return;
	if ((tp->t_iflag & IXOFF) && tp->t_cc[VSTOP] != VDISABLE &&
	    putc(tp->t_cc[VSTOP], &tp->t_outq) == 0) {
		tp->t_state |= TTS_INBLOCKED;
		ttstart(tp);
	}
	if ((tp->t_cflag & CHWFLOW) && tp->t_hwiflow != nullptr && tp->t_hwiflow(tp, 1) != 0)
		tp->t_state |= TTS_INBLOCKED;
}

/* Puts the three quoted characters 0377, 0, c of a marked error. */
void
mark_error(struct tty *tp, int c)
{
	(void)putc(0377 | CQ_QUOTE, &tp->t_rawq);
	(void)putc(0 | CQ_QUOTE, &tp->t_rawq);
	(void)putc(c | CQ_QUOTE, &tp->t_rawq);
}

bool
ends_line(const struct tty *tp, int c)
{
	if (c & CQ_QUOTE)
		return false;
	return c == '\n' || tty_cc_is(tp, c, VEOF) || tty_cc_is(tp, c, VEOL) ||
	    ((tp->t_lflag & IEXTEN) && tty_cc_is(tp, c, VEOL2));
}

void
rub_blanks_and_word(struct tty *tp)
{
	int c;
	for (;;) {
		c = unputc(&tp->t_rawq);
		if (c == -1)
			return;
		if (c != ' ' && c != '\t')
			break;
		ttyrub(c, tp);
	}
	ttyrub(c, tp);
	c = unputc(&tp->t_rawq);
	if (c == -1)
		return;
	if (c == ' ' || c == '\t') {
		(void)putc(c, &tp->t_rawq);
		return;
	}
	bool ctype = (char_type[c & 0xff] & CC_ALNUM) != 0;
	for (;;) {
		ttyrub(c, tp);
		c = unputc(&tp->t_rawq);
		if (c == -1)
			return;
		if (c == ' ' || c == '\t' || ((tp->t_lflag & ALTWERASE) &&
		    ((char_type[c & 0xff] & CC_ALNUM) != 0) != ctype))
			break;
	}
	(void)putc(c, &tp->t_rawq);
}

/* Step 11's restart: output runs again. */
int
input_restart(struct tty *tp)
{
	tp->t_lflag &= ~FLUSHO;
	tp->t_state &= ~TTS_STOPPED;
	ttstart(tp);
	return 0;
}

/* Step 11: restart output unless it stays stopped. */
int
input_end(struct tty *tp)
{
	if ((tp->t_state & TTS_STOPPED) && !(tp->t_iflag & IXANY) &&
	    tp->t_cc[VSTART] != tp->t_cc[VSTOP])
		return 0;
	return input_restart(tp);
}

/* Step 3: error bits; -1 when the character is consumed, else the byte to go on with. */
int
input_errors(int c, struct tty *tp, bool *doubled)
{
	uint32_t iflag = tp->t_iflag;
	*doubled = false;
	if (c & TTYIN_ERRORS) {
		int err = c & TTYIN_ERRORS;
		c &= ~TTYIN_ERRORS;
		if ((err & TTYIN_FRAMING) && c == 0) {
			if (iflag & IGNBRK)
				return -1;
			if (iflag & BRKINT) {
				ttyflush(tp, TTY_FREAD | TTY_FWRITE);
				signal_fg(tp, SIGINT);
				return -1;
			}
			if (iflag & PARMRK) {
				mark_error(tp, c);
				return -1;
			}
			return 0;
		}
		if ((err & TTYIN_FRAMING) || ((err & TTYIN_PARITY) && (iflag & INPCK))) {
			if (iflag & IGNPAR)
				return -1;
			if (iflag & PARMRK) {
				mark_error(tp, c);
				return -1;
			}
			return 0;
		}
		return c;
	}
	if (c == 0377 && (iflag & (ISTRIP | IGNPAR | INPCK | PARMRK)) == (INPCK | PARMRK)) {
		(void)putc(0377 | CQ_QUOTE, &tp->t_rawq);
		(void)putc(0377 | CQ_QUOTE, &tp->t_rawq);
		*doubled = true;
	}
	return c;
}

enum class special { go_on, end, restart, done };

/* Step 6: literal next, discard, signals, flow control, return and newline mapping. */
special
input_special(int &c, struct tty *tp)
{
	uint32_t lflag = tp->t_lflag;
	if (tp->t_state & TTS_LITERAL) {
		c |= CQ_QUOTE;
		tp->t_state &= ~TTS_LITERAL;
	}
	if (lflag & IEXTEN) {
		if (tty_cc_is(tp, c, VLNEXT)) {
			if (lflag & ECHO) {
				if (lflag & ECHOE) {
					(void)ttyoutput('^', tp);
					(void)ttyoutput('\b', tp);
				} else {
					echo_char(c, tp);
				}
			}
			tp->t_state |= TTS_LITERAL;
			return special::end;
		}
		if (tty_cc_is(tp, c, VDISCARD)) {
			if (lflag & FLUSHO) {
				tp->t_lflag &= ~FLUSHO;
			} else {
				ttyflush(tp, TTY_FWRITE);
				echo_char(c, tp);
				if (tp->t_rawq.cq_count + tp->t_canq.cq_count)
					ttyretype(tp);
				tp->t_lflag |= FLUSHO;
			}
			ttstart(tp);
			return special::done;
		}
	}
	if (lflag & ISIG) {
		if (tty_cc_is(tp, c, VINTR) || tty_cc_is(tp, c, VQUIT)) {
			if (!(lflag & NOFLSH))
				ttyflush(tp, TTY_FREAD | TTY_FWRITE);
			echo_char(c, tp);
			signal_fg(tp, tty_cc_is(tp, c, VINTR) ? SIGINT : SIGQUIT);
			return special::end;
		}
		if (tty_cc_is(tp, c, VSUSP)) {
			if (!(lflag & NOFLSH))
				ttyflush(tp, TTY_FREAD);
			echo_char(c, tp);
			signal_fg(tp, SIGTSTP);
			return special::end;
		}
	}
	if (tp->t_iflag & IXON) {
		if (tty_cc_is(tp, c, VSTOP)) {
			if (!(tp->t_state & TTS_STOPPED)) {
				tp->t_state |= TTS_STOPPED;
				device_stop(tp, 0);
				return special::done;
			}
			if (tp->t_cc[VSTART] == tp->t_cc[VSTOP])
				return special::end;
			return special::done;
		}
		if (tty_cc_is(tp, c, VSTART))
			return special::restart;
	}
	if (c == '\r') {
		if (tp->t_iflag & IGNCR)
			return special::end;
		if (tp->t_iflag & ICRNL)
			c = '\n';
	} else if (c == '\n' && (tp->t_iflag & INLCR)) {
		c = '\r';
	}
	return special::go_on;
}

/* Step 7: canonical editing; true when the character was an editing one. */
bool
input_edit(int c, struct tty *tp)
{
	uint32_t lflag = tp->t_lflag;
	if (tty_cc_is(tp, c, VERASE)) {
		if (tp->t_rawq.cq_count)
			ttyrub(unputc(&tp->t_rawq), tp);
		return true;
	}
	if (tty_cc_is(tp, c, VKILL)) {
		if ((lflag & ECHOKE) && tp->t_rawq.cq_count == tp->echo_count &&
		    !(lflag & ECHOPRT)) {
			while (tp->t_rawq.cq_count)
				ttyrub(unputc(&tp->t_rawq), tp);
		} else {
			echo_char(c, tp);
			if (lflag & (ECHOK | ECHOKE))
				echo_char('\n', tp);
			ndflush(&tp->t_rawq, tp->t_rawq.cq_count);
			tp->echo_count = 0;
		}
		tp->t_state &= ~TTS_EDITSTATE;
		return true;
	}
	if ((lflag & IEXTEN) && tty_cc_is(tp, c, VWERASE)) {
		rub_blanks_and_word(tp);
		return true;
	}
	if (tty_cc_is(tp, c, VREPRINT)) {
		ttyretype(tp);
		return true;
	}
	if (tty_cc_is(tp, c, VSTATUS)) {
		if (!(lflag & NOKERNINFO))
			ttyinfo(tp);
		if (lflag & ISIG)
			signal_fg(tp, SIGINFO);
		return true;
	}
	return false;
}

/* Steps 9 and 10: store, then wake or finish the line and echo. */
void
input_store(int c, struct tty *tp)
{
	if (putc(c, &tp->t_rawq) != 0)
		return;
	if (!(tp->t_lflag & ICANON)) {
		ttwakeup(tp);
		echo_char(c, tp);
		return;
	}
	if (ends_line(tp, c)) {
		tp->echo_count = 0;
		catq(&tp->t_rawq, &tp->t_canq);
		ttwakeup(tp);
	} else {
		if (tp->echo_count++ == 0)
			tp->echo_column = tp->t_column;
	}
	if (tp->t_state & TTS_ERASING) {
		tp->t_state &= ~TTS_ERASING;
		(void)ttyoutput('/', tp);
	}
	int before = tp->t_column;
	echo_char(c, tp);
	if (tty_cc_is(tp, c, VEOF) && (tp->t_lflag & ECHO)) {
		int n = tp->t_column - before;
		if (n > 2)
			n = 2;
		while (n-- > 0)
			(void)ttyoutput('\b', tp);
	}
}

/* Input processing of one character word; at spltty. */
int
ttyinput_locked(int c, struct tty *tp)
{
	if (tp->t_lflag & PENDIN)
		ttypend(tp);
	if (!(tp->t_lflag & ICANON)) {
		tk_rawcc++;
		tp->t_rawcc++;
	} else {
		tk_cancc++;
		tp->t_cancc++;
	}
	tk_nin++;

	bool doubled;
	c = input_errors(c, tp, &doubled);
	if (c < 0)
		return 0;
	if (doubled)
		return input_end(tp);
	if ((tp->t_iflag & IXOFF) || (tp->t_cflag & CHWFLOW))
		input_block(tp);
	if (!(tp->t_state & TTS_RETYPING) && (tp->t_iflag & ISTRIP))
		c &= ~0x80;
	if (!(tp->t_lflag & EXTPROC)) {
		switch (input_special(c, tp)) {
		case special::go_on:
			break;
		case special::end:
			return input_end(tp);
		case special::restart:
			return input_restart(tp);
		case special::done:
			return 0;
		}
		if ((tp->t_lflag & ICANON) && input_edit(c, tp))
			return input_end(tp);
	}
	if (tp->t_rawq.cq_count + tp->t_canq.cq_count >= TTY_INPUT_LIMIT) {
		if (tp->t_iflag & IMAXBEL) {
			if (tp->t_outq.cq_count < tp->t_hiwat)
				(void)ttyoutput(7, tp);
		} else {
			ttyflush(tp, TTY_FREAD | TTY_FWRITE);
		}
		return input_end(tp);
	}
	input_store(c, tp);
	return input_end(tp);
}

}

int
ttyinput(int c, struct tty *tp)
{
	if (!(tp->t_cflag & CREAD))
		return 0;
	SplGuard s(spltty());
	return ttyinput_locked(c, tp);
}

void
ttyrub(int c, struct tty *tp)
{
	if (!(tp->t_lflag & ECHO) || (tp->t_lflag & EXTPROC))
		return;
	tp->t_lflag &= ~FLUSHO;
	if (tp->t_lflag & ECHOE) {
		if (tp->echo_count == 0) {
			ttyretype(tp);
			return;
		}
		if (c == ('\t' | CQ_QUOTE) || c == ('\n' | CQ_QUOTE)) {
			erase_cells(tp, 2);
		} else {
			switch (char_type[c & 0xff] & 0x3f) {
			case CC_ORDINARY:
				erase_cells(tp, 1);
				break;
			case CC_TAB:
				if (tp->echo_count < tp->t_rawq.cq_count) {
					ttyretype(tp);
					return;
				}
				rub_tab(tp);
				break;
			default:
				if (tp->t_lflag & ECHOCTL)
					erase_cells(tp, 2);
				break;
			}
		}
	} else if (tp->t_lflag & ECHOPRT) {
		if (!(tp->t_state & TTS_ERASING)) {
			(void)ttyoutput('\\', tp);
			tp->t_state |= TTS_ERASING;
		}
		echo_char(c, tp);
	} else {
		echo_char(tp->t_cc[VERASE], tp);
	}
	tp->echo_count--;
}

void
ttyretype(struct tty *tp)
{
	if (tp->t_cc[VREPRINT] != VDISABLE)
		echo_char(tp->t_cc[VREPRINT], tp);
	(void)ttyoutput('\n', tp);
	int s = spltty();
	int c;
	for (u_char *cp = firstc(&tp->t_canq, &c); cp != nullptr; cp = nextc(&tp->t_canq, cp, &c))
		echo_char(c, tp);
	for (u_char *cp = firstc(&tp->t_rawq, &c); cp != nullptr; cp = nextc(&tp->t_rawq, cp, &c))
		echo_char(c, tp);
	tp->t_state &= ~TTS_ERASING;
	splx(s);
	tp->echo_count = (uint16_t)tp->t_rawq.cq_count;
	tp->echo_column = 0;
}

namespace {
/* The holding queue of ttypend; its walk never nests (PENDIN is cleared first). */
u_char pend_buf[TTY_QSIZE];
u_char pend_map[TTY_QSIZE / 8];
}

void
ttypend(struct tty *tp)
{
	tp->t_lflag &= ~PENDIN;
	tp->t_state |= TTS_RETYPING;
	struct char_queue held = {0, TTY_QSIZE, nullptr, nullptr, pend_buf, pend_buf + TTY_QSIZE,
		pend_map};
	catq(&tp->t_rawq, &held);
	int c;
	while ((c = getc(&held)) != -1)
		(void)ttyinput_locked(c, tp);
	tp->t_state &= ~TTS_RETYPING;
}

KERNEL_END
