// The P-5064 board as the simulator builds it: RAM, the devices and where each is wired.
#ifndef SIM_BOARD_P5064_H
#define SIM_BOARD_P5064_H

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dev/event_cache.h"
#include "dev/cy82c693.h"
#include "dev/device.h"
#include "dev/disk_image.h"
#include "dev/fdc765.h"
#include "dev/i82365.h"
#include "dev/i8259.h"
#include "dev/ide.h"
#include "dev/isa.h"
#include "dev/led.h"
#include "dev/mc146818.h"
#include "dev/p5064_intc.h"
#include "dev/pccard_net.h"
#include "dev/pccard_wlan.h"
#include "dev/pci.h"
#include "dev/scheduled.h"
#include "dev/scsi_bus.h"
#include "dev/scsi_disk.h"
#include "dev/siop53c810.h"
#include "dev/tulip.h"
#include "dev/uart16550.h"
#include "dev/v962.h"
#include "board/machine.h"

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
	// Lets time pass for a device no physical address reaches directly (one behind a
	// bridge, or host-side events).
	void add_timed(Device *dev);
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
	mutable const Mapping *last_ = nullptr;	// the mapping found last
	// Byte accesses that a chain of bridges only passes on go straight to their device
	// (a console driver polls the same port through three bridges). Kept per address,
	// with the failures, while device_route_epoch holds.
	struct Routed {
		uint32_t pa = 0;
		uint64_t epoch = 0;
		DeviceRoute r;
	};
	const DeviceRoute *route(uint32_t pa, const Mapping &m)
	{
		Routed &e = routes_[pa & (routes_.size() - 1)];
		if (__builtin_expect(e.epoch != device_route_epoch || e.pa != pa, 0))
			find_route(e, pa, m);
		return e.r.leaf ? &e.r : nullptr;
	}
	void find_route(Routed &e, uint32_t pa, const Mapping &m);
	// After an access a route took: the leaf's map keeps its next event, which bounds ours.
	void routed(const DeviceRoute &r)
	{
		if (uint64_t next = r.map->leaf_accessed(r.leaf); next < next_)
			next_ = next;
	}
	std::array<Routed, 32> routes_{};

	Clock &clock_;
	std::vector<uint8_t> ram_storage_;
	std::vector<Mapping> map_;
	std::vector<Device *> devices_;
	EventCache events_;		// the next events of devices_
	// The earliest of them, or an earlier cycle (an access to a kept device only ever
	// lowers it; a due cycle that turns out empty ticks nobody), valid while
	// next_epoch_ is device_event_epoch.
	void accessed(const Device *dev);
	mutable uint64_t next_ = UINT64_MAX;
	mutable uint64_t next_epoch_ = 0;
	std::vector<std::unique_ptr<Device>> owned_;
	uint32_t irq_bits_ = 0;
	std::unique_ptr<CpuIrqInput> cpu_irq_[5];
};

// The Algorithmics P-5064.
class P5064 : public Board, public Machine {
public:
	// Physical addresses of the board.
	static constexpr uint32_t PCI_MEM_BASE = 0x10000000;
	static constexpr uint32_t PCI_IO_BASE = 0x1d000000, PCI_IO_SIZE = 0x01000000;
	static constexpr uint32_t V962_CONFIG_BASE = 0x1ee00000, V962_REGS_BASE = 0x1ef00000;
	static constexpr uint32_t LED_BASE = 0x1ff20010;
	static constexpr uint32_t INTC_BASE = 0x1ff90000, INTC_SIZE = 0x28;
	static constexpr uint32_t COM1_PORT = 0x3f8, COM2_PORT = 0x2f8;
	static constexpr uint32_t MAX_RAM = 256u << 20;	// the PCI windows start above
	// PCI bus 0: the PCI-ISA bridge's device number (IDSEL AD26).
	static constexpr unsigned PCIB_DEVICE = 2;
	// The on-board Ethernet controller's device number (IDSEL AD24).
	static constexpr unsigned ETHERNET_DEVICE = 0;
	// The on-board SCSI controller's (IDSEL AD25); present only with a SCSI disk.
	static constexpr unsigned SCSI_DEVICE = 1;
	// SCSI ids a disk may take; the controller is 7.
	static constexpr unsigned SCSI_IDS = 7;

	// What sits at an IDE drive position (channel * 2 + drive).
	struct IdeDriveConfig {
		enum class Kind { None, Disk, Cdrom } kind = Kind::None;
		std::shared_ptr<DiskImage> image;	// a CD drive may be empty
		IdeFaults faults;
	};
	static constexpr unsigned IDE_POSITIONS = 4;
	// A PCI IDE card in one of the three slots (bus-0 devices 3-5): the identity its
	// function answers with and the disk on its primary master. Both channels are in
	// native mode on the slot's INTA; configuration words 0x40-0x7f are plain writable
	// registers, as a chip's timing registers are.
	struct PciIdeCard {
		unsigned device = 0;	// 0: no card
		uint16_t vendor = 0, product = 0;
		uint8_t revision = 0;
		std::shared_ptr<DiskImage> image;
	};
	static constexpr unsigned FIRST_SLOT = 3, LAST_SLOT = 5;

	// A 1.44 MB floppy drive on the ISA floppy controller (null image: no drive).
	struct FloppyConfig {
		std::shared_ptr<DiskImage> image;
		bool read_only = false;
	};

	// A PC-Card in socket A (0) or B (1) of the 82365: an ATA card on a disk image (I/O
	// mapped, or memory mapped only), a serial card or an Ethernet card of a kind.
	struct PcCardConfig {
		enum Kind { kNone, kAta, kSerial, kNet, kScsi, kWlan } kind = kNone;
		std::shared_ptr<DiskImage> image;
		bool memory_mapped = false;
		NetCardSpec net;
		WlanCardSpec wlan;
	};

	struct Options {
		std::array<PcCardConfig, 2> pccard{};
		int64_t rtc_start = Mc146818::kDeterministicStart;	// seconds since 1970, UTC
		std::array<IdeDriveConfig, IDE_POSITIONS> ide{};
		PciIdeCard pci_ide;
		// Disks on the on-board SCSI bus by id (null: none); read-only as the image is.
		std::array<std::shared_ptr<DiskImage>, SCSI_IDS> scsi{};
		std::array<FloppyConfig, 4> floppy{};
		bool test_control = false;	// map the board-test control device
		// The CPU's instructions retired so far, for the test-control counter.
		std::function<uint64_t()> instructions;
	};

	P5064(Clock &clock, uint32_t ram_bytes, const Options &opt);
	P5064(Clock &clock, uint32_t ram_bytes) : P5064(clock, ram_bytes, Options{}) {}
	~P5064() override;

	Board &board() override { return *this; }
	Uart16550 &console() override { return *console_; }
	Uart16550 &com2() override { return *com2_; }
	Led &led() override { return *led_; }
	P5064Intc &intc() { return *intc_; }
	PciBus &pci() { return pci_; }
	IsaBus &isa() { return isa_; }
	V962 &v962() { return *v962_; }
	Mc146818 &rtc() { return *rtc_; }
	I8259Pair &icus() { return *icus_; }
	Tulip &tulip() override { return *tulip_; }
	PciIde &ide(unsigned channel) { return pcib_->ide(channel); }
	// The card's function and disk, null without a card.
	PciIde *card_ide() { return card_ide_.get(); }
	// The SCSI controller, its bus and the disk at an id; null without SCSI disks.
	Siop53c810 *siop() { return siop_.get(); }
	ScsiBus *scsi_bus() { return scsi_bus_.get(); }
	ScsiDisk *scsi_disk(unsigned id) { return id < SCSI_IDS ? scsi_disks_[id].get() : nullptr; }
	// The floppy controller, null unless a drive was configured.
	Fdc765 *fdc() { return fdc_.get(); }
	// The socket controller (null unless a card was configured) and a serial card's UART.
	I82365 *pcic() { return pcic_.get(); }
	Uart16550 *pccard_uart(unsigned socket);
	// An Ethernet card's model (the card stays the same object across pulls), or null.
	NetCard *pccard_net(unsigned socket);
	// Pulls the card of a socket out (in false) or puts the same card back; false
	// without a card there.
	bool pccard_plug(unsigned socket, bool in);
	WlanCard *pccard_wlan(unsigned socket);
	// The drive at a position of a channel, null where there is none.
	IdeDrive *ide_drive(unsigned channel, unsigned drive) const { return ide_drives_.at(channel * 2 + drive).get(); }

	// A driver of the interrupt line a PCI function at this bus-0 device number raises on
	// pin 1-4 (INTA-INTD), or null where the board does not wire that pin.
	IrqLine *pci_irq(unsigned device, unsigned pin);

	// Host-side controls, now or at a simulated time (cycles).
	bool has_isa() const override { return true; }
	void set_isa_line(unsigned line, bool level) override { isa_irq_.force(line, level); }
	void set_source(unsigned source, bool level) override { intc_->force(source, level); }
	void press_debug_switch() override { intc_->press_debug_switch(); }
	void raise_bus_error() override { intc_->raise_error(P5064Intc::kErrBus); }
	void raise_power_fail() override { intc_->raise_error(P5064Intc::kErrPowerFail); }
	void at(uint64_t cycle, std::function<void()> f) override { scheduled_->at(cycle, std::move(f)); }
	bool find_source(const std::string &name, unsigned &source) const override
	{
		return source_by_name(name, source);
	}
	std::string sources_list() const override { return source_names(); }
	// The board controller's source of a name ("com1", "pci0", "bridge", ...).
	static bool source_by_name(const std::string &name, unsigned &source);
	static std::string source_names();

private:
	void wire_pci();
	void wire_isa(const Options &opt);
	void wire_ide(const Options &opt);
	void wire_scsi(const Options &opt);
	bool arm_scsi_fault(unsigned id, unsigned kind, uint32_t n, unsigned phase, uint32_t sense);

	Led *led_;
	P5064Intc *intc_;
	Scheduled *scheduled_;
	PciBus pci_;
	IsaBus isa_;
	IsaIrqLines isa_irq_;
	std::unique_ptr<V962> v962_;
	std::unique_ptr<Cy82c693> pcib_;
	std::unique_ptr<Tulip> tulip_;
	std::unique_ptr<I8259Pair> icus_;
	std::unique_ptr<Fdc765> fdc_;
	std::unique_ptr<I82365> pcic_;
	// The configured cards, kept while pulled so that putting one back finds its data.
	std::array<std::shared_ptr<PcCard>, 2> cards_;
	Uart16550 *console_;
	Uart16550 *com2_;
	Mc146818 *rtc_;
	std::array<std::unique_ptr<IdeDrive>, IDE_POSITIONS> ide_drives_;
	std::unique_ptr<PciIde> card_ide_;
	// Declared bus first: the disks and the chip let go of it before it goes.
	std::unique_ptr<ScsiBus> scsi_bus_;
	std::unique_ptr<Siop53c810> siop_;
	std::array<std::unique_ptr<ScsiDisk>, SCSI_IDS> scsi_disks_;
	std::unique_ptr<IdeDrive> card_drive_;
};

} // namespace sim

#endif
