// The server's name-space procedures: create, mknod, mkdir, symlink, remove, rmdir,
// rename and link, each a lookup relative to a directory handle, its checks, one VFS
// operation and the reply with the directories' consistency data.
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
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_serv.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"

// Carries out the calls that add, remove or rename directory entries. The procedures share an
// nsop: ns_start decodes the directory handle and name into it and runs the lookup, the procedure
// decodes what is left and makes its checks, then either changes the directory or undoes the
// lookup. The mount's write count is taken before the lookup, and the normal exits read the
// directory's final attributes before giving it back and building the reply. A call whose
// arguments run short is dropped unanswered, while failed checks and operations are answered with
// a status.
KERNEL_BEGIN

namespace {

int
drop(struct nfsrv_descript *nd, int error)
{
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	return error;
}

// Gives back the path buffer that SAVE_NAME kept past the lookup. Clearing the flag makes a second
// call do nothing, which the shared exit of rename relies on.
void
pnrel(struct name_component *cnp)
{
	if (cnp->flags & HAS_BUFFER) {
		cnp->flags &= ~HAS_BUFFER;
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	}
}

// Drops the extra reference on the starting directory that a lookup with SAVE_START leaves behind.
// Like pnrel it clears its flag, so repeating it is harmless.
void
release_start(struct lookup_request *nd)
{
	if (nd->component.flags & SAVE_START) {
		nd->component.flags &= ~SAVE_START;
		vrele(nd->start_dir);
	}
}

/* The lookup undone: abort, the parent, the object (locked or not). */
void
undo(struct lookup_request *nd, bool leaf_locked)
{
	VOP_ABORTOP(nd->dvp, &nd->component);
	pnrel(&nd->component);
	// When the name resolved to the directory itself there are two references but a single lock.
	// The parent then only loses its reference, and the leaf's vput drops the lock; two vputs
	// would unlock twice.
	if (nd->dvp == nd->vp)
		vrele(nd->dvp);
	else
		vput(nd->dvp);
	if (nd->vp != nullptr) {
		// leaf_locked must match the lookup's flags: true where LOCK_LEAF was passed, false for
		// mkdir, symlink and link, which look up without it.
		if (leaf_locked)
			vput(nd->vp);
		else
			vrele(nd->vp);
	}
	nd->vp = nullptr;
}

/* One name-space call's common state: the lookup, the handle's directory, attributes. */
struct nsop {
	// The caller sets nd, slp and p before ns_start; the defaults below let the exits run however
	// far the call got. The return codes start at 1, which marks the attributes as absent in a
	// reply.
	struct nfsrv_descript *nd;
	struct nfssvc_sock *slp;
	struct proc *p;
	struct nfsrv_args a;
	uint8_t fh[NFSX_SRVFH];
	struct mount *mp = nullptr;
	struct lookup_request nl = {};
	struct vnode *dirp = nullptr;
	struct vattr dirfor, diraft;
	int dirfor_ret = 1, diraft_ret = 1;

	/* The directory's attributes after the operation, and the directory released. */
	void dir_done()
	{
		// Clearing dirp makes a repeated call harmless. In version 2 ns_start has already released
		// it, so nothing happens here.
		if (dirp != nullptr) {
			if (a.v3)
				diraft_ret = VOP_GETATTR(dirp, &diraft, &nd->nd_cr, p);
			vrele(dirp);
			dirp = nullptr;
		}
	}
};

/*
 * Steps 1 to 3 of the pattern: the handle, the mount's write count, the name, the
 * lookup. Returns 0 with the lookup made (its error in *lerrp), or an error with nothing
 * held: 70 or a decoding error (no reply: *replyp false) or a reply status in *statusp
 * (72 or 63; *replyp true).
 */
int
ns_start(struct nsop *o, uint32_t op, uint32_t flags, int *lerrp, bool *replyp, int *statusp,
    bool write_count = true)
{
	*replyp = false;
	nfsrv_args_init(&o->a, o->nd);
	int error = o->a.fh(o->fh);
	// A bad handle length is answered with a status, and at this point no write count has been
	// taken by this function.
	if (error == EBADRPC && o->a.error == 0) {
		*replyp = true;
		*statusp = EBADRPC;
		return EBADRPC;
	}
	if (error != 0)
		return error;
	if (write_count && (error = nfsrv_begin_write(o->fh, &o->mp)) != 0)
		return error;
	uint32_t len = o->a.u32();
	if (o->a.error != 0) {
		if (o->mp != nullptr)
			vn_finished_write(o->mp, 0);
		o->mp = nullptr;
		return o->a.error;
	}
	// The write count is still held on this return; ns_fail gives it back before it builds the
	// reply.
	if (len > NFS_MAXNAMLEN) {
		*replyp = true;
		*statusp = ENAMETOOLONG;
		return ENAMETOOLONG;
	}
	// The lookup runs with the request's credentials. SAVE_NAME keeps the name buffer alive
	// because the later VFS operation is handed the same component, so a successful lookup must
	// end in pnrel.
	o->nl.component.cred = &o->nd->nd_cr;
	o->nl.component.nameiop = op;
	o->nl.component.flags = flags | SAVE_NAME;
	*lerrp = nfs_namei(&o->nl, o->fh, len, o->slp, o->nd->nd_nam, &o->a.md, &o->a.dpos,
	    &o->dirp, o->p, o->nd->nd_flag & ND_KERBAUTH, 0);
	// The name itself could not be decoded, so this is a dropped call rather than a lookup result.
	// Other lookup errors go back in *lerrp with a return of 0, and the caller answers them.
	if (*lerrp == EBADRPC) {
		if (o->dirp != nullptr)
			vrele(o->dirp);
		o->dirp = nullptr;
		if (o->mp != nullptr)
			vn_finished_write(o->mp, 0);
		o->mp = nullptr;
		return EBADRPC;
	}
	if (o->dirp != nullptr) {
		if (o->a.v3) {
			// The attributes before the operation, the first half of the consistency data. Version
			// 2 replies have no such data, so there the directory is released at once.
			o->dirfor_ret = VOP_GETATTR(o->dirp, &o->dirfor, &o->nd->nd_cr, o->p);
		} else {
			vrele(o->dirp);
			o->dirp = nullptr;
		}
	}
	return 0;
}

/* What ns_start's failure leaves to do: a reply of the status, or the error. */
int
ns_fail(struct nsop *o, int error, bool reply, int status, struct mbuf **mrq, int wccs)
{
	if (!reply)
		return drop(o->nd, error);
	struct nfsrv_reply r;
	if (o->mp != nullptr)
		vn_finished_write(o->mp, 0);
	nfsrv_reply_start(&r, o->nd, o->slp, 0, status);
	// wccs is the number of directories whose consistency data the reply must hold, 2 for rename.
	// They are sent as absent, and a bad handle length carries none.
	if (status != EBADRPC && o->a.v3)
		for (int i = 0; i < wccs; i++)
			r.wcc(1, nullptr, 1, nullptr);
	*mrq = r.mreq;
	return 0;
}

/* The object's handle and attributes (pattern step 6); the object released. */
int
made_object(struct nsop *o, struct vnode *vp, struct fhandle *fhp, struct vattr *vap)
{
	int error = nfsrv_mkfh(vp, fhp);
	if (error == 0)
		error = VOP_GETATTR(vp, vap, &o->nd->nd_cr, o->p);
	// The reference and lock are consumed on failure as well, so callers must not touch vp
	// afterwards.
	vput(vp);
	return error;
}

/* The reply of create, mknod, mkdir (and symlink in version 3). */
int
object_reply(struct nsop *o, int error, const struct fhandle *fhp, const struct vattr *vap,
    struct mbuf **mrq, bool v2_body)
{
	struct nfsrv_reply r;
	// The final attributes are read first, while the write count is still held and before the
	// reply that carries them is started.
	o->dir_done();
	if (o->mp != nullptr)
		vn_finished_write(o->mp, 0);
	nfsrv_reply_start(&r, o->nd, o->slp, NFSX_V3FH + NFSX_V3FATTR + NFSX_WCCDATA_SIZE, error);
	if (o->a.v3) {
		// fhp and vap are read only on success, which is why callers may pass records they never
		// filled in on their error paths.
		if (error == 0) {
			r.postop_fh(fhp);
			r.postop(0, vap);
		}
		r.wcc(o->dirfor_ret, &o->dirfor, o->diraft_ret, &o->diraft);
	} else if (error == 0 && v2_body) {
		r.fh(fhp);
		r.fattr(vap);
	}
	*mrq = r.mreq;
	return 0;
}

/* Replies carrying the directory's consistency data only (remove, rmdir). */
int
dir_reply(struct nsop *o, int error, struct mbuf **mrq)
{
	struct nfsrv_reply r;
	o->dir_done();
	if (o->mp != nullptr)
		vn_finished_write(o->mp, 0);
	nfsrv_reply_start(&r, o->nd, o->slp, NFSX_WCCDATA_SIZE, error);
	if (o->a.v3)
		r.wcc(o->dirfor_ret, &o->dirfor, o->diraft_ret, &o->diraft);
	*mrq = r.mreq;
	return 0;
}

// Called before each change for the vnodes it affects, so that leases other clients hold on them
// are dealt with first. The cache hint and file revision are of no use here and are discarded.
int
lease_write(struct nsop *o, struct vnode *vp)
{
	int cache;
	uint64_t frev;
	nfsrv_lease(o->nd, o->slp, o->p, vp, ND_WRITE, &cache, &frev);
	return 0;
}

// Returns 0 for the superuser and an error otherwise, so the result can serve directly as the
// call's status.
int
is_super(struct nsop *o)
{
	return suser(&o->nd->nd_cr, nullptr);
}

} // namespace

int
nfsrv_create(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nsop o;
	o.nd = nd;
	o.slp = slp;
	o.p = p;
	int lerr = 0, status = 0;
	bool reply;
	int error = ns_start(&o, CREATE, LOCK_PARENT | LOCK_LEAF, &lerr, &reply, &status);
	if (error != 0)
		return ns_fail(&o, error, reply, status, mrq, 1);
	struct fhandle fh;
	struct vattr va;
	if (lerr != 0)
		return object_reply(&o, lerr, &fh, &va, mrq, true);

	vattr_null(&va);
	uint8_t cverf[NFSX_V3CREATEVERF] = {};
	bool exclusive = false;
	int how = 0;
	if (o.a.v3) {
		how = (int)o.a.u32();
		switch (how) {
		case 1:	/* guarded */
			// The existing file decides the outcome, so the attributes are left undecoded. The
			// error then leads to the branch for existing names below, which releases the object.
			if (o.nl.vp != nullptr) {
				error = EEXIST;
				break;
			}
			[[fallthrough]];
		case 0:
			// vattr_null marked the mode as unset; 0 is the mode of a new file when the call does
			// not send one.
			va.va_mode = 0;
			o.a.sattr3(&va);
			break;
		case 2: {
			uint32_t *tl = o.a.take(NFSX_V3CREATEVERF);
			if (tl != nullptr)
				memcpy(cverf, tl, sizeof(cverf));
			// No attributes come with an exclusive create, so va_size stays unset and an existing
			// file is not truncated.
			exclusive = true;
			break;
		}
		default:
			break;
		}
		va.va_type = VREG;
	} else {
		uint32_t *tl = o.a.take(8 * NFSX_UNSIGNED);
		if (tl != nullptr) {
			uint32_t mode = ntohl(tl[0]);
			// Version 2 packs the file type into the mode word. Octal 0100644 gives table index 8
			// and permission bits 0644; an index without a type counts as a regular file.
			va.va_type = nfs_iftovt[(mode >> 12) & 0xf];
			if (va.va_type == VNON)
				va.va_type = VREG;
			va.va_mode = mode & 0xfff;
			uint32_t sz = ntohl(tl[3]);
			switch (va.va_type) {
			case VREG:
				// All ones means the client sets no size. For devices and FIFOs the same word
				// carries the device number instead.
				if (sz != 0xffffffff)
					va.va_size = (uint64_t)(int64_t)(int32_t)sz;
				break;
			case VCHR:
			case VBLK:
			case VFIFO:
				va.va_rdev = sz;
				break;
			default:
				break;
			}
		}
	}
	if (o.a.error != 0) {
		undo(&o.nl, true);
		o.dir_done();
		vn_finished_write(o.mp, 0);
		return drop(nd, o.a.error);
	}

	struct vnode *vp = nullptr;
	// error can be set here only when the name exists, so the else branch has an object to work
	// on.
	if (o.nl.vp == nullptr && error == 0) {
		if (va.va_type == VREG || va.va_type == VSOCK) {
			lease_write(&o, o.nl.dvp);
			error = VOP_CREATE(o.nl.dvp, &o.nl.vp, &o.nl.component, &va);
			// After the operation only the name buffer is still to be released here; the parent
			// directory is not touched again.
			pnrel(&o.nl.component);
			if (error == 0) {
				vp = o.nl.vp;
				if (exclusive) {
					// Cleared so that the comparison at the end is skipped: this call made the
					// file, and the verifier need not be matched against it.
					exclusive = false;
					struct vattr ev;
					vattr_null(&ev);
					uint32_t w[2];
					memcpy(w, cverf, sizeof(w));
					// The verifier is stored as the access time, where a repeated call can find
					// it. Bytes 00 00 00 01 00 00 00 02 become 1 second and 2 nanoseconds.
					ev.va_atime.tv_sec = (int32_t)ntohl(w[0]);
					ev.va_atime.tv_nsec = (int32_t)ntohl(w[1]);
					error = VOP_SETATTR(vp, &ev, &nd->nd_cr, p);
				}
			}
		} else if (va.va_type == VCHR || va.va_type == VBLK || va.va_type == VFIFO) {
			// A version 2 client asks for a FIFO as a character device with a device number of all
			// ones. It has to be recognised before the superuser check, which a FIFO does not
			// need.
			if (va.va_type == VCHR && va.va_rdev == 0xffffffff)
				va.va_type = VFIFO;
			if (va.va_type != VFIFO && (error = is_super(&o)) != 0) {
				undo(&o.nl, true);
			} else {
				lease_write(&o, o.nl.dvp);
				error = VOP_MKNOD(o.nl.dvp, &o.nl.vp, &o.nl.component, &va);
				pnrel(&o.nl.component);
				if (error == 0)
					vp = o.nl.vp;
			}
		} else {
			undo(&o.nl, true);
			error = ENXIO;
		}
	} else {
		/* The name exists. */
		vp = o.nl.vp;
		VOP_ABORTOP(o.nl.dvp, &o.nl.component);
		pnrel(&o.nl.component);
		if (o.nl.dvp == vp)
			vrele(o.nl.dvp);
		else
			vput(o.nl.dvp);
		if (error != 0) {
			vput(vp);
			// On an existing file only the size is applied, and only if the call sent one. That
			// takes write access, checked against the read-only state the lookup left in the
			// component's flags.
			vp = nullptr;
		} else if (va.va_size != (uint64_t)VNOVAL) {
			int rdonly = (o.nl.component.flags & READ_ONLY) != 0;
			error = nfsrv_access(vp, VWRITE, &nd->nd_cr, rdonly, p, 0);
			if (error == 0) {
				lease_write(&o, vp);
				struct vattr sz;
				vattr_null(&sz);
				sz.va_size = va.va_size;
				error = VOP_SETATTR(vp, &sz, &nd->nd_cr, p);
			}
			if (error != 0) {
				vput(vp);
				vp = nullptr;
			}
		}
	}
	if (vp != nullptr) {
		if (error == 0)
			error = made_object(&o, vp, &fh, &va);
		else
			vput(vp);
	}
	if (o.a.v3 && exclusive && error == 0) {
		// The access time is turned back into the 8 verifier bytes. A match means the client is
		// repeating a create that already succeeded, so it gets success; a file with another
		// access time is someone else's and yields EEXIST.
		uint32_t w[2] = {htonl((uint32_t)va.va_atime.tv_sec),
		    htonl((uint32_t)va.va_atime.tv_nsec)};
		if (memcmp(w, cverf, sizeof(w)) != 0)
			error = EEXIST;
	}
	return object_reply(&o, error, &fh, &va, mrq, true);
}

int
nfsrv_mknod(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nsop o;
	o.nd = nd;
	o.slp = slp;
	o.p = p;
	int lerr = 0, status = 0;
	bool reply;
	int error = ns_start(&o, CREATE, LOCK_PARENT | LOCK_LEAF, &lerr, &reply, &status);
	if (error != 0)
		return ns_fail(&o, error, reply, status, mrq, 1);
	struct fhandle fh;
	struct vattr va;
	if (lerr != 0)
		return object_reply(&o, lerr, &fh, &va, mrq, false);
	uint32_t t = o.a.u32();
	enum vtype vtyp = (enum vtype)nv3tov_type[t & 7];
	// The type is judged only if it was decoded; a call that ran short goes on to the common exit
	// below and is dropped.
	if (o.a.error == 0 && vtyp != VCHR && vtyp != VBLK && vtyp != VSOCK && vtyp != VFIFO) {
		undo(&o.nl, true);
		return object_reply(&o, NFSERR_BADTYPE, &fh, &va, mrq, false);
	}
	vattr_null(&va);
	va.va_mode = 0;
	o.a.sattr3(&va);
	if (vtyp == VCHR || vtyp == VBLK) {
		uint32_t major = o.a.u32(), minor = o.a.u32();
		// Packs the two numbers into one device word, with the minor split around the major. Major
		// 4 and minor 300 (0x12c) give 0x400, 0x100000 and 0x2c, together 0x10042c.
		va.va_rdev = ((major & 0xfff) << 8) | ((minor & 0xfff00) << 12) | (minor & 0xff);
	}
	if (o.a.error != 0) {
		undo(&o.nl, true);
		o.dir_done();
		vn_finished_write(o.mp, 0);
		return drop(nd, o.a.error);
	}
	va.va_type = vtyp;
	// Tested only after the arguments are decoded, so a truncated call is dropped even if the name
	// exists.
	if (o.nl.vp != nullptr) {
		undo(&o.nl, true);
		return object_reply(&o, EEXIST, &fh, &va, mrq, false);
	}
	struct vnode *vp = nullptr;
	// Sockets are made with VOP_CREATE and the other types with VOP_MKNOD; of those, only the two
	// device types require the superuser.
	if (vtyp == VSOCK) {
		lease_write(&o, o.nl.dvp);
		error = VOP_CREATE(o.nl.dvp, &o.nl.vp, &o.nl.component, &va);
		pnrel(&o.nl.component);
	} else if (vtyp != VFIFO && (error = is_super(&o)) != 0) {
		undo(&o.nl, true);
		return object_reply(&o, error, &fh, &va, mrq, false);
	} else {
		lease_write(&o, o.nl.dvp);
		error = VOP_MKNOD(o.nl.dvp, &o.nl.vp, &o.nl.component, &va);
		pnrel(&o.nl.component);
	}
	if (error == 0) {
		vp = o.nl.vp;
		error = made_object(&o, vp, &fh, &va);
	}
	return object_reply(&o, error, &fh, &va, mrq, false);
}

int
nfsrv_mkdir(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nsop o;
	o.nd = nd;
	o.slp = slp;
	o.p = p;
	int lerr = 0, status = 0;
	bool reply;
	// Without LOCK_LEAF an existing object comes back referenced but unlocked, hence the false
	// passed to undo below.
	int error = ns_start(&o, CREATE, LOCK_PARENT | CREATE_DIR, &lerr, &reply, &status);
	if (error != 0)
		return ns_fail(&o, error, reply, status, mrq, 1);
	struct fhandle fh;
	struct vattr va;
	if (lerr != 0)
		return object_reply(&o, lerr, &fh, &va, mrq, true);
	vattr_null(&va);
	if (o.a.v3) {
		va.va_mode = 0;
		o.a.sattr3(&va);
	} else {
		// The mode is the first of the version 2 attribute words; the others are not read.
		va.va_mode = o.a.u32() & 0xfff;
	}
	if (o.a.error != 0) {
		undo(&o.nl, false);
		o.dir_done();
		vn_finished_write(o.mp, 0);
		return drop(nd, o.a.error);
	}
	va.va_type = VDIR;
	if (o.nl.vp != nullptr) {
		undo(&o.nl, false);
		return object_reply(&o, EEXIST, &fh, &va, mrq, true);
	}
	lease_write(&o, o.nl.dvp);
	error = VOP_MKDIR(o.nl.dvp, &o.nl.vp, &o.nl.component, &va);
	pnrel(&o.nl.component);
	if (error == 0)
		error = made_object(&o, o.nl.vp, &fh, &va);
	return object_reply(&o, error, &fh, &va, mrq, true);
}

int
nfsrv_symlink(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nsop o;
	o.nd = nd;
	o.slp = slp;
	o.p = p;
	int lerr = 0, status = 0;
	bool reply;
	int error = ns_start(&o, CREATE, LOCK_PARENT, &lerr, &reply, &status);
	if (error != 0)
		return ns_fail(&o, error, reply, status, mrq, 1);
	struct fhandle fh;
	struct vattr va;
	if (lerr != 0)
		return object_reply(&o, lerr, &fh, &va, mrq, false);
	vattr_null(&va);
	uint32_t len;
	// The versions order their arguments differently: version 3 sends attributes before the target
	// path, version 2 after it. The length is checked before it sizes the allocation, and one that
	// is too long gets a status in version 3 but drops a version 2 call.
	if (o.a.v3) {
		va.va_mode = 0;
		o.a.sattr3(&va);
		len = o.a.u32();
		if (o.a.error == 0 && len > MAXPATHLEN) {
			undo(&o.nl, false);
			return object_reply(&o, ENAMETOOLONG, &fh, &va, mrq, false);
		}
	} else {
		len = o.a.u32();
		if (o.a.error == 0 && len > MAXPATHLEN)
			o.a.error = ENAMETOOLONG;
	}
	char *text = nullptr;
	if (o.a.error == 0) {
		text = static_cast<char *>(malloc(len + 1, M_TEMP, M_WAITOK));
		struct iovec iv = {text, len};
		struct uio uio = {&iv, 1, 0, len, UIO_SYSSPACE, UIO_READ, nullptr};
		o.a.error = nfsm_mbuftouio(&o.a.md, &uio, (int)len, &o.a.dpos);
		// The extra byte of the allocation holds this terminator, as VOP_SYMLINK takes the target
		// as a string and the message carries only its length.
		text[len] = '\0';
		if (!o.a.v3) {
			uint32_t *tl = o.a.take(8 * NFSX_UNSIGNED);
			if (tl != nullptr)
				va.va_mode = ntohl(tl[0]) & 0xffff;
		}
	}
	if (o.a.error != 0) {
		free(text, M_TEMP);
		undo(&o.nl, false);
		o.dir_done();
		vn_finished_write(o.mp, 0);
		return drop(nd, o.a.error);
	}
	if (o.nl.vp != nullptr) {
		free(text, M_TEMP);
		undo(&o.nl, false);
		return object_reply(&o, EEXIST, &fh, &va, mrq, false);
	}
	va.va_type = VLNK;
	lease_write(&o, o.nl.dvp);
	error = VOP_SYMLINK(o.nl.dvp, &o.nl.vp, &o.nl.component, &va, text);
	pnrel(&o.nl.component);
	free(text, M_TEMP);
	if (error == 0) {
		// The version 2 reply is a bare status, so the new link only has to be released.
		if (o.a.v3)
			error = made_object(&o, o.nl.vp, &fh, &va);
		else
			vput(o.nl.vp);
	}
	return object_reply(&o, error, &fh, &va, mrq, false);
}

namespace {

/*
 * REMOVE (dir clear) and RMDIR: the leaf looked up for deletion, refused when it is a
 * mount's root, for REMOVE a directory unless the caller is the superuser, for RMDIR
 * anything but a directory or the lookup's own parent; else removed.
 */
int
ns_delete(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq, bool dir)
{
	struct nsop o;
	o.nd = nd;
	o.slp = slp;
	o.p = p;
	int lerr = 0, status = 0;
	bool reply;
	int error = ns_start(&o, DELETE, LOCK_PARENT | LOCK_LEAF, &lerr, &reply, &status);
	if (error != 0)
		return ns_fail(&o, error, reply, status, mrq, 1);
	if (lerr != 0)
		return dir_reply(&o, lerr, mrq);
	struct vnode *vp = o.nl.vp;
	// Both vnodes are locked here. RMDIR of "." is caught by the parent and the object being the
	// same vnode, a case undo also handles.
	if (dir && vp->v_type != VDIR)
		error = ENOTDIR;
	else if (dir && o.nl.dvp == vp)
		error = EINVAL;
	else if (!dir && vp->v_type == VDIR)
		error = is_super(&o);
	if (error == 0 && (vp->v_flag & VROOT))
		error = EBUSY;
	if (error != 0) {
		undo(&o.nl, true);
	} else {
		// Removal changes the directory and the object's link count, so both get the lease check.
		lease_write(&o, o.nl.dvp);
		lease_write(&o, vp);
		error = dir ? VOP_RMDIR(o.nl.dvp, vp, &o.nl.component) :
		    VOP_REMOVE(o.nl.dvp, vp, &o.nl.component);
		pnrel(&o.nl.component);
	}
	return dir_reply(&o, error, mrq);
}

} // namespace

int
nfsrv_remove(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	return ns_delete(nd, slp, p, mrq, false);
}

int
nfsrv_rmdir(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	return ns_delete(nd, slp, p, mrq, true);
}

int
nfsrv_rename(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nsop f;
	f.nd = nd;
	f.slp = slp;
	f.p = p;
	// The first lookup runs on the request's credentials and may change the uid in them. It is
	// kept so that the second lookup starts from the caller's own.
	uint32_t saved_uid = nd->nd_cr.cr_uid;
	int lerr = 0, status = 0;
	bool reply;
	// The source is looked up without locks, with only references on parent and object, so the
	// target can be locked later without holding a source lock. SAVE_START adds a reference on the
	// starting directory.
	int error = ns_start(&f, DELETE, WANT_PARENT | SAVE_START, &lerr, &reply, &status);
	if (error != 0)
		return ns_fail(&f, error, reply, status, mrq, 2);
	struct nfsrv_reply r;
	struct vattr tdirfor, tdiraft;
	int tdirfor_ret = 1, tdiraft_ret = 1;
	struct vnode *tdirp = nullptr;
	if (lerr != 0) {
		f.dir_done();
		vn_finished_write(f.mp, 0);
		nfsrv_reply_start(&r, nd, slp, 2 * NFSX_WCCDATA_SIZE, lerr);
		if (f.a.v3) {
			r.wcc(f.dirfor_ret, &f.dirfor, 1, nullptr);
			r.wcc(1, nullptr, 1, nullptr);
		}
		*mrq = r.mreq;
		return 0;
	}
	struct vnode *fvp = f.nl.vp;
	uint8_t tfh[NFSX_SRVFH];
	// Undoes the source lookup with plain vrele because nothing there is locked. Name buffer and
	// starting directory are left out, since the shared exit releases them itself.
	auto source_done = [&] {
		VOP_ABORTOP(f.nl.dvp, &f.nl.component);
		vrele(f.nl.dvp);
		vrele(fvp);
	};
	auto release_all_source = [&] {
		release_start(&f.nl);
		pnrel(&f.nl.component);
	};
	// The cursor now stands behind the source name, so the target's handle and name length come
	// next.
	error = f.a.fh(tfh);
	uint32_t tlen = 0;
	if (error == 0)
		tlen = f.a.u32();
	if (error == 0 && f.a.error != 0)
		error = f.a.error;
	if (error == EBADRPC && f.a.error == 0) {
		source_done();
		release_all_source();
		f.dir_done();
		vn_finished_write(f.mp, 0);
		nfsrv_reply_start(&r, nd, slp, 0, EBADRPC);
		*mrq = r.mreq;
		return 0;
	}
	if (error != 0 || (!f.a.v3 && tlen > NFS_MAXNAMLEN)) {
		source_done();
		release_all_source();
		f.dir_done();
		vn_finished_write(f.mp, 0);
		return drop(nd, error != 0 ? error : ENAMETOOLONG);
	}
	nd->nd_cr.cr_uid = saved_uid;
	struct lookup_request tl = {};
	tl.component.cred = &nd->nd_cr;
	tl.component.nameiop = RENAME;
	tl.component.flags = LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START | SAVE_NAME;
	error = nfs_namei(&tl, tfh, tlen, slp, nd->nd_nam, &f.a.md, &f.a.dpos, &tdirp, p,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (tdirp != nullptr) {
		if (f.a.v3) {
			tdirfor_ret = VOP_GETATTR(tdirp, &tdirfor, &nd->nd_cr, p);
		} else {
			vrele(tdirp);
			tdirp = nullptr;
		}
	}
	if (error != 0) {
		source_done();
		goto out1;
	}
	{
		struct vnode *tdvp = tl.dvp, *tvp = tl.vp;
		bool v3 = f.a.v3;
		if (tvp != nullptr) {
			// Directory and non-directory cannot replace each other. The versions get different
			// codes because version 2 has no status for a cross-device or an invalid-argument
			// error; ENOTEMPTY stands in for those.
			if (fvp->v_type == VDIR && tvp->v_type != VDIR)
				error = v3 ? EEXIST : EISDIR;
			else if (fvp->v_type != VDIR && tvp->v_type == VDIR)
				error = v3 ? EEXIST : ENOTDIR;
			if (error == 0 && tvp->v_type == VDIR && tvp->v_mountedhere != nullptr)
				error = v3 ? EXDEV : ENOTEMPTY;
		}
		if (error == 0 && fvp->v_type == VDIR && fvp->v_mountedhere != nullptr)
			error = v3 ? EXDEV : ENOTEMPTY;
		if (error == 0 && fvp->v_mount != tdvp->v_mount)
			error = v3 ? EXDEV : ENOTEMPTY;
		// A directory cannot be moved into itself.
		if (error == 0 && fvp == tdvp)
			error = v3 ? EINVAL : ENOTEMPTY;
		/* The same name in the same directory: nothing to do. */
		bool noop = false;
		// Overrides an error found above. Object, parent and name must all agree: two hard links
		// to one file under different names still go to VOP_RENAME.
		if (fvp == tvp && f.nl.dvp == tdvp &&
		    f.nl.component.name_len == tl.component.name_len &&
		    memcmp(f.nl.component.name_ptr, tl.component.name_ptr,
		    (size_t)f.nl.component.name_len) == 0) {
			error = 0;
			noop = true;
		}
		if (error == 0 && !noop) {
			lease_write(&f, f.nl.dvp);
			lease_write(&f, tdvp);
			if (tvp != nullptr)
				lease_write(&f, tvp);
			// The operation takes over the references and locks of all four vnodes, so nothing is
			// released after it. The other branch has to do that itself.
			error = VOP_RENAME(f.nl.dvp, fvp, &f.nl.component, tdvp, tvp,
			    &tl.component);
		} else {
			VOP_ABORTOP(tdvp, &tl.component);
			if (tdvp == tvp)
				vrele(tdvp);
			else
				vput(tdvp);
			if (tvp != nullptr)
				vput(tvp);
			source_done();
		}
		release_start(&tl);
		pnrel(&tl.component);
	}
out1:
	// The source name must stay in its buffer until here, because the comparison and the rename
	// above both use it.
	release_start(&f.nl);
	pnrel(&f.nl.component);
	// Still set only when the jump came from a failed target lookup that kept its buffer; the
	// normal path has cleared the flag.
	if (tl.component.flags & HAS_BUFFER)
		pnrel(&tl.component);
	f.dir_done();
	if (tdirp != nullptr) {
		tdiraft_ret = VOP_GETATTR(tdirp, &tdiraft, &nd->nd_cr, p);
		vrele(tdirp);
	}
	vn_finished_write(f.mp, 0);
	nfsrv_reply_start(&r, nd, slp, 2 * NFSX_WCCDATA_SIZE, error);
	if (f.a.v3) {
		r.wcc(f.dirfor_ret, &f.dirfor, f.diraft_ret, &f.diraft);
		r.wcc(tdirfor_ret, &tdirfor, tdiraft_ret, &tdiraft);
	}
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_link(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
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
	struct nsop o;
	o.nd = nd;
	o.slp = slp;
	o.p = p;
	if ((error = nfsrv_begin_write(fh, &o.mp)) != 0)
		return drop(nd, error);
	/* The directory handle and name follow: decoded by ns_start without a second count. */
	nd->nd_md = a.md;
	nd->nd_dpos = a.dpos;
	struct vnode *vp;
	int rdonly;
	struct vattr at;
	int getret = 1;
	// The file comes back referenced but unlocked, so the lookup of the new name can lock its
	// directory with no other vnode lock held.
	error = nfsrv_fhtovp(fh, 0, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error != 0) {
		vn_finished_write(o.mp, 0);
		nfsrv_reply_start(&r, nd, slp, 2 * NFSX_UNSIGNED, error);
		if (a.v3) {
			r.postop(1, nullptr);
			r.wcc(1, nullptr, 1, nullptr);
		}
		*mrq = r.mreq;
		return 0;
	}
	// Hard links to directories are left to the superuser, as they can form cycles in the tree.
	if (vp->v_type == VDIR && (error = is_super(&o)) != 0) {
		vrele(vp);
		vn_finished_write(o.mp, 0);
		nfsrv_reply_start(&r, nd, slp, 0, error);
		if (a.v3) {
			r.postop(1, nullptr);
			r.wcc(1, nullptr, 1, nullptr);
		}
		*mrq = r.mreq;
		return 0;
	}
	struct mount *mp = o.mp;
	int lerr = 0, status = 0;
	bool reply;
	error = ns_start(&o, CREATE, LOCK_PARENT, &lerr, &reply, &status, false);
	o.mp = mp;
	if (error != 0) {
		vrele(vp);
		return ns_fail(&o, error, reply, status, mrq, 0);
	}
	error = lerr;
	if (error == 0) {
		// A link cannot replace an existing name, nor point into another file system, since a
		// directory entry holds only a file number of its own.
		if (o.nl.vp != nullptr)
			error = EEXIST;
		else if (vp->v_mount != o.nl.dvp->v_mount)
			error = EXDEV;
		if (error != 0) {
			undo(&o.nl, false);
		} else {
			lease_write(&o, vp);
			lease_write(&o, o.nl.dvp);
			error = VOP_LINK(o.nl.dvp, vp, &o.nl.component);
			pnrel(&o.nl.component);
		}
	}
	// Read after the link and on failure too, so the attributes show the link count as it now
	// stands. vp must keep its reference until then.
	if (a.v3)
		getret = VOP_GETATTR(vp, &at, &nd->nd_cr, p);
	vrele(vp);
	o.dir_done();
	vn_finished_write(o.mp, 0);
	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + NFSX_WCCDATA_SIZE, error);
	if (a.v3) {
		r.postop(getret, &at);
		r.wcc(o.dirfor_ret, &o.dirfor, o.diraft_ret, &o.diraft);
	}
	*mrq = r.mreq;
	return 0;
}

KERNEL_END
