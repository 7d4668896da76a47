/*
 * The DP8390 Ethernet core: configuration and bring-up, the transmit buffers in NIC
 * memory, the receive ring walk, the interrupt loop, the multicast filter and the
 * interface requests. How NIC memory is reached is the front end's business (hooks).
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "dev/rnd.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"

// Drives a DP8390-type Ethernet controller whose packet memory is split into transmit buffers
// followed by a receive ring. dp8390_config lays out that memory and attaches the interface;
// dp8390_init programs the chip from the softc and doubles as the recovery path behind
// dp8390_reset. Output runs from dp8390_start through the write_mbuf hook into a buffer and on to
// dp8390_xmit, while dp8390_intr retires finished buffers and has the ring walked for input. The
// page selected in the command register is shared state: after page 1 has been used, page 0 must
// be selected again before its registers are touched.
KERNEL_BEGIN

namespace {

/* A ring frame's header plus the shortest frame the chip stores, and the longest count. */
constexpr int DP8390_MIN_RING_LEN = 4 + 60;
constexpr int DP8390_MAX_RING_LEN = 2048;
/* Repeats of the acknowledge on chips that need it. */
constexpr int DP8390_ACK_TRIES = 5000;

inline struct dp8390_softc *
softc_of(struct ifnet *ifp)
{
	return static_cast<struct dp8390_softc *>(ifp->if_driver_softc);
}

// Each command written here carries cr_proto, and the barriers on both sides keep other register
// accesses from crossing a page switch or a start or stop.
inline void
put_cmd(struct dp8390_softc *sc, uint8_t bits)
{
	NIC_BARRIER(sc);
	NIC_PUT(sc, ED_P0_CR, sc->cr_proto | bits);
	NIC_BARRIER(sc);
}

void dp8390_xmit(struct dp8390_softc *sc);
void dp8390_read(struct dp8390_softc *sc, int buf, u_short len);
struct mbuf *dp8390_get(struct dp8390_softc *sc, int src, u_short total_len);

} // namespace

int
dp8390_config(struct dp8390_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	// Only this hook gets a fallback. read_hdr, ring_copy, write_mbuf and sc_media_init are called
	// without a null check, so they have to be set beforehand.
	if (sc->test_mem == nullptr)
		sc->test_mem = dp8390_default_test_mem;

	// A buffer takes 6 pages of 256 bytes, 1536 in all. An 8 KB card gets one, 16 KB gets two and
	// 24 KB or more gets three; what remains becomes the receive ring.
	if (sc->mem_size < 16384 || (sc->sc_flags & DP8390_NO_MULTI_BUFFERING))
		sc->txb_cnt = 1;
	else if (sc->mem_size < 8192 * 3)
		sc->txb_cnt = 2;
	else
		sc->txb_cnt = 3;

	sc->tx_page_start = (uint16_t)(sc->mem_start >> ED_PAGE_SHIFT);
	// With mem_start 0, 16 KB and two buffers, transmit owns pages 0 to 11 and the ring runs from
	// page 12 up to, but not including, page 64.
	sc->rec_page_start = (uint16_t)(sc->tx_page_start + sc->txb_cnt * ED_TXBUF_SIZE);
	sc->rec_page_stop = (uint16_t)(sc->tx_page_start + (sc->mem_size >> ED_PAGE_SHIFT));
	sc->mem_ring = sc->mem_start + (sc->rec_page_start << ED_PAGE_SHIFT);
	sc->mem_end = sc->mem_start + sc->mem_size;

	// This runs before anything is attached, so a failed test leaves no interface behind and
	// DP8390_ATTACHED clear, which turns dp8390_detach into a no-op.
	if ((*sc->test_mem)(sc) != 0)
		return 1;

	dp8390_stop(sc);

	strlcpy(ifp->if_fullname, sc->sc_dev.dv_xname, sizeof(ifp->if_fullname));
	ifp->if_driver_softc = sc;
	ifp->if_op_start = dp8390_start;
	ifp->if_op_ioctl = dp8390_ioctl;
	if (ifp->if_op_watchdog == nullptr)
		ifp->if_op_watchdog = dp8390_watchdog;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_NOTRAILERS | IFFL_SIMPLEX | IFFL_MULTICAST;
	if (ifp->if_sendq.ifq_limit == 0)
		ifp->if_sendq.ifq_limit = ifqmaxlen;

	printf("%s: Ethernet address %s\n", sc->sc_dev.dv_xname, ether_sprintf(sc->sc_enaddr));

	(*sc->sc_media_init)(sc);
	sc->sc_ec.eth_caps |= ETHCAPB_VLAN_MTU;

	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
	rnd_attach_source(&sc->rnd_source, sc->sc_dev.dv_xname, RND_TYPE_NET, 0);

	sc->sc_flags |= DP8390_ATTACHED;
	return 0;
}

void
dp8390_media_init(struct dp8390_softc *sc)
{
	ifmedia_init(&sc->sc_mii.mii_media, 0, dp8390_mediachange, dp8390_mediastatus);
	ifmedia_add(&sc->sc_mii.mii_media, IFM_ETHER | IFM_MANUAL, 0, nullptr);
	ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_MANUAL);
}

// Without a sc_mediachange hook the request succeeds and changes nothing.
int
dp8390_mediachange(struct ifnet *ifp)
{
	struct dp8390_softc *sc = softc_of(ifp);
	if (sc->sc_mediachange != nullptr)
		return (*sc->sc_mediachange)(sc);
	return 0;
}

void
dp8390_mediastatus(struct ifnet *ifp, struct if_media_request *req)
{
	struct dp8390_softc *sc = softc_of(ifp);
	if (!sc->sc_enabled) {
		req->imr_active = IFM_ETHER | IFM_NONE;
		req->imr_status = 0;
		return;
	}
	if (sc->sc_mediastatus != nullptr)
		(*sc->sc_mediastatus)(sc, req);
}

// Raises to splnet itself, so the interrupt loop, the ring walk and the watchdog can all call it.
// Frames loaded in transmit buffers or still in the ring are lost, because dp8390_init starts both
// from empty.
void
dp8390_reset(struct dp8390_softc *sc)
{
	SplGuard g(splnet());
	dp8390_stop(sc);
	dp8390_init(sc);
}

void
dp8390_stop(struct dp8390_softc *sc)
{
	NIC_BARRIER(sc);
	NIC_PUT(sc, ED_P0_CR, sc->cr_proto | ED_CR_PAGE_0 | ED_CR_STP);
	NIC_BARRIER(sc);

	/* The chip finishes the frame on the wire first; it may never say so. */
	for (int n = 5000; n > 0; n--) {
		// At most 5000 polls 1 µs apart, about 5 ms; after that the stop goes on regardless, so a
		// dead chip cannot hang the caller.
		if (NIC_GET(sc, ED_P0_ISR) & ED_ISR_RST)
			break;
		delay(1);
	}
	if (sc->stop_card != nullptr)
		(*sc->stop_card)(sc);
}

void
dp8390_watchdog(struct ifnet *ifp)
{
	struct dp8390_softc *sc = softc_of(ifp);
	log(LOG_ERR, "%s: device timeout\n", sc->sc_dev.dv_xname);
	ifp->if_stats.ifs_out_errors++;
	dp8390_reset(sc);
}

// Programs the chip from scratch and keeps it stopped until the last command. The receiver sits in
// monitor mode and the transmitter in loopback while the ring limits, station address and filter
// are loaded; their working settings are written only afterwards. The card must already be
// enabled.
void
dp8390_init(struct dp8390_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint8_t mcaf[8];

	ifp->if_watchdog_timer = 0;
	// These three go to zero together, or the consistency check in dp8390_xmit panics on the next
	// frame.
	sc->txb_inuse = 0;
	sc->txb_new = 0;
	sc->txb_next_tx = 0;

	put_cmd(sc, ED_CR_PAGE_0 | ED_CR_STP);

	// ED_DCR_LS tells whether dcr_reg has been filled in; without it the whole value is replaced
	// by a byte-wide default.
	NIC_PUT(sc, ED_P0_DCR, (sc->dcr_reg & ED_DCR_LS) ? sc->dcr_reg : (ED_DCR_FT1 | ED_DCR_LS));
	NIC_PUT(sc, ED_P0_RBCR0, 0);
	NIC_PUT(sc, ED_P0_RBCR1, 0);
	NIC_PUT(sc, ED_P0_RCR, sc->rcr_proto | ED_RCR_MON);
	NIC_PUT(sc, ED_P0_TCR, ED_TCR_LB0);
	if (sc->is790)
		NIC_PUT(sc, 0x09, 0);

	NIC_PUT(sc, ED_P0_BNRY, (uint8_t)sc->rec_page_start);
	NIC_PUT(sc, ED_P0_PSTART, (uint8_t)sc->rec_page_start);
	NIC_PUT(sc, ED_P0_PSTOP, (uint8_t)sc->rec_page_stop);

	NIC_PUT(sc, ED_P0_IMR, ED_IMR_ALL);
	NIC_PUT(sc, ED_P0_ISR, 0xff);

	put_cmd(sc, ED_CR_PAGE_1 | ED_CR_STP);
	const uint8_t *lla = sdl_lladdr(ifp->if_sadl);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		NIC_PUT(sc, ED_P1_PAR0 + i, lla[i]);
	// The filter is rebuilt on each init, which is how multicast and promiscuous changes reach the
	// chip.
	dp8390_getmcaf(&sc->sc_ec, mcaf);
	for (int i = 0; i < 8; i++)
		NIC_PUT(sc, ED_P1_MAR0 + i, mcaf[i]);

	// CURR equal to next_packet means an empty ring, and the boundary trails the next page to read
	// by one: with a ring from page 12, BNRY is 12 and CURR is 13.
	sc->next_packet = (uint16_t)(sc->rec_page_start + 1);
	NIC_PUT(sc, ED_P1_CURR, (uint8_t)sc->next_packet);

	put_cmd(sc, ED_CR_PAGE_0 | ED_CR_STP);

	uint8_t rcr = sc->rcr_proto | ED_RCR_AB | ED_RCR_AM;
	if (ifp->if_status_flags & IFFL_PROMISC)
		rcr = sc->rcr_proto | ED_RCR_PRO | ED_RCR_AM | ED_RCR_AB | ED_RCR_AR | ED_RCR_SEP;
	NIC_PUT(sc, ED_P0_RCR, rcr);
	NIC_PUT(sc, ED_P0_TCR, 0);

	if (sc->init_card != nullptr)
		(*sc->init_card)(sc);

	put_cmd(sc, ED_CR_PAGE_0 | ED_CR_STA);

	// IFFL_RUNNING has to be set before dp8390_start, which returns at once without it. The call
	// sends whatever was queued while the chip was down.
	ifp->if_status_flags |= IFFL_RUNNING;
	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
	dp8390_start(ifp);
}

namespace {

// Starts the oldest loaded buffer. On entry (next_tx + inuse) % cnt must equal new. With two
// buffers, loading buffer 0 gives new 1 and inuse 1, and 0 + 1 matches. Loading buffer 1 gives new
// 0 and inuse 2; when the first frame ends inuse drops to 1, and (1 + 1) % 2 = 0 matches again.
// txb_next_tx moves on at once, but txb_inuse counts the buffer on the wire until dp8390_intr
// retires it.
void
dp8390_xmit(struct dp8390_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	if ((sc->txb_next_tx + sc->txb_inuse) % sc->txb_cnt != sc->txb_new)
		panic("dp8390_xmit: desync, next_tx=%d inuse=%d cnt=%d new=%d", sc->txb_next_tx,
		    sc->txb_inuse, sc->txb_cnt, sc->txb_new);
	if (sc->txb_inuse == 0)
		panic("dp8390_xmit: no packets to xmit");

	const uint16_t len = sc->txb_len[sc->txb_next_tx];
	put_cmd(sc, ED_CR_PAGE_0 | ED_CR_STA);
	NIC_PUT(sc, ED_P0_TPSR, (uint8_t)(sc->tx_page_start + sc->txb_next_tx * ED_TXBUF_SIZE));
	NIC_PUT(sc, ED_P0_TBCR0, (uint8_t)len);
	NIC_PUT(sc, ED_P0_TBCR1, (uint8_t)(len >> 8));
	put_cmd(sc, ED_CR_PAGE_0 | ED_CR_TXP | ED_CR_STA);

	if (++sc->txb_next_tx == sc->txb_cnt)
		sc->txb_next_tx = 0;
	ifp->if_watchdog_timer = 2;
}

} // namespace

// Fills free transmit buffers from the send queue. Only a buffer loaded into an idle transmitter
// is started here; the others wait for dp8390_intr to start them as earlier frames end.
// IFFL_OUTPUT_BUSY is set when the buffers are full, not when the queue runs dry.
void
dp8390_start(struct ifnet *ifp)
{
	struct dp8390_softc *sc = softc_of(ifp);

	if ((ifp->if_status_flags & (IFFL_RUNNING | IFFL_OUTPUT_BUSY)) != IFFL_RUNNING)
		return;
	while (sc->txb_inuse < sc->txb_cnt) {
		struct mbuf *m0 = ifq_dequeue(&ifp->if_sendq);
		if (m0 == nullptr)
			return;
		if ((m0->m_flags & M_PKTHDR) == 0)
			panic("dp8390_start: no header mbuf");
		if (ifp->if_capture != nullptr)
			bpf_mtap(ifp->if_capture, m0);

		// Buffer 1 starts 6 << 8 = 1536 bytes past mem_start. The hook returns the length to
		// transmit, which may exceed the frame's own because of padding.
		const int buffer = sc->mem_start + ((sc->txb_new * ED_TXBUF_SIZE) << ED_PAGE_SHIFT);
		sc->txb_len[sc->txb_new] = (uint16_t)(*sc->write_mbuf)(sc, m0, buffer);
		m_freem(m0);

		if (++sc->txb_new == sc->txb_cnt)
			sc->txb_new = 0;
		if (++sc->txb_inuse == 1)
			dp8390_xmit(sc);
	}
	ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
}

// Hands up frames until the read pointer meets CURR, then reads CURR again, so frames that arrive
// during the walk are taken as well. The empty-ring exit leaves page 1 selected.
void
dp8390_rint(struct dp8390_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct dp8390_ring hdr;

	for (;;) {
		put_cmd(sc, ED_CR_PAGE_1 | ED_CR_STA);
		const uint8_t current = NIC_GET(sc, ED_P1_CURR);
		if (sc->next_packet == current)
			return;
		put_cmd(sc, ED_CR_PAGE_0 | ED_CR_STA);

		while (sc->next_packet != current) {
			const int frame = sc->mem_ring +
			    ((sc->next_packet - sc->rec_page_start) << ED_PAGE_SHIFT);
			(*sc->read_hdr)(sc, frame, &hdr);

			const int next = hdr.next_packet;
			uint8_t nlen;
			// Counts the pages the frame spans, adding the parts on both sides of the wrap. In a
			// ring of pages 12 to 63, a frame at 62 whose next is 13 spans (13 - 12) + (64 - 62) =
			// 3.
			if (next >= sc->next_packet)
				nlen = (uint8_t)(next - sc->next_packet);
			else
				nlen = (uint8_t)((next - sc->rec_page_start) +
				    (sc->rec_page_stop - sc->next_packet));
			/* The count's high byte is unreliable; the next-page pointer is not. */
			--nlen;
			// A low byte above 252 means the frame took one page more than its count shows. Two
			// pages with low byte 0x40 give nlen 1 and length 0x140; two pages with low byte 0xfe
			// give nlen 0 and length 0xfe.
			if ((hdr.count & 0xff) + 4 > ED_PAGE_SIZE)
				--nlen;
			const u_short len = (u_short)((hdr.count & 0xff) | (nlen << 8));
			// A mismatch is only reported; the rebuilt len is what the checks and the copy use.
			if (len != hdr.count) {
				printf("%s: length does not match next packet pointer\n",
				    sc->sc_dev.dv_xname);
				printf("%s: len %04x nlen %04x start %02x first %02x curr %02x next "
				    "%02x stop %02x\n", sc->sc_dev.dv_xname, hdr.count, len,
				    sc->rec_page_start, sc->next_packet, current, next,
				    sc->rec_page_stop);
			}

			/*
			 * A count shorter than a header and the shortest frame is as much ring
			 * corruption as one past a full frame.
			 */
			if (len > DP8390_MAX_RING_LEN || len < DP8390_MIN_RING_LEN ||
			    next < sc->rec_page_start || next >= sc->rec_page_stop) {
				log(LOG_ERR, "%s: NIC memory corrupt - invalid packet length %d\n",
				    sc->sc_dev.dv_xname, len);
				ifp->if_stats.ifs_in_errors++;
				// The reset moves next_packet and empties the ring, so current is stale and the
				// walk has to end here.
				dp8390_reset(sc);
				return;
			}

			dp8390_read(sc, frame + 4, (u_short)(len - 4));

			sc->next_packet = (uint16_t)next;
			// The boundary stays one page behind the next frame: next 12 in a ring of pages 12 to
			// 63 gives 63. It is written only after the copy, because it gives the pages back to
			// the chip.
			int boundary = sc->next_packet - 1;
			if (boundary < sc->rec_page_start)
				boundary = sc->rec_page_stop - 1;
			NIC_PUT(sc, ED_P0_BNRY, (uint8_t)boundary);
		}
	}
}

// Returns 0 when the card is off or shows no cause, so the interrupt can belong to another device.
// Causes are acknowledged before they are served; one raised in the meantime sets its bit again
// and is picked up by the read at the bottom of the loop.
int
dp8390_intr(void *arg)
{
	auto *sc = static_cast<struct dp8390_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	if (!sc->sc_enabled || (sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return 0;

	put_cmd(sc, ED_CR_PAGE_0 | ED_CR_STA);
	uint8_t isr = NIC_GET(sc, ED_P0_ISR);
	if (isr == 0)
		return 0;
	const uint8_t first = isr;

	while (isr != 0) {
		NIC_PUT(sc, ED_P0_ISR, isr);
		if (sc->sc_flags & DP8390_DO_AX88190_WORKAROUND) {
			/*
			 * These chips may need the acknowledge repeated before it sticks; a bit
			 * that never lets go must not hold the processor here for ever.
			 */
			for (int n = DP8390_ACK_TRIES; n > 0 && (NIC_GET(sc, ED_P0_ISR) & isr); n--) {
				NIC_PUT(sc, ED_P0_ISR, 0);
				NIC_PUT(sc, ED_P0_ISR, isr);
			}
		}

		// Without the txb_inuse test, a completion with no buffer outstanding would take the
		// unsigned counter below zero.
		if ((isr & (ED_ISR_PTX | ED_ISR_TXE)) && sc->txb_inuse != 0) {
			int collisions = NIC_GET(sc, ED_P0_NCR) & 0x0f;
			if (isr & ED_ISR_TXE) {
				if ((NIC_GET(sc, ED_P0_TSR) & ED_TSR_ABT) && collisions == 0)
					collisions = 16;	/* the counter wrapped at 16 */
				ifp->if_stats.ifs_out_errors++;
			} else {
				(void)NIC_GET(sc, ED_P0_TSR);
				ifp->if_stats.ifs_out_packets++;
			}
			ifp->if_watchdog_timer = 0;
			ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
			sc->txb_inuse--;
			ifp->if_stats.ifs_collisions += (uint64_t)collisions;
			if (sc->txb_inuse > 0)
				dp8390_xmit(sc);
		}

		if (isr & (ED_ISR_PRX | ED_ISR_RXE | ED_ISR_OVW)) {
			if (isr & ED_ISR_OVW) {
				ifp->if_stats.ifs_in_errors++;
				log(LOG_WARNING, "%s: warning - receiver ring buffer overrun\n",
				    sc->sc_dev.dv_xname);
				// After an overrun the ring is not walked; the reset discards its contents along
				// with any loaded transmit buffers.
				dp8390_reset(sc);
			} else {
				if (isr & ED_ISR_RXE)
					ifp->if_stats.ifs_in_errors++;
				if (sc->recv_int != nullptr)
					(*sc->recv_int)(sc);
				else
					dp8390_rint(sc);
			}
		}

		dp8390_start(ifp);

		// The ring walk can leave page 1 selected, while the counters and the ISR read below are
		// on page 0.
		put_cmd(sc, ED_CR_PAGE_0 | ED_CR_STA);
		if (isr & ED_ISR_CNT) {
			(void)NIC_GET(sc, ED_P0_CNTR0);
			(void)NIC_GET(sc, ED_P0_CNTR1);
			(void)NIC_GET(sc, ED_P0_CNTR2);
		}
		isr = NIC_GET(sc, ED_P0_ISR);
	}

	rnd_add_uint32(&sc->rnd_source, first);
	return 1;
}

int
dp8390_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct dp8390_softc *sc = softc_of(ifp);
	SplGuard g(splnet());
	int error = 0;

	switch (cmd) {
	case SIOCSIFADDR: {
		auto *ifa = static_cast<struct ifaddr *>(data);
		if ((error = dp8390_enable(sc)) != 0)
			break;
		ifp->if_status_flags |= IFFL_UP;
		dp8390_init(sc);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	}
	case SIOCSIFFLAGS: {
		// UP is the wish and RUNNING the present state. RUNNING alone takes the card down, UP
		// alone brings it up, and both together reprogram it, so a changed promiscuous flag takes
		// effect.
		const uint16_t f = ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING);
		if (f == IFFL_RUNNING) {
			dp8390_stop(sc);
			ifp->if_status_flags &= ~IFFL_RUNNING;
			dp8390_disable(sc);
		} else if (f == IFFL_UP) {
			if ((error = dp8390_enable(sc)) != 0)
				break;
			dp8390_init(sc);
		} else if (f == (IFFL_UP | IFFL_RUNNING)) {
			dp8390_stop(sc);
			dp8390_init(sc);
		}
		break;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		// The lambda captures nothing, so it can pass as a plain function pointer and gets the
		// softc through its argument.
		error = ether_multi_request(&sc->sc_ec, cmd, data, sc->sc_enabled != 0,
		    [](void *arg) {
			    auto *s = static_cast<struct dp8390_softc *>(arg);
			    dp8390_stop(s);
			    dp8390_init(s);
		    }, sc);
		break;
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, data, &sc->sc_mii.mii_media, cmd);
		break;
	default:
		error = EINVAL;
		break;
	}
	return error;
}

// Builds the 64-bit hash filter. The top six CRC bits choose the bit: 43 sets bit 3 of byte 5.
// Groups can share a bit, so frames for groups nobody joined may pass too. IFFL_ALLMULTI is kept
// in step with the filter returned.
void
dp8390_getmcaf(struct ether_common *ec, uint8_t *af)
{
	struct ifnet *ifp = &ec->ec_if;

	if (ifp->if_status_flags & IFFL_PROMISC) {
		ifp->if_status_flags |= IFFL_ALLMULTI;
		for (int i = 0; i < 8; i++)
			af[i] = 0xff;
		return;
	}
	for (int i = 0; i < 8; i++)
		af[i] = 0;
	for (struct ether_multi *enm = list_first(&ec->eth_multi_list); enm != nullptr;
	    enm = list_next(enm, &ether_multi::enm_link)) {
		if (memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0) {
			/* A range cannot be hashed: take every group. */
			ifp->if_status_flags |= IFFL_ALLMULTI;
			for (int i = 0; i < 8; i++)
				af[i] = 0xff;
			return;
		}
		const uint32_t n = ether_crc32_be(enm->enm_low, ETHER_ADDR_LEN) >> 26;
		af[n >> 3] |= (uint8_t)(1u << (n & 7));
	}
	ifp->if_status_flags &= ~IFFL_ALLMULTI;
}

namespace {

void
dp8390_read(struct dp8390_softc *sc, int buf, u_short len)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = dp8390_get(sc, buf, len);
	if (m == nullptr) {
		ifp->if_stats.ifs_in_errors++;
		return;
	}
	ifp->if_stats.ifs_in_packets++;
	if (ifp->if_capture != nullptr)
		bpf_mtap(ifp->if_capture, m);
	(*ifp->if_op_input)(ifp, m);
}

// Copies a frame out of the ring into a new mbuf chain, or returns null with all of it freed. src
// takes the return value of ring_copy, so a wrap inside one piece carries over to the next.
struct mbuf *
dp8390_get(struct dp8390_softc *sc, int src, u_short total_len)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = total_len;
	int len = MHLEN;
	struct mbuf *top = nullptr, **mp = &top;

	while (total_len > 0) {
		if (total_len > MHLEN + MLEN) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				// m is not linked into top yet, so both have to be freed.
				m_freem(m);
				m_freem(top);
				return nullptr;
			}
			len = MCLBYTES;
		}
		if (mp == &top) {
			/* Put the payload after the Ethernet header on an 8-byte boundary. */
			caddr_t newdata = reinterpret_cast<caddr_t>(
			    (reinterpret_cast<uintptr_t>(m->m_data) + ETHER_HDR_LEN + 7) &
			    ~static_cast<uintptr_t>(7)) - ETHER_HDR_LEN;
			// The shift uses up room in the first mbuf. Data at an address ending in 0x00 moves to
			// 0x02, since (0 + 14 + 7) & ~7 = 0x10, less 14.
			len -= (int)(newdata - m->m_data);
			m->m_data = newdata;
		}
		const int n = total_len < len ? total_len : len;
		m->m_len = n;
		src = (*sc->ring_copy)(sc, src, m->m_data, (u_short)n);
		total_len = (u_short)(total_len - n);
		*mp = m;
		mp = &m->m_next;
		if (total_len > 0) {
			m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(top);
				return nullptr;
			}
			len = MLEN;
		}
	}
	return top;
}

} // namespace

void
dp8390_default_read_hdr(struct dp8390_softc *sc, int src, struct dp8390_ring *hdr)
{
	hdr->rsr = bus_space_read_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)src);
	hdr->next_packet = bus_space_read_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)src + 1);
	const uint8_t lo = bus_space_read_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)src + 2);
	const uint8_t hi = bus_space_read_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)src + 3);
	hdr->count = (uint16_t)(lo | (hi << 8));
}

// Copies from the ring, continues at mem_ring when the run passes mem_end, and returns the address
// after the last byte. With mem_end 0x4000, 0x180 bytes from 0x3f00 come as 0x100 up to the end
// and 0x80 from the ring start.
int
dp8390_default_ring_copy(struct dp8390_softc *sc, int src, caddr_t dst, u_short amount)
{
	if (src + amount > sc->mem_end) {
		const u_short tmp = (u_short)(sc->mem_end - src);
		bus_space_read_region_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)src,
		    reinterpret_cast<uint8_t *>(dst), tmp);
		amount = (u_short)(amount - tmp);
		src = sc->mem_ring;
		dst += tmp;
	}
	bus_space_read_region_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)src,
	    reinterpret_cast<uint8_t *>(dst), amount);
	return src + amount;
}

// Writes the chain end to end at buf without freeing it and returns the length to send. A 42-byte
// frame gets 18 zero bytes and returns 60, so old buffer contents do not go out as padding.
int
dp8390_default_write_mbuf(struct dp8390_softc *sc, struct mbuf *m, int buf)
{
	int totlen = 0;
	for (; m != nullptr; m = m->m_next) {
		if (m->m_len == 0)
			continue;
		bus_space_write_region_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)buf,
		    reinterpret_cast<const uint8_t *>(m->m_data), (bus_size_t)m->m_len);
		buf += m->m_len;
		totlen += m->m_len;
	}
	if (totlen < ED_MIN_FRAME) {
		bus_space_set_region_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)buf, 0,
		    (bus_size_t)(ED_MIN_FRAME - totlen));
		totlen = ED_MIN_FRAME;
	}
	return totlen;
}

// Clears all of NIC memory and reads it back; the first byte that is not zero returns 1, which
// makes dp8390_config fail.
int
dp8390_default_test_mem(struct dp8390_softc *sc)
{
	bus_space_set_region_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)sc->mem_start, 0,
	    (bus_size_t)sc->mem_size);
	for (int i = 0; i < sc->mem_size; i++) {
		if (bus_space_read_1(sc->sc_buft, sc->sc_bufh, (bus_size_t)(sc->mem_start + i))) {
			printf(": failed to clear NIC buffer at offset %x - check configuration\n",
			    sc->mem_start + i);
			return 1;
		}
	}
	return 0;
}

// The hook runs only when the card is marked off, so repeated calls are harmless. If it fails,
// sc_enabled stays 0 and the caller sees EIO whatever the hook returned.
int
dp8390_enable(struct dp8390_softc *sc)
{
	if (sc->sc_enabled == 0 && sc->sc_enable != nullptr) {
		if ((*sc->sc_enable)(sc) != 0) {
			printf("%s: device enable failed\n", sc->sc_dev.dv_xname);
			return EIO;
		}
	}
	sc->sc_enabled = 1;
	return 0;
}

// sc_enabled is cleared only together with a hook call; a card without the hook stays marked
// enabled.
void
dp8390_disable(struct dp8390_softc *sc)
{
	if (sc->sc_enabled && sc->sc_disable != nullptr) {
		(*sc->sc_disable)(sc);
		sc->sc_enabled = 0;
	}
}

int
dp8390_activate(struct device *self, int act)
{
	// The cast relies on sc_dev being the first member of the softc.
	auto *sc = reinterpret_cast<struct dp8390_softc *>(self);
	SplGuard g(splnet());
	switch (act) {
	case DVACT_ACTIVATE:
		return EOPNOTSUPP;
	case DVACT_DEACTIVATE:
		if_deactivate(&sc->sc_ec.ec_if);
		break;
	}
	return 0;
}

int
dp8390_detach(struct dp8390_softc *sc, int flags)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((sc->sc_flags & DP8390_ATTACHED) == 0)
		return 0;
	// Once a sc_disable hook has run and sc_enabled is 0, dp8390_intr turns interrupts away while
	// the rest is taken apart.
	dp8390_disable(sc);
	if (sc->sc_media_fini != nullptr)
		(*sc->sc_media_fini)(sc);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	return 0;
}

KERNEL_END
