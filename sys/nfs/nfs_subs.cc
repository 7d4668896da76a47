// The NFS wire format shared by client and server: the numbering and type tables, the call
// header, the copies between mbuf chains and uio areas, dissection and transaction ids.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/cred.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

// Builds outgoing RPC messages in mbuf chains and takes incoming ones apart. Builders work at the
// tail of a chain and return its new last mbuf and write position, while parsers carry the current
// mbuf and the next unread byte from call to call. A parser gets a pointer to contiguous aligned
// bytes through nfsm_dissect, which falls back on nfsm_disct when the bytes must first be
// gathered. Everything on the wire is padded to four bytes, so copies and skips round their
// lengths up. nfs_xdrinit has to run before a header is built or a reply is checked, because both
// use the words it fills in.
KERNEL_BEGIN

MALLOC_DEFINE(M_NFSREQ, "NFS req", "NFS request header");
MALLOC_DEFINE(M_NFSMNT, "NFS mount", "NFS mount structure");
MALLOC_DEFINE(M_NFSDIROFF, "NFS diroff", "NFS directory offset data");
MALLOC_DEFINE(M_NFSBIGFH, "NFS bigfh", "NFS big filehandle");
MALLOC_DEFINE(M_NFSNODE, "NFS node", "NFS vnode private data");

// Kept in network byte order, so they are stored into a message or compared with a received word
// without conversion. Until nfs_xdrinit has run they are all zero.
uint32_t rpc_call, rpc_reply, rpc_vers, rpc_msgaccepted, rpc_msgdenied, rpc_mismatch,
    rpc_autherr, rpc_auth_unix, rpc_auth_kerb;
uint32_t nfs_prog, nqnfs_prog, nfs_true, nfs_false, nfs_xdrneg1;

struct nfsstats nfsstats;

// Indexed by the version 3 procedure number and giving the version 2 number that nfsm_rpchead
// sends: index 3 gives 4. Indexes 8 and 11 both give 9, so the table cannot simply be inverted.
const int nfsv2_procid[NFS_NPROCS] = {
	0, 1, 2, 4, 3, 5, 6, 8, 9, 14, 13, 9, 10, 15, 11, 12, 16,
	3, 17, 3, 3, 3, 3, 3, 3, 3,
};

// The way back, indexed by a version 2 number: 4 gives 3, and 9 gives 8 rather than 11. A version
// 2 number without a counterpart gives 25, the last index of the procedure tables.
const int nfsv3_procid[NFS_NPROCS] = {
	0, 1, 2, 25, 3, 5, 6, 25, 7, 8, 12, 14, 15, 10, 9, 13, 16, 18,
	25, 25, 25, 25, 25, 25, 25, 25,
};

const uint32_t nfsv3_type[9] = { NFNON, NFREG, NFDIR, NFBLK, NFCHR, NFLNK, NFSOCK, NFFIFO, NFNON };
// Version 2 has no types for sockets and FIFOs. A socket goes out as NFNON and a FIFO as NFCHR,
// and nv2tov_type has no entry that leads back to VSOCK or VFIFO.
const uint32_t nfsv2_type[9] = { NFNON, NFREG, NFDIR, NFBLK, NFCHR, NFLNK, NFNON, NFCHR, NFNON };
// Eight entries, so a type word taken from the wire must be brought into 0 to 7 before it is used
// as an index here or in nv2tov_type.
const int nv3tov_type[8] = { VNON, VREG, VDIR, VBLK, VCHR, VLNK, VSOCK, VFIFO };
const int nv2tov_type[8] = { VNON, VREG, VDIR, VBLK, VCHR, VLNK, VNON, VNON };

// The lease nfsm_reqh asks for along with a procedure, by procedure number; 0 asks for none. Index
// 2 and 7 want a write lease, index 3, 5, 6, 16 and 17 a read lease.
const int nqnfs_piggy[NFS_NPROCS] = {
	0, 0, ND_WRITE, ND_READ, 0, ND_READ, ND_READ, ND_WRITE, 0, 0, 0, 0, 0, 0, 0, 0,
	ND_READ, ND_READ, 0, 0, 0, 0, 0, 0, 0, 0,
};

// A counter in host byte order; nfs_getxid converts it on the way out, so values handed out must
// not be compared with it directly.
uint32_t nfs_xid;
bool nfs_xid_seeded;

void
nfs_xdrinit(void)
{
	rpc_vers = htonl(RPC_VER2);
	rpc_call = htonl(RPC_CALL);
	rpc_reply = htonl(RPC_REPLY);
	rpc_msgdenied = htonl(RPC_MSGDENIED);
	rpc_msgaccepted = htonl(RPC_MSGACCEPTED);
	rpc_mismatch = htonl(RPC_MISMATCH);
	rpc_autherr = htonl(RPC_AUTHERR);
	rpc_auth_unix = htonl(RPCAUTH_UNIX);
	rpc_auth_kerb = htonl(RPCAUTH_KERB4);
	nfs_prog = htonl(NFS_PROG);
	nqnfs_prog = htonl(NQNFS_PROG);
	nfs_true = htonl(1);
	nfs_false = htonl(0);
	nfs_xdrneg1 = htonl(0xffffffffu);
}

namespace {

inline caddr_t
mend(struct mbuf *m)
{
	return m->m_data + m->m_len;
}

inline bool
aligned4(const void *p)
{
	return ((uintptr_t)p & 3) == 0;
}

/* A fresh empty mbuf behind m, with a cluster when asked. */
struct mbuf *
append_mbuf(struct mbuf *m, bool cluster)
{
	struct mbuf *n = m_get(M_WAIT, MT_DATA);
	if (cluster)
		m_clget(n, M_WAIT);
	n->m_len = 0;
	// m must be the last mbuf of its chain, since whatever followed it would be cut off here.
	m->m_next = n;
	return n;
}

/* Copies len bytes onto the chain at *mb, spreading them over fresh mbufs, padded to 4. */
void
copy_padded(struct mbuf **mb, const char *src, int len)
{
	int padded = nfsm_rndup(len);
	struct mbuf *m = *mb;
	while (padded > 0) {
		// Room is rounded down to whole words, so a split falls on a word boundary and the padding
		// stays together with the last data bytes. With 6 bytes to copy and 4 bytes of room, the
		// first pass moves 4, and the second writes 2 bytes and 2 zeros into a new mbuf.
		int room = m_trailingspace(m) & ~3;
		if (room == 0) {
			m = append_mbuf(m, padded >= 425);
			room = m_trailingspace(m) & ~3;
		}
		int xfer = padded < room ? padded : room;
		int data = len < xfer ? len : xfer;
		if (data > 0)
			memcpy(mend(m), src, (size_t)data);
		if (xfer > data)
			memset(mend(m) + data, 0, (size_t)(xfer - data));
		m->m_len += xfer;
		src += data;
		len -= data;
		padded -= xfer;
	}
	*mb = m;
}

} // namespace

// Reserves n contiguous bytes at the tail and returns their start. The length is already counted
// when it returns and the bytes are not cleared, so the caller has to fill every one of them.
caddr_t
nfsm_build(struct mbuf **mb, caddr_t *bpos, int n)
{
	if (n > MLEN)
		panic("build > MLEN");
	struct mbuf *m = *mb;
	// The run is never split: a tail too short for n is left as it is and the run starts in a
	// fresh mbuf. That mbuf has no cluster, hence the panic for more than MLEN.
	if (m_trailingspace(m) < n) {
		m = append_mbuf(m, false);
		*mb = m;
	}
	caddr_t p = mend(m);
	m->m_len += n;
	*bpos = mend(m);
	return p;
}

int
nfsm_left(struct mbuf *md, caddr_t pos)
{
	return (int)(mend(md) - pos);
}

// The pointer returned may lie in the chain itself. A later call that gathers can slide bytes
// within the same mbuf, so values must be read out before the next dissection.
int
nfsm_dissect(struct mbuf **mdp, caddr_t *dposp, int n, caddr_t *out)
{
	int left = nfsm_left(*mdp, *dposp);
	if (n < 0)
		return EBADRPC;
	if (left >= n && aligned4(*dposp)) {
		*out = *dposp;
		*dposp += n;
		return 0;
	}
	return nfsm_disct(mdp, dposp, n, left, out);
}

struct mbuf *
nfsm_reqh(struct nfsnode *np, u_long procid, int hsiz, caddr_t *bposp)
{
	struct mbuf *mb = m_get(M_WAIT, MT_DATA);
	if (hsiz >= 425)
		m_clget(mb, M_WAIT);
	mb->m_len = 0;
	*bposp = mb->m_data;

	if (np != nullptr) {
		struct nfsmount *nmp = VFSTONFS(NFSTOV(np)->v_mount);
		if (nmp->nm_flag & NFSMNT_NQNFS) {
			long now = time.tv_sec;
			int type = 0;
			// An expired lease is asked for anew unless the node was evicted. One ending within
			// three seconds is renewed early: with now at 100, an expiry of 102 is renewed and one
			// of 103 is left alone.
			if (np->n_expiry < now)
				type = (np->n_flag & NQNFSEVICTED) ? 0 : nqnfs_piggy[procid];
			else if (np->n_expiry < now + 3) {
				type = nqnfs_piggy[procid];
				// A node that holds a write lease renews it as such even when the procedure would
				// need a read lease, so that the renewal does not downgrade it.
				if (type != 0 && (np->n_flag & NQNFSWRITE))
					type = ND_WRITE;
			}
			uint32_t *tl = reinterpret_cast<uint32_t *>(nfsm_build(&mb, bposp, 4));
			*tl = htonl((uint32_t)type);
			// The term follows a nonzero type alone; a request without a lease carries the single
			// zero word.
			if (type != 0) {
				tl = reinterpret_cast<uint32_t *>(nfsm_build(&mb, bposp, 4));
				*tl = htonl((uint32_t)nmp->nm_leaseterm);
			}
		}
	}
	return mb;
}

struct mbuf *
nfsm_rpchead(struct ucred *cr, int nmflag, int procid, int auth_type, int auth_len,
    char *auth_str, int verf_len, char *verf_str, struct mbuf *mrest, int mrest_len,
    struct mbuf **mbp, uint32_t *xidp)
{
	int authsiz = nfsm_rndup(auth_len);
	// The 40 bytes are the eight fixed words (32) and the verifier's flavour and length (8). The
	// padded credential body comes on top, a verifier body is added later.
	int hsiz = authsiz + 40;
	struct mbuf *mb = m_gethdr(M_WAIT, MT_DATA);
	struct mbuf *mreq = mb;
	if (hsiz >= 425) {
		m_clget(mb, M_WAIT);
	} else if (hsiz < 200) {
		m_align(mb, hsiz);
	} else {
		// Places just the eight fixed words at the end of this mbuf, which leaves space in front
		// for lower layers; the credential body then goes into a following mbuf.
		m_align(mb, 32);
	}
	mb->m_len = 0;
	caddr_t bpos = mb->m_data;

	uint32_t *tl = reinterpret_cast<uint32_t *>(nfsm_build(&mb, &bpos, 8 * 4));
	*xidp = nfs_getxid();
	*tl++ = *xidp;
	*tl++ = rpc_call;
	*tl++ = rpc_vers;
	// The leased protocol shares version 3's numbering and differs in its program number, so
	// procid goes out unchanged for both. Otherwise it is translated: 3 is sent as 4.
	bool v3 = (nmflag & (NFSMNT_NFSV3 | NFSMNT_NQNFS)) != 0;
	*tl++ = (nmflag & NFSMNT_NQNFS) ? nqnfs_prog : nfs_prog;
	*tl++ = htonl(v3 ? NFS_VER3 : NFS_VER2);
	*tl++ = htonl((uint32_t)(v3 ? procid : nfsv2_procid[procid]));
	*tl++ = htonl((uint32_t)auth_type);
	*tl = htonl((uint32_t)authsiz);

	// Five words come before the group list, so an authsiz of 36 leaves (36 - 20) / 4 = 4 groups.
	// The count is then limited to cr_ngroups, so the loop does not read beyond the credential's
	// groups.
	if (auth_type == RPCAUTH_UNIX) {
		/* The caller sized the body from the mount's maximum groups. */
		int g = (authsiz - 20) / 4;
		if (g < 0)
			g = 0;
		if ((uint32_t)g > cr->cr_ngroups)
			g = (int)cr->cr_ngroups;
		int body = 20 + 4 * g;
		// The body is written through one moving pointer and therefore has to lie in a single
		// mbuf.
		if (m_trailingspace(mb) < body) {
			if (body > MLEN)
				panic("build > MLEN");
			mb = append_mbuf(mb, false);
		}
		tl = reinterpret_cast<uint32_t *>(mend(mb));
		mb->m_len += body;
		*tl++ = 0;	/* stamp */
		*tl++ = 0;	/* empty machine name */
		*tl++ = htonl(cr->cr_uid);
		*tl++ = htonl(cr->cr_gid);
		*tl++ = htonl((uint32_t)g);
		for (int i = 0; i < g; i++)
			*tl++ = htonl(cr->cr_groups[i]);
	} else {
		copy_padded(&mb, auth_str, auth_len);
	}

	int verfsiz = 0;
	if (verf_str != nullptr) {
		// The length word carries the unpadded length and the packet length the padded one: a
		// verifier of 10 bytes is announced as 10 and takes up 12.
		verfsiz = nfsm_rndup(verf_len);
		tl = reinterpret_cast<uint32_t *>(nfsm_build(&mb, &bpos, 8));
		*tl++ = htonl(RPCAUTH_KERB4);
		*tl = htonl((uint32_t)verf_len);
		copy_padded(&mb, verf_str, verf_len);
	} else {
		tl = reinterpret_cast<uint32_t *>(nfsm_build(&mb, &bpos, 8));
		*tl++ = 0;
		*tl = 0;
	}

	// The arguments are linked in, not copied, so from here on they belong to the request chain.
	// mrest_len must be their true total, as the packet length is computed from it.
	mb->m_next = mrest;
	mreq->m_pkthdr.len = authsiz + 40 + verfsiz + mrest_len;
	mreq->m_pkthdr.rcvif = nullptr;
	*mbp = mb;
	return mreq;
}

int
nfsm_mbuftouio(struct mbuf **mrep, struct uio *uiop, int siz, caddr_t *dpos)
{
	if (siz < 0)
		return EBADRPC;
	struct mbuf *mp = *mrep;
	caddr_t mbufcp = *dpos;
	int len = (int)(mend(mp) - mbufcp);
	// Padding behind the data, 0 to 3 bytes: a siz of 5 has 3. It is never copied to the caller,
	// but has to be skipped before the next item is read.
	int rem = nfsm_rndup(siz) - siz;
	/*
	 * A short reply or a too small uio copies nothing: a part copied would leave the
	 * residual counted down while the iovec stays where it was.
	 */
	if ((uint32_t)siz > uiop->uio_resid)
		return EFBIG;
	// Counts ahead, without moving anything, whether the chain holds siz bytes, and stops as soon
	// as it has seen enough.
	long have = len;
	for (struct mbuf *n = mp->m_next; n != nullptr && have < siz; n = n->m_next)
		have += n->m_len;
	if (have < siz)
		return EBADRPC;
	while (siz > 0) {
		if (uiop->uio_iovcnt <= 0 || uiop->uio_iov == nullptr)
			return EFBIG;
		int left = (int)uiop->uio_iov->iov_len;
		char *uiocp = static_cast<char *>(uiop->uio_iov->iov_base);
		if (left > siz)
			left = siz;
		int uiosiz = left;
		while (left > 0) {
			// A loop, not a single step, because a chain may contain empty mbufs; nfsm_disct
			// leaves some behind when it drains them.
			while (len == 0) {
				mp = mp->m_next;
				if (mp == nullptr)
					return EBADRPC;
				mbufcp = mp->m_data;
				len = mp->m_len;
			}
			int xfer = left > len ? len : left;
			if (uiop->uio_space == UIO_SYSSPACE)
				memcpy(uiocp, mbufcp, (size_t)xfer);
			else if (copyout(mbufcp, uiocp, (size_t)xfer) != 0)
				return EFAULT;
			left -= xfer;
			len -= xfer;
			mbufcp += xfer;
			uiocp += xfer;
			/* A directory's uio carries the server's cookie as its offset: any 64 bits. */
			uiop->uio_offset = (off_t)((uint64_t)uiop->uio_offset + (uint64_t)xfer);
			uiop->uio_resid -= (uint32_t)xfer;
		}
		// siz still includes this round's bytes, so the test asks whether the whole iovec was
		// used. With 60 bytes of iovec and 100 to go it moves to the next iovec; with 100 and 60
		// it advances the base by 60 and leaves 40.
		if ((int)uiop->uio_iov->iov_len <= siz) {
			uiop->uio_iovcnt--;
			uiop->uio_iov++;
		} else {
			uiop->uio_iov->iov_base = static_cast<char *>(uiop->uio_iov->iov_base) + uiosiz;
			uiop->uio_iov->iov_len -= (uint32_t)uiosiz;
		}
		siz -= uiosiz;
	}
	*dpos = mbufcp;
	*mrep = mp;
	if (rem > 0) {
		if (len < rem)
			return nfs_adv(mrep, dpos, rem, len);
		*dpos += rem;
	}
	return 0;
}

// Appends siz bytes of the caller's data and their zero padding to the chain. It takes a single
// iovec that must hold at least siz bytes, as the loop ends only once siz is used up.
int
nfsm_uiotombuf(struct uio *uiop, struct mbuf **mq, int siz, caddr_t *bpos)
{
	if (uiop->uio_iovcnt != 1)
		panic("nfsm_uiotombuf: iovcnt != 1");
	bool clflg = siz > MLEN;
	int rem = nfsm_rndup(siz) - siz;
	struct mbuf *mp = *mq;
	while (siz > 0) {
		int left = (int)uiop->uio_iov->iov_len;
		char *uiocp = static_cast<char *>(uiop->uio_iov->iov_base);
		if (left > siz)
			left = siz;
		int uiosiz = left;
		while (left > 0) {
			int mlen = m_trailingspace(mp);
			if (mlen == 0) {
				mp = append_mbuf(mp, clflg);
				mlen = m_trailingspace(mp);
			}
			int xfer = left > mlen ? mlen : left;
			if (uiop->uio_space == UIO_SYSSPACE)
				memcpy(mend(mp), uiocp, (size_t)xfer);
			else {
				int error = copyin(uiocp, mend(mp), (size_t)xfer);
				// On a fault *mq still moves to the current tail, but *bpos and the iovec stay
				// unchanged, so the chain is fit for freeing and not for further building.
				if (error != 0) {
					*mq = mp;
					return error;
				}
			}
			mp->m_len += xfer;
			left -= xfer;
			uiocp += xfer;
			uiop->uio_offset += xfer;
			uiop->uio_resid -= (uint32_t)xfer;
		}
		uiop->uio_iov->iov_base = static_cast<char *>(uiop->uio_iov->iov_base) + uiosiz;
		uiop->uio_iov->iov_len -= (uint32_t)uiosiz;
		siz -= uiosiz;
	}
	if (rem > 0) {
		if (rem > m_trailingspace(mp))
			mp = append_mbuf(mp, false);
		memset(mend(mp), 0, (size_t)rem);
		mp->m_len += rem;
	}
	*bpos = mend(mp);
	*mq = mp;
	return 0;
}

// The slow path of nfsm_dissect: makes siz bytes contiguous and aligned by rearranging the chain,
// then moves the position past them. The left argument must be the unread bytes in *mdp.
int
nfsm_disct(struct mbuf **mdp, caddr_t *dposp, int siz, int left, caddr_t *cp2)
{
	struct mbuf *mp = *mdp;
	if (siz < 0)
		return EBADRPC;
	while (left == 0) {
		mp = mp->m_next;
		if (mp == nullptr)
			return EBADRPC;
		*mdp = mp;
		left = mp->m_len;
		*dposp = mp->m_data;
	}
	if (left >= siz && aligned4(*dposp)) {
		*cp2 = *dposp;
		*dposp += siz;
		return 0;
	}

	/*
	 * Gather in an mbuf with internal storage. External storage stays where it is: its
	 * mbuf keeps the consumed bytes and a fresh mbuf behind it does the gathering.
	 */
	struct mbuf *g;
	if (mp->m_flags & MB_EXTERNAL) {
		if (siz > MLEN)
			return EBADRPC;
		/* What the run does not need stays in the storage, behind the gathered bytes. */
		int take = left < siz ? left : siz;
		// Say 100 bytes are stored, the position is at 50 and misaligned, and 8 are wanted. The
		// old mbuf is cut to 50, g takes 8, rest covers the last 42, and the chain runs old mbuf,
		// g, rest, former next.
		int at = (int)(*dposp - mp->m_data);
		struct mbuf *rest = nullptr;
		if (left > take)
			rest = m_copym(mp, at + take, left - take, M_WAIT);
		g = m_get(M_WAIT, MT_DATA);
		g->m_len = take;
		memcpy(g->m_data, *dposp, (size_t)take);
		mp->m_len = at;
		if (rest != nullptr) {
			struct mbuf *last = rest;
			while (last->m_next != nullptr)
				last = last->m_next;
			last->m_next = mp->m_next;
			g->m_next = rest;
		} else {
			g->m_next = mp->m_next;
		}
		mp->m_next = g;
	} else {
		g = mp;
		if (siz > m_area_size(g))
			return EBADRPC;
		// Slides the unread bytes to the start of the mbuf's own storage, over those already
		// consumed. Source and destination can overlap, hence memmove.
		memmove(m_area(g), *dposp, (size_t)left);
		g->m_data = m_area(g);
		g->m_len = left;
	}
	struct mbuf *n = g->m_next;
	// Drained mbufs stay linked with length 0 instead of being freed; the loops that walk the
	// chain step over them.
	while (g->m_len < siz && n != nullptr) {
		int want = siz - g->m_len;
		int xfer = n->m_len < want ? n->m_len : want;
		memcpy(mend(g), n->m_data, (size_t)xfer);
		g->m_len += xfer;
		n->m_data += xfer;
		n->m_len -= xfer;
		n = n->m_next;
	}
	*mdp = g;
	if (g->m_len < siz) {
		*dposp = mend(g);
		return EBADRPC;
	}
	*cp2 = g->m_data;
	*dposp = g->m_data + siz;
	return 0;
}

// Skips offs bytes from the current position, left being what the current mbuf still holds. When
// the chain is too short, neither the mbuf nor the position is changed.
int
nfs_adv(struct mbuf **mdp, caddr_t *dposp, int offs, int left)
{
	if (offs < 0)
		return EBADRPC;
	struct mbuf *m = *mdp;
	int s = left;
	caddr_t base = *dposp;
	// With 4 bytes left and 10 to skip, 6 remain for the next mbuf and the position ends 6 bytes
	// into it. A skip ending exactly at an mbuf's end stays there, and the next dissection moves
	// on.
	while (s < offs) {
		offs -= s;
		m = m->m_next;
		if (m == nullptr)
			return EBADRPC;
		s = m->m_len;
		base = m->m_data;
	}
	*mdp = m;
	*dposp = base + offs;
	return 0;
}

// Appends a counted string: its length word, the bytes, then zeros up to a word boundary.
int
nfsm_strtmbuf(struct mbuf **mb, char **bpos, const char *cp, long siz)
{
	struct mbuf *m2 = *mb;
	int left = m_trailingspace(m2) & ~3;
	bool putsize = true;
	if (left >= 4) {
		uint32_t *tl = reinterpret_cast<uint32_t *>(mend(m2));
		*tl = htonl((uint32_t)siz);
		m2->m_len += 4;
		left -= 4;
		putsize = false;
		long xfer = siz < left ? siz : left;
		long padded = siz < left ? nfsm_rndup((int)siz) : left;
		memcpy(mend(m2), cp, (size_t)xfer);
		memset(mend(m2) + xfer, 0, (size_t)(padded - xfer));
		m2->m_len += (int)padded;
		siz -= xfer;
		cp += xfer;
	}
	// putsize keeps the loop going for an empty string, which still needs its length word. While
	// it is set nothing has been copied yet, so siz is still the full length when that word is
	// written.
	while (siz > 0 || putsize) {
		m2 = append_mbuf(m2, siz > MLEN);
		int room = m_trailingspace(m2) & ~3;
		if (putsize) {
			*reinterpret_cast<uint32_t *>(mend(m2)) = htonl((uint32_t)siz);
			m2->m_len += 4;
			room -= 4;
			putsize = false;
		}
		long xfer = siz < room ? siz : room;
		long padded = siz < room ? nfsm_rndup((int)siz) : room;
		memcpy(mend(m2), cp, (size_t)xfer);
		memset(mend(m2) + xfer, 0, (size_t)(padded - xfer));
		m2->m_len += (int)padded;
		siz -= xfer;
		cp += xfer;
	}
	*mb = m2;
	*bpos = mend(m2);
	return 0;
}

int
nfs_replyhead(struct nfsmount *nmp, struct mbuf **mdp, caddr_t *dposp, uint32_t *statusp,
    bool nostatus, struct ucred *cred, void *key)
{
	uint32_t *tl;
	int error;

	if ((error = nfsm_dissect(mdp, dposp, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl))) != 0)
		return error;
	// A denied call carries a reason word instead of a verifier, and the reason picks the error.
	// EAUTH is returned on Kerberos mounts alone, for an authentication error.
	if (*tl != rpc_msgaccepted) {
		if ((error = nfsm_dissect(mdp, dposp, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl))) != 0)
			return error;
		if (*tl == rpc_mismatch)
			return EOPNOTSUPP;
		if ((nmp->nm_flag & NFSMNT_KERB) && *tl == rpc_autherr)
			return EAUTH;
		return EACCES;
	}
	if ((error = nfsm_dissect(mdp, dposp, 2 * NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl))) != 0)
		return error;
	uint32_t flavour = ntohl(tl[0]);
	uint32_t vlen = ntohl(tl[1]);
	// Bounded before it is converted to int, rounded up or used as a distance to skip.
	if (vlen > RPC_MAXDATA)
		return EBADRPC;
	if ((nmp->nm_flag & NFSMNT_KERB) && flavour == RPCAUTH_KERB4) {
		if ((error = nfs_savenickauth(nmp, cred, (int)vlen, key, mdp, dposp, nullptr)) != 0)
			return error;
	} else if (vlen > 0) {
		if ((error = nfs_adv(mdp, dposp, nfsm_rndup((int)vlen), nfsm_left(*mdp, *dposp))) != 0)
			return error;
	}
	if ((error = nfsm_dissect(mdp, dposp, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl))) != 0)
		return error;
	if (*tl != 0)
		return EPROTONOSUPPORT;
	// Set for a reply whose results do not begin with a status word; the position then stays at
	// the first result.
	if (nostatus) {
		*statusp = 0;
		return 0;
	}
	if ((error = nfsm_dissect(mdp, dposp, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl))) != 0)
		return error;
	*statusp = ntohl(*tl);
	return 0;
}

int
nfs_maperror(uint32_t status)
{
	switch (status) {
	// These status numbers are used as errno values unchanged.
	case 1: case 2: case 5: case 6: case 13: case 17: case 18: case 19: case 20: case 21:
	case 22: case 27: case 28: case 30: case 31: case 60: case 63: case 66: case 69:
	case 70: case 71:
		return (int)status;
	case 99: case 10001: case 10002: case 10003: case 10005: case 10006: case 10007:
	case 30001:
		return EINVAL;
	case 10004:
		return ENOTSUP;
	// Passed on under its own number, so a caller can tell a postponed call from a failed one.
	case NFSERR_TRYLATER:
		return NFSERR_TRYLATER;
	default:
		printf("Invalid rpc error code %d\n", (int)status);
		return EINVAL;
	}
}

uint32_t
nfs_getxid(void)
{
	/* A random start, so that an off-path sender cannot guess the next call's id. */
	if (!nfs_xid_seeded) {
		nfs_xid = arc4random();
		nfs_xid_seeded = true;
	}
	// Zero is skipped: after 0xffffffff the next id is 1.
	if (++nfs_xid == 0)
		nfs_xid++;
	return htonl(nfs_xid);
}

void
nfs_renewxid(struct nfsreq *req)
{
	// On a stream socket the four byte record mark precedes the id, so the id is written at offset
	// 4; on other sockets at offset 0.
	uint32_t xid = nfs_getxid();
	/* The record mark may sit in an mbuf of its own: the xid is written where it lies. */
	int off = req->r_nmp->nm_sotype == SOCK_STREAM ? NFSX_UNSIGNED : 0;
	(void)m_copyback(req->r_mreq, off, NFSX_UNSIGNED, &xid);
	// Must equal the word in the message, byte order included, for a reply to be matched to this
	// request.
	req->r_xid = xid;
}

KERNEL_END
