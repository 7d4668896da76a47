// The Acer Labs M5229 IDE function. Its FIFO and Ultra-DMA fields share one word, the PIO
// timing is a byte per drive; early revisions latch their channel interrupts in
// configuration space, and revision 0xc3 resets a channel through the ISA bridge.
#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches the M5229, programs its configuration registers and sets each drive's transfer timing.
// The attach routine hands the table entry to the shared pciide code, and acer_chip_map is the
// entry's hook. It sets capabilities by revision, turns on the channel status bits, reads them
// back and then maps the channels. It also installs acer_setup_channel as the mode hook and, on
// one revision, acer_channel_reset as the reset hook. Both hooks reach the softc by casting back
// from the channel's controller pointer.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_ALI = 0x10b9;
constexpr uint16_t PCI_PRODUCT_ALI_M5229 = 0x5229;
constexpr uint16_t PCI_PRODUCT_ALI_M1533 = 0x1533;
constexpr int PCIIDE_DEBUG_PROBE = 0x10;

constexpr int ACER_CDRC = 0x43;
constexpr int ACER_0x4B = 0x4b;
constexpr int ACER_0x4D = 0x4d;
constexpr int ACER_CCAR = 0x50;
constexpr int ACER_0x53 = 0x53;
constexpr int ACER_FTH_UDMA = 0x54;
// n numbers the drives across both channels as 2 * channel + drive, so each drive has a nibble in
// either half of the word. Channel 1 drive 0 is n = 2: its FIFO field is bits 10-11 and its
// Ultra-DMA nibble bits 24-27.
constexpr uint32_t ACER_FTH_MASK(int n) { return 0x3u << (4 * n + 2); }
constexpr uint32_t ACER_FTH_VAL(int n, uint32_t v) { return v << (4 * n + 2); }
constexpr uint32_t ACER_UDMA_MASK(int n) { return 0xfu << (4 * n + 16); }
constexpr uint32_t ACER_UDMA_VAL(int n, uint32_t v) { return v << (4 * n + 16); }
constexpr int ACER_IDETIM(int channel, int drive) { return 0x5a + 4 * channel + drive; }
constexpr int ACER_0x48 = 0x48;
constexpr uint32_t ACER_0x48_CABLE(int channel) { return 1u << (16 + channel); }	/* 40-wire */
constexpr int ACER_IRQ = 0x74;
constexpr uint32_t ACER_IRQ_CHAN(int channel) { return 1u << (8 + channel); }
constexpr int ACER_PCIB_RESET = 0x58;	/* in the ISA bridge */
// The bits run against the channel number: channel 0 is bit 5 of the interface byte, channel 1 is
// bit 4.
constexpr uint32_t ACER_CHANSTATUS_EN(int channel) { return 1u << (5 - channel); }

constexpr uint8_t acer_pio[] = {0x0c, 0x58, 0x44, 0x33, 0x31};
constexpr uint8_t acer_udma[] = {0x4, 0x3, 0x2, 0x1, 0x0, 0x7};

void acer_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void acer_setup_channel(struct ata_channel *chp);
int acer_pci_intr(void *arg);
void acer_channel_reset(struct ata_channel *chp, int poll);

const struct pciide_product_desc pciide_acer_products[] = {
	{PCI_PRODUCT_ALI_M5229, 0, "Acer Labs M5229 UDMA IDE Controller", acer_chip_map},
	{0, 0, nullptr, nullptr},
};

int
aceride_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_ALI &&
	    PCI_CLASS(pa->pa_class) == PCI_CLASS_MASS_STORAGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE &&
	    pciide_lookup_product(pa->pa_id, pciide_acer_products) != nullptr)
		return 2;
	return 0;
}

void
aceride_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_acer_products));
}

int
acer_isabr_match(struct pci_attach_info *pa)
{
	return PCI_VENDOR(pa->pa_id) == PCI_VENDOR_ALI &&
	    PCI_PRODUCT(pa->pa_id) == PCI_PRODUCT_ALI_M1533 &&
	    PCI_CLASS(pa->pa_class) == PCI_CLASS_BRIDGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_BRIDGE_ISA;
}

void
acer_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;
	unsigned rev = PCI_REVISION(pa->pa_class);

	if (!pciide_chipen(sc, pa))
		return;
	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA;
		if (rev >= 0x20) {
			atac->atac_cap |= ATAC_CAP_UDMA;
			// Revisions 0x20 to 0xc1 stop at mode 2, 0xc2 and 0xc3 at mode 4, and 0xc4 upward
			// reach mode 5. Older ones never get here and keep Ultra-DMA off.
			atac->atac_udma_cap = rev >= 0xc4 ? 5 : rev >= 0xc2 ? 4 : 2;
		}
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_set_modes = acer_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;

	pciide_conf_write_1(sc, ACER_0x53, (uint8_t)((pciide_conf_read_1(sc, ACER_0x53) | 0x01) & ~0x02));
	pciide_conf_write_1(sc, ACER_CCAR, (uint8_t)(pciide_conf_read_1(sc, ACER_CCAR) | 0x02));
	pciide_conf_write_1(sc, ACER_CDRC, (uint8_t)(pciide_conf_read_1(sc, ACER_CDRC) & 0x8f));
	pciide_conf_write_1(sc, ACER_0x4D, (uint8_t)(pciide_conf_read_1(sc, ACER_0x4D) & ~0x80));
	/* Channel status enable: the interface byte then shows which channels are on. */
	pci_conf_write(sc->sc_pc, sc->sc_tag, PCI_CLASS_REG,
	    pci_conf_read(sc->sc_pc, sc->sc_tag, PCI_CLASS_REG) | (1u << 14));
	// Read from the chip again because pa_class was captured before bit 14 was set, so it may lack
	// the channel status bits tested in the loop below.
	pcireg_t interface = PCI_INTERFACE(pci_conf_read(sc->sc_pc, sc->sc_tag, PCI_CLASS_REG));
	if (rev >= 0xc2)
		pciide_conf_write_1(sc, ACER_0x4B, (uint8_t)(pciide_conf_read_1(sc, ACER_0x4B) | 0x08));

	wdc_allocate_regs(&sc->sc_wdcdev);
	// The search leaves the bridge's attach arguments in sc_pcib_pa, where acer_channel_reset
	// finds its tag, so the hook is installed only if the bridge was found. Otherwise the channels
	// still attach, without the bridge pulse.
	if (rev == 0xc3) {
		if (pci_find_device(&sc->sc_pcib_pa, acer_isabr_match) != 0)
			sc->sc_wdcdev.reset = acer_channel_reset;
		else
			aprint_error("%s: WARNING: can't find pci-isa bridge\n", name);
	}

	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		if ((interface & ACER_CHANSTATUS_EN(channel)) == 0) {
			aprint_normal("%s: %s channel ignored (disabled)\n", name, cp->name);
			cp->ata_channel.ch_flags |= ATACH_DISABLED;
			continue;
		}
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize,
		    rev <= 0xc1 ? acer_pci_intr : pciide_pci_intr);
	}
}

void
acer_channel_reset(struct ata_channel *chp, int poll)
{
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	wdc_do_reset(chp, poll);
	/* The bridge's per-channel reset bit, pulsed. */
	pci_chipset_tag_t pc = sc->sc_pcib_pa.pa_pc;
	pcitag_t tag = sc->sc_pcib_pa.pa_tag;
	int shift = 8 * (ACER_PCIB_RESET & 3);
	pcireg_t w = pci_conf_read(pc, tag, ACER_PCIB_RESET & ~3);
	uint8_t was = (uint8_t)(w >> shift);
	// Channel 0 is bit 2 of the byte, channel 1 bit 3. The bit is held low for 1000 microseconds,
	// then the byte returns to the value first read. Access is by dword, so the other three bytes
	// are carried along, and read afresh for the second write.
	uint8_t low = (uint8_t)(was & ~(1u << (2 + chp->ch_channel)));
	pci_conf_write(pc, tag, ACER_PCIB_RESET & ~3, (w & ~(0xffu << shift)) | (pcireg_t)low << shift);
	delay(1000);
	w = pci_conf_read(pc, tag, ACER_PCIB_RESET & ~3);
	pci_conf_write(pc, tag, ACER_PCIB_RESET & ~3, (w & ~(0xffu << shift)) | (pcireg_t)was << shift);
}

int
acer_pci_intr(void *arg)
{
	auto *sc = static_cast<struct pciide_softc *>(arg);
	pcireg_t chids = pci_conf_read(sc->sc_pc, sc->sc_tag, ACER_IRQ);
	int rv = 0;
	for (int i = 0; i < sc->sc_wdcdev.sc_atac.atac_nchannels; i++) {
		struct pciide_channel *cp = &sc->pciide_channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		// A channel is serviced only if it is native, enabled and flagged in the word read above.
		// If none claims the interrupt the result stays 0, which tells the kernel it was not ours.
		if (cp->compat || (chp->ch_flags & ATACH_DISABLED) || (chids & ACER_IRQ_CHAN(i)) == 0)
			continue;
		if (wdcintr(chp) == 0) {
			printf("%s:%d: bogus intr\n", sc->sc_wdcdev.sc_atac.atac_dev.dv_xname, i);
			if (sc->sc_dma_ok)
				pciide_irqack(chp);
		} else {
			rv = 1;
		}
	}
	return rv;
}

void
acer_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	int channel = chp->ch_channel;

	// One word serves all four drives, so it is edited in memory and written once at the end. The
	// other channel's fields and those of an absent drive keep their values.
	pcireg_t fth_udma = pci_conf_read(sc->sc_pc, sc->sc_tag, ACER_FTH_UDMA);
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("acer_setup_channel: old fifo/udma reg 0x%x\n", fth_udma);
	pciide_channel_dma_setup(cp);
	// Modes above 2 need an 80-wire cable. The lowered mode is stored in the drive data, so the
	// loop below programs it.
	if (((chp->ch_drive[0].drive_flags | chp->ch_drive[1].drive_flags) & DRIVE_UDMA) &&
	    (pci_conf_read(sc->sc_pc, sc->sc_tag, ACER_0x48) & ACER_0x48_CABLE(channel))) {
		for (int drive = 0; drive < 2; drive++)
			if (chp->ch_drive[drive].UDMA_mode > 2)
				chp->ch_drive[drive].UDMA_mode = 2;
	}

	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		int n = 2 * channel + drive;
		if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
			printf("acer_setup_channel: old timings reg for channel %d drive %d 0x%x\n",
			    channel, drive, pciide_conf_read_1(sc, ACER_IDETIM(channel, drive)));
		fth_udma &= ~(ACER_FTH_MASK(n) | ACER_UDMA_MASK(n));
		if (drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA)) {
			fth_udma |= ACER_FTH_VAL(n, 2);
			if (drvp->drive_flags & DRIVE_UDMA) {
				{
					SplGuard s(splbio());
					drvp->drive_flags &= ~DRIVE_DMA;
				}
				// The mask above has cleared the nibble, so a drive without Ultra-DMA keeps 0
				// there. For an Ultra-DMA drive bit 3 is set beside the mode's code: n = 2 in mode
				// 4 gives 0x8 | 0x0, which merges in 0x08000000.
				fth_udma |= ACER_UDMA_VAL(n, 0x8u | (pciide_mode_at(acer_udma,
				    drvp->UDMA_mode) & 0x7u));
				if (drvp->UDMA_mode > 2)
					pciide_conf_write_1(sc, ACER_0x4B,
					    (uint8_t)(pciide_conf_read_1(sc, ACER_0x4B) | 0x01));
			} else {
				pciide_couple_modes(drvp, true);
			}
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			fth_udma |= ACER_FTH_VAL(n, 1);
		}
		pciide_conf_write_1(sc, ACER_IDETIM(channel, drive),
		    pciide_mode_at(acer_pio, drvp->PIO_mode));
	}
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("acer_setup_channel: new fifo/udma reg 0x%x\n", fth_udma);
	pci_conf_write(sc->sc_pc, sc->sc_tag, ACER_FTH_UDMA, fth_udma);
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
}

} // namespace

struct cfattach aceride_ca = {"aceride", {nullptr, nullptr}, sizeof(struct pciide_softc),
    aceride_match, aceride_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
