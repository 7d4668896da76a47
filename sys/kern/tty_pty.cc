// Pseudo-terminals: the table of pairs, the slave and master device switches, packet,
// remote and user-control modes, the flow-control notices, and kern.maxptys.
#include "kern/tty_pty.h"

#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

// Runs both ends of each pair around one tty. Slave calls pass through the line discipline, while
// the master feeds bytes to the discipline's input routine and takes output from t_outq. A
// non-null t_oproc marks the master as open; ptcopen sets it and ptcclose clears it. Both open
// routines call pty_check first, because pair_of relies on the table entry being there. Status for
// the master collects in pp_send and pp_ucntl until ptcread delivers it, and ptcwakeup rouses
// whoever waits on the master side.
KERNEL_BEGIN

struct pty_pair **pty_pairs;
int npty;
int pty_limit = PTY_DEFAULT_LIMIT;

namespace {

constexpr int TTIPRI = 25;
constexpr int TTOPRI = 26;
constexpr int PTY_CHUNK = 100;			/* bytes moved per copy */
constexpr int TTYHOG = TTY_INPUT_LIMIT;	/* raw + canonical input the slave holds */

int
pty_minor(dev_t dev)
{
	return (int)minor(dev);
}

// Makes no test of its own: the minor must already have passed pty_check, as it has once either
// side was opened.
struct pty_pair *
pair_of(dev_t dev)
{
	return pty_pairs[pty_minor(dev)];
}

/* The pair of a tty: its device number names the slave's minor. */
struct pty_pair *
pair_of_tty(struct tty *tp)
{
	return pair_of(tp->t_dev);
}

struct proc *
current_proc()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

void
pty_tablefull()
{
	tablefull("pty", "increase kern.maxptys");
}

bool
master_open(const struct tty *tp)
{
	return tp->t_oproc != nullptr;
}

} // namespace

// The memory is zeroed because a null entry means a pair not made yet. The call may sleep, so what
// was known about the table before it has to be tested again.
struct pty_pair **
pty_array_alloc(int n)
{
	size_t bytes = (size_t)(n + PTY_ARRAY_SLACK) * sizeof(struct pty_pair *);
	return static_cast<struct pty_pair **>(malloc(bytes, M_DEVBUF, M_WAITOK | M_ZEROED));
}

/* The table changes only here and at attach; on this uniprocessor system no lock is
 * needed beyond finding things again after each allocation. */
int
pty_check(int ptn)
{
	if (ptn >= npty) {
		if (ptn >= pty_limit) {
			pty_tablefull();
			return ENXIO;
		}
		// Doubles until ptn fits, then cuts to the limit. With npty 512 and a limit of 992, minor
		// 512 leads to 1024 and so to 992 entries.
		int newnpty = npty > 0 ? npty : 1;
		while (newnpty <= ptn)
			newnpty *= 2;
		if (newnpty > pty_limit)
			newnpty = pty_limit;
		struct pty_pair **newpt = pty_array_alloc(newnpty);
		// The allocation may have slept: the limit and the table may have changed.
		if (newnpty > pty_limit)
			newnpty = pty_limit;
		if (ptn >= newnpty) {
			free(newpt, M_DEVBUF);
			pty_tablefull();
			return ENXIO;
		}
		// During the sleep another opener may have installed a table at least this large, and then
		// the new one is dropped. Otherwise the new table is in place before the old one is freed.
		// Only pointers are copied, so the pairs stay where they are and pointers to them remain
		// valid.
		if (newnpty > npty) {
			if (npty > 0)
				memcpy(newpt, pty_pairs, (size_t)npty * sizeof(*newpt));
			struct pty_pair **old = pty_pairs;
			pty_pairs = newpt;
			npty = newnpty;
			if (old != nullptr)
				free(old, M_DEVBUF);
		} else {
			free(newpt, M_DEVBUF);
		}
	}

	if (pty_pairs[ptn] == nullptr) {
		auto *pp = static_cast<struct pty_pair *>(
		    malloc(sizeof(struct pty_pair), M_DEVBUF, M_WAITOK | M_ZEROED));
		struct tty *tp = ttymalloc();
		// Either sleep may have let another opener create the pair.
		if (pty_pairs[ptn] != nullptr) {
			ttyfree(tp);
			free(pp, M_DEVBUF);
			return 0;
		}
		int smaj = cdevsw_lookup_major(&pts_cdevsw);
		tp->t_dev = makedev(smaj < 0 ? 0 : (uint32_t)smaj, (uint32_t)ptn);
		pp->pp_tty = tp;
		tty_attach(tp);
		// Entered last, with the tty attached and its device number set, since other openers take
		// a non-null entry as ready for use.
		pty_pairs[ptn] = pp;
	}
	return 0;
}

// A pair is free whenever its master is closed, even if a slave still has it open. A minor beyond
// the table or without a pair is free as well, and pty_check creates what is needed.
int
pty_isfree(int ptn)
{
	if (ptn >= npty)
		return 1;
	struct pty_pair *pp = pty_pairs[ptn];
	return pp == nullptr || pp->pp_tty == nullptr || !master_open(pp->pp_tty);
}

int
pty_maxptys(int value, int set)
{
	if (!set)
		return pty_limit;
	// The table never shrinks, so the limit cannot go below its present size. Raising the limit
	// allocates nothing by itself.
	if (value < npty)
		return 0;
	pty_limit = value;
	return pty_limit;
}

void
ptyattach(int count)
{
	// Counts below 2 stand for the default of 16. Only the pointer table is made here; the pairs
	// follow one by one in pty_check.
	if (count < 2)
		count = 16;
	pty_pairs = pty_array_alloc(count);
	npty = count;
	ptmattach(1);
}

struct tty *
ptytty(dev_t dev)
{
	int ptn = pty_minor(dev);
	if (ptn >= npty || pty_pairs[ptn] == nullptr)
		return nullptr;
	return pty_pairs[ptn]->pp_tty;
}

// The directions are the master's: TTY_FREAD is for those waiting for slave output, TTY_FWRITE for
// those waiting for room in the slave's input. The two wakeup addresses must stay the ones on
// which ptcread and ptcwrite sleep.
void
ptcwakeup(struct tty *tp, int which)
{
	struct pty_pair *pp = pair_of_tty(tp);
	SplGuard s(spltty());
	if (which & TTY_FREAD) {
		selwakeup(&pp->pp_read_sel);
		knote(pp->pp_read_sel.sel_klist, 0);
		wakeup(&tp->t_outq.cq_first);
	}
	if (which & TTY_FWRITE) {
		selwakeup(&pp->pp_write_sel);
		knote(pp->pp_write_sel.sel_klist, 0);
		wakeup(&tp->t_rawq.cq_first);
	}
}

/* ---- The slave ---- */

namespace {

int
ptsopen(dev_t dev, int flag, int, struct lwp *l)
{
	int error = pty_check(pty_minor(dev));
	if (error != 0)
		return error;
	struct tty *tp = pair_of(dev)->pp_tty;
	// Only the first open sets the defaults; later opens share the settings in force.
	if (!(tp->t_state & TTS_OPEN)) {
		ttychars(tp);
		tp->t_iflag = 0x2b02;
		tp->t_oflag = 0x0007;
		tp->t_lflag = 0x05cb;
		tp->t_cflag = 0x4b00;
		tp->t_ispeed = tp->t_ospeed = 9600;
		ttsetwater(tp);
	} else if ((tp->t_state & TTS_EXCLUSIVE) &&
	    (l == nullptr || l->l_proc->p_cred->pc_ucred->cr_uid != 0)) {
		return EBUSY;
	}
	if (master_open(tp))
		tp->t_state |= TTS_CARRIER;
	// Without FF_NONBLOCK the open waits until a master brings carrier. The test is repeated after
	// each sleep, as a wakeup alone does not prove that carrier is there.
	if (!(flag & FF_NONBLOCK)) {
		SplGuard s(spltty());
		while (!(tp->t_state & TTS_CARRIER)) {
			tp->t_wopen++;
			error = ttysleep(tp, &tp->t_rawq, TTIPRI | PCATCH, "ttyopn", 0);
			tp->t_wopen--;
			if (error != 0)
				return error;
		}
	}
	error = (*tp->t_linesw->l_open)(dev, tp);
	// A master may be asleep in a read or write because the slave was not open, so both directions
	// have to look again.
	ptcwakeup(tp, TTY_FREAD | TTY_FWRITE);
	return error;
}

int
ptsclose(dev_t dev, int flag, int, struct lwp *)
{
	struct tty *tp = pair_of(dev)->pp_tty;
	int error = (*tp->t_linesw->l_close)(tp, flag);
	error |= ttyclose(tp);
	ptcwakeup(tp, TTY_FREAD | TTY_FWRITE);
	return error;
}

/* Remote mode: whole lines from the canonical queue, each ended by a 0 the reader never
 * sees. */
int
ptsread_remote(struct tty *tp, struct uio *uio, int flag)
{
	struct proc *p = current_proc();
	for (;;) {
		// A background reader has SIGTTIN sent to its group and tries again after the sleep. Where
		// the signal is masked, the group has no job control or a parent is waiting in vfork,
		// stopping would not help, so the read fails with EIO.
		while (p != nullptr && tty_isbackground(p, tp)) {
			if (sigismasked(p, SIGTTIN) || p->p_pgrp->pg_jobc == 0 ||
			    (p->p_flag & P_PPWAIT))
				return EIO;
			pgsignal(p->p_pgrp, SIGTTIN, 1);
			int error = ttysleep(tp, &lbolt, TTIPRI | PCATCH, "ttybg", 0);
			if (error != 0)
				return error;
		}
		int s = spltty();
		if (tp->t_canq.cq_count == 0) {
			if (flag & IO_NDELAY) {
				splx(s);
				return EWOULDBLOCK;
			}
			int error = ttysleep(tp, &tp->t_canq, TTIPRI | PCATCH, "ttyin", 0);
			splx(s);
			if (error != 0)
				return error;
			continue;
		}
		int error = 0;
		// The last byte is the terminator, so copying stops at a count of 1. The line "ab" fills 3
		// places: a 5-byte read takes two bytes and drops the 0, while a 1-byte read takes the a
		// and leaves 2 places for the next read.
		while (tp->t_canq.cq_count > 1 && uio->uio_resid > 0) {
			int c = getc(&tp->t_canq);
			error = ureadc(c & 0xff, uio);
			if (error != 0)
				break;
		}
		if (tp->t_canq.cq_count == 1)
			(void)getc(&tp->t_canq);
		splx(s);
		return error;
	}
}

int
ptsread(dev_t dev, struct uio *uio, int flag)
{
	struct pty_pair *pp = pair_of(dev);
	struct tty *tp = pp->pp_tty;
	int error = 0;
	if (pp->pp_flags & PTY_REMOTE) {
		error = ptsread_remote(tp, uio, flag);
		// The rest of a line is still queued. The master may write its next record only into an
		// empty queue, so there is no reason to wake it yet.
		if (tp->t_canq.cq_count > 0)
			return error;
	} else if (master_open(tp)) {
		error = (*tp->t_linesw->l_read)(tp, uio, flag);
	}
	ptcwakeup(tp, TTY_FWRITE);
	return error;
}

int
ptswrite(dev_t dev, struct uio *uio, int flag)
{
	struct tty *tp = pair_of(dev)->pp_tty;
	if (!master_open(tp))
		return EIO;
	return (*tp->t_linesw->l_write)(tp, uio, flag);
}

/*
 * Without a master the slave reports a hang-up, readable too (a read gives end of file);
 * a write then fails with EIO.
 */
int
ptspoll(dev_t dev, int events, struct lwp *l)
{
	struct tty *tp = pair_of(dev)->pp_tty;
	if (!master_open(tp))
		return POLLHUP | (events & (POLLIN | POLLRDNORM));
	return (*tp->t_linesw->l_poll)(tp, events, l != nullptr ? l->l_proc : nullptr);
}

/* The slave's start routine while the master is open: the master reads the output. */
void
ptsstart(struct tty *tp)
{
	if (tp->t_state & TTS_STOPPED)
		return;
	struct pty_pair *pp = pair_of_tty(tp);
	// Output may run again, so a remembered stop is over. Clearing the flag makes the start status
	// go out once for each stop.
	if (pp->pp_flags & PTY_STOPPED) {
		pp->pp_flags &= ~PTY_STOPPED;
		pp->pp_send = TIOCPKT_START;
	}
	ptcwakeup(tp, TTY_FREAD);
}

void
ptsstop(struct tty *tp, int which)
{
	struct pty_pair *pp = pair_of_tty(tp);
	int status;
	// Zero means that output was stopped. Otherwise the argument holds the flush directions, which
	// go into pp_send unchanged, so their bits have to agree with TIOCPKT_FLUSHREAD and
	// TIOCPKT_FLUSHWRITE.
	if (which == 0) {
		status = TIOCPKT_STOP;
		pp->pp_flags |= PTY_STOPPED;
	} else {
		status = which;
		pp->pp_flags &= ~PTY_STOPPED;
	}
	pp->pp_send |= (u_char)status;
	// A flush of the slave's input frees room for the master's writes, and so on.
	int wake = 0;
	if (status & TTY_FREAD)
		wake |= TTY_FWRITE;
	if (status & TTY_FWRITE)
		wake |= TTY_FREAD;
	ptcwakeup(tp, wake);
}

/* ---- The master ---- */

int
ptcopen(dev_t dev, int, int, struct lwp *)
{
	int error = pty_check(pty_minor(dev));
	if (error != 0)
		return error;
	struct pty_pair *pp = pair_of(dev);
	struct tty *tp = pp->pp_tty;
	SplGuard s(spltty());
	// pty_master_fd_alloc takes this EIO, together with a pair that is no longer free, as a lost
	// race and tries the next pair.
	if (master_open(tp))
		return EIO;
	// The pair counts as taken from here on. The modes and pending status are then cleared so that
	// nothing from an earlier master reaches this one.
	tp->t_oproc = ptsstart;
	(void)(*tp->t_linesw->l_modem)(tp, 1);
	tp->t_lflag &= ~EXTPROC;
	pp->pp_ucntl = 0;
	pp->pp_flags = 0;
	pp->pp_send = 0;
	return 0;
}

int
ptcclose(dev_t dev, int, int, struct lwp *)
{
	struct tty *tp = pair_of(dev)->pp_tty;
	(void)(*tp->t_linesw->l_modem)(tp, 0);
	// Carrier is cleared here whatever the modem routine did with it, because the loops on both
	// sides test it to notice the hang-up. Clearing t_oproc comes last, as it makes the pair free
	// for pty_find_free.
	tp->t_state &= ~TTS_CARRIER;
	SplGuard s(spltty());
	tp->t_oproc = nullptr;
	return 0;
}

int
ptcread(dev_t dev, struct uio *uio, int flag)
{
	struct pty_pair *pp = pair_of(dev);
	struct tty *tp = pp->pp_tty;
	int error = 0;
	SplGuard s(spltty());
	for (;;) {
		if (tp->t_state & TTS_OPEN) {
			// Status travels without output: the read returns the status byte and, for
			// TIOCPKT_IOCTL, as much of the termios as fits behind it. Queued output waits for the
			// next read.
			if ((pp->pp_flags & PTY_PACKET) && pp->pp_send != 0) {
				error = ureadc(pp->pp_send, uio);
				if (error != 0)
					return error;
				if (pp->pp_send & TIOCPKT_IOCTL) {
					size_t cc = uio->uio_resid < sizeof(tp->t_termios) ?
					    uio->uio_resid : sizeof(tp->t_termios);
					(void)uiomove(&tp->t_termios, cc, uio);
				}
				pp->pp_send = 0;
				return 0;
			}
			if ((pp->pp_flags & PTY_UCNTL) && pp->pp_ucntl != 0) {
				error = ureadc(pp->pp_ucntl, uio);
				if (error != 0)
					return error;
				pp->pp_ucntl = 0;
				return 0;
			}
			if (tp->t_outq.cq_count > 0 && !(tp->t_state & TTS_STOPPED))
				break;
		}
		// Lost carrier gives end of file, but only after the status and output of an open slave
		// have been looked at.
		if (!(tp->t_state & TTS_CARRIER))
			return 0;
		if (flag & IO_NDELAY)
			return EWOULDBLOCK;
		error = tsleep(&tp->t_outq.cq_first, TTIPRI | PCATCH, "ttyin", 0);
		if (error != 0)
			return error;
	}

	// In these modes every read starts with a control byte, and 0 says that output follows instead
	// of status.
	if (pp->pp_flags & (PTY_PACKET | PTY_UCNTL)) {
		error = ureadc(0, uio);
		if (error == 0 && !(tp->t_state & TTS_OPEN))
			error = EIO;
	}
	u_char buf[PTY_CHUNK];
	while (uio->uio_resid > 0 && error == 0) {
		int want = uio->uio_resid < sizeof(buf) ? (int)uio->uio_resid : (int)sizeof(buf);
		// With 250 bytes queued and a larger read, the rounds move 100, 100 and 50 bytes, and the
		// empty queue ends the loop. Copying out may sleep, so the slave is tested again after
		// each round.
		int cc = q_to_b(&tp->t_outq, buf, want);
		if (cc <= 0)
			break;
		error = uiomove(buf, (size_t)cc, uio);
		if (error == 0 && !(tp->t_state & TTS_OPEN))
			error = EIO;
	}
	// Slave writers held back by a full queue may go on once it has drained to the low-water mark,
	// whether they sleep, poll or use a knote.
	if (tp->t_outq.cq_count <= tp->t_lowat) {
		if (tp->t_state & TTS_OUTWAIT) {
			tp->t_state &= ~TTS_OUTWAIT;
			wakeup(&tp->t_outq);
		}
		selwakeup(&tp->t_wsel);
		knote(tp->t_wsel.sel_klist, 0);
	}
	return error;
}

int
ptcwrite(dev_t dev, struct uio *uio, int flag)
{
	struct pty_pair *pp = pair_of(dev);
	struct tty *tp = pp->pp_tty;
	u_char locbuf[PTY_CHUNK];
	u_char *cp = locbuf;
	int cc = 0;		/* copied in, not yet delivered */
	int cnt = 0;		/* delivered */
	int error = 0;
	int s = spltty();

	for (;;) {
		if (!(tp->t_state & TTS_OPEN))
			goto block;
		if (pp->pp_flags & PTY_REMOTE) {
			// Remote mode holds one record at a time, so the next has to wait until the slave has
			// emptied the queue.
			if (tp->t_canq.cq_count > 0)
				goto block;
			// One place is kept for the closing 0. A record is cut at TTYHOG - 1 bytes and the
			// rest stays in uio as a short write. An empty write queues just the 0, which the
			// slave reads as end of file.
			while (uio->uio_resid > 0 && tp->t_canq.cq_count < TTYHOG - 1) {
				cc = (int)(uio->uio_resid < PTY_CHUNK ? uio->uio_resid : PTY_CHUNK);
				if (cc > TTYHOG - 1 - tp->t_canq.cq_count)
					cc = TTYHOG - 1 - tp->t_canq.cq_count;
				// Copying from user space may fault and sleep, so the interrupt level is lowered
				// around it and the slave's state is tested again afterwards.
				splx(s);
				error = uiomove(locbuf, (size_t)cc, uio);
				s = spltty();
				if (error == 0 && !(tp->t_state & TTS_OPEN))
					error = EIO;
				if (error != 0) {
					splx(s);
					return error;
				}
				(void)b_to_q(locbuf, cc, &tp->t_canq);
				cc = 0;
			}
			(void)putc(0, &tp->t_canq);
			ttwakeup(tp);
			wakeup(&tp->t_canq);
			splx(s);
			return 0;
		}

		while (uio->uio_resid > 0 || cc > 0) {
			if (cc == 0) {
				cc = (int)(uio->uio_resid < PTY_CHUNK ? uio->uio_resid : PTY_CHUNK);
				cp = locbuf;
				splx(s);
				error = uiomove(cp, (size_t)cc, uio);
				s = spltty();
				if (error == 0 && !(tp->t_state & TTS_OPEN))
					error = EIO;
				if (error != 0) {
					splx(s);
					return error;
				}
			}
			while (cc > 0) {
				// Full input blocks the master, with one exception: in canonical mode without a
				// finished line, the slave cannot read until the line end arrives. Holding bytes
				// back then would leave both sides waiting for each other.
				if (tp->t_rawq.cq_count + tp->t_canq.cq_count >= TTYHOG - 2 &&
				    (tp->t_canq.cq_count > 0 || !(tp->t_lflag & ICANON))) {
					wakeup(&tp->t_rawq);
					goto block;
				}
				// One byte at a time, letting interrupts in between.
				(void)(*tp->t_linesw->l_rint)(*cp++, tp);
				splx(s);
				s = spltty();
				cnt++;
				cc--;
			}
		}
		splx(s);
		return 0;

	block:
		// Wait for the slave to open, or for room in its input.
		if (!(tp->t_state & TTS_CARRIER)) {
			splx(s);
			return EIO;
		}
		if (flag & IO_NDELAY) {
			// Bytes copied in but not delivered are given back to the count. If 130 of 250 bytes
			// were delivered, 200 had been copied, so cc is 70 and uio_resid goes from 50 to 120.
			// A partial write then returns success.
			uio->uio_resid += (uint32_t)cc;
			splx(s);
			return cnt == 0 ? EWOULDBLOCK : 0;
		}
		// The position in locbuf and the count cc outlast the sleep, so delivery goes on at the
		// byte where it stopped, after all conditions have been tested afresh.
		error = tsleep(&tp->t_rawq.cq_first, TTOPRI | PCATCH, "ttyout", 0);
		if (error != 0) {
			uio->uio_resid += (uint32_t)cc;
			splx(s);
			return error;
		}
	}
}

// Has to match the cases in which ptcread has something to deliver, or poll would promise a read
// that then sleeps.
bool
master_readable(const struct pty_pair *pp, const struct tty *tp)
{
	return (tp->t_state & TTS_OPEN) &&
	    ((tp->t_outq.cq_count > 0 && !(tp->t_state & TTS_STOPPED)) ||
	    ((pp->pp_flags & PTY_PACKET) && pp->pp_send != 0) ||
	    ((pp->pp_flags & PTY_UCNTL) && pp->pp_ucntl != 0));
}

// The reverse of the blocking tests in ptcwrite, including the exception for an unfinished
// canonical line; the two must change together.
bool
master_writable(const struct pty_pair *pp, const struct tty *tp)
{
	if (!(tp->t_state & TTS_OPEN))
		return false;
	if (pp->pp_flags & PTY_REMOTE)
		return tp->t_canq.cq_count == 0;
	return tp->t_rawq.cq_count + tp->t_canq.cq_count < TTYHOG - 2 ||
	    (tp->t_canq.cq_count == 0 && (tp->t_lflag & ICANON));
}

int
ptcpoll(dev_t dev, int events, struct lwp *l)
{
	struct pty_pair *pp = pair_of(dev);
	struct tty *tp = pp->pp_tty;
	SplGuard s(splsoftclock());
	int revents = 0;
	if ((events & (POLLIN | POLLRDNORM)) && master_readable(pp, tp))
		revents |= events & (POLLIN | POLLRDNORM);
	if ((events & POLLOUT) && master_writable(pp, tp))
		revents |= POLLOUT;
	if ((events & POLLHUP) && !(tp->t_state & TTS_CARRIER))
		revents |= POLLHUP;
	// The caller is recorded only when nothing is ready. Waiting for a hang-up shares the readers'
	// record.
	if (revents == 0) {
		struct proc *p = l != nullptr ? l->l_proc : nullptr;
		if (events & (POLLIN | POLLHUP | POLLRDNORM))
			selrecord(p, &pp->pp_read_sel);
		if (events & POLLOUT)
			selrecord(p, &pp->pp_write_sel);
	}
	return revents;
}

struct pty_pair *
knote_pair(struct knote *kn)
{
	return static_cast<struct pty_pair *>(kn->kn_hook);
}

void
pty_master_rd_detach(struct knote *kn)
{
	SplGuard s(spltty());
	klist_remove(&knote_pair(kn)->pp_read_sel.sel_klist, kn);
}

int
pty_master_rd_event(struct knote *kn, long)
{
	struct pty_pair *pp = knote_pair(kn);
	struct tty *tp = pp->pp_tty;
	if (!master_readable(pp, tp))
		return 0;
	kn->kn_kevent.data = tp->t_outq.cq_count;
	// A pending status or command adds one byte to the amount: 40 bytes of queued output are
	// reported as 41.
	if (((pp->pp_flags & PTY_PACKET) && pp->pp_send != 0) ||
	    ((pp->pp_flags & PTY_UCNTL) && pp->pp_ucntl != 0))
		kn->kn_kevent.data++;
	return 1;
}

void
pty_master_wr_detach(struct knote *kn)
{
	SplGuard s(spltty());
	klist_remove(&knote_pair(kn)->pp_write_sel.sel_klist, kn);
}

int
pty_master_wr_event(struct knote *kn, long)
{
	struct pty_pair *pp = knote_pair(kn);
	struct tty *tp = pp->pp_tty;
	if (!master_writable(pp, tp))
		return 0;
	// In remote mode the queue is empty at this point, so its whole size is room. Otherwise raw
	// and canonical input are both taken off.
	if (pp->pp_flags & PTY_REMOTE)
		kn->kn_kevent.data = tp->t_canq.cq_size;
	else
		kn->kn_kevent.data = tp->t_canq.cq_size - tp->t_rawq.cq_count -
		    tp->t_canq.cq_count;
	return 1;
}

const struct filtops pty_master_rd_filtops = {1, nullptr, pty_master_rd_detach,
    pty_master_rd_event};
const struct filtops pty_master_wr_filtops = {1, nullptr, pty_master_wr_detach,
    pty_master_wr_event};

int
ptckqfilter(dev_t dev, struct knote *kn)
{
	struct pty_pair *pp = pair_of(dev);
	struct knote **list;
	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		list = &pp->pp_read_sel.sel_klist;
		kn->kn_filtops = &pty_master_rd_filtops;
		break;
	case EVFILT_WRITE:
		list = &pp->pp_write_sel.sel_klist;
		kn->kn_filtops = &pty_master_wr_filtops;
		break;
	default:
		return 1;
	}
	// The hook is set before the knote joins the list, since the event and detach routines find
	// the pair through it.
	kn->kn_hook = pp;
	SplGuard s(spltty());
	klist_insert(list, kn);
	return 0;
}

/* ---- Requests of both sides ---- */

bool
uses_flow_control(const struct tty *tp)
{
	return (tp->t_iflag & IXON) && tp->t_cc[VSTOP] == 0x13 && tp->t_cc[VSTART] == 0x11;
}

// Only the mark is set here. ptcread copies the termios when it delivers the mark, so several
// changes before one read arrive as one notice with the latest settings.
void
announce_settings(struct pty_pair *pp)
{
	pp->pp_send |= TIOCPKT_IOCTL;
	ptcwakeup(pp->pp_tty, TTY_FREAD);
}

int
ptyioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	struct pty_pair *pp = pair_of(dev);
	struct tty *tp = pp->pp_tty;
	struct proc *p = l != nullptr ? l->l_proc : nullptr;
	const struct cdevsw *cdev = cdevsw_lookup(dev);

	if (cmd == TIOCEXT) {
		if (*reinterpret_cast<int *>(data)) {
			if (pp->pp_flags & PTY_PACKET)
				announce_settings(pp);
			tp->t_lflag |= EXTPROC;
		} else {
			// The old EXTPROC value decides whether there is a change to announce, so it is tested
			// before it is cleared.
			if ((tp->t_lflag & EXTPROC) && (pp->pp_flags & PTY_PACKET))
				announce_settings(pp);
			tp->t_lflag &= ~EXTPROC;
		}
		return 0;
	}
	if (cmd == TIOCPTSNAME)
		return pty_fill_ptmget(dev, -1, -1, data);

	if (cdev == &ptc_cdevsw) {
		int on = 0;
		switch (cmd) {
		case TIOCGRANTPT:
			return pty_grant_slave(p, dev);
		case TIOCPKT:
			on = *reinterpret_cast<int *>(data);
			if (on) {
				// Packet and user-control mode each put a byte of their own in front of a read,
				// and the reader could not tell the two apart, so each refuses to start while the
				// other is on.
				if (pp->pp_flags & PTY_UCNTL)
					return EINVAL;
				pp->pp_flags |= PTY_PACKET;
			} else {
				pp->pp_flags &= ~PTY_PACKET;
			}
			return 0;
		case TIOCUCNTL:
			on = *reinterpret_cast<int *>(data);
			if (on) {
				if (pp->pp_flags & PTY_PACKET)
					return EINVAL;
				pp->pp_flags |= PTY_UCNTL;
			} else {
				pp->pp_flags &= ~PTY_UCNTL;
			}
			return 0;
		case TIOCREMOTE:
			if (*reinterpret_cast<int *>(data))
				pp->pp_flags |= PTY_REMOTE;
			else
				pp->pp_flags &= ~PTY_REMOTE;
			// Remote mode ends a record with a 0 in the canonical queue and normal mode does not,
			// so nothing queued may cross the change.
			ttyflush(tp, TTY_FREAD | TTY_FWRITE);
			return 0;
		case TIOCSIG: {
			int sig = *reinterpret_cast<int *>(data);
			if (sig < 1 || sig >= NSIG)
				return EINVAL;
			if (!(tp->t_lflag & NOFLSH))
				ttyflush(tp, TTY_FREAD | TTY_FWRITE);
			if (tp->t_pgrp != nullptr)
				pgsignal(tp->t_pgrp, sig, 1);
			if (sig == SIGINFO && !(tp->t_lflag & NOKERNINFO))
				ttyinfo(tp);
			return 0;
		}
		case TIOCGPGRP:
			*reinterpret_cast<int *>(data) = tp->t_pgrp != nullptr ? tp->t_pgrp->pg_id : 0;
			return 0;
		case TIOCSETD:
		case OTIOCSETP:
		case OTIOCSETN:
		case TIOCSETA:
		case TIOCSETAW:
		case TIOCSETAF:
			// A settings change may wait for output to drain, but only the master's reads drain
			// it, and the master is inside this call. The output is discarded so that it cannot
			// wait for itself.
			ndflush(&tp->t_outq, tp->t_outq.cq_count);
			break;
		default:
			break;
		}
	}

	int error = (*tp->t_linesw->l_ioctl)(tp, cmd, data, flag, p);
	if (error == EPASSTHROUGH)
		error = ttioctl(tp, cmd, data, flag, p);
	// Requests that neither the discipline nor the tty knows go to the master if they lie in the
	// 256 user codes. UIOCCMD_BASE with low byte 5 leaves 5 in pp_ucntl. Low byte 0 is accepted
	// without effect, as 0 there means that nothing is pending.
	if (error == EPASSTHROUGH && (pp->pp_flags & PTY_UCNTL) &&
	    (cmd & ~(u_long)0xff) == UIOCCMD_BASE) {
		if (cmd & 0xff) {
			pp->pp_ucntl = (u_char)cmd;
			ptcwakeup(tp, TTY_FREAD);
		}
		return 0;
	}

	if ((pp->pp_flags & PTY_PACKET) && (tp->t_lflag & EXTPROC)) {
		switch (cmd) {
		case OTIOCSETP:
		case OTIOCSETN:
		case OTIOCSETC:
		case OTIOCSLTC:
		case OTIOCLBIS:
		case OTIOCLBIC:
		case OTIOCLSET:
		case TIOCSETA:
		case TIOCSETAW:
		case TIOCSETAF:
			announce_settings(pp);
			break;
		default:
			break;
		}
	}

	// PTY_NOSTOP holds the state announced last, so only a change is reported. The opposite bit is
	// taken out of pp_send first, so a master that reads late gets the latest state and not both.
	bool stop = uses_flow_control(tp);
	if (pp->pp_flags & PTY_NOSTOP) {
		if (stop) {
			pp->pp_send &= (u_char)~TIOCPKT_NOSTOP;
			pp->pp_send |= TIOCPKT_DOSTOP;
			pp->pp_flags &= ~PTY_NOSTOP;
			ptcwakeup(tp, TTY_FREAD);
		}
	} else if (!stop) {
		pp->pp_send &= (u_char)~TIOCPKT_DOSTOP;
		pp->pp_send |= TIOCPKT_NOSTOP;
		pp->pp_flags |= PTY_NOSTOP;
		ptcwakeup(tp, TTY_FREAD);
	}
	return error;
}

void
ptc_nullstop(struct tty *, int)
{
}

int
sysctl_kern_maxptys(SYSCTLFN_ARGS)
{
	// The lookup works on a copy of the node that points to v. A new value therefore lands in v
	// and reaches pty_limit only if pty_maxptys takes it.
	struct sysctlnode node = *rnode;
	int32_t v = pty_maxptys(0, 0);
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// With a table of 32, a request for 16 comes back as 0, which differs from 16 and gives
	// EINVAL.
	if (pty_maxptys(v, 1) != v)
		return EINVAL;
	return 0;
}

} // namespace

const struct cdevsw pts_cdevsw = {
	ptsopen, ptsclose, ptsread, ptswrite, ptyioctl, ptsstop, ptytty, ptspoll,
	enodev, ttykqfilter, D_TTY,
};

// ptytty and ptyioctl serve both switches. ptyioctl compares the caller's switch with the address
// of this one to know whether the master is asking.
const struct cdevsw ptc_cdevsw = {
	ptcopen, ptcclose, ptcread, ptcwrite, ptyioctl, ptc_nullstop, ptytty, ptcpoll,
	enodev, ptckqfilter, D_TTY,
};

void
pty_sysctl_setup(void)
{
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "kern", nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxptys", nullptr, sysctl_kern_maxptys, 0, nullptr, 0, CTL_KERN,
	    KERN_MAXPTYS, CTL_EOL);
}

SYSCTL_SETUP(sysctl_pty_setup, "pty nodes")
{
	pty_sysctl_setup();
}

KERNEL_END
