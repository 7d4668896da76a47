// IP_OPTIONS bodies as a user gives them, through ip_ctloutput: the first byte places the
// body in its mbuf (how much room is left behind it), the rest is the body. A stored
// options mbuf is at most 44 bytes, a multiple of 4, starts with the first-hop word and
// parses; a refused body leaves nothing stored; reading the option back gives the stored
// bytes; and no buffer is left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"

using namespace vx;

namespace vx {
/* Only IP_OPTIONS is fed: the multicast half is never reached. */
struct malloc_type M_IPMOPTS[1];
TailQHead<in_ifaddr> in_ifaddrhead = {nullptr, &in_ifaddrhead.tqh_first};
ListHead<in_ifaddr> *in_ifaddrhashtbl;
struct in_multi *in_addmulti(struct in_addr *, struct ifnet *) { std::abort(); }
void in_delmulti(struct in_multi *) { std::abort(); }
}

namespace {

/* The walk a sender makes over stored options. */
bool
parses(const uint8_t *p, int len)
{
	for (int optlen; len > 0; len -= optlen, p += optlen) {
		if (p[0] == IPOPT_EOL)
			return true;
		if (p[0] == IPOPT_NOP) {
			optlen = 1;
			continue;
		}
		if (len < 2)
			return false;
		optlen = p[1];
		if (optlen < 2 || optlen > len)
			return false;
		/* A source route kept its code, length and pointer. */
		if ((p[0] == IPOPT_LSRR || p[0] == IPOPT_SSRR) && optlen < 3)
			return false;
	}
	return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size - 1 > (size_t)MLEN)
		return 0;
	const size_t len = size - 1;
	const size_t lead = data[0] % (MLEN - len + 1);
	static struct socket so;
	static struct inpcb inp;
	so.so_ctlblock = &inp;

	struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	if (m == nullptr)
		return 0;
	m->m_data += lead;
	m->m_len = (int)len;
	std::memcpy(m->m_data, data + 1, len);
	const int error = ip_ctloutput(PRCO_SETOPT, &so, IPPROTO_IP, IP_OPTIONS, &m);
	struct mbuf *opt = inp.inp_options;
	if (error != 0 && opt != nullptr)
		std::abort();
	if (opt != nullptr) {
		if (opt->m_len < 4 || opt->m_len > 4 + MAX_IPOPTLEN || opt->m_len % 4 != 0 ||
		    opt->m_next != nullptr)
			std::abort();
		if (!parses(reinterpret_cast<const uint8_t *>(opt->m_data) + 4, opt->m_len - 4))
			std::abort();
		struct mbuf *got = nullptr;
		if (ip_ctloutput(PRCO_GETOPT, &so, IPPROTO_IP, IP_OPTIONS, &got) != 0 ||
		    got == nullptr || got->m_len != opt->m_len ||
		    std::memcmp(got->m_data, opt->m_data, (size_t)opt->m_len) != 0)
			std::abort();
		m_freem(got);
		m_freem(opt);
		inp.inp_options = nullptr;
	}
	if (netfuzz::buffers_out() != 0)
		std::abort();
	return 0;
}
