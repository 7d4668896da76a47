// memcpy, memmove, memset, memcmp and memchr over every start alignment and lengths
// around the word-copy limits, with guard bytes around the destination; memmove over
// overlaps in both directions. References: a byte loop and the host C library.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/string_cases.h"
#include "kern/systm.h"

using namespace vx;
using namespace vxcases;

namespace {

constexpr uint8_t GUARD = 0xa5;

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (uint8_t)(seed + i * 7 + (i >> 3));
	return v;
}

/* Word-aligned storage so that the offsets are exact alignments. */
struct Buf {
	alignas(8) uint8_t b[span_buffer];
};

TEST(Memory, CopyEveryAlignment)
{
	for (size_t doff : span_offsets)
		for (size_t soff : span_offsets)
			for (size_t len : span_lengths) {
				SCOPED_TRACE(testing::Message() << "dst+" << doff << " src+" << soff << " len " << len);
				Buf src, dst;
				auto p = pattern(span_buffer, (uint8_t)(doff * 8 + soff));
				std::memcpy(src.b, p.data(), span_buffer);
				std::memset(dst.b, GUARD, span_buffer);
				ASSERT_EQ(vx::memcpy(dst.b + doff, src.b + soff, len), dst.b + doff);
				for (size_t i = 0; i < span_buffer; i++) {
					uint8_t want = (i >= doff && i < doff + len) ? src.b[soff + i - doff] : GUARD;
					ASSERT_EQ(dst.b[i], want) << "at byte " << i;
				}
			}
}

TEST(Memory, SetEveryAlignment)
{
	for (size_t off : span_offsets)
		for (size_t len : span_lengths)
			for (int c : { 0x00, 0x5a, 0xff, 0x1ab }) {
				SCOPED_TRACE(testing::Message() << "dst+" << off << " len " << len << " c " << c);
				Buf dst;
				std::memset(dst.b, GUARD, span_buffer);
				ASSERT_EQ(vx::memset(dst.b + off, c, len), dst.b + off);
				for (size_t i = 0; i < span_buffer; i++) {
					uint8_t want = (i >= off && i < off + len) ? (uint8_t)c : GUARD;
					ASSERT_EQ(dst.b[i], want) << "at byte " << i;
				}
			}
}

TEST(Memory, MoveOverlapsBothWays)
{
	constexpr size_t N = 128;
	for (const auto &c : move_cases)
		for (size_t base : { 0, 1, 3 }) {
			SCOPED_TRACE(testing::Message() << "dst " << c.dst << " src " << c.src << " len " << c.len << " base " << base);
			alignas(8) uint8_t buf[N + 8];
			auto p = pattern(N + 8, 3);
			std::memcpy(buf, p.data(), sizeof(buf));
			/* What a copy through a separate buffer leaves. */
			std::vector<uint8_t> want(p);
			std::vector<uint8_t> tmp(p.begin() + base + c.src, p.begin() + base + c.src + c.len);
			std::copy(tmp.begin(), tmp.end(), want.begin() + base + c.dst);
			ASSERT_EQ(vx::memmove(buf + base + c.dst, buf + base + c.src, c.len), buf + base + c.dst);
			EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof(buf)), want);
		}
}

TEST(Memory, CompareMatchesHostSign)
{
	for (size_t off : span_offsets)
		for (size_t len : span_lengths) {
			Buf a, b;
			auto p = pattern(span_buffer, 9);
			std::memcpy(a.b, p.data(), span_buffer);
			std::memcpy(b.b, p.data(), span_buffer);
			SCOPED_TRACE(testing::Message() << "off " << off << " len " << len);
			EXPECT_EQ(vx::memcmp(a.b + off, b.b + off, len), 0);
			if (len == 0)
				continue;
			/* A difference at the first, a middle and the last byte, both signs, and bytes above 0x7f. */
			for (size_t at : { (size_t)0, len / 2, len - 1 })
				for (uint8_t v : { (uint8_t)0x00, (uint8_t)0x80, (uint8_t)0xff }) {
					uint8_t saved = b.b[off + at];
					if (saved == v)
						continue;
					b.b[off + at] = v;
					int got = vx::memcmp(a.b + off, b.b + off, len);
					int host = std::memcmp(a.b + off, b.b + off, len);
					EXPECT_EQ(got > 0, host > 0) << "difference at " << at;
					EXPECT_EQ(got < 0, host < 0) << "difference at " << at;
					EXPECT_EQ(got < 0, a.b[off + at] < v);
					b.b[off + at] = saved;
				}
		}
}

TEST(Memory, ChrFindsFirstWithinLength)
{
	const uint8_t s[] = { 1, 2, 0xff, 2, 0, 9 };
	EXPECT_EQ(vx::memchr(s, 2, sizeof(s)), s + 1);
	EXPECT_EQ(vx::memchr(s, 0x1ff, sizeof(s)), s + 2);	/* c as unsigned char */
	EXPECT_EQ(vx::memchr(s, 0, sizeof(s)), s + 4);
	EXPECT_EQ(vx::memchr(s, 9, 5), nullptr);
	EXPECT_EQ(vx::memchr(s, 1, 0), nullptr);
	EXPECT_EQ(vx::memchr(s, 7, sizeof(s)), nullptr);
}

} // namespace
