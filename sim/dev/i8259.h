// The 8259A programmable interrupt controller, and the cascaded pair of a PC-style ISA
// bridge (master at ports 0x20-0x21, slave at 0xa0-0xa1 on master input 2) with its
// edge/level control register (ports 0x4d0-0x4d1, one bit per ISA line, set = level).
#ifndef SIM_DEV_I8259_H
#define SIM_DEV_I8259_H

#include <cstdint>
#include <memory>

#include "byte_regs.h"
#include "device.h"
#include "irq.h"

namespace sim {

// One 8259A: offset 0 is the command/status port (A0 = 0), offset 1 the data/mask port.
// Interrupts are acknowledged through the poll command; nothing on this board runs
// interrupt-acknowledge bus cycles.
class I8259 : public ByteDevice {
public:
	explicit I8259(IrqLine *intr = nullptr) : intr_(intr) {}
	void connect(IrqLine *intr);

	// Request input n (0-7), active high.
	void set_input(unsigned n, bool level);
	IrqLine *input(unsigned n) { return &inputs_[n]; }
	// Per-input level triggering as the edge/level register selects it (ICW1's LTIM
	// makes every input level-triggered as well).
	void set_level_mask(uint8_t mask);

	uint8_t read8(uint32_t offset) override;
	void write8(uint32_t offset, uint8_t value) override;
	bool events_follow_accesses() const override { return true; }

	// State for tests and traces.
	uint8_t irr() const;
	uint8_t isr() const { return isr_; }
	uint8_t imr() const { return imr_; }
	bool intr() const { return intr_level_; }

private:
	class Input : public IrqLine {
	public:
		I8259 *pic = nullptr;
		unsigned n = 0;
		void set(bool level) override { pic->set_input(n, level); }
	};
	enum class Init { None, Icw2, Icw3, Icw4 };

	int priority_of(unsigned n) const { return (n - (lowest_ + 1)) & 7; } // 0 = highest
	int highest_request() const;	// input number, or -1
	int highest_in_service() const; // input number, or -1
	void write_command(uint8_t v);
	void write_data(uint8_t v);
	void ocw2(uint8_t v);
	uint8_t poll();
	void update();

	IrqLine *intr_;
	bool intr_level_ = false;
	Input inputs_[8];
	uint8_t level_in_ = 0;	// current input levels
	uint8_t edge_ = 0;	// edge-sense latches (requests seen as a rising edge)
	uint8_t isr_ = 0, imr_ = 0;
	uint8_t elcr_ = 0;
	bool ltim_ = false, single_ = false, need_icw4_ = false;
	bool aeoi_ = false, sfnm_ = false, rotate_aeoi_ = false;
	uint8_t vector_ = 0, icw3_ = 0;
	Init init_ = Init::None;
	unsigned lowest_ = 7;	// the input with the lowest priority
	bool smm_ = false;	// special mask mode
	bool read_isr_ = false;
	bool poll_ = false;

	friend class I8259Pair;
	bool is_master_ = false;
};

// The cascaded pair and the edge/level register of the PCI-ISA bridge. The master's
// output is the bridge's interrupt line to the board.
class I8259Pair {
public:
	explicit I8259Pair(IrqLine *intr = nullptr);
	void connect(IrqLine *intr) { master_.connect(intr); }
	// ISA line n (0-15); line 2 is the cascade and has no input of its own.
	IrqLine *line(unsigned n);

	Device *master() { return &master_; }	// ports 0x20-0x21
	Device *slave() { return &slave_; }	// ports 0xa0-0xa1
	Device *elcr() { return &elcr_; }	// ports 0x4d0-0x4d1

	I8259 &master_pic() { return master_; }
	I8259 &slave_pic() { return slave_; }
	uint16_t elcr_value() const { return elcr_.value; }

private:
	class Elcr : public ByteDevice {
	public:
		I8259Pair *pair = nullptr;
		uint16_t value = 0;
		uint8_t read8(uint32_t offset) override { return (uint8_t)(value >> (8 * (offset & 1))); }
		void write8(uint32_t offset, uint8_t v) override;
		bool events_follow_accesses() const override { return true; }
	};
	I8259 master_, slave_;
	Elcr elcr_;
	FnIrqLine cascade_;
};

} // namespace sim

#endif
