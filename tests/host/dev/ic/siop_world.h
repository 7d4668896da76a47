// The 53c8xx driver over the simulator's 53c810a on its SCSI bus: the chip's registers
// behind a bus-space tag, host memory as an arena the chip reaches by PCI memory cycles
// (DMA memory and data buffers come from it, bus address = arena base + offset), the
// driver attached as the PCI front end would, and a recording mid layer (transfers done,
// freezes, callouts, events). run() lets simulated time pass and calls siop_intr
// whenever the chip's interrupt line is up. One world at a time. Include after system
// and GoogleTest headers.
#ifndef TESTS_HOST_DEV_IC_SIOP_WORLD_H
#define TESTS_HOST_DEV_IC_SIOP_WORLD_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/device.h"
#include "sim/dev/pci.h"
#include "sim/dev/scsi_bus.h"
#include "sim/dev/siop53c810.h"
#include "dev/ic/siopvar.h"

namespace siopworld {

constexpr uint32_t kArenaBase = 0x01000000;	// bus address of the arena's first byte
constexpr uint32_t kArenaSize = 4u << 20;
constexpr uint32_t kBar = 0x10000000;		// the chip's memory BAR

struct Arena : sim::PciTarget {
	std::vector<uint8_t> ram = std::vector<uint8_t>(kArenaSize);
	uint32_t next = 0;	// bump allocator
	bool mem_read(uint32_t a, unsigned size, uint64_t &v) override;
	bool mem_write(uint32_t a, unsigned size, uint64_t v) override;
	// Aligned bytes of the arena; freed only with the world.
	uint8_t *alloc(uint32_t size, uint32_t align = 8);
	uint32_t bus(const void *p) const { return kArenaBase + (uint32_t)((const uint8_t *)p - ram.data()); }
	bool holds(const void *p, size_t n) const
	{
		return (const uint8_t *)p >= ram.data() && (const uint8_t *)p + n <= ram.data() + ram.size();
	}
};

struct IrqProbe : sim::IrqLine {
	bool level = false;
	void set(bool l) override { level = l; }
};

// A transfer as the mid layer would hand it over, with its peripheral.
struct Xfer {
	vx::scsipi_periph periph{};
	vx::scsipi_xfer xs{};
	uint8_t cdb[16] = {};
	uint8_t *data = nullptr;
	int done = 0;		// times scsipi_done saw it
};

class World {
public:
	World();
	~World();

	sim::Clock clock;
	sim::PciBus pci;
	Arena mem;
	sim::ScsiBus scsi;
	IrqProbe line;
	sim::Siop53c810 chip{clock, pci, scsi, &line};
	vx::siop_softc sc;
	vx::bus_space_tag regs{};
	vx::mips_bus_dma_tag dmat{};

	// Largest segment a data map load makes (smaller values give more descriptors).
	uint32_t seg_max = 0x10000;

	// Mid layer records.
	std::vector<vx::scsipi_xfer *> done;
	int frozen = 0;
	struct Callout {
		void (*fn)(void *) = nullptr;
		void *arg = nullptr;
		int ticks = 0;
		bool armed = false;
	};
	std::map<vx::callout *, Callout> callouts;
	std::map<std::pair<int, int>, bool> periphs;	// present for scsipi_lookup_periph
	std::map<vx::scsipi_xfer *, Xfer *> by_xs;

	// The driver attached (siop_attach and one block of commands); `tweak` may change
	// what the front end filled in (clock, features) before.
	void attach(const std::function<void(vx::siop_softc &)> &tweak = {});
	// A transfer of `len` bytes (data in the arena); `in` reads.
	Xfer *xfer(int target, int lun, std::vector<uint8_t> cdb, uint32_t len, bool in, uint32_t control = 0);
	void submit(Xfer *x);
	// Simulated time passes and interrupts are served until pred() holds, the chip
	// stops with nothing to do, or `limit` interrupts were served. Returns pred().
	bool run(const std::function<bool()> &pred, int limit = 20000);
	bool run_all(std::initializer_list<Xfer *> xs);
	// Lets simulated time pass by `ns` (targets waiting to reselect may come in).
	void idle(uint64_t ns);
	// Fires the armed timeout callout of a transfer.
	bool fire_timeout(Xfer *x);
	int intr_calls = 0;

	uint8_t reg(unsigned off);
	void set_reg(unsigned off, uint8_t v);
	uint32_t script_addr() const { return (uint32_t)sc.sc_c.sc_scriptaddr; }
	vx::siop_target *target(int t) { return (vx::siop_target *)sc.sc_c.targets[t]; }

private:
	std::vector<std::unique_ptr<Xfer>> xfers_;
};

World *current();

// Scratch disk images in /tmp, removed with the set.
struct Images {
	std::vector<std::string> paths;
	~Images();
	std::string make(uint32_t blocks, uint8_t seed);
};

} // namespace siopworld

#endif
