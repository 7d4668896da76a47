// Weak stand-ins of what the descriptor layer uses from subsystems not built yet: the
// vnode layer's hooks, group signals and the signal mask, the signal filter, generic-I/O
// tracing and the interval check of the timer calls.
#include "host.h"
#include "standin_descrip.h"

#include "kern/descrip_export.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/ktrace.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/time.h"

namespace {
// Answers the descriptor layer's calls into vnodes, signals and tracing with fixed errors, empty
// successes or panics. Two pieces of state are under test control: the script that vn_open_devnull
// runs, and the list to which kgsignal appends. descrip_standin_reset clears both.
vxhost::DevnullScript g_devnull;
std::vector<vxhost::GroupSignal> g_groups;
}

namespace vxhost {
void set_devnull_script(DevnullScript s) { g_devnull = std::move(s); }
std::vector<GroupSignal> &group_signals() { return g_groups; }
void descrip_standin_reset()
{
	g_devnull = nullptr;
	g_groups.clear();
}
} // namespace vxhost

namespace vx {
#define WEAK __attribute__((weak))

WEAK int vn_file_advlock(struct file *, void *, int, struct flock *, int)
{
	panic("vn_file_advlock: stand-in");
}
WEAK int vn_file_pathconf(struct file *, int, register_t *) { panic("vn_file_pathconf: stand-in"); }
WEAK int vn_open_devnull(struct proc *p, struct file *fp)
{
	// An empty std::function tests false, so after a reset the open fails with ENOENT.
	return g_devnull ? g_devnull(p, fp) : ENOENT;
}
WEAK void file_export_vnode(const struct file *, uint8_t *) {}

namespace {
int vn_rw(struct file *, off_t *, struct uio *, struct ucred *, int) { return EOPNOTSUPP; }
int vn_ioctl(struct file *, u_long, void *, struct proc *) { return ENOTTY; }
int vn_fcntl(struct file *, u_int, void *, struct proc *) { return 0; }
int vn_poll(struct file *, int, struct proc *) { return 0; }
int vn_stat(struct file *, struct stat *, struct proc *) { return EOPNOTSUPP; }
int vn_close(struct file *, struct proc *) { return 0; }
int vn_kqfilter(struct file *, struct knote *) { return EOPNOTSUPP; }
int sig_attach(struct knote *) { return EINVAL; }
} // namespace
// A const object at namespace scope has internal linkage by default; extern makes it visible to
// other files, which a weak definition needs. The entries are positional, and vn_rw fills the
// first two.
WEAK extern const struct fileops vnops = {vn_rw, vn_rw, vn_ioctl, vn_fcntl, vn_poll, vn_stat,
    vn_close, vn_kqfilter};
WEAK extern const struct filtops sig_filtops = {0, sig_attach, nullptr, nullptr};

WEAK void kgsignal(pid_t pgid, struct ksiginfo *info, void *)
{
	// The band is taken from the io member whatever the signal, so it has meaning only if the
	// sender filled that member.
	g_groups.push_back({pgid, info->ksi_info.ksi_signo, info->ksi_info.ksi_reason.io.band});
}
WEAK int sigprocmask1(struct proc *, int, const sigset_t *, sigset_t *) { return ENOSYS; }
WEAK void unsleep(struct lwp *) { panic("unsleep: stand-in"); }
WEAK void ktrgenio(struct proc *, int, int, struct iovec *, int, int) {}
WEAK int itimerfix(struct timeval *tv)
{
	if (tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
		return EINVAL;
	// A non-zero time shorter than one tick is raised to a tick: with tick at 10000, {0, 3}
	// becomes {0, 10000}. {0, 0} stays zero, and {2, 3} is left alone because it has whole
	// seconds.
	if (tv->tv_sec == 0 && tv->tv_usec != 0 && tv->tv_usec < tick)
		tv->tv_usec = tick;
	return 0;
}
} // namespace vx
