// The server's directory reading: READDIR in both versions and READDIRPLUS, the file
// system's entries and cookies translated into entry lists that fit the client's counts.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_serv.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"

// Answers directory listing calls by reading blocks of the file system's entries and re-encoding
// them as a list the client can decode. Both procedures take the same path: decode the handle,
// cookie and counts, find the directory's vnode, check search access, then read until a block
// holds something worth sending. dir_read leaves the vnode locked and its caller unlocks it, so
// between reads only a reference is held. The cookies run parallel to the entries in the buffer,
// so byte offset and cookie index must advance together, also over entries that are not sent.
KERNEL_BEGIN

namespace {

constexpr int DT_WHITEOUT = 14;

// A decoded view of one entry. The name still points into the read buffer, so it is valid only
// until that buffer is read into again or freed, and namlen gives its length.
struct dent {
	uint32_t fileno;
	uint16_t reclen;
	uint8_t type;
	uint8_t namlen;
	const char *name;
};

/* The entry at at, or false when the bytes left hold no whole entry. */
bool
dent_at(const char *buf, uint32_t at, uint32_t end, struct dent *d)
{
	if (at + 8 > end)
		return false;
	// The fixed part is 8 bytes: file number at 0, record length at 4, type at 6, name length at
	// 7. Copying the wider fields puts no alignment demand on the position.
	memcpy(&d->fileno, buf + at, 4);
	memcpy(&d->reclen, buf + at + 4, 2);
	d->type = static_cast<uint8_t>(buf[at + 6]);
	d->namlen = static_cast<uint8_t>(buf[at + 7]);
	d->name = buf + at + 8;
	// The walks advance by reclen, so a length of 0 would hold them in place forever. A 5-byte
	// name needs a reclen of at least 13.
	if (d->reclen < 8 || at + d->reclen > end || 8u + d->namlen > d->reclen)
		return false;
	return true;
}

// An entry with file number 0 names no object, and neither does a whiteout. Both are left out of
// replies but still use up a cookie.
bool
skipped(const struct dent *d)
{
	return d->fileno == 0 || d->type == DT_WHITEOUT;
}

/* The read size of a count: rounded up to 512, cut to the transfer limit first. */
uint32_t
read_size(uint32_t cnt, uint32_t max)
{
	if (cnt > max)
		cnt = max;
	// A count of 1000 reads 1024 bytes under a limit of 8192. When the limit is not a multiple of
	// the block size, rounding may pass it, and the limit then wins.
	uint32_t siz = (cnt + NFS_DIRBLKSIZ - 1) & ~(uint32_t)(NFS_DIRBLKSIZ - 1);
	return siz > max ? max : siz;
}

// Ends a call without a reply. The request message is freed here because nfsrv_reply_start, which
// frees it on the other paths, is not reached.
int
drop(struct nfsrv_descript *nd, int error)
{
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	return error;
}

/* One directory read at *offp into buf: the bytes read, the cookies, the end flag. */
int
dir_read(struct vnode *vp, char *buf, uint32_t siz, off_t *offp, struct ucred *cred,
    uint32_t *gotp, off_t **cookiesp, int *ncookiesp, int *eofp)
{
	struct iovec iv = {buf, siz};
	struct uio uio = {&iv, 1, *offp, siz, UIO_SYSSPACE, UIO_READ, nullptr};
	*cookiesp = nullptr;
	*ncookiesp = 0;
	*eofp = 0;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_READDIR(vp, &uio, cred, eofp, cookiesp, ncookiesp);
	*offp = uio.uio_offset;
	*gotp = siz - uio.uio_resid;
	// An entry cannot be sent without the cookie that lets the client resume after it, so a read
	// that yields no cookie array counts as failed.
	if (error == 0 && *cookiesp == nullptr)
		error = EPERM;
	// The vnode is still locked here, on error too, so that the caller can fetch attributes under
	// the same lock as the entries.
	return error;
}

void
free_cookies(off_t **cookiesp)
{
	if (*cookiesp != nullptr)
		free(*cookiesp, M_TEMP);
	*cookiesp = nullptr;
}

/*
 * Skips the leading entries that are skipped anyway; false when that used up the bytes
 * or the cookies (read again from the current cookie).
 */
bool
skip_leading(const char *buf, uint32_t got, const off_t *cookies, int ncookies,
    uint32_t *atp, int *cip)
{
	struct dent d;
	while (*atp < got && *cip < ncookies && dent_at(buf, *atp, got, &d) && skipped(&d)) {
		*atp += d.reclen;
		(*cip)++;
	}
	return *atp < got && *cip < ncookies;
}

} // namespace

int
nfsrv_readdir(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	struct nfsrv_reply r;
	// EBADRPC with a.error clear means the handle decoded but had a bad length, which is answered
	// with the bare status. With a.error set the call itself ran short and is dropped.
	if (error == EBADRPC && a.error == 0) {
		nfsrv_reply_start(&r, nd, slp, 0, EBADRPC);
		*mrq = r.mreq;
		return 0;
	}
	if (error != 0)
		return drop(nd, error);
	uint64_t cookie;
	uint8_t verf[NFSX_V3COOKIEVERF];
	if (a.v3) {
		cookie = a.u64();
		uint32_t *tl = a.take(NFSX_V3COOKIEVERF);
		if (tl != nullptr)
			memcpy(verf, tl, sizeof(verf));
	} else {
		cookie = a.u32();
	}
	uint32_t cnt = a.u32();
	if (a.error != 0)
		return drop(nd, a.error);
	/* The count is cut to the transfer limit before any accounting. */
	if (cnt > nfsrv_maxdata(nd))
		cnt = nfsrv_maxdata(nd);
	uint32_t siz = read_size(cnt, nfsrv_maxdata(nd));

	struct vnode *vp;
	int rdonly, getret = 1, cache;
	uint64_t frev;
	struct vattr at;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error == 0 && vp->v_type != VDIR) {
		vput(vp);
		error = ENOTDIR;
	}
	if (error != 0) {
		nfsrv_reply_start(&r, nd, slp, NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	nfsrv_lease(nd, slp, p, vp, ND_READ, &cache, &frev);
	if (a.v3)
		error = getret = VOP_GETATTR(vp, &at, &nd->nd_cr, p);
	if (error == 0)
		error = nfsrv_access(vp, VEXEC, &nd->nd_cr, rdonly, p, 0);
	if (error != 0) {
		vput(vp);
		nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(getret, &at);
		*mrq = r.mreq;
		return 0;
	}
	// The lock is given up but the reference kept, since the allocation may sleep and dir_read
	// takes the lock again on each pass.
	VOP_UNLOCK(vp, 0);
	char *buf = static_cast<char *>(malloc(siz, M_TEMP, M_WAITOK));
	off_t off = (off_t)cookie;
	off_t *cookies = nullptr;
	int ncookies = 0, eof = 0;
	uint32_t got = 0, at_b = 0;
	int ci = 0;
	for (;;) {
		free_cookies(&cookies);
		error = dir_read(vp, buf, siz, &off, &nd->nd_cr, &got, &cookies, &ncookies, &eof);
		if (a.v3) {
			// Fetched before the unlock, so the attributes and va_filerev, which goes out as the
			// cookie verifier, belong to the same state of the directory as the entries.
			getret = VOP_GETATTR(vp, &at, &nd->nd_cr, p);
			if (error == 0)
				error = getret;
		}
		VOP_UNLOCK(vp, 0);
		if (error != 0 || got == 0)
			break;
		at_b = 0;
		ci = 0;
		if (skip_leading(buf, got, cookies, ncookies, &at_b, &ci))
			break;
		// The block held only skipped entries and nothing follows it, so it is turned into an
		// empty read. Without the end flag the loop reads on from off, which dir_read has moved
		// forward.
		if (eof) {
			got = 0;
			break;
		}
	}
	if (error != 0 || got == 0) {
		vrele(vp);
		free(buf, M_TEMP);
		free_cookies(&cookies);
		nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 4 * NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(getret, &at);
		if (error == 0) {
			if (a.v3)
				r.u64(at.va_filerev);
			// An empty list: no entry follows, and the end of the directory is reached.
			r.u32(0);
			r.u32(1);
		}
		*mrq = r.mreq;
		return 0;
	}

	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + NFSX_V3COOKIEVERF + (int)got, 0);
	if (a.v3) {
		r.postop(getret, &at);
		r.u64(at.va_filerev);
	}
	uint32_t total = 12;
	bool fitted = true;
	struct dent d;
	while (at_b < got && ci < ncookies && dent_at(buf, at_b, got, &d)) {
		if (!skipped(&d)) {
			uint32_t nlen = (uint32_t)nfsm_rndup(d.namlen);
			// The bytes the entry takes in the reply. Version 2 sends four words (entry follows,
			// file number, name length, cookie), 16 bytes; version 3 widens file number and cookie
			// to 8 bytes each, giving 24. A 5-byte name pads to 8, so it costs 24 or 32.
			uint32_t cost = (a.v3 ? 24 : 16) + nlen;
			if (total + cost > cnt) {
				fitted = false;
				break;
			}
			total += cost;
			r.u32(1);
			if (a.v3)
				r.u32(0);
			r.u32(d.fileno);
			r.opaque(d.name, d.namlen);
			uint64_t c = (uint64_t)cookies[ci];
			if (a.v3)
				r.u64(c);
			else
				r.u32((uint32_t)c);
		}
		at_b += d.reclen;
		ci++;
	}
	vrele(vp);
	r.u32(0);
	// The end is reported only if the file system reached it and the whole block was consumed. An
	// entry that did not fit, or cookies that ran out early, leave it 0 so that the client asks
	// again.
	r.u32(eof && fitted && at_b >= got ? 1 : 0);
	free(buf, M_TEMP);
	free_cookies(&cookies);
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_readdirplus(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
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
	if (error != 0)
		return drop(nd, error);
	uint64_t cookie = a.u64();
	(void)a.take(NFSX_V3COOKIEVERF);
	uint32_t dircnt = a.u32();
	uint32_t maxcnt = a.u32();
	if (a.error != 0)
		return drop(nd, a.error);
	/* Both counts are cut to the transfer limit before any accounting. */
	uint32_t lim = nfsrv_maxdata(nd);
	if (dircnt > lim)
		dircnt = lim;
	if (maxcnt > lim)
		maxcnt = lim;
	// Only dircnt sizes the read, as it counts names and cookies; maxcnt bounds the reply with its
	// attributes and handles.
	uint32_t siz = read_size(dircnt, lim);

	struct vnode *vp;
	int rdonly, getret = 1, cache;
	uint64_t frev;
	struct vattr at;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error == 0 && vp->v_type != VDIR) {
		vput(vp);
		error = ENOTDIR;
	}
	if (error != 0) {
		nfsrv_reply_start(&r, nd, slp, NFSX_UNSIGNED, error);
		r.postop(1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	error = getret = VOP_GETATTR(vp, &at, &nd->nd_cr, p);
	if (error == 0) {
		nfsrv_lease(nd, slp, p, vp, ND_READ, &cache, &frev);
		error = nfsrv_access(vp, VEXEC, &nd->nd_cr, rdonly, p, 0);
	}
	if (error != 0) {
		vput(vp);
		nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + NFSX_UNSIGNED, error);
		r.postop(getret, &at);
		*mrq = r.mreq;
		return 0;
	}
	VOP_UNLOCK(vp, 0);
	char *buf = static_cast<char *>(malloc(siz, M_TEMP, M_WAITOK));
	off_t off = (off_t)cookie;
	off_t *cookies = nullptr;
	int ncookies = 0, eof = 0;
	uint32_t got = 0, at_b = 0;
	int ci = 0;
	for (;;) {
		free_cookies(&cookies);
		error = dir_read(vp, buf, siz, &off, &nd->nd_cr, &got, &cookies, &ncookies, &eof);
		getret = VOP_GETATTR(vp, &at, &nd->nd_cr, p);
		if (error == 0)
			error = getret;
		VOP_UNLOCK(vp, 0);
		if (error == 0) {
			/* The file system must find files by number. The probe fetches the
			 * directory itself, so it runs with the directory unlocked. */
			struct vnode *nvp;
			int verr = vp->v_mount->mnt_op->vfs_vget(vp->v_mount, (ino_t)at.va_fileid,
			    &nvp);
			// Only the success of the probe matters, so its vnode goes straight back.
			// NFSERR_NOTSUPP tells the client that this file system cannot serve READDIRPLUS,
			// leaving it plain READDIR.
			if (verr == 0)
				vput(nvp);
			else
				error = verr == EOPNOTSUPP ? NFSERR_NOTSUPP : EIO;
		}
		if (error != 0 || got == 0)
			break;
		at_b = 0;
		ci = 0;
		if (skip_leading(buf, got, cookies, ncookies, &at_b, &ci))
			break;
		if (eof) {
			got = 0;
			break;
		}
	}
	if (error != 0 || got == 0) {
		vrele(vp);
		free(buf, M_TEMP);
		free_cookies(&cookies);
		nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 4 * NFSX_UNSIGNED, error);
		r.postop(getret, &at);
		if (error == 0) {
			r.u64(at.va_filerev);
			r.u32(0);
			r.u32(1);
		}
		*mrq = r.mreq;
		return 0;
	}

	nfsrv_reply_start(&r, nd, slp, (int)maxcnt, 0);
	r.postop(getret, &at);
	r.u64(at.va_filerev);
	uint32_t total = 104, dtotal = 104;
	bool fitted = true;
	struct dent d;
	while (at_b < got && ci < ncookies && dent_at(buf, at_b, got, &d)) {
		if (!skipped(&d)) {
			struct vnode *nvp;
			struct fhandle nfh;
			struct vattr va;
			// The directory is unlocked here, so fetching its own entry "." does not wait on a
			// lock this call holds.
			bool have = vp->v_mount->mnt_op->vfs_vget(vp->v_mount, (ino_t)d.fileno,
			    &nvp) == 0;
			if (have) {
				// An object that has no handle or attributes to give is left out, and the walk
				// goes on with the next entry.
				have = nfsrv_mkfh(nvp, &nfh) == 0 &&
				    VOP_GETATTR(nvp, &va, &nd->nd_cr, p) == 0;
				vput(nvp);
			}
			if (have) {
				uint32_t nlen = (uint32_t)nfsm_rndup(d.namlen);
				// The 148 bytes are the 24 of a plain entry, a flag word and 84 bytes of
				// attributes, and a flag word, length word and 28 bytes of handle. Only the 24 and
				// the padded name count towards the directory size.
				if (total + 148 + nlen > maxcnt || dtotal + 24 + nlen > siz) {
					fitted = false;
					break;
				}
				total += 148 + nlen;
				dtotal += 24 + nlen;
				r.u32(1);
				r.u32(0);
				r.u32(d.fileno);
				r.opaque(d.name, d.namlen);
				r.u64((uint64_t)cookies[ci]);
				r.u32(1);
				r.fattr(&va);
				r.postop_fh(&nfh);
			}
		}
		at_b += d.reclen;
		ci++;
	}
	vrele(vp);
	r.u32(0);
	r.u32(eof && fitted && at_b >= got ? 1 : 0);
	free(buf, M_TEMP);
	free_cookies(&cookies);
	*mrq = r.mreq;
	return 0;
}

KERNEL_END
