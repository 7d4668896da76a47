/*
 * Routes bus accesses to the device mapped at an address. map() keeps the ranges disjoint and
 * sorted, find() relies on both to pick a single candidate, and read(), write() and route() go
 * through find(). After a device access or a tick the event cache is told, since a device's next
 * event may have moved.
 */
#include "address_map.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

void AddressMap::map(uint32_t base, uint32_t size, Device *dev)
{
	// Held in 64 bits so a mapping that reaches the top of the address space does not wrap: base
	// 0xffff0000 with size 0x10000 ends at 0x100000000.
	uint64_t end = (uint64_t)base + size;
	for (const Range &r : ranges_)
		if (base < r.end && r.base < end)
			throw std::logic_error("AddressMap: overlapping mappings");
	ranges_.push_back({base, end, dev});
	last_ = 0;
	++device_route_epoch;
	events_.add(dev);
	std::sort(ranges_.begin(), ranges_.end(), [](const Range &a, const Range &b) { return a.base < b.base; });
}

Device *AddressMap::find(uint32_t addr, unsigned size, uint32_t &offset) const
{
	if (last_ < ranges_.size()) {
		const Range &r = ranges_[last_];
		if (addr >= r.base && (uint64_t)addr + size <= r.end) {
			offset = addr - r.base;
			return r.dev;
		}
	}
	// Finds the first range based above addr, which leaves the one before it as the sole
	// candidate. With ranges at 0x1000 and 0x3000, address 0x2fff is tested against the first.
	auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
	    [](uint32_t a, const Range &r) { return a < r.base; });
	if (it == ranges_.begin())
		return nullptr;
	--it;
	if ((uint64_t)addr + size > it->end)
		return nullptr;
	offset = addr - it->base;
	last_ = (size_t)(it - ranges_.begin());
	return it->dev;
}

bool AddressMap::read(uint32_t addr, unsigned size, uint64_t &value)
{
	uint32_t off;
	Device *d = find(addr, size, off);
	if (!d)
		return false;
	bool ok = d->read(off, size, value);
	uint64_t next;
	events_.accessed(d, next);
	return ok;
}

bool AddressMap::write(uint32_t addr, unsigned size, uint64_t value)
{
	uint32_t off;
	Device *d = find(addr, size, off);
	if (!d)
		return false;
	bool ok = d->write(off, size, value);
	uint64_t next;
	events_.accessed(d, next);
	return ok;
}

bool AddressMap::route(uint32_t addr, DeviceRoute &r)
{
	uint32_t off;
	Device *d = find(addr, 1, off);
	if (!d || !d->events_follow_accesses() || d->passes_accesses_on())
		return false;
	r.leaf = d;
	r.offset = off;
	r.map = this;
	return true;
}

uint64_t AddressMap::next_event() const
{
	return events_.next_event();
}

void AddressMap::tick(uint64_t now)
{
	for (const Range &r : ranges_)
		if (r.dev->next_event() <= now)
			r.dev->tick(now);
	events_.refresh();
}

} // namespace sim
