// Processor identification: the rows the start-up matches PRId against, in order.
#include "machine/cpu_table.h"

// Holds the identification tables and finds the row for a PRId value. mips_cpu_lookup splits the
// value into four bytes and walks cputab from the top; the first row whose fields agree wins, with
// MIPS_ANY accepting whatever stands in the revision or option byte. A row with a fixed revision
// must therefore stand above the wildcard row of the same implementation. Both row tables end at a
// null name, so a row without a name would cut off those below it.
KERNEL_BEGIN

#define A MIPS_ANY
const struct pridtab cputab[] = {
	{ 0, 0x01, A,    A, CPU_ARCH_MIPS1, 64, 0, "MIPS R2000 CPU" },
	{ 0, 0x02, 0x20, A, CPU_ARCH_MIPS1, 64, 0, "MIPS R3000 CPU" },
	{ 0, 0x02, 0x30, A, CPU_ARCH_MIPS1, 64, 0, "MIPS R3000A CPU" },
	{ 0, 0x03, A,    A, CPU_ARCH_MIPS2, 32, CPU_MIPS_NO_LLSC, "MIPS R6000 CPU" },
	{ 0, 0x04, 0x00, A, CPU_ARCH_MIPS3, 48, 0x81, "MIPS R4000 CPU" },
	{ 0, 0x04, 0x22, A, CPU_ARCH_MIPS3, 48, 0x81, "MIPS R4000 CPU" },
	{ 0, 0x04, 0x30, A, CPU_ARCH_MIPS3, 48, 0x81, "MIPS R4000 CPU" },
	{ 0, 0x04, 0x40, A, CPU_ARCH_MIPS3, 48, 0x81, "MIPS R4400 CPU" },
	{ 0, 0x04, 0x50, A, CPU_ARCH_MIPS3, 48, 0x81, "MIPS R4400 CPU" },
	{ 0, 0x04, 0x60, A, CPU_ARCH_MIPS3, 48, 0x81, "MIPS R4400 CPU" },
	{ 0, 0x02, A,    A, CPU_ARCH_MIPS1, 64, 0, "LSI Logic R3000 derivative" },
	{ 0, 0x06, A,    A, CPU_ARCH_MIPS2, 32, CPU_MIPS_NO_LLSC, "MIPS R6000A CPU" },
	{ 0, 0x07, A,    A, CPU_ARCH_MIPS1, 64, 0, "IDT R3041 or RC36100 CPU" },
	{ 0, 0x0c, A,    A, CPU_ARCH_MIPS3, 32, 0x3, "NEC VR4100 CPU" },
	{ 0, 0x0a, A,    A, CPU_ARCH_MIPS3, -1, 0x8001, "NEC VR4200 CPU" },
	{ 0, 0x0b, A,    A, CPU_ARCH_MIPS3, 32, 0x1, "NEC VR4300 CPU" },
	{ 0, 0x20, A,    A, CPU_ARCH_MIPS3, 48, 0x81, "QED R4600 Orion CPU" },
	{ 0, 0x21, A,    A, CPU_ARCH_MIPS3, 48, 0x1, "QED R4700 Orion CPU" },
	{ 0, 0x10, A,    A, CPU_ARCH_MIPS4, 384, 0x8001, "MIPS R8000 Blackbird/TFP CPU" },
	{ 0, 0x09, A,    A, CPU_ARCH_MIPS4, 64, 0x8001, "MIPS R10000 CPU" },
	{ 0, 0x0e, A,    A, CPU_ARCH_MIPS4, 64, 0x8001, "MIPS R12000 CPU" },
	{ 0, 0x0f, A,    A, CPU_ARCH_MIPS4, 64, 0x8001, "MIPS R14000 CPU" },
	{ 0, 0x22, 0x00, A, CPU_ARCH_MIPS3, -1, 0x8000, "QED R4650 CPU" },
	{ 0, 0x22, 0x10, A, CPU_ARCH_MIPS1, 32, CPU_MIPS_NO_LLSC, "Toshiba TX3912 CPU" },
	{ 0, 0x22, 0x30, A, CPU_ARCH_MIPS1, 64, CPU_MIPS_NO_LLSC, "Toshiba TX3922 CPU" },
	{ 0, 0x22, 0x40, A, CPU_ARCH_MIPS1, 64, CPU_MIPS_NO_LLSC, "Toshiba TX3927 CPU" },
	{ 0, 0x23, A,    A, CPU_ARCH_MIPS4, 48, 0x81, "MIPS R5000 CPU" },
	{ 0, 0x28, A,    A, CPU_ARCH_MIPS4, 48, 0x185, "QED RM5200 CPU" },
	{ 0, 0x27, A,    A, CPU_ARCH_MIPS4, 48, 0x8184, "QED RM7000 CPU" },
	{ 0, 0x18, A,    A, CPU_ARCH_MIPS3, 16, 0x8001, "IDT RC32300 CPU" },
	{ 0, 0x26, A,    A, CPU_ARCH_MIPS3, 16, 0x8001, "IDT RC32364 CPU" },
	/* Listed by name only: no ISA level is known for them, so they cannot run here. */
	{ 0, 0x25, A,    A, 0, -1, 0, "IDT RC64474/RC64475 CPU" },
	{ 0, 0x54, A,    A, 0, -1, 0, "NEC VR5400 CPU" },
	{ 0, 0x2e, A,    A, CPU_ARCH_MIPS3, 48, 0x3, "Toshiba R5900 CPU" },
	{ 0, 0x2d, 0x22, A, CPU_ARCH_MIPS3, 48, 0x81, "Toshiba TX4927 CPU" },
	{ 0, 0x2d, A,    A, CPU_ARCH_MIPS3, 48, 0x81, "Toshiba TX4900 CPU" },
	{ 1, 0x80, A,    A, CPU_ARCH_MIPSx, -1, 0x1, "4Kc" },
	{ 1, 0x84, A,    A, CPU_ARCH_MIPSx, -1, 0x1, "4KEc" },
	{ 1, 0x86, A,    A, CPU_ARCH_MIPSx, -1, 0x1, "4KSc" },
	{ 1, 0x81, A,    A, CPU_ARCH_MIPSx, -1, 0x1, "5Kc" },
	{ 1, 0x82, A,    A, CPU_ARCH_MIPSx, -1, 0x1, "20Kc" },
	{ 3, 0x03, 0x01, 0, CPU_ARCH_MIPSx, -1, 0x1, "Au1000 (Rev 1 core)" },
	{ 3, 0x03, 0x02, 0, CPU_ARCH_MIPSx, -1, 0x1, "Au1000 (Rev 2 core)" },
	{ 3, 0x03, 0x01, 1, CPU_ARCH_MIPSx, -1, 0x1, "Au1500 (Rev 1 core)" },
	{ 3, 0x03, 0x02, 1, CPU_ARCH_MIPSx, -1, 0x1, "Au1500 (Rev 2 core)" },
	{ 3, 0x03, 0x01, 2, CPU_ARCH_MIPSx, -1, 0x1, "Au1100 (Rev 1 core)" },
	{ 3, 0x03, 0x02, 2, CPU_ARCH_MIPSx, -1, 0x1, "Au1100 (Rev 2 core)" },
	{ 4, 0x01, A,    A, CPU_ARCH_MIPSx, -1, 0x1, "SB-1" },
	{ 0, 0, 0, 0, 0, 0, 0, nullptr },
};

// Same row layout as cputab, though the first row is a real entry with zero identifiers; the end
// is told by the null name and not by zeros.
const struct pridtab fputab[] = {
	{ 0, 0, A, A, 0, 0, 0, "software emulated floating point" },
	{ 0, 1, A, A, 0, 0, 0, "MIPS R2360 Floating Point Board" },
	{ 0, 2, A, A, 0, 0, 0, "MIPS R2010 FPC" },
	{ 0, 3, A, A, 0, 0, 0, "MIPS R3010 FPC" },
	{ 0, 4, A, A, 0, 0, 0, "MIPS R6010 FPC" },
	{ 0, 5, A, A, 0, 0, 0, "MIPS R4010 FPC" },
	{ 0, 0, 0, 0, 0, 0, 0, nullptr },
};
#undef A

// Position is the company number in cpu_cid, so the order is fixed; numbers above 5 have no entry
// and need a bounds check.
const char *const cidnames[] = {
	"Prehistoric", "MIPS", "Broadcom", "Alchemy", "SiByte", "SandCraft",
};

// Position is the number of ways, with 0 for fully associative. Three ways has a null entry, and
// anything above 4 lies outside the array.
const char *const wayname[] = {
	"fully set-associative", "direct-mapped", "2-way set-associative", nullptr,
	"4-way set-associative",
};

const char *const wtnames[] = { "write-back", "write-through" };

const struct pridtab *
mips_cpu_lookup(uint32_t prid)
{
	// 0x01030301 gives options 1, company 3, implementation 3 and revision 1, which matches the
	// row with options 1 and not the earlier one with options 0.
	int cid = (prid >> 16) & 0xff, pid = (prid >> 8) & 0xff;
	int rev = prid & 0xff, copts = (prid >> 24) & 0xff;

	for (const struct pridtab *t = cputab; t->cpu_name != nullptr; t++) {
		if (t->cpu_cid != cid || t->cpu_pid != pid)
			continue;
		// Implementation 0x02 shows the order at work: revision 0x30 stops at its own row, while
		// 0x40 falls through to the wildcard row further down.
		if (t->cpu_rev != MIPS_ANY && t->cpu_rev != rev)
			continue;
		if (t->cpu_copts != MIPS_ANY && t->cpu_copts != copts)
			continue;
		return t;
	}
	// Reached also when an implementation is listed but not this revision: 0x0410 has no wildcard
	// row to catch it. Callers must handle null.
	return nullptr;
}

KERNEL_END
