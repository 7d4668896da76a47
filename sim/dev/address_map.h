// An address decoder: devices mapped at [base, base + size) receive accesses relative to
// their base; an address no mapping claims answers false (a bus error for the CPU, a
// master abort or a floating bus for a bridge, as the owner decides).
#ifndef SIM_DEV_ADDRESS_MAP_H
#define SIM_DEV_ADDRESS_MAP_H

#include <cstdint>
#include <vector>

#include "device.h"
#include "event_cache.h"

namespace sim {

class AddressMap : public Device {
public:
	// Mappings must not overlap; an access is passed on only when it lies wholly inside
	// one mapping.
	void map(uint32_t base, uint32_t size, Device *dev);
	bool read(uint32_t addr, unsigned size, uint64_t &value) override;
	bool write(uint32_t addr, unsigned size, uint64_t value) override;
	// Time passes for every mapped device: the earliest event of any of them, and tick()
	// for each one whose event is due.
	uint64_t next_event() const override;
	void tick(uint64_t now) override;
	// The device that claims addr, with the offset into it; null when none does.
	Device *find(uint32_t addr, unsigned size, uint32_t &offset) const;
	// The route of a byte access at addr when a kept leaf takes it; what a route's user
	// calls after the leaf's access, as read() and write() do; the leaf's new next event.
	bool route(uint32_t addr, DeviceRoute &r) override;
	uint64_t leaf_accessed(const Device *leaf)
	{
		uint64_t next = 0;	// not kept: anything may be due
		events_.accessed(leaf, next);
		return next;
	}

private:
	struct Range {
		uint32_t base;
		uint64_t end; // exclusive
		Device *dev;
	};
	std::vector<Range> ranges_;
	mutable size_t last_ = 0;	// the range found last (a polling loop hits it again)
	EventCache events_;
};

} // namespace sim

#endif
