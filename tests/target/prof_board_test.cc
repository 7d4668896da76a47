// profil on the board: a process turns on profiling of its own text and spins in a loop;
// the statistics clock's samples land in the counters of the loop's instructions and in
// no other. The counters are read at the process's exit, before its space goes.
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
#include "machine/vmparam.h"

// profil(0x10000000, 256, text start, 0x10000): one 16-bit counter per 2 bytes of text.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl uprof_user\n.globl uprof_loop\n.globl uprof_loop_end\n.globl uprof_user_end\n"
    "uprof_user:\n"
    "	bal 0f\n nop\n"
    "0:	addiu $5, $31, -8\n"			// the text's start
    "	lui $4, 0x1000\n"
    "	move $6, $5\n"
    "	li $5, 256\n"
    "	lui $7, 0x1\n"
    "	li $2, 44\n syscall\n"
    "	lui $8, 0x40\n"
    "uprof_loop:\n"
    "	addiu $8, $8, -1\n"
    "	bnez $8, uprof_loop\n"
    "	nop\n"
    "uprof_loop_end:\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "uprof_user_end:\n"
    ".set pop\n");
extern "C" char uprof_user[], uprof_loop[], uprof_loop_end[], uprof_user_end[];

namespace {

// The text, counter and stack pages of the process. UBUF must stay equal to the 0x1000 that the
// program loads with lui as its counter buffer.
constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t UBUF = 0x10000000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t USP = USTACK + PAGE_SIZE - 64;

// Shared by the hook, the new process and the test. 128 counters of 2 bytes make the 256 bytes
// passed to profil.
struct {
	int setup_error, read_error;
	struct proc *main;
	uint16_t counters[128];
} pb;

void
prof_exit_seen(struct proc *p, void *)
{
	// The hook is called for other exiting processes too. pb.main is filled in only after fork1
	// returns, so the child must not exit before that, or its counters are never copied.
	if (p != pb.main)
		return;
	pb.read_error = userspace::space_io(p->p_vmspace, UBUF, pb.counters, sizeof pb.counters,
	    UIO_READ);
}

void
prof_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	const size_t len = (size_t)(uprof_user_end - uprof_user);
	uint16_t zero[128] = {};
	// The first step that fails ends the chain. Only one page is mapped for the text, hence the
	// length test.
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::map_page(vm, UBUF, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, uprof_user, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, UBUF, zero, sizeof zero, UIO_WRITE) != 0) {
		pb.setup_error = 1;
		// Exits with status 0, like a good run, so only setup_error tells the two apart.
		exit1(l, 0);
	}
	userspace::enter_user(l, USP, UCODE);
}

} // namespace

void
profil_spinning_program(int *failures)
{
	KT_CHECK(initproc != nullptr);
	if (initproc == nullptr)
		return;
	memset(&pb, 0, sizeof pb);
	void *const hook = exithook_establish(prof_exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, prof_start, nullptr, nullptr, &m), 0);
	pb.main = m;
	// A bounded wait: a child that never exits fails the SZOMB check below instead of hanging the
	// run.
	for (int t = 0; m != nullptr && t < 5000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	// Removed before the early return, so the hook is gone on both paths.
	exithook_disestablish(hook);
	if (m == nullptr)
		return;
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(m->p_xstat, 0);
	KT_CHECK_EQ(pb.setup_error, 0);
	KT_CHECK_EQ(pb.read_error, 0);
	// Ten 4-byte instructions precede the loop and three form it, so lo is 40, hi is 52 and
	// counters 20 to 25 count as inside.
	const uint32_t lo = (uint32_t)(uprof_loop - uprof_user);
	const uint32_t hi = (uint32_t)(uprof_loop_end - uprof_user);
	uint32_t inside = 0, outside = 0;
	for (uint32_t i = 0; i < 128; i++) {
		const uint32_t byte = 2 * i;
		if (byte >= lo && byte < hi)
			inside += pb.counters[i];
		else
			outside += pb.counters[i];
	}
	// Also fails if the hook never copied the counters, since pb starts zeroed.
	KT_CHECK(inside > 0);
	KT_CHECK_EQ(outside, 0u);
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(initproc, m->p_pid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
}
