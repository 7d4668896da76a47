// The NE2000-class card model on its own: remote DMA through the data port, the station
// PROM, the receive ring and its filter, transmission, and the clone registers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/ne2000.h"

namespace {

using sim::Ne2000;
using Bytes = std::vector<uint8_t>;
namespace d = sim::dp8390;

const uint8_t kMac[6] = {0x00, 0x40, 0x05, 0x12, 0x34, 0x56};

struct Wire : sim::EtherWire {
	std::vector<Bytes> frames;
	void transmit(const uint8_t *f, size_t n) override { frames.emplace_back(f, f + n); }
};

struct Card {
	sim::Clock clock;
	Ne2000 nic;
	Wire wire;
	explicit Card(Ne2000::Variant v = Ne2000::Variant::NE2000) : nic(clock, nullptr, v, kMac)
	{
		nic.set_wire(&wire);
	}
	uint8_t rd(uint32_t off)
	{
		uint64_t v;
		nic.read(off, 1, v);
		return (uint8_t)v;
	}
	void wr(uint32_t off, uint8_t v) { nic.write(off, 1, v); }
	uint16_t data16()
	{
		uint64_t v;
		nic.read(0x10, 2, v);
		return (uint16_t)v;
	}
	void rdma(uint8_t cmd, uint16_t addr, uint16_t count)
	{
		wr(0, 0x22);
		wr(10, (uint8_t)count);
		wr(11, (uint8_t)(count >> 8));
		wr(8, (uint8_t)addr);
		wr(9, (uint8_t)(addr >> 8));
		wr(0, cmd);
	}
	// A running receiver over pages [start, stop), BNRY = start, CURR = start + 1.
	void start_ring(uint8_t start, uint8_t stop, uint8_t rcr = d::RCR_AB)
	{
		wr(0, 0x21);
		wr(14, 0x49);
		wr(1, start);
		wr(2, stop);
		wr(3, start);
		wr(0, 0x61);
		for (int i = 0; i < 6; i++)
			wr(1 + i, kMac[i]);
		wr(7, (uint8_t)(start + 1));
		wr(0, 0x21);
		wr(12, rcr);
		wr(13, 0);
		wr(0, 0x22);
	}
	Bytes frame_to(const uint8_t *dst, size_t len, uint8_t fill)
	{
		Bytes f(len, fill);
		std::memcpy(f.data(), dst, 6);
		std::memcpy(f.data() + 6, kMac, 6);
		return f;
	}
};

TEST(Ne2000Model, RemoteDmaMovesWordsAndSignalsCompletion)
{
	Card c;
	c.wr(14, 0x49);
	c.rdma(0x12, 0x4000, 4);
	EXPECT_EQ(c.rd(7) & d::ISR_RDC, 0);
	c.nic.write(0x10, 2, 0x2211);
	c.nic.write(0x10, 2, 0x4433);
	EXPECT_NE(c.rd(7) & d::ISR_RDC, 0);
	EXPECT_EQ(c.nic.peek(0x4000), 0x11);
	EXPECT_EQ(c.nic.peek(0x4003), 0x44);
	c.nic.write(0x10, 2, 0x6655);	// past the count: ignored
	EXPECT_EQ(c.nic.peek(0x4004), 0x00);

	c.wr(7, 0x40);
	c.rdma(0x0a, 0x4001, 3);
	EXPECT_EQ(c.data16(), 0x3322);
	EXPECT_EQ(c.rd(8), 0x03);	// current remote address follows the transfer
	EXPECT_EQ(c.data16() & 0xff, 0x44);
	EXPECT_NE(c.rd(7) & d::ISR_RDC, 0);
}

TEST(Ne2000Model, ByteModeAndMemoryOutsideTheBuffers)
{
	Card c(Ne2000::Variant::NE1000);
	c.wr(14, 0x48);
	c.rdma(0x12, 0x1fff, 3);	// the first byte falls below the 8 KB at 0x2000
	c.nic.write(0x10, 2, 0xaa);	// word access on a byte-wide transfer moves one byte
	c.wr(0x10, 0xbb);
	c.wr(0x10, 0xcc);
	EXPECT_EQ(c.nic.peek(0x2000), 0xbb);
	EXPECT_EQ(c.nic.peek(0x2001), 0xcc);
	EXPECT_EQ(c.nic.peek(0x1fff), 0xff);
	EXPECT_EQ(c.nic.peek(0x4000), 0xff);
}

TEST(Ne2000Model, StationPromBytesAreDoubledOnWordCards)
{
	Card w;
	w.wr(14, 0x49);
	w.rdma(0x0a, 0, 16);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(w.data16(), (uint16_t)(kMac[i] | kMac[i] << 8)) << i;
	Card b(Ne2000::Variant::NE1000);
	b.wr(14, 0x48);
	b.rdma(0x0a, 0, 16);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(b.rd(0x10), kMac[i]) << i;
	Card ax(Ne2000::Variant::AX88190);
	EXPECT_EQ(ax.nic.peek(0x400), kMac[0]);
	EXPECT_EQ(ax.nic.peek(0x405), kMac[5]);
}

TEST(Ne2000Model, ResetPortStopsTheChip)
{
	Card c;
	c.wr(0, 0x22);
	EXPECT_EQ(c.rd(7) & d::ISR_RST, 0);
	c.rd(0x1f);
	EXPECT_EQ(c.rd(0) & 0x03, d::CR_STP);
	EXPECT_NE(c.rd(7) & d::ISR_RST, 0);
	c.wr(7, 0x80);	// the reset bit is the stop state, not a latch
	EXPECT_NE(c.rd(7) & d::ISR_RST, 0);
}

TEST(Ne2000Model, RingHeaderCountsAndPages)
{
	// Count = frame + header; pages cover the count and four more bytes.
	struct Row {
		size_t len;
		uint16_t count;
		unsigned pages;
	} rows[] = {{20, 64, 1}, {60, 64, 1}, {248, 252, 1}, {249, 253, 2}, {252, 256, 2},
	    {253, 257, 2}, {505, 509, 3}, {1514, 1518, 6}};
	for (const Row &r : rows) {
		Card c;
		c.start_ring(0x46, 0x80);
		Bytes f = c.frame_to(kMac, r.len, 0x5a);
		ASSERT_TRUE(c.nic.receive(f.data(), f.size())) << r.len;
		const uint32_t a = 0x4700;
		EXPECT_EQ(c.nic.peek(a) & d::RSR_PRX, d::RSR_PRX);
		EXPECT_EQ(c.nic.peek(a + 1), 0x47 + r.pages) << r.len;
		EXPECT_EQ(c.nic.peek(a + 2) | c.nic.peek(a + 3) << 8, r.count) << r.len;
		EXPECT_EQ(c.nic.curr(), 0x47 + r.pages);
		EXPECT_EQ(c.nic.peek(a + 4 + 59), r.len > 59 ? 0x5a : 0x00);	// padded with zeros
	}
}

TEST(Ne2000Model, RingWrapsAtPstopAndOverflowsAtBnry)
{
	Card c;
	c.start_ring(0x46, 0x50);	// 10 pages, 9 usable
	c.nic.set_curr(0x4f);
	c.wr(0, 0x62);
	c.wr(7, 0x4f);	// flushes nothing: no frames yet
	c.wr(0, 0x22);
	c.wr(3, 0x4e);
	Bytes f = c.frame_to(kMac, 600, 0x11);
	for (size_t i = 12; i < f.size(); i++)
		f[i] = (uint8_t)i;
	ASSERT_TRUE(c.nic.receive(f.data(), f.size()));
	// Header on the last page, the rest from PSTART on.
	EXPECT_EQ(c.nic.peek(0x4f01), 0x48);
	EXPECT_EQ(c.nic.peek(0x4f04), kMac[0]);
	EXPECT_EQ(c.nic.peek(0x4600), (uint8_t)252);	// frame byte 252 is the first at PSTART
	EXPECT_EQ(c.nic.curr(), 0x48);

	// From 0x48 up to BNRY 0x4e: six pages free, exactly what the longest frame takes.
	Bytes big = c.frame_to(kMac, 1514, 0x22);
	ASSERT_TRUE(c.nic.receive(big.data(), big.size()));
	EXPECT_EQ(c.nic.curr(), 0x4e);	// CURR has met BNRY: the ring is full
	Bytes small = c.frame_to(kMac, 60, 0x33);
	EXPECT_FALSE(c.nic.receive(small.data(), small.size()));
	EXPECT_NE(c.nic.isr() & d::ISR_OVW, 0);
	EXPECT_EQ(c.nic.overwrites(), 1u);
	EXPECT_FALSE(c.nic.receive(small.data(), small.size()));
	EXPECT_EQ(c.nic.overwrites(), 1u);	// one event until the host clears the bit
	EXPECT_EQ(c.nic.missed(), 2u);
	EXPECT_EQ(c.rd(15), 2);	// missed-packet tally, cleared by the read
	EXPECT_EQ(c.rd(15), 0);

	// The host gives back the first frame: BNRY to the page before its next.
	c.wr(3, 0x47);
	EXPECT_EQ(c.nic.released(), 1u);
	EXPECT_TRUE(c.nic.receive(small.data(), small.size()));
	c.wr(0, 0x21);
	c.wr(3, 0x46);	// re-initialising while stopped discards the rest
	EXPECT_EQ(c.nic.flushed(), 2u);
}

TEST(Ne2000Model, AddressFilter)
{
	const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const uint8_t other[6] = {0x00, 0x40, 0x05, 0x99, 0x99, 0x99};
	const uint8_t grp1[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};	// hash 31
	const uint8_t grp2[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};	// hash 62
	EXPECT_EQ(Ne2000::hash_index(grp1), 31u);
	EXPECT_EQ(Ne2000::hash_index(grp2), 62u);
	EXPECT_EQ(Ne2000::hash_index(bcast), 63u);
	struct Row {
		uint8_t rcr;
		const uint8_t *dst;
		bool pass;
	} rows[] = {
	    {0, kMac, true}, {0, other, false}, {0, bcast, false}, {d::RCR_AB, bcast, true},
	    {d::RCR_AM, grp1, true}, {d::RCR_AM, grp2, false}, {0, grp1, false},
	    {d::RCR_PRO, other, true}, {d::RCR_PRO, grp2, true},
	};
	for (const Row &r : rows) {
		Card c;
		c.start_ring(0x46, 0x80, r.rcr);
		c.wr(0, 0x62);
		for (int i = 0; i < 8; i++)
			c.wr(8 + i, i == 3 ? 0x80 : 0);	// bit 31 only
		c.wr(0, 0x22);
		Bytes f = c.frame_to(r.dst, 64, 0);
		EXPECT_EQ(c.nic.receive(f.data(), f.size()), r.pass)
		    << (int)r.rcr << " " << (int)r.dst[0];
	}
	Card mon;
	mon.start_ring(0x46, 0x80, d::RCR_MON | d::RCR_PRO);
	Bytes f = mon.frame_to(kMac, 64, 0);
	EXPECT_FALSE(mon.nic.receive(f.data(), f.size()));
}

TEST(Ne2000Model, TransmitSendsTheBufferAndReportsStatus)
{
	Card c;
	c.start_ring(0x46, 0x80);
	for (int i = 0; i < 70; i++)
		c.nic.poke(0x4000 + i, (uint8_t)i);
	c.wr(4, 0x40);
	c.wr(5, 70);
	c.wr(6, 0);
	c.wr(0, 0x26);
	ASSERT_EQ(c.wire.frames.size(), 1u);
	EXPECT_EQ(c.wire.frames[0].size(), 70u);
	EXPECT_EQ(c.wire.frames[0][69], 69);
	EXPECT_EQ(c.rd(4), d::TSR_PTX);
	EXPECT_NE(c.rd(7) & d::ISR_PTX, 0);
	EXPECT_EQ(c.rd(0) & d::CR_TXP, 0);

	c.nic.set_next_tx(3, false);
	c.wr(0, 0x26);
	EXPECT_EQ(c.rd(5), 3);
	EXPECT_EQ(c.rd(4), d::TSR_PTX | d::TSR_COL);
	c.nic.set_next_tx(0, true);
	c.wr(7, 0xff);
	c.wr(0, 0x26);
	EXPECT_EQ(c.wire.frames.size(), 2u);	// aborted: nothing on the wire
	EXPECT_EQ(c.rd(4), d::TSR_ABT);
	EXPECT_EQ(c.rd(7) & (d::ISR_TXE | d::ISR_PTX), d::ISR_TXE);

	c.wr(0, 0x21);
	c.wr(0, 0x25);	// stopped: no transmission
	EXPECT_EQ(c.wire.frames.size(), 2u);
}

TEST(Ne2000Model, InterruptLineFollowsMaskedStatus)
{
	struct Line : sim::IrqLine {
		bool level = false;
		void set(bool l) override { level = l; }
	} line;
	sim::Clock clock;
	Ne2000 nic(clock, &line, Ne2000::Variant::NE2000, kMac);
	nic.write(0, 1, 0x22);
	nic.write(15, 1, d::ISR_PRX);
	nic.write(14, 1, 0x49);
	nic.write(10, 1, 0);
	nic.write(11, 1, 0);
	nic.write(0, 1, 0x0a);	// a zero-count read completes at once: RDC, masked
	EXPECT_FALSE(line.level);
	nic.write(15, 1, d::ISR_RDC);
	EXPECT_TRUE(line.level);
	nic.write(7, 1, d::ISR_RDC);
	EXPECT_FALSE(line.level);
}

TEST(Ne2000Model, RtlConfigurationNeedsTheUnlock)
{
	Card c(Ne2000::Variant::RTL8019);
	EXPECT_EQ(c.rd(10), 0x50);
	EXPECT_EQ(c.rd(11), 0x70);
	c.wr(0, 0xe1);
	c.wr(5, 0xc0);
	EXPECT_EQ(c.rd(5), 0x00);	// locked
	c.wr(1, 0xc0);
	c.wr(5, 0xc0);
	c.wr(6, 0x40);
	c.wr(1, 0x00);
	EXPECT_EQ(c.rd(5), 0xc0);
	EXPECT_EQ(c.rd(3) & 0x04, 0x04);	// 10BASE2 selected: BNC in use
	EXPECT_EQ(c.rd(6), 0x40);
	Card plain;
	EXPECT_EQ(plain.rd(10), 0x00);
}

// Clause-22 read of PHY 0 register 2 by bit-banging through a pin register.
uint16_t bitbang_read(Card &c, uint32_t off, uint8_t mdc, uint8_t mdo, uint8_t mdi, uint8_t out,
    uint8_t in)
{
	auto put = [&](uint8_t v) {
		c.wr(off, v);
		c.wr(off, v | mdc);
		c.wr(off, v);
	};
	for (int i = 0; i < 32; i++)
		put(out | mdo);
	const uint32_t hdr = 0x6 << 10 | 0 << 5 | 2;	// 01 10 phy reg (14 bits)
	for (int i = 13; i >= 0; i--)
		put(out | ((hdr >> i) & 1 ? mdo : 0));
	put(in);	// turnaround
	uint16_t v = 0;
	for (int i = 0; i < 16; i++) {
		c.wr(off, in | mdc);
		v = (uint16_t)(v << 1 | ((c.rd(off) & mdi) ? 1 : 0));
		c.wr(off, in);
	}
	return v;
}

TEST(Ne2000Model, ClonePhysAnswerOnTheirPins)
{
	Card dl(Ne2000::Variant::DL10019);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(dl.rd(0x14 + i), kMac[i]) << i;
	EXPECT_EQ(dl.nic.mem_start(), 0x6000u);
	EXPECT_EQ(dl.nic.mem_size(), 24576u);
	EXPECT_EQ(bitbang_read(dl, 0x1c, 0x80, 0x40, 0x10, 0x10, 0x00), sim::MiiPhy::kId1);
	Card dl22(Ne2000::Variant::DL10022);
	EXPECT_EQ(bitbang_read(dl22, 0x1c, 0x80, 0x40, 0x10, 0x20, 0x00), sim::MiiPhy::kId1);
	dl22.wr(0x1d, 0x04);
	EXPECT_EQ(dl22.nic.dl_duplex(), 0x04);
	Card ax(Ne2000::Variant::AX88190);
	EXPECT_EQ(bitbang_read(ax, 0x14, 0x01, 0x08, 0x04, 0x00, 0x02), sim::MiiPhy::kId1);
	Card ne;
	EXPECT_EQ(bitbang_read(ne, 0x1c, 0x80, 0x40, 0x10, 0x10, 0x00), 0);
}

} // namespace
