// The SMC91C9x/91C1xx model on its own: banks, the MMU and its FIFOs, packet memory
// through the pointer and data registers, transmission, reception and the MII pins.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/smc91cxx.h"

namespace {

using sim::Smc91cxx;
using Bytes = std::vector<uint8_t>;

// Bank 1 returns these bytes as little-endian words: 00 80 reads back as 0x8000 and 02 03 as
// 0x0302.
const uint8_t kMac[6] = {0x00, 0x80, 0x0f, 0x01, 0x02, 0x03};

struct Wire : sim::EtherWire {
	std::vector<Bytes> frames;
	void transmit(const uint8_t *f, size_t n) override { frames.emplace_back(f, f + n); }
};

// Member order matters: clock exists before smc is built from it, while wire is constructed after
// smc, so it can only be attached in the constructor body.
struct Chip {
	sim::Clock clock;
	Smc91cxx smc;
	Wire wire;
	explicit Chip(uint8_t id = 4, unsigned packets = 4) : smc(clock, nullptr, id, packets, kMac)
	{
		smc.set_wire(&wire);
	}
	uint16_t r2(uint32_t o)
	{
		uint64_t v;
		smc.read(o, 2, v);
		return (uint16_t)v;
	}
	uint8_t r1(uint32_t o)
	{
		uint64_t v;
		smc.read(o, 1, v);
		return (uint8_t)v;
	}
	void w2(uint32_t o, uint16_t v) { smc.write(o, 2, v); }
	void w1(uint32_t o, uint8_t v) { smc.write(o, 1, v); }
	void bank(int b) { w2(0x0e, (uint16_t)b); }
	// Returns the packet number, or -1 when bit 7 of the result says no memory was free; a failed
	// request stays pending in the chip. Bank 2 stays selected, and callers rely on that for their
	// next register access.
	int alloc()
	{
		bank(2);
		w2(0x00, 0x20);
		const uint8_t r = r1(0x03);
		return (r & 0x80) ? -1 : r;
	}
	// A packet as a driver stores it: status, count, frame, control word.
	void store(int n, const Bytes &f)
	{
		bank(2);
		w1(0x02, (uint8_t)n);
		w2(0x06, 0x4000);
		// The count covers the even part of the frame plus three words: status, count and control.
		// For 65 bytes, even is 64 and the count is 70.
		const size_t even = f.size() & ~size_t(1);
		w2(0x08, 0);
		w2(0x08, (uint16_t)(even + 6));
		for (size_t i = 0; i < even; i += 2)
			w2(0x08, (uint16_t)(f[i] | f[i + 1] << 8));
		// An odd last byte travels in the low half of the control word with 0x2000 set; a 65-byte
		// frame ending in 0x41 stores 0x2041.
		w2(0x08, (f.size() & 1) ? (uint16_t)(0x2000 | f.back()) : 0);
	}
	// Also turns on the transmitter and automatic release of sent packets, so the transmit test
	// needs it too. Leaves bank 2 selected.
	void enable_rx(uint16_t rcr = 0x0300)
	{
		bank(0);
		w2(0x04, rcr);
		w2(0x00, 0x0001);
		bank(1);
		w2(0x0c, 0x0800);
		bank(2);
	}
};

TEST(SmcModel, BankSelectReadsItsSignature)
{
	Chip c;
	EXPECT_EQ(c.r2(0x0e), 0x3300);
	c.bank(3);
	EXPECT_EQ(c.r2(0x0e), 0x3303);
	EXPECT_EQ(c.r2(0x0a) & 0xf0, 0x40);	// chip id 4 in the revision register
	c.bank(1);
	EXPECT_EQ(c.r2(0x04), 0x8000);	// address bytes 0 and 1, little-endian
	EXPECT_EQ(c.r2(0x08), 0x0302);
}

TEST(SmcModel, AllocationRunsOutAndCompletesOnRelease)
{
	// With two packets in all, the third request has to fail.
	Chip c(4, 2);
	EXPECT_EQ(c.alloc(), 0);
	EXPECT_NE(c.r1(0x0c) & sim::smc::IM_ALLOC, 0);
	EXPECT_EQ(c.alloc(), 1);
	EXPECT_EQ(c.alloc(), -1);
	EXPECT_EQ(c.r1(0x0c) & sim::smc::IM_ALLOC, 0);	// the new request cleared it
	c.w1(0x02, 0);
	c.w2(0x00, 0xa0);	// release packet 0: the waiting allocation takes it
	EXPECT_EQ(c.r1(0x03), 0);
	EXPECT_NE(c.r1(0x0c) & sim::smc::IM_ALLOC, 0);
	c.w2(0x00, 0x40);	// MMU reset frees everything
	EXPECT_EQ(c.smc.free_packets(), 2u);
}

TEST(SmcModel, TransmitSendsAndReleasesOrReportsFailure)
{
	Chip c;
	c.enable_rx();
	Bytes f(65);
	for (size_t i = 0; i < f.size(); i++)
		f[i] = (uint8_t)(i + 1);
	const int n = c.alloc();
	ASSERT_GE(n, 0);
	c.store(n, f);
	c.w2(0x00, 0xc0);
	ASSERT_EQ(c.wire.frames.size(), 1u);
	EXPECT_EQ(c.wire.frames[0], f);	// the odd byte came from the control word
	EXPECT_EQ(c.smc.free_packets(), 4u);	// released automatically
	EXPECT_NE(c.r1(0x0c) & sim::smc::IM_TX_EMPTY, 0);
	c.w1(0x0c, sim::smc::IM_TX_EMPTY);
	EXPECT_EQ(c.r1(0x0c) & sim::smc::IM_TX_EMPTY, 0);

	// A failed packet is not released automatically: it waits in the completion FIFO with its
	// status word until the program frees it.
	c.smc.fail_next_tx(sim::smc::TXS_LATCOL);
	const int m = c.alloc();
	c.store(m, Bytes(60, 0x42));
	c.w2(0x00, 0xc0);
	EXPECT_EQ(c.wire.frames.size(), 1u);
	EXPECT_NE(c.r1(0x0c) & sim::smc::IM_TX, 0);
	EXPECT_EQ(c.r2(0x04) & 0x7f, m);	// in the completion FIFO
	// This number selects the packet for the status read and also for the release command further
	// down.
	c.w1(0x02, (uint8_t)m);
	c.w2(0x06, 0x6000);
	EXPECT_EQ(c.r2(0x08), sim::smc::TXS_LATCOL);
	c.bank(0);
	EXPECT_EQ(c.r2(0x00) & 1, 0);	// the transmitter stopped
	c.bank(2);
	c.w2(0x00, 0xa0);
	EXPECT_EQ(c.r1(0x0c) & sim::smc::IM_TX, 0);
	EXPECT_EQ(c.smc.free_packets(), 4u);
}

TEST(SmcModel, ReceivedPacketLayout)
{
	// Count is the length rounded down to even, plus 6, and status 0x1000 marks an odd length:
	// 1513 gives 1512 + 6 = 1518.
	struct Row {
		size_t len;
		uint16_t status, count;
	} rows[] = {{60, 0, 66}, {65, 0x1000, 70}, {1514, 0, 1520}, {1513, 0x1000, 1518}};
	for (const Row &r : rows) {
		Chip c;
		c.enable_rx();
		Bytes f(r.len);
		std::memcpy(f.data(), kMac, 6);
		for (size_t i = 6; i < f.size(); i++)
			f[i] = (uint8_t)(i * 5);
		ASSERT_TRUE(c.smc.receive(f.data(), f.size()));
		EXPECT_EQ(c.r2(0x04) & 0x8000, 0);	// receive FIFO not empty
		EXPECT_NE(c.r1(0x0c) & sim::smc::IM_RCV, 0);
		// Reads from the start of the packet at the head of the receive FIFO, so no packet number
		// is written first. Each data access then advances the pointer.
		c.w2(0x06, 0xe000);
		EXPECT_EQ(c.r2(0x08), r.status) << r.len;
		EXPECT_EQ(c.r2(0x08), r.count) << r.len;
		Bytes got(r.len);
		for (size_t i = 0; i < r.len; i++)
			got[i] = c.r1(0x08);
		EXPECT_EQ(got, f) << r.len;
		c.w2(0x00, 0x80);
		EXPECT_NE(c.r2(0x04) & 0x8000, 0);
		EXPECT_EQ(c.smc.free_packets(), 4u);
	}
}

TEST(SmcModel, FilterAndOverrun)
{
	const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	const uint8_t other[6] = {0x00, 0x80, 0x0f, 0x09, 0x09, 0x09};
	struct Row {
		uint16_t rcr;
		const uint8_t *dst;
		bool pass;
	} rows[] = {{0x0300, kMac, true}, {0x0300, other, false}, {0x0300, bcast, true},
	    {0x0300, grp, false}, {0x0304, grp, true}, {0x0302, other, true}, {0x0000, kMac, false}};
	for (const Row &r : rows) {
		// A fresh chip per row, because accepted frames are never released here and would use up
		// packet memory.
		Chip c;
		c.enable_rx(r.rcr);
		Bytes f(64, 0);
		std::memcpy(f.data(), r.dst, 6);
		EXPECT_EQ(c.smc.receive(f.data(), f.size()), r.pass) << r.rcr;
	}
	// Two unreleased frames fill both packets, so the third is refused for lack of memory although
	// its address matches.
	Chip c(4, 2);
	c.enable_rx();
	Bytes f(64, 0);
	std::memcpy(f.data(), kMac, 6);
	EXPECT_TRUE(c.smc.receive(f.data(), f.size()));
	EXPECT_TRUE(c.smc.receive(f.data(), f.size()));
	EXPECT_FALSE(c.smc.receive(f.data(), f.size()));
	EXPECT_NE(c.r1(0x0c) & sim::smc::IM_RX_OVRN, 0);
	EXPECT_EQ(c.smc.missed(), 1u);
}

TEST(SmcModel, StuckMmuAndThePhyPins)
{
	Chip c(9);
	c.bank(2);
	c.smc.set_mmu_stuck(true);
	EXPECT_EQ(c.r2(0x00) & 1, 1);
	c.bank(1);
	EXPECT_EQ(c.r2(0x00) & 0x8000, 0x8000);	// internal PHY powered
	// Clause-22 read of PHY 0 register 2 on the management register.
	c.bank(3);
	// One management clock cycle: the data bit is set up with the clock (0x04) low, held through
	// the high phase, then the clock drops.
	auto put = [&](uint16_t v) {
		c.w2(0x08, v);
		c.w2(0x08, v | 0x04);
		c.w2(0x08, v);
	};
	for (int i = 0; i < 32; i++)
		put(0x08 | 0x01);
	// Start and read opcode bits 0110, five PHY bits and five register bits make 14 bits, here
	// 0x1802, sent highest first after the 32 ones.
	const uint32_t hdr = 0x6 << 10 | 0 << 5 | 2;
	for (int i = 13; i >= 0; i--)
		put((uint16_t)(0x08 | ((hdr >> i) & 1)));
	// Turnaround cycle: output enable (0x08) is dropped so that the PHY can drive the data line.
	put(0);
	uint16_t v = 0;
	for (int i = 0; i < 16; i++) {
		// The bit is sampled while the clock is high; the first one read ends up as bit 15.
		c.w2(0x08, 0x04);
		v = (uint16_t)(v << 1 | ((c.r2(0x08) & 0x02) ? 1 : 0));
		c.w2(0x08, 0);
	}
	EXPECT_EQ(v, sim::MiiPhy::kId1);
	sim::Clock clk;
	// Built with both trailing flags false, unlike Chip, which leaves them at their defaults; the
	// PHY power bit then reads as zero.
	Smc91cxx down(clk, nullptr, 9, 4, kMac, false, false);
	uint64_t cfg;
	down.write(0x0e, 2, 1);
	down.read(0x00, 2, cfg);
	EXPECT_EQ(cfg & 0x8000, 0u);
}

} // namespace
