/*
 * How the tulip clones reach their PHYs (the serial interface's MDIO pins, the 82C168's
 * command register, the AL981's register window), how each follows a new medium, and the
 * small chip-specific writes around a software reset.
 */
#include "kern/systm.h"
#include "dev/mii/miivar.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

// Offers three PHY access routes behind one signature, so the MII layer can call any of them, and
// turns the medium that layer settles on into operating mode bits. sc_opmode is the software copy
// of CSR_OPMODE: the preinit and status-change routines edit bits in it and, except in
// tlp_pnic_preinit, write the whole word out. The 21140 and 21142 resets replay byte sequences
// from the SROM image, found through the record attached to the current media entry.
KERNEL_BEGIN

namespace {

inline struct tlp_softc *
softc_of(struct device *self)
{
	// The cast works only while sc_dev is the first member of tlp_softc, since self is the address
	// of that member.
	return reinterpret_cast<struct tlp_softc *>(self);
}

// Indexed by MII register number: registers 0 to 10 sit four bytes apart, so register 4 is at 0xb4
// + 16 = 0xc4. Both accessors bound reg by the size below, which has to match the number of
// entries.
constexpr bus_size_t tlp_al981_phy_regmap[] = {
	0xb4, 0xb8, 0xbc, 0xc0, 0xc4, 0xc8, 0xcc, 0xd0, 0xd4, 0xd8, 0xdc,
};
constexpr int tlp_al981_phy_regmap_size = 11;

struct tulip_21x4x_media *
current_record(struct tlp_softc *sc)
{
	struct ifmedia_entry *ife = sc->sc_mii.mii_media.im_current;
	return ife != nullptr ? static_cast<struct tulip_21x4x_media *>(ife->ime_aux) : nullptr;
}

/* A sequence of the SROM image, or nothing when the image does not hold it whole. */
const uint8_t *
srom_sequence(struct tlp_softc *sc, int offset, int nbytes)
{
	// With a 128-byte image, offset 124 and 4 bytes end at 128 and pass, while offset 126 ends at
	// 130 and gives null. Without an image the length is 0, so a request for even one byte fails.
	if (offset < 0 || nbytes < 0 || offset + nbytes > tlp_srom_len(sc))
		return nullptr;
	return sc->sc_srom + offset;
}

} // namespace

uint32_t
tlp_sio_mii_bitbang_read(struct device *self)
{
	return TULIP_READ(softc_of(self), CSR_MIIROM);
}

void
tlp_sio_mii_bitbang_write(struct device *self, uint32_t val)
{
	TULIP_WRITE(softc_of(self), CSR_MIIROM, val);
}

const struct mii_bitbang_ops tlp_sio_mii_bitbang_ops = {
	tlp_sio_mii_bitbang_read, tlp_sio_mii_bitbang_write,
	MIIROM_MDO, MIIROM_MDI, MIIROM_MDC, 0, MIIROM_MIIDIR,
};

int
tlp_bitbang_mii_readreg(struct device *self, int phy, int reg)
{
	return mii_bitbang_readreg(self, softc_of(self)->sc_bitbang_ops, phy, reg);
}

void
tlp_bitbang_mii_writereg(struct device *self, int phy, int reg, int val)
{
	mii_bitbang_writereg(self, softc_of(self)->sc_bitbang_ops, phy, reg, val);
}

int
tlp_pnic_mii_readreg(struct device *self, int phy, int reg)
{
	struct tlp_softc *sc = softc_of(self);
	TULIP_WRITE(sc, CSR_PNIC_MII, PNIC_MII_READ | PNIC_MII_PHY(phy) | PNIC_MII_REG(reg));
	// At most 1000 polls 10 microseconds apart, about 10 ms in all, with the delay ahead of each
	// look at the busy bit.
	for (int i = 0; i < 1000; i++) {
		delay(10);
		uint32_t val = TULIP_READ(sc, CSR_PNIC_MII);
		if ((val & PNIC_MII_BUSY) == 0) {
			// All ones is turned into 0, the same value a timeout returns, so a caller cannot tell
			// the two apart.
			if ((val & 0xffff) == 0xffff)
				return 0;
			return (int)(val & 0xffff);
		}
	}
	printf("%s: MII read timed out\n", sc->sc_dev.dv_xname);
	return 0;
}

void
tlp_pnic_mii_writereg(struct device *self, int phy, int reg, int val)
{
	struct tlp_softc *sc = softc_of(self);
	TULIP_WRITE(sc, CSR_PNIC_MII, PNIC_MII_WRITE | PNIC_MII_PHY(phy) | PNIC_MII_REG(reg) |
	    ((uint32_t)val & 0xffff));
	for (int i = 0; i < 1000; i++) {
		delay(10);
		if ((TULIP_READ(sc, CSR_PNIC_MII) & PNIC_MII_BUSY) == 0)
			return;
	}
	printf("%s: MII write timed out\n", sc->sc_dev.dv_xname);
}

int
tlp_al981_mii_readreg(struct device *self, int phy, int reg)
{
	struct tlp_softc *sc = softc_of(self);
	/* The internal PHY answers at address 0 only. */
	if (phy != 0 || reg < 0 || reg >= tlp_al981_phy_regmap_size)
		return 0;
	return (int)(bus_space_read_4(sc->sc_st, sc->sc_sh, tlp_al981_phy_regmap[reg]) & 0xffff);
}

void
tlp_al981_mii_writereg(struct device *self, int phy, int reg, int val)
{
	struct tlp_softc *sc = softc_of(self);
	if (phy != 0 || reg < 0 || reg >= tlp_al981_phy_regmap_size)
		return;
	bus_space_write_4(sc->sc_st, sc->sc_sh, tlp_al981_phy_regmap[reg], (uint32_t)val);
}

void
tlp_mii_statchg(struct device *self)
{
	struct tlp_softc *sc = softc_of(self);
	tlp_idle(sc, OPMODE_ST | OPMODE_SR);
	sc->sc_opmode &= ~(OPMODE_TTM | OPMODE_FD | OPMODE_HBD);
	const int active = sc->sc_mii.mii_media_active;
	if ((active & IFM_SUBTYPE_MASK) == IFM_10_T)
		sc->sc_opmode |= OPMODE_TTM;
	else
		sc->sc_opmode |= OPMODE_HBD;
	// 10baseT half duplex ends with TTM alone, 10baseT full duplex with TTM, FD and HBD, 100baseTX
	// half duplex with HBD alone.
	if (active & IFM_FDX)
		sc->sc_opmode |= OPMODE_FD | OPMODE_HBD;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_winb_mii_statchg(struct device *self)
{
	struct tlp_softc *sc = softc_of(self);
	tlp_idle(sc, OPMODE_ST | OPMODE_SR);
	sc->sc_opmode &= ~(OPMODE_WINB_TEN | OPMODE_FD);
	const int active = sc->sc_mii.mii_media_active;
	// Set for 100baseTX and left clear for every other subtype, the reverse of how the other two
	// routines treat TTM.
	if ((active & IFM_SUBTYPE_MASK) == IFM_100_TX)
		sc->sc_opmode |= OPMODE_WINB_TEN;
	if (active & IFM_FDX)
		sc->sc_opmode |= OPMODE_FD;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_dm9102_mii_statchg(struct device *self)
{
	struct tlp_softc *sc = softc_of(self);
	// Nothing is idled here, and HBD is not touched: it keeps the value tlp_dm9102_preinit gave
	// it.
	sc->sc_opmode &= ~(OPMODE_TTM | OPMODE_FD);
	const int active = sc->sc_mii.mii_media_active;
	if ((active & IFM_SUBTYPE_MASK) != IFM_100_TX)
		sc->sc_opmode |= OPMODE_TTM;
	if (active & IFM_FDX)
		sc->sc_opmode |= OPMODE_FD;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_2114x_preinit(struct tlp_softc *sc)
{
	/* A board whose ROM gave only the none medium has no record: no port bits. */
	struct tulip_21x4x_media *tm = current_record(sc);
	if (tm != nullptr)
		sc->sc_opmode |= tm->tm_opmode;
	sc->sc_opmode |= OPMODE_MBO;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_2114x_mii_preinit(struct tlp_softc *sc)
{
	sc->sc_opmode |= OPMODE_MBO | OPMODE_PS;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_pnic_preinit(struct tlp_softc *sc)
{
	// Relies on the PHY scan having set TULIPF_HAS_MII already. Nothing is written here; the bits
	// reach the chip with the next write of sc_opmode.
	if (sc->sc_flags & TULIPF_HAS_MII)
		sc->sc_opmode |= OPMODE_PS;
	else
		sc->sc_opmode |= OPMODE_PNIC_IT;
}

void
tlp_asix_preinit(struct tlp_softc *sc)
{
	sc->sc_opmode |= OPMODE_HBD | OPMODE_PS;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_dm9102_preinit(struct tlp_softc *sc)
{
	if (sc->sc_chip == TULIP_CHIP_DM9102)
		sc->sc_opmode |= OPMODE_MBO | OPMODE_HBD | OPMODE_PS;
	else
		sc->sc_opmode |= OPMODE_MBO | OPMODE_HBD;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_21140_mii_sequences(struct tlp_softc *sc, const struct tulip_21x4x_media *tm)
{
	// The direction word goes out first; the sequence bytes that follow are at most 0xff, so none
	// of them carries the 0x100 bit.
	TULIP_WRITE(sc, CSR_SIASTAT, sc->sc_gp_dir | 0x100);
	const uint8_t *reset = srom_sequence(sc, tm->tm_reset_offset, tm->tm_reset_length);
	const uint8_t *gp = srom_sequence(sc, tm->tm_gp_offset, tm->tm_gp_length);
	// A sequence that does not fit the image counts as empty, so it is skipped whole and never cut
	// short.
	const int nreset = reset != nullptr ? tm->tm_reset_length : 0;
	const int ngp = gp != nullptr ? tm->tm_gp_length : 0;
	for (int i = 0; i < nreset; i++) {
		delay(10);
		TULIP_WRITE(sc, CSR_SIASTAT, reset[i]);
	}
	for (int i = 0; i < ngp; i++) {
		delay(10);
		TULIP_WRITE(sc, CSR_SIASTAT, gp[i]);
	}
	if (nreset == 0 && ngp == 0) {
		delay(10);
		TULIP_WRITE(sc, CSR_SIASTAT, 0);
	}
}

void
tlp_21142_mii_sequences(struct tlp_softc *sc, const struct tulip_21x4x_media *tm)
{
	// Lengths count 16-bit words here, hence the doubling for the bounds check.
	const uint8_t *reset = srom_sequence(sc, tm->tm_reset_offset, 2 * tm->tm_reset_length);
	const uint8_t *gp = srom_sequence(sc, tm->tm_gp_offset, 2 * tm->tm_gp_length);
	const int nreset = reset != nullptr ? tm->tm_reset_length : 0;
	const int ngp = gp != nullptr ? tm->tm_gp_length : 0;
	for (int i = 0; i < nreset; i++) {
		delay(10);
		// Bytes 0x34, 0x12 form 0x1234 and go out as 0x12340000. The cast comes before the shift
		// by 16 because a word of 0x8000 or more would overflow a signed int.
		TULIP_WRITE(sc, CSR_SIAGEN, (uint32_t)(reset[2 * i] | reset[2 * i + 1] << 8) << 16);
	}
	for (int i = 0; i < ngp; i++) {
		delay(10);
		TULIP_WRITE(sc, CSR_SIAGEN, (uint32_t)(gp[2 * i] | gp[2 * i + 1] << 8) << 16);
	}
	if (nreset == 0 && ngp == 0) {
		delay(10);
		TULIP_WRITE(sc, CSR_SIAGEN, 0);
	}
}

void
tlp_21140_reset(struct tlp_softc *sc)
{
	struct tulip_21x4x_media *tm = current_record(sc);
	if (tm != nullptr)
		tlp_21140_mii_sequences(sc, tm);
}

void
tlp_21142_reset(struct tlp_softc *sc)
{
	struct tulip_21x4x_media *tm = current_record(sc);
	if (tm != nullptr)
		tlp_21142_mii_sequences(sc, tm);
}

void
tlp_pmac_reset(struct tlp_softc *sc)
{
	// The highest byte used below is 119; a missing image has length 0 and leaves here too.
	if (tlp_srom_len(sc) < 120)
		return;
	switch (sc->sc_chip) {
	case TULIP_CHIP_82C115:
	case TULIP_CHIP_MX98715:
	case TULIP_CHIP_MX98715A:
	case TULIP_CHIP_MX98725:
		TULIP_WRITE(sc, CSR_MIIROM, (uint32_t)sc->sc_srom[119] << 24);
		break;
	case TULIP_CHIP_MX98715AEC_X: {
		const uint32_t b = sc->sc_srom[118];
		// The nibbles trade places on their way to the top byte: 0xa5 gives 0x50000000 |
		// 0x0a000000 = 0x5a000000.
		TULIP_WRITE(sc, CSR_MIIROM, ((b & 0xf) << 28) | ((b & 0xf0) << 20));
		break;
	}
	default:
		break;
	}
}

KERNEL_END
