// The CMD Technology PCI0640 and PCI0643-0649 IDE controllers and the Silicon Image
// 0680 of the same vendor. The PCI0640 runs without DMA; the later chips keep a data-timing byte per drive and, from the 0646 on, an
// Ultra-DMA byte per channel, and latch their interrupts in configuration space. Except
// on the 0649 both channels share one command queue: they never run at the same time.
// The 0680 keeps a mode byte per channel and separate timing words per drive for PIO,
// DMA and Ultra-DMA, the last by the clock it runs on.
#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Supports three groups of chips through one product table, whose entry selects the chip map
// routine. The PCI0640 gets PIO only. The 0643 to 0649 share a chip map, a timing routine and an
// interrupt handler that reads the channels' latches from configuration space. The 0680 has its
// own chip map and timing routine and uses the shared pciide interrupt handler. In each group the
// chip map sets capabilities and allocates the register table first, then maps channel 0 before
// channel 1. The timing routines may lower a drive's mode to suit the cable, the clock or a shared
// timing byte, and they store the result in the drive data.
KERNEL_BEGIN

namespace {

constexpr uint16_t PCI_VENDOR_CMDTECH = 0x1095;
constexpr uint16_t PCI_PRODUCT_CMD640 = 0x0640;
constexpr uint16_t PCI_PRODUCT_CMD643 = 0x0643;
constexpr uint16_t PCI_PRODUCT_CMD646 = 0x0646;
constexpr uint16_t PCI_PRODUCT_CMD648 = 0x0648;
constexpr uint16_t PCI_PRODUCT_CMD649 = 0x0649;
constexpr uint16_t PCI_PRODUCT_SII0680 = 0x0680;
constexpr int CMD_CONF = 0x50;		/* control word: bit 2 primary interrupt, bit 6, bit 11 */
constexpr uint32_t CMD_CONF_DSA1 = 1u << 11;	/* secondary channel enabled */
constexpr uint32_t CMD_CONF_DRV0_INTR = 1u << 2;
constexpr uint32_t CMD_CONF_BIT6 = 1u << 6;
constexpr int CMD_ARTTIM23 = 0x54;	/* bit 28: secondary interrupt */
constexpr uint32_t CMD_ARTTIM23_IRQ = 1u << 28;
// The top byte is the channel's Ultra-DMA byte, at 0x73 for channel 0 and 0x7b for channel 1.
// Channel 1's word is also CMD_BICSR, which holds the cable bits.
constexpr int CMD_UDMATIM_WORD(int channel) { return 0x70 + 8 * channel; }	/* byte 3 */
constexpr int CMD_BICSR = 0x78;		/* bit 8 + channel: 80-wire cable */
constexpr int PCIIDE_DEBUG_PROBE = 0x10;

/* Timing bytes by mode. */
constexpr uint8_t cmd0643_9_data_tim_pio[] = {0xa9, 0x57, 0x44, 0x32, 0x3f};
// PIO 3 and DMA 1 have the same value, 0x32, and so do PIO 4 and DMA 2, 0x3f.
// cmd0643_9_setup_channel uses this pairing, DMA mode = PIO mode - 2, when one byte must serve
// both.
constexpr uint8_t cmd0643_9_data_tim_dma[] = {0x87, 0x32, 0x3f};
// Modes 3 and 4 repeat the codes of modes 1 and 2. A separate bit per drive tells them apart;
// cmd0643_9_setup_channel clears it from mode 3 up.
constexpr uint8_t cmd0646_9_tim_udma[] = {0x03, 0x02, 0x01, 0x02, 0x01, 0x00};
/* The 0680's defaults for offsets 2-15 of a channel's timing block, and its words by mode. */
constexpr uint8_t cmd680_init[14] = {0x8a, 0x32, 0x8a, 0x32, 0x8a, 0x32, 0x92, 0x43, 0x92, 0x43,
    0x09, 0x40, 0x09, 0x40};
// These words are stored low byte first, so the defaults above put 0x328a, PIO mode 0, at offsets
// 4 and 6, the PIO words of the two drives.
constexpr uint16_t cmd680_pio[] = {0x328a, 0x2283, 0x1104, 0x10c3, 0x10c1};
constexpr uint16_t cmd680_dma[] = {0x2208, 0x10c2, 0x10c1};
constexpr uint8_t cmd680_udma_fast[] = {0x0f, 0x0b, 0x07, 0x06, 0x03, 0x02, 0x01};
// This table ends at mode 5, so cmd680_setup_channel must lower mode 6 before looking here.
constexpr uint8_t cmd680_udma_slow[] = {0x0c, 0x07, 0x05, 0x04, 0x02, 0x01};
constexpr int CMD680_MODE(int channel) { return 0x80 + 4 * channel; }
constexpr int CMD680_CLOCK = 0x8a;	/* bit 0: try the fast clock; bits 4-5: the clock in use */
constexpr int CMD680_BLOCK(int channel) { return 0xa0 + 16 * channel; }	/* bit 0 of byte 0: 80-wire */

void cmd_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void cmd0643_9_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void cmd0643_9_setup_channel(struct ata_channel *chp);
void cmd0646_9_irqack(struct ata_channel *chp);
int cmd_pci_intr(void *arg);
void cmd680_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);
void cmd680_setup_channel(struct ata_channel *chp);

const struct pciide_product_desc pciide_cmd_products[] = {
	{PCI_PRODUCT_CMD640, 0, "CMD Technology PCI0640", cmd_chip_map},
	{PCI_PRODUCT_CMD643, 0, "CMD Technology PCI0643", cmd0643_9_chip_map},
	{PCI_PRODUCT_CMD646, 0, "CMD Technology PCI0646", cmd0643_9_chip_map},
	{PCI_PRODUCT_CMD648, 0, "CMD Technology PCI0648", cmd0643_9_chip_map},
	{PCI_PRODUCT_CMD649, 0, "CMD Technology PCI0649", cmd0643_9_chip_map},
	{PCI_PRODUCT_SII0680, 0, "Silicon Image 0680", cmd680_chip_map},
	{0, 0, nullptr, nullptr},
};

int
cmdide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	if (PCI_VENDOR(pa->pa_id) == PCI_VENDOR_CMDTECH &&
	    pciide_lookup_product(pa->pa_id, pciide_cmd_products) != nullptr)
		return 2;
	return 0;
}

void
cmdide_attach(struct device *, struct device *self, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self), pa,
	    pciide_lookup_product(pa->pa_id, pciide_cmd_products));
}

void
cmd_channel_map(struct pci_attach_info *pa, struct pciide_softc *sc, int channel)
{
	struct pciide_channel *cp = &sc->pciide_channels[channel];
	struct ata_channel *chp = &cp->ata_channel;
	const char *name = sc->sc_wdcdev.sc_atac.atac_dev.dv_xname;
	pcireg_t ctrl = pci_conf_read(sc->sc_pc, sc->sc_tag, CMD_CONF);
	pcireg_t interface;
	// The interface byte has its IDE meaning only under the IDE subclass. Otherwise one is made up
	// from bit 6 of the control word: 0x0f means both channels are native-PCI and switchable, 0x0a
	// that both are switchable but in compatibility mode.
	if (PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE)
		interface = PCI_INTERFACE(pa->pa_class);
	else
		interface = (ctrl & CMD_CONF_BIT6) ? 0x0f : 0x0a;

	sc->wdc_chanarray[channel] = chp;
	cp->name = channel == 0 ? "primary" : "secondary";
	chp->ch_channel = channel;
	chp->ch_atac = &sc->sc_wdcdev.sc_atac;
	// The shared queue is what keeps the two channels from running at once. Channel 1 copies
	// channel 0's pointer, so channel 0 must be mapped first, as the loops in both callers do.
	if (channel == 0 || PCI_PRODUCT(sc->sc_pci_id) == PCI_PRODUCT_CMD649) {
		chp->ch_queue = static_cast<struct ata_xfer_queue *>(malloc(
		    sizeof(struct ata_xfer_queue), M_DEVBUF, M_NOSLEEP));
		if (chp->ch_queue == nullptr) {
			aprint_error("%s %s channel: can't allocate memory for command queue", name,
			    cp->name);
			return;
		}
	} else {
		chp->ch_queue = sc->pciide_channels[0].ata_channel.ch_queue;
	}
	aprint_normal("%s: %s channel %s to %s mode\n", name, cp->name,
	    (interface & PCIIDE_INTERFACE_SETTABLE(channel)) ? "configured" : "wired",
	    (interface & PCIIDE_INTERFACE_PCI(channel)) ? "native-PCI" : "compatibility");
	if (channel == 1 && (ctrl & CMD_CONF_DSA1) == 0) {
		aprint_normal("%s: %s channel ignored (disabled)\n", name, cp->name);
		chp->ch_flags |= ATACH_DISABLED;
		return;
	}
	bus_size_t cmdsize, ctlsize;
	pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, cmd_pci_intr);
}

void
cmd_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	aprint_normal("%s: hardware does not support DMA\n", atac->atac_dev.dv_xname);
	sc->sc_dma_ok = 0;
	atac->atac_cap = ATAC_CAP_DATA16;
	atac->atac_pio_cap = 4;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	wdc_allocate_regs(&sc->sc_wdcdev);
	for (int channel = 0; channel < atac->atac_nchannels; channel++)
		cmd_channel_map(pa, sc, channel);
}

void
cmd0643_9_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;
	uint16_t product = (uint16_t)PCI_PRODUCT(pa->pa_id);
	uint8_t rev = (uint8_t)PCI_REVISION(pa->pa_class);

	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA;
		switch (product) {
		case PCI_PRODUCT_CMD646:
			// Only revisions above 4 offer Ultra-DMA, up to mode 2. Revisions 0 to 2 get neither
			// the capability nor the clearing below. The 0643 matches no case and stays with
			// multiword DMA.
			if (rev > 4) {
				atac->atac_cap |= ATAC_CAP_UDMA;
				atac->atac_udma_cap = 2;
			} else if (rev == 3 || rev == 4) {
				/* These revisions have no Ultra-DMA: keep the channels' bytes clear. */
				for (int channel = 0; channel < 2; channel++) {
					int reg = CMD_UDMATIM_WORD(channel);
					pcireg_t w = pci_conf_read(sc->sc_pc, sc->sc_tag, reg);
					pci_conf_write(sc->sc_pc, sc->sc_tag, reg, w & 0x00ffffffu);
				}
			}
			break;
		case PCI_PRODUCT_CMD648:
			atac->atac_cap |= ATAC_CAP_UDMA;
			atac->atac_udma_cap = 4;
			break;
		case PCI_PRODUCT_CMD649:
			atac->atac_cap |= ATAC_CAP_UDMA;
			atac->atac_udma_cap = 5;
			break;
		}
		// The 0643 gets the plain acknowledge, the others one that also clears the latch in
		// configuration space. The hook is set only when DMA works, so cmd_pci_intr tests it for
		// null.
		sc->sc_wdcdev.irqack = product == PCI_PRODUCT_CMD643 ? pciide_irqack : cmd0646_9_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_set_modes = cmd0643_9_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("cmd0643_9_chip_map: old timings reg 0x%x 0x%x\n",
		    pci_conf_read(sc->sc_pc, sc->sc_tag, 0x54), pci_conf_read(sc->sc_pc, sc->sc_tag, 0x58));
	wdc_allocate_regs(&sc->sc_wdcdev);
	for (int channel = 0; channel < atac->atac_nchannels; channel++)
		cmd_channel_map(pa, sc, channel);
	pciide_conf_write_1(sc, 0x71, 0x01);
	if (atadebug_pciide_mask & PCIIDE_DEBUG_PROBE)
		printf("cmd0643_9_chip_map: timings reg now 0x%x 0x%x\n",
		    pci_conf_read(sc->sc_pc, sc->sc_tag, 0x54), pci_conf_read(sc->sc_pc, sc->sc_tag, 0x58));
}

void
cmd0643_9_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	int channel = chp->ch_channel;
	/* Where each drive's data-timing byte lives. */
	static constexpr int tim_reg[2][2] = {{0x54, 0x56}, {0x58, 0x5b}};
	int udma_reg = CMD_UDMATIM_WORD(channel) + 3;

	pciide_channel_dma_setup(cp);
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		// The PIO timing is the starting value and stays for PIO and Ultra-DMA drives. Only the
		// multiword DMA branch replaces it.
		uint8_t tim = pciide_mode_at(cmd0643_9_data_tim_pio, drvp->PIO_mode);
		if ((atac->atac_cap & ATAC_CAP_UDMA) && (drvp->drive_flags & DRIVE_UDMA)) {
			{
				// drive_flags is changed by read-modify-write, so disk interrupts are held off
				// while it happens. The braces end the guard straight after.
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_DMA;
			}
			// Both drives share this byte, so it is read afresh for each one: drive 1 must build
			// on what drive 0 has just written.
			uint8_t udma = pciide_conf_read_1(sc, udma_reg);
			if (drvp->UDMA_mode > 2 &&
			    (pci_conf_read(sc->sc_pc, sc->sc_tag, CMD_BICSR) & (1u << (8 + channel))) == 0)
				drvp->UDMA_mode = 2;
			// Take drive 1 on a 0649, starting from a byte of 0. Mode 4 leaves bit 3 clear, sets
			// bit 1 and puts 0x1 in bits 6-7, giving 0x42. Mode 2 has the same code but sets bit
			// 3, giving 0x4a. The 0646 stops at mode 2 and leaves bits 2 and 3 alone.
			if (drvp->UDMA_mode >= 3)
				udma &= (uint8_t)~(1u << (2 + drive));
			else if (atac->atac_udma_cap >= 3)
				udma |= (uint8_t)(1u << (2 + drive));
			udma |= (uint8_t)(1u << drive);
			udma = (uint8_t)((udma & ~(0x3u << (4 + 2 * drive))) |
			    (pciide_mode_at(cmd0646_9_tim_udma, drvp->UDMA_mode) & 0x3u) << (4 + 2 * drive));
			pciide_conf_write_1(sc, udma_reg, udma);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			// A drive that goes back to multiword DMA must lose its Ultra-DMA enable bit. Without
			// the Ultra-DMA capability the byte is not touched.
			if (atac->atac_cap & ATAC_CAP_UDMA)
				pciide_conf_write_1(sc, udma_reg,
				    (uint8_t)(pciide_conf_read_1(sc, udma_reg) & ~(1u << drive)));
			// One timing byte serves both PIO and DMA, so the slower of the two wins. PIO 3 with
			// DMA 2 gives 3 < 4, so DMA drops to mode 1 and both run on 0x32. A PIO mode below 3
			// leaves the DMA mode alone.
			if (drvp->PIO_mode >= 3 && drvp->PIO_mode < drvp->DMA_mode + 2)
				drvp->DMA_mode = (uint8_t)(drvp->PIO_mode - 2);
			tim = pciide_mode_at(cmd0643_9_data_tim_dma, drvp->DMA_mode);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		}
		pciide_conf_write_1(sc, tim_reg[channel][drive], tim);
	}
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
}

void
cmd0646_9_irqack(struct ata_channel *chp)
{
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	/* Writing the latched interrupt bits back clears them. */
	int reg = chp->ch_channel == 0 ? CMD_CONF : CMD_ARTTIM23;
	// The whole dword is written back, so its other fields return as read. For the secondary
	// channel these include the primary drives' timing bytes at 0x54 and 0x56.
	pci_conf_write(sc->sc_pc, sc->sc_tag, reg, pci_conf_read(sc->sc_pc, sc->sc_tag, reg));
	pciide_irqack(chp);
}

int
cmd_pci_intr(void *arg)
{
	auto *sc = static_cast<struct pciide_softc *>(arg);
	pcireg_t conf = pci_conf_read(sc->sc_pc, sc->sc_tag, CMD_CONF);
	pcireg_t arttim = pci_conf_read(sc->sc_pc, sc->sc_tag, CMD_ARTTIM23);
	int rv = 0;
	for (int i = 0; i < sc->sc_wdcdev.sc_atac.atac_nchannels; i++) {
		struct pciide_channel *cp = &sc->pciide_channels[i];
		struct ata_channel *chp = &cp->ata_channel;
		// The two latches sit in different registers, both read once before the loop. A channel
		// without its latch set is passed over, and the result stays 0 if neither channel claims
		// the interrupt.
		bool pending = i == 0 ? (conf & CMD_CONF_DRV0_INTR) != 0 : (arttim & CMD_ARTTIM23_IRQ) != 0;
		if (!pending || cp->compat || (chp->ch_flags & ATACH_DISABLED))
			continue;
		if (wdcintr(chp) == 0) {
			printf("%s:%d: bogus intr\n", sc->sc_wdcdev.sc_atac.atac_dev.dv_xname, i);
			if (sc->sc_wdcdev.irqack != nullptr)
				(*sc->sc_wdcdev.irqack)(chp);
		} else {
			rv = 1;
		}
	}
	return rv;
}

void
cmd680_channel_map(struct pci_attach_info *pa, struct pciide_softc *sc, int channel)
{
	struct pciide_channel *cp = &sc->pciide_channels[channel];
	struct ata_channel *chp = &cp->ata_channel;
	const char *name = sc->sc_wdcdev.sc_atac.atac_dev.dv_xname;
	pcireg_t interface = PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE ?
	    PCI_INTERFACE(pa->pa_class) : 0x0f;

	sc->wdc_chanarray[channel] = chp;
	cp->name = channel == 0 ? "primary" : "secondary";
	chp->ch_channel = channel;
	chp->ch_atac = &sc->sc_wdcdev.sc_atac;
	// Unlike the 0643 to 0648, each channel here gets its own queue, so neither has to wait for
	// the other. If the allocation fails, the channel is left unmapped and its timing defaults are
	// not written.
	chp->ch_queue = static_cast<struct ata_xfer_queue *>(malloc(sizeof(struct ata_xfer_queue),
	    M_DEVBUF, M_NOSLEEP));
	if (chp->ch_queue == nullptr) {
		aprint_error("%s %s channel: can't allocate memory for command queue", name, cp->name);
		return;
	}
	// Filling starts at offset 2, so byte 0, whose bit 0 reports the cable, is left alone.
	for (int i = 0; i < 14; i++)
		pciide_conf_write_1(sc, CMD680_BLOCK(channel) + 2 + i, cmd680_init[i]);
	aprint_normal("%s: %s channel %s to %s mode\n", name, cp->name,
	    (interface & PCIIDE_INTERFACE_SETTABLE(channel)) ? "configured" : "wired",
	    (interface & PCIIDE_INTERFACE_PCI(channel)) ? "native-PCI" : "compatibility");
	bus_size_t cmdsize, ctlsize;
	pciide_mapchan(pa, cp, interface, &cmdsize, &ctlsize, pciide_pci_intr);
}

void
cmd680_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa)
{
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	const char *name = atac->atac_dev.dv_xname;

	if (!pciide_chipen(sc, pa))
		return;
	aprint_normal("%s: bus-master DMA support present", name);
	pciide_mapreg_dma(sc, pa);
	aprint_normal("\n");
	atac->atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
	if (sc->sc_dma_ok) {
		atac->atac_cap |= ATAC_CAP_DMA | ATAC_CAP_UDMA;
		sc->sc_wdcdev.irqack = pciide_irqack;
	}
	atac->atac_pio_cap = 4;
	atac->atac_dma_cap = 2;
	atac->atac_udma_cap = 6;
	atac->atac_set_modes = cmd680_setup_channel;
	atac->atac_channels = sc->wdc_chanarray;
	atac->atac_nchannels = 2;
	pciide_conf_write_1(sc, 0x80, 0x00);
	pciide_conf_write_1(sc, 0x84, 0x00);
	pciide_conf_write_1(sc, CMD680_CLOCK, (uint8_t)(pciide_conf_read_1(sc, CMD680_CLOCK) | 0x01));
	wdc_allocate_regs(&sc->sc_wdcdev);
	for (int channel = 0; channel < atac->atac_nchannels; channel++)
		cmd680_channel_map(pa, sc, channel);
}

// Configuration space is little-endian, so the low byte goes to the lower address: 0x2283 written
// at 0xa6 puts 0x83 there and 0x22 at 0xa7.
void
conf_write_2(struct pciide_softc *sc, int reg, uint16_t v)
{
	pciide_conf_write_1(sc, reg, (uint8_t)v);
	pciide_conf_write_1(sc, reg + 1, (uint8_t)(v >> 8));
}

void
cmd680_setup_channel(struct ata_channel *chp)
{
	auto *cp = reinterpret_cast<struct pciide_channel *>(chp);
	auto *sc = reinterpret_cast<struct pciide_softc *>(chp->ch_atac);
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	int channel = chp->ch_channel;
	int block = CMD680_BLOCK(channel);

	pciide_channel_dma_setup(cp);
	uint8_t mode = pciide_conf_read_1(sc, CMD680_MODE(channel));
	uint8_t idedma_ctl = 0;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		int shift = 4 * drive;
		// Each drive has two bits, 0-1 or 4-5, holding 1 for PIO, 2 for multiword DMA and 3 for
		// Ultra-DMA. They are cleared first because the new value is ORed in. From a byte of 0,
		// drive 0 in Ultra-DMA and drive 1 in PIO give 0x13.
		mode &= (uint8_t)~(0x3u << shift);
		if ((atac->atac_cap & ATAC_CAP_UDMA) && (drvp->drive_flags & DRIVE_UDMA)) {
			{
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_DMA;
			}
			if (drvp->UDMA_mode > 2 && (pciide_conf_read_1(sc, block) & 0x01) == 0)
				drvp->UDMA_mode = 2;	/* a 40-wire cable */
			uint8_t clock = (uint8_t)(pciide_conf_read_1(sc, CMD680_CLOCK) & 0x30);
			// Bits 4-5 reading 0 count as the slow clock. Before giving up mode 6, the code asks
			// for the fast clock once more and reads the bits back. The value just read also picks
			// the timing table below.
			if (drvp->UDMA_mode == 6 && clock == 0) {
				pciide_conf_write_1(sc, CMD680_CLOCK,
				    (uint8_t)(pciide_conf_read_1(sc, CMD680_CLOCK) | 0x01));
				clock = (uint8_t)(pciide_conf_read_1(sc, CMD680_CLOCK) & 0x30);
				if (clock == 0)
					drvp->UDMA_mode = 5;	/* mode 6 needs the fast clock */
			}
			int reg = block + 0x0c + 2 * drive;
			uint8_t code = clock != 0 ? pciide_mode_at(cmd680_udma_fast, drvp->UDMA_mode) :
			    pciide_mode_at(cmd680_udma_slow, drvp->UDMA_mode);
			// The code fills the low six bits and the top two are kept. Channel 1 drive 1 uses the
			// byte at 0xb0 + 0x0c + 2 = 0xbe.
			pciide_conf_write_1(sc, reg, (uint8_t)((pciide_conf_read_1(sc, reg) & 0xc0) | code));
			mode |= (uint8_t)(3u << shift);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else if (drvp->drive_flags & DRIVE_DMA) {
			{
				SplGuard s(splbio());
				drvp->drive_flags &= ~DRIVE_UDMA;
			}
			conf_write_2(sc, block + 0x08 + 2 * drive, pciide_mode_at(cmd680_dma, drvp->DMA_mode));
			mode |= (uint8_t)(2u << shift);
			idedma_ctl |= IDEDMA_CTL_DRV_DMA(drive);
		} else {
			{
				SplGuard s(splbio());
				drvp->drive_flags &= ~(DRIVE_DMA | DRIVE_UDMA);
			}
			conf_write_2(sc, block + 0x04 + 2 * drive, pciide_mode_at(cmd680_pio, drvp->PIO_mode));
			mode |= (uint8_t)(1u << shift);
		}
	}
	pciide_conf_write_1(sc, CMD680_MODE(channel), mode);
	// With neither drive on DMA the bus-master register is not touched, so a channel running PIO
	// alone does not depend on its handle.
	if (idedma_ctl != 0)
		bus_space_write_1(sc->sc_dma_iot, cp->dma_iohs[IDEDMA_CTL], 0, idedma_ctl);
}

} // namespace

struct cfattach cmdide_ca = {"cmdide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    cmdide_match, cmdide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
