// Coprocessor 0 reads for the debugger's register dump; the register number is part of
// the instruction, so each one has its own.
#include "ddb/db_machdep.h"

KERNEL_BEGIN

namespace {

template <int R>
uint64_t
cp0_read32()
{
	uint32_t v;
	__asm__ volatile(".set push\n\t.set mips3\n\tmfc0 %0, $%1\n\tnop\n\t.set pop"
	    : "=r"(v) : "i"(R));
	return v;
}

// The halves are taken inside one sequence: the 32-bit code around it never sees a
// register that is not sign-extended.
template <int R>
uint64_t
cp0_read64()
{
	uint32_t lo, hi;
	__asm__ volatile(".set push\n\t.set mips3\n\t.set noat\n\t"
	    "dmfc0 $1, $%2\n\tnop\n\tsll %0, $1, 0\n\tdsra32 %1, $1, 0\n\t.set pop"
	    : "=r"(lo), "=r"(hi) : "i"(R));
	return (static_cast<uint64_t>(hi) << 32) | lo;
}

} // namespace

uint64_t
db_cp0_read(int reg, bool wide)
{
#define CASE(n) case n: return wide ? cp0_read64<n>() : cp0_read32<n>()
	switch (reg) {
	CASE(0); CASE(1); CASE(2); CASE(3); CASE(4); CASE(5); CASE(6); CASE(8);
	CASE(9); CASE(10); CASE(11); CASE(12); CASE(13); CASE(14); CASE(15); CASE(16);
	CASE(17); CASE(18); CASE(19); CASE(20); CASE(26); CASE(27); CASE(28); CASE(29);
	CASE(30);
	}
#undef CASE
	return 0;
}

KERNEL_END
