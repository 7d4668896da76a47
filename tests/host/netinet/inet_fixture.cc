// The IPv4 tests' world (see inet_fixture.h).
#include <gtest/gtest.h>

#include <cstring>

#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/subr.h"
#include "netinet/in_var.h"

using namespace vx;

namespace inetfx {

void
free_all_queues()
{
	ipq_lock();
	// ip_freef unlinks the queue it frees, so reading the first entry again reaches the next one
	// until the bucket is empty.
	for (auto &b : ipq)
		while (struct ipq *fp = list_first(&b))
			ip_freef(fp);
	ipq_unlock();
}

void
start()
{
	mbw::start();
	// The pools and the membership hash are global and last for the whole process; later calls
	// only reset state.
	static bool pools;
	if (!pools) {
		pool_init(&ipqent_pool, sizeof(struct ipqent), 0, 0, 0, "ipqepl", nullptr);
		pool_init(&inmulti_pool, sizeof(struct in_multi), 0, 0, 0, "inmltpl", nullptr);
		in_multihashtbl = static_cast<ListHead<in_multi> *>(
		    hashinit(IN_HASHSIZE, HASH_LIST, M_TEMP, M_WAITOK, &in_multihash));
		pools = true;
	}
	// A test may have ended with the lock held, so it is cleared before free_all_queues takes it.
	// Old queues are freed before ip_reass_init, while the buckets still lead to them.
	ipq_locked = 0;
	free_all_queues();
	ip_reass_init();
	std::memset(&ipstat, 0, sizeof(ipstat));
	ip_maxfragpackets = 200;
	max_linkhdr = 16;
	// A fixed clock keeps results that depend on time the same on every run.
	vx::time.tv_sec = 1000;
}

// Adds big-endian 16-bit words and returns the complement of the folded sum. For ff ff 00 01 the
// sum is 0x10000, which folds to 1 and gives 0xfffe.
uint16_t
cksum(const uint8_t *p, size_t len)
{
	uint32_t sum = 0;
	for (size_t i = 0; i + 1 < len; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	// An odd last byte counts as the high half of a word padded with zero: a lone 0x12 adds
	// 0x1200.
	if (len & 1)
		sum += (uint32_t)p[len - 1] << 8;
	// Folding can carry again, so it repeats: 0x1ffff becomes 0x10000 and then 1.
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

void
fix_sum(std::vector<uint8_t> &b)
{
	const size_t hlen = (b[0] & 0xf) * 4u;
	// The old sum must be zero while the new one is computed, or it would be counted in. Only the
	// header is summed, its length taken from the low four bits of the first byte: 0x45 means 20
	// bytes.
	b[10] = b[11] = 0;
	put16(&b[10], cksum(b.data(), hlen));
}

std::vector<uint8_t>
build(const Dgram &d)
{
	std::vector<uint8_t> opts = d.options;
	// The header length is counted in 4-byte words, so three option bytes become four, the header
	// 24 bytes and the first byte 0x46. At most 40 option bytes fit, as the field ends at 15
	// words.
	while (opts.size() % 4)
		opts.push_back(IPOPT_EOL);
	const size_t hlen = 20 + opts.size();
	std::vector<uint8_t> b(hlen + d.payload.size());
	b[0] = (uint8_t)(0x40 | (hlen / 4));
	b[1] = d.tos;
	put16(&b[2], (uint16_t)b.size());
	put16(&b[4], d.id);
	put16(&b[6], d.off);
	b[8] = d.ttl;
	b[9] = d.proto;
	for (int i = 0; i < 4; i++) {
		b[12 + i] = (uint8_t)(d.src >> (24 - 8 * i));
		b[16 + i] = (uint8_t)(d.dst >> (24 - 8 * i));
	}
	std::copy(opts.begin(), opts.end(), b.begin() + 20);
	std::copy(d.payload.begin(), d.payload.end(), b.begin() + (long)hlen);
	// The sum comes last because it covers every header field and the options.
	fix_sum(b);
	return b;
}

mbuf *
chain(const std::vector<uint8_t> &b, const std::vector<int> &cuts)
{
	mbuf *head = m_gethdr(M_DONTWAIT, MT_DATA);
	head->m_len = 0;
	head->m_pkthdr.len = (int)b.size();
	mbuf *cur = head;
	size_t off = 0, piece = 0;
	// The second condition gives an empty input one pass, so the result is still a valid, empty
	// packet header.
	while (off < b.size() || cur == head) {
		// With 100 bytes and cuts of 20 and 30, the pieces are 20, 30 and 50. A cut larger than
		// what is left is trimmed, and cuts after the last byte are ignored.
		size_t want = piece < cuts.size() ? (size_t)cuts[piece] : b.size() - off;
		if (want > b.size() - off)
			want = b.size() - off;
		if (piece > 0) {
			mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			n->m_len = 0;
			cur->m_next = n;
			cur = n;
		}
		while (want > 0) {
			if (m_trailingspace(cur) == 0) {
				mbuf *n = m_get(M_DONTWAIT, MT_DATA);
				n->m_len = 0;
				cur->m_next = n;
				cur = n;
			}
			// A cluster is attached only to an empty mbuf, since attaching one moves m_data away
			// from bytes already copied. If none can be had, the piece spills over into further
			// mbufs through the check above.
			if ((cur->m_flags & MB_EXTERNAL) == 0 && want > (size_t)m_trailingspace(cur) &&
			    cur->m_len == 0)
				m_clget(cur, M_DONTWAIT);
			size_t n = std::min(want, (size_t)m_trailingspace(cur));
			std::memcpy(cur->m_data + cur->m_len, b.data() + off, n);
			cur->m_len += (int)n;
			off += n;
			want -= n;
		}
		piece++;
		if (off >= b.size())
			break;
	}
	return head;
}

std::vector<uint8_t>
bytes(mbuf *m)
{
	return mbw::bytes_of(m);
}

// All callers share one static interface, and each call sets its flags again.
struct ifnet *
test_ifnet()
{
	static struct ifnet ifp;
	ifp.if_status_flags = IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING;
	return &ifp;
}

void
set_addresses(const std::vector<uint32_t> &addrs)
{
	if (in_ifaddrhashtbl == nullptr)
		in_ifaddrhashtbl = static_cast<ListHead<in_ifaddr> *>(
		    hashinit(IN_HASHSIZE, HASH_LIST, M_TEMP, M_WAITOK, &in_ifaddrhash));
	// Empties the whole address list, whoever filled it. Entries made by add_address would stay
	// listed in g_added after being freed here, so a test should use only one of the two ways.
	while (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead)) {
		tailq_remove(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
		list_remove(ia, &in_ifaddr::ia_hash);
		free(ia, M_TEMP);
	}
	for (uint32_t a : addrs) {
		auto *ia = static_cast<in_ifaddr *>(malloc(sizeof(in_ifaddr), M_TEMP,
		    M_WAITOK | M_ZEROED));
		ia->ia_addr.sin_len = sizeof(ia->ia_addr);
		ia->ia_addr.sin_family = AF_INET;
		ia->ia_addr.sin_addr.s_addr = htonl(a);
		ia->ia_ifa.ifa_addr = reinterpret_cast<sockaddr *>(&ia->ia_addr);
		ia->ia_ifa.ifa_ifp = test_ifnet();
		ia->ia_bcastaddr = ia->ia_addr;
		ia->ia_bcastaddr.sin_addr.s_addr = htonl(a | 0xff);
		// Appending keeps the caller's order, so the first element is the host's first address,
		// which matters where a source address is chosen by position.
		tailq_insert_tail(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
		list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(ia->ia_addr.sin_addr.s_addr)], ia,
		    &in_ifaddr::ia_hash);
	}
}

namespace {
std::vector<struct in_ifaddr *> g_added;
}

struct in_ifaddr *
add_address(struct ifnet *ifp, uint32_t addr, int prefix, uint32_t peer)
{
	if (in_ifaddrhashtbl == nullptr)
		in_ifaddrhashtbl = static_cast<ListHead<in_ifaddr> *>(
		    hashinit(IN_HASHSIZE, HASH_LIST, M_TEMP, M_WAITOK, &in_ifaddrhash));
	// A null tail pointer marks a zeroed interface whose list was never initialised; an insertion
	// at the tail would write through it.
	if (ifp->if_addr_list.tqh_last == nullptr)
		tailq_init(&ifp->if_addr_list);
	auto *ia = static_cast<in_ifaddr *>(malloc(sizeof(in_ifaddr), M_TEMP,
	    M_WAITOK | M_ZEROED));
	const uint32_t mask = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
	const uint32_t cmask = IN_CLASSA(addr) ? IN_CLASSA_NET :
	    IN_CLASSB(addr) ? IN_CLASSB_NET : IN_CLASSC_NET;
	ia->ia_classmask = htonl(cmask);
	ia->ia_classnet = htonl(addr & cmask);
	ia->ia_classbcast = htonl((addr & cmask) | ~cmask);
	ia->ia_subnetmask = htonl(mask);
	ia->ia_subnet = htonl(addr & mask);
	auto sin = [](uint32_t a) {
		struct sockaddr_in s{};
		s.sin_len = sizeof(s);
		s.sin_family = AF_INET;
		s.sin_addr.s_addr = htonl(a);
		return s;
	};
	ia->ia_addr = sin(addr);
	ia->ia_maskaddr = sin(mask);
	// The far end and the broadcast address share this one field, and ifa_peer_addr points to it
	// in both cases.
	ia->ia_bcastaddr = sin(peer != 0 ? peer : (addr & mask) | ~mask);
	ia->ia_ifa.ifa_addr = reinterpret_cast<sockaddr *>(&ia->ia_addr);
	ia->ia_ifa.ifa_mask = reinterpret_cast<sockaddr *>(&ia->ia_maskaddr);
	ia->ia_ifa.ifa_peer_addr = reinterpret_cast<sockaddr *>(&ia->ia_bcastaddr);
	ia->ia_ifa.ifa_ifp = ifp;
	ia->ia_ifa.ifa_refcnt = 1;
	tailq_insert_tail(&ifp->if_addr_list, &ia->ia_ifa, &ifaddr::ifa_list_link);
	tailq_insert_tail(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
	list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(ia->ia_addr.sin_addr.s_addr)], ia,
	    &in_ifaddr::ia_hash);
	g_added.push_back(ia);
	return ia;
}

void
clear_addresses()
{
	// Unlinking writes to the interface's list, so the interfaces given to add_address must still
	// exist when this runs.
	for (struct in_ifaddr *ia : g_added) {
		struct ifnet *ifp = ia->ia_ifa.ifa_ifp;
		tailq_remove(&ifp->if_addr_list, &ia->ia_ifa, &ifaddr::ifa_list_link);
		tailq_remove(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
		list_remove(ia, &in_ifaddr::ia_hash);
		free(ia, M_TEMP);
	}
	g_added.clear();
}

long mbufs_in_use() { return mbw::mbufs_in_use(); }
long ipqents_in_use() { return (long)ipqent_pool.pr_nout; }
long ipq_blocks_live() { return mbw::malloc_live(M_FTABLE); }

int
queues_held()
{
	int n = 0;
	for (auto &b : ipq)
		for (struct ipq *fp = list_first(&b); fp != nullptr; fp = list_next(fp, &ipq::ipq_hash))
			n++;
	return n;
}

// Counts fragments, not queues: two queues holding three and one give 4 here and 2 from
// queues_held.
int
entries_held()
{
	int n = 0;
	for (auto &b : ipq)
		for (struct ipq *fp = list_first(&b); fp != nullptr; fp = list_next(fp, &ipq::ipq_hash))
			for (struct ipqent *q = tailq_first(&fp->ipq_fragq); q != nullptr;
			    q = tailq_next(q, &ipqent::ipqe_link))
				n++;
	return n;
}

} // namespace inetfx
