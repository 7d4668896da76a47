/* The debugger's machine back end: the stopped register set and the one load/store pair. */
#ifndef _DDB_DB_MACHDEP_H_
#define _DDB_DB_MACHDEP_H_

#include "ddb/ddb.h"

KERNEL_BEGIN

/* The stopped context in trap-frame order: zero, at .. ra, sr, mdlo, mdhi, bad, cs, pc. */
constexpr int DDB_NREGS = 40;
extern uint32_t ddb_regs[DDB_NREGS];

/*
 * One load or store of 1, 2 or 4 bytes (4-byte loads through kdbpeek). A faulting
 * access ends the command with "invalid address.\n"; a store is flushed from the write
 * buffer before it returns.
 */
uint32_t db_mem_load(db_addr_t addr, int size);
void db_mem_store(db_addr_t addr, int size, uint32_t value);
void db_mem_sync_icache(db_addr_t addr, size_t size);

/*
 * The disassembler: db_disasm reads the word (user addresses through fuword) and returns
 * the address after what it printed; db_disasm_line prints one instruction's line and
 * says whether a delay slot follows it.
 */
db_addr_t db_disasm(db_addr_t addr, bool altfmt);
db_addr_t db_disasm_insn(uint32_t insn, db_addr_t addr, bool altfmt);
bool db_disasm_line(uint32_t insn, db_addr_t addr);

/* One coprocessor 0 register (the dump's registers only), 32 or 64 bits wide. */
uint64_t db_cp0_read(int reg, bool wide);

int db_mips_variable_func(const struct db_var_entry *vp, db_sval_t *valuep, int op);

KERNEL_END

#endif
