// Fork, exit and wait from user mode through the native system-call table: a process made
// by fork1 builds its own text and stack pages, as exec would, and enters a MIPS routine
// that takes a user id of its own, forks children which exit with chosen statuses, and
// waits for them by pid, by group and for any. What the routine saw stays in its stack
// page, which an exit hook reads before the space goes; the process ends as init's zombie
// and is reaped on init's behalf.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/wait.h"
#include "machine/cache.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/vmparam.h"

// The routine. s0: its record on the stack (what the kernel left there and what it
// writes back, offsets as in struct Record below); s1: the child's index; s2: how many
// children; s4: its own pid. Only s-registers are trusted across a call.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl ufork_prog\n.globl ufork_prog_end\n"
    "ufork_prog:\n"
    "	move $16, $29\n"
    "	li $4, 1000\n li $2, 23\n syscall\n"		// setuid(1000)
    "	sw $2, 0xd0($16)\n sw $7, 0xd4($16)\n"
    "	li $2, 20\n syscall\n"				// getpid: pid, parent's pid
    "	sw $2, 0xd8($16)\n sw $3, 0xdc($16)\n"
    "	move $20, $2\n"
    "	lw $18, 0($16)\n"
    "	li $17, 0\n"
    "1:	li $2, 2\n syscall\n"				// fork
    "	bnez $3, 3f\n nop\n"				// v1 set: the child
    "	sll $8, $17, 3\n sll $9, $17, 2\n addu $8, $8, $9\n addu $8, $8, $16\n"
    "	sw $2, 0x40($8)\n sw $3, 0x44($8)\n sw $7, 0x48($8)\n"
    "	addiu $17, $17, 1\n"
    "	bne $17, $18, 1b\n nop\n"
    // wait4(pid, &status, options, 0): the second child by pid, then the caller's
    // group, then any twice, then any with none left, then an option bit of no meaning.
    "	lw $4, 0x4c($16)\n addiu $5, $16, 0x88\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0x80($16)\n sw $7, 0x84($16)\n"
    "	li $4, 0\n addiu $5, $16, 0x94\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0x8c($16)\n sw $7, 0x90($16)\n"
    "	li $4, -1\n addiu $5, $16, 0xa0\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0x98($16)\n sw $7, 0x9c($16)\n"
    "	li $4, -1\n addiu $5, $16, 0xac\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0xa4($16)\n sw $7, 0xa8($16)\n"
    "	li $4, -1\n addiu $5, $16, 0xb8\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0xb0($16)\n sw $7, 0xb4($16)\n"
    "	li $4, -1\n addiu $5, $16, 0xc4\n li $6, 16\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0xbc($16)\n sw $7, 0xc0($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n"		// exit(0)
    "	break\n"
    // The child: fork's words must be (0, 1) and its parent the caller; then it exits
    // with its chosen status, or with a mark naming what was wrong.
    "3:	bnez $2, 4f\n nop\n"
    "	li $2, 20\n syscall\n"
    "	bne $3, $20, 5f\n nop\n"
    "	sll $8, $17, 2\n addu $8, $8, $16\n lw $4, 4($8)\n"
    "	li $2, 1\n syscall\n"
    "	break\n"
    "4:	li $4, 0xee\n li $2, 1\n syscall\n break\n"
    "5:	li $4, 0xef\n li $2, 1\n syscall\n break\n"
    "ufork_prog_end:\n"
    ".set pop\n");

extern "C" char ufork_prog[], ufork_prog_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;	// the stack's top page
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 512;	// the routine's sp
constexpr uid_t UID = 1000;
constexpr int NCHILD = 4;
constexpr int NWAIT = 6;
constexpr uint32_t UNSET = 0xa5a5a5a5;

// The routine's stack record; the offsets are the ones its code uses.
struct Record {
	uint32_t nchild;			// 0x00
	uint32_t status[NCHILD];		// 0x04
	uint32_t pad0[11];
	struct { uint32_t v0, v1, a3; } fork[NCHILD];		// 0x40
	uint32_t pad1[4];
	struct { uint32_t v0, a3, status; } wait[NWAIT];	// 0x80
	uint32_t pad2[2];
	uint32_t setuid_v0, setuid_a3;		// 0xd0
	uint32_t pid, ppid;			// 0xd8
};
static_assert(offsetof(Record, fork) == 0x40 && offsetof(Record, wait) == 0x80 &&
    offsetof(Record, setuid_v0) == 0xd0 && offsetof(Record, pid) == 0xd8);

// Exit statuses of the children: a plain one, 0, the largest, and one wider than the
// eight bits the status word keeps.
constexpr uint32_t kStatus[NCHILD] = { 0, 3, 255, 0x1234 };

// What the exit hook saw of each process of the case as it ended.
struct Exit {
	pid_t pid, ppid;
	uid_t ruid;
};
struct {
	struct proc *main;
	int setup_error;
	Exit exits[NCHILD + 1];
	int nexits;
	int parent_asleep;		// children that ended while it slept in "wait"
	Record rec;			// the main process's record at its exit
	int rec_error;
	u_int main_nstopchild;		// at its exit: all children collected
	bool main_childless;
	int nprocs_at_exit, uid_procs_at_exit;
} uf;

void
exit_seen(struct proc *p, void *)
{
	struct proc *m = uf.main;
	if (m == nullptr || (p != m && p->p_pptr != m) || uf.nexits == NCHILD + 1)
		return;
	uf.exits[uf.nexits++] = { p->p_pid, p->p_pptr->p_pid, p->p_cred->p_ruid };
	if (p != m) {
		struct lwp *ml = list_first(&m->p_lwps);
		if (ml != nullptr && ml->l_stat == LSSLEEP && ml->l_wchan == m &&
		    strcmp(ml->l_wmesg, "wait") == 0)
			uf.parent_asleep++;
		return;
	}
	uf.rec_error = userspace::space_io(p->p_vmspace, URECORD, &uf.rec, sizeof uf.rec,
	    UIO_READ);
	uf.main_nstopchild = p->p_nstopchild;
	uf.main_childless = list_empty(&p->p_children);
	uf.nprocs_at_exit = nprocs;
	uf.uid_procs_at_exit = lwpworld::uid_procs(UID);
}

// The forked process's first steps in the kernel, as exec would leave it: text and stack
// pages, the record, and a frame that returns to the routine.
void
ufork_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;

	Record rec;
	memset(&rec, 0xa5, sizeof rec);
	rec.nchild = NCHILD;
	for (int i = 0; i < NCHILD; i++)
		rec.status[i] = kStatus[i];
	const size_t len = (size_t)(ufork_prog_end - ufork_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, ufork_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		uf.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

} // namespace

/*
 * The routine's fork, exit and wait calls, checked against the status word (exit code in
 * bits 8-15), the result words of fork and wait, and the process counts, which are back
 * where they were once the process itself is reaped.
 */
void
user_fork_exit_wait(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	const int n0 = nprocs, u0 = lwpworld::uid_procs(0), k0 = lwpworld::uid_procs(UID);
	const u_int z0 = init->p_nstopchild;
	memset(&uf, 0, sizeof uf);
	void *const hook = exithook_establish(exit_seen, nullptr);

	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, ufork_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return;
	}
	uf.main = m;
	const pid_t mpid = m->p_pid;
	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(uf.setup_error, 0);
	if (m->p_stat != SZOMB)
		return;

	const Record &rec = uf.rec;
	KT_CHECK_EQ(uf.rec_error, 0);
	KT_CHECK_EQ(rec.setuid_v0, 0u);
	KT_CHECK_EQ(rec.setuid_a3, 0u);
	KT_CHECK_EQ(rec.pid, (uint32_t)mpid);
	KT_CHECK_EQ(rec.ppid, 0u);		// forked from process 0

	// Fork's words in the parent: (child pid, 0), no error; every pid new.
	for (int i = 0; i < NCHILD; i++) {
		KT_CHECK(rec.fork[i].v0 > 0 && rec.fork[i].v0 != (uint32_t)mpid);
		KT_CHECK_EQ(rec.fork[i].v1, 0u);
		KT_CHECK_EQ(rec.fork[i].a3, 0u);
		for (int j = 0; j < i; j++)
			KT_CHECK(rec.fork[j].v0 != rec.fork[i].v0);
	}

	// The first wait names the second child; the next three take the rest, each once,
	// with its status in bits 8-15. Then ECHILD, then EINVAL; neither writes the status.
	KT_CHECK_EQ(rec.wait[0].v0, rec.fork[1].v0);
	bool taken[NCHILD] = {};
	for (int w = 0; w < NCHILD; w++) {
		KT_CHECK_EQ(rec.wait[w].a3, 0u);
		int i = 0;
		while (i < NCHILD && rec.fork[i].v0 != rec.wait[w].v0)
			i++;
		if (i == NCHILD || taken[i]) {
			printf("  wait %d: pid %u is not an uncollected child\n", w,
			    (unsigned)rec.wait[w].v0);
			++*failures;
			continue;
		}
		taken[i] = true;
		KT_CHECK_EQ(rec.wait[w].status, (kStatus[i] & 0xff) << 8);
	}
	const uint32_t refused[] = { ECHILD, EINVAL };
	for (int k = 0; k < 2; k++) {
		KT_CHECK_EQ(rec.wait[NCHILD + k].v0, refused[k]);
		KT_CHECK_EQ(rec.wait[NCHILD + k].a3, 1u);
		KT_CHECK_EQ(rec.wait[NCHILD + k].status, UNSET);
	}

	// Each child ended under the caller with its user id; the caller last, after it had
	// collected them all, with only itself left of the case.
	KT_CHECK_EQ(uf.nexits, NCHILD + 1);
	bool ended[NCHILD] = {};
	for (int e = 0; e < uf.nexits; e++) {
		const Exit &x = uf.exits[e];
		KT_CHECK_EQ(x.ruid, UID);
		if (e == uf.nexits - 1) {
			KT_CHECK_EQ(x.pid, mpid);
			KT_CHECK_EQ(x.ppid, 0);
			continue;
		}
		KT_CHECK_EQ(x.ppid, mpid);
		int i = 0;
		while (i < NCHILD && rec.fork[i].v0 != (uint32_t)x.pid)
			i++;
		KT_CHECK(i < NCHILD && !ended[i]);
		if (i < NCHILD)
			ended[i] = true;
	}
	// The parent reaches its first wait within a few instructions of its last fork, before
	// any child has run: at least that wait slept until a child's exit woke it.
	KT_CHECK(uf.parent_asleep >= 1);
	KT_CHECK_EQ(uf.main_nstopchild, 0u);
	KT_CHECK(uf.main_childless);
	KT_CHECK_EQ(uf.nprocs_at_exit, n0 + 1);
	KT_CHECK_EQ(uf.uid_procs_at_exit, 1);

	// Process 0 does not wait: the zombie is init's, with exit status 0.
	KT_CHECK(m->p_pptr == init);
	KT_CHECK_EQ(m->p_xstat, 0);
	KT_CHECK_EQ(init->p_nstopchild, z0 + 1);
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
	KT_CHECK_EQ(nprocs, n0);
	KT_CHECK_EQ(lwpworld::uid_procs(0), u0);
	KT_CHECK_EQ(lwpworld::uid_procs(UID), k0);
	KT_CHECK_EQ(init->p_nstopchild, z0);
	KT_CHECK(lwpworld::run_queues_consistent());
}
