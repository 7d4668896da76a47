// The kernel's string routines against the shared case tables and the host C library.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <gtest/gtest.h>

#include "common/string_cases.h"
#include "kern/systm.h"

using namespace vx;
using namespace vxcases;

namespace {

// Runs the string routines over shared tables and fixed inputs. Most expectations are also put to
// the host C library, so a wrong table row shows up as a host failure too; the length, strlcpy and
// strlcat tests rely on stated results alone. The sign function reduces comparison results to -1,
// 0 or 1, because the C standard fixes only their sign and not their size.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(String, Compare)
{
	for (const auto &c : strcmp_cases) {
		SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
		EXPECT_EQ(sign(vx::strcmp(c.a, c.b)), c.sign);
		EXPECT_EQ(sign(::strcmp(c.a, c.b)), c.sign);
	}
	for (const auto &c : strncmp_cases) {
		SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << "\" n " << c.n);
		EXPECT_EQ(sign(vx::strncmp(c.a, c.b, c.n)), c.sign);
		EXPECT_EQ(sign(::strncmp(c.a, c.b, c.n)), c.sign);
	}
	for (const auto &c : strcasecmp_cases) {
		SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
		EXPECT_EQ(sign(vx::strcasecmp(c.a, c.b)), c.sign);
		EXPECT_EQ(sign(::strcasecmp(c.a, c.b)), c.sign);
	}
	for (const auto &c : strncasecmp_cases) {
		SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << "\" n " << c.n);
		EXPECT_EQ(sign(vx::strncasecmp(c.a, c.b, c.n)), c.sign);
		EXPECT_EQ(sign(::strncasecmp(c.a, c.b, c.n)), c.sign);
	}
}

TEST(String, LengthsAtEveryAlignment)
{
	alignas(8) char buf[80];
	for (size_t off : span_offsets)
		for (size_t len : { 0, 1, 3, 4, 5, 8, 9, 31, 32, 33, 60 }) {
			// The filler after the terminator is nonzero, so a scan that misses the terminator
			// returns too large a length.
			std::memset(buf, 'x', sizeof(buf));
			buf[off + len] = '\0';
			EXPECT_EQ(vx::strlen(buf + off), len);
			EXPECT_EQ(vx::strnlen(buf + off, len + 5), len);
			// With the limit equal to the length, the count must stop at the limit without having
			// seen the terminator.
			EXPECT_EQ(vx::strnlen(buf + off, len), len);
			if (len > 0) {
				EXPECT_EQ(vx::strnlen(buf + off, len - 1), len - 1);
			}
		}
}

TEST(String, CopyCatChr)
{
	char a[32], b[32];
	for (const char *s : { "", "a", "hello", "0123456789abcdef0123" }) {
		SCOPED_TRACE(s);
		// Both arrays get the same filler and are compared in full, so a write past the terminator
		// is caught as well as a wrong copy.
		std::memset(a, '#', sizeof(a));
		std::memset(b, '#', sizeof(b));
		EXPECT_EQ(vx::strcpy(a, s), a);
		::strcpy(b, s);
		EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));

		std::strcpy(a, "xy");
		std::strcpy(b, "xy");
		EXPECT_EQ(vx::strcat(a, s), a);
		::strcat(b, s);
		EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));

		// The longest string has 20 characters, so 25 makes strncpy pad with zeros, while 3 cuts
		// "hello" to "hel" with no terminator.
		for (size_t n : { 0, 1, 3, 5, 25 }) {
			std::memset(a, '#', sizeof(a));
			std::memset(b, '#', sizeof(b));
			EXPECT_EQ(vx::strncpy(a, s, n), a);
			::strncpy(b, s, n);
			EXPECT_EQ(0, std::memcmp(a, b, sizeof(a))) << "n " << n;
		}
	}

	const char *t = "abcabc\xff";
	// The value is converted to char before the search: 0xff and -1 both find the last byte, 0x161
	// finds "a", and 0 finds the terminator.
	for (int c : { (int)'a', (int)'c', (int)'z', 0, 0xff, -1, 0x161 }) {
		SCOPED_TRACE(c);
		EXPECT_EQ(vx::strchr(t, c), ::strchr(t, c));
		EXPECT_EQ(vx::strrchr(t, c), ::strrchr(t, c));
	}
}

TEST(String, Strtoul)
{
	for (const auto &c : strtoul_cases) {
		SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
		// Overflow takes precedence over the sign. Otherwise a minus negates in unsigned
		// arithmetic, so a value of 5 becomes ULONG_MAX - 4.
		unsigned long want = c.overflow ? ULONG_MAX : c.negated ? 0ul - c.value : c.value;
		char *end = nullptr;
		EXPECT_EQ(vx::strtoul(c.text, &end, c.base), want);
		EXPECT_EQ(end, c.text + c.end);

		char *hend = const_cast<char *>(c.text);
		errno = 0;
		EXPECT_EQ(::strtoul(c.text, &hend, c.base), want);
		EXPECT_EQ(hend, c.text + c.end);
		EXPECT_EQ(vx::strtoul(c.text, nullptr, c.base), want);
	}
}

TEST(String, Ffs)
{
	for (const auto &c : ffs_cases) {
		EXPECT_EQ(vx::ffs(c.mask), c.bit) << std::hex << c.mask;
		EXPECT_EQ(::ffs(c.mask), c.bit) << std::hex << c.mask;
	}
	for (int bit = 0; bit < 32; bit++)
		EXPECT_EQ(vx::ffs((int)(0xffffffffu << bit)), bit + 1);
}

TEST(String, Strlcpy)
{
	for (const auto &c : strlcpy_cases) {
		SCOPED_TRACE(testing::Message() << "size " << c.size << " src \"" << c.src << '"');
		char dst[8];
		std::memset(dst, '#', sizeof(dst));
		EXPECT_EQ(vx::strlcpy(dst, c.src, c.size), c.result);
		// All 8 bytes are compared, so the table also states what must stay untouched after the
		// copied text.
		EXPECT_EQ(0, std::memcmp(dst, c.dst, sizeof(dst)));
	}
}

TEST(String, Strlcat)
{
	for (const auto &c : strlcat_cases) {
		SCOPED_TRACE(testing::Message() << "size " << c.size << " src \"" << c.src << '"');
		char dst[8];
		// Copied as raw bytes rather than as a string, so the bytes after a terminator are set
		// from the table too.
		std::memcpy(dst, c.initial, sizeof(dst));
		EXPECT_EQ(vx::strlcat(dst, c.src, c.size), c.result);
		EXPECT_EQ(0, std::memcmp(dst, c.dst, sizeof(dst)));
	}
}

} // namespace
