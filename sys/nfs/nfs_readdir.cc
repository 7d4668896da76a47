// Directory reading: READDIR and READDIRPLUS fill one 8192-byte block of records, each
// ending with the server's cookie for the position after it, and the readdir operation
// hands the caller whole records from the cached blocks.
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

KERNEL_BEGIN

namespace {

/* Moves the block's uio on by n bytes; its offset is the cookie and stays. */
void
uio_skip(struct uio *uio, uint32_t n)
{
	uio->uio_iov->iov_base = static_cast<char *>(uio->uio_iov->iov_base) + n;
	uio->uio_iov->iov_len -= n;
	uio->uio_resid -= n;
}

void
uio_zero(struct uio *uio, uint32_t n)
{
	memset(uio->uio_iov->iov_base, 0, n);
	uio_skip(uio, n);
}

/* The cookie words as the client keeps them: never byte-swapped, only arranged. */
void
put_cookie3(uint32_t *tl, uint64_t off, bool swap)
{
	uint32_t hi = (uint32_t)(off >> 32), lo = (uint32_t)off;
	tl[0] = swap ? lo : hi;
	tl[1] = swap ? hi : lo;
}

uint64_t
get_cookie3(const uint32_t *tl, bool swap)
{
	uint32_t w0 = tl[0], w1 = tl[1];
	return swap ? (uint64_t)w1 << 32 | w0 : (uint64_t)w0 << 32 | w1;
}

/* The state of one block fill. */
struct dirfill {
	struct uio	*uio;
	char		*lastrec;	/* the record the next lengthening grows */
	int		blksiz;		/* bytes used in the current fragment */
	bool		bigenough;	/* room for every record so far */
	bool		stuck;		/* a reply neither ended nor moved on */
};

/* Gives the rest of the fragment to its last record, whose cookie moves to the end. */
void
fill_fragment(struct dirfill *f)
{
	int left = NFS_DIRFRAGSIZ - f->blksiz;
	int rl = nfs_dirent_reclen_at(f->lastrec);
	uint64_t cookie = nfs_getcookie(f->lastrec, rl);
	uint32_t cookie32 = nfs_getcookie32(f->lastrec, rl);
	uio_zero(f->uio, (uint32_t)left);
	uint16_t nrl = (uint16_t)(rl + left);
	memset(f->lastrec + rl - 12, 0, 12);
	memcpy(f->lastrec + 4, &nrl, sizeof nrl);
	nfs_stashcookie32(f->lastrec, nrl, cookie32);
	nfs_stashcookie(f->lastrec, nrl, cookie);
	f->blksiz = 0;
}

/*
 * Stores the header of a record for a name of len bytes when it fits; the name follows
 * from the reply. Returns the record, or null when there is no room (the name is to be
 * skipped).
 */
char *
start_record(struct dirfill *f, uint32_t fileno, int len)
{
	int tlen = nfs_dirent_reclen(len);
	if (NFS_DIRFRAGSIZ - f->blksiz < tlen && f->blksiz > 0)
		fill_fragment(f);
	if ((uint32_t)tlen > f->uio->uio_resid)
		f->bigenough = false;
	if (!f->bigenough)
		return nullptr;
	char *rec = static_cast<char *>(f->uio->uio_iov->iov_base);
	uint16_t rl = (uint16_t)tlen;
	memcpy(rec, &fileno, sizeof fileno);
	memcpy(rec + 4, &rl, sizeof rl);
	rec[6] = 0;
	rec[7] = (char)len;
	f->blksiz += tlen;
	if (f->blksiz == NFS_DIRFRAGSIZ)
		f->blksiz = 0;
	f->lastrec = rec;
	uio_skip(f->uio, NFS_DIRHDSIZ);
	return rec;
}

/* After the name: the NUL, the padding and the cookie area, all zero. */
void
end_record(struct dirfill *f, char *rec, int len)
{
	uio_zero(f->uio, (uint32_t)(nfs_dirent_reclen_at(rec) - NFS_DIRHDSIZ - len));
}

void
finish_block(struct dirfill *f, struct nfsnode *dnp)
{
	if (f->blksiz > 0)
		fill_fragment(f);
	if (f->bigenough && !f->stuck) {
		dnp->n_direofoffset = (uint64_t)f->uio->uio_offset;
		dnp->n_flag |= NEOFVALID;
	}
}

int
take_name(struct nfsm_reply *r, struct dirfill *f, char *rec, int len)
{
	int error;
	if (rec != nullptr) {
		off_t keep = f->uio->uio_offset;
		error = nfsm_mbuftouio(&r->md, f->uio, len, &r->dpos);
		f->uio->uio_offset = keep;
		if (error == 0)
			end_record(f, rec, len);
	} else {
		error = nfsm_skip(r, nfsm_rndup(len));
	}
	return error;
}


/*
 * READDIRPLUS's attributes and handle of one entry: the node gets them, the record its
 * type, and a short name its name-cache entry. A node locked elsewhere is not waited for.
 */
int
plus_entry(struct nfsm_reply *r, struct vnode *dvp, char *rec, int len)
{
	struct nfsnode *dnp = VTONFS(dvp);
	uint32_t *tl;
	struct nfs_fattr fa;
	int error = nfsm_take(r, NFSX_UNSIGNED, &tl);
	if (error)
		return error;
	bool attrs = *tl != 0;
	if (attrs) {
		if ((error = nfsm_take(r, NFSX_V3FATTR, &tl)) != 0)
			return error;
		memcpy(fa.w, tl, NFSX_V3FATTR);
	}
	if ((error = nfsm_take(r, NFSX_UNSIGNED, &tl)) != 0)
		return error;
	if (*tl == 0)
		return 0;
	if ((error = nfsm_take(r, NFSX_UNSIGNED, &tl)) != 0)
		return error;
	uint32_t fhlen = ntohl(*tl);
	if (fhlen == 0 || fhlen > NFSX_V3FHMAX)
		return EBADRPC;
	if ((error = nfsm_take(r, nfsm_rndup((int)fhlen), &tl)) != 0)
		return error;
	if (!attrs)
		return 0;
	uint8_t fh[NFSX_V3FHMAX];
	memcpy(fh, tl, fhlen);
	struct vnode *nvp = nullptr;
	if ((int)fhlen == dnp->n_fhsize && memcmp(fh, dnp->n_fhp, fhlen) == 0) {
		vref(dvp);
		nvp = dvp;
	} else {
		struct nfsnode *np;
		if (nfs_nget1(dvp->v_mount, fh, (int)fhlen, &np, LK_OPT_NOWAIT) != 0)
			return 0;
		nvp = NFSTOV(np);
	}
	struct vnode *lvp = nvp;
	(void)nfs_loadattrcache(&lvp, &fa, nullptr, 0);
	if (rec != nullptr) {
		rec[6] = (char)((vttoif_tab[nvp->v_type] >> 12) & 0xf);
		if (len < NFS_NCNAMELEN) {
			struct name_component cn;
			memset(&cn, 0, sizeof cn);
			cn.name_ptr = rec + NFS_DIRHDSIZ;
			cn.name_len = len;
			const char *ep = cn.name_ptr + len;
			cn.hash = namei_hash(cn.name_ptr, &ep);
			nfs_namecache_enter(dvp, nvp, &cn);
		}
	}
	if (nvp == dvp)
		vrele(nvp);
	else
		vput(nvp);
	return 0;
}

/* The entries of one reply into the block; *more tells whether to ask for more. */
int
take_entries(struct nfsm_reply *r, struct vnode *vp, struct dirfill *f, bool v3, bool plus,
    bool swap, bool *more)
{
	uint32_t *tl;
	int error = nfsm_take(r, NFSX_UNSIGNED, &tl);
	if (error)
		return error;
	bool more_dirs = *tl != 0;
	int entries = 0;
	while (more_dirs && f->bigenough) {
		uint32_t fileno, len;
		if (v3) {
			if ((error = nfsm_take(r, 3 * NFSX_UNSIGNED, &tl)) != 0)
				return error;
			fileno = ntohl(tl[1]);
			len = ntohl(tl[2]);
		} else {
			if ((error = nfsm_take(r, 2 * NFSX_UNSIGNED, &tl)) != 0)
				return error;
			fileno = ntohl(tl[0]);
			len = ntohl(tl[1]);
		}
		if (len == 0 || len > NFS_MAXNAMLEN)
			return EBADRPC;
		entries++;
		char *rec = start_record(f, fileno, (int)len);
		if ((error = take_name(r, f, rec, (int)len)) != 0)
			return error;
		uint64_t cookie;
		if (v3) {
			if ((error = nfsm_take(r, 2 * NFSX_UNSIGNED, &tl)) != 0)
				return error;
			cookie = get_cookie3(tl, swap);
		} else {
			if ((error = nfsm_take(r, NFSX_UNSIGNED, &tl)) != 0)
				return error;
			cookie = ntohl(tl[0]);
		}
		if (rec != nullptr) {
			f->uio->uio_offset = (off_t)cookie;
			nfs_stashcookie(rec, nfs_dirent_reclen_at(rec), cookie);
		}
		if (plus && (error = plus_entry(r, vp, rec, (int)len)) != 0)
			return error;
		if ((error = nfsm_take(r, NFSX_UNSIGNED, &tl)) != 0)
			return error;
		more_dirs = *tl != 0;
	}
	if (!more_dirs) {
		if ((error = nfsm_take(r, NFSX_UNSIGNED, &tl)) != 0)
			return error;
		/* An empty reply on an empty block counts as the end. */
		*more = *tl == 0 && f->uio->uio_resid < NFS_DIRCACHEBLK;
		/*
		 * An empty reply that does not end the directory cannot move the cookie on:
		 * asking again would loop for ever. The block ends; the directory does not.
		 */
		if (*more && entries == 0) {
			*more = false;
			f->stuck = true;
		}
	}
	return 0;
}

int
readdir_fill(struct vnode *vp, struct uio *uiop, struct ucred *cred, bool plus)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct nfsnode *dnp = VTONFS(vp);
	const bool v3 = nfs_isv3(vp);
	const bool swap = (nmp->nm_iflag & NFSMNT_SWAPCOOKIE) != 0;
	const int proc = plus ? NFSPROC_READDIRPLUS : NFSPROC_READDIR;
	struct dirfill f = { uiop, nullptr, 0, true, false };
	bool more = true;
	int calls = 0;
	while (more && f.bigenough) {
		if (calls > 0 && uiop->uio_resid < (uint32_t)nmp->nm_readdirsize / 2) {
			f.bigenough = false;
			break;
		}
		struct nfsm_call c;
		nfsm_callstart(&c, vp, proc, plus ? 92 : v3 ? 88 : 40);
		nfsm_fhtom(&c, vp, v3);
		uint32_t *tl;
		if (v3) {
			tl = nfsm_buildw(&c, (plus ? 6 : 5) * NFSX_UNSIGNED);
			put_cookie3(tl, (uint64_t)uiop->uio_offset, swap);
			memcpy(&tl[2], dnp->n_cookieverf, NFSX_V3COOKIEVERF);
			tl[4] = htonl((uint32_t)nmp->nm_readdirsize);
			if (plus)
				tl[5] = htonl((uint32_t)nmp->nm_rsize);
		} else {
			tl = nfsm_buildw(&c, 2 * NFSX_UNSIGNED);
			tl[0] = htonl((uint32_t)uiop->uio_offset);
			tl[1] = htonl((uint32_t)nmp->nm_readdirsize);
		}
		struct nfsm_reply r;
		int error = nfsm_request(&c, vp, proc, uiop->uio_procp, cred, &r);
		if (!plus)
			calls++;
		if (r.mrep == nullptr)
			return error;
		if (v3) {
			int attrflag;
			int e2 = nfsm_postop_attr(&r, &vp, &attrflag, 0);
			if (error == 0)
				error = e2;
			if (plus)
				calls++;
			if (error == 0 && (error = nfsm_take(&r, NFSX_V3COOKIEVERF, &tl)) == 0)
				memcpy(dnp->n_cookieverf, tl, NFSX_V3COOKIEVERF);
		}
		if (error == 0)
			error = take_entries(&r, vp, &f, v3, plus, swap, &more);
		nfsm_replydone(&r);
		if (error)
			return error;
	}
	finish_block(&f, dnp);
	return 0;
}

} // namespace

int
nfs_readdirrpc(struct vnode *vp, struct uio *uiop, struct ucred *cred)
{
	if (uiop->uio_iovcnt != 1 || uiop->uio_resid != NFS_DIRCACHEBLK ||
	    uiop->uio_iov->iov_len != NFS_DIRCACHEBLK)
		panic("nfs readdirrpc bad uio");
	return readdir_fill(vp, uiop, cred, false);
}

int
nfs_readdirplusrpc(struct vnode *vp, struct uio *uiop, struct ucred *cred)
{
	if (uiop->uio_iovcnt != 1 || uiop->uio_resid != NFS_DIRCACHEBLK ||
	    uiop->uio_iov->iov_len != NFS_DIRCACHEBLK)
		panic("nfs readdirplusrpc bad uio");
	return readdir_fill(vp, uiop, cred, true);
}

int
nfs_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if (vp->v_type != VDIR)
		return EPERM;
	uint32_t lost = uio->uio_resid % NFS_DIRFRAGSIZ;
	if (uio->uio_resid < NFS_DIRFRAGSIZ)
		return EINVAL;
	uint32_t count = uio->uio_resid - lost;
	uio->uio_resid = count;
	int error = nfs_bioread(vp, uio, 0, ap->a_cred,
	    ap->a_ncookies != nullptr ? NFSBIO_CACHECOOKIES : 0);
	off_t *cookies = nullptr;
	int ncookies = 0;
	if (error == 0 && ap->a_ncookies != nullptr) {
		ncookies = (int)(count / 16);
		cookies = static_cast<off_t *>(malloc(sizeof(off_t) * (size_t)ncookies, M_TEMP,
		    M_WAITOK));
		*ap->a_cookies = cookies;
	}
	if (error == 0 && uio->uio_resid == count) {
		uio->uio_resid += lost;
		nfsstats.direofcache_misses++;
		if (ap->a_ncookies != nullptr)
			*ap->a_ncookies = 0;
		*ap->a_eofflag = 1;
		return 0;
	}
	if (error == 0 && ap->a_ncookies != nullptr) {
		if (uio->uio_space != UIO_SYSSPACE || uio->uio_iovcnt != 1)
			panic("nfs_readdir: lost in space");
		char *end = static_cast<char *>(uio->uio_iov->iov_base);
		char *dp = end - (count - uio->uio_resid);
		int n = 0;
		const bool xlate = (nmp->nm_flag & NFSMNT_XLATECOOKIE) != 0;
		while (dp < end && n < ncookies) {
			int rl = nfs_dirent_reclen_at(dp);
			if (rl == 0 || dp + rl > end)
				break;
			cookies[n++] = xlate ? (off_t)nfs_getcookie32(dp, rl) : (off_t)nfs_getcookie(dp, rl);
			dp += rl;
		}
		/* The caller gets exactly the records it has cookies for. */
		uint32_t back = (uint32_t)(end - dp);
		uio->uio_resid += back;
		uio->uio_iov->iov_base = dp;
		uio->uio_iov->iov_len += back;
		*ap->a_ncookies = n;
	}
	uio->uio_resid += lost;
	*ap->a_eofflag = 0;
	return error;
}

KERNEL_END
