// A 21143-class "tulip" Ethernet controller as a PCI function: sixteen CSRs at offset
// n * 8 behind an I/O and a memory BAR, bus-master descriptor rings in host memory, the
// receive filter loaded by setup frames, the serial ROM and the MII management pins on
// CSR9 (with the PHY behind them), the SIA registers with the built-in NWay state, and
// one interrupt pin.
//
// Frames are processed as soon as the chip has them: a transmit poll or start sends every
// frame whose descriptors the host owns before the register write returns; a frame from
// the wire goes into descriptors at once while the receiver runs. The chip's stopped and
// suspended states are therefore always reached within any wait a driver allows. Frames
// leave and arrive without their FCS (the way a tap or a capture file carries them); the
// chip pads short frames to 60 bytes and appends the FCS a driver sees in its receive
// buffers and length.
#ifndef SIM_DEV_TULIP_H
#define SIM_DEV_TULIP_H

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <vector>

#include "dev/device.h"
#include "dev/microwire_eeprom.h"
#include "dev/mii_phy.h"
#include "dev/pci.h"

namespace sim {

// The far end of the controller's cable: where transmitted frames go.
class EtherWire {
public:
	virtual ~EtherWire() = default;
	// A frame the controller sends, without FCS.
	virtual void transmit(const uint8_t *frame, size_t len) = 0;
};

namespace tulip {
// CSR5 status / CSR7 interrupt enable.
constexpr uint32_t TI = 0x1, TPS = 0x2, TU = 0x4, TJT = 0x8, ANC = 0x10, UNF = 0x20, RI = 0x40,
		   RU = 0x80, RPS = 0x100, RWT = 0x200, ETI = 0x400, GTE = 0x800, LNF = 0x1000,
		   FBE = 0x2000, ERI = 0x4000, AIS = 0x8000, NIS = 0x10000;
constexpr uint32_t kNormal = TI | TU | RI | ERI;
constexpr uint32_t kAbnormal = TPS | TJT | ANC | UNF | RU | RPS | RWT | ETI | GTE | LNF | FBE;
// CSR5 state fields.
constexpr unsigned RS_SHIFT = 17, TS_SHIFT = 20, EB_SHIFT = 23;
enum RxState : unsigned { RX_STOPPED = 0, RX_FETCH = 1, RX_WAIT = 3, RX_SUSPENDED = 4 };
enum TxState : unsigned { TX_STOPPED = 0, TX_FETCH = 1, TX_SUSPENDED = 6 };
constexpr unsigned EB_MASTER_ABORT = 1;
// CSR0 bus mode.
constexpr uint32_t BM_SWR = 0x1, BM_BLE = 0x80, BM_DBO = 0x100000;
// CSR6 operation mode.
constexpr uint32_t OM_SR = 0x2, OM_PR = 0x40, OM_PM = 0x80, OM_FD = 0x200, OM_ST = 0x2000,
		   OM_PS = 0x40000, OM_PCS = 0x800000;
// CSR9 serial ROM and MII management.
constexpr uint32_t SROM_CS = 0x1, SROM_SK = 0x2, SROM_DI = 0x4, SROM_DO = 0x8,
		   SROM_SEL = 0x800, SROM_RD = 0x4000;
constexpr uint32_t MII_MDC = 0x10000, MII_MDO = 0x20000, MII_READ = 0x40000, MII_MDI = 0x80000;
// CSR12 SIA status, CSR13 connectivity, CSR14 transmit/receive.
constexpr uint32_t SIA_LS100 = 0x2, SIA_LS10 = 0x4, SIA_ANS_SHIFT = 12, SIA_LPN = 0x8000;
enum NwayState : unsigned { NWAY_DISABLED = 0, NWAY_TX_DISABLE = 1, NWAY_ABILITY = 2,
			    NWAY_COMPLETE = 5 };
constexpr uint32_t SIA_SRL = 0x1;
constexpr uint32_t SIA_10HD = 0x40, SIA_ANE = 0x80, SIA_100TX = 0x10000, SIA_100TXFD = 0x20000,
		   SIA_100T4 = 0x40000;
// Descriptors: word 0 (status), word 1 (control).
constexpr uint32_t DES0_OWN = 0x80000000;
constexpr uint32_t TDES0_ES = 0x8000, TDES0_LO = 0x0800, TDES0_NC = 0x0400;
constexpr uint32_t TDES1_IC = 0x80000000, TDES1_LS = 0x40000000, TDES1_FS = 0x20000000,
		   TDES1_FT1 = 0x10000000, TDES1_SET = 0x08000000, TDES1_AC = 0x04000000,
		   TDES1_TER = 0x02000000, TDES1_TCH = 0x01000000, TDES1_DPD = 0x00800000,
		   TDES1_FT0 = 0x00400000;
constexpr uint32_t RDES0_ES = 0x8000, RDES0_DE = 0x4000, RDES0_MF = 0x0400, RDES0_FS = 0x0200,
		   RDES0_LS = 0x0100, RDES0_TL = 0x0080, RDES0_FT = 0x0020;
constexpr unsigned RDES0_FL_SHIFT = 16;
constexpr uint32_t RDES1_TER = 0x02000000, RDES1_TCH = 0x01000000;
constexpr unsigned kSetupFrameSize = 192;
} // namespace tulip

class Tulip : public PciHeader {
public:
	static constexpr uint16_t kVendor = 0x1011, kProduct = 0x0019;
	static constexpr uint8_t kRevision = 0x41;
	static constexpr uint32_t kClassEthernet = 0x020000;
	static constexpr uint32_t kCsrSpace = 128;
	static constexpr unsigned kPhyAddress = 1;
	// What the receive FIFO holds of frames the descriptors could not take yet; a frame
	// that finds no room is missed (CSR8).
	static constexpr size_t kRxFifoBytes = 4096;

	Tulip(const Clock &clock, PciBus &bus, IrqLine *irq);

	// Register access with the side effects of a bus access (n = 0-15).
	uint32_t csr_read(unsigned n);
	void csr_write(unsigned n, uint32_t value);

	// The wire: where frames go, whether a cable is plugged in, frames that arrive.
	void set_wire(EtherWire *wire) { wire_ = wire; }
	void set_cable(bool connected);
	bool cable() const { return cable_; }
	void receive(const uint8_t *frame, size_t len);
	// Whether frames pass between the chip and the wire now.
	bool link_up() const;

	MiiPhy &phy() { return phy_; }
	MicrowireEeprom &srom() { return srom_; }
	bool irq_level() const { return irq_level_; }
	// Frames the receive filter refused so far (host tests).
	uint64_t filtered() const { return filtered_; }

	uint64_t next_event() const override;
	void tick(uint64_t now) override;
	// Host input (receive(), set_cable()) bumps device_event_epoch.
	bool events_follow_accesses() const override { return true; }

	// The filter's hash index of an address, and the CRC-32 of a frame as its FCS.
	static unsigned hash_index(const uint8_t *addr);
	static uint32_t fcs(const uint8_t *data, size_t len);

protected:
	bool bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &value) override;
	bool bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t value) override;

private:
	enum class Filter { None, Perfect, Inverse, Hash, HashOnly };

	void reset();
	void update_irq();
	uint32_t status() const;
	void start_stop(uint32_t old_mode, uint32_t mode);
	void run_tx();
	void run_rx();
	void rx_check_descriptor();
	void send_frame(bool add_crc_disabled, bool no_pad, uint32_t &status);
	void load_setup_frame(const uint8_t *setup, uint32_t control);
	bool accept(const uint8_t *frame, size_t len) const;
	uint32_t next_descriptor(uint32_t cur, uint32_t base, uint32_t control, uint32_t des3,
	    uint32_t ter, uint32_t tch) const;
	// Bus-master cycles through PCI; false after a master abort (the chip then stops).
	bool bus_master() const { return command() & 0x4; }
	bool dma_word(uint32_t addr, uint32_t &value);
	bool dma_put_word(uint32_t addr, uint32_t value);
	bool dma_read(uint32_t addr, uint8_t *buf, size_t len);
	bool dma_write(uint32_t addr, const uint8_t *buf, size_t len);
	void bus_error();
	void write_csr9(uint32_t value);
	uint32_t read_csr12() const;
	void write_csr12(uint32_t value);
	void nway_start();
	void nway_finish();

	const Clock &clock_;
	PciBus &bus_;
	IrqLine *irq_;
	bool irq_level_ = false;
	EtherWire *wire_ = nullptr;
	bool cable_ = false;

	std::array<uint32_t, 16> csr_{};
	uint32_t status_ = 0;	// CSR5 bits 0-16 without the summaries
	unsigned rx_state_ = 0, tx_state_ = 0, bus_error_kind_ = 0;
	bool bus_dead_ = false;
	uint32_t rx_cur_ = 0, tx_cur_ = 0;
	uint32_t missed_ = 0;
	std::vector<uint8_t> tx_frame_;
	bool tx_in_frame_ = false;
	bool tx_more_ = false;	// the transmit loop gave way; tick() goes on
	std::deque<std::vector<uint8_t>> rx_fifo_;
	size_t rx_fifo_bytes_ = 0;
	uint64_t filtered_ = 0;

	Filter filter_ = Filter::None;
	std::array<std::array<uint8_t, 6>, 16> perfect_{};
	std::bitset<512> hash_;

	unsigned nway_ = tulip::NWAY_DISABLED;
	uint64_t nway_done_ = UINT64_MAX;	// cycle at which the running negotiation ends
	uint16_t nway_partner_ = 0;		// the partner's code word once complete

	MiiPhy phy_;
	MdioBus mdio_;
	MicrowireEeprom srom_;
};

} // namespace sim

#endif
