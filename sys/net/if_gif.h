/*
 * gif: point-to-point tunnel interfaces carrying IPv4 or IPv6 inside an outer IPv4 or
 * IPv6 header. Output is queued and encapsulated by the unit's soft interrupt; input
 * comes from the encapsulation dispatcher (netinet/ip_encap.h). docs/network.md.
 */
#ifndef _NET_IF_GIF_H_
#define _NET_IF_GIF_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

struct encap_entry;
struct mbuf;

/* A cached route to the remote end, its destination in the IPv4 or the IPv6 form. */
union gif_route_cache {
	struct route_cache	rc4;
	struct route_cache6	rc6;
};

struct gif_softc {
	struct ifnet		interface;	/* first */
	struct sockaddr		*outer_src;	/* local end, or null */
	struct sockaddr		*outer_dst;	/* remote end, or null */
	union gif_route_cache	route_cache;
	struct encap_entry	*encap4;
	struct encap_entry	*encap6;
	ListEntry<gif_softc>	list_link;
	void			*soft_intr;	/* gifintr, while a tunnel is set */
};

#define GIF_MTU		1280
#define GIF_MTU_MIN	1280
#define GIF_MTU_MAX	8192
#define IFT_GIF		240

extern ListHead<gif_softc> gif_softc_list;
extern struct if_cloner gif_cloner;
extern int gif_output_depth;
extern const int gif_max_nesting;

void gifattach(int count);
int gif_clone_create(struct if_cloner *ifc, int unit);
int gif_clone_destroy(struct ifnet *ifp);
void gifattach0(struct gif_softc *sc);
int gif_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst,
    struct rtentry *rt);
void gif_start(struct ifnet *ifp);
void gifintr(void *arg);
void gif_input(struct mbuf *m, int af, struct ifnet *ifp);
int gif_ioctl(struct ifnet *ifp, u_long cmd, void *data);
int gif_set_tunnel(struct ifnet *ifp, const struct sockaddr *src, const struct sockaddr *dst);
void gif_delete_tunnel(struct ifnet *ifp);

KERNEL_END

#endif
