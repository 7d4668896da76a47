// Packet-filter hook points: registration of heads and hooks, and the hook walk.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "net/pfil.h"
#include "net/if.h"

// Keeps filter functions on heads and runs them over packets and events. A head carries four hook
// lists, for inbound packets, outbound packets, address events and interface events, and is found
// on one global list by its kind and owner key. pfil_run_hooks picks a list by direction and walks
// it until a hook returns nonzero or consumes the packet. A head must be registered before hooks
// are added, since registration empties its lists.
KERNEL_BEGIN

ListHead<pfil_head> pfil_head_list;

static TailQHead<pfil_hook> *
pfil_list(struct pfil_head *ph, int dir)
{
	switch (dir) {
	case PFILF_IN:
		return &ph->ph_inbound;
	case PFILF_OUT:
		return &ph->ph_outbound;
	case PFILF_ADDR_EVENT:
		return &ph->ph_addr_events;
	case PFILF_IF_EVENT:
		return &ph->ph_if_events;
	}
	return nullptr;
}

int
pfil_head_register(struct pfil_head *ph)
{
	for (struct pfil_head *p = list_first(&pfil_head_list); p != nullptr;
	    p = list_next(p, &pfil_head::ph_link))
		if (p->ph_kind == ph->ph_kind && p->ph_owner_key == ph->ph_owner_key)
			return EEXIST;
	tailq_init(&ph->ph_inbound);
	tailq_init(&ph->ph_outbound);
	tailq_init(&ph->ph_addr_events);
	tailq_init(&ph->ph_if_events);
	list_insert_head(&pfil_head_list, ph, &pfil_head::ph_link);
	return 0;
}

// Only takes the head off the global list; hooks still on its four lists are neither unlinked nor
// freed.
int
pfil_head_unregister(struct pfil_head *ph)
{
	list_remove(ph, &pfil_head::ph_link);
	return 0;
}

struct pfil_head *
pfil_head_get(int kind, uintptr_t key)
{
	for (struct pfil_head *p = list_first(&pfil_head_list); p != nullptr;
	    p = list_next(p, &pfil_head::ph_link))
		if (p->ph_kind == kind && p->ph_owner_key == key)
			return p;
	return nullptr;
}

static int
pfil_hook_insert(TailQHead<pfil_hook> *list, pfil_fn_t *fn, void *arg, int flags)
{
	for (struct pfil_hook *h = tailq_first(list); h != nullptr;
	    h = tailq_next(h, &pfil_hook::hook_link))
		if (h->hook_fn == fn && h->hook_arg == arg)
			return EEXIST;
	struct pfil_hook *h = static_cast<struct pfil_hook *>(malloc(sizeof(*h), M_IFADDR,
	    (flags & PFILF_WAITOK) ? M_WAITOK : (M_NOSLEEP | M_MAYFAIL)));
	if (h == nullptr)
		return ENOMEM;
	h->hook_fn = fn;
	h->hook_arg = arg;
	h->hook_flags = flags;
	// Inbound hooks go in front and outbound ones at the back: filters added as A, B run as B, A
	// on the way in and A, B on the way out.
	if (flags & PFILF_IN)
		tailq_insert_head(list, h, &pfil_hook::hook_link);
	else
		tailq_insert_tail(list, h, &pfil_hook::hook_link);
	return 0;
}

static int
pfil_hook_unlink(TailQHead<pfil_hook> *list, pfil_fn_t *fn, void *arg)
{
	for (struct pfil_hook *h = tailq_first(list); h != nullptr;
	    h = tailq_next(h, &pfil_hook::hook_link))
		if (h->hook_fn == fn && h->hook_arg == arg) {
			tailq_remove(list, h, &pfil_hook::hook_link);
			free(h, M_IFADDR);
			return 0;
		}
	return ENOENT;
}

int
pfil_add_hook(pfil_fn_t *fn, void *arg, int flags, struct pfil_head *ph)
{
	/* Each list added to, so that a later failure takes back what went before. */
	static constexpr int order[] = {PFILF_IN, PFILF_OUT, PFILF_ADDR_EVENT, PFILF_IF_EVENT};
	int done = 0;
	for (int which : order) {
		if ((flags & which) == 0)
			continue;
		// The other direction's bit is cleared because pfil_hook_insert chooses head or tail by
		// PFILF_IN: for flags 0x3, the outbound record must carry 0x2 to land at the tail.
		int f = flags;
		if (which == PFILF_IN)
			f &= ~PFILF_OUT;
		else if (which == PFILF_OUT)
			f &= ~PFILF_IN;
		int error = pfil_hook_insert(pfil_list(ph, which), fn, arg, f);
		if (error != 0) {
			for (int undo : order)
				if (done & undo)
					(void)pfil_hook_unlink(pfil_list(ph, undo), fn, arg);
			return error;
		}
		done |= which;
	}
	return 0;
}

// Stops with ENOENT at the first list that lacks the pair; lists handled earlier in the order stay
// unlinked.
int
pfil_remove_hook(pfil_fn_t *fn, void *arg, int flags, struct pfil_head *ph)
{
	static constexpr int order[] = {PFILF_IN, PFILF_OUT, PFILF_ADDR_EVENT, PFILF_IF_EVENT};
	for (int which : order) {
		if ((flags & which) == 0)
			continue;
		int error = pfil_hook_unlink(pfil_list(ph, which), fn, arg);
		if (error != 0)
			return error;
	}
	return 0;
}

int
pfil_run_hooks(struct pfil_head *ph, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	TailQHead<pfil_hook> *list = pfil_list(ph, dir);
	if (list == nullptr)
		return 0;
	// For an event, mp is a small number cast to a pointer (pfil_event_arg), so it is dereferenced
	// only for a packet direction.
	const bool packet = (dir == PFILF_IN || dir == PFILF_OUT) && mp != nullptr;
	struct mbuf *m = packet ? *mp : nullptr;
	int rv = 0;
	// The next link is read after the hook returns, so a hook must not remove its own record,
	// which pfil_hook_unlink frees.
	for (struct pfil_hook *h = tailq_first(list); h != nullptr;
	    h = tailq_next(h, &pfil_hook::hook_link)) {
		if (h->hook_fn == nullptr)
			continue;
		if (h->hook_flags & (PFILF_IN | PFILF_OUT)) {
			rv = (*h->hook_fn)(h->hook_arg, &m, ifp, dir);
			if (rv != 0 || m == nullptr)
				break;
		} else {
			rv = (*h->hook_fn)(h->hook_arg, mp, ifp, dir);
			if (rv != 0)
				break;
		}
	}
	// The packet hooks worked on the local m, so a replaced or consumed (null) packet reaches the
	// caller here, on a reject as well.
	if (packet)
		*mp = m;
	return rv;
}

KERNEL_END
