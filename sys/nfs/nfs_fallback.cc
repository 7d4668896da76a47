// Stand-ins for the client's Kerberos credentials, its leases, the server's timer work and
// the client's buffer I/O and name-space operations, until they are in the kernel.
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

/*
 * The client's buffer and page I/O, its name-space calls and its special-file wrappers
 * are still to come: their rows of the vectors answer EOPNOTSUPP.
 */
#define NFS_NOT_YET(name) \
	__weak int name(void *) { return EOPNOTSUPP; }
NFS_NOT_YET(nfs_lookup)
NFS_NOT_YET(nfs_create)
NFS_NOT_YET(nfs_mknod)
NFS_NOT_YET(nfs_open)
NFS_NOT_YET(nfs_close)
NFS_NOT_YET(nfs_read)
NFS_NOT_YET(nfs_write)
NFS_NOT_YET(nfs_kqfilter)
NFS_NOT_YET(nfs_fsync)
NFS_NOT_YET(nfs_remove)
NFS_NOT_YET(nfs_link)
NFS_NOT_YET(nfs_rename)
NFS_NOT_YET(nfs_mkdir)
NFS_NOT_YET(nfs_rmdir)
NFS_NOT_YET(nfs_symlink)
NFS_NOT_YET(nfs_readdir)
NFS_NOT_YET(nfs_readlink)
NFS_NOT_YET(nfs_bmap)
NFS_NOT_YET(nfs_strategy)
NFS_NOT_YET(nfs_print)
NFS_NOT_YET(nfs_advlock)
NFS_NOT_YET(nfs_getpages)
NFS_NOT_YET(nfsspec_access)
NFS_NOT_YET(nfsspec_close)
NFS_NOT_YET(nfsspec_read)
NFS_NOT_YET(nfsspec_write)
NFS_NOT_YET(nfsfifo_close)
NFS_NOT_YET(nfsfifo_read)
NFS_NOT_YET(nfsfifo_write)
#undef NFS_NOT_YET

__weak int nfs_vinvalbuf(struct vnode *, int, struct ucred *, struct proc *, int)
{
	return EOPNOTSUPP;
}

__weak int nfs_removeit(struct sillyrename *)
{
	return EOPNOTSUPP;
}

/* No diskless boot: the root device is never this client's. */
__weak int nfs_mountroot(void)
{
	return ENODEV;
}

/* No nfsio threads: the count stays what it was set to. */
__weak void nfs_getset_niothreads(int) {}

KERNEL_END
