/*
 * The capture device: every open is a descriptor of its own (a cloned file) that binds to
 * one capture attachment of an interface, filters what the interface sends and receives,
 * and hands batches of captured packets to its reader through a store, a hold and a free
 * buffer. Capture runs at interrupt level or at network priority; every change to a
 * descriptor's buffers, binding, program or state is made at network priority, so that a
 * packet is never stored into a buffer being read. docs/network.md ("Packet capture").
 */
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/signal.h"
#include "kern/sigio.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "net/if.h"

KERNEL_BEGIN

ListHead<bpf_descriptor> bpf_list;
struct bpf_if *bpf_iflist;
int bpf_bufsize = BPF_DFLTBUFSIZE;
int bpf_maxbufsize = 1048576;

namespace {

constexpr u_int CAPTURE_HDRLEN = sizeof(struct capture_hdr);
constexpr int BPF_WAKE_PRI = PSOCK;

inline int
round4(int n)
{
	return (n + 3) & ~3;
}

/* Wake sleepers, signal the owner, notify select, poll and kqueue waiters. */
void
bpf_wakeup(struct bpf_descriptor *d)
{
	wakeup(d);
	if (d->bpd_async)
		fownsignal(d->bpd_owner, SIGIO, POLL_IN, POLLIN | POLLRDNORM, nullptr);
	selwakeup(&d->bpd_select);
	knote(d->bpd_select.sel_klist, 0);
}

/* The hold buffer takes the store buffer; the free one becomes the store. */
inline void
bpf_rotate(struct bpf_descriptor *d)
{
	d->bpd_hold = d->bpd_store;
	d->bpd_hold_len = d->bpd_store_len;
	d->bpd_store = d->bpd_free;
	d->bpd_store_len = 0;
	d->bpd_free = nullptr;
}

/* Copies len bytes of a chain; a chain shorter than that is a caller's lie. */
void
bpf_mcpy(void *dst, const void *src, size_t len)
{
	auto *m = static_cast<const struct mbuf *>(src);
	auto *to = static_cast<u_char *>(dst);
	while (len > 0) {
		if (m == nullptr)
			panic("bpf_mcpy");
		const size_t n = len < (size_t)m->m_len ? len : (size_t)m->m_len;
		memcpy(to, m->m_data, n);
		to += n;
		len -= n;
		m = m->m_next;
	}
}

void
bpf_store_packet(struct bpf_descriptor *d, const u_char *pkt, u_int pktlen, u_int snaplen,
    bool chain)
{
	const u_int hdrlen = d->bpd_attach->bpi_header_len;
	d->bpd_captured++;
	u_int total = hdrlen + (snaplen < pktlen ? snaplen : pktlen);
	if (total > (u_int)d->bpd_bufsize)
		total = (u_int)d->bpd_bufsize;

	int cur = round4(d->bpd_store_len);
	if (cur + (int)total > d->bpd_bufsize) {
		if (d->bpd_free == nullptr) {
			d->bpd_dropped++;
			return;
		}
		bpf_rotate(d);
		bpf_wakeup(d);
		cur = 0;
	}

	struct timeval tv;
	microtime(&tv);
	struct capture_hdr h;
	h.ch_sec = (int32_t)tv.tv_sec;
	h.ch_usec = (int32_t)tv.tv_usec;
	h.ch_caplen = total - hdrlen;
	h.ch_datalen = pktlen;
	h.ch_hdrlen = (uint16_t)hdrlen;
	caddr_t rec = d->bpd_store + cur;
	memcpy(rec, &h, sizeof(h));
	if (chain)
		bpf_mcpy(rec + hdrlen, pkt, h.ch_caplen);
	else
		memcpy(rec + hdrlen, pkt, h.ch_caplen);
	d->bpd_store_len = cur + (int)total;

	if (d->bpd_immediate || d->bpd_state == BPF_TIMED_OUT)
		bpf_wakeup(d);
}

/*
 * Offers a packet to every descriptor of an attachment. sent: the packet has no
 * receiving interface (this host sends it); descriptors that do not want those skip it.
 */
void
bpf_deliver(struct bpf_if *bp, const u_char *pkt, u_int pktlen, bool chain, bool sent)
{
	for (struct bpf_descriptor *d = bp->bpi_descriptors; d != nullptr; d = d->bpd_if_link) {
		if (sent && !d->bpd_see_sent)
			continue;
		d->bpd_received++;
		const u_int slen = bpf_filter_run(d->bpd_program, pkt, pktlen, chain ? 0 : pktlen,
		    chain);
		if (slen != 0)
			bpf_store_packet(d, pkt, pktlen, slen, chain);
	}
}

u_int
chain_length(const struct mbuf *m)
{
	u_int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += (u_int)m->m_len;
	return n;
}

/* A packet behind a header the caller supplies, as one chain. */
void
bpf_mtap_behind(void *arg, const void *hdr, u_int hdrlen, struct mbuf *m)
{
	auto *bp = static_cast<struct bpf_if *>(arg);
	struct mbuf mb;
	mb.m_next = m;
	mb.m_data = static_cast<caddr_t>(const_cast<void *>(hdr));
	mb.m_len = (int32_t)hdrlen;
	mb.m_flags = 0;
	const u_int pktlen = hdrlen + chain_length(m);
	const bool sent = (m->m_flags & M_PKTHDR) == 0 || m->m_pkthdr.rcvif == nullptr;
	bpf_deliver(bp, reinterpret_cast<const u_char *>(&mb), pktlen, true, sent);
}

void
bpf_reset_counts(struct bpf_descriptor *d)
{
	if (d->bpd_hold != nullptr) {
		d->bpd_free = d->bpd_hold;
		d->bpd_hold = nullptr;
	}
	d->bpd_store_len = 0;
	d->bpd_hold_len = 0;
	d->bpd_received = 0;
	d->bpd_dropped = 0;
	d->bpd_captured = 0;
}

void
bpf_bind(struct bpf_descriptor *d, struct bpf_if *bp)
{
	d->bpd_attach = bp;
	d->bpd_if_link = bp->bpi_descriptors;
	bp->bpi_descriptors = d;
	*bp->bpi_driver_ptr = bp;
}

void
bpf_detachd(struct bpf_descriptor *d)
{
	struct bpf_if *bp = d->bpd_attach;
	if (d->bpd_promisc) {
		d->bpd_promisc = 0;
		const int error = ifpromisc(bp->bpi_ifp, 0);
		// 22: the interface already left (or was never in) the mode.
		if (error != 0 && error != EINVAL)
			printf("%s: bpf_detachd: ifpromisc failed (%d)\n", bp->bpi_ifp->if_fullname,
			    error);
	}
	struct bpf_descriptor **pp = &bp->bpi_descriptors;
	while (*pp != d) {
		if (*pp == nullptr)
			panic("bpf_detachd: descriptor not in list");
		pp = &(*pp)->bpd_if_link;
	}
	*pp = d->bpd_if_link;
	d->bpd_if_link = nullptr;
	if (bp->bpi_descriptors == nullptr)
		*bp->bpi_driver_ptr = nullptr;
	d->bpd_attach = nullptr;
}

void
bpf_free_state(struct bpf_descriptor *d)
{
	if (d->bpd_store != nullptr)
		free(d->bpd_store, M_DEVBUF);
	if (d->bpd_hold != nullptr)
		free(d->bpd_hold, M_DEVBUF);
	if (d->bpd_free != nullptr)
		free(d->bpd_free, M_DEVBUF);
	if (d->bpd_program != nullptr)
		free(d->bpd_program, M_DEVBUF);
	d->bpd_store = d->bpd_hold = d->bpd_free = nullptr;
	d->bpd_program = nullptr;
}

void
bpf_timer_expired(void *arg)
{
	auto *d = static_cast<struct bpf_descriptor *>(arg);
	SplGuard g(splnet());
	if (d->bpd_state == BPF_WAITING) {
		d->bpd_state = BPF_TIMED_OUT;
		if (d->bpd_store_len != 0)
			bpf_wakeup(d);
	}
}

int
bpf_alloc_buffers(struct bpf_descriptor *d)
{
	d->bpd_free = static_cast<caddr_t>(malloc((u_long)d->bpd_bufsize, M_DEVBUF, M_NOSLEEP));
	if (d->bpd_free == nullptr)
		return ENOBUFS;
	d->bpd_store = static_cast<caddr_t>(malloc((u_long)d->bpd_bufsize, M_DEVBUF, M_NOSLEEP));
	if (d->bpd_store == nullptr) {
		free(d->bpd_free, M_DEVBUF);
		d->bpd_free = nullptr;
		return ENOBUFS;
	}
	d->bpd_store_len = 0;
	d->bpd_hold_len = 0;
	return 0;
}

int
bpf_bind_name(struct bpf_descriptor *d, struct if_request *ifr)
{
	char *name = ifr->ifr_name;
	name[IFNAMSIZ - 1] = '\0';
	bool unit = false;
	for (int i = 1; i < IFNAMSIZ - 1 && name[i] != '\0'; i++)
		if (name[i] >= '0' && name[i] <= '9')
			unit = true;
	if (!unit) {
		// No unit number: what is not a letter becomes the unit 0.
		for (int i = 0; i < IFNAMSIZ - 1 && name[i] != '\0'; i++) {
			const char c = name[i];
			if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
				name[i] = '0';
		}
	}
	struct bpf_if *bp;
	for (bp = bpf_iflist; bp != nullptr; bp = bp->bpi_next) {
		struct ifnet *ifp = bp->bpi_ifp;
		if (ifp == nullptr || strcmp(ifp->if_fullname, name) != 0)
			continue;
		if (bp->bpi_driver_ptr != &ifp->if_capture)
			continue;
		break;
	}
	if (bp == nullptr)
		return ENXIO;
	if (d->bpd_store == nullptr) {
		const int error = bpf_alloc_buffers(d);
		if (error != 0)
			return error;
	}
	SplGuard g(splnet());
	if (bp != d->bpd_attach) {
		if (d->bpd_attach != nullptr)
			bpf_detachd(d);
		bpf_bind(d, bp);
	}
	bpf_reset_counts(d);
	return 0;
}

int
bpf_setdlt(struct bpf_descriptor *d, u_int dlt)
{
	if (d->bpd_attach->bpi_link_type == dlt)
		return 0;
	struct ifnet *ifp = d->bpd_attach->bpi_ifp;
	struct bpf_if *bp;
	for (bp = bpf_iflist; bp != nullptr; bp = bp->bpi_next)
		if (bp->bpi_ifp == ifp && bp->bpi_link_type == dlt)
			break;
	if (bp == nullptr)
		return EINVAL;
	SplGuard g(splnet());
	const bool promisc = d->bpd_promisc != 0;
	bpf_detachd(d);
	bpf_bind(d, bp);
	bpf_reset_counts(d);
	if (promisc) {
		const int error = ifpromisc(ifp, 1);
		if (error != 0)
			printf("%s: bpf_setdlt: ifpromisc failed (%d)\n", ifp->if_fullname, error);
		else
			d->bpd_promisc = 1;
	}
	return 0;
}

int
bpf_list_linktypes(struct bpf_descriptor *d, struct capture_dltlist *dl)
{
	struct ifnet *ifp = d->bpd_attach->bpi_ifp;
	uint32_t n = 0;
	for (struct bpf_if *bp = bpf_iflist; bp != nullptr; bp = bp->bpi_next) {
		if (bp->bpi_ifp != ifp)
			continue;
		if (dl->cdl_list != 0) {
			// Never past the room the caller gave.
			if (n >= dl->cdl_len)
				return ENOMEM;
			const uint32_t type = bp->bpi_link_type;
			const int error = copyout(&type, static_cast<uint32_t *>(uaddr_ptr(dl->cdl_list)) + n,
			    sizeof(type));
			if (error != 0)
				return error;
		}
		n++;
	}
	dl->cdl_len = n;
	return 0;
}

/* seconds x hz + microseconds / tick, refusing what would not fit or is not a time. */
int
bpf_set_timeout(struct bpf_descriptor *d, const struct capture_timeout *t)
{
	if (t->ct_sec < 0 || t->ct_usec < 0 || t->ct_usec >= 1000000)
		return EINVAL;
	int64_t ticks = (int64_t)t->ct_sec * hz + t->ct_usec / tick;
	if (ticks > 0x7fffffff)
		return EINVAL;
	if (ticks == 0 && (t->ct_sec != 0 || t->ct_usec != 0))
		ticks = 1;
	d->bpd_timeout = (u_int)ticks;
	return 0;
}

// ---- The file operations ----

int
bpf_read_file(struct file *fp, off_t *, struct uio *uio, struct ucred *, int)
{
	auto *d = static_cast<struct bpf_descriptor *>(fp->f_data);
	if (uio->uio_resid != (uint32_t)d->bpd_bufsize)
		return EINVAL;
	int s = splnet();
	if (d->bpd_state == BPF_WAITING)
		callout_stop(&d->bpd_timer);
	const bool timed_out = d->bpd_state == BPF_TIMED_OUT;
	d->bpd_state = BPF_IDLE;
	while (d->bpd_hold == nullptr) {
		if (fp->f_flags & FF_NONBLOCK) {
			if (d->bpd_store_len == 0) {
				splx(s);
				return EWOULDBLOCK;
			}
			bpf_rotate(d);
			break;
		}
		if ((d->bpd_immediate || timed_out) && d->bpd_store_len != 0) {
			bpf_rotate(d);
			break;
		}
		const int error = tsleep(d, BPF_WAKE_PRI | PCATCH, "bpf", (int)d->bpd_timeout);
		if (error == EWOULDBLOCK) {
			if (d->bpd_hold != nullptr)
				break;
			if (d->bpd_store_len == 0) {
				splx(s);
				return 0;
			}
			bpf_rotate(d);
			break;
		}
		if (error != 0) {
			splx(s);
			return error;
		}
	}
	caddr_t hold = d->bpd_hold;
	const int hold_len = d->bpd_hold_len;
	splx(s);
	// The capture path never touches the hold buffer: copy it without the priority raised.
	const int error = uiomove(hold, (size_t)hold_len, uio);
	s = splnet();
	// The copy may have slept: a reset by another thread may have freed the hold slot
	// already, and the buffer must not come back twice.
	if (d->bpd_hold == hold) {
		d->bpd_free = hold;
		d->bpd_hold = nullptr;
		d->bpd_hold_len = 0;
	}
	splx(s);
	return error;
}

int
bpf_write_file(struct file *fp, off_t *, struct uio *uio, struct ucred *, int)
{
	auto *d = static_cast<struct bpf_descriptor *>(fp->f_data);
	if (d->bpd_attach == nullptr)
		return ENXIO;
	if (uio->uio_resid == 0)
		return 0;
	union {
		struct sockaddr sa;
		uint8_t room[2 + 16 + 2];
	} dst;
	struct mbuf *m;
	int error = bpf_build_packet(uio, d->bpd_attach->bpi_link_type,
	    d->bpd_attach->bpi_ifp->if_stats.ifs_mtu, &m, &dst.sa, sizeof(dst));
	if (error != 0)
		return error;
	// Building may have slept: the interface may have gone meanwhile.
	if (d->bpd_attach == nullptr) {
		m_freem(m);
		return ENXIO;
	}
	struct ifnet *ifp = d->bpd_attach->bpi_ifp;
	if (d->bpd_header_complete)
		dst.sa.sa_family = AF_FULLHDR;
	SplGuard g(splsoftnet());
	return (*ifp->if_op_output)(ifp, m, &dst.sa, nullptr);
}

int
bpf_ioctl_file(struct file *fp, u_long cmd, void *data, struct proc *p)
{
	auto *d = static_cast<struct bpf_descriptor *>(fp->f_data);
	{
		SplGuard g(splnet());
		if (d->bpd_state == BPF_WAITING)
			callout_stop(&d->bpd_timer);
		d->bpd_state = BPF_IDLE;
	}
	auto *ip = static_cast<int *>(data);
	auto *up = static_cast<u_int *>(data);
	switch (cmd) {
	case BPFIOC_GET_BUFLEN:
		*ip = d->bpd_bufsize;
		return 0;
	case BPFIOC_SET_BUFLEN: {
		// Buffers left by a binding that went with its interface keep their size.
		if (d->bpd_attach != nullptr || d->bpd_store != nullptr)
			return EINVAL;
		int size = *ip;
		if (size > bpf_maxbufsize)
			size = bpf_maxbufsize;
		else if (size < BPF_MINBUFSIZE)
			size = BPF_MINBUFSIZE;
		*ip = size;
		d->bpd_bufsize = size;
		return 0;
	}
	case BPFIOC_SET_FILTER:
		return bpf_setf(d, static_cast<struct capture_program *>(data));
	case BPFIOC_FLUSH: {
		SplGuard g(splnet());
		bpf_reset_counts(d);
		return 0;
	}
	case BPFIOC_PROMISC: {
		if (d->bpd_attach == nullptr)
			return EINVAL;
		SplGuard g(splnet());
		int error = 0;
		if (!d->bpd_promisc) {
			error = ifpromisc(d->bpd_attach->bpi_ifp, 1);
			if (error == 0)
				d->bpd_promisc = 1;
		}
		return error;
	}
	case BPFIOC_GET_LINKTYPE:
		if (d->bpd_attach == nullptr)
			return EINVAL;
		*up = d->bpd_attach->bpi_link_type;
		return 0;
	case BPFIOC_GET_IF:
		if (d->bpd_attach == nullptr)
			return EINVAL;
		bpf_copy_ifname(d->bpd_attach->bpi_ifp, static_cast<struct if_request *>(data));
		return 0;
	case BPFIOC_SET_IF:
		return bpf_bind_name(d, static_cast<struct if_request *>(data));
	case BPFIOC_SET_TIMEOUT:
		return bpf_set_timeout(d, static_cast<struct capture_timeout *>(data));
	case BPFIOC_GET_TIMEOUT: {
		auto *t = static_cast<struct capture_timeout *>(data);
		t->ct_sec = (int32_t)(d->bpd_timeout / (u_int)hz);
		t->ct_usec = (int32_t)((d->bpd_timeout % (u_int)hz) * (u_int)tick);
		return 0;
	}
	case BPFIOC_GET_STATS_OLD: {
		auto *st = static_cast<struct capture_stat_old *>(data);
		st->cs_received = d->bpd_received;
		st->cs_dropped = d->bpd_dropped;
		return 0;
	}
	case BPFIOC_GET_STATS: {
		auto *st = static_cast<struct capture_stat *>(data);
		st->cs_received = d->bpd_received;
		st->cs_dropped = d->bpd_dropped;
		st->cs_captured = d->bpd_captured;
		return 0;
	}
	case BPFIOC_IMMEDIATE:
		d->bpd_immediate = (uint8_t)(*up & 0xff);
		return 0;
	case BPFIOC_VERSION: {
		auto *v = static_cast<struct capture_version *>(data);
		v->cv_major = CAPTURE_VERSION_MAJOR;
		v->cv_minor = CAPTURE_VERSION_MINOR;
		return 0;
	}
	case BPFIOC_GET_HDRCMPLT:
		*ip = d->bpd_header_complete;
		return 0;
	case BPFIOC_SET_HDRCMPLT:
		d->bpd_header_complete = *up != 0;
		return 0;
	case BPFIOC_SET_LINKTYPE:
		if (d->bpd_attach == nullptr)
			return EINVAL;
		return bpf_setdlt(d, *up);
	case BPFIOC_LINKTYPE_LIST:
		if (d->bpd_attach == nullptr)
			return EINVAL;
		return bpf_list_linktypes(d, static_cast<struct capture_dltlist *>(data));
	case BPFIOC_GET_SEESENT:
		*ip = d->bpd_see_sent;
		return 0;
	case BPFIOC_SET_SEESENT:
		d->bpd_see_sent = *ip;
		return 0;
	case FIONBIO:
		return 0;
	case FIOASYNC:
		d->bpd_async = *ip;
		return 0;
	case FIOSETOWN:
	case TIOCSPGRP:
		return fsetown(p, &d->bpd_owner, cmd, data);
	case FIOGETOWN:
	case TIOCGPGRP:
		return fgetown(p, d->bpd_owner, cmd, data);
	case FIONREAD: {
		SplGuard g(splnet());
		int n = d->bpd_store_len;
		if (d->bpd_hold != nullptr)
			n += d->bpd_hold_len;
		*ip = n;
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
bpf_poll_file(struct file *fp, int events, struct proc *p)
{
	auto *d = static_cast<struct bpf_descriptor *>(fp->f_data);
	int revents = events & POLLOUT;
	SplGuard g(splnet());
	if (events & (POLLIN | POLLRDNORM)) {
		if ((d->bpd_hold != nullptr && d->bpd_hold_len > 0) ||
		    (d->bpd_immediate && d->bpd_store_len > 0)) {
			revents |= events & (POLLIN | POLLRDNORM);
		} else if (d->bpd_state == BPF_TIMED_OUT) {
			// Readable: the next read returns what there is, or 0 bytes.
			if (d->bpd_store_len > 0)
				revents |= events & (POLLIN | POLLRDNORM);
			else
				revents |= POLLIN;
		} else {
			selrecord(p, &d->bpd_select);
			if (d->bpd_timeout > 0 && d->bpd_state == BPF_IDLE) {
				callout_reset(&d->bpd_timer, (int)d->bpd_timeout, bpf_timer_expired, d);
				d->bpd_state = BPF_WAITING;
			}
		}
	}
	return revents;
}

int
bpf_close_file(struct file *fp, struct proc *)
{
	auto *d = static_cast<struct bpf_descriptor *>(fp->f_data);
	{
		SplGuard g(splnet());
		if (d->bpd_state == BPF_WAITING)
			callout_stop(&d->bpd_timer);
		d->bpd_state = BPF_IDLE;
		if (d->bpd_attach != nullptr)
			bpf_detachd(d);
	}
	bpf_free_state(d);
	list_remove(d, &bpf_descriptor::bpd_list_link);
	free(d, M_DEVBUF);
	fp->f_data = nullptr;
	return 0;
}

void
bpf_kq_detach(struct knote *kn)
{
	auto *d = static_cast<struct bpf_descriptor *>(kn->kn_hook);
	SplGuard g(splnet());
	klist_remove(&d->bpd_select.sel_klist, kn);
}

int
bpf_kq_event(struct knote *kn, long)
{
	auto *d = static_cast<struct bpf_descriptor *>(kn->kn_hook);
	kn->kn_kevent.data = d->bpd_hold_len;
	if (d->bpd_immediate)
		kn->kn_kevent.data += d->bpd_store_len;
	return kn->kn_kevent.data > 0;
}

const struct filtops bpf_read_filtops = {1, nullptr, bpf_kq_detach, bpf_kq_event};

int
bpf_kqfilter_file(struct file *fp, struct knote *kn)
{
	auto *d = static_cast<struct bpf_descriptor *>(fp->f_data);
	if (kn->kn_kevent.filter != EVFILT_READ)
		return 1;
	kn->kn_filtops = &bpf_read_filtops;
	kn->kn_hook = d;
	SplGuard g(splnet());
	klist_insert(&d->bpd_select.sel_klist, kn);
	return 0;
}

const struct fileops bpf_fileops = {
	bpf_read_file, bpf_write_file, bpf_ioctl_file, fnullop_fcntl, bpf_poll_file,
	fbadop_stat, bpf_close_file, bpf_kqfilter_file,
};

int
bpfopen(dev_t, int flag, int, struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct file *fp;
	int fd;
	int error = falloc(p, &fp, &fd);
	if (error != 0)
		return error;
	auto *d = static_cast<struct bpf_descriptor *>(
	    malloc(sizeof(struct bpf_descriptor), M_DEVBUF, M_WAITOK | M_ZEROED));
	d->bpd_bufsize = bpf_bufsize;
	d->bpd_see_sent = 1;
	callout_init(&d->bpd_timer);
	list_insert_head(&bpf_list, d, &bpf_descriptor::bpd_list_link);
	return fdclone(p, fp, fd, flag, &bpf_fileops, d);
}

int
bpf_maxbufsize_handler(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int value = bpf_maxbufsize;
	node.sysctl_data = &value;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (value < BPF_MINBUFSIZE || value > BPF_MAXBUFSIZE_LIMIT)
		return EINVAL;
	bpf_maxbufsize = value;
	return 0;
}

} // namespace

const struct cdevsw bpf_cdevsw = {
	bpfopen, enodev, enodev, enodev, enodev, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_OTHER,
};

// ---- For drivers and link layers ----

void
bpfattach(struct ifnet *ifp, u_int dlt, u_int hdrlen)
{
	bpfattach2(ifp, dlt, hdrlen, &ifp->if_capture);
}

void
bpfattach2(struct ifnet *ifp, u_int dlt, u_int hdrlen, void **driverp)
{
	auto *bp = static_cast<struct bpf_if *>(malloc(sizeof(struct bpf_if), M_DEVBUF,
	    M_NOSLEEP | M_ZEROED));
	if (bp == nullptr)
		panic("bpfattach");
	bp->bpi_descriptors = nullptr;
	bp->bpi_driver_ptr = driverp;
	bp->bpi_ifp = ifp;
	bp->bpi_link_type = dlt;
	// The network header behind the link header lands on a 4-byte boundary.
	bp->bpi_header_len = (u_int)round4((int)(hdrlen + CAPTURE_HDRLEN)) - hdrlen;
	bp->bpi_next = bpf_iflist;
	bpf_iflist = bp;
	*driverp = nullptr;
}

void
bpfdetach(struct ifnet *ifp)
{
	for (struct bpf_if *bp = bpf_iflist; bp != nullptr; bp = bp->bpi_next) {
		if (bp->bpi_ifp != ifp)
			continue;
		while (bp->bpi_descriptors != nullptr) {
			struct bpf_descriptor *d = bp->bpi_descriptors;
			SplGuard g(splnet());
			// The interface is going: its promiscuous count goes with it.
			d->bpd_promisc = 0;
			bpf_detachd(d);
		}
	}
	struct bpf_if **pp = &bpf_iflist;
	while (*pp != nullptr) {
		struct bpf_if *bp = *pp;
		if (bp->bpi_ifp == ifp) {
			*pp = bp->bpi_next;
			free(bp, M_DEVBUF);
		} else {
			pp = &bp->bpi_next;
		}
	}
}

void
bpf_change_type(struct ifnet *ifp, u_int dlt, u_int hdrlen)
{
	struct bpf_if *bp;
	for (bp = bpf_iflist; bp != nullptr; bp = bp->bpi_next)
		if (bp->bpi_ifp == ifp && bp->bpi_driver_ptr == &ifp->if_capture)
			break;
	if (bp == nullptr)
		panic("bpf_change_type");
	bp->bpi_link_type = dlt;
	bp->bpi_header_len = (u_int)round4((int)(hdrlen + CAPTURE_HDRLEN)) - hdrlen;
}

void
bpf_tap(void *arg, u_char *pkt, u_int pktlen)
{
	bpf_deliver(static_cast<struct bpf_if *>(arg), pkt, pktlen, false, false);
}

void
bpf_mtap(void *arg, struct mbuf *m)
{
	auto *bp = static_cast<struct bpf_if *>(arg);
	const bool hdr = (m->m_flags & M_PKTHDR) != 0;
	const u_int pktlen = hdr ? (u_int)m->m_pkthdr.len : chain_length(m);
	const bool sent = !hdr || m->m_pkthdr.rcvif == nullptr;
	if (m->m_next == nullptr && (u_int)m->m_len >= pktlen)
		bpf_deliver(bp, reinterpret_cast<const u_char *>(m->m_data), pktlen, false, sent);
	else
		bpf_deliver(bp, reinterpret_cast<const u_char *>(m), pktlen, true, sent);
}

void
bpf_mtap2(void *arg, void *data, u_int dlen, struct mbuf *m)
{
	bpf_mtap_behind(arg, data, dlen, m);
}

void
bpf_mtap_af(void *arg, uint32_t af, struct mbuf *m)
{
	bpf_mtap_behind(arg, &af, sizeof(af), m);
}

void
bpf_mtap_et(void *arg, uint16_t et, struct mbuf *m)
{
	u_char eh[14];
	memset(eh, 0, 12);
	memcpy(eh + 12, &et, sizeof(et));
	bpf_mtap_behind(arg, eh, sizeof(eh), m);
}

void
bpf_mtap_sl_in(void *arg, u_char *chdr, struct mbuf **m)
{
	struct mbuf *n = *m;
	if (m_leadingspace(n) >= SLIP_CAPTURE_HDRLEN) {
		n->m_data -= SLIP_CAPTURE_HDRLEN;
		n->m_len += SLIP_CAPTURE_HDRLEN;
	} else {
		n = m_prepend(n, SLIP_CAPTURE_HDRLEN, M_DONTWAIT);
		*m = n;
		if (n == nullptr)
			return;
	}
	if (n->m_flags & M_PKTHDR)
		n->m_pkthdr.len += SLIP_CAPTURE_HDRLEN;
	u_char *hp = reinterpret_cast<u_char *>(n->m_data);
	hp[0] = SLIP_CAPTURE_DIR_IN;
	memcpy(hp + 1, chdr, SLIP_CAPTURE_HDRLEN - 1);
	{
		SplGuard g(splnet());
		bpf_mtap(arg, n);
	}
	m_adj(n, SLIP_CAPTURE_HDRLEN);
}

void
bpf_mtap_sl_out(void *arg, u_char *chdr, struct mbuf *m)
{
	u_char hdr[SLIP_CAPTURE_HDRLEN];
	hdr[0] = SLIP_CAPTURE_DIR_OUT;
	memcpy(hdr + 1, chdr, SLIP_CAPTURE_HDRLEN - 1);
	{
		SplGuard g(splnet());
		bpf_mtap_behind(arg, hdr, sizeof(hdr), m);
	}
	m_freem(m);
}

// ---- For the device ----

void
bpfilterattach(int)
{
	list_init(&bpf_list);
}

int
bpf_setf(struct bpf_descriptor *d, const struct capture_program *fp)
{
	struct capture_insn *old;
	if (fp->cp_insns == 0) {
		if (fp->cp_len != 0)
			return EINVAL;
		{
			SplGuard g(splnet());
			old = d->bpd_program;
			d->bpd_program = nullptr;
			bpf_reset_counts(d);
		}
		if (old != nullptr)
			free(old, M_DEVBUF);
		return 0;
	}
	if (fp->cp_len == 0 || fp->cp_len > BPF_MAXINSNS)
		return EINVAL;
	const size_t size = fp->cp_len * sizeof(struct capture_insn);
	auto *prog = static_cast<struct capture_insn *>(malloc(size, M_DEVBUF, M_WAITOK));
	if (copyin(uaddr_ptr(fp->cp_insns), prog, size) != 0 ||
	    !bpf_validate(prog, (int)fp->cp_len)) {
		free(prog, M_DEVBUF);
		return EINVAL;
	}
	{
		SplGuard g(splnet());
		old = d->bpd_program;	/* found again: the copy may have slept */
		d->bpd_program = prog;
		bpf_reset_counts(d);
	}
	if (old != nullptr)
		free(old, M_DEVBUF);
	return 0;
}

void
bpf_copy_ifname(struct ifnet *ifp, struct if_request *ifr)
{
	memset(ifr->ifr_name, 0, sizeof(ifr->ifr_name));
	strlcpy(ifr->ifr_name, ifp->if_fullname, sizeof(ifr->ifr_name));
}

SYSCTL_SETUP(bpf_sysctl_setup, "sysctl net.bpf subtree setup")
{
	const struct sysctlnode *node = nullptr;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "bpf",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_CREATE, CTL_EOL);
	if (node == nullptr)
		return;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxbufsize", nullptr, bpf_maxbufsize_handler, 0, &bpf_maxbufsize, 0,
	    CTL_NET, node->sysctl_num, CTL_CREATE, CTL_EOL);
}

KERNEL_END
