// Printing to a process's terminal: uprintf, and tprintf with the session reference
// that tprintf_open takes so that the terminal can be reached later from elsewhere.
#include "kern/systm.h"
#include "kern/log.h"
#include "kern/prf_services.h"
#include "machine/intr.h"

KERNEL_BEGIN

/* To the current process's controlling terminal, if it still has one; caller's level. */
void
uprintf(const char *fmt, ...)
{
	struct proc *p = curproc_get();
	if (p == nullptr)
		return;
	struct session *sess = proc_ctty_session(p);
	struct tty *tp = sess != nullptr ? session_tty(sess) : nullptr;
	if (tp == nullptr)
		return;
	va_list ap;
	va_start(ap, fmt);
	kprintf(fmt, TOTTY, tp, nullptr, ap);
	va_end(ap);
}

struct session *
tprintf_open(struct proc *p)
{
	struct session *sess = proc_ctty_session(p);
	if (sess != nullptr)
		session_hold(sess);
	return sess;
}

void
tprintf_close(struct session *sess)
{
	if (sess != nullptr)
		session_rele(sess);
}

/*
 * Always to the log at priority info; also to the session's terminal while it has one
 * whose output queue can take more, so a full terminal never blocks the caller.
 */
void
tprintf(struct session *sess, const char *fmt, ...)
{
	int flags = TOLOG;
	struct tty *tp = nullptr;

	if (sess != nullptr) {
		tp = session_tty(sess);
		if (tp != nullptr && ttycheckoutq(tp, 0))
			flags |= TOTTY;
		else
			tp = nullptr;
	}
	{
		SplGuard s(splhigh());
		logpri(LOG_INFO);
		va_list ap;
		va_start(ap, fmt);
		kprintf(fmt, flags, tp, nullptr, ap);
		va_end(ap);
	}
	if (!panicstr)
		logwakeup();
}

KERNEL_END
