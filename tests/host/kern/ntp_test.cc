// The clock discipline driven by a fake tick source: PLL and FLL response, leap-second
// insertion and deletion, the ntp_adjtime record and the clamps on stored values.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "machine/host.h"
#include "machine/standin_time.h"

#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timex.h"
#include "machine/cpu.h"

using namespace vx;

namespace {

// Drives the kernel's clock discipline by calling hardclock by hand and then reading the kernel's
// own globals. Those globals are shared by every test in the process, so SetUp puts them back to a
// known state first. A test sets time_status or goes through adjust(), lets seconds() deliver
// whole seconds of ticks, and checks the result, often through lead(), which uses mono_time as the
// uncorrected reference. Other tests call hardupdate() directly to look at a single loop update
// without running the clock.
constexpr int32_t DAY = 86400;

struct NtpTest : ::testing::Test {
	struct clockframe frame{0x80001000, 0x0001};
	struct vx::timex tx{};
	register_t rv[2] = {0, 0};

	void SetUp() override
	{
		vxhost::reset();
		vxhost::time_standin_reset();
		hz = 100;
		tick = 10000;
		stathz = profhz = schedhz = 0;
		fixtick = 0;
		hardclock_ticks = 0;
		// The start is a whole number of days, 1728000000 seconds, which still fits 32 bits.
		// lead() subtracts the same value, so the two must change together.
		vx::time = {20000 * DAY, 0};
		mono_time = {0, 0};
		timedelta = tickdelta = 0;
		cpu_info_store = {};
		curlwp = nullptr;
		ntp_init();
		callout_startup();
		initclocks();
	}

	void seconds(int n)
	{
		// The factor 100 is the hz set in SetUp; with a tick of 10000 us, 100 calls make exactly
		// one second.
		for (int i = 0; i < n * 100; i++)
			hardclock(&frame);
	}

	int adjust(uint32_t modes, struct vx::timex t = {})
	{
		t.modes = modes;
		// The same record is input and output, so afterwards tx holds what the call filled in and
		// rv[0] the clock state.
		tx = t;
		return ntp_adjtime1(&tx, &tx, rv);
	}

	/* time - mono_time, in microseconds, relative to their offset at start. */
	int64_t lead() const
	{
		// The cast makes the whole sum 64-bit before the multiplication. Both clocks count the
		// same ticks, so only the discipline's share is left: a time of day 5 s and 300 us past
		// the start against a mono_time of 5 s gives 300.
		return ((int64_t)vx::time.tv_sec - 20000 * DAY - mono_time.tv_sec) * 1000000 +
		    vx::time.tv_usec - mono_time.tv_usec;
	}
};

TEST_F(NtpTest, InitialStateReportsError)
{
	register_t r[2] = {-1, -1};
	// With a null record pointer the call still succeeds and returns the clock state.
	struct sys_ntp_gettime_args a = {0};
	EXPECT_EQ(sys_ntp_gettime(nullptr, &a, r), 0);
	EXPECT_EQ(r[0], TIME_ERROR);

	struct vx::ntptimeval &ntv = *vxhost::user_new<vx::ntptimeval>();
	a.ntvp = vxhost::uaddr(&ntv);
	vx::time = {1234, 5678};
	EXPECT_EQ(sys_ntp_gettime(nullptr, &a, r), 0);
	EXPECT_EQ(ntv.tv_sec, 1234);
	EXPECT_EQ(ntv.tv_usec, 5678);
	EXPECT_EQ(ntv.maxerror, 512000);
	EXPECT_EQ(ntv.esterror, 512000);

	vxhost::set_user_fault(&ntv, &ntv + 1);
	// The marker 99 shows that a failed copy-out leaves the return value unwritten.
	r[0] = 99;
	EXPECT_EQ(sys_ntp_gettime(nullptr, &a, r), EFAULT);
	EXPECT_EQ(r[0], 99);
}

TEST_F(NtpTest, ClockStateFromStatus)
{
	// A PPS mode bit without STA_PPSSIGNAL is an error. Jitter counts only against STA_PPSTIME,
	// while wander and the PPS error bit count against STA_PPSFREQ, so the last row, jitter under
	// STA_PPSFREQ, is still TIME_OK.
	const struct { int status; int state; } cases[] = {
		{0, TIME_OK},
		{STA_UNSYNC, TIME_ERROR},
		{STA_CLOCKERR, TIME_ERROR},
		{STA_PPSFREQ, TIME_ERROR},
		{STA_PPSTIME | STA_PPSSIGNAL, TIME_OK},
		{STA_PPSTIME | STA_PPSSIGNAL | STA_PPSJITTER, TIME_ERROR},
		{STA_PPSFREQ | STA_PPSSIGNAL | STA_PPSWANDER, TIME_ERROR},
		{STA_PPSFREQ | STA_PPSSIGNAL | STA_PPSERROR, TIME_ERROR},
		{STA_PPSFREQ | STA_PPSSIGNAL | STA_PPSJITTER, TIME_OK},
	};
	for (const auto &tc : cases) {
		time_status = tc.status;
		EXPECT_EQ(ntp_clock_state(), tc.state) << std::hex << tc.status;
	}
}

TEST_F(NtpTest, StatusWriteKeepsReadOnlyBits)
{
	time_status = STA_PPSSIGNAL | STA_CLOCKERR;
	struct vx::timex t{};
	// Of these three bits only STA_PLL may be stored. The two PPS bits are dropped, and the signal
	// and clock error bits already set survive; the latter makes the returned state TIME_ERROR.
	t.status = STA_PLL | STA_PPSJITTER | STA_PPSERROR;
	EXPECT_EQ(adjust(MOD_STATUS, t), 0);
	EXPECT_EQ(time_status, STA_PLL | STA_PPSSIGNAL | STA_CLOCKERR);
	EXPECT_EQ(tx.status, time_status);
	EXPECT_EQ(rv[0], TIME_ERROR);
}

TEST_F(NtpTest, RecordIsRefilledAndPpsFieldsKept)
{
	struct vx::timex t{};
	t.freq = 3 << 16;
	t.maxerror = 1000;
	t.esterror = 200;
	t.constant = 4;
	t.status = STA_PLL;
	// These two fields are not filled in by the call, so the caller's own values must come back.
	t.ppsfreq = 11;
	t.stbcnt = 12;
	EXPECT_EQ(adjust(MOD_FREQUENCY | MOD_MAXERROR | MOD_ESTERROR | MOD_STATUS | MOD_TIMECONST, t), 0);
	EXPECT_EQ(tx.freq, 3 << 16);
	EXPECT_EQ(tx.maxerror, 1000);
	EXPECT_EQ(tx.esterror, 200);
	EXPECT_EQ(tx.constant, 4);
	EXPECT_EQ(tx.precision, 1);
	EXPECT_EQ(tx.tolerance, 0x2000000);
	EXPECT_EQ(tx.ppsfreq, 11);
	EXPECT_EQ(tx.stbcnt, 12);
	EXPECT_EQ(rv[0], TIME_OK);
}

TEST_F(NtpTest, StoredValuesAreClamped)
{
	// The range is closed at both ends: 10 is kept as it is, 11 is cut back, and anything negative
	// becomes 0.
	const struct { int32_t in; int32_t constant; } tcs[] = {
		{-5, 0}, {0, 0}, {10, 10}, {11, MAXTC}, {INT_MAX, MAXTC}, {INT_MIN, 0},
	};
	for (const auto &c : tcs) {
		struct vx::timex t{};
		t.constant = c.in;
		adjust(MOD_TIMECONST, t);
		EXPECT_EQ(time_constant, c.constant) << c.in;
	}
	const struct { int32_t in; int32_t freq; } fcs[] = {
		{INT_MAX, MAXFREQ}, {INT_MIN, -MAXFREQ}, {-100, -100},
	};
	for (const auto &c : fcs) {
		struct vx::timex t{};
		t.freq = c.in;
		adjust(MOD_FREQUENCY, t);
		EXPECT_EQ(time_freq, c.freq) << c.in;
	}
	struct vx::timex t{};
	t.maxerror = INT_MAX;
	t.esterror = -1;
	adjust(MOD_MAXERROR | MOD_ESTERROR, t);
	EXPECT_EQ(time_maxerror, MAXERROR_US);
	EXPECT_EQ(time_esterror, 0);

	/* A clamped constant keeps the loop's shifts defined and the clock sane. */
	time_status = STA_PLL;
	t = {};
	t.constant = -7;
	t.offset = 1000;
	// The per-second step shifts by the constant plus 6. A stored -7 would make that count -1,
	// which is undefined in C++.
	adjust(MOD_TIMECONST | MOD_OFFSET, t);
	seconds(2);
	EXPECT_EQ(time_constant, 0);
	EXPECT_LT(time_offset, 1000 << 12);
}

TEST_F(NtpTest, MaxerrorGrowsAndIsCapped)
{
	seconds(3);
	EXPECT_EQ(time_maxerror, 512000 + 3 * 512);
	// The first second adds 512 and stays 188 below the cap, the second would pass it and is cut,
	// and the third must not move it.
	time_maxerror = MAXERROR_US - 700;
	seconds(3);
	EXPECT_EQ(time_maxerror, MAXERROR_US);
}

TEST_F(NtpTest, PllAbsorbsAnOffsetIntoTheTimeOfDayOnly)
{
	time_status = STA_PLL;
	struct vx::timex t{};
	t.offset = 1000;
	EXPECT_EQ(adjust(MOD_OFFSET, t), 0);
	// time_offset holds microseconds scaled by 4096, so 1000 us is stored as 4096000, while the
	// record reports plain microseconds.
	EXPECT_EQ(time_offset, 1000 << 12);
	EXPECT_EQ(tx.offset, 1000);

	/* First second: the step is offset >> (constant + 6). */
	seconds(1);
	// 4096000 >> 6 is 64000, which leaves 4032000, or 984.375 us.
	EXPECT_EQ(time_offset, (1000 << 12) - ((1000 << 12) >> 6));

	/* The remainder decays by 1/64 a second, never overshooting. */
	int32_t prev = time_offset;
	for (int s = 0; s < 600; s++) {
		seconds(1);
		ASSERT_LE(time_offset, prev);
		ASSERT_GE(time_offset, 0);
		prev = time_offset;
	}
	// One microsecond in scaled units. After 601 seconds a few hundred units remain, because a
	// shift by 6 yields nothing once the remainder is below 64.
	EXPECT_LT(time_offset, 1 << 12);
	/* The whole correction reached the time of day; mono_time saw none of it. */
	EXPECT_NEAR((double)lead(), 1000.0, 2.0);
	EXPECT_EQ(mono_time.tv_sec, 601);
	EXPECT_EQ(mono_time.tv_usec, 0);
}

TEST_F(NtpTest, NegativeOffsetSlowsTheClock)
{
	time_status = STA_PLL;
	struct vx::timex t{};
	t.offset = -2000;
	adjust(MOD_OFFSET, t);
	EXPECT_EQ(tx.offset, -2000);
	seconds(700);
	EXPECT_NEAR((double)lead(), -2000.0, 3.0);
}

TEST_F(NtpTest, FrequencyOffsetGainsPerSecond)
{
	struct vx::timex t{};
	t.freq = 10 << 16;	/* 10 ppm */
	adjust(MOD_FREQUENCY, t);
	seconds(1);		/* the first second's increment was computed before */
	// At 10 ppm the clock gains 10 us each second, so 100 seconds past this base add 1000 us.
	int64_t base = lead();
	seconds(100);
	EXPECT_NEAR((double)(lead() - base), 1000.0, 10.0);
}

TEST_F(NtpTest, PllFrequencyUpdate)
{
	time_status = STA_PLL;
	time_constant = 2;
	// Puts the last update 64 s in the past: 100 * 64 is 6400, and shifting by 4 gives 400.
	time_reftime = vx::time.tv_sec - 64;
	hardupdate(100);
	/* 100 us over 64 s, shifted by 2 * constant. */
	EXPECT_EQ(time_freq, (100 * 64) >> 4);
	EXPECT_EQ(time_reftime, vx::time.tv_sec);

	/* Past the update interval limit the frequency is left alone. */
	time_reftime = vx::time.tv_sec - MAXSEC;
	hardupdate(100);
	EXPECT_EQ(time_freq, (100 * 64) >> 4);
}

/* After the clock was stepped back the interval is negative: the frequency stays. */
TEST_F(NtpTest, PllKeepsTheFrequencyWhenTheIntervalIsNotPositive)
{
	time_status = STA_PLL;
	time_constant = 2;
	time_freq = 1234;
	for (int back : {1000, 1, 0}) {
		// The reference lies ahead of or level with the clock, giving intervals of -1000, -1 and
		// 0. The phase is still taken and the reference moved to now, so the next update measures
		// a sensible interval.
		time_reftime = vx::time.tv_sec + back;
		hardupdate(100);
		EXPECT_EQ(time_freq, 1234) << back;
		EXPECT_EQ(time_offset, 100 << 12) << back;
		EXPECT_EQ(time_reftime, vx::time.tv_sec) << back;
	}
}

TEST_F(NtpTest, PllUsesTheClampedOffsetWithoutOverflow)
{
	time_status = STA_PLL;
	time_constant = 10;
	time_reftime = vx::time.tv_sec - 1000;
	// The offset must be cut to MAXPHASE before it is multiplied by the interval, since INT_MAX
	// times 1000 does not fit 32 bits. The shift of 20 is twice the constant.
	hardupdate(INT_MAX);
	EXPECT_EQ(time_offset, MAXPHASE << 12);
	EXPECT_EQ(time_freq, (int32_t)(((int64_t)MAXPHASE * 1000) >> 20));

	time_reftime = vx::time.tv_sec - 1000;
	// Returning exactly to 0 needs the negative product's magnitude to be shifted. Shifting the
	// negative value itself rounds down and could leave -1.
	hardupdate(INT_MIN);
	EXPECT_EQ(time_offset, -(MAXPHASE << 12));
	EXPECT_EQ(time_freq, 0);	/* the same magnitude back */
}

TEST_F(NtpTest, FllFrequencyUpdateAndWholeOffsetStep)
{
	time_status = STA_PLL | STA_FLL;
	time_reftime = vx::time.tv_sec - 100;
	// 500 << 12 is 2048000; over 100 s that is 20480, shifted up by 4 it is 327680, and a quarter
	// of it is 81920, or 1.25 ppm.
	hardupdate(500);
	EXPECT_EQ(time_freq, (((500 << 12) / 100) << 4) >> 2);

	/* Too soon after the last update: no frequency change. */
	int32_t f = time_freq;
	// One second short of the minimum interval.
	time_reftime = vx::time.tv_sec - (MINSEC - 1);
	hardupdate(500);
	EXPECT_EQ(time_freq, f);

	/* Frequency-lock mode takes the offset in one step. */
	time_freq = 0;
	seconds(1);
	EXPECT_EQ(time_offset, 0);
}

TEST_F(NtpTest, UpdatesNeedPhaseLock)
{
	time_status = 0;
	// Without STA_PLL in the status the update is ignored altogether.
	hardupdate(1000);
	EXPECT_EQ(time_offset, 0);
	EXPECT_EQ(time_freq, 0);
}

/* Records the second of the time of day at every second boundary. */
std::vector<int32_t>
run_seconds(NtpTest &t, int n, std::vector<int> *states)
{
	std::vector<int32_t> secs;
	for (int i = 0; i < n; i++) {
		// Both values are sampled after the last tick of the second, so each entry shows the
		// outcome of that second's overflow handling.
		t.seconds(1);
		secs.push_back(vx::time.tv_sec);
		if (states)
			states->push_back(time_state);
	}
	return secs;
}

TEST_F(NtpTest, LeapSecondInsertion)
{
	const int32_t D = 20001 * DAY;
	// Three seconds before midnight: the third boundary would reach D but is set back to D - 1,
	// and that entry is TIME_OOP.
	vx::time = {D - 3, 0};
	time_status = STA_INS;
	std::vector<int> states;
	auto secs = run_seconds(*this, 5, &states);
	/* The last second of the day occurs twice. */
	EXPECT_EQ(secs, (std::vector<int32_t>{D - 2, D - 1, D - 1, D, D + 1}));
	EXPECT_EQ(states, (std::vector<int>{TIME_INS, TIME_INS, TIME_OOP, TIME_WAIT, TIME_WAIT}));
	// TIME_WAIT lasts as long as the request bit is set, which keeps one request from causing a
	// second leap.
	time_status = 0;
	run_seconds(*this, 1, &states);
	EXPECT_EQ(states.back(), TIME_OK);
}

TEST_F(NtpTest, LeapSecondDeletion)
{
	const int32_t D = 20001 * DAY;
	// The third boundary would show D - 1 and jumps to D instead. The state goes from TIME_DEL
	// straight to TIME_WAIT, without TIME_OOP.
	vx::time = {D - 4, 0};
	time_status = STA_DEL;
	std::vector<int> states;
	auto secs = run_seconds(*this, 5, &states);
	/* The last second of the day is skipped. */
	EXPECT_EQ(secs, (std::vector<int32_t>{D - 3, D - 2, D, D + 1, D + 2}));
	EXPECT_EQ(states, (std::vector<int>{TIME_DEL, TIME_DEL, TIME_WAIT, TIME_WAIT, TIME_WAIT}));
	time_status = 0;
	run_seconds(*this, 1, &states);
	EXPECT_EQ(states.back(), TIME_OK);
}

/* The system call checks the calling process's rights and records their use. */
TEST_F(NtpTest, AdjtimePrivilegeAndFaults)
{
	struct pcred cred{};
	struct proc proc{};
	struct lwp l{};
	proc.p_cred = &cred;
	l.l_proc = &proc;
	register_t r[2] = {0, 0};
	struct vx::timex &t = *vxhost::user_new<vx::timex>();
	struct sys_ntp_adjtime_args a = {vxhost::uaddr(&t)};
	t.modes = MOD_MAXERROR;
	t.maxerror = 77;
	// A nonzero modes word needs super-user rights, and the refusal must come before anything is
	// stored.
	vxhost::set_superuser(false);
	EXPECT_EQ(sys_ntp_adjtime(&l, &a, r), EPERM);
	EXPECT_EQ(time_maxerror, 512000);
	EXPECT_EQ(t.maxerror, 77);	/* nothing copied back */

	t.modes = 0;
	EXPECT_EQ(sys_ntp_adjtime(&l, &a, r), 0);
	EXPECT_EQ(t.maxerror, 512000);
	EXPECT_EQ(r[0], TIME_ERROR);
	EXPECT_EQ(proc.p_acflag, 0);	/* reading needs no rights */

	vxhost::set_superuser(true);
	t.modes = MOD_MAXERROR;
	t.maxerror = 77;
	EXPECT_EQ(sys_ntp_adjtime(&l, &a, r), 0);
	EXPECT_EQ(time_maxerror, 77);
	EXPECT_EQ(proc.p_acflag, 0x2);	/* super-user rights were used */

	// Now the record cannot even be read in, so the call fails before looking at modes.
	vxhost::set_user_fault(&t, &t + 1);
	EXPECT_EQ(sys_ntp_adjtime(&l, &a, r), EFAULT);
}

TEST_F(NtpTest, CopyOutFailureLeavesTheChange)
{
	struct vx::timex in{};
	in.modes = MOD_ESTERROR;
	in.esterror = 55;
	struct vx::timex out{};
	// Only the output record faults. The input is read and applied first, and the stored value is
	// not rolled back.
	vxhost::set_user_fault(&out, &out + 1);
	EXPECT_EQ(ntp_adjtime1(&in, &out, rv), EFAULT);
	EXPECT_EQ(time_esterror, 55);
}

} // namespace
