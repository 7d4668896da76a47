// Weak stand-ins of ltsleep/wakeup: a sleep runs the test's script in place of blocking.
#include <string>
#include <utility>

#include "host.h"

namespace {
vxhost::SleepScript g_script;
std::vector<vxhost::SleepRecord> g_sleeps;
std::vector<const volatile void *> g_wakeups;
}

namespace vxhost {
void set_sleep_script(SleepScript s) { g_script = std::move(s); }
std::vector<SleepRecord> &sleeps() { return g_sleeps; }
std::vector<const volatile void *> &wakeups() { return g_wakeups; }
}

namespace vx {
struct simplelock;

/* Woken once a second by the clock; the fault handler naps on it. */
__attribute__((weak)) int lbolt;

__attribute__((weak)) int ltsleep(const volatile void *chan, int pri, const char *wmesg,
    int timo, volatile struct simplelock *)
{
	g_sleeps.push_back({chan, pri, wmesg ? wmesg : "", timo});
	if (!g_script)
		throw vxhost::Panic(std::string("ltsleep: unscripted sleep on \"") +
		    (wmesg ? wmesg : "") + "\"");
	return g_script(chan, pri, wmesg, timo);
}

__attribute__((weak)) void wakeup(const volatile void *chan) { g_wakeups.push_back(chan); }
__attribute__((weak)) void wakeup_one(const volatile void *chan) { g_wakeups.push_back(chan); }
} // namespace vx
