// SLIP: IPv4 over a serial line framed with END and ESC, with optional TCP/IPv4 header
// compression. Received characters are gathered into frames in the terminal's receive
// context; the unit's soft interrupt writes queued packets to the terminal's output queue
// and hands received frames to IPv4.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/termios.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "net/if.h"
#include "net/if_sl.h"
#include "net/slcompress.h"

// Binds sl units to terminals and carries IPv4 packets both ways. Outbound, sloutput queues a
// packet and slstart posts the soft interrupt, where sl_output_loop compresses and escapes it into
// the terminal's output queue. Inbound, slinput gathers characters in rx_buffer and at END puts
// the buffer on input_queue, from which sl_input_loop decompresses it and passes it to ipintrq. A
// unit has to be cloned before slopen can bind it, and sl_close_line undoes the binding. Terminal
// state is guarded by spltty, and the packet queues shared with the stack by splnet.
KERNEL_BEGIN

ListHead<sl_softc> sl_softc_list;
struct if_cloner sl_cloner = {{nullptr, nullptr}, "sl", 2, sl_unit_clone, sl_unit_destroy};

namespace {

constexpr int IPV4_TOS = 1, IPV4_PROTO = 9;
constexpr int IPPROTO_ICMP_ = 1, IPPROTO_TCP_ = 6;

int32_t
now_seconds()
{
	SplGuard g(splhigh());
	return (int32_t)time.tv_sec;
}

struct timeval
now_tv()
{
	SplGuard g(splhigh());
	return time;
}

// Whether at least a whole second lies between then and now.
bool
second_passed(const struct timeval &then, const struct timeval &now)
{
	// Widened to 64 bits before the multiplication, with the microseconds counted in: from 10.9 s
	// to 11.1 s gives 200000, which is no whole second although tv_sec differs by one.
	int64_t us = ((int64_t)now.tv_sec - then.tv_sec) * 1000000 + (now.tv_usec - then.tv_usec);
	return us >= 1000000;
}

u_char *
rx_base(struct sl_softc *sc)
{
	return reinterpret_cast<u_char *>(sc->rx_buffer->m_extbuf.eb_base) + SL_RX_HEADROOM;
}

void
new_frame(struct sl_softc *sc)
{
	sc->rx_ptr = sc->rx_start = rx_base(sc);
	sc->escape = 0;
}

// A packet-header mbuf with a cluster, or null.
struct mbuf *
get_cluster_packet(int how)
{
	struct mbuf *m = m_gethdr(how, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m_clget(m, how);
	if ((m->m_flags & MB_EXTERNAL) == 0) {
		m_free(m);
		return nullptr;
	}
	return m;
}

int
sl_buffer_init(struct sl_softc *sc)
{
	if (sc->rx_buffer == nullptr) {
		struct mbuf *m = get_cluster_packet(M_WAIT);
		if (m == nullptr)
			return ENOBUFS;
		sc->rx_buffer = m;
	}
	sc->rx_end = reinterpret_cast<u_char *>(sc->rx_buffer->m_extbuf.eb_base) + MCLBYTES;
	new_frame(sc);
	sl_compress_init(&sc->vj);
	return 0;
}

// The frame in the receive buffer becomes a packet and a fresh buffer takes its place.
struct mbuf *
sl_take_packet(struct sl_softc *sc, int len)
{
	// The replacement is had first. If there is none, the old buffer stays with the unit and its
	// frame is given up, so reception goes on. It must not wait, since slinput calls this in
	// receive context. The caller resets rx_ptr with new_frame afterwards.
	struct mbuf *fresh = get_cluster_packet(M_DONTWAIT);
	if (fresh == nullptr)
		return nullptr;
	struct mbuf *m = sc->rx_buffer;
	sc->rx_buffer = fresh;
	sc->rx_end = reinterpret_cast<u_char *>(fresh->m_extbuf.eb_base) + MCLBYTES;
	m->m_data = reinterpret_cast<caddr_t>(sc->rx_start);
	m->m_len = len;
	m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = &sc->interface;
	return m;
}

struct sl_softc *
unit_of(struct tty *tp)
{
	return static_cast<struct sl_softc *>(tp->t_sc);
}

/*
 * Unbinds the line. From the receive path (the abort sequence) it must not sleep, so
 * output is flushed there instead of drained.
 */
void
sl_close_line(struct tty *tp, bool may_sleep)
{
	if (may_sleep)
		(void)ttywflush(tp);
	else
		ttyflush(tp, TTY_FWRITE);
	struct sl_softc *sc = unit_of(tp);
	if (sc == nullptr || sc->line != tp) {
		SplGuard g(spltty());
		tp->t_linesw = linesw[0];
		tp->t_state = 0;
		tp->t_sc = nullptr;
		return;
	}
	// The handler goes before the line is cleared, since slintr panics on a unit without one. With
	// soft_intr null, slstart posts nothing more.
	softintr_disestablish(sc->soft_intr);
	sc->soft_intr = nullptr;
	{
		SplGuard g(splnet());
		if_down(&sc->interface);
		for (struct mbuf *m; (m = ifq_dequeue(&sc->fast_queue)) != nullptr;)
			m_freem(m);
	}
	SplGuard g(spltty());
	tp->t_linesw = linesw[0];
	tp->t_state = 0;
	tp->t_sc = nullptr;
	sc->line = nullptr;
	if (sc->rx_buffer != nullptr) {
		m_freem(sc->rx_buffer);
		sc->rx_buffer = nullptr;
	}
	sc->rx_ptr = sc->rx_start = sc->rx_end = nullptr;
	sc->sl_flags = 0;
	for (struct mbuf *m; (m = ifq_dequeue(&sc->input_queue)) != nullptr;)
		m_freem(m);
	// Nonzero only if slopen replaced the output queue. The queue of the old size is allocated
	// before the big one is freed, so if memory is short the terminal keeps a working queue,
	// merely a larger one.
	if (sc->old_outq_size != 0) {
		struct char_queue q{};
		if (clalloc(&q, sc->old_outq_size, sc->old_outq_quoting) == 0) {
			clfree(&tp->t_outq);
			tp->t_outq = q;
		}
		sc->old_outq_size = 0;
	}
}

}  // namespace

void
slattach(int)
{
	list_init(&sl_softc_list);
	if_clone_attach(&sl_cloner);
}

int
sl_unit_clone(struct if_cloner *ifc, int unit)
{
	auto *sc = static_cast<struct sl_softc *>(malloc(sizeof(struct sl_softc), M_DEVBUF,
	    M_WAITOK | M_ZEROED));
	struct ifnet *ifp = &sc->interface;
	sc->unit = unit;
	snprintf(ifp->if_fullname, sizeof(ifp->if_fullname), "%s%d", ifc->clone_prefix, unit);
	ifp->if_driver_softc = sc;
	ifp->if_stats.ifs_mtu = SL_MTU_DEFAULT;
	ifp->if_status_flags = IFFL_POINTTOPOINT | IFFL_MULTICAST | SL_AUTOCOMP;
	ifp->if_stats.ifs_type = IFT_SLIP;
	ifp->if_op_ioctl = slioctl;
	ifp->if_op_output = sloutput;
	ifp->if_link_type = DLT_SLIP;
	sc->fast_queue.ifq_limit = SL_FAST_QLEN;
	sc->input_queue.ifq_limit = SL_INPUT_QLEN;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpfattach(ifp, DLT_SLIP, SLIP_CAPTURE_HDRLEN);
	// Units go in at the head, so slopen takes the newest free one: with sl0 and sl1 created in
	// that order and both free, sl1 is bound first.
	list_insert_head(&sl_softc_list, sc, &sl_softc::list_link);
	return 0;
}

int
sl_unit_destroy(struct ifnet *ifp)
{
	auto *sc = static_cast<struct sl_softc *>(ifp->if_driver_softc);
	if (sc->line != nullptr)
		return EBUSY;
	list_remove(sc, &sl_softc::list_link);
	bpfdetach(ifp);
	if_detach(ifp);
	free(sc, M_DEVBUF);
	return 0;
}

// Binds the first free unit to the line. The steps that can fail come first: the soft interrupt,
// the receive buffer and the output queue, with the soft interrupt given back if a later one
// fails. Only then is t_sc set, so slinput, which ignores characters while t_sc is null, finds a
// buffer ready.
int
slopen(dev_t, struct tty *tp)
{
	int error = curlwp != nullptr ? lwp_suser(curlwp) : EPERM;
	if (error != 0)
		return error;
	if (tp->t_linesw == &slip_disc)
		return 0;

	struct sl_softc *sc = nullptr;
	for (struct sl_softc *s = list_first(&sl_softc_list); s != nullptr;
	    s = list_next(s, &sl_softc::list_link))
		if (s->line == nullptr) {
			sc = s;
			break;
		}
	if (sc == nullptr)
		return ENXIO;
	sc->soft_intr = softintr_establish(IPL_SOFTNET, slintr, sc);
	if (sc->soft_intr == nullptr)
		return ENOMEM;
	if (sl_buffer_init(sc) != 0) {
		softintr_disestablish(sc->soft_intr);
		sc->soft_intr = nullptr;
		return ENOBUFS;
	}

	// The bigger output queue is had before anything is bound, so a failure leaves the
	// line as it was, old queue included.
	sc->old_outq_size = 0;
	{
		SplGuard g(spltty());
		// SL_OUTQ_SIZE is 2 * 1900 + 2 = 3802, enough for the largest packet with each byte
		// escaped. The old size and quoting are kept for sl_close_line.
		if (tp->t_outq.cq_size < SL_OUTQ_SIZE) {
			struct char_queue q{};
			if (clalloc(&q, SL_OUTQ_SIZE, 0) != 0) {
				softintr_disestablish(sc->soft_intr);
				sc->soft_intr = nullptr;
				return ENOMEM;
			}
			sc->old_outq_size = tp->t_outq.cq_size;
			sc->old_outq_quoting = tp->t_outq.cq_quote != nullptr;
			// Output still queued in the old one is flushed below anyway.
			clfree(&tp->t_outq);
			tp->t_outq = q;
		}
	}

	sc->interface.if_stats.ifs_baudrate = (uint64_t)tp->t_ospeed;
	tp->t_sc = sc;
	sc->line = tp;
	SplGuard g(spltty());
	tp->t_state |= TTS_OPEN | TTS_EXCLUSIVE;
	ttyflush(tp, TTY_FREAD | TTY_FWRITE);
	return 0;
}

int
slclose(struct tty *tp, int)
{
	sl_close_line(tp, true);
	return 0;
}

int
sltioctl(struct tty *tp, u_long cmd, caddr_t data, int, struct proc *)
{
	struct sl_softc *sc = unit_of(tp);
	if (cmd == SLIOCGUNIT && sc != nullptr) {
		*reinterpret_cast<int32_t *>(data) = sc->unit;
		return 0;
	}
	return EPASSTHROUGH;
}

// Takes over the packet on every path: it is either queued or given up, so the caller must not
// touch it after an error.
int
sloutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	auto *sc = static_cast<struct sl_softc *>(ifp->if_driver_softc);
	if (dst->sa_family != AF_INET) {
		printf("%s: af%d not supported\n", ifp->if_fullname, dst->sa_family);
		m_freem(m);
		ifp->if_stats.ifs_no_proto++;
		return EAFNOSUPPORT;
	}
	struct tty *tp = sc->line;
	if (tp == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	if ((tp->t_state & TTS_CARRIER) == 0 && (tp->t_cflag & CLOCAL) == 0) {
		m_freem(m);
		printf("%s: no carrier and not local\n", ifp->if_fullname);
		return EHOSTUNREACH;
	}
	u_char ip[10] = {};
	m_copydata(m, 0, m->m_pkthdr.len < 10 ? m->m_pkthdr.len : 10, ip);
	if ((ifp->if_status_flags & SL_NOICMP) && ip[IPV4_PROTO] == IPPROTO_ICMP_) {
		m_freem(m);
		return ENETRESET;
	}
	struct timeval now = now_tv();
	{
		SplGuard g(spltty());
		// The count is nonzero and the same as at the last call, and no packet has moved for a
		// second: output has stalled, so the line is started again.
		if (sc->out_queue_len != 0 && sc->out_queue_len == tp->t_outq.cq_count &&
		    second_passed(sc->last_packet, now)) {
			sc->out_stalls++;
			(void)slstart(tp);
		}
	}
	{
		SplGuard g(splnet());
		struct ifq *q = (ip[IPV4_TOS] & 0x10) ? &sc->fast_queue : &ifp->if_sendq;
		if (ifq_full(q)) {
			ifq_drop(q, m);
			ifp->if_stats.ifs_out_errors++;
			return ENOBUFS;
		}
		ifq_enqueue(q, m);
		sc->last_packet = now;
	}
	SplGuard g(spltty());
	// A nonzero count means that output is under way and slstart will be called as the queue
	// drains; only an empty queue needs a push from here.
	sc->out_queue_len = tp->t_outq.cq_count;
	if (sc->out_queue_len == 0)
		(void)slstart(tp);
	return 0;
}

int
slstart(struct tty *tp)
{
	// Called in place of ttstart, so the driver runs even on a drained queue: it is what
	// wakes a close waiting in ttywflush once the last character is out.
	if (tp->t_oproc != nullptr)
		(*tp->t_oproc)(tp);
	// With more than 52 characters queued the line has work enough. At 52 or fewer the soft
	// interrupt is posted, so refilling can begin before the line runs dry.
	if (tp->t_outq.cq_count > SL_OUT_RESTART)
		return 0;
	struct sl_softc *sc = unit_of(tp);
	if (sc != nullptr && sc->soft_intr != nullptr)
		softintr_post(sc->soft_intr);
	return 0;
}

int
slinput(int c, struct tty *tp)
{
	tk_nin++;
	struct sl_softc *sc = unit_of(tp);
	if (sc == nullptr)
		return 0;
	// One damaged character spoils the whole frame, but its end is not known yet, so the flag
	// stays until the next END throws the frame away.
	if ((c & TTYIN_ERRORS) || ((tp->t_state & TTS_CARRIER) == 0 && (tp->t_cflag & CLOCAL) == 0)) {
		sc->sl_flags |= SLF_ERROR;
		return 0;
	}
	c &= 0xff;
	struct ifnet *ifp = &sc->interface;
	ifp->if_stats.ifs_in_bytes++;

	if (ifp->if_status_flags & IFFL_DEBUG) {
		// The abort sequence, watched for under IFFL_DEBUG, is three abort characters, each at
		// least a second after the character before it, the third less than 8 seconds after the
		// first. At 10, 12 and 14 the line is closed; at 10, 12 and 18 the difference of 8 clears
		// the count, and 18 counts as a new first. A different character also clears it.
		int32_t now = now_seconds();
		if (c == SL_ABORT_CHAR) {
			if (sc->abort_count != 0 && now - sc->abort_start >= 8)
				sc->abort_count = 0;
			if (now - sc->last_char_time >= 1) {
				if (sc->abort_count++ == 0)
					sc->abort_start = now;
				if (sc->abort_count >= 3) {
					sl_close_line(tp, false);
					return 0;
				}
			}
		} else {
			sc->abort_count = 0;
		}
		sc->last_char_time = now;
	}

	// ESC is not stored but remembered in escape, so db dc on the line becomes c0 in the frame and
	// db dd becomes db. A dc or dd with no ESC before it is plain data.
	switch (c) {
	case SL_ESC_ESC:
		if (sc->escape)
			c = SL_ESC;
		break;
	case SL_ESC_END:
		if (sc->escape)
			c = SL_END;
		break;
	case SL_ESC:
		sc->escape = 1;
		return 0;
	case SL_END: {
		int len = (int)(sc->rx_ptr - sc->rx_start);
		// Every frame thrown away is reported to the decompressor ahead of the next one,
		// so no header is rebuilt from a state that missed a packet.
		if (sc->sl_flags & SLF_ERROR) {
			sc->sl_flags = (sc->sl_flags & ~SLF_ERROR) | SLF_LOST;
		} else if (len >= 3) {
			struct mbuf *m = sl_take_packet(sc, len);
			if (m == nullptr) {
				ifp->if_stats.ifs_in_errors++;
				sc->sl_flags |= SLF_LOST;
			} else if (ifq_full(&sc->input_queue)) {
				ifq_drop(&sc->input_queue, m);
				ifp->if_stats.ifs_in_errors++;
				sc->sl_flags |= SLF_LOST;
			} else {
				if (sc->sl_flags & SLF_LOST) {
					// The mark travels with the packet because the decompressor runs later, in the
					// soft interrupt, and must learn of the gap just before this frame.
					m->m_flags |= MB_LINK_MARK;
					sc->sl_flags &= ~SLF_LOST;
				}
				ifq_enqueue(&sc->input_queue, m);
				softintr_post(sc->soft_intr);
			}
		}
		new_frame(sc);
		return 0;
	}
	}
	if (sc->rx_ptr < sc->rx_end) {
		*sc->rx_ptr++ = (u_char)c;
		sc->escape = 0;
	} else {
		// A frame that fills the buffer exactly still fits. One more byte marks it bad and rewinds
		// the pointer, so the rest of an overlong frame has somewhere to go until END discards it.
		sc->sl_flags |= SLF_ERROR;
		ifp->if_stats.ifs_in_errors++;
		new_frame(sc);
	}
	return 0;
}

namespace {

// The unit's queued packets onto the line while it has room for a whole one.
void
sl_output_loop(struct sl_softc *sc, struct tty *tp)
{
	struct ifnet *ifp = &sc->interface;
	for (;;) {
		{
			SplGuard g(spltty());
			// Room for the worst case, each byte escaped plus an END on either side: the default
			// MTU of 296 needs 2 * 296 + 2 = 594 free characters. Tested before the dequeue, so a
			// packet without room stays in its queue.
			if (tp->t_outq.cq_size - tp->t_outq.cq_count < 2 * (int)ifp->if_stats.ifs_mtu + 2)
				return;
		}
		struct mbuf *m;
		{
			SplGuard g(splnet());
			m = ifq_dequeue(&sc->fast_queue);
			if (m != nullptr)
				ifp->if_stats.ifs_out_mcasts++;
			else
				m = ifq_dequeue(&ifp->if_sendq);
		}
		if (m == nullptr)
			return;

		// Copied before compression, which alters the header in place. The capture gets the full
		// packet beside the first bytes as sent; a failed copy costs only the capture.
		struct mbuf *copy = nullptr;
		if (ifp->if_capture != nullptr)
			copy = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		u_char *ip = reinterpret_cast<u_char *>(m->m_data);
		if (m->m_len >= 20 && ip[IPV4_PROTO] == IPPROTO_TCP_ &&
		    (ifp->if_status_flags & SL_COMPRESS)) {
			// The type goes into the first byte of what is sent: the compressed
			// header starts further in than the old one.
			u_int type = sl_compress_tcp(m, reinterpret_cast<struct ip *>(ip), &sc->vj, 1);
			*reinterpret_cast<u_char *>(m->m_data) |= (u_char)type;
		}
		if (copy != nullptr) {
			u_char chdr[SL_CHDR_LEN] = {};
			int n = m->m_len < SL_CHDR_LEN ? m->m_len : SL_CHDR_LEN;
			memcpy(chdr, m->m_data, n);
			bpf_mtap_sl_out(ifp->if_capture, chdr, copy);
		}
		sc->last_packet = now_tv();

		SplGuard g(spltty());
		if (tp->t_outq.cq_count == 0) {
			// A leading END ends whatever line noise came before.
			(void)putc(SL_END, &tp->t_outq);
			ifp->if_stats.ifs_out_bytes++;
		}
		while (m != nullptr) {
			u_char *cp = reinterpret_cast<u_char *>(m->m_data);
			u_char *ep = cp + m->m_len;
			while (cp < ep) {
				// Runs of ordinary bytes go out in one b_to_q call, END and ESC as pairs: 45 c0 db
				// is written as 45, db dc, db dd.
				u_char *bp = cp;
				while (cp < ep && *cp != SL_END && *cp != SL_ESC)
					cp++;
				if (cp > bp) {
					if (b_to_q(bp, (int)(cp - bp), &tp->t_outq) != 0)
						break;
					ifp->if_stats.ifs_out_bytes += (uint64_t)(cp - bp);
				}
				if (cp < ep) {
					if (putc(SL_ESC, &tp->t_outq) != 0)
						break;
					if (putc(*cp == SL_ESC ? SL_ESC_ESC : SL_ESC_END, &tp->t_outq) != 0) {
						(void)unputc(&tp->t_outq);
						break;
					}
					ifp->if_stats.ifs_out_bytes += 2;
					cp++;
				}
			}
			m = m_free(m);
		}
		if (putc(SL_END, &tp->t_outq) != 0) {
			// Out of room: the frame is cut short and the peer drops it.
			(void)unputc(&tp->t_outq);
			(void)putc(SL_END, &tp->t_outq);
			ifp->if_stats.ifs_collisions++;
		} else {
			ifp->if_stats.ifs_out_bytes++;
			ifp->if_stats.ifs_out_packets++;
		}
		if (tp->t_oproc != nullptr)
			(*tp->t_oproc)(tp);
	}
}

// A packet short enough for a plain header mbuf leaves its cluster.
struct mbuf *
sl_shrink(struct mbuf *m)
{
	if (m->m_pkthdr.len >= MHLEN)
		return m;
	// Small packets would otherwise hold a whole cluster while they are queued. Without a spare
	// mbuf the original is passed on unchanged.
	struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return m;
	m_move_pkthdr(n, m);
	memcpy(n->m_data, m->m_data, m->m_len);
	n->m_len = m->m_len;
	m_free(m);
	return n;
}

void
sl_input_loop(struct sl_softc *sc, struct tty *tp)
{
	struct ifnet *ifp = &sc->interface;
	for (;;) {
		struct mbuf *m;
		{
			SplGuard g(spltty());
			m = ifq_dequeue(&sc->input_queue);
		}
		if (m == nullptr)
			return;
		// Tells the decompressor of the gap before it sees this frame, and clears the mark so that
		// IPv4 does not get it.
		if (m->m_flags & MB_LINK_MARK) {
			m->m_flags &= ~MB_LINK_MARK;
			u_char *none = nullptr;
			(void)sl_uncompress_tcp(&none, 0, VJ_TYPE_ERROR, &sc->vj);
		}
		u_char chdr[SL_CHDR_LEN] = {};
		if (ifp->if_capture != nullptr)
			memcpy(chdr, m->m_data, m->m_len < SL_CHDR_LEN ? m->m_len : SL_CHDR_LEN);

		u_char *cp = reinterpret_cast<u_char *>(m->m_data);
		int len = m->m_len;
		u_int type = VJ_TYPE_IP;
		// The high nibble tells the frame type. Plain IPv4 has 4 there and skips decompression;
		// the top bit marks a compressed header; an uncompressed TCP header carries its type over
		// the version bits, so a first byte of 0x75 is masked back to 0x45.
		u_int c = *cp & 0xf0;
		if (c != VJ_TYPE_IP) {
			if (c & 0x80) {
				type = VJ_TYPE_COMPRESSED_TCP;
			} else if (c == VJ_TYPE_UNCOMPRESSED_TCP) {
				*cp &= 0x4f;
				type = VJ_TYPE_UNCOMPRESSED_TCP;
			}
			// Other nibbles reach the decompressor as they are and are refused there.
			else
				type = c;
			if (ifp->if_status_flags & SL_COMPRESS) {
				len = sl_uncompress_tcp(&cp, len, type, &sc->vj);
				if (len <= 0) {
					m_freem(m);
					continue;
				}
			} else if ((ifp->if_status_flags & SL_AUTOCOMP) &&
			    type == VJ_TYPE_UNCOMPRESSED_TCP && len >= 40) {
				len = sl_uncompress_tcp(&cp, len, type, &sc->vj);
				if (len <= 0) {
					m_freem(m);
					continue;
				}
				// Set only after a frame has come through the decompressor. The same flag makes
				// sl_output_loop compress, so the peer's first use turns compression on in both
				// directions.
				ifp->if_status_flags |= SL_COMPRESS;
			} else {
				m_freem(m);
				continue;
			}
		}
		// The decompressor may have moved cp back into the headroom, so the start and both lengths
		// are set anew.
		m->m_data = reinterpret_cast<caddr_t>(cp);
		m->m_len = m->m_pkthdr.len = len;
		if (ifp->if_capture != nullptr) {
			bpf_mtap_sl_in(ifp->if_capture, chdr, &m);
			if (m == nullptr)
				continue;
		}
		m = sl_shrink(m);
		ifp->if_stats.ifs_in_packets++;
		sc->last_packet = now_tv();
		SplGuard g(splnet());
		if (ifq_full(&ipintrq)) {
			ifq_drop(&ipintrq, m);
			ifp->if_stats.ifs_in_errors++;
			ifp->if_stats.ifs_in_drops++;
		} else {
			ifq_enqueue(&ipintrq, m);
			schednetisr(NETISR_IP);
		}
	}
}

}  // namespace

void
slintr(void *arg)
{
	auto *sc = static_cast<struct sl_softc *>(arg);
	struct tty *tp = sc->line;
	if (tp == nullptr)
		panic("tp != NULL");
	sl_output_loop(sc, tp);
	sl_input_loop(sc, tp);
}

int
slioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	SplGuard g(splnet());
	switch (cmd) {
	case SIOCSIFADDR: {
		auto *ifa = static_cast<struct ifaddr *>(data);
		if (ifa->ifa_addr->sa_family != AF_INET)
			return EAFNOSUPPORT;
		ifp->if_status_flags |= IFFL_UP;
		return 0;
	}
	case IFIOC_SET_DSTADDR: {
		auto *ifa = static_cast<struct ifaddr *>(data);
		return ifa->ifa_addr->sa_family == AF_INET ? 0 : EAFNOSUPPORT;
	}
	case IFIOC_SET_MTU: {
		auto *ifr = static_cast<struct if_request *>(data);
		int mtu = ifr->ifr_u.ifru_value;
		// The upper limit keeps the worst-case frame within the 3802 characters of the output
		// queue; in a queue of that size sl_output_loop would never find room for more.
		if (mtu < SL_MTU_MIN || mtu > SL_MTU_MAX)
			return EINVAL;
		ifp->if_stats.ifs_mtu = (uint32_t)mtu;
		return 0;
	}
	case IFIOC_GET_MTU: {
		auto *ifr = static_cast<struct if_request *>(data);
		ifr->ifr_u.ifru_value = (int32_t)ifp->if_stats.ifs_mtu;
		return 0;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		auto *ifr = static_cast<struct if_request *>(data);
		if (ifr == nullptr || ifr->ifr_u.ifru_addr.sa_family != AF_INET)
			return EAFNOSUPPORT;
		return 0;
	}
	default:
		return EINVAL;
	}
}

KERNEL_END
