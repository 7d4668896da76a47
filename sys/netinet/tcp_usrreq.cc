// TCP's user requests and socket options: the socket layer's entry for every operation on
// a TCP socket, attaching, disconnecting and the user's side of closing.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/domain.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"

// Carries socket calls into the connection's state machine. tcp_usrreq first settles the two
// requests whose mbuf arguments are really other things, then raises the interrupt level, finds
// the protocol block and its tcpcb through so_ctlblock, and switches on the request. Connecting,
// sending and shutting down change the state or the send buffer first and then call tcp_output to
// act on it. Closing runs through tcp_disconnect and tcp_usrclosed, which may return null once the
// tcpcb is gone, so callers must go on with the returned pointer. tcp_ctloutput handles TCP's own
// options and passes other levels to IP.
KERNEL_BEGIN

namespace {

// Put in place at attach, because tcp_disconnect takes SO_LINGER with zero seconds as an order to
// drop the connection at once.
constexpr int kLingerDefault = 120;	/* seconds, for a socket that asked to linger 0 */

int
sock_family(const struct socket *so)
{
	return so->so_protosw->pr_domain->dom_family;
}

/* Listening or connecting takes a port first when the user bound none. */
int
bind_if_unbound(struct inpcb *inp, struct in6pcb *in6p, struct proc *p)
{
	// One of the two blocks must be set: with inp null, in6p is used without a check. The null
	// name leaves the choice of port to the bind routine.
	if (inp != nullptr)
		return inp->inp_lport == 0 ? in_pcbbind(inp, nullptr, p) : 0;
	return in6p->in6p_lport == 0 ? in6_pcbbind(in6p, nullptr, p) : 0;
}

} // namespace

int
tcp_attach(struct socket *so)
{
	// Buffers that already have a size are kept; if either has none, both are reserved with the
	// default sizes.
	if (so->so_snd.sb_himark == 0 || so->so_rcv.sb_himark == 0) {
		const int error = soreserve(so, (u_long)tcp_sendspace, (u_long)tcp_recvspace);
		if (error != 0)
			return error;
	}
	const int family = sock_family(so);
	if (family != AF_INET && family != AF_INET6)
		return EAFNOSUPPORT;
	int error = family == AF_INET ? in_pcballoc(so, &tcbtable) : in6_pcballoc(so, &tcbtable);
	if (error != 0)
		return error;
	void *pcb = so->so_ctlblock;
	struct tcpcb *tp = tcp_newtcpcb(family, pcb);
	if (tp == nullptr) {
		/* Detaching the block must not free the socket the caller still holds. */
		const uint16_t nofd = so->so_status & NOFDREF;
		so->so_status &= ~NOFDREF;
		if (family == AF_INET)
			in_pcbdetach(static_cast<struct inpcb *>(pcb));
		else
			in6_pcbdetach(static_cast<struct in6pcb *>(pcb));
		// Only the saved bit is put back, so a socket that did not have NOFDREF before does not
		// gain it.
		so->so_status |= nofd;
		return ENOBUFS;
	}
	tp->t_state = TCPS_CLOSED;
	return 0;
}

struct tcpcb *
tcp_usrclosed(struct tcpcb *tp)
{
	// A connection that never got going is closed outright; one that may have data in flight moves
	// to the state in which its FIN goes out. States where the user has already closed fall to the
	// default and stay as they are, so a second close does no harm.
	switch (tp->t_state) {
	case TCPS_CLOSED:
	case TCPS_LISTEN:
	case TCPS_SYN_SENT:
		tp->t_state = TCPS_CLOSED;
		return tcp_close(tp);
	case TCPS_SYN_RECEIVED:
	case TCPS_ESTABLISHED:
		tp->t_state = TCPS_FIN_WAIT_1;
		break;
	case TCPS_CLOSE_WAIT:
		tp->t_state = TCPS_LAST_ACK;
		break;
	default:
		break;
	}
	// True for FIN_WAIT_2 and TIME_WAIT alone. In FIN_WAIT_2 the peer might never send its FIN, so
	// the 2MSL timer limits the wait, to 1200 ticks or ten minutes by default.
	if (tp->t_state >= TCPS_FIN_WAIT_2) {
		soisdisconnected(tcp_socket(tp));
		if (tp->t_state == TCPS_FIN_WAIT_2 && tcp_maxidle > 0)
			tcp_timer_arm(tp, TCPT_2MSL, (uint32_t)tcp_maxidle);
	}
	return tp;
}

struct tcpcb *
tcp_disconnect(struct tcpcb *tp)
{
	struct socket *so = tcp_socket(tp);
	// Takes in SYN_RECEIVED too, so such a connection is closed here and does not reach the
	// FIN_WAIT_1 step of tcp_usrclosed.
	if (tp->t_state < TCPS_ESTABLISHED)
		return tcp_close(tp);
	if ((so->so_opts & SO_LINGER) && so->so_lingersecs == 0)
		return tcp_drop(tp, 0);
	// Comes before tcp_usrclosed, which may already mark the socket disconnected; the other order
	// would set it back to disconnecting.
	soisdisconnecting(so);
	sbflush(&so->so_rcv);
	tp = tcp_usrclosed(tp);
	if (tp != nullptr)
		(void)tcp_output(tp);
	return tp;
}

int
tcp_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p)
{
	const int family = sock_family(so);
	// Here m is an ioctl command number, nam its data and control an interface. This has to be
	// settled before the check below that panics on an unexpected control mbuf.
	if (req == REQ_CONTROL) {
		if (family == AF_INET)
			return in_control(so, (u_long)(uintptr_t)m, nam,
			    reinterpret_cast<struct ifnet *>(control), p);
		if (family == AF_INET6)
			return in6_control(so, (u_long)(uintptr_t)m, nam,
			    reinterpret_cast<struct ifnet *>(control), p);
		return EAFNOSUPPORT;
	}
	if (req == REQ_PURGEIF) {
		auto *ifp = reinterpret_cast<struct ifnet *>(control);
		if (family == AF_INET) {
			in_pcbpurgeif0(&tcbtable, ifp);
			in_purgeif(ifp);
			in_pcbpurgeif(&tcbtable, ifp);
		} else if (family == AF_INET6) {
			in6_pcbpurgeif0(&tcbtable, ifp);
			in6_purgeif(ifp);
			in6_pcbpurgeif(&tcbtable, ifp);
		} else
			return EAFNOSUPPORT;
		return 0;
	}
	const int s = splsoftnet();
	SplGuard g(s);
	if (family != AF_INET && family != AF_INET6)
		return EAFNOSUPPORT;
	if (control != nullptr && req != REQ_SEND && req != REQ_SENDOOB)
		panic("tcp_usrreq: unexpected control mbuf");
	struct inpcb *inp = nullptr;
	struct in6pcb *in6p = nullptr;
	if (family == AF_INET)
		inp = static_cast<struct inpcb *>(so->so_ctlblock);
	else
		in6p = sotoin6pcb(so);
	struct tcpcb *tp = sototcpcb(so);
	// The send requests hand over their mbufs, so these must be freed even when there is no block
	// to send on.
	if (so->so_ctlblock == nullptr && req != REQ_ATTACH) {
		if (req == REQ_SEND || req == REQ_SENDOOB) {
			if (m != nullptr)
				m_freem(m);
			if (control != nullptr)
				m_freem(control);
		}
		return EINVAL;
	}
	int error = 0;
	switch (req) {
	case REQ_ATTACH:
		if (so->so_ctlblock != nullptr)
			return EISCONN;
		error = tcp_attach(so);
		if (error == 0 && (so->so_opts & SO_LINGER) && so->so_lingersecs == 0)
			so->so_lingersecs = kLingerDefault;
		break;
	case REQ_DETACH:
	case REQ_DISCONNECT:
		if (tp != nullptr)
			(void)tcp_disconnect(tp);
		break;
	case REQ_BIND:
		if (inp != nullptr) {
			error = in_pcbbind(inp, nam, p);
			break;
		}
		error = in6_pcbbind(in6p, nam, p);
		// An IPv6 socket bound to a v4-mapped address carries IPv4, so the tcpcb's family can
		// differ from the socket's.
		if (error == 0 && tp != nullptr)
			tp->t_family = in6_is_addr_v4mapped(&in6p->in6p_laddr) ? AF_INET : AF_INET6;
		break;
	case REQ_LISTEN:
		/* Turning a live connection into a listener would reset its peer. */
		if (tp == nullptr || (tp->t_state != TCPS_CLOSED && tp->t_state != TCPS_LISTEN))
			return EINVAL;
		if ((error = bind_if_unbound(inp, in6p, p)) != 0)
			break;
		tp->t_state = TCPS_LISTEN;
		break;
	case REQ_CONNECT:
		if ((error = bind_if_unbound(inp, in6p, p)) != 0)
			break;
		if (inp != nullptr)
			error = in_pcbconnect(inp, nam, p);
		else {
			error = in6_pcbconnect(in6p, nam, p);
			if (error == 0)
				tp->t_family = in6_is_addr_v4mapped(&in6p->in6p_faddr) ? AF_INET :
				    AF_INET6;
		}
		if (error != 0)
			break;
		tp->t_template = tcp_template(tp);
		// Undoes the address binding made just above, so a failed connect does not leave the block
		// tied to the peer.
		if (tp->t_template == nullptr) {
			if (inp != nullptr)
				in_pcbdisconnect(inp);
			else
				in6_pcbdisconnect(in6p);
			error = ENOBUFS;
			break;
		}
		// Picks the smallest shift whose window covers the receive buffer: for 262144 bytes, 65535
		// << 2 is 262140, just short, so the shift becomes 3.
		while (tp->req_rcv_scale < TCP_MAX_WINSHIFT &&
		    ((u_long)TCP_MAXWIN << tp->req_rcv_scale) < so->so_rcv.sb_himark)
			tp->req_rcv_scale++;
		soisconnecting(so);
		tcpstat.conn_attempts++;
		tp->t_state = TCPS_SYN_SENT;
		// Limits the handshake to 150 slow ticks, 75 seconds; tcp_timer_keep drops a connection
		// that is not established by then.
		tcp_timer_arm(tp, TCPT_KEEP, TCPTV_KEEP_INIT);
		tp->iss = tcp_new_iss(tp, 0);
		// All send marks start at the initial sequence number, meaning nothing is sent or
		// outstanding; tcp_output needs them set first.
		tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->snd_recover =
		    tp->snd_high = tp->iss;
		error = tcp_output(tp);
		break;
	case REQ_ACCEPT:
	case REQ_PEERADDR:
		if (inp != nullptr)
			in_setpeeraddr(inp, nam);
		else
			in6_setpeeraddr(in6p, nam);
		break;
	case REQ_SOCKADDR:
		if (inp != nullptr)
			in_setsockaddr(inp, nam);
		else
			in6_setsockaddr(in6p, nam);
		break;
	case REQ_SHUTDOWN:
		socantsendmore(so);
		tp = tcp_usrclosed(tp);
		if (tp != nullptr)
			error = tcp_output(tp);
		break;
	// The user has taken data out of the receive buffer, so tcp_output gets a chance to announce
	// the larger window.
	case REQ_RCVD:
		if (so->so_status & (SOS_CONNECTED | SOS_CONNECTING))
			(void)tcp_output(tp);
		break;
	case REQ_SEND:
		// TCP takes no control data: a non-empty control mbuf fails the send and both chains are
		// freed, while an empty one is just discarded.
		if (control != nullptr && control->m_len != 0) {
			m_freem(control);
			if (m != nullptr)
				m_freem(m);
			return EINVAL;
		}
		if (control != nullptr)
			m_freem(control);
		sbappendstream(&so->so_snd, m);
		error = tcp_output(tp);
		break;
	case REQ_ABORT:
		(void)tcp_drop(tp, ECONNABORTED);
		break;
	case REQ_SENSE:
		break;
	case REQ_RCVOOB: {
		/* The receive flags come in place of the address. */
		const bool peek = (reinterpret_cast<intptr_t>(nam) & MSG_PEEK) != 0;
		// EINVAL means there is no urgent byte to fetch: none was announced, it stays in the
		// normal stream, or it was already read. EWOULDBLOCK means it was announced but has not
		// arrived.
		if ((so->so_oobmark == 0 && (so->so_status & SOS_RCVATMARK) == 0) ||
		    (so->so_opts & SO_OOBINLINE) || (tp->t_oob_flags & TCPOOB_HAD_DATA))
			return EINVAL;
		if ((tp->t_oob_flags & TCPOOB_HAVE_DATA) == 0)
			return EWOULDBLOCK;
		m->m_len = 1;
		*m->m_data = tp->t_oob_byte;
		// At this point only HAVE_DATA is set, so the exclusive or turns 0x01 into 0x02 and a
		// second read gets EINVAL. A peek leaves the byte readable.
		if (!peek)
			tp->t_oob_flags ^= (TCPOOB_HAVE_DATA | TCPOOB_HAD_DATA);
		break;
	}
	case REQ_SENDOOB:
		if (control != nullptr)
			m_freem(control);
		// Urgent data may overrun the send buffer by up to 512 bytes, so a full buffer does not
		// hold it back.
		if (sb_space(&so->so_snd) < -512) {
			m_freem(m);
			return ENOBUFS;
		}
		sbappendstream(&so->so_snd, m);
		// Must follow the append, so that the urgent mark lies just past the new data: snd_una
		// 1000 with 50 bytes queued gives 1050.
		tp->snd_up = tp->snd_una + so->so_snd.sb_cc;
		tp->t_force_send = 1;
		error = tcp_output(tp);
		tp->t_force_send = 0;
		break;
	case REQ_CONNECT2:
		error = EOPNOTSUPP;
		break;
	default:
		panic("tcp_usrreq");
	}
	return error;
}

int
tcp_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	const int s = splsoftnet();
	SplGuard g(s);
	struct mbuf *m = *mp;
	const int family = sock_family(so);
	if (family != AF_INET && family != AF_INET6) {
		if (op == PRCO_SETOPT && m != nullptr)
			m_freem(m);
		return EAFNOSUPPORT;
	}
	if (so->so_ctlblock == nullptr) {
		if (op == PRCO_SETOPT && m != nullptr)
			m_freem(m);
		return ECONNRESET;
	}
	if (level != IPPROTO_TCP)
		return family == AF_INET ? ip_ctloutput(op, so, level, optname, mp) :
		    ip6_ctloutput(op, so, level, optname, mp);
	struct tcpcb *tp = sototcpcb(so);
	int error = 0;
	if (op == PRCO_SETOPT) {
		int32_t v = 0;
		// A shorter value counts as missing, which both options refuse with EINVAL.
		const bool have = m != nullptr && m->m_len >= (int)sizeof(v);
		if (have)
			memcpy(&v, m->m_data, sizeof(v));
		switch (optname) {
		case TCP_NODELAY:
			if (!have)
				error = EINVAL;
			else if (v)
				tp->t_flags |= TF_NO_DELAY;
			else
				tp->t_flags &= ~TF_NO_DELAY;
			break;
		case TCP_MAXSEG:
			// The size can only be lowered, since the limit is the present value; that also keeps
			// the cast to 16 bits from losing anything.
			if (!have || v <= 0 || v > tp->t_peer_mss)
				error = EINVAL;
			else
				tp->t_peer_mss = (uint16_t)v;
			break;
		default:
			error = ENOPROTOOPT;
			break;
		}
		if (m != nullptr)
			m_freem(m);
		*mp = nullptr;
		return error;
	}
	if (op == PRCO_GETOPT) {
		// The caller gets this mbuf even when the option turns out unknown; it then holds a zero.
		m = m_get(M_WAIT, MT_SOOPTS);
		*mp = m;
		m->m_len = sizeof(int32_t);
		/* The allocation may have slept: find the block again. */
		tp = sototcpcb(so);
		int32_t v = 0;
		if (tp == nullptr)
			error = ECONNRESET;
		else if (optname == TCP_NODELAY)
			v = (int32_t)(tp->t_flags & TF_NO_DELAY);
		else if (optname == TCP_MAXSEG)
			v = tp->t_peer_mss;
		else
			error = ENOPROTOOPT;
		memcpy(m->m_data, &v, sizeof(v));
		return error;
	}
	return 0;
}

KERNEL_END
