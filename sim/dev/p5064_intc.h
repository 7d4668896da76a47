// The P-5064 board interrupt controller (physical 0x1ff90000-0x1ff90027, 32-bit
// registers). Four status/enable registers collect the device sources: a read answers
// the sources pending now, whether enabled or not; a write stores the enable mask. Five
// steering registers give each enabled source, two bits apiece, the CPU interrupt input
// (0-3 = Cause IP2-IP5) it drives. The error register's bits arrive unsteered on CPU
// input 4 (IP6) and stay set until written back as ones.
#ifndef SIM_DEV_P5064_INTC_H
#define SIM_DEV_P5064_INTC_H

#include <array>
#include <cstdint>
#include <memory>

#include "device.h"
#include "irq.h"

namespace sim {

class P5064Intc : public Device {
public:
	// A source is a bit of a status/enable register: (register << 3) | bit, with the
	// registers numbered 0 (offset 0x00), 2 (0x08), 3 (0x0c) and 4 (0x24).
	enum Source : uint8_t {
		kFloppy = 0 << 3 | 1,
		kKeyboard = 0 << 3 | 2,
		kCom1 = 0 << 3 | 3,
		kCom2 = 0 << 3 | 4,
		kCentronics = 0 << 3 | 5,
		kRtc = 0 << 3 | 7,
		kEthernet = 2 << 3 | 1,
		kScsi = 2 << 3 | 2,
		kUsb = 2 << 3 | 3,
		kPciIrq0 = 2 << 3 | 4, // the slots' interrupt lines, rotated per slot
		kPciIrq1 = 2 << 3 | 5,
		kPciIrq2 = 2 << 3 | 6,
		kPciIrq3 = 2 << 3 | 7,
		kBridge = 3 << 3 | 0, // the PCI-ISA bridge's 8259 pair
		kIdePrimary = 3 << 3 | 1,
		kIdeSecondary = 3 << 3 | 2,
	};
	static constexpr unsigned kSources = 5 << 3;

	// Error register bits.
	static constexpr uint32_t kErrParity = 0x10, kErrIsaNmi = 0x08, kErrBus = 0x04,
	    kErrPowerFail = 0x02, kErrDebugSwitch = 0x01;

	P5064Intc();

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	bool events_follow_accesses() const override { return true; }

	// A driver of a source's line (several may share one; the source is pending while any
	// of them asserts it).
	IrqLine *pin(unsigned source);
	// The CPU's hardware interrupt inputs 0-4 as bits 0-4.
	uint32_t cpu_inputs() const;
	// Drives CPU input n (0-4) through a line, kept up to date on every change.
	void connect_cpu(unsigned n, IrqLine *line);

	// Host-side controls.
	void force(unsigned source, bool level);
	void press_debug_switch() { raise_error(kErrDebugSwitch); }
	void raise_error(uint32_t bits)
	{
		error_ |= bits & 0x1f;
		update_outputs();
	}

	uint8_t pending(unsigned reg) const;
	uint8_t enabled(unsigned reg) const { return enable_.at(reg); }

private:
	// The steering field of a source: register and shift, or -1 when it has none.
	static int steer_reg(unsigned source);
	static unsigned steer_shift(unsigned source) { return 2 * (source & 3); }
	static int status_index(uint32_t offset); // register number of a status offset, or -1

	// Any source line changing re-evaluates the CPU inputs.
	class Notify : public IrqLine {
	public:
		explicit Notify(P5064Intc *c) : intc(c) {}
		void set(bool) override { intc->update_outputs(); }
		P5064Intc *intc;
	};
	void update_outputs();

	Notify notify_{this};
	std::array<IrqLine *, 5> cpu_{};
	uint32_t cpu_level_ = 0;
	uint64_t levels_ = 0;		// bit s: source s's line, as of the last change
	std::array<std::unique_ptr<WiredOr>, kSources> lines_;
	std::array<IrqLine *, kSources> host_{};
	std::array<uint8_t, 5> enable_{};
	std::array<uint8_t, 5> steer_{};
	uint32_t error_ = 0;
};

} // namespace sim

#endif
