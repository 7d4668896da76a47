// Helpers for device registers reached a byte at a time (ISA ports, PCI configuration
// space): wider accesses are composed little-endian from consecutive byte registers.
#ifndef SIM_DEV_BYTE_REGS_H
#define SIM_DEV_BYTE_REGS_H

#include <array>
#include <cstdint>

#include "device.h"

namespace sim {

// A device whose registers are bytes at consecutive offsets.
class ByteDevice : public Device {
public:
	bool read(uint32_t offset, unsigned size, uint64_t &value) override
	{
		value = 0;
		for (unsigned i = 0; i < size; i++)
			value |= (uint64_t)read8(offset + i) << (8 * i);
		return true;
	}
	bool write(uint32_t offset, unsigned size, uint64_t value) override
	{
		for (unsigned i = 0; i < size; i++)
			write8(offset + i, (uint8_t)(value >> (8 * i)));
		return true;
	}
	virtual uint8_t read8(uint32_t offset) = 0;
	virtual void write8(uint32_t offset, uint8_t value) = 0;
};

// A block of N byte registers with per-bit write masks and write-one-to-clear bits, the
// shape of a PCI configuration header and of most bridge register blocks.
template <unsigned N>
class RegFile {
public:
	uint8_t get8(unsigned off) const { return off < N ? bytes_[off] : 0; }
	uint32_t get(unsigned off, unsigned size) const
	{
		uint32_t v = 0;
		for (unsigned i = 0; i < size; i++)
			v |= (uint32_t)get8(off + i) << (8 * i);
		return v;
	}
	// Sets the stored value regardless of the masks (reset values, hardware status).
	void init(unsigned off, unsigned size, uint32_t v)
	{
		for (unsigned i = 0; i < size && off + i < N; i++)
			bytes_[off + i] = (uint8_t)(v >> (8 * i));
	}
	void writable(unsigned off, unsigned size, uint32_t mask)
	{
		for (unsigned i = 0; i < size && off + i < N; i++)
			wmask_[off + i] = (uint8_t)(mask >> (8 * i));
	}
	void w1c(unsigned off, unsigned size, uint32_t mask)
	{
		for (unsigned i = 0; i < size && off + i < N; i++)
			w1c_[off + i] = (uint8_t)(mask >> (8 * i));
	}
	// A bus write: writable bits take the new value, write-one-to-clear bits written as 1
	// are cleared, everything else keeps its value.
	void put8(unsigned off, uint8_t v)
	{
		if (off >= N)
			return;
		uint8_t b = (uint8_t)((bytes_[off] & ~wmask_[off]) | (v & wmask_[off]));
		bytes_[off] = (uint8_t)(b & ~(v & w1c_[off]));
	}
	void put(unsigned off, unsigned size, uint32_t v)
	{
		for (unsigned i = 0; i < size; i++)
			put8(off + i, (uint8_t)(v >> (8 * i)));
	}
	void set_bits(unsigned off, unsigned size, uint32_t bits) { init(off, size, get(off, size) | bits); }

private:
	std::array<uint8_t, N> bytes_{};
	std::array<uint8_t, N> wmask_{};
	std::array<uint8_t, N> w1c_{};
};

} // namespace sim

#endif
