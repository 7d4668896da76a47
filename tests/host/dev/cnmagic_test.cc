// The console magic sequence: compiling, reading back, and matching.
#include <string>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "machine/standin_print.h"

#include "kern/errno.h"
#include "dev/cons.h"
#include "kern/prf_services.h"

using namespace vx;

namespace {

class Magic : public ::testing::Test {
protected:
	cnm_state cnm{};
	void SetUp() override
	{
		vxhost::print_reset();
		db_fromconsole = 1;
		ASSERT_EQ(0, cn_set_magic("\047\001"));
		cn_init_magic(&cnm);
	}
	void TearDown() override { db_fromconsole = 1; }

	/* Feeds the inputs; answers how many completed the sequence. */
	int feed(std::initializer_list<int> inputs)
	{
		int done = 0;
		for (int k : inputs)
			done += cn_check_magic(&cnm, k);
		return done;
	}
};

TEST_F(Magic, Compiling)
{
	EXPECT_EQ(0x100 | (CNS_TERM << 9), cn_magic_states[0]);

	ASSERT_EQ(0, cn_set_magic("\047\001D"));
	EXPECT_EQ(0x100 | (1 << 9), cn_magic_states[0]);
	EXPECT_EQ('D' | (CNS_TERM << 9), cn_magic_states[1]);

	ASSERT_EQ(0, cn_set_magic("''x"));
	EXPECT_EQ('\'' | (1 << 9), cn_magic_states[0]);
	EXPECT_EQ('x' | (CNS_TERM << 9), cn_magic_states[1]);

	ASSERT_EQ(0, cn_set_magic("\047\002"));
	EXPECT_EQ(0 | (CNS_TERM << 9), cn_magic_states[0]);

	ASSERT_EQ(0, cn_set_magic(""));
	EXPECT_EQ(0, cn_magic_states[0]);
}

TEST_F(Magic, ReadingBackGivesTheSameString)
{
	const char *seqs[] = {"\047\001", "\047\001D", "''x", "ab\047\002c", "+++", "",
		"\047\002"};
	for (const char *s : seqs) {
		ASSERT_EQ(0, cn_set_magic(s));
		char buf[128];
		ASSERT_EQ(0, cn_get_magic(buf, sizeof buf));
		EXPECT_EQ(std::string(s), buf);
	}
}

/* The empty table written back stays empty: it is not one NUL that enters the debugger. */
TEST_F(Magic, AnEmptySequenceWrittenBackStaysEmpty)
{
	ASSERT_EQ(0, cn_set_magic(""));
	char buf[128];
	ASSERT_EQ(0, cn_get_magic(buf, sizeof buf));
	ASSERT_EQ(0, cn_set_magic(buf));
	EXPECT_EQ(0, cn_magic_states[0]);
}

TEST_F(Magic, Limits)
{
	ASSERT_EQ(0, cn_set_magic("ok"));
	EXPECT_EQ(0, cn_set_magic(std::string(127, 'a').c_str()));
	EXPECT_EQ(EINVAL, cn_set_magic(std::string(128, 'b').c_str()));
	EXPECT_EQ('a' | (1 << 9), cn_magic_states[0]);	/* unchanged by the refusal */
	EXPECT_EQ('a' | (CNS_TERM << 9), cn_magic_states[126]);

	/* Whatever is accepted reads back within the 128-byte string of hw.cnmagic. */
	std::string breaks;
	for (int i = 0; i < 63; i++)
		breaks += "\047\001";
	EXPECT_EQ(0, cn_set_magic(breaks.c_str()));
	char buf[128];
	EXPECT_EQ(0, cn_get_magic(buf, sizeof buf));
	EXPECT_EQ(breaks, buf);
	EXPECT_EQ(EINVAL, cn_set_magic((breaks + "\047\001").c_str()));

	/* A lone quote at the end escapes nothing. */
	EXPECT_EQ(EINVAL, cn_set_magic("ab\047"));

	/* A buffer too short for the rendering is never overrun. */
	ASSERT_EQ(0, cn_set_magic("abcdef"));
	char small[4] = {'q', 'q', 'q', 'q'};
	EXPECT_EQ(ENOMEM, cn_get_magic(small, 3));
	EXPECT_EQ('q', small[3]);
	EXPECT_EQ('\0', small[2]);
}

TEST_F(Magic, OneBreakEntersTheDebugger)
{
	EXPECT_EQ(0, feed({'a', 'b'}));
	EXPECT_EQ(1, feed({CNC_BREAK}));
	EXPECT_EQ(1, vxhost::debugger_entries);
	EXPECT_EQ(0, cnm.cnm_state);

	/* With the console not allowed in, the sequence is only swallowed. */
	db_fromconsole = 0;
	EXPECT_EQ(1, feed({CNC_BREAK}));
	EXPECT_EQ(1, vxhost::debugger_entries);
}

TEST_F(Magic, AMismatchStartsOverWithoutComparingAgain)
{
	ASSERT_EQ(0, cn_set_magic("ab"));
	EXPECT_EQ(0, feed({'a', 'a', 'b'}));
	EXPECT_EQ(1, feed({'a', 'b'}));
	EXPECT_EQ(0, feed({'a', 'x', 'b'}));
	EXPECT_EQ(1, feed({'x', 'a', 'b'}));
	EXPECT_EQ(2, vxhost::debugger_entries);

	cn_destroy_magic(&cnm);
	EXPECT_EQ(0, feed({'a', 'b'}));
}

} // namespace
