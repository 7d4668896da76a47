// PPP units over the terminal world's fake driver: the discipline's open and close, the
// daemon's frames both ways against hand-written RFC 1662 byte strings (FCS by a bitwise
// reference), receive and transmit edge rows, the requests of both tables as root and as
// uid 1000, held packets, the raw queue's limit, and a seeded pair oracle in which the
// line's output comes back as its input with header compression on, exact or confined to
// the connection that lost a frame under injected FCS errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tty_world.h"
#include "machine/standin_time.h"

#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/ttycom.h"
#include "net/bpf.h"
#include "net/if.h"
#include "net/if_ppp.h"
#include "net/slcompress.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

// RFC 1662's FCS-16, bit by bit (not the table the discipline uses).
uint16_t
fcs_bitwise(const Bytes &b)
{
	// Starts from all ones and takes each byte low bit first, with 0x8408 as the bit-reversed
	// polynomial. The result is not complemented; hdlc does that.
	uint16_t fcs = 0xffff;
	for (uint8_t c : b) {
		fcs ^= c;
		for (int i = 0; i < 8; i++)
			fcs = (fcs & 1) ? (uint16_t)((fcs >> 1) ^ 0x8408) : (uint16_t)(fcs >> 1);
	}
	return fcs;
}

// A frame as RFC 1662 puts it on the line with the default map (every control
// character, 0x7d and 0x7e escaped), opening flag included.
Bytes
hdlc(const Bytes &body, bool lead = true)
{
	// The complement goes out low byte first: for "123456789" it is 0x906e, sent as 6e 90.
	uint16_t fcs = (uint16_t)~fcs_bitwise(body);
	Bytes all = body;
	all.push_back((uint8_t)fcs);
	all.push_back((uint8_t)(fcs >> 8));
	Bytes out;
	// Frames sent back to back may share a flag, so a caller can leave the opening one out.
	if (lead)
		out.push_back(0x7e);
	for (uint8_t c : all) {
		// The FCS bytes are escaped like the rest. 0x03 becomes 7d 23, and 0x7e becomes 7d 5e.
		if (c < 0x20 || c == 0x7d || c == 0x7e) {
			out.push_back(0x7d);
			out.push_back(c ^ 0x20);
		} else {
			out.push_back(c);
		}
	}
	out.push_back(0x7e);
	return out;
}

void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }
void put32(uint8_t *p, uint32_t v) { put16(p, v >> 16); put16(p + 2, v); }

// The Internet checksum over n bytes; an odd last byte counts as the high half of a word. s brings
// in a sum already begun, such as the pseudo-header's.
uint16_t
sum16(const uint8_t *p, int n, uint32_t s = 0)
{
	for (int i = 0; i < n; i += 2)
		s += (uint32_t)p[i] << 8 | (i + 1 < n ? p[i + 1] : 0);
	// Carries are folded back in until 16 bits remain.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

Bytes
tcp_datagram(uint16_t id, uint32_t seq, uint32_t ack, uint16_t sport, uint8_t flags, int payload,
    uint8_t tos = 0, const Bytes &opt = {}, uint8_t fill = 0)
{
	int thl = 20 + (int)opt.size();
	Bytes b(20 + thl + payload);
	b[0] = 0x45;
	b[1] = tos;
	put16(&b[2], (uint32_t)b.size());
	put16(&b[4], id);
	b[8] = 64;
	b[9] = 6;
	put32(&b[12], 0xc0000202);
	put32(&b[16], 0xc0000201);
	// Summed while the checksum field is still zero and after every other IP field has its value.
	put16(&b[10], sum16(b.data(), 20));
	put16(&b[20], sport);
	put16(&b[22], 7);
	put32(&b[24], seq);
	put32(&b[28], ack);
	b[32] = (uint8_t)(thl / 4 << 4);
	b[33] = flags;
	put16(&b[34], 8192);
	std::copy(opt.begin(), opt.end(), b.begin() + 40);
	for (int i = 0; i < payload; i++)
		b[20 + thl + i] = (uint8_t)(fill + i * 13);
	uint32_t ps = 0;
	// The pseudo-header: both addresses, then the protocol number 6 and the TCP length.
	for (int i = 12; i < 20; i += 2)
		ps += (uint32_t)b[i] << 8 | b[i + 1];
	ps += 6 + (uint32_t)(thl + payload);
	put16(&b[36], sum16(&b[20], thl + payload, ps));
	return b;
}

// One terminal with the PPP discipline on it. A test calls bind first, which fills sc and ifp, and
// often ip_up; send_ip and write put packets in, wire takes what the line sent, line_in plays the
// peer, and drain empties a queue into byte strings.
class Ppp : public TtyWorld {
protected:
	void SetUp() override
	{
		TtyWorld::SetUp();
		// The mbuf and callout set-up runs once per process, whereas the interface lists below
		// start afresh for each test, so its first unit gets index 1.
		static bool started;
		if (!started) {
			mbinit();
			callout_startup();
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
		// Packets that an earlier test left on the IPv4 queue would be taken for this one's.
		while (struct mbuf *m = ifq_dequeue(&ipintrq))
			m_freem(m);
		// A fixed clock, so idle times come out as exact numbers.
		vx::time.tv_sec = 5000;
		vx::time.tv_usec = 0;
		pppattach(4);
	}
	void TearDown() override
	{
		if (tp != nullptr && tp->t_linesw == &ppp_disc) {
			// A test may leave the driver stalled; it is released before the close.
			fake_driver().stalled = false;
			(void)pppclose(tp, 0);
		}
		TtyWorld::TearDown();
	}
	int set_disc(int d, proc *as = nullptr) { return ioctl(as != nullptr ? as : leader, TIOCSETD, &d); }
	// Puts the terminal on discipline 5 and picks up the unit that the open made. Both pointers
	// are good until the discipline is changed again. Output sent before this point is thrown
	// away.
	void bind()
	{
		ASSERT_EQ(0, set_disc(5));
		ASSERT_EQ(&ppp_disc, tp->t_linesw);
		sc = static_cast<struct ppp_softc *>(tp->t_sc);
		ASSERT_NE(nullptr, sc);
		ifp = &sc->interface;
		fake_driver().out.clear();
	}
	// Calls the discipline's own request routine rather than the terminal's, so EPASSTHROUGH can
	// be seen as the discipline returns it.
	int tioctl(u_long cmd, void *data, proc *as = nullptr)
	{
		proc *p = as != nullptr ? as : leader;
		return world.as(p, [&](lwp *) {
			return tp->t_linesw->l_ioctl(tp, cmd, static_cast<caddr_t>(data), 0, p);
		});
	}
	proc *user()
	{
		// A copy, because processes share credentials and changing the uid in place would change
		// it for the others too.
		struct ucred *cr = crdup(member->p_cred->pc_ucred);
		cr->cr_uid = 1000;
		member->p_cred->pc_ucred = cr;
		return member;
	}
	Bytes wire()
	{
		// Transmission continues in a soft interrupt, so it has to run before the output is looked
		// at. The output is taken away, and the next call sees just what is new.
		vxhost::run_softintrs();
		Bytes b(fake_driver().out.begin(), fake_driver().out.end());
		fake_driver().out.clear();
		return b;
	}
	void line_in(const Bytes &b)
	{
		feed(std::vector<int>(b.begin(), b.end()));
		// feed delivers characters as the receive interrupt would; completed frames wait on the
		// raw queue until the soft interrupt handles them.
		vxhost::run_softintrs();
	}
	std::vector<Bytes> drain(struct ifq *q)
	{
		std::vector<Bytes> out;
		while (struct mbuf *m = ifq_dequeue(q)) {
			Bytes b(m->m_pkthdr.len);
			// A packet may be spread over several mbufs, so it is copied out and not read through
			// m_data.
			m_copydata(m, 0, m->m_pkthdr.len, b.data());
			m_freem(m);
			out.push_back(b);
		}
		return out;
	}
	// Sends a datagram as IP would. The 16 bytes left free in front give room for the PPP header,
	// and a packet that does not fit behind them gets a cluster. pppoutput takes over the mbuf, on
	// errors too.
	int send_ip(const Bytes &pkt, int af = AF_INET)
	{
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		if (pkt.size() + 16 > MHLEN)
			m_clget(m, M_WAIT);
		m->m_data += 16;
		std::copy(pkt.begin(), pkt.end(), reinterpret_cast<uint8_t *>(m->m_data));
		m->m_len = m->m_pkthdr.len = (int)pkt.size();
		struct sockaddr dst{};
		dst.sa_len = 16;
		dst.sa_family = (uint8_t)af;
		return pppoutput(ifp, m, &dst, nullptr);
	}
	// Lets IPv4 through: after open its mode is error, and pppoutput would answer ENETDOWN. Header
	// compression is switched on as well, so tests that need plain headers set the flags again.
	void ip_up()
	{
		int32_t flags = PPPF_VJ_COMP;
		ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &flags));
		struct ppp_np_request np = {PPP_IP, NPM_PASS};
		ASSERT_EQ(0, tioctl(PPPIOCSNPMODE, &np));
		ifp->if_status_flags |= IFFL_UP;
	}

	struct ppp_softc *sc = nullptr;
	struct ifnet *ifp = nullptr;
};

// Guards the oracle as well as the driver: the published check value pins the table form, and 50
// seeded strings, possibly empty ones among them, tie the bitwise form to it.
TEST(PppFcs, CheckValueAndTableAgreeWithTheBitwiseForm)
{
	const Bytes s = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	// CRC-16/X.25's check value: the complemented FCS of "123456789".
	EXPECT_EQ(0x906e, (uint16_t)~ppp_fcs16(0xffff, s.data(), (int)s.size()));
	std::mt19937 rng(7);
	for (int n = 0; n < 50; n++) {
		Bytes b(rng() % 300);
		for (auto &c : b)
			c = (uint8_t)rng();
		EXPECT_EQ(fcs_bitwise(b), ppp_fcs16(0xffff, b.data(), (int)b.size()));
	}
}

TEST_F(Ppp, OpenNeedsTheSuperUserAndCloseDestroysTheUnit)
{
	EXPECT_EQ(EPERM, set_disc(5, user()));
	EXPECT_EQ(&termios_disc, tp->t_linesw);
	// A refused open must leave neither a changed discipline nor a unit behind.
	EXPECT_EQ(nullptr, list_first(&ppp_softc_list));
	bind();
	EXPECT_STREQ("ppp0", ifp->if_fullname);
	EXPECT_EQ(23, ifp->if_stats.ifs_type);
	// Address, control and a two-byte protocol.
	EXPECT_EQ(4, ifp->if_stats.ifs_hdrlen);
	EXPECT_NE(0, ifp->if_status_flags & IFFL_RUNNING);
	uint32_t map[8];
	ASSERT_EQ(0, tioctl(PPPIOCGXASYNCMAP, map));
	// One bit per character: word 0 covers 0x00 to 0x1f, and the two bits in word 3 are 0x7d and
	// 0x7e (0x60 + 29 and 0x60 + 30).
	const uint32_t want[8] = {0xffffffff, 0, 0, 0x60000000, 0, 0, 0, 0};
	EXPECT_EQ(0, ::memcmp(want, map, sizeof(map)));
	int32_t unit = -1;
	ASSERT_EQ(0, tioctl(PPPIOCGUNIT, &unit));
	EXPECT_EQ(0, unit);
	// The unit belongs to an open terminal and goes when the discipline does.
	EXPECT_EQ(EBUSY, ppp_unit_destroy(ifp));
	// From here on sc and ifp point at a unit that is gone.
	ASSERT_EQ(0, set_disc(0));
	EXPECT_EQ(nullptr, tp->t_sc);
	EXPECT_EQ(nullptr, list_first(&ppp_softc_list));
}

// Unit -1 asks for the lowest free number. With 0 and 2 taken the first call fills the gap with 1
// and the second gets 3; the search works because the list is kept sorted.
TEST_F(Ppp, AutomaticUnitsFillTheGapsOfTheSortedList)
{
	ASSERT_NE(nullptr, ppp_unit_make("ppp", 0));
	ASSERT_NE(nullptr, ppp_unit_make("ppp", 2));
	EXPECT_EQ(nullptr, ppp_unit_make("ppp", 2)) << "taken";
	struct ppp_softc *a = ppp_unit_make("ppp", -1);
	struct ppp_softc *b = ppp_unit_make("ppp", -1);
	ASSERT_NE(nullptr, a);
	ASSERT_NE(nullptr, b);
	EXPECT_EQ(1, a->unit);
	EXPECT_EQ(3, b->unit);
	std::vector<int> order;
	for (auto *s = list_first(&ppp_softc_list); s != nullptr; s = list_next(s, &ppp_softc::list_link))
		order.push_back(s->unit);
	EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), order);
}

TEST_F(Ppp, DaemonFramesGoOutFramedAndComeBackToTheReader)
{
	bind();
	Bytes lcp = {0xff, 0x03, 0xc0, 0x21, 0x01, 0x01, 0x00, 0x0a, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00};
	ASSERT_EQ(0, write(std::string(lcp.begin(), lcp.end())));
	Bytes w = wire();
	EXPECT_EQ(hdlc(lcp), w);
	// The same bytes back on the line reach the daemon's queue, header kept.
	line_in(w);
	int32_t n = -1;
	ASSERT_EQ(0, tioctl(FIONREAD, &n));
	// The request counts frames and not bytes: one frame of 14 bytes gives 1.
	EXPECT_EQ(1, n);
	std::string got;
	ASSERT_EQ(0, read(&got, 100));
	EXPECT_EQ(std::string(lcp.begin(), lcp.end()), got);
	EXPECT_EQ(EWOULDBLOCK, read(&got, 100, IO_NDELAY));
	// Without CLOCAL the terminal heeds the carrier, which is then taken away; an empty queue now
	// means end of file instead of waiting.
	tp->t_cflag &= ~CLOCAL;
	tp->t_state &= ~TTS_CARRIER;
	tp->t_state |= TTS_OPEN;
	EXPECT_EQ(0, read(&got, 100)) << "end of file on carrier loss";
	EXPECT_EQ("", got);
	tp->t_cflag |= CLOCAL;
}

TEST_F(Ppp, WriteSizes)
{
	bind();
	// Three bytes cannot hold the 4-byte header. The upper limit is that header plus 1500: 1505 is
	// refused and 1504, in the last line, accepted.
	EXPECT_EQ(EMSGSIZE, write("\xff\x03\xc0"));
	EXPECT_EQ(EMSGSIZE, write(std::string(1505, 'x')));
	EXPECT_EQ(0, write("\xff\x03\xc0\x21"));
	EXPECT_EQ(0, write(std::string("\xff\x03\xc0\x21", 4) + std::string(1500, 'y')));
}

// Each row puts one line input through the receiver and compares the daemon's frames and the error
// count. A row with an empty line is the one whose characters carry a framing error mark, which
// bytes alone cannot express.
TEST_F(Ppp, ReceiveRows)
{
	bind();
	struct Row {
		const char *what;
		Bytes line;
		std::vector<Bytes> daemon;
		uint64_t errors;
	};
	Bytes lcp = {0xff, 0x03, 0xc0, 0x21, 9, 1, 0, 4};
	Bytes nohdr(lcp.begin() + 2, lcp.end());
	// Three bytes and the two of the FCS.
	Bytes short5 = {0xff, 0x03, 0xc0};
	Bytes bad = hdlc(lcp);
	// Byte 6 is the escape in front of the 0x09: 7d 29 turns into 7c 29, two ordinary characters,
	// and the FCS no longer agrees.
	bad[6] ^= 1;
	// An odd first byte ends a protocol number, so 0x81 stands alone and is delivered as 00 81.
	Bytes onebyte = {0xff, 0x03, 0x81, 1, 2, 3};
	Bytes widened = {0xff, 0x03, 0x00, 0x81, 1, 2, 3};
	Row rows[] = {
	    {"good frame", hdlc(lcp), {lcp}, 0},
	    {"a bare flag after a flag is ignored", {0x7e, 0x7e, 0x7e}, {}, 0},
	    {"address and control supplied", hdlc(nohdr), {lcp}, 0},
	    {"one-byte protocol widened", hdlc(onebyte), {widened}, 0},
	    {"bad fcs", bad, {}, 1},
	    {"too short", hdlc(short5), {}, 1},
	    {"escape then flag: lost, no error", {0x7e, 0xff, 0x7d, 0x7e}, {}, 0},
	    {"framing error mark flushes", {}, {}, 1},
	};
	for (Row &r : rows) {
		SCOPED_TRACE(r.what);
		ifp->if_stats.ifs_in_errors = 0;
		if (r.line.empty()) {
			// The error mark sits above the eight data bits. It spoils the frame in progress, and
			// what follows is ignored up to the next flag.
			std::vector<int> cs = {0x7e, 0xff, 0x03 | TTYIN_FRAMING, 0xc0, 0x21, 0x7e};
			feed(cs);
			vxhost::run_softintrs();
		} else {
			line_in(r.line);
		}
		EXPECT_EQ(r.daemon, drain(&sc->daemon_queue));
		// Counted from zero in each row.
		EXPECT_EQ(r.errors, ifp->if_stats.ifs_in_errors);
		while (tp->t_canq.cq_count > 0)
			(void)getc(&tp->t_canq);
	}
	// Refused without address and control when the daemon asks so.
	int32_t f = PPPF_REJECT_ADDR_COMP;
	ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &f));
	ifp->if_stats.ifs_in_errors = 0;
	line_in(hdlc(nohdr));
	EXPECT_TRUE(drain(&sc->daemon_queue).empty());
	EXPECT_EQ(1u, ifp->if_stats.ifs_in_errors);
}

TEST_F(Ppp, FrameOfMruPlusSixFitsAndOneMoreIsFlushed)
{
	bind();
	Bytes big = {0xff, 0x03, 0xc0, 0x21};
	// 4 bytes of header, 1500 of data and 2 of FCS make 1506. The byte added below passes the
	// limit, and the frame is dropped and counted.
	big.resize(4 + 1500, 0x55);	/* MRU 1500 of data: MRU + 6 with the FCS */
	line_in(hdlc(big));
	EXPECT_EQ(std::vector<Bytes>{big}, drain(&sc->daemon_queue));
	big.push_back(0x55);
	ifp->if_stats.ifs_in_errors = 0;
	line_in(hdlc(big));
	EXPECT_TRUE(drain(&sc->daemon_queue).empty());
	EXPECT_EQ(1u, ifp->if_stats.ifs_in_errors);
}

TEST_F(Ppp, ExtendedMapFixUpsAndEscapedOutput)
{
	bind();
	// Escaping flips bit 0x20, so some characters must not be escaped: 0x5e would become the flag
	// 0x7e, and 0x20 to 0x3f would become control characters. The request drops those bits and
	// puts 0x7d and 0x7e back in.
	uint32_t map[8] = {0, 0xffffffff, 0x40000002, 0, 0, 0, 0, 0};	/* 0x41 and 0x5e */
	ASSERT_EQ(0, tioctl(PPPIOCSXASYNCMAP, map));
	uint32_t got[8];
	ASSERT_EQ(0, tioctl(PPPIOCGXASYNCMAP, got));
	const uint32_t want[8] = {0, 0, 0x00000002, 0x60000000, 0, 0, 0, 0};
	EXPECT_EQ(0, ::memcmp(want, got, sizeof(got)));
	Bytes f = {0xff, 0x03, 0xc0, 0x21, 0x41, 0x5e, 0x11, 0x7e};
	ASSERT_EQ(0, write(std::string(f.begin(), f.end())));
	Bytes w = wire();
	// 0x41 goes as 7d 61 and 0x7e as 7d 5e, while 0x5e and the control characters 0x03 and 0x11 go
	// plain.
	Bytes body = {0x7e, 0xff, 0x03, 0xc0, 0x21, 0x7d, 0x61, 0x5e, 0x11, 0x7d, 0x5e};
	ASSERT_GE(w.size(), body.size());
	// The comparison ends before the FCS, whose bytes may themselves be escaped.
	EXPECT_EQ(body, Bytes(w.begin(), w.begin() + (long)body.size()));
}

// A frame that ends one character short of the full output queue: its trailer cannot go
// whole, is taken back, and follows once the line drains, so the frame is exact.
TEST_F(Ppp, FullQueueTakesTheTrailerBackAndTheFrameResumesExact)
{
	bind();
	fake_driver().stalled = true;
	Bytes f = {0xff, 0x03, 0xc0, 0x21};
	// flag, ff, 7d 23, c0, 21 and the data: 1023 of the queue's 1024 characters.
	f.resize(4 + (size_t)(tp->t_outq.cq_size - 1 - 6), 0x41);
	ASSERT_EQ(0, write(std::string(f.begin(), f.end())));
	vxhost::run_softintrs();
	EXPECT_EQ(tp->t_outq.cq_size - 1, tp->t_outq.cq_count) << "trailer taken back";
	// The packet stays with the unit so that a later start can finish it.
	ASSERT_NE(nullptr, sc->out_packet);
	fake_driver().stalled = false;
	tp->t_oproc(tp);
	(void)pppstart(tp);
	vxhost::run_softintrs();
	EXPECT_EQ(nullptr, sc->out_packet);
	Bytes w(fake_driver().out.begin(), fake_driver().out.end());
	EXPECT_EQ(hdlc(f), w);
}

TEST_F(Ppp, AddressAndProtocolCompressionSpareLcp)
{
	bind();
	ip_up();
	// Replaces the flags from ip_up, so header compression is off in what follows.
	int32_t flags = PPPF_ADDR_COMP | PPPF_PROTO_COMP;
	ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &flags));
	fake_driver().stalled = true;
	Bytes ip = {0x45, 0, 0, 20, 0, 1, 0, 0, 64, 17, 0, 0, 192, 0, 2, 2, 192, 0, 2, 1};
	ASSERT_EQ(0, send_ip(ip));
	ASSERT_EQ(0, write(std::string("\xff\x03\xc0\x21\x05\x01\x00\x04", 8)));
	sc->flags |= PPPF_OUT_BUSY;	/* keep the line's hook off the queue */
	struct mbuf *m = ppp_dequeue(sc);
	ASSERT_NE(nullptr, m);
	Bytes got(m->m_pkthdr.len);
	m_copydata(m, 0, m->m_pkthdr.len, got.data());
	m_freem(m);
	// ff 03 is dropped and protocol 00 21 shrinks to 21. The LCP frame below keeps all four bytes,
	// since the peer must be able to read LCP whatever was agreed.
	Bytes want = {0x21};
	want.insert(want.end(), ip.begin(), ip.end());
	EXPECT_EQ(want, got);
	m = ppp_dequeue(sc);
	ASSERT_NE(nullptr, m);
	got.assign(m->m_pkthdr.len, 0);
	m_copydata(m, 0, m->m_pkthdr.len, got.data());
	m_freem(m);
	EXPECT_EQ((Bytes{0xff, 0x03, 0xc0, 0x21, 0x05, 0x01, 0x00, 0x04}), got);
}

// Sends a datagram with type of service 0 and then one marked low delay (0x10); the second has to
// leave first.
TEST_F(Ppp, LowDelayOvertakesTheSendQueue)
{
	bind();
	ip_up();
	// The busy bit keeps the transmitter off the queue, and the flags request below leaves it set.
	sc->flags |= PPPF_OUT_BUSY;
	Bytes a = tcp_datagram(1, 1, 1, 1000, 0x10, 0), b = tcp_datagram(2, 1, 1, 1001, 0x10, 0, 0x10);
	// Turns header compression off, so the IP header follows the 4-byte PPP header unchanged.
	int32_t flags = 0;
	ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &flags));
	ASSERT_EQ(0, send_ip(a));
	ASSERT_EQ(0, send_ip(b));
	struct mbuf *m = ppp_dequeue(sc);
	ASSERT_NE(nullptr, m);
	// The low byte of the IP id, at byte 5 of the IP header, tells the two datagrams apart.
	EXPECT_EQ(2, reinterpret_cast<uint8_t *>(m->m_data)[4 + 5]);
	m_freem(m);
	m_freem(ppp_dequeue(sc));
}

// Follows IPv4 through its modes: error refuses, queue holds packets aside, pass releases them in
// their order, and drop frees them while reporting success.
TEST_F(Ppp, NetworkModes)
{
	bind();
	// Raised by hand and not through ip_up, so that the mode is still the one set at open.
	ifp->if_status_flags |= IFFL_UP;
	Bytes a = tcp_datagram(1, 1, 1, 1000, 0x10, 0), b = tcp_datagram(2, 1, 1, 1000, 0x10, 0);
	EXPECT_EQ(ENETDOWN, send_ip(a)) << "mode error after open";
	struct ppp_np_request np = {PPP_IP, NPM_QUEUE};
	ASSERT_EQ(0, tioctl(PPPIOCSNPMODE, &np));
	sc->flags |= PPPF_OUT_BUSY;
	ASSERT_EQ(0, send_ip(a));
	ASSERT_EQ(0, send_ip(b));
	// Held packets wait on np_queue and not on the send queue.
	EXPECT_EQ(0, ifp->if_sendq.ifq_count);
	np.mode = NPM_PASS;
	ASSERT_EQ(0, tioctl(PPPIOCSNPMODE, &np));
	ASSERT_EQ(2, ifp->if_sendq.ifq_count);
	std::vector<Bytes> q = drain(&ifp->if_sendq);
	EXPECT_EQ(1, q[0][4 + 5]);
	EXPECT_EQ(2, q[1][4 + 5]);
	np.mode = NPM_QUEUE;
	ASSERT_EQ(0, tioctl(PPPIOCSNPMODE, &np));
	ASSERT_EQ(0, send_ip(a));
	np.mode = NPM_DROP;
	ASSERT_EQ(0, tioctl(PPPIOCSNPMODE, &np));
	// Changing to drop also frees what was being held.
	EXPECT_EQ(nullptr, sc->np_queue);
	EXPECT_EQ(0, ifp->if_sendq.ifq_count);
	EXPECT_EQ(0, send_ip(a)) << "drop: silently";
	// A protocol that has no mode of its own.
	np.protocol = 0x99;
	EXPECT_EQ(EINVAL, tioctl(PPPIOCGNPMODE, &np));
	// A received IPv4 frame while the mode is not pass is freed without an error.
	ifp->if_stats.ifs_in_errors = 0;
	Bytes f = {0xff, 0x03, 0x00, 0x21};
	f.insert(f.end(), a.begin(), a.end());
	// The mode is still drop at this point.
	line_in(hdlc(f));
	EXPECT_EQ(0, ipintrq.ifq_count);
	EXPECT_EQ(0u, ifp->if_stats.ifs_in_errors);
}

TEST_F(Ppp, RequestTable)
{
	bind();
	proc *u = user();
	struct Priv {
		u_long cmd;
		const char *what;
	} privs[] = {{PPPIOCXFERUNIT, "transfer"}, {PPPIOCSFLAGS, "set flags"},
	    {PPPIOCSMRU, "set mru"}, {PPPIOCSMAXCID, "max slot"}, {PPPIOCSASYNCMAP, "map"},
	    {PPPIOCSRASYNCMAP, "rx map"}, {PPPIOCSXASYNCMAP, "xmap"}, {PPPIOCSCOMPRESS, "comp"},
	    {PPPIOCSNPMODE, "np mode"}, {PPPIOCGRAWIN, "raw input"}};
	for (const Priv &r : privs) {
		alignas(8) uint8_t buf[64] = {};
		auto *np = reinterpret_cast<struct ppp_np_request *>(buf);
		// A valid protocol, so the mode request has no other ground for refusal than the caller's
		// uid.
		np->protocol = PPP_IP;
		EXPECT_EQ(EPERM, tioctl(r.cmd, buf, u)) << r.what;
	}
	int32_t v = 0;
	EXPECT_EQ(0, tioctl(PPPIOCGFLAGS, &v, u));
	EXPECT_EQ(0, tioctl(PPPIOCGMRU, &v, u));
	EXPECT_EQ(1500, v);

	// The accepted range is 128 to 65000, tried on both sides of each end.
	for (int bad : {127, 65001}) {
		v = bad;
		EXPECT_EQ(EINVAL, tioctl(PPPIOCSMRU, &v)) << bad;
	}
	for (int good : {128, 65000}) {
		v = good;
		EXPECT_EQ(0, tioctl(PPPIOCSMRU, &v));
		ASSERT_EQ(0, tioctl(PPPIOCGMRU, &v));
		EXPECT_EQ(good, v);
	}
	for (int bad : {-2, 16}) {
		v = bad;
		EXPECT_EQ(EINVAL, tioctl(PPPIOCSMAXCID, &v)) << bad;
	}
	v = 15;
	EXPECT_EQ(0, tioctl(PPPIOCSMAXCID, &v));

	// Set-flags keeps the kernel's bits.
	sc->flags |= PPPF_OUT_BUSY | PPPF_VJ_RESET;
	// All ones: just the bits of the daemon's mask are stored, and the zero word below clears just
	// those.
	v = -1;
	ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &v));
	EXPECT_EQ(PPPF_DAEMON_MASK | PPPF_OUT_BUSY | PPPF_VJ_RESET, sc->flags);
	v = 0;
	ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &v));
	EXPECT_EQ((uint32_t)(PPPF_OUT_BUSY | PPPF_VJ_RESET), sc->flags);

	// No compressor is built in.
	uint8_t opt[3] = {21, 3, 1};
	struct ppp_comp_option co = {0, 3, 1};
	uint8_t *uopt = static_cast<uint8_t *>(vxhost::user_low(3));
	::memcpy(uopt, opt, 3);
	co.ptr = vxhost::uaddr(uopt);
	// Method 21 is well formed, but the table has no entry for it until the CCP test puts one
	// there.
	EXPECT_EQ(EINVAL, tioctl(PPPIOCSCOMPRESS, &co));

	// Frame input is a kernel entry: as a request it passes on.
	EXPECT_EQ(EPASSTHROUGH, tioctl(PPPIOCSYNCFRAMEIN, &v));
	EXPECT_EQ(EPASSTHROUGH, tioctl(0x40047499, &v));

	// Idle times on the scripted clock.
	vx::time.tv_sec += 7;
	struct ppp_idle_times it{};
	ASSERT_EQ(0, tioctl(PPPIOCGIDLE, &it));
	// The clock moves from 5000 to 5007 with no packet in either direction since the open.
	EXPECT_EQ(7, it.xmit_idle);
	EXPECT_EQ(7, it.recv_idle);

	// The interface's MTU has a range.
	struct if_request ifr{};
	// The nearest values outside 64 to 65535.
	for (int bad : {63, 65536}) {
		ifr.ifr_u.ifru_value = bad;
		EXPECT_EQ(EINVAL, world.as(leader, [&](lwp *) { return ppp_ifioctl(ifp, IFIOC_SET_MTU, &ifr); }));
	}
	ifr.ifr_u.ifru_value = 576;
	EXPECT_EQ(0, world.as(leader, [&](lwp *) { return ppp_ifioctl(ifp, IFIOC_SET_MTU, &ifr); }));
	// The same value that the super-user has just set is refused for uid 1000.
	EXPECT_EQ(EPERM, world.as(u, [&](lwp *) { return ppp_ifioctl(ifp, IFIOC_SET_MTU, &ifr); }));
	EXPECT_EQ(576u, ifp->if_stats.ifs_mtu);
}

// The ring keeps the last 63 characters. Of the 70 sent the first 7 are overwritten, so reading
// starts at 0x37 and ends at 0x75.
TEST_F(Ppp, RawInputRingOldestFirstForTheSuperUser)
{
	bind();
	Bytes junk;
	for (int i = 0; i < 70; i++)
		junk.push_back((uint8_t)(0x30 + i));
	line_in(junk);
	struct ppp_raw_input r{};
	ASSERT_EQ(0, tioctl(PPPIOCGRAWIN, &r));
	EXPECT_EQ(63, r.count);
	EXPECT_EQ(0x30 + 7, r.buf[0]);
	EXPECT_EQ(0x30 + 69, r.buf[62]);
}

TEST_F(Ppp, RawQueueIsBoundedAndTheNextFrameCarriesTheLossMark)
{
	bind();
	ip_up();
	Bytes lcp = {0xff, 0x03, 0xc0, 0x21, 9, 1, 0, 4};
	Bytes f = hdlc(lcp, false);
	std::vector<int> cs = {0x7e};
	for (int i = 0; i < 257; i++)
		cs.insert(cs.end(), f.begin(), f.end());
	// Fed without running the soft interrupt, so nothing leaves the raw queue: 256 frames fit and
	// the 257th is dropped and counted.
	feed(cs);
	EXPECT_EQ(1, sc->raw_queue.ifq_dropped);
	EXPECT_EQ(1u, ifp->if_stats.ifs_in_errors);
	vxhost::run_softintrs();
	EXPECT_EQ(256u, drain(&sc->daemon_queue).size());
	int tossed = sc->vj->error_in;
	// The closing flag of the last frame serves as the opening one here.
	line_in(f);
	// A lost frame may have carried a compressed header, so later differences cannot be applied to
	// the old state; the mark makes the decompressor toss until it gets a full header.
	EXPECT_EQ(tossed + 1, sc->vj->error_in) << "the decompressor heard of the loss";
}

// A compressor known only to this test: it records its calls; "compressing" prefixes the
// frame with protocol 0x00fd, and "decompressing" strips two bytes after the header.
struct FakeComp {
	std::vector<std::string> calls;
	// The state pointers only have to be non-null and distinct; the calls list is what the test
	// compares at the end.
	int tx_state = 1, rx_state = 2;
} g_comp;

// The transmit routines come first, then the receive ones. The two statistics routines write
// different slots, 0 and 6, so that the request's layout can be checked.
struct ppp_compressor fake_compressor = {
	21,
	[](const u_char *, int) -> void * { g_comp.calls.push_back("tx_alloc"); return &g_comp.tx_state; },
	[](void *) { g_comp.calls.push_back("tx_free"); },
	[](void *, const u_char *o, int len, int, int, int) {
		g_comp.calls.push_back("tx_init " + std::to_string(o[0]) + "/" + std::to_string(len));
		return 1;
	},
	[](void *) { g_comp.calls.push_back("tx_reset"); },
	[](void *, struct mbuf **out, struct mbuf *m, int len, int) {
		g_comp.calls.push_back("tx_compress " + std::to_string(len));
		struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
		const uint8_t h[6] = {0xff, 0x03, 0x00, 0xfd, 0xaa, 0xbb};
		::memcpy(n->m_data, h, 6);
		n->m_len = n->m_pkthdr.len = 6;
		*out = n;
		return 6;
	},
	[](void *, uint32_t *st) { st[0] = 11; },
	[](const u_char *, int) -> void * { g_comp.calls.push_back("rx_alloc"); return &g_comp.rx_state; },
	[](void *) { g_comp.calls.push_back("rx_free"); },
	[](void *, const u_char *, int, int, int, int mru, int) {
		g_comp.calls.push_back("rx_init " + std::to_string(mru));
		return 1;
	},
	[](void *) { g_comp.calls.push_back("rx_reset"); },
	[](void *, struct mbuf *, struct mbuf **out) {
		g_comp.calls.push_back("rx_decompress");
		*out = nullptr;
		return 1;	/* a recoverable error */
	},
	[](void *, struct mbuf *) { g_comp.calls.push_back("rx_incompressible"); },
	[](void *, uint32_t *st) { st[6] = 22; },
};

TEST_F(Ppp, CcpPacketsStartResetAndStopARegisteredCompressor)
{
	bind();
	ip_up();
	g_comp = FakeComp{};
	ppp_compressors[0] = &fake_compressor;
	// Empties the table slot however the test ends, since an ASSERT returns early and the table is
	// global.
	struct Cleanup { ~Cleanup() { ppp_compressors[0] = nullptr; } } cleanup;
	int32_t flags = PPPF_CCP_OPEN;
	ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &flags));
	uint8_t *uopt = static_cast<uint8_t *>(vxhost::user_low(3));
	const uint8_t opt[3] = {21, 3, 1};
	::memcpy(uopt, opt, 3);
	struct ppp_comp_option co = {vxhost::uaddr(uopt), 3, 1};
	ASSERT_EQ(0, tioctl(PPPIOCSCOMPRESS, &co));
	co.transmit = 0;
	ASSERT_EQ(0, tioctl(PPPIOCSCOMPRESS, &co));
	// The same option with a method number that no entry has.
	uopt[0] = 26;
	EXPECT_EQ(EINVAL, tioctl(PPPIOCSCOMPRESS, &co)) << "no such method";

	// Our configure-ack starts the compressor, the peer's the decompressor.
	Bytes ack = {0xff, 0x03, 0x80, 0xfd, 2, 1, 0, 7, 21, 3, 1};
	ASSERT_EQ(0, write(std::string(ack.begin(), ack.end())));
	Bytes w = wire();
	EXPECT_NE(0u, sc->flags & PPPF_COMP_RUN);
	// Fed back to its sender, our own frame acts as the peer's.
	line_in(w);
	EXPECT_NE(0u, sc->flags & PPPF_DECOMP_RUN);
	(void)drain(&sc->daemon_queue);

	// Compressed output only once CCP is up.
	Bytes d = tcp_datagram(1, 1, 1, 1000, 0x10, 10);
	ASSERT_EQ(0, send_ip(d));
	w = wire();
	EXPECT_EQ(hdlc([&] { Bytes f = {0xff, 0x03, 0x00, 0x21}; f.insert(f.end(), d.begin(), d.end()); return f; }()), w)
	    << "compressed but CCP not up: sent plain";
	flags = PPPF_CCP_OPEN | PPPF_CCP_UP;
	ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &flags));
	sc->flags |= PPPF_COMP_RUN | PPPF_DECOMP_RUN;
	ASSERT_EQ(0, send_ip(d));
	EXPECT_EQ(hdlc({0xff, 0x03, 0x00, 0xfd, 0xaa, 0xbb}), wire());

	// A compressed frame that fails to decompress goes to the daemon and marks the error.
	line_in(hdlc({0xff, 0x03, 0x00, 0xfd, 1, 2, 3}));
	EXPECT_NE(0u, sc->flags & PPPF_DECOMP_ERROR);
	EXPECT_EQ(1u, drain(&sc->daemon_queue).size());
	// A received reset-ack resets the decompressor and clears the error.
	line_in(hdlc({0xff, 0x03, 0x80, 0xfd, 15, 1, 0, 4}));
	// Code 15 is the reset-ack; code 5 below is the terminate-request.
	EXPECT_EQ(0u, sc->flags & PPPF_DECOMP_ERROR);
	(void)drain(&sc->daemon_queue);
	// A terminate-request takes CCP down.
	line_in(hdlc({0xff, 0x03, 0x80, 0xfd, 5, 2, 0, 4}));
	EXPECT_EQ(0u, sc->flags & (PPPF_CCP_UP | PPPF_COMP_RUN | PPPF_DECOMP_RUN));
	(void)drain(&sc->daemon_queue);

	struct ppp_comp_counters_request cr{};
	ASSERT_EQ(0, ppp_ifioctl(ifp, PPP_IFIOC_GET_COMP_STATS, &cr));
	EXPECT_EQ(11u, cr.c.tx[0]);
	EXPECT_EQ(22u, cr.c.rx[6]);

	// Closing CCP frees both states.
	flags = 0;
	ASSERT_EQ(0, tioctl(PPPIOCSFLAGS, &flags));
	EXPECT_EQ(nullptr, sc->tx_state);
	EXPECT_EQ(nullptr, sc->rx_state);
	// The decompressor is shown an uncompressed frame before CCP acts on it, so rx_incompressible
	// comes ahead of rx_reset. tx_compress appears twice, because it ran for the packet that went
	// out plain as well.
	const std::vector<std::string> want = {"tx_alloc", "rx_alloc", "tx_init 21/3",
	    "rx_init 1500", "tx_compress 54", "tx_compress 54", "rx_decompress",
	    "rx_incompressible", "rx_reset", "rx_incompressible", "tx_free", "rx_free"};
	EXPECT_EQ(want, g_comp.calls);
}

/*
 * The line's output fed back as its input, VJ on both ways: seeded TCP streams over
 * several connections arrive byte for byte; with an FCS error injected into random frames
 * a delivered datagram that differs from the one sent is of the same connection, which
 * lost a frame since its last uncompressed header.
 */
TEST_F(Ppp, PairOracleExactOrConfinedToTheLosingConnection)
{
	bind();
	ip_up();
	for (int corrupt = 0; corrupt < 2; corrupt++) {
		for (uint32_t seed : {11u, 12u, 13u}) {
			SCOPED_TRACE("seed " + std::to_string(seed) + (corrupt ? " corrupted" : ""));
			std::mt19937 rng(seed);
			// Sender and receiver share this one state, so both sides start over together for each
			// seed.
			sl_compress_init(sc->vj);
			struct Conn {
				uint32_t seq, ack;
				uint16_t id;
				Bytes opt;
				bool stale, refreshed;
			};
			std::vector<Conn> conns(4);
			for (auto &c : conns)
				c = {(uint32_t)rng(), (uint32_t)rng(), (uint16_t)rng(), {}, false, false};
			int sent = 0, got = 0, bad = 0, tail = 0;
			for (int n = 0; n < 500; n++) {
				size_t k = rng() % conns.size();
				Conn &c = conns[k];
				uint32_t r = (uint32_t)rng();
				int len = (int)(r % 4 == 0 ? 0 : rng() % 300);
				// Now and then the TCP options change, which cannot be sent as a difference and
				// forces a full header.
				if (r % 60 == 0)
					c.opt = rng() % 2 ? Bytes{1, 1, 8, 10, 1, 2, 3, 4, 5, 6, 7, 8} : Bytes{};
				// The last 100 go clean, each connection starting with a new header.
				if (n >= 400 && !c.refreshed) {
					// Differs from the options used so far and between connections, so the next
					// packet of each is sent with a full header.
					c.opt = {1, 1, 8, 10, 9, 9, 9, (uint8_t)k, 0, 0, 0, 0};
					c.refreshed = true;
				}
				uint8_t flags = (uint8_t)(0x10 | ((r & 8) ? 0x08 : 0));
				// The id mostly rises by 1, the step that compression assumes, and sometimes by 2,
				// so that a difference has to be sent.
				c.id = (uint16_t)(c.id + (r % 7 == 0 ? 2 : 1));
				if (r % 3)
					c.seq += (uint32_t)(rng() % 400);
				if (r % 5)
					c.ack += (uint32_t)(rng() % 1000);
				Bytes pkt = tcp_datagram(c.id, c.seq, c.ack, (uint16_t)(4000 + k), flags, len,
				    r % 9 == 0 ? 0x10 : 0, c.opt, (uint8_t)r);
				ASSERT_EQ(0, send_ip(pkt));
				Bytes w = wire();
				ASSERT_GE(w.size(), 8u);
				// The generator is asked just in the corrupted pass, so for one seed the two
				// passes go through different streams.
				bool hit = corrupt && rng() % 8 == 0 && n < 400;
				if (hit)
					w[1 + rng() % (w.size() - 2)] ^= 0x01;
				if (hit)
					c.stale = true;
				else if (w.size() > 4 && w[3] == 0x00 && w[4] == 0x2f)
					c.stale = false;
				line_in(w);
				sent++;
				for (const Bytes &d : drain(&ipintrq)) {
					if (d == pkt) {
						got++;
						// Counts exact deliveries among the last 100 packets, which are sent
						// without errors.
						tail += n >= 400;
						continue;
					}
					bad++;
					EXPECT_TRUE(corrupt) << "packet " << n;
					EXPECT_TRUE(c.stale) << "packet " << n << " damaged on a fresh slot";
					ASSERT_GE(d.size(), 24u);
					// Bytes 12 to 23 are the two addresses and the two ports, which together name
					// the connection.
					EXPECT_TRUE(std::equal(d.begin() + 12, d.begin() + 24, pkt.begin() + 12))
					    << "packet " << n << " rebuilt on another connection's slot";
				}
			}
			if (!corrupt) {
				// Without injected errors every datagram has to come back exact.
				EXPECT_EQ(sent, got);
			} else {
				// Shows that the injected errors did reach the receiver.
				EXPECT_GT(bad + (sent - got), 0);
			}
			EXPECT_EQ(100, tail) << "delivery resumes after an uncompressed header";
			// Guards against passing by sending nearly everything uncompressed.
			EXPECT_GT(sc->vj->compressed, 100);
		}
	}
	struct ppp_stats_request sr{};
	ASSERT_EQ(0, ppp_ifioctl(ifp, PPP_IFIOC_GET_STATS, &sr));
	// The second word of the VJ counters is the number of packets sent compressed, here for the
	// last seed alone.
	EXPECT_EQ((uint32_t)sc->vj->compressed, sr.vj.v[1]);
	EXPECT_GT(sr.p.packets_in, 0u);
}

}  // namespace
