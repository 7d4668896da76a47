// The socket life cycle: creation, binding, listening, connecting, accepting, shutting
// down and destroying a socket; the socket-level options; out-of-band notification; the
// kqueue filters of sockets; and the generic send and receive paths.
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/sigio.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "machine/intr.h"

KERNEL_BEGIN

POOL_INIT(socket_pool, sizeof(struct socket), 0, 0, 0, "sockpl", nullptr);

void
soinit(void)
{
	if (sb_max_set(sb_max) != 0)
		panic("bad initial sb_max value: %lu\n", sb_max);
}

static int
so_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p)
{
	return (*so->so_protosw->pr_usrreq)(so, req, m, nam, control, p);
}

int
socreate(int dom, struct socket **aso, int type, int proto, struct proc *p)
{
	const struct protosw *prp = proto != 0 ? pffindproto(dom, proto, type) :
	    pffindtype(dom, type);
	if (prp == nullptr || prp->pr_usrreq == nullptr)
		return EPROTONOSUPPORT;
	if (prp->pr_type != type)
		return EPROTOTYPE;
	SplGuard s(splsoftnet());
	auto *so = static_cast<struct socket *>(pool_get(&socket_pool, PR_MAYSLEEP));
	memset(so, 0, sizeof(*so));
	tailq_init(&so->so_partialq);
	tailq_init(&so->so_readyq);
	so->so_socktype = (int16_t)type;
	so->so_sendfn = sosend;
	so->so_recvfn = soreceive;
	so->so_protosw = prp;
	so->so_owneruid = p != nullptr ? p->p_cred->pc_ucred->cr_uid : SO_OWNER_NONE;
	int error = so_usrreq(so, REQ_ATTACH, nullptr, reinterpret_cast<struct mbuf *>(
	    (intptr_t)proto), nullptr, p);
	if (error != 0) {
		so->so_status |= NOFDREF;
		sofree(so);
		return error;
	}
	*aso = so;
	return 0;
}

int
sobind(struct socket *so, struct mbuf *nam, struct proc *p)
{
	SplGuard s(splsoftnet());
	return so_usrreq(so, REQ_BIND, nullptr, nam, nullptr, p);
}

int
solisten(struct socket *so, int backlog)
{
	SplGuard s(splsoftnet());
	int error = so_usrreq(so, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr);
	if (error != 0)
		return error;
	if (tailq_empty(&so->so_readyq))
		so->so_opts |= SO_ACCEPTCONN;
	if (backlog < 0)
		backlog = 0;
	so->so_queuemax = (int16_t)(backlog < somaxconn ? backlog : somaxconn);
	return 0;
}

void
sofree(struct socket *so)
{
	if (so->so_ctlblock != nullptr || (so->so_status & NOFDREF) == 0)
		return;
	if (so->so_listener != nullptr) {
		/* A completed connection stays until accepted or aborted. */
		if (!soqremque(so, 0))
			return;
	}
	sbrelease(&so->so_snd, so);
	sorflush(so);	/* its copy's release gives the receive size back */
	pool_put(&socket_pool, so);
}

int
soclose(struct socket *so)
{
	int error = 0;
	SplGuard s(splsoftnet());
	if (so->so_opts & SO_ACCEPTCONN) {
		while (struct socket *q = tailq_first(&so->so_partialq)) {
			(void)soqremque(q, 0);
			(void)soabort(q);
		}
		while (struct socket *q = tailq_first(&so->so_readyq)) {
			(void)soqremque(q, 1);
			(void)soabort(q);
		}
	}
	if (so->so_ctlblock == nullptr)
		goto discard;
	if (so->so_status & SOS_CONNECTED) {
		if ((so->so_status & SOS_DISCONNECTING) == 0) {
			error = sodisconnect(so);
			if (error)
				goto drop;
		}
		if (so->so_opts & SO_LINGER) {
			if ((so->so_status & SOS_DISCONNECTING) && (so->so_status & SOS_NBIO))
				goto drop;
			while (so->so_status & SOS_CONNECTED) {
				error = ltsleep(&so->so_waitchan, PSOCK | PCATCH, "netcls",
				    so->so_lingersecs * hz, nullptr);
				if (error)
					break;
			}
		}
	}
drop:
	if (so->so_ctlblock != nullptr) {
		int error2 = so_usrreq(so, REQ_DETACH, nullptr, nullptr, nullptr, nullptr);
		if (error == 0)
			error = error2;
	}
discard:
	if (so->so_status & NOFDREF)
		panic("soclose: NOFDREF");
	so->so_status |= NOFDREF;
	sofree(so);
	return error;
}

int
soabort(struct socket *so)
{
	return so_usrreq(so, REQ_ABORT, nullptr, nullptr, nullptr, nullptr);
}

int
soaccept(struct socket *so, struct mbuf *nam)
{
	SplGuard s(splsoftnet());
	if ((so->so_status & NOFDREF) == 0)
		panic("soaccept: !NOFDREF");
	so->so_status &= ~NOFDREF;
	if ((so->so_status & SOS_DISCONNECTED) && (so->so_protosw->pr_flags & PRF_ABRTACPT))
		return ECONNABORTED;
	return so_usrreq(so, REQ_ACCEPT, nullptr, nam, nullptr, nullptr);
}

int
soconnect(struct socket *so, struct mbuf *nam, struct proc *p)
{
	if (so->so_opts & SO_ACCEPTCONN)
		return EOPNOTSUPP;
	SplGuard s(splsoftnet());
	if ((so->so_status & (SOS_CONNECTED | SOS_CONNECTING)) &&
	    ((so->so_protosw->pr_flags & PRF_CONNREQUIRED) || sodisconnect(so) != 0))
		return EISCONN;
	return so_usrreq(so, REQ_CONNECT, nullptr, nam, nullptr, p);
}

int
soconnect2(struct socket *so1, struct socket *so2)
{
	SplGuard s(splsoftnet());
	return so_usrreq(so1, REQ_CONNECT2, nullptr, reinterpret_cast<struct mbuf *>(so2),
	    nullptr, nullptr);
}

int
sodisconnect(struct socket *so)
{
	int error;
	{
		SplGuard s(splsoftnet());
		if ((so->so_status & SOS_CONNECTED) == 0)
			error = ENOTCONN;
		else if (so->so_status & SOS_DISCONNECTING)
			error = EALREADY;
		else
			error = so_usrreq(so, REQ_DISCONNECT, nullptr, nullptr, nullptr, nullptr);
	}
	(void)so_pendfree_run();
	return error;
}

int
soshutdown(struct socket *so, int how)
{
	if (how < 0 || how > 2)
		return EINVAL;
	if (how == 0 || how == 2)
		sorflush(so);
	if (how == 1 || how == 2)
		return so_usrreq(so, REQ_SHUTDOWN, nullptr, nullptr, nullptr, nullptr);
	return 0;
}

void
sorflush(struct socket *so)
{
	struct socket_buffer *sb = &so->so_rcv;
	const struct protosw *pr = so->so_protosw;
	struct socket_buffer asb;

	sb->sb_flags |= SB_UNINTR;
	(void)sb_take(sb, true);
	{
		SplGuard s(splnet());
		socantrcvmore(so);
		sb_unlock(sb);
		asb = *sb;
		struct select_info keep = sb->sb_select;
		uint32_t drops = sb->sb_drops;
		memset(sb, 0, sizeof(*sb));
		sb->sb_select = keep;
		sb->sb_drops = drops;
	}
	asb.sb_flags &= ~SB_LOCK;
	if ((pr->pr_flags & PRF_RIGHTS) && pr->pr_domain != nullptr &&
	    pr->pr_domain->dom_dispose != nullptr)
		(*pr->pr_domain->dom_dispose)(asb.sb_mb);
	sbrelease(&asb, so);
}

/* ---- Send and receive. ---- */

/*
 * Page-loan accounting (the loans themselves are in uipc_socket_loan.cc). The counters
 * and the pending list are touched by mbuf frees at interrupt level too, so they change
 * only at spltty.
 */
int use_sosend_loan = 1;
vsize_t somaxkva = SOMAXKVA_MIN;
vsize_t socurkva;
int sokvawaiters;
struct mbuf *so_pendfree;

int
somaxkva_set(u_long v)
{
	if (v < SOMAXKVA_MIN)
		return EINVAL;
	SplGuard s(spltty());
	somaxkva = (vsize_t)v;
	wakeup(&socurkva);
	return 0;
}

static void
so_count_msg(struct proc *p, bool sent)
{
	if (p != nullptr && p->p_stats != nullptr) {
		if (sent)
			p->p_stats->pst_ru.ru_msgsnd++;
		else
			p->p_stats->pst_ru.ru_msgrcv++;
	}
}

/* Fills one mbuf chain from the uio while space lasts (all of it for an atomic send). */
static int
sosend_fill(struct socket *so, struct uio *uio, struct mbuf **topp, long *spacep,
    long *residp, bool atomic, int flags)
{
	struct mbuf **mp = topp;
	struct mbuf *top = *topp;
	long space = *spacep, resid = *residp;
	int error = 0;
	do {
		struct mbuf *m;
		int cap;
		if (top == nullptr) {
			m = m_gethdr(M_WAIT, MT_DATA);
			m->m_pkthdr.len = 0;
			m->m_pkthdr.rcvif = nullptr;
			cap = MHLEN;
		} else {
			m = m_get(M_WAIT, MT_DATA);
			cap = MLEN;
		}
		long len;
		bool loaned = false;
		if (use_sosend_loan && uio->uio_iov->iov_len >= PAGE_SIZE && space >= PAGE_SIZE &&
		    (len = sosend_pageloan(so, uio, m, space)) != 0) {
			loaned = true;
			space -= len;
		} else if (resid >= MB_CLUSTER_MIN && space >= MCLBYTES) {
			m_clget(m, M_WAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0)
				goto nopages;
			if (atomic && top == nullptr) {
				len = resid < MCLBYTES - max_hdr ? resid : MCLBYTES - max_hdr;
				m->m_data += max_hdr;
			} else
				len = resid < MCLBYTES ? resid : MCLBYTES;
			space -= len;
		} else {
nopages:
			len = resid < cap ? resid : cap;
			if (len > space)
				len = space;
			space -= len;
			if (atomic && top == nullptr && len < cap)
				m->m_data += (cap - len) & ~3;
		}
		if (!loaned)
			error = uiomove(m->m_data, (size_t)len, uio);
		resid = (long)uio->uio_resid;
		m->m_len = (int32_t)len;
		*mp = m;
		top = *topp;
		top->m_pkthdr.len += (int32_t)len;
		if (error != 0)
			break;
		mp = &m->m_next;
		if (resid <= 0) {
			if (flags & MSG_EOR)
				top->m_flags |= MB_EOR;
			break;
		}
	} while (space > 0 && atomic);
	*spacep = space;
	*residp = resid;
	return error;
}

int
sosend(struct socket *so, struct mbuf *addr, struct uio *uio, struct mbuf *top,
    struct mbuf *control, int flags, struct proc *p)
{
	(void)so_pendfree_run();
	const struct protosw *pr = so->so_protosw;
	bool atomic = (pr->pr_flags & PRF_ATOMIC) || top != nullptr;
	long resid;
	if (uio != nullptr)
		resid = (long)(int32_t)uio->uio_resid;
	else
		resid = top->m_pkthdr.len;
	int error = 0;
	if (resid < 0) {
		error = EINVAL;
		goto out;
	}
	{
	bool dontroute = (flags & MSG_DONTROUTE) && (so->so_opts & SO_DONTROUTE) == 0 &&
	    (pr->pr_flags & PRF_ATOMIC);
	so_count_msg(p, true);
	long clen = control != nullptr ? control->m_len : 0;
restart:
	error = sb_take(&so->so_snd, (flags & MSG_NOWAIT) == 0);
	if (error != 0)
		goto out;
	do {
		int s = splsoftnet();
		if (so->so_status & SOS_CANTSENDMORE) {
			splx(s);
			error = EPIPE;
			goto release;
		}
		if (so->so_err) {
			error = so->so_err;
			so->so_err = 0;
			splx(s);
			goto release;
		}
		if ((so->so_status & SOS_CONNECTED) == 0) {
			if (pr->pr_flags & PRF_CONNREQUIRED) {
				if ((so->so_status & SOS_CONFIRMING) == 0 && !(resid == 0 && clen != 0)) {
					splx(s);
					error = ENOTCONN;
					goto release;
				}
			} else if (addr == nullptr) {
				splx(s);
				error = EDESTADDRREQ;
				goto release;
			}
		}
		long space = sb_space(&so->so_snd);
		if (flags & MSG_OOB)
			space += 1024;
		if ((atomic && (u_long)resid > so->so_snd.sb_himark) ||
		    (u_long)clen > so->so_snd.sb_himark) {
			splx(s);
			error = EMSGSIZE;
			goto release;
		}
		if (space < resid + clen &&
		    (atomic || space < so->so_snd.sb_lomark || space < clen)) {
			if (so->so_status & SOS_NBIO) {
				splx(s);
				error = EWOULDBLOCK;
				goto release;
			}
			sb_unlock(&so->so_snd);
			error = sbwait(&so->so_snd);
			splx(s);
			if (error != 0)
				goto out;
			goto restart;
		}
		splx(s);
		space -= clen;
		do {
			if (uio == nullptr) {
				resid = 0;
				if (flags & MSG_EOR)
					top->m_flags |= MB_EOR;
			} else {
				error = sosend_fill(so, uio, &top, &space, &resid, atomic, flags);
				if (error != 0)
					goto release;
			}
			s = splsoftnet();
			if (so->so_status & SOS_CANTSENDMORE) {
				splx(s);
				error = EPIPE;
				goto release;
			}
			if (dontroute)
				so->so_opts |= SO_DONTROUTE;
			if (resid > 0)
				so->so_status |= SOS_MORETOCOME;
			error = so_usrreq(so, (flags & MSG_OOB) ? REQ_SENDOOB : REQ_SEND, top, addr,
			    control, p);
			if (dontroute)
				so->so_opts &= ~SO_DONTROUTE;
			if (resid > 0)
				so->so_status &= ~SOS_MORETOCOME;
			splx(s);
			clen = 0;
			control = nullptr;
			top = nullptr;
			if (error != 0)
				goto release;
		} while (resid > 0 && space > 0);
	} while (resid > 0);
	}
release:
	sb_unlock(&so->so_snd);
out:
	m_freem(top);
	m_freem(control);
	return error;
}

/* Unlinks the head mbuf of the first record, which continues with the next mbuf. */
static struct mbuf *
sorecv_unlink_head(struct socket_buffer *sb, struct mbuf *m, struct mbuf *nextrecord)
{
	sb->sb_mb = m->m_next;
	m->m_next = nullptr;
	m->m_nextpkt = nullptr;
	if (sb->sb_mb != nullptr)
		sb->sb_mb->m_nextpkt = nextrecord;
	return sb->sb_mb;
}

/* After the head of the first record changed: the tail pointers for that record. */
static void
sorecv_fix_tails(struct socket_buffer *sb, struct mbuf *nextrecord)
{
	if (sb->sb_mb == nullptr) {
		sb->sb_mb = nextrecord;
		if (sb->sb_mb == nullptr) {
			sb->sb_mbtail = nullptr;
			sb->sb_lastrecord = nullptr;
		} else if (sb->sb_mb->m_nextpkt == nullptr)
			sb->sb_lastrecord = sb->sb_mb;
	} else if (nextrecord == nullptr)
		sb->sb_lastrecord = sb->sb_mb;
}

static bool
sorecv_has_mark(struct mbuf *m)
{
	for (; m != nullptr; m = m->m_next)
		if (m->m_type == MT_OOBDATA || (m->m_flags & MB_EOR))
			return true;
	return false;
}

int
soreceive(struct socket *so, struct mbuf **paddr, struct uio *uio, struct mbuf **mp0,
    struct mbuf **controlp, int *flagsp)
{
	const struct protosw *pr = so->so_protosw;
	struct socket_buffer *sb = &so->so_rcv;
	int flags = flagsp != nullptr ? *flagsp & ~MSG_EOR : 0;
	int error = 0;
	if (paddr != nullptr)
		*paddr = nullptr;
	if (controlp != nullptr)
		*controlp = nullptr;
	if ((flags & MSG_NOWAIT) == 0)
		(void)so_pendfree_run();
	uint32_t orig_resid = uio->uio_resid;
	struct proc *p = uio->uio_procp;

	if (flags & MSG_OOB) {
		struct mbuf *m = m_get(M_WAIT, MT_DATA);
		error = so_usrreq(so, REQ_RCVOOB, m, reinterpret_cast<struct mbuf *>(
		    (intptr_t)(flags & MSG_PEEK)), nullptr, p);
		while (error == 0 && uio->uio_resid > 0 && m != nullptr) {
			uint32_t n = uio->uio_resid < (uint32_t)m->m_len ? uio->uio_resid :
			    (uint32_t)m->m_len;
			error = uiomove(m->m_data, n, uio);
			m = m_free(m);
		}
		m_freem(m);
		return error;
	}
	if (mp0 != nullptr)
		*mp0 = nullptr;
	if ((so->so_status & SOS_CONFIRMING) && uio->uio_resid != 0)
		(void)so_usrreq(so, REQ_RCVD, nullptr, nullptr, nullptr, p);

restart:
	error = sb_take(sb, (flags & MSG_NOWAIT) == 0);
	if (error != 0)
		return error;
	int s = splsoftnet();
	struct mbuf *m = sb->sb_mb;
	if (m == nullptr || ((flags & MSG_NOWAIT) == 0 && sb->sb_cc < uio->uio_resid &&
	    ((int32_t)sb->sb_cc < sb->sb_lomark ||
	    ((flags & MSG_WAITALL) && uio->uio_resid <= sb->sb_himark)) &&
	    m->m_nextpkt == nullptr && (pr->pr_flags & PRF_ATOMIC) == 0)) {
		if (m == nullptr && sb->sb_cc != 0)
			panic("receive 1");
		if (so->so_err) {
			if (m != nullptr)
				goto dontblock;
			error = so->so_err;
			if ((flags & MSG_PEEK) == 0)
				so->so_err = 0;
			goto release;
		}
		if (so->so_status & SOS_CANTRCVMORE) {
			if (m != nullptr)
				goto dontblock;
			goto release;
		}
		if (sorecv_has_mark(m))
			goto dontblock;
		if ((so->so_status & (SOS_CONNECTED | SOS_CONNECTING)) == 0 &&
		    (pr->pr_flags & PRF_CONNREQUIRED)) {
			error = ENOTCONN;
			goto release;
		}
		if (uio->uio_resid == 0)
			goto release;
		if ((so->so_status & SOS_NBIO) || (flags & MSG_NOWAIT)) {
			error = EWOULDBLOCK;
			goto release;
		}
		sb_unlock(sb);
		error = sbwait(sb);
		splx(s);
		if (error != 0)
			return error;
		goto restart;
	}
dontblock:
	{
	so_count_msg(p, false);
	struct mbuf *nextrecord = m->m_nextpkt;
	if (pr->pr_flags & PRF_ADDR) {
		if (m->m_type != MT_SONAME)
			panic("receive 1a");
		orig_resid = 0;
		if (flags & MSG_PEEK) {
			if (paddr != nullptr)
				*paddr = m_copym(m, 0, m->m_len, M_DONTWAIT);
			m = m->m_next;
		} else {
			sb_uncharge(sb, m);
			struct mbuf *a = m;
			m = sorecv_unlink_head(sb, a, nextrecord);
			if (paddr != nullptr)
				*paddr = a;
			else
				(void)m_free(a);
		}
	}
	while (m != nullptr && m->m_type == MT_CONTROL && error == 0) {
		if (flags & MSG_PEEK) {
			if (controlp != nullptr)
				*controlp = m_copym(m, 0, m->m_len, M_DONTWAIT);
			m = m->m_next;
		} else {
			sb_uncharge(sb, m);
			struct mbuf *c = m;
			m = sorecv_unlink_head(sb, c, nextrecord);
			struct domain *dom = pr->pr_domain;
			struct cmsghdr h;
			memcpy(&h, c->m_data, sizeof(h));
			if (controlp != nullptr) {
				if (dom != nullptr && dom->dom_externalize != nullptr && p != nullptr &&
				    h.cmsg_type == SCM_RIGHTS)
					error = (*dom->dom_externalize)(c, p);
				*controlp = c;
			} else {
				if (dom != nullptr && dom->dom_dispose != nullptr &&
				    h.cmsg_type == SCM_RIGHTS)
					(*dom->dom_dispose)(c);
				(void)m_free(c);
			}
		}
		if (controlp != nullptr && *controlp != nullptr) {
			orig_resid = 0;
			controlp = &(*controlp)->m_next;
		}
	}
	int type = 0;
	if (m != nullptr) {
		if ((flags & MSG_PEEK) == 0) {
			m->m_nextpkt = nextrecord;
			if (nextrecord == nullptr)
				sb->sb_lastrecord = m;
			if (sb->sb_mb != m)
				panic("%s: %s", "soreceive", "so->so_rcv.sb_mb == m");
		}
		type = m->m_type;
		if (type == MT_OOBDATA)
			flags |= MSG_OOB;
	} else if ((flags & MSG_PEEK) == 0) {
		sb->sb_mb = nextrecord;
		sorecv_fix_tails(sb, nextrecord);
	}

	int moff = 0;
	uint32_t offset = 0;
	while (m != nullptr && uio->uio_resid > 0 && error == 0) {
		if (m->m_type == MT_OOBDATA) {
			if (type != MT_OOBDATA)
				break;
		} else if (type == MT_OOBDATA)
			break;
		else if (m->m_type != MT_DATA && m->m_type != MT_HEADER)
			panic("receive 3");
		so->so_status &= ~SOS_RCVATMARK;
		uint32_t len = uio->uio_resid;
		if (so->so_oobmark && len > so->so_oobmark - offset)
			len = so->so_oobmark - offset;
		if (len > (uint32_t)(m->m_len - moff))
			len = (uint32_t)(m->m_len - moff);
		if (mp0 == nullptr) {
			splx(s);
			error = uiomove(m->m_data + moff, len, uio);
			s = splsoftnet();
			if (error != 0) {
				if (orig_resid == 0 && (pr->pr_flags & PRF_ATOMIC) &&
				    (flags & MSG_PEEK) == 0 && sb->sb_mb != nullptr)
					sbdroprecord(sb);
				goto release;
			}
		} else
			uio->uio_resid -= len;
		if (len == (uint32_t)(m->m_len - moff)) {
			if (m->m_flags & MB_EOR)
				flags |= MSG_EOR;
			if (flags & MSG_PEEK) {
				m = m->m_next;
				moff = 0;
			} else {
				nextrecord = m->m_nextpkt;
				sb_uncharge(sb, m);
				struct mbuf *t = m;
				m = sorecv_unlink_head(sb, t, nextrecord);
				if (mp0 != nullptr) {
					*mp0 = t;
					mp0 = &t->m_next;
				} else
					(void)m_free(t);
				sorecv_fix_tails(sb, nextrecord);
			}
		} else if (flags & MSG_PEEK)
			moff += (int)len;
		else {
			if (mp0 != nullptr) {
				*mp0 = m_copym(m, 0, (int)len, M_WAIT);
				mp0 = &(*mp0)->m_next;
			}
			m->m_data += len;
			m->m_len -= (int32_t)len;
			sb->sb_cc -= len;
		}
		if (so->so_oobmark) {
			if (flags & MSG_PEEK) {
				offset += len;
				if (offset == so->so_oobmark)
					break;
			} else {
				so->so_oobmark -= len;
				if (so->so_oobmark == 0) {
					so->so_status |= SOS_RCVATMARK;
					break;
				}
			}
		}
		if (flags & MSG_EOR)
			break;
		while ((flags & MSG_WAITALL) && m == nullptr && uio->uio_resid > 0 &&
		    (pr->pr_flags & PRF_ATOMIC) == 0 && nextrecord == nullptr) {
			if (so->so_err || (so->so_status & SOS_CANTRCVMORE))
				break;
			if ((flags & MSG_PEEK) && sb_space(sb) <= 0)
				break;
			if ((pr->pr_flags & PRF_WANTRCVD) && so->so_ctlblock != nullptr)
				(void)so_usrreq(so, REQ_RCVD, nullptr, reinterpret_cast<struct mbuf *>(
				    (intptr_t)flags), nullptr, nullptr);
			error = sbwait(sb);
			if (error != 0) {
				sb_unlock(sb);
				splx(s);
				return 0;
			}
			m = sb->sb_mb;
			if (m != nullptr)
				nextrecord = m->m_nextpkt;
		}
	}
	if (m != nullptr && (pr->pr_flags & PRF_ATOMIC)) {
		flags |= MSG_TRUNC;
		if ((flags & MSG_PEEK) == 0)
			sbdroprecord(sb);
	}
	if ((flags & MSG_PEEK) == 0) {
		if (m == nullptr) {
			sb->sb_mb = nextrecord;
			if (sb->sb_mb == nullptr) {
				sb->sb_mbtail = nullptr;
				sb->sb_lastrecord = nullptr;
			} else if (nextrecord->m_nextpkt == nullptr)
				sb->sb_lastrecord = nextrecord;
		}
		if ((pr->pr_flags & PRF_WANTRCVD) && so->so_ctlblock != nullptr)
			(void)so_usrreq(so, REQ_RCVD, nullptr, reinterpret_cast<struct mbuf *>(
			    (intptr_t)flags), nullptr, nullptr);
	}
	if (orig_resid == uio->uio_resid && orig_resid != 0 && (flags & MSG_EOR) == 0 &&
	    (so->so_status & SOS_CANTRCVMORE) == 0) {
		sb_unlock(sb);
		splx(s);
		goto restart;
	}
	if (flagsp != nullptr)
		*flagsp |= flags;
	}
release:
	sb_unlock(sb);
	splx(s);
	return error;
}

/* ---- Options. ---- */

static bool
so_is_boolean(int optname)
{
	switch (optname) {
	case SO_DEBUG: case SO_REUSEADDR: case SO_KEEPALIVE: case SO_DONTROUTE:
	case SO_BROADCAST: case SO_LOOPBACKCOPY: case SO_OOBINLINE: case SO_SHAREPORT:
	case SO_RCVSTAMP:
		return true;
	}
	return false;
}

static int
so_int(struct mbuf *m)
{
	int v;
	memcpy(&v, m->m_data, sizeof(v));
	return v;
}

/* Sets the socket-level option from m; m stays the caller's. */
static int
so_setopt_socket(struct socket *so, int optname, struct mbuf *m)
{
	if (optname == SO_LINGER) {
		if (m == nullptr || m->m_len != 8)
			return EINVAL;
		int32_t l[2];
		memcpy(l, m->m_data, sizeof(l));
		/* The field is 16 bits and a sleep timeout is never negative. */
		if (l[1] < 0 || l[1] > INT16_MAX || l[1] > 2147483647 / hz)
			return EDOM;
		so->so_lingersecs = (int16_t)l[1];
		if (l[0])
			so->so_opts |= SO_LINGER;
		else
			so->so_opts &= ~SO_LINGER;
		return 0;
	}
	if (so_is_boolean(optname)) {
		if (m == nullptr || m->m_len < 4)
			return EINVAL;
		if (so_int(m))
			so->so_opts |= (uint16_t)optname;
		else
			so->so_opts &= (uint16_t)~optname;
		return 0;
	}
	switch (optname) {
	case SO_SNDBUF: case SO_RCVBUF: case SO_SNDLOWAT: case SO_RCVLOWAT: {
		if (m == nullptr || m->m_len < 4)
			return EINVAL;
		int v = so_int(m);
		if (v < 1)
			return EINVAL;
		struct socket_buffer *sb = (optname == SO_SNDBUF || optname == SO_SNDLOWAT) ?
		    &so->so_snd : &so->so_rcv;
		if (optname == SO_SNDBUF || optname == SO_RCVBUF)
			return sbreserve(sb, (u_long)v, so) ? 0 : ENOBUFS;
		sb->sb_lomark = (uint32_t)v > sb->sb_himark ? (int32_t)sb->sb_himark : v;
		return 0;
	}
	case SO_SNDTIMEO: case SO_RCVTIMEO: {
		if (m == nullptr || m->m_len < 8)
			return EINVAL;
		int32_t tv[2];
		memcpy(tv, m->m_data, sizeof(tv));
		/* A sleep timeout is never negative. */
		if (tv[0] < 0 || tv[1] < 0)
			return EDOM;
		if (tv[0] > (2147483647 - tv[1] / tick) / hz)
			return EDOM;
		int ticks = tv[0] * hz + tv[1] / tick;
		if (ticks == 0 && tv[1] != 0)
			ticks = 1;
		(optname == SO_SNDTIMEO ? so->so_snd : so->so_rcv).sb_waittime = ticks;
		return 0;
	}
	}
	return ENOPROTOOPT;
}

int
sosetopt(struct socket *so, int level, int optname, struct mbuf *m)
{
	const struct protosw *pr = so->so_protosw;
	if (level != SOL_SOCKET) {
		if (pr->pr_ctloutput != nullptr)
			return (*pr->pr_ctloutput)(PRCO_SETOPT, so, level, optname, &m);
		m_freem(m);
		return ENOPROTOOPT;
	}
	int error = so_setopt_socket(so, optname, m);
	if (error != 0) {
		m_freem(m);
		return error;
	}
	if (pr->pr_ctloutput != nullptr)
		(void)(*pr->pr_ctloutput)(PRCO_SETOPT, so, level, optname, &m);
	else
		m_freem(m);
	return 0;
}

int
sogetopt(struct socket *so, int level, int optname, struct mbuf **mp)
{
	const struct protosw *pr = so->so_protosw;
	if (level != SOL_SOCKET) {
		if (pr->pr_ctloutput != nullptr)
			return (*pr->pr_ctloutput)(PRCO_GETOPT, so, level, optname, mp);
		return ENOPROTOOPT;
	}
	struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
	m->m_len = 4;
	int32_t v[2] = {0, 0};
	if (optname == SO_LINGER) {
		m->m_len = 8;
		v[0] = so->so_opts & SO_LINGER;
		v[1] = so->so_lingersecs;
	} else if (so_is_boolean(optname)) {
		v[0] = so->so_opts & optname;
	} else {
		switch (optname) {
		case SO_TYPE: v[0] = so->so_socktype; break;
		case SO_ERROR: v[0] = so->so_err; so->so_err = 0; break;
		case SO_SNDBUF: v[0] = (int32_t)so->so_snd.sb_himark; break;
		case SO_RCVBUF: v[0] = (int32_t)so->so_rcv.sb_himark; break;
		case SO_SNDLOWAT: v[0] = so->so_snd.sb_lomark; break;
		case SO_RCVLOWAT: v[0] = so->so_rcv.sb_lomark; break;
		case SO_DROPCOUNT: v[0] = (int32_t)so->so_rcv.sb_drops; break;
		case SO_SNDTIMEO: case SO_RCVTIMEO: {
			int t = (optname == SO_SNDTIMEO ? so->so_snd : so->so_rcv).sb_waittime;
			m->m_len = 8;
			v[0] = t / hz;
			v[1] = (t % hz) * tick;
			break;
		}
		default:
			(void)m_free(m);
			return ENOPROTOOPT;
		}
	}
	memcpy(m->m_data, v, (size_t)m->m_len);
	*mp = m;
	return 0;
}

void
sohasoutofband(struct socket *so)
{
	fownsignal(so->so_sigowner, SIGURG, POLL_PRI, POLLPRI | POLLRDBAND, so);
	selwakeup(&so->so_rcv.sb_select);
}

/* ---- Kqueue filters. ---- */

static struct socket *
kn_socket(struct knote *kn)
{
	return static_cast<struct socket *>(kn->kn_fp->f_data);
}

static void
so_kq_detach_from(struct socket_buffer *sb, struct knote *kn)
{
	klist_remove(&sb->sb_select.sel_klist, kn);
	if (sb->sb_select.sel_klist == nullptr)
		sb->sb_flags &= ~SB_HASKNOTES;
}

static void so_kq_read_detach(struct knote *kn) { so_kq_detach_from(&kn_socket(kn)->so_rcv, kn); }
static void so_kq_write_detach(struct knote *kn) { so_kq_detach_from(&kn_socket(kn)->so_snd, kn); }

static int
so_kq_lowat(struct knote *kn, const struct socket_buffer *sb)
{
	if (kn->kn_wantflags & KNOTE_LOWAT)
		return kn->kn_kevent.data >= (int64_t)kn->kn_wantdata;
	return kn->kn_kevent.data >= (int64_t)sb->sb_lomark;
}

static int
so_kq_read_event(struct knote *kn, long)
{
	struct socket *so = kn_socket(kn);
	kn->kn_kevent.data = so->so_rcv.sb_cc;
	if (so->so_status & SOS_CANTRCVMORE) {
		kn->kn_kevent.flags |= KEV_EOF;
		kn->kn_kevent.fflags = so->so_err;
		return 1;
	}
	if (so->so_err)
		return 1;
	return so_kq_lowat(kn, &so->so_rcv);
}

static int
so_kq_write_event(struct knote *kn, long)
{
	struct socket *so = kn_socket(kn);
	kn->kn_kevent.data = sb_space(&so->so_snd);
	if (so->so_status & SOS_CANTSENDMORE) {
		kn->kn_kevent.flags |= KEV_EOF;
		kn->kn_kevent.fflags = so->so_err;
		return 1;
	}
	if (so->so_err)
		return 1;
	if ((so->so_status & SOS_CONNECTED) == 0 &&
	    (so->so_protosw->pr_flags & PRF_CONNREQUIRED))
		return 0;
	return so_kq_lowat(kn, &so->so_snd);
}

static int
so_kq_listen_event(struct knote *kn, long)
{
	struct socket *so = kn_socket(kn);
	kn->kn_kevent.data = so->so_readyqlen;
	return kn->kn_kevent.data > 0;
}

static const struct filtops so_kq_read_ops = {1, nullptr, so_kq_read_detach, so_kq_read_event};
static const struct filtops so_kq_write_ops = {1, nullptr, so_kq_write_detach,
    so_kq_write_event};
static const struct filtops so_kq_listen_ops = {1, nullptr, so_kq_read_detach,
    so_kq_listen_event};

int
soo_kqfilter(struct file *fp, struct knote *kn)
{
	struct socket *so = static_cast<struct socket *>(fp->f_data);
	struct socket_buffer *sb;
	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		kn->kn_filtops = (so->so_opts & SO_ACCEPTCONN) ? &so_kq_listen_ops :
		    &so_kq_read_ops;
		sb = &so->so_rcv;
		break;
	case EVFILT_WRITE:
		kn->kn_filtops = &so_kq_write_ops;
		sb = &so->so_snd;
		break;
	default:
		return 1;
	}
	klist_insert(&sb->sb_select.sel_klist, kn);
	sb->sb_flags |= SB_HASKNOTES;
	return 0;
}

KERNEL_END
