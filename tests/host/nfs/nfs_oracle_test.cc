// The kernel's NFS client mounted on the kernel's own server, over local datagram and
// stream sockets, driven by seeded random file operations. After every step the tree is
// read three ways and compared: through the client, through the file system below the
// server, and from a flat model of names and bytes that the test keeps itself. At the end
// the nodes, buffers, mbufs and server descriptors are all given back.
//
// The exported tree is a directory of the world's test file system (the root the NFS
// world boots with): files hold at most 512 bytes there and it makes no hard links, so
// the sizes stay within that and link is not among the operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/mbuf.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/domain.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/un.h"
#include "kern/vnode_if.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"
#include "common/testfs.h"
#include "machine/host.h"
#include "machine/standin_switch.h"
#include "uvm/uvm_page.h"
#include "machine/intr.h"
#include "nfs_world.h"

using namespace vx;
using nfsworld::Bytes;

extern "C" int __real__ZN2vx9soconnectEPNS_6socketEPNS_4mbufEPNS_4procE(struct vx::socket *,
    struct vx::mbuf *, struct vx::proc *);

namespace {
int g_client_binds;
}

/*
 * A local datagram socket has no address until it is bound, and the server answers the
 * sender's address: the client's socket is bound on its connect, as an IP socket is
 * given a port then.
 */
extern "C" int
__wrap__ZN2vx9soconnectEPNS_6socketEPNS_4mbufEPNS_4procE(struct vx::socket *so,
    struct vx::mbuf *nam, struct vx::proc *p)
{
	if (so->so_socktype == SOCK_DGRAM && so->so_protosw->pr_domain->dom_family == AF_LOCAL) {
		std::string path = "/cli" + std::to_string(++g_client_binds);
		struct mbuf *m = m_get(M_WAIT, MT_SONAME);
		auto *sun = reinterpret_cast<struct sockaddr_un *>(m->m_data);
		std::memset(sun, 0, sizeof(*sun));
		sun->sun_family = AF_LOCAL;
		std::memcpy(sun->sun_path, path.data(), path.size());
		sun->sun_len = (uint8_t)(2 + path.size());
		m->m_len = sun->sun_len;
		(void)sobind(so, m, p);
		m_freem(m);
	}
	return __real__ZN2vx9soconnectEPNS_6socketEPNS_4mbufEPNS_4procE(so, nam, p);
}

namespace {

constexpr size_t kMaxFile = TESTFS_DATALEN;
constexpr int kNames = 10;
constexpr int kMaxOpen = 4;

struct ucred g_anon = {1, 0, 0, 0, {}};

int
oracle_checkexp(struct mount *, struct mbuf *, int *exflagsp, struct ucred **credanonp)
{
	*exflagsp = 0;
	*credanonp = &g_anon;
	return 0;
}

struct mbuf *
sun_name(const char *path)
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

struct UioBuf {
	std::vector<char> b;
	struct iovec iov;
	struct uio uio {};
	UioBuf(size_t n, off_t off, enum uio_rw rw, struct proc *p) : b(n, 0)
	{
		iov.iov_base = b.data();
		iov.iov_len = (uint32_t)n;
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (uint32_t)n;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = rw;
		uio.uio_procp = p;
	}
};

/* The model: a file's bytes, shared by the names that link it and the opens of it. */
struct MFile {
	std::string data;
	bool dirty = false;	/* written through an open since its last flush */
};
struct MOpen {
	struct vnode *vp;
	std::shared_ptr<MFile> f;
	bool removed;		/* its last name went while it was open */
};

unsigned
mbufs_in_use()
{
	unsigned n = 0;
	for (int t = 1; t < 256; t++)
		if (t != MT_FREE)
			n += mbstat.m_mtypes[t];
	return n;
}

/* Directory records as the client hands them out: number, length, type, name length, name. */
std::vector<std::string>
parse_records(const std::vector<char> &b, size_t len)
{
	std::vector<std::string> names;
	size_t at = 0;
	while (at + 8 <= len) {
		uint32_t ino;
		uint16_t reclen;
		std::memcpy(&ino, &b[at], 4);
		std::memcpy(&reclen, &b[at + 4], 2);
		uint8_t namlen = (uint8_t)b[at + 7];
		if (reclen < 8 || at + reclen > len || 8u + namlen > reclen) {
			ADD_FAILURE() << "a bad record at " << at;
			break;
		}
		if (ino != 0)
			names.emplace_back(&b[at + 8], namlen);
		at += reclen;
	}
	return names;
}

using Param = std::tuple<int, unsigned>;	/* socket type, seed */

class NfsOracle : public nfsworld::NfsWorld, public ::testing::WithParamInterface<Param> {
protected:
	void SetUp() override
	{
		NfsWorld::SetUp();
		testfs_vfsops.vfs_checkexp = oracle_checkexp;
		nfsd_leasegrace = 0;
		nfsd_use_loan = 0;
		nodes0_ = nfs_node_pool.pr_nout;
		descs0_ = nfs_srvdesc_pool.pr_nout;
		mbufs0_ = mbufs_in_use();
		sotype_param_ = std::get<0>(GetParam());
		seed_ = std::get<1>(GetParam());

		/* The export: a directory of its own, away from the sockets bound at the root. */
		struct mount *tmp = rootvnode->v_mount;
		export_ino_ = testfs_make(tmp, TESTFS_ROOTINO, "export", VDIR, 0777, NODEV);
		ASSERT_NE(export_ino_, 0u);
		ASSERT_EQ(testfs_vget(tmp, export_ino_, &export_vp_), 0);
		VOP_UNLOCK(export_vp_, 0);
		struct fhandle fh {};
		fh.fh_fsid = tmp->mnt_stat.f_fsidx;
		ASSERT_EQ(tmp->mnt_op->vfs_vptofh(export_vp_, &fh.fh_fid), 0);
		exp.rootfh.assign(reinterpret_cast<uint8_t *>(&fh), reinterpret_cast<uint8_t *>(&fh) + 28);

		/* The completion of asynchronous page writes, as the aiodone daemon does it. */
		run([this] {
			for (;;) {
				int s = spltty();
				while (tailq_first(&uvm.aio_done) == nullptr && !stop_)
					(void)tsleep(&uvm.aiodone_chan, PVM, "aiodoned", 0);
				if (stop_ && tailq_first(&uvm.aio_done) == nullptr) {
					splx(s);
					return;
				}
				struct buf *bp = tailq_first(&uvm.aio_done);
				tailq_remove(&uvm.aio_done, bp, &buf::b_freelist);
				splx(s);
				(*bp->b_iodone)(bp);
			}
		});
		settle();

		if (sotype_param_ == SOCK_DGRAM) {
			struct socket *so = local_socket("/nfsd", SOCK_DGRAM);
			add_socket(so);
		} else {
			lsn_ = local_socket("/nfsd", SOCK_STREAM);
			ASSERT_EQ(solisten(lsn_, 5), 0);
			run([this] {
				int s = splsoftnet();
				while (lsn_->so_readyqlen == 0)
					(void)tsleep(&lsn_->so_waitchan, PSOCK, "accept", 0);
				struct socket *so2 = tailq_first(&lsn_->so_readyq);
				(void)soqremque(so2, 1);
				splx(s);
				struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
				nam->m_len = 0;
				(void)soaccept(so2, nam);
				m_freem(nam);
				add_socket(so2);
			});
			settle();
		}
		daemon_ = testproc();
		run([this] {
			struct nfssvc_srvargs nsd {};
			(void)nfssvc_nfsd(&nsd, 0, daemon_);
			daemon_done_ = true;
		});
		settle();
		ASSERT_EQ(nfsd_count, 1);
		ASSERT_EQ(mount(args(sotype_param_, NFSMNT_NFSV3), &m_), 0);
	}

	void TearDown() override
	{
		if (!daemon_done_)
			stop_daemon();
		if (lsn_ != nullptr)
			(void)soclose(lsn_);
		if (export_vp_ != nullptr)
			vrele(export_vp_);
		testfs_vfsops.vfs_checkexp = nullptr;
		nfsd_use_loan = 1;
		stop_ = true;
		wakeup(&uvm.aiodone_chan);
		settle();
		NfsWorld::TearDown();
	}

	struct socket *local_socket(const char *path, int type)
	{
		struct socket *so = nullptr;
		EXPECT_EQ(socreate(AF_LOCAL, &so, type, 0, proc()), 0);
		struct mbuf *nam = sun_name(path);
		EXPECT_EQ(sobind(so, nam, proc()), 0);
		m_freem(nam);
		return so;
	}

	/* A socket handed to the server as the server program hands it. */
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

	/* A signal ends the daemon's wait; its exit closes the server's sockets. */
	void stop_daemon()
	{
		vxhost::sched_neighbours().signal = SIGINT;
		daemon_->ps_sigcheck = 1;
		for (struct nfsd *n = tailq_first(&nfsd_head); n != nullptr;
		    n = tailq_next(n, &nfsd::nfsd_chain))
			wakeup(n);
		settle();
		vxhost::sched_neighbours().signal = 0;
		daemon_->ps_sigcheck = 0;
	}

	/* A name component as namei leaves it, with its own path buffer. */
	struct name_component cn(const std::string &name, uint32_t op, uint32_t flags)
	{
		struct name_component c;
		std::memset(&c, 0, sizeof c);
		c.nameiop = op;
		c.flags = flags | IS_LAST | HAS_BUFFER;
		c.proc = proc();
		c.cred = cred();
		c.path_buf = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
		std::strcpy(c.path_buf, name.c_str());
		c.name_ptr = c.path_buf;
		c.name_len = (int)name.size();
		const char *ep = nullptr;
		c.hash = namei_hash(c.name_ptr, &ep);
		return c;
	}

	/* The path buffer back, unless the operation gave it back itself. */
	static void put_buffer(struct name_component &c)
	{
		if (c.flags & HAS_BUFFER) {
			c.flags &= ~HAS_BUFFER;
			pool_cache_put(&pnbuf_cache, c.path_buf);
		}
	}

	/* A name in dvp looked up (referenced, unlocked), or the error. */
	int lookup_in(struct vnode *dvp, const std::string &name, struct vnode **vpp)
	{
		struct name_component c = cn(name, LOOKUP, 0);
		(void)vn_lock(dvp, LK_EXCLUSIVE);
		*vpp = nullptr;
		int error = VOP_LOOKUP(dvp, vpp, &c);
		if (error == 0 && *vpp != dvp && !(c.flags & PARENT_UNLOCKED))
			(void)VOP_UNLOCK(dvp, 0);
		else if (error != 0 && !(c.flags & PARENT_UNLOCKED))
			(void)VOP_UNLOCK(dvp, 0);
		if (error == 0 && *vpp != dvp)
			(void)VOP_UNLOCK(*vpp, 0);
		put_buffer(c);
		return error;
	}

	/* The whole of a file through the vnode's read operation. */
	std::string read_whole(struct vnode *vp)
	{
		UioBuf u(kMaxFile + 64, 0, UIO_READ, proc());
		(void)vn_lock(vp, LK_EXCLUSIVE);
		int error = VOP_READ(vp, &u.uio, 0, cred());
		(void)VOP_UNLOCK(vp, 0);
		EXPECT_EQ(error, 0);
		return std::string(u.b.data(), u.b.size() - u.uio.uio_resid);
	}

	/* The names of a directory through its readdir operation, "." and ".." left out. */
	std::multiset<std::string> list(struct vnode *dvp, size_t bufsize)
	{
		std::multiset<std::string> out;
		off_t off = 0;
		for (int pass = 0; pass < 64; pass++) {
			UioBuf u(bufsize, off, UIO_READ, proc());
			int eof = 0;
			(void)vn_lock(dvp, LK_EXCLUSIVE);
			int error = VOP_READDIR(dvp, &u.uio, cred(), &eof, nullptr, nullptr);
			(void)VOP_UNLOCK(dvp, 0);
			EXPECT_EQ(error, 0);
			size_t got = bufsize - u.uio.uio_resid;
			for (auto &n : parse_records(u.b, got))
				if (n != "." && n != "..")
					out.insert(n);
			off = u.uio.uio_offset;
			if (error != 0 || eof || got == 0)
				break;
		}
		return out;
	}

	/* The client's view and the server's file system's view, each against the model. */
	void compare(int step)
	{
		SCOPED_TRACE("step " + std::to_string(step));
		std::multiset<std::string> want;
		for (auto &e : names_)
			want.insert(e.first);
		std::multiset<std::string> client = list(rootvp(), list_size_);
		std::multiset<std::string> below = list(export_vp_, 4096);
		std::set<MFile *> gone_open;	/* one silly name each, however many opens */
		for (auto &o : open_)
			if (o.removed)
				gone_open.insert(o.f.get());
		size_t silly_open = gone_open.size();
		for (auto *seen : {&client, &below}) {
			std::multiset<std::string> plain;
			size_t silly = 0;
			for (auto &n : *seen) {
				if (n.rfind(".nfs", 0) == 0)
					silly++;
				else
					plain.insert(n);
			}
			EXPECT_EQ(plain, want) << (seen == &client ? "client" : "below the server");
			/* One silly name per removed file still open, none left behind. */
			EXPECT_EQ(silly, silly_open) << (seen == &client ? "client" : "below the server");
		}
		for (auto &e : names_) {
			struct vnode *vp = nullptr;
			ASSERT_EQ(lookup_in(rootvp(), e.first, &vp), 0) << e.first;
			EXPECT_EQ(read_whole(vp), e.second->data) << "client " << e.first;
			vrele(vp);
			if (e.second->dirty)
				continue;	/* written back later */
			struct vnode *lvp = nullptr;
			ASSERT_EQ(lookup_in(export_vp_, e.first, &lvp), 0) << e.first;
			EXPECT_EQ(read_whole(lvp), e.second->data) << "below the server " << e.first;
			vrele(lvp);
		}
		for (auto &o : open_)
			EXPECT_EQ(read_whole(o.vp), o.f->data) << "an open file";
	}

	/* The operations done so far, the last of them shown when a comparison fails. */
	void note(const std::string &what) { trail_.push_back(what); }
	static std::string handle(struct vnode *vp)
	{
		return "#" + std::to_string(VTONFS(vp)->n_vattr->va_fileid);
	}
	std::string recent() const
	{
		std::string out;
		for (size_t i = trail_.size() > 24 ? trail_.size() - 24 : 0; i < trail_.size(); i++)
			out += "\n  " + trail_[i];
		return out;
	}

	std::string name(unsigned i) const { return "n" + std::to_string(i); }

	/* One random operation, done through the client and on the model. */
	void step(std::mt19937 &rng)
	{
		auto pick = [&](unsigned n) { return (unsigned)(rng() % n); };
		std::string nm = name(pick(kNames));
		auto it = names_.find(nm);
		switch (pick(11)) {
		case 0: /* create */
		case 1: {
			if (it != names_.end())
				return;
			struct vattr va;
			vattr_null(&va);
			va.va_type = VREG;
			va.va_mode = 0666;
			struct name_component c = cn(nm, CREATE, LOCK_PARENT);
			struct vnode *vp = nullptr;
			vref(rootvp());
			(void)vn_lock(rootvp(), LK_EXCLUSIVE);
			ASSERT_EQ(VOP_CREATE(rootvp(), &vp, &c, &va), 0) << nm;
			put_buffer(c);
			auto f = std::make_shared<MFile>();
			names_[nm] = f;
			note("create " + nm + (open_.size() < kMaxOpen ? " open " + handle(vp) : ""));
			if (open_.size() < kMaxOpen) {
				ASSERT_EQ(VOP_OPEN(vp, FREAD | FWRITE, cred(), proc()), 0);
				(void)VOP_UNLOCK(vp, 0);
				open_.push_back({vp, f, false});
			} else {
				vput(vp);
			}
			return;
		}
		case 2: { /* open */
			if (it == names_.end() || open_.size() >= kMaxOpen)
				return;
			struct vnode *vp = nullptr;
			ASSERT_EQ(lookup_in(rootvp(), nm, &vp), 0);
			(void)vn_lock(vp, LK_EXCLUSIVE);
			ASSERT_EQ(VOP_OPEN(vp, FREAD | FWRITE, cred(), proc()), 0);
			(void)VOP_UNLOCK(vp, 0);
			open_.push_back({vp, it->second, false});
			note("open " + nm + " " + handle(vp));
			return;
		}
		case 3: { /* close: written back, and a removed file's silly name goes */
			if (open_.empty())
				return;
			unsigned k = pick((unsigned)open_.size());
			MOpen o = open_[k];
			open_.erase(open_.begin() + k);
			note("close " + handle(o.vp));
			(void)vn_lock(o.vp, LK_EXCLUSIVE);
			EXPECT_EQ(VOP_CLOSE(o.vp, FREAD | FWRITE, cred(), proc()), 0);
			vput(o.vp);
			o.f->dirty = false;
			return;
		}
		case 4: /* write at a random offset */
		case 5: {
			if (open_.empty())
				return;
			MOpen &o = open_[pick((unsigned)open_.size())];
			size_t off = pick(kMaxFile);
			size_t len = 1 + pick((unsigned)(kMaxFile - off));
			std::string bytes(len, 0);
			for (auto &ch : bytes)
				ch = (char)('a' + pick(26));
			UioBuf u(len, (off_t)off, UIO_WRITE, proc());
			std::memcpy(u.b.data(), bytes.data(), len);
			(void)vn_lock(o.vp, LK_EXCLUSIVE);
			int error = VOP_WRITE(o.vp, &u.uio, 0, cred());
			(void)VOP_UNLOCK(o.vp, 0);
			ASSERT_EQ(error, 0);
			EXPECT_EQ(u.uio.uio_resid, 0u);
			if (o.f->data.size() < off + len)
				o.f->data.resize(off + len, '\0');
			o.f->data.replace(off, len, bytes);
			note("write " + handle(o.vp) + " at " + std::to_string(off) + " len " + std::to_string(len));
			o.f->dirty = true;
			return;
		}
		case 6: { /* truncate, shorter or longer */
			if (open_.empty())
				return;
			MOpen &o = open_[pick((unsigned)open_.size())];
			size_t size = pick(kMaxFile + 1);
			struct vattr va;
			vattr_null(&va);
			va.va_size = size;
			(void)vn_lock(o.vp, LK_EXCLUSIVE);
			EXPECT_EQ(VOP_SETATTR(o.vp, &va, cred(), proc()), 0);
			(void)VOP_UNLOCK(o.vp, 0);
			o.f->data.resize(size, '\0');
			note("truncate " + handle(o.vp) + " to " + std::to_string(size));
			return;
		}
		case 7: { /* rename over whatever the target name holds */
			std::string to = name(pick(kNames));
			if (it == names_.end() || to == nm)
				return;
			struct vnode *fvp = nullptr, *tvp = nullptr;
			ASSERT_EQ(lookup_in(rootvp(), nm, &fvp), 0);
			struct name_component fc = cn(nm, DELETE, 0);
			struct name_component tc = cn(to, RENAME, LOCK_PARENT | LOCK_LEAF);
			vref(rootvp());
			(void)vn_lock(rootvp(), LK_EXCLUSIVE);
			int error = VOP_LOOKUP(rootvp(), &tvp, &tc);
			if (error == EJUSTRETURN)
				tvp = nullptr;
			else
				ASSERT_EQ(error, 0);
			vref(rootvp());
			EXPECT_EQ(VOP_RENAME(rootvp(), fvp, &fc, rootvp(), tvp, &tc), 0);
			put_buffer(fc);
			put_buffer(tc);
			auto target = names_.find(to);
			if (target != names_.end())
				for (auto &o : open_)
					if (o.f == target->second)
						o.removed = true;
			names_[to] = it->second;
			names_.erase(nm);
			note("rename " + nm + " " + to);
			return;
		}
		case 8: { /* remove, perhaps while it is open */
			if (it == names_.end())
				return;
			struct vnode *vp = nullptr;
			struct name_component c = cn(nm, DELETE, LOCK_PARENT | LOCK_LEAF);
			vref(rootvp());
			(void)vn_lock(rootvp(), LK_EXCLUSIVE);
			ASSERT_EQ(VOP_LOOKUP(rootvp(), &vp, &c), 0);
			EXPECT_EQ(VOP_REMOVE(rootvp(), vp, &c), 0);
			put_buffer(c);
			for (auto &o : open_)
				if (o.f == it->second)
					o.removed = true;
			names_.erase(it);
			note("remove " + nm);
			return;
		}
		case 9: { /* fsync: what an open holds reaches the server */
			if (open_.empty())
				return;
			MOpen &o = open_[pick((unsigned)open_.size())];
			(void)vn_lock(o.vp, LK_EXCLUSIVE);
			EXPECT_EQ(VOP_FSYNC(o.vp, cred(), FSYNC_WAIT, 0, 0, proc()), 0);
			(void)VOP_UNLOCK(o.vp, 0);
			o.f->dirty = false;
			note("fsync " + handle(o.vp));
			return;
		}
		case 10: /* a listing of another size */
			list_size_ = 512u * (1 + pick(16));
			return;
		}
	}

	struct vx::mount *m_ = nullptr;
	struct socket *lsn_ = nullptr;
	struct vnode *export_vp_ = nullptr;
	vx::ino_t export_ino_ = 0;
	struct proc *daemon_ = nullptr;
	bool daemon_done_ = false, stop_ = false;
	int sotype_param_ = 0;
	unsigned seed_ = 0;
	unsigned nodes0_ = 0, descs0_ = 0, mbufs0_ = 0;
	size_t list_size_ = 8192;
	std::map<std::string, std::shared_ptr<MFile>> names_;
	std::vector<MOpen> open_;
	std::vector<std::string> trail_;
};

constexpr int kSteps = 2000;

TEST_P(NfsOracle, RandomOperationsAgreeWithTheServersFileSystemAndTheModel)
{
	std::mt19937 rng(seed_);
	for (int i = 0; i < kSteps && !HasFatalFailure() && !HasNonfatalFailure(); i++) {
		step(rng);
		compare(i);
		if (HasFailure())
			ADD_FAILURE() << "after" << recent();
	}
	/* Every open closed: the silly names go and every byte is on the server. */
	while (!open_.empty()) {
		MOpen o = open_.back();
		open_.pop_back();
		(void)vn_lock(o.vp, LK_EXCLUSIVE);
		EXPECT_EQ(VOP_CLOSE(o.vp, FREAD | FWRITE, cred(), proc()), 0);
		vput(o.vp);
		o.f->dirty = false;
	}
	compare(kSteps);
	/* The run went over the wire: bytes written back, listings read from the server. */
	EXPECT_GT(nfsstats.srvrpccnt[NFSPROC_WRITE], 100u);
	EXPECT_GT(nfsstats.srvrpccnt[NFSPROC_READDIR] + nfsstats.srvrpccnt[NFSPROC_READDIRPLUS], 10u);
	EXPECT_GT(nfsstats.srvrpccnt[NFSPROC_RENAME], 10u);

	struct vx::mount *m = m_;
	EXPECT_EQ(unmount(m), 0);
	EXPECT_EQ(nfs_node_pool.pr_nout, nodes0_) << "nodes";
	for (int q = 0; q < BQUEUES; q++)
		for (struct buf *bp = tailq_first(&bufqueues[q].bq_queue); bp != nullptr;
		    bp = tailq_next(bp, &buf::b_freelist)) {
			EXPECT_EQ(bp->b_flags & B_BUSY, 0) << "a busy buffer";
			EXPECT_TRUE(bp->b_vp == nullptr || bp->b_vp->v_tag != VT_NFS) << "an NFS buffer";
		}
	stop_daemon();
	EXPECT_TRUE(daemon_done_);
	EXPECT_TRUE(tailq_first(&nfssvc_sockhead) == nullptr ||
	    (tailq_first(&nfssvc_sockhead)->ns_flag & SLP_VALID) == 0) << "a server socket";
	EXPECT_EQ(nfs_srvdesc_pool.pr_nout, descs0_) << "server descriptors";
	if (lsn_ != nullptr) {
		(void)soclose(lsn_);
		lsn_ = nullptr;
	}
	settle();
	EXPECT_EQ(mbufs_in_use(), mbufs0_) << "mbufs";
}

INSTANTIATE_TEST_SUITE_P(Seeds, NfsOracle,
    ::testing::Combine(::testing::Values(SOCK_DGRAM, SOCK_STREAM), ::testing::Values(1u, 2u, 3u)),
    [](const ::testing::TestParamInfo<Param> &i) {
	    return std::string(std::get<0>(i.param) == SOCK_DGRAM ? "Datagram" : "Stream") +
		"Seed" + std::to_string(std::get<1>(i.param));
    });

} // namespace
