// The board's side of the debugger's memory access: each load or store is first probed
// under the user-copy fault recovery, so a bad address never traps.
#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "kern/systm.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/stacktrace.h"

// Carries out single loads and stores for the debugger, and calls functions on its behalf. Loads
// and stores go through probe first, so a bad address ends in db_error before the access is made.
// Stores do not touch the instruction cache; the caller syncs the whole range once with
// db_mem_sync_icache.
KERNEL_BEGIN

namespace {

void
probe(db_addr_t addr, int size)
{
	if (badaddr(reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), static_cast<size_t>(size)) != 0)
		db_error("invalid address.\n");
}

} // namespace

uint32_t
db_mem_load(db_addr_t addr, int size)
{
	if (size == 4 && (addr & 3) == 0) {
		probe(addr, 4);
		return kdbpeek(addr);
	}
	probe(addr, size);
	if (size == 2)
		return *reinterpret_cast<volatile uint16_t *>(static_cast<uintptr_t>(addr));
	if (size == 1)
		return *reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(addr));
	return kdbpeek(addr);
}

void
db_mem_store(db_addr_t addr, int size, uint32_t value)
{
	probe(addr, size);
	uintptr_t a = static_cast<uintptr_t>(addr);
	if (size == 4)
		*reinterpret_cast<volatile uint32_t *>(a) = value;
	else if (size == 2)
		*reinterpret_cast<volatile uint16_t *>(a) = static_cast<uint16_t>(value);
	else
		*reinterpret_cast<volatile uint8_t *>(a) = static_cast<uint8_t>(value);
	// Pushes the store out of the write buffer before anything relies on memory holding it.
	mips3_wbflush();
}

void
db_mem_sync_icache(db_addr_t addr, size_t size)
{
	mips_icache_sync_range(static_cast<vaddr_t>(addr), static_cast<vsize_t>(size));
}

uint32_t
db_call_function(db_addr_t fn, const uint32_t a[DB_MAXARGS])
{
	using fn10 = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
	    uint32_t, uint32_t, uint32_t, uint32_t);
	// Ten arguments are passed whatever fn takes, since a callee ignores surplus ones; the array
	// must therefore have ten readable entries.
	fn10 f = reinterpret_cast<fn10>(static_cast<uintptr_t>(fn));
	return f(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}

KERNEL_END
