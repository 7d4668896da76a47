// Reassembly of IPv4 datagrams addressed to this host. The store is bounded three ways:
// datagrams under reassembly (ip_maxfragpackets), fragments held (ip_maxfrags, a quarter
// of the cluster limit, enforced by the slow timeout and the drain), and a lifetime of
// IPFRAGTTL slow ticks per datagram.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"

// Keeps hash buckets of unfinished datagrams, each with a list of pieces sorted by byte offset,
// and returns the joined packet once no gap is left. ip_reass_packet takes the lock, finds the
// datagram, rewrites the fragment's length and offset for the queue and hands it to ip_reass,
// which trims overlaps and joins. ipq_age lowers lifetimes and frees what has expired; ip_slowtimo
// and ip_drain run it under the same lock. ip_nfrags and ip_fragpackets_held must match the queues
// whenever the lock is released.
KERNEL_BEGIN

POOL_INIT(ipqent_pool, sizeof(struct ipqent), 0, 0, 0, "ipqepl", nullptr);

ListHead<struct ipq> ipq[IPREASS_NHASH];
int ip_maxfragpackets = 200;
int ip_maxfrags;
int ip_nfrags;
int ip_fragpackets_held;
int ipq_locked;
int ip_frag_ttl_histogram[IPFRAGTTL + 1];
int ip_frag_drain_cursor;
int ip_seen_nmbclusters;

namespace {

/* Messages name the input source, which owns the lock's users. */
const char kLockSource[] = "sys/netinet/ip_input";

inline struct ip *
frag_ip(struct ipqent *q)
{
	return q->ipqe_ip;
}
// While a fragment is queued, its own header fields serve as the list's keys: ip_off is the offset
// in bytes and ip_len the payload without the header, both in network order.
inline int frag_off(struct ipqent *q) { return ntohs(frag_ip(q)->ip_off); }
inline int frag_len(struct ipqent *q) { return ntohs(frag_ip(q)->ip_len); }
inline void
set_frag(struct ipqent *q, int off, int len)
{
	frag_ip(q)->ip_off = htons((uint16_t)off);
	frag_ip(q)->ip_len = htons((uint16_t)len);
}

void
ipqent_free(struct ipqent *q)
{
	const int s = spltty();
	pool_put(&ipqent_pool, q);
	splx(s);
}

} // namespace

// A flag, not a lock that waits: taking it twice panics, which is why ip_drain tests ipq_locked
// first. The first argument is ignored.
void
ipq_lock_at(const char *, int line)
{
	const int s = spltty();
	if (ipq_locked) {
		printf("%s:%d: ipq already locked\n", kLockSource, line);
		panic("ipq_lock");
	}
	ipq_locked = 1;
	splx(s);
}

void
ipq_unlock(void)
{
	const int s = spltty();
	ipq_locked = 0;
	splx(s);
}

void
ipq_lock_check_at(const char *, int line)
{
	if (!ipq_locked) {
		printf("%s:%d: ipq lock not held\n", kLockSource, line);
		panic("ipq lock check");
	}
}

void
ip_maxfrags_refresh(void)
{
	ip_seen_nmbclusters = nmbclusters;
	ip_maxfrags = nmbclusters / 4;
}

void
ip_reass_init(void)
{
	for (auto &b : ipq)
		list_init(&b);
	ip_nfrags = 0;
	ip_fragpackets_held = 0;
	ip_frag_drain_cursor = 0;
	ipq_locked = 0;
	ip_maxfrags_refresh();
}

// Takes over ipqe and its mbuf on every path. Null means the fragment was stored or dropped, or
// completed a datagram too long to keep. Otherwise the result is the whole datagram, its ip_len
// still lacking the header, which ip_reass_packet adds. A null fp starts a new datagram.
struct mbuf *
ip_reass(struct ipqent *ipqe, struct ipq *fp, ListHead<struct ipq> *ipqhead)
{
	ipq_lock_check();

	struct mbuf *m = ipqe->ipqe_m;
	const int hlen = ipqe->ipqe_ip->ip_hl << 2;
	m->m_data += hlen;
	m->m_len -= hlen;
	ip_nfrags++;

	struct ipqent *p = nullptr, *q;
	if (fp == nullptr) {
		// A negative ip_maxfragpackets lifts the limit; zero refuses every new datagram.
		if (ip_maxfragpackets >= 0 && ip_fragpackets_held >= ip_maxfragpackets)
			goto dropfrag;
		fp = static_cast<struct ipq *>(malloc(sizeof(*fp), M_FTABLE, M_NOSLEEP));
		if (fp == nullptr)
			goto dropfrag;
		ip_fragpackets_held++;
		list_insert_head(ipqhead, fp, &ipq::ipq_hash);
		fp->ipq_nfrags = 1;
		fp->ipq_ttl = IPFRAGTTL;
		fp->ipq_p = ipqe->ipqe_ip->ip_p;
		fp->ipq_id = ipqe->ipqe_ip->ip_id;
		fp->ipq_src = ipqe->ipqe_ip->ip_src;
		fp->ipq_dst = ipqe->ipqe_ip->ip_dst;
		tailq_init(&fp->ipq_fragq);
		tailq_insert_head(&fp->ipq_fragq, ipqe, &ipqent::ipqe_link);
		goto insert_done;
	}

	/* The count is 16 bits wide: a queue that full takes nothing more. */
	if (fp->ipq_nfrags == 0xffff)
		goto dropfrag;
	fp->ipq_nfrags++;

	for (q = tailq_first(&fp->ipq_fragq); q != nullptr; q = tailq_next(q, &ipqent::ipqe_link)) {
		if (frag_off(q) > frag_off(ipqe))
			break;
		p = q;
	}

	/* Whatever the predecessor already holds is cut off the front of the new one. */
	if (p != nullptr) {
		// Say p covers 0 to 1480 and the new piece has 800 bytes at 1400: i is 80, and the piece
		// becomes 720 bytes at 1480. If i reaches its full length it adds nothing and is dropped.
		const int i = frag_off(p) + frag_len(p) - frag_off(ipqe);
		if (i > 0) {
			if (i >= frag_len(ipqe)) {
				fp->ipq_nfrags--;
				goto dropfrag;
			}
			m_adj(ipqe->ipqe_m, i);
			set_frag(ipqe, frag_off(ipqe) + i, frag_len(ipqe) - i);
		}
	}

	/* The new one wins over what follows: trim or free its successors. */
	while (q != nullptr && frag_off(q) < frag_off(ipqe) + frag_len(ipqe)) {
		// A new piece from 1480 to 2960 that meets q at 2000 with 1480 bytes gives i = 960, so q
		// becomes 520 bytes at 2960. A q wholly inside the new piece is freed.
		const int i = frag_off(ipqe) + frag_len(ipqe) - frag_off(q);
		if (i < frag_len(q)) {
			set_frag(q, frag_off(q) + i, frag_len(q) - i);
			m_adj(q->ipqe_m, i);
			break;
		}
		struct ipqent *nq = tailq_next(q, &ipqent::ipqe_link);
		m_freem(q->ipqe_m);
		tailq_remove(&fp->ipq_fragq, q, &ipqent::ipqe_link);
		ipqent_free(q);
		fp->ipq_nfrags--;
		ip_nfrags--;
		q = nq;
	}

	if (p == nullptr)
		tailq_insert_head(&fp->ipq_fragq, ipqe, &ipqent::ipqe_link);
	else
		tailq_insert_after(&fp->ipq_fragq, p, ipqe, &ipqent::ipqe_link);

insert_done:
	{
		// Complete means that each piece starts where the one before ended, beginning at 0, and
		// that the last had no IP_MF. The null returns here leave the pieces queued.
		int next = 0;
		for (p = nullptr, q = tailq_first(&fp->ipq_fragq); q != nullptr;
		    p = q, q = tailq_next(q, &ipqent::ipqe_link)) {
			if (frag_off(q) != next)
				return nullptr;
			next += frag_len(q);
		}
		if (p->ipqe_mff)
			return nullptr;

		q = tailq_first(&fp->ipq_fragq);
		struct ip *ip = q->ipqe_ip;
		const int first_hlen = ip->ip_hl << 2;
		if (next + first_hlen > IP_MAXPACKET) {
			ipstat.too_long++;
			ip_freef(fp);
			return nullptr;
		}

		m = q->ipqe_m;
		struct ipqent *t = tailq_next(q, &ipqent::ipqe_link);
		ipqent_free(q);
		int held = 1;
		while (t != nullptr) {
			struct ipqent *nt = tailq_next(t, &ipqent::ipqe_link);
			m_cat(m, t->ipqe_m);
			ipqent_free(t);
			held++;
			t = nt;
		}
		/* The entries counted, not the 16-bit field: they are what was held. */
		ip_nfrags -= held;

		ip->ip_len = htons((uint16_t)next);
		ip->ip_src = fp->ipq_src;
		ip->ip_dst = fp->ipq_dst;
		list_remove(fp, &ipq::ipq_hash);
		free(fp, M_FTABLE);
		ip_fragpackets_held--;
		// ip_reass only skipped the first fragment's header, so moving the data pointer back
		// brings it into the packet again.
		m->m_len += first_hlen;
		m->m_data -= first_hlen;
		// m_cat leaves the packet header's length alone, so it is summed afresh.
		if (m->m_flags & M_PKTHDR) {
			int plen = 0;
			for (struct mbuf *n = m; n != nullptr; n = n->m_next)
				plen += n->m_len;
			m->m_pkthdr.len = plen;
		}
		return m;
	}

dropfrag:
	ip_nfrags--;
	ipstat.fragments_dropped++;
	m_freem(m);
	ipqent_free(ipqe);
	return nullptr;
}

void
ip_freef(struct ipq *fp)
{
	ipq_lock_check();
	int nfrags = 0;
	for (struct ipqent *q = tailq_first(&fp->ipq_fragq), *nq; q != nullptr; q = nq) {
		nq = tailq_next(q, &ipqent::ipqe_link);
		m_freem(q->ipqe_m);
		nfrags++;
		tailq_remove(&fp->ipq_fragq, q, &ipqent::ipqe_link);
		ipqent_free(q);
	}
	if (nfrags != fp->ipq_nfrags)
		printf("ip_freef: nfrags %d != %d\n", fp->ipq_nfrags, nfrags);
	ip_nfrags -= nfrags;
	list_remove(fp, &ipq::ipq_hash);
	free(fp, M_FTABLE);
	ip_fragpackets_held--;
}

// Returns the median TTL so that a second call can take it as ticks and free the older half.
int
ipq_age(int ticks)
{
	int nfrags = 0;
	for (int &h : ip_frag_ttl_histogram)
		h = 0;
	for (auto &bucket : ipq) {
		for (struct ipq *fp = list_first(&bucket), *nfp; fp != nullptr; fp = nfp) {
			nfp = list_next(fp, &ipq::ipq_hash);
			fp->ipq_ttl = fp->ipq_ttl <= ticks ? 0 : (uint8_t)(fp->ipq_ttl - ticks);
			if (fp->ipq_ttl == 0) {
				ipstat.fragments_timed_out++;
				ip_freef(fp);
				continue;
			}
			nfrags += fp->ipq_nfrags;
			ip_frag_ttl_histogram[fp->ipq_ttl] += fp->ipq_nfrags;
		}
	}
	KASSERT(ip_nfrags == nfrags);

	/* The median: the TTL where the younger half of the fragments is reached. */
	const int target = ip_nfrags - ip_nfrags / 2;
	int sum = 0, median = 0;
	for (int ttl = IPFRAGTTL; ttl >= 0; ttl--) {
		sum += ip_frag_ttl_histogram[ttl];
		if (sum >= target) {
			median = ttl;
			break;
		}
	}
	return median;
}

void
ipq_drain_half(void)
{
	// Ageing by 0 only measures, as no datagram stays queued at TTL 0. The second pass also
	// shortens the survivors' lives by the median.
	const int median = ipq_age(0);
	(void)ipq_age(median);
}

void
ip_slowtimo(void)
{
	const int s = splsoftnet();
	ipq_lock();
	const int median = ipq_age(1);
	if (nmbclusters != ip_seen_nmbclusters)
		ip_maxfrags_refresh();
	if (ip_nfrags > ip_maxfrags)
		(void)ipq_age(median);
	if (ip_maxfragpackets >= 0 && ip_fragpackets_held > ip_maxfragpackets) {
		// The cursor resumes after the bucket emptied last, so that the low buckets don't bear
		// every purge. One full lap ends the loop at the latest.
		const int start = ip_frag_drain_cursor;
		int i = start;
		do {
			while (struct ipq *fp = list_first(&ipq[i]))
				ip_freef(fp);
			i = (i + 1) & IPREASS_HMASK;
		} while (ip_fragpackets_held > ip_maxfragpackets && i != start);
		ip_frag_drain_cursor = i;
	}
	ipq_unlock();
	splx(s);
}

void
ip_drain(void)
{
	const int s = spltty();
	// A held lock means that the interrupted code may be halfway through a queue, so the drain
	// gives up instead of panicking in ipq_lock.
	if (!ipq_locked) {
		ipq_lock();
		ipq_drain_half();
		ipq_unlock();
	}
	splx(s);
}

struct mbuf *
ip_reass_packet(struct mbuf *m, struct ip *ip)
{
	const int hlen = ip->ip_hl << 2;
	const uint16_t off = ntohs(ip->ip_off);
	const uint8_t mff = (off & IP_MF) != 0;

	ipq_lock();
	ListHead<struct ipq> *head = &ipq[ipreass_hash(ip)];
	struct ipq *fp;
	for (fp = list_first(head); fp != nullptr; fp = list_next(fp, &ipq::ipq_hash))
		if (ip->ip_id == fp->ipq_id && ip->ip_src.s_addr == fp->ipq_src.s_addr &&
		    ip->ip_dst.s_addr == fp->ipq_dst.s_addr && ip->ip_p == fp->ipq_p)
			break;

	const int len = ntohs(ip->ip_len) - hlen;
	ip->ip_len = htons((uint16_t)len);
	/*
	 * A piece ending past the largest datagram can never be part of one, and its byte
	 * offsets, trimmed, would not fit the 16-bit field the queue keeps them in.
	 */
	if ((mff && (len == 0 || (len & 7) != 0)) || ((off & IP_OFFMASK) << 3) + len > IP_MAXPACKET) {
		// Offsets count 8-byte units, so a piece with more to follow must be a nonzero multiple of
		// 8, or the next could not start at its end.
		ipstat.bad_fragments++;
		ipq_unlock();
		m_freem(m);
		return nullptr;
	}
	// The flags are dropped here, so the first piece holds 0 and the rebuilt datagram's ip_off no
	// longer marks it as a fragment.
	ip->ip_off = htons((uint16_t)((off & IP_OFFMASK) << 3));

	ipstat.fragments_received++;
	int s = spltty();
	auto *ipqe = static_cast<struct ipqent *>(pool_get(&ipqent_pool, PR_NOSLEEP));
	splx(s);
	if (ipqe == nullptr) {
		ipstat.fragment_memory_drops++;
		ipq_unlock();
		m_freem(m);
		return nullptr;
	}
	ipqe->ipqe_mff = mff;
	ipqe->ipqe_m = m;
	ipqe->ipqe_ip = ip;
	m = ip_reass(ipqe, fp, head);
	if (m == nullptr) {
		ipq_unlock();
		return nullptr;
	}
	ipstat.reassembled++;
	ip = reinterpret_cast<struct ip *>(m->m_data);
	// ip_reass left the payload length: pieces of 1480 and 520 give 2000, and a 20-byte header
	// makes it 2020.
	ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) + (ip->ip_hl << 2)));
	ipq_unlock();
	return m;
}

KERNEL_END
