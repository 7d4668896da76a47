// Replies from an NFS server through the client. The first byte picks what meets the
// reply: bits 0-2 a call (0 GETATTR, 1 SETATTR, 2 ACCESS, 3 PATHCONF, 4 FSINFO,
// 5 FSSTAT) that is built, sent and left outstanding, whose reply goes through the
// transport's reception and matching (nfs_reply), the request layer's status handling
// and the call's own decoder; 6 and 7 the reply header and a body walk alone. Bit 3
// version 3, bit 4 a stream socket (the reply behind a record mark), bit 5 the reply's
// own xid kept (else the call's put in), bit 6 Kerberos and bit 7 leases (walk only).
// The second byte cuts the reply into mbufs; the rest is the reply from its xid on.
// After each input no buffer is out and no request is queued.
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
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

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
void vrele(struct vnode *) {}
void vgone(struct vnode *) {}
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
	struct mbuf *m = netfuzz::chain(data, size, cuts, nullptr);
	if (m == nullptr)
		return;
	struct mbuf *md = m;
	caddr_t dpos = m->m_data;
	uint32_t *tl;
	uint32_t status;
	if (nfsm_dissect(&md, &dpos, 2 * NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl)) == 0 &&
	    tl[1] == rpc_reply && nfs_replyhead(&nm, &md, &dpos, &status) == 0) {
		if (status != 0)
			(void)nfs_maperror(status);
		walk_body(&md, &dpos, (nm.nm_flag & NFSMNT_NFSV3) != 0);
	}
	m_freem(m);
}

/* One call of the attribute and file-system stubs, met by the input as its reply. */
void
one_call(int which, bool v3, bool stream, bool keep_xid, const uint8_t *data, size_t size)
{
	static struct protosw pr;
	static struct socket so;
	static struct mount mnt;
	static struct nfsmount nm;
	static struct vnode vn;
	static struct nfsnode nn;
	static struct vattr va;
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
	vn = {};
	nn = {};
	va = {};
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
	m_freem(nm.nm_nam);
	if (tailq_first(&nfs_reqq) != nullptr)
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
	if (which >= 6)
		header_walk(ctl, data + 2, size - 2, g_cuts);
	else
		one_call(which, (ctl & 0x08) != 0, (ctl & 0x10) != 0, (ctl & 0x20) != 0, data + 2,
		    size - 2);
	if (netfuzz::buffers_out() != 0)
		abort();
	return 0;
}
