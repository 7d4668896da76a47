// The MB86960 model on its own: banks, the batched transmit buffer and its 16-collision
// abort, the receive buffer and its filter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/mb86960.h"

namespace {

using sim::Mb86960;
using Bytes = std::vector<uint8_t>;
const uint8_t kMac[6] = {0x00, 0x00, 0x0e, 0x11, 0x22, 0x33};

struct Wire : sim::EtherWire {
	std::vector<Bytes> frames;
	void transmit(const uint8_t *f, size_t n) override { frames.emplace_back(f, f + n); }
};

struct Chip {
	sim::Clock clock;
	Mb86960 fe{clock, nullptr};
	Wire wire;
	Chip()
	{
		fe.set_wire(&wire);
		w(7, 0x20);	// bank 00
		for (int i = 0; i < 6; i++)
			w(8 + i, kMac[i]);
		w(7, 0x28);	// bank 10
		w(6, 0x5a);	// controller on, 4 KB transmit buffer
		w(2, 0x82);
		w(3, 0x8f);
	}
	uint8_t r(uint32_t o)
	{
		uint64_t v;
		fe.read(o, 1, v);
		return (uint8_t)v;
	}
	uint16_t r16(uint32_t o)
	{
		uint64_t v;
		fe.read(o, 2, v);
		return (uint16_t)v;
	}
	void w(uint32_t o, uint8_t v) { fe.write(o, 1, v); }
	void w16(uint32_t o, uint16_t v) { fe.write(o, 2, v); }
	void put(const Bytes &f)
	{
		w16(8, (uint16_t)f.size());
		for (size_t i = 0; i < f.size(); i += 2)
			w16(8, (uint16_t)(f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0)));
	}
};

TEST(Mb86960Model, BatchSendAndAbort)
{
	Chip c;
	EXPECT_EQ(c.fe.tx_buffer_size(), 4096u);
	Bytes a(60, 0xa1), b(61, 0xb2), d(100, 0xd3);
	c.put(a);
	c.put(b);
	c.put(d);
	c.w(10, 0x83);
	ASSERT_EQ(c.wire.frames.size(), 3u);
	EXPECT_EQ(c.wire.frames[1], b);	// the filler byte stays in the buffer
	EXPECT_EQ(c.wire.frames[2], d);
	EXPECT_NE(c.r(0) & 0x80, 0);
	EXPECT_TRUE(c.fe.irq_level());
	c.w(0, 0xff);
	EXPECT_FALSE(c.fe.irq_level());

	c.fe.abort_next_tx(1);
	c.put(a);
	c.put(b);
	c.put(d);
	c.w(10, 0x83);
	EXPECT_EQ(c.wire.frames.size(), 4u);
	EXPECT_EQ(c.r(0) & 0x82, 0x02);
	EXPECT_EQ(c.r(10), 2);	// b and d not sent
	c.w(11, 0x03);	// drop b, send the rest
	EXPECT_EQ(c.wire.frames.size(), 5u);
	EXPECT_EQ(c.wire.frames[4], d);
	EXPECT_NE(c.r(0) & 0x80, 0);
	EXPECT_EQ(c.r(10), 0);
}

TEST(Mb86960Model, ReceiveBufferAndFilter)
{
	Chip c;
	c.w(5, 0x02);
	EXPECT_NE(c.r(5) & 0x40, 0);
	Bytes f(61, 0x44);
	std::memcpy(f.data(), kMac, 6);
	ASSERT_TRUE(c.fe.receive(f.data(), f.size()));
	EXPECT_EQ(c.r(5) & 0x40, 0);
	EXPECT_NE(c.r(1) & 0x80, 0);
	EXPECT_EQ(c.r16(8) & 0xff, 0x20);
	EXPECT_EQ(c.r16(8), 61);
	for (int i = 0; i < 30; i++)
		c.r16(8);
	EXPECT_EQ(c.r16(8), 0x0044);	// the last byte and the filler
	EXPECT_NE(c.r(5) & 0x40, 0);	// read to its end: gone

	ASSERT_TRUE(c.fe.receive(f.data(), f.size()));
	c.w(14, 0x05);	// skip
	EXPECT_NE(c.r(5) & 0x40, 0);

	const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	Bytes g(64, 0);
	std::memcpy(g.data(), grp, 6);
	EXPECT_FALSE(c.fe.receive(g.data(), g.size()));
	const unsigned n = Mb86960::hash_index(grp);
	EXPECT_EQ(n, 54u);	// the register 0xd9b4c5fe (the complement of the zlib CRC)
	c.w(7, 0x24);
	c.w(8 + (n >> 3), (uint8_t)(1 << (n & 7)));	// ignored: the controller is on
	c.w(6, 0xda);
	c.w(8 + (n >> 3), (uint8_t)(1 << (n & 7)));
	c.w(6, 0x5a);
	c.w(7, 0x28);
	EXPECT_TRUE(c.fe.receive(g.data(), g.size()));
	c.w(5, 0x01);
	EXPECT_FALSE(c.fe.receive(g.data(), g.size()));
	c.w(5, 0x03);
	Bytes other(64, 0x12);
	EXPECT_TRUE(c.fe.receive(other.data(), other.size()));
}

TEST(Mb86960Model, ReceiveOverflow)
{
	Chip c;
	c.w(5, 0x02);
	Bytes f(1514, 0x55);
	std::memcpy(f.data(), kMac, 6);
	int n = 0;
	while (c.fe.receive(f.data(), f.size()))
		n++;
	EXPECT_EQ(n, (int)(Mb86960::kRxBufferBytes / 1518));
	EXPECT_NE(c.r(1) & 0x01, 0);
	EXPECT_EQ(c.fe.missed(), 1u);
}

} // namespace
