// What every server procedure shares: a file handle turned into a vnode under the export
// rules, a name looked up relative to a directory handle, attributes encoded in both wire
// forms, and the permission check.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"

// Turns the handle and name in an NFS request into vnodes, and writes vnode attributes into the
// reply. nfsrv_fhtovp applies the export's rules and may rewrite the caller's credentials, so
// later checks made with them act for the mapped user. nfs_namei copies the name out of the
// request mbufs, has nfsrv_fhtovp resolve the directory, then runs lookup, following symbolic
// links for public requests only. The attribute encoders write big-endian words: nfsm_srvwcc
// finishes through nfsm_srvpostopattr, which takes its body from nfsm_srvfattr.
KERNEL_BEGIN

namespace {

inline void
wr32(uint32_t *p, uint32_t v)
{
	*p = htonl(v);
}

int
hexval(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/* The public URL form decoded in place: 0 or the error. */
int
decode_public(char *buf, size_t *lenp)
{
	// Decoding over the input works because out never passes in: a plain byte moves one for one
	// and an escape shrinks three bytes to one. "a%2Fb" with length 5 becomes "a/b" with length 3.
	// The closing zero may land one byte past the given length, so the buffer needs that spare
	// byte.
	char *in = buf, *out = buf, *end = buf + *lenp;
	// A leading byte with the high bit set is a marker, not part of the name: 0x80 is dropped and
	// other such values are refused. The casts keep the test independent of whether char is
	// signed.
	if (in < end && (static_cast<uint8_t>(*in) & 0x80)) {
		if (static_cast<uint8_t>(*in) != 0x80)
			return EIO;
		in++;
	}
	while (in < end) {
		if (*in != '%') {
			*out++ = *in++;
			continue;
		}
		// An escape cut short at the end, such as "%4", stops here before the digits are read past
		// the input.
		if (end - in < 3)
			return ENOENT;
		int hi = hexval(in[1]), lo = hexval(in[2]);
		/* Two hexadecimal digits, and never a zero byte. */
		if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
			return EACCES;
		*out++ = static_cast<char>(hi << 4 | lo);
		in += 3;
	}
	*out = '\0';
	*lenp = (size_t)(out - buf);
	return 0;
}

} // namespace

int
nfs_ispublicfh(const uint8_t *fh)
{
	for (int i = 0; i < NFSX_SRVFH; i++)
		if (fh[i] != 0)
			return 0;
	return 1;
}

// On success *vpp is referenced, and also locked if lockflag is set; on failure it is null. cred
// may be changed in place, and *rdonlyp is written only on success.
int
nfsrv_fhtovp(const uint8_t *fhp, int lockflag, struct vnode **vpp, struct ucred *cred,
    struct nfssvc_sock *, struct mbuf *nam, int *rdonlyp, int kerbflag, int pubflag)
{
	struct fhandle fh;
	*vpp = nullptr;
	if (nfs_ispublicfh(fhp)) {
		if (!pubflag || !nfs_pub.np_valid)
			return ESTALE;
		fh = nfs_pub.np_handle;
	} else {
		memcpy(&fh, fhp, sizeof(fh));
	}
	static_assert(sizeof(struct fhandle) == NFSX_SRVFH, "a server handle is 28 bytes");
	struct mount *mp = vfs_getvfs(&fh.fh_fsid);
	if (mp == nullptr || mp->mnt_op->vfs_checkexp == nullptr)
		return ESTALE;
	int exflags;
	struct ucred *credanon;
	int error = mp->mnt_op->vfs_checkexp(mp, nam, &exflags, &credanon);
	if (error != 0)
		return error;
	// The length comes from the client's handle, so it is bounded before the file system gets to
	// use it.
	if (fh.fh_fid.fid_len > _VFS_MAXFIDSZ + 4)
		return ESTALE;
	error = mp->mnt_op->vfs_fhtovp(mp, &fh.fh_fid, vpp);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	// From here *vpp holds a locked vnode, so each refusal below has to vput it and clear the
	// pointer. Either export flag waives the port test.
	if ((exflags & (MNT_EXNORESPORT | MNT_EXPUBLIC)) == 0 && nfsrv_nonresvport(nam)) {
		vput(*vpp);
		*vpp = nullptr;
		return NFSERR_AUTHERR | AUTH_TOOWEAK;
	}
	// Kerberos has to match both ways: an export that demands it refuses plain calls, and one that
	// doesn't refuses calls that carry it. The anonymous mapping below is reached only by plain
	// calls to plain exports.
	if (exflags & MNT_EXKERB) {
		if ((kerbflag & ND_KERBAUTH) == 0) {
			vput(*vpp);
			*vpp = nullptr;
			return NFSERR_AUTHERR | AUTH_TOOWEAK;
		}
	} else if (kerbflag & ND_KERBAUTH) {
		vput(*vpp);
		*vpp = nullptr;
		return NFSERR_AUTHERR | AUTH_TOOWEAK;
	} else if (cred->cr_uid == 0 || (exflags & MNT_EXPORTANON)) {
		cred->cr_uid = credanon->cr_uid;
		cred->cr_gid = credanon->cr_gid;
		// The group count is capped first, so that at most NFS_MAXGRPS entries are copied and
		// recorded.
		uint32_t n = credanon->cr_ngroups > NFS_MAXGRPS ? NFS_MAXGRPS : credanon->cr_ngroups;
		for (uint32_t i = 0; i < n; i++)
			cred->cr_groups[i] = credanon->cr_groups[i];
		cred->cr_ngroups = n;
	}
	*rdonlyp = (exflags & MNT_EXRDONLY) != 0;
	if (!lockflag)
		VOP_UNLOCK(*vpp, 0);
	return 0;
}

// On success the result is in ndp and *retdirp holds a separate reference to the starting
// directory. *retdirp can also be set when an error is returned, so the caller has to release it
// whenever it is not null.
int
nfs_namei(struct lookup_request *ndp, const uint8_t *fhp, uint32_t len,
    struct nfssvc_sock *slp, struct mbuf *nam, struct mbuf **mdp, caddr_t *dposp,
    struct vnode **retdirp, struct proc *p, int kerbflag, int pubflag)
{
	struct name_component *cnp = &ndp->component;
	*retdirp = nullptr;
	ndp->vp = nullptr;
	ndp->start_dir = nullptr;
	// One byte of the path buffer is kept for the closing zero. Clearing the flags tells the
	// caller that no path buffer is held.
	if (len > MAXPATHLEN - 1 || len == 0) {
		cnp->flags &= ~(HAS_BUFFER | SAVE_START);
		return len == 0 ? EACCES : ENAMETOOLONG;
	}

	char *buf = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
	int error = 0;
	{
		struct mbuf *md = *mdp;
		caddr_t pos = *dposp;
		int rem = nfsm_left(md, pos);
		for (uint32_t i = 0; i < len; i++) {
			// A loop rather than a single step, because an mbuf in the chain may be empty.
			while (rem == 0) {
				md = md->m_next;
				if (md == nullptr) {
					error = EBADRPC;
					goto out;
				}
				pos = md->m_data;
				rem = md->m_len;
			}
			char c = *pos++;
			rem--;
			// An ordinary lookup takes one component, so a slash is refused; a public one may
			// carry a whole path.
			if (c == '\0' || (c == '/' && !pubflag)) {
				error = EACCES;
				goto out;
			}
			buf[i] = c;
		}
		buf[len] = '\0';
		*mdp = md;
		*dposp = pos;
		// The name is padded to a multiple of four in the request: a length of 5 leaves 3 bytes to
		// skip before the next argument.
		int pad = nfsm_rndup((int)len) - (int)len;
		if (pad > 0 && (error = nfs_adv(mdp, dposp, pad, nfsm_left(*mdp, *dposp))) != 0)
			goto out;
	}
	{
		struct vnode *dp;
		int rdonly;
		error = nfsrv_fhtovp(fhp, 0, &dp, cnp->cred, slp, nam, &rdonly, kerbflag, pubflag);
		if (error != 0)
			goto out;
		if (dp->v_type != VDIR) {
			vrele(dp);
			error = ENOTDIR;
			goto out;
		}
		if (rdonly)
			cnp->flags |= READ_ONLY;
		*retdirp = dp;

		size_t plen = len;
		if (pubflag) {
			if ((error = decode_public(buf, &plen)) != 0)
				goto out;
			if (plen == 0) {
				error = ENOENT;
				goto out;
			}
		}
		/* A public path starts at the public file system's root, never above it. */
		struct vnode *rootdir = rootvnode;
		// The root gets its own reference in both branches, held across the whole loop and dropped
		// once on either way out.
		if (pubflag && nfs_pub.np_valid && nfs_pub.np_mount != nullptr) {
			struct vnode *rvp;
			if ((error = nfs_pub.np_mount->mnt_op->vfs_root(nfs_pub.np_mount, &rvp)) != 0)
				goto out;
			VOP_UNLOCK(rvp, 0);
			rootdir = rvp;
		} else {
			vref(rootdir);
		}
		ndp->root_dir = rootdir;
		if (!pubflag)
			cnp->flags |= NO_CROSS_MOUNT;
		cnp->path_buf = buf;
		cnp->proc = p;
		// path_left counts the closing zero, so "a/b" gives 4.
		ndp->path_left = (uint32_t)plen + 1;
		ndp->link_count = 0;
		if (pubflag && buf[0] == '/') {
			dp = rootdir;
		}
		// lookup gets a reference of its own, apart from the ones kept in *retdirp and rootdir.
		vref(dp);
		for (;;) {
			cnp->name_ptr = cnp->path_buf;
			ndp->start_dir = dp;
			if ((error = lookup(ndp)) != 0) {
				buf = cnp->path_buf;
				break;
			}
			if ((cnp->flags & IS_SYMLINK) == 0) {
				vrele(rootdir);
				ndp->root_dir = nullptr;
				// HAS_BUFFER hands the path buffer to the caller; without either save flag it is
				// returned to the pool here.
				if (cnp->flags & (SAVE_NAME | SAVE_START))
					cnp->flags |= HAS_BUFFER;
				else
					pool_cache_put(&pnbuf_cache, cnp->path_buf);
				return 0;
			}
			// The parent is unlocked before the link is read, since the paths below drop it with
			// vrele or start the next lookup from it.
			if ((cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST))
				VOP_UNLOCK(ndp->dvp, 0);
			if (!pubflag) {
				error = EINVAL;
			} else if (ndp->link_count >= MAXSYMLINKS) {
				error = ELOOP;
			} else {
				ndp->link_count++;
				if (ndp->vp->v_mount->mnt_flag & MNT_SYMPERM)
					error = VOP_ACCESS(ndp->vp, VEXEC, cnp->cred, p);
			}
			char *cp = nullptr;
			uint32_t linklen = 0;
			if (error == 0) {
				cp = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
				struct iovec aiov = {cp, MAXPATHLEN};
				struct uio auio = {&aiov, 1, 0, MAXPATHLEN, UIO_SYSSPACE, UIO_READ, nullptr};
				error = VOP_READLINK(ndp->vp, &auio, cnp->cred);
				linklen = MAXPATHLEN - auio.uio_resid;
				if (error == 0 && linklen == 0)
					error = ENOENT;
				// path_left already includes the closing zero, so the joined path is kept below
				// MAXPATHLEN before anything is appended. A link "x/y" with "/c" left makes 3 + 3
				// = 6 bytes.
				if (error == 0 && linklen + ndp->path_left >= MAXPATHLEN)
					error = ENAMETOOLONG;
			}
			if (error != 0) {
				if (cp != nullptr)
					pool_cache_put(&pnbuf_cache, cp);
				vrele(ndp->dvp);
				vput(ndp->vp);
				ndp->vp = nullptr;
				buf = cnp->path_buf;
				break;
			}
			if (ndp->path_left > 1)
				memcpy(cp + linklen, ndp->next, ndp->path_left);
			else
				cp[linklen] = '\0';
			// The old buffer can go only now, because ndp->next pointed into it for the copy
			// above.
			pool_cache_put(&pnbuf_cache, cnp->path_buf);
			cnp->path_buf = cp;
			ndp->path_left += linklen;
			vput(ndp->vp);
			ndp->vp = nullptr;
			dp = ndp->dvp;
			// An absolute link restarts at rootdir, which trades the parent's reference for a new
			// one on the root.
			if (cp[0] == '/') {
				vrele(dp);
				dp = rootdir;
				vref(dp);
			}
		}
		vrele(rootdir);
		ndp->root_dir = nullptr;
	}
out:
	/* A failed lookup holds nothing: no buffer, no start directory. */
	pool_cache_put(&pnbuf_cache, buf);
	cnp->path_buf = nullptr;
	cnp->flags &= ~(HAS_BUFFER | SAVE_START);
	ndp->start_dir = nullptr;
	return error;
}

void
nfsm_srvfattr(struct nfsrv_descript *nd, const struct vattr *vap, uint32_t *fp)
{
	// Larger types are clamped to 8 so that they stay inside the type tables.
	uint32_t type = (uint32_t)vap->va_type;
	if (type > 8)
		type = 8;
	if (nd->nd_flag & ND_NFSV3) {
		wr32(fp++, nfsv3_type[type]);
		wr32(fp++, vap->va_mode & 07777);
		wr32(fp++, vap->va_nlink);
		wr32(fp++, vap->va_uid);
		wr32(fp++, vap->va_gid);
		wr32(fp++, (uint32_t)(vap->va_size >> 32));
		wr32(fp++, (uint32_t)vap->va_size);
		wr32(fp++, (uint32_t)(vap->va_bytes >> 32));
		wr32(fp++, (uint32_t)vap->va_bytes);
		// The device number is split into major and minor: 0x00100203 gives major 0x002 and minor
		// 0x103, whose upper part comes from bits 20 and up.
		wr32(fp++, (vap->va_rdev >> 8) & 0xfff);
		wr32(fp++, ((vap->va_rdev >> 20) << 8) | (vap->va_rdev & 0xff));
		wr32(fp++, 0);
		wr32(fp++, (uint32_t)vap->va_fsid);
		wr32(fp++, 0);
		wr32(fp++, (uint32_t)vap->va_fileid);
		wr32(fp++, (uint32_t)vap->va_atime.tv_sec);
		wr32(fp++, (uint32_t)vap->va_atime.tv_nsec);
		wr32(fp++, (uint32_t)vap->va_mtime.tv_sec);
		wr32(fp++, (uint32_t)vap->va_mtime.tv_nsec);
		wr32(fp++, (uint32_t)vap->va_ctime.tv_sec);
		wr32(fp++, (uint32_t)vap->va_ctime.tv_nsec);
		return;
	}
	// A nanosecond value of -1 means unset and must stay all ones; plain division would turn it
	// into 0.
	auto usec = [](int32_t ns) -> uint32_t {
		return ns == -1 ? 0xffffffffu : (uint32_t)(ns / 1000);
	};
	wr32(fp++, nfsv2_type[type]);
	if (vap->va_type == VFIFO)
		wr32(fp++, 0x2000 | vap->va_mode);
	else
		wr32(fp++, vttoif_tab[type] | vap->va_mode);
	wr32(fp++, vap->va_nlink);
	wr32(fp++, vap->va_uid);
	wr32(fp++, vap->va_gid);
	wr32(fp++, (uint32_t)vap->va_size);
	wr32(fp++, (uint32_t)vap->va_blocksize);
	wr32(fp++, vap->va_type == VFIFO ? 0xffffffffu : vap->va_rdev);
	wr32(fp++, (uint32_t)(vap->va_bytes / NFS_FABLKSIZE));
	wr32(fp++, (uint32_t)vap->va_fsid);
	wr32(fp++, (uint32_t)vap->va_fileid);
	wr32(fp++, (uint32_t)vap->va_atime.tv_sec);
	wr32(fp++, usec(vap->va_atime.tv_nsec));
	wr32(fp++, (uint32_t)vap->va_mtime.tv_sec);
	wr32(fp++, usec(vap->va_mtime.tv_nsec));
	wr32(fp++, (uint32_t)vap->va_ctime.tv_sec);
	wr32(fp++, usec(vap->va_ctime.tv_nsec));
}

// The reply gets a zero word if fetching the attributes failed, else a one and the version 3
// attributes. The space is sized for version 3, so nd must carry ND_NFSV3.
void
nfsm_srvpostopattr(struct nfsrv_descript *nd, int after_ret, const struct vattr *after,
    struct mbuf **mbp, caddr_t *bposp)
{
	if (after_ret != 0) {
		wr32(reinterpret_cast<uint32_t *>(nfsm_build(mbp, bposp, NFSX_UNSIGNED)), 0);
		return;
	}
	auto *tl = reinterpret_cast<uint32_t *>(
	    nfsm_build(mbp, bposp, NFSX_UNSIGNED + NFSX_V3FATTR));
	wr32(tl, 1);
	nfsm_srvfattr(nd, after, tl + 1);
}

void
nfsm_srvwcc(struct nfsrv_descript *nd, int before_ret, const struct vattr *before,
    int after_ret, const struct vattr *after, struct mbuf **mbp, caddr_t *bposp)
{
	if (before_ret != 0) {
		wr32(reinterpret_cast<uint32_t *>(nfsm_build(mbp, bposp, NFSX_UNSIGNED)), 0);
	} else {
		// Seven words: the flag, then size, mtime and ctime at two words each.
		auto *tl = reinterpret_cast<uint32_t *>(nfsm_build(mbp, bposp, 7 * NFSX_UNSIGNED));
		wr32(tl++, 1);
		wr32(tl++, (uint32_t)(before->va_size >> 32));
		wr32(tl++, (uint32_t)before->va_size);
		wr32(tl++, (uint32_t)before->va_mtime.tv_sec);
		wr32(tl++, (uint32_t)before->va_mtime.tv_nsec);
		wr32(tl++, (uint32_t)before->va_ctime.tv_sec);
		wr32(tl++, (uint32_t)before->va_ctime.tv_nsec);
	}
	nfsm_srvpostopattr(nd, after_ret, after, mbp, bposp);
}

int
nfsrv_access(struct vnode *vp, int flags, struct ucred *cred, int rdonly, struct proc *p,
    int override)
{
	if (flags & VWRITE) {
		// Only files, directories and links are refused on a read-only export or mount; writing to
		// a device or FIFO does not change the file system.
		if (rdonly || (vp->v_mount->mnt_flag & MNT_RDONLY)) {
			switch (vp->v_type) {
			case VREG:
			case VDIR:
			case VLNK:
				return EROFS;
			default:
				break;
			}
		}
		if (vp->v_flag & VTEXT)
			return ETXTBSY;
	}
	struct vattr va;
	int error = VOP_GETATTR(vp, &va, cred, p);
	if (error != 0)
		return error;
	// With override set, the owner gets past EACCES whatever the mode bits say; other errors
	// stand. The attributes were fetched for this owner comparison.
	error = VOP_ACCESS(vp, flags, cred, p);
	if (override && error == EACCES && cred->cr_uid == va.va_uid)
		error = 0;
	return error;
}

KERNEL_END
