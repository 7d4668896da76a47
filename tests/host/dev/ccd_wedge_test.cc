// The concatenated disk over two wedges of the RAM test disk, all through the real
// device vnodes, lookup, buffer cache and wedge driver: a wedge answers no partition
// query, so its size comes from its own record and its blocks start at its offset.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "common/ramdisk.h"
#include "common/testfs.h"
#include "dev/ccdvar.h"
#include "dev/dkwedge/dkwedge.h"
#include "dev/pseudo_disk_world.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "spec_world.h"

using namespace vx;

namespace {
// Builds a parent disk in memory, cuts wedges out of it, configures unit 0 of the concatenated
// disk over the wedge nodes, and compares memory with what was written through the unit. SetUp
// wires the process, switch tables, disk and root file system that path lookup and opens depend
// on; a test then calls add_wedge, configure and transfer in that order. Because g_mem is the
// parent's storage, a test can see which parent block a unit block reached. The unit's state is
// global, so TearDown unconfigures it before the wedges and the parent go away.
constexpr int RD_MAJ = 20, DK_B = 40, DK_C = 41;
constexpr uint32_t PARENT_BLOCKS = 4096;
}

namespace vx {
int
devsw_name2blk(const char *name, char *devname, size_t len)
{
	// Only the first six characters are compared, so rdtest0 matches whatever its unit number, and
	// the name handed back carries no number.
	if (strncmp(name, "rdtest", 6) != 0)
		return -1;
	strlcpy(devname, "rdtest", len);
	return RD_MAJ;
}
// The switch is recognised by its address. The major returned has to agree with the table slot
// filled in SetUp and with the dk nodes made there.
int bdevsw_lookup_major(const struct bdevsw *b) { return b == &dk_bdevsw ? DK_B : -1; }
int cdevsw_lookup_major(const struct cdevsw *c) { return c == &dk_cdevsw ? DK_C : -1; }
}

namespace {

struct proc g_proc;
struct lwp g_lwp;
struct pcred g_pcred;
struct ucred g_cred;
struct cwdinfo g_cwdi;
std::vector<uint8_t> g_mem(PARENT_BLOCKS * 512);

class CcdOverWedges : public ::testing::Test {
protected:
	struct disk parent{};
	struct dkdriver drv{};
	char pname[16] = "rdtest0";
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
		// The fixture is built anew for each test while ccd_softc lives as long as the process, so
		// the attach must run only once.
		static bool attached;
		if (!attached) {
			ccdattach(1);
			attached = true;
		}
		specworld::reset();
		specworld::bdevs[RD_MAJ] = &ramdisk_bdevsw;
		specworld::bdevs[DK_B] = &dk_bdevsw;
		specworld::cdevs[DK_C] = &dk_cdevsw;
		ramdisk_attach(g_mem.data(), g_mem.size());
		ramdisk_clear_faults();
		/* A wait for a transfer is where the disk's interrupt arrives. */
		vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
			ramdisk_run();
			return 0;
		});
		parent.dk_name = pname;
		drv = {ramdisk_strategy, minphys};
		parent.dk_driver = &drv;
		disk_attach(&parent);
		// The label pointer is null in a fresh parent and is filled in by disk_attach, so the size
		// can be set only after that call.
		parent.dk_label->d_partitions[RAW_PART].p_size = PARENT_BLOCKS;

		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		ASSERT_EQ(testfs_mount_new(&mp), 0);
		vx::ino_t r = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
		// The minor number ties a path to a wedge: /dk0 has minor 0 and is checked as dkwedges[0],
		// /dk1 as dkwedges[1].
		for (int i = 0; i < 3; i++)
			(void)testfs_make(mp, r, ("dk" + std::to_string(i)).c_str(), VBLK, 0600,
			    makedev(DK_B, (uint32_t)i));
		ASSERT_EQ(testfs_vget(mp, TESTFS_ROOTINO, &root), 0);
		VOP_UNLOCK(root, 0);
		rootvnode = root;
		// rootvnode keeps the reference that testfs_vget gave; the current directory needs a
		// second one. TearDown drops both.
		vref(root);
		g_cwdi.cwdi_curdir = root;
		vxhost::console_clear();
	}

	void TearDown() override
	{
		struct ccd_softc *cs = &ccd_softc[0];
		cs->sc_dkdev.dk_openmask = cs->sc_dkdev.dk_bopenmask = cs->sc_dkdev.dk_copenmask = 0;
		// A failed ASSERT leaves a test early with the unit still configured, and the flag catches
		// that case so the next test starts with a free unit.
		if (cs->sc_flags & CCDF_INITED) {
			struct ccd_config cc{};
			EXPECT_EQ(ioctl(CCD_UNCONFIGURE, &cc), 0);
		}
		// The wedges lie on the parent, so they are deleted while it is still attached.
		dkwedge_delall(&parent);
		disk_detach(&parent);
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

	int add_wedge(const char *wname, int64_t off, uint64_t size)
	{
		struct dkwedge_desc d;
		std::memset(&d, 0, sizeof(d));
		strlcpy(d.dkw_parent, pname, sizeof(d.dkw_parent));
		strlcpy(reinterpret_cast<char *>(d.dkw_wname), wname, sizeof(d.dkw_wname));
		d.dkw_offset = off;
		d.dkw_size = size;
		strlcpy(d.dkw_ptype, "ccd", sizeof(d.dkw_ptype));
		return dkwedge_add(&d);
	}

	static int ioctl(u_long cmd, void *data)
	{
		return ccd_cdevsw.d_ioctl(makedev(CCD_CMAJOR, RAW_PART), cmd,
		    static_cast<caddr_t>(data), FREAD | FWRITE, &g_lwp);
	}

	static int configure(const std::vector<std::string> &paths, int ileave, uint32_t *size)
	{
		// The driver takes 32-bit user addresses, so both the pointer array and the path strings
		// must lie in low memory. The extra four bytes keep the allocation from being empty for an
		// empty list.
		auto *addrs = static_cast<uint32_t *>(vxhost::user_low(paths.size() * 4 + 4));
		for (size_t i = 0; i < paths.size(); i++) {
			auto *p = static_cast<char *>(vxhost::user_low(paths[i].size() + 1));
			std::memcpy(p, paths[i].c_str(), paths[i].size() + 1);
			addrs[i] = vxhost::uaddr(p);
		}
		struct ccd_config cc = {vxhost::uaddr(addrs), (uint32_t)paths.size(), ileave, 0, -1,
		    0};
		int error = ioctl(CCD_CONFIGURE, &cc);
		*size = cc.ccio_size;
		// The size has been copied out even when the call failed, so callers check the error
		// first.
		return error;
	}

	/* One transfer through the unit's block strategy, waited for. */
	static int transfer(vx::daddr_t blkno, std::vector<uint8_t> &data, int rw)
	{
		// The buffer lives on this stack frame, which is sound only because biowait returns after
		// the transfer is done; its sleep runs the RAM disk through the script set in SetUp.
		struct buf b{};
		b.b_dev = makedev(CCD_BMAJOR, RAW_PART);
		b.b_blkno = blkno;
		b.b_bcount = (long)data.size();
		b.b_flags = B_BUSY | rw;
		b.b_data = reinterpret_cast<caddr_t>(data.data());
		// Marks the buffer as being on no vnode's list.
		b.b_vnbufs.le_prev = NOLIST;
		list_init(&b.b_dep);
		ccdstrategy(&b);
		int error = biowait(&b);
		EXPECT_EQ(b.b_resid, 0);
		return error;
	}
};

/* Each 512-byte block of the unit carries its own number and a salt. */
void
fill_block(uint8_t *p, uint32_t bn, uint8_t salt)
{
	// The byte offset is added to each word, so data shifted within a block shows up as well as a
	// swapped block. Block 1 with salt 7 starts with 0x10008, then 0x1000c.
	for (int i = 0; i < 512; i += 4) {
		uint32_t w = bn * 0x10001u + (uint32_t)i + salt;
		std::memcpy(p + i, &w, 4);
	}
}

TEST_F(CcdOverWedges, StripesAcrossBothWedgesAtTheirOffsets)
{
	/* 300 and 250 blocks, cut to 288 and 240 at interleave 16. */
	constexpr int64_t OFF_A = 1000, OFF_B = 2000;
	ASSERT_EQ(add_wedge("ccd-a", OFF_A, 300), 0);
	ASSERT_EQ(add_wedge("ccd-b", OFF_B, 250), 0);
	// Filled before configuring, so a stray write by the configuration itself would also be seen
	// by the untouched checks below.
	std::memset(g_mem.data(), 0xee, g_mem.size());
	uint32_t size = 0;
	ASSERT_EQ(configure({"/dk0", "/dk1"}, 16, &size), 0);
	EXPECT_EQ(size, 528u);
	EXPECT_EQ(ccd_softc[0].sc_size, 528u);
	/* Configuring opened each wedge, and through them the parent once. */
	EXPECT_EQ(dkwedges[0]->sc_dk.dk_openmask, 1);
	EXPECT_EQ(dkwedges[1]->sc_dk.dk_openmask, 1);
	EXPECT_EQ(parent.dk_rawopens, 2);

	std::vector<uint8_t> out(528 * 512);
	for (uint32_t bn = 0; bn < 528; bn++)
		fill_block(out.data() + bn * 512, bn, 7);
	ASSERT_EQ(transfer(0, out, B_WRITE), 0);

	/* The striping rule: units of 16 blocks alternate while both wedges have room
	 * (240 blocks each), then the last 48 blocks continue on the larger one. */
	for (uint32_t bn = 0; bn < 528; bn++) {
		int64_t on_parent;
		// Block 37 is in unit 2, which is even: its component block is 1 * 16 + 5 = 21, parent
		// block 1021. Block 20 is in unit 1, which is odd: component block 4, parent block 2004.
		if (bn < 480) {
			uint32_t unit = bn / 16;
			uint32_t cbn = (unit / 2) * 16 + bn % 16;
			on_parent = (unit % 2 == 0 ? OFF_A : OFF_B) + cbn;
		} else {
			// Block 480 lands at parent block 1240 and block 527 at 1287, the last of the 288 used
			// on the first wedge.
			on_parent = OFF_A + 240 + (bn - 480);
		}
		ASSERT_EQ(std::memcmp(g_mem.data() + on_parent * 512, out.data() + bn * 512, 512), 0)
		    << "unit block " << bn << " at parent block " << on_parent;
	}
	/* Nothing outside the used parts of the wedges was touched. */
	auto untouched = [&](int64_t from, int64_t to) {
		for (int64_t b = from; b < to; b++)
			for (int i = 0; i < 512; i++)
				if (g_mem[b * 512 + i] != 0xee)
					return b;
		// The cast matters: both returns of the lambda must have the same type for it to be
		// deduced.
		return (int64_t)-1;
	};
	EXPECT_EQ(untouched(0, OFF_A), -1);
	// The range starts at 1288, so it includes the 12 blocks of the first wedge that rounding left
	// out.
	EXPECT_EQ(untouched(OFF_A + 288, OFF_B), -1);
	EXPECT_EQ(untouched(OFF_B + 240, PARENT_BLOCKS), -1);

	/* Read back through the unit, across the zone boundary. */
	std::vector<uint8_t> in(64 * 512);
	// Blocks 464 to 479 are the last stripe unit, on the second wedge; the other 48 come from the
	// tail on the first.
	ASSERT_EQ(transfer(464, in, B_READ), 0);
	EXPECT_EQ(std::memcmp(in.data(), out.data() + 464 * 512, in.size()), 0);

	// Done here and not left to TearDown, so that the closing of the wedges and the parent can be
	// checked.
	struct ccd_config cc{};
	ASSERT_EQ(ioctl(CCD_UNCONFIGURE, &cc), 0);
	EXPECT_EQ(dkwedges[0]->sc_dk.dk_openmask, 0);
	EXPECT_EQ(parent.dk_rawopens, 0);
}

TEST_F(CcdOverWedges, ConcatenationTakesEachWedgeWhole)
{
	/* Concatenation: the wedge's full size counts, not rounded. */
	ASSERT_EQ(add_wedge("ccd-a", 100, 77), 0);
	ASSERT_EQ(add_wedge("ccd-b", 500, 3), 0);
	uint32_t size = 0;
	ASSERT_EQ(configure({"/dk0", "/dk1"}, 0, &size), 0);
	EXPECT_EQ(size, 80u);
	std::vector<uint8_t> out(80 * 512);
	for (uint32_t bn = 0; bn < 80; bn++)
		fill_block(out.data() + bn * 512, bn, 3);
	ASSERT_EQ(transfer(0, out, B_WRITE), 0);
	EXPECT_EQ(std::memcmp(g_mem.data() + 100 * 512, out.data(), 77 * 512), 0);
	// Unit block 77 is the first one on the second wedge, directly after the 77 blocks of the
	// first.
	EXPECT_EQ(std::memcmp(g_mem.data() + 500 * 512, out.data() + 77 * 512, 3 * 512), 0);
}

TEST_F(CcdOverWedges, AWedgeSmallerThanTheInterleaveIsRefused)
{
	ASSERT_EQ(add_wedge("ccd-a", 100, 64), 0);
	// One block short of the interleave: 15 rounded down to a multiple of 16 is 0. The first wedge
	// is acceptable, so the refusal is due to this one.
	ASSERT_EQ(add_wedge("ccd-b", 500, 15), 0);
	uint32_t size = 0;
	EXPECT_EQ(configure({"/dk0", "/dk1"}, 16, &size), ENODEV);
	/* Both components were closed again. */
	EXPECT_EQ(dkwedges[0]->sc_dk.dk_openmask, 0);
	EXPECT_EQ(dkwedges[1]->sc_dk.dk_openmask, 0);
	EXPECT_EQ(parent.dk_rawopens, 0);
	EXPECT_EQ(ccd_softc[0].sc_flags & CCDF_INITED, 0);
}

} // namespace
