// Credentials: the super-user test of an LWP.
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/systm.h"

KERNEL_BEGIN

int
lwp_suser(struct lwp *l)
{
	struct proc *p = l->l_proc;
	/* A process without a credential record (process 0 so far) proves nothing. */
	if (p->p_cred == nullptr)
		return EPERM;
	return suser(p->p_cred->pc_ucred, &p->p_acflag);
}

KERNEL_END
