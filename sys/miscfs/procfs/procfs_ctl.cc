// The control file ("ctl") with its commands and signal names, and the note files.
#include "miscfs/procfs/procfs.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/cred.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

const struct vfs_name_entry procfs_ctl_names[] = {
	{"attach", PROCFS_CTL_ATTACH},
	{"detach", PROCFS_CTL_DETACH},
	{"step", PROCFS_CTL_STEP},
	{"run", PROCFS_CTL_RUN},
	{"wait", PROCFS_CTL_WAIT},
	{nullptr, -1},
};

const struct vfs_name_entry procfs_signal_names[] = {
	{"hup", 1}, {"int", 2}, {"quit", 3}, {"ill", 4}, {"trap", 5}, {"abrt", 6},
	{"iot", 6}, {"emt", 7}, {"fpe", 8}, {"kill", 9}, {"bus", 10}, {"segv", 11},
	{"sys", 12}, {"pipe", 13}, {"alrm", 14}, {"term", 15}, {"urg", 16}, {"stop", 17},
	{"tstp", 18}, {"cont", 19}, {"chld", 20}, {"ttin", 21}, {"ttou", 22}, {"io", 23},
	{"xcpu", 24}, {"xfsz", 25}, {"vtalrm", 26}, {"prof", 27}, {"winch", 28},
	{"info", 29}, {"usr1", 30}, {"usr2", 31}, {nullptr, -1},
};
static_assert(sizeof procfs_signal_names / sizeof procfs_signal_names[0] == 33);

constexpr int SIGSTOP_NUM = 17;

/* Traced through procfs by the caller: the checks detach, wait, run and step share. */
int
traced_by(struct proc *curp, struct proc *p)
{
	if (!(p->p_flag & P_TRACED))
		return EPERM;
	if (!(p->p_flag & P_FSTRACE))
		return EBUSY;
	if (p->p_pptr != curp)
		return EBUSY;
	return 0;
}

} // namespace

int
procfs_control(struct proc *curp, struct lwp *l, int op, int sig)
{
	struct proc *p = l->l_proc;
	int error;

	if (p->p_flag & P_INEXEC)
		return EAGAIN;

	switch (op) {
	case PROCFS_CTL_ATTACH:
		if (p->p_pid == curp->p_pid)
			return EINVAL;
		if (p->p_flag & P_TRACED)
			return EBUSY;
		if (curp->p_cred->p_ruid != p->p_cred->p_ruid || (p->p_flag & P_SUGID)) {
			if ((error = suser(curp->p_cred->pc_ucred, &curp->p_acflag)) != 0)
				return error;
		}
		if (p == initproc && securelevel > -1)
			return EPERM;
		break;
	case PROCFS_CTL_DETACH:
	case PROCFS_CTL_WAIT:
		if ((error = traced_by(curp, p)) != 0)
			return error;
		break;
	default:
		if ((error = traced_by(curp, p)) != 0)
			return error;
		if (p->p_stat != SSTOP)
			return EBUSY;
		if (!(p->p_flag & P_WAITED))
			return EBUSY;
		break;
	}

	switch (op) {
	case PROCFS_CTL_ATTACH:
		p->p_flag |= P_TRACED | P_FSTRACE;
		p->p_opptr = p->p_pptr;
		if (p->p_pptr != curp) {
			p->p_pptr->p_flag |= P_CHTRACED;
			(void)proc_reparent(p, curp);
		}
		sig = SIGSTOP_NUM;
		break;
	case PROCFS_CTL_DETACH:
		if (p->p_opptr != p->p_pptr)
			(void)proc_reparent(p, p->p_opptr != nullptr ? p->p_opptr : initproc);
		p->p_flag &= ~(P_TRACED | P_WAITED | P_FSTRACE);
		p->p_opptr = nullptr;
		break;
	case PROCFS_CTL_RUN:
		break;
	case PROCFS_CTL_WAIT:
		/* Returns at once unless the process is a zombie whose LWP has not stopped. */
		while (p->p_stat == SZOMB && l->l_stat != LSSTOP) {
			error = tsleep(l, PWAIT | PCATCH, "procfsx", 0);
			if (error != 0)
				return error;
		}
		return 0;
	case PROCFS_CTL_STEP:
	default:
		/* No single-step action exists: the checks of run, then refused untouched. */
		return EOPNOTSUPP;
	}

	if (l->l_stat == LSSTOP) {
		p->p_xstat = (uint16_t)sig;
		SplGuard g(splhigh());
		setrunnable(l);
	} else if (sig != 0) {
		psignal1(p, sig, 1);
	}
	return 0;
}

int
procfs_doctl(struct proc *curp, struct lwp *l, struct procfs_node *, struct uio *uio)
{
	char msg[PROCFS_CTLLEN + 1];
	int len = PROCFS_CTLLEN;

	if (uio->uio_direction == UIO_READ)
		return EOPNOTSUPP;
	int error = vfs_getuserstr(uio, msg, &len);
	if (error != 0)
		return error;
	const struct vfs_name_entry *nm = vfs_findname(procfs_ctl_names, msg, len);
	if (nm != nullptr)
		return procfs_control(curp, l, nm->vn_value, 0);
	nm = vfs_findname(procfs_signal_names, msg, len);
	if (nm == nullptr)
		return EOPNOTSUPP;
	struct proc *p = l->l_proc;
	if ((p->p_flag & P_TRACED) && p->p_pptr == curp)
		return procfs_control(curp, l, PROCFS_CTL_RUN, nm->vn_value);
	psignal1(p, nm->vn_value, 1);
	return 0;
}

int
procfs_donote(struct proc *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char note[PROCFS_NOTELEN + 1];
	int len = PROCFS_NOTELEN;

	if (uio->uio_direction == UIO_READ)
		return EINVAL;
	int error = vfs_getuserstr(uio, note, &len);
	if (error != 0)
		return error;
	/* Notes are not delivered anywhere yet. */
	return EOPNOTSUPP;
}

KERNEL_END
