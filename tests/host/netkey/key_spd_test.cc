// The key engine's second half through PF_KEY sockets: the policy messages and their
// conversions, the key timer on a scripted clock with its expiry messages, ACQUIRE with
// its rate limit, REGISTER over the test algorithm table, PROMISC and net.key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "key_world.h"
#include "machine/host.h"

#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keysock.h"

using namespace vx;
using namespace keyworld;

namespace {

/* One request record: protocol, mode, level, request id, addresses. */
struct Req {
	uint16_t proto;
	uint8_t mode;
	uint8_t level;
	uint16_t reqid;
	Bytes src, dst;
};

// Builds a policy extension: a 16-byte header followed by the request records. The extension's own
// length counts 8-byte units while a record's length counts bytes, so one IPv4 tunnel request
// gives 40 in its record and (16 + 40) / 8 = 7 in the header.
Bytes
policy(uint16_t type, uint8_t dir, uint32_t id, const std::vector<Req> &reqs = {})
{
	Bytes e(16, 0);
	put16(e, 2, SADB_X_EXT_POLICY);
	put16(e, 4, type);
	e[6] = dir;
	put32(e, 8, id);
	for (const Req &r : reqs) {
		// A record is padded to a multiple of 8. Two IPv4 addresses need 8 + 16 + 16 = 40 bytes
		// and no padding; two IPv6 ones need 8 + 28 + 28 = 64.
		size_t len = (8 + r.src.size() + r.dst.size() + 7) & ~size_t(7);
		Bytes q(len, 0);
		put16(q, 0, (uint16_t)len);
		put16(q, 2, r.proto);
		q[4] = r.mode;
		q[5] = r.level;
		put16(q, 6, r.reqid);
		std::copy(r.src.begin(), r.src.end(), q.begin() + 8);
		std::copy(r.dst.begin(), r.dst.end(), q.begin() + 8 + (long)r.src.size());
		e.insert(e.end(), q.begin(), q.end());
	}
	// Written last, because the size is known only once the records are appended.
	put16(e, 0, (uint16_t)(e.size() / 8));
	return e;
}

// Without addresses the request is just its 8-byte record header, which the length tests below
// rely on.
const Req esp_transport = {IPPROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0, {}, {}};

// The selector is two /16 networks and protocol 255. Tests change the source network to get a
// policy that does not collide with an earlier one. The unfinished Msg is returned so that a
// caller can still add a lifetime before done().
Msg
spd_msg(uint8_t type, const Bytes &pol, const Bytes &src = sin4(10, 1, 0, 0),
    const Bytes &dst = sin4(10, 2, 0, 0), uint32_t seq = 4)
{
	Msg m(type, 0, seq, 77);
	m.addr(5, src, 16, 255).addr(6, dst, 16, 255).raw(pol);
	return m;
}

// The index is cleared first because an address fills only part of its storage: whatever the
// copies do not reach has to be zero.
struct secpolicyindex
selector(const Bytes &src, const Bytes &dst, uint8_t ps = 16, uint8_t pd = 16)
{
	struct secpolicyindex idx;
	std::memset(&idx, 0, sizeof(idx));
	std::memcpy(&idx.src, src.data(), src.size());
	std::memcpy(&idx.dst, dst.data(), dst.size());
	idx.prefs = ps;
	idx.prefd = pd;
	idx.ul_proto = 255;
	return idx;
}

struct secasindex
sa_index(const Bytes &src, const Bytes &dst, uint16_t proto, uint8_t mode = 1)
{
	struct secasindex idx;
	std::memset(&idx, 0, sizeof(idx));
	std::memcpy(&idx.src, src.data(), src.size());
	std::memcpy(&idx.dst, dst.data(), dst.size());
	idx.proto = proto;
	idx.mode = mode;
	return idx;
}

// Ticks since the last whole second. SetUp clears it, so the first step of the clock comes exactly
// hz ticks into a test.
int g_phase;

/* Clock ticks through the callout wheel; the time of day moves once per hz ticks. */
void
tick(int n)
{
	for (int i = 0; i < n; i++) {
		// The second is advanced before the callouts run, so a handler that fires on this tick
		// already sees the new time. The lifetime tests count on this when they name the exact
		// second at which something expires.
		if (++g_phase == hz) {
			g_phase = 0;
			vx::time.tv_sec++;
		}
		// The addition goes through an unsigned type, so that the counter can wrap without signed
		// overflow.
		hardclock_ticks = (int)((uint32_t)hardclock_ticks + 1);
		if (callout_hardclock())
			softclock(nullptr);
	}
}
void seconds(int n) { tick(n * hz); }

// Counts the policies linked in the per-direction lists, whatever their state: a dead policy
// counts until it is unlinked. The two default policies are not on these lists, only on sptailq.
size_t
count_db()
{
	size_t n = 0;
	for (auto &l : key_spd)
		for (struct secpolicy *sp = list_first(&l); sp != nullptr;
		    sp = list_next(sp, &secpolicy::chain))
			n++;
	return n;
}

struct KeySpdTest : ::testing::Test {
	Sockets s;
	void SetUp() override
	{
		vxhost::console_clear();
		// A fixed start time lets the tests compare add and use times with 5000 and name expiry
		// seconds outright.
		vx::time.tv_sec = 5000;
		g_phase = 0;
		reset_db();
		ipsec_debug = 0;
		// The tunables are global and the sysctl test writes one of them, so they are put back
		// before each test.
		key_larval_lifetime = 30;
		key_blockacq_count = 10;
		key_blockacq_lifetime = 20;
		key_esp_keymin = 256;
		key_esp_auth = 0;
		key_ah_keymin = 128;
		key_acq_seq = 0;
	}
	void TearDown() override
	{
		s.close_all();
		reset_db();
	}
	// The result of the write is dropped because the engine's error is read from the reply. Only
	// the oldest queued message is returned, so a socket with earlier messages must be drained
	// first.
	Bytes ask(socket *so, const Bytes &msg)
	{
		(void)s.write(so, msg);
		return s.read(so);
	}
	// Byte 2 of the header is the error number. A missing or short reply gives 0xff, which cannot
	// be mistaken for the 0 of success.
	uint8_t err_of(socket *so, const Bytes &msg)
	{
		Bytes r = ask(so, msg);
		return r.size() >= 16 ? r[2] : 0xff;
	}
	/* Drains a socket; the last message (a promiscuous socket's own comes after the copies). */
	Bytes last(socket *so)
	{
		Bytes out;
		for (Bytes b; !(b = s.read(so)).empty();)
			out = b;
		return out;
	}
	/* Drains a socket and keeps the messages of one type. */
	std::vector<Bytes> of_type(socket *so, uint8_t type)
	{
		// Messages of other types are thrown away, so a call also serves to empty the socket
		// before the next step.
		std::vector<Bytes> out;
		for (Bytes b; !(b = s.read(so)).empty();)
			if (b[1] == type)
				out.push_back(b);
		return out;
	}
};

/* Policy messages */

TEST_F(KeySpdTest, PolicyRequestRefusals)
{
	const uint8_t a6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	// The first request record starts at offset 16, right after the policy header, so a write at
	// 16 replaces its length.
	Bytes bad_reqlen = policy(2, 2, 0, {esp_transport});
	put16(bad_reqlen, 16, 4);				/* request length 4 */
	Bytes long_req = policy(2, 2, 0, {esp_transport});
	put16(long_req, 16, 16);				/* claims past the extension */
	Bytes huge_addr = policy(2, 2, 0,
	    {{IPPROTO_ESP, 2, 2, 0, sin4(10, 0, 0, 1), sin4(10, 0, 0, 2)}});
	// Offset 16 + 8 is the source address's length byte, the first byte after the two headers.
	huge_addr[16 + 8] = 200;				/* source claims 200 bytes */
	Bytes dst_out = policy(2, 2, 0,
	    {{IPPROTO_ESP, 2, 2, 0, sin4(10, 0, 0, 1), sin4(10, 0, 0, 2)}});
	// The destination follows the 16-byte source at offset 40. It claims 24 bytes where the record
	// has 16 left.
	dst_out[16 + 8 + 16] = 24;				/* destination runs out */
	struct Row {
		const char *name;
		uint8_t type;
		Bytes pol;
		int want;
	} rows[] = {
	    {"direction 0", SADB_X_SPDADD, policy(1, 0, 0), EINVAL},
	    {"direction 3", SADB_X_SPDADD, policy(1, 3, 0), EINVAL},
	    {"entrust", SADB_X_SPDADD, policy(3, 2, 0), EINVAL},
	    {"bypass", SADB_X_SPDADD, policy(4, 2, 0), EINVAL},
	    {"type 5", SADB_X_SPDADD, policy(5, 2, 0), EINVAL},
	    {"ipsec without requests", SADB_X_SPDADD, policy(2, 2, 0), EINVAL},
	    {"update without requests", SADB_X_SPDUPDATE, policy(2, 2, 0), EINVAL},
	    {"setidx without requests", SADB_X_SPDSETIDX, policy(2, 2, 0), 0},
	    {"protocol 7", SADB_X_SPDADD, policy(2, 2, 0, {{7, 1, 2, 0, {}, {}}}), EPROTONOSUPPORT},
	    {"mode 0", SADB_X_SPDADD, policy(2, 2, 0, {{IPPROTO_ESP, 0, 2, 0, {}, {}}}), EINVAL},
	    {"mode 3", SADB_X_SPDADD, policy(2, 2, 0, {{IPPROTO_ESP, 3, 2, 0, {}, {}}}), EINVAL},
	    {"level 4", SADB_X_SPDADD, policy(2, 2, 0, {{IPPROTO_AH, 1, 4, 0, {}, {}}}), EINVAL},
	    {"request length 4", SADB_X_SPDADD, bad_reqlen, EINVAL},
	    {"request past the end", SADB_X_SPDADD, long_req, EINVAL},
	    {"address of 200 bytes", SADB_X_SPDADD, huge_addr, EINVAL},
	    {"destination outside", SADB_X_SPDADD, dst_out, EINVAL},
	    {"IPv6 request under IPv4", SADB_X_SPDADD,
		policy(2, 2, 0, {{IPPROTO_ESP, 2, 2, 0, sin6(a6), sin6(a6)}}), EINVAL},
	    {"tunnel IPv4 ok", SADB_X_SPDADD,
		policy(2, 2, 0, {{IPPROTO_ESP, 2, 2, 0, sin4(10, 0, 0, 1), sin4(10, 0, 0, 2)}}), 0},
	};
	socket *so;
	// The rows run on an empty database with a new socket, so the counts below are absolute and
	// one row's policy cannot make the next one a duplicate.
	for (const Row &r : rows) {
		s.close_all();
		reset_db();
		so = s.open();
		EXPECT_EQ(err_of(so, spd_msg(r.type, r.pol).done()), r.want) << r.name;
		EXPECT_EQ(count_db(), r.want == 0 ? 1u : 0u) << r.name;
		/* a refused request leaves no record behind: only the two defaults */
		size_t records = 0;
		for (struct secpolicy *sp = tailq_first(&sptailq); sp != nullptr;
		    sp = tailq_next(sp, &secpolicy::tailq))
			records++;
		EXPECT_EQ(records, r.want == 0 ? 3u : 2u) << r.name;
	}
	/* a record claiming more than is left is refused even when the bytes after it look
	 * like addresses (here a lifetime extension) */
	s.close_all();
	reset_db();
	so = s.open();
	EXPECT_EQ(err_of(so, spd_msg(SADB_X_SPDADD, long_req).lifetime(3, 0, 0, 0, 0).done()),
	    EINVAL);
	EXPECT_EQ(count_db(), 0u);
	/* the two selectors must be of one family */
	s.close_all();
	reset_db();
	so = s.open();
	EXPECT_EQ(err_of(so, spd_msg(SADB_X_SPDADD, policy(1, 2, 0), sin4(10, 1, 0, 0),
				  sin6(a6)).done()),
	    EINVAL);
}

TEST_F(KeySpdTest, AddTwiceUpdateAddsSetidxAndUniqueIdsInTheReplyToAll)
{
	socket *so = s.open();
	socket *other = s.open();
	Bytes add = spd_msg(SADB_X_SPDADD, policy(1, 2, 0)).done();
	Bytes r = ask(so, add);
	ASSERT_EQ(r.size(), add.size());
	EXPECT_EQ(r[2], 0);
	/* header and policy first, then the addresses */
	uint32_t id = get32(r, 24);
	// The defaults hold ids 0x4000 and 0x4001, which makes 0x4002 the first one given to a policy
	// from a socket.
	EXPECT_EQ(id, 0x4000u + 2);	/* after the two defaults */
	Bytes want = add;
	Bytes other_r = s.read(other);
	ASSERT_EQ(other_r.size(), add.size());
	EXPECT_EQ(Bytes(other_r.begin(), other_r.begin() + 16), Bytes(want.begin(), want.begin() + 16));
	EXPECT_EQ(get32(other_r, 16 + 8), id);
	EXPECT_EQ(get16(other_r, 16 + 16 + 2), SADB_EXT_ADDRESS_SRC);
	// The selector and direction are already taken, and ADD does not replace a policy.
	EXPECT_EQ(err_of(so, add), EEXIST);
	(void)s.read(other);

	/* UPDATE of a missing selector adds */
	Bytes upd = spd_msg(SADB_X_SPDUPDATE, policy(0, 1, 0)).done();
	EXPECT_EQ(err_of(so, upd), 0);
	EXPECT_EQ(count_db(), 2u);

	/* unique requests without id take the kernel's ids, echoed in the request records */
	Req u = {IPPROTO_ESP, 1, IPSEC_LEVEL_UNIQUE, 0, {}, {}};
	Bytes uni = spd_msg(SADB_X_SPDADD, policy(2, 2, 0, {u, u}), sin4(10, 3, 0, 0)).done();
	Bytes ur = ask(so, uni);
	ASSERT_EQ(ur.size(), uni.size());
	EXPECT_EQ(ur[2], 0);
	// The reply has the header and policy first, so the first record is at 32 and the second, 8
	// bytes on, at 40; the request id is at offset 6 of a record. The ids start at 0x4001 although
	// policy 0x4002 exists, so requests are numbered apart from policies.
	EXPECT_EQ(get16(ur, 16 + 16 + 6), 0x4001);
	EXPECT_EQ(get16(ur, 16 + 24 + 6), 0x4002);
	/* a manual id above 0x3fff is the kernel's to give */
	u.reqid = 0x5000;
	Bytes uni2 = spd_msg(SADB_X_SPDADD, policy(2, 2, 0, {u}), sin4(10, 4, 0, 0)).done();
	Bytes ur2 = ask(so, uni2);
	// The caller's 0x5000 is replaced by the next number after the two handed out above, whereas
	// 0x123 below lies in the manual range and is kept.
	EXPECT_EQ(get16(ur2, 16 + 16 + 6), 0x4003);
	u.reqid = 0x123;
	Bytes uni3 = spd_msg(SADB_X_SPDADD, policy(2, 2, 0, {u}), sin4(10, 5, 0, 0)).done();
	EXPECT_EQ(get16(ask(so, uni3), 16 + 16 + 6), 0x123);

	/* a bare IPsec policy only through SETIDX */
	Bytes bare = spd_msg(SADB_X_SPDSETIDX, policy(2, 2, 0), sin4(10, 6, 0, 0)).done();
	EXPECT_EQ(err_of(so, bare), 0);
	EXPECT_EQ(err_of(so, bare), EEXIST);
}

TEST_F(KeySpdTest, RefusedUpdateLeavesTheOldPolicyInForce)
{
	socket *so = s.open();
	Bytes add = spd_msg(SADB_X_SPDADD, policy(2, 2, 0, {esp_transport})).done();
	Bytes r = ask(so, add);
	uint32_t id = get32(r, 16 + 8);
	struct secpolicyindex pkt = selector(sin4(10, 1, 0, 9), sin4(10, 2, 0, 9), 32, 32);
	Bytes bad = spd_msg(SADB_X_SPDUPDATE, policy(2, 2, 0, {{7, 1, 2, 0, {}, {}}})).done();
	// The bad request must be found before the old policy is touched. Otherwise the lookup below
	// would come back with a dead policy or a different id, and traffic would lose its protection.
	EXPECT_EQ(err_of(so, bad), EPROTONOSUPPORT);
	struct secpolicy *sp = key_allocsp(0, &pkt, IPSEC_DIR_OUTBOUND);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->id, id);
	EXPECT_EQ(sp->state, IPSEC_SPSTATE_ALIVE);
	// The lookup hands out a reference, which is given back here so that the policy can go away
	// when it is replaced.
	key_freesp(sp);
	/* an accepted update by id replaces it and keeps the id */
	Bytes good = spd_msg(SADB_X_SPDUPDATE, policy(1, 2, id)).done();
	Bytes gr = ask(so, good);
	EXPECT_EQ(gr[2], 0);
	EXPECT_EQ(get32(gr, 16 + 8), id);
	sp = key_allocsp(0, &pkt, IPSEC_DIR_OUTBOUND);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->id, id);
	EXPECT_EQ(sp->policy, (uint32_t)IPSEC_POLICY_NONE);
	key_freesp(sp);
	// The old policy is out of the lists as soon as the new one is in: the update does not leave
	// two for one selector.
	EXPECT_EQ(count_db(), 1u);
}

TEST_F(KeySpdTest, GetDumpDeleteAndFlush)
{
	socket *so = s.open();
	Bytes a = ask(so, spd_msg(SADB_X_SPDADD, policy(0, 1, 0), sin4(10, 1, 0, 0)).done());
	// The message is built only for its lifetime extension: a hard limit (type 3) of 100 seconds
	// from creation and 50 from use. Its 16-byte header is skipped when the bytes are appended
	// below.
	Bytes lt = Msg(0, 0).lifetime(3, 0, 0, 100, 50).b;
	Bytes with_lt = spd_msg(SADB_X_SPDADD, policy(1, 2, 0), sin4(10, 7, 0, 0)).done();
	with_lt.insert(with_lt.end(), lt.begin() + 16, lt.end());
	// The header's length must cover the appended extension: 16 + 24 + 24 + 16 + 32 = 112 bytes,
	// or 14 units.
	put16(with_lt, 4, (uint16_t)(with_lt.size() / 8));
	Bytes b = ask(so, with_lt);
	ASSERT_EQ(b[2], 0);
	uint32_t ida = get32(a, 24), idb = get32(b, 24);

	/* SPDGET: addresses, policy, current and hard lifetimes */
	Bytes g = ask(so, Msg(SADB_X_SPDGET, 0, 9, 55).raw(policy(0, 0, idb)).done());
	// The parts start at 16 (source), 40 (destination), 64 (policy), 80 (current lifetime) and 112
	// (hard lifetime); the offsets below come from this. In a lifetime, the add time is at 16 and
	// the use time at 24.
	ASSERT_EQ(g.size(), 16u + 24 + 24 + 16 + 32 + 32);
	EXPECT_EQ(g[1], SADB_X_SPDGET);
	EXPECT_EQ(get32(g, 8), 0u);
	EXPECT_EQ(get32(g, 12), 55u);
	EXPECT_EQ(get16(g, 6), 2);		/* the database's and the lookup's */
	EXPECT_EQ(g[16 + 5], 16);
	EXPECT_EQ(Bytes(g.begin() + 24, g.begin() + 40), sin4(10, 7, 0, 0));
	EXPECT_EQ(get32(g, 64 + 8), idb);
	EXPECT_EQ(get16(g, 80 + 2), SADB_EXT_LIFETIME_CURRENT);
	uint64_t v;
	std::memcpy(&v, &g[80 + 16], 8);
	// The current lifetime's add time is the moment of creation, the clock value set by SetUp.
	EXPECT_EQ(v, 5000u);
	EXPECT_EQ(get16(g, 112 + 2), SADB_EXT_LIFETIME_HARD);
	std::memcpy(&v, &g[112 + 16], 8);
	EXPECT_EQ(v, 100u);
	std::memcpy(&v, &g[112 + 24], 8);
	EXPECT_EQ(v, 50u);
	EXPECT_EQ(err_of(so, Msg(SADB_X_SPDGET, 0).raw(policy(0, 0, 0x777)).done()), ENOENT);

	/* SPDDUMP: inbound list before outbound, sequence down to 0 */
	ASSERT_EQ(s.write(so, Msg(SADB_X_SPDDUMP, 0, 1, 55).done()), 0);
	Bytes d1 = s.read(so), d2 = s.read(so);
	// In a dump the policy follows the two 24-byte addresses, so its id is at 16 + 48 + 8. The
	// sequence tells the reader how many messages are still to come, with 0 on the last.
	EXPECT_EQ(get32(d1, 16 + 48 + 8), ida);
	EXPECT_EQ(get32(d1, 8), 1u);
	EXPECT_EQ(get32(d2, 16 + 48 + 8), idb);
	EXPECT_EQ(get32(d2, 8), 0u);
	EXPECT_TRUE(s.read(so).empty());

	/* SPDDELETE by selector answers with the id */
	Bytes del = spd_msg(SADB_X_SPDDELETE, policy(0, 1, 0), sin4(10, 1, 0, 0)).done();
	Bytes dr = ask(so, del);
	ASSERT_EQ(dr.size(), 16u + 16 + 24 + 24);
	EXPECT_EQ(dr[2], 0);
	EXPECT_EQ(get32(dr, 16 + 8), ida);
	// The first delete has already unlinked the policy, so the same selector now matches nothing.
	EXPECT_EQ(err_of(so, del), EINVAL);

	/* SPDDELETE2 by id; the defaults are not in the database */
	ipsec_debug = 1;
	vxhost::console_clear();
	EXPECT_EQ(err_of(so, Msg(SADB_X_SPDDELETE2, 0).raw(policy(0, 0, 0x4000)).done()), EINVAL);
	EXPECT_NE(vxhost::console().find("key_spddelete2: no SP found id:16384.\n"), std::string::npos)
	    << vxhost::console();
	ipsec_debug = 0;
	Bytes d2r = ask(so, Msg(SADB_X_SPDDELETE2, 0).raw(policy(0, 0, idb)).done());
	ASSERT_EQ(d2r.size(), 32u);
	EXPECT_EQ(d2r[2], 0);
	EXPECT_EQ(count_db(), 0u);

	/* SPDFLUSH: header alone only; a persistent policy stays */
	(void)ask(so, spd_msg(SADB_X_SPDADD, policy(1, 2, 0), sin4(10, 8, 0, 0)).done());
	(void)ask(so, spd_msg(SADB_X_SPDADD, policy(1, 1, 0), sin4(10, 9, 0, 0)).done());
	// The flag is set directly in the record. List 1 is the inbound one, and its only policy is
	// the one for 10.9.0.0.
	list_first(&key_spd[1])->persist = 1;
	EXPECT_EQ(err_of(so, Msg(SADB_X_SPDFLUSH, 0).raw(policy(0, 0, 0)).done()), EINVAL);
	EXPECT_EQ(count_db(), 2u);
	Bytes fr = ask(so, Msg(SADB_X_SPDFLUSH, 0).done());
	EXPECT_EQ(fr.size(), 16u);
	EXPECT_EQ(fr[2], 0);
	EXPECT_EQ(count_db(), 1u);
	/* persistent: SPDDELETE refuses */
	EXPECT_EQ(err_of(so, spd_msg(SADB_X_SPDDELETE, policy(0, 1, 0), sin4(10, 9, 0, 0)).done()),
	    EPERM);
	// With the flag cleared the same policy goes with the next flush, and the dump of the empty
	// database answers ENOENT.
	list_first(&key_spd[1])->persist = 0;
	EXPECT_EQ(err_of(so, Msg(SADB_X_SPDFLUSH, 0).done()), 0);
	EXPECT_EQ(err_of(so, Msg(SADB_X_SPDDUMP, 0).done()), ENOENT);
}

TEST_F(KeySpdTest, ConversionsGoldenBytesAndLengths)
{
	/* a transport request without addresses and a tunnel request with both */
	Bytes pol = policy(2, 2, 0x123,
	    {{IPPROTO_AH, 1, 1, 0, {}, {}},
		{IPPROTO_ESP, 2, 3, 0x22, sin4(10, 0, 0, 1), sin4(10, 0, 0, 2)}});
	// The policy header's 8 is in units, for 16 + 8 + 40 = 64 bytes in all, while the 8 and 40
	// that open the records are plain byte counts. The policy id 0x123 appears low byte first as
	// 0x23, 1.
	const Bytes golden = {
	    8, 0, 18, 0, 2, 0, 2, 0, 0x23, 1, 0, 0, 0, 0, 0, 0,		/* policy */
	    8, 0, 51, 0, 1, 1, 0, 0,					/* AH, transport, use */
	    40, 0, 50, 0, 2, 3, 0x22, 0,				/* ESP, tunnel, unique */
	    16, 2, 0, 0, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
	    16, 2, 0, 0, 10, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
	ASSERT_EQ(pol, golden);
	int error = -1;
	// The conversion gets a copy, so that the original bytes stay as they are for the later cases.
	Bytes work = pol;
	struct secpolicy *sp =
	    key_msg2sp(reinterpret_cast<struct sadb_x_policy *>(work.data()), work.size(), &error);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(sp->id, 0x123u);
	ASSERT_NE(sp->req, nullptr);
	ASSERT_NE(sp->req->next, nullptr);
	EXPECT_EQ(sp->req->next->saidx.reqid, 0x22);
	// A request points back to its policy; key_checkrequest is given only the request, so the link
	// has to be set during conversion.
	EXPECT_EQ(sp->req->next->sp, sp);
	EXPECT_EQ(key_sp_msglen(sp), 16 + 8 + 40);
	struct mbuf *m = key_sp2msg(sp);
	ASSERT_NE(m, nullptr);
	// The comparison below reads one mbuf, so the whole extension must be in the first.
	ASSERT_EQ(m->m_next, nullptr);
	EXPECT_EQ(Bytes(m->m_data, m->m_data + m->m_len), golden);
	m_freem(m);
	key_freesp(sp);

	/* non-IPsec types are the bare 16 bytes; a wrong length field is refused */
	Bytes none = policy(1, 1, 0);
	sp = key_msg2sp(reinterpret_cast<struct sadb_x_policy *>(none.data()), 16, &error);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(key_sp_msglen(sp), 16);
	key_freesp(sp);
	Bytes wrong = pol;
	// The caller says 56 bytes while the extension's own length field says 64, and the two have to
	// agree.
	EXPECT_EQ(key_msg2sp(reinterpret_cast<struct sadb_x_policy *>(wrong.data()), 56, &error),
	    nullptr);
	EXPECT_EQ(error, EINVAL);
	/* a record claiming 16 bytes of the 8 left: the bytes past the extension are never
	 * taken for its addresses, however plausible */
	Bytes over = policy(2, 2, 0, {esp_transport});
	put16(over, 16, 16);
	over.insert(over.end(), {4, 2, 0, 0, 0, 0, 0, 0});
	EXPECT_EQ(key_msg2sp(reinterpret_cast<struct sadb_x_policy *>(over.data()), 24, &error),
	    nullptr);
	EXPECT_EQ(error, EINVAL);
	/* an IPv6 tunnel request: 8 + 28 + 28 padded to 64 */
	const uint8_t a6[16] = {0xfe, 0x80};
	Bytes p6 = policy(2, 1, 0, {{IPPROTO_ESP, 2, 2, 0, sin6(a6), sin6(a6)}});
	sp = key_msg2sp(reinterpret_cast<struct sadb_x_policy *>(p6.data()), p6.size(), &error);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(key_sp_msglen(sp), 16 + 64);
	key_freesp(sp);
}

/* The key timer */

TEST_F(KeySpdTest, LarvalSaGoesAtTheFirstTickPastItsLifetime)
{
	add_local4(10, 0, 0, 2);
	socket *so = s.open();
	// A range of one value leaves the engine a single choice, 0x2000. The SA stays larval because
	// no keys follow.
	Bytes r = ask(so, Msg(SADB_GETSPI, SADB_SATYPE_ESP).addr(5, sin4(10, 0, 0, 1))
			      .addr(6, sin4(10, 0, 0, 2)).spirange(0x2000, 0x2000).done());
	ASSERT_EQ(r[2], 0);
	ASSERT_NE(tailq_first(&satailq), nullptr);
	/* created at 5000 with the wheel at phase 0: the tick at 5031 is the first past 30 */
	seconds(30);
	// At 5030 the SA is exactly 30 seconds old, and the limit has to be exceeded, not just
	// reached.
	EXPECT_NE(tailq_first(&satailq), nullptr);
	seconds(1);
	EXPECT_EQ(tailq_first(&satailq), nullptr);
	/* the empty head is marked and reaped on a later tick */
	seconds(2);
	EXPECT_TRUE(list_empty(&key_sah_list));
}

TEST_F(KeySpdTest, SoftAndHardLifetimes)
{
	add_local4(10, 0, 0, 2);
	socket *daemon = s.open();
	socket *so = s.open();
	ASSERT_EQ(ask(daemon, Msg(SADB_REGISTER, SADB_SATYPE_ESP).done())[2], 0);
	// Adds an ESP SA through the socket and returns the engine's own record, found on satailq by
	// its SPI in network byte order, or null if it is not there. The keys fit algorithms 3 and 12
	// with 160 and 128 bits.
	auto add_sa = [&](uint32_t spi, bool soft, uint64_t hard) {
		Msg m(SADB_ADD, SADB_SATYPE_ESP, 6, 77);
		m.sa(spi, 3, 12).addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2));
		/* hard and soft come together; a soft add time of 0 sets no soft limit */
		m.lifetime(3, 0, 0, hard, 0).lifetime(4, 0, 0, soft ? 10 : 0, 0);
		const uint8_t k16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
		const uint8_t k20[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
		m.key(8, 160, Bytes(k20, k20 + 20)).key(9, 128, Bytes(k16, k16 + 16));
		Bytes rr = ask(so, m.done());
		EXPECT_EQ(rr[2], 0) << spi;
		for (struct secasvar *sav = tailq_first(&satailq); sav != nullptr;
		    sav = tailq_next(sav, &secasvar::tailq))
			if (sav->spi == htonl(spi))
				return sav;
		return (struct secasvar *)nullptr;
	};
	struct secasvar *used = add_sa(0x3001, true, 20);
	struct secasvar *idle = add_sa(0x3002, true, 20);
	struct secasvar *hardonly = add_sa(0x3003, false, 20);
	ASSERT_TRUE(used && idle && hardonly);
	(void)of_type(daemon, SADB_ADD);
	struct mbuf *pkt = m_gethdr(M_DONTWAIT, MT_DATA);
	pkt->m_len = pkt->m_pkthdr.len = 100;
	// Accounts one 100-byte packet to this SA. That marks it as used, the only difference between
	// it and the idle one, and decides which of them is reported at the soft limit.
	key_sa_recordxfer(used, pkt);
	m_freem(pkt);

	// An age equal to the soft limit of 10 does nothing yet; the SA turns DYING one second later,
	// at 5011.
	seconds(10);
	EXPECT_TRUE(of_type(daemon, SADB_EXPIRE).empty());
	EXPECT_EQ(used->state, SADB_SASTATE_MATURE);
	seconds(1);
	EXPECT_EQ(used->state, SADB_SASTATE_DYING);
	std::vector<Bytes> ex = of_type(daemon, SADB_EXPIRE);
	ASSERT_EQ(ex.size(), 1u);
	/* header, SA, SA2, current and soft lifetimes, addresses */
	const Bytes &e = ex[0];
	ASSERT_EQ(e.size(), 16u + 16 + 16 + 32 + 32 + 24 + 24);
	// The length 20 stands for 160 bytes. The sequence 6 is that of the ADD that made the SA, and
	// the pid is 0 because the kernel sends the message.
	EXPECT_EQ(Bytes(e.begin(), e.begin() + 16),
	    (Bytes{2, SADB_EXPIRE, 0, SADB_SATYPE_ESP, 20, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0}));
	EXPECT_EQ(get32(e, 16 + 4), htonl(0x3001));
	EXPECT_EQ(e[16 + 9], SADB_SASTATE_DYING);
	EXPECT_EQ(get16(e, 32 + 2), SADB_X_EXT_SA2);
	EXPECT_EQ(get16(e, 48 + 2), SADB_EXT_LIFETIME_CURRENT);
	EXPECT_EQ(get32(e, 48 + 4), 1u);			/* one allocation */
	uint64_t v;
	std::memcpy(&v, &e[48 + 8], 8);
	EXPECT_EQ(v, 100u);					/* bytes */
	std::memcpy(&v, &e[48 + 16], 8);
	EXPECT_EQ(v, 5000u);
	std::memcpy(&v, &e[48 + 24], 8);
	// The use time equals the add time, as the packet was recorded before the clock moved.
	EXPECT_EQ(v, 5000u);
	EXPECT_EQ(get16(e, 80 + 2), SADB_EXT_LIFETIME_SOFT);
	std::memcpy(&v, &e[80 + 16], 8);
	EXPECT_EQ(v, 10u);
	// An address extension's header: 3 units (24 bytes), type 5 for the source, protocol 255 and a
	// prefix of 32 bits. The destination differs only in type 6.
	EXPECT_EQ(Bytes(e.begin() + 112, e.begin() + 120), (Bytes{3, 0, 5, 0, 255, 32, 0, 0}));
	EXPECT_EQ(Bytes(e.begin() + 120, e.begin() + 136), sin4(10, 0, 0, 1));
	EXPECT_EQ(Bytes(e.begin() + 136, e.begin() + 144), (Bytes{3, 0, 6, 0, 255, 32, 0, 0}));
	/* the idle one went silently at the soft limit; the hard-only one is still there */
	size_t n = 0;
	bool hard_there = false;
	for (struct secasvar *sav = tailq_first(&satailq); sav != nullptr;
	    sav = tailq_next(sav, &secasvar::tailq), n++)
		hard_there |= sav == hardonly;
	// Of the three SAs the used and the hard-only one remain. The idle one's pointer is not
	// followed after this point, only the list is.
	EXPECT_EQ(n, 2u);
	EXPECT_TRUE(hard_there);

	seconds(9);
	// 5020 is exactly the hard limit of 20, so the SA still stands; the tick at 5021 removes it.
	EXPECT_EQ(used->state, SADB_SASTATE_DYING);
	seconds(1);
	/* both gone at the hard limit, without a message */
	EXPECT_EQ(tailq_first(&satailq), nullptr);
	EXPECT_TRUE(s.read(daemon).empty());
}

TEST_F(KeySpdTest, ReferencedSaKeepsItsDeadHeadUntilReleased)
{
	struct secasindex idx = sa_index(sin4(10, 0, 0, 1), sin4(10, 0, 0, 2), IPPROTO_ESP);
	struct secashead *sah = key_newsaidx(&idx);
	struct secasvar *sav = keydb_newsecasvar();
	sav->refcnt = 2;	/* the database's and a holder's */
	sav->sah = sah;
	sav->state = SADB_SASTATE_DEAD;
	// The SA is linked into the head's list for dead SAs, where a non-empty list is what keeps the
	// head alive.
	list_insert_head(&sah->savtree[SADB_SASTATE_DEAD], sav, &secasvar::chain);
	// This takes the count from 2 to 1, so the record stays and remains linked to its head.
	key_freesav(sav);	/* the database lets go */
	sah->state = SADB_SASTATE_DEAD;
	// Several timer runs pass over the dead head without freeing it: the SA still points at it,
	// and freeing it now would leave that pointer dangling.
	seconds(3);
	EXPECT_EQ(list_first(&key_sah_list), sah);
	// The last reference goes, and with it the SA; the next run of the timer finds the head empty
	// and frees it.
	key_freesav(sav);
	seconds(1);
	EXPECT_TRUE(list_empty(&key_sah_list));
}

TEST_F(KeySpdTest, PolicyHardLifetimeSendsOneSpdexpire)
{
	socket *daemon = s.open();
	socket *so = s.open();
	ASSERT_EQ(ask(daemon, Msg(SADB_REGISTER, SADB_SATYPE_ESP).done())[2], 0);
	Bytes add = spd_msg(SADB_X_SPDADD, policy(1, 2, 0)).done();
	Bytes lt = Msg(0, 0).lifetime(3, 0, 0, 5, 0).b;
	// As in the dump test, only the extension after the 16-byte header is taken over, and the
	// message length is then set to match.
	add.insert(add.end(), lt.begin() + 16, lt.end());
	put16(add, 4, (uint16_t)(add.size() / 8));
	ASSERT_EQ(ask(so, add)[2], 0);
	(void)of_type(daemon, SADB_X_SPDADD);
	uint32_t gen = ipsec_spdgen;
	// A hard limit of 5 seconds is reached at 5005 but passed only at 5006, when the message goes
	// out.
	seconds(5);
	EXPECT_TRUE(of_type(daemon, SADB_X_SPDEXPIRE).empty());
	EXPECT_EQ(ipsec_spdgen, gen + 5);	/* every tick */
	seconds(1);
	std::vector<Bytes> ex = of_type(daemon, SADB_X_SPDEXPIRE);
	ASSERT_EQ(ex.size(), 1u);
	/* header, current and hard lifetimes, addresses, policy */
	ASSERT_EQ(ex[0].size(), 16u + 32 + 32 + 24 + 24 + 16);
	// The hard lifetime follows the 16-byte header and the 32-byte current lifetime; the policy
	// comes last, at 128.
	EXPECT_EQ(get16(ex[0], 48 + 2), SADB_EXT_LIFETIME_HARD);
	uint64_t v;
	std::memcpy(&v, &ex[0][48 + 16], 8);
	EXPECT_EQ(v, 5u);
	EXPECT_EQ(get16(ex[0], 128 + 2), SADB_X_EXT_POLICY);
	/* dead now, gone from the dump at the next tick */
	EXPECT_EQ(count_db(), 1u);
	seconds(1);
	EXPECT_EQ(err_of(so, Msg(SADB_X_SPDDUMP, 0).done()), ENOENT);
	EXPECT_TRUE(of_type(daemon, SADB_X_SPDEXPIRE).empty());
}

/* ACQUIRE */

TEST_F(KeySpdTest, AcquireRateLimitFailureReportAndExpiry)
{
	socket *daemon = s.open();
	ASSERT_EQ(ask(daemon, Msg(SADB_REGISTER, SADB_SATYPE_ESP).done())[2], 0);
	Bytes add = spd_msg(SADB_X_SPDADD, policy(2, 2, 0, {esp_transport})).done();
	ASSERT_EQ(ask(daemon, add)[2], 0);
	struct secpolicy *sp = list_first(&key_spd[IPSEC_DIR_OUTBOUND]);
	ASSERT_NE(sp, nullptr);
	struct secasindex idx = sa_index(sin4(10, 1, 0, 1), sin4(10, 2, 0, 1), IPPROTO_ESP);
	std::vector<int> sent_at;
	// The first call sends and creates the record. Calls 2 to 11 are the ten that
	// key_blockacq_count suppresses, and call 12 sends again and starts a new round. All of them
	// return ENOENT, as there is still no SA.
	for (int i = 1; i <= 12; i++) {
		EXPECT_EQ(key_checkrequest(sp->req, &idx), ENOENT);
		if (!of_type(daemon, SADB_ACQUIRE).empty())
			sent_at.push_back(i);
	}
	EXPECT_EQ(sent_at, (std::vector<int>{1, 12}));

	ASSERT_NE(list_first(&key_acq_list), nullptr);
	uint32_t seq = list_first(&key_acq_list)->seq;
	EXPECT_EQ(seq, 1u);
	(void)key_checkrequest(sp->req, &idx);		/* count 1 of the new round */
	EXPECT_TRUE(of_type(daemon, SADB_ACQUIRE).empty());
	/* the daemon failed: the suppression starts over */
	Bytes fail = Msg(SADB_ACQUIRE, SADB_SATYPE_ESP, seq, 0).done();
	EXPECT_EQ(s.write(daemon, fail), 0);
	EXPECT_TRUE(s.read(daemon).empty());		/* no reply */
	EXPECT_EQ(list_first(&key_acq_list)->count, 0);
	// From a count of 0, ten calls are held back, the eleventh sends and the twelfth is the first
	// of a new round, which makes one message.
	int sends = 0;
	for (int i = 0; i < 12; i++) {
		(void)key_checkrequest(sp->req, &idx);
		sends += (int)of_type(daemon, SADB_ACQUIRE).size();
	}
	EXPECT_EQ(sends, 1);

	/* the message: header with the sequence, addresses, policy, proposal */
	seconds(21);
	EXPECT_TRUE(list_empty(&key_acq_list));
	EXPECT_EQ(key_checkrequest(sp->req, &idx), ENOENT);
	std::vector<Bytes> acq = of_type(daemon, SADB_ACQUIRE);
	ASSERT_EQ(acq.size(), 1u);
	const Bytes &a = acq[0];
	EXPECT_EQ(a[3], SADB_SATYPE_ESP);
	EXPECT_EQ(get32(a, 8), 2u);
	EXPECT_EQ(get32(a, 12), 0u);
	EXPECT_EQ(Bytes(a.begin() + 16, a.begin() + 24), (Bytes{3, 0, 5, 0, 255, 32, 0, 0}));
	EXPECT_EQ(get16(a, 64 + 2), SADB_X_EXT_POLICY);
	// Two units are just the 16-byte policy header: the daemon gets the policy's id and not its
	// request records.
	EXPECT_EQ(get16(a, 64), 2);			/* no requests */
	EXPECT_EQ(get32(a, 64 + 8), sp->id);
	/* of the test table only aes-cbc: null encryption is never proposed */
	ASSERT_EQ(a.size(), 80u + 8 + 72);
	EXPECT_EQ(Bytes(a.begin() + 80, a.begin() + 88), (Bytes{10, 0, 13, 0, 32, 0, 0, 0}));
	const size_t c = 88;
	EXPECT_EQ(a[c], 0);
	EXPECT_EQ(a[c + 1], 12);
	// The test table allows 128 to 256 bits for this cipher, and key_esp_keymin lifts the lower
	// end to 256.
	EXPECT_EQ(get16(a, c + 8), 256);
	EXPECT_EQ(get16(a, c + 10), 256);
	EXPECT_EQ(get32(a, c + 16), 1u);
	EXPECT_EQ(get32(a, c + 20), 1u);
	const uint64_t times[] = {0, 0, 69120, 86400, 23040, 28800};
	for (int i = 0; i < 6; i++) {
		uint64_t t;
		std::memcpy(&t, &a[c + 24 + 8 * (size_t)i], 8);
		EXPECT_EQ(t, times[i]) << i;
	}
}

TEST_F(KeySpdTest, AcquireRequestedByADaemon)
{
	socket *daemon = s.open();
	ASSERT_EQ(ask(daemon, Msg(SADB_REGISTER, SADB_SATYPE_AH).done())[2], 0);
	// The request's proposal is an empty one, 8 bytes long with no combinations; the kernel fills
	// in its own.
	Bytes prop(8, 0);
	put16(prop, 0, 1);
	put16(prop, 2, SADB_EXT_PROPOSAL);
	Bytes req = Msg(SADB_ACQUIRE, SADB_SATYPE_AH, 3, 77).addr(5, sin4(10, 0, 0, 1))
			.addr(6, sin4(10, 0, 0, 2)).raw(prop).done();
	ASSERT_EQ(s.write(daemon, req), 0);
	std::vector<Bytes> got;
	for (Bytes b; !(b = s.read(daemon)).empty();)
		got.push_back(b);
	ASSERT_EQ(got.size(), 2u);
	/* the kernel's ACQUIRE with the AH proposal (hmac-sha1 of the test table), then the echo */
	EXPECT_EQ(got[0][1], SADB_ACQUIRE);
	// The kernel's message is numbered by its own counter, reset in SetUp, and not by the 3 of the
	// request; the echo keeps the 3.
	EXPECT_EQ(get32(got[0], 8), 1u);
	ASSERT_EQ(got[0].size(), 16u + 24 + 24 + 8 + 72);
	// No policy stands behind this request, so the proposal comes right after the addresses, at 16
	// + 24 + 24 = 64, and its combination at 72.
	EXPECT_EQ(got[0][64 + 4], 32);		/* replay */
	EXPECT_EQ(got[0][72], 3);		/* auth id */
	EXPECT_EQ(get16(got[0], 72 + 4), 160);
	EXPECT_EQ(get16(got[0], 72 + 6), 160);
	EXPECT_EQ(got[1], req);
	/* a live head for the index: EEXIST */
	struct secasindex idx = sa_index(sin4(10, 0, 0, 1), sin4(10, 0, 0, 2), IPPROTO_AH, 0);
	(void)key_newsaidx(&idx);
	// An existing head for the same addresses and protocol means that there is nothing to acquire.
	EXPECT_EQ(err_of(daemon, req), EEXIST);
}

/* REGISTER and PROMISC */

TEST_F(KeySpdTest, RegisterRepliesWithTheTablesAndGoesWithTheSocket)
{
	socket *a = s.open();
	socket *b = s.open();
	Bytes r = ask(a, Msg(SADB_REGISTER, SADB_SATYPE_ESP, 1, 77).done());
	/* test table: auth 3 (160-160) and 251 (0-2048), encryption 11 and 12 (IV 16) */
	const Bytes want = {2, 7, 0, 3, 8, 0, 0, 0, 1, 0, 0, 0, 77, 0, 0, 0,
	    3, 0, 14, 0, 0, 0, 0, 0, 3, 0, 160, 0, 160, 0, 0, 0, 251, 0, 0, 0, 0, 8, 0, 0,
	    3, 0, 15, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 8, 0, 0, 12, 16, 128, 0, 0, 1, 0, 0};
	EXPECT_EQ(r, want);
	EXPECT_EQ(sotokeycb(a)->kp_registered, 1);
	EXPECT_EQ(err_of(a, Msg(SADB_REGISTER, SADB_SATYPE_ESP).done()), EEXIST);
	// Type 0 gets the same tables back but puts the socket on none of the registration lists, as
	// the loop below confirms.
	EXPECT_EQ(ask(b, Msg(SADB_REGISTER, 0).done()).size(), want.size());
	EXPECT_EQ(sotokeycb(b)->kp_registered, 0);
	for (auto &l : key_reg_lists)
		for (struct secreg *reg = list_first(&l); reg != nullptr;
		    reg = list_next(reg, &secreg::chain))
			EXPECT_NE(reg->so, b);
	/* a registered socket sees another's registration */
	EXPECT_EQ(ask(b, Msg(SADB_REGISTER, SADB_SATYPE_AH).done())[2], 0);
	EXPECT_EQ(s.read(a).size(), want.size());
	// Closing a socket has to take its registrations off the lists, or the next message to
	// registered sockets would go to one that is gone.
	s.close_all();
	for (auto &l : key_reg_lists)
		EXPECT_TRUE(list_empty(&l));
}

TEST_F(KeySpdTest, PromiscuousSocketSeesWrappedRepliesAndForwardsWellFormedMessages)
{
	socket *watcher = s.open();
	socket *so = s.open();
	// The switch travels in the SA type field: 1 turns promiscuous mode on, and 2 is refused.
	Bytes on = Msg(SADB_X_PROMISC, 1).done();
	ASSERT_EQ(s.write(watcher, on), 0);
	EXPECT_EQ(last(watcher), on);
	EXPECT_EQ(s.read(so), on);	/* the echo went to all */
	EXPECT_EQ(sotokeycb(watcher)->kp_promisc, 1);
	(void)s.write(watcher, Msg(SADB_X_PROMISC, 2).done());
	EXPECT_EQ(last(watcher)[2], EINVAL);

	/* another socket's ADD reply, wrapped */
	const uint8_t k16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	Bytes add = Msg(SADB_ADD, SADB_SATYPE_ESP, 3, 77).sa(0x4444, 0, 12)
			.addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2))
			.key(9, 128, Bytes(k16, k16 + 16)).done();
	Bytes reply = ask(so, add);
	ASSERT_EQ(reply[2], 0);
	/* the watcher gets the reply as one of "all", then its wrapped copy */
	std::vector<Bytes> w;
	for (Bytes b; !(b = s.read(watcher)).empty();)
		w.push_back(b);
	bool wrapped = false;
	for (const Bytes &b : w) {
		if (b[1] != SADB_X_PROMISC)
			continue;
		ASSERT_EQ(b.size(), 16 + reply.size());
		// The wrapping header adds 16 bytes, 2 units, to the length of the message it carries.
		EXPECT_EQ(get16(b, 4), (uint16_t)(reply.size() / 8 + 2));
		EXPECT_EQ(Bytes(b.begin() + 16, b.end()), reply);
		wrapped = true;
	}
	EXPECT_TRUE(wrapped);

	/* a wrapped message goes on to the others unchanged */
	Bytes inner = Msg(SADB_FLUSH, SADB_SATYPE_ESP, 8, 1).done();
	// With type 0 and a body, the message is not a switch: the wrapped part is taken out and
	// passed on.
	Bytes wrap = Msg(SADB_X_PROMISC, 0).raw(inner).done();
	ASSERT_EQ(s.write(watcher, wrap), 0);
	EXPECT_EQ(s.read(so), inner);
	EXPECT_EQ(last(watcher), inner);
	/* bad inner length, bad version, bad extension: refused */
	Bytes badlen = wrap;
	// The inner message starts at 16 and its length field is 4 bytes in. It claims 3 units where
	// only 2 are there.
	put16(badlen, 16 + 4, 3);
	Bytes badver = wrap;
	badver[16] = 1;
	// The inner extension has a plausible length of one unit but type 0, which is not an
	// extension.
	Bytes badext = Msg(SADB_X_PROMISC, 0).raw(Msg(SADB_FLUSH, 3).raw({1, 0, 0, 0, 0, 0, 0, 0}).done())
			   .done();
	for (const Bytes &bad : {badlen, badver, badext}) {
		(void)s.write(watcher, bad);
		EXPECT_EQ(last(watcher)[2], EINVAL);
		// A refused message must not reach the other socket, not even in part.
		EXPECT_TRUE(s.read(so).empty());
	}
}

TEST_F(KeySpdTest, NatMapNeedsItsThreeExtensions)
{
	socket *so = s.open();
	Bytes ok = Msg(SADB_X_NATT_MAPPING, SADB_SATYPE_ESP).natt_type(2).natt_port(21, 1)
		       .natt_port(22, 2).done();
	// An accepted message gets no reply. SetUp cleared the console, so the trace looked for below
	// comes from this call.
	EXPECT_EQ(s.write(so, ok), 0);
	EXPECT_TRUE(s.read(so).empty());
	EXPECT_NE(vxhost::console().find("sadb_nat_map called\n"), std::string::npos);
	EXPECT_EQ(err_of(so, Msg(SADB_X_NATT_MAPPING, SADB_SATYPE_ESP).natt_type(2).done()), EINVAL);
}

/* net.key */

struct KeySysctlTest : KeySpdTest {
	static void SetUpTestSuite()
	{
		// The guard keeps the tree from being built twice when the suite is set up again in one
		// process, as with repeated runs.
		static bool done;
		if (!done) {
			sysctl_init();
			done = true;
		}
	}
	// Looks for a node by its number, not its position, because the numbers have gaps. Null means
	// that there is no such child, which the test for 5 and 12 uses.
	static const struct sysctlnode *child(const struct sysctlnode *n, int num)
	{
		for (u_int i = 0; i < n->sysctl_clen; i++)
			if (n->sysctl_child[i].sysctl_num == num)
				return &n->sysctl_child[i];
		return nullptr;
	}
};

TEST_F(KeySysctlTest, NodesNumbersDefaultsAndFlags)
{
	const struct sysctlnode *net = child(&sysctl_root, CTL_NET);
	ASSERT_NE(net, nullptr);
	const struct sysctlnode *key = child(net, 29);
	ASSERT_NE(key, nullptr);
	EXPECT_STREQ(key->sysctl_name, "key");
	struct {
		const char *name;
		int num;
		int def;
	} rows[] = {{"debug", 1, 0}, {"spi_try", 2, 1000}, {"spi_min_value", 3, 256},
	    {"spi_max_value", 4, 0x0fffffff}, {"larval_lifetime", 6, 30}, {"blockacq_count", 7, 10},
	    {"blockacq_lifetime", 8, 20}, {"esp_keymin", 9, 256}, {"esp_auth", 10, 0},
	    {"ah_keymin", 11, 128}};
	for (const auto &r : rows) {
		const struct sysctlnode *n = child(key, r.num);
		ASSERT_NE(n, nullptr) << r.name;
		EXPECT_STREQ(n->sysctl_name, r.name);
		// The mask drops the low four bits of the flags, so the comparison does not depend on
		// them.
		EXPECT_EQ(n->sysctl_flags & 0xfff0u, 0x270u) << r.name;
		int path[3] = {CTL_NET, 29, r.num}, v = -1;
		size_t len = sizeof v;
		ASSERT_EQ(old_sysctl(path, 3, &v, &len, nullptr, 0, nullptr), 0) << r.name;
		// SetUp assigns most of these values itself. The three spi rows it leaves alone, so those
		// show the engine's initial values.
		EXPECT_EQ(v, r.def) << r.name;
	}
	EXPECT_EQ(child(key, 5), nullptr);
	EXPECT_EQ(child(key, 12), nullptr);
	for (int num : {13, 14}) {
		const struct sysctlnode *n = child(key, num);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->sysctl_flags & 0xfff0u, 0x200u);
	}
	// Ten tunables and the two dump nodes, 13 and 14.
	EXPECT_EQ(key->sysctl_clen, 12u);
	/* a tunable written through the node is the engine's */
	int path[3] = {CTL_NET, 29, 6}, v = 1;
	ASSERT_EQ(old_sysctl(path, 3, nullptr, nullptr, &v, sizeof v, nullptr), 0);
	// The value stays changed after this test; the next SetUp puts back 30.
	EXPECT_EQ(key_larval_lifetime, 1);
}

TEST_F(KeySysctlTest, DumpsaShortBufferLengthQueryAndRights)
{
	socket *so = s.open();
	const uint8_t k16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	for (uint32_t spi : {0x5001u, 0x5002u}) {
		Bytes add = Msg(SADB_ADD, SADB_SATYPE_ESP).sa(spi, 0, 12).addr(5, sin4(10, 0, 0, 1))
				.addr(6, sin4(10, 0, 0, 2)).key(9, 128, Bytes(k16, k16 + 16)).done();
		ASSERT_EQ(ask(so, add)[2], 0);
	}
	int path[4] = {CTL_NET, 29, 13, SADB_SATYPE_ESP};
	size_t len = 0;
	// Without a buffer the call only reports the length needed, here for two SAs of 176 bytes.
	ASSERT_EQ(old_sysctl(path, 4, nullptr, &len, nullptr, 0, nullptr), 0);
	/* each: header, SA, SA2, current lifetime, addresses, key, NAT-traversal records */
	size_t one = 16 + 16 + 16 + 32 + 24 + 24 + 24 + 24;
	EXPECT_EQ(len, 2 * one);
	std::vector<uint8_t> buf(len);
	size_t got = len;
	ASSERT_EQ(old_sysctl(path, 4, buf.data(), &got, nullptr, 0, nullptr), 0);
	EXPECT_EQ(got, 2 * one);
	EXPECT_EQ(buf[1], SADB_DUMP);
	// As in a socket dump the sequence counts down, so the first of two messages has 1.
	EXPECT_EQ(get32(Bytes(buf.begin(), buf.begin() + 16), 8), 1u);
	uint8_t small[10];
	// The fill pattern makes sure that the bytes compared below were really written by the call.
	std::memset(small, 0xee, sizeof small);
	size_t slen = sizeof small;
	// A short buffer is filled as far as it goes and the call then fails: the length stays 10 and
	// the content is the start of the full dump.
	EXPECT_EQ(old_sysctl(path, 4, small, &slen, nullptr, 0, nullptr), ENOMEM);
	EXPECT_EQ(slen, 10u);
	EXPECT_EQ(Bytes(small, small + 10), Bytes(buf.begin(), buf.begin() + 10));
	int v = 1;
	EXPECT_EQ(old_sysctl(path, 4, nullptr, nullptr, &v, sizeof v, nullptr), EPERM);
	int ah[4] = {CTL_NET, 29, 13, SADB_SATYPE_AH};
	EXPECT_EQ(old_sysctl(ah, 4, nullptr, &len, nullptr, 0, nullptr), ENOENT);
	// The path lacks its last element, the SA type, which this node requires.
	EXPECT_EQ(old_sysctl(path, 3, nullptr, &len, nullptr, 0, nullptr), EINVAL);

	/* the keys are in there: not for other users */
	struct ucred uc = {};
	// A caller with user id 1. The calls above pass no lwp at all and are not held to this check;
	// here even the length query is refused.
	uc.cr_uid = 1;
	uc.cr_ref = 1;
	struct pcred pc = {};
	pc.pc_ucred = &uc;
	struct proc p = {};
	p.p_cred = &pc;
	struct lwp l = {};
	l.l_proc = &p;
	EXPECT_EQ(old_sysctl(path, 4, nullptr, &len, nullptr, 0, &l), EPERM);
}

TEST_F(KeySysctlTest, DumpspOfTwoPolicies)
{
	socket *so = s.open();
	int path[3] = {CTL_NET, 29, 14};
	size_t len = 0;
	EXPECT_EQ(old_sysctl(path, 3, nullptr, &len, nullptr, 0, nullptr), ENOENT);
	// The outbound policy is added first, so the order checked below comes from the walk over the
	// directions and not from the time of adding.
	ASSERT_EQ(ask(so, spd_msg(SADB_X_SPDADD, policy(1, 2, 0), sin4(10, 1, 0, 0)).done())[2], 0);
	ASSERT_EQ(ask(so, spd_msg(SADB_X_SPDADD, policy(0, 1, 0), sin4(10, 2, 0, 0)).done())[2], 0);
	ASSERT_EQ(old_sysctl(path, 3, nullptr, &len, nullptr, 0, nullptr), 0);
	// The last 32 bytes are the hard lifetime, which is present although neither policy was given
	// one.
	size_t one = 16 + 24 + 24 + 16 + 32 + 32;
	ASSERT_EQ(len, 2 * one);
	std::vector<uint8_t> buf(len);
	ASSERT_EQ(old_sysctl(path, 3, buf.data(), &len, nullptr, 0, nullptr), 0);
	Bytes b(buf.begin(), buf.end());
	/* inbound first, sequence 1 then 0 */
	EXPECT_EQ(b[1], SADB_X_SPDDUMP);
	EXPECT_EQ(get32(b, 8), 1u);
	// The policy follows the header and two 24-byte addresses, and its direction is the byte at
	// offset 6.
	EXPECT_EQ(b[16 + 48 + 6], IPSEC_DIR_INBOUND);
	EXPECT_EQ(get32(b, one + 8), 0u);
	EXPECT_EQ(b[one + 16 + 48 + 6], IPSEC_DIR_OUTBOUND);
}

} // namespace
