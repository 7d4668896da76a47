#include <gtest/gtest.h>

#include <string>

#include "fs/unicode/unicode.h"
#include "fs/fs_time.h"
#include "machine/host.h"

using namespace vx;

namespace {

struct DecodeRow {
	std::string in;
	uint16_t c;
	size_t used;
};

TEST(Utf8, DecodeTable)
{
	const DecodeRow rows[] = {
		{"A", 'A', 1},
		{std::string("\0", 1), 0, 1},
		{"\xc3\xa9", 0x00e9, 2},
		{"\xe4\xb8\xad", 0x4e2d, 3},
		{"\xef\xbf\xbf", 0xffff, 3},
		{"\xff", 0x00ff, 1},		/* invalid lead */
		{"\x80\x80", 0x0080, 1},	/* continuation byte as lead */
		{"\xf0\x9f\x98\x80", 0x00f0, 1},/* four-byte form is not ours */
		{"\xc3", 0x00c3, 1},		/* short */
		{"\xe4\xb8", 0x00e4, 1},	/* short */
		{"\xc3" "A", 0x00c3, 1},	/* bad continuation */
		{"\xe4\xb8" "A", 0x00e4, 1},	/* bad second continuation */
	};
	for (const auto &r : rows) {
		const char *p = r.in.data();
		size_t left = r.in.size();
		EXPECT_EQ(utf8_decode_char(&p, &left), r.c) << r.in;
		EXPECT_EQ(size_t(p - r.in.data()), r.used) << r.in;
		EXPECT_EQ(left, r.in.size() - r.used) << r.in;
	}
}

TEST(Utf8, DecodeHonoursRemainingCount)
{
	/* The buffer holds a whole sequence, but the caller owns only its first byte. */
	const char s[] = "\xc3\xa9";
	const char *p = s;
	size_t left = 1;
	EXPECT_EQ(utf8_decode_char(&p, &left), 0x00c3);
	EXPECT_EQ(left, 0u);
}

TEST(Utf8, DecodeWithNothingLeftIsFatal)
{
	vxhost::reset();
	const char *p = "";
	size_t left = 0;
	EXPECT_THROW(utf8_decode_char(&p, &left), vxhost::Panic);
}

TEST(Utf8, EncodeTableAndRoom)
{
	struct Row {
		uint16_t c;
		std::string out;
	} rows[] = {
		{'a', "a"}, {0x7f, "\x7f"}, {0x80, "\xc2\x80"}, {0xe9, "\xc3\xa9"},
		{0x7ff, "\xdf\xbf"}, {0x800, "\xe0\xa0\x80"}, {0x4e2d, "\xe4\xb8\xad"},
		{0xffff, "\xef\xbf\xbf"},
	};
	for (const auto &r : rows) {
		char buf[4] = {};
		EXPECT_EQ(utf8_encode_char(buf, sizeof buf, r.c), r.out.size());
		EXPECT_EQ(std::string(buf, r.out.size()), r.out);
		/* One byte short of the room needed writes nothing. */
		EXPECT_EQ(utf8_encode_char(buf, r.out.size() - 1, r.c), 0u) << r.c;
		/* Round trip. */
		const char *p = r.out.data();
		size_t left = r.out.size();
		EXPECT_EQ(utf8_decode_char(&p, &left), r.c);
	}
}

TEST(FsTime, SixtyFourBitSecondsClampToTheLastSecond)
{
	EXPECT_EQ(fs_time_from64(0x7fffffffLL), 0x7fffffff);
	EXPECT_EQ(fs_time_from64(0x80000000LL), 0x7fffffff);
	EXPECT_EQ(fs_time_from64(2461449600LL), 0x7fffffff);
	EXPECT_EQ(fs_time_from64(-1), -1);
	EXPECT_EQ(fs_time_from64(-0x100000000LL), -0x7fffffff - 1);
}

} // namespace
