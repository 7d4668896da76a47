// The AH and ESP input tests' next protocol and input queues.
#include "ipsec_input_world.h"

#include <cstdarg>

#include "../kern/mbuf_world.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip_var.h"
#include "netinet6/ipsec.h"

using namespace vx;

namespace ipsecfx {

// Each delivery overwrites the whole record and nothing here resets it, so a test that expects no
// delivery has to assign a fresh Delivered first.
Delivered g_got;

namespace {

void
record_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	// The protocol is called through a variadic pointer: the two ints must be read in the order
	// offset, protocol, since va_arg checks neither type nor count.
	g_got.off = va_arg(ap, int);
	g_got.proto = va_arg(ap, int);
	va_end(ap);
	g_got.bytes = mbw::bytes_of(m);
	g_got.flags = m->m_flags;
	g_got.hist = ipsec_getnhist(m);
	m_freem(m);
}

} // namespace

} // namespace ipsecfx

KERNEL_BEGIN
struct ifq ipintrq = { nullptr, nullptr, 0, 50, 0 };
struct ifq ip6intrq = { nullptr, nullptr, 0, 50, 0 };
const struct protosw inetsw[] = {
	{ 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr },
	{ 2, nullptr, 17, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR, ipsecfx::record_input, nullptr,
	  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr },
};
uint8_t ip_protox[IPPROTO_MAX];
void
ifq_enqueue(struct ifq *q, struct mbuf *m)
{
	m->m_nextpkt = nullptr;
	if (q->ifq_last != nullptr)
		q->ifq_last->m_nextpkt = m;
	else
		q->ifq_first = m;
	q->ifq_last = m;
	q->ifq_count++;
}
KERNEL_END

void
ipsecfx::drain_input_queues()
{
	for (ifq *q : { &ipintrq, &ip6intrq })
		while (q->ifq_first != nullptr) {
			mbuf *m = q->ifq_first;
			q->ifq_first = m->m_nextpkt;
			m_freem(m);
		}
	// The loop moves ifq_first alone. A leftover ifq_last would make the next ifq_enqueue link its
	// packet behind a freed mbuf and leave ifq_first null.
	ipintrq.ifq_count = ip6intrq.ifq_count = 0;
	ipintrq.ifq_last = ip6intrq.ifq_last = nullptr;
}
