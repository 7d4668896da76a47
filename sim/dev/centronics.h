// A parallel printer port with a printer on it. Byte registers: 0 data, 1 status (0x08
// no error, 0x10 selected, 0x20 paper end, 0x40 no acknowledge, 0x80 not busy), 2 control
// (0x01 strobe, 0x02 automatic line feed, 0x04 not initialise, 0x08 select, 0x10
// interrupt enable). A strobe's rising edge latches the data byte and makes the printer
// busy; after kBusyNs it pulses acknowledge for kAckNs and is ready again. When interrupts
// are enabled the end of the pulse raises the interrupt line, held until the status is
// read or the next strobe. Offline and paper-out are host-side controls; an offline or
// paper-less printer takes no bytes. A test rig can also set a condition to come after the
// printer has taken a number of further bytes, and watch each byte as it is taken.
#ifndef SIM_DEV_CENTRONICS_H
#define SIM_DEV_CENTRONICS_H

#include <cstdint>
#include <functional>
#include <string>

#include "byte_regs.h"
#include "device.h"

namespace sim {

class Centronics : public ByteDevice {
public:
	static constexpr uint32_t SIZE = 3;
	static constexpr uint64_t kBusyNs = 10000, kAckNs = 5000;
	static constexpr uint8_t kNoError = 0x08, kSelected = 0x10, kPaperEnd = 0x20, kNoAck = 0x40,
	    kNotBusy = 0x80;
	static constexpr uint8_t kStrobe = 0x01, kIntrEnable = 0x10;

	Centronics(const Clock &clock, IrqLine *irq = nullptr) : clock_(clock), irq_(irq) {}
	void connect(IrqLine *irq) { irq_ = irq; }

	uint8_t read8(uint32_t offset) override;
	void write8(uint32_t offset, uint8_t value) override;
	uint64_t next_event() const override;
	void tick(uint64_t now) override;

	void set_online(bool on) { online_ = on; }
	void set_paper(bool present) { paper_ = present; }
	// Online and paper present as given, once the printer has taken `after` more bytes
	// (at once when 0); a later call replaces a condition still to come.
	void set_condition_after(bool online, bool paper, uint32_t after);
	// Called with each byte as the printer takes it.
	std::function<void(uint8_t)> on_byte;
	// Bytes the printer has taken so far.
	const std::string &printed() const { return printed_; }
	uint8_t control() const { return control_; }
	bool irq() const { return irq_level_; }

private:
	enum class Phase { Idle, Busy, Ack };
	void set_irq(bool level);
	uint8_t status() const;

	const Clock &clock_;
	IrqLine *irq_;
	uint8_t data_ = 0, control_ = 0;
	bool online_ = true, paper_ = true, irq_level_ = false;
	Phase phase_ = Phase::Idle;
	uint64_t phase_end_ = UINT64_MAX;
	std::string printed_;
	struct Pending {
		bool armed = false, online = true, paper = true;
		size_t at = 0;		// when printed_ reaches this size
	} pending_;
};

} // namespace sim

#endif
