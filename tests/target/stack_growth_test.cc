// A kernel copy into a process's stack region takes the same page fault as the process's
// own access: a copyout into a stack page not touched yet brings it in and grows the
// recorded stack size, exactly as a user store there would.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/wait.h"
#include "machine/vmparam.h"

namespace {

constexpr uint32_t DEEP = USRSTACK - 3 * PAGE_SIZE;	// three pages down, never touched

struct {
	int setup_error;
	int pages_before, pages_after, pages_again;
	int copy_result, copy_again;
	uint32_t read_back;
} sg;

// In the new process's kernel context: its stack region, one mapping of three pages
// below USRSTACK, none of them resident; then the copies and the process's end.
void
stack_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	vm->vm_stack_pages = 1;
	vaddr_t va = DEEP;
	if (uvm_map(vmspace_map(vm), &va, 3 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_COPY, UVM_ADV_NORMAL,
		UVM_FLAG_FIXED | UVM_FLAG_COW)) != 0) {
		sg.setup_error = 1;
		exit1(l, 0);
	}
	sg.pages_before = vm->vm_stack_pages;
	const uint32_t word = 0x5eed0001;
	sg.copy_result = copyout(&word, reinterpret_cast<void *>(DEEP + 16), 4);
	sg.pages_after = vm->vm_stack_pages;
	sg.read_back = userspace::space_word(vm, DEEP + 16);
	// A copy above the recorded size leaves it alone.
	sg.copy_again = copyout(&word, reinterpret_cast<void *>(USRSTACK - PAGE_SIZE + 8), 4);
	sg.pages_again = vm->vm_stack_pages;
	exit1(l, 0);
}

} // namespace

void
exception_copyout_grows_stack(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	memset(&sg, 0, sizeof sg);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, stack_start, nullptr, nullptr, &m), 0);
	if (m == nullptr)
		return;
	const pid_t pid = m->p_pid;
	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(sg.setup_error, 0);
	KT_CHECK_EQ(sg.pages_before, 1);
	KT_CHECK_EQ(sg.copy_result, 0);
	KT_CHECK_EQ(sg.pages_after, 3);		/* USRSTACK down to the copied page */
	KT_CHECK_EQ(sg.read_back, 0x5eed0001u);
	KT_CHECK_EQ(sg.copy_again, 0);
	KT_CHECK_EQ(sg.pages_again, 3);

	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, pid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
}
