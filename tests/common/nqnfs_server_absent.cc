// Server worlds built without the lease table: the lease procedures answer as the no-op.
// Weak, so that the real procedures win.
#include "kern/systm.h"
#include "nfs/nfsrv.h"

KERNEL_BEGIN

/* The lease procedures answer as the no-op. */
__weak int nqnfsrv_getlease(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	return nfsrv_noop(nd, slp, p, mrq);
}
__weak int nqnfsrv_vacated(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	return nfsrv_noop(nd, slp, p, mrq);
}

KERNEL_END
