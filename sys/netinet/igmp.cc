// IGMP versions 1 and 2: reports when a group is joined and when queried (unless another
// member answers first), leaves unless a version-1 querier was heard, and the timers that
// send the delayed reports and age the version-1 querier records.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "machine/in_cksum.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/igmp.h"
#include "netinet/igmp_var.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"

// Runs a small state machine per group membership, driven by joins and leaves, received messages
// and two periodic timers. A membership points through inm_router at its interface's querier
// record, so a version change there shows in its next report or leave. Joins and queries arm
// inm_timer and raise igmp_timers_are_running; igmp_fasttimo counts the timers down and sends.
// Messages that pass the checks go on to rip_input, whatever their type.
KERNEL_BEGIN

struct igmpstat igmpstat;
POOL_INIT(igmp_rti_pool, sizeof(struct igmp_querier), 0, 0, 0, "igmppl", nullptr);
ListHead<igmp_querier> igmp_queriers;
// Nonzero while some inm_timer may be counting, which spares igmp_fasttimo a walk over the table
// when nothing is pending. Code that sets a timer has to set this too, as start_timer does.
int igmp_timers_are_running;

namespace {

/* 224.0.0.0/24 is never reported. */
bool
local_group(struct in_addr a)
{
	return (ntohl(a.s_addr) & 0xffffff00u) == 0xe0000000u;
}

bool
unreported(const struct in_multi *inm)
{
	return local_group(inm->inm_addr) || (inm->inm_ifp->if_status_flags & IFFL_LOOPBACK);
}

u_int
random_delay(u_int limit)
{
	// The modulo gives 0 to limit - 1 and the 1 shifts it to 1..limit, because an inm_timer of 0
	// means no timer. The limit must not be 0.
	return (u_int)(random() % limit) + 1;
}

bool
v1_querier(const struct in_multi *inm)
{
	return inm->inm_router != nullptr && inm->inm_router->iq_version == IGMP_v1_ROUTER;
}

struct igmp_querier *
igmp_querier_for(struct ifnet *ifp)
{
	for (struct igmp_querier *rti = list_first(&igmp_queriers); rti != nullptr;
	    rti = list_next(rti, &igmp_querier::iq_link))
		if (rti->iq_ifp == ifp)
			return rti;
	auto *rti = static_cast<struct igmp_querier *>(pool_get(&igmp_rti_pool, PR_NOSLEEP));
	if (rti == nullptr)
		return nullptr;
	memset(rti, 0, sizeof(*rti));
	rti->iq_ifp = ifp;
	rti->iq_version = IGMP_v2_ROUTER;
	list_insert_head(&igmp_queriers, rti, &igmp_querier::iq_link);
	return rti;
}

/* The report type for the membership's interface, or 0 when no record can be had. */
int
igmp_querier_fill(struct in_multi *inm)
{
	inm->inm_router = igmp_querier_for(inm->inm_ifp);
	if (inm->inm_router == nullptr)
		return 0;
	return inm->inm_router->iq_version == IGMP_v1_ROUTER ? IGMP_v1_HOST_MEMBERSHIP_REPORT :
	    IGMP_v2_HOST_MEMBERSHIP_REPORT;
}

void
igmp_querier_delete(struct ifnet *ifp)
{
	for (struct igmp_querier *rti = list_first(&igmp_queriers); rti != nullptr;
	    rti = list_next(rti, &igmp_querier::iq_link))
		if (rti->iq_ifp == ifp) {
			list_remove(rti, &igmp_querier::iq_link);
			pool_put(&igmp_rti_pool, rti);
			// The loop must end here, since its step would read the link of the record just
			// returned to the pool.
			return;
		}
}

/* Calls fn for every membership on ifp (every membership when ifp is null). */
template <typename Fn>
void
each_membership(struct ifnet *ifp, Fn fn)
{
	if (in_multihashtbl == nullptr)
		return;
	// in_multihash is the index of the last bucket, hence the inclusive bound. The link is read
	// after fn returns, so fn must not remove or free the membership it is given.
	for (u_long b = 0; b <= in_multihash; b++)
		for (struct in_multi *inm = list_first(&in_multihashtbl[b]); inm != nullptr;
		    inm = list_next(inm, &in_multi::inm_hash))
			if (ifp == nullptr || inm->inm_ifp == ifp)
				fn(inm);
}

void
start_timer(struct in_multi *inm, u_int limit)
{
	inm->inm_state = IGMP_DELAYING_MEMBER;
	inm->inm_timer = random_delay(limit);
	igmp_timers_are_running = 1;
}

/* The Internet checksum of len bytes from off (the header length) on. */
int
cksum_from(struct mbuf *m, int off, int len)
{
	// in_cksum starts at the mbuf's data, so the start is moved past the header for the call and
	// then put back. Over a received message, checksum field included, an intact one sums to 0;
	// for sending, the field must be 0 beforehand.
	m->m_data += off;
	m->m_len -= off;
	const int sum = in_cksum(m, len);
	m->m_data -= off;
	m->m_len += off;
	return sum;
}

} // namespace

int
igmp_joingroup(struct in_multi *inm)
{
	SplGuard s(splsoftnet());
	inm->inm_state = IGMP_IDLE_MEMBER;
	if (unreported(inm)) {
		inm->inm_timer = 0;
		return 0;
	}
	const int type = igmp_querier_fill(inm);
	if (type == 0)
		return ENOMEM;
	igmp_sendpkt(inm, type);
	start_timer(inm, IGMP_MAX_HOST_REPORT_DELAY);
	return 0;
}

void
igmp_leavegroup(struct in_multi *inm)
{
	// Lazy and sleeping members send no leave: another host was the last to report the group, so
	// it may still have members.
	if ((inm->inm_state == IGMP_DELAYING_MEMBER || inm->inm_state == IGMP_IDLE_MEMBER) &&
	    !unreported(inm) && !v1_querier(inm))
		igmp_sendpkt(inm, IGMP_HOST_LEAVE_MESSAGE);
}

void
igmp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int iphlen = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);

	struct ifnet *ifp = m->m_pkthdr.rcvif;
	igmpstat.received++;
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	// ip_len counts the header too: with a 20-byte header and an ip_len of 28, igmplen is 8, the
	// smallest accepted. Bytes in the mbuf beyond ip_len are tolerated.
	const int igmplen = ntohs(ip->ip_len) - iphlen;
	const int minlen = iphlen + IGMP_MINLEN;
	if (igmplen < IGMP_MINLEN || m->m_pkthdr.len < iphlen + igmplen) {
		igmpstat.too_short++;
		m_freem(m);
		return;
	}
	/* A booting host's source is rewritten in place: the header must be ours to write. */
	if (m->m_len < minlen ||
	    ((m->m_flags & MB_EXTERNAL) && (ntohl(ip->ip_src.s_addr) >> 24) == 0)) {
		// m_pullup frees the chain when it fails, so nothing is left to free here; on success the
		// data may have moved and ip must be read again.
		if ((m = m_pullup(m, minlen)) == nullptr) {
			igmpstat.too_short++;
			return;
		}
		ip = reinterpret_cast<struct ip *>(m->m_data);
	}
	if (cksum_from(m, iphlen, igmplen) != 0) {
		igmpstat.bad_checksum++;
		m_freem(m);
		return;
	}
	const struct igmp *igmp = reinterpret_cast<const struct igmp *>(m->m_data + iphlen);
	const bool loop = ifp != nullptr && (ifp->if_status_flags & IFFL_LOOPBACK);

	switch (igmp->igmp_type) {
	case IGMP_HOST_MEMBERSHIP_QUERY:
		igmpstat.queries++;
		if (loop || ifp == nullptr)
			break;
		if (igmp->igmp_code == 0) {
			/* A version-1 querier: reports go out as version 1 and leaves not at all. */
			struct igmp_querier *rti = igmp_querier_for(ifp);
			if (rti == nullptr)
				break;
			rti->iq_version = IGMP_v1_ROUTER;
			rti->iq_age = 0;
			if (ip->ip_dst.s_addr != htonl(INADDR_ALLHOSTS_GROUP)) {
				igmpstat.bad_queries++;
				m_freem(m);
				return;
			}
			each_membership(ifp, [](struct in_multi *inm) {
				// A timer already running is left alone, so repeated queries can't keep pushing a
				// report back.
				if (inm->inm_timer == 0 && !local_group(inm->inm_addr))
					start_timer(inm, IGMP_MAX_HOST_REPORT_DELAY);
			});
		} else {
			if (!IN_MULTICAST(ntohl(ip->ip_dst.s_addr))) {
				igmpstat.bad_queries++;
				m_freem(m);
				return;
			}
			// igmp_code is in tenths of a second and a fast tick is a fifth of one, so 100 becomes
			// 50 ticks. A code of 1 halves to 0 and is raised to 1, as random_delay needs.
			u_int limit = igmp->igmp_code / 2u;
			if (limit == 0)
				limit = 1;
			const struct in_addr dst = ip->ip_dst;
			each_membership(ifp, [dst, limit](struct in_multi *inm) {
				if (local_group(inm->inm_addr))
					return;
				if (dst.s_addr != htonl(INADDR_ALLHOSTS_GROUP) &&
				    dst.s_addr != inm->inm_addr.s_addr)
					return;
				switch (inm->inm_state) {
				case IGMP_DELAYING_MEMBER:
					// A pending report that is due in time stands: with a limit of 5, a timer of 3
					// is kept while one of 40 is drawn afresh from 1..5.
					if (inm->inm_timer <= limit)
						break;
					[[fallthrough]];
				case IGMP_IDLE_MEMBER:
				case IGMP_LAZY_MEMBER:
				case IGMP_AWAKENING_MEMBER:
					start_timer(inm, limit);
					break;
				case IGMP_SLEEPING_MEMBER:
					// The first version-2 query merely wakes the member; the next one, finding it
					// awakening, starts the timer.
					inm->inm_state = IGMP_AWAKENING_MEMBER;
					break;
				}
			});
		}
		break;

	case IGMP_v1_HOST_MEMBERSHIP_REPORT:
	case IGMP_v2_HOST_MEMBERSHIP_REPORT: {
		igmpstat.reports++;
		if (loop || ifp == nullptr)
			break;
		if (!IN_MULTICAST(ntohl(igmp->igmp_group.s_addr)) ||
		    igmp->igmp_group.s_addr != ip->ip_dst.s_addr) {
			igmpstat.bad_reports++;
			m_freem(m);
			return;
		}
		/*
		 * A booting host sends from 0.0.0.0: raw listeners see our subnet instead. A
		 * membership can live on an interface without an IPv4 address (joined by index):
		 * then the source stays as it came.
		 */
		if ((ntohl(ip->ip_src.s_addr) >> 24) == 0)
			if (struct in_ifaddr *ia = in_ifp_first_ia(ifp))
				ip->ip_src.s_addr = ia->ia_subnet;
		struct in_multi *inm = in_lookup_multi(igmp->igmp_group, ifp);
		if (inm == nullptr)
			break;
		igmpstat.our_reports++;
		inm->inm_timer = 0;
		if (igmp->igmp_type == IGMP_v1_HOST_MEMBERSHIP_REPORT) {
			switch (inm->inm_state) {
			case IGMP_IDLE_MEMBER:
			case IGMP_LAZY_MEMBER:
			case IGMP_SLEEPING_MEMBER:
			case IGMP_AWAKENING_MEMBER:
				inm->inm_state = IGMP_SLEEPING_MEMBER;
				break;
			case IGMP_DELAYING_MEMBER:
				// A lazy member answers the next version-2 query with a timer, whereas a sleeping
				// one first passes through awakening.
				inm->inm_state = v1_querier(inm) ? IGMP_LAZY_MEMBER : IGMP_SLEEPING_MEMBER;
				break;
			}
		} else {
			switch (inm->inm_state) {
			case IGMP_DELAYING_MEMBER:
			case IGMP_IDLE_MEMBER:
			case IGMP_AWAKENING_MEMBER:
				inm->inm_state = IGMP_LAZY_MEMBER;
				break;
			}
		}
		break;
	}
	}
	rip_input(m, iphlen, proto);
}

void
igmp_fasttimo(void)
{
	if (!igmp_timers_are_running)
		return;
	SplGuard s(splsoftnet());
	// Cleared before the walk and raised again by a timer still above 0, so the flag drops on the
	// tick that expires the last timer.
	igmp_timers_are_running = 0;
	each_membership(nullptr, [](struct in_multi *inm) {
		if (inm->inm_timer == 0)
			return;
		if (--inm->inm_timer != 0) {
			igmp_timers_are_running = 1;
			return;
		}
		if (inm->inm_state == IGMP_DELAYING_MEMBER) {
			igmp_sendpkt(inm, v1_querier(inm) ? IGMP_v1_HOST_MEMBERSHIP_REPORT :
			    IGMP_v2_HOST_MEMBERSHIP_REPORT);
			inm->inm_state = IGMP_IDLE_MEMBER;
		}
	});
}

void
igmp_slowtimo(void)
{
	SplGuard s(splsoftnet());
	for (struct igmp_querier *rti = list_first(&igmp_queriers); rti != nullptr;
	    rti = list_next(rti, &igmp_querier::iq_link))
		if (rti->iq_version == IGMP_v1_ROUTER && ++rti->iq_age >= IGMP_AGE_THRESHOLD)
			rti->iq_version = IGMP_v2_ROUTER;
}

void
igmp_purgeif(struct ifnet *ifp)
{
	igmp_querier_delete(ifp);
}

void
igmp_sendpkt(struct in_multi *inm, int type)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return;
	const int len = (int)(sizeof(struct ip) + sizeof(struct igmp));
	m->m_data += max_linkhdr;
	m->m_len = m->m_pkthdr.len = len;
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	memset(ip, 0, (size_t)len);
	ip->ip_len = htons((uint16_t)len);
	ip->ip_p = IPPROTO_IGMP;
	ip->ip_src.s_addr = INADDR_ANY;	/* output puts in the interface's address */
	ip->ip_dst = inm->inm_addr;
	auto *igmp = reinterpret_cast<struct igmp *>(ip + 1);
	igmp->igmp_type = (uint8_t)type;
	igmp->igmp_group = inm->inm_addr;
	igmp->igmp_cksum = (uint16_t)cksum_from(m, (int)sizeof(struct ip), IGMP_MINLEN);

	struct ip_moptions imo = {};
	imo.imo_ifp = inm->inm_ifp;
	// A TTL of 1 keeps the message on the local network, and an imo_loop of 0 keeps a copy from
	// coming back to this host.
	imo.imo_ttl = 1;
	imo.imo_loop = 0;
	(void)ip_output(m, nullptr, nullptr, 0, &imo, nullptr);
	igmpstat.reports_sent++;
}

KERNEL_END
