// The MIPS disassembler: a golden table of hand-assembled words, the delay-slot and
// examine paths, and every word of the built kernel's text against the cross toolchain's
// own disassembler through named normalising rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/host.h"
#include "ddb_world.h"

#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "ddb/ddb.h"
#include "kern/ksyms.h"
#include "machine/locore.h"

using namespace vx;

namespace {

// The console shows tabs as spaces to the next multiple of 8 and never trailing blanks.
std::string
expand(const std::string &s)
{
	// Blanks wait in "pending" until a visible character follows them, so those before a newline
	// or at the end of the text are dropped.
	std::string out, pending;
	size_t col = 0;
	for (char c : s) {
		if (c == '\n') {
			out += '\n';
			pending.clear();
			col = 0;
		} else if (c == '\t') {
			// The next multiple of 8 strictly after col: column 3 goes to 8, and column 8 goes to
			// 16.
			size_t next = (col / 8 + 1) * 8;
			pending.append(next - col, ' ');
			col = next;
		} else if (c == ' ') {
			pending += ' ';
			col++;
		} else {
			out += pending;
			pending.clear();
			out += c;
			col++;
		}
	}
	return out;
}

// Runs the disassembler with no pager and no wrapping, so that one instruction is one unbroken
// piece of text, and with empty symbol tables, so that targets print as bare addresses until a
// test loads some.
class DdbDisasmTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		db_radix = 16;
		db_max_line = 0;	// no pager
		db_max_width = 0;	// no wrapping
		db_tab_stop_width = 8;
		db_output_reset();
		db_flush_lex();
		ddbtest::memory().clear();
		vxhost::console_clear();
		ksyms_reset_for_test();
	}
	void TearDown() override
	{
		ksyms_reset_for_test();
		// The command tests and the console code share these globals, so the usual 24 by 80 comes
		// back after each test.
		db_max_line = 24;
		db_max_width = 80;
	}

	// Disassembles one word as if it lay at addr and returns just its own text. When slot is
	// given, it receives the disassembler's result: whether a delay slot follows.
	static std::string line(uint32_t word, uint32_t addr, bool *slot = nullptr)
	{
		// Tab stops count from the output column, so each word has to start at column 0.
		db_output_reset();
		vxhost::console_clear();
		bool s = db_disasm_line(word, addr);
		if (slot != nullptr)
			*slot = s;
		return vxhost::console();
	}
};

TEST_F(DdbDisasmTest, GoldenWords)
{
	// Branch targets depend on the word's address: addr + 4 + offset * 4. For 0x04600003 that is
	// 80200000 + 4 + 12 = 80200010, and the negative offset in 0x1447fffc gives 80200000 + 4 - 16
	// = 801ffff4.
	const uint32_t A = 0x80200000;
	struct Row { uint32_t word; const char *text; bool slot; } rows[] = {
	    {0x00000000, "nop", false},
	    {0x00801021, "move\tv0,a0", false},			// addu v0,a0,zero
	    {0x00a017e1, "move\tv0,a1", false},			// addu with a shift amount: still move
	    {0x00851021, "addu\tv0,a0,a1", false},
	    {0x00801025, "or\tv0,a0,zero", false},
	    {0x00000040, "sll\tzero,zero,1", false},
	    {0x000a103c, "dsll32\tv0,t2,0", false},
	    {0x000417c3, "sra\tv0,a0,31", false},
	    {0x00a41004, "sllv\tv0,a0,a1", false},
	    {0x00a41017, "dsrav\tv0,a0,a1", false},
	    {0x03e00008, "jr\tra", true},
	    {0x0040f809, "jalr\tv0", true},
	    {0x0000000d, "break\t0", false},
	    {0x0007000d, "break\t7", false},
	    {0x0007014d, "break\t7", false},			// the low code is not shown
	    {0x03ff000d, "break\t1023", false},
	    {0x0000000c, "syscall", false},
	    {0x0000000f, "sync", false},
	    {0x00001010, "mfhi\tv0", false},
	    {0x00001012, "mflo\tv0", false},
	    {0x00800011, "mthi\ta0", false},
	    {0x00800013, "mtlo\ta0", false},
	    {0x00e20018, "mult\ta3,v0", false},
	    {0x00e2001f, "ddivu\ta3,v0", false},
	    {0x006001f4, "teq\tzero,v1,zero", false},		// trap code bits show as rd
	    {0x00a41001, "spec01\tv0,a1,a0", false},
	    {0x00a41039, "spec71\tv0,a1,a0", false},
	    {0x00a4103d, "spec75\tv0,a1,a0", false},
	    {0x04600003, "bltz\tv1,0x80200010", true},
	    {0x04110000, "bgezal\tzero,0x80200004", true},
	    {0x040c0005, "teqi\tzero,0x80200018", true},
	    {0x04040001, "?\tzero,0x80200008", true},
	    {0x0c080010, "jal\t0x80200040", true},
	    {0x0bffffff, "j\t0x8ffffffc", true},			// the top four bits are the pc's
	    {0x10000002, "b\t0x8020000c", true},
	    {0x50000002, "b\t0x8020000c", true},			// beql too
	    {0x10400002, "beq\tv0,zero,0x8020000c", true},
	    {0x1447fffc, "bne\tv0,a3,0x801ffff4", true},
	    {0x5440ffff, "bnel\tv0,zero,0x80200000", true},
	    {0x18800001, "blez\ta0,0x80200008", true},
	    {0x5c800001, "bgtzl\ta0,0x80200008", true},
	    {0x2408ffff, "li\tt0,-1", false},
	    {0x20a4fff0, "addi\ta0,a1,-16", false},
	    {0x6404ffff, "li\ta0,-1", false},			// daddiu
	    {0x64a48000, "daddiu\ta0,a1,-32768", false},
	    {0x34081234, "li\tt0,0x1234", false},
	    {0x38040001, "li\ta0,0x1", false},			// xori
	    {0x34a4ffff, "ori\ta0,a1,0xffff", false},
	    {0x30040001, "andi\ta0,zero,0x1", false},		// andi has no li form
	    {0x3c04801d, "lui\ta0,0x801d", false},
	    {0x28a40005, "slti\ta0,a1,5", false},
	    {0x2ca4ffff, "sltiu\ta0,a1,-1", false},
	    {0x40097800, "mfc0\tt1,prid", false},
	    {0x403a4000, "dmfc0\tk0,badvaddr", false},
	    {0x40806000, "mtc0\tzero,status", false},
	    {0x40a4f800, "dmtc0\ta0,desave", false},
	    {0x40803800, "mtc0\tzero,cp0r7", false},
	    {0x41000003, "bc0f\t0x80200010", true},
	    {0x41010003, "bc0t\t0x80200010", true},
	    {0x42000001, "tlbr", false},
	    {0x42000002, "tlbwi", false},
	    {0x42000006, "tlbwr", false},
	    {0x42000008, "tlbp", false},
	    {0x42000010, "rfe", false},
	    {0x42000018, "eret", false},
	    {0x42000000, "c0op00", false},
	    {0x42000020, "c0op40", false},
	    {0x4200003e, "c0op76", false},
	    {0x4200003f, "c0op77", false},
	    {0x44081000, "mfc1\tt0,f2", false},
	    {0x444a0000, "cfc1\tt2,f0", false},
	    {0x44881000, "mtc1\tt0,f2", false},
	    {0x44cbf800, "ctc1\tt3,f31", false},
	    {0x45000001, "bc1f\t0x80200008", true},
	    {0x45010001, "bc1t\t0x80200008", true},
	    {0x46261100, "fadd.d\tf4,f2,f6", false},
	    {0x46001084, "fsqrt.s\tf2,f2,f0", false},
	    {0x46801020, "fcvts.w\tf0,f2,f0", false},
	    {0x46201024, "fcvtw.d\tf0,f2,f0", false},
	    {0x46001023, "fop23.s\tf0,f2,f0", false},
	    {0x4604103c, "fcmp.lt.s\tf0,f2,f4", false},
	    {0x46241032, "fcmp.eq.d\tf0,f2,f4", false},
	    {0x4600000a, "fop0a.s\tf0,f0,f0", false},
	    {0x4600002f, "fop2f.s\tf0,f0,f0", false},
	    {0x46600000, "fadd.fmt3\tf0,f0,f0", false},
	    {0x47e00000, "fadd.fmtf\tf0,f0,f0", false},
	    {0x70a40000, "mad\ta1,a0", false},
	    {0x70a40001, "madu\ta1,a0", false},
	    {0x70a41002, "mul\tv0,a1,a0", false},
	    {0x70a40006, "mul\ta1,a0", false},			// low bits 2 but not function 2
	    {0x70a40007, "spec3\ta1,a0", false},
	    {0x74a40010, "op35\ta0,a1,16", false},
	    {0x7ca4ffff, "op37\ta0,a1,-1", false},
	    {0x48a40001, "cop2\ta0,a1,1", false},
	    {0x4ca40001, "cop3\ta0,a1,1", false},
	    {0xbc550000, "cache\t0x15,0x0(v0)", false},
	    {0xbc558000, "cache\t0x15,0x8000(v0)", false},
	    {0xc5c10004, "lwc1\tf1,4(t6)", false},
	    {0xe5c1fffc, "swc1\tf1,-4(t6)", false},
	    {0x8d087f40, "lw\tt0,32576(t0)", false},
	    {0xafbfffe4, "sw\tra,-28(sp)", false},
	    {0x80a4ffff, "lb\ta0,-1(a1)", false},
	    {0x84a40002, "lh\ta0,2(a1)", false},
	    {0x90a40000, "lbu\ta0,0(a1)", false},
	    {0x94a40000, "lhu\ta0,0(a1)", false},
	    {0x9ca40000, "lwu\ta0,0(a1)", false},
	    {0xa0a40000, "sb\ta0,0(a1)", false},
	    {0xa4a40000, "sh\ta0,0(a1)", false},
	    {0xdc8a0000, "ld\tt2,0(a0)", false},
	    {0xfc8a0008, "sd\tt2,8(a0)", false},
	    {0x88830003, "lwl\tv1,a0,3", false},			// three-operand, not offset(base)
	    {0x98830000, "lwr\tv1,a0,0", false},
	    {0xa8830003, "swl\tv1,a0,3", false},
	    {0xb8830000, "swr\tv1,a0,0", false},
	    {0xb0830000, "sdl\tv1,a0,0", false},
	    {0xb4830000, "sdr\tv1,a0,0", false},
	    {0x68830000, "ldl\tv1,a0,0", false},
	    {0x6c830000, "ldr\tv1,a0,0", false},
	    {0xc0a40000, "ll\ta0,a1,0", false},
	    {0xe0a40000, "sc\ta0,a1,0", false},
	    {0xd0a40000, "lld\ta0,a1,0", false},
	    {0xf0a40000, "scd\ta0,a1,0", false},
	    {0xd4a40008, "ldc1\ta0,a1,8", false},
	    {0xf4a40008, "sdc1\ta0,a1,8", false},
	    {0xc8a40000, "lwc2\ta0,a1,0", false},
	    {0xcca40000, "lwc3\ta0,a1,0", false},
	    {0xd8a40000, "ldc2\ta0,a1,0", false},
	    {0xe8a40000, "swc2\ta0,a1,0", false},
	    {0xeca40000, "swc3\ta0,a1,0", false},
	    {0xf8a40000, "sdc2\ta0,a1,0", false},
	};
	for (const Row &r : rows) {
		// Starts as the opposite of what is expected, so a value that was not written cannot pass.
		bool slot = !r.slot;
		EXPECT_EQ(line(r.word, A, &slot), expand(std::string(r.text) + "\n"))
		    << std::hex << r.word;
		EXPECT_EQ(slot, r.slot) << std::hex << r.word;
	}
}

TEST_F(DdbDisasmTest, DelaySlotUserWordsAndExamine)
{
	const uint32_t A = 0x80200000;
	ddbtest::poke32(A, 0x0c080010);		// jal 0x80200040
	ddbtest::poke32(A + 4, 0x27bdffe0);	// addiu sp,sp,-32
	ddbtest::poke32(A + 8, 0x00000000);
	ddbtest::poke32(A + 12, 0x03e00008);	// jr ra
	ddbtest::poke32(A + 16, 0x10000000);	// b (a branch in the slot: its own is not followed)

	vxhost::console_clear();
	// The return value is the address of the next instruction to show. A jal takes its delay slot
	// with it, so 8 bytes are used where the nop below uses 4.
	EXPECT_EQ(db_disasm(A, false), A + 8);
	EXPECT_EQ(vxhost::console(), expand("jal\t0x80200040\n\t\tbdslot:\taddiu\tsp,sp,-32\n"));
	vxhost::console_clear();
	EXPECT_EQ(db_disasm(A + 8, true), A + 12);	// the alternate flag changes nothing
	EXPECT_EQ(vxhost::console(), "nop\n");
	vxhost::console_clear();
	// The slot at A+16 holds a branch with offset 0, whose target is A+20, or 80200014. The slot
	// is printed but its own slot is not, so the result is A+20 too.
	EXPECT_EQ(db_disasm(A + 12, false), A + 20);
	EXPECT_EQ(vxhost::console(), expand("jr\tra\n\t\tbdslot:\tb\t0x80200014\n"));

	// A word of user space that cannot be read.
	static uint32_t user[4];
	vxhost::set_user_fault(&user[0], &user[4]);
	vxhost::console_clear();
	uint32_t ua = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&user[0]));
	// The debugger takes 32-bit addresses, so this part runs just when the host placed the array
	// below 0x80000000. Elsewhere the cast would have cut the pointer and named other memory.
	if (ua < 0x80000000u && reinterpret_cast<uintptr_t>(&user[0]) == ua) {
		// An unreadable word returns the address it was given, which tells the caller that nothing
		// was consumed.
		EXPECT_EQ(db_disasm(ua, false), ua);
		EXPECT_EQ(vxhost::console(), "invalid address.\n");
	}
	vxhost::clear_user_fault();

	// examine's i format advances past the slot; the count counts instructions.
	std::string out = ddbtest::session({"x/i 80200000", "x/i 80200008,2"});
	EXPECT_EQ(out, expand("0x80200000:\tjal\t0x80200040\n\t\tbdslot:\taddiu\tsp,sp,-32\n"
			      "0x80200008:\tnop\n"
			      "0x8020000c:\tjr\tra\n\t\tbdslot:\tb\t0x80200014\n"));
	// An unmapped kernel word ends the command.
	EXPECT_EQ(ddbtest::session({"x/i 80300000"}), expand("0x80300000:\tinvalid address.\n"));
}

/* ---- the oracle over the kernel's own text ---- */

struct NmSym { uint32_t value; std::string name; };

// Names a sibling of the configured nm by replacing the last two characters of its path:
// "prefix-nm" becomes "prefix-objdump". The configured path therefore has to end in "nm".
std::string
tool(const char *name)
{
	std::string t = VORLIX_TEST_NM;
	t.replace(t.size() - 2, 2, name);
	return t;
}

// Runs a shell command and returns its output lines without newlines. A pipe that does not open
// gives an empty list and the exit status is not looked at, so callers check that they got enough
// lines.
std::vector<std::string>
run_lines(const std::string &cmd)
{
	std::vector<std::string> out;
	FILE *f = ::popen(cmd.c_str(), "r");
	if (f == nullptr)
		return out;
	char buf[4096];
	// fgets returns at most 4095 characters, so a longer line would arrive as several elements.
	while (::fgets(buf, sizeof buf, f) != nullptr) {
		std::string s(buf);
		if (!s.empty() && s.back() == '\n')
			s.pop_back();
		out.push_back(s);
	}
	::pclose(f);
	return out;
}

// Maps the toolchain's coprocessor 0 names to register numbers. Registers missing here, such as 7
// and 21 to 25, are expected in the form "$N", which normalise handles apart.
const std::map<std::string, int> &
objdump_cp0_numbers()
{
	static const std::map<std::string, int> m = {
	    {"c0_index", 0}, {"c0_random", 1}, {"c0_entrylo0", 2}, {"c0_entrylo1", 3},
	    {"c0_context", 4}, {"c0_pagemask", 5}, {"c0_wired", 6}, {"c0_badvaddr", 8},
	    {"c0_count", 9}, {"c0_entryhi", 10}, {"c0_compare", 11}, {"c0_sr", 12},
	    {"c0_cause", 13}, {"c0_epc", 14}, {"c0_prid", 15}, {"c0_config", 16},
	    {"c0_lladdr", 17}, {"c0_watchlo", 18}, {"c0_watchhi", 19}, {"c0_xcontext", 20},
	    {"c0_ecc", 26}, {"c0_cacheerr", 27}, {"c0_taglo", 28}, {"c0_taghi", 29},
	    {"c0_errorepc", 30},
	};
	return m;
}

// General registers by number, for fields the toolchain shows as a number.
const char *const oracle_gpr[32] = {
	"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
	"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
	"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
	"t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

// Our coprocessor 0 register names, independent of the disassembler's table.
const char *const cp0_names[32] = {
	"index", "random", "tlblo0", "tlblo1", "context", "pagemask", "wired", "cp0r7",
	"badvaddr", "count", "tlbhi", "compare", "status", "cause", "epc", "prid",
	"config", "lladdr", "watchlo", "watchhi", "xcontext", "cp0r21", "cp0r22", "debug",
	"depc", "perfcnt", "ecc", "cacheerr", "taglo", "taghi", "errepc", "desave",
};

// Keeps empty fields: "a,,b" gives three. An empty string gives one empty field, not none, which
// is why normalise tests for empty operands before it calls this.
std::vector<std::string>
split(const std::string &s, char sep)
{
	std::vector<std::string> v;
	std::string cur;
	for (char c : s) {
		if (c == sep) {
			v.push_back(cur);
			cur.clear();
		} else {
			cur += c;
		}
	}
	v.push_back(cur);
	return v;
}

// Undoes split for a comma: no comma before the first element, and an empty list gives an empty
// string.
std::string
join(const std::vector<std::string> &v)
{
	std::string s;
	for (size_t i = 0; i < v.size(); i++)
		s += (i ? "," : "") + v[i];
	return s;
}

// Base 0 lets the prefix decide, so "0x1f" and "-28" both work. Text that does not start with a
// number throws.
long
num(const std::string &s)
{
	return std::stol(s, nullptr, 0);
}

// Turns a line of objdump output into the text this debugger should print. normalise applies the
// first rule that fits, after first rewriting a branch target, and counts each rule used. nearest
// searches by halves, so syms must be sorted by value before either is called.
class Oracle {
public:
	std::map<std::string, unsigned> used;	// rule name -> lines it changed
	// Several entries may share one value: aliases of the same address.
	std::vector<NmSym> syms;		// sorted by value

	// The nearest symbol at or below an address, as the names of every symbol there.
	bool nearest(uint32_t a, uint32_t *value, std::set<std::string> *names) const
	{
		// Ends with lo at the first symbol above a, so lo - 1 is the last one at or below it. With
		// values 10, 20, 20, 30 and a = 25, lo is 3. If lo is 0, the address lies below every
		// symbol.
		size_t lo = 0, hi = syms.size();
		while (lo < hi) {
			size_t mid = (lo + hi) / 2;
			if (syms[mid].value <= a)
				lo = mid + 1;
			else
				hi = mid;
		}
		if (lo == 0)
			return false;
		*value = syms[lo - 1].value;
		// Goes back from the match over the entries of equal value, so that each alias is
		// collected.
		names->clear();
		for (size_t i = lo; i-- > 0 && syms[i].value == *value;)
			names->insert(syms[i].name);
		return true;
	}

	// Rewrites one line of the toolchain's output into this debugger's text; "actual" is
	// consulted only to pick among several symbols at one address.
	std::string normalise(uint32_t word, const std::string &mn, const std::string &ops,
	    const std::string &actual)
	{
		std::vector<std::string> o = ops.empty() ? std::vector<std::string>{} : split(ops, ',');
		unsigned op = word >> 26, func = word & 63;
		auto rule = [&](const char *n) { used[n]++; };
		std::string m = mn;

		// Must precede the shift rule: word 0 also has opcode 0 and function 0 and would come out
		// as a shift.
		if (word == 0) {
			rule("nop");
			return "nop";
		}
		// Branch and jump targets: the last operand "ADDR <sym+0xoff>".
		if (!o.empty()) {
			std::string &last = o.back();
			// Objdump writes a target as bare hexadecimal digits followed by " <symbol>"; the
			// digits alone are used, and the symbol is looked up afresh.
			size_t lt = last.find(" <");
			if (lt != std::string::npos) {
				rule("target-by-symbol");
				uint32_t t = static_cast<uint32_t>(std::stoul(last.substr(0, lt), nullptr, 16));
				uint32_t v;
				std::set<std::string> names;
				char buf[64];
				if (nearest(t, &v, &names)) {
					// The alphabetically first alias is the default, replaced by one that occurs
					// in the actual output. The address is fixed by then, so a wrong symbol or
					// offset in the output still shows as a mismatch.
					std::string name = *names.begin();
					for (const std::string &n : names)
						if (actual.find(n) != std::string::npos)
							name = n;
					// Right on a symbol the name stands alone, as in "main"; past it the form is
					// "<main+4>", with the offset in hexadecimal. Both are followed by the address
					// itself.
					if (t == v)
						last = name;
					else {
						snprintf(buf, sizeof buf, "+%x>", t - v);
						last = "<" + name + buf;
					}
					snprintf(buf, sizeof buf, "\t[addr:0x%08x]", t);
					last += buf;
				} else {
					snprintf(buf, sizeof buf, "0x%08x", t);
					last = buf;
				}
			}
		}
		// An addu whose last operand is zero. It is recognised by the function field, so it holds
		// whatever mnemonic the toolchain chose.
		if (op == 0 && func == 0x21 && o.size() == 3 && o[2] == "zero") {
			rule("move");
			return "move\t" + o[0] + "," + o[1];
		}
		if (m == "negu") {
			rule("negu-is-subu");
			return "subu\t" + o[0] + ",zero," + o[1];
		}
		// dli has two operands and the others three, so the constant is taken from the back of the
		// list in both cases.
		if (m == "dli" || ((m == "addiu" || m == "addi" || m == "daddiu" || m == "daddi" ||
				    m == "ori" || m == "xori") && o.size() == 3 && o[1] == "zero")) {
			rule("li");
			return "li\t" + o[0] + "," + o.back();
		}
		// o[2] was already rewritten by the target step above, so it holds the symbol and address
		// text.
		if ((m == "beq" || m == "beql") && o.size() == 3 && o[0] == "zero" && o[1] == "zero") {
			rule("b");
			return "b\t" + o[2];
		}
		// Functions 0, 2 and 3 are the 32-bit shifts by a constant, 56 and up the 64-bit ones. The
		// amount is turned into decimal: 0x1f becomes 31.
		if (op == 0 && (func == 0 || func == 2 || func == 3 || func >= 56)) {
			rule("decimal-shift");
			o[2] = std::to_string(num(o[2]));
			return m + "\t" + join(o);
		}
		// The number is bits 16 to 25 of the word; the lower code bits are not shown, so
		// 0x0007014d gives 7.
		if (op == 0 && func == 13) {
			rule("break-one-number");
			return "break\t" + std::to_string((word >> 16) & 0x3ff);
		}
		// The trap code starts at bit 6 and the rd field at bit 11, so rd is the code shifted
		// right by 5. The word 0x006001f4 has code 7, which leaves register zero. When the
		// toolchain prints no code it is taken as 0.
		if (op == 0 && func >= 48 && func <= 54) {
			rule("trap-as-three-registers");
			unsigned code = o.size() == 3 ? static_cast<unsigned>(num(o[2])) : 0;
			return m + "\t" + oracle_gpr[(code >> 5) & 31] + "," + o[0] + "," + o[1];
		}
		// The target register is the last operand whether or not the link register is printed
		// before it.
		if (op == 0 && func == 9) {
			rule("jalr-rs-only");
			return "jalr\t" + o.back();
		}
		if (op == 0 && (func >= 24 && func <= 31) && o.size() == 3 && o[0] == "zero") {
			rule("div-without-rd");
			return m + "\t" + o[1] + "," + o[2];
		}
		if (op == 16 && (m == "mfc0" || m == "mtc0" || m == "dmfc0" || m == "dmtc0")) {
			rule("cp0-register-names");
			int n;
			auto it = objdump_cp0_numbers().find(o[1]);
			// For "$7" the dollar sign is skipped and 7 is the index, giving cp0r7.
			if (it != objdump_cp0_numbers().end())
				n = it->second;
			else
				n = static_cast<int>(num(o[1].substr(1)));	// "$N"
			return m + "\t" + o[0] + "," + cp0_names[n];
		}
		// Bit 25 marks an operation rather than a register move. Operations without a name show
		// their function code as two octal digits: 0x3e becomes c0op76.
		if (op == 16 && (word & (1u << 25))) {
			if (m != "tlbr" && m != "tlbwi" && m != "tlbwr" && m != "tlbp" && m != "rfe" &&
			    m != "eret") {
				rule("cp0-operation-codes");
				char buf[16];
				snprintf(buf, sizeof buf, "c0op%02o", func);
				return buf;
			}
			return m;
		}
		// The register comes from bits 11 to 15 of the word, since the toolchain may print a name
		// there; this debugger prints f and the number, for control registers too.
		if (op == 17 && (m == "cfc1" || m == "ctc1" || m == "mfc1" || m == "mtc1")) {
			rule("cp1-control-numbers");
			return m + "\t" + o[0] + ",f" + std::to_string((word >> 11) & 31);
		}
		if (op == 47) {
			rule("cache-hex-offset");
			size_t p = o[1].find('(');
			char buf[32];
			// The offset is shown as its 16 unsigned bits: -32768 becomes 0x8000.
			snprintf(buf, sizeof buf, "0x%lx", num(o[1].substr(0, p)) & 0xffff);
			return m + "\t" + o[0] + "," + buf + o[1].substr(p);
		}
		if (op == 49 || op == 57) {
			rule("fpr-without-dollar");
			return m + "\t" + o[0].substr(1) + "," + o[1];
		}
		// These opcodes are printed as register, base, offset, so "v1,3(a0)" becomes "v1,a0,3".
		// Taking 2 from the remaining length drops both parentheses, and a "$" before a
		// floating-point register goes too.
		if (op == 34 || op == 38 || op == 42 || op == 46 || op == 26 || op == 27 || op == 44 ||
		    op == 45 || op == 48 || op == 56 || op == 52 || op == 60 || op == 53 || op == 61 ||
		    op == 50 || op == 51 || op == 54 || op == 58 || op == 59 || op == 62) {
			rule("three-operand-loads");
			size_t p = o[1].find('(');
			std::string base = o[1].substr(p + 1, o[1].size() - p - 2);
			std::string reg = o[0][0] == '$' ? o[0].substr(1) : o[0];
			return m + "\t" + reg + "," + base + "," + std::to_string(num(o[1].substr(0, p)));
		}
		return m + (o.empty() ? "" : "\t" + join(o));
	}
};

// Holds the kernel file in words, which gives it the alignment that its 32-bit fields need. size
// is the length in bytes, which may be less than the storage.
struct Image {
	std::vector<uint32_t> words;
	int size = 0;
	bool load(const char *path)
	{
		std::ifstream in(path, std::ios::binary);
		std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		// A file that cannot be opened reads as empty, so both cases fail here.
		if (bytes.empty())
			return false;
		size = static_cast<int>(bytes.size());
		// Rounds up to whole words and zeroes them, so 5 bytes take 2 words with 3 zero bytes at
		// the end.
		words.assign((bytes.size() + 3) / 4, 0);
		std::memcpy(words.data(), bytes.data(), bytes.size());
		return true;
	}
};

// Checks each listed word of .text in both tools. The symbols are loaded twice: by ksyms from the
// image for the debugger, and from readelf for the oracle, so that the two look-ups do not share
// code.
TEST_F(DdbDisasmTest, EveryWordOfTheKernelTextAgreesWithTheToolchain)
{
	Image img;
	ASSERT_TRUE(img.load(VORLIX_TEST_IMAGE)) << VORLIX_TEST_IMAGE;
	ksyms_init(img.size, img.words.data(), reinterpret_cast<char *>(img.words.data()) + img.size);
	ASSERT_EQ(ksyms_ready, 1);

	// Targets name the nearest symbol at or below them among those of a type other than
	// none (labels of assembly code have none), never one of value 0.
	Oracle oracle;
	for (const std::string &l : run_lines(tool("readelf") + " -sW " + VORLIX_TEST_IMAGE)) {
		std::istringstream is(l);
		std::string n, v, size, t, b, vis, ndx, name;
		// Takes just the symbol rows: eight fields, the first a number with a colon. The heading
		// also ends its first field with a colon, so "Num:" needs a test of its own; rows without
		// a name lack the eighth field.
		if (!(is >> n >> v >> size >> t >> b >> vis >> ndx >> name) || n.back() != ':' ||
		    n == "Num:")
			continue;
		uint32_t value = static_cast<uint32_t>(std::stoul(v, nullptr, 16));
		if (t == "NOTYPE" || t == "FILE" || t == "SECTION" || value == 0)
			continue;
		oracle.syms.push_back({value, name});
	}
	std::stable_sort(oracle.syms.begin(), oracle.syms.end(),
	    [](const NmSym &a, const NmSym &b) { return a.value < b.value; });
	// A readelf that did not run leaves the list empty, and this stops the test before every
	// target is reported as wrong.
	ASSERT_GT(oracle.syms.size(), 1000u);

	// no-aliases keeps most pseudo-instructions out of the listing, and -z keeps runs of zero
	// words from being shortened, so that they are compared too.
	std::vector<std::string> dump =
	    run_lines(tool("objdump") + " -d -z -M no-aliases -j .text " + VORLIX_TEST_IMAGE);
	size_t words = 0, failures = 0;
	for (const std::string &l : dump) {
		// "80100000:\t40806000 \tmtc0\tzero,c0_sr"
		std::vector<std::string> f = split(l, '\t');
		// Instruction lines start with eight hexadecimal digits and a colon; headings, labels and
		// blank lines do not have this shape.
		if (f.size() < 3 || f[0].size() != 9 || f[0].back() != ':')
			continue;
		uint32_t addr = static_cast<uint32_t>(std::stoul(f[0], nullptr, 16));
		uint32_t word = static_cast<uint32_t>(std::stoul(f[1], nullptr, 16));
		std::string mn = f[2], ops = f.size() > 3 ? f[3] : "";
		// Operand text may contain tabs itself, so the pieces cut apart by split are put back
		// together.
		for (size_t i = 4; i < f.size(); i++)
			ops += "\t" + f[i];
		// Comes before normalise, which needs this text to choose among aliases.
		std::string actual = line(word, addr);
		std::string want = expand(oracle.normalise(word, mn, ops, actual) + "\n");
		words++;
		// Each mismatch is counted, but just the first 20 are printed, so one wrong rule does not
		// flood the log.
		if (actual != want && ++failures <= 20)
			ADD_FAILURE() << std::hex << addr << ": " << l << "\n  want: " << want
				      << "  got:  " << actual;
	}
	EXPECT_EQ(failures, 0u);
	// Without a lower bound, an empty listing would pass with no failures at all.
	EXPECT_GT(words, 100000u);
	std::printf("disassembled %zu words of .text; rules used:", words);
	for (const auto &[n, c] : oracle.used)
		std::printf(" %s=%u", n.c_str(), c);
	std::printf("\n");
}

TEST_F(DdbDisasmTest, TargetsNameTheNearestSymbol)
{
	Image img;
	ASSERT_TRUE(img.load(VORLIX_TEST_IMAGE));
	ksyms_init(img.size, img.words.data(), reinterpret_cast<char *>(img.words.data()) + img.size);
	unsigned long mainv = 0;
	ASSERT_EQ(ksyms_getval(nullptr, "main", &mainv, 0), 0);
	uint32_t m = static_cast<uint32_t>(mainv);
	// A jal to main itself names it alone; one word past it shows the offset in hex.
	uint32_t jal_main = 0x0c000000 | ((m >> 2) & 0x03ffffff);
	char want[128];
	snprintf(want, sizeof want, "jal\tmain\t[addr:0x%08x]\n", m);
	// The jal carries 26 bits of target and takes the top four from its own address, so it is
	// placed close to main, in the same 256 MB region.
	EXPECT_EQ(line(jal_main, m - 0x100), expand(want));
	snprintf(want, sizeof want, "jal\t<main+4>\t[addr:0x%08x]\n", m + 4);
	// The target field counts words, so adding 1 to the instruction moves the target by 4 bytes.
	EXPECT_EQ(line(jal_main + 1, m - 0x100), expand(want));
	// Below every symbol: the bare address.
	EXPECT_EQ(line(0x10000002, 0x00000100), expand("b\t0x0000010c\n"));
}

} // namespace

namespace {

// Two TLB entries of four words each: page mask, EntryHi, EntryLo0 and EntryLo1.
uint32_t test_tlb[2][4];

} // namespace

namespace vx {

// The dump reads the entries through the TLB read primitive; this fixture's two entries.
void mips3_TLBRead(int index, uint32_t out[4])
{
	// The index is not checked, so the number of entries the debugger believes in must not exceed
	// the two rows of the table.
	for (int i = 0; i < 4; i++)
		out[i] = test_tlb[index][i];
}

} // namespace vx

namespace {

TEST_F(DdbDisasmTest, MachineTlbAndCp0)
{
	int saved = mips_num_tlb_entries;
	mips_num_tlb_entries = 2;
	// page mask, EntryHi, EntryLo0 (pfn 0x1234, attr 3, dirty, valid, global), EntryLo1
	uint32_t e0[4] = {0x1800, 0x00402005, (0x1234u << 6) | (3 << 3) | 0x7, 0};
	// Neither half has the valid bit (0x2), which is what the star in "TLB* 1" marks. Entry 0 has
	// one valid half, and that is enough to leave the star out. Frame 0x20 is shown as the address
	// 0x00020000, shifted by 12.
	uint32_t e1[4] = {0, 0x80002000, (0x20u << 6) | (2 << 3) | 0x4, (0x21u << 6) | 0x1};
	std::memcpy(test_tlb[0], e0, sizeof e0);
	std::memcpy(test_tlb[1], e1, sizeof e1);
	EXPECT_EQ(ddbtest::session({"machine tlb"}),
	    "TLB  0 Hi 0x00402005 Lo0=0x01234000 DG attr 3 Lo1=0x00000000    attr 0 sz=1800\n"
	    "TLB* 1 Hi 0x80002000 Lo0=0x00020000 D  attr 2 Lo1=0x00021000  G attr 0 sz=0\n");
	mips_num_tlb_entries = saved;

	const int regs[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16,
			    17, 18, 19, 20, 26, 27, 28, 29, 30};
	// Each register gets 0x1234 in its upper half and its own number at the bottom. The upper half
	// tells 64-bit reads from 32-bit ones: epc shows 0x12348000000e, status just 0x8000000c. The
	// low digits show that the right register was read.
	for (int r : regs)
		ddbtest::cp0()[r] = 0x100000000ull * 0x1234 + 0x80000000u + static_cast<unsigned>(r);
	const char *all =
	    "  index:      0x80000000\n"
	    "  random:     0x80000001\n"
	    "  entrylo0:   0x123480000002\n"
	    "  entrylo1:   0x123480000003\n"
	    "  context:    0x123480000004\n"
	    "  pagemask:   0x80000005\n"
	    "  wired:      0x80000006\n"
	    "  badvaddr:   0x123480000008\n"
	    "  count:      0x80000009\n"
	    "  entryhi:    0x12348000000a\n"
	    "  compare:    0x8000000b\n"
	    "  status:     0x8000000c\n"
	    "  cause:      0x8000000d\n"
	    "  epc:        0x12348000000e\n"
	    "  prid:       0x8000000f\n"
	    "  config:     0x80000010\n";
	const char *llsc =
	    "  lladdr:     0x80000011\n"
	    "  watchlo:    0x80000012\n"
	    "  watchhi:    0x80000013\n"
	    "  xcontext:   0x123480000014\n"
	    "  ecc:        0x8000001a\n"
	    "  cacherr:    0x8000001b\n"
	    "  cachelo:    0x8000001c\n"
	    "  cachehi:    0x8000001d\n"
	    "  errorpc:    0x12348000001e\n";
	// The registers from lladdr on are listed when this flag is set; with 0 the list ends after
	// config. "mach cp" also shows that both words may be shortened.
	mips_has_llsc = 1;
	EXPECT_EQ(ddbtest::session({"mach cp"}), std::string(all) + llsc);
	mips_has_llsc = 0;	// stops after config
	EXPECT_EQ(ddbtest::session({"machine cp0"}), all);
	// Leaves the flag set for whatever test runs next.
	mips_has_llsc = 1;
}

} // namespace
