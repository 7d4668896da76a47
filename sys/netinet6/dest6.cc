// The destination-options and routing headers on input. A type-0 routing header that
// still has segments left is refused like an unknown type: this host never forwards for
// a source route.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

namespace {
uint8_t *
pull(struct mbuf **mp, int off, int len)
{
	int noff = 0;
	struct mbuf *n = m_pulldown(*mp, off, len, &noff);
	if (n == nullptr) {
		*mp = nullptr;
		return nullptr;
	}
	if (n->m_len < noff + len)
		panic("m_pulldown malfunction");
	return reinterpret_cast<uint8_t *>(n->m_data + noff);
}
} // namespace

int
dest6_input(struct mbuf **mp, int *offp, int)
{
	const int off = *offp;
	const uint8_t *d = pull(mp, off, sizeof(struct ip6_ext));
	if (d == nullptr)
		return IPPROTO_DONE;
	const int dstoptlen = (d[1] + 1) << 3;
	uint8_t *opt = pull(mp, off, dstoptlen);
	if (opt == nullptr)
		return IPPROTO_DONE;
	const uint8_t nxt = opt[0];

	int left = dstoptlen - (int)sizeof(struct ip6_ext);
	uint8_t *p = opt + sizeof(struct ip6_ext);
	while (left > 0) {
		int optlen;
		if (p[0] == IP6OPT_PAD1) {
			optlen = 1;
		} else {
			if (left < IP6OPT_MINLEN || p[1] + 2 > left) {
				ip6stat.too_small++;
				m_freem(*mp);
				*mp = nullptr;
				return IPPROTO_DONE;
			}
			if (p[0] == IP6OPT_PADN) {
				optlen = p[1] + 2;
			} else {
				const int r = ip6_unknown_opt(p, *mp, off + (int)(p - opt));
				if (r < 0) {
					*mp = nullptr;
					return IPPROTO_DONE;
				}
				optlen = r + 2;
			}
		}
		p += optlen;
		left -= optlen;
	}
	*offp = off + dstoptlen;
	return nxt;
}

int
route6_input(struct mbuf **mp, int *offp, int)
{
	const int off = *offp;
	const uint8_t *rh = pull(mp, off, sizeof(struct ip6_rthdr));
	if (rh == nullptr) {
		ip6stat.too_short++;
		return IPPROTO_DONE;
	}
	const uint8_t nxt = rh[0];
	const int rhlen = (rh[1] + 1) << 3;
	if (rh[3] == 0) {
		/* Nothing left to route: the header is passed over whatever its type. */
		if (rh[2] == IPV6_RTHDR_TYPE_0 && pull(mp, off, rhlen) == nullptr) {
			ip6stat.too_short++;
			return IPPROTO_DONE;
		}
		*offp = off + rhlen;
		return nxt;
	}
	ip6stat.bad_options++;
	icmp6_error(*mp, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER,
	    off + (int)__builtin_offsetof(struct ip6_rthdr, ip6r_type));
	*mp = nullptr;
	return IPPROTO_DONE;
}

KERNEL_END
