#include <gtest/gtest.h>

#include <vector>

#include "probe.h"
#include "sim/dev/i8259.h"
#include "sim/dev/isa.h"

using namespace sim;

namespace {

// The pair as the PCI-ISA bridge presents it on the ISA bus.
struct PairFixture : ::testing::Test {
	LineProbe intr;
	I8259Pair pair{&intr};
	IsaBus isa;

	PairFixture()
	{
		isa.map_ports(0x20, 2, pair.master());
		isa.map_ports(0xa0, 2, pair.slave());
		isa.map_ports(0x4d0, 2, pair.elcr());
	}
	void out(uint16_t port, uint8_t v) { isa.io_write(port, 1, v); }
	uint8_t in(uint16_t port) { return (uint8_t)isa.io_read(port, 1); }

	// Cascade initialisation: edge mode, ICW4 needed, slave on master input 2, 8086
	// mode, then masks, special mask mode and IRR selected for reads.
	void init(uint16_t mask, bool smm = true)
	{
		const uint16_t bases[2] = {0x20, 0xa0};
		for (int i = 0; i < 2; i++) {
			uint16_t b = bases[i];
			out(b, 0x11);
			out(b + 1, (uint8_t)(i * 8));
			out(b + 1, i ? 0x02 : 0x04);
			out(b + 1, 0x01);
			out(b + 1, (uint8_t)(mask >> (8 * i)));
			if (smm)
				out(b, 0x68);
			out(b, 0x0a);
		}
	}
	void raise(unsigned line, bool level = true) { pair.line(line)->set(level); }
	uint8_t poll(uint16_t base)
	{
		out(base, 0x0c);
		return in(base);
	}
	// Poll both controllers and acknowledge with specific EOIs until neither reports
	// anything; answers the lines in the order they were served.
	std::vector<int> serve(bool drop_after = true)
	{
		std::vector<int> served;
		for (int guard = 0; guard < 32; guard++) {
			uint8_t v = poll(0x20);
			if (!(v & 0x80))
				break;
			int line = v & 0x7f;
			if (line == 2) {
				uint8_t s = poll(0xa0);
				if (s & 0x80)
					line = (s & 0x7f) + 8;
			}
			served.push_back(line);
			if (drop_after && line != 2)
				raise((unsigned)line, false);
			if (line >= 8) {
				out(0xa0, (uint8_t)(0x60 | (line & 7)));
				out(0x20, 0x62);
			} else {
				out(0x20, (uint8_t)(0x60 | line));
			}
		}
		return served;
	}
};

TEST_F(PairFixture, InitialisationResetsStateAndLoadsMasks)
{
	out(0x21, 0x00);
	raise(5);
	EXPECT_TRUE(intr.level);
	init(0xffff);
	// The request of before initialisation is gone: it needs a fresh rising edge.
	EXPECT_FALSE(intr.level);
	EXPECT_EQ(in(0x20), 0x00);
	EXPECT_EQ(in(0x21), 0xff);
	EXPECT_EQ(in(0xa1), 0xff);
	raise(5, false);
	raise(5);
	EXPECT_EQ(in(0x20), 0x20) << "IRR shows the request even while it is masked";
	EXPECT_FALSE(intr.level);
	out(0x21, 0xdf);
	EXPECT_TRUE(intr.level);
}

TEST_F(PairFixture, SlaveLineThroughCascadePollAndSpecificEoi)
{
	init(0xffff & ~(1u << 10) & ~(1u << 2));
	raise(10);
	EXPECT_TRUE(intr.level);
	EXPECT_EQ(poll(0x20), 0x82);
	EXPECT_EQ(poll(0xa0), 0x82);
	out(0x20, 0x0b);
	out(0xa0, 0x0b);
	EXPECT_EQ(in(0x20), 0x04) << "master ISR";
	EXPECT_EQ(in(0xa0), 0x04) << "slave ISR";
	out(0xa0, 0x62);
	out(0x20, 0x62);
	EXPECT_EQ(in(0x20), 0x00);
	EXPECT_EQ(in(0xa0), 0x00);
	EXPECT_FALSE(intr.level) << "an edge request is consumed by its acknowledge";
	EXPECT_EQ(poll(0x20), 0x00) << "nothing pending: bit 7 clear";
}

TEST_F(PairFixture, ServiceLoopTakesEveryPendingLine)
{
	init(0xffff & ~0x2e24u); // lines 2, 5, 9, 10, 11, 13
	for (unsigned l : {13u, 5u, 9u, 10u})
		raise(l);
	EXPECT_EQ(serve(), (std::vector<int>{9, 10, 13, 5})) << "fixed priority: 0-1, 8-15 through 2, then 3-7";
	EXPECT_FALSE(intr.level);
}

TEST_F(PairFixture, SecondSlaveRequestRaisesAFreshCascadeEdge)
{
	init(0xffff & ~0x0604u);
	raise(9);
	raise(10);
	// Both handlers leave their lines up until after the EOI (level-like devices on an
	// edge-triggered line): the slave still has line 10 after 9 is served.
	EXPECT_EQ(serve(false), (std::vector<int>{9, 10}));
}

TEST_F(PairFixture, EdgeAndLevelTriggering)
{
	init(0xffff & ~0x0604u);
	isa.io_write(0x4d0, 2, 0x0400); // line 10 level-triggered
	EXPECT_EQ(isa.io_read(0x4d0, 2), 0x0400u);
	EXPECT_EQ(in(0x4d1), 0x04);
	raise(9);
	raise(10);
	// Neither device drops its line: the level line is served again, the edge line not.
	std::vector<int> s = serve(false);
	ASSERT_GE(s.size(), 3u);
	EXPECT_EQ(s[0], 9);
	EXPECT_EQ(s[1], 10);
	EXPECT_EQ(s[2], 10);
	raise(10, false);
	EXPECT_TRUE(serve(false).empty());
}

TEST_F(PairFixture, EdgeRequestThatGoesAwayIsLost)
{
	init(0xffdf);
	raise(5);
	raise(5, false);
	EXPECT_EQ(in(0x20), 0x00);
	EXPECT_FALSE(intr.level);
}

TEST_F(PairFixture, NestingWithAndWithoutSpecialMaskMode)
{
	struct Case {
		bool smm;
		bool lower_gets_in;
	} cases[] = {{false, false}, {true, true}};
	for (const Case &c : cases) {
		init(0xff00 | 0x00 /* all master lines open */, c.smm);
		raise(4);
		EXPECT_EQ(poll(0x20), 0x84);
		raise(6);
		EXPECT_EQ(intr.level, c.lower_gets_in) << "smm " << c.smm;
		raise(1);
		EXPECT_TRUE(intr.level) << "a higher priority always gets in";
		EXPECT_EQ(poll(0x20), 0x81);
		out(0x20, 0x61);
		out(0x20, 0x64);
		EXPECT_EQ(poll(0x20), 0x86);
		out(0x20, 0x66);
		for (unsigned l : {1u, 4u, 6u})
			raise(l, false);
	}
}

TEST_F(PairFixture, NonSpecificAndRotatingEoi)
{
	init(0xff00, false);
	raise(3);
	EXPECT_EQ(poll(0x20), 0x83);
	raise(1);
	EXPECT_EQ(poll(0x20), 0x81);
	out(0x20, 0x20); // clears the highest in service: 1
	out(0x20, 0x0b);
	EXPECT_EQ(in(0x20), 0x08);
	out(0x20, 0xa0); // rotate on non-specific EOI: 3 becomes the lowest priority
	EXPECT_EQ(in(0x20), 0x00);
	raise(1, false);
	raise(3, false);
	raise(3);
	raise(5);
	EXPECT_EQ(poll(0x20), 0x85) << "after rotation 4 is highest, so 5 beats 3";
	out(0x20, 0xc7); // set priority: 7 lowest again
	out(0x20, 0x65);
	EXPECT_EQ(poll(0x20), 0x83);
}

TEST_F(PairFixture, AutomaticEoi)
{
	out(0x20, 0x13); // single, ICW4
	out(0x21, 0x00);
	out(0x21, 0x03); // 8086 mode, automatic EOI
	raise(0);
	EXPECT_EQ(poll(0x20), 0x80);
	out(0x20, 0x0b);
	EXPECT_EQ(in(0x20), 0x00) << "nothing stays in service";
}

} // namespace
