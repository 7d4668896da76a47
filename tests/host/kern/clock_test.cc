// The clock interrupt driven by a fake tick source: start-up rates, the per-tick work,
// the statistics tick and hzto.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "machine/host.h"
#include "machine/standin_time.h"

#include "kern/callout.h"
#include "kern/kernel.h"
#include "machine/intr.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timex.h"
#include "machine/intr.h"
#include "machine/cpu.h"

using namespace vx;

namespace {

// Rebuilds the clock state for every test, then drives it by calling hardclock or statclock
// directly with one of three interrupt frames. SetUp writes the rate globals and runs the start-up
// calls; the tests then read back the kernel's globals, the per-CPU counters and the call counts
// kept in vxhost::time_standin(). The kernel state is global and outlives a test, so a value that
// a test changes has to be set again in SetUp.
struct ClockTest : ::testing::Test {
	struct clockframe kernel_base{0x80001000, 0xff01};	/* kernel, base priority */
	struct clockframe kernel_raised{0x80001000, 0x0001};	/* kernel, all masked */
	// In the MIPS status word 0xff00 is the interrupt mask and 0x10 the user-mode bit, so this
	// frame differs from kernel_base in mode but not in mask.
	struct clockframe user{0x00400000, 0xff11};

	void SetUp() override
	{
		vxhost::reset();
		vxhost::time_standin_reset();
		// hz and tick must agree: 100 ticks a second make 1000000 / 100 = 10000 microseconds a
		// tick.
		hz = 100;
		tick = 10000;
		// With stathz zero there is no separate statistics clock, and the tests see hardclock do
		// the statistics work too.
		stathz = profhz = schedhz = 0;
		fixtick = 0;
		profprocs = 0;
		hardclock_ticks = 0;
		// The two clocks start apart, so a test can tell which of them a tick has advanced.
		vx::time = {1000000000, 0};
		mono_time = {0, 0};
		timedelta = tickdelta = 0;
		cpu_info_store = {};
		curlwp = nullptr;
		ntp_init();
		callout_startup();
		// Runs last because it works from the rates set above; the first test checks what this
		// call left behind.
		initclocks();
	}
};

TEST_F(ClockTest, InitclocksDerivesTheRates)
{
	EXPECT_EQ(vxhost::time_standin().cpu_initclocks_calls, 1);
	EXPECT_NE(softclock_si, nullptr);
	EXPECT_EQ(statclock_divisor, 1);
	EXPECT_EQ(profhz, 100);
	EXPECT_EQ(psratio, 1);
	// One round-robin call in 10 ticks, hence the 15 calls that TicksAdvanceBothClocks expects
	// from 150.
	EXPECT_EQ(rrticks, 10);
	EXPECT_EQ(schedclock_divisor, 6);
	EXPECT_EQ(shifthz, 15);
	EXPECT_EQ(fixtick, 0);
}

TEST_F(ClockTest, InitclocksPanics)
{
	const struct { int hz; bool softintr_fail; const char *msg; } cases[] = {
		{100, true, "initclocks: unable to register softclock intr"},
		{99, false, "weird hz"},
		{8, false, "statscheddiv"},
	};
	for (const auto &tc : cases) {
		vxhost::time_standin().softintr_fail = tc.softintr_fail;
		hz = tc.hz;
		// The run in SetUp left profhz at 100, so it is cleared to make this run start from the
		// same input.
		profhz = 0;
		try {
			initclocks();
			ADD_FAILURE() << "no panic for " << tc.msg;
		} catch (const vxhost::Panic &e) {
			EXPECT_EQ(std::string(e.what()), tc.msg);
		}
		vxhost::time_standin().softintr_fail = false;
	}
}

TEST_F(ClockTest, TicksAdvanceBothClocks)
{
	// 150 ticks of 10000 us are 1.5 s, added to a wall clock at 1000000000 and a monotonic one at
	// 0.
	for (int i = 0; i < 150; i++)
		hardclock(&kernel_base);
	EXPECT_EQ(hardclock_ticks, 150);
	EXPECT_EQ(vx::time.tv_sec, 1000000001);
	EXPECT_EQ(vx::time.tv_usec, 500000);
	EXPECT_EQ(mono_time.tv_sec, 1);
	EXPECT_EQ(mono_time.tv_usec, 500000);
	EXPECT_EQ(vxhost::time_standin().roundrobin_calls, 15);
}

TEST_F(ClockTest, TickCounterWrapsWithoutOverflow)
{
	// One more tick passes the largest int, where plain signed addition is undefined; the expected
	// INT_MIN requires a wrapping increment.
	hardclock_ticks = INT_MAX;
	hardclock(&kernel_base);
	EXPECT_EQ(hardclock_ticks, INT_MIN);
}

TEST_F(ClockTest, AdjtimeSlewReachesBothClocks)
{
	// 400 us at 40 us a tick is used up after 10 ticks. The other 10 ticks must add nothing extra,
	// giving 20 x 10000 + 400.
	timedelta = 400;
	tickdelta = 40;
	for (int i = 0; i < 20; i++)
		hardclock(&kernel_base);
	EXPECT_EQ(timedelta, 0);
	EXPECT_EQ(mono_time.tv_usec, 200000 + 400);
	EXPECT_EQ(vx::time.tv_usec, 200000 + 400);
}

TEST_F(ClockTest, StatclockAccounting)
{
	// No object lies at this address: the LWP serves here as a non-null curlwp and must not be
	// read through.
	vx::lwp *l = reinterpret_cast<vx::lwp *>(0x1000);
	auto &ts = vxhost::time_standin();

	/* Kernel mode without a process counts as idle. */
	for (int i = 0; i < 3; i++)
		hardclock(&kernel_base);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_IDLE], 3u);
	EXPECT_EQ(ts.schedclock_calls, 0);

	curlwp = l;
	for (int i = 0; i < 4; i++)
		hardclock(&kernel_base);
	for (int i = 0; i < 5; i++)
		hardclock(&user);
	// From here user ticks are counted as nice, though they are still charged to the process: 5 +
	// 3 = 8 user charges.
	ts.charge_niced = 1;
	for (int i = 0; i < 3; i++)
		hardclock(&user);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_SYS], 4u);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_USER], 5u);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_NICE], 3u);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_INTR], 0u);
	EXPECT_EQ(ts.charge_sys, 4);
	EXPECT_EQ(ts.charge_user, 8);
	EXPECT_EQ(ts.profile_samples, 8);
	EXPECT_EQ(ts.proc_timer_ticks, 12);
	EXPECT_EQ(ts.proc_timer_user_ticks, 8);
	/* schedclock every schedclock_divisor (6) statistics ticks of a current LWP. */
	EXPECT_EQ(ts.schedclock_calls, 2);
	/* The divisor was loaded once, with the statistics rate. */
	ASSERT_EQ(ts.statclock_rates.size(), 1u);
	EXPECT_EQ(ts.statclock_rates[0], 0);
}

TEST_F(ClockTest, ProfilingWithoutStatclockKeepsTheDivisor)
{
	profclock_count(1);
	profclock_count(1);
	EXPECT_EQ(profprocs, 2);
	EXPECT_EQ(statclock_divisor, 1);
	profclock_count(-1);
	profclock_count(-1);
	EXPECT_EQ(profprocs, 0);

	// Sets up a separate statistics clock by hand, with 1024 = 128 x 8 so that profhz matches
	// psratio.
	stathz = 128;
	psratio = 8;
	profhz = 1024;
	profclock_count(1);
	EXPECT_EQ(statclock_divisor, 8);
	/* The next statistics tick reloads its countdown and switches to the profiling rate. */
	statclock(&kernel_base);
	EXPECT_EQ(cpu_info_store.ci_statdiv, 8);
	EXPECT_EQ(cpu_info_store.ci_statcount, 7);
	ASSERT_FALSE(vxhost::time_standin().statclock_rates.empty());
	EXPECT_EQ(vxhost::time_standin().statclock_rates.back(), 1024);
	// The first tick left the countdown at 7; these seven bring it to zero, which yields the
	// single idle count.
	for (int i = 0; i < 7; i++)
		statclock(&kernel_base);
	EXPECT_EQ(cpu_info_store.ci_cp_time[CP_IDLE], 1u);	/* one count per divisor ticks */
	// A second profiling process comes and goes. The divisor has to stay at 8 until the last one
	// leaves.
	profclock_count(1);
	profclock_count(-1);
	EXPECT_EQ(statclock_divisor, 8);
	profclock_count(-1);
	EXPECT_EQ(statclock_divisor, 1);
}

int callout_runs;
uint32_t callout_status;
void count_run(void *) { callout_runs++; callout_status = vxhost::status(); }

TEST_F(ClockTest, DueCalloutsRunBelowClockLevel)
{
	// The callout lives on this stack frame, so it must have fired before the test returns; both
	// resets below are run to completion.
	struct callout c;
	callout_init(&c);
	callout_runs = 0;

	/* At base priority hardclock runs softclock itself, at the soft-clock level. */
	callout_reset(&c, 1, count_run, nullptr);
	vxhost::status() = 0x0001;	/* in the clock interrupt: all masked */
	hardclock(&kernel_base);
	EXPECT_EQ(callout_runs, 1);
	// Mask 0xfe00 lacks just 0x0100, the bit the soft clock interrupt uses in the cause register
	// below, so softclock cannot interrupt itself.
	EXPECT_EQ(callout_status & 0xff00, 0xfe00u);
	EXPECT_EQ(vxhost::status() & 0xff00, 0u);

	/* Otherwise it schedules the soft interrupt. */
	callout_reset(&c, 1, count_run, nullptr);
	hardclock(&kernel_raised);
	EXPECT_EQ(callout_runs, 1);
	EXPECT_EQ(static_cast<soft_intrhand *>(softclock_si)->sih_pending, 1);
	EXPECT_EQ(vxhost::cause() & 0x300, 0x100u);
	vxhost::run_softintrs();
	EXPECT_EQ(callout_runs, 2);
	EXPECT_EQ(callout_status & 0xff00, 0xfe00u);
}

TEST_F(ClockTest, Hzto)
{
	// The half second makes the sums carry into the seconds for some rows and not for others.
	vx::time = {1000, 500000};
	// With 10000 us ticks, 10001 us rounds up to 2 ticks plus one, 3. From 2148 s on, the
	// microseconds no longer fit in 31 bits. 21474835.5 s gives 2147483550 + 1, just under the
	// cap.
	const struct { int32_t dsec; int32_t dusec; int ticks; } cases[] = {
		{-1, 0, 0},			/* past */
		{0, 0, 0},			/* now */
		{0, -1, 0},
		{0, 1, 2},			/* rounded up, plus one */
		{0, 10000, 2},			/* 10 ms */
		{0, 10001, 3},
		{1, 0, 101},
		{2147, 0, 214701},
		{2148, 0, 214801},		/* second formula */
		{2148, 1, 214802},
		{21474836, -500000, 2147483551},
		{21474836, 499999, 0x7fffffff},	/* would exceed INT_MAX */
		{21474837, 0, 0x7fffffff},	/* beyond 0x7fffffff / hz seconds */
		{365 * 86400, 0, 0x7fffffff},	/* one year */
	};
	for (const auto &tc : cases) {
		struct vx::timeval d = {tc.dsec, tc.dusec};
		// Brings the microseconds into 0..999999 before timeradd: {0, -1} becomes {-1, 999999}.
		if (d.tv_usec < 0) {
			d.tv_sec--;
			d.tv_usec += 1000000;
		}
		struct vx::timeval tv;
		timeradd(&vx::time, &d, &tv);
		EXPECT_EQ(hzto(&tv), tc.ticks) << tc.dsec << "s " << tc.dusec << "us";
	}
}

} // namespace
