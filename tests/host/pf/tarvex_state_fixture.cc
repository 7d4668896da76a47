// Helpers of the state, fragment and held-packet tests (see tarvex_state_fixture.h).
#include <gtest/gtest.h>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "netinet/in.h"

using namespace vx;

namespace pfx {

std::vector<uint8_t>
with_tcpopts(std::vector<uint8_t> b, const std::vector<uint8_t> &opts)
{
	const size_t hl = (size_t)(b[0] & 0xf) * 4;
	std::vector<uint8_t> o = opts;
	// The TCP header length counts 4-byte words, so options are padded with zeros. Five option
	// bytes become 8, and the length field (20 + 8) / 4 = 7 is stored as 0x70.
	while (o.size() % 4 != 0)
		o.push_back(0);
	b.insert(b.begin() + (long)(hl + 20), o.begin(), o.end());
	b[hl + 12] = (uint8_t)(((20 + o.size()) / 4) << 4);
	// The total length is set before the sums, because the IP header sum covers it.
	inetfx::put16(&b[2], (uint16_t)b.size());
	inetfx::fix_sum(b);
	fix_l4(b);
	return b;
}

std::vector<uint8_t>
frag4(const std::vector<uint8_t> &whole, size_t off, size_t len, bool more)
{
	const size_t hl = (size_t)(whole[0] & 0xf) * 4;
	std::vector<uint8_t> b(whole.begin(), whole.begin() + (long)hl);
	// The caller keeps off + len within the payload; nothing here clamps it.
	b.insert(b.end(), whole.begin() + (long)(hl + off), whole.begin() + (long)(hl + off + len));
	inetfx::put16(&b[2], (uint16_t)b.size());
	// Offsets are stored in units of 8 bytes, so off must be a multiple of 8: 1480 with more to
	// follow gives 0x2000 | 185 = 0x20b9.
	inetfx::put16(&b[6], (uint16_t)((more ? 0x2000 : 0) | (off / 8)));
	inetfx::fix_sum(b);
	return b;
}

std::vector<uint8_t>
echo4(uint32_t src, uint32_t dst, uint8_t type, uint16_t id)
{
	auto b = icmp4(src, dst, type, 0, 16);
	inetfx::put16(&b[24], id);
	fix_l4(b);
	return b;
}

std::vector<uint8_t>
icmperr4(uint32_t from, uint32_t to, const std::vector<uint8_t> &quoted, size_t qlen, uint8_t type)
{
	inetfx::Dgram d;
	d.src = from;
	d.dst = to;
	d.proto = 1;
	d.payload = {type, 3, 0, 0, 0, 0, 0, 0};
	// A packet shorter than qlen is quoted whole.
	const size_t n = qlen < quoted.size() ? qlen : quoted.size();
	d.payload.insert(d.payload.end(), quoted.begin(), quoted.begin() + (long)n);
	auto b = inetfx::build(d);
	fix_l4(b);
	return b;
}

Rule *
add_rule(uint32_t flags, uint8_t proto)
{
	Rule *r = rule(flags);
	if (proto != 0) {
		r->d.id_val.im_proto = proto;
		// With proto 0 the mask is left alone, so the rule does not test the protocol.
		r->d.id_mask.im_proto = 0xff;
	}
	EXPECT_EQ(request(QZTIOC_ADDRULE, r), 0);
	return r;
}

std::vector<ipstate *>
entries()
{
	std::vector<ipstate *> v;
	for (ipstate *is = ips_list; is != nullptr; is = is->is_next)
		v.push_back(is);
	return v;
}

int32_t
ttl_left(const ipstate *is)
{
	// The signed difference stays right when the tick counter wraps: due at 5 with the clock at
	// 0xfffffffe gives 7. An overdue entry gives a negative number.
	return (int32_t)(is->is_sti.tqe_die - fr_ticks);
}

void
ticks(int n)
{
	for (int i = 0; i < n; i++)
		fr_slowtimer(nullptr);
}

} // namespace pfx
