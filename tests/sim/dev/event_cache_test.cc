// Next events kept between accesses: a kept device is asked again after its own access
// and after ticks, an asked one every time, and a bridge's access is not a leaf access.
#include <gtest/gtest.h>

#include "sim/dev/address_map.h"
#include "sim/dev/event_cache.h"

using namespace sim;

namespace {

// A device whose next event is what was last written to it.
class Timer : public Device {
public:
	explicit Timer(bool kept, bool forwards = false) : kept_(kept), forwards_(forwards) {}
	bool read(uint32_t, unsigned, uint64_t &v) override { v = next; return true; }
	bool write(uint32_t, unsigned, uint64_t v) override { next = v; return true; }
	void tick(uint64_t now) override { ticks++; next = UINT64_MAX; }
	uint64_t next_event() const override { return next; }
	bool events_follow_accesses() const override { return kept_; }
	bool passes_accesses_on() const override { return forwards_; }
	uint64_t next = UINT64_MAX;
	int ticks = 0;

private:
	bool kept_, forwards_;
};

} // namespace

TEST(EventCache, KeptValuesFollowAccessesAndTicks)
{
	AddressMap m;
	Timer kept(true), asked(false);
	m.map(0x10, 4, &kept);
	m.map(0x20, 4, &asked);
	EXPECT_EQ(m.next_event(), UINT64_MAX);
	ASSERT_TRUE(m.write(0x10, 4, 500));
	EXPECT_EQ(m.next_event(), 500u) << "taken again after the device's own access";
	asked.next = 300;	// not through the map: an asked device is asked every time
	EXPECT_EQ(m.next_event(), 300u);
	asked.next = UINT64_MAX;
	ASSERT_TRUE(m.write(0x10, 4, 900));	// moved later: the kept value follows
	EXPECT_EQ(m.next_event(), 900u);
	m.tick(900);
	EXPECT_EQ(kept.ticks, 1);
	EXPECT_EQ(m.next_event(), UINT64_MAX) << "taken again after the tick";
	kept.next = 50;		// behind the map's back: seen only once the epoch moves
	EXPECT_EQ(m.next_event(), UINT64_MAX);
	++device_event_epoch;
	EXPECT_EQ(m.next_event(), 50u);
}

TEST(EventCache, OnlyALeafAccessSettlesForTheDevice)
{
	EventCache c;
	Timer leaf(true), bridge(true, true), other(false);
	c.add(&leaf);
	c.add(&bridge);
	c.add(&other);
	c.add(&leaf);		// once only
	uint64_t next = 0;
	leaf.next = 70;
	EXPECT_TRUE(c.accessed(&leaf, next));
	EXPECT_EQ(next, 70u);
	EXPECT_FALSE(c.accessed(&bridge, next)) << "what is behind a bridge may have moved";
	EXPECT_FALSE(c.accessed(&other, next)) << "an asked device gives no value";
	other.next = 40;
	EXPECT_EQ(c.next_event(), 40u);
}
