/*
 * The clock state and rate limiters, as far as the allocators use them. The clock and
 * time subsystems own these declarations and extend this header.
 */
#ifndef _KERN_TIME_H_
#define _KERN_TIME_H_

#include "kern/types.h"

KERNEL_BEGIN

extern volatile struct timeval mono_time;	/* time since boot; read at splhigh */

/* 1 when at least *interval has passed since *last (and *last is updated), else 0. */
int ratecheck(struct timeval *last, const struct timeval *interval);

KERNEL_END

#endif
