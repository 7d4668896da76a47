// The paging test image: main runs the kernel's start-up with the board's devices and
// the daemons, but no root; then swap on wd0's partition b (a labelled disk of the
// runner's, the partition of type swap), a swapctl program, and three harness processes
// that fill private anonymous memory, together 2.5 times the free memory at the start,
// and suspend themselves; the removal refused short of memory, then, with two of them
// gone, the device removed with every page of the third coming back right. The programs
// run from the in-memory file stand-in. The runner gives the board 16 MB.
#include "ktest.h"
#include "paging_images.h"
#include "common/vnode_standin.h"
#include "user_space.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/fcntl.h"
#include "kern/cred.h"
#include "machine/intr.h"
#include "kern/file.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/resource.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/uio.h"
#include "kern/wait.h"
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
#include "kern/sysent.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"
#include "dev/rnd.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_aobj.h"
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

/* Descriptors 0-2 of the programs: what they write goes to the console. */
int
con_write(struct file *, off_t *, struct uio *uio, struct ucred *, int)
{
	char text[128];
	while (uio->uio_resid > 0) {
		size_t n = uio->uio_resid < sizeof(text) - 1 ? uio->uio_resid : sizeof(text) - 1;
		if (int error = uiomove(text, (int)n, uio); error != 0)
			return error;
		text[n] = '\0';
		printf("%s", text);
	}
	return 0;
}

int con_read(struct file *, off_t *, struct uio *, struct ucred *, int) { return 0; }
int con_ioctl(struct file *, u_long, void *, struct proc *) { return ENOTTY; }
int con_poll(struct file *, int events, struct proc *) { return events & (POLLOUT | POLLWRNORM); }
int con_stat(struct file *, struct stat *, struct proc *) { return 0; }
int con_close(struct file *, struct proc *) { return 0; }
int con_kqfilter(struct file *, struct knote *) { return EINVAL; }

const struct fileops con_ops = {con_read, con_write, con_ioctl, fnullop_fcntl, con_poll,
    con_stat, con_close, con_kqfilter};

constexpr uint32_t ARGS = 0x10000000;

struct Program {
	const char *path;
	char arg1[16];		/* empty: no argument */
};

/* The forked process: descriptors 0-2 on the console, then the exec of its program. */
void
program_start(void *arg)
{
	const Program *pr = static_cast<const Program *>(arg);
	struct lwp *l = curlwp;
	struct file *fp;
	int fd;
	register_t rv[2];
	if (falloc(l->l_proc, &fp, &fd) != 0 || fd != 0)
		exit1(l, 120 << 8);
	fp->f_flags = FF_READ | FF_WRITE;
	fp->f_type = FT_MISC;
	fp->f_ops = &con_ops;
	fp->f_data = nullptr;
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, l->l_proc);
	struct sys_dup2_args d1 = {0, 1}, d2 = {0, 2};
	if (sys_dup2(l, &d1, rv) != 0 || sys_dup2(l, &d2, rv) != 0)
		exit1(l, 121 << 8);
	/* Page: argv at 0, envp at 12, the strings from 64. */
	uint8_t page[128] = {};
	const size_t plen = strlen(pr->path) + 1, alen = strlen(pr->arg1) + 1;
	const uint32_t path = ARGS + 64, arg1 = path + (uint32_t)plen;
	memcpy(page + 64, pr->path, plen);
	memcpy(page + 64 + plen, pr->arg1, alen);
	const uint32_t vec[4] = {path, alen > 1 ? arg1 : 0, 0, 0};
	memcpy(page, vec, sizeof(vec));
	if (userspace::map_page(l->l_proc->p_vmspace, ARGS, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(l->l_proc->p_vmspace, ARGS, page, sizeof(page), UIO_WRITE) != 0)
		exit1(l, 122 << 8);
	struct sys_execve_args a = {path, ARGS, ARGS + 12};
	if (sys_execve(l, &a, rv) != EJUSTRETURN)
		exit1(l, 123 << 8);
}

Program progs[NSPACES + 1];

struct proc *
start_program(int i, const char *path, int arg, int *failures)
{
	progs[i].path = path;
	progs[i].arg1[0] = '\0';
	if (arg >= 0)
		snprintf(progs[i].arg1, sizeof progs[i].arg1, "%d", arg);
	struct proc *p = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, program_start, &progs[i], nullptr, &p),
	    0);
	return p;
}

void
nap()
{
	static int chan;
	(void)tsleep(&chan, PWAIT, "paging", hz / 20 + 1);
}

/* The program's wait status once it ended (reaped), -1 if it did not within the bound. */
int
reap(struct proc *p, int *failures)
{
	for (int t = 0; t < 20000 && p->p_stat != SZOMB; t++)
		nap();
	KT_CHECK_EQ(p->p_stat, SZOMB);
	if (p->p_stat != SZOMB)
		return -1;
	const int status = p->p_xstat;
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(initproc, p->p_pid, WNOHANG, &c), 0);
	if (c == p)
		proc_free(c);
	return status;
}

/* The filler's suspended LWP (its other one waits on a pipe), or null. */
struct lwp *
suspended_lwp(struct proc *p)
{
	if (p->p_stat == SZOMB)
		return nullptr;
	for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
	    l = list_next(l, &lwp::l_sibling))
		if (l->l_stat == LSSUSPENDED)
			return l;
	return nullptr;
}

bool
suspended(struct proc *p)
{
	return p->p_stat == SZOMB || suspended_lwp(p) != nullptr;
}

void
resume(struct proc *p)
{
	const int s = splhigh();
	if (struct lwp *l = suspended_lwp(p); l != nullptr)
		lwp_continue(l);
	splx(s);
}

/*
 * Slots held by the signal trampoline's object. Every exec maps it and it is never freed;
 * its page is an anonymous object's like any other, so the daemon may have written it
 * out, and a removal refused short of memory may have brought it in and seen it go out
 * again.
 */
int
trampoline_slots()
{
	struct uvm_object *const uobj = emul_vorlix_object;
	if (uobj == nullptr)
		return 0;
	int n = 0;
	for (int i = 0; i < reinterpret_cast<struct uvm_aobj *>(uobj)->ao_pages; i++)
		n += uao_find_swslot(uobj, i) != 0;
	return n;
}

void
programs_ready(int *failures)
{
	/*
	 * Process 1, which is never told to exec: the parent the programs' ends are reported
	 * to (process 0 does not wait for children).
	 */
	KT_CHECK(initproc == nullptr);
	fork_init();
	KT_CHECK(initproc != nullptr);
	KT_CHECK_EQ(exec_init(1), 0);
	limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = 2 << 20;
	limit0.pl_rlimit[RLIMIT_DATA].rlim_cur = 64 << 20;
	vnstandin::reset();
	vnstandin::add({"/bin/filler", paging_progs::filler, sizeof(paging_progs::filler), VREG,
	    0555, 0, 0, 1, 0, 0});
	vnstandin::add({"/bin/swapinfo", paging_progs::swapinfo, sizeof(paging_progs::swapinfo),
	    VREG, 0555, 0, 0, 1, 0, 0});
}

/* swapctl from a program: the count, the one record, and a user refused. */
void
swapctl_program(int *failures)
{
	/* Without the device there is nothing to ask about: that is a failure, not a pass. */
	KT_CHECK_EQ(uvmexp.nswapdev, 1);
	if (uvmexp.nswapdev != 1)
		return;
	struct proc *p = start_program(NSPACES, "/bin/swapinfo", -1, failures);
	if (p != nullptr)
		KT_CHECK_EQ(reap(p, failures), 0);
}

/*
 * Three processes of private anonymous memory, together 2.5 times the free memory at the
 * start, fill and check it over two generations and suspend themselves. With all of it
 * mapped the removal cannot bring every page back and is refused (ENOMEM) with the device
 * still in use. Two are then resumed: they check their memory and exit, freeing pages and
 * slots; what the third holds fits in memory, so the removal now brings it all back, and
 * the third, resumed, finds every word of the last generation.
 */
void
harness_processes(int *failures)
{
	KT_CHECK_EQ(uvmexp.nswapdev, 1);
	if (uvmexp.nswapdev != 1)
		return;
	const int per = uvmexp.free * 5 / 2 / NSPACES;
	const int pageouts = uvmexp.pd_pageouts, gets = uvmexp.nswget;
	struct proc *ps[NSPACES];
	for (int s = 0; s < NSPACES; s++)
		ps[s] = start_program(s, "/bin/filler", per, failures);
	for (int s = 0; s < NSPACES; s++)
		if (ps[s] == nullptr)
			return;
	for (int t = 0; t < 40000; t++) {
		bool all = true;
		for (int s = 0; s < NSPACES; s++)
			all = all && suspended(ps[s]);
		if (all)
			break;
		nap();
	}
	for (int s = 0; s < NSPACES; s++) {
		KT_CHECK(ps[s]->p_stat != SZOMB);
		KT_CHECK(suspended(ps[s]));
	}
	KT_CHECK(uvmexp.pd_pageouts > pageouts);
	KT_CHECK(uvmexp.nswget > gets);
	KT_CHECK(uvmexp.swpginuse > 0);
	printf("paging: %d pages in %d processes, %d page-outs, %d swap reads\n", per * NSPACES,
	    NSPACES, uvmexp.pd_pageouts - pageouts, uvmexp.nswget - gets);

	vref(swap_vp);
	KT_CHECK_EQ(swapctl_vnode(curlwp->l_proc, SWAPCTL_REMOVE, swap_vp, nullptr, 0, 0), ENOMEM);
	vrele(swap_vp);
	KT_CHECK_EQ(uvmexp.nswapdev, 1);

	for (int s = 1; s < NSPACES; s++) {
		resume(ps[s]);
		KT_CHECK_EQ(reap(ps[s], failures), 0);
	}
	/*
	 * Page-outs of the reaped processes still in flight give their slots back only at
	 * completion; once they are done, what is left is the third's: its array, and its own
	 * data and stack pages; besides it only the trampoline's page, shared by every process
	 * and kept for good, may be in swap.
	 */
	for (int t = 0; t < 400 && uvmexp.paging > 0; t++)
		nap();
	KT_CHECK_EQ(uvmexp.paging, 0);
	struct vmspace *const vm3 = ps[0]->p_vmspace;
	const int tramp = trampoline_slots();
	KT_CHECK(uvmexp.swpginuse <= per + vm3->vm_data_pages + vm3->vm_stack_pages + tramp);
	vref(swap_vp);
	KT_CHECK_EQ(swapctl_vnode(curlwp->l_proc, SWAPCTL_REMOVE, swap_vp, nullptr, 0, 0), 0);
	vrele(swap_vp);
	KT_CHECK_EQ(uvmexp.swpginuse, 0);
	KT_CHECK_EQ(uvmexp.swpgonly, 0);
	KT_CHECK_EQ(uvmexp.nswapdev, 0);
	resume(ps[0]);
	KT_CHECK_EQ(reap(ps[0], failures), 0);
}

const ktest::Case cases[] = {
	{ "daemons_running", daemons_running },
	{ "swap_on_wd0b", swap_on_wd0b },
	{ "programs_ready", programs_ready },
	{ "swapctl_program", swapctl_program },
	{ "harness_processes", harness_processes },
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
