// Run control: the stop decision at every debugger trap, the resumption, and the
// software single step (MIPS has none in hardware): temporary breakpoints at each
// instruction that can follow, the delay slot taken into account.
#include "ddb/db_command.h"
#include "ddb/db_run.h"
#include "kern/systm.h"

// A trap reaches db_stop_at_pc, which takes out the planted instructions and decides from the
// breakpoint counts and db_run_mode whether to prompt. The resuming commands set that mode through
// db_resume, which also ends the command loop. db_restart_at_pc then either plants the breakpoints
// and watchpoints or arms one step, and the next trap starts the cycle again. While a step is
// pending, db_taken_bkpt and db_not_taken_bkpt hold the words they replaced, with address 0
// marking a free slot.
KERNEL_BEGIN

int db_run_mode = STEP_NONE;
bool db_sstep_print;
int32_t db_loop_count, db_call_depth;
int32_t db_inst_count, db_load_count, db_store_count;
struct db_breakpoint db_taken_bkpt, db_not_taken_bkpt;

namespace {

bool
is_break_insn(uint32_t ins)
{
	// Only the opcode and function fields are compared, so a break with any code matches;
	// BKPT_INST, 0x0001000d, masks to 0x0000000d.
	return (ins & 0xfc00003fu) == 0x0000000du;
}

void
db_set_temp_breakpoint(struct db_breakpoint *b, db_addr_t addr)
{
	b->map = nullptr;
	b->address = addr;
	b->init_count = b->count = 1;
	// The original word has to be saved before the next line overwrites it, since
	// db_delete_temp_breakpoint puts this copy back.
	b->bkpt_inst = static_cast<uint32_t>(db_get_value(addr, 4, false));
	db_put_value(addr, 4, static_cast<db_sval_t>(BKPT_INST));
}

void
db_delete_temp_breakpoint(struct db_breakpoint *b)
{
	if (b->address == 0)
		return;
	db_put_value(b->address, 4, static_cast<db_sval_t>(b->bkpt_inst));
	b->address = 0;
}

void
count_insn(uint32_t ins)
{
	db_inst_count++;
	if (inst_load(ins))
		db_load_count++;
	if (inst_store(ins))
		db_store_count++;
}

void
db_resume(int mode)
{
	db_run_mode = mode;
	db_inst_count = db_load_count = db_store_count = 0;
	// This ends the loop in db_command_loop, after which db_trap calls db_restart_at_pc with the
	// new mode.
	db_cmd_loop_done = 1;
}

} // namespace

bool
db_stop_at_pc(uint32_t *regs, bool *is_breakpoint)
{
	db_addr_t pc = regs[DDB_REG_PC];
	// A hit on a step's own temporary breakpoint is not reported as a breakpoint. The test must
	// precede db_clear_single_step, which zeroes both addresses.
	if (pc == db_taken_bkpt.address || pc == db_not_taken_bkpt.address)
		*is_breakpoint = false;
	// The planted words come out before anything below fetches or prints an instruction, so the
	// code sees the real program.
	db_clear_single_step(regs);
	db_clear_breakpoints();
	db_clear_watchpoints();

	struct db_breakpoint *b = db_find_breakpoint_here(pc);
	if (b != nullptr) {
		// With init_count 3 the third arrival stops here and reloads the count; the first two
		// leave the decision to the run mode.
		if (--b->count == 0) {
			b->count = b->init_count;
			*is_breakpoint = true;
			return true;
		}
	} else if (*is_breakpoint && is_break_insn(db_fetch_word(pc))) {
		// A breakpoint compiled into the kernel: resume after it.
		regs[DDB_REG_PC] = pc + 4;
	}
	*is_breakpoint = false;

	switch (db_run_mode) {
	case STEP_INVISIBLE:
		db_run_mode = STEP_CONTINUE;
		return false;
	case STEP_COUNT:
		return false;
	case STEP_ONCE:
		// A count of 3 passes at 2 and 1 and stops at 0. A count of 0 becomes -1 and also stops
		// after one step.
		if (--db_loop_count > 0) {
			if (db_sstep_print) {
				db_printf("\t\t");
				db_print_loc_and_inst(pc);
				db_printf("\n");
			}
			return false;
		}
		break;
	case STEP_RETURN: {
		uint32_t ins = db_fetch_word(pc);
		// The depth starts at 1: a nested call makes it 2, its return brings it back to 1, and the
		// return of the current function reaches 0 and stops before that return executes.
		if (inst_return(ins) && --db_call_depth == 0)
			break;
		if (db_sstep_print && (inst_call(ins) || inst_return(ins))) {
			db_printf("[after %6d]     ", db_inst_count);
			for (int i = db_call_depth; --i > 0;)
				db_printf("  ");
			db_print_loc_and_inst(pc);
			db_printf("\n");
		}
		if (inst_call(ins))
			db_call_depth++;
		return false;
	}
	case STEP_CALLT: {
		uint32_t ins = db_fetch_word(pc);
		if (!inst_call(ins) && !inst_return(ins))
			return false;
		break;
	}
	default:
		break;
	}
	db_run_mode = STEP_NONE;
	return true;
}

void
db_restart_at_pc(uint32_t *regs, bool watchpt)
{
	db_addr_t pc = regs[DDB_REG_PC];
	if (db_run_mode == STEP_COUNT || db_run_mode == STEP_RETURN || db_run_mode == STEP_CALLT) {
		uint32_t ins = db_fetch_word(pc);
		count_insn(ins);
		// The delay slot runs in the same step as its branch and never traps by itself, so it is
		// counted here.
		if (inst_branch(ins) || inst_call(ins) || inst_return(ins))
			count_insn(db_fetch_word(pc + 4));
	}
	if (db_run_mode == STEP_CONTINUE) {
		// Planting the breakpoints with one at pc would trap again on the same instruction without
		// any progress.
		if (!watchpt && db_find_breakpoint_here(pc) == nullptr) {
			db_set_breakpoints();
			db_set_watchpoints();
			return;
		}
		// Step over the breakpoint under us first, invisibly.
		db_run_mode = STEP_INVISIBLE;
	}
	db_set_single_step(regs);
}

void
db_set_single_step(uint32_t *regs)
{
	db_addr_t pc = regs[DDB_REG_PC];
	uint32_t ins = db_fetch_word(pc);
	db_addr_t brpc = pc;
	db_taken_bkpt.address = 0;
	if (inst_branch(ins) || inst_call(ins) || inst_return(ins)) {
		brpc = branch_taken(ins, pc, regs);
		// A branch to itself gets no temporary breakpoint at its target, as that would overwrite
		// the very instruction about to run.
		if (brpc != pc)
			db_set_temp_breakpoint(&db_taken_bkpt, brpc);
		pc = next_instr_address(pc, true);
	}
	db_addr_t fall = next_instr_address(pc, false);
	// When both paths meet, one breakpoint is enough. A second would save BKPT_INST as the
	// original word and leave it in the code on removal.
	if (inst_unconditional_flow_transfer(ins) || db_find_breakpoint_here(fall) != nullptr ||
	    fall == brpc)
		db_not_taken_bkpt.address = 0;
	else
		db_set_temp_breakpoint(&db_not_taken_bkpt, fall);
}

void
db_clear_single_step(uint32_t *)
{
	db_delete_temp_breakpoint(&db_taken_bkpt);
	db_delete_temp_breakpoint(&db_not_taken_bkpt);
}

void
db_single_step_cmd(db_addr_t, bool, db_sval_t count, const char *modif)
{
	db_loop_count = count == -1 ? 1 : count;
	db_sstep_print = modif[0] == 'p';
	db_resume(STEP_ONCE);
}

void
db_continue_cmd(db_addr_t, bool, db_sval_t, const char *modif)
{
	// The c modifier steps through every instruction to count it, where a plain continue runs at
	// full speed until a planted breakpoint or watchpoint.
	db_resume(modif[0] == 'c' ? STEP_COUNT : STEP_CONTINUE);
}

void
db_trace_until_matching_cmd(db_addr_t, bool, db_sval_t, const char *modif)
{
	db_sstep_print = modif[0] == 'p';
	db_call_depth = 1;
	db_resume(STEP_RETURN);
}

void
db_trace_until_call_cmd(db_addr_t, bool, db_sval_t, const char *modif)
{
	db_sstep_print = modif[0] == 'p';
	db_resume(STEP_CALLT);
}

KERNEL_END
