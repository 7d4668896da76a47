/*
 * Keeps a set of pending callouts against a tick counter that others move. callout_reset files a
 * callout under an absolute due time, callout_stop takes it out, and run_due calls whatever is
 * due. Around that stand calloc-backed pools, a repeatable number sequence and protocol look-ups
 * that find nothing.
 */
#include "nd6_fuzz_clock.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "kern/callout.h"
#include "kern/kernel.h"
#include "kern/pool.h"
#include "kern/protosw.h"

using namespace vx;

namespace nd6fuzz {

int ticks;

namespace {
std::set<struct callout *> g_pending;
}

void
run_due()
{
	bool again = true;
	while (again) {
		again = false;
		for (struct callout *c : g_pending) {
			if (c->c_time - ticks > 0)
				continue;
			// The callout leaves the set before its handler runs, so the handler may set it again;
			// the scan then starts over, because the erase ends this iterator's life.
			g_pending.erase(c);
			c->c_flags &= ~CALLOUT_PENDING;
			c->c_func(c->c_arg);
			again = true;
			break;
		}
	}
}

in6_addr
a6(std::initializer_list<uint16_t> words)
{
	in6_addr a{};
	int i = 0;
	for (uint16_t w : words)
		a.s6_addr16[i++] = htons(w);
	return a;
}

} // namespace nd6fuzz

namespace vx {
void callout_init(struct callout *c) { std::memset(c, 0, sizeof(*c)); }
void
callout_reset(struct callout *c, int ticks, void (*func)(void *), void *arg)
{
	c->c_func = func;
	c->c_arg = arg;
	c->c_time = nd6fuzz::ticks + (ticks > 0 ? ticks : 1);
	c->c_flags |= CALLOUT_PENDING;
	nd6fuzz::g_pending.insert(c);
}
void
callout_stop(struct callout *c)
{
	c->c_flags &= ~CALLOUT_PENDING;
	nd6fuzz::g_pending.erase(c);
}
struct timeval mono_time;
void *pool_get(struct pool *, int) { return std::calloc(1, 512); }
void pool_put(struct pool *, void *v) { std::free(v); }
uint32_t
arc4random(void)
{
	static uint32_t x = 0x2545f491;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return x;
}
const struct protosw *pffindproto(int, int, int) { return nullptr; }
void pfctlinput2(int, struct sockaddr *, void *) {}
} // namespace vx
