// The shared clamp of foreign on-disk dates, until its owner's file system lands.
#include "fs/fs_time.h"

KERNEL_BEGIN

__weak time_t
fs_time_clamp(int64_t secs)
{
	if (secs > 0x7fffffffLL || secs < -0x7fffffffLL - 1)
		return 0x7fffffff;
	return (time_t)secs;
}

KERNEL_END
