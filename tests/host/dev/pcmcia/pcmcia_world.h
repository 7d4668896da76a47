/*
 * The PC-Card world of the host tests: the simulator's ISA bus with the 82365 model and
 * its cards behind the kernel's I/O and memory tags and an ISA chipset, a clock that
 * runs the models, callouts and interrupts, an autoconfiguration stand-in that attaches
 * the bus and the front ends named by the test, and the socket event threads run to the
 * point where they wait for the next event.
 */
#ifndef TESTS_HOST_DEV_PCMCIA_WORLD_H
#define TESTS_HOST_DEV_PCMCIA_WORLD_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/i82365.h"
#include "sim/dev/irq.h"
#include "sim/dev/isa.h"
namespace sim {
class DiskImage;
}

#include "kern/device.h"
#include "machine/bus.h"
#include "dev/ic/i82365var.h"
#include "dev/isa/isavar.h"

namespace pcw {

using cfdata_t = struct vx::cfdata;

/* A sleep on the event queue with nothing queued: the thread has run as far as it can. */
struct Parked {};
struct Exited {};

struct Handler {
	int irq, type, level;
	int (*fn)(void *);
	void *arg;
};

struct World {
	World();
	~World();

	/* Time: one clock tick, or n of them; delay() runs the models for microseconds. */
	void tick();
	void ticks(int n);
	void run_us(uint64_t us);
	void interrupts();

	/* Attaches pcic0 at 0x3e0 (memory 0xd0000, 64 KB, no IRQ) and runs deferred work. */
	vx::pcic_softc *attach_pcic(int cf_flags = 0);
	/* Runs every event thread until each waits for its next event. */
	void run_threads();
	/* Card events through the model, then time for the poll and the threads. */
	void insert(unsigned socket, std::shared_ptr<sim::PcCard> card);
	void remove(unsigned socket) { insert(socket, nullptr); }
	void settle(int n = 60);
	/* A card disk of n bytes (a snapshot of a temporary file). */
	static std::shared_ptr<sim::DiskImage> image(size_t n);

	/* Drivers the autoconfiguration stand-in offers at an interface attribute: front
	 * ends to the bus's functions ("pcmcia"), PHY drivers to the front ends ("mii"). */
	void offer(const char *name, vx::cfattach *ca, const char *iattr = "pcmcia");
	vx::device *find(const std::string &xname) const;

	sim::Clock clock;
	sim::IsaBus isa;
	sim::IsaIrqLines irqs;
	sim::I82365 pcic;
	std::vector<std::unique_ptr<sim::FnIrqLine>> lines;
	std::vector<bool> edge = std::vector<bool>(16, false);
	std::vector<Handler *> handlers;
	std::vector<int> busy_irqs;	/* lines the chipset reports taken */
	vx::bus_space_tag iot{}, memt{};
	vx::isa_chipset_tag ic{};
	struct Thread {
		void (*fn)(void *);
		void *arg;
		std::string name;
		bool exited = false;
	};
	std::vector<Thread> threads;
	std::vector<std::pair<void (*)(void *), void *>> deferred;
	std::vector<std::pair<vx::device *, void (*)(vx::device *)>> intr_deferred;
	std::vector<vx::device *> devices;
	int pending = 0;
	int powerhooks = 0;
	vx::pcic_softc *sc = nullptr;
	/* I/O ports handed out by the tag's alloc, as [start, end). */
	std::vector<std::pair<unsigned long, unsigned long>> io_used;
	struct Offer {
		std::string name;
		std::string iattr;
		vx::cfattach *ca;
		std::unique_ptr<cfdata_t> cf;
		int units = 0;
	};
	std::vector<std::unique_ptr<Offer>> offers;
	bool in_thread = false;
	int pcmcia_units = 0;
};

extern World *g_world;

} // namespace pcw

#endif
