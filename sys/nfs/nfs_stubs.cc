// The client stubs' common steps over the message builders and parsers: a call started
// and counted, its handle, name and settable-attribute arguments, the request, and the
// reply's attributes and weak-consistency data; and the reply decoders of the attribute
// and file-system calls, which the fuzz target drives as the stubs do.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/stat.h"
#include "kern/vnode.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

// Builds NFS client requests in an mbuf chain, sends them, and decodes the replies into the
// vnode's cached attributes and the mount's settings. A call begins with nfsm_callstart, appends
// its arguments, passes through nfsm_request, is read with the nfsm_reply helpers and ends in
// nfsm_replydone. Both cursors move forward only, so arguments and results have to be handled in
// wire order. The decoders that take an error argument receive the server's status and return it
// in preference to a parsing error.
KERNEL_BEGIN

namespace {

/* The file-type bits of a mode, by vnode type. */
uint32_t
type_bits(enum vtype t)
{
	switch (t) {
	case VREG: return S_IFREG;
	case VDIR: return S_IFDIR;
	case VBLK: return S_IFBLK;
	case VCHR: return S_IFCHR;
	case VLNK: return S_IFLNK;
	case VSOCK: return S_IFSOCK;
	case VFIFO: return S_IFIFO;
	default: return 0;
	}
}

bool
same_time(const struct timespec &a, uint32_t sec, uint32_t nsec)
{
	return (uint32_t)a.tv_sec == sec && (uint32_t)a.tv_nsec == nsec;
}

/* A counted item of len bytes: in place when all of it fits, else spread over mbufs. */
int
put_opaque(struct nfsm_call *c, const void *p, long len)
{
	// The count and padded data must fit in the current mbuf to be written directly. For 5 bytes,
	// padded is 8 and 12 bytes are needed.
	int padded = nfsm_rndup((int)len);
	if (padded + NFSX_UNSIGNED <= m_trailingspace(c->mb)) {
		uint32_t *tl = nfsm_buildw(c, padded + NFSX_UNSIGNED);
		*tl++ = htonl((uint32_t)len);
		if (padded > 0) {
			// The last word is cleared before the copy, so the padding goes out as zeros and not
			// as stale memory.
			tl[padded / 4 - 1] = 0;
			memcpy(tl, p, (size_t)len);
		}
		return 0;
	}
	return nfsm_strtmbuf(&c->mb, &c->bpos, static_cast<const char *>(p), len);
}

} // namespace

/* ---- the stub pattern ---- */

bool
nfs_isv3(struct vnode *vp)
{
	return (VFSTONFS(vp->v_mount)->nm_flag & NFSMNT_NFSV3) != 0;
}

void
nfsm_callstart(struct nfsm_call *c, struct vnode *vp, int procnum, int hint)
{
	nfsstats.rpccnt[procnum]++;
	// mreq stays at the head of the chain while mb follows the mbuf being filled.
	c->mreq = c->mb = nfsm_reqh(VTONFS(vp), (u_long)procnum, hint, &c->bpos);
}

uint32_t *
nfsm_buildw(struct nfsm_call *c, int n)
{
	return reinterpret_cast<uint32_t *>(nfsm_build(&c->mb, &c->bpos, n));
}

// Version 3 handles vary in size and carry a count; version 2 handles are a fixed NFSX_V2FH bytes
// without one.
void
nfsm_fhtom(struct nfsm_call *c, struct vnode *vp, bool v3)
{
	struct nfsnode *np = VTONFS(vp);
	if (v3) {
		(void)put_opaque(c, np->n_fhp, np->n_fhsize);
		return;
	}
	memcpy(nfsm_buildw(c, NFSX_V2FH), np->n_fhp, NFSX_V2FH);
}

// On error the whole request has been freed, so the caller must return without sending or freeing
// it.
int
nfsm_strtom(struct nfsm_call *c, const char *s, long len, long max)
{
	int error = len > max ? ENAMETOOLONG : put_opaque(c, s, len);
	if (error != 0) {
		m_freem(c->mreq);
		c->mreq = c->mb = nullptr;
	}
	return error;
}

void
nfsm_v2sattr(struct nfsm_call *c, const struct vattr *va, enum vtype vtype)
{
	uint32_t *tl = nfsm_buildw(c, 8 * NFSX_UNSIGNED);
	if (va->va_mode == (uint32_t)VNOVAL)
		tl[0] = nfs_xdrneg1;
	else	/* version 2 servers know no FIFO type: they take a character device's */
		tl[0] = htonl(va->va_mode | type_bits(vtype == VFIFO ? VCHR : vtype));
	tl[1] = va->va_uid == (uint32_t)VNOVAL ? nfs_xdrneg1 : htonl(va->va_uid);
	tl[2] = va->va_gid == (uint32_t)VNOVAL ? nfs_xdrneg1 : htonl(va->va_gid);
	// An unset size or seconds value needs no test: VNOVAL is -1, and its low 32 bits are already
	// the all-ones word that means no change.
	tl[3] = htonl((uint32_t)va->va_size);
	tl[4] = htonl((uint32_t)va->va_atime.tv_sec);
	// Microseconds do need the test, as -1 / 1000 is 0 and would be sent as a real value.
	tl[5] = va->va_atime.tv_nsec == VNOVAL ? nfs_xdrneg1 :
	    htonl((uint32_t)(va->va_atime.tv_nsec / 1000));
	tl[6] = htonl((uint32_t)va->va_mtime.tv_sec);
	tl[7] = va->va_mtime.tv_nsec == VNOVAL ? nfs_xdrneg1 :
	    htonl((uint32_t)(va->va_mtime.tv_nsec / 1000));
}

void
nfsm_v3sattr(struct nfsm_call *c, const struct vattr *va)
{
	// An optional value is a true word and the value, or a lone false word. nfs_true and nfs_false
	// are stored without htonl because they are already in network order.
	auto opt32 = [c](uint32_t v) {
		if (v != (uint32_t)VNOVAL) {
			uint32_t *tl = nfsm_buildw(c, 2 * NFSX_UNSIGNED);
			tl[0] = nfs_true;
			tl[1] = htonl(v);
		} else {
			*nfsm_buildw(c, NFSX_UNSIGNED) = nfs_false;
		}
	};
	opt32(va->va_mode);
	opt32(va->va_uid);
	opt32(va->va_gid);
	if (va->va_size != (uint64_t)VNOVAL) {
		uint32_t *tl = nfsm_buildw(c, 3 * NFSX_UNSIGNED);
		tl[0] = nfs_true;
		tl[1] = htonl((uint32_t)(va->va_size >> 32));
		tl[2] = htonl((uint32_t)va->va_size);
	} else {
		*nfsm_buildw(c, NFSX_UNSIGNED) = nfs_false;
	}
	const struct vattr_time *times[2] = {&va->va_atime, &va->va_mtime};
	// Access time goes before modification time, as the wire order requires. A time equal to the
	// current second is sent as a request for the server's own clock; other times are sent in
	// full.
	for (const struct vattr_time *t : times) {
		if (t->tv_sec == VNOVAL) {
			*nfsm_buildw(c, NFSX_UNSIGNED) = htonl(NFSV3SATTRTIME_DONTCHANGE);
		} else if (t->tv_sec == time.tv_sec) {
			*nfsm_buildw(c, NFSX_UNSIGNED) = htonl(NFSV3SATTRTIME_TOSERVER);
		} else {
			uint32_t *tl = nfsm_buildw(c, 3 * NFSX_UNSIGNED);
			tl[0] = htonl(NFSV3SATTRTIME_TOCLIENT);
			tl[1] = htonl((uint32_t)t->tv_sec);
			tl[2] = htonl((uint32_t)t->tv_nsec);
		}
	}
}

// Takes over the request whether or not the call succeeds. After an error r->mrep may still hold a
// reply, which the caller can decode and must then release.
int
nfsm_request(struct nfsm_call *c, struct vnode *vp, int procnum, struct proc *p,
    struct ucred *cred, struct nfsm_reply *r, int *rexmitp)
{
	r->mrep = r->md = nullptr;
	r->dpos = nullptr;
	struct mbuf *mreq = c->mreq;
	c->mreq = c->mb = nullptr;
	int error = nfs_request(VTONFS(vp), mreq, procnum, p, cred, &r->mrep, &r->md, &r->dpos,
	    rexmitp);
	// With NFSERR_RETERR the server's failure came with a reply body, so the flag is stripped and
	// the reply kept; other errors clear the pointer.
	if (error & NFSERR_RETERR)
		return error & ~NFSERR_RETERR;
	if (error != 0)
		r->mrep = nullptr;
	return error;
}

void
nfsm_replydone(struct nfsm_reply *r)
{
	m_freem(r->mrep);
	r->mrep = r->md = nullptr;
}

// Yields n contiguous bytes still in network order and moves the cursor past them. *tlp is left
// alone on error.
int
nfsm_take(struct nfsm_reply *r, int n, uint32_t **tlp)
{
	caddr_t cp;
	int error = nfsm_dissect(&r->md, &r->dpos, n, &cp);
	if (error == 0)
		*tlp = reinterpret_cast<uint32_t *>(cp);
	return error;
}

int
nfsm_skip(struct nfsm_reply *r, int n)
{
	return nfs_adv(&r->md, &r->dpos, n, nfsm_left(r->md, r->dpos));
}

int
nfsm_loadattr(struct nfsm_reply *r, struct vnode **vpp, struct vattr *va, int flags)
{
	return nfsm_loadattrcache(vpp, &r->md, &r->dpos, va, flags);
}

// Absent attributes are not an error: the result is 0 with *attrflagp at 0, so callers must look
// at both.
int
nfsm_postop_attr(struct nfsm_reply *r, struct vnode **vpp, int *attrflagp, int flags)
{
	uint32_t *tl;
	*attrflagp = 0;
	int error = nfsm_take(r, NFSX_UNSIGNED, &tl);
	if (error != 0 || *tl == 0)
		return error;
	error = nfsm_loadattrcache(vpp, &r->md, &r->dpos, nullptr, flags);
	if (error == 0)
		*attrflagp = 1;
	return error;
}

// *flagp works both ways. Nonzero on entry asks whether the file's mtime before the operation
// matched n_datamtime, and the answer replaces it; zero on entry gets back whether post-operation
// attributes arrived.
int
nfsm_wcc_data(struct nfsm_reply *r, struct vnode **vpp, int *flagp, int loadflags, int docheck)
{
	bool comparing = *flagp != 0, pre = false, outcome = false;
	bool renew_ctime = false, renew_stamp = false;
	struct timespec pre_ctime {}, pre_mtime {};
	uint32_t *tl;
	int error = nfsm_take(r, NFSX_UNSIGNED, &tl);
	if (error != 0)
		return error;
	if (*tl == nfs_true) {
		error = nfsm_take(r, 6 * NFSX_UNSIGNED, &tl);
		if (error != 0)
			return error;
		pre = true;
		pre_mtime.tv_sec = ntohl(tl[2]);
		pre_mtime.tv_nsec = ntohl(tl[3]);
		pre_ctime.tv_sec = ntohl(tl[4]);
		pre_ctime.tv_nsec = ntohl(tl[5]);
		// These comparisons must come before the new attributes are loaded, while the node still
		// holds its old stamps. A match means the cache was current until this operation.
		struct nfsnode *np = VTONFS(*vpp);
		renew_ctime = (uint32_t)np->n_ctime == ntohl(tl[4]);
		if ((*vpp)->v_type == VDIR)
			renew_stamp = same_time(np->n_nctime, ntohl(tl[4]), ntohl(tl[5]));
		if (comparing)
			outcome = same_time(np->n_datamtime, ntohl(tl[2]), ntohl(tl[3]));
	}
	int attrflag;
	error = nfsm_postop_attr(r, vpp, &attrflag, loadflags);
	if (error != 0)
		return error;
	struct nfsnode *np = VTONFS(*vpp);
	if (attrflag && pre) {
		// A rejected check drops the match results, so no stamp is renewed on doubtful data.
		if (nfs_check_wccdata(np, &pre_ctime, &pre_mtime, docheck) != 0)
			renew_ctime = renew_stamp = outcome = false;
	} else if (!attrflag) {
		renew_ctime = renew_stamp = false;
	}
	// With n_ctime at 100, a ctime of 100 before and 105 after moves it to 105. Had the earlier
	// value been 103, someone else changed the file and n_ctime stays at 100.
	if (renew_ctime)
		np->n_ctime = np->n_vattr->va_ctime.tv_sec;
	if (renew_stamp)
		np->n_nctime = {np->n_vattr->va_ctime.tv_sec, np->n_vattr->va_ctime.tv_nsec};
	*flagp = comparing ? outcome : attrflag;
	return 0;
}

/* ---- reply decoders ---- */

int
nfsm_getattr_reply(struct nfsm_reply *r, struct vnode **vpp, struct vattr *vap)
{
	int error = nfsm_loadattr(r, vpp, vap, 0);
	if (error == 0 && (*vpp)->v_type == VDIR && vap->va_blocksize < NFS_DIRFRAGSIZ)
		vap->va_blocksize = NFS_DIRFRAGSIZ;
	return error;
}

int
nfsm_access_reply(struct nfsm_reply *r, struct vnode **vpp, uint32_t want, int error)
{
	int attrflag;
	// The attributes are read even when the server refused the call, because a version 3 failure
	// carries them too. The granted bits follow only on success.
	int e2 = nfsm_postop_attr(r, vpp, &attrflag, 0);
	if (e2 == 0 && error == 0) {
		uint32_t *tl;
		e2 = nfsm_take(r, NFSX_UNSIGNED, &tl);
		// All the wanted bits must be granted: wanting 0x3 and getting 0x1 is EACCES.
		if (e2 == 0 && (ntohl(*tl) & want) != want)
			error = EACCES;
	}
	return error != 0 ? error : e2;
}

int
nfsm_setattr_reply(struct nfsm_reply *r, struct vnode **vpp, int error)
{
	int e2;
	if (nfs_isv3(*vpp)) {
		int wccflag = 0;
		e2 = nfsm_wcc_data(r, vpp, &wccflag, 0, 0);
	} else {
		e2 = nfsm_loadattr(r, vpp, nullptr, 0);
	}
	return error != 0 ? error : e2;
}

int
nfsm_pathconf_reply(struct nfsm_reply *r, struct vnode **vpp, int name, register_t *retval,
    int error)
{
	int attrflag;
	int e2 = nfsm_postop_attr(r, vpp, &attrflag, 0);
	if (e2 == 0 && error == 0) {
		uint32_t *tl;
		e2 = nfsm_take(r, 6 * NFSX_UNSIGNED, &tl);
		if (e2 == 0) {
			switch (name) {
			case NFS_PC_LINK_MAX:
				*retval = (register_t)ntohl(tl[0]);
				break;
			case NFS_PC_NAME_MAX:
				*retval = (register_t)ntohl(tl[1]);
				break;
			case NFS_PC_NO_TRUNC:
				*retval = tl[2] == nfs_true;
				break;
			// Any other name reads the fourth word, so callers must filter names first and a new
			// one needs its own case.
			default:
				*retval = tl[3] == nfs_true;
			}
		}
	}
	return error != 0 ? error : e2;
}

namespace {

/* A size the server offers as a maximum: rounded down to 512s, or itself below 512. */
int
trunc_max(uint32_t max)
{
	// 1000 becomes 512, while 300 would round to 0 and is kept as it is.
	uint32_t v = max & ~(uint32_t)(NFS_FABLKSIZE - 1);
	return (int)(v != 0 ? v : max);
}

uint32_t
round_up512(uint32_t v)
{
	return (v + NFS_FABLKSIZE - 1) & ~(uint32_t)(NFS_FABLKSIZE - 1);
}

uint64_t
hyper(const uint32_t *w)
{
	// The high word is widened before the shift, which would otherwise push it out of 32 bits.
	return ((uint64_t)ntohl(w[0]) << 32) | ntohl(w[1]);
}

} // namespace

// The shift is the lowest set bit of the smaller transfer size: 8192 gives 13, and 12288 gives 12.
// Two to that power therefore divides the size.
void
nfs_set_bshift(struct nfsmount *nmp)
{
	int m = nmp->nm_rsize < nmp->nm_wsize ? nmp->nm_rsize : nmp->nm_wsize;
	int shift = 0;
	while (shift < 31 && (m & (1 << shift)) == 0)
		shift++;
	nmp->nm_mountp->mnt_fs_bshift = m != 0 ? shift : 0;
}

int
nfsm_fsinfo_reply(struct nfsmount *nmp, struct nfsm_reply *r, struct vnode **vpp, int error)
{
	int attrflag;
	int e2 = nfsm_postop_attr(r, vpp, &attrflag, 0);
	if (error == 0)
		error = e2;
	uint32_t *tl = nullptr;
	if (error == 0)
		error = nfsm_take(r, 12 * NFSX_UNSIGNED, &tl);
	if (error != 0)
		return error;
	uint32_t rtmax = ntohl(tl[0]), rtpref = ntohl(tl[1]), wtmax = ntohl(tl[3]),
	    wtpref = ntohl(tl[4]), dtpref = ntohl(tl[6]);
	uint64_t maxfsize = hyper(tl + 7);

	// The server's preference can only lower a size, and only one not fixed by a mount flag. The
	// maximum is applied afterwards and binds in either case: with wsize 8192 and both values at
	// 1000, the preference gives 1024 and the maximum then cuts it to 512.
	if ((nmp->nm_flag & NFSMNT_WSIZE) == 0 && wtpref >= NFS_FABLKSIZE &&
	    wtpref < (uint32_t)nmp->nm_wsize)
		nmp->nm_wsize = (int)round_up512(wtpref);
	if (wtmax > 0 && wtmax < (uint32_t)nmp->nm_wsize)
		nmp->nm_wsize = trunc_max(wtmax);
	if ((nmp->nm_flag & NFSMNT_RSIZE) == 0 && rtpref >= NFS_FABLKSIZE &&
	    rtpref < (uint32_t)nmp->nm_rsize)
		nmp->nm_rsize = (int)round_up512(rtpref);
	if (rtmax > 0 && rtmax < (uint32_t)nmp->nm_rsize)
		nmp->nm_rsize = trunc_max(rtmax);
	if (dtpref >= NFS_DIRFRAGSIZ && dtpref < (uint32_t)nmp->nm_readdirsize)
		nmp->nm_readdirsize = (int)round_up512(dtpref);
	// Directory reads are held to the server's read maximum as well.
	if (rtmax > 0 && rtmax < (uint32_t)nmp->nm_readdirsize)
		nmp->nm_readdirsize = trunc_max(rtmax);
	// The limit starts again from 2^40 - 1 on each reply, so a smaller value from an earlier one
	// does not linger.
	nmp->nm_maxfilesize = 0xffffffffffULL;
	if (maxfsize != 0 && maxfsize < nmp->nm_maxfilesize)
		nmp->nm_maxfilesize = maxfsize;
	// This has to follow the size changes above, since it reads the final nm_rsize and nm_wsize.
	nfs_set_bshift(nmp);
	nmp->nm_iflag |= NFSMNT_GOTFSINFO;
	return 0;
}

int
nfsm_fsstat_reply(struct nfsmount *nmp, struct nfsm_reply *r, struct vnode **vpp,
    struct statvfs *sbp, int error)
{
	bool v3 = (nmp->nm_flag & NFSMNT_NFSV3) != 0;
	uint32_t *tl = nullptr;
	if (v3) {
		int attrflag;
		int e2 = nfsm_postop_attr(r, vpp, &attrflag, 0);
		if (error == 0)
			error = e2;
	}
	if (error != 0) {
		if (r->mrep->m_next != nullptr)
			printf("nfs_vfsops: nfs_statvfs would lose buffers\n");
		return error;
	}
	error = nfsm_take(r, v3 ? 13 * NFSX_UNSIGNED : 5 * NFSX_UNSIGNED, &tl);
	if (error != 0)
		return error;
	int iosize = nmp->nm_rsize < nmp->nm_wsize ? nmp->nm_rsize : nmp->nm_wsize;
	sbp->f_iosize = (uint32_t)iosize;
	if (v3) {
		sbp->f_bsize = sbp->f_frsize = NFS_FABLKSIZE;
		sbp->f_blocks = hyper(tl) / NFS_FABLKSIZE;
		sbp->f_bfree = hyper(tl + 2) / NFS_FABLKSIZE;
		// Available space is treated as signed because it can fall below zero. With 100 blocks
		// free and -20 available, 120 are reserved and f_bavail is reported as 0.
		int64_t avail = (int64_t)hyper(tl + 4) / NFS_FABLKSIZE;
		sbp->f_bresvd = sbp->f_bfree - (uint64_t)avail;
		sbp->f_bavail = avail < 0 ? 0 : (uint64_t)avail;
		sbp->f_files = hyper(tl + 6);
		sbp->f_ffree = sbp->f_favail = hyper(tl + 8);
		sbp->f_fresvd = 0;
	} else {
		// Version 2 counts blocks in the server's own block size, which goes in f_frsize, so the
		// counts need no scaling. It reports no file counts, hence the zeros.
		sbp->f_bsize = NFS_FABLKSIZE;
		sbp->f_frsize = ntohl(tl[1]);
		sbp->f_blocks = ntohl(tl[2]);
		sbp->f_bfree = ntohl(tl[3]);
		sbp->f_bavail = ntohl(tl[4]);
		sbp->f_files = sbp->f_ffree = sbp->f_favail = sbp->f_fresvd = 0;
	}
	sbp->f_namemax = NFS_MAXNAMLEN;
	return 0;
}

KERNEL_END
