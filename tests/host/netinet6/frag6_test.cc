// Reassembly. The oracle: seeded runs cut random payloads (random headers before the
// fragment header, random MTUs) into fragments, then reorder, duplicate, overlap and drop
// them into ip6_input; every datagram whose pieces all came without overlap comes out
// once, byte-identical, with its next header; the others time out after 120 slow ticks,
// answered with time exceeded code 1 exactly when their first piece came. Then the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "machine/host.h"

#include "inet6_fixture.h"
#include "kern/mbuf.h"

using namespace vx;
using in6fx::Pkt;
using Bytes = std::vector<uint8_t>;

namespace {

struct Frag6Test : ::testing::Test {
	void SetUp() override
	{
		in6fx::start();
		in6fx::add_local("2001:db8::1", in6fx::eth0());
	}
	void TearDown() override { in6fx::finish(); }
};

/* The unfragmentable headers: destination options of 8 * (1 + len) bytes each. */
Bytes
unfrag_headers(int count, std::mt19937 &rng)
{
	Bytes b;
	for (int i = 0; i < count; i++) {
		const int len = (int)(rng() % 3);
		b.push_back(i + 1 < count ? 60 : 44);
		b.push_back((uint8_t)len);
		b.push_back(1);
		b.push_back((uint8_t)(len * 8 + 4));
		b.resize(b.size() + 4 + len * 8, 0);
	}
	return b;
}

/* One fragment: header, unfragmentable part, fragment header, data [off, off + len). */
Bytes
fragment(uint32_t ident, uint8_t first_nxt, const Bytes &unfrag, uint8_t nxt, const Bytes &data,
    size_t off, size_t len, bool more, const char *src = "2001:db8::2")
{
	Pkt p;
	p.src = src;
	p.dst = "2001:db8::1";
	p.nxt = unfrag.empty() ? 44 : first_nxt;
	p.rest = unfrag;
	const uint16_t offlg = (uint16_t)(off | (more ? 1 : 0));
	p.rest.insert(p.rest.end(), {nxt, 0, (uint8_t)(offlg >> 8), (uint8_t)offlg,
	    (uint8_t)(ident >> 24), (uint8_t)(ident >> 16), (uint8_t)(ident >> 8), (uint8_t)ident});
	p.rest.insert(p.rest.end(), data.begin() + (long)off, data.begin() + (long)(off + len));
	return in6fx::build(p);
}

struct Piece {
	Bytes bytes;
	int dgram;
	size_t off, len;
	bool dup_or_overlap;
};

TEST_F(Frag6Test, OracleOverSeededRuns)
{
	/* 500 datagrams per seed, in batches of 50 so that the pools hold a batch's pieces. */
	for (uint32_t run = 0; run < 30; run++) {
		const uint32_t seed = 1 + run / 10;
		SCOPED_TRACE(run);
		in6fx::start();
		ip6_maxfragpackets = -1;
		ip6_maxfrags = -1;
		std::mt19937 rng(seed * 1000 + run % 10);
		struct D {
			Bytes data, unfrag;
			uint8_t nxt;
			bool complete = true, overlapped = false, first_sent = false;
		};
		std::vector<D> ds(50);
		std::vector<Piece> pieces;
		for (int i = 0; i < (int)ds.size(); i++) {
			D &d = ds[i];
			d.data.resize(1 + rng() % 20000);
			for (auto &c : d.data)
				c = (uint8_t)rng();
			d.nxt = (uint8_t)(rng() % 2 ? 17 : 6);
			d.unfrag = unfrag_headers((int)(rng() % 3), rng);
			const size_t mtu = 1280 + rng() % 8000;
			const size_t room = ((mtu - 40 - d.unfrag.size() - 8) & ~(size_t)7);
			for (size_t off = 0; off < d.data.size(); off += room) {
				const size_t len = std::min(room, d.data.size() - off);
				const bool more = off + len < d.data.size();
				Piece pc{fragment((uint32_t)(run * 50 + i + 1) * 7919, 60, d.unfrag, d.nxt, d.data, off,
				    len, more), i, off, len, false};
				const unsigned fate = rng() % 100;
				if (fate < 3) {
					d.complete = false;	/* lost */
					continue;
				}
				if (off == 0)
					d.first_sent = true;
				pieces.push_back(pc);
				if (fate < 6) {
					pc.dup_or_overlap = true;
					pieces.push_back(pc);	/* a duplicate overlaps itself */
					d.overlapped = true;
				} else if (fate < 8 && more && len >= 16) {
					/* An overlapping piece: 8 bytes into this one, 8 bytes long. */
					Piece ov{fragment((uint32_t)(run * 50 + i + 1) * 7919, 60, d.unfrag, d.nxt, d.data,
					    off + 8, 8, true), i, off + 8, 8, true};
					pieces.push_back(ov);
					d.overlapped = true;
				}
			}
		}
		std::shuffle(pieces.begin(), pieces.end(), rng);
		for (const Piece &pc : pieces) {
			struct ifnet *ifp = in6fx::eth0();
			std::vector<int> cuts;
			if (rng() % 4 == 0)
				cuts.push_back(1 + (int)(rng() % (pc.bytes.size() - 1)));
			ip6_input(in6fx::chain(pc.bytes, ifp, cuts));
		}

		/*
		 * An overlap refuses the later piece, so a datagram with one may or may not be
		 * complete depending on the order; only the certain cases are asserted.
		 */
		std::map<int, int> seen;
		for (const auto &dl : in6fx::delivered()) {
			/* Find the datagram by its data. */
			bool found = false;
			for (int i = 0; i < (int)ds.size() && !found; i++) {
				const D &d = ds[i];
				const size_t hl = 40 + d.unfrag.size();
				if (dl.bytes.size() != hl + d.data.size() || dl.off != (int)hl)
					continue;
				if (!std::equal(d.data.begin(), d.data.end(), dl.bytes.begin() + (long)hl))
					continue;
				found = true;
				seen[i]++;
				EXPECT_EQ(dl.proto, d.nxt);
				EXPECT_EQ((int)((dl.bytes[4] << 8) | dl.bytes[5]), (int)(dl.bytes.size() - 40));
				/* The headers before the fragment header come back as sent, except that the
				 * byte that announced the fragment header now names the payload. */
				Bytes want(d.unfrag);
				size_t last = 0;
				for (size_t pos = 0; pos < want.size(); pos += (size_t)(want[pos + 1] + 1) * 8)
					last = pos;
				if (!want.empty())
					want[last] = d.nxt;
				EXPECT_TRUE(std::equal(want.begin(), want.end(), dl.bytes.begin() + 40));
				EXPECT_EQ(dl.bytes[6], d.unfrag.empty() ? d.nxt : 60);
			}
			EXPECT_TRUE(found) << "a delivery matches no datagram";
		}
		for (int i = 0; i < (int)ds.size(); i++) {
			const D &d = ds[i];
			/* A duplicated datagram may legitimately be reassembled twice. */
			if (!d.overlapped) {
				EXPECT_LE(seen[i], 1) << "datagram " << i;
			}
			if (d.complete && !d.overlapped) {
				EXPECT_EQ(seen[i], 1) << "datagram " << i;
			}
			if (!d.complete) {
				EXPECT_EQ(seen[i], 0) << "datagram " << i;
			}
		}

		/* Whatever is left times out after 120 ticks, not before. */
		in6fx::icmps().clear();
		for (int t = 0; t < 119; t++)
			frag6_slowtimo();
		EXPECT_TRUE(in6fx::icmps().empty());
		frag6_slowtimo();
		EXPECT_EQ(frag6_nfragpackets, 0);
		EXPECT_EQ(frag6_nfrags, 0);
		/* Each answer quotes the first piece: its identification names the datagram. */
		std::map<int, int> te;
		for (const auto &ic : in6fx::icmps()) {
			EXPECT_EQ(ic.type, 3);
			EXPECT_EQ(ic.code, 1);
			int who = -1;
			for (int i = 0; i < (int)ds.size(); i++) {
				const size_t at = 40 + ds[i].unfrag.size() + 4;
				const uint32_t want = (uint32_t)(run * 50 + i + 1) * 7919;
				if (ic.bytes.size() >= at + 4 &&
				    (uint32_t)(ic.bytes[at] << 24 | ic.bytes[at + 1] << 16 |
				    ic.bytes[at + 2] << 8 | ic.bytes[at + 3]) == want)
					who = i;
			}
			EXPECT_GE(who, 0) << "an answer for no datagram";
			te[who]++;
		}
		/*
		 * Exactly the pending datagrams whose first piece came are answered; with
		 * duplicates or overlaps a second queue, or none, may have formed.
		 */
		for (int i = 0; i < (int)ds.size(); i++) {
			const D &d = ds[i];
			const bool is_pending = seen[i] == 0;
			if (!d.overlapped) {
				EXPECT_EQ(te[i], is_pending && d.first_sent ? 1 : 0) << "datagram " << i;
			}
		}
		in6fx::delivered().clear();
		in6fx::icmps().clear();
		EXPECT_EQ(in6fx::mbufs_in_use(), 0);
	}
}

Bytes
data(size_t n)
{
	Bytes b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)(i * 7);
	return b;
}

TEST_F(Frag6Test, AnAtomicFragmentIsReassembledAtOnce)
{
	ip6_input(in6fx::chain(fragment(5, 60, {}, 17, data(100), 0, 100, false), in6fx::eth0()));
	ASSERT_EQ(in6fx::delivered().size(), 1u);
	const auto &d = in6fx::delivered()[0];
	EXPECT_EQ(d.proto, 17);
	EXPECT_EQ(d.off, 40);
	EXPECT_EQ(d.bytes.size(), 140u);
	EXPECT_EQ(d.bytes[6], 17);
	EXPECT_EQ(ip6stat.reassembled, 1u);
}

TEST_F(Frag6Test, RefusedPiecesAndTheirAnswers)
{
	/* 7 data bytes with more to come: parameter problem at the payload length. */
	ip6_input(in6fx::chain(fragment(1, 60, {}, 17, data(7), 0, 7, true), in6fx::eth0()));
	ASSERT_EQ(in6fx::icmps().size(), 1u);
	EXPECT_EQ(in6fx::icmps()[0].type, 4);
	EXPECT_EQ(in6fx::icmps()[0].param, 4);
	/* A piece ending beyond 65535: at the offset field (fragment header 40, + 2). */
	in6fx::icmps().clear();
	Bytes big = data(2000);
	ip6_input(in6fx::chain(fragment(2, 60, {}, 17, big, 0, 16, true), in6fx::eth0()));
	Bytes late(65528 + 16);
	ip6_input(in6fx::chain(fragment(2, 60, {}, 17, late, 65528, 16, false), in6fx::eth0()));
	ASSERT_EQ(in6fx::icmps().size(), 1u);
	EXPECT_EQ(in6fx::icmps()[0].param, 42);
}

TEST_F(Frag6Test, OverlapKeepsTheEarlierData)
{
	Bytes d = data(64);
	ip6_input(in6fx::chain(fragment(9, 60, {}, 17, d, 0, 32, true), in6fx::eth0()));
	Bytes other = d;
	for (auto &c : other)
		c ^= 0xff;
	ip6_input(in6fx::chain(fragment(9, 60, {}, 17, other, 24, 16, true), in6fx::eth0()));
	EXPECT_EQ(ip6stat.frag_dropped, 1u);
	ip6_input(in6fx::chain(fragment(9, 60, {}, 17, d, 32, 32, false), in6fx::eth0()));
	ASSERT_EQ(in6fx::delivered().size(), 1u);
	EXPECT_TRUE(std::equal(d.begin(), d.end(), in6fx::delivered()[0].bytes.begin() + 40));
}

TEST_F(Frag6Test, ARefusedFirstPieceLeavesTheQueuesHeaderChoice)
{
	/* The first piece names UDP; a refused duplicate naming TCP must change nothing. */
	Bytes d = data(48);
	ip6_input(in6fx::chain(fragment(4, 60, {}, 17, d, 0, 24, true), in6fx::eth0()));
	ip6_input(in6fx::chain(fragment(4, 60, {}, 6, d, 0, 24, true), in6fx::eth0()));
	EXPECT_EQ(ip6stat.frag_dropped, 1u);
	ip6_input(in6fx::chain(fragment(4, 60, {}, 6, d, 24, 24, false), in6fx::eth0()));
	ASSERT_EQ(in6fx::delivered().size(), 1u);
	EXPECT_EQ(in6fx::delivered()[0].proto, 17);
}

TEST_F(Frag6Test, Limits)
{
	ip6_maxfragpackets = 0;
	ip6_input(in6fx::chain(fragment(1, 60, {}, 17, data(16), 0, 8, true), in6fx::eth0()));
	EXPECT_EQ(frag6_nfragpackets, 0);
	EXPECT_EQ(ip6stat.frag_dropped, 1u);
	ip6_maxfragpackets = -1;
	for (uint32_t id = 1; id <= 300; id++)
		ip6_input(in6fx::chain(fragment(id, 60, {}, 17, data(16), 0, 8, true), in6fx::eth0()));
	ip6_maxfrags = -1;
	EXPECT_EQ(frag6_nfragpackets, 200) << "the fragment limit of 200 still holds";
	ip6_maxfrags = 1000;
	for (uint32_t id = 301; id <= 350; id++)
		ip6_input(in6fx::chain(fragment(id, 60, {}, 17, data(16), 0, 8, true), in6fx::eth0()));
	EXPECT_EQ(frag6_nfragpackets, 250);
	/* Lowering the queue limit trims the oldest at the next tick. */
	ip6_maxfragpackets = 10;
	in6fx::icmps().clear();
	frag6_slowtimo();
	EXPECT_EQ(frag6_nfragpackets, 10);
	EXPECT_EQ(ip6stat.frag_overflow, 240u);
	EXPECT_EQ(in6fx::icmps().size(), 240u) << "each had its first piece";
	in6fx::icmps().clear();
}

TEST_F(Frag6Test, TakingTheHeldLockStops)
{
	/* The drain backs off while the lock is held; input under the lock would stop. */
	ip6_input(in6fx::chain(fragment(1, 60, {}, 17, data(16), 0, 8, true), in6fx::eth0()));
	frag6_drain();
	EXPECT_EQ(frag6_nfragpackets, 0);
	EXPECT_EQ(ip6stat.frag_dropped, 1u);
}

} // namespace
