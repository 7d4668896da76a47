// The NFS client's host world (nfs_world.h).
#include "nfs_world.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kern/descrip_world.h"
#include "kern/sched_world.h"
#include "machine/host.h"
#include "machine/standin_proc.h"
#include "machine/standin_switch.h"
#include "uvm/uvm_fakes.h"
#include "uvm/host_fault_hook.h"

#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/msgbuf.h"
#include "kern/protosw.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/ksyms.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/un.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "common/testfs.h"
#include "nfs/nfs_var.h"

namespace vx {
/* No root device and no symbol table in this world. */
__attribute__((weak)) void setrootfstime(time_t) {}
// Weak definitions give way to a strong one, so a test that links the real symbol still links
// without a clash.
__attribute__((weak)) dev_t rootdev = NODEV;
__attribute__((weak)) mountroot_t mountroot;
__attribute__((weak)) struct device *root_device;
__attribute__((weak)) int ksyms_getname(const char **, const char **, vaddr_t, int)
{
	return ENOENT;
}
/* The diskless root is not in this world (its own is diskless_test's). */
__attribute__((weak)) int nfs_mountroot(void)
{
	return ENODEV;
}
/* The mount calls are linked for the lease daemon's unmount; no descriptors name vnodes. */
__attribute__((weak)) int getvnode(struct filedesc *, int, struct file **)
{
	return EBADF;
}
} // namespace vx

namespace nfsworld {

using namespace vx;

namespace {

/* A store or load through a file-cache window: the fault the kernel would take. */
void
on_window_fault(void *addr)
{
	vaddr_t va = reinterpret_cast<vaddr_t>(addr);
	// The windows cover ubc_nwins << ubc_winshift bytes from ubc_kva. An address outside them, or
	// a fault uvm_fault cannot resolve, ends the program, so a stray pointer shows up here. The
	// hook gets only the address, so stores are also faulted in as reads.
	if (va < ubc_kva || va >= ubc_kva + ((vaddr_t)ubc_nwins << ubc_winshift) ||
	    uvm_fault(kernel_map, trunc_page(va), 0, VM_PROT_READ) != 0) {
		fprintf(stderr, "fault at %#lx not served\n", (unsigned long)va);
		std::abort();
	}
}

std::vector<char> g_logarea(1 << 16);

constexpr uint32_t NFS_PROGRAM = 100003;

/* The RPC and NFS numbers this file needs, from RFC 1831, 1094 and 1813. */
constexpr uint32_t V3_NULL = 0, V3_GETATTR = 1, V3_SETATTR = 2, V3_LOOKUP = 3, V3_ACCESS = 4,
    V3_READ = 6, V3_FSSTAT = 18, V3_FSINFO = 19, V3_PATHCONF = 20;
constexpr uint32_t V2_GETATTR = 1, V2_SETATTR = 2, V2_STATFS = 17;
constexpr uint32_t NFS3ERR_NOTSUPP = 10004;

// The name is a length byte, the family byte and the path without its NUL: "/nfsd" gives 7 bytes,
// the first being 7. The length must fit one byte, so a path may have at most 253 characters.
Bytes
sun_bytes(const char *path)
{
	Bytes b(2 + std::strlen(path));
	b[0] = (uint8_t)b.size();
	b[1] = AF_LOCAL;
	std::memcpy(b.data() + 2, path, std::strlen(path));
	return b;
}

// Copies b into a new chain headed by a packet header; the chain belongs to the caller.
struct mbuf *
to_mbufs(const Bytes &b, int type)
{
	struct mbuf *top = m_gethdr(M_WAIT, type), *m = top;
	top->m_len = 0;
	size_t at = 0;
	for (;;) {
		// A cluster is attached only while more remains than a header mbuf can hold; the copy
		// below is still bounded by the space the mbuf really has.
		if (b.size() - at > (size_t)MHLEN)
			m_clget(m, M_WAIT);
		size_t n = std::min(b.size() - at, (size_t)m_trailingspace(m));
		std::memcpy(m->m_data, b.data() + at, n);
		m->m_len = (int)n;
		at += n;
		// The test sits after the copy, so empty input leaves here with a single mbuf of length 0
		// rather than no chain.
		if (at == b.size())
			break;
		m->m_next = m_get(M_WAIT, type);
		m = m->m_next;
	}
	top->m_pkthdr.len = (int)b.size();
	return top;
}

// Copies the data out and leaves the chain to the caller; a null chain gives empty bytes.
Bytes
from_mbufs(struct mbuf *m)
{
	Bytes b;
	for (; m != nullptr; m = m->m_next)
		b.insert(b.end(), m->m_data, m->m_data + m->m_len);
	return b;
}

} // namespace

// The path is copied without a length check, so it must fit sun_path. Only the two leading bytes
// and the path count in m_len, not the whole zeroed structure.
struct mbuf *
local_name(const char *path)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	auto *sun = reinterpret_cast<struct sockaddr_un *>(m->m_data);
	std::memset(sun, 0, sizeof(*sun));
	sun->sun_family = AF_LOCAL;
	std::memcpy(sun->sun_path, path, std::strlen(path));
	sun->sun_len = (uint8_t)(2 + std::strlen(path));
	m->m_len = sun->sun_len;
	return m;
}

// Uses at(), so reading beyond the end throws std::out_of_range; callers check the size first.
uint32_t
word(const Bytes &b, size_t at)
{
	return (uint32_t)b.at(at) << 24 | (uint32_t)b.at(at + 1) << 16 | (uint32_t)b.at(at + 2) << 8 |
	    b.at(at + 3);
}

// Appends the high byte first: 0x01020304 becomes 01 02 03 04. The shift count is signed so that
// the loop can end below zero.
XdrOut &
XdrOut::u32(uint32_t v)
{
	for (int s = 24; s >= 0; s -= 8)
		b.push_back((uint8_t)(v >> s));
	return *this;
}

XdrOut &
XdrOut::u64(uint64_t v)
{
	return u32((uint32_t)(v >> 32)).u32((uint32_t)v);
}

XdrOut &
XdrOut::fixed(const Bytes &v)
{
	b.insert(b.end(), v.begin(), v.end());
	// Pads the whole buffer to a multiple of 4, not v by itself. The two agree only if the buffer
	// was aligned before, which raw() with an odd length can upset.
	while (b.size() % 4)
		b.push_back(0);
	return *this;
}

XdrOut &
XdrOut::opaque(const Bytes &v)
{
	return u32((uint32_t)v.size()).fixed(v);
}

XdrOut &
XdrOut::str(const std::string &s)
{
	return opaque(Bytes(s.begin(), s.end()));
}

XdrOut &
XdrOut::raw(const Bytes &v)
{
	b.insert(b.end(), v.begin(), v.end());
	return *this;
}

// A short read returns 0, clears ok and moves to the end. Nothing sets ok again, so a caller can
// read a series of fields and test ok once afterwards.
uint32_t
XdrIn::u32()
{
	if (left() < 4) {
		ok = false;
		at = b.size();
		return 0;
	}
	uint32_t v = word(b, at);
	at += 4;
	return v;
}

uint64_t
XdrIn::u64()
{
	// The high word is read in its own statement because the operands of | have no fixed order of
	// evaluation.
	uint64_t hi = u32();
	return hi << 32 | u32();
}

Bytes
XdrIn::fixed(size_t n)
{
	// The padding must be present too: n = 5 needs and consumes 8 bytes but returns 5.
	size_t padded = (n + 3) & ~size_t(3);
	if (left() < padded) {
		ok = false;
		at = b.size();
		return {};
	}
	Bytes v(b.begin() + (long)at, b.begin() + (long)(at + n));
	at += padded;
	return v;
}

Bytes
XdrIn::opaque(size_t max)
{
	uint32_t n = u32();
	// The length is tested before any data is taken. An excessive one clears ok but leaves the
	// position just behind the length word.
	if (!ok || n > max) {
		ok = false;
		return {};
	}
	return fixed(n);
}

// Fills c as it reads, so after a false return it may be half filled. The group list is appended
// to, so c must be a fresh Call.
bool
parse_call(const Bytes &msg, Call *c)
{
	XdrIn in(msg);
	c->raw = msg;
	c->xid = in.u32();
	c->msgtype = in.u32();
	c->rpcvers = in.u32();
	c->prog = in.u32();
	c->vers = in.u32();
	c->proc = in.u32();
	c->cred_flavor = in.u32();
	Bytes cred = in.opaque(400);
	c->verf_flavor = in.u32();
	(void)in.opaque(400);
	// One test covers all the reads above, since ok stays false after the first short one. Message
	// type 0 is a call; replies are refused.
	if (!in.ok || c->msgtype != 0)
		return false;
	// Flavor 1 is AUTH_UNIX. With another flavor the call is still accepted, and the machine name
	// and ids keep their defaults.
	if (c->cred_flavor == 1) {
		XdrIn ci(cred);
		c->stamp = ci.u32();
		Bytes m = ci.opaque(255);
		c->machine.assign(m.begin(), m.end());
		c->uid = ci.u32();
		c->gid = ci.u32();
		uint32_t n = ci.u32();
		// AUTH_UNIX allows at most 16 extra groups; the bound also keeps a wild count from driving
		// the loop.
		if (n > 16)
			return false;
		for (uint32_t i = 0; i < n; i++)
			c->gids.push_back(ci.u32());
		// The credential must be used up exactly; bytes left behind the group list make the call
		// malformed.
		if (!ci.ok || ci.left() != 0)
			return false;
	}
	c->args.assign(msg.begin() + (long)in.at, msg.end());
	return true;
}

// The words are the xid, 1 for a reply, 0 for accepted, an empty verifier (flavor 0, length 0) and
// the status. The body follows unpadded, so it must already be XDR.
Bytes
accepted(uint32_t xid, uint32_t accept_stat, const Bytes &body)
{
	XdrOut o;
	o.u32(xid).u32(1).u32(0).u32(0).u32(0).u32(accept_stat).raw(body);
	return o.b;
}

// An accepted reply with status 2, program version mismatch, followed by the lowest and highest
// versions supported.
Bytes
mismatch(uint32_t xid, uint32_t low, uint32_t high)
{
	XdrOut o;
	o.u32(xid).u32(1).u32(0).u32(0).u32(0).u32(2).u32(low).u32(high);
	return o.b;
}

// The second 1 marks the reply as denied. Such a reply has no verifier, so the reject status comes
// next, and rest holds whatever that status calls for.
Bytes
denied(uint32_t xid, uint32_t reject_stat, const std::vector<uint32_t> &rest)
{
	XdrOut o;
	o.u32(xid).u32(1).u32(1).u32(reject_stat);
	for (uint32_t w : rest)
		o.u32(w);
	return o.b;
}

// Version 2 has 32-bit fields, so the 64-bit sizes and ids are cut to their low words. Space used
// is counted in 512-byte blocks (1024 becomes 2) and nanoseconds become microseconds.
Bytes
fattr2(const Attr &a)
{
	static const uint32_t mode_bits[8] = {0, 0100000, 040000, 060000, 020000, 0120000,
	    0140000, 010000};
	XdrOut o;
	uint32_t type = a.type == 7 ? 0 : a.type;	/* version 2 has no FIFO type */
	// Version 2 carries the file type in the mode as well: the default directory, type 2 and mode
	// 0755, gives 040755. Indexing by a.type rather than type keeps the FIFO bits, which are then
	// the only sign of a FIFO.
	uint32_t mode = a.mode | mode_bits[a.type & 7];
	o.u32(type).u32(mode).u32(a.nlink).u32(a.uid).u32(a.gid).u32((uint32_t)a.size)
	    .u32(a.blocksize).u32(a.rdev_major << 8 | a.rdev_minor).u32((uint32_t)(a.used / 512))
	    .u32((uint32_t)a.fsid).u32((uint32_t)a.fileid)
	    .u32(a.atime).u32(a.atime_ns / 1000).u32(a.mtime).u32(a.mtime_ns / 1000)
	    .u32(a.ctime).u32(a.ctime_ns / 1000);
	return o.b;
}

Bytes
fattr3(const Attr &a)
{
	XdrOut o;
	o.u32(a.type).u32(a.mode).u32(a.nlink).u32(a.uid).u32(a.gid).u64(a.size).u64(a.used)
	    .u32(a.rdev_major).u32(a.rdev_minor).u64(a.fsid).u64(a.fileid)
	    .u32(a.atime).u32(a.atime_ns).u32(a.mtime).u32(a.mtime_ns).u32(a.ctime).u32(a.ctime_ns);
	return o.b;
}

NfsWorld::NfsWorld() = default;
NfsWorld::~NfsWorld() = default;

struct proc *
NfsWorld::proc()
{
	return &proc0;
}

struct ucred *
NfsWorld::cred()
{
	return proc0.p_cred->pc_ucred;
}

// The kernel layers are booted once per program and shared by its tests; the process world, clock,
// timer, statistics and root file system are set up again for each test.
void
NfsWorld::SetUp()
{
	vxhost::posted_signals().clear();
	kills_seen_ = 0;
	static bool booted;
	if (!booted) {
		vxhost::reset();
		uvmfake::reset_all(64u << 20);
		/* The VM starts before process 0 exists: a stand-in thread takes its locks. */
		static struct vx::proc boot_proc;
		static struct lwp boot_lwp;
		boot_lwp.l_proc = &boot_proc;
		curlwp = &boot_lwp;
		uvm_init();
		// Set ahead of ubc_init so that the window area is built with this count; on_window_fault
		// uses the same count for its range check.
		desiredvnodes = 512;
		ubc_nwins = 16;
		ubc_init();
	}
	w_ = std::make_unique<descripworld::World>();
	if (!booted) {
		mbinit();
		/* The local domain joins the domain list from its own file: link it in. */
		static struct domain *volatile local = &unixdomain;
		(void)local;
		domaininit();
		soinit();
		vfsinit();
		bufinit();
		sysctl_init();
		nfs_init();
		booted = true;
	}
	/* Monotonic second 0 is the attribute caches' "never loaded": start later. */
	mono_time = {1000, 0};
	/* The clock and callouts start afresh with each world: the transport's timer too. */
	callout_init(&nfs_timer_ch);
	nfs_timer(nullptr);
	/* The once-a-second wakeup of lbolt, which the try-later wait sleeps on. */
	schedcpu_start();
	vxhost::set_idle_limit(1000000);
	hostfault::install(on_window_fault);
	/* No kernel threads here: no nfsio threads, so asynchronous I/O is done in place. */
	nfs_niothreads = 0;
	std::memset(&nfsstats, 0, sizeof nfsstats);
	msgbufp = nullptr;
	initmsgbuf(g_logarea.data(), g_logarea.size());
	vxhost::console_clear();
	for (size_t i = 0; i < exp.rootfh.size(); i++)
		exp.rootfh[i] = (uint8_t)(0x40 + i);

	testfs_reset();
	ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
	ASSERT_EQ(testfs_mount_new(&tfs_), 0);
	ASSERT_EQ(testfs_vget(tfs_, TESTFS_ROOTINO, &tfs_root_), 0);
	// Only the lock is dropped. The reference from testfs_vget is kept until TearDown releases it.
	VOP_UNLOCK(tfs_root_, 0);
	rootvnode = tfs_root_;
	// Each current directory holds a reference of its own, apart from the one in tfs_root_;
	// TearDown drops them separately.
	for (struct vx::proc *q : {&proc0, w_->p}) {
		vref(tfs_root_);
		q->p_cwdi->cwdi_curdir = tfs_root_;
	}
}

// The order matters: the NFS mount goes while the server can still answer it, then the server is
// stopped and its sockets closed, then the root's references are dropped so that the test file
// system can go, and the process world is destroyed last.
void
NfsWorld::TearDown()
{
	if (mp_ != nullptr) {
		EXPECT_EQ(unmount(mp_, MNT_FORCE), 0);
	}
	// Set before the wakeups below, so that serve_loop finds it true when it runs again and
	// returns instead of waiting once more.
	stopping_ = true;
	if (srv_ != nullptr) {
		(void)soshutdown(srv_, 0);
		wakeup(&srv_->so_waitchan);
		if (conn_ != nullptr)
			(void)soshutdown(conn_, 0);
		// Lets the server's LWP run to its end before its sockets are closed under it.
		settle();
		if (conn_ != nullptr)
			(void)soclose(conn_);
		(void)soclose(srv_);
		srv_ = conn_ = nullptr;
	}
	if (other_ != nullptr) {
		(void)soclose(other_);
		other_ = nullptr;
	}
	EXPECT_TRUE(tailq_first(&nfs_reqq) == nullptr) << "a request is still queued";
	for (struct vx::proc *q : {&proc0, w_->p}) {
		if (q->p_cwdi->cwdi_curdir != nullptr)
			vrele(q->p_cwdi->cwdi_curdir);
		q->p_cwdi->cwdi_curdir = nullptr;
	}
	rootvnode = nullptr;
	vrele(tfs_root_);
	while (struct vx::mount *m = tailq_first(&mountlist)) {
		if (m->mnt_op == &testfs_vfsops)
			(void)testfs_unmount(m, VFLUSH_FORCE);
		else
			tailq_remove(&mountlist, m, &mount::mnt_list);
	}
	(void)vfs_drainvnodes(0, nullptr);
	EXPECT_EQ(vfs_detach(&testfs_vfsops), 0);
	callout_stop(&nfs_timer_ch);
	// The hook is a global, not a member, so it would otherwise carry over into the next test.
	kthread_hook = nullptr;
	hostfault::remove();
	w_.reset();
}

// kills_seen_ indexes the shared signal record and survives between calls, so each entry is looked
// at once. Group signals and signals other than SIGKILL are passed over for good.
std::vector<struct vx::proc *>
NfsWorld::deliver_kills()
{
	std::vector<struct vx::proc *> out;
	auto &posts = vxhost::posted_signals();
	for (; kills_seen_ < posts.size(); kills_seen_++) {
		if (posts[kills_seen_].group || posts[kills_seen_].signo != SIGKILL)
			continue;
		auto *q = static_cast<struct vx::proc *>(const_cast<void *>(posts[kills_seen_].target));
		out.push_back(q);
		int s = splhigh();
		for (struct lwp *t = q->p_lwps.lh_first; t != nullptr; t = t->l_sibling.le_next) {
			// Only interruptible sleeps are ended; an LWP in an uninterruptible one stays asleep,
			// as it would under a real signal. The flag is set before the LWP becomes runnable so
			// that it is there when the sleep returns.
			if (t->l_stat == LSSLEEP && (t->l_flag & L_SINTR)) {
				t->l_flag |= L_CANCELLED;
				setrunnable(t);
			}
		}
		splx(s);
	}
	settle();
	return out;
}

// The caller owns the socket. Failures are reported with EXPECT because ASSERT cannot be used in a
// function that returns a value.
struct socket *
NfsWorld::make_local(int type, const char *path)
{
	struct socket *so = nullptr;
	EXPECT_EQ(socreate(AF_LOCAL, &so, type, 0, proc()), 0);
	struct mbuf *nam = to_mbufs(sun_bytes(path), MT_SONAME);
	EXPECT_EQ(sobind(so, nam, proc()), 0);
	m_freem(nam);
	return so;
}

void
NfsWorld::serve(int sotype)
{
	sotype_ = sotype;
	srv_ = make_local(sotype, "/nfsd");
	if (sotype == SOCK_STREAM)
		EXPECT_EQ(solisten(srv_, 5), 0);
	else
		other_ = make_local(SOCK_DGRAM, "/other");
	/* Room for the largest records the tests send. */
	(void)soreserve(srv_, 1 << 17, 1 << 17);	/* sb_max allows no more */
	// The server is an LWP of proc0, apart from the test process. The settle that follows runs it
	// up to its first wait, so it is ready before a client calls.
	server_lwp_ = w_->run([this] { serve_loop(); }, &proc0);
	settle();
}

// One LWP receives and answers in turn, so a delayed answer also holds up the calls behind it. A
// datagram is one message; a stream is served one connection at a time and cut into records.
void
NfsWorld::serve_loop()
{
	// Returns 0 with the bytes in out, or an error that ends the caller's loop. Both chains are
	// freed here, since out holds a copy.
	auto receive = [](struct socket *so, Bytes *out) {
		struct uio auio {};
		auio.uio_resid = 1 << 20;
		auio.uio_space = UIO_SYSSPACE;
		auio.uio_direction = UIO_READ;
		auio.uio_procp = &proc0;
		struct mbuf *from = nullptr, *m = nullptr;
		int flags = 0;
		int error = soreceive(so, so->so_socktype == SOCK_DGRAM ? &from : nullptr, &auio, &m,
		    nullptr, &flags);
		m_freem(from);
		// Success without data means the stream ended or the socket was shut down. Turning it into
		// an error keeps the loops from spinning.
		if (error == 0 && m == nullptr)
			error = EPIPE;
		if (error == 0)
			*out = from_mbufs(m);
		m_freem(m);
		return error;
	};
	if (sotype_ == SOCK_DGRAM) {
		Bytes msg;
		while (!stopping_ && receive(srv_, &msg) == 0)
			handle(msg);
		return;
	}
	while (!stopping_) {
		// The interrupt level is raised across the test and the sleep; otherwise a connection
		// arriving between them could give its wakeup before anyone sleeps.
		int s = splsoftnet();
		while (srv_->so_readyqlen == 0 && !stopping_)
			(void)tsleep(&srv_->so_waitchan, PSOCK, "accept", 0);
		if (stopping_) {
			splx(s);
			return;
		}
		struct socket *so2 = tailq_first(&srv_->so_readyq);
		(void)soqremque(so2, 1);
		splx(s);
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		nam->m_len = 0;
		(void)soaccept(so2, nam);
		m_freem(nam);
		(void)soreserve(so2, 1 << 17, 1 << 17);
		conn_ = so2;
		// The buffer belongs to one connection, so an unfinished record is discarded when that
		// connection ends.
		Bytes buf, chunk;
		while (!stopping_ && receive(conn_, &chunk) == 0) {
			buf.insert(buf.end(), chunk.begin(), chunk.end());
			// A chunk may hold part of a record or several, so complete records are taken until
			// too few bytes remain.
			while (buf.size() >= 4) {
				// The top bit marks the last fragment and the rest is the length: 0x80000064 means
				// 100 bytes, handled once 104 are buffered. Every fragment is treated as a whole
				// call.
				uint32_t len = word(buf, 0) & 0x7fffffff;
				if (buf.size() < 4 + (size_t)len)
					break;
				Bytes msg(buf.begin() + 4, buf.begin() + 4 + len);
				buf.erase(buf.begin(), buf.begin() + 4 + len);
				handle(msg);
			}
		}
		// When stopping, the connection is left open for TearDown, which closes it.
		if (stopping_)
			return;
		(void)soclose(conn_);
		conn_ = nullptr;
	}
}

// Version 2 errors are the bare status. Version 3 adds flag words for the optional attributes, all
// 0 here, so the client sees an error that carries no attributes.
Bytes
NfsWorld::error_results(const Call &c, uint32_t status)
{
	XdrOut o;
	o.u32(status);
	if (c.vers != 3)
		return o.b;
	switch (c.proc) {
	case V3_GETATTR:
		break;
	case V3_SETATTR:
		o.u32(0).u32(0);	/* wcc_data: neither side */
		break;
	case V3_LOOKUP:
	case V3_ACCESS:
	case V3_READ:
	case V3_FSSTAT:
	case V3_FSINFO:
	case V3_PATHCONF:
		o.u32(0);		/* post_op_attr: none */
		break;
	default:
		o.u32(0).u32(0);
	}
	return o.b;
}

// Versions other than 2 get version 3 answers. In those, the 1 ahead of the root's attributes says
// that they are present.
Bytes
NfsWorld::default_results(const Call &c)
{
	XdrOut o;
	if (c.vers == 2) {
		switch (c.proc) {
		case 0:
			return {};
		case V2_GETATTR:
		case V2_SETATTR:
			return o.u32(0).raw(fattr2(exp.root)).b;
		case V2_STATFS:
			return o.u32(0).u32(exp.tsize).u32(exp.bsize).u32(exp.blocks).u32(exp.bfree)
			    .u32(exp.bavail).b;
		default:
			return o.u32(10004).b;
		}
	}
	XdrIn in(c.args);
	switch (c.proc) {
	case V3_NULL:
		return {};
	case V3_GETATTR:
		return o.u32(0).raw(fattr3(exp.root)).b;
	case V3_SETATTR:
		// The words are status 0, no attributes from before the change, then attributes from after
		// it. The export itself is not altered by the call.
		return o.u32(0).u32(0).u32(1).raw(fattr3(exp.root)).b;
	case V3_ACCESS: {
		(void)in.opaque(64);
		uint32_t asked = in.u32();
		// Grants only bits that were both asked for and allowed: asked 0x3f with access_granted
		// 0x03 gives 0x03.
		return o.u32(0).u32(1).raw(fattr3(exp.root)).u32(asked & exp.access_granted).b;
	}
	case V3_FSSTAT:
		return o.u32(0).u32(1).raw(fattr3(exp.root)).u64(exp.tbytes).u64(exp.fbytes)
		    .u64(exp.abytes).u64(exp.tfiles).u64(exp.ffiles).u64(exp.afiles)
		    .u32(exp.invarsec).b;
	case V3_FSINFO:
		// The 0 and 1 behind maxfilesize are the server's time granularity, 0 seconds and 1
		// nanosecond.
		return o.u32(0).u32(1).raw(fattr3(exp.root)).u32(exp.rtmax).u32(exp.rtpref)
		    .u32(exp.rtmult).u32(exp.wtmax).u32(exp.wtpref).u32(exp.wtmult).u32(exp.dtpref)
		    .u64(exp.maxfilesize).u32(0).u32(1).u32(exp.properties).b;
	case V3_PATHCONF:
		return o.u32(0).u32(1).raw(fattr3(exp.root)).u32(exp.linkmax).u32(exp.namemax)
		    .u32(exp.no_trunc).u32(exp.chown_restricted).u32(exp.case_insensitive)
		    .u32(exp.case_preserving).b;
	default:
		return error_results(c, NFS3ERR_NOTSUPP);
	}
}

// Turns one message into its scripted answer. A malformed message is ignored without being
// recorded or using up a step.
void
NfsWorld::handle(const Bytes &msg)
{
	Call c;
	if (!parse_call(msg, &c))
		return;
	c.tick = now_ticks();
	// Recorded before the script is consulted, so calls that get no answer appear in the list too.
	calls.push_back(c);
	Step st;
	if (!script.empty()) {
		st = script.front();
		script.pop_front();
	}
	if (st.act == Act::Drop)
		return;
	Bytes reply;
	// A raw answer takes precedence. If it gives nothing, or empty bytes, the reply is built below
	// as if it were not set.
	if (answer_raw) {
		if (auto r = answer_raw(c))
			reply = *r;
	}
	if (reply.empty()) {
		std::optional<Bytes> res;
		if (answer)
			res = answer(c);
		if (c.prog != NFS_PROGRAM)
			reply = accepted(c.xid, 1);	/* PROG_UNAVAIL */
		else
			reply = accepted(c.xid, 0, res ? *res : default_results(c));
	}
	// The padding is part of the reply from here on, so a stream's computed record length includes
	// it.
	reply.resize(reply.size() + st.pad, 0);
	// An explicit mark bypasses the act and the held replies: this answer goes out once, and
	// anything held waits for a later call.
	if (st.mark != 0 && sotype_ == SOCK_STREAM) {
		send_record(reply, st.mark);
		return;
	}
	switch (st.act) {
	case Act::Hold:
		held_.push_back(reply);
		return;
	case Act::Delay: {
		int until = now_ticks() + st.ticks;
		// Sleeps again for what is left if woken early, so the answer is never sent before the
		// deadline.
		while (now_ticks() < until)
			(void)tsleep(&until, PSOCK, "srvdelay", until - now_ticks());
		send(reply, false);
		break;
	}
	case Act::Twice:
		send(reply, false);
		send(reply, false);
		break;
	case Act::OtherXid: {
		// The xid is the reply's first word; it is rewritten in place, high byte first, and the
		// rest stays as it was.
		uint32_t x = word(reply, 0) + 0x1000;
		for (int i = 0; i < 4; i++)
			reply[(size_t)i] = (uint8_t)(x >> (24 - 8 * i));
		send(reply, false);
		break;
	}
	case Act::OtherSender:
		send(reply, true);
		break;
	default:
		send(reply, false);
	}
	// Held replies follow the first answer sent after them, in the order they were held. A dropped
	// or held call returns earlier and does not release them.
	for (auto &h : held_)
		send(h, false);
	held_.clear();
}

// The choice of sender matters for datagrams only; a stream has the one connection.
void
NfsWorld::send(const Bytes &reply, bool other)
{
	if (sotype_ == SOCK_DGRAM)
		deliver(reply, other);
	else
		send_record(reply);
}

// Puts the message straight into the client's receive buffer rather than sending it through srv_,
// which lets the sender's name be chosen. Without a mount or client socket the message is dropped.
void
NfsWorld::deliver(const Bytes &msg, bool other)
{
	if (mp_ == nullptr || mp_->mnt_data == nullptr || nmp()->nm_so == nullptr)
		return;
	struct socket *so = nmp()->nm_so;
	Bytes from = sun_bytes(other ? "/other" : "/nfsd");
	struct sockaddr_un sun {};
	std::memcpy(&sun, from.data(), from.size());
	struct mbuf *m = to_mbufs(msg, MT_DATA);
	int s = splsoftnet();
	// Zero means the buffer had no room and the chain is still ours to free, so the datagram is
	// lost. Otherwise the buffer owns the chain and its readers are woken.
	if (sbappendaddr(&so->so_rcv, reinterpret_cast<const struct sockaddr *>(&sun), m,
	    nullptr) == 0)
		m_freem(m);
	else
		so_wake_readers(so);
	splx(s);
}

void
NfsWorld::send_record(const Bytes &msg, uint32_t mark)
{
	if (conn_ == nullptr)
		return;
	XdrOut o;
	// The default mark is the last-fragment bit plus the length, so 100 bytes give 0x80000064. An
	// override may state a length that differs from what is sent.
	o.u32(mark != 0 ? mark : 0x80000000u | (uint32_t)msg.size()).raw(msg);
	/* From a buffer, so that the stream takes it as the client's buffer makes room. */
	struct iovec iov = {o.b.data(), (uint32_t)o.b.size()};
	struct uio uio {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)o.b.size();
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_WRITE;
	uio.uio_procp = &proc0;
	(void)sosend(conn_, nullptr, &uio, nullptr, nullptr, 0, &proc0);
}

// Address, handle and host name stay zero, which is what makes mount() fill in this world's own.
struct nfs_args
NfsWorld::args(int sotype, int flags) const
{
	struct nfs_args a {};
	a.version = NFS_ARGSVERSION;
	a.sotype = sotype;
	a.flags = flags;
	a.fhsize = (int)exp.rootfh.size();
	return a;
}

// The arguments are taken by value, so the defaults filled in here do not reach the caller. mpp is
// set only on success.
int
NfsWorld::mount(struct nfs_args a, struct vx::mount **mpp, int mnt_flags)
{
	struct vx::mount *mp;
	int error = vfs_rootmountalloc("nfs", "x", &mp);
	if (error != 0)
		return error;
	mp->mnt_flag = mnt_flags;
	auto *ua = vxhost::user_new<struct nfs_args>();
	if (a.addr == 0) {
		Bytes sun = sun_bytes("/nfsd");
		auto *p = static_cast<uint8_t *>(vxhost::user_low(sun.size()));
		std::memcpy(p, sun.data(), sun.size());
		a.addr = vxhost::uaddr(p);
		a.addrlen = (int)sun.size();
	}
	if (a.fh == 0) {
		auto *p = static_cast<uint8_t *>(vxhost::user_low(exp.rootfh.size()));
		std::memcpy(p, exp.rootfh.data(), exp.rootfh.size());
		a.fh = vxhost::uaddr(p);
	}
	if (a.hostname == 0) {
		static const char host[] = "server:/export";
		auto *p = static_cast<char *>(vxhost::user_low(sizeof host));
		std::memcpy(p, host, sizeof host);
		a.hostname = vxhost::uaddr(p);
	}
	*ua = a;
	static char on[] = "/mnt";
	// Set before the mount call because the client may talk to the server during it, and deliver()
	// finds the client's socket through mp_.
	mp_ = mp;
	error = mp->mnt_op->vfs_mount(mp, on, ua, nullptr, proc());
	if (error != 0) {
		mp_ = nullptr;
		// Undoes vfs_rootmountalloc by hand: the file system's use count, the busy lock and the
		// memory. The mount was not yet on mountlist, so there is nothing to unlink.
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	vfs_unbusy(mp);
	*mpp = mp;
	return 0;
}

struct vx::proc *
NfsWorld::testproc()
{
	return w_->p;
}

int
NfsWorld::mount_update(struct vx::mount *mp, int mnt_flags, struct nfs_args *a,
    struct vx::proc *p)
{
	auto *ua = vxhost::user_new<struct nfs_args>();
	*ua = *a;
	// The request flags apply only during the call. The old flags come back whether it succeeds or
	// fails, which also discards flag changes made by the call itself.
	int saved = mp->mnt_flag;
	mp->mnt_flag |= mnt_flags;
	static char on[] = "/mnt";
	int error = mp->mnt_op->vfs_mount(mp, on, ua, nullptr, p != nullptr ? p : proc());
	mp->mnt_flag = saved;
	*a = *ua;
	return error;
}

// On failure the mount stays listed and allocated, so the caller may try again, for instance with
// MNT_FORCE. On success mp is freed and must not be used.
int
NfsWorld::unmount(struct vx::mount *mp, int flags)
{
	int error = mp->mnt_op->vfs_unmount(mp, flags, proc());
	if (error != 0)
		return error;
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	free(mp, M_MOUNT);
	if (mp == mp_)
		mp_ = nullptr;
	return 0;
}

struct lwp *
NfsWorld::run(std::function<void()> body)
{
	return w_->run(std::move(body));
}

struct vx::proc *
NfsWorld::spawn()
{
	return w_->pw.spawn(&proc0);
}

struct vx::lwp *
NfsWorld::run_in(struct vx::proc *q, std::function<void()> body)
{
	return w_->run(std::move(body), q);
}

void
NfsWorld::settle()
{
	w_->settle();
}

void
NfsWorld::ticks(int n)
{
	w_->ticks(n);
}

int
NfsWorld::now_ticks() const
{
	return hardclock_ticks;
}

// Reads from the start of the buffer up to the write offset, so the text is complete only while
// the 64 KB area has not wrapped.
std::string
NfsWorld::logged() const
{
	return std::string(msgbufp->msg_bufc, (size_t)msgbufp->msg_bufx);
}

} // namespace nfsworld

namespace nfsworld {
std::function<int(void (*)(void *), void *, struct vx::proc **)> kthread_hook;
std::string kthread_name;
}

extern "C" {
// The linker's --wrap option sends calls of vx::kthread_create1 here, so the symbol must match
// that function's mangled name exactly.
int
__wrap__ZN2vx15kthread_create1EPFvPvES0_PPNS_4procEPKcz(void (*func)(void *), void *arg,
    struct vx::proc **newpp, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(name, sizeof name, fmt, ap);
	va_end(ap);
	// Stored before the hook is checked, so a test can see which thread was wanted even when
	// creation fails. Names are cut to 63 characters.
	nfsworld::kthread_name = name;
	if (!nfsworld::kthread_hook)
		return EAGAIN;
	return nfsworld::kthread_hook(func, arg, newpp);
}

// Replaces vx::kthread_exit and ignores the exit code. The parked LWP must not be resumed, because
// execution past park() is undefined.
[[noreturn]] void
__wrap__ZN2vx12kthread_exitEi(int)
{
	schedworld::park();
	__builtin_unreachable();
}
}
