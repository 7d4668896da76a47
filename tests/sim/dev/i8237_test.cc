// The 8237 pair as the bus sees it: byte pointer, status, masks, terminal count,
// auto-initialise, word channels and the cascade.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "sim/dev/i8237.h"
#include "sim/dev/isa.h"

using namespace sim;

namespace {

class Dma : public ::testing::Test {
protected:
	void SetUp() override
	{
		dma.attach(isa);
		dma.set_memory([this](uint32_t a, uint8_t *d, unsigned n, bool w) {
			for (unsigned i = 0; i < n; i++) {
				if (w)
					mem[a + i] = d[i];
				else
					d[i] = mem[a + i];
			}
			cycles.push_back(a);
		});
	}
	void out(uint32_t port, uint8_t v) { isa.io_write(port, 1, v); }
	uint8_t in(uint32_t port) { return (uint8_t)isa.io_read(port, 1); }
	void cascade()
	{
		out(0xd6, 0xc0);	// channel 4 cascade mode
		out(0xd4, 0x00);	// unmask it
	}
	// Byte channel c: mode, page, address, count (bytes - 1), then unmask.
	void program1(unsigned c, uint8_t mode, uint8_t page, uint16_t addr, uint16_t count)
	{
		static const uint8_t pg[4] = {0x87, 0x83, 0x81, 0x82};
		out(0x0a, (uint8_t)(c | 4));
		out(0x0c, 0);
		out(0x0b, (uint8_t)(mode | c));
		out(pg[c], page);
		out(c * 2, (uint8_t)addr);
		out(c * 2, (uint8_t)(addr >> 8));
		out(c * 2 + 1, (uint8_t)count);
		out(c * 2 + 1, (uint8_t)(count >> 8));
		out(0x0a, (uint8_t)c);
	}

	IsaBus isa;
	IsaDma dma;
	std::map<uint32_t, uint8_t> mem;
	std::vector<uint32_t> cycles;
};

TEST_F(Dma, ResetStateMasksEveryChannel)
{
	for (unsigned c = 0; c < 8; c++)
		EXPECT_TRUE(dma.masked(c)) << c;
	EXPECT_EQ(in(0x0f) & 0x0f, 0x0f);
}

TEST_F(Dma, FlipFlopOrdersAddressAndCountBytes)
{
	out(0x0c, 0);
	out(0x04, 0x34);
	out(0x04, 0x12);
	EXPECT_EQ(dma.channel(2).base_addr, 0x1234);
	EXPECT_EQ(dma.channel(2).cur_addr, 0x1234);
	// A stray byte leaves the pointer high; clearing it starts again at the low byte.
	out(0x05, 0xaa);
	out(0x0c, 0);
	out(0x05, 0xff);
	out(0x05, 0x01);
	EXPECT_EQ(dma.channel(2).base_count, 0x01ff);
	out(0x0c, 0);
	EXPECT_EQ(in(0x05), 0xff);
	EXPECT_EQ(in(0x05), 0x01);
	// Controller 2's registers sit on even ports only.
	out(0xd8, 0);
	out(0xc4, 0x78);
	out(0xc5, 0x99);
	out(0xc4, 0x56);
	EXPECT_EQ(dma.channel(5).base_addr, 0x5678);
}

TEST_F(Dma, ByteChannelMovesToTerminalCountThenMasks)
{
	cascade();
	program1(2, IsaDma::kModeSingle | IsaDma::kModeWrite, 0x12, 0xfffe, 3);
	uint8_t d[6] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(dma.transfer(2, d, 6, false), 0u) << "direction is the mode's";
	EXPECT_EQ(dma.transfer(2, d, 2, true), 2u);
	EXPECT_EQ(dma.tc_bits(0), 0);
	EXPECT_EQ(dma.transfer(2, d + 2, 4, true), 2u);
	// The address counts within the 64 KB page; the page does not carry.
	EXPECT_EQ(cycles, (std::vector<uint32_t>{0x12fffe, 0x12ffff, 0x120000, 0x120001}));
	EXPECT_EQ(mem[0x120001], 4);
	EXPECT_TRUE(dma.masked(2));
	EXPECT_EQ(in(0x08) & 0x0f, 0x04);
	EXPECT_EQ(in(0x08) & 0x0f, 0x00) << "status read clears terminal count";
	out(0x0c, 0);
	EXPECT_EQ(in(0x05), 0xff);
	EXPECT_EQ(in(0x05), 0xff);
}

TEST_F(Dma, NothingMovesWithoutTheCascadeOrWhileMasked)
{
	program1(1, IsaDma::kModeSingle | IsaDma::kModeRead, 0, 0, 15);
	uint8_t d[16];
	EXPECT_EQ(dma.transfer(1, d, 16, false), 0u) << "channel 4 not in cascade";
	cascade();
	out(0x0a, 0x05);
	EXPECT_EQ(dma.transfer(1, d, 16, false), 0u);
	out(0x0a, 0x01);
	out(0x0f, 0x0f);	// all masked at once
	EXPECT_EQ(dma.transfer(1, d, 16, false), 0u);
	out(0x0e, 0);		// all unmasked
	EXPECT_EQ(dma.transfer(1, d, 16, false), 16u);
}

TEST_F(Dma, AutoInitialiseReloads)
{
	cascade();
	program1(3, IsaDma::kModeDemand | IsaDma::kModeWrite | IsaDma::kModeAutoInit, 1, 0x100, 1);
	uint8_t d[2] = {9, 8};
	EXPECT_EQ(dma.transfer(3, d, 2, true), 2u);
	EXPECT_FALSE(dma.masked(3));
	EXPECT_EQ(dma.channel(3).cur_addr, 0x100);
	EXPECT_EQ(dma.channel(3).cur_count, 1);
	EXPECT_EQ(dma.tc_bits(0), 0x08);
	EXPECT_EQ(dma.transfer(3, d, 2, true), 2u);
	EXPECT_EQ(cycles, (std::vector<uint32_t>{0x10100, 0x10101, 0x10100, 0x10101}));
}

TEST_F(Dma, WordChannelCountsWordsAtDoubledAddresses)
{
	out(0xd4, 0x06);
	out(0xd8, 0);
	out(0xd6, IsaDma::kModeSingle | IsaDma::kModeWrite | 2);
	out(0x89, 0x93);	// page of channel 6: bit 0 is not used by word channels
	out(0xc8, 0x00);
	out(0xc8, 0x1a);	// word 0x1a00: byte 0x3400
	out(0xca, 0x01);
	out(0xca, 0x00);	// two words
	out(0xd4, 0x02);
	EXPECT_EQ(dma.address(6), 0x923400u);
	uint8_t d[6] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(dma.transfer(6, d, 6, true), 4u);
	EXPECT_EQ(cycles, (std::vector<uint32_t>{0x923400, 0x923402}));
	EXPECT_EQ(mem[0x923403], 4);
	EXPECT_EQ(in(0xd0) & 0x0f, 0x04);
}

TEST_F(Dma, MasterClearMasksAndResetsThePointer)
{
	cascade();
	out(0x00, 0x11);
	out(0x0d, 0);
	for (unsigned c = 0; c < 4; c++)
		EXPECT_TRUE(dma.masked(c));
	out(0x00, 0x22);
	EXPECT_EQ(dma.channel(0).base_addr, 0x0022) << "the pointer restarted at the low byte";
}

} // namespace
