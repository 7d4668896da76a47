// The Raylink card model on its own: the startup report the option register's enable
// writes, the two extended registers, host CCSs run along their links with their
// completions and interrupts one at a time, received fragments wrapping in the ring,
// and the faults tests ask for.
#include <gtest/gtest.h>

#include "sim/dev/raylink.h"

namespace {

using sim::RayCard;

constexpr uint32_t kBase = 0x200;

struct RayModel : ::testing::Test {
	sim::Clock clock;
	RayCard card{clock};
	int edges = 0;
	void SetUp() override
	{
		card.set_irq_notify([this] { edges += card.ireq(); });
		card.attr_write(kBase, 0x41);	/* option: index 1, level interrupts */
	}
	void run_us(uint64_t us)
	{
		uint64_t end = clock.cycles() + clock.cycles_for_ns(us * 1000);
		while (card.next_event() <= end) {
			clock.set(std::max(clock.cycles(), card.next_event()));
			card.tick(clock.cycles());
		}
		clock.set(end);
		card.tick(end);
	}
	uint8_t intr() { return card.attr_read(kBase + 2 * RayCard::kRegIntr); }
	void ack() { card.attr_write(kBase + 2 * RayCard::kRegIntr, 0); }
	uint8_t busy() { return card.attr_read(kBase + 2 * RayCard::kRegHostCmd) & 1; }
	void handover(uint8_t index) { card.common_write(0, 1, index), card.attr_write(kBase + 2 * RayCard::kRegHostCmd, 1); }
	void host_ccs(uint8_t index, uint8_t code, uint8_t link, std::vector<uint8_t> rest = {})
	{
		uint32_t c = 0x400 + 16u * index;
		card.common_write(c, 1, 1);
		card.common_write(c + 1, 1, code);
		card.common_write(c + 2, 1, link);
		for (size_t i = 0; i < rest.size(); i++)
			card.common_write(c + 3 + (uint32_t)i, 1, rest[i]);
	}
	uint8_t status(uint8_t index) { return card.mem(0x400 + 16u * index); }
};

TEST_F(RayModel, EnableWritesTheStartupReport)
{
	EXPECT_TRUE(card.running());
	EXPECT_EQ(card.mem(0x300), 0x80);
	const uint8_t mac[] = {0x00, 0x00, 0x8f, 0x12, 0x34, 0x56};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(card.common_read(0x301 + i, 1), mac[i]);
	EXPECT_EQ(card.common_read(0x308, 2), 0x8482u);
	EXPECT_EQ(card.mem(0x300 + 30), 0x05);
	/* Another firmware and a failed self-test show at the next restart only. */
	card.setup().firmware = 0x55;
	card.setup().self_test = 0x40;
	card.setup().pad = 0x55;
	EXPECT_EQ(card.mem(0x300 + 30), 0x05);
	card.attr_write(kBase, 0);
	EXPECT_FALSE(card.running());
	card.attr_write(kBase, 0x41);
	EXPECT_EQ(card.mem(0x300), 0x40);
	EXPECT_EQ(card.mem(0x300 + 30), 0x55);
	EXPECT_EQ(card.mem(0x300 + 34), 0x55);
}

TEST_F(RayModel, AChainRunsAlongItsLinksWithOneInterruptAtATime)
{
	/* Two transmit CCSs linked 3 -> 5, one hand-over. */
	for (uint8_t i : {3, 5}) {
		uint32_t buf = 0x1000 + 0x800u * i;
		host_ccs(i, 9, i == 3 ? 5 : 0xff, {(uint8_t)(buf >> 8), (uint8_t)buf, 0, 30});
		for (uint32_t k = 0; k < 30; k++)
			card.common_write(buf + 4 + k, 1, (uint8_t)(i * 16 + k));
	}
	card.common_write(0x400 + 16 * 3 + 12, 1, 2);
	handover(3);
	EXPECT_EQ(busy(), 0);
	ASSERT_EQ(card.air().size(), 2u);
	EXPECT_EQ(card.air()[0].frame[0], 48);
	EXPECT_EQ(card.air()[0].frame.size(), 30u);
	EXPECT_EQ(card.air()[0].rate, 2);
	EXPECT_EQ(card.air()[1].frame[29], 5 * 16 + 29);
	EXPECT_EQ(status(3), 1);	/* not yet done */
	EXPECT_EQ(intr(), 0);
	run_us(200);
	EXPECT_EQ(status(3), 2);
	EXPECT_EQ(status(5), 2);
	EXPECT_NE(intr(), 0);
	EXPECT_TRUE(card.ireq());
	EXPECT_EQ(card.mem(1), 3);
	run_us(200);
	EXPECT_EQ(card.mem(1), 3);	/* the second waits for the acknowledgement */
	ack();
	EXPECT_FALSE(card.ireq());
	run_us(1);
	EXPECT_EQ(card.mem(1), 5);
	EXPECT_NE(intr(), 0);
	EXPECT_EQ(edges, 2);
	ack();
	run_us(100);
	EXPECT_EQ(intr(), 0);
}

TEST_F(RayModel, ParametersAndNetworks)
{
	card.set_param_size(0x20, 2);
	card.common_write(0x200, 2, 0xbeef);
	host_ccs(14, 2, 0xff, {0x20, 1});
	handover(14);
	run_us(200);
	EXPECT_EQ(status(14), 2);
	EXPECT_EQ(card.param(0x20), (std::vector<uint8_t>{0xef, 0xbe}));
	ack();
	host_ccs(15, 3, 0xff, {0x20, 1});
	card.common_write(0x300, 2, 0);
	handover(15);
	run_us(200);
	EXPECT_EQ(card.mem(0x400 + 16 * 15 + 6), 2);
	EXPECT_EQ(card.common_read(0x300, 2), 0xbeefu);
	ack();

	/* A join with no access point in reach never completes; with one it does. */
	host_ccs(16, 7, 0xff, {0});
	handover(16);
	run_us(1000);
	EXPECT_EQ(status(16), 1);
	card.set_ap({2, 4, 6, 8, 10, 12});
	card.set_rate(0x55);
	std::vector<uint8_t> net(35, 0);
	net[0] = 1;
	net[1] = 'X';
	card.return_network_next(net);
	host_ccs(17, 7, 0xff, {0});
	handover(17);
	run_us(200);
	EXPECT_EQ(status(17), 2);
	EXPECT_EQ(card.mem(0x400 + 16 * 17 + 3), 1);	/* the card changed them */
	EXPECT_EQ(card.mem(0x400 + 16 * 17 + 4), 2);
	EXPECT_EQ(card.mem(0x400 + 16 * 17 + 9), 12);
	EXPECT_EQ(card.mem(0x400 + 16 * 17 + 11), 0x55);
	EXPECT_EQ(card.mem(0x201), 'X');
}

TEST_F(RayModel, Faults)
{
	/* Busy for three polls, then taken. */
	card.busy_for_polls(3);
	host_ccs(20, 8, 0xff);
	handover(20);
	EXPECT_EQ(busy(), 1);
	EXPECT_EQ(busy(), 1);
	EXPECT_EQ(busy(), 0);
	EXPECT_EQ(card.handovers(), 1u);
	run_us(200);
	EXPECT_EQ(status(20), 2);
	ack();
	/* Busy for ever until released. */
	card.busy_forever(true);
	host_ccs(21, 8, 0xff);
	handover(21);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(busy(), 1);
	card.busy_forever(false);
	EXPECT_EQ(busy(), 0);
	run_us(200);
	ack();
	/* A failing multicast update and a completion without interrupt. */
	card.fail_next(4, 1);
	card.no_interrupt_next(8, 1);
	host_ccs(22, 4, 0xff, {0});
	handover(22);
	run_us(200);
	EXPECT_EQ(status(22), 3);
	ack();
	host_ccs(23, 8, 0xff);
	unsigned raised = card.intr_raised();
	handover(23);
	run_us(200);
	EXPECT_EQ(status(23), 2);
	EXPECT_EQ(card.intr_raised(), raised);
	/* An interrupt naming any index. */
	card.raise(200);
	EXPECT_EQ(card.mem(1), 200);
	EXPECT_NE(intr(), 0);
}

TEST_F(RayModel, AReceivedFrameWrapsInTheRing)
{
	std::vector<uint8_t> f(0x280);
	for (size_t i = 0; i < f.size(); i++)
		f[i] = (uint8_t)(i * 3 + 1);
	card.receive(f, {{64, 0xbf00, 0x200}, {70, 0x9000, 0x80}});
	EXPECT_EQ(card.mem(1), 64);
	EXPECT_EQ(card.mem(0x800), 1);
	EXPECT_EQ(card.mem(0x801), 0x80);
	EXPECT_EQ(card.mem(0x808), 70);
	EXPECT_EQ(card.mem(0x809) << 8 | card.mem(0x80a), 0x280);
	EXPECT_EQ(card.mem(0x860 + 8), 0xff);
	EXPECT_EQ(card.mem(0xbfff), f[0xff]);
	EXPECT_EQ(card.mem(0x8000), f[0x100]);
	EXPECT_EQ(card.mem(0x80ff), f[0x1ff]);
	EXPECT_EQ(card.mem(0x9000), f[0x200]);
	EXPECT_EQ(card.card_ccs_in_use(), 64);
	card.poke(0x800, 0);
	card.poke(0x860, 0);
	EXPECT_EQ(card.card_ccs_in_use(), -1);
}

} // namespace
