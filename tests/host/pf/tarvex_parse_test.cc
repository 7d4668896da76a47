// The packet description: a table of packets and what the parse must say of them, every
// IPv4 option row, and each packet cut at each of its first 60 offsets parsing alike.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex.h"

using namespace vx;
using inetfx::put16;

namespace {

struct Parsed {
	int result = 0;
	uint32_t flags = 0, optmask = 0;
	uint16_t secmask = 0, auth = 0, fragoff = 0;
	uint8_t proto = 0, tcpflags = 0;
	uint16_t data[2] = {};
	int32_t dlen = 0;
	bool operator==(const Parsed &o) const
	{
		return result == o.result && flags == o.flags && optmask == o.optmask &&
		    secmask == o.secmask && auth == o.auth && fragoff == o.fragoff && proto == o.proto &&
		    tcpflags == o.tcpflags && data[0] == o.data[0] && data[1] == o.data[1] &&
		    dlen == o.dlen;
	}
};
std::ostream &
operator<<(std::ostream &os, const Parsed &p)
{
	return os << "result " << p.result << std::hex << " flags " << p.flags << " opt " << p.optmask
		  << " sec " << p.secmask << " auth " << p.auth << std::dec << " fragoff " << p.fragoff
		  << " proto " << (int)p.proto << " tcpf " << (int)p.tcpflags << " data " << p.data[0]
		  << "," << p.data[1] << " dlen " << p.dlen;
}

/* What fr_check does before the parse, then the parse itself. */
Parsed
parse(const std::vector<uint8_t> &bytes, const std::vector<int> &cuts = {})
{
	struct mbuf *m = inetfx::chain(bytes, cuts);
	fr_pktinfo pi;
	memset(&pi, 0, sizeof(pi));
	const int v = bytes[0] >> 4;
	int hlen = v == 6 ? 40 : (bytes[0] & 0xf) * 4;
	pi.pk_version = (uint8_t)v;
	pi.pk_ifp = &pfx::ifs[0].ifp;
	pi.pk_m = m;
	pi.pk_mp = &m;
	pi.pk_plen = v == 6 ? inetfx::get16(&bytes[4]) + 40 : inetfx::get16(&bytes[2]);
	if (m->m_len < hlen) {
		m = m_pullup(m, hlen);
		pi.pk_m = m;
	}
	if (v == 4) {
		struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
		ip->ip_len = ntohs(ip->ip_len);
		ip->ip_off = ntohs(ip->ip_off);
	}
	Parsed p;
	p.result = fr_makefrip(hlen, reinterpret_cast<struct ip *>(m->m_data), &pi);
	p.flags = pi.pk_flags & ~PK_COALESCED;
	p.optmask = pi.pk_optmask;
	p.secmask = pi.pk_secmask;
	p.auth = pi.pk_auth;
	p.fragoff = pi.pk_fragoff;
	p.proto = pi.pk_proto;
	p.tcpflags = pi.pk_tcpflags;
	p.data[0] = pi.pk_data[0];
	p.data[1] = pi.pk_data[1];
	p.dlen = pi.pk_dlen;
	if (m != nullptr)
		m_freem(m);
	return p;
}

class TarvexParse : public ::testing::Test {
protected:
	void SetUp() override { pfx::start(); }
	void TearDown() override { pfx::finish(); }
};

std::vector<uint8_t>
v4(uint8_t proto, std::vector<uint8_t> payload, uint16_t off = 0, std::vector<uint8_t> opts = {})
{
	inetfx::Dgram d;
	d.proto = proto;
	d.off = off;
	d.options = opts;
	d.payload = payload;
	return inetfx::build(d);
}

std::vector<uint8_t>
tcph(uint8_t flags, uint16_t urp = 0, uint8_t off = 0x50)
{
	std::vector<uint8_t> t(20, 0);
	put16(&t[0], 1234);
	put16(&t[2], 80);
	t[12] = off;
	t[13] = flags;
	put16(&t[18], urp);
	return t;
}

const uint8_t A6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t B6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

/* An extension header of kind next, length 8 * (units + 1). */
std::vector<uint8_t>
ext(uint8_t next, uint8_t units, std::vector<uint8_t> body = {})
{
	std::vector<uint8_t> h(8u * (units + 1u), 0);
	h[0] = next;
	h[1] = units;
	for (size_t i = 0; i < body.size() && i + 2 < h.size(); i++)
		h[i + 2] = body[i];
	return h;
}
std::vector<uint8_t>
cat(std::vector<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> r;
	for (auto &p : parts)
		r.insert(r.end(), p.begin(), p.end());
	return r;
}

struct Row {
	const char *name;
	std::vector<uint8_t> bytes;
	uint32_t set;		/* flags that must be set */
	uint32_t clear;		/* flags that must be clear */
	int fragoff = -1;
	uint32_t optmask = 0xffffffff;
	int proto = -1;
	int port0 = -1;
};

std::vector<Row>
rows()
{
	std::vector<Row> r;
	r.push_back({"fragment at 8 carrying TCP", v4(6, std::vector<uint8_t>(24, 1), 1),
	    PK_FRAG | PK_FRAGBODY | PK_SHORT | PK_TCPUDP, PK_BAD, 8, 0xffffffff, 6, 0});
	r.push_back({"last fragment beyond 65535", v4(17, std::vector<uint8_t>(40, 1), 8189),
	    PK_FRAG | PK_FRAGBODY | PK_BAD, 0, 65512});
	r.push_back({"fragment just inside 65535", v4(17, std::vector<uint8_t>(16, 1), 8189),
	    PK_FRAG | PK_FRAGBODY, PK_BAD, 65512});
	r.push_back({"more fragments and no data", v4(17, {}, IP_MF), PK_FRAG | PK_BAD, PK_FRAGBODY});
	r.push_back({"DF alone is no fragment", v4(17, std::vector<uint8_t>(8, 0), IP_DF), PK_TCPUDP,
	    PK_FRAG});
	r.push_back({"TCP SYN", v4(6, tcph(0x02)), PK_TCPUDP, PK_BAD | PK_SHORT, 0, 0, 6, 1234});
	r.push_back({"TCP SYN|FIN no ACK", v4(6, tcph(0x03)), 0, 0});
	r.back().set = PK_BAD;
	r.push_back({"TCP SYN|RST no ACK", v4(6, tcph(0x06)), PK_BAD, 0});
	r.push_back({"TCP FIN with urgent pointer, URG clear", v4(6, tcph(0x01, 9)), PK_TCPUDP, PK_BAD});
	r.push_back({"TCP URG with zero pointer", v4(6, tcph(0x30)), PK_BAD, 0});
	r.push_back({"TCP no flags", v4(6, tcph(0x00)), PK_BAD, 0});
	r.push_back({"TCP RST alone", v4(6, tcph(0x04)), 0, PK_BAD});
	r.push_back({"TCP RST|PSH", v4(6, tcph(0x0c)), PK_BAD, 0});
	r.push_back({"TCP FIN|ACK", v4(6, tcph(0x11)), 0, PK_BAD});
	r.push_back({"TCP data offset 16", v4(6, tcph(0x10, 0, 0x40)), PK_BAD, 0});
	r.push_back({"TCP 12 bytes", v4(6, std::vector<uint8_t>(12, 0)), PK_SHORT | PK_TCPUDP, 0});
	r.push_back({"UDP ports", v4(17, {0x04, 0xd2, 0x00, 0x35, 0, 8, 0, 0}), PK_TCPUDP, PK_SHORT,
	    0, 0, 17, 1234});
	r.push_back({"UDP 4 bytes", v4(17, {0x04, 0xd2, 0x00, 0x35}), PK_SHORT | PK_TCPUDP, 0});
	r.push_back({"record route of 3 bytes", v4(17, std::vector<uint8_t>(8, 0), 0, {7, 3, 4, 0}),
	    PK_OPTIONS, 0, -1, 0});
	r.push_back({"record route of 7 bytes", v4(17, std::vector<uint8_t>(8, 0), 0,
	    {7, 7, 4, 0, 0, 0, 0, 0}), PK_OPTIONS, 0, -1, 0x2});
	r.push_back({"option longer than the header", v4(17, std::vector<uint8_t>(8, 0), 0,
	    {1, 7, 9, 4}), PK_OPTIONS, 0, -1, 0});
	r.push_back({"ICMP echo of 8", v4(1, {8, 0, 0, 0, 0, 1, 0, 1}), 0, PK_SHORT | PK_ICMPERR});
	r.push_back({"ICMP timestamp of 12", v4(1, {13, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}), PK_SHORT, 0});
	r.push_back({"ICMP mask request of 12", v4(1, {17, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}), 0,
	    PK_SHORT});
	r.push_back({"ICMP unreachable of 8", v4(1, {3, 3, 0, 0, 0, 0, 0, 0}),
	    PK_ICMPERR | PK_SHORT, 0});
	r.push_back({"ICMP unreachable of 28", v4(1, std::vector<uint8_t>{3, 3, 0, 0, 0, 0, 0, 0,
	    0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}),
	    PK_ICMPERR, PK_SHORT});
	r.push_back({"ICMP unknown type of 8", v4(1, {42, 0, 0, 0, 0, 0, 0, 0}), PK_SHORT, 0});
	r.push_back({"GRE key bit", v4(47, {0x20, 0, 0x88, 0x0b, 0, 0, 0x12, 0x34}), 0, PK_SHORT,
	    -1, 0xffffffff, 47, 0x3412});
	r.push_back({"GRE checksum and key bits", v4(47, {0xa0, 0, 0x88, 0x0b, 0, 0, 0x12, 0x34}), 0,
	    PK_SHORT, -1, 0xffffffff, 47, 0});
	r.push_back({"ESP of 8", v4(50, {1, 2, 3, 4, 0, 0, 0, 0}), 0, PK_SHORT, -1, 0, 50});

	/* IPv6 */
	r.push_back({"IPv6 TCP", pfx::ip6(A6, B6, 6, tcph(0x02)), PK_TCPUDP, PK_BAD | PK_EXTHDR, 0, 0,
	    6, 1234});
	r.push_back({"IPv6 two fragment headers",
	    pfx::ip6(A6, B6, 44, cat({ext(44, 0), ext(17, 0), std::vector<uint8_t>(8, 0)})),
	    PK_BAD | PK_FRAG | PK_EXTHDR, 0});
	r.push_back({"IPv6 hop-by-hop after routing",
	    pfx::ip6(A6, B6, 60, cat({ext(0, 0), ext(17, 0), std::vector<uint8_t>(8, 0)})),
	    PK_BAD, 0});
	r.push_back({"IPv6 routing header of 24", pfx::ip6(A6, B6, 43, cat({ext(17, 2),
	    std::vector<uint8_t>(8, 0)})), PK_BAD | PK_EXTHDR, 0});
	r.push_back({"IPv6 routing header of 40", pfx::ip6(A6, B6, 43, cat({ext(17, 4),
	    std::vector<uint8_t>(8, 0)})), PK_EXTHDR | PK_TCPUDP, PK_BAD, -1, 0x4, 17});
	r.push_back({"IPv6 destination options, then TCP", pfx::ip6(A6, B6, 60, cat({ext(6, 0),
	    tcph(0x10)})), PK_TCPUDP, PK_BAD | PK_EXTHDR, 0, 0x80, 6, 1234});
	r.push_back({"IPv6 hop-by-hop first", pfx::ip6(A6, B6, 0, cat({ext(59, 0)})), PK_EXTHDR,
	    PK_BAD, -1, 0x1, 59});
	r.push_back({"IPv6 fragment at 16", pfx::ip6(A6, B6, 44, cat({{17, 0, 0, 16, 0, 0, 0, 1},
	    std::vector<uint8_t>(8, 0)})), PK_FRAG | PK_FRAGBODY | PK_EXTHDR, PK_BAD, 16, 0x8, 17});
	r.push_back({"IPv6 fragment header byte 1 set", pfx::ip6(A6, B6, 44, cat({{17, 1, 0, 0, 0, 0,
	    0, 1}, std::vector<uint8_t>(8, 0)})), PK_BAD, 0});
	r.push_back({"IPv6 ICMPv6 error of 16", pfx::ip6(A6, B6, 58, std::vector<uint8_t>{1, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), PK_ICMPERR | PK_SHORT, 0});
	r.push_back({"IPv6 ICMPv6 echo of 16", pfx::ip6(A6, B6, 58, std::vector<uint8_t>(16, 0)), 0,
	    PK_SHORT | PK_ICMPERR});
	r.back().bytes[40] = 128;
	r.push_back({"IPv6 ESP", pfx::ip6(A6, B6, 50, std::vector<uint8_t>(8, 0)), 0, PK_SHORT, -1,
	    0x10, 50});
	r.push_back({"IPv6 AH", pfx::ip6(A6, B6, 51, std::vector<uint8_t>(8, 0)), 0, 0, -1, 0x20, 51});
	r.push_back({"IPv6 extension header of 4", pfx::ip6(A6, B6, 60, {6, 0, 0, 0}), PK_SHORT, 0});
	return r;
}

TEST_F(TarvexParse, Table)
{
	for (const Row &row : rows()) {
		const Parsed p = parse(row.bytes);
		EXPECT_EQ(p.result, 0) << row.name;
		EXPECT_EQ(p.flags & row.set, row.set) << row.name << ": " << p;
		EXPECT_EQ(p.flags & row.clear, 0u) << row.name << ": " << p;
		if (row.fragoff >= 0) {
			EXPECT_EQ(p.fragoff, row.fragoff) << row.name;
		}
		if (row.optmask != 0xffffffff) {
			EXPECT_EQ(p.optmask, row.optmask) << row.name;
		}
		if (row.proto >= 0) {
			EXPECT_EQ(p.proto, row.proto) << row.name;
		}
		if (row.port0 >= 0) {
			EXPECT_EQ(p.data[0], row.port0) << row.name;
		}
	}
}

TEST_F(TarvexParse, OptionRows)
{
	const struct {
		uint8_t code;
		uint32_t bit;
	} want[] = {{1, 0x1}, {7, 0x2}, {10, 0x4}, {11, 0x8}, {12, 0x10}, {15, 0x20}, {68, 0x40},
	    {82, 0x80}, {130, 0x100}, {131, 0x200}, {133, 0x400}, {134, 0x800}, {136, 0x1000},
	    {137, 0x2000}, {147, 0x4000}, {142, 0x8000}, {144, 0x10000}, {145, 0x20000},
	    {205, 0x40000}, {99, 0}};
	for (const auto &w : want) {
		/* Code 1 is a one-byte no-op: it counts only as a long option, never here. */
		const Parsed p = parse(v4(17, std::vector<uint8_t>(8, 0), 0, {w.code, 8, 0, 0, 0, 0, 0, 0}));
		EXPECT_EQ(p.optmask, w.code == 1 ? 0u : w.bit) << (int)w.code;
		EXPECT_NE(p.flags & PK_OPTIONS, 0u);
	}
	/* The security option: the level's bit and the authority. */
	const struct {
		uint8_t level, a0, a1;
		uint16_t sec, auth;
	} sec[] = {{0x01, 0x01, 0x02, 0x1, 0x0102}, {0x3d, 0, 0, 0x2, 0}, {0x5a, 0x02, 0x34, 0x4, 0x0200},
	    {0x66, 0, 0, 0x8, 0}, {0x96, 0, 0, 0x10, 0}, {0xab, 0, 0, 0x20, 0}, {0xcc, 0, 0, 0x40, 0},
	    {0xf1, 0x81, 0x00, 0x80, 0x8100}, {0x02, 0x01, 0x01, 0, 0}};
	for (const auto &s : sec) {
		const Parsed p = parse(v4(17, std::vector<uint8_t>(8, 0), 0,
		    {130, 8, s.level, s.a0, s.a1, 0, 0, 0}));
		EXPECT_EQ(p.optmask, 0x100u) << (int)s.level;
		EXPECT_EQ(p.secmask, s.sec) << (int)s.level;
		EXPECT_EQ(p.auth, s.auth) << (int)s.level;
	}
}

/* However a packet is cut into buffers, the parse says the same. */
TEST_F(TarvexParse, CutsParseAlike)
{
	std::vector<std::vector<uint8_t>> packets;
	for (const Row &row : rows())
		packets.push_back(row.bytes);
	packets.push_back(pfx::tcp4(0x0a000001, 0x0a000002, 5000, 23, 0x18, 1, 2, 300));
	packets.push_back(v4(6, tcph(0x10, 0, 0x80), 0, {7, 7, 4, 0, 0, 0, 0, 0}));
	packets.back().resize(packets.back().size() + 12);
	put16(&packets.back()[2], (uint16_t)packets.back().size());
	for (const auto &b : packets) {
		const Parsed whole = parse(b);
		for (int cut = 1; cut < 60 && cut < (int)b.size(); cut++) {
			EXPECT_EQ(parse(b, {cut}), whole) << "cut " << cut << " of " << b.size();
		}
	}
}

} // namespace
