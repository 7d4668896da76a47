// The vnode pager's page finding and size changes, the page-cache I/O over a block-mapped
// test file on the RAM test disk, and the file-cache windows, on the booted VM system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "host_fault_hook.h"

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/kernel.h"
#include "kern/uio.h"
#include "kern/domain.h"
#include "kern/rootconf.h"
#include "lib/kernel-support/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vnode.h"
#include "common/ramdisk.h"
#include "kern/conf.h"
#include "kern/disklabel.h"
#include "host/kern/spec_world.h"

using namespace vx;


namespace {

struct pstats g_pstats;
// 4 MB, or 8192 sectors of 512 bytes. Every disk block a test maps or pf_alloc hands out has to
// lie below that.
std::vector<uint8_t> g_disk(4u << 20);

/*
 * A block-mapped file: file block b lives at disk block map[b] (in 512-byte units), -1
 * being a hole. Blocks are 8 KB unless a test says otherwise.
 */
struct PageFile {
	struct vnode vn {};
	struct genfs_node gnode {};
	struct mount mnt {};
	std::vector<vx::daddr_t> map;
	int allocs = 0;		/* gop_alloc calls */
	// When nonzero, pf_bmap returns this before it stores any result, which stands for a mapping
	// failure with no disk transfer.
	int bmap_error = 0;
	int bmaps = 0;
};
// The file under test, through which pf_bmap and pf_alloc reach the map. SetUp points it at the
// fixture's file and TearDown clears it, so neither may be called outside a test.
PageFile *g_file;

vop_t g_vector[VNODE_OPS_COUNT];

// Translates a file block to a disk block and counts how many later file blocks follow it on the
// disk. With the usual layout, block 0 gives disk block 100 and a run of 15, since blocks 1 to 15
// lie at 116, 132 and so on.
int pf_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	PageFile *f = g_file;
	f->bmaps++;
	if (f->bmap_error != 0)
		return f->bmap_error;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = &f->vn;
	// A block past the end of the map is reported as -1, just like a hole.
	vx::daddr_t b = ap->a_bn;
	*ap->a_bnp = b < (vx::daddr_t)f->map.size() ? f->map[b] : -1;
	/* Blocks that follow on the disk form the run. */
	int run = 0;
	// Disk blocks per file block: 1 << (13 - 9) = 16 for 8 KB blocks, and 1 for 512-byte blocks.
	int per = 1 << (f->mnt.mnt_fs_bshift - 9);
	// The test for a negative block keeps a hole's run at 0. The run leaves out the block asked
	// for, so a lone block also gives 0.
	while (*ap->a_bnp >= 0 && b + run + 1 < (vx::daddr_t)f->map.size() &&
	    f->map[b + run + 1] == *ap->a_bnp + (run + 1) * per)
		run++;
	if (ap->a_runp != nullptr)
		*ap->a_runp = run;
	return 0;
}
int g_getattrs;
int pf_getattr(void *v)
{
	g_getattrs++;
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	ap->a_vap->va_size = 12345;
	return 0;
}
// Only queues the buffer on the RAM disk. The transfer finishes when ramdisk_run is called, which
// lets a test look at requests still pending.
int pf_strategy(void *v)
{
	ramdisk_strategy(static_cast<struct vop_strategy_args *>(v)->a_bp);
	return 0;
}
// Rounds a size up to whole file blocks to give the end of the file on disk: 4196 bytes with
// 512-byte blocks give 4608, and an exact multiple stays as it is.
void pf_size(struct vnode *vp, off_t size, off_t *eobp, int flags)
{
	(void)flags;
	off_t bsize = off_t(1) << vp->v_mount->mnt_fs_bshift;
	*eobp = (size + bsize - 1) & ~(bsize - 1);
}
// Gives each hole in the range a disk block and leaves mapped blocks alone. Hole 1 gets 4000 + 16
// = 4016, well above the blocks laid out from 100, so new and old data cannot overlap. Blocks past
// the end of the map are ignored.
int pf_alloc(struct vnode *, off_t off, off_t len, int, struct ucred *)
{
	PageFile *f = g_file;
	f->allocs++;
	int bs = f->mnt.mnt_fs_bshift;
	for (off_t o = off; o < off + len; o += off_t(1) << bs) {
		size_t b = (size_t)(o >> bs);
		if (b < f->map.size() && f->map[b] < 0)
			f->map[b] = 4000 + (vx::daddr_t)b * 16;
	}
	return 0;
}
std::vector<int> g_markups;
void pf_markupdate(struct vnode *, int flags) { g_markups.push_back(flags); }
// Size, allocation and timestamp updates are handled here, while the write entry is the real genfs
// routine, so the write tests run the true clustering path.
const struct genfs_ops pf_genfsops = {pf_size, pf_alloc, genfs_gop_write, pf_markupdate};

// Boots the VM system once per program. Later calls return at once, so pages, windows and queues
// outlive a test, and each test has to give back what it used.
void
boot_once()
{
	static bool done;
	if (done)
		return;
	uvmfake::reset_all(16u << 20);
	proc0.p_pid = 1;
	proc0.p_stats = &g_pstats;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	lwp0.l_flag |= L_INMEM;
	curlwp = &lwp0;
	uvm_init();
	pool_init(&bufpool, sizeof(struct buf), 0, 0, 0, "bufpl", nullptr);
	vn_initialize_syncerd();
	// Every operation starts as the default error, so one that is not set below returns an error
	// instead of being called through a null pointer.
	for (auto &slot : g_vector)
		slot = vn_default_error;
	g_vector[vop_getpages_desc.slot] = genfs_getpages;
	g_vector[vop_putpages_desc.slot] = genfs_putpages;
	g_vector[vop_bmap_desc.slot] = pf_bmap;
	g_vector[vop_strategy_desc.slot] = pf_strategy;
	g_vector[vop_getattr_desc.slot] = pf_getattr;
	// The window count and the colour mask are set before ubc_init because it builds the queues
	// from them: a 0x8000 span over 8 KB windows gives 4 colours, so 16 windows make 4 per colour.
	ubc_nwins = 16;
	vxhost::set_prefer_mask(0x7fff);
	ubc_init();
	done = true;
}

// Reaches the page through its physical address and not through a window, so looking at contents
// takes no fault and changes no mapping.
uint8_t *page_bytes(const struct vm_page *pg) { return vxhost::phys_ptr(pg->pa); }

// Gives each test a regular file of 16 contiguous 8 KB blocks on a freshly filled disk. Disk
// transfers complete only when a sleep or the test runs the queue.
class PageIO : public ::testing::Test {
protected:
	PageFile f;

	void SetUp() override
	{
		boot_once();
		vxhost::sleeps().clear();
		g_markups.clear();
		ramdisk_attach(g_disk.data(), g_disk.size());
		/* Disk byte i of block b holds (b * 7 + i) & 0xff, so any mix-up shows. */
		for (size_t i = 0; i < g_disk.size(); i++)
			g_disk[i] = (uint8_t)((i / 512) * 7 + i);
		// There is no second thread to finish a transfer, so the sleep itself runs the disk queue
		// and then reports a normal wakeup. A sleep on anything else could never end, so it throws
		// and fails the test.
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			if (std::string(wmesg) == "biowait" || std::string(wmesg) == "genput2") {
				ramdisk_run();
				return 0;
			}
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		});
		g_file = &f;
		f.mnt.mnt_fs_bshift = 13;
		f.mnt.mnt_dev_bshift = 9;
		f.mnt.mnt_flag = MNT_NOATIME;
		f.vn.v_op = g_vector;
		f.vn.v_type = VREG;
		f.vn.v_mount = &f.mnt;
		f.vn.v_data = &f.gnode;
		f.vn.v_uobj.pgops = &uvm_vnodeops;
		f.vn.v_uobj.uo_refcnt = 1;
		tailq_init(&f.vn.v_uobj.memq);
		list_init(&f.vn.v_dirtyblkhd);
		// The size starts as unknown. Tests set v_size directly, except where attaching is meant
		// to fetch it.
		f.vn.v_size = VSIZENOTSET;
		// Receives only the vnode and the operations table, so v_data must already point at the
		// node.
		genfs_node_init(&f.vn, &pf_genfsops);
		/* 16 blocks of 8 KB laid out contiguously from disk block 100. */
		for (int b = 0; b < 16; b++)
			f.map.push_back(100 + b * 16);
	}
	// The order matters. Pending transfers finish first and their completions run next, since
	// until then their pages are busy and free_all_pages would refuse them. The vnode also has to
	// leave the syncer's list, because it is destroyed with the fixture.
	void TearDown() override
	{
		ramdisk_run();
		uvm_aiodone_drain();
		free_all_pages();
		if (f.vn.v_flag & VONWORKLST)
			vn_syncer_remove_from_worklist(&f.vn);
		vxhost::set_sleep_script(nullptr);
		g_file = nullptr;
	}
	static void uvm_aiodone_drain()
	{
		/* What "aiodoned" does with each queued transfer. */
		while (struct buf *bp = tailq_first(&uvm.aio_done)) {
			// Unlinked before the completion routine runs, so the loop moves on to the next buffer
			// whatever the routine does with this one.
			tailq_remove(&uvm.aio_done, bp, &buf::b_freelist);
			(*bp->b_iodone)(bp);
		}
	}
	// Takes the head of the object's list each time, relying on uvm_pagefree to remove it. A busy
	// page stops the loop with a failure, since someone still claims it.
	void free_all_pages()
	{
		while (struct vm_page *pg = tailq_first(&f.vn.v_uobj.memq)) {
			ASSERT_EQ(pg->flags & PG_BUSY, 0) << "page at " << pg->offset << " left busy";
			uvm_pagefree(pg);
		}
	}
	/* A resident page with given contents and flags (busy cleared unless asked). */
	struct vm_page *resident(uint64_t off, uint16_t flags, uint8_t fill)
	{
		struct vm_page *pg = uvm_pagealloc(&f.vn.v_uobj, off, nullptr, 0);
		EXPECT_NE(pg, nullptr);
		std::memset(page_bytes(pg), fill, PAGE_SIZE);
		// Of the flags the allocator set, only PG_TABLED survives. Passing 0 therefore gives a
		// valid, unbusy page that counts as dirty, because dirty is simply the absence of
		// PG_CLEAN.
		pg->flags = (uint16_t)((pg->flags & PG_TABLED) | flags);
		uvm_pageactivate(pg);
		return pg;
	}
	// The count is passed through a local copy, so a caller never sees how many pages the
	// operation reported. Tests check the slots of pgs instead.
	int getpages(off_t off, struct vm_page **pgs, int count, int centre, int access, int flags)
	{
		int n = count;
		return VOP_GETPAGES(&f.vn, off, pgs, &n, centre, access, 0, flags);
	}
	// The value SetUp stored at byte i of a 512-byte disk block, cut to 8 bits. Block 140, byte 3
	// gives 980 + 3 = 983, which is 215 after the cut. Neighbouring blocks are shifted by 7, so a
	// read that is one sector off fails.
	uint8_t disk_byte(vx::daddr_t blk, size_t i) { return (uint8_t)(blk * 7 + i); }
	/* True when the page holds disk block blk's bytes from byte skip on. */
	bool holds_disk(const struct vm_page *pg, vx::daddr_t blk)
	{
		const uint8_t *p = page_bytes(pg);
		for (size_t i = 0; i < PAGE_SIZE; i++)
			if (p[i] != disk_byte(blk + (vx::daddr_t)(i / 512), i % 512 + (size_t)0))
				return false;
		return true;
	}
};

/* ---- The vnode pager ---- */

TEST_F(PageIO, SetSizeFreesOnlyPastAShrunkenKnownEnd)
{
	// The page offsets in left are those expected to remain out of the four resident pages at 0 to
	// 12288.
	struct Row { uint64_t old_size, new_size; std::vector<uint64_t> left; };
	const Row rows[] = {
		{40960, 1, {0}},				/* page 0 stays, the rest go */
		{40960, 8192, {0, 4096}},
		{VSIZENOTSET, 1, {0, 4096, 8192, 12288}},	/* unknown old size: nothing */
		{8192, 40960, {0, 4096, 8192, 12288}},		/* growth frees nothing */
		{12289, 12289, {0, 4096, 8192, 12288}},
	};
	for (const Row &r : rows) {
		for (uint64_t off = 0; off < 16384; off += 4096)
			(void)resident(off, PG_CLEAN, 1);
		f.vn.v_size = r.old_size;
		// The new end is rounded up to a page before anything is freed: a size of 1 keeps page 0
		// and frees from 4096 on, while 8192 keeps two pages.
		uvm_vnp_setsize(&f.vn, r.new_size);
		EXPECT_EQ(f.vn.v_size, r.new_size) << "stored unrounded";
		std::vector<uint64_t> left;
		for (uint64_t off = 0; off < 16384; off += 4096)
			if (uvm_pagelookup(&f.vn.v_uobj, off) != nullptr)
				left.push_back(off);
		EXPECT_EQ(left, r.left) << r.old_size << " -> " << r.new_size;
		// The next row allocates the same four offsets again, so the survivors have to go first.
		free_all_pages();
	}
}

TEST_F(PageIO, FindPagesFlags)
{
	/* Pages 0..3 resident: 0 clean, 1 dirty, 2 read-only dirty, 3 busy; 4.. missing. */
	struct vm_page *p0 = resident(0, PG_CLEAN, 0);
	struct vm_page *p1 = resident(4096, 0, 0);
	struct vm_page *p2 = resident(8192, PG_RDONLY, 0);
	struct vm_page *p3 = resident(12288, PG_BUSY, 0);
	// Releases what a call found so the next case starts with unbusy pages. Page 3 is left out
	// because its busy flag belongs to the test's setup.
	auto unbusy = [&](struct vm_page **pgs, int n) {
		for (int i = 0; i < n; i++)
			if (pgs[i] != nullptr && pgs[i] != PGO_DONTCARE && pgs[i] != p3)
				pgs[i]->flags &= (uint16_t)~PG_BUSY;
	};
	{
		struct vm_page *pgs[3] = {};
		int n = 3;
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 0, &n, pgs, UFP_NOWAIT), 3);
		EXPECT_EQ(n, 3);
		EXPECT_EQ(pgs[0], p0);
		EXPECT_EQ(pgs[2], p2);
		EXPECT_TRUE(p0->flags & PG_BUSY);
		unbusy(pgs, 3);
	}
	{
		/* A busy page with no wait is not found; the others still are. */
		struct vm_page *pgs[2] = {};
		int n = 2;
		// The range covers pages 2 and 3. Page 2 is returned, while busy page 3 leaves its slot
		// null and is not counted.
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 8192, &n, pgs, UFP_NOWAIT | UFP_NOALLOC), 1);
		EXPECT_EQ(pgs[1], nullptr);
		unbusy(pgs, 2);
	}
	{
		/* Dirty only: page 1 is the run; clean page 0 ends it before page 1 is looked at. */
		struct vm_page *pgs[4] = {};
		int n = 4;
		// The search takes dirty pages 1 and 2 and ends at busy page 3, so 2 of the 4 slots are
		// filled and n is cut to match.
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 4096, &n, pgs, UFP_NOWAIT | UFP_DIRTYONLY), 2);
		EXPECT_EQ(n, 2) << "stops at the busy page 3";
		EXPECT_EQ(pgs[0], p1);
		EXPECT_EQ(pgs[1], p2);
		EXPECT_TRUE(p1->flags & PG_CLEAN) << "a found page is marked clean";
		unbusy(pgs, 4);
		n = 4;
		struct vm_page *again[4] = {};
		// Starts at page 0, which is clean, so dirty-only stops before it reaches any other page.
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 0, &n, again, UFP_NOWAIT | UFP_DIRTYONLY), 0);
		EXPECT_EQ(n, 0) << "the clean first page ends the run at once";
	}
	{
		/* Backward from page 2: slots filled from the last; read-only skipped with NORDONLY. */
		p1->flags &= (uint16_t)~PG_CLEAN;
		struct vm_page *pgs[3] = {};
		int n = 3;
		// The offset names the last page, not the first: 8192, 4096 and 0 go into slots 2, 1 and
		// 0, so the array still ends up in file order.
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 8192, &n, pgs, UFP_NOWAIT | UFP_BACKWARD), 3);
		EXPECT_EQ(pgs[2], p2);
		EXPECT_EQ(pgs[1], p1);
		EXPECT_EQ(pgs[0], p0);
		unbusy(pgs, 3);
		struct vm_page *ro[3] = {};
		n = 3;
		// Pages 0 and 1 are found. Page 2 is read-only, so its slot stays null and the count is 2.
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 0, &n, ro, UFP_NOWAIT | UFP_NORDONLY), 2);
		EXPECT_EQ(ro[2], nullptr);
		unbusy(ro, 3);
	}
	{
		/* A slot already set (a page, or don't-care) is left alone; no-cache only creates. */
		struct vm_page *pgs[3] = {PGO_DONTCARE, nullptr, nullptr};
		int n = 3;
		// The slots stand for offsets 16384, 20480 and 24576. The first is marked don't-care, so
		// only the other two pages are created.
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 16384, &n, pgs, UFP_NOCACHE), 2);
		EXPECT_EQ(pgs[0], PGO_DONTCARE);
		ASSERT_NE(pgs[1], nullptr);
		EXPECT_EQ(pgs[1]->flags & (PG_BUSY | PG_FAKE), PG_BUSY | PG_FAKE) << "new pages";
		unbusy(pgs, 3);
		struct vm_page *again[1] = {};
		n = 1;
		// The page at 20480 was created just above, and a no-cache search does not return a page
		// that is already resident.
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 20480, &n, again, UFP_NOCACHE), 0);
		EXPECT_EQ(uvn_findpages(&f.vn.v_uobj, 1 << 20, &n, again, UFP_NOALLOC), 0);
	}
	// TearDown frees every page and refuses a busy one, so the flag set at the start has to be
	// cleared.
	p3->flags &= (uint16_t)~PG_BUSY;
}

/* A disk of 512-byte sectors whose partition has 0x900000 of them: 4.5 GB. */
struct disklabel g_label;
struct partition g_part;
int g_diskioctls;
// Answers only the partition query, by pointing the caller at the static label and partition. Any
// other command gets an error.
int test_disk_ioctl(vx::dev_t, vx::u_long cmd, vx::caddr_t data, int, struct lwp *)
{
	g_diskioctls++;
	if (cmd != DKPART_GET)
		return 25;
	auto *pi = reinterpret_cast<struct partinfo *>(data);
	pi->disklab = &g_label;
	pi->part = &g_part;
	return 0;
}
const struct bdevsw test_disk = {nullptr, nullptr, nullptr, test_disk_ioctl, nullptr, nullptr, D_DISK};
// Differs from test_disk in its type alone, so a refused attach can only come from that type.
const struct bdevsw test_tape = {nullptr, nullptr, nullptr, test_disk_ioctl, nullptr, nullptr, D_TAPE};

TEST_F(PageIO, AttachFetchesTheSizeOnce)
{
	g_getattrs = 0;
	EXPECT_EQ(uvn_attach(&f.vn, VM_PROT_READ), &f.vn.v_uobj);
	EXPECT_EQ(f.vn.v_size, 12345u);
	// The size is known by now, so this attach must not ask for the attributes again.
	EXPECT_EQ(uvn_attach(&f.vn, VM_PROT_READ), &f.vn.v_uobj);
	EXPECT_EQ(g_getattrs, 1) << "the attributes are asked once";
	EXPECT_EQ(f.vn.v_flag & (UVN_ATTACH_LOCKOUT | UVN_ATTACH_WANTED), 0u);

	/* A block device: its size from the label, in 64 bits; not a disk or no switch: null. */
	specworld::reset();
	g_label.d_secsize = 512;
	g_part.p_size = 0x900000;
	struct specinfo si {};
	si.si_rdev = makedev(5, 1);
	struct vnode bv {};
	bv.v_type = VBLK;
	bv.v_specinfo = &si;
	bv.v_size = VSIZENOTSET;
	// The reset left the switch table empty, so major number 5 has no driver yet.
	EXPECT_EQ(uvn_attach(&bv, VM_PROT_READ), nullptr) << "no switch";
	specworld::bdevs[5] = &test_tape;
	EXPECT_EQ(uvn_attach(&bv, VM_PROT_READ), nullptr) << "a tape";
	specworld::bdevs[5] = &test_disk;
	g_diskioctls = 0;
	EXPECT_EQ(uvn_attach(&bv, VM_PROT_READ), &bv.v_uobj);
	// 0x900000 sectors of 512 bytes are 4831838208 bytes. A 32-bit product would have wrapped to
	// 536870912.
	EXPECT_EQ(bv.v_size, 4831838208ull);
	EXPECT_EQ(g_diskioctls, 1);
	specworld::reset();

	/* An attach during a recycle's lock-out waits for it. */
	f.vn.v_size = VSIZENOTSET;
	f.vn.v_flag |= UVN_ATTACH_LOCKOUT;
	// Plays the part of the recycler: it checks that the attach has announced itself as a waiter
	// on the vnode, then clears both flags as if the recycle had ended. If the lock-out stayed
	// set, the attach would have to sleep again.
	vxhost::set_sleep_script([this](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_EQ(std::string(wmesg), "uvn_attach");
		EXPECT_EQ(chan, &f.vn);
		EXPECT_TRUE(f.vn.v_flag & UVN_ATTACH_WANTED);
		f.vn.v_flag &= ~(uint32_t)(UVN_ATTACH_LOCKOUT | UVN_ATTACH_WANTED);
		return 0;
	});
	EXPECT_EQ(uvn_attach(&f.vn, VM_PROT_READ), &f.vn.v_uobj);
	// The size was set back to unknown, so the attach that waited had to fetch it a second time.
	EXPECT_EQ(g_getattrs, 2);
}

/* ---- Page-cache reads ---- */

TEST_F(PageIO, OnePageInsideABlockReadsTheWholeBlockInOneTransfer)
{
	f.vn.v_size = 65536 + 8192;
	struct vm_page *pgs[1] = {};
	ASSERT_EQ(getpages(4096, pgs, 1, 0, VM_PROT_READ, PGO_SYNCIO), 0);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 1);
	EXPECT_EQ(ramdisk_stats()->rs_bytes_read, 8192);
	ASSERT_NE(pgs[0], nullptr);
	EXPECT_EQ(pgs[0]->offset, 4096u);
	EXPECT_EQ(pgs[0]->flags & (PG_BUSY | PG_FAKE), PG_BUSY) << "asked page: busy and valid";
	// Offset 4096 is the second half of file block 0: disk block 100 plus 8 sectors is 108.
	EXPECT_TRUE(holds_disk(pgs[0], 108));
	struct vm_page *other = uvm_pagelookup(&f.vn.v_uobj, 0);
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(other->flags & (PG_BUSY | PG_FAKE), 0) << "its block mate is released valid";
	EXPECT_TRUE(holds_disk(other, 100));
	pgs[0]->flags &= (uint16_t)~PG_BUSY;
	/* A second read of the block is served from the pages. */
	ASSERT_EQ(getpages(0, pgs, 2, 0, VM_PROT_READ, PGO_SYNCIO), 0);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 1);
	uvm_page_unbusy(pgs, 1);
	uvm_page_unbusy(&pgs[0], 0);
	// Clears the busy flag on every page of the file, so TearDown can free them.
	for (struct vm_page *pg = tailq_first(&f.vn.v_uobj.memq); pg; pg = tailq_next(pg, &vm_page::listq))
		pg->flags &= (uint16_t)~PG_BUSY;
}

TEST_F(PageIO, HoleReadsZeroReadOnlyAndAWriteAllocates)
{
	f.vn.v_size = 5 * 8192;
	// Offsets 8192 to 16383 now have no disk block, and that is exactly the two pages asked for
	// below.
	f.map[1] = -1;
	struct vm_page *pgs[2] = {};
	ASSERT_EQ(getpages(8192, pgs, 2, 0, VM_PROT_READ, PGO_SYNCIO), 0);
	EXPECT_EQ(ramdisk_stats()->rs_reads, 0) << "a hole needs no transfer";
	for (struct vm_page *pg : pgs) {
		ASSERT_NE(pg, nullptr);
		EXPECT_TRUE(pg->flags & PG_RDONLY);
		const uint8_t *p = page_bytes(pg);
		EXPECT_TRUE(std::all_of(p, p + PAGE_SIZE, [](uint8_t b) { return b == 0; }));
	}
	uvm_page_unbusy(pgs, 2);
	EXPECT_EQ(f.allocs, 0);
	/* A write fault with allocation: the block is allocated, read-only and clean go. */
	ASSERT_EQ(getpages(8192, pgs, 1, 0, VM_PROT_READ | VM_PROT_WRITE, PGO_SYNCIO), 0);
	EXPECT_EQ(f.allocs, 1);
	EXPECT_GE(f.map[1], 0);
	// The page must lose both flags: read-only, because a block now backs it, and clean, because
	// the coming write makes it differ from the disk.
	EXPECT_EQ(pgs[0]->flags & (PG_RDONLY | PG_CLEAN), 0);
	EXPECT_TRUE(f.vn.v_flag & VONWORKLST) << "a write fault puts the file on the wheel";
	EXPECT_EQ(f.gnode.g_dirtygen, 1);
	uvm_page_unbusy(pgs, 1);
}

TEST_F(PageIO, TailPastDiskEndIsZeroedButAValidEndPageKept)
{
	/* 512-byte blocks; 4196 bytes: the disk ends at 4608, memory past it on request. */
	f.mnt.mnt_fs_bshift = 9;
	f.map.clear();
	for (int b = 0; b < 64; b++)
		f.map.push_back(300 + b);
	// 4196 bytes put the end of the file 100 bytes into the page at 4096. The two pages after that
	// one lie wholly past the end.
	f.vn.v_size = 4096 + 100;
	for (bool valid_end : {true, false}) {
		SCOPED_TRACE(valid_end ? "valid end page" : "end page read");
		struct vm_page *end = valid_end ? resident(4096, 0, 0xee) : nullptr;
		struct vm_page *pgs[3] = {};
		ASSERT_EQ(getpages(4096, pgs, 3, 0, VM_PROT_READ, PGO_SYNCIO | PGO_BEYONDEOF), 0);
		const uint8_t *p = page_bytes(pgs[0]);
		if (valid_end) {
			EXPECT_EQ(pgs[0], end);
			EXPECT_TRUE(std::all_of(p, p + PAGE_SIZE, [](uint8_t b) { return b == 0xee; }))
			    << "a valid page holding the end of file is not zeroed";
			EXPECT_EQ(ramdisk_stats()->rs_reads, 0);
		} else {
			// Offset 4096 is block 8 with 512-byte blocks, so the data comes from disk block 308.
			// Only that one sector lies below the disk end at 4608, and the other seven are
			// zeroed.
			EXPECT_EQ(p[0], disk_byte(308, 0));
			EXPECT_EQ(p[511], disk_byte(308, 511));
			EXPECT_TRUE(std::all_of(p + 512, p + PAGE_SIZE, [](uint8_t b) { return b == 0; }));
		}
		for (int i = 1; i < 3; i++) {
			const uint8_t *q = page_bytes(pgs[i]);
			EXPECT_TRUE(std::all_of(q, q + PAGE_SIZE, [](uint8_t b) { return b == 0; })) << i;
		}
		uvm_page_unbusy(pgs, 3);
		free_all_pages();
	}
}

TEST_F(PageIO, SeventeenPagesPanic)
{
	// The 1 MB size keeps all 17 pages inside the file, so the count is what gets refused. Sixteen
	// pages, or 64 KB, are accepted by the read-ahead test.
	f.vn.v_size = 1 << 20;
	struct vm_page *pgs[17] = {};
	try {
		(void)getpages(0, pgs, 17, 0, VM_PROT_READ, PGO_SYNCIO);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &e) {
		EXPECT_NE(std::string(e.what()).find("genfs_getpages: too many pages"),
		    std::string::npos);
	}
}

TEST_F(PageIO, ASynchronousReadEndingAt64KStartsTwoReadAheads)
{
	// 24 blocks are 192 KB: 64 KB for the read itself and exactly two more stretches of 64 KB to
	// read ahead.
	f.vn.v_size = 24 * 8192;
	for (int b = 16; b < 24; b++)
		f.map.push_back(100 + b * 16);
	struct vm_page *pgs[16] = {};
	ASSERT_EQ(getpages(0, pgs, 16, 0, VM_PROT_READ, PGO_SYNCIO), 0);
	uvm_page_unbusy(pgs, 16);
	/* The read covered [0, 64K); two asynchronous 16-page requests follow it. */
	EXPECT_EQ(ramdisk_stats()->rs_pending, 2);
	ramdisk_run();
	// Running the disk only queues the finished asynchronous reads on uvm.aio_done. Their pages
	// stay busy until these completions are called.
	uvm_aiodone_drain();
	EXPECT_EQ(f.vn.v_uobj.uo_npages, 48) << "[64K, 192K) read ahead";
	for (struct vm_page *pg = tailq_first(&f.vn.v_uobj.memq); pg; pg = tailq_next(pg, &vm_page::listq))
		EXPECT_EQ(pg->flags & (PG_BUSY | PG_FAKE), 0) << pg->offset;
	struct vm_page *pg = uvm_pagelookup(&f.vn.v_uobj, 65536 + 4096);
	ASSERT_NE(pg, nullptr);
	// Offset 65536 + 4096 is the second page of file block 8: 100 + 128 + 8 gives disk block 236.
	EXPECT_TRUE(holds_disk(pg, 100 + 8 * 16 + 8));
}

TEST_F(PageIO, ErrorsAndPastEnd)
{
	f.vn.v_size = 8192;
	struct vm_page *pgs[2] = {};
	// An offset equal to the size is already past the end, so this is refused before anything is
	// read.
	EXPECT_EQ(getpages(8192, pgs, 1, 0, VM_PROT_READ, PGO_SYNCIO), EINVAL);
	ramdisk_fail_next(1, EIO);
	EXPECT_EQ(getpages(0, pgs, 2, 0, VM_PROT_READ, PGO_SYNCIO), EIO);
	EXPECT_EQ(f.vn.v_uobj.uo_npages, 0) << "pages being read are freed on error";
	// This failure comes from the block mapping and not from the disk, yet the pages already taken
	// must be freed in the same way.
	f.bmap_error = EIO;
	EXPECT_EQ(getpages(0, pgs, 2, 0, VM_PROT_READ, PGO_SYNCIO), EIO);
	EXPECT_EQ(f.vn.v_uobj.uo_npages, 0);
}

/* ---- Page-cache writes ---- */

/* ---- The compatibility pair: through the file system's read and write ---- */

std::vector<uint8_t> g_compat_file;	/* the file's bytes as its read and write see them */
int g_compat_reads, g_compat_writes;
// Returns at most what remains of the file: a 4096-byte request at offset 4096 of a 6000-byte file
// moves 1904 bytes. Past the end it moves nothing and still succeeds, so the caller has to handle
// the rest of the page.
int compat_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	g_compat_reads++;
	size_t off = (size_t)ap->a_uio->uio_offset;
	size_t n = off < g_compat_file.size() ? g_compat_file.size() - off : 0;
	if (n > ap->a_uio->uio_resid)
		n = ap->a_uio->uio_resid;
	return uiomove(g_compat_file.data() + off, n, ap->a_uio);
}
// Grows the byte array when a write ends past it, because uiomove needs the whole destination in
// place.
int compat_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	g_compat_writes++;
	size_t off = (size_t)ap->a_uio->uio_offset, n = ap->a_uio->uio_resid;
	if (g_compat_file.size() < off + n)
		g_compat_file.resize(off + n);
	return uiomove(g_compat_file.data() + off, n, ap->a_uio);
}
const struct genfs_ops compat_genfsops = {pf_size, pf_alloc, genfs_compat_gop_write, pf_markupdate};

TEST_F(PageIO, TheCompatibilityPairGoesThroughReadAndWrite)
{
	// Static because the vnode still points at this table while TearDown runs, after the test
	// body's own variables are gone.
	static vop_t vector[VNODE_OPS_COUNT];
	for (auto &slot : vector)
		slot = vn_default_error;
	vector[vop_getpages_desc.slot] = genfs_compat_getpages;
	vector[vop_putpages_desc.slot] = genfs_putpages;
	vector[vop_read_desc.slot] = compat_read;
	vector[vop_write_desc.slot] = compat_write;
	f.vn.v_op = vector;
	// SetUp tied the node to pf_genfsops. Running this again swaps in the table whose write goes
	// through the file system's own write operation.
	genfs_node_init(&f.vn, &compat_genfsops);
	g_compat_file.assign(6000, 0);
	for (size_t i = 0; i < g_compat_file.size(); i++)
		g_compat_file[i] = (uint8_t)(i * 13);
	g_compat_reads = g_compat_writes = 0;
	f.vn.v_size = 6000;

	struct vm_page *pgs[2] = {};
	EXPECT_EQ(getpages(8192, pgs, 1, 0, VM_PROT_READ, PGO_SYNCIO), EINVAL) << "past the end";
	ASSERT_EQ(getpages(0, pgs, 2, 0, VM_PROT_READ, PGO_SYNCIO), 0);
	EXPECT_EQ(g_compat_reads, 2) << "one read per page";
	EXPECT_EQ(ramdisk_stats()->rs_reads, 0);
	EXPECT_EQ(page_bytes(pgs[0])[100], (uint8_t)(100 * 13));
	EXPECT_EQ(page_bytes(pgs[1])[6000 - 4096 - 1], (uint8_t)(5999 * 13));
	const uint8_t *tail = page_bytes(pgs[1]) + (6000 - 4096);
	// The second page holds 6000 - 4096 = 1904 file bytes, so its last 2192 bytes must be zero.
	EXPECT_TRUE(std::all_of(tail, tail + (PAGE_SIZE - (6000 - 4096)), [](uint8_t b) { return b == 0; }))
	    << "what the read left unfilled is zeroed";
	EXPECT_EQ(pgs[0]->flags & (PG_BUSY | PG_FAKE), PG_BUSY);
	/* A dirty page is written back through the file system's write. */
	page_bytes(pgs[0])[7] = 0xab;
	// The byte above was stored through physical memory, which marks nothing as modified, so the
	// page has to be made dirty by hand.
	pgs[0]->flags &= (uint16_t)~PG_CLEAN;
	uvm_page_unbusy(pgs, 2);
	vn_syncer_add_to_worklist(&f.vn, 5);
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 4096, PGO_CLEANIT | PGO_SYNCIO), 0);
	EXPECT_EQ(g_compat_writes, 1);
	EXPECT_EQ(g_compat_file[7], 0xab);
	EXPECT_EQ(f.vn.v_numoutput, 0) << "the write was counted and finished";
	EXPECT_EQ(ramdisk_stats()->rs_writes, 0);
	/* A failed read releases the pages it was filling. */
	free_all_pages();
	g_compat_file.clear();
	f.vn.v_size = 6000;
	// From here on reading fails with 5, and that number has to come back unchanged through the
	// page request.
	vector[vop_read_desc.slot] = [](void *) { return 5; };
	pgs[0] = pgs[1] = nullptr;
	EXPECT_EQ(getpages(0, pgs, 1, 0, VM_PROT_READ, PGO_SYNCIO), 5);
	EXPECT_EQ(f.vn.v_uobj.uo_npages, 0);
}

TEST_F(PageIO, ASynchronousCleanWaitsInOneSecondSteps)
{
	f.vn.v_size = 4 * 8192;
	(void)resident(0, PG_CLEAN, 1);
	vn_syncer_add_to_worklist(&f.vn, 5);
	/* Three writes of the file still in flight, finishing one per second. */
	f.vn.v_numoutput = 3;
	std::vector<int> timeouts;
	// Each sleep retires one write and then reports a time-out. The cleaner must take that as a
	// reason to look at the count again and not as a failure, so three writes cost three sleeps of
	// hz ticks.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int timo) {
		EXPECT_EQ(std::string(wmesg), "genput2");
		EXPECT_EQ(chan, &f.vn.v_numoutput);
		EXPECT_TRUE(f.vn.v_flag & VBWAIT);
		timeouts.push_back(timo);
		f.vn.v_numoutput--;
		return 35;	/* the time-out */
	});
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_SYNCIO), 0);
	EXPECT_EQ(timeouts, (std::vector<int>{hz, hz, hz}));
	/* An asynchronous one does not wait. */
	f.vn.v_numoutput = 1;
	timeouts.clear();
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT), 0);
	EXPECT_TRUE(timeouts.empty());
	// No real transfer stands behind this count, so the test returns it to zero itself.
	f.vn.v_numoutput = 0;
}

TEST_F(PageIO, PutPagesWithoutPagesTakesTheFileOffTheWheel)
{
	vn_syncer_add_to_worklist(&f.vn, 5);
	f.vn.v_flag |= VWRITEMAPDIRTY;
	// With no pages in the object there is nothing to write, so the file leaves the syncer's list
	// and the mark for dirty writable mappings is cleared as well.
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_SYNCIO), 0);
	EXPECT_EQ(f.vn.v_flag & (VONWORKLST | VWRITEMAPDIRTY), 0u);
}

TEST_F(PageIO, DirtyPagesClusterAndWriteBack)
{
	f.vn.v_size = 20 * 8192;
	f.map.resize(20);
	// The added blocks carry on the same contiguous layout, so only the cluster limit can split
	// the write and not a gap on the disk.
	for (int b = 16; b < 20; b++)
		f.map[b] = 100 + b * 16;
	vn_syncer_add_to_worklist(&f.vn, 5);
	/* 20 dirty pages from 0: the cluster of page 0 has no pages behind it and 16 in all. */
	for (int i = 0; i < 20; i++)
		(void)resident((uint64_t)i * 4096, 0, (uint8_t)(0x40 + i));
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_SYNCIO), 0);
	// Twenty pages go out as one cluster of 16 and one of 4.
	EXPECT_EQ(ramdisk_stats()->rs_writes, 2);
	EXPECT_EQ(ramdisk_stats()->rs_bytes_written, 20 * 4096);
	for (int i = 0; i < 20; i++) {
		// Finds where page i belongs, two pages to a block. Page 3 is in block 1, which starts at
		// disk block 116, and occupies that block's second 4096 bytes.
		const uint8_t *d = g_disk.data() + (100 + (i / 2) * 16) * 512 + (i % 2) * 4096;
		EXPECT_EQ(d[0], 0x40 + i) << "page " << i;
		EXPECT_EQ(d[4095], 0x40 + i);
	}
	for (struct vm_page *pg = tailq_first(&f.vn.v_uobj.memq); pg; pg = tailq_next(pg, &vm_page::listq))
		EXPECT_EQ(pg->flags & (PG_BUSY | PG_CLEAN), PG_CLEAN);
	EXPECT_EQ(f.vn.v_numoutput, 0);
	/* A clean pass with nothing dirty takes it off the wheel. */
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_SYNCIO), 0);
	EXPECT_EQ(f.vn.v_flag & VONWORKLST, 0u);
	EXPECT_EQ(ramdisk_stats()->rs_writes, 2);
}

TEST_F(PageIO, ADirtyPageWaitedForIsWrittenAfterTheWait)
{
	f.vn.v_size = 4 * 8192;
	vn_syncer_add_to_worklist(&f.vn, 5);
	struct vm_page *busy = resident(0, PG_BUSY, 0x5a);	/* dirty, someone else's for now */
	(void)resident(8192, PG_CLEAN, 1);
	int sleeps = 0;
	// Handles two kinds of sleep: waiting for the disk runs the queue, and waiting for the busy
	// page lets its holder finish.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		if (std::string(wmesg) == "biowait") {
			ramdisk_run();
			return 0;
		}
		EXPECT_EQ(std::string(wmesg), "genput");
		EXPECT_EQ(chan, busy);
		sleeps++;
		busy->flags &= (uint16_t)~(PG_BUSY | PG_WANTED);	/* its holder is done */
		return 0;
	});
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_SYNCIO), 0);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(ramdisk_stats()->rs_writes, 1) << "the page slept for is not skipped";
	EXPECT_EQ(g_disk[100 * 512], 0x5a);
	EXPECT_EQ(g_disk[100 * 512 + 4095], 0x5a);
	EXPECT_TRUE(f.vn.v_flag & VONWORKLST) << "a pass that wrote keeps the file on the wheel";
}

TEST_F(PageIO, AClusterLooksBackAtMostEightPages)
{
	f.vn.v_size = 16 * 8192;
	vn_syncer_add_to_worklist(&f.vn, 5);
	/* Dirty pages 2..12, page 10 is the one asked: back to 2 is 8 pages. */
	for (int i = 2; i <= 12; i++)
		(void)resident((uint64_t)i * 4096, 0, (uint8_t)i);
	// Only page 10 is in the range. The cluster grows around it, back over pages 2 to 9 and
	// forward over 11 and 12, which makes 11 pages.
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 10 * 4096, 11 * 4096, PGO_CLEANIT | PGO_SYNCIO), 0);
	EXPECT_EQ(ramdisk_stats()->rs_bytes_written, 11 * 4096) << "2..12 in one cluster";
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_FREE | PGO_SYNCIO), 0);
	EXPECT_EQ(f.vn.v_uobj.uo_npages, 0);
}

TEST_F(PageIO, FreeAndDeactivate)
{
	f.vn.v_size = 4 * 8192;
	for (int i = 0; i < 4; i++)
		(void)resident((uint64_t)i * 4096, PG_CLEAN, 1);
	// An end offset of 0 means through to the end of the file, so all four pages are moved to the
	// inactive queue.
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_DEACTIVATE), 0);
	for (struct vm_page *pg = tailq_first(&f.vn.v_uobj.memq); pg; pg = tailq_next(pg, &vm_page::listq))
		EXPECT_TRUE(pg->pqflags & PQ_INACTIVE);
	// The end offset is exclusive: this range holds only the page at 4096, so three pages remain.
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 4096, 8192, PGO_FREE), 0);
	EXPECT_EQ(f.vn.v_uobj.uo_npages, 3);
	EXPECT_EQ(uvm_pagelookup(&f.vn.v_uobj, 4096), nullptr);
	struct vm_page *busy = uvm_pagelookup(&f.vn.v_uobj, 0);
	busy->flags |= PG_BUSY;
	vn_syncer_add_to_worklist(&f.vn, 5);
	// With PGO_BUSYFAIL a busy page returns an error at once. Without it the call would sleep, and
	// the fixture's sleep script would throw.
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_BUSYFAIL), 11) << "EDEADLK";
	busy->flags &= (uint16_t)~PG_BUSY;
}

TEST_F(PageIO, AFailedCleanAndFreeKeepsThePagesResidentDirtyAndActive)
{
	for (bool sync : {false, true}) {
		SCOPED_TRACE(sync ? "synchronous" : "asynchronous");
		f.vn.v_size = 4 * 8192;
		vn_syncer_add_to_worklist(&f.vn, 5);
		for (int i = 0; i < 3; i++)
			(void)resident((uint64_t)i * 4096, 0, (uint8_t)(0x70 + i));
		// The three pages are contiguous on the disk and go out as one transfer, so a single
		// failure hits all of them.
		ramdisk_fail_next(1, EIO);
		int error = VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_FREE | (sync ? PGO_SYNCIO : 0));
		ramdisk_run();
		uvm_aiodone_drain();
		// An asynchronous caller has already returned when the transfer fails, so it gets 0. The
		// failure shows only in the state of the pages.
		EXPECT_EQ(error, sync ? EIO : 0);
		ASSERT_EQ(f.vn.v_uobj.uo_npages, 3) << "the only copy of the bytes";
		for (int i = 0; i < 3; i++) {
			struct vm_page *pg = uvm_pagelookup(&f.vn.v_uobj, (uint64_t)i * 4096);
			ASSERT_NE(pg, nullptr) << "page " << i;
			// PG_CLEAN was set when the pages were picked for writing and has to be taken back, or
			// the next pass would free them without writing. The release and pageout marks must go
			// as well.
			EXPECT_EQ(pg->flags & (PG_BUSY | PG_CLEAN | PG_RELEASED | PG_PAGEOUT), 0) << i;
			EXPECT_NE(pg->pqflags & PQ_ACTIVE, 0) << i;
			EXPECT_EQ(page_bytes(pg)[0], 0x70 + i);
			EXPECT_EQ(page_bytes(pg)[4095], 0x70 + i);
		}
		EXPECT_TRUE(f.vn.v_flag & VONWORKLST) << "still to be written";
		// The next pass writes them and frees them.
		EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_FREE | PGO_SYNCIO), 0);
		EXPECT_EQ(f.vn.v_uobj.uo_npages, 0);
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(g_disk[100 * 512 + (size_t)i * 4096], 0x70 + i) << i;
	}
	// Kept pages that a truncation meets go with it.
	(void)resident(0, 0, 0x7f);
	ramdisk_fail_next(1, EIO);
	EXPECT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_FREE | PGO_SYNCIO), EIO);
	ASSERT_EQ(f.vn.v_uobj.uo_npages, 1);
	// Truncating to zero drops the page even though it is dirty, because its bytes no longer
	// belong to the file.
	uvm_vnp_setsize(&f.vn, 0);
	EXPECT_EQ(f.vn.v_uobj.uo_npages, 0);
}

/* ---- The file-cache windows ---- */

int g_faults;

/*
 * Kernel touches of window addresses fault as on the board: the handler asks uvm_fault
 * for the page (the windows' pager decides the access itself) and the access is retried.
 */
void
on_fault(void *addr)
{
	vaddr_t va = reinterpret_cast<vaddr_t>(addr);
	// A fault outside the windows is a genuine stray access, and retrying it would fault again
	// without end. The limit of 64 likewise stops a page that never becomes mapped.
	if (va < ubc_kva || va >= ubc_kva + ((vaddr_t)ubc_nwins << ubc_winshift) || ++g_faults > 64) {
		fprintf(stderr, "fault at %#lx outside the windows %#lx (or looping %d)\n", (unsigned long)va, (unsigned long)ubc_kva, g_faults);
		std::abort();
	}
	int error = uvm_fault(kernel_map, trunc_page(va), 0, VM_PROT_READ);
	if (error != 0) {
		fprintf(stderr, "window fault at %#lx: error %d\n", (unsigned long)va, error);
		std::abort();
	}
}

// The volatile access keeps the compiler from dropping or merging the load or store, so each call
// really reaches the window and can fault.
void
touch(void *addr, bool write, uint8_t *byte)
{
	if (write)
		*static_cast<volatile uint8_t *>(addr) = *byte;
	else
		*byte = *static_cast<volatile uint8_t *>(addr);
}

// Adds the windows to the page tests by installing the fault handler, so plain loads and stores on
// window addresses bring in file pages.
class Windows : public PageIO {
protected:
	void SetUp() override
	{
		// The base fixture boots the system and builds the windows, so it has to run before the
		// handler that depends on them is installed.
		PageIO::SetUp();
		g_faults = 0;
		hostfault::install(on_fault);
	}
	void TearDown() override
	{
		/* Every window forgets the test file. */
		for (int i = 0; i < ubc_nwins; i++) {
			struct ubc_map *w = ubc_window(i);
			if (w->uobj == &f.vn.v_uobj) {
				// A window is cleared by taking it once more and releasing it with UBC_DROPMAP.
				// Left alone, it would keep pointing at this file's object after the fixture is
				// destroyed, and a later test could match it by address.
				void *va = ubc_alloc(w->uobj, w->offset, &one, UBC_RD);
				ubc_release(va, UBC_DROPMAP);
			}
		}
		hostfault::remove();
		PageIO::TearDown();
	}
	// ubc_alloc takes the length by address and may shorten it, so TearDown needs a variable to
	// pass.
	vsize_t one = 1;
};

TEST_F(Windows, GeometryAndGrants)
{
	EXPECT_EQ(ubc_winsize, 8192u);
	EXPECT_EQ(ubc_nqueues, 4) << "a 0x8000 colour span over 8 KB windows";
	EXPECT_EQ(ubc_kva & 0x7fff, 0u) << "the range is colour aligned";
	f.vn.v_size = 65536;
	vsize_t len = 100;
	// Offset 8190 is 2 bytes before the end of the first window, so the grant of 100 is cut to 2.
	// The caller has to come back for the remainder.
	void *va = ubc_alloc(&f.vn.v_uobj, 8190, &len, UBC_RD);
	EXPECT_EQ(len, 2u);
	struct ubc_map *w = ubc_find_mapping(&f.vn.v_uobj, 0);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(reinterpret_cast<vaddr_t>(va) & 8191, 8190u);
	ubc_release(va, 0);
}

TEST_F(Windows, ReadFaultMapsToTheWindowEndAndAReReadTakesNoFault)
{
	f.vn.v_size = 65536;
	vsize_t len = 8192;
	uint8_t *va = static_cast<uint8_t *>(ubc_alloc(&f.vn.v_uobj, 16384, &len, UBC_RD));
	uint8_t b = 0;
	touch(va + 10, false, &b);
	// Offset 16384 is file block 2 at disk block 132. The window's second page starts 8 sectors
	// later, at 140.
	EXPECT_EQ(b, disk_byte(100 + 2 * 16, 10));
	touch(va + 4096 + 3, false, &b);
	EXPECT_EQ(b, disk_byte(100 + 2 * 16 + 8, 3));
	EXPECT_EQ(g_faults, 1) << "one fault mapped both pages";
	ubc_release(va, 0);
	int reads = ramdisk_stats()->rs_reads;
	len = 8192;
	va = static_cast<uint8_t *>(ubc_alloc(&f.vn.v_uobj, 16384, &len, UBC_RD));
	touch(va + 5000, false, &b);
	EXPECT_EQ(g_faults, 1) << "a cached window keeps its translations";
	EXPECT_EQ(ramdisk_stats()->rs_reads, reads);
	ubc_release(va, 0);
}

TEST_F(Windows, WritersAndReaders)
{
	f.vn.v_size = 65536;
	vsize_t len = 100;
	void *w1 = ubc_alloc(&f.vn.v_uobj, 0, &len, UBC_WR);
	len = 100;
	// Offset 4096 lies in the same 8 KB window as offset 0, so this takes a second reference and
	// no new window.
	void *r = ubc_alloc(&f.vn.v_uobj, 4096, &len, UBC_RD);
	EXPECT_EQ(ubc_find_mapping(&f.vn.v_uobj, 0)->refcount, 2) << "a reader shares it";
	len = 100;
	try {
		(void)ubc_alloc(&f.vn.v_uobj, 200, &len, UBC_WR);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &e) {
		EXPECT_NE(std::string(e.what()).find("ubc_alloc: concurrent writes uobj"),
		    std::string::npos);
	}
	EXPECT_EQ(ubc_find_mapping(&f.vn.v_uobj, 0)->refcount, 2) << "the refused one took none";
	ubc_release(r, 0);
	ubc_release(w1, 0);
}

TEST_F(Windows, DropMapMakesTheWindowNextInItsQueue)
{
	f.vn.v_size = 1 << 20;
	/* Two windows of one colour (offsets 0 and 4 windows on): the dropped one is reused. */
	vsize_t len = 1;
	void *a = ubc_alloc(&f.vn.v_uobj, 0, &len, UBC_RD);
	struct ubc_map *wa = ubc_find_mapping(&f.vn.v_uobj, 0);
	ubc_release(a, UBC_DROPMAP);
	EXPECT_EQ(wa->uobj, nullptr);
	len = 1;
	// The colour is the window number modulo 4, so windows 0, 4 and 8 share a queue. The dropped
	// window was put at its head and is the first to be reused.
	void *b = ubc_alloc(&f.vn.v_uobj, 4 * 8192, &len, UBC_RD);
	EXPECT_EQ(ubc_find_mapping(&f.vn.v_uobj, 4 * 8192), wa);
	ubc_release(b, 0);
	/* Without the drop the window goes to the tail: the next re-aim takes another. */
	len = 1;
	void *c = ubc_alloc(&f.vn.v_uobj, 8 * 8192, &len, UBC_RD);
	EXPECT_NE(ubc_find_mapping(&f.vn.v_uobj, 8 * 8192), wa);
	ubc_release(c, 0);
}

TEST_F(Windows, APrefaultedWriteZeroesItsLastPagesTail)
{
	f.vn.v_size = 65536;
	vsize_t len = 4096 + 100;
	uint8_t *va = static_cast<uint8_t *>(ubc_alloc(&f.vn.v_uobj, 0, &len,
	    UBC_WR | UBC_PREFAULT));
	// The write covers page 0 in full and 100 bytes of page 1, where the remainder is zeroed in
	// place of being read.
	EXPECT_EQ(ramdisk_stats()->rs_reads, 0) << "overwritten pages are not read";
	for (vsize_t i = 0; i < len; i++) {
		uint8_t b = 0x5a;
		touch(va + i, true, &b);
	}
	EXPECT_EQ(g_faults, 0) << "the pages were entered by the allocation";
	ubc_release(va, 0);
	struct vm_page *pg = uvm_pagelookup(&f.vn.v_uobj, 4096);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(page_bytes(pg)[99], 0x5a);
	const uint8_t *p = page_bytes(pg);
	EXPECT_TRUE(std::all_of(p + 100, p + PAGE_SIZE, [](uint8_t b) { return b == 0; }));
	EXPECT_EQ(pg->flags & (PG_BUSY | PG_CLEAN | PG_FAKE), 0) << "dirty, valid, unbusy";
	// The release takes the translations away, so a later access through this address would have
	// to fault again.
	EXPECT_FALSE(vxhost::lookup_translation(pmap_kernel(), reinterpret_cast<vaddr_t>(va),
	    nullptr, nullptr)) << "the window is unmapped";
}

TEST_F(Windows, AReAimedWindowLosesItsTranslations)
{
	f.vn.v_size = 1 << 20;
	for (int b = 16; b < 128; b++)
		f.map.push_back(100 + b * 16);
	/* Fill every window of colour 0 with a mapped stretch, then ask one more. */
	std::vector<vaddr_t> vas;
	// 16 windows over 4 queues make 4 of colour 0. File offsets go up by 4 windows at a time so
	// that each request falls in that same queue.
	for (int i = 0; i < ubc_nwins / ubc_nqueues; i++) {
		vsize_t len = 1;
		uint8_t *va = static_cast<uint8_t *>(ubc_alloc(&f.vn.v_uobj,
		    (uint64_t)i * 4 * 8192, &len, UBC_RD));
		uint8_t b;
		touch(va, false, &b);
		vas.push_back(reinterpret_cast<vaddr_t>(va));
		ubc_release(va, 0);
	}
	vsize_t len = 1;
	// Window 64 of the file is also colour 0, and all four windows of that colour are in use, so
	// the oldest one has to give up its stretch.
	uint8_t *va = static_cast<uint8_t *>(ubc_alloc(&f.vn.v_uobj, 64 * 8192, &len, UBC_RD));
	EXPECT_EQ(reinterpret_cast<vaddr_t>(va), vas[0]) << "the least recently used";
	// If the old translation remained, the next load would return the first stretch's bytes
	// without a fault.
	EXPECT_FALSE(vxhost::lookup_translation(pmap_kernel(), vas[0], nullptr, nullptr));
	EXPECT_EQ(ubc_find_mapping(&f.vn.v_uobj, 0), nullptr);
	uint8_t b;
	touch(va, false, &b);
	EXPECT_EQ(b, disk_byte(100 + 64 * 16, 0)) << "the new stretch's data";
	ubc_release(va, 0);
}

TEST_F(Windows, ALoanedPageIsReadOnlyForAReadAndCopiedForAWrite)
{
	f.vn.v_size = 65536;
	// The 0x3c fill is not what the disk holds, so a page read again from the disk would not pass
	// for this one.
	struct vm_page *loaned = resident(0, PG_CLEAN, 0x3c);
	loaned->loan_count = 1;
	vsize_t len = 100;
	uint8_t *va = static_cast<uint8_t *>(ubc_alloc(&f.vn.v_uobj, 0, &len, UBC_RD));
	uint8_t b = 0;
	touch(va, false, &b);
	EXPECT_EQ(b, 0x3c);
	uint64_t pa;
	int prot;
	ASSERT_TRUE(vxhost::lookup_translation(pmap_kernel(), reinterpret_cast<vaddr_t>(va), &pa,
	    &prot));
	EXPECT_EQ(pa, loaned->pa);
	EXPECT_EQ(prot & VM_PROT_WRITE, 0) << "a loaned page is entered read-only";
	// Drops the read-only translation along with the window, so the write below has to fault and
	// meet the loan afresh.
	ubc_release(va, UBC_DROPMAP);
	/* A write breaks the loan: the object gets a copy, the borrower keeps the old page. */
	len = 100;
	va = static_cast<uint8_t *>(ubc_alloc(&f.vn.v_uobj, 0, &len, UBC_WR));
	b = 0x77;
	touch(va + 5, true, &b);
	ubc_release(va, UBC_DROPMAP);
	struct vm_page *now = uvm_pagelookup(&f.vn.v_uobj, 0);
	ASSERT_NE(now, nullptr);
	EXPECT_NE(now, loaned) << "the object's page is a private copy";
	EXPECT_EQ(page_bytes(now)[5], 0x77);
	EXPECT_EQ(page_bytes(now)[6], 0x3c);
	EXPECT_EQ(page_bytes(loaned)[5], 0x3c) << "the borrower's data is as it was";
	/* The borrower gives the loan back: the old page, ownerless, goes. */
	loaned->loan_count = 0;
	// The copy replaced this page in the object, so free_all_pages would not find it. It can be
	// freed once its loan count is back to zero.
	uvm_pagefree(loaned);
}

TEST_F(Windows, ZeroRangeAcrossAWindowBoundary)
{
	f.vn.v_size = 65536;
	// The range 8000 to 8399 splits at 8192 into 192 bytes in the first window and 208 in the
	// second.
	uvm_vnp_zerorange(&f.vn, 8000, 400);
	EXPECT_NE(ubc_find_mapping(&f.vn.v_uobj, 0), nullptr);
	EXPECT_NE(ubc_find_mapping(&f.vn.v_uobj, 8192), nullptr) << "two windows";
	struct vm_page *p1 = uvm_pagelookup(&f.vn.v_uobj, 4096);
	struct vm_page *p2 = uvm_pagelookup(&f.vn.v_uobj, 8192);
	ASSERT_NE(p1, nullptr);
	ASSERT_NE(p2, nullptr);
	// The byte just before the range must keep its disk value: 7999 is byte 319 of sector 15, that
	// is disk block 115.
	EXPECT_EQ(page_bytes(p1)[8000 - 4096 - 1], disk_byte(100 + 7999 / 512, 7999 % 512));
	EXPECT_EQ(page_bytes(p1)[8000 - 4096], 0);
	EXPECT_EQ(page_bytes(p2)[207], 0);
	// 8192 + 208 = 8400 is the first byte after the range, so it still holds what disk block 116
	// had.
	EXPECT_EQ(page_bytes(p2)[208], disk_byte(116, 208));
}

} // namespace
