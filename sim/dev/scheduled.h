// Host-side actions that happen at given simulated times (an interrupt line raised by a
// test, a switch pressed): a device with no registers whose events run the actions.
#ifndef SIM_DEV_SCHEDULED_H
#define SIM_DEV_SCHEDULED_H

#include <cstdint>
#include <functional>
#include <map>

#include "device.h"

namespace sim {

class Scheduled : public Device {
public:
	// Runs f once simulated time reaches the cycle; actions due at the same cycle run in
	// the order they were added.
	void at(uint64_t cycle, std::function<void()> f)
	{
		actions_.emplace(cycle, std::move(f));
		++device_event_epoch;
	}

	bool read(uint32_t, unsigned, uint64_t &) override { return false; }
	bool write(uint32_t, unsigned, uint64_t) override { return false; }
	uint64_t next_event() const override { return actions_.empty() ? UINT64_MAX : actions_.begin()->first; }
	bool events_follow_accesses() const override { return true; }
	void tick(uint64_t now) override
	{
		while (!actions_.empty() && actions_.begin()->first <= now) {
			auto f = std::move(actions_.begin()->second);
			actions_.erase(actions_.begin());
			f();
		}
	}

private:
	std::multimap<uint64_t, std::function<void()>> actions_;
};

} // namespace sim

#endif
