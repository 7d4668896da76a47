// Weak stand-ins of address resolution, for tests of the interface layer that do not link
// netinet/if_arp.cc: the ARP queue with a handler that drops what it holds, a reverse-ARP
// frame freed, and the routines nothing there may reach stopping the test by name.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ether.h"

#define WEAK __attribute__((weak))

KERNEL_BEGIN

WEAK struct ifq arpintrq = {nullptr, nullptr, 0, 50, 0};

WEAK void arpintr(void)
{
	for (;;) {
		const int s = splnet();
		struct mbuf *m = ifq_dequeue(&arpintrq);
		if (m != nullptr)
			arpintrq.ifq_dropped++;
		splx(s);
		if (m == nullptr)
			return;
		m_freem(m);
	}
}

WEAK int arpresolve(struct ifnet *, struct rtentry *, struct mbuf *, const struct sockaddr *,
    uint8_t *)
{
	panic("arpresolve: no ARP in this test");
}
WEAK void arp_ifinit(struct ifnet *, struct ifaddr *) { panic("arp_ifinit: no ARP in this test"); }
WEAK void revarpinput(struct mbuf *m) { m_freem(m); }

KERNEL_END
