// Symbols for the debugger, from the kernel symbol table service.
#include "ddb/ddb.h"
#include "kern/ksyms.h"
#include "kern/systm.h"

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
		if (n >= sizeof tmp)
			return false;
		memcpy(tmp, name, n);
		tmp[n] = '\0';
		mod = tmp;
		sym = colon + 1;
	}
	unsigned long v;
	if (ksyms_getval(mod, sym, &v, 0) != 0 && ksyms_getval(mod, sym, &v, 1) != 0)
		return false;
	*valuep = static_cast<db_sval_t>(static_cast<uint32_t>(v));
	return true;
}

KERNEL_END
