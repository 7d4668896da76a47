// The IDE functions of VIA, AMD and NVIDIA south bridges, and their serial-ATA functions.
// The parallel chips keep one pulse/recovery byte and one Ultra-DMA byte per drive in
// two configuration words; VIA's own chips tell their Ultra-DMA generation only through
// the ISA bridge next to them.
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches VIA, AMD and NVIDIA IDE functions to the shared pciide code and programs their drive
// timings. The vendor selects a product table, and the row found there selects the parallel or the
// serial chip-map routine. The parallel routine sets the vendor's register base and Ultra-DMA
// limit, which for VIA comes from a search for the ISA bridge, and then maps the enabled channels.
// The channel set-up routine runs later through atac_set_modes and depends on both values. Both
// channels share the same two timing words, so it replaces only its own half of each.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_VIATECH = 0x1106;
constexpr uint16_t PCI_VENDOR_AMD = 0x1022;
constexpr uint16_t PCI_VENDOR_NVIDIA = 0x10de;
constexpr int PCIIDE_DEBUG_PROBE = 0x10;

/* Offsets from the vendor's register base. */
constexpr int APO_IDECONF(const struct pciide_softc *sc) { return sc->sc_apo_regbase; }
constexpr int APO_CTLMISC = 0x44;
// With base 0x40 the timing word is at 0x48 and the Ultra-DMA word at 0x50; with NVIDIA's base
// 0x50 they are at 0x58 and 0x60.
constexpr int APO_DATATIM(const struct pciide_softc *sc) { return sc->sc_apo_regbase + 0x08; }
constexpr int APO_UDMA(const struct pciide_softc *sc) { return sc->sc_apo_regbase + 0x10; }
// The order is reversed: channel 0 is bit 1 and channel 1 is bit 0.
constexpr uint32_t APO_IDECONF_EN(int channel) { return 1u << (1 - channel); }
// Drives are laid out from the top byte down: channel 0 has shifts 24 and 16, channel 1 has 8 and
// 0.
constexpr int apo_shift(int channel, int drive) { return 24 - 16 * channel - 8 * drive; }
// Covers both drive bytes of a channel: 0xffff0000 for channel 0 and 0x0000ffff for channel 1.
constexpr uint32_t APO_CHANNEL_MASK(int channel) { return 0xffffu << (16 * (1 - channel)); }
constexpr uint32_t APO_UDMA_EN = 0xc0;	/* enable and method */
// One bit for the whole channel, located in drive 1's byte: bit 19 for channel 0 and bit 3 for
// channel 1. It is set even if drive 0 is the only Ultra-DMA drive.
constexpr uint32_t APO_UDMA_CLK66(int channel) { return 0x08u << (16 * (1 - channel)); }

// The set code goes into the high four bits of a drive's byte and the recovery code into the low
// four: mode 0 gives 0xa8, mode 3 gives 0x22 and mode 4 gives 0x20.
constexpr uint8_t apollo_pio_set[] = {0x0a, 0x0a, 0x0a, 0x02, 0x02};
constexpr uint8_t apollo_pio_rec[] = {0x08, 0x08, 0x08, 0x02, 0x00};
// The same mode has a different code on each VIA generation: mode 4 is 2 in this table, 1 in the
// next and 0 in the one after. The table must therefore follow the chip's limit, not the drive's
// mode.
constexpr uint8_t apollo_udma133_tim[] = {7, 7, 6, 4, 2, 1, 0};
constexpr uint8_t apollo_udma100_tim[] = {7, 7, 4, 2, 1, 0};
constexpr uint8_t apollo_udma66_tim[] = {3, 3, 2, 1, 0};
constexpr uint8_t apollo_udma33_tim[] = {3, 2, 0};
// These codes do not fall steadily as the VIA ones do: they go down to 0 at mode 2 and start again
// at 4 for mode 3.
constexpr uint8_t amd7x6_udma_tim[] = {2, 1, 0, 4, 5, 6, 7};

void via_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void via_sata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void via_setup_channel(struct ata_channel *chp);

const struct pciide_product_desc pciide_amd_products[] = {
	{0x7409, 0, "Advanced Micro Devices AMD756 IDE Controller", via_chip_map},
	{0x7411, 0, "Advanced Micro Devices AMD766 IDE Controller", via_chip_map},
	{0x7441, 0, "Advanced Micro Devices AMD768 IDE Controller", via_chip_map},
	{0x7469, 0, "Advanced Micro Devices AMD8111 IDE Controller", via_chip_map},
	{0, 0, nullptr, nullptr},
};

const struct pciide_product_desc pciide_nvidia_products[] = {
	{0x01bc, 0, "NVIDIA nForce IDE Controller", via_chip_map},
	{0x0065, 0, "NVIDIA nForce2 IDE Controller", via_chip_map},
	{0x0085, 0, "NVIDIA nForce2 Ultra 400 IDE Controller", via_chip_map},
	{0x008e, 0, "NVIDIA nForce2 Ultra 400 Serial ATA Controller", via_sata_chip_map},
	{0x00d5, 0, "NVIDIA nForce3 IDE Controller", via_chip_map},
	{0x00e5, 0, "NVIDIA nForce3 250 IDE Controller", via_chip_map},
	{0x00e3, 0, "NVIDIA nForce3 250 Serial ATA Controller", via_sata_chip_map},
	{0x0053, 0, "NVIDIA nForce4 IDE Controller", via_chip_map},
	{0x0054, 0, "NVIDIA nForce4 Serial ATA Controller", via_sata_chip_map},
	{0x0055, 0, "NVIDIA nForce4 Serial ATA Controller", via_sata_chip_map},
	{0, 0, nullptr, nullptr},
};

// The first two rows have no name because via_identify prints one once it has found the ISA
// bridge.
const struct pciide_product_desc pciide_via_products[] = {
	{0x1571, 0, nullptr, via_chip_map},
	{0x0571, 0, nullptr, via_chip_map},
	{0x3249, 0, "VIA Technologies VT6421 Serial RAID Controller", via_sata_chip_map},
	{0x3149, 0, "VIA Technologies VT8237 SATA Controller", via_sata_chip_map},
	{0, 0, nullptr, nullptr},
};

// Product ids are unique only within a vendor, so each vendor has its own table. Any other vendor
// gives null, which match reports as 0.
const struct pciide_product_desc *
viaide_lookup(uint32_t id)
{
	switch (PCI_VENDOR(id)) {
	case PCI_VENDOR_NVIDIA:
		return pciide_lookup_product(id, pciide_nvidia_products);
	case PCI_VENDOR_AMD:
		return pciide_lookup_product(id, pciide_amd_products);
	case PCI_VENDOR_VIATECH:
		return pciide_lookup_product(id, pciide_via_products);
	}
	return nullptr;
}

int
viaide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	return viaide_lookup(pa->pa_id) != nullptr ? 2 : 0;
}

void
viaide_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	const struct pciide_product_desc *pp = viaide_lookup(pa->pa_id);
	// The same lookup succeeded in match, so a null row here means the two steps disagree.
	if (pp == nullptr)
		panic("viaide_attach");
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa, pp);
}

// Callback for pci_find_device. It accepts any VIA ISA bridge and leaves telling the models apart
// to via_identify.
int
via_pcib_match(struct pci_attach_info *pa)
{
	return PCI_CLASS(pa->pa_class) == PCI_CLASS_BRIDGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_BRIDGE_ISA &&
	    PCI_VENDOR(pa->pa_id) == PCI_VENDOR_VIATECH;
}

/* The VIA chip's generation by its ISA bridge: printed text and Ultra-DMA maximum. */
int
via_identify(const char *name)
{
	struct pci_attach_info pcib_pa;
	// On success pcib_pa describes the bridge, and its id and class are used below in place of the
	// IDE function's own. A result of 0 makes via_chip_map leave out Ultra-DMA, so an unknown chip
	// still works with PIO and multiword DMA.
	if (!pci_find_device(&pcib_pa, via_pcib_match)) {
		aprint_normal("unknown VIA ATA controller\n");
		return 0;
	}
	unsigned rev = PCI_REVISION(pcib_pa.pa_class);
	aprint_normal("%s: VIA Technologies ", name);
	switch (PCI_PRODUCT(pcib_pa.pa_id)) {
	case 0x0586:
		aprint_normal("VT82C586 (Apollo VP) ");
		// For some bridges the id is not enough and the revision splits the generations: 0x0586
		// has Ultra-DMA from revision 2, 0x0596 reaches mode 4 above 0x11, and 0x0686 reaches mode
		// 5 from 0x40.
		if (rev < 2) {
			aprint_normal("controller\n");
			return 0;
		}
		aprint_normal("ATA33 controller\n");
		return 2;
	case 0x0596:
		aprint_normal("VT82C596A (Apollo Pro) ");
		if (rev > 0x11) {
			aprint_normal("ATA66 controller\n");
			return 4;
		}
		aprint_normal("ATA33 controller\n");
		return 2;
	case 0x0686:
		aprint_normal("VT82C686A (Apollo KX133) ");
		if (rev >= 0x40) {
			aprint_normal("ATA100 controller\n");
			return 5;
		}
		aprint_normal("ATA66 controller\n");
		return 4;
	case 0x3074:
		aprint_normal("VT8233 ATA100 controller\n");
		return 5;
	case 0x3147:
		aprint_normal("VT8233A ATA133 controller\n");
		return 6;
	case 0x3177:
		aprint_normal("VT8235 ATA133 controller\n");
		return 6;
	case 0x3227:
		aprint_normal("VT8237 ATA133 controller\n");
		return 6;
	case 0x8231:
		aprint_normal("VT8231 ATA100 controller\n");
		return 5;
	}
	aprint_normal("unknown VIA ATA controller\n");
	return 0;
}

void
via_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;

	if (!pciide_chipen(sc, pa))
		return;
	pcireg_t interface = PCI_INTERFACE(pa->pa_class);
	unsigned product = PCI_PRODUCT(pa->pa_id);
	switch (PCI_VENDOR(pa->pa_id)) {
	case PCI_VENDOR_AMD:
		// The two ids named first get mode 5 and 0x7469 gets mode 6. The remaining table row,
		// 0x7409, falls through to mode 4, as would any row added later.
		atac->atac_udma_cap = (product == 0x7411 || product == 0x7441) ? 5
		    : product == 0x7469 ? 6 : 4;
		sc->sc_apo_regbase = 0x40;
		break;
	case PCI_VENDOR_NVIDIA:
		// There is no default case, so a parallel row added to pciide_nvidia_products needs its
		// limit added here as well.
		switch (product) {
		case 0x0053:
		case 0x0065:
		case 0x0085:
		case 0x00d5:
		case 0x00e5:
			atac->atac_udma_cap = 6;
			break;
		case 0x01bc:
			atac->atac_udma_cap = 5;
			break;
		}
		sc->sc_apo_regbase = 0x50;
		break;
	case PCI_VENDOR_VIATECH:
		// The base must be stored before any APO_ register is read, since those offsets are
		// computed from it.
		sc->sc_apo_regbase = 0x40;
		atac->atac_udma_cap = (uint8_t)via_identify(name);
		break;
	default:
		panic("via_chip_map: unknown vendor");
	}

	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
		// A limit of 0, as via_identify returns for chips without Ultra-DMA, keeps the capability
		// off even when bus-master DMA works.
		if (atac->atac_udma_cap > 0)
			atac->atac_cap |= ATAC_CAP_UDMA;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_set_modes = via_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	wdc_allocate_regs(&sc->sc_wdcdev);

	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("via_chip_map: old APO_IDECONF=0x%x, APO_CTLMISC=0x%x, APO_DATATIM=0x%x, "
		    "APO_UDMA=0x%x\n", pci_conf_read(sc->sc_pc, sc->sc_tag, APO_IDECONF(sc)),
		    pci_conf_read(sc->sc_pc, sc->sc_tag, APO_CTLMISC),
		    pci_conf_read(sc->sc_pc, sc->sc_tag, APO_DATATIM(sc)),
		    pci_conf_read(sc->sc_pc, sc->sc_tag, APO_UDMA(sc)));

	pcireg_t ideconf = pci_conf_read(sc->sc_pc, sc->sc_tag, APO_IDECONF(sc));
	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		// The enable bits come from the chip's configuration word. A disabled channel is flagged
		// and left unmapped, and the loop continues.
		if ((ideconf & APO_IDECONF_EN(channel)) == 0) {
			aprint_normal("%s: %s channel ignored (disabled)\n", name, cp->name);
			cp->ata_channel.ch_flags |= ATACH_DISABLED;
			continue;
		}
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
	}
}

/* The Ultra-DMA cycle code of a mode, by vendor and the chip's maximum mode. */
uint8_t
via_udma_code(struct pciide_softc *sc, unsigned int mode)
{
	// AMD and NVIDIA chips share one code table whatever their limit; only VIA's codes vary with
	// it.
	if (PCI_VENDOR(sc->sc_pci_id) != PCI_VENDOR_VIATECH)
		return pciide_mode_at(amd7x6_udma_tim, mode);
	switch (sc->sc_wdcdev.sc_atac.atac_udma_cap) {
	case 6:
		return pciide_mode_at(apollo_udma133_tim, mode);
	case 5:
		return pciide_mode_at(apollo_udma100_tim, mode);
	case 4:
		return pciide_mode_at(apollo_udma66_tim, mode);
	}
	// Serves a limit of 2. A limit of 0 does not get here, because via_setup_channel asks for a
	// code only when ATAC_CAP_UDMA is set.
	return pciide_mode_at(apollo_udma33_tim, mode);
}

// For VIA with limit 6, channel 0, drive 1 at Ultra-DMA 5 and PIO 4 has shift 16: the Ultra-DMA
// byte is 0xc0 | 1 = 0xc1, adding 0x00c10000, and the timing byte 0x20 adds 0x00200000.
void
via_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;
	int channel = chp->ch_channel;
	bool via = PCI_VENDOR(sc->sc_pci_id) == PCI_VENDOR_VIATECH;

	// The attach arguments are no longer at hand here, so the revision is read again from the
	// device. It matters only for the 0x7409 test below.
	unsigned rev = PCI_REVISION(pci_conf_read(sc->sc_pc, sc->sc_tag, PCI_CLASS_REG));
	pcireg_t datatim = pci_conf_read(sc->sc_pc, sc->sc_tag, APO_DATATIM(sc));
	pcireg_t udma = pci_conf_read(sc->sc_pc, sc->sc_tag, APO_UDMA(sc));
	// Clears this channel's half and keeps the other channel's timings. Bytes of absent drives
	// stay zero, and so does the Ultra-DMA byte of a drive that does not use it, which leaves its
	// enable bits off.
	datatim &= ~APO_CHANNEL_MASK(channel);
	udma &= ~APO_CHANNEL_MASK(channel);

	pciide_channel_dma_setup(cp);
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		int shift = apo_shift(channel, drive);
		unsigned int mode;
		if (drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA)) {
			if ((atac->atac_cap & ATAC_CAP_UDMA) && (drvp->drive_flags & DRIVE_UDMA)) {
				{
					SplGuard s(splbio());
					drvp->drive_flags &= ~DRIVE_DMA;
				}
				udma |= (APO_UDMA_EN | via_udma_code(sc, drvp->UDMA_mode)) << shift;
				if (via && atac->atac_udma_cap == 4)
					udma |= APO_UDMA_CLK66(channel);
				// Ultra-DMA has its own byte, so the pulse and recovery byte can follow the PIO
				// mode without being held back by a DMA mode.
				mode = drvp->PIO_mode;
				idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
			} else {
				{
					SplGuard s(splbio());
					drvp->drive_flags &= ~DRIVE_UDMA;
				}
				// On this chip below revision 4 the drive is taken back to PIO: its DMA flag is
				// cleared and no bit is set in idedma_ctl.
				if (PCI_VENDOR(sc->sc_pci_id) == PCI_VENDOR_AMD &&
				    PCI_PRODUCT(sc->sc_pci_id) == 0x7409 && rev < 4) {
					printf("%s:%d:%d: multi-word DMA disabled due to chip revision\n", name,
					    channel, drive);
					{
						SplGuard s(splbio());
						drvp->drive_flags &= ~DRIVE_DMA;
					}
					mode = drvp->PIO_mode;
				} else {
					// PIO and multiword DMA share one timing byte, so the slower of the two rules,
					// with DMA mode n counted as PIO n + 2. PIO 4 with DMA 1 gives min(4, 3) = 3,
					// stored below as PIO 3 and DMA 1.
					mode = drvp->PIO_mode < drvp->DMA_mode + 2u ? drvp->PIO_mode
					    : drvp->DMA_mode + 2u;
					idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
				}
			}
		} else {
			mode = drvp->PIO_mode;
		}
		// Writes the mode actually programmed back to the drive record. PIO 4 with DMA 0 gives 2,
		// which ends as mode 0 for both.
		if (mode >= 3) {
			drvp->PIO_mode = (uint8_t)mode;
			drvp->DMA_mode = (uint8_t)(mode - 2);
		} else {
			/* PIO modes 1 and 2 run with mode-0 timing. */
			drvp->PIO_mode = 0;
			drvp->DMA_mode = 0;
			mode = 0;
		}
		datatim |= (uint32_t)(pciide_mode_at(apollo_pio_set, mode) << 4 |
		    pciide_mode_at(apollo_pio_rec, mode)) << shift;
	}
	// Collected over both drives because they share the bus-master control register; it is left
	// alone when neither uses DMA.
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
	// Each word is written once, after both drives have been merged into it.
	pci_conf_write(sc->sc_pc, sc->sc_tag, APO_DATATIM(sc), datatim);
	pci_conf_write(sc->sc_pc, sc->sc_tag, APO_UDMA(sc), udma);
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("via_chip_map: APO_DATATIM=0x%x, APO_UDMA=0x%x\n",
		    pci_conf_read(sc->sc_pc, sc->sc_tag, APO_DATATIM(sc)),
		    pci_conf_read(sc->sc_pc, sc->sc_tag, APO_UDMA(sc)));
}

// The serial functions need no timing set-up from this driver, so everything is left to the shared
// SATA mapping.
void
via_sata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	pciide_sata_chip_map(sc, pa, "via_sata_chip_map");
}

} // namespace

// The size is that of the full pciide_softc, since attach casts the device it is given to that
// type.
struct cfattach viaide_ca = {"viaide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    viaide_match, viaide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
