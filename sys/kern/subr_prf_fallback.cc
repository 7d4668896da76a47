// Weak fallbacks for the services of kern/prf_services.h, kern/select.h and kern/sigio.h
// whose owners are not in the tree yet, so that an image with printing links:
// no terminal takes the console, the debugger
// returns at once, and the log device cannot be reached. Each owner's definition
// replaces the one here.
#include "dev/cons.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/prf_services.h"
#include "kern/select.h"
#include "kern/sigio.h"
#include "kern/systm.h"
#include "kern/uio.h"

KERNEL_BEGIN

__weak struct tty *constty;
__weak int tputchar(int c, struct tty *tp) { return -1; }
__weak int ttycheckoutq(struct tty *tp, int wait) { return 0; }


__weak int db_onpanic = 1;
__weak int db_tee_msgbuf;
__weak int db_fromconsole = 1;
__weak int db_active;
__weak void db_putchar(int c) { cnputc(c); }
__weak void db_stack_trace_print(db_expr_t addr, bool have_addr, db_expr_t count,
    const char *modif, int (*pr)(const char *, ...)) {}

__weak void selrecord(struct proc *selector, struct select_info *sip) {}
__weak void selwakeup(struct select_info *sip) {}
__weak int seltrue(dev_t dev, int events, struct lwp *l)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM);
}
namespace {
void seltrue_kq_detach(struct knote *kn) {}
const struct filterops seltrue_filtops = { 1, nullptr, seltrue_kq_detach, filt_seltrue };
}
__weak int seltrue_kqfilter(dev_t dev, struct knote *kn)
{
	if (kn->kn_filter != EVFILT_READ && kn->kn_filter != EVFILT_WRITE)
		return 1;
	kn->kn_fop = &seltrue_filtops;
	return 0;
}
__weak int fsetown(struct proc *p, pid_t *pgid, u_long cmd, const void *data) { return EINVAL; }
__weak int fgetown(struct proc *p, pid_t pgid, u_long cmd, void *data) { return EINVAL; }
__weak void fownsignal(pid_t pgid, int signo, int code, int band, void *fdescdata) {}

KERNEL_END
