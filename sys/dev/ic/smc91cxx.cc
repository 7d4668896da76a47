/*
 * The SMC91C9x/91C1xx Ethernet core: attach and media, bring-up, the MMU's transmit
 * packets, the receive FIFO, the interrupt pass and the MII pins.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/subr.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "dev/rnd.h"
#include "dev/mii/miivar.h"
#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"

// Drives one Ethernet chip through a small register window split into banks: code selects a bank,
// then uses offsets that mean other registers in other banks. Attach probes the chip, registers
// the interface and picks media; init resets the chip, loads the address, unmasks interrupts and
// starts output. Outgoing packets go from the send queue into chip memory obtained from the MMU,
// and received ones leave through the FIFO into mbuf clusters passed to if_op_input. The interrupt
// handler serves the causes, releases chip packets and restarts output. The selected bank is
// shared state, and the packet paths do their work in bank 2.
KERNEL_BEGIN

const char *const smc91cxx_idstrs[16] = {
	"", "", "", "SMC91C90/91C92", "SMC91C94/91C96", "SMC91C95", "", "SMC91C100",
	"SMC91C100FD", "SMC91C111", "", "", "", "", "", "",
};

namespace {

/* Polls of the MMU busy bit, 1 µs apart: far beyond what the chip ever takes. */
constexpr int SMC_MMU_TRIES = 1000;
// 1514 is a 14-byte header plus 1500 bytes of payload, and 60 is the shortest Ethernet frame
// without its 4-byte CRC. Output drops what is above the first and zero-fills what is below the
// second.
constexpr int SMC_MAX_FRAME = 1514, SMC_MIN_FRAME = 60;

inline uint16_t rd2(struct smc91cxx_softc *sc, bus_size_t o) { return bus_space_read_2(sc->sc_bst, sc->sc_bsh, o); }
inline uint8_t rd1(struct smc91cxx_softc *sc, bus_size_t o) { return bus_space_read_1(sc->sc_bst, sc->sc_bsh, o); }
inline void wr2(struct smc91cxx_softc *sc, bus_size_t o, uint16_t v) { bus_space_write_2(sc->sc_bst, sc->sc_bsh, o, v); }
inline void wr1(struct smc91cxx_softc *sc, bus_size_t o, uint8_t v) { bus_space_write_1(sc->sc_bst, sc->sc_bsh, o, v); }
// The choice stays in the chip until the next write here, so a routine that changes the bank must
// put back what its caller goes on to use.
inline void bank(struct smc91cxx_softc *sc, int b) { wr2(sc, BANK_SEL_REG_W, (uint16_t)b); }

/*
 * Waits for the MMU to finish its command. A chip that stays busy is wedged: say so,
 * count the error and start it over; false tells the caller its work is lost.
 */
bool
mmu_wait(struct smc91cxx_softc *sc, uint64_t *errors)
{
	for (int n = 0; n < SMC_MMU_TRIES; n++) {
		// The command register is at this offset in bank 2 only, so the caller must have that bank
		// selected.
		const uint16_t v = rd2(sc, MMU_CMD_REG_W);
		if (v == 0xffff && errors == nullptr)
			return false;	/* the card is gone */
		if ((v & MMUCR_BUSY) == 0)
			return true;
		delay(1);
	}
	printf("%s: MMU busy timeout\n", sc->sc_dev.dv_xname);
	// Recovery hangs on the counter: init passes null, so its own wait cannot call init again and
	// recurse. After a restart the packet being worked on is gone, which is why callers must not
	// issue their command when this returns false.
	if (errors != nullptr) {
		(*errors)++;
		smc91cxx_init(sc);
	}
	return false;
}

uint32_t
smc91cxx_mii_bitbang_read(struct device *self)
{
	// The cast relies on sc_dev being the first member of the softc. Bank 3 must already be
	// selected, which smc91cxx_mii_readreg and smc91cxx_mii_writereg see to.
	auto *sc = reinterpret_cast<struct smc91cxx_softc *>(self);
	return rd2(sc, MGMT_REG_W);
}

void
smc91cxx_mii_bitbang_write(struct device *self, uint32_t val)
{
	auto *sc = reinterpret_cast<struct smc91cxx_softc *>(self);
	wr2(sc, MGMT_REG_W, (uint16_t)val);
}

// Streams the chain into the data port as 16-bit words, although an mbuf may start at an odd
// address or have an odd length. An odd byte waits in savebyte until its partner arrives, possibly
// from the next mbuf. For 3 bytes at an even address followed by 5 at an odd one, it writes one
// word, one word joined across the two mbufs, then two words. The chain is not freed here.
void
smc91cxx_copy_tx_frame(struct smc91cxx_softc *sc, struct mbuf *m0)
{
	uint8_t savebyte[2];
	bool leftover = false;
	for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
		int len = m->m_len;
		if (len == 0)
			continue;
		const uint8_t *p = reinterpret_cast<const uint8_t *>(m->m_data);
		const uint8_t *lim = p + len;
		while (len > 0) {
			if (leftover) {
				savebyte[1] = *p++;
				len--;
				// The earlier byte goes into the low half: 0x12 followed by 0x34 is written as
				// 0x3412.
				wr2(sc, DATA_REG_W, (uint16_t)(savebyte[0] | (savebyte[1] << 8)));
				leftover = false;
			} else if ((reinterpret_cast<uintptr_t>(p) & 1) != 0) {
				savebyte[0] = *p++;
				len--;
				leftover = true;
			} else {
				// Here p is even and no byte is held back, so whole words can go in one call. With
				// len 7, three words go out, p moves on by 6 and the last byte is saved.
				bus_space_write_multi_2(sc->sc_bst, sc->sc_bsh, DATA_REG_W,
				    reinterpret_cast<const uint16_t *>(p), (bus_size_t)(len >> 1));
				p += len & ~1;
				len &= 1;
				if (len) {
					savebyte[0] = *p++;
					len--;
					leftover = true;
				}
			}
		}
		if (len < 0)
			panic("smc91cxx_copy_tx_frame: negative len");
		if (p != lim)
			panic("smc91cxx_copy_tx_frame: p != lim");
	}
	// A byte still held at the end of the chain is written alone. The padding added by
	// smc91cxx_start then brings the frame back to an even length.
	if (leftover)
		wr1(sc, DATA_REG_W, savebyte[0]);
}

const struct mii_bitbang_ops smc91cxx_mii_bitbang_ops = {
	smc91cxx_mii_bitbang_read, smc91cxx_mii_bitbang_write, MR_MDO, MR_MDI, MR_MCLK, MR_MDOE, 0,
};

} // namespace

void
smc91cxx_attach(struct smc91cxx_softc *sc, const uint8_t *myea)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint8_t enaddr[ETHER_ADDR_LEN];
	char pbuf[9];

	// The high byte of this register reads 0x33 on these chips, so 0x3301 passes. The low byte
	// carries the bank number and is masked off, because no bank has been chosen yet.
	const uint16_t bsr = rd2(sc, BANK_SEL_REG_W);
	if ((bsr & BSR_DETECT_MASK) != BSR_DETECT_VALUE) {
		aprint_error("%s: failed to detect chip, bsr=%04x\n", sc->sc_dev.dv_xname, bsr);
		return;
	}

	smc91cxx_stop(sc);

	bank(sc, 3);
	const uint16_t rev = rd2(sc, REVISION_REG_W);
	// RR_ID keeps four bits, so the id is 0 to 15 and stays inside the 16 entries of
	// smc91cxx_idstrs.
	sc->sc_chipid = (uint8_t)RR_ID(rev);
	printf("%s: ", sc->sc_dev.dv_xname);
	if (smc91cxx_idstrs[sc->sc_chipid][0] != '\0')
		printf("%s, ", smc91cxx_idstrs[sc->sc_chipid]);
	else
		printf("unknown chip id %d, ", sc->sc_chipid);
	printf("revision %d, ", RR_REV(rev));

	bank(sc, 0);
	// A low byte of 0xff stands for 256 units, which would not fit in eight bits. With a
	// multiplier of 1 that makes 256 * 256 = 65536 bytes, while a 91C111 that reports 4 has 4 *
	// 2048 = 8192.
	const int units = (rd2(sc, MEM_INFO_REG_W) & 0xff) == 0xff ? 256
								 : rd2(sc, MEM_INFO_REG_W) & 0xff;
	int mult, unit;
	if (sc->sc_chipid == CHIP_91C111) {
		mult = 1;
		unit = 2048;
	} else {
		mult = MCR_MEM_MULT(rd2(sc, MEM_CFG_REG_W));
		unit = 256;
	}
	format_bytes(pbuf, sizeof(pbuf), (uint64_t)(mult * unit * units));
	printf("buffer size: %s\n", pbuf);

	bank(sc, 1);
	if (myea == nullptr) {
		for (int i = 0; i < ETHER_ADDR_LEN; i += 2) {
			// Each register holds two address bytes, the low one first: 0x2211 gives 0x11, then
			// 0x22. Init writes the address back in the same layout.
			const uint16_t w = rd2(sc, IAR_ADDR0_REG_W + i);
			enaddr[i] = (uint8_t)w;
			enaddr[i + 1] = (uint8_t)(w >> 8);
		}
	} else
		memcpy(enaddr, myea, ETHER_ADDR_LEN);
	printf("%s: MAC address %s, ", sc->sc_dev.dv_xname, ether_sprintf(enaddr));

	strlcpy(ifp->if_fullname, sc->sc_dev.dv_xname, sizeof(ifp->if_fullname));
	ifp->if_driver_softc = sc;
	ifp->if_op_start = smc91cxx_start;
	ifp->if_op_ioctl = smc91cxx_ioctl;
	ifp->if_op_watchdog = smc91cxx_watchdog;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_NOTRAILERS | IFFL_SIMPLEX | IFFL_MULTICAST;
	if (ifp->if_sendq.ifq_limit == 0)
		ifp->if_sendq.ifq_limit = ifqmaxlen;
	if_attach(ifp);
	ether_ifattach(ifp, enaddr);

	struct mii_host *mii = &sc->sc_mii;
	mii->mii_ifp = ifp;
	mii->mii_readreg = smc91cxx_mii_readreg;
	mii->mii_writereg = smc91cxx_mii_writereg;
	mii->mii_statchg = smc91cxx_statchg;
	ifmedia_init(&mii->mii_media, (int)IFM_INSTANCE_MASK, smc91cxx_mediachange,
	    smc91cxx_mediastatus);

	bank(sc, 1);
	const uint16_t cfg = rd2(sc, CONFIG_REG_W);
	const bool mii_chip = sc->sc_chipid == CHIP_91100 || sc->sc_chipid == CHIP_91100FD ||
	    sc->sc_chipid == CHIP_91C111;
	if (mii_chip && (cfg & CR_MII_SELECT)) {
		printf("default media MII");
		if (sc->sc_chipid == CHIP_91C111) {
			printf(" (%s PHY)\n", (cfg & CR_AUI_SELECT) ? "external" : "internal");
			// This also decides whether init unmasks IM_MD_INT and whether the interrupt handler
			// serves it.
			sc->sc_internal_phy = (cfg & CR_AUI_SELECT) ? 0 : 1;
		} else
			printf("\n");
		mii_attach(&sc->sc_dev, mii, sc->sc_chipid == CHIP_91100 ? 0xae08 : 0xfe08, -1,
		    -1, 0);
		// With no PHY found the media list would be empty, so a NONE entry is added and made
		// current. The ioctl path refuses to bring up an interface whose im_current is null.
		if (list_first(&mii->mii_phys) == nullptr) {
			ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
			ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
		} else
			ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
		sc->sc_flags |= SMC_FLAGS_HAS_MII;
	} else if (sc->sc_chipid == CHIP_91C111) {
		// No media entry is added on this path, so im_current stays null and requests to bring the
		// interface up end in EIO.
		printf("EPH interface in low power mode\n");
		sc->sc_internal_phy = 0;
		return;
	} else {
		printf("default media %s\n", (cfg & CR_AUI_SELECT) ? "AUI" : "UTP");
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_10_T, 0, nullptr);
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_10_5, 0, nullptr);
		ifmedia_set(&mii->mii_media,
		    (cfg & CR_AUI_SELECT) ? IFM_ETHER | IFM_10_5 : IFM_ETHER | IFM_10_T);
	}

	rnd_attach_source(&sc->sc_rnd_source, sc->sc_dev.dv_xname, RND_TYPE_NET, 0);
	callout_init(&sc->sc_mii_callout);
	sc->sc_flags |= SMC_FLAGS_ATTACHED;
}

int
smc91cxx_mediachange(struct ifnet *ifp)
{
	auto *sc = static_cast<struct smc91cxx_softc *>(ifp->if_driver_softc);
	return smc91cxx_set_media(sc, sc->sc_mii.mii_media.im_current->ime_word);
}

// Returns 0 without touching the chip while the device is disabled; init applies the current
// medium when it comes up. With an MII the choice is passed on to the PHY layer, otherwise a
// configuration bit switches between the two 10 Mb/s connectors.
int
smc91cxx_set_media(struct smc91cxx_softc *sc, int media)
{
	if ((sc->sc_flags & SMC_FLAGS_ENABLED) == 0)
		return 0;
	if ((media & IFM_TYPE_MASK) != IFM_ETHER)
		return EINVAL;
	if (sc->sc_flags & SMC_FLAGS_HAS_MII)
		return mii_mediachg(&sc->sc_mii);
	switch (media & IFM_SUBTYPE_MASK) {
	case IFM_10_T:
	case IFM_10_5: {
		bank(sc, 1);
		uint16_t cfg = rd2(sc, CONFIG_REG_W);
		if ((media & IFM_SUBTYPE_MASK) == IFM_10_5)
			cfg |= CR_AUI_SELECT;
		else
			cfg &= (uint16_t)~CR_AUI_SELECT;
		wr2(sc, CONFIG_REG_W, cfg);
		delay(20000);
		return 0;
	}
	default:
		return EINVAL;
	}
}

void
smc91cxx_mediastatus(struct ifnet *ifp, struct if_media_request *req)
{
	auto *sc = static_cast<struct smc91cxx_softc *>(ifp->if_driver_softc);
	if ((sc->sc_flags & SMC_FLAGS_ENABLED) == 0) {
		req->imr_active = IFM_ETHER | IFM_NONE;
		req->imr_status = 0;
		return;
	}
	if (sc->sc_flags & SMC_FLAGS_HAS_MII) {
		mii_pollstat(&sc->sc_mii);
		req->imr_active = sc->sc_mii.mii_media_active;
		req->imr_status = sc->sc_mii.mii_media_status;
		return;
	}
	bank(sc, 1);
	req->imr_active = IFM_ETHER |
	    ((rd2(sc, CONFIG_REG_W) & CR_AUI_SELECT) ? IFM_10_5 : IFM_10_T);
}

// Brings the chip up from whatever state it is in: soft reset, address, MMU reset, media, receiver
// and transmitter, and only then the interrupt mask. If the MMU stays busy it returns early,
// before the step that sets IFFL_RUNNING.
void
smc91cxx_init(struct smc91cxx_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	SplGuard g(splnet());

	bank(sc, 0);
	// The reset bit is held for 100 µs and then cleared, and the chip gets another 200 µs before
	// its other registers are written.
	wr2(sc, RECV_CONTROL_REG_W, RCR_SOFTRESET);
	delay(100);
	wr2(sc, RECV_CONTROL_REG_W, 0);
	delay(200);
	wr2(sc, TXMIT_CONTROL_REG_W, 0);

	bank(sc, 1);
	// The address comes from the interface rather than from attach, so one that was changed later
	// takes effect at the next init.
	const uint8_t *lla = sdl_lladdr(ifp->if_sadl);
	for (int i = 0; i < ETHER_ADDR_LEN; i += 2)
		wr2(sc, IAR_ADDR0_REG_W + i, (uint16_t)(lla[i] | (lla[i + 1] << 8)));
	wr2(sc, CONTROL_REG_W, CTR_AUTO_RELEASE | CTR_TE_ENABLE | CTR_CR_ENABLE | CTR_LE_ENABLE);

	bank(sc, 2);
	wr2(sc, MMU_CMD_REG_W, MMUCR_RESET);
	if (!mmu_wait(sc, nullptr))
		return;

	wr1(sc, INTR_MASK_REG_B, 0);
	bank(sc, 0);
	if (sc->sc_chipid == CHIP_91C111)
		wr2(sc, RX_PHY_CONTROL_REG_W, 0x0810);

	(void)smc91cxx_set_media(sc, sc->sc_mii.mii_media.im_current != nullptr ?
	    sc->sc_mii.mii_media.im_current->ime_word : IFM_ETHER | IFM_NONE);

	bank(sc, 0);
	// RCR_ALMUL takes in all multicast frames, so no filter table is loaded. The promiscuous flag
	// is looked up here for the receiver, which is why a flag change on a running interface goes
	// through smc91cxx_reset.
	uint16_t rcr = RCR_ENABLE | RCR_STRIP_CRC | RCR_ALMUL;
	if (ifp->if_status_flags & IFFL_PROMISC)
		rcr |= RCR_PROMISC;
	wr2(sc, RECV_CONTROL_REG_W, rcr);
	wr2(sc, TXMIT_CONTROL_REG_W, TCR_ENABLE);

	bank(sc, 2);
	// IM_ALLOC_INT and IM_TX_EMPTY_INT are left out on purpose of this mask: smc91cxx_start adds
	// each when it has something to wait for, and the interrupt handler drops it again once it has
	// fired.
	uint8_t mask = IM_EPH_INT | IM_RX_OVRN_INT | IM_TX_INT | IM_RCV_INT;
	if (sc->sc_chipid == CHIP_91C111 && sc->sc_internal_phy)
		mask |= IM_MD_INT;
	wr1(sc, INTR_MASK_REG_B, mask);

	ifp->if_status_flags |= IFFL_RUNNING;
	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
	if (sc->sc_flags & SMC_FLAGS_HAS_MII)
		callout_reset(&sc->sc_mii_callout, hz, smc91cxx_tick, sc);
	smc91cxx_start(ifp);
}

// Masks interrupts before it turns off the receiver and transmitter. It leaves IFFL_RUNNING and
// the send queue alone, so a caller taking the interface down clears the flag itself, and it ends
// with bank 0 selected.
void
smc91cxx_stop(struct smc91cxx_softc *sc)
{
	bank(sc, 2);
	wr1(sc, INTR_MASK_REG_B, 0);
	bank(sc, 0);
	wr2(sc, RECV_CONTROL_REG_W, 0);
	wr2(sc, TXMIT_CONTROL_REG_W, 0);
	sc->sc_ec.ec_if.if_watchdog_timer = 0;
}

void
smc91cxx_reset(struct smc91cxx_softc *sc)
{
	SplGuard g(splnet());
	smc91cxx_stop(sc);
	smc91cxx_init(sc);
}

// Moves packets from the send queue to the chip until the queue is empty, chip memory runs out or
// a reception is waiting. A packet stays at the head of the queue until its chip memory is
// allocated, so a failed allocation loses nothing and the same packet is tried next time.
void
smc91cxx_start(struct ifnet *ifp)
{
	auto *sc = static_cast<struct smc91cxx_softc *>(ifp->if_driver_softc);

	if ((ifp->if_status_flags & (IFFL_RUNNING | IFFL_OUTPUT_BUSY)) != IFFL_RUNNING)
		return;
	for (;;) {
		struct mbuf *m = ifp->if_sendq.ifq_first;
		if (m == nullptr)
			return;
		int len = 0;
		for (struct mbuf *x = m; x != nullptr; x = x->m_next)
			len += x->m_len;

		// The length is compared after rounding up to even: 1513 counts as 1514 and passes, 1515
		// counts as 1516 and is dropped.
		if (len + (len & 1) > SMC_MAX_FRAME) {
			printf("%s: large packet discarded\n", sc->sc_dev.dv_xname);
			ifp->if_stats.ifs_out_errors++;
			m = ifq_dequeue(&ifp->if_sendq);
			m_freem(m);
		} else {
			const int padded = len < SMC_MIN_FRAME ? SMC_MIN_FRAME : len + (len & 1);
			bank(sc, 2);
			// The six extra bytes are the status, count and control words around the data. The
			// size field is in 256-byte steps, rounded down: a 60-byte frame gives 66 >> 8 = 0,
			// and a 1514-byte one gives 1520 >> 8 = 5.
			wr2(sc, MMU_CMD_REG_W, (uint16_t)(MMUCR_ALLOC | ((padded + 6) >> 8)));
			int n = 1000;
			while (n > 0 && (rd1(sc, INTR_STAT_REG_B) & IM_ALLOC_INT) == 0) {
				delay(1);
				n--;
			}
			const uint8_t packetno = rd1(sc, ALLOC_RESULT_REG_B);
			if ((packetno & ARR_FAILED) || n == 0) {
				/* The allocation-done interrupt takes output up again. */
				wr1(sc, INTR_MASK_REG_B, rd1(sc, INTR_MASK_REG_B) | IM_ALLOC_INT);
				// While this flag is set, further calls return at once. The watchdog resets the
				// chip if the allocation interrupt does not come.
				ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
				ifp->if_watchdog_timer = 5;
				return;
			}
			wr1(sc, PACKET_NUM_REG_B, packetno);
			wr2(sc, POINTER_REG_W, PTR_AUTOINC);
			wr2(sc, DATA_REG_W, 0);
			// The count goes out low byte first and includes the six extra bytes: 1520 is 0x05f0,
			// written as 0xf0, then 0x05.
			wr1(sc, DATA_REG_W, (uint8_t)(padded + 6));
			wr1(sc, DATA_REG_W, (uint8_t)((padded + 6) >> 8));

			m = ifq_dequeue(&ifp->if_sendq);
			smc91cxx_copy_tx_frame(sc, m);
			// Data and padding together must match the count already written. A 43-byte packet
			// needs 17 more bytes, sent as eight zero words and one zero byte; a 61-byte one needs
			// a single byte.
			int pad = len < SMC_MIN_FRAME ? SMC_MIN_FRAME - len : (len & 1);
			for (; pad > 1; pad -= 2)
				wr2(sc, DATA_REG_W, 0);
			if (pad)
				wr1(sc, DATA_REG_W, 0);
			wr2(sc, DATA_REG_W, 0);	/* control word */

			wr1(sc, INTR_MASK_REG_B,
			    rd1(sc, INTR_MASK_REG_B) | IM_TX_INT | IM_TX_EMPTY_INT);
			// The frame must be complete in chip memory before this command, since the chip may
			// send it from here on.
			wr2(sc, MMU_CMD_REG_W, MMUCR_ENQUEUE);
			ifp->if_watchdog_timer = 5;
			if (ifp->if_capture != nullptr)
				bpf_mtap(ifp->if_capture, m);
			ifp->if_stats.ifs_out_packets++;
			m_freem(m);
		}
		/* Serve waiting receptions before the next packet. */
		bank(sc, 2);
		// IFFL_OUTPUT_BUSY is not set for this return, so the interrupt handler's own call to
		// smc91cxx_start can go on with the queue after the FIFO is drained.
		if ((rd2(sc, FIFO_PORTS_REG_W) & FIFO_REMPTY) == 0)
			return;
	}
}

// Empties the receive FIFO; bank 2 must be selected on entry. Bad frames and frames without an
// mbuf are released as well, because otherwise the same packet would stay at the head and the loop
// would not move on.
void
smc91cxx_read(struct smc91cxx_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	while ((rd2(sc, FIFO_PORTS_REG_W) & FIFO_REMPTY) == 0) {
		wr2(sc, POINTER_REG_W, PTR_READ | PTR_RCV | PTR_AUTOINC);
		uint16_t status, count;
		if (sc->sc_flags & SMC_FLAGS_32BIT_READ) {
			const uint32_t v = bus_space_read_4(sc->sc_bst, sc->sc_bsh, DATA_REG_W);
			status = (uint16_t)v;
			count = (uint16_t)(v >> 16);
		} else {
			status = rd2(sc, DATA_REG_W);
			count = rd2(sc, DATA_REG_W);
		}

		/*
		 * A count that cannot hold the packet's own six bytes and an Ethernet header,
		 * or a frame longer than a packet slot can hold, is not a frame.
		 */
		int len = (count & RS_COUNT_MASK) - 6;
		if (status & RS_ODDFRAME)
			len++;
		// The 8 bytes kept free cover the alignment below, which moves the start of the data by at
		// most 7.
		if ((status & RS_ERRORS) || len < ETHER_HDR_LEN || len > MCLBYTES - 8) {
			ifp->if_stats.ifs_in_errors++;
		} else {
			struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
			if (m != nullptr) {
				m_clget(m, M_DONTWAIT);
				if ((m->m_flags & MB_EXTERNAL) == 0) {
					m_freem(m);
					ifp->if_stats.ifs_in_errors++;
					printf("%s: can't allocate cluster for incoming packet\n",
					    sc->sc_dev.dv_xname);
					m = nullptr;
				}
			}
			if (m != nullptr) {
				m->m_pkthdr.rcvif = ifp;
				uint8_t *data;
				if (sc->sc_flags & SMC_FLAGS_32BIT_READ) {
					m->m_data = reinterpret_cast<caddr_t>(
					    (reinterpret_cast<uintptr_t>(m->m_data) + 7) &
					    ~static_cast<uintptr_t>(7));
					data = reinterpret_cast<uint8_t *>(m->m_data);
					bus_space_read_multi_4(sc->sc_bst, sc->sc_bsh, DATA_REG_W,
					    reinterpret_cast<uint32_t *>(data), (bus_size_t)(len >> 2));
					if (len & 3) {
						const uint32_t v = bus_space_read_4(sc->sc_bst,
						    sc->sc_bsh, DATA_REG_W);
						memcpy(data + (len & ~3), &v, (size_t)(len & 3));
					}
				} else {
					// Places the header so that what follows it is 8-byte aligned: from a start
					// that is a multiple of 8, the header goes to offset 2 and the payload to
					// offset 16.
					m->m_data = reinterpret_cast<caddr_t>(
					    ((reinterpret_cast<uintptr_t>(m->m_data) + ETHER_HDR_LEN + 7) &
					    ~static_cast<uintptr_t>(7)) - ETHER_HDR_LEN);
					data = reinterpret_cast<uint8_t *>(m->m_data);
					bus_space_read_multi_2(sc->sc_bst, sc->sc_bsh, DATA_REG_W,
					    reinterpret_cast<uint16_t *>(data), (bus_size_t)(len >> 1));
					if (len & 1)
						data[len - 1] = rd1(sc, DATA_REG_W);
				}
				ifp->if_stats.ifs_in_packets++;
				if ((ifp->if_status_flags & IFFL_PROMISC) &&
				    memcmp(data + 6, sdl_lladdr(ifp->if_sadl), ETHER_ADDR_LEN) == 0) {
					/* Our own frame heard back. */
					m_freem(m);
				} else {
					m->m_pkthdr.len = m->m_len = len;
					if (ifp->if_capture != nullptr)
						bpf_mtap(ifp->if_capture, m);
					(*ifp->if_op_input)(ifp, m);
				}
			}
		}

		// A new command must wait for the previous one. After a timeout the chip has been
		// restarted and this packet no longer exists, so the loop ends instead of releasing it.
		if (!mmu_wait(sc, &ifp->if_stats.ifs_in_errors))
			return;
		wr2(sc, MMU_CMD_REG_W, MMUCR_REMOVE_RELEASE);
	}
}

// Returns 0 when no unmasked cause is pending, so that other handlers on a shared line can look,
// and 1 when there was one. The local mask is edited along the way and written back at the end.
int
smc91cxx_intr(void *arg)
{
	auto *sc = static_cast<struct smc91cxx_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	if ((sc->sc_flags & SMC_FLAGS_ENABLED) == 0 || (sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return 0;
	bank(sc, 2);
	uint8_t mask = rd1(sc, INTR_MASK_REG_B);
	const uint8_t status = rd1(sc, INTR_STAT_REG_B) & mask;
	if (status == 0)
		return 0;
	wr1(sc, INTR_MASK_REG_B, 0);

	if (status & IM_RX_OVRN_INT) {
		wr1(sc, INTR_ACK_REG_B, IM_RX_OVRN_INT);
		ifp->if_stats.ifs_in_errors++;
	}

	if (status & IM_RCV_INT) {
		if (rd2(sc, FIFO_PORTS_REG_W) & FIFO_REMPTY) {
			printf("%s: receive interrupt on empty fifo\n", sc->sc_dev.dv_xname);
			goto out;
		}
		smc91cxx_read(sc);
		bank(sc, 2);
	}

	if (status & IM_ALLOC_INT) {
		/*
		 * Give back the packet the late allocation produced (start allocates again);
		 * it is the one in the allocation result, so name it first.
		 */
		wr1(sc, PACKET_NUM_REG_B, rd1(sc, ALLOC_RESULT_REG_B));
		if (mmu_wait(sc, &ifp->if_stats.ifs_out_errors))
			wr2(sc, MMU_CMD_REG_W, MMUCR_RELEASE);
		bank(sc, 2);
		ifp->if_watchdog_timer = 0;
		ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
		// Dropped from the saved mask only; smc91cxx_start below sets the bit in the chip again if
		// its allocation is late once more.
		mask &= (uint8_t)~IM_ALLOC_INT;
	}

	if (status & IM_TX_INT) {
		wr1(sc, INTR_ACK_REG_B, IM_TX_INT);
		// The low seven bits name the packet whose transmission ended. Its status is the first
		// word in chip memory, where smc91cxx_start had written 0.
		const uint8_t packetno = rd2(sc, FIFO_PORTS_REG_W) & FIFO_TX_MASK;
		wr1(sc, PACKET_NUM_REG_B, packetno);
		wr2(sc, POINTER_REG_W, PTR_AUTOINC | PTR_READ);
		const uint16_t txstat = rd2(sc, DATA_REG_W);
		if (txstat & EPHSR_TX_SUC)
			printf("%s: successful packet caused TX interrupt?!\n", sc->sc_dev.dv_xname);
		else
			ifp->if_stats.ifs_out_errors++;
		if (txstat & EPHSR_LATCOL)
			ifp->if_stats.ifs_collisions++;
		bank(sc, 0);
		wr2(sc, TXMIT_CONTROL_REG_W, TCR_ENABLE);
		bank(sc, 2);
		if (mmu_wait(sc, &ifp->if_stats.ifs_out_errors))
			wr2(sc, MMU_CMD_REG_W, MMUCR_RELEASE);
		bank(sc, 2);
		ifp->if_watchdog_timer = 0;
	}

	if (status & IM_TX_EMPTY_INT) {
		wr1(sc, INTR_ACK_REG_B, IM_TX_EMPTY_INT);
		bank(sc, 0);
		const uint16_t counter = rd2(sc, COUNTER_REG_W);
		// Two 4-bit collision counts are added up: a low byte of 0x21 adds 1 + 2 = 3.
		ifp->if_stats.ifs_collisions += (uint64_t)((counter & 0x0f) + ((counter >> 4) & 0x0f));
		bank(sc, 2);
		ifp->if_watchdog_timer = 0;
		mask &= (uint8_t)~IM_TX_EMPTY_INT;
	}

	if ((status & IM_MD_INT) && sc->sc_chipid == CHIP_91C111 && sc->sc_internal_phy) {
		wr1(sc, INTR_ACK_REG_B, IM_MD_INT);
		mii_tick(&sc->sc_mii);
		bank(sc, 2);
	}

	if (status & IM_EPH_INT) {
		smc91cxx_stop(sc);
		smc91cxx_init(sc);
	}

	smc91cxx_start(ifp);

out:
	bank(sc, 2);
	// The register is read back because smc91cxx_start may have unmasked causes meanwhile. Writing
	// the saved mask alone would lose a new IM_ALLOC_INT and leave output blocked until the
	// watchdog fires.
	wr1(sc, INTR_MASK_REG_B, mask | rd1(sc, INTR_MASK_REG_B));
	rnd_add_uint32(&sc->sc_rnd_source, status);
	return 1;
}

int
smc91cxx_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *sc = static_cast<struct smc91cxx_softc *>(ifp->if_driver_softc);
	SplGuard g(splnet());
	int error = 0;

	switch (cmd) {
	case SIOCSIFADDR: {
		auto *ifa = static_cast<struct ifaddr *>(data);
		if (sc->sc_mii.mii_media.im_current == nullptr) {
			error = EIO;
			break;
		}
		if ((error = smc91cxx_enable(sc)) != 0)
			break;
		ifp->if_status_flags |= IFFL_UP;
		smc91cxx_init(sc);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	}
	case SIOCSIFFLAGS: {
		// RUNNING alone means the interface was just marked down and is stopped; UP alone means it
		// has to be brought up; both together mean some other flag may have changed, so a reset
		// loads it. With neither there is nothing to do.
		const uint16_t f = ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING);
		if (f == IFFL_RUNNING) {
			smc91cxx_stop(sc);
			ifp->if_status_flags &= ~IFFL_RUNNING;
			smc91cxx_disable(sc);
		} else if (f == IFFL_UP) {
			/* A 91C111 whose PHY is powered down has no medium to bring up. */
			if (sc->sc_mii.mii_media.im_current == nullptr) {
				error = EIO;
				break;
			}
			if ((error = smc91cxx_enable(sc)) != 0)
				break;
			smc91cxx_init(sc);
		} else if (f == (IFFL_UP | IFFL_RUNNING)) {
			smc91cxx_reset(sc);
		}
		break;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_multi_request(&sc->sc_ec, cmd, data,
		    (sc->sc_flags & SMC_FLAGS_ENABLED) != 0,
		    [](void *arg) { smc91cxx_reset(static_cast<struct smc91cxx_softc *>(arg)); },
		    sc);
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

void
smc91cxx_watchdog(struct ifnet *ifp)
{
	auto *sc = static_cast<struct smc91cxx_softc *>(ifp->if_driver_softc);
	log(LOG_ERR, "%s: device timeout\n", sc->sc_dev.dv_xname);
	ifp->if_stats.ifs_out_errors++;
	smc91cxx_reset(sc);
}

int
smc91cxx_enable(struct smc91cxx_softc *sc)
{
	if ((sc->sc_flags & SMC_FLAGS_ENABLED) == 0 && sc->sc_enable != nullptr) {
		if ((*sc->sc_enable)(sc) != 0) {
			printf("%s: device enable failed\n", sc->sc_dev.dv_xname);
			return EIO;
		}
	}
	sc->sc_flags |= SMC_FLAGS_ENABLED;
	return 0;
}

// The flag is cleared only where there is a hook to call, so a board without one stays marked
// enabled.
void
smc91cxx_disable(struct smc91cxx_softc *sc)
{
	if ((sc->sc_flags & SMC_FLAGS_ENABLED) && sc->sc_disable != nullptr) {
		(*sc->sc_disable)(sc);
		sc->sc_flags &= ~SMC_FLAGS_ENABLED;
	}
}

int
smc91cxx_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct smc91cxx_softc *>(self);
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
smc91cxx_detach(struct smc91cxx_softc *sc, int flags)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((sc->sc_flags & SMC_FLAGS_ATTACHED) == 0)
		return 0;
	callout_stop(&sc->sc_mii_callout);
	smc91cxx_disable(sc);
	if (sc->sc_flags & SMC_FLAGS_HAS_MII)
		mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->sc_rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	return 0;
}

// Leaves bank 2 selected, not the bank that was current before the call, so a caller working in
// another bank has to select it again.
int
smc91cxx_mii_readreg(struct device *self, int phy, int reg)
{
	auto *sc = reinterpret_cast<struct smc91cxx_softc *>(self);
	bank(sc, 3);
	const int v = mii_bitbang_readreg(self, &smc91cxx_mii_bitbang_ops, phy, reg);
	bank(sc, 2);
	return v;
}

void
smc91cxx_mii_writereg(struct device *self, int phy, int reg, int val)
{
	auto *sc = reinterpret_cast<struct smc91cxx_softc *>(self);
	bank(sc, 3);
	mii_bitbang_writereg(self, &smc91cxx_mii_bitbang_ops, phy, reg, val);
	bank(sc, 2);
}

void
smc91cxx_statchg(struct device *self)
{
	auto *sc = reinterpret_cast<struct smc91cxx_softc *>(self);
	bank(sc, 0);
	uint16_t tcr = rd2(sc, TXMIT_CONTROL_REG_W);
	if (sc->sc_mii.mii_media_active & IFM_FDX)
		tcr |= TCR_SWFDUP;
	else
		tcr &= (uint16_t)~TCR_SWFDUP;
	wr2(sc, TXMIT_CONTROL_REG_W, tcr);
	bank(sc, 2);
}

// Polls the PHY once a second and re-arms itself. An inactive device returns before the re-arm,
// which ends the chain. The PHY access switches banks, so splnet keeps the interrupt handler from
// running in the middle of it.
void
smc91cxx_tick(void *arg)
{
	auto *sc = static_cast<struct smc91cxx_softc *>(arg);
	if ((sc->sc_flags & SMC_FLAGS_HAS_MII) == 0)
		panic("smc91cxx_tick");
	if ((sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return;
	{
		SplGuard g(splnet());
		mii_tick(&sc->sc_mii);
	}
	callout_reset(&sc->sc_mii_callout, hz, smc91cxx_tick, sc);
}

KERNEL_END
