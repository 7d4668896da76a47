#include "cy82c693.h"

namespace sim {

namespace {
constexpr uint32_t kClassIsaBridge = 0x060100;
// Mass storage, IDE, programming interface 0x80: bus-master capable, both channels in
// compatibility mode and not switchable.
constexpr uint8_t kIdeInterface = PciIde::kIfBusMaster;
constexpr uint32_t kFirmwareBmBase = 0x1000;
} // namespace

Cy82c693::Cy82c693(IsaBus &isa, const Clock &clock)
    : PciHeader(kVendor, kProduct, kClassIsaBridge, 0x00, true), isa_(isa), subtractive_(isa),
      ide_{Ide(clock, 0), Ide(clock, 1)}
{
	// Device-specific configuration registers (0x40 onwards) hold what is written.
	for (unsigned off = 0x40; off < 0x100; off += 4)
		regs().writable(off, 4, 0xffffffff);
	// The bridge is a bus master and target from reset.
	regs().init(0x04, 2, 0x0007);
}

Cy82c693::Ide::Ide(const Clock &clock, unsigned channel)
    : PciIde(clock, kVendor, kProduct, 0x00, kIdeInterface, {{{true, channel}, {}}}, true)
{
	// As the firmware leaves the functions: I/O decoding on, the bus-master blocks at
	// 0x1000 and 0x1010 (below 64 KB, where the bridge's IDE driver wants them).
	regs().init(0x04, 2, 0x0001);
	regs().init(0x20, 4, (kFirmwareBmBase + 0x10 * channel) | 0x1);
	for (unsigned off = 0x40; off < 0x100; off += 4)
		regs().writable(off, 4, 0xffffffff);
}

void Cy82c693::attach(PciBus &bus, unsigned device)
{
	bus.attach(device, 0, this);
	bus.attach(device, 1, &ide_[0]);
	bus.attach(device, 2, &ide_[1]);
	ide_[0].set_bus(&bus);
	ide_[1].set_bus(&bus);
	bus.set_subtractive(&subtractive_);
	isa_.map_ports(kCompanionPorts, 2, &companion_);
	dma_.attach(isa_);
	// ISA DMA addresses are PCI memory addresses; the host bridge's inbound window
	// carries them to RAM. Nothing claiming a cycle is a master abort: reads float.
	dma_.set_memory([&bus, this](uint32_t addr, uint8_t *data, unsigned len, bool write) {
		for (unsigned i = 0; i < len; i++) {
			uint64_t v = data[i];
			if (write)
				bus.mem_write(addr + i, 1, v, &subtractive_);
			else if (bus.mem_read(addr + i, 1, v, &subtractive_))
				data[i] = (uint8_t)v;
			else
				data[i] = 0xff;
		}
	});
}

bool Cy82c693::Subtractive::mem_read(uint32_t addr, unsigned size, uint64_t &value)
{
	if ((uint64_t)addr + size > IsaBus::kMemory)
		return false;
	value = isa.mem_read(addr, size);
	return true;
}

bool Cy82c693::Subtractive::mem_write(uint32_t addr, unsigned size, uint64_t value)
{
	if ((uint64_t)addr + size > IsaBus::kMemory)
		return false;
	isa.mem_write(addr, size, value);
	return true;
}

bool Cy82c693::Subtractive::io_read(uint32_t addr, unsigned size, uint64_t &value)
{
	if ((uint64_t)addr + size > IsaBus::kPorts)
		return false;
	value = isa.io_read(addr, size);
	return true;
}

bool Cy82c693::Subtractive::io_write(uint32_t addr, unsigned size, uint64_t value)
{
	if ((uint64_t)addr + size > IsaBus::kPorts)
		return false;
	isa.io_write(addr, size, value);
	return true;
}

} // namespace sim
