// A bus of 1 MB of RAM and nothing else, for tests that run the CPU on a few words.
#ifndef TESTS_SIM_CPU_RAM_BUS_H
#define TESTS_SIM_CPU_RAM_BUS_H

#include <vector>

#include "dev/device.h"

class RamBus : public sim::Bus {
public:
	RamBus() : mem(1 << 20)
	{
		ram = mem.data();
		ram_size = (uint32_t)mem.size();
	}
	bool read(uint32_t, unsigned, uint64_t &) override { return false; }
	bool write(uint32_t, unsigned, uint64_t) override { return false; }
	uint32_t irq_inputs() const override { return 0; }
	std::vector<uint8_t> mem;
};

#endif
