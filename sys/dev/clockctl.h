/*
 * The clock-control device (character major 66): the bodies of settimeofday, adjtime,
 * clock_settime and ntp_adjtime without their super-user check. The device file's
 * permissions are the only access control.
 */
#ifndef _DEV_CLOCKCTL_H_
#define _DEV_CLOCKCTL_H_

#include "kern/types.h"

KERNEL_BEGIN

struct cdevsw;
struct lwp;
struct timex;
struct timezone;

constexpr int CLOCKCTL_MAJOR = 66;

/* ioctl records: 8 bytes on the board, two 32-bit fields each. */
struct clockctl_settimeofday {
	const struct timeval	*tv;
	const struct timezone	*tzp;
};
struct clockctl_adjtime {
	const struct timeval	*delta;
	struct timeval		*olddelta;
};
struct clockctl_clock_settime {
	clockid_t		clock_id;
	const struct timespec	*tp;
};
struct clockctl_ntp_adjtime {
	struct timex		*tp;
	register_t		retval;		/* the clock state */
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct clockctl_settimeofday) == 8, "clockctl record");
static_assert(sizeof(struct clockctl_adjtime) == 8, "clockctl record");
static_assert(sizeof(struct clockctl_clock_settime) == 8, "clockctl record");
static_assert(sizeof(struct clockctl_ntp_adjtime) == 8, "clockctl record");
#endif

constexpr u_long CLOCKCTL_SETTIMEOFDAY = 0x80084301;	/* 'C' 1, in */
constexpr u_long CLOCKCTL_ADJTIME = 0xc0084302;		/* 'C' 2, in/out */
constexpr u_long CLOCKCTL_CLOCK_SETTIME = 0x80084303;	/* 'C' 3, in */
constexpr u_long CLOCKCTL_NTP_ADJTIME = 0xc0084304;	/* 'C' 4, in/out */

void clockctlattach(int n);
int clockctlioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);

/*
 * The device's character switch: open and close do nothing, reading, writing and
 * mapping are refused, and it is always ready.
 */
extern const struct cdevsw clockctl_cdevsw;

KERNEL_END

#endif
