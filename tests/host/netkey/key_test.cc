// The key engine: record ids and life, the packet-path lookups, the PF_KEY parser's
// refusals, the SA messages with their replies, delivery to the sockets, and the printers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "key_world.h"
#include "machine/host.h"

#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netkey/key.h"
#include "netkey/key_debug.h"
#include "netkey/keysock.h"

using namespace vx;
using namespace keyworld;

namespace vx {
// Empty bodies for the two kernfs hooks; calls to them during these tests do nothing.
void kernfs_revoke_sa(struct secasvar *) {}
void kernfs_revoke_sp(uint32_t) {}
}

// Frees of key-engine memory: the bytes each block held when it went.
namespace {
// Keyed by the block's address and filled while watch_frees is set, so a test can look at the
// contents of a block that no longer exists.
std::map<const void *, Bytes> freed_seca;
bool watch_frees;
}
extern "C" void __real__ZN2vx4freeEPvPNS_11malloc_typeE(void *, vx::malloc_type *);
extern "C" void *__real__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long, vx::malloc_type *, int);
namespace {
// Size asked for per live M_SECA block. vx::free gets a pointer and a type but no length, so the
// length has to be remembered from the allocation.
std::map<const void *, size_t> seca_sizes;
}
// Under the linker's --wrap option, references to the mangled vx::malloc arrive here and the
// __real_ name reaches the allocator itself. The mangled names must match the signatures exactly:
// a changed parameter type in vx::malloc or vx::free needs new names here.
extern "C" void *
__wrap__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long n, vx::malloc_type *t, int f)
{
	void *p = __real__ZN2vx6mallocEmPNS_11malloc_typeEi(n, t, f);
	if (p != nullptr && t == M_SECA)
		seca_sizes[p] = n;
	return p;
}
// Counterpart for vx::free. The snapshot has to be taken before the real free runs, because
// afterwards the bytes no longer belong to the caller.
extern "C" void
__wrap__ZN2vx4freeEPvPNS_11malloc_typeE(void *p, vx::malloc_type *t)
{
	if (t == M_SECA && p != nullptr) {
		if (watch_frees) {
			auto *c = static_cast<const uint8_t *>(p);
			// A pointer missing from seca_sizes yields size 0 and so an empty snapshot, not a read
			// of unknown length.
			freed_seca[p] = Bytes(c, c + seca_sizes[p]);
		}
		seca_sizes.erase(p);
	}
	__real__ZN2vx4freeEPvPNS_11malloc_typeE(p, t);
}

namespace {

// Both keys consist of distinct non-zero bytes, so a wiped key differs from an unwiped one and
// their first four bytes, 01020304 and a1a2a3a4, can be searched for in printed output.
const uint8_t AES_KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t SHA_KEY[20] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
    0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4};

Bytes
bytes(const uint8_t *p, size_t n)
{
	return Bytes(p, p + n);
}

// Surrounds each test with reset_db, so the ids, counters and lists that the tests compare with
// fixed numbers start from a known state.
struct KeyTest : ::testing::Test {
	Sockets s;
	void SetUp() override
	{
		vxhost::console_clear();
		reset_db();
		ipsec_debug = 0;
	}
	void TearDown() override
	{
		// The order matters: sockets are closed while the database still exists, and recording
		// stops before reset_db so that the frees of the reset are not copied into freed_seca.
		s.close_all();
		watch_frees = false;
		freed_seca.clear();
		reset_db();
	}

	/* ESP with AES-CBC and HMAC-SHA-1 between 10.0.0.1 and 10.0.0.2. */
	Msg esp_msg(uint8_t type, uint32_t spi, uint32_t pid = 77)
	{
		Msg m(type, SADB_SATYPE_ESP, 5, pid);
		// Extension 5 is the source address, 6 the destination, 8 the authentication key and 9 the
		// encryption key. Key lengths are given in bits: 160 for the 20 bytes of SHA_KEY, 128 for
		// the 16 bytes of AES_KEY.
		m.sa(spi, 3, 12)
		    .addr(5, sin4(10, 0, 0, 1))
		    .addr(6, sin4(10, 0, 0, 2))
		    .key(8, 160, bytes(SHA_KEY, 20))
		    .key(9, 128, bytes(AES_KEY, 16));
		return m;
	}
	/* Writes and reads the sender's answer (or the empty reply). */
	Bytes ask(socket *so, const Bytes &msg, int *werr = nullptr)
	{
		// One record is read per call. A request that produces several, such as a dump with more
		// than one SA, needs s.write and a reading loop instead.
		int e = s.write(so, msg);
		if (werr != nullptr)
			*werr = e;
		return s.read(so);
	}
};

/* Records and identifiers */

TEST_F(KeyTest, PolicySaAndRequestIdsFollowTheirGenerators)
{
	// An id of 0 asks for a generated one. The two default policies took 0x4000 and 0x4001, which
	// leaves 0x4002.
	struct secpolicy *first = key_newsp(0);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->id, 0x4002u);			/* after the two defaults */
	EXPECT_EQ(ip4_def_policy->id, 0x4000u);
	EXPECT_EQ(ip6_def_policy->id, 0x4001u);
	// 0x4000 belongs to the generated range, so the wish is not honoured and the generator
	// supplies its next value, 0x4003.
	struct secpolicy *user = key_newsp(0x4000);	/* out of the user range */
	ASSERT_NE(user, nullptr);
	EXPECT_EQ(user->id, 0x4003u);
	struct secpolicy *mine = key_newsp(0x123);
	ASSERT_NE(mine, nullptr);
	// A duplicate id gives a null result, not a second policy or a substitute id. Finding the
	// existing policy takes a reference for a moment, which the refcnt check below covers.
	EXPECT_EQ(key_newsp(0x123), nullptr);		/* taken */
	EXPECT_EQ(mine->refcnt, 1);			/* the lookup's reference went back */

	/* Ids 1, 2, 3 and 7 exist, the generator stands at 100: the gap after 3 is filled. */
	struct secasvar *v[4];
	for (auto &x : v)
		x = keydb_newsecasvar();
	// The fourth SA had id 4. Renaming it to 7 frees 4, 5 and 6, and the next two SAs take 4 and 5
	// even though the generator was moved to 100.
	v[3]->id = 7;
	keydb_sa_idgen = 100;
	struct secasvar *a = keydb_newsecasvar();
	struct secasvar *b = keydb_newsecasvar();
	EXPECT_EQ(a->id, 4u);
	EXPECT_EQ(b->id, 5u);
	// Walking satailq shows that the new SAs were linked in by ascending id, between 3 and 7, and
	// not appended at the end. The search for a gap depends on that order.
	std::vector<uint32_t> order;
	for (struct secasvar *x = tailq_first(&satailq); x; x = tailq_next(x, &secasvar::tailq))
		order.push_back(x->id);
	EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5, 7}));

	EXPECT_EQ(key_next_reqid(), 0x4001);
	EXPECT_EQ(key_next_reqid(), 0x4002);
	// After 0xffff the request id wraps to 0x4000, the bottom of the generated range, and not to
	// 0.
	key_reqid_gen = 0xffff;
	EXPECT_EQ(key_next_reqid(), 0x4000);

	/* The bucket is taken over the SPI as stored: the byte order changes it. */
	EXPECT_EQ(key_spi_bucket(htonl(0x1234)), 0x12u);
	// On a little-endian host htonl(0x1234) is 0x34120000 and lands in bucket 0x12, while the
	// unswapped value lands in 0x34. An SPI must therefore be in network order both when it is
	// stored and when it is looked up.
	EXPECT_EQ(key_spi_bucket(0x1234), 0x34u);
	key_freesp(first);
	key_freesp(user);
	key_freesp(mine);
}

// Follows an SA with two holders, the database and a packet, through its deletion: the head must
// outlive the first release, and the key bytes must be wiped at the second.
TEST_F(KeyTest, KeysAreZeroWhenFreedAndAReferencedSaKeepsItsHead)
{
	socket *so = s.open();
	Bytes r = ask(so, esp_msg(SADB_ADD, 0x500).done());
	// Byte 2 of a message is its errno. The size test turns an empty reply into a failure instead
	// of an index past the end.
	ASSERT_EQ(r.size() > 2 ? r[2] : 0xff, 0);
	struct secasvar *sav = tailq_first(&satailq);
	ASSERT_NE(sav, nullptr);
	ASSERT_EQ(sav->state, SADB_SASTATE_MATURE);
	// The addresses are noted now because sav itself is gone by the time freed_seca is searched.
	const void *kauth = sav->key_auth, *kenc = sav->key_enc;
	struct secashead *sah = sav->sah;

	uint8_t dst[4] = {10, 0, 0, 2}, src[4] = {10, 0, 0, 1};
	// A successful key_allocsa takes a reference for the caller, which has to be given back with
	// key_freesav.
	struct secasvar *held = key_allocsa(AF_INET, src, dst, IPPROTO_ESP, htonl(0x500), 0, 0);
	ASSERT_EQ(held, sav);
	// The state change comes first and moves the SA to the DEAD list. Releasing the database's
	// reference then leaves it there, because the packet's reference still counts.
	key_sa_chgstate(sav, SADB_SASTATE_DEAD);
	key_freesav(sav);			/* the database's reference */
	sah->state = SADB_SASTATE_DEAD;
	key_delsah(sah);			/* the packet still holds the SA */
	EXPECT_EQ(list_first(&key_sah_list), sah);
	EXPECT_EQ(list_first(&sah->savtree[SADB_SASTATE_DEAD]), sav);

	// Recording starts just before the last reference goes, so the snapshots come from the release
	// that destroys the SA.
	watch_frees = true;
	key_freesav(held);
	ASSERT_EQ(freed_seca.count(kauth), 1u);
	ASSERT_EQ(freed_seca.count(kenc), 1u);
	// The 8-byte sadb_key header precedes the key: 20 bytes of SHA key occupy offsets 8 to 27 and
	// 16 bytes of AES key offsets 8 to 23.
	EXPECT_EQ(Bytes(freed_seca[kauth].begin() + 8, freed_seca[kauth].begin() + 28), Bytes(20, 0));
	EXPECT_EQ(Bytes(freed_seca[kenc].begin() + 8, freed_seca[kenc].begin() + 24), Bytes(16, 0));
	// With the last SA gone, the same call that had to keep the head before now unlinks it.
	key_delsah(sah);
	EXPECT_EQ(list_first(&key_sah_list), nullptr);
}

/* Lookups */

struct secasvar *
fixture_sa(struct secashead *sah, uint32_t spi, uint8_t state, uint64_t addtime)
{
	// Builds an SA under a head without a PF_KEY message, so a test can choose its state and age
	// freely. The single reference set here stands for the database's.
	struct secasvar *sav = keydb_newsecasvar();
	sav->refcnt = 1;
	sav->sah = sah;
	// The add time in the current lifetime is what makes one SA older than another when an
	// outbound SA is chosen.
	sav->lft_c = static_cast<struct sadb_lifetime *>(
	    malloc(sizeof(struct sadb_lifetime), M_SECA, M_ZEROED));
	sav->lft_c->sadb_lifetime_addtime = addtime;
	// The SA starts in state LARVAL on the LARVAL list, so state and list agree when
	// key_sa_chgstate moves it on to the wanted state.
	sav->state = SADB_SASTATE_LARVAL;
	list_insert_head(&sah->savtree[SADB_SASTATE_LARVAL], sav, &secasvar::chain);
	key_sa_chgstate(sav, state);
	key_sa_setspi(sav, htonl(spi));
	return sav;
}

struct secasindex
index_of(const Bytes &src, const Bytes &dst, uint16_t proto, uint8_t mode = 0)
{
	struct secasindex idx;
	// Zeroed as a whole: an IPv4 address fills 16 bytes of its slot, and the rest must not hold
	// stray values when indexes are compared.
	std::memset(&idx, 0, sizeof(idx));
	std::memcpy(&idx.src, src.data(), src.size());
	std::memcpy(&idx.dst, dst.data(), dst.size());
	idx.proto = proto;
	idx.mode = mode;
	return idx;
}

// Inbound, the sender's SPI picks the SA and the state breaks a tie; outbound, the age decides
// between two MATURE ones.
TEST_F(KeyTest, InboundPrefersDyingOutboundTheOldest)
{
	struct secasindex idx = index_of(sin4(10, 0, 0, 1), sin4(10, 0, 0, 2), IPPROTO_ESP);
	struct secashead *sah = key_newsaidx(&idx);
	struct secasvar *mature = fixture_sa(sah, 0x600, SADB_SASTATE_MATURE, 100);
	// Same head and same SPI 0x600 as the MATURE one, so nothing but the state and the add time
	// tells the two apart.
	struct secasvar *dying = fixture_sa(sah, 0x600, SADB_SASTATE_DYING, 200);
	uint8_t src[4] = {10, 0, 0, 1}, dst[4] = {10, 0, 0, 2};
	struct secasvar *in = key_allocsa(AF_INET, src, dst, IPPROTO_ESP, htonl(0x600), 0, 0);
	EXPECT_EQ(in, dying);
	key_freesav(in);
	// The protocol is part of the lookup: SPI 0x600 exists for ESP, and asking for it under AH
	// finds nothing.
	EXPECT_EQ(key_allocsa(AF_INET, src, dst, IPPROTO_AH, htonl(0x600), 0, 0), nullptr);

	key_sa_chgstate(dying, SADB_SASTATE_MATURE);	/* two MATURE: the older goes out */
	struct secasindex req = idx;
	// The head was made with mode 0 while the request wants transport mode. The match below shows
	// that a head with mode 0 serves such a request.
	req.mode = IPSEC_MODE_TRANSPORT;
	struct secasvar *out = key_find_request_sa(&req);
	EXPECT_EQ(out, mature);
	key_freesav(out);
}

TEST_F(KeyTest, LinkLocalDestinationTakesItsScopeFromTheAddress)
{
	const uint8_t ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	// The scope sits in bytes 2 and 3 of the link-local address, here 2. The lookup has to turn it
	// into the scope id that the head's addresses carry, with those two bytes zero again.
	const uint8_t embedded[16] = {0xfe, 0x80, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	struct secasindex idx = index_of(sin6(ll, 2), sin6(ll, 2), IPPROTO_AH);
	struct secashead *sah = key_newsaidx(&idx);
	struct secasvar *sav = fixture_sa(sah, 0x700, SADB_SASTATE_MATURE, 1);
	struct secasvar *got = key_allocsa(AF_INET6, embedded, embedded, IPPROTO_AH, htonl(0x700), 0, 0);
	EXPECT_EQ(got, sav);
	if (got)
		key_freesav(got);
	/* Without the embedded scope the address is scope 0: no match. */
	EXPECT_EQ(key_allocsa(AF_INET6, ll, ll, IPPROTO_AH, htonl(0x700), 0, 0), nullptr);
}

struct secpolicyindex
selector(const Bytes &src, const Bytes &dst, uint8_t prefs, uint8_t prefd, uint16_t ulp = 255)
{
	// Prefix lengths are in bits, and an upper protocol of 255, the default, stands for any
	// protocol.
	struct secpolicyindex s;
	std::memset(&s, 0, sizeof(s));
	std::memcpy(&s.src, src.data(), src.size());
	std::memcpy(&s.dst, dst.data(), dst.size());
	s.prefs = prefs;
	s.prefd = prefd;
	s.ul_proto = ulp;
	return s;
}

// The relation is one-sided: the policy's prefixes, ports and scope are applied to the packet, so
// swapping the two arguments would change the results.
TEST_F(KeyTest, SelectorCoverage)
{
	const uint8_t a6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
	struct Row {
		const char *name;
		// In the /23 row, third octets 2 (00000010) and 3 (00000011) differ in bit 24 alone, which
		// a 23-bit prefix ignores; the same packet fails against /24. A policy port of 0 matches
		// any port, and a packet scope of 0 matches a policy's scope 3.
		struct secpolicyindex policy, packet;
		int covered;
	} rows[] = {
	    {"/24 port 0, any port", selector(sin4(10, 1, 2, 0), sin4(10, 9, 9, 0), 24, 24),
		selector(sin4(10, 1, 2, 77, 1234), sin4(10, 9, 9, 5, 80), 32, 32), 1},
	    {"/24 port 500, port 500", selector(sin4(10, 1, 2, 0, 500), sin4(10, 9, 9, 0), 24, 24),
		selector(sin4(10, 1, 2, 77, 500), sin4(10, 9, 9, 5, 80), 32, 32), 1},
	    {"/24 port 500, port 501", selector(sin4(10, 1, 2, 0, 500), sin4(10, 9, 9, 0), 24, 24),
		selector(sin4(10, 1, 2, 77, 501), sin4(10, 9, 9, 5, 80), 32, 32), 0},
	    {"/24, outside", selector(sin4(10, 1, 2, 0), sin4(10, 9, 9, 0), 24, 24),
		selector(sin4(10, 1, 3, 77), sin4(10, 9, 9, 5), 32, 32), 0},
	    {"/23 bit rule", selector(sin4(10, 1, 2, 0), sin4(10, 9, 9, 0), 23, 24),
		selector(sin4(10, 1, 3, 77), sin4(10, 9, 9, 5), 32, 32), 1},
	    {"scope 3, scope 4", selector(sin6(a6), sin6(a6, 3), 128, 128),
		selector(sin6(a6), sin6(a6, 4), 128, 128), 0},
	    {"scope 3, scope 0", selector(sin6(a6), sin6(a6, 3), 128, 128),
		selector(sin6(a6), sin6(a6, 0), 128, 128), 1},
	    {"protocol 6, packet 17", selector(sin4(10, 1, 2, 0), sin4(10, 9, 9, 0), 24, 24, 6),
		selector(sin4(10, 1, 2, 77), sin4(10, 9, 9, 5), 32, 32, 17), 0},
	};
	for (auto &r : rows)
		EXPECT_EQ(key_cmpspidx_withmask(&r.policy, &r.packet), r.covered) << r.name;
}

/* An inbound policy of a tunnel to 192.0.2.1 for traffic 10.1.0.0/16 -> 10.2.0.0/16. */
struct secpolicy *
tunnel_policy(const struct secasindex &tun)
{
	struct secpolicy *sp = key_newsp(0);
	// The selector names protocol 6, but key_checktunnelsanity is given addresses and no protocol,
	// so the protocol plays no part in its answer.
	struct secpolicyindex sel = selector(sin4(10, 1, 0, 0), sin4(10, 2, 0, 0), 16, 16, 6);
	keydb_setsecpolicyindex(sp, &sel);
	sp->dir = IPSEC_DIR_INBOUND;
	sp->state = IPSEC_SPSTATE_ALIVE;
	sp->policy = IPSEC_POLICY_IPSEC;
	auto *isr = static_cast<struct ipsecrequest *>(
	    malloc(sizeof(struct ipsecrequest), M_SECA, M_ZEROED));
	// The request has to carry the addresses and protocol of the tunnel's head, since that is how
	// the policy is tied to the SA a packet came in on.
	isr->saidx = tun;
	isr->saidx.mode = IPSEC_MODE_TUNNEL;
	isr->level = IPSEC_LEVEL_REQUIRE;
	isr->sp = sp;
	sp->req = isr;
	// key_newsp only creates the record. A policy takes part in inbound checks once it is on this
	// list.
	list_insert_head(&key_spd[IPSEC_DIR_INBOUND], sp, &secpolicy::chain);
	return sp;
}

TEST_F(KeyTest, TunnelSanityChecksTheInnerAddressesAgainstThePolicy)
{
	struct secasindex tun = index_of(sin4(192, 0, 2, 9), sin4(192, 0, 2, 1), IPPROTO_ESP,
	    IPSEC_MODE_TUNNEL);
	struct secashead *sah = key_newsaidx(&tun);
	struct secasvar *sav = fixture_sa(sah, 0x800, SADB_SASTATE_MATURE, 1);
	uint8_t in_src[4] = {10, 1, 5, 5}, in_dst[4] = {10, 2, 7, 7}, bad[4] = {10, 3, 0, 1};
	/* Manual keying: no inbound policy names the head. */
	EXPECT_EQ(key_checktunnelsanity(sav, AF_INET, in_src, in_dst), 1);
	tunnel_policy(tun);
	struct Row {
		const uint8_t *src, *dst;
		int want;
	} rows[] = {{in_src, in_dst, 1}, {bad, in_dst, 0}, {in_src, bad, 0}};
	for (auto &r : rows)
		EXPECT_EQ(key_checktunnelsanity(sav, AF_INET, r.src, r.dst), r.want);
}

// With no SA at hand, level USE lets the packet go on (0) while REQUIRE reports ENOENT. Once an SA
// exists, REQUIRE succeeds too.
TEST_F(KeyTest, CheckRequestWithoutSaFollowsTheLevel)
{
	struct secasindex idx = index_of(sin4(10, 0, 0, 1), sin4(10, 0, 0, 2), IPPROTO_ESP,
	    IPSEC_MODE_TRANSPORT);
	struct secpolicy *sp = key_newsp(0);
	// The request lives on the stack and is not linked into the policy, so releasing the policy at
	// the end does not touch it.
	struct ipsecrequest isr;
	std::memset(&isr, 0, sizeof(isr));
	isr.saidx = idx;
	isr.sp = sp;
	isr.level = IPSEC_LEVEL_USE;
	EXPECT_EQ(key_checkrequest(&isr, &idx), 0);
	isr.level = IPSEC_LEVEL_REQUIRE;
	EXPECT_EQ(key_checkrequest(&isr, &idx), ENOENT);
	struct secashead *sah = key_newsaidx(&idx);
	struct secasvar *sav = fixture_sa(sah, 0x900, SADB_SASTATE_MATURE, 1);
	EXPECT_EQ(key_checkrequest(&isr, &idx), 0);
	// key_checkrequest leaves the SA in isr.sav with a reference of its own: one from fixture_sa
	// plus this one makes 2. The test has to give it back, as the request is never freed.
	EXPECT_EQ(isr.sav, sav);
	EXPECT_EQ(sav->refcnt, 2);
	key_freesav(isr.sav);
	key_freesp(sp);
}

/* The parser */

Bytes
pair_msg(uint8_t type, uint8_t satype, const Bytes &src, const Bytes &dst, uint8_t ps = 0,
    uint8_t pd = 0, uint8_t protos = 255, uint8_t protod = 255)
{
	// Prefix and upper protocol are set separately for source and destination, so a row can make
	// the two sides disagree.
	return Msg(type, satype).addr(5, src, ps, protos).addr(6, dst, pd, protod).done();
}

// Two kinds of refusal are told apart. Some faults are answered with an echo of the request
// carrying an errno, and the write itself succeeds; others fail the write and produce no message
// at all.
TEST_F(KeyTest, ParserRefusals)
{
	Bytes ok = Msg(SADB_FLUSH, 0).done();
	Bytes v1 = ok;
	v1[0] = 1;
	Bytes t24 = ok;
	t24[1] = 24;
	Bytes badlen = ok;
	// The length at offset 4 counts 8-byte units: 3 claims 24 bytes where 16 are written.
	put16(badlen, 4, 3);
	Bytes kmpriv = Msg(SADB_FLUSH, 0).raw({1, 0, 17, 0, 0, 0, 0, 0}).done();
	Bytes dup = Msg(SADB_FLUSH, 0).spirange(1, 2).spirange(1, 2).done();
	Bytes in6[2];
	const uint8_t any6[16] = {};
	Bytes a6 = sin6(any6);
	Bytes wide = sin4(10, 0, 0, 1);
	// Byte 0 of a sockaddr is its own length. Setting it to 24 and padding to 24 bytes keeps this
	// address consistent in itself, so the mismatch with the 16-byte source is what gets refused.
	wide[0] = 24;
	wide.resize(24, 0);
	Bytes addr32 = Msg(SADB_FLUSH, 0).raw({4, 0, 5, 0, 255, 0, 0, 0}).raw(sin4(10, 0, 0, 1))
			   .raw(Bytes(8, 0)).done();	/* a 16-byte address in 32 bytes */
	Bytes big = Msg(SADB_FLUSH, 0).done();
	// 2056 bytes is one 8-byte unit more than 2048. The header length and the padding extension's
	// length both fit the real size, which leaves the size itself as the reason for ENOBUFS.
	big.resize(2056, 0);
	put16(big, 4, 2056 / 8);
	/* a sensitivity extension pads it out: only its length is looked at */
	put16(big, 16, (2056 - 16) / 8);
	put16(big, 18, 12);
	Bytes shortmsg(8, 0);
	shortmsg[0] = 2;
	struct Row {
		const char *name;
		Bytes msg;
		int write_error;	/* of the write */
		int echo_errno;		/* -1: no echo */
		// Statistic that must grow by exactly one; null for the row where none is checked.
		uint64_t *counter;
	} rows[] = {
	    {"version 1", v1, 0, EINVAL, &pfkeystat.bad_version},
	    {"type 24", t24, 0, EINVAL, &pfkeystat.bad_type},
	    {"ADD without SA type", Msg(SADB_ADD, 0).done(), 0, EINVAL, &pfkeystat.bad_satype},
	    {"SA type 1 with FLUSH", Msg(SADB_FLUSH, 1).done(), 0, EINVAL, &pfkeystat.bad_satype},
	    {"SA type 2 with SPDADD", Msg(SADB_X_SPDADD, 2).done(), 0, EINVAL,
		&pfkeystat.bad_satype},
	    {"SA type 4", Msg(SADB_FLUSH, 4).done(), 0, EINVAL, &pfkeystat.bad_satype},
	    {"SA type 10", Msg(SADB_FLUSH, 10).done(), 0, EINVAL, &pfkeystat.bad_satype},
	    {"SA type 12", Msg(SADB_FLUSH, 12).done(), 0, EINVAL, &pfkeystat.bad_satype},
	    {"SA type 5", Msg(SADB_FLUSH, 5).done(), 0, EOPNOTSUPP, &pfkeystat.bad_satype},
	    {"SA type 8", Msg(SADB_FLUSH, 8).done(), 0, EOPNOTSUPP, &pfkeystat.bad_satype},
	    {"upper protocols differ", pair_msg(SADB_FLUSH, 0, sin4(1, 1, 1, 1), sin4(2, 2, 2, 2), 0,
		0, 6, 17), 0, EINVAL, &pfkeystat.bad_address},
	    {"families differ", pair_msg(SADB_FLUSH, 0, sin4(1, 1, 1, 1), a6), 0, EINVAL,
		&pfkeystat.bad_address},
	    {"lengths 16 and 24", pair_msg(SADB_FLUSH, 0, sin4(1, 1, 1, 1), wide), 0, EINVAL,
		&pfkeystat.bad_address},
	    {"prefix 33", pair_msg(SADB_FLUSH, 0, sin4(1, 1, 1, 1), sin4(2, 2, 2, 2), 33), 0, EINVAL,
		&pfkeystat.bad_address},
	    {"empty slot (X_PCHANGE)", Msg(SADB_X_PCHANGE, 3).done(), 0, EINVAL, &pfkeystat.bad_type},
	    {"duplicate extension", dup, EINVAL, -1, &pfkeystat.dup_ext},
	    {"type 17 extension", kmpriv, EINVAL, -1, &pfkeystat.bad_ext_type},
	    {"32-byte address extension", addr32, EINVAL, -1, &pfkeystat.bad_length},
	    {"2056 bytes", big, ENOBUFS, -1, nullptr},
	    {"length field unlike the write", badlen, EINVAL, -1, &pfkeystat.bad_length},
	    {"8 bytes", shortmsg, EINVAL, -1, &pfkeystat.too_short},
	};
	(void)in6;
	socket *so = s.open();
	for (auto &r : rows) {
		uint64_t before = r.counter ? *r.counter : 0;
		int werr;
		Bytes echo = ask(so, r.msg, &werr);
		EXPECT_EQ(werr, r.write_error) << r.name;
		if (r.echo_errno < 0) {
			EXPECT_TRUE(echo.empty()) << r.name;
		} else {
			ASSERT_EQ(echo.size(), r.msg.size()) << r.name;
			EXPECT_EQ(echo[2], r.echo_errno) << r.name;
			// With the errno cleared again the echo must equal the request byte for byte, so the
			// refusal changes nothing else in the message.
			echo[2] = 0;
			EXPECT_EQ(echo, r.msg) << r.name;
		}
		if (r.counter) {
			EXPECT_EQ(*r.counter, before + 1) << r.name;
		}
	}
	/* A 24-byte extension holding a 16-byte address passes; 16 bytes and FLUSH dispatch. */
	EXPECT_EQ(s.write(so, Msg(SADB_FLUSH, 0).addr(5, sin4(10, 0, 0, 1)).done()), 0);
	Bytes reply = s.read(so);
	// The accepted FLUSH is answered with the bare 16-byte header, so its length field reads 2
	// units and the address extension is not sent back.
	ASSERT_EQ(reply.size(), 16u);
	EXPECT_EQ(reply[2], 0);
	EXPECT_EQ(get16(reply, 4), 2);
}

/* SA messages */

TEST_F(KeyTest, GetspiUpdateGetDeleteLifeCycle)
{
	// Makes the destination one of the host's own addresses, which matters for the repeated GETSPI
	// below.
	add_local4(10, 0, 0, 2);
	socket *so = s.open();
	// Equal minimum and maximum leave 0x1000 as the sole candidate, so the second request has no
	// other SPI to fall back on and ends in EINVAL.
	Bytes req = Msg(SADB_GETSPI, SADB_SATYPE_ESP, 9, 77)
			.addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2)).spirange(0x1000, 0x1000)
			.done();
	Bytes r = ask(so, req);
	/* header, SA 0x1000 (network order, all else 0), source, destination */
	Bytes want = Msg(SADB_GETSPI, SADB_SATYPE_ESP, 9, 77).sa(0x1000, 0, 0, 0, 0, 0)
			 .addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2)).done();
	EXPECT_EQ(r, want);
	EXPECT_EQ(ask(so, req)[2], EINVAL);		/* in use at a local destination */

	/* Another process's UPDATE is refused; the owner's matures the SA. */
	Bytes upd = esp_msg(SADB_UPDATE, 0x1000, 78).done();
	// The sender's pid, 78, is not the 77 that reserved the SPI. The refusal must leave the larval
	// SA as it was, because the next UPDATE, from 77, still has to find it.
	EXPECT_EQ(ask(so, upd)[2], EINVAL);
	Bytes ur = ask(so, esp_msg(SADB_UPDATE, 0x1000).done());
	ASSERT_GT(ur.size(), 16u);
	EXPECT_EQ(ur[2], 0);
	/* keys never echoed: header, SA, source, destination */
	EXPECT_EQ(ur.size(), 16u + 16 + 24 + 24);
	EXPECT_EQ(get16(ur, 4) * 8u, ur.size());

	Bytes g = ask(so, Msg(SADB_GET, SADB_SATYPE_ESP, 3, 77).sa(0x1000, 0, 0)
			    .addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2)).done());
	/* SA, SA2, current lifetime, addresses, both keys, NAT-traversal type and ports */
	ASSERT_EQ(g.size(), 16u + 16 + 16 + 32 + 24 + 24 + 32 + 24 + 8 + 8 + 8);
	EXPECT_EQ(g[1], SADB_GET);
	EXPECT_EQ(get32(g, 8), 3u);
	EXPECT_EQ(get16(g, 6), 1);			/* the reference count */
	EXPECT_EQ(get32(g, 16 + 4), htonl(0x1000));
	EXPECT_EQ(g[16 + 9], SADB_SASTATE_MATURE);
	// Extensions start at 16 (SA), 32 (SA2), 48 (lifetime), 80 (source), 104 (destination), 128
	// and 160 (keys) and 184. The type is 2 bytes into each, hence offset 34 here.
	EXPECT_EQ(get16(g, 34), SADB_X_EXT_SA2);
	EXPECT_EQ(get16(g, 50), SADB_EXT_LIFETIME_CURRENT);
	EXPECT_EQ(get16(g, 82), SADB_EXT_ADDRESS_SRC);
	EXPECT_EQ(g[84], 255);
	EXPECT_EQ(g[85], 32);
	size_t k = 16 + 16 + 16 + 32 + 24 + 24;
	EXPECT_EQ(get16(g, k + 2), SADB_EXT_KEY_AUTH);
	// Unlike the reply to UPDATE, GET hands out the key material, so the bytes must match those
	// installed.
	EXPECT_EQ(Bytes(g.begin() + (long)k + 8, g.begin() + (long)k + 28), bytes(SHA_KEY, 20));
	k += 32;
	EXPECT_EQ(get16(g, k + 2), SADB_EXT_KEY_ENCRYPT);
	EXPECT_EQ(Bytes(g.begin() + (long)k + 8, g.begin() + (long)k + 24), bytes(AES_KEY, 16));
	k += 24;
	EXPECT_EQ(Bytes(g.begin() + (long)k, g.end()),
	    (Bytes{1, 0, 20, 0, 0, 0, 0, 0, 1, 0, 21, 0, 0, 0, 0, 0, 1, 0, 22, 0, 0, 0, 0, 0}));

	Bytes del = Msg(SADB_DELETE, SADB_SATYPE_ESP).sa(0x1000, 0, 0)
			.addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2)).done();
	Bytes dr = ask(so, del);
	// A deletion is answered with the request itself. The repeat finds no SA and reports ENOENT.
	EXPECT_EQ(dr, del);
	EXPECT_EQ(ask(so, del)[2], ENOENT);
}

TEST_F(KeyTest, AddMatureAndRefusalRows)
{
	// The rows run in order against one database, so a row can depend on an earlier one: the
	// EEXIST row needs the SA added just before it.
	socket *so = s.open();
	auto esp = [&](uint32_t spi) { return esp_msg(SADB_ADD, spi); };
	// A hard lifetime (extension 3) of 1 byte beside an all-zero soft one (4). The rest of the
	// message is a valid ESP SA, so the lifetime is the reason for the refusal.
	Msg lifetime1 = esp(0x1100);
	lifetime1.lifetime(3, 0, 1, 0, 0).lifetime(4, 0, 0, 0, 0);
	// ESP with null encryption carries an empty key extension of 0 bits. It is accepted here
	// because HMAC protects the packets; the two variants below, without authentication and with
	// algorithm 251, are refused.
	Msg nullesp_bare(SADB_ADD, SADB_SATYPE_ESP);
	nullesp_bare.sa(0x1200, 3, 11).addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2))
	    .key(8, 160, bytes(SHA_KEY, 20)).key(9, 0, {});
	Msg nullesp_noauth(SADB_ADD, SADB_SATYPE_ESP);
	nullesp_noauth.sa(0x1300, 0, 11).addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2))
	    .key(9, 0, {});
	Msg nullesp_none(SADB_ADD, SADB_SATYPE_ESP);
	nullesp_none.sa(0x1400, 251, 11).addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2))
	    .key(8, 0, {}).key(9, 0, {});
	// Used at the boundary: SPI 255 is refused and 256 is the first one accepted.
	auto ah = [&](uint32_t spi) {
		Msg m(SADB_ADD, SADB_SATYPE_AH);
		m.sa(spi, 3, 0).addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2))
		    .key(8, 160, bytes(SHA_KEY, 20));
		return m;
	};
	// A CPI has to fit 16 bits: 0xffff passes and 0x10000 does not, unless flag 0x80 is set on the
	// SA.
	auto ipcomp = [&](uint32_t cpi, uint32_t flags) {
		Msg m(SADB_ADD, SADB_X_SATYPE_IPCOMP);
		m.sa(cpi, 0, 2, flags).addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2));
		return m;
	};
	// SPI 0x1000 is accepted and 0x1001 refused. The ESP SA with SPI 0x1000 to the same
	// destination does not get in the way, as the protocol differs.
	auto tcpmd5 = [&](uint32_t spi) {
		Msg m(SADB_ADD, SADB_X_SATYPE_TCPSIGNATURE);
		m.sa(spi, 252, 0).addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2))
		    .key(8, 128, bytes(AES_KEY, 16));
		return m;
	};
	Msg overclaim(SADB_ADD, SADB_SATYPE_AH);	/* 160 bits claimed, 8 bytes held */
	overclaim.sa(0x1500, 3, 0).addr(5, sin4(10, 0, 0, 1)).addr(6, sin4(10, 0, 0, 2))
	    .key(8, 160, bytes(SHA_KEY, 8));
	struct Row {
		const char *name;
		Bytes msg;
		int error;
	} rows[] = {
	    {"ESP AES/SHA-1", esp(0x1000).done(), 0},
	    {"the same SPI again", esp(0x1000).done(), EEXIST},
	    {"AH SPI 255", ah(255).done(), EINVAL},
	    {"AH SPI 256", ah(256).done(), 0},
	    {"byte lifetime 1", lifetime1.done(), EINVAL},
	    {"null ESP, bare key, HMAC", nullesp_bare.done(), 0},
	    {"null ESP without authentication", nullesp_noauth.done(), EINVAL},
	    {"null ESP with auth none", nullesp_none.done(), EINVAL},
	    {"CPI 0x10000", ipcomp(0x10000, 0).done(), EINVAL},
	    {"CPI 0x10000 raw", ipcomp(0x10000, 0x80).done(), 0},
	    {"CPI 0xffff", ipcomp(0xffff, 0).done(), 0},
	    {"TCP-MD5 SPI 0x1000", tcpmd5(0x1000).done(), 0},
	    {"TCP-MD5 SPI 0x1001", tcpmd5(0x1001).done(), EINVAL},
	    {"key claims more bits than it holds", overclaim.done(), EINVAL},
	};
	for (auto &r : rows) {
		Bytes reply = ask(so, r.msg);
		ASSERT_GE(reply.size(), 16u) << r.name;
		EXPECT_EQ(reply[2], r.error) << r.name;
	}
	/* The same SPI under another destination is another SA. */
	Msg other = esp(0x1000);
	Bytes o = other.done();
	// Offset 71: header 16, SA 16, source extension 24, the destination extension's own header 8,
	// then byte 7 of the sockaddr, the last octet of the IPv4 address.
	o[16 + 16 + 24 + 8 + 7] = 3;	/* destination 10.0.0.3 */
	EXPECT_EQ(ask(so, o)[2], 0);
	/* Refused SAs leave nothing behind: the matured ones only. */
	int n = 0;
	for (struct secasvar *x = tailq_first(&satailq); x; x = tailq_next(x, &secasvar::tailq)) {
		EXPECT_EQ(x->state, SADB_SASTATE_MATURE);
		n++;
	}
	EXPECT_EQ(n, 7);
}

// Uses one LARVAL and two MATURE SAs under the same head to show what DELETE without an SPI spares
// and FLUSH does not.
TEST_F(KeyTest, DeleteAllKeepsLarvalFlushKillsHeadsDumpCountsDown)
{
	socket *so = s.open();
	// Dumping an empty database is an error reply, not silence.
	EXPECT_EQ(ask(so, Msg(SADB_DUMP, 0).done())[2], ENOENT);
	Bytes getspi = Msg(SADB_GETSPI, SADB_SATYPE_ESP).addr(5, sin4(10, 0, 0, 1))
			   .addr(6, sin4(10, 0, 0, 2)).spirange(0x2000, 0x2000).done();
	EXPECT_EQ(ask(so, getspi)[2], 0);
	EXPECT_EQ(ask(so, esp_msg(SADB_ADD, 0x3000).done())[2], 0);
	EXPECT_EQ(ask(so, esp_msg(SADB_ADD, 0x3001).done())[2], 0);

	EXPECT_EQ(s.write(so, Msg(SADB_DUMP, 0, 4).done()), 0);
	std::vector<uint32_t> seqs;
	// The sequence number at offset 8 counts the messages still to come, so three SAs give 2, 1, 0
	// and a reader knows that 0 ends the dump. The request's own sequence number, 4, is not
	// repeated.
	while (s.records(so) > 0)
		seqs.push_back(get32(s.read(so), 8));
	EXPECT_EQ(seqs, (std::vector<uint32_t>{2, 1, 0}));

	// Leaving out the SA extension turns DELETE into a deletion of the SAs between these two
	// addresses.
	Bytes delall = Msg(SADB_DELETE, SADB_SATYPE_ESP).addr(5, sin4(10, 0, 0, 1))
			   .addr(6, sin4(10, 0, 0, 2)).done();
	EXPECT_EQ(ask(so, delall), delall);
	struct secashead *sah = list_first(&key_sah_list);
	ASSERT_NE(sah, nullptr);
	EXPECT_NE(list_first(&sah->savtree[SADB_SASTATE_LARVAL]), nullptr);
	EXPECT_EQ(list_first(&sah->savtree[SADB_SASTATE_MATURE]), nullptr);
	// The head stays usable, since the larval SA under it still waits for its UPDATE.
	EXPECT_EQ(sah->state, SADB_SASTATE_MATURE);

	Bytes flush = Msg(SADB_FLUSH, 0).addr(5, sin4(10, 0, 0, 1)).done();
	Bytes fr = ask(so, flush);
	// The expected answer is the request's first 16 bytes with the length set to 2, because the
	// address sent along is not echoed.
	EXPECT_EQ(fr, Bytes(flush.begin(), flush.begin() + 16).size() == 16
		? [&] { Bytes h(flush.begin(), flush.begin() + 16); put16(h, 4, 2); return h; }()
		: Bytes{});
	// The head is marked DEAD but its memory is still there, so the pointer taken before the flush
	// can be read.
	EXPECT_EQ(sah->state, SADB_SASTATE_DEAD);
	EXPECT_EQ(list_first(&sah->savtree[SADB_SASTATE_LARVAL]), nullptr);
	EXPECT_EQ(tailq_first(&satailq), nullptr);
}

TEST_F(KeyTest, IpcompGetspiStaysInSixteenBits)
{
	socket *so = s.open();
	// No SPI range is given, so the engine picks the CPI. Several rounds are run because one draw
	// could fall into the range by chance.
	for (int i = 0; i < 20; i++) {
		Bytes r = ask(so, Msg(SADB_GETSPI, SADB_X_SATYPE_IPCOMP).addr(5, sin4(10, 0, 0, 1))
				    .addr(6, sin4(10, 0, 0, 2)).done());
		ASSERT_EQ(r[2], 0);
		// The SPI field lies 4 bytes into the SA extension, at offset 20, in network order. A CPI
		// has to stay between 256 and 0xffff.
		uint32_t cpi = ntohl(get32(r, 20));
		EXPECT_GE(cpi, 256u);
		EXPECT_LE(cpi, 0xffffu);
	}
}

/* Delivery */

TEST_F(KeyTest, RepliesToAllReachEachSocketOnceAndPromiscuousGetsTheWrapper)
{
	socket *a = s.open(), *b = s.open(), *p = s.open();
	sotokeycb(p)->kp_promisc = 1;
	EXPECT_EQ(s.write(a, Msg(SADB_FLUSH, 0).done()), 0);
	EXPECT_EQ(s.records(a), 1u);
	EXPECT_EQ(s.records(b), 1u);
	EXPECT_EQ(s.records(p), 2u);	/* its own copy and the wrapped one */
	Bytes first = s.read(p), second = s.read(p);
	// The test does not assume which copy comes first. The wrapped one is recognised by its size:
	// a 16-byte wrapper header plus the 16-byte FLUSH reply.
	Bytes wrapped = first.size() == 32 ? first : second;
	ASSERT_EQ(wrapped.size(), 32u);
	EXPECT_EQ(wrapped[1], SADB_X_PROMISC);
	EXPECT_EQ(get16(wrapped, 4), 4);
	EXPECT_EQ(wrapped[16 + 1], SADB_FLUSH);
	/* A reply to the sender only: the promiscuous socket still sees it, wrapped. */
	EXPECT_EQ(s.write(a, Msg(SADB_DUMP, 0).done()), 0);
	// Socket b still holds the unread FLUSH reply, so a count of 1 means the dump's answer did not
	// reach it. Socket p was emptied by two reads, so its 1 is the new wrapped copy.
	EXPECT_EQ(s.records(b), 1u);
	EXPECT_EQ(s.records(p), 1u);
	int err;
	(void)s.open(1, &err);
	EXPECT_EQ(err, EACCES);
	EXPECT_EQ(pfkeystat.attach_failures, 1u);
}

/* A reader that takes one record per call through the hook's saved receive. */
std::vector<Bytes> *drained;
// Stands in for the socket's receive routine. The signature is fixed and has no room for a context
// argument, which is why the result goes through the global drained.
int
take_one(struct socket *so, struct mbuf **, struct uio *, struct mbuf **, struct mbuf **, int *)
{
	struct mbuf *rec = so->so_rcv.sb_mb;
	if (rec == nullptr)
		return 0;
	Bytes out;
	// The copy starts at the second mbuf, because the first holds the sender's address and not
	// message data. It must be finished before sbdroprecord frees the chain.
	for (struct mbuf *m = rec->m_next; m != nullptr; m = m->m_next)
		out.insert(out.end(), m->m_data, m->m_data + m->m_len);
	sbdroprecord(&so->so_rcv);
	drained->push_back(out);
	return 0;
}

TEST_F(KeyTest, DumpLargerThanTheBufferArrivesInOrderAsTheReaderDrains)
{
	socket *so = s.open();
	// A small buffer forces most of the 300 messages to wait in kp_queue instead of the socket
	// buffer.
	so->so_rcv.sb_himark = 4096;
	for (uint32_t i = 0; i < 300; i++)
		ASSERT_EQ(ask(so, esp_msg(SADB_ADD, 0x10000 + i).done())[2], 0) << i;
	std::vector<Bytes> got;
	drained = &got;
	// key_receive_hook calls the routine saved here, so each call takes at most one record and
	// gives the queue a chance to refill the buffer.
	sotokeycb(so)->kp_receive = take_one;
	/* The dump's own wait is for a reader: here every record is queued or delivered. */
	struct key_sockcb *kp = sotokeycb(so);
	for (struct secashead *sah = list_first(&key_sah_list); sah; sah = list_next(sah, &secashead::chain))
		for (struct secasvar *x = list_first(&sah->savtree[1]); x; x = list_next(x, &secasvar::chain))
			(void)key_sendup_mbuf(so, key_sa_dumpmsg(x, SADB_DUMP, 3, 0, 0),
			    KEY_SENDUP_ONE | KEY_SENDUP_CANWAIT);
	EXPECT_NE(kp->kp_queue, nullptr);
	// Messages may sit in the queue or in the socket buffer, so both must be empty before the loop
	// ends. The limit of 1000 turns a stalled queue into a failed count instead of a hang.
	for (int i = 0; i < 1000 && (kp->kp_queue != nullptr || so->so_rcv.sb_mb != nullptr); i++)
		key_receive_hook(so, nullptr, nullptr, nullptr, nullptr, nullptr);
	ASSERT_EQ(got.size(), 300u);
	std::vector<uint32_t> spis;
	for (auto &m : got)
		spis.push_back(ntohl(get32(m, 20)));
	/* heads are kept newest first, each SA's head holds one SA: descending SPIs */
	for (size_t i = 1; i < spis.size(); i++)
		EXPECT_EQ(spis[i], spis[i - 1] - 1) << i;
}

// Broadcast replies must not pile up without bound for a socket that is never read: what exceeds
// its buffer size is dropped and counted.
TEST_F(KeyTest, ASocketThatNeverReadsHoldsAtMostItsBufferOfBroadcasts)
{
	socket *w = s.open(), *idle = s.open();
	idle->so_rcv.sb_himark = 1024;
	idle->so_rcv.sb_mbmax = 1024;
	uint64_t before = pfkeystat.no_memory_out;
	// 400 replies of 16 bytes make 6400 bytes, well over the 1024 allowed. The writer reads its
	// own copy each round, so the drops counted come from the idle socket.
	for (int i = 0; i < 400; i++) {
		EXPECT_EQ(s.write(w, Msg(SADB_FLUSH, 0).done()), 0);
		s.read(w);
	}
	int queued = 0;
	for (struct mbuf *m = sotokeycb(idle)->kp_queue; m; m = m->m_nextpkt)
		queued += m->m_pkthdr.len;
	EXPECT_LE(queued, 1024);
	EXPECT_GT(pfkeystat.no_memory_out, before);
}

/* Printers */

TEST_F(KeyTest, PrintersGoldenText)
{
	// Type 23 is printed as a number here, while SADB_GET below appears by name. The SPI 0x1234
	// shows up in host order and decimal, 4660, and the key's 20 bytes are left out of the text.
	Bytes m = Msg(SADB_X_NATT_MAPPING, 3, 7, 9).sa(0x1234, 3, 12, 0x40)
		      .key(8, 160, bytes(SHA_KEY, 20)).done();
	vxhost::console_clear();
	kdebug_sadb(reinterpret_cast<const struct sadb_msg *>(m.data()));
	EXPECT_EQ(vxhost::console(),
	    "sadb_msg{ version=2 type=23 errno=0 satype=3\n"
	    "  len=8 reserved=0 seq=7 pid=9\n"
	    "sadb_ext{ len=2 type=SADB_EXT_SA }\n"
	    "sadb_sa{ spi=4660 replay=4 state=0\n"
	    "  auth=3 encrypt=12 flags=0x00000040 }\n"
	    "sadb_ext{ len=4 type=SADB_EXT_KEY_AUTH }\n"
	    "sadb_key{ bits=160 reserved=0\n"
	    "  key= }\n");
	/* A truncated extension: the walk stops without reading past the message. */
	Bytes t = Msg(SADB_GET, 3).sa(1, 0, 0).done();
	// The SA extension now claims 9 units, 72 bytes, in a message of 32. Its header line is still
	// printed before the walk gives up.
	put16(t, 16, 9);
	vxhost::console_clear();
	kdebug_sadb(reinterpret_cast<const struct sadb_msg *>(t.data()));
	EXPECT_EQ(vxhost::console(),
	    "sadb_msg{ version=2 type=SADB_GET errno=0 satype=3\n"
	    "  len=4 reserved=0 seq=1 pid=77\n"
	    "sadb_ext{ len=9 type=SADB_EXT_SA }\n"
	    "kdebug_sadb: ext_len exceeds end of buffer.\n");
	struct sockaddr_in sin;
	Bytes sb = sin4(192, 0, 2, 1, 500);
	std::memcpy(&sin, sb.data(), 16);
	vxhost::console_clear();
	kdebug_sockaddr(reinterpret_cast<struct sockaddr *>(&sin));
	EXPECT_EQ(vxhost::console(), "sockaddr{ len=16 family=2 port=500\n c0000201  }\n");
}

TEST_F(KeyTest, DebugDumpsOfAKeyedSaShowNoKeyByte)
{
	socket *so = s.open();
	ASSERT_EQ(ask(so, esp_msg(SADB_ADD, 0x4242).done())[2], 0);
	vxhost::console_clear();
	kdebug_secasv(tailq_first(&satailq));
	// Turns on the engine's own debug output for one UPDATE, so that its dumps are searched as
	// well as the direct one. It is set back to 0 because SetUp does not do that.
	key_debug_level = 0x14;
	ASSERT_EQ(ask(so, esp_msg(SADB_UPDATE, 0x4242).done()).size() > 0, true);
	key_debug_level = 0;
	const std::string &c = vxhost::console();
	// Finding the empty key field shows that a key was really reached, which gives the two
	// searches below their meaning. Those look for the first four bytes of each key, the group
	// size of the hex dump.
	EXPECT_NE(c.find("  key= }"), std::string::npos);
	EXPECT_EQ(c.find("a1a2a3a4"), std::string::npos);
	EXPECT_EQ(c.find("01020304"), std::string::npos);
}

} // namespace

namespace {

std::string
printed(void (*fn)(const struct sadb_ext *), const Bytes &ext)
{
	// Clearing first makes the returned text the output of this one printer.
	vxhost::console_clear();
	fn(reinterpret_cast<const struct sadb_ext *>(ext.data()));
	return vxhost::console();
}

Bytes
ext_bytes(uint16_t type, Bytes body)
{
	// Puts the 4-byte length and type header in front, then pads to a multiple of 8. The 14-byte
	// identity body becomes 18 and then 24 bytes, so its length field is 3; the padding shows up
	// as zeros in the printed data.
	body.insert(body.begin(), 4, 0);
	while (body.size() % 8)
		body.push_back(0);
	put16(body, 0, (uint16_t)(body.size() / 8));
	put16(body, 2, type);
	return body;
}

TEST_F(KeyTest, RecordPrinters)
{
	Bytes sup = ext_bytes(14, {0, 0, 0, 0, 3, 0, 160, 0, 160, 0, 0, 0});
	Bytes sa2 = ext_bytes(19, {2, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0});
	// After the 16-byte policy header come 8 zero bytes, a request whose length is 0. A walk that
	// advanced by that length would never end, so the printer has to stop with its message.
	Bytes pol0 = ext_bytes(18, {2, 0, 1, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	Bytes polreq = ext_bytes(18, {2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	    8, 0, 50, 0, 1, 2, 5, 0});
	Bytes ident = ext_bytes(10, {1, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd});
	struct Row {
		const char *name;
		void (*fn)(const struct sadb_ext *);
		Bytes ext;
		const char *text;
	} rows[] = {
	    {"supported", kdebug_sadb_supported, sup,
		"sadb_sup{\n  { id=3 ivlen=0 min=160 max=160 }\n}\n"},
	    {"SA2", kdebug_sadb_x_sa2, sa2,
		"sadb_x_sa2{ mode=2 reqid=7\n  reserved1=0 reserved2=0 sequence=9 }\n"},
	    {"policy with a zero-length request", kdebug_sadb_x_policy, pol0,
		"sadb_x_policy{ type=2 dir=1 id=1234 }\nkdebug_sadb_x_policy: wrong policy struct.\n"},
	    {"policy with one request", kdebug_sadb_x_policy, polreq,
		"sadb_x_policy{ type=2 dir=1 id=0 }\n { len=8 proto=50 mode=1 level=2 reqid=5\n }\n"},
	    {"identity with data", kdebug_sadb_identity, ident,
		"sadb_ident_src{ type=1 id=42 abcd0000 00000000\" }\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(printed(r.fn, r.ext), r.text) << r.name;

	// A null lifetime is reported on the console and the call returns, whereas the null sockaddr
	// at the end of this test panics, which the host raises as a C++ exception.
	vxhost::console_clear();
	kdebug_sadb_lifetime(nullptr);
	EXPECT_EQ(vxhost::console(), "kdebug_sadb_lifetime: NULL pointer was passed.\n");

	struct secreplay rp{};
	// The bitmap is printed with the highest bit first: 0x81 gives 10000001 and 0x02 gives
	// 00000010. wsize counts bytes, so 2 covers both.
	uint8_t bits[2] = {0x81, 0x02};
	rp.count = 5;
	rp.wsize = 2;
	rp.lastseq = 9;
	rp.bitmap = reinterpret_cast<caddr_t>(bits);
	vxhost::console_clear();
	kdebug_secreplay(&rp);
	EXPECT_EQ(vxhost::console(),
	    " secreplay{ count=5 wsize=2 seq=0 lastseq=9\n   bitmap { 1000000100000010 }\n");

	// 40 bytes exceed one output line of 32, so the break after byte 0x1f is tested as well as the
	// short last line, which ends without a newline.
	uint8_t b40[40];
	for (int i = 0; i < 40; i++)
		b40[i] = (uint8_t)i;
	vxhost::console_clear();
	ipsec_hexdump(b40, 40);
	EXPECT_EQ(vxhost::console(),
	    " 00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f\n"
	    " 20212223 24252627");
	EXPECT_THROW(kdebug_sockaddr(nullptr), vxhost::Panic);
}

} // namespace
