// times over seams for the tick rate, the resource usage and the time of day.
#include <cerrno>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "c-compat/compat.h"

namespace {

long rate = 100;
int sysconf_calls;
int sysconf_name;
vxlib::timeval self_user, self_sys, child_user, child_sys, now;
int failing_who = 99;		// getrusage fails for this who
bool time_fails;
std::vector<int> usage_who;

} // namespace

namespace vxlib {

long __sysconf(int name)
{
	sysconf_calls++;
	sysconf_name = name;
	return rate;
}

int getrusage(int who, struct rusage *ru)
{
	usage_who.push_back(who);
	if (who == failing_who)
		return -1;
	*ru = {};
	ru->ru_utime = who == 0 ? self_user : child_user;
	ru->ru_stime = who == 0 ? self_sys : child_sys;
	ru->ru_maxrss = 1234;
	return 0;
}

int gettimeofday(timeval *tv, void *tz)
{
	EXPECT_EQ(tz, nullptr);
	if (time_fails)
		return -1;
	*tv = now;
	return 0;
}

} // namespace vxlib

namespace {

// The rate is read once; these run in order.
TEST(Times, AnUnusableTickRateFailsAndIsAskedForAgain)
{
	vxlib::tms t = {};
	for (long bad : { -1L, 0L, 1000001L }) {
		rate = bad;
		EXPECT_EQ(vxlib::__times13(&t), -1) << bad;
	}
	EXPECT_EQ(sysconf_calls, 3);
	EXPECT_EQ(sysconf_name, 39);
	EXPECT_TRUE(usage_who.empty());
}

TEST(Times, TicksAtOneHundredPerSecond)
{
	rate = 100;
	self_user = { 1, 234567 };	// 123 ticks
	self_sys = { 0, 9999 };		// 0: a tick is 10000 microseconds
	child_user = { 20, 10000 };	// 2001
	child_sys = { 3, 999999 };	// 399
	now = { 1700000000, 500000 };	// 170000000050 ticks, wrapped to 32 bits
	vxlib::tms t = {};
	int32_t elapsed = vxlib::__times13(&t);
	EXPECT_EQ(t.tms_utime, 123);
	EXPECT_EQ(t.tms_stime, 0);
	EXPECT_EQ(t.tms_cutime, 2001);
	EXPECT_EQ(t.tms_cstime, 399);
	EXPECT_EQ((uint32_t)elapsed, (uint32_t)(170000000050ull & 0xffffffff));
	EXPECT_EQ(usage_who, (std::vector<int>{ 0, -1 }));

	rate = 60;			// not asked for again: still 100 per second
	self_user = { 2, 500000 };
	EXPECT_EQ(vxlib::__times13(&t), elapsed);
	EXPECT_EQ(t.tms_utime, 250);
	EXPECT_EQ(sysconf_calls, 4);
}

TEST(Times, FailuresOfTheCallsGiveMinusOne)
{
	vxlib::tms t = {};
	for (int who : { 0, -1 }) {
		failing_who = who;
		EXPECT_EQ(vxlib::__times13(&t), -1) << who;
	}
	failing_who = 99;
	time_fails = true;
	EXPECT_EQ(vxlib::__times13(&t), -1);
	time_fails = false;
}

} // namespace
