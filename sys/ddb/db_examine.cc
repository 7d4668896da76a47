// The debugger's data commands: print, write, set and sifting.
#include "ddb/db_command.h"
#include "ddb/ddb.h"
#include "kern/ksyms.h"
#include "kern/systm.h"
#include <stdarg.h>

KERNEL_BEGIN

namespace {

char db_print_format = 'x';

void
db_pr(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	db_vprintf(fmt, ap);
	va_end(ap);
}

} // namespace

void
db_print_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	if (modif[0] != '\0')
		db_print_format = modif[0];
	uint32_t value = addr;
	char buf[40];
	switch (db_print_format) {
	case 'a':
		db_printsym(value, KSYMS_ANY | 1, db_pr);
		break;
	case 'r':
		db_format_radix(buf, sizeof buf, static_cast<db_sval_t>(value), false);
		db_printf("%11s", buf);
		break;
	case 'z':
		db_format_hex(buf, sizeof buf, static_cast<db_sval_t>(value), false);
		db_printf("%8s", buf);
		break;
	case 'x':
		db_printf("%8lx", static_cast<unsigned long>(value));
		break;
	case 'd':
		db_printf("%11ld", static_cast<long>(static_cast<db_sval_t>(value)));
		break;
	case 'u':
		db_printf("%11lu", static_cast<unsigned long>(value));
		break;
	case 'o':
		db_printf("%16lo", static_cast<unsigned long>(value));
		break;
	case 'c':
		value &= 0xff;
		if (value >= ' ' && value <= '~')
			db_printf("%c", static_cast<int>(value));
		else
			db_printf("\\%03o", static_cast<unsigned>(value));
		break;
	}
	db_printf("\n");
}

void
db_write_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	int size;
	if (modif[0] == '\0' || strcmp(modif, "l") == 0)
		size = 4;
	else if (strcmp(modif, "b") == 0)
		size = 1;
	else if (strcmp(modif, "h") == 0)
		size = 2;
	else
		db_error("Unknown size\n");

	bool wrote = false;
	db_sval_t nv;
	while (db_expression(&nv)) {
		db_sval_t old = db_get_value(addr, size, false);
		db_printsym(addr, KSYMS_ANY | 1, db_pr);
		db_printf("\t\t%s = ", db_num_to_str(old));
		db_printf("%s\n", db_num_to_str(nv));
		db_put_value(addr, size, nv);
		db_prev = addr;
		addr += static_cast<db_addr_t>(size);
		wrote = true;
	}
	if (!wrote)
		db_printf("Nothing written.\n");
	db_next = addr;
	db_skip_to_eol();
}

void
db_set_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	if (db_read_token() != tDOLLAR)
		db_error("Unknown variable\n");
	if (db_read_token() != tIDENT)
		db_error("Unknown variable\n");
	const struct db_var_entry *vp = nullptr;
	for (int i = 0; i < db_nvars && vp == nullptr; i++)
		if (strcmp(db_tok_string, db_vars[i].name) == 0)
			vp = &db_vars[i];
	for (int i = 0; i < db_nregs && vp == nullptr; i++)
		if (strcmp(db_tok_string, db_regs[i].name) == 0)
			vp = &db_regs[i];
	if (vp == nullptr)
		db_error("Unknown variable\n");
	int t = db_read_token();
	if (t != tEQ)
		db_unread_token(t);
	db_sval_t value;
	if (!db_expression(&value))
		db_error("No value\n");
	if (db_read_token() != tEOL)
		db_error("?\n");
	// Output pads to tab stops and divides by the width: it stays positive.
	if (vp->valuep == &db_tab_stop_width && value < 1)
		db_error("Bad value\n");
	db_sval_t old;
	db_read_variable(vp, &old);
	db_printf("$%s\t\t%s = ", vp->name, db_num_to_str(old));
	db_printf("%s\n", db_num_to_str(value));
	db_write_variable(vp, value);
}

void
db_sifting_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	int mode = 0;
	int t = db_read_token();
	if (t == tSLASH) {
		t = db_read_token();
		if (t != tIDENT || strcmp(db_tok_string, "F") != 0)
			db_error("Bad modifier\n");
		mode = 'F';
		t = db_read_token();
	}
	if (t != tIDENT)
		db_error("Bad argument (non-string)\n");
	char mod[TOK_STRING_SIZE];
	const char *modp = nullptr, *text = db_tok_string;
	const char *colon = strchr(db_tok_string, ':');
	if (colon != nullptr) {
		size_t n = static_cast<size_t>(colon - db_tok_string);
		memcpy(mod, db_tok_string, n);
		mod[n] = '\0';
		modp = mod;
		text = colon + 1;
	}
	char pattern[TOK_STRING_SIZE];
	strlcpy(pattern, text, sizeof pattern);
	(void)ksyms_sift(modp, pattern, mode);
	db_printf("\n");
	db_skip_to_eol();
}

KERNEL_END
