/*
 * The tulip-family Ethernet core: chip names, transmit thresholds, and the chip's reset
 * and idle sequences.
 */
#include "kern/systm.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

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
		if ((csr & ackmask) == ackmask)
			break;
		delay(10);
	}

	if ((csr & ackmask) != ackmask) {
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

	TULIP_WRITE(sc, CSR_STATUS, ackmask);
}

KERNEL_END
