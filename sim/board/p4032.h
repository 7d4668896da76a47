// The P-4032 board as the simulator builds it: RAM, the local-bus peripherals, the V962
// host bridge with PCI bus 0 behind it, and where each interrupt is wired.
#ifndef SIM_BOARD_P4032_H
#define SIM_BOARD_P4032_H

#include <memory>
#include <string>

#include "board/machine.h"
#include "board/p5064.h"
#include "dev/centronics.h"
#include "dev/p4032_intc.h"

namespace sim {

class P4032 : public Board, public Machine {
public:
	// Physical addresses of the board.
	static constexpr uint32_t PCI_MEM_BASE = 0x10000000;
	static constexpr uint32_t PCI_IO_BASE = 0x1ed00000, PCI_IO_SIZE = 0x00100000;
	static constexpr uint32_t V962_CONFIG_BASE = 0x1ee00000, V962_REGS_BASE = 0x1ef00000;
	static constexpr uint32_t RTC_BASE = 0x1ff00000;
	static constexpr uint32_t COM2_BASE = 0x1ff80be0, LPT_BASE = 0x1ff80de0, COM1_BASE = 0x1ff80fe0;
	static constexpr uint32_t INTC_BASE = 0x1ff90000;
	// Bus-0 device numbers on the bridge's address-decode base of 11.
	static constexpr unsigned IDSEL_BASE = 11;
	static constexpr unsigned ETHERNET_DEVICE = 5;
	// The on-board Ethernet controller reaches RAM at bus address 0xc0000000 + physical.
	static constexpr uint32_t ETHERNET_DMA_BASE = 0xc0000000, ETHERNET_DMA_SIZE = 0x10000000;
	// Where the boot monitor places the Ethernet controller's registers: PCI I/O and
	// memory addresses inside the bridge's windows (I/O and memory base 0).
	static constexpr uint32_t ETHERNET_IO_BAR = 0x00001000, ETHERNET_MEM_BAR = 0x00100000;
	// The cache line size the monitor programs, in 32-bit words (the R4600's 32-byte line).
	static constexpr uint8_t PCI_CACHE_LINE_WORDS = 8, PCI_LATENCY = 0x40;
	// The board documents place no LED display; this model puts one where the P-5064's is.
	static constexpr uint32_t DEFAULT_LED_BASE = 0x1ff20010;
	// Local-bus devices are eight bits wide: byte register n is at base + 4n.
	static constexpr uint32_t LOCAL_STRIDE = 4;

	struct Options {
		int64_t rtc_start = Mc146818::kDeterministicStart;	// seconds since 1970, UTC
		uint32_t led_base = DEFAULT_LED_BASE;
		bool test_control = false;	// map the board-test control device
	};

	P4032(Clock &clock, uint32_t ram_bytes, const Options &opt);
	P4032(Clock &clock, uint32_t ram_bytes) : P4032(clock, ram_bytes, Options{}) {}
	~P4032() override;

	Board &board() override { return *this; }
	Uart16550 &console() override { return *console_; }
	Uart16550 &com2() override { return *com2_; }
	Led &led() override { return *led_; }
	Tulip &tulip() override { return *tulip_; }
	P4032Intc &intc() { return *intc_; }
	Centronics &printer() { return *printer_; }
	Mc146818 &rtc() { return *rtc_; }
	PciBus &pci() { return pci_; }
	V962 &v962() { return *v962_; }
	// The Ethernet controller's bus-master path (its DMA window onto RAM).
	PciBus &ethernet_dma() { return ethernet_dma_; }

	// The interrupt line a PCI function at this bus-0 device raises on pin 1-4, or null
	// where the board does not wire that pin.
	IrqLine *pci_irq(unsigned device, unsigned pin);
	// The board interrupt number of that pin, or -1.
	static int pci_route(unsigned device, unsigned pin);

	bool find_source(const std::string &name, unsigned &source) const override;
	std::string sources_list() const override;
	void set_source(unsigned source, bool level) override { intc_->force(source, level); }
	bool has_isa() const override { return false; }
	void set_isa_line(unsigned, bool) override {}
	void press_debug_switch() override { intc_->press_debug_switch(); }
	void raise_bus_error() override { intc_->raise_error(P4032Intc::kErrBus); }
	void raise_power_fail() override { intc_->raise_error(P4032Intc::kErrPowerFail); }
	void at(uint64_t cycle, std::function<void()> f) override { scheduled_->at(cycle, std::move(f)); }

private:
	// Places an 8-bit local-bus device of `regs` byte registers at the board's stride.
	void map_local(uint32_t base, unsigned regs, Device *dev, std::string name);

	PciBus pci_;
	PciBus ethernet_dma_;		// the Ethernet controller's own path to RAM
	std::unique_ptr<PciTarget> ethernet_window_;
	std::unique_ptr<V962> v962_;
	std::unique_ptr<Tulip> tulip_;
	Led *led_;
	P4032Intc *intc_;
	Scheduled *scheduled_;
	Uart16550 *console_;
	Uart16550 *com2_;
	Mc146818 *rtc_;
	Centronics *printer_;
};

} // namespace sim

#endif
