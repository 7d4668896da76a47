#ifndef VORLIX_FS_FS_TIME_H
#define VORLIX_FS_FS_TIME_H
/*
 * On-disk dates of the foreign file systems are computed in 64 bits; a result that the
 * 32-bit time_t cannot hold reads as its largest value rather than a wrapped one.
 */
#include "kern/types.h"

KERNEL_BEGIN

time_t fs_time_clamp(int64_t secs);

KERNEL_END

#endif
