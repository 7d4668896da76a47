// The termios discipline's data path: reading with the canonical and VMIN/VTIME rules,
// writing through output processing against the high-water mark, readiness for poll and
// kqueue; and the routines drivers and kernel printing use: starting and draining
// output, the watermarks, the speed table, kernel character output and the status line.
#include <cstdarg>

#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/proc_export.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

constexpr int TTIPRI = 25;
constexpr int TTOPRI = 26;
constexpr int OBUFSIZ = 100;
constexpr int KPRINT_SLACK = 200;	/* kernel output may exceed the high-water mark by this */

struct proc *
current_proc()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

bool
orphaned(const struct proc *p)
{
	return p->p_pgrp->pg_jobc == 0;
}

void
count_out(struct tty *tp, int n)
{
	tk_nout += (uint64_t)n;
	tp->t_outcc += n;
}

/* Steps of ttread that may wait: 0 read now, else the ticks to wait (-1: for ever). */
struct vtime_state {
	bool		started;
	struct timeval	stime;
	int		last_cc;
};

long
tenths_of_ticks_since(const struct timeval &start)
{
	struct timeval now = read_mono_time();
	long sec = now.tv_sec - start.tv_sec;
	long usec = now.tv_usec - start.tv_usec;
	if (usec < 0) {
		usec += 1000000;
		sec--;
	}
	return sec * 10 * hz + (usec / 100) * hz / 1000;
}

/* The non-canonical rule: 0 read now, -1 wait without a time-out, else the ticks. */
int
noncanon_wait(struct tty *tp, vtime_state &vt)
{
	int m = tp->t_cc[VMIN], t = tp->t_cc[VTIME];
	int qc = tp->t_rawq.cq_count;
	if (t == 0)
		return qc >= m ? 0 : -1;
	long slp = (long)t * hz;
	if (m > 0) {
		if (qc <= 0)
			return -1;
		if (qc >= m)
			return 0;
		if (!vt.started || qc > vt.last_cc) {
			vt.started = true;
			vt.stime = read_mono_time();
			vt.last_cc = qc;
		}
	} else {
		if (qc > 0)
			return 0;
		if (!vt.started) {
			vt.started = true;
			vt.stime = read_mono_time();
		}
	}
	long left = slp - tenths_of_ticks_since(vt.stime);
	if (left <= 0)
		return 0;
	return (int)((left + 9) / 10);
}

void
unblock_input(struct tty *tp)
{
	SplGuard s(spltty());
	if (!(tp->t_state & TTS_INBLOCKED) || tp->t_rawq.cq_count >= TTY_INPUT_UNBLOCK)
		return;
	if ((tp->t_iflag & IXOFF) && tp->t_cc[VSTART] != VDISABLE &&
	    putc(tp->t_cc[VSTART], &tp->t_outq) == 0) {
		tp->t_state &= ~TTS_INBLOCKED;
		ttstart(tp);
	}
	if ((tp->t_cflag & CHWFLOW) && tp->t_hwiflow != nullptr && tp->t_hwiflow(tp, 0) != 0)
		tp->t_state &= ~TTS_INBLOCKED;
}

bool
canon_line_end(const struct tty *tp, int c)
{
	return c == '\n' || tty_cc_is(tp, c, VEOF) || tty_cc_is(tp, c, VEOL) ||
	    ((tp->t_lflag & IEXTEN) && tty_cc_is(tp, c, VEOL2));
}

}

bool
tty_isbackground(const struct proc *p, const struct tty *tp)
{
	return tp->t_session != nullptr && tp->t_session == proc_session(p) &&
	    (p->p_flag & P_CONTROLT) && p->p_pgrp != tp->t_pgrp;
}

int
tty_readable_count(struct tty *tp)
{
	if (tp->t_lflag & PENDIN)
		ttypend(tp);
	int n = tp->t_canq.cq_count;
	if (!(tp->t_lflag & ICANON)) {
		n += tp->t_rawq.cq_count;
		if (n < tp->t_cc[VMIN] && tp->t_cc[VTIME] == 0)
			n = 0;
	}
	return n;
}

/* ---- Read ---- */

int
ttread(struct tty *tp, struct uio *uio, int flag)
{
	struct proc *p = current_proc();
	vtime_state vt = {};
	bool first = true;
	int error = 0;

	for (;;) {
		int s = spltty();
		if (tp->t_lflag & PENDIN)
			ttypend(tp);
		splx(s);

		if (p != nullptr && tty_isbackground(p, tp)) {
			if (sigismasked(p, SIGTTIN) || (p->p_flag & P_PPWAIT) || orphaned(p))
				return EIO;
			pgsignal(p->p_pgrp, SIGTTIN, 1);
			error = ttysleep(tp, &lbolt, TTIPRI | PCATCH | PNORELOCK, "ttybg", 0);
			if (error != 0)
				return error;
			continue;
		}

		s = spltty();
		struct char_queue *qp;
		int wait;
		if (!(tp->t_lflag & ICANON)) {
			qp = &tp->t_rawq;
			wait = noncanon_wait(tp, vt);
		} else {
			qp = &tp->t_canq;
			wait = qp->cq_count > 0 ? 0 : -1;
		}
		if (wait != 0) {
			bool connected = tty_connected(tp);
			if (!connected && (tp->t_state & TTS_OPEN)) {
				splx(s);
				return 0;
			}
			if (flag & IO_NDELAY) {
				splx(s);
				return EWOULDBLOCK;
			}
			error = ttysleep(tp, &tp->t_rawq, TTIPRI | PCATCH | PNORELOCK,
			    connected ? "ttyin" : "ttyopn", wait < 0 ? 0 : wait);
			splx(s);
			if (error == EWOULDBLOCK) {
				if (tp->t_cc[VMIN] == 0)
					return 0;
				error = 0;
			}
			if (error != 0)
				return error;
			continue;
		}
		splx(s);

		// Take the characters; a delayed suspend as the first one waits and starts over.
		bool restart = false;
		error = 0;
		while (uio->uio_resid > 0) {
			int c = getc(qp);
			if (c < 0)
				break;
			if (tty_cc_is(tp, c, VDSUSP) && (tp->t_lflag & (IEXTEN | ISIG)) == (IEXTEN | ISIG)) {
				if (tp->t_pgrp != nullptr)
					pgsignal(tp->t_pgrp, SIGTSTP, 1);
				if (first) {
					error = ttysleep(tp, &lbolt, TTIPRI | PCATCH | PNORELOCK, "ttybg", 0);
					if (error == 0)
						restart = true;
				}
				break;
			}
			first = false;
			if ((tp->t_lflag & ICANON) && tty_cc_is(tp, c, VEOF))
				break;
			error = ureadc(c & 0xff, uio);
			if (error != 0)
				break;
			if ((tp->t_lflag & ICANON) && canon_line_end(tp, c))
				break;
		}
		if (restart)
			continue;
		unblock_input(tp);
		return error;
	}
}

/* ---- Write ---- */

int
ttwrite(struct tty *tp, struct uio *uio, int flag)
{
	u_char obuf[OBUFSIZ];
	u_char *cp = obuf;
	int cc = 0;
	int hiwat = tp->t_hiwat;
	uint32_t start_resid = uio->uio_resid;
	int error = 0;
	struct proc *p = current_proc();

	for (;;) {
		int s = spltty();
		if (!tty_connected(tp)) {
			if (tp->t_state & TTS_OPEN) {
				splx(s);
				return EIO;
			}
			if (flag & IO_NDELAY) {
				splx(s);
				error = EWOULDBLOCK;
				break;
			}
			error = ttysleep(tp, &tp->t_rawq, TTIPRI | PCATCH | PNORELOCK, "ttyopn", 0);
			splx(s);
			if (error != 0)
				break;
			continue;
		}
		splx(s);

		if (p != nullptr && tty_isbackground(p, tp) && (tp->t_lflag & TOSTOP) &&
		    !(p->p_flag & P_PPWAIT) && !sigismasked(p, SIGTTOU)) {
			if (orphaned(p)) {
				error = EIO;
				break;
			}
			pgsignal(p->p_pgrp, SIGTTOU, 1);
			error = ttysleep(tp, &lbolt, TTIPRI | PCATCH | PNORELOCK, "ttybg", 0);
			if (error != 0)
				break;
			continue;
		}

		bool overfull = false, ovhiwat = false;
		while (uio->uio_resid > 0 || cc > 0) {
			if (tp->t_lflag & FLUSHO) {
				uio->uio_resid = 0;
				return 0;
			}
			if (tp->t_outq.cq_count > hiwat) {
				ovhiwat = true;
				break;
			}
			if (cc == 0) {
				cc = (int)(uio->uio_resid < OBUFSIZ ? uio->uio_resid : OBUFSIZ);
				cp = obuf;
				error = uiomove(cp, (size_t)cc, uio);
				if (error != 0) {
					cc = 0;
					break;
				}
			}
			s = spltty();
			while (cc > 0) {
				int ce;
				if (!(tp->t_oflag & OPOST)) {
					ce = cc;
				} else {
					ce = cc - scanc((u_int)cc, cp, char_type, 0x3f);
					if (ce == 0) {
						tp->echo_count = 0;
						if (ttyoutput(*cp, tp) >= 0) {
							overfull = true;
							break;
						}
						cp++;
						cc--;
						if ((tp->t_lflag & FLUSHO) || tp->t_outq.cq_count > hiwat) {
							ovhiwat = true;
							break;
						}
						continue;
					}
				}
				int left = b_to_q(cp, ce, &tp->t_outq);
				int stored = ce - left;
				tp->t_column = (uint16_t)(tp->t_column + stored);
				cp += stored;
				cc -= stored;
				count_out(tp, stored);
				tp->echo_count = 0;
				if (left > 0) {
					overfull = true;
					break;
				}
				if ((tp->t_lflag & FLUSHO) || tp->t_outq.cq_count > hiwat)
					break;
			}
			splx(s);
			if (overfull || ovhiwat)
				break;
			ttstart(tp);
		}
		if (error != 0 || (!overfull && !ovhiwat))
			break;
		if (overfull)
			hiwat = tp->t_outq.cq_count - 1;
		ttstart(tp);
		s = spltty();
		if (tp->t_outq.cq_count <= hiwat) {
			splx(s);
			continue;
		}
		if (flag & IO_NDELAY) {
			splx(s);
			error = uio->uio_resid + (uint32_t)cc == start_resid ? EWOULDBLOCK : 0;
			break;
		}
		tp->t_state |= TTS_OUTWAIT;
		error = ttysleep(tp, &tp->t_outq, TTOPRI | PCATCH | PNORELOCK, "ttyout", 0);
		splx(s);
		if (error != 0)
			break;
	}
	uio->uio_resid += (uint32_t)cc;
	return error;
}

/* ---- Output processing ---- */

int
ttyoutput(int c, struct tty *tp)
{
	c &= 0xff;
	uint32_t oflag = tp->t_oflag;
	bool discard = (tp->t_lflag & FLUSHO) != 0;
	if (!(oflag & OPOST)) {
		count_out(tp, 1);
		if (!discard && putc(c, &tp->t_outq) != 0)
			return c;
		return -1;
	}
	if (c == '\t' && (oflag & OXTABS) && !(tp->t_lflag & EXTPROC)) {
		int n = 8 - (tp->t_column & 7);
		if (discard) {
			tp->t_column = (uint16_t)(tp->t_column + n);
			return -1;
		}
		static const u_char spaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
		int s = spltty();
		int stored = n - b_to_q(spaces, n, &tp->t_outq);
		count_out(tp, stored);
		tp->t_column = (uint16_t)(tp->t_column + stored);
		splx(s);
		return stored < n ? c : -1;
	}
	if (c == 4 && (oflag & ONOEOT))
		return -1;
	if (c == '\n' && (oflag & ONLCR)) {
		count_out(tp, 1);
		if (!discard && putc('\r', &tp->t_outq) != 0)
			return c;
	} else if (c == '\r' && (oflag & OCRNL)) {
		c = '\n';
	} else if (c == '\r' && (oflag & ONOCR) && tp->t_column == 0) {
		return -1;
	}
	count_out(tp, 1);
	if (!discard && putc(c, &tp->t_outq) != 0)
		return c;
	switch (char_type[c] & 0x3f) {
	case CC_ORDINARY:
		tp->t_column++;
		break;
	case CC_BACKSPACE:
		if (tp->t_column > 0)
			tp->t_column--;
		break;
	case CC_NEWLINE:
		if (oflag & (ONLCR | ONLRET))
			tp->t_column = 0;
		break;
	case CC_RETURN:
		tp->t_column = 0;
		break;
	case CC_TAB:
		tp->t_column = (uint16_t)((tp->t_column | 7) + 1);
		break;
	default:
		break;
	}
	return -1;
}

int
ttstart(struct tty *tp)
{
	if (tp->t_oproc != nullptr)
		tp->t_oproc(tp);
	return 0;
}

void
ttrstrt(void *arg)
{
	struct tty *tp = static_cast<struct tty *>(arg);
	if (tp == nullptr)
		panic("ttrstrt");
	SplGuard s(spltty());
	tp->t_state &= ~TTS_TIMEOUT;
	ttstart(tp);
}

int
ttywait(struct tty *tp)
{
	SplGuard s(spltty());
	while ((tp->t_outq.cq_count > 0 || (tp->t_state & TTS_BUSY)) && tty_connected(tp) &&
	    tp->t_oproc != nullptr) {
		ttstart(tp);
		tp->t_state |= TTS_OUTWAIT;
		int error = ttysleep(tp, &tp->t_outq, TTOPRI | PCATCH, "ttyout", 0);
		if (error != 0)
			return error;
	}
	return 0;
}

int
ttywflush(struct tty *tp)
{
	int error = ttywait(tp);
	if (error == 0)
		ttyflush(tp, TTY_FREAD);
	return error;
}

/* ---- Readiness ---- */

int
ttpoll(struct tty *tp, int events, struct proc *p)
{
	SplGuard s(spltty());
	int revents = 0;
	if ((events & (POLLIN | POLLRDNORM)) && tty_readable_count(tp) > 0)
		revents |= events & (POLLIN | POLLRDNORM);
	if ((events & POLLOUT) && tp->t_outq.cq_count <= tp->t_lowat)
		revents |= POLLOUT;
	if ((events & POLLHUP) && !tty_connected(tp))
		revents |= POLLHUP;
	if (revents == 0) {
		if (events & (POLLIN | POLLHUP | POLLRDNORM))
			selrecord(p, &tp->t_rsel);
		if (events & POLLOUT)
			selrecord(p, &tp->t_wsel);
	}
	return revents;
}

namespace {

struct tty *
knote_tty(struct knote *kn)
{
	return static_cast<struct tty *>(kn->kn_hook);
}

void
tty_read_knote_detach(struct knote *kn)
{
	SplGuard s(spltty());
	klist_remove(&knote_tty(kn)->t_rsel.sel_klist, kn);
}

int
tty_read_knote_event(struct knote *kn, long)
{
	kn->kn_kevent.data = tty_readable_count(knote_tty(kn));
	return kn->kn_kevent.data > 0;
}

void
tty_write_knote_detach(struct knote *kn)
{
	SplGuard s(spltty());
	klist_remove(&knote_tty(kn)->t_wsel.sel_klist, kn);
}

int
tty_write_knote_event(struct knote *kn, long)
{
	struct tty *tp = knote_tty(kn);
	kn->kn_kevent.data = tp->t_outq.cq_size - tp->t_outq.cq_count;
	return tp->t_outq.cq_count <= tp->t_lowat && tty_connected(tp);
}

}

const struct filtops tty_rd_filtops = {1, nullptr, tty_read_knote_detach, tty_read_knote_event};
const struct filtops tty_wr_filtops = {1, nullptr, tty_write_knote_detach, tty_write_knote_event};

int
ttykqfilter(dev_t dev, struct knote *kn)
{
	const struct cdevsw *cd = cdevsw_lookup(dev);
	struct tty *tp = cd != nullptr && cd->d_tty != nullptr ? cd->d_tty(dev) : nullptr;
	if (tp == nullptr)
		return ENXIO;
	struct knote **list;
	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		list = &tp->t_rsel.sel_klist;
		kn->kn_filtops = &tty_rd_filtops;
		break;
	case EVFILT_WRITE:
		list = &tp->t_wsel.sel_klist;
		kn->kn_filtops = &tty_wr_filtops;
		break;
	default:
		return EPERM;
	}
	kn->kn_hook = tp;
	SplGuard s(spltty());
	klist_insert(list, kn);
	return 0;
}

/* ---- Kernel printing ---- */

namespace {

int
ttycheckoutq_locked(struct tty *tp, int wait)
{
	while (tp->t_outq.cq_count > tp->t_hiwat + KPRINT_SLACK) {
		ttstart(tp);
		if (!wait)
			return 0;
		tp->t_state |= TTS_OUTWAIT;
		if (ttysleep(tp, &tp->t_outq, 21 | PCATCH, "ttckoutq", hz) == EINTR)
			wait = 0;
	}
	return 1;
}

}

int
ttycheckoutq(struct tty *tp, int wait)
{
	SplGuard s(spltty());
	return ttycheckoutq_locked(tp, wait);
}

int
tputchar(int c, struct tty *tp)
{
	SplGuard s(spltty());
	if (!tty_connected(tp))
		return -1;
	if (c == '\n')
		(void)ttyoutput('\r', tp);
	(void)ttyoutput(c, tp);
	ttstart(tp);
	return 0;
}

void
ttyprintf_unlocked(struct tty *tp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	kprintf(fmt, TOTTY | 0x1000, tp, nullptr, ap);
	va_end(ap);
}

void
ttsetwater(struct tty *tp)
{
	tty_water w = tty_watermarks(tp->t_ospeed);
	tp->t_lowat = w.lowat;
	tp->t_hiwat = w.hiwat;
}

int
ttspeedtab(int speed, const struct speedtab *table)
{
	for (; table->sp_speed != -1; table++)
		if (table->sp_speed == speed)
			return table->sp_code;
	return -1;
}

/* ---- The status line ---- */

namespace {

bool
has_runnable(struct proc *p)
{
	for (struct lwp *l = list_first(&p->p_lwps); l != nullptr; l = list_next(l, &lwp::l_sibling))
		if (l->l_stat == LSRUN || l->l_stat == LSONPROC)
			return true;
	return false;
}

const char *
lwp_state_word(const struct lwp *l)
{
	if (l->l_stat == LSONPROC)
		return "running";
	if (l->l_stat == LSRUN)
		return "runnable";
	return l->l_wmesg != nullptr ? l->l_wmesg : "iowait";
}

void
rounded(struct timeval &tv)
{
	tv.tv_usec += 5000;
	if (tv.tv_usec >= 1000000) {
		tv.tv_sec++;
		tv.tv_usec -= 1000000;
	}
}

}

bool
ttyinfo_prefer(struct proc *a, struct proc *b)
{
	if (a == nullptr)
		return true;
	bool ra = has_runnable(a), rb = has_runnable(b);
	if (ra != rb)
		return rb;
	if (ra) {
		if (b->p_estcpu != a->p_estcpu)
			return b->p_estcpu > a->p_estcpu;
		return b->p_pid > a->p_pid;
	}
	bool za = a->p_stat == SZOMB, zb = b->p_stat == SZOMB;
	if (za && !zb)
		return true;
	if (zb && !za)
		return false;
	return b->p_pid > a->p_pid;
}

void
ttyinfo(struct tty *tp)
{
	if (ttycheckoutq_locked(tp, 0) == 0)
		return;
	unsigned x = (averunnable.ldavg[0] * 100 + 1024) >> FSHIFT;
	ttyprintf_unlocked(tp, "load: %d.%02d ", x / 100, x % 100);
	if (tp->t_session == nullptr) {
		ttyprintf_unlocked(tp, "not a controlling terminal\n");
	} else if (tp->t_pgrp == nullptr) {
		ttyprintf_unlocked(tp, "no foreground process group\n");
	} else if (list_empty(&tp->t_pgrp->pg_members)) {
		ttyprintf_unlocked(tp, "empty foreground process group\n");
	} else {
		struct proc *pick = nullptr;
		for (struct proc *p = list_first(&tp->t_pgrp->pg_members); p != nullptr;
		    p = list_next(p, &proc::p_pglist))
			if (ttyinfo_prefer(pick, p))
				pick = p;
		ttyprintf_unlocked(tp, " cmd: %s %d [", pick->p_comm, pick->p_pid);
		for (struct lwp *l = list_first(&pick->p_lwps); l != nullptr;) {
			struct lwp *next = list_next(l, &lwp::l_sibling);
			ttyprintf_unlocked(tp, "%s%s", lwp_state_word(l), next != nullptr ? " " : "] ");
			l = next;
		}
		struct timeval ut, st;
		calcru(pick, &ut, &st, nullptr);
		rounded(ut);
		rounded(st);
		ttyprintf_unlocked(tp, "%ld.%02ldu ", (long)ut.tv_sec, (long)(ut.tv_usec / 10000));
		ttyprintf_unlocked(tp, "%ld.%02lds ", (long)st.tv_sec, (long)(st.tv_usec / 10000));
		ttyprintf_unlocked(tp, "%d%% ", (int)(((pick->p_pctcpu * 10000 + 1024) >> FSHIFT) / 100));
		int kb = 0;
		if (pick->p_stat != SIDL && pick->p_stat != SZOMB && pick->p_vmspace != nullptr) {
			struct vmspace_sizes sz;
			vmspace_export_sizes(pick->p_vmspace, &sz);
			kb = (int)(sz.rss * 4096u / 1024u);
		}
		ttyprintf_unlocked(tp, "%dk\n", kb);
	}
	tp->echo_count = 0;
}

KERNEL_END
