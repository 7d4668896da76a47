/* gif over IPv4: the outer IPv4 header's output, input and registration. */
#ifndef _NETINET_IN_GIF_H_
#define _NETINET_IN_GIF_H_

#include "kern/types.h"

KERNEL_BEGIN

struct gif_softc;
struct ifnet;
struct mbuf;
struct protosw;

extern int ip_gif_ttl;
extern const struct protosw in_gif_protosw;

int in_gif_output(struct ifnet *ifp, int family, struct mbuf *m);
void in_gif_input(struct mbuf *m, ...);
/* 64 when the outer pair belongs to the unit and the source may send, else 0. */
int in_gif_check_source(const struct gif_softc *sc, struct mbuf *m);
int in_gif_attach(struct gif_softc *sc);
int in_gif_detach(struct gif_softc *sc);

KERNEL_END

#endif
