// The chain oracle: seeded random runs over up to eight live chains, each modelled as a
// flat byte array with its header length and tags, through every chain operation, with
// injected allocation failures. After every step every chain must read as its model and
// be sound; at the end nothing is left in use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "mbuf_world.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "machine/in_cksum.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;
using Tag = std::pair<uint16_t, Bytes>;

// m is the head of a live chain that the oracle must free. An operation that may return a
// different head has to be followed by storing it here. The tags matter only when hdr is set.
struct Model {
	struct mbuf *m;
	Bytes bytes;
	bool hdr;
	std::vector<Tag> tags;	/* in list order */
};

// A step runs one operation on the real mbufs and makes the same change by hand on the model;
// run() then calls verify() to compare them. Fatal gtest assertions leave just the function they
// stand in, so callers look at HasFatalFailure() before going on.
struct Oracle {
	std::mt19937 rng;
	std::vector<Model> chains;
	// A deque, because attached mbufs keep the address of their CallerBuf: emplace_back leaves
	// existing elements where they are, which a growing vector would not.
	std::deque<mbw::CallerBuf> callers;
	// True while allocations may be refused. The steps accept an otherwise unexplained null or
	// error result only when this is set.
	bool injecting = false;
	int step = 0;
	std::string where;

	explicit Oracle(unsigned seed) : rng(seed) {}

	// Both ends are included and lo must not exceed hi. Every random choice comes from rng, so a
	// seed repeats a run as long as the draws keep their order; adding one draw changes all later
	// steps.
	int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
	bool coin(int percent = 50) { return rnd(0, 99) < percent; }
	Bytes random_bytes(size_t n)
	{
		Bytes b(n);
		for (auto &x : b)
			x = (uint8_t)rnd(0, 255);
		return b;
	}

	// The failure rate is drawn once per call, and the hook ignores its argument. The hook draws
	// from the same rng, so the number of allocation attempts also shapes the choices that follow.
	void set_injection(bool on)
	{
		injecting = on;
		if (!on) {
			mbw::set_fail(nullptr);
			return;
		}
		int pct = rnd(10, 60);
		mbw::set_fail([this, pct](bool) { return coin(pct); });
	}

	/* One mbuf of a new chain holding the bytes it was given room for. */
	struct mbuf *new_mbuf(bool first, bool hdr, int type, Bytes *out, int want)
	{
		struct mbuf *m = first && hdr ? m_gethdr(M_DONTWAIT, type) : m_get(M_DONTWAIT, type);
		if (m == nullptr)
			return nullptr;
		int kind = rnd(0, 9);
		int cap;
		// cap is the room the mbuf really has. A packet header takes space from the first mbuf's
		// internal area, hence MHLEN there and MLEN elsewhere.
		if (kind < 4) {
			cap = hdr && first ? MHLEN : MLEN;
		} else if (kind < 7) {
			m_clget(m, M_DONTWAIT);
			// m_clget returns nothing; a missing MB_EXTERNAL flag is the sign of failure, and the
			// mbuf then still has its internal area.
			cap = (m->m_flags & MB_EXTERNAL) ? MCLBYTES : (first && hdr ? MHLEN : MLEN);
		} else if (kind < 8) {
			int size = rnd(64, 3000);
			cap = mbw::attach_malloc(m, (size_t)size) ? size : (first && hdr ? MHLEN : MLEN);
		} else {
			callers.emplace_back();
			auto &cb = callers.back();
			cb.storage.resize((size_t)rnd(64, 4096));
			// About three in ten caller buffers are attached read-only, so later steps meet
			// storage that is read-only without being shared.
			mbw::attach_caller(m, &cb, coin(70));
			cap = (int)cb.storage.size();
		}
		// Up to a quarter of the room is sometimes left free in front, giving operations leading
		// space to find. With cap 2048, lead 100 and want 5000, len becomes 1948 and new_chain
		// asks the next mbuf for the other 3052.
		int lead = coin(40) ? rnd(0, cap / 4) : 0;
		int len = std::min(want, cap - lead);
		if (coin(5))
			len = 0;
		m->m_data += lead;
		m->m_len = len;
		Bytes b = random_bytes((size_t)len);
		if (len > 0)
			std::memcpy(m->m_data, b.data(), b.size());
		out->insert(out->end(), b.begin(), b.end());
		return m;
	}

	void new_chain()
	{
		Model md{};
		md.hdr = coin(70);
		int type = coin(80) ? MT_DATA : rnd(1, 7);
		int total = coin(20) ? rnd(0, 60) : rnd(0, 5000);
		struct mbuf **mp = &md.m;
		bool first = true;
		int left = total;
		// The body runs at least once, so a chain of zero bytes still has an mbuf. Once left is 0,
		// a ten percent chance adds further mbufs of length 0, and empty ones also occur
		// mid-chain.
		do {
			struct mbuf *m = new_mbuf(first, md.hdr, type, &md.bytes, left);
			ASSERT_NE(m, nullptr);
			*mp = m;
			mp = &m->m_next;
			left -= m->m_len;
			first = false;
		} while (left > 0 || coin(10));
		if (md.hdr) {
			md.m->m_pkthdr.len = (int)md.bytes.size();
			int ntags = rnd(0, 3);
			for (int i = 0; i < ntags; i++)
				add_tag(md);
		}
		chains.push_back(std::move(md));
	}

	// The payload lies directly behind struct m_tag, at t + 1. Prepending puts the newest tag
	// first, so the model inserts at its front as well. A null tag fails the test even while
	// injection is on.
	void add_tag(Model &md)
	{
		int len = rnd(0, 40);
		struct m_tag *t = m_tag_get(rnd(1, 5), len, M_NOSLEEP);
		ASSERT_NE(t, nullptr);
		Bytes p = random_bytes((size_t)len);
		if (len > 0)
			std::memcpy(t + 1, p.data(), p.size());
		m_tag_prepend(md.m, t);
		md.tags.insert(md.tags.begin(), Tag(t->m_tag_id, p));
	}

	// False as soon as one mbuf is read-only, whether by sharing or by the way its storage was
	// attached.
	static bool all_writable(struct mbuf *m)
	{
		for (; m != nullptr; m = m->m_next)
			if (m_readonly(m))
				return false;
		return true;
	}

	static std::vector<Tag> tags_of(struct mbuf *m)
	{
		std::vector<Tag> out;
		for (struct m_tag *t = m_tag_first(m); t != nullptr; t = m_tag_next(m, t)) {
			auto *p = reinterpret_cast<uint8_t *>(t + 1);
			out.emplace_back(t->m_tag_id, Bytes(p, p + t->m_tag_len));
		}
		return out;
	}

	// Drops the model alone. The mbufs must already have been freed or taken over by another
	// chain, and references into chains are invalid afterwards.
	void remove(size_t i) { chains.erase(chains.begin() + (long)i); }

	/* A chain the operation produced: it must read as the model given. */
	void adopt(struct mbuf *m, Bytes b, bool hdr, std::vector<Tag> tags)
	{
		chains.push_back(Model{ m, std::move(b), hdr, std::move(tags) });
	}

	// Writing past the end grows the model, with zeros in any gap: 5 bytes at offset 8 of a
	// 10-byte model give 13 bytes.
	static void write_model(Bytes &b, int off, const Bytes &data)
	{
		if ((size_t)off + data.size() > b.size())
			b.resize((size_t)off + data.size(), 0);
		std::copy(data.begin(), data.end(), b.begin() + off);
	}

	// ---- Checks ----

	void verify_one(const Model &md, size_t idx)
	{
		std::string ctx = where + " chain " + std::to_string(idx);
		ASSERT_EQ(mbw::check_chain(md.m), "") << ctx;
		ASSERT_EQ((md.m->m_flags & M_PKTHDR) != 0, md.hdr) << ctx;
		ASSERT_EQ(mbw::bytes_of(md.m), md.bytes) << ctx;
		if (md.hdr) {
			ASSERT_EQ(md.m->m_pkthdr.len, (int)md.bytes.size()) << ctx;
			ASSERT_EQ(tags_of(md.m), md.tags) << ctx;
		}
		int size = (int)md.bytes.size();
		/* m_apply's pieces of a random range. */
		int off = rnd(0, size), len = rnd(0, size - off);
		Bytes pieces;
		// Returning 0 tells m_apply to go on to the next piece; another value would end the walk
		// and become its result.
		auto f = [](void *arg, caddr_t p, unsigned int n) {
			auto *v = static_cast<Bytes *>(arg);
			v->insert(v->end(), p, p + n);
			return 0;
		};
		ASSERT_EQ(m_apply(md.m, off, len, f, &pieces), 0) << ctx;
		ASSERT_EQ(pieces, Bytes(md.bytes.begin() + off, md.bytes.begin() + off + len)) << ctx;
		/* m_getptr of a random position and of the end. */
		int loc = rnd(0, size), inner = -1;
		struct mbuf *at = m_getptr(md.m, loc, &inner);
		ASSERT_NE(at, nullptr) << ctx << " loc " << loc;
		// A position inside the data must give an mbuf that holds that byte. With lengths 10, 0,
		// 20, position 10 is offset 0 of the third mbuf, not offset 10 of the first. The position
		// equal to size is valid too and means the end of the last mbuf.
		if (loc < size) {
			ASSERT_LT(inner, at->m_len) << ctx;
			ASSERT_EQ((uint8_t)at->m_data[inner], md.bytes[(size_t)loc]) << ctx;
		} else {
			struct mbuf *last = md.m;
			while (last->m_next != nullptr)
				last = last->m_next;
			ASSERT_EQ(at, last) << ctx;
			ASSERT_EQ(inner, last->m_len) << ctx;
		}
		ASSERT_EQ(m_getptr(md.m, size + 1, &inner), nullptr) << ctx;
	}

	void verify()
	{
		// Counts, over all chains, the mbufs that use each external buffer. The whole table must
		// be filled before the rings are compared with it, hence the second walk below.
		std::map<caddr_t, int> sharers;
		long per_type[256] = {};
		for (size_t i = 0; i < chains.size(); i++) {
			verify_one(chains[i], i);
			if (::testing::Test::HasFatalFailure())
				return;
			for (struct mbuf *m = chains[i].m; m != nullptr; m = m->m_next) {
				per_type[m->m_type]++;
				if (m->m_flags & MB_EXTERNAL)
					sharers[m->m_extbuf.eb_base]++;
			}
		}
		// The counter is read as signed 16 bits, so one release too many shows as -1 and not
		// 65535. Equality also means no mbuf may be in use outside the modelled chains.
		for (int t = 0; t < 256; t++)
			ASSERT_EQ((long)(int16_t)mbstat.m_mtypes[t], per_type[t]) << where << " type " << t;
		for (auto &c : chains)
			for (struct mbuf *m = c.m; m != nullptr; m = m->m_next) {
				if ((m->m_flags & MB_EXTERNAL) == 0)
					continue;
				int members = 0;
				struct mbuf *r = m;
				// The ring includes m itself, so an unshared buffer counts 1. A buffer used by an
				// original and two copies must count 3 from whichever member the walk starts.
				do {
					members++;
					r = r->m_extbuf.eb_nextref;
				} while (r != m);
				ASSERT_EQ(members, sharers[m->m_extbuf.eb_base]) << where;
				// A free routine marks storage from attach_caller, whose eb_arg is the CallerBuf.
				// Since an mbuf still uses it, the routine must not have run yet.
				if (m->m_extbuf.eb_free != nullptr) {
					ASSERT_EQ(static_cast<mbw::CallerBuf *>(m->m_extbuf.eb_arg)->free_calls,
					    0) << where;
				}
			}
	}

	// ---- Steps ----

	size_t pick() { return (size_t)rnd(0, (int)chains.size() - 1); }

	// kind 0 is m_copym, 1 is m_dup and 2 is m_copypacket. The source must stay as it was, which
	// verify() checks along with the copy.
	void step_copy(int kind)
	{
		size_t i = pick();
		Model &s = chains[i];
		int size = (int)s.bytes.size();
		int off = coin(30) ? 0 : rnd(0, size);
		bool all = coin(40);
		int len = all ? M_COPYALL : rnd(0, size - off);
		struct mbuf *c;
		// A copy carries the packet header and tags just when it starts at offset 0 of a chain
		// that has a header.
		bool hdr = off == 0 && s.hdr;
		if (kind == 2) {
			if (!s.hdr)
				return;
			c = m_copypacket(s.m, M_DONTWAIT);
			off = 0, all = true, hdr = true;
		} else {
			c = kind == 0 ? m_copym(s.m, off, len, M_DONTWAIT)
				      : m_dup(s.m, off, len, M_DONTWAIT);
		}
		int n = all ? size - off : len;
		if (c == nullptr) {
			// An empty range may yield null without any failure, as there is nothing to copy.
			ASSERT_TRUE(injecting || n == 0) << where;
			return;
		}
		Model &src = chains[i];
		// adopt() may reallocate chains, so s and src must not be used after this call.
		adopt(c, Bytes(src.bytes.begin() + off, src.bytes.begin() + off + n), hdr,
		    hdr ? src.tags : std::vector<Tag>());
	}

	void step_pullup(bool copyup)
	{
		size_t i = pick();
		Model &md = chains[i];
		int size = (int)md.bytes.size();
		int dstoff = copyup ? rnd(0, 40) : 0;
		// Most lengths fit the 200 bytes of a header mbuf less dstoff; one in ten may go beyond,
		// to reach the refusal. With dstoff 30, a len of 175 exceeds 170 and null is accepted.
		int len = coin(90) ? rnd(1, 200 - dstoff) : rnd(1, 260);
		struct mbuf *r = copyup ? m_copyup(md.m, len, dstoff) : m_pullup(md.m, len);
		// Failure frees the whole chain, so its model goes too.
		if (r == nullptr) {
			ASSERT_TRUE(injecting || len > size || len > 200 - dstoff) << where;
			remove(i);
			return;
		}
		// At least len bytes must be contiguous; more are allowed. The chain's content does not
		// change, so only the head is stored again.
		ASSERT_GE(r->m_len, len) << where;
		if (copyup) {
			ASSERT_EQ(r->m_data, ((r->m_flags & M_PKTHDR) ? r->m_pktdat : r->m_dat) + dstoff);
		}
		md.m = r;
	}

	void step_split()
	{
		size_t i = pick();
		Model &md = chains[i];
		int size = (int)md.bytes.size();
		int len0 = rnd(0, size + 3);
		if (coin(20))
			len0 = size;
		int before = mbw::chain_len(md.m);
		struct mbuf *t = m_split(md.m, len0, M_DONTWAIT);
		// Unlike pull-up, a failed split leaves the chain alive and its length unchanged.
		// Splitting exactly at the end gives null without a header, but an empty header mbuf with
		// one.
		if (t == nullptr) {
			ASSERT_TRUE(injecting || len0 > size || (len0 == size && !md.hdr)) << where;
			ASSERT_EQ(mbw::chain_len(md.m), before);
			return;
		}
		// The tail is copied out before the model is cut. The new chain gets a header if the old
		// one had it, but no tags.
		Bytes tail(md.bytes.begin() + len0, md.bytes.end());
		md.bytes.resize((size_t)len0);
		bool hdr = md.hdr;
		adopt(t, tail, hdr, {});
	}

	void step_pulldown()
	{
		size_t i = pick();
		Model &md = chains[i];
		int size = (int)md.bytes.size();
		int len = coin(95) ? rnd(1, 600) : rnd(1, 2100);
		if (coin(20))
			len = rnd(1, 8);
		int off = rnd(0, size);
		bool withp = coin(60);
		int o = -1;
		struct mbuf *head = md.m;
		struct mbuf *n = m_pulldown(md.m, off, len, withp ? &o : nullptr);
		// Failure frees the chain. Apart from injection, the range may exceed a cluster or run
		// past the data.
		if (n == nullptr) {
			ASSERT_TRUE(injecting || len > MCLBYTES || off + len > size) << where;
			remove(i);
			return;
		}
		// Without an offset pointer the bytes must begin exactly at n->m_data.
		if (!withp)
			o = 0;
		ASSERT_TRUE(off + len <= size) << where;
		ASSERT_LE(o + len, n->m_len) << where;
		bool member = false;
		for (struct mbuf *x = md.m; x != nullptr; x = x->m_next)
			member |= x == n;
		ASSERT_TRUE(member) << where;
		ASSERT_EQ(md.m, head);
		ASSERT_EQ(std::memcmp(n->m_data + o, md.bytes.data() + off, (size_t)len), 0) << where;
		ASSERT_FALSE(m_readonly(n)) << where;
		/* Write through the view: no other chain may see it. */
		Bytes w = random_bytes((size_t)len);
		std::memcpy(n->m_data + o, w.data(), w.size());
		write_model(md.bytes, off, w);
	}

	void step_copyback()
	{
		size_t i = pick();
		Model &md = chains[i];
		// m_copyback panics on read-only storage, so chains with any such mbuf are left out.
		if (!all_writable(md.m))
			return;
		int size = (int)md.bytes.size();
		int off = rnd(0, size + 300), len = rnd(1, 700);
		Bytes data = random_bytes((size_t)len);
		int error = m_copyback(md.m, off, len, data.data());
		Bytes want = md.bytes;
		if (off > size)
			want.resize((size_t)off, 0);
		write_model(want, off, data);
		if (error == 0) {
			md.bytes = want;
			return;
		}
		ASSERT_TRUE(injecting) << where;
		ASSERT_EQ(error, 55) << where;
		/* What fitted is written; the header covers only what the chain holds. */
		int got = mbw::chain_len(md.m);
		ASSERT_GE(got, size);
		ASSERT_LT(got, off + len);
		want.resize((size_t)got);
		md.bytes = want;
	}

	void step_cow()
	{
		size_t i = pick();
		Model &md = chains[i];
		int size = (int)md.bytes.size();
		// An empty chain has no valid offset, and rnd(0, -1) would break its precondition.
		if (size == 0)
			return;
		int off = rnd(0, size - 1), len = rnd(1, size - off);
		Bytes data = random_bytes((size_t)len);
		// Read-only and shared storage is allowed here, as the operation replaces it. The head may
		// change, and on failure the chain is freed.
		struct mbuf *r = m_copyback_cow(md.m, off, len, data.data(), M_DONTWAIT);
		if (r == nullptr) {
			ASSERT_TRUE(injecting) << where;
			remove(i);
			return;
		}
		md.m = r;
		write_model(md.bytes, off, data);
	}

	void step_makewritable()
	{
		size_t i = pick();
		Model &md = chains[i];
		int size = (int)md.bytes.size();
		if (size == 0)
			return;
		int off = rnd(0, size - 1), len = rnd(1, size - off);
		// Takes the address of the head because the first mbuf may be replaced. On failure the
		// chain survives, in contrast to step_cow.
		int error = m_makewritable(&md.m, off, len, M_DONTWAIT);
		if (error != 0) {
			ASSERT_TRUE(injecting) << where;
			ASSERT_EQ(error, 55);
			return;	/* kept, with the same bytes */
		}
		ASSERT_EQ(mbw::bytes_of(md.m), md.bytes) << where;
		/* The range is now private: a plain copy-back there must not find it read-only. */
		Bytes data = random_bytes((size_t)len);
		// Injection is off for this write so that an error cannot be blamed on it. Turning it on
		// again draws a new failure rate.
		bool was = injecting;
		set_injection(false);
		ASSERT_EQ(m_copyback(md.m, off, len, data.data()), 0) << where;
		if (was)
			set_injection(true);
		write_model(md.bytes, off, data);
	}

	void step_prepend()
	{
		size_t i = pick();
		Model &md = chains[i];
		int len = rnd(0, MHLEN);
		struct mbuf *r = m_prepend(md.m, len, M_DONTWAIT);
		if (r == nullptr) {
			ASSERT_TRUE(injecting) << where;
			remove(i);
			return;
		}
		Bytes b = random_bytes((size_t)len);
		if (len > 0)
			std::memcpy(r->m_data, b.data(), b.size());
		// m_prepend makes room but leaves the packet length alone, so the caller adds len and
		// fills the new bytes.
		if (md.hdr)
			r->m_pkthdr.len += len;
		md.m = r;
		md.bytes.insert(md.bytes.begin(), b.begin(), b.end());
	}

	void step_cat()
	{
		if (chains.size() < 2)
			return;
		size_t a = pick(), b = pick();
		// A chain cannot be appended to itself, and a second header must not end up in the middle
		// of a chain.
		if (a == b || chains[b].hdr)
			return;
		m_cat(chains[a].m, chains[b].m);
		if (chains[a].hdr)
			chains[a].m->m_pkthdr.len += (int)chains[b].bytes.size();
		chains[a].bytes.insert(chains[a].bytes.end(), chains[b].bytes.begin(),
		    chains[b].bytes.end());
		// b's mbufs were linked into a or freed by m_cat, so just the model goes. Erasing shifts
		// later indexes, so a must not be used after this.
		remove(b);
	}

	void step_adj()
	{
		Model &md = chains[pick()];
		int size = (int)md.bytes.size();
		int req = rnd(-size - 20, size + 20);
		// Setting the low bit keeps these small trims odd, and turns 0 into 1.
		if (coin(30))
			req = rnd(-5, 5) | 1;
		m_adj(md.m, req);
		// A positive count trims the front, a negative one the end, both stopping at empty: of 30
		// bytes, -25 leaves the first 5 and 31 leaves none.
		if (req >= 0)
			md.bytes.erase(md.bytes.begin(), md.bytes.begin() + std::min(req, size));
		else
			md.bytes.resize((size_t)std::max(size + req, 0));
	}

	void step_devget()
	{
		int total = coin(30) ? rnd(1, 80) : rnd(1, 3000);
		Bytes buf = random_bytes((size_t)total);
		int off0 = 0;
		// A nonzero off0 marks a trailer frame, whose 4 bytes at off0 are skipped; the bound keeps
		// them inside the buffer. With total 100 and off0 40 the result is bytes 44 to 99, then 0
		// to 39, 96 in all.
		if (coin(30) && total >= 5)
			off0 = rnd(1, total - 4);
		// Static because the lambda must convert to a plain function pointer and so cannot
		// capture.
		static int copies;
		auto copy = [](const void *from, void *to, size_t n) {
			copies++;
			std::memcpy(to, from, n);
		};
		bool withcopy = coin(50);
		copies = 0;
		// Just a distinct address to compare with rcvif later; the test does not read through it.
		auto *ifp = reinterpret_cast<struct ifnet *>(&buf);
		struct mbuf *m = m_devget(reinterpret_cast<char *>(buf.data()), total, off0, ifp,
		    withcopy ? +copy : nullptr);
		if (m == nullptr) {
			ASSERT_TRUE(injecting) << where;
			return;
		}
		Bytes want;
		if (off0 == 0) {
			want = buf;
		} else {
			want.assign(buf.begin() + off0 + 4, buf.end());
			want.insert(want.end(), buf.begin(), buf.begin() + off0);
		}
		ASSERT_EQ(m->m_pkthdr.rcvif, ifp);
		if (withcopy) {
			ASSERT_EQ(copies, mbw::chain_count(m));
		}
		adopt(m, want, true, {});
	}

	void step_cksum()
	{
		Model &md = chains[pick()];
		int size = (int)md.bytes.size();
		int len = rnd(0, size);
		Bytes prefix(md.bytes.begin(), md.bytes.begin() + len);
		ASSERT_EQ((uint16_t)in_cksum(md.m, len), mbw::as_stored(mbw::ref_cksum(prefix)))
		    << where << " len " << len;
		// The reference takes bytes 12 to 19, the address fields of an IPv4 header, so the step
		// goes on only if the first mbuf holds 20 bytes.
		if (md.m->m_len < 20)
			return;
		int off = rnd(0, size), l = rnd(0, size - off);
		uint8_t proto = coin(20) ? 0 : (uint8_t)rnd(1, 255);
		Bytes ref;
		// A nonzero proto adds the 12-byte pseudo-header: addresses, a zero, the protocol and the
		// length, high byte first, so 1480 is stored as 5, 200. With proto 0 the data is summed
		// alone.
		if (proto != 0) {
			ref.assign(md.bytes.begin() + 12, md.bytes.begin() + 20);
			ref.push_back(0);
			ref.push_back(proto);
			ref.push_back((uint8_t)(l >> 8));
			ref.push_back((uint8_t)l);
		}
		ref.insert(ref.end(), md.bytes.begin() + off, md.bytes.begin() + off + l);
		ASSERT_EQ((uint16_t)in4_cksum(md.m, proto, off, l), mbw::as_stored(mbw::ref_cksum(ref)))
		    << where;
	}

	void step_tags()
	{
		Model &md = chains[pick()];
		if (!md.hdr)
			return;
		if (md.tags.empty() || coin(50)) {
			add_tag(md);
			return;
		}
		size_t k = (size_t)rnd(0, (int)md.tags.size() - 1);
		struct m_tag *t = m_tag_first(md.m);
		for (size_t j = 0; j < k; j++)
			t = m_tag_next(md.m, t);
		if (coin(50)) {
			m_tag_delete(md.m, t);
			md.tags.erase(md.tags.begin() + (long)k);
		} else {
			// Deletes t and everything behind it, so the model keeps its first k tags.
			m_tag_delete_chain(md.m, t);
			md.tags.resize(k);
		}
	}

	void run(int steps)
	{
		for (step = 0; step < steps; step++) {
			// At least two chains keep pick() valid and give step_cat a partner. Injection is off
			// here, since new_chain treats a refused mbuf as a test failure.
			while (chains.size() < 2)
				new_chain();
			if (::testing::Test::HasFatalFailure())
				return;
			set_injection(coin(15));
			int op = rnd(0, 19);
			where = "step " + std::to_string(step) + " op " + std::to_string(op);
			switch (op) {
			case 0:
				set_injection(false);
				if (chains.size() < 8)
					new_chain();
				break;
			case 1: step_copy(0); break;
			case 2: step_copy(1); break;
			case 3: step_copy(2); break;
			case 4: step_pullup(false); break;
			case 5: step_pullup(true); break;
			case 6: step_split(); break;
			case 7: case 8: step_pulldown(); break;
			case 9: step_copyback(); break;
			case 10: step_cow(); break;
			case 11: step_makewritable(); break;
			case 12: step_prepend(); break;
			case 13: step_cat(); break;
			case 14: step_adj(); break;
			case 15: if (chains.size() < 8) step_devget(); break;
			case 16: step_cksum(); break;
			case 17: step_tags(); break;
			case 18:
				if (chains.size() > 2) {
					size_t i = pick();
					m_freem(chains[i].m);
					remove(i);
				}
				break;
			case 19: step_cksum(); break;
			}
			// Must come before verify() and the next refill, which expect no injected failures.
			set_injection(false);
			if (::testing::Test::HasFatalFailure())
				return;
			// Copies and splits can add a ninth chain, so the newest is freed before its model is
			// dropped.
			while (chains.size() > 8) {
				m_freem(chains.back().m);
				chains.pop_back();
			}
			verify();
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}

	// Chains go first, since the checks below expect all storage to have been released, each
	// caller buffer exactly once.
	void finish()
	{
		for (auto &c : chains)
			m_freem(c.m);
		chains.clear();
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
		EXPECT_EQ(mbw::malloc_live(M_PACKET_TAGS), 0);
		EXPECT_EQ(mbw::malloc_live(M_MBUF), 0);
		for (auto &cb : callers) {
			EXPECT_EQ(cb.free_calls, 1);
			EXPECT_TRUE(cb.ring_alone_at_free);
		}
		// Freed items may still sit in the caches and count as taken from the pools, so the caches
		// are emptied before pr_nout is read.
		pool_cache_invalidate(&mbpool_cache);
		pool_cache_invalidate(&mclpool_cache);
		EXPECT_EQ(mbpool.pr_nout, 0u);
		EXPECT_EQ(mclpool.pr_nout, 0u);
	}
};

TEST(MbufOracle, SeededRuns)
{
	int seeds = 3, steps = 2000;
	// Setting the variable to any value, even an empty one, selects the long run.
	if (std::getenv("VORLIX_LONG_RANDOM") != nullptr)
		seeds = 30, steps = 20000;
	for (int seed = 1; seed <= seeds; seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		mbw::start();
		Oracle o((unsigned)seed * 7919u);
		o.run(steps);
		o.finish();
		if (HasFatalFailure())
			return;
	}
}

} // namespace
