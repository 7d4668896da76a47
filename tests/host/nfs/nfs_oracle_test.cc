// The kernel's NFS client mounted on the kernel's own server, over local datagram and
// stream sockets, driven by seeded random file operations. After every step the tree is
// read three ways and compared: through the client, through the file system below the
// server, and from a flat model of names and bytes that the test keeps itself. At the end
// the nodes, buffers, mbufs and server descriptors are all given back.
//
// The exported tree is a directory of either the fast file system, a builder image on
// the RAM test disk mounted in the world, or the world's own test file system (whose
// files hold at most 512 bytes and which makes no hard links: link is left out there).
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
#include "common/ramdisk.h"
#include "common/testfs.h"
#include "ffs_build.h"
#include "kern/spec_world.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufsmount.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_bio.h"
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

constexpr int kNames = 10;
constexpr int kDiskMajor = 33;
constexpr int kMaxOpen = 4;

struct ucred g_anon = {1, 0, 0, 0, {}};

int
oracle_checkexp(struct mount *, struct mbuf *, int *exflagsp, struct ucred **credanonp)
{
	*exflagsp = 0;
	*credanonp = &g_anon;
	return 0;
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
	bool silly = false;	/* lost a name while open: kept under a temporary one */
};
struct MOpen {
	struct vnode *vp;
	std::shared_ptr<MFile> f;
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

enum Backing { kTestFs, kFfs };
/* Empty when equal; else the sizes and the first offset where the bytes differ. */
std::string
differ(const std::string &got, const std::string &want)
{
	if (got == want)
		return "";
	size_t i = 0;
	while (i < got.size() && i < want.size() && got[i] == want[i])
		i++;
	size_t j = i;
	while (j < got.size() && j < want.size() && got[j] != want[j])
		j++;
	auto show = [&](const std::string &b) {
		std::string o;
		for (size_t k = i; k < j && k < i + 16 && k < b.size(); k++)
			o += b[k] == 0 ? '.' : b[k];
		return o;
	};
	return "size " + std::to_string(got.size()) + " (model " + std::to_string(want.size()) +
	    "), differs from " + std::to_string(i) + " to " + std::to_string(j) + ": \"" +
	    show(got) + "\" for \"" + show(want) + "\"";
}

using Param = std::tuple<Backing, int, unsigned>;	/* file system, socket type, seed */

std::vector<uint8_t> g_disk(8 << 20);

/* Every window forgets its file, so that no vnode is reclaimed while one maps it. */
void
drop_windows()
{
	for (int i = 0; i < ubc_nwins; i++) {
		struct ubc_map *w = ubc_window(i);
		if (w != nullptr && w->uobj != nullptr && w->refcount == 0) {
			vsize_t one = 1;
			void *va = ubc_alloc(w->uobj, w->offset, &one, UBC_RD);
			ubc_release(va, UBC_DROPMAP);
		}
	}
}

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
		backing_ = std::get<0>(GetParam());
		sotype_param_ = std::get<1>(GetParam());
		seed_ = std::get<2>(GetParam());
		max_file_ = backing_ == kFfs ? 40000 : TESTFS_DATALEN;
		links_ = backing_ == kFfs;

		if (backing_ == kFfs) {
			/* The disk: what is queued runs at every tick, as its interrupt would. */
			specworld::bdevs[kDiskMajor] = &ramdisk_bdevsw;
			ramdisk_attach(g_disk.data(), g_disk.size());
			ramdisk_clear_faults();
			run([this] {
				while (!stop_) {
					(void)ramdisk_run();
					(void)tsleep(&disk_chan_, PRIBIO, "rdpoll", 1);
				}
			});
			settle();
		}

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

		/* The export: a directory of its own, away from the sockets bound at the root. */
		struct mount *tmp = rootvnode->v_mount;
		struct mount *below = tmp;
		if (backing_ == kFfs) {
			ffstool::BuildParams bp;
			bp.image_size = g_disk.size();
			bp.time = 1600000000;
			ffstool::Entry x;
			x.path = "/export";
			x.type = 'd';
			x.perm = 0777;
			x.atime = x.mtime = x.ctime = x.btime = {1600000000, 0};
			std::vector<uint8_t> img;
			ffstool::Geometry geom{};
			std::string why;
			ASSERT_TRUE(ffstool::build_image(bp, {x}, img, &geom, why)) << why;
			ramdisk_load(img.data(), img.size());
			ASSERT_NE(testfs_make(tmp, TESTFS_ROOTINO, "rd0", VBLK, 0600,
			    makedev(kDiskMajor, 0)), 0u);
			ASSERT_EQ(mount_ffs(), 0);
			ffs_vfsops.vfs_checkexp = oracle_checkexp;
			below = ffs_;
			struct vnode *rvp = nullptr;
			ASSERT_EQ(below->mnt_op->vfs_root(below, &rvp), 0);
			VOP_UNLOCK(rvp, 0);
			ASSERT_EQ(lookup_in(rvp, "export", &export_vp_), 0);
			vrele(rvp);
		} else {
			vx::ino_t ino = testfs_make(tmp, TESTFS_ROOTINO, "export", VDIR, 0777, NODEV);
			ASSERT_NE(ino, 0u);
			ASSERT_EQ(testfs_vget(tmp, ino, &export_vp_), 0);
			VOP_UNLOCK(export_vp_, 0);
		}
		struct fhandle fh {};
		fh.fh_fsid = below->mnt_stat.f_fsidx;
		ASSERT_EQ(below->mnt_op->vfs_vptofh(export_vp_, &fh.fh_fid), 0);
		exp.rootfh.assign(reinterpret_cast<uint8_t *>(&fh),
		    reinterpret_cast<uint8_t *>(&fh) + sizeof fh);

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
		export_vp_ = nullptr;
		if (ffs_ != nullptr) {
			EXPECT_EQ(unmount_ffs(), 0);
		}
		testfs_vfsops.vfs_checkexp = nullptr;
		ffs_vfsops.vfs_checkexp = nullptr;
		nfsd_use_loan = 1;
		stop_ = true;
		wakeup(&uvm.aiodone_chan);
		settle();
		NfsWorld::TearDown();
	}

	/* The builder's image on the RAM disk, mounted as the mount call does it. */
	int mount_ffs()
	{
		struct mount *mp = nullptr;
		int error = vfs_rootmountalloc("ffs", "x", &mp);
		if (error)
			return error;
		mp->mnt_flag = 0;
		auto *a = vxhost::user_new<struct ufs_args>();
		std::memset(a, 0, sizeof *a);
		static const char dev[] = "/rd0";
		char *upath = static_cast<char *>(vxhost::user_low(sizeof dev));
		std::memcpy(upath, dev, sizeof dev);
		a->fspec = vxhost::uaddr(upath);
		static char on[] = "/ffs";
		error = ffs_mount(mp, on, a, nullptr, proc());
		if (error) {
			const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
			vfs_unbusy(mp);
			free(mp, M_MOUNT);
			return error;
		}
		tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
		vfs_unbusy(mp);
		ffs_ = mp;
		return 0;
	}

	int unmount_ffs()
	{
		drop_windows();
		int error = ffs_unmount(ffs_, MNT_FORCE, proc());
		if (error)
			return error;
		tailq_remove(&mountlist, ffs_, &mount::mnt_list);
		const_cast<struct vfsops *>(ffs_->mnt_op)->vfs_refcount--;
		free(ffs_, M_MOUNT);
		ffs_ = nullptr;
		return 0;
	}

	struct socket *local_socket(const char *path, int type)
	{
		struct socket *so = nullptr;
		EXPECT_EQ(socreate(AF_LOCAL, &so, type, 0, proc()), 0);
		struct mbuf *nam = nfsworld::local_name(path);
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
		UioBuf u(max_file_ + 64, 0, UIO_READ, proc());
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
			if (o.f->silly)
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
			EXPECT_EQ(differ(read_whole(vp), e.second->data), "") << "client " << e.first;
			vrele(vp);
			if (e.second->dirty)
				continue;	/* written back later */
			struct vnode *lvp = nullptr;
			ASSERT_EQ(lookup_in(export_vp_, e.first, &lvp), 0) << e.first;
			EXPECT_EQ(differ(read_whole(lvp), e.second->data), "") << "below the server " << e.first;
			vrele(lvp);
		}
		for (auto &o : open_)
			EXPECT_EQ(differ(read_whole(o.vp), o.f->data), "") << "open " << handle(o.vp);
	}

	bool is_open(const std::shared_ptr<MFile> &f) const
	{
		for (auto &o : open_)
			if (o.f == f)
				return true;
		return false;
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
		switch (pick(12)) {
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
				open_.push_back({vp, f});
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
			open_.push_back({vp, it->second});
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
			if (!is_open(o.f))
				o.f->silly = false;	/* the temporary name went with the last close */
			return;
		}
		case 4: /* write at a random offset */
		case 5: {
			if (open_.empty())
				return;
			MOpen &o = open_[pick((unsigned)open_.size())];
			size_t off = pick(max_file_);
			size_t len = 1 + pick((unsigned)(max_file_ - off));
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
			size_t size = pick(max_file_ + 1);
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
			auto target = names_.find(to);
			if (it == names_.end() || to == nm ||
			    (target != names_.end() && target->second == it->second))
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
			if (target != names_.end() && is_open(target->second))
				target->second->silly = true;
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
			std::string h = handle(vp);
			EXPECT_EQ(VOP_REMOVE(rootvp(), vp, &c), 0);
			put_buffer(c);
			if (is_open(it->second))
				it->second->silly = true;
			names_.erase(it);
			note("remove " + nm + " " + h);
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
		case 11: { /* a second name */
			std::string to = name(pick(kNames));
			if (!links_ || it == names_.end() || names_.count(to) != 0)
				return;
			struct vnode *vp = nullptr;
			ASSERT_EQ(lookup_in(rootvp(), nm, &vp), 0);
			struct name_component c = cn(to, CREATE, LOCK_PARENT);
			struct vnode *none = nullptr;
			vref(rootvp());
			(void)vn_lock(rootvp(), LK_EXCLUSIVE);
			ASSERT_EQ(VOP_LOOKUP(rootvp(), &none, &c), EJUSTRETURN);
			EXPECT_EQ(VOP_LINK(rootvp(), vp, &c), 0);
			put_buffer(c);
			std::string h = handle(vp);
			vrele(vp);
			names_[to] = it->second;
			it->second->dirty = false;	/* flushed before the link is made */
			note("link " + nm + " " + to + " " + h);
			return;
		}
		}
	}

	struct vx::mount *m_ = nullptr, *ffs_ = nullptr;
	Backing backing_ = kTestFs;
	size_t max_file_ = 0;
	bool links_ = false;
	int disk_chan_ = 0;
	struct socket *lsn_ = nullptr;
	struct vnode *export_vp_ = nullptr;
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
		o.f->silly = false;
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

/*
 * A file open under its temporary name that loses its other name: the REMOVE goes out,
 * and what was written through the open is still the file's, on the client and below.
 */
TEST_P(NfsOracle, RemovingTheOtherNameOfAnOpenRemovedFileKeepsItsData)
{
	if (!links_)
		GTEST_SKIP() << "no links on this file system";
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = 0666;
	struct name_component c = cn("a", CREATE, LOCK_PARENT);
	struct vnode *vp = nullptr;
	vref(rootvp());
	(void)vn_lock(rootvp(), LK_EXCLUSIVE);
	ASSERT_EQ(VOP_CREATE(rootvp(), &vp, &c, &va), 0);
	put_buffer(c);
	ASSERT_EQ(VOP_OPEN(vp, FREAD | FWRITE, cred(), proc()), 0);
	(void)VOP_UNLOCK(vp, 0);
	auto f = std::make_shared<MFile>();
	names_["a"] = f;
	open_.push_back({vp, f});

	struct name_component l = cn("b", CREATE, LOCK_PARENT);
	struct vnode *none = nullptr;
	vref(rootvp());
	(void)vn_lock(rootvp(), LK_EXCLUSIVE);
	ASSERT_EQ(VOP_LOOKUP(rootvp(), &none, &l), EJUSTRETURN);
	vref(vp);
	ASSERT_EQ(VOP_LINK(rootvp(), vp, &l), 0);
	put_buffer(l);
	vrele(vp);
	names_["b"] = f;

	const std::string bytes = "kept after both names went";
	UioBuf u(bytes.size(), 0, UIO_WRITE, proc());
	std::memcpy(u.b.data(), bytes.data(), bytes.size());
	(void)vn_lock(vp, LK_EXCLUSIVE);
	ASSERT_EQ(VOP_WRITE(vp, &u.uio, 0, cred()), 0);
	(void)VOP_UNLOCK(vp, 0);
	f->data = bytes;
	f->dirty = true;

	for (const char *nm : {"a", "b"}) {
		struct vnode *rvp = nullptr;
		struct name_component r = cn(nm, DELETE, LOCK_PARENT | LOCK_LEAF);
		vref(rootvp());
		(void)vn_lock(rootvp(), LK_EXCLUSIVE);
		ASSERT_EQ(VOP_LOOKUP(rootvp(), &rvp, &r), 0);
		ASSERT_EQ(rvp, vp);
		EXPECT_EQ(VOP_REMOVE(rootvp(), rvp, &r), 0) << nm;
		put_buffer(r);
		names_.erase(nm);
		f->silly = true;	/* the first removal renamed it; the second sent REMOVE */
	}
	compare(0);
	(void)vn_lock(vp, LK_EXCLUSIVE);
	EXPECT_EQ(VOP_FSYNC(vp, cred(), FSYNC_WAIT, 0, 0, proc()), 0);
	(void)VOP_UNLOCK(vp, 0);
	f->dirty = false;
	compare(1);
	/* Below the server the temporary name holds the bytes. */
	std::multiset<std::string> below = list(export_vp_, 4096);
	ASSERT_EQ(below.size(), 1u);
	struct vnode *lvp = nullptr;
	ASSERT_EQ(lookup_in(export_vp_, *below.begin(), &lvp), 0);
	EXPECT_EQ(read_whole(lvp), bytes);
	vrele(lvp);
	(void)vn_lock(vp, LK_EXCLUSIVE);
	EXPECT_EQ(VOP_CLOSE(vp, FREAD | FWRITE, cred(), proc()), 0);
	vput(vp);
	open_.clear();
	f->silly = false;
	compare(2);
	EXPECT_EQ(unmount(m_), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NfsOracle,
    ::testing::Combine(::testing::Values(kFfs, kTestFs), ::testing::Values(SOCK_DGRAM, SOCK_STREAM),
	::testing::Values(1u, 2u, 3u)),
    [](const ::testing::TestParamInfo<Param> &i) {
	    return std::string(std::get<0>(i.param) == kFfs ? "Ffs" : "TestFs") +
		(std::get<1>(i.param) == SOCK_DGRAM ? "Datagram" : "Stream") + "Seed" +
		std::to_string(std::get<2>(i.param));
    });

} // namespace
