/*
 * PCI IDE functions: the controller and channel records every PCI IDE driver uses, the
 * product rows of the chip drivers and the common attach, mapping and bus-master DMA
 * operations.
 */
#ifndef _DEV_PCI_PCIIDEVAR_H_
#define _DEV_PCI_PCIIDEVAR_H_

#include "dev/ic/wdcvar.h"
#include "dev/pci/pcivar.h"
#include "machine/bus_dma.h"

KERNEL_BEGIN

struct pciide_softc;
struct cy82c693_handle;

/* The bus-master block of a channel, and its descriptor table entries. */
constexpr int IDEDMA_CMD = 0;
constexpr int IDEDMA_CTL = 2;
constexpr int IDEDMA_TBL = 4;
constexpr int IDEDMA_SCH_OFFSET = 8;
constexpr uint8_t IDEDMA_CMD_START = 0x01;
constexpr uint8_t IDEDMA_CMD_WRITE = 0x08;	/* the controller writes memory */
constexpr uint8_t IDEDMA_CTL_ACT = 0x01;
constexpr uint8_t IDEDMA_CTL_ERR = 0x02;
constexpr uint8_t IDEDMA_CTL_INTR = 0x04;
constexpr uint8_t IDEDMA_CTL_DRV_DMA(int d) { return (uint8_t)(0x20 << d); }
constexpr uint32_t IDEDMA_BYTE_COUNT_MAX = 0x10000;
constexpr uint32_t IDEDMA_BYTE_COUNT_ALIGN = 0x10000;
constexpr uint32_t IDEDMA_BYTE_COUNT_MASK = 0x0000ffff;
constexpr uint32_t IDEDMA_BYTE_COUNT_EOT = 0x80000000;
constexpr int PCIIDE_REG_BUS_MASTER_DMA = 0x20;
constexpr size_t IDEDMA_TBL_ALIGN = 0x10000;

struct idedma_table {
	uint32_t	base_addr;
	uint32_t	byte_count;
};

/* The interface byte. */
constexpr int PCIIDE_INTERFACE_PCI(int chan) { return 0x01 << (2 * chan); }
constexpr int PCIIDE_INTERFACE_SETTABLE(int chan) { return 0x02 << (2 * chan); }
constexpr int PCIIDE_INTERFACE_BUS_MASTER_DMA = 0x80;

constexpr int PCIIDE_NUM_CHANNELS = 2;
/* Serial-ATA members with a register window of their own carry up to four ports. */
constexpr int PCIIDE_MAX_CHANNELS = 4;
constexpr uint32_t IDE_PCI_CLASS_OVERRIDE = 0x0001;	/* unused here */
constexpr uint32_t IDE_16BIT_IOSPACE = 0x0002;	/* option: bus master below 0x10000 */
/* cfdata flags of the generic driver. */
constexpr int PCIIDE_OPTIONS_DMA = 0x01;
constexpr int PCIIDE_OPTIONS_NODMA = 0x02;

struct pciide_product_desc {
	uint32_t	ide_product;
	uint32_t	ide_flags;
	const char	*ide_name;
	void		(*chip_map)(struct pciide_softc *, struct pci_attach_info *);
};

struct pciide_dma_maps {
	bus_dmamap_t		dmamap_table;
	struct idedma_table	*dma_table;
	bus_dmamap_t		dmamap_xfer;
	int			dma_flags;
};

struct pciide_channel {
	struct ata_channel	ata_channel;
	const char		*name;
	int			compat;
	void			*ih;
	bus_space_handle_t	ctl_baseioh;
	struct pciide_dma_maps	dma_maps[2];
	bus_space_handle_t	dma_iohs[8];
	uint8_t			idedma_cmd;
};

struct pciide_softc {
	struct wdc_softc	sc_wdcdev;
	pci_chipset_tag_t	sc_pc;
	pcitag_t		sc_tag;
	void			*sc_pci_ih;
	int			sc_dma_ok;
	bus_space_tag_t		sc_dma_iot;
	bus_space_handle_t	sc_dma_ioh;
	bus_dma_tag_t		sc_dmat;
	bus_size_t		sc_dma_maxsegsz;
	bus_size_t		sc_dma_boundary;
	/* Chip-private: the Cypress companion registers and compatibility channel. */
	const struct cy82c693_handle *sc_cy_handle;
	int			sc_cy_compatchan;
	uint32_t		sc_pci_id;
	const struct pciide_product_desc *sc_pp;
	/* Chip-private: the Acer reset hook's ISA bridge, the SiS IDE type. */
	struct pci_attach_info	sc_pcib_pa;
	int			sc_chip_type;
	/* Chip-private: the SATALink BA5 window (not mapped: reached through 0xc0/0xc4). */
	bus_space_tag_t		sc_ba5_st;
	bus_space_handle_t	sc_ba5_sh;
	int			sc_ba5_en;
	/* Chip-private: the Promise SATA register windows, the VIA register base. */
	bus_space_tag_t		sc_ba_st;
	bus_space_handle_t	sc_ba_sh;
	int			sc_apo_regbase;
	struct ata_channel	*wdc_chanarray[PCIIDE_MAX_CHANNELS];
	struct pciide_channel	pciide_channels[PCIIDE_MAX_CHANNELS];
};

/* Configuration bytes through the function's words. */
static inline uint8_t
pciide_conf_read_1(struct pciide_softc *sc, int reg)
{
	return (uint8_t)(pci_conf_read(sc->sc_pc, sc->sc_tag, reg & ~3) >> (8 * (reg & 3)));
}

static inline void
pciide_conf_write_1(struct pciide_softc *sc, int reg, uint8_t v)
{
	int shift = 8 * (reg & 3);
	pcireg_t w = pci_conf_read(sc->sc_pc, sc->sc_tag, reg & ~3);
	w = (w & ~(0xffu << shift)) | (pcireg_t)v << shift;
	pci_conf_write(sc->sc_pc, sc->sc_tag, reg & ~3, w);
}

/* A timing-table entry; a mode beyond the table (a configuration flag may ask for any)
   runs with the table's last row. */
template <size_t N, typename T>
constexpr T
pciide_mode_at(const T (&t)[N], unsigned int mode)
{
	return t[mode < N ? mode : N - 1];
}

/* The entries of a descriptor table with the default segment size. */
constexpr size_t NIDEDMA_TABLES(const struct pciide_softc *sc)
{
	return IDEDMA_BYTE_COUNT_MAX /
	    (sc->sc_dma_maxsegsz < 4096 ? sc->sc_dma_maxsegsz : 4096) + 1;
}

extern const struct pciide_product_desc default_product_desc;
extern int atadebug_pciide_mask;
extern struct cfattach pciide_ca;
extern struct cfattach cypide_ca;
extern struct cfattach acardide_ca;
extern struct cfattach hptide_ca;
extern struct cfattach cmdide_ca;
extern struct cfattach viaide_ca;
extern struct cfattach siside_ca;
extern struct cfattach pdcide_ca;
extern struct cfattach aceride_ca;
extern struct cfattach optiide_ca;
extern struct cfattach slide_ca;
extern struct cfattach satalink_ca;
extern struct cfattach pdcsata_ca;
extern struct cfattach artsata_ca;

const struct pciide_product_desc *pciide_lookup_product(uint32_t id,
    const struct pciide_product_desc *pp);
void pciide_common_attach(struct pciide_softc *sc, struct pci_attach_info *pa,
    const struct pciide_product_desc *pp);
int pciide_chipen(struct pciide_softc *sc, struct pci_attach_info *pa);
void pciide_mapreg_dma(struct pciide_softc *sc, struct pci_attach_info *pa);
int pciide_chansetup(struct pciide_softc *sc, int channel, pcireg_t interface);
void pciide_mapchan(struct pci_attach_info *pa, struct pciide_channel *cp, pcireg_t interface,
    bus_size_t *cmdsizep, bus_size_t *ctlsizep, int (*pci_intr)(void *));
void pciide_mapregs_compat(struct pci_attach_info *pa, struct pciide_channel *cp,
    int compatchan, bus_size_t *cmdsizep, bus_size_t *ctlsizep);
void pciide_mapregs_native(struct pci_attach_info *pa, struct pciide_channel *cp,
    bus_size_t *cmdsizep, bus_size_t *ctlsizep, int (*pci_intr)(void *));
void pciide_map_compat_intr(struct pci_attach_info *pa, struct pciide_channel *cp,
    int compatchan);
int pciide_compat_intr(void *arg);
int pciide_pci_intr(void *arg);
void pciide_irqack(struct ata_channel *chp);
void pciide_channel_dma_setup(struct pciide_channel *cp);
int pciide_dma_table_setup(struct pciide_softc *sc, int channel, int drive);
int pciide_dma_dmamap_setup(struct pciide_softc *sc, int channel, int drive, void *databuf,
    size_t datalen, int flags);
int pciide_dma_init(void *v, int channel, int drive, void *databuf, size_t datalen, int flags);
void pciide_dma_start(void *v, int channel, int drive);
int pciide_dma_finish(void *v, int channel, int drive, int force);
void sata_setup_channel(struct ata_channel *chp);
/* Keeps a drive's PIO and multiword-DMA modes on one timing; with zero_rule a DMA mode of 0
   takes the PIO mode to 0 too. */
void pciide_couple_modes(struct ata_drive_datas *drvp, bool zero_rule);
/* After a port's PHY reset: the device-detection field of its SStatus word reported, and
   drive 0 marked ATA or ATAPI by its signature when a device is there. */
void pciide_sata_probe_drive(struct ata_channel *chp, uint32_t sstatus, bool show_signature);
void pciide_sata_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa, const char *who);
void default_chip_map(struct pciide_softc *sc, struct pci_attach_info *pa);

KERNEL_END

#endif
