// Swap transfers on the booted VM system over the RAM test disk: pages written to and read
// back from drum slots of a disk device, the drum's strategy for blocks no device holds,
// swap files written in runs of file blocks (sub-transfers, holes, failures, transfers
// in flight) and the completion of asynchronous page-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/extent.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_swap.h"
#include "common/ramdisk.h"
#include "host/kern/spec_world.h"

using namespace vx;

/* Raw drum I/O is physio's: what the character entries hand it is recorded. */
namespace {
struct {
	void (*strategy)(struct buf *);
	struct buf *bp;
	vx::dev_t dev;
	int flags;
	void (*min_phys)(struct buf *);
	int calls;
} g_physio;
} // namespace
namespace vx {
int
physio(void (*strategy)(struct buf *), struct buf *bp, dev_t dev, int flags,
    void (*min_phys)(struct buf *), struct uio *)
{
	// The initialiser reads the old count before the assignment replaces the struct, so calls
	// keeps counting up while the other fields hold just the latest call.
	g_physio = {strategy, bp, dev, flags, min_phys, g_physio.calls + 1};
	return 0;
}
// The body can be empty because the physio above does not call min_phys; the switch-entry test
// compares the address alone.
void minphys(struct buf *) {}
} // namespace vx

namespace {

constexpr int kDiskMajor = 20;
struct pstats g_pstats;
// 2 MB is 4096 disk blocks of 512 bytes, or 512 pages. The highest file block mapped below starts
// at 100 + 9 * 40 = 460 and ends at 467, well inside. The bytes carry over from one test to the
// next, since SetUp attaches the disk again without clearing them.
std::vector<uint8_t> g_disk(2u << 20);
struct vnode *g_diskvp;

/* A swap file: file block b (4 KB) lives at disk block map[b] (512-byte units), -1 a hole. */
std::vector<vx::daddr_t> g_map;
int g_bmaps;
vop_t g_filevec[VNODE_OPS_COUNT];

// Maps file block a_bn through g_map and reports in a_runp how many further blocks follow it
// contiguously on disk. A hole, or a block past the end of the map, is not an error here: the call
// returns 0 with *a_bnp at -1, and the caller has to notice.
int
file_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	g_bmaps++;
	*ap->a_vpp = g_diskvp;
	vx::daddr_t b = ap->a_bn;
	*ap->a_bnp = b < (vx::daddr_t)g_map.size() ? g_map[b] : -1;
	int run = 0;
	// One 4 KB file block is 8 disk blocks, so the next one must lie 8 further on. With the map
	// {80, 88}, block 0 gives 80 and a run of 1; with {80, 200} the run is 0. The first condition
	// keeps a hole from starting a run, the second keeps the index inside the map.
	while (*ap->a_bnp >= 0 && b + run + 1 < (vx::daddr_t)g_map.size() &&
	    g_map[b + run + 1] == *ap->a_bnp + (run + 1) * 8)
		run++;
	*ap->a_runp = run;
	return 0;
}

// Brings the kernel up once per process. Later calls return at once, so the tests share one VM
// system, one drum vnode and one disk vnode, and SetUp has to put back the counters they rely on.
void
boot_once()
{
	static bool done;
	if (done)
		return;
	uvmfake::reset_all(16u << 20);
	proc0.p_pid = 0;
	proc0.p_stats = &g_pstats;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	lwp0.l_flag |= L_INMEM;
	curlwp = &lwp0;
	uvm_init();
	desiredvnodes = 64;
	vfsinit();
	bufinit();
	specworld::reset();
	// Major 1 is the drum, which the check of swapdev_vp's v_rdev below confirms, and kDiskMajor
	// is the RAM disk. Both are entered after the reset.
	specworld::bdevs[1] = &swap_bdevsw;
	specworld::bdevs[kDiskMajor] = &ramdisk_bdevsw;
	uvm_swap_init();
	ASSERT_NE(swapdev_vp, nullptr);
	EXPECT_EQ(swapdev_vp->v_rdev, makedev(1, 0));
	ASSERT_EQ(bdevvp(makedev(kDiskMajor, 0), &g_diskvp), 0);
	// Every vnode operation of the swap file gets the default error except bmap, so a transfer
	// that went through any other operation would fail instead of passing unnoticed.
	for (auto &slot : g_filevec)
		slot = vn_default_error;
	g_filevec[vop_bmap_desc.slot] = file_bmap;
	done = true;
}

} // namespace
namespace vx {
// boot_once and g_diskvp have internal linkage; these two functions let another source file of the
// same program share the one boot and its disk vnode.
void swapctl_test_boot() { boot_once(); }
struct vnode *swapctl_test_diskvp() { return g_diskvp; }
} // namespace vx
namespace {

uint8_t *page_bytes(const struct vm_page *pg) { return vxhost::phys_ptr(pg->pa); }

void
aiodone_drain()
{
	/* What "aiodoned" does with each queued transfer. */
	while (struct buf *bp = tailq_first(&uvm.aio_done)) {
		// The buffer is unlinked before its callback runs because the callback may release it. The
		// loop then takes the head of the queue afresh, so a transfer queued by a callback is
		// finished too.
		tailq_remove(&uvm.aio_done, bp, &buf::b_freelist);
		(*bp->b_iodone)(bp);
	}
}

// Each test builds its devices with add or add_file and its plain pages with page; TearDown takes
// apart whatever is still recorded in devs, pages and filevp. A test that dismantles a device
// itself must therefore also remove it from these records.
class SwapIO : public ::testing::Test {
protected:
	std::vector<struct swapdev *> devs;
	std::vector<struct vm_page *> pages;
	// There is one queue and one vnode, so a test can have a single swap file at a time. A null
	// filevp means there is none to release.
	struct bufq fileq {};
	struct vnode *filevp = nullptr;

	void SetUp() override
	{
		boot_once();
		ramdisk_attach(g_disk.data(), g_disk.size());
		ramdisk_clear_faults();
		ramdisk_log_clear();
		// The kernel outlives the test, and TearDown does not lower these totals. A test that ends
		// with bad slots, for instance, leaves them counted in swpginuse.
		uvmexp.swpginuse = uvmexp.swpgonly = uvmexp.swpages = uvmexp.swpg_avail = 0;
		uvmexp.paging = uvmexp.pd_pending = 0;
		uvmexp.nswget = 0;
		g_map.clear();
		g_bmaps = 0;
		g_physio = {};
		// A synchronous transfer waits in biowait, and nothing else would run the disk meanwhile,
		// so the wait itself completes the pending requests.
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			if (std::string(wmesg) == "biowait") {
				ramdisk_run();
				return 0;
			}
			// No one would end any other sleep, so it becomes a test failure rather than a hang.
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		});
	}
	void TearDown() override
	{
		// Transfers still in flight refer to the pages and devices released below, so they have to
		// end first: the disk completes them, then the drain runs their callbacks.
		ramdisk_run();
		aiodone_drain();
		for (struct vm_page *pg : pages)
			if (pg != nullptr && pg->uanon == nullptr) {
				pg->flags &= (uint16_t)~PG_BUSY;
				uvm_pagefree(pg);
			}
		// Takes apart what add built: swaplist_find with true unlinks the device, its range goes
		// back to the drum's map, then its slot extent and the record itself are freed.
		// swaplist_trim afterwards drops priority groups left empty.
		for (struct swapdev *sdp : devs) {
			ASSERT_EQ(swaplist_find(sdp->swd_vp, true), sdp);
			extent_free(swapmap, (uint32_t)sdp->swd_drumoffset, (uint32_t)sdp->swd_drumsize,
			    EX_NOSLEEP);
			extent_destroy(sdp->swd_ex);
			free(sdp, M_VMSWAP);
		}
		swaplist_trim();
		// Runs after the devices are gone, as they point at both the vnode and the queue. The type
		// returns to VNON, undoing add_file, and vrele gives up the reference obtained from
		// getnewvnode.
		if (filevp != nullptr) {
			bufq_free(&fileq);
			filevp->v_type = VNON;
			vrele(filevp);
		}
		EXPECT_EQ(swapdev_vp->v_numoutput, 0) << "every write counted on the drum ended";
		EXPECT_EQ(g_diskvp->v_numoutput, 0) << "every write counted on the disk ended";
		vxhost::set_sleep_script(nullptr);
	}

	/* A device of npages pages on vp at priority 0, as adding one leaves it. */
	struct swapdev *
	add(struct vnode *vp, int npages)
	{
		// Static, so that extent names stay distinct across tests: swap0x0000, swap0x0001 and so
		// on.
		static int counter;
		auto *sdp = static_cast<struct swapdev *>(malloc(sizeof(struct swapdev), M_VMSWAP,
		    M_WAITOK | M_ZEROED));
		std::snprintf(sdp->swd_exname, sizeof sdp->swd_exname, "swap0x%04x", counter++);
		// The extent's end is inclusive: 64 pages give slots 0 to 63. Page 0 is usable too, as
		// swd_usable says.
		sdp->swd_ex = extent_create(sdp->swd_exname, 0, (uint32_t)npages - 1, M_VMSWAP,
		    nullptr, 0, EX_SLEEPOK);
		uint32_t off;
		// Reserves the device's range of drum slots. Drum slot s is then page s - swd_drumoffset
		// of the device.
		EXPECT_EQ(extent_alloc(swapmap, (uint32_t)npages, 1, 0, EX_SLEEPOK, &off), 0);
		sdp->swd_drumoffset = (int)off;
		sdp->swd_drumsize = npages;
		sdp->swd_usable = npages;
		// Counted in 512-byte blocks, 8 to a page: 64 pages are 512 blocks.
		sdp->swd_nblks = npages * 8;
		sdp->swd_vp = vp;
		sdp->swd_dev = vp->v_type == VBLK ? (int32_t)vp->v_rdev : (int32_t)NODEV;
		sdp->swd_flags = SWAPF_INUSE | SWAPF_ENABLED;
		// The insert takes this record over, so neither add nor TearDown frees it.
		auto *spp = static_cast<struct swappri *>(malloc(sizeof(struct swappri), M_VMSWAP,
		    M_WAITOK));
		swaplist_insert(sdp, spp, 0);
		uvmexp.swpages += npages;
		uvmexp.swpg_avail += npages;
		devs.push_back(sdp);
		return sdp;
	}

	/* A swap file of nblocks 4 KB blocks mapped by g_map, at most maxactive in flight. */
	struct swapdev *
	add_file(int nblocks, int maxactive)
	{
		EXPECT_EQ(getnewvnode(VT_NON, nullptr, g_filevec, &filevp), 0);
		// Must be set before add, which reads the type to decide between a device number and
		// NODEV.
		filevp->v_type = VREG;
		bufq_alloc(&fileq, BUFQ_METHOD_DISKSORT | BUFQ_SORT_RAWBLOCK);
		struct swapdev *sdp = add(filevp, nblocks);
		// The file's block size equals the page size, so page b of the device is file block b, and
		// g_map[b] tells where it lands on disk.
		sdp->swd_bsize = 4096;
		sdp->swd_maxactive = maxactive;
		sdp->swd_tab = &fileq;
		return sdp;
	}

	// Returns a filled page with no object and no anon, marked busy as for I/O. It stays the
	// fixture's: TearDown clears the busy bit and frees it.
	struct vm_page *
	page(uint8_t fill)
	{
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
		EXPECT_NE(pg, nullptr);
		std::memset(page_bytes(pg), fill, PAGE_SIZE);
		pg->flags |= PG_BUSY;
		pages.push_back(pg);
		return pg;
	}

	/* A raw drum transfer of the pages' worth of bytes at a drum block. */
	int
	drum_io(bool read, vx::daddr_t blkno, long bytes, uint8_t *data, long *resid = nullptr)
	{
		// The buffer lives on the stack and is marked as being on no vnode list and no free list.
		// That works because biowait below does not return until the transfer is over.
		struct buf b {};
		b.b_flags = B_BUSY | (read ? B_READ : B_WRITE);
		b.b_vnbufs.le_prev = NOLIST;
		b.b_freelistindex = -1;
		list_init(&b.b_dep);
		b.b_blkno = blkno;
		b.b_bcount = b.b_bufsize = bytes;
		b.b_data = reinterpret_cast<caddr_t>(data);
		b.b_dev = makedev(1, 0);
		b.b_vp = read ? nullptr : swapdev_vp;
		// Completing a write lowers its vnode's output count, so the count goes up before the
		// strategy routine can finish the transfer. Reads carry no vnode and are not counted.
		if (!read)
			swapdev_vp->v_numoutput++;
		swstrategy(&b);
		int error = biowait(&b);
		if (resid != nullptr)
			*resid = b.b_resid;
		return error;
	}
};

TEST_F(SwapIO, PagesWrittenToSlotsOfADiskReadBackAtTheirBlocks)
{
	struct swapdev *sdp = add(g_diskvp, 64);
	// The fill bytes are 0x11 apart, so page i is expected to hold 0xa1 + i * 0x11 and a swapped
	// or shifted page shows.
	struct vm_page *pgs[3] = {page(0xa1), page(0xb2), page(0xc3)};
	int n = 3;
	// With false, the three slots come as one consecutive run or not at all, and 0 means failure.
	int slot = uvm_swap_alloc(&n, false);
	ASSERT_NE(slot, 0);
	ASSERT_EQ(uvm_swap_put(slot, pgs, 3, PGO_SYNCIO), 0);
	/* Slot s of the device is its page s: byte (s - offset) * 4096 of the disk. */
	size_t base = (size_t)(slot - sdp->swd_drumoffset) * PAGE_SIZE;
	// The stride of 511 samples nine bytes per page, at offsets 0 to 4088, so every 512-byte block
	// of the page is touched.
	for (int i = 0; i < 3; i++)
		for (size_t j = 0; j < PAGE_SIZE; j += 511)
			ASSERT_EQ(g_disk[base + (size_t)i * PAGE_SIZE + j], (uint8_t)(0xa1 + i * 0x11))
			    << "page " << i << " byte " << j;
	int nlog;
	const struct ramdisk_request *log = ramdisk_log(&nlog);
	ASSERT_EQ(nlog, 1) << "one transfer for the run";
	EXPECT_TRUE(log[0].rq_write);
	EXPECT_EQ(log[0].rq_blkno, (int64_t)(slot - sdp->swd_drumoffset) * 8);
	EXPECT_EQ(log[0].rq_bcount, 3 * PAGE_SIZE);

	// Writing the slots did not count them as only copies, so the test sets the count by hand. The
	// good read takes it from 3 to 2; the bad slot and the failed read must leave it at 2, though
	// the bad slot still counts in nswget.
	uvmexp.swpgonly = 3;
	struct vm_page *back = page(0);
	EXPECT_EQ(uvm_swap_get(back, slot + 1, PGO_SYNCIO), 0);
	EXPECT_EQ(page_bytes(back)[0], 0xb2);
	EXPECT_EQ(page_bytes(back)[PAGE_SIZE - 1], 0xb2);
	EXPECT_EQ(uvmexp.swpgonly, 2) << "the page is in memory again";
	EXPECT_EQ(uvmexp.nswget, 1);
	EXPECT_EQ(uvm_swap_get(back, -1, PGO_SYNCIO), EIO) << "a bad slot reads nothing";
	EXPECT_EQ(uvmexp.nswget, 2);
	EXPECT_EQ(uvmexp.swpgonly, 2);

	ramdisk_fail_next(1, EIO);
	EXPECT_EQ(uvm_swap_get(back, slot, PGO_SYNCIO), EIO);
	EXPECT_EQ(uvmexp.swpgonly, 2) << "a failed read leaves the slot the only copy";
	uvm_swap_free(slot, 3);
}

TEST_F(SwapIO, DrumBlocksOutsideEveryDeviceFailWithEINVAL)
{
	struct swapdev *sdp = add(g_diskvp, 16);
	std::vector<uint8_t> buf(PAGE_SIZE);
	// The first block after the device. If the offset were 1, the 16 pages would be slots 1 to 16,
	// past would be 17 * 8 = 136, and past - 8 = 128 would be the last slot.
	vx::daddr_t past = (vx::daddr_t)(sdp->swd_drumoffset + sdp->swd_drumsize) * 8;
	EXPECT_EQ(drum_io(true, past, PAGE_SIZE, buf.data()), EINVAL);
	EXPECT_EQ(drum_io(true, 0, PAGE_SIZE, buf.data()), EINVAL) << "drum slot 0 never exists";
	int nlog;
	(void)ramdisk_log(&nlog);
	EXPECT_EQ(nlog, 0);
	EXPECT_EQ(drum_io(true, past - 8, PAGE_SIZE, buf.data()), 0) << "the last slot is there";
}

TEST_F(SwapIO, SwapFileTransfersGoInRunsOfFileBlocks)
{
	struct {
		const char *name;
		std::vector<vx::daddr_t> map;
		int fail_after;		/* the disk fails the n-th request (0: none) */
		// The request fails with the error flag but no error number, which must reach the caller
		// as EIO.
		bool error_bit_only;
		int want_error;
		std::vector<vx::daddr_t> want_blocks;	/* requests issued */
	} rows[] = {
		{"two non-contiguous blocks", {80, 200}, 0, false, 0, {80, 200}},
		{"a contiguous run is one request", {80, 88}, 0, false, 0, {80}},
		{"a hole after the first block", {80, -1}, 0, false, EIO, {80}},
		{"a hole first issues nothing", {-1, 80}, 0, false, EIO, {}},
		{"a failed sub-transfer fails the whole", {80, 200}, 2, false, ENXIO, {80, 200}},
		{"an error without a number is EIO", {80, 200}, 1, true, EIO, {80, 200}},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		g_map = row.map;
		// The limit of 8 lets both sub-transfers start together, which is why the second request
		// is expected in the log even when the first one fails.
		struct swapdev *sdp = add_file(2, 8);
		ramdisk_log_clear();
		// The first pattern covers disk blocks 80 to 95, so it also serves file block 1 when that
		// is mapped to 88. Byte 4096 of the data then reads (uint8_t)4097 = 1 in the contiguous
		// row and 7 when block 1 is at 200.
		for (size_t i = 0; i < 8192; i++)
			g_disk[80 * 512 + i] = (uint8_t)(i + 1), g_disk[200 * 512 + i] = (uint8_t)(i + 7);
		if (row.fail_after != 0) {
			/* The first request goes through, the n-th fails. */
			if (row.fail_after == 1)
				ramdisk_fail_next(1, row.error_bit_only ? 0 : row.want_error,
				    row.error_bit_only);
			else
				ramdisk_fail_block(200, row.want_error);
		}
		std::vector<uint8_t> data(8192, 0);
		// Starts at -1 so that a residual of 0 proves it was set by the transfer.
		long resid = -1;
		int error = drum_io(true, (vx::daddr_t)sdp->swd_drumoffset * 8, 8192, data.data(), &resid);
		EXPECT_EQ(error, row.want_error);
		int nlog;
		const struct ramdisk_request *log = ramdisk_log(&nlog);
		std::vector<vx::daddr_t> got;
		for (int i = 0; i < nlog; i++)
			got.push_back(log[i].rq_blkno);
		EXPECT_EQ(got, row.want_blocks);
		if (row.want_error == 0) {
			EXPECT_EQ(resid, 0);
			EXPECT_EQ(data[0], 1);
			EXPECT_EQ(data[4095], (uint8_t)4096);
			EXPECT_EQ(data[4096], row.map[1] == 200 ? 7 : (uint8_t)4097);
		}
		// Faults are dropped and leftover requests finished before the device and its queue go, so
		// neither reaches the next row.
		ramdisk_clear_faults();
		ramdisk_run();
		/* Drop the file for the next row. */
		ASSERT_EQ(swaplist_find(filevp, true), sdp);
		// The device is freed here, so it leaves devs, and filevp becomes null below; otherwise
		// TearDown would release both a second time.
		devs.pop_back();
		extent_free(swapmap, (uint32_t)sdp->swd_drumoffset, (uint32_t)sdp->swd_drumsize,
		    EX_NOSLEEP);
		extent_destroy(sdp->swd_ex);
		free(sdp, M_VMSWAP);
		swaplist_trim();
		bufq_free(&fileq);
		filevp->v_type = VNON;
		vrele(filevp);
		filevp = nullptr;
	}
}

TEST_F(SwapIO, SwapFileWritesKeepAtMostTheirLimitInFlight)
{
	for (int limit : {8, 2}) {
		SCOPED_TRACE(limit);
		/* Ten blocks far apart: ten sub-transfers. */
		g_map.clear();
		// Blocks 100, 140, up to 460: each takes 8 disk blocks, so no two are adjacent and none
		// can be merged.
		for (int b = 0; b < 10; b++)
			g_map.push_back(100 + b * 40);
		struct swapdev *sdp = add_file(10, limit);
		std::vector<struct vm_page *> pgs;
		for (int i = 0; i < 10; i++)
			pgs.push_back(page((uint8_t)(0x10 + i)));
		// With the biowait script gone, no wait can run the disk, and the counts below show
		// exactly what the put left in flight.
		vxhost::set_sleep_script(nullptr);
		ASSERT_EQ(uvm_swap_put(sdp->swd_drumoffset, pgs.data(), 10, 0), 0);
		// Of the ten sub-transfers the limit is on the disk; the rest wait until completions make
		// room for them.
		EXPECT_EQ(ramdisk_stats()->rs_pending, limit);
		EXPECT_EQ(sdp->swd_active, limit);
		int rounds = 0;
		// Completions start further sub-transfers, so the disk is run until it finds nothing to
		// do.
		while (ramdisk_run() > 0)
			rounds++;
		EXPECT_EQ(ramdisk_stats()->rs_writes, 10);
		EXPECT_EQ(sdp->swd_active, 0);
		for (int b = 0; b < 10; b++)
			EXPECT_EQ(g_disk[(size_t)(100 + b * 40) * 512 + 17], 0x10 + b) << "block " << b;
		/* The drum transfer completed once: one buffer for the completion thread. */
		int queued = 0;
		for (struct buf *bp = tailq_first(&uvm.aio_done); bp != nullptr;
		    bp = tailq_next(bp, &buf::b_freelist))
			queued++;
		EXPECT_EQ(queued, 1);
		struct buf *bp = tailq_first(&uvm.aio_done);
		tailq_remove(&uvm.aio_done, bp, &buf::b_freelist);
		EXPECT_EQ(bp->b_resid, 0);
		EXPECT_EQ(bp->b_flags & B_ERROR, 0);
		// The test does the cleanup itself instead of running the callback, as these pages have
		// neither anon nor object: it unmaps the ten pages and returns the buffer to its pool. The
		// pages stay busy for TearDown.
		uvm_pagermapout(reinterpret_cast<vaddr_t>(bp->b_data), 10);
		pool_put(&bufpool, bp);
		ASSERT_EQ(swaplist_find(filevp, true), sdp);
		devs.pop_back();
		extent_free(swapmap, (uint32_t)sdp->swd_drumoffset, (uint32_t)sdp->swd_drumsize,
		    EX_NOSLEEP);
		extent_destroy(sdp->swd_ex);
		free(sdp, M_VMSWAP);
		swaplist_trim();
		bufq_free(&fileq);
		filevp->v_type = VNON;
		vrele(filevp);
		filevp = nullptr;
		// Attached anew so that the write count starts over; each limit expects exactly 10 writes.
		ramdisk_attach(g_disk.data(), g_disk.size());
	}
}

TEST_F(SwapIO, TheDrumsSwitchEntries)
{
	struct uio uio {};
	ASSERT_EQ(swap_cdevsw.d_read(makedev(3, 0), &uio, 0), 0);
	EXPECT_EQ(g_physio.strategy, swstrategy);
	EXPECT_EQ(g_physio.bp, nullptr) << "a private buffer";
	EXPECT_EQ(g_physio.flags, B_READ);
	EXPECT_EQ(g_physio.min_phys, minphys);
	ASSERT_EQ(swap_cdevsw.d_write(makedev(3, 0), &uio, 0), 0);
	EXPECT_EQ(g_physio.flags, B_WRITE);
	EXPECT_EQ(g_physio.calls, 2);
	EXPECT_EQ(swap_cdevsw.d_open(makedev(3, 0), 0, 0, nullptr), 0);
	EXPECT_EQ(swap_cdevsw.d_ioctl(makedev(3, 0), 0, nullptr, 0, nullptr), ENODEV);
	// The block drum cannot be opened or dumped to, but its strategy routine is live: the kernel
	// reaches it through swapdev_vp.
	EXPECT_EQ(swap_bdevsw.d_open(makedev(1, 0), 0, 0, nullptr), ENODEV);
	EXPECT_EQ(swap_bdevsw.d_strategy, swstrategy);
	EXPECT_EQ(swap_bdevsw.d_psize, nullptr);
	EXPECT_EQ(swap_bdevsw.d_dump(makedev(1, 0), 0, nullptr, 0), ENODEV);
}

/* Asynchronous page-outs of anon pages finished by the completion routines. */
TEST_F(SwapIO, PageOutCompletionByError)
{
	struct {
		const char *name;
		int error;
		bool kept;		/* the page stays in memory, dirty and active */
		int slot_after;		/* 0 freed, -1 bad, 1 kept */
	} rows[] = {
		{"success releases the pages", 0, false, 1},
		{"ENOMEM keeps the pages and frees the slots", ENOMEM, true, 0},
		{"EIO keeps the pages and marks the slots bad", EIO, true, -1},
	};
	// One device serves all rows, so the slots marked bad by the last row are still there for the
	// check at the end.
	struct swapdev *sdp = add(g_diskvp, 32);
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		constexpr int n = 2;
		int want = n;
		int slot = uvm_swap_alloc(&want, false);
		ASSERT_NE(slot, 0);
		struct anon *anons[n];
		struct vm_page *pgs[n];
		for (int i = 0; i < n; i++) {
			anons[i] = uvm_analloc();
			ASSERT_NE(anons[i], nullptr);
			pgs[i] = uvm_pagealloc(nullptr, 0, anons[i], 0);
			ASSERT_NE(pgs[i], nullptr);
			std::memset(page_bytes(pgs[i]), 0x5a + i, PAGE_SIZE);
			anons[i]->an_swslot = slot + i;
			// Sets up by hand the state of a page-out about to start: busy, already marked clean,
			// and on the inactive queue, so that finding a kept page active later proves the
			// completion moved it.
			pgs[i]->flags = PG_BUSY | PG_CLEAN | PG_PAGEOUT;
			uvm_pagedeactivate(pgs[i]);
			uvmexp.paging++;
		}
		// paging counts pages and pd_pending counts transfers: here 2 and 1. The completion must
		// bring both back to 0.
		uvmexp.pd_pending++;
		int freed = uvmexp.pd_freed, inuse = uvmexp.swpginuse, bad = sdp->swd_npgbad;
		int only = uvmexp.swpgonly;
		if (row.error != 0)
			ramdisk_fail_next(1, row.error);
		ASSERT_EQ(uvm_swap_put(slot, pgs, n, 0), 0);
		// Running the disk only queues the finished buffer on aio_done; the drain then does the
		// work on pages, anons and slots.
		ramdisk_run();
		aiodone_drain();
		EXPECT_EQ(uvmexp.paging, 0);
		EXPECT_EQ(uvmexp.pd_pending, 0);
		for (int i = 0; i < n; i++) {
			SCOPED_TRACE(i);
			if (row.kept) {
				ASSERT_EQ(anons[i]->an_page, pgs[i]) << "the only copy stays";
				EXPECT_EQ(pgs[i]->flags & (PG_BUSY | PG_CLEAN | PG_PAGEOUT | PG_RELEASED), 0);
				EXPECT_NE(pgs[i]->pqflags & PQ_ACTIVE, 0);
				EXPECT_EQ(page_bytes(pgs[i])[100], 0x5a + i);
			} else
				EXPECT_EQ(anons[i]->an_page, nullptr) << "released";
			// A kept slot is compared with its own number slot + i; the other two outcomes, 0 and
			// -1, are the expected values themselves.
			EXPECT_EQ(anons[i]->an_swslot, row.slot_after == 1 ? slot + i : row.slot_after);
		}
		switch (row.slot_after) {
		case 1:
			EXPECT_EQ(uvmexp.pd_freed, freed + n);
			EXPECT_EQ(uvmexp.swpgonly, only + n);
			EXPECT_EQ(uvmexp.swpginuse, inuse);
			break;
		case 0:
			EXPECT_EQ(uvmexp.pd_freed, freed);
			EXPECT_EQ(uvmexp.swpgonly, only);
			EXPECT_EQ(uvmexp.swpginuse, inuse - n);
			break;
		case -1:
			EXPECT_EQ(uvmexp.pd_freed, freed);
			EXPECT_EQ(uvmexp.swpgonly, only) << "the pages are in memory";
			EXPECT_EQ(uvmexp.swpginuse, inuse) << "bad slots stay allocated";
			EXPECT_EQ(sdp->swd_npgbad, bad + n);
			break;
		}
		// Dropping the anons frees the kept pages and the good slots, which brings swpgonly back
		// to where the row began. Bad slots are not returned.
		for (int i = 0; i < n; i++) {
			anons[i]->an_ref = 0;
			uvm_anfree(anons[i]);
		}
	}
	EXPECT_EQ(uvmexp.swpgonly, 0);
	EXPECT_EQ(sdp->swd_npginuse, sdp->swd_npgbad) << "only the bad slots stay allocated";
}

} // namespace

/*
 * Owners that went while their pages were being written: the completion frees page, anon
 * and slot, and a freed anon's slot is no longer counted as holding an only copy. With no
 * other slot counted before, the count must not be taken below zero on the way.
 */
TEST_F(SwapIO, PageOutOfAnonsFreedDuringTheWrite)
{
	struct {
		const char *name;
		unsigned gone;	/* bit i: the owner of page i went during the write */
	} rows[] = {
		{"both owners gone", 0x3},
		{"the first owner gone", 0x1},
		{"the second owner gone", 0x2},
	};
	add(g_diskvp, 32);
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		constexpr int n = 2;
		ASSERT_EQ(uvmexp.swpgonly, 0);
		int want = n;
		const int slot = uvm_swap_alloc(&want, false);
		ASSERT_NE(slot, 0);
		struct anon *anons[n];
		struct vm_page *pgs[n];
		for (int i = 0; i < n; i++) {
			anons[i] = uvm_analloc();
			ASSERT_NE(anons[i], nullptr);
			pgs[i] = uvm_pagealloc(nullptr, 0, anons[i], 0);
			ASSERT_NE(pgs[i], nullptr);
			anons[i]->an_swslot = slot + i;
			pgs[i]->flags = PG_BUSY | PG_PAGEOUT;
			uvmexp.paging++;
		}
		uvmexp.pd_pending++;
		// Taken with both anons and both pages allocated, so every later change comes from the
		// owners going or from the completion.
		const int inuse = uvmexp.swpginuse, freeanon = uvmexp.nfreeanon;
		const int freepages = uvmexp.free;
		ASSERT_EQ(uvm_swap_put(slot, pgs, n, 0), 0);
		int gone = 0;
		for (int i = 0; i < n; i++)
			if (row.gone & (1u << i)) {
				anons[i]->an_ref = 0;
				uvm_anfree(anons[i]);	/* busy: left to the completion */
				EXPECT_EQ(uvmexp.nfreeanon, freeanon) << "not freed before the write ends";
				gone++;
			}
		ramdisk_run();
		// A kernel panic arrives as a thrown vxhost::Panic, so a count driven below zero would
		// surface here.
		ASSERT_NO_THROW(aiodone_drain());
		EXPECT_EQ(uvmexp.paging, 0);
		EXPECT_EQ(uvmexp.pd_pending, 0);
		// With only the first owner gone: one anon is free again, both pages are free, one slot is
		// returned and one slot is left as the only copy.
		EXPECT_EQ(uvmexp.nfreeanon, freeanon + gone);
		EXPECT_EQ(uvmexp.free, freepages + n) << "every written page freed";
		EXPECT_EQ(uvmexp.swpginuse, inuse - gone) << "the slots of the gone owners freed";
		EXPECT_EQ(uvmexp.swpgonly, n - gone) << "only the kept anons' slots hold the data";
		for (int i = 0; i < n; i++)
			if ((row.gone & (1u << i)) == 0) {
				EXPECT_EQ(anons[i]->an_page, nullptr) << "released";
				EXPECT_EQ(anons[i]->an_swslot, slot + i);
				// The remaining owners go too, so that swpgonly is back at 0, as the next row
				// requires at its start.
				anons[i]->an_ref = 0;
				uvm_anfree(anons[i]);
			}
		EXPECT_EQ(uvmexp.swpginuse, inuse - n);
		EXPECT_EQ(uvmexp.swpgonly, 0);
	}
}
