// Control requests of the memory devices; reading and writing them is the board layer's.
#include "dev/mm.h"
#include "kern/errno.h"

KERNEL_BEGIN

namespace {
constexpr u_long kFIONBIO = 0x8004667e;
constexpr u_long kFIOASYNC = 0x8004667d;
constexpr u_long kFIOSETOWN = 0x8004667c;
constexpr u_long kFIOGETOWN = 0x4004667b;
constexpr u_long kTIOCSPGRP = 0x80047476;
constexpr u_long kTIOCGPGRP = 0x40047477;
}

int
mmioctl(dev_t, u_long cmd, caddr_t data, int, struct lwp *)
{
	switch (cmd) {
	case kFIONBIO:
		return 0;
	case kFIOASYNC:
		return *reinterpret_cast<int *>(data) != 0 ? EOPNOTSUPP : 0;
	case kFIOSETOWN:
	case kFIOGETOWN:
	case kTIOCSPGRP:
	case kTIOCGPGRP:
		return ENOTTY;
	default:
		return EOPNOTSUPP;
	}
}

KERNEL_END
