#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/p5064.h"

using namespace sim;
using namespace sim::tulip;

namespace {

struct Wire : EtherWire {
	std::vector<std::vector<uint8_t>> frames;
	void transmit(const uint8_t *f, size_t len) override { frames.emplace_back(f, f + len); }
};

// The on-board controller as the CPU finds it on the P-5064: configuration cycles through
// the V962's window, CSRs through the PCI memory window, descriptors in board RAM reached
// through the bridge's inbound window, its line at the board interrupt controller.
struct TulipBoard : ::testing::Test {
	Clock clock;
	P5064 board{clock, 16 << 20};
	Wire wire;

	uint32_t rd(uint32_t pa)
	{
		uint64_t v = 0;
		EXPECT_TRUE(board.read(pa, 4, v)) << std::hex << pa;
		return (uint32_t)v;
	}
	void wr(uint32_t pa, uint32_t v, unsigned size = 4) { EXPECT_TRUE(board.write(pa, size, v)) << std::hex << pa; }
	uint32_t cfg(unsigned reg)
	{
		wr(P5064::V962_REGS_BASE + 0x5e, 0x010a, 2); // type 0, AD24
		return rd(P5064::V962_CONFIG_BASE + reg);
	}
	void set_cfg(unsigned reg, uint32_t v)
	{
		wr(P5064::V962_REGS_BASE + 0x5e, 0x010a, 2);
		wr(P5064::V962_CONFIG_BASE + reg, v);
	}
	static constexpr uint32_t kCsrs = P5064::PCI_MEM_BASE + 0x01000000;
	uint32_t csr(unsigned n) { return rd(kCsrs + 8 * n); }
	void set_csr(unsigned n, uint32_t v) { wr(kCsrs + 8 * n, v); }
	void put32(uint32_t pa, uint32_t v) { std::memcpy(board.ram + pa, &v, 4); }
	uint32_t get32(uint32_t pa)
	{
		uint32_t v;
		std::memcpy(&v, board.ram + pa, 4);
		return v;
	}
};

TEST_F(TulipBoard, DeviceZeroSendsFromBoardMemoryAndInterruptsOnTheEthernetSource)
{
	EXPECT_EQ(cfg(0x00), 0x00191011u);
	EXPECT_EQ(cfg(0x08), 0x02000041u);
	set_cfg(0x14, 0x01000000);
	set_cfg(0x04, 0x0006); // memory, bus master
	set_csr(0, BM_SWR);
	EXPECT_EQ(csr(0) & BM_SWR, 0u);

	board.tulip().set_wire(&wire);
	board.tulip().set_cable(true);
	clock.advance(clock.cycles_for_ns(2 * MiiPhy::kDefaultAutonegNs));
	std::vector<uint8_t> f(64);
	for (size_t i = 0; i < f.size(); i++)
		f[i] = (uint8_t)(i * 3);
	std::memcpy(board.ram + 0x20000, f.data(), f.size());
	put32(0x10000, DES0_OWN);
	put32(0x10004, TDES1_FS | TDES1_LS | TDES1_IC | TDES1_TER | 64);
	put32(0x10008, 0x80020000);
	wr(P5064::INTC_BASE + 0x08, 0x02); // enable the Ethernet source
	set_csr(7, 0x1a3ef);
	set_csr(4, 0x80010000);
	set_csr(6, OM_ST);
	ASSERT_EQ(wire.frames.size(), 1u);
	EXPECT_EQ(wire.frames[0], f);
	EXPECT_EQ(get32(0x10000), 0u);
	EXPECT_EQ(rd(P5064::INTC_BASE + 0x08) & 0x02, 0x02u);
	EXPECT_NE(board.irq_inputs(), 0u);
	set_csr(5, 0xffffffff);
	EXPECT_EQ(rd(P5064::INTC_BASE + 0x08) & 0x02, 0u);
}

// The buses keep the controller's next event between its accesses: the autonegotiation
// that a CSR write behind two bridges starts must still complete, and interrupt, at the
// PHY's delay after that write and not before.
TEST_F(TulipBoard, AutonegotiationStartedThroughTheBridgesEndsOnTime)
{
	set_cfg(0x14, 0x01000000);
	set_cfg(0x04, 0x0006);
	board.tulip().set_cable(true);
	wr(P5064::INTC_BASE + 0x08, 0x02);
	set_csr(7, 0x1a3ef | ANC);
	set_csr(13, 0);
	set_csr(14, 0xffbf | SIA_100TX | SIA_100TXFD);
	set_csr(13, SIA_SRL);
	EXPECT_EQ(board.next_event(), UINT64_MAX);
	uint64_t started = clock.cycles();
	set_csr(12, (csr(12) & 0x8cf8) | 0x1000);
	uint64_t due = started + clock.cycles_for_ns(MiiPhy::kDefaultAutonegNs);
	ASSERT_EQ(board.next_event(), due);
	clock.set(due - 1);
	board.tick(due - 1);
	EXPECT_EQ(board.irq_inputs(), 0u);
	clock.set(due);
	board.tick(due);
	EXPECT_EQ(csr(12) >> SIA_ANS_SHIFT & 7, (unsigned)NWAY_COMPLETE);
	EXPECT_NE(board.irq_inputs(), 0u);
	EXPECT_EQ(board.next_event(), UINT64_MAX);
}

} // namespace
