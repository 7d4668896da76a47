// The debugger's view of the stopped registers: the names of ddb_regs' slots 1 to 37.
#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "kern/systm.h"
#include "machine/pmap.h"

KERNEL_BEGIN

uint32_t ddb_regs[DDB_NREGS];

int
db_mips_variable_func(const struct db_var_entry *vp, db_sval_t *valuep, int op)
{
	uint32_t *slot = reinterpret_cast<uint32_t *>(vp->valuep);
	if (op == DB_VAR_GET)
		*valuep = static_cast<db_sval_t>(*slot);
	else if (op == DB_VAR_SET)
		*slot = static_cast<uint32_t>(*valuep);
	return 0;
}

#define R(name, slot) \
	{name, reinterpret_cast<int32_t *>(&ddb_regs[slot]), db_mips_variable_func, 0}
const struct db_var_entry db_regs[] = {
	R("at", 1), R("v0", 2), R("v1", 3), R("a0", 4), R("a1", 5), R("a2", 6), R("a3", 7),
	R("t0", 8), R("t1", 9), R("t2", 10), R("t3", 11), R("t4", 12), R("t5", 13), R("t6", 14),
	R("t7", 15), R("s0", 16), R("s1", 17), R("s2", 18), R("s3", 19), R("s4", 20), R("s5", 21),
	R("s6", 22), R("s7", 23), R("t8", 24), R("t9", 25), R("k0", 26), R("k1", 27), R("gp", 28),
	R("sp", 29), R("fp", 30), R("ra", 31), R("sr", 32), R("mdlo", 33), R("mdhi", 34),
	R("bad", 35), R("cs", 36), R("pc", 37),
};
#undef R
const int db_nregs = sizeof db_regs / sizeof db_regs[0];

namespace {

// The translation is shown only when it is a valid one; kvtophys has said why not.
void
db_kvtophys_cmd(db_addr_t addr, bool have_addr, db_sval_t, const char *)
{
	if (!have_addr)
		return;
	if (addr < 0xc0000000u) {
		printf("not a kernel virtual address\n");
		return;
	}
	bool valid;
	uint64_t pa = kvtophys1(addr, &valid);
	if (valid)
		db_printf("0x%lx -> 0x%qx\n", static_cast<unsigned long>(addr),
		    static_cast<unsigned long long>(pa));
}

// The other machine commands are not in this debugger yet; each says so by name.
void db_tlbdump_cmd(db_addr_t, bool, db_sval_t, const char *) { db_printf("machine tlb: not in this debugger yet\n"); }
void db_cp0dump_cmd(db_addr_t, bool, db_sval_t, const char *) { db_printf("machine cp0: not in this debugger yet\n"); }

} // namespace

const struct db_command db_machine_command_table[] = {
	{"kvtop", db_kvtophys_cmd, 0, nullptr},
	{"tlb", db_tlbdump_cmd, 0, nullptr},
	{"cp0", db_cp0dump_cmd, 0, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

KERNEL_END
