/* Packet capture as the interfaces see it: attach, detach and the taps. */
#ifndef _NET_BPF_H_
#define _NET_BPF_H_

#include "kern/types.h"

KERNEL_BEGIN

struct ifnet;
struct mbuf;

/* Capture link types */
#define DLT_NULL	0	/* a 4-byte address family, then the packet */
#define DLT_EN10MB	1	/* Ethernet */

void bpfattach(struct ifnet *ifp, u_int dlt, u_int hdrlen);
void bpfdetach(struct ifnet *ifp);
void bpf_mtap(void *arg, struct mbuf *m);
void bpf_mtap_af(void *arg, uint32_t af, struct mbuf *m);

KERNEL_END

#endif
