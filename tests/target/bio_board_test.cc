// The buffer cache, the syncer and raw I/O on the board, over the RAM test disk in major
// 100 with its transfers completed from a callout, as a disk interrupt would: reads and
// writes through a block-device vnode, "ioflush" started as main starts it writing a test
// file's delayed block, and physio from a harness process's kernel context into its pages.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/fork.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/signal.h"
#include "kern/syncer.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/wait.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "../common/ramdisk_dev.h"
#include "../common/testfs.h"

void vfs_start_once();

namespace {

constexpr size_t DISK_BYTES = 256 * 1024;
uint8_t disk[DISK_BYTES];
const dev_t DEV = makedev(RAMDISK_MAJOR, 0);
bool bio_started, ioflush_started;

/* What main does for the cache (bufinit) and the VFS, once, and the disk in major 100. */
int
bio_start(void)
{
	vfs_start_once();
	if (!bio_started) {
		bufinit();
		bio_started = true;
	}
	ramdisk_attach(disk, sizeof disk);
	ramdisk_complete_from_callout(1);
	(void)ramdisk_callout_completions();
	return ramdisk_devsw_attach();
}

void
bio_stop(void)
{
	ramdisk_complete_from_callout(0);
	ramdisk_devsw_detach();
}

bool
all_bytes(const uint8_t *p, size_t n, uint8_t v)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != v)
			return false;
	return true;
}

} // namespace

/*
 * Through a block-device vnode of the test disk: a read sleeps in "biowait" until the
 * callout completes it; an asynchronous write returns at once and is released at
 * interrupt level; a synchronous write waits for its completion.
 */
void
bio_ramdisk_cache(int *failures)
{
	KT_CHECK_EQ(sizeof(struct buf), 136u);
	KT_CHECK_EQ(bio_start(), 0);
	KT_CHECK(bdevsw_lookup(DEV) == &ramdisk_dev_bdevsw);
	KT_CHECK(cdevsw_lookup(DEV) == &ramdisk_dev_cdevsw);
	struct vnode *bvp = nullptr;
	KT_CHECK_EQ(bdevvp(DEV, &bvp), 0);
	if (bvp == nullptr) {
		bio_stop();
		return;
	}
	for (int i = 0; i < 2048; i++)
		disk[8 * 512 + i] = (uint8_t)(i * 7 + 1);

	// A read: the bytes of blocks 8-11, completed by the callout.
	struct buf *bp = nullptr;
	const int t0 = hardclock_ticks;
	KT_CHECK_EQ(bread(bvp, 8, 2048, NOCRED, &bp), 0);
	const int t1 = hardclock_ticks;
	KT_CHECK_EQ(ramdisk_callout_completions(), 1);
	KT_CHECK(t1 - t0 >= 1);
	if (bp != nullptr) {
		KT_CHECK_EQ(bp->b_flags & (B_BUSY | B_DONE | B_ERROR), B_BUSY | B_DONE);
		KT_CHECK_EQ(bp->b_bcount, 2048);
		KT_CHECK(memcmp(bp->b_data, disk + 8 * 512, 2048) == 0);
		brelse(bp);
	}
	// Cached: a second read moves nothing.
	const int reads0 = ramdisk_stats()->rs_reads;
	KT_CHECK_EQ(bread(bvp, 8, 2048, NOCRED, &bp), 0);
	KT_CHECK_EQ(ramdisk_stats()->rs_reads, reads0);
	if (bp != nullptr)
		brelse(bp);

	// An asynchronous write: still in progress on return, released by the callout.
	bp = getblk(bvp, 16, 2048, 0, 0);
	memset(bp->b_data, 0x5c, 2048);
	bawrite(bp);
	KT_CHECK_EQ(ramdisk_stats()->rs_pending, 1);
	KT_CHECK(all_bytes(disk + 16 * 512, 2048, 0));
	KT_CHECK_EQ(bvp->v_numoutput, 1);
	for (int t = 0; t < hz && ramdisk_stats()->rs_pending != 0; t++)
		lwpworld::settle();
	KT_CHECK_EQ(ramdisk_callout_completions(), 1);
	KT_CHECK(all_bytes(disk + 16 * 512, 2048, 0x5c));
	KT_CHECK_EQ(bvp->v_numoutput, 0);
	{
		int s = splbio();
		struct buf *ib = incore(bvp, 16);
		KT_CHECK(ib != nullptr);
		if (ib != nullptr)
			KT_CHECK_EQ(ib->b_flags & (B_BUSY | B_DELWRI | B_ASYNC), 0);
		splx(s);
	}

	// A delayed write stays in memory; the synchronous write of it waits for the disk.
	KT_CHECK_EQ(bread(bvp, 24, 2048, NOCRED, &bp), 0);
	(void)ramdisk_callout_completions();
	memset(bp->b_data, 0x3e, 1024);
	bdwrite(bp);
	KT_CHECK(all_bytes(disk + 24 * 512, 1024, 0));
	bp = getblk(bvp, 24, 2048, 0, 0);
	KT_CHECK(bp->b_flags & B_DELWRI);
	KT_CHECK_EQ(bwrite(bp), 0);
	KT_CHECK_EQ(ramdisk_callout_completions(), 1);
	KT_CHECK(all_bytes(disk + 24 * 512, 1024, 0x3e));

	// A failed transfer reaches the reader as its error.
	ramdisk_fail_next(1, EIO);
	KT_CHECK_EQ(bread(bvp, 64, 2048, NOCRED, &bp), EIO);
	if (bp != nullptr)
		brelse(bp);

	KT_CHECK_EQ(vinvalbuf(bvp, 0, NOCRED, nullptr, 0, 0), 0);
	KT_CHECK(list_empty(&bvp->v_cleanblkhd) && list_empty(&bvp->v_dirtyblkhd));
	vrele(bvp);
	bio_stop();
}

/*
 * "ioflush", created as main creates it, writes a test file's delayed block within the
 * file delay (2 s here) plus the second a slot lasts, and the vnode leaves the wheel.
 */
void
bio_ioflush(int *failures)
{
	KT_CHECK_EQ(bio_start(), 0);
	if (!ioflush_started) {
		KT_CHECK_EQ(kthread_create1(sched_sync, nullptr, nullptr, "ioflush"), 0);
		ioflush_started = true;
	}
	for (int t = 0; t < 10 && updateproc == nullptr; t++)
		lwpworld::settle();
	KT_CHECK(updateproc != nullptr);
	if (updateproc != nullptr)
		KT_CHECK(strcmp(updateproc->p_comm, "ioflush") == 0);

	const int filedelay0 = filedelay;
	filedelay = 2;
	testfs_strategy_fn = ramdisk_dev_strategy;
	struct mount *mp = nullptr;
	KT_CHECK_EQ(testfs_mount_new(&mp), 0);
	struct vnode *vp = nullptr;
	if (mp != nullptr) {
		ino_t dir = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
		KT_CHECK_EQ(testfs_vget(mp, testfs_make(mp, dir, "late", VREG, 0644, NODEV),
		    &vp), 0);
	}
	if (vp != nullptr) {
		VOP_UNLOCK(vp, 0);
		struct buf *bp = getblk(vp, 40, 2048, 0, 0);
		memset(bp->b_data, 0x77, 2048);
		bdwrite(bp);
		KT_CHECK(vp->v_flag & VONWORKLST);
		const int t0 = hardclock_ticks;
		int t = 0;
		while (t < 4 * hz && (vp->v_flag & VONWORKLST)) {
			lwpworld::settle();
			t = hardclock_ticks - t0;
		}
		// Off the wheel once its write has started; the bytes land a tick later.
		KT_CHECK(!(vp->v_flag & VONWORKLST));
		for (int k = 0; k < hz && vp->v_numoutput != 0; k++)
			lwpworld::settle();
		KT_CHECK(all_bytes(disk + 40 * 512, 2048, 0x77));
		KT_CHECK(list_empty(&vp->v_dirtyblkhd));
		KT_CHECK_EQ(vp->v_numoutput, 0);
		// Not at once (the block waits for its slot), and within 2 s and one slot.
		KT_CHECK(t >= hz - 1 && t <= 3 * hz + 5);
		if (!(t >= hz - 1 && t <= 3 * hz + 5))
			printf("  written after %d ticks (hz %d)\n", t, hz);
		KT_CHECK(ramdisk_callout_completions() >= 1);
		vrele(vp);
	}
	if (mp != nullptr)
		KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
	testfs_strategy_fn = nullptr;
	filedelay = filedelay0;
	bio_stop();
}

namespace {

constexpr uint32_t UBASE = 0x00400000;
constexpr uint32_t UOFF = 100;
constexpr uint32_t ULEN = 8192;		// at page offset 100: three pages

struct {
	int setup_error;
	int read_error, write_error;
	uint32_t read_resid, write_resid;
	bool read_equal, write_equal;
	int wirings[3];
	int page_wires[3];
	int phys_entries, phys_entries_before;
	vsize_t phys_size;
	bool done;
} pr;

/* Through a character-device vnode of the disk, as a read or write of its raw node. */
int
raw_io(struct proc *p, uint32_t va, off_t off, int dir, uint32_t *resid)
{
	struct vnode *cvp = nullptr;
	int error = cdevvp(DEV, &cvp);
	if (error != 0 || cvp == nullptr)
		return error != 0 ? error : ENXIO;
	struct iovec iov = {reinterpret_cast<void *>(va), ULEN};
	struct uio uio = {&iov, 1, off, ULEN, UIO_USERSPACE, dir, p};
	(void)vn_lock(cvp, LK_EXCLUSIVE | LK_RETRY);
	error = dir == UIO_READ ? VOP_READ(cvp, &uio, 0, NOCRED) : VOP_WRITE(cvp, &uio, 0, NOCRED);
	VOP_UNLOCK(cvp, 0);
	vrele(cvp);
	*resid = uio.uio_resid;
	return error;
}

void
physio_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	for (int i = 0; i < 3; i++)
		if (userspace::map_page(vm, UBASE + i * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE) != 0)
			pr.setup_error = 1;
	if (pr.setup_error == 0) {
		pr.phys_entries_before = phys_map->nentries;
		if (uvmexp.wired_max == 0)
			uvmpd_tune();	// the page daemon's first step: the wiring limit
		// Disk bytes 4096.. into the user pages at offset 100.
		for (uint32_t i = 0; i < ULEN; i++)
			disk[4096 + i] = (uint8_t)(i ^ (i >> 8) ^ 0x5a);
		pr.read_error = raw_io(p, UBASE + UOFF, 4096, UIO_READ, &pr.read_resid);
		static uint8_t got[ULEN];
		(void)userspace::space_io(vm, UBASE + UOFF, got, ULEN, UIO_READ);
		pr.read_equal = memcmp(got, disk + 4096, ULEN) == 0;

		// And back out, from other user bytes, to disk bytes 65536..
		for (uint32_t i = 0; i < ULEN; i++)
			got[i] = (uint8_t)(i * 13 + 3);
		(void)userspace::space_io(vm, UBASE + UOFF, got, ULEN, UIO_WRITE);
		pr.write_error = raw_io(p, UBASE + UOFF, 65536, UIO_WRITE, &pr.write_resid);
		pr.write_equal = memcmp(got, disk + 65536, ULEN) == 0;

		struct vm_map *map = vmspace_map(vm);
		for (int i = 0; i < 3; i++) {
			const vaddr_t va = UBASE + i * PAGE_SIZE;
			struct uvm_map_entry *e = nullptr;
			vm_map_lock_read(map);
			pr.wirings[i] = uvm_map_lookup_entry(map, va, &e) ? e->wirings : -1;
			vm_map_unlock_read(map);
			paddr_t pa;
			struct vm_page *pg = pmap_extract(vm_map_pmap(map), va, &pa) ?
			    PHYS_TO_VM_PAGE(pa) : nullptr;
			pr.page_wires[i] = pg != nullptr ? pg->wire_count : -1;
		}
		pr.phys_entries = phys_map->nentries;
		pr.phys_size = phys_map->size;
	}
	pr.done = true;
	exit1(l, 0);
}

} // namespace

/*
 * physio from a process's kernel context into its own user pages: 8192 bytes at page
 * offset 100 span three pages; the data arrive and leave intact, and afterwards no page
 * is wired and phys_map holds nothing.
 */
void
bio_physio_user(int *failures)
{
	KT_CHECK_EQ(bio_start(), 0);
	memset(&pr, 0, sizeof pr);
	const int n0 = nprocs;
	struct proc *c = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, physio_start, nullptr, nullptr, &c), 0);
	if (c == nullptr) {
		bio_stop();
		return;
	}
	const pid_t cpid = c->p_pid;
	for (int t = 0; t < 500 && c->p_stat != SZOMB; t++)
		lwpworld::settle();
	KT_CHECK_EQ(c->p_stat, SZOMB);
	KT_CHECK(pr.done);
	KT_CHECK_EQ(pr.setup_error, 0);
	KT_CHECK_EQ(pr.read_error, 0);
	KT_CHECK_EQ(pr.read_resid, 0u);
	KT_CHECK(pr.read_equal);
	KT_CHECK_EQ(pr.write_error, 0);
	KT_CHECK_EQ(pr.write_resid, 0u);
	KT_CHECK(pr.write_equal);
	// Both transfers completed at interrupt level, one each (8192 is below MAXPHYS).
	KT_CHECK_EQ(ramdisk_callout_completions(), 2);
	for (int i = 0; i < 3; i++) {
		KT_CHECK_EQ(pr.wirings[i], 0);
		KT_CHECK_EQ(pr.page_wires[i], 0);
	}
	KT_CHECK_EQ(pr.phys_entries_before, 0);
	KT_CHECK_EQ(pr.phys_entries, 0);
	KT_CHECK_EQ(pr.phys_size, 0u);
	if (c->p_stat == SZOMB) {
		struct proc *z = nullptr;
		KT_CHECK_EQ(find_stopped_child(c->p_pptr, cpid, WNOHANG, &z), 0);
		if (z == c)
			proc_free(z);
	}
	KT_CHECK_EQ(nprocs, n0);
	bio_stop();
}

/*
 * A disk root from the RAM disk: the start-up's root mount opens the block device, mounts
 * the test type and keeps the device open; its blocks are read through the root vnode.
 */
void
bio_disk_root(int *failures)
{
	KT_CHECK_EQ(bio_start(), 0);
	static struct device rd;
	strlcpy(rd.dv_xname, "rd0", sizeof(rd.dv_xname));
	rd.dv_class = DV_DISK;
	struct device *saved_root = root_device;
	const dev_t saved_dev = rootdev;
	root_device = &rd;
	rootdev = DEV;
	mountroot = nullptr;
	rootvp = nullptr;
	KT_CHECK_EQ(vfs_mountroot(), 0);
	struct mount *mp = tailq_first(&mountlist);
	KT_CHECK(mp != nullptr && strcmp(mp->mnt_stat.f_fstypename, "testfs") == 0);
	KT_CHECK(rootvp != nullptr);
	if (rootvp != nullptr) {
		KT_CHECK(rootvp->v_type == VBLK && rootvp->v_rdev == DEV);
		KT_CHECK_EQ(rootvp->v_usecount, 1);
		memset(disk + 1024, 0x2d, 2048);
		struct buf *bp = nullptr;
		KT_CHECK_EQ(bread(rootvp, 2, 2048, NOCRED, &bp), 0);
		if (bp != nullptr) {
			KT_CHECK(all_bytes(reinterpret_cast<uint8_t *>(bp->b_data), 2048, 0x2d));
			brelse(bp);
		}
		KT_CHECK_EQ(ramdisk_callout_completions(), 1);
		KT_CHECK_EQ(vinvalbuf(rootvp, 0, NOCRED, nullptr, 0, 0), 0);
		(void)VOP_CLOSE(rootvp, FREAD, FSCRED, nullptr);
		vrele(rootvp);
		rootvp = nullptr;
	}
	if (mp != nullptr && mp->mnt_op == &testfs_vfsops)
		KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
	root_device = saved_root;
	rootdev = saved_dev;
	bio_stop();
}
