/*
 * Checks how cd9660 names are decoded, translated and compared, and how the 7-byte and 17-byte
 * date fields become seconds. Table rows go to isofntrans through trans, which also guards the
 * output buffer, and to isofncmp directly. The name tests depend on the global cd9660_utf8_joliet,
 * so their fixture sets it to 1 on both sides of a test and a test may clear it midway. The date
 * tests need no fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "fs/iso9660/iso.h"
#include "machine/host.h"

using namespace vx;

namespace {

/* A Joliet name: big-endian UCS-2. */
std::string ucs2(std::u16string s)
{
	std::string out;
	// Each unit goes out high byte first, so U+4E2D becomes the bytes 4e 2d and the result is
	// twice as long as the input.
	for (char16_t c : s) {
		out += char(c >> 8);
		out += char(c & 0xff);
	}
	return out;
}

std::string trans(const std::string &in, int original, int casetrans, int assoc,
    int joliet)
{
	char out[ISO_MAXNAMLEN + 8];
	// The pattern also covers the eight spare bytes, so a write one byte past ISO_MAXNAMLEN
	// changes the byte checked below.
	memset(out, 0x5a, sizeof out);
	// Starts above the cap, so a call that never stores a length fails the check instead of
	// passing with a leftover value.
	uint16_t len = 0xffff;
	isofntrans(in.data(), in.size(), out, &len, original, casetrans, assoc, joliet);
	EXPECT_LE(len, ISO_MAXNAMLEN);
	/* Nothing is written past the cap. */
	EXPECT_EQ(out[ISO_MAXNAMLEN], 0x5a);
	return std::string(out, len);
}

class Names : public ::testing::Test {
protected:
	void SetUp() override { cd9660_utf8_joliet = 1; }
	void TearDown() override { cd9660_utf8_joliet = 1; }
};

TEST_F(Names, IsocharReadsJolietBigEndianAndSingleBytesAlone)
{
	uint16_t c;
	std::string j = ucs2(u"\u00e9");
	EXPECT_EQ(isochar(j.data(), j.data() + 2, 2, &c), 2);
	EXPECT_EQ(c, 0x00e9);
	/* "." and ".." records are one byte even on Joliet. */
	const char one[] = {1};
	EXPECT_EQ(isochar(one, one + 1, 3, &c), 1);
	EXPECT_EQ(c, 1);
	EXPECT_EQ(isochar("AB", static_cast<const char *>("AB") + 2, 0, &c), 1);
	EXPECT_EQ(c, 'A');
	// With the flag off a character that does not fit one byte becomes '?', yet both of its bytes
	// are still consumed; U+00E9 fits and comes through as 0xe9.
	cd9660_utf8_joliet = 0;
	std::string cjk = ucs2(u"\u4e2d");
	EXPECT_EQ(isochar(cjk.data(), cjk.data() + 2, 1, &c), 2);
	EXPECT_EQ(c, '?');
	EXPECT_EQ(isochar(j.data(), j.data() + 2, 1, &c), 2);
	EXPECT_EQ(c, 0xe9);
}

TEST_F(Names, TranslationTable)
{
	// original keeps the version and a trailing dot: "FILE.;1" gives "file" without it and
	// "file.;1" with it. assoc puts "=" in front.
	struct Row {
		std::string in;
		int original, casetrans, assoc, joliet;
		std::string out;
	} rows[] = {
		{"README.TXT;1", 0, 1, 0, 0, "readme.txt"},
		{"README.TXT;1", 0, 0, 0, 0, "README.TXT"},
		{"README.TXT;1", 1, 1, 0, 0, "readme.txt;1"},
		{"README.TXT;1", 1, 0, 0, 0, "README.TXT;1"},
		{"FILE.;1", 0, 1, 0, 0, "file"},
		{"FILE.;1", 1, 1, 0, 0, "file.;1"},
		{"README.TXT;1", 0, 1, 1, 0, "=readme.txt"},
		{std::string("\0", 1), 0, 1, 0, 0, std::string("\0", 1)},
		{ucs2(u"\u00e9.txt;1"), 0, 1, 0, 3, "\xc3\xa9.txt"},
		{ucs2(u"\u4e2d.TXT;1"), 0, 1, 0, 3, "\xe4\xb8\xad.TXT"},	/* no case on Joliet */
	};
	for (const auto &r : rows)
		EXPECT_EQ(trans(r.in, r.original, r.casetrans, r.assoc, r.joliet), r.out) << r.in;
}

TEST_F(Names, JolietWithoutUtf8ReducesEachCharacterToOneByte)
{
	cd9660_utf8_joliet = 0;
	EXPECT_EQ(trans(ucs2(u"\u00e9.txt;1"), 0, 1, 0, 3), "\xe9.txt");
	EXPECT_EQ(trans(ucs2(u"\u4e2d.txt;1"), 0, 1, 0, 3), "?.txt");
}

TEST_F(Names, TranslationStopsAtTheCap)
{
	// The "=" takes one of the 255 places, so only 254 of the 255 letters fit.
	std::string longname(255, 'A');
	std::string t = trans(longname, 1, 0, 1, 0);
	EXPECT_EQ(t, "=" + std::string(254, 'A'));

	/* 254 bytes then a three-byte character: one byte is left, so "?" ends it. */
	std::u16string j(254, u'a');
	j += u'\u4e2d';
	j += u'b';
	t = trans(ucs2(j), 1, 0, 0, 3);
	EXPECT_EQ(t, std::string(254, 'a') + "?");
	/* With the room exactly used up, nothing more is written. */
	std::u16string k(255, u'a');
	k += u'\u4e2d';
	t = trans(ucs2(k), 1, 0, 0, 3);
	EXPECT_EQ(t, std::string(255, 'a'));
}

// The table fixes only the direction of a mismatch, so the size of isofncmp's result is free to
// change.
int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(Names, ComparisonTable)
{
	struct Row {
		std::string fn, iso;
		int joliet;
		int want;	/* 0 match, else its sign */
	} rows[] = {
		{"readme", "README;1", 0, 0},
		{"README", "README;1", 0, 0},
		{"readme", "README.;1", 0, 0},
		{"readme", "README", 0, 0},
		{"readme", "README.TXT;1", 0, -1},
		{"Readme.txt", "README.TXT;1", 0, 0},
		{"readme.txt", "README.TX;1", 0, 1},
		{"readme.tx", "README.TXT;1", 0, -1},
		{"b", "A;1", 0, 1},
		{"a", "B;1", 0, -1},
		/* An explicit version in the looked-up name matches no record. */
		{"readme;1", "README;1", 0, -1},
		{"readme;2", "README;1", 0, -1},
		{"\xc3\xa9.txt", ucs2(u"\u00e9.txt;1"), 3, 0},
		{"\xe4\xb8\xad.txt", ucs2(u"\u4e2d.txt;1"), 1, 0},
		/* The invalid byte 0xff compares as the character 0x00ff. */
		{"\xff", ucs2(u"\u00ff;1"), 2, 0},
		{"\xff", ucs2(u"\u00fe;1"), 2, 1},
	};
	for (const auto &r : rows)
		EXPECT_EQ(sign(isofncmp(r.fn.data(), r.fn.size(), r.iso.data(), r.iso.size(),
		    r.joliet)), r.want) << r.fn << " vs " << r.iso;
}

TEST_F(Names, PutcWritesTheLowByteOutsideUtf8)
{
	char b[3];
	EXPECT_EQ(cd9660_name_putc(b, 1, 0x4e2d, 0), 1u);
	EXPECT_EQ(b[0], char(0x2d));
	EXPECT_EQ(cd9660_name_putc(b, 0, 'a', 0), 0u);
	// U+4E2D needs three bytes in UTF-8 and two are free, so the count is 0 and the character is
	// not split.
	EXPECT_EQ(cd9660_name_putc(b, 2, 0x4e2d, 1), 0u);
	cd9660_utf8_joliet = 0;
	EXPECT_EQ(cd9660_name_putc(b, 1, 0xe9, 1), 1u);
	EXPECT_EQ(b[0], char(0xe9));
}

TEST(Dates, SevenByteTable)
{
	// The last byte is a signed count of quarter hours that is subtracted: 4 takes off 3600
	// seconds, and 0xf8, which is -8, adds 7200. Outside -48 to 52 it counts as 0.
	struct Row {
		unsigned char d[7];
		int ok;
		int32_t secs;
	} rows[] = {
		{{100, 1, 1, 0, 0, 0, 0}, 1, 946684800},
		{{100, 1, 1, 0, 0, 0, 4}, 1, 946684800 - 3600},
		{{100, 1, 1, 0, 0, 0, 0xf8}, 1, 946684800 + 7200},
		{{100, 1, 1, 0, 0, 0, 60}, 1, 946684800},	/* offset out of range */
		{{100, 1, 1, 0, 0, 0, 52}, 1, 946684800 - 52 * 900},
		{{100, 1, 1, 0, 0, 0, 0xd0}, 1, 946684800 + 48 * 900},	/* -48 */
		{{100, 1, 1, 0, 0, 0, 0xcf}, 1, 946684800},	/* -49 ignored */
		{{123, 11, 14, 22, 13, 20, 0}, 1, 1700000000},
		{{69, 12, 31, 23, 59, 59, 0}, 0, 0},
		{{70, 1, 1, 0, 0, 0, 0}, 1, 0},
		/* Past 2038 the result holds at the last second instead of wrapping. */
		{{148, 1, 1, 0, 0, 0, 0}, 1, 0x7fffffff},
		{{255, 12, 31, 23, 59, 59, 0}, 1, 0x7fffffff},
	};
	for (const auto &r : rows) {
		// Nonzero start values show that a refused date still clears both fields.
		vx::timespec ts = {12345, 678};
		EXPECT_EQ(cd9660_tstamp_conv7(r.d, &ts), r.ok) << int(r.d[0]);
		EXPECT_EQ(ts.tv_sec, r.secs) << int(r.d[0]) << "/" << int(r.d[6]);
		EXPECT_EQ(ts.tv_nsec, 0);
	}
}

TEST(Dates, SeventeenByteTable)
{
	// The year is kept in one byte as years since 1900: year 0 gives -1900, which is 148 modulo
	// 256 and so reads as 2048.
	struct Row {
		const char *digits;
		unsigned char tz;
		int ok;
		int32_t secs;
	} rows[] = {
		{"2000010100000000", 0, 1, 946684800},
		{"2023111422132099", 0, 1, 1700000000},	/* hundredths ignored */
		{"2000010100000000", 4, 1, 946684800 - 3600},
		{"2156010100000000", 0, 0, 0},		/* year 256 since 1900 wraps to 1900 */
		{"0000010100000000", 0, 1, 0x7fffffff},	/* wraps to 2048, held at 2038 */
		{"1960010100000000", 0, 0, 0},
	};
	for (const auto &r : rows) {
		unsigned char d[17];
		// Copies the 16 digits without the terminator, since the 17th byte is the binary offset.
		memcpy(d, r.digits, 16);
		d[16] = r.tz;
		vx::timespec ts = {1, 1};
		EXPECT_EQ(cd9660_tstamp_conv17(d, &ts), r.ok) << r.digits;
		EXPECT_EQ(ts.tv_sec, r.secs) << r.digits;
	}
}

} // namespace
