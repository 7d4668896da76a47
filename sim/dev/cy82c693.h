// The Cypress 82C693 PCI-ISA bridge: function 0 is the bridge (class bridge/ISA), which
// takes by subtractive decode every PCI I/O cycle below 64 KB and memory cycle below 16 MB
// that no other target claims and runs it on the ISA bus; functions 1 and 2 are its IDE
// channels (primary, secondary), each a PCI IDE function with one channel in
// compatibility mode and its own bus-master block at offset 0 of BAR 4. Its ISA DMA
// controllers (the 8237 pair and page registers) move data as PCI memory cycles of the
// bridge. The companion registers are reached through the ISA index/data ports
// 0x22/0x23.
#ifndef SIM_DEV_CY82C693_H
#define SIM_DEV_CY82C693_H

#include <array>
#include <cstdint>

#include "byte_regs.h"
#include "i8237.h"
#include "isa.h"
#include "pci.h"
#include "pciide.h"

namespace sim {

class Cy82c693 : public PciHeader {
public:
	static constexpr uint16_t kVendor = 0x1080, kProduct = 0xc693;
	static constexpr uint16_t kCompanionPorts = 0x22;

	Cy82c693(IsaBus &isa, const Clock &clock);
	// Plugs functions 0-2 in at the device number and becomes the bus's subtractive
	// decoder; maps the companion ports on the ISA side.
	void attach(PciBus &bus, unsigned device);

	PciIde &ide(unsigned channel) { return ide_.at(channel); }
	// The ISA DMA controllers; their memory cycles are the bridge's, as a PCI master.
	IsaDma &dma() { return dma_; }
	uint8_t companion(unsigned reg) const { return companion_.regs[reg & 0xff]; }
	bool events_follow_accesses() const override { return true; }	// it has none

private:
	class Subtractive : public PciTarget {
	public:
		explicit Subtractive(IsaBus &isa) : isa(isa) {}
		bool mem_read(uint32_t addr, unsigned size, uint64_t &value) override;
		bool mem_write(uint32_t addr, unsigned size, uint64_t value) override;
		bool io_read(uint32_t addr, unsigned size, uint64_t &value) override;
		bool io_write(uint32_t addr, unsigned size, uint64_t value) override;
		bool reports_accesses() const override { return true; }	// the ISA maps do
		bool io_route(uint32_t addr, DeviceRoute &r) override { return isa.io_route(addr, r); }
		IsaBus &isa;
	};
	// Index port, then data port for the selected register.
	class Companion : public ByteDevice {
	public:
		bool events_follow_accesses() const override { return true; }	// it has none
		uint8_t read8(uint32_t offset) override { return offset & 1 ? regs[index] : index; }
		void write8(uint32_t offset, uint8_t v) override
		{
			if (offset & 1)
				regs[index] = v;
			else
				index = v;
		}
		uint8_t index = 0;
		std::array<uint8_t, 256> regs{};
	};
	class Ide : public PciIde {
	public:
		Ide(const Clock &clock, unsigned channel);
	};

	IsaBus &isa_;
	Subtractive subtractive_;
	Companion companion_;
	std::array<Ide, 2> ide_;
	IsaDma dma_;
};

} // namespace sim

#endif
