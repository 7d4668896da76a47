// A PCI-PCI bridge: a type-1 configuration header on its primary bus and a bus of its
// own behind it. Configuration cycles for a bus in its secondary-to-subordinate range go
// through it (type 0 on the secondary bus itself, passed on further down otherwise);
// memory and I/O cycles inside its forwarding windows go to the secondary bus while the
// command register enables the space.
#ifndef SIM_DEV_PCI_BRIDGE_H
#define SIM_DEV_PCI_BRIDGE_H

#include <cstdint>

#include "pci.h"

namespace sim {

// The registers of a type-1 header with the usual writable fields. io32 and pref64 say
// whether the I/O and prefetchable windows decode 32-bit and 64-bit addresses.
class PciType1Header : public PciHeader {
public:
	PciType1Header(uint16_t vendor, uint16_t device, uint8_t revision = 0, bool io32 = true,
	    bool pref64 = false);
};

class PciBridge : public PciFunction {
public:
	// header: the bridge's own registers (a PciType1Header or any type-1 model).
	explicit PciBridge(PciFunction &header) : header_(header) {}

	PciBus &secondary() { return secondary_; }

	uint32_t config_read(uint8_t reg) override { return header_.config_read(reg); }
	void config_write(uint8_t reg, uint32_t value, uint8_t byte_enables) override
	{
		header_.config_write(reg, value, byte_enables);
	}

	// The function a configuration cycle for bus/device/function reaches through this
	// bridge, or null (master abort).
	PciFunction *config_target(unsigned bus, unsigned device, unsigned function);

	bool mem_read(uint32_t addr, unsigned size, uint64_t &value) override;
	bool mem_write(uint32_t addr, unsigned size, uint64_t value) override;
	bool io_read(uint32_t addr, unsigned size, uint64_t &value) override;
	bool io_write(uint32_t addr, unsigned size, uint64_t value) override;

	uint64_t next_event() const override { return secondary_.next_event(); }
	void tick(uint64_t now) override { secondary_.tick(now); }

private:
	bool in_mem_window(uint32_t addr, unsigned size);
	bool in_io_window(uint32_t addr, unsigned size);
	PciFunction &header_;
	PciBus secondary_;
};

// The function a configuration cycle reaches from the host bridge: on bus 0 itself, or
// through the bridge whose range holds the bus; null when nothing answers.
PciFunction *pci_config_target(PciBus &root, unsigned bus, unsigned device, unsigned function);

} // namespace sim

#endif
