// Shell-style pattern matching: results and the end of the match.
#include <string>

#include <gtest/gtest.h>

#include "lib/kernel-support/libkern.h"

using namespace vx;

namespace {

/* end: the offset *end gets, or -1 when the result leaves it unspecified. */
struct Case { const char *string, *pattern; int result; int end; };

const Case cases[] = {
	{ "abc", "a*", 2, 3 },
	{ "abc", "ab", 1, 2 },
	{ "abc", "abc", 2, 3 },
	{ "abc", "a[b-d]c", 2, 3 },
	{ "abc", "a[^b]c", 0, -1 },
	{ "axc", "a[^b]c", 2, 3 },
	{ "abc", "a[bc", -1, -1 },
	{ "", "?", 0, -1 },
	{ "", "", 2, 0 },
	{ "x", "", 1, 0 },
	{ "", "*", 2, 0 },
	{ "abc", "?b?", 2, 3 },
	{ "abc", "??", 1, 2 },
	{ "ab", "???", 0, -1 },
	{ "abc", "*c", 2, 3 },
	{ "abcbd", "*b", 1, 4 },	/* the last prefix candidate */
	{ "abcbd", "a*b", 1, 4 },
	{ "abc", "*x", 0, -1 },
	{ "abc", "*[", -1, -1 },
	{ "abc", "x*[", 0, -1 },	/* fails before reaching the malformed class */
	{ "a-c", "a[-]c", 2, 3 },	/* "-" after "[" is itself */
	{ "a-c", "a[x-]c", 2, 3 },	/* "-" before "]" is itself */
	{ "abc", "a[x-]c", 0, -1 },
	{ "a]c", "a[]]c", 0, -1 },	/* "]" closes at once: an empty class */
	{ "a5c", "a[0-9]c", 2, 3 },
	{ "a5c", "a[^0-9]c", 0, -1 },
	{ "aXc", "a[a-zA-Z]c", 2, 3 },
	{ "a\xe9", "a[\xe0-\xef]", 2, 2 },	/* bytes compare unsigned */
	{ "a\xe9", "a\xe9", 2, 2 },
	{ "a", "a[^b]", 0, -1 },	/* a class never matches the end of the string */
	{ "a", "a[b", -1, -1 },
	{ "aa", "*a*a*", 2, 2 },
	{ "ab", "*[b]", 2, 2 },
};

TEST(Pmatch, Table)
{
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << '"' << c.string << "\" against \"" << c.pattern << '"');
		const char *end = nullptr;
		EXPECT_EQ(pmatch(c.string, c.pattern, &end), c.result);
		if (c.end >= 0) {
			ASSERT_NE(end, nullptr);
			EXPECT_EQ(end - c.string, c.end);
		}
		EXPECT_EQ(pmatch(c.string, c.pattern, nullptr), c.result);
	}
}

} // namespace
