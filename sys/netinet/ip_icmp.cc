// ICMP: errors about received and forwarded packets (refusals, rate limit, the quote),
// and the clock of timestamps.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/time.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

struct icmpstat icmpstat;
int icmpmaskrepl = 0;
int icmpreturndatabytes = 8;
int icmperrppslim = 100;

namespace {

struct timeval icmperr_last;
int icmperr_count;

bool
icmp_error_ratelimited(void)
{
	return !ppsratecheck(&icmperr_last, &icmperr_count, icmperrppslim);
}

int
chain_bytes(const struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += m->m_len;
	return n;
}

} // namespace

void
icmp_error(struct mbuf *n, int type, int code, uint32_t dest, struct ifnet *destifp)
{
	const struct ip *oip = reinterpret_cast<const struct ip *>(n->m_data);
	const int oiphlen = oip->ip_hl << 2;
	struct mbuf *m;

	if (type != ICMP_REDIRECT)
		icmpstat.errors++;
	if (n->m_flags & MB_DECRYPTED)
		goto freeit;
	/* Only about a first fragment. */
	if (oip->ip_off & ~htons(IP_MF | IP_DF))
		goto freeit;
	/*
	 * Never an error about an ICMP error, wherever in the chain its type byte lies: two
	 * hosts must not trade errors about each other's errors.
	 */
	if (oip->ip_p == IPPROTO_ICMP && type != ICMP_REDIRECT &&
	    chain_bytes(n) >= oiphlen + ICMP_MINLEN) {
		uint8_t itype;
		m_copydata(n, oiphlen, 1, &itype);
		if (!ICMP_INFOTYPE(itype)) {
			icmpstat.old_icmp++;
			goto freeit;
		}
	}
	if (n->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST))
		goto freeit;
	if (icmp_error_ratelimited())
		goto freeit;

	{
		/* The quote: the header and the first data bytes, as far as the chain holds them. */
		const int datalen = ntohs(oip->ip_len) > oiphlen ? ntohs(oip->ip_len) - oiphlen : 0;
		int icmplen = oiphlen + (datalen < icmpreturndatabytes ? datalen : icmpreturndatabytes);
		const int held = chain_bytes(n);
		if (icmplen > held)
			icmplen = held;
		/* Room for the message and the header put in front, in one buffer. */
		constexpr int most = MCLBYTES - ICMP_MINLEN - (int)sizeof(struct ip);
		if (icmplen > most)
			icmplen = most;
		const int len = icmplen + ICMP_MINLEN;

		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m != nullptr && len + (int)sizeof(struct ip) > MHLEN) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				m_freem(m);
				m = nullptr;
			}
		}
		if (m == nullptr)
			goto freeit;
		m->m_len = len;
		/* At the end of the storage, so the header goes in front. */
		m->m_data += (m_trailingspace(m) - len) & ~3;

		if (type > ICMP_MAXTYPE)
			panic("icmp_error");
		icmpstat.out_by_type[type]++;
		struct icmp *icp = reinterpret_cast<struct icmp *>(m->m_data);
		icp->icmp_type = (uint8_t)type;
		icp->icmp_cksum = 0;
		if (type == ICMP_REDIRECT)
			icp->icmp_gwaddr.s_addr = dest;
		else {
			icp->icmp_void = 0;
			if (type == ICMP_PARAMPROB) {
				icp->icmp_pptr = (uint8_t)code;
				code = 0;
			} else if (type == ICMP_UNREACH && code == ICMP_UNREACH_NEEDFRAG &&
			    destifp != nullptr)
				icp->icmp_nextmtu = htons((uint16_t)destifp->if_stats.ifs_mtu);
		}
		icp->icmp_code = (uint8_t)code;
		m_copydata(n, 0, icmplen, reinterpret_cast<caddr_t>(&icp->icmp_ip));

		if (m_leadingspace(m) < (int)sizeof(struct ip))
			panic("icmp len");
		m->m_data -= sizeof(struct ip);
		m->m_len += (int)sizeof(struct ip);
		m->m_pkthdr.len = m->m_len;
		m->m_pkthdr.rcvif = n->m_pkthdr.rcvif;
		struct ip *nip = reinterpret_cast<struct ip *>(m->m_data);
		nip->ip_hl = sizeof(struct ip) >> 2;
		nip->ip_v = IPVERSION;
		nip->ip_tos = 0;
		nip->ip_len = htons((uint16_t)m->m_len);
		nip->ip_off = 0;
		nip->ip_p = IPPROTO_ICMP;
		nip->ip_sum = 0;
		nip->ip_src = oip->ip_src;
		nip->ip_dst = oip->ip_dst;
		icmp_reflect(m);
	}
freeit:
	m_freem(n);
}

uint32_t
iptime(void)
{
	struct timeval tv;
	microtime(&tv);
	const uint32_t ms = (uint32_t)(tv.tv_sec % 86400) * 1000 + (uint32_t)(tv.tv_usec / 1000);
	return htonl(ms);
}

KERNEL_END
