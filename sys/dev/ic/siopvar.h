/*
 * The SCRIPTS-driving layer of the 53c8xx driver: the chip record with its script
 * memory marks, and the per-target and per-LUN records of the reselection switches the
 * script walks when a target reconnects.
 */
#ifndef _DEV_IC_SIOPVAR_H_
#define _DEV_IC_SIOPVAR_H_

#include "kern/queue.h"
#include "dev/ic/siopvar_common.h"

KERNEL_BEGIN

#define SIOP_NTAG		16	/* tag slots per LUN; slot 0 is the untagged command */
#define SIOP_NLUN		8
#define SIOP_NRESELSW		15	/* reselect-switch entries */
#define SIOP_NSLOTS		40	/* scheduler slots */

/* Script words the driver writes. */
#define SIOP_SLOT_FREE		0x80000000u	/* NOP */
#define SIOP_SLOT_USED		0x80080000u	/* JUMP */
#define SIOP_RESELSW_FREE	0x800c00ffu	/* JUMP IF 0xff: never taken */
#define SIOP_RESELSW_TARGET	0x800c0080u	/* JUMP IF 0x80 | target */
#define SIOP_LUNSW_LUN		0x800c0000u	/* JUMP IF lun */
#define SIOP_INT_LUNRESEL	0x98080000u	/* INT ... */
#define SIOP_LOAD_SCNTL3	0x78030000u
#define SIOP_LOAD_SXFER		0x78050000u

/* A command's DMA area: its table, then its own copy of load_dsa. */
struct siop_xfer {
	struct siop_common_xfer siop_tables;
	uint32_t resel[25];
};
static_assert(sizeof(struct siop_xfer) == 332);
#define SIOP_NCMDPB	(4096 / sizeof(struct siop_xfer))	/* commands per block */
static_assert(SIOP_NCMDPB == 12);
/* Offsets in the DMA area: the reselect and select entries, and the slot-free word. */
#define SIOP_DSA_RESELECT	(232 + 40)
#define SIOP_DSA_SELECT		(232 + 56)
#define SIOP_DSA_DATA		324

/* Command states. */
#define CMDST_FREE	0
#define CMDST_READY	1
#define CMDST_ACTIVE	2
#define CMDST_DONE	3

struct siop_cbd;

struct siop_cmd {
	TailQEntry<siop_cmd> next;
	struct siop_common_cmd cmd_c;
	struct siop_cbd *siop_cbdp;
	struct siop_xfer *xfer;		/* CPU view of the DMA area */
	bus_addr_t dsa;			/* its bus address (the table) */
	int saved_offset;		/* -1: none */
	int32_t saved_resid;		/* of the cut move at saved_offset; -1: none */
	/* A data phase taken up again without a disconnect moves the table's descriptors
	 * to the current pointer; the pointer last saved is kept here for a DISCONNECT
	 * that does not save it. */
	bool dp_moved;
	int32_t dp_saved_resid;
	struct scr_table dp_saved[SIOP_NSG];
};

/* A block of commands and their DMA page. */
struct siop_cbd {
	TailQEntry<siop_cbd> next;
	struct siop_cmd *cmds;
	struct siop_xfer *xfers;
	bus_dmamap_t xferdma;
	bus_dma_segment_t seg;
	int rseg;
};

struct siop_tag {
	struct siop_cmd *active;
	int reseloff;		/* word offset of its jump pair in the script, 0: none */
};

struct siop_lun {
	struct siop_tag siop_tag[SIOP_NTAG];
	int reseloff;		/* word offset of its entry in the lun switch, 0: none */
};

/* A target's lun switch in script memory. */
struct siop_lunsw {
	TailQEntry<siop_lunsw> next;
	int lunsw_off;		/* word offset */
	int lunsw_size;		/* words */
};

struct siop_target {
	struct siop_common_target target_c;
	struct siop_lun *siop_lun[SIOP_NLUN];
	int reseloff;		/* word offset of its reselect-switch entry */
	struct siop_lunsw *lunsw;
};

struct siop_softc {
	struct siop_common_softc sc_c;
	TailQHead<siop_cmd> free_list;		/* tail insertion */
	TailQHead<siop_cbd> cmds;		/* the blocks */
	TailQHead<siop_lunsw> lunsw_list;	/* free lun switches */
	int script_free_lo;	/* word index */
	int script_free_hi;
	int sc_ntargets;	/* reselect-switch entries in use */
	int sc_flags;
	int sc_currschedslot;
};

#define SCF_CHAN_NOSLOT		0x1	/* the channel is frozen for lack of slots */

/* The script's page, when the chip fetches it from host memory. */
static inline void
siop_script_sync(struct siop_softc *sc, int ops)
{
	if (!(sc->sc_c.features & SF_CHIP_RAM) && sc->sc_c.sc_scriptdma)
		bus_dmamap_sync(sc->sc_c.sc_dmat, sc->sc_c.sc_scriptdma, 0, 4096, ops);
}

/* One command's DMA area within its block. */
static inline void
siop_table_sync(struct siop_cmd *cmd, int ops)
{
	struct siop_cbd *cbd = cmd->siop_cbdp;
	bus_addr_t off = (bus_addr_t)((caddr_t)cmd->xfer - (caddr_t)cbd->xfers);
	bus_dmamap_sync(cmd->cmd_c.siop_sc->sc_dmat, cbd->xferdma, off, sizeof(struct siop_xfer), ops);
}

/* The LUN record of a command's transfer. */
static inline struct siop_lun *
siop_cmd_lun(struct siop_cmd *cmd)
{
	struct siop_target *t = (struct siop_target *)cmd->cmd_c.siop_target;
	return t->siop_lun[cmd->cmd_c.xs->xs_periph->periph_lun];
}

uint32_t siop_script_read(struct siop_softc *, unsigned word);
void siop_script_write(struct siop_softc *, unsigned word, uint32_t value);
void siop_script_load(struct siop_softc *);
void siop_reset(struct siop_softc *);
void siop_morecbd(struct siop_softc *);
struct siop_lunsw *siop_get_lunsw(struct siop_softc *);
void siop_add_reselsw(struct siop_softc *, int target);
void siop_add_dev(struct siop_softc *, int target, int lun);
void siop_del_dev(struct siop_softc *, int target, int lun);
void siop_update_scntl3(struct siop_softc *, struct siop_common_target *);
/* The tag slot has no command any more; its switch entry leads to the lookup again. */
void siop_tag_free(struct siop_softc *, struct siop_lun *, int tag);
void siop_attach(struct siop_softc *);
void siop_scsipi_request(struct scsipi_channel *, scsipi_adapter_req, void *);
void siop_start(struct siop_softc *, struct siop_cmd *);
void siop_scsicmd_end(struct siop_cmd *);
void siop_unqueue(struct siop_softc *, int target, int lun);
void siop_timeout(void *);
void siop_dump_script(struct siop_softc *);
/* The interrupt routine; polled transfers call it every millisecond. */
int siop_intr(void *);
int siop_handle_qtag_reject(struct siop_cmd *);
void siop_handle_reset(struct siop_softc *);
void siop_printstats(void);
extern int siop_stat_intr, siop_stat_intr_shortxfer, siop_stat_intr_xferdisc, siop_stat_intr_sdp;
extern int siop_stat_intr_saveoffset, siop_stat_intr_done, siop_stat_intr_lunresel, siop_stat_intr_qfull;

KERNEL_END

#endif
