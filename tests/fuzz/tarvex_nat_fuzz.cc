// NAT under the input: the first bytes make up to eight NAT rules (kinds, flags, address
// blocks, port ranges, per-host blocks, redirect ports), loaded through the NAT minor; the
// rest are packets sent out or in through the hook heads, as IPv4 input and output hand
// them over. No input stops the system or reads past its bytes, the tables agree with a
// count after every packet, and a flush leaves nothing of NAT behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "tarvex_fuzz_world.h"
#include "tarvex_nat_check.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_nat.h"

using namespace vx;

namespace {

constexpr size_t kRuleBytes = 20;

void
check()
{
	if (const char *e = pfcheck::nat_invariants()) {
		std::fprintf(stderr, "NAT tables: %s\n", e);
		std::abort();
	}
}

uint32_t
word(const uint8_t *b)
{
	uint32_t v;
	std::memcpy(&v, b, 4);
	return v;
}

/* A rule from 20 input bytes; addresses stay in 10/8, 192.0.2/24 and 203.0.113/24. */
void
load_rule(uint8_t *user, const uint8_t *b)
{
	auto *r = reinterpret_cast<nat_rule *>(user);
	std::memset(r, 0, sizeof(*r));
	static const uint32_t kinds[4] = {NAT_MAP, NAT_REDIRECT, NAT_BIMAP, NAT_MAPBLK};
	r->in_redir = kinds[b[0] & 3];
	r->in_flags = word(b + 1) & (IPN_USERFLAGS | 0x40000);
	r->in_v = (b[0] & 4) ? 4 : 0;
	const int inbits = 16 + (b[5] & 15), outbits = 24 + (b[6] & 7);
	r->in_in[0] = htonl(0x0a000000 | (uint32_t)b[7] << 8 | b[8]);
	r->in_inmsk[0] = (b[0] & 8) ? htonl(0x0a000006) : htonl(0xffffffffu << (32 - inbits));
	const uint32_t outbase = (b[0] & 16) ? 0xcb007100 : 0xc0000200;
	r->in_out[0] = (b[0] & 32) ? 0 : htonl(outbase | b[9]);
	r->in_outmsk[0] = (b[6] & 8) ? htonl(0xffffffffu)
	    : (b[6] & 16) ? 0 : (r->in_flags & IPN_IPRANGE) ? htonl(outbase | (b[9] + b[10]))
	    : htonl(0xffffffffu << (32 - outbits));
	const uint16_t pmin = (uint16_t)(b[11] << 8 | b[12]);
	r->in_pmin = htons(pmin);
	r->in_pmax = htons((uint16_t)(pmin + b[13]));
	r->in_pnext = htons((uint16_t)(b[14] << 8 | b[15]));
	r->in_ppip = b[16];
	r->in_ippip = b[17];
	r->in_p = (b[18] & 3) == 1 ? 6 : (b[18] & 3) == 2 ? 17 : (b[18] & 3) == 3 ? 1 : 0;
	r->in_mssclamp = (b[18] & 4) ? 536u + b[19] : 0;
	r->in_age[0] = (b[18] & 8) ? 1u + (b[19] & 7) : 0;
	r->in_age[1] = (b[18] & 16) ? 1u + (b[19] >> 5) : 0;
	r->in_srcmsk[0] = (b[18] & 32) ? htonl(0xffffff00) : 0;
	r->in_src[0] = r->in_srcmsk[0] & htonl(0x0a010000);
	r->in_tuc.tc_dport.pc_op = (b[18] >> 6) & 3;
	r->in_tuc.tc_dport.pc_p1 = (uint16_t)(b[19] << 2);
	std::strcpy(r->in_ifnames[0], (b[5] & 16) ? "tx1" : (b[5] & 32) ? "" : "tx0");
	auto *o = reinterpret_cast<fr_ioobj *>(user + 4096);
	std::memset(o, 0, sizeof(*o));
	o->io_size = sizeof(*r);
	o->io_pointer = (uint32_t)(uintptr_t)r;
	o->io_type = QZTOBJ_NATRULE;
	(void)pffuzz::ioctl(1, (b[0] & 64) ? SIOCRMNAT : SIOCADNAT, o, 3);
}

struct mbuf *
as_input(const uint8_t *p, size_t len, uint8_t cuts)
{
	if (len < 20 || (p[0] >> 4) != 4)
		return nullptr;
	const size_t hlen = (size_t)(p[0] & 0xf) * 4, total = (size_t)(p[2] << 8 | p[3]);
	if (hlen < 20 || total < hlen || total > len)
		return nullptr;
	struct mbuf *m = netfuzz::chain(p, total, cuts, nullptr);
	if (m == nullptr)
		return nullptr;
	if (m->m_len < (int)hlen && (m = m_pullup(m, (int)hlen)) == nullptr)
		return nullptr;
	return m;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *user = pffuzz::start();
	int on = 1;
	if (pffuzz::ioctl(0, QZTIOC_ENABLE, &on, 3) != 0)
		std::abort();
	if (size < 1)
		return (pffuzz::finish(), 0);
	const int nrules = data[0] & 7;
	size_t off = 1;
	for (int i = 0; i < nrules && off + kRuleBytes <= size; i++, off += kRuleBytes)
		load_rule(user, data + off);
	check();
	struct pfil_head *h4 = pfil_head_get(PFIL_KIND_AF, AF_INET);
	while (off + 3 <= size) {
		const uint8_t ctl = data[off], cuts = data[off + 1];
		size_t len = data[off + 2] | (size_t)(ctl & 0x7) << 8;
		off += 3;
		if (len > size - off)
			len = size - off;
		struct mbuf *m = as_input(data + off, len, cuts);
		off += len;
		if ((ctl & 0x40) != 0)
			fr_slowtimer(nullptr);
		if (m == nullptr)
			continue;
		struct vx::ifnet *ifp = pffuzz::ifp((ctl >> 3) & 1);
		const int dir = (ctl & 0x20) != 0 ? PFILF_OUT : PFILF_IN;
		(void)pfil_run_hooks(h4, &m, ifp, dir);
		if (m != nullptr)
			m_freem(m);
		check();
	}
	/* Everything goes with a flush: sessions first, then the rules they kept alive. */
	int what = 0;
	(void)pffuzz::ioctl(1, SIOCIPFFL, &what, 3);
	check();
	if (nat_instances != nullptr || nat_stats.ns_inuse != 0 || nat_stats.ns_wilds != 0)
		std::abort();
	what = 1;
	(void)pffuzz::ioctl(1, SIOCIPFFL, &what, 3);
	if (nat_list != nullptr || nat_stats.ns_rules != 0)
		std::abort();
	pffuzz::finish();
	return 0;
}
