// The TCP tests' protocol row and the peer's segments as bytes: what a test under the
// real socket layer (which brings its own ends) shares with the tcp_world.h tests.
#include <gtest/gtest.h>

#include "tcp_world.h"

namespace tcpw {

struct domain test_inet = {AF_INET, "internet", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 32, sizeof(struct sockaddr_in), nullptr, nullptr, nullptr};
const struct protosw tcp_row = {SOCK_STREAM, &test_inet, IPPROTO_TCP,
    PRF_CONNREQUIRED | PRF_WANTRCVD | PRF_LISTEN, nullptr, nullptr, nullptr, tcp_ctloutput,
    tcp_usrreq, nullptr, nullptr, nullptr, nullptr};

std::vector<uint8_t>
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

const std::vector<uint8_t> kMss512 = {2, 4, 2, 0};

} // namespace tcpw
