/*
 * Kernel event notes: the part of the event-queue interface that event sources (devices,
 * pipes, processes) use. A note sits on its object's list (select_info.sel_klist) and
 * carries the filter operations the source chose at attach time.
 */
#ifndef _KERN_EVENT_H_
#define _KERN_EVENT_H_

#include "kern/types.h"

#define EVFILT_READ	0
#define EVFILT_WRITE	1

KERNEL_BEGIN

struct knote;

/* The operations of a filter: descriptor-based flag, attach, detach, event. */
struct filterops {
	int	f_isfd;
	int	(*f_attach)(struct knote *kn);
	void	(*f_detach)(struct knote *kn);
	int	(*f_event)(struct knote *kn, long hint);	/* non-zero: ready */
};

/* The fields an event source reads and sets; the event queue keeps the rest. */
struct knote {
	struct knote		*kn_selnext;	/* on the object's list */
	int16_t			kn_filter;	/* EVFILT_* */
	uint32_t		kn_flags;
	int64_t			kn_data;	/* bytes ready, as the filter reports */
	const struct filterops	*kn_fop;
	void			*kn_hook;	/* the source's own pointer */
};

/* The process filter's exec event. */
constexpr long NOTE_EXEC = 0x20000000;

/* Runs the event routine of every note on the list and activates the ready ones. */
void knote(struct knote *list, long hint);
/* Event routine that is always ready with data 0. */
int filt_seltrue(struct knote *kn, long hint);

KERNEL_END

#endif
