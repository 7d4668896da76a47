/*
 * What the TCP tests share: the two ends' addresses, the segment a peer sends (built as
 * bytes with good sums) and the segment IP output was handed, read field by field.
 * Include after system and GoogleTest headers, after inet_fixture.h.
 */
#ifndef _TESTS_HOST_NETINET_TCP_FIXTURE_H_
#define _TESTS_HOST_NETINET_TCP_FIXTURE_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "netinet/tcp.h"

namespace tcpfx {

constexpr uint32_t kHost = 0x0a000001, kPeer = 0x0a000009;
constexpr uint16_t kPeerPort = 80;
constexpr uint32_t kIrs = 5000;

struct Out {
	std::vector<uint8_t> b;	/* IP header, TCP header, options, data */
	int ticks;		/* clock when handed to IP */
	uint8_t flags() const { return b[33]; }
	uint32_t seq() const { return (uint32_t)b[24] << 24 | b[25] << 16 | b[26] << 8 | b[27]; }
	uint32_t ack() const { return (uint32_t)b[28] << 24 | b[29] << 16 | b[30] << 8 | b[31]; }
	uint16_t win() const { return inetfx::get16(&b[34]); }
	int hlen() const { return (b[32] >> 4) * 4; }
	std::vector<uint8_t> opts() const { return {b.begin() + 40, b.begin() + 20 + hlen()}; }
	int dlen() const { return (int)b.size() - 20 - hlen(); }
};

/* A segment from the peer, as bytes with good sums. */
struct Seg {
	uint32_t src = kPeer, dst = kHost;
	uint16_t sport = kPeerPort, dport = 0;
	uint32_t seq = 0, ack = 0;
	uint8_t flags = TH_ACK;
	uint16_t win = 65535, urp = 0;
	std::vector<uint8_t> opts;
	std::vector<uint8_t> data;
	int off_words = -1;	/* override of the data offset */
};

inline std::vector<uint8_t>
build_seg(const Seg &s)
{
	std::vector<uint8_t> t(20 + s.opts.size());
	inetfx::put16(&t[0], s.sport);
	inetfx::put16(&t[2], s.dport);
	for (int i = 0; i < 4; i++) {
		t[4 + i] = (uint8_t)(s.seq >> (24 - 8 * i));
		t[8 + i] = (uint8_t)(s.ack >> (24 - 8 * i));
	}
	t[12] = (uint8_t)((s.off_words >= 0 ? s.off_words : (int)t.size() / 4) << 4);
	t[13] = s.flags;
	inetfx::put16(&t[14], s.win);
	inetfx::put16(&t[18], s.urp);
	std::copy(s.opts.begin(), s.opts.end(), t.begin() + 20);
	t.insert(t.end(), s.data.begin(), s.data.end());
	/* Pseudo-header sum, then the segment. */
	std::vector<uint8_t> ph(12);
	for (int i = 0; i < 4; i++) {
		ph[i] = (uint8_t)(s.src >> (24 - 8 * i));
		ph[4 + i] = (uint8_t)(s.dst >> (24 - 8 * i));
	}
	ph[9] = IPPROTO_TCP;
	inetfx::put16(&ph[10], (uint16_t)t.size());
	ph.insert(ph.end(), t.begin(), t.end());
	inetfx::put16(&t[16], inetfx::cksum(ph.data(), ph.size()));
	inetfx::Dgram d;
	d.src = s.src;
	d.dst = s.dst;
	d.proto = IPPROTO_TCP;
	d.payload = t;
	return inetfx::build(d);
}

inline const std::vector<uint8_t> kMss512 = {2, 4, 2, 0};

} // namespace tcpfx

#endif
