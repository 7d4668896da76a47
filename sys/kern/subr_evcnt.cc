/*
 * Event counters: attaching to and listing allevents. Attaching and detaching happen in
 * process context or during configuration; counts are bumped by their users unlocked.
 */
#include "kern/evcnt.h"

#include "kern/systm.h"

KERNEL_BEGIN

TailQHead<evcnt> allevents = { nullptr, &allevents.tqh_first };

namespace {
/* Keeps link_set_evcnts present in every image; evcnt_init skips it. */
struct evcnt evcnt_placeholder = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "", "");
}
EVCNT_ATTACH_STATIC(evcnt_placeholder);

__link_set_decl(evcnts, struct evcnt);

void
evcnt_init(void)
{
	struct evcnt *const *evp;
	__link_set_foreach(evp, evcnts)
		if (*evp != &evcnt_placeholder)
			evcnt_attach_static(*evp);
}

void
evcnt_attach_static(struct evcnt *ev)
{
	size_t len = strlen(ev->ev_group);
	if (len >= 256)
		panic("evcnt_attach_static: group length (%s)", ev->ev_group);
	ev->ev_grouplen = (uint8_t)len;

	len = strlen(ev->ev_name);
	if (len >= 256)
		panic("evcnt_attach_static: name length (%s)", ev->ev_name);
	ev->ev_namelen = (uint8_t)len;

	tailq_insert_tail(&allevents, ev, &evcnt::ev_list);
}

void
evcnt_attach_dynamic(struct evcnt *ev, int type, const struct evcnt *parent,
    const char *group, const char *name)
{
	memset(ev, 0, sizeof *ev);
	ev->ev_type = (uint8_t)type;
	ev->ev_parent = parent;
	ev->ev_group = group;
	ev->ev_name = name;
	evcnt_attach_static(ev);
}

void
evcnt_detach(struct evcnt *ev)
{
	tailq_remove(&allevents, ev, &evcnt::ev_list);
}

void
event_print(int full, void (*pr)(const char *, ...))
{
	for (struct evcnt *ev = tailq_first(&allevents); ev != nullptr;
	    ev = tailq_next(ev, &evcnt::ev_list)) {
		if (ev->ev_count == 0 && !full)
			continue;
		(*pr)("evcnt type %d: %s %s = %lld\n", ev->ev_type, ev->ev_group, ev->ev_name,
		    (long long)ev->ev_count);
	}
}

KERNEL_END
