/*
 * The server's leases: who may cache which file, the evictions that end a conflicting
 * holder's lease before another is granted, the once-a-second expiry tick and the two
 * lease procedures; and the shift of every lease time when the clock is stepped.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_serv.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfsrv.h"
#include "nfs/nqnfs.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_NQLEASE, "NQNFS Lease", "Nqnfs lease");
MALLOC_DEFINE(M_NQMHOST, "NQNFS Host", "Nqnfs host address table");

int nqsrv_clockskew = NQ_CLOCKSKEW;
int nqsrv_maxlease = NQ_MAXLEASE_SRV;
int nqsrv_maxnumlease = 2048;

struct nqsrv_lease **nqfhhashtbl;
u_long nqfhhash;
struct nqsrv_lease nqtimerhead;

namespace {

bool nq_toomany_said;

void
wr32(void *p, uint32_t v)
{
	v = htonl(v);
	memcpy(p, &v, 4);
}

struct nqsrv_lease **
nq_bucket(const uint8_t *fiddata)
{
	uint32_t w;
	memcpy(&w, fiddata, sizeof w);
	return &nqfhhashtbl[w & nqfhhash];
}

/* The host slots in use, first host first, up to the first free slot. */
template <typename F>
void
for_each_host(struct nqsrv_lease *lp, F f)
{
	f(&lp->lc_host);
	for (struct nqsrv_hostblock *b = lp->lc_morehosts; b != nullptr; b = b->lph_next)
		for (auto &h : b->lph_host) {
			if ((h.lph_flag & LC_VALID) == 0)
				return;
			f(&h);
		}
}

void
tq_unlink(struct nqsrv_lease *lp)
{
	if (lp->lc_tqnext == nullptr)
		return;
	lp->lc_tqnext->lc_tqprev = lp->lc_tqprev;
	lp->lc_tqprev->lc_tqnext = lp->lc_tqnext;
	lp->lc_tqnext = lp->lc_tqprev = nullptr;
}

/* Ends a lease: off both lists, its hosts let go, the records freed. */
void
nq_endlease(struct nqsrv_lease *lp)
{
	tq_unlink(lp);
	if (lp->lc_hprev != nullptr) {
		*lp->lc_hprev = lp->lc_hnext;
		if (lp->lc_hnext != nullptr)
			lp->lc_hnext->lc_hprev = lp->lc_hprev;
	}
	if (lp->lc_vp != nullptr && lp->lc_vp->v_lease == lp)
		lp->lc_vp->v_lease = nullptr;
	for_each_host(lp, [](struct nqsrv_host *h) {
		if (h->lph_flag & LC_UDP6)
			m_freem(h->lph_nam);
		else if (h->lph_flag & LC_SREF)
			nfsrv_slpderef(h->lph_slp);
	});
	struct nqsrv_hostblock *b = lp->lc_morehosts;
	while (b != nullptr) {
		struct nqsrv_hostblock *next = b->lph_next;
		free(b, M_NQMHOST);
		b = next;
	}
	free(lp, M_NQLEASE);
	nfsstats.srvnqnfs_leases--;
}

bool
lease_expired(const struct nqsrv_lease *lp)
{
	return nqsrv_now() > lp->lc_expiry;
}

} // namespace

time_t
nqsrv_now(void)
{
	struct timeval tv;
	nfsrv_clock(&tv);
	return tv.tv_sec;
}

void
nqnfs_lease_init(void)
{
	if (nqfhhashtbl == nullptr) {
		nqfhhashtbl = static_cast<struct nqsrv_lease **>(malloc(
		    NQFHHASHSIZ * sizeof(*nqfhhashtbl), M_NQLEASE, M_WAITOK | M_ZEROED));
		nqfhhash = NQFHHASHSIZ - 1;
	}
	nqtimerhead.lc_tqnext = nqtimerhead.lc_tqprev = &nqtimerhead;
}

struct nqsrv_lease *
nqsrv_findlease(const int32_t fsid[2], const uint8_t fiddata[16])
{
	for (struct nqsrv_lease *lp = *nq_bucket(fiddata); lp != nullptr; lp = lp->lc_hnext)
		if (lp->lc_fsid[0] == fsid[0] && lp->lc_fsid[1] == fsid[1] &&
		    memcmp(lp->lc_fiddata, fiddata, sizeof lp->lc_fiddata) == 0)
			return lp;
	return nullptr;
}

int
nqsrv_getlease(struct vnode *vp, uint32_t *duration, int flags, void *slpv, struct proc *p,
    struct mbuf *nam, int *cachablep, uint64_t *frev, struct ucred *cred)
{
	auto *slp = static_cast<struct nfssvc_sock *>(slpv);
	if (vp->v_type != VREG && vp->v_type != VDIR && vp->v_type != VLNK)
		return 0;
	if (nqfhhashtbl == nullptr)
		return 0;
	if (*duration > (uint32_t)nqsrv_maxlease)
		*duration = (uint32_t)nqsrv_maxlease;
	struct vattr va;
	int error = VOP_GETATTR(vp, &va, cred, p);
	if (error != 0)
		return error;
	*frev = va.va_filerev;

	int s = splsoftnet();
	if ((flags & ND_CHECK) == 0)
		nfsstats.srvnqnfs_getleases++;
	struct fhandle fh;
again:
	struct nqsrv_lease *lp = static_cast<struct nqsrv_lease *>(vp->v_lease);
	memset(&fh, 0, sizeof fh);
	if (lp == nullptr) {
		fh.fh_fsid = vp->v_mount->mnt_stat.f_fsidx;
		if ((error = vp->v_mount->mnt_op->vfs_vptofh(vp, &fh.fh_fid)) != 0) {
			splx(s);
			return error;
		}
		size_t idlen = fh.fh_fid.fid_len >= 4 ? fh.fh_fid.fid_len - 4u : 0;
		if (idlen > sizeof lp->lc_fiddata)
			idlen = sizeof lp->lc_fiddata;
		const auto *fsid = reinterpret_cast<const int32_t *>(&fh.fh_fsid);
		const auto *fid = reinterpret_cast<const uint8_t *>(fh.fh_fid.fid_data);
		for (struct nqsrv_lease *lq = *nq_bucket(fid); lq != nullptr; lq = lq->lc_hnext)
			if (lq->lc_fsid[0] == fsid[0] && lq->lc_fsid[1] == fsid[1] &&
			    memcmp(fid, lq->lc_fiddata, idlen) == 0) {
				lp = lq;
				vp->v_lease = lp;
				lp->lc_vp = vp;
				break;
			}
	}
	if (lp != nullptr) {
		struct nqsrv_host *freeslot = nullptr;
		struct nqsrv_hostblock **tailp = &lp->lc_morehosts;
		if (lp->lc_flag & LC_NONCACHABLE)
			goto doreply;
		if (lp->lc_morehosts == nullptr && nqsrv_cmpnam(slp, nam, &lp->lc_host))
			goto doreply;
		if ((flags & ND_READ) == 0 || (lp->lc_flag & LC_WRITE)) {
			/* A conflict: every other holder is called back, then waited for. */
			lp->lc_flag |= LC_NONCACHABLE;
			nqsrv_locklease(lp);
			nqsrv_send_eviction(vp, lp, slp, nam, cred, p);
			nqsrv_waitfor_expiry(lp);
			nqsrv_unlocklease(lp);
			goto doreply;
		}
		if (flags & ND_CHECK)
			goto doreply;
		if (nqsrv_cmpnam(slp, nam, &lp->lc_host))
			goto doreply;
		/* Another reader: a free slot, unless it holds one already. */
		for (struct nqsrv_hostblock *b = lp->lc_morehosts; b != nullptr && freeslot == nullptr;
		    b = b->lph_next) {
			for (auto &h : b->lph_host) {
				if ((h.lph_flag & LC_VALID) == 0) {
					freeslot = &h;
					break;
				}
				if (nqsrv_cmpnam(slp, nam, &h))
					goto doreply;
			}
			tailp = &b->lph_next;
		}
		nqsrv_locklease(lp);
		if (freeslot == nullptr) {
			auto *b = static_cast<struct nqsrv_hostblock *>(
			    malloc(sizeof(struct nqsrv_hostblock), M_NQMHOST, M_WAITOK | M_ZEROED));
			/* The chain cannot change under the lease lock: the tail is still the tail. */
			while (*tailp != nullptr)
				tailp = &(*tailp)->lph_next;
			*tailp = b;
			freeslot = &b->lph_host[0];
		}
		nqsrv_addhost(freeslot, slp, nam);
		nqsrv_unlocklease(lp);
doreply:
		if ((flags & ND_CHECK) == 0)
			nqsrv_instimeq(lp, *duration);
		if (lp->lc_flag & LC_NONCACHABLE) {
			*cachablep = 0;
		} else {
			*cachablep = 1;
			if (flags & ND_WRITE)
				lp->lc_flag |= LC_WRITTEN;
		}
		splx(s);
		return 0;
	}
	if (flags & ND_CHECK) {
		splx(s);
		return 0;
	}
	if (nfsstats.srvnqnfs_leases > (uint32_t)nqsrv_maxnumlease) {
		if (!nq_toomany_said) {
			nq_toomany_said = true;
			printf("Nqnfs server, too many leases\n");
		}
		do {
			(void)tsleep(&nq_toomany_said, PSOCK, "nqsrvnuml", hz);
		} while (nfsstats.srvnqnfs_leases > (uint32_t)nqsrv_maxnumlease);
		/* Another request may have leased the file meanwhile. */
		goto again;
	}
	{
		auto *nlp = static_cast<struct nqsrv_lease *>(
		    malloc(sizeof(struct nqsrv_lease), M_NQLEASE, M_WAITOK | M_ZEROED));
		if (vp->v_lease != nullptr) {
			free(nlp, M_NQLEASE);
			goto again;
		}
		lp = nlp;
	}
	if (flags & ND_WRITE)
		lp->lc_flag |= LC_WRITE | LC_WRITTEN;
	nqsrv_addhost(&lp->lc_host, slp, nam);
	lp->lc_vp = vp;
	memcpy(lp->lc_fsid, &fh.fh_fsid, sizeof lp->lc_fsid);
	{
		size_t idlen = fh.fh_fid.fid_len >= 4 ? fh.fh_fid.fid_len - 4u : 0;
		if (idlen > sizeof lp->lc_fiddata)
			idlen = sizeof lp->lc_fiddata;
		memcpy(lp->lc_fiddata, fh.fh_fid.fid_data, idlen);
	}
	{
		struct nqsrv_lease **lpp = nq_bucket(lp->lc_fiddata);
		if (lpp == nullptr)
			panic("nfs_nqlease: Phoney lpp");
		lp->lc_hnext = *lpp;
		if (*lpp != nullptr)
			(*lpp)->lc_hprev = &lp->lc_hnext;
		*lpp = lp;
		lp->lc_hprev = lpp;
	}
	vp->v_lease = lp;
	nqsrv_instimeq(lp, *duration);
	*cachablep = 1;
	if (++nfsstats.srvnqnfs_leases > nfsstats.srvnqnfs_maxleases)
		nfsstats.srvnqnfs_maxleases = nfsstats.srvnqnfs_leases;
	splx(s);
	return 0;
}

void
nqsrv_addhost(struct nqsrv_host *lph, struct nfssvc_sock *slp, struct mbuf *nam)
{
	if (slp == reinterpret_cast<struct nfssvc_sock *>(-1L)) {
		lph->lph_flag |= LC_VALID | LC_LOCAL;
	} else if (slp == nfs_udpsock) {
		auto *sin = reinterpret_cast<const struct sockaddr_in *>(nam->m_data);
		lph->lph_flag |= LC_VALID | LC_UDP;
		lph->lph_inetaddr = sin->sin_addr.s_addr;
		lph->lph_port = sin->sin_port;
	} else if (slp == nfs_udp6sock) {
		lph->lph_flag |= LC_VALID | LC_UDP6;
		lph->lph_nam = m_copym(nam, 0, M_COPYALL, M_WAIT);
	} else {
		lph->lph_flag |= LC_VALID | LC_SREF;
		lph->lph_slp = slp;
		slp->ns_sref++;
	}
}

int
nqsrv_cmpnam(struct nfssvc_sock *slp, struct mbuf *nam, struct nqsrv_host *lph)
{
	if (slp == reinterpret_cast<struct nfssvc_sock *>(-1L))
		return (lph->lph_flag & LC_LOCAL) != 0;
	struct mbuf *addr = (slp == nfs_udpsock || slp == nfs_udp6sock) ? nam : slp->ns_nam;
	if (lph->lph_flag & LC_UDP)
		return netaddr_match(AF_INET, &lph->lph_inetaddr, addr);
	if (lph->lph_flag & LC_UDP6)
		return netaddr_match(AF_INET6, lph->lph_nam, addr);
	if (lph->lph_flag & LC_SREF) {
		struct nfssvc_sock *hslp = lph->lph_slp;
		if ((hslp->ns_flag & SLP_VALID) == 0)
			return 0;
		/* A connection is its own peer whatever its address family. */
		if (hslp == slp)
			return 1;
		struct mbuf *peer = hslp->ns_nam;
		if (peer == nullptr || peer->m_len < (int)sizeof(struct sockaddr))
			return 0;
		auto *sa = reinterpret_cast<const struct sockaddr *>(peer->m_data);
		if (sa->sa_family == AF_INET && peer->m_len >= (int)sizeof(struct sockaddr_in))
			return netaddr_match(AF_INET,
			    &reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr.s_addr, addr);
		if (sa->sa_family == AF_INET6)
			return netaddr_match(AF_INET6, peer, addr);
	}
	return 0;
}

void
nqsrv_instimeq(struct nqsrv_lease *lp, uint32_t duration)
{
	int32_t newexpiry = (int32_t)(nqsrv_now() + (time_t)duration + nqsrv_clockskew);
	if (lp->lc_expiry == newexpiry && lp->lc_tqnext != nullptr)
		return;
	tq_unlink(lp);
	lp->lc_expiry = newexpiry;
	struct nqsrv_lease *lq = nqtimerhead.lc_tqprev;
	while (lq != &nqtimerhead && lq->lc_expiry > newexpiry)
		lq = lq->lc_tqprev;
	lp->lc_tqprev = lq;
	lp->lc_tqnext = lq->lc_tqnext;
	lq->lc_tqnext->lc_tqprev = lp;
	lq->lc_tqnext = lp;
}

void
nqsrv_send_eviction(struct vnode *vp, struct nqsrv_lease *lp, struct nfssvc_sock *slp,
    struct mbuf *nam, struct ucred *cred, struct proc *p)
{
	for_each_host(lp, [&](struct nqsrv_host *lph) {
		if (nqsrv_cmpnam(slp, nam, lph)) {
			lph->lph_flag |= LC_VACATED;
			return;
		}
		if (lph->lph_flag & (LC_LOCAL | LC_VACATED))
			return;
		struct socket *so = nullptr;
		struct mbuf *nam2 = nullptr, *tofree = nullptr;
		uint32_t *solockp = nullptr;
		if (lph->lph_flag & LC_UDP) {
			so = nfs_udpsock->ns_so;
			nam2 = tofree = m_get(M_WAIT, MT_SONAME);
			auto *sin = reinterpret_cast<struct sockaddr_in *>(nam2->m_data);
			memset(sin, 0, sizeof *sin);
			nam2->m_len = sin->sin_len = sizeof(*sin);
			sin->sin_family = AF_INET;
			sin->sin_addr.s_addr = lph->lph_inetaddr;
			sin->sin_port = lph->lph_port;
		} else if (lph->lph_flag & LC_UDP6) {
			so = nfs_udp6sock->ns_so;
			nam2 = lph->lph_nam;
		} else if ((lph->lph_flag & LC_SREF) && (lph->lph_slp->ns_flag & SLP_VALID)) {
			so = lph->lph_slp->ns_so;
			if (so != nullptr && (so->so_protosw->pr_flags & PRF_CONNREQUIRED))
				solockp = &lph->lph_slp->ns_solock;
		}
		if (so == nullptr) {
			m_freem(tofree);
			return;
		}
		/* The call: the handle (length word 28, then the 28 bytes). */
		struct mbuf *mreq = m_get(M_WAIT, MT_DATA);
		mreq->m_len = 0;
		struct mbuf *mb = mreq;
		caddr_t bpos = mreq->m_data;
		caddr_t cp = nfsm_build(&mb, &bpos, NFSX_V3FH);
		uint8_t fhbuf[NFSX_SRVFH] = {};
		struct fhandle fh;
		memset(&fh, 0, sizeof fh);
		fh.fh_fsid = vp->v_mount->mnt_stat.f_fsidx;
		(void)vp->v_mount->mnt_op->vfs_vptofh(vp, &fh.fh_fid);
		memcpy(fhbuf, &fh, NFSX_SRVFH);
		wr32(cp, NFSX_SRVFH);
		memcpy(cp + NFSX_UNSIGNED, fhbuf, NFSX_SRVFH);
		int siz = NFSX_V3FH;
		uint32_t xid;
		struct ucred nocred {};
		struct mbuf *m = nfsm_rpchead(cred != nullptr ? cred : &nocred, NFSMNT_NFSV3 | NFSMNT_NQNFS, NQNFSPROC_EVICTED,
		    RPCAUTH_UNIX, 5 * NFSX_UNSIGNED, nullptr, 0, nullptr, mreq, siz, &mb, &xid);
		siz = m->m_pkthdr.len;
		if (siz <= 0 || siz > NFS_MAXPACKET) {
			printf("mbuf siz=%d\n", siz);
			panic("Bad nfs svc reply");
		}
		if (so->so_socktype == SOCK_STREAM) {
			m = m_prepend(m, NFSX_UNSIGNED, M_WAIT);
			m->m_pkthdr.len += NFSX_UNSIGNED;
			wr32(m->m_data, 0x80000000u | (uint32_t)siz);
		}
		bool gone = (lph->lph_flag & (LC_UDP | LC_UDP6)) == 0 &&
		    (lph->lph_slp->ns_flag & SLP_VALID) == 0;
		if (gone || (solockp != nullptr && (*solockp & NFSMNT_SNDLOCK))) {
			m_freem(m);
		} else {
			if (solockp != nullptr)
				*solockp |= NFSMNT_SNDLOCK;
			(void)nfs_send(so, nam2, m, nullptr, p);
			if (solockp != nullptr)
				nfs_sndunlock(solockp);
		}
		m_freem(tofree);
	});
}

void
nqsrv_waitfor_expiry(struct nqsrv_lease *lp)
{
	for (;;) {
		if (lease_expired(lp))
			return;
		bool others = false;
		for_each_host(lp, [&](struct nqsrv_host *h) {
			if ((h->lph_flag & (LC_LOCAL | LC_VACATED)) == 0)
				others = true;
		});
		if (!others)
			return;
		lp->lc_flag |= LC_EXPIREDWANTED;
		(void)tsleep(&lp->lc_flag, PSOCK, "nqexp", 0);
	}
}

void
nqsrv_locklease(struct nqsrv_lease *lp)
{
	while (lp->lc_flag & LC_LOCKED) {
		lp->lc_flag |= LC_WANTED;
		(void)tsleep(lp, PSOCK, "nqlc", 0);
	}
	lp->lc_flag |= LC_LOCKED;
	lp->lc_flag &= ~LC_WANTED;
}

void
nqsrv_unlocklease(struct nqsrv_lease *lp)
{
	lp->lc_flag &= ~LC_LOCKED;
	if (lp->lc_flag & LC_WANTED)
		wakeup(lp);
}

void
nqnfs_serverd(void)
{
	if (nqtimerhead.lc_tqnext == nullptr)
		return;
	SplGuard s(splsoftnet());
	struct nqsrv_lease *lp = nqtimerhead.lc_tqnext, *next;
	for (; lp != &nqtimerhead && lease_expired(lp); lp = next) {
		next = lp->lc_tqnext;
		if (lp->lc_flag & LC_EXPIREDWANTED) {
			lp->lc_flag &= ~LC_EXPIREDWANTED;
			wakeup(&lp->lc_flag);
		} else if ((lp->lc_flag & (LC_LOCKED | LC_WANTED)) == 0) {
			if ((lp->lc_flag & (LC_WRITE | LC_VACATED)) == LC_WRITE &&
			    ((lp->lc_flag & LC_WRITTEN) || nfsd_waiting == 0)) {
				/* The writer gets time to flush what it wrote. */
				lp->lc_flag &= ~LC_WRITTEN;
				nqsrv_instimeq(lp, (uint32_t)nqsrv_writeslack);
			} else {
				nq_endlease(lp);
			}
		}
	}
}

int
nqnfsrv_getlease(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	struct nfsrv_reply r;
	if (error == EBADRPC && a.error == 0) {
		nfsrv_reply_start(&r, nd, slp, 0, EBADRPC);
		*mrq = r.mreq;
		return 0;
	}
	uint32_t *tl = error == 0 ? a.take(2 * NFSX_UNSIGNED) : nullptr;
	if (tl == nullptr) {
		m_freem(nd->nd_mrep);
		nd->nd_mrep = nullptr;
		return error != 0 ? error : a.error;
	}
	int flags = (int)ntohl(tl[0]);
	nd->nd_duration = ntohl(tl[1]);
	struct vnode *vp;
	int rdonly, cache = 0;
	uint64_t frev = 0;
	struct vattr va;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error == 0 && rdonly && flags == ND_WRITE) {
		vput(vp);
		error = EROFS;
	} else if (error == 0) {
		(void)nqsrv_getlease(vp, &nd->nd_duration, flags, slp, p, nd->nd_nam, &cache,
		    &frev, &nd->nd_cr);
		error = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
		vput(vp);
	}
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 4 * NFSX_UNSIGNED, error);
	if (error == 0) {
		tl = reinterpret_cast<uint32_t *>(r.build(4 * NFSX_UNSIGNED));
		tl[0] = htonl((uint32_t)cache);
		tl[1] = htonl(nd->nd_duration);
		tl[2] = htonl((uint32_t)(frev >> 32));
		tl[3] = htonl((uint32_t)frev);
		r.fattr(&va);
	}
	*mrq = r.mreq;
	return 0;
}

int
nqnfsrv_vacated(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	struct nfsrv_reply r;
	if (error == EBADRPC && a.error == 0) {
		nfsrv_reply_start(&r, nd, slp, 0, EBADRPC);
		*mrq = r.mreq;
		return 0;
	}
	*mrq = nullptr;
	if (error == 0) {
		int32_t fsid[2];
		memcpy(fsid, fh, sizeof fsid);
		SplGuard s(splsoftnet());
		struct nqsrv_lease *lp =
		    nqfhhashtbl != nullptr ? nqsrv_findlease(fsid, fh + 12) : nullptr;
		if (lp != nullptr) {
			bool marked = false;
			for_each_host(lp, [&](struct nqsrv_host *h) {
				if (!marked && nqsrv_cmpnam(slp, nd->nd_nam, h)) {
					h->lph_flag |= LC_VACATED;
					marked = true;
				}
			});
			if (marked && (lp->lc_flag & LC_EXPIREDWANTED)) {
				lp->lc_flag &= ~LC_EXPIREDWANTED;
				wakeup(&lp->lc_flag);
			}
		}
	}
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	return 1;
}

void
nqnfs_lease_updatetime(int deltat)
{
	if (nqnfsstarttime != 0)
		nqnfsstarttime += deltat;
	if (nqtimerhead.lc_tqnext != nullptr) {
		SplGuard s(splsoftnet());
		for (struct nqsrv_lease *lp = nqtimerhead.lc_tqnext; lp != &nqtimerhead;
		    lp = lp->lc_tqnext)
			lp->lc_expiry += deltat;
	}
	for (struct mount *mp = tailq_first(&mountlist), *nxmp; mp != nullptr; mp = nxmp) {
		if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0) {
			nxmp = tailq_next(mp, &mount::mnt_list);
			continue;
		}
		if (strncmp(mp->mnt_stat.f_fstypename, "nfs", 16) == 0) {
			struct nfsmount *nmp = VFSTONFS(mp);
			if (nmp->nm_flag & NFSMNT_NQNFS) {
				auto *head = reinterpret_cast<struct nfsnode *>(&nmp->nm_timerhead);
				for (struct nfsnode *np = nmp->nm_timerhead[0]; np != head;
				    np = np->n_timer[0])
					np->n_expiry += deltat;
			}
		}
		nxmp = tailq_next(mp, &mount::mnt_list);
		vfs_unbusy(mp);
	}
}

KERNEL_END
