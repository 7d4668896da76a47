// Control requests of the memory devices; reading and writing them is the board layer's.
#include "dev/mm.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/ttycom.h"

KERNEL_BEGIN

int
mmioctl(dev_t, u_long cmd, caddr_t data, int, struct lwp *)
{
	switch (cmd) {
	case FIONBIO:
		return 0;
	case FIOASYNC:
		return *reinterpret_cast<int *>(data) != 0 ? EOPNOTSUPP : 0;
	case FIOSETOWN:
	case FIOGETOWN:
	case TIOCSPGRP:
	case TIOCGPGRP:
		return ENOTTY;
	default:
		return EOPNOTSUPP;
	}
}

KERNEL_END
