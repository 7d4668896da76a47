// ATA disk transfers over the IDE controller core: the bio operation of
// wdc_ata_bustype. A request of the disk driver becomes READ/WRITE commands in PIO,
// multiple-sector PIO or bus-master DMA, addressed by CHS, LBA28 or LBA48, polled or
// driven by the channel interrupt; the drive is set up again (recalibrate, modes,
// geometry, multiple count) after attach and after every reset.
//
// Everything here runs at splbio. Setting a drive up waits long, so it runs only polled
// or in the channel thread; from interrupt level it is handed to the thread.
#include "dev/ata/wdvar.h"
#include "dev/ic/wdcvar.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/systm.h"
#include "machine/intr.h"

// wdc_ata_bio wraps a disk request in a transfer and queues it; atastart then calls
// wdc_ata_bio_start, which sets the drive up if needed and enters _wdc_ata_bio_start to issue the
// command. An interrupt-driven transfer returns there, and wdc_ata_bio_intr advances the counters
// and re-enters it for the rest; a polled one loops there and calls the handler itself. c_skip and
// c_bcount hold the bytes moved and the bytes left. Transfers end in wdc_ata_bio_done, or in
// wdc_ata_bio_kill_xfer when they are dropped.
KERNEL_BEGIN

/* Shared with wd. */
int wdcdebug_wd_mask;

namespace {

constexpr int DEBUG_XFERS = 0x01;
constexpr int DEBUG_FUNCS = 0x02;
constexpr int ATA_DELAY = 10000;	/* ms: every status wait and the watchdog */

/* Drive states. */
constexpr uint8_t RESET = 0;
constexpr uint8_t READY = 1;

/* Answers of the error check. */
constexpr int WDC_ATA_NOERR = 0;
constexpr int WDC_ATA_ERR = 2;

/* The error bits that fail a command; media-change bits alone do not. */
constexpr uint8_t WDCE_FAIL = 0xd7;
constexpr uint8_t WDCE_CRC = 0x80;

/* A label of this drive type is an ST506 disk, which wants write precompensation. */
constexpr uint16_t DTYPE_ST506 = 6;

/* The write-precompensation cylinder of an ST506 label (its first drive-data word). */
uint8_t
precomp(const struct disklabel *lp)
{
	// The register counts in units of four cylinders, so a label value of 128 is written as 32.
	return lp->d_type == DTYPE_ST506 ? (uint8_t)(lp->d_drivedata[0] / 4) : 0;
}

const char *
ctlname(struct ata_channel *chp)
{
	return chp->ch_atac->atac_dev.dv_xname;
}

void
select_drive(struct ata_channel *chp, int drive)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	if (wdc->select != nullptr)
		(*wdc->select)(chp, drive);
	// The drive number lands in bit 4, so drive 1 adds 0x10.
	wdc_write_reg(chp, wd_sdh, (uint8_t)(WDSD_IBM | drive << 4));
}

void wdc_ata_bio_start(struct ata_channel *chp, struct ata_xfer *xfer);
void _wdc_ata_bio_start(struct ata_channel *chp, struct ata_xfer *xfer);
int wdc_ata_bio_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq);
void wdc_ata_bio_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason);
void wdc_ata_bio_done(struct ata_channel *chp, struct ata_xfer *xfer);

} // namespace

// _wdc_ata_bio_start picks its command in the 28-bit form and translates it here just before
// issuing. A command without a 48-bit twin in this table panics.
uint8_t
atacmd_to48(uint8_t cmd32)
{
	switch (cmd32) {
	case WDCC_READ: return WDCC_READ_EXT;
	case WDCC_WRITE: return WDCC_WRITE_EXT;
	case WDCC_READMULTI: return WDCC_READMULTI_EXT;
	case WDCC_WRITEMULTI: return WDCC_WRITEMULTI_EXT;
	case WDCC_READDMA: return WDCC_READDMA_EXT;
	case WDCC_WRITEDMA: return WDCC_WRITEDMA_EXT;
	}
	panic("atacmd_to48: illegal 32-bit command: %d", cmd32);
}

// Judges the status saved in the channel, not the live register. Busy is tested first, because the
// other status bits mean nothing while it is set. An error register of 0x10 fails the command, as
// 0x10 & 0xd7 is not zero; 0x20 alone passes, though error is still left at ERROR.
int
wdc_ata_check_error(struct ata_drive_datas *drvp, struct ata_bio *ata_bio)
{
	struct ata_channel *chp = drvp->chnl_softc;
	ata_bio->error = NOERROR;
	if (chp->ch_status & WDCS_BSY) {
		ata_bio->error = TIMEOUT;
		return WDC_ATA_ERR;
	}
	if (chp->ch_status & WDCS_DWF) {
		ata_bio->error = ERR_DF;
		return WDC_ATA_ERR;
	}
	if (chp->ch_status & WDCS_ERR) {
		ata_bio->error = ERROR;
		ata_bio->r_error = chp->ch_error;
		if (ata_bio->r_error & WDCE_FAIL)
			return WDC_ATA_ERR;
		return WDC_ATA_NOERR;
	}
	if (chp->ch_status & WDCS_CORR)
		ata_bio->flags |= ATA_CORR;
	return WDC_ATA_NOERR;
}

// ATACMD_TRY_AGAIN means no record was to be had and nothing was queued. ata_bio must stay valid
// until drv_done is called, since the transfer keeps a pointer to it.
int
wdc_ata_bio(struct ata_drive_datas *drvp, struct ata_bio *ata_bio)
{
	struct ata_channel *chp = drvp->chnl_softc;
	struct ata_xfer *xfer = ata_get_xfer(ATAXF_NOSLEEP);
	if (xfer == nullptr)
		return ATACMD_TRY_AGAIN;
	// This comes before C_POLL is derived from the flags, because atastart asserts C_POLL on a
	// controller without interrupts.
	if (chp->ch_atac->atac_cap & ATAC_CAP_NOIRQ)
		ata_bio->flags |= ATA_POLL;
	if (ata_bio->flags & ATA_POLL)
		xfer->c_flags |= C_POLL;
	// A request marked ATA_SINGLE goes sector by sector in PIO even on a DMA drive.
	if ((drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA)) && (ata_bio->flags & ATA_SINGLE) == 0)
		xfer->c_flags |= C_DMA;
	xfer->c_drive = drvp->drive;
	xfer->c_cmd = ata_bio;
	xfer->c_databuf = ata_bio->databuf;
	xfer->c_bcount = ata_bio->bcount;
	xfer->c_start = wdc_ata_bio_start;
	xfer->c_intr = wdc_ata_bio_intr;
	xfer->c_kill_xfer = wdc_ata_bio_kill_xfer;
	SplGuard s(splbio());
	ata_exec_xfer(chp, xfer);
	// The transfer may already be freed here, so only ata_bio is read. A polled request is
	// normally done by now.
	return (ata_bio->flags & ATA_ITSDONE) ? ATACMD_COMPLETE : ATACMD_QUEUED;
}

namespace {

void
wdc_ata_bio_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	auto *ata_bio = static_cast<struct ata_bio *>(xfer->c_cmd);
	const struct disklabel *lp = ata_bio->lp;
	const char *errstring = "wait";
	int wait_flags = (xfer->c_flags & C_POLL) ? AT_POLL : 0;
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wdc_ata_bio_start %s:%d:%d\n", ctlname(chp), chp->ch_channel,
		    xfer->c_drive);

	// A drive that is already set up goes straight to its command.
	if (drvp->state != RESET) {
		_wdc_ata_bio_start(chp, xfer);
		return;
	}
	if ((xfer->c_flags & C_POLL) == 0 && (chp->ch_flags & ATACH_TH_RUN) == 0) {
		/* The set-up waits long: the channel thread runs it. */
		chp->ch_queue->queue_freeze++;
		// The transfer stays the active one meanwhile, and the freeze keeps others from starting.
		wakeup(&chp->ch_thread);
		return;
	}

	// Waits for the previous command to end and checks it. A timeout is printed and recorded at
	// once; a drive error is left in the channel's saved status and error for the failed label to
	// report under errstring.
	auto step = [&](const char *name) -> bool {
		errstring = name;
		if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, ATA_DELAY, wait_flags) != WDCWAIT_OK) {
			printf("%s:%d:%d: %s timed out\n", ctlname(chp), chp->ch_channel,
			    xfer->c_drive, errstring);
			ata_bio->error = TIMEOUT;
			return false;
		}
		return (chp->ch_status & (WDCS_ERR | WDCS_DWF)) == 0;
	};

	// Interrupts are masked at the drive because each set-up command is waited for by status; they
	// are enabled again once the set-up ends.
	wdc_write_ctl(chp, WDCTL_4BIT | WDCTL_IDS);
	select_drive(chp, xfer->c_drive);
	delay(10);
	if (!step("wait"))
		goto failed;
	wdccommandshort(chp, xfer->c_drive, WDCC_RECAL);
	delay(1);
	if (!step("recal"))
		goto failed;
	// The modes are those ata_probe_caps chose or ata_downgrade_mode lowered, so a downgrade
	// reaches the drive through this path.
	if (chp->ch_atac->atac_set_modes != nullptr && (drvp->drive_flags & DRIVE_MODE)) {
		wdccommand(chp, drvp->drive, WDCC_SETFEATURES, 0, 0, 0,
		    (uint8_t)(drvp->PIO_mode | WDSM_PIO_FLOW), WDSF_SET_MODE);
		if (!step("piomode"))
			goto failed;
		bool dma = true;
		// Ultra-DMA wins when both flags are set, and a drive with neither gets only the PIO mode.
		if (drvp->drive_flags & DRIVE_UDMA)
			wdccommand(chp, drvp->drive, WDCC_SETFEATURES, 0, 0, 0,
			    (uint8_t)(drvp->UDMA_mode | WDSM_UDMA), WDSF_SET_MODE);
		else if (drvp->drive_flags & DRIVE_DMA)
			wdccommand(chp, drvp->drive, WDCC_SETFEATURES, 0, 0, 0,
			    (uint8_t)(drvp->DMA_mode | WDSM_MWDMA), WDSF_SET_MODE);
		else
			dma = false;
		if (dma && !step("dmamode"))
			goto failed;
	}
	// Only CHS addressing depends on the drive's idea of its geometry. The command takes the
	// highest head number, so 16 tracks are sent as 15.
	if ((ata_bio->flags & ATA_LBA) == 0) {
		wdccommand(chp, drvp->drive, WDCC_IDP, (uint16_t)lp->d_ncylinders,
		    (uint8_t)((lp->d_ntracks - 1) & WDSD_HEAD), 0, (uint8_t)lp->d_nsectors,
		    precomp(lp));
		if (!step("geometry"))
			goto failed;
	}
	if (ata_bio->multi != 1) {
		wdccommand(chp, drvp->drive, WDCC_SETMULTI, 0, 0, 0, (uint8_t)ata_bio->multi, 0);
		if (!step("setmulti"))
			goto failed;
	}
	// Set only after all steps have passed, so a drive that failed halfway is set up from the
	// start next time.
	drvp->state = READY;
	wdc_write_ctl(chp, WDCTL_4BIT);
	delay(10);
	_wdc_ata_bio_start(chp, xfer);
	return;

failed:
	// A timeout has already been printed and recorded by step.
	if (ata_bio->error != TIMEOUT) {
		printf("%s:%d:%d: %s ", ctlname(chp), chp->ch_channel, xfer->c_drive, errstring);
		if (chp->ch_status & WDCS_DWF) {
			printf("drive fault\n");
			ata_bio->error = ERR_DF;
		} else {
			printf("error (%x)\n", chp->ch_error);
			ata_bio->r_error = chp->ch_error;
			ata_bio->error = ERROR;
		}
	}
	drvp->state = RESET;
	wdc_ata_bio_done(chp, xfer);
	wdc_write_ctl(chp, WDCTL_4BIT);
}

// Each round either issues a command or, for a later piece of a multiple-sector PIO request, only
// carries on with the data of the command already running. Interrupt-driven transfers leave after
// one round, polled ones stay until ATA_ITSDONE is set.
void
_wdc_ata_bio_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	auto *ata_bio = static_cast<struct ata_bio *>(xfer->c_cmd);
	const struct disklabel *lp = ata_bio->lp;
	int wait_flags = (xfer->c_flags & C_POLL) ? AT_POLL : 0;
	bool read = ata_bio->flags & ATA_READ;
	int dma_flags = 0;
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("_wdc_ata_bio_start %s:%d:%d\n", ctlname(chp), chp->ch_channel,
		    xfer->c_drive);

	if (xfer->c_flags & C_DMA) {
		// Stops one past NXFER, the value ata_dmaerr reads as an expired window, so the counter
		// cannot overflow.
		if (drvp->n_xfers <= NXFER)
			drvp->n_xfers++;
		dma_flags = (read ? WDC_DMA_READ : 0) |
		    ((ata_bio->flags & ATA_LBA48) ? WDC_DMA_LBA48 : 0);
	}
	auto *data = static_cast<char *>(xfer->c_databuf);

	for (;;) {
		// An ATA_SINGLE request needs a new command for each sector; otherwise one command covers
		// the whole request and is issued only while nothing has been moved.
		if (xfer->c_skip == 0 || (ata_bio->flags & ATA_SINGLE)) {
			int64_t nblks = (ata_bio->flags & ATA_SINGLE) ? 1 :
			    xfer->c_bcount / (int)lp->d_secsize;
			/*
			 * Only the first table entry at or past this block matters. A bad
			 * block's command goes to its replacement, but the request goes on
			 * from the block after the bad one, not after the replacement.
			 */
			int64_t blkno = ata_bio->blkno;
			// The early break relies on the table being in ascending order, ended by -1 or by its
			// size. For 8 blocks at 100 and a bad block 103, the difference of 3 is below 8, so
			// the request turns to single sectors from here on.
			if (lp->d_flags & D_BADSECT) {
				for (int i = 0; i < NBBADSECT && ata_bio->badsect[i] != -1; i++) {
					int64_t blkdiff = ata_bio->badsect[i] - ata_bio->blkno;
					if (blkdiff < 0)
						continue;
					// Replacements are counted backwards from just before the last track: with
					// 1000000 sectors per unit, 63 per track and table entry 2, the block becomes
					// 1000000 - 63 - 2 - 1 = 999934.
					if (blkdiff == 0)
						blkno = (int64_t)lp->d_secperunit -
						    lp->d_nsectors - i - 1;
					if (blkdiff < nblks) {
						ata_bio->flags |= ATA_SINGLE;
						nblks = 1;
					}
					break;
				}
			}
			/*
			 * A sector the command cannot address would wrap onto another, or a head
			 * onto the drive-select bit: the drive's own answer for a missing sector.
			 */
			if (!ata_bio_reaches(ata_bio->flags, lp->d_ntracks, lp->d_nsectors, blkno,
			    nblks)) {
				// Nothing has been sent to the drive yet, so the request can end here without a
				// reset.
				ata_bio->error = ERROR;
				ata_bio->r_error = WDCE_IDNF;
				wdc_ata_bio_done(chp, xfer);
				return;
			}
			uint8_t head = 0, sect = 0;
			uint16_t cyl = 0;
			if (ata_bio->flags & ATA_LBA48) {
				/* The 64-bit block goes to wdccommandext. */
			} else if (ata_bio->flags & ATA_LBA) {
				// Block 0x1234567 is split into sector 0x67, cylinder 0x2345 and head 0x1, with
				// the LBA bit added to the head.
				sect = (uint8_t)blkno;
				cyl = (uint16_t)(blkno >> 8);
				head = (uint8_t)(((blkno >> 24) & 0x0f) | WDSD_LBA);
			} else {
				// Sectors count from 1, heads and cylinders from 0. With 63 sectors and 16 tracks,
				// block 5000 is sector 24 (5000 % 63 + 1), head 15 (79 % 16) and cylinder 4 (79 /
				// 16).
				uint32_t b = (uint32_t)blkno;
				sect = (uint8_t)(b % lp->d_nsectors + 1);
				b /= lp->d_nsectors;
				head = (uint8_t)(b % lp->d_ntracks);
				cyl = (uint16_t)(b / lp->d_ntracks);
			}
			uint8_t cmd;
			bool dma = xfer->c_flags & C_DMA;
			if (dma) {
				ata_bio->nblks = nblks;
				ata_bio->nbytes = xfer->c_bcount;
				cmd = read ? WDCC_READDMA : WDCC_WRITEDMA;
				int error = (*wdc->dma_init)(wdc->dma_arg, chp->ch_channel,
				    xfer->c_drive, data + xfer->c_skip, (size_t)ata_bio->nbytes,
				    dma_flags);
				// Clearing C_DMA also steers wdc_ata_bio_intr to its PIO path, and nblks and
				// nbytes are worked out anew below.
				if (error == EINVAL) {
					/* No DMA for this request: PIO does it. */
					xfer->c_flags &= ~C_DMA;
					dma = false;
				} else if (error != 0) {
					ata_bio->error = ERR_DMA;
					ata_bio->r_error = 0;
					wdc_ata_bio_done(chp, xfer);
					return;
				}
			}
			if (!dma) {
				// nblks is the piece moved per interrupt, while the command still carries the full
				// count. For 20 sectors of 512 bytes with multi 16, the command asks for 20 and
				// the first piece is 16 sectors, 8192 bytes.
				ata_bio->nblks = nblks < ata_bio->multi ? nblks : ata_bio->multi;
				ata_bio->nbytes = (int)ata_bio->nblks * (int)lp->d_secsize;
				KASSERT(nblks == 1 || (ata_bio->flags & ATA_SINGLE) == 0);
				if (ata_bio->nblks > 1)
					cmd = read ? WDCC_READMULTI : WDCC_WRITEMULTI;
				else
					cmd = read ? WDCC_READ : WDCC_WRITE;
			}
			select_drive(chp, xfer->c_drive);
			switch (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, ATA_DELAY, wait_flags)) {
			case WDCWAIT_OK:
				break;
			case WDCWAIT_TOUT:
				goto timeout;
			// Returns without completing the request: the transfer remains active and no error is
			// recorded.
			case WDCWAIT_THR:
				return;
			}
			// The count is cut to the register's width. A count of 256 would become 0 in eight
			// bits, which ATA reads as 256.
			if (ata_bio->flags & ATA_LBA48)
				wdccommandext(chp, (uint8_t)xfer->c_drive, atacmd_to48(cmd),
				    (uint64_t)blkno, (uint16_t)nblks);
			else
				wdccommand(chp, (uint8_t)xfer->c_drive, cmd, cyl, head, sect,
				    (uint8_t)nblks, dma ? 0 : precomp(lp));
			if (dma) {
				(*wdc->dma_start)(wdc->dma_arg, chp->ch_channel, xfer->c_drive);
				chp->ch_flags |= ATACH_DMA_WAIT;
			}
			// The watchdog runs for 10000 / 1000 * hz ticks, that is ten seconds; wdc_ata_bio_done
			// stops it. Polled transfers rely on their own bounded waits instead.
			if ((xfer->c_flags & C_POLL) == 0)
				callout_reset(&chp->ch_callout, ATA_DELAY / 1000 * hz, wdctimeout,
				    chp);
			if (dma)
				goto intr;
		} else if (ata_bio->nblks > 1 &&
		    ata_bio->nblks > xfer->c_bcount / (int)lp->d_secsize) {
			/* The last piece of a multiple-sector request. */
			ata_bio->nblks = xfer->c_bcount / (int)lp->d_secsize;
			// In the 20-sector example 2048 bytes are left after the first piece, so this one
			// shrinks to 4 blocks.
			ata_bio->nbytes = xfer->c_bcount;
		}
		if (!read) {
			// This wait polls even for interrupt-driven transfers, since the data of a write has
			// to be sent before the drive can interrupt.
			if (wdcwait(chp, WDCS_DRQ, WDCS_DRQ, ATA_DELAY, AT_POLL) != WDCWAIT_OK) {
				printf("%s:%d:%d: timeout waiting for DRQ, st=0x%02x, err=0x%02x\n",
				    ctlname(chp), chp->ch_channel, xfer->c_drive, chp->ch_status,
				    chp->ch_error);
				// If the status shows no failure, the error is set by hand, or the driver would
				// take the request for a success.
				if (wdc_ata_check_error(drvp, ata_bio) != WDC_ATA_ERR)
					ata_bio->error = TIMEOUT;
				wdc_ata_bio_done(chp, xfer);
				return;
			}
			if (wdc_ata_check_error(drvp, ata_bio) == WDC_ATA_ERR) {
				wdc_ata_bio_done(chp, xfer);
				return;
			}
			(*wdc->dataout_pio)(chp, drvp->drive_flags, data + xfer->c_skip,
			    (size_t)ata_bio->nbytes);
		}
	intr:
		// wdc_ata_bio_intr carries on from here. atastart panics if it finds this flag still set
		// when it is about to start a transfer.
		if ((xfer->c_flags & C_POLL) == 0) {
			chp->ch_flags |= ATACH_IRQ_WAIT;
			return;
		}
		delay(1);
		if (chp->ch_flags & ATACH_DMA_WAIT) {
			wdc_dmawait(chp, xfer, ATA_DELAY);
			chp->ch_flags &= ~ATACH_DMA_WAIT;
		}
		// irq is 0, so the handler waits for the drive instead of expecting it to be ready.
		wdc_ata_bio_intr(chp, xfer, 0);
		// Once the request is done the transfer has been given up, so the test looks at ata_bio
		// and not at xfer.
		if (ata_bio->flags & ATA_ITSDONE)
			return;
	}

timeout:
	printf("%s:%d:%d: not ready, st=0x%02x, err=0x%02x\n", ctlname(chp), chp->ch_channel,
	    xfer->c_drive, chp->ch_status, chp->ch_error);
	if (wdc_ata_check_error(drvp, ata_bio) != WDC_ATA_ERR)
		ata_bio->error = TIMEOUT;
	wdc_ata_bio_done(chp, xfer);
}

// Returns 1 when the interrupt was handled, even if the transfer failed, and 0 when the drive is
// still busy and the interrupt must belong to something else. The channel watchdog marks a lost
// interrupt with C_TIMEOU. A DMA transfer so marked is still checked, because it may have
// finished.
int
wdc_ata_bio_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	auto *ata_bio = static_cast<struct ata_bio *>(xfer->c_cmd);
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wdc_ata_bio_intr %s:%d:%d\n", ctlname(chp), chp->ch_channel,
		    xfer->c_drive);

	if (drvp->state < READY) {
		printf("%s:%d:%d: bad state %d in wdc_ata_bio_intr\n", ctlname(chp),
		    chp->ch_channel, xfer->c_drive, drvp->state);
		panic("wdc_ata_bio_intr: bad state");
	}
	/* A PIO command whose interrupt was lost has failed. */
	if ((xfer->c_flags & (C_TIMEOU | C_DMA)) == C_TIMEOU) {
		ata_bio->error = TIMEOUT;
		wdc_ata_bio_done(chp, xfer);
		return 1;
	}
	// An interrupt allows no waiting: a drive still busy did not raise it. A polled call waits up
	// to ATA_DELAY.
	if (wdcwait(chp, 0, 0, irq ? 0 : ATA_DELAY, AT_POLL) != WDCWAIT_OK) {
		if (irq && (xfer->c_flags & C_TIMEOU) == 0)
			return 0;	/* not ours */
		printf("%s:%d:%d: device timeout, c_bcount=%d, c_skip%d\n", ctlname(chp),
		    chp->ch_channel, xfer->c_drive, xfer->c_bcount, xfer->c_skip);
		ata_bio->error = TIMEOUT;
		wdc_ata_bio_done(chp, xfer);
		return 1;
	}
	if (wdc->irqack != nullptr)
		(*wdc->irqack)(chp);

	int drv_err = wdc_ata_check_error(drvp, ata_bio);
	if (xfer->c_flags & C_DMA) {
		// A polled DMA transfer has ended only when the drive is ready and no longer asks for
		// data.
		if ((xfer->c_flags & C_POLL) &&
		    wdcwait(chp, WDCS_DRDY | WDCS_DRQ, WDCS_DRDY, ATA_DELAY, AT_POLL) !=
		    WDCWAIT_OK) {
			printf("%s:%d:%d: polled transfer timed out (st=0x%x)\n", ctlname(chp),
			    chp->ch_channel, xfer->c_drive, chp->ch_status);
			ata_bio->error = TIMEOUT;
			drv_err = WDC_ATA_ERR;
		}
		// The drive's own error takes precedence; the DMA engine's status counts only if the drive
		// reported none.
		if (wdc->dma_status != 0 && drv_err != WDC_ATA_ERR) {
			ata_bio->error = ERR_DMA;
			drv_err = WDC_ATA_ERR;
		}
		// A drive that still wants to move data after the DMA has ended did not finish the
		// command.
		if ((chp->ch_status & WDCS_DRQ) && drv_err != WDC_ATA_ERR) {
			printf("%s:%d:%d: intr with DRQ (st=0x%x)\n", ctlname(chp),
			    chp->ch_channel, xfer->c_drive, chp->ch_status);
			ata_bio->error = TIMEOUT;
			drv_err = WDC_ATA_ERR;
		}
		// DMA has already moved the data, so the PIO part is skipped.
		if (drv_err != WDC_ATA_ERR)
			goto end;
		if ((ata_bio->r_error & WDCE_CRC) || ata_bio->error == ERR_DMA)
			ata_dmaerr(drvp, (xfer->c_flags & C_POLL) ? AT_POLL : 0);
	}
	if (drv_err == WDC_ATA_ERR) {
		wdc_ata_bio_done(chp, xfer);
		return 1;
	}
	// Read data is fetched now; for a write, _wdc_ata_bio_start sent this piece before the
	// interrupt.
	if (ata_bio->flags & ATA_READ) {
		if ((chp->ch_status & WDCS_DRQ) == 0) {
			printf("%s:%d:%d: read intr before drq\n", ctlname(chp), chp->ch_channel,
			    xfer->c_drive);
			ata_bio->error = TIMEOUT;
			wdc_ata_bio_done(chp, xfer);
			return 1;
		}
		(*wdc->datain_pio)(chp, drvp->drive_flags,
		    static_cast<char *>(xfer->c_databuf) + xfer->c_skip, (size_t)ata_bio->nbytes);
	}

end:
	// blkno moves on from the requested block, not from a replacement. c_skip marks where in the
	// buffer the next piece goes.
	ata_bio->blkno += ata_bio->nblks;
	ata_bio->blkdone += ata_bio->nblks;
	xfer->c_skip += ata_bio->nbytes;
	xfer->c_bcount -= ata_bio->nbytes;
	if (xfer->c_bcount > 0) {
		// Only interrupt-driven transfers are continued from here. A polled one returns to the
		// loop in _wdc_ata_bio_start, which would otherwise be entered again for each piece.
		if ((xfer->c_flags & C_POLL) == 0)
			_wdc_ata_bio_start(chp, xfer);
		return 1;
	}
	// Clears an ERROR that wdc_ata_check_error may have left for bits that do not fail a command.
	ata_bio->error = NOERROR;
	wdc_ata_bio_done(chp, xfer);
	return 1;
}

// Ends a transfer without touching active_xfer, the watchdog or the queue; ata_kill_pending has
// already taken its transfers off the queue. ata_bio and drvp are fetched first because xfer may
// be gone after ata_free_xfer.
void
wdc_ata_bio_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason)
{
	auto *ata_bio = static_cast<struct ata_bio *>(xfer->c_cmd);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	ata_free_xfer(chp, xfer);
	ata_bio->flags |= ATA_ITSDONE;
	switch (reason) {
	case KILL_GONE:
		ata_bio->error = ERR_NODEV;
		break;
	case KILL_RESET:
		ata_bio->error = ERR_RESET;
		break;
	default:
		printf("wdc_ata_bio_kill_xfer: unknown reason %d\n", reason);
		panic("wdc_ata_bio_kill_xfer");
	}
	ata_bio->r_error = WDCE_ABRT;
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wdc_ata_done: drv_done\n");
	(*drvp->drv_done)(drvp->drv_softc);
}

// The common end of a transfer that was started, good or bad. The caller sets ata_bio->error
// beforehand and must not use xfer afterwards.
void
wdc_ata_bio_done(struct ata_channel *chp, struct ata_xfer *xfer)
{
	auto *ata_bio = static_cast<struct ata_bio *>(xfer->c_cmd);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("wdc_ata_bio_done %s:%d:%d: flags 0x%x\n", ctlname(chp), chp->ch_channel,
		    xfer->c_drive, (u_int)ata_bio->flags);
	callout_stop(&chp->ch_callout);
	// Hands back the bytes not moved, 0 after a complete transfer.
	ata_bio->bcount = xfer->c_bcount;
	// Cleared before the wakeup and the atastart below, since both ata_kill_pending and atastart
	// test it.
	chp->ch_queue->active_xfer = nullptr;
	ata_free_xfer(chp, xfer);
	// ata_kill_pending is waiting for this drive to go away, so even a transfer that succeeded is
	// reported as ERR_NODEV.
	if (drvp->drive_flags & DRIVE_WAITDRAIN) {
		ata_bio->error = ERR_NODEV;
		drvp->drive_flags &= ~DRIVE_WAITDRAIN;
		wakeup(&chp->ch_queue->active_xfer);
	}
	ata_bio->flags |= ATA_ITSDONE;
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wdc_ata_done: drv_done\n");
	(*drvp->drv_done)(drvp->drv_softc);
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("atastart from wdc_ata_done, flags 0x%x\n", chp->ch_flags);
	// If drv_done queued and started a request of its own, atastart finds the queue busy and
	// returns.
	atastart(chp);
}

} // namespace

KERNEL_END
