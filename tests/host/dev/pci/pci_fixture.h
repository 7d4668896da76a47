/*
 * PCI fixtures for host tests: functions built from a description (header words, BAR
 * sizes, a capability chain, bridge windows) plugged into the simulator's PCI bus
 * models, and a host chipset record whose configuration entries reach them by tag.
 * A bridge is the simulator's PCI-PCI bridge model over a described type-1 header, so
 * configuration cycles for a bus behind it follow its bus-number register.
 */
#ifndef TESTS_HOST_DEV_PCI_PCI_FIXTURE_H
#define TESTS_HOST_DEV_PCI_PCI_FIXTURE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/pci.h"
#include "sim/dev/pci_bridge.h"

#include "dev/pci/pcivar.h"

namespace pcifix {

enum class BarKind { Io, Io16, Mem32, Mem1M, Mem64, Mem64Pref, MemPref };

struct BarDesc {
	uint8_t		reg;
	uint64_t	size;	/* a power of two; 0 = not implemented */
	BarKind		kind;
	uint64_t	base = 0;	/* initial address */
};

struct CapDesc {
	uint8_t		offset;
	uint8_t		id;
	uint32_t	upper = 0;	/* bits 16-31 of the first dword */
	std::vector<uint32_t> more;	/* dwords after the first, read/write */
	int		next = -1;	/* -1: the following entry's offset, or 0 for the last */
};

struct FnDesc {
	uint16_t	vendor = 0x1234;
	uint16_t	device = 0x5678;
	uint32_t	class_reg = 0;	/* class << 24 | subclass << 16 | interface << 8 | rev */
	uint8_t		header = 0;	/* header type bits 0-6 */
	bool		multifn = false;
	uint16_t	command = 0;
	uint16_t	status = 0;
	uint8_t		cacheline = 0, lattimer = 0, bist = 0;
	uint8_t		pin = 0, line = 0, min_gnt = 0, max_lat = 0;
	std::vector<BarDesc> bars;
	std::vector<CapDesc> caps;
	int		cap_ptr = -1;	/* -1: the first capability's offset */
	bool		io32 = true;	/* bridge: 32-bit I/O decoding */
	bool		pref64 = false;	/* bridge: 64-bit prefetchable decoding */
	std::map<uint8_t, uint32_t> words;	/* raw initial words */
	std::map<uint8_t, uint32_t> writable;	/* raw writable masks */
};

/* A function whose registers are words with writable masks; every write is logged. */
class Function : public sim::PciFunction {
public:
	explicit Function(const FnDesc &d);
	uint32_t config_read(uint8_t reg) override;
	void config_write(uint8_t reg, uint32_t value, uint8_t byte_enables) override;

	uint32_t word(uint8_t reg) const { return value_[reg / 4]; }
	void set_word(uint8_t reg, uint32_t v) { value_[reg / 4] = v; }
	void set_writable(uint8_t reg, uint32_t m) { wmask_[reg / 4] = m; }
	/* Registers written, in order. */
	std::vector<std::pair<uint8_t, uint32_t>> writes;
	bool written(uint8_t reg) const;
	/* Runs after a write is stored (a device's side effects). */
	std::function<void(Function &, uint8_t reg, uint32_t value)> on_write;
	/* Runs before a read answers. */
	std::function<void(Function &, uint8_t reg)> on_read;
	const FnDesc desc;

private:
	uint32_t value_[64] = {};
	uint32_t wmask_[64] = {};
};

/* Buses, bridges and the host chipset record. */
class Host {
public:
	Host();
	~Host();
	/* Plugs a function into bus (0 = root, or a bus created by bridge()). */
	Function &add(int bus, int dev, int fn, const FnDesc &d);
	/* A PCI-PCI bridge on bus at dev/fn with a bus of its own behind it; answers the
	   handle of that bus for add(). */
	int bridge(int bus, int dev, int fn, FnDesc d = {});
	Function *at(int bushandle, int dev, int fn);

	vx::pci_chipset_tag_t pc() { return &pc_; }
	int maxdevs = 32;
	/* conf_interrupt calls: {bus, dev, pin, swiz}. */
	std::vector<std::vector<int>> intr_calls;
	int intr_line = 0;	/* what conf_interrupt sets */
	/* Every configuration access: 'r' or 'w', tag, register. */
	struct Access { char op; uint32_t tag; int reg; };
	std::vector<Access> accesses;

	/* The function a tag reaches now, or null (master abort). */
	sim::PciFunction *route(uint32_t tag);

private:
	struct Bus {
		sim::PciBus own;
		sim::PciBus *bus = &own;	/* a bridge's secondary bus, or own */
		Function *fns[32][8] = {};
	};
	std::vector<std::unique_ptr<Function>> functions_;
	std::vector<std::unique_ptr<sim::PciBridge>> bridges_;
	std::vector<std::unique_ptr<Bus>> buses_;
	vx::vorir_pci_chipset pc_{};
};

/* A bridge's usual description (class 6/4, header type 1). */
FnDesc bridge_desc();

/* Captures the console from here on. */
std::string take_console();

} // namespace pcifix

#endif
