// NAT rules and control, sessions and their address and port choices (host tests).
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "nat_fixture.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "kern/malloc.h"
#include "../kern/mbuf_world.h"

using namespace vx;
using pfx::tcp4;
using pfx::udp4;

namespace {

// Host-order numbers, as natfx::src and natfx::dst return them. Fields written directly into
// kernel structures need htonl or htons. The second remote lets a test reuse an outside port that
// is taken towards the first.
constexpr uint32_t kIn = 0x0a000000, kIn24 = 0xffffff00, kAll = 0xffffffff;
constexpr uint32_t kRemote = 0x0a010009, kRemote2 = 0x0a01000a;

class Nat : public ::testing::Test {
protected:
	void SetUp() override { natfx::start(); }
	void TearDown() override
	{
		EXPECT_EQ(natfx::check_tables(), "");
		natfx::finish();
	}
};

// The second add of the same request finds its equal in the list and leaves the count at 1. The
// last add has a descriptor open for reading only, so it is refused with EPERM although the rule
// is no longer loaded.
TEST_F(Nat, AddTwiceIsEexistAndRemovingAnUnknownRuleIsEsrch)
{
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000200, 0xfffffffc, IPN_TCPUDP);
	EXPECT_EQ(natfx::add(r), 0);
	EXPECT_EQ(natfx::add(r), EEXIST);
	EXPECT_EQ(nat_stats.ns_rules, 1u);
	auto *other = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000300, 0xfffffffc, IPN_TCPUDP);
	EXPECT_EQ(natfx::del(other), ESRCH);
	EXPECT_EQ(natfx::del(r), 0);
	EXPECT_EQ(nat_list, nullptr);
	EXPECT_EQ(natfx::del(r), ESRCH);
	EXPECT_EQ(natfx::add(r, FREAD), EPERM);
}

/* Address space, next address and next port as a new rule starts. */
TEST_F(Nat, RuleCompletionTable)
{
	struct Row {
		const char *what;
		uint32_t kind, in, inmsk, out, outmsk, flags;
		uint16_t pmin, pmax;
		// The first row's 524288 is 2 usable addresses of the /30 times 1024 ports times 256. In
		// the range rows, 0x01000000 times 256 leaves 0 in 32 bits, less than it started from, so
		// the value saturates; 0x01ffffff times 256 leaves 0xffffff00, which is not less, and that
		// wrapped value stands.
		uint32_t space, nextip;
		uint16_t pnext;
	} rows[] = {
		{"TCP/UDP /24 to /30 ports 1024-2047", NAT_MAP, kIn, kIn24, 0xc0000200, 0xfffffffc,
		    IPN_TCPUDP, 1024, 2047, 524288, 0xc0000201, 1024},
		{"interface address, ports 1024-1030", NAT_MAP, 0x0a000005, kAll, 0, kAll, IPN_TCP, 1024,
		    1030, 7, 0, 1024},
		{"range of 0x01000000 times 256 saturates", NAT_MAP, 0x0a000005, kAll, 0x0b000000,
		    0x0bffffff, IPN_IPRANGE, 0, 0, 0xffffffff, 0x0b000000, 0},
		{"range of 0x01ffffff times 256 wraps to no less", NAT_MAP, 0x0a000005, kAll, 0x0b000000,
		    0x0cfffffe, IPN_IPRANGE, 0, 0, 0xffffff00, 0x0b000000, 0},
		{"map-block: hosts of the outside net times 64512", NAT_MAPBLK, kIn, kIn24, 0xc0000200,
		    0xfffffffc, IPN_TCPUDP, 0, 0, 3 * 64512 - 1, 0xc0000201, 0},
		{"split map", NAT_MAP, kIn, kIn24, 0xc0000205, kAll, IPN_SPLIT | IPN_TCPUDP, 0, 0,
		    256, 0xc0000205, 0},
		{"round-robin redirect starts at its inside address", NAT_REDIRECT, 0x0a000005,
		    0x0a000006, 0xc0000201, kAll, IPN_SPLIT, 0, 0, 1, 0x0a000005, 0},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		auto *r = natfx::rule(row.kind, row.in, row.inmsk, row.out, row.outmsk, row.flags);
		natfx::ports(r, row.pmin, row.pmax);
		// A map-block rule needs both block sizes. Their product, 252 * 256 = 64512, is the number
		// of ports the expected space counts per address.
		if (row.kind == NAT_MAPBLK) {
			r->in_ppip = 252;
			r->in_ippip = 256;
		}
		ASSERT_EQ(natfx::add(r), 0);
		// The values are read from the kernel's rule, since the request is not where completion is
		// checked. Each rule is removed again so that the next row starts with none loaded.
		nat_rule *np = natfx::loaded(r);
		ASSERT_NE(np, nullptr);
		EXPECT_EQ(np->in_space, row.space);
		EXPECT_EQ(np->in_nextip, row.nextip);
		EXPECT_EQ(np->in_pnext, row.pnext);
		EXPECT_EQ(natfx::del(r), 0);
	}
}

/* Bytes 0-43 and the counters of a request are the kernel's: garbage there changes nothing. */
TEST_F(Nat, GarbageInTheKernelWordsOfARequestIsIgnored)
{
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCPUDP);
	::memset(r, 0xa5, NAT_RULE_KERNLEN);
	r->in_hits = 77;
	r->in_use = 5;
	// An index this large would lie far outside the rule table. The check below that in_hv is
	// under qzt_natrules_sz shows that it is worked out anew and not taken from the request.
	r->in_hv = 0x7fffffff;
	ASSERT_EQ(natfx::add(r), 0);
	nat_rule *np = nat_list;
	ASSERT_NE(np, nullptr);
	EXPECT_EQ(np->in_apr, nullptr);
	EXPECT_EQ(np->in_tqehead[0], nullptr);
	EXPECT_EQ(np->in_tqehead[1], nullptr);
	EXPECT_EQ(np->in_use, 0u);
	EXPECT_EQ(np->in_hits, 0u);
	EXPECT_LT(np->in_hv, qzt_natrules_sz);
	auto o = natfx::out(tcp4(0x0a000005, kRemote, 1000, 80, 0x02));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), 0xc0000201u);
	EXPECT_EQ(np->in_hits, 1u);
	/* The rule is not in use by anything but its one session: removal marks, flush frees. */
	EXPECT_EQ(natfx::del(r), 0);
	EXPECT_EQ(natfx::flush(0), 1);
	EXPECT_EQ(nat_stats.ns_rules, 0u);
}

// The four requests fail in turn for a proxy label that is not found, an age on a rule without a
// protocol flag, a map-block with in_ippip alone, and an automatic port map with in_ppip alone. A
// refused rule must leave neither a list entry nor a count.
TEST_F(Nat, RefusedRules)
{
	auto *label = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCP);
	::strcpy(label->in_plabel, "ftp");
	EXPECT_EQ(natfx::add(label), ENOENT);
	auto *age = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll);
	age->in_age[1] = 10;
	EXPECT_EQ(natfx::add(age), EINVAL);
	auto *blk = natfx::rule(NAT_MAPBLK, kIn, kIn24, 0xc0000200, 0xfffffffc, IPN_TCPUDP);
	blk->in_ippip = 64;
	EXPECT_EQ(natfx::add(blk), EINVAL);
	auto *pb = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000200, 0xfffffffc, IPN_AUTOPORTMAP);
	pb->in_ppip = 100;
	EXPECT_EQ(natfx::add(pb), EINVAL);
	EXPECT_EQ(nat_list, nullptr);
	EXPECT_EQ(nat_stats.ns_rules, 0u);
}

TEST_F(Nat, ARemovedRuleInUseStaysUntilItsLastSession)
{
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCPUDP);
	ASSERT_EQ(natfx::add(r), 0);
	// Kept from the list head now, because natfx::loaded no longer finds the rule once it is
	// removed, while the checks below still need to look into it.
	nat_rule *np = nat_list;
	ASSERT_FALSE(natfx::out(udp4(0x0a000005, kRemote, 1000, 53)).empty());
	ASSERT_FALSE(natfx::out(udp4(0x0a000006, kRemote, 1001, 53)).empty());
	EXPECT_EQ(np->in_use, 2u);
	/* Another rule stays: with none loaded at all, NAT does nothing. */
	ASSERT_EQ(natfx::add(natfx::rule(NAT_REDIRECT, 0x0a000009, kAll, 0xc0000209, kAll)), 0);
	EXPECT_EQ(natfx::del(r), 0);
	EXPECT_EQ(natfx::loaded(r), nullptr);
	EXPECT_NE(np->in_flags & IPN_DELETE, 0u);
	EXPECT_EQ(nat_stats.ns_rules, 2u);
	/* The replies still come back through the sessions of the removed rule. */
	auto back = natfx::in(udp4(kRemote, 0xc0000201, 53, 1000));
	ASSERT_FALSE(back.empty());
	EXPECT_EQ(natfx::dst(back), 0x0a000005u);
	// Each call destroys the session at the head of the list, so the second call gets the other
	// one. The count falls only then: the last session frees the removed rule, and np must not be
	// used after that.
	nat_destroy(nat_instances, FRS_DEL_FLUSH);
	EXPECT_EQ(nat_stats.ns_rules, 2u);
	nat_destroy(nat_instances, FRS_DEL_FLUSH);
	EXPECT_EQ(nat_stats.ns_rules, 1u);
}

TEST_F(Nat, AHostRuleIsFoundWithoutAMaskBit)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, 0x0a000005, kAll, 0xc0000209, kAll)), 0);
	// No mask bit stands for a /32 rule, so a lookup that walked only the bits set in nat_masks
	// would miss it. Full addresses have to be tried regardless.
	EXPECT_EQ(nat_masks, 0u);
	auto o = natfx::out(udp4(0x0a000005, kRemote, 1000, 53));
	EXPECT_EQ(natfx::src(o), 0xc0000209u);
	o = natfx::out(udp4(0x0a000006, kRemote, 1000, 53));
	EXPECT_EQ(natfx::src(o), 0x0a000006u);
}

TEST_F(Nat, SecurityLevelTwoRefusesEveryCommandOnAWritableDescriptor)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll)), 0);
	securelevel = 2;

	auto *o = pfx::obj(vxhost::user_new<struct nat_stats>(), sizeof(struct nat_stats), QZTOBJ_NATSTATS);
	EXPECT_EQ(natfx::ioctl(SIOCGNATS, o), EPERM);
	int v = 1;
	EXPECT_EQ(natfx::ioctl(SIOCIPFFL, &v), EPERM);
	EXPECT_EQ(natfx::ioctl(SIOCSTLCK, &v), EPERM);
	// The inner entry point refuses as well, so the check does not depend on coming in through the
	// outer one. With FREAD alone the same statistics command is allowed.
	EXPECT_EQ(fr_nat_ioctl_l(reinterpret_cast<caddr_t>(o), SIOCGNATS, FREAD | FWRITE, true), EPERM);
	EXPECT_EQ(natfx::ioctl(SIOCGNATS, o, FREAD), 0);
	securelevel = 0;
}

TEST_F(Nat, StatisticsAndKernelAddresses)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll)), 0);
	ASSERT_FALSE(natfx::out(udp4(0x0a000005, kRemote, 1000, 53)).empty());
	auto *ns = vxhost::user_new<struct nat_stats>();
	auto *o = pfx::obj(ns, sizeof(*ns), QZTOBJ_NATSTATS);
	ASSERT_EQ(natfx::ioctl(SIOCGNATS, o), 0);
	EXPECT_EQ(ns->ns_rules, 1u);
	EXPECT_EQ(ns->ns_added, 1u);
	EXPECT_EQ(ns->ns_inuse, 1u);
	EXPECT_EQ(ns->ns_mapped[1], 1u);
	EXPECT_EQ(ns->ns_nattab_sz, 2047u);
	EXPECT_EQ(ns->ns_nattab_max, 30000u);
	EXPECT_EQ(ns->ns_rultab_sz, 127u);
	EXPECT_EQ(ns->ns_hostmap_sz, 2047u);
	EXPECT_EQ(ns->ns_list, fr_kaddr(nat_list));
	EXPECT_EQ(ns->ns_instances, fr_kaddr(nat_instances));
	// Without superuser rights the command still succeeds, but kernel addresses and table pointers
	// come back as 0. Plain counts such as ns_inuse are still reported.
	vxhost::set_superuser(false);
	ASSERT_EQ(natfx::ioctl(SIOCGNATS, o), 0);
	EXPECT_EQ(ns->ns_list, 0u);
	EXPECT_EQ(ns->ns_instances, 0u);
	EXPECT_EQ(ns->ns_table[0], 0u);
	EXPECT_EQ(ns->ns_bucketlen[1], 0u);
	EXPECT_EQ(ns->ns_inuse, 1u);
	vxhost::set_superuser(true);
	EXPECT_EQ(fr_nat_maxbucket, 22u);
}

TEST_F(Nat, FlushClassesAndCounts)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll)), 0);
	ASSERT_EQ(natfx::add(natfx::rule(NAT_REDIRECT, 0x0a000005, kAll, 0xc0000202, kAll)), 0);
	ASSERT_FALSE(natfx::out(udp4(0x0a000005, kRemote, 1000, 53)).empty());
	ASSERT_FALSE(natfx::out(udp4(0x0a000006, kRemote, 1001, 53)).empty());
	// Errors come back negative because a result of zero or more is a count. Class 0 drops the two
	// sessions and class 1 then the two rules; a second class 1 finds nothing and returns 0.
	EXPECT_EQ(natfx::flush(2), -EINVAL);
	EXPECT_EQ(natfx::flush(0), 2);
	EXPECT_EQ(natfx::flush(1), 2);
	EXPECT_EQ(natfx::flush(1), 0);
	EXPECT_EQ(nat_masks | rdr_masks, 0u);
}

/* The device's mode never carries the kernel-caller bits: data stays an envelope. */
TEST_F(Nat, KernelCallerBitsFromTheDeviceAreIgnored)
{
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll);
	// If the kernel-caller bit were honoured here, the envelope would be read as though it were
	// the rule itself. The add succeeds because the bit is stripped from the device's mode.
	EXPECT_EQ(natfx::add(r, (int)(NAT_KERNEL_CALLER | NAT_LOCKHELD | FREAD | FWRITE)), 0);
	EXPECT_NE(natfx::loaded(r), nullptr);
	/* From inside the kernel the rule itself is passed. */
	nat_rule k;
	::memcpy(&k, r, sizeof(k));
	// A different outside address, or the add would end in EEXIST against the rule already loaded.
	k.in_out[0] = htonl(0xc0000202);
	EXPECT_EQ(fr_nat_ioctl(reinterpret_cast<caddr_t>(&k), SIOCADNAT,
	    (int)(NAT_KERNEL_CALLER | FWRITE)), 0);
	EXPECT_EQ(nat_stats.ns_rules, 2u);
}

TEST_F(Nat, LookupCommandBothWays)
{
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000202, kAll, IPN_TCPUDP);
	natfx::ports(r, 40000, 40999);
	ASSERT_EQ(natfx::add(r), 0);
	auto o = natfx::out(udp4(0x0a000005, kRemote, 1234, 53));
	ASSERT_EQ(natfx::sport(o), 40000);
	auto *nl = vxhost::user_new<nat_lookupreq>();
	auto *obj = pfx::obj(nl, sizeof(*nl), QZTOBJ_NATLOOKUP);
	::memset(nl, 0, sizeof(*nl));
	// Inbound lookup: slot 2 holds the remote end and slot 1 the outside address and port; the
	// inside host comes back in slot 0. The forward lookup further down takes the inside host in
	// slot 0 and the remote in slot 1, and answers with the outside address in slot 2.
	nl->nl_flags = IPN_UDP | IPN_IN;
	nl->nl_addr[2] = htonl(kRemote);
	nl->nl_port[2] = htons(53);
	nl->nl_addr[1] = htonl(0xc0000202);
	nl->nl_port[1] = htons(40000);
	ASSERT_EQ(natfx::ioctl(SIOCGNATL, obj), 0);
	EXPECT_EQ(ntohl(nl->nl_addr[0]), 0x0a000005u);
	EXPECT_EQ(ntohs(nl->nl_port[0]), 1234);
	::memset(nl, 0, sizeof(*nl));
	nl->nl_flags = IPN_UDP | IPN_FINDFORWARD;
	nl->nl_addr[0] = htonl(0x0a000005);
	nl->nl_port[0] = htons(1234);
	nl->nl_addr[1] = htonl(kRemote);
	nl->nl_port[1] = htons(53);
	ASSERT_EQ(natfx::ioctl(SIOCGNATL, obj), 0);
	EXPECT_EQ(ntohl(nl->nl_addr[2]), 0xc0000202u);
	EXPECT_EQ(ntohs(nl->nl_port[2]), 40000);
	EXPECT_EQ(nl->nl_flags & IPN_FINDFORWARD, 0u);
	// The answer has cleared IPN_FINDFORWARD, so this request goes in without it. No session has
	// 54 as its remote port, hence ESRCH.
	nl->nl_port[1] = htons(54);
	EXPECT_EQ(natfx::ioctl(SIOCGNATL, obj), ESRCH);
}

/*
 * A map without ports to a /30: clients share .1 until a session on .1 would collide, then
 * the next address moves on and wraps; a client keeps its address per destination.
 */
TEST_F(Nat, SlashThirtyRotationUnderCollisions)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000200, 0xfffffffc, IPN_TCPUDP)), 0);
	struct Row {
		uint32_t src;
		uint16_t sport;
		uint32_t want;	/* 0: refused */
	} rows[] = {
		{0x0a000005, 1000, 0xc0000201},
		{0x0a000006, 1000, 0xc0000202},	/* .1:1000 is taken towards the remote */
		{0x0a000007, 1000, 0},		/* .1 and .2 both taken: one round, then refused */
		{0x0a000005, 1001, 0xc0000201},	/* host map: the same address again */
		{0x0a000006, 1001, 0xc0000202},
		{0x0a000007, 1002, 0xc0000201},
	};
	// Traced through: .5 opens on .1; .6 collides there on port 1000 and moves to .2; .7 finds
	// port 1000 taken on both and is refused. The later rows use free ports, so .5 and .6 get
	// their own addresses again and .7 fits on .1. Only the refusal counts in ns_badnat, not the
	// collision that found another address.
	for (const Row &row : rows) {
		SCOPED_TRACE(row.src);
		SCOPED_TRACE(row.sport);
		auto o = natfx::out(udp4(row.src, kRemote, row.sport, 53));
		if (row.want == 0) {
			EXPECT_TRUE(o.empty());
			continue;
		}
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(natfx::src(o), row.want);
		EXPECT_EQ(natfx::sport(o), row.sport);
		EXPECT_TRUE(natfx::l4_ok(o));
		EXPECT_EQ(natfx::check_tables(), "");
	}
	EXPECT_EQ(nat_stats.ns_badnat, 1u);
}

TEST_F(Nat, InterfaceAddressPortsInTurnThenImmediateFailure)
{
	// An outside address of 0 with a full mask stands for the address of the interface, which is
	// .1 on the remote's network here.
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0, kAll, IPN_TCPUDP);
	natfx::ports(r, 1024, 1030);
	ASSERT_EQ(natfx::add(r), 0);
	for (uint16_t i = 0; i < 7; i++) {
		auto o = natfx::out(udp4(0x0a000005 + i, kRemote, 5000, 53));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(natfx::src(o), 0x0a010001u);
		EXPECT_EQ(natfx::sport(o), 1024 + i);
		EXPECT_TRUE(natfx::l4_ok(o));
	}
	const uint32_t bad = nat_stats.ns_badnat;
	EXPECT_TRUE(natfx::out(udp4(0x0a000020, kRemote, 5000, 53)).empty());
	EXPECT_EQ(nat_stats.ns_badnat, bad + 1);
	// The tuple towards the second remote is free, so the same ports can serve again. After seven
	// sessions the next port had wrapped to 1024; the failed attempt used up that turn, which is
	// why this one gets 1025 and not 1024.
	auto o = natfx::out(udp4(0x0a000020, kRemote2, 5000, 53));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::sport(o), 1025);
}

TEST_F(Nat, RedirectPortMapping)
{
	struct Row {
		uint32_t flags;
		uint16_t dport, want;
	} rows[] = {
		{IPN_TCP, 8005, 9005},
		{IPN_TCP, 8000, 9000},
		{IPN_TCP, 8010, 9010},
		{IPN_TCP | IPN_FIXEDDPORT, 8005, 9000},
		{IPN_TCP, 8011, 8011},	/* outside the range: no rule */
	};
	uint16_t sp = 30000;
	for (const Row &row : rows) {
		SCOPED_TRACE(row.dport);
		auto *r = natfx::rule(NAT_REDIRECT, 0x0a000005, kAll, 0xc0000201, kAll, row.flags);
		natfx::ports(r, 8000, 8010);
		// Network order in a redirect request. The target port is this base plus the distance into
		// the range, so 8005 goes to 9000 + 5 = 9005; with IPN_FIXEDDPORT it is the base itself,
		// 9000.
		r->in_pnext = htons(9000);
		ASSERT_EQ(natfx::add(r), 0);
		auto i = natfx::in(tcp4(kRemote, 0xc0000201, sp, row.dport, 0x02));
		ASSERT_FALSE(i.empty());
		EXPECT_EQ(natfx::dport(i), row.want);
		EXPECT_EQ(natfx::dst(i), row.want == row.dport ? 0xc0000201u : 0x0a000005u);
		EXPECT_TRUE(natfx::l4_ok(i));
		// A row whose wanted port equals the one sent is the untranslated case, and it has no
		// session for an answer to use.
		if (row.want != row.dport) {
			/* The answer leaves from the address and port it was sent to. */
			auto o = natfx::out(tcp4(0x0a000005, kRemote, row.want, sp, 0x12));
			EXPECT_EQ(natfx::src(o), 0xc0000201u);
			EXPECT_EQ(natfx::sport(o), row.dport);
			EXPECT_TRUE(natfx::l4_ok(o));
		}
		EXPECT_EQ(natfx::del(r), 0);
		(void)natfx::flush(0);
		sp++;
	}
}

TEST_F(Nat, RoundRobinRedirectAlternates)
{
	// With IPN_SPLIT the mask argument is a second inside address and not a mask. Each connection
	// below has a new source port, so each opens a session and moves the turn on by one.
	auto *r = natfx::rule(NAT_REDIRECT, 0x0a000005, 0x0a000006, 0xc0000201, kAll,
	    IPN_SPLIT | IPN_TCP);
	ASSERT_EQ(natfx::add(r), 0);
	const uint32_t want[] = {0x0a000005, 0x0a000006, 0x0a000005, 0x0a000006};
	for (int k = 0; k < 4; k++) {
		auto i = natfx::in(tcp4(kRemote, 0xc0000201, (uint16_t)(2000 + k), 80, 0x02));
		ASSERT_FALSE(i.empty());
		EXPECT_EQ(natfx::dst(i), want[k]);
	}
}

TEST_F(Nat, FullBucketRefusesAndTheHostMapEntryIsReleased)
{
	// The bucket limit is changed while the filter is disabled and takes effect with the next
	// enable; the end of the test puts it back the same way.
	ASSERT_EQ(pfx::enable(false), 0);
	fr_nat_maxbucket = 1;
	ASSERT_EQ(pfx::enable(true), 0);
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCPUDP)), 0);
	ASSERT_FALSE(natfx::out(udp4(0x0a000005, kRemote, 1000, 80)).empty());
	EXPECT_EQ(natfx::hostmaps(), 1u);
	/* Ports summing to the same bucket; the client's host-map entry is taken, then given back. */
	const uint32_t bad = nat_stats.ns_badnat;
	// 1001 + 79 equals 1000 + 80, and the addresses are the same, so this session falls into the
	// bucket that already holds its one allowed entry.
	auto o = natfx::out(udp4(0x0a000005, kRemote, 1001, 79));
	EXPECT_TRUE(o.empty());
	EXPECT_EQ(nat_stats.ns_badnat, bad + 1);
	ASSERT_EQ(natfx::hostmaps(), 1u);
	EXPECT_EQ(nat_instances->nat_hm->hm_ref, 1);
	EXPECT_EQ(natfx::sessions(), 1u);
	ASSERT_EQ(pfx::enable(false), 0);
	fr_nat_maxbucket = 0;
	ASSERT_EQ(pfx::enable(true), 0);
}

TEST_F(Nat, UdpWithoutChecksumStaysWithout)
{
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCPUDP);
	natfx::ports(r, 40000, 40999);
	ASSERT_EQ(natfx::add(r), 0);
	auto p = udp4(0x0a000005, kRemote, 1000, 53, 9);
	p[26] = p[27] = 0;
	auto o = natfx::out(p);
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::sport(o), 40000);
	// Applying the session's delta to a zero sum would turn "no checksum" into a wrong one, and
	// the receiver would discard the datagram. The zero has to pass through unchanged.
	EXPECT_EQ(inetfx::get16(&o[26]), 0);
	/* The session still carries the deltas: a datagram with a sum gets it right. */
	o = natfx::out(udp4(0x0a000005, kRemote, 1000, 53, 9));
	EXPECT_TRUE(natfx::l4_ok(o));
	EXPECT_NE(inetfx::get16(&o[26]), 0);
}

/* What a proxy does: a session from 10.0.0.5:1000 whose other-end port is not known yet. */
nat_session *
wildcard(uint32_t flags)
{
	// Static, because pk_ip and pk_dp point into these bytes and must not dangle when the function
	// returns. The next call replaces them.
	static std::vector<uint8_t> b;
	b = udp4(0x0a000005, kRemote, 1000, 0);
	struct fr_pktinfo fi;
	::memset(&fi, 0, sizeof(fi));
	fi.pk_version = 4;
	fi.pk_proto = IPPROTO_UDP;
	fi.pk_ifp = &pfx::ifs[1].ifp;
	fi.pk_out = 1;
	fi.pk_src[0] = htonl(0x0a000005);
	fi.pk_dst[0] = htonl(kRemote);
	// Ports in pk_data are in host order, unlike the addresses above. pk_data[1] stays 0 from the
	// memset: that is the port not yet known. The session is made on the head of nat_list, so the
	// caller must have added its rule first.
	fi.pk_data[0] = 1000;
	fi.pk_ip = reinterpret_cast<char *>(b.data());
	fi.pk_dp = fi.pk_ip + 20;
	fi.pk_dlen = (int)b.size() - 20;
	fi.pk_plen = (int)b.size();
	fi.pk_hlen = 20;
	return nat_new(&fi, nat_list, nullptr, IPN_UDP | flags, 1);
}

TEST_F(Nat, WildcardSessionIsCompletedAndRehashed)
{
	auto *r = natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCPUDP);
	ASSERT_EQ(natfx::add(r), 0);
	nat_session *w = wildcard(SI_W_DPORT);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(nat_stats.ns_wilds, 1u);
	const uint32_t hv0 = w->nat_hv[0];
	// The first packet that fits fills in the missing port instead of opening a second session:
	// the count stays at 1 and no wildcard is left.
	auto o = natfx::out(udp4(0x0a000005, kRemote, 1000, 5353));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::sessions(), 1u);
	EXPECT_EQ(nat_stats.ns_wilds, 0u);
	EXPECT_EQ(w->nat_flags & SI_WILDP, 0u);
	EXPECT_EQ(ntohs(w->nat_oport), 5353);
	// The port is part of the hash, so learning it moves the session to another bucket. The reply
	// sent next proves that the inbound side was moved too; left in its old bucket, the session
	// would not be found.
	EXPECT_NE(w->nat_hv[0], hv0);
	auto back = natfx::in(udp4(kRemote, 0xc0000201, 5353, 1000));
	EXPECT_EQ(natfx::dst(back), 0x0a000005u);
}

/* A wildcard session that makes copies: each other-end port gets a session of its own. */
TEST_F(Nat, CopyingWildcardSession)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCPUDP)), 0);
	nat_session *w = wildcard(SI_W_DPORT | SI_CLONE);
	ASSERT_NE(w, nullptr);
	// 5353 and 5354 each make a copy, and the second 5353 finds the first copy again. That gives
	// three sessions: two copies and the original, which stays a wildcard for further ports.
	for (uint16_t dp : {5353, 5354, 5353}) {
		auto o = natfx::out(udp4(0x0a000005, kRemote, 1000, dp));
		ASSERT_FALSE(o.empty());
		EXPECT_EQ(natfx::src(o), 0xc0000201u);
		EXPECT_TRUE(natfx::l4_ok(o));
	}
	EXPECT_EQ(natfx::sessions(), 3u);
	EXPECT_EQ(nat_stats.ns_wilds, 1u);
	EXPECT_NE(w->nat_flags & SI_WILDP, 0u);
	int copies = 0;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		if ((s->nat_flags & SI_CLONED) != 0) {
			copies++;
			// A copy must not inherit these flags, or it would itself match other ports and go on
			// making copies. Each copy does hold the rule, hence in_use of 3 below.
			EXPECT_EQ(s->nat_flags & (SI_WILDP | SI_CLONE), 0u);
		}
	EXPECT_EQ(copies, 2);
	EXPECT_EQ(nat_list->in_use, 3u);
	auto back = natfx::in(udp4(kRemote, 0xc0000201, 5354, 1000));
	EXPECT_EQ(natfx::dst(back), 0x0a000005u);
}

TEST_F(Nat, SessionExpiresOnItsQueue)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCPUDP)), 0);
	ASSERT_FALSE(natfx::out(udp4(0x0a000005, kRemote, 1000, 53)).empty());
	nat_session *s = nat_instances;
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->nat_tqe.tqe_ifq, &nat_udptq);
	EXPECT_EQ(s->nat_tqe.tqe_die, fr_ticks + fr_defnatage);
	// One tick short of the timeout the session is still there; the two further ticks take it to
	// one past its tqe_die, and it is gone.
	pfx::ticks((int)fr_defnatage - 1);
	EXPECT_EQ(natfx::sessions(), 1u);
	pfx::ticks(2);
	EXPECT_EQ(natfx::sessions(), 0u);
	EXPECT_EQ(nat_stats.ns_inuse, 0u);
}

/* A session that cannot be allocated shrinks the maximum, never below 100. */
TEST_F(Nat, AShrunkSessionMaximumStaysAtLeastAHundred)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0xc0000201, kAll, IPN_TCPUDP)), 0);
	ASSERT_FALSE(natfx::out(udp4(0x0a000005, kRemote, 1000, 53)).empty());
	// Makes the next M_TEMP allocation fail; -1 switches that off again. The packet has to come
	// from a new port, since one of the existing session would need no allocation.
	mbw::fail_malloc_at(M_TEMP, 0);
	EXPECT_TRUE(natfx::out(udp4(0x0a000005, kRemote, 1001, 53)).empty());
	mbw::fail_malloc_at(M_TEMP, -1);
	EXPECT_EQ(nat_stats.ns_memfail, 1u);
	// Just one session was in use, so a maximum cut down to that number would leave NAT almost
	// unusable; the floor of 100 holds instead. The limit is a global and is put back by hand.
	EXPECT_EQ(qzt_nattable_max, 100u);
	qzt_nattable_max = 30000;
}

TEST_F(Nat, QueueTimeoutsAtStart)
{
	EXPECT_EQ(nat_udptq.ifq_ttl, fr_defnatage);
	EXPECT_EQ(nat_icmptq.ifq_ttl, fr_defnaticmpage);
	EXPECT_EQ(nat_iptq.ifq_ttl, fr_defnatipage);
	EXPECT_EQ(nat_tqb[0].ifq_ttl, nat_tqb[9].ifq_ttl);
	for (auto &q : nat_tqb)
		EXPECT_GE(q.ifq_ttl, fr_defnaticmpage);
	// The TCP queues are chained to one another and the last leads on to the UDP queue, so a walk
	// from the first TCP queue reaches the others.
	EXPECT_EQ(nat_tqb[IPF_TCP_NSTATES - 1].ifq_next, &nat_udptq);
}

/*
 * The outside interface changes its address: sessions of a rule translating to the
 * interface address take the new one, in new buckets (replies to it must find them);
 * TCP sessions keep theirs.
 */
TEST_F(Nat, InterfaceAddressChangeMovesSessionsToTheirNewBuckets)
{
	ASSERT_EQ(natfx::add(natfx::rule(NAT_MAP, kIn, kIn24, 0, kAll, IPN_TCPUDP)), 0);
	auto u = natfx::out(udp4(0x0a000005, kRemote, 5000, 53));
	auto t = natfx::out(tcp4(0x0a000006, kRemote, 6000, 80, 0x02));
	ASSERT_FALSE(u.empty());
	ASSERT_FALSE(t.empty());
	ASSERT_EQ(natfx::src(u), 0x0a010001u);
	const uint16_t uport = natfx::sport(u), tport = natfx::sport(t);

	constexpr uint32_t kNew = 0x0a010077;
	// The new address is added before the old one is deleted, so the interface has one at each
	// moment. Until frsync is called, NAT still works with the address it took when the sessions
	// were made.
	ASSERT_EQ(stackw::add_addr(&pfx::ifs[1].ifp, kNew, 0xffffff00), 0);
	struct in_aliasreq ifra;
	::memset(&ifra, 0, sizeof(ifra));
	::memcpy(ifra.ifra_name, pfx::ifs[1].ifp.if_fullname, IFNAMSIZ);
	ifra.ifra_addr = stackw::sin(0x0a010001);
	ASSERT_EQ(in_control(nullptr, SIOCDIFADDR, &ifra, &pfx::ifs[1].ifp, stackw::proc()), 0);
	frsync(&pfx::ifs[1].ifp);
	EXPECT_EQ(natfx::check_tables(), "");

	auto o = natfx::out(udp4(0x0a000005, kRemote, 5000, 53));
	ASSERT_FALSE(o.empty());
	EXPECT_EQ(natfx::src(o), kNew);
	// The port must stay what it was: only the address of the mapping moves, so the remote end
	// sees a new address with the same port.
	EXPECT_EQ(natfx::sport(o), uport);
	EXPECT_TRUE(natfx::l4_ok(o));
	auto r = natfx::in(udp4(kRemote, kNew, 53, uport));
	ASSERT_FALSE(r.empty());
	EXPECT_EQ(natfx::dst(r), 0x0a000005u);
	EXPECT_EQ(natfx::dport(r), 5000);
	EXPECT_TRUE(natfx::l4_ok(r));
	/* The old address no longer reaches the UDP session. */
	auto old = natfx::in(udp4(kRemote, 0x0a010001, 53, uport));
	// Either outcome will do, a dropped packet or one left with its destination. What must not
	// happen is that the old address still leads to .5.
	EXPECT_TRUE(old.empty() || natfx::dst(old) == 0x0a010001u);

	// The TCP reply still goes to the old address and must reach .6, because an open connection
	// cannot change its address halfway.
	auto tr = natfx::in(tcp4(kRemote, 0x0a010001, 80, tport, 0x12, 5000, 1001));
	ASSERT_FALSE(tr.empty());
	EXPECT_EQ(natfx::dst(tr), 0x0a000006u);
	EXPECT_EQ(natfx::dport(tr), 6000);
	EXPECT_TRUE(natfx::l4_ok(tr));
	// The packets after the change used the two existing sessions; a third here would mean that
	// one was not found and was opened again.
	EXPECT_EQ(natfx::sessions(), 2u);
}

} // namespace
