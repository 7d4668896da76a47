// Fork, exit and wait on the board with the real u-areas and address spaces: process 1
// forked as main forks it runs to its "initexec" sleep; kernel threads and a plain child
// are created, run, sleep and end, and their zombies, which go to init, are reaped on
// init's behalf. The export nodes list process 1 and a kernel thread, and read a
// child's argument strings out of its own address space.
#include "ktest.h"
#include "lwp_world.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/proc_export.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/sysctl.h"
#include "kern/wait.h"
#include "machine/locore.h"
#include "lib/kernel-support/byteorder.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

namespace {

struct {
	int ran;	// children that reached their sleep
	int go;		// lwp0 lets them end
} kt;

void
kt_wait_for_go()
{
	kt.ran++;
	wakeup(&kt.ran);
	while (kt.go == 0)
		(void)tsleep(&kt.go, PWAIT, "ktwait", 0);
}

// The children's argument points at their exit status: fork hands a null argument over
// as the new LWP itself.
void
kt_body(void *arg)
{
	kt_wait_for_go();
	kthread_exit(*static_cast<const int *>(arg));
}

void
plain_child(void *arg)
{
	kt_wait_for_go();
	exit1(curlwp, *static_cast<const int *>(arg) << 8);
}

const int kStatusZero = 0;

uint8_t rec[2 * PROC_EXPORT_SIZE];

} // namespace

/*
 * Process 1 as main forks it: a child of process 0 with an address space and a u-area of
 * its own; once it runs it is named "init" and sleeps on start_init_exec.
 */
void
fork_process1(int *failures)
{
	KT_CHECK(initproc == nullptr);
	const int n0 = nprocs, u0 = lwpworld::uid_procs(0);
	fork_init();
	struct proc *p = initproc;
	KT_CHECK(p != nullptr);
	if (p == nullptr)
		return;
	struct lwp *l = list_first(&p->p_lwps);
	KT_CHECK_EQ(nprocs, n0 + 1);
	KT_CHECK_EQ(lwpworld::uid_procs(0), u0 + 1);
	KT_CHECK(p->p_pptr == &proc0);
	KT_CHECK(list_first(&proc0.p_children) == p);
	KT_CHECK_EQ(p->p_exitsig, SIGCHLD);
	KT_CHECK(p->p_vmspace != nullptr && p->p_vmspace != &vmspace0);
	KT_CHECK(l != nullptr && l->l_addr != 0 && l->l_addr != proc0paddr);
	KT_CHECK_EQ(p->p_nlwps, 1);

	lwpworld::settle();
	KT_CHECK_EQ(strcmp(p->p_comm, "init"), 0);
	KT_CHECK_EQ(p->p_stat, SACTIVE);
	if (l != nullptr) {
		KT_CHECK_EQ(l->l_stat, LSSLEEP);
		KT_CHECK(l->l_wchan == &start_init_exec);
		KT_CHECK(l->l_wmesg != nullptr && strcmp(l->l_wmesg, "initexec") == 0);
	}
	KT_CHECK(curlwp == &lwp0);
	KT_CHECK(lwpworld::run_queues_consistent());
}

/*
 * Kernel threads (status 0, status 2, a name cut to 15 characters) and a child with an
 * address space of its own (exit 3) run to a sleep, end, become init's zombies and are
 * reaped on its behalf; the process counts return to where they were.
 */
void
fork_exit_reap(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;

	static const struct {
		bool kthread;
		const char *name;
		int status;
		const char *comm;
		uint16_t xstat;
	} rows[] = {
		{ true, "ktzero", 0, "ktzero", 0x000 },
		{ true, "kttwo", 2, "kttwo", 0x200 },
		{ true, "kthread-with-a-long-name", 0, "kthread-with-a-", 0x000 },
		{ false, nullptr, 3, "swapper", 0x300 },
	};
	constexpr int N = sizeof rows / sizeof rows[0];
	struct proc *child[N] = {};

	const int n0 = nprocs, u0 = lwpworld::uid_procs(0);
	const u_int z0 = init->p_nstopchild;
	memset(&kt, 0, sizeof kt);
	for (int i = 0; i < N; i++) {
		int error;
		if (rows[i].kthread)
			error = kthread_create1(kt_body, const_cast<int *>(&rows[i].status), &child[i],
			    "%s", rows[i].name);
		else
			error = fork1(&lwp0, 0, SIGCHLD, nullptr, 0, plain_child,
			    const_cast<int *>(&rows[i].status), nullptr, &child[i]);
		KT_CHECK_EQ(error, 0);
		if (error != 0 || child[i] == nullptr)
			return;
	}
	KT_CHECK_EQ(nprocs, n0 + N);
	KT_CHECK_EQ(lwpworld::uid_procs(0), u0 + N);

	for (int i = 0; i < N; i++) {
		struct proc *p = child[i];
		struct lwp *l = list_first(&p->p_lwps);
		KT_CHECK_EQ(strcmp(p->p_comm, rows[i].comm), 0);
		KT_CHECK(p->p_pptr == &proc0);
		KT_CHECK(l != nullptr && l->l_addr != 0);
		for (int j = 0; j < i; j++)
			KT_CHECK(child[j]->p_pid != p->p_pid &&
			    list_first(&child[j]->p_lwps)->l_addr != l->l_addr);
		if (rows[i].kthread) {
			KT_CHECK_EQ(p->p_flag & (P_SYSTEM | P_NOCLDWAIT), P_SYSTEM | P_NOCLDWAIT);
			KT_CHECK(p->p_vmspace == &vmspace0);
		} else {
			KT_CHECK_EQ(p->p_flag & P_SYSTEM, 0);
			KT_CHECK(p->p_vmspace != nullptr && p->p_vmspace != &vmspace0);
		}
	}

	// All run to their sleep, then end.
	lwpworld::wait_for(&kt.ran, N);
	for (int i = 0; i < N; i++) {
		struct lwp *l = list_first(&child[i]->p_lwps);
		KT_CHECK(l != nullptr && l->l_stat == LSSLEEP && strcmp(l->l_wmesg, "ktwait") == 0);
	}
	kt.go = 1;
	wakeup(&kt.go);
	lwpworld::settle();

	// Process 0 does not wait for its children: the zombies are init's.
	for (int i = 0; i < N; i++) {
		struct proc *p = child[i];
		KT_CHECK_EQ(p->p_stat, SZOMB);
		KT_CHECK(p->p_pptr == init);
		KT_CHECK_EQ(p->p_xstat, rows[i].xstat);
	}
	KT_CHECK_EQ(init->p_nstopchild, z0 + N);
	KT_CHECK_EQ(nprocs, n0 + N);

	// Reaped on init's behalf, each by its pid; then nothing is left to wait for.
	for (int i = 0; i < N; i++) {
		struct proc *c = nullptr;
		KT_CHECK_EQ(find_stopped_child(init, child[i]->p_pid, WNOHANG, &c), 0);
		KT_CHECK(c == child[i]);
		if (c != child[i])
			return;
		proc_free(c);
	}
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, -1, WNOHANG, &c), ECHILD);
	KT_CHECK_EQ(nprocs, n0);
	KT_CHECK_EQ(lwpworld::uid_procs(0), u0);
	KT_CHECK_EQ(init->p_nstopchild, z0);
	KT_CHECK(lwpworld::run_queues_consistent());
}

/*
 * kern.proc2 and kern.lwp for process 1 asleep in "initexec" and a kernel thread asleep
 * in "ktwait", read as a kernel caller.
 */
void
proc_export_init_threads(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	memset(&kt, 0, sizeof kt);
	struct proc *t = nullptr;
	KT_CHECK_EQ(kthread_create1(kt_body, const_cast<int *>(&kStatusZero), &t, "ktexport"), 0);
	if (t == nullptr)
		return;
	lwpworld::wait_for(&kt.ran, 1);

	static const struct {
		bool init;
		const char *comm, *wmesg;
		uint32_t system;
	} rows[] = {
		{ true, "init", "initexec", 0 },
		{ false, "ktexport", "ktwait", P_SYSTEM },
	};
	for (const auto &r : rows) {
		struct proc *p = r.init ? init : t;
		const int byid[] = { CTL_KERN, KERN_PROC2, KERN_PROC_PID, (int)p->p_pid,
		    (int)PROC_EXPORT_SIZE, 2 };
		size_t len = sizeof rec;
		KT_CHECK_EQ(old_sysctl(byid, 6, rec, &len, nullptr, 0, nullptr), 0);
		KT_CHECK_EQ(len, PROC_EXPORT_SIZE);
		KT_CHECK_EQ(load_le64(rec + 16), (uint64_t)(uintptr_t)p);
		KT_CHECK_EQ(load_le32(rec + 116), (uint32_t)p->p_pid);
		KT_CHECK_EQ(load_le32(rec + 120), 0u);	// parent: process 0
		KT_CHECK_EQ(load_le32(rec + 112) & P_SYSTEM, r.system);
		KT_CHECK(memcmp(rec + 368, r.comm, strlen(r.comm) + 1) == 0);
		KT_CHECK_EQ(rec[360], LSSLEEP);
		KT_CHECK(memcmp(rec + 392, r.wmesg, strlen(r.wmesg)) == 0);
		KT_CHECK_EQ(load_le64(rec + 616), 1u);
		KT_CHECK_EQ(load_le64(rec + 632), (uint64_t)SACTIVE);

		const int lwps_of[] = { CTL_KERN, KERN_LWP, (int)p->p_pid, (int)LWP_EXPORT_SIZE, 2 };
		len = sizeof rec;
		KT_CHECK_EQ(old_sysctl(lwps_of, 5, rec, &len, nullptr, 0, nullptr), 0);
		KT_CHECK_EQ(len, LWP_EXPORT_SIZE);
		KT_CHECK_EQ(load_le64(rec + 16), (uint64_t)(uintptr_t)list_first(&p->p_lwps));
		KT_CHECK_EQ(load_le32(rec + 32), 1u);
		KT_CHECK_EQ(rec[56], PWAIT);
		KT_CHECK_EQ(rec[58], LSSLEEP);
		KT_CHECK(memcmp(rec + 64, r.wmesg, strlen(r.wmesg)) == 0);
		KT_CHECK_EQ(load_le64(rec + 72),
		    (uint64_t)(uintptr_t)(r.init ? (void *)&start_init_exec : (void *)&kt.go));
	}

	kt.go = 1;
	wakeup(&kt.go);
	lwpworld::settle();
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, t->p_pid, WNOHANG, &c), 0);
	if (c == t)
		proc_free(c);
}

namespace {

// Two pages of the child's own space; its argument strings cross from the first into the
// second, so they come through two reads of the space.
constexpr vaddr_t kArgBase = 0x7fffd000;
constexpr vaddr_t kArgStrings = kArgBase + PAGE_SIZE - 4;
constexpr vaddr_t kEnvStrings = kArgBase + PAGE_SIZE + 0x100;
const char kArgv[] = "init\0-s";	// with its terminator: two strings, 8 bytes
const char kEnv[] = "HOME=/";

struct {
	int ready, go;
	int map_error, copy_error;
} pa;

// What exec would leave for the new program: the string locations record at the base
// (vector address and count for the arguments, then for the environment), the vectors,
// the strings; copied out through the child's own map.
void
args_child(void *)
{
	struct proc *p = curlwp->l_proc;
	vaddr_t va = kArgBase;
	pa.map_error = uvm_map(&p->p_vmspace->vm_map, &va, 2 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET,
	    0, UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_AMAPNOW | UVM_FLAG_COW));
	if (pa.map_error == 0) {
		const uint32_t rec[4] = { (uint32_t)kArgBase + 16, 2, (uint32_t)kArgBase + 24, 1 };
		const uint32_t vec[4] = { (uint32_t)kArgStrings, (uint32_t)kArgStrings + 5,
			(uint32_t)kEnvStrings, 0 };
		void *const base = reinterpret_cast<void *>(kArgBase);
		pa.copy_error = copyout(rec, base, sizeof rec);
		if (pa.copy_error == 0)
			pa.copy_error = copyout(vec, reinterpret_cast<uint8_t *>(base) + 16, sizeof vec);
		if (pa.copy_error == 0)
			pa.copy_error = copyout(kArgv, reinterpret_cast<void *>(kArgStrings), sizeof kArgv);
		if (pa.copy_error == 0)
			pa.copy_error = copyout(kEnv, reinterpret_cast<void *>(kEnvStrings), sizeof kEnv);
		p->p_psstr = (uint32_t)kArgBase;
		p->p_psargv = 0;
		p->p_psnargv = 4;
		p->p_psenv = 8;
		p->p_psnenv = 12;
	}
	pa.ready = 1;
	wakeup(&pa.ready);
	while (pa.go == 0)
		(void)tsleep(&pa.go, PWAIT, "argwait", 0);
	exit1(curlwp, 0);
}

} // namespace

/*
 * kern.proc_args of a child with an address space of its own, read by a kernel caller
 * through uvm_io: the arguments (across a page boundary), their count, the environment,
 * and a buffer that cuts the arguments.
 */
void
proc_args_own_space(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	memset(&pa, 0, sizeof pa);
	struct proc *c = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, args_child, &pa, nullptr, &c), 0);
	if (c == nullptr)
		return;
	lwpworld::wait_for(&pa.ready, 1);
	KT_CHECK_EQ(pa.map_error, 0);
	KT_CHECK_EQ(pa.copy_error, 0);

	static const struct {
		int type;
		size_t buflen;
		const char *want;
		size_t wantlen;
	} rows[] = {
		{ KERN_PROC_ARGV, 64, kArgv, sizeof kArgv },
		{ KERN_PROC_ENV, 64, kEnv, sizeof kEnv },
		{ KERN_PROC_ARGV, 6, kArgv, 6 },
		{ KERN_PROC_NARGV, 4, "\2\0\0\0", 4 },
		{ KERN_PROC_NENV, 4, "\1\0\0\0", 4 },
	};
	for (const auto &r : rows) {
		const int name[] = { CTL_KERN, KERN_PROC_ARGS, (int)c->p_pid, r.type };
		memset(rec, 0xa5, 80);
		size_t len = r.buflen;
		KT_CHECK_EQ(old_sysctl(name, 4, rec, &len, nullptr, 0, nullptr), 0);
		KT_CHECK_EQ(len, r.wantlen);
		KT_CHECK(memcmp(rec, r.want, r.wantlen) == 0);
		KT_CHECK_EQ(rec[r.wantlen], 0xa5);
	}

	pa.go = 1;
	wakeup(&pa.go);
	lwpworld::settle();
	KT_CHECK_EQ(c->p_stat, SZOMB);
	struct proc *z = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, c->p_pid, WNOHANG, &z), 0);
	if (z == c)
		proc_free(z);
}
