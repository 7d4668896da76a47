// PCI bus 0: targets that claim memory and I/O cycles, configuration headers with sizable
// base-address registers, and the bus that routes cycles between them. A function plugs in
// at a device and function number; the host bridge and the subtractive-decode ISA bridge
// register themselves as the targets of last resort.
#ifndef SIM_DEV_PCI_H
#define SIM_DEV_PCI_H

#include <array>
#include <cstdint>
#include <vector>

#include "byte_regs.h"
#include "device.h"
#include "event_cache.h"

namespace sim {

// Something that may claim PCI memory and I/O cycles (answers false when it does not).
class PciTarget {
public:
	virtual ~PciTarget() = default;
	virtual bool mem_read(uint32_t addr, unsigned size, uint64_t &value) { return false; }
	virtual bool mem_write(uint32_t addr, unsigned size, uint64_t value) { return false; }
	virtual bool io_read(uint32_t addr, unsigned size, uint64_t &value) { return false; }
	virtual bool io_write(uint32_t addr, unsigned size, uint64_t value) { return false; }
	// True when a cycle it claims moves next events only through buses that report in
	// device_access_report. Otherwise the bus reports the move as unknown.
	virtual bool reports_accesses() const { return false; }
	// The route of a byte I/O cycle it takes (see DeviceRoute); false when not known.
	virtual bool io_route(uint32_t addr, DeviceRoute &r) { return false; }
};

// Addresses [base, end) of one space.
struct PciRange {
	uint32_t base;
	uint64_t end;
};

// Bumped whenever what a function decodes may have changed (its command register, a BAR,
// its programming interface): buses then rebuild their decode tables.
inline uint64_t pci_decode_epoch = 1;

// A PCI function: its configuration space (dword registers with byte enables) and the
// cycles it claims. Time passes for it through next_event()/tick() as for devices, with
// the same promise as Device::events_follow_accesses() when it answers true (accesses
// meaning the cycles it claims, its configuration cycles and its ticks).
class PciFunction : public PciTarget {
public:
	virtual uint32_t config_read(uint8_t reg) = 0;
	virtual void config_write(uint8_t reg, uint32_t value, uint8_t byte_enables) = 0;
	virtual uint64_t next_event() const { return UINT64_MAX; }
	virtual void tick(uint64_t now) {}
	virtual bool events_follow_accesses() const { return false; }
	bool passes_accesses_on() const { return false; }
	// Appends every range of the space (I/O or memory) in which the function may claim a
	// cycle now; outside them it claims none until pci_decode_epoch changes. The default
	// does not know, and the function is offered every cycle.
	virtual bool decode_ranges(bool io, std::vector<PciRange> &out) const { return false; }
};

// A type-0 configuration header: identification, command/status (status errors are
// write-one-to-clear), cache line, latency, interrupt line/pin and up to six BARs. A BAR
// of size s (a power of two) keeps its low log2(s) address bits zero, so writing all ones
// reads back the size mask. A function claims cycles in its BARs while the command
// register enables the space; what it does with them is bar_read()/bar_write().
class PciHeader : public PciFunction {
public:
	PciHeader(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision,
	    bool multifunction = false, uint8_t interrupt_pin = 0);

	void add_io_bar(unsigned index, uint32_t size);
	void add_mem_bar(unsigned index, uint32_t size, bool prefetchable = false);

	uint32_t config_read(uint8_t reg) override;
	void config_write(uint8_t reg, uint32_t value, uint8_t byte_enables) override;

	bool mem_read(uint32_t addr, unsigned size, uint64_t &value) override;
	bool mem_write(uint32_t addr, unsigned size, uint64_t value) override;
	bool io_read(uint32_t addr, unsigned size, uint64_t &value) override;
	bool io_write(uint32_t addr, unsigned size, uint64_t value) override;
	// The enabled BARs of the space.
	bool decode_ranges(bool io, std::vector<PciRange> &out) const override;

	// Registers: the reset value and writable bits of device-specific ones.
	RegFile<256> &regs() { return regs_; }
	uint16_t command() const { return (uint16_t)regs_.get(0x04, 2); }

protected:
	// A cycle inside BAR index at offset off. Answering false leaves it unclaimed.
	virtual bool bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &value) { return false; }
	virtual bool bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t value) { return false; }

private:
	struct Bar {
		uint32_t size = 0; // 0: not implemented
		bool io = false;
	};
	bool bar_range(unsigned i, bool io, PciRange &r) const;
	bool hit(uint32_t addr, unsigned size, bool io, unsigned &bar, uint32_t &off) const;
	RegFile<256> regs_;
	std::array<Bar, 6> bars_{};
};

class PciBus {
public:
	static constexpr unsigned kDevices = 32, kFunctions = 8;

	void attach(unsigned device, unsigned function, PciFunction *f);
	PciFunction *function(unsigned device, unsigned function) const;
	// The host bridge's inbound windows (bus masters reaching memory) and the bridge that
	// takes every cycle nobody else claims.
	void set_host(PciTarget *t)
	{
		host_ = t;
		++device_route_epoch;
		to_subtractive_.epoch = 0;
	}
	void set_subtractive(PciTarget *t)
	{
		subtractive_ = t;
		++device_route_epoch;
		to_subtractive_.epoch = 0;
	}

	// Cycles from a master; false is a master abort. The initiator never claims its own
	// cycle.
	bool mem_read(uint32_t addr, unsigned size, uint64_t &value, const PciTarget *initiator);
	bool mem_write(uint32_t addr, unsigned size, uint64_t value, const PciTarget *initiator);
	bool io_read(uint32_t addr, unsigned size, uint64_t &value, const PciTarget *initiator);
	bool io_write(uint32_t addr, unsigned size, uint64_t value, const PciTarget *initiator);
	// The route of a byte I/O cycle from the initiator, when only the subtractive bridge
	// can take it (see DeviceRoute).
	bool io_route(uint32_t addr, const PciTarget *initiator, DeviceRoute &r);

	uint64_t next_event() const;
	void tick(uint64_t now);

private:
	// A stretch of one space and the functions (in attach order) that may claim a cycle
	// in it.
	struct Segment {
		uint32_t base;
		std::vector<PciFunction *> claimants;
	};
	template <typename F> bool route(bool io, uint32_t addr, const PciTarget *initiator, F &&claim);
	const Segment &segment(bool io, uint32_t addr);
	void rebuild_decode();
	std::array<std::array<PciFunction *, kFunctions>, kDevices> slots_{};
	std::vector<PciFunction *> functions_;
	BasicEventCache<PciFunction> events_;
	// Per space (0 memory, 1 I/O): segments sorted by base, the first at 0, and the one
	// found last.
	std::array<std::vector<Segment>, 2> decode_;
	std::array<size_t, 2> last_{};
	uint64_t decode_epoch_ = 0;
	PciTarget *host_ = nullptr;
	PciTarget *subtractive_ = nullptr;
	// The I/O segment last routed to the subtractive bridge because nobody else could
	// claim a cycle there from that initiator: [base, base + size), while the decode
	// table is the one of `epoch`.
	struct {
		uint64_t epoch = 0;
		uint32_t base = 0;
		uint64_t size = 0;
		const PciTarget *initiator = nullptr;
	} to_subtractive_;
	template <typename F> bool subtractive_io(uint32_t addr, const PciTarget *initiator, F &&claim);
};

} // namespace sim

#endif
