// TCP's timers: the four protocol timers and the delayed ACK of each connection, and the
// half-second clock. Each handler acknowledges its own callout before asking whether the
// block died meanwhile, so the last handler running frees it exactly once.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6_pcb.h"

// Turns a connection's timeouts into a resend, a probe, a delayed acknowledgement or the end of
// the connection. tcp_timer_arm converts slow ticks to clock ticks and schedules a callout; when
// it fires, the handler raises the network interrupt level, goes through timer_enter and gives up
// at once if that returns null. tcp_slowtimo advances tcp_now, and handlers measure a peer's
// silence as tcp_now minus t_rcvtime. The retransmit and persist handlers both read t_rexmt_shift
// as the count of tries.
KERNEL_BEGIN

const uint32_t tcp_backoff[TCP_MAXRXTSHIFT + 1] = {1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64,
    64, 64};
// The sum of tcp_backoff: 1+2+4+8+16+32 is 63 and seven times 64 is 448, so 511. Change the two
// together.
const int tcp_totbackoff = 511;
// Indexed by the TCPT_ numbers, so the order here must follow them.
void (*const tcp_timer_funcs[TCPT_NTIMERS])(void *) = {tcp_timer_rexmt, tcp_timer_persist,
    tcp_timer_keep, tcp_timer_2msl};

int tcp_keepidle, tcp_keepintvl, tcp_keepcnt, tcp_maxpersistidle, tcp_delack_ticks;
int tcp_maxidle;
uint32_t tcp_now;

namespace {

uint32_t
rto_base(const struct tcpcb *tp)
{
	// With t_srtt 96 and t_rttvar 24 this is (12 + 24) >> 2 = 9 slow ticks, or 4.5 seconds.
	const uint32_t r = (uint32_t)(((tp->t_srtt >> 3) + tp->t_rttvar) >> 2);
	return r > tp->t_rtt_min ? r : tp->t_rtt_min;
}

/* The common entry: the block, or null when it is dead (and maybe freed now). */
struct tcpcb *
timer_enter(void *arg, struct callout *c)
{
	auto *tp = static_cast<struct tcpcb *>(arg);
	callout_ack(c);
	return tcp_isdead(tp) ? nullptr : tp;
}

} // namespace

void
tcp_timer_arm(struct tcpcb *tp, int timer, uint32_t slowticks)
{
	callout_schedule(&tp->t_timer[timer], (int)(slowticks * (uint32_t)(hz / 2)));
}

void
tcp_timer_init(void)
{
	if (tcp_keepidle == 0)
		tcp_keepidle = 14400;
	if (tcp_keepintvl == 0)
		tcp_keepintvl = 150;
	if (tcp_keepcnt == 0)
		tcp_keepcnt = 8;
	if (tcp_maxpersistidle == 0)
		tcp_maxpersistidle = 14400;
	if (tcp_delack_ticks == 0)
		tcp_delack_ticks = hz / 5;
}

int
tcp_timers_invoking(struct tcpcb *tp)
{
	int n = 0;
	for (int i = 0; i < TCPT_NTIMERS; i++)
		if (callout_invoking(&tp->t_timer[i]))
			n++;
	if (callout_invoking(&tp->t_delack_callout))
		n++;
	return n;
}

void
tcp_canceltimers(struct tcpcb *tp)
{
	for (int i = 0; i < TCPT_NTIMERS; i++)
		callout_stop(&tp->t_timer[i]);
}

void
tcp_slowtimo(void)
{
	const int s = splsoftnet();
	// Recomputed on each tick so that a changed tunable soon counts: 8 probes of 150 ticks make
	// 1200, ten minutes. It is 0 until the first run, which is why users of it test for that.
	tcp_maxidle = tcp_keepcnt * tcp_keepintvl;
	tcp_now++;
	tcp_iss_seq += 0x01000000;
	splx(s);
}

void
tcp_delack(void *arg)
{
	const int s = splsoftnet();
	SplGuard g(s);
	struct tcpcb *tp = static_cast<struct tcpcb *>(arg);
	if ((tp = timer_enter(arg, &tp->t_delack_callout)) == nullptr)
		return;
	tp->t_flags |= TF_ACK_NOW;
	(void)tcp_output(tp);
}

void
tcp_timer_rexmt(void *arg)
{
	const int s = splsoftnet();
	SplGuard g(s);
	struct tcpcb *tp = static_cast<struct tcpcb *>(arg);
	if ((tp = timer_enter(arg, &tp->t_timer[TCPT_REXMT])) == nullptr)
		return;
	tcp_free_sackholes(tp);
	tp->snd_fack = tp->snd_una;
	if (++tp->t_rexmt_shift > TCP_MAXRXTSHIFT) {
		tp->t_rexmt_shift = TCP_MAXRXTSHIFT;
		tcpstat.timeout_drops++;
		(void)tcp_drop(tp, tp->t_soft_error ? tp->t_soft_error : ETIMEDOUT);
		return;
	}
	tcpstat.rexmt_timeouts++;
	// From a base of 9, shift 3 gives 9 * 8 = 72 ticks; shift 4 gives 144, which is cut to
	// TCPTV_REXMTMAX, 128.
	uint32_t cur = rto_base(tp) * tcp_backoff[tp->t_rexmt_shift];
	if (cur < tp->t_rtt_min)
		cur = tp->t_rtt_min;
	else if (cur > TCPTV_REXMTMAX)
		cur = TCPTV_REXMTMAX;
	tp->t_rexmt_cur = cur;
	tcp_timer_arm(tp, TCPT_REXMT, cur);
	/* Big segments that vanish may be a path that drops what it cannot fragment. */
	if (tp->t_mtudisc && tp->t_rexmt_shift >= 3) {
		tcpstat.pmtud_blackholes++;
		tp->t_mtudisc = 0;
	}
	if (tp->t_rexmt_shift >= 4) {
		if (tp->t_inpcb != nullptr)
			in_losing(tp->t_inpcb);
		else if (tp->t_in6pcb != nullptr)
			in6_losing(tp->t_in6pcb);
		// Folds the smoothed time into the variance, so the estimate can start afresh while
		// rto_base keeps its result: 96 and 24 become 0 and 36, still 9 ticks.
		tp->t_rttvar += tp->t_srtt >> 3;
		tp->t_srtt = 0;
	}
	tp->snd_nxt = tp->snd_una;
	tp->snd_high = tp->snd_max;
	// Gives up the round-trip measurement in progress, because an ACK of resent data does not tell
	// which copy it answers.
	tp->t_rtt_start = 0;
	if (tp->t_state == TCPS_SYN_SENT)
		tp->t_flags |= TF_SYN_REXMIT;
	const uint32_t seg = tp->t_seg_size != 0 ? tp->t_seg_size : 1;
	uint32_t w = tp->snd_wnd < tp->snd_cwnd ? tp->snd_wnd : tp->snd_cwnd;
	uint32_t n = w / 2 / seg;
	if (n < 2)
		n = 2;
	// Half the usable window in whole segments: 20000 bytes with segments of 1460 gives n = 6 and
	// a threshold of 8760. Even a closed window leaves two segments.
	tp->snd_ssthresh = n * seg;
	tp->snd_cwnd = seg;
	tp->t_partial_acks = -1;
	tp->t_dupack_count = 0;
	(void)tcp_output(tp);
}

void
tcp_timer_persist(void *arg)
{
	const int s = splsoftnet();
	SplGuard g(s);
	struct tcpcb *tp = static_cast<struct tcpcb *>(arg);
	if ((tp = timer_enter(arg, &tp->t_timer[TCPT_PERSIST])) == nullptr)
		return;
	const uint32_t rto = rto_base(tp);
	const uint32_t idle = tcp_now - tp->t_rcvtime;
	// Gives up only at the last backoff step and after long silence: two hours by default, or
	// sooner on a fast path, as 9 * 511 = 4599 ticks is about 38 minutes.
	if (tp->t_rexmt_shift == TCP_MAXRXTSHIFT &&
	    (idle >= (uint32_t)tcp_maxpersistidle || idle >= rto * (uint32_t)tcp_totbackoff)) {
		tcpstat.persist_drops++;
		(void)tcp_drop(tp, ETIMEDOUT);
		return;
	}
	tcpstat.persist_timeouts++;
	tcp_setpersist(tp);
	tp->t_force_send = 1;
	(void)tcp_output(tp);
	tp->t_force_send = 0;
}

void
tcp_timer_keep(void *arg)
{
	const int s = splsoftnet();
	SplGuard g(s);
	struct tcpcb *tp = static_cast<struct tcpcb *>(arg);
	if ((tp = timer_enter(arg, &tp->t_timer[TCPT_KEEP])) == nullptr)
		return;
	tcpstat.keep_timeouts++;
	struct socket *so = tcp_socket(tp);
	// Before establishment this timer is the connection limit that REQ_CONNECT armed, not a
	// keepalive.
	if (tp->t_state < TCPS_ESTABLISHED)
		goto dropit;
	if (so != nullptr && (so->so_opts & SO_KEEPALIVE) && tp->t_state <= TCPS_CLOSE_WAIT) {
		// With the defaults the peer may stay silent for 14400 + 1200 = 15600 ticks, two hours and
		// ten minutes.
		if (tcp_maxidle > 0 &&
		    tcp_now - tp->t_rcvtime >= (uint32_t)(tcp_keepidle + tcp_maxidle))
			goto dropit;
		tcpstat.keep_probes++;
		if (tp->t_template != nullptr)
			(void)tcp_respond(tp, tp->t_template, nullptr, nullptr,
			    tcp_compat_42 ? tp->rcv_nxt - 1 : tp->rcv_nxt, tp->snd_una - 1, 0);
		tcp_timer_arm(tp, TCPT_KEEP, (uint32_t)tcp_keepintvl);
	} else
		tcp_timer_arm(tp, TCPT_KEEP, (uint32_t)tcp_keepidle);
	return;
dropit:
	tcpstat.keep_drops++;
	(void)tcp_drop(tp, ETIMEDOUT);
}

void
tcp_timer_2msl(void *arg)
{
	const int s = splsoftnet();
	SplGuard g(s);
	struct tcpcb *tp = static_cast<struct tcpcb *>(arg);
	if ((tp = timer_enter(arg, &tp->t_timer[TCPT_2MSL])) == nullptr)
		return;
	tcp_free_sackholes(tp);
	tp->snd_fack = tp->snd_una;
	// A connection not in TIME_WAIT, such as one in FIN_WAIT_2, is looked at again every
	// tcp_keepintvl until the peer has been silent for longer than tcp_maxidle; TIME_WAIT closes
	// at the first expiry.
	if (tp->t_state != TCPS_TIME_WAIT &&
	    (tcp_maxidle == 0 || tcp_now - tp->t_rcvtime <= (uint32_t)tcp_maxidle))
		tcp_timer_arm(tp, TCPT_2MSL, (uint32_t)tcp_keepintvl);
	else
		(void)tcp_close(tp);
}

KERNEL_END
