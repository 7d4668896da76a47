/* The loopback interface: lo0 from start-up, more units from the cloner "lo". */
#ifndef _NET_IF_LOOP_H_
#define _NET_IF_LOOP_H_

#include "kern/types.h"
#include "net/if.h"

KERNEL_BEGIN

#define LOMTU		33192
#define LOMTU_MAX	65960	/* the largest MTU a user may set */

struct loop_softc {
	ListEntry<loop_softc> sc_link;
	struct ifnet	sc_if;
};

extern ListHead<loop_softc> loop_softc_list;
extern struct ifnet *lo0ifp;
extern struct if_cloner loop_cloner;

void loopattach(int count);
int loop_clone_create(struct if_cloner *ifc, int unit);
int loop_clone_destroy(struct ifnet *ifp);
/* Also carries a simplex Ethernet interface's own broadcasts back in. */
int looutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst,
    struct rtentry *rt);
void lortrequest(int cmd, struct rtentry *rt, struct route_request_info *info);
int loioctl(struct ifnet *ifp, u_long cmd, void *data);

KERNEL_END

#endif
