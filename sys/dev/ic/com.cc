// The serial UART driver's terminal half: attach, open and close, parameters, the
// hardware interrupt that only moves bytes between the chip and a ring, and the soft
// interrupt that hands them to the line discipline; the driver's own control requests
// and carrier time stamps.
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/param.h"
#include "kern/vnode.h"
#include "kern/malloc.h"
#include "kern/prf_services.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "machine/intr.h"

// Bytes travel in two stages. On input, comintr stores received characters, each with its line
// status, in a ring of two-byte entries; comsoft later passes them to the line discipline and
// gives the space back. On output, comstart lends comintr a pointer and count into the terminal's
// own queue, and the bytes leave that queue only when comsoft learns that the burst has ended.
// Register settings are kept as copies in com_port and loaded at once or between bursts. Once a
// port is open, code outside comintr raises to splserial to change the transmit count or the
// ring's free count.
KERNEL_BEGIN

int com_rbuf_size = 2048;
// With 2048 entries, input is blocked once fewer than 512 are free and released when 1536 are free
// again. The gap keeps the flow control line from toggling on every character.
int com_rbuf_hiwat = 512;	/* free entries */
int com_rbuf_lowat = 1536;

const struct cdevsw com_cdevsw = {
	comopen, comclose, comread, comwrite, comioctl, comstop, comtty, compoll,
	enodev, ttykqfilter, D_TTY,
};

namespace {

// Bounds the drain in com_iflush, so a status register stuck at "ready" cannot hang the kernel.
constexpr int IFLUSH_LIMIT = 50000;
constexpr int TTCLS_PRI = 25;

struct com_port *
com_lookup(dev_t dev)
{
	// The dial-out bit is masked off, so both minor numbers of a port lead to the same com_port.
	// The slot may be empty, so the result can be null even for a unit in range.
	int unit = (int)(minor(dev) & COM_UNIT_MASK);
	if (unit >= com_cd.cd_ndevs)
		return nullptr;
	return reinterpret_cast<struct com_port *>(com_cd.cd_devs[unit]);
}

bool
is_alive(const struct com_port *sc)
{
	return sc->enabled != 0 && (sc->sc_dev.dv_flags & DEV_ACTIVE) != 0;
}

bool
is_console(const struct com_port *sc)
{
	return (sc->sc_hwflags & COM_HW_CONSOLE) != 0;
}

inline uint8_t rd(struct com_port *sc, int r) { return bus_space_read_1(sc->sc_iot, sc->sc_ioh, r); }
inline void wr(struct com_port *sc, int r, uint8_t v) { bus_space_write_1(sc->sc_iot, sc->sc_ioh, r, v); }

void
com_iflush(struct com_port *sc)
{
	int timo = IFLUSH_LIMIT;
	uint8_t reg = 0xff;
	while ((rd(sc, com_lsr) & LSR_RXRDY) && --timo)
		reg = rd(sc, com_data);
	if (timo == 0)
		printf("%s: com_iflush timeout %02x\n", sc->sc_dev.dv_xname, reg);
}

// Loads the whole set of register copies into the chip. Callers keep comintr out or are comintr
// itself.
void
com_loadchannelregs(struct com_port *sc)
{
	com_iflush(sc);
	// Interrupts stay off while the chip is half programmed. The final write restores them, and it
	// must follow the clearing of LCR_DLAB, because with that bit set the same address selects the
	// divisor's high byte.
	wr(sc, com_ier, 0);
	if (sc->sc_hwflags & COM_HW_EFR) {
		wr(sc, com_lcr, LCR_EERS);
		wr(sc, com_efr, sc->sc_efr);
	}
	wr(sc, com_lcr, sc->sc_lcr | LCR_DLAB);
	wr(sc, com_dlbl, sc->sc_dlbl);
	wr(sc, com_dlbh, sc->sc_dlbh);
	wr(sc, com_lcr, sc->sc_lcr);
	sc->sc_mcr_active = sc->sc_mcr;
	wr(sc, com_mcr, sc->sc_mcr_active);
	wr(sc, com_fifo, sc->sc_fifo);
	wr(sc, com_ier, sc->sc_ier);
}

/* Register changes wait for the end of a burst, so the divisor never moves mid-byte. */
void
com_apply_change(struct com_port *sc)
{
	// A load is already pending and will pick up the newest copies, so there is nothing to add.
	// Parking the count a second time would overwrite sc_heldtbc with zero.
	if (sc->sc_heldchange)
		return;
	// The unsent count is parked and sc_tbc zeroed, so comintr sends nothing more of the burst. At
	// the next transmitter-ready it loads the registers, restores the count and carries on from
	// sc_tba.
	if (sc->sc_tx_busy) {
		sc->sc_heldtbc = sc->sc_tbc;
		sc->sc_tbc = 0;
		sc->sc_heldchange = 1;
	} else {
		com_loadchannelregs(sc);
	}
}

void
com_hwiflow(struct com_port *sc)
{
	// sc_mcr_rts names the line that throttles the sender: RTS with CRTSCTS, DTR with MDMBUF, zero
	// with neither.
	if (sc->sc_mcr_rts == 0)
		return;
	// This change cannot wait for the end of a burst, so it goes straight to the chip. Both copies
	// are altered: sc_mcr so that a later full load keeps it, and sc_mcr_active so that this write
	// does not let out other changes still held in sc_mcr.
	if (sc->sc_rx_flags & RX_ANY_BLOCK) {
		sc->sc_mcr = sc->sc_mcr & ~sc->sc_mcr_rts;
		sc->sc_mcr_active = sc->sc_mcr_active & ~sc->sc_mcr_rts;
	} else {
		sc->sc_mcr = sc->sc_mcr | sc->sc_mcr_rts;
		sc->sc_mcr_active = sc->sc_mcr_active | sc->sc_mcr_rts;
	}
	wr(sc, com_mcr, sc->sc_mcr_active);
}

void
com_break(struct com_port *sc, int onoff)
{
	if (onoff)
		sc->sc_lcr = sc->sc_lcr | LCR_SBREAK;
	else
		sc->sc_lcr = sc->sc_lcr & ~LCR_SBREAK;
	com_apply_change(sc);
}

void
com_modem(struct com_port *sc, int onoff)
{
	// Zero under MDMBUF, where DTR belongs to flow control and modem control must leave it alone.
	if (sc->sc_mcr_dtr == 0)
		return;
	if (onoff)
		sc->sc_mcr = sc->sc_mcr | sc->sc_mcr_dtr;
	else
		sc->sc_mcr = sc->sc_mcr & ~sc->sc_mcr_dtr;
	com_apply_change(sc);
}

/* Only DTR and RTS can be driven. */
void
tiocm_to_com(struct com_port *sc, u_long how, int ttybits)
{
	uint8_t combits = 0;
	if (ttybits & TIOCM_DTR)
		combits |= MCR_DTR;
	if (ttybits & TIOCM_RTS)
		combits |= MCR_RTS;
	switch (how) {
	case TIOCMBIC: sc->sc_mcr = sc->sc_mcr & ~combits; break;
	case TIOCMBIS: sc->sc_mcr = sc->sc_mcr | combits; break;
	// Both lines are cleared before the requested ones are set; the other MCR bits, such as the
	// interrupt enable, survive.
	case TIOCMSET:
		sc->sc_mcr = sc->sc_mcr & ~(MCR_DTR | MCR_RTS);
		sc->sc_mcr = sc->sc_mcr | combits;
		break;
	}
	com_apply_change(sc);
}

// Answers from the copies without touching the chip: outputs from sc_mcr, which may still be
// waiting to be loaded, and inputs from the last status that comintr or comopen read.
int
com_to_tiocm(struct com_port *sc)
{
	int ttybits = 0;
	uint8_t combits = sc->sc_mcr;
	if (combits & MCR_DTR)
		ttybits |= TIOCM_DTR;
	if (combits & MCR_RTS)
		ttybits |= TIOCM_RTS;
	combits = sc->sc_msr;
	if (combits & MSR_DCD)
		ttybits |= TIOCM_CD;
	if (combits & MSR_CTS)
		ttybits |= TIOCM_CTS;
	if (combits & MSR_DSR)
		ttybits |= TIOCM_DSR;
	if (combits & (MSR_RI | MSR_TERI))
		ttybits |= TIOCM_RI;
	if (sc->sc_ier & (IER_ERXRDY | IER_ETXRDY | IER_ERLS | IER_EMSC))
		ttybits |= TIOCM_LE;
	return ttybits;
}

void
com_schedule_receive(struct com_port *sc)
{
	sc->sc_rx_ready = 1;
	softintr_post(sc->sc_si);
}

void
pps_stamp(struct com_pps_time *ts, const struct com_pps_time *off, bool add)
{
	struct timeval tv;
	microtime(&tv);
	ts->sec = (int32_t)tv.tv_sec;
	ts->nsec = (int32_t)tv.tv_usec * 1000;
	if (add) {
		ts->sec += off->sec;
		ts->nsec += off->nsec;
		// One carry is enough because each offset is below a second. For example, 900000000 ns
		// plus an offset of 200000000 gives 1100000000, which becomes one more second and
		// 100000000 ns.
		if (ts->nsec > 999999999) {
			ts->sec++;
			ts->nsec -= 1000000000;
		}
	}
}

void
com_pps_capture(struct com_port *sc, uint8_t msr, uint8_t delta)
{
	if ((delta & sc->ppsmask) == 0)
		return;
	// The mask is zero or MSR_DCD alone, so here v is either MSR_DCD or 0. An edge that is not
	// wanted has 0xff as its match value, which v can never equal.
	uint8_t v = msr & sc->ppsmask;
	if (v == sc->ppsassert) {
		pps_stamp(&sc->ppsinfo.assert_tu, &sc->ppsparam.assert_offset,
		    (sc->ppsparam.mode & PPS_OFFSETASSERT) != 0);
		sc->ppsinfo.current_mode = sc->ppsparam.mode;
		sc->ppsinfo.assert_sequence++;
	} else if (v == sc->ppsclear) {
		pps_stamp(&sc->ppsinfo.clear_tu, &sc->ppsparam.clear_offset,
		    (sc->ppsparam.mode & PPS_OFFSETCLEAR) != 0);
		sc->ppsinfo.current_mode = sc->ppsparam.mode;
		sc->ppsinfo.clear_sequence++;
	}
}

bool
pps_offset_ok(const struct com_pps_time &t)
{
	return t.nsec >= 0 && t.nsec <= 999999999;
}

void
com_receive_soft(struct com_port *sc, struct tty *tp)
{
	int (*rint)(int, struct tty *) = tp->t_linesw->l_rint;
	uint8_t *get = sc->sc_rbget;
	// Read without blocking comintr, which only lowers sc_rbavail: an old value merely leaves the
	// newest entries for the next run. With 2000 of 2048 entries free, cc is 48, or 96 bytes.
	u_int cc = (u_int)com_rbuf_size - sc->sc_rbavail;
	u_int scc = cc;

	// A completely full ring counts as a flood. Only the first error since the last report starts
	// the callout, so comdiag logs at most about once a minute.
	if (cc == (u_int)com_rbuf_size) {
		sc->sc_floods++;
		if (sc->sc_errors++ == 0)
			callout_reset(&sc->sc_diag_callout, 60 * hz, comdiag, sc);
	}

	while (cc) {
		if ((tp->t_state & TTS_OPEN) == 0) {
			// Skips all pending entries, wrapping at most once because cc never exceeds the ring
			// size. In a 4096-byte ring, offset 4000 plus 100 entries is 4200, which wraps to 104.
			get += cc << 1;
			if (get >= sc->sc_ebuf)
				get -= (u_int)com_rbuf_size << 1;
			cc = 0;
			break;
		}
		int code = get[0];
		uint8_t lsr = get[1];
		if (lsr & (LSR_OE | LSR_BI | LSR_FE | LSR_PE)) {
			if (lsr & LSR_OE) {
				sc->sc_overflows++;
				if (sc->sc_errors++ == 0)
					callout_reset(&sc->sc_diag_callout, 60 * hz, comdiag, sc);
			}
			if (lsr & (LSR_BI | LSR_FE))
				code |= TTYIN_FRAMING;
			if (lsr & LSR_PE)
				code |= TTYIN_PARITY;
		}
		if ((*rint)(code, tp) == -1) {
			// get has not moved past the refused character, so it stays in the ring and is offered
			// again. comhwiflow or comparam clears the overflow flag and schedules that next run.
			if (sc->sc_rx_flags & RX_TTY_BLOCKED) {
				/* The terminal asked to block: keep the rest for later. */
				sc->sc_rx_flags = sc->sc_rx_flags | RX_TTY_OVERFLOWED;
				break;
			}
			/* Nowhere to put it: drop the rest. */
			get += cc << 1;
			if (get >= sc->sc_ebuf)
				get -= (u_int)com_rbuf_size << 1;
			cc = 0;
			break;
		}
		get += 2;
		if (get >= sc->sc_ebuf)
			get = sc->sc_rbuf;
		cc--;
	}

	if (cc != scc) {
		sc->sc_rbget = get;
		// comintr lowers the same counter, so the update must not be interrupted. If 48 entries
		// were pending and 8 remain, 40 are given back.
		SplGuard s(splserial());
		sc->sc_rbavail = sc->sc_rbavail + scc - cc;
		cc = sc->sc_rbavail;
		if (cc >= sc->sc_r_lowat) {
			// comintr turned the receive interrupt off when the ring filled, and this is where it
			// comes back on during normal running. Without hardware flow control sc_r_lowat is 0,
			// so any progress is enough.
			if (sc->sc_rx_flags & RX_IBUF_OVERFLOWED) {
				sc->sc_rx_flags = sc->sc_rx_flags & ~RX_IBUF_OVERFLOWED;
				sc->sc_ier = sc->sc_ier | IER_ERXRDY;
				wr(sc, com_ier, sc->sc_ier);
			}
			if (sc->sc_rx_flags & RX_IBUF_BLOCKED) {
				sc->sc_rx_flags = sc->sc_rx_flags & ~RX_IBUF_BLOCKED;
				com_hwiflow(sc);
			}
		}
	}
}

// Ends a burst. Unless comstop flagged a flush, the distance from the queue's first byte to sc_tba
// is what was really sent, and only that much is removed: if sc_tba has advanced 40 bytes, 40 go.
// A burst cut short by flow control thus leaves its tail queued for a later start.
void
com_txsoft(struct com_port *sc, struct tty *tp)
{
	tp->t_state &= ~TTS_BUSY;
	if (tp->t_state & TTS_FLUSH)
		tp->t_state &= ~TTS_FLUSH;
	else
		ndflush(&tp->t_outq, (int)(sc->sc_tba - tp->t_outq.cq_first));
	(*tp->t_linesw->l_start)(tp);
}

void
com_stsoft(struct com_port *sc, struct tty *tp)
{
	uint8_t msr, delta;
	{
		// Status and delta are taken together and the delta cleared in the same step, so a change
		// that arrives afterwards is kept for the next run.
		SplGuard s(splserial());
		msr = sc->sc_msr;
		delta = sc->sc_msr_delta;
		sc->sc_msr_delta = 0;
	}
	if (delta & sc->sc_msr_dcd)
		(void)(*tp->t_linesw->l_modem)(tp, (msr & sc->sc_msr_dcd) != 0);
	// sc_msr_cts is the line that permits sending: CTS, or DCD under MDMBUF. While it is down,
	// sc_tx_stopped makes comstart return early.
	if (delta & sc->sc_msr_cts) {
		if (msr & sc->sc_msr_cts) {
			sc->sc_tx_stopped = 0;
			(*tp->t_linesw->l_start)(tp);
		} else {
			sc->sc_tx_stopped = 1;
		}
	}
}

} // namespace

/* The chip is there when LCR holds what was written and IIR has no unused bits set. */
int
comprobe1(bus_space_tag_t iot, bus_space_handle_t ioh)
{
	bus_space_write_1(iot, ioh, com_lcr, LCR_8BITS);
	bus_space_write_1(iot, ioh, com_fifo, 0);
	if (bus_space_read_1(iot, ioh, com_lcr) != LCR_8BITS)
		return 0;
	if (bus_space_read_1(iot, ioh, com_iir) & 0x38)
		return 0;
	return 1;
}

namespace {

struct com_port *com_console_port;

/*
 * While the console routines poll (a prompt read with cngetsn, the debugger), the receive
 * interrupt would take characters that arrive between two polls into the ring, where no
 * reader is: it is off for that time and back on afterwards.
 */
void
com_console_poll(int on)
{
	struct com_port *sc = com_console_port;
	if (sc == nullptr || !is_alive(sc))
		return;
	SplGuard s(splserial());
	if (on) {
		// Remembers whether the interrupt was on, so that leaving polled mode does not enable one
		// that was off before.
		sc->sc_rx_polled = (sc->sc_ier & IER_ERXRDY) != 0;
		sc->sc_ier = sc->sc_ier & ~IER_ERXRDY;
	} else if (sc->sc_rx_polled) {
		sc->sc_rx_polled = false;
		sc->sc_ier = sc->sc_ier | IER_ERXRDY;
	}
	wr(sc, com_ier, sc->sc_ier);
}

} // namespace

void
com_attach_subr(struct com_port *sc)
{
	const char *fifo_msg;

	callout_init(&sc->sc_diag_callout);
	sc->sc_ier = 0;
	wr(sc, com_ier, 0);

	if (sc->sc_iot == comconstag && sc->sc_iobase == comconsaddr) {
		comconsattached = 1;
		com_console_port = sc;
		com_cnpoll_hook = com_console_poll;
		/* Let the last console output drain before the FIFO test resets the chip. */
		delay(10000);
		sc->sc_hwflags |= COM_HW_CONSOLE;
		sc->sc_swflags |= TIOCFLAG_SOFTCAR;
	}

	// sc_fifolen is the number of bytes comintr may write per transmitter-ready, so it stays 1
	// unless the FIFO proves to work.
	sc->sc_fifolen = 1;
	wr(sc, com_fifo, FIFO_ENABLE | FIFO_RCV_RST | FIFO_XMT_RST | FIFO_TRIGGER_14);
	delay(100);
	if ((rd(sc, com_iir) & IIR_FIFO_MASK) == IIR_FIFO_MASK) {
		if ((rd(sc, com_fifo) & IIR_FIFO_MASK) == IIR_FIFO_MASK) {
			sc->sc_hwflags |= COM_HW_FIFO;
			fifo_msg = "ns16550a, working fifo";
			sc->sc_fifolen = 16;
		} else {
			fifo_msg = "ns16550, broken fifo";
		}
	} else {
		fifo_msg = "ns8250 or ns16450, no fifo";
	}
	wr(sc, com_fifo, 0);
	delay(10);
	printf(": %s\n", fifo_msg);
	// Only transmission is limited to one byte at a time. COM_HW_FIFO stays set, so comparam still
	// enables the FIFO for reception.
	if (sc->sc_hwflags & COM_HW_TXFIFO_DISABLE) {
		sc->sc_fifolen = 1;
		printf("%s: txfifo disabled\n", sc->sc_dev.dv_xname);
	}

	struct tty *tp = ttymalloc();
	tp->t_oproc = comstart;
	tp->t_param = comparam;
	tp->t_hwiflow = comhwiflow;
	sc->sc_tty = tp;

	// Each entry takes two bytes, the character and its line status. If this fails, attach stops
	// before COM_HW_DEV_OK is set, so comopen answers ENXIO, and com_detach uses the null pointer
	// to tell how far attach got.
	sc->sc_rbuf = static_cast<uint8_t *>(
	    malloc((unsigned long)com_rbuf_size << 1, M_DEVBUF, M_NOSLEEP));
	if (sc->sc_rbuf == nullptr) {
		printf("%s: unable to allocate ring buffer\n", sc->sc_dev.dv_xname);
		return;
	}
	sc->sc_rbput = sc->sc_rbuf;
	sc->sc_rbget = sc->sc_rbuf;
	sc->sc_rbavail = (u_int)com_rbuf_size;
	sc->sc_ebuf = sc->sc_rbuf + ((u_int)com_rbuf_size << 1);
	tty_attach(tp);

	if ((sc->sc_hwflags & COM_HW_NOIEN) == 0)
		sc->sc_mcr = sc->sc_mcr | MCR_IENABLE;

	if (is_console(sc)) {
		int maj = cdevsw_lookup_major(&com_cdevsw);
		tp->t_dev = cn_tab->cn_dev = makedev((uint32_t)maj, (uint32_t)sc->sc_dev.dv_unit);
		printf("%s: console\n", sc->sc_dev.dv_xname);
	}

	// Must exist before com_config, which enables the receive interrupt on a console, since
	// comintr posts it.
	sc->sc_si = softintr_establish(IPL_SOFTSERIAL, comsoft, sc);
	// A port with no enable hook counts as enabled from here on; others wait for comopen to call
	// the hook.
	if (sc->enable == nullptr)
		sc->enabled = 1;

	com_config(sc);
	sc->sc_hwflags |= COM_HW_DEV_OK;
}

/* The console and the debugger line stay readable before any open. */
void
com_config(struct com_port *sc)
{
	sc->sc_ier = 0;
	wr(sc, com_ier, 0);
	(void)rd(sc, com_iir);
	if (sc->sc_hwflags & (COM_HW_CONSOLE | COM_HW_KGDB)) {
		SplGuard s(splserial());
		sc->sc_ier = IER_ERXRDY;
		wr(sc, com_ier, sc->sc_ier);
		sc->sc_mcr = sc->sc_mcr | MCR_DTR | MCR_RTS;
		sc->sc_mcr_active = sc->sc_mcr;
		wr(sc, com_mcr, sc->sc_mcr_active);
	}
}

int
com_detach(struct com_port *sc, int flags)
{
	int unit = sc->sc_dev.dv_unit;
	int maj = cdevsw_lookup_major(&com_cdevsw);
	// Both device nodes are revoked before the terminal is freed, because closing vnodes that are
	// still open uses it.
	vdevgone(maj, unit, unit, VCHR);
	vdevgone(maj, unit | COM_DIALOUT_MASK, unit | COM_DIALOUT_MASK, VCHR);
	if (sc->sc_rbuf != nullptr) {
		free(sc->sc_rbuf, M_DEVBUF);
		sc->sc_rbuf = nullptr;
		tty_detach(sc->sc_tty);
		ttyfree(sc->sc_tty);
		softintr_disestablish(sc->sc_si);
	} else {
		// The ring was never allocated, so attach returned before tty_attach and
		// softintr_establish, and there is neither to undo.
		ttyfree(sc->sc_tty);
	}
	sc->sc_tty = nullptr;
	return 0;
}

int
com_activate(struct com_port *sc, int act)
{
	SplGuard s(splserial());
	switch (act) {
	case DVACT_ACTIVATE:
		return EOPNOTSUPP;
	case DVACT_DEACTIVATE:
		if (sc->sc_hwflags & (COM_HW_CONSOLE | COM_HW_KGDB))
			return EBUSY;
		if (sc->disable != nullptr && sc->enabled) {
			(*sc->disable)(sc);
			sc->enabled = 0;
		}
		return 0;
	}
	return 0;
}

void
com_shutdown(struct com_port *sc)
{
	struct tty *tp = sc->sc_tty;
	int s = splserial();

	// Marking the ring blocked makes com_hwiflow drop the flow control line, so the far end stops
	// sending. The next first open clears the flag.
	sc->sc_rx_flags = sc->sc_rx_flags | RX_IBUF_BLOCKED;
	com_hwiflow(sc);
	com_break(sc, 0);
	sc->ppsmask = 0;
	sc->ppsparam.mode = 0;

	// DTR is dropped and held down for one second. The interrupt level is lowered around the sleep
	// and raised again for the register work below.
	if (tp->t_cflag & HUPCL) {
		com_modem(sc, 0);
		splx(s);
		/* The far end sees the hang-up before the line can be reopened. */
		(void)ltsleep(sc, TTCLS_PRI, "ttycls", hz, nullptr);
		s = splserial();
	}

	// A console keeps receiving after its last close.
	sc->sc_ier = is_console(sc) ? IER_ERXRDY : 0;
	wr(sc, com_ier, sc->sc_ier);

	if (sc->disable != nullptr) {
		if (!sc->enabled)
			panic("com_shutdown: not enabled?");
		(*sc->disable)(sc);
		sc->enabled = 0;
	}
	splx(s);
}

int
comopen(dev_t dev, int flag, int mode, struct lwp *l)
{
	struct com_port *sc = com_lookup(dev);
	if (sc == nullptr || (sc->sc_hwflags & COM_HW_DEV_OK) == 0 || sc->sc_rbuf == nullptr ||
	    (sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return ENXIO;
	struct tty *tp = sc->sc_tty;

	if ((tp->t_state & TTS_OPEN) && (tp->t_state & TTS_EXCLUSIVE) &&
	    (l == nullptr || lwp_suser(l) != 0))
		return EBUSY;

	int s = spltty();
	// Hardware and terminal are set up only for the first opener. If the port is open, or another
	// open is waiting for carrier, the current settings stay.
	if ((tp->t_state & TTS_OPEN) == 0 && tp->t_wopen == 0) {
		struct termios t;

		tp->t_dev = dev;
		{
			SplGuard s2(splserial());
			if (sc->enable != nullptr) {
				if ((*sc->enable)(sc)) {
					splx(s);
					printf("%s: device enable failed\n", sc->sc_dev.dv_xname);
					return EIO;
				}
				sc->enabled = 1;
			}
			com_config(sc);
			sc->sc_ier = IER_ERXRDY | IER_ERLS | IER_EMSC;
			wr(sc, com_ier, sc->sc_ier);
			// Gives comintr a baseline, since it finds changes by comparing with the previous
			// status.
			sc->sc_msr = rd(sc, com_msr);
			sc->ppsmask = 0;
			sc->ppsparam.mode = 0;
		}

		if (is_console(sc)) {
			t.c_ospeed = comconsrate;
			t.c_cflag = (uint32_t)comconscflag;
		} else {
			t.c_ospeed = 9600;
			t.c_cflag = CREAD | CS8 | HUPCL;
		}
		// Zero means the same speed as output; comparam rejects any other value that differs from
		// c_ospeed.
		t.c_ispeed = 0;
		if (sc->sc_swflags & TIOCFLAG_CLOCAL)
			t.c_cflag |= CLOCAL;
		if (sc->sc_swflags & TIOCFLAG_CRTSCTS)
			t.c_cflag |= CRTSCTS;
		if (sc->sc_swflags & TIOCFLAG_MDMBUF)
			t.c_cflag |= MDMBUF;
		/* A full load: the remembered speed never matches. */
		tp->t_ospeed = 0;
		(void)comparam(tp, &t);
		tp->t_iflag = 0x2b02;
		tp->t_oflag = 0x0007;
		tp->t_lflag = 0x05cb;
		ttychars(tp);
		ttsetwater(tp);

		SplGuard s2(splserial());
		com_modem(sc, 1);
		// Whatever arrived before the open is discarded: the ring is emptied, the chip drained,
		// and the block flags cleared so that com_hwiflow raises the flow control line again.
		sc->sc_rbput = sc->sc_rbuf;
		sc->sc_rbget = sc->sc_rbuf;
		sc->sc_rbavail = (u_int)com_rbuf_size;
		com_iflush(sc);
		sc->sc_rx_flags = sc->sc_rx_flags & ~(RX_TTY_BLOCKED | RX_TTY_OVERFLOWED |
		    RX_IBUF_BLOCKED | RX_IBUF_OVERFLOWED);
		com_hwiflow(sc);
	}
	splx(s);

	int error = ttyopen(tp, (minor(dev) & COM_DIALOUT_MASK) != 0, (flag & FF_NONBLOCK) != 0);
	if (error == 0)
		error = (*tp->t_linesw->l_open)(dev, tp);
	// A failed open shuts the port down only if no one else has it open or is waiting for it.
	if (error && (tp->t_state & TTS_OPEN) == 0 && tp->t_wopen == 0)
		com_shutdown(sc);
	return error;
}

int
comclose(dev_t dev, int flag, int mode, struct lwp *l)
{
	struct com_port *sc = com_lookup(dev);
	if (sc == nullptr || sc->sc_tty == nullptr)
		return 0;
	struct tty *tp = sc->sc_tty;
	if ((tp->t_state & TTS_OPEN) == 0)
		return 0;
	(*tp->t_linesw->l_close)(tp, flag);
	ttyclose(tp);
	if (is_alive(sc) && (tp->t_state & TTS_OPEN) == 0 && tp->t_wopen == 0)
		com_shutdown(sc);
	return 0;
}

int
comread(dev_t dev, struct uio *uio, int flag)
{
	struct com_port *sc = com_lookup(dev);
	if (sc == nullptr || !is_alive(sc))
		return EIO;
	struct tty *tp = sc->sc_tty;
	return (*tp->t_linesw->l_read)(tp, uio, flag);
}

int
comwrite(dev_t dev, struct uio *uio, int flag)
{
	struct com_port *sc = com_lookup(dev);
	if (sc == nullptr || !is_alive(sc))
		return EIO;
	struct tty *tp = sc->sc_tty;
	return (*tp->t_linesw->l_write)(tp, uio, flag);
}

int
compoll(dev_t dev, int events, struct lwp *l)
{
	struct com_port *sc = com_lookup(dev);
	if (sc == nullptr || !is_alive(sc))
		return EIO;
	struct tty *tp = sc->sc_tty;
	return (*tp->t_linesw->l_poll)(tp, events, l != nullptr ? l->l_proc : nullptr);
}

struct tty *
comtty(dev_t dev)
{
	struct com_port *sc = com_lookup(dev);
	return sc != nullptr ? sc->sc_tty : nullptr;
}

int
comioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	struct com_port *sc = com_lookup(dev);
	if (sc == nullptr || !is_alive(sc))
		return EIO;
	struct tty *tp = sc->sc_tty;
	struct proc *p = l != nullptr ? l->l_proc : nullptr;

	// The line discipline is asked first, then the generic terminal code. EPASSTHROUGH means "not
	// mine", and only then does the driver look at the request.
	int error = (*tp->t_linesw->l_ioctl)(tp, cmd, data, flag, p);
	if (error != EPASSTHROUGH)
		return error;
	error = ttioctl(tp, cmd, data, flag, p);
	if (error != EPASSTHROUGH)
		return error;

	error = 0;
	SplGuard s(splserial());
	switch (cmd) {
	case TIOCSBRK: com_break(sc, 1); break;
	case TIOCCBRK: com_break(sc, 0); break;
	case TIOCSDTR: com_modem(sc, 1); break;
	case TIOCCDTR: com_modem(sc, 0); break;
	case TIOCGFLAGS: *reinterpret_cast<int *>(data) = sc->sc_swflags; break;
	// Only the superuser may change these. The CLOCAL, CRTSCTS and MDMBUF defaults are read at the
	// next first open, while the soft carrier flag is read at every comparam.
	case TIOCSFLAGS:
		error = l != nullptr ? lwp_suser(l) : EPERM;
		if (error == 0)
			sc->sc_swflags = *reinterpret_cast<int *>(data);
		break;
	case TIOCMBIC:
	case TIOCMBIS:
	case TIOCMSET:
		tiocm_to_com(sc, cmd, *reinterpret_cast<int *>(data));
		break;
	case TIOCMGET: *reinterpret_cast<int *>(data) = com_to_tiocm(sc); break;
	case PPS_IOC_CREATE:
	case PPS_IOC_DESTROY:
		break;
	case PPS_IOC_SETPARAMS: {
		auto *pp = reinterpret_cast<struct com_pps_params *>(data);
		/* The capture carries at most one second, so offsets stay below one. */
		if ((pp->mode & ~COM_PPS_CAPS) != 0 || !pps_offset_ok(pp->assert_offset) ||
		    !pps_offset_ok(pp->clear_offset)) {
			error = EINVAL;
			break;
		}
		sc->ppsparam = *pp;
		switch (pp->mode & (PPS_CAPTUREASSERT | PPS_CAPTURECLEAR)) {
		case 0: sc->ppsmask = 0; break;
		case PPS_CAPTUREASSERT:
			sc->ppsmask = MSR_DCD; sc->ppsassert = MSR_DCD; sc->ppsclear = 0xff; break;
		case PPS_CAPTURECLEAR:
			sc->ppsmask = MSR_DCD; sc->ppsassert = 0xff; sc->ppsclear = 0; break;
		default:
			sc->ppsmask = MSR_DCD; sc->ppsassert = MSR_DCD; sc->ppsclear = 0; break;
		}
		break;
	}
	case PPS_IOC_GETPARAMS:
		*reinterpret_cast<struct com_pps_params *>(data) = sc->ppsparam;
		break;
	case PPS_IOC_GETCAP: *reinterpret_cast<int *>(data) = COM_PPS_CAPS; break;
	case PPS_IOC_FETCH:
		*reinterpret_cast<struct com_pps_info *>(data) = sc->ppsinfo;
		break;
	// Switches on capture of rising carrier and returns the last assert stamp already recorded, so
	// the first call does not report an edge of its own.
	case TIOCDCDTIMESTAMP: {
		sc->ppsmask = MSR_DCD;
		sc->ppsassert = MSR_DCD;
		sc->ppsclear = 0xff;
		auto *tv = reinterpret_cast<struct timeval *>(data);
		tv->tv_sec = sc->ppsinfo.assert_tu.sec;
		tv->tv_usec = sc->ppsinfo.assert_tu.nsec / 1000;
		break;
	}
	default:
		error = EPASSTHROUGH;
		break;
	}
	return error;
}

void
comstop(struct tty *tp, int flag)
{
	struct com_port *sc = com_lookup(tp->t_dev);
	SplGuard s(splserial());
	if (tp->t_state & TTS_BUSY) {
		// Both counts are zeroed because the rest of the burst may be parked in sc_heldtbc. Bytes
		// already in the chip's FIFO still go out.
		sc->sc_tbc = 0;
		sc->sc_heldtbc = 0;
		// Not a pause but a flush: the flag tells com_txsoft not to remove the burst from a queue
		// that has been emptied.
		if ((tp->t_state & TTS_STOPPED) == 0)
			tp->t_state |= TTS_FLUSH;
	}
}

// Checks everything before it changes the port, so an EINVAL leaves the old settings in force.
int
comparam(struct tty *tp, struct termios *t)
{
	struct com_port *sc = com_lookup(tp->t_dev);
	if (sc == nullptr || !is_alive(sc))
		return EIO;
	int ospeed = comspeed(t->c_ospeed, sc->sc_frequency, sc->sc_type);
	if (ospeed < 0)
		return EINVAL;
	if (t->c_ispeed && t->c_ispeed != t->c_ospeed)
		return EINVAL;

	// These lines ignore carrier, and without HUPCL the last close does not drop DTR.
	if (is_console(sc) || (sc->sc_swflags & TIOCFLAG_SOFTCAR)) {
		t->c_cflag &= ~(HUPCL | CLOCAL);
		t->c_cflag |= CLOCAL;
	}

	// Nothing changed, so a running line is not disturbed by a reload.
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag)
		return 0;

	// A break in progress is carried over into the new line control value.
	uint8_t lcr = (uint8_t)(com_lcr_from_cflag((int)t->c_cflag) | (sc->sc_lcr & LCR_SBREAK));

	SplGuard s(splserial());
	sc->sc_lcr = lcr;

	// Carrier is not watched as carrier when it is to be ignored, or when MDMBUF uses it for flow
	// control.
	if (t->c_cflag & (CLOCAL | MDMBUF))
		sc->sc_msr_dcd = 0;
	else
		sc->sc_msr_dcd = MSR_DCD;

	// Assigns the modem lines their roles: sc_mcr_dtr is what com_modem drives, sc_mcr_rts what
	// com_hwiflow drives, and sc_msr_cts the input that gates output.
	if (t->c_cflag & CRTSCTS) {
		sc->sc_mcr_dtr = MCR_DTR;
		sc->sc_mcr_rts = MCR_RTS;
		sc->sc_msr_cts = MSR_CTS;
		sc->sc_efr = EFR_CTS | EFR_RTS;
	} else if (t->c_cflag & MDMBUF) {
		sc->sc_mcr_dtr = 0;
		sc->sc_mcr_rts = MCR_DTR;
		sc->sc_msr_cts = MSR_DCD;
		sc->sc_efr = 0;
	} else {
		sc->sc_mcr_dtr = MCR_DTR | MCR_RTS;
		sc->sc_mcr_rts = 0;
		sc->sc_msr_cts = 0;
		sc->sc_efr = 0;
		/* RTS follows DTR. */
		if (sc->sc_mcr & MCR_DTR)
			sc->sc_mcr = sc->sc_mcr | MCR_RTS;
		else
			sc->sc_mcr = sc->sc_mcr & ~MCR_RTS;
	}
	sc->sc_msr_mask = sc->sc_msr_cts | sc->sc_msr_dcd;

	// The divisor is split across two registers: 384 (0x180) gives 0x80 low and 0x01 high.
	sc->sc_dlbl = (uint8_t)ospeed;
	sc->sc_dlbh = (uint8_t)(ospeed >> 8);

	// With a plain working FIFO, speeds up to 1200 baud interrupt on every byte. Eight ten-bit
	// characters at 1200 baud would take about 67 ms to collect.
	if (sc->sc_type == 1)
		sc->sc_fifo = FIFO_ENABLE | FIFO_TRIGGER_8 | 0x08;
	else if (sc->sc_hwflags & COM_HW_FIFO)
		sc->sc_fifo = FIFO_ENABLE | (t->c_ospeed <= 1200 ? FIFO_TRIGGER_1 : FIFO_TRIGGER_8);
	else
		sc->sc_fifo = 0;

	tp->t_ispeed = 0;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;

	com_apply_change(sc);

	if (t->c_cflag & CHWFLOW) {
		sc->sc_r_hiwat = (u_int)com_rbuf_hiwat;
		sc->sc_r_lowat = (u_int)com_rbuf_lowat;
	} else {
		// Zero marks disable throttling: an unsigned free count is never below 0, so comintr never
		// blocks. Blocks left from the old mode are undone here, as nothing else would release
		// them.
		sc->sc_r_hiwat = 0;
		sc->sc_r_lowat = 0;
		if (sc->sc_rx_flags & RX_TTY_OVERFLOWED) {
			sc->sc_rx_flags = sc->sc_rx_flags & ~RX_TTY_OVERFLOWED;
			com_schedule_receive(sc);
		}
		if (sc->sc_rx_flags & (RX_TTY_BLOCKED | RX_IBUF_BLOCKED)) {
			sc->sc_rx_flags = sc->sc_rx_flags & ~(RX_TTY_BLOCKED | RX_IBUF_BLOCKED);
			com_hwiflow(sc);
		}
	}

	(void)(*tp->t_linesw->l_modem)(tp, (sc->sc_msr & MSR_DCD) != 0);

	// Output stopped by a flow control line that is no longer watched would never see it rise, so
	// it is restarted here.
	if ((tp->t_cflag & CHWFLOW) == 0 && sc->sc_tx_stopped) {
		sc->sc_tx_stopped = 0;
		comstart(tp);
	}
	return 0;
}

// Lets the terminal layer throttle input. Returns 0 when no line is assigned to flow control or
// the port is not usable, and 1 when the request was handled, even if nothing had to change.
int
comhwiflow(struct tty *tp, int block)
{
	struct com_port *sc = com_lookup(tp->t_dev);
	if (sc == nullptr || sc->sc_mcr_rts == 0 || !is_alive(sc))
		return 0;
	SplGuard s(splserial());
	if (block) {
		if ((sc->sc_rx_flags & RX_TTY_BLOCKED) == 0) {
			sc->sc_rx_flags = sc->sc_rx_flags | RX_TTY_BLOCKED;
			com_hwiflow(sc);
		}
	} else {
		// Characters kept back in the ring are scheduled for delivery, since no new interrupt need
		// arrive to do it.
		if (sc->sc_rx_flags & RX_TTY_OVERFLOWED) {
			sc->sc_rx_flags = sc->sc_rx_flags & ~RX_TTY_OVERFLOWED;
			com_schedule_receive(sc);
		}
		if (sc->sc_rx_flags & RX_TTY_BLOCKED) {
			sc->sc_rx_flags = sc->sc_rx_flags & ~RX_TTY_BLOCKED;
			com_hwiflow(sc);
		}
	}
	return 1;
}

void
comstart(struct tty *tp)
{
	struct com_port *sc = com_lookup(tp->t_dev);
	if (sc == nullptr || !is_alive(sc))
		return;
	SplGuard s(spltty());
	if (tp->t_state & (TTS_BUSY | TTS_TIMEOUT | TTS_STOPPED))
		return;
	if (sc->sc_tx_stopped)
		return;
	// Writers are woken once the queue has drained to the low mark, before it is fully empty, so
	// they can refill it while the rest is sent.
	if (tp->t_outq.cq_count <= tp->t_lowat) {
		if (tp->t_state & TTS_OUTWAIT) {
			tp->t_state &= ~TTS_OUTWAIT;
			wakeup(&tp->t_outq);
		}
		selwakeup(&tp->t_wsel);
		if (tp->t_outq.cq_count == 0)
			return;
	}
	{
		u_char *tba = tp->t_outq.cq_first;
		// Only the contiguous run is taken; data that wraps round the queue's end goes out in a
		// second burst after com_txsoft.
		int tbc = ndqb(&tp->t_outq, 0);
		SplGuard s2(splserial());
		sc->sc_tba = tba;
		sc->sc_tbc = (u_int)tbc;
	}
	tp->t_state |= TTS_BUSY;
	sc->sc_tx_busy = 1;
	SplGuard s2(splserial());
	// No byte is written here. Enabling the interrupt with an empty transmitter makes the chip
	// interrupt, and comintr sends the first bytes.
	if ((sc->sc_ier & IER_ETXRDY) == 0) {
		sc->sc_ier = sc->sc_ier | IER_ETXRDY;
		wr(sc, com_ier, sc->sc_ier);
	}
}

int
comintr(void *arg)
{
	struct com_port *sc = static_cast<struct com_port *>(arg);
	if (!is_alive(sc))
		return 0;
	uint8_t iir = rd(sc, com_iir);
	if (iir & IIR_NOPEND)
		return 0;

	uint8_t *end = sc->sc_ebuf;
	uint8_t *put = sc->sc_rbput;
	u_int cc = sc->sc_rbavail;
	uint8_t lsr;

	for (;;) {
		// Receive and status causes are handled until none is left or only transmitter-ready
		// remains.
		do {
			lsr = rd(sc, com_lsr);
			if ((lsr & LSR_BI) && is_console(sc) &&
			    cn_check_magic(&com_cnm_state, 0x100)) {
				/* The break's zero character is still in the receiver: drop it. */
				if (lsr & LSR_RXRDY)
					(void)rd(sc, com_data);
				goto next;
			}

			if ((lsr & LSR_RCV_MASK) && (sc->sc_rx_flags & RX_IBUF_OVERFLOWED) == 0) {
				while (cc > 0) {
					put[0] = rd(sc, com_data);
					put[1] = lsr;
					/* A completed magic sequence is never stored. */
					if (!(is_console(sc) && cn_check_magic(&com_cnm_state, put[0]))) {
						put += 2;
						if (put >= end)
							put = sc->sc_rbuf;
						cc--;
					}
					// Status is read again for every character, so each entry holds the errors of
					// its own byte.
					lsr = rd(sc, com_lsr);
					if ((lsr & LSR_RCV_MASK) == 0)
						break;
				}
				sc->sc_rbput = put;
				sc->sc_rbavail = cc;
				// While the terminal refuses input there is no point in waking the reader; the
				// unblocking path schedules it.
				if ((sc->sc_rx_flags & RX_TTY_OVERFLOWED) == 0)
					sc->sc_rx_ready = 1;
				if ((sc->sc_rx_flags & RX_IBUF_BLOCKED) == 0 && cc < sc->sc_r_hiwat) {
					sc->sc_rx_flags = sc->sc_rx_flags | RX_IBUF_BLOCKED;
					com_hwiflow(sc);
				}
				// With no room left the receive interrupt must go off, or the unread data would
				// keep it asserted. com_receive_soft turns it back on.
				if (cc == 0) {
					sc->sc_rx_flags = sc->sc_rx_flags | RX_IBUF_OVERFLOWED;
					sc->sc_ier = sc->sc_ier & ~IER_ERXRDY;
					wr(sc, com_ier, sc->sc_ier);
				}
			} else if ((iir & 0x06) == IIR_RXRDY) {
				/* The ring is full and the chip still has data: drop one byte. */
				(void)rd(sc, com_data);
				goto next;
			}

			{
				uint8_t msr = rd(sc, com_msr);
				// Compared with the remembered status, not the chip's own change bits. Deltas are
				// ORed into sc_msr_delta until com_stsoft takes them, so several interrupts may
				// pass first.
				uint8_t delta = msr ^ sc->sc_msr;
				sc->sc_msr = msr;
				com_pps_capture(sc, msr, delta);
				if (delta & sc->sc_msr_mask) {
					sc->sc_msr_delta = sc->sc_msr_delta | delta;
					/* A watched signal dropped: stop now, not after the FIFO. */
					if ((delta & ~msr) & sc->sc_msr_mask) {
						sc->sc_tbc = 0;
						sc->sc_heldtbc = 0;
					}
					sc->sc_st_check = 1;
				}
			}
		next:
			iir = rd(sc, com_iir);
		} while ((iir & IIR_NOPEND) == 0 && (iir & IIR_IMASK) != IIR_TXRDY);

		if (lsr & LSR_TXRDY) {
			// The transmitter has asked for more, so this is the point where parked settings are
			// loaded and the parked count resumes.
			if (sc->sc_heldchange) {
				com_loadchannelregs(sc);
				sc->sc_heldchange = 0;
				sc->sc_tbc = sc->sc_heldtbc;
				sc->sc_heldtbc = 0;
			}
			// With a 16-byte FIFO a burst of 40 goes out as 16, 16 and 8. The next ready finds the
			// count at 0, turns the interrupt off and reports the burst done.
			if (sc->sc_tbc > 0) {
				u_int n = sc->sc_tbc > (u_int)sc->sc_fifolen ? (u_int)sc->sc_fifolen
				    : sc->sc_tbc;
				bus_space_write_multi_1(sc->sc_iot, sc->sc_ioh, com_data, sc->sc_tba, n);
				sc->sc_tbc -= n;
				sc->sc_tba += n;
			} else {
				if (sc->sc_ier & IER_ETXRDY) {
					sc->sc_ier = sc->sc_ier & ~IER_ETXRDY;
					wr(sc, com_ier, sc->sc_ier);
				}
				if (sc->sc_tx_busy) {
					sc->sc_tx_busy = 0;
					sc->sc_tx_done = 1;
				}
			}
		}
		iir = rd(sc, com_iir);
		if (iir & IIR_NOPEND)
			break;
	}

	softintr_post(sc->sc_si);
	return 1;
}

void
comsoft(void *arg)
{
	struct com_port *sc = static_cast<struct com_port *>(arg);
	if (!is_alive(sc))
		return;
	struct tty *tp = sc->sc_tty;

	// Each flag is cleared before its work starts, so an interrupt during the work sets it again
	// and is not lost.
	if (sc->sc_rx_ready) {
		sc->sc_rx_ready = 0;
		com_receive_soft(sc, tp);
	}
	if (sc->sc_st_check) {
		sc->sc_st_check = 0;
		com_stsoft(sc, tp);
	}
	if (sc->sc_tx_done) {
		sc->sc_tx_done = 0;
		com_txsoft(sc, tp);
	}
}

void
comdiag(void *arg)
{
	struct com_port *sc = static_cast<struct com_port *>(arg);
	int overflows, floods;
	{
		SplGuard s(splserial());
		// Zeroing sc_errors lets the next error start a new callout. The counts are taken and
		// cleared in the same protected step, so none is lost or reported twice.
		sc->sc_errors = 0;
		overflows = sc->sc_overflows;
		sc->sc_overflows = 0;
		floods = sc->sc_floods;
		sc->sc_floods = 0;
	}
	log(LOG_WARNING, "%s: %d silo overflow%s, %d ibuf flood%s\n", sc->sc_dev.dv_xname,
	    overflows, overflows == 1 ? "" : "s", floods, floods == 1 ? "" : "s");
}

KERNEL_END
