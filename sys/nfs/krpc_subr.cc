// The diskless boot's RPC client: one UDP call at a time from a reserved port, the
// portmapper and the mount daemon, and the root's file handle and NFS port from them.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "nfs/krpc.h"
#include "nfs/nfs.h"
#include "nfs/nfsproto.h"
#include "nfs/nfsdiskless.h"

// Finds what a diskless client needs to mount its root: nfs_boot_rootfh splits off the path, has
// nfs_boot_mountd fetch the file handle, then asks the portmapper for the NFS port. Each exchange
// goes through krpc_call, which opens a socket, sends one message and closes the socket again;
// krpc_check_reply picks the matching datagram and krpc_reply_header strips the RPC header. One
// sockaddr_in is passed down the whole way and its port is rewritten for each call, so the value
// left in it depends on the last step.
KERNEL_BEGIN

uint32_t krpc_xid = 0xffffff00u;

namespace {

/* Accept statuses of RFC 1831 other than success. */
constexpr uint32_t PROG_UNAVAIL = 1, PROG_MISMATCH = 2, PROC_UNAVAIL = 3;
constexpr int MIN_REPLY_HDR = 16;
constexpr int IPPORT_RESV_LOW = 512;

// Index i counts 32-bit words, so word 4 starts at byte 16. The memcpy lets p have any alignment.
uint32_t
word_at(const uint8_t *p, int i)
{
	uint32_t w;
	memcpy(&w, p + 4 * i, 4);
	return ntohl(w);
}

void
put_word(uint8_t *p, int i, uint32_t v)
{
	const uint32_t w = htonl(v);
	memcpy(p + 4 * i, &w, 4);
}

int
chain_length(const struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += m->m_len;
	return n;
}

} // namespace

// Returns 0 for the answer to the call in context and -1 for a stray datagram. It judges length,
// xid, direction and sender; whether the call succeeded is left to krpc_reply_header.
int
krpc_check_reply(struct mbuf *m, struct mbuf *from, void *context)
{
	auto *kc = static_cast<struct krpc_ctx *>(context);
	if (m->m_pkthdr.len < KRPC_REPLYHDR || m->m_pkthdr.len < MIN_REPLY_HDR)
		return -1;
	uint8_t head[8];
	m_copydata(m, 0, sizeof(head), head);
	uint32_t xid;
	// Compared as raw bytes, since krpc_call keeps kc.xid in network order; word_at would swap it.
	memcpy(&xid, head, 4);
	if (word_at(head, 1) != RPC_REPLY || xid != kc->xid)
		return -1;
	/* A call to one host takes its answer from that host only. */
	if (!kc->any_sender) {
		if (from == nullptr || from->m_len < (int)sizeof(struct sockaddr_in))
			return -1;
		const auto *sin = reinterpret_cast<const struct sockaddr_in *>(from->m_data);
		if (sin->sin_family != AF_INET || sin->sin_addr.s_addr != kc->server.s_addr)
			return -1;
	}
	return 0;
}

int
krpc_reply_header(struct mbuf **mp)
{
	struct mbuf *m = *mp;
	const int total = m->m_pkthdr.len;
	if (total < MIN_REPLY_HDR)
		return EBADRPC;
	uint8_t h[KRPC_REPLYHDR];
	// A short message fills just the first four words of h; word 4 is read below only after total
	// has been checked against KRPC_REPLYHDR.
	m_copydata(m, 0, total < KRPC_REPLYHDR ? MIN_REPLY_HDR : KRPC_REPLYHDR, h);
	if (word_at(h, 2) == RPC_MSGDENIED) {
		switch (word_at(h, 3)) {
		case RPC_MISMATCH:
			return ERPCMISMATCH;
		case RPC_AUTHERR:
			return EAUTH;
		default:
			return EBADRPC;
		}
	}
	if (word_at(h, 2) != RPC_MSGACCEPTED || total < KRPC_REPLYHDR)
		return EBADRPC;
	/* The verifier's body sits between its length and the accept status. */
	const uint32_t vlen = word_at(h, 4);
	if (vlen > KRPC_MAXAUTH)
		return EBADRPC;
	// Five words precede the verifier's body, which is padded to four bytes. With vlen 0 the
	// accept status is at byte 20 and 24 bytes are stripped; with vlen 5 it is at byte 28 and 32
	// are stripped.
	const int skip = 20 + nfsm_rndup((int)vlen);
	if (skip + 4 > total)
		return EBADRPC;
	uint8_t st[4];
	m_copydata(m, skip, 4, st);
	switch (word_at(st, 0)) {
	case 0:
		break;
	case PROG_UNAVAIL:
		return EPROGUNAVAIL;
	case PROG_MISMATCH:
		return EPROGMISMATCH;
	case PROC_UNAVAIL:
		return EPROCUNAVAIL;
	default:
		return EBADRPC;
	}
	m_adj(m, skip + 4);
	return 0;
}

// Sends *data as the arguments and replaces it with the results. The argument chain is consumed
// whatever happens, and *data is null after a failure. A non-null from_p turns on broadcast,
// accepts an answer from any host and receives the sender's address mbuf, which the caller then
// owns.
int
krpc_call(struct sockaddr_in *sa, uint32_t prog, uint32_t vers, uint32_t func,
    struct mbuf **data, struct mbuf **from_p, struct proc *p)
{
	struct socket *so = nullptr;
	struct mbuf *nam = nullptr, *mhead = nullptr, *m = nullptr, *from = nullptr;
	struct krpc_ctx kc;
	int error;

	if (sa->sin_family != AF_INET) {
		m_freem(*data);
		*data = nullptr;
		return EAFNOSUPPORT;
	}
	if ((error = socreate(AF_INET, &so, SOCK_DGRAM, 0, p)) != 0) {
		m_freem(*data);
		*data = nullptr;
		return error;
	}
	if ((error = nfs_boot_setrecvtimo(so)) != 0)
		goto fail;
	if (from_p != nullptr && (error = nfs_boot_enbroadcast(so)) != 0)
		goto fail;

	/* Servers that check the caller's port want a reserved one. */
	for (uint16_t port = IPPORT_RESERVED - 1;; port--) {
		error = nfs_boot_sobind_ipport(so, port, p);
		if (error == 0)
			break;
		// A busy port moves the search down from 1023 as far as 512, which is still tried; any
		// other error ends it at once.
		if (error != EADDRINUSE || port == IPPORT_RESV_LOW) {
			printf("bind failed\n");
			goto fail;
		}
	}

	nam = m_get(M_WAIT, MT_SONAME);
	memcpy(nam->m_data, sa, sizeof(*sa));
	nam->m_len = sizeof(*sa);

	mhead = m_gethdr(M_WAIT, MT_DATA);
	m_align(mhead, KRPC_HDRSIZE);
	mhead->m_len = KRPC_HDRSIZE;
	{
		uint8_t *h = reinterpret_cast<uint8_t *>(mhead->m_data);
		memset(h, 0, KRPC_HDRSIZE);
		// Raised before use, so the first call carries 0xffffff01 and the 256th wraps to 0.
		const uint32_t xid = ++krpc_xid;
		put_word(h, 0, xid);
		put_word(h, 1, RPC_CALL);
		put_word(h, 2, RPC_VER2);
		put_word(h, 3, prog);
		put_word(h, 4, vers);
		put_word(h, 5, func);
		put_word(h, 6, RPCAUTH_UNIX);
		put_word(h, 7, 20);
		/* Words 8-12: the credential's five zero words; 13-14: the empty verifier. */
		kc.xid = htonl(xid);
	}
	kc.any_sender = from_p != nullptr;
	kc.server = sa->sin_addr;
	// From here the arguments hang off mhead, and freeing mhead at out frees them too; clearing
	// *data keeps a single owner.
	mhead->m_next = *data;
	*data = nullptr;
	mhead->m_pkthdr.len = chain_length(mhead);
	mhead->m_pkthdr.rcvif = nullptr;

	error = nfs_boot_sendrecv(so, nam, nullptr, mhead, krpc_check_reply, &m, &from, &kc, p);
	if (error)
		goto out;
	if ((error = krpc_reply_header(&m)) != 0)
		goto out;
	*data = m;
	m = nullptr;
	if (from_p != nullptr) {
		*from_p = from;
		from = nullptr;
	}
out:
	if (nam != nullptr)
		m_freem(nam);
	if (mhead != nullptr)
		m_freem(mhead);
	if (m != nullptr)
		m_freem(m);
	if (from != nullptr)
		m_freem(from);
	soclose(so);
	return error;
// Reached before nam and mhead exist, while *data still holds the arguments, hence the separate
// cleanup.
fail:
	m_freem(*data);
	*data = nullptr;
	soclose(so);
	return error;
}

// Stores the port in network order. An unregistered program is a success with port 0, which
// callers must test for. Except in the shortcut for the portmapper itself, sin is left pointing at
// the portmapper's port.
int
krpc_portmap(struct sockaddr_in *sin, uint32_t prog, uint32_t vers, uint32_t proto,
    uint16_t *portp, struct proc *p)
{
	if (prog == PMAPPROG && vers == PMAPVERS) {
		*portp = htons(PMAPPORT);
		return 0;
	}
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	uint8_t *a = reinterpret_cast<uint8_t *>(m->m_data);
	put_word(a, 0, prog);
	put_word(a, 1, vers);
	put_word(a, 2, proto);
	put_word(a, 3, 0);
	m->m_len = 16;

	sin->sin_port = htons(PMAPPORT);
	int error = krpc_call(sin, PMAPPROG, PMAPVERS, PMAPPROC_GETPORT, &m, nullptr, p);
	if (error)
		return error;
	if (m->m_len < 4 && (m = m_pullup(m, 4)) == nullptr)
		return ENOBUFS;
	*portp = htons((uint16_t)word_at(reinterpret_cast<uint8_t *>(m->m_data), 0));
	m_freem(m);
	return 0;
}

/* ---- XDR. ---- */

struct mbuf *
xdr_string_encode(const char *str, int len)
{
	if (len < 0)
		return nullptr;
	// A 5-byte string takes 4 + 8 = 12 bytes: the length word, the text and three zero bytes from
	// the memset below. No terminator is sent.
	const int mlen = 4 + nfsm_rndup(len);
	if (len > XDR_STRING_MAX || mlen > XDR_STRING_MAX)
		return nullptr;
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	if (mlen > MLEN) {
		m_clget(m, M_WAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			(void)m_free(m);
			return nullptr;
		}
	}
	uint8_t *b = reinterpret_cast<uint8_t *>(m->m_data);
	memset(b, 0, (size_t)mlen);
	put_word(b, 0, (uint32_t)len);
	memcpy(b + 4, str, (size_t)len);
	m->m_len = mlen;
	return m;
}

// Returns the chain trimmed to what follows the string; on null the chain is gone. On entry *len_p
// excludes the terminator, so str must hold *len_p + 1 bytes. With room for 8, a 12-byte string is
// cut to 8, yet all 16 encoded bytes are skipped.
struct mbuf *
xdr_string_decode(struct mbuf *m, char *str, int *len_p)
{
	if (m->m_len < 4 && (m = m_pullup(m, 4)) == nullptr)
		return nullptr;
	const uint32_t slen = word_at(reinterpret_cast<uint8_t *>(m->m_data), 0);
	const int total = chain_length(m);
	/* The string must lie inside the chain; its padding may be cut short. */
	if (slen > (uint32_t)(total - 4)) {
		m_freem(m);
		return nullptr;
	}
	int n = (int)slen;
	if (n > *len_p)
		n = *len_p;
	m_copydata(m, 4, n, str);
	str[n] = '\0';
	*len_p = n;
	const int mlen = 4 + nfsm_rndup((int)slen);
	m_adj(m, mlen < total ? mlen : total);
	return m;
}

struct mbuf *
xdr_inaddr_encode(const struct in_addr *ia)
{
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	uint8_t *b = reinterpret_cast<uint8_t *>(m->m_data);
	const uint8_t *c = reinterpret_cast<const uint8_t *>(&ia->s_addr);
	put_word(b, 0, 1);
	for (int i = 0; i < 4; i++)
		put_word(b, 1 + i, c[i]);
	m->m_len = 20;
	return m;
}

struct mbuf *
xdr_inaddr_decode(struct mbuf *m, struct in_addr *ia)
{
	if (m->m_len < 20 && (m = m_pullup(m, 20)) == nullptr)
		return nullptr;
	const uint8_t *b = reinterpret_cast<uint8_t *>(m->m_data);
	uint8_t *c = reinterpret_cast<uint8_t *>(&ia->s_addr);
	if (word_at(b, 0) == 1) {
		for (int i = 0; i < 4; i++)
			c[i] = (uint8_t)word_at(b, 1 + i);
	} else {
		ia->s_addr = INADDR_ANY;
	}
	m_adj(m, 20);
	return m;
}

/* ---- The root handle. ---- */

/* Bytes made contiguous at the head of the chain; false when the chain has been freed. */
static bool
pull(struct mbuf **mp, int n)
{
	if ((*mp)->m_len >= n)
		return true;
	*mp = m_pullup(*mp, n);
	return *mp != nullptr;
}

// Consumes m on every path; fhp needs room for NFSX_V3FHMAX bytes. A failed pull has already freed
// the chain, hence the direct returns instead of the jump to out.
int
nfs_boot_mountd_reply(struct mbuf *m, int vers, struct nfs_args *argp, uint8_t *fhp)
{
	int error = EBADRPC, fhlen, off;
	if (m->m_pkthdr.len < 4)
		goto out;
	if (!pull(&m, 4))
		return EBADRPC;
	if (const uint32_t status = word_at(reinterpret_cast<uint8_t *>(m->m_data), 0);
	    status != 0) {
		/* A status that cannot be an error number is a bad reply. */
		error = status > 0x7fffffffu ? EBADRPC : (int)status;
		goto out;
	}
	if (vers == 3) {
		if (m->m_pkthdr.len < 8)
			goto out;
		if (!pull(&m, 8))
			return EBADRPC;
		const uint32_t len = word_at(reinterpret_cast<uint8_t *>(m->m_data), 1);
		if (len > NFSX_V3FHMAX)
			goto out;
		fhlen = (int)len;
		off = 8;
	} else {
		fhlen = NFSX_V2FH;
		off = 4;
	}
	if (m->m_pkthdr.len < off + fhlen)
		goto out;
	if (!pull(&m, off + fhlen))
		return EBADRPC;
	memcpy(fhp, m->m_data + off, (size_t)fhlen);
	argp->fhsize = fhlen;
	error = 0;
out:
	m_freem(m);
	return error;
}

// Starts at mount version 3 if the flag asks for it, else at 2, and goes down to 1. A failed port
// lookup, port 0 or EPROGMISMATCH moves on to the next version; any other result of the mount call
// ends the loop. A mount below version 3 clears NFSMNT_NFSV3.
int
nfs_boot_mountd(struct sockaddr_in *mdsin, const char *path, struct nfs_args *argp,
    uint8_t *fhp, struct proc *p)
{
	struct mbuf *m = nullptr;
	int error = 0, vers;
	for (vers = (argp->flags & NFSMNT_NFSV3) ? 3 : 2; vers > 0; vers--) {
		uint16_t port;
		error = krpc_portmap(mdsin, RPCPROG_MNT, (uint32_t)vers, IPPROTO_UDP, &port, p);
		if (error)
			continue;
		/* Port 0: the portmapper knows no daemon of this version. */
		if (port == 0) {
			error = EPROGUNAVAIL;
			continue;
		}
		mdsin->sin_port = port;
		m = xdr_string_encode(path, (int)strlen(path));
		if (m == nullptr)
			return ENOMEM;
		error = krpc_call(mdsin, RPCPROG_MNT, (uint32_t)vers, RPCMNT_MOUNT, &m, nullptr, p);
		if (error != EPROGMISMATCH)
			break;
	}
	if (error) {
		printf("nfs_boot: mountd error=%d\n", error);
		return error;
	}
	if (vers != 3)
		argp->flags &= ~NFSMNT_NFSV3;
	return nfs_boot_mountd_reply(m, vers, argp, fhp);
}

int
nfs_boot_rootfh(struct nfs_dlmount *ndm, struct proc *p)
{
	struct nfs_args *args = &ndm->ndm_args;
	memset(args, 0, sizeof(*args));
	args->addrlen = ndm->ndm_saddr.sin_len;
	args->sotype = SOCK_DGRAM;
	args->flags = NFSMNT_RESVPORT | NFSMNT_NFSV3 | NFSMNT_NOCONN;

	const char *path = strchr(ndm->ndm_host, ':');
	if (path == nullptr) {
		printf("nfs_boot: getfh - no pathname\n");
		return EIO;
	}
	path++;

	struct sockaddr_in *sin = &ndm->ndm_saddr;
	int error = nfs_boot_mountd(sin, path, args, ndm->ndm_fh, p);
	if (error) {
		printf("nfs_boot: mountd `%s', error=%d\n", ndm->ndm_host, error);
		return error;
	}

	uint16_t port;
	// The flag is read after nfs_boot_mountd, which may have cleared it, so the version asked for
	// here fits the handle just obtained.
	error = krpc_portmap(sin, RPCPROG_NFS, (args->flags & NFSMNT_NFSV3) ? 3 : 2,
	    args->sotype == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP, &port, p);
	if (error == 0 && port == 0)
		error = EIO;
	if (error) {
		printf("nfs_boot: portmap NFS, error=%d\n", error);
		return error;
	}
	sin->sin_port = port;
	return 0;
}

KERNEL_END
