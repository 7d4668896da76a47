// The security level keeps its default until its owner is built.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/time.h"

KERNEL_BEGIN

__weak int securelevel;

KERNEL_END
