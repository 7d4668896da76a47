// Replies from an NFS server through the client. The first byte picks what meets the
// reply: bits 0-2 a call (0 GETATTR, 1 SETATTR, 2 ACCESS, 3 PATHCONF, 4 FSINFO,
// 5 FSSTAT, 7 one of the file calls named by the third byte) that is built, sent and
// left outstanding, whose reply goes through the transport's reception and matching
// (nfs_reply), the request layer's status handling and the call's own decoder; 6 the
// reply header and a body walk alone. Bit 3
// version 3, bit 4 a stream socket (the reply behind a record mark), bit 5 the reply's
// own xid kept (else the call's put in), bit 6 Kerberos (in the walk a 12-byte verifier
// goes into the nickname cache) and bit 7 leases: in the walk the lease words; with a call
// a version 3 lease mount whose two nodes hold leases (the call's node a write lease, the
// file a read lease, their handles 28 bytes), the reply's lease words recorded by the
// client and a call from the server (an EVICTED callback) taken by the lease client.
// The second byte cuts the reply into mbufs; the rest is the reply from its xid on.
// The file calls (third byte, low four bits): 0 READ, 1 WRITE, 2 COMMIT, 3 READLINK,
// 4 READDIR and 5 READDIRPLUS into a directory block, 6 LOOKUP, 7 CREATE, 8 MKDIR,
// 9 SYMLINK, 10 MKNOD, 11 REMOVE, 12 RMDIR, 13 RENAME, 14 LINK, 15 the lookup of a
// name alone; bit 4 an exclusive create, bit 5 a lookup for create.
// After each input no buffer is out, no request is queued, every node taken is given
// back and every output stays within its buffer; the lease queue is whole, in expiry
// order, and an evicted node is queued with its lease ended.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "kern/callout.h"
#include "kern/hooks.h"
#include "kern/subr.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfsrv.h"
#include "nfs/nqnfs.h"

using namespace vx;

namespace {

/* The socket's far end: what the client sent last, and the reply it is to receive. */
uint32_t g_xid;
bool g_sent;
std::vector<uint8_t> g_reply;
size_t g_at;
bool g_stream;
bool g_patch;	/* the call's xid goes into the reply at its first reception */
uint8_t g_cuts;

/* Nodes the client may take: the call's own two and those made from handles it decodes. */
struct FuzzNode {
	struct vnode v;
	struct nfsnode n;
	struct vattr va;
};
constexpr int kNodes = 8;
FuzzNode g_nodes[2 + kNodes];	/* 0 the call's node, 1 a file in it */

} // namespace

/* The kernel around the client, as far as one call needs it. */
namespace vx {
uint32_t arc4random(void) { return 0x9e3779b9; }
struct timeval mono_time;
int lbolt;
struct proc proc0;
vop_t *spec_vnodeop_p, *spec_nfsv2nodeop_p, *fifo_nfsv2nodeop_p;
void *hashinit(u_int, int, struct malloc_type *, int, u_long *) { std::abort(); }
void hashdone(void *, struct malloc_type *) { std::abort(); }
void *exithook_establish(void (*)(struct proc *, void *), void *) { return nullptr; }
/* Neither the buffer layer, the kqueue poller nor the nfsio threads are linked. */
int nfs_vinvalbuf(struct vnode *, int, struct ucred *, struct proc *, int) { return 0; }
void nfs_kqinit(void) {}
void nfs_iodinit(void) {}
struct session *tprintf_open(struct proc *) { return nullptr; }
void tprintf_close(struct session *) {}
void tprintf(struct session *, const char *, ...) {}
void
vattr_null(struct vattr *vap)
{
	std::memset(vap, 0xff, sizeof *vap);
	vap->va_type = VNON;
}
int socreate(int, struct socket **, int, int, struct proc *) { return EINTR; }
int soconnect(struct socket *, struct mbuf *, struct proc *) { return EINTR; }
int soclose(struct socket *) { return 0; }
int soshutdown(struct socket *, int) { return 0; }
int sobind(struct socket *, struct mbuf *, struct proc *) { return EINTR; }
int sosetopt(struct socket *, int, int, struct mbuf *m) { m_freem(m); return 0; }
int soreserve(struct socket *, u_long, u_long) { return 0; }
int
sosend(struct socket *so, struct mbuf *, struct uio *, struct mbuf *top, struct mbuf *control,
    int, struct proc *)
{
	uint32_t w[2] = {0, 0};
	m_copydata(top, 0, top->m_pkthdr.len < 8 ? top->m_pkthdr.len : 8, w);
	g_xid = so->so_socktype == SOCK_STREAM ? w[1] : w[0];
	g_sent = true;
	m_freem(top);
	m_freem(control);
	return 0;
}
/* The reply once, then nothing: the outstanding request is ended as a soft timeout. */
int
soreceive(struct socket *so, struct mbuf **paddr, struct uio *uio, struct mbuf **mp0,
    struct mbuf **controlp, int *flagsp)
{
	if (paddr != nullptr)
		*paddr = nullptr;
	if (controlp != nullptr)
		*controlp = nullptr;
	if (mp0 != nullptr)
		*mp0 = nullptr;
	size_t left = g_reply.size() - g_at;
	if (uio->uio_resid == 0)
		return 0;
	if (!g_sent || left == 0) {
		if (struct nfsreq *rep = tailq_first(&nfs_reqq))
			rep->r_flags |= R_SOFTTERM;
		return EWOULDBLOCK;
	}
	if (g_patch) {
		std::memcpy(g_reply.data() + (g_stream ? 4 : 0), &g_xid, 4);
		g_patch = false;
	}
	size_t n = so->so_socktype == SOCK_STREAM && uio->uio_resid < left ? uio->uio_resid : left;
	if (mp0 != nullptr) {
		*mp0 = netfuzz::chain(g_reply.data() + g_at, n, g_cuts, nullptr);
	} else {
		/* A stream's record mark, read into the caller's word. */
		if (uio->uio_iovcnt != 1 || uio->uio_iov->iov_len < n)
			std::abort();
		std::memcpy(uio->uio_iov->iov_base, g_reply.data() + g_at, n);
	}
	g_at += n;
	uio->uio_resid -= (uint32_t)n;
	if (flagsp != nullptr)
		*flagsp |= MSG_EOR;
	return 0;
}
int
ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	time.tv_sec++;	/* every wait of the client ends by its clock */
	return EWOULDBLOCK;
}
void wakeup(const volatile void *) {}
void callout_stop(struct callout *) {}
void log(int, const char *, ...) {}
void cache_purge1(struct vnode *, const void *, int) {}
struct vnode *checkalias(struct vnode *, dev_t, struct mount *) { return nullptr; }
/* References are counted: every node a call takes must be given back. */
void
vrele(struct vnode *vp)
{
	if (--vp->v_usecount < 0)
		abort();
}
void vput(struct vnode *vp) { vrele(vp); }
void vref(struct vnode *vp) { vp->v_usecount++; }
void vgone(struct vnode *) {}
TailQHead<in_ifaddr> in_ifaddrhead;
struct pool_cache pnbuf_cache;
const uint32_t vttoif_tab[VNODE_NTYPES] = {
	0, 0100000, 0040000, 0060000, 0020000, 0120000, 0140000, 0010000, 0160000,
};
void knote(struct knote *, long) {}
void cache_enter(struct vnode *, struct vnode *, struct name_component *) {}
int cache_lookup_raw(struct vnode *, struct vnode **vpp, struct name_component *)
{
	*vpp = nullptr;
	return -1;
}
uint32_t
namei_hash(const char *name, const char **ep)
{
	uint32_t h = 0;
	for (; *name != '\0' && *name != '/'; name++)
		h = h * 33 + (uint8_t)*name;
	if (ep != nullptr)
		*ep = name;
	return h;
}
struct ucred *
crdup(const struct ucred *cr)
{
	struct ucred *n = static_cast<struct ucred *>(std::malloc(sizeof *n));
	*n = *cr;
	n->cr_ref = 1;
	return n;
}
void
crfree(struct ucred *cr)
{
	if (--cr->cr_ref == 0)
		std::free(cr);
}
void uvm_swapin(struct lwp *) {}
/* A handle from a reply names the call's nodes again or a node of its own. */
int
nfs_nget1(struct mount *mp, const uint8_t *fh, int fhsize, struct nfsnode **npp, int)
{
	if (fhsize < 1 || fhsize > NFS_INLINEFH)
		abort();
	FuzzNode *free_node = nullptr;
	for (FuzzNode &f : g_nodes) {
		if (f.v.v_usecount > 0 && f.v.v_mount == mp && f.n.n_fhsize == fhsize &&
		    std::memcmp(f.n.n_fhp, fh, (size_t)fhsize) == 0) {
			f.v.v_usecount++;
			*npp = &f.n;
			return 0;
		}
		if (&f >= &g_nodes[2] && f.v.v_usecount == 0 && free_node == nullptr)
			free_node = &f;
	}
	if (free_node == nullptr)
		return ENFILE;
	FuzzNode &f = *free_node;
	f.v = {};
	f.n = {};
	f.va = {};
	f.v.v_mount = mp;
	f.v.v_data = &f.n;
	f.v.v_type = VNON;
	f.v.v_usecount = 1;
	f.n.n_vnode = &f.v;
	f.n.n_vattr = &f.va;
	f.n.n_fhp = f.n.n_fh;
	std::memcpy(f.n.n_fh, fh, (size_t)fhsize);
	f.n.n_fhsize = (int16_t)fhsize;
	f.n.n_accstamp = -1;
	*npp = &f.n;
	return 0;
}
/* The node cache without locks, as the lease callback asks it. */
struct nfsnode *
nfs_nfind(struct mount *mp, const uint8_t *fh, int fhsize)
{
	for (FuzzNode &f : g_nodes)
		if (f.v.v_usecount > 0 && f.v.v_mount == mp && f.n.n_fhsize == fhsize &&
		    std::memcmp(f.n.n_fhp, fh, (size_t)fhsize) == 0)
			return &f.n;
	return nullptr;
}
/*
 * The lease daemon's unmount and vnode work is not driven, and of the server's intake only
 * the call parser is (for callbacks).
 */
struct lock syncer_lock;
int lockmgr(struct lock *, unsigned int, struct simplelock *) { abort(); }
int vfs_busy(struct mount *, int, struct simplelock *) { abort(); }
int dounmount(struct mount *, int, struct proc *) { abort(); }
int vget(struct vnode *, int) { abort(); }
struct pool nfs_srvdesc_pool;
void *pool_get(struct pool *, int) { abort(); }
void pool_put(struct pool *, void *) { abort(); }
int nfsd_head_flag;
SListHead<nfsd> nfsd_idle_head;
TailQHead<nfssvc_sock> nfssvc_sockpending;
/* Only the RPC layer below the buffer layer is driven. */
int nfs_bioread(struct vnode *, struct uio *, int, struct ucred *, int) { abort(); }
int nfs_setattrrpc(struct vnode *, struct vattr *, struct ucred *, struct proc *) { return 0; }
int VOP_ACCESS(struct vnode *, int, struct ucred *, struct proc *) { return 0; }
int VOP_GETATTR(struct vnode *, struct vattr *, struct ucred *, struct proc *) { return EIO; }
int VOP_FSYNC(struct vnode *, struct ucred *, int, off_t, off_t, struct proc *) { return 0; }
int
VOP_ABORTOP(struct vnode *, struct name_component *cnp)
{
	if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	return 0;
}
int vn_lock(struct vnode *, int) { return 0; }
int VOP_UNLOCK(struct vnode *, int) { return 0; }
int VOP_PUTPAGES(struct vnode *, off_t, off_t, int) { return 0; }
int VOP_READDIR(struct vnode *, struct uio *, struct ucred *, int *, off_t **, int *)
{
	return EOPNOTSUPP;
}
void uvm_vnp_setsize(struct vnode *, uint64_t) {}
void lockinit(struct lock *, int, const char *, int, int) {}
int lockstatus(struct lock *) { return LK_REQ_EXCLUSIVE; }
} // namespace vx

namespace {

void
walk_body(struct mbuf **md, caddr_t *dpos, bool v3)
{
	char buf[128];
	for (int item = 0; item < 64; item++) {
		uint32_t *tl;
		if (nfsm_dissect(md, dpos, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl)) != 0)
			return;
		uint32_t w = ntohl(*tl);
		switch (w & 3) {
		case 0:
			if (nfsm_dissect(md, dpos, v3 ? NFSX_V3FATTR : NFSX_V2FATTR,
			    reinterpret_cast<caddr_t *>(&tl)) != 0)
				return;
			break;
		case 1: {
			/* An opaque item: its length from the wire, into a bounded area. */
			uint32_t n;
			if (nfsm_dissect(md, dpos, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl)) != 0)
				return;
			n = ntohl(*tl);
			if (n > sizeof buf)
				return;
			struct iovec iov = { buf, (uint32_t)sizeof buf };
			struct uio uio {};
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_resid = sizeof buf;
			uio.uio_space = UIO_SYSSPACE;
			uio.uio_direction = UIO_READ;
			if (nfsm_mbuftouio(md, &uio, (int)n, dpos) != 0)
				return;
			break;
		}
		case 2:
			if (nfs_adv(md, dpos, (int)((w >> 2) & 0x3ff) * 4, nfsm_left(*md, *dpos)) != 0)
				return;
			break;
		default:
			if (nfsm_dissect(md, dpos, (int)((w >> 2) & 0xff), reinterpret_cast<caddr_t *>(&tl)) != 0)
				return;
			break;
		}
	}
}

/* The reply header and a body walk, without a call. */
void
header_walk(uint8_t ctl, const uint8_t *data, size_t size, uint8_t cuts)
{
	struct nfsmount nm {};
	nm.nm_flag = ((ctl & 0x08) ? NFSMNT_NFSV3 : 0) | ((ctl & 0x40) ? NFSMNT_KERB : 0) |
	    ((ctl & 0x80) ? NFSMNT_NQNFS : 0);
	tailq_init(&nm.nm_uidlruhead);
	struct mbuf *m = netfuzz::chain(data, size, cuts, nullptr);
	if (m == nullptr)
		return;
	/* A Kerberos verifier goes into the mount's nickname cache under this user. */
	struct ucred cr {};
	cr.cr_uid = 1000;
	uint8_t key[2] = {1, 2};
	struct mbuf *md = m;
	caddr_t dpos = m->m_data;
	uint32_t *tl;
	uint32_t status;
	if (nfsm_dissect(&md, &dpos, 2 * NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl)) == 0 &&
	    tl[1] == rpc_reply && nfs_replyhead(&nm, &md, &dpos, &status, false, &cr, key) == 0) {
		if (status != 0)
			(void)nfs_maperror(status);
		walk_body(&md, &dpos, (nm.nm_flag & NFSMNT_NFSV3) != 0);
	}
	if (nm.nm_numuids > 1)
		std::abort();
	nfs_freenickauth(&nm);
	m_freem(m);
}

/* A uio over buf for a call of its own direction. */
void
set_uio(struct uio *uio, struct iovec *iov, void *buf, size_t len, off_t off, enum uio_rw dir)
{
	iov->iov_base = buf;
	iov->iov_len = (uint32_t)len;
	*uio = {};
	uio->uio_iov = iov;
	uio->uio_iovcnt = 1;
	uio->uio_resid = (uint32_t)len;
	uio->uio_offset = off;
	uio->uio_space = UIO_SYSSPACE;
	uio->uio_direction = dir;
	uio->uio_procp = &proc0;
}

/* What a uio moved stays within the buffer it was given. */
void
check_uio(const struct uio &uio, const struct iovec &iov, const uint8_t *buf, size_t len)
{
	if (uio.uio_resid > len || static_cast<uint8_t *>(iov.iov_base) != buf + (len - uio.uio_resid))
		abort();
}

/* A directory block: whole records of names 1 to 255 bytes, none across a fragment. */
void
check_block(const uint8_t *blk, size_t used)
{
	size_t at = 0;
	while (at < used) {
		uint16_t rl;
		std::memcpy(&rl, blk + at + 4, sizeof rl);
		uint8_t namlen = blk[at + 7];
		if (rl < NFS_DIRHDSIZ || (rl & 7) != 0 || at + rl > used ||
		    at / NFS_DIRFRAGSIZ != (at + rl - 1) / NFS_DIRFRAGSIZ || namlen == 0 ||
		    NFS_DIRHDSIZ + namlen + 1u > rl || blk[at + NFS_DIRHDSIZ + namlen] != 0)
			abort();
		at += rl;
	}
}

/* A component for a vnode operation, in a path buffer the operation may free. */
struct name_component
component(int op, uint32_t flags, struct ucred *cred)
{
	struct name_component cn {};
	cn.nameiop = (uint32_t)op;
	/* As namei hands it over: the buffer is the caller's to give back. */
	cn.flags = flags | IS_LAST | HAS_BUFFER;
	cn.proc = &proc0;
	cn.cred = cred;
	cn.path_buf = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
	std::strcpy(cn.path_buf, "name");
	cn.name_ptr = cn.path_buf;
	cn.name_len = 4;
	cn.hash = namei_hash(cn.name_ptr, nullptr);
	return cn;
}

/* One of the file calls, through its vnode operation or its RPC, met by the reply. */
void
file_call(int op, struct vnode *vp, struct vnode *fvp, bool v3, struct ucred *cred)
{
	static std::vector<uint8_t> buf;
	struct uio uio;
	struct iovec iov;
	struct vnode *dvp = vp;
	struct vnode *newvp = nullptr;
	struct vattr va;
	vattr_null(&va);
	va.va_mode = 0644;
	va.va_type = VREG;
	va.va_vaflags = (op & 0x10) ? VA_EXCLUSIVE : 0;
	switch (op & 15) {
	case 0:	/* READ of 4096 at 8192 */
	case 1:	/* WRITE */
	case 2:	/* COMMIT */
	case 3:	/* READLINK */
		vp->v_type = (op & 15) == 3 ? VLNK : VREG;
		break;
	default:
		vp->v_type = VDIR;
	}
	VTONFS(vp)->n_vattr->va_type = vp->v_type;
	switch (op & 15) {
	case 0:
		buf.assign(4096, 0);
		set_uio(&uio, &iov, buf.data(), buf.size(), 8192, UIO_READ);
		(void)nfs_readrpc(vp, &uio);
		check_uio(uio, iov, buf.data(), buf.size());
		break;
	case 1: {
		buf.assign(3000, 0x5a);
		set_uio(&uio, &iov, buf.data(), buf.size(), 0, UIO_WRITE);
		int iomode = (op & 0x10) ? NFSV3WRITE_FILESYNC : NFSV3WRITE_UNSTABLE;
		bool stale = false;
		(void)nfs_writerpc(vp, &uio, &iomode, false, &stale);
		check_uio(uio, iov, buf.data(), buf.size());
		break;
	}
	case 2:
		if (v3) {
			VFSTONFS(vp->v_mount)->nm_iflag |= NFSMNT_HASWRITEVERF;
			(void)nfs_commit(vp, 0, 8192, &proc0);
		}
		break;
	case 3:
		buf.assign(NFS_LINKBLKSIZ, 0);
		set_uio(&uio, &iov, buf.data(), buf.size(), 0, UIO_READ);
		(void)nfs_readlinkrpc(vp, &uio, cred);
		check_uio(uio, iov, buf.data(), buf.size());
		break;
	case 4:
	case 5:
		buf.assign(NFS_DIRBLKSIZ * 16, 0xee);
		set_uio(&uio, &iov, buf.data(), buf.size(), 0, UIO_READ);
	{
		int error = (op & 15) == 4 || !v3 ? nfs_readdirrpc(vp, &uio, cred)
		    : nfs_readdirplusrpc(vp, &uio, cred);
		check_uio(uio, iov, buf.data(), buf.size());
		/* A failed fill leaves a block nobody reads. */
		if (error == 0)
			check_block(buf.data(), buf.size() - uio.uio_resid);
	}
		break;
	case 6: {
		struct name_component cn = component((op & 0x20) ? CREATE : LOOKUP, LOCK_PARENT, cred);
		struct vop_lookup_args a {};
		a.a_dvp = dvp;
		a.a_vpp = &newvp;
		a.a_cnp = &cn;
		(void)nfs_lookup(&a);
		if (newvp == dvp)
			vrele(newvp);
		else if (newvp != nullptr)
			vput(newvp);
		pool_cache_put(&pnbuf_cache, cn.path_buf);
		break;
	}
	case 7:
	case 8:
	case 9:
	case 10: {
		struct name_component cn = component(CREATE, LOCK_PARENT | SAVE_NAME, cred);
		vref(dvp);
		if ((op & 15) == 7) {
			struct vop_create_args a {};
			a.a_dvp = dvp;
			a.a_vpp = &newvp;
			a.a_cnp = &cn;
			a.a_vap = &va;
			(void)nfs_create(&a);
		} else if ((op & 15) == 8) {
			va.va_type = VDIR;
			struct vop_mkdir_args a {};
			a.a_dvp = dvp;
			a.a_vpp = &newvp;
			a.a_cnp = &cn;
			a.a_vap = &va;
			(void)nfs_mkdir(&a);
		} else if ((op & 15) == 9) {
			va.va_type = VLNK;
			static char target[] = "../some/where";
			struct vop_symlink_args a {};
			a.a_dvp = dvp;
			a.a_vpp = &newvp;
			a.a_cnp = &cn;
			a.a_vap = &va;
			a.a_target = target;
			(void)nfs_symlink(&a);
		} else {
			va.va_type = (op & 0x10) ? VFIFO : VCHR;
			va.va_rdev = makedev(18, 515);
			struct vop_mknod_args a {};
			a.a_dvp = dvp;
			a.a_vpp = &newvp;
			a.a_cnp = &cn;
			a.a_vap = &va;
			(void)nfs_mknod(&a);
		}
		if (newvp != nullptr)
			vput(newvp);
		break;
	}
	case 11:
		(void)nfs_removerpc(dvp, "name", 4, cred, &proc0);
		break;
	case 12: {
		struct name_component cn = component(DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, cred);
		vref(dvp);
		vref(fvp);
		fvp->v_type = VDIR;
		struct vop_rmdir_args a {};
		a.a_dvp = dvp;
		a.a_vp = fvp;
		a.a_cnp = &cn;
		(void)nfs_rmdir(&a);
		break;
	}
	case 13:
		(void)nfs_renamerpc(dvp, "name", 4, dvp, "other", 5, cred, &proc0);
		break;
	case 14: {
		struct name_component cn = component(CREATE, LOCK_PARENT | SAVE_NAME, cred);
		vref(dvp);
		struct vop_link_args a {};
		a.a_dvp = dvp;
		a.a_vp = fvp;
		a.a_cnp = &cn;
		(void)nfs_link(&a);
		break;
	}
	default: {
		struct nfsnode *np = nullptr;
		(void)nfs_lookitup(dvp, "name", 4, cred, &proc0, &np);
		if (np != nullptr)
			vput(NFSTOV(np));
	}
	}
}

/* The mount's lease queue: linked both ways, in expiry order, evicted nodes ended. */
void
check_leases(struct nfsmount *nmp)
{
	struct nfsnode *head = reinterpret_cast<struct nfsnode *>(&nmp->nm_timerhead);
	struct nfsnode *prev = head;
	int n = 0;
	for (struct nfsnode *np = nmp->nm_timerhead[0]; np != head; np = np->n_timer[0]) {
		bool ours = false;
		for (FuzzNode &f : g_nodes)
			ours |= np == &f.n;
		if (!ours || ++n > 2 + kNodes || np->n_timer[1] != prev)
			abort();
		if (prev != head && prev->n_expiry > np->n_expiry)
			abort();
		if ((np->n_flag & NQNFSEVICTED) && np->n_expiry != 0)
			abort();
		prev = np;
	}
	if (nmp->nm_timerhead[1] != prev)
		abort();
	/* A node out of the queue is unlinked. */
	for (FuzzNode &f : g_nodes) {
		bool queued = false;
		for (struct nfsnode *np = nmp->nm_timerhead[0]; np != head; np = np->n_timer[0])
			queued |= np == &f.n;
		if (!queued && f.n.n_timer[0] != nullptr)
			abort();
	}
}

/* One call of the attribute and file-system stubs, met by the input as its reply. */
void
one_call(int which, int fileop, bool v3, bool stream, bool keep_xid, bool lease,
    const uint8_t *data, size_t size)
{
	static struct protosw pr;
	static struct socket so;
	static struct mount mnt;
	static struct nfsmount nm;
	struct vnode &vn = g_nodes[0].v;
	struct nfsnode &nn = g_nodes[0].n;
	struct vattr &va = g_nodes[0].va;
	static struct ucred cred;
	pr = {};
	pr.pr_flags = stream ? PRF_CONNREQUIRED : (PRF_ATOMIC | PRF_ADDR);
	so = {};
	so.so_protosw = &pr;
	so.so_socktype = (int16_t)(stream ? SOCK_STREAM : SOCK_DGRAM);
	so.so_snd.sb_himark = 1 << 20;
	so.so_status = SOS_CONNECTED;
	mnt = {};
	nm = {};
	for (FuzzNode &f : g_nodes)
		f = {};
	cred = {};
	cred.cr_ref = 1;
	mnt.mnt_data = &nm;
	std::strcpy(mnt.mnt_stat.f_mntfromname, "srv:/");
	nm.nm_mountp = &mnt;
	nm.nm_flag = (v3 ? NFSMNT_NFSV3 : 0) | NFSMNT_SOFT;
	nm.nm_so = &so;
	nm.nm_sotype = stream ? SOCK_STREAM : SOCK_DGRAM;
	nm.nm_soflags = pr.pr_flags;
	nm.nm_retry = 1;
	nm.nm_timeo = 100;
	nm.nm_numgrps = 16;
	nm.nm_rsize = nm.nm_wsize = nm.nm_readdirsize = 8192;
	nm.nm_maxfilesize = 1ull << 40;
	nm.nm_cwnd = 4096;
	nm.nm_deadthresh = 9;
	for (int i = 0; i < 4; i++)
		nm.nm_srtt[i] = 2400;
	nm.nm_nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(nm.nm_nam->m_data);
	std::memset(sin, 0, sizeof *sin);
	sin->sin_len = sizeof *sin;
	sin->sin_family = AF_INET;
	nm.nm_nam->m_len = sizeof *sin;
	vn.v_mount = &mnt;
	vn.v_data = &nn;
	vn.v_type = which == 1 ? VREG : VDIR;
	nn.n_vnode = &vn;
	nn.n_vattr = &va;
	nn.n_fhp = nn.n_fh;
	nn.n_fhsize = v3 ? 20 : NFSX_V2FH;
	nn.n_accstamp = -1;
	nn.n_size = 100;
	va.va_type = vn.v_type;
	vn.v_usecount = 1;
	nn.n_rcred = nn.n_wcred = &cred;
	/* A file in the directory, with a handle of its own. */
	struct vnode &fvn = g_nodes[1].v;
	struct nfsnode &fnn = g_nodes[1].n;
	fvn.v_mount = &mnt;
	fvn.v_data = &fnn;
	fvn.v_type = VREG;
	fvn.v_usecount = 1;
	fnn.n_vnode = &fvn;
	fnn.n_vattr = &g_nodes[1].va;
	fnn.n_fhp = fnn.n_fh;
	fnn.n_fhsize = nn.n_fhsize;
	std::memset(fnn.n_fh, 0x11, sizeof fnn.n_fh);
	fnn.n_accstamp = -1;
	fnn.n_size = 100;
	fnn.n_rcred = fnn.n_wcred = &cred;
	g_nodes[1].va.va_type = VREG;
	if (lease) {
		/* The server's lease protocol is version 3 with its 28-byte handles. */
		nm.nm_flag |= NFSMNT_NQNFS;
		nm.nm_leaseterm = 30;
		nm.nm_timerhead[0] = nm.nm_timerhead[1] = reinterpret_cast<struct nfsnode *>(&nm.nm_timerhead);
		nn.n_fhsize = fnn.n_fhsize = NFSX_SRVFH;
		nqnfs_clientlease(&nm, &fnn, ND_READ, 1, time.tv_sec + 20, 9);
		nqnfs_clientlease(&nm, &nn, ND_WRITE, 1, time.tv_sec + 10, 7);
	}

	/* The reply as received: behind a record mark on a stream, the call's xid in. */
	g_reply.clear();
	if (stream) {
		uint32_t mark = htonl(0x80000000u | (uint32_t)size);
		g_reply.insert(g_reply.end(), reinterpret_cast<uint8_t *>(&mark),
		    reinterpret_cast<uint8_t *>(&mark) + 4);
	}
	g_reply.insert(g_reply.end(), data, data + size);
	g_at = 0;
	g_sent = false;
	g_stream = stream;

	if (which == 7) {
		g_patch = !keep_xid && size >= 4;
		file_call(fileop, &vn, &fvn, v3, &cred);
		goto out;
	}
	{
	static const int procs[6] = {NFSPROC_GETATTR, NFSPROC_SETATTR, NFSPROC_ACCESS,
	    NFSPROC_PATHCONF, NFSPROC_FSINFO, NFSPROC_FSSTAT};
	int proc = procs[which];
	struct nfsm_call c;
	nfsm_callstart(&c, &vn, proc, 64);
	nfsm_fhtom(&c, &vn, v3);
	if (proc == NFSPROC_SETATTR) {
		struct vattr s;
		vattr_null(&s);
		s.va_mode = 0644;
		if (v3)
			nfsm_v3sattr(&c, &s);
		else
			nfsm_v2sattr(&c, &s, VREG);
	} else if (proc == NFSPROC_ACCESS) {
		*nfsm_buildw(&c, NFSX_UNSIGNED) = htonl(0x1f);
	}
	struct nfsm_reply r;
	int error = 0;
	{
		struct vnode *vp = &vn;
		g_patch = !keep_xid && size >= 4;
		error = nfsm_request(&c, vp, proc, &proc0, &cred, &r);
		if (r.mrep != nullptr) {
			register_t rv;
			struct statvfs sb {};
			struct vattr out;
			switch (proc) {
			case NFSPROC_GETATTR:
				if (error == 0)
					error = nfsm_getattr_reply(&r, &vp, &out);
				break;
			case NFSPROC_SETATTR:
				error = nfsm_setattr_reply(&r, &vp, error);
				break;
			case NFSPROC_ACCESS:
				error = nfsm_access_reply(&r, &vp, 0x1f, error);
				break;
			case NFSPROC_PATHCONF:
				error = nfsm_pathconf_reply(&r, &vp, NFS_PC_NAME_MAX, &rv, error);
				break;
			case NFSPROC_FSINFO:
				error = nfsm_fsinfo_reply(&nm, &r, &vp, error);
				break;
			default:
				error = nfsm_fsstat_reply(&nm, &r, &vp, &sb, error);
			}
			nfsm_replydone(&r);
		}
	}
	(void)error;
	}
out:
	if (lease)
		check_leases(&nm);
	m_freem(nm.nm_nam);
	if (tailq_first(&nfs_reqq) != nullptr)
		abort();
	/* The call's nodes hold what they held before; none made from a reply is kept. */
	if (vn.v_usecount != 1 || fvn.v_usecount != 1)
		abort();
	for (int i = 2; i < 2 + kNodes; i++)
		if (g_nodes[i].v.v_usecount != 0)
			abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started;
	if (!started) {
		nfs_xdrinit();
		tailq_init(&nfs_reqq);
		nfs_ticks = 1;
		nfs_xid_seeded = true;
		nfs_xid = 0x1000;
		time.tv_sec = 1000;
		started = true;
	}
	if (size < 2)
		return 0;
	uint8_t ctl = data[0];
	g_cuts = data[1];
	int which = ctl & 7;
	int fileop = 0;
	if (which == 7) {
		if (size < 3)
			return 0;
		fileop = data[2];
		data++;
		size--;
	}
	if (which == 6)
		header_walk(ctl, data + 2, size - 2, g_cuts);
	else
		one_call(which, fileop, (ctl & 0x88) != 0, (ctl & 0x10) != 0, (ctl & 0x20) != 0,
		    (ctl & 0x80) != 0, data + 2, size - 2);
	if (netfuzz::buffers_out() != 0)
		abort();
	return 0;
}
