// The application-proxy framework over NAT: a test proxy registered at run time that grows
// chosen segments, the sequence repair that follows, actions, lookup and control.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex_proxy.h"

using namespace vx;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kClient = 0x0a000005, kServer = 0x0a010009, kOutside = 0x0a010001;
constexpr uint16_t kCport = 5000, kSport = 21;

int g_dels, g_ctls;
void *g_ctl_kept;

/* Appends n bytes to the packet's payload, as a rewrite that lengthens it would. */
int
grow(struct fr_pktinfo *pi, int n)
{
	auto *ip = reinterpret_cast<struct vx::ip *>(pi->pk_ip);
	char pad[16];
	::memset(pad, '+', sizeof(pad));
	if (m_copyback(pi->pk_m, pi->pk_ipoff + ip->ip_len, n, pad) != 0)
		return 0;
	ip->ip_len = (uint16_t)(ip->ip_len + n);
	pi->pk_dlen += n;
	pi->pk_plen += n;
	return n & 0xffff;
}

/* The payload's first four bytes choose what the proxy does. */
int
act(struct fr_pktinfo *pi)
{
	const int th = pi->pk_proto == IPPROTO_TCP ? ((uint8_t)pi->pk_dp[12] >> 4) * 4 : 8;
	if (pi->pk_dlen < th + 4)
		return 0;
	const char *p = pi->pk_dp + th;
	if (::memcmp(p, "GROW", 4) == 0)
		return grow(pi, 5);
	if (::memcmp(p, "IN+3", 4) == 0)
		return grow(pi, 3);
	if (::memcmp(p, "DROP", 4) == 0)
		return AP_ACT_DROP;
	if (::memcmp(p, "DETA", 4) == 0)
		return AP_ACT_DETACH;
	if (::memcmp(p, "ODD!", 4) == 0) {
		(void)grow(pi, 2);
		return 0x30002;
	}
	if (::memcmp(p, "FLIP", 4) == 0) {
		pi->pk_dp[th] = 'f';
		return 0;
	}
	return 0;
}

int test_out(struct fr_pktinfo *pi, struct ap_session *, struct nat_session *) { return act(pi); }
int test_in(struct fr_pktinfo *pi, struct ap_session *, struct nat_session *) { return act(pi); }
void test_del(struct ap_session *) { g_dels++; }

int
test_ctl(struct ap_proxy *, struct proxy_ctl_record *c)
{
	g_ctls++;
	if (c->apc_dsize >= 4 && ::memcmp(c->apc_data, "KEEP", 4) == 0) {
		g_ctl_kept = c->apc_data;
		c->apc_data = nullptr;
	}
	return c->apc_cmd == 99 ? EINVAL : 0;
}

struct ap_proxy g_tcp = {nullptr, "grow", IPPROTO_TCP, 0, 0, nullptr, nullptr, nullptr, test_del,
    test_in, test_out, nullptr, test_ctl};
struct ap_proxy g_udp = {nullptr, "ugrow", IPPROTO_UDP, 0, 0, nullptr, nullptr, nullptr, nullptr,
    test_in, test_out, nullptr, nullptr};

uint32_t get32(const uint8_t *p) { return (uint32_t)inetfx::get16(p) << 16 | inetfx::get16(p + 2); }
uint32_t seq_of(const std::vector<uint8_t> &b) { return get32(b.data() + natfx::l4off(b) + 4); }
uint32_t ack_of(const std::vector<uint8_t> &b) { return get32(b.data() + natfx::l4off(b) + 8); }
size_t payload_of(const std::vector<uint8_t> &b)
{
	const size_t off = natfx::l4off(b);
	return b.size() - off - (size_t)(b[off + 12] >> 4) * 4;
}

/* A TCP segment with the given payload text (padded with dots to len). */
std::vector<uint8_t>
seg(uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, uint8_t flags, uint32_t seq, uint32_t ack,
    const char *text = "", size_t len = 0)
{
	const size_t n = std::max(len, ::strlen(text));
	auto b = pfx::tcp4(src, dst, sp, dp, flags, seq, ack, n);
	const size_t off = natfx::l4off(b) + 20;
	::memset(b.data() + off, '.', n);
	::memcpy(b.data() + off, text, ::strlen(text));
	pfx::fix_l4(b);
	return b;
}

class Proxy : public ::testing::Test {
protected:
	void SetUp() override
	{
		natfx::start();
		g_dels = g_ctls = 0;
		g_ctl_kept = nullptr;
		g_tcp.apr_ref = g_udp.apr_ref = 0;
		g_tcp.apr_flags = g_udp.apr_flags = 0;
		ASSERT_EQ(appr_add(&g_tcp), 0);
		ASSERT_EQ(appr_add(&g_udp), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
		(void)appr_del(&g_tcp);
		(void)appr_del(&g_udp);
		EXPECT_EQ(ap_proxylist, nullptr);
	}

	/* A map of the inside to tx1's address naming the proxy for port 21. */
	void map(const char *label = "grow", uint32_t proto = IPPROTO_TCP, uint32_t flags = IPN_TCP)
	{
		auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0, kAll, flags);
		::strcpy(r->in_plabel, label);
		r->in_p = proto;
		r->in_tuc.tc_dport.pc_p1 = htons(kSport);
		ASSERT_EQ(natfx::add(r), 0);
	}

	/* The handshake of a connection from the client, its translated port returned. */
	uint16_t open(uint32_t iss, uint32_t irs)
	{
		auto o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x02, iss, 0));
		EXPECT_FALSE(o.empty());
		if (o.empty())
			return 0;
		const uint16_t port = natfx::sport(o);
		EXPECT_FALSE(natfx::in(seg(kServer, kOutside, kSport, port, 0x12, irs, iss + 1)).empty());
		EXPECT_NE(nat_instances, nullptr);
		if (nat_instances != nullptr) {
			EXPECT_NE(nat_instances->nat_aps, nullptr);
		}
		return port;
	}
};

/*
 * +5 bytes on an outbound segment: what the client sends after it leaves 5 higher, the
 * server's acknowledgements beyond it arrive 5 lower, earlier ones untouched; the same
 * where the client's numbers cross 2^32.
 */
TEST_F(Proxy, OutboundGrowthShiftsLaterSequenceNumbersAndAcknowledgements)
{
	map();
	for (uint32_t iss : {1000u, 0xfffffff0u}) {
		SCOPED_TRACE(iss);
		const uint32_t c = iss + 1;
		const uint16_t port = open(iss, 7000);
		auto o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, c, 7001, "GROW", 10));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(payload_of(o), 15u);
		EXPECT_EQ(seq_of(o), c);
		EXPECT_TRUE(natfx::l4_ok(o));
		o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, c + 10, 7001, "more"));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(seq_of(o), c + 15);
		EXPECT_TRUE(natfx::l4_ok(o));
		/* The grown segment sent again grows again, at the same place, counted once. */
		o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, c, 7001, "GROW", 10));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(seq_of(o), c);
		EXPECT_EQ(payload_of(o), 15u);
		o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, c + 14, 7001, "late"));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(seq_of(o), c + 19);
		/* The server acknowledges part of the grown segment, then all of it and more. */
		struct { uint32_t wire, want; } acks[] = {{c + 5, c + 5}, {c + 15, c + 10}, {c + 19, c + 14}};
		for (auto a : acks) {
			auto i = natfx::in(seg(kServer, kOutside, kSport, port, 0x10, 7001, a.wire));
			ASSERT_FALSE(i.empty());
			EXPECT_EQ(ack_of(i), a.want);
			EXPECT_EQ(natfx::dst(i), kClient);
			EXPECT_TRUE(natfx::l4_ok(i));
		}
		EXPECT_EQ(natfx::flush(0), 1);
	}
}

/*
 * Two outbound changes: a segment sent again from between them keeps the first offset,
 * and the server's acknowledgements of that part go back by it alone.
 */
TEST_F(Proxy, OutboundRetransmissionBetweenTwoChanges)
{
	map();
	const uint16_t port = open(1000, 7000);
	const uint32_t c = 1001;
	struct Step {
		bool out;
		uint32_t seq;
		const char *text;
		size_t len;
		uint32_t want_seq;
		size_t want_len;
	} steps[] = {
		{true, c, "GROW", 10, c, 15},		/* first change, +5 */
		{true, c + 10, "data", 4, c + 15, 4},
		{true, c + 14, "GROW", 10, c + 19, 15},	/* second change, +10 in all */
		{true, c + 10, "data", 4, c + 15, 4},	/* sent again from between the two */
		{true, c + 14, "GROW", 10, c + 19, 15},	/* the second change sent again */
		{true, c + 24, "tail", 4, c + 34, 4},
		{false, c + 19, "", 0, c + 14, 0},	/* acknowledgements: between the two */
		{false, c + 38, "", 0, c + 28, 0},	/* and beyond both */
	};
	for (const Step &r : steps) {
		SCOPED_TRACE(r.seq);
		if (!r.out) {
			auto i = natfx::in(seg(kServer, kOutside, kSport, port, 0x10, 7001, r.seq));
			ASSERT_FALSE(i.empty());
			EXPECT_EQ(ack_of(i), r.want_seq);
			EXPECT_TRUE(natfx::l4_ok(i));
			continue;
		}
		auto o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, r.seq, 7001, r.text, r.len));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(seq_of(o), r.want_seq);
		EXPECT_EQ(payload_of(o), r.want_len);
		EXPECT_TRUE(natfx::l4_ok(o));
	}
}

/*
 * Two inbound changes: the second is kept in the other slot. The segment right after the
 * first change arrives shifted by it; a retransmission between the changes keeps the first
 * offset, a segment beyond the second gets both; the client's acknowledgements go back
 * through both.
 */
TEST_F(Proxy, InboundChangesUseTheOtherSlot)
{
	map();
	const uint16_t port = open(1000, 5000);
	const uint32_t s = 5001;
	/* Inbound segments (seq, text, length -> seq and length delivered) and the client's
	 * acknowledgements in between (ack sent -> ack the server gets). */
	struct Step {
		bool in;
		uint32_t seq;
		const char *text;
		size_t len;
		uint32_t want_seq;
		size_t want_len;
	} steps[] = {
		{true, s, "IN+3", 10, s, 13},		/* first change, +3 */
		{true, s + 10, "data", 4, s + 13, 4},	/* right after it */
		{false, s + 13, "", 0, s + 10, 0},
		{true, s + 14, "IN+3", 10, s + 17, 13},	/* second change, +6 in all */
		{true, s + 10, "data", 4, s + 13, 4},	/* a retransmission between the two */
		{true, s + 14, "IN+3", 10, s + 17, 13},	/* the second change sent again */
		{true, s + 24, "tail", 4, s + 30, 4},	/* beyond the second */
		{false, s + 34, "", 0, s + 28, 0},
	};
	for (const Step &r : steps) {
		SCOPED_TRACE(r.seq);
		if (!r.in) {
			auto o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x10, 1001, r.seq));
			ASSERT_FALSE(o.empty());
			EXPECT_EQ(ack_of(o), r.want_seq);
			EXPECT_TRUE(natfx::l4_ok(o));
			continue;
		}
		auto i = natfx::in(seg(kServer, kOutside, kSport, port, 0x18, r.seq, 1001, r.text, r.len));
		ASSERT_FALSE(i.empty());
		EXPECT_EQ(seq_of(i), r.want_seq);
		EXPECT_EQ(payload_of(i), r.want_len);
		EXPECT_TRUE(natfx::l4_ok(i));
	}
}

/* Drop, detach (the session ends once, NAT goes on without it), and an undefined action. */
TEST_F(Proxy, ActionsDropDetachAndUndefined)
{
	map();
	const uint16_t port = open(1000, 7000);
	EXPECT_TRUE(natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, 1001, 7001, "DROP")).empty());
	/* Undefined action: the packet goes on as the proxy left it, no offset recorded. */
	auto o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, 1001, 7001, "ODD!"));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(payload_of(o), 6u);
	o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, 1005, 7001, "next"));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(seq_of(o), 1005u);
	EXPECT_EQ(natfx::in(seg(kServer, kOutside, kSport, port, 0x18, 7001, 1005, "DETA")).size(), 0u);
	EXPECT_EQ(g_dels, 1);
	ASSERT_NE(nat_instances, nullptr);
	EXPECT_EQ(nat_instances->nat_aps, nullptr);
	EXPECT_EQ(ap_sess_list, nullptr);
	/* Plain NAT from here: a "GROW" leaves as it is, still translated. */
	o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x18, 1009, 7005, "GROW"));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(payload_of(o), 4u);
	EXPECT_EQ(natfx::src(o), kOutside);
	EXPECT_EQ(g_tcp.apr_ref, 1);	/* the rule's own */
	EXPECT_EQ(natfx::flush(0), 1);
	EXPECT_EQ(g_dels, 1);
}

/* A bad inbound sum is dropped and counted; a UDP datagram without sum keeps none. */
TEST_F(Proxy, InboundBadSumAndUdpWithoutSum)
{
	map();
	const uint16_t port = open(1000, 7000);
	auto bad = seg(kServer, kOutside, kSport, port, 0x18, 7001, 1001, "data");
	bad[natfx::l4off(bad) + 16] ^= 0x55;
	const uint32_t before = frstats[0].fs[FRS_BADTCPSUM];
	EXPECT_TRUE(natfx::in(bad).empty());
	EXPECT_EQ(frstats[0].fs[FRS_BADTCPSUM], before + 1);
	EXPECT_EQ(natfx::flush(1), 1);
	EXPECT_EQ(natfx::flush(0), 1);

	map("ugrow", IPPROTO_UDP, IPN_UDP);
	for (bool sum : {false, true}) {
		auto u = pfx::udp4(kClient, kServer, kCport, kSport, 8);
		::memcpy(u.data() + natfx::l4off(u) + 8, "FLIP", 4);
		pfx::fix_l4(u);
		if (!sum)
			u[natfx::l4off(u) + 6] = u[natfx::l4off(u) + 7] = 0;
		auto o = natfx::out(u);
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(o[natfx::l4off(o) + 8], 'f');
		if (sum) {
			EXPECT_TRUE(natfx::l4_ok(o));
		} else {
			EXPECT_EQ(inetfx::get16(o.data() + natfx::l4off(o) + 6), 0);
		}
	}
}

/* Registration, lookup over 16 characters, removal in use, and what appr_ok makes of it. */
TEST_F(Proxy, RegistrationLookupAndRemovalInUse)
{
	struct ap_proxy dup = g_tcp;
	dup.apr_next = nullptr;
	EXPECT_EQ(appr_add(&dup), -1);
	struct ap_proxy longname = {nullptr, "", IPPROTO_TCP, 0, 0, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr};
	::memcpy(longname.apr_label, "sixteen-chars-ab", 16);	/* no terminator */
	ASSERT_EQ(appr_add(&longname), 0);
	EXPECT_EQ(appr_lookup(IPPROTO_TCP, "sixteen-chars-abc"), &longname);
	EXPECT_EQ(appr_lookup(IPPROTO_UDP, "sixteen-chars-ab"), nullptr);
	EXPECT_EQ(longname.apr_ref, 1);
	appr_free(&longname);
	EXPECT_EQ(appr_del(&longname), 0);
	EXPECT_EQ(appr_del(&longname), -1);

	map();
	EXPECT_EQ(g_tcp.apr_ref, 1);
	EXPECT_EQ(appr_del(&g_tcp), 1);
	EXPECT_NE(g_tcp.apr_flags & AP_DELETED, 0u);
	/* The rule's proxy may serve no new connection: the rule is passed over. */
	auto o = natfx::out(seg(kClient, kServer, kCport, kSport, 0x02, 1000, 0));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), kClient);
	EXPECT_EQ(nat_instances, nullptr);
	EXPECT_EQ(natfx::flush(1), 1);
	EXPECT_EQ(g_tcp.apr_ref, 0);
	g_tcp.apr_flags = 0;
	ASSERT_EQ(appr_add(&g_tcp), 0);
}

/* Proxy control: unknown label, a proxy without control, data handed over or kept. */
TEST_F(Proxy, ControlCommand)
{
	auto *area = static_cast<char *>(vxhost::user_low(8));
	::memcpy(area, "KEEPdata", 8);
	auto rec = [&](const char *label, uint8_t p, uint32_t cmd, uint32_t size) {
		std::vector<char> r(PROXY_CTL_RECLEN, 0);
		::strncpy(r.data(), label, 16);
		r[16] = (char)p;
		::memcpy(r.data() + 24, &cmd, 4);
		const uint32_t a = (uint32_t)vxhost::uaddr(area);
		::memcpy(r.data() + 28, &a, 4);
		::memcpy(r.data() + 32, &size, 4);
		return r;
	};
	auto r = rec("nothing", IPPROTO_TCP, 0, 0);
	EXPECT_EQ(natfx::ioctl(SIOCPROXY, r.data()), ESRCH);
	r = rec("ugrow", IPPROTO_UDP, 0, 0);
	EXPECT_EQ(natfx::ioctl(SIOCPROXY, r.data()), ENXIO);
	area[0] = 'k';
	r = rec("grow", IPPROTO_TCP, 99, 8);
	EXPECT_EQ(natfx::ioctl(SIOCPROXY, r.data()), EINVAL);
	EXPECT_EQ(g_ctls, 1);
	r = rec("grow", IPPROTO_TCP, 0, 1u << 30);
	EXPECT_EQ(natfx::ioctl(SIOCPROXY, r.data()), ENOMEM);
	area[0] = 'K';
	r = rec("grow", IPPROTO_TCP, 0, 8);
	EXPECT_EQ(natfx::ioctl(SIOCPROXY, r.data()), 0);
	ASSERT_NE(g_ctl_kept, nullptr);
	EXPECT_EQ(::memcmp(g_ctl_kept, "KEEPdata", 8), 0);
	free(g_ctl_kept, M_TEMP);
	/* The lookups of the control command keep their references. */
	g_tcp.apr_ref = g_udp.apr_ref = 0;
}

/* A rewrite may not push a stream's offset out of 16 bits. */
TEST_F(Proxy, OffsetLimit)
{
	struct ap_session aps;
	::memset(&aps, 0, sizeof(aps));
	struct fr_pktinfo pi;
	::memset(&pi, 0, sizeof(pi));
	pi.pk_out = 1;
	aps.aps_seqoff[0] = 32760;
	EXPECT_TRUE(appr_canadjust(&pi, &aps, 7));
	EXPECT_FALSE(appr_canadjust(&pi, &aps, 8));
	EXPECT_TRUE(appr_canadjust(&pi, &aps, -30000));
	pi.pk_out = 0;
	aps.aps_ackoff[1] = -32768;
	EXPECT_FALSE(appr_canadjust(&pi, &aps, -1));
	EXPECT_TRUE(appr_canadjust(&pi, &aps, 1));
}

} // namespace
