/*
 * The tulip-family Ethernet core: chip names, transmit thresholds, and the chip's reset
 * and idle sequences.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/if_dl.h"
#include "dev/rnd.h"
#include "dev/mii/miivar.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

// Covers what the chips of this family share: attach, bring-up, stop, reset, the watchdog, ioctl
// and the power and shutdown hooks. Attach chooses function pointers, threshold table and
// descriptor bits by chip, then sets up DMA memory and maps; bring-up works through those choices.
// tlp_init stops and resets the chip, rebuilds the descriptors, then loads address, filter and
// media. Transmit slots move between sc_txfreeq and sc_txdirtyq, and sc_if_flags keeps the last
// seen interface flags so that tlp_ioctl can tell what changed.
KERNEL_BEGIN

const char *const tlp_chip_names[TULIP_NCHIPS] = {
	nullptr,
	"DE-425",
	"DECchip 21040",
	"DECchip 21041",
	"DECchip 21140",
	"DECchip 21140A",
	"DECchip 21142",
	"DECchip 21143",
	"Lite-On 82C168",
	"Lite-On 82C169",
	"Lite-On 82C115",
	"Macronix MX98713",
	"Macronix MX98713A",
	"Macronix MX98715",
	"Macronix MX98715A",
	"Macronix MX98715AEC-x",
	"Macronix MX98725",
	"Winbond 89C840F",
	"Davicom DM9102",
	"Davicom DM9102A",
	"ADMtek AL981",
	"ADMtek AN983",
	"ADMtek AN985",
	"ASIX AX88140",
	"ASIX AX88141",
	"Xircom X3201-3",
};

// The null name marks the end of the table. The value 0 cannot, because the first entry uses it as
// a real setting.
const struct tulip_txthresh_tab tlp_10_txthresh_tab[] = {
	{0x00000000, "72 bytes"},
	{0x00004000, "96 bytes"},
	{0x00008000, "128 bytes"},
	{0x0000c000, "160 bytes"},
	{0, nullptr},
};

const struct tulip_txthresh_tab tlp_10_100_txthresh_tab[] = {
	{0x00000000, "72/128 bytes"},
	{0x00004000, "96/256 bytes"},
	{0x00008000, "128/512 bytes"},
	{0x0000c000, "160/1024 bytes"},
	{0x00200000, "store and forward mode"},
	{0, nullptr},
};

// Has no 160/1024 row, so store and forward is index 3 here and 4 in the common table. An index is
// therefore right only with the table it was chosen for.
const struct tulip_txthresh_tab tlp_dm9102_txthresh_tab[] = {
	{0x00000000, "72/128 bytes"},
	{0x00004000, "96/256 bytes"},
	{0x00008000, "128/512 bytes"},
	{0x00200000, "store and forward mode"},
	{0, nullptr},
};

namespace {

const char *const tlp_tx_state_names[8] = {
	"STOPPED", "RUNNING - FETCH", "RUNNING - WAIT", "RUNNING - READING", "-- RESERVED --",
	"RUNNING - SETUP", "SUSPENDED", "RUNNING - CLOSE",
};
const char *const tlp_rx_state_names[8] = {
	"STOPPED", "RUNNING - FETCH", "RUNNING - CHECK", "RUNNING - WAIT", "SUSPENDED",
	"RUNNING - CLOSE", "RUNNING - FLUSH", "RUNNING - QUEUE",
};
// These parts number their states differently: a suspended transmitter is 7 here and 6 in the
// common table, so tlp_idle has to pick the names by chip.
const char *const dm9102_tx_state_names[8] = {
	"STOPPED", "RUNNING - FETCH", "RUNNING - SETUP", "RUNNING - READING",
	"RUNNING - CLOSE - CLEAR OWNER", "RUNNING - WAIT", "RUNNING - CLOSE - WRITE STATUS",
	"SUSPENDED",
};
const char *const dm9102_rx_state_names[8] = {
	"STOPPED", "RUNNING - FETCH", "RUNNING - WAIT", "RUNNING - QUEUE",
	"RUNNING - CLOSE - CLEAR OWNER", "RUNNING - CLOSE - WRITE STATUS", "SUSPENDED",
	"RUNNING - FLUSH",
};

} // namespace

// Resets the chip and waits up to 1000 * 10 µs, about 10 ms, for the bit to clear. A timeout is
// only logged and the caller carries on. The board's own sc_reset hook, if there is one, runs
// last.
void
tlp_reset(struct tlp_softc *sc)
{
	TULIP_WRITE(sc, CSR_BUSMODE, BUSMODE_SWR);
	/* These parts latch the reset only once the bit is written back to 0. */
	if (sc->sc_chip == TULIP_CHIP_AX88140 || sc->sc_chip == TULIP_CHIP_AX88141 ||
	    sc->sc_chip == TULIP_CHIP_X3201_3) {
		delay(10);
		TULIP_WRITE(sc, CSR_BUSMODE, 0);
	}

	int i;
	for (i = 0; i < 1000; i++) {
		if ((TULIP_READ(sc, CSR_BUSMODE) & BUSMODE_SWR) == 0)
			break;
		delay(10);
	}
	if (TULIP_READ(sc, CSR_BUSMODE) & BUSMODE_SWR)
		printf("%s: reset failed to complete\n", sc->sc_dev.dv_xname);

	delay(1000);
	if (sc->sc_reset != nullptr)
		sc->sc_reset(sc);
}

// Stops the transmit process, the receive process or both, as named in bits, and waits up to about
// 10 ms for them. sc_opmode itself is not changed, so writing it back to the register later starts
// them again.
void
tlp_idle(struct tlp_softc *sc, uint32_t bits)
{
	const bool dm = sc->sc_chip == TULIP_CHIP_DM9102 || sc->sc_chip == TULIP_CHIP_DM9102A;
	const char *const *tx_names = dm ? dm9102_tx_state_names : tlp_tx_state_names;
	const char *const *rx_names = dm ? dm9102_rx_state_names : tlp_rx_state_names;

	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode & ~bits);

	uint32_t ackmask = 0;
	if (bits & OPMODE_ST)
		ackmask |= STATUS_TPS;
	if (bits & OPMODE_SR)
		ackmask |= STATUS_RPS;

	uint32_t csr = 0;
	for (int i = 0; i < 1000; i++) {
		csr = TULIP_READ(sc, CSR_STATUS);
		// With both processes requested, both stopped bits must be up before the wait ends.
		if ((csr & ackmask) == ackmask)
			break;
		delay(10);
	}

	if ((csr & ackmask) != ackmask) {
		// A process found in state 0 counts as stopped even without its status bit, so nothing is
		// printed for it. The listed chips are left out of the message too.
		if ((bits & OPMODE_ST) != 0 && (csr & STATUS_TPS) == 0 && STATUS_TS(csr) != 0 &&
		    sc->sc_chip != TULIP_CHIP_AX88140 && sc->sc_chip != TULIP_CHIP_AX88141)
			printf("%s: transmit process failed to idle: state %s\n",
			    sc->sc_dev.dv_xname, tx_names[STATUS_TS(csr)]);
		if ((bits & OPMODE_SR) != 0 && (csr & STATUS_RPS) == 0 && STATUS_RS(csr) != 0 &&
		    sc->sc_chip != TULIP_CHIP_DM9102A && sc->sc_chip != TULIP_CHIP_AN983 &&
		    sc->sc_chip != TULIP_CHIP_AN985)
			printf("%s: receive process failed to idle: state %s\n",
			    sc->sc_dev.dv_xname, rx_names[STATUS_RS(csr)]);
	}

	// Writing the bits back acknowledges the stops requested here, so they are not taken later for
	// events of their own.
	TULIP_WRITE(sc, CSR_STATUS, ackmask);
}


namespace {

void
tlp_shutdown(void *arg)
{
	auto *sc = static_cast<struct tlp_softc *>(arg);
	tlp_stop(&sc->sc_ethercom.ec_if, 1);
}

// On resume the power hook runs before tlp_init, and on suspend it runs after tlp_stop, so the
// chip's registers are used on the powered side of the hook. An interface that is not up is left
// alone on resume.
void
tlp_power(int why, void *arg)
{
	auto *sc = static_cast<struct tlp_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	SplGuard g(splnet());
	switch (why) {
	case PWR_RESUME:
		if (ifp->if_status_flags & IFFL_UP) {
			if (sc->sc_power != nullptr)
				sc->sc_power(sc, why);
			(void)tlp_init(ifp);
		}
		break;
	case PWR_SUSPEND:
		tlp_stop(ifp, 0);
		if (sc->sc_power != nullptr)
			sc->sc_power(sc, why);
		break;
	default:
		break;
	}
}

// Tells a stuck transmission from a stuck filter setup, and counts an output error only if packets
// were queued. Whatever the cause, the chip is then initialised again and output restarted.
void
tlp_watchdog(struct ifnet *ifp)
{
	auto *sc = static_cast<struct tlp_softc *>(ifp->if_driver_softc);
	const bool doing_setup = (sc->sc_flags & TULIPF_DOING_SETUP) != 0;
	if (!simpleq_empty(&sc->sc_txdirtyq)) {
		if (doing_setup)
			printf("%s: filter setup and transmit timeout\n", sc->sc_dev.dv_xname);
		else
			printf("%s: transmit timeout\n", sc->sc_dev.dv_xname);
		ifp->if_stats.ifs_out_errors++;
	} else if (doing_setup)
		printf("%s: filter setup timeout\n", sc->sc_dev.dv_xname);
	else
		printf("%s: spurious watchdog timeout\n", sc->sc_dev.dv_xname);
	(void)tlp_init(ifp);
	tlp_start(ifp);
}

int
tlp_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *sc = static_cast<struct tlp_softc *>(ifp->if_driver_softc);
	SplGuard g(splnet());
	int error;

	switch (cmd) {
	case SIOCSIFFLAGS: {
		// The exclusive or leaves the flags that differ from the last snapshot. A changed bit
		// outside 0x8f56 sends the request through ether_ioctl instead of the short path.
		const int changed = (ifp->if_status_flags ^ sc->sc_if_flags) & 0xffff;
		if ((ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING)) == (IFFL_UP | IFFL_RUNNING) &&
		    (changed & ~0x8f56) == 0) {
			/* Only filter-related flags moved: no need to start over. */
			sc->sc_filter_setup(sc);
			error = 0;
			break;
		}
		error = ether_ioctl(ifp, cmd, data);
		break;
	}
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, data, &sc->sc_mii.mii_media, cmd);
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET says that the address filter has to follow a change, not that the request
		// failed, so it becomes 0. A stopped interface needs nothing now, because tlp_init loads
		// the filter anyway.
		if (error == ENETRESET) {
			if (ifp->if_status_flags & IFFL_RUNNING)
				sc->sc_filter_setup(sc);
			error = 0;
		}
		break;
	}
	if (TULIP_IS_ENABLED(sc))
		tlp_start(ifp);
	// Refreshed after each request, so the next SIOCSIFFLAGS is compared with the flags as they
	// stand now.
	sc->sc_if_flags = (short)ifp->if_status_flags;
	return error;
}

void
tlp_stop_op(struct ifnet *ifp, int disable)
{
	tlp_stop(ifp, disable);
}

} // namespace

int
tlp_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct tlp_softc *>(self);
	SplGuard g(splnet());
	switch (act) {
	case DVACT_ACTIVATE:
		return EOPNOTSUPP;
	case DVACT_DEACTIVATE:
		if (sc->sc_flags & TULIPF_HAS_MII)
			mii_activate(&sc->sc_mii, DVACT_DEACTIVATE, -1, -1);
		if_deactivate(&sc->sc_ethercom.ec_if);
		break;
	}
	return 0;
}

// Does nothing unless attach set TULIPF_ATTACHED. The tick and the PHYs go first, so that the
// periodic callout does not fire into media state being taken down; the interface goes next, then
// the buffers, and the control memory after them.
int
tlp_detach(struct tlp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	bus_dma_tag_t t = sc->sc_dmat;

	if ((sc->sc_flags & TULIPF_ATTACHED) == 0)
		return 0;
	if (sc->sc_tick != nullptr)
		callout_stop(&sc->sc_tick_callout);
	if (sc->sc_flags & TULIPF_HAS_MII)
		mii_detach(&sc->sc_mii, -1, -1);
	tlp_delete_media(sc);
	rnd_detach_source(&sc->sc_rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);

	for (int i = 0; i < TULIP_NRXDESC; i++) {
		struct tulip_rxsoft *rxs = &sc->sc_rxsoft[i];
		if (rxs->rxs_mbuf != nullptr) {
			// The map is unloaded while its mbuf still exists; freeing first would leave the map
			// pointing at memory that may be reused.
			t->_dmamap_unload(t, rxs->rxs_dmamap);
			m_freem(rxs->rxs_mbuf);
			rxs->rxs_mbuf = nullptr;
		}
		t->_dmamap_destroy(t, rxs->rxs_dmamap);
	}
	for (int i = 0; i < TULIP_TXQUEUELEN; i++) {
		struct tulip_txsoft *txs = &sc->sc_txsoft[i];
		if (txs->txs_mbuf != nullptr) {
			t->_dmamap_unload(t, txs->txs_dmamap);
			m_freem(txs->txs_mbuf);
			txs->txs_mbuf = nullptr;
		}
		t->_dmamap_destroy(t, txs->txs_dmamap);
	}
	// Undoes the control memory set-up of attach in reverse: unload, destroy, unmap, free.
	t->_dmamap_unload(t, sc->sc_cddmamap);
	t->_dmamap_destroy(t, sc->sc_cddmamap);
	t->_dmamem_unmap(t, reinterpret_cast<caddr_t>(sc->sc_control_data),
	    TULIP_CONTROL_DATA_SIZE);
	t->_dmamem_free(t, &sc->sc_cdseg, sc->sc_cdnseg);

	shutdownhook_disestablish(sc->sc_sdhook);
	powerhook_disestablish(sc->sc_powerhook);
	if (sc->sc_srom != nullptr)
		free(sc->sc_srom, M_DEVBUF);
	sc->sc_srom = nullptr;
	return 0;
}

// Calling this on an enabled device does not run the hook again. The flag is set only after a hook
// has succeeded, so without a hook this changes nothing and returns 0.
int
tlp_enable(struct tlp_softc *sc)
{
	if (!TULIP_IS_ENABLED(sc) && sc->sc_enable != nullptr) {
		if (sc->sc_enable(sc) != 0) {
			printf("%s: device enable failed\n", sc->sc_dev.dv_xname);
			return EIO;
		}
		sc->sc_flags |= TULIPF_ENABLED;
	}
	return 0;
}

void
tlp_disable(struct tlp_softc *sc)
{
	if (TULIP_IS_ENABLED(sc) && sc->sc_disable != nullptr) {
		sc->sc_disable(sc);
		sc->sc_flags &= ~TULIPF_ENABLED;
	}
}

// Makes the per-chip choices first, because the DMA maps below depend on sc_ntxsegs and the media
// code may use the hooks. The interface is registered only after usable media have been confirmed.
void
tlp_attach(struct tlp_softc *sc, const uint8_t *enaddr)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int error, i;

	callout_init(&sc->sc_nway_callout);
	callout_init(&sc->sc_tick_callout);

	switch (sc->sc_chip) {
	case TULIP_CHIP_DE425:
	case TULIP_CHIP_21040:
	case TULIP_CHIP_21041:
		sc->sc_txth = tlp_10_txthresh_tab;
		break;
	case TULIP_CHIP_DM9102:
	case TULIP_CHIP_DM9102A:
		sc->sc_txth = tlp_dm9102_txthresh_tab;
		break;
	default:
		sc->sc_txth = tlp_10_100_txthresh_tab;
		break;
	}
	// Index 4 in the common table and index 3 in the DM9102 one both select store and forward. The
	// other chips start at index 0, the lowest threshold.
	if (chip_in(sc->sc_chip, TULIP_CHIP_82C168, TULIP_CHIP_82C169))
		sc->sc_txthresh = 4;
	else if (chip_in(sc->sc_chip, TULIP_CHIP_DM9102, TULIP_CHIP_DM9102A))
		sc->sc_txthresh = 3;
	else
		sc->sc_txthresh = 0;

	sc->sc_filter_setup = tlp_filter_setup;
	sc->sc_statchg = tlp_mii_statchg;
	// By default the last transmit descriptor carries TDCTL_ER to mark the end of the ring. The
	// chips that set TDCTL_CH below get it in each descriptor instead, with no end mark, and
	// follow the link in td_bufaddr2.
	sc->sc_tdctl_ch = 0;
	sc->sc_tdctl_er = TDCTL_ER;
	switch (sc->sc_chip) {
	case TULIP_CHIP_WB89C840F:
		sc->sc_filter_setup = tlp_winb_filter_setup;
		sc->sc_statchg = tlp_winb_mii_statchg;
		sc->sc_tdctl_ch = TDCTL_CH;
		sc->sc_tdctl_er = 0;
		break;
	case TULIP_CHIP_DM9102:
	case TULIP_CHIP_DM9102A:
		sc->sc_statchg = tlp_dm9102_mii_statchg;
		sc->sc_preinit = tlp_dm9102_preinit;
		sc->sc_tdctl_ch = TDCTL_CH;
		sc->sc_tdctl_er = 0;
		break;
	case TULIP_CHIP_AL981:
	case TULIP_CHIP_AN983:
	case TULIP_CHIP_AN985:
		sc->sc_filter_setup = tlp_al981_filter_setup;
		break;
	case TULIP_CHIP_AX88140:
	case TULIP_CHIP_AX88141:
		sc->sc_filter_setup = tlp_asix_filter_setup;
		sc->sc_preinit = tlp_asix_preinit;
		break;
	case TULIP_CHIP_82C168:
	case TULIP_CHIP_82C169:
		sc->sc_preinit = tlp_pnic_preinit;
		break;
	default:
		if (chip_in(sc->sc_chip, TULIP_CHIP_21140, TULIP_CHIP_21140A, TULIP_CHIP_21142,
		    TULIP_CHIP_21143, TULIP_CHIP_82C115, TULIP_CHIP_MX98713, TULIP_CHIP_MX98713A,
		    TULIP_CHIP_MX98715, TULIP_CHIP_MX98715A, TULIP_CHIP_MX98715AEC_X,
		    TULIP_CHIP_MX98725))
			sc->sc_preinit = tlp_2114x_preinit;
		break;
	}
	sc->sc_setup_fsls = sc->sc_chip == TULIP_CHIP_X3201_3 ? 0x60000000 : 0;
	// A limit of 1 means that a packet must lie in one contiguous piece before its map can be
	// loaded.
	sc->sc_ntxsegs = chip_in(sc->sc_chip, TULIP_CHIP_DM9102, TULIP_CHIP_DM9102A,
	    TULIP_CHIP_AX88140, TULIP_CHIP_AX88141, TULIP_CHIP_X3201_3) ? 1 : TULIP_NTXSEGS;
	sc->sc_bitbang_ops = &tlp_sio_mii_bitbang_ops;

	bus_dma_tag_t t = sc->sc_dmat;
	caddr_t kva = nullptr;
	// Control memory takes four steps: allocate, map, create a DMA map, load it. A failure jumps
	// to the label that undoes just the steps already taken, so the order of the labels at the end
	// must mirror this one.
	if ((error = t->_dmamem_alloc(t, TULIP_CONTROL_DATA_SIZE, TULIP_CONTROL_DATA_ALIGN, 0, &sc->sc_cdseg, 1,
	    &sc->sc_cdnseg, 0)) != 0) {
		printf("%s: unable to allocate control data, error = %d\n", sc->sc_dev.dv_xname,
		    error);
		return;
	}
	if ((error = t->_dmamem_map(t, &sc->sc_cdseg, sc->sc_cdnseg, TULIP_CONTROL_DATA_SIZE,
	    &kva, BUS_DMA_COHERENT)) != 0) {
		printf("%s: unable to map control data, error = %d\n", sc->sc_dev.dv_xname, error);
		goto fail_1;
	}
	sc->sc_control_data = reinterpret_cast<struct tulip_desc *>(kva);
	if ((error = t->_dmamap_create(t, TULIP_CONTROL_DATA_SIZE, 1, TULIP_CONTROL_DATA_SIZE, 0,
	    0, &sc->sc_cddmamap)) != 0) {
		printf("%s: unable to create control data DMA map, error = %d\n",
		    sc->sc_dev.dv_xname, error);
		goto fail_2;
	}
	if ((error = t->_dmamap_load(t, sc->sc_cddmamap, kva, TULIP_CONTROL_DATA_SIZE, nullptr,
	    0)) != 0) {
		printf("%s: unable to load control data DMA map, error = %d\n",
		    sc->sc_dev.dv_xname, error);
		goto fail_3;
	}

	for (i = 0; i < TULIP_TXQUEUELEN; i++) {
		if ((error = t->_dmamap_create(t, MCLBYTES, sc->sc_ntxsegs, MCLBYTES, 0, 0,
		    &sc->sc_txsoft[i].txs_dmamap)) != 0) {
			printf("%s: unable to create tx DMA map %d, error = %d\n",
			    sc->sc_dev.dv_xname, i, error);
			goto fail_4;
		}
	}
	for (i = 0; i < TULIP_NRXDESC; i++) {
		if ((error = t->_dmamap_create(t, MCLBYTES, 1, MCLBYTES, 0, 0,
		    &sc->sc_rxsoft[i].rxs_dmamap)) != 0) {
			printf("%s: unable to create rx DMA map %d, error = %d\n",
			    sc->sc_dev.dv_xname, i, error);
			goto fail_5;
		}
		sc->sc_rxsoft[i].rxs_mbuf = nullptr;
	}

	sc->sc_flags |= TULIPF_ATTACHED;
	tlp_reset(sc);

	printf("%s: %s%sEthernet address %s\n", sc->sc_dev.dv_xname, sc->sc_name,
	    sc->sc_name[0] != '\0' ? ", " : "", ether_sprintf(enaddr));

	if (enaddr[0] == 0x00 && enaddr[1] == 0x03 && enaddr[2] == 0xff)
		sc->sc_flags |= TULIPF_VLAN_CLIP;

	sc->sc_mediasw->tmsw_init(sc);
	if (sc->sc_mediasw == &tlp_2114x_isv_mediasw &&
	    (sc->sc_mii.mii_media.im_current == nullptr ||
	    sc->sc_mii.mii_media.im_current->ime_aux == nullptr)) {
		/* Get, set and the pre-init hook all work through the medium's record. */
		printf("%s: no usable media\n", sc->sc_dev.dv_xname);
		if (list_first(&sc->sc_mii.mii_phys) != nullptr)
			mii_detach(&sc->sc_mii, -1, -1);
		tlp_delete_media(sc);
		sc->sc_flags &= ~(TULIPF_ATTACHED | TULIPF_HAS_MII);
		sc->sc_tick = nullptr;
		return;
	}

	// The callbacks and flags are filled in before if_attach, since the interface can be used as
	// soon as it is registered.
	strlcpy(ifp->if_fullname, sc->sc_dev.dv_xname, sizeof(ifp->if_fullname));
	ifp->if_driver_softc = sc;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST;
	ifp->if_op_ioctl = tlp_ioctl;
	ifp->if_op_start = tlp_start;
	ifp->if_op_watchdog = tlp_watchdog;
	ifp->if_op_init = tlp_init;
	ifp->if_op_stop = tlp_stop_op;
	ifp->if_sendq.ifq_limit = ifqmaxlen;
	sc->sc_ethercom.eth_caps |= ETHCAPB_VLAN_MTU;
	sc->sc_if_flags = (short)ifp->if_status_flags;

	if_attach(ifp);
	ether_ifattach(ifp, enaddr);
	rnd_attach_source(&sc->sc_rnd_source, sc->sc_dev.dv_xname, RND_TYPE_NET, 0);

	sc->sc_sdhook = shutdownhook_establish(tlp_shutdown, sc);
	if (sc->sc_sdhook == nullptr)
		printf("%s: WARNING: unable to establish shutdown hook\n", sc->sc_dev.dv_xname);
	sc->sc_powerhook = powerhook_establish(tlp_power, sc);
	if (sc->sc_powerhook == nullptr)
		printf("%s: WARNING: unable to establish power hook\n", sc->sc_dev.dv_xname);
	return;

// Maps are destroyed where the pointer is not null, which relies on the entries that were never
// created still being null. Each label falls through into the next, so a late failure undoes the
// earlier steps too.
fail_5:
	for (i = 0; i < TULIP_NRXDESC; i++)
		if (sc->sc_rxsoft[i].rxs_dmamap != nullptr) {
			t->_dmamap_destroy(t, sc->sc_rxsoft[i].rxs_dmamap);
			sc->sc_rxsoft[i].rxs_dmamap = nullptr;
		}
fail_4:
	for (i = 0; i < TULIP_TXQUEUELEN; i++)
		if (sc->sc_txsoft[i].txs_dmamap != nullptr) {
			t->_dmamap_destroy(t, sc->sc_txsoft[i].txs_dmamap);
			sc->sc_txsoft[i].txs_dmamap = nullptr;
		}
	t->_dmamap_unload(t, sc->sc_cddmamap);
fail_3:
	t->_dmamap_destroy(t, sc->sc_cddmamap);
fail_2:
	t->_dmamem_unmap(t, kva, TULIP_CONTROL_DATA_SIZE);
	sc->sc_control_data = nullptr;
fail_1:
	t->_dmamem_free(t, &sc->sc_cdseg, sc->sc_cdnseg);
}

// Can be called on a running interface, as the watchdog does, because it stops the chip first.
// Returns 0, or an error after clearing the running flags and the watchdog.
int
tlp_init(struct ifnet *ifp)
{
	auto *sc = static_cast<struct tlp_softc *>(ifp->if_driver_softc);
	const uint8_t *enaddr = sdl_lladdr(ifp->if_sadl);
	int error = 0, i;

	if ((error = tlp_enable(sc)) != 0)
		goto out;

	// This empties sc_txdirtyq. Without it, setting up the queues again below would lose the
	// queued mbufs and leave their maps loaded.
	tlp_stop(ifp, 0);
	sc->sc_opmode = 0;
	if (sc->sc_preinit != nullptr)
		sc->sc_preinit(sc);
	tlp_reset(sc);

	sc->sc_busmode = 0x2;
	switch (sc->sc_chip) {
	case TULIP_CHIP_DM9102:
	case TULIP_CHIP_DM9102A:
		sc->sc_busmode = 0;
		break;
	default: {
		int burst = sc->sc_maxburst;
		if (chip_in(sc->sc_chip, TULIP_CHIP_21140, TULIP_CHIP_21140A, TULIP_CHIP_21142,
		    TULIP_CHIP_21143, TULIP_CHIP_82C115, TULIP_CHIP_MX98725)) {
			if (sc->sc_flags & TULIPF_MRL)
				sc->sc_busmode |= 0x800000;
			if (sc->sc_flags & TULIPF_MRM)
				sc->sc_busmode |= 0x200000;
		} else if (chip_in(sc->sc_chip, TULIP_CHIP_82C168, TULIP_CHIP_82C169)) {
			sc->sc_busmode |= 0x4000000;
			if (burst == 0)
				burst = 16;
		} else if (chip_in(sc->sc_chip, TULIP_CHIP_AX88140, TULIP_CHIP_AX88141)) {
			if (burst == 0)
				burst = 16;
		}
		// An unlisted line size, including an unset one, takes the default branch and gets 0x4000.
		switch (sc->sc_cacheline) {
		case 16:
			sc->sc_busmode |= 0x8000;
			break;
		case 32:
			sc->sc_busmode |= 0xc000;
			break;
		default:
			sc->sc_busmode |= 0x4000;
			break;
		}
		// The field is the burst times 0x100, and an unlisted value such as 0 sets no bits. On a
		// 21140 with a 32-byte cache line, a burst of 16 and no option flags, the result is 0x2 |
		// 0xc000 | 0x1000 = 0xd002.
		switch (burst) {
		case 1: sc->sc_busmode |= 0x100; break;
		case 2: sc->sc_busmode |= 0x200; break;
		case 4: sc->sc_busmode |= 0x400; break;
		case 8: sc->sc_busmode |= 0x800; break;
		case 16: sc->sc_busmode |= 0x1000; break;
		case 32: sc->sc_busmode |= 0x2000; break;
		default: break;
		}
		if (sc->sc_flags & TULIPF_BLE)
			sc->sc_busmode |= 0x80;
		if (sc->sc_flags & TULIPF_DBO)
			sc->sc_busmode |= 0x100000;
		break;
	}
	}
	TULIP_WRITE(sc, CSR_BUSMODE, sc->sc_busmode);

	// The bits are added with an or, so what the pre-init hook put into sc_opmode after it was
	// cleared is kept. This composes the value only; the register is not written here.
	sc->sc_opmode |= sc->sc_txth[sc->sc_txthresh].txth_opmode | OPMODE_SR | OPMODE_ST;
	if (sc->sc_chip == TULIP_CHIP_MX98713)
		TULIP_WRITE(sc, CSR_16, 0x0f370000);
	else if (chip_in(sc->sc_chip, TULIP_CHIP_MX98713A, TULIP_CHIP_MX98715,
	    TULIP_CHIP_MX98715A, TULIP_CHIP_MX98715AEC_X, TULIP_CHIP_MX98725))
		TULIP_WRITE(sc, CSR_16, 0x0b3c0000);

	// Clears the transmit descriptors only. The receive descriptors share the control memory and
	// are set up one by one further down.
	memset(sc->sc_control_data, 0, sizeof(struct tulip_desc) * TULIP_NTXDESC);
	for (i = 0; i < TULIP_NTXDESC; i++) {
		struct tulip_desc *d = TULIP_CDTX(sc, i);
		d->td_ctl = htotlp(sc, sc->sc_tdctl_ch);
		// Holds the bus address of the next descriptor, which is what the chip follows in chained
		// mode.
		d->td_bufaddr2 = htotlp(sc, (uint32_t)TULIP_CDADDR(sc, TULIP_CDTXOFF_N(TULIP_NEXTTX(i))));
	}
	TULIP_CDTX(sc, TULIP_NTXDESC - 1)->td_ctl |= htotlp(sc, sc->sc_tdctl_er);
	// The descriptors are synced before their address is given to the chip, so it does not read
	// stale contents.
	TULIP_CDSYNC(sc, TULIP_CDTXOFF, sizeof(struct tulip_desc) * TULIP_NTXDESC,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	sc->sc_txfree = TULIP_NTXDESC;
	sc->sc_txnext = 0;
	simpleq_init(&sc->sc_txfreeq);
	simpleq_init(&sc->sc_txdirtyq);
	for (i = 0; i < TULIP_TXQUEUELEN; i++) {
		sc->sc_txsoft[i].txs_mbuf = nullptr;
		simpleq_insert_tail(&sc->sc_txfreeq, &sc->sc_txsoft[i], &tulip_txsoft::txs_q);
	}

	// Receive buffers survive a stop that does not disable the device, so only their descriptors
	// are reset; empty slots get a new buffer. If one cannot be had, the whole set is released and
	// bring-up fails.
	for (i = 0; i < TULIP_NRXDESC; i++) {
		if (sc->sc_rxsoft[i].rxs_mbuf != nullptr)
			tlp_init_rxdesc(sc, i);
		else if ((error = tlp_add_rxbuf(sc, i)) != 0) {
			printf("%s: unable to allocate or map rx buffer %d, error = %d\n",
			    sc->sc_dev.dv_xname, i, error);
			tlp_rxdrain(sc);
			goto out;
		}
	}

	// The masks are cut down to causes that are enabled: 0x1a3ef leaves 0x2c0 for receive and 0x29
	// for transmit, while 0x1a1e7 leaves 0xc0 and 0x21.
	sc->sc_inten = sc->sc_chip == TULIP_CHIP_WB89C840F ? 0x1a1e7 : 0x1a3ef;
	sc->sc_rxint_mask = 0x2c0 & sc->sc_inten;
	sc->sc_txint_mask = 0x29 & sc->sc_inten;
	sc->sc_rxptr = 0;
	TULIP_WRITE(sc, CSR_INTEN, sc->sc_inten);
	TULIP_WRITE(sc, CSR_STATUS, 0xffffffff);
	// Both list addresses come from the indexes just reset, so the chip and the driver start at
	// the same descriptors.
	TULIP_WRITE(sc, CSR_TXLIST, (uint32_t)TULIP_CDADDR(sc, TULIP_CDTXOFF_N(sc->sc_txnext)));
	TULIP_WRITE(sc, CSR_RXLIST, (uint32_t)TULIP_CDADDR(sc, TULIP_CDRXOFF_N(sc->sc_rxptr)));

	switch (sc->sc_chip) {
	case TULIP_CHIP_WB89C840F:
		for (i = 0; i < ETHER_ADDR_LEN; i++)
			bus_space_write_1(sc->sc_st, sc->sc_sh,
			    ((bus_size_t)CSR_16 << sc->sc_regshift) + (bus_size_t)i, enaddr[i]);
		break;
	case TULIP_CHIP_AL981:
	case TULIP_CHIP_AN983:
	case TULIP_CHIP_AN985:
		// The address is packed with its first byte lowest: 00:11:22:33:44:55 becomes 0x33221100
		// and 0x5544.
		bus_space_write_4(sc->sc_st, sc->sc_sh, 0xa4, (uint32_t)enaddr[0] |
		    (uint32_t)enaddr[1] << 8 | (uint32_t)enaddr[2] << 16 | (uint32_t)enaddr[3] << 24);
		bus_space_write_4(sc->sc_st, sc->sc_sh, 0xa8,
		    (uint32_t)enaddr[4] | (uint32_t)enaddr[5] << 8);
		break;
	case TULIP_CHIP_AX88140:
	case TULIP_CHIP_AX88141:
		// One register selects the slot and the other takes the data, so each index has to be
		// written before its half of the address.
		TULIP_WRITE(sc, CSR_SIACONN, 0);
		TULIP_WRITE(sc, CSR_SIATXRX, (uint32_t)enaddr[0] | (uint32_t)enaddr[1] << 8 |
		    (uint32_t)enaddr[2] << 16 | (uint32_t)enaddr[3] << 24);
		TULIP_WRITE(sc, CSR_SIACONN, 1);
		TULIP_WRITE(sc, CSR_SIATXRX, (uint32_t)enaddr[4] | (uint32_t)enaddr[5] << 8);
		break;
	default:
		break;
	}

	// The filter and media hooks run after the descriptor lists are in place, and the receive poll
	// comes after both.
	sc->sc_filter_setup(sc);
	(void)sc->sc_mediasw->tmsw_set(sc);
	TULIP_WRITE(sc, CSR_RXPOLL, 1);

	if (sc->sc_tick != nullptr)
		callout_reset(&sc->sc_tick_callout, hz >> 3, sc->sc_tick, sc);

	ifp->if_status_flags |= IFFL_RUNNING;
	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
	sc->sc_if_flags = (short)ifp->if_status_flags;

out:
	if (error) {
		ifp->if_status_flags &= ~(IFFL_RUNNING | IFFL_OUTPUT_BUSY);
		ifp->if_watchdog_timer = 0;
		printf("%s: interface not running\n", sc->sc_dev.dv_xname);
	}
	return error;
}

// Quiets the timers and the PHYs, masks interrupts, then turns the chip's processes off and clears
// its list addresses before touching the packets. With disable set it also gives up the receive
// buffers; otherwise they are kept for the next tlp_init.
void
tlp_stop(struct ifnet *ifp, int disable)
{
	auto *sc = static_cast<struct tlp_softc *>(ifp->if_driver_softc);

	if (sc->sc_tick != nullptr)
		callout_stop(&sc->sc_tick_callout);
	if (sc->sc_flags & TULIPF_HAS_MII)
		mii_down(&sc->sc_mii);

	TULIP_WRITE(sc, CSR_INTEN, 0);
	TULIP_WRITE(sc, CSR_OPMODE, 0);
	sc->sc_opmode = 0;
	TULIP_WRITE(sc, CSR_RXLIST, 0);
	TULIP_WRITE(sc, CSR_TXLIST, 0);

	struct tulip_txsoft *txs;
	// Unsent packets are dropped, not requeued. Each slot goes back to sc_txfreeq even if it holds
	// no mbuf, so none is lost to the free list.
	while ((txs = simpleq_first(&sc->sc_txdirtyq)) != nullptr) {
		simpleq_remove_head(&sc->sc_txdirtyq, &tulip_txsoft::txs_q);
		if (txs->txs_mbuf != nullptr) {
			sc->sc_dmat->_dmamap_unload(sc->sc_dmat, txs->txs_dmamap);
			m_freem(txs->txs_mbuf);
			txs->txs_mbuf = nullptr;
		}
		simpleq_insert_tail(&sc->sc_txfreeq, txs, &tulip_txsoft::txs_q);
	}

	if (disable) {
		tlp_rxdrain(sc);
		tlp_disable(sc);
	}

	ifp->if_status_flags &= ~(IFFL_RUNNING | IFFL_OUTPUT_BUSY);
	// A filter setup that was wanted or in progress is forgotten, since tlp_init asks for a fresh
	// one.
	sc->sc_flags &= ~(TULIPF_WANT_SETUP | TULIPF_DOING_SETUP);
	ifp->if_watchdog_timer = 0;
	sc->sc_if_flags = (short)ifp->if_status_flags;
	tlp_reset(sc);
}

KERNEL_END
