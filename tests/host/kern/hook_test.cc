// The hook lists and their call orders.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/hooks.h"

// Registers callbacks on the shutdown, exec, exit, fork, mountroot and power hook lists, runs each
// list and compares the trace the callbacks leave. They only append text to one shared vector, so
// a single comparison checks both the order of the calls and their arguments. The lists are
// globals that outlive a test, so the fixture clears the trace before each test and empties the
// lists after it. The two allocator variables let tests make allocations fail and compare the
// number of live ones.
extern int vxtest_malloc_fail;
extern int vxtest_malloc_live;

using namespace vx;

namespace {

std::vector<std::string> calls;

void note(void *arg) { calls.push_back(static_cast<const char *>(arg)); }
// The pointer is printed as a number and never followed, so a test can pass a made-up process: 42
// with "y" gives "y@42".
void note_proc(vx::proc *p, void *arg)
{
	calls.push_back(std::string(static_cast<const char *>(arg)) + "@" +
	    std::to_string(reinterpret_cast<uintptr_t>(p)));
}
void note_fork1(vx::proc *p, vx::proc *c)
{
	calls.push_back("f1:" + std::to_string(reinterpret_cast<uintptr_t>(p)) + ">" +
	    std::to_string(reinterpret_cast<uintptr_t>(c)));
}
void note_fork2(vx::proc *, vx::proc *) { calls.push_back("f2"); }
void note_dev1(vx::device *d) { calls.push_back("m1:" + std::to_string(reinterpret_cast<uintptr_t>(d))); }
void note_dev2(vx::device *d) { calls.push_back("m2:" + std::to_string(reinterpret_cast<uintptr_t>(d))); }
void note_power(int why, void *arg)
{
	calls.push_back(std::string(static_cast<const char *>(arg)) + std::to_string(why));
}

struct HookTest : ::testing::Test {
	void SetUp() override
	{
		vxhost::reset();
		calls.clear();
		vxtest_malloc_fail = 0;
	}
	void TearDown() override
	{
		hook_list_clear(&shutdownhook_list);
		hook_list_clear(&mountroothook_list);
		hook_list_clear(&exechook_list);
		hook_list_clear(&exithook_list);
		hook_list_clear(&forkhook_list);
		// The power list is circular and empty when its head points to itself, so the first hook
		// is removed until that holds.
		while (powerhook_list.sfd_next != &powerhook_list)
			powerhook_disestablish(powerhook_list.sfd_next);
		// Tests store made-up addresses here, which must not reach the next test.
		root_device = nullptr;
	}
};

TEST_F(HookTest, ShutdownHooksRunNewestFirstAndOnce)
{
	char a[] = "a", b[] = "b", c[] = "c";
	shutdownhook_establish(note, a);
	void *hb = shutdownhook_establish(note, b);
	shutdownhook_establish(note, c);
	shutdownhook_disestablish(hb);
	// Counted after the removal of b, so that only the effect of running the hooks enters the
	// comparison.
	int live = vxtest_malloc_live;
	doshutdownhooks();
	EXPECT_EQ(calls, (std::vector<std::string>{"c", "a"}));
	EXPECT_EQ(vxtest_malloc_live, live);	/* unlinked, not freed */
	// The first run took the entries off the list, so a second adds nothing to the two recorded
	// calls.
	doshutdownhooks();
	EXPECT_EQ(calls.size(), 2u);
}

TEST_F(HookTest, ExecAndExitHooksGetTheProcess)
{
	char x[] = "x", y[] = "y";
	auto *p = reinterpret_cast<vx::proc *>(42);
	exechook_establish(note_proc, x);
	exechook_establish(note_proc, y);
	// The same function and argument go on a second list; the lone trailing "x@42" below shows
	// that the exec and exit lists are separate.
	exithook_establish(note_proc, x);
	doexechooks(p);
	doexithooks(p);
	EXPECT_EQ(calls, (std::vector<std::string>{"y@42", "x@42", "x@42"}));
}

TEST_F(HookTest, ForkHooksGetParentAndChild)
{
	void *h = forkhook_establish(note_fork1);
	forkhook_establish(note_fork2);
	doforkhooks(reinterpret_cast<vx::proc *>(1), reinterpret_cast<vx::proc *>(2));
	EXPECT_EQ(calls, (std::vector<std::string>{"f2", "f1:1>2"}));
	forkhook_disestablish(h);
	calls.clear();
	// Null is fine here because the remaining callback ignores both arguments.
	doforkhooks(nullptr, nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"f2"}));
}

TEST_F(HookTest, MountrootRunsTheFirstHookOfTheRootDevice)
{
	auto *d1 = reinterpret_cast<vx::device *>(1);
	auto *d2 = reinterpret_cast<vx::device *>(2);
	mountroothook_establish(note_dev1, d1);
	mountroothook_establish(note_dev1, d2);
	// Two hooks now match d2. The newest is found first and ends the search, so "m1:2" must not
	// appear.
	mountroothook_establish(note_dev2, d2);
	root_device = d2;
	domountroothook();
	EXPECT_EQ(calls, (std::vector<std::string>{"m2:2"}));
	// No hook was registered for device 3, so the trace stays at one call.
	root_device = reinterpret_cast<vx::device *>(3);
	domountroothook();
	EXPECT_EQ(calls.size(), 1u);

	int live = vxtest_malloc_live;
	mountroothook_destroy();
	// All three allocations are still there to free, including the hook that ran: running a
	// mountroot hook does not use it up.
	EXPECT_EQ(vxtest_malloc_live, live - 3);
	EXPECT_EQ(mountroothook_list.hl_first, nullptr);
}

TEST_F(HookTest, PowerHookOrderDependsOnTheEvent)
{
	char o[] = "old", n[] = "new";
	powerhook_establish(note_power, o);
	powerhook_establish(note_power, n);
	// Going down runs the newest hook first and coming back runs the oldest first. The digit after
	// each name is the event's value as the callback received it.
	const struct { int why; std::vector<std::string> order; } cases[] = {
		{PWR_SUSPEND, {"new1", "old1"}},
		{PWR_STANDBY, {"new2", "old2"}},
		{PWR_RESUME, {"old0", "new0"}},
		{PWR_SOFTRESUME, {"old3", "new3"}},
		{PWR_SOFTSUSPEND, {"new4", "old4"}},
	};
	for (const auto &tc : cases) {
		calls.clear();
		dopowerhooks(tc.why);
		EXPECT_EQ(calls, tc.order) << tc.why;
	}
}

TEST_F(HookTest, RemovingAHookThatWasNeverAddedPanics)
{
	char a[] = "a";
	// A real hook, but on the exec list: the exit and shutdown lists must each fail to find it and
	// panic.
	void *h = exechook_establish(note_proc, a);
	char msg[64];
	std::snprintf(msg, sizeof msg, "hook_disestablish: hook %p not established", h);
	EXPECT_THROW(exithook_disestablish(h), vxhost::Panic);
	try {
		shutdownhook_disestablish(h);
	} catch (const vxhost::Panic &e) {
		EXPECT_EQ(std::string(e.what()), msg);
	}

	void *bogus = &calls;
	// The expected text is formatted with the same %p, so it matches however the host prints
	// pointers.
	std::snprintf(msg, sizeof msg, "powerhook_disestablish: hook %p not established", bogus);
	try {
		powerhook_disestablish(bogus);
		ADD_FAILURE();
	} catch (const vxhost::Panic &e) {
		EXPECT_EQ(std::string(e.what()), msg);
	}
}

TEST_F(HookTest, ShortMemoryReturnsNull)
{
	char a[] = "a";
	// One failure for each of the two establish calls below.
	vxtest_malloc_fail = 2;
	EXPECT_EQ(shutdownhook_establish(note, a), nullptr);
	EXPECT_EQ(powerhook_establish(note_power, a), nullptr);
	EXPECT_EQ(shutdownhook_list.hl_first, nullptr);
	// A failed call must leave its list as it was: a null head for shutdown, a head linked to
	// itself for power.
	EXPECT_EQ(powerhook_list.sfd_next, &powerhook_list);
}

} // namespace
