// The user requests of raw sockets, shared by the routing and key-management sockets
// (which do their own attach) and the local family's raw row.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/raw_cb.h"

// Dispatches one user request on a raw socket, at splsoftnet for all but REQ_CONTROL, which is
// refused first. Attach and detach go to the control block code; a send goes out through the
// protocol's own pr_output. Every request but REQ_ATTACH needs a control block on the socket.
KERNEL_BEGIN

int
raw_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p)
{
	if (req == REQ_CONTROL)
		return EOPNOTSUPP;
	SplGuard g(splsoftnet());
	if (control != nullptr && req != REQ_SEND && req != REQ_SENDOOB)
		panic("raw_usrreq: unexpected control mbuf");
	struct raw_control_block *rp = sotorawcb(so);
	if (rp == nullptr && req != REQ_ATTACH)
		return EINVAL;

	int error = 0;
	switch (req) {
	case REQ_ATTACH:
		// A request without a process is refused too, so credentials are never read through a null
		// pointer.
		if (p == nullptr || suser(p->p_cred->pc_ucred, &p->p_acflag) != 0)
			return EACCES;
		/* The protocol number travels in the address argument. */
		return raw_attach(so, (int)reinterpret_cast<intptr_t>(nam));
	case REQ_DETACH:
		raw_detach(rp);
		return 0;
	case REQ_BIND:
	case REQ_LISTEN:
	case REQ_CONNECT:
	case REQ_CONNECT2:
	case REQ_RCVD:
	case REQ_RCVOOB:
		return EOPNOTSUPP;
	case REQ_DISCONNECT:
		soisdisconnected(so);
		raw_disconnect(rp);
		return 0;
	case REQ_SHUTDOWN:
		socantsendmore(so);
		return 0;
	case REQ_SEND:
		if (control != nullptr && control->m_len != 0) {
			m_freem(control);
			m_freem(m);
			return EINVAL;
		}
		if (nam != nullptr) {
			if (so->so_status & SOS_CONNECTED) {
				m_freem(m);
				return EISCONN;
			}
			// The connect goes through the protocol's own pr_usrreq: this function answers
			// REQ_CONNECT with EOPNOTSUPP.
			error = (*so->so_protosw->pr_usrreq)(so, REQ_CONNECT, m, nam, nullptr, p);
			if (error) {
				m_freem(m);
				return error;
			}
		} else if (!(so->so_status & SOS_CONNECTED)) {
			m_freem(m);
			return ENOTCONN;
		}
		// The chain is handed over here, so unlike the error returns above this path does not free
		// m.
		error = (*so->so_protosw->pr_output)(m, so);
		if (nam != nullptr)
			raw_disconnect(rp);
		return error;
	case REQ_SENSE:
		return 0;
	case REQ_SENDOOB:
		m_freem(control);
		m_freem(m);
		return EOPNOTSUPP;
	case REQ_SOCKADDR:
		// raw_setsockaddr reads the address untested, so a null one must stop here.
		if (rp->rcb_laddr == nullptr)
			return EINVAL;
		raw_setsockaddr(rp, nam);
		return 0;
	case REQ_PEERADDR:
		if (rp->rcb_faddr == nullptr)
			return ENOTCONN;
		raw_setpeeraddr(rp, nam);
		return 0;
	default:
		panic("raw_usrreq");
	}
}

KERNEL_END
