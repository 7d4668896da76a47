#include "board/p5064.h"
#include "dev/pccard.h"
#include "dev/pccard_net.h"
#include "dev/test_control.h"

namespace sim {

Board::Board(Clock &clock, uint32_t ram_bytes) : clock_(clock), ram_storage_(ram_bytes)
{
	ram = ram_storage_.data();
	ram_size = ram_bytes;
	for (unsigned i = 0; i < 5; i++)
		cpu_irq_[i] = std::make_unique<CpuIrqInput>(irq_bits_, i);
}

Board::~Board() = default;

void Board::map(uint32_t base, uint32_t size, Device *dev, std::string name)
{
	map_.push_back(Mapping{base, size, dev, std::move(name)});
	last_ = nullptr;
	++device_route_epoch;	// the kept routes point into map_
	bool known = false;
	for (Device *d : devices_)
		known |= d == dev;
	if (!known) {
		devices_.push_back(dev);
		events_.add(dev);
		next_epoch_ = 0;
	}
}

void Board::add_timed(Device *dev)
{
	for (Device *d : devices_)
		if (d == dev)
			return;
	devices_.push_back(dev);
	events_.add(dev);
	next_epoch_ = 0;
}

const Board::Mapping *Board::find(uint32_t pa) const
{
	if (last_ && pa - last_->base < last_->size)
		return last_;
	for (const Mapping &m : map_)
		if (pa - m.base < m.size)
			return last_ = &m;
	return nullptr;
}

bool Board::read(uint32_t pa, unsigned size, uint64_t &value)
{
	const Mapping *m = find(pa);
	if (!m || pa - m->base + size > m->size)
		return false;
	device_access_report = {};
	if (const DeviceRoute *r = size == 1 ? route(pa, *m) : nullptr) {
		// What the bridges would do: their waits, the leaf, its map's kept event.
		device_cycle_ns += r->cycle_ns;
		uint64_t v;
		value = r->leaf->read(r->offset, 1, v) ? v : 0xff;
		routed(*r);
		return true;
	}
	bool ok = m->dev->read(pa - m->base, size, value);
	accessed(m->dev);
	return ok;
}

bool Board::write(uint32_t pa, unsigned size, uint64_t value)
{
	const Mapping *m = find(pa);
	if (!m || pa - m->base + size > m->size)
		return false;
	device_access_report = {};
	if (const DeviceRoute *r = size == 1 ? route(pa, *m) : nullptr) {
		device_cycle_ns += r->cycle_ns;
		r->leaf->write(r->offset, 1, value);
		routed(*r);
		return true;
	}
	bool ok = m->dev->write(pa - m->base, size, value);
	accessed(m->dev);
	return ok;
}

void Board::find_route(Routed &e, uint32_t pa, const Mapping &m)
{
	e.r = {};
	// A route skips the mapped bridge's own bookkeeping: only one kept as passing
	// accesses on (whose own next event an access does not move) may have one.
	if (!m.dev->events_follow_accesses() || !m.dev->passes_accesses_on() ||
	    !m.dev->route(pa - m.base, e.r))
		e.r.leaf = nullptr;
	e.pa = pa;
	e.epoch = device_route_epoch;
}

void Board::accessed(const Device *dev)
{
	uint64_t next;
	if (events_.accessed(dev, next)) {
		if (next < next_)
			next_ = next;
	} else if (!device_access_report.unknown) {
		// A kept bridge: the buses behind it reported every event the access moved.
		if (device_access_report.lowest < next_)
			next_ = device_access_report.lowest;
	} else {
		next_epoch_ = 0;	// ask again
	}
}

uint64_t Board::next_event() const
{
	if (next_epoch_ != device_event_epoch) {
		next_ = events_.next_event();
		next_epoch_ = device_event_epoch;
	}
	return next_;
}

void Board::tick(uint64_t now)
{
	for (Device *d : devices_)
		if (d->next_event() <= now)
			d->tick(now);
	events_.refresh();
	next_epoch_ = 0;
}

namespace {

// Time passes for the devices behind the host bridge: PCI functions and ISA cards.
class BehindBridge : public Device {
public:
	BehindBridge(PciBus &pci, IsaBus &isa) : pci_(pci), isa_(isa) {}
	bool read(uint32_t, unsigned, uint64_t &) override { return false; }
	bool write(uint32_t, unsigned, uint64_t) override { return false; }
	uint64_t next_event() const override
	{
		uint64_t a = pci_.next_event(), b = isa_.next_event();
		return a < b ? a : b;
	}
	void tick(uint64_t now) override
	{
		pci_.tick(now);
		isa_.tick(now);
	}

private:
	PciBus &pci_;
	IsaBus &isa_;
};

struct NamedSource {
	const char *name;
	unsigned source;
};
const NamedSource kSources[] = {
	{"pci0", P5064Intc::kPciIrq0}, {"pci1", P5064Intc::kPciIrq1}, {"pci2", P5064Intc::kPciIrq2},
	{"pci3", P5064Intc::kPciIrq3}, {"ethernet", P5064Intc::kEthernet}, {"scsi", P5064Intc::kScsi},
	{"usb", P5064Intc::kUsb}, {"keyboard", P5064Intc::kKeyboard}, {"com1", P5064Intc::kCom1},
	{"com2", P5064Intc::kCom2}, {"floppy", P5064Intc::kFloppy}, {"centronics", P5064Intc::kCentronics},
	{"rtc", P5064Intc::kRtc}, {"bridge", P5064Intc::kBridge}, {"ide0", P5064Intc::kIdePrimary},
	{"ide1", P5064Intc::kIdeSecondary},
};

// ISA lines wired straight to the board controller; the others (0, 5, 9, 10, 11, 13) go
// through the bridge's 8259 pair, and line 2 is its cascade.
const struct {
	unsigned line, source;
} kIsaToBoard[] = {
	{1, P5064Intc::kKeyboard}, {12, P5064Intc::kKeyboard}, {3, P5064Intc::kCom2},
	{4, P5064Intc::kCom1}, {6, P5064Intc::kFloppy}, {7, P5064Intc::kCentronics},
	{8, P5064Intc::kRtc}, {14, P5064Intc::kIdePrimary}, {15, P5064Intc::kIdeSecondary},
};
const unsigned kIsaToIcus[] = {0, 5, 9, 10, 11, 13};

// PCI interrupt pins A-D of the bus-0 devices: the on-board Ethernet, SCSI and USB
// functions have lines of their own, the three slots share PCIIRQ 0-3 rotated by slot.
constexpr int kNoLine = -1;
const int kPciPins[6][4] = {
	{P5064Intc::kEthernet, kNoLine, kNoLine, kNoLine},
	{P5064Intc::kScsi, kNoLine, kNoLine, kNoLine},
	{kNoLine, kNoLine, kNoLine, P5064Intc::kUsb},
	{P5064Intc::kPciIrq0, P5064Intc::kPciIrq1, P5064Intc::kPciIrq2, P5064Intc::kPciIrq3},
	{P5064Intc::kPciIrq3, P5064Intc::kPciIrq0, P5064Intc::kPciIrq1, P5064Intc::kPciIrq2},
	{P5064Intc::kPciIrq2, P5064Intc::kPciIrq3, P5064Intc::kPciIrq0, P5064Intc::kPciIrq1},
};

} // namespace

bool P5064::source_by_name(const std::string &name, unsigned &source)
{
	for (const NamedSource &n : kSources)
		if (name == n.name) {
			source = n.source;
			return true;
		}
	return false;
}

std::string P5064::source_names()
{
	std::string s;
	for (const NamedSource &n : kSources)
		s += (s.empty() ? "" : " ") + std::string(n.name);
	return s;
}

IrqLine *P5064::pci_irq(unsigned device, unsigned pin)
{
	if (device >= 6 || pin < 1 || pin > 4 || kPciPins[device][pin - 1] == kNoLine)
		return nullptr;
	return intc_->pin((unsigned)kPciPins[device][pin - 1]);
}

// What is wired where. Device models of the board join here.
P5064::P5064(Clock &clock, uint32_t ram_bytes, const Options &opt) : Board(clock, ram_bytes)
{
	led_ = &own(std::make_unique<Led>());
	map(LED_BASE, Led::SIZE, led_, "led");

	// The board interrupt controller drives the CPU's five hardware inputs.
	intc_ = &own(std::make_unique<P5064Intc>());
	map(INTC_BASE, INTC_SIZE, intc_, "intc");
	for (unsigned n = 0; n < 5; n++)
		intc_->connect_cpu(n, &cpu_irq(n));

	if (opt.test_control) {
		TestControl &tc = own(std::make_unique<TestControl>());
		tc.set_source = [this](unsigned s, bool level) { set_source(s, level); };
		tc.set_isa_line = [this](unsigned l, bool level) { set_isa_line(l, level); };
		tc.press_debug_switch = [this] { press_debug_switch(); };
		tc.instructions = opt.instructions;
		tc.set_com2_lines = [this](uint8_t lines, uint32_t after) {
			com2_->set_far_lines(lines, after);
		};
		tc.com2_far_end = [this](unsigned what) { com2_far_end(*com2_, what); };
		tc.com2_sent = [this] { return com2_->sent(); };
		tc.arm_ide_fault = [this](unsigned pos, unsigned kind, uint32_t n, uint64_t lba) {
			IdeDrive *d = pos < IDE_POSITIONS ? ide_drives_[pos].get() : nullptr;
			return d != nullptr && d->arm_fault(kind, n, lba);
		};
		tc.ide_commands = [this](unsigned pos, uint32_t &count) {
			IdeDrive *d = pos < IDE_POSITIONS ? ide_drives_[pos].get() : nullptr;
			if (d == nullptr)
				return false;
			count = d->command_count();
			return true;
		};
		tc.pccard = [this](unsigned socket, bool in) { return pccard_plug(socket, in); };
		tc.arm_floppy_fault = [this](unsigned drive, unsigned kind, uint32_t n) {
			return fdc_ && kind <= Fdc765::kWriteProtect && fdc_->arm(drive, (Fdc765::Fault)kind, n);
		};
		tc.arm_scsi_fault = [this](unsigned id, unsigned kind, uint32_t n, unsigned phase, uint32_t sense) {
			return arm_scsi_fault(id, kind, n, phase, sense);
		};
		tc.scsi_commands = [this](unsigned id, uint32_t &count) {
			ScsiDisk *d = scsi_disk(id);
			if (d == nullptr)
				return false;
			count = (uint32_t)d->commands();
			return true;
		};
		map(TestControl::BASE, TestControl::SIZE, &tc, "test-control");
	}

	wire_pci();
	wire_isa(opt);
	wire_ide(opt);
	wire_scsi(opt);

	add_timed(&own(std::make_unique<BehindBridge>(pci_, isa_)));
	scheduled_ = &own(std::make_unique<Scheduled>());
	add_timed(scheduled_);
}

P5064::~P5064() = default;

// The V962 host bridge's faces on the local bus, and PCI bus 0 behind it with the
// PCI-ISA bridge (whose IDE functions are the IDE sources' owners) and the on-board
// Ethernet controller.
void P5064::wire_pci()
{
	v962_ = std::make_unique<V962>(clock(), pci_, ram, ram_size);
	map(V962_REGS_BASE, V962::kRegsSize, v962_->regs(), "v962");
	map(V962_CONFIG_BASE, V962::kConfigWindowSize, v962_->config_window(), "pci-config");
	map(PCI_MEM_BASE, V962::kMemWindowSize, v962_->mem_window(), "pci-mem");
	map(PCI_IO_BASE, V962::kIoWindowSize, v962_->io_window(), "pci-io");
	pcib_ = std::make_unique<Cy82c693>(isa_, clock());
	pcib_->attach(pci_, PCIB_DEVICE);
	tulip_ = std::make_unique<Tulip>(clock(), pci_, pci_irq(ETHERNET_DEVICE, 1));
	pci_.attach(ETHERNET_DEVICE, 0, tulip_.get());
}

// The ISA side of the PCI-ISA bridge: its 8259 pair and edge/level register, the RTC
// and the two UARTs, and where each ISA interrupt line goes.
void P5064::wire_isa(const Options &opt)
{
	icus_ = std::make_unique<I8259Pair>(intc_->pin(P5064Intc::kBridge));
	isa_.map_ports(0x20, 2, icus_->master());
	isa_.map_ports(0xa0, 2, icus_->slave());
	isa_.map_ports(0x4d0, 2, icus_->elcr());
	for (const auto &w : kIsaToBoard)
		isa_irq_.connect(w.line, intc_->pin(w.source));
	for (unsigned line : kIsaToIcus)
		isa_irq_.connect(line, icus_->line(line));

	rtc_ = &own(std::make_unique<Mc146818>(clock(), opt.rtc_start, isa_irq_.pin(8)));
	isa_.map_ports(0x70, 2, rtc_);

	console_ = &own(std::make_unique<Uart16550>(clock(), Uart16550::CLOCK_HZ));
	isa_.map_ports(COM1_PORT, Uart16550::SIZE, console_);
	console_->set_irq_line(isa_irq_.pin(4));
	// The second port has nothing attached but reports a terminal (DCD, DSR, CTS).
	com2_ = &own(std::make_unique<Uart16550>(clock(), Uart16550::CLOCK_HZ));
	isa_.map_ports(COM2_PORT, Uart16550::SIZE, com2_);
	com2_->set_irq_line(isa_irq_.pin(3));

	// The floppy controller (DMA channel 2 of the bridge, ISA line 6), only with a drive
	// configured: without one its ports float, as on a board without the controller, and
	// the boot probes no drives.
	bool floppies = false;
	for (auto &f : opt.floppy)
		floppies |= f.image != nullptr;
	if (floppies) {
		fdc_ = std::make_unique<Fdc765>(clock(), pcib_->dma(), 2, isa_irq_.pin(6));
		fdc_->attach(isa_);
		for (unsigned n = 0; n < opt.floppy.size(); n++)
			if (opt.floppy[n].image)
				fdc_->set_drive(n, opt.floppy[n].image, opt.floppy[n].read_only);
	}

	// The PC-Card socket controller, only with a card configured: without one the
	// ports float and the kernel's probe finds no sockets.
	bool cards = false;
	for (auto &c : opt.pccard)
		cards |= c.kind != PcCardConfig::kNone;
	if (cards) {
		pcic_ = std::make_unique<I82365>(clock(), isa_irq_);
		pcic_->attach(isa_);
		for (unsigned s = 0; s < opt.pccard.size(); s++) {
			const PcCardConfig &c = opt.pccard[s];
			if (c.kind == PcCardConfig::kAta)
				cards_[s] = std::make_shared<AtaCard>(clock(), c.image, c.memory_mapped);
			else if (c.kind == PcCardConfig::kSerial)
				cards_[s] = std::make_shared<SerialCard>(clock());
			else if (c.kind == PcCardConfig::kNet)
				cards_[s] = std::make_shared<NetCard>(clock(), c.net);
			else if (c.kind == PcCardConfig::kScsi) {
				auto card = std::make_shared<ScsiCard>(clock());
				card->attach_disk(0, c.image);
				cards_[s] = card;
			}
			else if (c.kind == PcCardConfig::kWlan)
				cards_[s] = std::make_shared<WlanCard>(clock(), c.wlan);
			if (cards_[s])
				pcic_->insert(s, cards_[s]);
		}
	}
}

Uart16550 *
P5064::pccard_uart(unsigned socket)
{
	if (!pcic_ || socket > 1)
		return nullptr;
	auto *card = dynamic_cast<SerialCard *>(pcic_->card(socket));
	return card != nullptr ? &card->uart() : nullptr;
}

bool
P5064::pccard_plug(unsigned socket, bool in)
{
	if (!pcic_ || socket >= cards_.size() || !cards_[socket])
		return false;
	if (in)
		pcic_->insert(socket, cards_[socket]);
	else
		pcic_->remove(socket);
	return true;
}

NetCard *
P5064::pccard_net(unsigned socket)
{
	if (!pcic_ || socket >= cards_.size())
		return nullptr;
	return dynamic_cast<NetCard *>(cards_[socket].get());
}

WlanCard *
P5064::pccard_wlan(unsigned socket)
{
	if (!pcic_ || socket >= cards_.size())
		return nullptr;
	return dynamic_cast<WlanCard *>(cards_[socket].get());
}

} // namespace sim
