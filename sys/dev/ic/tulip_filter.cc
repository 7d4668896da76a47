/*
 * The tulip's receive filter: a setup frame through the transmit ring on the DEC chips
 * and most clones, a 64-bit multicast hash in registers on the Winbond, ADMtek and ASIX
 * parts.
 */
#include "kern/systm.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

// Each of the four setup routines turns the interface flags and the multicast list into one chip
// family's filter, and sets or clears IFFL_ALLMULTI to match the result. A range of group
// addresses can't be expressed in any of them, so it falls back to accepting all multicast, as
// promiscuous mode does. tlp_filter_setup builds its table in DMA memory and sends it as a
// transmit job that tlp_txintr completes, so it may have to wait for the ring. The other three
// compute a two-word hash and write it straight to registers.
KERNEL_BEGIN

namespace {

// The perfect table has 16 entries of three words each, 48 words in all.
constexpr int TULIP_MAXADDRS = 16;

const uint8_t *
station_address(struct tlp_softc *sc)
{
	return sdl_lladdr(sc->sc_ethercom.ec_if.if_sadl);
}

inline uint32_t
sp_word(struct tlp_softc *sc, const uint8_t *a, int k)
{
	// Two address bytes go into the low half of a word, the first one lowest: 0x12 and 0x34 give
	// 0x3412. The shifts fix this order on any host, and htotlp then converts to the chip's.
	return htotlp(sc, (uint32_t)(a[2 * k] | (a[2 * k + 1] << 8)));
}

void
sp_entry(struct tlp_softc *sc, uint32_t *sp, int slot, const uint8_t *a)
{
	for (int k = 0; k < 3; k++)
		sp[3 * slot + k] = sp_word(sc, a, k);
}

void
sp_hash_bit(struct tlp_softc *sc, uint32_t *sp, unsigned bit)
{
	// Each word carries only 16 hash bits, in its low half: bit 300 is bit 12 of word 18.
	sp[bit >> 4] |= htotlp(sc, 1u << (bit & 0xf));
}

} // namespace

// Tries perfect filtering first, then the hash when there are too many groups, and all multicast
// when a range turns up or the interface is promiscuous. The later stages clear the buffer and
// start again, so nothing of an abandoned attempt remains.
void
tlp_filter_setup(struct tlp_softc *sc)
{
	struct ether_common *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	uint32_t *sp = TULIP_CDSP(sc);
	const uint8_t *enaddr = station_address(sc);

	/* The setup frame waits for the ring to drain, and for a setup under way. */
	if (!simpleq_empty(&sc->sc_txdirtyq) || (sc->sc_flags & TULIPF_DOING_SETUP)) {
		// This flag makes tlp_start hold back new packets and tlp_txintr call back here, so the
		// request is carried out later rather than lost.
		sc->sc_flags |= TULIPF_WANT_SETUP;
		return;
	}
	sc->sc_flags &= ~TULIPF_WANT_SETUP;

	// The size is a power of two, so hashsize - 1 serves as a mask: the low 7 bits of the CRC for
	// 128, the low 9 for 512.
	const unsigned hashsize = sc->sc_chip == TULIP_CHIP_82C115 ? 128 : 512;

	// Both directions are stopped before the mode bits and filter change; the CSR_OPMODE write
	// near the end starts them again.
	if (ifp->if_status_flags & IFFL_RUNNING)
		tlp_idle(sc, OPMODE_ST | OPMODE_SR);
	sc->sc_opmode &= ~(OPMODE_PR | OPMODE_PM);

	bool allmulti = false;
	if (ifp->if_status_flags & IFFL_PROMISC) {
		sc->sc_opmode |= OPMODE_PR;
		allmulti = true;
	}

	bool hash = false;
	if (!allmulti) {
		/* Perfect filtering while the groups fit beside broadcast and the station. */
		sc->sc_filtmode = TDCTL_Tx_FT_PERFECT;
		memset(sp, 0, TULIP_SETUP_PACKET_LEN);
		int cnt = 0;
		for (struct ether_multi *enm = list_first(&ec->eth_multi_list); enm != nullptr;
		    enm = list_next(enm, &ether_multi::enm_link)) {
			if (memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0) {
				allmulti = true;
				break;
			}
			// Two of the 16 entries are reserved, for broadcast and the station, so 14 groups fit
			// and a fifteenth switches to the hash.
			if (cnt == TULIP_MAXADDRS - 2) {
				hash = true;
				break;
			}
			sp_entry(sc, sp, cnt++, enm->enm_low);
		}
		if (!allmulti && !hash) {
			if (ifp->if_status_flags & IFFL_BROADCAST)
				sp_entry(sc, sp, cnt++, etherbroadcastaddr);
			ifp->if_status_flags &= ~IFFL_ALLMULTI;
			// Unused entries repeat the station address, so none is left as zeros. With three
			// groups and broadcast in entries 0 to 3, the station fills 4 to 15.
			for (; cnt < TULIP_MAXADDRS; cnt++)
				sp_entry(sc, sp, cnt, enaddr);
		}
	}

	if (hash) {
		// The 21140 gets the hash-only mode, in which the station address must be hashed too.
		// tlp_rxintr relies on this sc_filtmode value to drop the foreign unicast frames that lets
		// in.
		sc->sc_filtmode = sc->sc_chip == TULIP_CHIP_21140 ? TDCTL_Tx_FT_HASHONLY :
		    TDCTL_Tx_FT_HASH;
		memset(sp, 0, TULIP_SETUP_PACKET_LEN);
		for (struct ether_multi *enm = list_first(&ec->eth_multi_list); enm != nullptr;
		    enm = list_next(enm, &ether_multi::enm_link)) {
			// The first pass may have stopped at the fifteenth group, so a range further down the
			// list is found only here.
			if (memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0) {
				allmulti = true;
				break;
			}
			sp_hash_bit(sc, sp, ether_crc32_le(enm->enm_low, ETHER_ADDR_LEN) &
			    (hashsize - 1));
		}
		if (!allmulti) {
			if (ifp->if_status_flags & IFFL_BROADCAST)
				sp_hash_bit(sc, sp, ether_crc32_le(etherbroadcastaddr,
				    ETHER_ADDR_LEN) & (hashsize - 1));
			if (sc->sc_filtmode == TDCTL_Tx_FT_HASHONLY)
				sp_hash_bit(sc, sp, ether_crc32_le(enaddr, ETHER_ADDR_LEN) &
				    (hashsize - 1));
			else
				sp_entry(sc, sp, 13, enaddr);	/* words 39-41 */
			ifp->if_status_flags &= ~IFFL_ALLMULTI;
		}
	}

	if (allmulti) {
		ifp->if_status_flags |= IFFL_ALLMULTI;
		sc->sc_filtmode = TDCTL_Tx_FT_PERFECT;
		memset(sp, 0, TULIP_SETUP_PACKET_LEN);
		int cnt = 0;
		if (ifp->if_status_flags & IFFL_BROADCAST)
			sp_entry(sc, sp, cnt++, etherbroadcastaddr);
		for (; cnt < TULIP_MAXADDRS; cnt++)
			sp_entry(sc, sp, cnt, enaddr);
		// The table holds just broadcast and the station; it is this mode bit that lets all
		// multicast in.
		sc->sc_opmode |= OPMODE_PM;
	}

	TULIP_CDSYNC(sc, TULIP_CDSPOFF, TULIP_SETUP_PACKET_LEN, BUS_DMASYNC_PREWRITE);

	/* Queue the setup frame as a job without packet. */
	struct tulip_txsoft *txs = simpleq_first(&sc->sc_txfreeq);
	// The dirty queue was found empty above, so the jobs are back on the free queue and there is
	// one to take.
	simpleq_remove_head(&sc->sc_txfreeq, &tulip_txsoft::txs_q);
	txs->txs_mbuf = nullptr;
	// The frame fits one descriptor, so first and last are the same. The null mbuf is how
	// tlp_txintr recognises the job.
	txs->txs_firstdesc = sc->sc_txnext;
	txs->txs_lastdesc = sc->sc_txnext;
	txs->txs_ndescs = 1;

	struct tulip_desc *d = TULIP_CDTX(sc, sc->sc_txnext);
	// The descriptor stays unowned while it is filled and synced. Only then is ownership set, with
	// a second sync to make it visible to the chip.
	d->td_status = 0;
	d->td_bufaddr1 = htotlp(sc, (uint32_t)TULIP_CDADDR(sc, TULIP_CDSPOFF));
	d->td_ctl = htotlp(sc, sc->sc_filtmode | sc->sc_setup_fsls | sc->sc_tdctl_ch |
	    TULIP_SETUP_CTL |
	    (sc->sc_txnext == TULIP_NTXDESC - 1 ? sc->sc_tdctl_er : 0));
	TULIP_CDSYNC(sc, TULIP_CDTXOFF_N(sc->sc_txnext), sizeof(struct tulip_desc),
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	d->td_status = htotlp(sc, TDSTAT_OWN);
	TULIP_CDSYNC(sc, TULIP_CDTXOFF_N(sc->sc_txnext), sizeof(struct tulip_desc),
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);

	sc->sc_txfree--;
	sc->sc_txnext = TULIP_NEXTTX(sc->sc_txnext);
	simpleq_insert_tail(&sc->sc_txdirtyq, txs, &tulip_txsoft::txs_q);

	/* Restart whatever was idled and have the chip fetch the frame. */
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
	// Until tlp_txintr clears this, a further filter change waits, so the setup buffer isn't
	// rewritten while the chip reads it. tlp_txintr also panics on a null mbuf without this flag.
	sc->sc_flags |= TULIPF_DOING_SETUP;
	TULIP_WRITE(sc, CSR_TXPOLL, 1);
	ifp->if_watchdog_timer = 5;
}

void
tlp_winb_filter_setup(struct tlp_softc *sc)
{
	struct ether_common *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	uint32_t mchash[2] = {0, 0};

	// The filter bits are rebuilt from nothing on each call, so a mode since switched off doesn't
	// linger.
	sc->sc_opmode &= ~OPMODE_WINB_FILTER;
	if (ifp->if_status_flags & IFFL_MULTICAST)
		sc->sc_opmode |= OPMODE_WINB_AMP;
	if (ifp->if_status_flags & IFFL_BROADCAST)
		sc->sc_opmode |= OPMODE_WINB_ABP;

	bool allmulti = false;
	if (ifp->if_status_flags & IFFL_PROMISC) {
		sc->sc_opmode |= OPMODE_WINB_APP;
		allmulti = true;
	} else {
		for (struct ether_multi *enm = list_first(&ec->eth_multi_list); enm != nullptr;
		    enm = list_next(enm, &ether_multi::enm_link)) {
			if (memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0) {
				allmulti = true;
				break;
			}
			// The hash is the top six bits of the complemented CRC, 0 to 63. Bit 5 picks the word
			// and the low five the bit in it: 37 sets bit 5 of mchash[1].
			const unsigned hash = (~ether_crc32_le(enm->enm_low, ETHER_ADDR_LEN)) >> 26;
			mchash[hash >> 5] |= 1u << (hash & 0x1f);
		}
	}
	if (allmulti) {
		ifp->if_status_flags |= IFFL_ALLMULTI;
		// With every hash bit set, any group address matches.
		mchash[0] = mchash[1] = 0xffffffff;
	} else
		ifp->if_status_flags &= ~IFFL_ALLMULTI;

	TULIP_WRITE(sc, CSR_SIATXRX, mchash[0]);
	TULIP_WRITE(sc, CSR_SIAGEN, mchash[1]);
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_al981_filter_setup(struct tlp_softc *sc)
{
	struct ether_common *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	uint32_t mchash[2] = {0, 0};

	/* The chip takes a new hash only while stopped: init comes back here. */
	if (ifp->if_status_flags & IFFL_RUNNING) {
		(void)ifp->if_op_init(ifp);
		return;
	}

	sc->sc_opmode &= ~(OPMODE_PR | OPMODE_PM);
	bool allmulti = false;
	if (ifp->if_status_flags & IFFL_PROMISC) {
		sc->sc_opmode |= OPMODE_PR;
		allmulti = true;
	} else {
		for (struct ether_multi *enm = list_first(&ec->eth_multi_list); enm != nullptr;
		    enm = list_next(enm, &ether_multi::enm_link)) {
			if (memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0) {
				allmulti = true;
				break;
			}
			// This chip's hash is the low six bits of the CRC, uncomplemented, split into word and
			// bit as for the Winbond.
			const unsigned hash = ether_crc32_le(enm->enm_low, ETHER_ADDR_LEN) & 0x3f;
			mchash[hash >> 5] |= 1u << (hash & 0x1f);
		}
	}
	if (allmulti) {
		ifp->if_status_flags |= IFFL_ALLMULTI;
		mchash[0] = mchash[1] = 0xffffffff;
	} else
		ifp->if_status_flags &= ~IFFL_ALLMULTI;

	// The hash goes in before CSR_OPMODE, so the new mode doesn't take effect with the old table.
	bus_space_write_4(sc->sc_st, sc->sc_sh, CSR_ADM_MAR0, mchash[0]);
	bus_space_write_4(sc->sc_st, sc->sc_sh, CSR_ADM_MAR1, mchash[1]);
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_asix_filter_setup(struct tlp_softc *sc)
{
	struct ether_common *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	uint32_t mchash[2] = {0, 0};

	sc->sc_opmode &= ~OPMODE_AX_FILTER;
	if (ifp->if_status_flags & IFFL_MULTICAST)
		sc->sc_opmode |= OPMODE_AX_MCAST;
	if (ifp->if_status_flags & IFFL_BROADCAST)
		sc->sc_opmode |= OPMODE_AX_RB;

	bool allmulti = false;
	if (ifp->if_status_flags & IFFL_PROMISC) {
		sc->sc_opmode |= OPMODE_PR;
		allmulti = true;
	} else {
		for (struct ether_multi *enm = list_first(&ec->eth_multi_list); enm != nullptr;
		    enm = list_next(enm, &ether_multi::enm_link)) {
			if (memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0) {
				allmulti = true;
				break;
			}
			// The hash uses the big-endian CRC here, and its top six bits: bit 31 picks the word
			// and bits 30 to 26 the bit within it.
			const uint32_t crc = ether_crc32_be(enm->enm_low, ETHER_ADDR_LEN);
			mchash[crc >> 31] |= 1u << ((crc >> 26) & 0x1f);
		}
	}
	if (allmulti) {
		ifp->if_status_flags |= IFFL_ALLMULTI;
		mchash[0] = mchash[1] = 0xffffffff;
	} else
		ifp->if_status_flags &= ~IFFL_ALLMULTI;

	// Both hash words pass through CSR_SIATXRX, and the value in CSR_SIACONN selects which one is
	// written, so each select must come directly before its data.
	TULIP_WRITE(sc, CSR_SIACONN, 2);
	TULIP_WRITE(sc, CSR_SIATXRX, mchash[0]);
	TULIP_WRITE(sc, CSR_SIACONN, 3);
	TULIP_WRITE(sc, CSR_SIATXRX, mchash[1]);
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

KERNEL_END
