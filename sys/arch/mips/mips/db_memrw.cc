// The debugger's memory access: byte-exact reads and writes split into the widest units
// that fit, every store flushed from the write buffer and the instruction cache synced
// over what was written, so that planted breakpoints and patches take effect. An access
// that would fault ends the command ("invalid address.") instead of trapping again.
#include "ddb/ddb.h"
#include "ddb/db_machdep.h"
#include "kern/systm.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/stacktrace.h"

KERNEL_BEGIN

void
db_read_bytes(db_addr_t addr, size_t size, char *data)
{
	while (size >= 4) {
		uint32_t w = db_mem_load(addr, 4);
		memcpy(data, &w, 4);
		addr += 4;
		data += 4;
		size -= 4;
	}
	if (size >= 2) {
		uint16_t h = static_cast<uint16_t>(db_mem_load(addr, 2));
		memcpy(data, &h, 2);
		addr += 2;
		data += 2;
		size -= 2;
	}
	if (size == 1)
		*data = static_cast<char>(db_mem_load(addr, 1));
}

void
db_write_bytes(db_addr_t addr, size_t size, const char *data)
{
	db_addr_t start = addr;
	size_t total = size;
	while (size >= 4) {
		uint32_t w;
		memcpy(&w, data, 4);
		db_mem_store(addr, 4, w);
		addr += 4;
		data += 4;
		size -= 4;
	}
	if (size >= 2) {
		uint16_t h;
		memcpy(&h, data, 2);
		db_mem_store(addr, 2, h);
		addr += 2;
		data += 2;
		size -= 2;
	}
	if (size == 1)
		db_mem_store(addr, 1, static_cast<unsigned char>(*data));
	db_mem_sync_icache(start, total);
}

KERNEL_END
