/*
 * The client's leases: asking for one, recording what the server granted in the mount's
 * queue (earliest expiry first), giving one up, taking the server's eviction callbacks,
 * and the per-mount daemon that renews write leases, flushes evicted files and hands
 * Kerberos requests to the mount's authenticator program.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/syncer.h"
#include "kern/sysent.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfsrv.h"
#include "nfs/nqnfs.h"

KERNEL_BEGIN

namespace {

constexpr int NQ_RENEWAL = 3;	/* seconds before its end a dirty write lease is renewed */

struct nfsnode *
lease_head(struct nfsmount *nmp)
{
	return reinterpret_cast<struct nfsnode *>(&nmp->nm_timerhead);
}

/* Puts np after `after` (the head: at the front). */
void
lease_insert_after(struct nfsmount *nmp, struct nfsnode *after, struct nfsnode *np)
{
	struct nfsnode *head = lease_head(nmp);
	struct nfsnode *next = after == head ? nmp->nm_timerhead[0] : after->n_timer[0];
	np->n_timer[0] = next;
	np->n_timer[1] = after;
	if (next == head)
		nmp->nm_timerhead[1] = np;
	else
		next->n_timer[1] = np;
	if (after == head)
		nmp->nm_timerhead[0] = np;
	else
		after->n_timer[0] = np;
}

} // namespace

void
nqnfs_lease_unlink(struct nfsmount *nmp, struct nfsnode *np)
{
	struct nfsnode *head = lease_head(nmp);
	struct nfsnode *next = np->n_timer[0], *prev = np->n_timer[1];
	if (next == head)
		nmp->nm_timerhead[1] = prev;
	else
		next->n_timer[1] = prev;
	if (prev == head)
		nmp->nm_timerhead[0] = next;
	else
		prev->n_timer[0] = next;
	np->n_timer[0] = np->n_timer[1] = nullptr;
}

int
nqnfs_getlease(struct vnode *vp, int rwflag, struct ucred *cred, struct proc *p)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct nfsnode *np = VTONFS(vp);
	struct nfsm_call c;
	nfsm_callstart(&c, vp, NQNFSPROC_GETLEASE, NFSX_V3FH + 2 * NFSX_UNSIGNED);
	nfsm_fhtom(&c, vp, true);
	uint32_t *tl = nfsm_buildw(&c, 2 * NFSX_UNSIGNED);
	tl[0] = htonl((uint32_t)rwflag);
	tl[1] = htonl((uint32_t)nmp->nm_leaseterm);
	time_t reqtime = time.tv_sec;
	struct nfsm_reply r;
	int error = nfsm_request(&c, vp, NQNFSPROC_GETLEASE, p, cred, &r);
	if (r.mrep == nullptr)
		return error;
	int e2 = nfsm_take(&r, 4 * NFSX_UNSIGNED, &tl);
	if (e2 == 0) {
		int cachable = (int)ntohl(tl[0]);
		time_t expiry = reqtime + (time_t)ntohl(tl[1]);
		uint64_t frev = (uint64_t)ntohl(tl[2]) << 32 | ntohl(tl[3]);
		if (time.tv_sec < expiry) {
			nqnfs_clientlease(nmp, np, rwflag, cachable, (long)expiry, frev);
			e2 = nfsm_loadattr(&r, &vp, nullptr, 0);
		} else {
			e2 = NQNFS_EXPIRED;
		}
	}
	nfsm_replydone(&r);
	return e2 != 0 ? e2 : error;
}

void
nqnfs_clientlease(struct nfsmount *nmp, struct nfsnode *np, int rwflag, int cachable,
    long expiry, uint64_t frev)
{
	if (np->n_timer[0] != nullptr) {
		nqnfs_lease_unlink(nmp, np);
		if (rwflag & ND_WRITE)
			np->n_flag |= NQNFSWRITE;
	} else if (rwflag == ND_READ) {
		np->n_flag &= ~NQNFSWRITE;
	} else {
		np->n_flag |= NQNFSWRITE;
	}
	if (cachable)
		np->n_flag &= ~NQNFSNONCACHE;
	else
		np->n_flag |= NQNFSNONCACHE;
	np->n_expiry = (int32_t)expiry;
	np->n_lrev = frev;
	struct nfsnode *tp = nmp->nm_timerhead[1], *head = lease_head(nmp);
	while (tp != head && tp->n_expiry > np->n_expiry)
		tp = tp->n_timer[1];
	lease_insert_after(nmp, tp, np);
}

int
nqnfs_vacated(struct vnode *vp, struct ucred *cred, struct proc *p)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct nfsm_call c;
	nfsm_callstart(&c, vp, NQNFSPROC_VACATED, NFSX_V3FH);
	nfsm_fhtom(&c, vp, true);
	int len = 0;
	for (struct mbuf *m = c.mreq; m != nullptr; m = m->m_next)
		len += m->m_len;
	struct mbuf *mheadend;
	uint32_t xid;
	struct ucred nocred {};
	struct mbuf *m = nfsm_rpchead(cred != nullptr ? cred : &nocred, nmp->nm_flag,
	    NQNFSPROC_VACATED, RPCAUTH_UNIX, 5 * NFSX_UNSIGNED, nullptr, 0, nullptr, c.mreq, len,
	    &mheadend, &xid);
	c.mreq = c.mb = nullptr;
	if (nmp->nm_sotype == SOCK_STREAM) {
		m = m_prepend(m, NFSX_UNSIGNED, M_WAIT);
		m->m_pkthdr.len += NFSX_UNSIGNED;
		uint32_t mark = htonl(0x80000000u | (uint32_t)(m->m_pkthdr.len - NFSX_UNSIGNED));
		memcpy(m->m_data, &mark, sizeof mark);
	}
	struct socket *so = nmp->nm_so;
	if (so == nullptr) {
		m_freem(m);
		return 0;
	}
	/* Once, and no answer is awaited. */
	bool connreq = (nmp->nm_soflags & PRF_CONNREQUIRED) != 0;
	if (connreq)
		(void)nfs_sndlock(&nmp->nm_iflag, nullptr);
	(void)nfs_send(so, nmp->nm_nam, m, nullptr, p);
	if (connreq)
		nfs_sndunlock(&nmp->nm_iflag);
	return 0;
}

int
nqnfs_callback(struct nfsmount *nmp, struct mbuf *mrep, struct mbuf *md, caddr_t dpos)
{
	struct nfsrv_descript nd;
	memset(&nd, 0, sizeof nd);
	nd.nd_mrep = mrep;
	nd.nd_md = md;
	nd.nd_dpos = dpos;
	/* The message is consumed on every path: the parser frees it when it fails. */
	int error = nfs_getreq(&nd, nullptr, 0);
	if (error != 0)
		return error;
	if (nd.nd_procnum != NQNFSPROC_EVICTED || nd.nd_repstat != 0) {
		m_freem(mrep);
		return EPERM;
	}
	md = nd.nd_md;
	dpos = nd.nd_dpos;
	uint32_t *tl;
	uint8_t fh[NFSX_SRVFH];
	if ((error = nfsm_dissect(&md, &dpos, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl))) == 0 &&
	    ntohl(*tl) != NFSX_SRVFH)
		error = EBADRPC;
	if (error == 0 &&
	    (error = nfsm_dissect(&md, &dpos, NFSX_SRVFH, reinterpret_cast<caddr_t *>(&tl))) == 0)
		memcpy(fh, tl, sizeof fh);
	m_freem(mrep);
	if (error != 0)
		return error;
	/*
	 * Found without its lock: the thread that receives this may hold that very vnode
	 * waiting for its own reply. A file not in the node cache holds no lease.
	 */
	struct nfsnode *np = nfs_nfind(nmp->nm_mountp, fh, NFSX_SRVFH);
	if (np != nullptr && np->n_timer[0] != nullptr) {
		SplGuard s(splsoftnet());
		np->n_flag |= NQNFSEVICTED;
		np->n_expiry = 0;
		if (nmp->nm_timerhead[0] != np) {
			nqnfs_lease_unlink(nmp, np);
			lease_insert_after(nmp, lease_head(nmp), np);
		}
	}
	return 0;
}

namespace {

/* One pass over the head of the lease queue (step 2 of the daemon). */
void
clientd_leases(struct nfsmount *nmp, struct ucred *cred, struct proc *p)
{
	struct nfsnode *head = lease_head(nmp);
	struct nfsnode *np;
	while ((np = nmp->nm_timerhead[0]) != head && (nmp->nm_iflag & NFSMNT_DISMINPROG) == 0) {
		struct vnode *vp = NFSTOV(np);
		if (np->n_expiry < time.tv_sec) {
			if (vget(vp, LK_REQ_EXCLUSIVE) != 0)
				break;
			nmp->nm_inprog = vp;
			/* The node may have left the queue while the lock was waited for. */
			if (np->n_timer[0] != nullptr)
				nqnfs_lease_unlink(nmp, np);
			if (np->n_flag & NQNFSEVICTED) {
				if (vp->v_type == VDIR)
					nfs_invaldircache(vp, 0);
				cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
				(void)nfs_vinvalbuf(vp, VINVAL_SAVE, cred, p, 0);
				np->n_flag &= ~NQNFSEVICTED;
				(void)nqnfs_vacated(vp, cred, p);
			} else if (vp->v_type == VREG && (np->n_flag & NMODIFIED)) {
				(void)VOP_FSYNC(vp, cred, FSYNC_WAIT, 0, 0, p);
				np->n_flag &= ~NMODIFIED;
			}
			vput(vp);
			nmp->nm_inprog = nullptr;
		} else if (np->n_expiry - NQ_RENEWAL < time.tv_sec &&
		    (np->n_flag & (NQNFSWRITE | NQNFSNONCACHE)) == NQNFSWRITE &&
		    ((np->n_flag & NMODIFIED) || !list_empty(&vp->v_dirtyblkhd))) {
			if (vget(vp, LK_REQ_EXCLUSIVE) != 0)
				break;
			nmp->nm_inprog = vp;
			if (nqnfs_getlease(vp, ND_WRITE, cred, p) == 0)
				np->n_brev = np->n_lrev;
			vput(vp);
			nmp->nm_inprog = nullptr;
		} else {
			break;
		}
		if (nmp->nm_timerhead[0] == np)
			break;
	}
}

} // namespace

int
nqnfs_clientd(struct nfsmount *nmp, struct ucred *cred, struct nfs_clientd_args *ncd,
    int flag, uint32_t argp, struct proc *p)
{
	int error = 0;

	/* 1. The authenticator's answer, or its first arrival. */
	if (flag & NFSSVC_GOTAUTH) {
		if (nmp->nm_iflag & (NFSMNT_WAITAUTH | NFSMNT_DISMNT) || nmp->nm_authstr == nullptr) {
			/* Nobody waits for it (any more). */
			nmp->nm_iflag |= NFSMNT_WAITAUTH;
		} else if (nmp->nm_iflag & NFSMNT_HASAUTH) {
			/* A second answer to one request is the program's slip: the first stands. */
		} else {
			if ((flag & NFSSVC_AUTHINFAIL) || ncd->ncd_authlen < 0 ||
			    ncd->ncd_verflen < 0 || ncd->ncd_authlen > nmp->nm_authlen ||
			    ncd->ncd_verflen > nmp->nm_verflen ||
			    copyin(uaddr_ptr(ncd->ncd_authstr), nmp->nm_authstr,
			    (size_t)ncd->ncd_authlen) != 0 ||
			    copyin(uaddr_ptr(ncd->ncd_verfstr), nmp->nm_verfstr,
			    (size_t)ncd->ncd_verflen) != 0) {
				nmp->nm_iflag |= NFSMNT_AUTHERR;
			} else {
				nmp->nm_authtype = ncd->ncd_authtype;
				nmp->nm_authlen = ncd->ncd_authlen;
				nmp->nm_verflen = ncd->ncd_verflen;
			}
			nmp->nm_iflag |= NFSMNT_HASAUTH;
			wakeup(&nmp->nm_authlen);
		}
	} else {
		nmp->nm_iflag |= NFSMNT_WAITAUTH;
	}

	/* 2. Until the mount goes. */
	while ((nmp->nm_iflag & NFSMNT_DISMNT) == 0) {
		if (error == EINTR || error == ERESTART) {
			/* A signal to the daemon asks for the unmount. */
			struct mount *mp = nmp->nm_mountp;
			(void)lockmgr(&syncer_lock, LK_REQ_EXCLUSIVE, nullptr);
			if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0) {
				(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
			} else if (dounmount(mp, 0, p) != 0) {
				for (int sig = 1; sig < NSIG; sig++)
					if (sigismember(&p->ps_siglist, sig) &&
					    !sigismember(&p->ps_sigmask, sig)) {
						sigdelset(&p->ps_siglist, sig);
						break;
					}
			}
			if (nmp->nm_iflag & NFSMNT_DISMNT)
				break;
		}
		error = 0;
		if (nmp->nm_flag & NFSMNT_NQNFS) {
			struct socket *so = nmp->nm_so;
			if (tailq_empty(&nfs_reqq) && so != nullptr && so->so_rcv.sb_cc > 0) {
				/* Nothing outstanding: receive once so that callbacks are taken. */
				struct nfsreq myrep;
				memset(&myrep, 0, sizeof myrep);
				myrep.r_flags = R_GETONEREP;
				myrep.r_nmp = nmp;
				myrep.r_procp = p;
				(void)nfs_reply(&myrep, p);
				m_freem(myrep.r_mrep);
			}
			if ((nmp->nm_iflag & NFSMNT_DISMINPROG) == 0)
				clientd_leases(nmp, cred, p);
		}
		/* 3. An authenticator is wanted: hand the program the user to authenticate. */
		if ((nmp->nm_iflag & (NFSMNT_WAITAUTH | NFSMNT_HASAUTH | NFSMNT_DISMNT)) == 0 &&
		    nmp->nm_authstr != nullptr) {
			ncd->ncd_authuid = nmp->nm_authuid;
			if (copyout(ncd, uaddr_ptr(argp), sizeof *ncd) == 0)
				return ENEEDAUTH;
			nmp->nm_iflag |= NFSMNT_WAITAUTH;
		}
		/* 4. */
		if ((nmp->nm_iflag & NFSMNT_DISMNT) == 0)
			error = tsleep(&nmp->nm_authstr, PSOCK | PCATCH, "nqnfstimr", hz / 3);
	}

	/* 3. The mount is gone: its nicknames and record are the daemon's to free. */
	nfs_freenickauth(nmp);
	free(nmp, M_NFSMNT);
	return 0;
}

KERNEL_END
