// The Symphony Labs 82C105 and the Winbond W83C553F's IDE function (the same core). Each
// drive has an on/off time word; bus-master DMA does not work behind the early 83c553
// ISA bridges.
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches the Symphony and Winbond IDE functions to the shared pciide code and sets a timing word
// for each drive. The vendor picks a product table, and both tables lead to the same chip-map
// routine. That routine first looks for an ISA bridge that rules out DMA, then declares the
// capabilities and maps the enabled channels. The set-up routine, called later through
// atac_set_modes, settles each drive on DMA or PIO and writes the matching on and off times.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_SYMPHONY = 0x10ad;
constexpr uint16_t PCI_VENDOR_WINBOND = 0x1050;
constexpr uint16_t PCI_PRODUCT_WINBOND_W83C553F_0 = 0x0565;	/* the ISA bridge */
constexpr int SYMPH_IDECSR = 0x40;
constexpr uint32_t IDECR_P0EN = 1u << 0;
constexpr uint32_t IDECR_P1EN = 1u << 4;
// Channel 0 uses 0x44 and 0x48 for its drives, channel 1 uses 0x4c and 0x50.
constexpr int SYMPH_TIM(int channel, int drive) { return (channel == 0 ? 0x44 : 0x4c) + 4 * drive; }
constexpr uint32_t PxDx_MASK = 0x1fff;	/* on time 8-12, off time 0-7 */

struct sl_timing {
	uint8_t on, off;
};
// Entries are indexed by mode. PIO 0 becomes 5 << 8 | 0xd = 0x50d, while PIO 4 and DMA 2 both
// become 0x200.
constexpr sl_timing sl82c105_pio[] = {{5, 0xd}, {4, 7}, {3, 4}, {2, 2}, {2, 0}};
constexpr sl_timing sl82c105_dma[] = {{7, 7}, {2, 1}, {2, 0}};

void sl82c105_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void sl82c105_setup_channel(struct ata_channel *chp);

const struct pciide_product_desc pciide_symphony_products[] = {
	{0x0105, 0, "Symphony Labs 82C105 IDE controller", sl82c105_chip_map},
	{0, 0, nullptr, nullptr},
};

const struct pciide_product_desc pciide_winbond_products[] = {
	{0x0105, 0, "Winbond W83C553F IDE controller", sl82c105_chip_map},
	{0, 0, nullptr, nullptr},
};

// The vendor must be examined first, because both vendors use product id 0x0105 and the tables
// differ only in the printed name.
const struct pciide_product_desc *
slide_lookup(uint32_t id)
{
	switch (PCI_VENDOR(id)) {
	case PCI_VENDOR_SYMPHONY:
		return pciide_lookup_product(id, pciide_symphony_products);
	case PCI_VENDOR_WINBOND:
		return pciide_lookup_product(id, pciide_winbond_products);
	}
	return nullptr;
}

int
slide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	return slide_lookup(pa->pa_id) != nullptr ? 2 : 0;
}

void
slide_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	const struct pciide_product_desc *pp = slide_lookup(pa->pa_id);
	// Match accepted this id through the same lookup, so a null row here means the two steps
	// disagree.
	if (pp == nullptr)
		panic("slide_attach");
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa, pp);
}

// Callback for pci_find_device. The revision that matters belongs to the ISA bridge, a separate
// PCI function, so it cannot be read from the IDE function being attached.
int
sl82c105_dma_revcheck(struct pci_attach_info *pa)
{
	return PCI_VENDOR(pa->pa_id) == PCI_VENDOR_WINBOND &&
	    PCI_PRODUCT(pa->pa_id) == PCI_PRODUCT_WINBOND_W83C553F_0 &&
	    PCI_REVISION(pa->pa_class) <= 0x05;
}

void
sl82c105_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;

	if (!pciide_chipen(sc, pa))
		return;
	aprint_normal("%s: bus-master DMA support present", name);
	if (pci_find_device(nullptr, sl82c105_dma_revcheck)) {
		aprint_normal(" but disabled due to 83c553 rev. <= 0x05");
		// The DMA registers are not mapped on this path, and the zero keeps ATAC_CAP_DMA out of
		// the capabilities below.
		sc->sc_dma_ok = 0;
	} else {
		pciide_mapreg_dma(sc, pa);
	}
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	atac->atac_pio_cap = 4;
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA;
		atac->atac_dma_cap = 2;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_set_modes = sl82c105_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	wdc_allocate_regs(&sc->sc_wdcdev);

	pcireg_t idecr = pci_conf_read(sc->sc_pc, sc->sc_tag, SYMPH_IDECSR);
	pcireg_t interface = PCI_INTERFACE(pa->pa_class);
	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		// Bit 0 enables channel 0 and bit 4 channel 1. A disabled channel is flagged and left
		// unmapped.
		if ((idecr & (channel == 0 ? IDECR_P0EN : IDECR_P1EN)) == 0) {
			aprint_normal("%s: %s channel ignored (disabled)\n", name, cp->name);
			cp->ata_channel.ch_flags |= ATACH_DISABLED;
			continue;
		}
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
	}
}

// A drive has a single word for its timing, so it is programmed for either DMA or PIO. DMA is kept
// only when both modes are fast enough, and the flags are corrected to agree with the choice.
void
sl82c105_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	int channel = chp->ch_channel;

	pciide_channel_dma_setup(cp);
	for (int drive = 0; drive < 2; drive++) {
		int reg = SYMPH_TIM(channel, drive);
		// Only the 13 timing bits are cleared; the rest of the register goes back as read. An
		// absent drive therefore ends with zero on and off times.
		pcireg_t val = pci_conf_read(sc->sc_pc, sc->sc_tag, reg) & ~PxDx_MASK;
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if (drvp->drive_flags & DRIVE) {
			if (drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA)) {
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_UDMA;	/* no Ultra-DMA here */
				// DMA needs at least PIO 3, and DMA_mode may not exceed PIO_mode - 2. PIO 3 with
				// DMA 2 is lowered to DMA 1, while PIO 4 with DMA 2 stays. As PIO_mode is at least
				// 3 in the else branch, the subtraction never gives less than 1.
				if (drvp->PIO_mode <= 2) {
					drvp->drive_flags &= ~DRIVE_DMA;
				} else {
					if (drvp->PIO_mode < drvp->DMA_mode + 2)
						drvp->DMA_mode = (uint8_t)(drvp->PIO_mode - 2);
					// Reached with zero only if the drive came in with DMA mode 0; such a drive
					// runs on PIO timing.
					if (drvp->DMA_mode == 0)
						drvp->drive_flags &= ~DRIVE_DMA;
				}
			}
			// Reads the flags after the corrections above, so a drive that lost DMA gets its PIO
			// entry.
			sl_timing t = (drvp->drive_flags & DRIVE_DMA) ?
			    pciide_mode_at(sl82c105_dma, drvp->DMA_mode) :
			    pciide_mode_at(sl82c105_pio, drvp->PIO_mode);
			val |= (pcireg_t)t.on << 8 | t.off;
		}
		pci_conf_write(sc->sc_pc, sc->sc_tag, reg, val);
	}
}

} // namespace

struct cfattach slide_ca = {"slide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    slide_match, slide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
