// REGISTER and the ACQUIRE proposals over the transforms' own algorithm tables: the
// supported lists field by field and the proposals with the default and changed tunables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "key_world.h"

#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netkey/key.h"
#include "netkey/keysock.h"

using namespace vx;
using namespace keyworld;

namespace vx {
// Both kernfs hooks are empty, so an SA or policy going away has no further effect in these tests.
void kernfs_revoke_sa(struct secasvar *) {}
void kernfs_revoke_sp(uint32_t) {}
}

namespace {

struct KeyAlgsTest : ::testing::Test {
	Sockets s;
	void SetUp() override
	{
		reset_db();
		// The tunables are globals that the proposal test changes, so each test sets them again.
		// The floors are in bits: a cipher whose longest key is under 256 bits drops out of the
		// ESP proposals.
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
};

// One 8-byte algorithm record of the REGISTER reply: id, IV length in bytes, then the shortest and
// longest key in bits. The last two bytes are reserved and read as 0.
struct Alg {
	uint8_t id, ivlen;
	uint16_t min, max;
};

TEST_F(KeyAlgsTest, RegisterForEspListsEveryAlgorithm)
{
	socket *so = s.open();
	ASSERT_EQ(s.write(so, Msg(SADB_REGISTER, SADB_SATYPE_ESP, 7, 99).done()), 0);
	Bytes r = s.read(so);
	// 16 bytes of header, 8 + 10 * 8 for authentication and 8 + 7 * 8 for encryption make 168,
	// which the header gives as 21 units of 8 bytes.
	ASSERT_EQ(r.size(), 168u);
	EXPECT_EQ(Bytes(r.begin(), r.begin() + 16),
	    (Bytes{2, SADB_REGISTER, 0, SADB_SATYPE_ESP, 21, 0, 0, 0, 7, 0, 0, 0, 99, 0, 0, 0}));
	EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 24), (Bytes{11, 0, 14, 0, 0, 0, 0, 0}));
	const Alg auth[] = {{2, 0, 128, 128}, {3, 0, 160, 160}, {5, 0, 256, 256},
	    {6, 0, 384, 384}, {7, 0, 512, 512}, {8, 0, 160, 160}, {9, 0, 128, 128},
	    {249, 0, 128, 128}, {250, 0, 160, 160}, {251, 0, 0, 2048}};
	size_t off = 24;
	for (const Alg &a : auth) {
		EXPECT_EQ(r[off], a.id);
		EXPECT_EQ(r[off + 1], a.ivlen) << (int)a.id;
		EXPECT_EQ(get16(r, off + 2), a.min) << (int)a.id;
		EXPECT_EQ(get16(r, off + 4), a.max) << (int)a.id;
		EXPECT_EQ(get16(r, off + 6), 0);
		off += 8;
	}
	EXPECT_EQ(Bytes(r.begin() + (long)off, r.begin() + (long)off + 8),
	    (Bytes{8, 0, 15, 0, 0, 0, 0, 0}));
	off += 8;
	const Alg enc[] = {{2, 8, 64, 64}, {3, 8, 192, 192}, {6, 8, 40, 128}, {7, 8, 40, 448},
	    {11, 0, 0, 2048}, {12, 16, 128, 256}, {13, 8, 160, 288}};
	for (const Alg &a : enc) {
		EXPECT_EQ(r[off], a.id);
		EXPECT_EQ(r[off + 1], a.ivlen) << (int)a.id;
		EXPECT_EQ(get16(r, off + 2), a.min) << (int)a.id;
		EXPECT_EQ(get16(r, off + 4), a.max) << (int)a.id;
		off += 8;
	}
	EXPECT_EQ(off, r.size());
}

/* The combinations of an ACQUIRE: (auth, min, max, enc, min, max) each. */
struct Comb {
	uint8_t auth;
	uint16_t amin, amax;
	uint8_t enc;
	uint16_t emin, emax;
};

// Asks the engine for the proposal between two fixed IPv4 hosts and decodes it into one Comb per
// combination. A null chain gives an empty vector, so callers can compare the result directly.
std::vector<Comb>
proposal(uint16_t proto)
{
	struct secasindex idx;
	std::memset(&idx, 0, sizeof(idx));
	Bytes a = sin4(10, 0, 0, 1), b = sin4(10, 0, 0, 2);
	std::memcpy(&idx.src, a.data(), a.size());
	std::memcpy(&idx.dst, b.data(), b.size());
	idx.proto = proto;
	struct mbuf *m = key_build_proposal(&idx);
	std::vector<Comb> out;
	if (m == nullptr)
		return out;
	Bytes p;
	// The proposal may be spread over several mbufs, so it is copied flat before the chain is
	// freed; the offsets below hold only in the flat copy.
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		p.insert(p.end(), n->m_data, n->m_data + n->m_len);
	m_freem(m);
	EXPECT_EQ(get16(p, 0) * 8u, p.size());
	EXPECT_EQ(get16(p, 2), SADB_EXT_PROPOSAL);
	EXPECT_EQ(p[4], 32);
	// A combination takes 72 bytes: 24 of ids, key ranges and allocation limits, then six 64-bit
	// limits. With three of them the offsets are 8, 80 and 152, and 152 + 72 is the full 224.
	for (size_t off = 8; off + 72 <= p.size(); off += 72) {
		out.push_back({p[off], get16(p, off + 4), get16(p, off + 6), p[off + 1],
		    get16(p, off + 8), get16(p, off + 10)});
		EXPECT_EQ(get32(p, off + 16), 1u);
		EXPECT_EQ(get32(p, off + 20), 1u);
		// Soft and hard pairs for bytes, add time and use time. The soft times are 80% of the hard
		// ones: 69120 of 86400 and 23040 of 28800.
		const uint64_t times[] = {0, 0, 69120, 86400, 23040, 28800};
		for (int i = 0; i < 6; i++) {
			uint64_t t;
			std::memcpy(&t, &p[off + 24 + 8 * (size_t)i], 8);
			EXPECT_EQ(t, times[i]);
		}
	}
	return out;
}

bool
operator==(const Comb &a, const Comb &b)
{
	return a.auth == b.auth && a.amin == b.amin && a.amax == b.amax && a.enc == b.enc &&
	    a.emin == b.emin && a.emax == b.emax;
}

void
PrintTo(const Comb &c, std::ostream *os)
{
	*os << "{" << (int)c.auth << " " << c.amin << "-" << c.amax << ", " << (int)c.enc << " "
	    << c.emin << "-" << c.emax << "}";
}

// The key floor raises the lower bound of a range: blowfish's 40-448 becomes 256-448 and
// rijndael's 128-256 becomes 256-256. DES, 3DES and CAST end below 256 bits and are left out.
TEST_F(KeyAlgsTest, ProposalsWithTheDefaultsAndWithEspAuth)
{
	/* blowfish, rijndael, aes-ctr; never null encryption */
	EXPECT_EQ(proposal(IPPROTO_ESP),
	    (std::vector<Comb>{{0, 0, 0, 7, 256, 448}, {0, 0, 0, 12, 256, 256},
		{0, 0, 0, 13, 256, 288}}));
	key_esp_auth = 1;
	EXPECT_EQ(proposal(IPPROTO_ESP),
	    (std::vector<Comb>{{3, 160, 160, 7, 256, 448}, {2, 128, 128, 7, 256, 448},
		{3, 160, 160, 12, 256, 256}, {2, 128, 128, 12, 256, 256},
		{3, 160, 160, 13, 256, 288}, {2, 128, 128, 13, 256, 288}}));
	EXPECT_EQ(proposal(IPPROTO_AH),
	    (std::vector<Comb>{{3, 160, 160, 0, 0, 0}, {2, 128, 128, 0, 0, 0}}));
	// A floor of 150 bits lies above the 128-bit keys of algorithm 2, so only the 160-bit
	// algorithm 3 remains.
	key_ah_keymin = 150;
	EXPECT_EQ(proposal(IPPROTO_AH), (std::vector<Comb>{{3, 160, 160, 0, 0, 0}}));
	key_esp_keymin = 64;
	key_esp_auth = 0;
	std::vector<Comb> low = proposal(IPPROTO_ESP);
	ASSERT_EQ(low.size(), 6u);		/* des, 3des, cast, blowfish, rijndael, aes-ctr */
	// CAST takes keys of 40 to 128 bits, so a floor of 64 gives 64-128.
	EXPECT_EQ(low[2], (Comb{0, 0, 0, 6, 64, 128}));
	/* deflate */
	EXPECT_EQ(proposal(IPPROTO_IPCOMP), (std::vector<Comb>{{0, 0, 0, 2, 0, 0}}));
}

} // namespace
