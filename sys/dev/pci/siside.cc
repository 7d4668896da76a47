// The SiS IDE functions and the SiS 180 serial-ATA function. The IDE function does not
// say which generation it is: the host bridge next to it does, and that decides the
// timing layout (one word per channel for the older types, one word per drive for the
// 96x south bridges).
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches SiS parallel and serial IDE functions to the shared pciide code and programs their
// drive timings. Match and attach look the function up in one product table, whose row names the
// routine that maps the chip. For the parallel function, that routine searches the PCI bus for a
// known host bridge, turns the bridge's row into a chip type and an Ultra-DMA limit, and picks one
// of two channel set-up routines by that type. The set-up routines are reached later through
// atac_set_modes and read the stored chip type and capabilities, so these must be settled first.
// The serial function goes straight to the shared SATA mapping.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_SIS = 0x1039;
constexpr uint16_t PCI_PRODUCT_SIS_5513 = 0x5513;
constexpr uint16_t PCI_PRODUCT_SIS_5518 = 0x5518;
constexpr uint16_t PCI_PRODUCT_SIS_180 = 0x0180;
constexpr uint16_t PCI_PRODUCT_SIS_0008 = 0x0008;	/* the south bridge's ISA function */
constexpr int PCIIDE_DEBUG_PROBE = 0x10;

// Channel 0 is at 0x40 and channel 1 at 0x44. Drive 0 uses the low 16 bits of the word and drive 1
// the high 16.
constexpr int SIS_TIM(int channel) { return 0x40 + 4 * channel; }
constexpr int SIS_CTRL0 = 0x48;		/* bits 17/18 channel enables, bit 4 + channel 40-wire */
// Both enable bits fall in byte 0x4a of the 32-bit word, apart from the cable bits, which are read
// as byte 0x48.
constexpr uint32_t SIS_CTRL0_CHAN_EN(int channel) { return 1u << (17 + channel); }
constexpr int SIS_REG_CBL = 0x48;	/* byte */
constexpr int SIS_MISC = 0x54;		/* bit 31 cleared for the new types, bit 30 register set */
constexpr int SIS96x_REG_CBL(int channel) { return 0x51 + 2 * channel; }	/* bit 7 */
// Channel 1, drive 1 is at 0x40 + 8 + 4 = 0x4c, or at 0x7c when the alternate register set is in
// use.
constexpr int SIS96x_TIM(bool alt, int channel, int drive)
{
	return (alt ? 0x70 : 0x40) + 8 * channel + 4 * drive;
}

/* IDE types: the timing layout and set-up. */
constexpr int SIS_TYPE_NOUDMA = 0;
constexpr int SIS_TYPE_66 = 1;
constexpr int SIS_TYPE_100OLD = 2;
constexpr int SIS_TYPE_100NEW = 3;
constexpr int SIS_TYPE_133OLD = 4;
constexpr int SIS_TYPE_133NEW = 5;
// Used only in the bridge table. sis_chip_map swaps it for a type that depends on the south
// bridge, so the set-up code has no case for it.
constexpr int SIS_TYPE_SOUTH = 6;

// A row applies from revision rev upward. Its udma_mode becomes the controller's Ultra-DMA limit,
// and type leads to the register layout.
struct sis_hostbr_type {
	uint16_t id;
	uint8_t rev;
	uint8_t udma_mode;
	const char *name;
	uint8_t type;
};

// Rows that share an id must stand in rising order of rev, because the lookup keeps the last one
// that fits. Bridge 0x0630 at revision 0x30 fits both of its rows and ends as 630S with mode 5; at
// revision 0x2f it fits only the first and gets mode 4.
constexpr sis_hostbr_type sis_hostbr_table[] = {
	{0x0530, 0x00, 4, "530", SIS_TYPE_66},
	{0x0540, 0x00, 4, "540", SIS_TYPE_66},
	{0x0550, 0x00, 4, "550", SIS_TYPE_66},
	{0x0620, 0x00, 4, "620", SIS_TYPE_66},
	{0x0630, 0x00, 4, "630", SIS_TYPE_66},
	{0x0630, 0x30, 5, "630S", SIS_TYPE_100NEW},
	{0x0633, 0x00, 5, "633", SIS_TYPE_100NEW},
	{0x0635, 0x00, 5, "635", SIS_TYPE_100NEW},
	{0x0640, 0x00, 4, "640", SIS_TYPE_SOUTH},
	{0x0645, 0x00, 6, "645", SIS_TYPE_SOUTH},
	{0x0646, 0x00, 6, "645DX", SIS_TYPE_SOUTH},
	{0x0648, 0x00, 6, "648", SIS_TYPE_SOUTH},
	{0x0650, 0x00, 6, "650", SIS_TYPE_SOUTH},
	{0x0651, 0x00, 6, "651", SIS_TYPE_SOUTH},
	{0x0652, 0x00, 6, "652", SIS_TYPE_SOUTH},
	{0x0655, 0x00, 6, "655", SIS_TYPE_SOUTH},
	{0x0658, 0x00, 6, "658", SIS_TYPE_SOUTH},
	{0x0730, 0x00, 5, "730", SIS_TYPE_100OLD},
	{0x0733, 0x00, 5, "733", SIS_TYPE_100NEW},
	{0x0735, 0x00, 5, "735", SIS_TYPE_100NEW},
	{0x0740, 0x00, 5, "740", SIS_TYPE_SOUTH},
	{0x0741, 0x00, 5, "741", SIS_TYPE_SOUTH},
	{0x0745, 0x00, 5, "745", SIS_TYPE_100NEW},
	{0x0746, 0x00, 6, "746", SIS_TYPE_SOUTH},
	{0x0748, 0x00, 6, "748", SIS_TYPE_SOUTH},
	{0x0750, 0x00, 6, "750", SIS_TYPE_SOUTH},
	{0x0751, 0x00, 6, "751", SIS_TYPE_SOUTH},
	{0x0752, 0x00, 6, "752", SIS_TYPE_SOUTH},
	{0x0755, 0x00, 6, "755", SIS_TYPE_SOUTH},
	{0x0962, 0x00, 6, "962", SIS_TYPE_133NEW},
	{0x0963, 0x00, 6, "963", SIS_TYPE_133NEW},
	{0x0964, 0x00, 6, "964", SIS_TYPE_133NEW},
	{0x0965, 0x00, 6, "965", SIS_TYPE_133NEW},
};
static_assert(sizeof(sis_hostbr_table) / sizeof(sis_hostbr_table[0]) == 33);

/* Timing tables, by mode. */
constexpr uint8_t sis_pio_act[] = {12, 6, 4, 3, 3};
// Active and recovery codes are at most 12, so each fits the four-bit field that sis_setup_channel
// shifts it into.
constexpr uint8_t sis_pio_rec[] = {11, 7, 4, 3, 1};
// Four-bit codes, each with its top bit set. A zero field therefore never stands for a programmed
// Ultra-DMA mode.
constexpr uint8_t sis_udma66_tim[] = {15, 13, 11, 10, 9, 8};
// These codes fill a whole byte with bit 7 set, which is why they are shifted by 8 where the
// four-bit codes above are shifted by 12.
constexpr uint8_t sis_udma100new_tim[] = {0x8b, 0x87, 0x85, 0x84, 0x82, 0x81};
constexpr uint8_t sis_udma133old_tim[] = {0x8f, 0x8a, 0x87, 0x85, 0x83, 0x82, 0x81};
constexpr uint32_t sis_pio133new_tim[] = {0x28269008, 0x0c266008, 0x04263008, 0x0c0a3008,
    0x05093008};
// Modes 1 and 2 hold the same words as PIO modes 3 and 4.
constexpr uint32_t sis_dma133new_tim[] = {0x22196008, 0x0c0a3008, 0x05093008};
// These codes stay within the low 12 bits, so they can be ORed with a PIO word and one register
// carries both timings.
constexpr uint32_t sis_udma133new_tim[] = {0x9f4, 0x64a, 0x474, 0x254, 0x234, 0x224, 0x214};

/* The host bridge's row; found during attach, which runs one device at a time. */
const sis_hostbr_type *sis_hostbr_type_match;

void sis_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void sis_sata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void sis_setup_channel(struct ata_channel *chp);
void sis96x_setup_channel(struct ata_channel *chp);

// The names are null because the chip-map routines print their own: the text for the parallel
// function depends on the host bridge, which is not known at lookup time. The zero row ends the
// table.
const struct pciide_product_desc pciide_sis_products[] = {
	{PCI_PRODUCT_SIS_5513, 0, nullptr, sis_chip_map},
	{PCI_PRODUCT_SIS_180, 0, nullptr, sis_sata_chip_map},
	{0, 0, nullptr, nullptr},
};

// Autoconfiguration takes the driver with the highest nonzero result, and zero means no match. The
// vendor is tested first because the table holds product ids alone.
int
siside_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_SIS &&
	    pciide_lookup_product(pa->pa_id, pciide_sis_products) != nullptr)
		return 2;
	return 0;
}

// Repeats the lookup that made the match succeed, since match cannot hand its row over. The softc
// begins with the generic device, which is what makes the cast of self valid.
void
siside_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_sis_products));
}

// Callback for pci_find_device: a nonzero result stops the bus walk, and the row is left in
// sis_hostbr_type_match. Besides host bridges it accepts a 96x south bridge, which has to be
// unmasked before its id can be compared with the table.
int
sis_hostbr_lookup(struct pci_attach_info *pa)
{
	if (PCI_VENDOR(pa->pa_id) != PCI_VENDOR_SIS)
		return 0;
	pcireg_t id = pa->pa_id, class_reg = pa->pa_class;
	if (PCI_PRODUCT(id) == PCI_PRODUCT_SIS_0008) {
		/* Bit 6 of word 0x40 shows the 96x south bridge's own identification. */
		pcireg_t reg = pci_conf_read(pa->pa_pc, pa->pa_tag, 0x40);
		// Setting bit 6 changes what the id register reports, so the id is read again from the
		// device; pa_id still holds the value from before the write.
		pci_conf_write(pa->pa_pc, pa->pa_tag, 0x40, reg | 0x40);
		pcireg_t newid = pci_conf_read(pa->pa_pc, pa->pa_tag, PCI_ID_REG);
		if ((PCI_PRODUCT(newid) & 0xfff0) == 0x0960 || PCI_PRODUCT(newid) == 0x0018) {
			id = newid;
			class_reg = pci_conf_read(pa->pa_pc, pa->pa_tag, PCI_CLASS_REG);
		} else {
			// The device did not turn out to be a 96x, so its register gets back the value it had.
			// For a recognised one the bit stays set.
			pci_conf_write(pa->pa_pc, pa->pa_tag, 0x40, reg);
		}
	}
	bool found = false;
	for (const sis_hostbr_type &t : sis_hostbr_table) {
		if (PCI_PRODUCT(id) == t.id && PCI_REVISION(class_reg) >= t.rev) {
			sis_hostbr_type_match = &t;	/* the last matching row wins */
			found = true;
		}
	}
	return found;
}

// Second bus search, used for bridges marked SIS_TYPE_SOUTH: it succeeds when an ISA function
// 0x0008 of revision 0x10 or higher is present.
int
sis_south_rev_match(struct pci_attach_info *pa)
{
	return PCI_VENDOR(pa->pa_id) == PCI_VENDOR_SIS &&
	    PCI_PRODUCT(pa->pa_id) == PCI_PRODUCT_SIS_0008 && PCI_REVISION(pa->pa_class) > 0x0f;
}

void
sis_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;
	pcireg_t sis_ctr0 = pci_conf_read(sc->sc_pc, sc->sc_tag, SIS_CTRL0);
	unsigned rev = PCI_REVISION(pa->pa_class);

	if (!pciide_chipen(sc, pa))
		return;
	aprint_normal("%s: Silicon Integrated Systems ", name);
	// The pointer outlives one attach, so it is cleared first; otherwise a search that finds
	// nothing would reuse the row of an earlier controller.
	sis_hostbr_type_match = nullptr;
	pci_find_device(nullptr, sis_hostbr_lookup);
	if (sis_hostbr_type_match != nullptr) {
		const sis_hostbr_type *t = sis_hostbr_type_match;
		if (t->type == SIS_TYPE_SOUTH) {
			// Only bit 31 changes. Bit 30 must survive, because sis96x_setup_channel reads it to
			// find the timing registers.
			pci_conf_write(sc->sc_pc, sc->sc_tag, SIS_MISC,
			    pci_conf_read(sc->sc_pc, sc->sc_tag, SIS_MISC) & 0x7fffffffu);
			if (PCI_PRODUCT(pa->pa_id) == PCI_PRODUCT_SIS_5518) {
				aprint_normal("96X UDMA%d", t->udma_mode);
				sc->sc_chip_type = SIS_TYPE_133NEW;
			} else {
				// The host bridge alone does not settle the layout here, so the south bridge's
				// revision does: 0x10 and up gives 133OLD, anything else 100NEW.
				sc->sc_chip_type = pci_find_device(nullptr, sis_south_rev_match) ?
				    SIS_TYPE_133OLD : SIS_TYPE_100NEW;
				aprint_normal("%s", t->name);
			}
		} else {
			sc->sc_chip_type = t->type;
			aprint_normal("%s", t->name);
		}
		atac->atac_udma_cap = t->udma_mode;
	} else {
		aprint_normal("5597/5598");
		// With no known bridge, the IDE function's own revision decides: from 0xd0 on it gets
		// Ultra-DMA up to mode 2 with the 66 layout, below that none.
		if (rev >= 0xd0) {
			atac->atac_udma_cap = 2;
			sc->sc_chip_type = SIS_TYPE_66;
		} else {
			atac->atac_udma_cap = 0;
			sc->sc_chip_type = SIS_TYPE_NOUDMA;
		}
	}
	aprint_normal(" IDE controller (rev. 0x%02x)\n", rev);

	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	// Tested only after pciide_mapreg_dma has run. Without usable DMA registers the controller is
	// offered as PIO only, whatever the chip type.
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
		// Relies on SIS_TYPE_NOUDMA being the lowest type number, so a new type without Ultra-DMA
		// would need its own test.
		if (sc->sc_chip_type > SIS_TYPE_NOUDMA)
			atac->atac_cap |= ATAC_CAP_UDMA;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	// The type picks both the set-up routine and the configuration byte to adjust. Each write is a
	// read-modify-write, so the other bits of the byte keep their values.
	switch (sc->sc_chip_type) {
	case SIS_TYPE_NOUDMA:
	case SIS_TYPE_66:
	case SIS_TYPE_100OLD:
		atac->atac_set_modes = sis_setup_channel;
		pciide_conf_write_1(sc, 0x52, (uint8_t)(pciide_conf_read_1(sc, 0x52) | 0x0d));
		break;
	case SIS_TYPE_100NEW:
	case SIS_TYPE_133OLD:
		atac->atac_set_modes = sis_setup_channel;
		pciide_conf_write_1(sc, 0x49, (uint8_t)(pciide_conf_read_1(sc, 0x49) | 0x01));
		break;
	case SIS_TYPE_133NEW:
		atac->atac_set_modes = sis96x_setup_channel;
		pciide_conf_write_1(sc, 0x50, (uint8_t)(pciide_conf_read_1(sc, 0x50) & ~0x08));
		pciide_conf_write_1(sc, 0x52, (uint8_t)(pciide_conf_read_1(sc, 0x52) & ~0x08));
		break;
	}
	wdc_allocate_regs(&sc->sc_wdcdev);

	pcireg_t interface = PCI_INTERFACE(pa->pa_class);
	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		// Uses the word read at the start of the routine. A channel that is switched off is
		// flagged and never mapped, while the loop goes on to the other one.
		if ((sis_ctr0 & SIS_CTRL0_CHAN_EN(channel)) == 0) {
			aprint_normal("%s: %s channel ignored (disabled)\n", name, cp->name);
			cp->ata_channel.ch_flags |= ATACH_DISABLED;
			continue;
		}
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
	}
}

// Builds the timing word for both drives of a channel and writes it once. With the 66 layout,
// drive 0 at Ultra-DMA 4 and PIO 4 gives 9 << 12 | 3 << 8 | 1 = 0x9301; with the 100NEW layout,
// Ultra-DMA 5 and PIO 4 give 0x81 << 8 | 3 << 4 | 1 = 0x8131. For drive 1 the same value sits 16
// bits higher.
void
sis_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	int channel = chp->ch_channel;

	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("sis_setup_channel: old timings reg for channel %d 0x%x\n", channel,
		    pci_conf_read(sc->sc_pc, sc->sc_tag, SIS_TIM(channel)));
	pciide_channel_dma_setup(cp);
	// Starts from zero rather than from the old register value, so the half belonging to an absent
	// drive is written as zero.
	uint32_t sis_tim = 0;
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		int a = 16 * drive;
		/* A chip without Ultra-DMA has no code field to put the mode in. */
		if ((atac->atac_cap & ATAC_CAP_UDMA) && (drvp->drive_flags & DRIVE_UDMA)) {
			{
				// splbio holds off disk interrupts while the flag word is read, changed and
				// stored.
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_DMA;
			}
			// A set bit (4 for channel 0, 5 for channel 1) means a 40-wire cable, which carries
			// Ultra-DMA only up to mode 2. The lowered mode is stored in the drive record, so the
			// table lookup below uses it.
			if ((pciide_conf_read_1(sc, SIS_REG_CBL) & (1u << (4 + channel))) &&
			    drvp->UDMA_mode > 2)
				drvp->UDMA_mode = 2;
			switch (sc->sc_chip_type) {
			case SIS_TYPE_66:
			case SIS_TYPE_100OLD:
				sis_tim |= (uint32_t)pciide_mode_at(sis_udma66_tim, drvp->UDMA_mode) << (a + 12);
				break;
			case SIS_TYPE_100NEW:
				sis_tim |= (uint32_t)pciide_mode_at(sis_udma100new_tim, drvp->UDMA_mode) <<
				    (a + 8);
				break;
			case SIS_TYPE_133OLD:
				sis_tim |= (uint32_t)pciide_mode_at(sis_udma133old_tim, drvp->UDMA_mode) <<
				    (a + 8);
				break;
			default:
				aprint_error("unknown SiS IDE type %d\n", sc->sc_chip_type);
			}
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			{
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_UDMA;
			}
			// Multiword DMA has no field of its own in this layout: the active and recovery codes
			// below come from PIO_mode alone, so the two modes must be reconciled before that
			// lookup.
			pciide_couple_modes(drvp, true);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
		// Runs for PIO-only drives too. The older layouts keep the active code at bit 8 of the
		// drive's half, the newer ones at bit 4, because their Ultra-DMA code takes the whole
		// upper byte.
		switch (sc->sc_chip_type) {
		case SIS_TYPE_NOUDMA:
		case SIS_TYPE_66:
		case SIS_TYPE_100OLD:
			sis_tim |= (uint32_t)pciide_mode_at(sis_pio_act, drvp->PIO_mode) << (a + 8);
			sis_tim |= (uint32_t)pciide_mode_at(sis_pio_rec, drvp->PIO_mode) << a;
			break;
		case SIS_TYPE_100NEW:
		case SIS_TYPE_133OLD:
			sis_tim |= (uint32_t)pciide_mode_at(sis_pio_act, drvp->PIO_mode) << (a + 4);
			sis_tim |= (uint32_t)pciide_mode_at(sis_pio_rec, drvp->PIO_mode) << a;
			break;
		default:
			aprint_error("unknown SiS IDE type %d\n", sc->sc_chip_type);
		}
	}
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("sis_setup_channel: new timings reg for channel %d 0x%x\n", channel, sis_tim);
	pci_conf_write(sc->sc_pc, sc->sc_tag, SIS_TIM(channel), sis_tim);
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
}

// Handles the layout with a word per drive, so each drive is written inside the loop and the
// register of an absent drive is left alone.
void
sis96x_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	int channel = chp->ch_channel;
	// The register set is chosen by the chip, so it is read on each call instead of being assumed.
	bool alt = (pci_conf_read(sc->sc_pc, sc->sc_tag, SIS_MISC) & (1u << 30)) != 0;

	pciide_channel_dma_setup(cp);
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		int reg = SIS96x_TIM(alt, channel, drive);
		uint32_t tim = 0;
		if (drvp->drive_flags & DRIVE_UDMA) {
			{
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_DMA;
			}
			if ((pciide_conf_read_1(sc, SIS96x_REG_CBL(channel)) & 0x80) && drvp->UDMA_mode > 2)
				drvp->UDMA_mode = 2;
			// Ultra-DMA 5 with PIO 4 gives 0x224 | 0x05093008 = 0x0509322c.
			tim = pciide_mode_at(sis_udma133new_tim, drvp->UDMA_mode) |
			    pciide_mode_at(sis_pio133new_tim, drvp->PIO_mode);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			// Must come before the lookup, since the word for a multiword DMA drive is taken from
			// DMA_mode alone.
			pciide_couple_modes(drvp, false);
			tim = pciide_mode_at(sis_dma133new_tim, drvp->DMA_mode);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			tim = pciide_mode_at(sis_pio133new_tim, drvp->PIO_mode);
		}
		if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
			printf("sis96x_setup_channel: new timings reg for channel %d drive %d: 0x%x "
			    "(reg 0x%x)\n", channel, drive, tim, reg);
		pci_conf_write(sc->sc_pc, sc->sc_tag, reg, tim);
	}
	// Written once after both drives, because they share the channel's bus-master control
	// register. With no DMA drive the register is not touched.
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
}

// Prints the identification itself, as the product row has no name, then leaves all mapping to the
// shared SATA code.
void
sis_sata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	aprint_normal("%s: Silicon Integrated Systems 180/96X SATA controller (rev. 0x%02x)\n",
	    sc->sc_wdcdev.sc_atac.atac_dev.dv_xname, PCI_REVISION(pa->pa_class));
	pciide_sata_chip_map(sc, pa, "sis_sata_chip_map");
}

} // namespace

// The size given here is that of the whole pciide_softc, because attach treats the device it
// receives as one.
struct cfattach siside_ca = {"siside", {nullptr, nullptr}, sizeof(struct pciide_softc),
    siside_match, siside_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
