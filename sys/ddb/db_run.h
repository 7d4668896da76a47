/*
 * The debugger's breakpoints, watchpoints and run control, and the machine back end's
 * instruction classification they rest on.
 */
#ifndef _DDB_DB_RUN_H_
#define _DDB_DB_RUN_H_

#include "ddb/ddb.h"

KERNEL_BEGIN

struct vm_map;

/* The word a breakpoint writes over an instruction: break with code 0x400. */
constexpr uint32_t BKPT_INST = 0x0001000d;
constexpr int NBREAKPOINTS = 100, NWATCHPOINTS = 100;

/* Slots of the stopped register set (ddb_regs). */
constexpr int DDB_REG_A0 = 4, DDB_REG_SP = 29, DDB_REG_S8 = 30, DDB_REG_RA = 31,
	DDB_REG_PC = 37;

struct db_breakpoint {
	struct vm_map		*map;
	db_addr_t		address;
	int32_t			init_count;
	int32_t			count;
	uint32_t		flags;
	uint32_t		bkpt_inst;	/* the word the breakpoint replaced */
	struct db_breakpoint	*link;
};

struct db_watchpoint {
	struct vm_map		*map;
	db_addr_t		loaddr;
	db_addr_t		hiaddr;		/* exclusive */
	struct db_watchpoint	*link;
};

enum db_run_mode {
	STEP_NONE,
	STEP_ONCE,
	STEP_RETURN,
	STEP_CALLT,
	STEP_CONTINUE,
	STEP_INVISIBLE,
	STEP_COUNT,
};

extern int db_run_mode;
extern bool db_sstep_print;
extern int32_t db_loop_count, db_call_depth;
extern int32_t db_inst_count, db_load_count, db_store_count;
extern struct db_breakpoint db_taken_bkpt, db_not_taken_bkpt;

/* Breakpoints. */
struct db_breakpoint *db_find_breakpoint_here(db_addr_t addr);
void db_set_breakpoints(void);
void db_clear_breakpoints(void);
void db_breakpoints_reset(void);	/* empty tables, inserted flags set */
void db_breakpoint_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_delete_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_listbreak_cmd(db_addr_t, bool, db_sval_t, const char *);

/* Watchpoints. */
void db_set_watchpoints(void);
void db_clear_watchpoints(void);
void db_watchpoints_reset(void);
bool db_watchpoints_inserted(void);
bool db_find_watchpoint(struct vm_map *map, db_addr_t addr);
/* Whether the address lies in a page a watchpoint protects. */
bool db_find_watchpoint_page(struct vm_map *map, db_addr_t addr);
/* Set by the machine back end while the stop is a watchpoint hit. */
extern bool db_watch_hit;
void db_watchpoint_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_deletewatch_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_listwatch_cmd(db_addr_t, bool, db_sval_t, const char *);

/* Run control over a register set of the stopped context (40 words). */
bool db_stop_at_pc(uint32_t *regs, bool *is_breakpoint);
void db_restart_at_pc(uint32_t *regs, bool watchpt);
void db_set_single_step(uint32_t *regs);
void db_clear_single_step(uint32_t *regs);
void db_single_step_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_continue_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_trace_until_matching_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_trace_until_call_cmd(db_addr_t, bool, db_sval_t, const char *);

/* The entry: a stop of the given trap type, then the command loop. */
void db_trap(int type, int code);
void db_command_loop(void);

/* The machine back end's instruction classification. */
bool inst_branch(uint32_t ins);
bool inst_call(uint32_t ins);
bool inst_return(uint32_t ins);
bool inst_unconditional_flow_transfer(uint32_t ins);
bool inst_load(uint32_t ins);
bool inst_store(uint32_t ins);
db_addr_t branch_taken(uint32_t ins, db_addr_t pc, uint32_t *regs);
db_addr_t next_instr_address(db_addr_t pc, bool bd);
/* The instruction word at pc (user addresses through fuword). */
uint32_t db_fetch_word(db_addr_t pc);

KERNEL_END

#endif
