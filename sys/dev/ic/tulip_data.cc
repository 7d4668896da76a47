/*
 * The tulip data path: packets from the send queue into transmit descriptors, the
 * transmit and receive completion loops, the interrupt loop, and the receive buffers.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "dev/rnd.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

// A transmit job, a tulip_txsoft, moves from sc_txfreeq to sc_txdirtyq in tlp_start and back again
// in tlp_txintr, while sc_txnext and sc_txfree track the descriptors it occupies. TDSTAT_OWN says
// who holds a descriptor, and the completion loops sync and test it before touching anything else
// in the slot. Received frames are copied into fresh mbufs, so a receive buffer stays in its slot
// and is simply handed back. tlp_intr runs both loops until no enabled cause is left, then calls
// tlp_start to use what was freed. Receive filter changes share the transmit ring, coordinated
// through TULIPF_WANT_SETUP and TULIPF_DOING_SETUP.
KERNEL_BEGIN

namespace {

constexpr uint32_t TULIP_RXBUFSIZE = MCLBYTES - 4;	/* 2044: size field, low bits clear */
// 14 bytes of header and 4 of FCS, so 18: a frame this short carries no payload at all.
constexpr int TULIP_MIN_FRAME = ETHER_HDR_LEN + ETHER_CRC_LEN;

inline void
dma_sync(struct tlp_softc *sc, bus_dmamap_t map, bus_addr_t off, bus_size_t len, int ops)
{
	sc->sc_dmat->_dmamap_sync(sc->sc_dmat, map, off, len, ops);
}

inline void
cdtx_sync(struct tlp_softc *sc, int x, int n, int ops)
{
	/* In two pieces when the run wraps at the ring's end. */
	if (x + n > TULIP_NTXDESC) {
		// For example, with x two short of the ring's end and n = 5, this syncs the last two
		// descriptors and the call below syncs slots 0 to 2.
		TULIP_CDSYNC(sc, TULIP_CDTXOFF_N(x), 16u * (unsigned)(TULIP_NTXDESC - x), ops);
		n -= TULIP_NTXDESC - x;
		x = 0;
	}
	TULIP_CDSYNC(sc, TULIP_CDTXOFF_N(x), 16u * (unsigned)n, ops);
}

inline void
cdrx_sync(struct tlp_softc *sc, int x, int ops)
{
	TULIP_CDSYNC(sc, TULIP_CDRXOFF_N(x), sizeof(struct tulip_desc), ops);
}

} // namespace

/* Gives slot x's buffer back to the chip. */
void
tlp_init_rxdesc(struct tlp_softc *sc, int x)
{
	struct tulip_rxsoft *rxs = &sc->sc_rxsoft[x];
	struct tulip_desc *d = TULIP_CDRX(sc, x);
	d->td_bufaddr1 = htotlp(sc, (uint32_t)rxs->rxs_dmamap->dm_segs[0].ds_addr);
	// The second address is the next descriptor's, with the last slot pointing back to slot 0. It
	// serves as a link when sc_tdctl_ch is set; otherwise sc_tdctl_er on the last slot marks the
	// wrap.
	d->td_bufaddr2 = htotlp(sc, (uint32_t)TULIP_CDADDR(sc, TULIP_CDRXOFF_N(TULIP_NEXTRX(x))));
	d->td_ctl = htotlp(sc, (TULIP_RXBUFSIZE & ~3u) | sc->sc_tdctl_ch |
	    (x == TULIP_NRXDESC - 1 ? sc->sc_tdctl_er : 0));
	// Ownership goes in after the addresses and the size, so the chip never finds an owned slot
	// with stale fields.
	d->td_status = htotlp(sc, TDSTAT_OWN | TDSTAT_Rx_FS | TDSTAT_Rx_LS);
	cdrx_sync(sc, x, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

// Puts a new cluster into slot idx and hands it to the chip. Both allocations come before the slot
// is touched, so on ENOBUFS its present buffer and map are unchanged.
int
tlp_add_rxbuf(struct tlp_softc *sc, int idx)
{
	struct tulip_rxsoft *rxs = &sc->sc_rxsoft[idx];
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	m_clget(m, M_DONTWAIT);
	// m_clget reports failure only by leaving the external flag clear, so the flag has to be
	// tested.
	if ((m->m_flags & MB_EXTERNAL) == 0) {
		m_freem(m);
		return ENOBUFS;
	}
	if (rxs->rxs_mbuf != nullptr)
		sc->sc_dmat->_dmamap_unload(sc->sc_dmat, rxs->rxs_dmamap);
	rxs->rxs_mbuf = m;
	int error = sc->sc_dmat->_dmamap_load(sc->sc_dmat, rxs->rxs_dmamap, m->m_extbuf.eb_base,
	    m->m_extbuf.eb_size, nullptr, BUS_DMA_NOWAIT);
	if (error) {
		printf("%s: can't load rx DMA map %d, error = %d\n", sc->sc_dev.dv_xname, idx,
		    error);
		panic("tlp_add_rxbuf");
	}
	dma_sync(sc, rxs->rxs_dmamap, 0, rxs->rxs_dmamap->dm_mapsize, BUS_DMASYNC_PREREAD);
	tlp_init_rxdesc(sc, idx);
	return 0;
}

// Empties the receive ring. Empty slots are skipped, so it also works on a partly filled ring, and
// a second call does nothing. Each map is unloaded before the mbuf behind it is freed.
void
tlp_rxdrain(struct tlp_softc *sc)
{
	for (int i = 0; i < TULIP_NRXDESC; i++) {
		struct tulip_rxsoft *rxs = &sc->sc_rxsoft[i];
		if (rxs->rxs_mbuf != nullptr) {
			sc->sc_dmat->_dmamap_unload(sc->sc_dmat, rxs->rxs_dmamap);
			m_freem(rxs->rxs_mbuf);
			rxs->rxs_mbuf = nullptr;
		}
	}
}

void
tlp_start(struct ifnet *ifp)
{
	auto *sc = static_cast<struct tlp_softc *>(ifp->if_driver_softc);

	// A pending filter change needs an empty transmit ring. Marking the interface busy stops new
	// packets from joining, so the ring can drain and tlp_txintr can run the setup.
	if (sc->sc_flags & TULIPF_WANT_SETUP)
		ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
	if ((ifp->if_status_flags & (IFFL_RUNNING | IFFL_OUTPUT_BUSY)) != IFFL_RUNNING)
		return;
	/* Without link the built-in negotiation holds frames back until the queue fills. */
	if (sc->sc_tick == tlp_2114x_nway_tick && (sc->sc_flags & TULIPF_LINK_UP) == 0 &&
	    ifp->if_sendq.ifq_count < 10)
		return;

	// Remembered for the whole batch: this descriptor is the last one handed to the chip, however
	// many packets follow it.
	const int firsttx = sc->sc_txnext;
	struct tulip_txsoft *last_txs = nullptr;
	int lasttx = -1;
	const int ofree = sc->sc_txfree;

	struct tulip_txsoft *txs;
	// A packet needs both a free job and at least one free descriptor; whether all its segments
	// fit is known only after the map is loaded.
	while ((txs = simpleq_first(&sc->sc_txfreeq)) != nullptr && sc->sc_txfree != 0) {
		struct mbuf *m0 = ifp->if_sendq.ifq_first;
		if (m0 == nullptr)
			break;
		struct mbuf *m = nullptr;
		bus_dmamap_t dmamap = txs->txs_dmamap;

		// Where a packet may use just one segment, its data must also start on a 4-byte boundary.
		// A misaligned packet is copied without trying to load it; one that fails to load, for
		// instance for having too many fragments, is copied too.
		const bool misaligned = sc->sc_ntxsegs == 1 &&
		    (reinterpret_cast<uintptr_t>(m0->m_data) & 3) != 0;
		if (misaligned || sc->sc_dmat->_dmamap_load_mbuf(sc->sc_dmat, dmamap, m0,
		    BUS_DMA_NOWAIT) != 0) {
			m = m_gethdr(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				printf("%s: unable to allocate Tx mbuf\n", sc->sc_dev.dv_xname);
				break;
			}
			// Up to MHLEN bytes fit in the header mbuf itself; a longer packet needs a cluster so
			// that the copy is contiguous.
			if (m0->m_pkthdr.len > MHLEN) {
				m_clget(m, M_DONTWAIT);
				if ((m->m_flags & MB_EXTERNAL) == 0) {
					printf("%s: unable to allocate Tx cluster\n",
					    sc->sc_dev.dv_xname);
					m_freem(m);
					break;
				}
			}
			m_copydata(m0, 0, m0->m_pkthdr.len, m->m_data);
			m->m_pkthdr.len = m->m_len = m0->m_pkthdr.len;
			int error = sc->sc_dmat->_dmamap_load_mbuf(sc->sc_dmat, dmamap, m,
			    BUS_DMA_NOWAIT);
			if (error) {
				printf("%s: unable to load Tx buffer, error = %d\n",
				    sc->sc_dev.dv_xname, error);
				m_freem(m);
				break;
			}
		}

		// The packet is still at the head of if_sendq here, so backing out takes only the unload
		// and freeing the copy. The busy flag stays until tlp_txintr clears it.
		if (dmamap->dm_nsegs > sc->sc_txfree) {
			ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
			sc->sc_dmat->_dmamap_unload(sc->sc_dmat, dmamap);
			if (m != nullptr)
				m_freem(m);
			break;
		}

		// Dequeued only now that nothing further can fail. If a copy was made, it replaces the
		// original, which is no longer needed.
		m0 = ifq_dequeue(&ifp->if_sendq);
		if (m != nullptr) {
			m_freem(m0);
			m0 = m;
		}

		dma_sync(sc, dmamap, 0, dmamap->dm_mapsize, BUS_DMASYNC_PREWRITE);

		int nexttx = sc->sc_txnext, seg;
		lasttx = -1;
		for (seg = 0; seg < dmamap->dm_nsegs; seg++, nexttx = TULIP_NEXTTX(nexttx)) {
			struct tulip_desc *d = TULIP_CDTX(sc, nexttx);
			// Only the batch's first descriptor is left unowned. The chip takes descriptors in
			// order and stops there, so the later ones can be marked owned while they are still
			// being filled.
			d->td_status = htotlp(sc, nexttx == firsttx ? 0 : TDSTAT_OWN);
			d->td_bufaddr1 = htotlp(sc, (uint32_t)dmamap->dm_segs[seg].ds_addr);
			d->td_ctl = htotlp(sc, ((uint32_t)dmamap->dm_segs[seg].ds_len &
			    TDCTL_SIZE1_MASK) | sc->sc_tdctl_ch |
			    (nexttx == TULIP_NTXDESC - 1 ? sc->sc_tdctl_er : 0));
			lasttx = nexttx;
		}
		KASSERT(lasttx != -1);

		// The first and last segments frame the packet; with a single segment both bits land on
		// the same descriptor.
		TULIP_CDTX(sc, sc->sc_txnext)->td_ctl |= htotlp(sc, TDCTL_Tx_FS);
		TULIP_CDTX(sc, lasttx)->td_ctl |= htotlp(sc, TDCTL_Tx_LS);
		cdtx_sync(sc, sc->sc_txnext, dmamap->dm_nsegs,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);

		// The job keeps the mbuf and the descriptor range, from which tlp_txintr later frees the
		// one and returns the other.
		txs->txs_mbuf = m0;
		txs->txs_firstdesc = sc->sc_txnext;
		txs->txs_lastdesc = lasttx;
		txs->txs_ndescs = dmamap->dm_nsegs;
		simpleq_remove_head(&sc->sc_txfreeq, &tulip_txsoft::txs_q);
		simpleq_insert_tail(&sc->sc_txdirtyq, txs, &tulip_txsoft::txs_q);

		sc->sc_txfree -= dmamap->dm_nsegs;
		sc->sc_txnext = nexttx;
		last_txs = txs;

		if (ifp->if_capture != nullptr)
			bpf_mtap(ifp->if_capture, m0);
	}

	if (txs == nullptr || sc->sc_txfree == 0)
		ifp->if_status_flags |= IFFL_OUTPUT_BUSY;

	// A changed free count means at least one packet was queued, so last_txs and firsttx are valid
	// below.
	if (sc->sc_txfree != ofree) {
		KASSERT(last_txs != nullptr);
		/* One completion interrupt for the whole batch. */
		TULIP_CDTX(sc, last_txs->txs_lastdesc)->td_ctl |= htotlp(sc, TDCTL_Tx_IC);
		cdtx_sync(sc, last_txs->txs_lastdesc, 1,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		if ((sc->sc_flags & TULIPF_IC_FS) != 0 &&
		    last_txs->txs_firstdesc != last_txs->txs_lastdesc) {
			TULIP_CDTX(sc, last_txs->txs_firstdesc)->td_ctl |= htotlp(sc, TDCTL_Tx_IC);
			cdtx_sync(sc, last_txs->txs_firstdesc, 1,
			    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		}
		/* The chip sees the batch only once every other descriptor is in place. */
		TULIP_CDTX(sc, firsttx)->td_status = htotlp(sc, TDSTAT_OWN);
		cdtx_sync(sc, firsttx, 1, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		TULIP_WRITE(sc, CSR_TXPOLL, 1);
		// Arms the watchdog; tlp_txintr sets it back to 0 once the ring has drained.
		ifp->if_watchdog_timer = 5;
	}
}

void
tlp_txintr(struct tlp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;

	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;

	struct tulip_txsoft *txs;
	while ((txs = simpleq_first(&sc->sc_txdirtyq)) != nullptr) {
		cdtx_sync(sc, txs->txs_firstdesc, txs->txs_ndescs,
		    BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		// The last descriptor speaks for the whole job: a packet in slots 5, 6 and 7 is finished
		// when 7 is no longer owned. Jobs complete in queue order, so the first unfinished one
		// ends the loop.
		const uint32_t txstat = tlptoh(sc, TULIP_CDTX(sc, txs->txs_lastdesc)->td_status);
		if (txstat & TDSTAT_OWN)
			break;

		simpleq_remove_head(&sc->sc_txdirtyq, &tulip_txsoft::txs_q);
		sc->sc_txfree += txs->txs_ndescs;

		// A job without mbuf is a setup frame queued by tlp_filter_setup. It has no packet map to
		// unload and must not count as a sent packet.
		if (txs->txs_mbuf == nullptr) {
			if ((sc->sc_flags & TULIPF_DOING_SETUP) == 0)
				panic("tlp_txintr: null mbuf, not doing setup");
			TULIP_CDSYNC(sc, TULIP_CDSPOFF, TULIP_SETUP_PACKET_LEN,
			    BUS_DMASYNC_POSTWRITE);
			sc->sc_flags &= ~TULIPF_DOING_SETUP;
			simpleq_insert_tail(&sc->sc_txfreeq, txs, &tulip_txsoft::txs_q);
			continue;
		}

		dma_sync(sc, txs->txs_dmamap, 0, txs->txs_dmamap->dm_mapsize,
		    BUS_DMASYNC_POSTWRITE);
		// The map is unloaded before the mbuf is freed, and the job goes back on the free queue
		// only after both.
		sc->sc_dmat->_dmamap_unload(sc->sc_dmat, txs->txs_dmamap);
		m_freem(txs->txs_mbuf);
		txs->txs_mbuf = nullptr;
		simpleq_insert_tail(&sc->sc_txfreeq, txs, &tulip_txsoft::txs_q);

		if (txstat & (TDSTAT_Tx_UF | TDSTAT_Tx_TO))
			ifp->if_stats.ifs_out_errors++;
		// After excessive collisions 16 are counted in place of the descriptor's collision field.
		if (txstat & TDSTAT_Tx_EC)
			ifp->if_stats.ifs_collisions += 16;
		else
			ifp->if_stats.ifs_collisions += TDSTAT_Tx_COLLISIONS(txstat);
		if (txstat & TDSTAT_Tx_LC)
			ifp->if_stats.ifs_collisions++;
		ifp->if_stats.ifs_out_packets++;
	}

	// The loop ends with txs null only when the dirty queue is empty, so nothing is left for the
	// watchdog to guard.
	if (txs == nullptr && (sc->sc_flags & TULIPF_DOING_SETUP) == 0)
		ifp->if_watchdog_timer = 0;
	// Called even if jobs remain: the setup routine checks the queue itself and leaves the request
	// pending until it can run.
	if (sc->sc_flags & TULIPF_WANT_SETUP)
		sc->sc_filter_setup(sc);
}

void
tlp_rxintr(struct tlp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const uint8_t *enaddr = sdl_lladdr(ifp->if_sadl);
	int i;

	for (i = sc->sc_rxptr;; i = TULIP_NEXTRX(i)) {
		struct tulip_rxsoft *rxs = &sc->sc_rxsoft[i];
		cdrx_sync(sc, i, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		const uint32_t rxstat = tlptoh(sc, TULIP_CDRX(sc, i)->td_status);
		if (rxstat & TDSTAT_OWN)
			break;

		// Each frame must begin and end in one buffer. One spread over several descriptors can't
		// be handled, so the interface is reinitialised and the loop left at once.
		if ((rxstat & (TDSTAT_Rx_FS | TDSTAT_Rx_LS)) != (TDSTAT_Rx_FS | TDSTAT_Rx_LS)) {
			printf("%s: incoming packet spilled, resetting\n", sc->sc_dev.dv_xname);
			(void)ifp->if_op_init(ifp);
			return;
		}

		if (rxstat & TDSTAT_Rx_CS)
			ifp->if_stats.ifs_collisions++;

		const uint32_t hard = TDSTAT_Rx_DE | TDSTAT_Rx_RF | TDSTAT_Rx_DB | TDSTAT_Rx_CE;
		// With VLAN MTU enabled, a full tagged frame of 1522 bytes exceeds the usual 1518 and may
		// be flagged too long. The error summary then drops a frame only if one of the hard errors
		// is set as well.
		if ((rxstat & TDSTAT_ES) != 0 &&
		    ((sc->sc_ethercom.eth_caps_enabled & ETHCAPB_VLAN_MTU) == 0 ||
		    (rxstat & hard) != 0)) {
			ifp->if_stats.ifs_in_errors++;
			static const struct { uint32_t bit; const char *what; } errs[] = {
				{TDSTAT_Rx_DE, "descriptor error"}, {TDSTAT_Rx_RF, "runt frame"},
				{TDSTAT_Rx_TL, "frame too long"}, {TDSTAT_Rx_RE, "MII error"},
				{TDSTAT_Rx_DB, "dribbling bit"}, {TDSTAT_Rx_CE, "CRC error"},
			};
			for (const auto &e : errs)
				if (rxstat & e.bit)
					printf("%s: receive error: %s\n", sc->sc_dev.dv_xname, e.what);
			tlp_init_rxdesc(sc, i);
			continue;
		}

		dma_sync(sc, rxs->rxs_dmamap, 0, rxs->rxs_dmamap->dm_mapsize,
		    BUS_DMASYNC_POSTREAD);

		/*
		 * The length is the chip's word: one shorter than a header and FCS, or longer
		 * than the buffer holds, would copy what is not there.
		 */
		const int flen = (int)TDSTAT_Rx_LENGTH(rxstat);
		// Lengths from 18 to 2048 pass. The FCS is then taken off, leaving 14 to 2044 bytes to
		// copy, at most the size given to the chip.
		if (flen < TULIP_MIN_FRAME || flen > (int)TULIP_RXBUFSIZE + ETHER_CRC_LEN) {
			ifp->if_stats.ifs_in_errors++;
			tlp_init_rxdesc(sc, i);
			continue;
		}
		const int len = flen - ETHER_CRC_LEN;

		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		// Two bytes of the header mbuf go to the alignment shift below, hence MHLEN - 2.
		if (m != nullptr && len > MHLEN - 2) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				m_freem(m);
				m = nullptr;
			}
		}
		if (m == nullptr) {
			ifp->if_stats.ifs_in_errors++;
			tlp_init_rxdesc(sc, i);
			continue;
		}
		/* 2 bytes in, so the IP header behind the Ethernet header is aligned. */
		m->m_data += 2;
		memcpy(m->m_data, rxs->rxs_mbuf->m_extbuf.eb_base, (size_t)len);
		// Handing the slot back must follow the copy, since the chip may overwrite the buffer from
		// here on.
		tlp_init_rxdesc(sc, i);

		ifp->if_stats.ifs_in_packets++;
		m->m_pkthdr.rcvif = ifp;
		m->m_pkthdr.len = m->m_len = len;

		if (sc->sc_flags & TULIPF_VLAN_CLIP) {
			const auto *eh = reinterpret_cast<const uint8_t *>(m->m_data);
			// With an MTU of 1500 the limit is 1514 bytes, or 1518 when the type field shows a
			// VLAN tag. Anything beyond is cut off.
			int max = (int)ifp->if_stats.ifs_mtu + ETHER_HDR_LEN;
			if (eh[12] == (ETHERTYPE_VLAN >> 8) && eh[13] == (ETHERTYPE_VLAN & 0xff))
				max += 4;
			if (m->m_len > max)
				m->m_pkthdr.len = m->m_len = max;
		}

		if (ifp->if_capture != nullptr)
			bpf_mtap(ifp->if_capture, m);

		// In hash-only mode the station address is just another hash bit, so unicast frames for
		// other hosts can slip through. They are dropped here, after the capture tap has seen
		// them; group addresses, with the low bit of the first byte set, pass.
		if (sc->sc_filtmode == TDCTL_Tx_FT_HASHONLY &&
		    (ifp->if_status_flags & IFFL_PROMISC) == 0) {
			const auto *dst = reinterpret_cast<const uint8_t *>(m->m_data);
			if ((dst[0] & 1) == 0 && memcmp(dst, enaddr, ETHER_ADDR_LEN) != 0) {
				m_freem(m);
				continue;
			}
		}
		ifp->if_op_input(ifp, m);
	}
	// The next call resumes here, and tlp_intr uses the same slot to restart the chip after an
	// overrun in chain mode.
	sc->sc_rxptr = i;
}

int
tlp_intr(void *arg)
{
	auto *sc = static_cast<struct tlp_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;

	if ((ifp->if_status_flags & IFFL_RUNNING) == 0 ||
	    (sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return 0;

	const bool dm = sc->sc_chip == TULIP_CHIP_DM9102 || sc->sc_chip == TULIP_CHIP_DM9102A;
	if (dm)
		TULIP_WRITE(sc, CSR_INTEN, 0);

	int handled = 0;
	uint32_t status = 0;
	for (;;) {
		// Causes are acknowledged before they are served, so an event arriving during the work
		// sets its bit again and is seen on the next pass.
		status = TULIP_READ(sc, CSR_STATUS);
		if (status)
			TULIP_WRITE(sc, CSR_STATUS, status);
		if ((status & sc->sc_inten) == 0)
			break;
		handled = 1;

		if (status & sc->sc_rxint_mask) {
			tlp_rxintr(sc);
			if (status & STATUS_RWT)
				printf("%s: receive watchdog timeout\n", sc->sc_dev.dv_xname);
			if (status & STATUS_RU) {
				printf("%s: receive ring overrun\n", sc->sc_dev.dv_xname);
				if (sc->sc_tdctl_ch != 0) {
					/* Chain mode: point the chip at where we stand. */
					tlp_idle(sc, OPMODE_SR);
					TULIP_WRITE(sc, CSR_RXLIST,
					    (uint32_t)TULIP_CDADDR(sc, TULIP_CDRXOFF_N(sc->sc_rxptr)));
					TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
				}
				TULIP_WRITE(sc, CSR_RXPOLL, 1);
				break;
			}
		}

		if (status & sc->sc_txint_mask) {
			tlp_txintr(sc);
			if (status & STATUS_TJT)
				printf("%s: transmit jabber timeout\n", sc->sc_dev.dv_xname);
			// The threshold table ends with an entry lacking a name. Looking one entry ahead keeps
			// sc_txthresh on the last usable setting however many underruns occur.
			if ((status & STATUS_UNF) && sc->sc_txth[sc->sc_txthresh + 1].txth_name) {
				sc->sc_txthresh++;
				// The transmitter is idled before its threshold changes; writing sc_opmode below
				// starts it again.
				tlp_idle(sc, OPMODE_ST);
				sc->sc_opmode = (sc->sc_opmode & ~(0xc000u | OPMODE_SF)) |
				    sc->sc_txth[sc->sc_txthresh].txth_opmode;
				printf("%s: transmit underrun; new threshold: %s\n",
				    sc->sc_dev.dv_xname, sc->sc_txth[sc->sc_txthresh].txth_name);
				TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
			}
		}

		if (status & (STATUS_TPS | STATUS_RPS)) {
			if (status & STATUS_TPS)
				printf("%s: transmit process stopped\n", sc->sc_dev.dv_xname);
			if (status & STATUS_RPS)
				printf("%s: receive process stopped\n", sc->sc_dev.dv_xname);
			(void)ifp->if_op_init(ifp);
			// Reinitialising replaces the state this pass was working on, so the loop is left.
			break;
		}

		if (status & STATUS_FBE) {
			static const char *const kinds[] = {"parity error", "master abort",
				"target abort"};
			const uint32_t eb = STATUS_EB(status);
			printf("%s: fatal system error: %s\n", sc->sc_dev.dv_xname,
			    eb < 3 ? kinds[eb] : "unknown error");
			(void)ifp->if_op_init(ifp);
			break;
		}
	}

	if (dm)
		TULIP_WRITE(sc, CSR_INTEN, sc->sc_inten);
	// Completed jobs may have freed descriptors, so waiting packets get their chance now.
	tlp_start(ifp);
	if (handled)
		rnd_add_uint32(&sc->sc_rnd_source, status);
	return handled;
}

KERNEL_END
