/*
 * The EtherLink III Ethernet core: register offsets by chip family, the EEPROM, media
 * probes and programming, bring-up, the transmit and receive FIFOs with the receive
 * mbuf ring, start-threshold adaptation, the interrupt pass and the MII pins.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/hooks.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/rnd.h"
#include "dev/mii/miivar.h"
#include "dev/ic/elink3reg.h"
#include "dev/ic/elink3var.h"

// Runs EtherLink III Ethernet chips, whose registers are reached through selectable windows and
// whose frames pass through FIFOs by programmed I/O. epconfig identifies the transmit unit and the
// media and attaches the interface; epinit stops the chip, reprograms it and starts it, and
// epreset wraps that as the common recovery step. epintr sends input through epread and epget to
// the network layer and restarts output through epstart, which can itself read a waiting frame or
// reset the chip. Window 1 is the resting window: code that selects another has to return to it
// before the FIFOs are used.
KERNEL_BEGIN

namespace {

inline uint16_t rd2(struct ep_softc *sc, bus_size_t o) { return bus_space_read_2(sc->sc_iot, sc->sc_ioh, o); }
inline void wr2(struct ep_softc *sc, bus_size_t o, uint16_t v) { bus_space_write_2(sc->sc_iot, sc->sc_ioh, o, v); }
inline void cmd(struct ep_softc *sc, uint16_t c) { wr2(sc, ELINK_COMMAND, c); }
inline void window(struct ep_softc *sc, int w) { cmd(sc, (uint16_t)(WINDOW_SELECT | w)); }
inline bool debug(struct ep_softc *sc) { return (sc->sc_ethercom.ec_if.if_status_flags & IFFL_DEBUG) != 0; }

// On these two families the FIFO and the receive and transmit status registers sit at other
// offsets; the helpers below hide the difference.
bool late_family(struct ep_softc *sc)
{
	return sc->ep_chipset == ELINK_CHIPSET_ROADRUNNER || sc->ep_chipset == ELINK_CHIPSET_CORKSCREW;
}
bus_size_t fifo_reg(struct ep_softc *sc) { return late_family(sc) ? ELINK_RR_FIFO_OFFSET : ELINK_W1_TX_PIO_WR_1; }
bus_size_t rxstat_reg(struct ep_softc *sc) { return late_family(sc) ? ELINK_W1_RX_STATUS + 0x10 : ELINK_W1_RX_STATUS; }
bus_size_t txstat_reg(struct ep_softc *sc) { return late_family(sc) ? ELINK_W1_TX_STATUS + 0x10 : ELINK_W1_TX_STATUS; }
// Only the Corkscrew moves this register. RoadRunner keeps the older offset, so late_family would
// be the wrong test here.
bus_size_t freetx_reg(struct ep_softc *sc)
{
	return sc->ep_chipset == ELINK_CHIPSET_CORKSCREW ? ELINK_RR_FREE_TX : ELINK_W1_FREE_TX;
}
bool has_mii(struct ep_softc *sc) { return (sc->ep_flags & ELINK_FLAGS_MII) != 0; }

// epm_mpbit is the presence bit a probe tests, epm_ifmedia the word given to the media layer, and
// epm_epmedia the port number epsetmedia writes to the chip. A null epm_name ends a table.
struct ep_media {
	int	epm_mpbit;
	const char *epm_name;
	int	epm_ifmedia;
	int	epm_epmedia;
};

const struct ep_media ep_509_media[] = {
	{ELINK_W0_CC_10BASET, "10baseT", IFM_ETHER | IFM_10_T, 0},
	{ELINK_W0_CC_10BASE5, "10base5", IFM_ETHER | IFM_10_5, 1},
	{ELINK_W0_CC_10BASE2, "10base2", IFM_ETHER | IFM_10_2, 3},
	{0, nullptr, 0, 0},
};

// A full-duplex entry shares the presence bit and port number of its half-duplex twin; only
// IFM_FDX differs, and epsetmedia turns that into the MAC duplex bit.
const struct ep_media ep_vortex_media[] = {
	{0x08, "10baseT", IFM_ETHER | IFM_10_T, 0},
	{0x08, "10baseT-FDX", IFM_ETHER | IFM_10_T | IFM_FDX, 0},
	{0x20, "10base5", IFM_ETHER | IFM_10_5, 1},
	{0x10, "10base2", IFM_ETHER | IFM_10_2, 3},
	{0x02, "100baseTX", IFM_ETHER | IFM_100_TX, 4},
	{0x02, "100baseTX-FDX", IFM_ETHER | IFM_100_TX | IFM_FDX, 4},
	{0x04, "100baseFX", IFM_ETHER | IFM_100_FX, 5},
	{0x40, "manual", IFM_ETHER | IFM_MANUAL, 6},
	{0x01, "100baseT4", IFM_ETHER | IFM_100_T4, 7},
	{0, nullptr, 0, 0},
};

/* Polls of the command-in-progress bit, 10 µs apart. */
void
command_wait(struct ep_softc *sc)
{
	// 10000 polls 10 µs apart make about 100 ms. Running out is silent, so callers carry on with a
	// chip that does not answer.
	for (int i = 0; i < 10000; i++) {
		if ((rd2(sc, ELINK_STATUS) & S_COMMAND_IN_PROGRESS) == 0)
			return;
		delay(10);
	}
}

void
command_and_wait(struct ep_softc *sc, uint16_t c)
{
	cmd(sc, c);
	command_wait(sc);
}

// Drops the frame at the head of the receive FIFO. This is done for each frame read, so it polls
// without delay first and falls back on the slow wait only if the discard is still pending.
void
discard_and_wait(struct ep_softc *sc)
{
	cmd(sc, RX_DISCARD_TOP_PACK);
	for (int i = 0; i < 8000; i++)
		if ((rd2(sc, ELINK_STATUS) & S_COMMAND_IN_PROGRESS) == 0)
			return;
	command_wait(sc);
}

// This and the write routine below need window 4, which ep_mii_readreg and ep_mii_writereg select
// around the bit-bang calls.
uint32_t
ep_mii_bitbang_read(struct device *self)
{
	auto *sc = reinterpret_cast<struct ep_softc *>(self);
	return rd2(sc, ELINK_W4_MII_MGMT);
}

void
ep_mii_bitbang_write(struct device *self, uint32_t val)
{
	auto *sc = reinterpret_cast<struct ep_softc *>(self);
	wr2(sc, ELINK_W4_MII_MGMT, (uint16_t)val);
}

const struct mii_bitbang_ops ep_mii_bitbang_ops = {
	ep_mii_bitbang_read, ep_mii_bitbang_write, MII_MGMT_DATA, MII_MGMT_DATA, MII_MGMT_CLK,
	MII_MGMT_DIR, 0,
};

void epreset(struct ep_softc *sc);
void epread(struct ep_softc *sc);
void epsetfilter(struct ep_softc *sc);
void epsetmedia(struct ep_softc *sc);
void epmbuffill(void *arg);
void epmbufempty(struct ep_softc *sc);

// Registers and prints each medium whose presence bit is in avail, and returns the default: the
// entry matching want, else the first one present, else null when nothing matched. With the Vortex
// table and avail 0x0a, want 4 gives 100baseTX, while want 1 finds no 10base5 and falls back on
// 10baseT.
const struct ep_media *
add_media(struct ep_softc *sc, const struct ep_media *table, int avail, int want,
    bool skip_fdx_default)
{
	const struct ep_media *def = nullptr, *first = nullptr;
	bool any = false;
	for (const struct ep_media *epm = table; epm->epm_name != nullptr; epm++) {
		if ((avail & epm->epm_mpbit) == 0)
			continue;
		ifmedia_add(&sc->sc_mii.mii_media, epm->epm_ifmedia, epm->epm_epmedia, nullptr);
		printf("%s%s", any ? ", " : "", epm->epm_name);
		any = true;
		if (first == nullptr)
			first = epm;
		if (def == nullptr && epm->epm_epmedia == want &&
		    !(skip_fdx_default && (epm->epm_ifmedia & IFM_FDX)))
			def = epm;
	}
	return def != nullptr ? def : first;
}

void
ep_509_probemedia(struct ep_softc *sc)
{
	window(sc, 0);
	const uint16_t conn = rd2(sc, ELINK_W0_CONFIG_CTRL);
	printf("%s: ", sc->sc_dev.dv_xname);
	if ((conn & ELINK_W0_CC_MEDIA) == 0) {
		aprint_error("no media present!\n");
		ifmedia_add(&sc->sc_mii.mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_NONE);
		return;
	}
	// The default port is in the top two bits of EEPROM word 8: 0xc000 >> 14 = 3 asks for 10base2.
	// A value of 2 matches no entry, so the first medium present is used.
	const int want = ep_read_eeprom(sc, 8) >> 14;
	const struct ep_media *def = add_media(sc, ep_509_media, conn, want, false);
	if (def == nullptr)
		panic("ep_509_probemedia: impossible");
	printf(" (default %s)\n", def->epm_name);
	ifmedia_set(&sc->sc_mii.mii_media, def->epm_ifmedia);
}

void
ep_vortex_probemedia(struct ep_softc *sc)
{
	window(sc, 3);
	const uint16_t config1 = rd2(sc, ELINK_W3_INTERNAL_CONFIG + 2);
	const uint16_t reset_options = rd2(sc, ELINK_W3_RESET_OPTIONS);
	window(sc, 0);
	const int want = (config1 & CONFIG_MEDIAMASK) >> CONFIG_MEDIA_SHIFT;
	printf("%s: ", sc->sc_dev.dv_xname);
	if ((reset_options & 0x7f) == 0) {
		printf("no media present!\n");
		ifmedia_add(&sc->sc_mii.mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_NONE);
		return;
	}
	const struct ep_media *def = add_media(sc, ep_vortex_media, reset_options, want, true);
	// Each of the seven bits in 0x7f occurs in ep_vortex_media, so once the test above has passed,
	// at least one entry matches.
	if (def == nullptr)
		panic("ep_vortex_probemedia: impossible");
	printf(" (default %s)\n", def->epm_name);
	ifmedia_set(&sc->sc_mii.mii_media, def->epm_ifmedia);
}

// Pulses the MII reset between two enable writes and resets the transmitter and receiver on the
// way. It leaves window 3 selected, so callers have to select the window they need next.
void
ep_roadrunner_mii_enable(struct ep_softc *sc)
{
	window(sc, 3);
	wr2(sc, ELINK_W3_RESET_OPTIONS, ELINK_RR_MII_ENABLE);
	delay(1000);
	wr2(sc, ELINK_W3_RESET_OPTIONS, ELINK_RR_MII_RESET);
	command_and_wait(sc, TX_RESET);
	command_and_wait(sc, RX_RESET);
	delay(1000);
	wr2(sc, ELINK_W3_RESET_OPTIONS, ELINK_RR_MII_ENABLE);
}

// Only prints the configuration. It takes the address from if_sadl, so it has to come after
// ether_ifattach. A RAM size field of 3 prints as 8 << 3 = 64KB.
void
ep_internalconfig(struct ep_softc *sc)
{
	static const char *const onboard_ram_config[] = {"5:3", "3:1", "1:1", "3:5"};
	window(sc, 3);
	const uint16_t config0 = rd2(sc, ELINK_W3_INTERNAL_CONFIG);
	const uint16_t config1 = rd2(sc, ELINK_W3_INTERNAL_CONFIG + 2);
	window(sc, 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	printf("%s: address %s, %dKB %s-wide FIFO, %s Rx:Tx split\n", sc->sc_dev.dv_xname,
	    ether_sprintf(sdl_lladdr(ifp->if_sadl)), 8 << (config0 & CONFIG_RAMSIZE),
	    (config0 & CONFIG_RAMWIDTH) ? "word" : "byte", onboard_ram_config[config1 & CONFIG_RAMSPLIT]);
	window(sc, 0);
	if (sc->ep_flags & ELINK_FLAGS_USEFIFOBUFFER)
		printf("%s: RoadRunner FIFO buffer enabled\n", sc->sc_dev.dv_xname);
}

void
ep_shutdown_hook(void *arg)
{
	auto *sc = static_cast<struct ep_softc *>(arg);
	SplGuard g(splnet());
	if (!sc->enabled)
		return;
	epstop(&sc->sc_ethercom.ec_if, 0);
	command_and_wait(sc, GLOBAL_RESET);
	epdisable(sc);
	// epdisable leaves the flag set when there is no disable hook, so it is cleared here in either
	// case.
	sc->enabled = 0;
}

/* Returns 1 when the caller should reset the receiver itself. */
int
ep_fifo_check(struct ep_softc *sc)
{
	window(sc, 4);
	const uint16_t diag = rd2(sc, ELINK_W4_FIFO_DIAG);
	window(sc, 1);
	// The order of the tests matters: a receive underrun resets the chip even if an overrun is
	// flagged as well. Receive overruns are left to the caller, because epread may still find
	// frames to take out of the FIFO.
	if (diag & FIFOD_RX_UNDERRUN) {
		if (debug(sc))
			printf("%s: RX underrun\n", sc->sc_dev.dv_xname);
		epreset(sc);
		return 0;
	}
	if (diag & FIFOD_RX_STATUS_OVERRUN) {
		if (debug(sc))
			printf("%s: RX Status overrun\n", sc->sc_dev.dv_xname);
		return 1;
	}
	if (diag & FIFOD_RX_OVERRUN) {
		if (debug(sc))
			printf("%s: RX overrun\n", sc->sc_dev.dv_xname);
		return 1;
	}
	if (diag & FIFOD_TX_OVERRUN) {
		if (debug(sc))
			printf("%s: TX overrun\n", sc->sc_dev.dv_xname);
		epreset(sc);
		return 0;
	}
	return 0;
}

// Works through the stacked transmit statuses. Jabber and underrun need a full reset, too many
// collisions only a new transmit enable, and a good frame adds to the run that the threshold logic
// below looks at.
void
ep_drain_txstat(struct ep_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint16_t i;
	while ((i = rd2(sc, txstat_reg(sc))) & TXS_COMPLETE) {
		// The write pops the entry just read, so that the next read shows the one behind it.
		wr2(sc, txstat_reg(sc), 0);
		if (i & TXS_JABBER) {
			ifp->if_stats.ifs_out_errors++;
			if (debug(sc))
				printf("%s: jabber (%x)\n", sc->sc_dev.dv_xname, i);
			epreset(sc);
		} else if (i & TXS_UNDERRUN) {
			ifp->if_stats.ifs_out_errors++;
			if (debug(sc))
				printf("%s: fifo underrun (%x) @%d\n", sc->sc_dev.dv_xname, i,
				    sc->tx_start_thresh);
			// An underrun means the chip began sending before enough of the frame was in the FIFO.
			// If fewer than 100 good frames were counted since the last one, the start threshold
			// rises by 20, for example from 20 to 40, up to ELINK_MAX_FRAME; otherwise the
			// threshold is kept.
			if (sc->tx_succ_ok < 100) {
				sc->tx_start_thresh += 20;
				if (sc->tx_start_thresh > ELINK_MAX_FRAME)
					sc->tx_start_thresh = ELINK_MAX_FRAME;
			}
			sc->tx_succ_ok = 0;
			epreset(sc);
		} else if (i & TXS_MAX_COLLISION) {
			ifp->if_stats.ifs_collisions++;
			cmd(sc, TX_ENABLE);
			ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
		} else {
			// The count wraps from 127 to 0.
			sc->tx_succ_ok = (sc->tx_succ_ok + 1) & 127;
		}
	}
}

/* Malloc-backed storage for a frame too long for a cluster. */
bool
ext_malloc(struct mbuf *m, size_t size)
{
	void *buf = malloc(size, mbtypes[m->m_type], M_NOSLEEP);
	if (buf == nullptr)
		return false;
	m->m_extbuf.eb_base = static_cast<caddr_t>(buf);
	m->m_extbuf.eb_free = nullptr;
	m->m_extbuf.eb_arg = nullptr;
	m->m_extbuf.eb_size = size;
	m->m_extbuf.eb_mtype = mbtypes[m->m_type];
	// The reference links form a ring of the mbufs sharing this storage; with m alone in it, both
	// point back to m.
	m->m_extbuf.eb_nextref = m;
	m->m_extbuf.eb_prevref = m;
	m->m_data = m->m_extbuf.eb_base;
	m->m_flags = (m->m_flags & ~MB_STORAGE_FLAGS) | MB_EXTERNAL | MB_WRITABLE;
	return true;
}

// Reads one frame of totlen bytes from the FIFO into a single contiguous mbuf, taken from the
// spare ring if a slot is filled and allocated on the spot if not. On success the frame has been
// discarded from the chip; on a null return it is still there, and the caller has to discard it.
struct mbuf *
epget(struct ep_softc *sc, int totlen)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *m = sc->mb[sc->next_mb];
	sc->mb[sc->next_mb] = nullptr;
	if (m == nullptr) {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return nullptr;
	} else {
		// After a complete refill last_mb equals next_mb, so this is true for the first spare
		// taken since then and schedules epmbuffill one tick later. Spares taken before it runs
		// are covered by the same callout.
		if (sc->next_mb == sc->last_mb)
			callout_reset(&sc->sc_mbuf_callout, 1, epmbuffill, sc);
		// The spare came from m_get as a plain mbuf, so it is made into a packet header mbuf
		// before m_pkthdr is filled in.
		m->m_data = m->m_pktdat;
		m->m_flags = M_PKTHDR;
		m_init_hdr(m);
	}
	sc->next_mb = (sc->next_mb + 1) % ELINK_NRXBUF;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = totlen;
	// Moving the data for alignment costs up to 7 bytes, so the room is checked with that
	// included.
	const int need = totlen + 7;
	if (need > MHLEN) {
		if (need <= MCLBYTES) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				m_free(m);
				return nullptr;
			}
		} else if (!ext_malloc(m, (size_t)((need + 7) & ~7))) {
			m_free(m);
			return nullptr;
		}
	}
	/* The payload after the Ethernet header starts on an 8-byte boundary. */
	m->m_data = reinterpret_cast<caddr_t>(
	    ((reinterpret_cast<uintptr_t>(m->m_data) + ETHER_HDR_LEN + 7) & ~static_cast<uintptr_t>(7)) -
	    ETHER_HDR_LEN);
	m->m_len = totlen;

	// The FIFO is read at splhigh, so no interrupt can select another window or touch the FIFO in
	// the middle of a frame. The guard lasts until the function returns.
	SplGuard g(splhigh());
	if (sc->ep_flags & ELINK_FLAGS_USEFIFOBUFFER)
		wr2(sc, ELINK_W1_RR_RDCTL, (uint16_t)(totlen / 2));
	auto *p = reinterpret_cast<uint8_t *>(m->m_data);
	int len = totlen;
	const bus_size_t fifo = fifo_reg(sc);
	if (ELINK_IS_BUS_32(sc->bustype)) {
		// The alignment above leaves p at 2 modulo 4, so a 64-byte frame is read as 2 single
		// bytes, 15 longs and one last 16-bit word.
		while ((reinterpret_cast<uintptr_t>(p) & 3) != 0 && len > 0) {
			bus_space_read_multi_1(sc->sc_iot, sc->sc_ioh, fifo, p, 1);
			p++;
			len--;
		}
		if (len >= 4) {
			bus_space_read_multi_4(sc->sc_iot, sc->sc_ioh, fifo, reinterpret_cast<uint32_t *>(p),
			    (bus_size_t)(len >> 2));
			p += len & ~3;
			len &= 3;
		}
	} else {
		if ((reinterpret_cast<uintptr_t>(p) & 1) != 0 && len > 0) {
			bus_space_read_multi_1(sc->sc_iot, sc->sc_ioh, fifo, p, 1);
			p++;
			len--;
		}
	}
	if (len >= 2) {
		bus_space_read_multi_2(sc->sc_iot, sc->sc_ioh, fifo, reinterpret_cast<uint16_t *>(p),
		    (bus_size_t)(len >> 1));
		p += len & ~1;
		len &= 1;
	}
	if (len > 0)
		bus_space_read_multi_1(sc->sc_iot, sc->sc_ioh, fifo, p, (bus_size_t)len);
	discard_and_wait(sc);
	if (sc->ep_flags & ELINK_FLAGS_USEFIFOBUFFER)
		wr2(sc, ELINK_W1_RR_RDCTL, 0);
	return m;
}

const char *
rx_error_name(uint16_t status)
{
	switch (status & ERR_MASK) {
	case ERR_RX_OVERRUN: return "packet overrun";
	case ERR_RX_OVERSIZE: return "oversized packet";
	case ERR_RX_RUNT: return "runt packet";
	case ERR_RX_ALIGN: return "bad alignment";
	case ERR_RX_CRC: return "bad crc";
	case ERR_RX_DRIBBLE: return "dribble bits";
	}
	return "unknown error";
}

// Takes frames out of the FIFO, normally one per call. It goes on only when ep_fifo_check reports
// a receive overrun, since more frames may then be waiting.
void
epread(struct ep_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint16_t status = rd2(sc, rxstat_reg(sc));
	for (;;) {
		if (debug(sc))
			printf("%s: %s\n", sc->sc_dev.dv_xname,
			    (status & ERR_INCOMPLETE) ? "incomplete packet" : rx_error_name(status));
		if (status & ERR_INCOMPLETE)
			return;
		const int len = status & RX_BYTES_MASK;
		struct mbuf *m = nullptr;
		/* A length below an Ethernet header is not a frame, whatever the chip says. */
		if ((status & ERR_RX) == 0 && len >= ETHER_HDR_LEN)
			m = epget(sc, len);
		if (m == nullptr) {
			ifp->if_stats.ifs_in_errors++;
			// The frame was bad, too short or had no mbuf; it has to leave the FIFO or it would
			// block the frames behind it.
			discard_and_wait(sc);
			return;
		}
		ifp->if_stats.ifs_in_packets++;
		if (ifp->if_capture != nullptr)
			bpf_mtap(ifp->if_capture, m);
		(*ifp->if_op_input)(ifp, m);
		if (ep_fifo_check(sc) == 0)
			return;
		status = rd2(sc, rxstat_reg(sc));
		// An overrun with no complete frame left to read cannot be cleared by reading on, so the
		// chip is reset.
		if (status & ERR_INCOMPLETE) {
			if (debug(sc))
				printf("%s: adapter reset\n", sc->sc_dev.dv_xname);
			epreset(sc);
			return;
		}
	}
}

// Group frames are taken or refused as a whole according to IFFL_MULTICAST; the list of joined
// addresses is not consulted.
void
epsetfilter(struct ep_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	window(sc, 1);
	cmd(sc, (uint16_t)(SET_RX_FILTER | FIL_INDIVIDUAL | FIL_BRDCST |
	    ((ifp->if_status_flags & IFFL_MULTICAST) ? FIL_MULTICAST : 0) |
	    ((ifp->if_status_flags & IFFL_PROMISC) ? FIL_PROMISC : 0)));
}

// Switches the chip to the current medium, starting from transceiver off and media bits cleared.
// With an MII the port is fixed and the PHY layer does the rest; otherwise the port comes from the
// selected ifmedia entry. Each way out that returns leaves window 1 selected.
void
epsetmedia(struct ep_softc *sc)
{
	window(sc, 4);
	wr2(sc, ELINK_W4_MEDIA_TYPE, 0);
	cmd(sc, STOP_TRANSCEIVER);
	delay(1000);

	if (has_mii(sc)) {
		window(sc, 3);
		if (sc->ep_chipset == ELINK_CHIPSET_ROADRUNNER)
			wr2(sc, ELINK_W3_RESET_OPTIONS,
			    (uint16_t)(rd2(sc, ELINK_W3_RESET_OPTIONS) | ELINK_RR_MEDIA_LOCK));
		uint16_t config1 = rd2(sc, ELINK_W3_INTERNAL_CONFIG + 2);
		// 0xff8f clears bits 4 to 6 of the upper config word and keeps the others, and the MII
		// port number goes into the gap.
		config1 = (uint16_t)((config1 & 0xff8f) | (ELINK_XCVR_MII << CONFIG_MEDIA_SHIFT));
		wr2(sc, ELINK_W3_INTERNAL_CONFIG + 2, config1);
		window(sc, 1);
		(void)mii_mediachg(&sc->sc_mii);
		return;
	}

	const struct ifmedia_entry *ime = sc->sc_mii.mii_media.im_current;
	switch (ime->ime_word & IFM_SUBTYPE_MASK) {
	case IFM_NONE:
		printf("%s: interface disabled\n", sc->sc_dev.dv_xname);
		window(sc, 1);
		return;
	case IFM_10_T:
		wr2(sc, ELINK_W4_MEDIA_TYPE, MT_10BASET);
		break;
	case IFM_MANUAL:
		break;
	case IFM_10_2:
		cmd(sc, START_TRANSCEIVER);
		delay(1000);
		break;
	case IFM_10_5:
		wr2(sc, ELINK_W4_MEDIA_TYPE, MT_SQE_ENABLE);
		delay(1000);
		break;
	case IFM_100_TX:
	case IFM_100_FX:
	case IFM_100_T4:
		wr2(sc, ELINK_W4_MEDIA_TYPE, MT_LINKBEAT_ENABLE);
		delay(1000);
		break;
	default:
		panic("epsetmedia: impossible");
	}

	const int select = ime->ime_data;
	if (sc->ep_chipset != ELINK_CHIPSET_VORTEX && sc->ep_chipset != ELINK_CHIPSET_BOOMERANG) {
		window(sc, 0);
		const uint16_t cfg = rd2(sc, ELINK_W0_ADDRESS_CFG);
		// The port takes the top two bits and the rest of the register is kept: port 3, 10base2,
		// sets 0xc000.
		wr2(sc, ELINK_W0_ADDRESS_CFG, (uint16_t)((cfg & 0x3fff) | (select << 14)));
		delay(1000);
	} else {
		window(sc, 3);
		uint16_t config1 = rd2(sc, ELINK_W3_INTERNAL_CONFIG + 2);
		config1 = (uint16_t)((config1 & ~CONFIG_MEDIAMASK) | (select << CONFIG_MEDIA_SHIFT));
		wr2(sc, ELINK_W3_INTERNAL_CONFIG + 2, config1);
		uint16_t mac = rd2(sc, ELINK_W3_MAC_CONTROL);
		// Duplex is written both ways, so a change from a full-duplex medium to a half-duplex one
		// clears the old bit.
		if (ime->ime_word & IFM_FDX)
			mac |= ELINK_MAC_FULL_DUPLEX;
		else
			mac &= (uint16_t)~ELINK_MAC_FULL_DUPLEX;
		wr2(sc, ELINK_W3_MAC_CONTROL, mac);
	}
	window(sc, 1);
}

// Common recovery step: epinit does not raise the interrupt level itself, so this wrapper does.
// Since epinit ends in epstart, queued output can go out before this returns.
void
epreset(struct ep_softc *sc)
{
	SplGuard g(splnet());
	(void)epinit(&sc->sc_ethercom.ec_if);
}

void
epmbuffill(void *arg)
{
	auto *sc = static_cast<struct ep_softc *>(arg);
	SplGuard g(splnet());
	// Starts at last_mb, where the previous refill ended, and goes round to next_mb. The do-while
	// matters: equal indexes stand for a full circle, as after epmbufempty, and a plain while loop
	// would fill nothing.
	int i = sc->last_mb;
	do {
		if (sc->mb[i] == nullptr) {
			sc->mb[i] = m_get(M_DONTWAIT, MT_DATA);
			if (sc->mb[i] == nullptr) {
				// When mbufs run out, the rest is tried again one tick later, and last_mb stays at
				// the slot that failed.
				callout_reset(&sc->sc_mbuf_callout, 1, epmbuffill, sc);
				break;
			}
		}
		i = (i + 1) % ELINK_NRXBUF;
	} while (i != sc->next_mb);
	sc->last_mb = i;
}

void
epmbufempty(struct ep_softc *sc)
{
	SplGuard g(splnet());
	for (int i = 0; i < ELINK_NRXBUF; i++) {
		if (sc->mb[i] != nullptr) {
			m_freem(sc->mb[i]);
			sc->mb[i] = nullptr;
		}
	}
	// Equal indexes with all slots empty make the next epmbuffill go round the whole ring.
	sc->last_mb = sc->next_mb = 0;
	callout_stop(&sc->sc_mbuf_callout);
}

} // namespace

// Reads one EEPROM word, waiting for the part to be ready before the command and again before the
// data. Failure returns 0, which a caller cannot tell from a stored 0. Window 0 must be selected.
uint16_t
ep_read_eeprom(struct ep_softc *sc, uint16_t offset)
{
	const bus_size_t off = sc->ep_chipset == ELINK_CHIPSET_CORKSCREW ? EEPROM_F4_OFFSET : 0;
	const uint16_t busy = sc->ep_chipset == ELINK_CHIPSET_CORKSCREW ? EEPROM_BUSY_F4 : EEPROM_BUSY;
	const uint16_t readcmd = (uint16_t)((sc->ep_chipset == ELINK_CHIPSET_ROADRUNNER ?
	    EEPROM_CMD_RD_RR : EEPROM_CMD_RD) | offset);

	auto ready = [&]() -> bool {
		// On PCMCIA the busy bit is not polled; a fixed 1 ms wait takes its place.
		if (sc->bustype == ELINK_BUS_PCMCIA) {
			delay(1000);
			return true;
		}
		for (int i = 0; i < 100; i++) {
			const uint16_t v = rd2(sc, ELINK_W0_EEPROM_COMMAND + off);
			if ((v & busy) == 0) {
				if (sc->ep_chipset != ELINK_CHIPSET_CORKSCREW && (v & EEPROM_TST_MODE)) {
					printf("\n%s: erase pencil mark!\n", sc->sc_dev.dv_xname);
					return false;
				}
				return true;
			}
			delay(100);
		}
		printf("\n%s: eeprom failed to come ready\n", sc->sc_dev.dv_xname);
		return false;
	};
	if (!ready())
		return 0;
	wr2(sc, ELINK_W0_EEPROM_COMMAND + off, readcmd);
	if (!ready())
		return 0;
	return rd2(sc, ELINK_W0_EEPROM_DATA + off);
}

// Reads a word bit by bit through a bare I/O port, so no softc is needed. Each port read supplies
// one bit in bit 0, the highest first: reads of 1, 0, 1 begin the word with binary 101.
uint16_t
epreadeeprom(bus_space_tag_t iot, bus_space_handle_t ioh, int offset)
{
	bus_space_write_2(iot, ioh, 0, (uint16_t)(0x80 + offset));
	delay(1000);
	uint16_t data = 0;
	for (int i = 0; i < 16; i++)
		data = (uint16_t)((data << 1) | (bus_space_read_2(iot, ioh, 0) & 1));
	return data;
}

// Attaches the interface and returns 0, or returns 1 if the chip gives an unexpected threshold
// answer. That test comes before if_attach and ELINK_ATTACHED is set last, so ep_detach does
// nothing after such a failure.
int
epconfig(struct ep_softc *sc, uint16_t chipset, const uint8_t *enaddr)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint8_t myla[ETHER_ADDR_LEN];

	callout_init(&sc->sc_mii_callout);
	callout_init(&sc->sc_mbuf_callout);
	sc->ep_chipset = chipset;
	window(sc, 0);
	if (enaddr == nullptr) {
		for (int i = 0; i < 3; i++) {
			const uint16_t x = ep_read_eeprom(sc, (uint16_t)i);
			// The EEPROM keeps the address high byte first: a word of 0x00a0 gives the bytes 00
			// and a0.
			myla[i * 2] = (uint8_t)(x >> 8);
			myla[i * 2 + 1] = (uint8_t)x;
		}
		enaddr = myla;
	}

	/* Which unit the chip counts transmit space in shows in what it reads back. */
	cmd(sc, SET_TX_AVAIL_THRESH | 0x7ff);
	window(sc, 5);
	const uint16_t i = rd2(sc, ELINK_W5_TX_AVAIL_THRESH);
	window(sc, 1);
	switch (i) {
	case 0x7fc:
	case 0x7ff:
		sc->ep_pktlenshift = 0;
		break;
	// 0x7ff << 2 is 0x1ffc, so this chip counts in units of 4 bytes and lengths are shifted right
	// by 2 before they are written: 1600 becomes 400.
	case 0x1ffc:
		sc->ep_pktlenshift = 2;
		break;
	default:
		aprint_error("%s: wrote 0x%x to TX_AVAIL_THRESH, read back 0x%x. Interface disabled\n",
		    sc->sc_dev.dv_xname, 0x7ff, i);
		return 1;
	}
	cmd(sc, (uint16_t)(SET_TX_AVAIL_THRESH | (1600 >> sc->ep_pktlenshift)));

	strlcpy(ifp->if_fullname, sc->sc_dev.dv_xname, sizeof(ifp->if_fullname));
	ifp->if_driver_softc = sc;
	ifp->if_op_start = epstart;
	ifp->if_op_ioctl = epioctl;
	ifp->if_op_watchdog = epwatchdog;
	ifp->if_op_init = epinit;
	ifp->if_op_stop = epstop;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_NOTRAILERS | IFFL_SIMPLEX | IFFL_MULTICAST;
	if (ifp->if_sendq.ifq_limit == 0)
		ifp->if_sendq.ifq_limit = ifqmaxlen;
	if_attach(ifp);
	ether_ifattach(ifp, enaddr);

	ep_internalconfig(sc);
	window(sc, 0);

	struct mii_host *mii = &sc->sc_mii;
	mii->mii_ifp = ifp;
	mii->mii_readreg = ep_mii_readreg;
	mii->mii_writereg = ep_mii_writereg;
	mii->mii_statchg = ep_statchg;
	ifmedia_init(&mii->mii_media, (int)0xf0000000, ep_media_change, ep_media_status);
	if (sc->ep_chipset == ELINK_CHIPSET_CORKSCREW)
		sc->ep_flags |= ELINK_FLAGS_MII;

	switch (sc->ep_chipset) {
	case ELINK_CHIPSET_VORTEX:
		ep_vortex_probemedia(sc);
		break;
	case ELINK_CHIPSET_ROADRUNNER:
		// The MII must be switched on before mii_attach below looks for PHYs; the fall-through
		// then shares the probe with the other families.
		if (has_mii(sc)) {
			ep_roadrunner_mii_enable(sc);
			window(sc, 0);
		}
		[[fallthrough]];
	case ELINK_CHIPSET_BOOMERANG:
	case ELINK_CHIPSET_CORKSCREW:
		if (has_mii(sc)) {
			mii_attach(&sc->sc_dev, mii, (int)0xffffffff, -1, -1, 0);
			// With no PHY found, a "none" entry is selected so that the media layer still has a
			// current medium.
			if (list_first(&mii->mii_phys) == nullptr) {
				ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
				ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
			} else {
				ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
			}
			break;
		}
		ep_vortex_probemedia(sc);
		break;
	default:
		ep_509_probemedia(sc);
		break;
	}

	window(sc, 1);
	rnd_attach_source(&sc->rnd_source, sc->sc_dev.dv_xname, RND_TYPE_NET, 0);
	sc->tx_start_thresh = 20;
	sc->sd_hook = shutdownhook_establish(ep_shutdown_hook, sc);
	command_and_wait(sc, RX_RESET);
	command_and_wait(sc, TX_RESET);
	sc->sc_flags |= ELINK_ATTACHED;
	return 0;
}

// Brings the chip from any state to running. It enables the card if needed, goes through epstop
// for a known starting point, and then loads address, thresholds, masks, filter and media before
// the receiver and transmitter are enabled. The send queue is left alone. Callers must already
// hold off network interrupts.
int
epinit(struct ifnet *ifp)
{
	auto *sc = static_cast<struct ep_softc *>(ifp->if_driver_softc);
	int error;
	if ((error = epenable(sc)) != 0)
		return error;
	command_wait(sc);
	epstop(ifp, 0);

	if (sc->bustype != ELINK_BUS_EISA && sc->bustype != ELINK_BUS_PCI &&
	    sc->bustype != ELINK_BUS_EISA32) {
		window(sc, 0);
		wr2(sc, ELINK_W0_CONFIG_CTRL, 0);
		wr2(sc, ELINK_W0_CONFIG_CTRL, 1);
	}
	// This write needs window 0, which is still selected because PCMCIA is not among the buses
	// excluded above.
	if (sc->bustype == ELINK_BUS_PCMCIA)
		wr2(sc, ELINK_W0_RESOURCE_CFG, 0x3f00);

	window(sc, 2);
	const uint8_t *lla = sdl_lladdr(ifp->if_sadl);
	// The address is written low byte first, the reverse of the EEPROM order: 00 and a0 become
	// 0xa000.
	for (int i = 0; i < ETHER_ADDR_LEN; i += 2)
		wr2(sc, ELINK_W2_ADDR_0 + i, (uint16_t)(lla[i] | (lla[i + 1] << 8)));
	for (int i = 0; i < 3; i++)
		wr2(sc, ELINK_W2_MASK_0 + i * 2, 0);

	command_and_wait(sc, RX_RESET);
	command_and_wait(sc, TX_RESET);
	window(sc, 1);
	for (int i = 0; i < 31; i++)
		(void)rd2(sc, txstat_reg(sc));
	cmd(sc, (uint16_t)(SET_TX_AVAIL_THRESH | (1600 >> sc->ep_pktlenshift)));

	if (sc->ep_chipset == ELINK_CHIPSET_ROADRUNNER) {
		wr2(sc, ELINK_W1_RR_RDCTL, 0x800);
		uint16_t cor = rd2(sc, 0);
		// Bits 4 and 5 are cleared and rebuilt from the two RAM_PART flags, so a value left by an
		// earlier setup does not linger; the other bits are kept.
		cor &= (uint16_t)~0x30;
		if (sc->ep_flags & ELINK_FLAGS_RAM_PART_BIT0)
			cor |= 0x10;
		if (sc->ep_flags & ELINK_FLAGS_RAM_PART_BIT1)
			cor |= 0x20;
		wr2(sc, 0, cor);
		wr2(sc, ELINK_W1_RR_WRCTL, 0);
		wr2(sc, ELINK_W1_RR_RDCTL, 0);
		if (has_mii(sc)) {
			ep_roadrunner_mii_enable(sc);
			window(sc, 1);
		}
	}

	cmd(sc, SET_RD_0_MASK | S_5_INTS);
	cmd(sc, SET_INTR_MASK | S_5_INTS);
	cmd(sc, ACK_INTR | 0xff);

	epsetfilter(sc);
	epsetmedia(sc);
	cmd(sc, RX_ENABLE);
	cmd(sc, TX_ENABLE);
	// epstop emptied the spare ring, so it is filled again before frames are taken in.
	epmbuffill(sc);

	ifp->if_status_flags |= IFFL_RUNNING;
	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
	if (has_mii(sc))
		callout_reset(&sc->sc_mii_callout, hz, ep_tick, sc);
	// epstart tests IFFL_RUNNING and IFFL_OUTPUT_BUSY, so it has to follow the flag updates above.
	epstart(ifp);
	return 0;
}

// Quiets the chip: the MII timer first, then receiver, transmitter and transceiver, then the
// interrupt masks and the filter. The spare receive mbufs are freed, but the send queue is kept.
// With disable zero the card stays enabled, which epinit depends on.
void
epstop(struct ifnet *ifp, int disable)
{
	auto *sc = static_cast<struct ep_softc *>(ifp->if_driver_softc);
	if (has_mii(sc)) {
		callout_stop(&sc->sc_mii_callout);
		mii_down(&sc->sc_mii);
	}
	if (sc->ep_chipset == ELINK_CHIPSET_ROADRUNNER) {
		window(sc, 1);
		wr2(sc, ELINK_W1_RR_WRCTL, 0);
		wr2(sc, ELINK_W1_RR_RDCTL, 0);
	}
	cmd(sc, RX_DISABLE);
	discard_and_wait(sc);
	cmd(sc, TX_DISABLE);
	cmd(sc, STOP_TRANSCEIVER);
	command_and_wait(sc, RX_RESET);
	command_and_wait(sc, TX_RESET);
	cmd(sc, ACK_INTR | S_INTR_LATCH);
	cmd(sc, SET_RD_0_MASK);
	cmd(sc, SET_INTR_MASK);
	cmd(sc, SET_RX_FILTER);
	epmbufempty(sc);
	if (disable)
		epdisable(sc);
	ifp->if_status_flags &= ~IFFL_RUNNING;
}

// Copies queued frames into the transmit FIFO until the queue is empty or the FIFO has no room.
// Each pass also checks the receive side, and that check can reset the chip and re-enter this
// function through epinit, so the queue head is read afresh each time.
void
epstart(struct ifnet *ifp)
{
	auto *sc = static_cast<struct ep_softc *>(ifp->if_driver_softc);
	if ((ifp->if_status_flags & (IFFL_RUNNING | IFFL_OUTPUT_BUSY)) != IFFL_RUNNING)
		return;

	for (;;) {
		// The frame is only looked at here and dequeued once there is room, so it keeps its place
		// in the queue if output has to wait.
		struct mbuf *m0 = ifp->if_sendq.ifq_first;
		if (m0 == nullptr)
			return;
		if ((m0->m_flags & M_PKTHDR) == 0)
			panic("epstart: no header mbuf");
		const int len = m0->m_pkthdr.len;
		// Frames fill the FIFO in multiples of 4 bytes: a length of 61 gives pad 3, and 64 gives
		// 0.
		const int pad = (-len) & 3;

		if (len + pad > ELINK_MAX_FRAME) {
			ifp->if_stats.ifs_out_errors++;
			m0 = ifq_dequeue(&ifp->if_sendq);
			m_freem(m0);
		} else {
			if (rd2(sc, freetx_reg(sc)) < len + pad + ELINK_TX_PREAMBLE) {
				// Asks for S_TX_AVAIL once this much space is free; epintr then clears
				// IFFL_OUTPUT_BUSY and calls back here. The shift converts bytes to the unit
				// epconfig detected.
				cmd(sc, (uint16_t)(SET_TX_AVAIL_THRESH |
				    ((len + pad + ELINK_TX_PREAMBLE) >> sc->ep_pktlenshift)));
				ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
				return;
			}
			cmd(sc, SET_TX_AVAIL_THRESH | 0x7ff);
			m0 = ifq_dequeue(&ifp->if_sendq);
			if (m0 == nullptr)
				return;
			// Sending starts before the whole frame is in the FIFO. For 1514 bytes and a
			// tx_start_thresh of 20 the value is 378 + 20 = 398; ep_drain_txstat raises the second
			// term after underruns.
			cmd(sc, (uint16_t)(SET_TX_START_THRESH | ((len / 4 + sc->tx_start_thresh) & 0x7ff)));
			if (ifp->if_capture != nullptr)
				bpf_mtap(ifp->if_capture, m0);

			{
				// The chip may already be sending while the rest is copied, so an interruption
				// here could let the FIFO run dry and cause an underrun.
				SplGuard g(splhigh());
				const bus_size_t fifo = fifo_reg(sc);
				if (sc->ep_flags & ELINK_FLAGS_USEFIFOBUFFER)
					wr2(sc, ELINK_W1_RR_WRCTL, (uint16_t)((len + pad) / 2));
				wr2(sc, fifo, (uint16_t)len);
				wr2(sc, fifo, 0xffff);
				for (struct mbuf *m = m0; m != nullptr;) {
					auto *p = reinterpret_cast<const uint8_t *>(m->m_data);
					int n = m->m_len;
					if (ELINK_IS_BUS_32(sc->bustype)) {
						// Each mbuf is aligned anew, since pieces of a chain can start at any
						// address: single bytes up to a 4-byte boundary, then longs, then a 16-bit
						// word and a last byte.
						while ((reinterpret_cast<uintptr_t>(p) & 3) != 0 && n > 0) {
							bus_space_write_1(sc->sc_iot, sc->sc_ioh, fifo, *p++);
							n--;
						}
						if (n >= 4) {
							bus_space_write_multi_4(sc->sc_iot, sc->sc_ioh, fifo,
							    reinterpret_cast<const uint32_t *>(p), (bus_size_t)(n >> 2));
							p += n & ~3;
							n &= 3;
						}
					} else if ((reinterpret_cast<uintptr_t>(p) & 1) != 0 && n > 0) {
						bus_space_write_1(sc->sc_iot, sc->sc_ioh, fifo, *p++);
						n--;
					}
					if (n >= 2) {
						bus_space_write_multi_2(sc->sc_iot, sc->sc_ioh, fifo,
						    reinterpret_cast<const uint16_t *>(p), (bus_size_t)(n >> 1));
						p += n & ~1;
						n &= 1;
					}
					if (n > 0)
						bus_space_write_1(sc->sc_iot, sc->sc_ioh, fifo, *p);
					// The chain is freed piece by piece as it is copied, so m0 must not be used
					// after this loop.
					m = m_free(m);
				}
				for (int i = 0; i < pad; i++)
					bus_space_write_1(sc->sc_iot, sc->sc_ioh, fifo, 0);
			}
			ifp->if_stats.ifs_out_packets++;
		}

		/* A frame waiting at the end of a transmission is read now unless an interrupt will. */
		const uint16_t rx = rd2(sc, rxstat_reg(sc));
		if (rx & ERR_INCOMPLETE) {
			if (ep_fifo_check(sc) != 0) {
				if (debug(sc))
					printf("%s: adapter reset\n", sc->sc_dev.dv_xname);
				epreset(sc);
			}
		} else {
			// A latched interrupt will bring epintr, which reads the waiting frame itself.
			if (rd2(sc, ELINK_STATUS) & S_INTR_LATCH)
				return;
			epread(sc);
		}
	}
}

// Serves causes until none is left and returns whether there were any. Output is tried again both
// when FIFO space frees up and when transmit statuses have been drained, because either can end a
// wait.
int
epintr(void *arg)
{
	auto *sc = static_cast<struct ep_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!sc->enabled || (sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return 0;
	int ret = 0;
	for (;;) {
		const uint16_t status = rd2(sc, ELINK_STATUS);
		if ((status & (S_5_INTS | S_INTR_LATCH)) == 0)
			break;
		ret = 1;
		// Only the low eight bits are causes that can be acknowledged. It is done before they are
		// served, so an event that comes later is latched again.
		cmd(sc, (uint16_t)(ACK_INTR | (status & 0xff)));
		if (status & S_RX_COMPLETE)
			epread(sc);
		if (status & S_TX_AVAIL) {
			ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
			epstart(ifp);
		}
		if (status & S_CARD_FAILURE) {
			printf("%s: adapter failure (%x)\n", sc->sc_dev.dv_xname, status);
			(void)epinit(ifp);
			return 1;
		}
		if (status & S_TX_COMPLETE) {
			ep_drain_txstat(sc);
			epstart(ifp);
		}
		rnd_add_uint32(&sc->rnd_source, status);
	}
	return ret;
}

int
epioctl(struct ifnet *ifp, u_long command, void *data)
{
	auto *sc = static_cast<struct ep_softc *>(ifp->if_driver_softc);
	SplGuard g(splnet());
	int error;
	switch (command) {
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, data, &sc->sc_mii.mii_media, command);
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		// With the card off, a multicast change is refused before ether_ioctl sees it.
		if (!sc->enabled) {
			error = EIO;
			break;
		}
		[[fallthrough]];
	default:
		error = ether_ioctl(ifp, command, data);
		// ENETRESET means the change was accepted but the chip has to learn of it. A stopped
		// interface needs nothing now, because its next epinit loads the settings.
		if (error == ENETRESET) {
			if (ifp->if_status_flags & IFFL_RUNNING)
				epreset(sc);
			error = 0;
		}
		break;
	}
	return error;
}

void
epwatchdog(struct ifnet *ifp)
{
	auto *sc = static_cast<struct ep_softc *>(ifp->if_driver_softc);
	log(LOG_ERR, "%s: device timeout\n", sc->sc_dev.dv_xname);
	ifp->if_stats.ifs_out_errors++;
	epreset(sc);
}

// The media layer has already made the choice; the reset applies it through epsetmedia. On a card
// that is off it waits for the next epinit.
int
ep_media_change(struct ifnet *ifp)
{
	auto *sc = static_cast<struct ep_softc *>(ifp->if_driver_softc);
	if (sc->enabled && (sc->sc_dev.dv_flags & DEV_ACTIVE))
		epreset(sc);
	return 0;
}

void
ep_media_status(struct ifnet *ifp, struct if_media_request *req)
{
	auto *sc = static_cast<struct ep_softc *>(ifp->if_driver_softc);
	if (!sc->enabled) {
		req->imr_active = IFM_ETHER | IFM_NONE;
		req->imr_status = 0;
		return;
	}
	if (has_mii(sc)) {
		mii_pollstat(&sc->sc_mii);
		req->imr_active = sc->sc_mii.mii_media_active;
		req->imr_status = sc->sc_mii.mii_media_status;
		return;
	}
	// Without an MII the chosen medium is reported as it is. Link state is known only on the two
	// families below, from the link beat bit; the others return a status of 0, without IFM_AVALID.
	req->imr_active = sc->sc_mii.mii_media.im_current->ime_word;
	req->imr_status = 0;
	if (sc->ep_chipset == ELINK_CHIPSET_VORTEX || sc->ep_chipset == ELINK_CHIPSET_BOOMERANG) {
		window(sc, 4);
		req->imr_status = IFM_AVALID;
		if (rd2(sc, ELINK_W4_MEDIA_TYPE) & MT_LINKBEAT_DETECT)
			req->imr_status |= IFM_ACTIVE;
		window(sc, 1);
	}
}

int
ep_mii_readreg(struct device *self, int phy, int reg)
{
	auto *sc = reinterpret_cast<struct ep_softc *>(self);
	// The management pins are in window 4. Going back to window 1 afterwards matters because the
	// PHY layer can call this between data path operations.
	window(sc, 4);
	const int v = mii_bitbang_readreg(self, &ep_mii_bitbang_ops, phy, reg);
	window(sc, 1);
	return v;
}

void
ep_mii_writereg(struct device *self, int phy, int reg, int val)
{
	auto *sc = reinterpret_cast<struct ep_softc *>(self);
	window(sc, 4);
	mii_bitbang_writereg(self, &ep_mii_bitbang_ops, phy, reg, val);
	window(sc, 1);
}

// Called by the PHY layer when the link result changes: the MAC duplex bit has to agree with what
// the PHY negotiated.
void
ep_statchg(struct device *self)
{
	auto *sc = reinterpret_cast<struct ep_softc *>(self);
	window(sc, 3);
	uint16_t mac = rd2(sc, ELINK_W3_MAC_CONTROL);
	if (sc->sc_mii.mii_media_active & IFM_FDX)
		mac |= ELINK_MAC_FULL_DUPLEX;
	else
		mac &= (uint16_t)~ELINK_MAC_FULL_DUPLEX;
	wr2(sc, ELINK_W3_MAC_CONTROL, mac);
	window(sc, 1);
}

void
ep_tick(void *arg)
{
	auto *sc = static_cast<struct ep_softc *>(arg);
	if (!has_mii(sc))
		panic("ep_tick");
	// Returning without a new callout ends the timer once the device is deactivated.
	if ((sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return;
	{
		SplGuard g(splnet());
		mii_tick(&sc->sc_mii);
	}
	callout_reset(&sc->sc_mii_callout, hz, ep_tick, sc);
}

// Runs the enable hook only when the card is marked off. A hook failure leaves enabled at 0 and
// becomes EIO, which epinit passes on before touching any register.
int
epenable(struct ep_softc *sc)
{
	if (sc->enabled == 0 && sc->enable != nullptr) {
		if ((*sc->enable)(sc) != 0) {
			printf("%s: device enable failed\n", sc->sc_dev.dv_xname);
			return EIO;
		}
	}
	sc->enabled = 1;
	return 0;
}

// enabled is cleared only when there is a hook to call; without one the card stays marked on.
void
epdisable(struct ep_softc *sc)
{
	if (sc->enabled != 0 && sc->disable != nullptr) {
		(*sc->disable)(sc);
		sc->enabled = 0;
	}
}

int
ep_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct ep_softc *>(self);
	SplGuard g(splnet());
	switch (act) {
	case DVACT_ACTIVATE:
		return EOPNOTSUPP;
	case DVACT_DEACTIVATE:
		if (has_mii(sc))
			mii_activate(&sc->sc_mii, act, -1, -1);
		// PHYs are told first and the interface is deactivated last, all at splnet.
		if_deactivate(&sc->sc_ethercom.ec_if);
		break;
	}
	return 0;
}

// Undoes epconfig. The ELINK_ATTACHED test makes it a no-op after a failed epconfig or an earlier
// detach, since the flag is set last there and cleared last here.
int
ep_detach(struct ep_softc *sc, int flags)
{
	(void)flags;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if ((sc->sc_flags & ELINK_ATTACHED) == 0)
		return 0;
	epdisable(sc);
	callout_stop(&sc->sc_mii_callout);
	/* A card pulled while up was never stopped: its receive buffers are still held
	 * (this also stops the refill callout). */
	{
		SplGuard g(splnet());
		epmbufempty(sc);
	}
	if (has_mii(sc))
		mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	// The hook holds sc as its argument, so it must be gone before the softc can be freed.
	shutdownhook_disestablish(sc->sd_hook);
	sc->sc_flags &= ~ELINK_ATTACHED;
	return 0;
}

KERNEL_END
