// The paging test image: main runs the kernel's start-up with the board's devices and
// the daemons, but no root and no process 1; then swap on wd0's partition b (a labelled
// disk of the runner's, the partition of type swap) and three address spaces filled with
// private anonymous memory, together 2.5 times the free memory at the start, each word a
// function of (space, page, word, generation), checked over two generations; the removal
// refused short of memory, then, with two spaces gone, the device removed with every page
// of the third coming back right. The runner gives the board 16 MB.
#include "ktest.h"
#include "user_space.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/syncer.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"
#include "dev/rnd.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_swapctl.h"
#include "uvm/uvm_vmspace.h"
#include "vorir/machdep.h"

namespace {

constexpr int WD_BMAJOR = 4;		/* wd's block row */
constexpr int SWAP_PART = 1;		/* partition b */
constexpr int SWAP_PAGES = 32 * 256;	/* the runner's 32 MB partition */
constexpr int NSPACES = 3;
constexpr vaddr_t BASE = 0x10000000;

uint32_t
pattern(int space, int page, int w, int gen)
{
	uint32_t x = (uint32_t)(space + 1) * 0x27d4eb2fu ^ (uint32_t)page * 0x9e3779b1u ^
	    (uint32_t)w * 0x85ebca6bu ^ (uint32_t)gen * 0xc2b2ae35u;
	return x ^ (x >> 13);
}

uint32_t buf[PAGE_SIZE / 4];

/* The first bad word of the page, or -1. */
int
check_page(struct vmspace *vm, int space, int page, int gen)
{
	if (userspace::space_io(vm, (uint32_t)(BASE + (vaddr_t)page * PAGE_SIZE), buf, PAGE_SIZE,
	    UIO_READ) != 0)
		return 0;
	for (int w = 0; w < (int)(PAGE_SIZE / 4); w++)
		if (buf[w] != pattern(space, page, w, gen))
			return w;
	return -1;
}

int
write_page(struct vmspace *vm, int space, int page, int gen)
{
	for (int w = 0; w < (int)(PAGE_SIZE / 4); w++)
		buf[w] = pattern(space, page, w, gen);
	return userspace::space_io(vm, (uint32_t)(BASE + (vaddr_t)page * PAGE_SIZE), buf,
	    PAGE_SIZE, UIO_WRITE);
}

struct vnode *swap_vp;

void
daemons_running(int *failures)
{
	KT_CHECK(uvm.daemon_proc != nullptr);
	KT_CHECK(uvm.aiodone_proc != nullptr);
	if (uvm.daemon_proc != nullptr)
		KT_CHECK_EQ(strcmp(uvm.daemon_proc->p_comm, "pagedaemon"), 0);
	if (uvm.aiodone_proc != nullptr)
		KT_CHECK_EQ(strcmp(uvm.aiodone_proc->p_comm, "aiodoned"), 0);
}

void
swap_on_wd0b(int *failures)
{
	KT_CHECK_EQ(bdevvp(makedev(WD_BMAJOR, SWAP_PART), &swap_vp), 0);
	if (swap_vp == nullptr)
		return;
	KT_CHECK_EQ(swapctl_vnode(curlwp->l_proc, SWAPCTL_ADD, swap_vp, "/dev/wd0b",
	    sizeof "/dev/wd0b", 0), 0);
	/* The first page of a disk region holds no slot. */
	KT_CHECK_EQ(uvmexp.swpages, SWAP_PAGES - 1);
	KT_CHECK_EQ(uvmexp.nswapdev, 1);
}

void
pressure_over_three_spaces(int *failures)
{
	if (uvmexp.nswapdev != 1)
		return;
	const int per = uvmexp.free * 5 / 2 / NSPACES;
	struct vmspace *vms[NSPACES];
	for (int s = 0; s < NSPACES; s++) {
		vms[s] = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
		vaddr_t va = BASE;
		KT_CHECK_EQ(uvm_map(&vms[s]->vm_map, &va, (vsize_t)per * PAGE_SIZE, nullptr,
		    UVM_UNKNOWN_OFFSET, 0, UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL,
		    INH_COPY, UVM_ADV_NORMAL, UVM_FLAG_FIXED | UVM_FLAG_COW)), 0);
	}
	const int pageouts = uvmexp.pd_pageouts, gets = uvmexp.nswget;
	int bad = -1;
	/* The spaces take turns a page at a time; each pass checks the last generation first. */
	for (int gen = 1; gen <= 2 && bad < 0; gen++)
		for (int p = 0; p < per && bad < 0; p++)
			for (int s = 0; s < NSPACES && bad < 0; s++) {
				if (gen > 1 && check_page(vms[s], s, p, gen - 1) >= 0)
					bad = s * per + p;
				else if (write_page(vms[s], s, p, gen) != 0)
					bad = s * per + p;
			}
	KT_CHECK_EQ(bad, -1);
	KT_CHECK(uvmexp.pd_pageouts > pageouts);
	KT_CHECK(uvmexp.nswget > gets);
	KT_CHECK(uvmexp.swpginuse > 0);
	printf("paging: %d pages in %d spaces, %d page-outs, %d swap reads\n", per * NSPACES,
	    NSPACES, uvmexp.pd_pageouts - pageouts, uvmexp.nswget - gets);

	/*
	 * 2.5 times the free memory cannot all be resident: the removal fails short of
	 * memory with the device still in use, and every page is still right.
	 */
	vref(swap_vp);
	KT_CHECK_EQ(swapctl_vnode(curlwp->l_proc, SWAPCTL_REMOVE, swap_vp, nullptr, 0, 0), ENOMEM);
	vrele(swap_vp);
	KT_CHECK_EQ(uvmexp.nswapdev, 1);
	int kept = -1;
	for (int p = 0; p < per && kept < 0; p++)
		for (int s = 0; s < NSPACES && kept < 0; s++)
			if (check_page(vms[s], s, p, 2) >= 0)
				kept = s * per + p;
	KT_CHECK_EQ(kept, -1);

	/* Two spaces gone take their slots with them; the rest fits in memory. */
	for (int s = 1; s < NSPACES; s++)
		uvmspace_free(vms[s]);
	KT_CHECK(uvmexp.swpginuse <= per);
	vref(swap_vp);
	KT_CHECK_EQ(swapctl_vnode(curlwp->l_proc, SWAPCTL_REMOVE, swap_vp, nullptr, 0, 0), 0);
	vrele(swap_vp);
	KT_CHECK_EQ(uvmexp.swpginuse, 0);
	KT_CHECK_EQ(uvmexp.swpgonly, 0);
	KT_CHECK_EQ(uvmexp.nswapdev, 0);
	int after = -1;
	for (int p = 0; p < per && after < 0; p++)
		if (check_page(vms[0], 0, p, 2) >= 0)
			after = p;
	KT_CHECK_EQ(after, -1);
	uvmspace_free(vms[0]);
}

const ktest::Case cases[] = {
	{ "daemons_running", daemons_running },
	{ "swap_on_wd0b", swap_on_wd0b },
	{ "pressure_over_three_spaces", pressure_over_three_spaces },
};

/* The paging cases run in their own thread, as process 1 would, while lwp0 schedules. */
void
run_paging_cases(void *)
{
	int passed = 0, failed = 0;
	printf("paging tests\n");
	ktest::run_cases(cases, &passed, &failed);
	printf("%d passed, %d failed\n", passed, failed);
	cpu_reboot(RB_HALT, nullptr);
}

} // namespace

KERNEL_ASMLINKAGE void main(void);

void
main(void)
{
	lwp0.l_cpu = &cpu_info_store;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	curlwp = &lwp0;

	consinit();
	uvm_init();
	cpu_startup();
	callout_startup();
	bufinit();
	evcnt_init();
	rnd_init();
	sysctl_init();
	procinit();
	filedesc_init();
	proc0_init();
	proc0_limits();
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	lwp0.l_addr = proc0paddr;
	proc0.p_vmspace = &vmspace0;
	proc0_stats();
	rqinit();
	uvm_init_limits(&proc0);
	vfs_size_vnodes((uint32_t)physmem);
	vfsinit();
	configure();
	signal_init();
	proc0.p_sigacts = &sigacts0;
	siginit(&proc0);
	schedcpu_start();
	kthread_run_deferred_queue();
	while (config_pending)
		(void)tsleep(&config_pending, PWAIT, "cfpend", 0);
	config_finalize();

	uvm_swap_init();
	if (kthread_create1(uvm_pageout, nullptr, nullptr, "pagedaemon"))
		panic("fork pagedaemon");
	if (kthread_create1(sched_sync, nullptr, nullptr, "ioflush"))
		panic("fork syncer");
	if (kthread_create1(uvm_aiodone_daemon, nullptr, &uvm.aiodone_proc, "aiodoned"))
		panic("fork aiodoned");
	if (kthread_create1(run_paging_cases, nullptr, nullptr, "paging"))
		panic("fork paging");
	uvm_scheduler();
}
