// AH input: the SA by SPI, the header's length against the SA's ICV, the replay window
// before the ICV and moved only after a good one, then the inner packet back to IP input
// (tunnel mode) or the payload to the next protocol with the AH header removed.
#include <cstdarg>

#include "netinet6/ah.h"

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
#include "netinet6/icmp6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

// Authenticates received AH packets for IPv4 and IPv6 and passes on what they carry. ah4_input and
// ah6_input look up the SA and hand it, in an ah_checked, to ah_common_input, which either fills
// in the rest or frees the packet and releases the SA, so after a failure the callers just return.
// After success they own both again: tunnel packets lose their outer headers and are queued, while
// transport packets go through ah_strip. The ctlinput pair handles ICMP errors that quote AH
// packets and looks up the SA before a path MTU message takes effect.
KERNEL_BEGIN

namespace {

// Lies above 255, so it cannot be mistaken for a next header number. It tells the IPv6 input loop
// that the packet is no longer its own.
constexpr int kConsumed = 257;	/* IPPROTO_DONE */

/* Where AH's checks end, with the SA still held. */
struct ah_checked {
	// A counted reference that the input routine must release with key_freesav; ah_common_input
	// nulls it when it has already done so.
	struct secasvar *sav;
	const struct ah_algorithm *algo;
	size_t icvlen;		/* on the wire */
	int strip;		/* bytes of the AH header */
	uint8_t nxt;
	// Kept in network byte order, hence the ntohl calls in the log lines.
	uint32_t spi;
};

/*
 * The checks both families share, from the SA to the replay update: 0 with the packet
 * marked authenticated, else the packet is freed and the SA released.
 */
int
ah_common_input(struct mbuf **mp, int off, bool v6, struct ah_checked *c)
{
	struct ipsecstat *st = v6 ? &ipsec6stat : &ipsecstat;
	const char *fam = v6 ? "IPv6" : "IPv4";
	struct mbuf *m = *mp;
	struct secasvar *sav = c->sav;
	const struct ah_algorithm *algo = ah_algorithm_lookup(sav->alg_auth);
	auto logpkt = [&]() {
		return v6 ? ipsec6_logpacketstr(reinterpret_cast<struct ip6_hdr *>(m->m_data), c->spi)
		    : ipsec4_logpacketstr(reinterpret_cast<struct ip *>(m->m_data), c->spi);
	};
	// Takes a null counter where the event has been counted already. It clears the caller's SA and
	// mbuf pointers, since neither may be used again.
	auto drop = [&](uint64_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		key_freesav(sav);
		c->sav = nullptr;
		m_freem(m);
		*mp = nullptr;
		return EINVAL;
	};
	if (sav->state != SADB_SASTATE_MATURE && sav->state != SADB_SASTATE_DYING) {
		if (v6)
			ipseclog((LOG_DEBUG, "IPv6 AH input: non-mature/dying SA found for spi %u; ",
			    ntohl(c->spi)));
		else
			ipseclog((LOG_DEBUG, "IPv4 AH input: non-mature/dying SA found for spi %u\n",
			    ntohl(c->spi)));
		return drop(&st->in_bad_spi);
	}
	if (algo == nullptr) {
		ipseclog((LOG_DEBUG, "%s AH input: unsupported authentication algorithm for spi "
		    "%u\n", fam, ntohl(c->spi)));
		return drop(&st->in_bad_spi);
	}
	const bool old = sav->flags & SADB_X_EXT_OLD;
	const int siz = algo->sumsiz(sav);
	// The field is padded to whole 32-bit words: a 10-byte sum gives (10 + 3) & ~3 = 12.
	const size_t icvlen = ((size_t)siz + 3) & ~(size_t)3;
	uint8_t hdr[sizeof(struct newah)];
	m_copydata(m, off, sizeof(hdr), hdr);
	// The length byte counts 32-bit words less two. The old fixed part is exactly two words, the
	// new one has the sequence number as a third. A byte of 4 therefore means 16 ICV bytes in the
	// old format and 4 * 4 - 4 = 12 in the new.
	const int claimed = hdr[1] * 4 - (old ? 0 : 4);
	if (claimed != (int)icvlen) {
		ipseclog((LOG_NOTICE, "sum length mismatch in %s AH input (%d should be %lu): %s\n",
		    fam, claimed, (unsigned long)icvlen, logpkt()));
		return drop(&st->in_bad_arg);
	}
	// Bounds the stack buffers cksum and got below, which hold AH_MAXSUMSIZE bytes each.
	if (icvlen > AH_MAXSUMSIZE) {
		ipseclog((LOG_NOTICE, "sum length too large: %s\n", logpkt()));
		return drop(&st->in_bad_arg);
	}
	const int hlen = (int)icvlen + (old ? (int)sizeof(struct ah) : (int)sizeof(struct newah));
	// The callers only made sure of sizeof(struct newah) bytes at off. Without this test a packet
	// cut short inside the ICV would make m_copydata run past the end of the chain.
	if (m->m_pkthdr.len < off + hlen) {
		if (v6)
			ipseclog((LOG_NOTICE, "couldn't pullup gather IPv6 AH checksum part"));
		else
			ipseclog((LOG_DEBUG, "IPv4 AH input: can't pullup\n"));
		return drop(&st->in_bad_arg);
	}
	uint32_t seq = 0;
	// In the old format these bytes already belong to the ICV, so there is no number to read.
	if (!old) {
		memcpy(&seq, hdr + 8, 4);
		seq = ntohl(seq);
	}
	const bool replay = !old && sav->replay != nullptr;
	if (replay && !ipsec_chkreplay(seq, sav)) {
		st->in_ah_replay++;
		ipseclog((LOG_WARNING, "replay packet in %s AH input: %s %s\n", fam, logpkt(),
		    ipsec_logsastr(sav)));
		return drop(nullptr);
	}
	uint8_t cksum[AH_MAXSUMSIZE], got[AH_MAXSUMSIZE];
	const int error = v6 ? ah6_calccksum(m, cksum, icvlen, algo, sav)
	    : ah4_calccksum(m, cksum, icvlen, algo, sav);
	if (error) {
		explicit_wipe(cksum, sizeof(cksum));
		return drop(&st->in_bad_arg);
	}
	st->in_ah_by_alg[sav->alg_auth]++;
	// Copies siz bytes, not icvlen: the padding is not part of the sum and is not compared.
	m_copydata(m, off + (old ? (int)sizeof(struct ah) : (int)sizeof(struct newah)),
	    siz, got);
	const bool bad = ah_icv_differs(got, cksum, (size_t)siz);
	explicit_wipe(cksum, sizeof(cksum));
	if (bad) {
		ipseclog((LOG_WARNING, "checksum mismatch in %s AH input: %s %s\n", fam, logpkt(),
		    ipsec_logsastr(sav)));
		return drop(&st->in_ah_auth_fail);
	}
	m->m_flags |= MB_AUTHIPHDR | MB_AUTHIPDGM;
	st->in_ah_auth_ok++;
	// The window moves only now because a sequence number means nothing until the ICV has vouched
	// for it; otherwise a damaged packet with a high number would shut out the genuine ones behind
	// it. The update can still refuse the number, and then the packet is dropped although it
	// authenticated.
	if (replay && ipsec_updatereplay(seq, sav)) {
		st->in_ah_replay++;
		return drop(nullptr);
	}
	c->algo = algo;
	c->icvlen = icvlen;
	c->strip = hlen;
	c->nxt = hdr[0];
	return 0;
}

/* Removes len bytes at off, the headers before them sliding forward; null when gone. */
struct mbuf *
ah_strip(struct mbuf *m, int off, int len)
{
	// The AH header lies wholly in the first mbuf. With off 20 and len 24, the 20 bytes before it
	// move to offset 24 and the data pointer follows them. The ranges overlap when off exceeds
	// len, as with long IP options, so this has to be memmove.
	if (m->m_len >= off + len) {
		memmove(m->m_data + len, m->m_data, (size_t)off);
		m->m_data += len;
		m->m_len -= len;
		m->m_pkthdr.len -= len;
		return m;
	}
	// The AH header runs into a later mbuf, so the chain is cut at off, the header trimmed from
	// the front of the second part and the two joined again.
	struct mbuf *n = m_split(m, off, M_DONTWAIT);
	if (n == nullptr) {
		m_freem(m);
		return nullptr;
	}
	m_adj(n, len);
	m_cat(m, n);
	// m_split cut the packet length down to off and m_cat does not add to it, so it is counted
	// afresh.
	int total = 0;
	for (struct mbuf *p = m; p != nullptr; p = p->m_next)
		total += p->m_len;
	m->m_pkthdr.len = total;
	return m;
}

} // namespace

// The packet is used up on every path: freed, queued or handed to the next protocol. The offset of
// the AH header arrives as the first variable argument.
void
ah4_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	va_end(ap);

	int noff;
	// m_pulldown frees the chain when it fails, so there is nothing to free here.
	if (m_pulldown(m, off, sizeof(struct newah), &noff) == nullptr) {
		ipseclog((LOG_DEBUG, "IPv4 AH input: can't pullup;dropping the packet for "
		    "simplicity\n"));
		ipsecstat.in_bad_arg++;
		return;
	}
	auto *ip = reinterpret_cast<struct ip *>(m->m_data);
	struct ah_checked c{};
	m_copydata(m, off + 4, 4, &c.spi);
	c.sav = key_allocsa(AF_INET, &ip->ip_src, &ip->ip_dst, IPPROTO_AH, c.spi, 0, 0);
	if (c.sav == nullptr) {
		ipseclog((LOG_WARNING, "IPv4 AH input: no key association found for spi %u\n",
		    ntohl(c.spi)));
		ipsecstat.in_missing_sa++;
		m_freem(m);
		return;
	}
	if (ah_common_input(&m, off, false, &c) != 0)
		return;
	struct secasvar *sav = c.sav;
	ip = reinterpret_cast<struct ip *>(m->m_data);
	// Captures m by reference, so it frees the chain as it stands after m_pullup or ah_strip has
	// replaced it.
	auto drop = [&](uint64_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		key_freesav(sav);
		m_freem(m);
	};
	if (ipsec4_tunnel_validate(ip, c.nxt, sav)) {
		m_adj(m, off + c.strip);
		// The trim can leave less than an IP header in the first mbuf, and the cast below needs it
		// in one piece. m_pullup frees the chain on failure, so only the SA is left to release.
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr) {
			ipsecstat.in_bad_arg++;
			key_freesav(sav);
			return;
		}
		ip = reinterpret_cast<struct ip *>(m->m_data);
		if (!key_checktunnelsanity(sav, AF_INET, &ip->ip_src, &ip->ip_dst)) {
			ipseclog((LOG_NOTICE, "ipsec tunnel address mismatch in IPv4 AH input: %s %s\n",
			    ipsec4_logpacketstr(ip, c.spi), ipsec_logsastr(sav)));
			drop(&ipsecstat.in_bad_arg);
			return;
		}
		key_sa_recordxfer(sav, m);
		if (ipsec_addhist(m, IPPROTO_AH, c.spi) != 0 ||
		    ipsec_addhist(m, IPPROTO_IPV4, 0) != 0) {
			drop(&ipsecstat.in_nomemory);
			return;
		}
		{
			// Holds off network interrupts so that the queue cannot fill between the test and the
			// enqueue. Once queued, the packet belongs to IP input and m must not be touched.
			SplGuard g(splnet());
			if (ifq_full(&ipintrq)) {
				drop(&ipsecstat.in_bad_arg);
				return;
			}
			ifq_enqueue(&ipintrq, m);
			schednetisr(NETISR_IP);
		}
	} else {
		m = ah_strip(m, off, c.strip);
		if (m == nullptr) {
			key_freesav(sav);
			return;
		}
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr) {
			ipsecstat.in_bad_arg++;
			key_freesav(sav);
			return;
		}
		ip = reinterpret_cast<struct ip *>(m->m_data);
		// An ip_len of 144 with a 24-byte AH header becomes 120; the field stays in network order.
		ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) - c.strip));
		ip->ip_p = c.nxt;
		key_sa_recordxfer(sav, m);
		if (ipsec_addhist(m, IPPROTO_AH, c.spi) != 0) {
			drop(&ipsecstat.in_nomemory);
			return;
		}
		const struct protosw *pr = &inetsw[ip_protox[c.nxt]];
		/* The policy check counts its own refusals. */
		if ((pr->pr_flags & PRF_LASTHDR) && ipsec4_in_reject(m, nullptr)) {
			drop(nullptr);
			return;
		}
		(*pr->pr_input)(m, off, (int)c.nxt);
	}
	key_freesav(sav);
	ipsecstat.in_ok++;
}

// Returns the next header number when the packet stays with the caller (transport mode), and
// kConsumed otherwise. Only the first case stores *mp, so after kConsumed the caller's pointer is
// stale.
int
ah6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	int noff;
	if (m_pulldown(m, off, sizeof(struct newah), &noff) == nullptr) {
		ipseclog((LOG_DEBUG, "IPv6 AH input: can't pullup\n"));
		ipsec6stat.in_bad_arg++;
		return kConsumed;
	}
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	// A zero length marks a jumbogram, whose real length is in a hop-by-hop option; the
	// subtraction from ip6_plen further down would wrap.
	if (ip6->ip6_plen == 0) {
		ipseclog((LOG_ERR, "IPv6 AH input: AH with IPv6 jumbogram is not supported.\n"));
		ipsec6stat.in_bad_arg++;
		m_freem(m);
		return kConsumed;
	}
	struct ah_checked c{};
	m_copydata(m, off + 4, 4, &c.spi);
	c.sav = key_allocsa(AF_INET6, &ip6->ip6_src, &ip6->ip6_dst, IPPROTO_AH, c.spi, 0, 0);
	if (c.sav == nullptr) {
		ipseclog((LOG_WARNING, "IPv6 AH input: no key association found for spi %u\n",
		    ntohl(c.spi)));
		ipsec6stat.in_missing_sa++;
		m_freem(m);
		return kConsumed;
	}
	if (ah_common_input(&m, off, true, &c) != 0)
		return kConsumed;
	struct secasvar *sav = c.sav;
	ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	auto drop = [&](uint64_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		key_freesav(sav);
		m_freem(m);
		return kConsumed;
	};
	if (ipsec6_tunnel_validate(ip6, c.nxt, sav)) {
		m_adj(m, off + c.strip);
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr) {
			ipsec6stat.in_bad_arg++;
			key_freesav(sav);
			return kConsumed;
		}
		ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		if (!key_checktunnelsanity(sav, AF_INET6, &ip6->ip6_src, &ip6->ip6_dst)) {
			ipseclog((LOG_NOTICE, "ipsec tunnel address mismatch in IPv6 AH input: %s %s\n",
			    ipsec6_logpacketstr(ip6, c.spi), ipsec_logsastr(sav)));
			return drop(&ipsec6stat.in_bad_arg);
		}
		key_sa_recordxfer(sav, m);
		if (ipsec_addhist(m, IPPROTO_AH, c.spi) != 0 ||
		    ipsec_addhist(m, IPPROTO_IPV6, 0) != 0)
			return drop(&ipsec6stat.in_nomemory);
		{
			SplGuard g(splnet());
			if (ifq_full(&ip6intrq))
				return drop(&ipsec6stat.in_bad_arg);
			ifq_enqueue(&ip6intrq, m);
			schednetisr(NETISR_IPV6);
		}
		key_freesav(sav);
		ipsec6stat.in_ok++;
		return kConsumed;
	}
	/* The header before AH now announces what followed AH. */
	const int prev = ip6_get_prevhdr(m, off);
	if (prev < 0)
		return drop(&ipsec6stat.in_bad_arg);
	// When AH directly follows the base header, prev is 6, the offset of ip6_nxt.
	m_copyback(m, prev, 1, &c.nxt);
	m = ah_strip(m, off, c.strip);
	if (m == nullptr) {
		key_freesav(sav);
		return kConsumed;
	}
	ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	ip6->ip6_plen = htons((uint16_t)(ntohs(ip6->ip6_plen) - c.strip));
	key_sa_recordxfer(sav, m);
	if (ipsec_addhist(m, IPPROTO_AH, c.spi) != 0)
		return drop(&ipsec6stat.in_nomemory);
	*mp = m;
	key_freesav(sav);
	ipsec6stat.in_ok++;
	// *offp is left alone, since the header after AH now begins where AH did.
	return c.nxt;
}

KERNEL_END

KERNEL_BEGIN

void *
ah4_ctlinput(int cmd, struct sockaddr *sa, void *v)
{
	if (sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in))
		return nullptr;
	if ((unsigned)cmd >= PRC_NCMDS)
		return nullptr;
	if (cmd != PRC_MSGSIZE || !ip_mtudisc || v == nullptr)
		return nullptr;
	auto *ip = static_cast<struct ip *>(v);
	if ((reinterpret_cast<uint8_t *>(ip)[0] >> 4) != 4)
		return nullptr;
	/* The quoted AH header follows the quoted IPv4 header; its SPI is in the 8 bytes an
	 * ICMP error always quotes. */
	const auto *ah = reinterpret_cast<const uint8_t *>(ip) +
	    ((reinterpret_cast<uint8_t *>(ip)[0] & 0x0f) << 2);
	uint32_t spi;
	memcpy(&spi, ah + 4, sizeof(spi));
	struct secasvar *sav = key_allocsa(AF_INET, &ip->ip_src, &ip->ip_dst, IPPROTO_AH, spi,
	    0, 0);
	if (sav != nullptr) {
		// Only an SA in use lets the message change the path MTU. The 8-byte ICMP header ends
		// where the quoted IP header begins, hence the step back.
		if (sav->state == SADB_SASTATE_MATURE || sav->state == SADB_SASTATE_DYING)
			icmp_mtudisc(reinterpret_cast<struct icmp *>(reinterpret_cast<caddr_t>(ip) - 8),
			    ip->ip_dst);
		key_freesav(sav);
	}
	return nullptr;
}

void *
ah6_ctlinput(int cmd, struct sockaddr *sa, void *d)
{
	if (sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	if ((unsigned)cmd >= PRC_NCMDS || d == nullptr)
		return nullptr;
	auto *ip6cp = static_cast<struct icmp6_ctlparam *>(d);
	if (ip6cp->inner_ip6 == nullptr || ip6cp->packet == nullptr)
		return nullptr;
	struct mbuf *m = ip6cp->packet;
	const int off = ip6cp->offset;
	/* The quoted new-format header must be there whole. */
	if (off < 0 || m->m_pkthdr.len - off < (int)sizeof(struct newah))
		return nullptr;
	struct newah ah;
	m_copydata(m, off, sizeof(ah), &ah);
	if (cmd == PRC_MSGSIZE) {
		// Stays 0 unless a usable SA matches; icmp6_mtudisc_update is called either way and is
		// told which it was.
		int valid = 0;
		const auto *dst = reinterpret_cast<const struct sockaddr_in6 *>(sa);
		struct secasvar *sav = key_allocsa(AF_INET6, &ip6cp->src->sin6_addr,
		    &dst->sin6_addr, IPPROTO_AH, ah.ah_spi, 0, 0);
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
