// ATAPI over the IDE controller core: the host-adapter side of the SCSI/ATAPI mid layer
// for CD and tape drives on an IDE channel. It attaches the ATAPI bus, identifies the
// drives, and carries each transfer as a PACKET command through its command-packet,
// data and completion phases, in PIO or bus-master DMA, resetting the drive when a
// command times out or the drive leaves the protocol.
//
// Everything here runs at splbio. Setting a drive's modes waits long, so it runs only
// polled or in the channel thread; from interrupt level it is handed to the thread.
#include "dev/ata/atapi_ident.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

// Turns each mid-layer request into a channel transfer that carries its own start, interrupt and
// kill functions. Starting sets the drive's modes if its state calls for that and then issues
// PACKET; each run of the interrupt routine, from an interrupt or from the polling loop, reads the
// phase from the drive's registers and acts on it. A started command ends in wdc_atapi_done,
// directly or by way of wdc_atapi_reset, unless it is killed. Both free the transfer, so it must
// not be used after either call.
KERNEL_BEGIN

int wdcdebug_atapi_mask;

namespace {

constexpr int DEBUG_INTR = 0x01;
constexpr int DEBUG_XFERS = 0x02;
constexpr int DEBUG_PROBE = 0x10;

constexpr uint8_t ATAPI_PKT_CMD = 0xa0;
constexpr uint8_t ATAPI_PKT_CMD_FTRE_DMA = 0x01;

/* Interrupt reason (the sector count register) and the phases it makes with DRQ. */
constexpr uint8_t WDCI_CMD = 0x01;
constexpr uint8_t WDCI_IN = 0x02;
// DRQ says that the drive wants to move something and the two reason bits say what: the packet,
// data to the host, or data to the drive when both are clear. Without DRQ, both bits set means the
// command is over, and none set is handled the same way.
constexpr int PHASE_CMDOUT = WDCS_DRQ | WDCI_CMD;
constexpr int PHASE_DATAIN = WDCS_DRQ | WDCI_IN;
constexpr int PHASE_DATAOUT = WDCS_DRQ;
constexpr int PHASE_COMPLETED = WDCI_IN | WDCI_CMD;
constexpr int PHASE_ABORTED = 0;
// With the 100 microsecond pause after each unknown phase, 500 passes give the drive at least 50
// ms to show a known one.
constexpr int PHASE_PASSES = 500;

/* Drive states. */
constexpr uint8_t STATE_SETUP = 0;
constexpr uint8_t STATE_READY = 1;

constexpr int ATAPI_RESET_WAIT = 31000;	/* ms */
constexpr int ATAPI_MAXPHYS = 65536;

const struct scsipi_periphsw atapi_probe_periphsw = {nullptr, nullptr, nullptr, nullptr};

void wdc_atapi_start(struct ata_channel *chp, struct ata_xfer *xfer);
int wdc_atapi_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq);
void wdc_atapi_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason);
void wdc_atapi_phase_complete(struct ata_xfer *xfer);
void wdc_atapi_done(struct ata_channel *chp, struct ata_xfer *xfer);
void wdc_atapi_reset(struct ata_channel *chp, struct ata_xfer *xfer);

const char *
atapi_ctlname(struct ata_channel *chp)
{
	return chp->ch_atac->atac_dev.dv_xname;
}

void
atapi_select_drive(struct ata_channel *chp, int drive)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	if (wdc->select != nullptr)
		(*wdc->select)(chp, drive);
	// The drive number is bit 4 of this register: drive 0 leaves it clear and drive 1 adds 0x10.
	wdc_write_reg(chp, wd_sdh, (uint8_t)(WDSD_IBM | drive << 4));
}

struct scsipi_xfer *
xs_of(struct ata_xfer *xfer)
{
	return static_cast<struct scsipi_xfer *>(xfer->c_cmd);
}

// Steps back from the embedded ch_atapi_channel to the structure around it, so chan must be that
// very member and not a scsipi_channel allocated on its own.
struct ata_channel *
atapi_chan(struct scsipi_channel *chan)
{
	return reinterpret_cast<struct ata_channel *>(reinterpret_cast<char *>(chan) -
	    offsetof(struct ata_channel, ch_atapi_channel));
}

/* Milliseconds to ticks, without overflowing for long time-outs. */
int
timeout_ticks(int ms)
{
	// With hz at 100, 30000 ms gives 3000 ticks. From 131072 ms on the division comes first, which
	// keeps the product small but drops the fraction of a second: 131500 ms gives 13100 ticks.
	return ms < 0x20000 ? ms * hz / 1000 : (ms / 1000) * hz;
}

// Caps a buffer at 65536 bytes before minphys applies the system's own limit.
void
wdc_atapi_minphys(struct buf *bp)
{
	if (bp->b_bcount > ATAPI_MAXPHYS)
		bp->b_bcount = ATAPI_MAXPHYS;
	minphys(bp);
}

void
wdc_atapi_kill_pending(struct scsipi_periph *periph)
{
	struct ata_channel *chp = atapi_chan(periph->periph_channel);
	ata_kill_pending(&chp->ch_drive[periph->periph_target]);
}

const struct scsipi_bus_ops wdc_atapi_bustype = {
	SCSIPI_BUSTYPE_ATAPI, atapi_scsipi_cmd, atapi_interpret_sense, atapi_print_addr,
	wdc_atapi_kill_pending,
};

/* Whether this command may move its data by DMA. */
bool
dma_allowed(const struct scsipi_xfer *sc_xfer)
{
	// These commands move their data by PIO whatever its length.
	switch (sc_xfer->xs_cmd[0]) {
	case 0xa3:	/* SEND KEY */
	case 0xa4:	/* REPORT KEY */
	case 0xad:	/* READ DVD STRUCTURE */
		return false;
	}
	// Short or odd lengths go by PIO as well: 3 and 5 are refused, 4 and 6 are accepted.
	return sc_xfer->xs_datalen >= 4 && (sc_xfer->xs_datalen & 1) == 0;
}

// Requests other than ADAPTER_REQ_RUN_XFER have no effect. A failure before the transfer is queued
// must call scsipi_done here, since no later step would complete the request.
void
wdc_atapi_scsipi_request(struct scsipi_channel *chan, scsipi_adapter_req req, void *arg)
{
	if (req != ADAPTER_REQ_RUN_XFER)
		return;
	struct ata_channel *chp = atapi_chan(chan);
	auto *sc_xfer = static_cast<struct scsipi_xfer *>(arg);
	int drive = sc_xfer->xs_periph->periph_target;
	struct ata_drive_datas *drvp = &chp->ch_drive[drive];

	if (wdcdebug_atapi_mask & DEBUG_XFERS)
		printf("wdc_atapi_scsipi_request %s:%d:%d\n", atapi_ctlname(chp), chp->ch_channel, drive);
	if ((chp->ch_atac->atac_dev.dv_flags & DEV_ACTIVE) == 0) {
		sc_xfer->xs_error = XS_DRIVER_STUFFUP;
		scsipi_done(sc_xfer);
		return;
	}
	// The allocation may not sleep and so can fail; the request then ends with a shortage error,
	// which does not blame the drive.
	struct ata_xfer *xfer = ata_get_xfer(ATAXF_NOSLEEP);
	if (xfer == nullptr) {
		sc_xfer->xs_error = XS_RESOURCE_SHORTAGE;
		scsipi_done(sc_xfer);
		return;
	}
	if (sc_xfer->xs_control & XS_CTL_POLL)
		xfer->c_flags |= C_POLL;
	// DMA takes a drive with a DMA mode, some data to move and a command that permits it. A
	// command without data is issued in the PIO form.
	if ((drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA)) && sc_xfer->xs_datalen > 0 &&
	    dma_allowed(sc_xfer))
		xfer->c_flags |= C_DMA;
	xfer->c_flags |= C_ATAPI;
	xfer->c_drive = drive;
	xfer->c_bcount = sc_xfer->xs_datalen;
	xfer->c_dscpoll = 0;
	xfer->c_databuf = sc_xfer->xs_data;
	xfer->c_cmd = sc_xfer;
	xfer->c_start = wdc_atapi_start;
	xfer->c_intr = wdc_atapi_intr;
	xfer->c_kill_xfer = wdc_atapi_kill_xfer;
	{
		SplGuard s(splbio());
		ata_exec_xfer(chp, xfer);
	}
	// No interrupt will finish a polled command, so it has to be complete by the time
	// ata_exec_xfer returns.
	if ((sc_xfer->xs_control & XS_CTL_POLL) && (sc_xfer->xs_status & XS_STS_DONE) == 0)
		panic("wdc_atapi_scsipi_request: polled command not done");
}

/* ---- identification ---- */

int
wdc_atapi_get_params(struct scsipi_channel *chan, int drive, struct ataparams *id)
{
	struct ata_channel *chp = atapi_chan(chan);
	struct ata_drive_datas *drvp = &chp->ch_drive[drive];

	if ((drvp->drive_flags & DRIVE_ATAPI) == 0) {
		if (wdcdebug_atapi_mask & DEBUG_PROBE)
			printf("wdc_atapi_get_params: drive %d not present\n", drive);
		return -1;
	}
	struct ata_cmd_request cmd = {};
	cmd.r_command = ATAPI_SOFT_RESET;
	// A packet device leaves its ready bit clear after this reset, so both masks are zero and the
	// command asks for no particular status bits.
	cmd.r_st_bmask = 0;
	cmd.r_st_pmask = 0;
	cmd.flags = AT_WAIT | AT_POLL;
	cmd.timeout = ATAPI_RESET_WAIT;
	// A command that does not complete is a driver failure and panics. An error reported by the
	// drive shows in the flags below and merely fails the probe.
	if (wdc_exec_command(drvp, &cmd) != ATACMD_COMPLETE) {
		printf("wdc_atapi_get_params: ATAPI_SOFT_RESET failed for drive %s:%d:%d: "
		    "driver failed\n", atapi_ctlname(chp), chp->ch_channel, drive);
		panic("wdc_atapi_get_params");
	}
	if (cmd.flags & (AT_ERROR | AT_TIMEOU | AT_DF)) {
		if (wdcdebug_atapi_mask & DEBUG_PROBE)
			printf("wdc_atapi_get_params: ATAPI_SOFT_RESET failed for drive %s:%d:%d: "
			    "error 0x%x\n", atapi_ctlname(chp), chp->ch_channel, drive, cmd.r_error);
		return -1;
	}
	// The next transfer must set the modes again after the reset. The status read that follows
	// clears a pending interrupt, and the drive then gets 5 ms before it is asked to identify
	// itself.
	drvp->state = STATE_SETUP;
	(void)wdc_read_reg(chp, wd_status);
	delay(5000);
	if (ata_get_params(drvp, AT_WAIT, id) != CMD_OK) {
		if (wdcdebug_atapi_mask & DEBUG_PROBE)
			printf("wdc_atapi_get_params: ATAPI_IDENTIFY_DEVICE failed for drive %s:%d:%d: "
			    "error 0x%x\n", atapi_ctlname(chp), chp->ch_channel, drive, cmd.r_error);
		return -1;
	}
	return 0;
}

// A target that already has a peripheral is left alone. Otherwise the drive is identified and
// offered to a driver, and if either step fails its DRIVE_ATAPI flag is cleared.
void
wdc_atapi_probe_device(struct atapibus_softc *sc, int target)
{
	struct scsipi_channel *chan = sc->sc_channel;
	struct ata_channel *chp = atapi_chan(chan);
	struct ata_drive_datas *drvp = &chp->ch_drive[target];

	if (scsipi_lookup_periph(chan, target, 0) != nullptr)
		return;
	struct ataparams id;
	if (wdc_atapi_get_params(chan, target, &id) != 0) {
		SplGuard s(splbio());
		drvp->drive_flags &= ~DRIVE_ATAPI;
		return;
	}
	struct scsipi_periph *periph = scsipi_alloc_periph(M_NOSLEEP);
	if (periph == nullptr) {
		printf("%s: unable to allocate periph for drive %d\n", sc->sc_dev.dv_xname, target);
		return;
	}
	periph->periph_dev = nullptr;
	periph->periph_channel = chan;
	periph->periph_switch = &atapi_probe_periphsw;
	periph->periph_target = target;
	periph->periph_lun = 0;
	periph->periph_quirks = PQUIRK_ONLYBIG;
	// The attach arguments only point into this buffer. Being static, it outlives the call, but
	// the next probe overwrites the strings.
	static struct scsipi_ident_text text;
	struct scsipibus_attach_args sa;
	// The tape flag makes wdc_atapi_phase_complete wait for DSC before it ends a command.
	if (wdc_atapi_ident(&id, periph, &text, &sa)) {
		SplGuard s(splbio());
		drvp->drive_flags |= DRIVE_ATAPIST;
	}

	// The result has to be stored here, as atabus_configure clears all the flags of a drive whose
	// drv_softc is null.
	drvp->drv_softc = atapi_probe_device(sc, target, periph, &sa);
	if (drvp->drv_softc != nullptr) {
		ata_probe_caps(drvp);
	} else {
		SplGuard s(splbio());
		drvp->drive_flags &= ~DRIVE_ATAPI;
	}
}

/* ---- the transfer ---- */

/*
 * Start step 1: the drive's transfer modes. False when the command has ended (failure)
 * or was handed to the channel thread.
 */
bool
wdc_atapi_setup(struct ata_channel *chp, struct ata_xfer *xfer, int wait_flags)
{
	struct scsipi_xfer *sc_xfer = xs_of(xfer);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	const char *errstring = "unbusy";

	// The waits below are too long for interrupt level. An active transfer with a freeze count of
	// 1 is what atabus_thread looks for: it sets the count to 0 and calls c_start again, and that
	// second call passes this test because ATACH_TH_RUN is set.
	if ((xfer->c_flags & C_POLL) == 0 && (chp->ch_flags & ATACH_TH_RUN) == 0) {
		chp->ch_queue->queue_freeze++;
		wakeup(&chp->ch_thread);
		return false;
	}
	// The drive's interrupt is turned off while the mode commands run, since their end is found
	// through wdcwait. The success and failure paths each write WDCTL_4BIT alone to turn it on
	// again.
	wdc_write_ctl(chp, WDCTL_4BIT | WDCTL_IDS);
	atapi_select_drive(chp, xfer->c_drive);

	if (chp->ch_atac->atac_set_modes != nullptr && (drvp->drive_flags & DRIVE_MODE)) {
		// The step is recorded before the wait so that a timeout or error message can name it.
		auto wait = [&](const char *step, int timeout) {
			errstring = step;
			return wdcwait(chp, WDCS_BSY, 0, timeout, wait_flags) == WDCWAIT_OK;
		};
		if (!wait("unbusy", 10))
			goto timeout;
		wdccommand(chp, drvp->drive, WDCC_SETFEATURES, 0, 0, 0,
		    (uint8_t)(WDSM_PIO_FLOW | drvp->PIO_mode), WDSF_SET_MODE);
		if (!wait("piomode", 1000))
			goto timeout;
		// An abort means the drive refuses the mode, and the command goes on with mode 3 at most:
		// 4 becomes 3, while 2 stays 2. Any other error ends the command.
		if (chp->ch_status & WDCS_ERR) {
			if (chp->ch_error == WDCE_ABRT) {
				printf("%s:%d:%d: PIO mode %d rejected, falling back to PIO mode 3\n",
				    atapi_ctlname(chp), chp->ch_channel, xfer->c_drive, drvp->PIO_mode);
				if (drvp->PIO_mode > 3)
					drvp->PIO_mode = 3;
			} else {
				goto error;
			}
		}
		// UDMA is preferred when both flags are set. With neither, count stays 0 and no second
		// mode command is sent.
		uint8_t count = 0;
		if (drvp->drive_flags & DRIVE_UDMA)
			count = (uint8_t)(WDSM_UDMA | drvp->UDMA_mode);
		else if (drvp->drive_flags & DRIVE_DMA)
			count = (uint8_t)(WDSM_MWDMA | drvp->DMA_mode);
		if (count != 0) {
			wdccommand(chp, drvp->drive, WDCC_SETFEATURES, 0, 0, 0, count, WDSF_SET_MODE);
			if (!wait("dmamode", 1000))
				goto timeout;
			if (chp->ch_status & WDCS_ERR) {
				// A refused multiword mode falls back to mode 0; a refused UDMA mode ends the
				// command.
				if (chp->ch_error == WDCE_ABRT && (drvp->drive_flags & DRIVE_UDMA) == 0) {
					printf("%s:%d:%d: DMA mode %d rejected, falling back to DMA mode 0\n",
					    atapi_ctlname(chp), chp->ch_channel, xfer->c_drive, drvp->DMA_mode);
					drvp->DMA_mode = 0;
				} else {
					goto error;
				}
			}
		}
	}
	// Reached only if each mode command was accepted or fell back, or none was needed. The failure
	// path leaves the drive in STATE_SETUP, so the next command tries again.
	drvp->state = STATE_READY;
	wdc_write_ctl(chp, WDCTL_4BIT);
	delay(10);
	return true;

timeout:
	printf("%s:%d:%d: %s timed out\n", atapi_ctlname(chp), chp->ch_channel, xfer->c_drive, errstring);
	sc_xfer->xs_error = XS_TIMEOUT;
	goto fail;
error:
	printf("%s:%d:%d: %s ", atapi_ctlname(chp), chp->ch_channel, xfer->c_drive, errstring);
	printf("error (0x%x)\n", chp->ch_error);
	sc_xfer->xs_error = XS_SHORTSENSE;
	sc_xfer->xs_sense.atapi_sense = chp->ch_error;
fail:
	wdc_write_ctl(chp, WDCTL_4BIT);
	delay(10);
	// The reset also completes the command, so false tells wdc_atapi_start to return without
	// touching the transfer.
	wdc_atapi_reset(chp, xfer);
	return false;
}

// May run twice for one transfer: if setup hands it over, the channel thread calls this again from
// the top.
void
wdc_atapi_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	struct scsipi_xfer *sc_xfer = xs_of(xfer);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	int wait_flags = (xfer->c_flags & C_POLL) ? AT_POLL : 0;

	if (wdcdebug_atapi_mask & DEBUG_XFERS)
		printf("wdc_atapi_start %s:%d:%d, scsi flags 0x%x \n", atapi_ctlname(chp), chp->ch_channel,
		    drvp->drive, sc_xfer->xs_control);
	if ((xfer->c_flags & C_DMA) && drvp->n_xfers <= NXFER)
		drvp->n_xfers++;

	if (drvp->state == STATE_SETUP && !wdc_atapi_setup(chp, xfer, wait_flags))
		return;

	// Armed after setup, so the time allowed covers the PACKET command and not the mode commands.
	// wdc_atapi_done stops it. Polled commands rely on the limits of their own waits.
	if ((xfer->c_flags & C_POLL) == 0)
		callout_reset(&chp->ch_callout, timeout_ticks(sc_xfer->xs_timeout), wdctimeout, chp);

	atapi_select_drive(chp, xfer->c_drive);
	switch (wdcwait(chp, WDCS_BSY, 0, 10, wait_flags)) {
	case WDCWAIT_OK:
		break;
	case WDCWAIT_TOUT:
		printf("wdc_atapi_start: not ready, st = %02x\n", chp->ch_status);
		sc_xfer->xs_error = XS_TIMEOUT;
		wdc_atapi_reset(chp, xfer);
		return;
	// No error is set and nothing is completed here, because the transfer is to go on in the
	// channel thread.
	case WDCWAIT_THR:
		return;
	}

	// The byte count goes into the 16-bit cylinder registers and limits a single data phase, not
	// the command: 65536 bytes are announced as 65535, and the drive uses more than one phase.
	wdccommand(chp, xfer->c_drive, ATAPI_PKT_CMD,
	    (uint16_t)(xfer->c_bcount <= 0xffff ? xfer->c_bcount : 0xffff), 0, 0, 0,
	    (xfer->c_flags & C_DMA) ? ATAPI_PKT_CMD_FTRE_DMA : 0);

	// This type of drive interrupts when it is ready for the packet, so a command that is not
	// polled waits for that. Otherwise the interrupt routine is called directly to send the
	// packet, after a microsecond that lets the status become valid.
	if ((sc_xfer->xs_periph->periph_cap & PERIPH_CAP_DRQ_MASK) == ATAPI_CFG_IRQ_DRQ &&
	    (xfer->c_flags & C_POLL) == 0) {
		chp->ch_flags |= ATACH_IRQ_WAIT;
	} else {
		delay(1);
		(void)wdc_atapi_intr(chp, xfer, 0);
	}

	if ((sc_xfer->xs_control & XS_CTL_POLL) == 0)
		return;
	// The command phase set this flag when it started the DMA engine. The DMA has to be over
	// before the loop below looks at the drive's phase.
	if (chp->ch_flags & ATACH_DMA_WAIT) {
		wdc_dmawait(chp, xfer, sc_xfer->xs_timeout);
		chp->ch_flags &= ~ATACH_DMA_WAIT;
	}
	// Each call handles one phase, so a PIO read with a single data phase takes one call for the
	// data and another for completion. The test uses the request, because the transfer is already
	// freed when the loop ends.
	while ((sc_xfer->xs_status & XS_STS_DONE) == 0) {
		delay(1);
		(void)wdc_atapi_intr(chp, xfer, 0);
	}
	(void)wdc;
}

/* A DMA transfer's failure counts toward lowering the drive's modes. */
void
dma_error(struct ata_channel *chp, struct ata_xfer *xfer)
{
	// PIO failures are not counted, so callers need not check the mode first.
	if (xfer->c_flags & C_DMA)
		ata_dmaerr(&chp->ch_drive[xfer->c_drive], (xfer->c_flags & C_POLL) ? AT_POLL : 0);
}

void
debug_done(struct scsipi_xfer *sc_xfer)
{
	if (wdcdebug_atapi_mask & DEBUG_INTR)
		printf("wdc_atapi_intr: wdc_atapi_done() (end), error 0x%x sense 0x%x\n",
		    sc_xfer->xs_error, sc_xfer->xs_sense.atapi_sense);
}

// Returns 0 only for an interrupt that arrives while the drive is still busy, and 1 in the other
// cases, including failures. The calls from wdc_atapi_start pass irq as 0.
int
wdc_atapi_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	struct scsipi_xfer *sc_xfer = xs_of(xfer);
	bool polled = (sc_xfer->xs_control & XS_CTL_POLL) != 0;

	if (wdcdebug_atapi_mask & DEBUG_INTR)
		printf("wdc_atapi_intr %s:%d:%d\n", atapi_ctlname(chp), chp->ch_channel, drvp->drive);
	// wdc_atapi_start issues PACKET only after setup has made the drive ready, so no phase can be
	// due in this state.
	if (drvp->state == STATE_SETUP) {
		printf("%s:%d:%d: bad state %d in wdc_atapi_intr\n", atapi_ctlname(chp), chp->ch_channel,
		    xfer->c_drive, drvp->state);
		panic("wdc_atapi_intr: bad state");
	}
	/* A PIO command whose interrupt was lost has failed. */
	if ((xfer->c_flags & (C_TIMEOU | C_DMA)) == C_TIMEOU) {
		sc_xfer->xs_error = XS_TIMEOUT;
		wdc_atapi_reset(chp, xfer);
		return 1;
	}

	atapi_select_drive(chp, xfer->c_drive);
	// An interrupt tests BSY without waiting, since another device may have raised it. A direct
	// call waits up to the command's own timeout.
	if (wdcwait(chp, WDCS_BSY, 0, irq ? 0 : sc_xfer->xs_timeout, AT_POLL) != WDCWAIT_OK) {
		if (irq && (xfer->c_flags & C_TIMEOU) == 0)
			return 0;	/* not ours */
		printf("%s:%d:%d: device timeout, c_bcount=%d, c_skip=%d\n", atapi_ctlname(chp),
		    chp->ch_channel, xfer->c_drive, xfer->c_bcount, xfer->c_skip);
		dma_error(chp, xfer);
		sc_xfer->xs_error = XS_TIMEOUT;
		wdc_atapi_reset(chp, xfer);
		return 1;
	}
	// Done after the busy test, so an interrupt that is not ours is not acknowledged here.
	if (wdc->irqack != nullptr)
		(*wdc->irqack)(chp);

	/* A lost DMA interrupt: the watchdog ended it. */
	if (xfer->c_flags & C_TIMEOU) {
		dma_error(chp, xfer);
		sc_xfer->xs_error = XS_RESET;
		wdc_atapi_reset(chp, xfer);
		return 1;
	}

	int dma_flags = (sc_xfer->xs_control & XS_CTL_DATA_IN) ? WDC_DMA_READ : 0;
	auto *data = static_cast<char *>(xfer->c_databuf);
	for (int pass = 0; pass < PHASE_PASSES; pass++) {
		// The drive gives this phase's byte count in two halves: 0x00 low and 0x08 high make 2048.
		int len = wdc_read_reg(chp, wd_cyl_lo) + 256 * wdc_read_reg(chp, wd_cyl_hi);
		uint8_t ire = wdc_read_reg(chp, wd_seccnt);
		// ch_status comes from the wdcwait above or, on later passes, from the read in the default
		// case.
		int phase = (ire & (WDCI_CMD | WDCI_IN)) | (chp->ch_status & WDCS_DRQ);
		if (wdcdebug_atapi_mask & DEBUG_INTR)
			printf("wdc_atapi_intr: c_bcount %d len %d st 0x%x err 0x%x ire 0x%x :",
			    xfer->c_bcount, len, chp->ch_status, chp->ch_error, ire);

		switch (phase) {
		case PHASE_CMDOUT: {
			if (wdcdebug_atapi_mask & DEBUG_INTR)
				printf("PHASE_CMDOUT\n");
			// DMA is set up before the packet is written and started right after it, because the
			// drive may begin moving data as soon as it has the packet.
			if (xfer->c_flags & C_DMA) {
				int error = (*wdc->dma_init)(wdc->dma_arg, chp->ch_channel, xfer->c_drive,
				    xfer->c_databuf, (size_t)xfer->c_bcount, dma_flags);
				if (error == EINVAL) {
					xfer->c_flags &= ~C_DMA;
				} else if (error != 0) {
					sc_xfer->xs_error = XS_DRIVER_STUFFUP;
					debug_done(sc_xfer);
					wdc_atapi_done(chp, xfer);
					return 1;
				}
			}
			uint8_t cmd[16] = {};
			memcpy(cmd, sc_xfer->xs_cmd, (size_t)sc_xfer->xs_cmdlen);
			(*wdc->dataout_pio)(chp, drvp->drive_flags, cmd, (size_t)sc_xfer->xs_cmdlen);
			if (xfer->c_flags & C_DMA) {
				(*wdc->dma_start)(wdc->dma_arg, chp->ch_channel, xfer->c_drive);
				chp->ch_flags |= ATACH_DMA_WAIT;
			}
			if (!polled)
				chp->ch_flags |= ATACH_IRQ_WAIT;
			return 1;
		}
		case PHASE_DATAOUT:
		case PHASE_DATAIN: {
			bool out = phase == PHASE_DATAOUT;
			if (wdcdebug_atapi_mask & DEBUG_INTR)
				printf(out ? "PHASE_DATAOUT\n" : "PHASE_DATAIN\n");
			uint32_t want = out ? XS_CTL_DATA_OUT : XS_CTL_DATA_IN;
			// A phase in the direction the request did not ask for, or a PIO data phase during
			// DMA, means that drive and driver have lost step, so the drive is reset.
			if ((sc_xfer->xs_control & want) == 0 || (xfer->c_flags & C_DMA)) {
				printf(out ? "wdc_atapi_intr: bad data phase DATAOUT\n"
				    : "wdc_atapi_intr: bad data phase DATAIN\n");
				dma_error(chp, xfer);
				sc_xfer->xs_error = XS_TIMEOUT;
				wdc_atapi_reset(chp, xfer);
				return 1;
			}
			int n = len;
			// The drive moves len bytes even if the request has fewer left, so the surplus must be
			// padded or drained. With 10 bytes left and a len of 14, the write loop runs for i =
			// 10 and 12 and sends two zero words.
			if (xfer->c_bcount < len) {
				if (out) {
					printf("wdc_atapi_intr: warning: write only %d of %d requested bytes\n",
					    xfer->c_bcount, len);
					(*wdc->dataout_pio)(chp, drvp->drive_flags, data + xfer->c_skip,
					    (size_t)xfer->c_bcount);
					uint16_t zero[1] = {0};
					for (int i = xfer->c_bcount; i < len; i += 2)
						(*wdc->dataout_pio)(chp, 0, zero, 2);
				} else {
					printf("wdc_atapi_intr: warning: reading only %d of %d bytes\n",
					    xfer->c_bcount, len);
					(*wdc->datain_pio)(chp, drvp->drive_flags, data + xfer->c_skip,
					    (size_t)xfer->c_bcount);
					wdcbit_bucket(chp, len - xfer->c_bcount);
				}
				n = xfer->c_bcount;
			} else if (out) {
				(*wdc->dataout_pio)(chp, drvp->drive_flags, data + xfer->c_skip, (size_t)len);
			} else {
				(*wdc->datain_pio)(chp, drvp->drive_flags, data + xfer->c_skip, (size_t)len);
			}
			// n leaves out the padding, so c_bcount stops at 0 and c_skip at the end of the
			// buffer: 10 bytes left and a len of 14 count as 10.
			xfer->c_skip += n;
			xfer->c_bcount -= n;
			if (!polled)
				chp->ch_flags |= ATACH_IRQ_WAIT;
			return 1;
		}
		case PHASE_COMPLETED:
		case PHASE_ABORTED:
			if (wdcdebug_atapi_mask & DEBUG_INTR)
				printf("PHASE_COMPLETED\n");
			// No data phase lowers the count during DMA, so it still equals the full length here
			// and the residual becomes 0. For PIO it is what the phases left over.
			if (xfer->c_flags & C_DMA)
				xfer->c_bcount -= sc_xfer->xs_datalen;
			sc_xfer->xs_resid = xfer->c_bcount;
			wdc_atapi_phase_complete(xfer);
			return 1;
		default:
			// The registers may not have settled yet, so status and error are read again before
			// the next pass decodes the phase.
			delay(100);
			chp->ch_status = wdc_read_reg(chp, wd_status);
			chp->ch_error = wdc_read_reg(chp, wd_error);
			break;
		}
	}
	printf("wdc_atapi_intr: unknown phase 0x%x\n",
	    (wdc_read_reg(chp, wd_seccnt) & (WDCI_CMD | WDCI_IN)) | (chp->ch_status & WDCS_DRQ));
	// An error bit still yields usable sense, so the command ends without a reset. Without one
	// there is nothing to report, and the drive is reset.
	if (chp->ch_status & WDCS_ERR) {
		sc_xfer->xs_error = XS_SHORTSENSE;
		sc_xfer->xs_sense.atapi_sense = chp->ch_error;
		debug_done(sc_xfer);
		wdc_atapi_done(chp, xfer);
	} else {
		dma_error(chp, xfer);
		sc_xfer->xs_error = XS_RESET;
		wdc_atapi_reset(chp, xfer);
	}
	return 1;
}

// Callout entry for the DSC retry. The transfer stays active between tries.
void
wdc_atapi_polldsc(void *arg)
{
	wdc_atapi_phase_complete(static_cast<struct ata_xfer *>(arg));
}

void
wdc_atapi_phase_complete(struct ata_xfer *xfer)
{
	struct ata_channel *chp = xfer->c_chp;
	struct wdc_softc *wdc = chp_wdc(chp);
	struct scsipi_xfer *sc_xfer = xs_of(xfer);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];

	if (drvp->drive_flags & DRIVE_ATAPIST) {
		if (wdcdebug_atapi_mask & DEBUG_INTR)
			printf("wdc_atapi_phase_complete(%s:%d:%d) polldsc %d\n", atapi_ctlname(chp),
			    chp->ch_channel, xfer->c_drive, xfer->c_dscpoll);
		// The retry depends on a callout, and those do not run while the system is cold.
		if (cold)
			panic("wdc_atapi_phase_complete: cold");
		if (wdcwait(chp, WDCS_DSC, WDCS_DSC, 10, AT_POLL) == WDCWAIT_TOUT) {
			// c_dscpoll counts failed tries against the timeout in ticks. With 1000 ms and hz at
			// 100 the limit is 100, and the 102nd failure, which finds the counter at 101, resets
			// the drive.
			if (xfer->c_dscpoll++ > timeout_ticks(sc_xfer->xs_timeout)) {
				printf("%s:%d:%d: wait_for_dsc failed\n", atapi_ctlname(chp), chp->ch_channel,
				    xfer->c_drive);
				sc_xfer->xs_error = XS_TIMEOUT;
				wdc_atapi_reset(chp, xfer);
			} else {
				callout_reset(&chp->ch_callout, 1, wdc_atapi_polldsc, xfer);
			}
			return;
		}
	}

	// An error bit on a REQUEST SENSE is ignored if data arrived. With a length of 18, a residual
	// of 0 passes as good, while a residual of 18 is an error.
	if ((chp->ch_status & WDCS_ERR) &&
	    ((sc_xfer->xs_control & XS_CTL_REQSENSE) == 0 || sc_xfer->xs_resid == sc_xfer->xs_datalen)) {
		sc_xfer->xs_error = XS_SHORTSENSE;
		sc_xfer->xs_sense.atapi_sense = chp->ch_error;
		// Without the quirk, the short-sense result becomes busy with a check condition status, so
		// that the mid layer fetches the full sense. With it the short sense stands, unless the
		// DMA status shows a fault, which leads to a reset.
		if ((sc_xfer->xs_periph->periph_quirks & PQUIRK_NOSENSE) == 0) {
			sc_xfer->xs_error = XS_BUSY;
			sc_xfer->xs_scsi_status = SCSI_CHECK;
		} else if (wdc->dma_status & (WDC_DMAST_NOIRQ | WDC_DMAST_ERR)) {
			ata_dmaerr(drvp, (xfer->c_flags & C_POLL) ? AT_POLL : 0);
			sc_xfer->xs_error = XS_RESET;
			wdc_atapi_reset(chp, xfer);
			return;
		}
	}
	if (xfer->c_bcount != 0) {
		if (wdcdebug_atapi_mask & DEBUG_INTR)
			printf("wdc_atapi_intr: bcount value is %d after io\n", xfer->c_bcount);
		if (xfer->c_bcount < 0)
			printf("wdc_atapi_intr warning: bcount value is %d after io\n", xfer->c_bcount);
	}
	if (wdcdebug_atapi_mask & DEBUG_INTR)
		printf("wdc_atapi_phase_complete: wdc_atapi_done(), error 0x%x sense 0x%x\n",
		    sc_xfer->xs_error, sc_xfer->xs_sense.atapi_sense);
	wdc_atapi_done(chp, xfer);
}

void
wdc_atapi_done(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct scsipi_xfer *sc_xfer = xs_of(xfer);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];

	if (wdcdebug_atapi_mask & DEBUG_XFERS)
		printf("wdc_atapi_done %s:%d:%d: flags 0x%x\n", atapi_ctlname(chp), chp->ch_channel,
		    xfer->c_drive, (unsigned)sc_xfer->xs_control);
	// The watchdog is stopped and the active pointer cleared before the transfer is freed, so
	// neither is left referring to it. The request pointer was fetched earlier because it is still
	// needed below.
	callout_stop(&chp->ch_callout);
	chp->ch_queue->active_xfer = nullptr;
	ata_free_xfer(chp, xfer);
	// The drive's queue is being drained. The request ends as a driver failure, and the sleeper on
	// active_xfer is woken now that the pointer is null.
	if (drvp->drive_flags & DRIVE_WAITDRAIN) {
		sc_xfer->xs_error = XS_DRIVER_STUFFUP;
		drvp->drive_flags &= ~DRIVE_WAITDRAIN;
		wakeup(&chp->ch_queue->active_xfer);
	}
	if (wdcdebug_atapi_mask & DEBUG_XFERS)
		printf("wdc_atapi_done: scsipi_done\n");
	scsipi_done(sc_xfer);
	if (wdcdebug_atapi_mask & DEBUG_XFERS)
		printf("atastart from wdc_atapi_done, flags 0x%x\n", chp->ch_flags);
	// Comes last, when the channel is idle and the request has been handed back.
	atastart(chp);
}

// Callers store the error they want reported before calling, as this also completes the command.
void
wdc_atapi_reset(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	struct scsipi_xfer *sc_xfer = xs_of(xfer);

	wdccommandshort(chp, xfer->c_drive, ATAPI_SOFT_RESET);
	// Sends the next command through wdc_atapi_setup again.
	drvp->state = STATE_SETUP;
	if (wdcwait(chp, WDCS_BSY, 0, ATAPI_RESET_WAIT, AT_POLL) != WDCWAIT_OK) {
		printf("%s:%d:%d: reset failed\n", atapi_ctlname(chp), chp->ch_channel, xfer->c_drive);
		// Replaces the caller's error, because a drive that stays busy after the reset does not
		// respond at all.
		sc_xfer->xs_error = XS_SELTIMEOUT;
	}
	wdc_atapi_done(chp, xfer);
}

// Ends a transfer on behalf of the code that cancels it. In contrast to wdc_atapi_done it does not
// start the next one.
void
wdc_atapi_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason)
{
	struct scsipi_xfer *sc_xfer = xs_of(xfer);
	switch (reason) {
	case KILL_GONE:
		sc_xfer->xs_error = XS_DRIVER_STUFFUP;
		break;
	case KILL_RESET:
		sc_xfer->xs_error = XS_RESET;
		break;
	default:
		printf("wdc_ata_bio_kill_xfer: unknown reason %d\n", reason);
		panic("wdc_ata_bio_kill_xfer");
	}
	ata_free_xfer(chp, xfer);
	scsipi_done(sc_xfer);
}

} // namespace

void
wdc_atapibus_attach(struct device *atabus)
{
	struct ata_controller *atac = reinterpret_cast<struct ata_controller *>(atabus->dv_parent);
	struct wdc_softc *wdc = reinterpret_cast<struct wdc_softc *>(atac);
	struct ata_channel *chp = nullptr;
	// The parent device is the controller, and the channel is the one whose atabus pointer, set in
	// ata_channel_attach, matches.
	for (int i = 0; i < atac->atac_nchannels; i++) {
		if (atac->atac_channels[i]->atabus == atabus)
			chp = atac->atac_channels[i];
	}
	KASSERT(chp != nullptr);

	// One adapter record serves all channels of the controller, so each channel that attaches a
	// bus writes the same values again.
	struct scsipi_adapter *adapt = &atac->atac_atapi_adapter._generic;
	adapt->adapt_dev = &atac->atac_dev;
	adapt->adapt_nchannels = atac->atac_nchannels;
	adapt->adapt_request = wdc_atapi_scsipi_request;
	adapt->adapt_minphys = wdc_atapi_minphys;
	if (atac->atac_cap & ATAC_CAP_NOIRQ)
		adapt->adapt_flags |= SCSIPI_ADAPT_POLL_ONLY;
	atac->atac_atapi_adapter.atapi_probe_drive = wdc_atapi_probe_device;
	(void)wdc;

	struct scsipi_channel *chan = &chp->ch_atapi_channel;
	memset(chan, 0, sizeof(*chan));
	chan->chan_bustype = &wdc_atapi_bustype;
	chan->chan_adapter = adapt;
	chan->chan_channel = chp->ch_channel;
	chan->chan_flags = SCSIPI_CHAN_OPENINGS;
	// The opening belongs to the channel and not to each drive, so its two targets share a single
	// outstanding command.
	chan->chan_openings = 1;
	chan->chan_max_periph = 1;
	chan->chan_ntargets = 2;
	chan->chan_nluns = 1;
	chp->atapibus = config_found_sm_loc(atabus, "atapi", nullptr, chan, atapiprint, nullptr);
}

KERNEL_END
