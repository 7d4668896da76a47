// The ISA side of the PCI-ISA bridge: the 64 KB port space and the 16 MB memory space,
// and the sixteen interrupt request lines.
#ifndef SIM_DEV_ISA_H
#define SIM_DEV_ISA_H

#include <array>
#include <cstdint>

#include "address_map.h"
#include "device.h"
#include "irq.h"

namespace sim {

// Nothing drives the data lines for an address no card decodes, so reads float high (all
// ones) and writes vanish; the bus never signals an error.
class IsaBus {
public:
	static constexpr uint32_t kPorts = 0x10000;
	static constexpr uint32_t kMemory = 0x1000000;

	void map_ports(uint16_t base, uint32_t count, Device *dev) { ports_.map(base, count, dev); }
	void map_memory(uint32_t base, uint32_t size, Device *dev) { memory_.map(base, size, dev); }

	// Accesses from the bridge. An access wider than the claiming card's range is split
	// into byte cycles, each decoded on its own.
	uint64_t io_read(uint32_t port, unsigned size) { return access_read(ports_, port, size); }
	void io_write(uint32_t port, unsigned size, uint64_t value) { access_write(ports_, port, size, value); }
	uint64_t mem_read(uint32_t addr, unsigned size) { return access_read(memory_, addr, size); }
	void mem_write(uint32_t addr, unsigned size, uint64_t value) { access_write(memory_, addr, size, value); }

	// The route of a byte cycle to a port (see DeviceRoute).
	bool io_route(uint32_t port, DeviceRoute &r)
	{
		if (port >= kPorts || !ports_.route(port, r))
			return false;
		r.cycle_ns += kIsaCycleNs;
		return true;
	}

	// Time passes for the cards.
	uint64_t next_event() const;
	void tick(uint64_t now);

private:
	static uint64_t access_read(AddressMap &m, uint32_t addr, unsigned size);
	static void access_write(AddressMap &m, uint32_t addr, unsigned size, uint64_t value);
	AddressMap ports_;
	AddressMap memory_;
};

// The sixteen ISA interrupt request lines. Each is a wired-OR of its drivers (cards and
// the host-side control) and goes wherever the board wires it.
class IsaIrqLines {
public:
	IrqLine *pin(unsigned line) { return lines_.at(line).pin(); }
	void connect(unsigned line, IrqLine *target) { lines_.at(line).connect(target); }
	// The host-side control: drive a line as if a card did.
	void force(unsigned line, bool level);
	bool level(unsigned line) const { return lines_.at(line).level(); }

private:
	std::array<WiredOr, 16> lines_;
	std::array<IrqLine *, 16> host_{};
};

} // namespace sim

#endif
