// The machine-independent start-up sequence, entered from the board start-up with the
// console, memory map, message buffer and lwp0's u-area ready.
#include "kern/acct.h"
#include "kern/filedesc.h"
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/buf.h"
#include "kern/syncer.h"
#include "kern/exec.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/evcnt.h"
#include "kern/kthread.h"
#include "kern/lkm.h"
#include "kern/domain.h"
#include "kern/mbuf.h"
#include "kern/msg.h"
#include "kern/sem.h"
#include "kern/shm.h"
#include "kern/mount.h"
#include "kern/socket.h"
#include "kern/param.h"
#include "kern/reboot.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "kern/sysctl.h"
#include "kern/time.h"
#include "kern/tty.h"
#include "net/if.h"
#include "nfs/nfs_var.h"
#include "dev/rnd.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_vmspace.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_swap.h"
#include "machine/vmparam.h"
#include "vorir/machdep.h"

KERNEL_BEGIN

KERNEL_ASMLINKAGE void main(void);

namespace {

void bind_lwp0()
{
	lwp0.l_cpu = &cpu_info_store;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	curlwp = &lwp0;
}

} // namespace

void
main(void)
{
	bind_lwp0();

	consinit();
	printf("%s", copyright);

	/*
	 * Each initialiser may rely on everything before it. The virtual-memory start-up
	 * comes before cpu_startup and the buffer cache, sockets and terminals between the
	 * steps below, as those subsystems join the kernel.
	 */
	uvm_init();
	cpu_startup();
	callout_startup();
	bufinit();
	mbinit();
	soinit();
	evcnt_init();
	tty_init();
	rnd_init();
	sysctl_init();
	procinit();
	lkm_init();
	filedesc_init();

	/* Process 0 around lwp0: its lists and fields, limits, u-area and statistics. */
	proc0_init();
	proc0_limits();
	/* Process 0 and the kernel threads run on the kernel pmap over the user range. */
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	lwp0.l_addr = proc0paddr;
	proc0.p_vmspace = &vmspace0;
	proc0_stats();

	rqinit();
	uvm_init_limits(&proc0);
	nfs_init();

	/* The vnode target grows with the memory; the VFS layer precedes the devices. */
	vfs_size_vnodes((uint32_t)physmem);
	vfsinit();
	configure();	/* the board's device tree; the clock starts */
	ubc_init();	/* the file-cache windows, colour-matched to the caches just sized */

	/* System V IPC: shared memory, semaphores and message queues get their tables here. */
	shminit();
	seminit();
	msginit();

	/* Pseudo-devices, in table order; rows of drivers not in the kernel are empty. */
	for (const struct pdevinit *pdev = pdevinit; pdev->pdev_name != nullptr; pdev++)
		if (pdev->pdev_attach != nullptr)
			(*pdev->pdev_attach)(pdev->pdev_count);

	/*
	 * The interfaces' watchdog and event hook point, the protocol families, then each
	 * family's data on the interfaces attached so far, at the network level as their
	 * initialisers expect.
	 */
	int s = splnet();
	ifinit();
	domaininit();
	if_attachdomain();
	splx(s);

	/* Accounting is off until acct names a file. */
	acct_init();

	/* Signals: the action pool and process 0's actions, from which every process's come. */
	signal_init();
	proc0.p_sigacts = &sigacts0;
	siginit(&proc0);

	/* The once-a-second scheduler tick, from its callout from here on. */
	schedcpu_start();

	/* Process 1, which sleeps until the end of the start-up releases it. */
	fork_init();

	/* Kernel threads asked for during configuration, then the end of configuration. */
	kthread_run_deferred_queue();
	while (config_pending)
		(void)tsleep(&config_pending, PWAIT, "cfpend", 0);
	config_finalize();

	/*
	 * The root: chosen, mounted (asking the operator until a mount succeeds), the clock
	 * checked against its time stamp, its vnode the first current directory. A board
	 * with no root device at all skips the mount and halts below instead of starting
	 * process 1 on nothing.
	 */
	const bool root = cpu_root_device_exists();
	if (root) {
		start_rootconf();
		start_mountroot();
		start_rootfstime();
		start_rootvnode();
		start_cwd();
	} else {
		cpu_dumpconf();
		inittodr_chip();
	}

	/* The time stamps of every process. */
	stamp_processes();

	uvm_swap_init();

	/* The page daemon, the syncer and the completion daemon of pager I/O. */
	if (kthread_create1(uvm_pageout, nullptr, nullptr, "pagedaemon"))
		panic("fork pagedaemon");
	if (kthread_create1(sched_sync, nullptr, nullptr, "ioflush"))
		panic("fork syncer");
	if (kthread_create1(uvm_aiodone_daemon, nullptr, &uvm.aiodone_proc, "aiodoned"))
		panic("fork aiodoned");

	/* The executable formats and their emulations. */
	exec_init(1);

	if (!root)
		cpu_reboot(RB_HALT, nullptr);

	/* Process 1 runs its program; from here on only reboot(2) or a panic stops the system. */
	start_init_exec = 1;
	wakeup(&start_init_exec);

	uvm_scheduler();
}

KERNEL_END
