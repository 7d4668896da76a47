// The EtherLink III model on its own: windows and commands, the transmit FIFO format
// and its failures, the receive FIFO and filter, the threshold read-back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/elink3.h"

namespace {

using sim::Elink3;
using Bytes = std::vector<uint8_t>;

// Keeps its own copy of each transmitted frame, in order, so a test can compare contents after the
// FIFO has been emptied.
struct Wire : sim::EtherWire {
	std::vector<Bytes> frames;
	void transmit(const uint8_t *f, size_t n) override { frames.emplace_back(f, f + n); }
};

struct Chip {
	sim::Clock clock;
	Elink3 ep;
	Wire wire;
	// The wire is attached in the body because it is declared after ep and so is not yet
	// constructed while ep is being initialised.
	explicit Chip(Elink3::Config c = {}) : ep(clock, nullptr, c) { ep.set_wire(&wire); }
	uint16_t r(uint32_t o)
	{
		uint64_t v;
		ep.read(o, 2, v);
		return (uint16_t)v;
	}
	void w(uint32_t o, uint16_t v) { ep.write(o, 2, v); }
	// Offset 0x0e takes commands when written and gives the status when read. The top five bits
	// choose the command and the low eleven are its argument: 0x0801 is command 1, select window,
	// with argument 1. The window selected last decides what most other offsets mean.
	void cmd(uint16_t v) { w(0x0e, v); }
	// Goes a byte at a time so that a test can stop at any point inside a packet, even one byte
	// short of its end.
	void put(const Bytes &b, uint32_t port = 0)
	{
		for (uint8_t x : b)
			ep.write(port, 1, x);
	}
};

Bytes packet(const Bytes &frame)
{
	// The length is little-endian and counts the frame alone, without this header or the padding
	// that follows.
	Bytes p = {(uint8_t)frame.size(), (uint8_t)(frame.size() >> 8), 0xff, 0xff};
	p.insert(p.end(), frame.begin(), frame.end());
	while (p.size() % 4)
		p.push_back(0);
	return p;
}

TEST(Elink3Model, TransmitFifoSendsWholePacketsOnly)
{
	Chip c;
	c.cmd(0x0801);
	c.cmd(0x4800);
	Bytes f(61);
	for (size_t i = 0; i < f.size(); i++)
		f[i] = (uint8_t)i;
	const Bytes p = packet(f);
	ASSERT_EQ(p.size(), 68u);	// 4 + 61 + 3
	c.put(Bytes(p.begin(), p.end() - 1));
	EXPECT_TRUE(c.wire.frames.empty());	// one pad byte still missing
	// Free space drops with each byte written, not when the packet is complete.
	EXPECT_EQ(c.r(0x0c), 2048 - 67);
	c.put({0});
	ASSERT_EQ(c.wire.frames.size(), 1u);
	EXPECT_EQ(c.wire.frames[0], f);
	EXPECT_EQ(c.r(0x0c), 2048);
	// Short frames reach the wire padded to 60.
	c.put(packet(Bytes(20, 0xab)));
	ASSERT_EQ(c.wire.frames.size(), 2u);
	EXPECT_EQ(c.wire.frames[1].size(), 60u);
	EXPECT_EQ(c.wire.frames[1][19], 0xab);
	EXPECT_EQ(c.wire.frames[1][20], 0);
}

TEST(Elink3Model, TransmitFailuresStackAndStopTheTransmitter)
{
	Chip c;
	// The same mask goes to the status enable and then the interrupt enable; it includes 0x04
	// (transmit complete) and 0x08 (space available).
	c.cmd(0x7800 | 0x1e);
	c.cmd(0x7000 | 0x1e);
	c.cmd(0x0801);
	c.cmd(0x4800);
	c.ep.fail_next_tx(0x10);	// underrun
	c.put(packet(Bytes(64, 1)));
	EXPECT_TRUE(c.wire.frames.empty());
	EXPECT_FALSE(c.ep.tx_enabled());
	EXPECT_EQ(c.r(0x0e) & 0x05, 0x05);	// transmit complete, latched
	EXPECT_TRUE(c.ep.irq_level());
	// The transmit status is the high byte of this word: 0x90 is complete (0x80) with the underrun
	// armed above (0x10). Writing the register pops the entry, so the next read gives 0.
	EXPECT_EQ(c.r(0x0a), 0x9000);
	c.w(0x0a, 0);
	EXPECT_EQ(c.r(0x0a), 0);
	c.cmd(0x6804);
	EXPECT_FALSE(c.ep.irq_level());
	// Written while stopped, sent once enabled again.
	c.put(packet(Bytes(64, 2)));
	EXPECT_TRUE(c.wire.frames.empty());
	c.cmd(0x4800);
	EXPECT_EQ(c.wire.frames.size(), 1u);
}

TEST(Elink3Model, AvailableThresholdRaisesWhenSpaceReturns)
{
	Chip c;
	c.cmd(0x7800 | 0x1e);
	c.cmd(0x7000 | 0x1e);
	c.cmd(0x0801);
	c.cmd(0x4800);
	c.ep.pause_tx(true);
	c.put(packet(Bytes(1500, 3)));
	// The held packet takes 4 + 1500 = 1504 bytes and leaves 2048 - 1504 = 544 free, below the
	// threshold. Once it is sent, 2048 are free and the status shows 0x08 with the latch bit 0x01.
	c.cmd(0x9000 | 1504);
	EXPECT_EQ(c.r(0x0e) & 0x08, 0);
	c.ep.pause_tx(false);
	EXPECT_EQ(c.r(0x0e) & 0x09, 0x09);
	c.cmd(0x0805);
	EXPECT_EQ(c.r(0x02), 1504);
}

TEST(Elink3Model, ThresholdReadBackInFourByteUnits)
{
	Elink3::Config cfg;
	cfg.dword_units = true;
	Chip c(cfg);
	c.cmd(0x97ff);
	c.cmd(0x0805);
	// The argument is 0x7ff = 2047 units of four bytes, and 2047 * 4 = 8188 = 0x1ffc.
	EXPECT_EQ(c.r(0x02), 0x1ffc);
}

TEST(Elink3Model, ReceiveFifoFilterAndDiscard)
{
	Chip c;
	const uint8_t mac[6] = {0x00, 0x20, 0xaf, 1, 2, 3};
	c.cmd(0x0802);
	for (int i = 0; i < 6; i += 2)
		c.w((uint32_t)i, (uint16_t)(mac[i] | mac[i + 1] << 8));
	c.cmd(0x8000 | 0x05);	// station and broadcast
	c.cmd(0x2000);
	Bytes own(70, 0x11), group(70, 0x22), other(70, 0x33);
	std::memcpy(own.data(), mac, 6);
	std::memcpy(group.data(), "\x01\x00\x5e\x00\x00\x01", 6);
	std::memcpy(other.data(), "\x00\x20\xaf\x09\x09\x09", 6);
	EXPECT_TRUE(c.ep.receive(own.data(), own.size()));
	EXPECT_FALSE(c.ep.receive(group.data(), group.size()));
	EXPECT_FALSE(c.ep.receive(other.data(), other.size()));
	// Bit 0x02 adds group addresses; 0x08, further down, accepts any destination.
	c.cmd(0x8000 | 0x07);
	EXPECT_TRUE(c.ep.receive(group.data(), group.size()));
	c.cmd(0x8000 | 0x0f);
	EXPECT_TRUE(c.ep.receive(other.data(), other.size()));

	c.cmd(0x0801);
	EXPECT_EQ(c.r(0x08), 70);
	uint64_t v;
	c.ep.read(0, 2, v);
	EXPECT_EQ(v, (uint64_t)(mac[0] | mac[1] << 8));
	c.cmd(0x4000);
	// The three frames have the same length, so this cannot tell them apart; the byte read next
	// does.
	EXPECT_EQ(c.r(0x08), 70);
	c.ep.read(0, 1, v);
	EXPECT_EQ(v, 0x01u);	// the group frame's first byte: discard restarted the walk
	c.cmd(0x4000);
	c.cmd(0x4000);
	EXPECT_EQ(c.r(0x08), 0x8000);
	// Counts the frames dropped by command, read in part or not at all; the two the filter refused
	// are not among them.
	EXPECT_EQ(c.ep.discarded(), 3u);
}

TEST(Elink3Model, ReceiveFifoOverflowIsCountedAndRoadRunnerOffsets)
{
	Elink3::Config cfg;
	cfg.family = 3;
	cfg.rx_fifo = 1000;
	cfg.eeprom[2] = 0xbeef;
	Chip c(cfg);
	c.cmd(0x8008);
	c.cmd(0x2000);
	Bytes f(600, 0x44);
	f[0] = 0x02;
	// The first 600 bytes fit in the 1000-byte FIFO; a second frame would need 1200, so it is
	// refused whole and counted as missed.
	EXPECT_TRUE(c.ep.receive(f.data(), f.size()));
	EXPECT_FALSE(c.ep.receive(f.data(), f.size()));
	EXPECT_EQ(c.ep.missed(), 1u);
	c.cmd(0x0801);
	EXPECT_EQ(c.r(0x18), 600);
	EXPECT_EQ(c.r(0x08), 0);	// not the receive status on this family
	uint64_t v;
	c.ep.read(0x10, 1, v);
	EXPECT_EQ(v, 0x02u);
	c.cmd(0x0800);
	c.w(0x0a, 0x0080 | 2);	// the 3c509 command: not the RoadRunner's
	EXPECT_EQ(c.r(0x0c), 0);
	c.w(0x0a, 0x0200 | 2);
	EXPECT_EQ(c.r(0x0c), 0xbeef);
}

} // namespace
