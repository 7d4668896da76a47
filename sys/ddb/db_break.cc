// The debugger's breakpoint and watchpoint tables and their commands. Breakpoints are
// kernel-space only: every one records the kernel map.
#include "ddb/db_command.h"
#include "ddb/db_run.h"
#include "kern/ksyms.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"

// Keeps breakpoints and watchpoints in fixed tables, with the active and the freed records each
// chained through link. The commands edit these lists; db_set_breakpoints and db_set_watchpoints
// then carry them over to instructions and page protection, each guarded by a flag that makes a
// repeated call harmless. Breakpoint commands belong between db_clear_breakpoints and
// db_set_breakpoints: a record added or removed while the traps are in place would no longer match
// what memory holds.
KERNEL_BEGIN

namespace {

struct db_breakpoint db_break_table[NBREAKPOINTS];
struct db_breakpoint *db_next_free_breakpoint = &db_break_table[0];
struct db_breakpoint *db_free_breakpoints;
struct db_breakpoint *db_breakpoint_list;
// Starts true, so db_set_breakpoints does nothing until db_clear_breakpoints has lowered it.
bool db_breakpoints_inserted = true;

struct db_watchpoint db_watch_table[NWATCHPOINTS];
struct db_watchpoint *db_next_free_watchpoint = &db_watch_table[0];
struct db_watchpoint *db_free_watchpoints;
struct db_watchpoint *db_watchpoint_list;
bool db_watchpoints_in = true;

bool
db_map_equal(struct vm_map *a, struct vm_map *b)
{
	// A null map stands for the kernel map on either side.
	return a == b || (a == nullptr && b == kernel_map) || (a == kernel_map && b == nullptr);
}

struct db_breakpoint *
db_breakpoint_alloc(void)
{
	// Freed slots are used first; the pointer into the table only moves forward until a reset.
	struct db_breakpoint *bkpt = db_free_breakpoints;
	if (bkpt != nullptr) {
		db_free_breakpoints = bkpt->link;
		return bkpt;
	}
	if (db_next_free_breakpoint == &db_break_table[NBREAKPOINTS]) {
		db_printf("All breakpoints used.\n");
		return nullptr;
	}
	return db_next_free_breakpoint++;
}

struct db_breakpoint *
db_find_breakpoint(struct vm_map *map, db_addr_t addr)
{
	for (struct db_breakpoint *b = db_breakpoint_list; b != nullptr; b = b->link)
		if (db_map_equal(b->map, map) && b->address == addr)
			return b;
	return nullptr;
}

// A breakpoint in a delay slot would trap with the branch's pc and never be passed.
void
db_check_breakpoint_address(db_addr_t addr)
{
	// The caller gets no result, so refusing an address relies on db_error not returning.
	if (addr < 0x80000000u)
		db_error("invalid address.\n");
	(void)db_get_value(addr, 4, false);	// faults end the command
	uint32_t prev = static_cast<uint32_t>(db_get_value(addr - 4, 4, false));
	if (inst_branch(prev) || inst_call(prev) || inst_return(prev))
		db_error("invalid address.\n");
}

struct db_watchpoint *
db_watchpoint_alloc(void)
{
	struct db_watchpoint *w = db_free_watchpoints;
	if (w != nullptr) {
		db_free_watchpoints = w->link;
		return w;
	}
	if (db_next_free_watchpoint == &db_watch_table[NWATCHPOINTS]) {
		db_printf("All watchpoints used.\n");
		return nullptr;
	}
	return db_next_free_watchpoint++;
}

} // namespace

struct db_breakpoint *
db_find_breakpoint_here(db_addr_t addr)
{
	return db_find_breakpoint(kernel_map, addr);
}

void
db_set_breakpoints(void)
{
	if (db_breakpoints_inserted)
		return;
	for (struct db_breakpoint *b = db_breakpoint_list; b != nullptr; b = b->link) {
		// The instruction is saved before the trap replaces it. Without the flag test above, a
		// second call would save BKPT_INST as the instruction to restore.
		b->bkpt_inst = static_cast<uint32_t>(db_get_value(b->address, 4, false));
		db_put_value(b->address, 4, static_cast<db_sval_t>(BKPT_INST));
	}
	db_breakpoints_inserted = true;
}

void
db_clear_breakpoints(void)
{
	if (!db_breakpoints_inserted)
		return;
	for (struct db_breakpoint *b = db_breakpoint_list; b != nullptr; b = b->link)
		db_put_value(b->address, 4, static_cast<db_sval_t>(b->bkpt_inst));
	db_breakpoints_inserted = false;
}

void
db_breakpoints_reset(void)
{
	// Forgets the records without touching memory, so no saved instruction is written back here.
	db_next_free_breakpoint = &db_break_table[0];
	db_free_breakpoints = db_breakpoint_list = nullptr;
	db_breakpoints_inserted = true;
}

void
db_breakpoint_cmd(db_addr_t addr, bool, db_sval_t count, const char *)
{
	// A count of -1 is taken as 1; other values are kept as given.
	if (count == -1)
		count = 1;
	db_check_breakpoint_address(addr);
	if (db_find_breakpoint(kernel_map, addr) != nullptr) {
		db_printf("Already set.\n");
		return;
	}
	struct db_breakpoint *b = db_breakpoint_alloc();
	if (b == nullptr) {
		db_printf("Too many breakpoints.\n");
		return;
	}
	b->map = kernel_map;
	b->address = addr;
	b->flags = 0;
	// bkpt_inst stays unset here, as db_set_breakpoints fills it in when the trap goes in.
	b->init_count = b->count = count;
	b->link = db_breakpoint_list;
	db_breakpoint_list = b;
}

void
db_delete_cmd(db_addr_t addr, bool, db_sval_t, const char *)
{
	// prev points at the link that leads to the record, so the head of the list needs no case of
	// its own.
	for (struct db_breakpoint **prev = &db_breakpoint_list; *prev != nullptr;
	     prev = &(*prev)->link) {
		struct db_breakpoint *b = *prev;
		if (db_map_equal(b->map, kernel_map) && b->address == addr) {
			*prev = b->link;
			// The record must be out of the active list by now, because the same link field chains
			// it into the free list.
			b->link = db_free_breakpoints;
			db_free_breakpoints = b;
			return;
		}
	}
	db_printf("Not set.\n");
}

void
db_listbreak_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	if (db_breakpoint_list == nullptr) {
		db_printf("No breakpoints set\n");
		return;
	}
	db_printf(" Map      Count    Address\n");
	for (struct db_breakpoint *b = db_breakpoint_list; b != nullptr; b = b->link) {
		db_printf("%s%p %5d    ", "*", static_cast<void *>(b->map), b->init_count);
		db_printsym(b->address, KSYMS_PROC, db_printf);
		db_printf("\n");
	}
}

void
db_set_watchpoints(void)
{
	if (db_watchpoints_in)
		return;
	// Protection works on whole pages, so the range is widened to page bounds and writes to
	// neighbouring data are caught too.
	for (struct db_watchpoint *w = db_watchpoint_list; w != nullptr; w = w->link)
		pmap_protect(w->map->pmap, trunc_page(w->loaddr), round_page(w->hiaddr),
		    VM_PROT_READ);
	db_watchpoints_in = true;
}

void
db_clear_watchpoints(void)
{
	// Page protection stays as it is; lowering the flag makes the next db_set_watchpoints walk the
	// list again.
	db_watchpoints_in = false;
}

bool
db_watchpoints_inserted(void)
{
	return db_watchpoints_in;
}

bool
db_find_watchpoint(struct vm_map *map, db_addr_t addr)
{
	// hiaddr is exclusive: a 4-byte watch at 0xc0001000 matches up to 0xc0001003.
	for (struct db_watchpoint *w = db_watchpoint_list; w != nullptr; w = w->link)
		if (db_map_equal(w->map, map) && addr >= w->loaddr && addr < w->hiaddr)
			return true;
	return false;
}

bool
db_find_watchpoint_page(struct vm_map *map, db_addr_t addr)
{
	// Uses the same widened range as db_set_watchpoints, so it also matches addresses that merely
	// share a page with watched data.
	for (struct db_watchpoint *w = db_watchpoint_list; w != nullptr; w = w->link)
		if (db_map_equal(w->map, map) && addr >= trunc_page(w->loaddr) &&
		    addr < round_page(w->hiaddr))
			return true;
	return false;
}

void
db_watchpoints_reset(void)
{
	db_next_free_watchpoint = &db_watch_table[0];
	db_free_watchpoints = db_watchpoint_list = nullptr;
	db_watchpoints_in = true;
}

void
db_watchpoint_cmd(db_addr_t addr, bool, db_sval_t, const char *)
{
	// Four bytes are watched unless an expression after the address gives another size.
	db_sval_t size = 4;
	db_sval_t v;
	if (db_expression(&v))
		size = v;
	db_skip_to_eol();
	// Only the kernel's own mapped range goes through the kernel pmap.
	if (addr < 0xc0000000u)
		db_error("invalid address.\n");
	struct vm_map *map = kernel_map;
	if (map == nullptr) {
		db_printf("No map.\n");
		return;
	}
	db_addr_t hi = addr + static_cast<uint32_t>(size);
	// Only the same start and end count as a duplicate, so overlapping ranges can stand side by
	// side.
	for (struct db_watchpoint *w = db_watchpoint_list; w != nullptr; w = w->link)
		if (db_map_equal(w->map, map) && w->loaddr == addr && w->hiaddr == hi) {
			db_printf("Already set.\n");
			return;
		}
	struct db_watchpoint *w = db_watchpoint_alloc();
	if (w == nullptr) {
		db_printf("Too many watchpoints.\n");
		return;
	}
	w->map = map;
	w->loaddr = addr;
	w->hiaddr = hi;
	w->link = db_watchpoint_list;
	db_watchpoint_list = w;
	// Without this, db_set_watchpoints could return early and leave the new range unprotected.
	db_watchpoints_in = false;
}

void
db_deletewatch_cmd(db_addr_t addr, bool, db_sval_t, const char *)
{
	for (struct db_watchpoint **prev = &db_watchpoint_list; *prev != nullptr;
	     prev = &(*prev)->link) {
		struct db_watchpoint *w = *prev;
		// Any address inside the range selects it. One record goes per command, and where ranges
		// overlap it is the one added last, since new ones are put at the head.
		if (db_map_equal(w->map, kernel_map) && addr >= w->loaddr && addr < w->hiaddr) {
			*prev = w->link;
			w->link = db_free_watchpoints;
			db_free_watchpoints = w;
			return;
		}
	}
	db_printf("Not set.\n");
}

void
db_listwatch_cmd(db_addr_t, bool, db_sval_t, const char *)
{
	if (db_watchpoint_list == nullptr) {
		db_printf("No watchpoints set\n");
		return;
	}
	db_printf(" Map        Address  Size\n");
	for (struct db_watchpoint *w = db_watchpoint_list; w != nullptr; w = w->link)
		db_printf("%s%p  %8lx  %lx\n", "*", static_cast<void *>(w->map),
		    static_cast<unsigned long>(w->loaddr),
		    static_cast<unsigned long>(w->hiaddr - w->loaddr));
}

KERNEL_END
