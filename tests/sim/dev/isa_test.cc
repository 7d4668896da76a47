/*
 * Drives address decoding with a four-byte latch as the device, through AddressMap and IsaBus, and
 * checks the bytes that come back or land in it. The interrupt line test instead watches a
 * LineProbe for the level and the number of rises.
 */
#include <gtest/gtest.h>

#include "probe.h"
#include "sim/dev/address_map.h"
#include "sim/dev/byte_regs.h"
#include "sim/dev/isa.h"

using namespace sim;

namespace {

struct Latch : ByteDevice {
	uint8_t regs[4] = {0x11, 0x22, 0x33, 0x44};
	uint8_t read8(uint32_t off) override { return regs[off]; }
	void write8(uint32_t off, uint8_t v) override { regs[off] = v; }
};

TEST(AddressMap, DecodesMappedRangesAndRefusesTheRest)
{
	AddressMap m;
	Latch a, b;
	m.map(0x1000, 4, &a);
	m.map(0x2000, 2, &b);
	uint64_t v;
	EXPECT_TRUE(m.read(0x1001, 2, v));
	// The low byte comes from the lower address: offset 1 gives 0x22, offset 2 gives 0x33.
	EXPECT_EQ(v, 0x3322u);
	EXPECT_TRUE(m.write(0x2001, 1, 0x99));
	EXPECT_EQ(b.regs[1], 0x99);
	EXPECT_FALSE(m.read(0x0fff, 1, v));
	EXPECT_FALSE(m.read(0x1003, 2, v)) << "runs past the end of the mapping";
	EXPECT_FALSE(m.write(0x1004, 1, 0));
	EXPECT_THROW(m.map(0x1002, 4, &b), std::logic_error);
}

TEST(IsaBus, UnclaimedPortsFloatAndSwallowWrites)
{
	IsaBus isa;
	Latch l;
	isa.map_ports(0x100, 2, &l);
	for (unsigned size : {1u, 2u, 4u})
		EXPECT_EQ(isa.io_read(0x3f0, size), (1ull << (8 * size)) - 1) << size;
	isa.io_write(0x3f0, 1, 0);
	EXPECT_EQ(isa.io_read(0x100, 2), 0x2211u);
	// A word access half on the card, half off it.
	EXPECT_EQ(isa.io_read(0x101, 2), 0xff22u);
	// The low byte 0x66 goes to empty port 0x0ff and the high byte 0x55 to the card's first
	// register.
	isa.io_write(0x0ff, 2, 0x5566);
	EXPECT_EQ(l.regs[0], 0x55);
	EXPECT_EQ(isa.mem_read(0xd0000, 4), 0xffffffffu);
}

TEST(IsaIrqLines, DriversAndHostControlShareALine)
{
	IsaIrqLines lines;
	LineProbe target;
	lines.connect(7, &target);
	IrqLine *card = lines.pin(7);
	card->set(true);
	lines.force(7, true);
	// The force still holds the line up, so the target sees a single rise.
	card->set(false);
	EXPECT_TRUE(target.level);
	lines.force(7, false);
	EXPECT_FALSE(target.level);
	EXPECT_EQ(target.rises, 1);
}

} // namespace
