// The clock-control device: the time calls' bodies without the super-user check, reached
// through its switch entries.
#include <gtest/gtest.h>

#include "machine/host.h"
#include "machine/standin_time.h"

#include "dev/clockctl.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/time.h"
#include "kern/timex.h"
#include "kern/select.h"
#include "kern/uio.h"

using namespace vx;

namespace {

// Sends commands through the clock-control device's switch entry and checks their effect on the
// kernel's global clock variables. SetUp gives those globals known values and takes super-user
// rights away, so a command that succeeds did so without them. Each argument structure holds
// pointers to the caller's values, which lets a test change a value and issue the same request
// again.
struct ClockctlTest : ::testing::Test {
	void SetUp() override
	{
		vxhost::reset();
		vxhost::time_standin_reset();
		vxhost::set_superuser(false);	/* only the device's permissions matter */
		vx::time = {1000000, 0};
		// The adjustment test expects an old delta of zero, so nothing pending may carry over from
		// another test.
		timedelta = tickdelta = 0;
		ntp_init();
	}
	int ioctl(u_long cmd, void *data)
	{
		return clockctl_cdevsw.d_ioctl(makedev(CLOCKCTL_MAJOR, 0), cmd,
		    static_cast<caddr_t>(data), 0, nullptr);
	}
};

TEST_F(ClockctlTest, SetTimeOfDay)
{
	struct vx::timeval tv = {2000000, 5};
	struct clockctl_settimeofday a = {&tv, nullptr};
	EXPECT_EQ(ioctl(CLOCKCTL_SETTIMEOFDAY, &a), 0);
	EXPECT_EQ(vx::time.tv_sec, 2000000);
	// One second past the limit. The argument still points at tv, so the same request now carries
	// the refused value.
	tv.tv_sec = TIME_SET_MAX + 1;
	EXPECT_EQ(ioctl(CLOCKCTL_SETTIMEOFDAY, &a), EPERM);
}

TEST_F(ClockctlTest, AdjustTime)
{
	struct vx::timeval d = {1, 500000}, old = {9, 9};
	struct clockctl_adjtime a = {&d, &old};
	EXPECT_EQ(ioctl(CLOCKCTL_ADJTIME, &a), 0);
	// 1 second and 500000 microseconds become a single count of microseconds.
	EXPECT_EQ(timedelta, 1500000);
	EXPECT_EQ(old.tv_sec, 0);
	EXPECT_EQ(old.tv_usec, 0);
}

TEST_F(ClockctlTest, SetClock)
{
	struct vx::timespec ts = {3000000, 1000};
	struct clockctl_clock_settime a = {CLOCK_REALTIME, &ts};
	EXPECT_EQ(ioctl(CLOCKCTL_CLOCK_SETTIME, &a), 0);
	EXPECT_EQ(vx::time.tv_sec, 3000000);
	// The clock keeps microseconds, so 1000 nanoseconds become 1.
	EXPECT_EQ(vx::time.tv_usec, 1);
	a.clock_id = CLOCK_MONOTONIC;
	EXPECT_EQ(ioctl(CLOCKCTL_CLOCK_SETTIME, &a), EINVAL);
}

TEST_F(ClockctlTest, NtpAdjustWithoutPrivilege)
{
	struct vx::timex t{};
	// The -1 is a marker: the later checks of retval show that the driver wrote it.
	struct clockctl_ntp_adjtime a = {&t, -1};
	EXPECT_EQ(ioctl(CLOCKCTL_NTP_ADJTIME, &a), 0);
	EXPECT_EQ(a.retval, TIME_ERROR);	/* unsynchronised at start */
	EXPECT_EQ(t.maxerror, 512000);

	/* Values are clamped here too: the device needs no super-user rights. */
	t.modes = MOD_STATUS | MOD_TIMECONST;
	t.status = STA_PLL;
	t.constant = -100;
	EXPECT_EQ(ioctl(CLOCKCTL_NTP_ADJTIME, &a), 0);
	EXPECT_EQ(a.retval, TIME_OK);
	EXPECT_EQ(t.constant, 0);

	// Only the timex structure faults; the argument structure stays readable, so the error comes
	// from reaching t through its pointer.
	vxhost::set_user_fault(&t, &t + 1);
	EXPECT_EQ(ioctl(CLOCKCTL_NTP_ADJTIME, &a), EFAULT);
}

TEST_F(ClockctlTest, UnknownCommand)
{
	int x = 0;
	EXPECT_EQ(ioctl(0xc0084305, &x), EINVAL);
	EXPECT_EQ(ioctl(0x8004667e, &x), EINVAL);
}

TEST_F(ClockctlTest, OpenAndCloseDoNothingDataAndMappingAreRefused)
{
	const struct cdevsw &sw = clockctl_cdevsw;
	vx::dev_t dev = makedev(CLOCKCTL_MAJOR, 0);
	EXPECT_EQ(sw.d_open(dev, 0, 0, nullptr), 0);
	EXPECT_EQ(sw.d_close(dev, 0, 0, nullptr), 0);

	char buf[4] = {'x', 'x', 'x', 'x'};
	iovec iov{buf, sizeof buf};
	uio u{&iov, 1, 0, sizeof buf, UIO_SYSSPACE, UIO_READ, nullptr};
	EXPECT_EQ(sw.d_read(dev, &u, 0), ENODEV);
	u.uio_direction = UIO_WRITE;
	EXPECT_EQ(sw.d_write(dev, &u, 0), ENODEV);
	// Neither refused transfer consumed a byte of the request.
	EXPECT_EQ(u.uio_resid, sizeof buf);
	EXPECT_EQ(sw.d_mmap(dev, 0, 1), (paddr_t)-1);	/* no page, not page 19 */

	/* Always ready; no terminal. */
	EXPECT_EQ(sw.d_poll, &seltrue);
	EXPECT_EQ(sw.d_kqfilter, &seltrue_kqfilter);
	EXPECT_EQ(sw.d_tty, nullptr);
	EXPECT_EQ(sw.d_type, D_OTHER);
	// The clock still has the value from SetUp, so no entry called above changed it.
	EXPECT_EQ(vx::time.tv_sec, 1000000);
}

} // namespace
