// The kernel symbol table: the P-5064 image's own table against the cross nm, the
// compaction rules over a small fixture, the name index, and module tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/ksyms.h"
#include "kern/systm.h"

using namespace vx;

extern int vxtest_malloc_live;

namespace {

struct NmSym { uint32_t value; char type; std::string name; };

std::vector<NmSym>
run_nm(const std::string &args)
{
	std::string cmd = std::string(VORLIX_TEST_NM) + " " + args + " " + VORLIX_TEST_IMAGE;
	FILE *f = ::popen(cmd.c_str(), "r");
	std::vector<NmSym> out;
	if (f == nullptr)
		return out;
	char line[512];
	while (::fgets(line, sizeof line, f) != nullptr) {
		std::istringstream is(line);
		std::string v, t, n;
		if (!(is >> v >> t >> n))
			continue;
		out.push_back({static_cast<uint32_t>(std::stoul(v, nullptr, 16)), t[0], n});
	}
	::pclose(f);
	return out;
}

struct ElfSym { uint32_t value; std::string type, bind, name; };

std::vector<ElfSym>
run_readelf()
{
	std::string tool = VORLIX_TEST_NM;
	tool.replace(tool.size() - 2, 2, "readelf");
	std::string cmd = tool + " -sW " + VORLIX_TEST_IMAGE;
	FILE *f = ::popen(cmd.c_str(), "r");
	std::vector<ElfSym> out;
	if (f == nullptr)
		return out;
	char line[512];
	while (::fgets(line, sizeof line, f) != nullptr) {
		std::istringstream is(line);
		std::string num, v, size, t, b, vis, ndx, n;
		if (!(is >> num >> v >> size >> t >> b >> vis >> ndx >> n) || num.back() != ':' || num == "Num:")
			continue;
		out.push_back({static_cast<uint32_t>(std::stoul(v, nullptr, 16)), t, b, n});
	}
	::pclose(f);
	return out;
}

/* The image file in memory the table is compacted in (word-aligned, writable). */
struct Image {
	std::vector<uint32_t> words;
	int size = 0;
	bool load(const char *path)
	{
		std::ifstream in(path, std::ios::binary);
		std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		if (bytes.empty())
			return false;
		size = static_cast<int>(bytes.size());
		words.assign((bytes.size() + 3) / 4, 0);
		std::memcpy(words.data(), bytes.data(), bytes.size());
		return true;
	}
	void *start() { return words.data(); }
	void *end() { return reinterpret_cast<char *>(words.data()) + size; }
};

class KsymsTest : public ::testing::Test {
protected:
	void SetUp() override { ksyms_reset_for_test(); vxhost::console_clear(); }
	void TearDown() override { ksyms_reset_for_test(); }
};

class KsymsImageTest : public KsymsTest {
protected:
	Image img;
	void SetUp() override
	{
		KsymsTest::SetUp();
		ASSERT_TRUE(img.load(VORLIX_TEST_IMAGE)) << VORLIX_TEST_IMAGE;
		ksyms_init(img.size, img.start(), img.end());
		ASSERT_EQ(ksyms_ready, 1);
	}
};

TEST_F(KsymsImageTest, KeepsWhatNmListsAndEveryGlobalHasItsValue)
{
	std::vector<NmSym> all = run_nm("");
	ASSERT_GT(all.size(), 1000u);
	// Symbol 0 stays; the nameless section symbols and the file symbols go.
	EXPECT_EQ(kernel_symbol_table.sd_symsize / 16, all.size() + 1);
	EXPECT_EQ(static_cast<void *>(kernel_symbol_table.sd_symstart), img.start());
	EXPECT_STREQ(symbol_table_list->sd_name, "vorlix");
	for (uint32_t i = 1; i < kernel_symbol_table.sd_symsize / 16; i++)
		ASSERT_EQ(kernel_symbol_table.sd_symstart[i].st_shndx, 0xfff1) << i;

	std::vector<NmSym> globals = run_nm("-g --defined-only");
	ASSERT_GT(globals.size(), 500u);
	for (const NmSym &g : globals) {
		unsigned long v = 0;
		if (g.type == 'W' || g.type == 'V') {
			// Weak: not global, found only with a non-zero flag.
			EXPECT_EQ(ksyms_getval(nullptr, g.name.c_str(), &v, 0), ENOENT) << g.name;
			ASSERT_EQ(ksyms_getval(nullptr, g.name.c_str(), &v, 1), 0) << g.name;
			EXPECT_EQ(v, g.value) << g.name;
			continue;
		}
		ASSERT_EQ(ksyms_getval(nullptr, g.name.c_str(), &v, 0), 0) << g.name;
		EXPECT_EQ(v, g.value) << g.name;
	}
	// Locals count only with a non-zero flag.
	for (const NmSym &s : all) {
		if (s.type != 't')
			continue;
		bool also_global = false;
		for (const NmSym &g : globals)
			also_global |= g.name == s.name;
		if (also_global)
			continue;
		unsigned long v = 0;
		EXPECT_EQ(ksyms_getval(nullptr, s.name.c_str(), &v, 0), ENOENT) << s.name;
		break;
	}
}

TEST_F(KsymsImageTest, GetnameAtOnePastAndBetweenFunctions)
{
	std::map<uint32_t, int> funcs;	// address -> how many function symbols there
	for (const ElfSym &s : run_readelf())
		if (s.type == "FUNC")
			funcs[s.value]++;
	int checked = 0;
	for (auto it = funcs.begin(); it != funcs.end(); ++it) {
		auto nx = std::next(it);
		if (nx == funcs.end())
			break;
		if (nx->first - it->first < 8)
			continue;
		const char *mod = nullptr, *name = nullptr;
		unsigned long v = 0;
		ASSERT_EQ(ksyms_getname(&mod, &name, it->first, KSYMS_EXACT), 0) << std::hex << it->first;
		EXPECT_STREQ(mod, "vorlix");
		ASSERT_EQ(ksyms_getval(nullptr, name, &v, 1), 0);
		EXPECT_EQ(v, it->first) << name;
		EXPECT_EQ(ksyms_getname(&mod, &name, it->first + 1, KSYMS_EXACT), ENOENT);
		ASSERT_EQ(ksyms_getname(&mod, &name, it->first + (nx->first - it->first) / 2, KSYMS_PROC), 0)
		    << std::hex << it->first;
		ASSERT_EQ(ksyms_getval(nullptr, name, &v, 1), 0);
		EXPECT_GE(v, it->first) << name;
		EXPECT_LT(v, nx->first) << name;
		checked++;
	}
	EXPECT_GT(checked, 1000);
	// Below every symbol nothing qualifies; 0 never does.
	EXPECT_EQ(ksyms_getname(nullptr, nullptr, 0x1000, KSYMS_ANY), ENOENT);
}

/* Walk the name index alone, by the bit rule, as lookups do. */
int
index_walk(const char *name)
{
	int node = symbol_tree_root;
	size_t len = std::strlen(name);
	while (node > 0) {
		int b = symb[node].sy_bitno;
		int bit = static_cast<size_t>(b / 8) < len ? (static_cast<unsigned char>(name[b / 8]) >> (b % 8)) & 1 : 0;
		node = bit ? symb[node].sy_right : symb[node].sy_left;
	}
	return -node;
}

TEST_F(KsymsImageTest, NameIndexAgreesWithTheLinearSearch)
{
	ksymsattach(0);
	ASSERT_NE(symb, nullptr);
	ASSERT_NE(symbol_tree_root, 0);
	for (const NmSym &g : run_nm("-g --defined-only")) {
		if (g.type == 'W' || g.type == 'V')
			continue;
		int i = index_walk(g.name.c_str());
		ASSERT_GT(i, 0) << g.name;
		EXPECT_STREQ(kernel_symbol_table.sd_strstart + kernel_symbol_table.sd_symstart[i].st_name,
		    g.name.c_str());
		EXPECT_EQ(kernel_symbol_table.sd_symstart[i].st_value, g.value) << g.name;
	}
	EXPECT_EQ(vxhost::console().find("cix"), std::string::npos);
}

/* A small ELF with one symbol table, laid out as the linker does. */
struct Fixture {
	std::vector<uint32_t> words;
	int size;
	Fixture(const std::vector<ksym> &syms, const std::string &strs)
	{
		std::vector<unsigned char> b(52, 0);
		const unsigned char id[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
		std::memcpy(b.data(), id, sizeof id);
		uint32_t symoff = 52, strsoff = symoff + 16 * syms.size();
		uint32_t shoff = (strsoff + strs.size() + 3) & ~3u;
		b.resize(shoff + 3 * 40, 0);
		std::memcpy(&b[symoff], syms.data(), 16 * syms.size());
		std::memcpy(&b[strsoff], strs.data(), strs.size());
		auto put = [&](uint32_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); };
		put(32, shoff);
		uint16_t n = 3;
		std::memcpy(&b[48], &n, 2);
		put(shoff + 40 + 4, 2);		// section 1: symbols, linked to 2
		put(shoff + 40 + 16, symoff);
		put(shoff + 40 + 20, 16 * syms.size());
		put(shoff + 40 + 24, 2);
		put(shoff + 80 + 4, 3);		// section 2: strings
		put(shoff + 80 + 16, strsoff);
		put(shoff + 80 + 20, strs.size());
		size = static_cast<int>(b.size());
		words.assign((b.size() + 3) / 4, 0);
		std::memcpy(words.data(), b.data(), b.size());
	}
};

ksym
sym(uint32_t name, uint32_t value, int bind, int type, uint16_t shndx = 1)
{
	return ksym{name, value, 0, static_cast<uint8_t>(bind << 4 | type), 0, shndx};
}

// Offsets into the fixture strings.
const std::string kStrs = std::string("\0f.c\0*ABS*\0gcc2_compiled.\0alpha\0beta\0_end\0", 42);
constexpr uint32_t kFile = 1, kAbs = 5, kGcc = 11, kAlpha = 26, kBeta = 32, kEnd = 37;

TEST_F(KsymsTest, InitCompactsInPlaceByTheDropRules)
{
	std::vector<ksym> s = {
	    sym(0, 0, 0, 0, 0),
	    sym(kFile, 0, 0, KSYM_TYPE_FILE),
	    sym(kAbs, 0, 0, KSYM_TYPE_NONE),
	    sym(kAbs, 4, 0, KSYM_TYPE_NONE),		// *ABS* with a value stays
	    sym(kGcc, 0x80100000, 0, KSYM_TYPE_NONE),
	    sym(0, 0x80100000, 0, KSYM_TYPE_SECTION),	// no name
	    sym(kAlpha, 0x80100010, 1, KSYM_TYPE_FUNC),
	    sym(kBeta, 0x80100020, 0, KSYM_TYPE_OBJECT),
	    sym(kEnd, 0x80200000, 1, KSYM_TYPE_NONE),
	};
	Fixture f(s, kStrs);
	ksyms_init(f.size, f.words.data(), nullptr);
	ASSERT_EQ(ksyms_ready, 1);
	ASSERT_EQ(kernel_symbol_table.sd_symsize, 5u * 16);
	const ksym *k = reinterpret_cast<const ksym *>(f.words.data());
	EXPECT_EQ(kernel_symbol_table.sd_symstart, k);
	const uint32_t names[] = {0, kAbs, kAlpha, kBeta, kEnd};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(k[i].st_name, names[i]) << i;
		EXPECT_EQ(k[i].st_shndx, i == 0 ? 0 : 0xfff1) << i;
	}
	unsigned long v;
	EXPECT_EQ(ksyms_getval(nullptr, "alpha", &v, 0), 0);
	EXPECT_EQ(v, 0x80100010u);
	EXPECT_EQ(ksyms_getval(nullptr, "beta", &v, 0), ENOENT);	// local
	EXPECT_EQ(ksyms_getval("vorlix", "beta", &v, 1), 0);
	EXPECT_EQ(ksyms_getval("other", "alpha", &v, 1), ENOENT);
	// Type rules: beta is data, alpha a function, _end has no type.
	const char *m, *n;
	ASSERT_EQ(ksyms_getname(&m, &n, 0x80100024, 0), 0);
	EXPECT_STREQ(n, "beta");
	ASSERT_EQ(ksyms_getname(&m, &n, 0x80100024, KSYMS_PROC), 0);
	EXPECT_STREQ(n, "alpha");
	ASSERT_EQ(ksyms_getname(&m, &n, 0x80300000, KSYMS_ANY), 0);
	EXPECT_STREQ(n, "beta");
	EXPECT_EQ(ksyms_getname(&m, &n, 0x80100011, KSYMS_EXACT), ENOENT);
}

TEST_F(KsymsTest, InitRefusals)
{
	uint32_t junk[16] = {};
	struct { int size; void *start; const char *msg; } rows[] = {
	    {0, junk, "[ Kernel symbol table missing! ]\n"},
	    {64, reinterpret_cast<char *>(junk) + 2, nullptr},
	    {64, junk, "[ Kernel symbol table invalid! ]\n"},
	};
	for (auto &r : rows) {
		vxhost::console_clear();
		ksyms_init(r.size, r.start, nullptr);
		std::string want = r.msg ? r.msg : "[ Kernel symbol table has bad start address " +
		    std::string([&] { char b[40]; std::snprintf(b, sizeof b, "%p", r.start); return std::string(b); }()) + " ]\n";
		EXPECT_EQ(vxhost::console(), want);
		EXPECT_EQ(ksyms_ready, 0);
	}
	const char *m, *n;
	unsigned long v;
	EXPECT_EQ(ksyms_getname(&m, &n, 0x80100000, 0), ENOENT);
	EXPECT_EQ(ksyms_getval(nullptr, "x", &v, 0), ENOENT);
}

TEST_F(KsymsTest, ModuleTablesAddDeleteRename)
{
	std::vector<ksym> ks = {sym(0, 0, 0, 0, 0), sym(kAlpha, 0x80100010, 1, KSYM_TYPE_FUNC),
	    sym(kEnd, 0x80200000, 1, KSYM_TYPE_NONE)};
	Fixture f(ks, kStrs);
	ksyms_init(f.size, f.words.data(), nullptr);
	ASSERT_EQ(ksyms_ready, 1);
	int live = vxtest_malloc_live;

	// The module: alpha redeclared, _end anew, beta new, alpha again with the same value.
	char mstr[] = "\0alpha\0_end\0beta\0";
	std::vector<ksym> ms = {sym(0, 0, 0, 0, 0), sym(1, 0xc0000000, 1, KSYM_TYPE_FUNC),
	    sym(7, 0xc0001000, 1, KSYM_TYPE_NONE), sym(12, 0xc0000100, 1, KSYM_TYPE_OBJECT),
	    sym(12, 0xc0000200, 0, KSYM_TYPE_OBJECT)};
	vxhost::console_clear();
	ASSERT_EQ(ksyms_addsymtab("mod", ms.data(), 16 * ms.size(), mstr), 0);
	EXPECT_EQ(vxhost::console(),
	    "mod: symbol 'alpha' redeclared with different value (80100010 != c0000000)\n");
	unsigned long v;
	ASSERT_EQ(ksyms_getval(nullptr, "_end.mod", &v, 0), 0);
	EXPECT_EQ(v, 0xc0001000u);
	ASSERT_EQ(ksyms_getval(nullptr, "_end", &v, 0), 0);
	EXPECT_EQ(v, 0x80200000u);
	ASSERT_EQ(ksyms_getval("mod", "beta", &v, 0), 0);
	EXPECT_EQ(v, 0xc0000100u);
	EXPECT_EQ(ksyms_getval("mod", "alpha", &v, 1), ENOENT);
	EXPECT_EQ(symbol_table_list->sd_next->sd_symsize, 2u * 16);
	for (uint32_t i = 0; i < 2; i++)
		EXPECT_EQ(symbol_table_list->sd_next->sd_symstart[i].st_shndx, 0xfff1);
	const char *m, *n;
	ASSERT_EQ(ksyms_getname(&m, &n, 0xc0000104, 0), 0);
	EXPECT_STREQ(m, "mod");
	EXPECT_STREQ(n, "beta");

	// A second table of that name changes nothing.
	EXPECT_EQ(ksyms_addsymtab("mod", ms.data(), 16 * ms.size(), mstr), EEXIST);
	EXPECT_EQ(symbol_table_list->sd_next->sd_next, nullptr);

	struct { const char *old, *nw; int err; } ren[] = {
	    {"nosuch", "x", ENOENT}, {"mod", "vorlix", EEXIST}, {"mod", "mod2", 0}};
	for (auto &r : ren)
		EXPECT_EQ(ksyms_rensymtab(r.old, r.nw), r.err) << r.old << "->" << r.nw;
	EXPECT_EQ(ksyms_getval("mod2", "beta", &v, 0), 0);
	EXPECT_EQ(ksyms_delsymtab("mod"), ENOENT);
	EXPECT_EQ(ksyms_delsymtab("mod2"), 0);
	EXPECT_EQ(vxtest_malloc_live, live);
	EXPECT_EQ(ksyms_getval(nullptr, "beta", &v, 0), ENOENT);
	// The kernel's own table is unlinked, never freed: its memory is the boot loader's.
	EXPECT_EQ(ksyms_rensymtab("vorlix", "k"), 0);
	EXPECT_EQ(ksyms_delsymtab("k"), 0);
	EXPECT_EQ(symbol_table_list, nullptr);
	EXPECT_EQ(ksyms_rensymtab("k", "j"), ENOENT);
}

TEST_F(KsymsTest, SiftMarksTypes)
{
	std::vector<ksym> ks = {sym(0, 0, 0, 0, 0), sym(kAlpha, 0x80100010, 1, KSYM_TYPE_FUNC),
	    sym(kBeta, 0x80100020, 0, KSYM_TYPE_OBJECT), sym(kEnd, 0x80200000, 1, KSYM_TYPE_NONE)};
	Fixture f(ks, kStrs);
	ksyms_init(f.size, f.words.data(), nullptr);
	vxhost::console_clear();
	EXPECT_EQ(ksyms_sift(nullptr, "a", 'F'), ENOENT);
	EXPECT_EQ(vxhost::console(), "alpha* beta+ ");
	vxhost::console_clear();
	EXPECT_EQ(ksyms_sift("vorlix", "e", 0), ENOENT);
	EXPECT_EQ(vxhost::console(), "beta _end ");
}

} // namespace
