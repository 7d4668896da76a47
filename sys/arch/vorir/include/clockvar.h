/*
 * The clock glue between the CP0 tick and the real-time clock: one clock-chip driver
 * registers its entries with clockattach, and the time-of-day code reads and sets the
 * chip through them.
 */
#ifndef _VORIR_CLOCKVAR_H_
#define _VORIR_CLOCKVAR_H_

#include "kern/types.h"

KERNEL_BEGIN

struct device;

/* The chip's view of a time; year is years since 1900 as the driver reports it. */
struct clocktime {
	int	year;
	int	mon;	/* 1..12 */
	int	day;	/* 1..31 */
	int	hour;
	int	min;
	int	sec;
	int	dow;	/* 0 Sunday .. 6 Saturday */
};

struct clockfns {
	void	(*cf_init)(struct device *);
	void	(*cf_get)(struct device *, time_t base, struct clocktime *);
	void	(*cf_set)(struct device *, struct clocktime *);
};

extern const struct clockfns *clockfns;	/* null until a clock chip attaches */
extern struct device *clockdev;
extern int clockinitted;			/* inittodr has read the chip */
extern int cpuspeed;				/* busy-loop iterations per microsecond */

/*
 * A driver's wait of about n microseconds between register writes: cpuspeed iterations
 * per microsecond of a two-instruction loop. delay() keeps its count in memory and takes
 * several times as long, more than a fast device needs to answer.
 */
inline void
cpuspeed_spin(unsigned n)
{
	for (unsigned long i = (unsigned long)cpuspeed * n; i > 0; i--)
		__asm volatile("");
}

void clockattach(struct device *dev, const struct clockfns *fns);

KERNEL_END

#endif
