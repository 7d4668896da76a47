// The pid table on the board, where a slot word mixes 32-bit record addresses and odd
// free values: the seeded walk against its model, from the table main set up. Also the
// start-up steps of the kernel's main that the test and bench images run themselves.
#include "ktest.h"
#include "kern/filedesc.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/sysctl.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"
#include "vorir/machdep.h"
#include "../common/proc_walk.h"

void
proc_pid_table_walk(int *failures)
{
	// Process 0 alone in a fresh table of 32 slots: the walk's first ids are 1, 2, 3...
	KT_CHECK_EQ(pid_tbl_mask, 31u);
	KT_CHECK(list_first(&allproc) == &proc0);
	KT_CHECK(list_next(&proc0, &proc::p_list) == nullptr);

	static const struct {
		uint32_t seed;
		u_int mask;	/* the table after the walk */
	} rows[] = {
		{ 20261227u, 127u },	/* grows twice from 32 slots */
		{ 0x5eedu, 127u },	/* on the grown table */
	};
	for (const auto &r : rows) {
		procworld::WalkResult res = procworld::pid_table_walk(r.seed, 3000);
		if (res.why != nullptr)
			printf("  seed %u, step %d: %s\n", (unsigned)r.seed, res.step, res.why);
		KT_CHECK(res.why == nullptr);
		KT_CHECK_EQ(res.mask, r.mask);
		KT_CHECK_EQ(pid_max, 30000);
		KT_CHECK(list_first(&allproc) == &proc0);
		KT_CHECK(list_next(&proc0, &proc::p_list) == nullptr);
	}
	KT_CHECK(p_find(0, PFIND_UNLOCK) == &proc0);
}

/*
 * The first steps of the kernel's own main: lwp0 running, then the virtual-memory
 * start-up, cpu_startup's submaps and process 0's address space, so the cases run on
 * kernel malloc, pools and maps over real pages.
 */
void
vm_startup(void)
{
	lwp0.l_cpu = &cpu_info_store;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	curlwp = &lwp0;
	uvm_init();
	cpu_startup();
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	proc0.p_vmspace = &vmspace0;
}

/* What main does for process 0 after the VM start-up, up to the run queues. */
void
proc0_setup(void)
{
	sysctl_init();
	procinit();
	filedesc_init();
	proc0_init();
	proc0_limits();
	lwp0.l_addr = proc0paddr;
	proc0_stats();
	rqinit();
}

/*
 * Process 0's signal actions and the scheduler's once-a-second tick, on the callouts the clock cases set up; sleeping is
 * allowed from here on, as once main has configured the devices.
 */
void
sched_startup(void)
{
	signal_init();
	proc0.p_sigacts = &sigacts0;
	siginit(&proc0);
	schedcpu_start();
	cold = 0;
}
