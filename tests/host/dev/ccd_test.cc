// The concatenated disk over component disks of the test's own (block device nodes of
// the test file system, opened through the real lookup and device vnodes): configuration
// and its refusals, the zone table and block mapping (the worked example and a seeded
// check against a plain striping model), pieces and their completion, labels, and
// unconfiguration.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "machine/host.h"
#include "common/testfs.h"
#include "dev/ccdvar.h"
#include "dev/pseudo_disk_world.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "spec_world.h"

using namespace vx;

namespace {

// The test file system nodes c0 to c7 carry this major with their index as minor, so minor(dev)
// picks the entry of g_comp in the device functions below.
constexpr int COMP_MAJ = 21;
constexpr int NCOMP = 8;

/* A component disk: a size, a sector size, memory for the blocks tests touch, and the
 * pieces it was given, completed when the test runs the disk. */
struct Comp {
	// Reported as the partition size by c_ioctl. Nothing in c_strategy or comp_run checks a
	// transfer against it, so a test that cares about the bound has to compare block numbers
	// itself.
	uint32_t blocks = 0;
	uint32_t secsize = 512;
	std::map<uint64_t, std::vector<uint8_t>> mem;	/* by block, allocated on write */
	// With fail set, comp_run ends a piece with B_ERROR and a full residual. fail_bit_only also
	// leaves b_error at 0, which makes the ccd driver choose the error code for the parent
	// request.
	bool fail = false, fail_bit_only = false;
	int flushes = 0;
	// DKPART_GET hands out pointers to label and part rather than copies, so they live in the
	// component and outlast the call. The next DKPART_GET on the same component overwrites them.
	struct disklabel label;
	struct partition part;
};
Comp g_comp[NCOMP];
// One transfer as the component received it. unit is the component's minor, not the ccd unit, and
// blkno counts 512-byte blocks from the start of the component.
struct Piece { int unit; int64_t blkno; long bcount; bool write; };
std::vector<Piece> g_pieces;
// Buffers issued but not yet completed, oldest first. The queue borrows them: comp_run takes them
// off and gives them back through biodone, while g_pieces keeps its record after that.
std::vector<struct buf *> g_queue;
size_t g_config_pieces;	/* pieces the last configuration issued (reading the label) */

int c_open(vx::dev_t, int, int, struct lwp *) { return 0; }
int c_close(vx::dev_t, int, int, struct lwp *) { return 0; }
void
c_strategy(struct buf *bp)
{
	// The fields are copied at issue time because tests look at g_pieces after comp_run, when the
	// driver's component buffers have already been completed.
	g_pieces.push_back({(int)minor(bp->b_dev), bp->b_blkno, bp->b_bcount,
	    !(bp->b_flags & B_READ)});
	g_queue.push_back(bp);
}
int
c_ioctl(vx::dev_t dev, u_long cmd, caddr_t data, int, struct lwp *)
{
	Comp &c = g_comp[minor(dev)];
	if (cmd == DKCACHE_SYNC) {
		// Counted before the result is chosen, so a test can tell that component 1 was asked even
		// though its answer is an error.
		c.flushes++;
		return minor(dev) == 1 ? EIO : 0;
	}
	if (cmd != DKPART_GET)
		return ENOTTY;
	// Fields not set below stay zero, so the sector size and the partition size are all the driver
	// learns from a component here.
	std::memset(&c.label, 0, sizeof(c.label));
	c.label.d_secsize = c.secsize;
	c.part = {};
	c.part.p_size = c.blocks;
	auto *pi = reinterpret_cast<struct partinfo *>(data);
	pi->disklab = &c.label;
	pi->part = &c.part;
	return 0;
}
const struct bdevsw comp_bdevsw = {c_open, c_close, c_strategy, c_ioctl, nullptr, nullptr,
    D_DISK};

/* Completes every queued piece, moving bytes to or from the component's blocks. */
int
comp_run()
{
	int n = 0;
	while (!g_queue.empty()) {
		struct buf *bp = g_queue.front();
		// The buffer leaves the queue before biodone is called. Completion may run driver code
		// that issues more pieces; those land at the tail, and the loop picks them up in the same
		// call.
		g_queue.erase(g_queue.begin());
		Comp &c = g_comp[minor(bp->b_dev)];
		if (c.fail) {
			bp->b_flags |= B_ERROR;
			bp->b_error = c.fail_bit_only ? 0 : EIO;
			// The whole piece counts as not moved, which is what lets the failure test expect a
			// residual on the parent request.
			bp->b_resid = bp->b_bcount;
		} else {
			// The step is 512 bytes whatever secsize says, because b_blkno counts 512-byte blocks.
			// b_bcount has to be a multiple of 512, or the last copy would run past the buffer.
			for (long off = 0; off < bp->b_bcount; off += 512) {
				uint64_t blk = (uint64_t)bp->b_blkno + (uint64_t)off / 512;
				auto &b = c.mem[blk];
				// A block touched for the first time becomes 512 zero bytes, so reading one that
				// was never written yields zeros. For a block already present the call changes
				// nothing.
				b.resize(512);
				if (bp->b_flags & B_READ)
					std::memcpy(bp->b_data + off, b.data(), 512);
				else
					std::memcpy(b.data(), bp->b_data + off, 512);
			}
			bp->b_resid = 0;
		}
		// From here the buffer belongs to the completion side, so it must not be touched again in
		// this loop.
		biodone(bp);
		n++;
	}
	return n;
}

// A minimal root process for the driver's credential checks and path lookups. The objects are
// global because they point at each other and curlwp points at them for the length of a test.
struct proc g_proc;
struct lwp g_lwp;
struct pcred g_pcred;
struct ucred g_cred;
struct cwdinfo g_cwdi;

// The fixture builds a fresh file system and fresh component disks for each test, while the ccd
// units themselves last for the whole process. Each test must therefore leave the units
// unconfigured, which TearDown enforces even after a test stops early.
class Ccd : public ::testing::Test {
protected:
	struct mount *mp = nullptr;
	struct vnode *root = nullptr;

	void SetUp() override
	{
		vxhost::reset();
		g_cred.cr_uid = 0;
		g_pcred.pc_ucred = &g_cred;
		g_proc.p_cred = &g_pcred;
		g_proc.p_cwdi = &g_cwdi;
		g_proc.p_pid = 5;
		g_lwp.l_proc = &g_proc;
		g_lwp.l_flag = L_INMEM;
		curlwp = &g_lwp;
		pdworld::start_once();
		// Attaching happens once per process and creates units 0 to 3; the flag is static because
		// SetUp runs again for each test.
		static bool attached;
		if (!attached) {
			ccdattach(4);
			attached = true;
		}
		specworld::reset();
		specworld::bdevs[COMP_MAJ] = &comp_bdevsw;
		for (auto &c : g_comp)
			c = Comp();
		g_pieces.clear();
		g_queue.clear();
		/* A wait for a transfer is where the component disks' interrupts arrive. */
		vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
			// Without this the driver would sleep for a label read that nobody completes, as
			// comp_run is the sole place where queued pieces finish.
			comp_run();
			return 0;
		});

		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		ASSERT_EQ(testfs_mount_new(&mp), 0);
		vx::ino_t r = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
		for (int i = 0; i < NCOMP; i++)
			(void)testfs_make(mp, r, ("c" + std::to_string(i)).c_str(), VBLK, 0600,
			    makedev(COMP_MAJ, (uint32_t)i));
		(void)testfs_make(mp, r, "file", VREG, 0600, NODEV);
		ASSERT_EQ(testfs_vget(mp, TESTFS_ROOTINO, &root), 0);
		// testfs_vget returned the vnode locked and referenced. The lock goes now, since the path
		// lookups of the tests start at this directory; the reference stays in root.
		VOP_UNLOCK(root, 0);
		rootvnode = root;
		// Second reference, for cwdi_curdir. TearDown drops one through cwdi_curdir and one
		// through root; rootvnode merely borrows.
		vref(root);
		g_cwdi.cwdi_curdir = root;
		g_cwdi.cwdi_rootdir = nullptr;
		vxhost::console_clear();
	}

	void TearDown() override
	{
		// Units are unconfigured before the file system goes away, since a configured unit holds
		// the vnodes of its components.
		for (int u = 0; u < numccd; u++) {
			struct ccd_softc *cs = &ccd_softc[u];
			// A test that ended at a failed ASSERT may have left partitions open, and
			// CCD_UNCONFIGURE would answer EBUSY. Clearing the masks keeps one failure from
			// spreading into the next test.
			cs->sc_dkdev.dk_openmask = cs->sc_dkdev.dk_bopenmask = 0;
			cs->sc_dkdev.dk_copenmask = 0;
			if (cs->sc_flags & CCDF_INITED) {
				struct ccd_config cc{};
				EXPECT_EQ(ioctl(u, CCD_UNCONFIGURE, &cc), 0);
			}
		}
		vrele(g_cwdi.cwdi_curdir);
		g_cwdi = {};
		rootvnode = nullptr;
		vrele(root);
		// The loop ends because unmounting takes the head off mountlist. The directory references
		// were released above, before the forced unmount.
		while (struct mount *m = tailq_first(&mountlist))
			(void)testfs_unmount(m, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
		vxhost::set_sleep_script(nullptr);
		curlwp = nullptr;
	}

	static vx::dev_t cdev(int unit, int part = RAW_PART)
	{
		// Eight minors belong to a unit: partition 5 of unit 1 is minor 13.
		return makedev(CCD_CMAJOR, (uint32_t)(unit * 8 + part));
	}
	static int ioctl(int unit, u_long cmd, void *data, int flag = FREAD | FWRITE,
	    int part = RAW_PART)
	{
		// Enters the driver through its switch without a prior open, so the open masks stay as the
		// test left them. flag stands in for the mode of the descriptor, and tests pass FREAD
		// alone to try a read-only caller.
		return ccd_cdevsw.d_ioctl(cdev(unit, part), cmd, static_cast<caddr_t>(data), flag,
		    &g_lwp);
	}

	/* Configures unit 0 from component paths; sizes are set in g_comp first. */
	static int configure(const std::vector<std::string> &paths, int ileave, int flags = 0,
	    uint32_t *size = nullptr, int unit = 0)
	{
		// The driver takes an array of 32-bit user addresses, hence 4 bytes for each path. The 4
		// extra bytes keep the allocation from being empty when the list of paths is empty.
		auto *addrs = static_cast<uint32_t *>(vxhost::user_low(paths.size() * 4 + 4));
		for (size_t i = 0; i < paths.size(); i++) {
			auto *p = static_cast<char *>(vxhost::user_low(paths[i].size() + 1));
			std::memcpy(p, paths[i].c_str(), paths[i].size() + 1);
			addrs[i] = vxhost::uaddr(p);
		}
		// The unit starts as -1, so the later check on ccio_unit passes only if the driver filled
		// it in.
		struct ccd_config cc = {vxhost::uaddr(addrs), (uint32_t)paths.size(), ileave, flags,
		    -1, 0};
		// Cleared before and after the ioctl: g_config_pieces then counts the configuration's own
		// transfers, and g_pieces starts empty for the requests of the test.
		g_pieces.clear();
		int error = ioctl(unit, CCD_CONFIGURE, &cc);
		g_config_pieces = g_pieces.size();
		g_pieces.clear();
		if (error == 0) {
			EXPECT_EQ(cc.ccio_unit, unit);
			if (size != nullptr)
				*size = cc.ccio_size;
		}
		return error;
	}
	// Component i is named /c0, /c1 and so on by position, and only its size is set here. The
	// contents of mem and the sector size carry over, which the label test relies on to find its
	// label again.
	static int configure_sizes(const std::vector<uint32_t> &sizes, int ileave, int flags = 0)
	{
		std::vector<std::string> paths;
		for (size_t i = 0; i < sizes.size(); i++) {
			g_comp[i].blocks = sizes[i];
			paths.push_back("/c" + std::to_string(i));
		}
		return configure(paths, ileave, flags);
	}
	static int unconfigure(int unit = 0)
	{
		struct ccd_config cc{};
		return ioctl(unit, CCD_UNCONFIGURE, &cc);
	}

	// Builds a request for unit 0, as the minor is the bare partition number. The caller owns the
	// buffer and deletes it once the driver has completed it; data must stay alive until then.
	static struct buf *newbuf(int part, vx::daddr_t blkno, long count, int rw, void *data)
	{
		auto *bp = new buf{};
		bp->b_dev = makedev(CCD_BMAJOR, (uint32_t)part);
		bp->b_blkno = blkno;
		bp->b_bcount = count;
		bp->b_flags = B_BUSY | rw;
		bp->b_data = static_cast<caddr_t>(data);
		bp->b_vnbufs.le_prev = NOLIST;
		list_init(&bp->b_dep);
		return bp;
	}

	// Result of one mapping step: the component's index, the block within it, and how many bytes
	// can go there in one piece. bytes of 0 means the block lies past the end of the unit, and
	// comp and cbn then carry no result.
	struct Mapped { int comp; uint64_t cbn; long bytes; };
	static Mapped map(uint64_t bn, long left = 512)
	{
		Mapped m = {-1, 0, 0};
		m.bytes = ccd_map_request(&ccd_softc[0], bn, left, &m.comp, &m.cbn);
		return m;
	}
};

// With an interleave of 100, all three components have 6 full units, so zone 0 holds 6 * 3 = 18
// units or 1800 blocks. The two longer ones have 4 units left, giving zone 1 another 8 units, 2600
// blocks in total.
TEST_F(Ccd, TheZonesOfThreeUnequalComponents)
{
	uint32_t size = 0;
	g_comp[0].blocks = 1000;
	g_comp[1].blocks = 1000;
	g_comp[2].blocks = 600;
	ASSERT_EQ(configure({"/c0", "/c1", "/c2"}, 100, 0, &size), 0);
	EXPECT_EQ(size, 2600u);
	const struct ccd_zone *z = ccd_softc[0].sc_itable;
	ASSERT_EQ(z[0].cz_ndisk, 3);
	EXPECT_EQ(z[0].cz_startunit, 0u);
	EXPECT_EQ(z[0].cz_diskoff, 0u);
	EXPECT_EQ(std::vector<int>(z[0].cz_index, z[0].cz_index + 3), (std::vector<int>{0, 1, 2}));
	ASSERT_EQ(z[1].cz_ndisk, 2);
	EXPECT_EQ(z[1].cz_startunit, 18u);
	EXPECT_EQ(z[1].cz_diskoff, 6u);
	EXPECT_EQ(std::vector<int>(z[1].cz_index, z[1].cz_index + 2), (std::vector<int>{0, 1}));
	// A zone without disks ends the table.
	EXPECT_EQ(z[2].cz_ndisk, 0);

	// Row 1850 by hand: 1850 / 100 is unit 18 with offset 50, the first unit of zone 1, so
	// component 0 at (6 + 0) * 100 + 50 = 650. Row 2599 is unit 25, 7 into the zone: row 3, second
	// disk, (6 + 3) * 100 + 99 = 999.
	struct Row { uint64_t bn; long left; int comp; uint64_t cbn; long bytes; };
	const Row rows[] = {
		{1850, 512, 0, 650, 512},
		{1799, 512, 2, 599, 512},
		{0, 512, 0, 0, 512},
		{100, 512, 1, 0, 512},
		{1950, 512, 1, 650, 512},
		{2599, 512, 1, 999, 512},
		{1850, 100 * 512, 0, 650, 50 * 512},	/* cut at the end of the unit */
		{2600, 512, -1, 0, 0},			/* beyond */
	};
	for (const Row &r : rows) {
		Mapped m = map(r.bn, r.left);
		EXPECT_EQ(m.bytes, r.bytes) << r.bn;
		// Past the end only the zero length is promised, so comp and cbn are left unchecked.
		if (r.bytes != 0) {
			EXPECT_EQ(m.comp, r.comp) << r.bn;
			EXPECT_EQ(m.cbn, r.cbn) << r.bn;
		}
	}
	/* The geometry and the default label. */
	EXPECT_EQ(ccd_softc[0].sc_geom.ccg_ncylinders, 1u);
	struct disklabel lab;
	ASSERT_EQ(ioctl(0, DKLABEL_DEFAULT, &lab, FREAD), 0);
	EXPECT_EQ(lab.d_magic, DISKMAGIC);
	EXPECT_EQ(lab.d_magic2, DISKMAGIC);
	EXPECT_EQ(lab.d_type, 11);
	EXPECT_STREQ(lab.d_typename, "ccd");
	EXPECT_STREQ(lab.d_packname, "fictitious");
	EXPECT_EQ(lab.d_secsize, 512u);
	EXPECT_EQ(lab.d_nsectors, 2048u);
	EXPECT_EQ(lab.d_ntracks, 1u);
	EXPECT_EQ(lab.d_secpercyl, 2048u);
	// The exact size is kept, not the product of the geometry: one cylinder of 2048 sectors covers
	// just part of the 2600.
	EXPECT_EQ(lab.d_secperunit, 2600u);
	EXPECT_EQ(lab.d_rpm, 3600);
	EXPECT_EQ(lab.d_npartitions, 3);
	EXPECT_EQ(lab.d_partitions[2].p_size, 2600u);
	// The checksum taken over a label that includes its own checksum field comes out as zero when
	// the label is intact.
	EXPECT_EQ(dkcksum(&lab), 0);
}

TEST_F(Ccd, UniformAndConcatenatedLayouts)
{
	uint32_t size = 0;
	g_comp[0].blocks = 1000;
	g_comp[1].blocks = 1000;
	g_comp[2].blocks = 600;
	// Uniform layout cuts each component to the smallest, 600 blocks, so 3 * 600 = 1800 remain and
	// one zone describes them all.
	ASSERT_EQ(configure({"/c0", "/c1", "/c2"}, 100, CCDF_UNIFORM, &size), 0);
	EXPECT_EQ(size, 1800u);
	EXPECT_EQ(ccd_softc[0].sc_itable[0].cz_ndisk, 3);
	EXPECT_EQ(ccd_softc[0].sc_itable[1].cz_ndisk, 0);
	EXPECT_EQ(map(1799).comp, 2);
	EXPECT_EQ(map(1800).bytes, 0);
	ASSERT_EQ(unconfigure(), 0);

	g_comp[0].blocks = 100;
	g_comp[1].blocks = 200;
	// Interleave 0 puts the components end to end: block 150 lies 50 past the 100 blocks of
	// component 0, hence block 50 of component 1.
	ASSERT_EQ(configure({"/c0", "/c1"}, 0, 0, &size), 0);
	EXPECT_EQ(size, 300u);
	Mapped m = map(150);
	EXPECT_EQ(m.comp, 1);
	EXPECT_EQ(m.cbn, 50u);

	// Block k of the request is filled with the byte k + 1, so a byte found on a component tells
	// which block of the request ended up there.
	std::vector<uint8_t> data(40 * 512);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(i / 512 + 1);
	// Blocks 90 to 129 cross the join at 100: 10 blocks go to component 0 and 30 to component 1.
	struct buf *bp = newbuf(RAW_PART, 90, 40 * 512, B_WRITE, data.data());
	ccdstrategy(bp);
	ASSERT_EQ(g_pieces.size(), 2u);
	EXPECT_EQ(g_pieces[0].unit, 0);
	EXPECT_EQ(g_pieces[0].blkno, 90);
	EXPECT_EQ(g_pieces[0].bcount, 10 * 512);
	EXPECT_EQ(g_pieces[1].unit, 1);
	EXPECT_EQ(g_pieces[1].blkno, 0);
	EXPECT_EQ(g_pieces[1].bcount, 30 * 512);
	// The strategy call returns with the request still pending; it is done only when both pieces
	// have come back through comp_run.
	EXPECT_FALSE(bp->b_flags & B_DONE);
	EXPECT_EQ(comp_run(), 2);
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_FALSE(bp->b_flags & B_ERROR);
	EXPECT_EQ(bp->b_resid, 0);
	// Component 0 block 99 is the tenth block of the request. The next one, with byte 11, starts
	// component 1.
	EXPECT_EQ(g_comp[0].mem[99][0], 10);
	EXPECT_EQ(g_comp[1].mem[0][0], 11);
	EXPECT_EQ(g_comp[1].mem[29][0], 40);
	EXPECT_EQ(ccd_softc[0].sc_dkdev.dk_wbytes, 40u * 512);
	delete bp;
}

TEST_F(Ccd, ConfigurationIsRefused)
{
	g_comp[0].blocks = 1000;
	g_comp[1].blocks = 1000;
	g_comp[2].blocks = 3;		/* nothing left after rounding to 4 */
	// Two components of 2^31 blocks add up to 2^32, one more than a 32-bit size can hold.
	g_comp[3].blocks = 0x80000000u;
	g_comp[4].blocks = 0x80000000u;
	g_comp[5].blocks = 1000;
	// A sector of 2048 bytes is 4 blocks, so an interleave of 1 would split a sector while the 4
	// used further down fits.
	g_comp[5].secsize = 2048;
	struct Row { const char *what; std::vector<std::string> paths; int ileave; int flags;
	    int error; };
	const Row rows[] = {
		{"no components", {}, 0, 0, EINVAL},
		{"user flag bits", {"/c0"}, 0, 0x10, EINVAL},
		{"negative interleave", {"/c0", "/c1"}, -4, 0, EINVAL},
		{"not a block device", {"/c0", "/file"}, 0, 0, ENOTBLK},
		{"missing", {"/c0", "/nosuch"}, 0, 0, ENOENT},
		{"empty after rounding", {"/c0", "/c2"}, 4, 0, ENODEV},
		{"2^32 blocks", {"/c3", "/c4"}, 0, 0, EFBIG},
		{"interleave 1 on 2048-byte sectors", {"/c5", "/c1"}, 1, 0, EINVAL},
		{"same component twice", {"/c0", "/c0"}, 0, 0, EBUSY},
	};
	// The rows reuse c0 and c1, so a component left open by one refused attempt would show up as
	// EBUSY in a later row.
	for (const Row &r : rows) {
		EXPECT_EQ(configure(r.paths, r.ileave, r.flags), r.error) << r.what;
		EXPECT_EQ(ccd_softc[0].sc_flags & CCDF_INITED, 0) << r.what;
	}
	/* Every component opened for an attempt was closed again: none is in use. */
	uint32_t size;
	ASSERT_EQ(configure({"/c5", "/c1"}, 4, 0, &size), 0);
	EXPECT_EQ(size, 2000u);
	EXPECT_EQ(configure({"/c0"}, 0), EBUSY);	/* already configured */

	/* A component held by another unit is in use. */
	std::vector<std::string> one = {"/c1"};
	EXPECT_EQ(configure(one, 0, 0, nullptr, 1), EBUSY);
	// c0 is accepted here, which shows that the refusal of c0 on unit 0 above came from the unit
	// being configured and not from the component.
	EXPECT_EQ(configure({"/c0"}, 0, 0, nullptr, 1), 0);

	struct ccd_config cc{};
	EXPECT_EQ(ioctl(0, CCD_CONFIGURE, &cc, FREAD), EBADF);
	// Unit 2 is attached but not configured, and unit 4 lies past the four attached ones; both
	// give the same error.
	EXPECT_EQ(ioctl(2, CCD_UNCONFIGURE, &cc), ENXIO);
	EXPECT_EQ(ioctl(4, CCD_UNCONFIGURE, &cc), ENXIO);
	EXPECT_EQ(ioctl(0, 0x20006400, &cc), ENOTTY);
}

TEST_F(Ccd, ARequestWithAFailedPieceFailsWithTheComponentNamed)
{
	ASSERT_EQ(configure_sizes({100, 100}, 10), 0);
	std::vector<uint8_t> data(40 * 512);
	g_comp[1].fail = true;
	g_comp[1].fail_bit_only = true;
	// Blocks 5 to 44 with an interleave of 10 alternate between the components starting at
	// component 0, so the second and fourth pieces hit the failing one. That is why the console
	// shows two lines.
	struct buf *bp = newbuf(RAW_PART, 5, 40 * 512, B_READ, data.data());
	ccdstrategy(bp);
	EXPECT_EQ(g_pieces.size(), 5u);	/* 5 + 10 + 10 + 10 + 5 */
	EXPECT_EQ(comp_run(), 5);
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_TRUE(bp->b_flags & B_ERROR);
	EXPECT_EQ(bp->b_error, EIO);
	// Three pieces did move data, yet the whole request counts as not transferred, because a
	// partial count could not say which parts are valid.
	EXPECT_EQ(bp->b_resid, 40 * 512);
	EXPECT_EQ(vxhost::console(),
	    "ccd0: error 5 on component 1\nccd0: error 5 on component 1\n");
	// The busy count has to return to zero on the error path too.
	EXPECT_EQ(ccd_softc[0].sc_dkdev.dk_busy, 0);
	delete bp;
}

TEST_F(Ccd, ARequestThatCannotGetAllItsPiecesStaysQueued)
{
	ASSERT_EQ(configure_sizes({100, 100}, 10), 0);
	std::vector<uint8_t> data(30 * 512);
	// Three pieces are needed and two can be allocated. The limit belongs to the pool, not to this
	// unit, so it must be lifted before the test ends; only EXPECTs stand in between, and they
	// don't leave the function.
	pool_sethardlimit(&ccd_cbuf_pool, 2, nullptr, 0);
	struct buf *bp = newbuf(RAW_PART, 0, 30 * 512, B_READ, data.data());
	ccdstrategy(bp);
	EXPECT_TRUE(g_pieces.empty());		/* none of the three issued */
	// A request that was put back must not be counted as started, or the count would be off once
	// it really starts.
	EXPECT_EQ(ccd_softc[0].sc_dkdev.dk_busy, 0);
	EXPECT_FALSE(bp->b_flags & B_DONE);

	pool_sethardlimit(&ccd_cbuf_pool, 0x7fffffff, nullptr, 0);
	struct buf *next = newbuf(RAW_PART, 50, 512, B_READ, data.data());
	ccdstrategy(next);	/* the next request starts the waiting one first */
	// Three pieces of the waiting request, then one of the new one.
	ASSERT_EQ(g_pieces.size(), 4u);
	EXPECT_EQ(g_pieces[0].blkno, 0);
	EXPECT_EQ(g_pieces[3].blkno, 20);	/* block 50: stripe 5, component 1 unit 2 */
	EXPECT_EQ(g_pieces[3].unit, 1);
	comp_run();
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_TRUE(next->b_flags & B_DONE);
	delete bp;
	delete next;
}

// Ending past the unit shortens the transfer, starting exactly at the end is end of file with
// nothing moved and no error, and starting beyond it is an error. With 300 blocks, a 1024-byte
// read at 299 moves 512 bytes.
TEST_F(Ccd, TheRawPartitionIsCheckedAgainstTheUnitSize)
{
	ASSERT_EQ(configure_sizes({100, 200}, 0), 0);	/* 300 blocks */
	struct Row { vx::daddr_t blkno; long count; long moved; int error; size_t pieces; };
	const Row rows[] = {
		{299, 1024, 512, 0, 1},
		{300, 512, 0, 0, 0},
		{301, 512, 0, EINVAL, 0},
		{0, 0, 0, 0, 0},
	};
	for (const Row &r : rows) {
		g_pieces.clear();
		std::vector<uint8_t> data(1024);
		struct buf *bp = newbuf(RAW_PART, r.blkno, r.count, B_READ, data.data());
		ccdstrategy(bp);
		comp_run();
		EXPECT_EQ(g_pieces.size(), r.pieces) << r.blkno;
		EXPECT_TRUE(bp->b_flags & B_DONE) << r.blkno;
		// Taken as a difference, so it holds whether a short transfer shows up as a smaller
		// b_bcount or as a residual.
		EXPECT_EQ(bp->b_bcount - bp->b_resid, r.moved) << r.blkno;
		EXPECT_EQ((bp->b_flags & B_ERROR) ? bp->b_error : 0, r.error) << r.blkno;
		delete bp;
	}
	ASSERT_EQ(unconfigure(), 0);
	std::vector<uint8_t> data(512);
	struct buf *bp = newbuf(RAW_PART, 0, 512, B_READ, data.data());
	ccdstrategy(bp);
	// An unconfigured unit fails the request within the strategy call itself, so comp_run isn't
	// needed here.
	EXPECT_EQ(bp->b_error, ENXIO);
	delete bp;
}

/*
 * Striping as a plain model: interleave rows of stripe units, row r made of the
 * components still longer than r units, in table order. Every logical block must land
 * where the model puts it, inside its component, and no two on the same block.
 */
TEST_F(Ccd, SeededMappingAgreesWithAStripingModel)
{
	// The fixed seed makes a failing round come out the same on each run, so the round number in a
	// message is enough to find it.
	std::mt19937 rng(20260);
	for (int round = 0; round < 40; round++) {
		int n = 1 + (int)(rng() % 5);
		// Each fourth round tests plain concatenation; the others use an interleave from 1 to 16
		// blocks.
		int ileave = (round % 4 == 0) ? 0 : 1 + (int)(rng() % 16);
		bool uniform = rng() % 3 == 0;
		std::vector<uint32_t> sizes;
		for (int i = 0; i < n; i++)
			sizes.push_back(1 + rng() % 300);
		ASSERT_EQ(configure_sizes(sizes, ileave, uniform ? CCDF_UNIFORM : 0), 0)
		    << "round " << round;

		// Only whole stripe units are used: 37 blocks at an interleave of 8 leave 32. The test for
		// ileave > 1 also keeps the remainder from dividing by zero in concatenated rounds.
		std::vector<uint32_t> usable = sizes;
		for (auto &s : usable)
			if (ileave > 1)
				s -= s % (uint32_t)ileave;
		if (uniform) {
			uint32_t m = *std::min_element(usable.begin(), usable.end());
			for (auto &s : usable)
				s = m;
		}
		// model[bn] is the component and component block expected for logical block bn.
		std::vector<std::pair<int, uint64_t>> model;
		if (ileave == 0) {
			for (int c = 0; c < n; c++)
				for (uint32_t b = 0; b < usable[c]; b++)
					model.push_back({c, b});
		} else {
			for (uint64_t row = 0;; row++) {
				bool any = false;
				for (int c = 0; c < n; c++) {
					// A component takes part in a row if it holds that row's full unit. With 24
					// and 16 blocks at an interleave of 8, rows 0 and 1 use both components and
					// row 2 only the first, 40 blocks in all.
					if ((row + 1) * (uint64_t)ileave > usable[c])
						continue;
					any = true;
					for (int u = 0; u < ileave; u++)
						model.push_back({c, row * ileave + u});
				}
				if (!any)
					break;
			}
		}
		// An ASSERT, because the loops below index the model by logical block and make sense only
		// if both sides agree on the size.
		ASSERT_EQ(ccd_softc[0].sc_size, model.size()) << "round " << round;
		std::set<std::pair<int, uint64_t>> seen;
		for (uint64_t bn = 0; bn < model.size(); bn++) {
			Mapped m = map(bn);
			ASSERT_EQ(m.bytes, 512) << "round " << round << " block " << bn;
			ASSERT_EQ(std::make_pair(m.comp, m.cbn), model[bn])
			    << "round " << round << " block " << bn;
			// m already equals model[bn] at this point, so these two checks also guard the model
			// against a mistake of its own.
			ASSERT_LT(m.cbn, usable[m.comp]);
			ASSERT_TRUE(seen.insert({m.comp, m.cbn}).second);
		}
		EXPECT_EQ(map(model.size()).bytes, 0);

		/* Random requests: pieces cover each request once, in order. */
		for (int q = 0; q < 20 && !model.empty(); q++) {
			uint64_t start = rng() % model.size();
			// The length is capped at what remains of the unit, so no request is shortened and the
			// residual must be zero.
			uint64_t len = 1 + rng() % std::min<uint64_t>(64, model.size() - start);
			std::vector<uint8_t> data(len * 512);
			g_pieces.clear();
			struct buf *bp = newbuf(RAW_PART, (vx::daddr_t)start, (long)(len * 512), B_READ,
			    data.data());
			ccdstrategy(bp);
			// at walks the logical blocks while k walks the blocks of a piece. A gap, an overlap
			// or a swapped pair of pieces breaks the comparison, and a missing tail shows in the
			// final value of at.
			uint64_t at = start;
			for (const Piece &p : g_pieces) {
				ASSERT_EQ(p.bcount % 512, 0);
				for (long k = 0; k < p.bcount / 512; k++, at++)
					ASSERT_EQ(std::make_pair(p.unit, (uint64_t)p.blkno + k), model[at]);
			}
			EXPECT_EQ(at, start + len);
			comp_run();
			EXPECT_TRUE(bp->b_flags & B_DONE);
			EXPECT_EQ(bp->b_resid, 0);
			delete bp;
		}
		// Needed in each round, as a unit that is still configured refuses a new configuration
		// with EBUSY.
		ASSERT_EQ(unconfigure(), 0);
	}
}

TEST_F(Ccd, LabelsOpensAndUnconfiguration)
{
	ASSERT_EQ(configure_sizes({100, 100}, 0, CCDF_NOLABEL), 0);
	struct disklabel lab;
	ASSERT_EQ(ioctl(0, DKLABEL_GET, &lab, FREAD), 0);
	EXPECT_STREQ(lab.d_packname, "default label");
	EXPECT_EQ(lab.d_partitions[2].p_fstype, 7);
	EXPECT_EQ(dkcksum(&lab), 0);
	EXPECT_EQ(g_config_pieces, 0u);	/* no label read */

	/* A written label with a partition past the unit, read back at the next open. */
	lab.d_npartitions = 4;
	// The unit has 100 + 100 = 200 blocks; the wrong total is there to draw the first of the two
	// warnings later.
	lab.d_secperunit = 250;
	lab.d_partitions[0] = {150, 0, 0, 7, 0, 0};
	lab.d_partitions[3] = {60, 150, 0, 7, 0, 0};	/* ends at 210 > 200 */
	// The field must be zero while the sum is computed, so that the finished label sums to zero.
	lab.d_checksum = 0;
	lab.d_checksum = dkcksum(&lab);
	ASSERT_EQ(ioctl(0, DKLABEL_WRITE, &lab), 0);
	ASSERT_EQ(ccd_cdevsw.d_open(cdev(0, 0), FREAD, S_IFCHR, &g_lwp), 0);
	// The label now has 4 partitions, 0 to 3, so partition 5 doesn't exist.
	EXPECT_EQ(ccd_cdevsw.d_open(cdev(0, 5), FREAD, S_IFCHR, &g_lwp), ENXIO);
	ASSERT_EQ(ccd_cdevsw.d_close(cdev(0, 0), FREAD, S_IFCHR, &g_lwp), 0);
	EXPECT_EQ(ccd_softc[0].sc_flags & CCDF_VLABEL, 0);	/* dropped at the last close */
	// The written label stays in the components' memory, and the next configuration finds it
	// there.
	ASSERT_EQ(unconfigure(), 0);

	// Leaves just the warnings of the coming configuration on the console for the exact
	// comparison.
	vxhost::console_clear();
	ASSERT_EQ(configure_sizes({100, 100}, 0), 0);
	EXPECT_GT(g_config_pieces, 0u);	/* the label was read from the medium */
	EXPECT_EQ(vxhost::console(),
	    "WARNING: ccd0: total sector size in disklabel (250) != the size of ccd (200)\n"
	    "WARNING: ccd0: end of partition `d' exceeds the size of ccd (200)\n");
	// The warnings don't cause the label to be rejected: partition d is kept as written.
	ASSERT_EQ(ioctl(0, DKLABEL_GET, &lab, FREAD), 0);
	EXPECT_EQ(lab.d_partitions[3].p_offset, 150u);

	/* Partition d's blocks start at 150 of the unit. */
	ASSERT_EQ(ccd_bdevsw.d_open(makedev(CCD_BMAJOR, 3), FREAD, S_IFBLK, &g_lwp), 0);
	std::vector<uint8_t> data(512);
	g_pieces.clear();
	// Block 10 of partition d is block 160 of the unit, 60 past the 100 blocks of component 0.
	struct buf *bp = newbuf(3, 10, 512, B_READ, data.data());
	ccdstrategy(bp);
	ASSERT_EQ(g_pieces.size(), 1u);
	EXPECT_EQ(g_pieces[0].unit, 1);
	EXPECT_EQ(g_pieces[0].blkno, 60);
	comp_run();
	delete bp;

	struct partinfo pi;
	ASSERT_EQ(ioctl(0, DKPART_GET, &pi, FREAD, 3), 0);
	// The result points into the unit's own label instead of a copy, so it is good only while the
	// unit keeps that label.
	EXPECT_EQ(pi.part, &ccd_softc[0].sc_dkdev.dk_label->d_partitions[3]);
	int zero = 0;
	EXPECT_EQ(ioctl(0, DKCACHE_SYNC, &zero), EIO);	/* component 1 fails; both asked */
	EXPECT_EQ(g_comp[0].flushes, 1);
	EXPECT_EQ(g_comp[1].flushes, 1);

	EXPECT_EQ(unconfigure(), EBUSY);	/* partition d is open */
	ASSERT_EQ(ccd_bdevsw.d_close(makedev(CCD_BMAJOR, 3), FREAD, S_IFBLK, &g_lwp), 0);
	ASSERT_EQ(ccd_cdevsw.d_open(cdev(0), FREAD, S_IFCHR, &g_lwp), 0);
	ASSERT_EQ(ccd_bdevsw.d_open(makedev(CCD_BMAJOR, 2), FREAD, S_IFBLK, &g_lwp), 0);
	EXPECT_EQ(unconfigure(), EBUSY);	/* raw open both ways */
	ASSERT_EQ(ccd_bdevsw.d_close(makedev(CCD_BMAJOR, 2), FREAD, S_IFBLK, &g_lwp), 0);
	// The raw character open from above is still there, but alone it doesn't block
	// unconfiguration: a caller must hold such an open to issue the ioctl in the first place.
	EXPECT_EQ(unconfigure(), 0);
	// Closing still succeeds although the unit is no longer configured.
	ASSERT_EQ(ccd_cdevsw.d_close(cdev(0), FREAD, S_IFCHR, &g_lwp), 0);
	/* The components are free again. */
	EXPECT_EQ(configure_sizes({100}, 0, CCDF_NOLABEL), 0);
}

} // namespace
