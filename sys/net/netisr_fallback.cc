// Until each protocol's input is in the kernel: its queue lives here, and its handler
// drops whatever was queued, so that a frame from the wire never stops the system.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/if.h"

KERNEL_BEGIN

__weak struct ifq ip6intrq = {nullptr, nullptr, 0, IFQ_MAXLEN, 0};

static void
drop_all(struct ifq *q)
{
	for (;;) {
		const int s = splnet();
		struct mbuf *m = ifq_dequeue(q);
		if (m != nullptr)
			q->ifq_dropped++;
		splx(s);
		if (m == nullptr)
			return;
		m_freem(m);
	}
}

__weak void ip6intr(void) { drop_all(&ip6intrq); }

KERNEL_END
