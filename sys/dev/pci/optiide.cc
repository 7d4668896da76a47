// The OPTi 82c621 family. The chip's own timing registers sit behind the channel's
// task-file ports and open only after an unlock sequence; both drives of a channel share
// the address set-up time, so a faster drive is slowed to its neighbour's timing.
#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches OPTi PCI IDE controllers to the shared pciide code and programs their drive timings.
// Match and attach look the device up in one product table, whose entries name opti_chip_map; that
// function sets the controller's capabilities, installs opti_setup_channel as the mode hook and
// maps the channels. The hook turns a drive's PIO or DMA mode into a table index and writes the
// timings found there. It reaches the chip registers through opti_read_config and
// opti_write_config, which unlock and lock at raised interrupt level.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_OPTI = 0x1045;
constexpr int OPTI_REG_CONTROL = 0x40;
constexpr uint32_t OPTI_CONTROL_DISABLE_CHAN1 = 1u << 3;
constexpr int OPTI_REG_ENH_MODE = 0x43;	/* configuration byte: 2 bits per drive */
/* Chip registers, by task-file offset. */
constexpr int OPTI_REG_READ_CYCLE_TIMING = 0;
constexpr int OPTI_REG_WRITE_CYCLE_TIMING = 1;
constexpr int OPTI_REG_CONTROL_CHIP = 3;
constexpr int OPTI_REG_STRAP = 5;
constexpr int OPTI_REG_MISC = 6;
constexpr uint8_t OPTI_CONTROL_ENABLE = 0x11;
constexpr uint8_t OPTI_CONTROL_DISABLE = 0x95;
constexpr uint8_t OPTI_STRAP_PCI_SPEED_MASK = 0x01;
constexpr uint8_t OPTI_MISC_DELAY_SHIFT = 4;
constexpr uint8_t OPTI_MISC_KEEP = 0xf8;	/* bits 3-7 */

/* Timing index t: PIO modes 0-4 are 0-4, DMA modes 0-2 are 5-7; row by the clock strap. */
constexpr uint8_t opti_tim_cp[2][8] = {{5, 4, 3, 2, 2, 7, 2, 2}, {4, 3, 2, 2, 1, 5, 2, 1}};
// Low nibble of the cycle byte, with opti_tim_cp in the high nibble: PIO 0 in row 0 gives 5 and 9,
// so 0x59.
constexpr uint8_t opti_tim_rt[2][8] = {{9, 4, 0, 0, 0, 6, 0, 0}, {6, 2, 0, 0, 0, 4, 0, 0}};
constexpr uint8_t opti_tim_as[2][8] = {{2, 1, 1, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0}};
// There is no clock row here: the value depends on the mode alone and must fit the two bits a
// drive has in OPTI_REG_ENH_MODE.
constexpr uint8_t opti_tim_em[8] = {0, 0, 0, 1, 2, 0, 1, 2};

void opti_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void opti_setup_channel(struct ata_channel *chp);

const struct pciide_product_desc pciide_opti_products[] = {
	{0xc621, 0, "OPTi 82c621 PCI IDE controller", opti_chip_map},
	{0xc568, 0, "OPTi 82c568 (82c621 compatible) PCI IDE controller", opti_chip_map},
	{0xd568, 0, "OPTi 82d568 (82c621 compatible) PCI IDE controller", opti_chip_map},
	{0, 0, nullptr, nullptr},
};

int
optiide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	// The class must be IDE as well as the ids matching. Autoconfiguration takes the highest
	// answer, so 2 beats a driver that answers 1.
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_OPTI &&
	    PCI_CLASS(pa->pa_class) == PCI_CLASS_MASS_STORAGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE &&
	    pciide_lookup_product(pa->pa_id, pciide_opti_products) != nullptr)
		return 2;
	return 0;
}

void
optiide_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_opti_products));
}

/* The unlock sequence, the access, the lock: nothing may come between them. */
void
opti_unlock(struct wdc_channel_regs *wdr)
{
	(void)bus_space_read_2(wdr->cmd_iot, wdr->cmd_baseioh, 1);
	(void)bus_space_read_2(wdr->cmd_iot, wdr->cmd_baseioh, 1);
	bus_space_write_1(wdr->cmd_iot, wdr->cmd_baseioh, 2, 0x03);
}

uint8_t
opti_read_config(struct ata_channel *chp, int reg)
{
	struct wdc_channel_regs *wdr = chp_regs(chp);
	// Keeps interrupt handlers on this processor off the task-file ports until the lock write is
	// done; the guard drops the level on return.
	SplGuard s(splhigh());
	opti_unlock(wdr);
	uint8_t v = bus_space_read_1(wdr->cmd_iot, wdr->cmd_baseioh, reg);
	// Locking gives the ports back to the drive's task file; without it the next disk command
	// would land in the timing registers.
	bus_space_write_1(wdr->cmd_iot, wdr->cmd_baseioh, 2, 0x83);
	return v;
}

void
opti_write_config(struct ata_channel *chp, int reg, uint8_t v)
{
	struct wdc_channel_regs *wdr = chp_regs(chp);
	SplGuard s(splhigh());
	opti_unlock(wdr);
	bus_space_write_1(wdr->cmd_iot, wdr->cmd_baseioh, reg, v);
	bus_space_write_1(wdr->cmd_iot, wdr->cmd_baseioh, 2, 0x83);
}

void
opti_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;

	if (!pciide_chipen(sc, pa))
		return;
	aprint_normal("%s: bus-master DMA support present", name);
	/* Bus-master DMA is broken on the early revisions. */
	if (PCI_REVISION(pa->pa_class) > 0x12) {
		pciide_mapreg_dma(sc, pa);
	} else {
		aprint_normal(" but disabled due to chip rev. <= 0x12");
		sc->sc_dma_ok = 0;
	}
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	// PIO 4 and, below, DMA 2 are the highest modes the timing tables have columns for.
	atac->atac_pio_cap = 4;
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA;
		atac->atac_dma_cap = 2;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_set_modes = opti_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	wdc_allocate_regs(&sc->sc_wdcdev);

	pcireg_t init_ctrl = pci_conf_read(sc->sc_pc, sc->sc_tag, OPTI_REG_CONTROL);
	pcireg_t interface = PCI_INTERFACE(pa->pa_class);
	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		// Only the second channel is tested for a disable bit; once flagged it is never mapped
		// here.
		if (channel == 1 && (init_ctrl & OPTI_CONTROL_DISABLE_CHAN1)) {
			aprint_normal("%s: %s channel ignored (disabled)\n", name, cp->name);
			cp->ata_channel.ch_flags |= ATACH_DISABLED;
			continue;
		}
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
	}
}

// Works in three passes: choose a timing index per drive, reconcile the shared address set-up,
// write the registers. An index of -1 marks an absent drive, which the later passes skip.
void
opti_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	int channel = chp->ch_channel;

	uint8_t mr = (uint8_t)(opti_read_config(chp, OPTI_REG_MISC) & OPTI_MISC_KEEP);
	opti_write_config(chp, OPTI_REG_CONTROL_CHIP, OPTI_CONTROL_ENABLE);
	int spd = opti_read_config(chp, OPTI_REG_STRAP) & OPTI_STRAP_PCI_SPEED_MASK;

	pciide_channel_dma_setup(cp);
	int mode[2];
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0) {
			mode[drive] = -1;
			continue;
		}
		// Cleared before the DMA test, so a drive flagged for both goes on with plain DMA. splbio
		// keeps disk interrupts out of the flag update.
		if (drvp->drive_flags & DRIVE_UDMA) {
			SplGuard s(splbio());
			drvp->drive_flags &= ~DRIVE_UDMA;	/* the chip has no Ultra-DMA */
		}
		if (drvp->drive_flags & DRIVE_DMA) {
			pciide_couple_modes(drvp, true);
			mode[drive] = drvp->DMA_mode + 5;
		} else {
			mode[drive] = drvp->PIO_mode;
		}
	}
	/* The channel has one address set-up: both drives run with the slower one's. */
	if (mode[0] >= 0 && mode[1] >= 0) {
		int d0 = opti_tim_as[spd][mode[0] & 7];
		int d1 = opti_tim_as[spd][mode[1] & 7];
		// Set-up times are compared, not modes. In row 0, PIO 1 and PIO 3 both need 1 and stay as
		// they are; PIO 0 needs 2 and PIO 4 needs 0, so the PIO 4 drive takes index 0.
		if (d0 != d1) {
			int fast = d0 < d1 ? 0 : 1, slow = 1 - fast;
			struct ata_drive_datas *drvp = &chp->ch_drive[fast];
			mode[fast] = mode[slow];
			SplGuard s(splbio());
			drvp->PIO_mode = chp->ch_drive[slow].PIO_mode;
			drvp->DMA_mode = 0;
			drvp->drive_flags &= ~DRIVE_DMA;
		}
	}
	for (int drive = 0; drive < 2; drive++) {
		if (mode[drive] < 0)
			continue;
		int t = mode[drive] & 7;
		// The drive number in bit 0 chooses which drive the two cycle writes below are for, so
		// this write has to come first.
		opti_write_config(chp, OPTI_REG_MISC,
		    (uint8_t)(mr | opti_tim_as[spd][t] << OPTI_MISC_DELAY_SHIFT | drive));
		uint8_t tim = (uint8_t)(opti_tim_cp[spd][t] << 4 | opti_tim_rt[spd][t]);
		opti_write_config(chp, OPTI_REG_READ_CYCLE_TIMING, tim);
		opti_write_config(chp, OPTI_REG_WRITE_CYCLE_TIMING, tim);
		// Four drives share this byte, so only the two bits of drive n may change: channel 1,
		// drive 0 gives n = 2 and bits 4-5, where DMA mode 2 puts the value 2, or 0x20.
		int n = 2 * channel + drive;
		uint8_t em = pciide_conf_read_1(sc, OPTI_REG_ENH_MODE);
		em = (uint8_t)((em & ~(0x3u << (2 * n))) | (uint32_t)opti_tim_em[t] << (2 * n));
		pciide_conf_write_1(sc, OPTI_REG_ENH_MODE, em);
	}
	opti_write_config(chp, OPTI_REG_CONTROL_CHIP, OPTI_CONTROL_DISABLE);
}

} // namespace

struct cfattach optiide_ca = {"optiide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    optiide_match, optiide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
