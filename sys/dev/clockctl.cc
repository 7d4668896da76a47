// The clock-control device: lets a program that may open it set, slew and discipline
// the clock without being super-user.
#include "dev/clockctl.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timex.h"
#include "kern/uio.h"

// Dispatches ioctl commands to the kernel's clock-setting routines, passing on the user pointers
// in the record and returning each routine's error.
KERNEL_BEGIN

const struct cdevsw clockctl_cdevsw = {
	nullop, nullop, enodev, enodev, clockctlioctl, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_OTHER,
};

// There is nothing to set up, since the device keeps no state.
void
clockctlattach(int)
{
}

int
clockctlioctl(dev_t, u_long cmd, caddr_t data, int, struct lwp *l)
{
	switch (cmd) {
	case CLOCKCTL_SETTIMEOFDAY: {
		auto *args = reinterpret_cast<struct clockctl_settimeofday *>(data);
		return settimeofday1(args->tv, args->tzp, l != nullptr ? lwp_proc(l) : nullptr);
	}
	case CLOCKCTL_ADJTIME: {
		auto *args = reinterpret_cast<struct clockctl_adjtime *>(data);
		return adjtime1(args->delta, args->olddelta);
	}
	case CLOCKCTL_CLOCK_SETTIME: {
		auto *args = reinterpret_cast<struct clockctl_clock_settime *>(data);
		return clock_settime1(args->clock_id, args->tp);
	}
	case CLOCKCTL_NTP_ADJTIME: {
		auto *args = reinterpret_cast<struct clockctl_ntp_adjtime *>(data);
		struct timex ntv;
		// ntp_adjtime1 works on a kernel copy but also gets the user address for its results. The
		// clock state goes into the ioctl record, which is why this command is in/out.
		int error = copyin(args->tp, &ntv, sizeof(ntv));
		if (error)
			return error;
		return ntp_adjtime1(&ntv, args->tp, &args->retval);
	}
	default:
		return EINVAL;
	}
}

KERNEL_END
