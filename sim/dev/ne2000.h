// An NE1000/NE2000-class Ethernet card: a DP8390 controller with its NIC memory behind
// a companion ASIC, seen as 32 bytes of I/O space (the controller's 16 registers, then
// the ASIC's 16: the data port at 0x10, the reset port at 0x1f), and one interrupt line.
//
// The host reaches NIC memory only through remote DMA: it loads the remote start address
// and byte count, writes remote read or remote write to the command register and moves
// the bytes through the data port, a byte or (with DCR's word-transfer bit) a word per
// access. Remote-DMA complete (ISR 0x40) is set when the byte count runs out.
//
// Frames are handled when the chip is given them: a transmit command sends the buffer at
// TPSR before the register write returns; a frame from the wire is filtered and stored in
// the receive ring at once while the chip runs. Frames leave and arrive without their
// FCS; the chip stores a frame shorter than 60 bytes padded to 60, so every ring frame is
// a 4-byte header and 60 to 1514 bytes (the header's count covers both). Its pages hold
// the count plus four more bytes (see receive()); remote DMA does not wrap at PSTOP.
//
// Clones, as the variant chosen at construction:
//  - NE1000: 8 KB at NIC 0x2000, 8-bit data path; NE2000: 16 KB at 0x4000, 16-bit.
//  - RTL8019: an NE2000 with page 3 (9346CR lock at 1, CONFIG0 at 3 with the BNC bit,
//    CONFIG2 at 5, CONFIG3 at 6) and "Pp" in page-0 registers 10 and 11.
//  - DL10019/DL10022: 24 KB at 0x6000 with a PHY on the MII pin register at 0x1c (MDC
//    0x80, MDO 0x40, MDI 0x10; the host drives the line with 0x10, or 0x20 on the 10022),
//    the 10022's duplex register at 0x1d and the station address in ASIC registers 4-9
//    (the PROM is read byte-wide until DCR selects words).
//  - AX88190: 16 KB at 0x4000, the station address also at NIC 0x400, the PHY on ASIC
//    register 4 (MDC 0x01, MDO 0x08, MDI 0x04, 0x02 releases the line to the PHY).
#ifndef SIM_DEV_NE2000_H
#define SIM_DEV_NE2000_H

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "dev/device.h"
#include "dev/mii_phy.h"
#include "dev/tulip.h"	// EtherWire

namespace sim {

namespace dp8390 {
// Command register.
constexpr uint8_t CR_STP = 0x01, CR_STA = 0x02, CR_TXP = 0x04, CR_RD_READ = 0x08,
		  CR_RD_WRITE = 0x10, CR_RD_ABORT = 0x20, CR_PS_MASK = 0xc0;
// Interrupt status / mask.
constexpr uint8_t ISR_PRX = 0x01, ISR_PTX = 0x02, ISR_RXE = 0x04, ISR_TXE = 0x08,
		  ISR_OVW = 0x10, ISR_CNT = 0x20, ISR_RDC = 0x40, ISR_RST = 0x80;
// Receive configuration.
constexpr uint8_t RCR_SEP = 0x01, RCR_AR = 0x02, RCR_AB = 0x04, RCR_AM = 0x08, RCR_PRO = 0x10,
		  RCR_MON = 0x20;
// Transmit configuration: loopback mode bits.
constexpr uint8_t TCR_LB_MASK = 0x06;
// Data configuration: word transfer.
constexpr uint8_t DCR_WTS = 0x01;
// Transmit status; receive status in the ring header.
constexpr uint8_t TSR_PTX = 0x01, TSR_COL = 0x04, TSR_ABT = 0x08;
constexpr uint8_t RSR_PRX = 0x01, RSR_PHY = 0x20;
} // namespace dp8390

class Ne2000 : public Device {
public:
	enum class Variant { NE1000, NE2000, RTL8019, DL10019, DL10022, AX88190 };
	static constexpr uint32_t kIoSize = 32;
	static constexpr unsigned kPhyAddress = 0;
	static constexpr size_t kMinFrame = 60, kMaxFrame = 1514;

	Ne2000(const Clock &clock, IrqLine *irq, Variant variant, const uint8_t (&mac)[6]);

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	bool events_follow_accesses() const override { return true; }

	void set_wire(EtherWire *wire) { wire_ = wire; }
	// A frame from the wire (without FCS). True when the chip stored it in the ring.
	bool receive(const uint8_t *frame, size_t len);

	// NIC memory as the chip sees it (host tests, the fuzz target).
	uint32_t mem_start() const { return mem_start_; }
	uint32_t mem_size() const { return (uint32_t)ram_.size(); }
	uint8_t peek(uint32_t addr) const;
	void poke(uint32_t addr, uint8_t v);
	// Registers without side effects: page-0 read view is not the write view, so these
	// give the programmed values.
	uint8_t pstart() const { return pstart_; }
	uint8_t pstop() const { return pstop_; }
	uint8_t bnry() const { return bnry_; }
	uint8_t curr() const { return curr_; }
	uint8_t rcr() const { return rcr_; }
	uint8_t isr() const { return isr_; }
	const std::array<uint8_t, 8> &mar() const { return mar_; }
	bool running() const { return (cr_ & dp8390::CR_STA) && !(cr_ & dp8390::CR_STP); }
	void set_curr(uint8_t page) { curr_ = page; }
	bool irq_level() const { return irq_level_; }

	// The next transmissions' collision count and abort (then cleared).
	void set_next_tx(uint8_t collisions, bool abort)
	{
		tx_collisions_ = collisions;
		tx_abort_ = abort;
	}
	// Counts: frames refused by the address filter, overwrite events (OVW raised while
	// clear), frames dropped for lack of ring space, and the ring frames the host released
	// by moving BNRY past them and those discarded when the ring was re-initialised.
	uint64_t filtered() const { return filtered_; }
	uint64_t overwrites() const { return overwrites_; }
	uint64_t missed() const { return missed_; }
	uint64_t released() const { return released_; }
	uint64_t flushed() const { return flushed_; }

	// The 16-byte station PROM (address in bytes 0-5, 0x57 0x57 in 14-15 as on NE2000s).
	const std::array<uint8_t, 16> &prom() const { return prom_; }
	// The hash index of a group address: the top six bits of its big-endian CRC-32.
	static unsigned hash_index(const uint8_t *addr);

	MiiPhy &phy() { return phy_; }
	// RTL8019 page-3 registers and the DL10022 duplex register, as last programmed.
	uint8_t config2() const { return config2_; }
	uint8_t config3() const { return config3_; }
	uint8_t dl_duplex() const { return dl_duplex_; }

private:
	uint8_t reg_read(unsigned reg);
	void reg_write(unsigned reg, uint8_t v);
	void command(uint8_t v);
	void transmit();
	bool accept(const uint8_t *f) const;
	unsigned ring_pages() const { return pstop_ > pstart_ ? (unsigned)(pstop_ - pstart_) : 0; }
	void bnry_moved(uint8_t old);
	void flush_ring();
	uint16_t data_read(unsigned size);
	void data_write(unsigned size, uint16_t v);
	void raise(uint8_t bits);
	void update_irq();
	bool in_ram(uint32_t addr) const { return addr >= mem_start_ && addr - mem_start_ < ram_.size(); }

	IrqLine *irq_;
	Variant variant_;
	bool irq_level_ = false;
	EtherWire *wire_ = nullptr;

	uint32_t mem_start_;
	std::vector<uint8_t> ram_;
	std::array<uint8_t, 16> prom_{};
	std::array<uint8_t, 6> mac_{};

	uint8_t cr_ = dp8390::CR_STP | dp8390::CR_RD_ABORT;
	uint8_t isr_ = dp8390::ISR_RST, imr_ = 0;
	uint8_t pstart_ = 0, pstop_ = 0, bnry_ = 0, curr_ = 0, tpsr_ = 0;
	uint16_t tbcr_ = 0, rsar_ = 0, rbcr_ = 0, crda_ = 0;
	uint8_t rcr_ = 0, tcr_ = 0, dcr_ = 0, tsr_ = 0, ncr_ = 0;
	std::array<uint8_t, 6> par_{};
	std::array<uint8_t, 8> mar_{};
	std::array<uint8_t, 3> cntr_{};
	uint8_t tx_collisions_ = 0;
	bool tx_abort_ = false;

	// Frames in the ring the host has not released yet: their first page and page count.
	struct RingFrame {
		uint8_t page;
		unsigned pages;
	};
	std::deque<RingFrame> ring_;

	uint64_t filtered_ = 0, overwrites_ = 0, missed_ = 0, released_ = 0, flushed_ = 0;

	// Clone registers.
	uint8_t cr9346_ = 0, config2_ = 0, config3_ = 0, dl_duplex_ = 0;
	uint8_t mii_latch_ = 0;
	MiiPhy phy_;
	MdioBus mdio_;
};

} // namespace sim

#endif
