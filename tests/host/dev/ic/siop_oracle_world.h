// The 53c8xx driver on the simulator's 53c810a: the chip at PCI device 1 on a SCSI bus,
// its registers reached through a bus-space tag, and host memory reached through a DMA
// tag whose every loaded segment is a window of its own in the chip's bus address space
// (a buffer is cut at each 4 KB host page, and each piece lands at a separate bus
// address, so a transfer spans several data descriptors). An unloaded window is gone:
// a late access by the chip is counted as a stray. A chip write into a command's DMA
// area anywhere but its message-in buffer, and into its status byte other than by the
// status phase's move, is counted too.
//
// The driver is attached as the PCI front end attaches it (the chip's product row, the
// front end's reset step, then siop_attach). step() runs the interrupt routine while the
// chip's line is up, else moves simulated time to the chip's next event.
//
// Include after system and GoogleTest headers, and after sim/ headers.
#ifndef TESTS_HOST_DEV_IC_SIOP_ORACLE_WORLD_H
#define TESTS_HOST_DEV_IC_SIOP_ORACLE_WORLD_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/dev/pci.h"
#include "sim/dev/scsi_bus.h"
#include "sim/dev/siop53c810.h"

#include "dev/ic/siopvar.h"

namespace sioporacle {

struct Line : sim::IrqLine {
	bool level = false;
	void set(bool l) override { level = l; }
};

class World : public sim::PciTarget {
public:
	static constexpr uint32_t kBar = 0xf0000000;	// the chip's memory BAR

	World();
	~World() override;
	World(const World &) = delete;
	World &operator=(const World &) = delete;

	// The product row of the chip, the register mapping and DMA tag, siop_attach; and
	// one block of commands as the mid layer's first request grows it.
	void attach();
	// The interrupt routine when the line is up; else the chip's next event. False when
	// neither: the chip waits for the driver.
	bool step();

	// Host memory as the chip reaches it.
	bool mem_read(uint32_t addr, unsigned size, uint64_t &value) override;
	bool mem_write(uint32_t addr, unsigned size, uint64_t value) override;

	// Bookkeeping the checks read.
	size_t maps_alive() const { return maps_.size(); }
	size_t maps_loaded() const;
	size_t windows() const { return windows_.size(); }
	// Accesses outside every window, and chip writes into a command area outside its
	// message-in buffer and status byte.
	std::vector<std::string> strays;
	// Interrupt routine calls that found an interrupt.
	uint64_t interrupts = 0;

	sim::Clock clock;
	sim::PciBus pci;
	sim::ScsiBus scsi;
	Line line;
	sim::Siop53c810 chip{clock, pci, scsi, &line};
	vx::bus_space_tag regs{};
	vx::mips_bus_dma_tag dmat{};
	vx::siop_softc sc;

	// The DMA tag's operations (C callbacks reach the world through a pointer).
	struct Window {
		uint32_t bus;
		uint32_t len;
		uint8_t *host;
		bool dmamem;
	};
	std::map<uint32_t, Window> windows_;	// by bus address
	std::set<vx::bus_dmamap_t> maps_;
	std::map<vx::bus_dmamap_t, std::vector<uint32_t>> loads_;	// windows a load made
	uint32_t next_bus_ = 0x00100000;
	uint32_t place(uint8_t *host, uint32_t len, bool dmamem);
	Window *find(uint32_t addr, unsigned size);
	void check_write(uint32_t addr, unsigned size);
};

// The world the bus-space and DMA callbacks act on.
extern World *g_world;

} // namespace sioporacle

#endif
