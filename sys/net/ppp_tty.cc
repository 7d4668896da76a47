// PPP's asynchronous line discipline (number 5): RFC 1662 framing over a terminal line
// (flag 0x7e, escape 0x7d, the transmit and receive maps, FCS-16), the daemon's reads,
// writes and terminal requests, and the two requests of synchronous devices.
#include "kern/systm.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/termios.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "net/if.h"
#include "net/if_ppp.h"

// Turns a terminal line into a PPP link. pppopen ties a unit and a tty together through tp->t_sc
// and sc->line, and unit_of accepts the pair only while both agree. Going out, ppp_async_output
// takes packets from ppp_dequeue and escapes them into t_outq; when the queue fills, pppstart or a
// one-tick timer gets it going again. Coming in, pppinput builds a frame byte by byte in a
// preallocated mbuf chain and hands it to ppppktin at the closing flag. Synchronous devices
// exchange whole frames through ppp_frame_output and ppp_frame_input instead.
KERNEL_BEGIN

namespace {

constexpr u_char PPP_FLAG = 0x7e, PPP_ESCAPE = 0x7d, PPP_TRANS = 0x20;
// No new packet is started once 400 characters are queued; below 100, pppstart asks for more even
// with the retry timer pending.
constexpr int PPP_HIWAT = 400, PPP_LOWAT = 100;
constexpr int TTIPRI = 25;

struct FcsTable {
	uint16_t t[256];
};
// Entry b is the CRC remainder of the single byte b, low bit first: for b = 1 the first step gives
// 0x8408 and the other seven end at 0x1189.
constexpr FcsTable
make_fcs_table()
{
	FcsTable f{};
	for (int b = 0; b < 256; b++) {
		uint16_t v = (uint16_t)b;
		for (int i = 0; i < 8; i++)
			v = (v & 1) ? (uint16_t)((v >> 1) ^ 0x8408) : (uint16_t)(v >> 1);
		f.t[b] = v;
	}
	return f;
}
constexpr FcsTable fcstab = make_fcs_table();

// Null also when the unit has moved to another line: t_sc may still point at it then, but sc->line
// no longer points back.
struct ppp_softc *
unit_of(struct tty *tp)
{
	auto *sc = static_cast<struct ppp_softc *>(tp->t_sc);
	return sc != nullptr && sc->line == tp ? sc : nullptr;
}

bool
escape_p(const struct ppp_softc *sc, u_char c)
{
	// One bit per character in eight 32-bit words: 0x7e is word 3, bit 30.
	return (sc->async_map[c >> 5] & (1u << (c & 0x1f))) != 0;
}

int
privileged(struct proc *p)
{
	if (p == nullptr || p->p_cred == nullptr)
		return EPERM;
	return suser(p->p_cred->pc_ucred, &p->p_acflag);
}

// Buffer space of the receive chain: MRU + header + FCS.
void
ppp_fill_input_chain(struct ppp_softc *sc)
{
	// For an MRU of 1500 that is 1500 + 4 + 2 = 1506 bytes. Buffers already in the chain count by
	// capacity, not by what they hold.
	int len = sc->mru + PPP_HDRLEN + 2;
	struct mbuf **mpp = &sc->in_chain;
	for (struct mbuf *m; (m = *mpp) != nullptr; mpp = &m->m_next)
		len -= (m->m_flags & MB_EXTERNAL) ? MCLBYTES : (m->m_flags & M_PKTHDR) ? MHLEN : MLEN;
	while (len > 0) {
		// Each new buffer gets a packet header, since any of them can become the first of a later
		// frame once the frame before it is cut off.
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			break;
		m_clget(m, M_DONTWAIT);
		len -= (m->m_flags & MB_EXTERNAL) ? MCLBYTES : MHLEN;
		*mpp = m;
		mpp = &m->m_next;
	}
}

void
ppp_dump_bytes(const u_char *b, int n)
{
	char buf[388];
	char *bp = buf;
	static const char digits[] = "0123456789abcdef";
	for (; n > 0; n--) {
		if (bp >= buf + sizeof(buf) - 3) {
			*bp++ = '>';
			break;
		}
		*bp++ = digits[*b >> 4];
		*bp++ = digits[*b++ & 0xf];
		*bp++ = ' ';
	}
	*bp = 0;
	printf("%s\n", buf);
}

void
ppp_rawin_log(struct ppp_softc *sc, int c)
{
	constexpr int RING = sizeof(sc->rawin.buf);
	if (c >= 0) {
		sc->rawin.buf[sc->rawin_start++] = (uint8_t)c;
		if (sc->rawin.count < RING)
			sc->rawin.count++;
	}
	// Prints a full buffer, or on c < 0 the part collected so far. The position returns to 0
	// either way, so the next store above stays inside the buffer.
	if (sc->rawin_start >= RING || (c < 0 && sc->rawin.count > 0)) {
		if (sc->flags & (PPPF_LOG_FLUSH | PPPF_LOG_RAW)) {
			printf("%s input: ", sc->interface.if_fullname);
			ppp_dump_bytes(sc->rawin.buf, sc->rawin_start);
		}
		if (c < 0)
			sc->rawin.count = 0;
		sc->rawin_start = 0;
	}
}

void
ppp_async_release(struct ppp_softc *sc)
{
	bpf_change_type(&sc->interface, 0, 0);
	SplGuard g(spltty());
	m_freem(sc->out_packet);
	sc->out_packet = nullptr;
	m_freem(sc->in_chain);
	sc->in_chain = sc->in_current = nullptr;
	// The callout holds sc as its argument, so it is stopped before the unit is given back.
	if (sc->flags & PPPF_TIMER_SET) {
		callout_stop(&sc->timer);
		sc->flags &= ~PPPF_TIMER_SET;
	}
}

// Puts a 0 on t_canq for the waiting packet, which makes the line look readable; pppread takes one
// off for each packet it returns.
void
ppp_async_notify(struct ppp_softc *sc)
{
	struct tty *tp = sc->line;
	SplGuard g(spltty());
	(void)putc(0, &tp->t_canq);
	ttwakeup(tp);
}

void
ppp_retry_timer(void *arg)
{
	auto *sc = static_cast<struct ppp_softc *>(arg);
	SplGuard g(spltty());
	sc->flags &= ~PPPF_TIMER_SET;
	if (sc->line != nullptr)
		(void)pppstart(sc->line);
}

// Whole frames to a synchronous device, which takes each on success.
void
ppp_frame_output(struct ppp_softc *sc)
{
	struct tty *tp = sc->line;
	for (;;) {
		struct mbuf *m = sc->out_packet;
		if (m == nullptr && (m = ppp_dequeue(sc)) == nullptr)
			return;
		// The frame stays in out_packet until the device accepts it, so a refused one is offered
		// again on the next call.
		sc->out_packet = m;
		// Measured before the call, because the mbufs belong to the device after success.
		int len = 0;
		for (struct mbuf *n = m; n != nullptr; n = n->m_next)
			len += n->m_len;
		const struct cdevsw *cd = cdevsw_lookup(tp->t_dev);
		if (cd == nullptr || cd->d_ioctl == nullptr ||
		    cd->d_ioctl(tp->t_dev, PPPIOCSYNCFRAMEOUT, reinterpret_cast<caddr_t>(&m), 0,
		    curlwp) != 0)
			return;
		sc->stats.bytes_out += (uint32_t)len;
		sc->out_packet = nullptr;
	}
}

void
ppp_async_output(struct ppp_softc *sc)
{
	struct tty *tp = sc->line;
	if (tp == nullptr)
		return;
	if (sc->flags & PPPF_SYNC) {
		ppp_frame_output(sc);
		return;
	}
	bool idle = false;
	while (tp->t_outq.cq_count < PPP_HIWAT) {
		struct mbuf *m = sc->out_packet;
		if (m == nullptr) {
			m = ppp_dequeue(sc);
			if (m == nullptr) {
				idle = true;
				break;
			}
			// A flag first on an idle line ends whatever noise came before.
			if (tp->t_outq.cq_count == 0) {
				sc->stats.bytes_out++;
				(void)putc(PPP_FLAG, &tp->t_outq);
			}
			// Covers the whole mbuf up front. A packet resumed from out_packet skips this, since
			// out_fcs already includes the bytes not yet sent.
			sc->out_fcs = ppp_fcs16(PPP_INITFCS, reinterpret_cast<u_char *>(m->m_data),
			    m->m_len);
		}
		bool done = false;
		for (;;) {
			u_char *start = reinterpret_cast<u_char *>(m->m_data);
			int len = m->m_len;
			u_char *stop = start + len;
			while (len > 0) {
				u_char *cp = start;
				while (cp < stop && !escape_p(sc, *cp))
					cp++;
				int n = (int)(cp - start);
				if (n != 0) {
					int ndone = n - b_to_q(start, n, &tp->t_outq);
					len -= ndone;
					start += ndone;
					sc->stats.bytes_out += (uint32_t)ndone;
					if (ndone < n)
						break;
				}
				if (len != 0) {
					// An escape pair goes out whole: if the second character does not fit, the
					// escape is taken back, and spltty keeps the driver from sending it in
					// between.
					SplGuard g(spltty());
					if (putc(PPP_ESCAPE, &tp->t_outq) != 0)
						break;
					if (putc(*start ^ PPP_TRANS, &tp->t_outq) != 0) {
						(void)unputc(&tp->t_outq);
						break;
					}
					sc->stats.bytes_out += 2;
					start++;
					len--;
				}
			}
			done = len == 0;
			if (done && m->m_next == nullptr) {
				u_char endseq[5];
				u_char *q = endseq;
				// The complement goes out low byte first. With both bytes escaped, the trailer and
				// its flag fill the five bytes of endseq.
				uint16_t fcs = (uint16_t)~sc->out_fcs;
				const u_char tb[2] = {(u_char)fcs, (u_char)(fcs >> 8)};
				for (u_char c : tb) {
					if (escape_p(sc, c)) {
						*q++ = PPP_ESCAPE;
						*q++ = c ^ PPP_TRANS;
					} else {
						*q++ = c;
					}
				}
				*q++ = PPP_FLAG;
				// The trailer goes whole or not at all.
				SplGuard g(spltty());
				for (u_char *p = endseq; p < q; p++)
					if (putc(*p, &tp->t_outq) != 0) {
						done = false;
						for (u_char *r = endseq; r < p; r++)
							(void)unputc(&tp->t_outq);
						break;
					}
				if (done)
					sc->stats.bytes_out += (uint32_t)(q - endseq);
			}
			if (!done) {
				// Keeps the unsent rest for the next call. If only the trailer failed, the length
				// is 0 and that call goes straight to the trailer.
				m->m_data = reinterpret_cast<caddr_t>(start);
				m->m_len = len;
				break;
			}
			m = m_free(m);
			if (m == nullptr)
				break;
			sc->out_fcs = ppp_fcs16(sc->out_fcs, reinterpret_cast<u_char *>(m->m_data),
			    m->m_len);
		}
		sc->out_packet = m;
		if (m != nullptr)
			break;
	}
	SplGuard g(spltty());
	(void)pppstart(tp);
	// Keeps output going where the driver does not call the start routine as its
	// queue drains.
	if (!idle && (sc->flags & PPPF_TIMER_SET) == 0) {
		callout_reset(&sc->timer, 1, ppp_retry_timer, sc);
		sc->flags |= PPPF_TIMER_SET;
	}
}

// Gives up the current frame: pppinput then drops characters until the next flag. The test of
// PPPF_FLUSHING counts one error per frame, however many bad characters follow.
void
flush_input(struct ppp_softc *sc, int c)
{
	if ((sc->flags & PPPF_FLUSHING) == 0) {
		SplGuard g(spltty());
		sc->interface.if_stats.ifs_in_errors++;
		sc->stats.errors_in++;
		sc->flags |= PPPF_FLUSHING;
		if (sc->flags & PPPF_LOG_FLUSH)
			ppp_rawin_log(sc, c);
	}
}

void
reset_buffer(struct mbuf *m)
{
	m->m_data = m_area(m);
	m->m_len = 0;
}

}  // namespace

uint16_t
ppp_fcs16(uint16_t fcs, const u_char *cp, int len)
{
	// Starting from 0xffff, the byte 0xff selects entry 0, which is 0, and leaves 0x00ff.
	while (len-- > 0)
		fcs = (uint16_t)((fcs >> 8) ^ fcstab.t[(fcs ^ *cp++) & 0xff]);
	return fcs;
}

int
pppopen(dev_t, struct tty *tp)
{
	int error = curlwp != nullptr ? lwp_suser(curlwp) : EPERM;
	if (error != 0)
		return error;
	SplGuard g(spltty());
	if (tp->t_linesw == &ppp_disc && unit_of(tp) != nullptr)
		return 0;
	struct ppp_softc *sc = pppalloc(curlwp->l_proc->p_pid);
	if (sc == nullptr)
		return ENXIO;
	// A previous user of the unit lets go of its buffers and timer first; the setup below
	// overwrites the pointers to them.
	if (sc->relinquish_hook != nullptr)
		sc->relinquish_hook(sc);
	bpf_change_type(&sc->interface, DLT_PPP_SERIAL, PPP_HDRLEN);
	// Escapes 0x00 to 0x1f through word 0, and 0x7d and 0x7e through bits 29 and 30 of word 3.
	static const uint32_t default_map[8] = {0xffffffff, 0, 0, 0x60000000, 0, 0, 0, 0};
	memcpy(sc->async_map, default_map, sizeof(sc->async_map));
	sc->rx_async_map = 0;
	sc->start_hook = ppp_async_output;
	sc->ctl_hook = ppp_async_notify;
	sc->relinquish_hook = ppp_async_release;
	sc->in_len = 0;
	sc->in_chain = sc->in_current = nullptr;
	sc->out_packet = nullptr;
	sc->line = tp;
	ppp_fill_input_chain(sc);
	sc->interface.if_status_flags |= IFFL_RUNNING;
	sc->interface.if_stats.ifs_baudrate = (uint64_t)tp->t_ospeed;
	tp->t_sc = sc;
	ttyflush(tp, TTY_FREAD | TTY_FWRITE);
	return 0;
}

int
pppclose(struct tty *tp, int)
{
	SplGuard g(spltty());
	ttyflush(tp, TTY_FREAD | TTY_FWRITE);
	tp->t_linesw = linesw[0];
	// Looked up before t_sc is cleared. If the unit has gone to another line this is null, and
	// that line keeps it.
	struct ppp_softc *sc = unit_of(tp);
	tp->t_sc = nullptr;
	if (sc != nullptr) {
		ppp_async_release(sc);
		pppdealloc(sc);
	}
	return 0;
}

int
pppread(struct tty *tp, struct uio *uio, int flag)
{
	struct ppp_softc *sc = static_cast<struct ppp_softc *>(tp->t_sc);
	if (sc == nullptr)
		return 0;
	struct mbuf *m0;
	{
		SplGuard g(spltty());
		for (;;) {
			if (tp != sc->line || tp->t_linesw != &ppp_disc)
				return 0;
			if (sc->daemon_queue.ifq_count > 0)
				break;
			if ((tp->t_state & TTS_CARRIER) == 0 && (tp->t_cflag & CLOCAL) == 0 &&
			    (tp->t_state & TTS_OPEN))
				return 0;
			if ((tp->t_state & TTS_ASYNC) || (flag & IO_NDELAY))
				return EWOULDBLOCK;
			int error = tsleep(&tp->t_rawq, TTIPRI | PCATCH, "ttyin", 0);
			if (error != 0)
				return error;
			// After the sleep the line may have another unit or none.
			if (tp->t_sc != sc)
				return 0;
		}
		(void)getc(&tp->t_canq);
		SplGuard n(splnet());
		m0 = ifq_dequeue(&sc->daemon_queue);
	}
	int error = 0;
	// One read takes one packet; what does not fit the user's buffer is freed with the chain
	// below.
	for (struct mbuf *m = m0; m != nullptr && uio->uio_resid > 0; m = m->m_next)
		if ((error = uiomove(m->m_data, (size_t)m->m_len, uio)) != 0)
			break;
	m_freem(m0);
	return error;
}

int
pppwrite(struct tty *tp, struct uio *uio, int)
{
	if ((tp->t_state & TTS_CARRIER) == 0 && (tp->t_cflag & CLOCAL) == 0)
		return 0;
	if (tp->t_linesw != &ppp_disc)
		return EINVAL;
	struct ppp_softc *sc = unit_of(tp);
	if (sc == nullptr)
		return EIO;
	// With an MTU of 1500, writes of 4 to 1504 bytes are accepted, the 4-byte PPP header included.
	if (uio->uio_resid < PPP_HDRLEN || uio->uio_resid > sc->interface.if_stats.ifs_mtu + PPP_HDRLEN)
		return EMSGSIZE;
	struct mbuf *m0 = nullptr, **mp = &m0;
	int total = 0;
	while (uio->uio_resid > 0) {
		struct mbuf *m = m0 == nullptr ? m_gethdr(M_WAIT, MT_DATA) : m_get(M_WAIT, MT_DATA);
		if (m == nullptr) {
			m_freem(m0);
			return ENOBUFS;
		}
		*mp = m;
		// The mbuf is already linked in at this point, so m_freem(m0) after a failed copy releases
		// it too.
		mp = &m->m_next;
		m->m_len = 0;
		if (uio->uio_resid >= 1024)
			m_clget(m, M_DONTWAIT);
		int len = m_trailingspace(m);
		if (len > (int)uio->uio_resid)
			len = (int)uio->uio_resid;
		int error = uiomove(m->m_data, (size_t)len, uio);
		if (error != 0) {
			m_freem(m0);
			return error;
		}
		m->m_len = len;
		total += len;
	}
	// After the copies (which may sleep) the line may have lost its unit.
	if (unit_of(tp) != sc) {
		m_freem(m0);
		return EIO;
	}
	struct sockaddr dst{};
	dst.sa_len = sizeof(dst);
	dst.sa_family = AF_UNSPEC;
	struct mbuf *m = m0;
	while (m != nullptr && m->m_len < PPP_HDRLEN)
		m = m->m_next;
	if (m0->m_len < PPP_HDRLEN && (m0 = m_pullup(m0, PPP_HDRLEN)) == nullptr)
		return ENOBUFS;
	// The PPP header travels in the address, not in the packet: it is passed in sa_data under
	// AF_UNSPEC and then cut from the data.
	memcpy(dst.sa_data, m0->m_data, PPP_HDRLEN);
	m0->m_data += PPP_HDRLEN;
	m0->m_len -= PPP_HDRLEN;
	m0->m_pkthdr.len = total - PPP_HDRLEN;
	return sc->interface.if_op_output(&sc->interface, m0, &dst, nullptr);
}

int
ppptioctl(struct tty *tp, u_long cmd, caddr_t data, int flag, struct proc *p)
{
	struct ppp_softc *sc = unit_of(tp);
	if (sc == nullptr)
		return EPASSTHROUGH;
	int error = 0;
	switch (cmd) {
	case PPPIOCSASYNCMAP:
		if ((error = privileged(p)) != 0)
			return error;
		// Sets only the word for 0x00 to 0x1f; the other seven keep their values.
		sc->async_map[0] = *reinterpret_cast<uint32_t *>(data);
		return 0;
	case PPPIOCGASYNCMAP:
		*reinterpret_cast<uint32_t *>(data) = sc->async_map[0];
		return 0;
	case PPPIOCSRASYNCMAP:
		if ((error = privileged(p)) != 0)
			return error;
		sc->rx_async_map = *reinterpret_cast<uint32_t *>(data);
		return 0;
	case PPPIOCGRASYNCMAP:
		*reinterpret_cast<uint32_t *>(data) = sc->rx_async_map;
		return 0;
	case PPPIOCSXASYNCMAP: {
		if ((error = privileged(p)) != 0)
			return error;
		SplGuard g(spltty());
		memcpy(sc->async_map, data, sizeof(sc->async_map));
		// Corrects choices that would break the framing. Escaping 0x20 to 0x3f would put control
		// characters on the line, and escaping 0x5e would send 0x7e, a flag; 0x7d and 0x7e
		// themselves must stay escaped.
		sc->async_map[1] = 0;
		sc->async_map[2] &= ~0x40000000u;
		sc->async_map[3] |= 0x60000000u;
		return 0;
	}
	case PPPIOCGXASYNCMAP:
		memcpy(data, sc->async_map, sizeof(sc->async_map));
		return 0;
	default:
		// Frame input (0x80047445) is no user request: it passes on like any unknown one.
		error = pppioctl(sc, cmd, data, flag, p);
		// A larger MRU needs more receive space than the chain was filled for.
		if (error == 0 && cmd == PPPIOCSMRU)
			ppp_fill_input_chain(sc);
		return error;
	}
}

int
pppstart(struct tty *tp)
{
	if (tp->t_oproc != nullptr)
		(*tp->t_oproc)(tp);
	struct ppp_softc *sc = unit_of(tp);
	// Asks for more output when the queue is low, or when no retry timer is pending to do it
	// later.
	if (sc != nullptr && (tp->t_outq.cq_count < PPP_LOWAT || (sc->flags & PPPF_TIMER_SET) == 0) &&
	    tty_connected(tp))
		ppp_restart(sc);
	return 0;
}

int
pppinput(int c, struct tty *tp)
{
	struct ppp_softc *sc = unit_of(tp);
	if (sc == nullptr)
		return 0;
	tk_nin++;
	sc->stats.bytes_in++;
	struct ifnet *ifp = &sc->interface;

	if (c & TTYIN_FRAMING) {
		if (sc->flags & PPPF_DEBUG)
			printf("%s: bad char %x\n", ifp->if_fullname, c);
		flush_input(sc, c & 0xff);
		return 0;
	}
	c &= 0xff;

	if (tp->t_iflag & IXON) {
		// 0xff in a control slot means the character is disabled, so a received 0xff, which is
		// also the PPP address byte, is not taken for STOP.
		if (c == tp->t_cc[VSTOP] && tp->t_cc[VSTOP] != 0xff) {
			if ((tp->t_state & TTS_STOPPED) == 0) {
				tp->t_state |= TTS_STOPPED;
				const struct cdevsw *cd = cdevsw_lookup(tp->t_dev);
				if (cd != nullptr && cd->d_stop != nullptr)
					cd->d_stop(tp, 0);
			}
			return 0;
		}
		if (c == tp->t_cc[VSTART] && tp->t_cc[VSTART] != 0xff) {
			tp->t_state &= ~TTS_STOPPED;
			if (tp->t_oproc != nullptr)
				(*tp->t_oproc)(tp);
			return 0;
		}
	}

	{
		SplGuard g(spltty());
		sc->flags |= (c & 0x80) ? PPPF_RCV_B7_1 : PPPF_RCV_B7_0;
		sc->flags |= (__builtin_popcount((unsigned)c) & 1) ? PPPF_RCV_ODD : PPPF_RCV_EVEN;
	}
	ppp_rawin_log(sc, c);

	if (c == PPP_FLAG) {
		int ilen = sc->in_len;
		sc->in_len = 0;
		if ((sc->flags & PPPF_LOG_RAW) && sc->rawin.count > 0)
			ppp_rawin_log(sc, -1);
		// A flag right after an escape aborts the frame. For an intact frame, the sum run over the
		// data and its FCS comes to PPP_GOODFCS.
		if ((sc->flags & (PPPF_FLUSHING | PPPF_ESCAPED)) ||
		    (ilen > 0 && sc->in_fcs != PPP_GOODFCS)) {
			SplGuard g(spltty());
			// Remembered until the next good frame, with which ppppktin is told of the loss.
			sc->flags |= PPPF_PKT_LOST;
			if ((sc->flags & (PPPF_FLUSHING | PPPF_ESCAPED)) == 0) {
				if (sc->flags & PPPF_DEBUG)
					printf("%s: bad fcs %x\n", ifp->if_fullname, sc->in_fcs);
				ifp->if_stats.ifs_in_errors++;
				sc->stats.errors_in++;
			} else {
				sc->flags &= ~(PPPF_FLUSHING | PPPF_ESCAPED);
			}
			return 0;
		}
		if (ilen < PPP_HDRLEN + 2) {
			// Length 0 is just two flags in a row and counts as no error.
			if (ilen != 0) {
				if (sc->flags & PPPF_DEBUG)
					printf("%s: too short (%d)\n", ifp->if_fullname, ilen);
				SplGuard g(spltty());
				ifp->if_stats.ifs_in_errors++;
				sc->stats.errors_in++;
				sc->flags |= PPPF_PKT_LOST;
			}
			return 0;
		}
		// The FCS leaves the stored data.
		ilen -= 2;
		// The two FCS bytes may lie in two mbufs. If the last one held a single byte it is now
		// empty, and the other byte comes off the mbuf before it; the minimum of 6 bytes
		// guarantees that there is one.
		if (--sc->in_current->m_len == 0) {
			struct mbuf *m = sc->in_chain;
			while (m->m_next != sc->in_current)
				m = m->m_next;
			sc->in_current = m;
		}
		sc->in_current->m_len--;
		struct mbuf *m = sc->in_chain;
		// Cuts the chain after the frame; the unused rest, an emptied mbuf included, serves the
		// next frame.
		sc->in_chain = sc->in_current->m_next;
		sc->in_current->m_next = nullptr;
		m->m_pkthdr.len = ilen;
		m->m_pkthdr.rcvif = ifp;
		int lost = (sc->flags & PPPF_PKT_LOST) != 0;
		ppppktin(sc, m, lost);
		if (lost) {
			SplGuard g(spltty());
			sc->flags &= ~PPPF_PKT_LOST;
		}
		ppp_fill_input_chain(sc);
		return 0;
	}

	if (sc->flags & PPPF_FLUSHING) {
		if (sc->flags & PPPF_LOG_FLUSH)
			ppp_rawin_log(sc, c);
		return 0;
	}
	// Control characters in this map are taken as added by the line. They are dropped before the
	// escape test, so one that lands between 0x7d and its character does not use up the escape.
	if (c < 0x20 && (sc->rx_async_map & (1u << c)))
		return 0;
	{
		SplGuard g(spltty());
		if (sc->flags & PPPF_ESCAPED) {
			sc->flags &= ~PPPF_ESCAPED;
			// Undoes the sender's change: 0x7d 0x5e becomes 0x7e, which is data here because real
			// flags were handled above.
			c ^= PPP_TRANS;
		} else if (c == PPP_ESCAPE) {
			sc->flags |= PPPF_ESCAPED;
			return 0;
		}
	}

	if (sc->in_len == 0) {
		struct mbuf *m = sc->in_chain;
		if (m == nullptr) {
			ppp_fill_input_chain(sc);
			if ((m = sc->in_chain) == nullptr) {
				if (sc->flags & PPPF_DEBUG)
					printf("%s: no input mbufs!\n", ifp->if_fullname);
				flush_input(sc, c);
				return 0;
			}
		}
		reset_buffer(m);
		sc->in_current = m;
		sc->in_ptr = reinterpret_cast<u_char *>(m->m_data);
		sc->in_fcs = PPP_INITFCS;
		// A sender may leave out address and control. They are put back into the data but not into
		// in_fcs, since the sender's FCS did not cover them: a first byte 0x21 ends up stored as
		// ff 03 00 21.
		if (c != PPP_ALLSTATIONS) {
			if (sc->flags & PPPF_REJECT_ADDR_COMP) {
				if (sc->flags & PPPF_DEBUG)
					printf("%s: garbage received: 0x%x (need 0xFF)\n", ifp->if_fullname,
					    c);
				flush_input(sc, c);
				return 0;
			}
			*sc->in_ptr++ = PPP_ALLSTATIONS;
			*sc->in_ptr++ = PPP_UI;
			m->m_len += 2;
			sc->in_len += 2;
		}
	}
	if (sc->in_len == 1 && c != PPP_UI) {
		if (sc->flags & PPPF_DEBUG)
			printf("%s: missing UI (0x3), got 0x%x\n", ifp->if_fullname, c);
		flush_input(sc, c);
		return 0;
	}
	if (sc->in_len == 2 && (c & 1) == 1) {
		// A one-byte protocol is widened with a 0 high byte.
		*sc->in_ptr++ = 0;
		sc->in_current->m_len++;
		sc->in_len++;
	}
	// The low byte of a protocol number is odd, so an even one here means a damaged header.
	if (sc->in_len == 3 && (c & 1) == 0) {
		if (sc->flags & PPPF_DEBUG)
			printf("%s: bad protocol %x\n", ifp->if_fullname, (sc->in_ptr[-1] << 8) + c);
		flush_input(sc, c);
		return 0;
	}
	if (++sc->in_len > sc->mru + PPP_HDRLEN + 2) {
		if (sc->flags & PPPF_DEBUG)
			printf("%s: packet too big\n", ifp->if_fullname);
		flush_input(sc, c);
		return 0;
	}
	struct mbuf *m = sc->in_current;
	if (m_trailingspace(m) <= 0) {
		if (m->m_next == nullptr) {
			ppp_fill_input_chain(sc);
			if (m->m_next == nullptr) {
				if (sc->flags & PPPF_DEBUG)
					printf("%s: too few input mbufs!\n", ifp->if_fullname);
				flush_input(sc, c);
				return 0;
			}
		}
		sc->in_current = m = m->m_next;
		reset_buffer(m);
		sc->in_ptr = reinterpret_cast<u_char *>(m->m_data);
	}
	*sc->in_ptr++ = (u_char)c;
	// in_ptr, m_len and in_len advance together; the space test above depends on m_len being
	// exact.
	m->m_len++;
	u_char b = (u_char)c;
	sc->in_fcs = ppp_fcs16(sc->in_fcs, &b, 1);
	return 0;
}

// Takes over m, which ends up in ppppktin or is freed on a drop. The frame comes without flags,
// escapes or FCS, so only its header and length are checked.
void
ppp_frame_input(struct ppp_softc *sc, struct mbuf *m)
{
	if (m == nullptr)
		return;
	int len = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		len += n->m_len;
	if (len == 0) {
		m_freem(m);
		return;
	}
	struct ifnet *ifp = &sc->interface;
	if (m->m_len < 1 || (reinterpret_cast<u_char *>(m->m_data)[0] != PPP_ALLSTATIONS)) {
		if (sc->flags & PPPF_REJECT_ADDR_COMP) {
			if (sc->flags & PPPF_DEBUG)
				printf("%s: garbage received: 0x%x (need 0xFF)\n", ifp->if_fullname,
				    m->m_len > 0 ? reinterpret_cast<u_char *>(m->m_data)[0] : 0);
			m_freem(m);
			return;
		}
		if ((m = m_prepend(m, 2, M_DONTWAIT)) == nullptr)
			return;
		reinterpret_cast<u_char *>(m->m_data)[0] = PPP_ALLSTATIONS;
		reinterpret_cast<u_char *>(m->m_data)[1] = PPP_UI;
		len += 2;
	}
	if ((m = m_pullup(m, len < 3 ? len : 3)) == nullptr)
		return;
	if (len >= 3 && (reinterpret_cast<u_char *>(m->m_data)[2] & 1)) {
		if ((m = m_prepend(m, 1, M_DONTWAIT)) == nullptr)
			return;
		u_char *h = reinterpret_cast<u_char *>(m->m_data);
		h[0] = h[1];
		h[1] = h[2];
		h[2] = 0;
		len++;
	}
	if (len < PPP_HDRLEN || (m = m_pullup(m, PPP_HDRLEN)) == nullptr) {
		m_freem(m);
		return;
	}
	if ((reinterpret_cast<u_char *>(m->m_data)[3] & 1) == 0) {
		if (sc->flags & PPPF_DEBUG)
			printf("%s: bad protocol %x\n", ifp->if_fullname,
			    reinterpret_cast<u_char *>(m->m_data)[2] << 8 |
			    reinterpret_cast<u_char *>(m->m_data)[3]);
		m_freem(m);
		return;
	}
	// This length holds no FCS, so the limit is 2 bytes lower than in pppinput.
	if (len > sc->mru + PPP_HDRLEN) {
		if (sc->flags & PPPF_DEBUG)
			printf("%s: packet too big\n", ifp->if_fullname);
		m_freem(m);
		return;
	}
	// Makes the front of the frame contiguous up to MHLEN, the most that m_pullup can gather;
	// asking for more would lose the packet.
	if ((m = m_pullup(m, len < MHLEN ? len : MHLEN)) == nullptr)
		return;
	sc->stats.bytes_in += (uint32_t)len;
	ppppktin(sc, m, 0);
}

KERNEL_END
