// The Acard ATP850U/860/865 IDE controllers: two channels, timing words in configuration
// space and Ultra-DMA through the chip's own mode field. The ATP850U keeps one timing
// word per channel; the later chips pack a byte per drive into one word.
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches the controllers and programs their drive timings. acard_chip_map sets the capabilities
// by product, maps both channels and installs acard_setup_channel as the mode-setting callback.
// That callback takes the modes stored in each drive's record, looks up active and recovery times,
// and writes them with the Ultra-DMA codes to configuration space. The register layout differs
// between the ATP850U and the later chips, so each shift and mask must be chosen by chip.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_ACARD = 0x1191;
constexpr uint16_t PCI_PRODUCT_ACARD_ATP850U = 0x0005;
constexpr uint16_t PCI_PRODUCT_ACARD_ATP860 = 0x0006;
constexpr uint16_t PCI_PRODUCT_ACARD_ATP860A = 0x0007;
constexpr uint16_t PCI_PRODUCT_ACARD_ATP865 = 0x0008;
constexpr uint16_t PCI_PRODUCT_ACARD_ATP865A = 0x0009;

// Gives 0x40 for channel 0 and 0x44 for channel 1. On the later chips 0x44 is the Ultra-DMA
// register, so the two layouts must not be mixed.
constexpr int ATP850_IDETIME(int channel) { return 0x40 + 4 * channel; }
constexpr int ATP850_UDMA = 0x54;
constexpr int ATP860_IDETIME = 0x40;
constexpr int ATP860_UDMA = 0x44;
constexpr int ATP8x0_CTRL = 0x48;
constexpr uint32_t ATP8x0_CTRL_EN_TO = 1u << 16;	/* cleared at attach on the later chips */
constexpr uint32_t ATP860_CTRL_80P(int channel) { return 1u << (8 + channel); }	/* 40-wire cable */
constexpr uint32_t ATP860_CTRL_PIO(int channel) { return 1u << (17 + channel); }

/* Timing tables, indexed by mode. */
constexpr uint8_t acard_act_udma[] = {3, 3, 3, 3, 3, 3};
constexpr uint8_t acard_rec_udma[] = {1, 1, 1, 1, 1, 1};
// Each code is the mode plus one, which leaves 0 for a drive that does not run Ultra-DMA.
constexpr uint8_t acard_udma_conf[] = {1, 2, 3, 4, 5, 6};
constexpr uint8_t acard_act_dma[] = {0, 3, 3};
constexpr uint8_t acard_rec_dma[] = {0xa, 3, 1};
constexpr uint8_t acard_act_pio[] = {0, 0, 0, 3, 3};
constexpr uint8_t acard_rec_pio[] = {0, 0xa, 8, 3, 1};

void acard_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void acard_setup_channel(struct ata_channel *chp);

const struct pciide_product_desc pciide_acard_products[] = {
	{PCI_PRODUCT_ACARD_ATP850U, 0, "Acard ATP850U Ultra33 IDE Controller", acard_chip_map},
	{PCI_PRODUCT_ACARD_ATP860, 0, "Acard ATP860 Ultra66 IDE Controller", acard_chip_map},
	{PCI_PRODUCT_ACARD_ATP860A, 0, "Acard ATP860-A Ultra66 IDE Controller", acard_chip_map},
	{PCI_PRODUCT_ACARD_ATP865, 0, "Acard ATP865 Ultra100 IDE Controller", acard_chip_map},
	{PCI_PRODUCT_ACARD_ATP865A, 0, "Acard ATP865-A Ultra100 IDE Controller", acard_chip_map},
	{0, 0, nullptr, nullptr},
};

bool
is_atp850(const struct pciide_softc *sc)
{
	return PCI_PRODUCT(sc->sc_pci_id) == PCI_PRODUCT_ACARD_ATP850U;
}

// Both the vendor and a product in the table are required, so the lookup in acardide_attach finds
// an entry again.
int
acardide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_ACARD &&
	    pciide_lookup_product(pa->pa_id, pciide_acard_products) != nullptr)
		return 2;
	return 0;
}

void
acardide_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_acard_products));
}

void
acard_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;

	if (!pciide_chipen(sc, pa))
		return;
	// The interface byte has its IDE meaning only under the IDE subclass; for another subclass a
	// fixed value stands in.
	pcireg_t interface = PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE ?
	    PCI_INTERFACE(pa->pa_class) : 0x85;
	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");

	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	// DMA modes are offered only if the bus-master registers could be used; otherwise the drives
	// stay on PIO.
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA | ATAC_CAP_UDMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	switch (PCI_PRODUCT(pa->pa_id)) {
	case PCI_PRODUCT_ACARD_ATP850U:
		atac->atac_udma_cap = 2;
		break;
	case PCI_PRODUCT_ACARD_ATP860:
	case PCI_PRODUCT_ACARD_ATP860A:
		atac->atac_udma_cap = 4;
		break;
	default:
		// Reached by the two ATP865 products, the only others in the table.
		atac->atac_udma_cap = 5;
		break;
	}
	atac->atac_set_modes = acard_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	wdc_allocate_regs(&sc->sc_wdcdev);

	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		// A channel that cannot be set up is passed over, and the other one is still tried.
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
	}
	if (PCI_PRODUCT(pa->pa_id) != PCI_PRODUCT_ACARD_ATP850U) {
		// Read, changed and written back, so that the other control bits survive.
		pcireg_t reg = pci_conf_read(sc->sc_pc, sc->sc_tag, ATP8x0_CTRL);
		pci_conf_write(sc->sc_pc, sc->sc_tag, ATP8x0_CTRL, reg & ~ATP8x0_CTRL_EN_TO);
	}
}

// Recomputes the settings for both drives of one channel. Registers shared with the other channel
// are read first and only this channel's bits are cleared, so the other channel's settings are
// kept.
void
acard_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	int channel = chp->ch_channel;
	bool atp850 = is_atp850(sc);
	uint32_t idetime, udma_mode;

	pciide_channel_dma_setup(cp);
	if (atp850) {
		// Each channel has a timing word of its own on this chip, so it is built from zero; the
		// Ultra-DMA word is shared, with four bits per channel.
		idetime = 0;
		udma_mode = pci_conf_read(sc->sc_pc, sc->sc_tag, ATP850_UDMA);
		udma_mode &= ~(0xfu << (4 * channel));
	} else {
		idetime = pci_conf_read(sc->sc_pc, sc->sc_tag, ATP860_IDETIME);
		// Both channels share one word here: for channel 1 the upper 16 bits are cleared, and
		// below, bits 8 to 15 of the Ultra-DMA word.
		idetime &= ~(0xffffu << (16 * channel));
		udma_mode = pci_conf_read(sc->sc_pc, sc->sc_tag, ATP860_UDMA);
		udma_mode &= ~(0xffu << (8 * channel));
		/* A 40-wire cable carries Ultra-DMA 2 at most. */
		if (((chp->ch_drive[0].drive_flags | chp->ch_drive[1].drive_flags) & DRIVE_UDMA) &&
		    (pci_conf_read(sc->sc_pc, sc->sc_tag, ATP8x0_CTRL) & ATP860_CTRL_80P(channel))) {
			// The limit is stored in the drive records, so the table lookups below already use the
			// lowered mode.
			for (int drive = 0; drive < 2; drive++)
				if (chp->ch_drive[drive].UDMA_mode > 2)
					chp->ch_drive[drive].UDMA_mode = 2;
		}
	}

	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		// Numbers the drives 0 to 3 across both channels. On a later chip, channel 1 drive 0 is 2;
		// in Ultra-DMA 4 its code 5 goes in as 0x500 and its timing byte 0x31 as 0x310000.
		int n = 2 * channel + drive;
		uint32_t act, rec;
		if ((atac->atac_cap & ATAC_CAP_UDMA) && (drvp->drive_flags & DRIVE_UDMA)) {
			/* The DMA flag stays: the chip runs Ultra-DMA through the same engine. */
			act = pciide_mode_at(acard_act_udma, drvp->UDMA_mode);
			rec = pciide_mode_at(acard_rec_udma, drvp->UDMA_mode);
			uint32_t code = pciide_mode_at(acard_udma_conf, drvp->UDMA_mode);
			// The ATP850U has two bits per drive, enough for its highest mode: mode 2 has code 3,
			// the largest that fits.
			if (atp850)
				udma_mode |= (code & 0x3) << (2 * n);
			else
				udma_mode |= code << (4 * n);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			{
				// Disk interrupts are blocked only while the flags change, not for the rest of the
				// setup.
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_UDMA;
			}
			act = pciide_mode_at(acard_act_dma, drvp->DMA_mode);
			rec = pciide_mode_at(acard_rec_dma, drvp->DMA_mode);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			{
				SplGuard s(splbio());
				// Both flags go, so that the drive is no longer marked for any kind of DMA.
				drvp->drive_flags &= ~(DRIVE_DMA | DRIVE_UDMA);
			}
			act = pciide_mode_at(acard_act_pio, drvp->PIO_mode);
			rec = pciide_mode_at(acard_rec_pio, drvp->PIO_mode);
			pcireg_t reg = pci_conf_read(sc->sc_pc, sc->sc_tag, ATP8x0_CTRL);
			pci_conf_write(sc->sc_pc, sc->sc_tag, ATP8x0_CTRL, reg | ATP860_CTRL_PIO(channel));
		}
		// The ATP850U takes 16 bits per drive with the active time in the upper byte, so active 3
		// and recovery 1 make 0x0301. Later chips pack the same pair into one byte, 0x31.
		if (atp850)
			idetime |= (act << 8 | rec) << (16 * drive);
		else
			idetime |= (act << 4 | rec) << (8 * n);
	}
	// Skipped when neither drive uses DMA, so a channel running PIO alone does not touch the
	// register here.
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
	if (atp850) {
		pci_conf_write(sc->sc_pc, sc->sc_tag, ATP850_IDETIME(channel), idetime);
		pci_conf_write(sc->sc_pc, sc->sc_tag, ATP850_UDMA, udma_mode);
	} else {
		// These words carry the other channel's bits as read above, so writing them whole leaves
		// that channel unchanged.
		pci_conf_write(sc->sc_pc, sc->sc_tag, ATP860_IDETIME, idetime);
		pci_conf_write(sc->sc_pc, sc->sc_tag, ATP860_UDMA, udma_mode);
	}
}

} // namespace

struct cfattach acardide_ca = {"acardide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    acardide_match, acardide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
