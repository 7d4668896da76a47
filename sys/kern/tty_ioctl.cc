// The generic terminal control requests. A driver offers a request to its discipline
// first, then here; what is not known here goes to the translator of old requests.
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/prf_services.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

constexpr int TTOPRI = 26;
constexpr size_t LINED_NAME = 32;

/* The requests that first stop a caller in the background of the terminal. */
constexpr u_long background_requests[] = {
	TIOCDRAIN, TIOCSTART, TIOCCBRK, TIOCSBRK, TIOCSTI,
	0x80047401,			/* old-style: set the discipline word */
	TIOCFLUSH, TIOCSETD, TIOCSTAT,
	0x8004747d, 0x8004747e, 0x8004747f,	/* old-style: set, clear, or add local flags */
	0x80067409, 0x8006740a,		/* old-style: set the settings, with and without flush */
	0x80067411, 0x80067475,		/* old-style: set the special and the local characters */
	TIOCSWINSZ, TIOCSLINED, TIOCSETA, TIOCSETAW, TIOCSETAF,
};
static_assert(sizeof(background_requests) / sizeof(background_requests[0]) == 21,
    "the background set");

bool
stops_background(u_long cmd)
{
	for (u_long c : background_requests)
		if (c == cmd)
			return true;
	return false;
}

bool
is_ctty(const struct tty *tp, const struct proc *p)
{
	return (p->p_flag & P_CONTROLT) && tp->t_session != nullptr &&
	    tp->t_session == proc_session(p);
}

int
background_stop(struct tty *tp, struct proc *p)
{
	while (tty_isbackground(p, tp) && p->p_pgrp->pg_jobc != 0 && !(p->p_flag & P_PPWAIT)) {
		if (sigismasked(p, SIGTTOU))
			return 0;
		pgsignal(p->p_pgrp, SIGTTOU, 1);
		int error = ttysleep(tp, &lbolt, TTOPRI | PCATCH | PNORELOCK, "ttybg", 0);
		if (error != 0)
			return error;
	}
	return 0;
}

int
switch_discipline(struct tty *tp, struct linesw *lp, int flag)
{
	if (lp == nullptr)
		return ENXIO;
	if (lp == tp->t_linesw)
		return 0;
	SplGuard s(spltty());
	struct linesw *old = tp->t_linesw;
	(void)old->l_close(tp, flag);
	int error = lp->l_open(tp->t_dev, tp);
	if (error != 0) {
		(void)old->l_open(tp->t_dev, tp);
		return error;
	}
	tp->t_linesw = lp;
	return 0;
}

int
make_ctty(struct tty *tp, struct proc *p)
{
	struct session *sess = proc_session(p);
	if (sess->s_leader != p)
		return EPERM;
	if ((sess->s_ttyvp != nullptr || tp->t_session != nullptr) && tp->t_session != sess)
		return EPERM;
	if (tp->t_session == nullptr)
		session_hold(sess);
	tp->t_session = sess;
	tp->t_pgrp = p->p_pgrp;
	sess->s_ttyp = tp;
	p->p_flag |= P_CONTROLT;
	return 0;
}

int
set_owner(struct tty *tp, struct proc *p, int id)
{
	if (!is_ctty(tp, p))
		return ENOTTY;
	struct pgrp *pg;
	if (id < 0) {
		pg = pg_find(-id, PFIND_UNLOCK);
	} else {
		struct proc *q = p_find(id, PFIND_UNLOCK);
		if (q == nullptr)
			return ESRCH;
		pg = q->p_pgrp;
	}
	if (pg == nullptr)
		return EINVAL;
	if (pg->pg_session != proc_session(p))
		return EPERM;
	tp->t_pgrp = pg;
	return 0;
}

int
set_pgrp(struct tty *tp, struct proc *p, int pgid)
{
	struct pgrp *pg = pg_find(pgid, PFIND_UNLOCK);
	if (!is_ctty(tp, p))
		return ENOTTY;
	if (pg == nullptr)
		return EINVAL;
	if (pg->pg_session != proc_session(p))
		return EPERM;
	tp->t_pgrp = pg;
	return 0;
}

int
redirect_console(struct tty *tp, struct lwp *l, bool on)
{
	if (!on) {
		if (constty == tp)
			constty = nullptr;
		return 0;
	}
	if (constty != nullptr && constty != tp &&
	    (constty->t_state & (TTS_OPEN | TTS_CARRIER)) == (TTS_OPEN | TTS_CARRIER))
		return EBUSY;
	int error = tty_console_access(l);
	if (error != 0)
		return error;
	constty = tp;
	return 0;
}

int
simulate_input(struct tty *tp, struct proc *p, u_char c, int flag)
{
	if (p->p_cred->pc_ucred->cr_uid != 0) {
		if (!(flag & FREAD))
			return EPERM;
		if (!is_ctty(tp, p))
			return EACCES;
	}
	(void)tp->t_linesw->l_rint(c, tp);
	return 0;
}

int
set_termios(struct tty *tp, u_long cmd, struct termios *t)
{
	if (cmd == TIOCSETAW || cmd == TIOCSETAF) {
		int error = ttywait(tp);
		if (error != 0)
			return error;
		if (cmd == TIOCSETAF)
			ttyflush(tp, TTY_FREAD);
	}
	SplGuard s(spltty());
	if (!(t->c_cflag & CIGNORE)) {
		if (tp->t_param != nullptr) {
			int error = tp->t_param(tp, t);
			if (error != 0)
				return error;
		}
		tp->t_cflag = t->c_cflag;
		tp->t_ispeed = t->c_ispeed;
		tp->t_ospeed = t->c_ospeed;
		if (t->c_ospeed == 0 && tp->t_session != nullptr &&
		    tp->t_session->s_leader != nullptr)
			psignal1(tp->t_session->s_leader, SIGHUP, 1);
		ttsetwater(tp);
	}
	if (cmd != TIOCSETAF && ((t->c_lflag ^ tp->t_lflag) & ICANON)) {
		if (!(t->c_lflag & ICANON)) {
			catq(&tp->t_rawq, &tp->t_canq);
			struct char_queue q = tp->t_rawq;
			tp->t_rawq = tp->t_canq;
			tp->t_canq = q;
			tp->t_lflag &= ~PENDIN;
		} else {
			tp->t_lflag |= PENDIN;
			ttwakeup(tp);
		}
	}
	tp->t_iflag = t->c_iflag;
	tp->t_oflag = t->c_oflag;
	if (tp->t_lflag & EXTPROC)
		t->c_lflag |= EXTPROC;
	else
		t->c_lflag &= ~EXTPROC;
	tp->t_lflag = t->c_lflag | (tp->t_lflag & PENDIN);
	memcpy(tp->t_cc, t->c_cc, sizeof(t->c_cc));
	return 0;
}

int
out_int(caddr_t data, int v)
{
	*reinterpret_cast<int *>(data) = v;
	return 0;
}

}

int
ttioctl(struct tty *tp, u_long cmd, caddr_t data, int flag, struct proc *p)
{
	if (stops_background(cmd)) {
		int error = background_stop(tp, p);
		if (error != 0)
			return error;
	}
	int *ip = reinterpret_cast<int *>(data);
	switch (cmd) {
	case TIOCHPCL: {
		SplGuard s(spltty());
		tp->t_cflag |= HUPCL;
		return 0;
	}
	case TIOCEXCL: {
		SplGuard s(spltty());
		tp->t_state |= TTS_EXCLUSIVE;
		return 0;
	}
	case TIOCNXCL: {
		SplGuard s(spltty());
		tp->t_state &= ~TTS_EXCLUSIVE;
		return 0;
	}
	case TIOCDRAIN:
		return ttywait(tp);
	case TIOCSCTTY:
		return make_ctty(tp, p);
	case TIOCSTART: {
		SplGuard s(spltty());
		if ((tp->t_state & TTS_STOPPED) || (tp->t_lflag & FLUSHO)) {
			tp->t_lflag &= ~FLUSHO;
			tp->t_state &= ~TTS_STOPPED;
			ttstart(tp);
		}
		return 0;
	}
	case TIOCSTOP: {
		SplGuard s(spltty());
		if (!(tp->t_state & TTS_STOPPED)) {
			tp->t_state |= TTS_STOPPED;
			const struct cdevsw *cd = cdevsw_lookup(tp->t_dev);
			if (cd != nullptr && cd->d_stop != nullptr)
				cd->d_stop(tp, 0);
		}
		return 0;
	}
	case FIONSPACE:
		return out_int(data, tp->t_outq.cq_size - tp->t_outq.cq_count);
	case FIONWRITE:
	case TIOCOUTQ:
		return out_int(data, tp->t_outq.cq_count);
	case FIOGETOWN:
		if (!is_ctty(tp, p))
			return ENOTTY;
		return out_int(data, tp->t_pgrp != nullptr ? -tp->t_pgrp->pg_id : 0);
	case FIONREAD: {
		SplGuard s(spltty());
		return out_int(data, tty_readable_count(tp));
	}
	case TIOCGETD:
		return out_int(data, tp->t_linesw->l_no);
	case TIOCGSID:
		if (!is_ctty(tp, p))
			return ENOTTY;
		return out_int(data, tp->t_session->s_sid);
	case TIOCGPGRP:
		if (!is_ctty(tp, p))
			return ENOTTY;
		return out_int(data, tp->t_pgrp != nullptr ? tp->t_pgrp->pg_id : -1);
	case TIOCGWINSZ:
		memcpy(data, &tp->t_winsize, sizeof(tp->t_winsize));
		return 0;
	case TIOCGLINED:
		memset(data, 0, LINED_NAME);
		strlcpy(data, tp->t_linesw->l_name, LINED_NAME);
		return 0;
	case TIOCGETA:
		memcpy(data, &tp->t_termios, sizeof(struct termios));
		return 0;
	case TIOCSTI:
		return simulate_input(tp, p, *reinterpret_cast<u_char *>(data), flag);
	case FIOSETOWN:
		return set_owner(tp, p, *ip);
	case FIOASYNC: {
		SplGuard s(spltty());
		if (*ip)
			tp->t_state |= TTS_ASYNC;
		else
			tp->t_state &= ~TTS_ASYNC;
		return 0;
	}
	case FIONBIO:
		return 0;
	case TIOCFLUSH: {
		int which = *ip == 0 ? TTY_FREAD | TTY_FWRITE : *ip & (TTY_FREAD | TTY_FWRITE);
		ttyflush(tp, which);
		return 0;
	}
	case TIOCSETD:
		if (*ip < 0)
			return EINVAL;
		if (*ip >= nlinesw)
			return ENXIO;
		return switch_discipline(tp, linesw[*ip], flag);
	case TIOCCONS:
		return redirect_console(tp, curlwp, *ip != 0);
	case TIOCSTAT:
		ttyinfo(tp);
		return 0;
	case TIOCSPGRP:
		return set_pgrp(tp, p, *ip);
	case TIOCSWINSZ:
		if (memcmp(&tp->t_winsize, data, sizeof(tp->t_winsize)) != 0) {
			memcpy(&tp->t_winsize, data, sizeof(tp->t_winsize));
			if (tp->t_pgrp != nullptr)
				pgsignal(tp->t_pgrp, SIGWINCH, 1);
		}
		return 0;
	case TIOCSLINED:
		data[LINED_NAME - 1] = '\0';
		return switch_discipline(tp, ttyldisc_lookup(data), flag);
	case TIOCSETA:
	case TIOCSETAW:
	case TIOCSETAF:
		return set_termios(tp, cmd, reinterpret_cast<struct termios *>(data));
	default:
		return ttcompat(tp, cmd, data, flag, p);
	}
}

KERNEL_END
