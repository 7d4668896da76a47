// The debugger's stack trace: from the stopped context, or from where a process last
// switched away.
#include "ddb/db_machdep.h"
#include "ddb/db_run.h"
#include "kern/lwp.h"
#include "kern/prf_services.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/pcb.h"
#include "machine/stacktrace.h"

KERNEL_BEGIN

void
db_stack_trace_print(db_expr_t addr, bool have_addr, db_expr_t, const char *,
    int (*pr)(const char *, ...))
{
	if (!have_addr) {
		// Outside the debugger there is no stopped context: trace the caller itself.
		if (db_active == 0) {
			stacktrace();
			return;
		}
		stacktrace_subr(ddb_regs[DDB_REG_A0], ddb_regs[DDB_REG_A0 + 1],
		    ddb_regs[DDB_REG_A0 + 2], ddb_regs[DDB_REG_A0 + 3], ddb_regs[DDB_REG_PC],
		    ddb_regs[DDB_REG_SP], ddb_regs[DDB_REG_S8], ddb_regs[DDB_REG_RA], pr);
		return;
	}
	pid_t pid = static_cast<pid_t>(addr);
	(*pr)("pid %d ", static_cast<int>(pid));
	struct proc *p = p_find(pid, PFIND_UNLOCK);
	if (p == nullptr) {
		(*pr)("not found\n");
		return;
	}
	struct lwp *l = list_first(&p->p_lwps);
	if (l == nullptr || (l->l_flag & L_INMEM) == 0) {
		(*pr)("swapped out\n");
		return;
	}
	struct pcb *pcb = reinterpret_cast<struct pcb *>(l->l_addr);
	(*pr)("at %p\n", static_cast<void *>(pcb));
	const uint32_t *ctx = pcb->pcb_context.val;
	stacktrace_subr(0, 0, 0, 0, reinterpret_cast<vaddr_t>(&cpu_switch), ctx[MIPS_LABEL_SP],
	    ctx[MIPS_LABEL_FP], ctx[MIPS_LABEL_RA], pr);
}

KERNEL_END
