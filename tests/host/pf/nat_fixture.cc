// Helpers of the NAT tests (see nat_fixture.h).
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "nat_fixture.h"
#include "kern/malloc.h"
#include "netinet/in.h"
#include "../kern/mbuf_world.h"

using namespace vx;

namespace natfx {

namespace {
// Live M_TEMP blocks, counted after pfx::start() and before the filter is enabled. finish()
// compares with it once pfx::finish() is done, so each finish() needs its own start().
long g_temp;

// Adds big-endian 16-bit words without folding, so l4_ok() can pass the pseudo-header's sum in as
// s. An odd last byte counts as a high byte: 01 02 03 gives 0x0102 + 0x0300 = 0x0402. Only the
// last piece of a chained sum may therefore have an odd length.
uint32_t
sum16(const uint8_t *p, size_t n, uint32_t s = 0)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	return s;
}
// Adds the carries back in until none is left. One pass may not do: 0x1ffff becomes 0x10000, which
// still has a carry, and then 1.
uint16_t
folded(uint32_t s)
{
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)s;
}
// The low nibble of the first byte counts 32-bit words, so 0x45 gives 20. It reads b[0], so a
// blocked packet's empty vector must be ruled out before any helper built on this is called.
size_t hl(const std::vector<uint8_t> &b) { return (size_t)(b[0] & 0xf) * 4; }
} // namespace

void
start()
{
	pfx::start();
	g_temp = mbw::malloc_live(M_TEMP);
	ASSERT_EQ(pfx::enable(true), 0);
}

void
finish()
{
	// Both flushes go through the filter's ioctl, so they and the checks of what is left run only
	// while the filter does.
	if (fr_running > 0) {
		int v = 0;
		(void)ioctl(SIOCIPFFL, &v);
		// The ioctl's argument is also where flush() reads its result, so v is set afresh for the
		// second request.
		v = 1;
		(void)ioctl(SIOCIPFFL, &v);
		EXPECT_EQ(nat_instances, nullptr);
		EXPECT_EQ(nat_list, nullptr);
		EXPECT_EQ(nat_stats.ns_inuse, 0u);
		EXPECT_EQ(nat_stats.ns_rules, 0u);
		EXPECT_EQ(nat_stats.ns_wilds, 0u);
		EXPECT_EQ(hostmaps(), 0u);
	}
	pfx::finish();
	EXPECT_EQ(mbw::malloc_live(M_TEMP), g_temp);
}

nat_rule *
rule(uint32_t kind, uint32_t in, uint32_t inmsk, uint32_t out, uint32_t outmsk, uint32_t flags,
    const char *ifname)
{
	// Zeroing comes first: fields not set below are 0, and the interface name, copied to at most
	// one byte less than its array, stays terminated.
	auto *r = vxhost::user_new<nat_rule>();
	::memset(r, 0, sizeof(*r));
	r->in_redir = kind;
	r->in_in[0] = htonl(in);
	r->in_inmsk[0] = htonl(inmsk);
	r->in_out[0] = htonl(out);
	r->in_outmsk[0] = htonl(outmsk);
	r->in_flags = flags;
	r->in_v = 4;
	if (ifname != nullptr)
		strncpy(r->in_ifnames[0], ifname, sizeof(r->in_ifnames[0]) - 1);
	return r;
}

void
ports(nat_rule *r, uint16_t pmin, uint16_t pmax)
{
	r->in_pmin = htons(pmin);
	r->in_pmax = htons(pmax);
}

int
ioctl(u_long cmd, void *data, int mode)
{
	return pfx::ioctl(cmd, data, QZT_MINOR_NAT, mode);
}

int
add(nat_rule *r, int mode)
{
	return ioctl(SIOCADNAT, pfx::obj(r, sizeof(*r), QZTOBJ_NATRULE), mode);
}

int
del(nat_rule *r, int mode)
{
	return ioctl(SIOCRMNAT, pfx::obj(r, sizeof(*r), QZTOBJ_NATRULE), mode);
}

// An error comes back negated, so a caller can tell it from the value the ioctl left in v, which
// is returned on success.
int
flush(int what)
{
	int v = what;
	const int e = ioctl(SIOCIPFFL, &v);
	return e != 0 ? -e : v;
}

// Compares 8 bytes from in_flags and then the span from in_redir up to in_ifnames, so interface
// names play no part. Of several equal rules the first in the list is returned.
nat_rule *
loaded(const nat_rule *r)
{
	for (nat_rule *np = nat_list; np != nullptr; np = np->in_next)
		if (::memcmp(&np->in_flags, &r->in_flags, 8) == 0 &&
		    ::memcmp(&np->in_redir, &r->in_redir,
		    offsetof(nat_rule, in_ifnames) - offsetof(nat_rule, in_redir)) == 0)
			return np;
	return nullptr;
}

uint32_t
src(const std::vector<uint8_t> &b)
{
	return (uint32_t)inetfx::get16(&b[12]) << 16 | inetfx::get16(&b[14]);
}
uint32_t
dst(const std::vector<uint8_t> &b)
{
	return (uint32_t)inetfx::get16(&b[16]) << 16 | inetfx::get16(&b[18]);
}
size_t l4off(const std::vector<uint8_t> &b) { return hl(b); }
uint16_t sport(const std::vector<uint8_t> &b) { return inetfx::get16(&b[hl(b)]); }
uint16_t dport(const std::vector<uint8_t> &b) { return inetfx::get16(&b[hl(b) + 2]); }

// The stored checksum is part of the sum, so a correct header folds to 0xffff.
bool
ip_ok(const std::vector<uint8_t> &b)
{
	return folded(sum16(b.data(), hl(b))) == 0xffff;
}

void
ip_fix(std::vector<uint8_t> &b)
{
	// The field lies inside the summed bytes and has to be zero while the new sum is taken.
	b[10] = b[11] = 0;
	inetfx::put16(&b[10], (uint16_t)~folded(sum16(b.data(), hl(b))));
}

bool
l4_ok(const std::vector<uint8_t> &b)
{
	const size_t h = hl(b);
	// The length comes from the IP total length, not from the vector's size, so a cut or joined
	// packet needs that field right before it is judged here.
	const size_t len = inetfx::get16(&b[2]) - h;
	const uint8_t *t = &b[h];
	switch (b[9]) {
	case 1:
		return folded(sum16(t, len)) == 0xffff;
	case 17:
		if (inetfx::get16(t + 6) == 0)
			return true;
		[[fallthrough]];
	case 6:
		// TCP and UDP add a pseudo-header to the sum: protocol, transport length and the 8 address
		// bytes from offset 12. ICMP has none.
		return folded(sum16(t, len, 
		    (uint32_t)b[9] + (uint32_t)len + sum16(&b[12], 8))) == 0xffff;
	default:
		return true;
	}
}

bool
same_sum(uint16_t a, uint16_t b)
{
	return a == b || (a == 0 && b == 0xffff) || (a == 0xffff && b == 0);
}

std::vector<uint8_t>
out(const std::vector<uint8_t> &b)
{
	return pfx::run(&pfx::ifs[1].ifp, true, b).passed;
}

std::vector<uint8_t>
in(const std::vector<uint8_t> &b)
{
	return pfx::run(&pfx::ifs[1].ifp, false, b).passed;
}

vx::nat_session *
proxy_opened()
{
	for (vx::nat_session *n = vx::nat_instances; n != nullptr; n = n->nat_next)
		if (n->nat_aps == nullptr)
			return n;
	return nullptr;
}

size_t
sessions()
{
	size_t n = 0;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next)
		n++;
	return n;
}

size_t
hostmaps()
{
	if (maptable == nullptr)
		return 0;
	size_t n = 0;
	for (uint32_t b = 0; b < qzt_hostmap_sz; b++)
		for (nat_hostmap *hm = maptable[b]; hm != nullptr; hm = hm->hm_next)
			n++;
	return n;
}

std::string
check_tables()
{
	const size_t n = sessions();
	if (n != nat_stats.ns_inuse)
		return "list " + std::to_string(n) + " in use " + std::to_string(nat_stats.ns_inuse);
	uint32_t wild = 0;
	long hmrefs = 0;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next) {
		if ((s->nat_flags & SI_WILDP) != 0)
			wild++;
		if (s->nat_hm != nullptr)
			hmrefs++;
		// Each session has to be found in both tables, in the bucket its own nat_hv names.
		for (int t = 0; t < 2; t++) {
			bool found = false;
			for (nat_session *e = nat_table[t][s->nat_hv[t]]; e != nullptr; e = e->nat_hnext[t])
				found |= e == s;
			if (!found)
				return "session not in its bucket of table " + std::to_string(t);
		}
	}
	if (wild != nat_stats.ns_wilds)
		return "wildcards " + std::to_string(wild) + " counted " + std::to_string(nat_stats.ns_wilds);
	for (int t = 0; t < 2; t++) {
		size_t total = 0;
		for (uint32_t b = 0; b < nat_tabsz; b++) {
			uint32_t len = 0;
			for (nat_session *e = nat_table[t][b]; e != nullptr; e = e->nat_hnext[t])
				len++;
			if (len != nat_bucketlen[t][b])
				return "bucket length of table " + std::to_string(t);
			if (len > fr_nat_maxbucket)
				return "bucket over its limit";
			total += len;
		}
		// Every listed session was found above, so a total equal to n also rules out entries that
		// are in a table but not in the list.
		if (total != n)
			return "table " + std::to_string(t) + " holds " + std::to_string(total);
	}
	long refs = 0;
	for (uint32_t b = 0; b < qzt_hostmap_sz; b++)
		for (nat_hostmap *hm = maptable[b]; hm != nullptr; hm = hm->hm_next)
			refs += hm->hm_ref;
	// Only a lower bound: three sessions holding host maps need at least three references in all,
	// and more are accepted.
	if (refs < hmrefs)
		return "host-map references " + std::to_string(refs) + " below " + std::to_string(hmrefs);
	return "";
}

} // namespace natfx
