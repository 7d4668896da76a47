// ICMPv6 input and errors: the type table, errors handed to the protocol of the quoted
// packet, echo and who-are-you replies, raw delivery through the type filters, errors about
// received packets with their refusals and rate limit, and turning a message round.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/time.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_var.h"
#include "netinet6/mld6_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/raw_ip6.h"

// Receives ICMPv6 messages, answers those that call for a reply, and builds and sends errors about
// other packets. icmp6_input checks length, alignment and checksum, then dispatches on the type:
// errors go to icmp6_notify_error, neighbour discovery and listener messages to their handlers,
// and what is left of the chain to icmp6_deliver_raw. Replies, like the errors built by
// icmp6_error, leave through icmp6_reflect, which swaps the addresses, picks a source and computes
// the checksum. Most calls here consume the chain they are given, so the return values that tell
// whether it is gone must be obeyed.
KERNEL_BEGIN

struct icmp6_stats icmp6stat;
int icmp6_rediraccept = 1;
int icmp6_redirtimeout = 600;
// Limit handed to ppsratecheck: errors allowed per second.
int icmp6errppslim = 100;
// Zero ignores node information queries altogether. The who-are-you reply needs the FQDNOK and
// TMPADDROK bits together, so this default leaves it off.
int icmp6_nodeinfo = ICMP6_NODEINFO_FQDNOK;

namespace {

constexpr int kHdr = sizeof(struct ip6_hdr);
constexpr int kIcmp = sizeof(struct icmp6_hdr);
constexpr int kErrHdrs = kHdr + kIcmp;	/* an error's own headers; also the quote's minimum */
constexpr int kWruNameMax = MHLEN - kErrHdrs - 4;	/* 148: what one header mbuf holds */

// Window start and count kept by ppsratecheck, shared by all errors whatever their type or
// destination.
struct timeval icmp6err_last;
int icmp6err_count;

/* The contiguous bytes [off, off + len) of the chain, or null with the chain freed. */
uint8_t *
pull(struct mbuf *m, int off, int len)
{
	int noff;
	// The result points into the chain and holds only until the chain is next rearranged. Since a
	// failure has already freed the chain, callers return without freeing.
	struct mbuf *n = m_pulldown(m, off, len, &noff);
	return n != nullptr ? reinterpret_cast<uint8_t *>(n->m_data) + noff : nullptr;
}

/*
 * IPv6 input keeps its headers on 4-byte boundaries, but a chain put together elsewhere
 * may not: rather than trip over a misaligned message, copy it whole into fresh storage.
 */
struct mbuf *
realign(struct mbuf *m)
{
	// Read before the packet header moves to the new chain.
	const int total = m->m_pkthdr.len;
	struct mbuf *top = m_gethdr(M_DONTWAIT, m->m_type);
	if (top == nullptr) {
		m_freem(m);
		return nullptr;
	}
	m_move_pkthdr(top, m);
	top->m_len = 0;
	struct mbuf *cur = top;
	int done = 0;
	for (;;) {
		// Asks for a cluster when the rest does not fit. If none can be had, the loop carries on
		// with small mbufs. With 2048-byte clusters, 3000 bytes take two mbufs, 2048 and 952.
		if (total - done > m_trailingspace(cur))
			m_clget(cur, M_DONTWAIT);
		int room = m_trailingspace(cur);
		if (room > total - done)
			room = total - done;
		m_copydata(m, done, room, cur->m_data);
		cur->m_len = room;
		done += room;
		if (done >= total)
			break;
		struct mbuf *n = m_get(M_DONTWAIT, m->m_type);
		if (n == nullptr) {
			// The copy and the source are both freed, so null means the caller has no chain left.
			m_freem(top);
			m_freem(m);
			return nullptr;
		}
		n->m_len = 0;
		cur->m_next = n;
		cur = n;
	}
	m_freem(m);
	return top;
}

bool
misaligned(const void *p)
{
	// Tests the two low address bits: an address ending in 2 is misaligned, one ending in 4 is
	// not.
	return (reinterpret_cast<uintptr_t>(p) & 3) != 0;
}

void
icmp6_out_count(struct icmp6_if_stats *st, int type, int code)
{
	st->out_msg++;
	switch (type) {
	case ICMP6_DST_UNREACH:
		st->out_dst_unreach++;
		if (code == ICMP6_DST_UNREACH_ADMIN)
			st->out_admin_prohib++;
		break;
	case ICMP6_PACKET_TOO_BIG: st->out_packet_too_big++; break;
	case ICMP6_TIME_EXCEEDED: st->out_time_exceeded++; break;
	case ICMP6_PARAM_PROB: st->out_param_prob++; break;
	case ICMP6_ECHO_REQUEST: st->out_echo++; break;
	case ICMP6_ECHO_REPLY: st->out_echo_reply++; break;
	case MLD_LISTENER_QUERY: st->out_mld_query++; break;
	case MLD_LISTENER_REPORT: st->out_mld_report++; break;
	case MLD_LISTENER_DONE: st->out_mld_done++; break;
	case ND_ROUTER_SOLICIT: st->out_router_solicit++; break;
	case ND_ROUTER_ADVERT: st->out_router_advert++; break;
	case ND_NEIGHBOR_SOLICIT: st->out_neighbor_solicit++; break;
	case ND_NEIGHBOR_ADVERT: st->out_neighbor_advert++; break;
	case ND_REDIRECT: st->out_redirect++; break;
	default: break;
	}
}

/* The scope zone of the receiving interface, embedded; non-zero when that fails. */
int
scoped_sockaddr(struct sockaddr_in6 *sa, const struct in6_addr *a, struct ifnet *rcvif)
{
	sin6_set(sa, a);
	sa->sin6_scope_id = (uint32_t)in6_addr2scopeid(rcvif, a);
	return in6_embedscope(&sa->sin6_addr, sa, nullptr, nullptr);
}

/*
 * Reports an error message to the protocol of the packet it quotes. 0: the message is
 * still to be delivered; non-zero: the chain is gone.
 */
int
icmp6_notify_error(struct mbuf *m, int off, int icmp6len, int cmd)
{
	// An error must hold its own 8-byte header and the quoted 40-byte IPv6 header; anything
	// shorter names no packet to report on.
	if (icmp6len < kErrHdrs) {
		icmp6stat.too_short++;
		m_freem(m);
		return -1;
	}
	uint8_t *p = pull(m, off, kErrHdrs);
	if (p == nullptr) {
		icmp6stat.too_short++;
		return -1;
	}
	struct ip6_hdr eip6;
	memcpy(&eip6, p + kIcmp, sizeof(eip6));
	// The destination as quoted, replaced below if a routing header shows that the packet had
	// further to go.
	struct in6_addr finaldst = eip6.ip6_dst;
	int nxt = eip6.ip6_nxt;
	int eoff = off + kErrHdrs;
	// Walks the quoted extension headers to the upper-layer one. Each header passed adds at least
	// 8 bytes to eoff, so the walk ends; running off the chain makes pull fail, which frees it.
	for (bool walking = true; walking;) {
		switch (nxt) {
		case IPPROTO_HOPOPTS:
		case IPPROTO_DSTOPTS:
		case IPPROTO_AH: {
			if ((p = pull(m, eoff, 2)) == nullptr) {
				icmp6stat.too_short++;
				return -1;
			}
			// AH counts 4-byte units less two, the others 8-byte units less one: a length byte of
			// 4 means 24 bytes for AH, and 1 means 16 bytes for options. This must come before nxt
			// is overwritten.
			eoff += nxt == IPPROTO_AH ? (p[1] + 2) << 2 : (p[1] + 1) << 3;
			nxt = p[0];
			break;
		}
		case IPPROTO_ROUTING: {
			if ((p = pull(m, eoff, 4)) == nullptr) {
				icmp6stat.too_short++;
				return -1;
			}
			const int rtlen = (p[1] + 1) << 3;
			// Copied out because the second pull below replaces p.
			const int len = p[1], type = p[2], segleft = p[3];
			const int next = p[0];
			// With segments left, the IPv6 destination is merely the next hop on the route, and
			// the last address in the list is the real one.
			if (type == IPV6_RTHDR_TYPE_0 && segleft > 0 && len % 2 == 0 && len >= 2) {
				if ((p = pull(m, eoff, rtlen)) == nullptr) {
					icmp6stat.too_short++;
					return -1;
				}
				const int addrs = len / 2;
				// For a length of 4 the header is 40 bytes with two addresses, and the last one
				// occupies bytes 24 to 39.
				memcpy(&finaldst, p + sizeof(struct ip6_rthdr0) +
				    (size_t)(addrs - 1) * sizeof(struct in6_addr), sizeof(finaldst));
			}
			eoff += rtlen;
			nxt = next;
			break;
		}
		case IPPROTO_FRAGMENT: {
			if ((p = pull(m, eoff, sizeof(struct ip6_frag))) == nullptr) {
				icmp6stat.too_short++;
				return -1;
			}
			/* A later fragment carries no upper-layer header to find. */
			if (((p[2] << 8 | p[3]) & IP6F_OFF_MASK) != 0) {
				walking = false;
				break;
			}
			// The first fragment does carry the upper-layer header, so the walk goes on behind the
			// 8-byte fragment header.
			eoff += sizeof(struct ip6_frag);
			nxt = p[0];
			break;
		}
		default:
			walking = false;
			break;
		}
	}
	/* The walk may have moved the chain's bytes: fetch the two headers again. */
	if ((p = pull(m, off, kErrHdrs)) == nullptr) {
		icmp6stat.too_short++;
		return -1;
	}
	auto *icmp6 = reinterpret_cast<struct icmp6_hdr *>(p);
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	struct sockaddr_in6 dst, src;
	if (scoped_sockaddr(&dst, &finaldst, rcvif) != 0 ||
	    scoped_sockaddr(&src, &eip6.ip6_src, rcvif) != 0) {
		if (nd6_debug)
			log(LOG_DEBUG, "icmp6_notify_error: in6_embedscope failed\n");
		m_freem(m);
		return -1;
	}
	src.sin6_flowinfo = eip6.ip6_flow & htonl(IPV6_FLOWLABEL_MASK);

	uint32_t mtu = 0;
	struct icmp6_ctlparam ip6cp;
	// The parameter block points at locals and into the chain, so it is good only for the duration
	// of the ctlinput call.
	ip6cp.packet = m;
	ip6cp.icmp6 = icmp6;
	ip6cp.inner_ip6 = reinterpret_cast<struct ip6_hdr *>(p + kIcmp);
	ip6cp.offset = eoff;
	ip6cp.src = &src;
	ip6cp.final_dst = &finaldst;
	ip6cp.cmd_arg = nullptr;
	ip6cp.next_header = (uint8_t)nxt;
	if (icmp6->icmp6_type == ICMP6_PACKET_TOO_BIG) {
		// The MTU is copied out and put in host order; for other types cmd_arg stays null.
		uint32_t raw;
		memcpy(&raw, &icmp6->icmp6_mtu, sizeof(raw));
		mtu = ntohl(raw);
		ip6cp.cmd_arg = &mtu;
	}
	// ip6_protox turns the protocol number into an index in the switch table. A protocol without a
	// control routine is passed over.
	void *(*ctlinput)(int, struct sockaddr *, void *) = inet6sw[ip6_protox[nxt]].pr_ctlinput;
	if (ctlinput != nullptr)
		(void)(*ctlinput)(cmd, reinterpret_cast<struct sockaddr *>(&dst), &ip6cp);
	return 0;
}

/*
 * A copy for a handler, the original for the raw sockets; when no copy can be had the
 * handler takes the original and the sockets go without. true: the chain is gone.
 */
template <typename Handler>
bool
hand_copy(struct mbuf *m, Handler h)
{
	struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	if (n == nullptr) {
		// The handler owns whatever chain it gets, so after true the caller must not touch m
		// again.
		h(m);
		return true;
	}
	h(n);
	return false;
}

/* The echo reply; true: the received chain became the reply. */
bool
icmp6_echo_reply(struct mbuf *m, int off)
{
	struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	int noff = off;
	bool took = false;
	if (n == nullptr) {
		// Without a copy the reply is made from the original, and raw sockets do not see this
		// request.
		n = m;
		took = true;
	} else if ((n->m_flags & MB_EXTERNAL) || n->m_len < off + kIcmp) {
		/*
		 * The header must be written without touching storage the original still
		 * shares: give the reply a header mbuf of its own.
		 */
		struct mbuf *n0 = m_gethdr(M_DONTWAIT, n->m_type);
		// No private header to be had: falls back to the original as if the copy had failed.
		if (n0 == nullptr) {
			m_freem(n);
			n = m;
			took = true;
		} else {
			const int len = n->m_pkthdr.len;
			m_move_pkthdr(n0, n);
			m_copydata(n, 0, kHdr, n0->m_data);
			m_copydata(n, off, kIcmp, n0->m_data + kHdr);
			n0->m_len = kErrHdrs;
			// Drops everything up to the end of the echo header from the copy. What remains is
			// echo data, which may stay shared because it is not written.
			m_adj(n, off + kIcmp);
			n0->m_next = n;
			// For 1048 bytes with the message at 48, this gives 1040: 48 bytes of headers and 992
			// of data.
			n0->m_pkthdr.len = len - off + kHdr;
			n = n0;
			noff = kHdr;
		}
	}
	uint8_t *p = pull(n, noff, kIcmp);
	// The chain n is already freed; took still tells whether that was the caller's chain.
	if (p == nullptr)
		return took;
	// Identifier, sequence number and data go back as they came.
	p[0] = ICMP6_ECHO_REPLY;
	p[1] = 0;
	icmp6stat.reflected++;
	icmp6stat.out_hist[ICMP6_ECHO_REPLY]++;
	icmp6_reflect(n, (size_t)noff);
	return took;
}

/* The old who-are-you query: the host name in a single header mbuf. */
void
icmp6_wru_reply(struct mbuf *m, int off)
{
	struct mbuf *n = m_gethdr(M_DONTWAIT, m->m_type);
	if (n == nullptr)
		return;
	// The packet header is copied, not moved, since m still goes on to the raw sockets.
	m_copy_pkthdr(n, m);
	uint8_t *d = reinterpret_cast<uint8_t *>(n->m_data);
	m_copydata(m, 0, kHdr, d);
	m_copydata(m, off, kIcmp, d + kHdr);
	memset(d + kErrHdrs, 0, 4);	/* time to live */
	int namelen = hostnamelen;
	if (namelen > kWruNameMax)
		namelen = kWruNameMax;
	// A negative length would turn into a huge size_t in the copy below.
	if (namelen < 0)
		namelen = 0;
	memcpy(d + kErrHdrs + 4, hostname, (size_t)namelen);
	// Type and code are replaced, while the rest of the query's header is returned unchanged.
	d[kHdr] = ICMP6_WRUREPLY;
	d[kHdr + 1] = 0;
	// A five-byte name gives 48 + 4 + 5 = 57.
	n->m_len = n->m_pkthdr.len = kErrHdrs + 4 + namelen;
	icmp6stat.reflected++;
	icmp6stat.out_hist[ICMP6_WRUREPLY]++;
	// The extension headers were left out of the copy, so the message starts right behind the IPv6
	// header whatever off was.
	icmp6_reflect(n, kHdr);
}

void
log_unknown(struct mbuf *m, int type)
{
	if (!nd6_debug)
		return;
	const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	log(LOG_DEBUG, "icmp6_input: unknown type %d(src=%s, dst=%s, ifid=%d)\n", type,
	    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst),
	    ifp != nullptr ? ifp->if_table_index : 0);
}

} // namespace

void
icmp6_count_error(struct icmp6_error_hist *h, int type, int code)
{
	// Starts at the catch-all, so a type or code not recognised below is counted as unknown and
	// each call raises exactly one counter.
	uint64_t *slot = &h->unknown;
	switch (type) {
	case ICMP6_DST_UNREACH:
		switch (code) {
		case ICMP6_DST_UNREACH_NOROUTE: slot = &h->dst_unreach_noroute; break;
		case ICMP6_DST_UNREACH_ADMIN: slot = &h->dst_unreach_admin; break;
		case ICMP6_DST_UNREACH_BEYONDSCOPE: slot = &h->dst_unreach_beyondscope; break;
		case ICMP6_DST_UNREACH_ADDR: slot = &h->dst_unreach_addr; break;
		case ICMP6_DST_UNREACH_NOPORT: slot = &h->dst_unreach_noport; break;
		default: break;
		}
		break;
	case ICMP6_PACKET_TOO_BIG:
		slot = &h->packet_too_big;
		break;
	case ICMP6_TIME_EXCEEDED:
		if (code == ICMP6_TIME_EXCEED_TRANSIT)
			slot = &h->time_exceed_transit;
		else if (code == ICMP6_TIME_EXCEED_REASSEMBLY)
			slot = &h->time_exceed_reassembly;
		break;
	case ICMP6_PARAM_PROB:
		if (code == ICMP6_PARAMPROB_HEADER)
			slot = &h->param_prob_header;
		else if (code == ICMP6_PARAMPROB_NEXTHEADER)
			slot = &h->param_prob_nextheader;
		else if (code == ICMP6_PARAMPROB_OPTION)
			slot = &h->param_prob_option;
		break;
	case ND_REDIRECT:
		slot = &h->redirect;
		break;
	default:
		break;
	}
	(*slot)++;
}

int
icmp6_rate_limited(void)
{
	// ppsratecheck answers non-zero while sending is allowed, hence the negation. Asking also
	// counts, so call this once for each error about to be sent.
	return !ppsratecheck(&icmp6err_last, &icmp6err_count, icmp6errppslim);
}

int
icmp6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	*mp = nullptr;
	// May be null, so each use below tests it first.
	struct icmp6_if_stats *ist = nd6_icmp6_ifstats(m->m_pkthdr.rcvif);
	if (ist != nullptr)
		ist->in_msg++;
	// Length of the message from its own header to the end of the packet.
	const int icmp6len = m->m_pkthdr.len - off;
	if (icmp6len < kIcmp) {
		icmp6stat.too_short++;
		if (ist != nullptr)
			ist->in_error++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	uint8_t *p = pull(m, off, kIcmp);
	if (p == nullptr) {
		icmp6stat.too_short++;
		return IPPROTO_DONE;
	}
	if (misaligned(m->m_data) || misaligned(p)) {
		// The new chain holds the same bytes at the same offsets, but p pointed into the old one
		// and has to be fetched again.
		if ((m = realign(m)) == nullptr || (p = pull(m, off, kIcmp)) == nullptr) {
			icmp6stat.too_short++;
			return IPPROTO_DONE;
		}
	}
	const int type = p[0], code = p[1];

	// A correct message sums to zero. This runs before the type is counted or acted on.
	const int sum = in6_cksum(m, IPPROTO_ICMPV6, (uint32_t)off, (uint32_t)icmp6len);
	if (sum != 0) {
		if (nd6_debug) {
			const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
			log(LOG_ERR, "ICMP6 checksum error(%d|%x) %s\n", type, sum,
			    ip6_sprintf(&ip6->ip6_src));
		}
		icmp6stat.bad_checksum++;
		if (ist != nullptr)
			ist->in_error++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	icmp6stat.in_hist[type]++;

	// These two only count: a message with a bad code or length is not acted on, but it still
	// reaches the raw sockets.
	auto bad_code = [&]() { icmp6stat.bad_code++; };
	auto bad_length = [&]() { icmp6stat.bad_length++; };
	auto count = [&](uint64_t icmp6_if_stats::*c) {
		if (ist != nullptr)
			(ist->*c)++;
	};
	/* One of the handlers that take a copy; true: the chain went to the handler. */
	auto nd_handler = [&](uint64_t icmp6_if_stats::*c, int minlen,
	    void (*fn)(struct mbuf *, int, int)) -> bool {
		count(c);
		if (code != 0) {
			bad_code();
			return false;
		}
		if (icmp6len < minlen) {
			bad_length();
			return false;
		}
		// Handlers get the offset along with the whole packet, so they can still see the IPv6
		// header.
		return hand_copy(m, [&](struct mbuf *n) { fn(n, off, icmp6len); });
	};

	// Stays negative for messages that have no quoted packet to report; only a value of 0 or more
	// leads to icmp6_notify_error.
	int cmd = -1;
	switch (type) {
	case ICMP6_DST_UNREACH:
		count(&icmp6_if_stats::in_dst_unreach);
		switch (code) {
		case ICMP6_DST_UNREACH_NOROUTE:
		case ICMP6_DST_UNREACH_BEYONDSCOPE:
			cmd = PRC_UNREACH_NET;
			break;
		case ICMP6_DST_UNREACH_ADMIN:
			count(&icmp6_if_stats::in_admin_prohib);
			cmd = PRC_UNREACH_PROTOCOL;
			break;
		case ICMP6_DST_UNREACH_ADDR:
			cmd = PRC_HOSTDEAD;
			break;
		case ICMP6_DST_UNREACH_NOPORT:
			cmd = PRC_UNREACH_PORT;
			break;
		default:
			bad_code();
			break;
		}
		break;
	case ICMP6_PACKET_TOO_BIG:
		count(&icmp6_if_stats::in_packet_too_big);
		cmd = PRC_MSGSIZE;
		break;
	case ICMP6_TIME_EXCEEDED:
		count(&icmp6_if_stats::in_time_exceeded);
		if (code == ICMP6_TIME_EXCEED_TRANSIT)
			cmd = PRC_TIMXCEED_INTRANS;
		else if (code == ICMP6_TIME_EXCEED_REASSEMBLY)
			cmd = PRC_TIMXCEED_REASS;
		else
			bad_code();
		break;
	case ICMP6_PARAM_PROB:
		count(&icmp6_if_stats::in_param_prob);
		if (code == ICMP6_PARAMPROB_HEADER || code == ICMP6_PARAMPROB_OPTION)
			cmd = PRC_PARAMPROB;
		else if (code == ICMP6_PARAMPROB_NEXTHEADER)
			cmd = PRC_UNREACH_PROTOCOL;
		else
			bad_code();
		break;
	case ICMP6_ECHO_REQUEST:
		count(&icmp6_if_stats::in_echo);
		if (code != 0) {
			bad_code();
			break;
		}
		if (icmp6_echo_reply(m, off))
			return IPPROTO_DONE;
		break;
	case ICMP6_ECHO_REPLY:
		count(&icmp6_if_stats::in_echo_reply);
		if (code != 0)
			bad_code();
		break;
	case MLD_LISTENER_QUERY:
	case MLD_LISTENER_REPORT:
		count(type == MLD_LISTENER_QUERY ? &icmp6_if_stats::in_mld_query :
		    &icmp6_if_stats::in_mld_report);
		// The 8-byte header plus one 16-byte group address.
		if (icmp6len < 24) {
			bad_length();
			break;
		}
		if (hand_copy(m, [&](struct mbuf *n) { mld6_input(n, off); }))
			return IPPROTO_DONE;
		break;
	case MLD_LISTENER_DONE:
		count(&icmp6_if_stats::in_mld_done);
		if (icmp6len < 24)
			bad_length();
		break;
	case ND_ROUTER_SOLICIT:
		if (nd_handler(&icmp6_if_stats::in_router_solicit, 8, nd6_rs_input))
			return IPPROTO_DONE;
		break;
	case ND_ROUTER_ADVERT:
		if (nd_handler(&icmp6_if_stats::in_router_advert, 16, nd6_ra_input))
			return IPPROTO_DONE;
		break;
	case ND_NEIGHBOR_SOLICIT:
		// The minimum is 8 bytes of header plus the 16-byte target address.
		if (nd_handler(&icmp6_if_stats::in_neighbor_solicit, 24, nd6_ns_input))
			return IPPROTO_DONE;
		break;
	case ND_NEIGHBOR_ADVERT:
		if (nd_handler(&icmp6_if_stats::in_neighbor_advert, 24, nd6_na_input))
			return IPPROTO_DONE;
		break;
	case ND_REDIRECT:
		count(&icmp6_if_stats::in_redirect);
		if (code != 0) {
			bad_code();
			break;
		}
		// Two addresses follow the 8-byte header, target and destination: 8 + 16 + 16.
		if (icmp6len < 40) {
			bad_length();
			break;
		}
		if (hand_copy(m, [&](struct mbuf *n) { icmp6_redirect_input(n, off); }))
			return IPPROTO_DONE;
		break;
	case ICMP6_ROUTER_RENUMBERING:
		if (code != 0 && code != 1)
			bad_code();
		else if (icmp6len < 16)
			bad_length();
		break;
	case ICMP6_NI_QUERY:
		if (icmp6_nodeinfo == 0)
			break;
		// The length tells the two query formats apart: exactly 12 bytes is the old who-are-you,
		// and anything at least as long as a node information header is the newer query.
		if (icmp6len == kIcmp + 4) {
			const int want = ICMP6_NODEINFO_FQDNOK | ICMP6_NODEINFO_TMPADDROK;
			if ((icmp6_nodeinfo & want) != want)
				break;
			if (code != 0) {
				bad_code();
				break;
			}
			icmp6_wru_reply(m, off);
		} else if (icmp6len >= (int)sizeof(struct icmp6_nodeinfo)) {
			struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			// The reply is built from a copy, so the query itself remains for the raw sockets. A
			// null result means that nothing is sent.
			if (n != nullptr && (n = icmp6_ni_reply(n, off)) != nullptr) {
				icmp6stat.reflected++;
				icmp6stat.out_hist[ICMP6_NI_REPLY]++;
				icmp6_reflect(n, kHdr);
			}
		} else {
			bad_length();
		}
		break;
	case ICMP6_NI_REPLY:
		if (code != 0)
			bad_code();
		break;
	case ICMP6_HADISCOV_REQUEST:
	case ICMP6_HADISCOV_REPLY:
		break;
	default:
		log_unknown(m, type);
		if (type < ICMP6_INFOMSG_MASK)
			cmd = PRC_NCMDS;	/* an error of a kind not known here */
		break;
	}
	// Non-zero means the chain is already freed, so raw delivery has to be skipped.
	if (cmd >= 0 && icmp6_notify_error(m, off, icmp6len, cmd) != 0)
		return IPPROTO_DONE;
	icmp6_deliver_raw(m, off);
	return IPPROTO_DONE;
}

void
icmp6_deliver_raw(struct mbuf *m, int off)
{
	const uint8_t *p = pull(m, off, kIcmp);
	if (p == nullptr)
		return;
	const int type = p[0];
	const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	struct sockaddr_in6 src;
	sin6_set(&src, &ip6->ip6_src);
	// If the scope cannot be recovered with the receiving interface, a second attempt goes without
	// it, and the message is delivered either way.
	if (in6_recoverscope(&src, &ip6->ip6_src, m->m_pkthdr.rcvif) != 0)
		(void)in6_recoverscope(&src, &ip6->ip6_src, nullptr);

	auto give = [&](struct in6pcb *in6p, struct mbuf *n) {
		struct socket *so = in6p->in6p_head.ph_socket;
		struct mbuf *opts = nullptr;
		// Control data is gathered before the trim, while the IPv6 header is still at the front of
		// the chain.
		if (in6p->in6p_flags & IN6P_CONTROLOPTS)
			ip6_savecontrol(in6p, &opts, reinterpret_cast<struct ip6_hdr *>(n->m_data), n);
		m_adj(n, off);
		if (sbappendaddr(&so->so_rcv, reinterpret_cast<const struct sockaddr *>(&src), n,
		    opts) == 0) {
			// A refused append leaves both chains with the caller.
			m_freem(n);
			m_freem(opts);
			return;
		}
		so_wake_readers(so);
	};

	// Delivery runs one match behind, so the last matching socket gets the original: three matches
	// cost two copies, and a single match costs none.
	struct in6pcb *last = nullptr;
	for (struct pcb_header *ph = tailq_first(&raw6cbtable.pt_queue); ph != nullptr;
	    ph = tailq_next(ph, &pcb_header::ph_queue)) {
		if (ph->ph_af != AF_INET6)
			continue;
		auto *in6p = reinterpret_cast<struct in6pcb *>(ph);
		if (in6p->in6p_header.ip6_nxt != IPPROTO_ICMPV6)
			continue;
		if (!in6_is_addr_unspecified(&in6p->in6p_laddr) &&
		    !in6_are_addr_equal(&in6p->in6p_laddr, &ip6->ip6_dst))
			continue;
		if (!in6_is_addr_unspecified(&in6p->in6p_faddr) &&
		    !in6_are_addr_equal(&in6p->in6p_faddr, &ip6->ip6_src))
			continue;
		if (in6p->in6p_icmp6filter != nullptr &&
		    !icmp6_filter_passes(in6p->in6p_icmp6filter, type))
			continue;
		// If the copy fails, this one socket misses the message and the others are still served.
		if (last != nullptr) {
			if (struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT))
				give(last, n);
		}
		last = in6p;
	}
	if (last != nullptr) {
		give(last, m);
		return;
	}
	m_freem(m);
	// No socket took the message, so it is taken back out of the delivered count.
	ip6stat.delivered--;
}

void
icmp6_error(struct mbuf *m, int type, int code, int param)
{
	// Counts requests, including those refused below; messages that get as far as sending are
	// counted in out_hist.
	icmp6stat.errors_requested++;
	icmp6_count_error(&icmp6stat.out_error_hist, type, code);
	// The error would quote data that had come in encrypted, so none is sent.
	if (m->m_flags & MB_DECRYPTED) {
		icmp6stat.errors_not_allowed++;
		m_freem(m);
		return;
	}
	if (m->m_len < kHdr && (m = m_pullup(m, kHdr)) == nullptr)
		return;
	const auto *oip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);

	/* Only these two may answer a group: the sender must learn of them. */
	if (((m->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST)) ||
	    in6_is_addr_multicast(&oip6->ip6_dst)) &&
	    !(type == ICMP6_PACKET_TOO_BIG ||
	    (type == ICMP6_PARAM_PROB && code == ICMP6_PARAMPROB_OPTION))) {
		m_freem(m);
		return;
	}
	// The error goes to this source, and neither kind of address names a single node to send to.
	if (in6_is_addr_unspecified(&oip6->ip6_src) || in6_is_addr_multicast(&oip6->ip6_src)) {
		m_freem(m);
		return;
	}
	int nxt = -1;
	// Finds the last header of the offending packet. Unless that is ICMPv6, the test for errors
	// about errors does not apply.
	const int loff = ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt);
	if (loff >= 0 && nxt == IPPROTO_ICMPV6) {
		const uint8_t *ip = pull(m, loff, kIcmp);
		if (ip == nullptr) {
			icmp6stat.too_short++;
			return;
		}
		/* Never an error about an error or a redirect. */
		if (ip[0] < ICMP6_INFOMSG_MASK || ip[0] == ND_REDIRECT) {
			icmp6stat.errors_not_allowed++;
			m_freem(m);
			return;
		}
	}
	// Checked after the other refusals, so packets that get no answer anyway do not use up the
	// allowance.
	if (icmp6_rate_limited()) {
		icmp6stat.errors_rate_limited++;
		m_freem(m);
		return;
	}
	constexpr int kQuoteMax = IPV6_MMTU - kErrHdrs;	/* 1232 */
	// A negative count trims from the tail: for 1400 bytes it is -168, leaving 1232, and with 48
	// bytes of headers the error is 1280, the minimum IPv6 MTU.
	if (m->m_pkthdr.len >= kQuoteMax)
		m_adj(m, kQuoteMax - m->m_pkthdr.len);

	m = m_prepend(m, kErrHdrs, M_DONTWAIT);
	if (m != nullptr)
		m->m_pkthdr.len += kErrHdrs;
	/* The new headers and the quoted one in the first mbuf: the addresses move over. */
	if (m != nullptr && m->m_len < kErrHdrs + kHdr)
		m = m_pullup(m, kErrHdrs + kHdr);
	if (m == nullptr) {
		if (nd6_debug)
			log(LOG_DEBUG, "ENOBUFS in icmp6_error %d\n", 373);
		return;
	}
	auto *nip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	auto *quoted = reinterpret_cast<struct ip6_hdr *>(m->m_data + kErrHdrs);
	// The addresses are copied in their original direction, because icmp6_reflect swaps them and
	// so sends the error to the source. They must be taken before the quote's scopes are cleared.
	nip6->ip6_src = quoted->ip6_src;
	nip6->ip6_dst = quoted->ip6_dst;
	/* The quote goes on the wire: no interface index in it. */
	in6_clearscope(&quoted->ip6_src);
	in6_clearscope(&quoted->ip6_dst);
	auto *icmp6 = reinterpret_cast<struct icmp6_hdr *>(m->m_data + kHdr);
	icmp6->icmp6_type = (uint8_t)type;
	icmp6->icmp6_code = (uint8_t)code;
	// This word holds the pointer for a parameter problem and the MTU for packet too big.
	icmp6->icmp6_pptr = htonl((uint32_t)param);
	// icmp6_reflect reads this field for scopes and the hop limit; an error gives it no receiving
	// interface.
	m->m_pkthdr.rcvif = nullptr;
	icmp6stat.out_hist[type & 0xff]++;
	icmp6_reflect(m, kHdr);
}

void
icmp6_reflect(struct mbuf *m, size_t off)
{
	// The message has to lie behind a full IPv6 header, and off is unsigned, so a negative offset
	// passed in would appear as a very large one.
	if (off < (size_t)kHdr) {
		if (nd6_debug)
			log(LOG_DEBUG, "sanity fail: off=%lx, sizeof(ip6)=%lx in %s:%d\n",
			    (unsigned long)off, (unsigned long)kHdr, "sys/netinet6/icmp6", __LINE__);
		m_freem(m);
		return;
	}
	if (off > (size_t)kHdr) {
		/* The extension headers do not go back. */
		struct ip6_hdr nip6;
		// Saves the IPv6 header, cuts everything before the message and puts the header back in
		// front. A 156-byte packet with off 56 shrinks to 100 and ends at 140.
		m_copydata(m, 0, kHdr, &nip6);
		m_adj(m, (int)off);
		if ((m = m_prepend(m, kHdr, M_DONTWAIT)) == nullptr)
			return;
		m->m_pkthdr.len += kHdr;
		memcpy(m->m_data, &nip6, sizeof(nip6));
	}
	if (m->m_len < kErrHdrs && (m = m_pullup(m, kErrHdrs)) == nullptr)
		return;
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	auto *icmp6 = reinterpret_cast<struct icmp6_hdr *>(m->m_data + kHdr);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	// Kept for the counters at the end, since ip6_output takes the chain.
	const int type = icmp6->icmp6_type, code = icmp6->icmp6_code;
	struct ifnet *rcvif = m->m_pkthdr.rcvif;

	// The old destination is the first candidate for the new source.
	const struct in6_addr t = ip6->ip6_dst;
	ip6->ip6_dst = ip6->ip6_src;
	struct sockaddr_in6 sa6_src, sa6_dst;
	sin6_set(&sa6_src, &ip6->ip6_dst);
	(void)in6_recoverscope(&sa6_src, &ip6->ip6_dst, rcvif);
	(void)in6_embedscope(&ip6->ip6_dst, &sa6_src, nullptr, nullptr);
	sin6_set(&sa6_dst, &t);
	(void)in6_recoverscope(&sa6_dst, &t, rcvif);
	struct in6_addr own = t;
	(void)in6_embedscope(&own, &sa6_dst, nullptr, nullptr);

	const struct in6_addr *src = nullptr;
	// The candidate serves only if it is one of this node's own addresses, and neither anycast nor
	// unready. A packet sent to a group therefore needs a source chosen below.
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next) {
		if (in6_are_addr_equal(&own, &ia->ia_address.sin6_addr) &&
		    (ia->ia_aflags & (IN6_IFF_ANYCAST | IN6_IFF_NOTREADY)) == 0) {
			src = &own;
			break;
		}
	}
	// A looped-back packet may keep its link-local address even when the search above did not
	// accept it.
	if (src == nullptr && (m->m_flags & MB_LOOPED) && in6_is_addr_linklocal(&own))
		src = &own;
	struct in6_addr chosen;
	if (src == nullptr) {
		struct sockaddr_in6 dst;
		sin6_set(&dst, &ip6->ip6_dst);
		struct route_cache6 ro{};
		int error = 0;
		const struct in6_addr *s = in6_selectsrc(&dst, nullptr, nullptr, &ro, nullptr, &error);
		if (s != nullptr) {
			// Copied out before the temporary route is released.
			chosen = *s;
			src = &chosen;
		}
		rtcache6_free(&ro);
		if (src == nullptr) {
			if (nd6_debug)
				log(LOG_DEBUG, "icmp6_reflect: source can't be determined: "
				    "dst=%s, error=%d\n", ip6_sprintf(&sa6_src.sin6_addr), error);
			m_freem(m);
			return;
		}
	}
	ip6->ip6_src = *src;
	// Clears the traffic class and flow label; the version then goes into the first byte.
	ip6->ip6_flow = 0;
	*reinterpret_cast<uint8_t *>(&ip6->ip6_flow) = IPV6_VERSION;
	const struct nd_ifparams *nd = nd6_ifparams(rcvif);
	ip6->ip6_hlim = (uint8_t)(nd != nullptr ? nd->ndp_curhlim : ip6_defhlim);
	ip6->ip6_plen = htons((uint16_t)(m->m_pkthdr.len - kHdr));
	// The field is part of the summed bytes and must be zero while the sum is taken. The length
	// and both addresses are already final, as the sum covers them too.
	icmp6->icmp6_cksum = 0;
	icmp6->icmp6_cksum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, kHdr,
	    (uint32_t)(m->m_pkthdr.len - kHdr));
	// These flags describe how the received packet arrived, not the reply.
	m->m_flags &= ~(MB_LINK_BCAST | MB_LINK_MCAST);

	struct ifnet *outif = nullptr;
	const int error = ip6_output(m, nullptr, nullptr, IP6_OUT_MINMTU, nullptr, nullptr,
	    &outif);
	// Counts against the interface ip6_output reports. Without one, nothing is counted here, not
	// even an error.
	if (outif != nullptr) {
		if (struct icmp6_if_stats *st = nd6_icmp6_ifstats(outif)) {
			if (error != 0)
				st->out_error++;
			icmp6_out_count(st, type, code);
		}
	}
}

KERNEL_END
