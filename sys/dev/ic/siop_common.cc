/*
 * 53c8xx common layer: chip reset, transfer negotiation answers, the messages the
 * driver sends, data-pointer and residual arithmetic after phase mismatches, FIFO
 * clearing, bus reset and the transfer-mode report.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/buf.h"
#include "dev/ic/siopvar_common.h"

// Keeps the timing agreed with each target in its identity word and moves it into the chip.
// siop_setuptables opens a negotiation for a target in TARST_ASYNC; the siop_*_neg functions read
// the answer from msg_in, update the target and return whether msg_out is to be sent or the
// message just acknowledged. For data, siop_ma notes a residual in the command, which siop_sdp
// folds into the descriptors and xs_resid. siop_common_attach has to run before siop_common_reset,
// which uses the channel id it chose.
KERNEL_BEGIN

const struct siop_sync_row siop_scf_period[13] = {
	{250, 25, 1}, {250, 37, 2}, {250, 50, 3}, {250, 75, 4},
	{125, 12, 1}, {125, 18, 2}, {125, 25, 3}, {125, 37, 4}, {125, 50, 5},
	{62, 10, 1}, {62, 12, 3}, {62, 18, 4}, {62, 25, 5},
};
// These rows exist for clock 62 alone. With another clock dt_minsync stays 255 and dt_maxsync 0,
// and no period gets through the range check of siop_ppr_neg.
const struct siop_sync_row siop_dt_scf_period[5] = {
	{62, 9, 1}, {62, 10, 3}, {62, 12, 5}, {62, 18, 6}, {62, 25, 7},
};

#define SCBUSIORESET	0x20005501UL

/* Script memory: one page, aligned to itself. */
constexpr bus_size_t kScriptMem = 4096;

// Both values must match exactly: clock 250 has rows for 25 and 37, so period 30 gives null
// although it lies within the limits.
static const struct siop_sync_row *
find_row(const struct siop_sync_row *tab, int n, int clock, int period)
{
	for (int i = 0; i < n; i++)
		if (tab[i].clock == clock && tab[i].period == period)
			return &tab[i];
	return nullptr;
}

// Bits 16 to 23 of the identity word, as new_target put them there: 0x05030000 gives 3.
static int
target_number(struct siop_common_target *t)
{
	return (int)((t->id >> 16) & 0xff);
}

static int
data_xfer(struct siop_common_cmd *cmd)
{
	return cmd->xs != nullptr && (cmd->xs->xs_control & (XS_CTL_DATA_IN | XS_CTL_DATA_OUT));
}

/*
 * The synchronous and DT limits for the chip's clock. A clock with no synchronous row
 * could never agree on anything; attach refuses such a chip rather than run it.
 */
int
siop_sync_limits(struct siop_common_softc *sc)
{
	// The limits start the wrong way round so that the first matching row replaces them. Clock 125
	// ends up with 12 to 50.
	sc->st_minsync = sc->dt_minsync = 255;
	sc->st_maxsync = sc->dt_maxsync = 0;
	for (const auto &r : siop_scf_period)
		if (r.clock == sc->clock_period) {
			if (r.period < sc->st_minsync)
				sc->st_minsync = r.period;
			if (r.period > sc->st_maxsync)
				sc->st_maxsync = r.period;
		}
	for (const auto &r : siop_dt_scf_period)
		if (r.clock == sc->clock_period) {
			if (r.period < sc->dt_minsync)
				sc->dt_minsync = r.period;
			if (r.period > sc->dt_maxsync)
				sc->dt_maxsync = r.period;
		}
	if (sc->st_maxsync == 0) {
		printf("siop: can't find my sync parameters\n");
		return ENXIO;
	}
	return 0;
}

/*
 * Script memory (a page of DMA memory unless the script runs in chip RAM), the
 * mid-layer records and the synchronous limits. What was set up before a failure is
 * given back.
 */
int
siop_common_attach(struct siop_common_softc *sc)
{
	const char *name = sc->sc_dev.dv_xname;
	int error;
	// With chip RAM this block is skipped, so the script's address and ram_size must have been set
	// before the call.
	if (!(sc->features & SF_CHIP_RAM)) {
		bus_dma_segment_t seg;
		int rseg;
		caddr_t va;
		error = bus_dmamem_alloc(sc->sc_dmat, kScriptMem, kScriptMem, 0, &seg, 1, &rseg, BUS_DMA_NOWAIT);
		if (error) {
			printf("%s: unable to allocate script DMA memory, error = %d\n", name, error);
			return error;
		}
		error = bus_dmamem_map(sc->sc_dmat, &seg, rseg, kScriptMem, &va, BUS_DMA_NOWAIT | BUS_DMA_COHERENT);
		if (error) {
			printf("%s: unable to map script DMA memory, error = %d\n", name, error);
			bus_dmamem_free(sc->sc_dmat, &seg, rseg);
			return error;
		}
		error = bus_dmamap_create(sc->sc_dmat, kScriptMem, 1, kScriptMem, 0, BUS_DMA_NOWAIT, &sc->sc_scriptdma);
		if (error) {
			printf("%s: unable to create script DMA map, error = %d\n", name, error);
			bus_dmamem_unmap(sc->sc_dmat, va, kScriptMem);
			bus_dmamem_free(sc->sc_dmat, &seg, rseg);
			return error;
		}
		error = bus_dmamap_load(sc->sc_dmat, sc->sc_scriptdma, va, kScriptMem, nullptr, BUS_DMA_NOWAIT);
		if (error) {
			printf("%s: unable to load script DMA map, error = %d\n", name, error);
			bus_dmamap_destroy(sc->sc_dmat, sc->sc_scriptdma);
			bus_dmamem_unmap(sc->sc_dmat, va, kScriptMem);
			bus_dmamem_free(sc->sc_dmat, &seg, rseg);
			return error;
		}
		// Two views of the same page: the bus address for the chip and the pointer for the CPU.
		sc->sc_scriptaddr = sc->sc_scriptdma->dm_segs[0].ds_addr;
		sc->sc_script = (uint32_t *)va;
		sc->ram_size = kScriptMem;
	}

	sc->sc_adapt.adapt_dev = &sc->sc_dev;
	sc->sc_adapt.adapt_nchannels = 1;
	// No commands exist yet; siop_morecbd adds openings when the mid layer uses
	// SCSIPI_CHAN_CANGROW to ask for them.
	sc->sc_adapt.adapt_openings = 0;
	sc->sc_adapt.adapt_ioctl = siop_ioctl;
	sc->sc_adapt.adapt_minphys = minphys;

	sc->sc_chan = scsipi_channel{};
	sc->sc_chan.chan_adapter = &sc->sc_adapt;
	sc->sc_chan.chan_bustype = &scsi_bustype;
	sc->sc_chan.chan_channel = 0;
	sc->sc_chan.chan_flags = SCSIPI_CHAN_CANGROW;
	sc->sc_chan.chan_ntargets = (sc->features & SF_BUS_WIDE) ? 16 : 8;
	sc->sc_chan.chan_nluns = 8;
	/* The id field of SCID; its enable bits are not part of the id. */
	int id = siop_rd1(sc, SIOP_SCID) & 0x0f;
	// An id of 0 or one beyond the bus falls back to 7: on a narrow bus 9 becomes 7, on a wide one
	// it is kept.
	sc->sc_chan.chan_id = (id == 0 || id >= sc->sc_chan.chan_ntargets) ? 7 : id;
	// Records are made when the first command for a target arrives, and null marks those not made
	// yet.
	for (auto &t : sc->targets)
		t = nullptr;
	return siop_sync_limits(sc);
}

void
siop_sdtr_msg(struct siop_common_cmd *cmd, int p, int period, int offset)
{
	// p is where the message starts in msg_out, behind IDENTIFY and the tag message if there is
	// one. After a tagged IDENTIFY p is 3, and the count becomes 8.
	struct siop_common_xfer *t = cmd->siop_tables;
	t->msg_out[p + 0] = MSG_EXTENDED;
	t->msg_out[p + 1] = MSG_EXT_SDTR_LEN;
	t->msg_out[p + 2] = MSG_EXT_SDTR;
	t->msg_out[p + 3] = (uint8_t)period;
	t->msg_out[p + 4] = (uint8_t)offset;
	t->t_msgout.count = (uint32_t)(p + 5);
}

void
siop_wdtr_msg(struct siop_common_cmd *cmd, int p, int width)
{
	struct siop_common_xfer *t = cmd->siop_tables;
	t->msg_out[p + 0] = MSG_EXTENDED;
	t->msg_out[p + 1] = MSG_EXT_WDTR_LEN;
	t->msg_out[p + 2] = MSG_EXT_WDTR;
	t->msg_out[p + 3] = (uint8_t)width;
	// The count covers what comes before the message too: behind a plain IDENTIFY p is 1 and 5
	// bytes go out.
	t->t_msgout.count = (uint32_t)(p + 4);
}

void
siop_ppr_msg(struct siop_common_cmd *cmd, int p, int period, int offset)
{
	struct siop_common_xfer *t = cmd->siop_tables;
	t->msg_out[p + 0] = MSG_EXTENDED;
	t->msg_out[p + 1] = MSG_EXT_PPR_LEN;
	t->msg_out[p + 2] = MSG_EXT_PPR;
	t->msg_out[p + 3] = (uint8_t)period;
	// siop_ppr_neg finds the answer laid out the same way: period in byte 3, offset in 5, width in
	// 6 and options in 7.
	t->msg_out[p + 4] = 0;
	t->msg_out[p + 5] = (uint8_t)offset;
	t->msg_out[p + 6] = 1;
	t->msg_out[p + 7] = MSG_EXT_PPR_DT;
	t->t_msgout.count = (uint32_t)(p + 8);
}

static void
reject(struct siop_common_cmd *cmd)
{
	// Written over the start of msg_out, so whatever message was there is dropped and a single
	// byte goes out.
	cmd->siop_tables->msg_out[0] = MSG_MESSAGE_REJECT;
	cmd->siop_tables->t_msgout.count = 1;
}

static void
go_async(struct siop_common_target *t)
{
	// Clears the top four bits and the low fourteen. Bits 24 to 27 and the target number stay as
	// they are.
	t->id &= ~(0xf0000000u | 0x00003fffu);
	t->period = t->offset = 0;
}

static void
set_sync(struct siop_common_softc *sc, struct siop_common_target *t,
    const struct siop_sync_row *row, int period, int offset)
{
	t->period = period;
	t->offset = offset;
	// The new values are ORed in, so the bits of an earlier agreement have to go first.
	t->id &= ~(IDW_SCF_MASK | IDW_ULTRA | IDW_OFFSET_MASK);
	t->id |= (uint32_t)row->scf << IDW_SCF_SHIFT;
	// Periods up to 24 count as ultra: 12 sets the bit and 25 does not. Chips with SF_CHIP_C10 go
	// without it.
	if (period <= 24 && !(sc->features & SF_CHIP_C10))
		t->id |= IDW_ULTRA;
	t->id |= (uint32_t)offset << 8;
}

/* The chip takes the target's timings from the identity word. */
static void
load_id(struct siop_common_cmd *cmd, bool sxfer, bool scntl4)
{
	// SCNTL3 takes bits 24 to 31, SXFER bits 8 to 15 and SCNTL4 bits 0 to 7. The table's copy is
	// refreshed as well, so that it agrees with the registers.
	struct siop_common_softc *sc = cmd->siop_sc;
	struct siop_common_target *t = cmd->siop_target;
	cmd->siop_tables->id = t->id;
	siop_wr1(sc, SIOP_SCNTL3, (uint8_t)(t->id >> 24));
	if (sxfer)
		siop_wr1(sc, SIOP_SXFER, (uint8_t)(t->id >> 8));
	if (scntl4)
		siop_wr1(sc, SIOP_SCNTL4, (uint8_t)t->id);
}

int
siop_sdtr_neg(struct siop_common_cmd *cmd)
{
	struct siop_common_softc *sc = cmd->siop_sc;
	struct siop_common_target *t = cmd->siop_target;
	int period = cmd->siop_tables->msg_in[3];
	int offset = cmd->siop_tables->msg_in[4];
	// The offset stops at 31 here even if the chip can do more; the PPR message offers the full
	// maxoff.
	int maxoff = sc->maxoff < 31 ? sc->maxoff : 31;
	int send = 0;

	if (t->status == TARST_SYNC_NEG) {
		/* Our request answered. */
		t->status = TARST_OK;
		const struct siop_sync_row *row = nullptr;
		// An answer has to be usable as it stands. With clock 250, period 50 finds its row, while
		// 30 is in range but has none and is rejected.
		if (offset <= maxoff && period >= sc->st_minsync && period <= sc->st_maxsync)
			row = find_row(siop_scf_period, 13, sc->clock_period, period);
		if (row == nullptr) {
			reject(cmd);
			go_async(t);
			send = 1;
		} else {
			set_sync(sc, t, row, period, offset);
		}
	} else {
		/* The target asks. */
		if (offset != 0 && period <= sc->st_maxsync) {
			if (offset > maxoff)
				offset = maxoff;
			// The target's wish is bent to what the chip can do: with clock 250 a period of 10 is
			// raised to 25.
			if (period < sc->st_minsync)
				period = sc->st_minsync;
			const struct siop_sync_row *row =
			    find_row(siop_scf_period, 13, sc->clock_period, period);
			if (row != nullptr)
				set_sync(sc, t, row, period, offset);
			else
				go_async(t);
		} else {
			go_async(t);
		}
		// The reply is built from the settled values, so it carries 0 and 0 when the target ended
		// up asynchronous.
		siop_sdtr_msg(cmd, 0, t->period, t->offset);
		send = 1;
	}
	// A request that comes while the target is in another state leaves that state alone, and the
	// report waits until the status is TARST_OK.
	if (t->status == TARST_OK)
		siop_update_xfer_mode(sc, target_number(t));
	load_id(cmd, true, false);
	return send ? SIOP_NEG_MSGOUT : SIOP_NEG_ACK;
}

int
siop_wdtr_neg(struct siop_common_cmd *cmd)
{
	struct siop_common_softc *sc = cmd->siop_sc;
	struct siop_common_target *t = cmd->siop_target;
	int exp = cmd->siop_tables->msg_in[3];

	if (t->status == TARST_WIDE_NEG) {
		if (exp == 0) {
			t->id &= ~IDW_WIDE;
			t->flags &= ~TARF_ISWIDE;
		} else if (exp == 1 && (t->flags & TARF_WIDE)) {
			t->id |= IDW_WIDE;
			t->flags |= TARF_ISWIDE;
		} else {
			t->status = TARST_OK;
			t->id &= ~IDW_WIDE;
			t->flags &= ~TARF_ISWIDE;
			t->period = t->offset = 0;
			siop_update_xfer_mode(sc, target_number(t));
			printf("%s: rejecting invalid wide negotiation from target %d (%d)\n",
			    sc->sc_dev.dv_xname, target_number(t), exp);
			reject(cmd);
			return SIOP_NEG_MSGOUT;
		}
		load_id(cmd, false, false);
		// Width is settled first and sync follows, since in SCSI a width agreement cancels a
		// synchronous one. siop_sdtr_neg takes the answer and finishes the job.
		if (t->flags & TARF_SYNC) {
			t->status = TARST_SYNC_NEG;
			siop_sdtr_msg(cmd, 0, sc->st_minsync, sc->maxoff < 31 ? sc->maxoff : 31);
			return SIOP_NEG_MSGOUT;
		}
		t->status = TARST_OK;
		siop_update_xfer_mode(sc, target_number(t));
		return SIOP_NEG_ACK;
	}
	// The target asks by itself. Any width but 0 is answered with 1 if the target may go wide, so
	// a request for 2 gets 1, and with 0 otherwise.
	bool wide = exp != 0 && (t->flags & TARF_WIDE);
	if (wide) {
		t->id |= IDW_WIDE;
		t->flags |= TARF_ISWIDE;
	} else {
		t->id &= ~IDW_WIDE;
		t->flags &= ~TARF_ISWIDE;
	}
	load_id(cmd, false, false);
	t->status = TARST_OK;
	t->period = t->offset = 0;
	siop_update_xfer_mode(sc, target_number(t));
	siop_wdtr_msg(cmd, 0, wide ? 1 : 0);
	return SIOP_NEG_MSGOUT;
}

int
siop_ppr_neg(struct siop_common_cmd *cmd)
{
	struct siop_common_softc *sc = cmd->siop_sc;
	struct siop_common_target *t = cmd->siop_target;
	const uint8_t *m = cmd->siop_tables->msg_in;
	int period = m[3], offset = m[5], width = m[6], options = m[7];
	const char *name = sc->sc_dev.dv_xname;
	int tn = target_number(t);

	// PPR is accepted as the answer to our own message and not as a request.
	if (t->status != TARST_PPR_NEG) {
		printf("%s: rejecting invalid PPR negotiation from target %d\n", name, tn);
		reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	if (options != MSG_EXT_PPR_DT) {
		printf("%s: ppr negotiation for target %d: no DT option\n", name, tn);
		goto no_dt;
	}
	if (offset > sc->maxoff || period < sc->dt_minsync || period > sc->dt_maxsync) {
		printf("%s: ppr negotiation for target %d: offset (%d) or sync (%d) out of range\n",
		    name, tn, offset, period);
		t->period = t->offset = 0;
		reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	{
		const struct siop_sync_row *row = find_row(siop_dt_scf_period, 5, sc->clock_period, period);
		if (row == nullptr) {
			printf("%s: ppr negotiation for target %d: sync (%d) incompatible with adapter\n",
			    name, tn, period);
			goto no_dt;
		}
		t->period = period;
		t->offset = offset;
		t->flags |= TARF_ISDT;
		if (width != 1) {
			printf("%s: ppr negotiation for target %d: transfer width (%d) incompatible with dt\n",
			    name, tn, width);
			t->status = TARST_ASYNC;
			reject(cmd);
			return SIOP_NEG_MSGOUT;
		}
		t->id |= IDW_WIDE;
		// The old sync settings and the whole SCNTL4 byte are cleared before the new ones go in;
		// load_id then writes all three registers.
		t->id &= ~(IDW_SCF_MASK | IDW_OFFSET_MASK | 0xffu);
		t->id |= (uint32_t)row->scf << IDW_SCF_SHIFT | (uint32_t)offset << 8 | IDW_DT;
		t->status = TARST_OK;
		t->flags |= TARF_ISWIDE;
		siop_update_xfer_mode(sc, tn);
		load_id(cmd, true, true);
		return SIOP_NEG_ACK;
	}
no_dt:
	// With TARF_DT gone, TARST_ASYNC makes the next command negotiate by a wide or sync message
	// instead of PPR.
	t->flags &= ~(TARF_DT | TARF_ISDT);
	t->status = TARST_ASYNC;
	t->period = t->offset = 0;
	reject(cmd);
	return SIOP_NEG_MSGOUT;
}

/* The residual of the data move a phase mismatch interrupted, with what the chip holds. */
void
siop_ma(struct siop_common_cmd *cmd)
{
	struct siop_common_softc *sc = cmd->siop_sc;
	if (!data_xfer(cmd))
		return;
	// The script keeps the index of the current data descriptor in this byte, so it has to be
	// below SIOP_NSG.
	int offset = siop_rd1(sc, SIOP_SCRATCHA + 1);
	if (offset > SIOP_NSG - 1) {
		printf("%s: bad offset in siop_sdp (%d)\n", sc->sc_dev.dv_xname, offset);
		return;
	}
	uint32_t resid = bus_space_read_4(sc->sc_rt, sc->sc_rh, SIOP_DBC) & 0x00ffffff;
	// On output the chip has fetched bytes from memory that never reached the bus, and they have
	// to be added to what DBC says is left.
	if (cmd->xs->xs_control & XS_CTL_DATA_OUT) {
		if (sc->features & SF_CHIP_DFBC) {
			resid += bus_space_read_2(sc->sc_rt, sc->sc_rh, SIOP_DFBC);
		} else {
			uint32_t dfifo = siop_rd1(sc, SIOP_DFIFO);
			if (sc->features & SF_CHIP_LS) {
				dfifo |= (uint32_t)siop_rd1(sc, SIOP_CTEST5) << 8;
				resid += (dfifo - resid) & 0x3ff;
			} else {
				// The difference of the two counters, modulo 128, is what sits in the FIFO. A
				// resid of 0x7e and a dfifo of 0x02 give 4, so the residual becomes 0x82. On
				// SF_CHIP_LS chips the count has ten bits.
				resid += (dfifo - resid) & 0x7f;
			}
		}
		uint8_t s0 = siop_rd1(sc, SIOP_SSTAT0);
		// A full output latch holds one more byte that was not sent.
		if (s0 & SSTAT0_OLF)
			resid++;
		if ((s0 & SSTAT0_ORF) && !(sc->features & SF_CHIP_DFBC))
			resid++;
		// On a wide bus the second byte lane has its own latches, found in SSTAT2 at the same bit
		// positions.
		if (cmd->siop_target->flags & TARF_ISWIDE) {
			uint8_t s2 = siop_rd1(sc, SIOP_SSTAT2);
			if (s2 & SSTAT0_OLF)
				resid++;
			if ((s2 & SSTAT0_ORF) && !(sc->features & SF_CHIP_DFBC))
				resid++;
		}
	}
	// The FIFO is cleared after the counts are read, as they would be lost otherwise.
	siop_wr1(sc, SIOP_CTEST3, siop_rd1(sc, SIOP_CTEST3) | CTEST3_CLF);
	cmd->resid = resid;
	// Tells siop_update_resid and siop_sdp that resid is valid.
	cmd->flags |= CMDFL_RESID;
}

void
siop_update_resid(struct siop_common_cmd *cmd, int offset)
{
	if (!data_xfer(cmd))
		return;
	struct siop_common_xfer *t = cmd->siop_tables;
	// Descriptors before offset went through completely. offset must not be above SIOP_NSG, which
	// siop_sdp checks before it calls.
	for (int i = 0; i < offset; i++)
		cmd->xs->xs_resid -= (int32_t)t->data[i].count;
	// The current descriptor was moved in part. With two of 4096 bytes, offset 1 and resid 1000,
	// xs_resid goes from 8192 to 4096 and then, by 1000 - 4096, to 1000.
	if ((cmd->flags & CMDFL_RESID) && offset < SIOP_NSG)
		cmd->xs->xs_resid += (int32_t)(cmd->resid - t->data[offset].count);
}

void
siop_sdp(struct siop_common_cmd *cmd, int offset)
{
	if (!data_xfer(cmd))
		return;
	if (offset > SIOP_NSG) {
		scsipi_printaddr(cmd->xs->xs_periph);
		printf(": offset %d > %d\n", offset, SIOP_NSG);
		panic("siop_sdp: offset");
	}
	// The pointer was saved after the last descriptor, so nothing is left to move up.
	if (offset == SIOP_NSG)
		return;
	struct siop_common_xfer *t = cmd->siop_tables;
	// Has to come before the descriptor is shortened, because it needs the old count.
	siop_update_resid(cmd, offset);
	if (cmd->flags & CMDFL_RESID) {
		// With a count of 4096 and a resid of 1000 the address moves on by 3096 and the count
		// becomes 1000. Clearing the flag keeps the same residual from being applied twice.
		t->data[offset].addr += t->data[offset].count - cmd->resid;
		t->data[offset].count = cmd->resid;
		cmd->flags &= ~CMDFL_RESID;
	}
	// The unfinished descriptor becomes entry 0, where the script starts again. The two ranges can
	// overlap, hence memmove.
	memmove(&t->data[0], &t->data[offset], sizeof(t->data[0]) * (size_t)(SIOP_NSG - offset));
}

int
siop_iwr(struct siop_common_cmd *cmd)
{
	struct siop_common_softc *sc = cmd->siop_sc;
	// The message makes sense on a wide bus alone, where the last transfer can carry a padding
	// byte.
	if (!(cmd->siop_target->flags & TARF_ISWIDE)) {
		reject(cmd);
		return SIOP_NEG_MSGOUT;
	}
	if (cmd->flags & CMDFL_RESID) {
		cmd->resid--;
		return SIOP_NEG_ACK;
	}
	int offset = siop_rd1(sc, SIOP_SCRATCHA + 1);
	/* Before the first descriptor there is no byte to take back. */
	if (offset < 1 || offset > SIOP_NSG)
		return SIOP_NEG_ACK;
	// An odd count was going to end on a padding byte, so nothing is missing. An even one is a
	// byte short: with offset 2 and 4096 bytes in descriptor 1, resid becomes 1 and the index goes
	// back to 1, as if a phase mismatch had stopped there.
	if ((cmd->siop_tables->data[offset - 1].count & 1) == 0) {
		cmd->resid = 1;
		cmd->flags |= CMDFL_RESID;
		siop_wr1(sc, SIOP_SCRATCHA + 1, (uint8_t)(offset - 1));
	}
	return SIOP_NEG_ACK;
}

void
siop_clearfifo(struct siop_common_softc *sc)
{
	uint8_t c3 = siop_rd1(sc, SIOP_CTEST3);
	siop_wr1(sc, SIOP_CTEST3, c3 | CTEST3_CLF);
	// The chip drops the bit itself when the FIFO is empty. After about a millisecond the bit is
	// taken back by hand.
	for (int i = 0; i <= 1000; i++) {
		if (!(siop_rd1(sc, SIOP_CTEST3) & CTEST3_CLF))
			return;
		delay(1);
	}
	printf("clear fifo failed\n");
	siop_wr1(sc, SIOP_CTEST3, siop_rd1(sc, SIOP_CTEST3) & ~CTEST3_CLF);
}

int
siop_modechange(struct siop_common_softc *sc)
{
	for (int tries = 0; tries < 5; tries++) {
		delay(100000);
		(void)siop_rd1(sc, SIOP_SIST0);
		// The mode changed again during the wait of 100 ms, so it has not settled yet; after five
		// such rounds the function gives up and returns 0.
		if (siop_rd1(sc, SIOP_SIST1) & SIST1_SBMC)
			continue;
		sc->mode = siop_rd1(sc, SIOP_STEST4) & STEST4_MODE_MASK;
		uint8_t st2 = siop_rd1(sc, SIOP_STEST2);
		switch (sc->mode) {
		case STEST4_MODE_DIF:
			printf("%s: switching to differential mode\n", sc->sc_dev.dv_xname);
			siop_wr1(sc, SIOP_STEST2, st2 | STEST2_DIF);
			return 1;
		case STEST4_MODE_SE:
			printf("%s: switching to single-ended mode\n", sc->sc_dev.dv_xname);
			siop_wr1(sc, SIOP_STEST2, st2 & ~STEST2_DIF);
			return 1;
		case STEST4_MODE_LVD:
			printf("%s: switching to LVD mode\n", sc->sc_dev.dv_xname);
			siop_wr1(sc, SIOP_STEST2, st2 & ~STEST2_DIF);
			return 1;
		default:
			printf("%s: invalid SCSI mode 0x%x\n", sc->sc_dev.dv_xname, sc->mode);
			return 0;
		}
	}
	printf("%s: timeout waiting for DIFFSENSE to stabilise\n", sc->sc_dev.dv_xname);
	return 0;
}

void
siop_resetbus(struct siop_common_softc *sc)
{
	uint8_t scntl1 = siop_rd1(sc, SIOP_SCNTL1);
	siop_wr1(sc, SIOP_SCNTL1, scntl1 | SCNTL1_RST);
	// The reset line is held for 100 microseconds, then SCNTL1 gets its old value back.
	delay(100);
	siop_wr1(sc, SIOP_SCNTL1, scntl1);
}

void
siop_update_xfer_mode(struct siop_common_softc *sc, int target)
{
	struct siop_common_target *t = sc->targets[target];
	struct scsipi_xfer_mode xm;
	xm.xm_target = target;
	xm.xm_mode = 0;
	xm.xm_period = 0;
	xm.xm_offset = 0;
	if (t == nullptr)
		return;
	if (t->flags & TARF_ISWIDE)
		xm.xm_mode |= PERIPH_CAP_WIDE16;
	// A period of 0 stands for asynchronous, so neither sync nor an offset is reported.
	if (t->period) {
		xm.xm_mode |= PERIPH_CAP_SYNC;
		xm.xm_period = t->period;
		xm.xm_offset = t->offset;
	}
	// On chips with SF_CHIP_GEBUG tagged queueing is reported for wide targets alone, in line with
	// siop_setuptables, which keeps narrow ones from disconnecting.
	if ((t->flags & TARF_TAG) && (!(sc->features & SF_CHIP_GEBUG) || (t->flags & TARF_ISWIDE)))
		xm.xm_mode |= PERIPH_CAP_TQING;
	scsipi_async_event(&sc->sc_chan, ASYNC_EVENT_XFER_MODE, &xm);
}

void
siop_common_reset(struct siop_common_softc *sc)
{
	siop_wr1(sc, SIOP_ISTAT, ISTAT_SRST);
	delay(1000);
	siop_wr1(sc, SIOP_ISTAT, 0);

	siop_wr1(sc, SIOP_SCNTL0, 0xca);
	siop_wr1(sc, SIOP_SCNTL1, 0);
	siop_wr1(sc, SIOP_SCNTL3, (uint8_t)sc->clock_div);
	// The chip forgets its timing in the reset and starts asynchronous; a target's own values come
	// from its identity word.
	siop_wr1(sc, SIOP_SXFER, 0);
	siop_wr1(sc, SIOP_DIEN, 0xff);
	siop_wr1(sc, SIOP_SIEN0, 0x8f);
	siop_wr1(sc, SIOP_SIEN1, 0xfc);
	siop_wr1(sc, SIOP_STEST2, 0);
	siop_wr1(sc, SIOP_STEST3, 0x80);
	siop_wr1(sc, SIOP_STIME0, 0x0b);
	siop_wr1(sc, SIOP_SCID, (uint8_t)(sc->sc_chan.chan_id | SCID_RRE));
	siop_wr1(sc, SIOP_RESPID0, (uint8_t)(1 << sc->sc_chan.chan_id));
	siop_wr1(sc, SIOP_DCNTL, (sc->features & SF_CHIP_EA) ? 0x21 : 0x01);
	if (sc->features & SF_CHIP_AAIP)
		siop_wr1(sc, 0xbf, 8);
	// The clock multiplier is switched on and given time to settle, by its lock bit on
	// SF_CHIP_QUAD and by a fixed 100 microseconds otherwise. The SCSI clock is then stopped with
	// STEST3_HSC while STEST1 changes over, and writing st3 back lets it run again.
	if (sc->features & (SF_CHIP_DBLR | SF_CHIP_QUAD)) {
		uint8_t st3 = siop_rd1(sc, SIOP_STEST3);
		siop_wr1(sc, SIOP_STEST1, 0x08);
		if (sc->features & SF_CHIP_QUAD) {
			while (!(siop_rd1(sc, SIOP_STEST4) & STEST4_LOCK))
				delay(10);
		} else {
			delay(100);
		}
		siop_wr1(sc, SIOP_STEST3, st3 | STEST3_HSC);
		siop_wr1(sc, SIOP_STEST1, 0x0c);
		siop_wr1(sc, SIOP_STEST3, st3);
	} else {
		siop_wr1(sc, SIOP_STEST1, 0);
	}
	// Selects the larger DMA FIFO, which is why siop_ma works with a ten-bit count on these chips.
	if (sc->features & SF_CHIP_LS)
		siop_wr1(sc, SIOP_CTEST5, siop_rd1(sc, SIOP_CTEST5) | CTEST5_DFS);
	if (sc->features & SF_CHIP_LED0)
		siop_wr1(sc, SIOP_GPCNTL, siop_rd1(sc, SIOP_GPCNTL) & ~0x01);
	if (sc->features & SF_CHIP_C10)
		siop_wr1(sc, SIOP_SCNTL4, 0);
	sc->mode = siop_rd1(sc, SIOP_STEST4) & STEST4_MODE_MASK;
	// ram_size is in bytes. This wipes any script in chip RAM, so the script has to be loaded
	// after this function.
	if (sc->features & SF_CHIP_RAM)
		for (int i = 0; i < sc->ram_size; i += 4)
			bus_space_write_4(sc->sc_ramt, sc->sc_ramh, (bus_size_t)i, 0);
	// The hook is optional and runs last, on top of the settings above.
	if (sc->sc_reset)
		sc->sc_reset(sc);
}

/*
 * A command's table for its transfer: IDENTIFY (with the disconnect privilege unless it
 * is a request sense, or a narrow target on a chip that must not let it disconnect), the
 * tag message, a negotiation message when the target is due one, and the command, status
 * and data descriptors. Descriptors past the data map's segments are cleared, so a target
 * that sends more than asked meets no stale buffer of an earlier command.
 */
void
siop_setuptables(struct siop_common_cmd *cmd)
{
	struct siop_common_softc *sc = cmd->siop_sc;
	struct siop_common_target *t = cmd->siop_target;
	struct siop_common_xfer *tb = cmd->siop_tables;
	struct scsipi_xfer *xs = cmd->xs;
	int lun = xs->xs_periph->periph_lun;
	int target = target_number(t);

	tb->id = t->id;
	memset(tb->msg_out, 0, sizeof tb->msg_out);
	bool disc = !(xs->xs_control & XS_CTL_REQSENSE) &&
	    !((sc->features & SF_CHIP_GEBUG) && !(t->flags & TARF_ISWIDE));
	tb->msg_out[0] = MSG_IDENTIFY(lun, disc);
	int n = 1;
	if (xs->xs_tag_type != 0) {
		if (!(t->flags & TARF_TAG)) {
			scsipi_printaddr(xs->xs_periph);
			printf(": tagged command type %d id %d\n", xs->xs_tag_type, xs->xs_tag_id);
			panic("tagged command for non-tagging device");
		}
		cmd->flags |= CMDFL_TAG;
		tb->msg_out[1] = xs->xs_tag_type;
		// This is xs_tag_id + 1, so the number a target sends back is the index into siop_tag.
		tb->msg_out[2] = (uint8_t)cmd->tag;
		n = 3;
	}
	tb->t_msgout.count = (uint32_t)n;
	if (t->status == TARST_ASYNC) {
		// At most one negotiation goes with a command, and the status set here tells the matching
		// siop_*_neg function that the answer is ours. Wide goes before sync because siop_wdtr_neg
		// carries on with sync by itself.
		if ((t->flags & TARF_DT) && sc->mode == STEST4_MODE_LVD) {
			t->status = TARST_PPR_NEG;
			siop_ppr_msg(cmd, n, sc->dt_minsync, sc->maxoff);
		} else if (t->flags & TARF_WIDE) {
			t->status = TARST_WIDE_NEG;
			siop_wdtr_msg(cmd, n, 1);
		} else if (t->flags & TARF_SYNC) {
			t->status = TARST_SYNC_NEG;
			siop_sdtr_msg(cmd, n, sc->st_minsync, sc->maxoff < 31 ? sc->maxoff : 31);
		} else {
			// Nothing to negotiate, so the target is settled at once and reported.
			t->status = TARST_OK;
			siop_update_xfer_mode(sc, target);
		}
	}
	// Stays if the target never sends a status, and siop_scsicmd_end then reports a selection
	// timeout.
	tb->status = 0xff;
	// One descriptor is enough, since the command map was created with a single segment.
	tb->cmd.count = (uint32_t)cmd->dmamap_cmd->dm_segs[0].ds_len;
	tb->cmd.addr = (uint32_t)cmd->dmamap_cmd->dm_segs[0].ds_addr;
	int nseg = 0;
	if (xs->xs_control & (XS_CTL_DATA_IN | XS_CTL_DATA_OUT)) {
		nseg = cmd->dmamap_data->dm_nsegs;
		for (int i = 0; i < nseg && i < SIOP_NSG; i++) {
			tb->data[i].count = (uint32_t)cmd->dmamap_data->dm_segs[i].ds_len;
			tb->data[i].addr = (uint32_t)cmd->dmamap_data->dm_segs[i].ds_addr;
		}
	}
	for (int i = nseg; i < SIOP_NSG; i++)
		tb->data[i] = {0, 0};
}

int
siop_ioctl(struct scsipi_channel *chan, unsigned long cmd, void *, int, struct proc *)
{
	// Needs sc_dev to be the first member, as adapt_dev holds its address.
	struct siop_common_softc *sc = (struct siop_common_softc *)chan->chan_adapter->adapt_dev;
	if (cmd == SCBUSIORESET) {
		siop_wr1(sc, SIOP_ISTAT, ISTAT_ABRT);
		return 0;
	}
	return ENOTTY;
}

KERNEL_END
