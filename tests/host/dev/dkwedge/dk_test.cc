// Disk wedges over the RAM test disk as the parent, with the real device vnodes, buffer
// cache completions and autoconfiguration: adding (the range rules), units and their
// reuse, deletion with I/O outstanding, listing, the parent's raw vnode, I/O at the
// wedge's end, ioctls and discovery methods.
#include <gtest/gtest.h>
#include <ucontext.h>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "common/ramdisk.h"
#include "dev/dkwedge/dkwedge.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/domain.h"
#include "kern/rootconf.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/link_set.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "spec_world.h"
#include "dev/pseudo_disk_world.h"

using namespace vx;

namespace {
constexpr int RD_MAJ = 20, DK_B = 40, DK_C = 41;
constexpr uint32_t PARENT_BLOCKS = 2048;
}

/* The switch table's name and major lookups, for the majors this world uses. */
namespace vx {
int
devsw_name2blk(const char *name, char *devname, size_t len)
{
	if (strncmp(name, "rdtest", 6) != 0)
		return -1;
	strlcpy(devname, "rdtest", len);
	return RD_MAJ;
}
int bdevsw_lookup_major(const struct bdevsw *b) { return b == &dk_bdevsw ? DK_B : -1; }
int cdevsw_lookup_major(const struct cdevsw *c) { return c == &dk_cdevsw ? DK_C : -1; }

}

namespace {

struct proc g_proc;
struct lwp g_lwp;
std::vector<uint8_t> g_mem(PARENT_BLOCKS * 512);

struct Parent {
	struct disk dk;
	struct dkdriver drv;
	char name[16];
};

/* The discovery methods of this program; "dup" shares "first"'s priority. */
std::vector<std::string> g_method_calls;
std::vector<uint8_t> g_method_read(512);
int g_method_read_error = -1;
int m_early(struct disk *, struct vnode *) { g_method_calls.push_back("early"); return ENOENT; }
int
m_first(struct disk *pdk, struct vnode *vp)
{
	g_method_calls.push_back("first");
	g_method_read_error = dkwedge_read(pdk, vp, 7, g_method_read.data(), 512);
	return 0;
}
int m_dup(struct disk *, struct vnode *) { g_method_calls.push_back("dup"); return 0; }
int m_late(struct disk *, struct vnode *) { g_method_calls.push_back("late"); return 0; }
struct dkwedge_method method_early = {{}, "early", 5, m_early};
struct dkwedge_method method_first = {{}, "first", 10, m_first};
struct dkwedge_method method_dup = {{}, "dup", 10, m_dup};
struct dkwedge_method method_late = {{}, "late", 20, m_late};
}
namespace vx {
__link_set_add_data(dkwedge_methods, method_late);
__link_set_add_data(dkwedge_methods, method_first);
__link_set_add_data(dkwedge_methods, method_early);
__link_set_add_data(dkwedge_methods, method_dup);
}

namespace {

class Dk : public ::testing::Test {
protected:
	Parent p0{}, p1{};

	void SetUp() override
	{
		vxhost::reset();
		g_lwp.l_proc = &g_proc;
		g_lwp.l_flag = L_INMEM;
		curlwp = &g_lwp;
		pdworld::start_once();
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
		make_parent(&p0, "rdtest0");
		make_parent(&p1, "rdtest1");
		vxhost::console_clear();
	}

	void TearDown() override
	{
		dkwedge_delall(&p0.dk);
		dkwedge_delall(&p1.dk);
		disk_detach(&p0.dk);
		disk_detach(&p1.dk);
		curlwp = nullptr;
	}

	void make_parent(Parent *p, const char *name)
	{
		strlcpy(p->name, name, sizeof(p->name));
		p->dk.dk_name = p->name;
		p->drv = {ramdisk_strategy, minphys};
		p->dk.dk_driver = &p->drv;
		disk_attach(&p->dk);
		p->dk.dk_label->d_partitions[RAW_PART].p_size = PARENT_BLOCKS;
	}

	static struct dkwedge_desc desc(const char *parent, const char *wname, int64_t off,
	    uint64_t size, const char *ptype = "ffs")
	{
		struct dkwedge_desc d;
		std::memset(&d, 0, sizeof(d));
		strlcpy(d.dkw_parent, parent, sizeof(d.dkw_parent));
		strlcpy(reinterpret_cast<char *>(d.dkw_wname), wname, sizeof(d.dkw_wname));
		d.dkw_offset = off;
		d.dkw_size = size;
		strlcpy(d.dkw_ptype, ptype, sizeof(d.dkw_ptype));
		return d;
	}

	int add(const char *parent, const char *wname, int64_t off, uint64_t size,
	    std::string *devname = nullptr)
	{
		struct dkwedge_desc d = desc(parent, wname, off, size);
		int error = dkwedge_add(&d);
		if (devname != nullptr)
			*devname = d.dkw_devname;
		return error;
	}

	int del(const char *parent, const char *devname)
	{
		struct dkwedge_desc d = desc(parent, "", 0, 0);
		strlcpy(d.dkw_devname, devname, sizeof(d.dkw_devname));
		return dkwedge_del(&d);
	}

	static vx::dev_t wdev(int unit) { return makedev(DK_B, (uint32_t)unit); }
	static struct dkwedge_softc *wedge(int unit) { return dkwedges[unit]; }

	static struct buf *newbuf(int unit, vx::daddr_t blkno, long count, int rw, void *data)
	{
		auto *bp = new buf{};
		bp->b_dev = wdev(unit);
		bp->b_blkno = blkno;
		bp->b_bcount = count;
		bp->b_flags = B_BUSY | rw;
		bp->b_data = static_cast<caddr_t>(data);
		bp->b_vnbufs.le_prev = NOLIST;
		list_init(&bp->b_dep);
		return bp;
	}
};

TEST_F(Dk, AddChecksTheRangeAgainstThePartitionAndTheOtherWedges)
{
	ASSERT_EQ(add("rdtest0", "base", 100, 100), 0);	/* blocks 100..199 */
	struct Row { const char *what; int64_t off; uint64_t size; int error; };
	const Row rows[] = {
		{"inside", 120, 10, EINVAL},
		{"contains", 50, 300, EINVAL},
		{"same range", 100, 100, EINVAL},
		{"starts inside", 150, 100, EINVAL},
		{"ends inside", 50, 60, EINVAL},
		{"last block only", 199, 1, EINVAL},
		{"adjacent before", 50, 50, 0},
		{"adjacent after", 200, 10, 0},
		{"size 0", 300, 0, EINVAL},
		{"to the end", 2000, 48, 0},
		{"past the end", 2000, 49, EINVAL},
		{"wrapping", 300, ~0ull - 100, EINVAL},
		{"negative offset", -1, 10, EINVAL},
	};
	for (const Row &r : rows) {
		std::string dev;
		EXPECT_EQ(add("rdtest0", r.what, r.off, r.size, &dev), r.error) << r.what;
		if (r.error == 0) {
			EXPECT_EQ(del("rdtest0", dev.c_str()), 0) << r.what;
		}
	}
	EXPECT_EQ(p0.dk.dk_nwedges, 1);
}

TEST_F(Dk, AddRefusesMissingParentsBusyParentsAndDuplicateNames)
{
	Parent bare{}, stranger{};
	make_parent(&bare, "rdtest");	/* a driver name without a unit */
	make_parent(&stranger, "zz0");	/* no such driver */
	EXPECT_EQ(add("nosuch0", "a", 0, 10), ENODEV);
	EXPECT_EQ(add("rdtest", "a", 0, 10), ENODEV);
	EXPECT_EQ(add("zz0", "a", 0, 10), ENODEV);

	p0.dk.dk_openmask = 1 << RAW_PART;	/* the raw partition open is no obstacle */
	EXPECT_EQ(add("rdtest0", "swap", 0, 10), 0);
	p0.dk.dk_openmask = 1 << 0;
	EXPECT_EQ(add("rdtest0", "other", 20, 10), EBUSY);
	p0.dk.dk_openmask = 0;

	EXPECT_EQ(add("rdtest1", "swap", 0, 10), EEXIST);	/* names are global */
	EXPECT_EQ(p1.dk.dk_nwedges, 0);
	EXPECT_TRUE(list_empty(&p1.dk.dk_wedges));
	EXPECT_EQ(add("rdtest1", "swap1", 0, 10), 0);
	disk_detach(&bare.dk);
	disk_detach(&stranger.dk);
}

TEST_F(Dk, ParentRawDevice)
{
	struct Row { const char *name; int error; uint32_t dev; };
	/* Major in bits 8-19; minor's low byte in bits 0-7, the rest from bit 20. */
	const Row rows[] = {
		{"rdtest0", 0, (RD_MAJ << 8) | 2},
		{"rdtest3", 0, (RD_MAJ << 8) | 26},
		{"rdtest12", 0, (RD_MAJ << 8) | 98},
		{"rdtest40", 0, (1u << 20) | (RD_MAJ << 8) | 0x42},	/* minor 322 */
		{"rdtest", ENODEV, 0},
		{"rdtestx1", ENODEV, 0},
		{"wd0", ENODEV, 0},
	};
	for (const Row &r : rows) {
		vx::dev_t d = 0;
		EXPECT_EQ(dkwedge_parent_dev(r.name, &d), r.error) << r.name;
		if (r.error == 0) {
			EXPECT_EQ(d, r.dev) << r.name;
		}
	}
}

TEST_F(Dk, UnitsTakeTheLowestFreeSlotAndTheArrayGrowsBySixteen)
{
	for (int i = 0; i < 16; i++) {
		std::string dev;
		ASSERT_EQ(add("rdtest0", ("w" + std::to_string(i)).c_str(), i * 10, 10, &dev), 0);
		EXPECT_EQ(dev, "dk" + std::to_string(i));
	}
	EXPECT_EQ(ndkwedges, 16u);
	std::string dev;
	ASSERT_EQ(add("rdtest0", "w16", 160, 10, &dev), 0);
	EXPECT_EQ(dev, "dk16");
	EXPECT_EQ(ndkwedges, 32u);
	EXPECT_EQ(wedge(16)->sc_offset, 160);
	EXPECT_EQ(wedge(0)->sc_offset, 0);	/* the old slots moved over */

	vxhost::console_clear();
	ASSERT_EQ(del("rdtest0", "dk3"), 0);
	EXPECT_EQ(vxhost::console(), "dk3 at rdtest0 (w3) deleted\n");
	EXPECT_EQ(wedge(3), nullptr);
	EXPECT_EQ(del("rdtest0", "dk3"), ESRCH);
	EXPECT_EQ(del("rdtest1", "dk4"), ESRCH);	/* not that parent's */

	vxhost::console_clear();
	struct dkwedge_desc d = desc("rdtest0", "again", 1000, 24, "swap");
	ASSERT_EQ(dkwedge_add(&d), 0);
	EXPECT_STREQ(d.dkw_devname, "dk3");
	EXPECT_EQ(vxhost::console(), "dk3 at rdtest0: again\ndk3: 24 blocks at 1000, type: swap\n");
	EXPECT_EQ(p0.dk.dk_nwedges, 17);
	EXPECT_STREQ(wedge(3)->sc_dk.dk_name, "dk3");
	EXPECT_EQ(wedge(3)->sc_state, DKW_STATE_RUNNING);

	dkwedge_delall(&p0.dk);
	EXPECT_EQ(p0.dk.dk_nwedges, 0);
	for (u_int i = 0; i < ndkwedges; i++)
		EXPECT_EQ(dkwedges[i], nullptr);
}

TEST_F(Dk, TheParentRawVnodeIsOpenWhileAnyWedgeIs)
{
	ASSERT_EQ(add("rdtest0", "a", 0, 100), 0);
	ASSERT_EQ(add("rdtest0", "b", 100, 100), 0);
	EXPECT_EQ(dk_bdevsw.d_open(wdev(5), FREAD, S_IFBLK, &g_lwp), ENODEV);

	ASSERT_EQ(dk_bdevsw.d_open(wdev(0), FREAD, S_IFBLK, &g_lwp), 0);
	struct vnode *vp = p0.dk.dk_rawvp;
	ASSERT_NE(vp, nullptr);
	EXPECT_EQ(vp->v_type, VBLK);
	EXPECT_EQ(vp->v_rdev, makedev(RD_MAJ, RAW_PART));
	EXPECT_EQ(vp->v_writecount, 1);
	ASSERT_EQ(dk_cdevsw.d_open(wdev(0), FREAD, S_IFCHR, &g_lwp), 0);	/* both kinds */
	ASSERT_EQ(dk_bdevsw.d_open(wdev(1), FREAD, S_IFBLK, &g_lwp), 0);
	EXPECT_EQ(p0.dk.dk_rawvp, vp);
	EXPECT_EQ(p0.dk.dk_rawopens, 2);
	EXPECT_EQ(wedge(0)->sc_dk.dk_openmask, 1);

	EXPECT_EQ(dk_bdevsw.d_close(wdev(0), FREAD, S_IFBLK, &g_lwp), 0);
	EXPECT_EQ(p0.dk.dk_rawopens, 2);	/* dk0 still open as a character device */
	EXPECT_EQ(dk_cdevsw.d_close(wdev(0), FREAD, S_IFCHR, &g_lwp), 0);
	EXPECT_EQ(p0.dk.dk_rawopens, 1);
	EXPECT_EQ(p0.dk.dk_rawvp, vp);
	EXPECT_EQ(dk_bdevsw.d_close(wdev(1), FREAD, S_IFBLK, &g_lwp), 0);
	EXPECT_EQ(p0.dk.dk_rawopens, 0);
	EXPECT_EQ(p0.dk.dk_rawvp, nullptr);

	/* Deleting an open wedge closes the parent for it. */
	ASSERT_EQ(dk_bdevsw.d_open(wdev(1), FREAD, S_IFBLK, &g_lwp), 0);
	ASSERT_EQ(del("rdtest0", "dk1"), 0);
	EXPECT_EQ(p0.dk.dk_rawopens, 0);
	EXPECT_EQ(p0.dk.dk_rawvp, nullptr);
}

TEST_F(Dk, TransfersAreShiftedByTheOffsetAndCutAtTheEnd)
{
	ASSERT_EQ(add("rdtest0", "a", 0, 100), 0);
	ASSERT_EQ(add("rdtest0", "b", 100, 50), 0);	/* dk1: blocks 100..149 */
	ASSERT_EQ(dk_bdevsw.d_open(wdev(1), FREAD | FWRITE, S_IFBLK, &g_lwp), 0);

	std::vector<uint8_t> out(1024, 0x6c);
	struct buf *w = newbuf(1, 3, 1024, B_WRITE, out.data());
	dk_bdevsw.d_strategy(w);
	EXPECT_EQ(wedge(1)->sc_iopend, 1u);
	int n;
	const struct ramdisk_request *log = ramdisk_log(&n);
	ASSERT_EQ(n, 1);
	EXPECT_EQ(log[0].rq_blkno, 103);
	EXPECT_TRUE(log[0].rq_write);
	EXPECT_EQ(p0.dk.dk_rawvp->v_numoutput, 1);
	EXPECT_EQ(ramdisk_run(), 1);
	EXPECT_TRUE(w->b_flags & B_DONE);
	EXPECT_FALSE(w->b_flags & B_ERROR);
	EXPECT_EQ(w->b_resid, 0);
	EXPECT_EQ(g_mem[103 * 512], 0x6c);
	EXPECT_EQ(g_mem[105 * 512], 0);
	EXPECT_EQ(wedge(1)->sc_iopend, 0u);
	EXPECT_EQ(p0.dk.dk_rawvp->v_numoutput, 0);
	EXPECT_EQ(wedge(1)->sc_dk.dk_wxfer, 1u);
	EXPECT_EQ(wedge(1)->sc_dk.dk_wbytes, 1024u);

	struct Row { vx::daddr_t blkno; long count; long moved; int error; int requests; };
	const Row rows[] = {
		{49, 1024, 512, 0, 1},		/* the last block: one of two moves */
		{50, 512, 0, 0, 0},		/* at the end: nothing, no error */
		{51, 512, 0, EINVAL, 0},	/* beyond it */
		{0, 0, 0, 0, 0},		/* nothing asked */
	};
	for (const Row &r : rows) {
		std::memset(&g_mem[149 * 512], 0x11, 512);
		std::vector<uint8_t> in(1024, 0xee);
		ramdisk_log_clear();
		struct buf *bp = newbuf(1, r.blkno, r.count, B_READ, in.data());
		dk_bdevsw.d_strategy(bp);
		ramdisk_run();
		ramdisk_log(&n);
		EXPECT_EQ(n, r.requests) << r.blkno;
		EXPECT_TRUE(bp->b_flags & B_DONE) << r.blkno;
		EXPECT_EQ(bp->b_bcount - bp->b_resid, r.moved) << r.blkno;
		EXPECT_EQ((bp->b_flags & B_ERROR) ? bp->b_error : 0, r.error) << r.blkno;
		if (r.requests == 1) {
			EXPECT_EQ(in[0], 0x11);
			EXPECT_EQ(in[512], 0xee);
		}
		delete bp;
	}

	/* The parent's errors come back on the request. */
	ramdisk_fail_block(110, EIO);
	struct buf *bad = newbuf(1, 10, 512, B_READ, out.data());
	dk_bdevsw.d_strategy(bad);
	ramdisk_run();
	EXPECT_TRUE(bad->b_flags & B_ERROR);
	EXPECT_EQ(bad->b_error, EIO);
	EXPECT_EQ(dk_bdevsw.d_close(wdev(1), FREAD | FWRITE, S_IFBLK, &g_lwp), 0);
	delete bad;
	delete w;
}

TEST_F(Dk, AShortageOfHeadersWaitsHalfASecondAndDeletionDrains)
{
	ASSERT_EQ(add("rdtest0", "a", 0, 100), 0);
	ASSERT_EQ(dk_bdevsw.d_open(wdev(0), FREAD, S_IFBLK, &g_lwp), 0);
	std::vector<uint8_t> data(4 * 512);
	ramdisk_hold_block(1);
	struct buf *inflight = newbuf(0, 1, 512, B_READ, &data[0]);
	dk_bdevsw.d_strategy(inflight);

	/* Only the in-flight header exists: the next two wait in the queue. */
	pool_sethardlimit(&bufpool, 1, nullptr, 0);
	struct buf *q1 = newbuf(0, 2, 512, B_READ, &data[512]);
	struct buf *q2 = newbuf(0, 3, 512, B_READ, &data[1024]);
	dk_bdevsw.d_strategy(q1);
	dk_bdevsw.d_strategy(q2);
	struct dkwedge_softc *sc = wedge(0);
	EXPECT_EQ(sc->sc_iopend, 3u);
	EXPECT_TRUE(sc->sc_restart_ch.c_flags & CALLOUT_PENDING);
	EXPECT_FALSE(q1->b_flags & B_DONE);
	EXPECT_EQ(sc->sc_dk.dk_busy, 1);	/* the in-flight one only */

	/* The deleter fails the queued pair, then waits for the disk to finish the first. */
	std::vector<std::string> waits;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		waits.push_back(wmesg);
		EXPECT_EQ(chan, &sc->sc_iopend);
		EXPECT_EQ(pri, PRIBIO);
		EXPECT_TRUE(q1->b_flags & B_DONE);
		EXPECT_FALSE(inflight->b_flags & B_DONE);
		ramdisk_release_held();
		ramdisk_run();
		return 0;
	});
	ASSERT_EQ(del("rdtest0", "dk0"), 0);
	EXPECT_EQ(waits, std::vector<std::string>{"dkdrn"});
	for (struct buf *bp : {q1, q2}) {
		EXPECT_TRUE(bp->b_flags & B_ERROR);
		EXPECT_EQ(bp->b_error, ENXIO);
		EXPECT_EQ(bp->b_resid, 512);
	}
	EXPECT_TRUE(inflight->b_flags & B_DONE);
	EXPECT_FALSE(inflight->b_flags & B_ERROR);
	EXPECT_EQ(p0.dk.dk_rawvp, nullptr);
	pool_sethardlimit(&bufpool, 0x7fffffff, nullptr, 0);
	for (struct buf *bp : {inflight, q1, q2})
		delete bp;
}

TEST_F(Dk, TheRestartCalloutIssuesTheQueue)
{
	ASSERT_EQ(add("rdtest0", "a", 0, 100), 0);
	ASSERT_EQ(dk_bdevsw.d_open(wdev(0), FREAD, S_IFBLK, &g_lwp), 0);
	pool_sethardlimit(&bufpool, 0, nullptr, 0);
	std::vector<uint8_t> data(512);
	struct buf *bp = newbuf(0, 5, 512, B_READ, data.data());
	dk_bdevsw.d_strategy(bp);
	struct dkwedge_softc *sc = wedge(0);
	ASSERT_TRUE(sc->sc_restart_ch.c_flags & CALLOUT_PENDING);
	int n;
	ramdisk_log(&n);
	EXPECT_EQ(n, 0);
	pool_sethardlimit(&bufpool, 0x7fffffff, nullptr, 0);
	(*sc->sc_restart_ch.c_func)(sc->sc_restart_ch.c_arg);
	ramdisk_log(&n);
	EXPECT_EQ(n, 1);
	ramdisk_run();
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_FALSE(bp->b_flags & B_ERROR);
	EXPECT_EQ(dk_bdevsw.d_close(wdev(0), FREAD, S_IFBLK, &g_lwp), 0);
	delete bp;
}

TEST_F(Dk, ListingCopiesWholeRecordsAndCountsEveryWedge)
{
	ASSERT_EQ(add("rdtest0", "a", 0, 100), 0);
	ASSERT_EQ(add("rdtest0", "b", 100, 50), 0);
	ASSERT_EQ(add("rdtest0", "c", 150, 50), 0);
	ASSERT_EQ(add("rdtest1", "d", 0, 10), 0);
	auto *ubuf = static_cast<uint8_t *>(vxhost::user_low(3 * 208));
	struct dkwedge_listreq req = {vxhost::uaddr(ubuf), 300, 99, 99};
	ASSERT_EQ(dkwedge_list(&p0.dk, &req, &g_lwp), 0);
	EXPECT_EQ(req.dkwl_ncopied, 1u);
	EXPECT_EQ(req.dkwl_nwedges, 3u);
	struct dkwedge_desc d;
	std::memcpy(&d, ubuf, sizeof(d));
	EXPECT_STREQ(d.dkw_devname, "dk2");	/* newest first */
	EXPECT_STREQ(reinterpret_cast<char *>(d.dkw_wname), "c");
	EXPECT_STREQ(d.dkw_parent, "rdtest0");
	EXPECT_EQ(d.dkw_offset, 150);
	EXPECT_EQ(d.dkw_size, 50u);
	EXPECT_STREQ(d.dkw_ptype, "ffs");

	req = {vxhost::uaddr(ubuf), 3 * 208, 0, 0};
	wedge(1)->sc_state = DKW_STATE_DYING;	/* counted, not listed */
	ASSERT_EQ(dkwedge_list(&p0.dk, &req, nullptr), 0);
	EXPECT_EQ(req.dkwl_ncopied, 2u);
	EXPECT_EQ(req.dkwl_nwedges, 3u);
	wedge(1)->sc_state = DKW_STATE_RUNNING;

	vxhost::set_user_fault(ubuf, ubuf + 3 * 208);
	req = {vxhost::uaddr(ubuf), 3 * 208, 0, 0};
	EXPECT_EQ(dkwedge_list(&p0.dk, &req, &g_lwp), EFAULT);
	EXPECT_EQ(req.dkwl_ncopied, 0u);
	vxhost::clear_user_fault();
}

TEST_F(Dk, IoctlsAndRequestsOnAWedgeThatIsNotRunning)
{
	ASSERT_EQ(add("rdtest0", "a", 10, 100), 0);
	ASSERT_EQ(dk_bdevsw.d_open(wdev(0), FREAD | FWRITE, S_IFBLK, &g_lwp), 0);
	struct dkwedge_desc d;
	ASSERT_EQ(dk_bdevsw.d_ioctl(wdev(0), DKWEDGE_INFO, reinterpret_cast<caddr_t>(&d),
	    FREAD, &g_lwp), 0);
	EXPECT_STREQ(d.dkw_devname, "dk0");
	EXPECT_EQ(d.dkw_offset, 10);
	int zero = 0;
	EXPECT_EQ(dk_bdevsw.d_ioctl(wdev(0), DKCACHE_SYNC, reinterpret_cast<caddr_t>(&zero),
	    FREAD, &g_lwp), EBADF);
	EXPECT_EQ(ramdisk_cache_flushes(), 0);
	EXPECT_EQ(dk_bdevsw.d_ioctl(wdev(0), DKCACHE_SYNC, reinterpret_cast<caddr_t>(&zero),
	    FWRITE, &g_lwp), 0);
	EXPECT_EQ(ramdisk_cache_flushes(), 1);
	EXPECT_EQ(dk_bdevsw.d_ioctl(wdev(0), DKLABEL_GET, reinterpret_cast<caddr_t>(&d),
	    FREAD, &g_lwp), ENOTTY);
	EXPECT_EQ(dk_bdevsw.d_psize(wdev(0)), -1);
	EXPECT_EQ(dk_bdevsw.d_dump(wdev(0), 0, nullptr, 0), ENXIO);

	wedge(0)->sc_state = DKW_STATE_LARVAL;
	EXPECT_EQ(dk_bdevsw.d_ioctl(wdev(0), DKWEDGE_INFO, reinterpret_cast<caddr_t>(&d),
	    FREAD, &g_lwp), ENXIO);
	EXPECT_EQ(dk_bdevsw.d_open(wdev(0), FREAD, S_IFBLK, &g_lwp), ENXIO);
	struct uio uio{};
	EXPECT_EQ(dk_cdevsw.d_read(wdev(0), &uio, 0), ENXIO);
	std::vector<uint8_t> data(512);
	struct buf *bp = newbuf(0, 0, 512, B_READ, data.data());
	dk_bdevsw.d_strategy(bp);
	EXPECT_TRUE(bp->b_flags & B_DONE);
	EXPECT_EQ(bp->b_error, ENXIO);
	EXPECT_EQ(bp->b_resid, 512);
	wedge(0)->sc_state = DKW_STATE_RUNNING;
	EXPECT_EQ(dk_bdevsw.d_close(wdev(0), FREAD | FWRITE, S_IFBLK, &g_lwp), 0);
	delete bp;
}

TEST_F(Dk, DiscoveryRunsTheMethodsInPriorityOrderUntilOneFinds)
{
	dkwedge_autodiscover = 0;
	dkwedge_discover(&p0.dk);
	EXPECT_TRUE(g_method_calls.empty());
	EXPECT_EQ(vxhost::console(), "");

	g_mem[7 * 512] = 0x42;
	dkwedge_autodiscover = 1;
	dkwedge_discover(&p0.dk);
	dkwedge_autodiscover = 0;
	/* Whichever of the pair came second in the set is left out. */
	const std::string &out = vxhost::console();
	bool first_kept = out == "dk-method-dup: method \"first\" already exists at priority 10\n";
	bool dup_kept = out == "dk-method-first: method \"dup\" already exists at priority 10\n";
	EXPECT_TRUE(first_kept || dup_kept) << out;
	std::vector<std::string> want = {"early", first_kept ? "first" : "dup"};
	EXPECT_EQ(g_method_calls, want);
	if (first_kept) {
		EXPECT_EQ(g_method_read_error, 0);
		EXPECT_EQ(g_method_read[0], 0x42);
	}
	EXPECT_EQ(p0.dk.dk_rawvp, nullptr);	/* discovery's own open is closed again */
}

TEST_F(Dk, TheBootWedgeIsTheOneAtTheBootedRange)
{
	ASSERT_EQ(add("rdtest0", "a", 0, 100), 0);
	ASSERT_EQ(add("rdtest0", "b", 100, 50), 0);
	ASSERT_EQ(add("rdtest1", "c", 100, 50), 0);
	struct device parent{};
	strlcpy(parent.dv_xname, "rdtest0", sizeof(parent.dv_xname));
	booted_wedge = nullptr;
	booted_device = nullptr;
	booted_partition = 5;
	dkwedge_set_bootwedge(&parent, 100, 50);
	EXPECT_EQ(booted_device, &parent);
	ASSERT_NE(booted_wedge, nullptr);
	EXPECT_STREQ(booted_wedge->dv_xname, "dk1");
	EXPECT_EQ(booted_partition, 0);
	booted_wedge = nullptr;
	booted_device = nullptr;
}

/*
 * A second LWP on a host stack of its own: it runs until it sleeps, and runs again when
 * the test body sleeps (or resumes it), so the two interleave as on one CPU.
 */
struct Actor {
	struct lwp l{};
	::ucontext_t self{}, back{};
	std::vector<char> stack = std::vector<char>(256 * 1024);
	std::function<void()> body;
	bool running = false, done = false;

	static Actor *current;
	static void entry()
	{
		current->body();
		current->done = true;
		current->running = false;
	}
	void start(std::function<void()> f)
	{
		body = std::move(f);
		::getcontext(&self);
		self.uc_stack.ss_sp = stack.data();
		self.uc_stack.ss_size = stack.size();
		self.uc_link = &back;
		current = this;
		::makecontext(&self, entry, 0);
		resume();
	}
	/* From the test body: run the actor until it sleeps or ends. */
	void resume()
	{
		struct lwp *was = curlwp;
		running = true;
		curlwp = &l;
		::swapcontext(&back, &self);
		curlwp = was;
	}
	/* From the actor's sleep: back to the test body. */
	void sleep()
	{
		running = false;
		::swapcontext(&self, &back);
		running = true;
		curlwp = &l;
	}
};
Actor *Actor::current;

/* A parent whose open sleeps once, as a disk reading its label does. */
int g_parent_open_chan;
int
sleepy_parent_open(vx::dev_t dev, int flags, int fmt, struct lwp *l)
{
	(void)tsleep(&g_parent_open_chan, PRIBIO, "rdopen", 0);
	return ramdisk_bdevsw.d_open(dev, flags, fmt, l);
}

/*
 * An open asleep (on the wedge's open lock, on the parent's raw lock, or in the parent's
 * open) while the wedge is deleted: it finds the wedge dying and fails with ENXIO, the
 * parent's raw vnode is not left open, and the record is freed only after the opener has
 * left. Another LWP holds the lock the opener waits for until the deleter first sleeps,
 * or gives it up before the delete starts.
 */
TEST_F(Dk, AnOpenAsleepDuringADeleteFailsAndTheDeleteWaitsForIt)
{
	struct Row {
		const char *what; bool rawlock, parent_sleeps, release_first;
		std::vector<std::string> log;
	};
	const Row rows[] = {
		{"on the open lock, woken before the delete", false, false, true,
		    {"opener waits in dkoplk", "deleter waits in dkoplk"}},
		{"on the open lock", false, false, false,
		    {"opener waits in dkoplk", "deleter waits in dkoplk"}},
		{"on the parent's raw lock", true, false, false,
		    {"opener waits in dkrawlk", "deleter waits in dkoplk"}},
		{"in the parent's open", false, true, false,
		    {"opener waits in rdopen", "deleter waits in dkoplk"}},
	};
	struct bdevsw sleepy = ramdisk_bdevsw;
	sleepy.d_open = sleepy_parent_open;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		ASSERT_EQ(add("rdtest0", "a", 0, 100), 0);
		struct dkwedge_softc *sc = wedge(0);
		specworld::bdevs[RD_MAJ] = r.parent_sleeps ? &sleepy : &ramdisk_bdevsw;
		struct lwp holder{};
		holder.l_proc = &g_proc;
		holder.l_lid = 2;
		struct lock *held = r.parent_sleeps ? nullptr :
		    r.rawlock ? &p0.dk.dk_rawlock : &sc->sc_dk.dk_openlock;
		auto release_held = [&] {
			if (held == nullptr)
				return;
			curlwp = &holder;
			EXPECT_EQ(lockmgr(held, LK_REQ_RELEASE, nullptr), 0);
			held = nullptr;
		};
		Actor opener;
		opener.l.l_proc = &g_proc;
		opener.l.l_lid = 3;
		std::vector<std::string> log;
		vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
			if (opener.running) {
				log.push_back(std::string("opener waits in ") + wmesg);
				opener.sleep();
			} else if (!opener.done) {
				log.push_back(std::string("deleter waits in ") + wmesg);
				struct lwp *was = curlwp;
				release_held();
				curlwp = was;
				opener.resume();
			} else {
				ramdisk_run();
			}
			return 0;
		});

		if (held != nullptr) {
			curlwp = &holder;
			ASSERT_EQ(lockmgr(held, LK_REQ_EXCLUSIVE, nullptr), 0);
		}
		int open_error = -1;
		bool record_kept = false;
		opener.start([&] {
			open_error = dk_bdevsw.d_open(wdev(0), FREAD, S_IFBLK, &opener.l);
			record_kept = dkwedges[0] == sc;
		});
		ASSERT_FALSE(opener.done);
		if (r.release_first)
			release_held();
		curlwp = &g_lwp;

		ASSERT_EQ(del("rdtest0", "dk0"), 0);
		EXPECT_TRUE(opener.done);
		EXPECT_EQ(open_error, ENXIO);
		EXPECT_TRUE(record_kept);
		EXPECT_EQ(log, r.log);
		EXPECT_EQ(p0.dk.dk_rawopens, 0);
		EXPECT_EQ(p0.dk.dk_rawvp, nullptr);
		EXPECT_EQ(wedge(0), nullptr);
		EXPECT_EQ(dk_bdevsw.d_open(wdev(0), FREAD, S_IFBLK, &g_lwp), ENODEV);
	}
	specworld::bdevs[RD_MAJ] = &ramdisk_bdevsw;
}

} // namespace
