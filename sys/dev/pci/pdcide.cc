// The Promise Ultra (PDC202xx) IDE controllers. The older chips keep one timing word per
// drive in configuration space and a system control register in the bus-master block;
// the PDC20268 family times itself and only needs the cable check. The PDC20262-20267
// also need the transfer length in the bus-master block for 48-bit transfers.
#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Matches the controllers by PCI ID and hands them to the common pciide attach code along with a
// product row whose chip_map routine is pdc202xx_chip_map. That routine enables the chip, records
// its transfer modes, installs the mode-setting, DMA and interrupt routines that suit the product,
// and maps the channels. Later mode changes, transfers and interrupts come in through those
// installed routines. Nearly every step branches on sc_pci_id, and access to the bus-master block
// depends on sc_dma_ok, since without the mapping there is no handle to use.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_PROMISE = 0x105a;
constexpr uint16_t PDC20246 = 0x4d33;
constexpr uint16_t PDC20262 = 0x4d38;
constexpr uint16_t PDC20265 = 0x0d30;
constexpr uint16_t PDC20267 = 0x4d30;
constexpr uint16_t PDC20268 = 0x4d68;
constexpr uint16_t PDC20270 = 0x6268;
constexpr uint16_t PDC20269 = 0x4d69;
constexpr uint16_t PDC20271 = 0x6269;
constexpr uint16_t PDC20275 = 0x1275;
constexpr uint16_t PDC20276 = 0x5275;
constexpr uint16_t PDC20277 = 0x7275;
constexpr int PCIIDE_DEBUG_PROBE = 0x10;

constexpr int PDC2xx_STATE = 0x50;
constexpr uint32_t PDC2xx_STATE_IDERAID = 1u << 0;
constexpr uint32_t PDC2xx_STATE_NATIVE = 1u << 7;
constexpr uint32_t PDC246_STATE_EN(int channel) { return 1u << (1 + channel); }
constexpr uint32_t PDC262_STATE_EN(int channel) { return 1u << (12 + channel); }
constexpr uint32_t PDC262_STATE_80P(int channel) { return 1u << (10 + channel); }	/* 40-wire */
// Equals PDC262_STATE_EN(0) | PDC262_STATE_EN(1) | PDC2xx_STATE_NATIVE, that is 0x1000 + 0x2000 +
// 0x80. It stands in for the state register, which chip_map does not read on the PDC20268 family,
// so the later channel tests work unchanged.
constexpr uint32_t PDC268_STATE = 0x3080;	/* both channels, native */
// Four consecutive dwords, ordered by channel and then drive: channel 0 uses 0x60 and 0x64,
// channel 1 uses 0x68 and 0x6c.
constexpr int PDC2xx_TIM(int channel, int drive) { return 0x60 + 4 * (2 * channel + drive); }
/* Bus-master block offsets. */
constexpr int PDC2xx_SCR = 0x1c;
constexpr int PDC2xx_PM = 0x1a;
constexpr int PDC2xx_SM = 0x1b;
constexpr int PDC262_U66 = 0x11;
// One enable bit per channel, shared by both of its drives: 0x02 for channel 0 and 0x08 for
// channel 1.
constexpr uint8_t PDC262_U66_EN(int channel) { return (uint8_t)(1u << (2 * channel + 1)); }
constexpr int PDC262_ATAPI(int channel) { return 0x20 + 4 * channel; }
constexpr uint32_t PDC262_ATAPI_WIDE = 0x4000;
constexpr uint32_t PDC262_ATAPI_LBA48_READ = 0x05000000;
constexpr uint32_t PDC262_ATAPI_LBA48_WRITE = 0x06000000;
constexpr uint32_t PDC246_SCR_INT(int channel) { return 1u << (10 + 4 * channel); }

/* Timing fields, by mode. */
constexpr uint8_t pdc2xx_pa[] = {0x9, 0x5, 0x3, 0x2, 0x1};
// Indexed by PIO mode 0-4 like the table before it; pdc202xx_setup_channel places these values
// from bit 8 up and the others from bit 0.
constexpr uint8_t pdc2xx_pb[] = {0x13, 0xc, 0x8, 0x6, 0x4};
constexpr uint8_t pdc2xx_dma_mb[] = {0x3, 0x3, 0x3};
constexpr uint8_t pdc2xx_dma_mc[] = {0x5, 0x4, 0x3};
// Indexed by Ultra DMA mode 0-5. Modes 1 and 3 have equal entries, and so do 2 and 4, so the
// timing word alone can't tell them apart; the channel's PDC262_U66 enable bit makes the
// difference.
constexpr uint8_t pdc2xx_udma_mb[] = {0x3, 0x2, 0x1, 0x2, 0x1, 0x1};
constexpr uint8_t pdc2xx_udma_mc[] = {0x3, 0x2, 0x1, 0x2, 0x1, 0x1};

void pdc202xx_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void pdc202xx_setup_channel(struct ata_channel *chp);
void pdc20268_setup_channel(struct ata_channel *chp);
int pdc202xx_pci_intr(void *arg);
int pdc20265_pci_intr(void *arg);
void pdc20262_dma_start(void *v, int channel, int drive);
int pdc20262_dma_finish(void *v, int channel, int drive, int force);

// The row with a null name and routine ends the table. All real rows share one chip_map, which
// tells the chips apart by product ID, so a new product also has to be placed in the family tests
// and the switch on the Ultra DMA limit.
const struct pciide_product_desc pciide_promise_products[] = {
	{PDC20246, 0, "Promise Ultra33/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20262, 0, "Promise Ultra66/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20267, 0, "Promise Ultra100/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20265, 0, "Promise Ultra100/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20268, 0, "Promise Ultra100TX2/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20270, 0, "Promise Ultra100TX2v2/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20269, 0, "Promise Ultra133/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20276, 0, "Promise Ultra133TX2/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20275, 0, "Promise Ultra133/ATA Bus Master IDE Accelerator (MB)", pdc202xx_chip_map},
	{PDC20271, 0, "Promise Ultra133TX2v2/ATA Bus Master IDE Accelerator", pdc202xx_chip_map},
	{PDC20277, 0, "Promise Fasttrak133 Lite Bus Master IDE Accelerator", pdc202xx_chip_map},
	{0, 0, nullptr, nullptr},
};

// Relies on sc_pci_id having been filled in before chip_map runs, as every per-chip decision goes
// through this value.
unsigned
product(const struct pciide_softc *sc)
{
	return PCI_PRODUCT(sc->sc_pci_id);
}

bool
is_pdc20268_family(const struct pciide_softc *sc)
{
	switch (product(sc)) {
	case PDC20268:
	case PDC20270:
	case PDC20269:
	case PDC20276:
	case PDC20275:
	case PDC20271:
	case PDC20277:
		return true;
	}
	return false;
}

bool
is_pdc20262_7(const struct pciide_softc *sc)
{
	return product(sc) == PDC20262 || product(sc) == PDC20265 || product(sc) == PDC20267;
}

// The product rows carry no vendor, so the vendor is tested separately. Autoconfiguration picks
// the highest match value, so 2 wins over a driver that answers 1 for the same function.
int
pdcide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_PROMISE &&
	    pciide_lookup_product(pa->pa_id, pciide_promise_products) != nullptr)
		return 2;
	return 0;
}

// The lookup repeats the one that succeeded in pdcide_match, so it finds a row here. The cast
// needs the struct device to be at the very start of pciide_softc.
void
pdcide_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_promise_products));
}

uint8_t
bm_read_1(struct pciide_softc *sc, int off)
{
	return bus_space_read_1(sc->sc_dma_iot, sc->sc_dma_ioh, off);
}

void
bm_write_1(struct pciide_softc *sc, int off, uint8_t v)
{
	bus_space_write_1(sc->sc_dma_iot, sc->sc_dma_ioh, off, v);
}

void
pdc202xx_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;
	pcireg_t state;

	if (is_pdc20268_family(sc)) {
		state = PDC268_STATE;
	} else {
		state = pci_conf_read(sc->sc_pc, sc->sc_tag, PDC2xx_STATE);
		if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
			printf("pdc202xx_setup_chip: controller state 0x%x\n", state);
		// The bit is cleared in the local copy as well as in the chip, because that copy is
		// consulted again below for native mode and channel enables.
		if (state & PDC2xx_STATE_IDERAID) {
			state &= ~PDC2xx_STATE_IDERAID;
			pci_conf_write(sc->sc_pc, sc->sc_tag, PDC2xx_STATE, state);
			if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
				printf("pdc202xx_setup_chip: turning off RAID mode\n");
		}
	}

	if (!pciide_chipen(sc, pa))
		return;
	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA | ATAC_CAP_UDMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	// The class comes from the attach arguments, so a board that identifies itself as a RAID
	// controller gets the capability even though the RAID bit was turned off above.
	if (PCI_CLASS(pa->pa_class) == PCI_CLASS_MASS_STORAGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_RAID)
		atac->atac_cap |= ATAC_CAP_RAID;
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	// The highest Ultra DMA mode the chip can run: 2 is 33 MB/s, 4 is 66, 5 is 100 and 6 is 133.
	// The default covers the PDC20269, 20271, 20275, 20276 and 20277; any product added to the
	// table without a case lands there too.
	switch (product(sc)) {
	case PDC20246:
		atac->atac_udma_cap = 2;
		break;
	case PDC20262:
		atac->atac_udma_cap = 4;
		break;
	case PDC20265:
	case PDC20267:
	case PDC20268:
	case PDC20270:
		atac->atac_udma_cap = 5;
		break;
	default:
		atac->atac_udma_cap = 6;
		break;
	}
	atac->atac_set_modes = is_pdc20268_family(sc) ? pdc20268_setup_channel :
	    pdc202xx_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	wdc_allocate_regs(&sc->sc_wdcdev);
	// These two wrap pciide_dma_start and pciide_dma_finish to load and restore the channel's
	// ATAPI word around 48-bit transfers.
	if (is_pdc20262_7(sc)) {
		sc->sc_wdcdev.dma_start = pdc20262_dma_start;
		sc->sc_wdcdev.dma_finish = pdc20262_dma_finish;
	}

	/* The system control register lives in the bus-master block: without it there is
	   nothing to set up there. */
	if (!is_pdc20268_family(sc) && sc->sc_dma_ok) {
		for (int channel = 0; channel < PCIIDE_NUM_CHANNELS; channel++) {
			// The old timings are kept just for the debug output and must be read before the
			// writes below replace them.
			uint32_t was0 = pci_conf_read(sc->sc_pc, sc->sc_tag, PDC2xx_TIM(channel, 0));
			uint32_t was1 = pci_conf_read(sc->sc_pc, sc->sc_tag, PDC2xx_TIM(channel, 1));
			// Starting values until pdc202xx_setup_channel computes real ones. Split by the fields
			// used there, 0x00457309 holds 0x9 and 0x13 for PIO mode 0, 3 and 5 for DMA mode 0,
			// and bit 22, which is set for drive 0 alone; the second word is the same without bit
			// 22.
			pci_conf_write(sc->sc_pc, sc->sc_tag, PDC2xx_TIM(channel, 0), 0x00457309);
			pci_conf_write(sc->sc_pc, sc->sc_tag, PDC2xx_TIM(channel, 1), 0x00057309);
			if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE) {
				printf("pdc202xx_setup_chip: channel %d drive 0 initial timings  0x%x, now "
				    "0x%x\n", channel, was0,
				    pci_conf_read(sc->sc_pc, sc->sc_tag, PDC2xx_TIM(channel, 0)));
				printf("pdc202xx_setup_chip: channel %d drive 1 initial timings  0x%x, now "
				    "0x%x\n", channel, was1,
				    pci_conf_read(sc->sc_pc, sc->sc_tag, PDC2xx_TIM(channel, 1)));
			}
		}
		uint32_t scr = bus_space_read_4(sc->sc_dma_iot, sc->sc_dma_ioh, PDC2xx_SCR);
		uint32_t newscr = product(sc) == PDC20246 ? 0x01130001 :
		    product(sc) == PDC20262 ? 0x01130020 : 0x01130003;
		bus_space_write_4(sc->sc_dma_iot, sc->sc_dma_ioh, PDC2xx_SCR, newscr);
		if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
			printf("pdc202xx_setup_chip: initial SCR  0x%x, now 0x%x\n", scr,
			    bus_space_read_4(sc->sc_dma_iot, sc->sc_dma_ioh, PDC2xx_SCR));
		bm_write_1(sc, PDC2xx_PM, (uint8_t)(bm_read_1(sc, PDC2xx_PM) | 0x01));
		bm_write_1(sc, PDC2xx_SM, (uint8_t)(bm_read_1(sc, PDC2xx_SM) | 0x01));
		if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE) {
			printf("pdc202xx_setup_chip: primary mode 0x%x", bm_read_1(sc, PDC2xx_PM));
			printf(", secondary mode 0x%x\n", bm_read_1(sc, PDC2xx_SM));
		}
	}

	// The interface byte is derived from the state register and not from the class register. 0x0f
	// puts both channels in native mode, while 0x0a means both are in compatibility mode but can
	// be switched.
	pcireg_t interface = (state & PDC2xx_STATE_NATIVE) ? 0x0f : 0x0a;
	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		// The PDC20246 has its enable bits at 1 and 2, the other chips at 12 and 13. For example,
		// a state of 0x1080 on a PDC20265 leaves channel 0 usable and marks channel 1 disabled,
		// and the interrupt handlers then skip it.
		uint32_t en = product(sc) == PDC20246 ? PDC246_STATE_EN(channel) :
		    PDC262_STATE_EN(channel);
		if ((state & en) == 0) {
			aprint_normal("%s: %s channel ignored (disabled)\n", name, cp->name);
			cp->ata_channel.ch_flags |= ATACH_DISABLED;
			continue;
		}
		// These two chips are served by the handler that reads the per-channel bits of the system
		// control register; the rest use the one that reads each channel's bus-master status.
		bool scr_intr = product(sc) == PDC20246 || product(sc) == PDC20262;
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize,
		    scr_intr ? pdc202xx_pci_intr : pdc20265_pci_intr);
		// The interrupt bit of the bus-master status is cleared by writing one to it, so this
		// drops an interrupt left pending from before the attach.
		if (sc->sc_dma_ok)
			bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, IDEDMA_CTL_INTR);
	}
}

/* What the ATAPI word of the channel holds outside 48-bit transfers. */
uint32_t
pdc262_atapi_value(struct ata_channel *chp)
{
	uint16_t f0 = chp->ch_drive[0].drive_flags, f1 = chp->ch_drive[1].drive_flags;
	if (((f0 | f1) & DRIVE_ATAPI) == 0)
		return 0;
	// Mixed means one drive runs Ultra DMA and the other plain DMA. DRIVE_DMA counts only on a
	// drive without DRIVE_UDMA, so the answer is the same before and after pdc202xx_setup_channel
	// drops the redundant DRIVE_DMA flag.
	bool mixed = ((f0 & DRIVE_UDMA) && !(f1 & DRIVE_UDMA) && (f1 & DRIVE_DMA)) ||
	    ((f1 & DRIVE_UDMA) && !(f0 & DRIVE_UDMA) && (f0 & DRIVE_DMA));
	return mixed ? 0 : PDC262_ATAPI_WIDE;
}

void
pdc202xx_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;
	int channel = chp->ch_channel;

	pciide_channel_dma_setup(cp);
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("pdc202xx_setup_channel %s: scr 0x%x\n", name,
		    sc->sc_dma_ok ? bm_read_1(sc, PDC262_U66) : 0);
	// The PDC20246 is left out of the per-channel clock enable and ATAPI word handling; its Ultra
	// DMA limit is mode 2 anyway.
	if (product(sc) != PDC20246 && sc->sc_dma_ok) {
		uint8_t scr = bm_read_1(sc, PDC262_U66);
		pcireg_t st = pci_conf_read(sc->sc_pc, sc->sc_tag, PDC2xx_STATE);
		// A set bit reports a 40-wire cable, which can't carry modes above 2. A present drive that
		// itself runs Ultra DMA mode 2 or lower has the same effect, because both drives share one
		// enable bit.
		bool slow = (st & PDC262_STATE_80P(channel)) != 0;
		for (int drive = 0; drive < 2; drive++) {
			const struct ata_drive_datas *drvp = &chp->ch_drive[drive];
			if ((drvp->drive_flags & DRIVE) && (drvp->drive_flags & DRIVE_UDMA) &&
			    drvp->UDMA_mode <= 2)
				slow = true;
		}
		if (slow) {
			for (int drive = 0; drive < 2; drive++)
				if (chp->ch_drive[drive].UDMA_mode > 2)
					chp->ch_drive[drive].UDMA_mode = 2;
		}
		// Checked after the capping, so it can be true only when nothing forced the slow setting.
		// With drive 0 at mode 5 and drive 1 at mode 2, drive 0 is lowered to 2 and the enable bit
		// is cleared; with no Ultra DMA drive it is cleared as well.
		bool fast = false;
		for (int drive = 0; drive < 2; drive++) {
			const struct ata_drive_datas *drvp = &chp->ch_drive[drive];
			if ((drvp->drive_flags & DRIVE) && (drvp->drive_flags & DRIVE_UDMA) &&
			    drvp->UDMA_mode > 2)
				fast = true;
		}
		if (fast)
			scr |= PDC262_U66_EN(channel);
		else
			scr &= (uint8_t)~PDC262_U66_EN(channel);
		bm_write_1(sc, PDC262_U66, scr);
		if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
			printf("pdc202xx_setup_channel %s:%d: ATAPI 0x%x\n", name, channel,
			    bus_space_read_4(sc->sc_dma_iot, sc->sc_dma_ioh, PDC262_ATAPI(channel)));
		if ((chp->ch_drive[0].drive_flags | chp->ch_drive[1].drive_flags) & DRIVE_ATAPI)
			bus_space_write_4(sc->sc_dma_iot, sc->sc_dma_ioh, PDC262_ATAPI(channel),
			    pdc262_atapi_value(chp));
	}

	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		// Builds the drive's timing word. Drive 0, an ATA disk at PIO 4 and Ultra DMA 2, gets
		// 0x12000 for Ultra DMA, 0x401 for PIO, 0x10 for prefetch, 0xc0 for IORDY, and 0x20 and
		// 0x400000 for PIO 3 or higher: 0x4124f1 in total.
		uint32_t mode = 0;
		if ((atac->atac_cap & ATAC_CAP_UDMA) && (drvp->drive_flags & DRIVE_UDMA)) {
			{
				// The flags are changed at splbio so that a block I/O interrupt can't come between
				// the read and the write. The inner braces end the guard right after the update.
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_DMA;
			}
			mode |= (uint32_t)pciide_mode_at(pdc2xx_udma_mb, drvp->UDMA_mode) << 13 |
			    (uint32_t)pciide_mode_at(pdc2xx_udma_mc, drvp->UDMA_mode) << 16;
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			{
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_UDMA;
			}
			mode |= (uint32_t)pciide_mode_at(pdc2xx_dma_mb, drvp->DMA_mode) << 13 |
			    (uint32_t)pciide_mode_at(pdc2xx_dma_mc, drvp->DMA_mode) << 16;
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			{
				SplGuard s(splbio());
				drvp->drive_flags &= ~(DRIVE_DMA | DRIVE_UDMA);
			}
			// A drive without DMA still needs these fields filled; 3 and 5 are the DMA mode 0
			// entries, the slowest in the table.
			mode |= 3u << 13 | 5u << 16;
		}
		mode |= pciide_mode_at(pdc2xx_pa, drvp->PIO_mode);
		mode |= (uint32_t)pciide_mode_at(pdc2xx_pb, drvp->PIO_mode) << 8;
		if (drvp->drive_flags & DRIVE_ATA)
			mode |= 1u << 4;	/* prefetch */
		mode |= 3u << 6;	/* IORDY sample and IORDY enable */
		if (drvp->PIO_mode >= 3) {
			mode |= 1u << 5;
			if (drive == 0)
				mode |= 1u << 22;
		}
		if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
			printf("pdc202xx_setup_channel: %s:%d:%d timings 0x%x\n", name, channel, drive,
			    mode);
		pci_conf_write(sc->sc_pc, sc->sc_tag, PDC2xx_TIM(channel, drive), mode);
	}
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
}

void
pdc20268_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	int channel = chp->ch_channel;

	pciide_channel_dma_setup(cp);
	uint8_t cable = 0;
	if (sc->sc_dma_ok) {
		/* Index 0x0b of the channel's indexed registers: bit 2 reports a 40-wire cable. */
		bm_write_1(sc, 8 * channel + 1, 0x0b);
		// The index written to offset 1 selects what offset 3 returns, so the write has to come
		// first. Channel 1 uses offsets 9 and 11. Without the bus-master mapping cable stays 0 and
		// no mode is lowered.
		cable = bm_read_1(sc, 8 * channel + 3);
	}
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		if (drvp->drive_flags & DRIVE_UDMA) {
			{
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_DMA;
			}
			// Only the drive at hand is limited; unlike on the older chips, a slow drive does not
			// pull down its neighbour.
			if ((cable & 0x04) && drvp->UDMA_mode > 2)
				drvp->UDMA_mode = 2;
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
	}
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
}

int
pdc202xx_pci_intr(void *arg)
{
	auto *sc = static_cast<struct pciide_softc *>(arg);
	if (!sc->sc_dma_ok)
		return pciide_pci_intr(arg);	/* no system control register to read */
	uint32_t scr = bus_space_read_4(sc->sc_dma_iot, sc->sc_dma_ioh, PDC2xx_SCR);
	int rv = 0;
	for (int i = 0; i < sc->sc_wdcdev.sc_atac.atac_nchannels; i++) {
		struct pciide_channel *cp = &sc->pciide_channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		// Bit 10 flags channel 0 and bit 14 channel 1. Compatibility channels are passed over
		// because they don't interrupt through the PCI line this handler serves.
		if (cp->compat || (chp->ch_flags & ATACH_DISABLED) || (scr & PDC246_SCR_INT(i)) == 0)
			continue;
		if (wdcintr(chp) == 0)
			printf("%s:%d: bogus intr (reg 0x%x)\n", sc->sc_wdcdev.sc_atac.atac_dev.dv_xname,
			    i, scr);
		else
			rv = 1;
	}
	// Stays 0 unless wdcintr accepted an interrupt on some channel, which lets other devices on a
	// shared line be tried.
	return rv;
}

int
pdc20265_pci_intr(void *arg)
{
	auto *sc = static_cast<struct pciide_softc *>(arg);
	if (!sc->sc_dma_ok)
		return pciide_pci_intr(arg);	/* no bus-master status to read */
	int rv = 0;
	for (int i = 0; i < sc->sc_wdcdev.sc_atac.atac_nchannels; i++) {
		struct pciide_channel *cp = &sc->pciide_channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		if (cp->compat || (chp->ch_flags & ATACH_DISABLED))
			continue;
		// Reads the status per channel and does not clear the bit itself; a channel whose bit is
		// off is never passed to wdcintr.
		uint8_t st = bus_space_read_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0);
		if ((st & IDEDMA_CTL_INTR) == 0)
			continue;
		if (wdcintr(chp) == 0)
			printf("%s:%d: bogus intr\n", sc->sc_wdcdev.sc_atac.atac_dev.dv_xname, i);
		else
			rv = 1;
	}
	return rv;
}

void
pdc20262_dma_start(void *v, int channel, int drive)
{
	auto *sc = static_cast<struct pciide_softc *>(v);
	struct pciide_dma_maps *dma_maps = &sc->pciide_channels[channel].dma_maps[drive];
	if (dma_maps->dma_flags & WDC_DMA_LBA48) {
		// The top byte gives the direction and the low part the length in 16-bit words: a 64 KB
		// read gives 65536 >> 1 = 0x8000 and so 0x05008000. It must be in place before
		// pciide_dma_start sets the engine going. Other transfers leave the word as
		// pdc202xx_setup_channel or the last finish set it.
		uint32_t atapi = (dma_maps->dma_flags & WDC_DMA_READ) ? PDC262_ATAPI_LBA48_READ :
		    PDC262_ATAPI_LBA48_WRITE;
		atapi |= (uint32_t)(dma_maps->dmamap_xfer->dm_mapsize >> 1);
		bus_space_write_4(sc->sc_dma_iot, sc->sc_dma_ioh, PDC262_ATAPI(channel), atapi);
	}
	pciide_dma_start(v, channel, drive);
}

int
pdc20262_dma_finish(void *v, int channel, int drive, int force)
{
	auto *sc = static_cast<struct pciide_softc *>(v);
	struct pciide_dma_maps *dma_maps = &sc->pciide_channels[channel].dma_maps[drive];
	// Copied before the common finish routine runs, so the test below doesn't depend on what that
	// call does to dma_flags.
	int flags = dma_maps->dma_flags;
	int error = pciide_dma_finish(v, channel, drive, force);
	if (flags & WDC_DMA_LBA48)
		bus_space_write_4(sc->sc_dma_iot, sc->sc_dma_ioh, PDC262_ATAPI(channel),
		    pdc262_atapi_value(&sc->pciide_channels[channel].ata_channel));
	return error;
}

} // namespace

// The size makes autoconfiguration allocate a whole pciide_softc, which pdcide_attach depends on
// when it casts the device pointer.
struct cfattach pdcide_ca = {"pdcide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    pdcide_match, pdcide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
