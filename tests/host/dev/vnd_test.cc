// The vnode disk over a file of the test file system, whose blocks a test block map
// places on the RAM test disk: configuration and its refusals, the unit's thread (run by
// the test where it would be scheduled), pieces per contiguous run, holes, the limit of
// pieces in flight, read-only units, labels, unconfiguration and VND_GET.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "machine/host.h"
#include "common/ramdisk.h"
#include "common/testfs.h"
#include "dev/pseudo_disk_world.h"
#include "dev/vndvar.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "spec_world.h"

using namespace vx;

namespace {

constexpr int RD_MAJ = 22;
constexpr int FSBSIZE = 4096;			/* the mount's I/O size */
// A file block absent from g_map, kept apart from -1, which is a valid answer meaning a hole.
constexpr int64_t UNMAPPED = -2;
// 8 MB, or 16384 device blocks of 512 bytes, so every block the tests map lies inside the disk.
std::vector<uint8_t> g_disk(8 << 20);

/* The unit's thread: the test runs it until it waits for work, or until it exits. */
struct Park {};
// Thrown by kthread_exit, so control does not come back to the thread function that called it.
struct ThreadExit {};
// Set by kthread_create1 and cleared when the thread exits. A null value means there is no thread
// to run, and the tests read it as proof of the exit.
void (*g_thread_fn)(void *);
void *g_thread_arg;
std::string g_thread_name;
int g_thread_runs;

// Enters the thread function from its beginning each time. Park unwinds the thread's stack, so
// nothing local to the thread survives from one run to the next; what it must remember has to live
// in the unit's softc.
void
run_thread()
{
	if (g_thread_fn == nullptr)
		return;
	// Raising and at once restoring the level just reads the current one. An exception skips
	// whatever splx the thread still owed, so the level is put back by hand after the catch
	// blocks.
	int s = splbio();
	splx(s);
	try {
		g_thread_runs++;
		(*g_thread_fn)(g_thread_arg);
	} catch (const Park &) {
	} catch (const ThreadExit &) {
		g_thread_fn = nullptr;
	}
	splx(s);
}

/* File block -> device block (512-byte units) of the test file's map; -1: a hole. */
std::map<int64_t, int64_t> g_map;
struct vnode *g_devvp;
vop_t g_saved_bmap, g_saved_getattr, g_saved_strategy;
// Turned on after configuration by the test that needs it, and off again before its checks.
bool g_bmap_self;		/* bmap answers with the file's own vnode, as a network file system does */
std::vector<std::pair<struct vnode *, vx::dev_t>> g_file_pieces;	/* (b_vp, b_dev) the file's strategy saw */
uint64_t g_huge_size;		/* what getattr reports for the file "huge" */

// Stands in for the file system's bmap and answers from g_map alone. The run it returns counts the
// blocks that follow the first one: with blocks 0..3 at 0, 8, 16, 24 and block 4 at 800, asking
// for block 0 gives run 3, and asking for block 3 gives run 0.
int
test_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	// With g_devvp null this hands back a null vnode together with a success return, which is the
	// case ABmapGivingNoVnodeFailsTheRequest sets up.
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = g_bmap_self ? ap->a_vp : g_devvp;
	auto it = g_map.find(ap->a_bn);
	int64_t pbn = it != g_map.end() ? it->second : UNMAPPED;
	if (pbn == UNMAPPED)
		return EFBIG;	/* the test never asks there */
	*ap->a_bnp = pbn;
	int run = 0;
	if (pbn != -1)
		for (int64_t k = 1;; k++) {
			// The next block continues the run only if it sits exactly k * 8 device blocks further
			// on. A hole, at -1, cannot match and so ends the run too.
			auto n = g_map.find(ap->a_bn + k);
			if (n == g_map.end() || n->second != pbn + k * (FSBSIZE / 512))
				break;
			run++;
		}
	if (ap->a_runp != nullptr)
		*ap->a_runp = run;
	return 0;
}

// Completes the piece at once without moving data, so a request sent this way is done without
// ramdisk_run. The vnode and device are noted before biodone, since the buffer's owner may take it
// back from there.
int
test_file_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	g_file_pieces.push_back({ap->a_bp->b_vp, ap->a_bp->b_dev});
	ap->a_bp->b_resid = 0;
	biodone(ap->a_bp);
	return 0;
}

// Calls the real getattr first and then replaces the size of "huge" alone, so a 4 GB file can be
// presented without any storage behind it. The node is found by matching its inode number against
// va_fileid.
int
test_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	int error = g_saved_getattr(v);
	if (error != 0)
		return error;
	for (const auto &n : testfs_nodes)
		if (n.tn_used && n.tn_ino == (vx::ino_t)ap->a_vap->va_fileid &&
		    std::strcmp(n.tn_name, "huge") == 0)
			ap->a_vap->va_size = g_huge_size;
	return 0;
}

// The minimal process, credentials and directory context that SetUp links together and makes
// current.
struct proc g_proc;
struct lwp g_lwp;
struct pcred g_pcred;
struct ucred g_cred;
struct cwdinfo g_cwdi;
// The wait messages of the sleeps seen so far, in order; tests count them to prove that a certain
// wait took place.
std::vector<std::string> g_waits;
// The highest number of requests seen pending on the RAM disk, sampled at sleeps other than the
// idle one.
int g_max_pending;

} // namespace

namespace vx {
// Records the thread instead of starting it. It first runs when the creator sleeps and the sleep
// script calls run_thread, which is how configuration gets past its "vndthr" wait.
int
kthread_create1(void (*func)(void *), void *arg, struct proc **newpp, const char *fmt, ...)
{
	g_thread_fn = func;
	g_thread_arg = arg;
	char name[32];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	g_thread_name = name;
	if (newpp != nullptr)
		*newpp = &g_proc;
	return 0;
}
void kthread_exit(int) { throw ThreadExit(); }
int bdevsw_lookup_major(const struct bdevsw *b) { return b == &vnd_bdevsw ? VND_MAJOR : -1; }
int cdevsw_lookup_major(const struct cdevsw *c) { return c == &vnd_cdevsw ? VND_MAJOR : -1; }
}

namespace {

// Each test gets a fresh mount with "img", "huge" and "dev", and four units. A request goes
// through vndstrategy to the unit's queue, run_thread splits it into pieces on the RAM disk, and
// ramdisk_run completes those pieces and with them the request. The two steps are separate so a
// test can look at the state between them.
class Vnd : public ::testing::Test {
protected:
	struct mount *mp = nullptr;
	struct vnode *root = nullptr;
	vx::ino_t img = 0;

	void SetUp() override
	{
		vxhost::reset();
		g_cred.cr_uid = 0;
		g_cred.cr_ref = 1;
		g_pcred.pc_ucred = &g_cred;
		g_proc.p_cred = &g_pcred;
		g_proc.p_cwdi = &g_cwdi;
		g_proc.p_pid = 5;
		g_lwp.l_proc = &g_proc;
		g_lwp.l_flag = L_INMEM;
		curlwp = &g_lwp;
		pdworld::start_once();
		vndattach(4);
		specworld::reset();
		specworld::bdevs[RD_MAJ] = &ramdisk_bdevsw;
		specworld::bdevs[VND_MAJOR] = &vnd_bdevsw;
		specworld::cdevs[VND_MAJOR] = &vnd_cdevsw;
		ramdisk_attach(g_disk.data(), g_disk.size());
		ramdisk_clear_faults();
		g_map.clear();
		g_waits.clear();
		g_max_pending = 0;
		g_thread_fn = nullptr;
		g_thread_runs = 0;
		// Replaces blocking. "vndbp" is the thread's idle wait, so it unwinds to run_thread. Other
		// waits let the thread and then the disk make progress and return 0 as a normal wakeup. If
		// the thread itself is the sleeper, run_thread is entered a second time; a Park thrown
		// there is caught by the inner call, and the outer run continues where it slept.
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			std::string w = wmesg;
			g_waits.push_back(w);
			if (w == "vndbp")
				throw Park();
			/* Anything else waits for the thread or the disk: let both run. */
			g_max_pending = std::max(g_max_pending, ramdisk_stats()->rs_pending);
			// Pending requests are sampled on both sides of the thread's run but before
			// ramdisk_run, which would drain them and hide the peak.
			run_thread();
			g_max_pending = std::max(g_max_pending, ramdisk_stats()->rs_pending);
			ramdisk_run();
			return 0;
		});

		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		ASSERT_EQ(testfs_mount_new(&mp), 0);
		// The block size the unit splits by has to agree with the one test_bmap uses for its runs.
		mp->mnt_stat.f_iosize = FSBSIZE;
		vx::ino_t r = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
		img = testfs_make(mp, r, "img", VREG, 0600, NODEV);
		(void)testfs_make(mp, r, "huge", VREG, 0600, NODEV);
		(void)testfs_make(mp, r, "dev", VBLK, 0600, makedev(RD_MAJ, 0));
		// The operations vector is shared by all tests, so the originals are saved before being
		// replaced and TearDown puts them back.
		g_saved_bmap = testfs_vnodeop_p[vop_bmap_desc.slot];
		g_saved_getattr = testfs_vnodeop_p[vop_getattr_desc.slot];
		g_saved_strategy = testfs_vnodeop_p[vop_strategy_desc.slot];
		testfs_vnodeop_p[vop_bmap_desc.slot] = test_bmap;
		testfs_vnodeop_p[vop_strategy_desc.slot] = test_file_strategy;
		g_bmap_self = false;
		g_file_pieces.clear();
		testfs_vnodeop_p[vop_getattr_desc.slot] = test_getattr;
		ASSERT_EQ(testfs_vget(mp, TESTFS_ROOTINO, &root), 0);
		VOP_UNLOCK(root, 0);
		rootvnode = root;
		// A second reference, for cwdi_curdir; the first came from testfs_vget and belongs to
		// root. TearDown releases both.
		vref(root);
		g_cwdi.cwdi_curdir = root;
		g_cwdi.cwdi_rootdir = nullptr;
		ASSERT_EQ(bdevvp(makedev(RD_MAJ, 0), &g_devvp), 0);
		set_file_blocks(2048);
		// Drops messages from the setup so that a test can compare the whole console text.
		vxhost::console_clear();
	}

	void TearDown() override
	{
		// Units go first, while the backing file, its mount and the replaced operations still
		// exist. Force is needed because a test may leave partitions open.
		for (int u = 0; u < numvnd; u++) {
			if (vnd_softc[u].sc_flags & VNF_INITED) {
				struct vnd_config vc{};
				vc.vnd_flags = VNDIOF_FORCE;
				EXPECT_EQ(ioctl(u, VND_UNCONFIGURE, &vc), 0);
			}
			// Tests open partitions without closing them, and the softc outlives the test, so the
			// open masks are cleared by hand.
			vnd_softc[u].sc_dkdev.dk_openmask = 0;
			vnd_softc[u].sc_dkdev.dk_bopenmask = vnd_softc[u].sc_dkdev.dk_copenmask = 0;
		}
		vrele(g_devvp);
		testfs_vnodeop_p[vop_bmap_desc.slot] = g_saved_bmap;
		testfs_vnodeop_p[vop_strategy_desc.slot] = g_saved_strategy;
		testfs_vnodeop_p[vop_getattr_desc.slot] = g_saved_getattr;
		vrele(g_cwdi.cwdi_curdir);
		g_cwdi = {};
		rootvnode = nullptr;
		vrele(root);
		while (struct mount *m = tailq_first(&mountlist))
			(void)testfs_unmount(m, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
		vxhost::set_sleep_script(nullptr);
		curlwp = nullptr;
	}

	/* The file holds n 512-byte blocks, laid out contiguously from device block 0. */
	void set_file_blocks(uint32_t n)
	{
		// The size is written straight into the node, so this must come before configure for a
		// unit to see it.
		testfs_nodes[img].tn_size = n * 512;
		g_map.clear();
		// A partly filled last block is mapped too: 1001 device blocks give 126 file blocks, the
		// last one starting at 1000.
		for (int64_t b = 0; b * (FSBSIZE / 512) < n; b++)
			g_map[b] = b * (FSBSIZE / 512);
	}

	static vx::dev_t cdev(int unit, int part = RAW_PART)
	{
		// Eight minors per unit: partition 0 of unit 2 is minor 16.
		return makedev(VND_MAJOR, (uint32_t)(unit * 8 + part));
	}
	static int ioctl(int unit, u_long cmd, void *data, int flag = FREAD | FWRITE,
	    int part = RAW_PART)
	{
		return vnd_cdevsw.d_ioctl(cdev(unit, part), cmd, static_cast<caddr_t>(data), flag,
		    &g_lwp);
	}
	// Configures unit 0. The configuration holds a user address for the path, so the string is
	// first copied into simulated user memory. The structure is handed back through out even when
	// the ioctl fails.
	static int configure(const char *path, int flags = 0, struct vnd_config *out = nullptr,
	    uint32_t secsize = 0, uint32_t nsec = 0, uint32_t ntrk = 0, uint32_t ncyl = 0)
	{
		auto *p = static_cast<char *>(vxhost::user_low(std::strlen(path) + 1));
		std::strcpy(p, path);
		struct vnd_config vc = {vxhost::uaddr(p), flags, secsize, nsec, ntrk, ncyl, 0};
		int error = ioctl(0, VND_CONFIGURE, &vc);
		if (out != nullptr)
			*out = vc;
		return error;
	}

	// A busy buffer for a partition of unit 0, on no vnode's list. The caller deletes it, and must
	// not do so while pieces are still outstanding.
	static struct buf *newbuf(int part, vx::daddr_t blkno, long count, int rw, void *data)
	{
		auto *bp = new buf{};
		bp->b_dev = makedev(VND_MAJOR, (uint32_t)part);
		bp->b_blkno = blkno;
		bp->b_bcount = count;
		bp->b_flags = B_BUSY | rw;
		bp->b_data = static_cast<caddr_t>(data);
		bp->b_vnbufs.le_prev = NOLIST;
		list_init(&bp->b_dep);
		return bp;
	}

	/* Queues a request, lets the thread split it, and returns the pieces it issued. */
	static std::vector<ramdisk_request> issue(struct buf *bp)
	{
		// Earlier requests, such as the label read during configuration, must not be counted as
		// pieces of this one.
		ramdisk_log_clear();
		vndstrategy(bp);
		run_thread();
		int n;
		const struct ramdisk_request *log = ramdisk_log(&n);
		// Copied out of the RAM disk's own log, so the result stays valid when the next call
		// clears it.
		return std::vector<ramdisk_request>(log, log + n);
	}
};

TEST_F(Vnd, ConfigurationAndItsRefusals)
{
	struct vnd_config vc;
	ASSERT_EQ(configure("/img", 0, &vc), 0);
	EXPECT_EQ(vc.vnd_size, 2048u * 512);
	struct vnd_softc *vnd = &vnd_softc[0];
	// The default geometry: 32 sectors times 64 tracks is 2048 sectors a cylinder, so this file of
	// 2048 blocks makes exactly one cylinder.
	EXPECT_EQ(vnd->sc_geom.vng_secsize, 512u);
	EXPECT_EQ(vnd->sc_geom.vng_nsectors, 32u);
	EXPECT_EQ(vnd->sc_geom.vng_ntracks, 64u);
	EXPECT_EQ(vnd->sc_geom.vng_ncylinders, 1u);
	EXPECT_EQ(vnd->sc_maxactive, 8);
	EXPECT_EQ(g_thread_name, "vnd0");
	EXPECT_TRUE(vnd->sc_flags & VNF_KTHREAD);
	EXPECT_NE(vnd->sc_cred, &g_cred);	/* a copy */
	EXPECT_EQ(vnd->sc_cred->cr_uid, 0u);
	EXPECT_EQ(std::count(g_waits.begin(), g_waits.end(), "vndthr"), 1);
	/* No label in the file: the reader's complaint, and the whole unit as partitions. */
	EXPECT_EQ(vxhost::console(), "vnd0: no disk label\n");
	struct disklabel lab;
	ASSERT_EQ(ioctl(0, DKLABEL_GET, &lab, FREAD), 0);
	EXPECT_EQ(lab.d_type, 12);
	EXPECT_STREQ(lab.d_typename, "vnd");
	EXPECT_STREQ(lab.d_packname, "default label");
	EXPECT_EQ(lab.d_npartitions, 8);
	EXPECT_EQ(lab.d_secperunit, 2048u);
	EXPECT_EQ(lab.d_partitions[0].p_size, 2048u);
	EXPECT_EQ(lab.d_partitions[0].p_fstype, 7);
	EXPECT_EQ(lab.d_partitions[2].p_fstype, 0);	/* had its size already */
	EXPECT_EQ(lab.d_partitions[7].p_fstype, 7);
	EXPECT_EQ(dkcksum(&lab), 0);
	EXPECT_EQ(configure("/img"), EBUSY);

	struct vnd_config u{};
	// Opened for reading alone, the device may not be unconfigured; the unit stays up for the next
	// call.
	EXPECT_EQ(ioctl(0, VND_UNCONFIGURE, &u, FREAD), EBADF);
	ASSERT_EQ(ioctl(0, VND_UNCONFIGURE, &u), 0);
	EXPECT_EQ(g_thread_fn, nullptr);	/* the thread exited */
	EXPECT_EQ(vnd->sc_flags & (VNF_INITED | VNF_KTHREAD | VNF_VLABEL), 0);
	EXPECT_EQ(ioctl(0, VND_UNCONFIGURE, &u), ENXIO);

	// 4294967296 bytes, one more than the largest 32-bit value.
	g_huge_size = 1ull << 32;
	struct Row { const char *what; const char *path; int flags; uint32_t blocks;
	    uint32_t secsize, nsec, ntrk, ncyl; int error; };
	// The 1000-block file is smaller than one default cylinder of 2048 sectors. "larger than the
	// file" asks for 32 * 64 * 2 = 4096 sectors where the file has 2048.
	const Row rows[] = {
		{"1000 blocks", "/img", 0, 1000, 0, 0, 0, 0, EINVAL},
		{"not a regular file", "/dev", 0, 2048, 0, 0, 0, 0, EOPNOTSUPP},
		{"compressed", "/img", VNDIOF_COMP, 2048, 0, 0, 0, 0, EOPNOTSUPP},
		{"missing", "/nosuch", 0, 2048, 0, 0, 0, 0, ENOENT},
		{"4 GB", "/huge", 0, 2048, 0, 0, 0, 0, EFBIG},
		{"sector below 512", "/img", VNDIOF_HASGEOM, 2048, 256, 32, 64, 1, EINVAL},
		{"sector not a multiple", "/img", VNDIOF_HASGEOM, 2048, 768, 32, 64, 1, EINVAL},
		{"no cylinders", "/img", VNDIOF_HASGEOM, 2048, 512, 32, 64, 0, EINVAL},
		{"no sectors", "/img", VNDIOF_HASGEOM, 2048, 512, 0, 64, 1, EINVAL},
		{"larger than the file", "/img", VNDIOF_HASGEOM, 2048, 512, 32, 64, 2, EINVAL},
		/* 2^32 + 2 sectors a cylinder: the product must not wrap to 2. */
		{"wrapping geometry", "/img", VNDIOF_HASGEOM, 2048, 512, 0x80000001u, 2, 1,
		    EINVAL},
	};
	for (const Row &r : rows) {
		set_file_blocks(r.blocks);
		EXPECT_EQ(configure(r.path, r.flags, nullptr, r.secsize, r.nsec, r.ntrk, r.ncyl),
		    r.error) << r.what;
		// A refusal must leave neither the flag nor the vnode behind, or the following row would
		// meet a half-configured unit.
		EXPECT_EQ(vnd->sc_flags & VNF_INITED, 0) << r.what;
		EXPECT_EQ(vnd->sc_vp, nullptr) << r.what;
	}
	/* The file is free again after every refusal. */
	set_file_blocks(2048);
	// 16 * 64 * 1 sectors of 1024 bytes is 1 MB, exactly the file's size, so a geometry that just
	// fits is accepted.
	ASSERT_EQ(configure("/img", VNDIOF_HASGEOM, nullptr, 1024, 16, 64, 1), 0);
	EXPECT_EQ(vnd->sc_geom.vng_secsize, 1024u);
	ASSERT_EQ(ioctl(0, DKLABEL_DEFAULT, &lab, FREAD), 0);
	EXPECT_EQ(lab.d_secperunit, 1024u);
	EXPECT_EQ(lab.d_secpercyl, 1024u);

	std::vector<uint8_t> data(2048);
	// 1536 bytes is one and a half sectors of 1024. vndstrategy itself refuses it: the buffer is
	// done although the thread was not run.
	struct buf *bp = newbuf(RAW_PART, 0, 1536, B_READ, data.data());
	vndstrategy(bp);
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_EQ(bp->b_error, EINVAL);
	delete bp;
}

TEST_F(Vnd, PiecesFollowTheFileSystemBlocksAndTheirRuns)
{
	set_file_blocks(4096);
	// Must follow set_file_blocks, which rebuilds the map.
	g_map[4] = 800;		/* block 4 lies elsewhere; 0..3 and 5.. are contiguous */
	// A period of 251 does not divide 512, so neighbouring sectors differ and data taken from the
	// wrong sector would show.
	for (int i = 0; i < 8 * 512; i++)
		g_disk[800 * 512 + i] = (uint8_t)(i % 251);
	ASSERT_EQ(configure("/img"), 0);

	struct Row { const char *what; vx::daddr_t blkno; long count;
	    std::vector<std::pair<int64_t, long>> pieces; };
	// A file block is 8 device blocks. A request at 4 starts in the middle of file block 0, so its
	// first piece is the remaining 4 * 512 = 2048 bytes; the other 6144 start at 8 and go out as
	// one piece covering block 1 and half of block 2. The partial piece is not merged with the
	// run, although the two are adjacent on the disk.
	const Row rows[] = {
		{"inside one block", 1, 1024, {{1, 1024}}},
		{"a partial block then a run", 4, 8192, {{4, 2048}, {8, 6144}}},
		{"a run of three blocks at once", 0, 3 * FSBSIZE, {{0, 3 * FSBSIZE}}},
		{"split where the run ends", 24, 2 * FSBSIZE, {{24, FSBSIZE}, {800, FSBSIZE}}},
		{"past the moved block", 32, 2 * FSBSIZE, {{800, FSBSIZE}, {40, FSBSIZE}}},
	};
	for (const Row &r : rows) {
		std::vector<uint8_t> data(r.count);
		struct buf *bp = newbuf(RAW_PART, r.blkno, r.count, B_READ, data.data());
		std::vector<ramdisk_request> got = issue(bp);
		ASSERT_EQ(got.size(), r.pieces.size()) << r.what;
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i].rq_blkno, r.pieces[i].first) << r.what << " " << i;
			EXPECT_EQ(got[i].rq_bcount, r.pieces[i].second) << r.what << " " << i;
		}
		// The pieces are issued but the disk has not run, so the request must still be open.
		EXPECT_FALSE(bp->b_flags & B_DONE) << r.what;
		ramdisk_run();
		EXPECT_TRUE(bp->b_flags & B_DONE) << r.what;
		EXPECT_FALSE(bp->b_flags & B_ERROR) << r.what;
		EXPECT_EQ(bp->b_resid, 0) << r.what;
		delete bp;
	}
	/* Data of file block 4 comes from device block 800. */
	std::vector<uint8_t> data(FSBSIZE);
	struct buf *bp = newbuf(RAW_PART, 32, FSBSIZE, B_READ, data.data());
	issue(bp);
	ramdisk_run();
	EXPECT_EQ(std::memcmp(data.data(), &g_disk[800 * 512], FSBSIZE), 0);
	EXPECT_EQ(vnd_softc[0].sc_active, 0);
	delete bp;
}

TEST_F(Vnd, AHoleFailsTheRequestAfterTheIssuedPiecesReturn)
{
	set_file_blocks(4096);
	g_map[6] = -1;
	ASSERT_EQ(configure("/img"), 0);
	std::vector<uint8_t> data(3 * FSBSIZE);
	// File block 4 is now at 500, block 5 at 40 and block 6 is the hole, so the request starting
	// at 32 needs two separate pieces before it fails.
	g_map[4] = 500;		/* blocks 4 and 5 apart, then the hole */
	struct buf *bp = newbuf(RAW_PART, 32, 3 * FSBSIZE, B_READ, data.data());
	std::vector<ramdisk_request> got = issue(bp);
	ASSERT_EQ(got.size(), 2u);	/* blocks 4 and 5; nothing for the hole */
	// The error is already known here, but the request may not complete while two pieces still use
	// its memory.
	EXPECT_FALSE(bp->b_flags & B_DONE);
	ramdisk_run();
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_TRUE(bp->b_flags & B_ERROR);
	EXPECT_EQ(bp->b_error, EIO);
	EXPECT_EQ(bp->b_resid, FSBSIZE);	/* two of three blocks moved */
	delete bp;

	/* A hole at the start: nothing issued, failed at once. */
	bp = newbuf(RAW_PART, 48, FSBSIZE, B_READ, data.data());
	got = issue(bp);
	EXPECT_TRUE(got.empty());
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_EQ(bp->b_error, EIO);
	delete bp;

	/* A piece the disk fails fails the request. */
	ramdisk_fail_block(500, EIO);
	bp = newbuf(RAW_PART, 32, FSBSIZE, B_READ, data.data());
	issue(bp);
	ramdisk_run();
	EXPECT_EQ(bp->b_error, EIO);
	delete bp;
}

TEST_F(Vnd, ABmapGivingNoVnodeFailsTheRequest)
{
	set_file_blocks(4096);
	ASSERT_EQ(configure("/img"), 0);
	struct vnode *devvp = g_devvp;
	// Null just for this one request: configuration needs the real vnode, and so does the release
	// in TearDown.
	g_devvp = nullptr;
	std::vector<uint8_t> data(FSBSIZE);
	struct buf *bp = newbuf(RAW_PART, 0, FSBSIZE, B_READ, data.data());
	std::vector<ramdisk_request> got = issue(bp);
	g_devvp = devvp;
	EXPECT_TRUE(got.empty());
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_TRUE(bp->b_flags & B_ERROR);
	EXPECT_EQ(bp->b_error, ENXIO);
	delete bp;
}

TEST_F(Vnd, AFileSystemMappingToTheFileItselfGetsThePiecesWithNoDevice)
{
	set_file_blocks(4096);
	ASSERT_EQ(configure("/img"), 0);
	// Set after configure, whose label read would otherwise be recorded in g_file_pieces as well.
	g_bmap_self = true;
	std::vector<uint8_t> data(2 * FSBSIZE);
	struct buf *bp = newbuf(RAW_PART, 0, 2 * FSBSIZE, B_READ, data.data());
	std::vector<ramdisk_request> got = issue(bp);
	g_bmap_self = false;
	EXPECT_TRUE(got.empty());	/* nothing went to the disk below */
	// The two file blocks are contiguous in the map, so one piece carries both.
	ASSERT_EQ(g_file_pieces.size(), 1u);
	EXPECT_EQ(g_file_pieces[0].first, vnd_softc[0].sc_vp);
	EXPECT_EQ(g_file_pieces[0].second, NODEV);
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_FALSE(bp->b_flags & B_ERROR);
	EXPECT_EQ(bp->b_resid, 0);
	delete bp;
}

TEST_F(Vnd, NeverMoreThanEightPiecesInFlight)
{
	set_file_blocks(8192);
	// Each block starts 16 device blocks after the one before but is just 8 long, so every run is
	// 0.
	for (int64_t b = 0; b < 16; b++)
		g_map[b] = b * 16;	/* no two blocks adjacent: one piece each */
	ASSERT_EQ(configure("/img"), 0);
	std::vector<uint8_t> data(12 * FSBSIZE);
	struct buf *bp = newbuf(RAW_PART, 0, 12 * FSBSIZE, B_WRITE, data.data());
	// Forgets the waits of the configuration, leaving those of the write.
	g_waits.clear();
	// Twelve pieces against a limit of eight: the thread has to sleep on "vndac", the sleep script
	// runs the disk, and the thread then issues the rest.
	std::vector<ramdisk_request> got = issue(bp);
	EXPECT_EQ(got.size(), 12u);
	EXPECT_LE(g_max_pending, 8);
	EXPECT_GE(std::count(g_waits.begin(), g_waits.end(), "vndac"), 1);
	ramdisk_run();
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_FALSE(bp->b_flags & B_ERROR);
	EXPECT_EQ(vnd_softc[0].sc_active, 0);
	// Writes are counted as output on the device's vnode; a count left above zero would make a
	// later wait for its output hang.
	EXPECT_EQ(g_devvp->v_numoutput, 0);
	delete bp;
}

TEST_F(Vnd, ReadOnlyUnitsRefuseWritesAndTheRawPartitionEndsWithTheFile)
{
	ASSERT_EQ(configure("/img", VNDIOF_READONLY), 0);
	std::vector<uint8_t> data(1024);
	struct Row { vx::daddr_t blkno; long count; int rw; int error; long moved; size_t pieces; };
	// The file ends at block 2048. A read crossing the end is cut short: 1024 bytes at 2047 move
	// 512. A read starting exactly at the end succeeds with nothing moved, and one starting beyond
	// it is an error.
	const Row rows[] = {
		{0, 512, B_WRITE, EACCES, 0, 0},
		{0, 512, B_READ, 0, 512, 1},
		{2047, 1024, B_READ, 0, 512, 1},	/* the last block of the file */
		{2048, 512, B_READ, 0, 0, 0},
		{2049, 512, B_READ, EINVAL, 0, 0},
	};
	for (const Row &r : rows) {
		struct buf *bp = newbuf(RAW_PART, r.blkno, r.count, r.rw, data.data());
		std::vector<ramdisk_request> got = issue(bp);
		ramdisk_run();
		EXPECT_EQ(got.size(), r.pieces) << r.blkno;
		EXPECT_TRUE(bp->b_flags & B_DONE) << r.blkno;
		EXPECT_EQ((bp->b_flags & B_ERROR) ? bp->b_error : 0, r.error) << r.blkno;
		EXPECT_EQ(bp->b_bcount - bp->b_resid, r.moved) << r.blkno;
		delete bp;
	}
}

TEST_F(Vnd, UnconfigureOnlyWhenClosedUnlessForced)
{
	ASSERT_EQ(configure("/img"), 0);
	ASSERT_EQ(vnd_bdevsw.d_open(makedev(VND_MAJOR, 0), FREAD, S_IFBLK, &g_lwp), 0);
	// Minor 7 is the last partition of unit 0. With two partitions open, a plain unconfigure has
	// to be refused.
	EXPECT_EQ(vnd_bdevsw.d_open(makedev(VND_MAJOR, 0 * 8 + 7), FREAD, S_IFBLK, &g_lwp), 0);
	struct vnd_config vc{};
	EXPECT_EQ(ioctl(0, VND_UNCONFIGURE, &vc), EBUSY);
	EXPECT_TRUE(vnd_softc[0].sc_flags & VNF_INITED);

	/* A queued request is failed, not lost. */
	std::vector<uint8_t> data(512);
	struct buf *bp = newbuf(RAW_PART, 0, 512, B_READ, data.data());
	// The thread is deliberately not run, so the request is still queued when the forced
	// unconfigure begins.
	vndstrategy(bp);
	vc.vnd_flags = VNDIOF_FORCE;
	ASSERT_EQ(ioctl(0, VND_UNCONFIGURE, &vc), 0);
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_EQ(bp->b_error, EIO);
	EXPECT_EQ(g_thread_fn, nullptr);
	EXPECT_EQ(vnd_softc[0].sc_vp, nullptr);
	delete bp;
}

TEST_F(Vnd, GetReportsTheBackingFile)
{
	ASSERT_EQ(configure("/img"), 0);
	// Unit -1 asks about the unit the ioctl is made on, here 2. It is not configured, so both 99s
	// must be overwritten with zeros.
	struct vnd_query q = {-1, 99, 99};
	ASSERT_EQ(ioctl(2, VND_GET, &q, FREAD), 0);
	EXPECT_EQ(q.vnu_unit, 2);
	EXPECT_EQ(q.vnu_dev, 0u);
	EXPECT_EQ(q.vnu_ino, 0u);

	// Unit 0 is asked about through unit 2; the number in the query decides, not the device.
	q = {0, 0, 0};
	ASSERT_EQ(ioctl(2, VND_GET, &q, FREAD), 0);
	struct vattr va;
	ASSERT_EQ(VOP_GETATTR(vnd_softc[0].sc_vp, &va, &g_cred, &g_proc), 0);
	EXPECT_EQ(q.vnu_ino, (uint32_t)img);
	EXPECT_EQ(q.vnu_dev, (uint32_t)va.va_fsid);

	// Units run from 0 to 3, so 4 is the first that does not exist.
	q = {4, 0, 0};
	EXPECT_EQ(ioctl(0, VND_GET, &q, FREAD), ENXIO);
	q = {-3, 0, 0};
	EXPECT_EQ(ioctl(0, VND_GET, &q, FREAD), EINVAL);
	// The query still holds -3, yet the answer is ENXIO: the missing device unit is noticed before
	// the bad number in the query.
	EXPECT_EQ(ioctl(7, VND_GET, &q, FREAD), ENXIO);
	EXPECT_EQ(ioctl(0, 0x20006400, &q), ENOTTY);
}

TEST_F(Vnd, AttachOnceAndDetachOnlyWhenIdle)
{
	vndattach(2);		/* already attached: nothing changes */
	EXPECT_EQ(numvnd, 4);
	ASSERT_EQ(configure("/img"), 0);
	EXPECT_EQ(vnddetach(), EBUSY);
	struct vnd_config vc{};
	ASSERT_EQ(ioctl(0, VND_UNCONFIGURE, &vc), 0);
	EXPECT_EQ(vnddetach(), 0);
	EXPECT_EQ(numvnd, 0);
	vndattach(0);
	EXPECT_EQ(numvnd, 0);
	// Brings back the four units after the detach, so the count and the unit numbering are checked
	// on a fresh array.
	vndattach(4);
	EXPECT_EQ(numvnd, 4);
	EXPECT_EQ(vnd_softc[3].sc_unit, 3);
}

} // namespace
