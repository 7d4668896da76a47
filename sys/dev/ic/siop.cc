/*
 * 53c8xx adapter: attachment, the mid layer's request routine and the scheduler. A
 * command is handed to the running script by writing its load_dsa address into a free
 * scheduler slot and waking the script with the signal bit; the script frees the slot
 * itself when it selects the target.
 */
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/kernel.h"
#include "kern/callout.h"
#include "machine/intr.h"
#include "dev/ic/siopvar.h"
#include "dev/ic/siop_script.h"

// Runs SCSI commands through the script in the chip. The mid layer enters through
// siop_scsipi_request; a transfer takes a command from free_list, gets its target and LUN records
// on first use, has its buffers mapped and its table built, and goes to siop_start, which puts it
// into a scheduler slot. Completion passes through siop_scsicmd_end, which turns the status byte
// into a mid-layer error, unmaps the buffers and queues the command again. The free list, the tag
// tables and the slots are shared with the interrupt side, so transfers and mode changes run at
// splbio.
KERNEL_BEGIN

int siop_stat_intr_qfull;

// siop_script_slots is a byte offset, while siop_script_read and siop_script_write count in words.
// A slot has two words, the free/used word and then the load_dsa address, so slot 3 is at
// kSlotWord + 6 and + 7.
static constexpr unsigned kSlotWord = siop_script_slots / 4;	/* slot 0's first word */

void
siop_attach(struct siop_softc *sc)
{
	if (siop_common_attach(&sc->sc_c) != 0)
		return;
	tailq_init(&sc->free_list);
	tailq_init(&sc->cmds);
	tailq_init(&sc->lunsw_list);
	sc->sc_currschedslot = 0;
	sc->sc_flags = 0;
	// Entry 0 of siop_tag is for untagged commands and a tagged one uses xs_tag_id + 1, so the
	// highest id that fits is SIOP_NTAG - 2.
	sc->sc_c.sc_adapt.adapt_max_periph = SIOP_NTAG - 1;
	sc->sc_c.sc_adapt.adapt_request = siop_scsipi_request;
	siop_resetbus(&sc->sc_c);
	siop_reset(sc);
	// Comes last because the attached bus may send requests at once, and these need the queues and
	// a running script.
	config_found_sm_loc(&sc->sc_c.sc_dev, "scsi", nullptr, &sc->sc_c.sc_chan, scsiprint, nullptr);
}

static struct siop_target *
new_target(struct siop_softc *sc, int target)
{
	struct siop_target *t = (struct siop_target *)malloc(sizeof *t, M_DEVBUF, M_NOSLEEP | M_ZEROED);
	if (t == nullptr) {
		printf("%s: can't malloc memory for target %d\n", sc->sc_c.sc_dev.dv_xname, target);
		return nullptr;
	}
	t->target_c.status = TARST_PROBING;
	t->target_c.flags = 0;
	// The identity word has the clock divider in its top byte and the target number in bits 16 to
	// 23: divider 5 and target 3 give 0x05030000. The width and offset bits start at zero, so a
	// new target is narrow and asynchronous.
	t->target_c.id = (uint32_t)sc->sc_c.clock_div << 24 | (uint32_t)target << 16;
	t->lunsw = siop_get_lunsw(sc);
	if (t->lunsw == nullptr) {
		printf("%s: can't alloc lunsw for target %d\n", sc->sc_c.sc_dev.dv_xname, target);
		free(t, M_DEVBUF);
		return nullptr;
	}
	// Entered before siop_add_reselsw, which is given the target number and not the record.
	sc->sc_c.targets[target] = &t->target_c;
	siop_add_reselsw(sc, target);
	return t;
}

/* A command that cannot be started goes back to the free queue with its transfer done. */
static void
refuse(struct siop_softc *sc, struct siop_cmd *cmd, struct scsipi_xfer *xs, int error)
{
	cmd->cmd_c.status = CMDST_FREE;
	cmd->cmd_c.xs = nullptr;
	tailq_insert_tail(&sc->free_list, cmd, &siop_cmd::next);
	xs->xs_error = (uint32_t)error;
	// Told last: the mid layer may send the next transfer from here, and the command is already
	// back on the queue.
	scsipi_done(xs);
}

// Called at splbio. The transfer either reaches siop_start or ends here with an error. A command
// map loaded before a later failure is unloaded again, but target and LUN records made on the way
// stay for the next command.
static void
run_xfer(struct siop_softc *sc, struct scsipi_xfer *xs)
{
	const char *name = sc->sc_c.sc_dev.dv_xname;
	struct scsipi_periph *periph = xs->xs_periph;
	int target = periph->periph_target, lun = periph->periph_lun;
	bus_dma_tag_t dt = sc->sc_c.sc_dmat;

	struct siop_cmd *cmd = tailq_first(&sc->free_list);
	if (cmd == nullptr) {
		xs->xs_error = XS_RESOURCE_SHORTAGE;
		scsipi_done(xs);
		return;
	}
	tailq_remove(&sc->free_list, cmd, &siop_cmd::next);
	if (cmd->cmd_c.status != CMDST_FREE)
		panic("siop_scsicmd: new cmd not free");

	// The cast needs target_c to be the first member of struct siop_target.
	struct siop_target *t = (struct siop_target *)sc->sc_c.targets[target];
	if (t == nullptr && (t = new_target(sc, target)) == nullptr) {
		refuse(sc, cmd, xs, XS_RESOURCE_SHORTAGE);
		return;
	}
	if (t->siop_lun[lun] == nullptr) {
		t->siop_lun[lun] = (struct siop_lun *)malloc(sizeof(struct siop_lun), M_DEVBUF, M_NOSLEEP | M_ZEROED);
		if (t->siop_lun[lun] == nullptr) {
			printf("%s: can't alloc siop_lun for target %d lun %d\n", name, target, lun);
			refuse(sc, cmd, xs, XS_RESOURCE_SHORTAGE);
			return;
		}
	}

	cmd->cmd_c.siop_target = &t->target_c;
	cmd->cmd_c.xs = xs;
	cmd->cmd_c.flags = 0;
	cmd->cmd_c.status = CMDST_READY;
	int error = bus_dmamap_load(dt, cmd->cmd_c.dmamap_cmd, xs->xs_cmd, (bus_size_t)xs->xs_cmdlen, nullptr,
	    (xs->xs_control & XS_CTL_NOSLEEP) ? BUS_DMA_NOWAIT : BUS_DMA_WAITOK);
	if (error) {
		printf("%s: unable to load cmd DMA map: %d\n", name, error);
		refuse(sc, cmd, xs, XS_DRIVER_STUFFUP);
		return;
	}
	if (xs->xs_control & (XS_CTL_DATA_IN | XS_CTL_DATA_OUT)) {
		bool in = xs->xs_control & XS_CTL_DATA_IN;
		error = bus_dmamap_load(dt, cmd->cmd_c.dmamap_data, xs->xs_data, (bus_size_t)xs->xs_datalen, nullptr,
		    ((xs->xs_control & XS_CTL_NOSLEEP) ? BUS_DMA_NOWAIT : BUS_DMA_WAITOK) |
		    (in ? BUS_DMA_READ : BUS_DMA_WRITE));
		if (error) {
			printf("%s: unable to load cmd DMA map: %d\n", name, error);
			bus_dmamap_unload(dt, cmd->cmd_c.dmamap_cmd);
			refuse(sc, cmd, xs, XS_DRIVER_STUFFUP);
			return;
		}
		bus_dmamap_sync(dt, cmd->cmd_c.dmamap_data, 0, cmd->cmd_c.dmamap_data->dm_mapsize,
		    in ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	}
	bus_dmamap_sync(dt, cmd->cmd_c.dmamap_cmd, 0, cmd->cmd_c.dmamap_cmd->dm_mapsize, BUS_DMASYNC_PREWRITE);

	// Tag 0 stands for an untagged command, so xs_tag_id 0 becomes tag 1. The same number indexes
	// siop_tag and goes out in the tag message.
	cmd->cmd_c.tag = xs->xs_tag_type != 0 ? xs->xs_tag_id + 1 : 0;
	// Both maps have to be loaded by now, because their segments are copied into the table.
	siop_setuptables(&cmd->cmd_c);
	cmd->saved_offset = -1;
	cmd->saved_resid = -1;
	cmd->dp_moved = false;
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	siop_start(sc, cmd);
	// At splbio the chip's interrupt cannot come in, so siop_intr is called by hand after each
	// delay of 1000 microseconds until the transfer is marked done.
	if (xs->xs_control & XS_CTL_POLL) {
		while (!(xs->xs_status & XS_STS_DONE)) {
			delay(1000);
			siop_intr(sc);
		}
	}
}

static void
set_xfer_mode(struct siop_softc *sc, struct scsipi_xfer_mode *xm)
{
	struct siop_common_target *ct = sc->sc_c.targets[xm->xm_target];
	if (ct == nullptr)
		return;
	struct siop_target *t = (struct siop_target *)ct;
	// Flags are added here and never taken away; wide also needs a wide bus on the adapter's side.
	if (xm->xm_mode & PERIPH_CAP_TQING)
		ct->flags |= TARF_TAG;
	if ((xm->xm_mode & PERIPH_CAP_WIDE16) && (sc->sc_c.features & SF_BUS_WIDE))
		ct->flags |= TARF_WIDE;
	if (xm->xm_mode & PERIPH_CAP_SYNC)
		ct->flags |= TARF_SYNC;
	// TARST_ASYNC makes the next siop_setuptables open a negotiation. A target still being probed
	// moves on even if neither wide nor sync was asked for; with no such flag set,
	// siop_setuptables then settles it as TARST_OK.
	if ((xm->xm_mode & (PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16)) || ct->status == TARST_PROBING)
		ct->status = TARST_ASYNC;
	for (int lun = 0; lun < sc->sc_c.sc_chan.chan_nluns && lun < SIOP_NLUN; lun++) {
		/* A LUN gets its switch entry once a command made its record. */
		if (scsipi_lookup_periph(&sc->sc_c.sc_chan, xm->xm_target, lun) != nullptr &&
		    t->siop_lun[lun] != nullptr)
			siop_add_dev(sc, xm->xm_target, lun);
	}
}

void
siop_scsipi_request(struct scsipi_channel *chan, scsipi_adapter_req req, void *arg)
{
	// adapt_dev was set to the address of sc_dev, so this cast holds while sc_dev comes first in
	// the common softc and that one first in struct siop_softc.
	struct siop_softc *sc = (struct siop_softc *)chan->chan_adapter->adapt_dev;
	int s;
	switch (req) {
	case ADAPTER_REQ_RUN_XFER:
		s = splbio();
		run_xfer(sc, (struct scsipi_xfer *)arg);
		splx(s);
		return;
	case ADAPTER_REQ_GROW_RESOURCES:
		// Not raised to splbio here: siop_morecbd does that itself around its changes to the free
		// list.
		siop_morecbd(sc);
		return;
	case ADAPTER_REQ_SET_XFER_MODE:
		s = splbio();
		set_xfer_mode(sc, (struct scsipi_xfer_mode *)arg);
		splx(s);
		return;
	}
}

// Multiplying first keeps the precision of short times, and dividing first keeps long ones from
// overflowing. With hz at 100, 5 ms comes to 0 and is raised to 1 tick, while 200000 ms takes the
// second way and gives 20000.
static int
timeout_ticks(int ms)
{
	int ticks = ms < 0x20000 ? ms * hz / 1000 : hz * (ms / 1000);
	return ticks < 1 ? 1 : ticks;
}

void
siop_start(struct siop_softc *sc, struct siop_cmd *cmd)
{
	struct siop_lun *lun = siop_cmd_lun(cmd);
	struct scsipi_xfer *xs = cmd->cmd_c.xs;
	int tag = cmd->cmd_c.tag;

	siop_script_sync(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	// If slot 4 was used last and is still taken, the search starts at 5; if the script has freed
	// it, the search starts over at 0.
	int slot = sc->sc_currschedslot;
	/* The slot just used is probably still waiting for its target: look past it. */
	if (siop_script_read(sc, kSlotWord + 2 * (unsigned)slot) != SIOP_SLOT_FREE)
		slot++;
	else
		slot = 0;

	// Nothing may start on a LUN while an untagged command is running there.
	if (lun->siop_tag[0].active != nullptr)
		panic("siop_start: tagged cmd while untagged running");
	if (tag >= SIOP_NTAG) {
		scsipi_printaddr(xs->xs_periph);
		printf(": tag id %d\n", tag);
		panic("siop_start: invalid tag id");
	}
	if (tag > 0 && lun->siop_tag[tag].active != nullptr)
		panic("siop_start: tag not free");

	for (; slot < SIOP_NSLOTS; slot++)
		if (siop_script_read(sc, kSlotWord + 2 * (unsigned)slot) == SIOP_SLOT_FREE)
			break;
	if (slot == SIOP_NSLOTS) {
		/* No wrap: the channel waits for a command to finish and frees a slot. */
		scsipi_channel_freeze(&sc->sc_c.sc_chan, 1);
		sc->sc_flags |= SCF_CHAN_NOSLOT;
		// 254 tells siop_scsicmd_end to leave xs_error alone, and XS_REQUEUE has the mid layer
		// send the transfer again. The command is not yet in siop_tag, so there is no entry to
		// take back.
		cmd->xfer->siop_tables.status = 254;
		xs->xs_error = XS_REQUEUE;
		siop_scsicmd_end(cmd);
		return;
	}
	if (cmd->cmd_c.status != CMDST_READY)
		panic("siop_start: bad status");
	cmd->cmd_c.status = CMDST_ACTIVE;
	lun->siop_tag[tag].active = cmd;
	// A positive reseloff is the place of this tag's entry in the script; its second word gets the
	// address of the command's own reselect code.
	if (lun->siop_tag[tag].reseloff > 0)
		siop_script_write(sc, (unsigned)lun->siop_tag[tag].reseloff + 1, (uint32_t)cmd->dsa + SIOP_DSA_RESELECT);

	// The same slot as a bus address, 24 bytes past siop_script_slots for slot 3. The command's
	// fragment carries it so that the script can free the slot.
	uint32_t slotaddr = (uint32_t)sc->sc_c.sc_scriptaddr + siop_script_slots + 8 * (uint32_t)slot;
	cmd->xfer->resel[E_abs_slot_Used[0]] = slotaddr;
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	// The address goes in while the slot is still marked free, and the used mark follows below. In
	// the other order the running script could jump to the address of an earlier command.
	siop_script_write(sc, kSlotWord + 2 * (unsigned)slot + 1, (uint32_t)cmd->dsa + SIOP_DSA_SELECT);

	if (!(xs->xs_control & XS_CTL_POLL))
		callout_reset(&xs->xs_callout, timeout_ticks(xs->xs_timeout), siop_timeout, cmd);

	siop_script_write(sc, kSlotWord + 2 * (unsigned)slot, SIOP_SLOT_USED);
	sc->sc_currschedslot = slot;
	siop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	// Signalled after the sync, or the script could wake up and find the slot still free.
	siop_wr1(&sc->sc_c, SIOP_ISTAT, ISTAT_SIGP);
}

void
siop_scsicmd_end(struct siop_cmd *cmd)
{
	struct scsipi_xfer *xs = cmd->cmd_c.xs;
	struct siop_softc *sc = (struct siop_softc *)cmd->cmd_c.siop_sc;
	bus_dma_tag_t dt = sc->sc_c.sc_dmat;

	// The tag's entry in siop_tag is not cleared here; the caller sees to it, as siop_unqueue does
	// with siop_tag_free.
	switch (cmd->xfer->siop_tables.status) {
	case SCSI_OK:
		xs->xs_error = XS_NOERROR;
		break;
	// siop_unqueue ends commands through this same function, but with status 254, so the recursion
	// stops one level down.
	case SCSI_CHECK:
		xs->xs_error = XS_BUSY;
		/* The tagged commands queued behind it are dropped by the target: give them back. */
		siop_unqueue(sc, xs->xs_periph->periph_target, xs->xs_periph->periph_lun);
		break;
	case 0x08:	/* busy */
		xs->xs_error = XS_BUSY;
		break;
	case SCSI_QUEUE_FULL:
		siop_stat_intr_qfull++;
		xs->xs_error = XS_BUSY;
		break;
	case 254:	/* the error is already set */
		break;
	// This is the 0xff that siop_setuptables stored before the command started.
	case 255:	/* no status came: the target did not answer its selection */
		xs->xs_error = XS_SELTIMEOUT;
		break;
	default:
		scsipi_printaddr(xs->xs_periph);
		printf("invalid status code %d\n", cmd->xfer->siop_tables.status);
		xs->xs_error = XS_DRIVER_STUFFUP;
		break;
	}
	if (xs->xs_control & (XS_CTL_DATA_IN | XS_CTL_DATA_OUT)) {
		bus_dmamap_sync(dt, cmd->cmd_c.dmamap_data, 0, cmd->cmd_c.dmamap_data->dm_mapsize,
		    (xs->xs_control & XS_CTL_DATA_IN) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(dt, cmd->cmd_c.dmamap_data);
	}
	bus_dmamap_unload(dt, cmd->cmd_c.dmamap_cmd);
	// Stopped before the command is freed, or the timer could fire on the next transfer that uses
	// it.
	callout_stop(&xs->xs_callout);
	cmd->cmd_c.status = CMDST_FREE;
	cmd->cmd_c.xs = nullptr;
	tailq_insert_tail(&sc->free_list, cmd, &siop_cmd::next);
	scsipi_done(xs);
}

void
siop_unqueue(struct siop_softc *sc, int target, int lun)
{
	struct siop_target *t = (struct siop_target *)sc->sc_c.targets[target];
	struct siop_lun *l = t ? t->siop_lun[lun] : nullptr;
	if (l == nullptr)
		return;
	// Starts at 1, so an untagged command is left alone.
	for (int tag = 1; tag < SIOP_NTAG; tag++) {
		struct siop_cmd *cmd = l->siop_tag[tag].active;
		if (cmd == nullptr)
			continue;
		int slot;
		for (slot = 0; slot <= sc->sc_currschedslot && slot < SIOP_NSLOTS; slot++)
			if (siop_script_read(sc, kSlotWord + 2 * (unsigned)slot + 1) ==
			    (uint32_t)cmd->dsa + SIOP_DSA_SELECT)
				break;
		if (slot > sc->sc_currschedslot || slot == SIOP_NSLOTS)
			continue;	/* already selected: the target has it */
		// Freeing a slot changes its first word alone, so a matching address may be left over in a
		// slot the script has already given up.
		if (siop_script_read(sc, kSlotWord + 2 * (unsigned)slot) == SIOP_SLOT_FREE)
			continue;
		siop_script_write(sc, kSlotWord + 2 * (unsigned)slot, SIOP_SLOT_FREE);
		cmd->xfer->siop_tables.status = 254;
		cmd->cmd_c.xs->xs_error = XS_REQUEUE;
		siop_tag_free(sc, l, tag);
		siop_scsicmd_end(cmd);
	}
	// The walk goes downwards and the last assignment wins: with slots 2 and 5 in use this ends at
	// 2, and with none in use at 0.
	sc->sc_currschedslot = 0;
	for (int slot = SIOP_NSLOTS - 1; slot >= 0; slot--)
		if (siop_script_read(sc, kSlotWord + 2 * (unsigned)slot) != SIOP_SLOT_FREE)
			sc->sc_currschedslot = slot;
}

void
siop_timeout(void *arg)
{
	struct siop_cmd *cmd = (struct siop_cmd *)arg;
	struct siop_softc *sc = (struct siop_softc *)cmd->cmd_c.siop_sc;
	struct scsipi_xfer *xs = cmd->cmd_c.xs;
	scsipi_printaddr(xs->xs_periph);
	printf("command timeout, CDB: ");
	scsipi_print_cdb(xs->xs_cmd);
	printf("\n");
	int s = splbio();
	/* The reset interrupt completes it with XS_TIMEOUT. */
	siop_resetbus(&sc->sc_c);
	callout_stop(&xs->xs_callout);
	// The interrupt from the reset is held off until splx, so its handler finds the flag set.
	cmd->cmd_c.flags |= CMDFL_TIMEOUT;
	splx(s);
}

void
siop_dump_script(struct siop_softc *sc)
{
	unsigned words = (unsigned)sc->sc_c.ram_size / 4;
	for (unsigned i = 0; i + 1 < words; i += 2) {
		uint32_t w0 = siop_script_read(sc, i);
		printf("0x%04x: 0x%08x 0x%08x", i * 4, w0, siop_script_read(sc, i + 1));
		/* A memory move carries a third word. */
		if ((w0 & 0xe0000000u) == 0xc0000000u && i + 2 < words) {
			// One step here and two in the loop header make up the three words.
			i++;
			printf(" 0x%08x", siop_script_read(sc, i + 1));
		}
		printf("\n");
	}
}

KERNEL_END
