// Seeded runs of TCP, UDP, ICMP and GRE flows through keep-state rules, with wildcard
// entries and their copies, ICMP errors quoting earlier packets, rule maxima, flushes,
// removals and the clock. After every step the table's invariants hold and every rule's
// references are the list's plus one per entry made with it; at the end nothing is left.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "tarvex_state_check.h"
#include "kern/errno.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_state.h"

using namespace vx;

namespace {

constexpr uint32_t INSIDE[3] = {0x0a010001, 0x0a010002, 0x0a010003};
constexpr uint32_t OUTSIDE[3] = {0x0b000001, 0x0b000002, 0x0b000003};

class TarvexStateOracle : public ::testing::TestWithParam<int> {
protected:
	void SetUp() override
	{
		pfx::start();
		// A small table, so the limit is within reach: the addresses and ports below allow 3 * 3 *
		// 4 * 2 = 72 different TCP flows and as many for UDP.
		fr_statemax = 48;
		ASSERT_EQ(pfx::enable(true), 0);
	}
	void TearDown() override
	{
		fr_statemax = 4013;
		pfx::finish();
	}
};

std::vector<uint8_t>
gre4(uint32_t src, uint32_t dst, uint16_t call)
{
	inetfx::Dgram d;
	d.src = src;
	d.dst = dst;
	d.proto = 47;
	// An enhanced GRE header as PPTP uses it: key bit, version 1, protocol 0x880b; the call number
	// goes in bytes 6 and 7.
	d.payload = {0x20, 0x01, 0x88, 0x0b, 0, 0, 0, 0};
	inetfx::put16(&d.payload[6], call);
	return inetfx::build(d);
}

/* The rules' references: one from its list, one per entry it made (the table's). */
void
expect_refs(const std::vector<fr_rule *> &rules, int seed, int step)
{
	for (fr_rule *r : rules) {
		int n = 0;
		for (ipstate *is = ips_list; is != nullptr; is = is->is_next)
			n += is->is_rule == r;
		ASSERT_EQ(r->rl_statecnt, n) << "seed " << seed << " step " << step;
		ASSERT_EQ(r->rl_refcnt, 1 + n) << "seed " << seed << " step " << step;
	}
}

TEST_P(TarvexStateOracle, Invariants)
{
	const int seed = GetParam();
	// The generator's sequence is fixed by the C++ standard, and failures print the seed and step,
	// so a failing run can be repeated.
	std::mt19937 g((uint32_t)seed);
	// Inbound packets have no pass rule, so they get in through an entry or not at all.
	pfx::add_rule(FR_BLOCK | FR_INQUE);
	pfx::Rule *tcp = pfx::rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE | FR_QUICK);
	tcp->r.rl_statemax = 6;
	tcp->d.id_val.im_proto = 6;
	tcp->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, tcp), 0);
	pfx::Rule *udp = pfx::rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE | FR_QUICK);
	udp->r.rl_age[1] = 5;	/* the answers' own queue */
	udp->d.id_val.im_proto = 17;
	udp->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, udp), 0);
	// Without a protocol this rule takes what the two quick rules above do not, here ICMP and GRE.
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE);
	// The loaded outbound rules in order: TCP, UDP, the rest. No step removes a rule, so the
	// pointers stay good for the whole run.
	std::vector<fr_rule *> rules;
	for (fr_rule *r = tarvex[1][0]; r != nullptr; r = r->rl_next)
		rules.push_back(r);
	ASSERT_EQ(rules.size(), 3u);

	std::vector<std::vector<uint8_t>> sent;
	auto *sv = vxhost::user_new<ipstate_saved>();
	auto *so = pfx::obj(sv, sizeof(*sv), QZTOBJ_STATESAVE);
	auto *rec = vxhost::user_new<ipstate>();
	auto *ro = pfx::obj(rec, sizeof(*rec), QZTOBJ_STATE);
	int copies = 0, errors = 0;
	// Plain ACK stands three times to make it more frequent; elements are one byte, so sizeof is
	// also their number.
	static const uint8_t flags[] = {0x02, 0x12, 0x10, 0x18, 0x11, 0x14, 0x04, 0x01, 0x10, 0x10};
	for (int step = 0; step < 3000; step++) {
		const int f = (int)(g() % 3);
		const bool out = g() % 2 == 0;
		const uint32_t a = INSIDE[f], b = OUTSIDE[g() % 3];
		const uint16_t pa = (uint16_t)(2000 + g() % 4), pb = (uint16_t)(g() % 2 ? 80 : 53);
		std::vector<uint8_t> pkt;
		switch (g() % 12) {
		case 0: case 1: case 2: case 3: {
			const uint8_t fl = flags[g() % sizeof(flags)];
			const uint32_t seq = g() % 4096, ack = g() % 4096;
			pkt = out ? pfx::tcp4(a, b, pa, pb, fl, seq, ack, g() % 3)
			    : pfx::tcp4(b, a, pb, pa, fl, seq, ack, g() % 3);
			break;
		}
		case 4: case 5:
			pkt = out ? pfx::udp4(a, b, pa, pb) : pfx::udp4(b, a, pb, pa);
			break;
		case 6: {
			const uint8_t type = g() % 2 ? 8 : 0;
			pkt = out ? pfx::echo4(a, b, type, (uint16_t)(g() % 3))
			    : pfx::echo4(b, a, type, (uint16_t)(g() % 3));
			break;
		}
		case 7:
			pkt = out ? gre4(a, b, (uint16_t)(g() % 2)) : gre4(b, a, (uint16_t)(g() % 2));
			break;
		case 8:
			// Until something has been sent there is nothing to quote; pkt then stays empty and
			// the step sends no packet.
			if (!sent.empty()) {
				const auto &q = sent[g() % sent.size()];
				uint32_t qs, qd;
				memcpy(&qs, &q[12], 4);
				memcpy(&qd, &q[16], 4);
				pkt = pfx::icmperr4(g() % 2 ? ntohl(qd) : 0x0c000001, ntohl(qs), q, 28,
				    g() % 2 ? 3 : 11);
			}
			break;
		case 9: {
			const int what = (int)(g() % 4);
			if (what == 0) {
				pfx::ticks(1 + (int)(g() % 20));
			} else if (what == 1) {
				// The clock jumps by up to 2999 half-seconds and then one timer run has to deal
				// with everything that fell due at once.
				fr_ticks += g() % 3000;
				pfx::ticks(1);
			} else if (what == 2) {
				int cls = (int)(g() % 2);
				ASSERT_EQ(pfx::ioctl(QZTIOC_FLUSH, &cls, QZT_MINOR_STATE), 0);
			} else if (ips_list != nullptr) {
				*rec = *ips_list;
				(void)pfx::ioctl(QZTIOC_STREMOVE, ro, QZT_MINOR_STATE);
			}
			break;
		}
		case 10: {
			/* A wildcard entry for a server's answers from any port, copied or filled. */
			int lock = 1;
			ASSERT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &lock, QZT_MINOR_STATE), 0);
			memset(sv, 0, sizeof(*sv));
			ipstate &is = sv->ips_is;
			is.is_p = 17;
			is.is_v = 4;
			is.is_src[0] = htonl(a);
			is.is_dst[0] = htonl(b);
			is.is_sport = htons(pa);
			// The remote port stays 0 and is marked as a wildcard. With IPS_CLONE a matching
			// answer makes a copy; without it the entry itself takes the port.
			is.is_flags = IPS_WDPORT | (g() % 2 ? IPS_CLONE : 0);
			is.is_pass = FR_PASS | FR_OUTQUE | FR_KEEPSTATE;
			// The entry names the loaded UDP rule, so expect_refs must find it in that rule's
			// counts like an entry made by a packet.
			is.is_rule = rules[1];
			is.is_optmsk = 0xffffffff;
			is.is_secmsk = is.is_authmsk = 0xffff;
			strcpy(is.is_ifname[2], "tx1");
			(void)pfx::ioctl(QZTIOC_STPUT, so, QZT_MINOR_STATE);
			lock = 0;
			ASSERT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &lock, QZT_MINOR_STATE), 0);
			break;
		}
		default: {
			/* A reply from any port of the outside host. */
			const uint16_t any = (uint16_t)(3000 + g() % 50);
			pkt = pfx::udp4(b, a, any, pa);
			break;
		}
		}
		if (!pkt.empty()) {
			(void)pfx::run(&pfx::ifs[1].ifp, out, pkt);
			// At most 32 packets are kept; later ones replace a random one, so errors can quote
			// flows both recent and long gone.
			if (sent.size() < 32)
				sent.push_back(pkt);
			else
				sent[g() % sent.size()] = pkt;
		}
		const char *e = pfcheck::state_invariants();
		ASSERT_EQ(e, nullptr) << e << " seed " << seed << " step " << step;
		expect_refs(rules, seed, step);
		// An ASSERT inside expect_refs returns from that helper alone, so the test has to stop
		// itself.
		if (HasFatalFailure())
			return;
		// The sums run over all steps, so an entry is counted again at each step it survives; what
		// matters is that they are not zero.
		for (const ipstate *is = ips_list; is != nullptr; is = is->is_next) {
			copies += (is->is_flags & IPS_CLONED) != 0;
			errors += is->is_icmppkts[2] + is->is_icmppkts[3] != 0;
		}
	}
	/* The run reached what it is for. */
	EXPECT_GT(copies, 0);
	EXPECT_GT(errors, 0);
	EXPECT_GT(ips_stats.iss_hits, 100u);
	EXPECT_GT(ips_stats.iss_tcp, 10u);
	// Disabling the filter must by itself release the entries, the queue made for rl_age and the
	// fragments, with no flush before it.
	ASSERT_EQ(pfx::enable(false), 0);
	EXPECT_EQ(ips_list, nullptr);
	EXPECT_EQ(ips_count, 0u);
	EXPECT_EQ(ips_utqe, nullptr);
	EXPECT_EQ(fr_fragentries, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TarvexStateOracle, ::testing::Values(1, 2, 3));

} // namespace
