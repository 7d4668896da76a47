/*
 * TCP's control block, states, timers, statistics and tunables, and the routines the
 * protocol's files share. Times are slow ticks (hz / 2 clock ticks); sequence numbers
 * compare as signed 32-bit differences.
 */
#ifndef _NETINET_TCP_VAR_H_
#define _NETINET_TCP_VAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/callout.h"
#include "kern/pool.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"

/* Defines what TCP's input, output, timer and user-request code share about a connection, with the
   smaller records kept around it. A socket's so_ctlblock leads through the common header of either
   protocol block to the tcpcb, and tcp_socket goes the other way. The tcpcb also heads the list of
   syn_cache entries of a listener and the sackhole list of a sender. Numeric order carries meaning
   here: states are compared by size, timer numbers index arrays, and static assertions pin
   structure offsets. */
KERNEL_BEGIN

struct mbuf;
struct socket;
struct sockaddr;
struct proc;
struct ifnet;
struct in6pcb;
struct in6_addr;
struct ip6_hdr;
struct syn_cache;
struct sackhole;

/* The difference is taken modulo 2^32 and read as signed, so order survives wraparound: 0xfffffff0
   minus 0x10 is -32, hence less. This holds only for numbers less than 2^31 apart. */
static inline bool seq_lt(tcp_seq a, tcp_seq b) { return (int32_t)(a - b) < 0; }
static inline bool seq_leq(tcp_seq a, tcp_seq b) { return (int32_t)(a - b) <= 0; }
static inline bool seq_gt(tcp_seq a, tcp_seq b) { return (int32_t)(a - b) > 0; }
static inline bool seq_geq(tcp_seq a, tcp_seq b) { return (int32_t)(a - b) >= 0; }

/* States */
#define TCPS_CLOSED		0
#define TCPS_LISTEN		1
#define TCPS_SYN_SENT		2
#define TCPS_SYN_RECEIVED	3
/* The order is relied on: below ESTABLISHED the handshake is unfinished, up to CLOSE_WAIT the user
   has not closed, and from FIN_WAIT_2 on our FIN has been acknowledged. Renumbering would break
   those comparisons. */
#define TCPS_ESTABLISHED	4
#define TCPS_CLOSE_WAIT		5
#define TCPS_FIN_WAIT_1		6
#define TCPS_CLOSING		7
#define TCPS_LAST_ACK		8
#define TCPS_FIN_WAIT_2		9
#define TCPS_TIME_WAIT		10
#define TCP_NSTATES		11
static inline bool tcps_havercvdsyn(int s) { return s > TCPS_SYN_SENT; }
/* Needs a list and not a range, because FIN_WAIT_1 (6) and FIN_WAIT_2 (9) lie among these states
   and still wait for the peer's FIN. */
static inline bool tcps_havercvdfin(int s)
{
	return s == TCPS_CLOSE_WAIT || s == TCPS_CLOSING || s == TCPS_LAST_ACK ||
	    s == TCPS_TIME_WAIT;
}
/* Indexed by t_state, so a new state needs an entry here as well as a larger TCP_NSTATES. */
extern const uint8_t tcp_outflags[TCP_NSTATES];

/* Timers */
#define TCPT_REXMT	0
#define TCPT_PERSIST	1
/* Serves twice: as the limit on the handshake, then as the keepalive timer once the connection is
   established. */
#define TCPT_KEEP	2
/* Also bounds the wait in FIN_WAIT_2, where tcp_usrclosed arms it. */
#define TCPT_2MSL	3
#define TCPT_NTIMERS	4
#define TCPTV_MIN	2	/* smallest t_rtt_min */
/* At two slow ticks a second this is 64 seconds. */
#define TCPTV_REXMTMAX	128	/* largest retransmit timeout */
#define TCPTV_PERSMIN	10
#define TCPTV_PERSMAX	120
#define TCPTV_KEEP_INIT	150	/* connection-establishment limit */
#define TCPTV_MSL2	120	/* TIME_WAIT */
/* The highest index into tcp_backoff; one more timeout than this drops the connection. */
#define TCP_MAXRXTSHIFT	12
#define TCP_PAWS_IDLE	4147200	/* 24 days of slow ticks */

/* t_flags */
#define TF_ACK_NOW	0x0001
#define TF_DELAY_ACK	0x0002
/* getsockopt hands this bit back as the value of TCP_NODELAY, so its number is visible to
   programs. */
#define TF_NO_DELAY	0x0004
#define TF_NO_OPTIONS	0x0008
#define TF_REQ_WSCALE	0x0020
#define TF_RCVD_WSCALE	0x0040
#define TF_REQ_TSTAMP	0x0080
#define TF_RCVD_TSTAMP	0x0100
#define TF_SACK_PERMITTED 0x0200
#define TF_SYN_REXMIT	0x0400
#define TF_USE_SACK	0x0800
#define TF_REASS_LOCKED	0x1000
#define TF_DEAD		0x2000

/* t_oob_flags */
#define TCPOOB_HAVE_DATA	0x01
/* HAVE_DATA means the urgent byte waits in t_oob_byte; reading it swaps that flag for this one. */
#define TCPOOB_HAD_DATA		0x02

/* The state of one connection. The assertions below fix the offsets of several members, so adding,
   moving or resizing a field ahead of them stops the build. */
struct tcpcb {
	/* The family spoken on the wire: AF_INET even on an IPv6 socket when its address is v4-mapped. */
	int32_t		t_family;
	TailQHead<ipqent> segq;
	int32_t		t_segqlen;
	/* One callout for each TCPT_ number; the delayed ACK has its own further down and is not
	   touched by tcp_canceltimers. */
	struct callout	t_timer[TCPT_NTIMERS];
	int16_t		t_state;
	/* Timeouts in a row, from 0 to TCP_MAXRXTSHIFT; it picks the multiplier in tcp_backoff. */
	int16_t		t_rexmt_shift;
	/* The current retransmit timeout in slow ticks, kept between t_rtt_min and TCPTV_REXMTMAX. */
	uint32_t	t_rexmt_cur;
	int16_t		t_dupack_count;
	int16_t		t_partial_acks;
	uint16_t	t_peer_mss;
	uint16_t	t_our_mss;
	/* May be 0; tcp_timer_rexmt then counts with 1 to avoid dividing by zero. */
	uint16_t	t_seg_size;
	/* Raised just around a tcp_output call, for window probes and urgent data, and cleared right
	   after so that ordinary sends are not forced. */
	int8_t		t_force_send;
	uint32_t	t_flags;
	/* Built at connect time; keepalive probes are skipped while it is null. */
	struct mbuf	*t_template;
	struct inpcb	*t_inpcb;
	struct in6pcb	*t_in6pcb;
	struct callout	t_delack_callout;
	/* The oldest unacknowledged byte. A retransmit timeout pulls snd_nxt back to here, while
	   snd_max keeps the highest number sent. */
	tcp_seq		snd_una;
	tcp_seq		snd_nxt;
	tcp_seq		snd_up;
	tcp_seq		snd_wl1;
	tcp_seq		snd_wl2;
	tcp_seq		iss;
	uint32_t	snd_wnd;
	tcp_seq		snd_recover;
	/* On a retransmit timeout this records snd_max, which marks how far the data sent before the
	   timeout reached. */
	tcp_seq		snd_high;
	uint32_t	rcv_wnd;
	tcp_seq		rcv_nxt;
	tcp_seq		rcv_up;
	tcp_seq		irs;
	tcp_seq		rcv_adv;
	tcp_seq		snd_max;
	/* In bytes, not segments; a retransmit timeout cuts it to a single segment. */
	uint32_t	snd_cwnd;
	uint32_t	snd_ssthresh;
	/* The value of tcp_now when the peer was last heard from. Subtract it as unsigned, so that
	   idle times stay right when the clock wraps. */
	uint32_t	t_rcvtime;
	/* Zero means that no segment is being timed. */
	uint32_t	t_rtt_start;
	tcp_seq		t_rtt_seq;
	/* Fixed point: rto_base shifts it right by 3 and then by 2, so 32 stands for one slow tick. */
	int32_t		t_srtt;
	/* Scaled differently from t_srtt: rto_base shifts it only by 2, so every 4 adds one slow tick
	   to the timeout. */
	int32_t		t_rttvar;
	uint32_t	t_rtt_min;
	uint32_t	snd_wnd_max;
	int8_t		t_oob_flags;
	int8_t		t_oob_byte;
	/* An error noted earlier without ending the connection; if retransmission finally gives up,
	   the user gets it in place of ETIMEDOUT. */
	int16_t		t_soft_error;
	uint8_t		snd_scale;
	uint8_t		rcv_scale;
	/* The window shift to offer, raised at connect until the receive buffer fits. */
	uint8_t		req_rcv_scale;
	uint8_t		req_snd_scale;
	uint32_t	ts_recent;
	uint32_t	ts_recent_age;
	uint32_t	ts_timebase;
	tcp_seq		last_ack_sent;
	uint8_t		rcv_sack_flags;
	tcp_seq		rcv_dsack_block[2];
	TailQHead<ipqent> timeq;
	TailQHead<sackhole> snd_holes;
	int32_t		snd_hole_count;
	tcp_seq		rcv_last_sack;
	tcp_seq		sack_new_data;
	/* Goes back to snd_una whenever the timer handlers empty the hole list, since the two describe
	   the same scoreboard. */
	tcp_seq		snd_fack;
	/* Nonzero while path MTU discovery is in use; the third timeout in a row clears it. */
	int32_t		t_mtudisc;
	ListHead<syn_cache> t_syn_cache;
	struct mbuf	*t_lastm;
	int32_t		t_lastm_off;
	int32_t		t_last_off;
	int32_t		t_last_len;
};

#ifndef VORLIX_HOST
static_assert(__builtin_offsetof(struct tcpcb, t_timer) == 16, "tcpcb layout");
static_assert(__builtin_offsetof(struct tcpcb, t_state) == 112, "tcpcb layout");
static_assert(__builtin_offsetof(struct tcpcb, t_template) == 136, "tcpcb layout");
/* Follows from 32-bit pointers: t_template at 136, three pointers of 4 bytes and a callout of 24
   give 172. A build with VORLIX_HOST defined skips these checks. */
static_assert(__builtin_offsetof(struct tcpcb, snd_una) == 172, "tcpcb layout");
#endif

/* Unlike sototcpcb, this does not accept a null block. */
static inline struct tcpcb *
intotcpcb(struct inpcb *inp)
{
	return static_cast<struct tcpcb *>(inp->inp_head.ph_ppcb);
}
/* Both kinds of block start with the common header, which holds the tcpcb. */
static inline struct tcpcb *
sototcpcb(struct socket *so)
{
	auto *ph = static_cast<struct pcb_header *>(so->so_ctlblock);
	return ph != nullptr ? static_cast<struct tcpcb *>(ph->ph_ppcb) : nullptr;
}
struct pcb_header *tcp_pcbheader(struct tcpcb *tp);
/* Returns null when the tcpcb has no header; tcp_timer_keep allows for that. */
static inline struct socket *
tcp_socket(struct tcpcb *tp)
{
	struct pcb_header *ph = tcp_pcbheader(tp);
	return ph != nullptr ? ph->ph_socket : nullptr;
}

/* The options of an arriving segment that the state machine needs. */
struct tcp_opt_info {
	int		ts_present;
	uint32_t	ts_val;
	uint32_t	ts_ecr;
	uint16_t	peer_mss;
};

struct tcpstat {
	uint64_t conn_attempts, accepts, connects, drops, conn_drops, closed, segs_timed,
	    rtt_updates, delayed_acks, timeout_drops, rexmt_timeouts, persist_timeouts,
	    keep_timeouts, keep_probes, keep_drops, persist_drops, conns_drained,
	    pmtud_blackholes, snd_total, snd_packs, snd_bytes, snd_rexmit_packs,
	    snd_rexmit_bytes, snd_acks, snd_probes, snd_urgs, snd_winupds, snd_ctrls, rcv_total,
	    rcv_packs, rcv_bytes, rcv_bad_sums, rcv_bad_offs, rcv_mem_drops, rcv_shorts,
	    rcv_dup_packs, rcv_dup_bytes, rcv_part_dup_packs, rcv_part_dup_bytes, rcv_oo_packs,
	    rcv_oo_bytes, rcv_packs_after_win, rcv_bytes_after_win, rcv_after_close,
	    rcv_win_probes, rcv_dup_acks, rcv_ack_too_much, rcv_ack_packs, rcv_ack_bytes,
	    rcv_win_upds, paws_drops, pred_acks, pred_data, pcb_hash_misses, no_port, bad_syns,
	    delayed_frees, sc_added, sc_completed, sc_timed_out, sc_overflowed, sc_reset,
	    sc_unreach, sc_bucket_overflow, sc_aborted, sc_dupe_syns, sc_dropped, sc_spare,
	    sc_retransmitted, sc_delayed_frees, self_quench, spare1, spare2;
};
/* The size check catches an added or removed counter and the two offset checks catch a shift
   between groups, but swapping two counters inside a group still compiles. */
static_assert(sizeof(struct tcpstat) == 584, "tcpstat is 73 counters");
static_assert(__builtin_offsetof(struct tcpstat, snd_total) == 18 * 8, "tcpstat order");
static_assert(__builtin_offsetof(struct tcpstat, delayed_frees) == 56 * 8, "tcpstat order");

extern struct tcpstat tcpstat;
/* Holds the blocks of both families: tcp_attach allocates IPv4 and IPv6 ones from this same table. */
extern struct pcb_table tcbtable;
extern struct pool tcpcb_pool;		/* "tcpcbpl" */
extern struct pool tcpipqent_pool;	/* "tcpipqepl" */
extern const uint32_t tcp_backoff[TCP_MAXRXTSHIFT + 1];
extern const int tcp_totbackoff;
extern void (*const tcp_timer_funcs[TCPT_NTIMERS])(void *);
/* Counts half seconds and may wrap, so compare times by unsigned difference. */
extern uint32_t tcp_now;
extern uint32_t tcp_iss_seq;

/* Tunables */
extern int tcp_mssdflt, tcp_do_rfc1323, tcp_do_win_scale, tcp_do_timestamps, tcp_rttdflt;
extern int tcp_do_sack, tcp_do_newreno, tcp_init_win, tcp_init_win_local, tcp_cwm;
extern int tcp_cwm_burstsize, tcprexmtthresh, tcp_ack_on_push, tcp_log_refused;
extern int tcp_rst_ppslim, tcp_ackdrop_ppslim, tcp_compat_42, tcp_mss_ifmtu;
extern int tcp_do_rfc1948, tcbhashsize, tcp_sendspace, tcp_recvspace;
/* Zero asks tcp_timer_init for the default. The idle and interval times are in slow ticks, but
   tcp_delack_ticks is in clock ticks. */
extern int tcp_keepidle, tcp_keepintvl, tcp_keepcnt, tcp_maxpersistidle, tcp_delack_ticks;
/* Derived, not tunable: tcp_slowtimo overwrites it with tcp_keepcnt * tcp_keepintvl on each tick. */
extern int tcp_maxidle;

/* net.inet.tcp node numbers (7, 23 and 28 are unused). */
#define TCPCTL_RFC1323		1
#define TCPCTL_SENDSPACE	2
#define TCPCTL_RECVSPACE	3
#define TCPCTL_MSSDFLT		4
#define TCPCTL_SYN_CACHE_LIMIT	5
#define TCPCTL_SYN_BUCKET_LIMIT	6
#define TCPCTL_INIT_WIN		8
#define TCPCTL_MSS_IFMTU	9
#define TCPCTL_SACK		10
#define TCPCTL_WSCALE		11
#define TCPCTL_TSTAMP		12
#define TCPCTL_COMPAT_42	13
#define TCPCTL_CWM		14
#define TCPCTL_CWM_BURSTSIZE	15
#define TCPCTL_ACK_ON_PUSH	16
#define TCPCTL_KEEPIDLE		17
#define TCPCTL_KEEPINTVL	18
#define TCPCTL_KEEPCNT		19
#define TCPCTL_SLOWHZ		20
#define TCPCTL_NEWRENO		21
#define TCPCTL_LOG_REFUSED	22
#define TCPCTL_RSTPPSLIMIT	24
#define TCPCTL_DELACK_TICKS	25
#define TCPCTL_INIT_WIN_LOCAL	26
#define TCPCTL_IDENT		27
#define TCPCTL_LOOPBACKCKSUM	29
#define TCP_MSSDFLT_MIN		32	/* the smallest default segment size accepted */
/* Must agree with the hz / 2 in tcp_timer_arm, which fixes the real length of a slow tick. */
#define PR_SLOWHZ		2	/* slow ticks per second */

struct sysctllog;
struct sysctlnode;
struct lwp;
void tcp_sysctl_tree_setup(struct sysctllog **clog, int pf, const char *pfname,
    const char *tcpname);
int tcp_mssdflt_sysctl(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);
int tcp_syn_limit_sysctl(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);
int tcp_ident_sysctl(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);

/* Control block */
void tcp_tcpcb_template(void);
/* Returns null when no block can be had; tcp_attach then detaches the protocol block again. */
struct tcpcb *tcp_newtcpcb(int family, void *pcb);
void tcp_reass_lock_at(struct tcpcb *tp, const char *file, int line);
void tcp_reass_unlock(struct tcpcb *tp);
/* A macro so that __LINE__ names the place that takes the lock and not a line inside the function. */
#define TCP_REASS_LOCK(tp, file)	tcp_reass_lock_at((tp), (file), __LINE__)

/* Input, options, timing, reassembly */
void tcp_input(struct mbuf *m, ...);
int tcp_input_checksum(int af, struct mbuf *m, const struct tcphdr *th, int hdr_off,
    int hdr_len, int data_len);
int tcp_dooptions(struct tcpcb *tp, const uint8_t *cp, int cnt, struct tcphdr *th,
    struct mbuf *m, int toff, struct tcp_opt_info *oi);
void tcp_xmit_timer(struct tcpcb *tp, uint32_t rtt);
void tcp_reno_newack(struct tcpcb *tp, const struct tcphdr *th);
void tcp_newreno_newack(struct tcpcb *tp, const struct tcphdr *th);
int tcp_reass(struct tcpcb *tp, const struct tcphdr *th, struct mbuf *m, int *tlen);
struct ipqent *tcpipqent_alloc(void);
void tcpipqent_free(struct ipqent *q);
void tcp4_log_refused(const struct ip *ip, const struct tcphdr *th);
uint32_t tcp_initial_window(uint32_t iw, uint32_t seg);

/* Output */
int tcp_output(struct tcpcb *tp);
int tcp_segsize(struct tcpcb *tp, int *txsegp, int *rxsegp);
int tcp_build_data_packet(struct tcpcb *tp, struct socket *so, int off, long len, int hdrlen,
    struct mbuf **mp);
void tcp_setpersist(struct tcpcb *tp);

/* Support */
void tcp_init(void);
struct mbuf *tcp_template(struct tcpcb *tp);
int tcp_respond(struct tcpcb *tp, struct mbuf *tmpl, struct mbuf *m, struct tcphdr *th0,
    tcp_seq ack, tcp_seq seq, int flags);
/* Like tcp_close, returns the block to go on with; use the result and not the old pointer, which
   may be gone. */
struct tcpcb *tcp_drop(struct tcpcb *tp, int error);
struct tcpcb *tcp_close(struct tcpcb *tp);
/* More than a test, since it may free a dead block. A timer handler must acknowledge its callout
   first and leave the block alone after a nonzero answer. */
int tcp_isdead(struct tcpcb *tp);
int tcp_freeq(struct tcpcb *tp);
void tcp_drain(void);
void tcp_notify(struct inpcb *inp, int error);
void tcp_quench(struct inpcb *inp, int error);
void *tcp_ctlinput(int cmd, struct sockaddr *sa, void *v);
void tcp_mtudisc_callback(struct in_addr faddr);
void tcp_mtudisc(struct inpcb *inp, int error);
void tcp6_notify(struct in6pcb *in6p, int error);
void tcp6_quench(struct in6pcb *in6p, int error);
void *tcp6_ctlinput(int cmd, struct sockaddr *sa, void *v);
void tcp6_mtudisc_callback(struct in6_addr *faddr);
void tcp6_mtudisc(struct in6pcb *in6p, int error);
int tcp6_input(struct mbuf **mp, int *offp, int proto);
void tcp6_log_refused(const struct ip6_hdr *ip6, const struct tcphdr *th);
/* The partial pseudo-header sum of IPv6, without the embedded scope of link-local ends. */
uint16_t in6_phdr_sum(const struct in6_addr *src, const struct in6_addr *dst, uint32_t len,
    uint32_t nxt);
size_t ipsec6_hdrsiz_tcp(struct tcpcb *tp);
u_long tcp_mss_to_advertise(const struct ifnet *ifp, int af);
void tcp_mss_from_peer(struct tcpcb *tp, int offer);
void tcp_established(struct tcpcb *tp);
void tcp_rmx_rtt(struct tcpcb *tp);
tcp_seq tcp_new_iss(struct tcpcb *tp, tcp_seq addin);
tcp_seq tcp_new_iss1(const void *laddr, const void *faddr, uint16_t lport, uint16_t fport,
    size_t addrsz, tcp_seq addin);
int tcp_optlen(const struct tcpcb *tp);
size_t ipsec4_hdrsiz_tcp(struct tcpcb *tp);

/* Timers */
void tcp_timer_init(void);
/* Counts handlers that have started and not yet acknowledged their callout, the delayed ACK
   included, so the result runs from 0 to 5. */
int tcp_timers_invoking(struct tcpcb *tp);
void tcp_canceltimers(struct tcpcb *tp);
void tcp_slowtimo(void);
void tcp_delack(void *arg);
void tcp_timer_rexmt(void *arg);
void tcp_timer_persist(void *arg);
void tcp_timer_keep(void *arg);
void tcp_timer_2msl(void *arg);
void tcp_timer_arm(struct tcpcb *tp, int timer, uint32_t slowticks);
static inline bool tcp_timer_pending(const struct tcpcb *tp, int timer)
{
	return callout_pending(&tp->t_timer[timer]);
}
static inline void tcp_timer_disarm(struct tcpcb *tp, int timer) { callout_stop(&tp->t_timer[timer]); }

/* User requests */
int tcp_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
/* For a set request at TCP level the mbuf is consumed whether or not it succeeds; for a get
   request *mp receives a new one. */
int tcp_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int tcp_attach(struct socket *so);
struct tcpcb *tcp_disconnect(struct tcpcb *tp);
struct tcpcb *tcp_usrclosed(struct tcpcb *tp);

/*
 * The SYN cache: one small entry per half-open connection of a listener, so a flood of
 * SYNs costs entries, not sockets.
 */
#define SCF_UNREACH		0x1	/* an ICMP unreachable was seen */
#define SCF_TIMESTAMP		0x2	/* timestamps agreed */
#define SCF_DEAD		0x4	/* removed while its timer ran; the timer frees it */
#define SCF_SACK_PERMITTED	0x8	/* SACK agreed */
#define TCP_SYN_CACHE_SIZE	293
/* Fits in four bits and lies above 14, the largest shift TCP allows, so it cannot be mistaken for
   a real scale. */
#define SYN_CACHE_NOSHIFT	15	/* a scale nibble meaning no window scaling */

/* Room for either family: 28 bytes is the size of sockaddr_in6, and sa gives access to the family
   field that tells which member applies. */
union syn_cache_addr {
	struct sockaddr		sa;
	struct sockaddr_in	sin;
	struct sockaddr_in6	sin6;
	uint8_t			bytes[28];
};
/* The route towards the peer, in the peer's family. */
union syn_cache_route {
	struct route_cache	ro;
	struct route_cache6	ro6;
};

/* A half-open connection, linked both into its hash bucket and into its listener's t_syn_cache
   list; removing one has to undo both links. */
struct syn_cache {
	TailQEntry<syn_cache> sc_bucket_link;	/* oldest first */
	struct callout	sc_timer;
	union syn_cache_route sc_route;
	uint32_t	sc_win;
	int32_t		sc_bucket_idx;
	uint32_t	sc_hash;
	uint32_t	sc_ts_recent;
	uint32_t	sc_timebase;
	union syn_cache_addr sc_src;		/* the peer */
	union syn_cache_addr sc_dst;		/* the local end */
	tcp_seq		sc_irs;
	tcp_seq		sc_iss;
	uint32_t	sc_rexmt_cur;		/* slow ticks */
	uint32_t	sc_rexmt_total;
	uint16_t	sc_rexmt_shift;
	uint16_t	sc_flags;
	struct mbuf	*sc_ip_opts;
	uint16_t	sc_peer_mss;
	uint16_t	sc_our_mss;
	/* For example 0x27 means that we shift by 7 and the peer by 2; 0xff means that neither side
	   scales. */
	uint8_t		sc_wscale;		/* low nibble ours, high nibble the peer's */
	struct tcpcb	*sc_tp;			/* the listener; null once removed */
	ListEntry<syn_cache> sc_tp_link;
};

/* The length must change with every insertion and removal, as it is kept apart from the queue
   itself. */
struct syn_cache_bucket {
	TailQHead<syn_cache> sch_bucket;
	uint16_t	sch_length;
};

extern struct syn_cache_bucket tcp_syn_cache[TCP_SYN_CACHE_SIZE];
extern struct pool syn_cache_pool;	/* "synpl" */
extern int tcp_syn_cache_size, tcp_syn_cache_limit, tcp_syn_bucket_limit;
extern uint32_t syn_hash1, syn_hash2;

void syn_cache_insert(struct syn_cache *sc, struct tcpcb *tp);
struct syn_cache *syn_cache_lookup(const struct sockaddr *src, const struct sockaddr *dst,
    struct syn_cache_bucket **headp);
int syn_cache_respond(struct syn_cache *sc, struct mbuf *m);
void syn_cache_timer(void *arg);

void syn_cache_init(void);
int syn_cache_add(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th,
    unsigned int hlen, struct socket *so, struct mbuf *m, uint8_t *optp, int optlen,
    struct tcp_opt_info *oi);
struct socket *syn_cache_get(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th,
    unsigned int hlen, unsigned int tlen, struct socket *so, struct mbuf *m);
void syn_cache_reset(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th);
void syn_cache_unreach(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th);
void syn_cache_cleanup(struct tcpcb *tp);
extern int syn_cache_count;
/*
 * Selective acknowledgement: the scoreboard of ranges the peer has not acknowledged,
 * disjoint and ascending on snd_holes.
 */
struct sackhole {
	tcp_seq		start;		/* first missing sequence number */
	tcp_seq		end;		/* one past the last */
	tcp_seq		rxmit;		/* next to retransmit, start <= rxmit <= end */
	TailQEntry<sackhole> sack_link;
};
#define TCP_SACK_DSACK_PENDING	0x01	/* rcv_sack_flags: rcv_dsack_block waits to go */
/* As many as fit beside timestamps: of the 40 option bytes those take 12 with padding, and three
   blocks take 28. */
#define TCP_SACK_MAXBLKS	3
extern struct pool sackhole_pool;	/* "sackholepl" */
extern int tcp_sack_tp_maxholes, tcp_sack_globalmaxholes, tcp_sack_globalholes;

void tcp_sack_option(struct tcpcb *tp, const struct tcphdr *th, const uint8_t *cp, int optlen);
void tcp_del_sackholes(struct tcpcb *tp, const struct tcphdr *th);
/* Leaves snd_fack to the caller; the timer handlers reset it to snd_una right after. */
void tcp_free_sackholes(struct tcpcb *tp);
void tcp_sack_newack(struct tcpcb *tp, const struct tcphdr *th);
void tcp_new_dsack(struct tcpcb *tp, tcp_seq seq, uint32_t len);
void tcp_sack_adjust(struct tcpcb *tp);
struct sackhole *tcp_sack_output(struct tcpcb *tp, int *sack_bytes_rexmt);
int tcp_sack_numblks(const struct tcpcb *tp);

KERNEL_END

#endif
