// Local sockets: the family's two protocols, their user requests, naming through socket
// files, stream back-pressure, datagram senders, descriptor and credential passing, and
// the collector of descriptors in flight that only reach themselves.
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/socket.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/un.h"
#include "machine/intr.h"

// Carries out the requests of the local socket family. uipc_usrreq dispatches to helpers working
// on the local_pcb that unp_attach hangs from so_ctlblock. A send appends straight to the peer's
// receive buffer, and for streams the receiver's pcb records what the sender was charged.
// Descriptors in a message become counted file pointers in unp_internalize; unp_externalize turns
// them back into descriptors, or unp_discard drops them. unp_rights counts those in flight, and
// while it is not zero a detach also runs unp_gc.
KERNEL_BEGIN

const struct sockaddr_un sun_noname = {};
// Sizes that unp_attach reserves when a socket has no limits yet. The stream send size is a
// starting point: unp_stream_charge lowers the limit and unp_stream_release raises it again.
u_long unpst_sendspace = 4096;
u_long unpst_recvspace = 4096;
u_long unpdg_sendspace = 2048;
u_long unpdg_recvspace = 4096;
// unp_rights counts the file references held by messages, unp_gcing keeps unp_gc from running
// inside itself, and unp_defer counts sockets the collector has reached but not yet scanned.
int unp_rights, unp_gcing, unp_defer;
uint32_t unp_ino;


// PRF_WANTRCVD on the stream entry goes with REQ_RCVD, which gives send space back to the writer;
// the datagram entry lacks it, and uipc_usrreq panics if such a socket gets that request.
// unp_is_local_rights looks for PRF_RIGHTS, so sockets of the third entry are not scanned by the
// collector.
static const struct protosw unixsw[] = {
	{SOCK_STREAM, &unixdomain, 0, PRF_CONNREQUIRED | PRF_WANTRCVD | PRF_RIGHTS | PRF_LISTEN,
	    nullptr, nullptr, nullptr, uipc_ctloutput, uipc_usrreq, nullptr, nullptr, nullptr,
	    nullptr},
	{SOCK_DGRAM, &unixdomain, 0, PRF_ATOMIC | PRF_ADDR | PRF_RIGHTS, nullptr, nullptr,
	    nullptr, uipc_ctloutput, uipc_usrreq, nullptr, nullptr, nullptr, nullptr},
	{0, nullptr, 0, 0, raw_input, nullptr, raw_ctlinput, nullptr, raw_usrreq, raw_init,
	    nullptr, nullptr, nullptr},
};

struct domain unixdomain = {
	AF_LOCAL, "unix", nullptr, unp_externalize, unp_dispose, &unixsw[0],
	&unixsw[sizeof(unixsw) / sizeof(unixsw[0])], nullptr, 0, 0, nullptr, nullptr, nullptr,
};
DOMAIN_DEFINE(unixdomain);

static struct local_pcb *
sotounpcb(struct socket *so)
{
	return static_cast<struct local_pcb *>(so->so_ctlblock);
}

static int unp_attach(struct socket *so);
static void unp_detach(struct local_pcb *unp);
static int unp_bind(struct local_pcb *unp, struct mbuf *nam, struct proc *p);
static int unp_connect(struct socket *so, struct mbuf *nam, struct proc *p);
static int unp_connect2(struct socket *so, struct socket *so2, int req);
static void unp_disconnect(struct local_pcb *unp);
static void unp_shutdown(struct local_pcb *unp);
static void unp_drop(struct local_pcb *unp, int errno_);
static int unp_output(struct mbuf *m, struct mbuf *control, struct local_pcb *unp,
    struct proc *p);
static void unp_setaddr(struct mbuf *nam, const struct sockaddr_un *sun, size_t size);
static struct mbuf *unp_addsockcred(struct proc *p, struct mbuf *control);
static void unp_scan(struct mbuf *m0, void (*op)(struct file *), int discard);
static void unp_mark(struct file *fp);
static void unp_discard(struct file *fp);

static void
unp_setsockaddr(struct local_pcb *unp, struct mbuf *nam)
{
	// unp_addrlen counts the added NUL, hence the minus one. An unbound socket reports sun_noname,
	// whose zero sun_len makes unp_setaddr store an empty name.
	if (unp->unp_addr != nullptr)
		unp_setaddr(nam, unp->unp_addr, unp->unp_addrlen - 1);
	else
		unp_setaddr(nam, &sun_noname, sizeof(sun_noname));
}

static void
unp_setpeeraddr(struct local_pcb *unp, struct mbuf *nam)
{
	struct local_pcb *peer = unp->unp_conn;
	if (peer != nullptr && peer->unp_addr != nullptr)
		unp_setaddr(nam, peer->unp_addr, peer->unp_addrlen - 1);
	else
		unp_setaddr(nam, &sun_noname, sizeof(sun_noname));
}

/* The stream sender's view of its peer's receive buffer moves by what was appended. */
static void
unp_stream_charge(struct socket *so, struct socket *so2, struct local_pcb *unp2)
{
	// The writer is charged for the growth since the last record in unp2. With a limit of 4096 and
	// nothing recorded, appending 1000 bytes gives a new limit of 3096, so a writer is held back
	// when its reader falls behind.
	so->so_snd.sb_mbmax -= so2->so_rcv.sb_mbbytes - unp2->unp_mbcnt;
	unp2->unp_mbcnt = so2->so_rcv.sb_mbbytes;
	u_long hiwat = so->so_snd.sb_himark;
	u_long newhiwat = hiwat - (so2->so_rcv.sb_cc - unp2->unp_cc);
	(void)chgsbsize(nullptr, &hiwat, newhiwat, RLIM_INFINITY);
	so->so_snd.sb_himark = (uint32_t)hiwat;
	unp2->unp_cc = so2->so_rcv.sb_cc;
	so_wake_readers(so2);
}

/* REQ_RCVD of a stream: give the writer back what this reader took. */
static void
unp_stream_release(struct socket *so, struct local_pcb *unp)
{
	// The mirror of unp_stream_charge: with 1000 bytes recorded and 400 left after a read, the
	// writer's limit rises by 600. The records are brought up to date as well, or the same bytes
	// would be given back twice.
	struct local_pcb *peer = unp->unp_conn;
	if (peer == nullptr)
		return;
	struct socket *so2 = peer->unp_socket;
	so2->so_snd.sb_mbmax += unp->unp_mbcnt - so->so_rcv.sb_mbbytes;
	unp->unp_mbcnt = so->so_rcv.sb_mbbytes;
	u_long hiwat = so2->so_snd.sb_himark;
	u_long newhiwat = hiwat + (unp->unp_cc - so->so_rcv.sb_cc);
	(void)chgsbsize(nullptr, &hiwat, newhiwat, RLIM_INFINITY);
	so2->so_snd.sb_himark = (uint32_t)hiwat;
	unp->unp_cc = so->so_rcv.sb_cc;
	so_wake_writers(so2);
}

static int
uipc_send(struct socket *so, struct local_pcb *unp, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p)
{
	int error;
	if (control != nullptr) {
		// If this fails no reference has been taken, so freeing the mbufs is enough. Once it has
		// succeeded, a failed send needs unp_dispose before the control mbufs are freed.
		error = unp_internalize(control, p);
		if (error != 0) {
			m_freem(control);
			m_freem(m);
			return error;
		}
	}
	switch (so->so_socktype) {
	case SOCK_DGRAM: {
		// A datagram with an address is connected for this one message and disconnected
		// afterwards, even when unp_output fails. A socket that is already connected may not name
		// another receiver.
		if (nam != nullptr) {
			if (so->so_status & SOS_CONNECTED)
				error = EISCONN;
			else
				error = unp_connect(so, nam, p);
		} else if ((so->so_status & SOS_CONNECTED) == 0)
			error = ENOTCONN;
		else
			error = 0;
		if (error != 0) {
			/* The rights taken in flight go back before the message does. */
			unp_dispose(control);
			m_freem(control);
			m_freem(m);
			return error;
		}
		error = unp_output(m, control, unp, p);
		if (nam != nullptr)
			unp_disconnect(unp);
		return error;
	}
	case SOCK_STREAM: {
		struct local_pcb *unp2 = unp->unp_conn;
		if (unp2 == nullptr)
			panic("uipc 3");
		struct socket *so2 = unp2->unp_socket;
		// On a stream the receiver's flag is used up by the first send, so one message carries the
		// credentials. unp_output leaves the flag set, so each datagram carries them.
		if (unp2->unp_flags & LPCB_SENDCREDS) {
			unp2->unp_flags &= ~LPCB_SENDCREDS;
			control = unp_addsockcred(p, control);
		}
		if (control != nullptr) {
			if (sbappendcontrol(&so2->so_rcv, m, control) == 0) {
				unp_dispose(control);
				m_freem(control);
				m_freem(m);
			}
		} else
			sbappend(&so2->so_rcv, m);
		unp_stream_charge(so, so2, unp2);
		return 0;
	}
	}
	panic("uipc 4");
}

static void
uipc_sense(struct socket *so, struct local_pcb *unp, struct stat *st)
{
	// Queued bytes lowered the send limit when they were charged, so adding the peer's unread
	// count restores the full size: 3096 + 1000 = 4096.
	st->st_blksize = so->so_snd.sb_himark;
	if (so->so_socktype == SOCK_STREAM && unp->unp_conn != nullptr)
		st->st_blksize += unp->unp_conn->unp_socket->so_rcv.sb_cc;
	st->st_dev = (uint32_t)-1;
	// Zero means no number yet; one is handed out at the first stat and kept, so later calls
	// agree.
	if (unp->unp_ino == 0)
		unp->unp_ino = ++unp_ino;
	st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = unp->unp_ctime_sec;
	st->st_atim.tv_nsec = st->st_mtim.tv_nsec = st->st_ctim.tv_nsec = unp->unp_ctime_nsec;
	st->st_ino = unp->unp_ino;
}

// Two requests pass something else in an mbuf argument: nam is the second socket for REQ_CONNECT2,
// and m is a struct stat for REQ_SENSE. Neither may be touched as an mbuf before the request is
// known.
int
uipc_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p)
{
	if (req == REQ_CONTROL)
		return EOPNOTSUPP;
	if (control != nullptr && req != REQ_SEND && req != REQ_SENDOOB)
		panic("uipc_usrreq: unexpected control mbuf");
	struct local_pcb *unp = sotounpcb(so);
	if (unp == nullptr && req != REQ_ATTACH)
		return EINVAL;

	switch (req) {
	case REQ_ATTACH:
		if (unp != nullptr)
			return EISCONN;
		return unp_attach(so);
	case REQ_DETACH:
		unp_detach(unp);
		return 0;
	case REQ_BIND:
		return unp_bind(unp, nam, p);
	case REQ_LISTEN:
		// Connecting finds a listener through its vnode, so a socket without one could not be
		// reached.
		return unp->unp_vnode == nullptr ? EINVAL : 0;
	case REQ_CONNECT:
		return unp_connect(so, nam, p);
	case REQ_CONNECT2:
		return unp_connect2(so, reinterpret_cast<struct socket *>(nam), REQ_CONNECT2);
	case REQ_DISCONNECT:
		unp_disconnect(unp);
		return 0;
	case REQ_ACCEPT:
		unp_setpeeraddr(unp, nam);
		// Completes a connector that unp_connect2 left waiting because of LPCB_WAITACCEPT. The
		// peer may be gone by now; the name is then empty and there is nobody to wake.
		if (unp->unp_conn != nullptr &&
		    (unp->unp_conn->unp_socket->so_status & SOS_CONNECTING))
			soisconnected(unp->unp_conn->unp_socket);
		return 0;
	case REQ_SHUTDOWN:
		socantsendmore(so);
		unp_shutdown(unp);
		return 0;
	case REQ_RCVD:
		if (so->so_socktype == SOCK_STREAM) {
			unp_stream_release(so, unp);
			return 0;
		}
		if (so->so_socktype == SOCK_DGRAM)
			panic("uipc 1");
		panic("uipc 2");
	case REQ_SEND:
		return uipc_send(so, unp, m, nam, control, p);
	case REQ_ABORT:
		unp_drop(unp, ECONNABORTED);
		// unp_drop frees the pcb of a socket that still has a listener, so an aborted socket must
		// have left its queue before; otherwise unp_detach would work on freed memory.
		if (sotounpcb(so) == nullptr)
			panic("uipc 5: drop killed pcb");
		unp_detach(unp);
		/* Aborted connections are off their queue with no descriptor: nothing else frees them. */
		sofree(so);
		return 0;
	case REQ_SENSE:
		uipc_sense(so, unp, reinterpret_cast<struct stat *>(m));
		return 0;
	case REQ_RCVOOB:
		return EOPNOTSUPP;
	case REQ_SENDOOB:
		m_freem(control);
		m_freem(m);
		return EOPNOTSUPP;
	case REQ_SOCKADDR:
		unp_setsockaddr(unp, nam);
		return 0;
	case REQ_PEERADDR:
		unp_setpeeraddr(unp, nam);
		return 0;
	}
	panic("piusrreq");
}

// Setting an option consumes the mbuf on every path, a wrong level included. Getting one stores a
// new mbuf in *mp for the caller to free.
int
uipc_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	struct local_pcb *unp = sotounpcb(so);
	struct mbuf *m = *mp;
	if (level != 0) {
		if (op == PRCO_SETOPT)
			m_freem(m);
		return EINVAL;
	}
	if (op == PRCO_SETOPT) {
		int error = 0;
		switch (optname) {
		case LOCAL_OPT_CREDS:
		case LOCAL_OPT_WAITACCEPT: {
			if (m == nullptr || m->m_len != 4) {
				error = EINVAL;
				break;
			}
			int v;
			memcpy(&v, m->m_data, sizeof(v));
			uint32_t bit = optname == LOCAL_OPT_CREDS ? LPCB_SENDCREDS : LPCB_WAITACCEPT;
			if (v)
				unp->unp_flags |= bit;
			else
				unp->unp_flags &= ~bit;
			break;
		}
		default:
			error = ENOPROTOOPT;
		}
		m_freem(m);
		return error;
	}
	// Only LOCAL_OPT_CREDS can be read back, and on a stream it reads 0 again once the peer's
	// first send has cleared the flag.
	if (optname != LOCAL_OPT_CREDS)
		return ENOPROTOOPT;
	m = m_get(M_WAIT, MT_SOOPTS);
	m->m_len = 4;
	int v = (unp->unp_flags & LPCB_SENDCREDS) ? 1 : 0;
	memcpy(m->m_data, &v, sizeof(v));
	*mp = m;
	return 0;
}

/* ---- Attach, detach, names. ---- */

static int
unp_attach(struct socket *so)
{
	// A socket that arrives with both limits set keeps them.
	if (so->so_snd.sb_himark == 0 || so->so_rcv.sb_himark == 0) {
		int error;
		switch (so->so_socktype) {
		case SOCK_STREAM:
			error = soreserve(so, unpst_sendspace, unpst_recvspace);
			break;
		case SOCK_DGRAM:
			error = soreserve(so, unpdg_sendspace, unpdg_recvspace);
			break;
		default:
			panic("unp_attach");
		}
		if (error != 0)
			return error;
	}
	auto *unp = static_cast<struct local_pcb *>(malloc(sizeof(struct local_pcb), M_PCB,
	    M_NOSLEEP));
	if (unp == nullptr)
		return ENOBUFS;
	memset(unp, 0, sizeof(*unp));
	unp->unp_socket = so;
	so->so_ctlblock = unp;
	struct timeval tv;
	microtime(&tv);
	unp->unp_ctime_sec = (int32_t)tv.tv_sec;
	unp->unp_ctime_nsec = (int32_t)tv.tv_usec * 1000;
	return 0;
}

static void
unp_detach(struct local_pcb *unp)
{
	struct socket *so = unp->unp_socket;
	if (unp->unp_vnode != nullptr) {
		unp_vnode_unbind(unp->unp_vnode);
		unp->unp_vnode = nullptr;
	}
	if (unp->unp_conn != nullptr)
		unp_disconnect(unp);
	// Each unp_drop unlinks the head of the list through unp_disconnect, so the loop ends. A
	// datagram sender left on it would keep a pointer to this pcb after the free.
	while (unp->unp_refs != nullptr)
		unp_drop(unp->unp_refs, ECONNRESET);
	soisdisconnected(so);
	// From here on, requests for this socket get EINVAL instead of reaching a pcb about to be
	// freed.
	so->so_ctlblock = nullptr;
	if (unp->unp_addr != nullptr)
		free(unp->unp_addr, M_SONAME);
	if (unp_rights != 0) {
		/* Rights in this buffer go now, so the collector sees their files released. */
		sorflush(so);
		// The collector can sleep and close other sockets, so the pcb is finished with before it
		// runs.
		free(unp, M_PCB);
		unp_gc();
	} else
		free(unp, M_PCB);
}

/*
 * A NUL-terminated copy of the address in nam; an address shorter than its two header
 * bytes is an empty path, never read past.
 */
static struct sockaddr_un *
unp_copyaddr(struct mbuf *nam, size_t *lenp)
{
	size_t len = (size_t)nam->m_len;
	// One byte more than the name, for the NUL, and at least 3 for two header bytes and an empty
	// path: lengths 0, 1 and 2 give 3, a length of 10 gives 11. This size is also what *lenp
	// returns.
	size_t alloc = len + 1 < 3 ? 3 : len + 1;
	auto *sun = static_cast<struct sockaddr_un *>(malloc(alloc, M_SONAME, M_WAITOK));
	memset(sun, 0, alloc);
	memcpy(sun, nam->m_data, len);
	if (sun->sun_len > len)
		sun->sun_len = (uint8_t)len;
	*lenp = alloc;
	return sun;
}

static int
unp_bind(struct local_pcb *unp, struct mbuf *nam, struct proc *p)
{
	if (unp->unp_vnode != nullptr)
		return EINVAL;
	size_t alen;
	struct sockaddr_un *sun = unp_copyaddr(nam, &alen);
	struct vnode *vp = nullptr;
	int error = unp_vnode_bind(sun->sun_path, p, unp->unp_socket, &vp);
	/* The socket may have been bound by another thread while the look-up slept. */
	if (error == 0 && unp->unp_vnode != nullptr) {
		unp_vnode_unbind(vp);
		error = EINVAL;
	}
	if (error != 0) {
		free(sun, M_SONAME);
		return error;
	}
	// The pcb now owns the vnode binding and the address copy; unp_detach gives both up.
	unp->unp_vnode = vp;
	unp->unp_addr = sun;
	unp->unp_addrlen = (uint32_t)alen;
	return 0;
}

static int
unp_connect(struct socket *so, struct mbuf *nam, struct proc *p)
{
	size_t alen;
	struct sockaddr_un *sun = unp_copyaddr(nam, &alen);
	struct socket *so2 = nullptr;
	struct vnode *vp = nullptr;
	int error = unp_vnode_connect(sun->sun_path, p, &so2, &vp);
	free(sun, M_SONAME);
	if (error != 0)
		return error;
	if (so2 == nullptr) {
		error = ECONNREFUSED;
		goto out;
	}
	if (so->so_socktype != so2->so_socktype) {
		error = EPROTOTYPE;
		goto out;
	}
	// A stream is not joined to the listener itself but to a new socket from sonewconn1. A
	// datagram socket skips this and connects to the one it found.
	if (so->so_protosw->pr_flags & PRF_CONNREQUIRED) {
		if ((so2->so_opts & SO_ACCEPTCONN) == 0) {
			error = ECONNREFUSED;
			goto out;
		}
		// The listener's address is copied before the new socket exists: the copy may
		// sleep, and a close of the listener meanwhile would free that socket.
		struct local_pcb *unp2 = sotounpcb(so2);
		struct sockaddr_un *addr = nullptr;
		uint32_t addrlen = 0;
		if (unp2->unp_addr != nullptr) {
			addrlen = unp2->unp_addrlen;
			addr = static_cast<struct sockaddr_un *>(malloc(addrlen, M_SONAME, M_WAITOK));
			memcpy(addr, unp2->unp_addr, addrlen);
		}
		struct socket *so3 = nullptr;
		// The allocation above may have slept, so the vnode's socket and its listening state are
		// checked again before so2 is used.
		if (unp_vnode_socket(vp) != so2 || (so2->so_opts & SO_ACCEPTCONN) == 0 ||
		    (so3 = sonewconn1(so2, 0)) == nullptr) {
			if (addr != nullptr)
				free(addr, M_SONAME);
			error = ECONNREFUSED;
			goto out;
		}
		struct local_pcb *unp3 = sotounpcb(so3);
		// With the listener's address on the new socket, the connecting side sees as its peer's
		// name the path it asked for. The copied flags pass LPCB_SENDCREDS and LPCB_WAITACCEPT on
		// to the connection.
		unp3->unp_addr = addr;
		unp3->unp_addrlen = addrlen;
		unp3->unp_flags = unp2->unp_flags;
		so2 = so3;
	}
	error = unp_connect2(so, so2, REQ_CONNECT);
out:
	unp_vnode_put(vp);
	return error;
}

static int
unp_connect2(struct socket *so, struct socket *so2, int req)
{
	if (so2->so_socktype != so->so_socktype)
		return EPROTOTYPE;
	struct local_pcb *unp = sotounpcb(so);
	struct local_pcb *unp2 = sotounpcb(so2);
	unp->unp_conn = unp2;
	switch (so->so_socktype) {
	case SOCK_DGRAM:
		// The link is one-way and many senders may share a receiver, which keeps them on unp_refs
		// so that its detach can drop them.
		unp->unp_nextref = unp2->unp_refs;
		unp2->unp_refs = unp;
		soisconnected(so);
		break;
	case SOCK_STREAM:
		unp2->unp_conn = unp;
		// If either side asks to wait, the connector stays in the connecting state until
		// REQ_ACCEPT. A pair joined by REQ_CONNECT2 has no accept to come, so it is connected at
		// once.
		if (req == REQ_CONNECT &&
		    ((unp->unp_flags | unp2->unp_flags) & LPCB_WAITACCEPT))
			soisconnecting(so);
		else
			soisconnected(so);
		soisconnected(so2);
		break;
	default:
		panic("unp_connect2");
	}
	return 0;
}

static void
unp_disconnect(struct local_pcb *unp)
{
	struct local_pcb *unp2 = unp->unp_conn;
	if (unp2 == nullptr)
		return;
	unp->unp_conn = nullptr;
	switch (unp->unp_socket->so_socktype) {
	case SOCK_DGRAM: {
		// pp points at the link and not at the entry, so the head and a middle entry are removed
		// in the same way. Reaching the end without finding unp means the list is damaged.
		struct local_pcb **pp = &unp2->unp_refs;
		while (*pp != unp) {
			if (*pp == nullptr)
				panic("unp_disconnect");
			pp = &(*pp)->unp_nextref;
		}
		*pp = unp->unp_nextref;
		unp->unp_nextref = nullptr;
		unp->unp_socket->so_status &= ~SOS_CONNECTED;
		break;
	}
	case SOCK_STREAM:
		soisdisconnected(unp->unp_socket);
		// Both directions are cut together, since either pcb may be freed while the other lives
		// on.
		unp2->unp_conn = nullptr;
		soisdisconnected(unp2->unp_socket);
		break;
	}
}

static void
unp_shutdown(struct local_pcb *unp)
{
	if (unp->unp_socket->so_socktype == SOCK_STREAM && unp->unp_conn != nullptr)
		socantrcvmore(unp->unp_conn->unp_socket);
}

static void
unp_drop(struct local_pcb *unp, int errno_)
{
	struct socket *so = unp->unp_socket;
	so->so_err = (uint16_t)errno_;
	unp_disconnect(unp);
	// A socket still tied to a listener has no descriptor whose close would detach it, so its pcb
	// is freed here. Other sockets keep theirs until their own detach, and callers must not use
	// unp afterwards unless they know which case it was.
	if (so->so_listener != nullptr) {
		so->so_ctlblock = nullptr;
		sofree(so);
		if (unp->unp_addr != nullptr)
			free(unp->unp_addr, M_SONAME);
		free(unp, M_PCB);
	}
}

static int
unp_output(struct mbuf *m, struct mbuf *control, struct local_pcb *unp, struct proc *p)
{
	struct socket *so2 = unp->unp_conn->unp_socket;
	if (unp->unp_conn->unp_flags & LPCB_SENDCREDS)
		control = unp_addsockcred(p, control);
	const struct sockaddr *sa = reinterpret_cast<const struct sockaddr *>(
	    unp->unp_addr != nullptr ? unp->unp_addr : &sun_noname);
	// A zero return leaves m and control with this function, and the file references in control
	// have to be dropped before its mbufs are freed.
	if (sbappendaddr(&so2->so_rcv, sa, m, control) == 0) {
		unp_dispose(control);
		m_freem(control);
		m_freem(m);
		so2->so_rcv.sb_drops++;
		return ENOBUFS;
	}
	so_wake_readers(so2);
	return 0;
}

static void
unp_setaddr(struct mbuf *nam, const struct sockaddr_un *sun, size_t size)
{
	/* The length byte is the caller's word: never copy past what was stored. */
	size_t len = sun->sun_len < size ? sun->sun_len : size;
	if (len > MLEN)
		(void)so_m_extmalloc(nam, len, M_WAIT);
	memcpy(nam->m_data, sun, len);
	nam->m_len = (int32_t)len;
}

/* ---- Rights and credentials. ---- */

/* Gives an mbuf new malloc'ed external storage, releasing what it had. */
static void
unp_replace_storage(struct mbuf *m, void *buf, size_t size)
{
	if (m->m_flags & MB_EXTERNAL) {
		/* A copy of the mbuf alone holds the old storage, which its free releases. */
		struct mbuf *t = m_get(M_WAIT, MT_CONTROL);
		m_share_ext(t, m, 0);
		m->m_flags &= ~MB_STORAGE_FLAGS;
		/* m_share_ext joined t to m's ring; take m out of it. */
		t->m_extbuf.eb_prevref = m->m_extbuf.eb_prevref;
		m->m_extbuf.eb_prevref->m_extbuf.eb_nextref = m->m_extbuf.eb_nextref;
		m->m_extbuf.eb_nextref->m_extbuf.eb_prevref = m->m_extbuf.eb_prevref;
		(void)m_free(t);
	}
	// buf must come from malloc with type M_MBUF, as recorded in eb_mtype, and now belongs to m.
	// The two ring pointers lead back to m, which marks the storage as unshared.
	m->m_extbuf.eb_base = static_cast<caddr_t>(buf);
	m->m_extbuf.eb_free = nullptr;
	m->m_extbuf.eb_arg = nullptr;
	m->m_extbuf.eb_size = size;
	m->m_extbuf.eb_mtype = M_MBUF;
	m->m_extbuf.eb_nextref = m;
	m->m_extbuf.eb_prevref = m;
	m->m_data = m->m_extbuf.eb_base;
	m->m_flags = (m->m_flags & ~MB_STORAGE_FLAGS) | MB_EXTERNAL | MB_WRITABLE;
}

// Works in two passes so that it takes all the descriptors or none: the first only checks them, so
// an error return leaves the counts as they were, and the second swaps each number for a file
// pointer and counts it.
int
unp_internalize(struct mbuf *control, struct proc *p)
{
	int n;
	int error = cmsg_rights_check(control->m_data, control->m_len, &n);
	if (error != 0)
		return error;
	struct cmsghdr cm;
	memcpy(&cm, control->m_data, sizeof(cm));
	int newlen = CMSG_ALIGN(CMSG_ALIGN_HDR + n * UNP_RIGHT_SLOT);

	/* Storage first: nothing may sleep between checking the descriptors and taking. */
	void *buf = nullptr;
	// A slot takes UNP_RIGHT_SLOT bytes where the user's number took 4, so the message may outgrow
	// its mbuf.
	if (newlen > control->m_len + m_trailingspace(control))
		buf = malloc((unsigned long)newlen, M_MBUF, M_WAITOK);

	struct filedesc *fdp = p->p_fd;
	int32_t *fds = reinterpret_cast<int32_t *>(control->m_data + CMSG_ALIGN_HDR);
	for (int i = 0; i < n; i++) {
		int32_t fd;
		memcpy(&fd, &fds[i], sizeof(fd));
		struct file *fp = fd_getfile(fdp, fd);
		error = fp == nullptr ? EBADF : fp->f_type == FT_KQUEUE ? EINVAL : 0;
		if (error != 0) {
			if (buf != nullptr)
				free(buf, M_MBUF);
			return error;
		}
	}
	if (buf != nullptr) {
		memcpy(buf, control->m_data, (size_t)control->m_len);
		unp_replace_storage(control, buf, (size_t)newlen);
	}
	/* From the last: slot i covers only descriptors i and above, already read. */
	char *slots = control->m_data + CMSG_ALIGN_HDR;
	for (int i = n - 1; i >= 0; i--) {
		int32_t fd;
		memcpy(&fd, slots + i * sizeof(int32_t), sizeof(fd));
		struct file *fp = fd_getfile(fdp, fd);
		if (fp == nullptr)
			panic("unp_internalize: file already closed");
		memcpy(slots + i * UNP_RIGHT_SLOT, &fp, sizeof(fp));
		// Both counts rise together, so a file whose f_refcount equals its f_msgcount is held by
		// messages alone. unp_gc rests on this.
		fp->f_refcount++;
		fp->f_msgcount++;
		unp_rights++;
	}
	// cmsg_len is the exact length without end padding, and in_flight_count divides it back into
	// n; m_len includes the padding.
	cm.cmsg_len = (uint32_t)(CMSG_ALIGN_HDR + n * UNP_RIGHT_SLOT);
	memcpy(control->m_data, &cm, sizeof(cm));
	control->m_len = newlen;
	return 0;
}

static int
in_flight_count(const struct cmsghdr *cm)
{
	return cm->cmsg_len < (uint32_t)CMSG_ALIGN_HDR ? 0 :
	    (int)((cm->cmsg_len - CMSG_ALIGN_HDR) / UNP_RIGHT_SLOT);
}

static struct file *
slot_file(struct mbuf *m, int i)
{
	struct file *fp;
	memcpy(&fp, m->m_data + CMSG_ALIGN_HDR + i * UNP_RIGHT_SLOT, sizeof(fp));
	return fp;
}

static void
slot_clear(struct mbuf *m, int i)
{
	memset(m->m_data + CMSG_ALIGN_HDR + i * UNP_RIGHT_SLOT, 0, UNP_RIGHT_SLOT);
}

// On success the message's references move into the table of p, so f_refcount stays the same and
// only f_msgcount falls. On failure the references are dropped and the slots cleared, so a later
// unp_dispose of the message finds nulls.
int
unp_externalize(struct mbuf *rights, struct proc *p)
{
	struct cmsghdr cm;
	memcpy(&cm, rights->m_data, sizeof(cm));
	int n = in_flight_count(&cm);
	auto *fdv = static_cast<int32_t *>(malloc((unsigned long)(n > 0 ? n : 1) *
	    sizeof(int32_t), M_TEMP, M_WAITOK));
	int error = 0;
	/* Directories are handed only to processes whose root lies above them. */
	if (p->p_cwdi != nullptr && p->p_cwdi->cwdi_rootdir != nullptr) {
		for (int i = 0; i < n; i++) {
			struct file *fp = slot_file(rights, i);
			if (fp->f_type == FT_VNODE &&
			    !unp_vnode_isunder(fp, p->p_cwdi->cwdi_rootdir, p)) {
				error = EPERM;
				break;
			}
		}
	}
	struct filedesc *fdp = p->p_fd;
	// Gets all n descriptors or none. When the table is full, those obtained so far are given back
	// before fdexpand and the count starts again at the first one; another failure ends as
	// EMSGSIZE.
	while (error == 0) {
		int i;
		int e = 0;
		for (i = 0; i < n; i++) {
			e = fdalloc(p, 0, &fdv[i]);
			if (e != 0)
				break;
		}
		if (e == 0)
			break;
		for (int j = 0; j < i; j++)
			fdremove(fdp, fdv[j]);
		if (e == ENOSPC) {
			fdexpand(p);
			continue;
		}
		error = EMSGSIZE;
	}
	if (error != 0) {
		for (int i = 0; i < n; i++) {
			unp_discard(slot_file(rights, i));
			slot_clear(rights, i);
		}
		free(fdv, M_TEMP);
		return error;
	}
	for (int i = 0; i < n; i++) {
		struct file *fp = slot_file(rights, i);
		fdp->fd_ofiles[fdv[i]] = fp;
		fp->f_msgcount--;
		unp_rights--;
	}
	memcpy(rights->m_data + CMSG_ALIGN_HDR, fdv, (size_t)n * sizeof(int32_t));
	cm.cmsg_len = (uint32_t)(CMSG_ALIGN_HDR + n * 4);
	memcpy(rights->m_data, &cm, sizeof(cm));
	rights->m_len = CMSG_ALIGN(CMSG_ALIGN_HDR + n * 4);
	free(fdv, M_TEMP);
	return 0;
}

// Returns the chain to use from now on: the new mbuf alone if control was null, otherwise control
// with the new mbuf at its tail. If no cluster can be had, control comes back unchanged and the
// message goes without credentials.
static struct mbuf *
unp_addsockcred(struct proc *p, struct mbuf *control)
{
	struct ucred *uc = p->p_cred->pc_ucred;
	int ngroups = (int)uc->cr_ngroups;
	// Four ids and the group count take 20 bytes, then 4 for each group: 3 groups give 32.
	int datalen = 20 + 4 * ngroups;
	int len = CMSG_ALIGN_HDR + CMSG_ALIGN(datalen);
	struct mbuf *m = m_get(M_WAIT, MT_CONTROL);
	if (len > MLEN) {
		if (len <= MCLBYTES)
			m_clget(m, M_WAIT);
		else
			unp_replace_storage(m, malloc((unsigned long)len, M_MBUF, M_WAITOK),
			    (size_t)len);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			(void)m_free(m);
			return control;
		}
	}
	memset(m->m_data, 0, (size_t)len);
	struct cmsghdr cm = {(uint32_t)(CMSG_ALIGN_HDR + datalen), SOL_SOCKET, SCM_SENDERCREDS};
	memcpy(m->m_data, &cm, sizeof(cm));
	uint32_t w[5] = {p->p_cred->p_ruid, uc->cr_uid, p->p_cred->p_rgid, uc->cr_gid,
	    (uint32_t)ngroups};
	memcpy(m->m_data + CMSG_ALIGN_HDR, w, sizeof(w));
	memcpy(m->m_data + CMSG_ALIGN_HDR + 20, uc->cr_groups, (size_t)ngroups * 4);
	m->m_len = len;
	if (control == nullptr)
		return m;
	struct mbuf *n = control;
	while (n->m_next != nullptr)
		n = n->m_next;
	n->m_next = m;
	return control;
}

static void
unp_scan(struct mbuf *m0, void (*op)(struct file *), int discard)
{
	for (; m0 != nullptr; m0 = m0->m_nextpkt) {
		for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
			if (m->m_type != MT_CONTROL || m->m_len < (int)sizeof(struct cmsghdr))
				continue;
			struct cmsghdr cm;
			memcpy(&cm, m->m_data, sizeof(cm));
			if (cm.cmsg_level != SOL_SOCKET || cm.cmsg_type != SCM_RIGHTS)
				continue;
			int n = in_flight_count(&cm);
			for (int i = 0; i < n; i++) {
				struct file *fp = slot_file(m, i);
				// The slot is cleared before op runs, because closing a file can lead back into
				// this code; a later pass over the mbuf then finds null, which unp_discard
				// ignores.
				if (discard)
					slot_clear(m, i);
				(*op)(fp);
			}
			break;
		}
	}
}

void
unp_dispose(struct mbuf *m)
{
	if (m != nullptr)
		unp_scan(m, unp_discard, 1);
}

static void
unp_discard(struct file *fp)
{
	if (fp == nullptr)
		return;
	// The file stops counting as in flight before closef gives up the message's reference. The use
	// is taken for closef, which consumes it.
	fp->f_msgcount--;
	unp_rights--;
	file_use(fp);
	(void)closef(fp, nullptr);
}

static void
unp_mark(struct file *fp)
{
	// A file with either flag has been reached before, and passing over it ends the walk round a
	// cycle. Only sockets can hold further messages, so they are deferred for a scan and other
	// types are marked at once.
	if (fp == nullptr || (fp->f_flags & (FF_GCMARK | FF_GCDEFER)))
		return;
	if (fp->f_type == FT_SOCKET) {
		unp_defer++;
		if (fp->f_refcount == 0)
			panic("unp_mark: queued unref");
		fp->f_flags |= FF_GCDEFER;
	} else
		fp->f_flags |= FF_GCMARK;
}

static bool
unp_is_local_rights(struct file *fp)
{
	if (fp->f_type != FT_SOCKET || fp->f_data == nullptr)
		return false;
	const struct protosw *pr = static_cast<struct socket *>(fp->f_data)->so_protosw;
	return pr->pr_domain == &unixdomain && (pr->pr_flags & PRF_RIGHTS);
}

static void
unp_gc_process(struct file *fp)
{
	fp->f_flags |= FF_GCMARK;
	if (!unp_is_local_rights(fp))
		return;
	struct socket *so = static_cast<struct socket *>(fp->f_data);
	unp_scan(so->so_rcv.sb_mb, unp_mark, 0);
	// Connections waiting on a listener have no file of their own, so the files in their buffers
	// can be reached only through the listener.
	if (so->so_opts & SO_ACCEPTCONN) {
		for (struct socket *q = tailq_first(&so->so_partialq); q != nullptr;
		    q = tailq_next(q, &socket::so_qlink))
			unp_scan(q->so_rcv.sb_mb, unp_mark, 0);
		for (struct socket *q = tailq_first(&so->so_readyq); q != nullptr;
		    q = tailq_next(q, &socket::so_qlink))
			unp_scan(q->so_rcv.sb_mb, unp_mark, 0);
	}
}

// Marks and sweeps the open files. Two sockets queued in each other's buffers and closed
// everywhere else have f_refcount 1 and f_msgcount 1, are not marked, and get collected. If one
// still has a descriptor, its counts are 2 and 1; marking starts there and saves both.
void
unp_gc(void)
{
	// Closing files further down can detach sockets and lead back here, and a nested run would
	// reset the marks of this one.
	if (unp_gcing)
		return;
	unp_gcing = 1;

	/*
	 * The array comes before the marks: a sleep between marking and sweeping would let
	 * a file be opened, sent and closed unseen and be collected with its message live.
	 */
	struct file **extra;
	int size;
	for (;;) {
		size = nfiles;
		extra = static_cast<struct file **>(malloc((unsigned long)(size > 0 ? size : 1) *
		    sizeof(struct file *), M_FILE, M_WAITOK));
		// The allocation may sleep while files are opened; if there are more of them now, a larger
		// array is needed.
		if (nfiles <= size)
			break;
		free(extra, M_FILE);
	}

	unp_defer = 0;
	for (struct file *fp = list_first(&filehead); fp != nullptr;
	    fp = list_next(fp, &file::f_link))
		fp->f_flags &= ~(FF_GCMARK | FF_GCDEFER);
	// A scan may defer a file that lies earlier in the list, so passes repeat until no deferred
	// socket is left.
	do {
		for (struct file *fp = list_first(&filehead); fp != nullptr;
		    fp = list_next(fp, &file::f_link)) {
			if (fp->f_flags & FF_GCDEFER) {
				fp->f_flags &= ~FF_GCDEFER;
				unp_defer--;
				if (fp->f_refcount == 0)
					panic("unp_gc: deferred unreferenced socket");
			} else {
				// Marking starts from files with a reference outside messages, that is, f_refcount
				// above f_msgcount. Files held by messages alone wait until a scan reaches them.
				if (fp->f_refcount == 0 || (fp->f_flags & FF_GCMARK) ||
				    fp->f_refcount == fp->f_msgcount)
					continue;
			}
			unp_gc_process(fp);
		}
	} while (unp_defer != 0);

	int nunref = 0;
	for (struct file *fp = list_first(&filehead); fp != nullptr && nunref < size;
	    fp = list_next(fp, &file::f_link)) {
		if (fp->f_refcount != 0 && fp->f_refcount == fp->f_msgcount &&
		    (fp->f_flags & FF_GCMARK) == 0) {
			extra[nunref++] = fp;
			// The extra reference keeps the file until its closef below. Flushing one socket
			// closes the files queued in it, and those may be later entries of this array.
			fp->f_refcount++;
		}
	}
	for (int i = 0; i < nunref; i++) {
		struct file *fp = extra[i];
		file_use(fp);
		// The buffers of all the collected sockets are flushed before the first closef. This drops
		// the references that the messages held on one another and so breaks the cycles.
		if (fp->f_type == FT_SOCKET && fp->f_data != nullptr)
			sorflush(static_cast<struct socket *>(fp->f_data));
		file_unuse(fp, nullptr);
	}
	for (int i = 0; i < nunref; i++) {
		file_use(extra[i]);
		(void)closef(extra[i], nullptr);
	}
	free(extra, M_FILE);
	unp_gcing = 0;
}

KERNEL_END
