// The debugger's data commands: print, write, set and sifting.
#include "ddb/db_command.h"
#include "ddb/ddb.h"
#include "ddb/db_machdep.h"
#include "kern/ksyms.h"
#include "kern/systm.h"
#include <stdarg.h>

// Displays and changes memory and the debugger's variables. The examine, search and write handlers
// go through db_get_value and db_put_value with units of 1, 2 or 4 bytes and leave their position
// in db_prev and db_next, from which the command loop sets dot and resumes. The search, set and
// sifting handlers parse their own lines and give up through db_error, which does not return. The
// formats of examine and print persist from one command to the next.
KERNEL_BEGIN

namespace {

char db_print_format = 'x';
char db_examine_format[TOK_STRING_SIZE] = "x";

void
db_pr(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	db_vprintf(fmt, ap);
	va_end(ap);
}

void
db_print_char(uint32_t c)
{
	if (c >= ' ' && c <= '~')
		db_printf("%c", static_cast<int>(c));
	else
		db_printf("\\%03o", static_cast<unsigned>(c));
}

/* One line of the hex dump: units up to 16 bytes, then the bytes as characters. */
db_addr_t
db_hexdump_line(db_addr_t addr, int size, db_sval_t *count)
{
	int bytes = 0;
	for (;;) {
		for (int i = 0; i < size; i++) {
			db_printf("%02lx", static_cast<unsigned long>(db_get_value(addr + bytes, 1, false)));
			if (++bytes % 4 == 0)
				db_printf(" ");
		}
		// The caller's loop has already counted the first unit of the line, so count drops just
		// for further ones. For "x/m 1000,5" it enters as 4, three more units fill 16 bytes and
		// leave 1, and the caller's next pass prints the fifth.
		if (bytes >= 16 || *count <= 0)
			break;
		--*count;
	}
	// A shorter line gets more tabs, one for 16 bytes and four for 4, to keep the character column
	// in line.
	for (int i = 5 - bytes / 4; i > 0; i--)
		db_printf("\t");
	for (int i = 0; i < bytes; i++) {
		uint32_t c = static_cast<uint32_t>(db_get_value(addr + i, 1, false));
		db_printf("%c", (c >= ' ' && c <= '~') ? static_cast<int>(c) : '.');
	}
	db_printf("\n");
	return addr + static_cast<db_addr_t>(bytes);
}

} // namespace

void
db_examine_cmd(db_addr_t addr, bool, db_sval_t count, const char *modif)
{
	if (modif[0] != '\0')
		strlcpy(db_examine_format, modif, sizeof db_examine_format);
	if (count == -1)
		count = 1;
	char buf[40];
	while (count-- > 0) {
		// Reset for each pass over the format, and a size letter affects just the letters after
		// it. With "bx", b selects one byte and x then prints it and advances by 1.
		int size = 4, width = 12;
		for (const char *fp = db_examine_format; *fp != '\0'; fp++) {
			if (db_print_position() == 0) {
				db_printsym(addr, KSYMS_ANY | 1, db_pr);
				db_printf(":\t");
				db_prev = addr;
			}
			uint32_t value;
			switch (*fp) {
			case 'b': size = 1; width = 4; break;
			case 'h': size = 2; width = 8; break;
			case 'l': case 'L': size = 4; width = 12; break;
			case 'x':
			case 'o':
			case 'u':
				value = static_cast<uint32_t>(db_get_value(addr, size, false));
				db_printf(*fp == 'x' ? "%-*lx" : *fp == 'o' ? "%-*lo" : "%-*lu", width,
				    static_cast<unsigned long>(value));
				addr += static_cast<db_addr_t>(size);
				break;
			case 'd':
				db_printf("%-*ld", width, static_cast<long>(db_get_value(addr, size, true)));
				addr += static_cast<db_addr_t>(size);
				break;
			case 'z':
			case 'r':
				if (*fp == 'z')
					db_format_hex(buf, sizeof buf, db_get_value(addr, size, true), false);
				else
					db_format_radix(buf, sizeof buf, db_get_value(addr, size, true), false);
				db_printf("%-*s", width, buf);
				addr += static_cast<db_addr_t>(size);
				break;
			case 'c':
				db_print_char(static_cast<uint32_t>(db_get_value(addr, 1, false)));
				addr++;
				break;
			case 's':
				// Reads up to a zero byte whatever the size, leaving addr just past it.
				for (;;) {
					value = static_cast<uint32_t>(db_get_value(addr, 1, false));
					addr++;
					if (value == 0)
						break;
					db_print_char(value);
				}
				break;
			case 'a':
				db_printf("= 0x%lx\n", static_cast<unsigned long>(addr));
				break;
			case 'i':
			case 'I':
				addr = db_disasm(addr, *fp == 'I');
				break;
			case 'm':
				addr = db_hexdump_line(addr, size, &count);
				break;
			}
			if (db_print_position() != 0)
				db_end_line();
		}
	}
	db_next = addr;
}

void
db_print_loc_and_inst(db_addr_t loc)
{
	db_printsym(loc, KSYMS_PROC, db_pr);
	db_printf(":\t");
	(void)db_disasm(loc, false);
}

void
db_search_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	int size = 4;
	int t = db_read_token();
	if (t == tSLASH) {
		if (db_read_token() != tIDENT)
			db_error("Bad modifier\n");
		if (strcmp(db_tok_string, "b") == 0)
			size = 1;
		else if (strcmp(db_tok_string, "h") == 0)
			size = 2;
		else if (strcmp(db_tok_string, "l") == 0)
			size = 4;
		else
			db_error("Bad modifier\n");
	} else {
		db_unread_token(t);
	}
	db_sval_t a, value, mask, count = -1;
	if (!db_expression(&a))
		db_error("Address missing\n");
	if (!db_expression(&value))
		db_error("Value missing\n");
	// A missing mask compares all 32 bits. Operands are separated by blanks, so one that starts
	// with '-' or '*' needs parentheses: "1000 -5" is read as a subtraction.
	if (!db_expression(&mask))
		mask = -1;
	t = db_read_token();
	if (t == tCOMMA) {
		if (!db_expression(&count))
			db_error("Count missing\n");
	} else {
		db_unread_token(t);
	}
	db_skip_to_eol();
	db_addr_t addr = static_cast<db_addr_t>(a);
	// An omitted count of -1 becomes 4294967295 steps; a count of 0 examines nothing.
	for (uint32_t n = static_cast<uint32_t>(count); n > 0; n--) {
		db_prev = addr;
		uint32_t item = static_cast<uint32_t>(db_get_value(addr, size, false));
		// The mask is applied to memory but not to value: with mask ff, value 12 matches 80000012,
		// while value 112 can never match. A match leaves addr in place, so db_prev and db_next
		// both name it.
		if ((item & static_cast<uint32_t>(mask)) == static_cast<uint32_t>(value))
			break;
		addr += static_cast<db_addr_t>(size);
	}
	db_next = addr;
}

void
db_print_cmd(db_addr_t addr, bool, db_sval_t, const char *modif)
{
	// Keeps the first letter alone, for later prints as well; a letter the switch does not know
	// prints just an empty line.
	if (modif[0] != '\0')
		db_print_format = modif[0];
	// The command loop has already evaluated the expression as the address, so printing a value
	// also moves dot to it.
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
	// Stores one value per step at rising addresses, reading the old one before it is overwritten.
	// "w/h 1000 1 2" writes 1000 and 1002, leaving db_prev at 1002 and db_next at 1004.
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
	// The name must be resolved before the value is parsed, because an identifier there overwrites
	// db_tok_string. Debugger variables win over registers of the same name.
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
	// The line is checked to its end before the write, so a malformed one changes nothing.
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
	// The lexer keeps ':' inside an identifier, so "kern:alloc" arrives as one token and splits
	// into mod "kern" and text "alloc". The token fits db_tok_string, so n leaves room for the
	// terminator.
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
