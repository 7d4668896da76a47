/* The debugger's command tables, their look-up and the handlers. */
#ifndef _DDB_DB_COMMAND_H_
#define _DDB_DB_COMMAND_H_

#include "ddb/ddb.h"

KERNEL_BEGIN

typedef void (*db_cmdfcn_t)(db_addr_t addr, bool have_addr, db_sval_t count, const char *modif);

struct db_command {
	const char		*name;
	db_cmdfcn_t		fcn;
	uint32_t		flag;
	const struct db_command	*more;	/* a sub-table (no handler) */
};

constexpr uint32_t CS_OWN = 0x1;	/* the handler reads its own arguments */
constexpr uint32_t CS_MORE = 0x2;	/* the handler reads words after the count */
constexpr uint32_t CS_SET_DOT = 0x100;	/* dot becomes db_prev afterwards */

constexpr int CMD_UNIQUE = 0, CMD_FOUND = 1, CMD_NONE = 2, CMD_AMBIGUOUS = 3, CMD_HELP = 4;
constexpr int DB_MAXARGS = 10;

extern const struct db_command db_main_commands[];
extern const struct db_command db_machine_command_table[];	/* the back end's */
extern struct mips_label *db_recover;
extern int db_cmd_loop_done;

int db_cmd_search(const char *name, const struct db_command *table,
    const struct db_command **cmdp);
void db_cmd_list(const struct db_command *table);
/* Executes the line in the input buffer against a table. */
void db_command(const struct db_command *table);

/* Calls a function of the stopped kernel with ten 32-bit arguments (the back end). */
uint32_t db_call_function(db_addr_t fn, const uint32_t args[DB_MAXARGS]);

void db_fncall(db_addr_t, bool, db_sval_t, const char *);
void db_reboot_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_sync_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_examine_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_search_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_dmesg(db_addr_t, bool, db_sval_t, const char *);
void db_kill_proc(db_addr_t, bool, db_sval_t, const char *);
void db_show_sched_qs(db_addr_t, bool, db_sval_t, const char *);
void db_print_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_set_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_write_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_sifting_cmd(db_addr_t, bool, db_sval_t, const char *);
void db_show_all_procs(db_addr_t, bool, db_sval_t, const char *);
void db_show_regs(db_addr_t, bool, db_sval_t, const char *);
void db_stack_trace_cmd(db_addr_t, bool, db_sval_t, const char *);

/* The address as table:symbol+offset, or as a number (flags of ksyms_getname). */
/* The location as the nearest function and the instruction there. */
void db_print_loc_and_inst(db_addr_t loc);
void db_printsym(db_addr_t addr, int flags, void (*pr)(const char *, ...));

KERNEL_END

#endif
