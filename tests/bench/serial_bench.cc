// Serial lines' costs on the board, in simulated instructions: pppinput per received
// character of a framed 1500-byte IPv4 datagram, ppp_async_output per byte of one (the
// default maps, the line's queue emptied between calls outside the count), and
// sl_compress_tcp / sl_uncompress_tcp of a 512-byte TCP data segment on a slot set up by
// the connection's first segment. A unit of its own on a terminal with no driver.
#include "bench_counter.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "kern/termios.h"
#include "kern/tty.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ppp.h"
#include "net/slcompress.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"

namespace {

constexpr int kRounds = 16;
constexpr int kDatagram = 1500;
constexpr int kSegmentData = 512;

uint8_t bench_line[2 * (kDatagram + 8) + 2];
alignas(4) uint8_t bench_vj_buf[256 + 40 + kSegmentData];

// A 20-byte IPv4 header at p for a datagram of len bytes of protocol proto.
void
bench_ipv4(uint8_t *p, int len, uint8_t proto, uint16_t id)
{
	static const uint8_t src[4] = {192, 0, 2, 2}, dst[4] = {192, 0, 2, 1};
	memset(p, 0, 20);
	p[0] = 0x45;
	p[2] = (uint8_t)(len >> 8);
	p[3] = (uint8_t)len;
	p[4] = (uint8_t)(id >> 8);
	p[5] = (uint8_t)id;
	p[8] = 64;
	p[9] = proto;
	memcpy(p + 12, src, 4);
	memcpy(p + 16, dst, 4);
}

struct mbuf *
bench_cluster(int len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		panic("bench: no mbuf");
	m_clget(m, M_DONTWAIT);
	if ((m->m_flags & MB_EXTERNAL) == 0)
		panic("bench: no cluster");
	m->m_data += 64;
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

// The frame of a 1500-byte datagram as the line carries it: escapes for the flag, the
// escape and every control character; its length.
int
bench_frame(void)
{
	static uint8_t raw[4 + kDatagram + 2];
	raw[0] = 0xff;
	raw[1] = 0x03;
	raw[2] = 0x00;
	raw[3] = 0x21;
	for (int i = 0; i < kDatagram; i++)
		raw[4 + i] = (uint8_t)(i * 7);
	bench_ipv4(raw + 4, kDatagram, 17, 1);
	uint16_t fcs = ppp_fcs16(PPP_INITFCS, raw, 4 + kDatagram) ^ 0xffff;
	raw[4 + kDatagram] = (uint8_t)fcs;
	raw[5 + kDatagram] = (uint8_t)(fcs >> 8);
	int n = 0;
	bench_line[n++] = 0x7e;
	for (uint8_t c : raw) {
		if (c == 0x7e || c == 0x7d || c < 0x20) {
			bench_line[n++] = 0x7d;
			bench_line[n++] = (uint8_t)(c ^ 0x20);
		} else {
			bench_line[n++] = c;
		}
	}
	bench_line[n++] = 0x7e;
	return n;
}

void
bench_ppp(void)
{
	pppattach(1);
	struct tty *tp = ttymalloc();
	tp->t_cflag |= CLOCAL;
	tp->t_state |= TTS_CARRIER;
	if (pppopen(0, tp) != 0)
		panic("bench: no PPP unit");
	tp->t_linesw = &ppp_disc;
	auto *sc = static_cast<struct ppp_softc *>(tp->t_sc);
	sc->np_mode[NP_IP] = NPM_PASS;
	sc->interface.if_status_flags |= IFFL_UP;

	const int chars = bench_frame();
	uint32_t in = 0;
	for (int r = 0; r < kRounds; r++) {
		const uint64_t got = sc->interface.if_stats.ifs_in_packets;
		int s = spltty();
		uint32_t t0 = insns();
		for (int i = 0; i < chars; i++)
			(void)pppinput(bench_line[i], tp);
		uint32_t d = insns() - t0;
		splx(s);
		// The frame waits on the raw queue for the unit's soft interrupt: run it here.
		s = splsoftnet();
		pppintr(sc);
		splx(s);
		if (sc->interface.if_stats.ifs_in_packets != got + 1)
			panic("bench: pppinput delivered nothing (input errors %u, flags %x)",
			    (unsigned)sc->interface.if_stats.ifs_in_errors, sc->flags);
		s = splnet();
		m_freem(ifq_dequeue(&ipintrq));
		splx(s);
		if (r == 0 || d < in)
			in = d;
	}

	struct sockaddr dst{};
	dst.sa_len = 16;
	dst.sa_family = AF_INET;
	uint32_t out = 0;
	for (int r = 0; r < kRounds; r++) {
		struct mbuf *m = bench_cluster(kDatagram);
		memset(m->m_data, 0x5a, kDatagram);
		bench_ipv4(reinterpret_cast<uint8_t *>(m->m_data), kDatagram, 17, (uint16_t)r);
		// The unit's soft interrupt stays pending: the output routine is called here.
		int s = splsoftnet();
		if (pppoutput(&sc->interface, m, &dst, nullptr) != 0)
			panic("bench: pppoutput failed");
		uint32_t d = 0;
		for (int calls = 0;; calls++) {
			if (calls > 64)
				panic("bench: the frame never left");
			uint32_t t0 = insns();
			sc->start_hook(sc);
			d += insns() - t0;
			if (sc->out_packet == nullptr && sc->interface.if_sendq.ifq_count == 0)
				break;
			ndflush(&tp->t_outq, tp->t_outq.cq_count);
		}
		ndflush(&tp->t_outq, tp->t_outq.cq_count);
		splx(s);
		if (r == 0 || d < out)
			out = d;
	}
	printf("bench: pppinput_char %u\n", in / (uint32_t)chars);
	printf("bench: ppp_async_output_byte %u\n", out / kDatagram);
}

void
bench_vj(void)
{
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	const int len = 40 + kSegmentData;
	uint32_t seq = 1000, comp = 0, uncomp = 0;
	for (int r = -1; r < kRounds; r++) {
		struct mbuf *m = bench_cluster(len);
		uint8_t *p = reinterpret_cast<uint8_t *>(m->m_data);
		memset(p, 0x33, len);
		bench_ipv4(p, len, 6, (uint16_t)(r + 2));
		uint8_t *th = p + 20;
		th[0] = 0x04;	// ports 1024 -> 7020
		th[1] = 0x00;
		th[2] = 0x1b;
		th[3] = 0x6c;
		th[4] = (uint8_t)(seq >> 24);
		th[5] = (uint8_t)(seq >> 16);
		th[6] = (uint8_t)(seq >> 8);
		th[7] = (uint8_t)seq;
		memset(th + 8, 0, 4);
		th[11] = 1;
		th[12] = 0x50;
		th[13] = 0x10;
		th[14] = 0x40;
		th[15] = 0x00;
		memset(th + 16, 0, 4);
		seq += kSegmentData;
		uint32_t t0 = insns();
		u_int type = sl_compress_tcp(m, reinterpret_cast<struct ip *>(p), &tx, 1);
		uint32_t d = insns() - t0;
		if (type != (r < 0 ? VJ_TYPE_UNCOMPRESSED_TCP : VJ_TYPE_COMPRESSED_TCP))
			panic("bench: sl_compress_tcp gave type %x", type);
		if (r >= 0 && (r == 0 || d < comp))
			comp = d;
		// The frame as the far end gets it, with the room a receive buffer leaves in front.
		const int n = m->m_len;
		u_char *buf = bench_vj_buf + 256 - 128;
		memcpy(buf, m->m_data, (size_t)n);
		m_freem(m);
		t0 = insns();
		int got = sl_uncompress_tcp(&buf, n, type, &rx);
		d = insns() - t0;
		if (got != len)
			panic("bench: sl_uncompress_tcp gave %d", got);
		if (r >= 0 && (r == 0 || d < uncomp))
			uncomp = d;
	}
	printf("bench: sl_compress_tcp_512 %u\n", comp);
	printf("bench: sl_uncompress_tcp_512 %u\n", uncomp);
}

} // namespace

void
bench_serial(void)
{
	bench_ppp();
	bench_vj();
}
