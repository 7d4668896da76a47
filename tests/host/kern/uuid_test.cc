// UUID generation: version and variant bits, batches, clock sequences, uniqueness over
// many calls, the text form and both wire forms.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_rnd_dev.h"

#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/time.h"
#include "kern/uuid.h"
#include "machine/intr.h"

using namespace vx;

namespace vx {
/* The time of day exactly as set: two batches can share one 100 ns interval. */
void microtime(struct timeval *tv)
{
	*tv = vx::time;
}
}

namespace {

using Key = std::array<uint8_t, 16>;

// The fields add up to 16 bytes (4 + 2 + 2 + 1 + 1 + 6), so the raw copy leaves nothing out and
// gives std::set an ordered, comparable value.
Key key(const uuid &u)
{
	Key k;
	std::memcpy(k.data(), &u, 16);
	return k;
}

// Joins the 60-bit timestamp and drops the version nibble: time fields 0x01234567, 0x89ab, 0x1def
// give 0x0def89ab01234567.
uint64_t time_of(const uuid &u)
{
	return (uint64_t)(u.time_hi_and_version & 0x0fff) << 48 | (uint64_t)u.time_mid << 32 |
	    u.time_low;
}

// Masks off the two variant bits and leaves 14 bits of sequence: 0x8a, 0x5b gives 0x0a5b.
uint16_t seq_of(const uuid &u)
{
	return (uint16_t)((u.clock_seq_hi_and_reserved << 8 | u.clock_seq_low) & 0x3fff);
}

class Uuid : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::rnd_dev_standin_reset();
		vxhost::rnd_dev_standin().ether = std::array<uint8_t, 6>{0x00, 0x10, 0x5a, 1, 2, 3};
		vx::time = {1100000000, 0};
	}
	// Runs the system call on a user-space buffer and copies the records back even on an error. A
	// count of 0 or below still gets one record of room, so the buffer is never empty.
	int gen(std::vector<uuid> &out, int n)
	{
		out.assign(n > 0 ? n : 1, uuid{});
		uuid *u = static_cast<uuid *>(vxhost::user_low(out.size() * sizeof(uuid)));
		sys_uuidgen_args a = {vxhost::uaddr(u), n};
		register_t rv[2] = {};
		int error = sys_uuidgen(nullptr, &a, rv);
		std::memcpy(out.data(), u, out.size() * sizeof(uuid));
		return error;
	}
};

TEST_F(Uuid, CountLimits)
{
	std::vector<uuid> v;
	EXPECT_EQ(EINVAL, gen(v, 0));
	EXPECT_EQ(EINVAL, gen(v, -1));
	EXPECT_EQ(EINVAL, gen(v, 2049));

	/* 2048 records: 32768 bytes and not one more. */
	uint8_t *buf = static_cast<uint8_t *>(vxhost::user_low(32768 + 16));
	std::memset(buf, 0xcc, 32768 + 16);
	sys_uuidgen_args a = {vxhost::uaddr(buf), 2048};
	register_t rv[2] = {};
	ASSERT_EQ(0, sys_uuidgen(nullptr, &a, rv));
	for (size_t i = 32768; i < 32768 + 16; i++)
		ASSERT_EQ(0xcc, buf[i]);
	// The last of the 2048 records, at bytes 32752 to 32767; its version shows that the batch was
	// filled to the end.
	uuid last;
	std::memcpy(&last, buf + 32768 - 16, 16);
	EXPECT_EQ(0x1000, last.time_hi_and_version & 0xf000);
}

TEST_F(Uuid, VersionVariantAndNode)
{
	std::vector<uuid> v;
	ASSERT_EQ(0, gen(v, 50));
	for (const uuid &u : v) {
		EXPECT_EQ(0x1000, u.time_hi_and_version & 0xf000);	/* version 1 */
		EXPECT_EQ(0x80, u.clock_seq_hi_and_reserved & 0xc0);	/* variant 10 */
		// The explicit length matters, since the address begins with a zero byte.
		EXPECT_EQ(0, std::memcmp(u.node, "\x00\x10\x5a\x01\x02\x03", 6));
	}
	/* The interface list was read at ipl_net. */
	int s = splnet();
	uint32_t at_net = vxhost::status();
	splx(s);
	// One query served all 50 records of the batch.
	EXPECT_EQ(1, vxhost::rnd_dev_standin().ether_queries);
	EXPECT_EQ(at_net, vxhost::rnd_dev_standin().ether_query_sr);
	// Outside splnet the status must differ, or the comparison above would prove nothing.
	EXPECT_NE(vxhost::status(), at_net);
}

TEST_F(Uuid, TimeCountsFrom1582)
{
	vx::time = {0, 0};
	std::vector<uuid> v;
	ASSERT_EQ(0, gen(v, 1));
	EXPECT_EQ(0x01B21DD213814000ull, time_of(v[0]));
	vx::time = {1, 7};
	ASSERT_EQ(0, gen(v, 1));
	// One second is 10000000 intervals of 100 ns, and 7 microseconds are 70.
	EXPECT_EQ(0x01B21DD213814000ull + 10000000 + 70, time_of(v[0]));
}

TEST_F(Uuid, BatchDiffersOnlyInTime)
{
	std::vector<uuid> v;
	ASSERT_EQ(0, gen(v, 300));
	for (size_t i = 1; i < v.size(); i++) {
		EXPECT_EQ(time_of(v[0]) + i, time_of(v[i]));
		// Eight bytes from here cover both clock sequence bytes and the six node bytes.
		EXPECT_EQ(0, std::memcmp(&v[0].clock_seq_hi_and_reserved,
		    &v[i].clock_seq_hi_and_reserved, 8));
	}
}

TEST_F(Uuid, ClockSequence)
{
	std::vector<uuid> a, b, c, d;
	ASSERT_EQ(0, gen(a, 1));
	ASSERT_EQ(0, gen(b, 1));		/* same 100 ns interval: sequence + 1 */
	EXPECT_EQ(time_of(a[0]), time_of(b[0]));
	// The mask lets the sequence wrap from 0x3fff to 0.
	EXPECT_EQ((seq_of(a[0]) + 1) & 0x3fff, seq_of(b[0]));

	vx::time.tv_usec += 1;
	// These 20 records take intervals 0 to 19 from the new time, so the next microsecond, at
	// interval 10, falls among times already used.
	ASSERT_EQ(0, gen(c, 20));		/* the clock moved on: same sequence */
	EXPECT_EQ(seq_of(b[0]), seq_of(c[0]));
	vx::time.tv_usec += 1;			/* 10 intervals on, inside the last batch */
	ASSERT_EQ(0, gen(d, 1));
	EXPECT_EQ((seq_of(c[0]) + 1) & 0x3fff, seq_of(d[0]));

	/* The clock going back also bumps the sequence. */
	std::vector<uuid> e;
	vx::time.tv_sec -= 10;
	ASSERT_EQ(0, gen(e, 1));
	EXPECT_EQ((seq_of(d[0]) + 1) & 0x3fff, seq_of(e[0]));
}

TEST_F(Uuid, NoEthernetGivesARandomMulticastNode)
{
	vxhost::rnd_dev_standin().ether.reset();
	std::vector<uuid> v;
	ASSERT_EQ(0, gen(v, 2));
	// The low bit of the first octet marks a multicast address, which no Ethernet card has as its
	// own, so a random node cannot match a real one.
	EXPECT_EQ(1, v[0].node[0] & 1);
	EXPECT_EQ(0, std::memcmp(v[0].node, v[1].node, 6));
}

TEST_F(Uuid, UniqueOverManyCalls)
{
	// The Ethernet pass must come first, because the address is not put back once removed.
	for (bool ether : {true, false}) {
		if (!ether)
			vxhost::rnd_dev_standin().ether.reset();
		std::set<Key> seen;
		size_t total = 0;
		std::vector<uuid> v;
		for (int call = 0; call < 2000; call++) {
			if (call % 3 == 0)
				vx::time.tv_usec = (vx::time.tv_usec + 1) % 1000000;	/* often no tick */
			if (call % 500 == 499)
				vx::time.tv_sec -= 1;	/* and now and then backwards */
			int n = 1 + call % 7;
			ASSERT_EQ(0, gen(v, n));
			for (const uuid &u : v)
				seen.insert(key(u));
			total += n;
		}
		// A duplicate would leave the set smaller than the number of records generated.
		EXPECT_EQ(total, seen.size()) << (ether ? "ethernet node" : "random node");
	}
}

TEST_F(Uuid, CopyOutStopsAtTheFirstFault)
{
	uuid *v = static_cast<uuid *>(vxhost::user_low(5 * sizeof(uuid)));
	// The fault covers the fourth record: the three before it are still copied out although the
	// call fails.
	vxhost::set_user_fault(&v[3], &v[4]);
	sys_uuidgen_args a = {vxhost::uaddr(v), 5};
	register_t rv[2] = {};
	EXPECT_EQ(EFAULT, sys_uuidgen(nullptr, &a, rv));
	EXPECT_EQ(0x1000, v[2].time_hi_and_version & 0xf000);	/* written */
	EXPECT_EQ(0, v[4].time_hi_and_version);			/* not reached */
}

TEST_F(Uuid, TextForm)
{
	uuid u = {0x01234567, 0x89ab, 0x1def, 0x8a, 0x5b, {0x00, 0x10, 0x5a, 0xfe, 0xed, 0x01}};
	char bf[UUID_STR_LEN];
	EXPECT_EQ(36, uuid_snprintf(bf, sizeof(bf), &u));
	EXPECT_STREQ("01234567-89ab-1def-8a5b-00105afeed01", bf);

	std::vector<uuid> v;
	ASSERT_EQ(0, gen(v, 20));
	for (const uuid &g : v) {
		ASSERT_EQ(36, uuid_snprintf(bf, sizeof(bf), &g));
		// Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
		// fourth, where variant bits 10 allow only 8, 9, a or b.
		EXPECT_EQ('1', bf[14]);
		EXPECT_NE(nullptr, std::strchr("89ab", bf[19])) << bf;
	}

	vxhost::console_clear();
	EXPECT_EQ(0, uuid_printf(&u));
	EXPECT_EQ("01234567-89ab-1def-8a5b-00105afeed01", vxhost::console());
}

TEST_F(Uuid, WireForms)
{
	const uuid u = {0x01234567, 0x89ab, 0x1def, 0x8a, 0x5b, {1, 2, 3, 4, 5, 6}};
	uint8_t le[16], be[16];
	uuid_enc_le(le, &u);
	uuid_enc_be(be, &u);
	// Only the three leading integers change byte order between the forms; the clock sequence and
	// node bytes stay as they are.
	const uint8_t want_le[16] = {0x67, 0x45, 0x23, 0x01, 0xab, 0x89, 0xef, 0x1d, 0x8a, 0x5b,
	    1, 2, 3, 4, 5, 6};
	const uint8_t want_be[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0x1d, 0xef, 0x8a, 0x5b,
	    1, 2, 3, 4, 5, 6};
	EXPECT_EQ(0, std::memcmp(want_le, le, 16));
	EXPECT_EQ(0, std::memcmp(want_be, be, 16));
	uuid back = {};
	uuid_dec_le(le, &back);
	EXPECT_EQ(key(u), key(back));
	// Cleared so that a match can come only from the second decoder, not from the first one's
	// result.
	back = {};
	uuid_dec_be(be, &back);
	EXPECT_EQ(key(u), key(back));
}

} // namespace
