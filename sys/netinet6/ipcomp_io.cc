// IPComp on the packet path: input removes the header and decompresses what follows it;
// output compresses the payload behind the IP (or unfragmentable IPv6) headers and puts
// the header in front, unless compression does not pay.
#include <cstdarg>

#include "netinet6/ipcomp.h"

#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "net/pfkeyv2.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"

KERNEL_BEGIN

namespace {

constexpr int kDone = 257;	/* IPv6 input: the packet was consumed */
constexpr size_t kMaxIp = 65535;

/* An SA for a negotiated CPI, or null; its algorithm, or the CPI itself, in *alg. */
struct secasvar *
cpi_sa(int af, const void *src, const void *dst, uint16_t cpi, int *alg)
{
	struct secasvar *sav = nullptr;
	*alg = cpi;
	if (cpi >= IPCOMP_CPI_NEGOTIATE_MIN) {
		sav = key_allocsa(af, src, dst, IPPROTO_IPCOMP, htonl(cpi), 0, 0);
		if (sav != nullptr && (sav->state == SADB_SASTATE_MATURE ||
		    sav->state == SADB_SASTATE_DYING))
			*alg = sav->alg_enc;
	}
	return sav;
}

inline void
release(struct secasvar *sav)
{
	if (sav != nullptr)
		key_freesav(sav);
}

/* The count of the decompress routine's failure, by its error. */
void
count_decompress_error(struct ipsecstat *st, int error)
{
	if (error == EINVAL)
		st->in_bad_arg++;
	else if (error == ENOBUFS)
		st->in_nomemory++;
}

int
ipcomp_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md, struct ipsecrequest *isr,
    int af)
{
	struct secasvar *sav = isr->sav;
	struct ipsecstat *st = af == AF_INET ? &ipsecstat : &ipsec6stat;
	const struct ipcomp_algorithm *algo = ipcomp_algorithm_lookup(sav->alg_enc);
	const uint32_t spi = ntohl(sav->spi);
	if (algo == nullptr || spi >= 0x10000) {
		st->out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	const uint16_t cpi = (sav->flags & SADB_X_EXT_RAWCPI) ? htons((uint16_t)spi) :
	    htons((uint16_t)sav->alg_enc);

	size_t plen = 0;
	for (struct mbuf *n = md; n != nullptr; n = n->m_next)
		plen += (size_t)n->m_len;
	if (plen < algo->minplen)
		return 0;

	struct mbuf *mcopy = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	struct mbuf *md0 = m_copym(md, 0, M_COPYALL, M_DONTWAIT);
	if (mcopy == nullptr || md0 == nullptr) {
		m_freem(mcopy);
		m_freem(md0);
		return 0;
	}
	struct mbuf *mprev = m;
	while (mprev != nullptr && mprev->m_next != md)
		mprev = mprev->m_next;
	if (mprev == nullptr) {
		ipseclog((LOG_DEBUG, "ipcomp%d_output: md is not in chain\n", af == AF_INET ? 4 : 6));
		st->out_bad_arg++;
		m_freem(m);
		m_freem(mcopy);
		m_freem(md0);
		return EINVAL;
	}
	mprev->m_next = nullptr;
	md = ipsec_copypkt(md);
	if (md == nullptr) {
		m_freem(m);
		m_freem(mcopy);
		m_freem(md0);
		return ENOBUFS;
	}
	mprev->m_next = md;

	size_t clen = plen;
	const int error = algo->compress(m, md, &clen);
	if (error != 0 || clen == 0) {
		ipseclog((LOG_ERR, "packet compression failure\n"));
		if (error == 0)
			m_freem(m);
		m_freem(mcopy);
		m_freem(md0);
		st->out_bad_arg++;
		return EINVAL;
	}
	st->out_comp_by_alg[sav->alg_enc]++;
	if (clen > plen) {
		/* Sent as it was, without an IPComp header. */
		m_freem(mprev->m_next);
		mprev->m_next = md0;
		m_freem(mcopy);
		return 0;
	}
	m_freem(md0);
	m->m_pkthdr.len -= (int)(plen - clen);

	md = mprev->m_next;
	struct ipcomp *hdr;
	if (md != nullptr && m_leadingspace(md) >= (int)sizeof(struct ipcomp)) {
		md->m_data -= sizeof(struct ipcomp);
		md->m_len += (int)sizeof(struct ipcomp);
		hdr = reinterpret_cast<struct ipcomp *>(md->m_data);
	} else {
		struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr) {
			m_freem(m);
			m_freem(mcopy);
			return ENOBUFS;
		}
		m_align(n, sizeof(struct ipcomp));
		n->m_len = sizeof(struct ipcomp);
		n->m_next = md;
		mprev->m_next = n;
		hdr = reinterpret_cast<struct ipcomp *>(n->m_data);
	}
	m->m_pkthdr.len += (int)sizeof(struct ipcomp);
	hdr->comp_nxt = *nexthdrp;
	hdr->comp_flags = 0;
	hdr->comp_cpi = cpi;
	*nexthdrp = IPPROTO_IPCOMP;

	if (af == AF_INET) {
		size_t before = 0;
		for (struct mbuf *n = m; n != mprev->m_next; n = n->m_next)
			before += (size_t)n->m_len;
		const size_t total = before + sizeof(struct ipcomp) + clen;
		if (total > 65534) {
			st->out_bad_arg++;
			m_freem(m);
			m_freem(mcopy);
			return EMSGSIZE;
		}
		reinterpret_cast<struct ip *>(m->m_data)->ip_len = htons((uint16_t)total);
	}
	st->out_ok++;
	key_sa_recordxfer(sav, mcopy);
	m_freem(mcopy);
	return 0;
}

/* Removes the 4 header bytes at off from the segment holding them. */
void
strip_header(struct mbuf *m, struct mbuf *seg, int segoff)
{
	memmove(seg->m_data + sizeof(struct ipcomp), seg->m_data, (size_t)segoff);
	seg->m_data += sizeof(struct ipcomp);
	seg->m_len -= (int)sizeof(struct ipcomp);
	m->m_pkthdr.len -= (int)sizeof(struct ipcomp);
}

/*
 * The payload behind the stripped header as a segment of its own, which the decompress
 * routine replaces; null (the packet freed and counted) when there is none.
 */
struct mbuf *
payload_after(struct mbuf *m, struct mbuf *md, int hoff, struct ipsecstat *st)
{
	/* Right at a segment's start: that segment (after the one before it) is the payload. */
	if (hoff == 0 && md != m)
		return md;
	if (md->m_len > hoff) {
		const int olen = m->m_pkthdr.len;
		int at = 0;
		for (struct mbuf *n = m; n != md; n = n->m_next)
			at += n->m_len;
		struct mbuf *rest = m_split(m, at + hoff, M_DONTWAIT);
		if (rest == nullptr) {
			st->in_nomemory++;
			m_freem(m);
			return nullptr;
		}
		md->m_next = rest;
		m->m_pkthdr.len = olen;
	}
	if (md->m_next == nullptr) {
		st->in_bad_arg++;
		m_freem(m);
		return nullptr;
	}
	return md->m_next;
}

} // namespace

void
ipcomp4_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	va_end(ap);

	if (m->m_pkthdr.len < off + (int)sizeof(struct ipcomp)) {
		ipseclog((LOG_DEBUG, "IPv4 IPComp input: assumption failed (packet too short)\n"));
		ipsecstat.in_bad_arg++;
		m_freem(m);
		return;
	}
	int hoff;
	struct mbuf *md = m_pulldown(m, off, sizeof(struct ipcomp), &hoff);
	if (md == nullptr) {
		ipseclog((LOG_DEBUG, "IPv4 IPComp input: assumption failed (pulldown failure)\n"));
		ipsecstat.in_bad_arg++;
		return;
	}
	struct ipcomp hdr;
	memcpy(&hdr, md->m_data + hoff, sizeof(hdr));
	const uint8_t nxt = hdr.comp_nxt;
	const uint16_t cpi = ntohs(hdr.comp_cpi);
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	int alg;
	struct secasvar *sav = cpi_sa(AF_INET, &ip->ip_src, &ip->ip_dst, cpi, &alg);
	const struct ipcomp_algorithm *algo = ipcomp_algorithm_lookup(alg);
	if (algo == nullptr) {
		ipseclog((LOG_WARNING, "IPv4 IPComp input: unknown cpi %u\n", cpi));
		ipsecstat.in_missing_sa++;
		release(sav);
		m_freem(m);
		return;
	}

	strip_header(m, md, hoff);
	ip = reinterpret_cast<struct ip *>(m->m_data);
	ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) - sizeof(struct ipcomp)));
	struct mbuf *payload = payload_after(m, md, hoff, &ipsecstat);
	if (payload == nullptr) {
		release(sav);
		return;
	}
	/* Inflation stops where an IPv4 packet could not hold the result. */
	size_t newlen = (size_t)(m->m_pkthdr.len - off);
	int error = algo->decompress(m, payload, &newlen, kMaxIp - (size_t)off);
	if (error != 0) {
		count_decompress_error(&ipsecstat, error);
		release(sav);
		return;
	}
	ipsecstat.in_comp_by_alg[alg]++;
	const int oldlen = m->m_pkthdr.len;
	m->m_pkthdr.len = off + (int)newlen;
	ip = reinterpret_cast<struct ip *>(m->m_data);
	const size_t total = ntohs(ip->ip_len) + (size_t)m->m_pkthdr.len - (size_t)oldlen;
	if (total >= 65536) {
		ipsecstat.in_bad_arg++;
		release(sav);
		m_freem(m);
		return;
	}
	ip->ip_len = htons((uint16_t)total);
	ip->ip_p = nxt;

	if (sav != nullptr) {
		key_sa_recordxfer(sav, m);
		if (ipsec_addhist(m, IPPROTO_IPCOMP, 0) != 0) {
			ipsecstat.in_nomemory++;
			release(sav);
			m_freem(m);
			return;
		}
		release(sav);
	}
	const struct protosw *pr = &inetsw[ip_protox[nxt]];
	/* The policy check counts its own refusals. */
	if ((pr->pr_flags & PRF_LASTHDR) && ipsec4_in_reject(m, nullptr)) {
		m_freem(m);
		return;
	}
	(*pr->pr_input)(m, off, (int)nxt);
	ipsecstat.in_ok++;
}

int
ipcomp6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	int hoff;
	struct mbuf *md = m_pulldown(m, off, sizeof(struct ipcomp), &hoff);
	if (md == nullptr) {
		ipseclog((LOG_DEBUG, "IPv6 IPComp input: assumption failed (pulldown failure)\n"));
		ipsec6stat.in_bad_arg++;
		return kDone;
	}
	struct ipcomp hdr;
	memcpy(&hdr, md->m_data + hoff, sizeof(hdr));
	const uint8_t nxt = hdr.comp_nxt;
	const uint16_t cpi = ntohs(hdr.comp_cpi);
	const struct ip6_hdr *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	int alg;
	struct secasvar *sav = cpi_sa(AF_INET6, &ip6->ip6_src, &ip6->ip6_dst, cpi, &alg);
	const struct ipcomp_algorithm *algo = ipcomp_algorithm_lookup(alg);
	if (algo == nullptr) {
		ipseclog((LOG_WARNING, "IPv6 IPComp input: unknown cpi %u; dropping the packet "
		    "for simplicity\n", cpi));
		ipsec6stat.in_missing_sa++;
		release(sav);
		m_freem(m);
		return kDone;
	}

	/* The headers before IPComp stay; what follows it is replaced by its inflation. */
	strip_header(m, md, hoff);
	struct mbuf *payload = payload_after(m, md, hoff, &ipsec6stat);
	if (payload == nullptr) {
		release(sav);
		return kDone;
	}
	size_t newlen = (size_t)(m->m_pkthdr.len - off);
	int error = algo->decompress(m, payload, &newlen, kMaxIp);
	if (error != 0) {
		count_decompress_error(&ipsec6stat, error);
		release(sav);
		return kDone;
	}
	ipsec6stat.in_comp_by_alg[alg]++;
	m->m_pkthdr.len = off + (int)newlen;

	const int prev = ip6_get_prevhdr(m, off);
	if (prev < 0 || m_copyback(m, prev, 1, &nxt) != 0) {
		ipsec6stat.in_bad_arg++;
		release(sav);
		m_freem(m);
		return kDone;
	}
	if (sav != nullptr) {
		key_sa_recordxfer(sav, m);
		if (ipsec_addhist(m, IPPROTO_IPCOMP, 0) != 0) {
			ipsec6stat.in_nomemory++;
			release(sav);
			m_freem(m);
			return kDone;
		}
		release(sav);
	}
	*offp = off;
	*mp = m;
	ipsec6stat.in_ok++;
	return nxt;
}

int
ipcomp4_output(struct mbuf *m, struct ipsecrequest *isr)
{
	if (m->m_len < (int)sizeof(struct ip)) {
		ipseclog((LOG_DEBUG, "ipcomp4_output: first mbuf too short\n"));
		ipsecstat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	return ipcomp_output(m, &ip->ip_p, m->m_next, isr, AF_INET);
}

int
ipcomp6_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md, struct ipsecrequest *isr)
{
	if (m->m_len < (int)sizeof(struct ip6_hdr)) {
		ipseclog((LOG_DEBUG, "ipcomp6_output: first mbuf too short\n"));
		ipsec6stat.out_bad_arg++;
		m_freem(m);
		return EINVAL;
	}
	return ipcomp_output(m, nexthdrp, md, isr, AF_INET6);
}

KERNEL_END
