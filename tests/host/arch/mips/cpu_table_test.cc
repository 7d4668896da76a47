/*
 * Compares the CPU and FPU identification tables with copies kept here, and checks how an id is
 * matched against the CPU rows. Names and order are compared for the full CPU table, the remaining
 * columns only for the MIPS III and IV rows. Both tables are walked until a row with a null name,
 * so that terminator is part of what is tested. Row order matters because the lookup returns the
 * first match, and a row for one revision has to come before a general row for the same
 * implementation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/cpu_table.h"

using namespace vx;

namespace {

// The columns of a pridtab row that are compared, written as plain numbers so that a changed
// constant in the header shows up as a mismatch.
struct Row {
	int cid, pid, rev, copts, isa, ntlb;
	uint32_t flags;
	const char *name;
};

// In the revision and options columns -1 accepts any value, which is how 0x2d10 reaches the TX4900
// row. The literal -1 in some ntlb entries is just the stored value.
constexpr int A = -1;

/* Every row of an ISA this kernel runs (MIPS III = 4, MIPS IV = 8), in table order. */
const Row kRunnable[] = {
	{0, 0x04, 0x00, A, 4, 48, 0x81, "MIPS R4000 CPU"},
	{0, 0x04, 0x22, A, 4, 48, 0x81, "MIPS R4000 CPU"},
	{0, 0x04, 0x30, A, 4, 48, 0x81, "MIPS R4000 CPU"},
	{0, 0x04, 0x40, A, 4, 48, 0x81, "MIPS R4400 CPU"},
	{0, 0x04, 0x50, A, 4, 48, 0x81, "MIPS R4400 CPU"},
	{0, 0x04, 0x60, A, 4, 48, 0x81, "MIPS R4400 CPU"},
	{0, 0x0c, A, A, 4, 32, 0x3, "NEC VR4100 CPU"},
	{0, 0x0a, A, A, 4, -1, 0x8001, "NEC VR4200 CPU"},
	{0, 0x0b, A, A, 4, 32, 0x1, "NEC VR4300 CPU"},
	{0, 0x20, A, A, 4, 48, 0x81, "QED R4600 Orion CPU"},
	{0, 0x21, A, A, 4, 48, 0x1, "QED R4700 Orion CPU"},
	{0, 0x10, A, A, 8, 384, 0x8001, "MIPS R8000 Blackbird/TFP CPU"},
	{0, 0x09, A, A, 8, 64, 0x8001, "MIPS R10000 CPU"},
	{0, 0x0e, A, A, 8, 64, 0x8001, "MIPS R12000 CPU"},
	{0, 0x0f, A, A, 8, 64, 0x8001, "MIPS R14000 CPU"},
	{0, 0x22, 0x00, A, 4, -1, 0x8000, "QED R4650 CPU"},
	{0, 0x23, A, A, 8, 48, 0x81, "MIPS R5000 CPU"},
	{0, 0x28, A, A, 8, 48, 0x185, "QED RM5200 CPU"},
	{0, 0x27, A, A, 8, 48, 0x8184, "QED RM7000 CPU"},
	{0, 0x18, A, A, 4, 16, 0x8001, "IDT RC32300 CPU"},
	{0, 0x26, A, A, 4, 16, 0x8001, "IDT RC32364 CPU"},
	{0, 0x2e, A, A, 4, 48, 0x3, "Toshiba R5900 CPU"},
	{0, 0x2d, 0x22, A, 4, 48, 0x81, "Toshiba TX4927 CPU"},
	{0, 0x2d, A, A, 4, 48, 0x81, "Toshiba TX4900 CPU"},
};

// A name repeats when revisions have rows of their own, as with the three R4000 entries, so
// duplicates must stay for the indexes to line up.
const char *const kNames[] = {
	"MIPS R2000 CPU", "MIPS R3000 CPU", "MIPS R3000A CPU", "MIPS R6000 CPU",
	"MIPS R4000 CPU", "MIPS R4000 CPU", "MIPS R4000 CPU",
	"MIPS R4400 CPU", "MIPS R4400 CPU", "MIPS R4400 CPU",
	"LSI Logic R3000 derivative", "MIPS R6000A CPU", "IDT R3041 or RC36100 CPU",
	"NEC VR4100 CPU", "NEC VR4200 CPU", "NEC VR4300 CPU", "QED R4600 Orion CPU",
	"QED R4700 Orion CPU", "MIPS R8000 Blackbird/TFP CPU", "MIPS R10000 CPU",
	"MIPS R12000 CPU", "MIPS R14000 CPU", "QED R4650 CPU", "Toshiba TX3912 CPU",
	"Toshiba TX3922 CPU", "Toshiba TX3927 CPU", "MIPS R5000 CPU", "QED RM5200 CPU",
	"QED RM7000 CPU", "IDT RC32300 CPU", "IDT RC32364 CPU", "IDT RC64474/RC64475 CPU",
	"NEC VR5400 CPU", "Toshiba R5900 CPU", "Toshiba TX4927 CPU", "Toshiba TX4900 CPU",
	"4Kc", "4KEc", "4KSc", "5Kc", "20Kc", "Au1000 (Rev 1 core)", "Au1000 (Rev 2 core)",
	"Au1500 (Rev 1 core)", "Au1500 (Rev 2 core)", "Au1100 (Rev 1 core)",
	"Au1100 (Rev 2 core)", "SB-1",
};

TEST(CpuTable, FortyEightNamedRowsInOrder)
{
	size_t n = 0;
	while (cputab[n].cpu_name != nullptr)
		n++;
	// Both counts are fatal checks because the loop below indexes the two arrays with the same n.
	ASSERT_EQ(n, 48u);
	ASSERT_EQ(n, std::size(kNames));
	for (size_t i = 0; i < n; i++)
		EXPECT_STREQ(cputab[i].cpu_name, kNames[i]) << "row " << i;
}

TEST(CpuTable, RunnableRowsAreExactlyTheMips3And4Rows)
{
	std::vector<const pridtab *> runnable;
	for (const pridtab *t = cputab; t->cpu_name != nullptr; t++)
		if (t->cpu_isa == CPU_ARCH_MIPS3 || t->cpu_isa == CPU_ARCH_MIPS4)
			runnable.push_back(t);
	// Adding, dropping or retyping a row changes this count, and stopping here keeps kRunnable[i]
	// in bounds.
	ASSERT_EQ(runnable.size(), std::size(kRunnable));
	for (size_t i = 0; i < runnable.size(); i++) {
		const pridtab *t = runnable[i];
		const Row &r = kRunnable[i];
		SCOPED_TRACE(r.name);
		EXPECT_STREQ(t->cpu_name, r.name);
		EXPECT_EQ(t->cpu_cid, r.cid);
		EXPECT_EQ(t->cpu_pid, r.pid);
		EXPECT_EQ(t->cpu_rev, r.rev);
		EXPECT_EQ(t->cpu_copts, r.copts);
		EXPECT_EQ(t->cpu_isa, r.isa);
		EXPECT_EQ(t->cpu_ntlb, r.ntlb);
		EXPECT_EQ(t->cpu_flags, r.flags);
	}
}

TEST(CpuTable, LookupTakesTheFirstMatchingRow)
{
	// A null name means that no row may match. Ids 0x2200 and 0x2210 share implementation 0x22:
	// revision 0 matches the R4650 row, while 0x10 passes it and ends at the TX3912.
	struct { uint32_t prid; const char *name; } cases[] = {
		{0x00002320, "MIPS R5000 CPU"},
		{0x00000422, "MIPS R4000 CPU"},
		{0x00000440, "MIPS R4400 CPU"},
		{0x00000441, nullptr},			/* R4400 revisions are listed one by one */
		{0x00002200, "QED R4650 CPU"},
		{0x00002210, "Toshiba TX3912 CPU"},
		{0x00002d22, "Toshiba TX4927 CPU"},
		{0x00002d10, "Toshiba TX4900 CPU"},
		{0x01030301, "Au1500 (Rev 1 core)"},
		{0x05030301, nullptr},			/* no Au row with options 5 */
		{0x00420000, nullptr},
	};
	for (const auto &c : cases) {
		const pridtab *t = mips_cpu_lookup(c.prid);
		if (c.name == nullptr)
			EXPECT_EQ(t, nullptr) << std::hex << c.prid;
		else {
			ASSERT_NE(t, nullptr) << std::hex << c.prid;
			EXPECT_STREQ(t->cpu_name, c.name);
		}
	}
}

} // namespace

// The FPU rows are walked up to their terminator: the six implementations, then a row
// without a name (the walk once ran on into the next table on the board).
TEST(CpuTable, FpuRowsEndWithATerminator)
{
	const char *const names[] = {
		"software emulated floating point", "MIPS R2360 Floating Point Board",
		"MIPS R2010 FPC", "MIPS R3010 FPC", "MIPS R6010 FPC", "MIPS R4010 FPC",
	};
	int i = 0;
	for (; fputab[i].cpu_name != nullptr; i++) {
		// Must stay fatal: without a terminator the walk would go on and read names[6].
		ASSERT_LT(i, 6);
		EXPECT_STREQ(fputab[i].cpu_name, names[i]);
		// An FPU row's index doubles as its implementation number, so reordering the rows breaks
		// this.
		EXPECT_EQ(fputab[i].cpu_pid, i);
	}
	// Catches a table that ends early, which the loop itself would accept.
	EXPECT_EQ(i, 6);
}
