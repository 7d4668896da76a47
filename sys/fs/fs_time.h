/*
 * File systems compute dates in 64 bits and store them in the 32-bit time_t: a date
 * past its range reads as its last second instead of wrapping into the past.
 */
#ifndef _FS_FS_TIME_H_
#define _FS_FS_TIME_H_

#include "kern/types.h"

KERNEL_BEGIN

constexpr time_t FS_TIME_MAX = 0x7fffffff;
constexpr time_t FS_TIME_MIN = -0x7fffffff - 1;

constexpr time_t fs_time_from64(int64_t secs)
{
	if (secs > FS_TIME_MAX)
		return FS_TIME_MAX;
	if (secs < FS_TIME_MIN)
		return FS_TIME_MIN;
	return static_cast<time_t>(secs);
}

KERNEL_END

#endif
