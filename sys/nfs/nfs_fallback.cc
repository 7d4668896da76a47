// Stand-ins for the client's Kerberos credentials, its leases, the server's timer work and
// the diskless root, until they are in the kernel.
#include "kern/systm.h"
#include "kern/errno.h"
#include "nfs/nfs_var.h"

KERNEL_BEGIN

/* No user-level authenticator: a Kerberos mount cannot get credentials. */
__weak int nfs_getauth(struct nfsmount *, struct nfsreq *, struct ucred *, char **, int *,
    char *, int *, void *)
{
	return EAUTH;
}

__weak int nfs_getnickauth(struct nfsmount *, struct ucred *, char **, int *, char *, int)
{
	return EACCES;
}

/* Nothing is kept; the verifier is skipped by the caller's parse of what follows. */
__weak int nfs_savenickauth(struct nfsmount *, struct ucred *, int len, void *,
    struct mbuf **mdp, caddr_t *dposp, struct mbuf *)
{
	return nfs_adv(mdp, dposp, nfsm_rndup(len), nfsm_left(*mdp, *dposp));
}

__weak void nqnfs_clientlease(struct nfsmount *, struct nfsnode *, int, int, long, uint64_t) {}

/* No lease client: a callback is not taken (the caller counts it invalid and frees it). */
__weak int nqnfs_callback(struct nfsmount *, struct mbuf *, struct mbuf *, caddr_t)
{
	return 1;
}

__weak void nfs_timer_srvhooks(void) {}

/* Lease mounts are refused, so no lease is ever asked for. */
__weak int nqnfs_getlease(struct vnode *, int, struct ucred *, struct proc *)
{
	return EOPNOTSUPP;
}

/* No server or leases yet: nothing to start. */
__weak void nfsrv_init(int) {}
__weak void nfsrv_initcache(void) {}
__weak void nqnfs_lease_init(void) {}


KERNEL_END
