/*
 * Wires up the P-4032 from device models and answers where its interrupts go. The constructor does
 * nearly all the work: the interrupt controller comes early, since later devices take their lines
 * from it, then the local-bus peripherals, the V962 bridge and the Ethernet controller behind it.
 * CPU accesses reach peripherals through Board's map, with a stride adapter in between for the
 * byte-wide ones. Ethernet DMA takes a separate bus whose host is a window straight onto Board's
 * RAM.
 */
#include "board/p4032.h"

#include <cstring>

#include "dev/test_control.h"

namespace sim {

namespace {

// An 8-bit device on the local bus: byte register n answers at offset 4n, in the low
// byte lane; the other lanes read as zero and ignore writes.
class LocalBusStride : public Device {
public:
	explicit LocalBusStride(Device *dev) : dev_(dev) {}
	bool read(uint32_t offset, unsigned size, uint64_t &value) override
	{
		value = 0;
		// The access size is ignored, so a word read still reads the device just once. Offset 0x14
		// reads register 5; offset 0x15 yields zero and never reaches the device, so it has no
		// read side effects.
		if (offset % P4032::LOCAL_STRIDE)
			return true;
		uint64_t b = 0;
		if (!dev_->read(offset / P4032::LOCAL_STRIDE, 1, b))
			return false;
		value = b & 0xff;
		return true;
	}
	bool write(uint32_t offset, unsigned size, uint64_t value) override
	{
		if (offset % P4032::LOCAL_STRIDE)
			return true;
		return dev_->write(offset / P4032::LOCAL_STRIDE, 1, value & 0xff);
	}
	// Board keeps time for the adapter it was given in map(), not for the device inside, so
	// without these two forwards the device's timers would not run.
	uint64_t next_event() const override { return dev_->next_event(); }
	void tick(uint64_t now) override { dev_->tick(now); }

private:
	Device *dev_;
};

// The Ethernet controller's bus-master cycles: bus address 0xc0000000 + physical.
class EthernetWindow : public PciTarget {
public:
	explicit EthernetWindow(Board &b) : board_(b) {}
	bool mem_read(uint32_t addr, unsigned size, uint64_t &value) override
	{
		uint8_t *p = at(addr, size);
		if (!p)
			return false;
		value = 0;
		// Copies into the low bytes of a zeroed 64-bit value, so size must not exceed 8.
		std::memcpy(&value, p, size);
		return true;
	}
	bool mem_write(uint32_t addr, unsigned size, uint64_t value) override
	{
		uint8_t *p = at(addr, size);
		if (!p)
			return false;
		std::memcpy(p, &value, size);
		++device_ram_writes;
		return true;
	}

private:
	uint8_t *at(uint32_t addr, unsigned size)
	{
		// Below the base this subtraction wraps, which is why the address is compared first. Bus
		// address 0xc0001000 becomes RAM offset 0x1000. An access that straddles the end of RAM is
		// refused whole.
		uint64_t off = (uint64_t)addr - P4032::ETHERNET_DMA_BASE;
		if (addr < P4032::ETHERNET_DMA_BASE || off + size > P4032::ETHERNET_DMA_SIZE ||
		    off + size > board_.ram_size)
			return nullptr;
		return board_.ram + off;
	}
	Board &board_;
};

struct NamedSource {
	const char *name;
	unsigned source;
};
// The names find_source() accepts, in the order sources_list() prints them.
const NamedSource kSources[] = {
	{"pci0", P4032Intc::kPciIrq0}, {"pci1", P4032Intc::kPciIrq1}, {"pci2", P4032Intc::kPciIrq2},
	{"pci3", P4032Intc::kPciIrq3}, {"pcictlr", P4032Intc::kPciCtlr}, {"floppy", P4032Intc::kFloppy},
	{"keyboard", P4032Intc::kKeyboard}, {"com1", P4032Intc::kCom1}, {"com2", P4032Intc::kCom2},
	{"centronics", P4032Intc::kCentronics}, {"gpio", P4032Intc::kGpio}, {"rtc", P4032Intc::kRtc},
};

// PCI pins A-D of bus-0 devices 5-10 onto PCIIRQ 0-3 (-1: not wired).
const int kPciPins[6][4] = {
	{1, -1, -1, -1}, {2, 3, 0, 1}, {3, 0, 1, 2}, {0, -1, -1, -1}, {-1, -1, -1, -1}, {0, 1, 2, 3},
};

} // namespace

// Device 7, pin 2 reads kPciPins[2][1] and gives PCIIRQ 0, so 0 is a valid result and callers must
// test for a negative one.
int P4032::pci_route(unsigned device, unsigned pin)
{
	if (device < 5 || device > 10 || pin < 1 || pin > 4)
		return -1;
	return kPciPins[device - 5][pin - 1];
}

IrqLine *P4032::pci_irq(unsigned device, unsigned pin)
{
	int irq = pci_route(device, pin);
	return irq < 0 ? nullptr : intc_->pin((unsigned)irq);
}

bool P4032::find_source(const std::string &name, unsigned &source) const
{
	// Matches the whole name, case included; source is left untouched when nothing matches.
	for (const NamedSource &n : kSources)
		if (name == n.name) {
			source = n.source;
			return true;
		}
	return false;
}

std::string P4032::sources_list() const
{
	std::string s;
	for (const NamedSource &n : kSources)
		s += (s.empty() ? "" : " ") + std::string(n.name);
	return s;
}

void P4032::map_local(uint32_t base, unsigned regs, Device *dev, std::string name)
{
	// The window covers regs * 4 bytes, so the clock's two registers take 8. The board owns the
	// adapter, which keeps a bare pointer to dev.
	map(base, regs * LOCAL_STRIDE, &own(std::make_unique<LocalBusStride>(dev)), std::move(name));
}

P4032::P4032(Clock &clock, uint32_t ram_bytes, const Options &opt) : Board(clock, ram_bytes)
{
	led_ = &own(std::make_unique<Led>());
	map(opt.led_base, Led::SIZE, led_, "led");

	// Must exist before the devices below, which are handed its pins as they are built.
	intc_ = &own(std::make_unique<P4032Intc>());
	map(INTC_BASE, P4032Intc::SIZE, intc_, "intc");
	for (unsigned n = 0; n < 5; n++)
		intc_->connect_cpu(n, &cpu_irq(n));

	rtc_ = &own(std::make_unique<Mc146818>(clock, opt.rtc_start, intc_->pin(P4032Intc::kRtc)));
	map_local(RTC_BASE, 2, rtc_, "mcclock");
	console_ = &own(std::make_unique<Uart16550>(clock, Uart16550::CLOCK_HZ));
	console_->set_irq_line(intc_->pin(P4032Intc::kCom1));
	map_local(COM1_BASE, Uart16550::SIZE, console_, "com1");
	com2_ = &own(std::make_unique<Uart16550>(clock, Uart16550::CLOCK_HZ));
	com2_->set_irq_line(intc_->pin(P4032Intc::kCom2));
	map_local(COM2_BASE, Uart16550::SIZE, com2_, "com2");
	printer_ = &own(std::make_unique<Centronics>(clock, intc_->pin(P4032Intc::kCentronics)));
	map_local(LPT_BASE, Centronics::SIZE, printer_, "lpt");

	if (opt.test_control) {
		TestControl &tc = own(std::make_unique<TestControl>());
		tc.sources = P4032Intc::kSources;
		tc.set_source = [this](unsigned s, bool level) { set_source(s, level); };
		tc.press_debug_switch = [this] { press_debug_switch(); };
		tc.set_printer = [this](bool offline, bool paper_out, uint32_t after) {
			// The flags are inverted on the way: offline with paper present passes false, true.
			printer_->set_condition_after(!offline, !paper_out, after);
		};
		tc.printer_taken = [this] { return (uint32_t)printer_->printed().size(); };
		tc.set_com2_lines = [this](uint8_t lines, uint32_t after) {
			com2_->set_far_lines(lines, after);
		};
		tc.com2_far_end = [this](unsigned what) { com2_far_end(*com2_, what); };
		tc.com2_sent = [this] { return com2_->sent(); };
		map(TestControl::BASE, TestControl::SIZE, &tc, "test-control");
	}

	v962_ = std::make_unique<V962>(clock, pci_, ram, ram_size);
	v962_->set_idsel_shift(IDSEL_BASE);
	map(V962_REGS_BASE, V962::kRegsSize, v962_->regs(), "v962");
	map(V962_CONFIG_BASE, V962::kConfigWindowSize, v962_->config_window(), "pci-config");
	map(PCI_MEM_BASE, V962::kMemWindowSize, v962_->mem_window(), "pci-mem");
	// The window ends at 0x1ee00000, exactly where the configuration window begins, so a larger
	// size would overlap it.
	map(PCI_IO_BASE, PCI_IO_SIZE, v962_->io_window(), "pci-io");

	ethernet_window_ = std::make_unique<EthernetWindow>(*this);
	ethernet_dma_.set_host(ethernet_window_.get());
	// DMA goes out on ethernet_dma_, while configuration and register accesses arrive over pci_,
	// where the controller is attached below. Its pin 1 routes to PCIIRQ 1.
	tulip_ = std::make_unique<Tulip>(clock, ethernet_dma_, pci_irq(ETHERNET_DEVICE, 1));
	pci_.attach(ETHERNET_DEVICE, 0, tulip_.get());
	// The kernel runs no PCI resource pass on this board: the boot monitor leaves the
	// on-board controller with its registers placed and decoding enabled.
	tulip_->config_write(0x10, ETHERNET_IO_BAR, 0xf);
	tulip_->config_write(0x14, ETHERNET_MEM_BAR, 0xf);
	// The shift binds before the OR, giving 0x4008: cache line size in the low byte, latency timer
	// in the next. Mask 0x3 leaves the upper two bytes alone.
	tulip_->config_write(0x0c, PCI_CACHE_LINE_WORDS | PCI_LATENCY << 8, 0x3);
	tulip_->config_write(0x3c, (uint32_t)pci_route(ETHERNET_DEVICE, 1), 0x1);
	// Decoding is turned on after both base addresses are in place. Mask 0x3 keeps the write off
	// the status half of this register.
	tulip_->config_write(0x04, 0x0003, 0x3);	// I/O and memory space

	// Time passes for the PCI functions behind the bridge.
	struct BehindBridge : Device {
		explicit BehindBridge(PciBus &p) : pci(p) {}
		bool read(uint32_t, unsigned, uint64_t &) override { return false; }
		bool write(uint32_t, unsigned, uint64_t) override { return false; }
		uint64_t next_event() const override { return pci.next_event(); }
		void tick(uint64_t now) override { pci.tick(now); }
		PciBus &pci;
	};
	// Never mapped, so it is here for its next_event() and tick() alone; they carry the Ethernet
	// controller's timing to the board.
	add_timed(&own(std::make_unique<BehindBridge>(pci_)));
	scheduled_ = &own(std::make_unique<Scheduled>());
	// Added last, so when several devices are due in one Board::tick(), callbacks queued with at()
	// run after the others.
	add_timed(scheduled_);
}

P4032::~P4032() = default;

} // namespace sim
