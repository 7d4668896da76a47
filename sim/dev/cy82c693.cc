#include "cy82c693.h"

namespace sim {

namespace {
constexpr uint32_t kClassIsaBridge = 0x060100;
// Mass storage, IDE, programming interface 0x80: bus-master capable, both channels in
// compatibility mode and not switchable.
constexpr uint32_t kClassIde = 0x010180;
} // namespace

Cy82c693::Cy82c693(IsaBus &isa)
    : PciHeader(kVendor, kProduct, kClassIsaBridge, 0x00, true), isa_(isa), subtractive_(isa)
{
	// Device-specific configuration registers (0x40 onwards) hold what is written.
	for (unsigned off = 0x40; off < 0x100; off += 4)
		regs().writable(off, 4, 0xffffffff);
	// The bridge is a bus master and target from reset.
	regs().init(0x04, 2, 0x0007);
}

Cy82c693::Ide::Ide() : PciHeader(kVendor, kProduct, kClassIde, 0x00, true)
{
	add_io_bar(4, 16); // bus-master IDE registers
	for (unsigned off = 0x40; off < 0x100; off += 4)
		regs().writable(off, 4, 0xffffffff);
}

void Cy82c693::attach(PciBus &bus, unsigned device)
{
	bus.attach(device, 0, this);
	bus.attach(device, 1, &ide_[0]);
	bus.attach(device, 2, &ide_[1]);
	bus.set_subtractive(&subtractive_);
	isa_.map_ports(kCompanionPorts, 2, &companion_);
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
