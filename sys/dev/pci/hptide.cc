// The HighPoint (Triones) HPT366/370/372/302/371/374 IDE controllers: one timing word per
// drive in configuration space from the chip set's tables, the cable bits in byte 0x5a,
// and an interrupt routine that reads each channel's bus-master status. The HPT366 is
// one channel per PCI function.
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Sets up the controllers and picks a ready-made timing word for each drive. hpt_chip_map tells
// the chips apart by product and revision, decides the channel count and mode limits, and maps and
// attaches the enabled channels. It installs hpt_setup_channel, which later chooses one of four
// table sets by the same product and revision tests and may lower a drive's mode before looking up
// its word. Channels in native mode interrupt through hpt_pci_intr, which asks the bus-master
// status which channel has finished before it calls wdcintr.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_TRIONES = 0x1103;
constexpr uint16_t PCI_PRODUCT_HPT366 = 0x0004;	/* also the 370, 370A and 372 by revision */
constexpr uint16_t PCI_PRODUCT_HPT372A = 0x0005;
constexpr uint16_t PCI_PRODUCT_HPT302 = 0x0006;
constexpr uint16_t PCI_PRODUCT_HPT371 = 0x0007;
constexpr uint16_t PCI_PRODUCT_HPT374 = 0x0008;
constexpr uint8_t HPT366_REV = 1, HPT370_REV = 3, HPT370A_REV = 4, HPT372_REV = 5;
// One 32-bit register per drive: channel 0 has 0x40 and 0x44, channel 1 has 0x48 and 0x4c.
constexpr int HPT_IDETIM(int channel, int drive) { return 0x40 + 4 * (2 * channel + drive); }
constexpr int HPT_CSEL = 0x58;		/* byte 0x5a: cable bits, byte 0x5b: clocking */
constexpr int HPT_CTRL(int channel) { return 0x50 + 4 * channel; }
constexpr uint32_t HPT_CTRL_EN = 0x04;
constexpr int PCIIDE_DEBUG_PROBE = 0x10;

/* A chip set's timing words by mode. */
struct hpt_tables {
	// The counts bound the lookups in pick and must match the array lengths. The dma table has no
	// count because hpt_setup_channel passes a fixed 3, so each set needs three entries there.
	const uint32_t *pio;
	int npio;
	const uint32_t *dma;
	const uint32_t *udma;
	int nudma;
};

constexpr uint32_t hpt366_pio[] = {0x00d0a7aa, 0x00c8a753, 0x00c8a742, 0x00c8a731};
constexpr uint32_t hpt366_dma[] = {0x20c8a797, 0x20c8a742, 0x20c8a731};
constexpr uint32_t hpt366_udma[] = {0x10c8a731, 0x10cba731, 0x10caa731, 0x10cfa731, 0x10c9a731};
constexpr uint32_t hpt370_pio[] = {0x06914e8a, 0x06914e65, 0x06514e33, 0x06514e22, 0x06514e21};
constexpr uint32_t hpt370_dma[] = {0x26514e97, 0x26514e33, 0x26514e21};
constexpr uint32_t hpt370_udma[] = {0x16514e31, 0x164d4e31, 0x16494e31, 0x166d4e31, 0x16454e31,
    0x1a85f442};
constexpr uint32_t hpt372_pio[] = {0x0d029d5e, 0x0d029d26, 0x0c829ca6, 0x0c829c84, 0x0c829c62};
constexpr uint32_t hpt372_dma[] = {0x2c829d2e, 0x2c829c66, 0x02829c62};
constexpr uint32_t hpt372_udma[] = {0x1c829c62, 0x1c9a9c62, 0x1c929c62, 0x1c8e9c62, 0x1c8a9c62,
    0x1cae9c62, 0x1c869c62};
constexpr uint32_t hpt374_pio[] = {0x0ac1f48a, 0x0ac1f465, 0x0a81f454, 0x0a81f443, 0x0a81f442};
constexpr uint32_t hpt374_dma[] = {0x228082ea, 0x22808254, 0x22808242};
constexpr uint32_t hpt374_udma[] = {0x121882ea, 0x12148254, 0x120c8242, 0x128c8242, 0x12ac8242,
    0x12848242, 0x12808242};

/* The HPT366 table stops at PIO 3: a PIO 4 drive runs the mode-3 word. */
constexpr hpt_tables hpt366_set = {hpt366_pio, 4, hpt366_dma, hpt366_udma, 5};
constexpr hpt_tables hpt370_set = {hpt370_pio, 5, hpt370_dma, hpt370_udma, 6};
constexpr hpt_tables hpt372_set = {hpt372_pio, 5, hpt372_dma, hpt372_udma, 7};
constexpr hpt_tables hpt374_set = {hpt374_pio, 5, hpt374_dma, hpt374_udma, 7};

uint32_t
pick(const uint32_t *t, int n, unsigned int mode)
{
	// A mode past the end takes the last, fastest entry: mode 6 in a table of 6 reads index 5. The
	// count must be at least 1, or n - 1 would wrap to a huge index.
	return t[mode < (unsigned int)n ? mode : (unsigned int)n - 1];
}

void hpt_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void hpt_setup_channel(struct ata_channel *chp);
int hpt_pci_intr(void *arg);

const struct pciide_product_desc pciide_triones_products[] = {
	{PCI_PRODUCT_HPT302, 0, nullptr, hpt_chip_map},
	{PCI_PRODUCT_HPT366, 0, nullptr, hpt_chip_map},
	{PCI_PRODUCT_HPT371, 0, nullptr, hpt_chip_map},
	{PCI_PRODUCT_HPT372A, 0, nullptr, hpt_chip_map},
	{PCI_PRODUCT_HPT374, 0, nullptr, hpt_chip_map},
	{0, 0, nullptr, nullptr},
};

/* The later chips, the 0x0004 product's 370/370A/372 revisions among them. */
bool
is_370_or_later(uint16_t product, uint8_t rev)
{
	// Product 0x0004 covers several chips, so it needs the revision test; the products 0x0005 to
	// 0x0008 qualify at any revision.
	return (product == PCI_PRODUCT_HPT366 && rev >= HPT370_REV && rev <= HPT372_REV) ||
	    (product >= PCI_PRODUCT_HPT372A && product <= PCI_PRODUCT_HPT374);
}

bool
is_372_or_later(uint16_t product, uint8_t rev)
{
	// Differs from is_370_or_later only for product 0x0004, where revisions 3 and 4 are left out.
	return (product == PCI_PRODUCT_HPT366 && rev == HPT372_REV) ||
	    (product >= PCI_PRODUCT_HPT372A && product <= PCI_PRODUCT_HPT374);
}

int
hptide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_TRIONES &&
	    pciide_lookup_product(pa->pa_id, pciide_triones_products) != nullptr)
		return 2;
	return 0;
}

void
hptide_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_triones_products));
}

void
hpt_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;
	uint16_t product = (uint16_t)PCI_PRODUCT(pa->pa_id);
	uint8_t rev = (uint8_t)PCI_REVISION(pa->pa_class);

	if (!pciide_chipen(sc, pa))
		return;
	aprint_normal("%s: Triones/Highpoint ", name);
	switch (product) {
	case PCI_PRODUCT_HPT366:
		switch (rev) {
		case HPT366_REV: aprint_normal("HPT366 IDE Controller\n"); break;
		case HPT370_REV: aprint_normal("HPT370 IDE Controller\n"); break;
		case HPT370A_REV: aprint_normal("HPT370A IDE Controller\n"); break;
		case HPT372_REV: aprint_normal("HPT372 IDE Controller\n"); break;
		default: aprint_normal("unknown HPT IDE controller rev %d\n", rev); break;
		}
		break;
	case PCI_PRODUCT_HPT372A: aprint_normal("HPT372A IDE Controller\n"); break;
	case PCI_PRODUCT_HPT302: aprint_normal("HPT302 IDE Controller\n"); break;
	case PCI_PRODUCT_HPT371: aprint_normal("HPT371 IDE Controller\n"); break;
	case PCI_PRODUCT_HPT374: aprint_normal("HPT374 IDE Controller\n"); break;
	default: aprint_normal("unknown HPT IDE controller 0x%x\n", product); break;
	}

	pcireg_t interface;
	// A function that does not report the IDE subclass has no usable interface byte, so one is
	// made up: 0x81 stands for bus mastering with channel 0 in native mode, and 0x85 adds native
	// mode for channel 1.
	if (PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE)
		interface = PCI_INTERFACE(pa->pa_class);
	else
		interface = is_370_or_later(product, rev) ? 0x85 : 0x81;

	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	// pciide_mapreg_dma has to run first, because sc_dma_ok decides here whether DMA is offered at
	// all.
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA | ATAC_CAP_UDMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_set_modes = hpt_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	// Product 0x0004 alone does not identify the HPT366; revision 1 does. This flag drives the
	// single-channel handling below.
	bool hpt366 = product == PCI_PRODUCT_HPT366 && rev == HPT366_REV;
	if (hpt366) {
		atac->atac_udma_cap = 4;
		atac->atac_nchannels = 1;
	} else {
		atac->atac_udma_cap = is_372_or_later(product, rev) ? 6 : 5;
		atac->atac_nchannels = 2;
	}
	wdc_allocate_regs(&sc->sc_wdcdev);

	if (hpt366 && pa->pa_function > 1) {
		aprint_error("%s: unexpected PCI function %d\n", name, pa->pa_function);
		return;
	}
	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		struct ata_channel *chp = &cp->ata_channel;
		// An HPT366 function has only channel 0, so the function number, 0 or 1, selects the
		// compatibility channel. On the other chips the loop index does.
		int compatchan = hpt366 ? pa->pa_function : channel;
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		// The enable bit is consulted only on the two-channel chips. A disabled channel is flagged
		// as well as skipped, since hpt_pci_intr still loops over it and relies on ATACH_DISABLED.
		if (!hpt366 &&
		    (pci_conf_read(sc->sc_pc, sc->sc_tag, HPT_CTRL(channel)) & HPT_CTRL_EN) == 0) {
			aprint_normal("%s: %s channel ignored (disabled)\n", name, cp->name);
			chp->ch_flags |= ATACH_DISABLED;
			continue;
		}
		bus_size_t cmdsize, ctlsize;
		if (interface & PCIIDE_INTERFACE_PCI(channel)) {
			pciide_mapregs_native(pa, cp, &cmdsize, &ctlsize, hpt_pci_intr);
		} else {
			pciide_mapregs_compat(pa, cp, compatchan, &cmdsize, &ctlsize);
			if ((chp->ch_flags & ATACH_DISABLED) == 0)
				pciide_map_compat_intr(pa, cp, compatchan);
		}
		wdcattach(chp);
	}
	if (is_370_or_later(product, rev)) {
		// The register at 0x58 is accessed as 32 bits, so byte 0x5a sits in bits 16-23 and byte
		// 0x5b in bits 24-31. For the 372 and later, byte 0x5b keeps bit 0 and becomes 0x20 or
		// 0x21: 0x43, for example, turns into 0x21.
		pcireg_t csel = pci_conf_read(sc->sc_pc, sc->sc_tag, HPT_CSEL);
		csel &= ~(0x10u << 16);		/* byte 0x5a bit 4 */
		if (is_372_or_later(product, rev))
			csel = (csel & ~(0xffu << 24)) | ((((csel >> 24) & 0x01) | 0x20) << 24);
		pci_conf_write(sc->sc_pc, sc->sc_tag, HPT_CSEL, csel);
	}
}

void
hpt_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	int channel = chp->ch_channel;
	uint16_t product = (uint16_t)PCI_PRODUCT(sc->sc_pci_id);
	// The attach arguments are gone by now, so the revision is read again from the class register.
	uint8_t rev = (uint8_t)PCI_REVISION(pci_conf_read(sc->sc_pc, sc->sc_tag, PCI_CLASS_REG));
	uint8_t cable = (uint8_t)(pci_conf_read(sc->sc_pc, sc->sc_tag, HPT_CSEL) >> 16);

	pciide_channel_dma_setup(cp);
	const hpt_tables *t;
	// The revision counts only for product 0x0004, so the newer products must be sorted out before
	// it is looked at. A revision of 0x0004 that is not 3, 4 or 5 ends up with the HPT366 tables.
	if (product == PCI_PRODUCT_HPT374)
		t = &hpt374_set;
	else if (product >= PCI_PRODUCT_HPT372A && product <= PCI_PRODUCT_HPT371)
		t = &hpt372_set;
	else if (rev == HPT372_REV)
		t = &hpt372_set;
	else if (rev == HPT370_REV || rev == HPT370A_REV)
		t = &hpt370_set;
	else
		t = &hpt366_set;

	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		uint32_t before = pci_conf_read(sc->sc_pc, sc->sc_tag, HPT_IDETIM(channel, drive));
		uint32_t word;
		if ((atac->atac_cap & ATAC_CAP_UDMA) && (drvp->drive_flags & DRIVE_UDMA)) {
			{
				// Ultra DMA wins when both flags are set. The flag word is changed at splbio so
				// that a disk interrupt cannot come between the read and the write.
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_DMA;
			}
			/* The channel's cable bit set: a 40-wire cable. */
			if ((cable & (1u << (1 - channel))) && drvp->UDMA_mode > 2)
				drvp->UDMA_mode = 2;
			word = pick(t->udma, t->nudma, drvp->UDMA_mode);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			// Keeps the DMA mode in step with the PIO mode: PIO 3 with DMA 2 satisfies 3 < 4 and
			// lowers DMA to 1, while PIO 4 leaves DMA 2 alone.
			if (drvp->PIO_mode >= 3 && drvp->PIO_mode < drvp->DMA_mode + 2)
				drvp->DMA_mode = (uint8_t)(drvp->PIO_mode - 2);
			word = pick(t->dma, 3, drvp->DMA_mode);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			word = pick(t->pio, t->npio, drvp->PIO_mode);
		}
		// Written for each drive present, whichever branch chose the word, so a PIO-only drive
		// gets its timing too.
		pci_conf_write(sc->sc_pc, sc->sc_tag, HPT_IDETIM(channel, drive), word);
		if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
			printf("%s: bus speed register set to 0x%08x (BIOS 0x%08x)\n",
			    drvp->drv_softc != nullptr ? drvp->drv_softc->dv_xname : "?", word, before);
	}
	// With no DMA drive on the channel the bus-master register is left as it was.
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
}

int
hpt_pci_intr(void *arg)
{
	auto *sc = static_cast<struct pciide_softc *>(arg);
	/* Without the bus-master block there is no status to look at. */
	if (!sc->sc_dma_ok)
		return pciide_pci_intr(arg);
	int rv = 0;
	for (int i = 0; i < sc->sc_wdcdev.sc_atac.atac_nchannels; i++) {
		struct pciide_channel *cp = &sc->pciide_channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		if (chp->ch_flags & ATACH_DISABLED)
			continue;
		// Only a channel with its interrupt bit set and its transfer no longer active is passed
		// on. The others are skipped, so an interrupt raised by another device on the line returns
		// 0.
		uint8_t st = bus_space_read_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0);
		if ((st & IDEDMA_CTL_INTR) == 0 || (st & IDEDMA_CTL_ACT) != 0)
			continue;
		if (wdcintr(chp) == 0) {
			printf("%s:%d: bogus intr\n", sc->sc_wdcdev.sc_atac.atac_dev.dv_xname, i);
			// Nobody claimed the interrupt. Writing the status back clears its interrupt bit,
			// which is cleared by writing a one; otherwise the bit would stay set for the next
			// pass.
			bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, st);
		} else {
			rv = 1;
		}
	}
	return rv;
}

} // namespace

struct cfattach hptide_ca = {"hptide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    hptide_match, hptide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
