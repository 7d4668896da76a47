// The Promise PDC203xx SATA150 controllers. Every port's task file, control register and
// DMA engine sit in one memory window; the interrupt bits of all ports are in one word of
// it, and a port's interrupt is cleared by rewriting its DMA command word.
#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches a Promise controller as a set of ATA channels, one for each port, and supplies the
// hooks through which the common ATA code runs them. pdcsata_chip_map establishes one shared
// interrupt, maps the register window and cuts from it the handles of each port. A transfer then
// passes through dma_init, dma_start and dma_finish, while pdc203xx_pci_intr hands each pending
// port to wdcintr. The start, finish and acknowledge steps share one DMA command word per port, so
// each of them reads it first and changes just its own bits.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_PROMISE = 0x105a;
constexpr int PDC203xx_BAR_IDE = 0x1c;
constexpr int PDC203xx_BAR_BUSMASTER = 0x20;
/* IDE window offsets. */
constexpr bus_size_t PDC_INTR = 0x40;	/* bit p + 1: port p */
constexpr bus_size_t PDC_PORTS = 0x48;	/* bit 1: a fourth port */
constexpr bus_size_t PDC_MAGIC = 0x6c;
// Port 0 has its word at 4 and port 3 at 0x10, below the words that the ports share.
constexpr bus_size_t PDC_PORT_ACK(int p) { return 4 * (bus_size_t)(p + 1); }
// Ports are 0x80 apart and task file registers 4 bytes apart, so register 7 of port 1 is at 0x200
// + 0x80 + 0x1c = 0x29c.
constexpr bus_size_t PDC_TF(int p, int i) { return 0x200 + 0x80 * (bus_size_t)p + 4 * (bus_size_t)i; }
constexpr bus_size_t PDC_CTL(int p) { return 0x238 + 0x80 * (bus_size_t)p; }
constexpr bus_size_t PDC_DMA_CMD(int p) { return 0x260 + 0x80 * (bus_size_t)p; }
constexpr bus_size_t PDC_DMA_TBL(int p) { return 0x244 + 0x80 * (bus_size_t)p; }
// The mask clears bits 0-4, where the port number goes, and bits 7-13, which include the start
// bit. The direction bit, bit 6, survives an acknowledge.
constexpr uint32_t PDC_DMA_CMD_KEEP = 0xffffc060;
constexpr uint32_t PDC_DMA_CMD_START = 1u << 7;
constexpr uint32_t PDC_DMA_CMD_WRITE = 1u << 6;	/* the drive is written */

void pdcsata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void pdc203xx_setup_channel(struct ata_channel *chp);
int pdc203xx_pci_intr(void *arg);
void pdc203xx_irqack(struct ata_channel *chp);
int pdc203xx_dma_init(void *v, int channel, int drive, void *databuf, size_t datalen, int flags);
void pdc203xx_dma_start(void *v, int channel, int drive);
int pdc203xx_dma_finish(void *v, int channel, int drive, int force);

const struct pciide_product_desc pciide_pdcsata_products[] = {
	{0x3318, 0, "Promise PDC20318 SATA150 controller", pdcsata_chip_map},
	{0x3319, 0, "Promise PDC20319 SATA150 controller", pdcsata_chip_map},
	{0x3371, 0, "Promise PDC20371 SATA150 controller", pdcsata_chip_map},
	{0x3375, 0, "Promise PDC20375 SATA150 controller", pdcsata_chip_map},
	{0x3376, 0, "Promise PDC20376 SATA150 controller", pdcsata_chip_map},
	{0x3377, 0, "Promise PDC20377 SATA150 controller", pdcsata_chip_map},
	{0x3373, 0, "Promise PDC20378 SATA150 controller", pdcsata_chip_map},
	{0x3372, 0, "Promise PDC20379 SATA150 controller", pdcsata_chip_map},
	{0, 0, nullptr, nullptr},
};

int
pdcsata_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	// The vendor is tested first because the table holds product numbers alone. Autoconfiguration
	// takes the highest answer, so 2 wins over a driver that answers 1 for the same device.
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_PROMISE &&
	    pciide_lookup_product(pa->pa_id, pciide_pdcsata_products) != nullptr)
		return 2;
	return 0;
}

void
pdcsata_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_pdcsata_products));
}

uint32_t
win_read(struct pciide_softc *sc, bus_size_t off)
{
	return bus_space_read_4(sc->sc_ba_st, sc->sc_ba_sh, off);
}

void
win_write(struct pciide_softc *sc, bus_size_t off, uint32_t v)
{
	bus_space_write_4(sc->sc_ba_st, sc->sc_ba_sh, off, v);
}

/* Rewriting the DMA command word with the port's number clears its interrupt. */
void
pdc203xx_ack_port(struct pciide_softc *sc, int p)
{
	struct pciide_channel *cp = &sc->pciide_channels[p];
	uint32_t cmd = bus_space_read_4(sc->sc_ba_st, cp->dma_iohs[IDEDMA_CMD], 0);
	// Port 2, for example, gets the number 3 in the low bits. As the mask drops the start bit,
	// this write also leaves the DMA engine stopped. dma_start keeps the low bits, so the number
	// written here stays in the word for the next transfer.
	bus_space_write_4(sc->sc_ba_st, cp->dma_iohs[IDEDMA_CMD], 0,
	    (cmd & PDC_DMA_CMD_KEEP) | (uint32_t)(p + 1));
	win_write(sc, PDC_PORT_ACK(p), 1);
}

// Failures before the interrupt is established simply return, later ones go through fail to
// release it. A port that cannot be mapped is marked disabled and skipped, and the remaining ports
// still attach.
void
pdcsata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;
	pci_chipset_tag_t pc = pa->pa_pc;

	int ih;
	if ((*pc->pc_intr_map)(pa, &ih) != 0) {
		aprint_error("%s: couldn't map interrupt\n", name);
		return;
	}
	const char *intrstr = (*pc->pc_intr_string)(pc->pc_intr_v, ih);
	sc->sc_pci_ih = (*pc->pc_intr_establish)(pc->pc_intr_v, ih, IPL_BIO, pdc203xx_pci_intr, sc);
	if (sc->sc_pci_ih == nullptr) {
		aprint_error("%s: couldn't establish native-PCI interrupt", name);
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return;
	}
	aprint_normal("%s: interrupting at %s\n", name,
	    intrstr != nullptr ? intrstr : "unknown interrupt");

	// The DMA handles of the ports are cut from the IDE window further down, not from this one.
	// The size is kept so that the mapping can be undone if the next one fails.
	bus_size_t dmasize, basize;
	if (pci_mapreg_map(pa, PDC203xx_BAR_BUSMASTER, PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT,
	    0, &sc->sc_dma_iot, &sc->sc_dma_ioh, nullptr, &dmasize) != 0) {
		aprint_error("%s: couldn't map bus-master DMA registers\n", name);
		goto fail;
	}
	if (pci_mapreg_map(pa, PDC203xx_BAR_IDE, PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, 0,
	    &sc->sc_ba_st, &sc->sc_ba_sh, nullptr, &basize) != 0) {
		aprint_error("%s: couldn't map IDE registers\n", name);
		bus_space_unmap(sc->sc_dma_iot, sc->sc_dma_ioh, dmasize);
		goto fail;
	}
	aprint_normal("%s: bus-master DMA support present\n", name);
	sc->sc_dma_ok = 1;
	sc->sc_dmat = pa->pa_dmat;

	atac->atac_cap = ATAC_CAP_DATA16;
	if (sc->sc_dma_ok)
		atac->atac_cap |= ATAC_CAP_DMA | ATAC_CAP_UDMA;
	if (PCI_CLASS(pa->pa_class) == PCI_CLASS_MASS_STORAGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_RAID)
		atac->atac_cap |= ATAC_CAP_RAID;
	sc->sc_wdcdev.irqack = pdc203xx_irqack;
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_udma_cap = 6;
	atac->atac_set_modes = pdc203xx_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	win_write(sc, PDC_MAGIC, 0x00ff0033);
	// Bit 1 set means four ports, otherwise three. The count bounds both the loop below and the
	// one in the interrupt handler.
	atac->atac_nchannels = (win_read(sc, PDC_PORTS) & 0x02) ? 4 : 3;
	// The loop below takes pointers into the regs array, so this call has to come before it.
	wdc_allocate_regs(&sc->sc_wdcdev);
	sc->sc_wdcdev.dma_arg = sc;
	sc->sc_wdcdev.dma_init = pdc203xx_dma_init;
	sc->sc_wdcdev.dma_start = pdc203xx_dma_start;
	sc->sc_wdcdev.dma_finish = pdc203xx_dma_finish;

	for (int p = 0; p < atac->atac_nchannels; p++) {
		struct pciide_channel *cp = &sc->pciide_channels[p];
		struct ata_channel *chp = &cp->ata_channel;
		struct wdc_channel_regs *wdr = &sc->sc_wdcdev.regs[p];
		sc->wdc_chanarray[p] = chp;
		cp->ih = sc->sc_pci_ih;
		cp->name = nullptr;
		cp->compat = 0;
		chp->ch_channel = p;
		chp->ch_atac = atac;
		chp->ch_queue = static_cast<struct ata_xfer_queue *>(malloc(
		    sizeof(struct ata_xfer_queue), M_DEVBUF, M_NOSLEEP));
		if (chp->ch_queue == nullptr) {
			aprint_error("%s channel %d: can't allocate memory for command queue\n", name, p);
			continue;
		}
		wdr->ctl_iot = sc->sc_ba_st;
		if (bus_space_subregion(sc->sc_ba_st, sc->sc_ba_sh, PDC_CTL(p), 1, &wdr->ctl_ioh) != 0) {
			aprint_error("%s: couldn't map channel %d ctl regs\n", name, p);
			chp->ch_flags |= ATACH_DISABLED;
			continue;
		}
		wdr->cmd_iot = sc->sc_ba_st;
		bool mapped = true;
		for (int i = 0; i < 8 && mapped; i++)
			mapped = bus_space_subregion(sc->sc_ba_st, sc->sc_ba_sh, PDC_TF(p, i), i == 0 ? 4 : 1,
			    &wdr->cmd_iohs[i]) == 0;
		if (!mapped) {
			aprint_error("%s: couldn't map channel %d cmd regs\n", name, p);
			chp->ch_flags |= ATACH_DISABLED;
			continue;
		}
		wdr->cmd_baseioh = wdr->cmd_iohs[wd_data];
		wdc_init_shadow_regs(chp);
		wdr->data32iot = wdr->cmd_iot;
		wdr->data32ioh = wdr->cmd_iohs[wd_data];
		// Both handles must exist before the port is attached: the acknowledge and the start and
		// finish hooks use them without a further check.
		if (bus_space_subregion(sc->sc_ba_st, sc->sc_ba_sh, PDC_DMA_CMD(p), 4,
		    &cp->dma_iohs[IDEDMA_CMD]) != 0 ||
		    bus_space_subregion(sc->sc_ba_st, sc->sc_ba_sh, PDC_DMA_TBL(p), 4,
		    &cp->dma_iohs[IDEDMA_TBL]) != 0) {
			aprint_error("%s channel %d: can't subregion DMA registers\n", name, p);
			chp->ch_flags |= ATACH_DISABLED;
			continue;
		}
		wdcattach(chp);
		// Clears an interrupt left pending and puts the port number into the command word before
		// the first transfer.
		pdc203xx_ack_port(sc, p);
	}
	return;
fail:
	(*pc->pc_intr_disestablish)(pc->pc_intr_v, sc->sc_pci_ih);
	sc->sc_pci_ih = nullptr;
}

void
pdc203xx_setup_channel(struct ata_channel *chp)
{
	// The cast holds only while ata_channel is the first member of pciide_channel.
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	pciide_channel_dma_setup(cp);
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		if (drvp->drive_flags & DRIVE_UDMA) {
			// A drive with Ultra DMA loses the plain DMA flag, so that just one DMA mode stays
			// selected. The flags are changed at block-I/O level to keep disk interrupts out of
			// the read and write back.
			SplGuard s(splbio());
			drvp->drive_flags &= ~DRIVE_DMA;
		}
	}
}

// Answers 1 if at least one port's interrupt was handled, else 0, which tells the system that a
// shared line may have been raised by another device.
int
pdc203xx_pci_intr(void *arg)
{
	auto *sc = static_cast<struct pciide_softc *>(arg);
	// The word is read once and covers all ports; port 0 is bit 1 and port 3 is bit 4. A port that
	// raises its bit after this read is not seen in this pass.
	uint32_t scr = win_read(sc, PDC_INTR);
	int rv = 0;
	for (int i = 0; i < sc->sc_wdcdev.sc_atac.atac_nchannels; i++) {
		struct ata_channel *chp = &sc->pciide_channels[i].ata_channel;
		// A disabled port may lack its register handles, so its bit is ignored.
		if ((scr & (1u << (i + 1))) == 0 || (chp->ch_flags & ATACH_DISABLED))
			continue;
		if (wdcintr(chp) == 0)
			printf("%s:%d: bogus intr (reg 0x%x)\n", sc->sc_wdcdev.sc_atac.atac_dev.dv_xname, i,
			    scr);
		else
			rv = 1;
	}
	return rv;
}

void
pdc203xx_irqack(struct ata_channel *chp)
{
	// Needs the ata_controller to lie at the very start of the softc.
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	pdc203xx_ack_port(sc, chp->ch_channel);
}

int
pdc203xx_dma_init(void *v, int channel, int drive, void *databuf, size_t datalen, int flags)
{
	return pciide_dma_dmamap_setup(static_cast<struct pciide_softc *>(v), channel, drive,
	    databuf, datalen, flags);
}

// Expects dma_init to have prepared the maps of this drive. The direction comes from dma_flags,
// not from an argument.
void
pdc203xx_dma_start(void *v, int channel, int drive)
{
	auto *sc = static_cast<struct pciide_softc *>(v);
	struct pciide_channel *cp = &sc->pciide_channels[channel];
	struct pciide_dma_maps *dma_maps = &cp->dma_maps[drive];
	// The engine fetches its descriptor table from this address, so it has to be in place before
	// the start bit is set. The register takes 32 bits, and only the first segment of the table's
	// map is used.
	bus_space_write_4(sc->sc_ba_st, cp->dma_iohs[IDEDMA_TBL], 0,
	    (uint32_t)dma_maps->dmamap_table->dm_segs[0].ds_addr);
	// Just bits 6 and 7 change. WDC_DMA_READ means that memory is filled from the drive, hence the
	// write bit is cleared for it; it must be cleared explicitly because the previous transfer's
	// direction is still in the word.
	uint32_t cmd = bus_space_read_4(sc->sc_ba_st, cp->dma_iohs[IDEDMA_CMD], 0);
	if (dma_maps->dma_flags & WDC_DMA_READ)
		cmd = (cmd & ~PDC_DMA_CMD_WRITE) | PDC_DMA_CMD_START;
	else
		cmd |= PDC_DMA_CMD_WRITE | PDC_DMA_CMD_START;
	bus_space_write_4(sc->sc_ba_st, cp->dma_iohs[IDEDMA_CMD], 0, cmd);
}

int
pdc203xx_dma_finish(void *v, int channel, int drive, int)
{
	auto *sc = static_cast<struct pciide_softc *>(v);
	struct pciide_channel *cp = &sc->pciide_channels[channel];
	struct pciide_dma_maps *dma_maps = &cp->dma_maps[drive];
	uint32_t cmd = bus_space_read_4(sc->sc_ba_st, cp->dma_iohs[IDEDMA_CMD], 0);
	// The engine is stopped before the buffer is synchronized and unloaded, since it could
	// otherwise still reach memory that is no longer mapped for it.
	bus_space_write_4(sc->sc_ba_st, cp->dma_iohs[IDEDMA_CMD], 0, cmd & ~PDC_DMA_CMD_START);
	bus_dma_tag_t t = sc->sc_dmat;
	bus_dmamap_t xfer = dma_maps->dmamap_xfer;
	(*t->_dmamap_sync)(t, xfer, 0, xfer->dm_mapsize,
	    (dma_maps->dma_flags & WDC_DMA_READ) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	(*t->_dmamap_unload)(t, xfer);
	return 0;
}

} // namespace

struct cfattach pdcsata_ca = {"pdcsata", {nullptr, nullptr}, sizeof(struct pciide_softc),
    pdcsata_match, pdcsata_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
