// The AIC-6360 SCSI protocol chip, initiator side: its 32-byte register window, the
// 128-byte data FIFO and 8-byte SCSI FIFO, the selection and reselection engine with its
// timer, the bus-phase and status latches, manual byte transfers (SCSIDAT with SPIOEN),
// FIFO transfers in the phase SCSISIG expects, the bit bucket, the probe's 16-byte STACK
// and the 32-byte ID string. The chip holds its interrupt line while DMACNTRL0 enables
// it and a condition enabled by SIMODE0/SIMODE1 is pending (DMASTAT 0x20).
//
// The SCSI bus is reached through AicBus, the initiator's view of it; the model moves
// at most kHandshakesPerAccess bytes over the bus per register access or tick, so a
// target that keeps sending cannot hold an access forever.
#ifndef SIM_DEV_AIC6360_H
#define SIM_DEV_AIC6360_H

#include <cstdint>
#include <deque>
#include <string>

#include "device.h"
#include "scsi_bus.h"

namespace sim {

// The SCSI bus as the initiator sees it. Phases are given as the chip's SCSISIG shows
// them: 0x00 DATA OUT, 0x40 DATA IN, 0x80 COMMAND, 0xa0 MESSAGE OUT, 0xc0 STATUS,
// 0xe0 MESSAGE IN.
class AicBus {
public:
	virtual ~AicBus() = default;
	// Arbitration and selection of `target` (ATN raised when atn): true when it answered
	// and now drives the phases.
	virtual bool select(int initiator, int target, bool atn) = 0;
	// A target that reselects `initiator` now, taking the bus: its id, or -1.
	virtual int reselect(int initiator) = 0;
	// A target holds the bus (BSY).
	virtual bool connected() const = 0;
	virtual bool req() const = 0;
	virtual uint8_t phase() const = 0;
	// The byte the target drives in an in-phase (the last one seen otherwise).
	virtual uint8_t data() const = 0;
	// True when the byte the target drives now has a parity error.
	virtual bool parity_error() const { return false; }
	// One REQ/ACK handshake; `out` is the initiator's byte in an out-phase.
	virtual void ack(uint8_t out) = 0;
	virtual void set_atn(bool on) = 0;
	// The initiator drives RST.
	virtual void reset() = 0;
	// Time for the bus and its targets (called before every register access and tick),
	// and the cycle of their next event.
	virtual void poll(uint64_t now_cycles) {}
	virtual uint64_t next_event() const { return UINT64_MAX; }
	// Set by the bus when something else reset it (the chip latches SCSIRSTI).
	bool reset_seen = false;
};

class Aic6360 : public Device {
public:
	static constexpr unsigned kWindow = 32;
	static constexpr unsigned kDataFifo = 128;
	static constexpr unsigned kScsiFifo = 8;
	static constexpr unsigned kHandshakesPerAccess = 16;
	// Selection time-out with the timer enabled (SXFRCTL1 0x04).
	static constexpr uint64_t kSelectionTimeoutNs = 2000000;
	static constexpr const char *kIdString = "VORLIX AIC-6360 MODEL 32 BYTE ID";

	Aic6360(Clock &clock, AicBus *bus, uint8_t revision = 1);
	void set_irq_line(IrqLine *line) { irq_ = line; update_irq(); }
	void set_bus(AicBus *bus) { bus_ = bus; }

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	void tick(uint64_t now) override;
	uint64_t next_event() const override;

	// Power-on state (the card's reset).
	void reset();
	bool irq() const;
	uint8_t reg_read(unsigned reg);
	void reg_write(unsigned reg, uint8_t v);
	// Test control: a chip whose STACK does not hold what is written (a probe finds no chip).
	void set_stack_broken(bool on) { stack_broken_ = on; }
	size_t data_fifo() const { return dfifo_.size(); }
	bool atn() const { return atn_; }
	// Reselection is enabled and nothing holds the chip (a reselecting target is answered).
	bool reselection_enabled() const;
	// Register writes seen, for tests that look at what the driver programmed.
	uint8_t last_written(unsigned reg) const { return wrote_[reg & 31]; }

private:
	void sync();
	void pump();
	uint8_t sstat1() const;
	bool pending() const;
	void update_irq();
	void start_selection();
	void drop_connection();
	void check_parity();
	void handshake(uint8_t out);
	int own_id() const { return (scsiid_ >> 4) & 7; }

	Clock &clock_;
	AicBus *bus_;
	IrqLine *irq_ = nullptr;
	uint8_t rev_;
	uint8_t scsiseq_ = 0, sxfrctl0_ = 0, sxfrctl1_ = 0, expect_ = 0, scsirate_ = 0;
	uint8_t scsiid_ = 0, selid_ = 0, sstat0_ = 0, sstat1_latch_ = 0;
	uint8_t sstat3_ = 0, sstat4_ = 0, simode0_ = 0, simode1_ = 0;
	uint8_t dmacntrl0_ = 0, dmacntrl1_ = 0, brst_ = 0, test_ = 0, last_data_ = 0;
	uint8_t stack_[16] = {};
	unsigned sp_ = 0, id_index_ = 0;
	bool perr_seen_ = false;
	bool atn_ = false, selecting_ = false, was_connected_ = false, stack_broken_ = false;
	uint64_t sel_deadline_ = UINT64_MAX;
	std::deque<uint8_t> dfifo_, sfifo_;
	uint8_t wrote_[32] = {};
};

// The chip on the simulator's ScsiBus: the bus's phase numbers (MSG, C/D, I/O in bits 2-0)
// become SCSISIG's, a reselection the bus offers is answered while the chip has
// reselection enabled and is held until the chip takes it, and RST from anyone is latched.
class AicScsiPort : public AicBus, public ScsiInitiator {
public:
	AicScsiPort(ScsiBus &bus, unsigned initiator_id = 7);
	void set_chip(const Aic6360 *chip) { chip_ = chip; }

	bool select(int initiator, int target, bool atn) override;
	int reselect(int initiator) override;
	bool connected() const override { return bus_.connected(); }
	bool req() const override { return bus_.req(); }
	uint8_t phase() const override;
	uint8_t data() const override { return (uint8_t)bus_.data(); }
	void ack(uint8_t out) override { bus_.ack(out); }
	void set_atn(bool on) override { bus_.set_atn(on); }
	void reset() override { bus_.reset(); }
	void poll(uint64_t now_cycles) override;
	uint64_t next_event() const override { return bus_.next_event(); }

	bool scsi_reselect(unsigned target) override;
	void scsi_reset() override { reset_seen = true; }

private:
	ScsiBus &bus_;
	const Aic6360 *chip_ = nullptr;
	int pending_ = -1;
};

} // namespace sim

#endif
