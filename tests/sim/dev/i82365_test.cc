// The 82365 model as the bus sees it: identification, card detect and the status-change
// register with its interrupt, the software card-detect change, power and ready, memory
// windows onto attribute memory with a card offset, I/O windows and card interrupt routing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/dev/i82365.h"
#include "sim/dev/irq.h"
#include "sim/dev/isa.h"

using namespace sim;

namespace {

struct Card : PcCard {
	uint64_t io_read(uint32_t port, unsigned) override { return port & 0xff; }
	void io_write(uint32_t port, unsigned, uint64_t v) override { last = {port, (uint8_t)v}; }
	bool ireq() const override { return req; }
	void raise(bool on)
	{
		req = on;
		irq_changed();
	}
	std::pair<uint32_t, uint8_t> last{};
	bool req = false;
};

class Pcic : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (unsigned i = 0; i < 16; i++) {
			lines.push_back(std::make_unique<FnIrqLine>([](bool) {}));
			irqs.connect(i, lines.back().get());
		}
		pcic.attach(isa);
	}
	uint8_t rd(unsigned idx)
	{
		isa.io_write(0x3e0, 1, idx);
		return (uint8_t)isa.io_read(0x3e1, 1);
	}
	void wr(unsigned idx, uint8_t v)
	{
		isa.io_write(0x3e0, 1, idx);
		isa.io_write(0x3e1, 1, v);
	}
	void power_up(unsigned s)
	{
		wr(s * 0x40 + 0x02, 0x91);
		wr(s * 0x40 + 0x03, 0x40);
		clock.advance(clock.cycles_for_ns(2000000));
	}
	Clock clock;
	IsaBus isa;
	IsaIrqLines irqs;
	std::vector<std::unique_ptr<FnIrqLine>> lines;
	I82365 pcic{clock, irqs};
};

TEST_F(Pcic, IdentifiesAsRevisionOneWithTwoSocketsAndNoSecondChip)
{
	EXPECT_EQ(rd(0x00), 0x83);
	EXPECT_EQ(rd(0x40), 0x83);
	EXPECT_EQ(rd(0x80), 0xff);
	EXPECT_EQ(rd(0xc0), 0xff);
	EXPECT_EQ(rd(0x01), 0x00);	/* empty socket */
}

TEST_F(Pcic, CardDetectChangesAreLatchedUntilReadAndInterruptWhenEnabled)
{
	wr(0x05, 0x58);	/* IRQ 5 on card-detect changes */
	auto card = std::make_shared<Card>();
	pcic.insert(0, card);
	EXPECT_TRUE(irqs.level(5));
	EXPECT_EQ(rd(0x01) & 0x0c, 0x0c);
	EXPECT_EQ(rd(0x04), 0x08);
	EXPECT_FALSE(irqs.level(5));
	EXPECT_EQ(rd(0x04), 0x00);
	/* The software change: one per write, the bit never reads back. */
	wr(0x16, 0x20);
	EXPECT_TRUE(irqs.level(5));
	EXPECT_EQ(rd(0x16) & 0x20, 0);
	EXPECT_EQ(rd(0x04), 0x08);
	/* Without the enable the change is latched but not signalled. */
	wr(0x05, 0x50);
	pcic.remove(0);
	EXPECT_FALSE(irqs.level(5));
	EXPECT_EQ(rd(0x04), 0x08);
	EXPECT_EQ(rd(0x01), 0x00);
}

TEST_F(Pcic, ReadyFollowsPowerAndTheEndOfReset)
{
	auto card = std::make_shared<Card>();
	pcic.insert(0, card);
	EXPECT_EQ(rd(0x01) & 0x60, 0x00);
	wr(0x02, 0x91);
	EXPECT_EQ(rd(0x01) & 0x60, 0x40);	/* power, still in reset */
	wr(0x03, 0x40);
	EXPECT_EQ(rd(0x01) & 0x60, 0x40);
	clock.advance(clock.cycles_for_ns(1000000));
	EXPECT_EQ(rd(0x01) & 0x60, 0x60);
	wr(0x02, 0x00);
	EXPECT_EQ(rd(0x01) & 0x60, 0x00);
}

TEST_F(Pcic, AMemoryWindowReachesAttributeMemoryAtItsCardOffset)
{
	auto card = std::make_shared<Card>();
	card->set_cis({0x15, 0x05, 0x04, 0x01});
	pcic.insert(1, card);
	power_up(1);
	/* Window 2: ISA 0xd4000-0xd4fff onto attribute page 0 (offset 0x2c000 in pages). */
	const unsigned base = 0x40 + 0x10 + 8 * 2;
	wr(base + 0, 0xd4);
	wr(base + 1, 0x00);
	wr(base + 2, 0xd4);
	wr(base + 3, 0x80);
	wr(base + 4, 0x2c);
	wr(base + 5, 0x7f);
	EXPECT_EQ(isa.mem_read(0xd4000, 1), 0xffu);	/* not enabled yet */
	wr(0x46, 0x04);
	EXPECT_EQ(isa.mem_read(0xd4000, 1), 0x15u);
	EXPECT_EQ(isa.mem_read(0xd4002, 1), 0x05u);
	EXPECT_EQ(isa.mem_read(0xd4001, 1), 0xffu);	/* odd bytes carry nothing */
	EXPECT_EQ(isa.mem_read(0xd5000, 1), 0xffu);	/* past the stop page */
	/* The configuration registers at 0x200. */
	isa.mem_write(0xd4200, 1, 0x61);
	EXPECT_EQ(card->config_index(), 0x21);
	EXPECT_EQ(isa.mem_read(0xd4200, 1), 0x61u);
}

TEST_F(Pcic, AnIoWindowPassesPortsToTheCardAndItsRequestToTheRoutedLine)
{
	auto card = std::make_shared<Card>();
	pcic.insert(0, card);
	power_up(0);
	wr(0x08, 0x10);
	wr(0x09, 0x04);
	wr(0x0a, 0x17);
	wr(0x0b, 0x04);
	EXPECT_EQ(isa.io_read(0x410, 1), 0xffu);
	wr(0x06, 0x40);
	EXPECT_EQ(isa.io_read(0x413, 1), 0x13u);
	EXPECT_EQ(isa.io_read(0x418, 1), 0xffu);
	isa.io_write(0x417, 1, 0xa5);
	EXPECT_EQ(card->last, std::make_pair(0x417u, (uint8_t)0xa5));
	/* The request reaches IRQ 9 only as an I/O card with the IRQ routed. */
	card->raise(true);
	EXPECT_FALSE(irqs.level(9));
	wr(0x03, 0x40 | 0x09);
	EXPECT_FALSE(irqs.level(9));
	wr(0x03, 0x40 | 0x20 | 0x09);
	EXPECT_TRUE(irqs.level(9));
	card->raise(false);
	EXPECT_FALSE(irqs.level(9));
}

TEST_F(Pcic, ScheduledInsertionsHappenAtTheirTime)
{
	auto card = std::make_shared<Card>();
	pcic.schedule(1000, 0, card);
	pcic.schedule(2000, 0, nullptr);
	EXPECT_EQ(isa.next_event(), 1000u);
	isa.tick(1000);
	EXPECT_EQ(pcic.card(0), card.get());
	isa.tick(2000);
	EXPECT_EQ(pcic.card(0), nullptr);
	EXPECT_EQ(rd(0x04), 0x08);
}

} // namespace
