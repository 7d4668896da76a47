/*
 * The kernel debugger's shared state and services: the lexer and the expression
 * evaluator, the output routine, the line editor, memory access, symbols and variables.
 * Arithmetic is 32-bit throughout, as on the board.
 */
#ifndef _DDB_DDB_H_
#define _DDB_DDB_H_

#include "kern/types.h"

KERNEL_BEGIN

typedef uint32_t db_addr_t;	/* an address, as typed and shown */
typedef int32_t db_sval_t;	/* a signed value of an expression */

/* Tokens. */
enum {
	tEOF = -1,
	tEOL = 1,
	tNUMBER,
	tIDENT,
	tPLUS,
	tMINUS,
	tDOT,
	tSTAR,
	tSLASH,
	tEQ,
	tLPAREN,
	tRPAREN,
	tPCT,
	tHASH,
	tCOMMA,
	tDITTO,
	tDOLLAR,
	tEXCL,
	tSHIFT_L,
	tSHIFT_R,
	tDOTDOT,
	tBAD,
};

constexpr int TOK_STRING_SIZE = 120;
constexpr int DB_LEX_LINE_SIZE = 120;

extern char db_tok_string[TOK_STRING_SIZE];
extern db_sval_t db_tok_number;
extern int32_t db_radix;

int db_read_line(void);
void db_flush_lex(void);
int db_read_token(void);
void db_unread_token(int t);
/* Puts a line into the input buffer as if it had been typed (the command loop's tests). */
void db_set_line(const char *text);

bool db_expression(db_sval_t *valuep);

/* The command loop's address bookkeeping. */
extern db_addr_t db_dot, db_prev, db_next, db_last_addr;

[[noreturn]] void db_error(const char *msg);
void db_skip_to_eol(void);

/* Output. */
extern int32_t db_output_line;
extern int32_t db_tab_stop_width;
extern int32_t db_max_line;
extern int32_t db_max_width;
int db_print_position(void);
void db_end_line(void);
void db_force_whitespace(void);
void db_check_interrupt(void);
const char *db_num_to_str(db_sval_t val);
void db_format_radix(char *buf, size_t size, int64_t val, bool alt);
void db_format_hex(char *buf, size_t size, int64_t val, bool alt);
/* Output state to its initial values (host tests only need it, the board never resets). */
void db_output_reset(void);

/* The line editor. */
int db_readline(char *lstart, int lsize);

/* Memory (the machine back end), values and symbols. */
extern const uint32_t db_extend[4];
void db_read_bytes(db_addr_t addr, size_t size, char *data);
void db_write_bytes(db_addr_t addr, size_t size, const char *data);
db_sval_t db_get_value(db_addr_t addr, int size, bool is_signed);
void db_put_value(db_addr_t addr, int size, db_sval_t value);
extern uint32_t db_maxoff;
bool db_value_of_name(const char *name, db_sval_t *valuep);

/* Debugger variables. */
struct db_var_entry;
typedef int (*db_varfcn_t)(const struct db_var_entry *vp, db_sval_t *valuep, int op);
struct db_var_entry {
	const char	*name;
	int32_t		*valuep;
	db_varfcn_t	fcn;
	long		spare;
};
constexpr int DB_VAR_GET = 0, DB_VAR_SET = 1;
extern const struct db_var_entry db_vars[];
extern const int db_nvars;
extern const struct db_var_entry db_regs[];	/* the machine back end's */
extern const int db_nregs;
bool db_get_variable(db_sval_t *valuep);
bool db_set_variable(db_sval_t value);
void db_read_variable(const struct db_var_entry *vp, db_sval_t *valuep);
void db_write_variable(const struct db_var_entry *vp, db_sval_t value);

KERNEL_END

#endif
