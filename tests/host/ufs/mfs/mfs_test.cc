// The memory file system: a server process serving an image in its own (fake) user
// space while another LWP works on its files, and a miniroot in kernel memory.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ffs_disk.h"
#include "ffs_names.h"
#include "kern/bufq.h"
#include "kern/rootconf.h"
#include "kern/signal.h"
#include "ufs/mfs/mfsnode.h"

/* The unmount call's file holds what its other calls need; none of those runs here. */
namespace vx {
ListHead<proc> allproc;
int getvnode(struct filedesc *, int, struct file **) { std::abort(); }
void file_unuse(struct file *, struct proc *) { std::abort(); }
void suspendsched(void) { std::abort(); }
} // namespace vx

namespace {

using namespace ffsdisk;
using namespace vx;

struct proc g_client;
struct lwp g_client_lwp;

/*
 * Two host threads stand for the server and the client LWP; exactly one runs at a time,
 * handing over at each sleep, as the scheduler would on one processor.
 */
struct Baton {
	std::mutex m;
	std::condition_variable cv;
	bool server_turn = false;
	void pass(bool to_server)
	{
		std::unique_lock<std::mutex> g(m);
		server_turn = to_server;
		cv.notify_all();
		cv.wait(g, [&] { return server_turn != to_server; });
	}
	void give(bool to_server)
	{
		std::lock_guard<std::mutex> g(m);
		server_turn = to_server;
		cv.notify_all();
	}
	void wait_for(bool server)
	{
		std::unique_lock<std::mutex> g(m);
		cv.wait(g, [&] { return server_turn == server; });
	}
};

class Mfs : public FfsDisk, public NameCalls {
protected:
	void SetUp() override
	{
		FfsDisk::SetUp();
		g_client = g_proc;
		g_client.p_pid = 9;
		g_client.p_cred = &g_pcred;
		g_client.p_stats = &g_stats;
		g_client.p_cwdi = &g_cwdi;
		g_client.p_limit = &g_limit;
		g_client_lwp = {};
		g_client_lwp.l_proc = &g_client;
		g_client_lwp.l_lid = 1;
		sigemptyset(&g_proc.ps_siglist);
		sigemptyset(&g_proc.ps_sigmask);
		doing_shutdown = 0;
		mfs_minor_next = 0;
		rootvp = nullptr;
		mountroot = nullptr;
	}
	void TearDown() override
	{
		doing_shutdown = 0;
		curlwp = &g_lwp;
		FfsDisk::TearDown();
	}

	/* A builder image copied into the server's user space. */
	void user_image(bool ufs2, std::vector<ffstool::Entry> entries)
	{
		image([&](ffstool::BuildParams &p) {
			p.image_size = 2 << 20;
			p.ufs2 = ufs2;
		}, entries);
		uimg_ = static_cast<uint8_t *>(vxhost::user_low(img_.size()));
		std::memcpy(uimg_, img_.data(), img_.size());
	}
	int mfs_mount_user(struct mount **mpp, int flags = 0)
	{
		struct mount *mp = nullptr;
		int error = vfs_rootmountalloc("mfs", "x", &mp);
		if (error)
			return error;
		mp->mnt_flag = flags;
		auto *args = vxhost::user_new<struct mfs_args>();
		std::memset(args, 0, sizeof *args);
		static const char name[] = "mfs:9";
		char *uname = static_cast<char *>(vxhost::user_low(sizeof name));
		std::strcpy(uname, name);
		args->fspec = vxhost::uaddr(uname);
		args->base = vxhost::uaddr(uimg_);
		args->size = (uint32_t)img_.size();
		static char on[] = "/mnt";
		char *uon = static_cast<char *>(vxhost::user_low(sizeof on));
		std::strcpy(uon, on);
		error = mfs_mount(mp, uon, args, nullptr, &g_proc);
		if (error) {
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
	struct mfsnode *node(struct mount *mp) { return VTOMFS(VFSTOUFS(mp)->um_dev_vnode); }

	/* Runs the server loop on its own thread; the client continues when it first idles. */
	void start_server(struct mount *mp)
	{
		vxhost::set_sleep_script([this](const volatile void *, int pri, const char *wmesg, int) {
			std::string w(wmesg);
			bool server = curlwp == &g_lwp;
			if (w == "mfsidl") {
				EXPECT_TRUE(server);
				EXPECT_EQ(pri, 288);
				idles_++;
				baton_.pass(false);
				curlwp = &g_lwp;
				int r = interrupt_;
				interrupt_ = 0;
				return r;
			}
			if (w == "biowait" || w == "vflushbuf" || w == "getblk" || w == "genput" ||
			    w == "genput2" || w == "uvn_fp2" || w == "fsync_range" || w == "ffsfsync") {
				/* A client's transfer waits for the server; the server's own are done. */
				if (!server && aiodone_drain() == 0) {
					baton_.pass(true);
					curlwp = &g_client_lwp;
				}
				aiodone_drain();
				return 0;
			}
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		});
		baton_.server_turn = true;
		server_ = std::thread([this, mp] {
			curlwp = &g_lwp;
			server_result_ = mfs_start(mp, 0, &g_proc);
			server_done_ = true;
			baton_.give(false);
		});
		baton_.wait_for(false);
		curlwp = &g_client_lwp;
	}
	/* The client lets the server run once; interrupt stands for a signal ending its sleep. */
	void run_server(int interrupt = 0)
	{
		interrupt_ = interrupt;
		baton_.pass(true);
		curlwp = &g_client_lwp;
	}
	void join_server()
	{
		server_.join();
		curlwp = &g_lwp;
	}

	uint8_t *uimg_ = nullptr;
	Baton baton_;
	std::thread server_;
	int interrupt_ = 0;
	int idles_ = 0;
	int server_result_ = -1;
	bool server_done_ = false;
};

std::vector<ffstool::Entry>
files()
{
	return {dir("/etc"), regular("/motd", "served from memory\n"),
	    regular("/big", pattern(70000, 3))};
}

std::vector<int64_t> g_order;
void
note_done(struct buf *bp)
{
	g_order.push_back(bp->b_blkno);
	bp->b_flags |= B_INVAL;
	brelse(bp);
}

/*
 * Requests of another LWP wait in the queue and are served in order; its file work goes
 * through the server; a signal while a file is open is dropped and the server keeps
 * serving; one when idle unmounts; the image left in user space is a clean file system.
 */
TEST_F(Mfs, ServerServesQueuedRequestsInOrderAndASignalUnmounts)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		user_image(ufs2, files());
		struct mount *mp;
		ASSERT_EQ(mfs_mount_user(&mp), 0);
		EXPECT_TRUE(mp->mnt_flag & MNT_SYNCHRONOUS);
		struct vnode *devvp = VFSTOUFS(mp)->um_dev_vnode;
		struct mfsnode *mfsp = node(mp);
		start_server(mp);
		EXPECT_EQ(idles_, 1);

		/* Three asynchronous reads queue; nothing moves until the server runs. */
		g_order.clear();
		std::vector<int64_t> want = {64, 16, 48};
		for (int64_t b : want) {
			struct buf *bp = getblk(devvp, b, 512, 0, 0);
			bp->b_flags |= B_READ | B_ASYNC | B_CALL;
			bp->b_flags &= ~B_DONE;
			bp->b_iodone = note_done;
			VOP_STRATEGY(devvp, bp);
		}
		EXPECT_TRUE(g_order.empty());
		EXPECT_NE(BUFQ_PEEK(&mfsp->mfs_buflist), nullptr);
		run_server();
		EXPECT_EQ(g_order, want);

		/* The client's file work: each of its reads and writes waits for the server. */
		struct mount *save = mp_;
		mp_ = mp;
		struct vnode *big = vget(lookup("big"));
		struct vnode *m = vget(lookup("motd"));
		mp_ = save;
		ASSERT_NE(big, nullptr);
		ASSERT_NE(m, nullptr);
		std::string got;
		int before = idles_;
		ASSERT_EQ(read(big, 0, 70000, got), 0);
		EXPECT_EQ(got, pattern(70000, 3));
		EXPECT_GT(idles_, before);
		ASSERT_EQ(write(m, 0, "rewritten by a client\n"), 0);
		ASSERT_EQ(read(m, 0, 100, got), 0);
		EXPECT_EQ(got, "rewritten by a client\n");

		/* Busy: the unmount fails, the signal is dropped, the server keeps serving. */
		sigaddset(&g_proc.ps_siglist, SIGTERM);
		run_server(EINTR);
		EXPECT_FALSE(server_done_);
		EXPECT_FALSE(sigismember(&g_proc.ps_siglist, SIGTERM));
		ASSERT_EQ(read(big, 65536, 10, got), 0);
		EXPECT_EQ(got, pattern(70000, 3).substr(65536, 10));

		/* Idle: the signal unmounts and ends the server with the sleep's result. */
		for (struct vnode *v : held_)
			vrele(v);
		held_.clear();
		drop_windows();
		sigaddset(&g_proc.ps_siglist, SIGTERM);
		run_server(EINTR);
		join_server();
		EXPECT_TRUE(server_done_);
		/* The interruption was cleared before the loop saw the shutdown. */
		EXPECT_EQ(server_result_, 0);
		for (struct mount *x = tailq_first(&mountlist); x != nullptr;
		    x = tailq_next(x, &mount::mnt_list))
			EXPECT_NE(x, mp);

		ffstool::CheckOptions opt;
		opt.want_manifest = true;
		auto r = ffstool::check_image(uimg_, img_.size(), opt);
		for (auto &f : r.findings)
			ADD_FAILURE() << f.line();
		EXPECT_EQ(r.exit_code(), 0);
		entries_ = files();
		/* Both files were read, so their access times are the kernel's clock. */
		ffstool::Entry motd = changed("/motd", "rewritten by a client\n");
		motd.atime = {kNow, 0};
		ffstool::Entry bige = regular("/big", pattern(70000, 3));
		bige.atime = {kNow, 0};
		expect_manifest(r, entries_with({motd, bige}));
		server_done_ = false;
		idles_ = 0;
	}
}

/* A client's creation, write and removal go through the server; a downgrade with a
 * file open for writing fails and leaves the mount writable; without one it flushes. */
TEST_F(Mfs, ClientNameSpaceWorkAndADowngrade)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		user_image(ufs2, files());
		struct mount *mp;
		ASSERT_EQ(mfs_mount_user(&mp), 0);
		start_server(mp);
		struct vnode *root, *saved = g_cwdi.cwdi_curdir;
		ASSERT_EQ(mp->mnt_op->vfs_root(mp, &root), 0);
		VOP_UNLOCK(root, 0);
		g_cwdi.cwdi_curdir = root;
		int before = idles_;
		ASSERT_EQ(create("/new"), 0);
		struct vnode *nv = ref("/new");
		ASSERT_NE(nv, nullptr);
		ASSERT_EQ(write(nv, 0, pattern(9000, 21)), 0);
		vrele(nv);
		ASSERT_EQ(unlink("/big"), 0);
		EXPECT_EQ(ref("/big"), nullptr);
		EXPECT_GT(idles_, before) << "the server did the I/O";

		/* A writer keeps the mount writable. */
		struct vnode *m = ref("/motd");
		ASSERT_NE(m, nullptr);
		m->v_writecount++;
		auto *args = vxhost::user_new<struct mfs_args>();
		std::memset(args, 0, sizeof *args);
		mp->mnt_flag |= MNT_UPDATE | MNT_RDONLY;
		EXPECT_EQ(mfs_mount(mp, nullptr, args, nullptr, &g_client), EBUSY);
		mp->mnt_flag &= ~(MNT_UPDATE | MNT_RDONLY);
		m->v_writecount--;
		vrele(m);
		g_cwdi.cwdi_curdir = saved;
		vrele(root);
		drop_windows();
		mp->mnt_flag |= MNT_UPDATE | MNT_RDONLY;
		EXPECT_EQ(mfs_mount(mp, nullptr, args, nullptr, &g_client), 0);
		mp->mnt_flag &= ~MNT_UPDATE;
		EXPECT_TRUE(mp->mnt_flag & MNT_SYNCHRONOUS);

		sigaddset(&g_proc.ps_siglist, SIGTERM);
		run_server(EINTR);
		join_server();
		ASSERT_TRUE(server_done_);
		ffstool::CheckOptions opt;
		opt.want_manifest = true;
		auto r = ffstool::check_image(uimg_, img_.size(), opt);
		for (auto &f : r.findings)
			ADD_FAILURE() << f.line();
		EXPECT_EQ(r.exit_code(), 0);
		std::vector<ffstool::Entry> want = {dir("/etc"), regular("/motd", "served from memory\n")};
		ffstool::Entry e = regular("/new", pattern(9000, 21));
		e.atime = e.mtime = e.ctime = e.btime = {kNow, 0};
		want.push_back(e);
		ffstool::Entry top = dir("/");
		top.mtime = top.ctime = {kNow, 0};
		want.insert(want.begin(), top);
		params_.ufs2 = ufs2;
		expect_manifest(r, want);
		server_done_ = false;
		idles_ = 0;
	}
}

/* The image's bytes at a device block, to show a failed request moved nothing. */
struct buf *
request(struct vnode *devvp, int64_t blkno, int len, bool read)
{
	struct buf *bp = getblk(devvp, blkno, len, 0, 0);
	bp->b_flags &= ~(B_DONE | B_ERROR);
	bp->b_flags |= read ? B_READ : 0;
	bp->b_error = 0;
	if (!read)
		devvp->v_numoutput++;	/* as a write's start counts it */
	std::memset(bp->b_data, 0x5a, (size_t)len);
	return bp;
}

/*
 * Mounts without a server running: the report request, minors shared with the miniroot,
 * the statistics' type name, the print line, and the requests the image cannot hold.
 */
TEST_F(Mfs, MountsMinorsReportAndRequestsPastTheImage)
{
	user_image(false, files());
	/* A miniroot takes the next minor first. */
	std::vector<uint8_t> kimg = img_;
	ASSERT_EQ(mfs_initminiroot(kimg.data()), img_.size());
	EXPECT_EQ(rootdev, makedev(255, 0));
	EXPECT_EQ(mountroot, &mfs_mountroot);

	struct mount *a, *b;
	ASSERT_EQ(mfs_mount_user(&a), 0);
	ASSERT_EQ(mfs_mount_user(&b), 0);
	struct vnode *da = VFSTOUFS(a)->um_dev_vnode, *db = VFSTOUFS(b)->um_dev_vnode;
	EXPECT_EQ(da->v_rdev, makedev(255, 1));
	EXPECT_EQ(db->v_rdev, makedev(255, 2));
	EXPECT_EQ(da->v_tag, VT_MFS);
	EXPECT_EQ(da->v_type, VBLK);

	/* The report: a null name, no exports, the base and size given at mount. */
	auto *out = vxhost::user_new<struct mfs_args>();
	std::memset(out, 0xee, sizeof *out);
	a->mnt_flag |= MNT_GETARGS;
	ASSERT_EQ(mfs_mount(a, nullptr, out, nullptr, &g_proc), 0);
	a->mnt_flag &= ~MNT_GETARGS;
	EXPECT_EQ(out->fspec, 0u);
	for (uint8_t x : out->export_args)
		EXPECT_EQ(x, 0);
	EXPECT_EQ(out->base, vxhost::uaddr(uimg_));
	EXPECT_EQ(out->size, img_.size());

	struct statvfs st;
	ASSERT_EQ(mfs_statvfs(a, &st, &g_proc), 0);
	EXPECT_STREQ(st.f_fstypename, "mfs");
	vxhost::console_clear();
	VOP_PRINT(da);
	char line[128];
	std::snprintf(line, sizeof line, "tag VT_MFS, pid 7, base %p, size %ld\n",
	    static_cast<void *>(uimg_), (long)img_.size());
	EXPECT_EQ(vxhost::console(), line);

	/* Past the image: EIO, the error flag, nothing copied either way. */
	const int64_t last = (int64_t)img_.size() / 512;
	struct {
		int64_t blkno;
		int len;
		bool read;
		bool ok;
	} rows[] = {
		{last - 2, 1024, true, true},
		{last - 1, 1024, true, false},
		{last - 1, 1024, false, false},
		{last, 512, true, false},
	};
	std::vector<uint8_t> before(uimg_, uimg_ + img_.size());
	for (auto &r : rows) {
		SCOPED_TRACE(r.blkno);
		struct buf *bp = request(da, r.blkno, r.len, r.read);
		VOP_STRATEGY(da, bp);
		EXPECT_TRUE(bp->b_flags & B_DONE);
		EXPECT_EQ(bp->b_error, r.ok ? 0 : EIO);
		EXPECT_EQ((bp->b_flags & B_ERROR) != 0, !r.ok);
		if (r.read && r.ok) {
			EXPECT_EQ(std::memcmp(bp->b_data, uimg_ + r.blkno * 512, (size_t)r.len), 0);
		}
		if (!r.ok) {
			EXPECT_EQ(bp->b_data[0], 0x5a);
		}
		bp->b_flags |= B_INVAL;
		brelse(bp);
	}
	EXPECT_TRUE(std::equal(before.begin(), before.end(), uimg_));

	/* During shutdown another LWP's request fails at once; a read says so. */
	doing_shutdown = 1;
	curlwp = &g_client_lwp;
	for (bool rd : {true, false}) {
		vxhost::console_clear();
		struct buf *bp = request(da, 16, 512, rd);
		VOP_STRATEGY(da, bp);
		EXPECT_TRUE(bp->b_flags & B_DONE);
		EXPECT_EQ(bp->b_error, EIO);
		EXPECT_TRUE(bp->b_flags & B_ERROR);
		EXPECT_EQ(bp->b_data[0], 0x5a);
		EXPECT_EQ(vxhost::console(), rd ? "warning: mfs read during shutdown\n" : "");
		bp->b_flags |= B_INVAL;
		brelse(bp);
	}
	EXPECT_EQ(BUFQ_PEEK(&node(a)->mfs_buflist), nullptr);
	doing_shutdown = 0;
	curlwp = &g_lwp;
	EXPECT_TRUE(std::equal(before.begin(), before.end(), uimg_));

	/* Unmounting closes the device: the node is told to shut down. */
	struct mfsnode *na = node(a);
	vholdl(da);
	ASSERT_EQ(ffs_unmount(a, 0, &g_proc), 0);
	EXPECT_EQ(na->mfs_shutdown, 1);
	holdrelel(da);
	ASSERT_EQ(ffs_unmount(b, 0, &g_proc), 0);
	for (struct mount *m : {a, b}) {
		tailq_remove(&mountlist, m, &mount::mnt_list);
		const_cast<struct vfsops *>(m->mnt_op)->vfs_refcount--;
		free(m, M_MOUNT);
	}
}

/* A mount that finds no file system fails, uses up its minor and leaves no device. */
TEST_F(Mfs, FailedMountReleasesItsDevice)
{
	user_image(false, files());
	std::memset(uimg_ + 8192, 0, 8192);
	struct mount *mp;
	EXPECT_EQ(mfs_mount_user(&mp), EINVAL);
	EXPECT_EQ(mfs_minor_next, 1);
	struct vnode *vp = nullptr;
	if (vfinddev(makedev(255, 0), VBLK, &vp)) {
		EXPECT_EQ(vp->v_usecount, 0u);
	}
	std::memcpy(uimg_, img_.data(), img_.size());
	ASSERT_EQ(mfs_mount_user(&mp), 0);
	EXPECT_EQ(VFSTOUFS(mp)->um_dev_vnode->v_rdev, makedev(255, 1));
	ASSERT_EQ(ffs_unmount(mp, 0, &g_proc), 0);
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	free(mp, M_MOUNT);
}

/* Updates: a read-only mount asking for writes becomes writable; a null name changes
 * only the exports; the mount stays synchronous. */
TEST_F(Mfs, UpdateWithANullNameUpgradesAndStaysSynchronous)
{
	user_image(false, files());
	struct mount *mp;
	ASSERT_EQ(mfs_mount_user(&mp, MNT_RDONLY | MNT_ASYNC), 0);
	EXPECT_EQ(mp->mnt_flag & (MNT_ASYNC | MNT_SYNCHRONOUS), MNT_SYNCHRONOUS);
	struct superblock *fs = VFSTOUFS(mp)->um_super;
	EXPECT_EQ(fs->fs_read_only, 1);
	auto *args = vxhost::user_new<struct mfs_args>();
	std::memset(args, 0, sizeof *args);
	mp->mnt_flag = (mp->mnt_flag & ~MNT_RDONLY) | MNT_UPDATE | MNT_ASYNC;
	mp->mnt_iflag |= IMNT_WANTRDWR;
	ASSERT_EQ(mfs_mount(mp, nullptr, args, nullptr, &g_proc), 0);
	EXPECT_EQ(fs->fs_read_only, 0);
	EXPECT_EQ(mp->mnt_flag & (MNT_ASYNC | MNT_SYNCHRONOUS), MNT_SYNCHRONOUS);
	mp->mnt_flag &= ~MNT_UPDATE;
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	fs->fs_read_only = 1;	/* nothing was written; leave the image as built */
	ASSERT_EQ(ffs_unmount(mp, 0, &g_proc), 0);
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	free(mp, M_MOUNT);
}

/* Which superblocks a miniroot takes, then the root mount and reads from it. */
TEST_F(Mfs, MinirootAcceptsUfs1UpTo64KiBlocksAndMountsAsRoot)
{
	user_image(false, files());
	struct superblock sb;
	std::memcpy(&sb, img_.data() + 8192, sizeof sb);
	const u_long size = (u_long)sb.fs_frag_size * (uint32_t)sb.fs_total_frags;
	struct {
		int32_t block_size;
		bool ok;
	} rows[] = {{sb.fs_block_size, true}, {65536, true}, {65537, false}, {1376, true}, {1375, false}};
	for (auto &r : rows) {
		SCOPED_TRACE(r.block_size);
		std::vector<uint8_t> copy = img_;
		std::memcpy(copy.data() + 8192 + offsetof(struct superblock, fs_block_size), &r.block_size, 4);
		mountroot = nullptr;
		EXPECT_EQ(mfs_initminiroot(copy.data()), r.ok ? size : 0u);
		EXPECT_EQ(mountroot == &mfs_mountroot, r.ok);
	}
	{
		SCOPED_TRACE("UFS2");
		image([](ffstool::BuildParams &p) { p.image_size = 2 << 20; p.ufs2 = true; }, files());
		std::vector<uint8_t> u2 = img_;
		int before = mfs_minor_next;
		mountroot = nullptr;
		EXPECT_EQ(mfs_initminiroot(u2.data()), 0u);
		EXPECT_EQ(mountroot, nullptr);
		EXPECT_EQ(mfs_minor_next, before);
	}

	user_image(false, files());
	std::vector<uint8_t> kimg = img_;
	mfs_minor_next = 0;
	ASSERT_EQ(mfs_initminiroot(kimg.data()), size);
	EXPECT_EQ(mfs_rootbase, kimg.data());
	EXPECT_EQ(mfs_rootsize, size);
	rootvp = nullptr;
	ASSERT_EQ(mfs_mountroot(), 0);
	struct mount *mp = tailq_last(&mountlist, &mount::mnt_list);
	ASSERT_EQ(mp->mnt_op, &mfs_vfsops);
	EXPECT_STREQ(mp->mnt_stat.f_mntfromname, "mfs_root");
	EXPECT_EQ(rootvp->v_rdev, makedev(255, 0));
	EXPECT_EQ(VTOMFS(rootvp)->mfs_proc, nullptr);
	mp_ = mp;
	std::string got;
	struct vnode *big = vget(lookup("big"));
	ASSERT_NE(big, nullptr);
	ASSERT_EQ(read(big, 0, 70000, got), 0);
	EXPECT_EQ(got, pattern(70000, 3));
	struct vnode *m = vget(lookup("motd"));
	ASSERT_EQ(read(m, 0, 100, got), 0);
	EXPECT_EQ(got, "served from memory\n");
	/* Reads came from kernel memory, never through the disk. */
	int n;
	(void)ramdisk_log(&n);
	EXPECT_EQ(n, 0);
	mp_ = nullptr;
	for (struct vnode *v : held_)
		vrele(v);
	held_.clear();
	drop_windows();
	ASSERT_EQ(ffs_unmount(mp, 0, &g_proc), 0);
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	free(mp, M_MOUNT);
	rootvp = nullptr;
}

/* vfs.mfs stands for vfs.ffs: the same tunables under both names. */
TEST_F(Mfs, SysctlMfsIsAnAliasOfFfs)
{
	const int want = doasyncfree;
	int name[3] = {CTL_VFS, 3, 4};
	int v = -1;
	size_t len = sizeof v;
	ASSERT_EQ(old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(v, want);
	int nv = want ^ 1;
	len = 0;
	ASSERT_EQ(old_sysctl(name, 3, nullptr, &len, &nv, sizeof nv, nullptr), 0);
	EXPECT_EQ(doasyncfree, nv);
	doasyncfree = want;

	int qname[] = {CTL_VFS, 3, CTL_QUERY};
	struct sysctlnode nodes[8];
	len = sizeof nodes;
	struct sysctlnode q{};
	q.sysctl_flags = SYSCTL_VERSION;
	ASSERT_EQ(old_sysctl(qname, 3, nodes, &len, &q, sizeof q, nullptr), 0);
	std::vector<std::string> names;
	for (size_t i = 0; i < len / sizeof nodes[0]; i++)
		names.push_back(nodes[i].sysctl_name);
	EXPECT_EQ(names, (std::vector<std::string>{"doclusterread", "doclusterwrite", "doreallocblks",
	    "doasyncfree", "log_changeopt"}));
}

} // namespace
