// ICMPv6 node information: which queries are answered, the host name in the DNS wire
// form and its matching against a name subject, and the list of the node's addresses.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/sysctl.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

namespace {

constexpr int kHdr = sizeof(struct ip6_hdr);
constexpr int kNi = sizeof(struct icmp6_nodeinfo);
constexpr int kRecord = 4 + sizeof(struct in6_addr);	/* time to live, address */

bool is_alpha(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_alnum(uint8_t c) { return is_alpha(c) || is_digit(c); }
uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? (uint8_t)(c - 'A' + 'a') : c; }

/* Whether the address passes the query's scope and anycast flags. */
bool
wanted(const struct in6_ifaddr *ia, int flags)
{
	switch (in6_addrscope(&ia->ia_address.sin6_addr)) {
	case IPV6_ADDR_SCOPE_LINKLOCAL:
		if ((flags & NI_NODEADDR_FLAG_LINKLOCAL) == 0)
			return false;
		break;
	case IPV6_ADDR_SCOPE_SITELOCAL:
		if ((flags & NI_NODEADDR_FLAG_SITELOCAL) == 0)
			return false;
		break;
	case IPV6_ADDR_SCOPE_GLOBAL:
		if ((flags & NI_NODEADDR_FLAG_GLOBAL) == 0)
			return false;
		break;
	default:
		return false;
	}
	return (ia->ia_aflags & IN6_IFF_ANYCAST) == 0 || (flags & NI_NODEADDR_FLAG_ANYCAST) != 0;
}

template <typename Fn>
void
for_each_addr6(struct ifnet *ifp, Fn fn)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6)
			fn(ifatoia6(ifa));
}

} // namespace

struct mbuf *
icmp6_ni_name_to_dns(const char *name, int namelen, int old)
{
	if (namelen < 0)
		return nullptr;
	/* One length byte says how long the old form's name is. */
	if (old && namelen > 255)
		return nullptr;
	const int len = old ? namelen + 1 : MCLBYTES;
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (len > MLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_free(m);
			return nullptr;
		}
	}
	m->m_next = nullptr;
	auto *buf = reinterpret_cast<uint8_t *>(m->m_data);
	if (old) {
		buf[0] = (uint8_t)namelen;
		memcpy(buf + 1, name, (size_t)namelen);
		m->m_len = namelen + 1;
		return m;
	}
	m->m_len = 0;
	if (namelen == 0)
		return m;
	const auto *p = reinterpret_cast<const uint8_t *>(name);
	const uint8_t *const end = p + namelen;
	int dots = 0;
	for (const uint8_t *q = p; q < end; q++)
		if (*q == '.')
			dots++;
	/* Not fully qualified: an empty label after the last marks the name truncated. */
	int nterm = dots < 2 ? 2 : 1;
	uint8_t *cp = buf;
	uint8_t *const ep = buf + len;
	while (p < end) {
		const uint8_t *q = p;
		while (q < end && *q != 0 && *q != '.')
			q++;
		const int i = (int)(q - p);
		if (cp + i + 1 >= ep || i <= 0 || i >= 64 || !is_alpha(p[0]) || !is_alnum(p[i - 1]))
			goto fail;
		*cp++ = (uint8_t)i;
		for (int k = 0; k < i; k++) {
			if (!is_alnum(p[k]) && p[k] != '-')
				goto fail;
			*cp++ = lower(p[k]);
		}
		p = q;
		if (p < end && *p == '.')
			p++;
	}
	if (cp + nterm >= ep)
		goto fail;
	while (nterm-- > 0)
		*cp++ = 0;
	m->m_len = (int)(cp - buf);
	return m;
fail:
	m_free(m);
	return nullptr;
}

int
icmp6_ni_name_match(const uint8_t *a, int alen, const uint8_t *b, int blen)
{
	if (a == nullptr || b == nullptr || alen < 0 || blen < 0)
		return 0;
	if (alen == blen && memcmp(a, b, (size_t)alen) == 0)
		return 1;
	if (alen < 2 || blen < 2 || a[alen - 1] != 0 || b[blen - 1] != 0)
		return 0;
	int i = 0, j = 0;
	for (;;) {
		if (i == alen - 1 && j == blen - 1)
			return 1;	/* both at their final zero byte */
		if (i >= alen - 1 || j >= blen - 1)
			return 0;
		const int la = a[i], lb = b[j];
		/* Compressed labels are not taken. */
		if ((la & 0x80) || (lb & 0x80) || la >= 64 || lb >= 64)
			return 0;
		/* A truncated name matches whatever the other says from here on. */
		if ((la == 0 && i == alen - 2) || (lb == 0 && j == blen - 2))
			return 1;
		if (la == 0 || lb == 0 || la != lb)
			return 0;
		if (i + 1 + la > alen || j + 1 + lb > blen)
			return 0;
		if (memcmp(a + i + 1, b + j + 1, (size_t)la) != 0)
			return 0;
		i += 1 + la;
		j += 1 + lb;
	}
}

int
icmp6_ni_count_addrs(const struct icmp6_nodeinfo *ni, struct mbuf *, struct ifnet **ifpp,
    const struct in6_addr *subj)
{
	const int flags = ntohs(ni->ni_flags);
	if ((flags & NI_NODEADDR_FLAG_ALL) == 0 &&
	    (ni->ni_code != ICMP6_NI_SUBJ_IPV6 || subj == nullptr))
		return 0;
	int total = 0;
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link)) {
		int here = 0;
		bool found = false;
		for_each_addr6(ifp, [&](struct in6_ifaddr *ia) {
			if ((flags & NI_NODEADDR_FLAG_ALL) == 0 &&
			    in6_are_addr_equal(subj, &ia->ia_address.sin6_addr))
				found = true;
			if (wanted(ia, flags))
				here++;
		});
		if (found) {
			if (ifpp != nullptr)
				*ifpp = ifp;
			return here;
		}
		total += here;
	}
	return total;
}

int
icmp6_ni_store_addrs(const struct icmp6_nodeinfo *ni, struct icmp6_nodeinfo *nni,
    struct ifnet *ifp0, int resid)
{
	const int flags = ntohs(ni->ni_flags);
	if (ifp0 == nullptr && (flags & NI_NODEADDR_FLAG_ALL) == 0)
		return 0;
	auto *cp = reinterpret_cast<uint8_t *>(nni + 1);
	int copied = 0;
	struct ifnet *ifp_dep = nullptr;
	bool truncated = false;
	/* Preferred addresses first; the deprecated ones follow in a second walk. */
	for (int pass = 0; pass < 2 && !truncated; pass++) {
		struct ifnet *ifp = pass == 0 ? (ifp0 != nullptr ? ifp0 : tailq_first(&ifnet)) :
		    ifp_dep;
		if (pass == 1 && ifp == nullptr)
			break;
		for (; ifp != nullptr && !truncated; ifp = tailq_next(ifp, &ifnet::if_list_link)) {
			for_each_addr6(ifp, [&](struct in6_ifaddr *ia) {
				if (truncated)
					return;
				const bool dep = (ia->ia_aflags & IN6_IFF_DEPRECATED) != 0;
				if (dep && pass == 0) {
					if (ifp_dep == nullptr)
						ifp_dep = ifp;
					return;
				}
				if (!dep && pass == 1)
					return;
				if (!wanted(ia, flags))
					return;
				if (resid < kRecord) {
					nni->ni_flags |= htons(NI_NODEADDR_FLAG_TRUNCATE);
					truncated = true;
					return;
				}
				const uint32_t exp = ia->ia_lifetime.lt_expire;
				uint32_t ttl;
				if (exp == 0) {
					ttl = 0x7fffffffu;
				} else if ((uint64_t)exp > (uint64_t)time.tv_sec) {
					const uint64_t left = (uint64_t)exp - (uint64_t)time.tv_sec;
					ttl = left > 0x7fffffffu ? 0x7fffffffu : (uint32_t)left;
				} else {
					ttl = 0;
				}
				const uint32_t nttl = htonl(ttl);
				memcpy(cp, &nttl, 4);
				struct in6_addr a = ia->ia_address.sin6_addr;
				if (in6_is_addr_linklocal(&a))
					a.s6_addr16[1] = 0;
				memcpy(cp + 4, &a, sizeof(a));
				cp += kRecord;
				resid -= kRecord;
				copied += kRecord;
			});
			if (ifp0 != nullptr)
				break;
		}
	}
	return copied;
}

struct mbuf *
icmp6_ni_reply(struct mbuf *m, int off)
{
	struct icmp6_nodeinfo ni;
	{
		int noff;
		struct mbuf *n = m_pulldown(m, off, kNi, &noff);
		if (n == nullptr)
			return nullptr;
		memcpy(&ni, n->m_data + noff, sizeof(ni));
	}
	struct ip6_hdr ip6;
	m_copydata(m, 0, kHdr, &ip6);
	struct mbuf *n = nullptr;
	struct ifnet *ifp = nullptr;
	const int subjlen = m->m_pkthdr.len - off - kNi;
	int qtype = ntohs(ni.ni_qtype);
	bool oldfqdn = false;
	struct in6_addr subj;
	bool have_subj = false;
	int replylen = kHdr + kNi;

	{
		struct sockaddr_in6 d;
		sin6_set(&d, &ip6.ip6_dst);
		const bool own = ifa_ifwithaddr(reinterpret_cast<struct sockaddr *>(&d)) != nullptr;
		const bool ll_group = ip6.ip6_dst.s6_addr[0] == 0xff &&
		    (ip6.ip6_dst.s6_addr[1] & 0x0f) == IPV6_ADDR_SCOPE_LINKLOCAL;
		if (!own && !ll_group)
			goto bad;
	}

	if (qtype <= NI_QTYPE_NODEADDR) {
		const bool no_subject = (qtype == NI_QTYPE_NOOP || qtype == NI_QTYPE_SUPTYPES) &&
		    ni.ni_code == ICMP6_NI_SUBJ_FQDN && subjlen == 0;
		if (!no_subject) {
			switch (ni.ni_code) {
			case ICMP6_NI_SUBJ_IPV6:
				if (qtype == NI_QTYPE_FQDN && subjlen == 0) {
					oldfqdn = true;
					break;
				}
				if (subjlen != (int)sizeof(struct in6_addr))
					goto bad;
				m_copydata(m, off + kNi, sizeof(subj), &subj);
				if (in6_is_scope_linklocal(&subj) && m->m_pkthdr.rcvif != nullptr)
					subj.s6_addr16[1] =
					    htons((uint16_t)m->m_pkthdr.rcvif->if_table_index);
				if (!in6_are_addr_equal(&subj, &ip6.ip6_dst))
					goto bad;
				have_subj = true;
				break;
			case ICMP6_NI_SUBJ_FQDN: {
				struct mbuf *own = icmp6_ni_name_to_dns(hostname, hostnamelen, 0);
				if (own == nullptr || own->m_next != nullptr || own->m_len == 0) {
					if (own != nullptr)
						m_freem(own);
					goto bad;
				}
				if (subjlen <= 0) {
					m_freem(own);
					goto bad;
				}
				int soff;
				struct mbuf *s = m_pulldown(m, off + kNi, subjlen, &soff);
				if (s == nullptr) {
					m_freem(own);
					return nullptr;	/* the query is gone with it */
				}
				const int match = icmp6_ni_name_match(
				    reinterpret_cast<const uint8_t *>(s->m_data) + soff, subjlen,
				    reinterpret_cast<const uint8_t *>(own->m_data), own->m_len);
				m_freem(own);
				if (!match)
					goto bad;
				break;
			}
			default:
				goto bad;
			}
		}
	}

	switch (qtype) {
	case NI_QTYPE_NOOP:
	case NI_QTYPE_SUPTYPES:
		break;
	case NI_QTYPE_FQDN:
		if ((icmp6_nodeinfo & ICMP6_NODEINFO_FQDNOK) == 0)
			goto bad;
		break;
	case NI_QTYPE_NODEADDR:
		if ((icmp6_nodeinfo & ICMP6_NODEINFO_NODEADDROK) == 0)
			goto bad;
		break;
	default:
		/* Unknown query types get the name in the old form. */
		if ((icmp6_nodeinfo & ICMP6_NODEINFO_FQDNOK) == 0)
			goto bad;
		qtype = NI_QTYPE_FQDN;
		oldfqdn = true;
		break;
	}

	switch (qtype) {
	case NI_QTYPE_SUPTYPES:
	case NI_QTYPE_FQDN:
		replylen += 4;
		break;
	case NI_QTYPE_NODEADDR: {
		const int addrs = icmp6_ni_count_addrs(&ni, m, &ifp, have_subj ? &subj : nullptr);
		replylen += addrs * kRecord;
		if (replylen > MCLBYTES)
			replylen = MCLBYTES;
		break;
	}
	default:
		break;
	}

	n = m_gethdr(M_DONTWAIT, m->m_type);
	if (n == nullptr) {
		m_freem(m);
		return nullptr;
	}
	m_copy_pkthdr(n, m);
	if (replylen > MHLEN) {
		if (replylen > MCLBYTES)
			goto bad;
		m_clget(n, M_DONTWAIT);
		if ((n->m_flags & MB_EXTERNAL) == 0)
			goto bad;
	}
	n->m_pkthdr.len = n->m_len = replylen;
	memcpy(n->m_data, &ip6, kHdr);
	{
		auto *nni = reinterpret_cast<struct icmp6_nodeinfo *>(n->m_data + kHdr);
		memcpy(nni, &ni, kNi);
		nni->ni_code = ICMP6_NI_SUCCESS;
		switch (qtype) {
		case NI_QTYPE_NOOP:
			nni->ni_flags = 0;
			break;
		case NI_QTYPE_SUPTYPES: {
			nni->ni_flags = 0;
			const uint32_t v = htonl(0x0000000fu);
			memcpy(n->m_data + kHdr + kNi, &v, 4);
			break;
		}
		case NI_QTYPE_FQDN: {
			nni->ni_flags = 0;
			memset(n->m_data + kHdr + kNi, 0, 4);	/* time to live */
			struct mbuf *name = icmp6_ni_name_to_dns(hostname, hostnamelen, oldfqdn);
			if (name == nullptr)
				goto bad;
			n->m_next = name;
			if (name->m_next != nullptr)
				goto bad;
			n->m_pkthdr.len += name->m_len;
			break;
		}
		case NI_QTYPE_NODEADDR: {
			n->m_pkthdr.len = n->m_len = kHdr + kNi;
			const int copied = icmp6_ni_store_addrs(&ni, nni, ifp, m_trailingspace(n));
			n->m_pkthdr.len = n->m_len = kHdr + kNi + copied;
			break;
		}
		default:
			break;
		}
		nni->ni_type = ICMP6_NI_REPLY;
	}
	m_freem(m);
	return n;
bad:
	m_freem(m);
	if (n != nullptr)
		m_freem(n);
	return nullptr;
}

KERNEL_END
