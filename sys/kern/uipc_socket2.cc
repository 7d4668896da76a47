// Socket buffers and connection queues: waiting, locking and waking a buffer, its sizing
// and accounting, the appenders and removers of records, the listener's queues and the
// connection state routines.
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/lwp.h"
#include "kern/cred.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/event.h"
#include "kern/sigio.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Keeps each socket buffer as a list of records linked by m_nextpkt, each a chain of mbufs linked
// by m_next, and moves sockets between a listener's two queues. Appenders take mbufs from their
// caller, charge them to sb_cc and sb_mbbytes and keep sb_mb, sb_lastrecord and sb_mbtail in step;
// removers undo the charges as they free. Sizing must come first, since the space checks depend on
// the marks sbreserve sets. State changes and arrivals end in sowakeup, which reaches sleepers in
// sbwait, selectors, knotes, signal owners and upcalls. A new connection enters through sonewconn1
// and becomes ready through soisconnected.
KERNEL_BEGIN

u_long sb_max = 262144;
/* The data share of a cluster-backed mbuf's 256 + 2048 bytes of storage. */
u_long sb_max_reserve = (u_long)((uint64_t)262144 * MCLBYTES / (MSIZE + MCLBYTES));
int somaxconn = 128;


static int
sb_sleep_pri(const struct socket_buffer *sb)
{
	// Without PCATCH a signal does not end the sleep, so an SB_UNINTR buffer waits until a wakeup
	// or a timeout.
	return (sb->sb_flags & SB_UNINTR) ? PSOCK : PSOCK | PCATCH;
}

// sb_cc counts data bytes, while sb_mbbytes counts the storage behind them: a fixed charge per
// mbuf plus the size of external storage. Ten bytes in a 2048-byte cluster add 10 to sb_cc but
// SB_MBUF_CHARGE + 2048 to sb_mbbytes.
void
sb_charge(struct socket_buffer *sb, struct mbuf *m)
{
	sb->sb_cc += (uint32_t)m->m_len;
	sb->sb_mbbytes += SB_MBUF_CHARGE;
	if (m->m_flags & MB_EXTERNAL)
		sb->sb_mbbytes += (uint32_t)m->m_extbuf.eb_size;
}

// Must see the same m_len and external size that are currently charged, or the unsigned counters
// drift. Code that changes the length of a queued mbuf therefore has to adjust sb_cc itself, as
// sbdrop and sbcompress do.
void
sb_uncharge(struct socket_buffer *sb, struct mbuf *m)
{
	sb->sb_cc -= (uint32_t)m->m_len;
	sb->sb_mbbytes -= SB_MBUF_CHARGE;
	if (m->m_flags & MB_EXTERNAL)
		sb->sb_mbbytes -= (uint32_t)m->m_extbuf.eb_size;
}

bool
so_m_extmalloc(struct mbuf *m, size_t size, int how)
{
	// The mbuf is not touched until the allocation succeeds, so on false the caller still holds an
	// ordinary mbuf to free.
	void *buf = malloc(size, mbtypes[m->m_type], how == M_WAIT ? M_WAITOK : M_NOSLEEP);
	if (buf == nullptr)
		return false;
	m->m_extbuf.eb_base = static_cast<caddr_t>(buf);
	m->m_extbuf.eb_free = nullptr;
	m->m_extbuf.eb_arg = nullptr;
	m->m_extbuf.eb_size = size;
	m->m_extbuf.eb_mtype = mbtypes[m->m_type];
	// The reference links form a ring of one, which marks this mbuf as the sole user of the
	// storage.
	m->m_extbuf.eb_nextref = m;
	m->m_extbuf.eb_prevref = m;
	m->m_data = m->m_extbuf.eb_base;
	m->m_flags = (m->m_flags & ~MB_STORAGE_FLAGS) | MB_EXTERNAL | MB_WRITABLE;
	return true;
}

/* ---- Waiting, locking, waking. ---- */

int
sbwait(struct socket_buffer *sb)
{
	// The flag has to be set before sleeping, because sowakeup calls wakeup on sb_cc only when it
	// finds SB_SLEEPING. A zero return means just that something happened; the caller must test
	// its condition again.
	sb->sb_flags |= SB_SLEEPING;
	return ltsleep(&sb->sb_cc, sb_sleep_pri(sb), "netio", sb->sb_waittime, nullptr);
}

int
sb_lock(struct socket_buffer *sb)
{
	// The wakeup in sb_unlock rouses every waiter and reserves the lock for none, so each one
	// tests SB_LOCK again and may have to sleep once more. On an error return the lock is not
	// held.
	while (sb->sb_flags & SB_LOCK) {
		sb->sb_flags |= SB_WANTLOCK;
		int error = ltsleep(&sb->sb_flags, sb_sleep_pri(sb), "netlck", 0, nullptr);
		if (error != 0)
			return error;
	}
	sb->sb_flags |= SB_LOCK;
	return 0;
}

// Takes a free lock at once; when it is held, the result is either EWOULDBLOCK or whatever the
// sleep in sb_lock yields.
int
sb_take(struct socket_buffer *sb, bool maywait)
{
	if ((sb->sb_flags & SB_LOCK) == 0) {
		sb->sb_flags |= SB_LOCK;
		return 0;
	}
	return maywait ? sb_lock(sb) : EWOULDBLOCK;
}

void
sb_unlock(struct socket_buffer *sb)
{
	sb->sb_flags &= ~SB_LOCK;
	if (sb->sb_flags & SB_WANTLOCK) {
		sb->sb_flags &= ~SB_WANTLOCK;
		wakeup(&sb->sb_flags);
	}
}

void
sowakeup(struct socket *so, struct socket_buffer *sb, int code)
{
	if (sb->sb_select.sel_pid != 0)
		selwakeup(&sb->sb_select);
	if (sb->sb_flags & SB_HASKNOTES)
		knote(sb->sb_select.sel_klist, 0);
	// Flags are cleared before the wakeup, so a woken thread that waits again sets them afresh and
	// is not forgotten.
	sb->sb_flags &= ~SB_SELECTING;
	if (sb->sb_flags & SB_SLEEPING) {
		sb->sb_flags &= ~(SB_SLEEPING | SB_SELECTING);
		wakeup(&sb->sb_cc);
	}
	if (sb->sb_flags & SB_SIGIO)
		fownsignal(so->so_sigowner, SIGIO, code, code == POLL_IN ? POLLIN | POLLRDNORM :
		    POLLOUT, nullptr);
	// M_DONTWAIT tells the upcall not to sleep, as this path can be entered from protocol
	// processing.
	if (sb->sb_flags & SB_HASUPCALL)
		(*so->so_upcallfn)(so, so->so_upcallarg, M_DONTWAIT);
}

void
so_wake_readers(struct socket *so)
{
	if (so->so_rcv.sb_flags & SB_NOTIFYMASK)
		sowakeup(so, &so->so_rcv, POLL_IN);
}

void
so_wake_writers(struct socket *so)
{
	if (so->so_snd.sb_flags & SB_NOTIFYMASK)
		sowakeup(so, &so->so_snd, POLL_OUT);
}

/* ---- Sizing. ---- */

int
sb_max_set(u_long n)
{
	// Both limits change together at splsoftnet, so network code cannot see a new sb_max with an
	// old sb_max_reserve. For n = 262144 the second is 262144 * 2048 / 2304 = 233016. Buffers
	// already reserved keep their marks.
	if (n < 16384)
		return EINVAL;
	SplGuard s(splsoftnet());
	sb_max = n;
	sb_max_reserve = (u_long)((uint64_t)n * MCLBYTES / (MSIZE + MCLBYTES));
	return 0;
}

int
soreserve(struct socket *so, u_long sndcc, u_long rcvcc)
{
	if (sbreserve(&so->so_snd, sndcc, so) == 0)
		return ENOBUFS;
	// Reservation is all or nothing: when the receive side is refused, the send side is given
	// back, which also flushes its data.
	if (sbreserve(&so->so_rcv, rcvcc, so) == 0) {
		sbrelease(&so->so_snd, so);
		return ENOBUFS;
	}
	if (so->so_rcv.sb_lomark == 0)
		so->so_rcv.sb_lomark = 1;
	if (so->so_snd.sb_lomark == 0)
		so->so_snd.sb_lomark = MCLBYTES;
	// The default send low-water mark of 2048 may exceed a small buffer; with sndcc = 1024 it is
	// cut to 1024, since a mark above the high-water mark could not be reached.
	if ((uint32_t)so->so_snd.sb_lomark > so->so_snd.sb_himark)
		so->so_snd.sb_lomark = (int32_t)so->so_snd.sb_himark;
	return 0;
}

/* The owner's per-user record; none is created for a socket. */
static struct uidinfo *
so_uidinfo(uid_t uid)
{
	if (uihashtbl == nullptr)
		return nullptr;
	ListHead<uidinfo> *bucket = &uihashtbl[uid & uihash];
	for (struct uidinfo *uip = list_first(bucket); uip != nullptr;
	    uip = list_next(uip, &uidinfo::ui_hash))
		if (uip->ui_uid == uid)
			return uip;
	return nullptr;
}

/* Moves the high-water mark through the per-user accounting; false when refused. */
static bool
sb_account(struct socket_buffer *sb, struct socket *so, u_long to, rlim_t max)
{
	// sb_himark is 32 bits wide and chgsbsize works through a u_long pointer, so a local carries
	// the value and is stored back only on success.
	u_long hiwat = sb->sb_himark;
	int ok = chgsbsize(so_uidinfo(so != nullptr ? so->so_owneruid : 0), &hiwat, to, max);
	if (ok)
		sb->sb_himark = (uint32_t)hiwat;
	return ok != 0;
}

// Returns 1 on success and 0 on refusal, the reverse of soreserve's errno convention. A size of
// zero is refused too; only sbrelease brings the mark down to zero.
int
sbreserve(struct socket_buffer *sb, u_long cc, struct socket *so)
{
	if (cc == 0 || cc > sb_max_reserve)
		return 0;
	// The process's RLIMIT_SBSIZE applies only when its user owns the socket. Otherwise, as when
	// an incoming connection is set up while an unrelated process is running, no limit is imposed
	// here.
	rlim_t max = RLIM_INFINITY;
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (p != nullptr && so != nullptr && p->p_cred != nullptr &&
	    p->p_cred->pc_ucred != nullptr && p->p_limit != nullptr &&
	    p->p_cred->pc_ucred->cr_uid == so->so_owneruid)
		max = p->p_limit->pl_rlimit[RLIMIT_SBSIZE].rlim_cur;
	if (!sb_account(sb, so, cc, max))
		return 0;
	// Storage may reach twice the data limit, capped by sb_max: cc = 65536 gives 131072, while cc
	// = 200000 gives 262144 under the default sb_max.
	sb->sb_mbmax = (uint32_t)(2 * cc < sb_max ? 2 * cc : sb_max);
	if ((uint32_t)sb->sb_lomark > sb->sb_himark)
		sb->sb_lomark = (int32_t)sb->sb_himark;
	return 1;
}

void
sbrelease(struct socket_buffer *sb, struct socket *so)
{
	// The buffer must be unlocked, because sbflush panics on SB_LOCK. Data goes first, so the
	// accounting drops to zero only for an empty buffer.
	sbflush(sb);
	(void)sb_account(sb, so, 0, RLIM_INFINITY);
	sb->sb_mbmax = 0;
}

/* ---- Appending. ---- */

/* mbuf frees run at ipl_tty, as the allocator requires of its callers here. */
static struct mbuf *
sb_free1(struct mbuf *m)
{
	SplGuard s(spltty());
	return m_free(m);
}

// Adds chain m after mbuf n, or as the start of the buffer when n is null, and consumes all of it.
// Small mbufs are copied into the free room behind n, so many short writes do not each hold a
// whole mbuf. End-of-record marks met on the way are gathered in eor and set on the final mbuf.
void
sbcompress(struct socket_buffer *sb, struct mbuf *m, struct mbuf *n)
{
	uint32_t eor = 0;
	while (m != nullptr) {
		eor |= m->m_flags & MB_EOR;
		// An empty mbuf is dropped unless it carries the record mark and no neighbour of the same
		// type can take it over.
		if (m->m_len == 0 && (eor == 0 || (m->m_next != nullptr ?
		    m->m_next->m_type == m->m_type : (n != nullptr && n->m_type == m->m_type)))) {
			// sbappend points sb_lastrecord at the chain before calling here, so freeing its first
			// mbuf must move that pointer along. For lengths 0 and 5 it ends up at the 5-byte
			// mbuf.
			if (sb->sb_lastrecord == m)
				sb->sb_lastrecord = m->m_next;
			m = sb_free1(m);
			continue;
		}
		if (n != nullptr && (n->m_flags & MB_EOR) == 0 && m->m_len <= SB_COMPRESS_MAX &&
		    m->m_len <= m_trailingspace(n) && n->m_type == m->m_type) {
			memcpy(n->m_data + n->m_len, m->m_data, (size_t)m->m_len);
			n->m_len += m->m_len;
			// Only the data count grows, as the copied bytes use storage already charged: n at 100
			// bytes plus 20 becomes 120, with sb_mbbytes unchanged.
			sb->sb_cc += (uint32_t)m->m_len;
			m = sb_free1(m);
			continue;
		}
		if (n != nullptr)
			n->m_next = m;
		else
			sb->sb_mb = m;
		sb->sb_mbtail = m;
		sb_charge(sb, m);
		n = m;
		m->m_flags &= ~MB_EOR;
		m = m->m_next;
		// The link is cut now because the following mbuf may be merged and freed, which would
		// leave n pointing at freed memory.
		n->m_next = nullptr;
	}
	if (eor) {
		if (n != nullptr)
			n->m_flags |= eor;
		else
			printf("semi-panic: sbcompress\n");
	}
}

void
sbappend(struct socket_buffer *sb, struct mbuf *m)
{
	if (m == nullptr)
		return;
	struct mbuf *n = sb->sb_lastrecord;
	if (n == nullptr) {
		sb->sb_lastrecord = m;
		sbcompress(sb, m, nullptr);
		return;
	}
	// Looks through the last record for an end mark. If one is found the record is complete and m
	// must start a new one; otherwise m continues it after its last mbuf.
	for (;;) {
		if (n->m_flags & MB_EOR) {
			sbappendrecord(sb, m);
			return;
		}
		if (n->m_next == nullptr)
			break;
		n = n->m_next;
	}
	sbcompress(sb, m, n);
}

void
sbappendstream(struct socket_buffer *sb, struct mbuf *m)
{
	KASSERT(m->m_nextpkt == nullptr);
	// A stream buffer holds at most one record, which lets the append go straight to sb_mbtail
	// instead of walking the chain.
	if (sb->sb_mb != sb->sb_lastrecord)
		panic("%s: %s", "sbappendstream", "sb->sb_mb == sb->sb_lastrecord");
	sbcompress(sb, m, sb->sb_mbtail);
	// In an empty buffer sbcompress sets sb_mb but not sb_lastrecord, so the two are made equal
	// here.
	sb->sb_lastrecord = sb->sb_mb;
}

/* Links m0 as the new last record. */
static void
sb_link_record(struct socket_buffer *sb, struct mbuf *m0)
{
	if (sb->sb_lastrecord != nullptr)
		sb->sb_lastrecord->m_nextpkt = m0;
	else
		sb->sb_mb = m0;
	sb->sb_lastrecord = m0;
}

/* Detaches the rest of m0's chain, passing an end-of-record mark to it. */
static struct mbuf *
sb_split_head(struct mbuf *m0)
{
	struct mbuf *m = m0->m_next;
	m0->m_next = nullptr;
	// A mark left on m0 would stop sbcompress from merging the following data into it.
	if (m != nullptr && (m0->m_flags & MB_EOR)) {
		m0->m_flags &= ~MB_EOR;
		m->m_flags |= MB_EOR;
	}
	return m;
}

void
sbappendrecord(struct socket_buffer *sb, struct mbuf *m0)
{
	if (m0 == nullptr)
		return;
	// Only the first mbuf is charged here; sbcompress charges the rest as it links or merges them.
	// The head is linked whole, so a record boundary survives even if the data is short.
	sb_charge(sb, m0);
	sb_link_record(sb, m0);
	sb->sb_mbtail = m0;
	struct mbuf *m = sb_split_head(m0);
	sbcompress(sb, m, m0);
}

void
sbinsertoob(struct socket_buffer *sb, struct mbuf *m0)
{
	if (m0 == nullptr)
		return;
	struct mbuf **mp;
	// Skips records whose first non-control mbuf is out-of-band data, so the new record lands
	// behind earlier urgent data and ahead of normal data. mp addresses the link to be changed,
	// which makes the front of the list no special case.
	for (mp = &sb->sb_mb; *mp != nullptr; mp = &(*mp)->m_nextpkt) {
		struct mbuf *m = *mp;
		while (m != nullptr && m->m_type == MT_CONTROL)
			m = m->m_next;
		if (m == nullptr || m->m_type != MT_OOBDATA)
			break;
	}
	sb_charge(sb, m0);
	m0->m_nextpkt = *mp;
	if (*mp == nullptr)
		sb->sb_lastrecord = m0;
	*mp = m0;
	if (sb->sb_mbtail == nullptr)
		sb->sb_mbtail = m0;
	struct mbuf *m = sb_split_head(m0);
	sbcompress(sb, m, m0);
}

/* Charges every mbuf of a new record and returns its last one. */
static struct mbuf *
sb_charge_record(struct socket_buffer *sb, struct mbuf *m)
{
	struct mbuf *last = m;
	for (; m != nullptr; m = m->m_next) {
		sb_charge(sb, m);
		last = m;
	}
	return last;
}

// Queues one record in the order address, control, data. On a 0 return nothing has been queued and
// both chains still belong to the caller; on 1 the buffer owns them.
int
sbappendaddr(struct socket_buffer *sb, const struct sockaddr *asa, struct mbuf *m0,
    struct mbuf *control)
{
	int space = asa->sa_len;
	if (m0 != nullptr) {
		if ((m0->m_flags & M_PKTHDR) == 0)
			panic("sbappendaddr");
		space += m0->m_pkthdr.len;
	}
	struct mbuf *n = nullptr;
	for (struct mbuf *c = control; c != nullptr; c = c->m_next) {
		space += c->m_len;
		n = c;
	}
	// The check covers all three parts: a 16-byte address, 8 bytes of control and a 100-byte
	// packet need 124 bytes free. Packet size comes from the header, so m_pkthdr.len must be
	// right.
	if (space > sb_space(sb))
		return 0;
	struct mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	if (m == nullptr)
		return 0;
	if (asa->sa_len > MLEN && !so_m_extmalloc(m, asa->sa_len, M_DONTWAIT)) {
		(void)sb_free1(m);
		return 0;
	}
	m->m_len = asa->sa_len;
	memcpy(m->m_data, asa, asa->sa_len);
	// Joining control to data waits until no step can fail, so the caller's chains are unaltered
	// on each failure return.
	if (n != nullptr)
		n->m_next = m0;
	else
		control = m0;
	m->m_next = control;
	sb->sb_mbtail = sb_charge_record(sb, m);
	sb_link_record(sb, m);
	return 1;
}

// Puts an address mbuf in front of each packet in a m_nextpkt list and queues them all, or none.
// The new records are built on a private list first, so the buffer's pointers change only after
// the last allocation has succeeded.
int
sbappendaddrchain(struct socket_buffer *sb, const struct sockaddr *asa, struct mbuf *m0,
    int)
{
	if ((m0->m_flags & M_PKTHDR) == 0)
		panic("sbappendaddrchain");
	int salen = asa->sa_len;
	if (salen > MHLEN)
		panic("%s: %s", "sbappendaddrchain", "salen <= MHLEN");
	struct mbuf *first = nullptr, *last = nullptr;
	for (struct mbuf *m = m0; m != nullptr; ) {
		struct mbuf *next = m->m_nextpkt;
		struct mbuf *np = m_gethdr(M_DONTWAIT, MT_SONAME);
		if (np == nullptr) {
			/* Give the caller back its packets as they were. */
			while (first != nullptr) {
				struct mbuf *r = first;
				first = r->m_nextpkt;
				// The whole record was charged, so the whole record is uncharged, but only the
				// address mbuf is freed; the packet behind it goes back to the caller.
				for (struct mbuf *k = r; k != nullptr; k = k->m_next)
					sb_uncharge(sb, k);
				r->m_next = nullptr;
				r->m_nextpkt = nullptr;
				(void)sb_free1(r);
			}
			return 0;
		}
		memcpy(np->m_data, asa, (size_t)salen);
		np->m_len = salen;
		// The packet keeps its own m_nextpkt until every address mbuf exists, which is what allows
		// a failure to return the original list intact.
		np->m_next = m;
		np->m_pkthdr.len = salen + m->m_pkthdr.len;
		(void)sb_charge_record(sb, np);
		if (last != nullptr)
			last->m_nextpkt = np;
		else
			first = np;
		last = np;
		m = next;
	}
	/* The packets' own record links now hang off the address mbufs. */
	for (struct mbuf *r = first; r != nullptr; r = r->m_nextpkt)
		r->m_next->m_nextpkt = nullptr;
	if (sb->sb_lastrecord != nullptr)
		sb->sb_lastrecord->m_nextpkt = first;
	else
		sb->sb_mb = first;
	sb->sb_lastrecord = last;
	struct mbuf *t = last;
	while (t->m_next != nullptr)
		t = t->m_next;
	sb->sb_mbtail = t;
	return 1;
}

// Like sbappendaddr without an address, but it sums the data mbufs' lengths and so needs no packet
// header. A 0 return leaves both chains with the caller.
int
sbappendcontrol(struct socket_buffer *sb, struct mbuf *m0, struct mbuf *control)
{
	if (control == nullptr)
		panic("sbappendcontrol");
	int space = 0;
	struct mbuf *n = control;
	for (struct mbuf *c = control; c != nullptr; c = c->m_next) {
		space += c->m_len;
		n = c;
	}
	for (struct mbuf *m = m0; m != nullptr; m = m->m_next)
		space += m->m_len;
	if (space > sb_space(sb))
		return 0;
	n->m_next = m0;
	sb->sb_mbtail = sb_charge_record(sb, control);
	sb_link_record(sb, control);
	return 1;
}

// Builds one control message in a single mbuf, moving to a cluster when it exceeds MLEN. Null
// means it was too large or memory ran out, since nothing here sleeps.
struct mbuf *
sbcreatecontrol(const void *p, int size, int type, int level)
{
	int len = CMSG_ALIGN_HDR + CMSG_ALIGN(size);
	if (len > MCLBYTES) {
		printf("sbcreatecontrol: message too large %d\n", size);
		return nullptr;
	}
	struct mbuf *m = m_get(M_DONTWAIT, MT_CONTROL);
	if (m == nullptr)
		return nullptr;
	if (len > MLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			(void)sb_free1(m);
			return nullptr;
		}
	}
	struct cmsghdr cp = {};
	// cmsg_len gives the exact length without tail padding, while m_len below includes the padding
	// so that a following message would start aligned.
	cp.cmsg_len = (uint32_t)(CMSG_ALIGN_HDR + size);
	cp.cmsg_level = level;
	cp.cmsg_type = type;
	// Zeroing the full aligned length keeps old memory contents out of the padding bytes.
	memset(m->m_data, 0, (size_t)len);
	memcpy(m->m_data, &cp, sizeof(cp));
	memcpy(m->m_data + CMSG_ALIGN_HDR, p, (size_t)size);
	m->m_len = len;
	return m;
}

/* ---- Removing. ---- */

void
sbflush(struct socket_buffer *sb)
{
	if (sb->sb_flags & SB_LOCK)
		panic("%s: %s", "sbflush", "(sb->sb_flags & SB_LOCK) == 0");
	// The loop tests storage, not data, because empty mbufs hold charges while adding nothing to
	// sb_cc. With sb_cc at 0, sbdrop(sb, 0) still frees the empty mbufs at the front.
	while (sb->sb_mbbytes != 0)
		sbdrop(sb, (int)sb->sb_cc);
	if (sb->sb_cc != 0)
		panic("%s: %s", "sbflush", "sb->sb_cc == 0");
	if (sb->sb_mb != nullptr)
		panic("%s: %s", "sbflush", "sb->sb_mb == NULL");
	if (sb->sb_mbtail != nullptr)
		panic("%s: %s", "sbflush", "sb->sb_mbtail == NULL");
	if (sb->sb_lastrecord != nullptr)
		panic("%s: %s", "sbflush", "sb->sb_lastrecord == NULL");
}

// Removes len bytes from the front, crossing record boundaries if needed; asking for more than is
// queued panics. Dropping 15 from mbufs of 10 and 20 bytes frees the first and trims the second to
// 15, its data pointer advanced by 5.
void
sbdrop(struct socket_buffer *sb, int len)
{
	struct mbuf *m = sb->sb_mb;
	// The link to the next record sits in the first mbuf, so it is saved before that mbuf is freed
	// and put back on whichever mbuf becomes the head.
	struct mbuf *next = m != nullptr ? m->m_nextpkt : nullptr;
	while (len > 0) {
		if (m == nullptr) {
			if (next == nullptr)
				panic("sbdrop");
			m = next;
			next = m->m_nextpkt;
			continue;
		}
		if (m->m_len > len) {
			m->m_len -= len;
			m->m_data += len;
			// sb_uncharge does not fit a partly used mbuf: it keeps its storage charge, and only
			// the data count falls.
			sb->sb_cc -= (uint32_t)len;
			break;
		}
		len -= m->m_len;
		sb_uncharge(sb, m);
		m = sb_free1(m);
	}
	// Empty mbufs left at the front are freed too, so a remaining record does not begin with one.
	while (m != nullptr && m->m_len == 0) {
		sb_uncharge(sb, m);
		m = sb_free1(m);
	}
	if (m != nullptr) {
		sb->sb_mb = m;
		m->m_nextpkt = next;
	} else
		sb->sb_mb = next;
	// The last-record pointer may refer to a freed mbuf, either because nothing is left or because
	// the only remaining record has a new head.
	if (sb->sb_mb == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	} else if (sb->sb_mb->m_nextpkt == nullptr)
		sb->sb_lastrecord = sb->sb_mb;
}

void
sbdroprecord(struct socket_buffer *sb)
{
	struct mbuf *m = sb->sb_mb;
	if (m != nullptr) {
		// The next record is linked in before the freeing starts, as m_nextpkt is lost with the
		// first mbuf.
		sb->sb_mb = m->m_nextpkt;
		while (m != nullptr) {
			sb_uncharge(sb, m);
			m = sb_free1(m);
		}
	}
	if (sb->sb_mb == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	}
}

/* ---- Connection queues. ---- */

void
soqinsque(struct socket *head, struct socket *so, int q)
{
	// A socket sits on one queue at a time. so_whichq records which, and soqremque relies on it.
	if (so->so_whichq != nullptr)
		panic("soqinsque");
	so->so_listener = head;
	if (q == 0) {
		head->so_partialqlen++;
		so->so_whichq = &head->so_partialq;
	} else {
		head->so_readyqlen++;
		so->so_whichq = &head->so_readyq;
	}
	tailq_insert_tail(so->so_whichq, so, &socket::so_qlink);
}

// Returns 1 only if so was on the queue named by q, with 0 for the partial and nonzero for the
// ready queue. Otherwise nothing changes, so callers can use it as a test.
int
soqremque(struct socket *so, int q)
{
	struct socket *head = so->so_listener;
	if (head == nullptr)
		return 0;
	if (q == 0) {
		if (so->so_whichq != &head->so_partialq)
			return 0;
		head->so_partialqlen--;
	} else {
		if (so->so_whichq != &head->so_readyq)
			return 0;
		head->so_readyqlen--;
	}
	tailq_remove(so->so_whichq, so, &socket::so_qlink);
	so->so_whichq = nullptr;
	so->so_listener = nullptr;
	return 1;
}

struct socket *
sonewconn1(struct socket *head, int connstatus)
{
	// Both queues count together, with half as much again allowed: for so_queuemax = 128 the bound
	// is 192, so a total of 192 still admits one more and 193 refuses.
	if (head->so_partialqlen + head->so_readyqlen > (3 * head->so_queuemax) / 2)
		return nullptr;
	struct socket *so = static_cast<struct socket *>(pool_get(&socket_pool, PR_NOSLEEP));
	if (so == nullptr)
		return nullptr;
	memset(so, 0, sizeof(*so));
	tailq_init(&so->so_partialq);
	tailq_init(&so->so_readyq);
	so->so_socktype = head->so_socktype;
	// The child inherits the listener's options but must not be a listener itself.
	so->so_opts = (uint16_t)(head->so_opts & ~SO_ACCEPTCONN);
	so->so_lingersecs = head->so_lingersecs;
	so->so_protosw = head->so_protosw;
	so->so_waitchan = head->so_waitchan;
	so->so_sigowner = head->so_sigowner;
	so->so_sendfn = head->so_sendfn;
	so->so_recvfn = head->so_recvfn;
	so->so_owneruid = head->so_owneruid;
	so->so_status = (uint16_t)(head->so_status | NOFDREF);
	(void)soreserve(so, head->so_snd.sb_himark, head->so_rcv.sb_himark);
	soqinsque(head, so, connstatus != 0 ? 1 : 0);
	// The socket is already queued when the protocol attaches, so a refusal has to take it off
	// again before its memory returns to the pool.
	if ((*so->so_protosw->pr_usrreq)(so, REQ_ATTACH, nullptr, nullptr, nullptr,
	    nullptr) != 0) {
		(void)soqremque(so, connstatus != 0 ? 1 : 0);
		pool_put(&socket_pool, so);
		return nullptr;
	}
	// A connection that arrives complete goes straight to the ready queue and wakes the acceptor;
	// with connstatus 0 that waits for soisconnected.
	if (connstatus != 0) {
		so_wake_readers(head);
		wakeup(&head->so_waitchan);
		so->so_status |= (uint16_t)connstatus;
	}
	return so;
}

/* ---- Connection states. ---- */

void
soisconnecting(struct socket *so)
{
	so->so_status &= ~(SOS_CONNECTED | SOS_DISCONNECTING);
	so->so_status |= SOS_CONNECTING;
}

void
soisconnected(struct socket *so)
{
	// The listener is read first because soqremque clears so_listener. Its success means the
	// socket was still partial, so the acceptor is woken; otherwise the wakeups go to those
	// waiting on the socket itself.
	struct socket *head = so->so_listener;
	so->so_status &= ~(SOS_CONNECTING | SOS_DISCONNECTING | SOS_CONFIRMING);
	so->so_status |= SOS_CONNECTED;
	if (head != nullptr && soqremque(so, 0)) {
		soqinsque(head, so, 1);
		so_wake_readers(head);
		wakeup(&head->so_waitchan);
	} else {
		wakeup(&so->so_waitchan);
		so_wake_readers(so);
		so_wake_writers(so);
	}
}

void
soisdisconnecting(struct socket *so)
{
	// SOS_CONNECTED stays set until soisdisconnected. Both directions are closed before the
	// wakeups, so woken threads see the new state.
	so->so_status &= ~SOS_CONNECTING;
	so->so_status |= SOS_DISCONNECTING | SOS_CANTRCVMORE | SOS_CANTSENDMORE;
	wakeup(&so->so_waitchan);
	so_wake_writers(so);
	so_wake_readers(so);
}

void
soisdisconnected(struct socket *so)
{
	so->so_status &= ~(SOS_CONNECTING | SOS_CONNECTED | SOS_DISCONNECTING);
	so->so_status |= SOS_CANTRCVMORE | SOS_CANTSENDMORE | SOS_DISCONNECTED;
	wakeup(&so->so_waitchan);
	so_wake_writers(so);
	so_wake_readers(so);
}

void
socantsendmore(struct socket *so)
{
	// The flag is set before the wakeup, so a writer that runs again finds it and does not go back
	// to waiting.
	so->so_status |= SOS_CANTSENDMORE;
	so_wake_writers(so);
}

void
socantrcvmore(struct socket *so)
{
	so->so_status |= SOS_CANTRCVMORE;
	so_wake_readers(so);
}

KERNEL_END
