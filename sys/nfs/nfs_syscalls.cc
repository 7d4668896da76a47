// The nfssvc system call and the server's daemons: sockets handed to the kernel, the
// daemon loop (read, check, ask the request cache, serve, reply), the life cycle of the
// socket records, and the server's reset when the last daemon leaves.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/sysent.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet/tcp.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsrv.h"
#include "nfs/nqnfs.h"

// Runs the server side of NFS: sys_nfssvc checks the caller and passes it on to add a socket,
// serve a mount or become a daemon. A socket's upcall queues input on its nfssvc_sock, and a
// daemon takes that record, holds a reference while it serves requests, and drops it when nothing
// is left to do. SLP_VALID says whether a record still has its socket, ns_sref how many daemons
// hold it, and it is freed once both are gone. Queues shared with the network code are changed at
// splsoftnet. nfsrv_init has to set up the lists and the descriptor pool before the first call,
// and runs again when the last daemon leaves.
KERNEL_BEGIN

MALLOC_DEFINE(M_NFSSVC, "NFS srvsock", "NFS server socket");
MALLOC_DEFINE(M_NFSD, "NFS daemon", "NFS server daemon");

// The first list holds the socket records, the second those that wait for a daemon. A record is on
// the pending list while SLP_DOREC is set.
TailQHead<nfssvc_sock> nfssvc_sockhead, nfssvc_sockpending;
int nfssvc_sockhead_flag;
// One record per address family, allocated by nfsrv_init before any socket exists; nfssvc_addsock
// fills them in instead of allocating.
struct nfssvc_sock *nfs_udpsock, *nfs_udp6sock;
int nfsd_head_flag;
TailQHead<nfsd> nfsd_head;
SListHead<nfsd> nfsd_idle_head;
int nfsd_waiting, nfsd_count;
// A value above zero makes nfssvc_nfsd gather version 2 writes instead of answering them one by
// one.
int nfsrvw_procrastinate = 10000;
int nfsd_use_loan = 1;
struct pool nfs_srvdesc_pool;
time_t nqnfsstarttime;
// On from the start. nfssvc_nfsd clears it once nqnfsstarttime has passed without a write arriving
// in the current period.
int nfsd_leasegrace = 1;
int nfsd_leasegrace_write;
int nqsrv_writeslack = NQ_WRITESLACK;
struct nfsdrt nfsdrt;
// The clock behind request times, gathering deadlines and the response log, reached through a
// pointer so that it can be replaced as a whole.
void (*nfsrv_clock)(struct timeval *tv) = microtime;

namespace {

bool nfs_srvdesc_pool_ready;

struct mbuf *
intopt(int v)
{
	struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
	*reinterpret_cast<int32_t *>(m->m_data) = v;
	m->m_len = sizeof(int32_t);
	return m;
}

struct ucred *
caller_cred(struct proc *p)
{
	return p->p_cred->pc_ucred;
}

/* The request message and sender address of a descriptor, freed. */
void
free_request(struct nfsrv_descript *nd)
{
	// The pointers are cleared because more than one path can reach this function for the same
	// descriptor.
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	m_freem(nd->nd_nam2);
	nd->nd_nam2 = nullptr;
}

// Releases the writes still being gathered on a socket that is going away, together with those
// merged into them. Nobody is answered.
void
free_gathered(struct nfssvc_sock *slp)
{
	SplGuard s(splsoftclock());
	struct nfsrv_descript *nwp;
	while ((nwp = list_first(&slp->ns_tq)) != nullptr) {
		list_remove(nwp, &nfsrv_descript::nd_tq);
		/* Descriptors merged into it wait in its list, without data. */
		struct nfsrv_descript *c;
		while ((c = list_first(&nwp->nd_coalesce)) != nullptr) {
			list_remove(c, &nfsrv_descript::nd_tq);
			m_freem(c->nd_mreq);
			m_freem(c->nd_nam2);
			pool_put(&nfs_srvdesc_pool, c);
		}
		m_freem(nwp->nd_mrep);
		m_freem(nwp->nd_mreq);
		m_freem(nwp->nd_nam2);
		pool_put(&nfs_srvdesc_pool, nwp);
	}
	// The descriptors were not taken off these hash chains one by one, so the heads are reset to
	// drop the links to freed memory.
	for (auto &h : slp->ns_wdeschead)
		list_init(&h);
}

} // namespace

uint64_t
nfsrv_now_us(void)
{
	struct timeval tv;
	nfsrv_clock(&tv);
	// Widened to 64 bits before the multiplication, so the seconds cannot overflow: 2 s and 5 us
	// give 2000005.
	return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
}

// Looks at the head of ns_tq alone, so the answer holds only while that list is ordered by
// nd_time.
bool
nfsrv_wg_due(struct nfssvc_sock *slp, uint64_t now)
{
	struct nfsrv_descript *nd = list_first(&slp->ns_tq);
	return nd != nullptr && nd->nd_time <= now;
}

/* Per transport tick: the lease tick once a second; due gathered writes get a daemon. */
void
nfs_timer_srvhooks(void)
{
	static time_t lasttime;
	// Ticks come more often than once a second; comparing the second lets one tick per new second
	// through. If several seconds pass between ticks, nqnfs_serverd still runs once.
	if (time.tv_sec != lasttime) {
		lasttime = time.tv_sec;
		nqnfs_serverd();
	}
	uint64_t now = nfsrv_now_us();
	for (struct nfssvc_sock *slp = tailq_first(&nfssvc_sockhead); slp != nullptr;
	    slp = tailq_next(slp, &nfssvc_sock::ns_chain))
		if (nfsrv_wg_due(slp, now))
			nfsrv_wakenfsd(slp);
}

/*
 * The mount the daemon's path names: with crossing, the mount whose root the path ends
 * at; without, the mount on the mount point the path ends at. Null when there is none.
 */
static int
mntd_mount(const struct nfs_clientd_args &ncd, bool cross, struct proc *p, struct mount **mpp)
{
	*mpp = nullptr;
	struct lookup_request nd = {};
	nd.path = static_cast<const char *>(uaddr_ptr(ncd.ncd_dirp));
	nd.segment = UIO_USERSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = FOLLOW | LOCK_LEAF | (cross ? 0 : NO_CROSS_MOUNT);
	nd.component.proc = p;
	nd.component.cred = caller_cred(p);
	int error = namei(&nd);
	if (error != 0)
		return error;
	struct vnode *vp = nd.vp;
	if (!cross)
		*mpp = vp->v_mountedhere;
	else if (vp->v_flag & VROOT)
		*mpp = vp->v_mount;
	// The lookup returned the vnode locked and referenced, so the mount pointer is read out before
	// both are given up.
	vput(vp);
	// Another file system's mount must not reach VFSTONFS, whose result is used as NFS data. The
	// caller sees a null mount and no error.
	if (*mpp != nullptr && strncmp((*mpp)->mnt_stat.f_fstypename, "nfs", 16) != 0)
		*mpp = nullptr;
	return 0;
}

/* The lease and authenticator daemon of the mount whose root the record names. */
static int
nfssvc_mntd(int flag, uint32_t argp, struct proc *p)
{
	struct nfs_clientd_args ncd;
	int error;
	if ((error = copyin(uaddr_ptr(argp), &ncd, sizeof ncd)) != 0)
		return error;
	/*
	 * An answer comes back while the call that asked for it may hold the mount's root
	 * locked (a lookup in it): its path is first taken only to the mount point, as
	 * entering the root would wait for that call for ever. A mount point below another
	 * mount is not reached that way; the full lookup is the fallback.
	 */
	struct mount *mp = nullptr;
	// A failure of this first lookup is ignored, and the full lookup decides the error.
	if ((flag & NFSSVC_GOTAUTH) && mntd_mount(ncd, false, p, &mp) == 0 && mp != nullptr) {
		/* found at its mount point */
	} else if ((error = mntd_mount(ncd, true, p, &mp)) != 0) {
		return error;
	}
	if (mp == nullptr)
		return EINVAL;
	struct nfsmount *nmp = VFSTONFS(mp);
	// One daemon serves a mount, so a second one returns at once with success. A call that brings
	// back an authentication answer is let through.
	if ((nmp->nm_iflag & NFSMNT_MNTD) && (flag & NFSSVC_GOTAUTH) == 0)
		return 0;
	nmp->nm_iflag |= NFSMNT_MNTD;
	return nqnfs_clientd(nmp, caller_cred(p), &ncd, flag, argp, p);
}

/* The daemon of a handle the program holds, or null. */
static struct nfsd *
nfsd_of(uint32_t handle, struct proc *p)
{
	// The number from user space is compared with known records and never followed as a pointer,
	// and the record must belong to the calling process.
	if (handle == 0)
		return nullptr;
	for (struct nfsd *n = tailq_first(&nfsd_head); n != nullptr;
	    n = tailq_next(n, &nfsd::nfsd_chain))
		if ((uint32_t)(uintptr_t)n == handle && n->nfsd_procp == p)
			return n;
	return nullptr;
}

// Takes the program's verdict on the request its daemon had shown it. A refusal just sets a flag
// that nfssvc_nfsd turns into an error reply; an acceptance is remembered per socket and gives the
// request its credential.
void
nfssvc_authresult(int flag, struct nfssvc_srvargs *nsd, struct proc *p)
{
	struct nfsd *nfsd = nfsd_of(nsd->nsd_nfsd, p);
	if (nfsd == nullptr || (nfsd->nfsd_flag & NFSD_REQINPROG) == 0 ||
	    nfsd->nfsd_nd == nullptr)
		return;
	if ((flag & NFSSVC_AUTHIN) == 0) {
		nfsd->nfsd_flag |= NFSD_AUTHFAIL;
		return;
	}
	struct nfssvc_sock *slp = nfsd->nfsd_slp;
	struct nfsrv_descript *nd = nfsd->nfsd_nd;
	if (slp == nullptr || (slp->ns_flag & SLP_VALID) == 0)
		return;
	struct ucred cr {};
	cr.cr_ref = 1;
	cr.cr_uid = nsd->nsd_cr.uid;
	cr.cr_gid = nsd->nsd_cr.gid;
	// The count comes from user space and is limited before it controls the copy loop.
	cr.cr_ngroups = nsd->nsd_cr.ngroups > NFS_MAXGRPS ? NFS_MAXGRPS : nsd->nsd_cr.ngroups;
	for (uint32_t i = 0; i < cr.cr_ngroups; i++)
		cr.cr_groups[i] = nsd->nsd_cr.groups[i];
	struct mbuf *nam = nd->nd_nam2;
	ListHead<nfsuid> *chain = &slp->ns_uidhashtbl[cr.cr_uid % NFS_UIDHASHSIZ];
	struct nfsuid *nuidp;
	for (nuidp = list_first(chain); nuidp != nullptr; nuidp = list_next(nuidp, &nfsuid::nu_hash)) {
		if (nuidp->nu_cr.cr_uid != cr.cr_uid)
			continue;
		// Without a sender address the user id alone decides. Otherwise the address must match
		// too, since the same id may come from several hosts.
		if (nam == nullptr)
			break;
		if ((nuidp->nu_flag & NU_INETADDR) ?
		    netaddr_match(AF_INET, &nuidp->nu_inetaddr, nam) :
		    netaddr_match(AF_INET6, nuidp->nu_nam, nam))
			break;
	}
	if (nuidp == nullptr) {
		if (slp->ns_numuids < NUIDHASH_MAX) {
			nuidp = static_cast<struct nfsuid *>(
			    malloc(sizeof(struct nfsuid), M_NFSUID, M_WAITOK | M_ZEROED));
		} else {
			// The table is full, so the record at the head, the longest in the queue, is taken out
			// and reused. The count drops by one here and rises again when the record is inserted.
			nuidp = tailq_first(&slp->ns_uidlruhead);
			list_remove(nuidp, &nfsuid::nu_hash);
			tailq_remove(&slp->ns_uidlruhead, nuidp, &nfsuid::nu_lru);
			if (nuidp->nu_flag & NU_NAM)
				m_freem(nuidp->nu_nam);
			slp->ns_numuids--;
		}
		/* The allocation may have slept: the socket may be gone. */
		if ((slp->ns_flag & SLP_VALID) == 0) {
			free(nuidp, M_NFSUID);
		} else {
			memset(nuidp, 0, sizeof *nuidp);
			nuidp->nu_cr = cr;
			nuidp->nu_timestamp.tv_sec = nsd->nsd_timestamp[0];
			nuidp->nu_timestamp.tv_usec = nsd->nsd_timestamp[1];
			nuidp->nu_expire = time.tv_sec + nsd->nsd_ttl;
			memcpy(nuidp->nu_key, &nsd->nsd_key, sizeof nuidp->nu_key);
			const struct sockaddr *sa = nam != nullptr ?
			    reinterpret_cast<const struct sockaddr *>(nam->m_data) : nullptr;
			if (sa != nullptr && sa->sa_family == AF_INET) {
				nuidp->nu_flag = NU_INETADDR;
				nuidp->nu_inetaddr =
				    reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr.s_addr;
			} else if (nam != nullptr) {
				nuidp->nu_flag = NU_NAM;
				// The entry needs its own copy, because the request's address mbuf is freed with
				// the request.
				nuidp->nu_nam = m_copym(nam, 0, M_COPYALL, M_WAIT);
			}
			tailq_insert_tail(&slp->ns_uidlruhead, nuidp, &nfsuid::nu_lru);
			list_insert_head(chain, nuidp, &nfsuid::nu_hash);
			slp->ns_numuids++;
		}
	}
	nfsrv_setcred(&cr, &nd->nd_cr);
	nd->nd_flag |= ND_KERBFULL;
}

int
sys_nfssvc(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_nfssvc_args *>(v);
	struct proc *p = l->l_proc;
	int error = suser(caller_cred(p), &p->p_acflag);
	if (error != 0)
		return error;
	{
		SplGuard s(splsoftnet());
		// Waits while nfsrv_init rebuilds the lists. It is a loop because another reset may have
		// begun by the time the sleeper runs.
		while (nfssvc_sockhead_flag & SLP_INIT) {
			nfssvc_sockhead_flag |= SLP_WANTINIT;
			(void)tsleep(&nfssvc_sockhead, PSOCK, "nfsd init", 0);
		}
	}
	int flag = uap->flag;
	if (flag & NFSSVC_BIOD)
		return nfssvc_iod(p);
	if (flag & NFSSVC_MNTD)
		return nfssvc_mntd(flag, uap->argp, p);
	if (flag & NFSSVC_ADDSOCK) {
		struct nfsd_args nfsdarg;
		if ((error = copyin(uaddr_ptr(uap->argp), &nfsdarg, sizeof(nfsdarg))) != 0)
			return error;
		struct file *fp;
		if ((error = getsock(p->p_fd, nfsdarg.sock, &fp)) != 0)
			return error;
		// nfssvc_addsock takes over this mbuf, on failure too, so it is not freed here after that
		// call.
		struct mbuf *nam = nullptr;
		if (nfsdarg.name != 0 && nfsdarg.namelen != 0) {
			if (nfsdarg.namelen < 0) {
				file_unuse(fp, p);
				return EINVAL;
			}
			error = sockargs(&nam, uaddr_ptr(nfsdarg.name), (size_t)nfsdarg.namelen,
			    MT_SONAME);
			if (error != 0) {
				file_unuse(fp, p);
				return error;
			}
		}
		error = nfssvc_addsock(fp, nam);
		file_unuse(fp, p);
		return error;
	}
	struct nfssvc_srvargs nsd;
	if ((error = copyin(uaddr_ptr(uap->argp), &nsd, sizeof(nsd))) != 0)
		return error;
	// The verdict has to be recorded before the daemon loop is entered, which resumes the waiting
	// request and looks at it.
	if (flag & (NFSSVC_AUTHIN | NFSSVC_AUTHINFAIL))
		nfssvc_authresult(flag, &nsd, p);
	error = nfssvc_nfsd(&nsd, uap->argp, p);
	// A signal is the normal way to stop a daemon and is reported as success. ENEEDAUTH passes
	// through and tells the program to check a ticket.
	if (error == EINTR || error == ERESTART)
		error = 0;
	return error;
}

int
nfssvc_addsock(struct file *fp, struct mbuf *mynam)
{
	auto *so = static_cast<struct socket *>(fp->f_data);
	struct nfssvc_sock *tslp = nullptr;
	int error;

	if (so->so_protosw->pr_protocol == IPPROTO_UDP) {
		tslp = so->so_protosw->pr_domain->dom_family == AF_INET6 ? nfs_udp6sock :
		    nfs_udpsock;
		// The family's datagram record is already in use, so a second UDP socket is refused.
		if (tslp->ns_flag & SLP_VALID) {
			m_freem(mynam);
			return EPERM;
		}
	}
	// A stream carries a four byte record mark in front of the largest packet.
	u_long siz = so->so_socktype == SOCK_STREAM ? NFS_MAXPACKET + 4 : NFS_MAXPACKET;
	if ((error = soreserve(so, siz, siz)) != 0) {
		m_freem(mynam);
		return error;
	}
	if (so->so_socktype == SOCK_STREAM) {
		(void)sosetopt(so, SOL_SOCKET, SO_KEEPALIVE, intopt(1));
		int fam = so->so_protosw->pr_domain->dom_family;
		if ((fam == AF_INET || fam == AF_INET6) &&
		    so->so_protosw->pr_protocol == IPPROTO_TCP)
			(void)sosetopt(so, IPPROTO_TCP, TCP_NODELAY, intopt(1));
	}
	so->so_rcv.sb_flags &= ~SB_UNINTR;
	so->so_rcv.sb_waittime = 0;
	so->so_snd.sb_flags &= ~SB_UNINTR;
	so->so_snd.sb_waittime = 0;

	struct nfssvc_sock *slp = tslp != nullptr ? tslp : nfsrv_sockalloc();
	slp->ns_nam = mynam;
	// Keeps the open file alive after the program closes its descriptor. nfsrv_zapsock gives this
	// reference back through closef.
	fp->f_refcount++;
	slp->ns_fp = fp;
	slp->ns_so = so;
	// From here on input is held off until the record is valid, so the upcall cannot run on a half
	// filled one.
	SplGuard s(splsoftnet());
	so->so_upcallarg = slp;
	so->so_upcallfn = nfsrv_rcv;
	so->so_rcv.sb_flags |= SB_HASUPCALL;
	// SLP_NEEDQ makes the first daemon read the socket itself, as data that came before the upcall
	// was installed raised no upcall.
	slp->ns_flag = SLP_VALID | SLP_NEEDQ;
	nfsrv_wakenfsd(slp);
	return 0;
}

// The body of one daemon. It leaves either through done, which frees the daemon's record, or with
// ENEEDAUTH, which keeps record and request for the program's next call.
int
nfssvc_nfsd(struct nfssvc_srvargs *nsd, uint32_t argp, struct proc *p)
{
	struct nfsd *nfsd = nullptr;
	struct nfsrv_descript *nd = nullptr;
	struct mbuf *mreq;
	int error = 0, cacherep = RC_DOIT;
	bool writes_todo = false;
	int s = splsoftnet();

	/* The handle the program passes back is only a token; the record is found by it. */
	for (struct nfsd *n = tailq_first(&nfsd_head); n != nullptr;
	    n = tailq_next(n, &nfsd::nfsd_chain))
		if (nsd->nsd_nfsd != 0 && (uint32_t)(uintptr_t)n == nsd->nsd_nfsd &&
		    n->nfsd_procp == p)
			nfsd = n;
	if (nfsd == nullptr) {
		nfsd = static_cast<struct nfsd *>(malloc(sizeof(*nfsd), M_NFSD, M_WAITOK | M_ZEROED));
		nsd->nsd_nfsd = (uint32_t)(uintptr_t)nfsd;
		nfsd->nfsd_procp = p;
		tailq_insert_tail(&nfsd_head, nfsd, &nfsd::nfsd_chain);
		nfsd_count++;
	}

	for (;;) {
		struct nfssvc_sock *slp;
		// Without a request in progress the daemon needs a socket first, either assigned to it
		// while it slept or taken from the pending list.
		if ((nfsd->nfsd_flag & NFSD_REQINPROG) == 0) {
			while (nfsd->nfsd_slp == nullptr && (nfsd_head_flag & NFSD_CHECKSLP) == 0) {
				slist_insert_head(&nfsd_idle_head, nfsd, &nfsd::nfsd_idle);
				nfsd->nfsd_flag |= NFSD_WAITING;
				nfsd_waiting++;
				error = tsleep(nfsd, PSOCK | PCATCH, "nfsd", 0);
				nfsd_waiting--;
				if (error != 0) {
					// Still marked as waiting means no waker has taken the record off the idle
					// list, so it is removed here before it is freed.
					if (nfsd->nfsd_flag & NFSD_WAITING) {
						slist_remove(&nfsd_idle_head, nfsd, &nfsd::nfsd_idle);
						nfsd->nfsd_flag &= ~NFSD_WAITING;
					}
					goto done;
				}
			}
			if (nfsd->nfsd_slp == nullptr && (nfsd_head_flag & NFSD_CHECKSLP)) {
				slp = tailq_first(&nfssvc_sockpending);
				if (slp != nullptr) {
					if ((slp->ns_flag & (SLP_VALID | SLP_DOREC)) !=
					    (SLP_VALID | SLP_DOREC))
						panic("%s: %s", "nfssvc_nfsd",
						    "(slp->ns_flag & (SLP_VALID | SLP_DOREC)) == "
						    "(SLP_VALID | SLP_DOREC)");
					tailq_remove(&nfssvc_sockpending, slp,
					    &nfssvc_sock::ns_pending);
					slp->ns_flag &= ~SLP_DOREC;
					// This reference keeps the record allocated while the daemon uses it, even if
					// the socket is shut down meanwhile; nfsrv_slpderef returns it.
					slp->ns_sref++;
					nfsd->nfsd_slp = slp;
				}
				// Cleared once the pending list is empty, or daemons without a socket would loop
				// here instead of sleeping.
				if (tailq_empty(&nfssvc_sockpending))
					nfsd_head_flag &= ~NFSD_CHECKSLP;
			}
			if ((slp = nfsd->nfsd_slp) == nullptr)
				continue;
			if (slp->ns_flag & SLP_VALID) {
				if (slp->ns_flag & SLP_DISCONN) {
					nfsrv_zapsock(slp);
				} else if (slp->ns_flag & SLP_NEEDQ) {
					// Cleared before the read, so that a mark set during the read is not lost.
					slp->ns_flag &= ~SLP_NEEDQ;
					(void)nfs_sndlock(&slp->ns_solock, nullptr);
					nfsrv_rcv(slp->ns_so, slp, M_WAIT);
					nfs_sndunlock(&slp->ns_solock);
				}
				error = nfsrv_dorec(slp, nfsd, &nd);
				// No request was found, but gathered writes may have fallen due. The daemon then
				// goes on without a descriptor, and nfsrv_writegather supplies the one to answer.
				writes_todo = nd == nullptr && nfsrv_wg_due(slp, nfsrv_now_us());
				if (writes_todo)
					cacherep = RC_DOIT;
				nfsd->nfsd_flag |= NFSD_REQINPROG;
			}
		} else {
			error = 0;
			writes_todo = false;
			slp = nfsd->nfsd_slp;
			/* Back from the authenticator with the request it was shown. */
			nd = nfsd->nfsd_nd;
		}
		// Nothing to do or the socket is gone: the daemon gives up its request and its reference
		// and looks for other work.
		if ((error != 0 && !writes_todo) || (slp->ns_flag & SLP_VALID) == 0) {
			if (nd != nullptr) {
				free_request(nd);
				pool_put(&nfs_srvdesc_pool, nd);
				nfsd->nfsd_nd = nd = nullptr;
			}
			nfsd->nfsd_slp = nullptr;
			nfsd->nfsd_flag &= ~NFSD_REQINPROG;
			nfsrv_slpderef(slp);
			continue;
		}
		splx(s);
		struct socket *so = slp->ns_so;
		bool connreq = so != nullptr && (so->so_protosw->pr_flags & PRF_CONNREQUIRED);
		int sotype = so != nullptr ? so->so_socktype : SOCK_DGRAM;
		if (nd != nullptr) {
			nfsrv_clock(&nd->nd_starttime);
			// A datagram brings its own sender address; for a connected socket the peer's name
			// stored in the record serves.
			nd->nd_nam = nd->nd_nam2 != nullptr ? nd->nd_nam2 : slp->ns_nam;
			if (nfsd->nfsd_flag & NFSD_NEEDAUTH) {
				/* The program checks the ticket and comes back with 0x10 or 0x80. */
				nfsd->nfsd_flag &= ~NFSD_NEEDAUTH;
				nsd->nsd_haddr = 0;
				if (nd->nd_nam2 != nullptr) {
					auto *sa = reinterpret_cast<const struct sockaddr *>(
					    nd->nd_nam2->m_data);
					if (sa->sa_family == AF_INET)
						nsd->nsd_haddr = reinterpret_cast<const struct sockaddr_in *>(
						    sa)->sin_addr.s_addr;
				}
				nsd->nsd_authlen = nfsd->nfsd_authlen;
				nsd->nsd_verflen = nfsd->nfsd_verflen;
				// If everything reaches the program, the call returns with NFSD_REQINPROG still
				// set, and the next call with the same token resumes this request. If a copy
				// fails, the request is dropped.
				if (copyout(nfsd->nfsd_authstr, uaddr_ptr(nsd->nsd_authstr),
				    (size_t)nfsd->nfsd_authlen) == 0 &&
				    copyout(nfsd->nfsd_verfstr, uaddr_ptr(nsd->nsd_verfstr),
				    (size_t)nfsd->nfsd_verflen) == 0 &&
				    copyout(nsd, uaddr_ptr(argp), sizeof(*nsd)) == 0)
					return ENEEDAUTH;
				cacherep = RC_DROPIT;
			} else {
				cacherep = nfsrv_getcache(nd, slp, &mreq);
			}
			if (nfsd->nfsd_flag & NFSD_AUTHFAIL) {
				// Replaces the call by one that just reports the authentication error. RC_DOIT
				// overrides the cache's verdict so that the refusal is sent.
				nfsd->nfsd_flag &= ~NFSD_AUTHFAIL;
				nd->nd_procnum = NFSPROC_NOOP;
				nd->nd_repstat = NFSERR_AUTHERR | AUTH_TOOWEAK;
				cacherep = RC_DOIT;
			}

			/* The lease start-up grace. */
			if (nfsd_leasegrace) {
				time_t now = (time_t)(nfsrv_now_us() / 1000000u);
				if (now >= nqnfsstarttime) {
					// A write seen during the grace extends it by the slack and clears the mark,
					// so the grace ends only after a period without writes. With a slack of 10 and
					// the end reached at 100, it runs on to 110.
					if (nfsd_leasegrace_write) {
						nqnfsstarttime = now + nqsrv_writeslack;
						nfsd_leasegrace_write = 0;
					} else {
						nfsd_leasegrace = 0;
					}
				}
			}
			if (nfsd_leasegrace && cacherep == RC_DOIT) {
				// During the grace, calls without leases are dropped, writes are carried out, and
				// other lease calls are told to try later.
				if ((nd->nd_flag & ND_NQNFS) == 0) {
					cacherep = RC_DROPIT;
				} else if (nd->nd_procnum == NFSPROC_WRITE) {
					nfsd_leasegrace_write = 1;
				} else {
					nd->nd_procnum = NFSPROC_NOOP;
					nd->nd_repstat = NFSERR_TRYLATER_STATUS;
				}
			}
		}

		// The first turn handles the request itself; further turns answer gathered writes that
		// have become due, each starting without a descriptor.
		for (;;) {
			switch (cacherep) {
			case RC_DOIT: {
				// Compared with the count after the procedure, to report one that returns with a
				// lock too many or too few.
				int before = curlwp->l_locks;
				mreq = nullptr;
				if (writes_todo || (nd != nullptr && nd->nd_procnum == NFSPROC_WRITE &&
				    (nd->nd_flag & ND_NFSV3) == 0 && nfsrvw_procrastinate > 0 &&
				    !nfsd_leasegrace))
					error = nfsrv_writegather(&nd, slp, p, &mreq);
				else if (nd != nullptr)
					error = (*nfsrv3_procs[nd->nd_procnum])(nd, slp, p, &mreq);
				// nfsrv_writegather kept the write for later, so there is no reply yet.
				if (nd == nullptr)
					break;
				int after = curlwp->l_locks;
				if (before != after)
					printf("nfsd: locking botch in op %d (before %d, after %d)\n",
					    nd != nullptr ? (int)nd->nd_procnum : -1, before, after);
				if (mreq == nullptr) {
					/* No answer (VACATED, an undecodable call): nothing is kept. */
					free_request(nd);
					break;
				}
				if (error != 0) {
					if (nd->nd_procnum != NQNFSPROC_VACATED)
						nfsstats.srv_errs++;
					nfsrv_updatecache(nd, 0, mreq);
					m_freem(nd->nd_nam2);
					nd->nd_nam2 = nullptr;
					break;
				}
				nfsstats.srvrpccnt[nd->nd_procnum]++;
				nfsrv_updatecache(nd, 1, mreq);
				nd->nd_mrep = nullptr;
			}
				[[fallthrough]];
			case RC_REPLY: {
				int siz = 0;
				// The length is added up from the chain, since both the packet header and the
				// record mark need the real total.
				for (struct mbuf *m = mreq; m != nullptr; m = m->m_next)
					siz += m->m_len;
				if (siz <= 0 || siz > NFS_MAXPACKET) {
					printf("mbuf siz=%d\n", siz);
					panic("Bad nfs svc reply");
				}
				mreq->m_pkthdr.len = siz;
				mreq->m_pkthdr.rcvif = nullptr;
				if (sotype == SOCK_STREAM) {
					if (m_leadingspace(mreq) >= NFSX_UNSIGNED) {
						mreq->m_data -= NFSX_UNSIGNED;
						mreq->m_len += NFSX_UNSIGNED;
						mreq->m_pkthdr.len += NFSX_UNSIGNED;
					} else {
						mreq = m_prepend(mreq, NFSX_UNSIGNED, M_WAIT);
						mreq->m_pkthdr.len += NFSX_UNSIGNED;
					}
					// The top bit marks the last fragment and the rest is the length without the
					// mark itself: 100 bytes give 0x80000064.
					uint32_t mark = htonl(0x80000000u | (uint32_t)siz);
					memcpy(mreq->m_data, &mark, 4);
				}
				// Daemons can share a connection, and the lock keeps their records from mixing in
				// the stream. The wait may be long, so SLP_VALID is tested again once it is held.
				if (connreq)
					(void)nfs_sndlock(&slp->ns_solock, nullptr);
				if (slp->ns_flag & SLP_VALID)
					error = nfs_send(so, nd->nd_nam2, mreq, nullptr, p);
				else {
					error = EPIPE;
					m_freem(mreq);
				}
				// Logged before the request is freed, as nd_nam may point to the address that
				// free_request releases.
				if (nfsrtton)
					nfsd_rtt_record(sotype, nd, cacherep);
				free_request(nd);
				if (error == EPIPE)
					nfsrv_zapsock(slp);
				if (connreq)
					nfs_sndunlock(&slp->ns_solock);
				// Interrupted while sending: the reference is dropped here and nfsd_slp cleared,
				// so that done does not drop it again. The priority is raised because done ends
				// with splx.
				if (error == EINTR || error == ERESTART) {
					pool_put(&nfs_srvdesc_pool, nd);
					nfsd->nfsd_nd = nullptr;
					nfsd->nfsd_flag &= ~NFSD_REQINPROG;
					nfsd->nfsd_slp = nullptr;
					nfsrv_slpderef(slp);
					s = splsoftnet();
					goto done;
				}
				break;
			}
			case RC_DROPIT:
				if (nfsrtton)
					nfsd_rtt_record(sotype, nd, cacherep);
				free_request(nd);
				break;
			}
			if (nd != nullptr) {
				pool_put(&nfs_srvdesc_pool, nd);
				nfsd->nfsd_nd = nd = nullptr;
			}
			/* Gathered writes that became due meanwhile are answered now. */
			{
				SplGuard sc(splsoftclock());
				writes_todo = nfsrv_wg_due(slp, nfsrv_now_us());
			}
			if (!writes_todo)
				break;
			cacherep = RC_DOIT;
		}

		s = splsoftnet();
		// Tries for another request on the same socket. On success NFSD_REQINPROG stays set, and
		// the next turn picks the request up from nfsd_nd without sleeping.
		if (nfsrv_dorec(slp, nfsd, &nd) != 0) {
			nfsd->nfsd_flag &= ~NFSD_REQINPROG;
			nfsd->nfsd_slp = nullptr;
			nfsrv_slpderef(slp);
		}
	}
done:
	if (nfsd->nfsd_slp != nullptr) {
		struct nfssvc_sock *slp = nfsd->nfsd_slp;
		nfsd->nfsd_slp = nullptr;
		// The socket may still have work, so another daemon is told before the reference goes;
		// afterwards the record may be freed.
		nfsrv_wakenfsd(slp);
		nfsrv_slpderef(slp);
	}
	tailq_remove(&nfsd_head, nfsd, &nfsd::nfsd_chain);
	free(nfsd, M_NFSD);
	nsd->nsd_nfsd = 0;
	if (--nfsd_count == 0)
		nfsrv_init(1);
	splx(s);
	return error;
}

// Cuts a record off from its socket and frees what was queued on it. The record itself stays until
// the last daemon lets go, and a second call does nothing.
void
nfsrv_zapsock(struct nfssvc_sock *slp)
{
	if ((slp->ns_flag & SLP_VALID) == 0)
		return;
	// Has to come before the flags are cleared, since SLP_DOREC is what tells that the record is
	// on the pending list.
	if (slp->ns_flag & SLP_DOREC)
		tailq_remove(&nfssvc_sockpending, slp, &nfssvc_sock::ns_pending);
	slp->ns_flag &= ~SLP_ALLFLAGS;
	struct file *fp = slp->ns_fp;
	struct socket *so = slp->ns_so;
	if (fp == nullptr)
		panic("%s: %s", "nfsrv_zapsock", "fp != NULL");
	if (so == nullptr)
		panic("%s: %s", "nfsrv_zapsock", "so != NULL");
	if (fp->f_data != so)
		panic("%s: %s", "nfsrv_zapsock", "fp->f_data == so");
	slp->ns_fp = nullptr;
	slp->ns_so = nullptr;
	// closef gives up a use count along with the reference, so one is taken first.
	if (++fp->f_usecount <= 0)
		panic("f_usecount overflow");
	// The upcall is removed before the shutdown, whose wakeups could otherwise call back into a
	// record being emptied.
	so->so_upcallfn = nullptr;
	so->so_upcallarg = nullptr;
	so->so_rcv.sb_flags &= ~SB_HASUPCALL;
	(void)soshutdown(so, 2);
	(void)closef(fp, nullptr);
	m_freem(slp->ns_nam);
	slp->ns_nam = nullptr;
	m_freem(slp->ns_raw);
	slp->ns_raw = slp->ns_rawend = nullptr;
	slp->ns_cc = slp->ns_reclen = 0;
	m_freem(slp->ns_frag);
	slp->ns_frag = nullptr;
	struct mbuf *m;
	while ((m = slp->ns_rec) != nullptr) {
		slp->ns_rec = m->m_nextpkt;
		m_freem(m);
	}
	slp->ns_recend = nullptr;
	struct nfsuid *nuidp;
	while ((nuidp = tailq_first(&slp->ns_uidlruhead)) != nullptr) {
		tailq_remove(&slp->ns_uidlruhead, nuidp, &nfsuid::nu_lru);
		list_remove(nuidp, &nfsuid::nu_hash);
		if (nuidp->nu_flag & NU_NAM)
			m_freem(nuidp->nu_nam);
		free(nuidp, M_NFSUID);
	}
	slp->ns_numuids = 0;
	free_gathered(slp);
}

void
nfsrv_slpderef(struct nfssvc_sock *slp)
{
	// Both conditions are needed: a valid socket without a daemon stays listed to receive more
	// requests, and an invalid one waits for its last user.
	if (--slp->ns_sref == 0 && (slp->ns_flag & SLP_VALID) == 0) {
		{
			SplGuard s(splsoftnet());
			tailq_remove(&nfssvc_sockhead, slp, &nfssvc_sock::ns_chain);
		}
		nfsrv_sockfree(slp);
	}
}

struct nfssvc_sock *
nfsrv_sockalloc(void)
{
	auto *slp = static_cast<struct nfssvc_sock *>(
	    malloc(sizeof(struct nfssvc_sock), M_NFSSVC, M_WAITOK | M_ZEROED));
	// An empty tail queue holds a pointer to its own head, so zeroed memory is not enough for it.
	tailq_init(&slp->ns_uidlruhead);
	SplGuard s(splsoftnet());
	tailq_insert_tail(&nfssvc_sockhead, slp, &nfssvc_sock::ns_chain);
	return slp;
}

void
nfsrv_sockfree(struct nfssvc_sock *slp)
{
	if (slp->ns_so != nullptr)
		panic("%s: %s", "nfsrv_sockfree", "slp->ns_so == NULL");
	if (slp->ns_fp != nullptr)
		panic("%s: %s", "nfsrv_sockfree", "slp->ns_fp == NULL");
	if (slp->ns_flag & SLP_ALLFLAGS)
		panic("%s: %s", "nfsrv_sockfree", "(slp->ns_flag & SLP_ALLFLAGS) == 0");
	free(slp, M_NFSSVC);
}

void
nfsrv_init(int terminating)
{
	int s = splsoftnet();
	if (nfssvc_sockhead_flag & SLP_INIT)
		panic("nfsd init");
	nfssvc_sockhead_flag |= SLP_INIT;
	if (terminating) {
		struct nfssvc_sock *slp;
		while ((slp = tailq_first(&nfssvc_sockhead)) != nullptr) {
			tailq_remove(&nfssvc_sockhead, slp, &nfssvc_sock::ns_chain);
			if (slp->ns_flag & SLP_VALID)
				nfsrv_zapsock(slp);
			/* A daemon still holding it frees it at its last reference. */
			if (slp->ns_sref == 0)
				nfsrv_sockfree(slp);
		}
		// The priority drops, but SLP_INIT stays set and keeps new callers waiting in sys_nfssvc
		// while the cache is emptied.
		splx(s);
		nfsrv_cleancache();
	} else {
		splx(s);
		nfs_pub.np_valid = 0;
		// The pool outlives a reset, so it is set up just once.
		if (!nfs_srvdesc_pool_ready) {
			pool_init(&nfs_srvdesc_pool, sizeof(struct nfsrv_descript), 0, 0, 0,
			    "nfsrvdescpl", nullptr);
			nfs_srvdesc_pool_ready = true;
		}
		// Waits out the longest lease, the clock skew and the write slack, so that leases granted
		// before a restart have ended when new ones are given.
		nqnfsstarttime = time.tv_sec + NQ_MAXLEASE_SRV + NQ_CLOCKSKEW + NQ_WRITESLACK;
	}
	tailq_init(&nfssvc_sockhead);
	tailq_init(&nfssvc_sockpending);
	tailq_init(&nfsd_head);
	slist_init(&nfsd_idle_head);
	nfsd_head_flag &= ~NFSD_CHECKSLP;
	// Comes after the list heads are initialised, because nfsrv_sockalloc puts the new record on
	// nfssvc_sockhead.
	nfs_udpsock = nfsrv_sockalloc();
	nfs_udp6sock = nfsrv_sockalloc();
	nfssvc_sockhead_flag &= ~SLP_INIT;
	if (nfssvc_sockhead_flag & SLP_WANTINIT) {
		nfssvc_sockhead_flag &= ~SLP_WANTINIT;
		wakeup(&nfssvc_sockhead);
	}
}

// Writes one entry into a ring, where the position wraps and the oldest entry is overwritten.
void
nfsd_rtt_record(int sotype, struct nfsrv_descript *nd, int cacherep)
{
	struct drt *rt = &nfsdrt.drt[nfsdrt.pos];
	if (cacherep == RC_DOIT)
		rt->flag = 0;
	else if (cacherep == RC_REPLY)
		rt->flag = DRT_CACHEREPLY;
	else
		rt->flag = DRT_CACHEDROP;
	if (sotype == SOCK_STREAM)
		rt->flag |= DRT_TCP;
	if (nd->nd_flag & ND_NQNFS)
		rt->flag |= DRT_NQNFS;
	else if (nd->nd_flag & ND_NFSV3)
		rt->flag |= DRT_NFSV3;
	rt->proc = (int)nd->nd_procnum;
	rt->ipadr = 0;
	if (nd->nd_nam != nullptr) {
		auto *sa = reinterpret_cast<const struct sockaddr *>(nd->nd_nam->m_data);
		if (sa->sa_family == AF_INET)
			rt->ipadr = reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr.s_addr;
	}
	struct timeval now;
	nfsrv_clock(&now);
	// The microsecond difference may be negative and corrects the seconds: from 1.9 s to 2.1 s is
	// 1000000 - 800000 = 200000.
	rt->resptime = (int)((now.tv_sec - nd->nd_starttime.tv_sec) * 1000000 +
	    (now.tv_usec - nd->nd_starttime.tv_usec));
	rt->tstamp = now;
	nfsdrt.pos = (nfsdrt.pos + 1) % NFSRTTLOGSIZ_SRV;
}

KERNEL_END
