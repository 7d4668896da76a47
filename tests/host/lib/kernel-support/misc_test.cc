// intoa, the byte swaps, skpc and scanc, random and the control-message alignment.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/kernel-support/libkern.h"

using namespace vx;

namespace {

// Checks small independent routines against stated answers. network_order places four bytes in
// memory in the order given, whatever the host's byte order, which is the form of address that
// intoa prints.
uint32_t network_order(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	const uint8_t bytes[4] = { a, b, c, d };
	uint32_t v;
	std::memcpy(&v, bytes, 4);
	return v;
}

TEST(Intoa, DottedDecimal)
{
	struct { uint8_t b[4]; const char *text; } cases[] = {
		{ { 127, 0, 0, 1 }, "127.0.0.1" },
		{ { 10, 20, 30, 40 }, "10.20.30.40" },
		{ { 0, 0, 0, 0 }, "0.0.0.0" },
		{ { 255, 255, 255, 255 }, "255.255.255.255" },
		{ { 192, 168, 100, 9 }, "192.168.100.9" },
	};
	for (const auto &c : cases)
		EXPECT_STREQ(intoa(network_order(c.b[0], c.b[1], c.b[2], c.b[3])), c.text);
}

TEST(Intoa, EachCallOverwritesTheBuffer)
{
	const char *first = intoa(network_order(1, 2, 3, 4));
	// The copy is needed because first points into the buffer that the next call rewrites.
	std::string saved = first;
	intoa(network_order(200, 201, 202, 203));
	EXPECT_EQ(saved, "1.2.3.4");
	EXPECT_STRNE(first, "1.2.3.4");
}

TEST(Bswap, ReversesAndConvertsToNetworkOrder)
{
	EXPECT_EQ(bswap16(0x1234), 0x3412);
	EXPECT_EQ(bswap16(0x00ff), 0xff00);
	EXPECT_EQ(bswap32(0x12345678u), 0x78563412u);
	EXPECT_EQ(bswap32(0xff000001u), 0x010000ffu);

	uint32_t n = htonl(0x0a141e28u);
	uint8_t b[4];
	std::memcpy(b, &n, 4);
	EXPECT_EQ(b[0], 0x0a);
	EXPECT_EQ(b[3], 0x28);
	EXPECT_EQ(ntohl(n), 0x0a141e28u);
	uint16_t s = htons(0x1f90);
	std::memcpy(b, &s, 2);
	EXPECT_EQ(b[0], 0x1f);
	EXPECT_EQ(ntohs(s), 0x1f90);
}

TEST(Scan, SkpcAndScanc)
{
	// The literal is split because a hex escape takes every hex digit that follows it, and would
	// swallow the final "a".
	const u_char *s = (const u_char *)"aaab\x80" "a";
	// The result is the number of bytes left, counting the one that stopped the scan: "b" is at
	// index 3 of 6, so 3. Zero means that no byte differed.
	EXPECT_EQ(skpc('a', 6, s), 3);
	EXPECT_EQ(skpc('a', 3, s), 0);
	EXPECT_EQ(skpc('a', 0, s), 0);
	EXPECT_EQ(skpc('x', 6, s), 6);
	EXPECT_EQ(skpc(0x161, 6, s), 3);	/* compared as a byte */

	u_char table[256] = {};
	table['b'] = 0x1;
	table[0x80] = 0x6;
	EXPECT_EQ(scanc(6, s, table, 0x1), 3);
	// The scan stops where the table entry and the mask share a bit: 0x6 & 0x4 is nonzero for the
	// byte at index 4, which leaves 2.
	EXPECT_EQ(scanc(6, s, table, 0x4), 2);
	EXPECT_EQ(scanc(6, s, table, 0x8), 0);
	EXPECT_EQ(scanc(3, s, table, 0xff), 0);
	EXPECT_EQ(scanc(0, s, table, 0xff), 0);
}

/* The generator's state starts at 1 in this process: nothing else here calls random. */
TEST(Random, MinimalStandardSequence)
{
	EXPECT_EQ(vx::random(), 16807u);
	EXPECT_EQ(vx::random(), 282475249u);
	EXPECT_EQ(vx::random(), 1622650073u);
	u_long v = 0;
	// Counting starts at 4 because three values are already drawn.
	for (int n = 4; n <= 10000; n++) {
		v = vx::random();
		ASSERT_GT(v, 0u);
		ASSERT_LT(v, 0x7fffffffu);
	}
	/* The published check value of the minimal standard generator. */
	EXPECT_EQ(v, 1043618065u);
}

TEST(Cmsg, AlignmentIsEightBytes)
{
	EXPECT_EQ(__cmsg_alignbytes(), 7);
}

} // namespace
