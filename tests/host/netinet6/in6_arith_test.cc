// IPv6 address arithmetic, scopes and the text form, against the rules' own rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "in6_text.h"

using namespace vx;

namespace {

// Checks the IPv6 address helpers against tables of expected results: masks and prefix lengths,
// prefix comparison, scopes and zones, and printing. Addresses come from text or from a list of
// leading bytes, and each row goes through the helper under test. Invalid lengths must also leave
// a message on the host console, so those cases clear it first and then search it. A text that
// fails to parse is recorded as a failure, but the test goes on.
in6_addr
A(const char *t)
{
	in6_addr a{};
	EXPECT_TRUE(in6text::parse(t, &a)) << t;
	return a;
}

// Bytes not listed stay zero, so a mask can be given by its leading bytes alone. The list must not
// exceed 16 bytes, since the copy has no bound of its own.
in6_addr
bytes(std::initializer_list<uint8_t> b)
{
	in6_addr a{};
	std::copy(b.begin(), b.end(), a.s6_addr);
	return a;
}

TEST(In6Arith, MaskToLength)
{
	// limit counts the bytes to examine. In the first row three full bytes and one more bit give 3
	// * 8 + 1 = 25; -1 marks a mask whose ones are not contiguous.
	struct Row { in6_addr mask; int limit; int len; } rows[] = {
		{bytes({0xff, 0xff, 0xff, 0x80}), 16, 25},
		{bytes({0xff, 0xff, 0xff, 0xa0}), 16, -1},	/* a one after the first zero */
		{bytes({0xff, 0x00, 0x01}), 16, -1},		/* a one in a later byte */
		{bytes({}), 16, 0},
		{A("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), 16, 128},
		{A("ffff:ffff:ffff:ffff::"), 16, 64},
		{bytes({0xff, 0xfe}), 16, 15},
		{bytes({0xff, 0x7f}), 16, 8},			/* top bit clear: not examined */
		{bytes({0xff, 0xff, 0x00, 0x01}), 3, 16},	/* past the limit: not examined */
		{bytes({0xff, 0xff, 0x00, 0x01}), 4, -1},
		{bytes({0xff, 0xff, 0x00, 0x01}), 40, -1},	/* a limit past 16 bytes: 16 */
	};
	for (const Row &r : rows) {
		// The limit is passed as an end pointer. With 3 the stray one in byte 3 lies outside and
		// the length is 16; with 4 it is seen and the result is -1.
		const uint8_t *lim = r.mask.s6_addr + r.limit;
		EXPECT_EQ(in6_mask2len(&r.mask, lim), r.len) << r.limit;
	}
	const in6_addr m = bytes({0xff, 0xff, 0xff, 0x80});
	// A null limit stands for the whole address, so the result equals that of a limit of 16.
	EXPECT_EQ(in6_mask2len(&m, nullptr), 25);
}

TEST(In6Arith, PrefixLengthToMask)
{
	struct Row { int len; const char *mask; } rows[] = {
		{0, "::"}, {1, "8000::"}, {25, "ffff:ff80::"}, {64, "ffff:ffff:ffff:ffff::"},
		{127, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"},
		{128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
	};
	for (const Row &r : rows) {
		in6_addr m;
		// The nonzero fill shows up any byte the function fails to write; a zeroed buffer would
		// hide a tail that was never cleared.
		std::memset(&m, 0x5a, sizeof(m));
		in6_prefixlen2mask(&m, r.len);
		const in6_addr want = A(r.mask);
		EXPECT_EQ(std::memcmp(&m, &want, 16), 0) << r.len;
	}
	for (int bad : {129, -1}) {
		vxhost::console_clear();
		in6_addr m;
		std::memset(&m, 0x5a, sizeof(m));
		in6_prefixlen2mask(&m, bad);
		// An invalid length must leave the output alone, so the fill is still there.
		EXPECT_EQ(m.s6_addr[0], 0x5a);
		EXPECT_NE(vxhost::console().find("in6_prefixlen2mask: invalid prefix length(" +
		    std::to_string(bad) + ")"), std::string::npos);
	}
}

TEST(In6Arith, PrefixEqualityAndMatchLength)
{
	const in6_addr a = A("2001:db8::1"), b = A("2001:db9::1"), c = A("2001:db8::ffff");
	EXPECT_EQ(in6_are_prefix_equal(&a, &c, 64), 1);
	EXPECT_EQ(in6_are_prefix_equal(&a, &c, 127), 0);
	// db8 and db9 differ in the last bit of the second group, which is bit 32 counted from one. 31
	// bits therefore match and 32 do not.
	EXPECT_EQ(in6_are_prefix_equal(&a, &b, 31), 1);
	EXPECT_EQ(in6_are_prefix_equal(&a, &b, 32), 0);
	EXPECT_EQ(in6_are_prefix_equal(&a, &b, 0), 1);
	vxhost::console_clear();
	EXPECT_EQ(in6_are_prefix_equal(&a, &a, 129), 0);
	EXPECT_NE(vxhost::console().find("in6_are_prefix_equal: invalid prefix length(129)"),
	    std::string::npos);

	EXPECT_EQ(in6_matchlen(&a, &a), 128);
	EXPECT_EQ(in6_matchlen(&a, &b), 31);
	// The first seven groups agree, 7 * 16 = 112 bits, and 0001 and ffff already differ in their
	// top bit.
	EXPECT_EQ(in6_matchlen(&a, &c), 112);
	const in6_addr z = A("::"), top = A("8000::");
	EXPECT_EQ(in6_matchlen(&z, &top), 0);
}

TEST(In6Arith, ScopesAndZones)
{
	// For interface 3 the zone is the index itself at scope 2, 0 at the wider scopes, and -1 at
	// scope 1. The unspecified address counts as scope 2.
	struct Row { const char *a; int scope, zone; } rows[] = {
		{"fe80::1", 2, 3}, {"febf::1", 2, 3}, {"fec0::1", 5, 0}, {"fe00::1", 14, 0},
		{"ff01::1", 1, -1}, {"ff02::1", 2, 3}, {"ff05::2", 5, 0}, {"ff08::1", 14, 0},
		{"ff0e::1", 14, 0}, {"ff00::1", 14, 0}, {"::1", 1, -1}, {"::", 2, 3},
		{"::2", 14, 0}, {"::ffff:10.0.0.1", 14, 0}, {"2001:db8::1", 14, 0},
	};
	struct ifnet ifp{};
	ifp.if_table_index = 3;
	for (const Row &r : rows) {
		const in6_addr a = A(r.a);
		EXPECT_EQ(in6_addrscope(&a), r.scope) << r.a;
		EXPECT_EQ(in6_addr2scopeid(&ifp, &a), r.zone) << r.a;
	}
}

TEST(In6Arith, TextForm)
{
	// Nonzero groups print with four digits and zero groups as a single 0. The first run of two or
	// more zero groups becomes "::"; a lone zero group stays.
	struct Row { const char *a, *text; } rows[] = {
		{"::1", "::0001"},
		{"::", "::"},
		{"1:0:0:1:0:0:0:1", "0001::0001:0:0:0:0001"},	/* the first run, not the longest */
		{"fe80::1", "fe80::0001"},
		{"2001:db8::1:0:0:1", "2001:0db8::0001:0:0:0001"},
		{"1:2:3:4:5:6:7:0", "0001:0002:0003:0004:0005:0006:0007:0"},
		{"1:2:3:4:5:6::", "0001:0002:0003:0004:0005:0006::"},
		{"1:0:2:3:4:5:6:7", "0001:0:0002:0003:0004:0005:0006:0007"},
		{"ff02::1:ff00:1", "ff02::0001:ff00:0001"},
		{"abcd:ef01:2345:6789:abcd:ef01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
	};
	for (const Row &r : rows) {
		const in6_addr a = A(r.a);
		EXPECT_STREQ(ip6_sprintf(&a), r.text) << r.a;
	}
}

TEST(In6Arith, EightResultsAtOnce)
{
	std::vector<const char *> got;
	std::vector<std::string> want;
	for (int i = 1; i <= 8; i++) {
		in6_addr a{};
		a.s6_addr[15] = (uint8_t)i;
		got.push_back(ip6_sprintf(&a));
		// The pointer is kept in got and a copy of its text in want, so a later call that reuses
		// the buffer shows up as a difference.
		want.push_back(got.back());
	}
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(got[i], want[i]) << "result " << i << " overwritten";
	const in6_addr ninth = A("2001:db8::9");
	// Both sides are char pointers, so this compares addresses: the ninth call must hand back the
	// first call's buffer, and got[1] must survive it.
	EXPECT_EQ(ip6_sprintf(&ninth), got[0]);
	EXPECT_STREQ(got[0], "2001:0db8::0009");
	EXPECT_STREQ(got[1], "::0002");
}

} // namespace
