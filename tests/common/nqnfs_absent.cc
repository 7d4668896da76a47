// Worlds built with parts of the network file system but without its leases and Kerberos
// credentials: a Kerberos mount gets no credentials, a lease word or callback that
// reaches the client is not taken. Weak, so that the real code wins.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"

KERNEL_BEGIN

__weak void nqnfs_lease_init(void) {}

__weak int nfs_getauth(struct nfsmount *, struct nfsreq *, struct ucred *, char **, int *,
    char *, int *, void *)
{
	return EAUTH;
}
__weak int nfs_getnickauth(struct nfsmount *, struct ucred *, char **, int *, char *, int)
{
	return EACCES;
}
/* Nothing is kept; the verifier body is skipped. */
__weak int nfs_savenickauth(struct nfsmount *, struct ucred *, int len, void *,
    struct mbuf **mdp, caddr_t *dposp, struct mbuf *)
{
	return nfs_adv(mdp, dposp, nfsm_rndup(len), nfsm_left(*mdp, *dposp));
}
__weak void nfs_freenickauth(struct nfsmount *) {}
__weak void nqnfs_clientlease(struct nfsmount *, struct nfsnode *, int, int, long, uint64_t) {}
/* Not taken: consumed, and the caller counts it invalid. */
__weak int nqnfs_callback(struct nfsmount *, struct mbuf *mrep, struct mbuf *, caddr_t)
{
	m_freem(mrep);
	return 1;
}
__weak int nqnfs_getlease(struct vnode *, int, struct ucred *, struct proc *)
{
	return EOPNOTSUPP;
}

KERNEL_END
