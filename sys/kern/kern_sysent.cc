// The native emulation and the handlers of rows that have no call behind them.
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/sysent.h"

KERNEL_BEGIN

struct uvm_object *emul_vorlix_object;

const struct emul emul_vorlix = {
	"vorlix",
	nullptr,
	1,		/* flags */
	nullptr,
	0,		/* numbers past the table reach slot 0, sys_nosys */
	SYS_NSYSENT,
	sysent,
	nullptr,
	sendsig,
	trapsignal,
	nullptr,
	sigcode,
	esigcode,
	&emul_vorlix_object,
	setregs,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	syscall_intern,
	nullptr,
	nullptr,
	uvm_default_mapaddr,
};

/* A number no call is assigned to: the process is told with SIGSYS. */
int
sys_nosys(struct lwp *l, const void *, register_t *)
{
	psignal1(l->l_proc, SIGSYS, 1);
	return ENOSYS;
}

/* The slots loadable modules may fill behave as unassigned numbers until they do. */
int
sys_lkmnosys(struct lwp *l, const void *v, register_t *retval)
{
	return sys_nosys(l, v, retval);
}

/*
 * An assigned call whose subsystem is not in this kernel: it fails without a signal,
 * since the program asked for something that exists.
 */
int
sys_notbuilt(struct lwp *, const void *, register_t *)
{
	return ENOSYS;
}

KERNEL_END
