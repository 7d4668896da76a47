/*
 * The common layer of the 53c8xx driver: the per-chip record the PCI front end fills
 * (features, clock, registers), the per-target negotiation state and identity word, a
 * command's view of its table, and the negotiation, message and data-pointer routines
 * the SCRIPTS driver calls from its interrupt path.
 */
#ifndef _DEV_IC_SIOPVAR_COMMON_H_
#define _DEV_IC_SIOPVAR_COMMON_H_

#include "kern/device.h"
#include "machine/bus.h"
#include "machine/bus_dma.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/ic/siopreg.h"

KERNEL_BEGIN

/* Chip features. */
#define SF_BUS_WIDE		0x00000001
#define SF_CHIP_C10		0x00000008	/* Ultra3: SCNTL4, DT clocking */
#define SF_CHIP_LED0		0x00000100
#define SF_CHIP_DBLR		0x00000400
#define SF_CHIP_QUAD		0x00000800
#define SF_CHIP_LS		0x00001000	/* large DMA FIFO */
#define SF_CHIP_EA		0x00002000	/* set DCNTL bit 5 */
#define SF_CHIP_RAM		0x00004000	/* the script runs in on-chip RAM */
#define SF_CHIP_DFBC		0x00020000	/* 16-bit FIFO counter at 0xf0 */
#define SF_CHIP_GEBUG		0x00080000	/* narrow targets: no disconnect, no tags */
#define SF_CHIP_AAIP		0x00100000	/* write 8 into 0xbf at reset */

/* Target negotiation state. */
#define TARST_PROBING		0
#define TARST_ASYNC		1	/* negotiate with the next command */
#define TARST_WIDE_NEG		2
#define TARST_SYNC_NEG		3
#define TARST_PPR_NEG		4
#define TARST_OK		5

/* Target flags. */
#define TARF_SYNC		0x01
#define TARF_WIDE		0x02
#define TARF_TAG		0x04
#define TARF_DT			0x08
#define TARF_ISWIDE		0x10
#define TARF_ISDT		0x20

/* Identity word: SCNTL3 in 24-31 (27 wide, 28-30 clock factor, 31 fast), id 16-23,
 * SXFER in 8-15 (offset 8-13), SCNTL4 in 0-7 (7 DT). */
#define IDW_SCNTL3_SHIFT	24
#define IDW_WIDE		(1u << 27)
#define IDW_SCF_SHIFT		28
#define IDW_SCF_MASK		(7u << 28)
#define IDW_ULTRA		(1u << 31)
#define IDW_OFFSET_MASK		0x00003f00u
#define IDW_DT			0x00000080u

/* Command flags. */
#define CMDFL_TIMEOUT		0x0001
#define CMDFL_TAG		0x0002
#define CMDFL_RESID		0x0004

struct siop_common_softc;

struct siop_common_target {
	int status;		/* TARST_* */
	int flags;		/* TARF_* */
	uint32_t id;		/* identity word */
	int period;
	int offset;
};

struct siop_common_cmd {
	struct siop_common_softc *siop_sc;
	struct siop_common_target *siop_target;
	struct scsipi_xfer *xs;
	struct siop_common_xfer *siop_tables;	/* the table, as the CPU sees it */
	bus_dmamap_t dmamap_cmd;		/* the command bytes, one segment */
	bus_dmamap_t dmamap_data;		/* the data, up to 17 segments */
	int status;
	int flags;
	int tag;
	uint32_t resid;		/* of the interrupted move, with CMDFL_RESID */
};

/* The autoconfiguration record comes first: the adapter's device is the softc. */
struct siop_common_softc {
	struct device sc_dev;
	uint32_t features;
	int ram_size;
	int maxburst;
	int maxoff;
	int clock_div;
	int clock_period;	/* 0.1 ns: 250, 125 or 62 */
	int st_minsync, st_maxsync;
	int dt_minsync, dt_maxsync;
	int mode;		/* STEST4 mode bits */
	bus_space_tag_t sc_rt;
	bus_space_handle_t sc_rh;
	bus_addr_t sc_raddr;
	bus_space_tag_t sc_ramt;	/* on-chip script RAM, with SF_CHIP_RAM */
	bus_space_handle_t sc_ramh;
	bus_dma_tag_t sc_dmat;
	bus_dmamap_t sc_scriptdma;	/* the script's page, without script RAM */
	bus_addr_t sc_scriptaddr;	/* its bus address (the RAM window's with RAM) */
	uint32_t *sc_script;		/* its kernel address */
	struct siop_common_target *targets[16];
	struct scsipi_adapter sc_adapt;
	struct scsipi_channel sc_chan;
	void (*sc_reset)(struct siop_common_softc *);
};

/* The chip's operating registers (siopreg.h). */
static inline uint8_t
siop_rd1(struct siop_common_softc *sc, bus_size_t o)
{
	return bus_space_read_1(sc->sc_rt, sc->sc_rh, o);
}

static inline void
siop_wr1(struct siop_common_softc *sc, bus_size_t o, uint8_t v)
{
	bus_space_write_1(sc->sc_rt, sc->sc_rh, o, v);
}

static inline uint32_t
siop_rd4(struct siop_common_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_rt, sc->sc_rh, o);
}

static inline void
siop_wr4(struct siop_common_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_rt, sc->sc_rh, o, v);
}

/* Negotiation results. */
#define SIOP_NEG_NOP	0
#define SIOP_NEG_MSGOUT	1	/* a message is ready in the message-out buffer */
#define SIOP_NEG_ACK	2	/* accepted as it is */

/* The synchronous and DT tables: {clock period, period factor, clock factor}. */
struct siop_sync_row {
	int clock;
	int period;
	int scf;
};
extern const struct siop_sync_row siop_scf_period[13];
extern const struct siop_sync_row siop_dt_scf_period[5];

int siop_sync_limits(struct siop_common_softc *);
int siop_common_attach(struct siop_common_softc *);
int siop_wdtr_neg(struct siop_common_cmd *);
int siop_sdtr_neg(struct siop_common_cmd *);
int siop_ppr_neg(struct siop_common_cmd *);
void siop_sdtr_msg(struct siop_common_cmd *, int, int, int);
void siop_wdtr_msg(struct siop_common_cmd *, int, int);
void siop_ppr_msg(struct siop_common_cmd *, int, int, int);
void siop_ma(struct siop_common_cmd *);
void siop_sdp(struct siop_common_cmd *, int);
void siop_update_resid(struct siop_common_cmd *, int);
int siop_iwr(struct siop_common_cmd *);
void siop_clearfifo(struct siop_common_softc *);
int siop_modechange(struct siop_common_softc *);
void siop_resetbus(struct siop_common_softc *);
void siop_update_xfer_mode(struct siop_common_softc *, int);
void siop_common_reset(struct siop_common_softc *);
void siop_setuptables(struct siop_common_cmd *);
int siop_ioctl(struct scsipi_channel *, unsigned long, void *, int, struct proc *);

KERNEL_END

#endif
