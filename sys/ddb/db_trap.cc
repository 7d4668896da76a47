// The machine-independent way into the debugger: the stop decision, the banner, and the
// command loop with its recovery point.
#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "ddb/db_run.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "machine/pcb.h"
#include "machine/trap.h"

KERNEL_BEGIN

int db_active;
bool db_watch_hit;

void
db_command_loop(void)
{
	struct mips_label *volatile savejmp = db_recover;
	struct mips_label db_jmpbuf;

	db_prev = db_next = db_dot;
	db_cmd_loop_done = 0;
	db_recover = &db_jmpbuf;
	(void)setjmp(&db_jmpbuf);
	// An error anywhere below comes back here, and the loop prompts again.
	while (!db_cmd_loop_done) {
		if (db_print_position() != 0)
			db_printf("\n");
		db_output_line = 0;
		db_printf("db> ");
		(void)db_read_line();
		db_command(db_main_commands);
	}
	db_recover = savejmp;
}

void
db_trap(int type, int)
{
	bool bkpt = type == T_BREAK;
	if (db_stop_at_pc(ddb_regs, &bkpt)) {
		if (db_inst_count != 0)
			db_printf("After %d instructions (%d loads, %d stores),\n", db_inst_count,
			    db_load_count, db_store_count);
		const char *what = bkpt ? "Breakpoint" : "Stopped";
		struct lwp *l = curlwp;
		if (l != nullptr && l->l_proc != nullptr)
			db_printf("%s in pid %d.%d (%s) at\t", what, l->l_proc->p_pid, l->l_lid,
			    l->l_proc->p_comm);
		else if (l != nullptr)
			db_printf("%s; curlwp = %p, curproc is NULL at\t", what, static_cast<void *>(l));
		else
			db_printf("%s at\t", what);
		db_dot = ddb_regs[DDB_REG_PC];
		db_print_loc_and_inst(db_dot);
		db_command_loop();
	}
	db_restart_at_pc(ddb_regs, db_watch_hit);
}

KERNEL_END
