// swapctl over the RAM test disk and a block-mapped test file: adding, reporting,
// priorities, the dump device and removal, with the privilege and no-root rows of the
// system call itself.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <string>
#include <vector>

#include "machine/host.h"
#include "uvm_fakes.h"

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "machine/standin_pmap.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_swapctl.h"
#include "common/ramdisk.h"
#include "common/testfs.h"

using namespace vx;

namespace {
// Not reset between tests, so a check compares it with a value taken just before the command.
int g_dumpconfs;
}
namespace vx {
// Keeps its value from test to test, which is why the SWAPCTL_GETDUMP check compares with whatever
// it holds rather than with a fixed device.
dev_t dumpdev = NODEV;
void cpu_dumpconf() { g_dumpconfs++; }	/* the machine layer's dump layout */
struct vnode *swapctl_test_diskvp();	/* the transfer tests' disk vnode, booted */
void swapctl_test_boot();
}

namespace {

std::vector<uint8_t> g_small(8 * 4096);	/* an 8-page disk */

// The caller's identity is the chain g_lwp, g_proc, g_pcred, g_cred, joined up in SetUp. Tests
// switch between root and an ordinary user by writing cr_uid alone, 0 or 1000.
struct ucred g_cred;
struct pcred g_pcred;
struct proc g_proc;
struct lwp g_lwp;

/* A swap file of 4 KB blocks, file block b at disk block g_fmap[b] (-1 a hole). */
std::vector<vx::daddr_t> g_fmap;
vop_t g_fvec[VNODE_OPS_COUNT];
struct mount g_fmount;
struct vfsops g_fops;

// Sends file block a_bn to the disk vnode at g_fmap[a_bn]. A block past the end of the map reads
// as a hole, like an entry of -1. A run of 0 promises nothing about the blocks that follow, so the
// map may be scattered, as in {800, 900}.
int f_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	*ap->a_vpp = swapctl_test_diskvp();
	*ap->a_bnp = ap->a_bn < (vx::daddr_t)g_fmap.size() ? g_fmap[ap->a_bn] : -1;
	*ap->a_runp = 0;
	return 0;
}
int f_getattr(void *v)
{
	// The size follows the map: two entries make 8192 bytes, which the records test sees as 16
	// blocks of 512.
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	ap->a_vap->va_size = g_fmap.size() * 4096;
	return 0;
}
int f_ok(void *) { return 0; }
int f_statvfs(struct mount *, struct statvfs *sp, struct proc *)
{
	// Must agree with the 4096 used in f_getattr; it is also the swd_bsize expected of a swap
	// file.
	sp->f_iosize = 4096;
	return 0;
}

// Fixture for swapctl on one RAM disk and at most one mapped file. Tests reach the code at two
// levels: swapctl_vnode with a vnode in hand, through add(), or the whole system call, through
// syscall(). The swap lists and uvmexp are global, so a test has to hand them on with no device
// configured, which TearDown enforces.
class Swapctl : public ::testing::Test {
protected:
	struct vnode *disk = nullptr;
	struct vnode *file = nullptr;

	void SetUp() override
	{
		swapctl_test_boot();
		disk = swapctl_test_diskvp();
		ramdisk_attach(g_small.data(), g_small.size());
		uvmexp.swpginuse = uvmexp.swpgonly = uvmexp.swpages = uvmexp.swpg_avail = 0;
		g_cred = {};
		g_cred.cr_ref = 1;
		g_pcred.pc_ucred = &g_cred;
		g_proc.p_cred = &g_pcred;
		g_lwp.l_proc = &g_proc;
		// The fill has to come before the four assignments below, or it would wipe them. An
		// operation the swap code is not expected to use then returns an error.
		for (auto &slot : g_fvec)
			slot = vn_default_error;
		g_fvec[vop_bmap_desc.slot] = f_bmap;
		g_fvec[vop_getattr_desc.slot] = f_getattr;
		g_fvec[vop_open_desc.slot] = f_ok;
		g_fvec[vop_close_desc.slot] = f_ok;
		g_fops.vfs_statvfs = f_statvfs;
		g_fmount.mnt_op = &g_fops;
		// With no root device set, adding the disk keeps no miniroot; the miniroot test sets
		// rootvp itself.
		rootvp = nullptr;
		// A sleep on "biowait" is where the queued disk work gets done: the script runs the RAM
		// disk and returns 0 as a normal wakeup. Any other sleep throws, so a wait nobody would
		// end fails the test instead of hanging it.
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			if (std::string(wmesg) == "biowait") {
				ramdisk_run();
				return 0;
			}
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		});
	}
	void TearDown() override
	{
		// Takes the first device of the first priority until none is left. The ASSERT inside
		// leaves the function on a failed removal, which keeps the loop from going round forever
		// on the same device.
		while (uvmexp.nswapdev > 0) {
			struct swapdev *sdp = tailq_first(&list_first(&swap_priority)->spi_swapdev);
			struct vnode *vp = sdp->swd_vp;
			// Removal gives back the reference the configured device held, so a second one keeps
			// vp valid across the call.
			vref(vp);
			ASSERT_EQ(swapctl_vnode(&g_proc, SWAPCTL_REMOVE, vp, nullptr, 0, 0), 0);
			vrele(vp);
		}
		EXPECT_EQ(uvmexp.swpages, 0);
		EXPECT_EQ(uvmexp.swpg_avail, 0);
		if (file != nullptr) {
			file->v_type = VNON;
			vrele(file);
		}
		vxhost::set_sleep_script(nullptr);
	}
	int add(struct vnode *vp, const char *path, int pri)
	{
		// The length counts the terminating NUL: "/dev/rd0b" is passed as 10.
		return swapctl_vnode(&g_proc, SWAPCTL_ADD, vp, path, std::strlen(path) + 1, pri);
	}
	struct vnode *make_file(std::vector<vx::daddr_t> map)
	{
		// The map is one global shared by f_bmap and f_getattr, and the vnode goes into the
		// fixture's file. A test can therefore have one mapped file at a time; a second call would
		// change the blocks under the first.
		g_fmap = std::move(map);
		EXPECT_EQ(getnewvnode(VT_NON, nullptr, g_fvec, &file), 0);
		file->v_type = VREG;
		file->v_mount = &g_fmount;
		return file;
	}
	int syscall(int cmd, uint32_t arg, int misc, register_t *rv)
	{
		// Enters at the system call itself, so the privilege check and the copying to the 32-bit
		// user address arg are part of what is tested.
		struct sys_swapctl_args a = {cmd, arg, misc};
		return sys_swapctl(&g_lwp, &a, rv);
	}
};

TEST_F(Swapctl, AnEightPageDeviceGivesSevenUsablePagesAndEightDrumSlots)
{
	ASSERT_EQ(add(disk, "/dev/rd0b", 0), 0);
	struct swapdev *sdp = swaplist_find(disk, false);
	ASSERT_NE(sdp, nullptr);
	EXPECT_EQ(sdp->swd_usable, 7);
	EXPECT_EQ(sdp->swd_drumsize, 8);
	// 8 pages x 4096 / 512 = 64 blocks. The drum range covers all 8 pages, while page 0 is left
	// out of the usable count.
	EXPECT_EQ(sdp->swd_nblks, 64);
	EXPECT_EQ(sdp->swd_flags, SWAPF_INUSE | SWAPF_ENABLED);
	EXPECT_EQ(uvmexp.swpages, 7);
	EXPECT_EQ(uvmexp.swpg_avail, 7);
	EXPECT_EQ(uvmexp.nswapdev, 1);
	EXPECT_EQ(std::string(sdp->swd_exname).substr(0, 6), "swap0x");
	// Six characters of prefix and four after it.
	EXPECT_EQ(std::strlen(sdp->swd_exname), 10u);
	/* Page 0 (label and boot blocks) is never handed out: 7 slots, all above it. */
	for (int i = 0; i < 7; i++) {
		// Set again on every turn because uvm_swap_alloc may write a smaller count back through
		// the pointer.
		int n = 1;
		int slot = uvm_swap_alloc(&n, false);
		ASSERT_NE(slot, 0);
		EXPECT_GT(slot, sdp->swd_drumoffset);
	}
	int n = 1;
	EXPECT_EQ(uvm_swap_alloc(&n, false), 0);
	// Frees the whole run at offsets 1 to 7 in one call, which is right because the loop above
	// took all seven.
	uvm_swap_free(sdp->swd_drumoffset + 1, 7);

	EXPECT_EQ(add(disk, "/dev/rd0b", 0), EBUSY) << "the same device twice";
	int confs = g_dumpconfs;
	EXPECT_EQ(swapctl_vnode(&g_proc, SWAPCTL_SETDUMP, disk, nullptr, 0, 0), 0);
	EXPECT_EQ(dumpdev, disk->v_rdev);
	EXPECT_EQ(g_dumpconfs, confs + 1) << "the dump layout is recomputed";
	EXPECT_EQ(uvmexp.nswapdev, 1);
}

TEST_F(Swapctl, RecordsByPriorityWithTheirBytesGolden)
{
	// Added first but at the higher priority number, so the order of the records below comes from
	// the priority and not from the order of adding.
	struct vnode *f = make_file({800, 900});
	ASSERT_EQ(add(f, "/swapfile", 3), 0);
	ASSERT_EQ(add(disk, "/dev/rd0b", 1), 0);
	EXPECT_EQ(swaplist_find(f, false)->swd_maxactive, 8);
	EXPECT_EQ(swaplist_find(f, false)->swd_bsize, 4096);

	std::vector<char> buf(3 * sizeof(struct swapent), 0x55);
	register_t n = -1;
	// The count of 100 is only an upper limit: two devices give two records, though the buffer has
	// room for three.
	uvm_swap_stats(SWAPCTL_STATS, buf.data(), 100, &n);
	EXPECT_EQ(n, 2);
	const unsigned char *r = reinterpret_cast<const unsigned char *>(buf.data());
	// Reads one 32-bit field out of the raw bytes, so the layout is checked without help from
	// struct swapent. A record is 1048 bytes: device at 0, flags at 4, blocks at 8, blocks in use
	// at 12, priority at 16, path from 20. word(1, 16) thus reads from byte 1064.
	auto word = [&](int rec, int off) {
		int32_t w;
		std::memcpy(&w, r + rec * 1048 + off, 4);
		return w;
	};
	/* The disk first: priority 1 before 3. */
	EXPECT_EQ(word(0, 0), (int32_t)disk->v_rdev);
	// SWAPF_INUSE and SWAPF_ENABLED together, written as the number a caller would see.
	EXPECT_EQ(word(0, 4), 3);
	EXPECT_EQ(word(0, 8), 64);
	EXPECT_EQ(word(0, 12), 0);
	EXPECT_EQ(word(0, 16), 1);
	EXPECT_STREQ(reinterpret_cast<const char *>(r + 20), "/dev/rd0b");
	EXPECT_EQ(word(1, 0), -1) << "a file has no device";
	EXPECT_EQ(word(1, 8), 16);
	EXPECT_EQ(word(1, 16), 3);
	EXPECT_STREQ(reinterpret_cast<const char *>(r + 1048 + 20), "/swapfile");

	int one = 1;
	int slot = uvm_swap_alloc(&one, false);
	ASSERT_NE(slot, 0);
	// The old record holds the first 20 bytes of the new one, so word(0, ...) still finds its
	// fields.
	uvm_swap_stats(SWAPCTL_OLDSTATS, buf.data(), 1, &n);
	EXPECT_EQ(n, 1) << "count 1: the first by priority only";
	EXPECT_EQ(word(0, 12), 8) << "blocks in use: slots x 8";
	uvm_swap_free(slot, 1);

	// Priority 0 puts the file before the disk, which stays at 1.
	EXPECT_EQ(swapctl_vnode(&g_proc, SWAPCTL_PRIORITY, f, nullptr, 0, 0), 0);
	uvm_swap_stats(SWAPCTL_STATS, buf.data(), 1, &n);
	EXPECT_EQ(word(0, 0), -1) << "the file moved ahead";
}

TEST_F(Swapctl, RefusalsByCommand)
{
	struct vnode *f = make_file({800, -1});
	EXPECT_EQ(add(f, "/sparse", 0), EINVAL) << "a file with a hole cannot hold swap";
	EXPECT_EQ(uvmexp.nswapdev, 0) << "a failed add leaves no trace";
	EXPECT_EQ(list_first(&swap_priority), nullptr);
	// The failed add left f unconfigured, so priority and removal find no such device, each with
	// an error of its own.
	EXPECT_EQ(swapctl_vnode(&g_proc, SWAPCTL_PRIORITY, f, nullptr, 0, 2), ENOENT);
	EXPECT_EQ(swapctl_vnode(&g_proc, SWAPCTL_REMOVE, f, nullptr, 0, 0), ENXIO);
	EXPECT_EQ(swapctl_vnode(&g_proc, SWAPCTL_SETDUMP, f, nullptr, 0, 0), ENOTBLK);
	EXPECT_EQ(swapctl_vnode(&g_proc, 99, f, nullptr, 0, 0), EINVAL);

	// The disk shrinks to page 0 alone, and that page is never usable: 1 - 1 = 0 pages.
	ramdisk_attach(g_small.data(), 4096);
	EXPECT_EQ(add(disk, "/dev/rd0b", 0), EINVAL) << "one page: nothing usable";
	ramdisk_attach(g_small.data(), g_small.size());
}

TEST_F(Swapctl, TheSystemCallsPrivilegeAndRootRows)
{
	register_t rv = -1;
	g_cred.cr_uid = 1000;
	for (int cmd : {SWAPCTL_ADD, SWAPCTL_REMOVE, SWAPCTL_PRIORITY, SWAPCTL_SETDUMP})
		EXPECT_EQ(syscall(cmd, 0, 0, &rv), EPERM) << cmd;
	EXPECT_EQ(syscall(SWAPCTL_COUNT, 0, 0, &rv), 0);
	EXPECT_EQ(rv, 0);
	EXPECT_EQ(syscall(SWAPCTL_STATS, 0, 5, &rv), 0) << "no device: nothing copied";
	EXPECT_EQ(rv, 0);
	// Root again, so the commands get past the privilege check and fail on the missing root device
	// instead.
	g_cred.cr_uid = 0;
	/* No root device: a command without a path names nothing. */
	for (int cmd : {SWAPCTL_ADD, SWAPCTL_REMOVE, SWAPCTL_PRIORITY, SWAPCTL_SETDUMP})
		EXPECT_EQ(syscall(cmd, 0, 0, &rv), ENXIO) << cmd;
	ASSERT_EQ(add(disk, "/dev/rd0b", 0), 0);
	EXPECT_EQ(syscall(SWAPCTL_COUNT, 0, 0, &rv), 0);
	EXPECT_EQ(rv, 1);
}

TEST_F(Swapctl, RemovalBringsTheDeviceBack)
{
	ASSERT_EQ(add(disk, "/dev/rd0b", 0), 0);
	struct swapdev *sdp = swaplist_find(disk, false);
	int one = 1;
	int slot = uvm_swap_alloc(&one, false);
	ASSERT_NE(slot, 0);
	// Marking the slot bad takes it out of this count, so it is raised first to keep the count
	// from going below zero.
	uvmexp.swpgonly = 1;
	uvm_swap_markbad(slot, 1);	/* a bad slot stays allocated to the end */
	EXPECT_EQ(sdp->swd_npgbad, 1);
	int before = disk->v_usecount;
	// No vref is needed here: the disk vnode has a further reference, and the check below sees the
	// count fall by exactly one.
	ASSERT_EQ(swapctl_vnode(&g_proc, SWAPCTL_REMOVE, disk, nullptr, 0, 0), 0);
	EXPECT_EQ(disk->v_usecount, before - 1) << "the configured reference is given back";
	EXPECT_EQ(uvmexp.nswapdev, 0);
	EXPECT_EQ(uvmexp.swpginuse, 0) << "the bad slot went with its device";
	EXPECT_EQ(uvmexp.swpages, 0);
	EXPECT_EQ(list_first(&swap_priority), nullptr);
}

TEST_F(Swapctl, StatsThroughTheSystemCallAreWholeRecordsWithZeroedTails)
{
	/* User memory the 32-bit argument can name. */
	void *m = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
	    -1, 0);
	ASSERT_NE(m, MAP_FAILED);
	auto *ubuf = static_cast<unsigned char *>(m);
	uint32_t uaddr = (uint32_t)reinterpret_cast<uintptr_t>(m);
	// Shows that the address survived the cut to 32 bits; the system call can name nothing higher.
	ASSERT_EQ(reinterpret_cast<uintptr_t>(m), (uintptr_t)uaddr);

	struct vnode *f = make_file({800, 900});
	ASSERT_EQ(add(disk, "/dev/rd0b", 0), 0);
	ASSERT_EQ(add(f, "/swapfile", 1), 0);
	// Expected size is records x record length: 2 x 1048 = 2096 for the new form, 2 x 20 = 40 for
	// the old. A count of -1 acts as no limit, and 0 copies nothing.
	struct {
		int cmd, count;
		register_t records;
		size_t bytes;
	} rows[] = {
		{SWAPCTL_STATS, 100, 2, 2096},
		{SWAPCTL_STATS, 1, 1, 1048},
		{SWAPCTL_STATS, -1, 2, 2096},
		{SWAPCTL_OLDSTATS, 100, 2, 40},
		{SWAPCTL_OLDSTATS, 0, 0, 0},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(testing::Message() << row.cmd << " count " << row.count);
		// Refilled for every row, so bytes written by the row before cannot pass for this row's
		// output.
		std::memset(ubuf, 0x55, 8192);
		register_t rv = -1;
		ASSERT_EQ(syscall(row.cmd, uaddr, row.count, &rv), 0);
		EXPECT_EQ(rv, row.records);
		// The first byte after the last record must keep the fill; for the row without records
		// that is byte 0.
		EXPECT_EQ(ubuf[row.bytes], 0x55) << "nothing past the records";
		if (row.bytes > 0) {
			EXPECT_NE(ubuf[row.bytes - 1], 0x55);
		}
		if (row.cmd == SWAPCTL_STATS) {
			EXPECT_STREQ(reinterpret_cast<char *>(ubuf + 20), "/dev/rd0b");
			/* Past the path's NUL every byte of the record is zero, padding included. */
			for (size_t i = 20 + sizeof "/dev/rd0b"; i < 1048; i++)
				ASSERT_EQ(ubuf[i], 0) << "byte " << i;
		}
	}
	g_cred.cr_uid = 1000;
	register_t rv = -1;
	EXPECT_EQ(syscall(SWAPCTL_STATS, uaddr, 100, &rv), 0) << "anyone may read the records";
	EXPECT_EQ(rv, 2);
	std::memset(ubuf, 0x55, 8);
	EXPECT_EQ(syscall(SWAPCTL_GETDUMP, uaddr, 0, &rv), 0);
	int32_t d;
	std::memcpy(&d, ubuf, 4);
	EXPECT_EQ(d, (int32_t)dumpdev);
	g_cred.cr_uid = 0;
	munmap(m, 8192);
}

TEST_F(Swapctl, TheRootDeviceKeepsItsMiniroot)
{
	/* Root blocks = f_blocks x (frsize / 512), plus 1/32, 1/64 and 1/128 of that. */
	struct {
		// Worked through for 16: 16 x 1024 / 512 = 32, plus 1 + 0 + 0 gives 33 blocks, which round
		// up to 5 pages, and 7 - 5 = 2 are left. For 64: 128 + 4 + 2 + 1 = 135 blocks round up to
		// 17 pages, and the add is refused.
		uint64_t f_blocks;
		int error;
		int usable;
		const char *said;
	} rows[] = {
		/* 32 + 1 blocks: 5 pages. */
		{16, 0, 2, "Preserved 5 pages of miniroot leaving 2 pages of swap\n"},
		/* 128 + 4 + 2 + 1 blocks: 17 pages, more than the 7 usable. */
		{64, EINVAL, 0, ""},
	};
	// The empty map is enough: this file never holds swap. It serves as the root vnode, whose
	// mount g_fmount carries the sizes set per row.
	struct vnode *f = make_file({});
	for (auto &row : rows) {
		SCOPED_TRACE(row.f_blocks);
		g_fmount.mnt_stat.f_blocks = row.f_blocks;
		g_fmount.mnt_stat.f_frsize = 1024;
		rootvnode = f;
		rootvp = disk;
		int uses = disk->v_usecount;
		vxhost::console().clear();
		EXPECT_EQ(add(disk, "miniroot", 0), row.error);
		EXPECT_EQ(vxhost::console(), row.said);
		if (row.error == 0) {
			struct swapdev *sdp = swaplist_find(disk, false);
			ASSERT_NE(sdp, nullptr);
			EXPECT_EQ(sdp->swd_usable, row.usable);
			EXPECT_EQ(sdp->swd_drumsize, 8);
			EXPECT_EQ(uvmexp.swpages, row.usable);
			/* The miniroot's pages 1..5 are never handed out. */
			int n = row.usable;
			// Asks for all usable pages as one run without accepting fewer. Page 0 and the
			// miniroot's five come first, so the run starts at offset 6.
			int slot = uvm_swap_alloc(&n, false);
			EXPECT_EQ(slot, sdp->swd_drumoffset + 6);
			uvm_swap_free(slot, n);
			vref(disk);
			ASSERT_EQ(swapctl_vnode(&g_proc, SWAPCTL_REMOVE, disk, nullptr, 0, 0), 0);
			vrele(disk);
		} else {
			EXPECT_EQ(uvmexp.nswapdev, 0) << "the refusal undid the add";
		}
		EXPECT_EQ(disk->v_usecount, uses);
		// Both are cleared before TearDown releases the file, or rootvnode would go on pointing at
		// it.
		rootvp = nullptr;
		rootvnode = nullptr;
	}
}

TEST_F(Swapctl, RemovalPagesSwappedAnonsBackInWithTheirData)
{
	ASSERT_EQ(add(disk, "/dev/rd0b", 0), 0);
	constexpr int n = 3;
	struct anon *anons[n];
	for (int i = 0; i < n; i++) {
		anons[i] = uvm_analloc();
		ASSERT_NE(anons[i], nullptr);
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, anons[i], 0);
		ASSERT_NE(pg, nullptr);
		// A different byte for every anon, 0x30 to 0x32, so data paged in to the wrong anon would
		// show.
		std::memset(vxhost::phys_ptr(pg->pa), 0x30 + i, PAGE_SIZE);
		int one = 1;
		int slot = uvm_swap_alloc(&one, false);
		ASSERT_NE(slot, 0);
		// The page has real contents now, so it no longer counts as one still to be filled.
		pg->flags &= (uint16_t)~PG_FAKE;
		// The write is synchronous: it sleeps on "biowait", and the fixture's script runs the disk
		// there. Only after it succeeds may the page be freed, since the slot then holds the sole
		// copy.
		ASSERT_EQ(uvm_swap_put(slot, &pg, 1, PGO_SYNCIO), 0);
		/* Now only on swap. */
		anons[i]->an_swslot = slot;
		pg->flags &= (uint16_t)~PG_BUSY;
		uvm_pagefree(pg);
		ASSERT_EQ(anons[i]->an_page, nullptr);
		// The test does the page-out by hand, so it also has to count the slot as the only copy;
		// removal must bring the count back to 0.
		uvmexp.swpgonly++;
	}
	EXPECT_EQ(uvmexp.swpginuse, n);
	ASSERT_EQ(swapctl_vnode(&g_proc, SWAPCTL_REMOVE, disk, nullptr, 0, 0), 0);
	EXPECT_EQ(uvmexp.swpginuse, 0);
	EXPECT_EQ(uvmexp.swpgonly, 0);
	EXPECT_EQ(uvmexp.nswapdev, 0);
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(i);
		ASSERT_NE(anons[i]->an_page, nullptr) << "paged back in";
		EXPECT_EQ(anons[i]->an_swslot, 0);
		const uint8_t *b = vxhost::phys_ptr(anons[i]->an_page->pa);
		EXPECT_EQ(b[0], 0x30 + i);
		EXPECT_EQ(b[PAGE_SIZE - 1], 0x30 + i);
		// The anon's reference is dropped by hand before it is freed.
		anons[i]->an_ref = 0;
		uvm_anfree(anons[i]);
	}
}

/* Writes a page of fill to a fresh slot and leaves it only there; the slot. */
int
page_out(struct vm_page *pg, uint8_t fill)
{
	std::memset(vxhost::phys_ptr(pg->pa), fill, PAGE_SIZE);
	int one = 1;
	int slot = uvm_swap_alloc(&one, false);
	// EXPECT and not ASSERT, because ASSERT returns without a value and this function returns the
	// slot.
	EXPECT_NE(slot, 0);
	pg->flags &= (uint16_t)~PG_FAKE;
	EXPECT_EQ(uvm_swap_put(slot, &pg, 1, PGO_SYNCIO), 0);
	pg->flags &= (uint16_t)~PG_BUSY;
	uvm_pagefree(pg);
	uvmexp.swpgonly++;
	// The caller must store the slot in the anon or object at once: the page is gone, and removal
	// finds the data through its owner.
	return slot;
}

TEST_F(Swapctl, RemovalShortOfMemoryFailsWhenNothingCanFreeAPage)
{
	/*
	 * Memory is used up; each wait for it is one page-daemon pass (the sleep script), which
	 * frees the held pages at the given pass (0: never). With swap full once the device is
	 * disabled, a pass that freed nothing ends the removal with ENOMEM; while another
	 * device has room the removal goes on waiting.
	 */
	struct {
		const char *name;
		bool second_device;
		int free_at_pass;
		int error;
		int passes;
	} rows[] = {
		{"a pass frees memory", false, 1, 0, 1},
		{"nothing to free, swap full", false, 0, ENOMEM, 1},
		{"nothing to free yet, room elsewhere", true, 3, 0, 3},
	};
	// Lives on this function's stack, so the global pointer is cleared again at the end of the
	// test.
	struct proc daemon {};
	uvm.daemon_proc = &daemon;
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		struct vnode *f = nullptr;
		if (row.second_device) {
			/* Room elsewhere: a swap file of 8 pages, never written here. */
			f = make_file({0, 8, 16, 24, 32, 40, 48, 56});
			ASSERT_EQ(add(f, "/swapfile", 1), 0);
		}
		// Priority 0 against the file's 1: both page-outs below go to the disk, the device that
		// will be removed.
		ASSERT_EQ(add(disk, "/dev/rd0b", 0), 0);
		struct swapdev *sdp = swaplist_find(disk, false);

		struct anon *an = uvm_analloc();
		ASSERT_NE(an, nullptr);
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, an, 0);
		ASSERT_NE(pg, nullptr);
		an->an_swslot = page_out(pg, 0x41);
		// The second kind of owner. Its page at offset PAGE_SIZE is index 1 in the slot calls, so
		// removal has to page in both an anon and an object.
		struct uvm_object *obj = uao_create(2 * PAGE_SIZE, 0);
		pg = uvm_pagealloc(obj, PAGE_SIZE, nullptr, 0);
		ASSERT_NE(pg, nullptr);
		pg->pqflags |= PQ_AOBJ;
		uao_set_swslot(obj, 1, page_out(pg, 0x42));
		ASSERT_EQ(uvmexp.swpgonly, 2);

		std::vector<struct vm_page *> held;
		// Runs until the allocator returns null. It has to come after the page-outs, which need
		// pages themselves, and it leaves removal no page to read into.
		while (struct vm_page *h = uvm_pagealloc(nullptr, 0, nullptr, 0))
			held.push_back(h);
		int passes = 0;
		// The script refers to held, passes and row, all of which end with this round; it is
		// replaced below before they go.
		vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
			std::string w(wmesg);
			if (w == "biowait") {
				ramdisk_run();
				return 0;
			}
			if (w != "flt_noram1" && w != "uao_getpage")
				throw vxhost::Panic("unexpected sleep " + w);
			// In the third row passes 1 and 2 free nothing, the room in the file keeps the removal
			// waiting, and pass 3 gives the pages back, so passes ends at 3.
			if (++passes == row.free_at_pass) {
				for (struct vm_page *h : held)
					uvm_pagefree(h);
				held.clear();
			}
			// A limit above the largest expected count, so an endless wait ends in a failure.
			if (passes > 5)
				throw vxhost::Panic("still waiting");
			return 0;
		});
		EXPECT_EQ(swapctl_vnode(&g_proc, SWAPCTL_REMOVE, disk, nullptr, 0, 0), row.error);
		EXPECT_EQ(passes, row.passes);
		// In the ENOMEM row no pass freed these, and the second removal below needs memory. In the
		// other rows the list is already empty.
		for (struct vm_page *h : held)
			uvm_pagefree(h);
		held.clear();
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			if (std::string(wmesg) == "biowait") {
				ramdisk_run();
				return 0;
			}
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		});
		// A failed removal must put the device back as it was: enabled, its 7 pages available
		// again, and both owners' data still reachable in their slots.
		if (row.error != 0) {
			ASSERT_EQ(swaplist_find(disk, false), sdp) << "still configured";
			EXPECT_EQ(sdp->swd_flags, SWAPF_INUSE | SWAPF_ENABLED);
			EXPECT_EQ(uvmexp.swpg_avail, 7);
			EXPECT_GT(an->an_swslot, 0) << "the anon keeps its slot";
			EXPECT_EQ(uvmexp.swpgonly, 2);
			int one = 1;
			int slot = uvm_swap_alloc(&one, false);
			EXPECT_NE(slot, 0) << "slots are handed out again";
			uvm_swap_free(slot, 1);
			ASSERT_EQ(swapctl_vnode(&g_proc, SWAPCTL_REMOVE, disk, nullptr, 0, 0), 0)
			    << "with memory back the removal completes";
		}
		// From here on all rows meet: after the first or the second removal both pages are in
		// memory with their own fill and neither owner has a slot.
		EXPECT_EQ(swaplist_find(disk, false), nullptr);
		ASSERT_NE(an->an_page, nullptr);
		EXPECT_EQ(an->an_swslot, 0);
		EXPECT_EQ(vxhost::phys_ptr(an->an_page->pa)[100], 0x41);
		struct vm_page *opg = uvm_pagelookup(obj, PAGE_SIZE);
		ASSERT_NE(opg, nullptr);
		EXPECT_EQ(uao_find_swslot(obj, 1), 0);
		EXPECT_EQ(vxhost::phys_ptr(opg->pa)[4000], 0x42);
		EXPECT_EQ(uvmexp.swpgonly, 0);
		an->an_ref = 0;
		uvm_anfree(an);
		uao_detach(obj);
		// The file has to go within the round, since the next one starts with its own set of
		// devices. Clearing file keeps TearDown from releasing the vnode a second time.
		if (f != nullptr) {
			vref(f);
			ASSERT_EQ(swapctl_vnode(&g_proc, SWAPCTL_REMOVE, f, nullptr, 0, 0), 0);
			vrele(f);
			f->v_type = VNON;
			vrele(f);
			file = nullptr;
		}
	}
	uvm.daemon_proc = nullptr;
}

/*
 * The system call with paths, looked up on a test file system mounted as the root: /dev/rd0b
 * is the disk's device node, /swap a link to it, /dev a directory, /small a short file.
 */
class SwapctlPath : public Swapctl {
protected:
	struct mount *mp = nullptr;
	struct vnode *root = nullptr;
	struct cwdinfo cwdi {};
	char *ubuf = nullptr;
	uint32_t uaddr = 0;

	void SetUp() override
	{
		Swapctl::SetUp();
		testfs_reset();
		// The file system type is registered once per process, while a new mount is made for every
		// test.
		static bool attached;
		if (!attached) {
			ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
			attached = true;
		}
		ASSERT_EQ(testfs_mount_new(&mp), 0);
		vx::ino_t r = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
		vx::ino_t dev = testfs_make(mp, r, "dev", VDIR, 0755, NODEV);
		ASSERT_NE(testfs_make(mp, dev, "rd0b", VBLK, 0640, node_dev()), 0u);
		vx::ino_t lnk = testfs_make(mp, r, "swap", VLNK, 0777, NODEV);
		// testfs_make returns an inode number, so the node is looked up in the table to set its
		// contents by hand.
		struct testfs_node *n = nullptr;
		for (auto &t : testfs_nodes)
			if (t.tn_used && t.tn_mount == mp && t.tn_ino == lnk)
				n = &t;
		ASSERT_NE(n, nullptr);
		// A relative target, resolved from the directory that holds the link, here the root. The
		// size leaves out the NUL.
		std::strcpy(n->tn_data, "dev/rd0b");
		n->tn_size = sizeof "dev/rd0b" - 1;
		vx::ino_t small = testfs_make(mp, r, "small", VREG, 0644, NODEV);
		for (auto &t : testfs_nodes)
			if (t.tn_used && t.tn_mount == mp && t.tn_ino == small)
				t.tn_size = 512;
		ASSERT_EQ(testfs_vget(mp, TESTFS_ROOTINO, &root), 0);
		// testfs_vget returns the vnode locked; the lookups that follow take the lock themselves.
		VOP_UNLOCK(root, 0);
		rootvnode = root;
		// One more reference for the current directory, so root and cwdi_curdir are released
		// separately in TearDown.
		vref(root);
		cwdi.cwdi_curdir = root;
		g_proc.p_cwdi = &cwdi;
		void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		ASSERT_NE(m, MAP_FAILED);
		ubuf = static_cast<char *>(m);
		uaddr = (uint32_t)reinterpret_cast<uintptr_t>(m);
	}
	void TearDown() override
	{
		// The base goes first because configured devices still hold vnodes of this mount; only
		// then can the use counts checked below reach 0 and the unmount succeed.
		Swapctl::TearDown();
		vrele(cwdi.cwdi_curdir);
		g_proc.p_cwdi = nullptr;
		rootvnode = nullptr;
		vrele(root);
		for (auto &t : testfs_nodes)
			if (t.tn_used && t.tn_mount == mp && t.tn_vnode != nullptr) {
				EXPECT_EQ(t.tn_vnode->v_usecount, 0) << t.tn_name;
			}
		EXPECT_EQ(testfs_unmount(mp, 0), 0);
		munmap(ubuf, 4096);
	}
	/*
	 * Another minor of the RAM test disk (the same bytes): the transfer tests' anonymous
	 * vnode of minor 0 would otherwise be handed over to the node as its alias.
	 */
	vx::dev_t node_dev() const { return makedev(major(disk->v_rdev), 1); }
	/* The path in user memory, then the call. */
	int call(int cmd, const char *path, int misc, register_t *rv)
	{
		// This page is also the output buffer of the record commands, so a path in it is
		// overwritten by SWAPCTL_STATS.
		std::strcpy(ubuf, path);
		return syscall(cmd, uaddr, misc, rv);
	}
};

TEST_F(SwapctlPath, CommandsByPath)
{
	register_t rv = 0;
	// The rows run in order and build on one another: the first five must leave no device, the add
	// makes one, and the rows after it need that device.
	struct {
		int cmd;
		const char *path;
		int misc;
		int error;
	} rows[] = {
		{SWAPCTL_PRIORITY, "/dev/rd0b", 3, ENOENT},	/* not a swap device yet */
		{SWAPCTL_REMOVE, "/dev/rd0b", 0, ENXIO},
		{SWAPCTL_ADD, "/missing", 0, ENOENT},		/* the lookup's own error */
		{SWAPCTL_ADD, "/dev", 0, ENXIO},		/* a directory has no size */
		{SWAPCTL_ADD, "/small", 0, EINVAL},		/* less than a page */
		{SWAPCTL_ADD, "/dev/rd0b", 2, 0},
		{SWAPCTL_ADD, "/swap", 0, EBUSY},		/* the link leads to the same device */
		{SWAPCTL_PRIORITY, "/swap", 5, 0},
		{SWAPCTL_SETDUMP, "/dev/rd0b", 0, 0},
		{SWAPCTL_SETDUMP, "/small", 0, ENOTBLK},
	};
	for (auto &row : rows)
		EXPECT_EQ(call(row.cmd, row.path, row.misc, &rv), row.error)
		    << row.cmd << " " << row.path;
	// The refused SWAPCTL_SETDUMP on /small came last and must not have changed the dump device.
	EXPECT_EQ(dumpdev, node_dev());
	ASSERT_EQ(uvmexp.nswapdev, 1);
	EXPECT_EQ(uvmexp.swpages, 7);

	/* The record names the device by the path it was added with, at the new priority. */
	ASSERT_EQ(syscall(SWAPCTL_STATS, uaddr, 1, &rv), 0);
	EXPECT_EQ(rv, 1);
	int32_t w[5];
	std::memcpy(w, ubuf, sizeof w);
	EXPECT_EQ(w[0], (int32_t)node_dev());
	EXPECT_EQ(w[1], SWAPF_INUSE | SWAPF_ENABLED);
	EXPECT_EQ(w[2], 64);
	// The 5 was set through the link /swap, which shows that both names reach one device.
	EXPECT_EQ(w[4], 5);
	EXPECT_STREQ(ubuf + 20, "/dev/rd0b");

	/* The node's vnode carries the transfers: a page out and back in. */
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	std::memset(vxhost::phys_ptr(pg->pa), 0x5a, PAGE_SIZE);
	pg->flags &= (uint16_t)~PG_FAKE;
	int one = 1;
	int slot = uvm_swap_alloc(&one, false);
	ASSERT_NE(slot, 0);
	ASSERT_EQ(uvm_swap_put(slot, &pg, 1, PGO_SYNCIO), 0);
	// Wiped so that the 0x5a found afterwards can only have come from the disk.
	std::memset(vxhost::phys_ptr(pg->pa), 0, PAGE_SIZE);
	uvmexp.swpgonly++;
	ASSERT_EQ(uvm_swap_get(pg, slot, PGO_SYNCIO), 0);
	EXPECT_EQ(vxhost::phys_ptr(pg->pa)[PAGE_SIZE - 1], 0x5a);
	uvm_swap_free(slot, 1);
	pg->flags &= (uint16_t)~PG_BUSY;
	uvm_pagefree(pg);

	// The same command fails for an ordinary user with a valid path, and the device has to survive
	// it for the removal by root that follows.
	g_cred.cr_uid = 1000;
	EXPECT_EQ(call(SWAPCTL_REMOVE, "/dev/rd0b", 0, &rv), EPERM);
	g_cred.cr_uid = 0;
	EXPECT_EQ(call(SWAPCTL_REMOVE, "/swap", 0, &rv), 0);
	EXPECT_EQ(uvmexp.nswapdev, 0);
	EXPECT_EQ(uvmexp.swpages, 0);
	EXPECT_EQ(call(SWAPCTL_REMOVE, "/dev/rd0b", 0, &rv), ENXIO) << "gone";
}

} // namespace
