// The callout wheel against a model: a fake tick source advances hardclock_ticks and runs
// the per-tick step and softclock, as hardclock does at base priority.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "machine/host.h"
#include "machine/standin_time.h"

#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/ksyms.h"

using namespace vx;

namespace {
// Drives the callout wheel one tick at a time and compares when handlers ran with when they were
// due. CalloutTest::tick moves hardclock_ticks and the fixture's own now together, then runs
// softclock if callout_hardclock asks for it; handlers append to fired. SetUp restarts the wheel
// with the counter at zero, and start_at may move the counter before anything is armed. Fixed
// schedules use Probe with probe_fire, while the random one uses RandomProbe with random_fire and
// keeps a Model in step. A probe contains its callout and is also the handler's argument, so it
// must not move while armed.
void probe_fire(void *arg);
// Has no name in ksyms_getname below, so the debugger listing prints it as a question mark.
void unnamed_handler(void *) {}
}

/* The one symbol this test's kernel knows. */
int vx::ksyms_getname(const char **mod, const char **sym, vaddr_t v, int)
{
	// Only the exact start address matches; on a miss the output pointers are left unwritten.
	if (v != reinterpret_cast<vaddr_t>(&probe_fire))
		return ENOENT;
	*mod = "vorlix";
	*sym = "probe_fire";
	return 0;
}

namespace {

struct Fired {
	int id;
	int64_t at;
};

struct CalloutTest : ::testing::Test {
	int64_t now = 0;		/* ticks since the fixture's start, never wraps */
	std::vector<Fired> fired;

	void SetUp() override
	{
		vxhost::reset();
		vxhost::time_standin_reset();
		callout_startup();
		hardclock_ticks = 0;
	}

	// Leaves now at zero, so expected ticks stay relative to the start wherever the counter
	// begins.
	void start_at(int ticks) { hardclock_ticks = ticks; }

	void tick()
	{
		// Added as unsigned so that INT_MAX steps to INT_MIN; signed overflow would be undefined.
		hardclock_ticks = (int)((uint32_t)hardclock_ticks + 1);
		now++;
		if (callout_hardclock())
			softclock(nullptr);
	}
	void run(int64_t n)
	{
		for (int64_t i = 0; i < n; i++)
			tick();
	}
};

struct Probe {
	CalloutTest *t;
	int id;
	struct callout c;
};

void
probe_fire(void *arg)
{
	auto *p = static_cast<Probe *>(arg);
	// Inside its handler a callout is already off the wheel and marked as fired, and it counts as
	// invoking until callout_ack.
	EXPECT_TRUE(callout_invoking(&p->c));
	EXPECT_TRUE(callout_expired(&p->c));
	EXPECT_FALSE(callout_pending(&p->c));
	callout_ack(&p->c);
	p->t->fired.push_back({p->id, p->t->now});
}

TEST_F(CalloutTest, ShortDelaysRunAtTheRightTick)
{
	// A delay of 0 cannot run in the current tick, so it behaves like 1. The values around 256
	// straddle the end of level 0.
	const struct { int delay; int64_t runs_at; } cases[] = {
		{0, 1}, {1, 1}, {2, 2}, {255, 255}, {256, 256}, {257, 257},
	};
	for (const auto &tc : cases) {
		// Each case needs a fresh wheel, but SetUp does not touch fired or now, so they are reset
		// by hand.
		SetUp();
		fired.clear();
		now = 0;
		Probe p{this, 1, {}};
		callout_init(&p.c);
		callout_reset(&p.c, tc.delay, probe_fire, &p);
		EXPECT_TRUE(callout_pending(&p.c));
		// The extra 300 ticks exceed one turn of 256 buckets, so a callout left behind would show
		// up as a second firing.
		run(tc.runs_at + 300);
		ASSERT_EQ(fired.size(), 1u) << "delay " << tc.delay;
		EXPECT_EQ(fired[0].at, tc.runs_at) << "delay " << tc.delay;
		EXPECT_FALSE(callout_invoking(&p.c));
	}
}

TEST_F(CalloutTest, RearmLaterStaysInPlaceAndRunsLate)
{
	Probe p{this, 1, {}};
	callout_init(&p.c);
	callout_reset(&p.c, 10, probe_fire, &p);
	run(5);
	callout_schedule(&p.c, 20);	/* due at 25 */
	run(30);
	ASSERT_EQ(fired.size(), 1u);
	EXPECT_EQ(fired[0].at, 25);
}

TEST_F(CalloutTest, RearmEarlierRunsEarly)
{
	Probe p{this, 1, {}};
	callout_init(&p.c);
	callout_reset(&p.c, 70000, probe_fire, &p);	/* filed on level 2 */
	run(3);
	callout_schedule(&p.c, 4);			/* due at 7 */
	// Runs past the old expiry at 70000 as well, to show that the first deadline is gone.
	run(70010);
	ASSERT_EQ(fired.size(), 1u);
	EXPECT_EQ(fired[0].at, 7);
}

TEST_F(CalloutTest, StopCancelsAndClearsFired)
{
	Probe p{this, 1, {}};
	callout_init(&p.c);
	callout_stop(&p.c);			/* harmless when idle */
	callout_reset(&p.c, 3, probe_fire, &p);
	run(3);
	ASSERT_EQ(fired.size(), 1u);
	// The fired mark outlasts the handler and is cleared by the next callout_reset.
	EXPECT_TRUE(callout_expired(&p.c));
	callout_reset(&p.c, 5, probe_fire, &p);
	EXPECT_FALSE(callout_expired(&p.c));
	callout_stop(&p.c);
	EXPECT_FALSE(callout_pending(&p.c));
	run(20);
	EXPECT_EQ(fired.size(), 1u);
}

TEST_F(CalloutTest, SameTickRunsInArmingOrder)
{
	Probe a{this, 1, {}}, b{this, 2, {}}, c{this, 3, {}};
	for (Probe *p : {&a, &b, &c})
		callout_init(&p->c);
	// Armed as 2, 1, 3 so that arming order differs from id order. A delay of 300 is filed above
	// level 0, and the order must survive from there.
	callout_reset(&b.c, 300, probe_fire, &b);
	callout_reset(&a.c, 300, probe_fire, &a);
	callout_reset(&c.c, 300, probe_fire, &c);
	run(301);
	ASSERT_EQ(fired.size(), 3u);
	EXPECT_EQ(fired[0].id, 2);
	EXPECT_EQ(fired[1].id, 1);
	EXPECT_EQ(fired[2].id, 3);
}

TEST_F(CalloutTest, NegativeDelayIsAnAssertion)
{
	Probe p{this, 1, {}};
	callout_init(&p.c);
	try {
		callout_reset(&p.c, -1, probe_fire, &p);
		FAIL() << "no assertion";
	} catch (const vxhost::Panic &e) {
		EXPECT_NE(std::string(e.what()).find("to_ticks >= 0"), std::string::npos);
	}
}

TEST(CalloutBucket, LevelBoundaries)
{
	const int now = 1000;
	// Ticks remaining, not the expiry itself, pick the level, and each upper bound is inclusive:
	// 256 is still level 0, 257 is level 1.
	const struct { int remaining; int level; } cases[] = {
		{1, 0}, {256, 0}, {257, 1}, {65536, 1}, {65537, 2},
		{16777216, 2}, {16777217, 3}, {INT_MAX, 3},
	};
	for (const auto &tc : cases) {
		int t = (int)((uint32_t)now + (uint32_t)tc.remaining);
		EXPECT_EQ(callout_bucket(t, now) / 256, tc.level) << tc.remaining;
	}
	EXPECT_EQ(callout_bucket(now + 5, now), (now + 5) & 0xff);
	// On level 1 the index is the second lowest byte of the expiry, here 0x03, giving bucket 259.
	EXPECT_EQ(callout_bucket(0x01020304, 0x01020304 - 300), 256 + 0x03);
}

TEST(CalloutBucket, LevelThreeIndexAfterTheWrap)
{
	/* An expiry past the wrap is negative as a signed value; its bucket stays on level 3. */
	const int now = INT_MAX - 100;
	const int t = (int)((uint32_t)now + 20000000u);
	ASSERT_LT(t, 0);
	int b = callout_bucket(t, now);
	EXPECT_GE(b, 768);
	EXPECT_LT(b, 1024);
	// The shift must be unsigned: the top byte here is 129, so the bucket is 897, where a signed
	// shift would give a negative index.
	EXPECT_EQ(b, 768 + (int)((uint32_t)t >> 24));
}

TEST_F(CalloutTest, JustBeforeTheWrap)
{
	// The counter wraps on the third tick, so both expiries lie beyond it.
	start_at(INT_MAX - 2);
	Probe a{this, 1, {}}, b{this, 2, {}};
	callout_init(&a.c);
	callout_init(&b.c);
	callout_reset(&a.c, 5, probe_fire, &a);
	callout_reset(&b.c, 300, probe_fire, &b);
	run(400);
	ASSERT_EQ(fired.size(), 2u);
	EXPECT_EQ(fired[0].at, 5);
	EXPECT_EQ(fired[1].at, 300);
}

/*
 * A seeded random schedule over all four levels, with the tick counter wrapping in the
 * middle and level-3 delays crossing it, against a model of when each callout is due.
 * Handlers sometimes re-arm themselves.
 */
struct Model {
	// An id has an entry exactly while its callout is armed; firing and stopping erase it.
	std::map<int, int64_t> due;	/* id -> tick it must run at */
	std::map<int, int> level;	/* id -> wheel level of its last delay */
	int fired_by_level[4] = {};
	int64_t wrap_at = -1;		/* the tick at which the counter wrapped */
	std::map<int, int64_t> armed_at;
	int level3_across_wrap = 0;
};

int
delay_level(int d)
{
	// Uses the same inclusive bounds that the LevelBoundaries test checks on callout_bucket.
	return d <= 256 ? 0 : d <= 65536 ? 1 : d <= 16777216 ? 2 : 3;
}

struct RandomProbe {
	CalloutTest *t;
	Model *m;
	std::mt19937 *rng;
	int id;
	struct callout c;
};

int
random_delay(std::mt19937 &rng)
{
	// Each level is equally likely, with ranges that meet without gaps: 0 to 256, 257 to 65536,
	// 65537 to 16777216, then up to 20777216.
	switch (rng() % 4) {
	case 0: return (int)(rng() % 257);
	case 1: return 257 + (int)(rng() % (65536 - 256));
	case 2: return 65537 + (int)(rng() % (16777216 - 65536));
	default: return 16777217 + (int)(rng() % 4000000);
	}
}

void
random_fire(void *arg)
{
	auto *p = static_cast<RandomProbe *>(arg);
	callout_ack(&p->c);
	p->t->fired.push_back({p->id, p->t->now});
	auto it = p->m->due.find(p->id);
	// A failure here returns only from this handler; the test's main loop notices it through
	// HasFatalFailure.
	ASSERT_NE(it, p->m->due.end()) << "callout " << p->id << " ran while not armed";
	EXPECT_EQ(it->second, p->t->now) << "callout " << p->id;
	p->m->due.erase(it);
	// Counted before the re-arm below, which overwrites the level and arming tick.
	p->m->fired_by_level[p->m->level[p->id]]++;
	if (p->m->level[p->id] == 3 && p->m->wrap_at >= 0 && p->m->armed_at[p->id] < p->m->wrap_at)
		p->m->level3_across_wrap++;
	if ((*p->rng)() % 4 == 0) {
		int d = 1 + (int)((*p->rng)() % 100000);
		callout_schedule(&p->c, d);
		p->m->due[p->id] = p->t->now + d;
		p->m->level[p->id] = delay_level(d);
		p->m->armed_at[p->id] = p->t->now;
	}
}

TEST_F(CalloutTest, RandomScheduleMatchesModelAcrossTheWrap)
{
	// Puts the wrap at tick 8000001, well inside the period of random operations.
	start_at(INT_MAX - 8000000);
	std::mt19937 rng(20261221);
	Model model;
	constexpr int N = 300;
	// Sized once, because the wheel links to the callouts inside and growing the vector would move
	// them.
	std::vector<RandomProbe> probes(N);
	for (int i = 0; i < N; i++) {
		probes[i] = {this, &model, &rng, i, {}};
		// Must follow the assignment above, which overwrites the whole callout.
		callout_init(&probes[i].c);
	}

	/* Operations at random ticks over the first 21M ticks. */
	std::vector<int64_t> op_ticks;
	for (int i = 0; i < 3000; i++)
		op_ticks.push_back((int64_t)(rng() % 21000000));
	// Sorted so that next_op can walk the list once; several operations may share a tick.
	std::sort(op_ticks.begin(), op_ticks.end());

	/* The first few are armed now with level-3 delays that cross the wrap, and left alone. */
	constexpr int kLong = 20;
	for (int i = 0; i < kLong; i++) {
		int d = 16777217 + (int)(rng() % 4000000);
		callout_reset(&probes[i].c, d, random_fire, &probes[i]);
		model.due[i] = d;
		model.level[i] = 3;
		model.armed_at[i] = 0;
	}

	size_t next_op = 0;
	// Covers the last possible operation, the longest delay and one re-arm by a handler: 20999999
	// + 20777216 + 100000 is 41877215, just under this end.
	const int64_t end = 21000000 + 16777216 + 4000000 + 100000 + 10;
	bool crossed_wrap = false;
	while (now < end) {
		while (next_op < op_ticks.size() && op_ticks[next_op] == now) {
			next_op++;
			RandomProbe &p = probes[kLong + rng() % (N - kLong)];
			switch (rng() % 5) {
			case 0:
				callout_stop(&p.c);
				model.due.erase(p.id);
				break;
			case 1:
				// callout_schedule reuses the handler and argument of an earlier callout_reset,
				// which an untouched probe does not have.
				if (callout_pending(&p.c)) {
					int d = random_delay(rng);
					callout_schedule(&p.c, d);
					model.due[p.id] = now + std::max(d, 1);
					model.level[p.id] = delay_level(d);
					model.armed_at[p.id] = now;
				}
				break;
			default: {
				int d = random_delay(rng);
				callout_reset(&p.c, d, random_fire, &p);
				// The maximum mirrors the wheel, where a delay of 0 runs on the next tick.
				model.due[p.id] = now + std::max(d, 1);
				model.level[p.id] = delay_level(d);
				model.armed_at[p.id] = now;
				break;
			}
			}
		}
		// Set before the tick, so that handlers run by the wrapping tick already see it.
		if (hardclock_ticks == INT_MAX)
			model.wrap_at = now + 1;
		int before = hardclock_ticks;
		tick();
		if (before == INT_MAX && hardclock_ticks == INT_MIN)
			crossed_wrap = true;
		if (HasFatalFailure())
			return;
	}
	EXPECT_TRUE(crossed_wrap);
	EXPECT_TRUE(model.due.empty()) << model.due.size() << " callouts never ran";
	for (auto &p : probes)
		EXPECT_FALSE(callout_pending(&p.c));

	/* Callouts ran from every level of the wheel. */
	for (int l = 0; l < 4; l++)
		EXPECT_GT(model.fired_by_level[l], 20) << "level " << l;
	// The first 20 callouts alone satisfy this: armed at tick 0, they are due after 16777216, past
	// the wrap.
	EXPECT_GT(model.level3_across_wrap, 5);
}

// The debugger listing: the to-do queue as 4/1024 first, then the buckets in order.
TEST_F(CalloutTest, DebuggerListingShowsTheQueuesInOrder)
{
	start_at(1000);
	struct callout c1, c2, c3;
	callout_init(&c1);
	callout_init(&c2);
	callout_init(&c3);
	callout_reset(&c1, 5, probe_fire, reinterpret_cast<void *>(0x1234));
	callout_reset(&c2, 300, probe_fire, reinterpret_cast<void *>(0x5678));
	tick();			/* files c1 into 1005 & 0xff = 237, c2 into 256 + 5 = 261 */
	// Armed after the tick, so it is still on the to-do queue when the listing is printed.
	callout_reset(&c3, 10, unnamed_handler, reinterpret_cast<void *>(0xabc));
	vxhost::console_clear();
	db_show_callout(0, false, 0, "");
	// The first column is the time left: 1005 - 1001 is 4 and 1300 - 1001 is 299.
	std::string want = std::string("hardclock_ticks now: 1001\n") +
	    "    ticks  wheel       arg  func\n" +
	    "       10" + "  4" + "/1024" + "      abc" + "  ?\n" +
	    "        4" + "  0" + "/237 " + "     1234" + "  probe_fire\n" +
	    "      299" + "  1" + "/261 " + "     5678" + "  probe_fire\n";
	EXPECT_EQ(vxhost::console(), want);
	EXPECT_EQ(vxhost::status(), 0xff01u);
	// These callouts live on the stack and are still queued, so they must be unlinked before the
	// function returns.
	callout_stop(&c1);
	callout_stop(&c2);
	callout_stop(&c3);
}

} // namespace
