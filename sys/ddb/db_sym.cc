// Symbols for the debugger, from the kernel symbol table service.
#include "ddb/db_command.h"
#include "ddb/ddb.h"
#include "kern/ksyms.h"
#include "kern/systm.h"

// Names typed in expressions become addresses through db_value_of_name, and db_printsym turns
// addresses back into names. Both rest on the ksyms lookups, and db_maxoff limits how far from a
// symbol an address may lie and still be named after it.
KERNEL_BEGIN

uint32_t db_maxoff = 0x100000;

bool
db_value_of_name(const char *name, db_sval_t *valuep)
{
	char tmp[TOK_STRING_SIZE];
	const char *mod = nullptr, *sym = name;
	const char *colon = strchr(name, ':');
	if (colon != nullptr) {
		size_t n = static_cast<size_t>(colon - name);
		// The module part needs room for its terminator, so 119 characters fit and 120 fail.
		if (n >= sizeof tmp)
			return false;
		memcpy(tmp, name, n);
		tmp[n] = '\0';
		mod = tmp;
		sym = colon + 1;
	}
	unsigned long v;
	// The lookup is tried with flag 0 and, only if that fails, with flag 1; *valuep stays
	// untouched when both fail.
	if (ksyms_getval(mod, sym, &v, 0) != 0 && ksyms_getval(mod, sym, &v, 1) != 0)
		return false;
	*valuep = static_cast<db_sval_t>(static_cast<uint32_t>(v));
	return true;
}

void
db_printsym(db_addr_t addr, int flags, void (*pr)(const char *, ...))
{
	const char *mod, *name;
	unsigned long value;
	// At the default limit an offset of 0xfffff still prints as module:name+0xfffff, while
	// 0x100000 falls through to the plain number.
	if (ksyms_getname_value(&mod, &name, &value, addr, flags) == 0 && value != 0 &&
	    addr - static_cast<uint32_t>(value) < db_maxoff) {
		(*pr)("%s:%s", mod, name);
		uint32_t off = addr - static_cast<uint32_t>(value);
		if (off != 0) {
			char buf[40];
			db_format_radix(buf, sizeof buf, off, true);
			(*pr)("+%s", buf);
		}
		return;
	}
	(*pr)("%s", db_num_to_str(static_cast<db_sval_t>(addr)));
}

KERNEL_END
