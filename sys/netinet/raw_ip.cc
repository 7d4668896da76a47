// Raw IPv4 sockets: delivery of whole datagrams to every matching block, sending with a
// header built here or given by the caller, the user requests and the one own option.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

// Lets privileged sockets read and write IPv4 datagrams directly, with a block's protocol, local
// address and foreign address acting as its filter. Input walks rawcbtable and gives each matching
// block its own copy; output builds a header from the block or checks the one the caller wrote,
// then calls ip_output. rip_usrreq serves the socket requests and sets the addresses the other
// paths read. Being connected is no more than a stored foreign address plus socket state: a send
// that names a destination stores it, transmits and clears it again.
KERNEL_BEGIN

struct pcb_table rawcbtable;
u_long rip_sendspace = 8192;
u_long rip_recvspace = 8192;

void
rip_init(void)
{
	in_pcbinit(&rawcbtable, 1, 1);
}

namespace {

inline struct inpcb *
as_inpcb(struct pcb_header *ph)
{
	return reinterpret_cast<struct inpcb *>(ph);
}

/* Appends the datagram to the block's socket; consumes m. */
void
rip_deliver(struct inpcb *inp, struct mbuf *m, const struct sockaddr_in *src, bool last)
{
	struct socket *so = inp->inp_head.ph_socket;
	// Policy is checked per receiver, so one socket may refuse what another accepts. The delivered
	// count is taken back just for the last copy, so several refusals lower it at most once.
	if (ipsec4_in_reject_so(m, so)) {
		m_freem(m);
		if (last)
			ipstat.delivered--;
		return;
	}
	struct mbuf *opts = nullptr;
	if ((inp->inp_flags & INP_CONTROLOPTS) || (so->so_opts & SO_RCVSTAMP))
		ip_savecontrol(inp, &opts, reinterpret_cast<struct ip *>(m->m_data), m);
	// A zero return means the datagram was not queued; m and opts then still belong to this
	// routine and both are freed.
	if (sbappendaddr(&so->so_rcv, reinterpret_cast<const struct sockaddr *>(src), m,
	    opts) == 0) {
		m_freem(m);
		if (opts != nullptr)
			m_freem(opts);
	} else
		so_wake_readers(so);
}

} // namespace

void
rip_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	(void)va_arg(ap, int);	/* the offset: raw readers get the header too */
	const int proto = va_arg(ap, int);
	va_end(ap);

	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	struct sockaddr_in src;
	memset(&src, 0, sizeof(src));
	src.sin_len = sizeof(src);
	src.sin_family = AF_INET;
	src.sin_addr = ip->ip_src;

	/* Raw readers see the payload length and the offset in host order. */
	const int hlen = ip->ip_hl << 2;
	// The header is changed once, before the walk, so all copies show the same form: a wire length
	// of 84 with a 20-byte header reads as 64.
	ip->ip_len = (uint16_t)(ntohs(ip->ip_len) - hlen);
	ip->ip_off = ntohs(ip->ip_off);

	struct inpcb *last = nullptr;
	for (struct pcb_header *ph = tailq_first(&rawcbtable.pt_queue); ph != nullptr;
	    ph = tailq_next(ph, &pcb_header::ph_queue)) {
		struct inpcb *inp = as_inpcb(ph);
		if (ph->ph_af != AF_INET)
			continue;
		// Zero in the block is a wildcard, here for the protocol and below for either address.
		if (inp->inp_ip.ip_p != 0 && inp->inp_ip.ip_p != proto)
			continue;
		if (inp->inp_laddr.s_addr != INADDR_ANY &&
		    inp->inp_laddr.s_addr != ip->ip_dst.s_addr)
			continue;
		if (inp->inp_faddr.s_addr != INADDR_ANY &&
		    inp->inp_faddr.s_addr != ip->ip_src.s_addr)
			continue;
		// Delivery runs one match behind, so the final match can take m itself: three matching
		// blocks cost two copies. When a copy can't be made, that one socket misses the datagram
		// and the walk goes on.
		if (last != nullptr) {
			struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			if (n != nullptr)
				rip_deliver(last, n, &src, false);
		}
		last = inp;
	}
	if (last != nullptr) {
		rip_deliver(last, m, &src, true);
		return;
	}
	// When the protocol has another input handler, lack of a raw reader is no error and the
	// datagram is just freed. The ICMP reply is for protocols that end up here by default.
	if (inetsw[ip_protox[ip->ip_p]].pr_input == rip_input) {
		/* Nothing in this host speaks the protocol; the error quotes the wire's fields. */
		ip->ip_len = htons((uint16_t)(ip->ip_len + hlen));
		ip->ip_off = htons(ip->ip_off);
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PROTOCOL, 0, nullptr);
		ipstat.unknown_protocol++;
		ipstat.delivered--;
	} else
		m_freem(m);
}

int
rip_pcbnotify(struct pcb_table *table, struct in_addr faddr, struct in_addr laddr, int proto,
    int error, void (*notify)(struct inpcb *, int))
{
	int n = 0;
	for (struct pcb_header *ph = tailq_first(&table->pt_queue), *next; ph != nullptr;
	    ph = next) {
		// The successor is read before the callback runs, so the walk survives a notify that takes
		// this block off the queue.
		next = tailq_next(ph, &pcb_header::ph_queue);
		struct inpcb *inp = as_inpcb(ph);
		if (ph->ph_af != AF_INET)
			continue;
		if (inp->inp_ip.ip_p != 0 && inp->inp_ip.ip_p != proto)
			continue;
		// Addresses are compared for equality, without the wildcard rule rip_input uses.
		if (inp->inp_faddr.s_addr == faddr.s_addr && inp->inp_laddr.s_addr == laddr.s_addr) {
			(*notify)(inp, error);
			n++;
		}
	}
	return n;
}

void *
rip_ctlinput(int cmd, struct sockaddr *sa, void *v)
{
	if (sa == nullptr || sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in))
		return nullptr;
	if ((unsigned)cmd >= PRC_NCMDS)
		return nullptr;
	const struct in_addr faddr = reinterpret_cast<struct sockaddr_in *>(sa)->sin_addr;
	const struct ip *ip = static_cast<const struct ip *>(v);
	// Redirects and a dead host concern the path to faddr and not one datagram, so the blocks with
	// that peer are notified whatever header v holds.
	if ((cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) || cmd == PRC_HOSTDEAD) {
		in_pcbnotifyall(&rawcbtable, faddr, inetctlerrmap[cmd], in_rtchange);
		return nullptr;
	}
	const int error = inetctlerrmap[cmd];
	if (error == 0)
		return nullptr;
	// The quoted header belongs to a datagram this host sent, so its source is the block's local
	// address.
	if (ip != nullptr)
		(void)rip_pcbnotify(&rawcbtable, faddr, ip->ip_src, ip->ip_p, error, in_rtchange);
	else
		in_pcbnotifyall(&rawcbtable, faddr, error, in_rtchange);
	return nullptr;
}

int
rip_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct inpcb *inp = va_arg(ap, struct inpcb *);
	va_end(ap);

	struct socket *so = inp->inp_head.ph_socket;
	int flags = (so->so_opts & SO_DONTROUTE ? IPOUT_ROUTETOIF : 0) | IPOUT_ALLOWBROADCAST |
	    IPOUT_RETURNMTU;
	struct mbuf *opts;
	struct ip *ip;

	if ((inp->inp_flags & INP_HDRINCL) == 0) {
		// The total has to fit the 16-bit ip_len: a payload of 65515 bytes passes, 65516 gives
		// EMSGSIZE.
		if (m->m_pkthdr.len + (int)sizeof(struct ip) > IP_MAXPACKET) {
			m_freem(m);
			return EMSGSIZE;
		}
		// Free room before the data takes the header without another mbuf. m_prepend frees the
		// chain when it fails, so ENOBUFS leaves nothing to release; pkthdr.len is raised below
		// for both cases.
		if (m_leadingspace(m) >= (int)sizeof(struct ip)) {
			m->m_data -= sizeof(struct ip);
			m->m_len += (int)sizeof(struct ip);
		} else if ((m = m_prepend(m, sizeof(struct ip), M_DONTWAIT)) == nullptr)
			return ENOBUFS;
		m->m_pkthdr.len += (int)sizeof(struct ip);
		ip = reinterpret_cast<struct ip *>(m->m_data);
		ip->ip_tos = 0;
		ip->ip_off = 0;
		ip->ip_p = inp->inp_ip.ip_p;
		ip->ip_len = htons((uint16_t)m->m_pkthdr.len);
		ip->ip_src = inp->inp_laddr;
		ip->ip_dst = inp->inp_faddr;
		ip->ip_ttl = MAXTTL;
		opts = inp->inp_options;
	} else {
		if (m->m_pkthdr.len > IP_MAXPACKET) {
			m_freem(m);
			return EMSGSIZE;
		}
		/* The caller's header must be whole before anything reads it. */
		if (m->m_pkthdr.len < (int)sizeof(struct ip)) {
			m_freem(m);
			return EINVAL;
		}
		if (m->m_len < (int)sizeof(struct ip) &&
		    (m = m_pullup(m, sizeof(struct ip))) == nullptr)
			return ENOBUFS;
		ip = reinterpret_cast<struct ip *>(m->m_data);
		// ip_hl counts 32-bit words, so 5 means 20 bytes and 15 means 60. A header that claims
		// more bytes than the packet has is refused before it is made contiguous.
		const int hlen = ip->ip_hl << 2;
		if (hlen < (int)sizeof(struct ip) || m->m_pkthdr.len < hlen) {
			m_freem(m);
			return EINVAL;
		}
		/* The header is rewritten in place: storage others see is copied first. */
		if (m_readonly(m)) {
			m = m_copyup(m, hlen, max_linkhdr);
			if (m == nullptr)
				return ENOMEM;
		} else if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr)
			return ENOBUFS;
		// m_copyup and m_pullup may move the header, so the pointer is taken afresh.
		ip = reinterpret_cast<struct ip *>(m->m_data);
		// The caller supplies ip_len and ip_off in host order. The length must equal the packet's
		// own before both are swapped for the wire.
		if (ip->ip_len != m->m_pkthdr.len) {
			m_freem(m);
			return EINVAL;
		}
		ip->ip_len = htons(ip->ip_len);
		ip->ip_off = htons(ip->ip_off);
		// An id of zero asks the kernel to pick one; another value goes out as written.
		if (ip->ip_id == 0) {
			if (ip_do_randomid)
				ip->ip_id = ip_randomid();
			else
				ip->ip_id = htons(ip_id++);
		}
		// IP options are already inside the caller's header, so the block's stored ones are left
		// out.
		opts = nullptr;
		ipstat.raw_sent++;
		flags |= IPOUT_RAWOUTPUT;
	}
	u_long mtu = 0;
	const int error = ip_output(m, opts, &inp->inp_route, flags, inp->inp_moptions, so, &mtu);
	// The MTU that stopped the datagram is kept in the block, where it outlives this call.
	if (error == EMSGSIZE && mtu != 0)
		inp->inp_errormtu = (int)mtu;
	return error;
}

int
rip_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	struct inpcb *inp = static_cast<struct inpcb *>(so->so_ctlblock);
	struct mbuf *m = *mp;

	if (inp == nullptr) {
		// On a set request the option mbuf is this routine's to free on each return, except where
		// ip_ctloutput takes the request over.
		if (op == PRCO_SETOPT && m != nullptr)
			m_free(m);
		return EINVAL;
	}
	if (level != IPPROTO_IP) {
		if (op == PRCO_SETOPT && m != nullptr)
			m_free(m);
		return ENOPROTOOPT;
	}
	if (optname != IP_HDRINCL)
		return ip_ctloutput(op, so, level, optname, mp);
	if (op == PRCO_GETOPT) {
		m = m_get(M_WAIT, MT_SOOPTS);
		if (m == nullptr)
			return ENOBUFS;
		/* The allocation may have slept: the block may be gone. */
		if ((inp = static_cast<struct inpcb *>(so->so_ctlblock)) == nullptr) {
			m_free(m);
			return EINVAL;
		}
		m->m_len = sizeof(int);
		*reinterpret_cast<int *>(m->m_data) = (inp->inp_flags & INP_HDRINCL) ? 1 : 0;
		*mp = m;
		return 0;
	}
	// The length is tested before the mbuf is read as an int; a short or absent value gives EINVAL
	// and leaves the flag as it was.
	if (m == nullptr || m->m_len < (int)sizeof(int)) {
		if (m != nullptr)
			m_free(m);
		return EINVAL;
	}
	if (*reinterpret_cast<int *>(m->m_data) != 0)
		inp->inp_flags |= INP_HDRINCL;
	else
		inp->inp_flags &= ~INP_HDRINCL;
	m_free(m);
	return 0;
}

namespace {

int
rip_addr_check(struct mbuf *nam, struct sockaddr_in **sinp)
{
	auto *sin = reinterpret_cast<struct sockaddr_in *>(nam->m_data);
	if (nam->m_len != (int)sizeof(*sin))
		return EINVAL;
	if (tailq_empty(&ifnet))
		return EADDRNOTAVAIL;
	/* Family 3 is taken as this one too: old programs name it so. */
	if (sin->sin_family != AF_INET && sin->sin_family != 3)
		return EAFNOSUPPORT;
	*sinp = sin;
	return 0;
}

int
rip_bind(struct inpcb *inp, struct mbuf *nam)
{
	struct sockaddr_in *sin;
	const int error = rip_addr_check(nam, &sin);
	if (error != 0)
		return error;
	// A specific local address must belong to one of this host's interfaces. INADDR_ANY skips the
	// test and makes the block accept datagrams to any destination.
	if (sin->sin_addr.s_addr != INADDR_ANY &&
	    ifa_ifwithaddr(reinterpret_cast<struct sockaddr *>(sin)) == nullptr)
		return EADDRNOTAVAIL;
	inp->inp_laddr = sin->sin_addr;
	return 0;
}

int
rip_connect(struct inpcb *inp, struct mbuf *nam)
{
	struct sockaddr_in *sin;
	const int error = rip_addr_check(nam, &sin);
	if (error != 0)
		return error;
	// Just the block's peer changes here. The socket's connected state is the caller's business,
	// which lets REQ_SEND borrow this routine for a single datagram.
	inp->inp_faddr = sin->sin_addr;
	return 0;
}

void
rip_disconnect(struct inpcb *inp)
{
	inp->inp_faddr.s_addr = INADDR_ANY;
}

bool
is_superuser(struct proc *p)
{
	return p != nullptr && suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
}

} // namespace

int
rip_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p)
{
	// These requests reuse the mbuf arguments for other things: m is the ioctl command, nam its
	// data and control the interface. They are served before the control check below, which would
	// panic on them.
	if (req == REQ_CONTROL)
		return in_control(so, (u_long)(uintptr_t)m, nam,
		    reinterpret_cast<struct ifnet *>(control), p);
	if (req == REQ_PURGEIF) {
		auto *ifp = reinterpret_cast<struct ifnet *>(control);
		in_pcbpurgeif0(&rawcbtable, ifp);
		in_purgeif(ifp);
		in_pcbpurgeif(&rawcbtable, ifp);
		return 0;
	}

	SplGuard g(splsoftnet());
	struct inpcb *inp = static_cast<struct inpcb *>(so->so_ctlblock);
	int error = 0;

	if (req != REQ_SEND && req != REQ_SENDOOB && control != nullptr)
		panic("rip_usrreq: unexpected control mbuf");
	if (inp == nullptr && req != REQ_ATTACH) {
		/* What a send hands over is ours to free, whatever the answer. */
		if (req == REQ_SEND || req == REQ_SENDOOB) {
			m_freem(m);
			m_freem(control);
		}
		return EINVAL;
	}

	switch (req) {
	case REQ_ATTACH:
		if (inp != nullptr) {
			error = EISCONN;
			break;
		}
		if (!is_superuser(p)) {
			error = EACCES;
			break;
		}
		// Buffer limits that are already set are kept; the defaults go in if either one is zero.
		if (so->so_snd.sb_himark == 0 || so->so_rcv.sb_himark == 0) {
			error = soreserve(so, rip_sendspace, rip_recvspace);
			if (error != 0)
				break;
		}
		error = in_pcballoc(so, &rawcbtable);
		if (error != 0)
			break;
		inp = static_cast<struct inpcb *>(so->so_ctlblock);
		// On attach, nam is not an mbuf but the protocol number cast to a pointer. rip_input
		// matches on it and rip_output puts it into the headers it builds.
		inp->inp_ip.ip_p = (uint8_t)(uintptr_t)nam;
		break;
	case REQ_DETACH:
		in_pcbdetach(inp);
		break;
	case REQ_BIND:
		error = rip_bind(inp, nam);
		break;
	case REQ_LISTEN:
		error = EOPNOTSUPP;
		break;
	case REQ_CONNECT:
		error = rip_connect(inp, nam);
		if (error == 0)
			soisconnected(so);
		break;
	case REQ_CONNECT2:
		error = EOPNOTSUPP;
		break;
	case REQ_DISCONNECT:
		// Clearing the foreign address also widens input again, to datagrams from any source.
		soisdisconnected(so);
		rip_disconnect(inp);
		break;
	case REQ_SHUTDOWN:
		socantsendmore(so);
		break;
	case REQ_RCVD:
		error = EOPNOTSUPP;
		break;
	case REQ_SEND:
		// Ancillary data is not supported: a non-empty control mbuf fails the send, an empty one
		// is just freed.
		if (control != nullptr && control->m_len != 0) {
			m_freem(control);
			m_freem(m);
			error = EINVAL;
			break;
		}
		if (control != nullptr)
			m_freem(control);
		if (nam == nullptr) {
			if ((so->so_status & SOS_CONNECTED) == 0) {
				error = ENOTCONN;
				m_freem(m);
				break;
			}
			error = rip_output(m, inp);
			break;
		}
		// A connected socket may not name a destination, since storing it would overwrite the peer
		// set by connect.
		if (so->so_status & SOS_CONNECTED) {
			error = EISCONN;
			m_freem(m);
			break;
		}
		error = rip_connect(inp, nam);
		if (error != 0) {
			m_freem(m);
			break;
		}
		// rip_output consumes m whether it succeeds or not, so m is not freed here. The borrowed
		// destination is cleared in both cases, or the socket would go on filtering its input by
		// that peer.
		error = rip_output(m, inp);
		rip_disconnect(inp);
		break;
	case REQ_SENSE:
		/* The socket layer fills in the rest. */
		break;
	case REQ_RCVOOB:
		error = EOPNOTSUPP;
		break;
	case REQ_SENDOOB:
		m_freem(control);
		m_freem(m);
		error = EOPNOTSUPP;
		break;
	case REQ_SOCKADDR:
		in_setsockaddr(inp, nam);
		break;
	case REQ_PEERADDR:
		in_setpeeraddr(inp, nam);
		break;
	default:
		panic("rip_usrreq");
	}
	return error;
}

SYSCTL_SETUP(sysctl_net_inet_raw_setup, "sysctl net.inet.raw subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "raw",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET, IPPROTO_RAW, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "pcblist", nullptr, sysctl_inpcblist, 0, &rawcbtable, 0, CTL_NET, AF_INET,
	    IPPROTO_RAW, CTL_CREATE, CTL_EOL);
}

KERNEL_END
