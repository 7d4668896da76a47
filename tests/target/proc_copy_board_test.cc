// Copies into and out of another process's space on the board: a child maps a page and
// fills it, then blocks; the test reads the page through copyin_proc and writes a word
// through copyout_proc, and the child, woken, finds that word with its own load.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "kern/wait.h"

namespace {

constexpr uint32_t VA = 0x00500000;

struct {
	int setup_error;
	volatile int blocked, woken;
	uint32_t seen;		/* the word the child loads after the test wrote it */
} pc;

void
copy_child(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	if (userspace::map_page(vm, VA, VM_PROT_READ | VM_PROT_WRITE) != 0) {
		pc.setup_error = 1;
		exit1(l, 0);
	}
	for (uint32_t i = 0; i < PAGE_SIZE / 4; i++) {
		const uint32_t w = 0xc0de0000 | i;
		if (copyout(&w, reinterpret_cast<void *>(VA + 4 * i), 4) != 0)
			pc.setup_error = 2;
	}
	pc.blocked = 1;
	while (!pc.woken)
		(void)tsleep(&pc, PWAIT, "pcopy", 0);
	if (copyin(reinterpret_cast<const void *>(VA + 0x100), &pc.seen, 4) != 0)
		pc.setup_error = 3;
	exit1(l, 0);
}

} // namespace

void
proc_copy_other_space(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	memset(&pc, 0, sizeof pc);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, copy_child, nullptr, nullptr, &m), 0);
	if (m == nullptr)
		return;
	for (int t = 0; t < 500 && !pc.blocked; t++)
		lwpworld::settle();
	KT_CHECK_EQ(pc.setup_error, 0);
	KT_CHECK_EQ(pc.blocked, 1);

	/* Across the page's middle and into its last word. */
	uint32_t got[4] = {};
	KT_CHECK_EQ(copyin_proc(m, reinterpret_cast<const void *>(VA + PAGE_SIZE - 16), got,
	    sizeof got), 0);
	for (uint32_t i = 0; i < 4; i++)
		KT_CHECK_EQ(got[i], 0xc0de0000u | (PAGE_SIZE / 4 - 4 + i));
	const uint32_t w = 0x0b5e55ed;
	KT_CHECK_EQ(copyout_proc(m, &w, reinterpret_cast<void *>(VA + 0x100), 4), 0);
	/* Outside the page: uvm_io's refusal; nothing to move: 0 without looking. */
	KT_CHECK(copyin_proc(m, reinterpret_cast<const void *>(VA + PAGE_SIZE), got, 4) != 0);
	KT_CHECK_EQ(copyin_proc(m, reinterpret_cast<const void *>(VA + PAGE_SIZE), got, 0), 0);

	const pid_t pid = m->p_pid;
	pc.woken = 1;
	wakeup(&pc);
	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(pc.setup_error, 0);
	KT_CHECK_EQ(pc.seen, 0x0b5e55edu);

	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, pid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
}
