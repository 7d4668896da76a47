// The NFS server over local datagram sockets in the client's host world: a server socket
// handed over with nfssvc_addsock, a daemon LWP in nfssvc_nfsd, calls built with the
// test's own XDR (RFC 1831, 1094, 1813) sent from a second socket, replies read back and
// compared word by word, the exported tree a test file system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/un.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "nfs/nfsrv.h"
#include "nfs/nqnfs.h"
#include "common/testfs.h"
#include "machine/host.h"
#include "machine/standin_switch.h"
#include "nfs_world.h"

using namespace vx;
using nfsworld::Bytes;
using nfsworld::XdrOut;
using nfsworld::word;

namespace {

struct ucred g_anon = {1, 32767, 32767, 0, {}};
int g_exflags;

int
test_checkexp(struct mount *, struct mbuf *, int *exflagsp, struct ucred **credanonp)
{
	*exflagsp = g_exflags;
	*credanonp = &g_anon;
	return 0;
}

class NfsServer : public nfsworld::NfsWorld {
protected:
	void SetUp() override
	{
		NfsWorld::SetUp();
		testfs_vfsops.vfs_checkexp = test_checkexp;
		g_exflags = 0;
		srv_so = local_socket("/srv");
		cli_so = local_socket("/cli");
		int fd = -1;
		run([&] { ASSERT_EQ(falloc(proc(), &srvfile, &fd), 0); });
		settle();
		ASSERT_NE(srvfile, nullptr);
		srvfile->f_type = FT_SOCKET;
		srvfile->f_ops = &socketops;
		srvfile->f_data = srv_so;
		srvfile->f_state &= ~FILE_LARVAL;
		ASSERT_EQ(nfssvc_addsock(srvfile, nullptr), 0);
		file_unuse(srvfile, proc());
		/* No daemon yet: the socket waits in the pending list for the first one. */
		struct nfssvc_sock *pending = tailq_first(&nfssvc_sockpending);
		ASSERT_NE(pending, nullptr);
		EXPECT_EQ(pending->ns_so, srv_so);
		EXPECT_EQ(pending->ns_flag & (SLP_VALID | SLP_DOREC), SLP_VALID | SLP_DOREC);
		/* The server holds the file; the descriptor goes as the program closes it. */
		run([&] { EXPECT_EQ(fdrelease(proc(), fd), 0); });
		settle();
		/* The start-up grace is over unless a test scripts it. */
		nfsd_leasegrace = 0;
		/* The test file system keeps no pages to lend: reads copy. */
		nfsd_use_loan = 0;
		daemon = testproc();
		/* The program's record in its memory, with room for a ticket and a verifier. */
		unsd = static_cast<struct nfssvc_srvargs *>(vxhost::user_low(sizeof *unsd));
		std::memset(unsd, 0, sizeof *unsd);
		authbuf = static_cast<uint8_t *>(vxhost::user_low(RPC_MAXDATA));
		verfbuf = static_cast<uint8_t *>(vxhost::user_low(12));
		unsd->nsd_authstr = vxhost::uaddr(authbuf);
		unsd->nsd_verfstr = vxhost::uaddr(verfbuf);
		run([this] {
			struct nfssvc_srvargs nsd = *unsd;
			daemon_error = nfssvc_nfsd(&nsd, vxhost::uaddr(unsd), daemon);
			daemon_done = true;
		});
		settle();
		EXPECT_TRUE(tailq_first(&nfssvc_sockpending) == nullptr) << "taken by the daemon";
		EXPECT_EQ(nfsd_count, 1);
		struct vnode *root = rootvp_tfs();
		struct fhandle fh {};
		fh.fh_fsid = root->v_mount->mnt_stat.f_fsidx;
		ASSERT_EQ(root->v_mount->mnt_op->vfs_vptofh(root, &fh.fh_fid), 0);
		rootfh.assign(reinterpret_cast<uint8_t *>(&fh), reinterpret_cast<uint8_t *>(&fh) + 28);
	}

	void TearDown() override
	{
		if (!daemon_done) {
			interrupt_daemon();
		}
		EXPECT_TRUE(daemon_done);
		/* The last daemon's exit closed the server socket. */
		EXPECT_EQ(nfs_udpsock->ns_flag & SLP_VALID, 0);
		EXPECT_TRUE(tailq_first(&nfssvc_sockpending) == nullptr);
		(void)soclose(cli_so);
		testfs_vfsops.vfs_checkexp = nullptr;
		nfsd_use_loan = 1;
		NfsWorld::TearDown();
	}

	struct socket *local_socket(const char *path, int type = SOCK_DGRAM)
	{
		struct socket *so = nullptr;
		EXPECT_EQ(socreate(AF_LOCAL, &so, type, 0, proc()), 0);
		struct mbuf *nam = nfsworld::local_name(path);
		EXPECT_EQ(sobind(so, nam, proc()), 0);
		m_freem(nam);
		return so;
	}

	struct vnode *rootvp_tfs() { return rootvnode; }

	/* A signal for the test process: the daemon's sleep that catches signals ends. */
	void interrupt_daemon()
	{
		vxhost::sched_neighbours().signal = SIGINT;
		daemon->ps_sigcheck = 1;
		for (struct nfsd *n = tailq_first(&nfsd_head); n != nullptr;
		    n = tailq_next(n, &nfsd::nfsd_chain))
			wakeup(n);
		settle();
		vxhost::sched_neighbours().signal = 0;
		daemon->ps_sigcheck = 0;
	}

	/* A socket handed to the server as the server program does it. */
	void add_socket(struct socket *so)
	{
		struct file *fp = nullptr;
		int fd = -1;
		ASSERT_EQ(falloc(proc(), &fp, &fd), 0);
		fp->f_type = FT_SOCKET;
		fp->f_ops = &socketops;
		fp->f_data = so;
		fp->f_state &= ~FILE_LARVAL;
		EXPECT_EQ(nfssvc_addsock(fp, nullptr), 0);
		file_unuse(fp, proc());
		EXPECT_EQ(fdrelease(proc(), fd), 0);
	}

	/* A call header with an AUTH_UNIX credential of uid, gid and groups. */
	static XdrOut header(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc,
	    uint32_t uid = 0, std::vector<uint32_t> gids = {}, uint32_t flavour = 1)
	{
		XdrOut o;
		o.u32(xid).u32(0).u32(2).u32(prog).u32(vers).u32(proc);
		if (flavour == 1) {
			XdrOut c;
			c.u32(7).str("client").u32(uid).u32(uid).u32((uint32_t)gids.size());
			for (uint32_t g : gids)
				c.u32(g);
			o.u32(1).opaque(c.b);
		} else {
			o.u32(flavour).opaque(Bytes(8, 0));
		}
		o.u32(0).u32(0);
		return o;
	}

	/* Sends a call to the server and gives back the reply (empty when none came). */
	Bytes call(const Bytes &msg)
	{
		struct mbuf *to = nfsworld::local_name("/srv");
		struct iovec iov = {const_cast<uint8_t *>(msg.data()), (uint32_t)msg.size()};
		struct uio uio {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (uint32_t)msg.size();
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_WRITE;
		Bytes out;
		run([&] {
			EXPECT_EQ(sosend(cli_so, to, &uio, nullptr, nullptr, 0, proc()), 0);
		});
		settle();
		m_freem(to);
		if (cli_so->so_rcv.sb_cc == 0)
			return out;
		run([&] {
			struct mbuf *m = nullptr, *from = nullptr;
			struct uio in {};
			in.uio_resid = 1 << 20;
			in.uio_space = UIO_SYSSPACE;
			in.uio_direction = UIO_READ;
			int flags = MSG_NOWAIT;
			EXPECT_EQ(soreceive(cli_so, &from, &in, &m, nullptr, &flags), 0);
			for (struct mbuf *n = m; n != nullptr; n = n->m_next)
				out.insert(out.end(), n->m_data, n->m_data + n->m_len);
			m_freem(m);
			m_freem(from);
		});
		settle();
		return out;
	}

	/* Sends a call and reads nothing back. */
	void send_only(const Bytes &msg)
	{
		struct mbuf *to = nfsworld::local_name("/srv");
		struct iovec iov = {const_cast<uint8_t *>(msg.data()), (uint32_t)msg.size()};
		struct uio uio {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (uint32_t)msg.size();
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_WRITE;
		run([&] { EXPECT_EQ(sosend(cli_so, to, &uio, nullptr, nullptr, 0, proc()), 0); });
		settle();
		m_freem(to);
	}

	/* Every reply waiting at the client, in order. */
	std::vector<Bytes> replies()
	{
		std::vector<Bytes> out;
		run([&] {
			while (cli_so->so_rcv.sb_cc > 0) {
				struct mbuf *m = nullptr, *from = nullptr;
				struct uio in {};
				in.uio_resid = 1 << 20;
				in.uio_space = UIO_SYSSPACE;
				in.uio_direction = UIO_READ;
				int flags = MSG_NOWAIT;
				if (soreceive(cli_so, &from, &in, &m, nullptr, &flags) != 0)
					break;
				Bytes b;
				for (struct mbuf *n = m; n != nullptr; n = n->m_next)
					b.insert(b.end(), n->m_data, n->m_data + n->m_len);
				out.push_back(b);
				m_freem(m);
				m_freem(from);
			}
		});
		settle();
		return out;
	}

	static std::vector<uint32_t> words(const Bytes &b)
	{
		std::vector<uint32_t> w;
		for (size_t i = 0; i + 4 <= b.size(); i += 4)
			w.push_back(word(b, i));
		return w;
	}

	struct socket *srv_so = nullptr, *cli_so = nullptr;
	struct file *srvfile = nullptr;
	struct proc *daemon = nullptr;
	int daemon_error = -1;
	bool daemon_done = false;
	struct nfssvc_srvargs *unsd = nullptr;
	uint8_t *authbuf = nullptr, *verfbuf = nullptr;
	Bytes rootfh;
};

XdrOut
NfsServerHeader(uint32_t xid, uint32_t vers, uint32_t proc, uint32_t uid)
{
	XdrOut o;
	o.u32(xid).u32(0).u32(2).u32(100003).u32(vers).u32(proc);
	XdrOut c;
	c.u32(7).str("client").u32(uid).u32(uid).u32(0);
	o.u32(1).opaque(c.b).u32(0).u32(0);
	return o;
}

/* Accepted, null verifier: xid, reply, accepted, flavour 0, length 0, then the rest. */
std::vector<uint32_t>
accepted_words(uint32_t xid, std::vector<uint32_t> rest)
{
	std::vector<uint32_t> w = {xid, 1, 0, 0, 0};
	w.insert(w.end(), rest.begin(), rest.end());
	return w;
}

TEST_F(NfsServer, CallHeaderChecksAreAnsweredAsRpcSays)
{
	struct Row {
		const char *what;
		Bytes msg;
		std::vector<uint32_t> want;
	} rows[] = {
		{"null v3: success without a status word", header(0x101, 100003, 3, 0).b,
		    accepted_words(0x101, {0})},
		{"rpc version 3: denied, mismatch 2..2",
		    [] { auto o = header(0x102, 100003, 3, 0); o.b[11] = 3; return o.b; }(),
		    {0x102, 1, 1, 0, 2, 2}},
		{"unknown program: program unavailable", header(0x103, 100005, 3, 0).b,
		    accepted_words(0x103, {1})},
		{"nfs version 4: mismatch 2..3", header(0x104, 100003, 4, 0).b,
		    accepted_words(0x104, {2, 2, 3})},
		{"lease program version 2: mismatch 3..3", header(0x105, 300105, 2, 0).b,
		    accepted_words(0x105, {2, 3, 3})},
		{"v2 procedure 18: procedure unavailable", header(0x106, 100003, 2, 18).b,
		    accepted_words(0x106, {3})},
		{"v3 procedure 22: procedure unavailable", header(0x107, 100003, 3, 22).b,
		    accepted_words(0x107, {3})},
		{"unknown flavour on null: answered", header(0x108, 100003, 3, 0, 0, {}, 9).b,
		    accepted_words(0x108, {0})},
		{"unknown flavour on getattr: rejected credential",
		    header(0x109, 100003, 3, 1, 0, {}, 9).b, {0x109, 1, 1, 1, 2}},
	};
	for (auto &r : rows)
		EXPECT_EQ(words(call(r.msg)), r.want) << r.what;
}

TEST_F(NfsServer, GarbageHeadersAreDroppedSilently)
{
	/* 17 groups; a machine name of 256 bytes; a reply instead of a call. */
	XdrOut g = header(0x201, 100003, 3, 1, 0, std::vector<uint32_t>(17, 5));
	EXPECT_TRUE(call(g.b).empty());
	XdrOut n;
	n.u32(0x202).u32(0).u32(2).u32(100003).u32(3).u32(1);
	XdrOut c;
	c.u32(7).str(std::string(256, 'm')).u32(0).u32(0).u32(0);
	n.u32(1).opaque(c.b).u32(0).u32(0);
	EXPECT_TRUE(call(n.b).empty());
	XdrOut r = header(0x203, 100003, 3, 0);
	r.b[7] = 1;
	EXPECT_TRUE(call(r.b).empty());
	/* A following good call is still served. */
	EXPECT_EQ(words(call(header(0x204, 100003, 3, 0).b)), accepted_words(0x204, {0}));
}

TEST_F(NfsServer, GetattrOfTheExportedRootInBothVersions)
{
	XdrOut v3 = header(0x301, 100003, 3, 1);
	v3.opaque(rootfh);
	auto w = words(call(v3.b));
	ASSERT_EQ(w.size(), 6u + 1 + 21) << "status and 21 attribute words";
	EXPECT_EQ(w[6], 0u);
	EXPECT_EQ(w[7], 2u) << "a directory";
	EXPECT_EQ(w[7 + 14], (uint32_t)TESTFS_ROOTINO) << "file id low word";

	XdrOut v2 = header(0x302, 100003, 2, 1);
	Bytes fh32 = rootfh;
	fh32.resize(32, 0);
	v2.fixed(fh32);
	w = words(call(v2.b));
	ASSERT_EQ(w.size(), 6u + 1 + 17);
	EXPECT_EQ(w[7], 2u);
	EXPECT_EQ(w[8] & 0xf000u, 0x4000u) << "directory format bits in the v2 mode";

	/* A v3 handle of 32 bytes: garbage arguments, nothing after it. */
	XdrOut bad = header(0x303, 100003, 3, 1);
	Bytes fh = rootfh;
	fh.resize(32, 0);
	bad.opaque(fh);
	EXPECT_EQ(words(call(bad.b)), accepted_words(0x303, {4}));

	/* A handle of a file system that is not mounted: stale (70). */
	XdrOut stale = header(0x304, 100003, 3, 1);
	Bytes sfh(28, 0x11);
	stale.opaque(sfh);
	EXPECT_EQ(words(call(stale.b)), accepted_words(0x304, {0, 70}));
}

TEST_F(NfsServer, NonReservedPortsAndRootMapping)
{
	/* Local addresses have no port: served. Root maps to the anonymous user. */
	XdrOut acc = header(0x401, 100003, 3, 4, 0);
	acc.opaque(rootfh).u32(0x3f);
	auto w = words(call(acc.b));
	ASSERT_EQ(w.size(), 6u + 1 + 1 + 21 + 1);
	EXPECT_EQ(w[6], 0u);
	uint32_t granted = w.back();
	/* The anonymous user gets what the root directory's other bits allow. */
	EXPECT_EQ(granted & ~0x1fu, 0u) << "never execute on a directory";
}

TEST_F(NfsServer, LastDaemonLeavingClosesEverySocket)
{
	interrupt_daemon();
	EXPECT_TRUE(daemon_done);
	EXPECT_EQ(daemon_error, EINTR) << "the system call turns it into 0";
	EXPECT_EQ(nfsd_count, 0);
	/* Fresh datagram records, not valid. */
	ASSERT_NE(nfs_udpsock, nullptr);
	EXPECT_EQ(nfs_udpsock->ns_flag & SLP_VALID, 0);
}

TEST_F(NfsServer, KernelClientMountsOverAStreamAndReadsTheExport)
{
	/* The server program's part: listen, accept, hand the connection over. */
	struct socket *lsn = local_socket("/nfsd", SOCK_STREAM);
	ASSERT_EQ(solisten(lsn, 5), 0);
	bool accepted = false;
	run([&] {
		int s = splsoftnet();
		while (lsn->so_readyqlen == 0)
			(void)tsleep(&lsn->so_waitchan, PSOCK, "accept", 0);
		struct socket *so2 = tailq_first(&lsn->so_readyq);
		(void)soqremque(so2, 1);
		splx(s);
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		nam->m_len = 0;
		(void)soaccept(so2, nam);
		m_freem(nam);
		add_socket(so2);
		accepted = true;
	});
	settle();
	exp.rootfh = rootfh;
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_STREAM, NFSMNT_NFSV3), &m), 0);
	EXPECT_TRUE(accepted);
	EXPECT_EQ(rootvp()->v_type, VDIR);
	struct vattr va;
	ASSERT_EQ(VOP_GETATTR(rootvp(), &va, cred(), proc()), 0);
	EXPECT_EQ(va.va_fileid, (int32_t)TESTFS_ROOTINO);
	struct vattr local;
	ASSERT_EQ(VOP_GETATTR(rootvnode, &local, cred(), proc()), 0);
	EXPECT_EQ(va.va_mode & 07777, local.va_mode & 07777);
	EXPECT_EQ(va.va_nlink, local.va_nlink);
	struct statvfs sb {};
	ASSERT_EQ(m->mnt_op->vfs_statvfs(m, &sb, proc()), 0);
	struct statvfs here {};
	ASSERT_EQ(rootvnode->v_mount->mnt_op->vfs_statvfs(rootvnode->v_mount, &here, proc()), 0);
	EXPECT_EQ(sb.f_blocks * sb.f_frsize, here.f_blocks * here.f_frsize);
	EXPECT_EQ(sb.f_files, here.f_files);
	EXPECT_EQ(nfsstats.srvrpccnt[NFSPROC_FSSTAT], 1u);
	EXPECT_EQ(nfsstats.srvrpccnt[NFSPROC_FSINFO], 1u);
	EXPECT_EQ(unmount(m), 0);
	(void)soclose(lsn);
}

/* The node of a name under the root, or null. */
struct testfs_node *
node_named(const char *name)
{
	for (auto &n : testfs_nodes)
		if (n.tn_used && !n.tn_whiteout && n.tn_mount == rootvnode->v_mount &&
		    n.tn_parent == TESTFS_ROOTINO && std::strcmp(n.tn_name, name) == 0)
			return &n;
	return nullptr;
}

/* A version 3 post-operation handle at word i of a reply (true, length 28, bytes). */
Bytes
handle_at(const Bytes &rep, size_t i)
{
	EXPECT_EQ(word(rep, 4 * i), 1u);
	EXPECT_EQ(word(rep, 4 * (i + 1)), 28u);
	return Bytes(rep.begin() + 4 * (long)(i + 2), rep.begin() + 4 * (long)(i + 2) + 28);
}

/* Words of an unset version 3 sattr3, mode given. */
XdrOut &
sattr_mode(XdrOut &o, uint32_t mode)
{
	return o.u32(1).u32(mode).u32(0).u32(0).u32(0).u32(0).u32(0);
}

TEST_F(NfsServer, Version3NameSpaceAndDataProcedures)
{
	const uint32_t V = 3, P = 100003;
	/* CREATE unchecked "f1" 0644: the file exists with that mode. */
	XdrOut c = header(0x501, P, V, 8);
	c.opaque(rootfh).str("f1").u32(0);
	sattr_mode(c, 0644);
	Bytes rep = call(c.b);
	ASSERT_GE(rep.size(), 4u * 10);
	ASSERT_EQ(word(rep, 24), 0u);
	Bytes f1 = handle_at(rep, 7);
	struct testfs_node *n = node_named("f1");
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->tn_mode & 07777, 0644u);

	/* Guarded on the existing name: 17 with the directory's consistency data. */
	XdrOut g = header(0x502, P, V, 8);
	g.opaque(rootfh).str("f1").u32(1);
	sattr_mode(g, 0600);
	rep = call(g.b);
	EXPECT_EQ(word(rep, 24), 17u);
	EXPECT_EQ(n->tn_mode & 07777, 0644u) << "nothing changed";

	/* WRITE 11 bytes data-sync: committed 2, the boot time as verifier. */
	XdrOut w = header(0x503, P, V, 7);
	w.opaque(f1).u64(0).u32(11).u32(1).opaque(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o',
	    'r', 'l', 'd'});
	rep = call(w.b);
	ASSERT_EQ(word(rep, 24), 0u);
	auto ws = words(rep);
	ASSERT_GE(ws.size(), 4u);
	EXPECT_EQ(ws[ws.size() - 4], 11u);
	EXPECT_EQ(ws[ws.size() - 3], 2u);
	EXPECT_EQ(ws[ws.size() - 2], (uint32_t)boottime.tv_sec);
	EXPECT_EQ(ws[ws.size() - 1], (uint32_t)boottime.tv_usec);
	EXPECT_EQ(std::string(n->tn_data, n->tn_size), "hello world");

	/* Unstable: committed 0. */
	XdrOut w0 = header(0x504, P, V, 7);
	w0.opaque(f1).u64(11).u32(1).u32(0).opaque(Bytes{'!'});
	ws = words(call(w0.b));
	EXPECT_EQ(ws[ws.size() - 3], 0u);

	/* A length word of 100 over 96 bytes: EIO, nothing written. */
	XdrOut wb = header(0x505, P, V, 7);
	wb.opaque(f1).u64(0).u32(100).u32(2).u32(100).raw(Bytes(96, 'x'));
	rep = call(wb.b);
	EXPECT_EQ(word(rep, 24), 5u);
	EXPECT_EQ(std::string(n->tn_data, n->tn_size), "hello world!");

	/* READ 3 bytes: length 3, the bytes, one zero byte; at the size: 0 and the end. */
	XdrOut r3 = header(0x506, P, V, 6);
	r3.opaque(f1).u64(0).u32(3);
	rep = call(r3.b);
	ASSERT_EQ(word(rep, 24), 0u);
	ASSERT_EQ(rep.size(), 4u * (7 + 1 + 21 + 3) + 4);
	size_t d = 4 * (7 + 1 + 21);
	EXPECT_EQ(word(rep, d), 3u);
	EXPECT_EQ(word(rep, d + 4), 0u) << "not the end";
	EXPECT_EQ(word(rep, d + 8), 3u);
	EXPECT_EQ(Bytes(rep.begin() + (long)d + 12, rep.end()), (Bytes{'h', 'e', 'l', 0}));
	XdrOut re = header(0x507, P, V, 6);
	re.opaque(f1).u64(12).u32(100);
	rep = call(re.b);
	EXPECT_EQ(word(rep, d), 0u);
	EXPECT_EQ(word(rep, d + 4), 1u) << "the end";

	/* RENAME f1 to f2, then REMOVE f2. */
	XdrOut mv = header(0x508, P, V, 14);
	mv.opaque(rootfh).str("f1").opaque(rootfh).str("f2");
	EXPECT_EQ(word(call(mv.b), 24), 0u);
	EXPECT_EQ(node_named("f1"), nullptr);
	ASSERT_NE(node_named("f2"), nullptr);
	/* Onto itself: succeeds, nothing moves. */
	int renames = node_named("f2")->tn_renames;
	XdrOut self = header(0x509, P, V, 14);
	self.opaque(rootfh).str("f2").opaque(rootfh).str("f2");
	EXPECT_EQ(word(call(self.b), 24), 0u);
	EXPECT_EQ(node_named("f2")->tn_renames, renames);
	XdrOut rm = header(0x50a, P, V, 12);
	rm.opaque(rootfh).str("f2");
	EXPECT_EQ(word(call(rm.b), 24), 0u);
	EXPECT_EQ(node_named("f2"), nullptr);

	/* MKDIR d1; RMDIR "." inside it: 22; RMDIR d1. */
	XdrOut md = header(0x50b, P, V, 9);
	md.opaque(rootfh).str("d1");
	sattr_mode(md, 0755);
	rep = call(md.b);
	ASSERT_EQ(word(rep, 24), 0u);
	Bytes d1 = handle_at(rep, 7);
	XdrOut dot = header(0x50c, P, V, 13);
	dot.opaque(d1).str(".");
	EXPECT_EQ(word(call(dot.b), 24), 22u);
	XdrOut rd = header(0x50d, P, V, 13);
	rd.opaque(rootfh).str("d1");
	EXPECT_EQ(word(call(rd.b), 24), 0u);
	EXPECT_EQ(node_named("d1"), nullptr);

	/* An empty name: 13, and nothing held after it. */
	XdrOut en = header(0x513, P, V, 3);
	en.opaque(rootfh).str("");
	EXPECT_EQ(words(call(en.b)), accepted_words(0x513, {0, 13, 0}));
	/* A 256-byte name: 63; a link text of 1025 bytes: 63; mknod of a regular file: 10007. */
	XdrOut lk = header(0x50e, P, V, 3);
	lk.opaque(rootfh).str(std::string(256, 'n'));
	EXPECT_EQ(word(call(lk.b), 24), 63u);
	XdrOut sl = header(0x50f, P, V, 10);
	sl.opaque(rootfh).str("s1");
	sattr_mode(sl, 0777);
	sl.str(std::string(1025, 't'));
	EXPECT_EQ(word(call(sl.b), 24), 63u);
	EXPECT_EQ(node_named("s1"), nullptr);
	XdrOut mk = header(0x510, P, V, 11);
	mk.opaque(rootfh).str("m1").u32(1);
	EXPECT_EQ(word(call(mk.b), 24), 10007u);
	/* A symbolic link of 5 bytes read back: 5 bytes and 3 zero bytes. */
	XdrOut s5 = header(0x511, P, V, 10);
	s5.opaque(rootfh).str("s5");
	sattr_mode(s5, 0777);
	s5.str("abcde");
	rep = call(s5.b);
	ASSERT_EQ(word(rep, 24), 0u);
	Bytes s5fh = handle_at(rep, 7);
	XdrOut rl = header(0x512, P, V, 5);
	rl.opaque(s5fh);
	rep = call(rl.b);
	ASSERT_EQ(word(rep, 24), 0u);
	size_t t = 4 * (7 + 1 + 21);
	EXPECT_EQ(word(rep, t), 5u);
	EXPECT_EQ(Bytes(rep.begin() + (long)t + 4, rep.end()), (Bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0}));
}

TEST_F(NfsServer, Version2RepliesAndErrorMapping)
{
	const uint32_t V = 2, P = 100003;
	Bytes fh32 = rootfh;
	fh32.resize(32, 0);
	/* A v2 CREATE of a character device (number 0x0102) by user 5: refused with 1, nothing
	 * made. (This world has no FIFO class, so the 0xffffffff FIFO row is not run here.) */
	XdrOut c = header(0x601, P, V, 9, 5);
	c.fixed(fh32).str("cd").u32(0x2000 | 0644).u32(0xffffffff).u32(0xffffffff)
	    .u32(0x0102).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff);
	EXPECT_EQ(words(call(c.b)), accepted_words(0x601, {0, 1}));
	EXPECT_EQ(node_named("cd"), nullptr);
	/* A v2 CREATE of a regular file with size word 0: the attribute reply is 17 words
	 * behind a 32-byte handle, the mode with the regular-file format bits. */
	XdrOut f = header(0x605, P, V, 9);
	f.fixed(fh32).str("r2").u32(0x8000 | 0640).u32(0xffffffff).u32(0xffffffff)
	    .u32(0).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff);
	Bytes rep = call(f.b);
	ASSERT_EQ(rep.size(), 4u * 7 + 32 + 68);
	size_t a = 4 * 7 + 32;
	EXPECT_EQ(word(rep, a), 1u);
	EXPECT_EQ(word(rep, a + 4), 0x8000u | 0640u);
	ASSERT_NE(node_named("r2"), nullptr);
	/* A v2 REMOVE answers a bare status. */
	XdrOut rm = header(0x606, P, V, 10);
	rm.fixed(fh32).str("r2");
	EXPECT_EQ(words(call(rm.b)), accepted_words(0x606, {0, 0}));
	EXPECT_EQ(node_named("r2"), nullptr);
	/* A v2 READ of a directory: 21; v2 LOOKUP of a missing name: 2 with nothing more. */
	XdrOut r = header(0x602, P, V, 6);
	r.fixed(fh32).u32(0).u32(10).u32(0);
	EXPECT_EQ(words(call(r.b)), accepted_words(0x602, {0, 21}));
	XdrOut l = header(0x603, P, V, 4);
	l.fixed(fh32).str("nothere");
	EXPECT_EQ(words(call(l.b)), accepted_words(0x603, {0, 2}));
	/* RMDIR "." in version 2: 22 maps to 5. */
	XdrOut dot = header(0x604, P, V, 15);
	dot.fixed(fh32).str(".");
	EXPECT_EQ(words(call(dot.b)), accepted_words(0x604, {0, 5}));
}

/* A descriptor as intake leaves it for the cache: xid, procedure, version, sender. */
struct CacheReq {
	struct nfsrv_descript nd {};
	explicit CacheReq(uint32_t xid, uint32_t proc, bool v3, struct mbuf *from)
	{
		nd.nd_retxid = xid;
		nd.nd_procnum = proc;
		nd.nd_flag = v3 ? ND_NFSV3 : 0;
		nd.nd_nam = nd.nd_nam2 = from;
	}
};

struct mbuf *
inet_sender(uint32_t addr)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	auto *sin = reinterpret_cast<struct sockaddr_in *>(m->m_data);
	std::memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = htons(1000);
	sin->sin_addr.s_addr = htonl(addr);
	m->m_len = sizeof(*sin);
	return m;
}

struct mbuf *
inet6_sender(uint8_t last)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(m->m_data);
	std::memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = htons(1000);
	sin6->sin6_addr.s6_addr[0] = 0x20;
	sin6->sin6_addr.s6_addr[15] = last;
	m->m_len = sizeof(*sin6);
	return m;
}

/* A reply chain as a procedure leaves it: header and one result word. */
struct mbuf *
a_reply(struct nfsrv_descript *nd, struct nfssvc_sock *slp, int status)
{
	struct mbuf *mreq, *mb;
	caddr_t bpos;
	nd->nd_repstat = status;
	nfs_rephead(4, nd, slp, status, 0, nullptr, &mreq, &mb, &bpos);
	*reinterpret_cast<uint32_t *>(nfsm_build(&mb, &bpos, 4)) = htonl(0xabcd);
	return mreq;
}

Bytes
bytes_of(struct mbuf *m)
{
	Bytes b;
	for (; m != nullptr; m = m->m_next)
		b.insert(b.end(), m->m_data, m->m_data + m->m_len);
	return b;
}

TEST_F(NfsServer, RequestCacheVerdicts)
{
	struct nfssvc_sock slp {};
	struct mbuf *a = inet_sender(0x0a000001), *b = inet_sender(0x0a000002);
	struct mbuf *rep = nullptr;
	nfsrv_cleancache();
	auto st = nfsstats;

	/* A v3 create: performed, in progress a copy is dropped, done a copy is the reply. */
	CacheReq c1(0x77, NFSPROC_CREATE, true, a);
	EXPECT_EQ(nfsrv_getcache(&c1.nd, &slp, &rep), RC_DOIT);
	EXPECT_EQ(nfsrv_getcache(&c1.nd, &slp, &rep), RC_DROPIT);
	CacheReq other(0x77, NFSPROC_CREATE, true, b);
	EXPECT_EQ(nfsrv_getcache(&other.nd, &slp, &rep), RC_DOIT) << "another sender";
	struct mbuf *first = a_reply(&c1.nd, &slp, 0);
	nfsrv_updatecache(&c1.nd, 1, first);
	EXPECT_EQ(nfsrv_getcache(&c1.nd, &slp, &rep), RC_REPLY);
	EXPECT_EQ(bytes_of(rep), bytes_of(first));
	m_freem(rep);
	m_freem(first);

	/* A v2 remove that succeeded: a bare status reply from the kept status. */
	CacheReq r2(0x78, NFSPROC_REMOVE, false, a);
	EXPECT_EQ(nfsrv_getcache(&r2.nd, &slp, &rep), RC_DOIT);
	struct mbuf *r2rep = a_reply(&r2.nd, &slp, 0);
	nfsrv_updatecache(&r2.nd, 1, r2rep);
	m_freem(r2rep);
	EXPECT_EQ(nfsrv_getcache(&r2.nd, &slp, &rep), RC_REPLY);
	EXPECT_EQ(words(bytes_of(rep)), (std::vector<uint32_t>{0x78, 1, 0, 0, 0, 0, 0}));
	m_freem(rep);

	/* A getattr is performed again: nothing kept for idempotent procedures. */
	CacheReq g(0x79, NFSPROC_GETATTR, true, a);
	EXPECT_EQ(nfsrv_getcache(&g.nd, &slp, &rep), RC_DOIT);
	struct mbuf *grep = a_reply(&g.nd, &slp, 0);
	nfsrv_updatecache(&g.nd, 1, grep);
	m_freem(grep);
	EXPECT_EQ(nfsrv_getcache(&g.nd, &slp, &rep), RC_DOIT);
	EXPECT_EQ(nfsstats.srvcache_inproghits - st.srvcache_inproghits, 1u);
	EXPECT_EQ(nfsstats.srvcache_nonidemdonehits - st.srvcache_nonidemdonehits, 2u);
	EXPECT_EQ(nfsstats.srvcache_idemdonehits - st.srvcache_idemdonehits, 1u);

	/* A request without a sender address (a stream) never enters the cache. */
	CacheReq s(0x7a, NFSPROC_CREATE, true, nullptr);
	s.nd.nd_nam = a;
	int before = numnfsrvcache;
	EXPECT_EQ(nfsrv_getcache(&s.nd, &slp, &rep), RC_DOIT);
	nfsrv_updatecache(&s.nd, 1, nullptr);
	EXPECT_EQ(nfsrv_getcache(&s.nd, &slp, &rep), RC_DOIT);
	EXPECT_EQ(numnfsrvcache, before);

	/* 64 entries: the 65th request recycles the least recently used (the first). */
	nfsrv_cleancache();
	for (uint32_t x = 1; x <= 64; x++) {
		CacheReq q(0x1000 + x, NFSPROC_SETATTR, true, a);
		ASSERT_EQ(nfsrv_getcache(&q.nd, &slp, &rep), RC_DOIT);
		nfsrv_updatecache(&q.nd, 0, nullptr);
	}
	EXPECT_EQ(numnfsrvcache, 64);
	CacheReq q65(0x2000, NFSPROC_SETATTR, true, a);
	EXPECT_EQ(nfsrv_getcache(&q65.nd, &slp, &rep), RC_DOIT);
	EXPECT_EQ(numnfsrvcache, 64);
	CacheReq q2(0x1002, NFSPROC_SETATTR, true, a);
	EXPECT_EQ(nfsrv_getcache(&q2.nd, &slp, &rep), RC_DOIT) << "still there: done, unkept";
	EXPECT_EQ(tailq_first(&nfsrvlruhead)->rc_xid, 0x1003u) << "the first went";
	nfsrv_cleancache();
	m_freem(a);
	m_freem(b);
}

TEST_F(NfsServer, RequestCacheMatchesIpv6Senders)
{
	struct nfssvc_sock slp {};
	struct mbuf *a = inet6_sender(1), *a2 = inet6_sender(1), *b = inet6_sender(2);
	struct mbuf *rep = nullptr;
	nfsrv_cleancache();
	CacheReq c1(0x88, NFSPROC_MKDIR, true, a);
	EXPECT_EQ(nfsrv_getcache(&c1.nd, &slp, &rep), RC_DOIT);
	struct mbuf *first = a_reply(&c1.nd, &slp, 0);
	nfsrv_updatecache(&c1.nd, 1, first);
	/* The retransmission from the same address (another mbuf) is answered from the cache. */
	CacheReq again(0x88, NFSPROC_MKDIR, true, a2);
	EXPECT_EQ(nfsrv_getcache(&again.nd, &slp, &rep), RC_REPLY);
	EXPECT_EQ(bytes_of(rep), bytes_of(first));
	m_freem(rep);
	CacheReq other(0x88, NFSPROC_MKDIR, true, b);
	EXPECT_EQ(nfsrv_getcache(&other.nd, &slp, &rep), RC_DOIT);
	m_freem(first);
	nfsrv_cleancache();
	m_freem(a);
	m_freem(a2);
	m_freem(b);
}

TEST_F(NfsServer, ErrorMappingRows)
{
	struct Row {
		bool v3;
		uint32_t proc;
		int err, want;
	} rows[] = {
		{false, NFSPROC_GETATTR, 22, 5}, {false, NFSPROC_LOOKUP, 2, 2},
		{false, NFSPROC_REMOVE, 66, 66}, {false, NFSPROC_READ, 35, 5},
		{true, NFSPROC_LOOKUP, 28, 2}, {true, NFSPROC_LOOKUP, 63, 63},
		{true, NFSPROC_SETATTR, 10002, 10002}, {true, NFSPROC_GETATTR, 13, 5},
		{true, NFSPROC_FSINFO, 5, 70}, {true, NFSPROC_MKNOD, 10007, 10007},
		{true, NFSPROC_CREATE, 10007, 5}, {true, NFSPROC_RENAME, 31, 31},
		{true, NFSPROC_NULL, 5, 0}, {true, NQNFSPROC_GETLEASE, 0x10022, 0x22},
	};
	for (auto &r : rows) {
		struct nfsrv_descript nd {};
		nd.nd_flag = r.v3 ? ND_NFSV3 : 0;
		nd.nd_procnum = r.proc;
		EXPECT_EQ(nfsrv_errmap(&nd, r.err), r.want) << r.v3 << " " << r.proc << " " << r.err;
	}
}

/* A version 2 WRITE of n bytes of c at off, by uid. */
Bytes
v2write(uint32_t xid, const Bytes &fh32, uint32_t off, size_t n, char c, uint32_t uid)
{
	XdrOut w = NfsServerHeader(xid, 2, 8, uid);
	w.fixed(fh32).u32(0).u32(off).u32(0).opaque(Bytes(n, (uint8_t)c));
	return w.b;
}

TEST_F(NfsServer, Version2WritesAreGathered)
{
	/* A file all may write, made through the server (owned by the anonymous user). */
	XdrOut c = header(0x701, 100003, 3, 8);
	c.opaque(rootfh).str("g").u32(0);
	sattr_mode(c, 0666);
	Bytes rep = call(c.b);
	ASSERT_EQ(word(rep, 24), 0u);
	Bytes fh32 = handle_at(rep, 7);
	fh32.resize(32, 0);
	struct testfs_node *n = node_named("g");
	ASSERT_NE(n, nullptr);

	struct Row {
		const char *what;
		std::vector<Bytes> calls;
		uint32_t writes;
		std::string data;
	} rows[] = {
		{"contiguous, one user: one write",
		    {v2write(0x711, fh32, 0, 100, 'a', 5), v2write(0x712, fh32, 100, 100, 'b', 5)}, 1,
		    std::string(100, 'a') + std::string(100, 'b')},
		{"two users: two writes",
		    {v2write(0x721, fh32, 0, 100, 'c', 5), v2write(0x722, fh32, 100, 100, 'd', 6)}, 2,
		    std::string(100, 'c') + std::string(100, 'd')},
		{"inside an earlier one: answered unwritten",
		    {v2write(0x731, fh32, 0, 200, 'e', 5), v2write(0x732, fh32, 10, 50, 'f', 5)}, 1,
		    std::string(200, 'e')},
	};
	for (auto &r : rows) {
		uint32_t before = nfsstats.srvvop_writes;
		for (auto &m : r.calls)
			send_only(m);
		EXPECT_TRUE(replies().empty()) << r.what << ": held for the deadline";
		ticks(3);
		settle();
		auto got = replies();
		ASSERT_EQ(got.size(), r.calls.size()) << r.what;
		for (auto &g : got)
			EXPECT_EQ(word(g, 24), 0u) << r.what;
		if (r.writes == 1) {
			EXPECT_EQ(Bytes(got[0].begin() + 28, got[0].end()),
			    Bytes(got[1].begin() + 28, got[1].end())) << r.what << ": the same attributes";
		}
		EXPECT_EQ(nfsstats.srvvop_writes - before, r.writes) << r.what;
		EXPECT_EQ(std::string(n->tn_data, n->tn_size), r.data) << r.what;
	}

	/* Gathering off: a v2 write is answered at once. */
	nfsrvw_procrastinate = 0;
	rep = call(v2write(0x741, fh32, 0, 4, 'z', 5));
	nfsrvw_procrastinate = 10000;
	ASSERT_FALSE(rep.empty());
	EXPECT_EQ(word(rep, 24), 0u);
	EXPECT_EQ(std::string(n->tn_data, 4), "zzzz");
}

vx::timeval g_clock;
void scripted_clock(vx::timeval *tv) { *tv = g_clock; }

TEST_F(NfsServer, StartUpGraceHoldsPlainCallsOff)
{
	g_clock.tv_sec = 1000;
	g_clock.tv_usec = 0;
	nfsrv_clock = scripted_clock;
	nqnfsstarttime = 1000 + 68;
	nfsd_leasegrace = 1;
	nfsd_leasegrace_write = 0;
	/* Plain NFS: dropped (the client's retransmission carries it past the grace). */
	XdrOut g = header(0x801, 100003, 3, 1);
	g.opaque(rootfh);
	EXPECT_TRUE(call(g.b).empty());
	/* A lease-protocol getattr: try later (501) through the no-op. */
	XdrOut l = header(0x802, 300105, 3, 1);
	l.u32(0).opaque(rootfh);
	EXPECT_EQ(words(call(l.b)), accepted_words(0x802, {0, 501}));
	/* At the start time the grace ends and the call is served. */
	g_clock.tv_sec = 1068;
	auto w = words(call(g.b));
	ASSERT_GE(w.size(), 7u);
	EXPECT_EQ(w[6], 0u);
	EXPECT_EQ(nfsd_leasegrace, 0);
	nfsrv_clock = microtime;
}

TEST_F(NfsServer, AttributeProcedureRows)
{
	const uint32_t P = 100003;
	/* A file and a directory of user 5, mode 0755. */
	XdrOut c = header(0x901, P, 3, 8, 5);
	c.opaque(rootfh).str("own").u32(0);
	sattr_mode(c, 0755);
	Bytes rep = call(c.b);
	ASSERT_EQ(word(rep, 24), 0u);
	Bytes ffh = handle_at(rep, 7);
	XdrOut m = header(0x902, P, 3, 9, 5);
	m.opaque(rootfh).str("owndir");
	sattr_mode(m, 0755);
	rep = call(m.b);
	ASSERT_EQ(word(rep, 24), 0u);
	Bytes dfh = handle_at(rep, 7);

	/* ACCESS 0x3f by the owner: 0x2d on the file, 0x1f on the directory. */
	XdrOut af = header(0x903, P, 3, 4, 5);
	af.opaque(ffh).u32(0x3f);
	EXPECT_EQ(words(call(af.b)).back(), 0x2du);
	XdrOut ad = header(0x904, P, 3, 4, 5);
	ad.opaque(dfh).u32(0x3f);
	EXPECT_EQ(words(call(ad.b)).back(), 0x1fu);

	/* v2 SETATTR: mode word 0x0000ffff sets no mode, 0xffff0000 sets mode 0. */
	Bytes f32 = ffh;
	f32.resize(32, 0);
	struct testfs_node *n = node_named("own");
	ASSERT_NE(n, nullptr);
	XdrOut s1 = header(0x905, P, 2, 2, 5);
	s1.fixed(f32).u32(0x0000ffff).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff)
	    .u32(0xffffffff).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff);
	EXPECT_EQ(word(call(s1.b), 24), 0u);
	EXPECT_EQ(n->tn_mode & 07777, 0755u);
	XdrOut s2 = header(0x906, P, 2, 2, 5);
	s2.fixed(f32).u32(0xffff0000).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff)
	    .u32(0xffffffff).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff);
	EXPECT_EQ(word(call(s2.b), 24), 0u);
	EXPECT_EQ(n->tn_mode & 07777, 0u);

	/* v3 SETATTR with a guard one nanosecond off: 10002, nothing changed. */
	XdrOut ga = header(0x907, P, 3, 1, 5);
	ga.opaque(ffh);
	auto gw = words(call(ga.b));
	ASSERT_EQ(gw.size(), 7u + 21);
	uint32_t csec = gw[7 + 19], cnsec = gw[7 + 20];
	XdrOut sg = header(0x908, P, 3, 2, 5);
	sg.opaque(ffh);
	sattr_mode(sg, 0700);
	sg.u32(1).u32(csec).u32(cnsec + 1);
	EXPECT_EQ(word(call(sg.b), 24), 10002u);
	EXPECT_EQ(n->tn_mode & 07777, 0u);
	/* The size of a directory: 21, which version 3's setattr list maps to 5. */
	Bytes d32 = dfh;
	d32.resize(32, 0);
	XdrOut sd = header(0x909, P, 2, 2, 5);
	sd.fixed(d32).u32(0xffffffff).u32(0xffffffff).u32(0xffffffff).u32(0).u32(0xffffffff)
	    .u32(0xffffffff).u32(0xffffffff).u32(0xffffffff);
	EXPECT_EQ(words(call(sd.b)), accepted_words(0x909, {0, 21}));
	XdrOut sd3 = header(0x90d, P, 3, 2, 5);
	sd3.opaque(dfh).u32(0).u32(0).u32(0).u32(1).u64(0).u32(0).u32(0).u32(0);
	EXPECT_EQ(word(call(sd3.b), 24), 5u);

	/* FSINFO over the datagram socket: 32768 for the maxima and preferred sizes. */
	XdrOut fi = header(0x90a, P, 3, 19);
	fi.opaque(rootfh);
	auto fw = words(call(fi.b));
	ASSERT_EQ(fw.size(), 7u + 1 + 21 + 12);
	std::vector<uint32_t> tail(fw.end() - 12, fw.end());
	EXPECT_EQ(tail, (std::vector<uint32_t>{32768, 32768, 512, 32768, 32768, 512, 32768,
	    tail[7], tail[8], 0, 1, 0x1b}));
	/* READDIR of a regular file: 20 with absent attributes. */
	XdrOut rd = header(0x90b, P, 3, 16);
	rd.opaque(ffh).u64(0).u64(0).u32(1024);
	EXPECT_EQ(words(call(rd.b)), accepted_words(0x90b, {0, 20, 0}));
	/* PATHCONF: the file system's answers behind the attributes, then false and true. */
	XdrOut pc = header(0x90c, P, 3, 20);
	pc.opaque(rootfh);
	auto pw = words(call(pc.b));
	register_t v[4];
	int perr = 0;
	const int names[4] = {1, 4, 7, 8};
	for (int i = 0; i < 4 && perr == 0; i++)
		perr = VOP_PATHCONF(rootvnode, names[i], &v[i]);
	if (perr != 0) {
		/* The first failure is the status, with the attributes only. */
		EXPECT_EQ(pw.size(), 7u + 1 + 21);
		EXPECT_NE(pw[6], 0u);
	} else {
		ASSERT_EQ(pw.size(), 7u + 1 + 21 + 6);
		EXPECT_EQ(std::vector<uint32_t>(pw.end() - 6, pw.end()),
		    (std::vector<uint32_t>{(uint32_t)v[0], (uint32_t)v[1], (uint32_t)v[3],
		    (uint32_t)v[2], 0, 1}));
	}
}

TEST_F(NfsServer, RemoveOfADirectoryNeedsTheSuperuser)
{
	const uint32_t P = 100003;
	XdrOut md = header(0xa01, P, 3, 9, 5);
	md.opaque(rootfh).str("sub");
	sattr_mode(md, 0777);
	ASSERT_EQ(word(call(md.b), 24), 0u);
	ASSERT_NE(node_named("sub"), nullptr);

	/* Version 3: EPERM is not a REMOVE status, so the default 2 goes out, with the
	 * directory's consistency data (both sets present). */
	XdrOut r3 = header(0xa02, P, 3, 12, 5);
	r3.opaque(rootfh).str("sub");
	auto w = words(call(r3.b));
	ASSERT_EQ(w.size(), 6u + 1 + 7 + 22);
	EXPECT_EQ(w[6], 2u);
	EXPECT_EQ(w[7], 1u) << "pre-operation attributes";
	EXPECT_EQ(w[14], 1u) << "post-operation attributes";
	EXPECT_EQ(w[15], 2u) << "of the directory";
	ASSERT_NE(node_named("sub"), nullptr);
	/* Version 2 carries EPERM itself. */
	Bytes fh32 = rootfh;
	fh32.resize(32, 0);
	XdrOut r2 = header(0xa03, P, 2, 10, 5);
	r2.fixed(fh32).str("sub");
	EXPECT_EQ(words(call(r2.b)), accepted_words(0xa03, {0, 1}));
	ASSERT_NE(node_named("sub"), nullptr);
	EXPECT_EQ(node_named("sub")->tn_type, VDIR);

	/* An export that maps root to root: the superuser may. */
	g_anon.cr_uid = 0;
	XdrOut su = header(0xa04, P, 3, 12, 0);
	su.opaque(rootfh).str("sub");
	EXPECT_EQ(word(call(su.b), 24), 0u);
	g_anon.cr_uid = 32767;
	EXPECT_EQ(node_named("sub"), nullptr);
}

TEST_F(NfsServer, HandleNamingNoFileGetsAbsentAttributes)
{
	const uint32_t P = 100003;
	/* A file's handle kept after the file went. */
	XdrOut c = header(0xb01, P, 3, 8);
	c.opaque(rootfh).str("gone").u32(0);
	sattr_mode(c, 0644);
	Bytes rep = call(c.b);
	ASSERT_EQ(word(rep, 24), 0u);
	Bytes gone = handle_at(rep, 7);
	XdrOut rm = header(0xb02, P, 3, 12);
	rm.opaque(rootfh).str("gone");
	ASSERT_EQ(word(call(rm.b), 24), 0u);
	ASSERT_EQ(node_named("gone"), nullptr);
	/* A file system that is not mounted: ESTALE. The file system's own error for a
	 * missing file (ENOENT) is no ACCESS status (default 5), and FSINFO and PATHCONF
	 * answer their default 70. Either way the status is followed by a false
	 * post-operation attribute flag and nothing else. */
	const Bytes unmounted(28, 0x11);
	struct Row {
		const char *what;
		uint32_t proc;
		const Bytes &fh;
		uint32_t status;
	} rows[] = {
		{"access, unmounted", 4, unmounted, 70},
		{"fsinfo, unmounted", 19, unmounted, 70},
		{"pathconf, unmounted", 20, unmounted, 70},
		{"access, removed file", 4, gone, 5},
		{"fsinfo, removed file", 19, gone, 70},
		{"pathconf, removed file", 20, gone, 70},
	};
	uint32_t xid = 0xb10;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		XdrOut q = header(++xid, P, 3, r.proc);
		q.opaque(r.fh);
		if (r.proc == 4)
			q.u32(0x3f);
		EXPECT_EQ(words(call(q.b)), accepted_words(xid, {0, r.status, 0}));
	}
}

} // namespace

namespace {

/* A flavour-4 call: a full ticket (kind 0) or a nickname (kind 1), then ACCESS of the root. */
Bytes
kerb_call(uint32_t xid, uint32_t kind, const Bytes &rootfh, uint32_t verflen = 16)
{
	XdrOut o;
	o.u32(xid).u32(0).u32(2).u32(100003).u32(3).u32(4);
	XdrOut c;
	if (kind == 0)
		c.u32(0).opaque(Bytes{'A', 'B', 'C', 'D', 'E'}).u32(0x1234);
	else
		c.u32(kind).u32(77);
	o.u32(4).opaque(c.b);
	XdrOut v;
	v.u32(0).u32(0x11).u32(0x22).u32(0x33);
	v.b.resize(verflen);
	o.u32(4).opaque(v.b);
	o.opaque(rootfh).u32(0x3f);
	return o.b;
}

} // namespace

TEST_F(NfsServer, KerberosTicketsAreCheckedByTheProgram)
{
	g_exflags = MNT_EXKERB;
	/* The daemon of the program; nfssvc again as the program calls it, with a verdict. */
	int &kerror = daemon_error;
	auto enter = [&](int flag) {
		daemon_error = -1;
		daemon_done = false;
		run([&, flag] {
			struct nfssvc_srvargs nsd = *unsd;
			nfssvc_authresult(flag, &nsd, daemon);
			daemon_error = nfssvc_nfsd(&nsd, vxhost::uaddr(unsd), daemon);
			daemon_done = true;
		});
		settle();
	};
	daemon_error = -1;

	/* A full ticket: the daemon hands it to its program. */
	send_only(kerb_call(0xa01, 0, rootfh));
	ASSERT_EQ(kerror, ENEEDAUTH);
	EXPECT_TRUE(replies().empty());
	EXPECT_EQ(unsd->nsd_authlen, 16);
	EXPECT_EQ(word(Bytes(authbuf, authbuf + 16), 0), 5u);
	EXPECT_EQ(Bytes(authbuf + 4, authbuf + 12), (Bytes{'A', 'B', 'C', 'D', 'E', 0, 0, 0}));
	EXPECT_EQ(word(Bytes(authbuf, authbuf + 16), 12), 0x1234u);
	EXPECT_EQ(unsd->nsd_verflen, 12);
	EXPECT_EQ(word(Bytes(verfbuf, verfbuf + 12), 0), 0x11u);
	EXPECT_EQ(word(Bytes(verfbuf, verfbuf + 12), 8), 0x33u);
	/* The program vouches for user 1234: served under that credential. */
	unsd->nsd_cr.uid = 1234;
	unsd->nsd_cr.gid = 55;
	unsd->nsd_ttl = 100;
	enter(NFSSVC_AUTHIN);
	auto r = replies();
	ASSERT_EQ(r.size(), 1u);
	auto w = words(r[0]);
	/* Header and accept status (6), status, attributes (1 + 21), access bits. */
	ASSERT_EQ(w.size(), 6u + 1 + 22 + 1);
	EXPECT_EQ(w[6], 0u);
	uint32_t as_user = w.back();
	struct nfssvc_sock *slp = nullptr;
	for (struct nfssvc_sock *s = tailq_first(&nfssvc_sockhead); s != nullptr;
	    s = tailq_next(s, &nfssvc_sock::ns_chain))
		if (s->ns_so == srv_so)
			slp = s;
	ASSERT_NE(slp, nullptr);
	EXPECT_EQ(slp->ns_numuids, 1);
	ASSERT_NE(tailq_first(&slp->ns_uidlruhead), nullptr);
	EXPECT_EQ(tailq_first(&slp->ns_uidlruhead)->nu_cr.cr_uid, 1234u);
	/* The same call vouched for the owner of the root (user 0) is granted more. */
	send_only(kerb_call(0xa02, 0, rootfh));
	ASSERT_EQ(kerror, ENEEDAUTH);
	unsd->nsd_cr.uid = 0;
	unsd->nsd_cr.gid = 0;
	enter(NFSSVC_AUTHIN);
	r = replies();
	ASSERT_EQ(r.size(), 1u);
	uint32_t as_owner = words(r[0]).back();
	const uint32_t modify = 0x4;	/* RFC 1813 ACCESS3_MODIFY */
	EXPECT_EQ(as_user & modify, 0u);
	EXPECT_EQ(as_owner & modify, modify);
	EXPECT_EQ(slp->ns_numuids, 2);

	/* The program's refusal: too weak (5). */
	send_only(kerb_call(0xa03, 0, rootfh));
	ASSERT_EQ(kerror, ENEEDAUTH);
	enter(NFSSVC_AUTHINFAIL);
	r = replies();
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(words(r[0]), (std::vector<uint32_t>{0xa03, 1, 1, 1, 5}));

	/* No nickname is taken, nor a bad verifier, nor another kind. */
	struct {
		uint32_t kind, verflen, why;
		const char *said;
	} rows[] = {
	    {1, 12, 2, nullptr},
	    {7, 16, 2, nullptr},
	    {0, 12, 3, "Bad kerb verifier\n"},
	};
	uint32_t xid = 0xb00;
	for (auto &row : rows) {
		++xid;
		EXPECT_EQ(words(call(kerb_call(xid, row.kind, rootfh, row.verflen))),
		    (std::vector<uint32_t>{xid, 1, 1, 1, row.why}))
		    << row.kind;
		if (row.said != nullptr) {
			EXPECT_NE(logged().find(row.said), std::string::npos);
		}
	}
	EXPECT_EQ(kerror, -1) << "still serving";
	g_exflags = 0;
}

TEST_F(NfsServer, GetleaseAnswersTheGrantAndItsErrors)
{
	g_clock.tv_sec = 7000;
	g_clock.tv_usec = 0;
	nfsrv_clock = scripted_clock;
	/* A read lease for 1000 s: granted 60, cachable, the revision, the attributes. */
	XdrOut g = header(0xc01, 300105, 3, 22);
	g.u32(0).opaque(rootfh).u32(ND_READ).u32(1000);
	auto w = words(call(g.b));
	/* Header and accept status (6), status, lease word, then the 100 bytes. */
	ASSERT_EQ(w.size(), 6u + 1 + 1 + 25);
	EXPECT_EQ(w[6], 0u);
	EXPECT_EQ(w[7], 0u) << "no lease asked in passing";
	EXPECT_EQ(w[8], 1u);
	EXPECT_EQ(w[9], 60u);
	struct vattr va;
	run([&] { ASSERT_EQ(VOP_GETATTR(rootvnode, &va, cred(), proc()), 0); });
	settle();
	EXPECT_EQ(((uint64_t)w[10] << 32) | w[11], va.va_filerev);
	EXPECT_EQ(w[12], 2u) << "a directory's attributes";
	auto *lp = static_cast<struct nqsrv_lease *>(rootvnode->v_lease);
	ASSERT_NE(lp, nullptr);
	EXPECT_EQ(lp->lc_expiry, 7000 + 60 + 3);
	/* A handle of 32 bytes: garbage arguments. */
	XdrOut bad = header(0xc02, 300105, 3, 22);
	bad.u32(0).opaque(Bytes(32, 1)).u32(ND_READ).u32(10);
	EXPECT_EQ(words(call(bad.b)), accepted_words(0xc02, {4}));
	/* A write lease of a read-only export: 30, the status alone. */
	g_exflags = MNT_EXRDONLY;
	XdrOut ro = header(0xc03, 300105, 3, 22);
	ro.u32(0).opaque(rootfh).u32(ND_WRITE).u32(10);
	EXPECT_EQ(words(call(ro.b)), accepted_words(0xc03, {0, 30}));
	g_exflags = 0;
	/* The lease ends with its term; the socket is let go. */
	g_clock.tv_sec += 1000;
	nqnfs_serverd();
	EXPECT_EQ(rootvnode->v_lease, nullptr);
	nfsrv_clock = microtime;
}
