// The Intel 31244 serial-ATA controller. Wired as an IDE function it is an ordinary
// two-channel controller; wired in DPA mode (interface byte 0) its four ports live in a
// memory window with task-file registers wider than a byte, and each port's PHY is reset
// before its drive is probed.
#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Runs the Intel 31244 either as a plain two-channel IDE function or, when the interface byte is
// 0, as four ports in one memory window. artsata_chip_map picks the path. For the window it maps
// the BAR, makes the bus-master handles, sets the capabilities and allocates the register table
// before any port is set up, because later steps use what earlier ones leave in the softc. Each
// port then gets a queue and register handles of its own, and artsata_drv_probe is the hook that
// resets the link and looks for a drive.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_INTEL = 0x8086;
constexpr uint16_t PCI_PRODUCT_INTEL_31244 = 0x3200;
constexpr int ARTSATA_BAR_DPA = 0x10;
constexpr int ARTSATA_PCI_CFG_A0 = 0xa0;	/* bits 0-1: DMA in DPA mode */
constexpr int ARTSATA_PCI_CFG_98 = 0x98;	/* bit 28 cleared before the ports attach */
constexpr bus_size_t ARTSATA_SSC = 0x340;	/* window: bit 16, spread-spectrum clocking */
// The ports start at 0x200, 0x400, 0x600 and 0x800, and the DPA_ offsets count from there: port
// 2's status register is at 0x600 + 0x100 = 0x700. ARTSATA_SSC counts from the start of the window
// instead.
constexpr bus_size_t port_block(int p) { return 0x200 + 0x200 * (bus_size_t)p; }
constexpr bus_size_t DPA_BM_CMD = 0x70, DPA_BM_STATUS = 0x72, DPA_BM_TBL = 0x74;
constexpr bus_size_t DPA_CTL = 0x29;
constexpr bus_size_t DPA_SSTATUS = 0x100, DPA_SCONTROL = 0x108;
constexpr int DPA_NPORTS = 4;

/* The task-file registers of a port, in the order of the channel's handles. */
struct dpa_reg {
	bus_size_t off, size;
};
// artsata_dpa_mapregs walks this table by index and puts each handle in the same slot of cmd_iohs,
// so an entry must keep its position. The size is the length of the handle made for it.
constexpr dpa_reg dpa_regs[WDC_NREG] = {
	{0x00, 4},	/* data */
	{0x04, 1},	/* error / features */
	{0x08, 2},	/* sector count */
	{0x0c, 2},	/* sector number */
	{0x10, 2},	/* cylinder low */
	{0x14, 2},	/* cylinder high */
	{0x18, 1},	/* drive/head */
	{0x1d, 1},	/* command (and status) */
	{0x1c, 1},	/* status alias: every status read */
	{0x06, 2},	/* features alias: every features write */
};

void artsata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void artsata_drv_probe(struct ata_channel *chp);

const struct pciide_product_desc pciide_artsata_products[] = {
	{PCI_PRODUCT_INTEL_31244, 0, "Intel 31244 Serial ATA Controller", artsata_chip_map},
	{0, 0, nullptr, nullptr},
};

int
artsata_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	// The table holds product numbers alone, and those are unique only within a vendor, so the
	// vendor is tested first. Autoconfiguration takes the highest answer, so 2 beats a driver that
	// answers 1.
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_INTEL &&
	    pciide_lookup_product(pa->pa_id, pciide_artsata_products) != nullptr)
		return 2;
	return 0;
}

void
artsata_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_artsata_products));
}

const char *
scname(struct pciide_softc *sc)
{
	return sc->sc_wdcdev.sc_atac.atac_dev.dv_xname;
}

void
artsata_caps(struct pciide_softc *sc)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	atac->atac_cap |= ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	// sc_dma_ok must be settled by now, which is why both paths set up the bus-master registers
	// before calling here. If it is 0, no DMA capability is offered and the drives are left with
	// PIO.
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA | ATAC_CAP_UDMA;
		atac->atac_dma_cap = 2;
		atac->atac_udma_cap = 6;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_set_modes = sata_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
}

void
artsata_dpa_mapreg_dma(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	const char *name = scname(sc);
	aprint_normal("%s: bus-master DMA support present", name);
	// A cache line size of 0 means it was never configured. The ports still attach, but without
	// DMA.
	if (PCI_CACHELINE(pci_conf_read(pa->pa_pc, pa->pa_tag, PCI_BHLC_REG)) == 0) {
		aprint_normal(", but unused (cacheline size not set in PCI conf)\n");
		sc->sc_dma_ok = 0;
		return;
	}
	pci_conf_write(sc->sc_pc, sc->sc_tag, ARTSATA_PCI_CFG_A0,
	    pci_conf_read(sc->sc_pc, sc->sc_tag, ARTSATA_PCI_CFG_A0) | 0x3);
	sc->sc_wdcdev.dma_arg = sc;
	sc->sc_wdcdev.dma_init = pciide_dma_init;
	sc->sc_wdcdev.dma_start = pciide_dma_start;
	sc->sc_wdcdev.dma_finish = pciide_dma_finish;
	sc->sc_dma_iot = sc->sc_ba_st;
	sc->sc_dma_ioh = sc->sc_ba_sh;
	sc->sc_dmat = pa->pa_dmat;
	if (sc->sc_wdcdev.sc_atac.atac_dev.dv_cfdata->cf_flags & PCIIDE_OPTIONS_NODMA) {
		aprint_normal(", but unused (forced off by config file)\n");
		sc->sc_dma_ok = 0;
		return;
	}
	// Each port needs three handles, cut from the window that artsata_chip_map mapped. One failure
	// turns DMA off for the whole controller, and sc_dma_ok becomes 1 only after all twelve have
	// succeeded.
	for (int p = 0; p < DPA_NPORTS; p++) {
		struct pciide_channel *cp = &sc->pciide_channels[p];
		bus_size_t base = port_block(p);
		if (bus_space_subregion(sc->sc_ba_st, sc->sc_ba_sh, base + DPA_BM_CMD, 2,
		    &cp->dma_iohs[IDEDMA_CMD]) != 0 ||
		    bus_space_subregion(sc->sc_ba_st, sc->sc_ba_sh, base + DPA_BM_STATUS, 1,
		    &cp->dma_iohs[IDEDMA_CTL]) != 0 ||
		    bus_space_subregion(sc->sc_ba_st, sc->sc_ba_sh, base + DPA_BM_TBL, 4,
		    &cp->dma_iohs[IDEDMA_TBL]) != 0) {
			aprint_normal(", but can't subregion registers\n");
			sc->sc_dma_ok = 0;
			return;
		}
	}
	sc->sc_dma_ok = 1;
	aprint_normal("\n");
}

bool
artsata_dpa_chansetup(struct pciide_softc *sc, int p)
{
	struct pciide_channel *cp = &sc->pciide_channels[p];
	struct ata_channel *chp = &cp->ata_channel;
	sc->wdc_chanarray[p] = chp;
	chp->ch_channel = p;
	chp->ch_atac = &sc->sc_wdcdev.sc_atac;
	cp->name = p == 0 ? "primary" : "secondary";
	// Each port has its own queue, so commands on one port need not wait for another's. M_NOSLEEP
	// lets malloc return null, and the caller then skips the port.
	chp->ch_queue = static_cast<struct ata_xfer_queue *>(malloc(sizeof(struct ata_xfer_queue),
	    M_DEVBUF, M_NOSLEEP));
	if (chp->ch_queue == nullptr) {
		aprint_error("%s %s channel: can't allocate memory for command queue", scname(sc),
		    cp->name);
		return false;
	}
	return true;
}

void
artsata_dpa_mapregs(struct pciide_softc *sc, struct pci_attach_info *pa, int p)
{
	struct pciide_channel *cp = &sc->pciide_channels[p];
	struct ata_channel *chp = &cp->ata_channel;
	struct wdc_channel_regs *wdr = &sc->sc_wdcdev.regs[p];
	const char *name = scname(sc);
	pci_chipset_tag_t pc = pa->pa_pc;

	cp->compat = 0;
	// One interrupt serves all the ports. The first port to get here establishes it with the softc
	// as argument and later ports reuse the handle. If that fails, this port is disabled and the
	// next one tries again.
	if (sc->sc_pci_ih == nullptr) {
		int ih;
		if ((*pc->pc_intr_map)(pa, &ih) != 0) {
			aprint_error("%s: couldn't map native-PCI interrupt\n", name);
			goto bad;
		}
		const char *intrstr = (*pc->pc_intr_string)(pc->pc_intr_v, ih);
		sc->sc_pci_ih = (*pc->pc_intr_establish)(pc->pc_intr_v, ih, IPL_BIO, pciide_pci_intr,
		    sc);
		if (sc->sc_pci_ih == nullptr) {
			aprint_error("%s: couldn't establish native-PCI interrupt", name);
			if (intrstr != nullptr)
				aprint_error(" at %s", intrstr);
			aprint_error("\n");
			goto bad;
		}
		aprint_normal("%s: using %s for native-PCI interrupt\n", name,
		    intrstr != nullptr ? intrstr : "unknown interrupt");
	}
	cp->ih = sc->sc_pci_ih;
	wdr->cmd_iot = sc->sc_ba_st;
	if (bus_space_subregion(sc->sc_ba_st, sc->sc_ba_sh, port_block(p), 0x200,
	    &wdr->cmd_baseioh) != 0) {
		aprint_error("%s: couldn't map %s channel cmd regs\n", name, cp->name);
		goto bad;
	}
	wdr->ctl_iot = sc->sc_ba_st;
	// Cut from the port's block, not from the whole window: for port 1 it lies at window offset
	// 0x400 + 0x29 = 0x429.
	if (bus_space_subregion(wdr->cmd_iot, wdr->cmd_baseioh, DPA_CTL, 1, &cp->ctl_baseioh) != 0) {
		aprint_error("%s: couldn't map %s channel ctl regs\n", name, cp->name);
		goto bad;
	}
	wdr->ctl_ioh = cp->ctl_baseioh;
	for (int i = 0; i < WDC_NREG; i++) {
		if (bus_space_subregion(wdr->cmd_iot, wdr->cmd_baseioh, dpa_regs[i].off,
		    dpa_regs[i].size, &wdr->cmd_iohs[i]) != 0) {
			aprint_error("%s: couldn't subregion %s channel cmd regs\n", name, cp->name);
			goto bad;
		}
	}
	wdr->data32iot = wdr->cmd_iot;
	wdr->data32ioh = wdr->cmd_iohs[wd_data];
	// Attaching comes last, when every handle is in place. A failure on the way jumps past it and
	// disables this port alone.
	wdcattach(chp);
	return;
bad:
	chp->ch_flags |= ATACH_DISABLED;
}

void
artsata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = scname(sc);

	if (!pciide_chipen(sc, pa))
		return;
	pcireg_t interface = PCI_INTERFACE(pa->pa_class);
	if (interface != 0) {
		aprint_normal("%s: bus-master DMA support present", name);
		pciide_mapreg_dma(sc, pa);
		aprint_normal("\n");
		artsata_caps(sc);
		atac->atac_nchannels = 2;
		wdc_allocate_regs(&sc->sc_wdcdev);
		for (int channel = 0; channel < atac->atac_nchannels; channel++) {
			struct pciide_channel *cp = &sc->pciide_channels[channel];
			if (pciide_chansetup(sc, channel, interface) == 0)
				continue;
			bus_size_t cmdsize, ctlsize;
			pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
		}
		return;
	}

	aprint_normal("%s: interface wired in DPA mode\n", name);
	if (pci_mapreg_map(pa, ARTSATA_BAR_DPA, PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, 0,
	    &sc->sc_ba_st, &sc->sc_ba_sh, nullptr, nullptr) != 0)
		return;
	artsata_dpa_mapreg_dma(sc, pa);
	sc->sc_wdcdev.cap |= WDC_CAPABILITY_WIDEREGS;
	artsata_caps(sc);
	atac->atac_nchannels = DPA_NPORTS;
	atac->atac_probe = artsata_drv_probe;
	wdc_allocate_regs(&sc->sc_wdcdev);

	// The register is in the window, so the test has to follow the mapping. It comes before the
	// port loop, so a controller with this clocking on ends up with no port attached.
	if (bus_space_read_4(sc->sc_ba_st, sc->sc_ba_sh, ARTSATA_SSC) & (1u << 16)) {
		aprint_error("%s: Spread-specturm clocking not supported by device\n", name);
		return;
	}
	pci_conf_write(sc->sc_pc, sc->sc_tag, ARTSATA_PCI_CFG_98,
	    pci_conf_read(sc->sc_pc, sc->sc_tag, ARTSATA_PCI_CFG_98) & ~(1u << 28));
	for (int p = 0; p < DPA_NPORTS; p++)
		if (artsata_dpa_chansetup(sc, p))
			artsata_dpa_mapregs(sc, pa, p);
}

void
artsata_drv_probe(struct ata_channel *chp)
{
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	int port = chp->ch_channel;
	bus_size_t base = port_block(port);

	for (int drive = 0; drive < 2; drive++) {
		chp->ch_drive[drive].drive = (uint8_t)drive;
		chp->ch_drive[drive].chnl_softc = chp;
	}
	/* Reset the PHY, then see what answers. */
	bus_space_write_4(sc->sc_ba_st, sc->sc_ba_sh, base + DPA_SCONTROL, 0);
	// In the SATA control register a low digit of 1 starts the link reset and 0 releases it, while
	// the 3 in bits 8-11 forbids the power-saving states.
	bus_space_write_4(sc->sc_ba_st, sc->sc_ba_sh, base + DPA_SCONTROL, 0x301);
	bus_space_write_4(sc->sc_ba_st, sc->sc_ba_sh, base + DPA_SCONTROL, 0x300);
	// These 50 ms give the link time to come up. A status read at once could miss a drive that is
	// present.
	delay(50 * 1000);
	uint32_t sstatus = bus_space_read_4(sc->sc_ba_st, sc->sc_ba_sh, base + DPA_SSTATUS);
	pciide_sata_probe_drive(chp, sstatus, true);
}

} // namespace

// artsata_attach casts the device it is given to pciide_softc, so the size allocated must be that
// of the whole softc.
struct cfattach artsata_ca = {"artsata", {nullptr, nullptr}, sizeof(struct pciide_softc),
    artsata_match, artsata_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
