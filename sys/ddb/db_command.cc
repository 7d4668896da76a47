// The debugger's command loop: the command tables, look-up by prefix, the help list,
// argument parsing with the repeat of the last command, and the bookkeeping of dot.
#include "ddb/db_command.h"
#include "ddb/db_printers.h"
#include "ddb/db_run.h"
#include "kern/callout.h"
#include "kern/evcnt.h"
#include "kern/pool.h"
#include "kern/reboot.h"
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_meter.h"

// Turns one input line into a handler call. db_command reads tokens from the lexer, walks the
// nested tables through db_cmd_search until an entry has no sub-table, parses modifier, address
// and count unless the handler reads its own, and then calls fcn. State passes between lines in
// the dot variables: a typed address becomes dot, handlers that walk memory leave db_prev and
// db_next behind, and an empty line resumes at db_next. Parse failures in db_command flush the
// lexer and return, while db_error in a handler unwinds past the bookkeeping that follows the
// call.
KERNEL_BEGIN

db_addr_t db_dot, db_prev, db_next, db_last_addr;
int db_cmd_loop_done;

namespace {

// Null until a command has been accepted, so an empty first line does nothing. The modifier is not
// kept with it: a repeat passes an empty one, and db_examine_cmd, for one, remembers its own
// format.
const struct db_command *db_last_command;
db_sval_t db_last_count;


bool
full(const char *modif)
{
	return strchr(modif, 'f') != nullptr;
}

template <class T>
T *
rec(db_addr_t addr)
{
	return reinterpret_cast<T *>(static_cast<uintptr_t>(addr));
}

void
db_arptab_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	db_show_arptab(db_printf);
}

// have_addr is ignored: with no address typed, addr is dot, so dot must already point at a struct
// buf. The vnode, mount, name cache, object, page and pool handlers below work the same way with
// their own types.
void
db_buf_print_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	vfs_buf_print(rec<struct buf>(addr), full(modif), db_printf);
}

void
db_vnode_print_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	vfs_vnode_print(rec<struct vnode>(addr), full(modif), db_printf);
}

void
db_mount_print_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	vfs_mount_print(rec<struct mount>(addr), full(modif), db_printf);
}

void
db_namecache_print_cmd(db_addr_t addr, bool, db_sval_t, const char *)
{
	namecache_print(rec<struct vnode>(addr), db_printf);
}

void
db_map_print_cmd(db_addr_t addr, bool have_addr, db_sval_t, const char *modif)
{
	// Without a typed address this falls back to kernel_map instead of dot. A repeat by empty line
	// also arrives with have_addr false.
	uvm_map_printit(have_addr ? rec<struct vm_map>(addr) : kernel_map, full(modif), db_printf);
}

void
db_object_print_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	uvm_object_printit(rec<struct uvm_object>(addr), full(modif), db_printf);
}

void
db_page_print_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	uvm_page_printit(rec<struct vm_page>(addr), full(modif), db_printf);
}

void
db_pool_print_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	pool_printit(rec<struct pool>(addr), modif, db_printf);
}

void
db_event_print_cmd(db_addr_t, bool, db_sval_t, const char *modif)
{
	event_print(full(modif), db_printf);
}

void
db_uvmexp_print_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	uvmexp_print(db_printf);
}

void
db_malloc_print_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	db_printf("The kernel is not built with the MALLOC_DEBUG option.\n");
}

void
db_callout_cmd(db_addr_t addr, bool have_addr, db_sval_t count, const char *modif)
{
	db_show_callout(static_cast<db_expr_t>(addr), have_addr, count, modif);
}

// The null name ends the scans in db_cmd_search and db_cmd_list, so that entry must stay last.
const struct db_command db_show_all_cmds[] = {
	{"callout", db_callout_cmd, 0, nullptr},
	{"procs", db_show_all_procs, 0, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

const struct db_command db_show_cmds[] = {
	{"all", nullptr, 0, db_show_all_cmds},
	{"arptab", db_arptab_cmd, 0, nullptr},
	{"breaks", db_listbreak_cmd, 0, nullptr},
	{"buf", db_buf_print_cmd, 0, nullptr},
	{"event", db_event_print_cmd, 0, nullptr},
	{"malloc", db_malloc_print_cmd, 0, nullptr},
	{"map", db_map_print_cmd, 0, nullptr},
	{"mount", db_mount_print_cmd, 0, nullptr},
	{"ncache", db_namecache_print_cmd, 0, nullptr},
	{"object", db_object_print_cmd, 0, nullptr},
	{"page", db_page_print_cmd, 0, nullptr},
	{"pool", db_pool_print_cmd, 0, nullptr},
	{"registers", db_show_regs, 0, nullptr},
	{"sched_qs", db_show_sched_qs, 0, nullptr},
	{"uvmexp", db_uvmexp_print_cmd, 0, nullptr},
	{"vnode", db_vnode_print_cmd, 0, nullptr},
	{"watches", db_listwatch_cmd, 0, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

} // namespace

// db_command takes entry 4 of this table for '!', so "call" must keep that index when entries are
// added or moved. Short aliases such as "c" need entries of their own: as a mere prefix, "c" would
// match "call", "callout" and "continue" and be ambiguous.
const struct db_command db_main_commands[] = {
	{"b", db_breakpoint_cmd, 0, nullptr},
	{"break", db_breakpoint_cmd, 0, nullptr},
	{"bt", db_stack_trace_cmd, 0, nullptr},
	{"c", db_continue_cmd, 0, nullptr},
	{"call", db_fncall, CS_OWN, nullptr},
	{"callout", db_callout_cmd, 0, nullptr},
	{"continue", db_continue_cmd, 0, nullptr},
	{"d", db_delete_cmd, 0, nullptr},
	{"delete", db_delete_cmd, 0, nullptr},
	{"dmesg", db_dmesg, 0, nullptr},
	{"dwatch", db_deletewatch_cmd, 0, nullptr},
	{"examine", db_examine_cmd, CS_SET_DOT, nullptr},
	{"kill", db_kill_proc, CS_OWN, nullptr},
	{"machine", nullptr, 0, db_machine_command_table},
	{"match", db_trace_until_matching_cmd, 0, nullptr},
	{"next", db_trace_until_matching_cmd, 0, nullptr},
	{"p", db_print_cmd, 0, nullptr},
	{"print", db_print_cmd, 0, nullptr},
	{"ps", db_show_all_procs, 0, nullptr},
	{"reboot", db_reboot_cmd, CS_OWN, nullptr},
	{"s", db_single_step_cmd, 0, nullptr},
	{"search", db_search_cmd, CS_OWN | CS_SET_DOT, nullptr},
	{"set", db_set_cmd, CS_OWN, nullptr},
	{"show", nullptr, 0, db_show_cmds},
	{"sifting", db_sifting_cmd, CS_OWN, nullptr},
	{"step", db_single_step_cmd, 0, nullptr},
	{"sync", db_sync_cmd, CS_OWN, nullptr},
	{"trace", db_stack_trace_cmd, 0, nullptr},
	{"until", db_trace_until_call_cmd, 0, nullptr},
	{"w", db_write_cmd, CS_MORE | CS_SET_DOT, nullptr},
	{"watch", db_watchpoint_cmd, CS_MORE, nullptr},
	{"write", db_write_cmd, CS_MORE | CS_SET_DOT, nullptr},
	{"x", db_examine_cmd, CS_SET_DOT, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// An exact match ends the scan at once, even after several prefix matches; otherwise one prefix
// match is CMD_FOUND and more are CMD_AMBIGUOUS. In the main table "call" is unique although
// "callout" starts with it, "cal" is ambiguous and "reb" finds "reboot". *cmdp is left unset when
// nothing matches.
int
db_cmd_search(const char *name, const struct db_command *table, const struct db_command **cmdp)
{
	int result = CMD_NONE;
	for (const struct db_command *cmd = table; cmd->name != nullptr; cmd++) {
		const char *lp = name, *rp = cmd->name;
		while (*lp != '\0' && *lp == *rp) {
			lp++;
			rp++;
		}
		if (*lp != '\0')
			continue;
		if (*rp == '\0') {
			*cmdp = cmd;
			return CMD_UNIQUE;
		}
		if (result == CMD_NONE) {
			*cmdp = cmd;
			result = CMD_FOUND;
		} else {
			result = CMD_AMBIGUOUS;
		}
	}
	// Help is tried last, so a matching table entry wins. Four characters are compared: "helpme"
	// counts too, "hel" does not.
	if (result == CMD_NONE && strncmp(name, "help", 4) == 0)
		result = CMD_HELP;
	return result;
}

void
db_cmd_list(const struct db_command *table)
{
	int n = 0;
	size_t longest = 0;
	for (const struct db_command *cmd = table; cmd->name != nullptr; cmd++) {
		n++;
		size_t l = strlen(cmd->name);
		if (l > longest)
			longest = l;
	}
	int tw = db_tab_stop_width > 0 ? db_tab_stop_width : 1;
	// Rounds up to the tab stop strictly beyond the longest name, so a gap remains: with stops of
	// 8, a longest name of 8 gives 16, and one of 7 gives 8.
	int width = (static_cast<int>(longest) / tw + 1) * tw;
	int columns = db_max_width / width;
	if (columns < 1)
		columns = 1;
	// Rounds up, and the names then run down the columns: 33 names in 5 columns make 7 rows, and
	// row 0 shows entries 0, 7, 14, 21 and 28.
	int rows = (n + columns - 1) / columns;
	for (int r = 0; r < rows; r++) {
		for (int i = r; i < n; i += rows) {
			const char *nm = table[i].name;
			db_printf("%s", nm);
			if (i + rows >= n) {
				db_printf("\n");
				break;
			}
			for (int col = static_cast<int>(strlen(nm)); col < width; col = (col / tw + 1) * tw)
				db_printf("\t");
		}
	}
}

void
db_command(const struct db_command *table)
{
	const struct db_command *cmd = nullptr;
	int t = db_read_token();
	db_addr_t addr = db_dot;
	bool have_addr = false;
	db_sval_t count = -1;
	char modif[TOK_STRING_SIZE];
	modif[0] = '\0';

	// An empty line or ",count" repeats the last command from db_next; a new count replaces the
	// remembered one.
	if (t == tEOL || t == tCOMMA) {
		if (t == tCOMMA) {
			if (!db_expression(&db_last_count)) {
				db_printf("Count missing\n");
				db_flush_lex();
				return;
			}
		}
		db_skip_to_eol();
		cmd = db_last_command;
		if (cmd == nullptr)
			return;
		addr = db_next;
		count = db_last_count;
	} else if (t == tEXCL) {
		cmd = &db_main_commands[4];	// call
		db_fncall(0, false, -1, modif);
		db_last_command = cmd;
		db_next = db_dot;
		return;
	} else if (t != tIDENT) {
		db_printf("?\n");
		db_flush_lex();
		return;
	} else {
		for (;;) {
			int r = db_cmd_search(db_tok_string, table, &cmd);
			if (r == CMD_NONE) {
				db_printf("No such command\n");
				db_flush_lex();
				return;
			}
			if (r == CMD_AMBIGUOUS) {
				db_printf("Ambiguous\n");
				db_flush_lex();
				return;
			}
			if (r == CMD_HELP) {
				db_cmd_list(table);
				db_flush_lex();
				return;
			}
			// Entries with a sub-table have no handler, so the loop must go down a level before
			// cmd->fcn is called. If no sub-command follows, the sub-table is listed.
			if (cmd->more == nullptr)
				break;
			table = cmd->more;
			t = db_read_token();
			if (t != tIDENT) {
				db_cmd_list(table);
				db_flush_lex();
				return;
			}
		}

		if ((cmd->flag & CS_OWN) == 0) {
			t = db_read_token();
			if (t == tSLASH) {
				t = db_read_token();
				if (t != tIDENT) {
					db_printf("Bad modifier\n");
					db_flush_lex();
					return;
				}
				strlcpy(modif, db_tok_string, sizeof modif);
			} else {
				db_unread_token(t);
			}
			db_sval_t v;
			if (db_expression(&v)) {
				// A typed address moves dot even for handlers without CS_SET_DOT, and db_last_addr
				// keeps it for the '"' operand.
				db_dot = static_cast<db_addr_t>(v);
				db_last_addr = db_dot;
				addr = db_dot;
				have_addr = true;
			} else {
				addr = db_dot;
			}
			t = db_read_token();
			if (t == tCOMMA) {
				if (!db_expression(&count)) {
					db_printf("Count missing\n");
					db_flush_lex();
					return;
				}
			} else {
				db_unread_token(t);
			}
			// CS_MORE handlers find the rest of the line unread and must consume it themselves.
			if ((cmd->flag & CS_MORE) == 0)
				db_skip_to_eol();
		}
		db_last_count = count;
	}
	// Recorded before the call because db_error leaves a handler by longjmp; an aborted command
	// can thus still be repeated.
	db_last_command = cmd;
	cmd->fcn(addr, have_addr, count, modif);
	// After "x 1000,4" in the default format, db_prev is the start of the last output line and
	// becomes dot, while db_next is 1010, where an empty line carries on. Other commands reset
	// db_next to dot.
	if ((cmd->flag & CS_SET_DOT) != 0)
		db_dot = db_prev;
	else
		db_next = db_dot;
}

void
db_fncall(db_addr_t, bool, db_sval_t, const char *)
{
	db_sval_t fn;
	if (!db_expression(&fn)) {
		db_printf("Bad function\n");
		db_flush_lex();
		return;
	}
	// Unfilled slots stay zero, since db_call_function takes ten arguments whatever was typed.
	uint32_t args[DB_MAXARGS] = {};
	int t = db_read_token();
	if (t == tLPAREN) {
		db_sval_t v;
		if (db_expression(&v)) {
			int n = 0;
			args[n++] = static_cast<uint32_t>(v);
			while ((t = db_read_token()) == tCOMMA) {
				if (n == DB_MAXARGS) {
					db_printf("Too many arguments\n");
					db_flush_lex();
					return;
				}
				if (!db_expression(&v)) {
					db_printf("Argument missing\n");
					db_flush_lex();
					return;
				}
				args[n++] = static_cast<uint32_t>(v);
			}
			db_unread_token(t);
		}
		if (db_read_token() != tRPAREN) {
			db_printf("?\n");
			db_flush_lex();
			return;
		}
	}
	db_skip_to_eol();
	uint32_t r = db_call_function(static_cast<db_addr_t>(fn), args);
	db_printf("%s\n", db_num_to_str(static_cast<db_sval_t>(r)));
}

void
db_reboot_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	db_sval_t howto = 0;
	(void)db_expression(&howto);
	if (db_read_token() != tEOL)
		db_error("?\n");
	// From here db_error would panic rather than return to the command loop, because the recovery
	// point is gone. The line is therefore checked first, while an error can still unwind.
	db_recover = nullptr;
	cpu_reboot(static_cast<int>(howto), nullptr);
}

void
db_sync_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	db_recover = nullptr;
	cpu_reboot(RB_DUMP, nullptr);
}

// Stops even when the end was already consumed, because the lexer keeps returning tEOL once the
// line is used up.
void
db_skip_to_eol(void)
{
	int t;
	do {
		t = db_read_token();
	} while (t != tEOL);
}

KERNEL_END
