// The debugger's view of the stopped registers: the names of ddb_regs' slots 1 to 37.
#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "kern/systm.h"
#include "machine/locore.h"
#include "machine/pmap.h"

// Gives the debugger its register variables and its MIPS machine commands. Each db_regs row ties a
// name to a slot of ddb_regs, and db_mips_variable_func moves values between the two. The command
// table leads to an address translation, a TLB dump and a coprocessor 0 dump, which read the live
// machine and not the saved registers.
KERNEL_BEGIN

uint32_t ddb_regs[DDB_NREGS];

int
db_mips_variable_func(const struct db_var_entry *vp, db_sval_t *valuep, int op)
{
	// valuep is declared for signed words, so the address of the unsigned slot is cast in the
	// table and cast back here. An op other than get or set changes nothing and still returns 0.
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
	// Kernel mapped space starts at 0xc0000000; addresses below it are not looked up in the
	// kernel's page tables.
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

char
tlb_flag(bool set, char c)
{
	return set ? c : ' ';
}

void
db_tlbdump_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	for (int i = 0; i < mips_num_tlb_entries; i++) {
		uint32_t e[4];	// page mask, EntryHi, EntryLo0, EntryLo1
		mips3_TLBRead(i, e);
		// The star marks an entry in which neither half has its valid bit (0x2) set.
		db_printf("TLB%c%2d Hi 0x%08x ", ((e[2] | e[3]) & 0x2) ? ' ' : '*', i, e[1]);
		// The frame number starts at bit 6 and the physical address at bit 12, hence the shift by
		// 6. An EntryLo of 0x401f prints as 0x00100000, D, G, attr 3.
		db_printf("Lo0=0x%08x %c%c attr %x ", (e[2] & 0x3fffffc0) << 6,
		    tlb_flag(e[2] & 0x4, 'D'), tlb_flag(e[2] & 0x1, 'G'), (e[2] >> 3) & 7);
		db_printf("Lo1=0x%08x %c%c attr %x sz=%x\n", (e[3] & 0x3fffffc0) << 6,
		    tlb_flag(e[3] & 0x4, 'D'), tlb_flag(e[3] & 0x1, 'G'), (e[3] >> 3) & 7, e[0]);
	}
}

struct cp0_row {
	const char *name;
	int reg;
	bool wide;
};

// A register number used here needs a CASE in db_cp0_read, which otherwise returns 0 and the row
// would show that as the value.
const cp0_row cp0_rows[] = {
	{"index", 0, false}, {"random", 1, false}, {"entrylo0", 2, true}, {"entrylo1", 3, true},
	{"context", 4, true}, {"pagemask", 5, false}, {"wired", 6, false}, {"badvaddr", 8, true},
	{"count", 9, false}, {"entryhi", 10, true}, {"compare", 11, false}, {"status", 12, false},
	{"cause", 13, false}, {"epc", 14, true}, {"prid", 15, false}, {"config", 16, false},
};
// Only a CPU with load-linked/store-conditional has these.
const cp0_row cp0_llsc_rows[] = {
	{"lladdr", 17, false}, {"watchlo", 18, false}, {"watchhi", 19, false},
	{"xcontext", 20, true}, {"ecc", 26, false}, {"cacherr", 27, false},
	{"cachelo", 28, false}, {"cachehi", 29, false}, {"errorpc", 30, true},
};

void
cp0_print(const cp0_row &r)
{
	// Names are padded to ten columns: "index" gets 5 blanks. A name longer than ten would make
	// the width negative.
	int pad = 10 - static_cast<int>(strlen(r.name));
	uint64_t v = db_cp0_read(r.reg, r.wide);
	if (r.wide)
		printf("  %s:%*s %#llx\n", r.name, pad, "", static_cast<unsigned long long>(v));
	else
		printf("  %s:%*s %#x\n", r.name, pad, "", static_cast<uint32_t>(v));
}

void
db_cp0dump_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	for (const cp0_row &r : cp0_rows)
		cp0_print(r);
	if (!mips_has_llsc)
		return;
	for (const cp0_row &r : cp0_llsc_rows)
		cp0_print(r);
}

} // namespace

// The row with a null name ends the table.
const struct db_command db_machine_command_table[] = {
	{"kvtop", db_kvtophys_cmd, 0, nullptr},
	{"tlb", db_tlbdump_cmd, 0, nullptr},
	{"cp0", db_cp0dump_cmd, 0, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

KERNEL_END
