/* gif over IPv6: the outer IPv6 header's output, input, registration and errors. */
#ifndef _NETINET6_IN6_GIF_H_
#define _NETINET6_IN6_GIF_H_

#include "kern/types.h"

KERNEL_BEGIN

struct gif_softc;
struct ifnet;
struct mbuf;
struct protosw;
struct sockaddr;

extern const struct protosw in6_gif_protosw;

int in6_gif_output(struct ifnet *ifp, int family, struct mbuf *m);
int in6_gif_input(struct mbuf **mp, int *offp, int proto);
/* 256 when the outer pair belongs to the unit and passes the ingress check, else 0. */
int in6_gif_check_source(const struct gif_softc *sc, struct mbuf *m);
int in6_gif_attach(struct gif_softc *sc);
int in6_gif_detach(struct gif_softc *sc);
void *in6_gif_ctlinput(int cmd, struct sockaddr *sa, void *param);

KERNEL_END

#endif
