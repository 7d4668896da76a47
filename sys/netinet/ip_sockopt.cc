// The IP-level socket options every Internet socket shares: the header template's TOS and
// TTL, the receive flags, the port range, the options mbuf and the multicast record.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"

// Moves option values between mbufs and a socket's inpcb. ip_ctloutput is the entry: a set goes to
// ip_setsockopt, or to ip_pcbopts for IP_OPTIONS, and its mbuf is consumed either way; a get
// allocates the reply and passes it back through *mp on success. Multicast settings live in a
// separate ip_moptions record, which ip_setmoptions creates on demand and frees once it equals the
// defaults. A null record therefore stands for the defaults, and ip_getmoptions then answers from
// constants.
KERNEL_BEGIN

/* The options mbuf: the first-hop word, then at most MAX_IPOPTLEN option bytes. */
#define IP_PCBOPTS_MAX	(4 + MAX_IPOPTLEN)

namespace {

// A record that passes has no group joined and so no reference to release, which lets
// ip_setmoptions free it directly.
bool
moptions_at_defaults(const struct ip_moptions *imo)
{
	return imo->imo_ifp == nullptr && imo->imo_ttl == IP_DEFAULT_MULTICAST_TTL &&
	    imo->imo_loop == IP_DEFAULT_MULTICAST_LOOP && imo->imo_count == 0;
}

int
get_int(const struct mbuf *m, int *v)
{
	// The length must match an int exactly; the single byte that ip_moptval_get accepts is refused
	// here.
	if (m == nullptr || m->m_len != (int)sizeof(int))
		return EINVAL;
	memcpy(v, m->m_data, sizeof(int));
	return 0;
}

void
put_int(struct mbuf *m, int v)
{
	m->m_len = (int)sizeof(int);
	memcpy(m->m_data, &v, sizeof(int));
}

int
set_flag(struct inpcb *inp, int flag, const struct mbuf *m)
{
	int v;
	const int error = get_int(m, &v);
	if (error != 0)
		return error;
	if (v != 0)
		inp->inp_flags |= flag;
	else
		inp->inp_flags &= ~flag;
	return 0;
}

// Only borrows m, which ip_ctloutput frees after the return. IP_OPTIONS never gets here, because
// its mbuf may be kept.
int
ip_setsockopt(struct inpcb *inp, int optname, struct mbuf *m)
{
	int v, error;
	switch (optname) {
	case IP_TOS:
	case IP_TTL:
		if ((error = get_int(m, &v)) != 0)
			return error;
		if (optname == IP_TOS)
			inp->inp_ip.ip_tos = (uint8_t)v;
		else
			inp->inp_ip.ip_ttl = (uint8_t)v;
		return 0;
	case IP_RECVOPTS:
		return set_flag(inp, INP_RECVOPTS, m);
	case IP_RECVRETOPTS:
		return set_flag(inp, INP_RECVRETOPTS, m);
	case IP_RECVDSTADDR:
		return set_flag(inp, INP_RECVDSTADDR, m);
	case IP_RECVIF:
		return set_flag(inp, INP_RECVIF, m);
	case IP_PORTRANGE:
		if ((error = get_int(m, &v)) != 0)
			return error;
		switch (v) {
		// HIGH and DEFAULT leave the same state, so a later get reports DEFAULT for both.
		case IP_PORTRANGE_DEFAULT:
		case IP_PORTRANGE_HIGH:
			inp->inp_flags &= ~INP_LOWPORT;
			return 0;
		case IP_PORTRANGE_LOW:
			inp->inp_flags |= INP_LOWPORT;
			return 0;
		}
		return EINVAL;
	case IP_MULTICAST_IF:
	case IP_MULTICAST_TTL:
	case IP_MULTICAST_LOOP:
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP:
		return ip_setmoptions(optname, &inp->inp_moptions, m);
	case IP_IPSEC_POLICY: {
		struct lwp *l = curlwp;
		// lwp_suser returns 0 for the superuser; without a current lwp the request counts as
		// unprivileged.
		const int priv = l != nullptr && lwp_suser(l) == 0;
		return ipsec4_set_policy(inp, optname, m != nullptr ? m->m_data : nullptr,
		    m != nullptr ? (size_t)m->m_len : 0, priv);
	}
	}
	return ENOPROTOOPT;
}

int
ip_getsockopt(struct inpcb *inp, int optname, struct mbuf *m)
{
	switch (optname) {
	case IP_OPTIONS:
	case IP_RETOPTS:
		// The reply has the stored form, the first-hop word and then the options: at most 44
		// bytes, and zero length when none are set.
		m->m_len = 0;
		if (inp->inp_options != nullptr) {
			m->m_len = inp->inp_options->m_len;
			memcpy(m->m_data, inp->inp_options->m_data, (size_t)m->m_len);
		}
		return 0;
	case IP_TOS:
		put_int(m, inp->inp_ip.ip_tos);
		return 0;
	case IP_TTL:
		put_int(m, inp->inp_ip.ip_ttl);
		return 0;
	case IP_RECVOPTS:
		put_int(m, (inp->inp_flags & INP_RECVOPTS) != 0);
		return 0;
	case IP_RECVRETOPTS:
		put_int(m, (inp->inp_flags & INP_RECVRETOPTS) != 0);
		return 0;
	case IP_RECVDSTADDR:
		put_int(m, (inp->inp_flags & INP_RECVDSTADDR) != 0);
		return 0;
	case IP_RECVIF:
		put_int(m, (inp->inp_flags & INP_RECVIF) != 0);
		return 0;
	case IP_PORTRANGE:
		put_int(m, (inp->inp_flags & INP_LOWPORT) ? IP_PORTRANGE_LOW : IP_PORTRANGE_DEFAULT);
		return 0;
	case IP_ERRORMTU:
		put_int(m, inp->inp_errormtu);
		return 0;
	}
	return ENOPROTOOPT;
}

/* Reads the 8-byte membership request. */
int
get_mreq(const struct mbuf *m, struct ip_mreq *mreq)
{
	if (m == nullptr || m->m_len != (int)sizeof(*mreq))
		return EINVAL;
	memcpy(mreq, m->m_data, sizeof(*mreq));
	if (!IN_MULTICAST(ntohl(mreq->imr_multiaddr.s_addr)))
		return EINVAL;
	return 0;
}

// Whatever can be refused is checked before in_addmulti, so a failure has no reference to undo.
int
add_membership(struct ip_moptions *imo, const struct mbuf *m)
{
	struct ip_mreq mreq;
	int error = get_mreq(m, &mreq);
	if (error != 0)
		return error;
	struct ifnet *ifp = nullptr;
	if (mreq.imr_interface.s_addr == INADDR_ANY) {
		/* No interface named: the one the group is routed through. */
		struct sockaddr_in dst = {};
		dst.sin_len = sizeof(dst);
		dst.sin_family = AF_INET;
		dst.sin_addr = mreq.imr_multiaddr;
		struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&dst), 1);
		if (rt == nullptr)
			return EADDRNOTAVAIL;
		ifp = rt->rt_ifp;
		rtfree(rt);
	} else
		ifp = ip_mcast_ifp_lookup(mreq.imr_interface, nullptr);
	if (ifp == nullptr || (ifp->if_status_flags & IFFL_MULTICAST) == 0)
		return EADDRNOTAVAIL;
	// Duplicates are looked for before the count is tested: joining a held group on a full list
	// gives EADDRINUSE, not ETOOMANYREFS.
	for (int i = 0; i < imo->imo_count; i++)
		if (imo->imo_groups[i]->inm_ifp == ifp &&
		    imo->imo_groups[i]->inm_addr.s_addr == mreq.imr_multiaddr.s_addr)
			return EADDRINUSE;
	if (imo->imo_count == IP_MAX_MEMBERSHIPS)
		return ETOOMANYREFS;
	struct in_multi *inm = in_addmulti(&mreq.imr_multiaddr, ifp);
	if (inm == nullptr)
		return ENOBUFS;
	imo->imo_groups[imo->imo_count++] = inm;
	return 0;
}

int
drop_membership(struct ip_moptions *imo, const struct mbuf *m)
{
	struct ip_mreq mreq;
	int error = get_mreq(m, &mreq);
	if (error != 0)
		return error;
	struct ifnet *ifp = nullptr;
	if (mreq.imr_interface.s_addr != INADDR_ANY) {
		ifp = ip_mcast_ifp_lookup(mreq.imr_interface, nullptr);
		if (ifp == nullptr)
			return EADDRNOTAVAIL;
	}
	// Without a named interface, the first membership for the group matches, whichever interface
	// it is on.
	int i = 0;
	for (; i < imo->imo_count; i++)
		if ((ifp == nullptr || imo->imo_groups[i]->inm_ifp == ifp) &&
		    imo->imo_groups[i]->inm_addr.s_addr == mreq.imr_multiaddr.s_addr)
			break;
	if (i == imo->imo_count)
		return EADDRNOTAVAIL;
	in_delmulti(imo->imo_groups[i]);
	// The count drops first, so i + 1 never passes the old last slot. Leaving slot 0 of 3 moves 1
	// to 0 and 2 to 1, and the order is kept.
	for (imo->imo_count--; i < imo->imo_count; i++)
		imo->imo_groups[i] = imo->imo_groups[i + 1];
	return 0;
}

} // namespace

int
ip_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	// Any op other than PRCO_SETOPT is handled as a get.
	if (op == PRCO_SETOPT) {
		struct mbuf *m = *mp;
		struct inpcb *inp = static_cast<struct inpcb *>(so->so_ctlblock);
		if (level != IPPROTO_IP || inp == nullptr) {
			m_freem(m);
			return EINVAL;
		}
		// ip_pcbopts keeps or frees m itself, so it must not be freed here as well.
		if (optname == IP_OPTIONS)
			return ip_pcbopts(&inp->inp_options, m);
		const int error = ip_setsockopt(inp, optname, m);
		m_freem(m);
		return error;
	}

	if (level != IPPROTO_IP)
		return EINVAL;
	switch (optname) {
	case IP_MULTICAST_IF:
	case IP_MULTICAST_TTL:
	case IP_MULTICAST_LOOP:
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP: {
		struct ip_moptions *imo = nullptr;
		/* The allocation may sleep: the block is read after it. */
		struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
		if (m == nullptr)
			return ENOBUFS;
		struct inpcb *inp = static_cast<struct inpcb *>(so->so_ctlblock);
		if (inp == nullptr) {
			(void)m_free(m);
			return EINVAL;
		}
		imo = inp->inp_moptions;
		*mp = m;
		// On refusal ip_getmoptions frees m and clears *mp, so there is nothing to release here.
		// It refuses the two membership options, which can only be set.
		const int error = ip_getmoptions(optname, imo, mp);
		return error;
	}
	}
	struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
	if (m == nullptr)
		return ENOBUFS;
	struct inpcb *inp = static_cast<struct inpcb *>(so->so_ctlblock);
	const int error = inp != nullptr ? ip_getsockopt(inp, optname, m) : EINVAL;
	if (error != 0) {
		(void)m_free(m);
		return error;
	}
	*mp = m;
	return 0;
}

// Takes over m. The old options go first, so a rejected or empty set also leaves the socket with
// none. On success the stored mbuf is what ip_options_insert expects: a first-hop word, then
// options whose total is a multiple of 4.
int
ip_pcbopts(struct mbuf **pcbopt, struct mbuf *m)
{
	if (*pcbopt != nullptr) {
		m_freem(*pcbopt);
		*pcbopt = nullptr;
	}
	if (m == nullptr || m->m_len == 0) {
		m_freem(m);
		return 0;
	}
	/* The first-hop word goes in front: the data must have room to move back. */
	if (m->m_len % 4 != 0 || (m->m_flags & MB_EXTERNAL) || m_trailingspace(m) < 4)
		goto bad;
	{
		uint8_t *base = reinterpret_cast<uint8_t *>(m->m_data);
		// The bytes slide up by 4 and the gap is zeroed. A first hop left at zero makes
		// ip_options_insert keep the datagram's own destination.
		memmove(base + 4, base, (size_t)m->m_len);
		m->m_len += 4;
		memset(base, 0, 4);

		uint8_t *cp = base + 4;
		int cnt = m->m_len - 4;
		// Each length byte is checked against what is left, so that ip_optcopy, which panics on a
		// malformed option, later finds these well formed.
		for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
			const uint8_t opt = cp[IPOPT_OPTVAL];
			if (opt == IPOPT_EOL)
				break;
			if (opt == IPOPT_NOP) {
				optlen = 1;
				continue;
			}
			if (cnt < IPOPT_OLEN + 1)
				goto bad;
			optlen = cp[IPOPT_OLEN];
			if (optlen < IPOPT_OLEN + 1 || optlen > cnt)
				goto bad;
			if (opt != IPOPT_LSRR && opt != IPOPT_SSRR)
				continue;
			/* The route's first address is where the datagram is sent first. */
			if (optlen < IPOPT_OFFSET + 1 + (int)sizeof(struct in_addr))
				goto bad;
			// A route option is type, length, pointer, then addresses. With two addresses its
			// length is 11: the first goes to the front word, everything behind it slides down 4,
			// and the length becomes 7. optlen, cnt and m_len shrink alike, so the loop still
			// steps to the next option.
			memcpy(base, cp + IPOPT_OFFSET + 1, sizeof(struct in_addr));
			memmove(cp + IPOPT_OFFSET + 1, cp + IPOPT_OFFSET + 1 + sizeof(struct in_addr),
			    (size_t)(cnt - (IPOPT_OFFSET + 1 + (int)sizeof(struct in_addr))));
			cp[IPOPT_OLEN] = (uint8_t)(cp[IPOPT_OLEN] - sizeof(struct in_addr));
			optlen -= (int)sizeof(struct in_addr);
			cnt -= (int)sizeof(struct in_addr);
			m->m_len -= (int)sizeof(struct in_addr);
		}
	}
	// Tested last, as a source route has given back 4 bytes by now: 44 bytes that include one end
	// as 4 + 40 and pass.
	if (m->m_len > IP_PCBOPTS_MAX)
		goto bad;
	*pcbopt = m;
	return 0;
bad:
	m_freem(m);
	return EINVAL;
}

// A zero top byte makes the address an interface index; otherwise it is matched against local
// addresses. *indexp becomes nonzero only for the first kind. The index branch does not test
// IFFL_MULTICAST, so callers that need it do.
struct ifnet *
ip_mcast_ifp_lookup(struct in_addr a, u_int *indexp)
{
	if (indexp != nullptr)
		*indexp = 0;
	const uint32_t host = ntohl(a.s_addr);
	if ((host >> 24) == 0) {
		/* 0.0.0.n names interface n. */
		const u_int index = host & 0x00ffffffu;
		if (ifindex2ifnet == nullptr || index >= (u_int)if_indexlim ||
		    ifindex2ifnet[index] == nullptr)
			return nullptr;
		if (indexp != nullptr)
			*indexp = index;
		return ifindex2ifnet[index];
	}
	if (in_ifaddrhashtbl == nullptr)
		return nullptr;
	for (struct in_ifaddr *ia = list_first(&in_ifaddrhashtbl[in_ifaddr_hashidx(a.s_addr)]);
	    ia != nullptr; ia = list_next(ia, &in_ifaddr::ia_hash))
		if (ia->ia_addr.sin_addr.s_addr == a.s_addr &&
		    (ia->ia_ifa.ifa_ifp->if_status_flags & IFFL_MULTICAST))
			return ia->ia_ifa.ifa_ifp;
	return nullptr;
}

// Takes a byte or an int. Conversion to unsigned turns -1 into 4294967295, so the one test against
// max refuses negatives too. *out is untouched on error.
int
ip_moptval_get(struct mbuf *m, uint8_t *out, u_int max)
{
	if (m == nullptr)
		return EINVAL;
	u_int v;
	if (m->m_len == 1)
		v = *reinterpret_cast<const uint8_t *>(m->m_data);
	else if (m->m_len == (int)sizeof(int)) {
		int i;
		memcpy(&i, m->m_data, sizeof(i));
		v = (u_int)i;
	} else
		return EINVAL;
	if (v > max)
		return EINVAL;
	*out = (uint8_t)v;
	return 0;
}

int
ip_setmoptions(int optname, struct ip_moptions **imop, struct mbuf *m)
{
	if (*imop == nullptr) {
		auto *imo = static_cast<struct ip_moptions *>(
		    malloc(sizeof(struct ip_moptions), M_IPMOPTS, M_WAITOK | M_ZEROED));
		if (imo == nullptr)
			return ENOBUFS;
		/* Another thread of the socket may have made one while this slept. */
		if (*imop != nullptr)
			free(imo, M_IPMOPTS);
		else {
			// M_ZEROED already means no interface and no groups, so only these two need values.
			imo->imo_ttl = IP_DEFAULT_MULTICAST_TTL;
			imo->imo_loop = IP_DEFAULT_MULTICAST_LOOP;
			*imop = imo;
		}
	}
	struct ip_moptions *imo = *imop;
	int error = 0;
	switch (optname) {
	case IP_MULTICAST_IF: {
		struct in_addr a;
		if (m == nullptr || m->m_len != (int)sizeof(a)) {
			error = EINVAL;
			break;
		}
		memcpy(&a, m->m_data, sizeof(a));
		if (a.s_addr == INADDR_ANY) {
			imo->imo_ifp = nullptr;
			imo->imo_index_addr.s_addr = INADDR_ANY;
			break;
		}
		u_int index;
		struct ifnet *ifp = ip_mcast_ifp_lookup(a, &index);
		if (ifp == nullptr || (ifp->if_status_flags & IFFL_MULTICAST) == 0) {
			error = EADDRNOTAVAIL;
			break;
		}
		imo->imo_ifp = ifp;
		// Remembers an index-form address, so that ip_getmoptions returns what was set and not the
		// interface's first address.
		imo->imo_index_addr.s_addr = index != 0 ? a.s_addr : INADDR_ANY;
		break;
	}
	case IP_MULTICAST_TTL:
		error = ip_moptval_get(m, &imo->imo_ttl, MAXTTL);
		break;
	case IP_MULTICAST_LOOP:
		error = ip_moptval_get(m, &imo->imo_loop, 1);
		break;
	case IP_ADD_MEMBERSHIP:
		error = add_membership(imo, m);
		break;
	case IP_DROP_MEMBERSHIP:
		error = drop_membership(imo, m);
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}
	// Runs after failures too, so a record created just for a refused option does not linger.
	if (moptions_at_defaults(imo)) {
		free(imo, M_IPMOPTS);
		*imop = nullptr;
	}
	return error;
}

int
ip_getmoptions(int optname, struct ip_moptions *imo, struct mbuf **mp)
{
	struct mbuf *m = *mp;
	if (m == nullptr) {
		m = m_get(M_WAIT, MT_SOOPTS);
		if (m == nullptr)
			return ENOBUFS;
	}
	switch (optname) {
	case IP_MULTICAST_IF: {
		// INADDR_ANY is the reply when no interface is chosen, or when the chosen one has no
		// address.
		struct in_addr a = {INADDR_ANY};
		if (imo != nullptr && imo->imo_ifp != nullptr) {
			if (imo->imo_index_addr.s_addr != INADDR_ANY)
				a = imo->imo_index_addr;
			else if (struct in_ifaddr *ia = in_ifp_first_ia(imo->imo_ifp))
				a = ia->ia_addr.sin_addr;
		}
		m->m_len = (int)sizeof(a);
		memcpy(m->m_data, &a, sizeof(a));
		break;
	}
	case IP_MULTICAST_TTL:
		m->m_len = 1;
		*reinterpret_cast<uint8_t *>(m->m_data) =
		    imo != nullptr ? imo->imo_ttl : IP_DEFAULT_MULTICAST_TTL;
		break;
	case IP_MULTICAST_LOOP:
		m->m_len = 1;
		*reinterpret_cast<uint8_t *>(m->m_data) =
		    imo != nullptr ? imo->imo_loop : IP_DEFAULT_MULTICAST_LOOP;
		break;
	default:
		(void)m_free(m);
		*mp = nullptr;
		return EOPNOTSUPP;
	}
	*mp = m;
	return 0;
}

KERNEL_END
