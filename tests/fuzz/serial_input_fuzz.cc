// Characters from a serial line into a PPP or SLIP unit: byte 0 picks the discipline
// (bit 7: PPP), the unit's flags and the line's carrier, byte 1 seeds where error marks
// fall; the rest goes through the discipline's receive routine and the unit's soft
// interrupt (run at each frame end and every 64 characters), with the clock stepping a
// second at each SLIP abort character. Nothing stops the system, and after the line is
// closed every buffer is back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/termios.h"
#include "kern/tty.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ppp.h"
#include "net/if_sl.h"

namespace vx {
/* The terminal core as far as SLIP needs it: flushing, a drain that has nothing to wait for. */
struct linesw termios_disc = {"termios", 0};
struct linesw slip_disc = {"slip", 4};
struct linesw ppp_disc = {"ppp", 5};
// A table of one entry, so index 0 is the only valid one.
struct linesw *g_lines[1] = {&termios_disc};
struct linesw **linesw = g_lines;
uint64_t tk_nin;
// The read side has two queues, raw and canonical, and both are emptied.
void
ttyflush(struct tty *tp, int rw)
{
	if (rw & TTY_FWRITE)
		ndflush(&tp->t_outq, tp->t_outq.cq_count);
	if (rw & TTY_FREAD) {
		ndflush(&tp->t_rawq, tp->t_rawq.cq_count);
		ndflush(&tp->t_canq, tp->t_canq.cq_count);
	}
}
// Throws the pending output away where a real terminal would wait for it, and so reports success
// at once.
int ttywflush(struct tty *tp) { ttyflush(tp, TTY_FWRITE); return 0; }
void ttwakeup(struct tty *) {}
void callout_init(struct callout *) {}
void callout_reset(struct callout *, int, void (*)(void *), void *) {}
void callout_stop(struct callout *) {}
const struct cdevsw *cdevsw_lookup(dev_t) { return nullptr; }
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *) { return EINTR; }
int uiomove(void *, size_t, struct uio *) { return EFAULT; }
__attribute__((weak)) void bpf_change_type(struct ifnet *, u_int, u_int) {}
__attribute__((weak)) void bpf_mtap_sl_in(void *, u_char *, struct mbuf **) {}
__attribute__((weak)) void bpf_mtap_sl_out(void *, u_char *, struct mbuf *m) { m_freem(m); }

/* One soft-interrupt queue, run by hand. */
struct soft_intr g_serial_q = {{nullptr, &g_serial_q.softintr_q.tqh_first}, {}, IPL_SOFTNET};
// The handler records the queue it belongs to, and the returned pointer is the handle that
// disestablish later deletes.
void *
softintr_establish(int, void (*func)(void *), void *arg)
{
	auto *sih = new soft_intrhand{};
	sih->sih_intrhead = &g_serial_q;
	sih->sih_fn = func;
	sih->sih_arg = arg;
	return sih;
}
void
softintr_disestablish(void *h)
{
	auto *sih = static_cast<soft_intrhand *>(h);
	// A handler still queued has to be unlinked before it is deleted, or run_soft would follow a
	// freed entry.
	if (sih->sih_pending)
		tailq_remove(&g_serial_q.softintr_q, sih, &soft_intrhand::sih_q);
	delete sih;
}
}  // namespace vx

using namespace vx;

namespace {

// Unlinks the handler and clears its pending mark before the call, so that it can schedule itself
// again while running. The head is fetched anew each time round, and the loop ends when the queue
// is empty.
void
run_soft()
{
	for (soft_intrhand *sih; (sih = tailq_first(&g_serial_q.softintr_q)) != nullptr;) {
		tailq_remove(&g_serial_q.softintr_q, sih, &soft_intrhand::sih_q);
		sih->sih_pending = 0;
		sih->sih_fn(sih->sih_arg);
	}
}

// Discards the output, since no device takes it from the queue.
void drain_out(struct tty *tp) { ndflush(&tp->t_outq, tp->t_outq.cq_count); }

struct proc g_proc;
struct lwp g_lwp;

int
run_slip(const uint8_t *data, size_t size, struct tty *tp)
{
	slattach(1);
	if (sl_unit_clone(&sl_cloner, 0) != 0)
		abort();
	struct sl_softc *sc = list_first(&sl_softc_list);
	struct ifnet *ifp = &sc->interface;
	const uint8_t ctl = data[0];
	uint32_t mark = data[1] | 0x100;
	if (slopen(0, tp) != 0)
		abort();
	tp->t_linesw = &slip_disc;
	// Cleared first so that the input's bit 1 alone decides on it.
	ifp->if_status_flags &= ~SL_AUTOCOMP;
	ifp->if_status_flags |= ((ctl & 1) ? SL_COMPRESS : 0) | ((ctl & 2) ? SL_AUTOCOMP : 0) |
	    ((ctl & 4) ? IFFL_DEBUG : 0) | IFFL_UP;
	time.tv_sec = 1000;
	// Input itself can detach the unit from the line, so t_sc is tested before each character and
	// again after it.
	for (size_t i = 2; i < size && tp->t_sc != nullptr; i++) {
		int c = data[i];
		mark = mark * 1103515245u + 12345u;
		// The marks follow from byte 1 alone, so an input replays the same way. An upper half of
		// 61 is odd and gives a framing error, 122 is even and gives a parity error.
		if ((ctl & 0x20) && (mark >> 16) % 61 == 0)
			c |= (mark & 0x10000) ? TTYIN_FRAMING : TTYIN_PARITY;
		// A character carrying an error mark does not compare equal here and leaves the clock
		// alone.
		if (c == SL_ABORT_CHAR)
			time.tv_sec++;
		(void)slinput(c, tp);
		if (tp->t_sc != nullptr && (c == SL_END || (i & 63) == 0))
			run_soft();
		netfuzz::drain_queues();
	}
	// Closes the line only if no character has detached it already; pending input is run first.
	if (tp->t_sc != nullptr) {
		run_soft();
		(void)slclose(tp, 0);
	}
	netfuzz::drain_queues();
	// However the line came to be closed, the unit must have let go of the terminal, its receive
	// buffer and its queued packets before it is destroyed.
	if (sc->line != nullptr || sc->rx_buffer != nullptr || sc->input_queue.ifq_count != 0)
		abort();
	if (sl_unit_destroy(ifp) != 0)
		abort();
	return 0;
}


int
run_ppp(const uint8_t *data, size_t size, struct tty *tp)
{
	const uint8_t ctl = data[0];
	uint32_t mark = data[1] | 0x100;
	if (pppopen(0, tp) != 0)
		abort();
	tp->t_linesw = &ppp_disc;
	auto *sc = static_cast<struct ppp_softc *>(tp->t_sc);
	sc->flags = PPPF_VJ_COMP | ((ctl & 1) ? PPPF_REJECT_ADDR_COMP : 0) |
	    ((ctl & 2) ? PPPF_REJECT_VJ : 0) | ((ctl & 4) ? PPPF_LOG_RAW | PPPF_LOG_FLUSH : 0);
	// One bit per control character from 0 to 31: either all of them are in the map or none.
	sc->rx_async_map = (ctl & 0x40) ? 0xffffffffu : 0;
	// Lets IP and IPv6 packets through without a daemon to set the modes.
	sc->np_mode[NP_IP] = sc->np_mode[NP_IPV6] = NPM_PASS;
	sc->interface.if_status_flags |= IFFL_UP;
	for (size_t i = 2; i < size && tp->t_sc != nullptr; i++) {
		int c = data[i];
		mark = mark * 1103515245u + 12345u;
		if ((ctl & 0x20) && (mark >> 16) % 61 == 0)
			c |= TTYIN_FRAMING;
		(void)pppinput(c, tp);
		if (c == 0x7e || (i & 63) == 0)
			run_soft();
		netfuzz::drain_queues();
		// No daemon reads this queue, so its packets are freed here; left alone, they would add up
		// over the input.
		for (struct mbuf *m; (m = ifq_dequeue(&sc->daemon_queue)) != nullptr;)
			m_freem(m);
		ndflush(&tp->t_canq, tp->t_canq.cq_count);
	}
	run_soft();
	netfuzz::drain_queues();
	(void)pppclose(tp, 0);
	// Closing must have removed the unit that pppopen set up.
	if (list_first(&ppp_softc_list) != nullptr)
		abort();
	return 0;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 8192)
		return 0;
	static bool started;
	if (!started) {
		mbinit();
		g_lwp.l_proc = &g_proc;
		g_proc.p_pid = 7;
		started = true;
	}
	netfuzz::reset_interfaces();
	curlwp = &g_lwp;
	// Taken after the interfaces are reset and compared at the end, so that it measures this input
	// alone.
	const long before = netfuzz::buffers_out();
	static struct tty t;
	std::memset(static_cast<void *>(&t), 0, sizeof(t));
	if (clalloc(&t.t_outq, TTY_QSIZE, 1) != 0 || clalloc(&t.t_rawq, TTY_QSIZE, 1) != 0 ||
	    clalloc(&t.t_canq, TTY_QSIZE, 1) != 0)
		abort();
	t.t_linesw = &termios_disc;
	t.t_oproc = drain_out;
	t.t_ospeed = 115200;
	const uint8_t ctl = data[0];
	// Both bits are inverted: a zero control byte gives a local line with carrier, and 0x18 gives
	// neither.
	t.t_cflag = (ctl & 8) ? 0 : CLOCAL;
	t.t_state = (ctl & 16) ? 0 : TTS_CARRIER;
	if (ctl & 0x80) {
		pppattach(1);
		run_ppp(data, size, &t);
	} else {
		run_slip(data, size, &t);
	}
	// The terminal is static and cleared for the next input, which would lose the queues' storage
	// if it were not freed now.
	clfree(&t.t_outq);
	clfree(&t.t_rawq);
	clfree(&t.t_canq);
	if (netfuzz::buffers_out() != before)
		abort();
	return 0;
}
