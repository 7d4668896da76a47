// Raw control blocks and the delivery of a message to every socket that listens for it.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/raw_cb.h"


// Keeps all raw control blocks on one doubly linked list headed by rawcb and hands each incoming
// message to the matching sockets. raw_attach expects a block already hung on so_ctlblock; it
// reserves the buffers, fills the block in and puts it at the head. raw_input walks the list, and
// raw_detach unlinks a block and frees it.
KERNEL_BEGIN

struct raw_control_block *rawcb;

namespace {

/* A full receive buffer drops this copy only. */
void
raw_deliver(struct socket *so, struct mbuf *m, const struct sockaddr *src)
{
	if (sbappendaddr(&so->so_rcv, src, m, nullptr) == 0)
		m_freem(m);
	else
		so_wake_readers(so);
}

bool
addr_matches(const struct sockaddr *mine, const struct sockaddr *theirs)
{
	// A null address on the block is a wildcard; a set one needs a message address with the same
	// first sa_len bytes.
	return mine == nullptr ||
	    (theirs != nullptr && memcmp(mine, theirs, mine->sa_len) == 0);
}

} // namespace

void
raw_init(void)
{
	rawcb = nullptr;
}

int
raw_attach(struct socket *so, int proto)
{
	struct raw_control_block *rp = sotorawcb(so);
	if (rp == nullptr)
		return ENOBUFS;
	// Buffers come first, so a failure here leaves the block off the list.
	int error = soreserve(so, raw_sendspace, raw_recvspace);
	if (error)
		return error;
	rp->rcb_socket = so;
	rp->rcb_proto.sp_family = (uint16_t)so->so_protosw->pr_domain->dom_family;
	rp->rcb_proto.sp_protocol = (uint16_t)proto;
	rp->rcb_next = rawcb;
	if (rawcb != nullptr)
		rawcb->rcb_prevp = &rp->rcb_next;
	// rcb_prevp holds the address of the pointer that leads here, so the head unlinks like any
	// other block.
	rp->rcb_prevp = &rawcb;
	rawcb = rp;
	return 0;
}

void
raw_detach(struct raw_control_block *rp)
{
	struct socket *so = rp->rcb_socket;
	so->so_ctlblock = nullptr;
	sofree(so);
	*rp->rcb_prevp = rp->rcb_next;
	if (rp->rcb_next != nullptr)
		rp->rcb_next->rcb_prevp = rp->rcb_prevp;
	free(rp, M_PCB);
}

void
raw_disconnect(struct raw_control_block *rp)
{
	if (rp->rcb_socket->so_status & NOFDREF)
		raw_detach(rp);
}

/* raw_input(m, proto, src, dst): the chain is always consumed. */
void
raw_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const struct sockproto *proto = va_arg(ap, const struct sockproto *);
	const struct sockaddr *src = va_arg(ap, const struct sockaddr *);
	const struct sockaddr *dst = va_arg(ap, const struct sockaddr *);
	va_end(ap);

	/* One step behind the search: the last match gets the chain itself. */
	struct socket *last = nullptr;
	for (struct raw_control_block *rp = rawcb; rp != nullptr; rp = rp->rcb_next) {
		if (rp->rcb_proto.sp_family != proto->sp_family)
			continue;
		// Protocol 0 on the block takes every protocol of its family.
		if (rp->rcb_proto.sp_protocol != 0 &&
		    rp->rcb_proto.sp_protocol != proto->sp_protocol)
			continue;
		if (!addr_matches(rp->rcb_laddr, dst) || !addr_matches(rp->rcb_faddr, src))
			continue;
		if (last != nullptr) {
			// A failed copy costs only this one socket the message; the search goes on.
			struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			if (n != nullptr)
				raw_deliver(last, n, src);
		}
		last = rp->rcb_socket;
	}
	if (last != nullptr)
		raw_deliver(last, m, src);
	else
		m_freem(m);
}

void *
raw_ctlinput(int, struct sockaddr *, void *)
{
	return nullptr;
}

// The block must have a local address: rcb_laddr is read without a test.
void
raw_setsockaddr(struct raw_control_block *rp, struct mbuf *nam)
{
	nam->m_len = rp->rcb_laddr->sa_len;
	memcpy(nam->m_data, rp->rcb_laddr, (size_t)nam->m_len);
}

void
raw_setpeeraddr(struct raw_control_block *rp, struct mbuf *nam)
{
	nam->m_len = rp->rcb_faddr->sa_len;
	memcpy(nam->m_data, rp->rcb_faddr, (size_t)nam->m_len);
}

KERNEL_END
