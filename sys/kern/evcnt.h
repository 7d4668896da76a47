/* Event counters: named 64-bit counters owned by their users, listed on allevents. */
#ifndef _KERN_EVCNT_H_
#define _KERN_EVCNT_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/link_set.h"

KERNEL_BEGIN

struct evcnt {
	uint64_t		ev_count;	/* incremented by the user directly */
	TailQEntry<evcnt>	ev_list;	/* on allevents */
	uint8_t			ev_type;
	uint8_t			ev_grouplen;	/* without the NUL */
	uint8_t			ev_namelen;
	uint8_t			ev_pad1;
	const struct evcnt	*ev_parent;
	const char		*ev_group;
	const char		*ev_name;
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct evcnt) == 32, "evcnt is 32 bytes on the board");
#endif

#define EVCNT_TYPE_MISC		0
#define EVCNT_TYPE_INTR		1

#define EVCNT_INITIALIZER(type, parent, group, name) \
	{ 0, { nullptr, nullptr }, (type), 0, 0, 0, (parent), (group), (name) }

/* Enters a statically initialised counter in link_set_evcnts (attached by evcnt_init). */
#define EVCNT_ATTACH_STATIC(ev)	__link_set_add_data(evcnts, ev)

extern TailQHead<evcnt> allevents;

void evcnt_init(void);
void evcnt_attach_static(struct evcnt *ev);
void evcnt_attach_dynamic(struct evcnt *ev, int type, const struct evcnt *parent,
    const char *group, const char *name);
void evcnt_detach(struct evcnt *ev);
void event_print(int full, void (*pr)(const char *, ...));

KERNEL_END

#endif
