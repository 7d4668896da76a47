/*
 * AIC-6360 SCSI host adapter core. The chip offers the bus phases and its FIFOs but no
 * sequencer, so selection, reselection, message bytes and data are all run from the
 * interrupt routine; commands wait on a ready list, disconnected ones on a nexus list.
 * Transfers are asynchronous and narrow; one command per LUN is outstanding.
 */
#include "dev/ic/aic6360reg.h"
#include "dev/ic/aic6360var.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/prf_services.h"
#include "kern/systm.h"
#include "machine/bus.h"
#include "machine/intr.h"

// Drives a SCSI adapter as a state machine kept in sc_state. A request from the mid layer becomes
// a command block on ready_list; aic_schedule makes the first one whose LUN is free sc_nexus and
// starts its selection. aicintr then follows the bus phases, calling the message and FIFO routines
// until BUS FREE, after which the block goes to nexus_list or to aic_done. The request side and
// the timeout handler share the lists with the interrupt, so they touch them under splbio. A bus
// wait that expires only sets sc_hung; the reset follows once the phase routine has returned to
// aicintr.
KERNEL_BEGIN

int aic_debug = 0;
struct aic_softc *aic_first_unit;

namespace {

// The do/while wrapper makes the macro one statement, so it can stand in an unbraced if. The mask
// is tested at run time, and the arguments are evaluated only when it matches.
#define AIC_DBG(mask, ...)                  \
	do {                                \
		if (aic_debug & (mask))     \
			printf(__VA_ARGS__); \
	} while (0)

uint8_t
rd(struct aic_softc *sc, bus_size_t reg)
{
	return bus_space_read_1(sc->sc_iot, sc->sc_ioh, reg);
}

void
wr(struct aic_softc *sc, bus_size_t reg, uint8_t v)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, reg, v);
}

/* A consistency check that failed: say where, and stop in the debugger. */
void
aic_assert_failed(struct aic_softc *sc, int line)
{
	printf("%s at line %d: assertion failed\n", sc->sc_dev.dv_xname, line);
	cpu_Debugger();
}

void
aic_protocol_break()
{
	if (aic_debug & AIC_DOBREAK)
		cpu_Debugger();
}

/*
 * Polls reg until (value & mask) is non-zero (or zero when want_clear), one poll a
 * microsecond for at most AIC_WAIT_POLLS. On expiry the bus is marked hung and 0 with
 * *ok false is the answer; aicintr resets the bus before it leaves.
 */
uint8_t
aic_wait(struct aic_softc *sc, bus_size_t reg, uint8_t mask, bool *ok, bool want_clear = false)
{
	// The register is read before the delay, so a condition that already holds costs no wait.
	for (int i = 0; i < AIC_WAIT_POLLS; i++) {
		uint8_t v = rd(sc, reg);
		if (want_clear ? (v & mask) == 0 : (v & mask) != 0) {
			*ok = true;
			// The whole register value is returned, not the masked bits, so that a caller waiting
			// for several causes can tell which one came.
			return v;
		}
		delay(1);
	}
	// Only a mark is left here. Resetting at this point would finish the connected command while
	// the callers still work with its block and buffer pointers.
	sc->sc_hung = 1;
	*ok = false;
	return 0;
}

/* SSTAT1 once REQ, a phase change or BUS FREE shows (0 and the bus hung on expiry). */
uint8_t
aic_wait_req(struct aic_softc *sc, bool *ok)
{
	// A true *ok does not mean a byte is ready: the caller must look for PHASECHG and BUSFREE
	// before it touches SCSIDAT.
	return aic_wait(sc, SSTAT1, REQINIT | PHASECHG | BUSFREE, ok);
}

// Waits for ACKI to read zero, which ends the handshake of one byte. On false the bus is already
// marked hung and the caller has to leave its transfer loop.
bool
aic_wait_ack_drop(struct aic_softc *sc)
{
	bool ok;
	(void)aic_wait(sc, SCSISIG, ACKI, &ok, true);
	return ok;
}

// Rounds down: with hz at 100, 2000 ms gives 200 ticks and 5 ms gives 0. From 131072 ms on the
// division comes first and the odd milliseconds are lost, so 131999 ms gives 13100.
int
aic_ms_to_ticks(int ms)
{
	if (ms < 131072)
		return (int)((int64_t)ms * hz / 1000);
	return (ms / 1000) * hz;
}

// Adds a message to the pending set. ATN is raised only when the set was empty, since otherwise it
// was raised for the earlier message; the current phase bits are written along with it. As the set
// is a bit mask, scheduling the same message twice sends it once.
void
aic_sched_msgout(struct aic_softc *sc, uint8_t m)
{
	if (sc->sc_msgpriq == 0)
		wr(sc, SCSISIG, sc->sc_phase | ATNO);
	sc->sc_msgpriq |= m;
}

struct aic_softc *
aic_of(struct scsipi_periph *periph)
{
	// adapt_dev was set to &sc->sc_dev in aicattach; the cast back to the softc holds only while
	// sc_dev is its first member.
	return reinterpret_cast<struct aic_softc *>(
	    periph->periph_channel->chan_adapter->adapt_dev);
}

// Compares addresses and does not look into acb, so it can be asked about a block that has left
// the list.
bool
on_list(TailQHead<aic_command_block> *h, struct aic_command_block *acb)
{
	for (auto *a = tailq_first(h); a != nullptr; a = tailq_next(a, &aic_command_block::chain))
		if (a == acb)
			return true;
	return false;
}

/* 16-bit FIFO port accesses from a buffer of any alignment. */
void
fifo_write_words(struct aic_softc *sc, const uint8_t *p, int nwords)
{
	// The words pass through this aligned array because p may be odd. nwords counts 16-bit words,
	// and each round moves at most one FIFO's worth.
	uint16_t w[AIC_DFIFO_SIZE / 2];
	while (nwords > 0) {
		int n = nwords < (int)(sizeof(w) / 2) ? nwords : (int)(sizeof(w) / 2);
		memcpy(w, p, (size_t)n * 2);
		bus_space_write_multi_2(sc->sc_iot, sc->sc_ioh, DMADATA, w, (bus_size_t)n);
		p += n * 2;
		nwords -= n;
	}
}

void
fifo_read_words(struct aic_softc *sc, uint8_t *p, int nwords)
{
	uint16_t w[AIC_DFIFO_SIZE / 2];
	while (nwords > 0) {
		int n = nwords < (int)(sizeof(w) / 2) ? nwords : (int)(sizeof(w) / 2);
		bus_space_read_multi_2(sc->sc_iot, sc->sc_ioh, DMADATA, w, (bus_size_t)n);
		memcpy(p, w, (size_t)n * 2);
		p += n * 2;
		nwords -= n;
	}
}

/*
 * A wait for the bus ran out: the connected command ends with XS_TIMEOUT, the
 * disconnected ones with XS_RESET, and the bus and chip are reset.
 */
void
aic_hung_reset(struct aic_softc *sc, const char *why)
{
	printf("%s: %s; resetting\n", sc->sc_dev.dv_xname, why);
	sc->sc_hung = 0;
	if (sc->sc_nexus != nullptr) {
		struct scsipi_xfer *xs = sc->sc_nexus->xs;
		// An error already recorded, such as the XS_TIMEOUT of a command being aborted, is kept.
		if (xs->xs_error == XS_NOERROR)
			xs->xs_error = XS_TIMEOUT;
	}
	// The errors must be in place before aic_init runs, as it ends these commands and gives
	// XS_DRIVER_STUFFUP to those that have none.
	for (auto *a = tailq_first(&sc->nexus_list); a != nullptr;
	    a = tailq_next(a, &aic_command_block::chain))
		if (a->xs->xs_error == XS_NOERROR)
			a->xs->xs_error = XS_RESET;
	aic_init(sc, 1);
}

} // namespace

/* ---- probe and attach ---- */

int
aic_find(bus_space_tag_t iot, bus_space_handle_t ioh)
{
	// Presence is decided by the register stack alone: 0 to 15 are written through one port and
	// must read back in the same order. The ID string and the revision are read for the debug
	// output and do not affect the answer.
	bus_space_write_1(iot, ioh, DMACNTRL0, 0);
	bus_space_write_1(iot, ioh, DMACNTRL1, 0);
	for (int i = 0; i < 16; i++)
		bus_space_write_1(iot, ioh, STACK, (uint8_t)i);
	/* Back to the bottom of the stack, then read it out. */
	bus_space_write_1(iot, ioh, DMACNTRL1, 0);
	for (int i = 0; i < 16; i++) {
		if (bus_space_read_1(iot, ioh, STACK) != i) {
			AIC_DBG(AIC_SHOWMISC, "STACK futzed at %d.\n", i);
			return 0;
		}
	}
	char chip_id[33];
	for (int i = 0; i < 32; i++)
		chip_id[i] = (char)bus_space_read_1(iot, ioh, ID);
	chip_id[32] = '\0';
	AIC_DBG(AIC_SHOWMISC, "AIC found ID: %s ", chip_id);
	AIC_DBG(AIC_SHOWMISC, "chip revision %d\n", bus_space_read_1(iot, ioh, REV));
	return 1;
}

void
aicattach(struct aic_softc *sc)
{
	struct scsipi_adapter *adapt = &sc->sc_adapter;
	struct scsipi_channel *chan = &sc->sc_channel;

	// The adapter's own bus ID. It fills the high half of SCSIID and is masked out of the
	// reselection ID in aic_find_reselected.
	sc->sc_initiator = 7;
	sc->sc_freq = 20;
	sc->sc_minsync = 25;
	sc->sc_maxsync = 112;
	// Must be set before aic_init, which in this state builds the lists instead of finishing
	// commands from them.
	sc->sc_state = AIC_INIT;

	/* The front end set the enable hook and its reference already. */
	adapt->adapt_dev = &sc->sc_dev;
	adapt->adapt_nchannels = 1;
	// aic_scsipi_request panics when no block is free, so the openings offered here must not
	// exceed the entries of sc_acb.
	adapt->adapt_openings = AIC_NACBS;
	adapt->adapt_max_periph = 1;
	adapt->adapt_request = aic_scsipi_request;
	adapt->adapt_minphys = aic_minphys;

	chan->chan_adapter = adapt;
	chan->chan_bustype = &scsi_bustype;
	chan->chan_channel = 0;
	chan->chan_ntargets = AIC_NTARGETS;
	chan->chan_nluns = AIC_NLUNS;
	chan->chan_id = sc->sc_initiator;

	if (aic_first_unit == nullptr)
		aic_first_unit = sc;

	// This reference covers the reset and the attachment of the child, and is dropped when both
	// are done.
	if (scsipi_adapter_addref(adapt) != 0) {
		printf("%s: unable to enable controller\n", sc->sc_dev.dv_xname);
		return;
	}
	aic_init(sc, 1);
	sc->sc_child = config_found_sm_loc(&sc->sc_dev, "scsi", nullptr, chan, scsiprint, nullptr);
	scsipi_adapter_delref(adapt);
}

int
aic_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct aic_softc *>(self);
	if (act == DVACT_ACTIVATE)
		return EOPNOTSUPP;
	// Deactivation is passed on to the child bus; with no child there is nothing to do and the
	// call succeeds.
	if (act == DVACT_DEACTIVATE && sc->sc_child != nullptr)
		return config_deactivate(sc->sc_child);
	return 0;
}

int
aic_detach(struct device *self, int flags)
{
	auto *sc = reinterpret_cast<struct aic_softc *>(self);
	if (sc->sc_child == nullptr)
		return 0;
	int error = config_detach(sc->sc_child, flags);
	// The child is forgotten only once it has really gone, so a refused detach can be tried again.
	if (error == 0)
		sc->sc_child = nullptr;
	return error;
}

/* ---- chip set-up and initialisation ---- */

void
aic_chip_setup(struct aic_softc *sc)
{
	wr(sc, SSTAT3, 0);
	wr(sc, TESTREG, 0);
	wr(sc, SXFRCTL0, CHEN | CLRSTCNT | CLRCH);
	wr(sc, DMACNTRL0, DMA_RESET_IN);
	wr(sc, DMACNTRL1, 0);
	wr(sc, SCSISEQ, 0);
	wr(sc, SXFRCTL1, 0);
	// Both interrupt masks are cleared and the latched causes wiped, so nothing old can interrupt.
	// The chip stays quiet until aic_init writes INTEN and aic_schedule or the selection code sets
	// the masks.
	wr(sc, SIMODE0, 0);
	wr(sc, CLRSINT0, 0x7f);
	wr(sc, SIMODE1, 0);
	wr(sc, CLRSINT1, 0xef);
	wr(sc, SCSIRATE, 0);
	wr(sc, SSTAT4, 7);
	// With initiator 7 this writes 0x70; aic_start_selection later adds the target in the low
	// bits.
	wr(sc, SCSIID, (uint8_t)(sc->sc_initiator << 4));
	wr(sc, BRSTCNTRL, 0xf1);
}

void
aic_bus_reset(struct aic_softc *sc)
{
	wr(sc, SCSISEQ, SCSIRSTO);
	// RST has to stay asserted for a minimum time for the devices to see it; the second delay lets
	// the bus settle after release.
	delay(500);
	wr(sc, SCSISEQ, 0);
	delay(50);
}

void
aic_init(struct aic_softc *sc, int bus_reset)
{
	// With a reset the chip is set up twice, before RST is driven and again after, so that
	// whatever the reset left latched is cleared too.
	if (bus_reset) {
		aic_chip_setup(sc);
		aic_bus_reset(sc);
	}
	aic_chip_setup(sc);

	if (sc->sc_state == AIC_INIT) {
		tailq_init(&sc->free_list);
		tailq_init(&sc->ready_list);
		tailq_init(&sc->nexus_list);
		sc->sc_nexus = nullptr;
		memset(sc->sc_acb, 0, sizeof(sc->sc_acb));
		for (auto &acb : sc->sc_acb)
			tailq_insert_tail(&sc->free_list, &acb, &aic_command_block::chain);
		memset(sc->sc_tinfo, 0, sizeof(sc->sc_tinfo));
	} else {
		// In this state aic_done does not start the next command, and requests that arrive from a
		// completion are queued without being started. The bus is taken up again at the end of
		// this function.
		sc->sc_state = AIC_CLEANING;
		struct aic_command_block *acb;
		if ((acb = sc->sc_nexus) != nullptr) {
			// An error must be set before aic_done: without one, a block holding a CHECK CONDITION
			// status would go off to fetch sense data instead of ending.
			if (acb->xs->xs_error == XS_NOERROR)
				acb->xs->xs_error = XS_DRIVER_STUFFUP;
			callout_stop(&acb->xs->xs_callout);
			aic_done(sc, acb);
		}
		// The loop ends because aic_done unlinks the block it is given. Blocks on the ready list
		// were not on the bus and are left alone.
		while ((acb = tailq_first(&sc->nexus_list)) != nullptr) {
			if (acb->xs->xs_error == XS_NOERROR)
				acb->xs->xs_error = XS_DRIVER_STUFFUP;
			callout_stop(&acb->xs->xs_callout);
			aic_done(sc, acb);
		}
	}

	sc->sc_prevphase = PH_INVALID;
	sc->sc_hung = 0;
	// Transfer settings are forgotten after a reset, but the statistics stay. lubusy is not
	// cleared here, as aic_done has released the LUN of each command it ended.
	for (auto &ti : sc->sc_tinfo) {
		ti.flags = 0;
		ti.period = ti.offset = ti.width = 0;
	}
	sc->sc_state = AIC_IDLE;
	wr(sc, DMACNTRL0, INTEN);
	/* Commands kept queued through the reset start now. */
	if (!tailq_empty(&sc->ready_list))
		aic_schedule(sc);
}

/* ---- command blocks ---- */

struct aic_command_block *
aic_acb_get(struct aic_softc *sc, int)
{
	// The free list is also used by completions at interrupt time, hence splbio. A null answer
	// means that all blocks are in use.
	SplGuard s(splbio());
	struct aic_command_block *acb = tailq_first(&sc->free_list);
	if (acb != nullptr) {
		tailq_remove(&sc->free_list, acb, &aic_command_block::chain);
		acb->flags |= ACB_ALLOC;
	}
	return acb;
}

void
aic_acb_put(struct aic_softc *sc, struct aic_command_block *acb)
{
	SplGuard s(splbio());
	// Clearing the flags drops ACB_ALLOC, which is how a timeout that arrives late sees that its
	// command is over.
	acb->flags = 0;
	tailq_insert_head(&sc->free_list, acb, &aic_command_block::chain);
}

void
aic_unlink_acb(struct aic_softc *sc, struct aic_command_block *acb)
{
	// ACB_NEXUS selects the list, so the flag may be changed only after unlinking. The connected
	// command carries the flag as well but sits on neither list, and must not be passed in.
	if (acb->flags & ACB_NEXUS)
		tailq_remove(&sc->nexus_list, acb, &aic_command_block::chain);
	else
		tailq_remove(&sc->ready_list, acb, &aic_command_block::chain);
}

/* ---- requests ---- */

void
aic_minphys(struct buf *bp)
{
	// Caps one transfer at 64 KB and then applies the system's general limit.
	if (bp->b_bcount > 65536)
		bp->b_bcount = 65536;
	minphys(bp);
}

void
aic_report_xfer_mode(struct aic_softc *sc, int target)
{
	struct aic_target_info *ti = &sc->sc_tinfo[target];
	struct scsipi_xfer_mode xm = {target, 0, 0, 0};
	// An offset of 0 stands for asynchronous transfer. As aic_init and the mode request both zero
	// offset and width, a report after either says asynchronous and narrow.
	if (ti->offset != 0) {
		xm.xm_mode |= PERIPH_CAP_SYNC;
		xm.xm_period = ti->period;
		xm.xm_offset = ti->offset;
	}
	if (ti->width == 1)
		xm.xm_mode |= PERIPH_CAP_WIDE16;
	else if (ti->width == 2)
		xm.xm_mode |= PERIPH_CAP_WIDE32;
	scsipi_async_event(&sc->sc_channel, ASYNC_EVENT_XFER_MODE, &xm);
}

void
aic_scsipi_request(struct scsipi_channel *chan, scsipi_adapter_req req, void *arg)
{
	auto *sc = reinterpret_cast<struct aic_softc *>(chan->chan_adapter->adapt_dev);

	switch (req) {
	case ADAPTER_REQ_RUN_XFER: {
		auto *xs = static_cast<struct scsipi_xfer *>(arg);
		struct scsipi_periph *periph = xs->xs_periph;
		uint32_t flags = xs->xs_control;
		AIC_DBG(AIC_SHOWCMDS, "[0x%x, %d]->%d ", xs->xs_cmdlen ? xs->xs_cmd[0] : 0,
		    xs->xs_cmdlen, periph->periph_target);
		// Checked before a block is taken, so a refusal has nothing to undo. The length check
		// guards the copy into acb->cmd below.
		if (!(sc->sc_dev.dv_flags & DEV_ACTIVE) || xs->xs_cmdlen < 0 ||
		    xs->xs_cmdlen > (int)sizeof(sc->sc_acb[0].cmd)) {
			xs->xs_error = XS_DRIVER_STUFFUP;
			scsipi_done(xs);
			return;
		}
		struct aic_command_block *acb = aic_acb_get(sc, (int)flags);
		if (acb == nullptr) {
			scsipi_printaddr(periph);
			printf("unable to allocate acb\n");
			panic("aic_scsipi_request");
		}
		acb->xs = xs;
		acb->timeout = xs->xs_timeout;
		// A reset request carries no command bytes and no data; the flag makes aicintr follow the
		// IDENTIFY with a BUS DEVICE RESET message.
		if (flags & XS_CTL_RESET) {
			acb->flags |= ACB_RESET;
			acb->scsi_cmd_length = 0;
			acb->data_length = 0;
		} else {
			// The command is copied because aic_request_sense later overwrites acb->cmd with its
			// own; xs_cmd keeps the original.
			memcpy(acb->cmd, xs->xs_cmd, (size_t)xs->xs_cmdlen);
			acb->scsi_cmd_length = xs->xs_cmdlen;
			acb->data_addr = xs->xs_data;
			acb->data_length = xs->xs_datalen;
		}
		acb->target_stat = 0;
		{
			SplGuard s(splbio());
			tailq_insert_tail(&sc->ready_list, acb, &aic_command_block::chain);
			// In any other state the block just waits: aic_schedule is called again when the bus
			// falls idle.
			if (sc->sc_state == AIC_IDLE)
				aic_schedule(sc);
		}
		if (!(flags & XS_CTL_POLL))
			return;
		// Polled commands have no callout, so the timeout handler is called by hand. The first
		// call starts an abort and sets acb->timeout to 2000, which is what the second poll waits;
		// if that runs out too, the handler resets the bus.
		if (aic_poll(sc, xs, acb->timeout)) {
			aic_command_timeout(acb);
			if (aic_poll(sc, xs, acb->timeout))
				aic_command_timeout(acb);
		}
		return;
	}
	case ADAPTER_REQ_GROW_RESOURCES:
		return;
	case ADAPTER_REQ_SET_XFER_MODE: {
		auto *xm = static_cast<struct scsipi_xfer_mode *>(arg);
		// The target number indexes sc_tinfo, so it is checked first.
		if (xm->xm_target < 0 || xm->xm_target >= AIC_NTARGETS)
			return;
		struct aic_target_info *ti = &sc->sc_tinfo[xm->xm_target];
		// Whatever mode was asked for, the target is set to asynchronous and narrow, and that is
		// reported back.
		ti->flags &= ~(DO_SYNC | DO_WIDE);
		ti->period = 0;
		ti->offset = 0;
		aic_report_xfer_mode(sc, xm->xm_target);
		return;
	}
	}
}

// Stands in for interrupts during a polled command: about once a millisecond it calls aicintr if
// the chip has a cause pending, then looks for completion. Returns 0 when the command is done and
// 1 when ms has run down. Other commands may be served and finished on the way.
int
aic_poll(struct aic_softc *sc, struct scsipi_xfer *xs, int ms)
{
	while (ms > 0) {
		if (rd(sc, DMASTAT) & INTSTAT)
			aicintr(sc);
		if (xs->xs_status & XS_STS_DONE)
			return 0;
		delay(1000);
		ms--;
	}
	return 1;
}

/* ---- scheduling and selection ---- */

void
aic_schedule(struct aic_softc *sc)
{
	// Callers have put sc_state to AIC_IDLE before this; it moves on to AIC_SELECTING only if a
	// command can start.
	if (!(sc->sc_dev.dv_flags & DEV_ACTIVE))
		return;
	// Causes left from the previous connection are cleared, so that the new selection is not taken
	// for a timeout or a bus free.
	wr(sc, CLRSINT1, SELTO | BUSFREE | SCSIPERR);
	for (auto *acb = tailq_first(&sc->ready_list); acb != nullptr;
	    acb = tailq_next(acb, &aic_command_block::chain)) {
		struct scsipi_periph *periph = acb->xs->xs_periph;
		struct aic_target_info *ti = &sc->sc_tinfo[periph->periph_target & 7];
		// A command for a busy LUN is passed over but keeps its place, so commands to one LUN stay
		// in order while other LUNs go ahead.
		if (!(ti->lubusy & (1u << (periph->periph_lun & 7)))) {
			AIC_DBG(AIC_SHOWSTART, "selecting %d:%d  ", periph->periph_target,
			    periph->periph_lun);
			// The block leaves the list before the target has answered. Should a reselection come
			// first, aicintr puts it back at the head.
			tailq_remove(&sc->ready_list, acb, &aic_command_block::chain);
			sc->sc_nexus = acb;
			aic_start_selection(sc, acb);
			return;
		}
		AIC_DBG(AIC_SHOWSTART, "%d:%d busy\n", periph->periph_target, periph->periph_lun);
	}
	AIC_DBG(AIC_SHOWSTART, "idle  ");
	// Nothing can be started, so the chip just listens for a target that reselects the adapter, or
	// for a bus reset.
	wr(sc, SIMODE0, ENSELI);
	wr(sc, SIMODE1, SCSIRSTI);
	wr(sc, SCSISEQ, ENRESELI);
}

void
aic_start_selection(struct aic_softc *sc, struct aic_command_block *acb)
{
	int target = acb->xs->xs_periph->periph_target & 7;
	// For initiator 7 and target 3 this is 0x73.
	wr(sc, SCSIID, (uint8_t)((sc->sc_initiator << 4) | target));
	// The chip times the selection itself and reports SELTO if no target answers.
	wr(sc, SXFRCTL1, ENSTIMER);
	wr(sc, SIMODE0, SELDO | SELDI);
	wr(sc, SIMODE1, SELTO | SCSIRSTI);
	// Reselection stays enabled, as a disconnected target may win the bus first. ATN goes out with
	// the selection so that the target asks for a message, which is where IDENTIFY is sent.
	wr(sc, SCSISEQ, ENSELO | ENRESELI | ENAUTOATNO);
	sc->sc_state = AIC_SELECTING;
}

int
aic_find_reselected(struct aic_softc *sc, uint8_t identify)
{
	// The reselection ID has one bit for each party. With initiator 7 and target 3 it is 0x88;
	// without the adapter's own bit 0x08 is left, and ffs gives 4, hence target 3.
	int selid = sc->sc_selid & ~(1 << sc->sc_initiator) & 0xff;
	// No bit or more than one left means that the target cannot be told. x & (x - 1) is zero for a
	// single bit: 0x08 & 0x07.
	if (selid == 0 || (selid & (selid - 1)) != 0) {
		printf("%s: reselect with invalid selid %02x; sending DEVICE RESET\n",
		    sc->sc_dev.dv_xname, sc->sc_selid);
		aic_protocol_break();
		aic_sched_msgout(sc, SEND_DEV_RESET);
		return 1;
	}
	int target = ffs(selid) - 1;
	// The low three bits of IDENTIFY name the LUN, so 0x82 is LUN 2.
	int lun = identify & 7;
	struct aic_command_block *acb;
	// Target and LUN are enough to find the command, since a LUN has one outstanding at most.
	for (acb = tailq_first(&sc->nexus_list); acb != nullptr;
	    acb = tailq_next(acb, &aic_command_block::chain)) {
		struct scsipi_periph *periph = acb->xs->xs_periph;
		if (periph->periph_target == target && periph->periph_lun == lun)
			break;
	}
	if (acb == nullptr) {
		printf("%s: reselect from target %d lun %d with no nexus; sending ABORT\n",
		    sc->sc_dev.dv_xname, target, lun);
		aic_protocol_break();
		aic_sched_msgout(sc, SEND_ABORT);
		return 1;
	}
	tailq_remove(&sc->nexus_list, acb, &aic_command_block::chain);
	sc->sc_nexus = acb;
	sc->sc_state = AIC_CONNECTED;
	sc->sc_tinfo[target].lubusy |= (uint16_t)(1u << lun);
	// ATN is raised here, before aic_msgin acknowledges the IDENTIFY, so the target sees it while
	// still connected.
	if (acb->flags & ACB_RESET)
		aic_sched_msgout(sc, SEND_DEV_RESET);
	else if (acb->flags & ACB_ABORT)
		aic_sched_msgout(sc, SEND_ABORT);
	// A reselection implies a return to the saved pointers, so the running ones are loaded from
	// the block.
	sc->sc_dp = acb->data_addr;
	sc->sc_dleft = acb->data_length;
	sc->sc_cp = acb->cmd;
	sc->sc_cleft = acb->scsi_cmd_length;
	return 0;
}

/* ---- completion, sense, abort, timeout ---- */

void
aic_done(struct aic_softc *sc, struct aic_command_block *acb)
{
	struct scsipi_xfer *xs = acb->xs;
	struct scsipi_periph *periph = xs->xs_periph;
	struct aic_target_info *ti = &sc->sc_tinfo[periph->periph_target & 7];

	AIC_DBG(AIC_SHOWTRACE, "aic_done  ");
	// The outcome is worked out only when no error was set earlier. ACB_SENSE is tested before the
	// status, so a CHECK CONDITION on the REQUEST SENSE itself does not start another one.
	if (xs->xs_error == XS_NOERROR) {
		if (acb->flags & ACB_ABORT) {
			xs->xs_error = XS_DRIVER_STUFFUP;
		} else if (acb->flags & ACB_SENSE) {
			xs->xs_error = XS_SENSE;
		} else if (acb->target_stat == SCSI_CHECK) {
			xs->xs_resid = acb->data_length;
			xs->xs_scsi_status = acb->target_stat;
			aic_request_sense(sc, acb);
			// The command is not over: the same block now carries REQUEST SENSE, and this function
			// runs again when that ends.
			return;
		} else if (acb->target_stat == 0x08) {
			/* BUSY: the mid layer retries it later. */
			xs->xs_scsi_status = acb->target_stat;
			xs->xs_error = XS_BUSY;
		} else {
			xs->xs_resid = acb->data_length;
		}
	}
	if (aic_debug & AIC_SHOWMISC) {
		if (xs->xs_resid != 0)
			printf("resid=%d ", xs->xs_resid);
		if (xs->xs_error == XS_SENSE)
			printf("sense=0x%02x\n", xs->xs_sense.scsi_sense.response_code);
		else
			printf("error=%d\n", xs->xs_error);
	}

	// The LUN is released only by a command that was connected. For one still waiting, the busy
	// bit may belong to another command on the same LUN.
	if (acb->flags & ACB_NEXUS)
		ti->lubusy &= (uint16_t)~(1u << (periph->periph_lun & 7));
	if (acb == sc->sc_nexus) {
		sc->sc_nexus = nullptr;
		// During clean-up aic_init schedules by itself once all commands are finished.
		if (sc->sc_state != AIC_CLEANING) {
			sc->sc_state = AIC_IDLE;
			aic_schedule(sc);
		}
	} else {
		aic_unlink_acb(sc, acb);
	}
	// The block is given back before scsipi_done, which may bring in a new request that needs one.
	aic_acb_put(sc, acb);
	ti->cmds++;
	scsipi_done(xs);
}

void
aic_request_sense(struct aic_softc *sc, struct aic_command_block *acb)
{
	struct scsipi_xfer *xs = acb->xs;
	struct scsipi_periph *periph = xs->xs_periph;
	struct aic_target_info *ti = &sc->sc_tinfo[periph->periph_target & 7];

	AIC_DBG(AIC_SHOWMISC, "requesting sense  ");
	memset(acb->cmd, 0, sizeof(acb->cmd));
	// A six-byte REQUEST SENSE: the LUN sits in the top three bits of byte 1, so LUN 2 gives 0x40,
	// and byte 4 is the allocation length.
	acb->cmd[0] = 0x03;
	acb->cmd[1] = (uint8_t)((periph->periph_lun & 7) << 5);
	acb->cmd[4] = sizeof(struct scsi_sense_data);
	acb->scsi_cmd_length = 6;
	acb->flags |= ACB_SENSE;
	ti->senses++;
	// The LUN must be free again, as the sense command is a new selection of the same LUN.
	if (acb->flags & ACB_NEXUS)
		ti->lubusy &= (uint16_t)~(1u << (periph->periph_lun & 7));
	acb->data_addr = reinterpret_cast<uint8_t *>(&xs->xs_sense.scsi_sense);
	acb->data_length = sizeof(struct scsi_sense_data);
	acb->target_stat = 0;
	// A block that is still sc_nexus goes straight to selection. This keeps other commands from
	// reaching the LUN first, which would make the target drop its sense data.
	if (acb == sc->sc_nexus) {
		acb->flags &= ~ACB_NEXUS;
		aic_start_selection(sc, acb);
	} else {
		aic_unlink_acb(sc, acb);
		/* On the ready list it is no longer connected; unlinking must not look for it
		 * on the nexus list. */
		acb->flags &= ~ACB_NEXUS;
		// The head of the list serves the same purpose: the sense command goes before others for
		// this LUN.
		tailq_insert_head(&sc->ready_list, acb, &aic_command_block::chain);
		if (sc->sc_state == AIC_IDLE)
			aic_schedule(sc);
	}
}

void
aic_abort_command(struct aic_softc *sc, struct aic_command_block *acb)
{
	// The abort gets two seconds of its own, used by the callout below and by the second poll in
	// aic_scsipi_request.
	acb->timeout = 2000;
	acb->flags |= ACB_ABORT;
	/* The abort is watched too: one that does not end resets the bus. */
	if (!(acb->xs->xs_control & XS_CTL_POLL))
		callout_reset(&acb->xs->xs_callout, aic_ms_to_ticks(acb->timeout),
		    aic_command_timeout, acb);
	// A connected target is told through ATN at once. During selection the flag alone is enough:
	// aicintr reads it when the target answers and sends ABORT after IDENTIFY.
	if (acb == sc->sc_nexus) {
		if (sc->sc_state == AIC_CONNECTED)
			aic_sched_msgout(sc, SEND_ABORT);
		return;
	}
	// Unlinking comes before the flag is cleared below, because ACB_NEXUS tells which list the
	// block is on.
	aic_unlink_acb(sc, acb);
	/* A disconnected command holds its LUN; its abort selection needs it free. */
	if (acb->flags & ACB_NEXUS) {
		struct scsipi_periph *periph = acb->xs->xs_periph;
		sc->sc_tinfo[periph->periph_target & 7].lubusy &=
		    (uint16_t)~(1u << (periph->periph_lun & 7));
		acb->flags &= ~ACB_NEXUS;
	}
	tailq_insert_head(&sc->ready_list, acb, &aic_command_block::chain);
	if (sc->sc_state == AIC_IDLE)
		aic_schedule(sc);
}

void
aic_command_timeout(void *arg)
{
	// Runs from the callout, and for polled commands straight from aic_scsipi_request.
	auto *acb = static_cast<struct aic_command_block *>(arg);
	struct scsipi_xfer *xs = acb->xs;
	struct scsipi_periph *periph = xs->xs_periph;
	struct aic_softc *sc = aic_of(periph);

	scsipi_printaddr(periph);
	printf("timed out");
	SplGuard s(splbio());
	// The command may have completed before interrupts were blocked; then the block is free or
	// serves another transfer, and there is nothing to abort.
	if (!(acb->flags & ACB_ALLOC) || acb->xs != xs)
		return;
	if (acb->flags & ACB_ABORT) {
		printf(" AGAIN\n");
		/* The abort itself got nowhere: reset the bus; a command still waiting for its
		 * abort selection ends here too. */
		bool waiting = acb != sc->sc_nexus && on_list(&sc->ready_list, acb);
		aic_hung_reset(sc, "abort timed out");
		// The reset ends the connected and disconnected commands but leaves the ready list, and
		// may already have started something from it. The block is therefore looked up again, and
		// is finished here only if it is still waiting.
		if (waiting && (acb->flags & ACB_ALLOC) && acb->xs == xs &&
		    on_list(&sc->ready_list, acb)) {
			callout_stop(&xs->xs_callout);
			aic_done(sc, acb);
		}
		return;
	}
	printf("\n");
	sc->sc_tinfo[periph->periph_target & 7].touts++;
	// Set before the abort, so that aic_done reports a timeout and not the XS_DRIVER_STUFFUP of a
	// plain abort.
	xs->xs_error = XS_TIMEOUT;
	aic_abort_command(sc, acb);
}

/* ---- messages ---- */

void
aic_msgin(struct aic_softc *sc)
{
	const char *name = sc->sc_dev.dv_xname;
	bool ok;

	// When the phase before was also MESSAGE IN, the routine was left in the middle of a message
	// and goes on collecting where sc_imp stands.
	if (sc->sc_prevphase != PH_MSGIN) {
		sc->sc_flags &= ~AIC_DROP_MSGIN;
		sc->sc_imp = sc->sc_imess;
	}

	for (;;) {
		/* Gather the bytes of one message. */
		for (;;) {
			uint8_t sstat1 = aic_wait_req(sc, &ok);
			if (!ok || (sstat1 & (PHASECHG | BUSFREE)))
				return;
			// The rest of a damaged message is discarded and MESSAGE PARITY ERROR is queued, which
			// asks the target to send it again.
			if (sstat1 & SCSIPERR) {
				wr(sc, CLRSINT1, SCSIPERR);
				sc->sc_flags |= AIC_DROP_MSGIN;
				aic_sched_msgout(sc, SEND_PARITY_ERROR);
			}
			// Dropped bytes are still read and acknowledged, since the target must get through its
			// message before it turns to MESSAGE OUT. While dropping, complete stays false and the
			// loop ends on the phase change.
			bool complete = false;
			if (sc->sc_flags & AIC_DROP_MSGIN) {
				(void)rd(sc, SCSIDAT);
			} else if (sc->sc_imp >= sc->sc_imess + AIC_MAX_MSG_LEN) {
				(void)rd(sc, SCSIDAT);
				sc->sc_flags |= AIC_DROP_MSGIN;
				aic_sched_msgout(sc, SEND_REJECT);
			} else {
				*sc->sc_imp++ = rd(sc, SCSIDAT);
				int n = (int)(sc->sc_imp - sc->sc_imess);
				uint8_t m0 = sc->sc_imess[0];
				// Lengths follow from the first byte. IDENTIFY (0x80 and up) and codes below 0x20
				// other than 0x01 take one byte, and 0x20 to 0x2f take two. An extended message
				// has its count in byte 1, so 01 03 is complete at five bytes.
				if (n == 1 && (m0 >= 0x80 || (m0 < 0x20 && m0 != 0x01)))
					complete = true;
				else if (n == 2 && m0 >= 0x20 && m0 <= 0x2f)
					complete = true;
				else if (n >= 2 && m0 == 0x01 && n == sc->sc_imess[1] + 2)
					complete = true;
			}
			// The last byte stays unacknowledged until the message has been acted on, so that ATN
			// for a reply is up before ACK falls.
			if (complete)
				break;
			/* More bytes to come: acknowledge this one. */
			wr(sc, SXFRCTL0, CHEN | SPIOEN);
			(void)rd(sc, SCSIDAT);
			wr(sc, SXFRCTL0, CHEN);
			if (!aic_wait_ack_drop(sc))
				return;
		}

		AIC_DBG(AIC_SHOWTRACE, "n=%d imess=0x%02x  ", (int)(sc->sc_imp - sc->sc_imess),
		    sc->sc_imess[0]);
		if (sc->sc_state == AIC_CONNECTED) {
			struct aic_command_block *acb = sc->sc_nexus;
			if (acb == nullptr) {
				aic_assert_failed(sc, __LINE__);
				return;
			}
			struct aic_target_info *ti = &sc->sc_tinfo[acb->xs->xs_periph->periph_target & 7];
			switch (sc->sc_imess[0]) {
			case 0x00:	/* COMMAND COMPLETE */
				// The count still to be moved is the residual; aic_done takes it from data_length.
				acb->data_length = sc->sc_dleft;
				acb->xs->xs_resid = sc->sc_dleft;
				// Tells aicintr that the BUS FREE to come is the normal end of the command.
				sc->sc_state = AIC_CMDCOMPLETE;
				break;
			case 0x02:	/* SAVE DATA POINTER */
				acb->data_addr = sc->sc_dp;
				acb->data_length = sc->sc_dleft;
				break;
			case 0x03:	/* RESTORE POINTERS */
				sc->sc_dp = acb->data_addr;
				sc->sc_dleft = acb->data_length;
				// Command bytes have no saved position, so a restore sends the command from its
				// start.
				sc->sc_cp = acb->cmd;
				sc->sc_cleft = acb->scsi_cmd_length;
				break;
			case 0x04:	/* DISCONNECT */
				ti->dconns++;
				sc->sc_state = AIC_DISCONNECT;
				break;
			case 0x07:	/* MESSAGE REJECT */
				AIC_DBG(AIC_SHOWMISC, "message rejected %02x  ", sc->sc_lastmsg);
				// A target that refuses even INITIATOR DETECTED ERROR leaves no means of recovery,
				// so the command is aborted.
				if (sc->sc_lastmsg == SEND_INIT_DET_ERR)
					aic_sched_msgout(sc, SEND_ABORT);
				break;
			case 0x08:	/* NO OPERATION */
				break;
			case 0x09:	/* MESSAGE PARITY ERROR */
				aic_sched_msgout(sc, sc->sc_lastmsg);
				break;
			case 0x01:
				printf("%s: unrecognized MESSAGE EXTENDED; sending REJECT\n", name);
				aic_protocol_break();
				aic_sched_msgout(sc, SEND_REJECT);
				break;
			default:
				printf("%s: unrecognized MESSAGE; sending REJECT\n", name);
				aic_protocol_break();
				aic_sched_msgout(sc, SEND_REJECT);
				break;
			}
		} else if (sc->sc_state == AIC_RESELECTED) {
			// The first message after a reselection has to be IDENTIFY, as nothing else tells
			// which LUN has come back.
			if (sc->sc_imess[0] >= 0x80) {
				(void)aic_find_reselected(sc, sc->sc_imess[0]);
			} else {
				printf("%s: reselect without IDENTIFY; sending DEVICE RESET\n", name);
				aic_protocol_break();
				aic_sched_msgout(sc, SEND_DEV_RESET);
			}
		} else {
			printf("%s: unexpected MESSAGE IN; sending DEVICE RESET\n", name);
			aic_protocol_break();
			aic_sched_msgout(sc, SEND_DEV_RESET);
		}

		/* Acknowledge the message's last byte and take the next message. */
		wr(sc, SXFRCTL0, CHEN | SPIOEN);
		(void)rd(sc, SCSIDAT);
		wr(sc, SXFRCTL0, CHEN);
		if (!aic_wait_ack_drop(sc))
			return;
		sc->sc_imp = sc->sc_imess;
		sc->sc_flags &= ~AIC_DROP_MSGIN;
	}
}

void
aic_msgout(struct aic_softc *sc)
{
	bool ok;
	int n;

	wr(sc, DMACNTRL0, DMA_RESET_IN);
	wr(sc, SXFRCTL0, CHEN | SPIOEN);

	// Coming back to MESSAGE OUT has two meanings. If bytes of a message are left, sending resumes
	// there; if all went out, the target wants them again, and everything in sc_msgoutq is made
	// pending once more.
	if (sc->sc_prevphase == PH_MSGOUT) {
		if (sc->sc_omp > sc->sc_omess) {
			n = (int)(sc->sc_omp - sc->sc_omess);
			goto nextbyte;
		}
		AIC_DBG(AIC_SHOWMISC, "retransmitting  ");
		sc->sc_msgpriq |= sc->sc_msgoutq;
		wr(sc, SCSISIG, PH_MSGOUT | ATNO);
	}
	sc->sc_msgoutq = 0;
	sc->sc_lastmsg = 0;

	for (;;) {
		/* The next message, lowest bit first. */
		sc->sc_currmsg = sc->sc_msgpriq & (uint8_t)-sc->sc_msgpriq;
		// x & -x isolates the lowest set bit: from 0x06 it takes 0x02 and leaves 0x04 for the next
		// round. The values of the SEND_ bits thus fix the order, and IDENTIFY has to be below the
		// reset and abort bits to go first.
		sc->sc_msgpriq &= (uint8_t)~sc->sc_currmsg;
		sc->sc_msgoutq |= sc->sc_currmsg;
		switch (sc->sc_currmsg) {
		case SEND_IDENTIFY:
			if (sc->sc_nexus == nullptr) {
				aic_assert_failed(sc, __LINE__);
				sc->sc_omess[0] = 0x08;
			} else {
				// 0x80 marks IDENTIFY and 0x40 permits the target to disconnect; LUN 2 gives 0xc2.
				sc->sc_omess[0] = (uint8_t)(0xc0 |
				    (sc->sc_nexus->xs->xs_periph->periph_lun & 7));
			}
			break;
		case SEND_DEV_RESET:
			// The target answers this message by leaving the bus. The flag makes aicintr take that
			// BUS FREE as the end of the command and not as a fault.
			sc->sc_flags |= AIC_ABORTING;
			sc->sc_omess[0] = 0x0c;
			break;
		case SEND_PARITY_ERROR:
			sc->sc_omess[0] = 0x09;
			break;
		case SEND_INIT_DET_ERR:
			sc->sc_omess[0] = 0x05;
			break;
		case SEND_REJECT:
			sc->sc_omess[0] = 0x07;
			break;
		case SEND_ABORT:
			sc->sc_flags |= AIC_ABORTING;
			sc->sc_omess[0] = 0x06;
			break;
		// Also reached with nothing pending: sc_currmsg is then 0, and a target that asked for a
		// message still has to get one.
		default:
			printf("%s: unexpected MESSAGE OUT; sending NOOP\n", sc->sc_dev.dv_xname);
			aic_protocol_break();
			sc->sc_omess[0] = 0x08;
			break;
		}
		// sc_omp points just past the message and is lowered before each byte is sent, so a
		// message is stored last byte first. It also shows on re-entry whether bytes are left.
		sc->sc_omp = &sc->sc_omess[1];
		n = 1;

	nextbyte:
		for (;;) {
			uint8_t sstat1 = aic_wait_req(sc, &ok);
			if (!ok)
				goto out;
			if (sstat1 & (PHASECHG | BUSFREE)) {
				if (sc->sc_msgpriq == 0)
					wr(sc, CLRSINT1, CLRATNO);
				goto out;
			}
			/* ATN goes before the last byte of the last message. */
			if (n == 1 && sc->sc_msgpriq == 0)
				wr(sc, CLRSINT1, CLRATNO);
			wr(sc, SCSIDAT, *--sc->sc_omp);
			n--;
			// Remembered for MESSAGE REJECT and MESSAGE PARITY ERROR, which refer to the last
			// message sent.
			sc->sc_lastmsg = sc->sc_currmsg;
			if (!aic_wait_ack_drop(sc))
				goto out;
			if (n == 0)
				break;
		}
		if (sc->sc_msgpriq == 0)
			break;
	}
out:
	wr(sc, SXFRCTL0, CHEN);
}

/* ---- data through the FIFO ---- */

int
aic_pio_out(struct aic_softc *sc, uint8_t *p, int n)
{
	// Counts the bytes given to the FIFO, less those found there when the target changed phase, so
	// the caller moves its pointer only past what the target took.
	int out = 0;
	bool ok = true;
	uint8_t dmastat = 0;

	wr(sc, DMACNTRL0, DMA_RESET_OUT);
	wr(sc, DMACNTRL0, DMA_OUT16);
	wr(sc, SXFRCTL0, SCSIEN | DMAEN | CHEN);
	// REQINIT is left out while the FIFO runs, as each REQ would otherwise raise INTSTAT and end
	// the transfer. It is put back at done.
	wr(sc, SIMODE1, SCSIRSTI | BUSFREE | SCSIPERR | PHASECHG);

	if (n <= 0) {
		/* The target wants more than the command has: feed it the bit bucket. */
		wr(sc, SXFRCTL1, BITBUCKET);
		(void)aic_wait(sc, DMASTAT, INTSTAT, &ok);
		wr(sc, SXFRCTL1, 0);
		AIC_DBG(AIC_SHOWMISC, "extra data  ");
		goto done;
	}
	while (n > 0) {
		// Waiting for an empty FIFO ensures room for a whole block without checking the fill
		// level.
		dmastat = aic_wait(sc, DMASTAT, INTSTAT | DFIFOEMP, &ok);
		if (!ok)
			goto done;
		if (dmastat & INTSTAT)
			goto phasechange;
		if (n >= AIC_DFIFO_SIZE) {
			fifo_write_words(sc, p, AIC_DFIFO_SIZE / 2);
			p += AIC_DFIFO_SIZE;
			n -= AIC_DFIFO_SIZE;
			out += AIC_DFIFO_SIZE;
		} else {
			int xfer = n;
			AIC_DBG(AIC_SHOWMISC, "%d> ", xfer);
			n = 0;
			out += xfer;
			// From 8 bytes up, words are used with a byte write for an odd tail: 13 bytes go as 6
			// words and 1 byte. Shorter pieces, such as a 6-byte command, go byte by byte.
			if (xfer >= 8) {
				fifo_write_words(sc, p, xfer >> 1);
				p += xfer & ~1;
				xfer &= 1;
			}
			if (xfer > 0) {
				wr(sc, DMACNTRL0, DMA_OUT8);
				bus_space_write_multi_1(sc->sc_iot, sc->sc_ioh, DMADATA, p,
				    (bus_size_t)xfer);
				p += xfer;
				wr(sc, DMACNTRL0, DMA_OUT16);
			}
		}
	}
	/* Everything is in the FIFOs: wait for them to drain or for the target to move on. */
	for (int i = 0;; i++) {
		dmastat = rd(sc, DMASTAT);
		if (dmastat & INTSTAT)
			break;
		// Data passes through two FIFOs, and both must be empty before the bytes count as sent.
		if ((dmastat & DFIFOEMP) && (rd(sc, SSTAT2) & SEMPTY))
			goto done;
		// The same limit as in aic_wait, written out here because two registers are watched at
		// once.
		if (i >= AIC_WAIT_POLLS) {
			sc->sc_hung = 1;
			goto done;
		}
		delay(1);
	}
phasechange:
	if (dmastat & INTSTAT) {
		/* What is still in the FIFOs never reached the target. */
		int amount = rd(sc, FIFOSTAT) + (rd(sc, SSTAT2) & SFCNT_MASK);
		if (amount > 0) {
			// If 300 bytes were written and 44 are still in the FIFOs, the answer is 256. The
			// FIFOs are then flushed so that the leftovers cannot go out in a later phase.
			out -= amount;
			wr(sc, DMACNTRL0, DMA_RESET_OUT);
			wr(sc, SXFRCTL0, CHEN | CLRCH);
			AIC_DBG(AIC_SHOWMISC, "+%d ", amount);
		}
	}
done:
	wr(sc, SIMODE1, SCSIRSTI | BUSFREE | SCSIPERR | PHASECHG | REQINIT);
	wr(sc, SXFRCTL0, CHEN);
	wr(sc, DMACNTRL0, 0);
	return out;
}

// Moves up to n bytes from the target to p and returns how many arrived. The caller takes that
// from sc_dleft, so a short transfer shows up as the residual.
int
aic_pio_in(struct aic_softc *sc, uint8_t *p, int n)
{
	int in = 0;
	bool ok = true;

	wr(sc, DMACNTRL0, DMA_RESET_IN);
	wr(sc, DMACNTRL0, DMA_IN16);
	wr(sc, SXFRCTL0, SCSIEN | DMAEN | CHEN);
	wr(sc, SIMODE1, SCSIRSTI | BUSFREE | SCSIPERR | PHASECHG);

	if (n <= 0) {
		/* More data than the command asked for: swallow it. */
		wr(sc, SXFRCTL1, BITBUCKET);
		(void)aic_wait(sc, DMASTAT, INTSTAT, &ok);
		wr(sc, SXFRCTL1, 0);
		AIC_DBG(AIC_SHOWMISC, "extra data  ");
		goto done;
	}
	while (n > 0) {
		// A full FIFO allows a block read; the short tail of a transfer does not fill it and is
		// announced by the phase change instead.
		uint8_t dmastat = aic_wait(sc, DMASTAT, DFIFOFULL | INTSTAT, &ok);
		if (!ok)
			goto done;
		if ((dmastat & DFIFOFULL) && n >= AIC_DFIFO_SIZE) {
			fifo_read_words(sc, p, AIC_DFIFO_SIZE / 2);
			p += AIC_DFIFO_SIZE;
			n -= AIC_DFIFO_SIZE;
			in += AIC_DFIFO_SIZE;
		} else {
			/* Never more than the buffer holds, however full the FIFO is. */
			int xfer = rd(sc, FIFOSTAT);
			if (xfer > n)
				xfer = n;
			AIC_DBG(AIC_SHOWMISC, ">%d ", xfer);
			n -= xfer;
			in += xfer;
			// As on output, an odd tail is moved in 8-bit mode, after which the port goes back to
			// words.
			if (xfer >= 8) {
				fifo_read_words(sc, p, xfer >> 1);
				p += xfer & ~1;
				xfer &= 1;
			}
			if (xfer > 0) {
				wr(sc, DMACNTRL0, DMA_IN8);
				bus_space_read_multi_1(sc->sc_iot, sc->sc_ioh, DMADATA, p,
				    (bus_size_t)xfer);
				p += xfer;
				wr(sc, DMACNTRL0, DMA_IN16);
			}
		}
		// The target has left the data phase, so the loop ends even if the buffer has room.
		if (dmastat & INTSTAT)
			break;
	}
done:
	wr(sc, SIMODE1, SCSIRSTI | BUSFREE | SCSIPERR | PHASECHG | REQINIT);
	wr(sc, SXFRCTL0, CHEN);
	wr(sc, DMACNTRL0, 0);
	return in;
}

/* ---- the interrupt ---- */

int
aicintr(void *arg)
{
	auto *sc = static_cast<struct aic_softc *>(arg);
	const char *name = sc->sc_dev.dv_xname;
	struct aic_command_block *acb;
	uint8_t sstat0, sstat1;

	if (!(sc->sc_dev.dv_flags & DEV_ACTIVE))
		return 0;
	// Masks the chip's interrupt while the handler runs. The exit at out turns it on again, and
	// aic_init does so on the reset paths.
	wr(sc, DMACNTRL0, 0);

loop:
	sstat1 = rd(sc, SSTAT1);
	if (sstat1 & SCSIRSTI) {
		printf("%s: SCSI bus reset\n", name);
		aic_init(sc, 1);
		return 1;
	}
	if (sstat1 & SCSIPERR) {
		printf("%s: SCSI bus parity error\n", name);
		wr(sc, CLRSINT1, SCSIPERR);
		// A damaged message byte is answered with MESSAGE PARITY ERROR; in other phases INITIATOR
		// DETECTED ERROR is sent.
		if (sc->sc_prevphase == PH_MSGIN) {
			sc->sc_flags |= AIC_DROP_MSGIN;
			aic_sched_msgout(sc, SEND_PARITY_ERROR);
		} else {
			aic_sched_msgout(sc, SEND_INIT_DET_ERR);
		}
	}

	if (sc->sc_state == AIC_IDLE || sc->sc_state == AIC_SELECTING) {
		sstat0 = rd(sc, SSTAT0);
		if (sstat0 & TARGET) {
			printf("%s: target mode selected; going to BUS FREE\n", name);
			wr(sc, SCSISIG, 0);
			goto sched;
		} else if (sstat0 & SELDI) {
			AIC_DBG(AIC_SHOWMISC, "reselected  ");
			if (sc->sc_state == AIC_SELECTING) {
				AIC_DBG(AIC_SHOWMISC, "backoff selector  ");
				// A target reselected the adapter before the selection went through. The command
				// goes back to the head to be tried first later, and sc_nexus is freed for the one
				// that is returning.
				tailq_insert_head(&sc->ready_list, sc->sc_nexus,
				    &aic_command_block::chain);
				sc->sc_nexus = nullptr;
			}
			sc->sc_selid = rd(sc, SELID);
			sc->sc_state = AIC_RESELECTED;
		} else if (sstat0 & SELDO) {
			if (sc->sc_state != AIC_SELECTING) {
				printf("%s: selection out while idle; resetting\n", name);
				aic_protocol_break();
				goto reset;
			}
			acb = sc->sc_nexus;
			if (acb == nullptr) {
				aic_assert_failed(sc, __LINE__);
				goto reset;
			}
			struct scsipi_periph *periph = acb->xs->xs_periph;
			// Assigned rather than added, so messages left from an earlier connection are dropped.
			sc->sc_msgpriq = SEND_IDENTIFY;
			if (acb->flags & ACB_RESET)
				sc->sc_msgpriq |= SEND_DEV_RESET;
			else if (acb->flags & ACB_ABORT)
				sc->sc_msgpriq |= SEND_ABORT;
			// From here on the command counts as connected: it holds its LUN, and aic_done will
			// release it.
			acb->flags |= ACB_NEXUS;
			sc->sc_tinfo[periph->periph_target & 7].lubusy |=
			    (uint16_t)(1u << (periph->periph_lun & 7));
			sc->sc_dp = acb->data_addr;
			sc->sc_dleft = acb->data_length;
			sc->sc_cp = acb->cmd;
			sc->sc_cleft = acb->scsi_cmd_length;
			// The command's time starts when the target has answered, not when it was queued; the
			// selection is covered by the chip's own timer.
			if (!(acb->xs->xs_control & XS_CTL_POLL))
				callout_reset(&acb->xs->xs_callout, aic_ms_to_ticks(acb->timeout),
				    aic_command_timeout, acb);
			sc->sc_state = AIC_CONNECTED;
		} else if (sstat1 & SELTO) {
			if (sc->sc_state != AIC_SELECTING) {
				printf("%s: selection timeout while idle; resetting\n", name);
				aic_protocol_break();
				goto reset;
			}
			wr(sc, SXFRCTL1, 0);
			wr(sc, SCSISEQ, ENRESELI);
			wr(sc, CLRSINT1, SELTO);
			delay(250);
			acb = sc->sc_nexus;
			if (acb == nullptr) {
				aic_assert_failed(sc, __LINE__);
				goto reset;
			}
			acb->xs->xs_error = XS_SELTIMEOUT;
			goto finish;
		} else {
			if (sc->sc_state != AIC_IDLE) {
				printf("%s: BUS FREE while not idle; state=%d\n", name, sc->sc_state);
				aic_protocol_break();
				goto out;
			}
			// An interrupt without a selection cause while idle just restarts scheduling.
			goto sched;
		}

		/* Connected: selection off, interrupts for bus free, parity, phase and REQ. */
		wr(sc, SXFRCTL0, CHEN | CLRSTCNT | CLRCH);
		wr(sc, SXFRCTL1, 0);
		wr(sc, SCSISEQ, ENAUTOATNP);
		wr(sc, CLRSINT0, SELDI | SELDO);
		wr(sc, CLRSINT1, BUSFREE | PHASECHG);
		wr(sc, SIMODE0, 0);
		wr(sc, SIMODE1, SCSIRSTI | BUSFREE | SCSIPERR | PHASECHG | REQINIT);
		// Clears AIC_ABORTING and AIC_DROP_MSGIN of the previous connection.
		sc->sc_flags = 0;
		// No real phase matches this value, so the first message in either direction starts fresh.
		sc->sc_prevphase = PH_INVALID;
		goto dophase;
	}

	if (sstat1 & BUSFREE) {
		wr(sc, CLRSINT1, BUSFREE | PHASECHG);
		switch (sc->sc_state) {
		case AIC_RESELECTED:
			// The target left before a command was matched to it, so there is none to finish.
			goto sched;
		case AIC_CONNECTED:
			acb = sc->sc_nexus;
			if (acb == nullptr) {
				aic_assert_failed(sc, __LINE__);
				goto sched;
			}
			if (sc->sc_flags & AIC_ABORTING) {
				if (acb->xs->xs_error == XS_NOERROR)
					acb->xs->xs_error = XS_DRIVER_STUFFUP;
				goto finish;
			}
			printf("%s: unexpected disconnect; sending REQUEST SENSE\n", name);
			aic_protocol_break();
			// The target dropped the command without a word; its sense data may tell why.
			aic_request_sense(sc, acb);
			goto out;
		case AIC_DISCONNECT:
			acb = sc->sc_nexus;
			if (acb == nullptr) {
				aic_assert_failed(sc, __LINE__);
				goto sched;
			}
			// Saved in the block, as the running pointers will serve other commands until
			// aic_find_reselected loads them again.
			acb->data_addr = sc->sc_dp;
			acb->data_length = sc->sc_dleft;
			tailq_insert_head(&sc->nexus_list, acb, &aic_command_block::chain);
			sc->sc_nexus = nullptr;
			goto sched;
		case AIC_CMDCOMPLETE:
			acb = sc->sc_nexus;
			if (acb == nullptr) {
				aic_assert_failed(sc, __LINE__);
				goto sched;
			}
			goto finish;
		default:
			break;
		}
	}
	wr(sc, CLRSINT1, PHASECHG);

dophase:
	// Without REQ the phase lines are not yet valid. Another interrupt comes when REQ rises.
	if (!(sstat1 & REQINIT))
		goto out;
	sc->sc_phase = rd(sc, SCSISIG) & PH_MASK;
	// Gives the chip the phase to expect, against which it detects a phase change.
	wr(sc, SCSISIG, sc->sc_phase);

	switch (sc->sc_phase) {
	case PH_MSGOUT:
		if (sc->sc_state != AIC_CONNECTED && sc->sc_state != AIC_RESELECTED)
			break;
		aic_msgout(sc);
		// Set after the call, because the routine itself needs to know the phase before.
		sc->sc_prevphase = PH_MSGOUT;
		goto next;
	case PH_MSGIN:
		if (sc->sc_state != AIC_CONNECTED && sc->sc_state != AIC_RESELECTED)
			break;
		aic_msgin(sc);
		sc->sc_prevphase = PH_MSGIN;
		goto next;
	case PH_CMD: {
		if (sc->sc_state != AIC_CONNECTED)
			break;
		AIC_DBG(AIC_SHOWMISC, "cmd=0x%02x+%d ", sc->sc_cp[0], sc->sc_cleft - 1);
		int n = aic_pio_out(sc, sc->sc_cp, sc->sc_cleft);
		// The count may be short; a target that returns to this phase is sent the rest from here.
		sc->sc_cp += n;
		sc->sc_cleft -= n;
		sc->sc_prevphase = PH_CMD;
		goto next;
	}
	case PH_DATAOUT: {
		if (sc->sc_state != AIC_CONNECTED)
			break;
		int n = aic_pio_out(sc, sc->sc_dp, sc->sc_dleft);
		sc->sc_dp += n;
		sc->sc_dleft -= n;
		sc->sc_prevphase = PH_DATAOUT;
		goto next;
	}
	case PH_DATAIN: {
		if (sc->sc_state != AIC_CONNECTED)
			break;
		int n = aic_pio_in(sc, sc->sc_dp, sc->sc_dleft);
		sc->sc_dp += n;
		sc->sc_dleft -= n;
		sc->sc_prevphase = PH_DATAIN;
		goto next;
	}
	case PH_STAT:
		if (sc->sc_state != AIC_CONNECTED || sc->sc_nexus == nullptr)
			break;
		// With SPIOEN set, reading SCSIDAT also acknowledges the status byte.
		wr(sc, SXFRCTL0, CHEN | SPIOEN);
		sc->sc_nexus->target_stat = rd(sc, SCSIDAT);
		wr(sc, SXFRCTL0, CHEN);
		sc->sc_prevphase = PH_STAT;
		goto next;
	default:
		break;
	}
	printf("%s: unexpected bus phase; resetting\n", name);
	aic_protocol_break();
reset:
	aic_init(sc, 1);
	return 1;

next:
	// The phase routines have returned, so the commands can now be ended and the chip reset.
	if (sc->sc_hung) {
		aic_hung_reset(sc, "SCSI bus hung");
		return 1;
	}
	// Looks for the next phase at once instead of taking an interrupt for each.
	goto loop;

finish:
	// Stopped first, since aic_done frees the block or reuses it for REQUEST SENSE, which gets its
	// own timeout at selection.
	callout_stop(&acb->xs->xs_callout);
	aic_done(sc, acb);
	goto out;

sched:
	sc->sc_state = AIC_IDLE;
	aic_schedule(sc);

out:
	wr(sc, DMACNTRL0, INTEN);
	return 1;
}

/* ---- debug printers ---- */

void
aic_print_command(struct aic_command_block *acb)
{
	struct scsipi_periph *periph = acb->xs->xs_periph;
	scsipi_printaddr(periph);
	if (acb->flags & ACB_RESET) {
		printf("RESET\n");
		return;
	}
	// The loop is bounded by the array as well as by the stored length, so a damaged block can
	// still be printed.
	for (int i = 0; i < acb->scsi_cmd_length && i < (int)sizeof(acb->cmd); i++)
		printf(i == 0 ? "%x" : ",%x", acb->cmd[i]);
	printf("\n");
}

void
aic_print_acb_record(struct aic_command_block *acb)
{
	printf("acb@%p xs=%p flags=%x", static_cast<void *>(acb), static_cast<void *>(acb->xs),
	    acb->flags);
	printf(" dp=%p dleft=%d target_stat=%x\n", static_cast<void *>(acb->data_addr),
	    acb->data_length, acb->target_stat);
	// A block that has not been used yet has no transfer, and so no address to print.
	if (acb->xs != nullptr)
		aic_print_command(acb);
}

void
aic_print_active_acb(void)
{
	struct aic_softc *sc = aic_first_unit;
	if (sc == nullptr)
		return;
	printf("ready list:\n");
	for (auto *acb = tailq_first(&sc->ready_list); acb != nullptr;
	    acb = tailq_next(acb, &aic_command_block::chain))
		aic_print_acb_record(acb);
	printf("nexus:\n");
	if (sc->sc_nexus != nullptr)
		aic_print_acb_record(sc->sc_nexus);
	printf("nexus list:\n");
	for (auto *acb = tailq_first(&sc->nexus_list); acb != nullptr;
	    acb = tailq_next(acb, &aic_command_block::chain))
		aic_print_acb_record(acb);
}

void
aic_dump6360(struct aic_softc *sc)
{
	printf("aic6360: SCSISEQ=%x SXFRCTL0=%x SXFRCTL1=%x SCSISIG=%x\n", rd(sc, SCSISEQ),
	    rd(sc, SXFRCTL0), rd(sc, SXFRCTL1), rd(sc, SCSISIG));
	printf("         SSTAT0=%x SSTAT1=%x SSTAT2=%x SSTAT3=%x SSTAT4=%x\n", rd(sc, SSTAT0),
	    rd(sc, SSTAT1), rd(sc, SSTAT2), rd(sc, SSTAT3), rd(sc, SSTAT4));
	printf("         SIMODE0=%x SIMODE1=%x DMACNTRL0=%x DMACNTRL1=%x DMASTAT=%x\n",
	    rd(sc, SIMODE0), rd(sc, SIMODE1), rd(sc, DMACNTRL0), rd(sc, DMACNTRL1),
	    rd(sc, DMASTAT));
	printf("         FIFOSTAT=%d SCSIBUS=0x%x\n", rd(sc, FIFOSTAT), rd(sc, SCSIBUS));
}

void
aic_dump_driver(struct aic_softc *sc)
{
	printf("nexus=%p prevphase=%x\n", static_cast<void *>(sc->sc_nexus), sc->sc_prevphase);
	printf("state=%x msgin=%x msgpriq=%x msgoutq=%x lastmsg=%x currmsg=%x\n", sc->sc_state,
	    sc->sc_imess[0], sc->sc_msgpriq, sc->sc_msgoutq, sc->sc_lastmsg, sc->sc_currmsg);
	/* Target 7 is the adapter itself. */
	for (int i = 0; i < 7; i++) {
		struct aic_target_info *ti = &sc->sc_tinfo[i];
		printf("tinfo%d: %d cmds %d disconnects %d timeouts", i, ti->cmds, ti->dconns,
		    ti->touts);
		printf(" %d senses flags=%x\n", ti->senses, ti->flags);
	}
}

KERNEL_END
