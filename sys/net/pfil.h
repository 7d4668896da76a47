/*
 * Hook points in the packet paths: a head per protocol, per interface and one for the
 * interface events; filters insert hook functions that may reject, rewrite or consume.
 */
#ifndef _NET_PFIL_H_
#define _NET_PFIL_H_

#include "kern/types.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct ifnet;
struct mbuf;

/* Registration flags, and the direction or event argument of pfil_run_hooks. */
#define PFILF_IN		0x1
#define PFILF_OUT		0x2
#define PFILF_WAITOK		0x4
#define PFILF_ADDR_EVENT	0x8
#define PFILF_IF_EVENT		0x10
#define PFILF_ALL		(PFILF_IN | PFILF_OUT | PFILF_ADDR_EVENT | PFILF_IF_EVENT)

/* Head kinds. */
#define PFIL_KIND_AF		1	/* keyed by address family */
#define PFIL_KIND_IFNET		2	/* keyed by interface */

/* Interface events, passed in place of the packet pointer. */
#define PFIL_IFNET_ATTACH	0
#define PFIL_IFNET_DETACH	1

typedef int pfil_fn_t(void *arg, struct mbuf **mp, struct ifnet *ifp, int dir);

struct pfil_hook {
	TailQEntry<pfil_hook> hook_link;
	pfil_fn_t	*hook_fn;
	void		*hook_arg;
	int		hook_flags;
};

struct pfil_head {
	TailQHead<pfil_hook> ph_inbound;
	TailQHead<pfil_hook> ph_outbound;
	TailQHead<pfil_hook> ph_addr_events;
	TailQHead<pfil_hook> ph_if_events;
	int		ph_kind;
	uintptr_t	ph_owner_key;
	ListEntry<pfil_head> ph_link;
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct pfil_hook) == 20, "a hook record is 20 bytes");
static_assert(sizeof(struct pfil_head) == 48, "a hook head is 12 words");
#endif

extern ListHead<pfil_head> pfil_head_list;

int pfil_head_register(struct pfil_head *ph);
int pfil_head_unregister(struct pfil_head *ph);
struct pfil_head *pfil_head_get(int kind, uintptr_t key);
int pfil_add_hook(pfil_fn_t *fn, void *arg, int flags, struct pfil_head *ph);
int pfil_remove_hook(pfil_fn_t *fn, void *arg, int flags, struct pfil_head *ph);
int pfil_run_hooks(struct pfil_head *ph, struct mbuf **mp, struct ifnet *ifp, int dir);

/* The event code as the packet-pointer argument of an event run. */
static inline struct mbuf **
pfil_event_arg(int event)
{
	return reinterpret_cast<struct mbuf **>(static_cast<uintptr_t>(event));
}

KERNEL_END

#endif
