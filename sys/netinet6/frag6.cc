// IPv6 fragment reassembly: a queue per (identification, source, destination), fragments
// kept in offset order; overlapping pieces are refused so that the data first received
// is the data delivered. The slow timer ages queues and trims their number.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

// Collects the fragments of a packet until they run without a gap from offset 0 to a piece without
// the more-fragments flag, then joins them and returns the next header for input to go on with.
// frag6_input finds or makes the queue, stores the piece and, on completion, consumes the queue;
// until then it returns IPPROTO_DONE and keeps the mbuf. frag6_slowtimo and frag6_drain discard
// unfinished queues through frag6_free_queue. All three take the ip6q lock around the lists and
// both counters, and frag6_init must have made the list circular before the first fragment.
KERNEL_BEGIN

int frag6_nfragpackets, frag6_nfrags;
struct ip6q ip6q;	/* list head: only its queue links are used */

namespace {

constexpr const char *kLockSource = "sys/netinet6/frag6";
constexpr int kHdr = sizeof(struct ip6_hdr);

// A flag, not a waiting lock: taking it twice panics, so code that holds it must not reach
// IP6Q_LOCK again.
int ip6q_locked;
struct route_cache6 frag6_ro;

void
ip6q_lock_at(int line)
{
	// Raised priority keeps an interrupt from coming between the test of the flag and its setting.
	const int s = spltty();
	if (ip6q_locked) {
		printf("%s:%d: ip6q already locked\n", kLockSource, line);
		panic("ip6q_lock");
	}
	ip6q_locked = 1;
	splx(s);
}

void
ip6q_unlock(void)
{
	const int s = spltty();
	ip6q_locked = 0;
	splx(s);
}

void
ip6q_lock_check_at(int line)
{
	if (!ip6q_locked) {
		printf("%s:%d: ip6q lock not held\n", kLockSource, line);
		panic("ip6q lock check");
	}
}
#define IP6Q_LOCK()		ip6q_lock_at(__LINE__)
#define IP6Q_LOCK_CHECK()	ip6q_lock_check_at(__LINE__)

inline struct ip6asfrag *
frag_head(struct ip6q *q)
{
	// The queue doubles as the sentinel of its own circular fragment list. This works only while
	// the down and up links sit at the same place in both structures.
	return reinterpret_cast<struct ip6asfrag *>(q);
}

void
frag6_frag_insert(struct ip6asfrag *af6, struct ip6asfrag *up6)
{
	IP6Q_LOCK_CHECK();
	// Links af6 directly after up6. Down leads to higher offsets and up to lower ones, so the
	// head's up link is the last piece.
	af6->ip6af_up = up6;
	af6->ip6af_down = up6->ip6af_down;
	up6->ip6af_down->ip6af_up = af6;
	up6->ip6af_down = af6;
}

void
frag6_frag_remove(struct ip6asfrag *af6)
{
	IP6Q_LOCK_CHECK();
	af6->ip6af_up->ip6af_down = af6->ip6af_down;
	af6->ip6af_down->ip6af_up = af6->ip6af_up;
}

void
frag6_queue_insert(struct ip6q *nw, struct ip6q *old)
{
	IP6Q_LOCK_CHECK();
	nw->ip6q_prev = old;
	nw->ip6q_next = old->ip6q_next;
	old->ip6q_next->ip6q_prev = nw;
	old->ip6q_next = nw;
}

void
frag6_queue_remove(struct ip6q *p6)
{
	IP6Q_LOCK_CHECK();
	p6->ip6q_prev->ip6q_next = p6->ip6q_next;
	p6->ip6q_next->ip6q_prev = p6->ip6q_prev;
}

/* Puts the queue's addresses back into a fragment's own header before answering it. */
void
restore_addresses(struct mbuf *m, const struct ip6q *q6)
{
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	ip6->ip6_src = q6->ip6q_src;
	ip6->ip6_dst = q6->ip6q_dst;
}

void
frag6_free_queue(struct ip6q *q6)
{
	IP6Q_LOCK_CHECK();
	struct ip6asfrag *head = frag_head(q6);
	// Restarts from the head each round, because the current descriptor is freed at the end of the
	// body.
	for (struct ip6asfrag *af6 = head->ip6af_down; af6 != head; af6 = head->ip6af_down) {
		struct mbuf *m = af6->ip6af_m;
		frag6_frag_remove(af6);
		/* Only the sender of the first piece learns that reassembly timed out. */
		if (af6->ip6af_off == 0) {
			restore_addresses(m, q6);
			// icmp6_error takes the mbuf over, so either branch disposes of it and only the
			// descriptor is left to free.
			icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_REASSEMBLY, 0);
		} else {
			m_freem(m);
		}
		free(af6, M_FTABLE);
	}
	frag6_queue_remove(q6);
	frag6_nfrags -= q6->ip6q_nfrag;
	free(q6, M_FTABLE);
	frag6_nfragpackets--;
}

/* The interface whose counters this packet's reassembly is charged to. */
struct ifnet *
counting_ifp(const struct in6_addr *dst)
{
	struct route_cache6 *ro = &frag6_ro;
	// The cached route serves successive fragments to one destination. It is dropped when it goes
	// down or the destination differs, and the new address is written only into an empty cache.
	if (ro->rc_rt != nullptr && ((ro->rc_rt->rt_flags & ROUTE_UP) == 0 ||
	    !in6_are_addr_equal(&ro->rc_dst.sin6_addr, dst)))
		rtcache6_free(ro);
	if (ro->rc_rt == nullptr)
		sin6_set(&ro->rc_dst, dst);
	rtalloc6(ro);
	if (ro->rc_rt != nullptr && ro->rc_rt->rt_ifa != nullptr)
		return ro->rc_rt->rt_ifa->ifa_ifp;
	return nullptr;
}

inline void
ifstat(struct ifnet *ifp, enum in6_ifstat_counter c)
{
	if (ifp != nullptr)
		in6_ifstat_inc(ifp, c);
}

} // namespace

void
frag6_init(void)
{
	ip6q.ip6q_next = ip6q.ip6q_prev = &ip6q;
}

int
frag6_input(struct mbuf **mp, int *offp, int)
{
	struct mbuf *m = *mp;
	const int offset = *offp;
	struct ip6_frag ip6f;
	{
		int noff = 0;
		// m_pulldown frees the chain when it fails, so there is nothing left to release here. It
		// may also rearrange mbufs, which is why the IPv6 header pointer is taken after it.
		struct mbuf *n = m_pulldown(m, offset, sizeof(ip6f), &noff);
		if (n == nullptr) {
			*mp = nullptr;
			return IPPROTO_DONE;
		}
		if (n->m_len < noff + (int)sizeof(ip6f))
			panic("m_pulldown malfunction");
		memcpy(&ip6f, n->m_data + noff, sizeof(ip6f));
	}
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	struct ifnet *dstifp = counting_ifp(&ip6->ip6_dst);

	/* A jumbo packet cannot be fragmented. */
	if (ip6->ip6_plen == 0) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, offset);
		ifstat(dstifp, IFS6_REASS_FAIL);
		*mp = nullptr;
		return IPPROTO_DONE;
	}
	const int plen = ntohs(ip6->ip6_plen);
	const uint16_t offlg = ntohs(ip6f.ip6f_offlg);
	/* Every piece but the last carries a multiple of 8 bytes. */
	if ((offlg & IP6F_MORE_FRAG) && ((plen - offset) & 7) != 0) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER,
		    __builtin_offsetof(struct ip6_hdr, ip6_plen));
		ifstat(dstifp, IFS6_REASS_FAIL);
		*mp = nullptr;
		return IPPROTO_DONE;
	}

	ip6stat.fragments++;
	ifstat(dstifp, IFS6_REASS_REQD);
	const int data_off = offset + (int)sizeof(ip6f);

	// From here each way out must unlock, either on its own or through dropfrag.
	IP6Q_LOCK();

	struct ip6q *q6;
	bool first_arrival = false;
	const int fragoff = offlg & IP6F_OFF_MASK;
	// Data bytes in this piece: with the fragment header at 40 and a payload length of 1240,
	// data_off is 48 and frglen is 40 + 1240 - 48 = 1232.
	const int frglen = kHdr + plen - data_off;
	struct ip6asfrag *ip6af, *af6, *af6dwn;
	// Declared without a value up here because C++ forbids a goto past an initialised variable in
	// the same scope.
	int unfrglen;

	// A limit of 0 refuses every fragment, and a negative one switches the check off.
	if (ip6_maxfrags >= 0 && (unsigned)frag6_nfrags >= (unsigned)ip6_maxfrags)
		goto dropfrag;

	for (q6 = ip6q.ip6q_next; q6 != &ip6q; q6 = q6->ip6q_next)
		if (ip6f.ip6f_ident == q6->ip6q_ident &&
		    in6_are_addr_equal(&ip6->ip6_src, &q6->ip6q_src) &&
		    in6_are_addr_equal(&ip6->ip6_dst, &q6->ip6q_dst))
			break;

	if (q6 == &ip6q) {
		first_arrival = true;
		if (ip6_maxfragpackets >= 0 &&
		    (unsigned)frag6_nfragpackets >= (unsigned)ip6_maxfragpackets)
			goto dropfrag;
		q6 = static_cast<struct ip6q *>(malloc(sizeof(*q6), M_FTABLE, M_NOSLEEP | M_ZEROED));
		if (q6 == nullptr)
			goto dropfrag;
		// New queues go in right behind the list head, so the oldest sits at ip6q_prev, where the
		// slow timer trims.
		frag6_queue_insert(q6, &ip6q);
		q6->ip6q_down = q6->ip6q_up = frag_head(q6);
		q6->ip6q_ident = ip6f.ip6f_ident;
		q6->ip6q_ttl = IP6_FRAGTTL;
		q6->ip6q_src = ip6->ip6_src;
		q6->ip6q_dst = ip6->ip6_dst;
		// Minus one means the first piece is not here yet; 0 is a real length, for a packet
		// without extension headers before the fragment header.
		q6->ip6q_unfrglen = -1;
		q6->ip6q_nfrag = 0;
		frag6_nfragpackets++;
	}

	/*
	 * The first piece gives the unfragmentable length; the queue keeps it, and the next
	 * header, only once that piece has been taken in (a refused duplicate changes nothing).
	 */
	unfrglen = fragoff == 0 ? data_off - kHdr - (int)sizeof(ip6f) : q6->ip6q_unfrglen;
	// The rebuilt payload must fit the 16-bit length field: offset 65528 with 8 bytes of data ends
	// at 65536 and is refused even while the unfragmentable length is unknown.
	if ((unfrglen >= 0 && unfrglen + fragoff + frglen > IPV6_MAXPACKET) ||
	    (unfrglen < 0 && fragoff + frglen > IPV6_MAXPACKET)) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER,
		    offset + (int)__builtin_offsetof(struct ip6_frag, ip6f_offlg));
		// icmp6_error has consumed the mbuf, so this path must not go through dropfrag, which
		// would free it again.
		ip6q_unlock();
		*mp = nullptr;
		return IPPROTO_DONE;
	}

	/* With the first piece here, pieces stored earlier may now end beyond the limit. */
	if (fragoff == 0) {
		for (af6 = q6->ip6q_down; af6 != frag_head(q6); af6 = af6dwn) {
			af6dwn = af6->ip6af_down;
			if (unfrglen + af6->ip6af_off + af6->ip6af_frglen > IPV6_MAXPACKET) {
				struct mbuf *merr = af6->ip6af_m;
				// ip6af_offset points behind the fragment header; stepping back 8 and on 2 names
				// its offset field, for example 48 - 8 + 2 = 42.
				const int erroff = af6->ip6af_offset - (int)sizeof(ip6f) +
				    (int)__builtin_offsetof(struct ip6_frag, ip6f_offlg);
				frag6_frag_remove(af6);
				free(af6, M_FTABLE);
				restore_addresses(merr, q6);
				icmp6_error(merr, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, erroff);
			}
		}
	}

	ip6af = static_cast<struct ip6asfrag *>(malloc(sizeof(*ip6af), M_FTABLE, M_NOSLEEP | M_ZEROED));
	if (ip6af == nullptr)
		goto dropfrag;
	ip6af->ip6af_head = ip6->ip6_flow;
	ip6af->ip6af_plen = ip6->ip6_plen;
	ip6af->ip6af_nxt = ip6->ip6_nxt;
	ip6af->ip6af_hlim = ip6->ip6_hlim;
	ip6af->ip6af_mff = offlg & IP6F_MORE_FRAG;
	ip6af->ip6af_off = fragoff;
	ip6af->ip6af_frglen = frglen;
	ip6af->ip6af_offset = data_off;
	ip6af->ip6af_m = m;

	if (first_arrival) {
		af6 = frag_head(q6);
	} else {
		// Stops at the first piece with a larger offset, or at the head if there is none. A piece
		// with an equal offset therefore becomes the left neighbour and is caught by the overlap
		// test.
		for (af6 = q6->ip6q_down; af6 != frag_head(q6); af6 = af6->ip6af_down)
			if (af6->ip6af_off > ip6af->ip6af_off)
				break;
		/* Overlaps are refused whichever side they come from: the earlier data stays. */
		if (af6->ip6af_up != frag_head(q6)) {
			const struct ip6asfrag *prev = af6->ip6af_up;
			// With 1232 bytes stored at offset 0, a piece at 1232 gives 0 and is accepted, while
			// one at 1224 gives 8 and is refused.
			if (prev->ip6af_off + prev->ip6af_frglen - ip6af->ip6af_off > 0) {
				// Only the descriptor goes here; dropfrag frees the mbuf it pointed to.
				free(ip6af, M_FTABLE);
				goto dropfrag;
			}
		}
		if (af6 != frag_head(q6) &&
		    ip6af->ip6af_off + ip6af->ip6af_frglen - af6->ip6af_off > 0) {
			free(ip6af, M_FTABLE);
			goto dropfrag;
		}
	}
	frag6_frag_insert(ip6af, af6->ip6af_up);
	if (fragoff == 0) {
		q6->ip6q_unfrglen = unfrglen;
		q6->ip6q_nxt = ip6f.ip6f_nxt;
	}
	frag6_nfrags++;
	q6->ip6q_nfrag++;

	{
		// Adds up the lengths from offset 0; the first piece that does not start at the running
		// sum shows a gap, and the packet waits in its queue.
		int next = 0;
		for (af6 = q6->ip6q_down; af6 != frag_head(q6); af6 = af6->ip6af_down) {
			if (af6->ip6af_off != next) {
				ip6q_unlock();
				*mp = nullptr;
				return IPPROTO_DONE;
			}
			next += af6->ip6af_frglen;
		}
		// No gaps, but the last piece stored still announces more.
		if (q6->ip6q_up->ip6af_mff) {
			ip6q_unlock();
			*mp = nullptr;
			return IPPROTO_DONE;
		}
	}

	/* Complete: the pieces' data behind the first piece's headers. */
	{
		ip6af = q6->ip6q_down;
		struct mbuf *t = m = ip6af->ip6af_m;
		af6 = ip6af->ip6af_down;
		frag6_frag_remove(ip6af);
		int total = ip6af->ip6af_frglen;
		while (af6 != frag_head(q6)) {
			af6dwn = af6->ip6af_down;
			frag6_frag_remove(af6);
			while (t->m_next != nullptr)
				t = t->m_next;
			// Cuts a later piece's own headers, up to and including its fragment header, leaving
			// its data to be appended.
			m_adj(af6->ip6af_m, af6->ip6af_offset);
			t->m_next = af6->ip6af_m;
			total += af6->ip6af_frglen;
			free(af6, M_FTABLE);
			af6 = af6dwn;
		}

		const int hoff = ip6af->ip6af_offset - (int)sizeof(struct ip6_frag);
		free(ip6af, M_FTABLE);
		/* The headers are rewritten below: storage another chain shares is copied first. */
		if (m_makewritable(&m, 0, hoff + (int)sizeof(struct ip6_frag), M_DONTWAIT) != 0) {
			// The pieces are unlinked and all hang off m by now, so the queue is taken down by
			// hand and dropfrag frees the chain.
			frag6_queue_remove(q6);
			frag6_nfrags -= q6->ip6q_nfrag;
			free(q6, M_FTABLE);
			frag6_nfragpackets--;
			goto dropfrag;
		}
		ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		// Pieces of 1232 and 100 bytes with hoff 40 give 1332. The earlier limit checks keep the
		// sum within 16 bits.
		ip6->ip6_plen = htons((uint16_t)(total + hoff - kHdr));
		ip6->ip6_src = q6->ip6q_src;
		ip6->ip6_dst = q6->ip6q_dst;
		const uint8_t nxt = q6->ip6q_nxt;

		/* Take the fragment header out. */
		if (hoff + (int)sizeof(struct ip6_frag) <= m->m_len) {
			// Slides the leading headers forward over the fragment header, so the data need not
			// move. The two ranges overlap, hence memmove.
			memmove(m->m_data + sizeof(struct ip6_frag), m->m_data, (size_t)hoff);
			m->m_data += sizeof(struct ip6_frag);
			m->m_len -= sizeof(struct ip6_frag);
		} else {
			struct mbuf *rest = m_split(m, hoff, M_DONTWAIT);
			if (rest == nullptr) {
				frag6_queue_remove(q6);
				frag6_nfrags -= q6->ip6q_nfrag;
				free(q6, M_FTABLE);
				frag6_nfragpackets--;
				goto dropfrag;
			}
			m_adj(rest, sizeof(struct ip6_frag));
			m_cat(m, rest);
		}

		frag6_queue_remove(q6);
		frag6_nfrags -= q6->ip6q_nfrag;
		free(q6, M_FTABLE);
		frag6_nfragpackets--;

		/* The split may have left the announcing byte in shared storage. */
		const int prev = ip6_get_prevhdr(m, hoff);
		if (prev >= 0 && (m = m_copyback_cow(m, prev, 1, &nxt, M_DONTWAIT)) == nullptr) {
			ip6stat.frag_dropped++;
			ifstat(dstifp, IFS6_REASS_FAIL);
			ip6q_unlock();
			*mp = nullptr;
			return IPPROTO_DONE;
		}

		// The packet header still describes the first piece alone, so the length is counted afresh
		// over the joined chain.
		int plen_total = 0;
		for (t = m; t != nullptr; t = t->m_next)
			plen_total += t->m_len;
		m->m_pkthdr.len = plen_total;

		ip6stat.reassembled++;
		ifstat(dstifp, IFS6_REASS_OK);
		*mp = m;
		*offp = hoff;
		ip6q_unlock();
		return nxt;
	}

dropfrag:
	ifstat(dstifp, IFS6_REASS_FAIL);
	ip6stat.frag_dropped++;
	m_freem(m);
	ip6q_unlock();
	*mp = nullptr;
	return IPPROTO_DONE;
}

void
frag6_slowtimo(void)
{
	// Holds off network input while the flag is set; a fragment arriving in between would find it
	// locked and panic.
	const int s = splsoftnet();
	IP6Q_LOCK();
	if (ip6q.ip6q_next != nullptr) {
		for (struct ip6q *q6 = ip6q.ip6q_next; q6 != &ip6q;) {
			// Read first, since expiry frees q6.
			struct ip6q *next = q6->ip6q_next;
			if (--q6->ip6q_ttl == 0) {
				ip6stat.frag_timeout++;
				frag6_free_queue(q6);
			}
			q6 = next;
		}
		/* Unsigned: a negative limit never trims. */
		while ((unsigned)frag6_nfragpackets > (unsigned)ip6_maxfragpackets &&
		    ip6q.ip6q_prev != &ip6q) {
			ip6stat.frag_overflow++;
			frag6_free_queue(ip6q.ip6q_prev);
		}
	}
	ip6q_unlock();
	splx(s);
}

void
frag6_drain(void)
{
	// Gives up rather than panic when called while another user holds the lists.
	if (ip6q_locked)
		return;
	IP6Q_LOCK();
	while (ip6q.ip6q_next != nullptr && ip6q.ip6q_next != &ip6q) {
		ip6stat.frag_dropped++;
		frag6_free_queue(ip6q.ip6q_next);
	}
	ip6q_unlock();
}

KERNEL_END
