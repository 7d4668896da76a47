// ESP input: the SA by SPI (and the NAT-traversal ports of ESP in UDP), the replay window
// before the ICV and moved only after a good one, decryption, the trailer removed, then
// the inner packet back to IP input (tunnel mode) or the payload to the next protocol.
#include <cstdarg>

#include "netinet6/esp.h"

#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "lib/kernel-support/wipe.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet/udp_var.h"
#include "netinet6/ah.h"
#include "netinet6/icmp6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

KERNEL_BEGIN

namespace {

constexpr int kConsumed = 257;	/* IPPROTO_DONE */
constexpr int kAuthNone = 251;	/* ESP's choice of no authentication */

/* Everything the two families do alike between the SA and the decrypted packet. */
struct esp_in {
	bool v6;
	struct ipsecstat *st;
	const char *fam;
	int off;
	uint32_t spi;
	struct secasvar *sav;
	int esplen;		/* ESP header bytes */
	int ivlen;
	uint8_t nxt;
};

const char *
logpkt(struct mbuf *m, const esp_in &c)
{
	return c.v6 ? ipsec6_logpacketstr(reinterpret_cast<struct ip6_hdr *>(m->m_data), c.spi)
	    : ipsec4_logpacketstr(reinterpret_cast<struct ip *>(m->m_data), c.spi);
}

void
release(esp_in &c)
{
	if (c.sav == nullptr)
		return;
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
		printf("DP %s call free SA:%p\n", c.v6 ? "esp6_input" : "esp4_input", c.sav);
	key_freesav(c.sav);
	c.sav = nullptr;
}

/* The IP length field: the IPv4 total or the IPv6 payload length, lowered by n. */
void
shorten(struct mbuf *m, const esp_in &c, int n)
{
	if (c.v6) {
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		ip6->ip6_plen = htons((uint16_t)(ntohs(ip6->ip6_plen) - n));
	} else {
		auto *ip = reinterpret_cast<struct ip *>(m->m_data);
		ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) - n));
	}
}

/*
 * From the SA's checks to the trailer's removal. 0 with *mp the decrypted packet (its
 * ICV and trailer cut, the lengths lowered) and c.nxt the trailer's next header; else
 * the packet is gone (counted) and the SA released.
 */
int
esp_common_input(struct mbuf **mp, esp_in &c)
{
	struct mbuf *m = *mp;
	struct ipsecstat *st = c.st;
	struct secasvar *sav = c.sav;
	auto drop = [&](uint64_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		release(c);
		m_freem(m);
		*mp = nullptr;
		return EINVAL;
	};
	if (sav->state != SADB_SASTATE_MATURE && sav->state != SADB_SASTATE_DYING) {
		ipseclog((LOG_DEBUG, "%s ESP input: non-mature/dying SA found for spi %u\n", c.fam,
		    ntohl(c.spi)));
		return drop(&st->in_bad_spi);
	}
	const struct esp_algorithm *algo = esp_algorithm_lookup(sav->alg_enc);
	if (algo == nullptr) {
		ipseclog((LOG_DEBUG, "%s ESP input: unsupported encryption algorithm for spi %u\n",
		    c.fam, ntohl(c.spi)));
		return drop(&st->in_bad_spi);
	}
	c.ivlen = sav->ivlen;
	if (c.ivlen < 0) {
		ipseclog((LOG_ERR, "inproper ivlen in %s ESP input: %s %s\n", c.fam, logpkt(m, c),
		    ipsec_logsastr(sav)));
		return drop(c.v6 ? &st->in_bad_spi : &st->in_bad_arg);
	}
	const bool old = sav->flags & SADB_X_EXT_OLD;
	const int off = c.off;

	if (!old && sav->replay != nullptr && sav->alg_auth != 0 && sav->key_auth != nullptr &&
	    sav->alg_auth != kAuthNone) {
		uint32_t seq;
		m_copydata(m, off + 4, 4, &seq);
		seq = ntohl(seq);
		if (!ipsec_chkreplay(seq, sav)) {
			ipseclog((LOG_WARNING, "replay packet in %s ESP input: %s %s\n", c.fam,
			    logpkt(m, c), ipsec_logsastr(sav)));
			return drop(&st->in_esp_replay);
		}
		/* An SA that names an authenticator we lack must not pass unauthenticated. */
		const struct ah_algorithm *aalgo = ah_algorithm_lookup(sav->alg_auth);
		if (aalgo == nullptr) {
			ipseclog((LOG_DEBUG, "%s ESP input: unsupported authentication algorithm "
			    "for spi %u\n", c.fam, ntohl(c.spi)));
			return drop(&st->in_bad_spi);
		}
		const int siz = (aalgo->sumsiz(sav) + 3) & ~3;
		if (m->m_pkthdr.len < off + (int)sizeof(struct newesp) + siz)
			return drop(&st->in_bad_arg);
		if (siz > AH_MAXSUMSIZE) {
			ipseclog((LOG_DEBUG, "internal error: AH_MAXSUMSIZE must be larger than %lu\n",
			    (unsigned long)siz));
			return drop(&st->in_bad_arg);
		}
		uint8_t got[AH_MAXSUMSIZE], sum[AH_MAXSUMSIZE];
		m_copydata(m, m->m_pkthdr.len - siz, siz, got);
		const int error = esp_auth(m, (size_t)off, (size_t)(m->m_pkthdr.len - off - siz),
		    sav, sum);
		const bool bad = error != 0 || ah_icv_differs(got, sum, (size_t)siz);
		explicit_wipe(sum, sizeof(sum));
		if (bad) {
			ipseclog((LOG_WARNING, "auth fail in %s ESP input: %s %s\n", c.fam,
			    logpkt(m, c), ipsec_logsastr(sav)));
			return drop(&st->in_esp_auth_fail);
		}
		m_adj(m, -siz);
		shorten(m, c, siz);
		m->m_flags |= MB_AUTHIPDGM;
		st->in_esp_auth_ok++;
		if (ipsec_updatereplay(seq, sav))
			return drop(&st->in_esp_replay);
	}

	c.esplen = (old || (sav->flags & SADB_X_EXT_DERIV)) ? (int)sizeof(struct esp)
	    : (int)sizeof(struct newesp);
	const int hlen = off + c.esplen + c.ivlen;
	if (m->m_pkthdr.len < hlen + 2) {
		ipseclog((LOG_WARNING, "%s ESP input: packet too short\n", c.fam));
		return drop(&st->in_bad_arg);
	}
	if (c.v6) {
		int noff;
		if (m_pulldown(m, off, c.esplen + c.ivlen, &noff) == nullptr) {
			m = nullptr;
			return drop(&st->in_bad_arg);
		}
	} else if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
		ipseclog((LOG_DEBUG, "IPv4 ESP input: can't pullup in esp4_input\n"));
		return drop(&st->in_bad_arg);
	}
	if (esp_schedule(algo, sav) != 0)
		return drop(&st->in_bad_arg);
	if (algo->decrypt == nullptr)
		panic("internal error: no decrypt function");
	if (algo->decrypt(m, (size_t)off, sav, algo, c.ivlen) != 0) {
		/* The chain is gone; what is logged is the SA. */
		ipseclog((LOG_ERR, "decrypt fail in %s ESP input: %s\n", c.fam, ipsec_logsastr(sav)));
		m = nullptr;
		return drop(&st->in_bad_arg);
	}
	st->in_esp_by_alg[sav->alg_enc]++;
	m->m_flags |= MB_DECRYPTED;

	uint8_t tail[2];
	m_copydata(m, m->m_pkthdr.len - 2, 2, tail);
	const int taillen = tail[0] + 2;
	/* IPv6 keeps at least the headers through the IV: the transport strip below takes
	 * them off whole, and the payload length must not wrap. */
	const int keep = c.v6 ? hlen : hlen + 2;
	if (m->m_pkthdr.len < taillen || m->m_pkthdr.len - taillen < keep) {
		ipseclog((LOG_WARNING, "bad pad length in %s ESP input: %s %s\n", c.fam,
		    logpkt(m, c), ipsec_logsastr(sav)));
		return drop(&st->in_bad_arg);
	}
	m_adj(m, -taillen);
	shorten(m, c, taillen);
	c.nxt = tail[1];
	*mp = m;
	return 0;
}

/* Requeues a tunnel's inner packet on IP input with its history; false when dropped. */
bool
esp_requeue(struct mbuf *m, esp_in &c, struct ifq *q, int isr, int inner)
{
	key_sa_recordxfer(c.sav, m);
	if (ipsec_addhist(m, IPPROTO_ESP, c.spi) != 0 || ipsec_addhist(m, inner, 0) != 0) {
		c.st->in_nomemory++;
		m_freem(m);
		return false;
	}
	SplGuard g(splnet());
	if (ifq_full(q)) {
		c.st->in_bad_arg++;
		m_freem(m);
		return false;
	}
	ifq_enqueue(q, m);
	schednetisr(isr);
	return true;
}

struct secasvar *
esp_lookup(const esp_in &c, int family, const void *src, const void *dst, uint16_t sport,
    uint16_t dport)
{
	struct secasvar *sav = key_allocsa(family, src, dst, IPPROTO_ESP, c.spi, sport, dport);
	if (sav != nullptr && key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
		printf("DP %s called to allocate SA:%p\n", c.v6 ? "esp6_input" : "esp4_input", sav);
	return sav;
}

} // namespace

void
esp4_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	va_end(ap);

	esp_in c{};
	c.v6 = false;
	c.st = &ipsecstat;
	c.fam = "IPv4";
	c.off = off;
	if (off % 4 != 0 || m->m_pkthdr.len % 4 != 0) {
		ipseclog((LOG_ERR, "IPv4 ESP input: packet alignment problem (off=%d, pktlen=%d)\n",
		    off, m->m_pkthdr.len));
		ipsecstat.in_bad_arg++;
		m_freem(m);
		return;
	}
	if (m->m_len < off + (int)sizeof(struct newesp) &&
	    (m = m_pullup(m, off + (int)sizeof(struct newesp))) == nullptr) {
		ipseclog((LOG_DEBUG, "IPv4 ESP input: can't pullup in esp4_input\n"));
		ipsecstat.in_bad_arg++;
		return;
	}
	uint16_t ports[2] = { 0, 0 };
	if (struct m_tag *tag = m_tag_find(m, PACKET_TAG_IPSEC_NAT_T_PORTS, nullptr))
		memcpy(ports, tag + 1, sizeof(ports));
	auto *ip = reinterpret_cast<struct ip *>(m->m_data);
	memcpy(&c.spi, m->m_data + off, 4);
	c.sav = esp_lookup(c, AF_INET, &ip->ip_src, &ip->ip_dst, ports[0], ports[1]);
	if (c.sav == nullptr) {
		ipseclog((LOG_WARNING, "IPv4 ESP input: no key association found for spi %u\n",
		    ntohl(c.spi)));
		ipsecstat.in_missing_sa++;
		m_freem(m);
		return;
	}
	if (esp_common_input(&m, c) != 0)
		return;
	ip = reinterpret_cast<struct ip *>(m->m_data);
	const int strip = c.esplen + c.ivlen;
	if (ipsec4_tunnel_validate(ip, c.nxt, c.sav)) {
		/* The default ECN mode leaves the inner TOS as it came. */
		m_adj(m, off + strip);
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr) {
			ipsecstat.in_bad_arg++;
			release(c);
			return;
		}
		ip = reinterpret_cast<struct ip *>(m->m_data);
		if (!key_checktunnelsanity(c.sav, AF_INET, &ip->ip_src, &ip->ip_dst)) {
			ipseclog((LOG_ERR, "ipsec tunnel address mismatch in IPv4 ESP input: %s %s\n",
			    ipsec4_logpacketstr(ip, c.spi), ipsec_logsastr(c.sav)));
			ipsecstat.in_bad_arg++;
			release(c);
			m_freem(m);
			return;
		}
		if (!esp_requeue(m, c, &ipintrq, NETISR_IP, IPPROTO_IPV4)) {
			release(c);
			return;
		}
	} else {
		/* The ESP header and IV are in the first mbuf: the IPv4 header slides over. */
		memmove(m->m_data + strip, m->m_data, (size_t)off);
		m->m_data += strip;
		m->m_len -= strip;
		m->m_pkthdr.len -= strip;
		ip = reinterpret_cast<struct ip *>(m->m_data);
		ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) - strip));
		ip->ip_p = c.nxt;
		key_sa_recordxfer(c.sav, m);
		if (ipsec_addhist(m, IPPROTO_ESP, c.spi) != 0) {
			ipsecstat.in_nomemory++;
			release(c);
			m_freem(m);
			return;
		}
		const struct protosw *pr = &inetsw[ip_protox[c.nxt]];
		/* The policy check counts its own refusals. */
		if ((pr->pr_flags & PRF_LASTHDR) && ipsec4_in_reject(m, nullptr)) {
			release(c);
			m_freem(m);
			return;
		}
		(*pr->pr_input)(m, off, (int)c.nxt);
	}
	release(c);
	ipsecstat.in_ok++;
}

int
esp6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	esp_in c{};
	c.v6 = true;
	c.st = &ipsec6stat;
	c.fam = "IPv6";
	c.off = off;
	if (off % 4 != 0 || m->m_pkthdr.len % 4 != 0) {
		ipseclog((LOG_ERR, "IPv6 ESP input: packet alignment problem (off=%d, pktlen=%d)\n",
		    off, m->m_pkthdr.len));
		ipsec6stat.in_bad_arg++;
		m_freem(m);
		return kConsumed;
	}
	int noff;
	struct mbuf *n = m_pulldown(m, off, sizeof(struct newesp), &noff);
	if (n == nullptr) {
		ipsec6stat.in_bad_arg++;
		return kConsumed;
	}
	if (n->m_len < noff + (int)sizeof(struct newesp))
		panic("m_pulldown malfunction");
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	if (ip6->ip6_plen == 0) {
		ipseclog((LOG_ERR, "IPv6 ESP input: ESP with IPv6 jumbogram is not supported.\n"));
		ipsec6stat.in_bad_arg++;
		m_freem(m);
		return kConsumed;
	}
	memcpy(&c.spi, n->m_data + noff, 4);
	c.sav = esp_lookup(c, AF_INET6, &ip6->ip6_src, &ip6->ip6_dst, 0, 0);
	if (c.sav == nullptr) {
		ipseclog((LOG_WARNING, "IPv6 ESP input: no key association found for spi %u\n",
		    ntohl(c.spi)));
		ipsec6stat.in_missing_sa++;
		m_freem(m);
		return kConsumed;
	}
	if (esp_common_input(&m, c) != 0)
		return kConsumed;
	ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	const int strip = c.esplen + c.ivlen;
	if (ipsec6_tunnel_validate(ip6, c.nxt, c.sav)) {
		/* The default ECN mode leaves the inner class as it came. */
		m_adj(m, off + strip);
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr) {
			ipsec6stat.in_bad_arg++;
			release(c);
			return kConsumed;
		}
		ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		if (!key_checktunnelsanity(c.sav, AF_INET6, &ip6->ip6_src, &ip6->ip6_dst)) {
			ipseclog((LOG_ERR, "ipsec tunnel address mismatch in IPv6 ESP input: %s %s\n",
			    ipsec6_logpacketstr(ip6, c.spi), ipsec_logsastr(c.sav)));
			ipsec6stat.in_bad_arg++;
			release(c);
			m_freem(m);
			return kConsumed;
		}
		if (esp_requeue(m, c, &ip6intrq, NETISR_IPV6, IPPROTO_IPV6))
			ipsec6stat.in_ok++;
		release(c);
		return kConsumed;
	}

	/* The header before ESP now announces what ESP carried. */
	const int prev = ip6_get_prevhdr(m, off);
	if (prev < 0) {
		ipsec6stat.in_bad_arg++;
		release(c);
		m_freem(m);
		return kConsumed;
	}
	m_copyback(m, prev, 1, &c.nxt);
	if (m->m_len >= off + strip) {
		memmove(m->m_data + strip, m->m_data, (size_t)off);
		m->m_data += strip;
		m->m_len -= strip;
		m->m_pkthdr.len -= strip;
	} else {
		struct mbuf *rest = m_split(m, off, M_DONTWAIT);
		if (rest == nullptr) {
			release(c);
			m_freem(m);
			return kConsumed;
		}
		m_adj(rest, strip);
		m_cat(m, rest);
		int total = 0;
		for (struct mbuf *p = m; p != nullptr; p = p->m_next)
			total += p->m_len;
		m->m_pkthdr.len = total;
	}
	ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	ip6->ip6_plen = htons((uint16_t)(ntohs(ip6->ip6_plen) - strip));
	key_sa_recordxfer(c.sav, m);
	if (ipsec_addhist(m, IPPROTO_ESP, c.spi) != 0) {
		ipsec6stat.in_nomemory++;
		release(c);
		m_freem(m);
		return kConsumed;
	}
	*mp = m;
	*offp = off;
	release(c);
	ipsec6stat.in_ok++;
	return c.nxt;
}

void *
esp4_ctlinput(int cmd, struct sockaddr *sa, void *v)
{
	if (sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in))
		return nullptr;
	if ((unsigned)cmd >= PRC_NCMDS)
		return nullptr;
	if (cmd != PRC_MSGSIZE || !ip_mtudisc || v == nullptr)
		return nullptr;
	auto *ip = static_cast<struct ip *>(v);
	const auto *h = reinterpret_cast<const uint8_t *>(ip);
	if ((h[0] >> 4) != 4)
		return nullptr;
	/* The SPI opens the quoted ESP header, inside the 8 bytes an ICMP error quotes. */
	uint32_t spi;
	memcpy(&spi, h + ((h[0] & 0x0f) << 2), sizeof(spi));
	struct secasvar *sav = key_allocsa(AF_INET, &ip->ip_src, &ip->ip_dst, IPPROTO_ESP, spi,
	    0, 0);
	if (sav != nullptr) {
		if (sav->state == SADB_SASTATE_MATURE || sav->state == SADB_SASTATE_DYING)
			icmp_mtudisc(reinterpret_cast<struct icmp *>(reinterpret_cast<caddr_t>(ip) - 8),
			    ip->ip_dst);
		key_freesav(sav);
	}
	return nullptr;
}

void *
esp6_ctlinput(int cmd, struct sockaddr *sa, void *d)
{
	if (sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	if ((unsigned)cmd >= PRC_NCMDS || d == nullptr)
		return nullptr;
	auto *ip6cp = static_cast<struct icmp6_ctlparam *>(d);
	if (ip6cp->inner_ip6 == nullptr || ip6cp->packet == nullptr)
		return nullptr;
	/*
	 * The transport's ports are inside the encrypted data: every socket to the peer is
	 * told, by addresses alone. The record quotes no packet, so this routine, reached
	 * again through the switch, stops above.
	 */
	struct icmp6_ctlparam bare;
	memset(&bare, 0, sizeof(bare));
	bare.src = ip6cp->src;
	pfctlinput2(cmd, sa, &bare);

	struct mbuf *m = ip6cp->packet;
	const int off = ip6cp->offset;
	if (off < 0 || m->m_pkthdr.len - off < (int)sizeof(struct newesp))
		return nullptr;
	if (cmd == PRC_MSGSIZE) {
		uint32_t spi;
		m_copydata(m, off, sizeof(spi), &spi);
		int valid = 0;
		const auto *dst = reinterpret_cast<const struct sockaddr_in6 *>(sa);
		struct secasvar *sav = key_allocsa(AF_INET6, &ip6cp->src->sin6_addr,
		    &dst->sin6_addr, IPPROTO_ESP, spi, 0, 0);
		if (sav != nullptr) {
			if (sav->state == SADB_SASTATE_MATURE || sav->state == SADB_SASTATE_DYING)
				valid = 1;
			key_freesav(sav);
		}
		icmp6_mtudisc_update(ip6cp, valid);
	}
	return nullptr;
}

KERNEL_END
