/*
 * Cases for the kernel's memory and string routines, shared by the host unit tests
 * (which also compare with the host C library) and the target test image. The expected
 * results of the memory routines come from a byte-at-a-time reference in the test.
 * Freestanding: only <cstdint> and <cstddef>.
 */
#ifndef _TESTS_COMMON_STRING_CASES_H_
#define _TESTS_COMMON_STRING_CASES_H_

#include <cstddef>
#include <cstdint>

namespace vxcases {

/* Start offsets within a word-aligned buffer, and lengths around the word-copy limits. */
inline constexpr size_t span_offsets[] = { 0, 1, 2, 3, 4, 5, 6, 7 };
inline constexpr size_t span_lengths[] = {
	0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 19, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200,
};
inline constexpr size_t span_buffer = 256 + 16;

/* memmove within one 128-byte buffer: overlaps in both directions, touching, none. */
struct move_case { size_t dst, src, len; };
inline constexpr move_case move_cases[] = {
	{ 1, 0, 10 }, { 0, 1, 10 }, { 4, 0, 40 }, { 0, 4, 40 }, { 3, 1, 33 }, { 1, 3, 33 },
	{ 8, 0, 100 }, { 0, 8, 100 }, { 1, 0, 127 }, { 0, 1, 127 }, { 5, 2, 64 }, { 2, 5, 64 },
	{ 20, 0, 20 }, { 0, 20, 20 }, { 7, 7, 50 }, { 9, 3, 0 }, { 0, 64, 64 }, { 64, 0, 64 },
	{ 17, 16, 1 }, { 16, 17, 1 }, { 2, 6, 17 }, { 6, 2, 17 },
};

/* Comparisons: the sign of the result; bytes compare as unsigned values. */
struct cmp_text_case { const char *a, *b; size_t n; int sign; };
inline constexpr cmp_text_case strcmp_cases[] = {
	{ "", "", 0, 0 }, { "a", "", 0, 1 }, { "", "a", 0, -1 }, { "abc", "abc", 0, 0 },
	{ "abc", "abd", 0, -1 }, { "abd", "abc", 0, 1 }, { "abc", "ab", 0, 1 },
	{ "ab", "abc", 0, -1 }, { "\x80", "\x7f", 0, 1 }, { "\xff", "a", 0, 1 },
	{ "a\xff", "a\x01", 0, 1 },
};
inline constexpr cmp_text_case strncmp_cases[] = {
	{ "abc", "abd", 0, 0 }, { "abc", "abd", 2, 0 }, { "abc", "abd", 3, -1 },
	{ "abc", "abd", 100, -1 }, { "abc", "abc", 100, 0 }, { "ab", "abc", 2, 0 },
	{ "ab", "abc", 3, -1 }, { "abc\0x", "abc\0y", 5, 0 }, { "\x80", "\x7f", 1, 1 },
	{ "", "", 1, 0 }, { "x", "", 1, 1 },
};
inline constexpr cmp_text_case strcasecmp_cases[] = {
	{ "ABC", "abc", 0, 0 }, { "abc", "ABD", 0, -1 }, { "Z", "a", 0, 1 }, { "[", "a", 0, -1 },
	{ "@", "`", 0, -1 }, { "\xc0", "\xe0", 0, -1 }, { "MiXeD", "mIxEd", 0, 0 },
	{ "abc", "AB", 0, 1 }, { "", "", 0, 0 },
};
inline constexpr cmp_text_case strncasecmp_cases[] = {
	{ "ABC", "abd", 2, 0 }, { "ABC", "abd", 3, -1 }, { "abc", "ABC", 100, 0 },
	{ "Zz", "zZ", 0, 0 }, { "a", "B", 1, -1 },
};

/*
 * strtoul: value (negated when `negated`, as a minus sign does), the offset *end gets,
 * and whether the value is out of range (the result is then the largest value).
 */
struct strtoul_case { const char *text; int base; unsigned long value; bool negated; size_t end; bool overflow; };
inline constexpr strtoul_case strtoul_cases[] = {
	{ "0", 10, 0, false, 1, false },
	{ "  42xyz", 10, 42, false, 4, false },
	{ "\t\n\v\f\r 7", 10, 7, false, 7, false },
	{ "+15", 10, 15, false, 3, false },
	{ "-1", 10, 1, true, 2, false },
	{ "-0x10", 0, 16, true, 5, false },
	{ "0x1f", 0, 31, false, 4, false },
	{ "0X1F", 16, 31, false, 4, false },
	{ "1f", 16, 31, false, 2, false },
	{ "0x", 16, 0, false, 1, false },
	{ "0xg", 0, 0, false, 1, false },
	{ "017", 0, 15, false, 3, false },
	{ "08", 0, 0, false, 1, false },
	{ "101", 2, 5, false, 3, false },
	{ "777", 8, 511, false, 3, false },
	{ "zZ", 36, 35 * 36 + 35, false, 2, false },
	{ "4294967295", 10, 4294967295ul, false, 10, false },
	{ "99999999999999999999999", 10, 0, false, 23, true },
	{ "-99999999999999999999999", 10, 0, false, 24, true },
	{ "", 10, 0, false, 0, false },
	{ "   ", 10, 0, false, 0, false },
	{ "+", 10, 0, false, 0, false },
	{ " -x", 10, 0, false, 0, false },
	{ "12", 1, 0, false, 0, false },
	{ "12", 37, 0, false, 0, false },
};

/* strlcpy: size, source, result, and the destination afterwards (bytes up to size). */
struct strlcpy_case { size_t size; const char *src; size_t result; const char *dst; };
inline constexpr strlcpy_case strlcpy_cases[] = {
	{ 0, "abc", 3, "########" },
	{ 1, "abc", 3, "\0#######" },
	{ 3, "abc", 3, "ab\0#####" },
	{ 4, "abc", 3, "abc\0####" },
	{ 8, "abc", 3, "abc\0####" },
	{ 8, "", 0, "\0#######" },
	{ 2, "", 0, "\0#######" },
};

/* strlcat onto an initial destination (bytes up to size; '#' is not a terminator). */
struct strlcat_case { const char *initial; size_t size; const char *src; size_t result; const char *dst; };
inline constexpr strlcat_case strlcat_cases[] = {
	{ "ab\0#####", 8, "cd", 4, "abcd\0###" },
	{ "ab\0#####", 5, "cdef", 6, "abcd\0###" },
	{ "ab\0#####", 3, "cd", 4, "ab\0#####" },
	{ "ab\0#####", 2, "cd", 4, "ab\0#####" },
	{ "########", 4, "xyz", 7, "########" },
	{ "########", 0, "xyz", 3, "########" },
	{ "\0#######", 8, "", 0, "\0#######" },
	{ "\0#######", 1, "abc", 3, "\0#######" },
};

struct ffs_case { int mask; int bit; };
inline constexpr ffs_case ffs_cases[] = {
	{ 0, 0 }, { 1, 1 }, { 2, 2 }, { 0x10, 5 }, { 0x60, 6 }, { -1, 1 },
	{ (int)0x80000000u, 32 }, { 0x00010000, 17 }, { (int)0xc0000000u, 31 },
};

} // namespace vxcases

#endif
