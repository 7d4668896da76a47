// The client's RPC transport: the mount's socket, sending, receiving and matching replies,
// retransmission under a congestion window with per-class round-trip estimators, and the
// reply header turned into an error number.
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

// Carries the client's calls to the server and brings each reply back to the thread that waits for
// it. nfs_request builds the message, puts an nfsreq on the global queue nfs_reqq and sends it if
// the window allows. It then waits in nfs_reply, where one thread at a time reads the socket and
// files replies for the others by xid. nfs_timer walks the same queue to detect timeouts and
// signals and to resend datagrams, while on other sockets nfs_receive reconnects and resends. Send
// and receive locks in nm_iflag serialize the socket, and nm_sent against nm_cwnd limits the
// requests in flight.
KERNEL_BEGIN

TailQHead<nfsreq> nfs_reqq;
int nfs_ticks = 1;
struct callout nfs_timer_ch;
struct nfsrtt nfsrtt;
int nfsrtton;

/* Timer class by procedure: 1 getattr and access, 2 lookup, 3 reads, 4 write. */
const int nfs_timer_class[NFS_NPROCS] = {
	0, 1, 0, 2, 1, 3, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Indexed by nm_timeouts - 1. nfs_timer stops that counter at 8, the length of this table, so the
// two must change together.
const int nfs_backoff_factor[8] = { 2, 4, 8, 16, 32, 64, 128, 256 };

namespace {

/* TCP's no-delay option (level IPPROTO_TCP), until the TCP headers are in the kernel. */
constexpr int nfs_tcp_nodelay = 1;
constexpr int nfs_ipv6_portrange = 14;
constexpr int nfs_portrange_low = 2;

// Reads the protocol flags that nfs_connect copied from the socket, so the answer holds even while
// nm_so is null during a reconnect.
inline bool
connreq(const struct nfsmount *nmp)
{
	return (nmp->nm_soflags & PRF_CONNREQUIRED) != 0;
}

const char *
servername(const struct nfsmount *nmp)
{
	return nmp->nm_mountp->mnt_stat.f_mntfromname;
}

/* A one-word option value. */
struct mbuf *
intopt(int v)
{
	struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
	*reinterpret_cast<int32_t *>(m->m_data) = v;
	m->m_len = sizeof(int32_t);
	return m;
}

// Smoothed time plus a margin of deviation, in timer ticks. nm_srtt is scaled by 8 and nm_sdrtt by
// 4, so 80 and 12 mean 10 ticks and 3. Classes 1 and 2 get (20 + 12 + 1) >> 1 = 16, about two
// deviations; the others get 10 + 12 + 1 = 23, about four. cls must be 1 to 4, as it indexes the
// arrays less one.
int
nfs_rto(const struct nfsmount *nmp, int cls)
{
	int s = nmp->nm_srtt[cls - 1], d = nmp->nm_sdrtt[cls - 1];
	if (cls <= 2)
		return (((s + 3) >> 2) + d + 1) >> 1;
	return ((s + 7) >> 3) + d + 1;
}

} // namespace

// Class 0 has no estimator, and a mount with NFSMNT_DUMBTIMR ignores it; both use the fixed
// nm_timeo.
int
nfs_request_timeout(const struct nfsmount *nmp, const struct nfsreq *rep)
{
	int cls = nfs_timer_class[rep->r_procnum];
	if (cls == 0 || (nmp->nm_flag & NFSMNT_DUMBTIMR))
		return nmp->nm_timeo;
	return nfs_rto(nmp, cls);
}

// Creates, binds and connects the mount's socket, then resets the estimators and the window for
// the new connection. A failure leaves through bad, where nfs_disconnect copes with a socket that
// was never made. rep may be null, in which case the wait for the connection does not look for
// signals.
int
nfs_connect(struct nfsmount *nmp, struct nfsreq *rep, struct proc *p)
{
	struct socket *so;
	struct sockaddr *saddr = reinterpret_cast<struct sockaddr *>(nmp->nm_nam->m_data);
	int error;

	nmp->nm_so = nullptr;
	error = socreate(saddr->sa_family, &nmp->nm_so, nmp->nm_sotype, nmp->nm_soproto, p);
	if (error != 0)
		goto bad;
	so = nmp->nm_so;
	nmp->nm_soflags = so->so_protosw->pr_flags;

	if ((nmp->nm_flag & NFSMNT_RESVPORT) &&
	    (saddr->sa_family == AF_INET || saddr->sa_family == AF_INET6)) {
		struct mbuf *m = m_get(M_WAIT, MT_SONAME);
		memset(m->m_data, 0, 28);
		if (saddr->sa_family == AF_INET) {
			error = sosetopt(so, IPPROTO_IP, IP_PORTRANGE, intopt(nfs_portrange_low));
			m->m_len = 16;
		} else {
			error = sosetopt(so, IPPROTO_IPV6, nfs_ipv6_portrange, intopt(nfs_portrange_low));
			m->m_len = 28;
		}
		struct sockaddr *sa = reinterpret_cast<struct sockaddr *>(m->m_data);
		sa->sa_len = (uint8_t)m->m_len;
		sa->sa_family = saddr->sa_family;
		// The bind runs with proc0's identity, since a reserved port needs privilege that the
		// process behind this call may lack.
		if (error == 0)
			error = sobind(so, m, &proc0);
		m_freem(m);
		if (error != 0)
			goto bad;
	}

	if (nmp->nm_flag & NFSMNT_NOCONN) {
		// NFSMNT_NOCONN leaves the socket unconnected, which a protocol that requires a connection
		// cannot work with.
		if (connreq(nmp)) {
			error = ENOTCONN;
			goto bad;
		}
	} else {
		error = soconnect(so, nmp->nm_nam, p);
		if (error != 0)
			goto bad;
		int s = splsoftnet();
		// The sleep is bounded to two seconds so that the loop comes round to test for a signal.
		// so_err ends the wait as well, because a refused connection reports itself there.
		while ((so->so_status & SOS_CONNECTING) && so->so_err == 0) {
			(void)tsleep(&so->so_waitchan, PSOCK, "nfscn1", 2 * hz);
			if ((so->so_status & SOS_CONNECTING) && so->so_err == 0 && rep != nullptr &&
			    (error = nfs_sigintr(nmp, rep, rep->r_procp)) != 0) {
				so->so_status &= ~SOS_CONNECTING;
				splx(s);
				goto bad;
			}
		}
		if (so->so_err != 0) {
			error = so->so_err;
			// The error is taken out of the socket once it has been copied, so it is not reported
			// a second time.
			so->so_err = 0;
			splx(s);
			goto bad;
		}
		splx(s);
	}

	// A timed receive makes soreceive return EWOULDBLOCK now and then, which is how a waiting
	// reader gets to see R_SOFTTERM. Sends have a limit on soft and interruptible mounts; 0 means
	// no limit.
	so->so_rcv.sb_waittime = 5 * hz;
	so->so_snd.sb_waittime = (nmp->nm_flag & (NFSMNT_SOFT | NFSMNT_INT)) ? 5 * hz : 0;

	u_long sndreserve, rcvreserve;
	// Each buffer has room for two of the largest messages. Replies to READDIR can exceed those to
	// READ, so the datagram receive side takes the larger size; the stream sizes add four bytes
	// for the record mark.
	if (nmp->nm_sotype == SOCK_DGRAM || nmp->nm_sotype == SOCK_SEQPACKET) {
		sndreserve = (u_long)(nmp->nm_wsize + NFS_MAXPKTHDR) * 2;
		int r = nmp->nm_rsize > nmp->nm_readdirsize ? nmp->nm_rsize : nmp->nm_readdirsize;
		rcvreserve = (u_long)(r + NFS_MAXPKTHDR) * 2;
	} else if (nmp->nm_sotype == SOCK_STREAM) {
		if (connreq(nmp))
			(void)sosetopt(so, SOL_SOCKET, SO_KEEPALIVE, intopt(1));
		if (so->so_protosw->pr_protocol == IPPROTO_TCP)
			(void)sosetopt(so, IPPROTO_TCP, nfs_tcp_nodelay, intopt(1));
		sndreserve = (u_long)(nmp->nm_wsize + NFS_MAXPKTHDR + 4) * 2;
		rcvreserve = (u_long)(nmp->nm_rsize + NFS_MAXPKTHDR + 4) * 2;
	} else {
		panic("nfscon sotype");
	}
	error = soreserve(so, sndreserve, rcvreserve);
	if (error != 0)
		goto bad;
	so->so_rcv.sb_flags |= SB_UNINTR;
	so->so_snd.sb_flags |= SB_UNINTR;

	for (int i = 0; i < 4; i++) {
		// With a deviation of 0 this gives a first timeout of about 3 * NFS_HZ ticks in either
		// formula of nfs_rto.
		nmp->nm_srtt[i] = 24 * NFS_HZ;	/* 3 s, scaled by 8 */
		nmp->nm_sdrtt[i] = 0;
	}
	nmp->nm_cwnd = NFS_MAXCWND / 2;
	nmp->nm_sent = 0;
	nmp->nm_timeouts = 0;
	return 0;

bad:
	nfs_disconnect(nmp);
	return error;
}

// Retries until a connection stands or the wait is interrupted. nfs_receive calls it with the send
// lock held, so no other thread sends while the socket is being replaced.
int
nfs_reconnect(struct nfsreq *rep, struct proc *p)
{
	struct nfsmount *nmp = rep->r_nmp;
	int error;

	nfs_disconnect(nmp);
	while ((error = nfs_connect(nmp, rep, p)) != 0) {
		if (error == EINTR || error == ERESTART)
			return EINTR;
		(void)tsleep(&lbolt, PSOCK, "nfscn2", 0);
	}
	/* Everything outstanding on this mount goes out again on the new connection. */
	for (struct nfsreq *rp = tailq_first(&nfs_reqq); rp; rp = tailq_next(rp, &nfsreq::r_chain)) {
		if (rp->r_nmp == nmp) {
			rp->r_rexmit = 0;
			// A request already marked for resending is left alone, so R_REXMITTED is set just for
			// those that had been considered sent.
			if ((rp->r_flags & R_MUSTRESEND) == 0)
				rp->r_flags |= R_MUSTRESEND | R_REXMITTED;
		}
	}
	return 0;
}

// Clears nm_so before the shutdown, so that threads woken by it find no socket to go back to.
// Calling it without a socket does nothing.
void
nfs_disconnect(struct nfsmount *nmp)
{
	struct socket *so = nmp->nm_so;
	if (so == nullptr)
		return;
	nmp->nm_so = nullptr;
	(void)soshutdown(so, 2);
	if (nmp->nm_iflag & NFSMNT_DISMNT) {
		/* Let every thread in the transport see the socket gone before it closes. */
		wakeup(&nmp->nm_iflag);
		// During an unmount the socket must outlive its users: threads in nfs_reply and
		// nfs_rcvlock count themselves in nm_waiters, and the close waits for the count to drain.
		while (nmp->nm_waiters > 0)
			(void)tsleep(&nmp->nm_waiters, PVFS, "nfsdis", 0);
		if (nmp->nm_waiters > 0)
			panic("nfs_disconnect: waiters left after drain?");
	}
	(void)soclose(so);
}

void
nfs_safedisconnect(struct nfsmount *nmp)
{
	// nfs_rcvlock wants a request to read the mount, flags and process from. A zeroed one has no
	// process and no reply, so neither a signal nor EALREADY can cut the wait short.
	struct nfsreq dummy {};
	dummy.r_nmp = nmp;
	(void)nfs_rcvlock(&dummy);
	nfs_disconnect(nmp);
	nfs_rcvunlock(nmp);
}

// Sends top and consumes it, also when nothing goes out. With a request, the so argument is
// replaced by the mount's current socket, since a reconnect may have changed it. Most failures
// come back as 0 with R_MUSTRESEND set, leaving the repair to a later resend.
int
nfs_send(struct socket *so, struct mbuf *nam, struct mbuf *top, struct nfsreq *rep, struct proc *p)
{
	int soflags, flags = 0, error;
	struct mbuf *sendnam;

	if (rep != nullptr) {
		if (rep->r_flags & R_SOFTTERM) {
			m_freem(top);
			return EINTR;
		}
		// No socket means a reconnect is due; the mark makes the request go out again then, and
		// the caller goes on as if it had been sent.
		if ((so = rep->r_nmp->nm_so) == nullptr) {
			rep->r_flags |= R_MUSTRESEND;
			m_freem(top);
			return 0;
		}
		// Cleared before the send so that a failure below can set it again.
		rep->r_flags &= ~R_MUSTRESEND;
		soflags = rep->r_nmp->nm_soflags;
	} else {
		soflags = so->so_protosw->pr_flags;
	}
	if ((soflags & PRF_CONNREQUIRED) || (so->so_status & SOS_CONNECTED))
		sendnam = nullptr;
	else
		sendnam = nam;
	if (so->so_socktype == SOCK_SEQPACKET)
		flags = MSG_EOR;

	error = sosend(so, sendnam, nullptr, top, nullptr, flags, p);
	if (error != 0) {
		if (rep != nullptr) {
			// A full queue on a datagram socket is ordinary congestion, so it is neither logged
			// nor returned.
			if (error == ENOBUFS && so->so_socktype == SOCK_DGRAM) {
				rep->r_flags |= R_MUSTRESEND;
			} else {
				if (error != EPIPE)
					log(LOG_INFO, "nfs send error %d for %s\n", error,
					    servername(rep->r_nmp));
				if (rep->r_flags & R_SOFTTERM)
					error = EINTR;
				else
					rep->r_flags |= R_MUSTRESEND;
			}
		} else if (!(error == ENOBUFS && so->so_socktype == SOCK_DGRAM)) {
			log(LOG_INFO, "nfsd send error %d\n", error);
		}
		/* The timer or the reconnect resends; only these reach the caller. */
		if (error != EINTR && error != ERESTART && error != EWOULDBLOCK && error != EPIPE)
			error = 0;
	}
	return error;
}

// Reads one message from the mount's socket. Other than datagram sockets, it first repairs the
// connection and resends under the send lock, then reads without that lock so that others can
// send. On success *mp is the caller's; on an error it is null. *aname is set just for an
// unconnected datagram socket.
int
nfs_receive(struct nfsreq *rep, struct mbuf **aname, struct mbuf **mp, struct proc *p)
{
	struct nfsmount *nmp = rep->r_nmp;
	struct socket *so;
	struct uio auio;
	struct iovec aio;
	struct mbuf *m;
	struct mbuf *control;
	uint32_t len;
	struct mbuf **getnam;
	int error = 0, sotype, rcvflg;

	*mp = nullptr;
	*aname = nullptr;
	sotype = nmp->nm_sotype;

	if (sotype != SOCK_DGRAM) {
		error = nfs_sndlock(&nmp->nm_iflag, rep);
		if (error != 0)
			return error;
tryagain:
		// Control reaches tryagain with the send lock held, whether from above, after a reconnect
		// or from errout. Each way out from there has to unlock it.
		if (rep->r_mrep != nullptr || (rep->r_flags & R_SOFTTERM)) {
			nfs_sndunlock(&nmp->nm_iflag);
			return EINTR;
		}
		so = nmp->nm_so;
		if (so == nullptr) {
			error = nfs_reconnect(rep, p);
			if (error != 0) {
				nfs_sndunlock(&nmp->nm_iflag);
				return error;
			}
			goto tryagain;
		}
		// nfs_send clears the mark, but may set it again and still return 0, hence a loop and not
		// a single test.
		while (rep->r_flags & R_MUSTRESEND) {
			m = m_copym(rep->r_mreq, 0, M_COPYALL, M_WAIT);
			nfsstats.rpcretries++;
			rep->r_rtt = 0;
			// Once a request has gone out twice, its reply cannot be matched to one of the
			// sendings, so its round trip must not feed the estimators.
			rep->r_flags &= ~R_TIMING;
			error = nfs_send(so, nmp->nm_nam, m, rep, p);
			if (error != 0) {
				if (error == EINTR || error == ERESTART) {
					nfs_sndunlock(&nmp->nm_iflag);
					return error;
				}
				error = nfs_reconnect(rep, p);
				if (error != 0) {
					nfs_sndunlock(&nmp->nm_iflag);
					return error;
				}
				goto tryagain;
			}
		}
		nfs_sndunlock(&nmp->nm_iflag);

		if (sotype == SOCK_STREAM) {
			// On a stream each record is preceded by a four-byte mark; it is read alone first,
			// because it gives the length to ask for next.
			aio.iov_base = &len;
			aio.iov_len = sizeof(uint32_t);
			auio.uio_iov = &aio;
			auio.uio_iovcnt = 1;
			auio.uio_space = UIO_SYSSPACE;
			auio.uio_direction = UIO_READ;
			auio.uio_offset = 0;
			auio.uio_resid = sizeof(uint32_t);
			auio.uio_procp = p;
			do {
				rcvflg = MSG_WAITALL;
				error = soreceive(so, nullptr, &auio, nullptr, nullptr, &rcvflg);
				if (error == EWOULDBLOCK && rep != nullptr) {
					if (rep->r_flags & R_SOFTTERM)
						return EINTR;
					// Turned into EPIPE, an exhausted retry count ends this loop and leads to a
					// reconnect at errout.
					if (rep->r_rexmit >= rep->r_retry) {
						nfsstats.rpctimeouts++;
						error = EPIPE;
					}
				}
			} while (error == EWOULDBLOCK);
			if (error == 0 && auio.uio_resid > 0) {
				// With all four bytes still missing the server closed between records, which is
				// normal and not logged; a partial mark is.
				if (auio.uio_resid != sizeof(uint32_t))
					log(LOG_INFO, "short receive (%lu/%lu) from nfs server %s\n",
					    (u_long)(sizeof(uint32_t) - auio.uio_resid),
					    (u_long)sizeof(uint32_t), servername(nmp));
				error = EPIPE;
			}
			if (error != 0)
				goto errout;
			/* One fragment is one reply: the last-fragment bit is not examined. */
			len = ntohl(len) & ~0x80000000u;
			// An impossible length means the position in the stream is lost. There is no way to
			// find the next mark, so the connection is replaced.
			if (len > NFS_MAXPACKET) {
				log(LOG_ERR, "%s (%d) from nfs server %s\n", "impossible packet length",
				    (int)len, servername(nmp));
				error = EFBIG;
				goto errout;
			}
			auio.uio_resid = len;
			do {
				rcvflg = MSG_WAITALL;
				error = soreceive(so, nullptr, &auio, mp, nullptr, &rcvflg);
				/* A server stalled inside a record must not hold a soft or
				 * interrupted request for good. */
				if (error == EWOULDBLOCK && (rep->r_flags & R_SOFTTERM)) {
					error = EINTR;
					break;
				}
			} while (error == EWOULDBLOCK || error == EINTR || error == ERESTART);
			if (error == 0 && auio.uio_resid > 0) {
				if (len != auio.uio_resid)
					log(LOG_INFO, "short receive (%lu/%d) from nfs server %s\n",
					    (u_long)(len - auio.uio_resid), (int)len, servername(nmp));
				error = EPIPE;
			}
			/* A record of no bytes holds no reply to match. */
			if (error == 0 && *mp == nullptr)
				error = EPIPE;
		} else {
			auio.uio_resid = len = 100000000;
			auio.uio_procp = p;
			auio.uio_iov = nullptr;
			auio.uio_iovcnt = 0;
			auio.uio_offset = 0;
			auio.uio_space = UIO_SYSSPACE;
			auio.uio_direction = UIO_READ;
			do {
				rcvflg = 0;
				error = soreceive(so, nullptr, &auio, mp, &control, &rcvflg);
				if (control != nullptr)
					m_freem(control);
				if (error == EWOULDBLOCK && rep != nullptr && (rep->r_flags & R_SOFTTERM))
					return EINTR;
			} while (error == EWOULDBLOCK || (error == 0 && *mp == nullptr && control != nullptr));
			if ((rcvflg & MSG_EOR) == 0)
				printf("Egad!!\n");
			if (error == 0 && *mp == nullptr)
				error = EPIPE;
			len -= auio.uio_resid;
		}
errout:
		// Interruptions go straight to the caller. Any other error drops what was read, reconnects
		// under the send lock and starts over with that lock still held, as tryagain expects.
		if (error != 0 && error != EINTR && error != ERESTART) {
			m_freem(*mp);
			*mp = nullptr;
			if (error != EPIPE)
				log(LOG_INFO, "receive error %d from nfs server %s\n", error,
				    servername(nmp));
			error = nfs_sndlock(&nmp->nm_iflag, rep);
			if (error == 0) {
				error = nfs_reconnect(rep, p);
				if (error == 0)
					goto tryagain;
				nfs_sndunlock(&nmp->nm_iflag);
			}
		}
	} else {
		if ((so = nmp->nm_so) == nullptr)
			return EACCES;
		// A connected socket already filters by peer, so the sender's name is asked for just when
		// the socket is unconnected.
		getnam = (so->so_status & SOS_CONNECTED) ? nullptr : aname;
		auio.uio_resid = len = 1000000;
		auio.uio_procp = p;
		auio.uio_iov = nullptr;
		auio.uio_iovcnt = 0;
		auio.uio_offset = 0;
		auio.uio_space = UIO_SYSSPACE;
		auio.uio_direction = UIO_READ;
		do {
			rcvflg = 0;
			error = soreceive(so, getnam, &auio, mp, nullptr, &rcvflg);
			if (error == EWOULDBLOCK && (rep->r_flags & R_SOFTTERM))
				return EINTR;
		} while (error == EWOULDBLOCK);
		len -= auio.uio_resid;
		if (error == 0 && *mp == nullptr)
			error = EPIPE;
	}
	if (error != 0) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return error;
}

/* Whether a datagram came from the mount's server: the family, address and port agree. */
bool
nfs_sender_ok(const struct nfsmount *nmp, const struct mbuf *nam)
{
	if (nam == nullptr)
		return true;	/* a connected socket hears only its peer */
	const struct sockaddr *want = reinterpret_cast<const struct sockaddr *>(nmp->nm_nam->m_data);
	const struct sockaddr *got = reinterpret_cast<const struct sockaddr *>(nam->m_data);
	// The length is tested before the family is read, and again before the larger structure is
	// used, because the name's size comes from the message.
	if (nam->m_len < 2 || got->sa_family != want->sa_family)
		return false;
	if (want->sa_family == AF_INET) {
		if (nam->m_len < (int)sizeof(struct sockaddr_in))
			return false;
		const struct sockaddr_in *a = reinterpret_cast<const struct sockaddr_in *>(want);
		const struct sockaddr_in *b = reinterpret_cast<const struct sockaddr_in *>(got);
		return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
	}
	/* Other families: the whole name as the server's was given. */
	int n = want->sa_len;
	if (nam->m_len < n || got->sa_len != want->sa_len)
		return false;
	return memcmp(want, got, (size_t)n) == 0;
}

// Waits for myrep's reply, reading for the whole mount meanwhile. Whoever holds the receive lock
// files each reply with its owner, so a thread can find its own already there: EALREADY is that
// case and counts as success.
int
nfs_reply(struct nfsreq *myrep, struct proc *p)
{
	struct nfsmount *nmp = myrep->r_nmp;
	struct mbuf *mrep, *nam, *md;
	caddr_t dpos;
	uint32_t *tl;
	int error;

	for (;;) {
		error = nfs_rcvlock(myrep);
		if (error == EALREADY)
			return 0;
		if (error != 0)
			return error;
		// Marks this thread as inside the transport, so that an unmount does not close the socket
		// under it. The count is dropped on each path below.
		nmp->nm_waiters++;
		error = nfs_receive(myrep, &nam, &mrep, p);
		nfs_rcvunlock(nmp);
		if (error != 0) {
			if (nmp->nm_iflag & NFSMNT_DISMNT) {
				nmp->nm_waiters--;
				wakeup(&nmp->nm_waiters);
				return error;
			}
			nmp->nm_waiters--;
			if (error == EINTR || error == ERESTART || error == EWOULDBLOCK)
				return error;
			// On a connection nfs_receive has already tried to reconnect, so the error is final.
			// On datagrams it may be a passing one, such as an unreachable port; it is cleared and
			// reading goes on.
			if (connreq(nmp))
				return error;
			if (nmp->nm_so != nullptr)
				nmp->nm_so->so_err = 0;
			if (myrep->r_flags & R_GETONEREP)
				return 0;
			continue;
		}
		nmp->nm_waiters--;

		/* Only the mount's server may answer an unconnected datagram socket's calls. */
		bool foreign = !nfs_sender_ok(nmp, nam);
		m_freem(nam);
		if (foreign) {
			nfsstats.rpcunexpected++;
			m_freem(mrep);
			goto nfsmout;
		}

		md = mrep;
		dpos = mrep->m_data;
		if (nfsm_dissect(&md, &dpos, 2 * NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl)) != 0) {
			m_freem(mrep);
			goto nfsmout;
		}
		{
			// Compared without conversion, so r_xid has to be kept in network byte order.
			uint32_t rxid = tl[0];
			if (tl[1] != rpc_reply) {
				/* The lease client consumes the message, taken or not. */
				if ((nmp->nm_flag & NFSMNT_NQNFS) == 0) {
					nfsstats.rpcinvalid++;
					m_freem(mrep);
				} else if (nqnfs_callback(nmp, mrep, md, dpos) != 0) {
					nfsstats.rpcinvalid++;
				}
				goto nfsmout;
			}

			struct nfsreq *rep;
			// A request that already has its reply is passed over, so a duplicate answer matches
			// nothing and is counted and freed.
			for (rep = tailq_first(&nfs_reqq); rep; rep = tailq_next(rep, &nfsreq::r_chain)) {
				if (rep->r_mrep == nullptr && rxid == rep->r_xid)
					break;
			}
			if (rep == nullptr) {
				nfsstats.rpcunexpected++;
				m_freem(mrep);
				goto nfsmout;
			}
			rep->r_mrep = mrep;
			rep->r_md = md;
			rep->r_dpos = dpos;
			if (nfsrtton) {
				struct rttl *rt = &nfsrtt.rttl[nfsrtt.pos];
				rt->proc = (int)rep->r_procnum;
				rt->rtt = (rep->r_flags & R_TIMING) ? rep->r_rtt : 1000000;
				rt->rto = nfs_request_timeout(nmp, rep);
				rt->sent = nmp->nm_sent;
				rt->cwnd = nmp->nm_cwnd;
				int cls = nfs_timer_class[rep->r_procnum];
				rt->srtt = cls ? nmp->nm_srtt[cls - 1] : 0;
				rt->sdrtt = cls ? nmp->nm_sdrtt[cls - 1] : 0;
				rt->fsid[0] = (int)nmp->nm_mountp->mnt_stat.f_fsidx.__fsid_val[0];
				rt->fsid[1] = (int)nmp->nm_mountp->mnt_stat.f_fsidx.__fsid_val[1];
				rt->tstamp = time;
				nfsrtt.pos = (nfsrtt.pos + 1) % NFSRTTLOGSIZ;
			}
			// The window grows just when it was full, and by about one request per window of
			// replies: at four times NFS_CWNDSCALE each reply adds about a quarter of it.
			if (nmp->nm_cwnd <= nmp->nm_sent) {
				nmp->nm_cwnd += (NFS_CWNDSCALE * NFS_CWNDSCALE + (nmp->nm_cwnd >> 1)) /
				    nmp->nm_cwnd;
				if (nmp->nm_cwnd > NFS_MAXCWND)
					nmp->nm_cwnd = NFS_MAXCWND;
			}
			// Clearing R_SENT along with the count keeps nfs_request from giving the same share
			// back again when it dequeues the request.
			rep->r_flags &= ~R_SENT;
			nmp->nm_sent -= NFS_CWNDSCALE;
			if (rep->r_flags & R_TIMING) {
				int cls = nfs_timer_class[rep->r_procnum];
				if (cls != 0) {
					// Moves the average by an eighth of the error and the deviation by a quarter.
					// With srtt 80, sdrtt 12 and a round trip of 13, t1 is 14 - 10 = 4 and srtt
					// becomes 84; then 4 - 3 = 1 makes sdrtt 13.
					int32_t t1 = rep->r_rtt + 1 - (nmp->nm_srtt[cls - 1] >> 3);
					nmp->nm_srtt[cls - 1] += t1;
					if (t1 < 0)
						t1 = -t1;
					t1 -= nmp->nm_sdrtt[cls - 1] >> 2;
					nmp->nm_sdrtt[cls - 1] += t1;
				}
			}
			// An answer from the server ends the backoff for the whole mount.
			nmp->nm_timeouts = 0;
			if (rep == myrep) {
				if (rep->r_mrep == nullptr)
					panic("nfsreply nil");
				return 0;
			}
		}
nfsmout:
		if (myrep->r_flags & R_GETONEREP)
			return 0;
	}
}

// Runs one call to the end, including retries for a refused credential, a rejected nickname and a
// busy server. It takes over mrest in each case. On success the reply and the parse position go to
// the caller; on a version 3 error status they do too, with NFSERR_RETERR set in the result.
int
nfs_request(struct nfsnode *np, struct mbuf *mrest, int procnum, struct proc *procp,
    struct ucred *cred, struct mbuf **mrp, struct mbuf **mdp, caddr_t *dposp, int *rexmitp)
{
	struct vnode *vp = NFSTOV(np);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct nfsreq *rep;
	struct mbuf *m, *md, *mheadend, *mrep;
	caddr_t dpos;
	char nickv[RPCX_NICKVERF];
	uint8_t key[2] = {};
	struct ucred *kerbcred = cred;	/* whose nickname a reply's verifier is */
	char *auth_str = nullptr, *verf_str = nullptr;
	uint32_t xid, status;
	int error = 0, auth_type, auth_len, verf_len, mrest_len, s;
	int retried = 0, trylater_delay = 1, failed_auth = 0;
	bool can_retry_cred = false, use_owner = false;
	struct mbuf *mrest_backup = nullptr;
	struct ucred acred;
	long reqtime = 0;

	if (rexmitp != nullptr)
		*rexmitp = 0;
	KASSERT(cred != nullptr);

tryagain_cred:
	rep = static_cast<struct nfsreq *>(malloc(sizeof(struct nfsreq), M_NFSREQ, M_WAITOK | M_ZEROED));
	rep->r_nmp = nmp;
	rep->r_procp = procp;
	rep->r_procnum = (uint32_t)procnum;
	mrest_len = 0;
	for (m = mrest; m != nullptr; m = m->m_next)
		mrest_len += m->m_len;

	/*
	 * Reads, writes and commits go out first under the caller's own credential; the
	 * file owner's identity is the one retry on a refusal (mend of the owner-first rule:
	 * it let any caller act with the owner's rights).
	 */
	if (!retried && (procnum == NFSPROC_READ || procnum == NFSPROC_WRITE ||
	    procnum == NFSPROC_COMMIT) && np->n_vattr != nullptr &&
	    (cred->cr_uid != np->n_vattr->va_uid || cred->cr_gid != np->n_vattr->va_gid)) {
		can_retry_cred = true;
		// Building the header hands mrest over to the request, which is freed with it, so a second
		// attempt needs its own copy.
		mrest_backup = m_copym(mrest, 0, M_COPYALL, M_WAIT);
	}
	{
		struct ucred *used = cred;
		if (use_owner) {
			memset(&acred, 0, sizeof acred);
			acred.cr_ref = 2;
			acred.cr_uid = np->n_vattr->va_uid;
			acred.cr_gid = np->n_vattr->va_gid;
			acred.cr_ngroups = 0;
			used = &acred;
		}
		verf_str = auth_str = nullptr;
		verf_len = 0;
		if (nmp->nm_flag & NFSMNT_KERB) {
			kerbcred = used;
			verf_str = nickv;
			verf_len = sizeof nickv;
			// Preset so that skipping the nickname, after an authentication error, leads into the
			// full exchange below.
			error = EAUTH;
			if ((nmp->nm_iflag & NFSMNT_AUTHERR) == 0 && !failed_auth)
				error = nfs_getnickauth(nmp, used, &auth_str, &auth_len, verf_str, verf_len);
			if (error != 0) {
				error = nfs_getauth(nmp, rep, used, &auth_str, &auth_len, verf_str,
				    &verf_len, key);
				if (error != 0) {
					free(rep, M_NFSREQ);
					m_freem(mrest);
					m_freem(mrest_backup);
					return error;
				}
			}
			auth_type = RPCAUTH_KERB4;
		} else {
			auth_type = RPCAUTH_UNIX;
			uint32_t g = used->cr_ngroups;
			if (g > (uint32_t)nmp->nm_numgrps)
				g = (uint32_t)nmp->nm_numgrps;
			// The AUTH_UNIX body is five words (stamp, empty host name, uid, gid and group count)
			// plus one per group: three groups make 32 bytes.
			auth_len = (int)(20 + 4 * g);
		}
		m = nfsm_rpchead(used, nmp->nm_flag, procnum, auth_type, auth_len, auth_str,
		    verf_len, verf_str, mrest, mrest_len, &mheadend, &xid);
		if (auth_str != nullptr)
			free(auth_str, M_TEMP);
	}

	if (nmp->nm_sotype == SOCK_STREAM) {
		// The mark has the top bit set for the last fragment and the length without the mark
		// itself: a message of 120 bytes gets 0x80000078, and the packet length then becomes 124.
		m = m_prepend(m, NFSX_UNSIGNED, M_WAIT);
		*reinterpret_cast<uint32_t *>(m->m_data) =
		    htonl(0x80000000u | (uint32_t)(m->m_pkthdr.len));
		m->m_pkthdr.len += NFSX_UNSIGNED;
	}
	rep->r_mreq = m;
	rep->r_xid = xid;

tryagain:
	// nfs_timer holds r_rexmit to at most NFS_MAXREXMIT, so a limit one above it is never reached
	// and a hard mount does not give up.
	rep->r_retry = (nmp->nm_flag & NFSMNT_SOFT) ? nmp->nm_retry : NFS_MAXREXMIT + 1;
	rep->r_rtt = rep->r_rexmit = 0;
	rep->r_flags = nfs_timer_class[procnum] ? R_TIMING : 0;
	nfsstats.rpcrequests++;
	rep->r_mrep = nullptr;

	s = splsoftnet();
	// Queued before it is sent, since the reply may be read by another thread as soon as the call
	// is out.
	tailq_insert_tail(&nfs_reqq, rep, &nfsreq::r_chain);
	reqtime = time.tv_sec;	/* a lease granted now runs from here */
	if (nmp->nm_so != nullptr && (nmp->nm_sotype != SOCK_DGRAM ||
	    (nmp->nm_flag & NFSMNT_DUMBTIMR) || nmp->nm_sent < nmp->nm_cwnd)) {
		splx(s);
		if (connreq(nmp))
			error = nfs_sndlock(&nmp->nm_iflag, rep);
		if (error == 0) {
			m = m_copym(rep->r_mreq, 0, M_COPYALL, M_WAIT);
			error = nfs_send(nmp->nm_so, nmp->nm_nam, m, rep, procp);
			if (connreq(nmp))
				nfs_sndunlock(&nmp->nm_iflag);
		}
		s = splsoftnet();
		/* The send may have slept: the request is ours, but test its flags afresh. */
		if (error == 0 && (rep->r_flags & R_MUSTRESEND) == 0) {
			nmp->nm_sent += NFS_CWNDSCALE;
			rep->r_flags |= R_SENT;
		}
		splx(s);
	} else {
		splx(s);
		// A negative r_rtt means not yet sent: for datagrams nfs_timer skips the timeout test and
		// sends it when the window opens, and on a stream nfs_receive reconnects and resends.
		rep->r_rtt = -1;
	}

	// EPIPE is let through because the receive side repairs the connection and resends the
	// request.
	if (error == 0 || error == EPIPE)
		error = nfs_reply(rep, procp);

	s = splsoftnet();
	tailq_remove(&nfs_reqq, rep, &nfsreq::r_chain);
	// Returns the request's share of the window if no reply did so, as after an interruption or a
	// timeout.
	if (rep->r_flags & R_SENT) {
		rep->r_flags &= ~R_SENT;
		nmp->nm_sent -= NFS_CWNDSCALE;
	}
	splx(s);

	if (rexmitp != nullptr) {
		if (nmp->nm_sotype == SOCK_DGRAM)
			*rexmitp = rep->r_rexmit;
		else
			*rexmitp = (rep->r_flags & R_REXMITTED) ? 1 : 0;
	}
	if (error == 0 && (rep->r_flags & R_TPRINTFMSG))
		nfs_msg(rep->r_procp, servername(nmp), "is alive again");
	mrep = rep->r_mrep;
	md = rep->r_md;
	dpos = rep->r_dpos;
	if (error != 0)
		goto out_free;

	/* NULL's results are empty: there is no status word to read. */
	error = nfs_replyhead(nmp, &md, &dpos, &status, procnum == NFSPROC_NULL, kerbcred, key);
	if (error == EAUTH && (nmp->nm_flag & NFSMNT_KERB) && !failed_auth) {
		/* A rejected nickname: once more with full credentials. */
		failed_auth = 1;
		// mheadend is the last mbuf of the header. Cutting the chain there lets the old header be
		// freed while mrest survives for the new one.
		mheadend->m_next = nullptr;
		m_freem(mrep);
		m_freem(rep->r_mreq);
		rep->r_mreq = nullptr;
		goto kerbauth_again;
	}
	if (error != 0) {
		m_freem(mrep);
		goto out_free;
	}

	if (status == 0) {
		if (can_retry_cred) {
			if (use_owner)
				np->n_flag &= ~NUSECALLERCRED;
			else
				np->n_flag |= NUSECALLERCRED;
		}
		if (nmp->nm_flag & NFSMNT_NQNFS) {
			uint32_t *tl;
			if ((error = nfsm_dissect(&md, &dpos, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl))) != 0) {
				m_freem(mrep);
				goto out_free;
			}
			uint32_t lflags = ntohl(*tl);
			if (lflags != 0) {
				if ((error = nfsm_dissect(&md, &dpos, 4 * NFSX_UNSIGNED,
				    reinterpret_cast<caddr_t *>(&tl))) != 0) {
					m_freem(mrep);
					goto out_free;
				}
				int cachable = (int)ntohl(tl[0]);
				// The term counts from the sending, not from the arrival, so the client does not
				// hold a lease longer than the server granted it. Sent at 100 with a term of 30
				// and answered at 105, it ends at 130; one already over is ignored.
				long expiry = reqtime + (long)ntohl(tl[1]);
				uint64_t frev = (uint64_t)ntohl(tl[2]) << 32 | ntohl(tl[3]);
				if (expiry > time.tv_sec)
					nqnfs_clientlease(nmp, np, (int)lflags, cachable, expiry, frev);
			}
		}
		*mrp = mrep;
		*mdp = md;
		*dposp = dpos;
		m_freem(rep->r_mreq);
		free(rep, M_NFSREQ);
		m_freem(mrest_backup);
		return 0;
	}

	if (status == 13 && can_retry_cred && !retried) {
		/* The other identity, once, with the kept copy of the arguments. */
		m_freem(mrep);
		m_freem(rep->r_mreq);
		free(rep, M_NFSREQ);
		retried = 1;
		use_owner = !use_owner;
		mrest = mrest_backup;
		mrest_backup = nullptr;
		if (mrest == nullptr)
			return ENOMEM;
		goto tryagain_cred;
	}
	if (status == NFSERR_TRYLATER && (nmp->nm_flag & NFSMNT_NFSV3)) {
		m_freem(mrep);
		error = 0;
		// The waits run 1, 2, 4, 8, 16, 32 and then 60 seconds. The call is sent again under a
		// renewed xid, so that the server does not take it for a repeat of the one it turned away.
		long waituntil = time.tv_sec + trylater_delay;
		while (time.tv_sec < waituntil)
			(void)tsleep(&lbolt, PSOCK, "nqnfstry", 0);
		trylater_delay *= 2;
		if (trylater_delay > 60)
			trylater_delay = 60;
		nfs_renewxid(rep);
		goto tryagain;
	}
	// The handle no longer names a file on the server, so cached names leading to and from this
	// vnode are dropped.
	if (status == NFSERR_STALE)
		cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	error = nfs_maperror(status);
	if (nmp->nm_flag & NFSMNT_NFSV3) {
		*mrp = mrep;
		*mdp = md;
		*dposp = dpos;
		error |= NFSERR_RETERR;
	} else {
		m_freem(mrep);
	}

out_free:
	m_freem(rep->r_mreq);
	free(rep, M_NFSREQ);
	m_freem(mrest_backup);
	return error;

kerbauth_again:
	/* The arguments are kept: rebuild the header in front of them. */
	{
		struct ucred *used = cred;
		kerbcred = used;
		verf_str = nickv;
		verf_len = sizeof nickv;
		error = nfs_getauth(nmp, rep, used, &auth_str, &auth_len, verf_str, &verf_len, key);
		if (error != 0) {
			free(rep, M_NFSREQ);
			m_freem(mrest);
			m_freem(mrest_backup);
			return error;
		}
		m = nfsm_rpchead(used, nmp->nm_flag, procnum, RPCAUTH_KERB4, auth_len, auth_str,
		    verf_len, verf_str, mrest, mrest_len, &mheadend, &xid);
		if (auth_str != nullptr)
			free(auth_str, M_TEMP);
		if (nmp->nm_sotype == SOCK_STREAM) {
			m = m_prepend(m, NFSX_UNSIGNED, M_WAIT);
			*reinterpret_cast<uint32_t *>(m->m_data) =
			    htonl(0x80000000u | (uint32_t)(m->m_pkthdr.len));
			m->m_pkthdr.len += NFSX_UNSIGNED;
		}
		rep->r_mreq = m;
		rep->r_xid = xid;
		// The jump lands behind the code that adds the record mark, which is why the mark is added
		// here as well.
		goto tryagain;
	}
}

// Runs each nfs_ticks over the requests of all mounts. It cannot sleep, so it marks requests for
// their waiting threads and sends datagrams straight through the protocol.
void
nfs_timer(void *)
{
	struct nfsreq *rep;
	struct mbuf *m;
	struct socket *so;
	struct nfsmount *nmp;
	int timeo, error;
	int s = splsoftnet();

	for (rep = tailq_first(&nfs_reqq); rep; rep = tailq_next(rep, &nfsreq::r_chain)) {
		nmp = rep->r_nmp;
		if (rep->r_mrep != nullptr || (rep->r_flags & R_SOFTTERM))
			continue;
		// The waiting thread is not woken from here; it sees R_SOFTTERM when its timed receive
		// next returns.
		if (nfs_sigintr(nmp, rep, rep->r_procp) != 0) {
			rep->r_flags |= R_SOFTTERM;
			continue;
		}
		if (rep->r_rtt >= 0) {
			rep->r_rtt++;
			timeo = nfs_request_timeout(nmp, rep);
			// Backoff is shared by the mount: a timeout of 10 ticks with nm_timeouts at 2 becomes
			// 40. nfs_reply sets the counter back to 0.
			if (nmp->nm_timeouts > 0)
				timeo *= nfs_backoff_factor[nmp->nm_timeouts - 1];
			if (rep->r_rtt <= timeo)
				continue;
			if (nmp->nm_timeouts < 8)
				nmp->nm_timeouts++;
		}
		if ((rep->r_flags & R_TPRINTFMSG) == 0 && rep->r_rexmit > nmp->nm_deadthresh) {
			nfs_msg(rep->r_procp, servername(nmp), "not responding");
			rep->r_flags |= R_TPRINTFMSG;
		}
		if (rep->r_rexmit >= rep->r_retry) {
			nfsstats.rpctimeouts++;
			rep->r_flags |= R_SOFTTERM;
			continue;
		}
		// A reliable transport does its own retransmission, so the request is just counted;
		// nfs_receive compares that count with r_retry.
		if (nmp->nm_sotype != SOCK_DGRAM) {
			if (++rep->r_rexmit > NFS_MAXREXMIT)
				rep->r_rexmit = NFS_MAXREXMIT;
			continue;
		}
		if ((so = nmp->nm_so) == nullptr)
			continue;
		// Set before the send is tried: if there is no buffer space, window or mbuf, the next tick
		// tries again at once instead of waiting for another timeout.
		rep->r_rtt = -1;
		// A request already counted in nm_sent may be resent with the window full, since it takes
		// no new share. M_DONTWAIT is needed because the timer may not sleep.
		if ((long)(so->so_snd.sb_himark - so->so_snd.sb_cc) >= (long)rep->r_mreq->m_pkthdr.len &&
		    ((nmp->nm_flag & NFSMNT_DUMBTIMR) || (rep->r_flags & R_SENT) ||
		    nmp->nm_sent < nmp->nm_cwnd) &&
		    (m = m_copym(rep->r_mreq, 0, M_COPYALL, M_DONTWAIT)) != nullptr) {
			struct mbuf *to = (so->so_status & SOS_CONNECTED) ? nullptr : nmp->nm_nam;
			error = so->so_protosw->pr_usrreq(so, REQ_SEND, m, to, nullptr, nullptr);
			if (error != 0) {
				if (error != EINTR && error != ERESTART && error != EWOULDBLOCK &&
				    !connreq(nmp))
					so->so_err = 0;
			} else {
				// A repeat is taken as a sign of loss: the sample is given up and the window
				// halved, though not below one request. A first sending instead takes its share of
				// the window.
				if (rep->r_flags & R_SENT) {
					rep->r_flags &= ~R_TIMING;
					if (++rep->r_rexmit > NFS_MAXREXMIT)
						rep->r_rexmit = NFS_MAXREXMIT;
					nmp->nm_cwnd >>= 1;
					if (nmp->nm_cwnd < NFS_CWNDSCALE)
						nmp->nm_cwnd = NFS_CWNDSCALE;
					nfsstats.rpcretries++;
				} else {
					rep->r_flags |= R_SENT;
					nmp->nm_sent += NFS_CWNDSCALE;
				}
				rep->r_rtt = 0;
			}
		}
	}
	splx(s);

	nfs_timer_srvhooks();
	callout_reset(&nfs_timer_ch, nfs_ticks, nfs_timer, nullptr);
}

// R_SOFTTERM counts on any mount, signals just on one with NFSMNT_INT. A signal the process has
// masked does not interrupt.
int
nfs_sigintr(struct nfsmount *nmp, struct nfsreq *rep, struct proc *p)
{
	if (rep != nullptr && (rep->r_flags & R_SOFTTERM))
		return EINTR;
	if ((nmp->nm_flag & NFSMNT_INT) == 0 || p == nullptr)
		return 0;
	static const int sigs[] = { SIGHUP, SIGINT, SIGQUIT, SIGKILL, SIGTERM };
	for (int sig : sigs) {
		if (sigismember(&p->ps_siglist, sig) && !sigismember(&p->ps_sigmask, sig))
			return EINTR;
	}
	return 0;
}

// Takes the send bit in the flag word, sleeping while another holds it. rep may be null, and then
// nothing interrupts the wait.
int
nfs_sndlock(uint32_t *flagp, struct nfsreq *rep)
{
	struct proc *p = rep != nullptr ? rep->r_procp : nullptr;
	int slpflag = 0, slptimeo = 0;

	if (rep != nullptr && (rep->r_nmp->nm_flag & NFSMNT_INT))
		slpflag = PCATCH;
	while (*flagp & NFSMNT_SNDLOCK) {
		if (rep != nullptr && nfs_sigintr(rep->r_nmp, rep, p) != 0)
			return EINTR;
		*flagp |= NFSMNT_WANTSND;
		(void)tsleep(flagp, slpflag | (PZERO - 1), "nfsndlck", slptimeo);
		// After one catching sleep the loop turns to two-second sleeps without PCATCH. A pending
		// signal that nfs_sigintr does not count would otherwise end each sleep at once and make
		// the loop spin.
		if (slpflag == PCATCH) {
			slpflag = 0;
			slptimeo = 2 * hz;
		}
	}
	*flagp |= NFSMNT_SNDLOCK;
	return 0;
}

void
nfs_sndunlock(uint32_t *flagp)
{
	if ((*flagp & NFSMNT_SNDLOCK) == 0)
		panic("nfs sndunlock");
	*flagp &= ~NFSMNT_SNDLOCK;
	// The want bit is cleared before the wakeup; sleepers that lose the race for the lock set it
	// again.
	if (*flagp & NFSMNT_WANTSND) {
		*flagp &= ~NFSMNT_WANTSND;
		wakeup(flagp);
	}
}

// Takes the right to read the socket for the mount. It returns EIO during an unmount, EINTR when
// interrupted and EALREADY if the reply came while waiting; in none of these cases is the lock
// held.
int
nfs_rcvlock(struct nfsreq *rep)
{
	struct nfsmount *nmp = rep->r_nmp;
	uint32_t *flagp = &nmp->nm_iflag;
	int slpflag = (nmp->nm_flag & NFSMNT_INT) ? PCATCH : 0, slptimeo = 0;

	if (*flagp & NFSMNT_DISMNT)
		return EIO;
	while (*flagp & NFSMNT_RCVLOCK) {
		if (nfs_sigintr(nmp, rep, rep->r_procp) != 0)
			return EINTR;
		*flagp |= NFSMNT_WANTRCV;
		nmp->nm_waiters++;
		(void)tsleep(flagp, slpflag | (PZERO - 1), "nfsrcvlk", slptimeo);
		nmp->nm_waiters--;
		if (*flagp & NFSMNT_DISMNT) {
			// nfs_disconnect may be sleeping until the count drains, so leaving has to wake it.
			wakeup(&nmp->nm_waiters);
			return EIO;
		}
		/* Another reader may have filed this request's reply meanwhile. */
		if (rep->r_mrep != nullptr)
			return EALREADY;
		if (slpflag == PCATCH) {
			slpflag = 0;
			slptimeo = 2 * hz;
		}
	}
	*flagp |= NFSMNT_RCVLOCK;
	return 0;
}

void
nfs_rcvunlock(struct nfsmount *nmp)
{
	uint32_t *flagp = &nmp->nm_iflag;
	if ((*flagp & NFSMNT_RCVLOCK) == 0)
		panic("nfs rcvunlock");
	*flagp &= ~NFSMNT_RCVLOCK;
	if (*flagp & NFSMNT_WANTRCV) {
		*flagp &= ~NFSMNT_WANTRCV;
		wakeup(flagp);
	}
}

void
nfs_msg(struct proc *p, const char *server, const char *msg)
{
	struct session *tpr = p != nullptr ? tprintf_open(p) : nullptr;
	tprintf(tpr, "nfs server %s: %s\n", server, msg);
	tprintf_close(tpr);
}

// Takes an exiting process's requests off the queue, since nfs_timer would otherwise go on using
// r_procp. The next entry is fetched first because removal unlinks the current one.
void
nfs_exit(struct proc *p, void *)
{
	int s = splsoftnet();
	struct nfsreq *rp = tailq_first(&nfs_reqq);
	while (rp != nullptr) {
		struct nfsreq *next = tailq_next(rp, &nfsreq::r_chain);
		if (rp->r_procp == p)
			tailq_remove(&nfs_reqq, rp, &nfsreq::r_chain);
		rp = next;
	}
	splx(s);
}

KERNEL_END
