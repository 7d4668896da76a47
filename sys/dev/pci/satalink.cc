// The Silicon Image SATALink serial-ATA controllers (3112, 3512, 3114 and the Adaptec
// AAR-1210SA built on them). The per-port registers live in the BA5 window; the 3112 can
// run with that window unmapped, and then reaches it through a configuration-space
// address/data pair. The 3114's four ports are mapped from the window alone.
#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches the chips of its table by two paths that share the probe and mode-setting hooks. The
// 3112 path resets the chip, learns from the old configuration word whether BA5 decodes, and
// leaves the channels to the common pciide helpers. The 3114 path cannot go on without BA5: it
// cuts DMA, task file and control handles from it and establishes the interrupt itself. ba5_read_4
// and ba5_write_4 choose their route by sc_ba5_en, so the flag is settled before their first use.
// sii_caps reads sc_dma_ok and therefore follows the DMA mapping in both paths.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_CMDTECH = 0x1095;
constexpr uint16_t PCI_PRODUCT_SII3112 = 0x3112;
constexpr uint16_t PCI_PRODUCT_SII3512 = 0x3512;
constexpr uint16_t PCI_PRODUCT_AAR_1210SA = 0x0240;
constexpr uint16_t PCI_PRODUCT_SII3114 = 0x3114;

constexpr int SII_BA5_BAR = 0x24;
constexpr int SII_SYSCFG = 0x88;	/* bit 16: BA5 decoding on, or the 66 MHz bus on the 3114 */
constexpr uint32_t SII_SYSCFG_BIT16 = 1u << 16;
constexpr int SII_CFG40 = 0x40;
constexpr int SII_BA5_IND_ADDR = 0xc0;
constexpr int SII_BA5_IND_DATA = 0xc4;
constexpr int SII_FIFO_THRESH0 = 0x40, SII_FIFO_THRESH1 = 0x44;	/* BA5 */
constexpr int SII3114_GLOBAL = 0x200;	/* BA5: 2 routes the ports' interrupts */

/* BA5 per-port registers, ports 0-3. */
constexpr bus_size_t ba5_bm[4] = {0x000, 0x008, 0x200, 0x208};
constexpr bus_size_t ba5_tf[4] = {0x080, 0x0c0, 0x280, 0x2c0};
constexpr bus_size_t ba5_ctl[4] = {0x08a, 0x0ca, 0x28a, 0x2ca};
constexpr bus_size_t ba5_dtm[4] = {0x0b4, 0x0f4, 0x2b4, 0x2f4};
constexpr bus_size_t ba5_scontrol[4] = {0x100, 0x180, 0x300, 0x380};
constexpr bus_size_t ba5_sstatus[4] = {0x104, 0x184, 0x304, 0x384};
constexpr const char *port_names[4] = {"port 0", "port 1", "port 2", "port 3"};

void sii3112_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void sii3114_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void sii3112_setup_channel(struct ata_channel *chp);
void sii3112_drv_probe(struct ata_channel *chp);

const struct pciide_product_desc pciide_satalink_products[] = {
	{PCI_PRODUCT_SII3112, 0, "Silicon Image SATALink 3112", sii3112_chip_map},
	{PCI_PRODUCT_SII3512, 0, "Silicon Image SATALink 3512", sii3112_chip_map},
	{PCI_PRODUCT_AAR_1210SA, 0, "Adaptec AAR-1210SA serial ATA RAID controller",
	    sii3112_chip_map},
	{PCI_PRODUCT_SII3114, 0, "Silicon Image SATALink 3114", sii3114_chip_map},
	{0, 0, nullptr, nullptr},
};

int
satalink_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	// As the table holds product numbers alone, the vendor has to be tested as well. The answer 2
	// outranks a driver that answers 1.
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_CMDTECH &&
	    pciide_lookup_product(pa->pa_id, pciide_satalink_products) != nullptr)
		return 2;
	return 0;
}

void
satalink_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_satalink_products));
}

const char *
scname(struct pciide_softc *sc)
{
	return sc->sc_wdcdev.sc_atac.atac_dev.dv_xname;
}

/* A BA5 register, through the window or through the configuration-space pair; the pair
   runs at block-I/O level so that an interrupt handler's own pair cannot come between. */
uint32_t
ba5_read_4(struct pciide_softc *sc, bus_size_t reg)
{
	if (sc->sc_ba5_en)
		return bus_space_read_4(sc->sc_ba5_st, sc->sc_ba5_sh, reg);
	SplGuard s(splbio());
	// The address register is shared by all users of the pair, so address and data accesses must
	// stay together. The guard holds the level until the function returns.
	pci_conf_write(sc->sc_pc, sc->sc_tag, SII_BA5_IND_ADDR, (pcireg_t)reg);
	return pci_conf_read(sc->sc_pc, sc->sc_tag, SII_BA5_IND_DATA);
}

void
ba5_write_4(struct pciide_softc *sc, bus_size_t reg, uint32_t v)
{
	if (sc->sc_ba5_en) {
		bus_space_write_4(sc->sc_ba5_st, sc->sc_ba5_sh, reg, v);
		return;
	}
	SplGuard s(splbio());
	pci_conf_write(sc->sc_pc, sc->sc_tag, SII_BA5_IND_ADDR, (pcireg_t)reg);
	pci_conf_write(sc->sc_pc, sc->sc_tag, SII_BA5_IND_DATA, v);
}

/* Resets the chip's channels and answers the configuration word as it was. */
pcireg_t
sii_reset(struct pciide_softc *sc, uint32_t bits)
{
	pcireg_t cfg = pci_conf_read(sc->sc_pc, sc->sc_tag, SII_SYSCFG);
	pci_conf_write(sc->sc_pc, sc->sc_tag, SII_SYSCFG, cfg | bits);
	delay(50 * 1000);
	// Only bit 16 of the old word is written back; its other bits end up zero. The callers test
	// bit 16 in the returned word, which was read before the reset.
	pci_conf_write(sc->sc_pc, sc->sc_tag, SII_SYSCFG, cfg & SII_SYSCFG_BIT16);
	delay(50 * 1000);
	return cfg;
}

bool
sii_map_ba5(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	return pci_mapreg_map(pa, SII_BA5_BAR, PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, 0,
	    &sc->sc_ba5_st, &sc->sc_ba5_sh, nullptr, nullptr) == 0;
}

/* The FIFO thresholds follow the cache line, so that a burst fills whole lines. */
void
sii_fixup_cacheline(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	pcireg_t bhlc = pci_conf_read(pa->pa_pc, pa->pa_tag, PCI_BHLC_REG);
	// The cache line size register counts 4-byte words, so 16 stands for a 64-byte line.
	unsigned cls = PCI_CACHELINE(bhlc);
	unsigned bytes;
	// The threshold field is 3 bits wide and counts 32-byte units, so 7 is its limit and 7 * 32 =
	// 224 bytes, or 56 words, is the longest line it can express. A line of 57 words would round
	// up to 8 and spill out of the field.
	if (cls > 56) {
		cls = 56;
		bhlc = (bhlc & ~0xffu) | cls;
		pci_conf_write(pa->pa_pc, pa->pa_tag, PCI_BHLC_REG, bhlc);
		bytes = 224;
	} else {
		bytes = cls * 4;
	}
	// Rounds up to whole units: 64 bytes give 2 and 224 give 7. A line size of 0, meaning not set,
	// gives 1.
	uint32_t thresh = bytes < 32 ? 1 : (bytes + 31) / 32;
	static constexpr bus_size_t regs[2] = {SII_FIFO_THRESH0, SII_FIFO_THRESH1};
	for (bus_size_t reg : regs) {
		uint32_t v = ba5_read_4(sc, reg);
		// A threshold is only raised, so a larger value already in the chip stays.
		if ((v & 0x7) < thresh)
			ba5_write_4(sc, reg, (v & ~0x7u) | thresh);
	}
}

void
sii_caps(struct pciide_softc *sc)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	// Without DMA the DMA modes are not offered and the bus-master acknowledge hook is not
	// installed.
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA | ATAC_CAP_UDMA;
		atac->atac_dma_cap = 2;
		atac->atac_udma_cap = 6;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_set_modes = sii3112_setup_channel;
	atac->atac_probe = sii3112_drv_probe;
	atac->atac_channels = sc->wdc_chanarray;
}

void
sii3112_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = scname(sc);

	if (!pciide_chipen(sc, pa))
		return;
	// The word from before the reset decides between the window and the configuration-space pair.
	// If decoding is on but the mapping fails, sc_ba5_en stays 0 and the pair is used as well.
	pcireg_t cfg = sii_reset(sc, 0xf3);
	if (cfg & SII_SYSCFG_BIT16) {
		aprint_verbose("%s: SATALink BA5 register space enabled\n", name);
		sc->sc_ba5_en = sii_map_ba5(sc, pa);
		if (!sc->sc_ba5_en)
			aprint_error("%s: unable to map SATALink BA5 register space\n", name);
	} else {
		aprint_verbose("%s: SATALink BA5 register space disabled\n", name);
		pci_conf_write(sc->sc_pc, sc->sc_tag, SII_CFG40,
		    pci_conf_read(sc->sc_pc, sc->sc_tag, SII_CFG40) | 0x02);
	}

	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	/* The early revisions cannot cross an 8 KB boundary in one segment. */
	if (PCI_REVISION(pa->pa_class) < 2) {
		sc->sc_dma_maxsegsz = 8192;
		sc->sc_dma_boundary = 8192;
	}
	sii_fixup_cacheline(sc, pa);
	sii_caps(sc);
	atac->atac_nchannels = 2;
	wdc_allocate_regs(&sc->sc_wdcdev);

	// A chip that presents itself as something other than an IDE controller, such as RAID, has no
	// IDE meaning in its interface byte. 0x85 stands in for it: bus mastering, and both channels
	// in native PCI mode.
	pcireg_t interface = PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE ?
	    PCI_INTERFACE(pa->pa_class) : 0x85;
	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		// A channel whose set-up fails is skipped, and the other is still tried.
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
	}
}

// Sets sc_dma_ok to 1 only after the handles of all four ports exist. If DMA is turned off or a
// handle fails, it is 0 and the ports are left to PIO, because sii_caps then offers no DMA.
void
sii3114_mapreg_dma(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	sc->sc_wdcdev.dma_arg = sc;
	sc->sc_wdcdev.dma_init = pciide_dma_init;
	sc->sc_wdcdev.dma_start = pciide_dma_start;
	sc->sc_wdcdev.dma_finish = pciide_dma_finish;
	if (sc->sc_wdcdev.sc_atac.atac_dev.dv_cfdata->cf_flags & PCIIDE_OPTIONS_NODMA) {
		aprint_normal(", but unused (forced off by config file)");
		sc->sc_dma_ok = 0;
		return;
	}
	sc->sc_dma_iot = sc->sc_ba5_st;
	// Each port has 8 bytes of bus-master registers. A handle covers up to 4 bytes but stops at
	// the end of the block: at offset 5 only 3 bytes remain, so port 1 gets 0x00d to 0x00f there.
	static constexpr bus_size_t sizes[8] = {4, 4, 4, 4, 4, 3, 2, 1};
	for (int chan = 0; chan < 4; chan++) {
		struct pciide_channel *pc = &sc->pciide_channels[chan];
		for (int j = 0; j < 8; j++) {
			bus_size_t off = ba5_bm[chan] + (bus_size_t)j;
			if (bus_space_subregion(sc->sc_ba5_st, sc->sc_ba5_sh, off, sizes[j],
			    &pc->dma_iohs[j]) != 0) {
				aprint_normal(", but can't subregion offset %lu size %lu",
				    (unsigned long)off, (unsigned long)sizes[j]);
				sc->sc_dma_ok = 0;
				return;
			}
		}
	}
	sc->sc_dmat = pa->pa_dmat;
	sc->sc_dma_ok = 1;
}

// Gives the channel its identity and its command queue. On false the caller does not map the
// channel.
bool
sii3114_chansetup(struct pciide_softc *sc, int channel)
{
	struct pciide_channel *cp = &sc->pciide_channels[channel];
	struct ata_channel *chp = &cp->ata_channel;
	sc->wdc_chanarray[channel] = chp;
	cp->name = port_names[channel];
	chp->ch_channel = channel;
	chp->ch_atac = &sc->sc_wdcdev.sc_atac;
	chp->ch_queue = static_cast<struct ata_xfer_queue *>(malloc(sizeof(struct ata_xfer_queue),
	    M_DEVBUF, M_NOSLEEP));
	if (chp->ch_queue == nullptr) {
		aprint_error("%s %s channel: can't allocate memory for command queue", scname(sc),
		    cp->name);
		return false;
	}
	/* Port 2's bus-master command register keeps bit 1 set. */
	cp->idedma_cmd = channel == 2 ? 0x02 : 0;
	return true;
}

// Cuts the port's handles out of BA5 and attaches the channel only once all of them exist. Any
// failure marks the channel disabled instead.
void
sii3114_mapchan(struct pciide_softc *sc, int channel)
{
	struct pciide_channel *cp = &sc->pciide_channels[channel];
	struct ata_channel *chp = &cp->ata_channel;
	struct wdc_channel_regs *wdr = &sc->sc_wdcdev.regs[channel];
	const char *name = scname(sc);

	cp->compat = 0;
	// All ports share the one interrupt, so it must have been established before this runs.
	cp->ih = sc->sc_pci_ih;
	wdr->cmd_iot = sc->sc_ba5_st;
	if (bus_space_subregion(sc->sc_ba5_st, sc->sc_ba5_sh, ba5_tf[channel], 9,
	    &wdr->cmd_baseioh) != 0) {
		aprint_error("%s: couldn't subregion %s cmd base\n", name, cp->name);
		goto bad;
	}
	wdr->ctl_iot = sc->sc_ba5_st;
	if (bus_space_subregion(sc->sc_ba5_st, sc->sc_ba5_sh, ba5_ctl[channel], 1,
	    &cp->ctl_baseioh) != 0) {
		aprint_error("%s: couldn't subregion %s ctl base\n", name, cp->name);
		goto bad;
	}
	wdr->ctl_ioh = cp->ctl_baseioh;
	for (int i = 0; i < 8; i++) {
		// The data register gets 4 bytes because data32ioh below reuses its handle for 32-bit
		// transfers. The remaining registers are single bytes.
		if (bus_space_subregion(wdr->cmd_iot, wdr->cmd_baseioh, (bus_size_t)i, i == 0 ? 4 : 1,
		    &wdr->cmd_iohs[i]) != 0) {
			aprint_error("%s: couldn't subregion %s channel cmd regs\n", name, cp->name);
			goto bad;
		}
	}
	wdc_init_shadow_regs(chp);
	wdr->data32iot = wdr->cmd_iot;
	wdr->data32ioh = wdr->cmd_iohs[wd_data];
	wdcattach(chp);
	return;
bad:
	chp->ch_flags |= ATACH_DISABLED;
}

void
sii3114_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = scname(sc);
	pci_chipset_tag_t pc = pa->pa_pc;

	if (!pciide_chipen(sc, pa))
		return;
	pcireg_t cfg = sii_reset(sc, 0xff3);
	if (!sii_map_ba5(sc, pa)) {
		aprint_error("%s: unable to map SATALink BA5 register space\n", name);
		return;
	}
	// From here on ba5_read_4 and ba5_write_4 use the window, so this has to precede the write to
	// SII3114_GLOBAL and the FIFO set-up.
	sc->sc_ba5_en = 1;
	// On this chip bit 16 tells the bus speed and has no bearing on whether BA5 can be used.
	aprint_verbose("%s: %dMHz PCI bus\n", name, (cfg & SII_SYSCFG_BIT16) ? 66 : 33);
	ba5_write_4(sc, SII3114_GLOBAL, 2);

	aprint_normal("%s: bus-master DMA support present", name);
	sii3114_mapreg_dma(sc, pa);
	aprint_normal("\n");
	sii_fixup_cacheline(sc, pa);
	sii_caps(sc);
	atac->atac_nchannels = 4;
	wdc_allocate_regs(&sc->sc_wdcdev);

	int ih;
	if ((*pc->pc_intr_map)(pa, &ih) != 0) {
		aprint_error("%s: couldn't map native-PCI interrupt\n", name);
		return;
	}
	const char *intrstr = (*pc->pc_intr_string)(pc->pc_intr_v, ih);
	sc->sc_pci_ih = (*pc->pc_intr_establish)(pc->pc_intr_v, ih, IPL_BIO, pciide_pci_intr, sc);
	if (sc->sc_pci_ih == nullptr) {
		aprint_error("%s: couldn't establish native-PCI interrupt", name);
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return;
	}
	aprint_normal("%s: using %s for native-PCI interrupt\n", name,
	    intrstr != nullptr ? intrstr : "unknown interrupt");
	// Ports are independent here: one that fails does not stop the next.
	for (int channel = 0; channel < atac->atac_nchannels; channel++)
		if (sii3114_chansetup(sc, channel))
			sii3114_mapchan(sc, channel);
}

void
sii3112_drv_probe(struct ata_channel *chp)
{
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	int port = chp->ch_channel;

	for (int drive = 0; drive < 2; drive++) {
		// Both drive slots are filled in, since the ATA layer expects two drives for a channel,
		// whatever the probe finds.
		chp->ch_drive[drive].drive = (uint8_t)drive;
		chp->ch_drive[drive].chnl_softc = chp;
	}
	/* Reset the PHY, then see what answers. */
	ba5_write_4(sc, ba5_scontrol[port], 0x301);
	delay(50 * 1000);
	ba5_write_4(sc, ba5_scontrol[port], 0x300);
	delay(50 * 1000);
	uint32_t sstatus = ba5_read_4(sc, ba5_sstatus[port]);
	pciide_sata_probe_drive(chp, sstatus, false);
}

// Collects the DMA needs of both drives first and then programs the channel once. A channel on
// which no drive uses DMA gets mode 0.
void
sii3112_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	int channel = chp->ch_channel;

	pciide_channel_dma_setup(cp);
	uint8_t idedma_ctl = 0;
	uint32_t dtm = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		if (drvp->drive_flags & DRIVE_UDMA) {
			// Ultra DMA takes precedence over plain DMA, so one flag remains; the change runs at
			// block-I/O level to keep disk interrupts from interleaving.
			SplGuard s(splbio());
			drvp->drive_flags &= ~DRIVE_DMA;
		}
		if (drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA)) {
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
			// The mode register belongs to the channel, so one drive with DMA is enough to select
			// 2.
			dtm = 2;
		}
	}
	// Without a DMA drive the write is skipped, as the bus-master handles may not have been mapped
	// at all.
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
	ba5_write_4(sc, ba5_dtm[channel], dtm);
}

} // namespace

struct cfattach satalink_ca = {"satalink", {nullptr, nullptr}, sizeof(struct pciide_softc),
    satalink_match, satalink_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
