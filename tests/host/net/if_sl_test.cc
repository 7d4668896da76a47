// SLIP units over the terminal world's fake driver: the unit and its discipline's life,
// framing both ways against hand-written byte strings, the output queues and errors, the
// interface requests, automatic compression, the input queue's limit and the abort
// sequence on the scripted clock; and a seeded pair oracle in which the line's own output
// is fed back as its input with header compression on, exact or absent under injected
// line errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tty_world.h"
#include "machine/standin_time.h"

#include "kern/errno.h"
#include "kern/cred.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/ttycom.h"
#include "net/bpf.h"
#include "net/if.h"
#include "net/if_sl.h"
#include "net/slcompress.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }
void put32(uint8_t *p, uint32_t v) { put16(p, v >> 16); put16(p + 2, v); }

uint16_t
rfc1071(const uint8_t *p, int n)
{
	uint32_t s = 0;
	for (int i = 0; i < n; i += 2)
		s += (uint32_t)p[i] << 8 | p[i + 1];
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

// An IPv4 datagram of protocol `proto` (TCP gets a 20-byte header plus `opt`).
Bytes
datagram(int proto, int payload, uint8_t tos = 0, uint16_t id = 1, uint32_t seq = 1,
    uint32_t ack = 1, uint16_t sport = 1024, uint8_t flags = 0x10, const Bytes &opt = {},
    uint8_t fill = 0)
{
	int thl = proto == 6 ? 20 + (int)opt.size() : 0;
	Bytes b(20 + thl + payload);
	b[0] = 0x45;
	b[1] = tos;
	put16(&b[2], (uint32_t)b.size());
	put16(&b[4], id);
	b[8] = 64;
	b[9] = (uint8_t)proto;
	put32(&b[12], 0xc0000202);
	put32(&b[16], 0xc0000201);
	put16(&b[10], rfc1071(b.data(), 20));
	if (proto == 6) {
		put16(&b[20], sport);
		put16(&b[22], 80);
		put32(&b[24], seq);
		put32(&b[28], ack);
		b[32] = (uint8_t)(thl / 4 << 4);
		b[33] = flags;
		put16(&b[34], 8192);
		put16(&b[36], 0x5555);
		std::copy(opt.begin(), opt.end(), b.begin() + 40);
	}
	for (int i = 0; i < payload; i++)
		b[20 + thl + i] = (uint8_t)(fill + i * 7);
	return b;
}

// The TCP checksum over the pseudo-header: what lets the far TCP discard a header that
// was rebuilt wrong.
uint16_t
tcp_sum(const Bytes &d)
{
	int hl = (d[0] & 15) * 4, tl = (int)d.size() - hl;
	uint32_t s = 0;
	for (int i = 12; i < 20; i += 2)
		s += (uint32_t)d[i] << 8 | d[i + 1];
	s += 6 + (uint32_t)tl;
	for (int i = 0; i < tl; i += 2)
		s += (uint32_t)d[hl + i] << 8 | (i + 1 < tl ? d[hl + i + 1] : 0);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

void
set_tcp_sum(Bytes &d)
{
	int hl = (d[0] & 15) * 4;
	put16(&d[hl + 16], 0);
	put16(&d[hl + 16], tcp_sum(d));
}

class Slip : public TtyWorld {
protected:
	void SetUp() override
	{
		TtyWorld::SetUp();
		static bool started;
		if (!started) {
			mbinit();
			started = true;
		}
		tailq_init(&ifnet);
		ifindex2ifnet = nullptr;
		ifnet_addrs = nullptr;
		if_indexlim = 0;
		if_next_index = 1;
		list_init(&if_cloners);
		if_cloners_count = 0;
		bpf_iflist = nullptr;
		while (ifq_dequeue(&ipintrq) != nullptr) {
		}
		ipintrq.ifq_dropped = 0;
		vx::time.tv_sec = 1000;
		vx::time.tv_usec = 0;
		slattach(4);
		ASSERT_EQ(0, sl_unit_clone(&sl_cloner, 0));
		sc = list_first(&sl_softc_list);
		ifp = &sc->interface;
	}
	void TearDown() override
	{
		if (tp != nullptr && tp->t_linesw == &slip_disc) {
			fake_driver().stalled = false;
			ttyflush(tp, TTY_FWRITE);
			(void)slclose(tp, 0);
		}
		TtyWorld::TearDown();
	}

	int set_disc(int d, proc *as = nullptr)
	{
		return ioctl(as != nullptr ? as : leader, TIOCSETD, &d);
	}
	void bind()
	{
		ASSERT_EQ(0, set_disc(4));
		ASSERT_EQ(&slip_disc, tp->t_linesw);
		fake_driver().out.clear();
	}
	int send(const Bytes &pkt, int af = AF_INET)
	{
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		if (pkt.size() > MHLEN)
			m_clget(m, M_WAIT);
		::memcpy(m->m_data, pkt.data(), pkt.size());
		m->m_len = m->m_pkthdr.len = (int)pkt.size();
		struct sockaddr dst{};
		dst.sa_len = 16;
		dst.sa_family = (uint8_t)af;
		return sloutput(ifp, m, &dst, nullptr);
	}
	// What the soft interrupt wrote to the line since the last look.
	Bytes wire()
	{
		vxhost::run_softintrs();
		Bytes b(fake_driver().out.begin(), fake_driver().out.end());
		fake_driver().out.clear();
		return b;
	}
	void line_in(const Bytes &b, const std::vector<size_t> &marks = {})
	{
		std::vector<int> cs(b.begin(), b.end());
		for (size_t i : marks)
			cs[i] |= TTYIN_FRAMING;
		feed(cs);
	}
	std::vector<Bytes> delivered()
	{
		vxhost::run_softintrs();
		std::vector<Bytes> out;
		for (struct mbuf *m; (m = ifq_dequeue(&ipintrq)) != nullptr;) {
			EXPECT_EQ(ifp, m->m_pkthdr.rcvif);
			Bytes b(m->m_pkthdr.len);
			m_copydata(m, 0, m->m_pkthdr.len, b.data());
			m_freem(m);
			out.push_back(b);
		}
		return out;
	}

	struct sl_softc *sc = nullptr;
	struct ifnet *ifp = nullptr;
};

Bytes
framed(const Bytes &body, bool lead = true)
{
	Bytes b;
	if (lead)
		b.push_back(0xc0);
	for (uint8_t c : body) {
		if (c == 0xc0) {
			b.push_back(0xdb);
			b.push_back(0xdc);
		} else if (c == 0xdb) {
			b.push_back(0xdb);
			b.push_back(0xdd);
		} else {
			b.push_back(c);
		}
	}
	b.push_back(0xc0);
	return b;
}

TEST_F(Slip, CloneMakesAUnitWithItsDefaults)
{
	EXPECT_STREQ("sl0", ifp->if_fullname);
	EXPECT_EQ(296u, ifp->if_stats.ifs_mtu);
	EXPECT_EQ(28, ifp->if_stats.ifs_type);
	EXPECT_EQ(IFFL_POINTTOPOINT | IFFL_MULTICAST | IFFL_LINK2, ifp->if_status_flags);
	EXPECT_EQ(8, ifp->if_link_type);
	EXPECT_EQ(32, sc->fast_queue.ifq_limit);
	bind();
	EXPECT_EQ(EBUSY, sl_unit_destroy(ifp));
	ASSERT_EQ(0, set_disc(0));
	EXPECT_EQ(nullptr, sc->line);
	EXPECT_EQ(0, sl_unit_destroy(ifp));
	EXPECT_EQ(nullptr, list_first(&sl_softc_list));
}

TEST_F(Slip, OpenNeedsTheSuperUserAndSwapsTheOutputQueue)
{
	struct ucred *cr = crdup(member->p_cred->pc_ucred);
	cr->cr_uid = 1000;
	member->p_cred->pc_ucred = cr;
	EXPECT_EQ(EPERM, set_disc(4, member));
	EXPECT_EQ(&termios_disc, tp->t_linesw);
	EXPECT_EQ(nullptr, sc->line);

	const int old_size = tp->t_outq.cq_size;
	const bool old_quote = tp->t_outq.cq_quote != nullptr;
	ASSERT_LT(old_size, 3802);
	bind();
	EXPECT_EQ(3802, tp->t_outq.cq_size);
	EXPECT_EQ(nullptr, tp->t_outq.cq_quote);
	EXPECT_EQ(TTS_OPEN | TTS_EXCLUSIVE, tp->t_state & (TTS_OPEN | TTS_EXCLUSIVE));
	int32_t unit = -1;
	EXPECT_EQ(0, tp->t_linesw->l_ioctl(tp, SLIOCGUNIT, reinterpret_cast<caddr_t>(&unit), 0,
	    leader));
	EXPECT_EQ(0, unit);
	EXPECT_EQ(0, set_disc(4)) << "already SLIP";

	ASSERT_EQ(0, set_disc(0));
	EXPECT_EQ(old_size, tp->t_outq.cq_size);
	EXPECT_EQ(old_quote, tp->t_outq.cq_quote != nullptr);
	EXPECT_EQ(&termios_disc, tp->t_linesw);
}

TEST_F(Slip, ReceivedFramesAreUnescapedAndDelivered)
{
	bind();
	struct Case {
		const char *what;
		Bytes in;
		std::vector<Bytes> out;
		uint64_t errors;
	} cases[] = {
	    {"escapes", {0xc0, 0x45, 0xdb, 0xdc, 2, 0xdb, 0xdd, 3, 0xdc, 0xdd, 0xc0},
		{{0x45, 0xc0, 2, 0xdb, 3, 0xdc, 0xdd}}, 0},
	    {"frames of 1 and 2 bytes are ignored", {0x45, 0xc0, 0x45, 9, 0xc0, 0x45, 7, 7, 0xc0},
		{{0x45, 7, 7}}, 0},
	    {"back-to-back ENDs", {0xc0, 0xc0, 0xc0, 0x45, 6, 7, 0xc0}, {{0x45, 6, 7}}, 0},
	    {"a frame that is not IPv4 is dropped", {0x35, 6, 7, 0xc0}, {}, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ifp->if_stats.ifs_in_errors = 0;
		uint64_t bytes = ifp->if_stats.ifs_in_bytes;
		line_in(c.in);
		EXPECT_EQ(c.out, delivered());
		EXPECT_EQ(c.errors, ifp->if_stats.ifs_in_errors);
		EXPECT_EQ(bytes + c.in.size(), ifp->if_stats.ifs_in_bytes);
	}
}

TEST_F(Slip, FrameOf1900BytesFitsAndTheNextBytePoisonsIt)
{
	bind();
	Bytes big(1900, 0x45);
	line_in(framed(big));
	std::vector<Bytes> got = delivered();
	ASSERT_EQ(1u, got.size());
	EXPECT_EQ(big, got[0]);
	EXPECT_EQ(0u, ifp->if_stats.ifs_in_errors);

	Bytes over(1901, 0x45);
	line_in(framed(over));
	EXPECT_TRUE(delivered().empty());
	EXPECT_EQ(1u, ifp->if_stats.ifs_in_errors);
	// The line recovers at the next END.
	line_in(framed({0x45, 1, 2, 3}, false));
	EXPECT_EQ(1u, delivered().size());
}

TEST_F(Slip, AnErrorMarkOrLostCarrierPoisonsTheFrameUntilEnd)
{
	bind();
	Bytes f = framed({0x45, 1, 2, 3, 4});
	line_in(f, {3});
	EXPECT_TRUE(delivered().empty());
	line_in(f);
	EXPECT_EQ(1u, delivered().size());
	tp->t_cflag &= ~CLOCAL;
	tp->t_state &= ~TTS_CARRIER;
	line_in(f);
	tp->t_cflag |= CLOCAL;
	EXPECT_TRUE(delivered().empty());
	EXPECT_EQ(0u, ifp->if_stats.ifs_in_errors) << "marks poison without counting";
}

TEST_F(Slip, OutputIsFramedWithLeadingEndAndEscapes)
{
	bind();
	Bytes pkt = {0x45, 0, 0, 12, 0xc0, 0xdb, 0xdc, 0xdd, 0xdb, 0xc0, 0xc0, 0x01};
	ASSERT_EQ(0, send(pkt));
	Bytes want = {0xc0, 0x45, 0, 0, 12, 0xdb, 0xdc, 0xdb, 0xdd, 0xdc, 0xdd, 0xdb, 0xdd,
	    0xdb, 0xdc, 0xdb, 0xdc, 0x01, 0xc0};
	EXPECT_EQ(want, wire());
	EXPECT_EQ(1u, ifp->if_stats.ifs_out_packets);
	EXPECT_EQ(want.size(), ifp->if_stats.ifs_out_bytes);
}

// The driver's transmit completion calls the discipline's start with the queue empty;
// only the driver wakes a close sleeping in ttywflush, so it must still be reached.
TEST_F(Slip, StartOnADrainedLineStillRunsTheDriver)
{
	bind();
	ASSERT_EQ(0, send({0x45, 0, 0, 4}));
	ASSERT_FALSE(wire().empty());
	ASSERT_EQ(0, tp->t_outq.cq_count);
	const int before = fake_driver().starts;
	(*tp->t_linesw->l_start)(tp);
	EXPECT_EQ(before + 1, fake_driver().starts);
}

TEST_F(Slip, LowDelayOvertakesQueuedBulk)
{
	bind();
	fake_driver().stalled = true;
	// The first packet finds the line empty and goes; the rest wait behind it.
	ASSERT_EQ(0, send(datagram(17, 2, 0, 1)));
	vxhost::run_softintrs();
	ASSERT_EQ(0, send(datagram(17, 2, 0, 2)));
	ASSERT_EQ(0, send(datagram(17, 2, 0, 3)));
	ASSERT_EQ(0, send(datagram(17, 2, 0x10, 4)));
	fake_driver().stalled = false;
	tp->t_oproc(tp);
	fake_driver().out.clear();
	(void)slstart(tp);
	Bytes w = wire();
	// Frames in order of their IP ids: 4 (fast queue), 2, 3.
	std::vector<int> ids;
	for (size_t i = 0; i + 6 < w.size(); i++)
		if (w[i] == 0xc0 && w[i + 1] == 0x45)
			ids.push_back(w[i + 6]);
	EXPECT_EQ((std::vector<int>{4, 2, 3}), ids);
	EXPECT_EQ(1u, ifp->if_stats.ifs_out_mcasts);
}

TEST_F(Slip, OutputErrors)
{
	EXPECT_EQ(ENETDOWN, send(datagram(17, 4)));
	bind();
	EXPECT_EQ(EAFNOSUPPORT, send(datagram(17, 4), AF_INET6));
	EXPECT_EQ(1u, ifp->if_stats.ifs_no_proto);
	ifp->if_status_flags |= SL_NOICMP;
	EXPECT_EQ(ENETRESET, send(datagram(1, 8)));
	EXPECT_EQ(0, send(datagram(17, 8)));
	tp->t_cflag &= ~CLOCAL;
	tp->t_state &= ~TTS_CARRIER;
	EXPECT_EQ(EHOSTUNREACH, send(datagram(17, 4)));
	tp->t_cflag |= CLOCAL;
	// A full send queue refuses and counts.
	fake_driver().stalled = true;
	ifp->if_sendq.ifq_limit = 2;
	vxhost::run_softintrs();
	int refused = 0;
	for (int i = 0; i < 40 && refused == 0; i++)
		if (send(datagram(17, 200)) == ENOBUFS)
			refused++;
	EXPECT_EQ(1, refused);
	EXPECT_EQ(1, ifp->if_sendq.ifq_dropped);
	EXPECT_EQ(1u, ifp->if_stats.ifs_out_errors);
}

TEST_F(Slip, InterfaceRequests)
{
	struct if_request ifr{};
	for (int bad : {2, 1901}) {
		ifr.ifr_u.ifru_value = bad;
		EXPECT_EQ(EINVAL, slioctl(ifp, IFIOC_SET_MTU, &ifr)) << bad;
	}
	for (int good : {3, 1900}) {
		ifr.ifr_u.ifru_value = good;
		EXPECT_EQ(0, slioctl(ifp, IFIOC_SET_MTU, &ifr));
		ifr.ifr_u.ifru_value = 0;
		EXPECT_EQ(0, slioctl(ifp, IFIOC_GET_MTU, &ifr));
		EXPECT_EQ(good, ifr.ifr_u.ifru_value);
	}
	struct sockaddr sa4{16, AF_INET, {}}, sa6{16, AF_INET6, {}};
	struct ifaddr ifa{};
	ifa.ifa_addr = &sa6;
	EXPECT_EQ(EAFNOSUPPORT, slioctl(ifp, SIOCSIFADDR, &ifa));
	EXPECT_EQ(EAFNOSUPPORT, slioctl(ifp, IFIOC_SET_DSTADDR, &ifa));
	EXPECT_EQ(0, ifp->if_status_flags & IFFL_UP);
	ifa.ifa_addr = &sa4;
	EXPECT_EQ(0, slioctl(ifp, SIOCSIFADDR, &ifa));
	EXPECT_NE(0, ifp->if_status_flags & IFFL_UP);
	EXPECT_EQ(0, slioctl(ifp, IFIOC_SET_DSTADDR, &ifa));
	EXPECT_EQ(EAFNOSUPPORT, slioctl(ifp, SIOCADDMULTI, nullptr));
	ifr.ifr_u.ifru_addr = sa6;
	EXPECT_EQ(EAFNOSUPPORT, slioctl(ifp, SIOCADDMULTI, &ifr));
	ifr.ifr_u.ifru_addr = sa4;
	EXPECT_EQ(0, slioctl(ifp, SIOCDELMULTI, &ifr));
	EXPECT_EQ(EINVAL, slioctl(ifp, SIOCSIFFLAGS, &ifr));
}

// A TCP segment the way the sender's compressor turned it: (type bits in byte 0).
Bytes
compressed_frame(struct slcompress *tx, const Bytes &pkt)
{
	static struct mbuf m;
	::memset(&m, 0, sizeof(m));
	::memcpy(m.m_dat, pkt.data(), pkt.size());
	m.m_data = m.m_dat;
	m.m_len = (int)pkt.size();
	u_int type = sl_compress_tcp(&m, reinterpret_cast<struct ip *>(m.m_data), tx, 1);
	m.m_data[0] = (char)(m.m_data[0] | (char)type);
	return Bytes((uint8_t *)m.m_data, (uint8_t *)m.m_data + m.m_len);
}

TEST_F(Slip, AutoCompressionStartsOnAnUncompressedFrame)
{
	bind();
	static struct slcompress tx;
	sl_compress_init(&tx);
	Bytes p0 = datagram(6, 0, 0, 10, 100, 200);
	Bytes p1 = datagram(6, 0, 0, 11, 100, 201);
	Bytes f0 = compressed_frame(&tx, p0), f1 = compressed_frame(&tx, p1);
	ASSERT_EQ(0x75, f0[0]);
	ASSERT_EQ(40u, f0.size());
	ASSERT_EQ((Bytes{0x84, 0x55, 0x55, 0x01}), f1);

	line_in(framed(f1));
	EXPECT_TRUE(delivered().empty()) << "compressed before compression is on";
	EXPECT_EQ(0, ifp->if_status_flags & SL_COMPRESS);
	line_in(framed(f0));
	EXPECT_EQ(std::vector<Bytes>{p0}, delivered());
	EXPECT_NE(0, ifp->if_status_flags & SL_COMPRESS);
	line_in(framed(f1));
	EXPECT_EQ(std::vector<Bytes>{p1}, delivered());

	// Without automatic compression an uncompressed frame is refused.
	ifp->if_status_flags &= ~(SL_COMPRESS | SL_AUTOCOMP);
	line_in(framed(f0));
	EXPECT_TRUE(delivered().empty());
}

TEST_F(Slip, InputQueueIsBoundedAndADropResetsTheDecompressor)
{
	bind();
	ifp->if_status_flags |= SL_COMPRESS;
	static struct slcompress tx;
	sl_compress_init(&tx);
	Bytes p0 = datagram(6, 0, 0, 10, 100, 200);
	line_in(framed(compressed_frame(&tx, p0)));
	ASSERT_EQ(std::vector<Bytes>{p0}, delivered());

	// 257 frames before the soft interrupt runs: the last is dropped.
	Bytes plain = datagram(17, 4);
	for (int i = 0; i < 256; i++)
		line_in(framed(plain));
	Bytes p1 = datagram(6, 0, 0, 11, 100, 201);
	line_in(framed(compressed_frame(&tx, p1)));
	EXPECT_EQ(1, sc->input_queue.ifq_dropped);
	EXPECT_EQ(1u, ifp->if_stats.ifs_in_errors);
	EXPECT_EQ(256u, delivered().size());
	// The next numberless frame is tossed, not rebuilt across the gap.
	Bytes p2 = datagram(6, 0, 0, 12, 100, 202);
	line_in(framed(compressed_frame(&tx, p2)));
	EXPECT_TRUE(delivered().empty());
	EXPECT_EQ(1, sc->vj.tossed);
	// An uncompressed one recovers.
	Bytes p3 = datagram(6, 0, 0, 12, 100, 202);
	Bytes f3 = p3;
	f3[0] = 0x75;
	f3[9] = 0;
	line_in(framed(f3));
	EXPECT_EQ(std::vector<Bytes>{p3}, delivered());
}

TEST_F(Slip, AbortSequenceClosesTheLineOnlyWithDebug)
{
	bind();
	auto at = [&](int sec, std::vector<int> cs) {
		vx::time.tv_sec = sec;
		feed(cs);
	};
	// Without the debug flag three spaced aborts are data.
	at(1001, {0x1b});
	at(1002, {0x1b});
	at(1003, {0x1b});
	EXPECT_EQ(&slip_disc, tp->t_linesw);

	ifp->if_status_flags |= IFFL_DEBUG;
	at(1010, {0x1b});
	at(1010, {0x1b});	/* no second of silence: not counted */
	at(1011, {0x1b});
	at(1019, {0x1b});	/* 9 s after the first: the count starts again */
	EXPECT_EQ(&slip_disc, tp->t_linesw);
	at(1020, {0x1b});
	at(1021, {'x'});	/* another character resets the count */
	at(1022, {0x1b});
	at(1023, {0x1b});
	EXPECT_EQ(&slip_disc, tp->t_linesw);
	fake_driver().stalled = true;
	ASSERT_EQ(0, send(datagram(17, 4)));
	vxhost::run_softintrs();
	ASSERT_GT(tp->t_outq.cq_count, 0);
	at(1024, {0x1b});
	EXPECT_EQ(&termios_disc, tp->t_linesw);
	EXPECT_EQ(nullptr, sc->line);
	EXPECT_EQ(nullptr, tp->t_sc);
	EXPECT_EQ(0, tp->t_outq.cq_count) << "output flushed, not drained";
}

/*
 * The line's output fed back as its input with compression on both ways: seeded TCP
 * streams over several connections (random flags, options, lengths, low delay) arrive
 * byte for byte. With error marks on random characters each marked frame is lost, and a
 * delivered datagram that differs from the one sent must be of the same connection and
 * that connection must have lost a frame since its last uncompressed header: the damage
 * RFC 1144 leaves to TCP stays on the connection that lost a packet, never a header
 * rebuilt on another connection's slot. Delivery resumes.
 */
TEST_F(Slip, PairOracleExactOrConfinedToTheLosingConnection)
{
	bind();
	ifp->if_status_flags |= SL_COMPRESS;
	for (int corrupt = 0; corrupt < 2; corrupt++) {
		for (uint32_t seed : {1u, 2u, 3u}) {
			SCOPED_TRACE("seed " + std::to_string(seed) + (corrupt ? " corrupted" : ""));
			std::mt19937 rng(seed);
			sl_compress_init(&sc->vj);
			struct Conn {
				uint32_t seq, ack;
				uint16_t id;
				Bytes opt;
				bool stale;
			};
			std::vector<Conn> conns(5);
			for (size_t k = 0; k < conns.size(); k++)
				conns[k] = {(uint32_t)rng(), (uint32_t)rng(), (uint16_t)rng(), {}, false};
			int sent = 0, got = 0, bad = 0, tail_got = 0;
			for (int n = 0; n < 500; n++) {
				size_t k = rng() % conns.size();
				Conn &c = conns[k];
				int len = (int)(rng() % 4 == 0 ? 0 : rng() % 200);
				uint32_t r = rng();
				if (r % 50 == 0)
					c.opt = rng() % 2 ? Bytes{1, 1, 8, 10, 1, 2, 3, 4, 5, 6, 7, 8} : Bytes{};
				uint8_t flags = 0x10 | (r & 0x8 ? 0x08 : 0) | (r % 97 == 0 ? 0x20 : 0);
				if (r % 113 == 0)
					flags = 0x12;
				c.id = (uint16_t)(c.id + (r % 7 == 0 ? 3 : 1));
				if (r % 3 != 0)
					c.seq += (uint32_t)(rng() % 300);
				if (r % 5 != 0)
					c.ack += (uint32_t)(rng() % 1500);
				uint8_t tos = r % 11 == 0 ? 0x10 : 0;
				Bytes pkt = datagram(6, len, tos, c.id, c.seq, c.ack, (uint16_t)(3000 + k),
				    flags, c.opt, (uint8_t)r);
				set_tcp_sum(pkt);
				ASSERT_EQ(0, send(pkt));
				Bytes w = wire();
				ASSERT_GE(w.size(), 3u);
				std::vector<size_t> marks;
				if (corrupt && rng() % 8 == 0)
					marks.push_back(rng() % w.size());
				if (!marks.empty())
					c.stale = true;
				else if ((w[1] & 0xf0) == 0x70)
					c.stale = false;	/* an uncompressed header refreshes the slot */
				line_in(w, marks);
				sent++;
				for (const Bytes &d : delivered()) {
					if (d == pkt) {
						got++;
						tail_got += n >= 400;
						continue;
					}
					bad++;
					EXPECT_TRUE(corrupt) << "packet " << n;
					EXPECT_TRUE(c.stale) << "packet " << n << " damaged on a fresh slot";
					ASSERT_GE(d.size(), 24u);
					EXPECT_TRUE(std::equal(d.begin() + 12, d.begin() + 24, pkt.begin() + 12))
					    << "packet " << n << " rebuilt on another connection's slot";
				}
			}
			if (!corrupt) {
				EXPECT_EQ(sent, got);
			} else {
				EXPECT_GT(bad + (sent - got), 0);
			}
			EXPECT_GT(tail_got, 50) << "delivery resumes";
			EXPECT_GT(sc->vj.compressed, 100);
		}
	}
}

}  // namespace
