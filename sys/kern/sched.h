/* The run queues as other subsystems see them. */
#ifndef _KERN_SCHED_H_
#define _KERN_SCHED_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

/* One bit per non-empty run queue: 0 while nothing is runnable. */
extern volatile uint32_t sched_whichqs;

KERNEL_END

#endif
