/*
 * Carries bridge accesses to the port and memory maps, falling back to byte cycles when the full
 * width is not claimed, and lets the host drive interrupt lines.
 */
#include "isa.h"

namespace sim {

uint64_t IsaBus::access_read(AddressMap &m, uint32_t addr, unsigned size)
{
	uint64_t v;
	device_cycle_ns += kIsaCycleNs;
	if (m.read(addr, size, v))
		return v;
	if (size == 1)
		return 0xff;
	v = 0;
	// The refused full-width try already paid for one cycle, so a 4-byte split costs four in all.
	device_cycle_ns += (size - 1) * kIsaCycleNs;	// byte cycles
	for (unsigned i = 0; i < size; i++) {
		uint64_t b;
		if (!m.read(addr + i, 1, b))
			b = 0xff;
		v |= (b & 0xff) << (8 * i);
	}
	return v;
}

void IsaBus::access_write(AddressMap &m, uint32_t addr, unsigned size, uint64_t value)
{
	device_cycle_ns += kIsaCycleNs;
	if (m.write(addr, size, value) || size == 1)
		return;
	device_cycle_ns += (size - 1) * kIsaCycleNs;	// byte cycles
	for (unsigned i = 0; i < size; i++)
		m.write(addr + i, 1, (value >> (8 * i)) & 0xff);
}

uint64_t IsaBus::next_event() const
{
	uint64_t a = ports_.next_event(), b = memory_.next_event();
	return a < b ? a : b;
}

void IsaBus::tick(uint64_t now)
{
	ports_.tick(now);
	memory_.tick(now);
}

void IsaIrqLines::force(unsigned line, bool level)
{
	// One driver per line is made on first use and kept, since each pin() call adds another.
	IrqLine *&p = host_.at(line);
	if (!p)
		p = lines_.at(line).pin();
	p->set(level);
}

} // namespace sim
