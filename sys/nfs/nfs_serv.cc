// The server's procedure table, the steps the procedures share, null and no-op, and the
// attribute procedures: getattr, setattr, lookup, access, readlink, fsstat, fsinfo and
// pathconf.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfs.h"
#include "nfs/nfs_serv.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nqnfs.h"

// Decodes a request, carries it out on a vnode and builds the answer. A procedure reads its
// arguments through nfsrv_args, turns the handle into a locked vnode with nfsrv_fhtovp, calls the
// filesystem, and then writes header and results through nfsrv_reply. Decoding has to be finished
// before nfsrv_reply_start, which frees the request. A file error travels as the status inside the
// reply while the procedure returns 0; a nonzero return means the request was freed and *mrq holds
// no reply. The table is indexed by version 3 procedure number, so its order is fixed by the
// protocol.
KERNEL_BEGIN

nfsrv_proc_t *const nfsrv3_procs[NFS_NPROCS] = {
	nfsrv_null, nfsrv_getattr, nfsrv_setattr, nfsrv_lookup, nfsrv3_access,
	nfsrv_readlink, nfsrv_read, nfsrv_write, nfsrv_create, nfsrv_mkdir, nfsrv_symlink,
	nfsrv_mknod, nfsrv_remove, nfsrv_rmdir, nfsrv_rename, nfsrv_link, nfsrv_readdir,
	nfsrv_readdirplus, nfsrv_statfs, nfsrv_fsinfo, nfsrv_pathconf, nfsrv_commit,
	nqnfsrv_getlease, nqnfsrv_vacated, nfsrv_noop, nfsrv_noop,
};

// The cursor is a copy: reading arguments moves a->md and a->dpos and leaves those in nd where
// they were.
void
nfsrv_args_init(struct nfsrv_args *a, struct nfsrv_descript *nd)
{
	a->md = nd->nd_md;
	a->dpos = nd->nd_dpos;
	a->error = 0;
	a->v3 = (nd->nd_flag & ND_NFSV3) != 0;
}

// The first error sticks: later calls return null without moving, so a caller may read several
// fields and test error once. The pointer leads into the request and dies with it.
uint32_t *
nfsrv_args::take(int n)
{
	if (error != 0)
		return nullptr;
	caddr_t cp;
	if ((error = nfsm_dissect(&md, &dpos, n, &cp)) != 0)
		return nullptr;
	return reinterpret_cast<uint32_t *>(cp);
}

// A failed read gives 0, which is also a valid value, so error has to be tested before the result
// is trusted.
uint32_t
nfsrv_args::u32()
{
	uint32_t *tl = take(NFSX_UNSIGNED);
	return tl != nullptr ? ntohl(*tl) : 0;
}

uint64_t
nfsrv_args::u64()
{
	uint32_t *tl = take(2 * NFSX_UNSIGNED);
	return tl != nullptr ? (uint64_t)ntohl(tl[0]) << 32 | ntohl(tl[1]) : 0;
}

bool
nfsrv_args::skip(int n)
{
	if (error == 0)
		error = nfs_adv(&md, &dpos, n, nfsm_left(md, dpos));
	return error == 0;
}

// A version 3 handle has a length word in front; length 0 yields zero bytes, and a length other
// than NFSX_SRVFH returns EBADRPC without setting the member error. That difference lets
// bad_handle tell a wrong length from a request that ran short. A version 2 handle has a fixed
// size, and the bytes beyond NFSX_SRVFH are skipped.
int
nfsrv_args::fh(uint8_t out[NFSX_SRVFH])
{
	if (v3) {
		uint32_t len = u32();
		if (error != 0)
			return error;
		if (len == 0) {
			memset(out, 0, NFSX_SRVFH);
			return 0;
		}
		if (len != NFSX_SRVFH)
			return EBADRPC;
	}
	uint32_t *tl = take(NFSX_SRVFH);
	if (tl == nullptr)
		return error;
	memcpy(out, tl, NFSX_SRVFH);
	if (!v3)
		skip(NFSX_V2FH - NFSX_SRVFH);
	return error;
}

// Each field follows a word saying whether it is present, and absent ones keep what the caller put
// in va. A short request can leave false zeros in va, so the caller must test error before using
// it.
void
nfsrv_args::sattr3(struct vattr *va)
{
	if (u32() == 1)
		va->va_mode = u32() & 0xfff;
	if (u32() == 1)
		va->va_uid = u32();
	if (u32() == 1)
		va->va_gid = u32();
	if (u32() == 1)
		va->va_size = u64();
	switch (u32()) {
	case NFSV3SATTRTIME_TOSERVER:
		va->va_atime.tv_sec = (int32_t)time.tv_sec;
		va->va_atime.tv_nsec = (int32_t)time.tv_usec * 1000;
		va->va_vaflags |= VA_UTIMES_NULL;
		break;
	case NFSV3SATTRTIME_TOCLIENT:
		va->va_atime.tv_sec = (int32_t)u32();
		va->va_atime.tv_nsec = (int32_t)u32();
		break;
	default:
		break;
	}
	switch (u32()) {
	case NFSV3SATTRTIME_TOSERVER:
		va->va_mtime.tv_sec = (int32_t)time.tv_sec;
		va->va_mtime.tv_nsec = (int32_t)time.tv_usec * 1000;
		va->va_vaflags |= VA_UTIMES_NULL;
		break;
	case NFSV3SATTRTIME_TOCLIENT:
		va->va_mtime.tv_sec = (int32_t)u32();
		va->va_mtime.tv_nsec = (int32_t)u32();
		// A modification time chosen by the client is not a request for the current time, so the
		// flag the access time may have set is cleared.
		va->va_vaflags &= ~VA_UTIMES_NULL;
		break;
	default:
		break;
	}
}

// The version 2 form has eight fixed words, in which all ones means leave unchanged; for the mode
// just the low 16 bits are compared. Microseconds become nanoseconds, so 250000 in w[7] gives
// 250000000.
void
nfsrv_args::sattr2(struct vattr *va)
{
	uint32_t *tl = take(8 * NFSX_UNSIGNED);
	if (tl == nullptr)
		return;
	uint32_t w[8];
	for (int i = 0; i < 8; i++)
		w[i] = ntohl(tl[i]);
	if ((w[0] & 0xffff) != 0xffff)
		va->va_mode = w[0] & 0xfff;
	if (w[1] != 0xffffffff)
		va->va_uid = w[1];
	if (w[2] != 0xffffffff)
		va->va_gid = w[2];
	if (w[3] != 0xffffffff)
		va->va_size = w[3];
	if (w[4] != 0xffffffff) {
		va->va_atime.tv_sec = (int32_t)w[4];
		va->va_atime.tv_nsec = 0;
	}
	if (w[6] != 0xffffffff) {
		va->va_mtime.tv_sec = (int32_t)w[6];
		va->va_mtime.tv_nsec = w[7] == 0xffffffff ? 0 : (int32_t)(w[7] * 1000);
	}
}

uint32_t *
nfsrv_reply::build(int n)
{
	return reinterpret_cast<uint32_t *>(nfsm_build(&mb, &bpos, n));
}

void
nfsrv_reply::u32(uint32_t v)
{
	*build(NFSX_UNSIGNED) = htonl(v);
}

void
nfsrv_reply::u64(uint64_t v)
{
	uint32_t *tl = build(2 * NFSX_UNSIGNED);
	tl[0] = htonl((uint32_t)(v >> 32));
	tl[1] = htonl((uint32_t)v);
}

// Mirrors nfsrv_args::fh: a length word and the handle for version 3, a fixed area with a zeroed
// tail for version 2.
void
nfsrv_reply::fh(const struct fhandle *fhp)
{
	if (nd->nd_flag & ND_NFSV3) {
		u32(NFSX_SRVFH);
		memcpy(build(NFSX_SRVFH), fhp, NFSX_SRVFH);
	} else {
		uint8_t *p = reinterpret_cast<uint8_t *>(build(NFSX_V2FH));
		memcpy(p, fhp, NFSX_SRVFH);
		memset(p + NFSX_SRVFH, 0, NFSX_V2FH - NFSX_SRVFH);
	}
}

void
nfsrv_reply::postop_fh(const struct fhandle *fhp)
{
	u32(1);
	fh(fhp);
}

void
nfsrv_reply::fattr(const struct vattr *va)
{
	int n = (nd->nd_flag & ND_NFSV3) ? NFSX_V3FATTR : NFSX_V2FATTR;
	nfsm_srvfattr(nd, va, build(n));
}

// ret is the result of the VOP_GETATTR that filled va; callers with no attributes pass 1 and a
// null pointer. wcc takes two such pairs, before and after.
void
nfsrv_reply::postop(int ret, const struct vattr *va)
{
	nfsm_srvpostopattr(nd, ret, va, &mb, &bpos);
}

void
nfsrv_reply::wcc(int bret, const struct vattr *bva, int aret, const struct vattr *ava)
{
	nfsm_srvwcc(nd, bret, bva, aret, ava, &mb, &bpos);
}

void
nfsrv_reply::opaque(const void *p, uint32_t len)
{
	/* nfsm_strtmbuf puts the length word itself. */
	(void)nfsm_strtmbuf(&mb, &bpos, static_cast<const char *>(p), (long)len);
}

// Stores the status, builds the header and frees the request, so pointers obtained from
// nfsrv_args::take are dead afterwards. siz is the room expected for the results; callers give one
// figure that serves both versions.
void
nfsrv_reply_start(struct nfsrv_reply *r, struct nfsrv_descript *nd, struct nfssvc_sock *slp,
    int siz, int status, int cache, uint64_t frev)
{
	nd->nd_repstat = status;
	r->nd = nd;
	nfs_rephead(siz, nd, slp, status, cache, &frev, &r->mreq, &r->mb, &r->bpos);
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
}

// True when the header is the whole reply: a version 2 error has no body, and neither has EBADRPC
// in either version.
bool
nfsrv_reply_done(const struct nfsrv_reply *r, int status)
{
	return (status != 0 && (r->nd->nd_flag & ND_NFSV3) == 0) || status == EBADRPC;
}

// Cleared first so that bytes the filesystem does not fill are the same each time; clients compare
// handles byte by byte, and stack contents must not go out on the wire.
int
nfsrv_mkfh(struct vnode *vp, struct fhandle *fhp)
{
	memset(fhp, 0, sizeof(*fhp));
	fhp->fh_fsid = vp->v_mount->mnt_stat.f_fsidx;
	return vp->v_mount->mnt_op->vfs_vptofh(vp, &fhp->fh_fid);
}

// Lease bits that came with the request are used as they are; otherwise the call is a check for
// reading or writing, as rwflag says. cachep and frevp receive values for the reply header.
void
nfsrv_lease(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct vnode *vp, int rwflag, int *cachep, uint64_t *frevp)
{
	int flags = (nd->nd_flag & ND_LEASEBITS) ? (nd->nd_flag & ND_LEASEBITS) :
	    (ND_CHECK | rwflag);
	(void)nqsrv_getlease(vp, &nd->nd_duration, flags, slp, p, nd->nd_nam, cachep, frevp,
	    &nd->nd_cr);
}

uint32_t
nfsrv_maxdata(const struct nfsrv_descript *nd)
{
	if ((nd->nd_flag & ND_NFSV3) == 0)
		return NFS_V2MAXDATA;
	return nd->nd_nam2 != nullptr ? NFS_MAXDGRAMDATA : NFS_MAXDATA;
}

// The boot time changes when the server restarts, which is how a client finds that unstable writes
// kept in memory may be gone.
void
nfsrv_writeverf(uint32_t *tl)
{
	tl[0] = htonl((uint32_t)boottime.tv_sec);
	tl[1] = htonl((uint32_t)boottime.tv_usec);
}

// Finds the mount from the filesystem id at the front of the handle and waits there if writing is
// suspended. After success the caller owes a vn_finished_write on *mpp; with an unknown id *mpp is
// null and nothing is owed.
int
nfsrv_begin_write(const uint8_t *fh, struct mount **mpp)
{
	fsid_t fsid;
	memcpy(&fsid, fh, sizeof(fsid));
	struct mount *mp = vfs_getvfs(&fsid);
	*mpp = mp;
	if (mp == nullptr)
		return ESTALE;
	return vn_begin_write(nullptr, mpp, WG_WAIT);
}

int
nfsrv_null(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *,
    struct mbuf **mrq)
{
	struct nfsrv_reply r;
	nfsrv_reply_start(&r, nd, slp, 0, NFSERR_RETVOID);
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_noop(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *,
    struct mbuf **mrq)
{
	struct nfsrv_reply r;
	// A status set before the procedure ran takes precedence over the plain answer that the
	// procedure is unavailable.
	int status = nd->nd_repstat != 0 ? nd->nd_repstat : EPROCUNAVAIL;
	nfsrv_reply_start(&r, nd, slp, 0, status);
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_getattr(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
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
	if (error != 0) {
		m_freem(nd->nd_mrep);
		nd->nd_mrep = nullptr;
		return error;
	}
	struct vnode *vp;
	int rdonly, cache = 0;
	uint64_t frev = 0;
	struct vattr va;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error == 0) {
		// The lease comes before the attributes are read, and its cache and frev go out in the
		// same reply header.
		nfsrv_lease(nd, slp, p, vp, ND_READ, &cache, &frev);
		error = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
		vput(vp);
	}
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR, error, cache, frev);
	if (error == 0)
		r.fattr(&va);
	*mrq = r.mreq;
	return 0;
}

/* The common ending of a handle that could not be decoded: 72 answered, else dropped. */
static int
bad_handle(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct nfsrv_args *a,
    int error, struct mbuf **mrq)
{
	// a->error is still zero when fh() read the length and refused it, so the client gets an
	// answer. A request that ran short has it set, and is freed with no reply.
	if (error == EBADRPC && a->error == 0) {
		struct nfsrv_reply r;
		nfsrv_reply_start(&r, nd, slp, 0, EBADRPC);
		*mrq = r.mreq;
		return 0;
	}
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	return error;
}

/* A version 3 answer to a handle naming no file: the error and no attributes. */
static int
no_file(struct nfsrv_descript *nd, struct nfssvc_sock *slp, int error, struct mbuf **mrq)
{
	// Serves access, fsinfo and pathconf, which put attributes in the reply without testing the
	// version.
	struct nfsrv_reply r;
	nfsrv_reply_start(&r, nd, slp, NFSX_UNSIGNED, error);
	r.postop(1, nullptr);
	*mrq = r.mreq;
	return 0;
}

// Writing is announced to the mount before the vnode is locked, because nfsrv_begin_write may
// sleep until a suspension ends. From then on each way out has to call vn_finished_write,
// including those for a short request and a bad handle.
int
nfsrv_setattr(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	if (error != 0)
		return bad_handle(nd, slp, &a, error, mrq);
	struct mount *mp;
	if ((error = nfsrv_begin_write(fh, &mp)) != 0) {
		m_freem(nd->nd_mrep);
		nd->nd_mrep = nullptr;
		return error;
	}
	struct vattr va, preat;
	vattr_null(&va);
	bool guard = false;
	struct vattr_time gct = {0, 0};
	if (a.v3) {
		a.sattr3(&va);
		if (a.u32() != 0) {
			guard = true;
			gct.tv_sec = (int32_t)a.u32();
			gct.tv_nsec = (int32_t)a.u32();
		}
	} else {
		a.sattr2(&va);
	}
	if (a.error != 0) {
		vn_finished_write(mp, 0);
		m_freem(nd->nd_mrep);
		nd->nd_mrep = nullptr;
		return a.error;
	}
	struct vnode *vp;
	int rdonly, preat_ret = 1, postat_ret = 1, cache = 0;
	uint64_t frev = 0;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	struct nfsrv_reply r;
	if (error != 0) {
		nfsrv_reply_start(&r, nd, slp, 2 * NFSX_UNSIGNED, error);
		if (a.v3)
			r.wcc(1, nullptr, 1, nullptr);
		vn_finished_write(mp, 0);
		*mrq = r.mreq;
		return 0;
	}
	nfsrv_lease(nd, slp, p, vp, ND_WRITE, &cache, &frev);
	if (a.v3) {
		error = preat_ret = VOP_GETATTR(vp, &preat, &nd->nd_cr, p);
		// The guard applies the change just when the file still has the change time the client
		// last saw. If it saw 100 s and the file now has 101 s, the answer is NFSERR_NOT_SYNC and
		// nothing is altered.
		if (error == 0 && guard &&
		    (gct.tv_sec != preat.va_ctime.tv_sec || gct.tv_nsec != preat.va_ctime.tv_nsec))
			error = NFSERR_NOT_SYNC;
		if (error != 0) {
			vput(vp);
			nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 8 * NFSX_UNSIGNED, error);
			r.wcc(preat_ret, &preat, 1, nullptr);
			vn_finished_write(mp, 0);
			*mrq = r.mreq;
			return 0;
		}
	}
	// A new size is a write to the data, so write access is checked here. Other changes, such as a
	// mode, need no write permission on the file, and just a read-only export or mount is refused.
	if (va.va_size != (uint64_t)VNOVAL) {
		if (vp->v_type == VDIR)
			error = EISDIR;
		else
			error = nfsrv_access(vp, VWRITE, &nd->nd_cr, rdonly, p, 0);
	} else if (rdonly || (vp->v_mount->mnt_flag & MNT_RDONLY)) {
		error = EROFS;
	}
	if (error == 0) {
		error = VOP_SETATTR(vp, &va, &nd->nd_cr, p);
		// Read after a failure too, as version 3 reports the state afterwards in either case; the
		// error from VOP_SETATTR wins over one from here.
		postat_ret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
		if (error == 0)
			error = postat_ret;
	}
	vput(vp);
	vn_finished_write(mp, 0);
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 8 * NFSX_UNSIGNED, error, cache, frev);
	if (a.v3)
		r.wcc(preat_ret, &preat, postat_ret, &va);
	else if (error == 0)
		r.fattr(&va);
	*mrq = r.mreq;
	return 0;
}

// On success ndl.vp is the locked result, ndl.start_dir a reference to where the walk began, and
// dirp, if set, the directory for the version 3 attributes. The flags SAVE_START and HAS_BUFFER
// record what is still owned and are cleared on release, so nothing is let go twice.
int
nfsrv_lookup(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	if (error != 0)
		return bad_handle(nd, slp, &a, error, mrq);
	uint32_t len = a.u32();
	// a.error is set here, so bad_handle drops the request instead of answering it.
	if (a.error != 0)
		return bad_handle(nd, slp, &a, a.error, mrq);
	struct nfsrv_reply r;
	struct vattr va, dirattr;
	int dirattr_ret = 1;
	if (len > NFS_MAXNAMLEN) {
		nfsrv_reply_start(&r, nd, slp, 0, ENAMETOOLONG);
		if (a.v3)
			r.postop(1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	int pubflag = nfs_ispublicfh(fh);
	struct lookup_request ndl = {};
	ndl.component.cred = &nd->nd_cr;
	ndl.component.nameiop = LOOKUP;
	ndl.component.flags = LOCK_LEAF | SAVE_START;
	struct vnode *dirp = nullptr;
	error = nfs_namei(&ndl, fh, len, slp, nd->nd_nam, &a.md, &a.dpos, &dirp, p,
	    nd->nd_flag & ND_KERBAUTH, pubflag);
	if (error == EBADRPC) {
		if (dirp != nullptr)
			vrele(dirp);
		m_freem(nd->nd_mrep);
		nd->nd_mrep = nullptr;
		return error;
	}
	if (error == 0 && pubflag) {
		if (ndl.vp->v_type == VDIR && nfs_pub.np_index != nullptr) {
			struct lookup_request ind = ndl;
			ind.component.nameiop = LOOKUP;
			ind.component.flags = LOCK_LEAF;
			ind.component.path_buf = static_cast<char *>(
			    pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
			strlcpy(ind.component.path_buf, nfs_pub.np_index, MAXPATHLEN);
			ind.component.name_ptr = ind.component.path_buf;
			ind.path_left = (uint32_t)strlen(nfs_pub.np_index) + 1;
			ind.root_dir = rootvnode;
			// lookup starts from this directory, so the lock is let go and an extra reference
			// taken for it. The first reference stays with ndl.vp and passes to dirp if the index
			// file is found, which is why the later vrele of dirp needs no unlock.
			VOP_UNLOCK(ndl.vp, 0);
			vref(ndl.vp);
			ind.start_dir = ndl.vp;
			int ierr = lookup(&ind);
			pool_cache_put(&pnbuf_cache, ind.component.path_buf);
			if (ierr == 0) {
				/* The index file is the result; its directory the one for attributes. */
				if (dirp != nullptr)
					vrele(dirp);
				dirp = ndl.vp;
				ndl.vp = ind.vp;
				// With the flag cleared, the later lease step on the starting directory is passed
				// over.
				if (ndl.component.flags & SAVE_START) {
					vrele(ndl.start_dir);
					ndl.component.flags &= ~SAVE_START;
				}
			} else {
				/* The directory stays the result: its lock and reference restored. */
				(void)vn_lock(ndl.vp, LK_EXCLUSIVE | LK_RETRY);
			}
		}
		// A lookup through the public handle may not end on another mount, for example by crossing
		// a mount point on the way.
		if (error == 0 && ndl.vp->v_mount != nfs_pub.np_mount) {
			vput(ndl.vp);
			ndl.vp = nullptr;
			error = EPERM;
		}
	}
	if (dirp != nullptr) {
		if (a.v3)
			dirattr_ret = VOP_GETATTR(dirp, &dirattr, &nd->nd_cr, p);
		vrele(dirp);
	}
	if (error != 0) {
		if (ndl.component.flags & SAVE_START) {
			vrele(ndl.start_dir);
			ndl.component.flags &= ~SAVE_START;
		}
		if (ndl.component.flags & HAS_BUFFER) {
			pool_cache_put(&pnbuf_cache, ndl.component.path_buf);
			ndl.component.flags &= ~HAS_BUFFER;
		}
		nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(dirattr_ret, &dirattr);
		*mrq = r.mreq;
		return 0;
	}
	int cache = 0;
	uint64_t frev = 0;
	if (ndl.component.flags & SAVE_START) {
		nfsrv_lease(nd, slp, p, ndl.start_dir, ND_READ, &cache, &frev);
		vrele(ndl.start_dir);
		ndl.component.flags &= ~SAVE_START;
	}
	if (ndl.component.flags & HAS_BUFFER) {
		pool_cache_put(&pnbuf_cache, ndl.component.path_buf);
		ndl.component.flags &= ~HAS_BUFFER;
	}
	struct vnode *vp = ndl.vp;
	struct fhandle nfh;
	// The handle and attributes are taken while the vnode is still locked and referenced.
	error = nfsrv_mkfh(vp, &nfh);
	if (error == 0)
		error = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	vput(vp);
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FH + 2 * NFSX_V3FATTR + 2 * NFSX_UNSIGNED, error,
	    cache, frev);
	if (error != 0) {
		if (a.v3)
			r.postop(dirattr_ret, &dirattr);
		*mrq = r.mreq;
		return 0;
	}
	r.fh(&nfh);
	if (a.v3) {
		r.postop(0, &va);
		r.postop(dirattr_ret, &dirattr);
	} else {
		r.fattr(&va);
	}
	*mrq = r.mreq;
	return 0;
}

// A refusal is not an error here: the status is 0 and the missing bits tell the client. If a
// directory is asked about with 0x1f and reading and searching pass but writing fails, got is 0x3.
int
nfsrv3_access(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	if (error != 0)
		return bad_handle(nd, slp, &a, error, mrq);
	uint32_t want = a.u32();
	if (a.error != 0)
		return bad_handle(nd, slp, &a, a.error, mrq);
	struct vnode *vp;
	int rdonly;
	struct nfsrv_reply r;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error != 0)
		return no_file(nd, slp, error, mrq);
	uint32_t got = 0;
	bool dir = vp->v_type == VDIR;
	if ((want & 0x1) && nfsrv_access(vp, VREAD, &nd->nd_cr, rdonly, p, 0) == 0)
		got |= 0x1;
	if (dir) {
		if ((want & 0x1c) && nfsrv_access(vp, VWRITE, &nd->nd_cr, rdonly, p, 0) == 0)
			got |= want & 0x1c;
		if ((want & 0x2) && nfsrv_access(vp, VEXEC, &nd->nd_cr, rdonly, p, 0) == 0)
			got |= 0x2;
	} else {
		// For other files 0x2 and 0x10 are not granted: a request of 0x3f with each check passing
		// gives 0x2d.
		if ((want & 0xc) && nfsrv_access(vp, VWRITE, &nd->nd_cr, rdonly, p, 0) == 0)
			got |= want & 0xc;
		if ((want & 0x20) && nfsrv_access(vp, VEXEC, &nd->nd_cr, rdonly, p, 0) == 0)
			got |= 0x20;
	}
	struct vattr va;
	int getret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	vput(vp);
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 2 * NFSX_UNSIGNED, 0);
	r.postop(getret, &va);
	r.u32(got);
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_readlink(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	if (error != 0)
		return bad_handle(nd, slp, &a, error, mrq);

	/* The reply data prepared first: clusters covering exactly 1024 bytes. */
	struct iovec iv[MAXPATHLEN / MCLBYTES + 1];
	struct mbuf *mp3 = nullptr, *mp2 = nullptr;
	int n = 0;
	uint32_t len = 0;
	while (len < MAXPATHLEN) {
		struct mbuf *mp = m_get(M_WAIT, MT_DATA);
		m_clget(mp, M_WAIT);
		mp->m_len = m_trailingspace(mp);
		// The last cluster is cut so that the areas add up to MAXPATHLEN exactly, the residual
		// given to the uio below.
		if (len + (uint32_t)mp->m_len > MAXPATHLEN)
			mp->m_len = (int)(MAXPATHLEN - len);
		len += (uint32_t)mp->m_len;
		iv[n].iov_base = mp->m_data;
		iv[n].iov_len = (uint32_t)mp->m_len;
		n++;
		if (mp3 == nullptr)
			mp3 = mp2 = mp;
		else {
			mp2->m_next = mp;
			mp2 = mp;
		}
	}
	struct uio uio = {iv, n, 0, MAXPATHLEN, UIO_SYSSPACE, UIO_READ, nullptr};
	struct vnode *vp;
	int rdonly, cache = 0, getret = 1;
	uint64_t frev = 0;
	struct vattr va;
	struct nfsrv_reply r;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error != 0) {
		m_freem(mp3);
		nfsrv_reply_start(&r, nd, slp, 2 * NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	if (vp->v_type != VLNK) {
		error = a.v3 ? EINVAL : ENXIO;
	} else {
		nfsrv_lease(nd, slp, p, vp, ND_READ, &cache, &frev);
		error = VOP_READLINK(vp, &uio, &nd->nd_cr);
	}
	getret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	vput(vp);
	// On success the chain passes to the reply, so it is freed here just for an error.
	if (error != 0)
		m_freem(mp3);
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 2 * NFSX_UNSIGNED, error, cache, frev);
	if (a.v3)
		r.postop(getret, &va);
	if (error != 0) {
		*mrq = r.mreq;
		return 0;
	}
	// For a 10-byte target 1014 bytes stay unused: got is 10, and nfs_zeropad trims 1014 and
	// leaves 2 zero bytes to reach 12.
	uint32_t got = MAXPATHLEN - uio.uio_resid;
	r.u32(got);
	if (uio.uio_resid > 0 || (got & 3) != 0)
		nfs_zeropad(mp3, (int)uio.uio_resid, nfsm_rndup((int)got) - (int)got);
	// The chain is hooked on without moving r.mb or r.bpos, so this has to be the last step of the
	// reply.
	r.mb->m_next = mp3;
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_statfs(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	if (error != 0)
		return bad_handle(nd, slp, &a, error, mrq);
	struct vnode *vp;
	int rdonly, getret = 1;
	struct vattr va;
	struct nfsrv_reply r;
	// Allocated before the vnode is locked, so a wait for memory does not hold up other users of
	// the file.
	auto *sf = static_cast<struct statvfs *>(malloc(sizeof(struct statvfs), M_TEMP,
	    M_WAITOK | M_ZEROED));
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error != 0) {
		free(sf, M_TEMP);
		nfsrv_reply_start(&r, nd, slp, NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	error = vp->v_mount->mnt_op->vfs_statvfs(vp->v_mount, sf, p);
	getret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	vput(vp);
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 13 * NFSX_UNSIGNED, error);
	if (a.v3)
		r.postop(getret, &va);
	if (error == 0) {
		// Version 3 wants bytes, so 1000 blocks of 4096 are sent as 4096000, multiplied in 64
		// bits. Version 2 gets the fragment size and the counts, cut to 32 bits.
		uint64_t fr = sf->f_frsize;
		if (a.v3) {
			r.u64(sf->f_blocks * fr);
			r.u64(sf->f_bfree * fr);
			r.u64(sf->f_bavail * fr);
			r.u64(sf->f_files);
			r.u64(sf->f_ffree);
			r.u64(sf->f_ffree);
			r.u32(0);
		} else {
			r.u32(NFS_MAXDGRAMDATA);
			r.u32(sf->f_frsize);
			r.u32((uint32_t)sf->f_blocks);
			r.u32((uint32_t)sf->f_bfree);
			r.u32((uint32_t)sf->f_bavail);
		}
	}
	free(sf, M_TEMP);
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_fsinfo(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	if (error != 0)
		return bad_handle(nd, slp, &a, error, mrq);
	struct vnode *vp;
	int rdonly;
	struct vattr va;
	struct nfsrv_reply r;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error != 0)
		return no_file(nd, slp, error, mrq);
	auto *sf = static_cast<struct statvfs *>(malloc(sizeof(struct statvfs), M_TEMP,
	    M_WAITOK | M_ZEROED));
	(void)vp->v_mount->mnt_op->vfs_statvfs(vp->v_mount, sf, p);
	uint64_t frsize = sf->f_frsize;
	free(sf, M_TEMP);
	int getret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	vput(vp);
	// A datagram socket gets the smaller limit; the same value then serves as largest and
	// preferred size for reads and writes.
	uint32_t max = slp->ns_so != nullptr && slp->ns_so->so_socktype == SOCK_DGRAM ?
	    NFS_MAXDGRAMDATA : NFS_MAXDATA;
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 13 * NFSX_UNSIGNED, 0);
	r.postop(getret, &va);
	r.u32(max);
	r.u32(max);
	r.u32(NFS_FABLKSIZE);
	r.u32(max);
	r.u32(max);
	r.u32(NFS_FABLKSIZE);
	r.u32(max);
	// The largest file is put at 2^31 - 1 fragments: with 4096-byte fragments that is
	// 8796093018112 bytes.
	r.u64(frsize * 0x7fffffffull);
	r.u32(0);
	r.u32(1);
	r.u32(0x1b);
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_pathconf(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	if (error != 0)
		return bad_handle(nd, slp, &a, error, mrq);
	struct vnode *vp;
	int rdonly;
	struct vattr va;
	struct nfsrv_reply r;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error != 0)
		return no_file(nd, slp, error, mrq);
	register_t linkmax = 0, namemax = 0, chownres = 0, notrunc = 0;
	// The queries stop at the first failure, and the reply then carries the error and attributes
	// without the values.
	error = VOP_PATHCONF(vp, NFS_PC_LINK_MAX, &linkmax);
	if (error == 0)
		error = VOP_PATHCONF(vp, NFS_PC_NAME_MAX, &namemax);
	if (error == 0)
		error = VOP_PATHCONF(vp, NFS_PC_CHOWN_RESTRICTED, &chownres);
	if (error == 0)
		error = VOP_PATHCONF(vp, NFS_PC_NO_TRUNC, &notrunc);
	int getret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	vput(vp);
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 6 * NFSX_UNSIGNED, error);
	r.postop(getret, &va);
	if (error == 0) {
		r.u32((uint32_t)linkmax);
		r.u32((uint32_t)namemax);
		// The protocol puts truncation before the chown restriction, the reverse of the order of
		// the queries above.
		r.u32((uint32_t)notrunc);
		r.u32((uint32_t)chownres);
		r.u32(0);
		r.u32(1);
	}
	*mrq = r.mreq;
	return 0;
}

KERNEL_END
