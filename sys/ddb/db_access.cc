// Values of 1 to 4 bytes in memory, little-endian, through the machine back end.
#include "ddb/ddb.h"

// Builds and splits integers byte by byte, so the host's byte order does not matter; size has to
// be 1 to 4, as the local buffers hold four bytes.
KERNEL_BEGIN

const uint32_t db_extend[4] = {0, 0xffffff80u, 0xffff8000u, 0xff800000u};

db_sval_t
db_get_value(db_addr_t addr, int size, bool is_signed)
{
	unsigned char data[4];
	db_read_bytes(addr, static_cast<size_t>(size), reinterpret_cast<char *>(data));
	uint32_t value = 0;
	for (int i = size - 1; i >= 0; i--)
		value = (value << 8) | data[i];
	// A single byte 0x80 becomes 0xffffff80, or -128. Four bytes need no extension.
	if (size < 4 && is_signed && (value & db_extend[size]) != 0)
		value |= db_extend[size];
	return static_cast<db_sval_t>(value);
}

void
db_put_value(db_addr_t addr, int size, db_sval_t value)
{
	char data[4];
	uint32_t v = static_cast<uint32_t>(value);
	for (int i = 0; i < size; i++) {
		data[i] = static_cast<char>(v & 0xff);
		v >>= 8;
	}
	db_write_bytes(addr, static_cast<size_t>(size), data);
}

KERNEL_END
