// The Cypress 82C693's IDE functions: function 1 serves the primary compatibility channel,
// function 2 the secondary, each as one channel of its own controller. DMA timing goes
// through the chip's companion registers.
#include "dev/pci/cy82c693var.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Drives one IDE channel per PCI function. cypide_attach hands the matching product entry to
// pciide_common_attach, and that entry names cy693_chip_map as its map routine. The map step
// settles DMA support before it fills in the capabilities, then builds the single channel by hand
// and attaches it. Mode setting comes later through atac_set_modes: cy693_setup_channel packs the
// PIO timings into configuration space and sends the DMA mode through the shared cy82c693 handle,
// relying on sc_cy_handle and sc_cy_compatchan as the map step stored them.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_CONTAQ = 0x1080;
constexpr uint16_t PCI_PRODUCT_CONTAQ_82C693 = 0xc693;
constexpr int CY_CMD_CTRL = 0x4c;	/* the timing word of both drives */
constexpr int CY_DMA_IDX_PRIMARY = 0x30;	/* companion register of the primary channel */
constexpr int PCIIDE_DEBUG_PROBE = 0x10;

/* PIO pulse and recovery, modes 0-4. */
constexpr uint32_t cy_pio_pulse[] = {9, 4, 3, 2, 2};
// Indexed by PIO mode together with cy_pio_pulse, so the two tables must keep the same length;
// cy693_setup_channel caps the mode at 4 before using them.
constexpr uint32_t cy_pio_rec[] = {9, 7, 4, 2, 0};

void cy693_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void cy693_setup_channel(struct ata_channel *chp);

const struct pciide_product_desc pciide_cypress_products[] = {
	{PCI_PRODUCT_CONTAQ_82C693, IDE_16BIT_IOSPACE, "Cypress 82C693 IDE Controller",
	    cy693_chip_map},
	{0, 0, nullptr, nullptr},
};

int
cypide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_CONTAQ &&
	    PCI_CLASS(pa->pa_class) == PCI_CLASS_MASS_STORAGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE &&
	    pciide_lookup_product(pa->pa_id, pciide_cypress_products) != nullptr)
		return 2;
	return 0;
}

void
cypide_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_cypress_products));
}

void
cy693_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	pcireg_t interface = PCI_INTERFACE(pa->pa_class);
	const char *name = atac->atac_dev.dv_xname;

	if (!pciide_chipen(sc, pa))
		return;
	/* Each function has one channel; its place in compatibility mode is the function's. */
	if (pa->pa_function == 1) {
		sc->sc_cy_compatchan = 0;
	} else if (pa->pa_function == 2) {
		sc->sc_cy_compatchan = 1;
	} else {
		aprint_error("%s: unexpected PCI function %d\n", name, pa->pa_function);
		return;
	}
	if (interface & PCIIDE_INTERFACE_BUS_MASTER_DMA) {
		aprint_normal("%s: bus-master DMA support present", name);
		pciide_mapreg_dma(sc, pa);
	} else {
		aprint_normal("%s: hardware does not support DMA", name);
		sc->sc_dma_ok = 0;
	}
	aprint_normal("\n");

	// Both functions get the same handle, since cy82c693_init maps the ports once and returns that
	// mapping afterwards. Without it the DMA mode cannot be programmed, so DMA goes off, and this
	// must happen before the capabilities below are computed.
	sc->sc_cy_handle = cy82c693_init(pa->pa_iot);
	if (sc->sc_cy_handle == nullptr) {
		aprint_error("%s: unable to map hyperCache control registers\n", name);
		sc->sc_dma_ok = 0;
	}

	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_set_modes = cy693_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 1;
	wdc_allocate_regs(&sc->sc_wdcdev);

	/* The one channel is this controller's channel 0, "primary". */
	struct pciide_channel *cp = &sc->pciide_channels[0];
	// Index 0 is used on function 2 as well; only sc_cy_compatchan, 1 there, still tells the
	// secondary channel apart for the compatibility mapping and the DMA companion register.
	sc->wdc_chanarray[0] = &cp->ata_channel;
	cp->name = "primary";
	cp->ata_channel.ch_channel = 0;
	cp->ata_channel.ch_atac = atac;
	cp->ata_channel.ch_queue = static_cast<struct ata_xfer_queue *>(malloc(
	    sizeof(struct ata_xfer_queue), M_DEVBUF, M_NOSLEEP));
	if (cp->ata_channel.ch_queue == nullptr) {
		aprint_error("%s primary channel: can't allocate memory for command queue", name);
		return;
	}
	aprint_normal("%s: primary channel %s to ", name,
	    (interface & PCIIDE_INTERFACE_SETTABLE(0)) ? "configured" : "wired");
	bus_size_t cmdsize, ctlsize;
	if (interface & PCIIDE_INTERFACE_PCI(0)) {
		aprint_normal("native-PCI mode\n");
		pciide_mapregs_native(pa, cp, &cmdsize, &ctlsize, pciide_pci_intr);
	} else {
		aprint_normal("compatibility mode\n");
		pciide_mapregs_compat(pa, cp, sc->sc_cy_compatchan, &cmdsize, &ctlsize);
		// The mapping call may just have disabled the channel, in which case no interrupt is
		// wanted.
		if ((cp->ata_channel.ch_flags & ATACH_DISABLED) == 0)
			pciide_map_compat_intr(pa, cp, sc->sc_cy_compatchan);
	}
	wdcattach(&cp->ata_channel);
}

void
cy693_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	// Starting from the current word keeps the half of an absent drive unchanged when the word is
	// written back.
	uint32_t cy_cmd_ctrl = pci_conf_read(sc->sc_pc, sc->sc_tag, CY_CMD_CTRL);
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("cy693_chip_map: old timings reg 0x%x\n", cy_cmd_ctrl);
	pciide_channel_dma_setup(cp);

	/* Both drives of the channel run the DMA mode of the slower one. */
	int dma_mode = -1;
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		if (drvp->drive_flags & DRIVE_DMA) {
			// With drives at DMA modes 2 and 1, dma_mode goes from -1 to 2 and then to 1. A drive
			// without DRIVE_DMA has no say.
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
			if (dma_mode == -1 || dma_mode > drvp->DMA_mode)
				dma_mode = drvp->DMA_mode;
		}
		uint32_t pio = drvp->PIO_mode <= 4 ? drvp->PIO_mode : 4;
		// The same pulse and recovery byte fills both halves of the 16-bit value: PIO 3 gives
		// 0x2222, PIO 4 gives 0x2020. Drive 1 uses the upper 16 bits of the register.
		uint32_t t = cy_pio_pulse[pio] << 12 | cy_pio_rec[pio] << 8 | cy_pio_pulse[pio] << 4 |
		    cy_pio_rec[pio];
		cy_cmd_ctrl = (cy_cmd_ctrl & ~(0xffffu << (16 * drive))) | t << (16 * drive);
	}
	pci_conf_write(sc->sc_pc, sc->sc_tag, CY_CMD_CTRL, cy_cmd_ctrl);
	if (dma_mode < 0)
		dma_mode = 0;
	chp->ch_drive[0].DMA_mode = (uint8_t)dma_mode;
	chp->ch_drive[1].DMA_mode = (uint8_t)dma_mode;
	// Compatibility channel 0 writes register 0x30 and channel 1 writes 0x31.
	if (sc->sc_cy_handle != nullptr)
		cy82c693_write(sc->sc_cy_handle, CY_DMA_IDX_PRIMARY + sc->sc_cy_compatchan,
		    (uint8_t)dma_mode);
	if (sc->sc_dma_ok)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("cy693_chip_map: new timings reg 0x%x\n", cy_cmd_ctrl);
}

} // namespace

struct cfattach cypide_ca = {"cypide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    cypide_match, cypide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
