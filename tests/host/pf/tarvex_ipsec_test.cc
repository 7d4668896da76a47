// The IKE proxy over a map rule: the ESP session and entry an inside host's exchange opens,
// the refusal of a second host towards the same peer, and inbound IKE told apart by cookies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_ipsec.h"

using namespace vx;

namespace {

constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kHostA = 0x0a000005, kHostB = 0x0a000006, kPeer = 0x0a010009, kMapped = 0xc0000207;
const std::string kI1(8, '\x11'), kI2(8, '\x22'), kR1(8, '\x33'), kR2(8, '\x44'), kZero(8, '\0');

/* An IKE datagram, port 500 both ends: cookies, then the rest of a header. */
std::vector<uint8_t>
ike(uint32_t src, uint32_t dst, const std::string &icookie, const std::string &rcookie, size_t len = 28)
{
	std::string p = icookie + rcookie + std::string(12, '\x01');
	p.resize(len);
	auto b = pfx::udp4(src, dst, 500, 500, p.size());
	::memcpy(b.data() + natfx::l4off(b) + 8, p.data(), p.size());
	pfx::fix_l4(b);
	return b;
}

std::vector<uint8_t>
esp(uint32_t src, uint32_t dst)
{
	std::vector<uint8_t> b(20 + 16, 0);
	b[0] = 0x45;
	b[3] = (uint8_t)b.size();
	b[8] = 64;
	b[9] = 50;
	for (int i = 0; i < 4; i++) {
		b[12 + i] = (uint8_t)(src >> (24 - 8 * i));
		b[16 + i] = (uint8_t)(dst >> (24 - 8 * i));
	}
	b[23] = 0x42;	/* the SPI */
	b[27] = 1;	/* the sequence number */
	natfx::ip_fix(b);
	return b;
}

size_t
count_p(uint8_t p)
{
	size_t n = 0;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		n += s->nat_p == p;
	return n;
}

ipstate *
esp_state()
{
	for (ipstate *is = ips_list; is != nullptr; is = is->is_next)
		if (is->is_p == 50)
			return is;
	return nullptr;
}

nat_session *
ike_session(uint32_t inside)
{
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		if (s->nat_aps != nullptr && s->nat_inip[0] == htonl(inside))
			return s;
	return nullptr;
}

class Ipsec : public ::testing::Test {
protected:
	void SetUp() override
	{
		natfx::start();
		auto *r = natfx::rule(NAT_MAP, kIn, kIn24, kMapped, kAll, IPN_UDP);
		::strcpy(r->in_plabel, "ipsec");
		r->in_p = IPPROTO_UDP;
		r->in_tuc.tc_dport.pc_p1 = htons(500);
		ASSERT_EQ(natfx::add(r), 0);
		auto o = natfx::out(ike(kHostA, kPeer, kI1, kZero));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(natfx::src(o), kMapped);
	}
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
		EXPECT_EQ(ap_sess_list, nullptr);
	}
	/* Where an inbound IKE datagram from the peer ends up (0: dropped). */
	static uint32_t delivered(const std::vector<uint8_t> &b)
	{
		auto i = natfx::in(b);
		return i.empty() ? 0 : natfx::dst(i);
	}
};

/* The first IKE datagram opens ESP both ways through the same outside address. */
TEST_F(Ipsec, EspOpened)
{
	ASSERT_NE(ike_session(kHostA), nullptr);
	EXPECT_EQ(count_p(50), 1u);
	ipstate *is = esp_state();
	ASSERT_NE(is, nullptr);
	auto *d = static_cast<ipsec_session_data *>(ike_session(kHostA)->nat_aps->aps_data);
	EXPECT_EQ(d->ipsc_state, is);
	EXPECT_EQ(d->ipsc_rckset, 0);
	for (int round = 0; round < 2; round++) {
		auto o = natfx::out(esp(kHostA, kPeer));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(natfx::src(o), kMapped);
		EXPECT_EQ(natfx::dst(o), kPeer);
		auto i = natfx::in(esp(kPeer, kMapped));
		ASSERT_FALSE(i.empty());
		EXPECT_EQ(natfx::dst(i), kHostA);
	}
	/* Later IKE keeps them; no second ESP session. */
	ASSERT_FALSE(natfx::out(ike(kHostA, kPeer, kI1, kR1)).empty());
	EXPECT_EQ(count_p(50), 1u);
	EXPECT_EQ(esp_state(), is);
}

/* A second inside host towards the same peer is refused while the first one's ESP lives. */
TEST_F(Ipsec, SecondHostRefused)
{
	const size_t before = natfx::sessions();
	auto o = natfx::out(ike(kHostB, kPeer, kI2, kZero));
	EXPECT_EQ(ike_session(kHostB), nullptr);
	EXPECT_EQ(natfx::sessions(), before);
	EXPECT_EQ(count_p(50), 1u);
	/* Another peer is fine. */
	ASSERT_FALSE(natfx::out(ike(kHostB, kPeer + 1, kI2, kZero)).empty());
	EXPECT_NE(ike_session(kHostB), nullptr);
	EXPECT_EQ(count_p(50), 2u);
}

/* Inbound IKE finds its session by the cookies; the first responder cookie is kept. */
TEST_F(Ipsec, Cookies)
{
	struct Row {
		const char *name;
		std::string ic, rc;
		size_t len;
		bool reaches;
	} rows[] = {
		{"other initiator cookie", kI2, kR1, 28, false},
		{"first responder cookie", kI1, kR1, 28, true},
		{"same again", kI1, kR1, 28, true},
		{"another responder cookie", kI1, kR2, 28, false},
		{"no responder cookie once known", kI1, kZero, 28, false},
		{"8 payload bytes", kI1, kR1, 8, false},
		{"15 payload bytes", kI1, kR1, 15, false},
		{"16 payload bytes", kI1, kR1, 16, true},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(delivered(ike(kPeer, kMapped, r.ic, r.rc, r.len)) == kHostA, r.reaches);
	}
	auto *d = static_cast<ipsec_session_data *>(ike_session(kHostA)->nat_aps->aps_data);
	EXPECT_EQ(d->ipsc_rckset, 1);
	EXPECT_EQ(std::string((const char *)d->ipsc_rcookie, 8), kR1);
}

/* The IKE session ends: its ESP entry goes at the next pass, the ESP session runs on. */
TEST_F(Ipsec, IkeSessionEnds)
{
	ASSERT_NE(esp_state(), nullptr);
	const uint32_t rules = nat_stats.ns_rules;
	nat_destroy(ike_session(kHostA), 0);
	EXPECT_NE(esp_state(), nullptr);
	fr_ticks++;
	fr_timeoutstate();
	EXPECT_EQ(esp_state(), nullptr);
	ASSERT_EQ(count_p(50), 1u);
	auto o = natfx::out(esp(kHostA, kPeer));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), kMapped);
	EXPECT_EQ(nat_stats.ns_rules, rules);
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		if (s->nat_p == 50) {
			nat_destroy(s, 0);
			break;
		}
	EXPECT_EQ(nat_stats.ns_rules, rules - 1);
}

/* The ESP session's queues live twice the proxy queue's lifetime, given in seconds. */
TEST_F(Ipsec, Queues)
{
	ASSERT_NE(ipsec_nat_queue, nullptr);
	ASSERT_NE(ipsec_state_queue, nullptr);
	EXPECT_EQ(ipsec_nat_queue->ifq_ttl, 120u);
	EXPECT_NE(ipsec_nat_queue->ifq_flags & QZTQ_FIXED, 0u);
	EXPECT_NE(ipsec_state_queue->ifq_flags & QZTQ_FIXED, 0u);
	nat_session *e = nullptr;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		if (s->nat_p == 50)
			e = s;
	ASSERT_NE(e, nullptr);
	ASSERT_NE(e->nat_tqe.tqe_ifq, nullptr);
	EXPECT_EQ(e->nat_tqe.tqe_ifq->ifq_ttl, 480u);
	EXPECT_EQ(esp_state()->is_sti.tqe_ifq, ipsec_state_queue);
}

}  // namespace
