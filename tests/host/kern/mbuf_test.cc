// Mbufs row by row: the allocation contract, free's four steps, the edge cases of the
// chain operations, pull-down and the tag routines, the copies, split, device copy-in
// and copy-back, every panic text, the cluster limit and kern.mbuf.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "mbuf_world.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/systm.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes seq(size_t n, int start = 0)
{
	Bytes b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)(start + i * 7 + i / 251);
	return b;
}

/* A caller for the lock manager the sysctl engine takes. */
struct lwp *test_lwp()
{
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	return &l;
}

struct MbufTest : ::testing::Test {
	std::vector<mbw::CallerBuf *> owned;

	void SetUp() override
	{
		mbw::start();
		curlwp = test_lwp();
	}
	void TearDown() override
	{
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
		EXPECT_EQ(mbw::malloc_live(M_PACKET_TAGS), 0);
		EXPECT_EQ(mbw::malloc_live(M_MBUF), 0);
		for (auto *cb : owned)
			delete cb;
		curlwp = nullptr;
	}

	/* A chain of mbufs of the given lengths over the bytes; a cluster where one is needed. */
	struct mbuf *chain(const Bytes &b, const std::vector<int> &lens, bool hdr = true,
	    bool clusters = false)
	{
		struct mbuf *top = nullptr, **mp = &top;
		size_t at = 0;
		for (int l : lens) {
			struct mbuf *m = top == nullptr && hdr ? m_gethdr(M_DONTWAIT, MT_DATA)
								: m_get(M_DONTWAIT, MT_DATA);
			if (clusters || l > (top == nullptr && hdr ? MHLEN : MLEN))
				m_clget(m, M_DONTWAIT);
			m->m_len = l;
			if (l > 0)
				std::memcpy(m->m_data, b.data() + at, (size_t)l);
			at += (size_t)l;
			*mp = m;
			mp = &m->m_next;
		}
		if (hdr)
			top->m_pkthdr.len = (int)at;
		return top;
	}
	struct mbuf *caller_mbuf(size_t size, bool writable, mbw::CallerBuf **out = nullptr)
	{
		auto *cb = new mbw::CallerBuf;
		cb->storage.resize(size);
		owned.push_back(cb);
		struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		mbw::attach_caller(m, cb, writable);
		if (out != nullptr)
			*out = cb;
		return m;
	}
	static std::vector<int> lens(struct mbuf *m)
	{
		std::vector<int> v;
		for (; m != nullptr; m = m->m_next)
			v.push_back(m->m_len);
		return v;
	}
};

std::string panic_of(const std::function<void()> &f)
{
	try {
		f();
	} catch (const vxhost::Panic &p) {
		return p.what();
	}
	return "";
}

// ---- The allocation contract ----

TEST_F(MbufTest, GetAndGethdrSetTheirFieldsAndLeaveTheRest)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	m->m_len = 1234;
	m->m_pkthdr.segsz = 0xabcd;
	m->m_next = m->m_nextpkt = m;
	m->m_flags = 0x7ff0;	/* no storage, no header: only flags m_gethdr must clear */
	(void)m_free(m);
	/* The cache gives the same item back: m_len and the sixth header word as they were. */
	struct mbuf *h = m_gethdr(M_DONTWAIT, MT_HEADER);
	ASSERT_EQ(h, m);
	EXPECT_EQ(h->m_len, 1234);
	EXPECT_EQ(h->m_pkthdr.segsz, 0xabcdu);
	EXPECT_EQ(h->m_type, MT_HEADER);
	EXPECT_EQ(h->m_flags, (uint32_t)M_PKTHDR);
	EXPECT_EQ(h->m_data, h->m_pktdat);
	EXPECT_EQ(h->m_next, nullptr);
	EXPECT_EQ(h->m_nextpkt, nullptr);
	EXPECT_EQ(h->m_pkthdr.rcvif, nullptr);
	EXPECT_EQ(h->m_pkthdr.tags, nullptr);
	EXPECT_EQ(h->m_pkthdr.csum_flags, 0);
	EXPECT_EQ(h->m_pkthdr.csum_data, 0u);
	EXPECT_EQ(mbstat.m_mtypes[MT_HEADER], 1);
	EXPECT_EQ(h->m_physaddr, (paddr_t)(reinterpret_cast<uintptr_t>(h) & 0x1fffffff));
	(void)m_free(h);

	struct mbuf *c = m_getclr(M_DONTWAIT, MT_DATA);
	EXPECT_EQ(c->m_data, c->m_dat);
	EXPECT_EQ(c->m_flags, 0u);
	EXPECT_EQ(Bytes(c->m_dat, c->m_dat + MLEN), Bytes(MLEN, 0));
	(void)m_free(c);
}

TEST_F(MbufTest, ClgetFlagsAndDescriptor)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_flags |= 0x00f00010 | 0x30000000;
	uint32_t before = m->m_flags;
	m_clget(m, M_DONTWAIT);
	ASSERT_TRUE(m->m_flags & MB_EXTERNAL);
	EXPECT_EQ(m->m_flags, (before & 0x00fffffe) | 0x09000001);
	EXPECT_EQ(m->m_data, m->m_extbuf.eb_base);
	EXPECT_EQ(m->m_extbuf.eb_size, 2048u);
	EXPECT_EQ(m->m_extbuf.eb_arg, &mclpool_cache);
	EXPECT_EQ(m->m_extbuf.eb_free, nullptr);
	EXPECT_EQ(m->m_extbuf.eb_nextref, m);
	EXPECT_EQ(m->m_extbuf.eb_prevref, m);
	EXPECT_EQ(m->m_extbuf.eb_paddr,
	    (paddr_t)(reinterpret_cast<uintptr_t>(m->m_extbuf.eb_base) & 0x1fffffff));
	EXPECT_FALSE(m_readonly(m));
	m_freem(m);

	/* A failed attachment leaves every byte of the mbuf as it was. */
	m = m_get(M_DONTWAIT, MT_DATA);
	m->m_len = 7;
	Bytes img(reinterpret_cast<uint8_t *>(m), reinterpret_cast<uint8_t *>(m + 1));
	mbw::fail_cluster_at(0);
	m_clget(m, M_WAIT);
	EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(m), reinterpret_cast<uint8_t *>(m + 1)), img);
	(void)m_free(m);
}

TEST_F(MbufTest, ReadOnlyRuleAndSpaces)
{
	mbw::CallerBuf *cb;
	struct mbuf *w = caller_mbuf(1000, true, &cb);
	w->m_data += 100;
	w->m_len = 50;
	EXPECT_FALSE(m_readonly(w));
	EXPECT_EQ(m_leadingspace(w), 100);
	EXPECT_EQ(m_trailingspace(w), 850);
	w->m_flags |= MB_READONLY_MAP;
	EXPECT_TRUE(m_readonly(w));
	EXPECT_EQ(m_leadingspace(w), 0);
	EXPECT_EQ(m_trailingspace(w), 0);
	w->m_flags &= ~MB_READONLY_MAP;
	struct mbuf *s = m_copym(w, 0, 50, M_DONTWAIT);	/* now shared */
	EXPECT_TRUE(m_readonly(w));
	EXPECT_TRUE(m_readonly(s));
	m_freem(s);
	EXPECT_FALSE(m_readonly(w));
	m_freem(w);
	EXPECT_EQ(cb->free_calls, 1);

	struct mbuf *r = caller_mbuf(100, false);
	EXPECT_TRUE(m_readonly(r));
	m_freem(r);

	struct mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
	m_align(h, 50);
	EXPECT_EQ(h->m_data, h->m_pktdat + 148);
	h->m_len = 50;
	EXPECT_EQ(m_leadingspace(h), 148);
	EXPECT_EQ(m_trailingspace(h), 2);
	struct mbuf *p = m_get(M_DONTWAIT, MT_DATA);
	m_align(p, 50);
	EXPECT_EQ(p->m_data, p->m_dat + 172);
	p->m_len = 50;
	EXPECT_EQ(m_trailingspace(p), 2);
	m_freem(h);
	m_freem(p);
}

// ---- Free ----

TEST_F(MbufTest, FreeInItsFourSteps)
{
	/* A ring member leaves the ring only; the last one returns the cluster. */
	struct mbuf *a = chain(seq(100), { 100 }, true, true);
	struct mbuf *b = m_copym(a, 0, M_COPYALL, M_DONTWAIT);
	ASSERT_EQ(a->m_extbuf.eb_nextref, b);
	unsigned long cached = mclpool_cache.pc_nitems;
	caddr_t buf = a->m_extbuf.eb_base;
	EXPECT_EQ(m_free(a), nullptr);
	EXPECT_EQ(b->m_extbuf.eb_nextref, b);
	EXPECT_EQ(b->m_extbuf.eb_prevref, b);
	EXPECT_EQ(mclpool_cache.pc_nitems, cached);
	EXPECT_EQ(Bytes(b->m_data, b->m_data + 100), seq(100));
	(void)m_free(b);
	EXPECT_EQ(mclpool_cache.pc_nitems, cached + 1);
	/* The cluster went back with its physical address. */
	paddr_t pa;
	void *again = pool_cache_get_paddr(&mclpool_cache, 0, &pa);
	EXPECT_EQ(again, buf);
	EXPECT_EQ(pa, (paddr_t)(reinterpret_cast<uintptr_t>(buf) & 0x1fffffff));
	pool_cache_put_paddr(&mclpool_cache, again, pa);

	/* A caller's free routine is called once, by the last sharer, and owns the mbuf. */
	mbw::CallerBuf *cb;
	struct mbuf *c = caller_mbuf(300, true, &cb);
	c->m_len = 300;
	struct mbuf *d = m_copym(c, 10, 20, M_DONTWAIT);
	struct mbuf *e = m_copym(c, 20, 20, M_DONTWAIT);
	m_freem(c);
	m_freem(e);
	EXPECT_EQ(cb->free_calls, 0);
	unsigned long mcached = mbpool_cache.pc_nitems;
	m_freem(d);
	EXPECT_EQ(cb->free_calls, 1);
	EXPECT_TRUE(cb->ring_alone_at_free);
	EXPECT_EQ(mbpool_cache.pc_nitems, mcached + 1);	/* put back by the routine only */

	/* Malloc storage goes back to malloc; tags of a header mbuf are deleted. */
	struct mbuf *f = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_TRUE(mbw::attach_malloc(f, 3000));
	m_tag_prepend(f, m_tag_get(1, 10, M_NOSLEEP));
	m_tag_prepend(f, m_tag_get(2, 10, M_NOSLEEP));
	struct mbuf *g = m_get(M_DONTWAIT, MT_DATA);
	f->m_next = g;
	EXPECT_EQ(m_free(f), g);
	(void)m_free(g);
	m_freem(nullptr);
}

// ---- 5.130's operations ----

TEST_F(MbufTest, PrependMovesTheHeaderAndAligns)
{
	struct mbuf *m = chain(seq(50), { 50 });
	m->m_pkthdr.csum_flags = 3;
	m_tag_prepend(m, m_tag_get(9, 4, M_NOSLEEP));
	struct mbuf *n = m_prepend(m, 10, M_DONTWAIT);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->m_next, m);
	EXPECT_TRUE(n->m_flags & M_PKTHDR);
	EXPECT_FALSE(m->m_flags & M_PKTHDR);
	EXPECT_EQ(n->m_pkthdr.len, 50);
	EXPECT_EQ(n->m_pkthdr.csum_flags, 3);
	ASSERT_NE(m_tag_find(n, 9, nullptr), nullptr);
	EXPECT_EQ(n->m_data, n->m_pktdat + 188);	/* (200 - 10) & ~3 */
	EXPECT_EQ(n->m_len, 10);
	m_freem(n);

	/* A plain chain: the same 200-byte measure from the 224-byte area. */
	struct mbuf *p = chain(seq(5), { 5 }, false);
	struct mbuf *q = m_prepend(p, 7, M_DONTWAIT);
	EXPECT_EQ(q->m_data, q->m_dat + 192);
	EXPECT_FALSE(q->m_flags & M_PKTHDR);
	m_freem(q);

	/* Without an mbuf the chain is freed. */
	struct mbuf *r = chain(seq(300), { 100, 200 });
	mbw::fail_mbuf_at(0);
	EXPECT_EQ(m_prepend(r, 8, M_DONTWAIT), nullptr);
}

TEST_F(MbufTest, GetptrCatAndAdjEdges)
{
	struct mbuf *m = chain(seq(30), { 10, 0, 20 });
	int off = -1;
	struct mbuf *last = m->m_next->m_next;
	EXPECT_EQ(m_getptr(m, 30, &off), last);
	EXPECT_EQ(off, 20);
	EXPECT_EQ(m_getptr(m, 10, &off), last);
	EXPECT_EQ(off, 0);
	EXPECT_EQ(m_getptr(m, 31, &off), nullptr);

	/* m_cat onto a shared cluster links even though the bytes would fit. */
	struct mbuf *c = chain(seq(100), { 100 }, false, true);
	struct mbuf *share = m_copym(c, 0, M_COPYALL, M_DONTWAIT);
	struct mbuf *tail = chain(seq(10, 5), { 10 }, false);
	m_cat(c, tail);
	EXPECT_EQ(c->m_next, tail);
	m_freem(share);
	/* Unshared, the next mbuf's bytes are packed in and it is freed. */
	struct mbuf *t2 = chain(seq(10, 9), { 10 }, false);
	m_cat(c, t2);
	EXPECT_EQ(lens(c), (std::vector<int>{ 100, 20 }));
	Bytes want = seq(100);
	Bytes t10 = seq(10, 5), t9 = seq(10, 9);
	want.insert(want.end(), t10.begin(), t10.end());
	want.insert(want.end(), t9.begin(), t9.end());
	EXPECT_EQ(mbw::bytes_of(c), want);
	m_freem(c);

	struct AdjCase {
		int req;
		std::vector<int> want_lens;
		int want_pktlen;
	};
	const AdjCase cases[] = {
		{ 0, { 10, 0, 20 }, 30 },
		{ 5, { 5, 0, 20 }, 25 },
		{ 10, { 0, 0, 20 }, 20 },
		{ 31, { 0, 0, 0 }, 0 },
		{ 1000, { 0, 0, 0 }, 0 },
		{ -20, { 10, 0, 0 }, 10 },
		{ -5, { 10, 0, 15 }, 25 },
		{ -25, { 5, 0, 0 }, 5 },
		{ -31, { 0, 0, 0 }, 0 },
		{ -1000, { 0, 0, 0 }, 0 },
	};
	m_freem(m);
	for (const auto &c2 : cases) {
		struct mbuf *a = chain(seq(30), { 10, 0, 20 });
		m_adj(a, c2.req);
		EXPECT_EQ(lens(a), c2.want_lens) << c2.req;
		EXPECT_EQ(a->m_pkthdr.len, c2.want_pktlen) << c2.req;
		m_freem(a);
	}
}

TEST_F(MbufTest, CopydataAndApply)
{
	Bytes b = seq(300);
	struct mbuf *m = chain(b, { 100, 0, 150, 50 });
	Bytes out(120);
	m_copydata(m, 90, 120, out.data());
	EXPECT_EQ(out, Bytes(b.begin() + 90, b.begin() + 210));
	std::vector<int> pieces;
	auto f = [](void *arg, caddr_t, unsigned int n) {
		static_cast<std::vector<int> *>(arg)->push_back((int)n);
		return 0;
	};
	EXPECT_EQ(m_apply(m, 90, 200, f, &pieces), 0);
	EXPECT_EQ(pieces, (std::vector<int>{ 10, 0, 150, 40 }));
	auto stop = [](void *arg, caddr_t, unsigned int n) { return n == 150 ? 42 : 0; };
	EXPECT_EQ(m_apply(m, 0, 300, stop, nullptr), 42);
	m_freem(m);
}

// ---- Panics ----

TEST_F(MbufTest, EveryPanicText)
{
	struct mbuf *m = chain(seq(30), { 10, 20 });
	char buf[64];
	auto nop = [](void *, caddr_t, unsigned int) { return 0; };
	const std::string file = "file \"";
	struct {
		std::function<void()> f;
		std::string want;
	} rows[] = {
		{ [&] { m_copydata(m, -1, 2, buf); }, "m_copydata: off -1, len 2" },
		{ [&] { m_copydata(m, 0, -2, buf); }, "m_copydata: off 0, len -2" },
		{ [&] { m_copydata(m, 31, 1, buf); }, "m_copydata: m == 0, off 1" },
		{ [&] { m_copydata(m, 25, 10, buf); }, "m_copydata: m == 0, len 5" },
		{ [&] { (void)m_copym(m, -3, 1, M_DONTWAIT); }, "m_copym: off -3, len 1" },
		{ [&] { (void)m_copym(m, 0, -1, M_DONTWAIT); }, "m_copym: off 0, len -1" },
		{ [&] { (void)m_copym(m, 31, 1, M_DONTWAIT); }, "m_copym: m == 0, off 1" },
		{ [&] { (void)m_copym(m, 20, 11, M_DONTWAIT); },
		  "m_copym: m == 0, len 1 [!COPYALL]" },
		{ [&] { (void)m_pulldown(nullptr, 0, 1, nullptr); }, "m == NULL in m_pulldown()" },
	};
	long before = mbw::mbufs_in_use();
	for (auto &r : rows)
		EXPECT_EQ(panic_of(r.f), r.want);
	/* A copy that panicked part-way lost its partial copy: take it off the count. */
	long leaked = mbw::mbufs_in_use() - before;
	/* Kernel assertions in their standard form. */
	struct {
		std::function<void()> f;
		std::string expr;
	} asserts[] = {
		{ [&] { (void)m_apply(m, 0, -1, nop, nullptr); }, "len >= 0" },
		{ [&] { (void)m_apply(m, -1, 1, nop, nullptr); }, "off >= 0" },
		{ [&] { (void)m_apply(m, 40, 1, nop, nullptr); }, "m != NULL" },
		{ [&] { (void)m_apply(m, 10, 30, nop, nullptr); }, "m != NULL" },
		{ [&] { (void)m_copyback0(nullptr, 0, 1, buf, 1, 1); }, "mp0 != NULL" },
		{ [&] {
			  struct mbuf *z = nullptr;
			  (void)m_copyback0(&z, 0, 1, buf, 1, 1);
		  }, "*mp0 != NULL" },
		{ [&] { (void)m_copyback0(&m, 0, 1, buf, M_COPYBACK0_PRESERVE, 1); },
		  "(flags & M_COPYBACK0_PRESERVE) == 0 || cp == NULL" },
		{ [&] { (void)m_copyback0(&m, 0, 1, nullptr, M_COPYBACK0_COPYBACK, 1); },
		  "(flags & M_COPYBACK0_COPYBACK) == 0 || cp != NULL" },
	};
	for (auto &a : asserts) {
		std::string p = panic_of(a.f);
		EXPECT_EQ(p.rfind("kernel diagnostic assertion \"" + a.expr + "\" failed: file \"", 0),
		    0u) << p;
	}
	m_freem(m);

	/* A plain copy-back into read-only storage. */
	struct mbuf *r = caller_mbuf(100, false);
	r->m_len = 100;
	EXPECT_EQ(panic_of([&] { (void)m_copyback(r, 10, 5, buf); }), "m_copyback0: read-only");
	m_freem(r);
	EXPECT_EQ(leaked, 1);	/* "m_copym: m == 0, len 1" after copying one mbuf */
	mbstat.m_mtypes[MT_DATA] = (uint16_t)(mbstat.m_mtypes[MT_DATA] - leaked);
}

// ---- 5.131: pull-down ----

TEST_F(MbufTest, PulldownCases)
{
	Bytes b = seq(3000);
	/* Inside the first mbuf with a pointer: the first mbuf and the offset. */
	struct mbuf *m = chain(b, { 100, 100 });
	int off = -1;
	EXPECT_EQ(m_pulldown(m, 30, 40, &off), m);
	EXPECT_EQ(off, 30);
	EXPECT_EQ(lens(m), (std::vector<int>{ 100, 100 }));
	/* Without a pointer and off > 0: duplicated into a new mbuf after a shortened first. */
	struct mbuf *n = m_pulldown(m, 30, 40, nullptr);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(m->m_next, n);
	EXPECT_EQ(lens(m), (std::vector<int>{ 30, 70, 100 }));
	EXPECT_FALSE(n->m_flags & M_PKTHDR);
	EXPECT_EQ(mbw::bytes_of(m), Bytes(b.begin(), b.begin() + 200));
	EXPECT_EQ(m->m_pkthdr.len, 200);
	m_freem(m);

	/* Bytes starting at the very end of an mbuf come from the next non-empty one. */
	m = chain(b, { 50, 0, 60 });
	n = m_pulldown(m, 50, 10, &off);
	EXPECT_EQ(n, m->m_next->m_next);
	EXPECT_EQ(off, 0);
	m_freem(m);

	/* 2049 bytes fail and free; 2048 over several mbufs take a cluster. */
	m = chain(b, { 100, 1000, 1900 });
	EXPECT_EQ(m_pulldown(m, 0, 2049, &off), nullptr);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
	m = chain(b, { 100, 150, 200, 224, 224, 224, 224, 224, 224, 224, 224, 224 });
	n = m_pulldown(m, 90, 2048, &off);
	ASSERT_NE(n, nullptr);
	EXPECT_TRUE(n->m_flags & MB_CLUSTER);
	EXPECT_EQ(off, 0);
	EXPECT_EQ(Bytes(n->m_data, n->m_data + 2048), Bytes(b.begin() + 90, b.begin() + 2138));
	EXPECT_EQ(m->m_len, 90);
	EXPECT_EQ(mbw::bytes_of(m), Bytes(b.begin(), b.begin() + mbw::chain_len(m)));
	m_freem(m);

	/* The chain too short: freed. */
	m = chain(b, { 100, 100 });
	EXPECT_EQ(m_pulldown(m, 150, 51, &off), nullptr);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);

	/* Bytes in a shared cluster are copied into private storage first. */
	m = chain(b, { 100, 1000 }, true, true);
	struct mbuf *share = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	n = m_pulldown(m, 150, 20, &off);
	ASSERT_NE(n, nullptr);
	EXPECT_FALSE(m_readonly(n));
	EXPECT_NE(n, m->m_next);
	n->m_data[off] = (char)0xee;
	EXPECT_EQ(mbw::bytes_of(share), Bytes(b.begin(), b.begin() + 1100));
	m_freem(share);
	m_freem(m);

	/* Shared bytes at the start of the first mbuf: the private copy carries no header. */
	m = chain(b, { 300 }, true, true);
	share = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	n = m_pulldown(m, 0, 20, nullptr);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(m->m_next, n);
	EXPECT_EQ(m->m_len, 0);
	EXPECT_EQ(mbw::check_chain(m), "");
	EXPECT_EQ(m->m_pkthdr.len, 300);
	m_freem(share);
	m_freem(m);

	/* The append case: room behind the mbuf takes the rest from the next. */
	m = chain(b, { 20, 30 });
	n = m_pulldown(m, 10, 20, &off);
	EXPECT_EQ(n, m);
	EXPECT_EQ(off, 10);
	EXPECT_EQ(lens(m), (std::vector<int>{ 30, 20 }));
	m_freem(m);
}

// ---- 5.131: tags ----

TEST_F(MbufTest, TagRoutines)
{
	EXPECT_EQ(m_tag_get(1, -1, M_NOSLEEP), nullptr);
	EXPECT_EQ(m_tag_get(1, 65536, M_NOSLEEP), nullptr);
	struct m_tag *big = m_tag_get(1, 65535, M_NOSLEEP);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(big->m_tag_len, 65535);
	m_tag_free(big);

	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	EXPECT_EQ(m_tag_first(m), nullptr);
	struct m_tag *t[5];
	for (int i = 0; i < 5; i++) {
		t[i] = m_tag_get(i % 2 ? 7 : 8, i, M_NOSLEEP);
		std::memset(t[i] + 1, 'a' + i, (size_t)i);
		m_tag_prepend(m, t[i]);
	}
	/* List order: t4 t3 t2 t1 t0. */
	EXPECT_EQ(m_tag_first(m), t[4]);
	EXPECT_EQ(m_tag_next(m, t[4]), t[3]);
	EXPECT_EQ(m_tag_find(m, 7, nullptr), t[3]);
	EXPECT_EQ(m_tag_find(m, 7, t[3]), t[1]);	/* never the start tag itself */
	EXPECT_EQ(m_tag_find(m, 7, t[1]), nullptr);
	EXPECT_EQ(m_tag_find(m, 9, nullptr), nullptr);

	/* Copies keep order, type, length and payload. */
	struct mbuf *c = m_gethdr(M_DONTWAIT, MT_DATA);
	m_tag_prepend(c, m_tag_get(99, 3, M_NOSLEEP));
	EXPECT_EQ(m_tag_copy_chain(c, m), 1);
	struct m_tag *ct = m_tag_first(c);
	for (int i = 4; i >= 0; i--, ct = m_tag_next(c, ct)) {
		ASSERT_NE(ct, nullptr);
		EXPECT_NE(ct, t[i]);
		EXPECT_EQ(ct->m_tag_id, t[i]->m_tag_id);
		EXPECT_EQ(ct->m_tag_len, i);
		EXPECT_EQ(std::memcmp(ct + 1, t[i] + 1, (size_t)i), 0);
	}
	EXPECT_EQ(ct, nullptr);

	/* A copy that fails part-way leaves the destination without tags. */
	mbw::fail_malloc_at(M_PACKET_TAGS, 2);
	EXPECT_EQ(m_tag_copy_chain(c, m), 0);
	EXPECT_EQ(m_tag_first(c), nullptr);
	mbw::fail_malloc_at(M_PACKET_TAGS, 1);
	struct mbuf *hc = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	ASSERT_NE(hc, nullptr);
	EXPECT_TRUE(hc->m_flags & M_PKTHDR);
	EXPECT_EQ(m_tag_first(hc), nullptr);
	m_freem(hc);
	/* A moved header whose tags cannot be copied: none on either mbuf, none leaked. */
	struct mbuf *mv = m_gethdr(M_DONTWAIT, MT_DATA);
	mv->m_len = mv->m_pkthdr.len = 0;
	m_clget(mv, M_DONTWAIT);
	m_tag_prepend(mv, m_tag_get(1, 1, M_NOSLEEP));
	mbw::fail_malloc_at(M_PACKET_TAGS, 0);
	struct mbuf *pu = m_prepend(mv, 4, M_DONTWAIT);
	ASSERT_NE(pu, nullptr);
	EXPECT_EQ(m_tag_first(pu), nullptr);
	EXPECT_FALSE(mv->m_flags & M_PKTHDR);
	m_freem(pu);
	EXPECT_EQ(m_tag_copy_chain(c, m), 1);

	/* Unlink the head and a middle tag; delete a chain from the middle. */
	m_tag_unlink(m, t[4]);
	m_tag_free(t[4]);
	m_tag_delete(m, t[2]);
	EXPECT_EQ(m_tag_first(m), t[3]);
	EXPECT_EQ(m_tag_next(m, t[3]), t[1]);
	m_tag_delete_chain(m, t[1]);
	EXPECT_EQ(m_tag_first(m), t[3]);
	EXPECT_EQ(m_tag_next(m, t[3]), nullptr);
	m_tag_delete_nonpersistent(c);
	EXPECT_EQ(m_tag_first(c), nullptr);
	m_tag_delete_chain(m, nullptr);
	EXPECT_EQ(m_tag_first(m), nullptr);
	m_tag_init(c);
	m_freem(m);
	m_freem(c);
}

// ---- 5.132 ----

TEST_F(MbufTest, CopymHeaderOnlyFromOffsetZero)
{
	struct mbuf *m = chain(seq(500), { 100, 400 });
	m_tag_prepend(m, m_tag_get(5, 2, M_NOSLEEP));
	struct mbuf *all = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	ASSERT_TRUE(all->m_flags & M_PKTHDR);
	EXPECT_EQ(all->m_pkthdr.len, 500);
	EXPECT_NE(m_tag_find(all, 5, nullptr), nullptr);
	EXPECT_EQ(mbw::bytes_of(all), seq(500));
	/* Cluster bytes shared, internal bytes copied. */
	EXPECT_EQ(all->m_next->m_extbuf.eb_base, m->m_next->m_extbuf.eb_base);
	EXPECT_NE(all->m_data, m->m_data);
	struct mbuf *part = m_copym(m, 0, 150, M_DONTWAIT);
	EXPECT_EQ(part->m_pkthdr.len, 150);
	struct mbuf *mid = m_copym(m, 1, M_COPYALL, M_DONTWAIT);
	EXPECT_FALSE(mid->m_flags & M_PKTHDR);
	EXPECT_EQ(mbw::chain_len(mid), 499);
	/* Out of mbufs: the partial copy is freed, MCFail counts it, the source stays. */
	int fails = MCFail;
	mbw::fail_mbuf_at(1);
	EXPECT_EQ(m_copym(m, 0, M_COPYALL, M_DONTWAIT), nullptr);
	EXPECT_EQ(MCFail, fails + 1);
	EXPECT_EQ(m_copym(m, 500, M_COPYALL, M_DONTWAIT), nullptr);	/* empty */
	EXPECT_EQ(MCFail, fails + 2);
	EXPECT_EQ(mbw::bytes_of(m), seq(500));
	for (auto *x : { m, all, part, mid })
		m_freem(x);
}

TEST_F(MbufTest, DupIntoClustersOrMbufPieces)
{
	Bytes b = seq(3000);
	struct mbuf *m = chain(b, { 1000, 2000 }, true, true);
	struct mbuf *d = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
	EXPECT_EQ(mbw::bytes_of(d), b);
	for (struct mbuf *x = d; x != nullptr; x = x->m_next) {
		EXPECT_TRUE(x->m_flags & MB_CLUSTER);
		EXPECT_LE(x->m_len, 2048);
		EXPECT_EQ(x->m_extbuf.eb_nextref, x) << "private storage";
	}
	m_freem(d);
	/* Without clusters: 224-byte pieces (200 in the header mbuf). */
	mbw::fail_all_clusters(true);
	d = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
	mbw::fail_all_clusters(false);
	EXPECT_EQ(mbw::bytes_of(d), b);
	std::vector<int> l = lens(d);
	EXPECT_EQ(l.front(), 200);
	EXPECT_EQ(std::accumulate(l.begin(), l.end(), 0), 3000);
	for (size_t i = 1; i < l.size(); i++)
		EXPECT_LE(l[i], 224);
	EXPECT_EQ(l[1], 224);
	EXPECT_EQ(d->m_pkthdr.len, 3000);
	m_freem(d);
	m_freem(m);
}

TEST_F(MbufTest, CopypacketSharesAndCopies)
{
	struct mbuf *m = chain(seq(700), { 100, 600 });
	m_tag_prepend(m, m_tag_get(3, 1, M_NOSLEEP));
	struct mbuf *c = m_copypacket(m, M_DONTWAIT);
	EXPECT_EQ(mbw::bytes_of(c), seq(700));
	EXPECT_EQ(c->m_pkthdr.len, 700);
	EXPECT_NE(m_tag_find(c, 3, nullptr), nullptr);
	EXPECT_EQ(c->m_next->m_extbuf.eb_nextref, m->m_next);
	int fails = MCFail;
	mbw::fail_mbuf_at(1);
	EXPECT_EQ(m_copypacket(m, M_DONTWAIT), nullptr);
	EXPECT_EQ(MCFail, fails + 1);
	m_freem(c);
	m_freem(m);
}

TEST_F(MbufTest, PullupAndCopyup)
{
	Bytes b = seq(600);
	/* Already in place: untouched. */
	struct mbuf *m = chain(b, { 100, 500 });
	EXPECT_EQ(m_pullup(m, 100), m);
	EXPECT_EQ(lens(m), (std::vector<int>{ 100, 500 }));
	/* In place from the next mbufs. */
	struct mbuf *s = chain(b, { 10, 20, 570 });
	EXPECT_EQ(m_pullup(s, 40), s);
	EXPECT_EQ(lens(s), (std::vector<int>{ 40, 560 }));
	EXPECT_EQ(mbw::bytes_of(s), b);
	m_freem(s);
	/* max_protohdr bytes are pulled when more than asked is there. */
	max_protohdr = 60;
	s = chain(b, { 10, 590 });
	EXPECT_EQ(m_pullup(s, 20), s);
	EXPECT_EQ(s->m_len, 70);
	m_freem(s);
	max_protohdr = 0;
	/* 201 bytes from a first mbuf that cannot hold them: freed, MPFail counted. */
	int fails = MPFail;
	EXPECT_EQ(m_pullup(m, 201), nullptr);
	EXPECT_EQ(MPFail, fails + 1);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
	/* From a cluster: a new header mbuf in front. */
	m = chain(b, { 600 });
	struct mbuf *p = m_pullup(m, 30);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(p, m);
	EXPECT_TRUE(p->m_flags & M_PKTHDR);
	EXPECT_FALSE(m->m_flags & M_PKTHDR);
	EXPECT_EQ(p->m_pkthdr.len, 600);
	EXPECT_EQ(lens(p), (std::vector<int>{ 30, 570 }));
	/* A chain shorter than asked: freed. */
	s = chain(b, { 10, 5 });
	EXPECT_EQ(m_pullup(s, 20), nullptr);
	EXPECT_EQ(MPFail, fails + 2);

	/* Copy-up: always a fresh mbuf, dstoff spare bytes in front. */
	struct mbuf *u = m_copyup(p, 50, 16);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->m_data, u->m_pktdat + 16);
	EXPECT_EQ(u->m_len, 50);
	EXPECT_EQ(mbw::bytes_of(u), b);
	fails = MSFail;
	EXPECT_EQ(m_copyup(u, 190, 11), nullptr);	/* 190 > 200 - 11 */
	EXPECT_EQ(MSFail, fails + 1);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
}

TEST_F(MbufTest, SplitCases)
{
	Bytes b = seq(700);
	/* At the end without a header: null, nothing changed. */
	struct mbuf *m = chain(b, { 100, 200 }, false);
	EXPECT_EQ(m_split(m, 300, M_DONTWAIT), nullptr);
	EXPECT_EQ(lens(m), (std::vector<int>{ 100, 200 }));
	EXPECT_EQ(m_split(m, 301, M_DONTWAIT), nullptr);
	/* At an mbuf boundary without a header: the rest, detached. */
	struct mbuf *t = m_split(m, 100, M_DONTWAIT);
	EXPECT_EQ(lens(m), (std::vector<int>{ 100 }));
	EXPECT_EQ(lens(t), (std::vector<int>{ 200 }));
	m_freem(t);
	m_freem(m);
	/* At the end with a header: an empty header mbuf. */
	m = chain(b, { 100, 200 });
	t = m_split(m, 300, M_DONTWAIT);
	ASSERT_NE(t, nullptr);
	EXPECT_TRUE(t->m_flags & M_PKTHDR);
	EXPECT_EQ(t->m_len, 0);
	EXPECT_EQ(t->m_pkthdr.len, 0);
	EXPECT_EQ(t->m_next, nullptr);
	m_freem(t);
	m_freem(m);
	/* A tail longer than 200 bytes in a plain mbuf: an empty header mbuf before it. */
	m = chain(b, { 10, 224 });
	auto *ifp = reinterpret_cast<struct ifnet *>(&b);
	m->m_pkthdr.rcvif = ifp;
	t = m_split(m, 12, M_DONTWAIT);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->m_len, 0);
	EXPECT_EQ(t->m_data, t->m_pktdat + 200);
	EXPECT_EQ(t->m_pkthdr.rcvif, ifp);
	EXPECT_EQ(t->m_pkthdr.len, 222);
	EXPECT_EQ(lens(t), (std::vector<int>{ 0, 222 }));
	EXPECT_EQ(m->m_pkthdr.len, 12);
	EXPECT_EQ(mbw::bytes_of(t), Bytes(b.begin() + 12, b.begin() + 234));
	m_freem(t);
	m_freem(m);
	/* A cluster is shared; a failed allocation restores the header length. */
	m = chain(b, { 700 });
	t = m_split(m, 300, M_DONTWAIT);
	EXPECT_EQ(t->m_extbuf.eb_nextref, m);
	EXPECT_EQ(t->m_data, m->m_data + 300);
	m_freem(t);
	m_freem(m);
	m = chain(b, { 10, 224 });
	mbw::fail_mbuf_at(1);
	EXPECT_EQ(m_split(m, 12, M_DONTWAIT), nullptr);
	EXPECT_EQ(m->m_pkthdr.len, 234);
	EXPECT_EQ(lens(m), (std::vector<int>{ 10, 224 }));
	m_freem(m);
}

TEST_F(MbufTest, DevgetFrames)
{
	Bytes frame = seq(1500);
	auto *ifp = reinterpret_cast<struct ifnet *>(&frame);
	struct mbuf *m = m_devget(reinterpret_cast<char *>(frame.data()), 60, 0, ifp, nullptr);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(lens(m), (std::vector<int>{ 60 }));
	EXPECT_EQ(m->m_data, m->m_pktdat + max_linkhdr);
	EXPECT_EQ(m->m_pkthdr.len, 60);
	EXPECT_EQ(m->m_pkthdr.rcvif, ifp);
	EXPECT_EQ(m->m_type, MT_DATA);
	m_freem(m);

	m = m_devget(reinterpret_cast<char *>(frame.data()), 1500, 0, ifp, nullptr);
	EXPECT_EQ(lens(m), (std::vector<int>{ 1500 }));
	EXPECT_TRUE(m->m_flags & MB_CLUSTER);
	EXPECT_TRUE(m->m_flags & M_PKTHDR);
	EXPECT_EQ(mbw::bytes_of(m), frame);
	m_freem(m);

	/* 300 bytes: a full header mbuf, then the rest in a plain one. */
	m = m_devget(reinterpret_cast<char *>(frame.data()), 300, 0, ifp, nullptr);
	EXPECT_EQ(lens(m), (std::vector<int>{ 200, 100 }));
	m_freem(m);

	/* A trailer frame: data from offset + 4 to the end, then from the buffer's start. */
	static std::vector<size_t> copies;
	auto copy = [](const void *, void *, size_t n) { copies.push_back(n); };
	copies.clear();
	m = m_devget(reinterpret_cast<char *>(frame.data()), 100, 40, ifp, +copy);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->m_pkthdr.len, 96);
	EXPECT_EQ(copies, (std::vector<size_t>{ 56, 40 }));
	m_freem(m);
	m = m_devget(reinterpret_cast<char *>(frame.data()), 100, 40, ifp, nullptr);
	Bytes want(frame.begin() + 44, frame.begin() + 100);
	want.insert(want.end(), frame.begin(), frame.begin() + 40);
	EXPECT_EQ(mbw::bytes_of(m), want);
	m_freem(m);

	/* A trailer frame shorter than its type and length: dropped, nothing allocated. */
	for (int total : { 0, 1, 3, 4 }) {
		mbw::set_fail([](bool) {
			ADD_FAILURE() << "allocated";
			return false;
		});
		EXPECT_EQ(m_devget(reinterpret_cast<char *>(frame.data()), total, 2, ifp, nullptr),
		    nullptr);
		mbw::set_fail(nullptr);
	}
	/* An empty frame: nothing to hold, nothing allocated (its header mbuf would leak). */
	EXPECT_EQ(m_devget(reinterpret_cast<char *>(frame.data()), 0, 0, ifp, nullptr), nullptr);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
	/* No cluster, no mbuf: nothing left. */
	mbw::fail_cluster_at(0);
	EXPECT_EQ(m_devget(reinterpret_cast<char *>(frame.data()), 1000, 0, ifp, nullptr), nullptr);
	mbw::fail_mbuf_at(1);
	EXPECT_EQ(m_devget(reinterpret_cast<char *>(frame.data()), 300, 0, ifp, nullptr), nullptr);
}

TEST_F(MbufTest, CopybackExtendsAndReports)
{
	/* Past the end: the gap zero-filled, the packet length raised. */
	struct mbuf *m = chain(seq(50), { 50 });
	Bytes d = seq(30, 100);
	EXPECT_EQ(m_copyback(m, 300, 30, d.data()), 0);
	Bytes want = seq(50);
	want.resize(300, 0);
	want.insert(want.end(), d.begin(), d.end());
	EXPECT_EQ(mbw::bytes_of(m), want);
	EXPECT_EQ(m->m_pkthdr.len, 330);
	m_freem(m);

	/* An extension that cannot be allocated: 55, what fitted written, the length true. */
	m = chain(seq(50), { 50 });
	mbw::fail_mbuf_at(0);
	EXPECT_EQ(m_copyback(m, 40, 30, d.data()), 55);
	want = seq(50);
	std::copy(d.begin(), d.begin() + 10, want.begin() + 40);
	EXPECT_EQ(mbw::bytes_of(m), want);
	EXPECT_EQ(m->m_pkthdr.len, 50);
	mbw::fail_mbuf_at(1);
	EXPECT_EQ(m_copyback(m, 500, 10, d.data()), 55);
	EXPECT_EQ(mbw::chain_len(m), 50 + 224);
	EXPECT_EQ(m->m_pkthdr.len, 274);
	m_freem(m);
}

TEST_F(MbufTest, MakewritableLeavesOtherSharersTheOldBytes)
{
	Bytes b = seq(1000);
	struct mbuf *m = chain(b, { 100, 900 }, true, true);
	struct mbuf *other = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	ASSERT_TRUE(m_readonly(m->m_next));
	EXPECT_EQ(m_makewritable(&m, 300, 200, M_DONTWAIT), 0);
	EXPECT_EQ(mbw::bytes_of(m), b);
	EXPECT_EQ(m->m_pkthdr.len, 1000);
	/* The range is private now: writes there stay in this chain. */
	Bytes d(200, 0x5a);
	EXPECT_EQ(m_copyback(m, 300, 200, d.data()), 0);
	EXPECT_EQ(mbw::bytes_of(other), b);
	Bytes want = b;
	std::copy(d.begin(), d.end(), want.begin() + 300);
	EXPECT_EQ(mbw::bytes_of(m), want);
	m_freem(other);
	m_freem(m);

	/* Without clusters the replacement of a cut mbuf's tail is split, never overrun. */
	m = chain(b, { 100, 900 }, true, true);
	other = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	mbw::fail_all_clusters(true);
	EXPECT_EQ(m_makewritable(&m, 150, 850, M_DONTWAIT), 0);
	mbw::fail_all_clusters(false);
	EXPECT_EQ(mbw::bytes_of(m), b);
	EXPECT_EQ(mbw::check_chain(m), "");
	for (struct mbuf *x = m->m_next->m_next; x != nullptr; x = x->m_next)
		EXPECT_FALSE(m_readonly(x));
	EXPECT_EQ(mbw::bytes_of(other), b);
	m_freem(other);
	m_freem(m);

	/* Copy-on-write of the header mbuf's shared cluster: the header moves to the copy. */
	m = chain(b, { 1000 }, true, true);
	m_tag_prepend(m, m_tag_get(4, 0, M_NOSLEEP));
	other = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	struct mbuf *r = m_copyback_cow(m, 0, 10, d.data(), M_DONTWAIT);
	ASSERT_NE(r, nullptr);
	EXPECT_NE(r, m);
	EXPECT_TRUE(r->m_flags & M_PKTHDR);
	EXPECT_NE(m_tag_find(r, 4, nullptr), nullptr);
	EXPECT_EQ(mbw::check_chain(r), "");
	want = b;
	std::copy(d.begin(), d.begin() + 10, want.begin());
	EXPECT_EQ(mbw::bytes_of(r), want);
	EXPECT_EQ(mbw::bytes_of(other), b);
	/* Out of mbufs: the chain is freed. */
	mbw::fail_mbuf_at(0);
	EXPECT_EQ(m_copyback_cow(other, 5, 10, d.data(), M_DONTWAIT), nullptr);
	m_freem(r);
}

// ---- Pools and kern.mbuf ----

TEST_F(MbufTest, ClusterLimitRefusesEvenWaitersAndWarnsOncePerMinute)
{
	pool_cache_invalidate(&mclpool_cache);
	ASSERT_EQ(mclpool.pr_nout, 0u);
	ASSERT_EQ(nmbclusters, 1024);
	std::vector<struct mbuf *> held;
	for (int i = 0; i < 1024; i++) {
		struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		m_clget(m, M_DONTWAIT);
		ASSERT_TRUE(m->m_flags & MB_EXTERNAL) << i;
		held.push_back(m);
	}
	vxhost::set_mono_time(1000, 0);
	vxhost::console_clear();
	struct mbuf *x = m_get(M_DONTWAIT, MT_DATA);
	m_clget(x, M_WAIT);
	EXPECT_FALSE(x->m_flags & MB_EXTERNAL);
	EXPECT_TRUE(vxhost::sleeps().empty());
	const std::string warning = "WARNING: mclpool limit reached; increase NMBCLUSTERS\n";
	EXPECT_EQ(vxhost::console(), warning);
	vxhost::set_mono_time(1059, 0);
	m_clget(x, M_DONTWAIT);
	EXPECT_EQ(vxhost::console(), warning);
	vxhost::set_mono_time(1060, 0);
	m_clget(x, M_WAIT);
	EXPECT_EQ(vxhost::console(), warning + warning);
	EXPECT_FALSE(x->m_flags & MB_EXTERNAL);
	(void)m_free(x);
	for (auto *m : held)
		(void)m_free(m);
	pool_cache_invalidate(&mclpool_cache);
	EXPECT_EQ(mclpool.pr_nout, 0u);
}

struct MbufSysctl : MbufTest {
	static void SetUpTestSuite()
	{
		mbw::start();
		curlwp = test_lwp();
		sysctl_init();
		curlwp = nullptr;
	}
	static int req(int leaf, void *old, size_t *oldlen, const void *nw = nullptr,
	    size_t newlen = 0)
	{
		int name[3] = { CTL_KERN, KERN_MBUF, leaf };
		return old_sysctl(name, 3, old, oldlen, nw, newlen, nullptr);
	}
	static int read(int leaf)
	{
		int v = -1;
		size_t len = sizeof v;
		EXPECT_EQ(req(leaf, &v, &len), 0);
		EXPECT_EQ(len, sizeof v);
		return v;
	}
	static int write(int leaf, int v) { return req(leaf, nullptr, nullptr, &v, sizeof v); }
};

TEST_F(MbufSysctl, Leaves)
{
	EXPECT_EQ(read(MBUF_MSIZE), 256);
	EXPECT_EQ(read(MBUF_MCLBYTES), 2048);
	EXPECT_EQ(read(MBUF_NMBCLUSTERS), 1024);
	EXPECT_EQ(read(MBUF_MBLOWAT), 16);
	EXPECT_EQ(read(MBUF_MCLLOWAT), 8);
	EXPECT_EQ(mbpool.pr_minitems, 16u);
	EXPECT_EQ(mclpool.pr_minitems, 8u);
	EXPECT_EQ(msize, 256);
	EXPECT_EQ(mclbytes, 2048);

	size_t len = 0;
	EXPECT_EQ(req(MBUF_STATS, nullptr, &len), 0);
	EXPECT_EQ(len, 540u);
	struct mbstat st;
	len = sizeof st;
	mbstat.m_drain = 77;
	EXPECT_EQ(req(MBUF_STATS, &st, &len), 0);
	EXPECT_EQ(st.m_drain, 77u);
	mbstat.m_drain = 0;

	/* Low-water marks: the variable and the pool's; negative values refused. */
	EXPECT_EQ(write(MBUF_MBLOWAT, -1), 22);
	EXPECT_EQ(read(MBUF_MBLOWAT), 16);
	EXPECT_EQ(write(MBUF_MBLOWAT, 32), 0);
	EXPECT_EQ(mblowat, 32);
	EXPECT_EQ(mbpool.pr_minitems, 32u);
	EXPECT_EQ(write(MBUF_MBLOWAT, 16), 0);
	EXPECT_EQ(write(MBUF_MCLLOWAT, 12), 0);
	EXPECT_EQ(mclpool.pr_minitems, 12u);
	EXPECT_EQ(write(MBUF_MCLLOWAT, 8), 0);

	/* Read-only leaves, other numbers. */
	EXPECT_NE(write(MBUF_MSIZE, 512), 0);
	EXPECT_EQ(read(MBUF_MSIZE), 256);
	struct sysctlnode node{};
	node.sysctl_num = 7;
	size_t l = 0;
	EXPECT_EQ(kern_mbuf_sysctl(nullptr, 0, nullptr, &l, nullptr, 0, nullptr, nullptr, &node),
	    45);
}

TEST_F(MbufSysctl, NmbclustersOnlyGrowsAndLetsAllocationGoOn)
{
	EXPECT_EQ(write(MBUF_NMBCLUSTERS, 1023), 22);
	EXPECT_EQ(write(MBUF_NMBCLUSTERS, -1), 22);
	EXPECT_EQ(read(MBUF_NMBCLUSTERS), 1024);

	pool_cache_invalidate(&mclpool_cache);
	std::vector<struct mbuf *> held;
	for (int i = 0; i < 1024; i++) {
		struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		m_clget(m, M_DONTWAIT);
		held.push_back(m);
	}
	struct mbuf *x = m_get(M_DONTWAIT, MT_DATA);
	m_clget(x, M_DONTWAIT);
	EXPECT_FALSE(x->m_flags & MB_EXTERNAL);
	EXPECT_EQ(write(MBUF_NMBCLUSTERS, 1026), 0);
	EXPECT_EQ(mclpool.pr_hardlimit, 1026u);
	EXPECT_EQ(mclpool.pr_hardlimit_warning,
	    std::string("WARNING: mclpool limit reached; increase NMBCLUSTERS"));
	EXPECT_EQ(mclpool.pr_hardlimit_ratecap.tv_sec, 60);
	m_clget(x, M_DONTWAIT);
	EXPECT_TRUE(x->m_flags & MB_EXTERNAL);
	(void)m_free(x);
	for (auto *m : held)
		(void)m_free(m);
	pool_cache_invalidate(&mclpool_cache);
}

} // namespace
