// The PPP unit's network half: unit numbers, the queues and the protocol mapping on
// output, header compression, the input demultiplexing to IPv4, IPv6 or the daemon, and
// the daemon's and the socket layer's requests with the CCP compressor hooks.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/ttycom.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "net/if.h"
#include "net/if_ppp.h"
#include "net/slcompress.h"

// Moves PPP frames between the network stack, a line driver and the PPP daemon. Outgoing packets
// get a four-byte header in pppoutput() and wait in a queue; pppintr() calls the line's start
// hook, and ppp_dequeue() hands out each frame after compression. Received frames enter through
// ppppktin(), wait in raw_queue and are decoded by pppintr(), which passes them to IPv4, IPv6 or
// the daemon's queue. The daemon steers this through pppioctl(), setting the flags, the mode of
// each network protocol and the compressors. A unit must come from pppalloc() before a line uses
// it, and pppdealloc() ends it.
KERNEL_BEGIN

ListHead<ppp_softc> ppp_softc_list;
// Filled from the front: the search in PPPIOCSCOMPRESS stops at the first null slot.
struct ppp_compressor *ppp_compressors[PPP_COMPRESSORS];

namespace {

int ppp_clone_create(struct if_cloner *ifc, int unit);

// A raw-queue drop to be reported with the next frame (a kernel bit of `flags`).
constexpr uint32_t PPPF_RAWQ_LOST = 0x00000100;

int32_t
now_seconds()
{
	// The clock interrupt updates the time, so it is read with interrupts blocked.
	SplGuard g(splhigh());
	return (int32_t)time.tv_sec;
}

// Reads bytes 2 and 3 of the header, high byte first: 00 21 gives 0x0021. The caller must have
// four contiguous bytes.
uint16_t
ppp_proto(const u_char *h)
{
	return (uint16_t)(h[2] << 8 | h[3]);
}

void
ifq_purge(struct ifq *q)
{
	for (struct mbuf *m; (m = ifq_dequeue(q)) != nullptr;)
		m_freem(m);
}

void
log_packet(struct ppp_softc *sc, struct mbuf *m, const char *fmt, int len)
{
	printf(fmt, sc->interface.if_fullname, len);
	ppp_dump_chain(sc, m);
}

}  // namespace

struct if_cloner ppp_cloner = {{nullptr, nullptr}, "ppp", 3, ppp_clone_create, ppp_unit_destroy};

void
pppattach(int)
{
	// Must precede the cloner's attachment, since creating a unit walks this list.
	list_init(&ppp_softc_list);
	if_clone_attach(&ppp_cloner);
}

namespace {

int
ppp_clone_create(struct if_cloner *ifc, int unit)
{
	// With an explicit unit, a null result has one cause: the number is taken.
	return ppp_unit_make(ifc->clone_prefix, unit) != nullptr ? 0 : EEXIST;
}

}  // namespace

struct ppp_softc *
ppp_unit_make(const char *name, int unit)
{
	// This may sleep, so it is done before the search; the place found then still holds at the
	// insertion.
	auto *sc = static_cast<struct ppp_softc *>(malloc(sizeof(struct ppp_softc), M_DEVBUF,
	    M_WAITOK | M_ZEROED));
	// The list is sorted by unit: find the place (and the number, for an automatic one).
	struct ppp_softc *prev = nullptr, *sci = list_first(&ppp_softc_list);
	// Picks the lowest free number. With units 0, 1 and 3 in the list, i reaches 2 at unit 3 and
	// the loop stops there with prev at unit 1.
	if (unit == -1) {
		int i = 0;
		for (; sci != nullptr; prev = sci, sci = list_next(sci, &ppp_softc::list_link)) {
			if (i < sci->unit)
				break;
			// In a sorted list without duplicates i cannot pass the unit it is compared with; if
			// it does, the list is corrupt.
			if (i != sci->unit)
				panic("i == sci->unit");
			i++;
		}
		unit = i;
	} else {
		for (; sci != nullptr; prev = sci, sci = list_next(sci, &ppp_softc::list_link)) {
			if (unit < sci->unit)
				break;
			// The number is in use: the new softc has not been linked yet, so it can simply be
			// freed.
			if (unit == sci->unit) {
				free(sc, M_DEVBUF);
				return nullptr;
			}
		}
	}
	if (prev == nullptr)
		list_insert_head(&ppp_softc_list, sc, &ppp_softc::list_link);
	else
		list_insert_after(prev, sc, &ppp_softc::list_link);

	struct ifnet *ifp = &sc->interface;
	sc->unit = unit;
	snprintf(ifp->if_fullname, sizeof(ifp->if_fullname), "%s%d", name, unit);
	ifp->if_driver_softc = sc;
	ifp->if_stats.ifs_mtu = PPP_MTU;
	ifp->if_status_flags = IFFL_POINTTOPOINT | IFFL_MULTICAST;
	ifp->if_stats.ifs_type = IFT_PPP;
	ifp->if_stats.ifs_hdrlen = PPP_HDRLEN;
	ifp->if_link_type = 0;
	ifp->if_op_output = pppoutput;
	ifp->if_op_ioctl = ppp_ifioctl;
	ifp->if_sendq.ifq_limit = PPP_QLEN;
	sc->raw_queue.ifq_limit = PPP_QLEN;
	sc->daemon_queue.ifq_limit = PPP_QLEN;
	sc->fast_queue.ifq_limit = PPP_QLEN;
	// An empty held queue has its tail pointing at its own head; left null, the first append in
	// pppoutput() would write through a null pointer.
	sc->np_queue_tail = &sc->np_queue;
	sc->mru = PPP_MTU;
	callout_init(&sc->timer);
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpfattach(ifp, 0, 0);
	return sc;
}

int
ppp_unit_destroy(struct ifnet *ifp)
{
	auto *sc = static_cast<struct ppp_softc *>(ifp->if_driver_softc);
	// A unit still attached to a line cannot be destroyed. pppdealloc() clears the line before it
	// comes here.
	if (sc->line != nullptr)
		return EBUSY;
	list_remove(sc, &ppp_softc::list_link);
	bpfdetach(ifp);
	if_detach(ifp);
	free(sc, M_DEVBUF);
	return 0;
}

struct ppp_softc *
pppalloc(pid_t pid)
{
	struct ppp_softc *sc = nullptr;
	// A unit that this process marked with PPPIOCXFERUNIT is handed over as it stands, with its
	// flags, queues and compression state; none of the resets below apply. The mark works once.
	for (struct ppp_softc *s = list_first(&ppp_softc_list); s != nullptr;
	    s = list_next(s, &ppp_softc::list_link))
		if (s->transfer_pid == pid) {
			s->transfer_pid = 0;
			return s;
		}
	// Otherwise the first unit without a line is reused, and a new one is made only when there is
	// none.
	for (struct ppp_softc *s = list_first(&ppp_softc_list); s != nullptr;
	    s = list_next(s, &ppp_softc::list_link))
		if (s->line == nullptr) {
			sc = s;
			break;
		}
	if (sc == nullptr && (sc = ppp_unit_make(ppp_cloner.clone_prefix, -1)) == nullptr)
		return nullptr;
	sc->soft_intr = softintr_establish(IPL_SOFTNET, pppintr, sc);
	if (sc->soft_intr == nullptr) {
		printf("%s: unable to establish softintr\n", sc->interface.if_fullname);
		return nullptr;
	}
	sc->flags = 0;
	sc->mru = PPP_MTU;
	sc->relinquish_hook = nullptr;
	memset(&sc->stats, 0, sizeof(sc->stats));
	// May fail without sleeping. The unit then runs without header compression, and users of
	// sc->vj test it for null.
	sc->vj = static_cast<struct slcompress *>(malloc(sizeof(struct slcompress), M_DEVBUF,
	    M_NOSLEEP));
	if (sc->vj != nullptr)
		sl_compress_init(sc->vj);
	sc->tx_state = sc->rx_state = nullptr;
	// Network packets are refused with ENETDOWN until the daemon sets another mode with
	// PPPIOCSNPMODE.
	for (int i = 0; i < NUM_NP; i++)
		sc->np_mode[i] = NPM_ERROR;
	sc->np_queue = nullptr;
	sc->np_queue_tail = &sc->np_queue;
	sc->last_sent = sc->last_recv = now_seconds();
	return sc;
}

// Undoes pppalloc() and ends by destroying the unit, which frees sc; the caller must not use the
// pointer afterwards.
void
pppdealloc(struct ppp_softc *sc)
{
	struct ifnet *ifp = &sc->interface;
	// The soft interrupt goes first, so pppintr() cannot run on queues that are being emptied. A
	// null soft_intr also stops ppp_restart() and ppppktin() from posting it.
	if (sc->soft_intr != nullptr) {
		softintr_disestablish(sc->soft_intr);
		sc->soft_intr = nullptr;
	}
	{
		SplGuard g(splnet());
		if_down(ifp);
		ifp->if_status_flags &= ~(IFFL_UP | IFFL_RUNNING);
	}
	// Without this ppp_unit_destroy() would return EBUSY and keep the unit.
	sc->line = nullptr;
	sc->transfer_pid = 0;
	ifq_purge(&sc->raw_queue);
	ifq_purge(&sc->daemon_queue);
	ifq_purge(&sc->fast_queue);
	ifq_purge(&ifp->if_sendq);
	while (sc->np_queue != nullptr) {
		// Held packets are linked by m_nextpkt, so the next one is taken before this one is freed.
		struct mbuf *m = sc->np_queue;
		sc->np_queue = m->m_nextpkt;
		m_freem(m);
	}
	sc->np_queue_tail = &sc->np_queue;
	ppp_ccp_release(sc);
	if (sc->vj != nullptr) {
		free(sc->vj, M_DEVBUF);
		sc->vj = nullptr;
	}
	(void)ppp_unit_destroy(ifp);
}

int
pppoutput(struct ifnet *ifp, struct mbuf *m0, const struct sockaddr *dst, struct rtentry *)
{
	auto *sc = static_cast<struct ppp_softc *>(ifp->if_driver_softc);
	// An AF_UNSPEC frame carries a ready-made header and may go out before the interface is up, as
	// link negotiation needs; IFFL_RUNNING is required for it too.
	if (sc->line == nullptr || (ifp->if_status_flags & IFFL_RUNNING) == 0 ||
	    ((ifp->if_status_flags & IFFL_UP) == 0 && dst->sa_family != AF_UNSPEC)) {
		m_freem(m0);
		return ENETDOWN;
	}
	m0->m_flags &= ~MB_PPP_INTERACTIVE;
	u_char addr, ctl;
	uint16_t proto;
	int mode;
	switch (dst->sa_family) {
	case AF_INET: {
		addr = PPP_ALLSTATIONS;
		ctl = PPP_UI;
		proto = PPP_IP;
		mode = sc->np_mode[NP_IP];
		u_char tos = 0;
		// The type-of-service byte is read only if it lies in the first buffer; otherwise the
		// packet takes the normal queue. Bit 0x10 selects the fast queue.
		if (m0->m_len >= 2)
			tos = reinterpret_cast<u_char *>(m0->m_data)[1];
		if (tos & 0x10)
			m0->m_flags |= MB_PPP_INTERACTIVE;
		break;
	}
	case AF_INET6:
		addr = PPP_ALLSTATIONS;
		ctl = PPP_UI;
		proto = PPP_IPV6;
		mode = sc->np_mode[NP_IPV6];
		break;
	case AF_UNSPEC: {
		// The caller supplies address, control and protocol in sa_data, and the frame is sent
		// whatever the protocol modes say.
		const u_char *d = reinterpret_cast<const u_char *>(dst->sa_data);
		addr = d[0];
		ctl = d[1];
		proto = ppp_proto(d);
		mode = NPM_PASS;
		break;
	}
	default:
		printf("%s: af%d not supported\n", ifp->if_fullname, dst->sa_family);
		m_freem(m0);
		return EAFNOSUPPORT;
	}
	// Both modes discard the packet, but NPM_ERROR tells the sender and NPM_DROP reports success.
	if (mode == NPM_ERROR) {
		m_freem(m0);
		return ENETDOWN;
	}
	if (mode == NPM_DROP) {
		m_freem(m0);
		return 0;
	}

	// Uses the free space in front of the data when the header fits there; otherwise m_prepend()
	// puts another buffer in front, and the header may then be alone in the first one.
	if ((m0->m_flags & M_PKTHDR) && m_leadingspace(m0) >= PPP_HDRLEN) {
		m0->m_data -= PPP_HDRLEN;
		m0->m_len += PPP_HDRLEN;
		m0->m_pkthdr.len += PPP_HDRLEN;
	} else {
		m0 = m_prepend(m0, PPP_HDRLEN, M_DONTWAIT);
		if (m0 == nullptr)
			return ENOBUFS;
		if (m0->m_flags & M_PKTHDR)
			m0->m_pkthdr.len += PPP_HDRLEN;
	}
	u_char *h = reinterpret_cast<u_char *>(m0->m_data);
	h[0] = addr;
	h[1] = ctl;
	h[2] = (u_char)(proto >> 8);
	h[3] = (u_char)proto;

	// Counted before queueing, because afterwards the frame may already have been taken and freed.
	int len = 0;
	if (m0->m_flags & M_PKTHDR)
		len = m0->m_pkthdr.len;
	else
		for (struct mbuf *m = m0; m != nullptr; m = m->m_next)
			len += m->m_len;
	if (sc->flags & PPPF_LOG_OUT) {
		printf("%s output: ", ifp->if_fullname);
		ppp_dump_chain(sc, m0);
	}
	// Protocols from 0x8000 up do not count as traffic for the idle times: 0x0021 resets the
	// timer, 0xc021 does not.
	if ((proto & 0x8000) == 0)
		sc->last_sent = now_seconds();
	if (ifp->if_capture != nullptr)
		bpf_mtap(ifp->if_capture, m0);

	{
		SplGuard g(splnet());
		// The packet is held, header included, until ppp_requeue_held() sees another mode. Nothing
		// is restarted, since nothing can be sent yet.
		if (mode == NPM_QUEUE) {
			m0->m_nextpkt = nullptr;
			*sc->np_queue_tail = m0;
			sc->np_queue_tail = &m0->m_nextpkt;
		} else {
			struct ifq *q = (m0->m_flags & MB_PPP_INTERACTIVE) ? &sc->fast_queue :
			    &ifp->if_sendq;
			if (ifq_full(q)) {
				ifq_drop(q, m0);
				if (q == &ifp->if_sendq) {
					ifp->if_stats.ifs_out_errors++;
					sc->stats.errors_out++;
				}
				return ENOBUFS;
			}
			ifq_enqueue(q, m0);
			ppp_restart(sc);
		}
	}
	ifp->if_stats.ifs_out_packets++;
	ifp->if_stats.ifs_out_bytes += (uint64_t)len;
	return 0;
}

// Gives the line driver its next frame, or null when there is none. The order of the steps
// matters: TCP header compression needs the plain IP packet, packet compression needs the full
// four-byte header, and shortening that header comes last.
struct mbuf *
ppp_dequeue(struct ppp_softc *sc)
{
	struct mbuf *m;
	{
		SplGuard g(splnet());
		// The fast queue is emptied before the normal one gets a turn.
		m = ifq_dequeue(&sc->fast_queue);
		if (m == nullptr)
			m = ifq_dequeue(&sc->interface.if_sendq);
	}
	if (m == nullptr)
		return nullptr;
	sc->stats.packets_out++;

	u_char *cp = reinterpret_cast<u_char *>(m->m_data);
	u_char address = cp[0], control = cp[1];
	uint16_t protocol = ppp_proto(cp);

	if (protocol == PPP_IP && (sc->flags & PPPF_VJ_COMP) && sc->vj != nullptr) {
		struct mbuf *mp = m;
		u_char *ip = cp + PPP_HDRLEN;
		// When the first buffer holds just the PPP header, the IP header starts in the next one.
		if (m->m_len <= PPP_HDRLEN) {
			mp = m->m_next;
			ip = mp != nullptr ? reinterpret_cast<u_char *>(mp->m_data) : nullptr;
		}
		// Needs 20 contiguous bytes of IPv4 header, whose byte 9 is the protocol; 6 is TCP.
		if (ip != nullptr && mp->m_len - (ip - reinterpret_cast<u_char *>(mp->m_data)) >= 20 &&
		    ip[9] == 6) {
			// The compressor works on the first buffer holding the IPv4 header.
			if (mp == m) {
				// The PPP header is hidden so that the buffer starts at the IP header, as the
				// compressor expects, and is uncovered again after the call.
				m->m_data += PPP_HDRLEN;
				m->m_len -= PPP_HDRLEN;
			}
			u_int type = sl_compress_tcp(mp, reinterpret_cast<struct ip *>(ip), sc->vj,
			    (sc->flags & PPPF_VJ_NO_CID) == 0);
			if (mp == m) {
				m->m_data -= PPP_HDRLEN;
				m->m_len += PPP_HDRLEN;
			}
			// Compression can shorten the first buffer, so the packet length is summed again.
			if (m->m_flags & M_PKTHDR) {
				int len = 0;
				for (struct mbuf *n = m; n != nullptr; n = n->m_next)
					len += n->m_len;
				m->m_pkthdr.len = len;
			}
			if (type == VJ_TYPE_UNCOMPRESSED_TCP) {
				protocol = PPP_VJC_UNCOMP;
			} else if (type == VJ_TYPE_COMPRESSED_TCP) {
				protocol = PPP_VJC_COMP;
				// The compressed header starts further in, so the bytes in front of it are no
				// longer the PPP header and it is written anew. An uncompressed type leaves it in
				// place and needs only the low protocol byte.
				cp = reinterpret_cast<u_char *>(m->m_data);
				cp[0] = address;
				cp[1] = control;
				cp[2] = 0;
			}
			cp = reinterpret_cast<u_char *>(m->m_data);
			cp[3] = (u_char)protocol;
		}
	}

	// Looks at the frame before it leaves, so an acknowledgement being sent switches the
	// compressor on in time for the frames after it.
	if (protocol == PPP_CCP)
		ppp_ccp_watch(sc, m, 0);

	// Frames of the two negotiation protocols are kept out of packet compression.
	if (protocol != PPP_LCP && protocol != PPP_CCP && sc->tx_state != nullptr &&
	    (sc->flags & PPPF_COMP_RUN)) {
		// If the compressor leaves this null, the original frame is sent.
		struct mbuf *mcomp = nullptr;
		int len = 0;
		for (struct mbuf *mp = m; mp != nullptr; mp = mp->m_next)
			len += mp->m_len;
		(void)sc->tx_compressor->tx_compress(sc->tx_state, &mcomp, m, len,
		    (int)sc->interface.if_stats.ifs_mtu + PPP_HDRLEN);
		if (mcomp != nullptr) {
			// The compressed copy is used only once CCP is up; until then it is thrown away and
			// the original goes out.
			if (sc->flags & PPPF_CCP_UP) {
				m_freem(m);
				m = mcomp;
				cp = reinterpret_cast<u_char *>(m->m_data);
				protocol = ppp_proto(cp);
			} else {
				m_freem(mcomp);
			}
		}
	}

	cp = reinterpret_cast<u_char *>(m->m_data);
	// Drops the constant address and control bytes. LCP frames keep them in any case.
	if ((sc->flags & PPPF_ADDR_COMP) && cp[0] == PPP_ALLSTATIONS && cp[1] == PPP_UI &&
	    protocol != 0x00ff && protocol != PPP_LCP) {
		m->m_data += 2;
		m->m_len -= 2;
		if (m->m_flags & M_PKTHDR)
			m->m_pkthdr.len -= 2;
	}
	// A protocol below 0xff has a zero high byte that can be left out. After address compression,
	// 00 21 simply becomes 21.
	if ((sc->flags & PPPF_PROTO_COMP) && protocol < 0xff) {
		cp = reinterpret_cast<u_char *>(m->m_data);
		// With the address still present, ff 03 00 21 is rewritten to ff ff 03 21, and skipping
		// the first byte leaves ff 03 21.
		if (cp[0] == PPP_ALLSTATIONS && m->m_len >= PPP_HDRLEN && cp[1] == PPP_UI &&
		    cp[2] == 0) {
			// Address and control move up over the protocol's high byte.
			cp[2] = cp[1];
			cp[1] = cp[0];
		}
		m->m_data += 1;
		m->m_len -= 1;
		if (m->m_flags & M_PKTHDR)
			m->m_pkthdr.len -= 1;
	}
	return m;
}

// Says that the line can take more: the busy flag is cleared, and pppintr(), once posted, sets it
// again and calls the start hook if there is something to send.
void
ppp_restart(struct ppp_softc *sc)
{
	SplGuard g(splhigh());
	sc->flags &= ~PPPF_OUT_BUSY;
	if (sc->soft_intr != nullptr)
		softintr_post(sc->soft_intr);
}

void
ppppktin(struct ppp_softc *sc, struct mbuf *m, int lost)
{
	SplGuard g(splhigh());
	// A drop noted by an earlier call is charged to this frame, then forgotten; if this frame is
	// dropped as well, the flag is set again below.
	if (sc->flags & PPPF_RAWQ_LOST) {
		lost = 1;
		sc->flags &= ~PPPF_RAWQ_LOST;
	}
	if (lost)
		m->m_flags |= MB_PPP_LOST;
	// A peer can send faster than the soft interrupt drains: the queue has a limit, and
	// the frame after a drop carries the loss mark.
	if (ifq_full(&sc->raw_queue)) {
		ifq_drop(&sc->raw_queue, m);
		sc->interface.if_stats.ifs_in_errors++;
		sc->stats.errors_in++;
		sc->flags |= PPPF_RAWQ_LOST;
		return;
	}
	ifq_enqueue(&sc->raw_queue, m);
	if (sc->soft_intr != nullptr)
		softintr_post(sc->soft_intr);
}

namespace {

// Consumes m on every path. Failures that still own the frame go to "bad", which frees it; those
// that have lost it go to "dropped", which only counts.
void
ppp_input_frame(struct ppp_softc *sc, struct mbuf *m)
{
	struct ifnet *ifp = &sc->interface;
	int ilen = 0;
	uint16_t proto;
	struct ifq *inq = nullptr;
	int isr = -1;
	u_char *cp;

	sc->stats.packets_in++;
	if (sc->flags & PPPF_LOG_IN) {
		for (struct mbuf *mp = m; mp != nullptr; mp = mp->m_next)
			ilen += mp->m_len;
		log_packet(sc, m, "%s: got %d bytes\n", ilen);
	}
	// After a loss the saved TCP/IP headers may be stale. The flag is acted on further down,
	// before any header is rebuilt.
	if (m->m_flags & MB_PPP_LOST) {
		m->m_flags &= ~MB_PPP_LOST;
		SplGuard g(splhigh());
		sc->flags |= PPPF_VJ_RESET;
	}
	// m_pullup() frees the chain when it fails, so this path must not free it again.
	if (m->m_len < PPP_HDRLEN && (m = m_pullup(m, PPP_HDRLEN)) == nullptr)
		goto dropped;
	cp = reinterpret_cast<u_char *>(m->m_data);
	proto = ppp_proto(cp);

	// Once an error flag is set, compressed frames are no longer decoded: they keep their protocol
	// number and end in the daemon's queue.
	if (proto == PPP_COMP && sc->rx_state != nullptr && (sc->flags & PPPF_DECOMP_RUN) &&
	    (sc->flags & (PPPF_DECOMP_ERROR | PPPF_DECOMP_FATAL)) == 0) {
		struct mbuf *dmp = nullptr;
		int rv = sc->rx_compressor->rx_decompress(sc->rx_state, m, &dmp);
		if (rv == 0) {
			m_freem(m);
			// Success without an output frame means there is nothing to deliver.
			if (dmp == nullptr)
				return;
			m = dmp;
			cp = reinterpret_cast<u_char *>(m->m_data);
			proto = ppp_proto(cp);
		} else {
			if (sc->flags & PPPF_DEBUG)
				printf("%s: decompress failed %d\n", ifp->if_fullname, rv);
			SplGuard g(splhigh());
			// A result of 1 is an error that a later reset-ack clears; any other failure sets the
			// fatal flag, which a reset-ack leaves set.
			sc->flags |= PPPF_VJ_RESET | (rv == 1 ? PPPF_DECOMP_ERROR : PPPF_DECOMP_FATAL);
		}
	} else {
		// The decompressor also sees frames that came uncompressed, so that its history stays in
		// step with the sender's.
		if (sc->rx_state != nullptr && (sc->flags & PPPF_DECOMP_RUN))
			sc->rx_compressor->rx_incompressible(sc->rx_state, m);
		if (proto == PPP_CCP)
			ppp_ccp_watch(sc, m, 1);
	}

	ilen = 0;
	for (struct mbuf *mp = m; mp != nullptr; mp = mp->m_next)
		ilen += mp->m_len;

	// The error type makes the header decompressor discard compressed packets until it has seen a
	// connection's full header again.
	if (sc->flags & PPPF_VJ_RESET) {
		if (sc->vj != nullptr) {
			u_char *none = nullptr;
			(void)sl_uncompress_tcp(&none, 0, VJ_TYPE_ERROR, sc->vj);
		}
		SplGuard g(splhigh());
		sc->flags &= ~PPPF_VJ_RESET;
	}

	if (proto == PPP_VJC_COMP) {
		if ((sc->flags & PPPF_REJECT_VJ) || sc->vj == nullptr)
			goto bad;
		u_char *iphdr;
		u_int hlen;
		// Returns the number of compressed bytes used; the rebuilt header is found at iphdr with
		// length hlen.
		int xlen = sl_uncompress_tcp_core(cp + PPP_HDRLEN, m->m_len - PPP_HDRLEN,
		    ilen - PPP_HDRLEN, VJ_TYPE_COMPRESSED_TCP, sc->vj, &iphdr, &hlen);
		if (xlen <= 0) {
			if (sc->flags & PPPF_DEBUG)
				printf("%s: VJ uncompress failed on type comp\n", ifp->if_fullname);
			goto bad;
		}
		struct mbuf *mp = m_gethdr(M_DONTWAIT, MT_DATA);
		if (mp == nullptr)
			goto bad;
		// The rebuilt header and the PPP header must share one buffer, so a cluster is attached
		// when a plain buffer is too small.
		if (hlen + PPP_HDRLEN > MHLEN) {
			m_clget(mp, M_DONTWAIT);
			if ((mp->m_flags & MB_EXTERNAL) == 0) {
				m_freem(mp);
				goto bad;
			}
		}
		u_char *np = reinterpret_cast<u_char *>(mp->m_data);
		np[0] = cp[0];
		np[1] = cp[1];
		np[2] = 0;
		np[3] = PPP_IP;
		proto = PPP_IP;
		memcpy(np + PPP_HDRLEN, iphdr, hlen);
		mp->m_len = (int)hlen + PPP_HDRLEN;
		// The rest of the frame behind the rebuilt header.
		m->m_data += PPP_HDRLEN + xlen;
		// From here m holds only what followed the compressed header.
		m->m_len -= PPP_HDRLEN + xlen;
		// A small remainder is copied behind the header. m_free() releases that one buffer and
		// returns the rest of the chain, which is linked on.
		if (m->m_len <= m_trailingspace(mp)) {
			memcpy(mp->m_data + mp->m_len, m->m_data, m->m_len);
			mp->m_len += m->m_len;
			mp->m_next = m_free(m);
		} else {
			mp->m_next = m;
		}
		m = mp;
		// The frame grows by the difference: 5 compressed bytes replaced by a 40-byte header add
		// 35.
		ilen += (int)hlen - xlen;
	} else if (proto == PPP_VJC_UNCOMP) {
		if ((sc->flags & PPPF_REJECT_VJ) || sc->vj == nullptr)
			goto bad;
		u_char *iphdr;
		u_int hlen;
		int xlen = sl_uncompress_tcp_core(cp + PPP_HDRLEN, m->m_len - PPP_HDRLEN,
		    ilen - PPP_HDRLEN, VJ_TYPE_UNCOMPRESSED_TCP, sc->vj, &iphdr, &hlen);
		if (xlen < 0) {
			if (sc->flags & PPPF_DEBUG)
				printf("%s: VJ uncompress failed on type uncomp\n", ifp->if_fullname);
			goto bad;
		}
		proto = PPP_IP;
		// The IP header arrived whole, so restoring the protocol byte in place is enough.
		cp[3] = PPP_IP;
	}

	// A short frame is moved out of its cluster into a plain buffer, so that the cluster is not
	// tied up while the packet waits. If no buffer is available the frame goes on as it is.
	if (ilen <= MHLEN && (m->m_flags & (MB_EXTERNAL | M_PKTHDR)) == (MB_EXTERNAL | M_PKTHDR)) {
		struct mbuf *mp = m_gethdr(M_DONTWAIT, MT_DATA);
		if (mp != nullptr) {
			m_copydata(m, 0, ilen, mp->m_data);
			m_move_pkthdr(mp, m);
			m_freem(m);
			m = mp;
			m->m_len = ilen;
		}
	}
	// The code below writes m_pkthdr, so a chain without a packet header gets an empty buffer in
	// front that has one.
	if ((m->m_flags & M_PKTHDR) == 0) {
		struct mbuf *mp = m_gethdr(M_DONTWAIT, MT_DATA);
		if (mp == nullptr)
			goto bad;
		mp->m_len = 0;
		mp->m_next = m;
		m = mp;
	}
	m->m_pkthdr.len = ilen;
	m->m_pkthdr.rcvif = ifp;
	if ((proto & 0x8000) == 0)
		sc->last_recv = now_seconds();
	if (ifp->if_capture != nullptr)
		bpf_mtap(ifp->if_capture, m);

	switch (proto) {
	case PPP_IP:
	case PPP_IPV6: {
		int np = proto == PPP_IP ? NP_IP : NP_IPV6;
		if ((ifp->if_status_flags & IFFL_UP) == 0 || sc->np_mode[np] != NPM_PASS) {
			// Not for us now: not an error.
			m_freem(m);
			return;
		}
		// The protocols get the bare packet, while the daemon's frames keep their PPP header; the
		// byte count follows.
		m_adj(m, PPP_HDRLEN);
		ilen -= PPP_HDRLEN;
		inq = proto == PPP_IP ? &ipintrq : &ip6intrq;
		isr = proto == PPP_IP ? NETISR_IP : NETISR_IPV6;
		break;
	}
	default:
		// Whatever is not IPv4 or IPv6 belongs to the daemon; isr stays -1, so no network
		// interrupt is scheduled.
		inq = &sc->daemon_queue;
		break;
	}

	{
		SplGuard g(splnet());
		if (ifq_full(inq)) {
			inq->ifq_dropped++;
			if (sc->flags & PPPF_DEBUG)
				printf("%s: input queue full\n", ifp->if_fullname);
			ifp->if_stats.ifs_in_drops++;
			goto bad;
		}
		ifq_enqueue(inq, m);
		if (isr >= 0)
			schednetisr(isr);
		ifp->if_stats.ifs_in_packets++;
		ifp->if_stats.ifs_in_bytes += (uint64_t)ilen;
	}
	// Wakes the daemon's side after the queue's protection has ended. m is not touched any more,
	// as its reader may have it.
	if (inq == &sc->daemon_queue && sc->ctl_hook != nullptr)
		sc->ctl_hook(sc);
	return;

bad:
	m_freem(m);
dropped:
	ifp->if_stats.ifs_in_errors++;
	sc->stats.errors_in++;
}

}  // namespace

// The unit's soft interrupt, posted by ppp_restart() and ppppktin(): starts output if the line is
// free, then decodes all waiting input.
void
pppintr(void *arg)
{
	auto *sc = static_cast<struct ppp_softc *>(arg);
	bool start = false;
	{
		SplGuard g(splhigh());
		// Test and set happen in one blocked section, so the hook is called once for each time
		// ppp_restart() clears the flag. The hook itself runs after the level has dropped.
		if ((sc->flags & PPPF_OUT_BUSY) == 0 &&
		    (sc->interface.if_sendq.ifq_count != 0 || sc->fast_queue.ifq_count != 0 ||
		    sc->out_packet != nullptr)) {
			sc->flags |= PPPF_OUT_BUSY;
			start = true;
		}
	}
	if (start && sc->start_hook != nullptr)
		sc->start_hook(sc);
	for (;;) {
		struct mbuf *m;
		{
			// Interrupts are blocked for the dequeue alone, not while the frame is decoded.
			SplGuard g(splnet());
			m = ifq_dequeue(&sc->raw_queue);
		}
		if (m == nullptr)
			break;
		ppp_input_frame(sc, m);
	}
}

void
ppp_dump_chain(struct ppp_softc *, struct mbuf *m)
{
	char buf[388];
	char *bp = buf;
	static const char digits[] = "0123456789abcdef";
	// Authentication frames may carry a password: their header and length only.
	if (m != nullptr && m->m_len >= PPP_HDRLEN) {
		uint16_t proto = ppp_proto(reinterpret_cast<const u_char *>(m->m_data));
		if (proto == PPP_PAP || proto == PPP_CHAP) {
			int len = 0;
			for (struct mbuf *n = m; n != nullptr; n = n->m_next)
				len += n->m_len;
			const u_char *h = reinterpret_cast<const u_char *>(m->m_data);
			printf("%02x%02x%02x%02x [%d bytes]\n", h[0], h[1], h[2], h[3], len);
			return;
		}
	}
	for (; m != nullptr; m = m->m_next) {
		const u_char *rptr = reinterpret_cast<const u_char *>(m->m_data);
		int n = m->m_len;
		for (; n > 0; n--) {
			// Keeps room for two digits, the '>' that marks a cut and the terminator. One buffer
			// of 192 bytes fills 384 characters; a 193rd byte becomes '>'.
			if (bp + 3 >= buf + sizeof(buf) - 1) {
				*bp++ = '>';
				goto done;
			}
			*bp++ = digits[*rptr >> 4];
			*bp++ = digits[*rptr++ & 0xf];
		}
		// A '|' in the output marks the step from one buffer to the next.
		if (m->m_next != nullptr) {
			if (bp + 2 >= buf + sizeof(buf) - 1) {
				*bp++ = '>';
				goto done;
			}
			*bp++ = '|';
		} else {
			*bp++ = ' ';
		}
	}
done:
	*bp = 0;
	printf("%s\n", buf);
}

// ---- The daemon's requests, the socket requests, held packets and CCP ----

namespace {

int
privileged(struct proc *p)
{
	// Without a process there is nobody to check, so the request is refused.
	if (p == nullptr || p->p_cred == nullptr)
		return EPERM;
	return suser(p->p_cred->pc_ucred, &p->p_acflag);
}

int
np_index(int32_t protocol)
{
	switch (protocol) {
	case PPP_IP:
		return NP_IP;
	case PPP_IPV6:
		return NP_IPV6;
	default:
		return -1;
	}
}

}  // namespace

// Sorts the held packets by the present mode of their protocol: keep, free, or move to a send
// queue. PPPIOCSNPMODE calls it at splnet, which protects the list, and restarts output itself
// afterwards.
void
ppp_requeue_held(struct ppp_softc *sc)
{
	struct ifnet *ifp = &sc->interface;
	// mpp is the link that points at the current packet, so unlinking is the same for the head and
	// the middle.
	struct mbuf **mpp = &sc->np_queue;
	struct mbuf *m;
	while ((m = *mpp) != nullptr) {
		int mode = NPM_PASS;
		int i = np_index(ppp_proto(reinterpret_cast<u_char *>(m->m_data)));
		if (i >= 0)
			mode = sc->np_mode[i];
		switch (mode) {
		case NPM_QUEUE:
			// The only case that advances: after an unlink, *mpp is already the next packet.
			mpp = &m->m_nextpkt;
			continue;
		case NPM_DROP:
		case NPM_ERROR:
			*mpp = m->m_nextpkt;
			m_freem(m);
			continue;
		default: {
			*mpp = m->m_nextpkt;
			m->m_nextpkt = nullptr;
			struct ifq *q = (m->m_flags & MB_PPP_INTERACTIVE) ? &sc->fast_queue :
			    &ifp->if_sendq;
			if (ifq_full(q)) {
				ifq_drop(q, m);
				ifp->if_stats.ifs_out_errors++;
				sc->stats.errors_out++;
			} else {
				ifq_enqueue(q, m);
			}
		}
		}
	}
	// mpp now addresses the null link behind the last packet kept, or the list head if none was.
	sc->np_queue_tail = mpp;
}

// Each state is freed by the compressor that made it. Clearing the pointers is enough to stop
// compression, since the data paths test them along with the run flags.
void
ppp_ccp_release(struct ppp_softc *sc)
{
	if (sc->tx_state != nullptr) {
		sc->tx_compressor->tx_free(sc->tx_state);
		sc->tx_state = nullptr;
	}
	if (sc->rx_state != nullptr) {
		sc->rx_compressor->rx_free(sc->rx_state);
		sc->rx_state = nullptr;
	}
}

// Follows the CCP negotiation passing in either direction and switches compression to match; the
// frame itself is not changed.
void
ppp_ccp_watch(struct ppp_softc *sc, struct mbuf *m, int received)
{
	u_char *dp = reinterpret_cast<u_char *>(m->m_data) + PPP_HDRLEN;
	struct mbuf *mp = m;
	if (m->m_len <= PPP_HDRLEN) {
		mp = m->m_next;
		if (mp == nullptr)
			return;
		dp = reinterpret_cast<u_char *>(mp->m_data);
	}
	u_char *ep = reinterpret_cast<u_char *>(mp->m_data) + mp->m_len;
	// Four bytes hold the code, the identifier and a 16-bit length.
	if (dp + 4 > ep)
		return;
	int slen = dp[2] << 8 | dp[3];
	// The length comes from the frame, so it is checked against the buffer before any option is
	// read.
	if (dp + slen > ep) {
		if (sc->flags & PPPF_DEBUG)
			printf("if_ppp/ccp: not enough data in mbuf (%p+%x > %p+%x)\n", dp, slen,
			    mp->m_data, mp->m_len);
		return;
	}
	int debug = (sc->flags & PPPF_DEBUG) != 0;
	switch (dp[0]) {
	case 1:	/* configure-request */
	case 5:	/* terminate-request */
	case 6: {	/* terminate-ack */
		SplGuard g(splhigh());
		// A new negotiation or a termination, from either end, stops compression both ways.
		if (sc->flags & PPPF_CCP_UP)
			sc->flags &= ~(PPPF_CCP_UP | PPPF_COMP_RUN | PPPF_DECOMP_RUN);
		break;
	}
	case 2:	/* configure-ack */
		// Six bytes are needed before the first option's length at dp[5] may be read, and that
		// option must fit too: with dp[5] = 3, slen has to be at least 7.
		if ((sc->flags & PPPF_CCP_OPEN) && (sc->flags & PPPF_CCP_UP) == 0 && slen >= 6 &&
		    slen >= dp[5] + 4) {
			dp += 4;
			slen -= 4;
			// An acknowledgement we send accepts what the peer asked to receive, so it starts our
			// compressor. One we receive starts the decompressor.
			if (!received) {
				if (sc->tx_state != nullptr &&
				    sc->tx_compressor->tx_init(sc->tx_state, dp, slen, sc->unit, 0, debug)) {
					SplGuard g(splhigh());
					sc->flags |= PPPF_COMP_RUN;
				}
			} else if (sc->rx_state != nullptr &&
			    sc->rx_compressor->rx_init(sc->rx_state, dp, slen, sc->unit, 0, sc->mru,
			    debug)) {
				SplGuard g(splhigh());
				sc->flags |= PPPF_DECOMP_RUN;
				sc->flags &= ~(PPPF_DECOMP_ERROR | PPPF_DECOMP_FATAL);
			}
		}
		break;
	case 15:	/* reset-ack */
		if (sc->flags & PPPF_CCP_UP) {
			// The same split by direction: a reset-ack sent resets the compressor, one received
			// resets the decompressor and lets it run again after an error.
			if (!received) {
				if (sc->tx_state != nullptr && (sc->flags & PPPF_COMP_RUN))
					sc->tx_compressor->tx_reset(sc->tx_state);
			} else {
				if (sc->rx_state != nullptr && (sc->flags & PPPF_DECOMP_RUN))
					sc->rx_compressor->rx_reset(sc->rx_state);
				SplGuard g(splhigh());
				sc->flags &= ~PPPF_DECOMP_ERROR;
			}
		}
		break;
	}
}

// Handles the requests on an attached unit. Queries pass without a check, except the raw input;
// the requests that change something ask privileged() first.
int
pppioctl(struct ppp_softc *sc, u_long cmd, caddr_t data, int, struct proc *p)
{
	int error;
	switch (cmd) {
	case FIONREAD:
		*reinterpret_cast<int32_t *>(data) = sc->daemon_queue.ifq_count;
		return 0;
	case PPPIOCXFERUNIT:
		if ((error = privileged(p)) != 0)
			return error;
		// The next pppalloc() with this pid takes over the unit.
		sc->transfer_pid = p->p_pid;
		return 0;
	case PPPIOCGFLAGS:
		*reinterpret_cast<int32_t *>(data) = (int32_t)sc->flags;
		return 0;
	case PPPIOCSFLAGS: {
		if ((error = privileged(p)) != 0)
			return error;
		// Bits outside PPPF_DAEMON_MASK are the kernel's and keep their value.
		uint32_t v = (uint32_t)*reinterpret_cast<int32_t *>(data) & PPPF_DAEMON_MASK;
		// Closing CCP frees both compression states.
		if ((sc->flags & PPPF_CCP_OPEN) && (v & PPPF_CCP_OPEN) == 0)
			ppp_ccp_release(sc);
		SplGuard g(splhigh());
		sc->flags = (sc->flags & ~PPPF_DAEMON_MASK) | v;
		return 0;
	}
	case PPPIOCGUNIT:
		*reinterpret_cast<int32_t *>(data) = sc->unit;
		return 0;
	case PPPIOCGMRU:
		*reinterpret_cast<int32_t *>(data) = sc->mru;
		return 0;
	case PPPIOCSMRU: {
		if ((error = privileged(p)) != 0)
			return error;
		int32_t mru = *reinterpret_cast<int32_t *>(data);
		// An MRU out of range used to be ignored with success.
		if (mru < PPP_MRU_MIN || mru > PPP_MRU_MAX)
			return EINVAL;
		sc->mru = (uint16_t)mru;
		return 0;
	}
	case PPPIOCSMAXCID: {
		if ((error = privileged(p)) != 0)
			return error;
		int32_t v = *reinterpret_cast<int32_t *>(data);
		if (v < -1 || v > VJ_MAX_STATES - 1)
			return EINVAL;
		if (sc->vj != nullptr) {
			// Keeps pppintr() away from the header tables while they are changed.
			SplGuard g(splsoftnet());
			(void)sl_compress_setup(sc->vj, v);
		}
		return 0;
	}
	case PPPIOCSCOMPRESS: {
		if ((error = privileged(p)) != 0)
			return error;
		auto *odp = reinterpret_cast<struct ppp_comp_option *>(data);
		u_char ccp_option[64];
		// Clamped to the buffer, then required to hold at least the option's type and length
		// bytes: 100 becomes 64, and 1 is refused.
		int nb = odp->length;
		if (nb < 0)
			nb = 0;
		if (nb > (int)sizeof(ccp_option))
			nb = sizeof(ccp_option);
		if (nb < 2)
			return EINVAL;
		if ((error = copyin(reinterpret_cast<const void *>((uintptr_t)odp->ptr), ccp_option,
		    (size_t)nb)) != 0)
			return error;
		if (ccp_option[1] < 2)
			return EINVAL;
		for (int i = 0; i < PPP_COMPRESSORS && ppp_compressors[i] != nullptr; i++) {
			struct ppp_compressor *cp = ppp_compressors[i];
			if (cp->proto != ccp_option[0])
				continue;
			SplGuard g(splsoftnet());
			if (odp->transmit) {
				// The old state must go back to the compressor that made it, before tx_compressor
				// is replaced.
				if (sc->tx_state != nullptr)
					sc->tx_compressor->tx_free(sc->tx_state);
				sc->tx_compressor = cp;
				sc->tx_state = cp->tx_alloc(ccp_option, nb);
				if (sc->tx_state == nullptr) {
					if (sc->flags & PPPF_DEBUG)
						printf("%s: comp_alloc failed\n", sc->interface.if_fullname);
					error = ENOBUFS;
				}
				SplGuard h(splhigh());
				// The new state does not run yet; ppp_ccp_watch() starts it at the next
				// configure-ack.
				sc->flags &= ~PPPF_COMP_RUN;
			} else {
				if (sc->rx_state != nullptr)
					sc->rx_compressor->rx_free(sc->rx_state);
				sc->rx_compressor = cp;
				sc->rx_state = cp->rx_alloc(ccp_option, nb);
				if (sc->rx_state == nullptr) {
					if (sc->flags & PPPF_DEBUG)
						printf("%s: decomp_alloc failed\n", sc->interface.if_fullname);
					error = ENOBUFS;
				}
				SplGuard h(splhigh());
				sc->flags &= ~PPPF_DECOMP_RUN;
			}
			return error;
		}
		if (sc->flags & PPPF_DEBUG)
			printf("%s: no compressor for [%x %x %x], %x\n", sc->interface.if_fullname,
			    ccp_option[0], ccp_option[1], ccp_option[2], nb);
		return EINVAL;
	}
	case PPPIOCGNPMODE:
	case PPPIOCSNPMODE: {
		auto *npi = reinterpret_cast<struct ppp_np_request *>(data);
		int i = np_index(npi->protocol);
		if (i < 0)
			return EINVAL;
		if (cmd == PPPIOCGNPMODE) {
			npi->mode = sc->np_mode[i];
			return 0;
		}
		// Reading the mode has returned already, so the check applies to changes alone.
		if ((error = privileged(p)) != 0)
			return error;
		if (npi->mode != sc->np_mode[i]) {
			SplGuard g(splnet());
			sc->np_mode[i] = npi->mode;
			// Leaving the queue mode lets held packets go, or frees them if the new mode discards.
			if (npi->mode != NPM_QUEUE) {
				ppp_requeue_held(sc);
				ppp_restart(sc);
			}
		}
		return 0;
	}
	case PPPIOCGIDLE: {
		auto *it = reinterpret_cast<struct ppp_idle_times *>(data);
		SplGuard g(splsoftnet());
		int32_t now = now_seconds();
		it->xmit_idle = now - sc->last_sent;
		it->recv_idle = now - sc->last_recv;
		return 0;
	}
	case PPPIOCGRAWIN: {
		// What arrived on the line may be a password: the super-user's only.
		if ((error = privileged(p)) != 0)
			return error;
		auto *rwin = reinterpret_cast<struct ppp_raw_input *>(data);
		int c = sc->rawin.count;
		int start = sc->rawin_start;
		int i = 0;
		// Oldest first: behind the next slot when the ring has wrapped.
		if (c == (int)sizeof(sc->rawin.buf)) {
			for (int k = start; k < c; k++)
				rwin->buf[i++] = sc->rawin.buf[k];
			for (int k = 0; k < start; k++)
				rwin->buf[i++] = sc->rawin.buf[k];
		} else {
			for (int k = 0; k < c; k++)
				rwin->buf[i++] = sc->rawin.buf[k];
		}
		// The rest of the caller's buffer is cleared so that no old bytes remain behind the count.
		for (; i < (int)sizeof(rwin->buf); i++)
			rwin->buf[i] = 0;
		rwin->count = (uint8_t)c;
		return 0;
	}
	default:
		// Tells the caller that the request is not one of PPP's, so that it can try elsewhere.
		return EPASSTHROUGH;
	}
}

int
ppp_ifioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *sc = static_cast<struct ppp_softc *>(ifp->if_driver_softc);
	auto *ifr = static_cast<struct if_request *>(data);
	SplGuard g(splnet());
	switch (cmd) {
	case SIOCSIFADDR:
	case IFIOC_SET_DSTADDR: {
		// Address requests carry an ifaddr; the other requests here carry a request structure.
		auto *ifa = static_cast<struct ifaddr *>(data);
		int af = ifa->ifa_addr->sa_family;
		return af == AF_INET || af == AF_INET6 ? 0 : EAFNOSUPPORT;
	}
	case SIOCSIFFLAGS:
		// The interface cannot be marked up before the line is running, so the flag is taken back.
		if ((ifp->if_status_flags & IFFL_RUNNING) == 0)
			ifp->if_status_flags &= ~IFFL_UP;
		return 0;
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		if (ifr == nullptr)
			return EAFNOSUPPORT;
		int af = ifr->ifr_u.ifru_addr.sa_family;
		return af == AF_INET || af == AF_INET6 ? 0 : EAFNOSUPPORT;
	}
	case IFIOC_SET_MTU: {
		// No process is passed to this function, so the current thread is checked.
		if (curlwp == nullptr || lwp_suser(curlwp) != 0)
			return EPERM;
		int32_t mtu = ifr->ifr_u.ifru_value;
		// A range keeps frames and the receive chain sane.
		if (mtu < 64 || mtu > 65535)
			return EINVAL;
		ifp->if_stats.ifs_mtu = (uint64_t)mtu;
		return 0;
	}
	case IFIOC_GET_MTU:
		ifr->ifr_u.ifru_value = (int32_t)ifp->if_stats.ifs_mtu;
		return 0;
	case PPP_IFIOC_GET_STATS: {
		auto *psr = static_cast<struct ppp_stats_request *>(data);
		psr->p = sc->stats;
		memset(&psr->vj, 0, sizeof(psr->vj));
		if (sc->vj != nullptr) {
			const struct slcompress *v = sc->vj;
			// The order of these eight values is the layout that the reader of vj.v sees and must
			// not change.
			const int32_t vals[8] = {v->packets, v->compressed, v->searches, v->misses,
			    v->uncompressed_in, v->compressed_in, v->error_in, v->tossed};
			for (int i = 0; i < 8; i++)
				psr->vj.v[i] = (uint32_t)vals[i];
		}
		return 0;
	}
	case PPP_IFIOC_GET_COMP_STATS: {
		auto *pcr = static_cast<struct ppp_comp_counters_request *>(data);
		// A direction without a compressor reports zeros.
		memset(&pcr->c, 0, sizeof(pcr->c));
		if (sc->tx_state != nullptr)
			sc->tx_compressor->tx_stats(sc->tx_state, pcr->c.tx);
		if (sc->rx_state != nullptr)
			sc->rx_compressor->rx_stats(sc->rx_state, pcr->c.rx);
		return 0;
	}
	default:
		return EINVAL;
	}
}

KERNEL_END
