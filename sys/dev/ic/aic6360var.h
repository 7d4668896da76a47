/*
 * The AIC-6360 SCSI host adapter core: the adapter record a bus front end begins its own
 * record with, the command blocks and per-target counters, and the core's entry points.
 * The chip has no sequencer: selection, reselection, messages and data (programmed I/O
 * through the chip's FIFO) are all driven from aicintr.
 */
#ifndef _DEV_IC_AIC6360VAR_H_
#define _DEV_IC_AIC6360VAR_H_

#include <cstdint>

#include "dev/scsipi/scsipiconf.h"
#include "kern/cdefs.h"
#include "kern/device.h"
#include "kern/queue.h"
#include "machine/bus.h"

KERNEL_BEGIN

struct buf;

/* acb flags */
#define ACB_ALLOC	0x01
#define ACB_NEXUS	0x02
#define ACB_SENSE	0x04
#define ACB_ABORT	0x40
#define ACB_RESET	0x80

struct aic_command_block {
	uint8_t			cmd[16];
	int32_t			scsi_cmd_length;
	uint8_t			*data_addr;
	int32_t			data_length;
	uint8_t			target_stat;
	TailQEntry<aic_command_block>	chain;
	struct scsipi_xfer	*xs;
	int32_t			flags;
	int32_t			timeout;	/* milliseconds */
};

/* ti_flags: negotiation pending (never set in this build) */
#define DO_SYNC		0x01
#define DO_WIDE		0x02

struct aic_target_info {
	int32_t		cmds;
	int32_t		dconns;
	int32_t		touts;
	int32_t		perrs;
	int32_t		senses;
	uint16_t	lubusy;
	uint8_t		flags;
	uint8_t		period;
	uint8_t		offset;
	uint8_t		width;
};

/* sc_state */
#define AIC_INIT	0
#define AIC_IDLE	1
#define AIC_SELECTING	2
#define AIC_RESELECTED	3
#define AIC_CONNECTED	4
#define AIC_DISCONNECT	5
#define AIC_CMDCOMPLETE	6
#define AIC_CLEANING	7

/* sc_flags */
#define AIC_DROP_MSGIN	0x01
#define AIC_ABORTING	0x02

/* message-out queue bits, lowest first */
#define SEND_DEV_RESET		0x01
#define SEND_PARITY_ERROR	0x02
#define SEND_INIT_DET_ERR	0x04
#define SEND_REJECT		0x08
#define SEND_IDENTIFY		0x10
#define SEND_ABORT		0x20

#define AIC_MAX_MSG_LEN	8
#define AIC_NACBS	8
#define AIC_NTARGETS	8
#define AIC_NLUNS	8

struct aic_softc {
	struct device		sc_dev;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;
	struct scsipi_adapter	sc_adapter;
	struct scsipi_channel	sc_channel;

	TailQHead<aic_command_block>	free_list, ready_list, nexus_list;
	struct aic_command_block	*sc_nexus;
	struct aic_command_block	sc_acb[AIC_NACBS];
	struct aic_target_info		sc_tinfo[AIC_NTARGETS];

	uint8_t		*sc_dp;
	int32_t		sc_dleft;
	uint8_t		*sc_cp;
	int32_t		sc_cleft;

	uint8_t		sc_phase;
	uint8_t		sc_prevphase;
	uint8_t		sc_state;
	uint8_t		sc_flags;
	int		sc_selid;
	struct device	*sc_child;

	uint8_t		sc_msgpriq;
	uint8_t		sc_msgoutq;
	uint8_t		sc_lastmsg;
	uint8_t		sc_currmsg;
	uint8_t		sc_omess[AIC_MAX_MSG_LEN];
	uint8_t		*sc_omp;
	uint8_t		sc_imess[AIC_MAX_MSG_LEN];
	uint8_t		*sc_imp;

	int		sc_initiator;
	int		sc_freq;
	int		sc_minsync;
	int		sc_maxsync;

	/* A bounded wait for the bus ran out; aicintr resets the bus before it leaves. */
	int		sc_hung;
};

/* aic_debug bits */
#define AIC_SHOWCMDS	0x04
#define AIC_SHOWSTART	0x08
#define AIC_SHOWTRACE	0x10
#define AIC_SHOWMISC	0x20
#define AIC_DOBREAK	0x40
extern int aic_debug;

/*
 * Every wait for the bus (REQ, a phase change, BUS FREE, ACK dropping, a FIFO condition)
 * gives up after this many 1 us polls, i.e. one second.
 */
constexpr int AIC_WAIT_POLLS = 1000000;

int aic_find(bus_space_tag_t, bus_space_handle_t);
void aicattach(struct aic_softc *);
void aic_init(struct aic_softc *, int bus_reset);
int aicintr(void *);
int aic_activate(struct device *, int);
int aic_detach(struct device *, int);
void aic_scsipi_request(struct scsipi_channel *, scsipi_adapter_req, void *);
void aic_minphys(struct buf *);

/* Internal steps, exported for the tests. */
void aic_chip_setup(struct aic_softc *);
void aic_bus_reset(struct aic_softc *);
struct aic_command_block *aic_acb_get(struct aic_softc *, int xs_flags);
void aic_acb_put(struct aic_softc *, struct aic_command_block *);
void aic_report_xfer_mode(struct aic_softc *, int target);
int aic_poll(struct aic_softc *, struct scsipi_xfer *, int ms);
void aic_start_selection(struct aic_softc *, struct aic_command_block *);
int aic_find_reselected(struct aic_softc *, uint8_t identify);
void aic_schedule(struct aic_softc *);
void aic_request_sense(struct aic_softc *, struct aic_command_block *);
void aic_done(struct aic_softc *, struct aic_command_block *);
void aic_unlink_acb(struct aic_softc *, struct aic_command_block *);
void aic_msgin(struct aic_softc *);
void aic_msgout(struct aic_softc *);
int aic_pio_out(struct aic_softc *, uint8_t *, int);
int aic_pio_in(struct aic_softc *, uint8_t *, int);
void aic_abort_command(struct aic_softc *, struct aic_command_block *);
void aic_command_timeout(void *);
void aic_print_command(struct aic_command_block *);
void aic_print_acb_record(struct aic_command_block *);
void aic_print_active_acb(void);
void aic_dump6360(struct aic_softc *);
void aic_dump_driver(struct aic_softc *);

/* The first attached unit, for the debug printers called from the debugger. */
extern struct aic_softc *aic_first_unit;

KERNEL_END

#endif
