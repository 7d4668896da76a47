// The earliest next event of a set of devices, for the buses and boards that pass
// accesses and ticks on: the values of devices whose events follow their accesses are
// kept and taken again only after an access to that device, a tick, or a change of
// device_event_epoch; the others are asked every time. D is anything with Device's
// next_event(), events_follow_accesses() and passes_accesses_on() (a PCI function too).
#ifndef SIM_DEV_EVENT_CACHE_H
#define SIM_DEV_EVENT_CACHE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device.h"

namespace sim {

template <typename D> class BasicEventCache {
public:
	void add(D *dev)
	{
		for (const Kept &k : kept_)
			if (k.dev == dev)
				return;
		for (D *d : asked_)
			if (d == dev)
				return;
		if (dev->events_follow_accesses())
			kept_.push_back(Kept{dev, UINT64_MAX, dev->passes_accesses_on()});
		else
			asked_.push_back(dev);
		epoch_ = 0;
	}
	uint64_t next_event() const
	{
		if (epoch_ != device_event_epoch)
			refresh();
		else if (min_stale_)
			update_min();
		uint64_t t = min_;
		for (const D *d : asked_)
			if (uint64_t e = d->next_event(); e < t)
				t = e;
		return t;
	}
	// After a read or write that reached `dev`. True when the access changed no other
	// device's event and dev's is kept: `next` is then its new next event. Reports in
	// device_access_report.
	bool accessed(const D *dev, uint64_t &next)
	{
		if (last_ >= kept_.size() || kept_[last_].dev != dev) {
			last_ = 0;
			while (last_ < kept_.size() && kept_[last_].dev != dev)
				last_++;
			if (last_ == kept_.size()) {
				device_access_report.unknown = true;
				return false;
			}
		}
		Kept &k = kept_[last_];
		uint64_t old = k.next;
		next = k.next = dev->next_event();
		if (next < device_access_report.lowest)
			device_access_report.lowest = next;
		if (next <= min_)
			min_ = next;
		else if (old == min_)
			min_stale_ = true;	// it may have been the earliest: look again when asked
		return !k.forwards;
	}
	// After ticks: anything may have moved.
	void refresh() const
	{
		for (Kept &k : kept_)
			k.next = k.dev->next_event();
		update_min();
		epoch_ = device_event_epoch;
	}

private:
	struct Kept {
		D *dev;
		uint64_t next;
		bool forwards;
	};
	void update_min() const
	{
		uint64_t t = UINT64_MAX;
		for (const Kept &k : kept_)
			if (k.next < t)
				t = k.next;
		min_ = t;
		min_stale_ = false;
	}
	mutable std::vector<Kept> kept_;
	std::vector<D *> asked_;
	mutable uint64_t min_ = UINT64_MAX;
	mutable bool min_stale_ = false;
	mutable uint64_t epoch_ = 0;
	size_t last_ = 0;		// the entry accessed last
};

using EventCache = BasicEventCache<Device>;

} // namespace sim

#endif
