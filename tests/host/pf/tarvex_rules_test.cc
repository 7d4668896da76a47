// Rule requests: each refusal with the lists compared before and after, placement by
// order and by insert position, skips, groups and their nesting, fetch-and-zero, flushes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "kern/errno.h"
#include "net/bpf.h"
#include "netinet/pktfilter/tarvex.h"

using namespace vx;

namespace {

/* Every list and group as the sequence of (flags, order) of its rules. */
std::string
snapshot()
{
	// The text also holds each rule's reference count and skip span, and each group's reference
	// count, so a refused request that leaked a reference or stretched a skip shows up as a
	// changed string.
	std::string s;
	auto list = [&](const char *name, fr_rule *r) {
		s += name;
		for (; r != nullptr; r = r->rl_next)
			s += " " + std::to_string(r->rl_flags) + "/" + std::to_string(r->rl_order) + "/" +
			    std::to_string(r->rl_refcnt) + "/" + std::to_string(r->rl_skip);
		s += ";";
	};
	// The first index is the direction, 0 inbound and 1 outbound; the second is the rule set, so
	// an entry put by mistake in the inactive set is seen too.
	for (int d = 0; d < 2; d++)
		for (int st = 0; st < 2; st++) {
			list("v4", tarvex[d][st]);
			list("v6", tarvex6[d][st]);
			list("a4", ipacct[d][st]);
		}
	for (int u = 0; u < QZT_NUNITS; u++)
		for (int st = 0; st < 2; st++)
			for (fr_group *g = qztgroups[u][st]; g != nullptr; g = g->fg_next) {
				s += std::string("g:") + g->fg_name + ":" + std::to_string(g->fg_ref) + ":";
				list("", g->fg_start);
			}
	return s;
}

// Tests address their own rules as tarvex[0][0] and onward, so each relies on pfx::start leaving
// the lists empty and set 0 active. The filter is enabled here because several tests send packets
// through it.
class TarvexRules : public ::testing::Test {
protected:
	void SetUp() override
	{
		pfx::start();
		ASSERT_EQ(pfx::enable(true), 0);
	}
	void TearDown() override { pfx::finish(); }
	static pfx::Rule *in(uint32_t flags, uint32_t order = 0)
	{
		pfx::Rule *r = pfx::rule(flags | FR_INQUE);
		r->r.rl_order = order;
		return r;
	}
	/* Rules of the inbound active IPv4 list by their orders and skips. */
	static std::vector<uint32_t> orders(fr_rule *r = nullptr)
	{
		std::vector<uint32_t> o;
		// With no argument the walk starts at the active set's inbound list, looked up at the time
		// of the call, so it follows a swap of the sets.
		for (r = r != nullptr ? r : tarvex[0][fr_active]; r != nullptr; r = r->rl_next)
			o.push_back(r->rl_order);
		return o;
	}
};

TEST_F(TarvexRules, RefusalsLeaveListsAlone)
{
	// The baseline that the refusals run against: order 5 is what the duplicate case collides
	// with, and the order 6 rule owns the group g1 that the group cases name.
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_PASS, 5)), 0);
	pfx::Rule *head = in(FR_PASS, 6);
	::strcpy(head->r.rl_headgroup, "g1");
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, head), 0);
	const std::string before = snapshot();

	struct Case {
		const char *name;
		void (*make)(pfx::Rule *);
		int want;
	};
	// Static because the table stores plain function pointers: a lambda that captures a local
	// would not convert to one. A case sets it to ask for a fault on its match data, which the
	// loop arms after make returns.
	static pfx::Rule *fault_at;
	const Case cases[] = {
		{"negative flags", [](pfx::Rule *r) { r->r.rl_flags |= 0x80000000u; }, EINVAL},
		{"kernel-built type", [](pfx::Rule *r) { r->r.rl_type |= FR_KERNEL_BIT; }, EINVAL},
		{"size without data", [](pfx::Rule *r) { r->r.rl_data = nullptr; }, EINVAL},
		{"data without size", [](pfx::Rule *r) { r->r.rl_dsize = 0; }, EINVAL},
		{"version 5", [](pfx::Rule *r) { r->r.rl_version = 5; }, EINVAL},
		{"unknown function", [](pfx::Rule *r) {
			r->r.rl_func = reinterpret_cast<fr_func_t>(0x1234);
		}, ESRCH},
		{"no direction", [](pfx::Rule *r) { r->r.rl_flags &= ~FR_DIRMASK; }, ESRCH},
		{"type 5", [](pfx::Rule *r) { r->r.rl_type = 5; r->r.rl_dsize = 0; r->r.rl_data = nullptr; },
		    EINVAL},
		{"oversize match data, never copied", [](pfx::Rule *r) {
			// The size has to be refused before the data is read. The fault is armed as well, so a
			// copy attempted first would give ENOMEM, as in the faulting match data case, instead
			// of EINVAL.
			r->r.rl_dsize = 100000;
			fault_at = r;
		}, EINVAL},
		{"type 0 with data", [](pfx::Rule *r) { r->r.rl_type = 0; }, EINVAL},
		{"faulting match data", [](pfx::Rule *r) { fault_at = r; }, ENOMEM},
		{"keep state on out-of-window", [](pfx::Rule *r) {
			r->r.rl_flags |= FR_KEEPSTATE;
			r->d.id_val.im_flags = PK_OOW;
		}, EINVAL},
		{"interface index 4", [](pfx::Rule *r) { r->d.id_satype = 1; r->d.id_sifidx = 4; }, EINVAL},
		{"missing group", [](pfx::Rule *r) { ::strcpy(r->r.rl_group, "nogroup"); }, ESRCH},
		{"outbound member of an inbound group", [](pfx::Rule *r) {
			::strcpy(r->r.rl_group, "g1");
			// The direction bits are replaced, not added to. Group g1 was made by an inbound head,
			// so the lookup for an outbound rule finds no group and gives ESRCH.
			r->r.rl_flags = (r->r.rl_flags & ~FR_DIRMASK) | FR_OUTQUE;
		}, ESRCH},
		{"same rule again", [](pfx::Rule *r) { r->r.rl_order = 5; }, EEXIST},
		{"a second head for a group", [](pfx::Rule *r) { ::strcpy(r->r.rl_headgroup, "g1"); },
		    EEXIST},
	};
	for (const Case &c : cases) {
		fault_at = nullptr;
		// Order 9 differs from the loaded 5 and 6, so a case fails for its own fault and not as a
		// duplicate; the case that wants EEXIST sets the order back to 5.
		pfx::Rule *r = in(FR_PASS, 9);
		c.make(r);
		// The fault covers the first byte of the match data and leaves the rule record readable,
		// so the request gets past copying the record. It is cleared after the request to keep it
		// out of the next case.
		if (fault_at != nullptr)
			vxhost::set_user_fault(&r->d, reinterpret_cast<char *>(&r->d) + 1);
		EXPECT_EQ(pfx::request(QZTIOC_ADDRULE, r), c.want) << c.name;
		vxhost::clear_user_fault();
		EXPECT_EQ(snapshot(), before) << c.name;
	}
	/* A faulting record: EFAULT. */
	pfx::Rule *r = in(FR_PASS);
	// Here the record itself faults, which is reported as EFAULT, while a fault on the match data
	// gives ENOMEM.
	vxhost::set_user_fault(&r->r, reinterpret_cast<char *>(&r->r) + 1);
	EXPECT_EQ(pfx::request(QZTIOC_ADDRULE, r), EFAULT);
	vxhost::clear_user_fault();
	/* Deletes: absent, and a group head whose group still has a member. */
	EXPECT_EQ(pfx::request(QZTIOC_DELRULE, in(FR_PASS, 77)), ESRCH);
	pfx::Rule *member = in(FR_BLOCK, 0);
	::strcpy(member->r.rl_group, "g1");
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, member), 0);
	// The head is second in the list, after order 5. Its count is 2 with a member in its group,
	// and that extra reference is what makes the delete below answer EBUSY.
	EXPECT_EQ(tarvex[0][0]->rl_next->rl_refcnt, 2);
	const std::string with_member = snapshot();
	EXPECT_EQ(pfx::request(QZTIOC_DELRULE, head), EBUSY);
	EXPECT_EQ(snapshot(), with_member);
	// The order matters: the member goes first, which lets the head be deleted, and the group
	// disappears along with its head.
	EXPECT_EQ(pfx::request(QZTIOC_DELRULE, member), 0);
	EXPECT_EQ(pfx::request(QZTIOC_DELRULE, head), 0);
	EXPECT_EQ(qztgroups[0][0], nullptr);
	/* A type-2 rule needs a program the capture machine accepts. */
	pfx::Rule *b = in(FR_BLOCK);
	b->r.rl_type = FR_TYPE_BPF;
	// Room for two instructions of 8 bytes each; rl_dsize below decides how much of it the request
	// offers as the program.
	auto *prog = static_cast<capture_insn *>(vxhost::user_low(16));
	prog[0] = {0x06, 0, 0, 0};	/* return 0 */
	b->r.rl_data = prog;
	b->r.rl_dsize = 8;
	EXPECT_EQ(pfx::request(QZTIOC_ADDRULE, b), 0);
	// 12 bytes is one and a half instructions, so the length is refused even though the first
	// instruction is still good.
	b->r.rl_dsize = 12;
	EXPECT_EQ(pfx::request(QZTIOC_ADDRULE, b), EINVAL);
	// Jump offsets count from the next instruction: 0 + 1 + 5 = 6, while the two instructions of
	// this program have indexes 0 and 1.
	prog[0] = {0x15, 5, 5, 0};	/* a jump out of the program */
	prog[1] = {0x06, 0, 0, 0};
	b->r.rl_dsize = 16;
	EXPECT_EQ(pfx::request(QZTIOC_ADDRULE, b), EINVAL);
}

TEST_F(TarvexRules, OrderAndInsertPosition)
{
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_PASS, 10)), 0);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_PASS, 20)), 0);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_BLOCK, 15)), 0);
	EXPECT_EQ(orders(), (std::vector<uint32_t>{10, 15, 20}));
	/* Unsigned: an order above 2^31 goes last. */
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_BLOCK, 0x80000000u)), 0);
	// Added after the large order, 30 must still land before it. A signed comparison would read
	// 0x80000000 as -2147483648 and put that rule first.
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_PASS, 30)), 0);
	EXPECT_EQ(orders(), (std::vector<uint32_t>{10, 15, 20, 30, 0x80000000u}));
	// The flush returns how many rules it freed and leaves an empty list for the second half of
	// the test.
	ASSERT_EQ(frflush(0, 0, 0xc000), 5);

	/* Five rules; a skip rule first whose span covers the third place. */
	pfx::Rule *skip = in(FR_SKIP);
	// A span of 2 covers the next two rules, which are the first two passes added below. All
	// orders here are 0, and equal orders keep the sequence in which they were added.
	skip->r.rl_skip = 2;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, skip), 0);
	for (uint32_t i = 1; i <= 4; i++) {
		pfx::Rule *r = in(FR_PASS);
		r->r.rl_icmpcode = (uint8_t)i;	/* distinct rules */
		ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	}
	pfx::Rule *ins = in(FR_BLOCK);
	// For an insert rl_hits carries the wanted place, counted from 1. Place 3 falls between the
	// first and second pass, inside the skip's span, so the span must grow from 2 to 3 to end at
	// the same rule as before.
	ins->r.rl_hits = 3;
	ASSERT_EQ(pfx::request(QZTIOC_INSRULE, ins), 0);
	std::vector<uint32_t> flags;
	for (fr_rule *r = tarvex[0][0]; r != nullptr; r = r->rl_next)
		flags.push_back(r->rl_flags & FR_ACTMASK);
	EXPECT_EQ(flags, (std::vector<uint32_t>{FR_SKIP, FR_PASS, FR_BLOCK, FR_PASS, FR_PASS, FR_PASS}));
	EXPECT_EQ(tarvex[0][0]->rl_skip, 3u);
	// The place is not kept as a count: the loaded rule starts with zero hits.
	EXPECT_EQ(tarvex[0][0]->rl_next->rl_next->rl_hits, 0u);
	/* Deleting it shrinks the span back. */
	ASSERT_EQ(pfx::request(QZTIOC_DELRULE, ins), 0);
	// The delete request still carried rl_hits 3 while the loaded rule had 0, so the hit count
	// plays no part in finding the rule.
	EXPECT_EQ(tarvex[0][0]->rl_skip, 2u);
	/* Insert at 1 and at 0: both first. */
	pfx::Rule *first = in(FR_BLOCK | FR_QUICK);
	first->r.rl_hits = 1;
	ASSERT_EQ(pfx::request(QZTIOC_INSRULE, first), 0);
	EXPECT_EQ(tarvex[0][0]->rl_flags & FR_QUICK, (uint32_t)FR_QUICK);
	/* Past the end: last. */
	pfx::Rule *last = in(FR_BLOCK | FR_RETRST);
	// The list has six rules by now, so place 99 lies beyond its end and the rule is appended;
	// FR_RETRST marks it for the check.
	last->r.rl_hits = 99;
	ASSERT_EQ(pfx::request(QZTIOC_INSRULE, last), 0);
	fr_rule *t = tarvex[0][0];
	while (t->rl_next != nullptr)
		t = t->rl_next;
	EXPECT_NE(t->rl_flags & FR_RETRST, 0u);
}

/* Packets through the hook against skips, groups and nesting. */
TEST_F(TarvexRules, SkipAndGroupsOnPackets)
{
	pfx::Rule *skip = in(FR_SKIP);
	// The span jumps both quick blocks, so the packet reaches the pass at order 3. Without the
	// skip the first block would end the walk.
	skip->r.rl_skip = 2;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, skip), 0);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_BLOCK | FR_QUICK, 1)), 0);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_BLOCK | FR_QUICK, 2)), 0);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_PASS, 3)), 0);
	const auto pkt = pfx::udp4(0x0b000001, 0x0a000001, 7, 9);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, pkt).error, 0);
	EXPECT_EQ(tarvex[0][0]->rl_next->rl_hits, 0u);
	EXPECT_EQ(tarvex[0][0]->rl_next->rl_next->rl_next->rl_hits, 1u);
	ASSERT_EQ(frflush(0, 0, 0xc000), 4);

	/* A chain of groups 17 deep: the 17th level's block is never reached. */
	char name[16], prev[16] = "";
	// Level 1 sits in the main list and heads l1, level 2 sits in l1 and heads l2, and so on;
	// level 17 is the lone rule of l16. Parents are loaded first because a rule naming a missing
	// group is refused.
	for (int lvl = 1; lvl <= 17; lvl++) {
		pfx::Rule *r = in(lvl == 17 ? (FR_BLOCK | FR_QUICK) : FR_PASS);
		::snprintf(name, sizeof(name), "l%d", lvl);
		::strcpy(r->r.rl_group, prev);
		if (lvl < 17)
			::strcpy(r->r.rl_headgroup, name);
		ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0) << lvl;
		::strcpy(prev, name);
	}
	pfx::Run res = pfx::run(&pfx::ifs[0].ifp, false, pkt);
	EXPECT_EQ(res.error, 0);
	/* One level less and the block wins, with its number and group. */
	ASSERT_NE(fr_findgroup("l16", 0, 0, nullptr)->fg_start, nullptr);
	// Group l15 holds the level 16 rule. The block added to it comes after that rule and is one
	// level shallower than the one that was not reached.
	fr_group *g15 = fr_findgroup("l15", 0, 0, nullptr);
	pfx::Rule *r = in(FR_BLOCK | FR_QUICK);
	::strcpy(r->r.rl_group, "l15");
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	ASSERT_NE(g15->fg_start->rl_next, nullptr);
	// pkt is the same datagram that passed above; clearing the cache keeps a remembered verdict
	// from answering for the new rule.
	fr_clearcache();
	res = pfx::run(&pfx::ifs[0].ifp, false, pkt);
	EXPECT_EQ(res.error, ENETUNREACH);
	EXPECT_EQ(g15->fg_start->rl_next->rl_hits, 1u);
	/* The flush counts every rule freed, in groups too. */
	EXPECT_EQ(frflush(0, 0, 0xc000), 18);
	EXPECT_EQ(qztgroups[0][0], nullptr);
}

TEST_F(TarvexRules, RuleNumbersInGroups)
{
	/* tarvex: pass, head of "g", pass; "g": block/1, block/2, block/3 in order. */
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_PASS, 1)), 0);
	pfx::Rule *head = in(FR_PASS, 2);
	::strcpy(head->r.rl_headgroup, "g");
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, head), 0);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, in(FR_PASS, 3)), 0);
	for (uint32_t o = 1; o <= 3; o++) {
		// Orders 10, 20 and 30 get the numbers 0, 1 and 2: numbers count places in the group from
		// 0 and are unrelated to the order values.
		pfx::Rule *m = in(FR_BLOCK, o * 10);
		::strcpy(m->r.rl_group, "g");
		ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, m), 0);
	}
	struct Row { const char *group; uint32_t n; int order; };	/* order -1: no rule */
	// 0xffffffff checks that the number is taken as unsigned: it is far past the end, not a -1
	// with a meaning of its own.
	const Row rows[] = {{"g", 0, 10}, {"g", 1, 20}, {"g", 2, 30}, {"g", 3, -1},
	    {"g", 0xffffffffu, -1}, {"nosuch", 0, -1}};
	for (const Row &row : rows) {
		fr_rule *fr = fr_getrulen(QZT_UNIT_FILTER, row.group, row.n);
		if (row.order < 0) {
			EXPECT_EQ(fr, nullptr) << row.group << " " << row.n;
			continue;
		}
		ASSERT_NE(fr, nullptr) << row.group << " " << row.n;
		EXPECT_EQ(fr->rl_order, (uint32_t)row.order);
		// The two lookups must be inverses: the rule found for a number gives that number back.
		EXPECT_EQ(fr_rulen(QZT_UNIT_FILTER, fr), (int)row.n);
	}
	/* A rule of no group, the group's head, none at all, and a member of the other set. */
	EXPECT_EQ(fr_rulen(QZT_UNIT_FILTER, tarvex[0][fr_active]), -1);
	// A head is a rule of the list it sits in, not a member of the group it heads, so it has no
	// number.
	EXPECT_EQ(fr_rulen(QZT_UNIT_FILTER, tarvex[0][fr_active]->rl_next), -1);
	EXPECT_EQ(fr_rulen(QZT_UNIT_FILTER, nullptr), -1);
	fr_rule *member = fr_getrulen(QZT_UNIT_FILTER, "g", 1);
	int was = 0;
	ASSERT_EQ(pfx::ioctl(QZTIOC_SWAPSETS, &was), 0);
	// The group lives in set 0, and after the swap both lookups search set 1. The member pointer
	// stays valid because a swap frees nothing, so the second swap brings back number 1.
	EXPECT_EQ(fr_rulen(QZT_UNIT_FILTER, member), -1);
	EXPECT_EQ(fr_getrulen(QZT_UNIT_FILTER, "g", 0), nullptr);
	ASSERT_EQ(pfx::ioctl(QZTIOC_SWAPSETS, &was), 0);
	EXPECT_EQ(fr_rulen(QZT_UNIT_FILTER, member), 1);
}

TEST_F(TarvexRules, ZeroRuleAndSets)
{
	pfx::Rule *r = in(FR_PASS);
	r->d.id_val.im_proto = 17;
	r->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	for (int i = 0; i < 3; i++)
		(void)pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0b000001, 0x0a000001, 7, (uint16_t)(9 + i)));
	EXPECT_EQ(tarvex[0][0]->rl_hits, 3u);
	pfx::Rule *q = in(FR_PASS);
	q->r = r->r;
	// The record copied from r points at r's match data; q needs its own pointer so that the
	// answer lands in q.
	q->r.rl_data = &q->d;
	q->d = r->d;
	ASSERT_EQ(pfx::request(QZTIOC_ZERORULE, q), 0);
	EXPECT_EQ(q->r.rl_hits, 3u);
	// The counters come back as they stood before zeroing: three datagrams of 32 bytes, 96 in all.
	EXPECT_EQ(q->r.rl_bytes, 3u * 32u);
	// The answer must carry the caller's own data pointer and a null link, not addresses from the
	// loaded rule.
	EXPECT_EQ(q->r.rl_data, &q->d);
	EXPECT_EQ(q->r.rl_next, nullptr);
	EXPECT_EQ(q->d.id_val.im_proto, 17);
	EXPECT_EQ(tarvex[0][0]->rl_hits, 0u);
	EXPECT_EQ(tarvex[0][0]->rl_bytes, 0u);
	// FR_QUICK makes it a different rule from the loaded one, so nothing matches.
	q->r.rl_flags |= FR_QUICK;
	EXPECT_EQ(pfx::request(QZTIOC_ZERORULE, q), ESRCH);

	/* The inactive set takes its own rules; a swap makes them live. */
	pfx::Rule *blk = in(FR_BLOCK);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE_INACTIVE, blk), 0);
	EXPECT_NE(tarvex[0][1], nullptr);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0b000001, 0x0a000001, 7, 9)).error, 0);
	int v;
	ASSERT_EQ(pfx::ioctl(QZTIOC_SWAPSETS, &v), 0);
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0b000001, 0x0a000001, 7, 9)).error,
	    ENETUNREACH);
	/* The flush of the inactive set (now set 0) counts its one rule. */
	v = (int)0x8000c000;
	// The top bit picks the inactive set, and the number of rules freed comes back through the
	// same int.
	ASSERT_EQ(pfx::ioctl(QZTIOC_FLUSH, &v), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(tarvex[0][0], nullptr);
	ASSERT_EQ(pfx::ioctl(QZTIOC_SWAPSETS, &v), 0);
	/* Count rules sit in the accounting list and are flushed with unit 0. */
	pfx::Rule *cnt = in(FR_ACCOUNT);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, cnt), 0);
	EXPECT_NE(ipacct[0][0], nullptr);
	(void)pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0b000001, 0x0a000001, 7, 9));
	EXPECT_EQ(frstats[0].fs[FRS_ACCT], 1u);
	v = 0xc000;
	ASSERT_EQ(pfx::ioctl(QZTIOC_FLUSH, &v), 0);
	// Set 0's inbound filter list was emptied above, so the one rule counted is the accounting
	// rule; the block still waiting in set 1 is not included.
	EXPECT_EQ(v, 1);
}

/* Interface names resolve on load and again on sync; the dup bit follows the dup-to. */
TEST_F(TarvexRules, NamesAndSync)
{
	pfx::Rule *r = in(FR_PASS);
	::strcpy(r->r.rl_ifname[0], "tx1");
	::strcpy(r->r.rl_dupto.fd_ifname, "tx2");
	::strcpy(r->r.rl_to.fd_ifname, "later0");
	r->d.id_satype = 7;
	r->d.id_sifidx = 0;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	fr_rule *k = tarvex[0][0];
	EXPECT_EQ(k->rl_ifp[0], &pfx::ifs[1].ifp);
	EXPECT_EQ(k->rl_dupto.fd_ifp, &pfx::ifs[2].ifp);
	// A name with no interface does not refuse the rule; the pointer is set to the FR_NOIF marker
	// until a sync finds the name.
	EXPECT_EQ(k->rl_to.fd_ifp, FR_NOIF);
	EXPECT_NE(k->rl_flags & FR_DUP, 0u);
	const auto *id = static_cast<const fr_ipdata *>(k->rl_data);
	EXPECT_EQ(id->id_val.im_src[0], pfx::a4(0x0a010000));
	EXPECT_EQ(id->id_mask.im_src[0], pfx::a4(0xffffff00));
	netw::TestIf later;
	netw::attach(later, "later0", IFFL_UP);
	int v = 0;
	ASSERT_EQ(pfx::ioctl(QZTIOC_SYNC, &v), 0);
	EXPECT_EQ(k->rl_to.fd_ifp, &later.ifp);
	// The interface is a local object, so it is detached and the rule synced again before it goes
	// out of scope; otherwise the rule would keep a pointer to it.
	if_detach(&later.ifp);
	ASSERT_EQ(pfx::ioctl(QZTIOC_SYNC, &v), 0);
	EXPECT_EQ(k->rl_to.fd_ifp, FR_NOIF);
}

} // namespace

namespace {

/* Each port operator against ports around its bounds 1000 and 2000 (1: matches). */
TEST_F(TarvexRules, PortOperators)
{
	const uint16_t ports[5] = {999, 1000, 1500, 2000, 2001};
	// One string per operator, one digit per port in the order above. Operator 7 gives 10001, the
	// ports outside the range; 8 gives 00100, strictly between the bounds; 9 gives 01110, bounds
	// included.
	const char *want[11] = {"11111", "01000", "10111", "10000", "00111", "11000", "01111",
	    "10001", "00100", "01110", "11111"};
	// Unmatched packets are blocked during this test, so an error of 0 can come only from the rule
	// matching. The passing default is put back at the end.
	fr_pass = FR_NOMATCH | FR_BLOCK;
	for (uint32_t op = 0; op <= 10; op++) {
		pfx::Rule *r = in(FR_PASS | FR_QUICK);
		r->d.id_dport = {op, 1000, 2000};
		ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
		std::string got;
		for (uint16_t p : ports) {
			const pfx::Run res = pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(0x0b000001, 0x0a000001, 7, p));
			got += res.error == 0 ? '1' : '0';
		}
		EXPECT_EQ(got, want[op]) << "operator " << op;
		// Each operator's rule is removed before the next is loaded, so a verdict belongs to one
		// operator alone.
		ASSERT_EQ(frflush(0, 0, 0xc000), 1);
	}
	fr_pass = FR_NOMATCH | FR_PASS;
}

} // namespace
