/*
 * The MB86960/MB86965 Ethernet core: two-stage attach, the batched transmit buffer, the
 * receive buffer read packet by packet, the interrupt loop, the multicast filter loaded
 * when the transmitter is idle, and the EEPROM and register-dump helpers.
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
#include "dev/ic/mb86960reg.h"
#include "dev/ic/mb86960var.h"

// Outgoing frames are copied into the chip's buffer and counted in txb_count and txb_free;
// mb86960_xmit hands the whole batch over as txb_sched, and the next batch gathers while that one
// is sent. The interrupt handler acknowledges status, settles the finished batch, drains received
// frames, loads a waiting filter and restarts output. A filter change holds back new frames
// through filter_change until the chip runs dry. The order of calls is mb86960_attach,
// mb86960_config, then mb86960_enable before mb86960_init, since init writes registers and ends by
// setting the filter and starting output. The proto_ fields keep the register values that later
// writes build on.
KERNEL_BEGIN

namespace {

constexpr int FE_MIN_FRAME = 60, FE_MAX_FRAME = 1514;
// Bounds the loops that empty the receive buffer, so a chip that never reports it empty cannot
// hold the CPU there.
constexpr int FE_MAX_RECV_COUNT = 960;
constexpr int FE_ROOM = FE_MAX_FRAME + 2;	/* a maximal frame and its length word */

inline uint8_t rd(struct mb86960_softc *sc, bus_size_t o) { return bus_space_read_1(sc->sc_bst, sc->sc_bsh, o); }
inline void wr(struct mb86960_softc *sc, bus_size_t o, uint8_t v) { bus_space_write_1(sc->sc_bst, sc->sc_bsh, o, v); }
inline bool bytewide(struct mb86960_softc *sc) { return (sc->sc_flags & FE_FLAGS_SBW_BYTE) != 0; }

// Starts the gathered batch and opens an empty one. txb_free goes back to the full size at once
// because new frames fill the other half of the buffer while this batch is sent. Call it only with
// txb_sched at 0 and txb_count above 0, or the count of a running batch is lost.
void
mb86960_xmit(struct mb86960_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->txb_sched = sc->txb_count;
	// The timeout grows with the batch: 5 frames give the watchdog 6 ticks.
	ifp->if_watchdog_timer = (int16_t)(sc->txb_count + 1);
	sc->txb_free = sc->txb_size;
	sc->txb_count = 0;
	wr(sc, FE_BMPR10, (uint8_t)(FE_B10_START | sc->txb_sched));
}

// Copies sc->filter to the chip. The controller is turned off around the copy, so callers first
// make sure nothing is being sent or waiting to be sent. The bank select must return to the BMPR
// bank before the controller is turned on, because the buffer port and transmit registers are
// reached through it.
void
mb86960_loadmar(struct mb86960_softc *sc)
{
	wr(sc, FE_DLCR6, sc->proto_dlcr6 | FE_D6_DLC_DISABLE);
	wr(sc, FE_DLCR7, sc->proto_dlcr7 | FE_D7_RBS_MAR | FE_D7_POWER_UP);
	bus_space_write_region_1(sc->sc_bst, sc->sc_bsh, FE_MAR8, sc->filter, 8);
	wr(sc, FE_DLCR7, sc->proto_dlcr7 | FE_D7_RBS_BMPR | FE_D7_POWER_UP);
	wr(sc, FE_DLCR6, sc->proto_dlcr6);
	sc->filter_change = 0;
}

// Copies one frame into the transmit buffer behind its length word. The chain stays the caller's:
// mb86960_start frees it whether the frame was written or refused. A refused frame leaves txb_free
// and txb_count untouched, which is why start checks txb_count before it transmits.
void
mb86960_write_mbufs(struct mb86960_softc *sc, struct mbuf *m)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	bus_space_tag_t bst = sc->sc_bst;
	bus_space_handle_t bsh = sc->sc_bsh;

	if ((m->m_flags & M_PKTHDR) == 0)
		panic("mb86960_write_mbufs: no header mbuf");
	int totlen = 0;
	for (struct mbuf *mp = m; mp != nullptr; mp = mp->m_next)
		totlen += mp->m_len;
	if (totlen < ETHER_HDR_LEN || totlen > FE_MAX_FRAME) {
		log(LOG_ERR, "%s: got a %s packet (%u bytes) to send\n", sc->sc_dev.dv_xname,
		    totlen < ETHER_HDR_LEN ? "partial" : "big", (unsigned)totlen);
		ifp->if_stats.ifs_out_errors++;
		return;
	}
	// The length word must state the padded size, since the chip takes that many bytes as the
	// frame. A 42-byte ARP request is announced as 60 and followed by 18 zero bytes.
	const int len = totlen < FE_MIN_FRAME ? FE_MIN_FRAME : totlen;
	if (bytewide(sc)) {
		wr(sc, FE_BMPR8, (uint8_t)len);
		wr(sc, FE_BMPR8, (uint8_t)(len >> 8));
	} else
		bus_space_write_2(bst, bsh, FE_BMPR8, (uint16_t)len);
	// The extra 2 are the length word, so a 60-byte frame uses 62 bytes of the buffer.
	sc->txb_free -= len + 2;
	sc->txb_count++;

	if (bytewide(sc)) {
		for (struct mbuf *mp = m; mp != nullptr; mp = mp->m_next)
			if (mp->m_len)
				bus_space_write_multi_1(bst, bsh, FE_BMPR8,
				    reinterpret_cast<const uint8_t *>(mp->m_data),
				    (bus_size_t)mp->m_len);
		for (int pad = totlen; pad < FE_MIN_FRAME; pad++)
			wr(sc, FE_BMPR8, 0);
		return;
	}

	// In word mode an odd byte at the end of one mbuf has to share a word with the first byte of
	// the next. With mbufs of 3 and 4 bytes, the third byte waits in savebyte, is written with the
	// fourth, and the rest follows in order. leftover therefore has to live across the outer loop.
	uint8_t savebyte[2];
	bool leftover = false;
	for (struct mbuf *mp = m; mp != nullptr; mp = mp->m_next) {
		int l = mp->m_len;
		if (l == 0)
			continue;
		const uint8_t *data = reinterpret_cast<const uint8_t *>(mp->m_data);
		while (l > 0) {
			if (leftover) {
				savebyte[1] = *data++;
				l--;
				bus_space_write_2(bst, bsh, FE_BMPR8,
				    (uint16_t)(savebyte[0] | (savebyte[1] << 8)));
				leftover = false;
			} else if ((reinterpret_cast<uintptr_t>(data) & 1) != 0) {
				savebyte[0] = *data++;
				l--;
				leftover = true;
			} else {
				// Here the pointer is even and no byte is pending, so whole words go out in one
				// call. An odd last byte is kept for the next mbuf or for the flush after the
				// loop.
				bus_space_write_multi_2(bst, bsh, FE_BMPR8,
				    reinterpret_cast<const uint16_t *>(data), (bus_size_t)(l >> 1));
				data += l & ~1;
				l &= 1;
				if (l) {
					savebyte[0] = *data++;
					l--;
					leftover = true;
				}
			}
		}
		if (l < 0)
			panic("mb86960_write_mbufs: negative len");
	}
	int sent = totlen;
	// The final odd byte goes out with a zero above it, and sent counts that filler so that the
	// padding stays even: 43 bytes become 44, and 8 zero words bring them to 60.
	if (leftover) {
		bus_space_write_2(bst, bsh, FE_BMPR8, savebyte[0]);
		sent++;
	}
	for (; sent < FE_MIN_FRAME; sent += 2)
		bus_space_write_2(bst, bsh, FE_BMPR8, 0);
}

// Reads one frame of len bytes, whose status and length words the caller has already consumed, and
// passes the mbuf to the input routine. On 0 nothing has been read from the port, so the caller
// must skip the frame to reach the next one.
int
mb86960_get_packet(struct mb86960_softc *sc, int len)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return 0;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = len;
	// The 2 bytes are the shift applied to m_data below; without them in the test, a frame that
	// just fits would run past the end of the header mbuf.
	if (len > MHLEN - 2) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			return 0;
		}
	}
	/* The payload after the Ethernet header on a 4-byte boundary. */
	m->m_data += 2;
	m->m_len = len;
	if (bytewide(sc))
		bus_space_read_multi_1(sc->sc_bst, sc->sc_bsh, FE_BMPR8,
		    reinterpret_cast<uint8_t *>(m->m_data), (bus_size_t)len);
	else {
		bus_space_read_multi_2(sc->sc_bst, sc->sc_bsh, FE_BMPR8,
		    reinterpret_cast<uint16_t *>(m->m_data), (bus_size_t)(len >> 1));
		if (len & 1) {
			/* The filler byte after an odd frame goes nowhere. */
			const uint16_t w = bus_space_read_2(sc->sc_bst, sc->sc_bsh, FE_BMPR8);
			m->m_data[len - 1] = (char)(w & 0xff);
		}
	}
	if (ifp->if_capture != nullptr)
		bpf_mtap(ifp->if_capture, m);
	(*ifp->if_op_input)(ifp, m);
	return 1;
}

// Accounts for finished or abandoned frames and, once the batch is used up, starts the next one
// gathered in the meantime.
void
mb86960_tint(struct mb86960_softc *sc, uint8_t tstat)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	// After 16 collisions the chip stops at the failing frame, and BMPR10 tells how many are left,
	// that one included. With 5 scheduled and 2 left, 3 went out, 1 is an error and is skipped,
	// and txb_sched becomes 1 for the frame still to go.
	if (tstat & FE_D0_COLL16) {
		const int left = rd(sc, FE_BMPR10);
		ifp->if_stats.ifs_out_packets += (uint64_t)(sc->txb_sched - left);
		ifp->if_stats.ifs_collisions += 16;
		ifp->if_stats.ifs_out_errors++;
		// Cleared here so that the done branch does not count the same collisions a second time.
		wr(sc, FE_DLCR0, FE_D0_COLLID);
		wr(sc, FE_BMPR11, FE_B11_CTRL_SKIP);
		sc->txb_sched = left - 1;
	}
	if (tstat & FE_D0_TXDONE) {
		if (rd(sc, FE_DLCR0) & FE_D0_COLLID) {
			wr(sc, FE_DLCR0, FE_D0_COLLID);
			const int col = FE_D4_COL(rd(sc, FE_DLCR4));
			ifp->if_stats.ifs_collisions += (uint64_t)(col == 0 ? 1 : col);
		}
		ifp->if_stats.ifs_out_packets += (uint64_t)sc->txb_sched;
		sc->txb_sched = 0;
	}
	// OUTPUT_BUSY is cleared before the next batch starts, because mb86960_xmit makes the full
	// buffer size available again and mb86960_start can go on filling.
	if (sc->txb_sched <= 0) {
		sc->txb_sched = 0;
		ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
		ifp->if_watchdog_timer = 0;
		if (sc->txb_count > 0)
			mb86960_xmit(sc);
	}
}

// Takes frames until the buffer is empty. Each begins with a status word and a length word, and
// every path must then either read the whole frame or skip it, or the next status would be read
// from the middle of the data.
void
mb86960_rint(struct mb86960_softc *sc, uint8_t rstat)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	if (rstat & FE_D1_ERRORS)
		ifp->if_stats.ifs_in_errors++;
	for (int i = 0; i < FE_MAX_RECV_COUNT; i++) {
		if (rd(sc, FE_DLCR5) & FE_D5_BUFEMP)
			break;
		uint8_t status;
		if (bytewide(sc)) {
			status = rd(sc, FE_BMPR8);
			(void)rd(sc, FE_BMPR8);
		} else
			status = (uint8_t)bus_space_read_2(sc->sc_bst, sc->sc_bsh, FE_BMPR8);
		// In promiscuous mode a frame with a bad status is still passed up, provided its length is
		// in range.
		if ((status & FE_RXSTAT_GOODPKT) == 0 &&
		    (ifp->if_status_flags & IFFL_PROMISC) == 0) {
			ifp->if_stats.ifs_in_errors++;
			wr(sc, FE_BMPR14, FE_B14_SKIP);
			continue;
		}
		int len;
		if (bytewide(sc)) {
			len = rd(sc, FE_BMPR8);
			len |= rd(sc, FE_BMPR8) << 8;
		} else
			len = bus_space_read_2(sc->sc_bst, sc->sc_bsh, FE_BMPR8);
		if (len < ETHER_HDR_LEN || len > FE_MAX_FRAME) {
			ifp->if_stats.ifs_in_errors++;
			wr(sc, FE_BMPR14, FE_B14_SKIP);
			continue;
		}
		if (mb86960_get_packet(sc, len) == 0) {
			ifp->if_stats.ifs_in_errors++;
			wr(sc, FE_BMPR14, FE_B14_SKIP);
			return;
		}
		ifp->if_stats.ifs_in_packets++;
	}
}

} // namespace

// First stage: works out the register prototypes, quiets the chip and keeps the station address.
// No interface exists yet; mb86960_config creates it.
void
mb86960_attach(struct mb86960_softc *sc, const uint8_t *myea)
{
	sc->proto_dlcr4 = 0x06;
	sc->proto_dlcr5 = 0;
	sc->proto_dlcr7 = (sc->sc_flags & FE_FLAGS_MB86960) ? 0xc0 : 0;
	// The bus width differs in bit 0x20 only, and slow memory then clears 0x40.
	sc->proto_dlcr6 = (sc->sc_flags & FE_FLAGS_SBW_BYTE) ? 0x7a : 0x5a;
	if (sc->sc_flags & FE_FLAGS_SRAM_150ns)
		sc->proto_dlcr6 &= (uint8_t)~0x40;
	sc->proto_bmpr13 = 0;

	wr(sc, FE_DLCR6, sc->proto_dlcr6 | FE_D6_DLC_DISABLE);
	delay(200);

	if (myea == nullptr) {
		printf("%s: ethernet address shouldn't be NULL\n", sc->sc_dev.dv_xname);
		panic("NULL ethernet address");
	}
	memcpy(sc->sc_enaddr, myea, ETHER_ADDR_LEN);

	wr(sc, FE_DLCR2, 0);
	wr(sc, FE_DLCR3, 0);
}

void
mb86960_config(struct mb86960_softc *sc, const int *media, int nmedia, int defmedia)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	mb86960_stop(sc);

	strlcpy(ifp->if_fullname, sc->sc_dev.dv_xname, sizeof(ifp->if_fullname));
	ifp->if_driver_softc = sc;
	ifp->if_op_start = mb86960_start;
	ifp->if_op_ioctl = mb86960_ioctl;
	ifp->if_op_watchdog = mb86960_watchdog;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_NOTRAILERS | IFFL_SIMPLEX | IFFL_MULTICAST;
	if (ifp->if_sendq.ifq_limit == 0)
		ifp->if_sendq.ifq_limit = ifqmaxlen;

	// With 0x80 set in the configuration flags, the low seven bits replace DLCR6 entirely. This
	// has to come before the switch, which derives txb_size from the final value.
	if (sc->sc_dev.dv_cfdata != nullptr && (sc->sc_dev.dv_cfdata->cf_flags & 0x80))
		sc->proto_dlcr6 = (uint8_t)(sc->sc_dev.dv_cfdata->cf_flags & 0x7f);

	switch (FE_D6_TXBSIZ(sc->proto_dlcr6)) {
	case 1: sc->txb_size = 2048; break;
	case 2: sc->txb_size = 4096; break;
	case 3: sc->txb_size = 8192; break;
	default:
		/* A size the design does not use: take the 2 KB one. */
		sc->proto_dlcr6 = (uint8_t)((sc->proto_dlcr6 & ~0x0c) | 0x04);
		sc->txb_size = 2048;
		break;
	}

	ifmedia_init(&sc->sc_media, 0, mb86960_mediachange, mb86960_mediastatus);
	if (media != nullptr) {
		for (int i = 0; i < nmedia; i++)
			ifmedia_add(&sc->sc_media, media[i], 0, nullptr);
		ifmedia_set(&sc->sc_media, defmedia);
	} else {
		ifmedia_add(&sc->sc_media, IFM_ETHER | IFM_MANUAL, 0, nullptr);
		ifmedia_set(&sc->sc_media, IFM_ETHER | IFM_MANUAL);
	}

	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
	rnd_attach_source(&sc->rnd_source, sc->sc_dev.dv_xname, RND_TYPE_NET, 0);
	printf("%s: Ethernet address %s\n", sc->sc_dev.dv_xname, ether_sprintf(sc->sc_enaddr));
	// Set last, so mb86960_detach takes down the interface only when all the attach steps above
	// have run.
	sc->sc_stat |= FE_STAT_ATTACHED;
}

int
mb86960_mediachange(struct ifnet *ifp)
{
	auto *sc = static_cast<struct mb86960_softc *>(ifp->if_driver_softc);
	return sc->sc_mediachange != nullptr ? (*sc->sc_mediachange)(sc) : 0;
}

void
mb86960_mediastatus(struct ifnet *ifp, struct if_media_request *req)
{
	auto *sc = static_cast<struct mb86960_softc *>(ifp->if_driver_softc);
	if ((sc->sc_stat & FE_STAT_ENABLED) == 0) {
		req->imr_active = IFM_ETHER | IFM_NONE;
		req->imr_status = 0;
		return;
	}
	if (sc->sc_mediastatus != nullptr)
		(*sc->sc_mediastatus)(sc, req);
}

// Masks both interrupt sources first, then turns the controller off and clears pending status. A
// waiting filter change is dropped, since the mb86960_setmode call in mb86960_init builds the
// filter again. The card's own hook runs last, after the register writes.
void
mb86960_stop(struct mb86960_softc *sc)
{
	wr(sc, FE_DLCR2, 0);
	wr(sc, FE_DLCR3, 0);
	delay(200);
	wr(sc, FE_DLCR6, sc->proto_dlcr6 | FE_D6_DLC_DISABLE);
	delay(200);
	wr(sc, FE_DLCR0, 0xff);
	wr(sc, FE_DLCR1, 0xff);
	delay(200);
	wr(sc, FE_DLCR7, sc->proto_dlcr7);
	delay(200);
	sc->sc_ec.ec_if.if_watchdog_timer = 0;
	sc->filter_change = 0;
	if (sc->stop_card != nullptr)
		(*sc->stop_card)(sc);
}

// Interrupts stay blocked across both calls, so the handler never sees a half-initialized chip.
// Frames already in the transmit buffer are lost.
void
mb86960_reset(struct mb86960_softc *sc)
{
	SplGuard g(splnet());
	mb86960_stop(sc);
	mb86960_init(sc);
}

void
mb86960_watchdog(struct ifnet *ifp)
{
	auto *sc = static_cast<struct mb86960_softc *>(ifp->if_driver_softc);
	log(LOG_ERR, "%s: device timeout\n", sc->sc_dev.dv_xname);
	// Must come before the reset, which sets both counts to zero.
	ifp->if_stats.ifs_out_errors += (uint64_t)(sc->txb_count + sc->txb_sched);
	mb86960_reset(sc);
}

// Brings an enabled chip from any state to running. The controller is off while the station
// address and the modes are written and is turned on only afterwards.
void
mb86960_init(struct mb86960_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
	sc->txb_free = sc->txb_size;
	ifp->if_watchdog_timer = 0;
	sc->txb_count = 0;
	sc->txb_sched = 0;
	if (sc->init_card != nullptr)
		(*sc->init_card)(sc);

	wr(sc, FE_DLCR6, sc->proto_dlcr6 | FE_D6_DLC_DISABLE);
	delay(200);
	// The station address is visible only in the DLCR bank, so that bank is selected for the copy
	// and the BMPR bank right after it.
	wr(sc, FE_DLCR7, sc->proto_dlcr7 | FE_D7_RBS_DLCR | FE_D7_POWER_UP);
	delay(200);
	bus_space_write_region_1(sc->sc_bst, sc->sc_bsh, FE_DLCR8, sc->sc_enaddr, ETHER_ADDR_LEN);
	wr(sc, FE_DLCR7, sc->proto_dlcr7 | FE_D7_RBS_BMPR | FE_D7_POWER_UP);

	wr(sc, FE_DLCR0, 0xff);
	wr(sc, FE_DLCR1, 0xff);
	wr(sc, FE_DLCR2, 0);
	wr(sc, FE_DLCR3, 0);
	wr(sc, FE_DLCR4, sc->proto_dlcr4);
	wr(sc, FE_DLCR5, sc->proto_dlcr5);
	wr(sc, FE_BMPR10, 0);
	wr(sc, FE_BMPR11, 0x01);
	wr(sc, FE_BMPR12, 0);
	wr(sc, FE_BMPR13, sc->proto_bmpr13);
	wr(sc, FE_BMPR14, 0x01);
	wr(sc, FE_BMPR15, 0);
	wr(sc, FE_DLCR2, FE_TMASK);
	wr(sc, FE_DLCR3, FE_RMASK);
	delay(200);
	wr(sc, FE_DLCR6, sc->proto_dlcr6);
	delay(200);

	int i;
	for (i = 0; i < FE_MAX_RECV_COUNT; i++) {
		if (rd(sc, FE_DLCR5) & FE_D5_BUFEMP)
			break;
		wr(sc, FE_BMPR14, FE_B14_SKIP);
	}
	if (i == FE_MAX_RECV_COUNT)
		log(LOG_ERR, "%s: cannot empty receive buffer\n", sc->sc_dev.dv_xname);

	wr(sc, FE_DLCR0, 0xff);
	wr(sc, FE_DLCR1, 0xff);
	// mb86960_setmode returns at once unless RUNNING is set, so the flag has to come first or no
	// filter would be loaded.
	ifp->if_status_flags |= IFFL_RUNNING;
	mb86960_setmode(sc);
	mb86960_start(ifp);
}

// Moves queued frames to the chip while a maximal one still fits. An idle transmitter gets the
// first frame immediately, and later ones gather behind it. With a 2048-byte buffer, one 1514-byte
// frame leaves 532 bytes, below FE_ROOM, and ends the batch, while 60-byte frames end it after 9.
void
mb86960_start(struct ifnet *ifp)
{
	auto *sc = static_cast<struct mb86960_softc *>(ifp->if_driver_softc);

	// The buffer is untouched exactly when no frame is counted in it.
	if ((sc->txb_free == sc->txb_size) != (sc->txb_count == 0)) {
		log(LOG_ERR, "%s: inconsistent txb variables (%d, %d)\n", sc->sc_dev.dv_xname,
		    sc->txb_count, sc->txb_free);
		sc->txb_count = 0;
	}
	if (sc->txb_count > 0 && sc->txb_sched == 0) {
		log(LOG_ERR, "%s: transmitter idle with %d buffered packets\n",
		    sc->sc_dev.dv_xname, sc->txb_count);
		mb86960_xmit(sc);
	}
	for (;;) {
		// Room is tested before dequeuing, so a frame never has to be put back. A pending filter
		// change also stops output, which lets the chip run dry so that mb86960_intr can load the
		// filter.
		if (sc->filter_change || sc->txb_free < FE_ROOM) {
			ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
			return;
		}
		struct mbuf *m = ifq_dequeue(&ifp->if_sendq);
		if (m == nullptr) {
			ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
			return;
		}
		if (ifp->if_capture != nullptr)
			bpf_mtap(ifp->if_capture, m);
		mb86960_write_mbufs(sc, m);
		m_freem(m);
		if (sc->txb_sched == 0 && sc->txb_count > 0)
			mb86960_xmit(sc);
	}
}

int
mb86960_intr(void *arg)
{
	auto *sc = static_cast<struct mb86960_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	// A chip that is not enabled must not have its registers read; returning 0 tells the caller
	// that the interrupt was not ours.
	if ((sc->sc_stat & FE_STAT_ENABLED) == 0 || (sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return 0;
	uint8_t tstat = rd(sc, FE_DLCR0) & FE_TMASK;
	uint8_t rstat = rd(sc, FE_DLCR1) & FE_RMASK;
	if (tstat == 0 && rstat == 0)
		return 0;
	while (tstat != 0 || rstat != 0) {
		// Acknowledged before the work is done, and only the bits just read. An event arriving
		// meanwhile sets its bit anew, and the read at the end of the loop picks it up.
		wr(sc, FE_DLCR0, tstat);
		wr(sc, FE_DLCR1, rstat);
		if (tstat)
			mb86960_tint(sc, tstat);
		if (rstat)
			mb86960_rint(sc, rstat);
		// mb86960_tint may just have started another batch, so both counts are tested after it has
		// run.
		if (sc->filter_change && sc->txb_count == 0 && sc->txb_sched == 0) {
			mb86960_loadmar(sc);
			ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
		}
		if ((ifp->if_status_flags & IFFL_OUTPUT_BUSY) == 0)
			mb86960_start(ifp);
		rnd_add_uint32(&sc->rnd_source, (uint32_t)(rstat + tstat));
		tstat = rd(sc, FE_DLCR0) & FE_TMASK;
		rstat = rd(sc, FE_DLCR1) & FE_RMASK;
	}
	return 1;
}

int
mb86960_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *sc = static_cast<struct mb86960_softc *>(ifp->if_driver_softc);
	SplGuard g(splnet());
	int error = 0;

	switch (cmd) {
	case SIOCSIFADDR: {
		auto *ifa = static_cast<struct ifaddr *>(data);
		if ((error = mb86960_enable(sc)) != 0)
			break;
		ifp->if_status_flags |= IFFL_UP;
		mb86960_init(sc);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	}
	case SIOCSIFFLAGS: {
		// RUNNING alone means the interface was marked down, UP alone that it was marked up, and
		// both that some other flag, such as PROMISC, may have changed.
		const uint16_t f = ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING);
		if (f == IFFL_RUNNING) {
			// The chip is stopped while it is still enabled, because mb86960_stop writes its
			// registers.
			mb86960_stop(sc);
			ifp->if_status_flags &= ~IFFL_RUNNING;
			mb86960_disable(sc);
		} else if (f == IFFL_UP) {
			if ((error = mb86960_enable(sc)) != 0)
				break;
			mb86960_init(sc);
		} else if (f == (IFFL_UP | IFFL_RUNNING)) {
			mb86960_setmode(sc);
		}
		if (ifp->if_status_flags & IFFL_DEBUG) {
			log(LOG_INFO, "%s: SIOCSIFFLAGS(DEBUG)\n", sc->sc_dev.dv_xname);
			mb86960_dump(LOG_DEBUG, sc);
		}
		break;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_multi_request(&sc->sc_ec, cmd, data,
		    (sc->sc_stat & FE_STAT_ENABLED) != 0,
		    [](void *arg) { mb86960_setmode(static_cast<struct mb86960_softc *>(arg)); },
		    sc);
		break;
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, data, &sc->sc_media, cmd);
		break;
	default:
		error = EINVAL;
		break;
	}
	return error;
}

// Builds the 64-bit hash filter and keeps ALLMULTI in step with it. Promiscuous mode sets all
// bits, and so does an address range, which cannot be hashed as single addresses.
void
mb86960_getmcaf(struct ether_common *ec, uint8_t *af)
{
	struct ifnet *ifp = &ec->ec_if;
	if (ifp->if_status_flags & IFFL_PROMISC) {
		ifp->if_status_flags |= IFFL_ALLMULTI;
		memset(af, 0xff, 8);
		return;
	}
	memset(af, 0, 8);
	for (struct ether_multi *enm = list_first(&ec->eth_multi_list); enm != nullptr;
	    enm = list_next(enm, &ether_multi::enm_link)) {
		if (memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0) {
			ifp->if_status_flags |= IFFL_ALLMULTI;
			memset(af, 0xff, 8);
			return;
		}
		// The top six CRC bits pick the filter bit: n = 37 gives byte 4, bit 5, so af[4] gets
		// 0x20.
		const uint32_t n = ether_crc32_le(enm->enm_low, ETHER_ADDR_LEN) >> 26;
		af[n >> 3] |= (uint8_t)(1u << (n & 7));
	}
	ifp->if_status_flags &= ~IFFL_ALLMULTI;
}

// Applies the receive mode in the interface flags. Promiscuous mode needs only DLCR5 and cancels a
// waiting filter; otherwise the filter is loaded now if the chip is idle, or by mb86960_intr when
// it becomes so.
void
mb86960_setmode(struct mb86960_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((ifp->if_status_flags & IFFL_RUNNING) == 0)
		return;
	if (ifp->if_status_flags & IFFL_PROMISC) {
		wr(sc, FE_DLCR5, sc->proto_dlcr5 | FE_D5_AFM_PROMISC);
		sc->filter_change = 0;
		return;
	}
	wr(sc, FE_DLCR5, sc->proto_dlcr5 | FE_D5_AFM_OWN_MCAST);
	mb86960_getmcaf(&sc->sc_ec, sc->filter);
	sc->filter_change = 1;
	/* The filter can be changed only with the controller off: wait for an idle moment. */
	if (sc->txb_sched == 0 && sc->txb_count == 0 && (rd(sc, FE_DLCR1) & FE_D1_PKTRDY) == 0)
		mb86960_loadmar(sc);
}

// Repeated calls are harmless: the hook runs only while ENABLED is clear, and the flag stays clear
// when the hook fails. Without a hook the flag alone is set, which the interrupt handler and the
// media status depend on.
int
mb86960_enable(struct mb86960_softc *sc)
{
	if ((sc->sc_stat & FE_STAT_ENABLED) == 0 && sc->sc_enable != nullptr) {
		if ((*sc->sc_enable)(sc) != 0) {
			printf("%s: device enable failed\n", sc->sc_dev.dv_xname);
			return EIO;
		}
	}
	sc->sc_stat |= FE_STAT_ENABLED;
	return 0;
}

void
mb86960_disable(struct mb86960_softc *sc)
{
	if ((sc->sc_stat & FE_STAT_ENABLED) && sc->sc_disable != nullptr) {
		(*sc->sc_disable)(sc);
		sc->sc_stat &= ~FE_STAT_ENABLED;
	}
}

int
mb86960_activate(struct device *self, int act)
{
	// This cast holds only while the device structure is the first member of the softc.
	auto *sc = reinterpret_cast<struct mb86960_softc *>(self);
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
mb86960_detach(struct mb86960_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((sc->sc_stat & FE_STAT_ATTACHED) == 0)
		return 0;
	ifmedia_delete_instance(&sc->sc_media, IFM_INST_ANY);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	mb86960_disable(sc);
	return 0;
}

// Clocks out 16 words bit by bit, so data must have room for 32 bytes. Each word is stored high
// byte first: 0x1234 in word 0 gives data[0] = 0x12 and data[1] = 0x34.
void
mb86965_read_eeprom(bus_space_tag_t iot, bus_space_handle_t ioh, uint8_t *data)
{
	auto put16 = [&](uint8_t v) {
		delay(4);
		bus_space_write_1(iot, ioh, FE_BMPR16, v);
	};
	auto clock = [&]() {
		put16(0x60);
		put16(0x20);
	};
	for (int a = 0; a < 16; a++) {
		put16(0);
		bus_space_write_1(iot, ioh, FE_BMPR17, 0);
		put16(0x20);
		bus_space_write_1(iot, ioh, FE_BMPR17, 0x80);
		clock();
		// Eight bits, highest first, with the word address in the low four: word 5 is sent as
		// 0x85.
		const int cmd = 0x80 | a;
		for (int bit = 0x80; bit != 0; bit >>= 1) {
			bus_space_write_1(iot, ioh, FE_BMPR17, (cmd & bit) ? 0x80 : 0);
			clock();
		}
		bus_space_write_1(iot, ioh, FE_BMPR17, 0);
		uint16_t word = 0;
		for (int bit = 0; bit < 16; bit++) {
			put16(0x60);
			delay(4);
			word = (uint16_t)((word << 1) |
			    ((bus_space_read_1(iot, ioh, FE_BMPR17) & 0x80) ? 1 : 0));
			put16(0x20);
		}
		data[2 * a] = (uint8_t)(word >> 8);
		data[2 * a + 1] = (uint8_t)word;
	}
	put16(0);
	bus_space_write_1(iot, ioh, FE_BMPR17, 0);
}

// Reads the banked registers by switching the bank bits (0x0c) of DLCR7 and puts the saved value
// back at the end, since the other routines rely on the BMPR bank staying selected.
void
mb86960_dump(int level, struct mb86960_softc *sc)
{
	const uint8_t save = rd(sc, FE_DLCR7);
	uint8_t r[8];
	for (int i = 0; i < 8; i++)
		r[i] = rd(sc, i);
	log(level, "\tDLCR = %02x %02x %02x %02x %02x %02x %02x %02x\n", r[0], r[1], r[2], r[3],
	    r[4], r[5], r[6], r[7]);
	wr(sc, FE_DLCR7, (uint8_t)((save & ~0x0c) | FE_D7_RBS_DLCR));
	for (int i = 0; i < 8; i++)
		r[i] = rd(sc, 8 + i);
	log(level, "\t       %02x %02x %02x %02x %02x %02x %02x %02x\n", r[0], r[1], r[2], r[3],
	    r[4], r[5], r[6], r[7]);
	wr(sc, FE_DLCR7, (uint8_t)((save & ~0x0c) | FE_D7_RBS_MAR));
	for (int i = 0; i < 8; i++)
		r[i] = rd(sc, 8 + i);
	log(level, "\tMAR  = %02x %02x %02x %02x %02x %02x %02x %02x\n", r[0], r[1], r[2], r[3],
	    r[4], r[5], r[6], r[7]);
	wr(sc, FE_DLCR7, (uint8_t)((save & ~0x0c) | FE_D7_RBS_BMPR));
	uint8_t b[10];
	// Starts at 10 because the buffer port lies below it, and reading that would take bytes out of
	// a received frame.
	for (int i = 0; i < 8; i++)
		b[i] = rd(sc, 10 + i);
	b[8] = rd(sc, 19);
	log(level, "\tBMPR = xx xx %02x %02x %02x %02x %02x %02x %02x %02x xx %02x\n", b[0], b[1],
	    b[2], b[3], b[4], b[5], b[6], b[7], b[8]);
	wr(sc, FE_DLCR7, save);
}

KERNEL_END
