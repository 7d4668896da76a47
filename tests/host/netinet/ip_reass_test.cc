// Reassembly: the oracle (random datagrams cut by ip_fragment, re-cut at overlapping
// offsets, duplicated, reordered and partly dropped, fed to the reassembly entry of input)
// and the bounds: datagrams held, fragments held, lifetime, the 65535 limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "machine/host.h"
#include "inet_fixture.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "netinet/ip_var.h"

using namespace vx;
using inetfx::get16;
using inetfx::put16;

namespace {

/* A fragment on the wire: its datagram, byte range, and bytes. */
struct Piece {
	int dgram;
	int off, len;
	bool mf;
	std::vector<uint8_t> bytes;
};

/* Feeds one packet of bytes to the reassembly entry; returns the datagram or empty. */
std::vector<uint8_t>
feed(const std::vector<uint8_t> &b, std::mt19937 *rng)
{
	const int hlen = (b[0] & 0xf) * 4;
	std::vector<int> cuts;
	if (rng != nullptr && b.size() > (size_t)hlen && (*rng)() % 2) {
		/* The header stays in the first mbuf, as input leaves it. */
		int at = hlen + (int)((*rng)() % (b.size() - hlen));
		cuts = {at, 1 + (int)((*rng)() % 300)};
	}
	mbuf *m = inetfx::chain(b, cuts);
	mbuf *out = ip_reass_packet(m, reinterpret_cast<struct ip *>(m->m_data));
	if (out == nullptr)
		return {};
	EXPECT_TRUE(out->m_flags & M_PKTHDR);
	std::vector<uint8_t> r = inetfx::bytes(out);
	EXPECT_EQ(out->m_pkthdr.len, (int)r.size());
	m_freem(out);
	return r;
}

/* Cuts a whole datagram with ip_fragment; checks each fragment's header. */
std::vector<Piece>
cut(int index, const std::vector<uint8_t> &dg, u_long mtu)
{
	mbuf *m = inetfx::chain(dg);
	m->m_pkthdr.csum_flags = M_CSUM_IPv4;	/* the header sum asked of software */
	const int hlen0 = (dg[0] & 0xf) * 4;
	EXPECT_EQ(ip_fragment(m, nullptr, mtu), 0);
	std::vector<Piece> out;
	for (mbuf *n = m, *next; n != nullptr; n = next) {
		next = n->m_nextpkt;
		n->m_nextpkt = nullptr;
		std::vector<uint8_t> b = inetfx::bytes(n);
		m_freem(n);
		const int hlen = (b[0] & 0xf) * 4;
		EXPECT_LE(b.size(), mtu);
		EXPECT_EQ(get16(&b[2]), b.size());
		EXPECT_EQ(inetfx::cksum(b.data(), (size_t)hlen), 0) << "fragment header sum";
		if (!out.empty()) {
			EXPECT_LE(hlen, hlen0);
		}
		const uint16_t off = get16(&b[6]);
		Piece p{index, (off & IP_OFFMASK) * 8, (int)b.size() - hlen, (off & IP_MF) != 0, b};
		out.push_back(p);
	}
	/* Contiguous, multiples of 8 but the last, which alone lacks more-fragments. */
	int at = 0;
	for (size_t i = 0; i < out.size(); i++) {
		EXPECT_EQ(out[i].off, at);
		EXPECT_EQ(out[i].mf, i + 1 < out.size());
		if (i + 1 < out.size()) {
			EXPECT_EQ(out[i].len % 8, 0);
		}
		at += out[i].len;
	}
	EXPECT_EQ(at, (int)dg.size() - hlen0);
	return out;
}

/* A piece of p covering [off, off + len) of the datagram's payload, its own header. */
Piece
recut(const Piece &p, int off, int len)
{
	const int hlen = (p.bytes[0] & 0xf) * 4;
	Piece q{p.dgram, off, len, p.mf || off + len < p.off + p.len, {}};
	q.bytes.assign(p.bytes.begin(), p.bytes.begin() + hlen);
	q.bytes.insert(q.bytes.end(), p.bytes.begin() + hlen + (off - p.off),
	    p.bytes.begin() + hlen + (off - p.off) + len);
	put16(&q.bytes[2], (uint16_t)q.bytes.size());
	put16(&q.bytes[6], (uint16_t)((get16(&p.bytes[6]) & ~(IP_OFFMASK | IP_MF)) |
	    (off / 8) | (q.mf ? IP_MF : 0)));
	inetfx::fix_sum(q.bytes);
	return q;
}

/* The datagram as input hands it on: offset field 0, the header sum not rewritten. */
std::vector<uint8_t>
expected(std::vector<uint8_t> dg)
{
	dg[10] = dg[11] = 0;
	return dg;
}

class Reassembly : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		inetfx::start();
		base_mbufs_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		inetfx::free_all_queues();
	}
	void expect_empty()
	{
		EXPECT_EQ(ip_nfrags, 0);
		EXPECT_EQ(ip_fragpackets_held, 0);
		EXPECT_EQ(inetfx::queues_held(), 0);
		EXPECT_EQ(inetfx::ipqents_in_use(), 0);
		EXPECT_EQ(inetfx::ipq_blocks_live(), 0);
		EXPECT_EQ(inetfx::mbufs_in_use(), base_mbufs_);
		EXPECT_EQ(ipq_locked, 0);
	}
	long base_mbufs_ = 0;
};

TEST_F(Reassembly, OracleOfRandomCutsOverlapsDuplicatesAndLosses)
{
	/* The fragment bound of the slow timeout is another test's; here nothing is shed. */
	ip_maxfrags = 1 << 30;
	ip_seen_nmbclusters = nmbclusters;
	for (uint32_t seed = 1; seed <= 40 && !HasFailure(); seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 rng(seed);
		std::memset(&ipstat, 0, sizeof(ipstat));
		const int n = 1 + (int)(rng() % 12);
		std::vector<std::vector<uint8_t>> dgs;
		std::vector<Piece> wire;
		for (int i = 0; i < n; i++) {
			inetfx::Dgram d;
			/* Few sources, so that buckets and keys collide but for the id. */
			d.src = 0x0a000000u | (rng() % 3);
			d.dst = 0x0a000100u | (rng() % 2);
			d.id = (uint16_t)(i * 257 + (rng() % 2) * 0x100);
			d.proto = (uint8_t)(rng() % 2 ? 17 : 6);
			if (rng() % 3 == 0)	/* a copied option and one that is not */
				d.options = {0x94, 4, 0, 0, IPOPT_NOP, IPOPT_RR, 7, 4, 0, 0, 0, 0};
			d.payload.resize(9 + rng() % 8992);
			for (auto &c : d.payload)
				c = (uint8_t)rng();
			dgs.push_back(inetfx::build(d));
			const int hlen = (dgs.back()[0] & 0xf) * 4;
			const u_long lo = (u_long)hlen + 8, hi = std::min<u_long>(1500, dgs.back().size() - 1);
			const u_long mtu = lo + rng() % (hi - lo + 1);
			std::vector<Piece> ps = cut(i, dgs.back(), mtu);
			for (const Piece &p : ps) {
				switch (rng() % 8) {
				case 0:		/* lost */
					break;
				case 1:		/* twice */
					wire.push_back(p);
					wire.push_back(p);
					break;
				case 2: {	/* re-cut into overlapping pieces covering it */
					int at = p.off;
					while (at < p.off + p.len) {
						int len = 8 * (1 + (int)(rng() % 40));
						if (at + len >= p.off + p.len || (!p.mf && rng() % 4 == 0))
							len = p.off + p.len - at;
						if (at + len > p.off + p.len)
							len = p.off + p.len - at;
						wire.push_back(recut(p, at, len));
						/* Step less than the piece: the next one overlaps it. */
						const int step = len > 8 ? 8 * (1 + (int)(rng() % (len / 8))) : len;
						at += std::min(step, len);
					}
					break;
				}
				case 3:		/* a stray overlapping piece besides the whole */
					wire.push_back(p);
					if (p.len > 16)
						wire.push_back(recut(p, p.off + 8, (p.len - 8) & ~7));
					break;
				default:
					wire.push_back(p);
				}
			}
		}
		std::shuffle(wire.begin(), wire.end(), rng);

		/* The model: byte coverage and whether the last piece came, per datagram. */
		std::vector<std::vector<bool>> have(n);
		std::vector<bool> last(n, false), done(n, false);
		for (int i = 0; i < n; i++)
			have[i].assign(dgs[i].size() - (dgs[i][0] & 0xf) * 4, false);
		int fed = 0, completed = 0;
		for (const Piece &p : wire) {
			if (done[p.dgram])
				continue;	/* a later copy would start a new datagram */
			for (int b = p.off; b < p.off + p.len; b++)
				have[p.dgram][b] = true;
			if (!p.mf)
				last[p.dgram] = true;
			const bool complete = last[p.dgram] &&
			    std::all_of(have[p.dgram].begin(), have[p.dgram].end(), [](bool x) { return x; });
			fed++;
			std::vector<uint8_t> out = feed(p.bytes, &rng);
			if (complete) {
				ASSERT_FALSE(out.empty()) << "datagram " << p.dgram << " complete";
				out[10] = out[11] = 0;
				ASSERT_EQ(out, expected(dgs[p.dgram])) << "datagram " << p.dgram;
				done[p.dgram] = true;
				completed++;
			} else {
				ASSERT_TRUE(out.empty()) << "datagram " << p.dgram << " came out early";
			}
		}
		EXPECT_EQ(ipstat.fragments_received, (uint64_t)fed);
		EXPECT_EQ(ipstat.reassembled, (uint64_t)completed);
		EXPECT_EQ(ip_fragpackets_held, inetfx::queues_held());
		EXPECT_EQ(ip_nfrags, inetfx::entries_held());

		/* What is left lives 60 slow ticks, not 59. */
		const int left = ip_fragpackets_held;
		for (int t = 0; t < 59; t++)
			ip_slowtimo();
		EXPECT_EQ(ip_fragpackets_held, left);
		EXPECT_EQ(ipstat.fragments_timed_out, 0u);
		ip_slowtimo();
		EXPECT_EQ(ipstat.fragments_timed_out, (uint64_t)left);
		expect_empty();
	}
}

/* Pieces of one datagram by (offset, payload length, more-fragments). */
struct Frag { int off, len; bool mf; };
std::vector<uint8_t>
frag_bytes(const Frag &f, uint16_t id = 7, uint8_t fill_base = 0)
{
	inetfx::Dgram d;
	d.id = id;
	d.off = (uint16_t)((f.off / 8) | (f.mf ? IP_MF : 0));
	d.payload.resize((size_t)f.len);
	for (int i = 0; i < f.len; i++)
		d.payload[(size_t)i] = (uint8_t)(fill_base + f.off + i);
	return inetfx::build(d);
}

TEST_F(Reassembly, EdgeCases)
{
	struct Case {
		const char *name;
		std::vector<Frag> frags;
		int out_len;		/* payload of the datagram that comes out, -1 none */
		uint64_t dropped, bad, too_long;
		int held_after;		/* fragments still queued */
	};
	const Case cases[] = {
		{"reverse order", {{8, 8, false}, {0, 8, true}}, 16, 0, 0, 0, 0},
		{"duplicate", {{0, 8, true}, {0, 8, true}}, -1, 1, 0, 0, 1},
		{"duplicate inside a longer one", {{0, 24, true}, {8, 8, true}}, -1, 1, 0, 0, 1},
		{"12 bytes with more-fragments", {{0, 12, true}}, -1, 0, 1, 0, 0},
		{"16 bytes with more-fragments", {{0, 16, true}}, -1, 0, 0, 0, 1},
		{"empty with more-fragments", {{0, 0, true}}, -1, 0, 1, 0, 0},
		{"overlapping the predecessor's end", {{0, 16, true}, {8, 16, false}}, 24, 0, 0, 0, 0},
		{"covering its successor", {{8, 8, true}, {16, 8, false}, {0, 24, false}}, 24, 0, 0, 0, 0},
		{"trimming its successor", {{16, 16, false}, {0, 24, true}}, 32, 0, 0, 0, 0},
		{"65515 bytes", {{0, 32768, true}, {32768, 32747, false}}, 65515, 0, 0, 0, 0},
		{"65516 bytes", {{0, 32768, true}, {32768, 32748, false}}, -1, 0, 0, 1, 0},
		/* Trimmed, its offset would wrap the 16-bit field: refused on arrival. */
		{"ending past 65535", {{65520, 8, true}, {65520, 16, false}}, -1, 0, 1, 0, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		inetfx::start();
		std::vector<uint8_t> out;
		for (const Frag &f : c.frags) {
			out = feed(frag_bytes(f), nullptr);
			if (!out.empty())
				break;
		}
		if (c.out_len < 0) {
			EXPECT_TRUE(out.empty());
		} else {
			ASSERT_EQ(out.size(), (size_t)c.out_len + 20);
			EXPECT_EQ(get16(&out[2]), out.size());
			EXPECT_EQ(get16(&out[6]), 0);
			for (int i = 0; i < c.out_len; i++)
				ASSERT_EQ(out[20 + (size_t)i], (uint8_t)i) << "byte " << i;
		}
		EXPECT_EQ(ipstat.fragments_dropped, c.dropped);
		EXPECT_EQ(ipstat.bad_fragments, c.bad);
		EXPECT_EQ(ipstat.too_long, c.too_long);
		EXPECT_EQ(ip_nfrags, c.held_after);
		EXPECT_EQ(inetfx::entries_held(), c.held_after);
		if (c.held_after > 0) {
			struct ipq *fp = nullptr;
			for (auto &b : ipq)
				if (list_first(&b) != nullptr)
					fp = list_first(&b);
			ASSERT_NE(fp, nullptr);
			EXPECT_EQ(fp->ipq_nfrags, c.held_after);
		}
		inetfx::free_all_queues();
		expect_empty();
	}
}

TEST_F(Reassembly, DatagramLimit)
{
	/* 0: nothing is ever queued. */
	ip_maxfragpackets = 0;
	EXPECT_TRUE(feed(frag_bytes({0, 8, true}, 1), nullptr).empty());
	EXPECT_EQ(ipstat.fragments_dropped, 1u);
	expect_empty();

	/* 200: the 201st datagram is refused; the slow timeout sweeps while over a lower one. */
	ip_maxfragpackets = 200;
	for (int i = 0; i < 201; i++)
		(void)feed(frag_bytes({0, 8, true}, (uint16_t)i), nullptr);
	EXPECT_EQ(ip_fragpackets_held, 200);
	EXPECT_EQ(ipstat.fragments_dropped, 2u);
	ip_maxfragpackets = 150;
	ip_slowtimo();
	EXPECT_LE(ip_fragpackets_held, 150);
	EXPECT_GT(ip_frag_drain_cursor, 0);
	EXPECT_EQ(ip_nfrags, inetfx::entries_held());

	/* -1: no limit. */
	inetfx::free_all_queues();
	ip_maxfragpackets = -1;
	for (int i = 0; i < 300; i++)
		(void)feed(frag_bytes({0, 8, true}, (uint16_t)i), nullptr);
	EXPECT_EQ(ip_fragpackets_held, 300);
	ip_maxfrags = 1 << 30;	/* only the datagram bound is looked at here */
	ip_seen_nmbclusters = nmbclusters;
	ip_slowtimo();
	EXPECT_EQ(ip_fragpackets_held, 300);
	inetfx::free_all_queues();
	expect_empty();
}

TEST_F(Reassembly, FragmentBoundAndDrainShedTheOlderHalf)
{
	/* 20 datagrams of 4 fragments each, one slow tick apart: TTLs 60 down to 41. */
	for (int i = 0; i < 20; i++) {
		for (int k = 0; k < 4; k++)
			(void)feed(frag_bytes({16 * k, 8, true}, (uint16_t)(i + 1)), nullptr);
		if (i < 19)
			ip_slowtimo();
	}
	EXPECT_EQ(ip_nfrags, 80);
	/* Over the bound: at the next tick the older half goes (TTL at most the median). */
	ip_maxfrags = 40;
	ip_seen_nmbclusters = nmbclusters;
	ip_slowtimo();
	EXPECT_EQ(ip_nfrags, 36) << "the 9 youngest datagrams are kept";
	EXPECT_EQ(ipstat.fragments_timed_out, 11u);
	/* The drain halves what is left, older first. */
	ip_maxfrags = 1 << 30;
	ip_seen_nmbclusters = nmbclusters;
	ip_drain();
	EXPECT_EQ(ip_nfrags, 16);
	/* A held lock makes the drain a no-op. */
	ipq_lock();
	ip_drain();
	ipq_unlock();
	EXPECT_EQ(ip_nfrags, 16);
	inetfx::free_all_queues();
	expect_empty();
}

TEST_F(Reassembly, ClusterLimitFollowsNmbclusters)
{
	ip_maxfrags_refresh();
	EXPECT_EQ(ip_maxfrags, nmbclusters / 4);
	const int saved = nmbclusters;
	nmbclusters = 2000;
	ip_slowtimo();
	EXPECT_EQ(ip_maxfrags, 500);
	nmbclusters = saved;
	ip_slowtimo();
	EXPECT_EQ(ip_maxfrags, saved / 4);
}

TEST_F(Reassembly, LockMisuseIsFatal)
{
	ipq_lock();
	vxhost::console().clear();
	EXPECT_THROW(ipq_lock(), vxhost::Panic);
	EXPECT_NE(vxhost::console().find("sys/netinet/ip_input:"), std::string::npos);
	EXPECT_NE(vxhost::console().find(": ipq already locked\n"), std::string::npos);
	ipq_unlock();
	EXPECT_THROW(ip_freef(nullptr), vxhost::Panic);
}

} // namespace
