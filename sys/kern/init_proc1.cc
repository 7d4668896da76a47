/*
 * The start-up's process steps: the fork of process 1 and its kernel half up to the
 * release by main, and the time stamps every process gets once the clock is set.
 */
#include "dev/cons.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/fork.h"
#include "kern/namei.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "machine/cpu.h"
#include "machine/intr.h"

KERNEL_BEGIN

int start_init_exec;

const char *const initpaths[] = { "/sbin/init", "/sbin/oinit", "/sbin/init.bak", nullptr };

/* The argument page of process 1, and where its strings grow down from. */
constexpr uint32_t INIT_ARGPAGE = 0x7fffe000u;
constexpr uint32_t INIT_ARGTOP = INIT_ARGPAGE + PAGE_SIZE;

void
check_console_node(struct proc *p)
{
	struct lookup_request nd{};
	nd.path = "/dev/console";
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = FOLLOW;
	nd.component.proc = p;
	nd.component.cred = p->p_cred->pc_ucred;
	int error = namei(&nd);
	if (error == 0)
		vrele(nd.vp);
	else if (error == ENOENT)
		printf("warning: no /dev/console\n");
	else
		printf("warning: lookup /dev/console: error %d\n", error);
}

bool
init_path_fits(size_t len, bool single)
{
	/* The flag argument, the path and its zero, the rounding to 8, then the 12-byte vector. */
	uint32_t top = INIT_ARGTOP - (single ? 3u : 0u);
	if (len >= PAGE_SIZE)
		return false;
	uint32_t b = (top - (uint32_t)(len + 1)) & ~7u;
	return b >= INIT_ARGPAGE + 12;
}

namespace {

/* Step 4: the page the argument strings and vector are built in. */
void
init_map_argpage(struct proc *p)
{
	vaddr_t addr = INIT_ARGPAGE;
	if (uvm_map(&p->p_vmspace->vm_map, &addr, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_AMAPNOW | UVM_FLAG_COW)) != 0)
		panic("init: couldn't allocate argument space");
	p->p_vmspace->vm_stack_limit_addr = INIT_ARGPAGE;
}

/*
 * Step 5.3: "-s" (single user) at the top, the path below it, the vector {last
 * component, "-s", null} below the path at an 8-byte boundary; its address.
 */
uint32_t
init_build_args(const char *path, uint32_t *upath)
{
	uint32_t top = INIT_ARGTOP, flagarg = 0;
	if (boothowto & RB_SINGLE) {
		static const char flag[3] = {'-', 's', '\0'};
		top -= sizeof(flag);
		(void)copyout(flag, uaddr_ptr(top), sizeof(flag));
		flagarg = top;
	}
	size_t len = strlen(path);
	uint32_t ucp = top - (uint32_t)(len + 1);
	(void)copyout(path, uaddr_ptr(ucp), len + 1);
	*upath = ucp;
	const char *slash = strrchr(path, '/');
	uint32_t arg0 = slash != nullptr ? ucp + (uint32_t)(slash + 1 - path) : ucp;

	uint32_t b = ucp & ~7u;
	uint32_t argv = b - 12;
	uint32_t w = argv;
	(void)suword(uaddr_ptr(w), (long)arg0);
	w += 4;
	if (flagarg != 0) {
		(void)suword(uaddr_ptr(w), (long)flagarg);
		w += 4;
	}
	(void)suword(uaddr_ptr(w), 0);
	return argv;
}

} // namespace

void
initproc_start(void *arg)
{
	struct lwp *l = static_cast<struct lwp *>(arg);
	struct proc *p = l->l_proc;

	strlcpy(p->p_comm, "init", sizeof(p->p_comm));
	while (start_init_exec == 0)
		(void)tsleep(&start_init_exec, PWAIT, "initexec", 0);

	check_console_node(p);
	init_map_argpage(p);

	char line[129];
	for (int i = 0;;) {
		const char *path;
		if (boothowto & RB_ASKNAME) {
			printf("init path");
			if (initpaths[i] != nullptr)
				printf(" (default %s)", initpaths[i]);
			printf(": ");
			(void)cngetsn(line, 128);
			if (line[0] != '\0')
				path = line;
			else {
				path = initpaths[i];
				if (path == nullptr)
					continue;
				i++;
			}
		} else {
			path = initpaths[i];
			if (path == nullptr) {
				printf("init: not found\n");
				panic("no init");
			}
			i++;
		}

		/* A path the page cannot hold would be written below it. */
		if (!init_path_fits(strlen(path), (boothowto & RB_SINGLE) != 0)) {
			printf("init: path of %u bytes too long for the argument page\n",
			    (unsigned)strlen(path));
			continue;
		}

		uint32_t upath;
		uint32_t argv = init_build_args(path, &upath);
		if (path != initpaths[0] || (boothowto & RB_ASKNAME))
			printf("init: trying %s\n", path);

		struct sys_execve_args args = { upath, argv, 0 };
		register_t retval[2];
		int error = sys_execve(l, &args, retval);
		/* The fork return path then enters the new program. */
		if (error == 0 || error == EJUSTRETURN)
			return;
		printf("exec %s: error %d\n", path, error);
	}
}

void
fork_init(void)
{
	if (fork1(&lwp0, 0, SIGCHLD, nullptr, 0, initproc_start, nullptr, nullptr, &initproc))
		panic("fork init");
}

void
stamp_processes(void)
{
	proclist_lock_read();
	int s = splhigh();
	for (struct proc *p = list_first(&allproc); p != nullptr; p = list_next(p, &proc::p_list)) {
		KASSERT((p->p_flag & P_MARKER) == 0);
		mono_time = boottime = time;
		p->p_stats->pst_start = mono_time;
		for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
		    l = list_next(l, &lwp::l_sibling))
			if (l->l_cpu != nullptr)
				l->l_cpu->spc_runtime = time;
		p->p_rtime = {0, 0};
	}
	splx(s);
	proclist_unlock_read();
}

KERNEL_END
