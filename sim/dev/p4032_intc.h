// The P-4032 board interrupt registers (physical 0x1ff90000-0x1ff90017, 32-bit words).
// Register 0 (0x00) collects the eight local-bus sources and register 2 (0x08) the four
// PCI interrupt lines in bits 4-7: a read answers the sources pending now, enabled or not;
// a write stores the enable mask. Steering registers 0-2 (0x0c, 0x10, 0x14) give each
// source, two bits apiece, the CPU interrupt input (0-3 = Cause IP2-IP5) it drives while
// pending and enabled. Register 1 (0x04) holds the error conditions (bus error, power
// failure, debug switch) on CPU input 4 (IP6) until written back as ones.
#ifndef SIM_DEV_P4032_INTC_H
#define SIM_DEV_P4032_INTC_H

#include <array>
#include <cstdint>
#include <memory>

#include "device.h"
#include "irq.h"

namespace sim {

class P4032Intc : public Device {
public:
	static constexpr uint32_t SIZE = 0x18;
	// The board's interrupt numbers: 0-3 the PCI lines, 4-11 the local-bus sources.
	enum Source : uint8_t {
		kPciIrq0, kPciIrq1, kPciIrq2, kPciIrq3,
		kPciCtlr, kFloppy, kKeyboard, kCom1, kCom2, kCentronics, kGpio, kRtc,
	};
	static constexpr unsigned kSources = 12;
	static constexpr uint32_t kErrBus = 0x04, kErrPowerFail = 0x02, kErrDebugSwitch = 0x01;

	P4032Intc();

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;

	// A driver of a source's line (several may share one).
	IrqLine *pin(unsigned source);
	// Drives CPU input n (0-4) through a line, kept up to date on every change.
	void connect_cpu(unsigned n, IrqLine *line);
	// The CPU's hardware interrupt inputs 0-4 as bits 0-4.
	uint32_t cpu_inputs() const;

	// Host-side controls.
	void force(unsigned source, bool level);
	void raise_error(uint32_t bits)
	{
		error_ |= bits & 0x7;
		update_outputs();
	}
	void press_debug_switch() { raise_error(kErrDebugSwitch); }

	// Status register (0 or 2) and bit of a source.
	static unsigned reg_of(unsigned source) { return source < 4 ? 2 : 0; }
	static uint8_t bit_of(unsigned source) { return (uint8_t)(source < 4 ? 0x10 << source : 1u << (source - 4)); }

private:
	uint8_t pending(unsigned reg) const;
	unsigned line_of(unsigned source) const;
	class Notify : public IrqLine {
	public:
		explicit Notify(P4032Intc *c) : intc(c) {}
		void set(bool) override { intc->update_outputs(); }
		P4032Intc *intc;
	};
	void update_outputs();

	Notify notify_{this};
	std::array<IrqLine *, 5> cpu_{};
	uint32_t cpu_level_ = 0;
	std::array<std::unique_ptr<WiredOr>, kSources> lines_;
	std::array<IrqLine *, kSources> host_{};
	uint8_t enable_[3] = {0, 0, 0};
	uint8_t steer_[3] = {0, 0, 0};
	uint32_t error_ = 0;
};

} // namespace sim

#endif
