// The log device: a single reader consumes the message buffer; readers are woken, and
// an asynchronous owner signalled, as messages are logged.
#include "kern/log.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/filio.h"
#include "kern/ttycom.h"
#include "kern/msgbuf.h"
#include "kern/param.h"
#include "kern/sigio.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "machine/intr.h"

KERNEL_BEGIN

int log_open;
struct logsoftc logsoftc;

namespace {

void
log_kq_detach(struct knote *kn)
{
	SplGuard s(splhigh());
	for (struct knote **kp = &logsoftc.sc_selp.sel_klist; *kp != nullptr;
	    kp = &(*kp)->kn_objnext)
		if (*kp == kn) {
			*kp = kn->kn_objnext;
			return;
		}
}

/* Ready while unread text remains; the data is its length. */
int
log_kq_read(struct knote *kn, long)
{
	SplGuard s(splhigh());
	int unread = msgbuf_unread();

	if (unread == 0)
		return 0;
	kn->kn_kevent.data = unread;
	return 1;
}

const struct filtops log_read_filtops = { 1, nullptr, log_kq_detach, log_kq_read };

} // namespace

const struct cdevsw log_cdevsw = {
	logopen, logclose, logread, enodev, logioctl, enodev, nullptr, logpoll, enodev,
	logkqfilter, D_OTHER,
};

/*
 * A failed open leaves the device closed and owner-less: otherwise it would stay busy
 * for ever and log() would stop echoing to the console while nothing is logged.
 */
int
logopen(dev_t dev, int flags, int mode, struct lwp *l)
{
	if (log_open)
		return EBUSY;
	if (msgbufp == nullptr || msgbufp->msg_magic != MSG_MAGIC) {
		msgbufenabled = 0;
		return ENXIO;
	}
	log_open = 1;
	logsoftc.sc_pgid = proc_pid(lwp_proc(l));
	return 0;
}

int
logclose(dev_t dev, int flags, int mode, struct lwp *l)
{
	log_open = 0;
	logsoftc.sc_state = 0;
	return 0;
}

namespace {

/* How far index lies ahead of start along the ring. */
int
ring_ahead(const struct kern_msgbuf *mbp, int start, int index)
{
	int d = index - start;
	return d < 0 ? d + mbp->msg_bufs : d;
}

} // namespace

int
logread(dev_t dev, struct uio *uio, int flags)
{
	struct kern_msgbuf *mbp = msgbufp;
	int error = 0;

	{
		SplGuard s(splhigh());
		while (mbp->msg_bufr == mbp->msg_bufx) {
			if (flags & IO_NDELAY)
				return EWOULDBLOCK;
			logsoftc.sc_state |= LOG_RDWAIT;
			error = tsleep(mbp, LOG_RDPRI | PCATCH, "klog", 0);
			if (error)
				return error;
		}
		logsoftc.sc_state &= ~LOG_RDWAIT;
	}

	while (uio->uio_resid > 0) {
		int start, len;
		{
			SplGuard s(splhigh());
			start = mbp->msg_bufr;
			len = (mbp->msg_bufx < start ? mbp->msg_bufs : mbp->msg_bufx) - start;
		}
		if ((uint32_t)len > uio->uio_resid)
			len = (int)uio->uio_resid;
		if (len <= 0)
			break;
		uint32_t before = uio->uio_resid;
		error = uiomove(&mbp->msg_bufc[start], (size_t)len, uio);
		int moved = (int)(before - uio->uio_resid);
		{
			SplGuard s(splhigh());
			/*
			 * A writer that overtook the reader during the copy has moved the read
			 * index on itself: keep whichever index lies further along the ring
			 * from the start of the copy, so that copied text is not delivered
			 * again and the oldest text still held is not skipped.
			 */
			int mine = start + moved;
			if (mine >= mbp->msg_bufs)
				mine = 0;
			if (ring_ahead(mbp, start, mine) > ring_ahead(mbp, start, mbp->msg_bufr))
				mbp->msg_bufr = mine;
		}
		if (error)
			break;
	}
	return error;
}

int
logpoll(dev_t dev, int events, struct lwp *l)
{
	int revents = 0;
	SplGuard s(splhigh());

	if ((events & (POLLIN | POLLRDNORM)) && msgbufp->msg_bufr != msgbufp->msg_bufx)
		revents = events & (POLLIN | POLLRDNORM);
	else
		selrecord(lwp_proc(l), &logsoftc.sc_selp);
	return revents;
}

int
logioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l)
{
	switch (cmd) {
	case FIONREAD: {
		SplGuard s(splhigh());
		*reinterpret_cast<int *>(data) = msgbuf_unread();
		return 0;
	}
	case FIONBIO:
		return 0;
	case FIOASYNC:
		if (*reinterpret_cast<int *>(data))
			logsoftc.sc_state |= LOG_ASYNC;
		else
			logsoftc.sc_state &= ~LOG_ASYNC;
		return 0;
	case FIOSETOWN:
	case TIOCSPGRP:
		return fsetown(lwp_proc(l), &logsoftc.sc_pgid, cmd, data);
	case FIOGETOWN:
	case TIOCGPGRP:
		return fgetown(lwp_proc(l), logsoftc.sc_pgid, cmd, data);
	default:
		return EPASSTHROUGH;
	}
}

/* Only the read filter: the log device is never writable. */
int
logkqfilter(dev_t dev, struct knote *kn)
{
	if (kn->kn_kevent.filter != EVFILT_READ)
		return 1;
	kn->kn_filtops = &log_read_filtops;
	kn->kn_hook = nullptr;
	SplGuard s(splhigh());
	kn->kn_objnext = logsoftc.sc_selp.sel_klist;
	logsoftc.sc_selp.sel_klist = kn;
	return 0;
}

/* Called by the print routines after a message was logged. */
void
logwakeup(void)
{
	if (!log_open)
		return;
	selwakeup(&logsoftc.sc_selp);
	if (logsoftc.sc_selp.sel_klist != nullptr)
		knote(logsoftc.sc_selp.sel_klist, 0);
	if (logsoftc.sc_state & LOG_ASYNC)
		fownsignal(logsoftc.sc_pgid, SIGIO, 0, 0, nullptr);
	if (logsoftc.sc_state & LOG_RDWAIT) {
		wakeup(msgbufp);
		logsoftc.sc_state &= ~LOG_RDWAIT;
	}
}

KERNEL_END
