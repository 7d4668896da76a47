// The NFS server fuzz targets' world (nfsrv_fuzz_world.h).
#include <cstdlib>
#include <cstring>

#include "nfsrv_fuzz_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "kern/pool.h"
#include "kern/queue.h"
#include "kern/socket.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/namei.h"
#include "kern/uio.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_pmap.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"

namespace {
// One count shared by pool_get and the path buffer branch of the wrapped cache calls: each get
// adds one, each put takes one off. The request target aborts unless it is back at zero after an
// input, so a new allocator added here must keep both sides in step.
long g_desc;
}

namespace vx {

struct malloc_type M_NFSD[1], M_NFSSVC[1];
// Fixed rather than read from the host, so whatever is derived from it is the same in each run.
struct timeval boottime = {1700000000, 250000};
struct nfs_public nfs_pub;
// Here only its address matters: the wrapped cache calls compare against it to pick out path
// buffers.
struct pool_cache pnbuf_cache;
struct vnode *rootvnode;

// The pool and the flags are ignored: whichever pool is named, the caller gets a zeroed 4096-byte
// block, so an item must fit in that. The request target sets only a few fields of its descriptor
// and leaves the others at the zero given here.
void *
pool_get(struct pool *, int)
{
	g_desc++;
	return std::calloc(1, 4096);
}

void
pool_put(struct pool *, void *v)
{
	g_desc--;
	std::free(v);
}

// Rounds the bucket count up to a power of two so that a hash can be reduced with a mask: 100
// elements give 128 buckets and a mask of 127, and 0 or 1 give a single bucket and a mask of 0.
// The zeroed memory serves as empty list heads.
void *
hashinit(u_int elements, int, struct malloc_type *, int, u_long *hashmask)
{
	u_long n = 1;
	while (n < elements)
		n <<= 1;
	*hashmask = n - 1;
	return std::calloc(n, sizeof(ListHead<void>));
}

// wakeup does nothing here, so a sleeper would hang the run; aborting turns that into a crash tied
// to the input.
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	std::abort();
}
void wakeup(const volatile void *) {}

/* No file system is mounted: every handle is stale. */
struct mount *vfs_getvfs(const fsid_t *) { return nullptr; }
int vn_begin_write(struct vnode *, struct mount **, int) { std::abort(); }
void vn_finished_write(struct mount *, int) { std::abort(); }
void
vattr_null(struct vattr *vap)
{
	// All bits set makes the integer fields read as -1, the "no value" mark. The type is an enum
	// with its own such value, so it is written after the fill.
	std::memset(vap, 0xff, sizeof *vap);
	vap->va_type = VNON;
}

/* The daemons' globals the intake uses (nfs_syscalls.cc is not linked). */
struct pool nfs_srvdesc_pool;
int nfsd_head_flag;
SListHead<nfsd> nfsd_idle_head;
TailQHead<nfssvc_sock> nfssvc_sockpending;
int nfsd_use_loan = 1;
int nfsrvw_procrastinate = 10000;
/* Every deadline lies ahead: gathered writes are never due inside one input. */
uint64_t nfsrv_now_us(void) { return 0; }
// Indexed by the file type bits of a Unix mode shifted down by 12: 0040000 gives 4, VDIR, and
// 0100000 gives 8, VREG.
const enum vtype nfs_iftovt[16] = {
	VNON, VFIFO, VCHR, VNON, VDIR, VNON, VBLK, VNON,
	VREG, VNON, VLNK, VNON, VSOCK, VNON, VNON, VBAD,
};
const uint32_t vttoif_tab[VNODE_NTYPES] = {};
// A constant, so that an input replays the same way each time.
uint32_t arc4random(void) { return 0x9e3779b9; }
/* What the lease table reads of the daemons and the clock; it holds no lease here. */
int nfsd_waiting;
struct nfssvc_sock *nfs_udpsock, *nfs_udp6sock;
time_t nqnfsstarttime;
int nqsrv_writeslack = 5;
void (*nfsrv_clock)(struct timeval *) = microtime;
TailQHead<mount> mountlist;
int strncmp(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }

/* Nothing below is reached while no file system is mounted. */
#define UNREACHED { std::abort(); }
// The macro is the whole function body, so a call ends the run at once and no return value is
// needed. The entries marked __weak give way to a strong definition in the same link.
int VOP_ABORTOP(struct vnode *, struct name_component *) UNREACHED
int VOP_ACCESS(struct vnode *, int, struct ucred *, struct proc *) UNREACHED
int VOP_CREATE(struct vnode *, struct vnode **, struct name_component *, struct vattr *) UNREACHED
int VOP_FSYNC(struct vnode *, struct ucred *, int, off_t, off_t, struct proc *) UNREACHED
int VOP_GETATTR(struct vnode *, struct vattr *, struct ucred *, struct proc *) UNREACHED
int VOP_LINK(struct vnode *, struct vnode *, struct name_component *) UNREACHED
int VOP_MKDIR(struct vnode *, struct vnode **, struct name_component *, struct vattr *) UNREACHED
int VOP_MKNOD(struct vnode *, struct vnode **, struct name_component *, struct vattr *) UNREACHED
int VOP_PATHCONF(struct vnode *, int, register_t *) UNREACHED
int VOP_READ(struct vnode *, struct uio *, int, struct ucred *) UNREACHED
int VOP_READDIR(struct vnode *, struct uio *, struct ucred *, int *, off_t **, int *) UNREACHED
int VOP_READLINK(struct vnode *, struct uio *, struct ucred *) UNREACHED
int VOP_REMOVE(struct vnode *, struct vnode *, struct name_component *) UNREACHED
int VOP_RENAME(struct vnode *, struct vnode *, struct name_component *, struct vnode *,
    struct vnode *, struct name_component *) UNREACHED
int VOP_RMDIR(struct vnode *, struct vnode *, struct name_component *) UNREACHED
int VOP_SETATTR(struct vnode *, struct vattr *, struct ucred *, struct proc *) UNREACHED
int VOP_SYMLINK(struct vnode *, struct vnode **, struct name_component *, struct vattr *,
    char *) UNREACHED
int VOP_UNLOCK(struct vnode *, int) UNREACHED
int VOP_WRITE(struct vnode *, struct uio *, int, struct ucred *) UNREACHED
int lookup(struct lookup_request *) UNREACHED
void nfs_zeropad(struct mbuf *, int, int) UNREACHED
void pmap_kenter_pa(vaddr_t, paddr_t, int) UNREACHED
vaddr_t sokvaalloc(vsize_t, struct socket *) UNREACHED
void sokvafree(vaddr_t, vsize_t) UNREACHED
void soloanfree(struct mbuf *, caddr_t, size_t, void *) UNREACHED
int soreceive(struct socket *, struct mbuf **, struct uio *, struct mbuf **, struct mbuf **,
    int *) UNREACHED
int uvm_loanuobjpages(struct uvm_object *, uint64_t, int, struct vm_page **) UNREACHED
int vn_lock(struct vnode *, int) UNREACHED
void vput(struct vnode *) UNREACHED
void vref(struct vnode *) UNREACHED
void vrele(struct vnode *) UNREACHED
/* No lease is ever made: no eviction is sent, no host let go, no clock step shifts. */
__weak int nfs_send(struct socket *, struct mbuf *, struct mbuf *, struct nfsreq *,
    struct proc *) UNREACHED
__weak void nfs_sndunlock(uint32_t *) UNREACHED
__weak void nfsrv_slpderef(struct nfssvc_sock *) UNREACHED
__weak int vfs_busy(struct mount *, int, struct simplelock *) UNREACHED
__weak void vfs_unbusy(struct mount *) UNREACHED
#undef UNREACHED

} // namespace vx

using namespace vx;

/* Path buffers are whole 1024-byte buffers; every other cache is the network world's. */
extern "C" void *__real__ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm(struct pool_cache *,
    int, paddr_t *);
extern "C" void __real__ZN2vx20pool_cache_put_paddrEPNS_10pool_cacheEPvm(struct pool_cache *,
    void *, paddr_t);
// Takes effect through the linker's --wrap option, which matches the mangled name: a change to the
// parameter types changes that name, and the names here must follow.
extern "C" void *
__wrap__ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm(struct pool_cache *pc, int f,
    paddr_t *pap)
{
	if (pc != &pnbuf_cache)
		return __real__ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm(pc, f, pap);
	g_desc++;
	// Comes from the host heap at exactly MAXPATHLEN bytes, so an overrun leaves the block. No
	// physical address goes with it, and *pap is not written.
	return std::calloc(1, MAXPATHLEN);
}
extern "C" void
__wrap__ZN2vx20pool_cache_put_paddrEPNS_10pool_cacheEPvm(struct pool_cache *pc, void *v,
    paddr_t pa)
{
	// Must make the same choice as the get side, since a path buffer came from calloc and has to
	// go to free, not to the real cache.
	if (pc != &pnbuf_cache) {
		__real__ZN2vx20pool_cache_put_paddrEPNS_10pool_cacheEPvm(pc, v, pa);
		return;
	}
	g_desc--;
	std::free(v);
}

namespace nfsrvfuzz {

void
boot()
{
	// The target calls this for each input, but the tables are built only on the first. They
	// outlive the input, which is why the target empties the cache after each one.
	static bool done;
	if (done)
		return;
	done = true;
	nfs_xdrinit();
	nfsrv_initcache();
}

// Path buffers count here too, not just descriptors.
long descriptors_out() { return g_desc; }

// The caller owns the mbuf and frees it. Bits 2 and 3 of sel are ignored. For example, 0x31 has
// bit 1 clear and bit 0 set, so it gives IPv4 from port 2049 with a last address byte of 1 + 3 =
// 4.
struct mbuf *
sender(uint8_t sel)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	if (sel & 2) {
		auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(m->m_data);
		// Clears the fields not set below, so that equal sel values give identical addresses.
		std::memset(sin6, 0, sizeof(*sin6));
		sin6->sin6_len = sizeof(*sin6);
		sin6->sin6_family = AF_INET6;
		sin6->sin6_port = htons((sel & 1) ? 2049 : 1023);
		// The high nibble alone tells IPv6 hosts apart, 0 to 15; nibble 0 leaves the address all
		// zero.
		sin6->sin6_addr.s6_addr[15] = (uint8_t)(sel >> 4);
		m->m_len = sizeof(*sin6);
	} else {
		auto *sin = reinterpret_cast<struct sockaddr_in *>(m->m_data);
		std::memset(sin, 0, sizeof(*sin));
		sin->sin_len = sizeof(*sin);
		sin->sin_family = AF_INET;
		sin->sin_port = htons((sel & 1) ? 2049 : 1023);
		// The host is added before the swap to network order, so it lands in the last byte, 1 to
		// 16, with no carry into the next.
		sin->sin_addr.s_addr = htonl(0xc0a80001u + (sel >> 4));
		m->m_len = sizeof(*sin);
	}
	return m;
}

} // namespace nfsrvfuzz
