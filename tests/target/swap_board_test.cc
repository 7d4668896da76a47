// Paging on the board: swap on the RAM test disk (major 100, completed from a callout as a
// disk interrupt would), "pagedaemon" and "aiodoned" started as main starts them, most
// free memory held so that an anonymous region of 2.5 times what is left must be paged
// out, every word written and checked through uvm_io over two generations, then the
// device removed with everything coming back.
#include "ktest.h"
#include "user_space.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/sched.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_pglist.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_swapctl.h"
#include "uvm/uvm_vmspace.h"
#include "../common/ramdisk_dev.h"

void vfs_start_once();

namespace {

constexpr int DISK_PAGES = 1024;	/* 4 MB of swap */
constexpr int LEFT = 120;		/* free pages above the daemon's target */
constexpr vaddr_t BASE = 0x10000000;

uint32_t
pattern(int page, int w, int gen)
{
	uint32_t x = (uint32_t)page * 0x9e3779b1u ^ (uint32_t)w * 0x85ebca6bu ^
	    (uint32_t)gen * 0xc2b2ae35u;
	return x ^ (x >> 13);
}

uint32_t buf[PAGE_SIZE / 4];

/* The first bad word's page and index, or -1: every word checked against gen. */
int
check_page(struct vmspace *vm, int page, int gen)
{
	if (userspace::space_io(vm, (uint32_t)(BASE + (vaddr_t)page * PAGE_SIZE), buf, PAGE_SIZE,
	    UIO_READ) != 0)
		return 0;
	for (int w = 0; w < (int)(PAGE_SIZE / 4); w++)
		if (buf[w] != pattern(page, w, gen))
			return w;
	return -1;
}

int
write_page(struct vmspace *vm, int page, int gen)
{
	for (int w = 0; w < (int)(PAGE_SIZE / 4); w++)
		buf[w] = pattern(page, w, gen);
	return userspace::space_io(vm, (uint32_t)(BASE + (vaddr_t)page * PAGE_SIZE), buf,
	    PAGE_SIZE, UIO_WRITE);
}

} // namespace

void
swap_board_pressure(int *failures)
{
	vfs_start_once();
	if (bufpool.pr_wchan == nullptr)
		bufinit();
	if (swapdev_vp == nullptr)
		uvm_swap_init();
	vaddr_t disk = uvm_km_alloc1(kernel_map, (vsize_t)DISK_PAGES * PAGE_SIZE, true);
	KT_CHECK(disk != 0);
	if (disk == 0)
		return;
	ramdisk_attach(reinterpret_cast<void *>(disk), (size_t)DISK_PAGES * PAGE_SIZE);
	ramdisk_complete_from_callout(1);
	KT_CHECK_EQ(ramdisk_devsw_attach(), 0);
	struct vnode *vp = nullptr;
	KT_CHECK_EQ(bdevvp(makedev(RAMDISK_MAJOR, 0), &vp), 0);

	if (uvm.daemon_proc == nullptr) {
		KT_CHECK_EQ(kthread_create1(uvm_pageout, nullptr, nullptr, "pagedaemon"), 0);
		KT_CHECK_EQ(kthread_create1(uvm_aiodone_daemon, nullptr, &uvm.aiodone_proc,
		    "aiodoned"), 0);
		while (uvm.daemon_proc == nullptr)
			(void)tsleep(&lbolt, PVM, "swapwait", 1);
	}
	KT_CHECK_EQ(swapctl_vnode(curlwp->l_proc, SWAPCTL_ADD, vp, "rd0b", sizeof "rd0b", 0), 0);
	KT_CHECK_EQ(uvmexp.swpages, DISK_PAGES - 1);

	/* Hold all but LEFT pages above the target: the region is 2.5 times those. */
	pglist held;
	tailq_init(&held);
	int hold = uvmexp.free - uvmexp.free_target - LEFT;
	KT_CHECK(hold > 0);
	if (hold > 0)
		KT_CHECK_EQ(uvm_pglistalloc((psize_t)hold * PAGE_SIZE, 0, ~(paddr_t)0, PAGE_SIZE, 0,
		    &held, hold, 1), 0);
	const int npages = (uvmexp.free - uvmexp.free_target) * 5 / 2;
	KT_CHECK(npages < DISK_PAGES / 2);

	struct vmspace *vm = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
	vaddr_t va = BASE;
	KT_CHECK_EQ(uvm_map(&vm->vm_map, &va, (vsize_t)npages * PAGE_SIZE, nullptr,
	    UVM_UNKNOWN_OFFSET, 0, UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL,
	    INH_COPY, UVM_ADV_NORMAL, UVM_FLAG_FIXED | UVM_FLAG_COW)), 0);

	int pageouts = uvmexp.pd_pageouts, gets = uvmexp.nswget;
	int bad_page = -1, bad_word = -1;
	for (int gen = 1; gen <= 2 && bad_page < 0; gen++)
		for (int p = 0; p < npages && bad_page < 0; p++) {
			/* Each pass checks the last generation first. */
			int w = gen > 1 ? check_page(vm, p, gen - 1) : -1;
			if (w >= 0 || write_page(vm, p, gen) != 0) {
				bad_page = p;
				bad_word = w;
			}
		}
	KT_CHECK_EQ(bad_page, -1);
	KT_CHECK_EQ(bad_word, -1);
	KT_CHECK(uvmexp.pd_pageouts > pageouts);
	KT_CHECK(uvmexp.nswget > gets);
	KT_CHECK(uvmexp.swpginuse > 0);

	/* Memory back, then the removal brings every page in; the data is still right. */
	if (hold > 0)
		uvm_pglistfree(&held);
	vref(vp);
	KT_CHECK_EQ(swapctl_vnode(curlwp->l_proc, SWAPCTL_REMOVE, vp, nullptr, 0, 0), 0);
	vrele(vp);
	KT_CHECK_EQ(uvmexp.swpginuse, 0);
	KT_CHECK_EQ(uvmexp.swpgonly, 0);
	KT_CHECK_EQ(uvmexp.nswapdev, 0);
	int after = -1;
	for (int p = 0; p < npages && after < 0; p++)
		if (check_page(vm, p, 2) >= 0)
			after = p;
	KT_CHECK_EQ(after, -1);

	uvmspace_free(vm);
	vrele(vp);
	ramdisk_complete_from_callout(0);
	ramdisk_devsw_detach();
	uvm_km_free(kernel_map, disk, (vsize_t)DISK_PAGES * PAGE_SIZE);
}
