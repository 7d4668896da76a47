/*
 * Checks how text handed over at boot is parsed: environment lookups, boot flags, an Ethernet
 * address and a memory size. The fixture clears pmon_envp before each test, because pmon_init
 * keeps the first environment it gets and ignores later ones. env() holds the null-terminated
 * pointer list in the fixture, so lookups still work after it returns. The other three parsers
 * take their input directly and run over tables of cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorir/pmon.h"
#include "machine/host.h"

using namespace vx;

namespace {

class Pmon : public ::testing::Test {
protected:
	void SetUp() override { vxhost::reset(); pmon_envp = nullptr; }
	void env(std::vector<const char *> e)
	{
		store_ = e;
		store_.push_back(nullptr);
		pmon_init(const_cast<char **>(store_.data()));
	}
	std::vector<const char *> store_;
};

TEST_F(Pmon, GetenvMatchesWholeNameIgnoringCase)
{
	// The longer name comes first, so a lookup that compared only a prefix would return "bad".
	env({"ethaddrx=bad", "ETHADDR=00:11:22:33:44:55", "memsize=64"});
	ASSERT_NE(pmon_getenv("ethaddr"), nullptr);
	EXPECT_STREQ(pmon_getenv("ethaddr"), "00:11:22:33:44:55");
	EXPECT_STREQ(pmon_getenv("MemSize"), "64");
	EXPECT_EQ(pmon_getenv("mem"), nullptr);
	EXPECT_EQ(pmon_getenv("nothere"), nullptr);
}

TEST_F(Pmon, InitKeepsTheFirstEnvironment)
{
	env({"a=1"});
	std::vector<const char *> other = {"a=2", nullptr};
	pmon_init(const_cast<char **>(other.data()));
	EXPECT_STREQ(pmon_getenv("a"), "1");
}

struct Flags { std::vector<const char *> argv; int howto; std::string console; };

TEST_F(Pmon, BootFlags)
{
	// Each letter sets its own bit and the leading dash is optional. An unknown letter is reported
	// and the rest still count: "-z-q" complains about z, passes over the second dash and sets
	// 0x10000 for q.
	const Flags cases[] = {
		{{"vorlix", "-sv"}, 0x2 | 0x20000, ""},
		{{"vorlix", "-x"}, 0, "Unrecognized boto flag 'x'.\n"},
		{{"vorlix", "dhnqsv"}, 0x40 | 0x8 | 0x1 | 0x10000 | 0x2 | 0x20000, ""},
		{{"vorlix", "-s", "-v"}, 0x2, ""},	/* only argv[1] counts */
		{{"vorlix"}, 0, ""},
		{{"vorlix", nullptr}, 0, ""},
		{{"vorlix", "-z-q"}, 0x10000, "Unrecognized boto flag 'z'.\n"},
	};
	for (const Flags &c : cases) {
		vxhost::console_clear();
		std::vector<const char *> av = c.argv;
		int argc = 0;
		while (argc < (int)av.size() && av[argc] != nullptr)
			argc++;
		// The count above stops at the null, which would hide this case; the parser has to be told
		// of two arguments to meet the null one.
		if (argc == 1 && av.size() == 2)
			argc = 2;	/* argv[1] present but null */
		EXPECT_EQ(vorir_parse_bootflags(argc, const_cast<char **>(av.data())), c.howto);
		EXPECT_EQ(vxhost::console(), c.console);
	}
}

TEST_F(Pmon, EthaddrOnlySixOctets)
{
	struct C { const char *s; bool ok; uint8_t ea[6]; } cases[] = {
		{"00:11:22:33:44:55", true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
		{"0-a-FF-3-44-5e", true, {0x00, 0x0a, 0xff, 0x03, 0x44, 0x5e}},
		{"02.00.00.0a.0b.0c", true, {0x02, 0x00, 0x00, 0x0a, 0x0b, 0x0c}},
		{"02 00/00_0a:0b-0c", true, {0x02, 0x00, 0x00, 0x0a, 0x0b, 0x0c}},
		{"021:00:00:0a:0b:0c", false, {}},	/* three digits */
		{"02::00:00:0a:0b", false, {}},		/* two separators */
		{"00:11", false, {}},
		{"00:11:22:33:44:55:66", false, {}},
		{"zz:11:22:33:44:55", false, {}},
		{"", false, {}},
		{"00:11:22:33:44:", false, {}},
	};
	for (const C &c : cases) {
		// Filled with non-zero bytes, so a rejected string is seen to leave six zero octets, not
		// the old contents.
		uint8_t ea[6] = {1, 2, 3, 4, 5, 6};
		EXPECT_EQ(vorir_parse_ethaddr(c.s, ea), c.ok) << c.s;
		EXPECT_EQ(0, ::memcmp(ea, c.ea, 6)) << c.s;
	}
}

TEST_F(Pmon, Memsize)
{
	struct C { const char *v; u_long bytes; const char *msg; } cases[] = {
		{"64", 67108864, "Memory size: 0x04000000 (0x00000040)\n"},
		{"1023", 0, "Memory size: 0x3ff00000 (0x000003ff)\n"},	/* past 256 MB */
		{"2097152", 2097152, "Memory size: 0x00200000\n"},
		{"0x4000000", 0x4000000, "Memory size: 0x04000000\n"},
		{"256", 0x10000000, "Memory size: 0x10000000 (0x00000100)\n"},
		{"0", 0, "Memory size: 0x00000000 (0x00000000)\n"},
		{"1", 0, "Memory size: 0x00100000 (0x00000001)\n"},		/* below the kernel */
	};
	for (const C &c : cases) {
		vxhost::console_clear();
		// The second argument is the lower bound. Small numbers are megabytes, so "64" gives 64 <<
		// 20 = 67108864, and the raw value is then printed in parentheses; 2097152 is taken as
		// bytes. Both 0x200000 and 256 MB are themselves accepted, and a size outside them returns
		// 0.
		EXPECT_EQ(vorir_memsize(c.v, 0x200000), c.bytes) << c.v;
		EXPECT_EQ(vxhost::console(), c.msg) << c.v;
	}
}

} // namespace
