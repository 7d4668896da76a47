// The board's clock glue: the busy-wait and the microsecond time stamp.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/time.h"
#include "machine/intr.h"

KERNEL_BEGIN

int cpuspeed = 150;	/* busy-loop iterations per microsecond */

void
delay(unsigned int n)
{
	/* The loop body survives optimisation: the iterations are the delay. */
	volatile unsigned long i = (unsigned long)cpuspeed * n;
	while (i > 0)
		i = i - 1;
}

/* Never the same answer twice: within one tick successive calls are 1 us apart. */
void
microtime(struct timeval *tvp)
{
	static struct timeval lasttime;
	int s = splhigh();
	struct timeval t = time;
	if (t.tv_usec >= 1000000) {
		t.tv_usec -= 1000000;
		t.tv_sec++;
	}
	if (t.tv_sec < lasttime.tv_sec ||
	    (t.tv_sec == lasttime.tv_sec && t.tv_usec <= lasttime.tv_usec)) {
		t = lasttime;
		if (++t.tv_usec >= 1000000) {
			t.tv_usec -= 1000000;
			t.tv_sec++;
		}
	}
	lasttime = t;
	*tvp = t;
	splx(s);
}

/* There is no separate statistics clock on this board. */
void
setstatclockrate(int)
{
}

KERNEL_END
