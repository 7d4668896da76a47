// The IDE controller core: finding the drives of a channel, resets, status waits,
// writing commands, generic register commands through a start/interrupt/done state
// machine, the channel interrupt and the lost-interrupt watchdog. Front ends map the
// registers and fill the controller record; nothing here knows the bus behind them.
//
// Register sequences run at splbio. Waits longer than a millisecond sleep one tick at a
// time, which only the channel thread and callers passing the wait flag may do.
#include "dev/ic/wdcvar.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Drives an IDE channel from detection to command completion. wdcattach fills in default hooks and
// hands over to the common ATA layer, which comes back through wdc_probe_drives and the
// wdc_ata_bustype table. A register command travels from wdc_exec_command to __wdccommand_start,
// then to __wdccommand_intr, entered directly when polled and through wdcintr or wdctimeout
// otherwise, and ends in __wdccommand_done, which starts the next transfer. The steps share the
// queue's active_xfer, the ATACH_IRQ_WAIT and ATACH_DMA_WAIT flags, and ch_status and ch_error,
// which hold the result of the latest status wait.
KERNEL_BEGIN

namespace {

constexpr int PRIBIO = 16;
constexpr int DEBUG_PROBE = 0x10;
constexpr int DEBUG_FUNCS = 0x08;
constexpr int DEBUG_DETACH = 0x20;

/* Drive/head values selecting a drive for CHS and LBA28 commands. */
constexpr uint8_t
sdh(int drive)
{
	// The drive number lands in bit 4, so it must be 0 or 1: drive 1 gives WDSD_IBM | 0x10.
	return (uint8_t)(WDSD_IBM | drive << 4);
}

uint8_t
rd(struct ata_channel *chp, int reg)
{
	return wdc_read_reg(chp, reg);
}

void
wr(struct ata_channel *chp, int reg, uint8_t v)
{
	wdc_write_reg(chp, reg, v);
}

// Writes a task-file register 16 bits wide, for controllers that take both bytes of an LBA48 field
// at once.
void
wr2(struct ata_channel *chp, int reg, uint16_t v)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	bus_space_write_2(r->cmd_iot, r->cmd_iohs[reg], 0, v);
}

void
ctl(struct ata_channel *chp, uint8_t v)
{
	wdc_write_ctl(chp, v);
}

void
select_drive(struct ata_channel *chp, int drive)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	// The hook is optional; it lets a front end do work of its own before the drive/head register
	// is written.
	if (wdc->select != nullptr)
		(*wdc->select)(chp, drive);
}

const char *
ctlname(struct ata_channel *chp)
{
	return chp->ch_atac->atac_dev.dv_xname;
}

bool
ctl_active(struct ata_channel *chp)
{
	return chp->ch_atac->atac_dev.dv_flags & DEV_ACTIVE;
}

// Spins until the masked status equals bits, and returns 0, or -1 on timeout. The timeout is in
// milliseconds, polled every 100 microseconds: a value of 1 allows eleven reads with ten delays
// between them, and 0 reads the status once.
int
__wdcwait(struct ata_channel *chp, int mask, int bits, int timeout)
{
	int time = 0;
	// Cleared first so that an error from an earlier command is not reported for this one.
	chp->ch_error = 0;
	for (;;) {
		uint8_t status = rd(chp, wd_status);
		// Kept on every pass: callers test ch_status for DRQ, ERR and DWF after the wait instead
		// of reading the register again.
		chp->ch_status = status;
		// BSY is added to every mask, so a wait for plain ready bits cannot succeed while the
		// drive is busy, when its other status bits mean nothing.
		if ((status & (mask | WDCS_BSY)) == bits) {
			if (status & WDCS_ERR)
				chp->ch_error = rd(chp, wd_error);
			return 0;
		}
		if (time++ >= timeout * 10) {
			if (atadebug_mask & 0x54)
				printf("__wdcwait: timeout (time=%d), status %x error %x "
				    "(mask 0x%x bits 0x%x)\n", time, status, rd(chp, wd_error), mask,
				    bits);
			return -1;
		}
		delay(100);
	}
}

void
wait_1ms(struct ata_channel *chp, int flags)
{
	// The added tick keeps the sleep from being zero: with hz at 100, hz / 1000 is 0 and the sleep
	// lasts one tick.
	if (flags & AT_RST_WAIT)
		tsleep(&chp->ch_reset_flags, PRIBIO, "atardl", hz / 1000 + 1);
	else
		delay(1000);
}

void __wdccommand_start(struct ata_channel *chp, struct ata_xfer *xfer);
int __wdccommand_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq);
void __wdccommand_done(struct ata_channel *chp, struct ata_xfer *xfer);
void __wdccommand_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason);
void wdc_command_finish(struct ata_channel *chp, struct ata_xfer *xfer);

} // namespace

/* Until the ATAPI transport is in this kernel. */
__weak void
wdc_atapibus_attach(struct device *)
{
	// Reached only when no strong definition has replaced this weak one at link time.
	panic("wdc_atapibus_attach: no ATAPI transport in this kernel");
}

int
wdc_ata_addref(struct ata_drive_datas *drvp)
{
	return ata_addref(drvp->chnl_softc);
}

void
wdc_ata_delref(struct ata_drive_datas *drvp)
{
	ata_delref(drvp->chnl_softc);
}

// The initializers are positional, so their order has to follow the members of struct ata_bustype.
const struct ata_bustype wdc_ata_bustype = {
	SCSIPI_BUSTYPE_ATA,
	wdc_ata_bio,
	wdc_reset_drive,
	wdc_reset_channel,
	wdc_exec_command,
	ata_get_params,
	wdc_ata_addref,
	wdc_ata_delref,
	ata_kill_pending,
};

// Needs atac_nchannels set beforehand, since it sizes the array, and may sleep for memory.
void
wdc_allocate_regs(struct wdc_softc *wdc)
{
	wdc->regs = static_cast<struct wdc_channel_regs *>(malloc(
	    sizeof(struct wdc_channel_regs) * (size_t)wdc->sc_atac.atac_nchannels, M_DEVBUF,
	    M_WAITOK | M_ZEROED));
}

// Status and command share one port, as do error and features: a read reaches one and a write the
// other. The front end has to map wd_command and wd_error first, because their handles are copied
// here.
void
wdc_init_shadow_regs(struct ata_channel *chp)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	r->cmd_iohs[wd_status] = r->cmd_iohs[wd_command];
	r->cmd_iohs[wd_features] = r->cmd_iohs[wd_error];
}

// Returns a mask of the positions that answered, bit 0 for drive 0 and bit 1 for drive 1, and sets
// a first guess at each drive's type. A nonzero poll makes the waits spin, for callers that cannot
// sleep.
int
wdc_probe_channel(struct ata_channel *chp, int poll)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	int mask = 0x3;
	int s = splbio();

	// Controllers with this capability skip the checks before the reset, so both positions stay
	// candidates until the reset wait.
	if ((wdc->cap & WDC_CAPABILITY_NO_EXTRA_RESETS) == 0) {
		uint8_t st0 = 0, st1 = 0;
		for (int i = 0; !poll && i < hz * 5; i++) {
			select_drive(chp, 0);
			wr(chp, wd_sdh, sdh(0));
			delay(10);
			st0 = rd(chp, wd_status);
			select_drive(chp, 1);
			wr(chp, wd_sdh, sdh(1));
			delay(10);
			st1 = rd(chp, wd_status);
			if ((st0 & WDCS_BSY) == 0)
				break;
		}
		if (atadebug_mask & DEBUG_PROBE)
			printf("%s:%d: before reset, st0=0x%x, st1=0x%x\n", ctlname(chp),
			    chp->ch_channel, st0, st1);
		// A status of all ones, or one that merely repeats the drive/head byte just written, means
		// that no drive is answering on the bus.
		if (st0 == 0xff || st0 == WDSD_IBM)
			mask &= ~0x1;
		if (st1 == 0xff || st1 == (WDSD_IBM | 0x10))
			mask &= ~0x2;

		/* A position whose registers do not hold what is written has no drive. */
		for (int drive = 0; drive < 2; drive++) {
			if ((mask & (1 << drive)) == 0)
				continue;
			select_drive(chp, drive);
			wr(chp, wd_sdh, sdh(drive));
			const struct { int reg; uint8_t v; const char *name; } seq[] = {
				{wd_cyl_lo, 0x02, "wd_cyl_lo"}, {wd_cyl_lo, 0x01, "wd_cyl_lo"},
				{wd_sector, 0x01, "wd_sector"}, {wd_sector, 0x02, "wd_sector"},
			};
			bool ok = true;
			for (const auto &step : seq) {
				wr(chp, step.reg, step.v);
				uint8_t got = rd(chp, step.reg);
				if (got != step.v) {
					if (atadebug_mask & DEBUG_PROBE)
						printf("%s:%d drive %d %s: got 0x%x != 0x%02x\n",
						    ctlname(chp), chp->ch_channel, drive, step.name, got,
						    step.v);
					ok = false;
					break;
				}
			}
			if (ok) {
				// The last value written was 0x02, to wd_sector. Reading 0x01 here shows that
				// wd_cyl_lo kept its own value and that the bus is not just echoing the latest
				// write.
				uint8_t got = rd(chp, wd_cyl_lo);
				if (got != 0x01) {
					if (atadebug_mask & DEBUG_PROBE)
						printf("%s:%d drive %d wd_cyl_lo(2): got 0x%x != 0x01\n",
						    ctlname(chp), chp->ch_channel, drive, got);
					ok = false;
				}
			}
			if (!ok)
				mask &= ~(1 << drive);
		}
		// With neither position left there is nothing to reset, and the long wait that follows a
		// reset is spared.
		if (mask == 0) {
			splx(s);
			return 0;
		}
	}

	(*wdc->reset)(chp, RESET_POLL);
	delay(2000);
	(void)rd(chp, wd_error);
	// The reset routine leaves WDCTL_IDS set; writing the control register without it lets the
	// drives interrupt again.
	ctl(chp, WDCTL_4BIT);
	// The priority is lowered before the reset wait, which sleeps when poll is zero.
	splx(s);

	mask = wdcwait_reset(chp, mask, poll);
	if (atadebug_mask & DEBUG_PROBE)
		printf("%s:%d: after reset, ret_value=0x%d\n", ctlname(chp), chp->ch_channel, mask);

	for (int drive = 0; drive < 2; drive++) {
		if ((mask & (1 << drive)) == 0)
			continue;
		select_drive(chp, drive);
		wr(chp, wd_sdh, sdh(drive));
		delay(10);
		uint8_t sc = rd(chp, wd_seccnt), sn = rd(chp, wd_sector);
		uint8_t cl = rd(chp, wd_cyl_lo), ch = rd(chp, wd_cyl_hi);
		if (atadebug_mask & DEBUG_PROBE)
			printf("%s:%d:%d: after reset, sc=0x%x sn=0x%x cl=0x%x ch=0x%x\n",
			    ctlname(chp), chp->ch_channel, drive, sc, sn, cl, ch);
		SplGuard g(splbio());
		// After a reset a packet device leaves this signature in the cylinder registers. Whatever
		// else responds is taken for an ATA disk until IDENTIFY says otherwise.
		if (cl == ATAPI_SIG_CYL_LO && ch == ATAPI_SIG_CYL_HI) {
			chp->ch_drive[drive].drive_flags |= DRIVE_ATAPI;
		} else {
			chp->ch_drive[drive].drive_flags |= DRIVE_ATA;
			// Only a guess at this point: wdc_probe_drives drops DRIVE_OLD once IDENTIFY works or
			// the old-disk test fails.
			if (wdc->cap & WDC_CAPABILITY_PREATA)
				chp->ch_drive[drive].drive_flags |= DRIVE_OLD;
		}
	}
	return mask;
}

int
wdcprobe(struct ata_channel *chp)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	// A front end may probe before wdcattach has filled the defaults, and wdc_probe_channel calls
	// this hook without a null check.
	if (wdc->reset == nullptr)
		wdc->reset = wdc_do_reset;
	return wdc_probe_channel(chp, 1);
}

// Settles which drives exist in three steps: wait for the ATA candidates to become ready, ask each
// drive to identify itself, and test those that refuse as pre-ATA disks. It sleeps, so it needs a
// thread context.
void
wdc_probe_drives(struct ata_channel *chp)
{
	struct ataparams params;

	if (wdc_probe_channel(chp, 0) == 0)
		return;

	uint8_t st0 = 0, st1 = 0;
	// One pass per tick, for three seconds: with hz at 100 that is 300 passes.
	for (int i = 0; i < hz * 3000 / 1000; i++) {
		bool ready = true;
		for (int drive = 0; drive < 2; drive++) {
			// Packet devices need not show DRDY after a reset, so they are not waited for.
			if ((chp->ch_drive[drive].drive_flags & (DRIVE_ATA | DRIVE_OLD)) == 0)
				continue;
			select_drive(chp, drive);
			wr(chp, wd_sdh, sdh(drive));
			delay(10);
			uint8_t st = rd(chp, wd_status);
			(drive ? st1 : st0) = st;
			if ((st & WDCS_DRDY) == 0)
				ready = false;
		}
		if (ready)
			break;
		// Nothing wakes this address; the sleep ends by its one-tick timeout.
		tsleep(&params, PRIBIO, "atadrdy", 1);
	}
	{
		SplGuard s(splbio());
		// A skipped position still has status 0 and lands here too, but a packet device loses
		// nothing because DRIVE_ATAPI is not among the cleared flags.
		if ((st0 & WDCS_DRDY) == 0)
			chp->ch_drive[0].drive_flags &= ~(DRIVE_ATA | DRIVE_OLD);
		if ((st1 & WDCS_DRDY) == 0)
			chp->ch_drive[1].drive_flags &= ~(DRIVE_ATA | DRIVE_OLD);
	}
	if (atadebug_mask & DEBUG_PROBE)
		printf("%s:%d: wait DRDY st0 0x%x st1 0x%x\n", ctlname(chp), chp->ch_channel, st0,
		    st1);
	delay(5000);

	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		// Starts one below the limit, so a single counted DMA error reaches NERRS_MAX.
		drvp->n_dmaerrs = NERRS_MAX - 1;
		drvp->drive = (uint8_t)drive;
		drvp->chnl_softc = chp;
		// DRIVE_CAP32 is given only when the controller offers 32-bit access without also claiming
		// 16-bit access.
		if ((chp->ch_atac->atac_cap & (ATAC_CAP_DATA16 | ATAC_CAP_DATA32)) == ATAC_CAP_DATA32)
			drvp->drive_flags |= DRIVE_CAP32;
		if ((drvp->drive_flags & DRIVE) == 0)
			continue;
		// Checked again after the sleep below, because the channel can be shut down while this
		// thread waits.
		if (chp->ch_flags & ATACH_SHUTDOWN)
			return;

		int error = ata_get_params(drvp, AT_WAIT | AT_POLL, &params);
		if (error != CMD_OK) {
			// A failed IDENTIFY gets a second try one second later.
			tsleep(&params, PRIBIO, "atacnf", hz);
			if (chp->ch_flags & ATACH_SHUTDOWN)
				return;
			error = ata_get_params(drvp, AT_WAIT | AT_POLL, &params);
		}
		if (error == CMD_OK) {
			/* A controller that answers IDENTIFY is not an old one. */
			chp->ch_drive[0].drive_flags &= ~DRIVE_OLD;
			chp->ch_drive[1].drive_flags &= ~DRIVE_OLD;
			continue;
		}
		// DRIVE_OLD survives this, so that the test below can still accept a disk too old to know
		// IDENTIFY.
		drvp->drive_flags &= ~(DRIVE_ATA | DRIVE_ATAPI);
		if (atadebug_mask & DEBUG_PROBE)
			printf("%s:%d:%d: IDENTIFY failed (%d)\n", ctlname(chp), chp->ch_channel,
			    drive, error);
		if ((drvp->drive_flags & DRIVE_OLD) == 0)
			continue;

		/* A pre-ATA disk: its registers must hold values, and it must recalibrate. */
		select_drive(chp, drive);
		wr(chp, wd_sdh, sdh(drive));
		delay(10);
		// Features and error share a port, so reading 0x58 back would mean the bus echoes writes;
		// wd_cyl_lo, in contrast, has to return the 0xa5 stored in it.
		wr(chp, wd_features, 0x58);
		wr(chp, wd_cyl_lo, 0xa5);
		bool present = rd(chp, wd_error) != 0x58 && rd(chp, wd_cyl_lo) == 0xa5;
		if (!present) {
			if (atadebug_mask & DEBUG_PROBE)
				printf("%s:%d:%d: register writability failed\n", ctlname(chp),
				    chp->ch_channel, drive);
		} else if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, 0) != 0) {
			if (atadebug_mask & DEBUG_PROBE)
				printf("%s:%d:%d: not ready\n", ctlname(chp), chp->ch_channel, drive);
			present = false;
		} else {
			wr(chp, wd_command, WDCC_RECAL);
			delay(10);
			if (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, 0) != 0) {
				if (atadebug_mask & DEBUG_PROBE)
					printf("%s:%d:%d: WDCC_RECAL failed\n", ctlname(chp),
					    chp->ch_channel, drive);
				present = false;
			}
		}
		SplGuard s(splbio());
		if (present) {
			// One pre-ATA disk makes the whole channel old-style: the ATA and ATAPI flags go from
			// both drives, the mirror of the IDENTIFY success above, which clears DRIVE_OLD from
			// both.
			chp->ch_drive[0].drive_flags &= ~(DRIVE_ATA | DRIVE_ATAPI);
			chp->ch_drive[1].drive_flags &= ~(DRIVE_ATA | DRIVE_ATAPI);
		} else {
			drvp->drive_flags &= ~DRIVE_OLD;
		}
	}
}

// Defaults go only into hooks that are still null, so a front end's own routines have to be
// installed before this call. The hooks must be complete before ata_channel_attach makes the
// channel available.
void
wdcattach(struct ata_channel *chp)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	struct ata_controller *atac = chp->ch_atac;
	chp->ch_ndrive = 2;
	if (wdc->datain_pio == nullptr)
		wdc->datain_pio = wdc_pio_read;
	if (wdc->dataout_pio == nullptr)
		wdc->dataout_pio = wdc_pio_write;
	if (wdc->reset == nullptr)
		wdc->reset = wdc_do_reset;
	if (atac->atac_bustype_ata == nullptr)
		atac->atac_bustype_ata = &wdc_ata_bustype;
	if (atac->atac_probe == nullptr)
		atac->atac_probe = wdc_probe_drives;
	if (atac->atac_atapibus_attach == nullptr)
		atac->atac_atapibus_attach = wdc_atapibus_attach;
	ata_channel_attach(chp);
}

int
wdcactivate(struct device *self, int act)
{
	auto *atac = reinterpret_cast<struct ata_controller *>(self);
	SplGuard s(splbio());
	// Zero, the request to activate, is refused; any other value deactivates the buses channel by
	// channel and stops at the first error.
	if (act == 0)
		return EOPNOTSUPP;
	int error = 0;
	for (int i = 0; i < atac->atac_nchannels && error == 0; i++) {
		struct device *bus = atac->atac_channels[i]->atabus;
		if (bus != nullptr)
			error = config_deactivate(bus);
	}
	return error;
}

int
wdcdetach(struct device *self, int flags)
{
	auto *atac = reinterpret_cast<struct ata_controller *>(self);
	int error = 0;
	for (int i = 0; i < atac->atac_nchannels; i++) {
		struct device *bus = atac->atac_channels[i]->atabus;
		if (bus == nullptr)
			continue;
		if (atadebug_mask & DEBUG_DETACH)
			printf("wdcdetach: %s: detaching %s\n", self->dv_xname, bus->dv_xname);
		error = config_detach(bus, flags);
		// A child that refuses to go leaves its own bus and those of the later channels attached,
		// and the error is returned.
		if (error != 0)
			break;
	}
	struct scsipi_adapter *adapt = &atac->atac_atapi_adapter._generic;
	if (adapt->adapt_refcnt != 0) {
		printf("wdcdetach: refcnt should be 0 here??\n");
		if (adapt->adapt_enable != nullptr)
			(void)(*adapt->adapt_enable)(self, 0);
	}
	return error;
}

// Returns 0 when the interrupt was not for this channel, so that other handlers on a shared line
// can be tried. Otherwise it finishes DMA if some is pending and passes control to the active
// transfer's c_intr.
int
wdcintr(void *arg)
{
	auto *chp = static_cast<struct ata_channel *>(arg);
	struct wdc_softc *wdc = chp_wdc(chp);

	if (!ctl_active(chp)) {
		if (atadebug_mask & 0x01)
			printf("wdcintr: deactivated controller\n");
		return 0;
	}
	if ((chp->ch_flags & ATACH_IRQ_WAIT) == 0) {
		if (atadebug_mask & 0x01)
			printf("wdcintr: inactive controller\n");
		/* Reading the status clears the drive's pending interrupt. */
		(void)rd(chp, wd_status);
		return 0;
	}
	if (atadebug_mask & 0x01)
		printf("wdcintr\n");
	struct ata_xfer *xfer = chp->ch_queue->active_xfer;
	if (xfer == nullptr)
		panic("wdcintr: no xfer");
	if (chp->ch_flags & ATACH_DMA_WAIT) {
		wdc->dma_status = (*wdc->dma_finish)(wdc->dma_arg, chp->ch_channel, xfer->c_drive,
		    WDC_DMAEND_END);
		// The DMA engine has not raised an interrupt, so both wait flags stay set and the transfer
		// goes on.
		if (wdc->dma_status & WDC_DMAST_NOIRQ)
			return 0;
		chp->ch_flags &= ~ATACH_DMA_WAIT;
	}
	// Cleared before the handler runs, because a handler that starts another phase sets the flag
	// again, as a command that writes data does; clearing it afterwards would lose that.
	chp->ch_flags &= ~ATACH_IRQ_WAIT;
	int ret = (*xfer->c_intr)(chp, xfer, 1);
	// The handler found its drive not finished, so the channel goes on waiting for the real
	// interrupt.
	if (ret == 0)
		chp->ch_flags |= ATACH_IRQ_WAIT;
	return ret;
}

// Runs when the callout armed with a command expires. It ends pending DMA and then calls the
// interrupt routine by hand, which either completes the command or fails it.
void
wdctimeout(void *arg)
{
	auto *chp = static_cast<struct ata_channel *>(arg);
	struct wdc_softc *wdc = chp_wdc(chp);
	if (atadebug_mask & DEBUG_FUNCS)
		printf("wdctimeout\n");
	SplGuard s(splbio());
	struct ata_xfer *xfer = chp->ch_queue->active_xfer;
	// A callout that fires with no transfer waiting has nothing to end, so it is only reported.
	if ((chp->ch_flags & ATACH_IRQ_WAIT) == 0 || xfer == nullptr) {
		wdc_report_error(chp, "missing untimeout");
		return;
	}
	wdc_report_error(chp, "lost interrupt");
	printf("\ttype: %s tc_bcount: %d tc_skip: %d\n",
	    (xfer->c_flags & C_ATAPI) ? "atapi" : "ata", xfer->c_bcount, xfer->c_skip);
	if (chp->ch_flags & ATACH_DMA_WAIT) {
		wdc->dma_status = (*wdc->dma_finish)(wdc->dma_arg, chp->ch_channel, xfer->c_drive,
		    WDC_DMAEND_ABRT);
		chp->ch_flags &= ~ATACH_DMA_WAIT;
	}
	/* The interrupt routine finds the command finished (a missed interrupt) or ends it. */
	callout_reset(&chp->ch_callout, hz, wdctimeout, chp);
	// Tells __wdccommand_intr to end the command when the drive is still not ready, instead of
	// returning 0 as for a foreign interrupt. The callout was re-armed before the handler runs, so
	// a handler that completes the command can stop it.
	xfer->c_flags |= C_TIMEOU;
	chp->ch_flags &= ~ATACH_IRQ_WAIT;
	(*xfer->c_intr)(chp, xfer, 1);
}

int
wdcwait_ticks(int timeout)
{
	// Large values are divided first to avoid overflowing int. With hz at 100, 5 ms gives 0 ticks
	// and 200000 ms gives 200 * 100 = 20000.
	return timeout <= 0x1ffff ? timeout * hz / 1000 : (timeout / 1000) * hz;
}

// Returns 0 when the status matches, -1 on timeout, and 1 when the wait was handed to the channel
// thread; on 1 the caller has to return and leave the transfer active.
int
wdcwait(struct ata_channel *chp, int mask, int bits, int timeout, int flags)
{
	int ticks = wdcwait_ticks(timeout);
	// Waits shorter than a tick, and callers that may only poll, spin for the whole time.
	// AT_RST_WAIT together with AT_RST_POLL is not caught here and may sleep.
	if (ticks == 0 || (flags & (AT_RST_POLL | AT_RST_WAIT)) == AT_RST_POLL)
		return __wdcwait(chp, mask, bits, timeout);
	// Many waits end within a millisecond, which is cheaper to spin through than a sleep or a
	// handover.
	if (__wdcwait(chp, mask, bits, 1) == 0)
		return 0;

	if ((chp->ch_flags & ATACH_TH_RUN) == 0 && (flags & AT_RST_WAIT) == 0) {
		/* Interrupt context: the channel thread waits on, and restarts the transfer. */
		if (chp->ch_queue->queue_freeze > 0)
			panic("wdcwait: queue_freeze");
		chp->ch_queue->queue_freeze++;
		wakeup(&chp->ch_thread);
		return 1;
	}
	// Each pass polls for up to a millisecond and then sleeps one tick, so the total can exceed
	// the timeout somewhat.
	for (int i = 0; i < ticks; i++) {
		if (__wdcwait(chp, mask, bits, 1) == 0)
			return 0;
		tsleep(&chp->ch_status, PRIBIO, "atapoll", 1);
	}
	return -1;
}

// Polls the DMA engine every 100 microseconds for timeout milliseconds. Returns 0 when it finished
// and 1 after aborting it; either way dma_status holds the outcome for the caller.
int
wdc_dmawait(struct ata_channel *chp, struct ata_xfer *xfer, int timeout)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	for (int i = 0; i < timeout * 10; i++) {
		wdc->dma_status = (*wdc->dma_finish)(wdc->dma_arg, chp->ch_channel, xfer->c_drive,
		    WDC_DMAEND_END);
		if ((wdc->dma_status & WDC_DMAST_NOIRQ) == 0)
			return 0;
		delay(100);
	}
	wdc->dma_status = (*wdc->dma_finish)(wdc->dma_arg, chp->ch_channel, xfer->c_drive,
	    WDC_DMAEND_ABRT);
	return 1;
}

// Waits for the drives in drv_mask to drop BSY after a reset and returns the mask without those
// that never did.
int
wdcwait_reset(struct ata_channel *chp, int drv_mask, int poll)
{
	// Both forms allow about 31 seconds: 310000 passes of 100 microseconds when polling, or 31 *
	// hz sleeps of one tick.
	int passes = poll ? 310000 : hz * 31;
	uint8_t st0 = 0, st1 = 0;
	for (int i = 0; i < passes; i++) {
		for (int drive = 0; drive < 2; drive++) {
			if ((drv_mask & (1 << drive)) == 0)
				continue;
			select_drive(chp, drive);
			wr(chp, wd_sdh, sdh(drive));
			delay(10);
			uint8_t st = rd(chp, wd_status);
			uint8_t sc = rd(chp, wd_seccnt), sn = rd(chp, wd_sector);
			uint8_t cl = rd(chp, wd_cyl_lo), ch = rd(chp, wd_cyl_hi);
			(drive ? st1 : st0) = st;
			if (atadebug_mask & DEBUG_PROBE)
				printf("%s:%d:%d: after reset, sc=0x%x sn=0x%x cl=0x%x ch=0x%x\n",
				    ctlname(chp), chp->ch_channel, drive, sc, sn, cl, ch);
		}
		// Only requested positions count, so an empty mask ends the wait on the first pass.
		bool busy = ((drv_mask & 1) && (st0 & WDCS_BSY)) ||
		    ((drv_mask & 2) && (st1 & WDCS_BSY));
		if (!busy)
			goto end;
		if (poll)
			delay(100);
		else
			tsleep(&chp->ch_drive, PRIBIO, "atarst", 1);
	}
	if (st0 & WDCS_BSY)
		drv_mask &= ~1;
	if (st1 & WDCS_BSY)
		drv_mask &= ~2;
end:
	if (atadebug_mask & DEBUG_PROBE)
		printf("%s:%d: wdcwait_reset() end, st0=0x%x st1=0x%x\n", ctlname(chp),
		    chp->ch_channel, st0, st1);
	return drv_mask;
}

// Pulses the reset bit that both drives of the channel see. It returns with interrupts still
// disabled at the drives, so the caller has to write WDCTL_4BIT once they have settled, as
// wdc_reset_and_check does.
void
wdc_do_reset(struct ata_channel *chp, int poll)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	int s = 0;
	if (poll)
		s = splbio();
	select_drive(chp, 0);
	wr(chp, wd_sdh, sdh(0));
	delay(10);
	// Reset is held for two milliseconds with interrupts masked, then released by the control
	// write below, which keeps the mask.
	ctl(chp, WDCTL_4BIT | WDCTL_RST | WDCTL_IDS);
	delay(2000);
	(void)rd(chp, wd_error);
	ctl(chp, WDCTL_4BIT | WDCTL_IDS);
	delay(10);
	if (poll) {
		// Clears an interrupt the controller may have latched during the reset, before the
		// priority drops.
		if (wdc->irqack != nullptr)
			(*wdc->irqack)(chp);
		splx(s);
	}
}

// Resets the channel and compares the drives that come back with those known to be there. Returns
// 1 if one is missing, otherwise 0.
int
wdc_reset_and_check(struct ata_channel *chp, int poll)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	(*wdc->reset)(chp, poll);
	int mask = 0;
	for (int drive = 0; drive < 2; drive++)
		if (chp->ch_drive[drive].drive_flags & DRIVE)
			mask |= 1 << drive;
	int got = wdcwait_reset(chp, mask, poll);
	if (got != mask) {
		printf("%s channel %d: reset failed for", ctlname(chp), chp->ch_channel);
		if ((mask & 1) && !(got & 1))
			printf(" drive 0");
		if ((mask & 2) && !(got & 2))
			printf(" drive 1");
		printf("\n");
	}
	ctl(chp, WDCTL_4BIT);
	return got != mask;
}

// Resets the hardware, then ends the channel's transfers so that their owners learn of it.
// AT_RST_NOCMD stops after the hardware part, leaving the transfers in place.
void
wdc_reset_channel(struct ata_channel *chp, int flags)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	struct ata_xfer_queue *q = chp->ch_queue;

	// An interrupt raised by the reset itself is then treated as unexpected and not passed to the
	// active transfer.
	chp->ch_flags &= ~ATACH_IRQ_WAIT;
	struct ata_xfer *xfer = q->active_xfer;
	if (xfer != nullptr && xfer->c_chp == chp && (xfer->c_flags & C_ATAPI)) {
		// An active packet command is first ended at its own drive, before the channel-wide reset.
		wdccommandshort(chp, xfer->c_drive, ATAPI_SOFT_RESET);
		wait_1ms(chp, flags);
	}
	wdc_reset_and_check(chp, (flags & AT_RST_WAIT) ? RESET_SLEEP : RESET_POLL);
	wait_1ms(chp, flags);

	if (flags & AT_RST_NOCMD)
		return;

	/* The queued commands of this channel are ended after the active one. */
	struct ata_xfer *reset_list = nullptr, **tail = &reset_list;
	// The queue may hold other channels' transfers, so only this channel's are moved to a private
	// list. This comes before any kill, because ending a command calls atastart, which could
	// otherwise start one of the entries about to be killed.
	for (struct ata_xfer *x = q->queue_first, *next; x != nullptr; x = next) {
		next = x->c_next;
		if (x->c_chp != chp)
			continue;
		// c_prev points at the pointer that refers to this entry, so unlinking needs no special
		// case for the first one; only the tail has to be mended.
		if (x->c_next != nullptr)
			x->c_next->c_prev = x->c_prev;
		else
			q->queue_last = x->c_prev;
		*x->c_prev = x->c_next;
		x->c_next = nullptr;
		*tail = x;
		tail = &x->c_next;
	}
	xfer = q->active_xfer;
	if (xfer != nullptr) {
		if (xfer->c_chp == chp) {
			callout_stop(&chp->ch_callout);
			if (chp->ch_flags & ATACH_DMA_WAIT) {
				wdc->dma_status = (*wdc->dma_finish)(wdc->dma_arg, chp->ch_channel,
				    xfer->c_drive, WDC_DMAEND_ABRT_QUIET);
				chp->ch_flags &= ~ATACH_DMA_WAIT;
			}
			// Emptied before the kill routine, which ends by calling atastart for the next
			// transfer.
			q->active_xfer = nullptr;
			// In an emergency reset the transfers are dropped with no completion: no waiter is
			// woken and no callback runs.
			if ((flags & AT_RST_EMERG) == 0)
				(*xfer->c_kill_xfer)(chp, xfer, KILL_RESET);
		} else {
			// The queue is shared and the active transfer belongs to another channel, so that
			// channel is reset as well.
			ata_reset_channel(xfer->c_chp, flags);
		}
	}
	for (struct ata_xfer *x = reset_list, *next; x != nullptr; x = next) {
		// Saved first, since the kill routine frees the transfer.
		next = x->c_next;
		if ((flags & AT_RST_EMERG) == 0)
			(*x->c_kill_xfer)(chp, x, KILL_RESET);
	}
}

// Acts on the whole channel: the drive number appears only in the debug message, and
// ata_reset_channel is given just the channel.
void
wdc_reset_drive(struct ata_drive_datas *drvp, int flags)
{
	struct ata_channel *chp = drvp->chnl_softc;
	if (atadebug_mask & DEBUG_FUNCS)
		printf("wdc_reset_drive %s:%d for drive %d\n", ctlname(chp), chp->ch_channel,
		    drvp->drive);
	ata_reset_channel(chp, flags);
}

void
wdccommand(struct ata_channel *chp, uint8_t drive, uint8_t command, uint16_t cylin,
    uint8_t head, uint8_t sector, uint8_t count, uint8_t features)
{
	if (atadebug_mask & DEBUG_FUNCS)
		printf("wdccommand %s:%d:%d: command=0x%x cylin=%d head=%d sector=%d count=%d "
		    "features=%d\n", ctlname(chp), chp->ch_channel, drive, command, cylin, head,
		    sector, count, features);
	select_drive(chp, drive);
	/* Only the head (or the LBA flag): never the bit that selects the other drive. */
	wr(chp, wd_sdh, (uint8_t)(sdh(drive) | (head & (WDSD_LBA | WDSD_HEAD))));
	// All parameters go in before the command register, whose write starts the command. Cylinder
	// 0x1234 becomes 0x34 in wd_cyl_lo and 0x12 in wd_cyl_hi.
	wr(chp, wd_features, features);
	wr(chp, wd_seccnt, count);
	wr(chp, wd_sector, sector);
	wr(chp, wd_cyl_lo, (uint8_t)cylin);
	wr(chp, wd_cyl_hi, (uint8_t)(cylin >> 8));
	wr(chp, wd_command, command);
}

// Issues a command with a 48-bit block number and a 16-bit count. The drive/head register carries
// only the LBA flag and the drive, since no address bits go there.
void
wdccommandext(struct ata_channel *chp, uint8_t drive, uint8_t command, uint64_t blkno,
    uint16_t count)
{
	if (atadebug_mask & DEBUG_FUNCS)
		printf("wdccommandext %s:%d:%d: command=0x%x blkno=%d count=%d\n", ctlname(chp),
		    chp->ch_channel, drive, command, (int)blkno, count);
	select_drive(chp, drive);
	wr(chp, wd_sdh, (uint8_t)(WDSD_LBA | drive << 4));
	auto b = [blkno](int shift) { return (uint8_t)(blkno >> shift); };
	if (chp_wdc(chp)->cap & WDC_CAPABILITY_WIDEREGS) {
		wr2(chp, wd_features, 0);
		wr2(chp, wd_seccnt, count);
		// For block 0x0123456789ab the three wide writes are 0x45ab, 0x2389 and 0x0167: each
		// register takes one byte of the upper half above one of the lower.
		wr2(chp, wd_sector, (uint16_t)(b(24) << 8 | b(0)));
		wr2(chp, wd_cyl_lo, (uint16_t)(b(32) << 8 | b(8)));
		wr2(chp, wd_cyl_hi, (uint16_t)(b(40) << 8 | b(16)));
	} else {
		/* The high bytes first: the registers keep them behind the low ones. */
		wr(chp, wd_features, 0);
		wr(chp, wd_seccnt, (uint8_t)(count >> 8));
		wr(chp, wd_sector, b(24));
		wr(chp, wd_cyl_lo, b(32));
		wr(chp, wd_cyl_hi, b(40));
		wr(chp, wd_features, 0);
		// The second write to the same register pushes the first one back, so the order within
		// each pair matters: a count of 256 is written as 1, then 0.
		wr(chp, wd_seccnt, (uint8_t)count);
		wr(chp, wd_sector, b(0));
		wr(chp, wd_cyl_lo, b(8));
		wr(chp, wd_cyl_hi, b(16));
	}
	wr(chp, wd_command, command);
}

// For commands without parameters; the other registers keep whatever the previous command left in
// them.
void
wdccommandshort(struct ata_channel *chp, int drive, int command)
{
	if (atadebug_mask & DEBUG_FUNCS)
		printf("wdccommandshort %s:%d:%d command 0x%x\n", ctlname(chp), chp->ch_channel,
		    drive, command);
	select_drive(chp, drive);
	wr(chp, wd_sdh, sdh(drive));
	wr(chp, wd_command, (uint8_t)command);
}

// Reads and discards data the drive still wants to deliver. Seven bytes take three 16-bit reads
// and one 8-bit read.
void
wdcbit_bucket(struct ata_channel *chp, int size)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	for (; size >= 2; size -= 2)
		(void)bus_space_read_2(r->cmd_iot, r->cmd_iohs[wd_data], 0);
	if (size)
		(void)bus_space_read_1(r->cmd_iot, r->cmd_iohs[wd_data], 0);
}

// Has the signature of a callout handler, and raises the priority itself before touching the
// queue.
void
wdcrestart(void *arg)
{
	SplGuard s(splbio());
	atastart(static_cast<struct ata_channel *>(arg));
}

void
wdc_report_error(struct ata_channel *chp, const char *msg)
{
	struct ata_xfer *xfer = chp->ch_queue->active_xfer;
	if (xfer != nullptr)
		printf("%s:%d:%d: %s\n", ctlname(chp), chp->ch_channel, xfer->c_drive, msg);
	else
		printf("%s:%d: %s\n", ctlname(chp), chp->ch_channel, msg);
}

void
wdc_pio_read(struct ata_channel *chp, int drive_flags, void *buf, size_t len)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	auto *p = static_cast<uint8_t *>(buf);
	if (drive_flags & DRIVE_CAP32) {
		// Moves whole 32-bit words and leaves the rest to the 16-bit path: 514 bytes are 128 words
		// plus one 16-bit read.
		bus_space_read_multi_4(r->data32iot, r->data32ioh, 0,
		    reinterpret_cast<uint32_t *>(p), len >> 2);
		p += len & ~(size_t)3;
		len &= 3;
	}
	if (len >= 2)
		bus_space_read_multi_2(r->cmd_iot, r->cmd_iohs[wd_data], 0,
		    reinterpret_cast<uint16_t *>(p), len >> 1);
}

void
wdc_pio_write(struct ata_channel *chp, int drive_flags, void *buf, size_t len)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	auto *p = static_cast<uint8_t *>(buf);
	if (drive_flags & DRIVE_CAP32) {
		bus_space_write_multi_4(r->data32iot, r->data32ioh, 0,
		    reinterpret_cast<const uint32_t *>(p), len >> 2);
		p += len & ~(size_t)3;
		len &= 3;
	}
	if (len >= 2)
		bus_space_write_multi_2(r->cmd_iot, r->cmd_iohs[wd_data], 0,
		    reinterpret_cast<const uint16_t *>(p), len >> 1);
}

// Wraps a register command in a transfer and queues it. Returns ATACMD_COMPLETE for polled or
// waited commands, ATACMD_QUEUED when completion comes later through the callback, and
// ATACMD_TRY_AGAIN when no transfer could be had. The request has to stay valid until AT_DONE is
// set.
int
wdc_exec_command(struct ata_drive_datas *drvp, struct ata_cmd_request *cmd)
{
	struct ata_channel *chp = drvp->chnl_softc;
	if (atadebug_mask & DEBUG_FUNCS)
		printf("wdc_exec_command %s:%d:%d\n", ctlname(chp), chp->ch_channel, drvp->drive);

	struct ata_xfer *xfer = ata_get_xfer((cmd->flags & AT_WAIT) ? 0 : ATAXF_NOSLEEP);
	if (xfer == nullptr)
		return ATACMD_TRY_AGAIN;
	// A controller without interrupts would never complete the command otherwise, so polling is
	// forced on the caller's request.
	if (chp->ch_atac->atac_cap & ATAC_CAP_NOIRQ)
		cmd->flags |= AT_POLL;
	if (cmd->flags & AT_POLL)
		xfer->c_flags |= C_POLL;
	if (cmd->flags & AT_WAIT)
		xfer->c_flags |= C_WAIT;
	xfer->c_drive = drvp->drive;
	xfer->c_databuf = cmd->data;
	xfer->c_bcount = cmd->bcount;
	xfer->c_cmd = cmd;
	xfer->c_start = __wdccommand_start;
	xfer->c_intr = __wdccommand_intr;
	xfer->c_kill_xfer = __wdccommand_kill_xfer;

	// Held across the test of AT_DONE and the sleep, so that the completion interrupt cannot slip
	// in between and its wakeup be lost.
	SplGuard s(splbio());
	ata_exec_xfer(chp, xfer);
	// From here on only cmd is examined: a command that has finished has already freed its
	// transfer.
	if ((cmd->flags & AT_POLL) && (cmd->flags & AT_DONE) == 0)
		panic("wdc_exec_command: polled command not done");
	if (cmd->flags & AT_DONE)
		return ATACMD_COMPLETE;
	if (cmd->flags & AT_WAIT) {
		while ((cmd->flags & AT_DONE) == 0)
			tsleep(cmd, PRIBIO, "wdccmd", 0);
		return ATACMD_COMPLETE;
	}
	return ATACMD_QUEUED;
}

namespace {

// The transfer's c_start routine: waits for the drive to accept a command, writes it, and then
// either polls it to the end or arms the interrupt and the watchdog.
void
__wdccommand_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	int drive = xfer->c_drive;
	auto *cmd = static_cast<struct ata_cmd_request *>(xfer->c_cmd);
	if (atadebug_mask & DEBUG_FUNCS)
		printf("__wdccommand_start %s:%d:%d\n", ctlname(chp), chp->ch_channel, drive);

	select_drive(chp, drive);
	wr(chp, wd_sdh, sdh(drive));
	// DRQ is in the mask but not in the wanted bits, so a drive still offering data from an
	// earlier command is not given a new one.
	switch (wdcwait(chp, cmd->r_st_bmask | WDCS_DRQ, cmd->r_st_bmask, cmd->timeout,
	    (xfer->c_flags & C_POLL) ? AT_POLL : 0)) {
	case -1:
		cmd->flags |= AT_TIMEOU;
		__wdccommand_done(chp, xfer);
		return;
	case 1:
		return;		/* the channel thread starts it again */
	}
	// A polled command must not also raise an interrupt; __wdccommand_done turns interrupts back
	// on.
	if (cmd->flags & AT_POLL)
		ctl(chp, WDCTL_4BIT | WDCTL_IDS);
	wdccommand(chp, (uint8_t)drive, cmd->r_command, cmd->r_cyl, cmd->r_head, cmd->r_sector,
	    cmd->r_count, cmd->r_features);
	if (cmd->flags & AT_POLL) {
		// Gives the drive time to raise BSY, so that the first status read is not the one from
		// before the command.
		delay(10);
		__wdccommand_intr(chp, xfer, 0);
		return;
	}
	chp->ch_flags |= ATACH_IRQ_WAIT;
	callout_reset(&chp->ch_callout, cmd->timeout / 1000 * hz, wdctimeout, chp);
}

// Carries a command through its data phase and its final status. AT_XFDONE tells the two apart:
// clear means that data may still have to move, set means that only the end status is awaited.
// Returns 0 only for an interrupt that came too early, and 1 once it has acted.
int
__wdccommand_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq)
{
	struct wdc_softc *wdc = chp_wdc(chp);
	auto *cmd = static_cast<struct ata_cmd_request *>(xfer->c_cmd);
	int bcount = cmd->bcount;
	void *data = cmd->data;
	int drive_flags = chp->ch_drive[xfer->c_drive].drive_flags;
	// Changes the local copy alone; the drive's own flags stay as they were for ordinary
	// transfers.
	if (cmd->r_command == WDCC_IDENTIFY || cmd->r_command == ATAPI_IDENTIFY_DEVICE)
		drive_flags |= DRIVE_NOSTREAM;
	// A caller that both polls and may sleep gets both flags, so wdcwait sleeps between polls
	// instead of spinning.
	int wflags = (cmd->flags & (AT_WAIT | AT_POLL)) == (AT_WAIT | AT_POLL) ?
	    (AT_RST_WAIT | AT_RST_POLL) : AT_RST_POLL;

	for (;;) {
		if (atadebug_mask & DEBUG_FUNCS)
			printf("__wdccommand_intr %s:%d:%d\n", ctlname(chp), chp->ch_channel,
			    xfer->c_drive);
		wr(chp, wd_sdh, sdh(xfer->c_drive));
		// After an interrupt the drive should be ready already, so its status is read just once.
		int timeout = irq ? 0 : cmd->timeout;
		int r;
		if (cmd->flags & AT_XFDONE) {
			r = wdcwait(chp, cmd->r_st_bmask | WDCS_DRQ, cmd->r_st_bmask, timeout, wflags);
			if (r == 0) {
				__wdccommand_done(chp, xfer);
				return 1;
			}
		} else {
			r = wdcwait(chp, cmd->r_st_pmask, cmd->r_st_pmask, timeout, wflags);
		}
		if (r != 0) {
			if (irq && (xfer->c_flags & C_TIMEOU) == 0)
				return 0;	/* not this channel's interrupt: keep waiting */
			cmd->flags |= AT_TIMEOU;
			__wdccommand_done(chp, xfer);
			return 1;
		}
		if (wdc->irqack != nullptr)
			(*wdc->irqack)(chp);
		if (cmd->flags & AT_READ) {
			// Ready without DRQ means that the drive has no data to give; ending the command here
			// avoids reading a port with nothing behind it.
			if ((chp->ch_status & WDCS_DRQ) == 0) {
				cmd->flags |= AT_TIMEOU;
				__wdccommand_done(chp, xfer);
				return 1;
			}
			(*wdc->datain_pio)(chp, drive_flags, data, (size_t)bcount);
			// A read needs no second interrupt: control drops out of the branch and the command is
			// completed below.
			cmd->flags |= AT_XFDONE;
		} else if (cmd->flags & AT_WRITE) {
			if ((chp->ch_status & WDCS_DRQ) == 0) {
				cmd->flags |= AT_TIMEOU;
				__wdccommand_done(chp, xfer);
				return 1;
			}
			(*wdc->dataout_pio)(chp, drive_flags, data, (size_t)bcount);
			cmd->flags |= AT_XFDONE;
			// The drive interrupts again after taking the data, so the wait flag and watchdog are
			// armed anew; that interrupt comes back with AT_XFDONE set.
			if ((cmd->flags & AT_POLL) == 0) {
				chp->ch_flags |= ATACH_IRQ_WAIT;
				callout_reset(&chp->ch_callout, cmd->timeout / 1000 * hz, wdctimeout,
				    chp);
				return 1;
			}
			continue;	/* polled: wait for the final status */
		}
		__wdccommand_done(chp, xfer);
		return 1;
	}
}

// Turns the last recorded status into result flags, releases the channel and hands the command to
// its owner.
void
__wdccommand_done(struct ata_channel *chp, struct ata_xfer *xfer)
{
	auto *cmd = static_cast<struct ata_cmd_request *>(xfer->c_cmd);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	if (atadebug_mask & DEBUG_FUNCS)
		printf("__wdccommand_done %s:%d:%d\n", ctlname(chp), chp->ch_channel, xfer->c_drive);

	if (chp->ch_status & WDCS_DWF)
		cmd->flags |= AT_DF;
	if (chp->ch_status & WDCS_ERR) {
		cmd->flags |= AT_ERROR;
		cmd->r_error = chp->ch_error;
	}
	// Registers are read back only after success and while the controller is active; on failure
	// r_error keeps the value saved above.
	if ((cmd->flags & AT_READREG) && ctl_active(chp) &&
	    (cmd->flags & (AT_ERROR | AT_DF)) == 0) {
		cmd->r_head = rd(chp, wd_sdh);
		cmd->r_count = rd(chp, wd_seccnt);
		cmd->r_sector = rd(chp, wd_sector);
		cmd->r_cyl = (uint16_t)(rd(chp, wd_cyl_hi) << 8 | rd(chp, wd_cyl_lo));
		cmd->r_error = rd(chp, wd_error);
		cmd->r_features = rd(chp, wd_features);
	}
	callout_stop(&chp->ch_callout);
	// Has to be empty before the command is finished, because that step starts the next transfer.
	chp->ch_queue->active_xfer = nullptr;
	if (cmd->flags & AT_POLL) {
		ctl(chp, WDCTL_4BIT);
		delay(10);
	}
	// Someone is waiting for this drive to drain, so the command ends with AT_GONE and the sleeper
	// on active_xfer is woken.
	if (drvp->drive_flags & DRIVE_WAITDRAIN) {
		__wdccommand_kill_xfer(chp, xfer, KILL_GONE);
		drvp->drive_flags &= ~DRIVE_WAITDRAIN;
		wakeup(&chp->ch_queue->active_xfer);
	} else {
		wdc_command_finish(chp, xfer);
	}
}

// The common end of completed and killed commands; it expects the transfer to be off the queue and
// no longer active.
void
wdc_command_finish(struct ata_channel *chp, struct ata_xfer *xfer)
{
	auto *cmd = static_cast<struct ata_cmd_request *>(xfer->c_cmd);
	cmd->flags |= AT_DONE;
	ata_free_xfer(chp, xfer);
	// Wakes the sleeper in wdc_exec_command, which waits on the same address. A waited command
	// does not get its callback called, and cmd is left alone after this point because its owner
	// may reuse it.
	if (cmd->flags & AT_WAIT)
		wakeup(cmd);
	else if (cmd->callback != nullptr)
		(*cmd->callback)(cmd->callback_arg);
	atastart(chp);
}

// Records why the transfer was ended and finishes it as usual, so waiters and callbacks still run
// and look at AT_GONE or AT_RESET for the outcome.
void
__wdccommand_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason)
{
	auto *cmd = static_cast<struct ata_cmd_request *>(xfer->c_cmd);
	switch (reason) {
	case KILL_GONE:
		cmd->flags |= AT_GONE;
		break;
	case KILL_RESET:
		cmd->flags |= AT_RESET;
		break;
	default:
		printf("__wdccommand_kill_xfer: unknown reason %d\n", reason);
		panic("__wdccommand_kill_xfer");
	}
	wdc_command_finish(chp, xfer);
}

} // namespace

KERNEL_END
