/*
 * The PCI front end of the tulip driver: identifies the chip from its ID and revision,
 * wakes and maps it, gets the serial ROM (or the board's own address), chooses the
 * address and media switch by chip and the board fixes by the address's vendor prefix,
 * arranges interrupt sharing for multi-port boards and hands over to the core.
 */
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/malloc.h"
#include "machine/intr.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"
#include "vorir/machdep.h"
#include "vorir/pci_machdep.h"

// Attaches a tulip-family Ethernet port in one ordered pass. tlp_pci_attach settles the chip type,
// wakes and maps the device, obtains a ROM image, and derives the station address and media switch
// from it. The address prefix then selects at most one quirk function, which may set the name,
// reset hook, media switch or sharing flags. The order matters: quirks read the ROM and may test
// sc_mediasw, and the interrupt step acts on the flags they leave. Ports find each other through
// the global device list, and a shared line is served by walking the master's list.
KERNEL_BEGIN

namespace {

// The SHARED flags say that ports of a board have one interrupt line or ROM between them, and
// tlp_pci_check_slaved searches for them. The SLAVE flags mark a port that uses another port's.
constexpr int TULIP_PCI_SHAREDINTR = 0x1;
constexpr int TULIP_PCI_SLAVEINTR = 0x2;
constexpr int TULIP_PCI_SHAREDROM = 0x4;
constexpr int TULIP_PCI_SLAVEROM = 0x8;

constexpr int TULIP_PCI_IOBA = 0x10;
constexpr int TULIP_PCI_MMBA = 0x14;
constexpr int TULIP_PCI_CFDA = 0x40;
constexpr uint32_t CFDA_SLEEP = 0x80000000;
constexpr uint32_t CFDA_SNOOZE = 0x40000000;

} // namespace

// sc_tulip must stay first: tlp_pci_attach and tlp_pci_check_slaved cast a device pointer straight
// to this type.
struct tlp_pci_softc {
	struct tlp_softc	sc_tulip;
	void			*sc_ih;
	pci_chipset_tag_t	sc_pc;
	pcitag_t		sc_pcitag;
	int			sc_flags;
	// The ports this port's shared handler serves, itself included when it is the master; they are
	// linked through sc_intrq.
	ListHead<tlp_pci_softc>	sc_intrslaves;
	ListEntry<tlp_pci_softc> sc_intrq;
	// Null until a ROM or interrupt master is found. A port that leads a shared interrupt points
	// to itself.
	struct tlp_pci_softc	*sc_master;
};

namespace {

struct tlp_pci_product {
	uint16_t	vendor;
	uint16_t	product;
	int		chip;
};

// Gives the base chip only; tlp_pci_attach refines it by revision. The TULIP_CHIP_INVALID entry
// ends the search, so new entries go above it.
const struct tlp_pci_product tlp_pci_products[] = {
	{0x1011, 0x0002, TULIP_CHIP_21040},
	{0x1011, 0x0014, TULIP_CHIP_21041},
	{0x1011, 0x0009, TULIP_CHIP_21140},
	{0x1011, 0x0019, TULIP_CHIP_21142},
	{0x11ad, 0x0002, TULIP_CHIP_82C168},
	{0x11ad, 0xc115, TULIP_CHIP_82C115},
	{0x10d9, 0x0512, TULIP_CHIP_MX98713},
	{0x10d9, 0x0531, TULIP_CHIP_MX98715},
	{0x11f6, 0x9881, TULIP_CHIP_MX98713},
	{0x1050, 0x0840, TULIP_CHIP_WB89C840F},
	{0x11f6, 0x2011, TULIP_CHIP_WB89C840F},
	{0x1282, 0x9102, TULIP_CHIP_DM9102},
	{0x1317, 0x0981, TULIP_CHIP_AL981},
	{0x1317, 0x0985, TULIP_CHIP_AN985},
	{0x1113, 0x1216, TULIP_CHIP_AN985},
	{0x10b7, 0x9300, TULIP_CHIP_AN985},
	{0x125b, 0x1400, TULIP_CHIP_AX88140},
	{0, 0, TULIP_CHIP_INVALID},
};

const struct tlp_pci_product *
tlp_pci_lookup(const struct pci_attach_info *pa)
{
	for (const struct tlp_pci_product *tpp = tlp_pci_products;
	    tpp->chip != TULIP_CHIP_INVALID; tpp++)
		if (PCI_VENDOR(pa->pa_id) == tpp->vendor && PCI_PRODUCT(pa->pa_id) == tpp->product)
			return tpp;
	return nullptr;
}

extern const struct tulip_mediasw tlp_pci_cogent_em100_mediasw;

typedef void (*tlp_quirk_fn)(struct tlp_pci_softc *, const uint8_t *enaddr);
// tpq_oui is compared with the first three address bytes. The null function, not the zero prefix,
// ends a table.
struct tlp_pci_quirks {
	tlp_quirk_fn	tpq_func;
	uint8_t		tpq_oui[3];
};

void
set_name(struct tlp_softc *sc, const char *name)
{
	strlcpy(sc->sc_name, name, sizeof(sc->sc_name));
}

void
tlp_pci_quirk_dec(struct tlp_pci_softc *psc, const uint8_t *)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	set_name(sc, "DEC");
	// The eight characters copied are bytes 29 to 36, hence the minimum of 37. "DE500-AA" there
	// gives "DEC DE500-AA", 12 characters and the terminator.
	if (sc->sc_srom != nullptr && tlp_srom_len(sc) >= 37 &&
	    (memcmp(&sc->sc_srom[29], "DE500", 5) == 0 ||
	    memcmp(&sc->sc_srom[29], "DE450", 5) == 0)) {
		memcpy(sc->sc_name, "DEC ", 4);
		memcpy(&sc->sc_name[4], &sc->sc_srom[29], 8);
		sc->sc_name[12] = '\0';
	}
}

void
tlp_pci_asante_reset(struct tlp_softc *sc)
{
	// Uses sc_gp_dir as the quirk set it, so the first write is 0xbf | 0x100 = 0x1bf.
	TULIP_WRITE(sc, CSR_SIASTAT, sc->sc_gp_dir | 0x100);
	TULIP_WRITE(sc, CSR_SIASTAT, 8);
	delay(100);
	TULIP_WRITE(sc, CSR_SIASTAT, 0);
}

void
tlp_pci_quirk_asante(struct tlp_pci_softc *psc, const uint8_t *)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	/* An ISV image tells the media itself; the older boards need the GPIO reset. */
	if (sc->sc_mediasw != nullptr)
		return;
	sc->sc_gp_dir = 0xbf;
	sc->sc_mediasw = &tlp_sio_mii_mediasw;
	sc->sc_reset = tlp_pci_asante_reset;
	set_name(sc, "Asante");
}

void
tlp_pci_quirk_srom_name(struct tlp_pci_softc *psc, const uint8_t *)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	const int len = tlp_srom_len(sc);
	size_t i;
	// Stops at a zero byte, at the end of the ROM or with one slot left for the terminator. A ROM
	// of 32 bytes or fewer gives an empty name.
	for (i = 0; i + 1 < sizeof(sc->sc_name) && 32 + (int)i < len; i++) {
		uint8_t c = sc->sc_srom[32 + i];
		if (c == 0)
			break;
		sc->sc_name[i] = (c & 0x80) ? ' ' : (char)c;
	}
	sc->sc_name[i] = '\0';
}

void
tlp_pci_reset_0010e0(struct tlp_softc *sc)
{
	// Bit 16 is raised for 10 microseconds and dropped again while the upper bits stay the same.
	TULIP_WRITE(sc, CSR_SIAGEN, 0x08010000);
	delay(10);
	TULIP_WRITE(sc, CSR_SIAGEN, 0x08000000);
	delay(10);
}

void
tlp_pci_quirk_mii_0010e0(struct tlp_pci_softc *psc, const uint8_t *)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	// Replaces the media switch even if an ISV image has already supplied one, unlike the Asante
	// quirk.
	sc->sc_txthresh = 4;
	sc->sc_reset = tlp_pci_reset_0010e0;
	sc->sc_mediasw = &tlp_sio_mii_mediasw;
}

void
tlp_pci_quirk_mii_0040bc(struct tlp_pci_softc *psc, const uint8_t *)
{
	psc->sc_tulip.sc_mediasw = &tlp_sio_mii_mediasw;
}

void
tlp_pci_reset_001057(struct tlp_softc *sc)
{
	TULIP_WRITE(sc, CSR_SIAGEN, 0x08210000);
	delay(10);
	TULIP_WRITE(sc, CSR_SIAGEN, 0);
	delay(10);
	TULIP_WRITE(sc, CSR_SIAGEN, 0x00010000);
	delay(10);
}

void
tlp_pci_quirk_mii_001057(struct tlp_pci_softc *psc, const uint8_t *)
{
	psc->sc_tulip.sc_reset = tlp_pci_reset_001057;
	psc->sc_tulip.sc_mediasw = &tlp_sio_mii_mediasw;
}

void
tlp_pci_qs6611_reset(struct tlp_softc *sc)
{
	TULIP_WRITE(sc, CSR_SIAGEN, 0x082f0008);
	delay(200);
	TULIP_WRITE(sc, CSR_SIAGEN, 0x00040000);
	delay(10000);
}

void
tlp_pci_quirk_qs6611(struct tlp_pci_softc *psc, const uint8_t *)
{
	// The vendor is in the low half and the ID in the high half: 0x0012110d passes the vendor test
	// and gives id 0x12, a hit. Only the reset hook changes, so the media switch must come from an
	// ISV image.
	const uint32_t subsys = pci_conf_read(psc->sc_pc, psc->sc_pcitag, 0x2c);
	if ((subsys & 0xffff) != 0x110d)
		return;
	const uint32_t id = (subsys >> 16) & 0xff;
	const bool hit = (id >= 0x12 && id <= 0x14) || (id >= 0x18 && id <= 0x1b) ||
	    id == 0x23 || id == 0x24 || id == 0x29 || (id >= 0x2b && id <= 0x2e);
	if (!hit)
		return;
	printf("%s: QS6611 PHY\n", psc->sc_tulip.sc_dev.dv_xname);
	psc->sc_tulip.sc_reset = tlp_pci_qs6611_reset;
}

void
tlp_pci_quirk_adaptec_cogent(struct tlp_pci_softc *psc, const uint8_t *)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	if (tlp_srom_len(sc) < 33)
		return;
	if (sc->sc_mediasw == nullptr) {
		/* A Cogent board with an old image. */
		const uint8_t id = sc->sc_srom[32];
		if (id == 0x12) {
			set_name(sc, "Cogent EM100TX");
			sc->sc_mediasw = &tlp_pci_cogent_em100_mediasw;
		} else if (id == 0x15) {
			set_name(sc, "Cogent EM100FX");
			sc->sc_mediasw = &tlp_pci_cogent_em100_mediasw;
		} else
			printf("%s: unknown Cogent board ID 0x%02x\n", sc->sc_dev.dv_xname, id);
		return;
	}
	// Both values are stored low byte first: 0x09, 0x11 reads as 0x1109. For the multi-port IDs
	// the flags matter beyond this call: tlp_pci_attach uses SHAREDINTR once the quirk returns,
	// and ports attached later look for SHAREDROM.
	const int vendor = sc->sc_srom[0] | sc->sc_srom[1] << 8;
	const int id = sc->sc_srom[2] | sc->sc_srom[3] << 8;
	if (vendor == 0x1109) {
		switch (id) {
		case 0x1900:
			set_name(sc, "Adaptec ANA-6911");
			return;
		case 0x2400:
			psc->sc_flags |= TULIP_PCI_SHAREDINTR | TULIP_PCI_SHAREDROM;
			set_name(sc, "Adaptec ANA-6944A");
			return;
		case 0x2b00:
			set_name(sc, "Adaptec ANA-6911A");
			return;
		case 0x3000:
			psc->sc_flags |= TULIP_PCI_SHAREDINTR | TULIP_PCI_SHAREDROM;
			set_name(sc, "Adaptec ANA-6922");
			return;
		}
	}
	printf("%s: unknown Adaptec/Cogent board ID 0x%04x/0x%04x\n", sc->sc_dev.dv_xname,
	    vendor, id);
}

void
tlp_pci_quirk_znyx_21040(struct tlp_pci_softc *psc, const uint8_t *enaddr)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	if (psc->sc_flags & TULIP_PCI_SLAVEROM) {
		/* The second port of a board: what the first found holds for it too. */
		struct tlp_pci_softc *master = psc->sc_master;
		strlcpy(sc->sc_name, master->sc_tulip.sc_name, sizeof(sc->sc_name));
		psc->sc_flags |= master->sc_flags & TULIP_PCI_SHAREDINTR;
		sc->sc_mediasw = master->sc_tulip.sc_mediasw;
		return;
	}
	// The model follows the signature high byte first, so 0x07, 0x01 is 0x0701. The value -1
	// matches no case and leads to the address test.
	int model = -1;
	if (tlp_srom_len(sc) >= 38 && sc->sc_srom[32] == 'J' && sc->sc_srom[33] == 'R')
		model = sc->sc_srom[36] << 8 | sc->sc_srom[37];
	switch (model) {
	case 0x0602:
	case 0x0622:
	case 0x0701:
	case 0x0711:
	case 0x0801:
	case 0x0811:
		break;
	default:
		/* Without the signature the address tells the model. */
		switch (enaddr[3] & ~3) {
		case 0xf0:
			if ((enaddr[5] & 3) == 0)
				model = 0x0701;
			break;
		case 0xf4:
			if ((enaddr[5] & 1) == 0)
				model = 0x0801;
			break;
		case 0xec:
			model = 0x0602;
			break;
		default:
			break;
		}
		break;
	}
	// 0x0701 and 0x0711 get the same name but differ in wiring: only the first sets SHAREDINTR.
	// Models that assign no media switch keep the one tlp_pci_attach chose.
	switch (model) {
	case 0x0602:
		set_name(sc, "ZNYX ZX312");
		break;
	case 0x0622:
		set_name(sc, "ZNYX ZX312T");
		sc->sc_mediasw = &tlp_21040_tp_mediasw;
		break;
	case 0x0701:
		psc->sc_flags |= TULIP_PCI_SHAREDINTR | TULIP_PCI_SHAREDROM;
		set_name(sc, "ZNYX ZX314");
		sc->sc_mediasw = &tlp_21040_tp_mediasw;
		break;
	case 0x0711:
		psc->sc_flags |= TULIP_PCI_SHAREDROM;
		set_name(sc, "ZNYX ZX314");
		sc->sc_mediasw = &tlp_21040_tp_mediasw;
		break;
	case 0x0801:
		psc->sc_flags |= TULIP_PCI_SHAREDINTR | TULIP_PCI_SHAREDROM;
		set_name(sc, "ZNYX ZX315");
		break;
	case 0x0811:
		psc->sc_flags |= TULIP_PCI_SHAREDROM;
		set_name(sc, "ZNYX ZX315");
		break;
	default:
		set_name(sc, "ZNYX ZX31x");
		break;
	}
}

void
tlp_pci_quirk_smc8432(struct tlp_pci_softc *psc, const uint8_t *)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	// The last byte read below is 0x67.
	if (tlp_srom_len(sc) < 0x68)
		return;
	const uint8_t *rom = sc->sc_srom;
	const int cfg = rom[0x60] | rom[0x61] << 8;
	const int id = rom[0x62] | rom[0x63] << 8;
	const int ch = rom[0x66] | rom[0x67] << 8;
	// For cfg 0x4033, bit 0 is set (no BNC), the low byte 0x33 exceeds 0x32 (twisted pair) and bit
	// 14 is set (no AUI). The name gets a T, and the twisted-pair switch is chosen at the end.
	const bool bnc = (cfg & 0x0001) == 0;
	const bool tp = (cfg & 0xff) > 0x32;
	const bool aui = (cfg & 0x4000) == 0;
	char name[sizeof(sc->sc_name)];
	strlcpy(name, "SMC 8432", sizeof(name));
	size_t n = strlen(name);
	if (bnc)
		name[n++] = 'B';
	if (tp)
		name[n++] = 'T';
	if (aui)
		name[n++] = 'A';
	name[n] = '\0';
	if (id == 0x15) {
		// Index 7 is the final digit, so "SMC 8432T" becomes "SMC 8434T" before "-CH1" or "-CH2"
		// is added.
		name[7] = '4';
		strlcat(name, "-CH", sizeof(name));
		strlcat(name, ch == 0 ? "1" : "2", sizeof(name));
	}
	set_name(sc, name);
	if (tp && !bnc && !aui)
		sc->sc_mediasw = &tlp_21040_tp_mediasw;
	else if (!tp && (bnc || aui))
		sc->sc_mediasw = &tlp_21040_auibnc_mediasw;
}

void
tlp_pci_quirk_cogent_multiport(struct tlp_pci_softc *psc, const uint8_t *)
{
	psc->sc_flags |= TULIP_PCI_SHAREDINTR | TULIP_PCI_SHAREDROM;
	set_name(&psc->sc_tulip, "Cogent multi-port");
}

void
tlp_pci_quirk_accton(struct tlp_pci_softc *psc, const uint8_t *)
{
	set_name(&psc->sc_tulip, "ACCTON EN1203");
}

/* One port medium of a board whose media the ROM does not describe. */
void
board_gpio_medium(struct tlp_softc *sc, int word, uint32_t opmode, const char *name,
    const char *&sep)
{
	// Each medium needs its own block, because ifmedia_add stores the pointer with the entry; it
	// must not be freed here. sep is a reference, so names after the first are preceded by a
	// comma.
	auto *tm = static_cast<struct tulip_21x4x_media *>(malloc(sizeof(struct tulip_21x4x_media),
	    M_DEVBUF, M_WAITOK | M_ZEROED));
	tm->tm_type = TULIP_ROM_MB_21140_GPR;
	tm->tm_name = name;
	tm->tm_get = tlp_21140_gpio_get;
	tm->tm_set = tlp_21140_gpio_set;
	tm->tm_opmode = opmode;
	tm->tm_gpdata = 9;
	ifmedia_add(&sc->sc_mii.mii_media, word, 0, tm);
	printf("%s%s", sep, name);
	sep = ", ";
}

void
board_gpio_start(struct tlp_softc *sc)
{
	// Must run before board_gpio_medium, which adds to the list initialized here and continues the
	// printed line.
	sc->sc_gp_dir = 0x3f;
	sc->sc_opmode = 0x02040000;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
	ifmedia_init(&sc->sc_mii.mii_media, 0, tlp_mediachange, tlp_mediastatus);
	printf("%s: ", sc->sc_dev.dv_xname);
}

void
tlp_pci_smc9332dst_media_init(struct tlp_softc *sc)
{
	const char *sep = "";
	board_gpio_start(sc);
	board_gpio_medium(sc, IFM_ETHER | IFM_10_T, 0x00400000, "10baseT", sep);
	board_gpio_medium(sc, IFM_ETHER | IFM_10_T | IFM_FDX, 0x00400200, "10baseT-FDX", sep);
	board_gpio_medium(sc, IFM_ETHER | IFM_100_TX, 0x01840000, "100baseTX", sep);
	board_gpio_medium(sc, IFM_ETHER | IFM_100_TX | IFM_FDX, 0x01840200, "100baseTX-FDX", sep);
	printf("\n");

	/* Which speed the transceiver sees: both port bits high for a while means 100. */
	tlp_reset(sc);
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode | 0x01800000);
	TULIP_WRITE(sc, CSR_SIASTAT, 0x3f | 0x100);
	delay(10);
	TULIP_WRITE(sc, CSR_SIASTAT, 9);
	delay(200000);
	int cnt = 0;
	// Samples every millisecond for up to a second. More than 100 samples in a row with both bits
	// high mean 100 Mb/s; bit 0x80 alone restarts the count, and losing 0x80 ends the loop. A drop
	// after 60 good samples leaves cnt at 60, so 10baseT is selected.
	for (int i = 0; i < 1000; i++) {
		const uint32_t reg = TULIP_READ(sc, CSR_SIASTAT);
		if ((reg & 0xc0) == 0xc0) {
			if (++cnt > 100)
				break;
		} else if (reg & 0x80)
			cnt = 0;
		else
			break;
		delay(1000);
	}
	ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | (cnt > 100 ? IFM_100_TX : IFM_10_T));
}

const struct tulip_mediasw tlp_pci_smc9332dst_mediasw = {
	tlp_pci_smc9332dst_media_init, tlp_21140_gpio_get, tlp_21140_gpio_set,
};

void
tlp_pci_cogent_em100_media_init(struct tlp_softc *sc)
{
	const char *sep = "";
	board_gpio_start(sc);
	// The same board ID byte that tlp_pci_quirk_adaptec_cogent tests: 0x15 is the fibre board, and
	// otherwise the copper media are offered.
	if (tlp_srom_len(sc) > 32 && sc->sc_srom[32] == 0x15) {
		board_gpio_medium(sc, IFM_ETHER | IFM_100_FX, 0x00840000, "100baseFX", sep);
		board_gpio_medium(sc, IFM_ETHER | IFM_100_FX | IFM_FDX, 0x00840200, "100baseFX-FDX",
		    sep);
		ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_100_FX);
	} else {
		board_gpio_medium(sc, IFM_ETHER | IFM_100_TX, 0x01840000, "100baseTX", sep);
		board_gpio_medium(sc, IFM_ETHER | IFM_100_TX | IFM_FDX, 0x01840200, "100baseTX-FDX",
		    sep);
		ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_100_TX);
	}
	printf("\n");
}

const struct tulip_mediasw tlp_pci_cogent_em100_mediasw = {
	tlp_pci_cogent_em100_media_init, tlp_21140_gpio_get, tlp_21140_gpio_set,
};

void
tlp_pci_quirk_smc9332dst(struct tlp_pci_softc *psc, const uint8_t *)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	if (sc->sc_mediasw != nullptr)
		return;
	sc->sc_mediasw = &tlp_pci_smc9332dst_mediasw;
	set_name(sc, "SMC 9332DST");
}

const struct tlp_pci_quirks tlp_pci_21040_quirks[] = {
	{tlp_pci_quirk_znyx_21040, {0x00, 0xc0, 0x95}},
	{tlp_pci_quirk_smc8432, {0x00, 0x00, 0xc0}},
	{tlp_pci_quirk_cogent_multiport, {0x00, 0x00, 0x92}},
	{tlp_pci_quirk_accton, {0x00, 0x00, 0xe8}},
	{nullptr, {0, 0, 0}},
};

const struct tlp_pci_quirks tlp_pci_21041_quirks[] = {
	{tlp_pci_quirk_dec, {0x08, 0x00, 0x2b}},
	{tlp_pci_quirk_dec, {0x00, 0x00, 0xf8}},
	{nullptr, {0, 0, 0}},
};

const struct tlp_pci_quirks tlp_pci_21140_quirks[] = {
	{tlp_pci_quirk_dec, {0x08, 0x00, 0x2b}},
	{tlp_pci_quirk_dec, {0x00, 0x00, 0xf8}},
	{tlp_pci_quirk_asante, {0x00, 0x00, 0x94}},
	{tlp_pci_quirk_adaptec_cogent, {0x00, 0x00, 0x92}},
	{tlp_pci_quirk_adaptec_cogent, {0x00, 0x00, 0xd1}},
	{tlp_pci_quirk_smc9332dst, {0x00, 0x00, 0xc0}},
	{tlp_pci_quirk_srom_name, {0x00, 0x03, 0xff}},
	{nullptr, {0, 0, 0}},
};

// The tables are per chip because a prefix can mean different boards: 00:c0:95 runs the ZNYX quirk
// on a 21040 and the QS6611 quirk here.
const struct tlp_pci_quirks tlp_pci_21142_quirks[] = {
	{tlp_pci_quirk_dec, {0x08, 0x00, 0x2b}},
	{tlp_pci_quirk_dec, {0x00, 0x00, 0xf8}},
	{tlp_pci_quirk_mii_0010e0, {0x00, 0x10, 0xe0}},
	{tlp_pci_quirk_mii_0040bc, {0x00, 0x40, 0xbc}},
	{tlp_pci_quirk_adaptec_cogent, {0x00, 0x00, 0xd1}},
	{tlp_pci_quirk_mii_001057, {0x00, 0x10, 0x57}},
	{tlp_pci_quirk_qs6611, {0x00, 0xc0, 0x95}},
	{nullptr, {0, 0, 0}},
};

void
tlp_pci_get_quirks(struct tlp_pci_softc *psc, const uint8_t *enaddr,
    const struct tlp_pci_quirks *tpq)
{
	for (; tpq->tpq_func != nullptr; tpq++)
		if (memcmp(enaddr, tpq->tpq_oui, 3) == 0) {
			tpq->tpq_func(psc, enaddr);
			return;
		}
}

/* The attached port on the same bus with the wanted flag and the lowest device number. */
void
tlp_pci_check_slaved(struct tlp_pci_softc *psc, int shared, int slaved)
{
	struct tlp_softc *sc = &psc->sc_tulip;
	struct tlp_pci_softc *best = nullptr;
	for (struct device *dev = tailq_first(&alldevs); dev != nullptr;
	    dev = tailq_next(dev, &device::dv_list)) {
		// The list holds devices of other drivers too, so the cfattach test must pass before the
		// cast below is valid. The parent test keeps the search to one bus.
		if (dev == &sc->sc_dev || dev->dv_cfattach != &tlp_pci_ca ||
		    dev->dv_parent != sc->sc_dev.dv_parent)
			continue;
		auto *cur = reinterpret_cast<struct tlp_pci_softc *>(dev);
		if ((cur->sc_flags & shared) == 0)
			continue;
		if (best == nullptr || cur->sc_tulip.sc_devno < best->sc_tulip.sc_devno)
			best = cur;
	}
	// With no candidate nothing changes, and the callers test sc_master to find out.
	if (best != nullptr) {
		psc->sc_master = best;
		psc->sc_flags |= shared | slaved;
	}
}

int
tlp_pci_shared_intr(void *arg)
{
	auto *master = static_cast<struct tlp_pci_softc *>(arg);
	int handled = 0;
	// The line does not tell which port raised it, so each one on the list is asked and the
	// answers are combined.
	for (struct tlp_pci_softc *slave = list_first(&master->sc_intrslaves); slave != nullptr;
	    slave = list_next(slave, &tlp_pci_softc::sc_intrq))
		handled |= tlp_intr(&slave->sc_tulip);
	return handled;
}

int
tlp_pci_match(struct device *parent, struct cfdata *match, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	return tlp_pci_lookup(pa) != nullptr ? 10 : 0;
}

/*
 * A port that borrows its master's old-layout image reads the master's address: its own
 * is the master's plus the distance between their device numbers.
 */
void
borrowed_address(struct tlp_pci_softc *psc, uint8_t *enaddr)
{
	// With the master at device 4 and a last byte of 0x10, device 6 gets 0x12. Only the last byte
	// changes; a sum past 0xff wraps without a carry.
	if ((psc->sc_flags & TULIP_PCI_SLAVEROM) && psc->sc_master != nullptr)
		enaddr[5] = (uint8_t)(enaddr[5] + psc->sc_tulip.sc_devno -
		    psc->sc_master->sc_tulip.sc_devno);
}

bool
srom_has(const struct tlp_softc *sc, int off)
{
	// The whole six-byte address must fit: in a 128-byte image, offset 122 is the last that
	// passes.
	return off >= 0 && off + ETHER_ADDR_LEN <= tlp_srom_len(sc);
}

void
tlp_pci_attach(struct device *parent, struct device *self, void *aux)
{
	auto *psc = reinterpret_cast<struct tlp_pci_softc *>(self);
	struct tlp_softc *sc = &psc->sc_tulip;
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pci_chipset_tag_t pc = pa->pa_pc;
	uint8_t enaddr[ETHER_ADDR_LEN];
	const char *name = sc->sc_dev.dv_xname;

	sc->sc_devno = pa->pa_device;
	psc->sc_pc = pc;
	psc->sc_pcitag = pa->pa_tag;
	list_init(&psc->sc_intrslaves);

	const struct tlp_pci_product *tpp = tlp_pci_lookup(pa);
	if (tpp == nullptr) {
		printf("\n");
		panic("tlp_pci_attach: impossible");
	}
	sc->sc_flags |= TULIPF_ENABLED;
	sc->sc_regshift = 3;
	sc->sc_chip = tpp->chip;
	sc->sc_rev = (int)PCI_REVISION(pa->pa_class);

	// Later steps switch on the refined type, so this comes first. Where several thresholds apply
	// the highest is tested first: an MX98715 at revision 0x25 becomes MX98715AEC_X, and at 0x30
	// MX98725.
	switch (sc->sc_chip) {
	case TULIP_CHIP_21140:
		if (sc->sc_rev >= 0x20)
			sc->sc_chip = TULIP_CHIP_21140A;
		break;
	case TULIP_CHIP_21142:
		if (sc->sc_rev >= 0x20)
			sc->sc_chip = TULIP_CHIP_21143;
		break;
	case TULIP_CHIP_82C168:
		if (sc->sc_rev >= 0x20)
			sc->sc_chip = TULIP_CHIP_82C169;
		break;
	case TULIP_CHIP_MX98713:
		if (sc->sc_rev >= 0x10)
			sc->sc_chip = TULIP_CHIP_MX98713A;
		break;
	case TULIP_CHIP_MX98715:
		if (sc->sc_rev >= 0x30)
			sc->sc_chip = TULIP_CHIP_MX98725;
		else if (sc->sc_rev >= 0x25)
			sc->sc_chip = TULIP_CHIP_MX98715AEC_X;
		else if (sc->sc_rev >= 0x20)
			sc->sc_chip = TULIP_CHIP_MX98715A;
		break;
	case TULIP_CHIP_WB89C840F:
		sc->sc_regshift = 2;
		break;
	case TULIP_CHIP_DM9102:
		if (sc->sc_rev >= 0x30)
			sc->sc_chip = TULIP_CHIP_DM9102A;
		break;
	case TULIP_CHIP_AX88140:
		if (sc->sc_rev >= 0x10)
			sc->sc_chip = TULIP_CHIP_AX88141;
		break;
	case TULIP_CHIP_AN985:
		switch (pci_conf_read(pc, pa->pa_tag, 0x80)) {
		case 0x09851317:
			sc->sc_chip = TULIP_CHIP_AN983;
			break;
		default:
			break;
		}
		break;
	default:
		break;
	}

	printf(": %s Ethernet, pass %d.%d\n", tlp_chip_names[sc->sc_chip],
	    (sc->sc_rev >> 4) & 0xf, sc->sc_rev & 0xf);

	// The nibbles of the revision are the pass number, so 0x11 is pass 1.1. These tests see the
	// refined type; a 21140 at 0x20 or above is already a 21140A.
	if (sc->sc_chip == TULIP_CHIP_21040 && sc->sc_rev < 0x20) {
		printf("%s: 21040 must be at least pass 2.0\n", name);
		return;
	}
	if (sc->sc_chip == TULIP_CHIP_21140 && sc->sc_rev < 0x11) {
		printf("%s: 21140 must be at least pass 1.1\n", name);
		return;
	}

	switch (sc->sc_chip) {
	case TULIP_CHIP_21140:
	case TULIP_CHIP_21140A:
	case TULIP_CHIP_21142:
	case TULIP_CHIP_21143:
	case TULIP_CHIP_MX98713A:
	case TULIP_CHIP_MX98715:
	case TULIP_CHIP_MX98715A:
	case TULIP_CHIP_MX98715AEC_X:
	case TULIP_CHIP_MX98725:
	case TULIP_CHIP_DM9102:
	case TULIP_CHIP_DM9102A:
	case TULIP_CHIP_AX88140:
	case TULIP_CHIP_AX88141: {
		// The chip has to be awake before its registers are used below. Only the two power bits
		// are cleared, and the write is skipped when neither is set.
		const uint32_t cfda = pci_conf_read(pc, pa->pa_tag, TULIP_PCI_CFDA);
		if (cfda & (CFDA_SLEEP | CFDA_SNOOZE))
			pci_conf_write(pc, pa->pa_tag, TULIP_PCI_CFDA,
			    cfda & ~(CFDA_SLEEP | CFDA_SNOOZE));
		break;
	}
	default:
		break;
	}

	int pmreg;
	if (pci_get_capability(pc, pa->pa_tag, PCI_CAP_PWRMGMT, &pmreg, nullptr)) {
		const uint32_t reg = pci_conf_read(pc, pa->pa_tag, pmreg + PCI_PMCSR);
		const int state = (int)(reg & PCI_PMCSR_STATE_MASK);
		// Clearing the state field returns the chip to D0. From D3 attaching stops as well,
		// because a device can lose its configuration, address registers included, on the way out
		// of that state.
		if (state == PCI_PWR_D1 || state == PCI_PWR_D2) {
			printf("%s: waking up from power state D%d\n%s", name, state, name);
			pci_conf_write(pc, pa->pa_tag, pmreg + PCI_PMCSR,
			    reg & ~(uint32_t)PCI_PMCSR_STATE_MASK);
		} else if (state == PCI_PWR_D3) {
			printf("%s: unable to wake up from power state D3, reboot required.\n", name);
			pci_conf_write(pc, pa->pa_tag, pmreg + PCI_PMCSR,
			    reg & ~(uint32_t)PCI_PMCSR_STATE_MASK);
			return;
		}
	}

	bus_space_tag_t iot, memt;
	bus_space_handle_t ioh, memh;
	const bool ioh_valid = pci_mapreg_map(pa, TULIP_PCI_IOBA, PCI_MAPREG_TYPE_IO, 0, &iot,
	    &ioh, nullptr, nullptr) == 0;
	const bool memh_valid = pci_mapreg_map(pa, TULIP_PCI_MMBA,
	    PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, 0, &memt, &memh, nullptr,
	    nullptr) == 0;
	// Both mappings are attempted and memory space is preferred; I/O space is used only when the
	// memory mapping failed.
	if (memh_valid) {
		sc->sc_st = memt;
		sc->sc_sh = memh;
	} else if (ioh_valid) {
		sc->sc_st = iot;
		sc->sc_sh = ioh;
	} else {
		printf("%s: unable to map device registers\n", name);
		return;
	}
	sc->sc_dmat = pa->pa_dmat;

	// The chip moves its data by DMA and needs bus mastering enabled for that.
	pci_conf_write(pc, pa->pa_tag, PCI_COMMAND_STATUS_REG,
	    pci_conf_read(pc, pa->pa_tag, PCI_COMMAND_STATUS_REG) | PCI_COMMAND_MASTER_ENABLE);
	sc->sc_cacheline = (int)(pci_conf_read(pc, pa->pa_tag, PCI_BHLC_REG) & 0xff);
	if (pa->pa_flags & PCI_FLAGS_MRL_OKAY)
		sc->sc_flags |= TULIPF_MRL;
	if (pa->pa_flags & PCI_FLAGS_MRM_OKAY)
		sc->sc_flags |= TULIPF_MRM;
	if (pa->pa_flags & PCI_FLAGS_MWI_OKAY)
		sc->sc_flags |= TULIPF_MWI;

	/* The serial ROM, or what stands for it. */
	switch (sc->sc_chip) {
	case TULIP_CHIP_21040:
		// Six address bits select 64 words of 16 bits, the 128 bytes allocated. The write below
		// precedes the reads, and each byte is polled until bit 31 clears.
		sc->sc_srom_addrbits = 6;
		sc->sc_srom = static_cast<uint8_t *>(malloc(128, M_DEVBUF, M_WAITOK));
		TULIP_WRITE(sc, CSR_MIIROM, 1);
		for (int i = 0; i < 128; i++) {
			uint32_t val = 0;
			for (int cnt = 0; cnt < 10000; cnt++) {
				val = TULIP_READ(sc, CSR_MIIROM);
				if ((val & 0x80000000) == 0)
					break;
			}
			sc->sc_srom[i] = (uint8_t)val;
		}
		break;
	case TULIP_CHIP_82C168:
	case TULIP_CHIP_82C169: {
		sc->sc_srom_addrbits = 2;
		sc->sc_srom = static_cast<uint8_t *>(malloc(8, M_DEVBUF, M_WAITOK | M_ZEROED));
		// Three 16-bit words make up the six address bytes, high byte first: 0x00a0 is stored as
		// 0x00, 0xa0. A word not ready after 500 polls of 2 microseconds ends the attach.
		for (int i = 0; i < 3; i++) {
			TULIP_WRITE(sc, 19, 0x600 | (uint32_t)i);
			uint32_t val = 0;
			int cnt;
			for (cnt = 0; cnt < 500; cnt++) {
				delay(2);
				val = TULIP_READ(sc, CSR_MIIROM);
				if ((val & 0x80000000) == 0)
					break;
			}
			if (cnt == 500) {
				printf("%s: EEPROM timed out\n", name);
				return;
			}
			sc->sc_srom[2 * i] = (uint8_t)(val >> 8);
			sc->sc_srom[2 * i + 1] = (uint8_t)val;
		}
		break;
	}
	default:
		// The call with a null buffer only asks whether the board supplies an address; the second
		// call fills the buffer. The address ends up at offset 0, where the 21142/21143 case below
		// reads it.
		if (vorir_get_ethaddr(pa, nullptr)) {
			sc->sc_srom_addrbits = 6;
			sc->sc_srom = static_cast<uint8_t *>(malloc(128, M_DEVBUF, M_WAITOK | M_ZEROED));
			(void)vorir_get_ethaddr(pa, sc->sc_srom);
			/* The board may give this function a DMA window of its own. */
			sc->sc_dmat = pa->pa_dmat;
			if (tlp_srom_debug) {
				printf("SROM CONTENTS:");
				for (int i = 0; i < 128; i++) {
					if ((i % 8) == 0)
						printf("\n\t");
					printf("0x%02x ", sc->sc_srom[i]);
				}
				printf("\n");
			}
			break;
		}
		tlp_pci_check_slaved(psc, TULIP_PCI_SHAREDROM, TULIP_PCI_SLAVEROM);
		if (psc->sc_master != nullptr) {
			// The image is not copied: both ports point at the master's buffer, so neither may
			// free or change it on its own.
			sc->sc_srom = psc->sc_master->sc_tulip.sc_srom;
			sc->sc_srom_addrbits = psc->sc_master->sc_tulip.sc_srom_addrbits;
		} else if (tlp_read_srom(sc) == 0) {
			printf("%s: sorry, unable to handle your board\n", name);
			return;
		}
		break;
	}

	/* The address and the media switch by chip. */
	const bool board_address = vorir_get_ethaddr(pa, nullptr) != 0;
	bool ok = false;
	switch (sc->sc_chip) {
	case TULIP_CHIP_21040:
		if (tlp_parse_old_srom(sc, enaddr)) {
			borrowed_address(psc, enaddr);
			// Set before the quirks run, so that one of them can put a narrower switch in its
			// place.
			sc->sc_mediasw = &tlp_21040_mediasw;
			tlp_pci_get_quirks(psc, enaddr, tlp_pci_21040_quirks);
			ok = true;
		}
		break;
	case TULIP_CHIP_21041:
		if (tlp_isv_srom_enaddr(sc, enaddr))
			ok = true;
		else if (tlp_parse_old_srom(sc, enaddr)) {
			borrowed_address(psc, enaddr);
			ok = true;
		}
		if (ok) {
			sc->sc_mediasw = &tlp_21041_mediasw;
			tlp_pci_get_quirks(psc, enaddr, tlp_pci_21041_quirks);
		}
		break;
	case TULIP_CHIP_21142:
	case TULIP_CHIP_21143:
		// Leaving here skips the ROM parsers and the quirks, since the buffer holds a
		// board-supplied address and not a ROM layout.
		if (board_address) {
			/* The board's own address as given, and its PHY on the serial interface. */
			memcpy(enaddr, sc->sc_srom, ETHER_ADDR_LEN);
			sc->sc_mediasw = &tlp_sio_mii_mediasw;
			ok = true;
			break;
		}
		if (tlp_isv_srom_enaddr(sc, enaddr)) {
			sc->sc_mediasw = &tlp_2114x_isv_mediasw;
			ok = true;
		} else if (tlp_parse_old_srom(sc, enaddr))
			ok = true;
		else if (srom_has(sc, 20)) {
			memcpy(enaddr, &sc->sc_srom[20], ETHER_ADDR_LEN);
			ok = true;
		}
		if (ok) {
			tlp_pci_get_quirks(psc, enaddr, tlp_pci_21142_quirks);
			// Only the ISV parse supplies a switch by itself. After the other parses a quirk has
			// to provide one, or the board is refused.
			ok = sc->sc_mediasw != nullptr;
		}
		break;
	case TULIP_CHIP_21140:
	case TULIP_CHIP_21140A:
		// The switch is set before the quirks run, so that they can tell an ISV image from an old
		// one by sc_mediasw being null.
		if (tlp_isv_srom_enaddr(sc, enaddr)) {
			sc->sc_mediasw = &tlp_2114x_isv_mediasw;
			ok = true;
		} else if (tlp_parse_old_srom(sc, enaddr))
			ok = true;
		if (ok) {
			tlp_pci_get_quirks(psc, enaddr, tlp_pci_21140_quirks);
			ok = sc->sc_mediasw != nullptr;
		}
		break;
	case TULIP_CHIP_82C168:
	case TULIP_CHIP_82C169:
		if (srom_has(sc, 0)) {
			memcpy(enaddr, sc->sc_srom, ETHER_ADDR_LEN);
			sc->sc_mediasw = &tlp_pnic_mediasw;
			ok = true;
		}
		break;
	case TULIP_CHIP_MX98713:
		if (tlp_isv_srom_enaddr(sc, enaddr)) {
			sc->sc_mediasw = &tlp_2114x_isv_mediasw;
			ok = true;
			break;
		}
		[[fallthrough]];
	case TULIP_CHIP_82C115:
	case TULIP_CHIP_MX98713A:
	case TULIP_CHIP_MX98715A:
	case TULIP_CHIP_MX98715AEC_X:
	case TULIP_CHIP_MX98725:
		// Byte 0x70 holds the offset of the address, not the address. An offset of 0x7a in a
		// 128-byte image ends exactly at the last byte; 0x7b is refused.
		if (tlp_srom_len(sc) > 0x70 && srom_has(sc, sc->sc_srom[0x70])) {
			memcpy(enaddr, &sc->sc_srom[sc->sc_srom[0x70]], ETHER_ADDR_LEN);
			sc->sc_mediasw = &tlp_pmac_mediasw;
			ok = true;
		}
		break;
	case TULIP_CHIP_WB89C840F:
		if (srom_has(sc, 0)) {
			memcpy(enaddr, sc->sc_srom, ETHER_ADDR_LEN);
			sc->sc_mediasw = &tlp_sio_mii_mediasw;
			ok = true;
		}
		break;
	case TULIP_CHIP_DM9102:
	case TULIP_CHIP_DM9102A:
		if (tlp_isv_srom_enaddr(sc, enaddr) || srom_has(sc, 20)) {
			if (!tlp_isv_srom_enaddr(sc, enaddr))
				memcpy(enaddr, &sc->sc_srom[20], ETHER_ADDR_LEN);
			sc->sc_mediasw = &tlp_dm9102_mediasw;
			ok = true;
		}
		break;
	case TULIP_CHIP_AL981:
		if (srom_has(sc, 8)) {
			memcpy(enaddr, &sc->sc_srom[8], ETHER_ADDR_LEN);
			sc->sc_mediasw = &tlp_al981_mediasw;
			ok = true;
		}
		break;
	case TULIP_CHIP_AN983:
	case TULIP_CHIP_AN985:
		if (srom_has(sc, 8)) {
			memcpy(enaddr, &sc->sc_srom[8], ETHER_ADDR_LEN);
			sc->sc_mediasw = &tlp_an985_mediasw;
			ok = true;
		}
		break;
	case TULIP_CHIP_AX88140:
	case TULIP_CHIP_AX88141:
		if (srom_has(sc, 20)) {
			memcpy(enaddr, &sc->sc_srom[20], ETHER_ADDR_LEN);
			sc->sc_mediasw = &tlp_asix_mediasw;
			ok = true;
		}
		break;
	default:
		/* The MX98715, the DE-425 and the Xircom part. */
		break;
	}
	if (!ok) {
		printf("%s: sorry, unable to handle your board\n", name);
		return;
	}

	/* Interrupt sharing on multi-port boards. */
	if (psc->sc_flags & TULIP_PCI_SHAREDINTR) {
		// A master already found for the ROM also serves as interrupt master. Otherwise an
		// attached port with SHAREDINTR is looked for, and a port that finds none becomes its own
		// master.
		if (psc->sc_master != nullptr)
			psc->sc_flags |= TULIP_PCI_SLAVEINTR;
		else {
			tlp_pci_check_slaved(psc, TULIP_PCI_SHAREDINTR, TULIP_PCI_SLAVEINTR);
			if (psc->sc_master == nullptr)
				psc->sc_master = psc;
		}
		// The master goes on its own list too; without that tlp_pci_shared_intr would never serve
		// it.
		list_insert_head(&psc->sc_master->sc_intrslaves, psc, &tlp_pci_softc::sc_intrq);
	}

	if (psc->sc_flags & TULIP_PCI_SLAVEINTR) {
		printf("%s: sharing interrupt with %s\n", name,
		    psc->sc_master->sc_tulip.sc_dev.dv_xname);
	} else {
		int ih;
		if (pc->pc_intr_map(pa, &ih) != 0) {
			printf("%s: unable to map interrupt\n", name);
			return;
		}
		const char *intrstr = pc->pc_intr_string(pc->pc_intr_v, ih);
		// Handler and argument must change together: tlp_pci_shared_intr expects the master's
		// tlp_pci_softc, tlp_intr a tlp_softc. A slave gets no handler of its own, since the
		// master's reaches it through the list.
		psc->sc_ih = pc->pc_intr_establish(pc->pc_intr_v, ih, IPL_NET,
		    (psc->sc_flags & TULIP_PCI_SHAREDINTR) ? tlp_pci_shared_intr : tlp_intr,
		    (psc->sc_flags & TULIP_PCI_SHAREDINTR) ? static_cast<void *>(psc->sc_master) :
		    static_cast<void *>(sc));
		if (psc->sc_ih == nullptr) {
			printf("%s: unable to establish interrupt", name);
			if (intrstr != nullptr)
				printf(" at %s", intrstr);
			printf("\n");
			return;
		}
		printf("%s: interrupting at %s\n", name, intrstr);
	}

	// Comes last because the core is given the address, media switch, reset hook and register
	// mapping chosen above.
	tlp_attach(sc, enaddr);
}

} // namespace

struct cfattach tlp_pci_ca = {"tlp_pci", {}, sizeof(struct tlp_pci_softc), tlp_pci_match,
	tlp_pci_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
