// The PCI front end of the IDE controller core: the common attach path the chip drivers
// enter with their product row, channel set-up and register mapping in compatibility and
// native-PCI mode, interrupt routing, and the bus-master DMA operations with their
// descriptor tables.
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "machine/intr.h"
#include "vorir/p5064_pcibvar.h"

// Attachment starts in pciide_common_attach, which fills in the PCI identity and DMA limits and
// calls the product row's chip_map. A chip map runs pciide_chansetup on a channel before mapping
// its registers, since the later steps find the softc through the channel's ch_atac. sc_dma_ok
// carries the verdict on bus mastering from the register mapping to the capability flags and the
// drive set-up. A transfer goes through pciide_dma_init, pciide_dma_start and pciide_dma_finish in
// that order, sharing the per-drive maps and flags in dma_maps.
KERNEL_BEGIN

int atadebug_pciide_mask;

const struct pciide_product_desc default_product_desc = {
	0, 0, "Generic PCI IDE controller", default_chip_map,
};

namespace {

constexpr int DEBUG_DMA = 0x01;
constexpr int DEBUG_XFERS = 0x02;
constexpr int DEBUG_PROBE = 0x10;
// Fixed legacy port addresses, indexed by channel: primary at 0x1f0-0x1f7 with control at 0x3f6,
// secondary at 0x170-0x177 with control at 0x376.
constexpr bus_addr_t PCIIDE_COMPAT_CMD_BASE[2] = {0x1f0, 0x170};
constexpr bus_addr_t PCIIDE_COMPAT_CTL_BASE[2] = {0x3f6, 0x376};
constexpr bus_size_t PCIIDE_COMPAT_CMD_SIZE = 8;
constexpr bus_size_t PCIIDE_COMPAT_CTL_SIZE = 1;

const char *
scname(struct pciide_softc *sc)
{
	return sc->sc_wdcdev.sc_atac.atac_dev.dv_xname;
}

// The cast holds only while the ata_controller that ch_atac points to lies at the very start of
// pciide_softc, so sc_wdcdev must stay its first member. ch_atac is set by pciide_chansetup, which
// has to run first.
struct pciide_softc *
cp_sc(struct pciide_channel *cp)
{
	return reinterpret_cast<struct pciide_softc *>(cp->ata_channel.ch_atac);
}

// Each bus-master register has its own subregion handle, hence the constant offset 0. The handles
// exist only once pciide_mapreg_dma has succeeded.
uint8_t
bm_read(struct pciide_softc *sc, int channel, int reg)
{
	return bus_space_read_1(sc->sc_dma_iot, sc->pciide_channels[channel].dma_iohs[reg], 0);
}

void
bm_write(struct pciide_softc *sc, int channel, int reg, uint8_t v)
{
	bus_space_write_1(sc->sc_dma_iot, sc->pciide_channels[channel].dma_iohs[reg], 0, v);
}

/* Maps the command block's registers one by one: data 4 bytes, the others 1. */
bool
subregion_cmd(struct pciide_channel *cp, struct wdc_channel_regs *wdr, bus_size_t cmdsize)
{
	// Handle 0 is the data port and spans 4 bytes so that 32-bit data accesses fit; it overlaps
	// handles 1 to 3, which are separate byte registers at the same offsets.
	for (int i = 0; i < 8; i++) {
		if (bus_space_subregion(wdr->cmd_iot, wdr->cmd_baseioh, (bus_size_t)i,
		    i == 0 ? 4 : 1, &wdr->cmd_iohs[i]) != 0)
			return false;
	}
	(void)cmdsize;
	wdc_init_shadow_regs(&cp->ata_channel);
	// 32-bit data transfers go through the same data port handle as the 16-bit ones.
	wdr->data32iot = wdr->cmd_iot;
	wdr->data32ioh = wdr->cmd_iohs[wd_data];
	return true;
}

} // namespace

// Walks the rows until one with a null chip_map, so a table must end with such a row and no real
// row may leave chip_map null. Only the product half of the id is compared; the caller has to pick
// a table that fits the vendor.
const struct pciide_product_desc *
pciide_lookup_product(uint32_t id, const struct pciide_product_desc *pp)
{
	for (; pp->chip_map != nullptr; pp++)
		if (PCI_PRODUCT(id) == pp->ide_product)
			return pp;
	return nullptr;
}

void
pciide_common_attach(struct pciide_softc *sc, struct pci_attach_info *pa,
    const struct pciide_product_desc *pp)
{
	char devinfo[256];
	aprint_naive(": disk controller\n");
	aprint_normal("\n");
	sc->sc_pci_id = pa->pa_id;
	const char *name;
	// A null row means that no chip driver knows the device. The address of default_product_desc
	// then serves as a marker, which default_chip_map compares against to decide whether DMA needs
	// an explicit option.
	if (pp == nullptr) {
		sc->sc_pp = &default_product_desc;
		pci_devinfo(pa->pa_id, pa->pa_class, 0, devinfo, sizeof(devinfo));
		name = devinfo;
	} else {
		sc->sc_pp = pp;
		name = pp->ide_name;
	}
	// A row may have a null name, in which case no identification line is printed here.
	if (name != nullptr)
		aprint_normal("%s: %s (rev. 0x%02x)\n", scname(sc), name, PCI_REVISION(pa->pa_class));

	sc->sc_pc = pa->pa_pc;
	sc->sc_tag = pa->pa_tag;
	// These defaults are stored before chip_map runs, so a chip map can replace them with tighter
	// limits. Both are read later, when the transfer maps are created, and the segment size also
	// sets the number of descriptors.
	sc->sc_dma_maxsegsz = IDEDMA_BYTE_COUNT_MAX;
	sc->sc_dma_boundary = IDEDMA_BYTE_COUNT_ALIGN;
	if (atadebug_pciide_mask & DEBUG_PROBE)
		pci_conf_print(sc->sc_pc, sc->sc_tag, nullptr);

	(*sc->sc_pp->chip_map)(sc, pa);

	// The device can't start memory cycles of its own until the master bit is set. This waits
	// until after chip_map because that is where sc_dma_ok is decided.
	if (sc->sc_dma_ok) {
		uint32_t csr = pci_conf_read(sc->sc_pc, sc->sc_tag, PCI_COMMAND_STATUS_REG);
		csr |= PCI_COMMAND_MASTER_ENABLE;
		pci_conf_write(sc->sc_pc, sc->sc_tag, PCI_COMMAND_STATUS_REG, csr);
	}
	if (atadebug_pciide_mask & DEBUG_PROBE)
		printf("pciide: command/status register=%x\n",
		    pci_conf_read(sc->sc_pc, sc->sc_tag, PCI_COMMAND_STATUS_REG));
}

// Returns 0 when I/O decoding is not enabled for the function, and the chip maps then give up
// before touching a register. The message blames the device if its own I/O enable bit is clear,
// otherwise a bridge above it.
int
pciide_chipen(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	if ((pa->pa_flags & PCI_FLAGS_IO_ENABLED) == 0) {
		uint32_t csr = pci_conf_read(sc->sc_pc, sc->sc_tag, PCI_COMMAND_STATUS_REG);
		aprint_normal("%s: device disabled (at %s)\n", scname(sc),
		    (csr & PCI_COMMAND_IO_ENABLE) == 0 ? "device" : "bridge");
		return 0;
	}
	return 1;
}

// Maps the bus-master block and cuts it into per-register handles. Its messages continue a line
// the caller has begun with "bus-master DMA support present", which is why they start with a comma
// and the caller prints the newline. Every failure leaves sc_dma_ok at 0, and the channels can
// still run without DMA.
void
pciide_mapreg_dma(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	pcireg_t maptype = pci_mapreg_type(pa->pa_pc, pa->pa_tag, PCIIDE_REG_BUS_MASTER_DMA);
	bus_addr_t addr;
	switch (maptype) {
	case PCI_MAPREG_TYPE_IO:
		if (pci_mapreg_info(pa->pa_pc, pa->pa_tag, PCIIDE_REG_BUS_MASTER_DMA,
		    PCI_MAPREG_TYPE_IO, &addr, nullptr, nullptr) != 0) {
			sc->sc_dma_ok = 0;
			aprint_normal(", but unused (couldn't query registers)");
			return;
		}
		// Some rows say that the chip handles only 16-bit I/O addresses for this block: 0xfff0 is
		// accepted, 0x10000 is refused. The test applies to I/O space alone, as a memory mapping
		// enters at the next case.
		if ((sc->sc_pp->ide_flags & IDE_16BIT_IOSPACE) && addr >= 0x10000) {
			sc->sc_dma_ok = 0;
			aprint_normal(", but unused (registers at unsafe address %#lx)",
			    (unsigned long)addr);
			return;
		}
		[[fallthrough]];
	case PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT:
		sc->sc_dma_ok = pci_mapreg_map(pa, PCIIDE_REG_BUS_MASTER_DMA, maptype, 0,
		    &sc->sc_dma_iot, &sc->sc_dma_ioh, nullptr, nullptr) == 0;
		sc->sc_dmat = pa->pa_dmat;
		if (!sc->sc_dma_ok) {
			aprint_normal(", but unused (couldn't map registers)");
		} else {
			// The ATA layer hands dma_arg back as the first argument of these hooks, which is why
			// they take a void pointer and cast it to the softc.
			sc->sc_wdcdev.dma_arg = sc;
			sc->sc_wdcdev.dma_init = pciide_dma_init;
			sc->sc_wdcdev.dma_start = pciide_dma_start;
			sc->sc_wdcdev.dma_finish = pciide_dma_finish;
		}
		// The configuration flag wins even over a successful mapping; with sc_dma_ok cleared, the
		// chip maps don't advertise DMA.
		if (sc->sc_wdcdev.sc_atac.atac_dev.dv_cfdata->cf_flags & PCIIDE_OPTIONS_NODMA) {
			aprint_normal(", but unused (forced off by config file)");
			sc->sc_dma_ok = 0;
		}
		break;
	default:
		sc->sc_dma_ok = 0;
		aprint_normal(", but unsupported register maptype (0x%x)", maptype);
		return;
	}
	if (!sc->sc_dma_ok)
		return;
	// The channels' blocks are 8 bytes apart, so register 2 of channel 1 is at offset 10.
	for (int chan = 0; chan < PCIIDE_NUM_CHANNELS; chan++) {
		struct pciide_channel *pc = &sc->pciide_channels[chan];
		for (int reg = 0; reg < 8; reg++) {
			// A handle is 4 bytes wide but is cut short at the end of its channel's block:
			// register 3 gets 4 bytes, register 4 gets 4, register 6 gets 2. The full width
			// matters for the table pointer at register 4, which is written as one 32-bit word.
			bus_size_t size = reg < 4 ? 4 : (bus_size_t)(8 - reg);
			if (bus_space_subregion(sc->sc_dma_iot, sc->sc_dma_ioh,
			    (bus_size_t)(IDEDMA_SCH_OFFSET * chan + reg), size,
			    &pc->dma_iohs[reg]) != 0) {
				sc->sc_dma_ok = 0;
				aprint_normal(", but can't subregion offset %d size %lu", reg,
				    (unsigned long)size);
				return;
			}
		}
	}
}

// Links the channel into the controller and gives it a command queue. Returns 0 if the queue can't
// be allocated, which is possible because the allocation may not sleep; callers then skip that
// channel and go on with the next.
int
pciide_chansetup(struct pciide_softc *sc, int channel, pcireg_t interface)
{
	struct pciide_channel *cp = &sc->pciide_channels[channel];
	sc->wdc_chanarray[channel] = &cp->ata_channel;
	cp->name = channel == 0 ? "primary" : "secondary";
	cp->ata_channel.ch_channel = channel;
	cp->ata_channel.ch_atac = &sc->sc_wdcdev.sc_atac;
	cp->ata_channel.ch_queue = static_cast<struct ata_xfer_queue *>(malloc(
	    sizeof(struct ata_xfer_queue), M_DEVBUF, M_NOSLEEP));
	if (cp->ata_channel.ch_queue == nullptr) {
		aprint_error("%s %s channel: can't allocate memory for command queue", scname(sc),
		    cp->name);
		return 0;
	}
	// Each channel has two bits in the interface byte: native mode, and whether the mode can be
	// changed. With 0x8a both channels print "configured to compatibility mode", since 0x02 and
	// 0x08 are set while 0x01 and 0x04 are clear.
	aprint_normal("%s: %s channel %s to %s mode\n", scname(sc), cp->name,
	    (interface & PCIIDE_INTERFACE_SETTABLE(channel)) ? "configured" : "wired",
	    (interface & PCIIDE_INTERFACE_PCI(channel)) ? "native-PCI" : "compatibility");
	return 1;
}

// Maps a channel at the fixed legacy ports instead of through base address registers. Nothing is
// returned: failure shows as ATACH_DISABLED in ch_flags, which callers must test before asking for
// an interrupt.
void
pciide_mapregs_compat(struct pci_attach_info *pa, struct pciide_channel *cp, int compatchan,
    bus_size_t *cmdsizep, bus_size_t *ctlsizep)
{
	struct ata_channel *chp = &cp->ata_channel;
	struct pciide_softc *sc = cp_sc(cp);
	struct wdc_channel_regs *wdr = &sc->sc_wdcdev.regs[chp->ch_channel];

	cp->compat = 1;
	*cmdsizep = PCIIDE_COMPAT_CMD_SIZE;
	*ctlsizep = PCIIDE_COMPAT_CTL_SIZE;
	wdr->cmd_iot = pa->pa_iot;
	if (bus_space_map(wdr->cmd_iot, PCIIDE_COMPAT_CMD_BASE[compatchan],
	    PCIIDE_COMPAT_CMD_SIZE, 0, &wdr->cmd_baseioh) != 0) {
		aprint_error("%s: couldn't map %s channel cmd regs\n", scname(sc), cp->name);
		goto bad;
	}
	wdr->ctl_iot = pa->pa_iot;
	if (bus_space_map(wdr->ctl_iot, PCIIDE_COMPAT_CTL_BASE[compatchan],
	    PCIIDE_COMPAT_CTL_SIZE, 0, &wdr->ctl_ioh) != 0) {
		aprint_error("%s: couldn't map %s channel ctl regs\n", scname(sc), cp->name);
		// The command block is already mapped here, so it is given back before the channel is
		// abandoned.
		bus_space_unmap(wdr->cmd_iot, wdr->cmd_baseioh, PCIIDE_COMPAT_CMD_SIZE);
		goto bad;
	}
	if (!subregion_cmd(cp, wdr, PCIIDE_COMPAT_CMD_SIZE)) {
		aprint_error("%s: couldn't subregion %s channel cmd regs\n", scname(sc), cp->name);
		goto bad;
	}
	return;
bad:
	chp->ch_flags |= ATACH_DISABLED;
}

// Maps a channel through its own pair of base address registers and joins it to the function's PCI
// interrupt. As in compatibility mode, failure is reported through ATACH_DISABLED.
void
pciide_mapregs_native(struct pci_attach_info *pa, struct pciide_channel *cp,
    bus_size_t *cmdsizep, bus_size_t *ctlsizep, int (*pci_intr)(void *))
{
	struct ata_channel *chp = &cp->ata_channel;
	struct pciide_softc *sc = cp_sc(cp);
	struct wdc_channel_regs *wdr = &sc->sc_wdcdev.regs[chp->ch_channel];
	pci_chipset_tag_t pc = pa->pa_pc;

	cp->compat = 0;
	// Both channels share one PCI interrupt. The first native channel establishes it with the
	// softc as argument and the second finds sc_pci_ih set and reuses it; establishing it twice
	// would run the handler twice per interrupt.
	if (sc->sc_pci_ih == nullptr) {
		int ih;
		if ((*pc->pc_intr_map)(pa, &ih) != 0) {
			aprint_error("%s: couldn't map native-PCI interrupt\n", scname(sc));
			goto bad;
		}
		const char *intrstr = (*pc->pc_intr_string)(pc->pc_intr_v, ih);
		sc->sc_pci_ih = (*pc->pc_intr_establish)(pc->pc_intr_v, ih, IPL_BIO, pci_intr, sc);
		if (sc->sc_pci_ih == nullptr) {
			aprint_error("%s: couldn't establish native-PCI interrupt", scname(sc));
			if (intrstr != nullptr)
				aprint_error(" at %s", intrstr);
			aprint_error("\n");
			goto bad;
		}
		aprint_normal("%s: using %s for native-PCI interrupt\n", scname(sc),
		    intrstr != nullptr ? intrstr : "unknown interrupt");
	}
	cp->ih = sc->sc_pci_ih;
	// Each channel takes two consecutive 4-byte base registers, command first and control second:
	// channel 0 uses the ones at +0 and +4, channel 1 those at +8 and +12.
	if (pci_mapreg_map(pa, PCI_MAPREG_START + 8 * chp->ch_channel, PCI_MAPREG_TYPE_IO, 0,
	    &wdr->cmd_iot, &wdr->cmd_baseioh, nullptr, cmdsizep) != 0) {
		aprint_error("%s: couldn't map %s channel cmd regs\n", scname(sc), cp->name);
		goto bad;
	}
	if (pci_mapreg_map(pa, PCI_MAPREG_START + 8 * chp->ch_channel + 4, PCI_MAPREG_TYPE_IO, 0,
	    &wdr->ctl_iot, &cp->ctl_baseioh, nullptr, ctlsizep) != 0) {
		aprint_error("%s: couldn't map %s channel ctl regs\n", scname(sc), cp->name);
		bus_space_unmap(wdr->cmd_iot, wdr->cmd_baseioh, *cmdsizep);
		goto bad;
	}
	/* The device control register is byte 2 of the control block. */
	if (bus_space_subregion(wdr->ctl_iot, cp->ctl_baseioh, 2, 1, &wdr->ctl_ioh) != 0) {
		aprint_error("%s: unable to subregion %s channel ctl regs\n", scname(sc), cp->name);
		bus_space_unmap(wdr->cmd_iot, wdr->cmd_baseioh, *cmdsizep);
		bus_space_unmap(wdr->cmd_iot, cp->ctl_baseioh, *ctlsizep);
		goto bad;
	}
	if (!subregion_cmd(cp, wdr, *cmdsizep)) {
		aprint_error("%s: couldn't subregion %s channel cmd regs\n", scname(sc), cp->name);
		goto bad;
	}
	return;
bad:
	chp->ch_flags |= ATACH_DISABLED;
}

// Legacy interrupts are routed by the board, not by PCI, so a machine-dependent hook does the
// work. The handler gets the channel as its argument, unlike pciide_pci_intr, which gets the
// softc. A null handle disables the channel, as its commands would never see an interrupt.
void
pciide_map_compat_intr(struct pci_attach_info *pa, struct pciide_channel *cp, int compatchan)
{
	struct pciide_softc *sc = cp_sc(cp);
	cp->ih = pciide_machdep_compat_intr_establish(&sc->sc_wdcdev.sc_atac.atac_dev, pa,
	    compatchan, pciide_compat_intr, cp);
	if (cp->ih == nullptr) {
		aprint_error("%s: no compatibility interrupt for use by %s channel\n", scname(sc),
		    cp->name);
		cp->ata_channel.ch_flags |= ATACH_DISABLED;
	}
}

void
pciide_mapchan(struct pci_attach_info *pa, struct pciide_channel *cp, pcireg_t interface,
    bus_size_t *cmdsizep, bus_size_t *ctlsizep, int (*pci_intr)(void *))
{
	struct ata_channel *chp = &cp->ata_channel;
	if (interface & PCIIDE_INTERFACE_PCI(chp->ch_channel)) {
		pciide_mapregs_native(pa, cp, cmdsizep, ctlsizep, pci_intr);
	} else {
		pciide_mapregs_compat(pa, cp, chp->ch_channel, cmdsizep, ctlsizep);
		// No interrupt is claimed for a channel whose registers failed to map.
		if ((chp->ch_flags & ATACH_DISABLED) == 0)
			pciide_map_compat_intr(pa, cp, chp->ch_channel);
	}
	wdcattach(chp);
}

int
pciide_compat_intr(void *arg)
{
	auto *cp = static_cast<struct pciide_channel *>(arg);
	// Only compatibility channels are registered with this handler, so a native one here means
	// that the attach state is corrupt.
	if (!cp->compat)
		panic("pciide compat intr called for non-compat chan %p", cp);
	return wdcintr(&cp->ata_channel);
}

// Serves the native channels behind the shared PCI interrupt. Compatibility channels have their
// own handler, and a channel not waiting for an interrupt is left alone because the interrupt may
// belong to the other channel or to another device.
int
pciide_pci_intr(void *arg)
{
	auto *sc = static_cast<struct pciide_softc *>(arg);
	int rv = 0;
	for (int i = 0; i < sc->sc_wdcdev.sc_atac.atac_nchannels; i++) {
		struct pciide_channel *cp = &sc->pciide_channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		if (cp->compat || (chp->ch_flags & ATACH_IRQ_WAIT) == 0)
			continue;
		int crv = wdcintr(chp);
		// A result of 1 from one channel sticks; otherwise the first nonzero result is kept.
		// Results 0 then -1 give -1, and -1 then 1 give 1.
		if (crv == 1)
			rv = 1;
		else if (rv == 0)
			rv = crv;
	}
	return rv;
}

void
pciide_irqack(struct ata_channel *chp)
{
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	// The interrupt and error bits of this register are cleared by writing ones, so writing back
	// the value just read acknowledges what was pending. The drive-capable bits are ordinary
	// storage and keep their values.
	bm_write(sc, chp->ch_channel, IDEDMA_CTL, bm_read(sc, chp->ch_channel, IDEDMA_CTL));
}

// Decides for each present drive whether it may really use DMA. A drive keeps its DMA flags only
// if the controller has working bus mastering and its descriptor table could be set up; otherwise
// the flags are cleared and it runs in PIO.
void
pciide_channel_dma_setup(struct pciide_channel *cp)
{
	struct pciide_softc *sc = cp_sc(cp);
	struct ata_channel *chp = &cp->ata_channel;
	KASSERT(cp->ata_channel.ch_ndrive != 0);
	for (int drive = 0; drive < chp->ch_ndrive; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		if ((drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA)) && sc->sc_dma_ok &&
		    pciide_dma_table_setup(sc, chp->ch_channel, drive) == 0)
			continue;
		// The flags are also used at interrupt level, so they are changed with disk interrupts
		// blocked.
		SplGuard s(splbio());
		drvp->drive_flags &= ~(DRIVE_DMA | DRIVE_UDMA);
	}
}

// Builds what one drive needs for DMA: a descriptor table in memory the device can reach, a map
// giving the table's bus address, and an empty map that each transfer loads with its buffer.
// Returns 0 at once if the table exists, so it may be called both at mode set-up and at the first
// transfer.
int
pciide_dma_table_setup(struct pciide_softc *sc, int channel, int drive)
{
	struct pciide_dma_maps *dma_maps = &sc->pciide_channels[channel].dma_maps[drive];
	if (dma_maps->dma_table != nullptr)
		return 0;
	bus_dma_tag_t t = sc->sc_dmat;
	// With the default limits this is 65536 / 4096 + 1 = 17 entries of 8 bytes, 136 bytes in all.
	// The extra entry is for a 64 KB buffer that starts inside a page and so touches 17 pages.
	size_t dma_table_size = sizeof(struct idedma_table) * NIDEDMA_TABLES(sc);
	bus_dma_segment_t seg;
	int rseg, error;
	const char *what;

	what = "allocate";
	// One segment is demanded because the engine is given a single start address for the table;
	// the alignment and boundary keep the table within one 64 KB region.
	error = (*t->_dmamem_alloc)(t, dma_table_size, IDEDMA_TBL_ALIGN, IDEDMA_TBL_ALIGN, &seg,
	    1, &rseg, BUS_DMA_NOWAIT);
	if (error != 0)
		goto fail;
	what = "map";
	caddr_t kva;
	error = (*t->_dmamem_map)(t, &seg, rseg, dma_table_size, &kva,
	    BUS_DMA_NOWAIT | BUS_DMA_COHERENT);
	if (error != 0)
		goto fail;
	dma_maps->dma_table = reinterpret_cast<struct idedma_table *>(kva);
	if (atadebug_pciide_mask & DEBUG_PROBE)
		printf("pciide_dma_table_setup: table at %p len %lu, phy 0x%lx\n",
		    dma_maps->dma_table, (unsigned long)dma_table_size, (unsigned long)seg.ds_addr);
	what = "create";
	error = (*t->_dmamap_create)(t, dma_table_size, 1, dma_table_size, IDEDMA_TBL_ALIGN,
	    BUS_DMA_NOWAIT, &dma_maps->dmamap_table);
	if (error != 0)
		goto fail;
	what = "load";
	error = (*t->_dmamap_load)(t, dma_maps->dmamap_table, dma_maps->dma_table,
	    dma_table_size, nullptr, BUS_DMA_NOWAIT);
	if (error != 0)
		goto fail;
	if (atadebug_pciide_mask & DEBUG_PROBE)
		printf("pciide_dma_table_setup: phy addr of table 0x%lx\n",
		    (unsigned long)dma_maps->dmamap_table->dm_segs[0].ds_addr);
	what = "create xfer";
	// This map caps a transfer at 64 KB. The segment size and boundary come from the softc, so a
	// chip's tighter limits shape the segments that later become descriptors.
	error = (*t->_dmamap_create)(t, IDEDMA_BYTE_COUNT_MAX, (int)NIDEDMA_TABLES(sc),
	    sc->sc_dma_maxsegsz, sc->sc_dma_boundary, BUS_DMA_NOWAIT,
	    &dma_maps->dmamap_xfer);
	if (error != 0)
		goto fail;
	return 0;
fail:
	printf("%s:%d: unable to %s table DMA map for drive %d, error=%d\n", scname(sc), channel,
	    what, drive, error);
	return error;
}

// Loads the buffer into the transfer map and writes one descriptor per segment. It panics on a
// segment that the engine could not handle, since carrying on would move data to or from the wrong
// memory.
int
pciide_dma_dmamap_setup(struct pciide_softc *sc, int channel, int drive, void *databuf,
    size_t datalen, int flags)
{
	struct pciide_dma_maps *dma_maps = &sc->pciide_channels[channel].dma_maps[drive];
	bus_dma_tag_t t = sc->sc_dmat;
	int error = (*t->_dmamap_load)(t, dma_maps->dmamap_xfer, databuf, datalen, nullptr,
	    BUS_DMA_NOWAIT);
	if (error != 0) {
		printf("%s:%d: unable to %s table DMA map for drive %d, error=%d\n", scname(sc),
		    channel, "load xfer", drive, error);
		return error;
	}
	bus_dmamap_t xfer = dma_maps->dmamap_xfer;
	(*t->_dmamap_sync)(t, xfer, 0, xfer->dm_mapsize,
	    (flags & WDC_DMA_READ) ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	for (int seg = 0; seg < xfer->dm_nsegs; seg++) {
		// Example for the check below: address 0x1f000 with length 0x1000 ends at 0x1ffff and
		// passes; with length 0x2000 it ends at 0x20fff, in the next 64 KB page, and panics.
		bus_addr_t a = xfer->dm_segs[seg].ds_addr;
		bus_size_t len = xfer->dm_segs[seg].ds_len;
		/* The engine counts within one 64 KB page. */
		if ((a & ~(bus_addr_t)IDEDMA_BYTE_COUNT_MASK) !=
		    ((a + len - 1) & ~(bus_addr_t)IDEDMA_BYTE_COUNT_MASK)) {
			printf("pciide_dma: segment %d physical addr 0x%lx len 0x%lx not properly "
			    "aligned\n", seg, (unsigned long)a, (unsigned long)len);
			panic("pciide_dma: buf align");
		}
		uint8_t *e = reinterpret_cast<uint8_t *>(&dma_maps->dma_table[seg]);
		// Descriptors are little-endian whatever the CPU's byte order. The count has 16 bits, so a
		// full 64 KB segment, 0x10000, is stored as 0, which the engine takes to mean 64 KB.
		store_le32(e, (uint32_t)a);
		store_le32(e + 4, (uint32_t)(len & IDEDMA_BYTE_COUNT_MASK));
		if (atadebug_pciide_mask & DEBUG_DMA)
			printf("\t seg %d len %d addr 0x%x\n", seg, (int)(len & IDEDMA_BYTE_COUNT_MASK),
			    (unsigned)a);
	}
	uint8_t *last = reinterpret_cast<uint8_t *>(&dma_maps->dma_table[xfer->dm_nsegs - 1]);
	// The engine stops at the entry carrying this flag; without it, it would run on into stale
	// descriptors from an earlier, longer transfer. The flag must be in place before the sync
	// below makes the table visible to the device.
	store_le32(last + 4, load_le32(last + 4) | IDEDMA_BYTE_COUNT_EOT);
	bus_dmamap_t table = dma_maps->dmamap_table;
	(*t->_dmamap_sync)(t, table, 0, table->dm_mapsize, BUS_DMASYNC_PREWRITE);
	if (table->dm_segs[0].ds_addr & 0x3) {
		printf("pciide_dma_dmamap_setup: addr 0x%lx not properly aligned\n",
		    (unsigned long)table->dm_segs[0].ds_addr);
		panic("pciide_dma_init: table align");
	}
	// Remembered so that pciide_dma_finish can choose the sync operation that matches the
	// direction.
	dma_maps->dma_flags = flags;
	return 0;
}

// Prepares a transfer without starting it. The drive gets its command between this call and
// pciide_dma_start, so the start bit is left out here.
int
pciide_dma_init(void *v, int channel, int drive, void *databuf, size_t datalen, int flags)
{
	auto *sc = static_cast<struct pciide_softc *>(v);
	struct pciide_channel *cp = &sc->pciide_channels[channel];
	struct pciide_dma_maps *dma_maps = &cp->dma_maps[drive];

	/* A generic controller used with DMA gets its tables at the first transfer. */
	if (dma_maps->dma_table == nullptr && pciide_dma_table_setup(sc, channel, drive) != 0)
		return EINVAL;
	int error = pciide_dma_dmamap_setup(sc, channel, drive, databuf, datalen, flags);
	if (error != 0)
		return error;
	// Clears interrupt and error bits left from earlier activity; otherwise pciide_dma_finish
	// could take an old interrupt for the end of this transfer.
	bm_write(sc, channel, IDEDMA_CTL, bm_read(sc, channel, IDEDMA_CTL));
	bus_space_write_4(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_TBL], 0,
	    (uint32_t)dma_maps->dmamap_table->dm_segs[0].ds_addr);
	// The direction bit is named from the controller's side: reading the disk means writing
	// memory, so a read sets it. idedma_cmd adds the channel's own command bits.
	bm_write(sc, channel, IDEDMA_CMD,
	    (uint8_t)(cp->idedma_cmd | ((flags & WDC_DMA_READ) ? IDEDMA_CMD_WRITE : 0)));
	return 0;
}

void
pciide_dma_start(void *v, int channel, int)
{
	auto *sc = static_cast<struct pciide_softc *>(v);
	if (atadebug_pciide_mask & DEBUG_XFERS)
		printf("pciide_dma_start\n");
	// Read-modify-write, so that the direction chosen in pciide_dma_init survives when the start
	// bit is added.
	bm_write(sc, channel, IDEDMA_CMD, (uint8_t)(bm_read(sc, channel, IDEDMA_CMD) |
	    IDEDMA_CMD_START));
}

// Ends a transfer and returns a mask of WDC_DMAST bits, 0 when all went well. The status is
// sampled before the engine is stopped, so it describes the transfer as it was when this was
// called.
int
pciide_dma_finish(void *v, int channel, int drive, int force)
{
	auto *sc = static_cast<struct pciide_softc *>(v);
	struct pciide_dma_maps *dma_maps = &sc->pciide_channels[channel].dma_maps[drive];
	uint8_t status = bm_read(sc, channel, IDEDMA_CTL);
	if (atadebug_pciide_mask & DEBUG_XFERS)
		printf("pciide_dma_finish: status 0x%x\n", status);
	// With WDC_DMAEND_END and no interrupt pending the transfer is not over: the engine keeps
	// running and the buffer stays loaded, so a later call has to finish the job. The other values
	// of force go on to stop the engine regardless.
	if (force == WDC_DMAEND_END && (status & IDEDMA_CTL_INTR) == 0)
		return WDC_DMAST_NOIRQ;

	// The engine must be stopped before the buffer is synced and unloaded, or it could still
	// access memory that is no longer mapped for it.
	bm_write(sc, channel, IDEDMA_CMD, (uint8_t)(bm_read(sc, channel, IDEDMA_CMD) &
	    ~IDEDMA_CMD_START));
	bus_dma_tag_t t = sc->sc_dmat;
	bus_dmamap_t xfer = dma_maps->dmamap_xfer;
	(*t->_dmamap_sync)(t, xfer, 0, xfer->dm_mapsize,
	    (dma_maps->dma_flags & WDC_DMA_READ) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	(*t->_dmamap_unload)(t, xfer);

	int error = 0;
	const char *name = scname(sc);
	// WDC_DMAEND_ABRT_QUIET suppresses the messages as well as the result bits, so such an abort
	// returns 0 whatever the status says.
	if ((status & IDEDMA_CTL_ERR) && force != WDC_DMAEND_ABRT_QUIET) {
		printf("%s:%d:%d: bus-master DMA error: status=0x%x\n", name, channel, drive, status);
		error |= WDC_DMAST_ERR;
	}
	if ((status & IDEDMA_CTL_INTR) == 0 && force != WDC_DMAEND_ABRT_QUIET) {
		printf("%s:%d:%d: bus-master DMA error: missing interrupt, status=0x%x\n", name,
		    channel, drive, status);
		error |= WDC_DMAST_NOIRQ;
	}
	// An engine still active at this point had not used up its descriptors, so the drive moved
	// less data than was set up.
	if ((status & IDEDMA_CTL_ACT) && force != WDC_DMAEND_ABRT_QUIET)
		error |= WDC_DMAST_UNDER;
	return error;
}

// Mode hook for controllers with no timing registers to program: it only settles the DMA flags and
// tells the bus-master block which drives use DMA. The cast from chp requires ata_channel to stay
// the first member of pciide_channel.
void
sata_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	struct pciide_softc *sc = cp_sc(cp);
	// This must come first, as it may clear DMA flags that the loop below reads.
	pciide_channel_dma_setup(cp);
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < chp->ch_ndrive; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		if (drvp->drive_flags & DRIVE_UDMA) {
			SplGuard s(splbio());
			// Ultra DMA takes precedence, so a drive marked for both ends up with only the UDMA
			// flag.
			drvp->drive_flags &= ~DRIVE_DMA;
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
	}
	// Drive 0 contributes 0x20 and drive 1 0x40, so two DMA drives give 0x60. With no DMA drive
	// the register is not touched, as its handle may not be mapped.
	if (idedma_ctl != 0)
		bm_write(sc, chp->ch_channel, IDEDMA_CTL, idedma_ctl);
}

// Couples the modes by the rule that PIO mode n matches DMA mode n - 2, lowering whichever is
// faster. DMA 1 with PIO 4 becomes PIO 3; DMA 2 with PIO 3 becomes DMA 1; DMA 2 with PIO 1 becomes
// DMA 0, the floor that avoids a negative mode.
void
pciide_couple_modes(struct ata_drive_datas *drvp, bool zero_rule)
{
	if (drvp->DMA_mode + 2 < drvp->PIO_mode)
		drvp->PIO_mode = (uint8_t)(drvp->DMA_mode + 2);
	if (drvp->PIO_mode < drvp->DMA_mode + 2)
		drvp->DMA_mode = drvp->PIO_mode <= 2 ? 0 : (uint8_t)(drvp->PIO_mode - 2);
	if (zero_rule && drvp->DMA_mode == 0)
		drvp->PIO_mode = 0;
}

void
pciide_sata_probe_drive(struct ata_channel *chp, uint32_t sstatus, bool show_signature)
{
	const char *name = chp->ch_atac->atac_dev.dv_xname;
	int port = chp->ch_channel;
	// The low four bits of SStatus are the device-detection field; only the value 3, device
	// present and link established, leads to a look at the drive's registers.
	switch (sstatus & 0xf) {
	case 0:
		break;
	case 1:
		aprint_error("%s: port %d: device connected, but communication not established\n",
		    name, port);
		break;
	case 4:
		aprint_error("%s: port %d: PHY offline\n", name, port);
		break;
	case 3: {
		// Selects drive 0, the only one on a serial port; the short delay lets the selection
		// settle before the signature is read.
		wdc_write_reg(chp, wd_sdh, 0xa0);
		delay(10);
		uint8_t scnt = wdc_read_reg(chp, wd_seccnt);
		uint8_t sn = wdc_read_reg(chp, wd_sector);
		uint8_t cl = wdc_read_reg(chp, wd_cyl_lo);
		uint8_t ch = wdc_read_reg(chp, wd_cyl_hi);
		if (show_signature)
			aprint_normal("%s: port %d: scnt=0x%x sn=0x%x cl=0x%x ch=0x%x\n", name, port, scnt,
			    sn, cl, ch);
		{
			SplGuard s(splbio());
			// After a reset a packet device leaves 0x14 and 0xeb in the cylinder registers.
			// Anything else is taken for a plain ATA disk.
			if (cl == 0x14 && ch == 0xeb)
				chp->ch_drive[0].drive_flags |= DRIVE_ATAPI;
			else
				chp->ch_drive[0].drive_flags |= DRIVE_ATA;
		}
		aprint_normal("%s: port %d: device present, speed: %s\n", name, port,
		    sata_speed(sstatus));
		break;
	}
	default:
		aprint_error("%s: port %d: unknown SStatus: 0x%08x\n", name, port, sstatus);
	}
}

/* Serial-ATA functions of the VIA and NVIDIA bridges (and the SiS 180, which adds its own
   first line): the common mapping and no timing registers. */
void
pciide_sata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa, const char *who)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;

	if (!pciide_chipen(sc, pa))
		return;
	pcireg_t interface = PCI_INTERFACE(pa->pa_class);
	// A zero interface byte would read as two compatibility channels without DMA. It is replaced
	// by 0x85, meaning bus mastering with both channels in native mode.
	if (interface == 0) {
		if (atadebug_pciide_mask & DEBUG_PROBE)
			printf("%s interface == 0\n", who);
		interface = PCIIDE_INTERFACE_BUS_MASTER_DMA | PCIIDE_INTERFACE_PCI(0) |
		    PCIIDE_INTERFACE_PCI(1);
	}
	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	// The acknowledge hook uses the bus-master status register, so it is installed only when that
	// block is mapped.
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA | ATAC_CAP_UDMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_udma_cap = 6;
	atac->atac_set_modes = sata_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	// The mapping functions store handles in sc_wdcdev.regs, so the array has to be allocated
	// before the loop.
	wdc_allocate_regs(&sc->sc_wdcdev);
	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		bus_size_t cmdsize, ctlsize;
		pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
	}
}

void
default_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	pcireg_t interface = PCI_INTERFACE(pa->pa_class);
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = scname(sc);

	if (!pciide_chipen(sc, pa))
		return;
	if (interface & PCIIDE_INTERFACE_BUS_MASTER_DMA) {
		aprint_normal("%s: bus-master DMA support present", name);
		// An unknown controller uses DMA only if the configuration asks for it with
		// PCIIDE_OPTIONS_DMA. A chip driver's row that names this function as its chip_map skips
		// that test, because its sc_pp differs.
		if (sc->sc_pp == &default_product_desc &&
		    (atac->atac_dev.dv_cfdata->cf_flags & PCIIDE_OPTIONS_DMA) == 0) {
			aprint_normal(", but unused (no driver support)");
			sc->sc_dma_ok = 0;
		} else {
			pciide_mapreg_dma(sc, pa);
			if (sc->sc_dma_ok)
				aprint_normal(", used without full driver support");
		}
	} else {
		aprint_normal("%s: hardware does not support DMA", name);
		sc->sc_dma_ok = 0;
	}
	aprint_normal("\n");
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	// No timing can be programmed on an unknown chip, so no PIO or DMA mode above 0 is claimed,
	// and Ultra DMA isn't offered at all.
	atac->atac_pio_cap = 0;
	atac->atac_dma_cap = 0;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = PCIIDE_NUM_CHANNELS;
	atac->atac_cap |= ATAC_CAP_DATA16;
	wdc_allocate_regs(&sc->sc_wdcdev);

	for (int channel = 0; channel < atac->atac_nchannels; channel++) {
		struct pciide_channel *cp = &sc->pciide_channels[channel];
		struct ata_channel *chp = &cp->ata_channel;
		struct wdc_channel_regs *wdr = &sc->sc_wdcdev.regs[channel];
		bus_size_t cmdsize, ctlsize;
		if (pciide_chansetup(sc, channel, interface) == 0)
			continue;
		if (interface & PCIIDE_INTERFACE_PCI(channel))
			pciide_mapregs_native(pa, cp, &cmdsize, &ctlsize, pciide_pci_intr);
		else
			pciide_mapregs_compat(pa, cp, channel, &cmdsize, &ctlsize);
		if (chp->ch_flags & ATACH_DISABLED)
			continue;
		// Legacy ports are fixed addresses that other hardware may decode too, so such a channel
		// has to prove itself. A native channel has addresses of its own from the base registers
		// and goes straight to wdcattach.
		if (cp->compat) {
			/* Something must answer, and it must be this function that does. */
			const char *failreason = nullptr;
			if (!wdcprobe(chp)) {
				failreason = "not responding; disabled or no drives?";
			} else {
				uint32_t csr = pci_conf_read(sc->sc_pc, sc->sc_tag, PCI_COMMAND_STATUS_REG);
				// With the function's I/O decoding off, its ports should fall silent. If the
				// second probe still gets an answer, it comes from some other device, and the
				// channel is dropped.
				pci_conf_write(sc->sc_pc, sc->sc_tag, PCI_COMMAND_STATUS_REG,
				    csr & ~PCI_COMMAND_IO_ENABLE);
				for (int d = 0; d < 2; d++)
					chp->ch_drive[d].drive_flags = 0;
				if (wdcprobe(chp))
					failreason = "other hardware responding at addresses";
				// Decoding is restored whatever the second probe found, since the other channel
				// and the bus-master block depend on it.
				pci_conf_write(sc->sc_pc, sc->sc_tag, PCI_COMMAND_STATUS_REG, csr);
			}
			// Probe results are discarded, so wdcattach starts with no drive marked.
			for (int d = 0; d < 2; d++)
				chp->ch_drive[d].drive_flags = 0;
			if (failreason != nullptr) {
				aprint_error("%s: %s channel ignored (%s)\n", name, cp->name, failreason);
				chp->ch_flags |= ATACH_DISABLED;
				bus_space_unmap(wdr->cmd_iot, wdr->cmd_baseioh, cmdsize);
				bus_space_unmap(wdr->ctl_iot, wdr->ctl_ioh, ctlsize);
				continue;
			}
			// The interrupt is claimed only after the channel has passed the probes, so a rejected
			// channel doesn't take a legacy interrupt from its real owner.
			pciide_map_compat_intr(pa, cp, channel);
		}
		wdcattach(chp);
	}
	/*
	 * No drive is known yet here; descriptor tables of the drives that turn out to use
	 * DMA are allocated by pciide_dma_init at their first transfer.
	 */
}

KERNEL_END
