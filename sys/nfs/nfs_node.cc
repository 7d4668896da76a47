// The client's node cache: one node per remote file handle and mount, found again by a
// hash of the handle; the last-reference and reclaim hooks; the page-cache hooks.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/subr.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"
#include "nfs/nqnfs.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vnode.h"

// Nodes live in hash chains chosen by nfs_fhhash, and a match needs the same mount, handle length
// and handle bytes. nfs_nget1 returns a locked vnode, either one found in the chain or one it
// builds while holding nfs_hashlock, so that two threads cannot make the same node. When the last
// reference goes, nfs_inactive finishes a pending removal and trims the flags; nfs_reclaim later
// takes the node out of its chain and frees what it owns. The genfs hooks at the end serve the
// page cache.
KERNEL_BEGIN

ListHead<nfsnode> *nfsnodehashtbl;
u_long nfsnodehash;
struct lock nfs_hashlock;
struct pool nfs_node_pool;	/* "nfsnodepl" */
struct pool nfs_vattr_pool;	/* "nfsvapl" */

const struct genfs_ops nfs_genfsops = {
	nfs_gop_size,
	nfs_gop_alloc,
	nfs_gop_write,
	nullptr,
};

// The sum wraps in 32 bits and the mask keeps the low bits, so the result is always a valid chain
// index. For the one-byte handle 1 and a mask of 255: 5381 * 257 + 1 is 1382918, times 257 is
// 355409926, and the low eight bits give chain 6.
u_long
nfs_fhhash(const uint8_t *fh, int fhsize)
{
	uint32_t h = 5381;
	for (int i = 0; i < fhsize; i++)
		h = h * 257 + fh[i];
	return (h * 257) & nfsnodehash;
}

void
nfs_nhinit(void)
{
	pool_init(&nfs_node_pool, sizeof(struct nfsnode), 0, 0, 0, "nfsnodepl",
	    &pool_allocator_nointr);
	pool_init(&nfs_vattr_pool, sizeof(struct vattr), 0, 0, 0, "nfsvapl",
	    &pool_allocator_nointr);
	nfsnodehashtbl = static_cast<ListHead<nfsnode> *>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_NFSNODE, M_WAITOK, &nfsnodehash));
	lockinit(&nfs_hashlock, PINOD, "nfs_hashlock", 0, 0);
}

void
nfs_nhreinit(void)
{
	// The new table is allocated before the lock is taken, as the allocation may sleep.
	u_long mask;
	auto *tbl = static_cast<ListHead<nfsnode> *>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_NFSNODE, M_WAITOK, &mask));
	(void)lockmgr(&nfs_hashlock, LK_REQ_EXCLUSIVE, nullptr);
	ListHead<nfsnode> *old = nfsnodehashtbl;
	u_long oldmask = nfsnodehash;
	// Table and mask are switched before the nodes move, because nfs_fhhash reads the global mask;
	// with the old one the nodes would land in the wrong chains.
	nfsnodehashtbl = tbl;
	nfsnodehash = mask;
	// The mask is the table size less one, so the last chain is the one numbered oldmask.
	for (u_long i = 0; i <= oldmask; i++)
		while (struct nfsnode *np = old[i].lh_first) {
			list_remove(np, &nfsnode::n_hash);
			list_insert_head(&tbl[nfs_fhhash(np->n_fhp, np->n_fhsize)], np,
			    &nfsnode::n_hash);
		}
	(void)lockmgr(&nfs_hashlock, LK_REQ_RELEASE, nullptr);
	hashdone(old, M_NFSNODE);
}

// Must run when no node is left: the nodes and their attributes come from the pools destroyed
// here.
void
nfs_nhdone(void)
{
	hashdone(nfsnodehashtbl, M_NFSNODE);
	nfsnodehashtbl = nullptr;
	pool_destroy(&nfs_node_pool);
	pool_destroy(&nfs_vattr_pool);
}

// The node comes back without a reference or a lock, so the caller must know by other means that
// it stays. Null stands for an impossible length as well as for no match.
struct nfsnode *
nfs_nfind(struct mount *mp, const uint8_t *fh, int fhsize)
{
	if (fhsize < 0 || fhsize > NFS_BIGFHMAX)
		return nullptr;
	for (struct nfsnode *np = nfsnodehashtbl[nfs_fhhash(fh, fhsize)].lh_first; np != nullptr;
	    np = np->n_hash.le_next)
		if (NFSTOV(np)->v_mount == mp && np->n_fhsize == fhsize &&
		    memcmp(fh, np->n_fhp, (size_t)fhsize) == 0)
			return np;
	return nullptr;
}

int
nfs_nget1(struct mount *mp, const uint8_t *fh, int fhsize, struct nfsnode **npp, int lkflags)
{
	struct nfsnode *np;
	struct vnode *vp;
	int error;

	if (fhsize < 0 || fhsize > NFS_BIGFHMAX)
		return EINVAL;
	ListHead<nfsnode> *head = &nfsnodehashtbl[nfs_fhhash(fh, fhsize)];
loop:
	for (np = head->lh_first; np != nullptr; np = np->n_hash.le_next) {
		if (NFSTOV(np)->v_mount != mp || np->n_fhsize != fhsize ||
		    memcmp(fh, np->n_fhp, (size_t)fhsize) != 0)
			continue;
		vp = NFSTOV(np);
		error = vget(vp, lkflags | LK_REQ_EXCLUSIVE);
		// EBUSY goes back to the caller with *npp untouched. After any other failure the vnode may
		// be on its way out and the chain changed, so the search starts over.
		if (error == EBUSY)
			return error;
		if (error != 0)
			goto loop;
		*npp = np;
		return 0;
	}
	/* Having slept for the lock, another thread may have made the node meanwhile. */
	if (lockmgr(&nfs_hashlock, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL, nullptr) != 0)
		goto loop;
	error = getnewvnode(VT_NFS, mp, nfsv2_vnodeop_p, &vp);
	if (error != 0) {
		*npp = nullptr;
		(void)lockmgr(&nfs_hashlock, LK_REQ_RELEASE, nullptr);
		return error;
	}
	np = static_cast<struct nfsnode *>(pool_get(&nfs_node_pool, PR_MAYSLEEP));
	// The zeroes matter: n_fhsize stays 0 until the handle is in place, so a search for a real
	// handle passes over this node and then waits for nfs_hashlock. Once the length is set, the
	// search matches and waits for the vnode lock instead.
	memset(np, 0, sizeof *np);
	vp->v_data = np;
	np->n_vnode = vp;
	genfs_node_init(vp, &nfs_genfsops);
	/*
	 * Locked before it is visible: the allocations below may sleep, and a finder
	 * must wait for the finished node instead of taking a half-built one.
	 */
	(void)lockmgr(vp->v_vnlock, LK_REQ_EXCLUSIVE, nullptr);
	list_insert_head(head, np, &nfsnode::n_hash);
	if (fhsize > NFS_INLINEFH)
		np->n_fhp = static_cast<uint8_t *>(malloc((size_t)fhsize, M_NFSBIGFH, M_WAITOK));
	else
		np->n_fhp = np->n_fh;
	memcpy(np->n_fhp, fh, (size_t)fhsize);
	np->n_fhsize = (int16_t)fhsize;
	np->n_accstamp = -1;
	np->n_vattr = static_cast<struct vattr *>(pool_get(&nfs_vattr_pool, PR_MAYSLEEP));
	memset(np->n_vattr, 0, sizeof *np->n_vattr);
	struct ucred *cred = nfs_curproc() != nullptr ? nfs_curproc()->p_cred->pc_ucred : nullptr;
	if (cred != nullptr) {
		// One reference for each of the two pointers; nfs_reclaim drops them separately.
		cred->cr_ref += 2;
		np->n_rcred = np->n_wcred = cred;
	}
	(void)lockmgr(&nfs_hashlock, LK_REQ_RELEASE, nullptr);
	// Zero means that no attributes were loaded yet, which nfs_lookup asserts for a node still of
	// type VNON.
	np->n_attrstamp = 0;
	uvm_vnp_setsize(vp, 0);
	*npp = np;
	return 0;
}

int
nfs_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct sillyrename *sp = nullptr;

	if (prtactive && vp->v_usecount != 0)
		vprint("nfs_inactive: pushing active", vp);
	if (vp->v_type != VDIR) {
		// The record is detached from the node at once, so this call alone owns it and its
		// directory and credential references.
		sp = np->n_sillyrename;
		np->n_sillyrename = nullptr;
	}
	if (sp != nullptr)
		(void)nfs_vinvalbuf(vp, 0, sp->s_cred, ap->a_p, 1);
	// Read before the mask below clears NREMOVED. The node may be gone after the unlock, so what
	// is needed later is kept in locals.
	bool removed = (np->n_flag & NREMOVED) != 0;
	np->n_flag &= NFLUSHWANT | NFLUSHINPROG | NMODIFIED | NQNFSNONCACHE | NQNFSWRITE |
	    NQNFSEVICTED | NEOFVALID;
	if ((nmp->nm_flag & NFSMNT_NQNFS) && np->n_timer[0] != nullptr)
		nqnfs_lease_unlink(nmp, np);
	if (vp->v_type == VDIR && np->n_dircache != nullptr)
		nfs_invaldircache(vp, NFS_INVALDIRCACHE_FORCE | NFS_INVALDIRCACHE_KEEPEOF);
	VOP_UNLOCK(vp, 0);
	if (removed)
		(void)vrecycle(vp, nullptr, ap->a_p);
	if (sp != nullptr) {
		// The file is unlocked by now, since a directory is locked before its entries. If this
		// thread already holds the directory, the lock fails with EDEADLK; the removal still goes
		// ahead, and afterwards only the reference is dropped, leaving the lock to its holder.
		int error = vn_lock(sp->s_dvp, LK_EXCLUSIVE | LK_RETRY | LK_OPT_RECURSEFAIL);
		(void)nfs_removeit(sp);
		crfree(sp->s_cred);
		if (error == EDEADLK)
			vrele(sp->s_dvp);
		else
			vput(sp->s_dvp);
		free(sp, M_NFSREQ);
	}
	return 0;
}

int
nfs_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);

	if (prtactive && vp->v_usecount != 0)
		vprint("nfs_reclaim: pushing active", vp);
	// Out of the chain first, so that no search can find the node while it is taken apart. A null
	// le_prev means that it is in no chain.
	if (np->n_hash.le_prev != nullptr)
		list_remove(np, &nfsnode::n_hash);
	if (vp->v_type == VDIR) {
		if (np->n_dircache != nullptr) {
			hashdone(np->n_dircache, M_NFSDIROFF);
			np->n_dircache = nullptr;
		}
		/* A translation table made without a directory cache has no other owner. */
		if (np->n_dirgens != nullptr) {
			free(np->n_dirgens, M_NFSDIROFF);
			np->n_dirgens = nullptr;
		}
	}
	KASSERT(np->n_dirgens == nullptr);
	// A short handle is stored inside the node and goes with it; only a longer one has its own
	// allocation.
	if (np->n_fhsize > NFS_INLINEFH)
		free(np->n_fhp, M_NFSBIGFH);
	pool_put(&nfs_vattr_pool, np->n_vattr);
	if (np->n_rcred != nullptr)
		crfree(np->n_rcred);
	if (np->n_wcred != nullptr)
		crfree(np->n_wcred);
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	pool_put(&nfs_node_pool, np);
	vp->v_data = nullptr;
	return 0;
}

// Exactly one of the two flags must be given. The end is the larger of the size asked about and
// the current size: with a file of 8192 bytes, 5000 gives 8192 and 10000 gives 10000.
void
nfs_gop_size(struct vnode *vp, off_t size, off_t *eobp, int flags)
{
	KASSERT(flags & (GOP_SIZE_READ | GOP_SIZE_WRITE));
	KASSERT((flags & (GOP_SIZE_READ | GOP_SIZE_WRITE)) != (GOP_SIZE_READ | GOP_SIZE_WRITE));
	off_t cur = (off_t)vp->v_size;
	*eobp = size > cur ? size : cur;
}

// Always succeeds, as the client has no disk blocks to reserve.
int
nfs_gop_alloc(struct vnode *, off_t, off_t, int, struct ucred *)
{
	return 0;
}

// The pages are made read-only before the write starts, so a store during the write is noticed
// too.
int
nfs_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int flags)
{
	/* A later store faults and marks the node modified again. */
	for (int i = 0; i < npages; i++)
		pmap_page_protect(pgs[i], VM_PROT_READ);
	return genfs_gop_write(vp, pgs, npages, flags);
}

KERNEL_END
