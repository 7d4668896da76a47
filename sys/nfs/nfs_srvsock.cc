// The server's front: the socket upcall, stream records cut by their marks, one request
// taken into a descriptor and its call header checked, the reply header, and the error
// numbers as NFS statuses.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"

// Socket data becomes requests in stages. nfsrv_rcv reads the socket, nfsrv_getstream cuts stream
// bytes into records, and both queue whole requests from ns_rec to ns_recend, linked by m_nextpkt.
// nfsrv_dorec takes the first and has nfs_getreq parse its RPC header; nfs_rephead later starts
// the reply and passes errors through nfsrv_errmap. What must outlast a call, such as an unread
// socket or a lost connection, stays as bits in ns_flag, and nfsrv_wakenfsd finds a daemon for a
// socket with work.
KERNEL_BEGIN

namespace {

/* The statuses a version 2 reply may carry as they are. */
const int nfsv2_errmap[] = {1, 2, 6, 13, 17, 19, 20, 21, 27, 28, 30, 63, 66, 69, 70};

/* Version 3: per procedure the default and the statuses it may return. */
const short nfsv3err_null[] = {0, 0};
const short nfsv3err_getattr[] = {5, 5, 70, 10001, 10006, 0};
const short nfsv3err_setattr[] = {5, 1, 5, 13, 22, 28, 30, 69, 70, 10001, 10002, 10006, 0};
const short nfsv3err_lookup[] = {2, 5, 13, 20, 63, 70, 10001, 10006, 0};
const short nfsv3err_readlink[] = {5, 5, 13, 22, 70, 10001, 10004, 10006, 0};
const short nfsv3err_read[] = {5, 5, 6, 13, 22, 70, 10001, 10006, 10008, 0};
const short nfsv3err_write[] = {5, 5, 13, 22, 27, 28, 30, 69, 70, 10001, 10006, 10008, 0};
const short nfsv3err_create[] = {5, 5, 13, 17, 20, 28, 30, 63, 69, 70, 10001, 10004, 10006, 0};
const short nfsv3err_mknod[] = {5, 5, 13, 17, 20, 28, 30, 63, 69, 70, 10001, 10004, 10006,
    10007, 0};
const short nfsv3err_remove[] = {2, 5, 13, 20, 30, 63, 70, 10001, 10006, 0};
const short nfsv3err_rmdir[] = {2, 5, 13, 17, 20, 22, 30, 63, 66, 70, 10001, 10004, 10006, 0};
const short nfsv3err_rename[] = {2, 5, 13, 17, 18, 20, 21, 22, 28, 30, 31, 63, 66, 69, 70,
    10001, 10004, 10006, 0};
const short nfsv3err_link[] = {5, 5, 13, 17, 18, 20, 22, 28, 30, 31, 63, 69, 70, 10001, 10004,
    10006, 0};
const short nfsv3err_readdir[] = {5, 5, 13, 20, 70, 10001, 10003, 10005, 10006, 0};
const short nfsv3err_readdirplus[] = {5, 5, 13, 20, 70, 10001, 10003, 10004, 10005, 10006, 0};
const short nfsv3err_fsinfo[] = {70, 70, 10001, 10006, 0};

// Rows follow version 3 procedure numbers, and procedures with the same statuses share one: 8, 9
// and 10 all use nfsv3err_create. nfsrv_errmap indexes this directly, so the order and the length
// must hold up to NFSPROC_COMMIT.
const short *const nfsrv_v3errmap[22] = {
	nfsv3err_null, nfsv3err_getattr, nfsv3err_setattr, nfsv3err_lookup, nfsv3err_getattr,
	nfsv3err_readlink, nfsv3err_read, nfsv3err_write, nfsv3err_create, nfsv3err_create,
	nfsv3err_create, nfsv3err_mknod, nfsv3err_remove, nfsv3err_rmdir, nfsv3err_rename,
	nfsv3err_link, nfsv3err_readdir, nfsv3err_readdirplus, nfsv3err_getattr,
	nfsv3err_fsinfo, nfsv3err_fsinfo, nfsv3err_getattr,
};

// Goes through memcpy because a word inside an mbuf need not be aligned.
inline uint32_t
rd32(const void *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return ntohl(v);
}

inline void
wr32(void *p, uint32_t v)
{
	v = htonl(v);
	memcpy(p, &v, 4);
}

/* The last mbuf of a chain. */
struct mbuf *
m_last(struct mbuf *m)
{
	while (m->m_next != nullptr)
		m = m->m_next;
	return m;
}

/* Appends chain m to the list through m_next whose ends are *headp and *tailp. */
void
chain_append(struct mbuf **headp, struct mbuf **tailp, struct mbuf *m)
{
	// m must not be null. It may be several mbufs long, hence the walk to its end for the new
	// tail.
	if (*headp == nullptr)
		*headp = m;
	else
		(*tailp)->m_next = m;
	*tailp = m_last(m);
}

} // namespace

// Insertion sort, ascending and in place; a num of 0 or 1 changes nothing. For 20, 5, 10 the first
// pass gives 5, 20, 10 and the second 5, 10, 20.
void
nfsrvw_sort(uint32_t *list, int num)
{
	for (int i = 1; i < num; i++) {
		uint32_t v = list[i];
		int j;
		for (j = i; j > 0 && list[j - 1] > v; j--)
			list[j] = list[j - 1];
		list[j] = v;
	}
}

// Makes outcred a fresh credential with one reference. Whatever it held is overwritten, its
// reference count included, so it must not be one that others share. Groups past NFS_MAXGRPS are
// dropped before the sort.
void
nfsrv_setcred(const struct ucred *incred, struct ucred *outcred)
{
	memset(outcred, 0, sizeof(*outcred));
	outcred->cr_ref = 1;
	outcred->cr_uid = incred->cr_uid;
	outcred->cr_gid = incred->cr_gid;
	outcred->cr_ngroups = incred->cr_ngroups > NFS_MAXGRPS ? NFS_MAXGRPS : incred->cr_ngroups;
	for (uint32_t i = 0; i < outcred->cr_ngroups; i++)
		outcred->cr_groups[i] = incred->cr_groups[i];
	nfsrvw_sort(outcred->cr_groups, (int)outcred->cr_ngroups);
}

// The type behind haddr depends on family: a 32-bit address in network order for AF_INET, a name
// mbuf for AF_INET6. Just the addresses are compared, so two ports of one host match. A null or
// too short name gives 0.
int
netaddr_match(int family, const void *haddr, struct mbuf *nam)
{
	if (nam == nullptr)
		return 0;
	auto *sa = reinterpret_cast<const struct sockaddr *>(nam->m_data);
	switch (family) {
	case AF_INET: {
		auto *sin = reinterpret_cast<const struct sockaddr_in *>(sa);
		return nam->m_len >= (int)sizeof(*sin) && sin->sin_family == AF_INET &&
		    sin->sin_addr.s_addr == *static_cast<const uint32_t *>(haddr);
	}
	case AF_INET6: {
		auto *stored = static_cast<const struct mbuf *>(haddr);
		if (stored == nullptr || nam->m_len < (int)sizeof(struct sockaddr_in6) ||
		    stored->m_len < (int)sizeof(struct sockaddr_in6))
			return 0;
		auto *a = reinterpret_cast<const struct sockaddr_in6 *>(sa);
		auto *b = reinterpret_cast<const struct sockaddr_in6 *>(stored->m_data);
		return a->sin6_family == AF_INET6 && b->sin6_family == AF_INET6 &&
		    memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(a->sin6_addr)) == 0;
	}
	default:
		return 0;
	}
}

// True for a port at or above IPPORT_RESERVED, compared in host order: 1023 gives false, 1024
// true. A missing name, a short one or another address family also gives false.
bool
nfsrv_nonresvport(struct mbuf *nam)
{
	if (nam == nullptr)
		return false;
	auto *sa = reinterpret_cast<const struct sockaddr *>(nam->m_data);
	uint16_t port;
	if (sa->sa_family == AF_INET && nam->m_len >= (int)sizeof(struct sockaddr_in))
		port = reinterpret_cast<const struct sockaddr_in *>(sa)->sin_port;
	else if (sa->sa_family == AF_INET6 && nam->m_len >= (int)sizeof(struct sockaddr_in6))
		port = reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_port;
	else
		return false;
	return ntohs(port) >= IPPORT_RESERVED;
}

void
nfsrv_rcv(struct socket *so, void *arg, int waitflag)
{
	auto *slp = static_cast<struct nfssvc_sock *>(arg);
	if ((slp->ns_flag & SLP_VALID) == 0)
		return;
	// With M_DONTWAIT nothing is read here: the socket is marked as needing a read and a daemon is
	// woken to do it.
	if (waitflag == M_DONTWAIT) {
		slp->ns_flag |= SLP_NEEDQ;
		nfsrv_wakenfsd(slp);
		return;
	}

	struct uio auio = {};
	auio.uio_procp = nullptr;
	auio.uio_space = UIO_SYSSPACE;
	auio.uio_direction = UIO_READ;
	if (so->so_socktype == SOCK_STREAM) {
		struct mbuf *mp = nullptr;
		// Just a ceiling on the read: the data comes back as mbufs through mp, not copied into a
		// buffer.
		auio.uio_resid = 1000000000;
		int flags = MSG_NOWAIT;
		int error = soreceive(so, nullptr, &auio, &mp, nullptr, &flags);
		// No data and no error means the peer has closed the stream, so that case counts as a
		// disconnect; EWOULDBLOCK leaves the socket marked for another try.
		if (error != 0 || mp == nullptr) {
			m_freem(mp);
			if (error == EWOULDBLOCK)
				slp->ns_flag |= SLP_NEEDQ;
			else
				slp->ns_flag |= SLP_DISCONN;
			return;
		}
		uint32_t len = 0;
		for (struct mbuf *m = mp; m != nullptr; m = m->m_next)
			len += (uint32_t)m->m_len;
		chain_append(&slp->ns_raw, &slp->ns_rawend, mp);
		slp->ns_cc += len;
		error = nfsrv_getstream(slp, waitflag);
		// A 1 means the stream can't be followed any more and the connection must go. EWOULDBLOCK
		// means an mbuf shortage, with the bytes still held in ns_raw for a later call.
		if (error == 1)
			slp->ns_flag |= SLP_DISCONN;
		else if (error == EWOULDBLOCK)
			slp->ns_flag |= SLP_NEEDQ;
		return;
	}

	for (;;) {
		struct mbuf *mp = nullptr, *nam = nullptr;
		auio.uio_resid = 1000000000;
		int flags = MSG_NOWAIT;
		int error = soreceive(so, &nam, &auio, &mp, nullptr, &flags);
		if (mp != nullptr) {
			struct mbuf *rec = mp;
			// The sender's name goes in front of its datagram as the first mbuf; nfsrv_dorec tells
			// it apart by its MT_SONAME type.
			if (nam != nullptr) {
				nam->m_next = mp;
				rec = nam;
			}
			rec->m_nextpkt = nullptr;
			if (slp->ns_recend != nullptr)
				slp->ns_recend->m_nextpkt = rec;
			else
				slp->ns_rec = rec;
			slp->ns_recend = rec;
		} else {
			m_freem(nam);
		}
		// Tested after the queueing, so data that came along with an error is kept. On a socket
		// that needs no connection an error just ends the loop.
		if (error != 0) {
			if ((so->so_protosw->pr_flags & PRF_CONNREQUIRED) && error != EWOULDBLOCK)
				slp->ns_flag |= SLP_DISCONN;
			return;
		}
		if (mp == nullptr)
			return;
	}
}

// Cuts ns_raw into records and queues each complete one. Returns 0 when more bytes are needed, 1
// when a size limit is passed and EWOULDBLOCK when a split finds no mbuf. SLP_GETSTREAM guards
// against a second entry, so every return must clear it first.
int
nfsrv_getstream(struct nfssvc_sock *slp, int waitflag)
{
	if (slp->ns_flag & SLP_GETSTREAM)
		panic("nfs getstream");
	slp->ns_flag |= SLP_GETSTREAM;
	for (;;) {
		// ns_reclen of 0 means a record mark comes next. Otherwise an earlier call has consumed
		// the mark and is still owed that many bytes.
		if (slp->ns_reclen == 0) {
			if (slp->ns_cc < NFSX_UNSIGNED) {
				slp->ns_flag &= ~SLP_GETSTREAM;
				return 0;
			}
			uint8_t mark[4];
			m_copydata(slp->ns_raw, 0, 4, mark);
			m_adj(slp->ns_raw, 4);
			slp->ns_cc -= 4;
			/* Drop the emptied leading mbufs the adjust left. */
			while (slp->ns_raw != nullptr && slp->ns_raw->m_len == 0 &&
			    slp->ns_raw->m_next != nullptr)
				slp->ns_raw = m_free(slp->ns_raw);
			// An empty mbuf can remain when the mark was all there was. Both pointers are cleared
			// so that chain_append starts a new list.
			if (slp->ns_cc == 0) {
				m_freem(slp->ns_raw);
				slp->ns_raw = slp->ns_rawend = nullptr;
			}
			uint32_t rm = rd32(mark);
			// The top bit marks the record's last fragment and the other 31 hold its length:
			// 0x80000064 is a last fragment of 100 bytes.
			if (rm & 0x80000000)
				slp->ns_flag |= SLP_LASTFRAG;
			else
				slp->ns_flag &= ~SLP_LASTFRAG;
			slp->ns_reclen = rm & ~0x80000000u;
			if (slp->ns_reclen > NFS_MAXPACKET) {
				slp->ns_flag &= ~SLP_GETSTREAM;
				return 1;
			}
		}

		struct mbuf *recm;
		// For a fragment of 100 bytes with 160 buffered, the split puts 100 in recm and leaves 60
		// in ns_raw; with exactly 100 the whole chain is taken; with 40 the function returns and
		// ns_reclen stays 100 for the next call.
		if (slp->ns_cc == slp->ns_reclen) {
			recm = slp->ns_raw;
			slp->ns_raw = slp->ns_rawend = nullptr;
			slp->ns_cc = slp->ns_reclen = 0;
		} else if (slp->ns_cc > slp->ns_reclen) {
			struct mbuf *rest = m_split(slp->ns_raw, (int)slp->ns_reclen,
			    waitflag == M_WAIT ? M_WAIT : M_DONTWAIT);
			// ns_reclen and ns_cc are left as they were, so a retry resumes at the split and
			// doesn't read data as a mark.
			if (rest == nullptr) {
				slp->ns_flag &= ~SLP_GETSTREAM;
				return EWOULDBLOCK;
			}
			recm = slp->ns_raw;
			slp->ns_raw = rest;
			slp->ns_rawend = m_last(rest);
			slp->ns_cc -= slp->ns_reclen;
			slp->ns_reclen = 0;
		} else {
			slp->ns_flag &= ~SLP_GETSTREAM;
			return 0;
		}

		/* A record of several fragments is bounded like one fragment. */
		uint32_t have = 0;
		for (struct mbuf *m = slp->ns_frag; m != nullptr; m = m->m_next)
			have += (uint32_t)m->m_len;
		uint32_t add = 0;
		for (struct mbuf *m = recm; m != nullptr; m = m->m_next)
			add += (uint32_t)m->m_len;
		if (have + add > NFS_MAXPACKET) {
			m_freem(recm);
			slp->ns_flag &= ~SLP_GETSTREAM;
			return 1;
		}
		if (recm != nullptr) {
			if (slp->ns_frag == nullptr)
				slp->ns_frag = recm;
			else
				m_last(slp->ns_frag)->m_next = recm;
		}
		if (slp->ns_flag & SLP_LASTFRAG) {
			struct mbuf *rec = slp->ns_frag;
			slp->ns_frag = nullptr;
			// Null when all fragments were empty; such a record is not queued.
			if (rec != nullptr) {
				rec->m_nextpkt = nullptr;
				if (slp->ns_recend != nullptr)
					slp->ns_recend->m_nextpkt = rec;
				else
					slp->ns_rec = rec;
				slp->ns_recend = rec;
			}
		}
	}
}

// Unlinks the first queued request and parses it into a new descriptor, which goes to both *ndp
// and nfsd_nd. ENOBUFS means nothing was ready; on any failure *ndp stays null.
int
nfsrv_dorec(struct nfssvc_sock *slp, struct nfsd *nfsd, struct nfsrv_descript **ndp)
{
	*ndp = nullptr;
	if ((slp->ns_flag & SLP_VALID) == 0 || slp->ns_rec == nullptr)
		return ENOBUFS;
	struct mbuf *m = slp->ns_rec;
	slp->ns_rec = m->m_nextpkt;
	if (slp->ns_rec == nullptr)
		slp->ns_recend = nullptr;
	m->m_nextpkt = nullptr;
	struct mbuf *nam = nullptr;
	// Split the name from the data again, so that each chain can be freed by itself.
	if (m->m_type == MT_SONAME) {
		nam = m;
		m = m->m_next;
		nam->m_next = nullptr;
	}
	auto *nd = static_cast<struct nfsrv_descript *>(pool_get(&nfs_srvdesc_pool, PR_MAYSLEEP));
	memset(nd, 0, sizeof(*nd));
	nd->nd_md = nd->nd_mrep = m;
	nd->nd_nam2 = nam;
	nd->nd_dpos = m != nullptr ? m->m_data : nullptr;
	int error = m != nullptr ? nfs_getreq(nd, nfsd, 1) : EBADRPC;
	// nfs_getreq has freed the request's chain on failure, which leaves the name and the
	// descriptor to release.
	if (error != 0) {
		m_freem(nam);
		pool_put(&nfs_srvdesc_pool, nd);
		return error;
	}
	*ndp = nd;
	nfsd->nfsd_nd = nd;
	return 0;
}

// Parses the RPC call header, the credentials and any lease words, and leaves nd_md and nd_dpos at
// the procedure's arguments. A malformed call returns an error with the chain freed. A well-formed
// call that must be refused returns 0 with nd_repstat set and NFSPROC_NOOP as its procedure, so
// that the client still gets an answer. With has_header 0 the xid and the message type are not
// read.
int
nfs_getreq(struct nfsrv_descript *nd, struct nfsd *nfsd, int has_header)
{
	struct mbuf *md = nd->nd_md;
	caddr_t dpos = nd->nd_dpos;
	caddr_t cp;
	int error;
	nd->nd_duration = 5;	/* the read lease's default term */
	nd->nd_flag = 0;
	nd->nd_repstat = 0;

// Points cp at the next n bytes and moves past them, or leaves through bad. Each use replaces cp,
// so values must be read out before the next one.
#define TAKE(n)								\
	do {								\
		if ((error = nfsm_dissect(&md, &dpos, (n), &cp)) != 0)	\
			goto bad;					\
	} while (0)

	if (has_header) {
		TAKE(2 * NFSX_UNSIGNED);
		nd->nd_retxid = rd32(cp);
		if (rd32(cp + 4) != RPC_CALL) {
			error = EBADRPC;
			goto bad;
		}
	}
	TAKE(6 * NFSX_UNSIGNED);
	{
		uint32_t rpcvers = rd32(cp), prog = rd32(cp + 4), vers = rd32(cp + 8);
		uint32_t proc = rd32(cp + 12);
		uint32_t flavour = rd32(cp + 16);
		uint32_t len = rd32(cp + 20);
		if (rpcvers != RPC_VER2) {
			nd->nd_repstat = ERPCMISMATCH;
			nd->nd_procnum = NFSPROC_NOOP;
			return 0;
		}
		if (prog != NFS_PROG) {
			if (prog == NQNFS_PROG) {
				nd->nd_flag = ND_NQNFS | ND_NFSV3;
			} else {
				nd->nd_repstat = EPROGUNAVAIL;
				nd->nd_procnum = NFSPROC_NOOP;
				return 0;
			}
		}
		if (nd->nd_flag & ND_NQNFS) {
			if (vers != NQNFS_VER3) {
				nd->nd_repstat = EPROGMISMATCH;
				nd->nd_procnum = NFSPROC_NOOP;
				return 0;
			}
		} else if (vers == NFS_VER3) {
			nd->nd_flag = ND_NFSV3;
		} else if (vers != NFS_VER2) {
			nd->nd_repstat = EPROGMISMATCH;
			nd->nd_procnum = NFSPROC_NOOP;
			return 0;
		}
		nd->nd_procnum = proc;
		// The null procedure needs no credentials, so they are left unparsed.
		if (proc == NFSPROC_NULL)
			return 0;
		uint32_t maxproc = (nd->nd_flag & ND_NQNFS) ? NQNFSPROC_EVICTED :
		    (nd->nd_flag & ND_NFSV3) ? NFSPROC_COMMIT : NFSV2_NPROCS - 1;
		// Must come before the table lookup below, which uses proc as its index.
		if (proc > maxproc) {
			nd->nd_repstat = EPROCUNAVAIL;
			nd->nd_procnum = NFSPROC_NOOP;
			return 0;
		}
		// Version 2 numbers become version 3 ones here, so later code can use one numbering.
		if ((nd->nd_flag & ND_NFSV3) == 0)
			nd->nd_procnum = (uint32_t)nfsv3_procid[proc];
		if (len > RPC_MAXDATA) {
			error = EBADRPC;
			goto bad;
		}
		if (flavour == RPCAUTH_UNIX) {
			/* Stamp, then the machine name. */
			TAKE(2 * NFSX_UNSIGNED);
			uint32_t namelen = rd32(cp + 4);
			if (namelen > 255) {
				error = EBADRPC;
				goto bad;
			}
			if ((error = nfs_adv(&md, &dpos, nfsm_rndup((int)namelen),
			    nfsm_left(md, dpos))) != 0)
				goto bad;
			TAKE(3 * NFSX_UNSIGNED);
			memset(&nd->nd_cr, 0, sizeof(nd->nd_cr));
			nd->nd_cr.cr_ref = 1;
			nd->nd_cr.cr_uid = rd32(cp);
			nd->nd_cr.cr_gid = rd32(cp + 4);
			uint32_t ngroups = rd32(cp + 8);
			if (ngroups > NFS_MAXGRPS) {
				error = EBADRPC;
				goto bad;
			}
			// Takes the group list together with the two words after it, the verifier's flavour
			// and length. With 3 groups that is 20 bytes; cp then moves on 12, and the length is
			// at cp + 4.
			TAKE((int)(ngroups + 2) * NFSX_UNSIGNED);
			for (uint32_t i = 0; i < ngroups; i++)
				nd->nd_cr.cr_groups[i] = rd32(cp + 4 * i);
			nd->nd_cr.cr_ngroups = ngroups;
			if (ngroups > 1)
				nfsrvw_sort(nd->nd_cr.cr_groups, (int)ngroups);
			cp += 4 * ngroups;
			uint32_t vlen = rd32(cp + 4);
			if (vlen > RPC_MAXDATA) {
				error = EBADRPC;
				goto bad;
			}
			if (vlen > 0 && (error = nfs_adv(&md, &dpos, nfsm_rndup((int)vlen),
			    nfsm_left(md, dpos))) != 0)
				goto bad;
		} else if (flavour == RPCAUTH_KERB4 && nfsd != nullptr) {
			TAKE(NFSX_UNSIGNED);
			/*
			 * Only full tickets, checked by the user-level authenticator: without a
			 * cipher a nickname and its timestamp could be made up by anyone.
			 */
			if (rd32(cp) != RPCAKN_FULLNAME) {
				nd->nd_repstat = NFSERR_AUTHERR | AUTH_REJECTCRED;
				nd->nd_procnum = NFSPROC_NOOP;
				return 0;
			}
			TAKE(NFSX_UNSIGNED);
			uint32_t ticklen = rd32(cp);
			// len < 8 is tested first because len - 8 is unsigned and would wrap. With len 100, a
			// ticket of 88 bytes fits, as 88 + 4 is 92; one of 89 rounds up to 92 and is refused.
			if (len < 8 || ticklen > RPC_MAXDATA ||
			    (uint32_t)nfsm_rndup((int)ticklen) + NFSX_UNSIGNED > len - 8) {
				error = EBADRPC;
				goto bad;
			}
			int tlen = nfsm_rndup((int)ticklen);
			// The authenticator gets the length word, the padded ticket and the word after it in
			// one piece: 96 bytes for a ticket of 88. The length word is copied before the next
			// TAKE moves cp.
			memcpy(nfsd->nfsd_authstr, cp, NFSX_UNSIGNED);
			TAKE(tlen + NFSX_UNSIGNED);
			memcpy(nfsd->nfsd_authstr + NFSX_UNSIGNED, cp, (size_t)tlen + NFSX_UNSIGNED);
			nfsd->nfsd_authlen = tlen + 2 * NFSX_UNSIGNED;
			TAKE(2 * NFSX_UNSIGNED);
			if (rd32(cp) != RPCAUTH_KERB4 || rd32(cp + 4) != 4 * NFSX_UNSIGNED) {
				printf("Bad kerb verifier\n");
				nd->nd_repstat = NFSERR_AUTHERR | AUTH_BADVERF;
				nd->nd_procnum = NFSPROC_NOOP;
				return 0;
			}
			TAKE(4 * NFSX_UNSIGNED);
			if (rd32(cp) != RPCAKN_FULLNAME) {
				printf("Not fullname kerb verifier\n");
				nd->nd_repstat = NFSERR_AUTHERR | AUTH_BADVERF;
				nd->nd_procnum = NFSPROC_NOOP;
				return 0;
			}
			memcpy(nfsd->nfsd_verfstr, cp + NFSX_UNSIGNED, 3 * NFSX_UNSIGNED);
			nfsd->nfsd_verflen = 3 * NFSX_UNSIGNED;
			memset(&nd->nd_cr, 0, sizeof(nd->nd_cr));
			// The credential is still blank here; NFSD_NEEDAUTH records that the ticket has yet to
			// be checked.
			nd->nd_flag |= ND_KERBFULL;
			nfsd->nfsd_flag |= NFSD_NEEDAUTH;
		} else {
			nd->nd_repstat = NFSERR_AUTHERR | AUTH_REJECTCRED;
			nd->nd_procnum = NFSPROC_NOOP;
			return 0;
		}
		// These calls carry a lease word before their arguments, and a duration follows it only
		// when one of the lease bits is set. Both must be consumed, or the arguments would be read
		// from the wrong place.
		if ((nd->nd_flag & ND_NQNFS) && nd->nd_procnum != NQNFSPROC_EVICTED) {
			TAKE(NFSX_UNSIGNED);
			nd->nd_flag |= (int)(rd32(cp) & ND_LEASEBITS);
			if (nd->nd_flag & ND_LEASEBITS) {
				TAKE(NFSX_UNSIGNED);
				nd->nd_duration = rd32(cp);
			}
		}
	}
	nd->nd_md = md;
	nd->nd_dpos = dpos;
	return 0;
bad:
#undef TAKE
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	return error;
}

// Builds the RPC reply header and hands back the write position in *mbp and *bposp, so that the
// caller can append results. siz is the room those results need. err picks the form: denied,
// accepted with an RPC error, or accepted with an NFS status.
void
nfs_rephead(int siz, struct nfsrv_descript *nd, struct nfssvc_sock *, int err, int cache,
    uint64_t *frev, struct mbuf **mrq, struct mbuf **mbp, caddr_t *bposp)
{
	struct mbuf *mreq = m_gethdr(M_WAIT, MT_DATA);
	// An accepted reply with a status is seven words, 28 bytes. If that and siz fit a plain mbuf,
	// max_hdr bytes are left free in front for lower protocol headers; otherwise a cluster is
	// used.
	if (siz + 28 < max_datalen)
		mreq->m_data += max_hdr;
	else
		m_clget(mreq, M_WAIT);
	mreq->m_len = 0;
	struct mbuf *mb = mreq;
	caddr_t bpos = mreq->m_data;

	auto put = [&](uint32_t v) {
		caddr_t p = nfsm_build(&mb, &bpos, NFSX_UNSIGNED);
		wr32(p, v);
	};
	put(nd->nd_retxid);
	put(RPC_REPLY);
	// ERPCMISMATCH is compared whole, while NFSERR_AUTHERR is a bit with the reason in the rest of
	// err, so clearing it leaves the word to send.
	if (err == ERPCMISMATCH || (err & NFSERR_AUTHERR)) {
		put(RPC_MSGDENIED);
		if (err & NFSERR_AUTHERR) {
			put(RPC_AUTHERR);
			put((uint32_t)(err & ~NFSERR_AUTHERR));
		} else {
			put(RPC_MISMATCH);
			put(2);
			put(2);
		}
	} else {
		put(RPC_MSGACCEPTED);
		/* The empty verifier: no Kerberos nicknames are kept. */
		put(RPCAUTH_NULL);
		put(0);
		switch (err) {
		case EPROGUNAVAIL:
			put(1);
			break;
		case EPROGMISMATCH:
			put(2);
			// The lowest and highest versions served: 3 alone for NQNFS, 2 to 3 for NFS.
			if (nd->nd_flag & ND_NQNFS) {
				put(3);
				put(3);
			} else {
				put(2);
				put(3);
			}
			break;
		case EPROCUNAVAIL:
			put(3);
			break;
		case EBADRPC:
			put(4);
			break;
		default:
			put(0);
			// NFSERR_RETVOID is for replies without a status word, so the header ends at the
			// accept status.
			if (err != NFSERR_RETVOID)
				put(err != 0 ? (uint32_t)nfsrv_errmap(nd, err) : 0);
			break;
		}
	}
	if (mrq != nullptr)
		*mrq = mreq;
	// A successful NQNFS reply continues with the lease: its bits, the cache flag, the duration
	// and the 64-bit revision, high word first. Without a lease a single 0 takes their place.
	if ((nd->nd_flag & ND_NQNFS) && err == 0) {
		if (nd->nd_flag & ND_LEASEBITS) {
			put((uint32_t)(nd->nd_flag & ND_LEASEBITS));
			put((uint32_t)cache);
			put(nd->nd_duration);
			uint64_t rev = frev != nullptr ? *frev : 0;
			put((uint32_t)(rev >> 32));
			put((uint32_t)rev);
		} else {
			put(0);
		}
	}
	*mbp = mb;
	*bposp = bpos;
	if (err != 0 && err != NFSERR_RETVOID)
		nfsstats.srvrpc_errs++;
}

// Gives the socket to an idle daemon, or queues it as pending when none is idle. SLP_DOREC means
// it is queued already, and returning then keeps it from being inserted twice.
void
nfsrv_wakenfsd(struct nfssvc_sock *slp)
{
	if ((slp->ns_flag & SLP_VALID) == 0 || (slp->ns_flag & SLP_DOREC))
		return;
	struct nfsd *nd = slist_first(&nfsd_idle_head);
	if (nd != nullptr) {
		slist_remove_head(&nfsd_idle_head, &nfsd::nfsd_idle);
		if ((nd->nfsd_flag & NFSD_WAITING) == 0)
			panic("%s: %s", "nfsrv_wakenfsd", "nd->nfsd_flag & NFSD_WAITING");
		nd->nfsd_flag &= ~NFSD_WAITING;
		if (nd->nfsd_slp != nullptr)
			panic("nfsd wakeup");
		// The daemon now points at the socket, so a reference is counted before it wakes.
		slp->ns_sref++;
		nd->nfsd_slp = slp;
		wakeup(nd);
		return;
	}
	slp->ns_flag |= SLP_DOREC;
	// Tells the daemons to look through the pending queue.
	nfsd_head_flag |= NFSD_CHECKSLP;
	tailq_insert_tail(&nfssvc_sockpending, slp, &nfssvc_sock::ns_pending);
}

// Turns a kernel error into a status the client's protocol version allows. Version 2 passes the
// listed ones and sends EIO for the rest.
int
nfsrv_errmap(struct nfsrv_descript *nd, int err)
{
	if ((nd->nd_flag & ND_NFSV3) == 0) {
		for (int e : nfsv2_errmap)
			if (e == err)
				return err;
		return EIO;
	}
	// Procedures past NFSPROC_COMMIT have no row in the table, so the low 16 bits go out
	// unfiltered.
	if (nd->nd_procnum > NFSPROC_COMMIT)
		return err & 0xffff;
	const short *map = nfsrv_v3errmap[nd->nd_procnum];
	// The scan starts after the default and stops at the 0. For a lookup, 70 is listed and passes,
	// while 28 is not and becomes the row's default, 2.
	for (const short *p = map + 1; *p != 0; p++)
		if (*p == err)
			return err;
	return map[0];
}

KERNEL_END
