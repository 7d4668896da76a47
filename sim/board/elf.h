// Loading an ELF32 little-endian MIPS executable into simulated RAM, and its symbols for
// symbolised stops.
#ifndef SIM_BOARD_ELF_H
#define SIM_BOARD_ELF_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Symbols {
public:
	void add(uint32_t addr, uint32_t size, std::string name);
	// Sort after adding; addresses at or above `end` (the image's end) have no name.
	void finish(uint32_t end = UINT32_MAX);
	// "name+0x1c" for the closest symbol at or below addr (within its size when known),
	// or "" when there is none.
	std::string lookup(uint32_t addr) const;
	// Address of a symbol by name; false when absent.
	bool find(const std::string &name, uint32_t &addr) const;
	size_t size() const { return syms_.size(); }

private:
	struct Sym {
		uint32_t addr, size;
		std::string name;
	};
	std::vector<Sym> syms_;
	uint32_t end_ = UINT32_MAX;
};

struct ElfImage {
	uint32_t entry = 0;
	uint32_t low = 0, high = 0;	// physical extent of the loaded segments
	Symbols symbols;
};

// Loads the PT_LOAD segments (KSEG0/KSEG1 addresses become physical) into ram and
// clears their uninitialised parts. Returns false with a message on a bad file or a
// segment outside RAM.
bool load_elf(const std::string &path, uint8_t *ram, uint32_t ram_size, ElfImage &out,
	      std::string &error);

} // namespace sim

#endif
