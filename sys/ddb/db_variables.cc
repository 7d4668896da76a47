// The debugger's variables: the tunables, then the registers of the stopped context.
#include "ddb/ddb.h"
#include "kern/prf_services.h"
#include "kern/systm.h"

// A name read from the input is looked up in db_vars and then in db_regs, and the entry found is
// read or written through its handler, or through valuep if it has none. Since both tables share
// one entry type, expressions and assignments treat tunables and stopped registers alike.
KERNEL_BEGIN

/* Enter the debugger on a panic; let the console's break sequence enter it; copy its output to the message buffer. */
int db_onpanic = 1;
int db_fromconsole = 1;
int db_tee_msgbuf;

namespace {

int
db_rw_internal_variable(const struct db_var_entry *vp, db_sval_t *valuep, int op)
{
	// Every op other than DB_VAR_GET stores.
	if (op == DB_VAR_GET)
		*valuep = *vp->valuep;
	else
		*vp->valuep = *valuep;
	return 0;
}

const struct db_var_entry *
db_find_variable()
{
	if (db_read_token() != tIDENT)
		db_error("Unknown variable\n");
	// Tunables are searched first, so a register of the same name would be hidden.
	for (int i = 0; i < db_nvars; i++)
		if (strcmp(db_tok_string, db_vars[i].name) == 0)
			return &db_vars[i];
	for (int i = 0; i < db_nregs; i++)
		if (strcmp(db_tok_string, db_regs[i].name) == 0)
			return &db_regs[i];
	// db_error does not return, so callers always receive a valid entry.
	db_error("Unknown variable\n");
}

} // namespace

const struct db_var_entry db_vars[] = {
	{"radix", &db_radix, db_rw_internal_variable, 0},
	{"maxoff", reinterpret_cast<int32_t *>(&db_maxoff), db_rw_internal_variable, 0},
	{"maxwidth", &db_max_width, db_rw_internal_variable, 0},
	{"tabstops", &db_tab_stop_width, db_rw_internal_variable, 0},
	{"lines", &db_max_line, db_rw_internal_variable, 0},
	{"onpanic", &db_onpanic, db_rw_internal_variable, 0},
	{"fromconsole", &db_fromconsole, db_rw_internal_variable, 0},
	{"tee_msgbuf", &db_tee_msgbuf, db_rw_internal_variable, 0},
};
const int db_nvars = sizeof db_vars / sizeof db_vars[0];

void
db_read_variable(const struct db_var_entry *vp, db_sval_t *valuep)
{
	if (vp->fcn != nullptr)
		(void)vp->fcn(vp, valuep, DB_VAR_GET);
	else
		*valuep = *vp->valuep;
}

void
db_write_variable(const struct db_var_entry *vp, db_sval_t value)
{
	// A handler takes a pointer for both directions, so it is given the address of the local copy
	// of value.
	if (vp->fcn != nullptr)
		(void)vp->fcn(vp, &value, DB_VAR_SET);
	else
		*vp->valuep = value;
}

bool
db_get_variable(db_sval_t *valuep)
{
	// The name must be the next token in the input. An unknown name leaves through db_error, so a
	// return from here is always true.
	db_read_variable(db_find_variable(), valuep);
	return true;
}

bool
db_set_variable(db_sval_t value)
{
	db_write_variable(db_find_variable(), value);
	return true;
}

KERNEL_END
