// The P-5064 board as the simulator builds it: RAM, the devices and where each is wired.
#ifndef SIM_BOARD_P5064_H
#define SIM_BOARD_P5064_H

#include <memory>
#include <string>
#include <vector>

#include "dev/device.h"
#include "dev/led.h"
#include "dev/uart16550.h"

namespace sim {

// An interrupt request line that only remembers its level (a wire not yet routed to an
// interrupt controller, or one a test watches).
class IrqLatch : public IrqLine {
public:
	void set(bool level) override { level_ = level; }
	bool level() const { return level_; }

private:
	bool level_ = false;
};

// One of the CPU's hardware interrupt inputs (Cause IP2-IP6).
class CpuIrqInput : public IrqLine {
public:
	CpuIrqInput(uint32_t &bits, unsigned n) : bits_(bits), mask_(1u << n) {}
	void set(bool level) override { bits_ = level ? (bits_ | mask_) : (bits_ & ~mask_); }

private:
	uint32_t &bits_;
	uint32_t mask_;
};

class Board : public Bus {
public:
	Board(Clock &clock, uint32_t ram_bytes);
	~Board() override;

	bool read(uint32_t paddr, unsigned size, uint64_t &value) override;
	bool write(uint32_t paddr, unsigned size, uint64_t value) override;
	uint32_t irq_inputs() const override { return irq_bits_; }
	uint64_t next_event() const override;
	void tick(uint64_t now_cycles) override;

	// Places a device at [base, base + size) of the physical address space.
	void map(uint32_t base, uint32_t size, Device *dev, std::string name);
	Clock &clock() { return clock_; }
	CpuIrqInput &cpu_irq(unsigned n) { return *cpu_irq_[n]; }

protected:
	// Keeps a device alive as long as the board.
	template <typename T> T &own(std::unique_ptr<T> dev)
	{
		T &ref = *dev;
		owned_.push_back(std::move(dev));
		return ref;
	}

private:
	struct Mapping {
		uint32_t base, size;
		Device *dev;
		std::string name;
	};
	const Mapping *find(uint32_t paddr) const;

	Clock &clock_;
	std::vector<uint8_t> ram_storage_;
	std::vector<Mapping> map_;
	std::vector<Device *> devices_;
	std::vector<std::unique_ptr<Device>> owned_;
	uint32_t irq_bits_ = 0;
	std::unique_ptr<CpuIrqInput> cpu_irq_[5];
};

// The Algorithmics P-5064.
class P5064 : public Board {
public:
	// Physical addresses of the board.
	static constexpr uint32_t PCI_IO_BASE = 0x1d000000, PCI_IO_SIZE = 0x01000000;
	static constexpr uint32_t LED_BASE = 0x1ff20010;
	static constexpr uint32_t COM1_PORT = 0x3f8;
	static constexpr uint32_t MAX_RAM = 256u << 20;	// the PCI windows start above

	P5064(Clock &clock, uint32_t ram_bytes);

	Uart16550 &console() { return *console_; }
	Led &led() { return *led_; }
	// The console UART's interrupt output (ISA IRQ 4), until the interrupt
	// controllers route it.
	IrqLatch &console_irq() { return console_irq_; }

private:
	Uart16550 *console_;
	Led *led_;
	IrqLatch console_irq_;
};

} // namespace sim

#endif
