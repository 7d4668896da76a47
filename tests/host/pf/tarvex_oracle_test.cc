// The rule-matching oracle: seeded random rule sets (actions, quick, directions, interfaces,
// masked and negated addresses, TOS/TTL/option masks, port operators, TCP-flag masks, ICMP
// type and code, skips, log-only and count rules, groups three deep, orders and inserts,
// both sets and swaps) against random packets through the hook. A model written here from
// the scan rules predicts every verdict, the cache hits, the counters and each rule's hits
// and bytes. 3 seeds x 2000 packets; VORLIX_LONG_RANDOM=N runs N times as many.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "kern/errno.h"
#include "netinet/pktfilter/tarvex.h"

using namespace vx;

namespace {

// Gives the same random rules and packets to the filter and to a small model, then compares
// verdicts packet by packet and counters and list order at the end. Each batch loads rules into
// both sides, may swap the sets, and sends each packet twice so that the second pass can meet the
// cache. build has to run before the model is asked, because it fills in the derived fields that
// matching reads. One generator, seeded by the test parameter, supplies the randomness, so adding
// or moving a draw changes everything after it.
constexpr uint32_t PASSW = 0x08000002;

// The ports, flags and ICMP type as sent are kept apart from d0, d1 and ptcpf, which are what
// rules are compared with. The two differ for later fragments and short datagrams.
struct Pkt {
	int v = 4;
	int ifi = 0;
	bool out = false;
	uint8_t tos = 0, ttl = 64, proto = 17;
	uint32_t src[4] = {}, dst[4] = {};	/* network-order words */
	bool opts = false;
	int frag = 0;		/* 0 none, 1 first with more, 2 later piece */
	bool shortudp = false;
	uint16_t sport = 0, dport = 0;
	uint8_t tcpflags = 0;
	uint8_t itype = 0, icode = 0;
	int plen = 0;
	/* Derived as the parse sees them. */
	bool porttests = false;
	// d0 is the source port, or for ICMP the type in the low byte and the code in the high one:
	// type 3, code 1 gives 0x0103. Both stay 0 when there is nothing to read.
	uint16_t d0 = 0, d1 = 0;
	uint8_t ptcpf = 0;
	// Built from the derived values, so two later fragments with different port fields count as
	// the same packet. The length is left out: it affects byte counts, not matching.
	auto key() const
	{
		return std::make_tuple(v, ifi, out, tos, ttl, proto, std::vector<uint32_t>(src, src + 4),
		    std::vector<uint32_t>(dst, dst + 4), opts, frag, shortudp, d0, d1, ptcpf);
	}
};

// group names the list the rule sits in, head the group it opens; either may be empty. hits and
// bytes are the model's predictions.
struct MRule {
	uint32_t id;
	uint32_t flags;		/* as loaded, with the copied bit the kernel adds */
	int v;
	int ifi;		/* -1 any */
	fr_ipdata d;
	uint32_t skip;
	std::string group, head;
	uint64_t hits = 0, bytes = 0;
};

// Lists, groups and cache refer to rules by index, so rules may only be appended to; removing or
// moving an entry would make them name other rules.
struct Model {
	std::vector<MRule> rules;
	/* [set][kind: 0 v4, 1 v6, 2 acct v4, 3 acct v6][dir] */
	std::vector<int> lists[2][4][2];
	std::map<std::string, std::vector<int>> groups[2];
	// The direction of each group's head rule, from which members of the same direction are
	// picked.
	std::map<std::string, uint32_t> gdir[2];
	int active = 0;
	uint32_t cnt_nomatch[2] = {}, cnt_cache[2] = {}, cnt_pass[2] = {}, cnt_block[2] = {};
	uint32_t cnt_acct = 0, cnt_badfrag[2] = {}, cnt_nfrag[2] = {};
	/* The cache: [dir][interface] -> key and rule (-1 none). */
	std::map<std::tuple<bool, int>, std::pair<decltype(Pkt().key()), int>> cache;

	bool
	matchip(const MRule &r, const Pkt &p) const
	{
		const fr_ipdata &d = r.d;
		uint8_t hw[4] = {(uint8_t)p.v, p.tos, p.ttl, p.proto};
		uint32_t w;
		::memcpy(&w, hw, 4);
		uint32_t vw, mw;
		::memcpy(&vw, &d.id_val, 4);
		::memcpy(&mw, &d.id_mask, 4);
		// The masked packet must equal the value exactly, so a value bit outside its mask would
		// make a rule unmatchable.
		if ((w & mw) != vw)
			return false;
		const uint32_t optmask = p.opts ? 0x2 : 0;
		if ((optmask & d.id_mask.im_optmask) != d.id_val.im_optmask)
			return false;
		const int words = p.v == 6 ? 4 : 1;
		bool ok = true;
		for (int i = 0; i < words; i++)
			ok = ok && (p.src[i] & d.id_mask.im_src[i]) == d.id_val.im_src[i];
		// ok is the plain comparison, and the rule fails when it equals the negation flag: a hit
		// under FR_NOTSRCIP is true == true, a miss without it is false == false.
		if (ok == ((r.flags & FR_NOTSRCIP) != 0))
			return false;
		ok = true;
		for (int i = 0; i < words; i++)
			ok = ok && (p.dst[i] & d.id_mask.im_dst[i]) == d.id_val.im_dst[i];
		if (ok == ((r.flags & FR_NOTDSTIP) != 0))
			return false;
		if (p.porttests) {
			if (d.id_dport.pc_op != 0 && !portcmp(p.d1, d.id_dport))
				return false;
			if (d.id_sport.pc_op != 0 && !portcmp(p.d0, d.id_sport))
				return false;
			if (p.proto == 6 && d.id_tcpfmask != 0 && (p.ptcpf & d.id_tcpfmask) != d.id_tcpfval)
				return false;
			// ICMP fields are not looked at for TCP and UDP, nor TCP flags for UDP, so a rule with
			// only an ICMP type still matches such a packet.
			return true;
		}
		// A rule that asks for ports or flags cannot match a packet without them, such as a later
		// fragment.
		if (d.id_sport.pc_op != 0 || d.id_dport.pc_op != 0 || d.id_tcpfmask != 0)
			return false;
		if (d.id_icmpmask != 0 || d.id_icmpval != 0) {
			if ((p.proto != 1 && p.proto != 58) || p.frag == 2)
				return false;
			if ((p.d0 & d.id_icmpmask) != d.id_icmpval)
				return false;
		}
		return true;
	}
	static bool
	portcmp(uint16_t x, const fr_portcmp &c)
	{
		// Operator 7 is outside the range, 8 inside without its ends, 9 inside with them. For 80
		// to 1000, port 80 satisfies only 9 of these three. Bounds are drawn independently and may
		// be reversed; 9 then matches nothing.
		switch (c.pc_op) {
		case 1: return x == c.pc_p1;
		case 2: return x != c.pc_p1;
		case 3: return x < c.pc_p1;
		case 4: return x > c.pc_p1;
		case 5: return x <= c.pc_p1;
		case 6: return x >= c.pc_p1;
		case 7: return x < c.pc_p1 || x > c.pc_p2;
		case 8: return x > c.pc_p1 && x < c.pc_p2;
		case 9: return x >= c.pc_p1 && x <= c.pc_p2;
		default: return true;
		}
	}
	/* The scan; last is the rule the description ends up naming (-1 none). */
	uint32_t
	scan(int set, const std::vector<int> &list, uint32_t pass, int depth, const Pkt &p, int &last)
	{
		// An empty group hands back the word it was given, so its head rule's own decision stands.
		if (depth >= 16 || list.empty())
			return pass;
		depth++;
		uint32_t skip = 0;
		for (int idx : list) {
			// Counted before any test, so a skip passes over list entries whether or not they
			// would match. The count is local and does not carry from a group into the list around
			// it.
			if (skip != 0) {
				skip--;
				continue;
			}
			MRule &r = rules[(size_t)idx];
			if (r.ifi >= 0 && r.ifi != p.ifi)
				continue;
			if (!matchip(r, p))
				continue;
			// Set for log and skip rules too, so the rule named last need not be the one that
			// decided pass. The cache test in check depends on this.
			last = idx;
			r.bytes += (uint64_t)p.plen;
			if ((r.flags & FR_ACTMASK) == FR_SKIP)
				skip = r.skip;
			else if ((r.flags & 0x1f) != FR_LOG)
				pass = r.flags;
			r.hits++;
			// The group starts from its head's flags and its result replaces them. A quick member
			// therefore ends the outer scan as well, while a quick head whose group ends on a rule
			// without quick lets the outer scan go on.
			if (!r.head.empty())
				pass = scan(set, groups[set][r.head], pass, depth, p, last);
			if ((pass & FR_QUICK) != 0)
				break;
		}
		return pass;
	}
	/* The verdict: true when the packet goes on. */
	bool
	check(const Pkt &p)
	{
		const int dir = p.out ? 1 : 0;
		const int vk = p.v == 6 ? 1 : 0;
		// Inbound packets are accounted before filtering, so blocked ones count; outbound packets
		// are accounted only after they pass.
		if (!p.out)
			acct(p);
		// Kept as it is when no rule decides, and also on a hit for a cached miss.
		uint32_t pass = PASSW;
		const auto slot = std::make_tuple(p.out, p.ifi);
		auto it = cache.find(slot);
		if (it != cache.end() && it->second.first == p.key()) {
			cnt_cache[dir]++;
			if (it->second.second >= 0) {
				// A cache hit raises the rule's hits but not its bytes, and no group is scanned
				// again.
				MRule &r = rules[(size_t)it->second.second];
				r.hits++;
				pass = r.flags;
			}
		} else {
			int last = -1;
			pass = scan(active, lists[active][vk][dir], PASSW, 0, p, last);
			// A hit replays the flags of one rule, so the result is stored only if that rule's
			// flags equal the verdict. When a log rule matches after a block, nothing is stored
			// and the slot keeps its older entry.
			if ((pass & FR_KEEPSTATE) == 0 && (last < 0 || rules[(size_t)last].flags == pass))
				cache[slot] = {p.key(), last};
			if ((pass & FR_NOMATCH) != 0)
				cnt_nomatch[dir]++;
		}
		// Applies to cached verdicts as well. Any fragment counts as bad, a whole packet as not a
		// fragment.
		if ((pass & (FR_KEEPFRAG | FR_KEEPSTATE)) == FR_KEEPFRAG) {
			if (p.frag != 0)
				cnt_badfrag[dir]++;
			else
				cnt_nfrag[dir]++;
		}
		const bool ok = (pass & FR_ACTMASK) == FR_PASS;
		if (p.out && ok)
			acct(p);
		(ok ? cnt_pass : cnt_block)[dir]++;
		return ok;
	}
	void
	acct(const Pkt &p)
	{
		// The starting word is not an account action, so the packet is counted only if an account
		// rule matched, and once however many did. Each matching rule still gets its own hits and
		// bytes.
		int last = -1;
		const uint32_t r = scan(active, lists[active][p.v == 6 ? 3 : 2][p.out ? 1 : 0], FR_NOMATCH,
		    0, p, last);
		if ((r & FR_ACTMASK) == FR_ACCOUNT)
			cnt_acct++;
	}
	/* Where a rule of this order goes: an add after every rule of its order or less, an
	 * insert at position n (0 and 1 first) among the rules of its order or more. */
	void
	place(std::vector<int> &list, int idx, bool insert, uint64_t pos)
	{
		const uint32_t order = rules[(size_t)idx].d.id_reserved;	/* order kept here */
		size_t start = 0;
		while (start < list.size() && rules[(size_t)list[start]].d.id_reserved < order)
			start++;
		size_t at = start;
		if (insert) {
			if (pos > 0) {
				// With orders 0,1,1,2 and a new rule of order 1, start is 1; position 1 gives
				// index 1 and position 3 gives index 3. The walk stops only at the list's end, so
				// a large position can pass rules of higher order and the list need not stay
				// sorted.
				for (uint64_t n = pos - 1; n != 0 && at < list.size(); n--)
					at++;
			}
		} else {
			while (at < list.size() && rules[(size_t)list[at]].d.id_reserved <= order)
				at++;
		}
		list.insert(list.begin() + (long)at, idx);
		if (insert) {
			for (size_t k = 0; k < at; k++) {
				MRule &s = rules[(size_t)list[k]];
				// A skip at k covers k+1 to k+skip. If the new rule lands in that span, the count
				// grows so that it still ends at the same rule: k 1, skip 2 and an insert at 3
				// give skip 3, but an insert at 4 changes nothing. Plain adds leave skips alone.
				if ((s.flags & FR_ACTMASK) == FR_SKIP && k + s.skip >= at)
					s.skip++;
			}
		}
	}
};

uint32_t
ip4(uint32_t h)
{
	return pfx::a4(h);
}

class TarvexOracle : public ::testing::TestWithParam<int> {
protected:
	void SetUp() override
	{
		pfx::start();
		ASSERT_EQ(pfx::enable(true), 0);
		/* The model knows rules only: the state, fragment and held-packet tables stay out. */
		int lock = 1;
		ASSERT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &lock), 0);
	}
	void TearDown() override { pfx::finish(); }
};

// A small pool makes rules and packets meet often. Four of the addresses share the first byte and
// two of those the first two, so the shorter masks give different results from the full one.
const uint32_t kAddrs[] = {0x0a000005, 0x0a010007, 0x0a020009, 0xc0000201, 0x0a0000fe};
const uint16_t kPorts[] = {23, 80, 1000, 40000};
const uint8_t kTypes[] = {0, 3, 8, 13, 11};

void
rand_addr(std::mt19937 &g, int v, uint32_t *w)
{
	w[0] = w[1] = w[2] = w[3] = 0;
	if (v == 4) {
		w[0] = ip4(kAddrs[g() % 5]);
	} else {
		w[0] = ip4(0x20010db8);
		w[3] = ip4(1 + g() % 4);
	}
}

Pkt
rand_pkt(std::mt19937 &g)
{
	Pkt p;
	p.v = g() % 5 == 0 ? 6 : 4;
	p.ifi = (int)(g() % 3);
	p.out = g() % 2 == 0;
	const uint8_t protos[] = {6, 17, 1, 99};
	p.proto = protos[g() % 4];
	if (p.v == 6 && p.proto == 1)
		p.proto = 58;
	p.tos = p.v == 4 && g() % 3 == 0 ? 0x10 : 0;
	const uint8_t ttls[] = {2, 64, 255};
	p.ttl = ttls[g() % 3];
	rand_addr(g, p.v, p.src);
	rand_addr(g, p.v, p.dst);
	p.opts = p.v == 4 && g() % 4 == 0;
	if (p.v == 4 && g() % 7 == 0)
		p.frag = 1 + (int)(g() % 2);
	// Only four bytes of UDP: the ports are there, the length and checksum are not.
	p.shortudp = p.proto == 17 && p.frag == 0 && g() % 8 == 0;
	p.sport = kPorts[g() % 4];
	p.dport = kPorts[g() % 4];
	const uint8_t fl[] = {0x02, 0x12, 0x10, 0x11, 0x04, 0x18};
	p.tcpflags = fl[g() % 6];
	p.itype = kTypes[g() % 5];
	p.icode = (uint8_t)(g() % 3);
	return p;
}

std::vector<uint8_t>
build(Pkt &p, std::mt19937 &g)
{
	std::vector<uint8_t> l4;
	if (p.proto == 6) {
		l4.assign(20 + g() % 20, 0);
		inetfx::put16(&l4[0], p.sport);
		inetfx::put16(&l4[2], p.dport);
		// A header of five words, so the bytes beyond 20 are data.
		l4[12] = 0x50;
		l4[13] = p.tcpflags;
	} else if (p.proto == 17) {
		l4.assign(p.shortudp ? 4 : 8 + g() % 20, 0x11);
		inetfx::put16(&l4[0], p.sport);
		inetfx::put16(&l4[2], p.dport);
		if (!p.shortudp)
			inetfx::put16(&l4[4], (uint16_t)l4.size());
	} else if (p.proto == 1 || p.proto == 58) {
		l4.assign(28 + g() % 8, 0);
		l4[0] = p.itype;
		l4[1] = p.icode;
	} else {
		l4.assign(12 + g() % 12, 0x22);
	}
	std::vector<uint8_t> b;
	if (p.v == 4) {
		inetfx::Dgram d;
		d.src = ntohl(p.src[0]);
		d.dst = ntohl(p.dst[0]);
		d.proto = p.proto;
		d.ttl = p.ttl;
		d.tos = p.tos;
		// The offset counts units of 8 bytes, so the later piece starts 24 bytes in and carries no
		// transport header.
		d.off = p.frag == 1 ? IP_MF : p.frag == 2 ? 3 : 0;
		if (p.opts)
			d.options = {7, 7, 4, 0, 0, 0, 0, 0};
		d.payload = l4;
		b = inetfx::build(d);
	} else {
		uint8_t s[16], t[16];
		::memcpy(s, p.src, 16);
		::memcpy(t, p.dst, 16);
		b = pfx::ip6(s, t, p.proto, l4);
		b[7] = p.ttl;
	}
	p.plen = (int)b.size();
	/* What the parse makes of it. */
	const bool tu = p.proto == 6 || p.proto == 17;
	// A short UDP datagram still takes the port tests, but with both ports 0: "less than 80"
	// matches it, "equal to 80" does not.
	p.porttests = tu && p.frag != 2 && (int)l4.size() >= 4;
	p.d0 = p.d1 = 0;
	p.ptcpf = 0;
	if (tu && p.frag != 2 && !p.shortudp) {
		p.d0 = p.sport;
		p.d1 = p.dport;
	}
	if (p.proto == 6 && p.frag != 2)
		p.ptcpf = p.tcpflags;
	if ((p.proto == 1 || p.proto == 58) && p.frag != 2)
		p.d0 = (uint16_t)(p.itype | p.icode << 8);
	return b;
}

void
rand_match(std::mt19937 &g, MRule &r)
{
	fr_ipdata &d = r.d;
	d.id_val.im_version = (uint8_t)r.v;
	d.id_mask.im_version = 0xf;
	if (g() % 2 == 0) {
		const uint8_t protos[] = {6, 17, 1, 99};
		d.id_val.im_proto = protos[g() % 4];
		if (r.v == 6 && d.id_val.im_proto == 1)
			d.id_val.im_proto = 58;
		d.id_mask.im_proto = 0xff;
	}
	if (g() % 8 == 0) {
		d.id_mask.im_tos = 0xff;
		d.id_val.im_tos = g() % 2 ? 0x10 : 0;
	}
	if (g() % 8 == 0) {
		d.id_mask.im_ttl = 0xff;
		d.id_val.im_ttl = g() % 2 ? 64 : 2;
	}
	if (g() % 8 == 0) {
		d.id_mask.im_optmask = 0x2;
		d.id_val.im_optmask = g() % 2 ? 0x2 : 0;
	}
	for (int side = 0; side < 2; side++) {
		if (g() % 3 != 0)
			continue;
		uint32_t *val = side ? d.id_val.im_dst : d.id_val.im_src;
		uint32_t *msk = side ? d.id_mask.im_dst : d.id_mask.im_src;
		rand_addr(g, r.v, val);
		const uint32_t masks[] = {0xffffffff, 0xffff0000, 0xff000000};
		if (r.v == 4) {
			msk[0] = ip4(masks[g() % 3]);
			// Bits outside the mask are cleared, or the comparison in matchip could not succeed.
			val[0] &= msk[0];
		} else {
			for (int i = 0; i < 4; i++)
				msk[i] = 0xffffffff;
		}
		// Drawn only for a side that has an address: negating an empty mask would give a rule that
		// matches nothing.
		if (g() % 5 == 0)
			r.flags |= side ? FR_NOTDSTIP : FR_NOTSRCIP;
	}
	// At most one of the port, flag and ICMP tests per rule; kinds 0 and 5 add none. The protocol
	// is drawn separately, so pairs such as an ICMP type on a TCP rule do occur.
	const int kind = (int)(g() % 6);
	if (kind == 1 || kind == 2) {
		fr_portcmp &c = kind == 1 ? d.id_dport : d.id_sport;
		// Gives 0 to 10: 0 means no test, and 10 has no case in portcmp and accepts every port.
		c.pc_op = g() % 11;
		c.pc_p1 = kPorts[g() % 4];
		c.pc_p2 = kPorts[g() % 4];
	} else if (kind == 3) {
		d.id_tcpfmask = 0x12;
		const uint8_t vals[] = {0x02, 0x10, 0x12};
		d.id_tcpfval = vals[g() % 3];
	} else if (kind == 4) {
		d.id_icmpmask = g() % 2 ? 0x00ff : 0xffff;
		// The low byte is the type and the high byte the code, as in d0; the mask 0x00ff tests the
		// type alone.
		d.id_icmpval = (uint16_t)((kTypes[g() % 5] | (g() % 3) << 8) & d.id_icmpmask);
	}
}

void
load_kernel(const MRule &m, bool insert, uint64_t pos, int set, int expect)
{
	pfx::Rule *r = pfx::rule(m.flags & ~FR_COPIED, m.v);
	r->d = m.d;
	r->r.rl_data = &r->d;
	r->r.rl_order = m.d.id_reserved;
	r->r.rl_skip = m.skip;
	// The hits field carries the insert position into the request. The id copied into the reserved
	// bytes is what lets gather pair a loaded rule with its model entry.
	r->r.rl_hits = pos;
	::memcpy(r->r.rl_reserved8, &m.id, 4);
	static const char *names[] = {"tx0", "tx1", "tx2"};
	if (m.ifi >= 0)
		::strcpy(r->r.rl_ifname[0], names[m.ifi]);
	::strcpy(r->r.rl_group, m.group.c_str());
	::strcpy(r->r.rl_headgroup, m.head.c_str());
	// The target is chosen by the filter's own active set, so m.active has to agree with
	// fr_active.
	const u_long cmd = set == fr_active ? (insert ? QZTIOC_INSRULE : QZTIOC_ADDRULE)
	    : (insert ? QZTIOC_INSRULE_INACTIVE : QZTIOC_ADDRULE_INACTIVE);
	ASSERT_EQ(pfx::request(cmd, r), expect) << m.id;
}

void
gather(fr_rule *r, std::map<uint32_t, fr_rule *> &by_id, std::vector<uint32_t> &order)
{
	for (; r != nullptr; r = r->rl_next) {
		uint32_t id;
		::memcpy(&id, r->rl_reserved8, 4);
		by_id[id] = r;
		order.push_back(id);
	}
}

TEST_P(TarvexOracle, Random)
{
	std::mt19937 g((uint32_t)GetParam());
	Model m;
	const char *env = getenv("VORLIX_LONG_RANDOM");
	// Unset, zero, negative or non-numeric values all mean one round: 4 batches of 500, each batch
	// being 250 packets sent twice.
	const int rounds = env != nullptr && atoi(env) > 0 ? atoi(env) : 1;
	const int batches = 4 * rounds;
	const int per_batch = 500;
	uint32_t next_id = 1;
	for (int batch = 0; batch < batches; batch++) {
		/* New rules into either set, then maybe a swap. */
		const int n = 1 + (int)(g() % 10);
		for (int i = 0; i < n; i++) {
			MRule r{};
			r.id = next_id++;
			// About a third of the rules go to the idle set and affect verdicts only after a swap.
			const int set = g() % 3 == 0 ? 1 - m.active : m.active;
			r.v = g() % 5 == 0 ? 6 : 4;
			const uint32_t acts[] = {FR_PASS, FR_BLOCK, FR_PASS, FR_BLOCK, FR_SKIP, FR_LOG,
			    FR_ACCOUNT};
			r.flags = acts[g() % 7] | (g() % 2 ? FR_INQUE : FR_OUTQUE) | FR_COPIED;
			if (g() % 3 == 0)
				r.flags |= FR_QUICK;
			if ((r.flags & FR_ACTMASK) == FR_PASS && g() % 10 == 0)
				r.flags |= FR_KEEPSTATE;
			if ((r.flags & FR_ACTMASK) == FR_PASS && g() % 10 == 0)
				r.flags |= FR_KEEPFRAG;
			if ((r.flags & FR_ACTMASK) == FR_SKIP)
				r.skip = 1 + g() % 3;
			r.ifi = g() % 4 == 0 ? (int)(g() % 3) : -1;
			r.d.id_reserved = g() % 4;	/* the order, where the model can see it */
			rand_match(g, r);
			const bool acct = (r.flags & FR_ACTMASK) == FR_ACCOUNT;
			const uint32_t dir = r.flags & FR_DIRMASK;
			/* A member of a group of this set and direction, three deep at most. */
			std::vector<std::string> cand;
			for (auto &[name, d] : m.gdir[set])
				if (d == dir && name.size() < 4 && !acct)
					cand.push_back(name);
			if (!cand.empty() && g() % 2 == 0)
				r.group = cand[g() % cand.size()];
			// Only a two-character group can hold another head, so names end at three characters:
			// the main list, then "g1", then "g10".
			if (!acct && g() % 4 == 0 && (r.group.empty() || r.group.size() < 3)) {
				r.head = r.group.empty() ? "g" + std::to_string(r.id % 3)
				    : r.group + std::to_string(r.id % 2);
				if (m.groups[set].count(r.head) != 0)
					r.head.clear();	/* one head per group */
			}
			/* Group members take the version of their group's rules. */
			if (!r.group.empty() && !m.groups[set][r.group].empty())
				r.v = m.rules[(size_t)m.groups[set][r.group][0]].v;
			// The version may just have changed to the group's, after rand_match had stored the
			// old one.
			r.d.id_val.im_version = (uint8_t)r.v;
			if (r.v == 6) {
				for (int i2 = 1; i2 < 4; i2++) {
					if (r.d.id_mask.im_src[0] != 0)
						r.d.id_mask.im_src[i2] = 0xffffffff;
					if (r.d.id_mask.im_dst[0] != 0)
						r.d.id_mask.im_dst[i2] = 0xffffffff;
				}
			}
			const bool insert = g() % 5 == 0;
			const uint64_t pos = insert ? g() % 7 : 0;
			// place reads the order through the index, so the rule has to be in the vector first.
			m.rules.push_back(r);
			const int idx = (int)m.rules.size() - 1;
			std::vector<int> *list;
			if (!r.group.empty())
				list = &m.groups[set][r.group];
			else
				list = &m.lists[set][(acct ? 2 : 0) + (r.v == 6 ? 1 : 0)][dir == FR_INQUE ? 0 : 1];
			m.place(*list, idx, insert, pos);
			if (!r.head.empty()) {
				// Indexing creates the empty group, so the final comparison looks for it in the
				// filter even if it gains no members.
				m.groups[set][r.head];
				m.gdir[set][r.head] = dir;
			}
			// Any load empties the model's cache, even one into the idle set; a kept entry would
			// predict hits and counts the filter is not expected to show.
			m.cache.clear();
			load_kernel(r, insert, pos, set, 0);
			// A failed ASSERT inside load_kernel returns only from that helper, so the test has to
			// stop itself here.
			if (HasFatalFailure())
				return;
		}
		if (g() % 3 == 0) {
			int v;
			ASSERT_EQ(pfx::ioctl(QZTIOC_SWAPSETS, &v), 0);
			// The swap reports the set that was active before it, so the comparison comes before
			// the model changes over.
			EXPECT_EQ(v, m.active);
			m.active = 1 - m.active;
			m.cache.clear();
		}
		for (int k = 0; k < per_batch / 2; k++) {
			Pkt p = rand_pkt(g);
			const auto bytes = build(p, g);
			// The size test keeps the modulus above zero: 42 bytes allow only a cut at 40.
			std::vector<int> cuts;
			/* The hooks' callers give the IP header contiguous; the rest anywhere. */
			if (g() % 3 == 0 && bytes.size() > 41)
				cuts.push_back(40 + (int)(g() % (bytes.size() - 41)));
			for (int twice = 0; twice < 2; twice++) {
				const bool want = m.check(p);
				const pfx::Run r = pfx::run(&pfx::ifs[p.ifi].ifp, p.out, bytes, cuts);
				ASSERT_EQ(r.error == 0 && !r.consumed, want)
				    << "batch " << batch << " packet " << k << " error " << r.error
				    << " twice " << twice << " v" << p.v << " if" << p.ifi << " out " << p.out
				    << " proto " << (int)p.proto << " frag " << p.frag << " short "
				    << p.shortudp << " opts " << p.opts << " ports " << p.d0 << "," << p.d1
				    << " tcpf " << (int)p.ptcpf << " ttl " << (int)p.ttl << " tos " << (int)p.tos
				    << " len " << p.plen << " cuts " << cuts.size()
				    << " acthits " << [&] {
					    std::string s;
					    for (int i : m.lists[m.active][p.v == 6][p.out])
						    s += std::to_string(m.rules[(size_t)i].id) + ":" +
							std::to_string(m.rules[(size_t)i].flags & 0xffff) + ":" +
							std::to_string(m.rules[(size_t)i].hits) + " ";
					    return s;
				    }();
			}
		}
	}
	/* Every rule's counts, and every list's order, as the model has them. */
	std::map<uint32_t, fr_rule *> by_id;
	for (int set = 0; set < 2; set++) {
		for (int kind = 0; kind < 4; kind++) {
			for (int dir = 0; dir < 2; dir++) {
				// The filter's arrays are indexed by direction and then set, the model's by set,
				// kind and direction.
				fr_rule *head = kind == 0 ? tarvex[dir][set] : kind == 1 ? tarvex6[dir][set]
				    : kind == 2 ? ipacct[dir][set] : ipacct6[dir][set];
				std::vector<uint32_t> order, want;
				gather(head, by_id, order);
				for (int i : m.lists[set][kind][dir])
					want.push_back(m.rules[(size_t)i].id);
				EXPECT_EQ(order, want) << "set " << set << " kind " << kind << " dir " << dir;
			}
		}
		for (auto &[name, members] : m.groups[set]) {
			fr_group *fg = fr_findgroup(name.c_str(), 0, set, nullptr);
			ASSERT_NE(fg, nullptr) << name;
			std::vector<uint32_t> order, want;
			gather(fg->fg_start, by_id, order);
			for (int i : members)
				want.push_back(m.rules[(size_t)i].id);
			EXPECT_EQ(order, want) << "group " << name;
		}
	}
	// Ids are unique, so equal sizes mean that the lists and groups walked above reached every
	// rule loaded.
	ASSERT_EQ(by_id.size(), m.rules.size());
	for (const MRule &r : m.rules) {
		EXPECT_EQ(by_id[r.id]->rl_hits, r.hits) << "rule " << r.id;
		EXPECT_EQ(by_id[r.id]->rl_bytes, r.bytes) << "rule " << r.id << " flags " << std::hex
		    << r.flags << std::dec << " v" << r.v << " group '" << r.group << "' head '" << r.head
		    << "' hits " << r.hits;
		// Compares the skips as widened by later inserts, not as loaded.
		EXPECT_EQ(by_id[r.id]->rl_skip, r.skip) << "rule " << r.id;
	}
	for (int dir = 0; dir < 2; dir++) {
		EXPECT_EQ(frstats[dir].fs[FRS_PASSED], m.cnt_pass[dir]);
		EXPECT_EQ(frstats[dir].fs[FRS_BLOCKED], m.cnt_block[dir]);
		EXPECT_EQ(frstats[dir].fs[FRS_NOMATCH], m.cnt_nomatch[dir]);
		EXPECT_EQ(frstats[dir].fs[FRS_CACHEHIT], m.cnt_cache[dir]);
		EXPECT_EQ(frstats[dir].fs[FRS_BADFRAGS], m.cnt_badfrag[dir]);
		EXPECT_EQ(frstats[dir].fs[FRS_NFRAG], m.cnt_nfrag[dir]);
	}
	// Accounting for both directions is expected in the first entry.
	EXPECT_EQ(frstats[0].fs[FRS_ACCT], m.cnt_acct);
	// Guards against a run that proves little: there must be at least one cache hit, one block and
	// one pass.
	EXPECT_GT(m.cnt_cache[0] + m.cnt_cache[1], 0u);
	EXPECT_GT(m.cnt_block[0] + m.cnt_block[1], 0u);
	EXPECT_GT(m.cnt_pass[0] + m.cnt_pass[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TarvexOracle, ::testing::Values(1, 2, 3));

} // namespace
