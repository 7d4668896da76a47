// PF_KEY sockets: attach and detach over the raw-socket layer, writes into the parser,
// and the delivery of messages to one socket, to all or to the registered ones, with a
// per-socket backlog for dumps larger than the receive buffer.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/raw_cb.h"
#include "netkey/key.h"
#include "netkey/key_debug.h"
#include "netkey/keysock.h"

// Carries PF_KEY messages between processes and the key engine. A write enters through key_output,
// which checks its length and hands it to key_parse. Messages for sockets go through
// key_sendup_mbuf, which copies them per receiver, then key_deliver and deliver_list, which fill
// the receive buffer or keep what does not fit in kp_queue. key_receive_hook, installed at attach
// in place of the socket's receive function, refills the buffer from that backlog after a read.
KERNEL_BEGIN

struct pfkeystat pfkeystat;
struct key_cb key_cb;
const struct sockaddr key_src = {2, AF_KEY, {}};
const struct sockaddr key_dst = {2, AF_KEY, {}};

namespace {

int
queued_bytes(const struct key_sockcb *kp)
{
	int n = 0;
	for (const struct mbuf *m = kp->kp_queue; m != nullptr; m = m->m_nextpkt)
		n += m->m_pkthdr.len;
	return n;
}

void
free_queue(struct key_sockcb *kp)
{
	while (kp->kp_queue != nullptr) {
		struct mbuf *m = kp->kp_queue;
		kp->kp_queue = m->m_nextpkt;
		m->m_nextpkt = nullptr;
		m_freem(m);
	}
}

/*
 * Appends the messages of list in order; on a stop the undelivered rest becomes the
 * backlog (or, when one is already there, the failed message goes in front of it).
 */
int
deliver_list(struct key_sockcb *kp, struct mbuf *list, int canwait)
{
	struct socket *so = kp->kp_raw.rcb_socket;
	int error = 0;
	while (list != nullptr) {
		// Only canwait senders look at the space first: a 300-byte message with 200 bytes free
		// stops here with EAGAIN and stays at the head of list.
		if (canwait && sb_space(&so->so_rcv) < list->m_pkthdr.len) {
			error = EAGAIN;
			break;
		}
		struct mbuf *next = list->m_nextpkt;
		list->m_nextpkt = nullptr;
		if (sbappendaddr(&so->so_rcv, &key_src, list, nullptr) == 0) {
			// sbappendaddr leaves the chain with the caller on failure, so restoring the link
			// keeps the rest of the list reachable.
			list->m_nextpkt = next;
			pfkeystat.no_memory_out++;
			error = ENOBUFS;
			break;
		}
		so_wake_readers(so);
		list = next;
	}
	if (error == 0)
		return 0;
	if (kp->kp_queue != nullptr) {
		/* A backlog holds at most a receive buffer's worth of broadcasts. */
		if (!canwait &&
		    queued_bytes(kp) + list->m_pkthdr.len > (int)so->so_rcv.sb_himark) {
			m_freem(list);
			return error;
		}
		// Writing over m_nextpkt loses nothing: both callers empty kp_queue before passing a
		// longer list, so with a backlog in place list is a single message.
		list->m_nextpkt = kp->kp_queue;
		kp->kp_queue = list;
	} else {
		kp->kp_queue = list;
	}
	return error;
}

} // namespace

// Consumes m in every case: it is appended, put into the backlog or freed, so an error does not
// give it back to the caller.
int
key_deliver(struct key_sockcb *kp, struct mbuf *m, int promisc, int canwait)
{
	if (promisc) {
		struct mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
		if (h == nullptr) {
			m_freem(m);
			pfkeystat.no_memory_out++;
			return ENOBUFS;
		}
		// The packet header moves to h with the old length, and 16 bytes are added for the
		// wrapper: an 80-byte message gives 96, written to sadb_msg_len as 12 units of 8 bytes.
		m_move_pkthdr(h, m);
		m_align(h, sizeof(struct sadb_msg));
		h->m_len = sizeof(struct sadb_msg);
		h->m_next = m;
		h->m_pkthdr.len += (int)sizeof(struct sadb_msg);
		auto *p = key_mtod<struct sadb_msg *>(h);
		memset(p, 0, sizeof(*p));
		p->sadb_msg_version = PF_KEY_V2;
		p->sadb_msg_type = SADB_X_PROMISC;
		p->sadb_msg_len = (uint16_t)PFKEY_UNIT64((unsigned)h->m_pkthdr.len);
		pfkeystat.delivered_by_type[SADB_X_PROMISC]++;
		m = h;
	}
	struct mbuf *list;
	if (canwait && kp->kp_queue != nullptr) {
		// The new message joins the end and delivery starts at the oldest one, which keeps a dump
		// in order. kp_queue is emptied because deliver_list stores the undelivered rest there.
		struct mbuf *last = kp->kp_queue;
		while (last->m_nextpkt != nullptr)
			last = last->m_nextpkt;
		last->m_nextpkt = m;
		m->m_nextpkt = nullptr;
		list = kp->kp_queue;
		kp->kp_queue = nullptr;
	} else {
		m->m_nextpkt = nullptr;
		list = m;
	}
	return deliver_list(kp, list, canwait);
}

// Sends copies to the other sockets and m itself to so at the end. m is consumed in all cases, and
// the result reports only the delivery to so or a lack of memory on the way there.
int
key_sendup_mbuf(struct socket *so, struct mbuf *m, int target)
{
	if (m == nullptr || (so == nullptr && target == KEY_SENDUP_ONE))
		panic("key_sendup_mbuf: NULL pointer was passed.");
	pfkeystat.delivered_msgs++;
	pfkeystat.delivered_bytes += (uint64_t)m->m_pkthdr.len;
	int canwait = target & KEY_SENDUP_CANWAIT;
	target &= ~KEY_SENDUP_CANWAIT;
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		m = m_pullup(m, sizeof(struct sadb_msg));
		if (m == nullptr) {
			pfkeystat.no_memory_out++;
			return ENOBUFS;
		}
	}
	pfkeystat.delivered_by_type[key_mtod<struct sadb_msg *>(m)->sadb_msg_type]++;

	for (struct raw_control_block *rp = rawcb; rp != nullptr; rp = rp->rcb_next) {
		if (rp->rcb_proto.sp_family != AF_KEY)
			continue;
		if (rp->rcb_proto.sp_protocol != 0 &&
		    rp->rcb_proto.sp_protocol != PFKEY_SOCKET_PROTOCOL)
			continue;
		auto *kp = reinterpret_cast<struct key_sockcb *>(rp);
		if (kp->kp_promisc) {
			struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			if (n != nullptr)
				(void)key_deliver(kp, n, 1, canwait);
		}
		// The original goes to so after the loop; a promiscuous so has by now been sent a wrapped
		// copy as well.
		if (so != nullptr && rp->rcb_socket == so)
			continue;
		if (target >= KEY_SENDUP_ONE && target <= KEY_SENDUP_REGISTERED)
			pfkeystat.delivered_by_target[target]++;
		bool sendup = target == KEY_SENDUP_ALL ||
		    (target == KEY_SENDUP_REGISTERED && kp->kp_registered != 0);
		if (!sendup)
			continue;
		struct mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
		// Unlike a lost promiscuous copy, this failure ends the delivery: the remaining sockets
		// and so get nothing.
		if (n == nullptr) {
			m_freem(m);
			pfkeystat.no_memory_out++;
			return ENOBUFS;
		}
		(void)key_deliver(kp, n, 0, canwait);
	}
	if (so != nullptr && sotokeycb(so) != nullptr)
		return key_deliver(sotokeycb(so), m, 0, canwait);
	m_freem(m);
	return 0;
}

int
key_receive_hook(struct socket *so, struct mbuf **paddr, struct uio *uio, struct mbuf **mp0,
    struct mbuf **controlp, int *flagsp)
{
	struct key_sockcb *kp = sotokeycb(so);
	int error = (*kp->kp_receive)(so, paddr, uio, mp0, controlp, flagsp);
	SplGuard g(splsoftnet());
	/* The socket may have gone while the receive slept. */
	kp = sotokeycb(so);
	if (kp != nullptr && kp->kp_queue != nullptr &&
	    kp->kp_queue->m_pkthdr.len <= sb_space(&so->so_rcv)) {
		// Emptied before the call: were kp_queue still pointing at list, a stop on the first
		// message would link that message to itself.
		struct mbuf *list = kp->kp_queue;
		kp->kp_queue = nullptr;
		(void)deliver_list(kp, list, 1);
	}
	return error;
}

int
key_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p)
{
	SplGuard g(splsoftnet());
	if (req == REQ_ATTACH) {
		auto *kp = static_cast<struct key_sockcb *>(
		    malloc(sizeof(struct key_sockcb), M_PCB, M_WAITOK | M_ZEROED));
		// The block has to be in place before raw_usrreq attaches the socket. The old receive
		// function is saved so that the hook can call it and a failed attach can restore it.
		so->so_ctlblock = kp;
		kp->kp_receive = so->so_recvfn;
		so->so_recvfn = key_receive_hook;
		int error = raw_usrreq(so, req, m, nam, control, p);
		if (error) {
			pfkeystat.attach_failures++;
			so->so_recvfn = kp->kp_receive;
			free(kp, M_PCB);
			so->so_ctlblock = nullptr;
			return error;
		}
		kp->kp_promisc = kp->kp_registered = 0;
		if (kp->kp_raw.rcb_proto.sp_protocol == AF_KEY)
			key_cb.key_count++;
		key_cb.any_count++;
		// The PF_KEY sockets share these two constants, so nothing may write to them or free them
		// through the control block.
		kp->kp_raw.rcb_faddr = const_cast<struct sockaddr *>(&key_dst);
		kp->kp_raw.rcb_laddr = const_cast<struct sockaddr *>(&key_src);
		soisconnected(so);
		so->so_opts |= SO_LOOPBACKCOPY;
		return 0;
	}
	if (req == REQ_DETACH) {
		struct key_sockcb *kp = sotokeycb(so);
		if (kp != nullptr) {
			if (kp->kp_raw.rcb_proto.sp_protocol == AF_KEY)
				key_cb.key_count--;
			key_cb.any_count--;
			key_freereg(so);
			free_queue(kp);
		}
	}
	return raw_usrreq(so, req, m, nam, control, p);
}

/* key_output(m, so): one message written by a process. */
int
key_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct socket *so = va_arg(ap, struct socket *);
	va_end(ap);
	if (m == nullptr)
		panic("key_output: NULL pointer was passed.");
	pfkeystat.sent_msgs++;
	pfkeystat.sent_bytes += (uint64_t)(m->m_flags & M_PKTHDR ? m->m_pkthdr.len : m->m_len);
	// A chain without a packet header counts as length 0 and is refused as too short.
	int len = (m->m_flags & M_PKTHDR) ? m->m_pkthdr.len : 0;
	if (len < (int)sizeof(struct sadb_msg)) {
		pfkeystat.too_short++;
		m_freem(m);
		return EINVAL;
	}
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		m = m_pullup(m, sizeof(struct sadb_msg));
		if (m == nullptr) {
			pfkeystat.no_memory_in++;
			return ENOBUFS;
		}
	}
	if (!(m->m_flags & M_PKTHDR))
		panic("key_output: not M_PKTHDR ??");
	auto *msg = key_mtod<struct sadb_msg *>(m);
	pfkeystat.sent_by_type[msg->sadb_msg_type]++;
	// Both lengths must agree exactly: a sadb_msg_len of 10 needs a chain of 80 bytes.
	if (len != (int)PFKEY_UNUNIT64(msg->sadb_msg_len)) {
		pfkeystat.bad_length++;
		m_freem(m);
		return EINVAL;
	}
	/*
	 * A raw dump would put the key bytes on the console: the buffers' headers, and the
	 * message through the printer that leaves keys out when it is contiguous.
	 */
	if (key_debug_on(key_debug_level, KEYDEBUG_KEY_DUMP)) {
		for (struct mbuf *n = m; n != nullptr; n = n->m_next)
			kdebug_mbufhdr(n);
		if (m->m_len >= len)
			kdebug_sadb(msg);
	}
	SplGuard g(splsoftnet());
	return key_parse(m, so);
}

extern const struct protosw keysw[];
const struct protosw keysw[] = {
	{SOCK_RAW, &keydomain, PFKEY_SOCKET_PROTOCOL, PRF_ATOMIC | PRF_ADDR, nullptr, key_output,
	    raw_ctlinput, nullptr, key_usrreq, raw_init, nullptr, nullptr, nullptr},
};

// keysw + 1 is the end of the table, one past its last entry, and has to move when entries are
// added.
struct domain keydomain = {AF_KEY, "key", key_init, nullptr, nullptr, keysw, keysw + 1,
    nullptr, 0, 0, nullptr, nullptr, nullptr};
DOMAIN_DEFINE(keydomain);

KERNEL_END
