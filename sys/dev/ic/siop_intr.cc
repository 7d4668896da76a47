/*
 * 53c8xx adapter: the interrupt routine and what it drives. The script stops with a DMA
 * interrupt (a script interrupt code, or an error), a SCSI interrupt (phase mismatch,
 * selection time-out, reset, ...) or both; the routine finds the command by the DSA
 * register, answers, and restarts the script at the entry that goes on from there.
 * Completion, requeueing and the bus-reset recovery that fails every outstanding
 * command once are here too.
 */
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/callout.h"
#include "machine/intr.h"
#include "dev/ic/siopvar.h"
#include "dev/ic/siop_script.h"

KERNEL_BEGIN

int siop_stat_intr;
int siop_stat_intr_shortxfer;
int siop_stat_intr_xferdisc;
int siop_stat_intr_sdp;
int siop_stat_intr_saveoffset;
int siop_stat_intr_done;
int siop_stat_intr_lunresel;

/* The largest extended message whose data fits the message-in buffer after its header. */
#define SIOP_EXTMSG_MAX	14

/*
 * The script's data loop starts at the table's first descriptor. When a data phase comes
 * back on the same connection after a message, the descriptors are made to start where
 * the data stopped (descriptor scratch A1, less what a cut move did), as a saved pointer
 * would; the pointer saved last is kept for a DISCONNECT that does not save it.
 */
static void
move_to_current_pointer(struct siop_softc *sc, struct siop_cmd *cmd)
{
	struct siop_common_cmd *c = &cmd->cmd_c;
	if (c->xs == nullptr || c->xs->xs_datalen == 0)
		return;
	int offset = siop_rd1(&sc->sc_c, SIOP_SCRATCHA + 1);
	if (offset > SIOP_NSG)
		offset = SIOP_NSG;
	struct siop_common_xfer *t = c->siop_tables;
	if (!cmd->dp_moved) {
		memcpy(cmd->dp_saved, t->data, sizeof(cmd->dp_saved));
		cmd->dp_saved_resid = c->xs->xs_resid;
		cmd->dp_moved = true;
	}
	if (offset < SIOP_NSG) {
		siop_sdp(c, offset);
	} else {
		siop_update_resid(c, offset);
		c->flags &= ~CMDFL_RESID;
	}
	/* The descriptors moved down leave their old places: a target sending more than
	 * it asked for must not get those bytes again. */
	memset(&t->data[SIOP_NSG - offset], 0, sizeof(t->data[0]) * (size_t)offset);
	/* What moves now is counted from the new first descriptor. */
	cmd->saved_offset = -1;
	cmd->saved_resid = -1;
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

/*
 * DISCONNECT without SAVE DATA POINTER after the descriptors were moved: the target comes
 * back at the pointer saved last, so the table returns to it, and what this connection
 * moved is kept as a saved offset and residual over it for a reconnection that sends no
 * more data.
 */
static void
restore_saved_pointer(struct siop_cmd *cmd)
{
	struct siop_common_cmd *c = &cmd->cmd_c;
	struct siop_common_xfer *t = c->siop_tables;
	int offset = cmd->saved_offset > SIOP_NSG ? SIOP_NSG : cmd->saved_offset;
	siop_update_resid(c, offset);
	uint32_t moved = (uint32_t)(cmd->dp_saved_resid - c->xs->xs_resid);
	c->xs->xs_resid = cmd->dp_saved_resid;
	memcpy(t->data, cmd->dp_saved, sizeof(cmd->dp_saved));
	cmd->dp_moved = false;
	int i = 0;
	while (i < SIOP_NSG && moved > 0 && moved >= t->data[i].count) {
		moved -= t->data[i].count;
		i++;
	}
	cmd->saved_offset = i;
	cmd->saved_resid = moved > 0 && i < SIOP_NSG ? (int32_t)(t->data[i].count - moved) : -1;
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

/* Start the script at a byte offset of the program. */
static void
restart(struct siop_softc *sc, uint32_t off)
{
	siop_wr4(&sc->sc_c, SIOP_DSP, (uint32_t)sc->sc_c.sc_scriptaddr + off);
}

/* The table changed: let the chip see it, then have the script send the message out. */
static void
send_msgout(struct siop_softc *sc, struct siop_cmd *cmd)
{
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	restart(sc, siop_script_send_msgout);
}

static void
queue_reject(struct siop_cmd *cmd)
{
	struct siop_common_xfer *t = &cmd->xfer->siop_tables;
	t->msg_out[0] = MSG_MESSAGE_REJECT;
	t->t_msgout.count = 1;
}

/* The command whose DMA area holds the address the chip has in DSA. */
static struct siop_cmd *
cmd_for_dsa(struct siop_softc *sc, uint32_t dsa)
{
	for (struct siop_cbd *cbd = tailq_first(&sc->cmds); cbd; cbd = tailq_next(cbd, &siop_cbd::next)) {
		uint32_t page = (uint32_t)cbd->xferdma->dm_segs[0].ds_addr;
		if (dsa < page || dsa >= page + 4096)
			continue;
		uint32_t i = (dsa - page) / (uint32_t)sizeof(struct siop_xfer);
		return i < SIOP_NCMDPB ? &cbd->cmds[i] : nullptr;
	}
	return nullptr;
}

static void
print_cmd_addr(struct siop_softc *sc, struct siop_cmd *cmd)
{
	if (cmd != nullptr && cmd->cmd_c.xs != nullptr)
		scsipi_printaddr(cmd->cmd_c.xs->xs_periph);
	else
		printf("%s:", sc->sc_c.sc_dev.dv_xname);
}

int
siop_handle_qtag_reject(struct siop_cmd *cmd)
{
	struct siop_softc *sc = (struct siop_softc *)cmd->cmd_c.siop_sc;
	struct scsipi_periph *periph = cmd->cmd_c.xs->xs_periph;
	struct siop_lun *lun = siop_cmd_lun(cmd);
	int tag = cmd->cmd_c.tag;

	if (lun->siop_tag[0].active != nullptr) {
		printf("%s: untagged command already running for target %d lun %d (status %d)\n",
		    sc->sc_c.sc_dev.dv_xname, periph->periph_target, periph->periph_lun,
		    lun->siop_tag[0].active->cmd_c.status);
		return -1;
	}
	lun->siop_tag[0].active = cmd;
	if (tag > 0 && tag < SIOP_NTAG)
		siop_tag_free(sc, lun, tag);
	cmd->cmd_c.tag = 0;
	cmd->cmd_c.flags &= ~CMDFL_TAG;
	/* The target now reconnects without a tag: tag 0's jump must lead to this command. */
	if (lun->siop_tag[0].reseloff > 0) {
		siop_script_write(sc, (unsigned)lun->siop_tag[0].reseloff + 1, (uint32_t)cmd->dsa + SIOP_DSA_RESELECT);
		siop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	}
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	return 0;
}

void
siop_handle_reset(struct siop_softc *sc)
{
	printf("%s: scsi bus reset\n", sc->sc_c.sc_dev.dv_xname);
	siop_reset(sc);
	if (sc->sc_flags & SCF_CHAN_NOSLOT) {
		sc->sc_flags &= ~SCF_CHAN_NOSLOT;
		scsipi_channel_thaw(&sc->sc_c.sc_chan, 1);
	}
	for (int target = 0; target < 16; target++) {
		struct siop_target *t = (struct siop_target *)sc->sc_c.targets[target];
		if (t == nullptr)
			continue;
		for (int l = 0; l < SIOP_NLUN; l++) {
			struct siop_lun *lun = t->siop_lun[l];
			if (lun == nullptr)
				continue;
			int ntags = (t->target_c.flags & TARF_TAG) ? SIOP_NTAG : 1;
			for (int tag = 0; tag < ntags; tag++) {
				struct siop_cmd *cmd = lun->siop_tag[tag].active;
				if (cmd == nullptr)
					continue;
				struct scsipi_xfer *xs = cmd->cmd_c.xs;
				scsipi_printaddr(xs->xs_periph);
				printf("command with tag id %d reset\n", tag);
				cmd->xfer->siop_tables.status = 254;
				xs->xs_error = (cmd->cmd_c.flags & CMDFL_TIMEOUT) ? XS_TIMEOUT : XS_RESET;
				siop_tag_free(sc, lun, tag);
				cmd->cmd_c.status = CMDST_DONE;
				siop_scsicmd_end(cmd);
			}
		}
		/* Negotiate again from asynchronous narrow with the next command. */
		t->target_c.status = TARST_ASYNC;
		t->target_c.flags &= ~(TARF_ISWIDE | TARF_ISDT);
		t->target_c.period = t->target_c.offset = 0;
		siop_update_xfer_mode(&sc->sc_c, target);
	}
	scsipi_async_event(&sc->sc_c.sc_chan, ASYNC_EVENT_RESET, nullptr);
}

/*
 * A MESSAGE REJECT from the target, for a message of ours after the IDENTIFY byte.
 * Returns 1 when the bus must be reset, else 0 with the script restarted.
 */
static int
handle_msg_reject(struct siop_softc *sc, struct siop_cmd *cmd)
{
	struct siop_common_xfer *t = &cmd->xfer->siop_tables;
	struct siop_common_target *tgt = cmd->cmd_c.siop_target;
	int target = cmd->cmd_c.xs->xs_periph->periph_target;
	int p = (t->msg_out[0] & 0x80) ? 1 : 0;
	/* The target took the whole buffer: what it refuses is the last message in it, the
	 * negotiation when one follows the tag. */
	if (t->msg_out[p] >= MSG_SIMPLE_Q_TAG && t->msg_out[p] <= MSG_ORDERED_Q_TAG &&
	    t->t_msgout.count > (uint32_t)p + 2 && t->msg_out[p + 2] == MSG_EXTENDED)
		p += 2;
	int msg = t->msg_out[p];

	if (msg == MSG_MESSAGE_REJECT) {
		scsipi_printaddr(cmd->cmd_c.xs->xs_periph);
		printf("our reject message was rejected\n");
		return 1;
	}
	if (msg == MSG_EXTENDED && t->msg_out[p + 2] == MSG_EXT_WDTR) {
		tgt->flags &= ~TARF_ISWIDE;
		if (tgt->flags & TARF_SYNC) {
			tgt->status = TARST_SYNC_NEG;
			siop_sdtr_msg(&cmd->cmd_c, 0, sc->sc_c.st_minsync, sc->sc_c.maxoff);
			send_msgout(sc, cmd);
			return 0;
		}
		tgt->status = TARST_OK;
		siop_update_xfer_mode(&sc->sc_c, target);
	} else if (msg == MSG_EXTENDED && t->msg_out[p + 2] == MSG_EXT_SDTR) {
		tgt->status = TARST_OK;
		tgt->period = tgt->offset = 0;
		siop_update_xfer_mode(&sc->sc_c, target);
	} else if (msg >= MSG_SIMPLE_Q_TAG && msg <= MSG_ORDERED_Q_TAG) {
		if (siop_handle_qtag_reject(cmd) == -1)
			return 1;
	} else if (msg == MSG_EXTENDED) {
		scsipi_printaddr(cmd->cmd_c.xs->xs_periph);
		printf("scsi message reject, extended message sent was 0x%x\n", t->msg_out[p + 2]);
	} else {
		scsipi_printaddr(cmd->cmd_c.xs->xs_periph);
		printf("scsi message reject, message sent was 0x%x\n", msg);
	}
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	restart(sc, siop_script_selected);
	return 0;
}

/* The extended message's data is in: answer it. */
static void
handle_extmsg_data(struct siop_softc *sc, struct siop_cmd *cmd)
{
	struct siop_common_xfer *t = &cmd->xfer->siop_tables;
	int r;

	if (t->msg_in[0] == MSG_IGN_WIDE_RESIDUE) {
		if (t->msg_in[3] != 1)
			printf("MSG_IGN_WIDE_RESIDUE: bad len %d\n", t->msg_in[3]);
		r = siop_iwr(&cmd->cmd_c);
		if (r == SIOP_NEG_MSGOUT)
			send_msgout(sc, cmd);
		else if (r == SIOP_NEG_ACK)
			restart(sc, siop_script_selected);
		else
			panic("invalid retval from siop_iwr()");
		return;
	}
	/* A length other than the message's own would read bytes that never came. */
	if ((t->msg_in[2] == MSG_EXT_WDTR && t->msg_in[1] == MSG_EXT_WDTR_LEN) ||
	    (t->msg_in[2] == MSG_EXT_SDTR && t->msg_in[1] == MSG_EXT_SDTR_LEN)) {
		if (t->msg_in[2] == MSG_EXT_WDTR)
			r = siop_wdtr_neg(&cmd->cmd_c);
		else
			r = siop_sdtr_neg(&cmd->cmd_c);
		siop_update_scntl3(sc, cmd->cmd_c.siop_target);
		if (r == SIOP_NEG_MSGOUT)
			send_msgout(sc, cmd);
		else if (r == SIOP_NEG_ACK)
			restart(sc, siop_script_selected);
		else
			panic("invalid retval from siop_wdtr_neg()");
		return;
	}
	/* Anything else, a parallel-protocol request included, is refused. */
	queue_reject(cmd);
	send_msgout(sc, cmd);
}

/* Finish a command: complete it towards the mid layer and set the script going again. */
static int
finish(struct siop_softc *sc, struct siop_cmd *cmd, bool seltimeout)
{
	struct scsipi_xfer *xs = cmd->cmd_c.xs;
	struct siop_common_target *tgt = cmd->cmd_c.siop_target;
	int target = xs->xs_periph->periph_target, lun = xs->xs_periph->periph_lun;
	uint32_t status = cmd->xfer->siop_tables.status;

	xs->xs_scsi_status = (uint8_t)status;
	/* A good completion lets the next command start while this one is handed back. */
	if (status == SCSI_OK)
		restart(sc, siop_script_sched);
	struct siop_lun *l = siop_cmd_lun(cmd);
	if (cmd->cmd_c.tag >= 0 && cmd->cmd_c.tag < SIOP_NTAG && l->siop_tag[cmd->cmd_c.tag].active == cmd)
		siop_tag_free(sc, l, cmd->cmd_c.tag);
	siop_scsicmd_end(cmd);
	/* An absent target seen while probing gives its switch entries back. */
	if (seltimeout && tgt->status == TARST_PROBING)
		siop_del_dev(sc, target, lun);
	if (status != SCSI_OK)
		restart(sc, siop_script_sched);
	if (sc->sc_flags & SCF_CHAN_NOSLOT) {
		sc->sc_flags &= ~SCF_CHAN_NOSLOT;
		scsipi_channel_thaw(&sc->sc_c.sc_chan, 1);
	}
	return 1;
}

/* A reselection the lun switch could not place: look the command up by target, LUN, tag. */
static void
lun_reselect(struct siop_softc *sc)
{
	const char *name = sc->sc_c.sc_dev.dv_xname;
	siop_stat_intr_lunresel++;
	int target = siop_rd1(&sc->sc_c, SIOP_SCRATCHA) & 0x0f;
	int lun = siop_rd1(&sc->sc_c, SIOP_SCRATCHA + 1);
	int tag = siop_rd1(&sc->sc_c, SIOP_SCRATCHA + 2);
	struct siop_target *t = (struct siop_target *)sc->sc_c.targets[target];
	if (t == nullptr) {
		printf("%s: reselect with invalid target %d\n", name, target);
		siop_resetbus(&sc->sc_c);
		return;
	}
	struct siop_lun *l = lun < SIOP_NLUN ? t->siop_lun[lun] : nullptr;
	if (l == nullptr) {
		printf("%s: target %d reselect with invalid lun %d\n", name, target, lun);
		siop_resetbus(&sc->sc_c);
		return;
	}
	struct siop_cmd *cmd = tag < SIOP_NTAG ? l->siop_tag[tag].active : nullptr;
	if (cmd == nullptr) {
		printf("%s: target %d lun %d tag %d reselect without command\n", name, target, lun, tag);
		siop_resetbus(&sc->sc_c);
		return;
	}
	siop_wr4(&sc->sc_c, SIOP_DSP, (uint32_t)cmd->dsa + SIOP_DSA_RESELECT);
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

int
siop_intr(void *v)
{
	struct siop_softc *sc = (struct siop_softc *)v;
	const char *name = sc->sc_c.sc_dev.dv_xname;
	uint32_t script = (uint32_t)sc->sc_c.sc_scriptaddr;
	bool need_reset = false;
	uint8_t dstat = 0;

	uint8_t istat = siop_rd1(&sc->sc_c, SIOP_ISTAT);
	if (!(istat & (ISTAT_DIP | ISTAT_SIP | ISTAT_INTF)))
		return 0;
	siop_stat_intr++;
	if (istat & ISTAT_INTF) {
		printf("INTRF\n");
		siop_wr1(&sc->sc_c, SIOP_ISTAT, ISTAT_INTF);
	}
	if ((istat & (ISTAT_DIP | ISTAT_SIP | ISTAT_ABRT)) == (ISTAT_DIP | ISTAT_ABRT))
		siop_wr1(&sc->sc_c, SIOP_ISTAT, 0);	/* the abort is taken */

	/* The command the chip was working on. */
	uint32_t dsa = siop_rd4(&sc->sc_c, SIOP_DSA);
	struct siop_cmd *found = cmd_for_dsa(sc, dsa);
	struct siop_cmd *cmd = nullptr;
	if (found != nullptr) {
		siop_table_sync(found, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		if (found->cmd_c.status != CMDST_ACTIVE || found->cmd_c.xs == nullptr) {
			printf("siop_cmd (lun %d) for DSA 0x%x not active (%d)\n",
			    found->cmd_c.xs ? found->cmd_c.xs->xs_periph->periph_lun : -1, dsa, found->cmd_c.status);
		} else {
			cmd = found;
			struct siop_lun *l = siop_cmd_lun(cmd);
			int tag = cmd->cmd_c.tag;
			if (tag < 0 || tag >= SIOP_NTAG || l->siop_tag[tag].active != cmd)
				printf("siop_cmd (lun %d tag %d) not in siop_lun active (%p != %p)\n",
				    cmd->cmd_c.xs->xs_periph->periph_lun, tag, (void *)cmd,
				    (tag >= 0 && tag < SIOP_NTAG) ? (void *)l->siop_tag[tag].active : nullptr);
		}
	}

	if (istat & ISTAT_DIP) {
		dstat = siop_rd1(&sc->sc_c, SIOP_DSTAT);
		if (dstat & DSTAT_ABRT) {
			/* The script was aborted on purpose (the bus-reset ioctl). */
			if (!(dstat & DSTAT_DFE))
				siop_clearfifo(&sc->sc_c);
			siop_resetbus(&sc->sc_c);
			return 1;
		}
		if (dstat & DSTAT_SSI) {
			printf("single step dsp 0x%08x dsa 0x08%x\n", siop_rd4(&sc->sc_c, SIOP_DSP) - script, dsa);
			if ((dstat & ~(DSTAT_DFE | DSTAT_SSI)) || (istat & ISTAT_SIP))
				return 1;
			siop_wr1(&sc->sc_c, SIOP_DCNTL, siop_rd1(&sc->sc_c, SIOP_DCNTL) | DCNTL_STD);
			return 1;
		}
		if (dstat & ~(DSTAT_SIR | DSTAT_SSI | DSTAT_DFE)) {
			printf("DMA IRQ:");
			if (dstat & DSTAT_IID)
				printf(" Illegal instruction");
			if (dstat & DSTAT_BF)
				printf(" bus fault");
			if (dstat & DSTAT_MDPE)
				printf(" parity");
			if (dstat & DSTAT_DFE)
				printf(" DMA fifo empty");
			else
				siop_clearfifo(&sc->sc_c);
			printf(", DSP=0x%x DSA=0x%x: ", siop_rd4(&sc->sc_c, SIOP_DSP) - script, dsa);
			if (cmd != nullptr)
				printf("last msg_in=0x%x status=0x%x\n", cmd->xfer->siop_tables.msg_in[0],
				    cmd->xfer->siop_tables.status);
			else
				printf("%s: current DSA invalid\n", name);
			need_reset = true;
		}
	}

	if (istat & ISTAT_SIP) {
		if (istat & ISTAT_DIP)
			delay(10);
		uint16_t sist = bus_space_read_2(sc->sc_c.sc_rt, sc->sc_c.sc_rh, SIOP_SIST0);
		uint8_t sstat1 = siop_rd1(&sc->sc_c, SIOP_SSTAT1);
		if (sist & SIST_RST) {
			siop_handle_reset(sc);
			return 1;
		}
		if (sist & SIST_SGE) {
			print_cmd_addr(sc, cmd);
			printf("scsi gross error\n");
			siop_resetbus(&sc->sc_c);
			return 1;
		}
		if ((sist & SIST_MA) && !need_reset) {
			if (cmd != nullptr) {
				uint8_t ds = siop_rd1(&sc->sc_c, SIOP_DSTAT);
				/* The data loop leaves DSA on a descriptor: back to the table. */
				siop_wr4(&sc->sc_c, SIOP_DSA, (uint32_t)cmd->dsa);
				uint8_t a0 = siop_rd1(&sc->sc_c, SIOP_SCRATCHA);
				int phase = sstat1 & 0x07;
				if (phase == 3 || phase == 7) {
					if (phase == 3)
						siop_stat_intr_shortxfer++;
					else
						siop_stat_intr_xferdisc++;
					if (a0 & SCRATCHA_DATA)
						siop_ma(&cmd->cmd_c);
					else if (!(ds & DSTAT_DFE))
						siop_clearfifo(&sc->sc_c);
					siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
					if (phase == 3) {
						restart(sc, siop_script_status);
					} else {
						/* Should the data phase come back without a
						 * disconnect, the script asks where to go on. */
						if (a0 & SCRATCHA_DATA)
							a0 |= SCRATCHA_CUT;
						siop_wr1(&sc->sc_c, SIOP_SCRATCHA, a0 & ~SCRATCHA_DATA);
						restart(sc, siop_script_msgin);
					}
					return 1;
				}
				printf("%s: unexpected phase mismatch %d\n", name, phase);
			} else {
				printf("%s: phase mismatch without command\n", name);
			}
			need_reset = true;
		}
		if (sist & SIST_PAR) {
			print_cmd_addr(sc, cmd);
			printf("parity error\n");
			siop_resetbus(&sc->sc_c);
			return 1;
		}
		if ((sist & SIST_STO) && !need_reset) {
			if (cmd != nullptr) {
				cmd->cmd_c.status = CMDST_DONE;
				cmd->cmd_c.xs->xs_error = XS_SELTIMEOUT;
				return finish(sc, cmd, true);
			}
			printf("%s: selection timeout without command\n", name);
			need_reset = true;
		}
		if (sist & SIST_UDC) {
			if (cmd != nullptr) {
				cmd->xfer->siop_tables.status = SCSI_CHECK;
				return finish(sc, cmd, false);
			}
			printf("%s: unexpected disconnect without command\n", name);
			siop_resetbus(&sc->sc_c);
			return 1;
		}
		if (sist != SIST_SBMC) {
			printf("%s: unhandled scsi interrupt, sist=0x%x sstat1=0x%x DSA=0x%x DSP=0x%x\n", name, sist,
			    sstat1, dsa, siop_rd4(&sc->sc_c, SIOP_DSP) - script);
			if (cmd != nullptr) {
				cmd->cmd_c.status = CMDST_DONE;
				cmd->cmd_c.xs->xs_error = XS_SELTIMEOUT;
				return finish(sc, cmd, false);
			}
			siop_resetbus(&sc->sc_c);
			return 1;
		}
		if (siop_modechange(&sc->sc_c) == 0 || need_reset) {
			siop_resetbus(&sc->sc_c);
			return 1;
		}
		if (!((istat & ISTAT_DIP) && (dstat & DSTAT_SIR))) {
			/* Run the instruction the mode change interrupted again. */
			siop_wr4(&sc->sc_c, SIOP_DSP, siop_rd4(&sc->sc_c, SIOP_DSP) - 8);
			return 1;
		}
	}

	if (need_reset) {
		siop_resetbus(&sc->sc_c);
		return 1;
	}
	if (!(istat & ISTAT_DIP))
		return 1;
	if (!(dstat & DSTAT_SIR))
		panic("siop_intr: I shouldn't be there !");

	/* A script interrupt. */
	uint32_t irqcode = siop_rd4(&sc->sc_c, SIOP_DSPS);
	if (!(irqcode & 0x80)) {
		if (found == nullptr) {
			printf("%s: script interrupt (0x%x) with invalid DSA !!!\n", name, irqcode);
			siop_resetbus(&sc->sc_c);
			return 1;
		}
		if (cmd == nullptr)
			printf("%s: command with invalid status (IRQ code 0x%x current status %d) !\n", name, irqcode,
			    found->cmd_c.status);
	}
	struct siop_common_xfer *t = found ? &found->xfer->siop_tables : nullptr;
	switch (irqcode) {
	case 0xff00:	/* command done */
		siop_stat_intr_done++;
		if (cmd == nullptr) {
			printf("%s: done without command, DSA=0x%lx\n", name, (unsigned long)found->dsa);
			found->cmd_c.status = CMDST_FREE;
			restart(sc, siop_script_sched);
			return 1;
		} else {
			int offset = siop_rd1(&sc->sc_c, SIOP_SCRATCHA + 1);
			/* No data on this connection: what the last one moved counts. */
			if (offset == 0 && !(cmd->cmd_c.flags & CMDFL_RESID) && cmd->saved_offset != -1) {
				offset = cmd->saved_offset;
				if (cmd->saved_resid >= 0) {
					cmd->cmd_c.resid = (uint32_t)cmd->saved_resid;
					cmd->cmd_c.flags |= CMDFL_RESID;
				}
			}
			if (offset > SIOP_NSG)
				offset = SIOP_NSG;
			siop_update_resid(&cmd->cmd_c, offset);
			cmd->cmd_c.status = CMDST_DONE;
			return finish(sc, cmd, false);
		}
	case 0xff01: {	/* a message the script does not handle itself */
		uint8_t msg = siop_rd1(&sc->sc_c, SIOP_SFBR);
		if (cmd == nullptr) {
			/* Without a transfer there is nothing to negotiate: refuse it. */
			queue_reject(found);
			send_msgout(sc, found);
			return 1;
		}
		if (msg == MSG_MESSAGE_REJECT) {
			if (handle_msg_reject(sc, cmd))
				siop_resetbus(&sc->sc_c);
			return 1;
		}
		if (msg == MSG_IGN_WIDE_RESIDUE) {
			t->t_extmsgdata.count = 1;
			siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			restart(sc, siop_script_extdata);
			return 1;
		}
		scsipi_printaddr(cmd->cmd_c.xs->xs_periph);
		printf("unhandled message 0x%x\n", msg);
		queue_reject(cmd);
		send_msgout(sc, cmd);
		return 1;
	}
	case 0xff02: {	/* an extended message: its length is in */
		int len = t->msg_in[1];
		/* Its data goes after the three header bytes of the 16-byte buffer: refuse
		 * what would not fit (and 0, which means 256) before a byte of it is read. */
		if (len == 0 || len > SIOP_EXTMSG_MAX) {
			printf("%s: extended message too big (%d)\n", name, len);
			queue_reject(found);
			send_msgout(sc, found);
			return 1;
		}
		t->t_extmsgdata.count = (uint32_t)len - 1;
		siop_table_sync(found, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		restart(sc, siop_script_extdata);
		return 1;
	}
	case 0xff03:	/* the extended message's data */
		if (cmd == nullptr) {
			queue_reject(found);
			send_msgout(sc, found);
			return 1;
		}
		handle_extmsg_data(sc, cmd);
		return 1;
	case 0xff04:	/* save data pointer, then disconnect */
		siop_stat_intr_sdp++;
		if (cmd != nullptr) {
			siop_sdp(&cmd->cmd_c, siop_rd1(&sc->sc_c, SIOP_SCRATCHA + 1));
			cmd->saved_offset = -1;
			cmd->saved_resid = -1;
			cmd->dp_moved = false;
			siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		}
		restart(sc, siop_script_sched);
		return 1;
	case 0xff05:	/* disconnect without saving: keep the descriptor reached */
		siop_stat_intr_saveoffset++;
		if (cmd != nullptr) {
			cmd->saved_offset = siop_rd1(&sc->sc_c, SIOP_SCRATCHA + 1);
			if (cmd->dp_moved) {
				restore_saved_pointer(cmd);
			} else {
				cmd->saved_resid = (cmd->cmd_c.flags & CMDFL_RESID) ? (int32_t)cmd->cmd_c.resid : -1;
			}
			/* A cut move's residual belongs to this connection: the next one
			 * starts from the saved pointer again. */
			cmd->cmd_c.flags &= ~CMDFL_RESID;
		}
		restart(sc, siop_script_sched);
		return 1;
	case 0xff06:	/* a data phase taken up again on the same connection */
		if (cmd != nullptr)
			move_to_current_pointer(sc, cmd);
		siop_wr1(&sc->sc_c, SIOP_SCRATCHA, 0);
		siop_wr1(&sc->sc_c, SIOP_SCRATCHA + 1, 0);
		/* On into the data phase, from the table's first descriptor. */
		siop_wr4(&sc->sc_c, SIOP_DSP, siop_rd4(&sc->sc_c, SIOP_DSP));
		return 1;
	case 0xff80:
		printf("%s: reselect with invalid target\n", name);
		siop_resetbus(&sc->sc_c);
		return 1;
	case 0xff81:
		lun_reselect(sc);
		return 1;
	case 0xff82:
		printf("%s: reselect with invalid tag\n", name);
		siop_resetbus(&sc->sc_c);
		return 1;
	case 0xff83:
		printf("reselect failed\n");
		restart(sc, siop_script_sched);
		return 1;
	case 0xffff:
		break;
	default:
		printf("unknown irqcode %x\n", irqcode);
		break;
	}
	/* A script error. */
	printf("error, DSP=0x%x\n", siop_rd4(&sc->sc_c, SIOP_DSP) - script);
	if (cmd != nullptr) {
		cmd->cmd_c.status = CMDST_DONE;
		cmd->cmd_c.xs->xs_error = XS_SELTIMEOUT;
		return finish(sc, cmd, false);
	}
	siop_resetbus(&sc->sc_c);
	return 1;
}

void
siop_printstats(void)
{
	printf("siop_stat_intr %d\n", siop_stat_intr);
	printf("siop_stat_intr_shortxfer %d\n", siop_stat_intr_shortxfer);
	printf("siop_stat_intr_xferdisc %d\n", siop_stat_intr_xferdisc);
	printf("siop_stat_intr_sdp %d\n", siop_stat_intr_sdp);
	printf("siop_stat_intr_saveoffset %d\n", siop_stat_intr_saveoffset);
	printf("siop_stat_intr_done %d\n", siop_stat_intr_done);
	printf("siop_stat_intr_lunresel %d\n", siop_stat_intr_lunresel);
	printf("siop_stat_intr_qfull %d\n", siop_stat_intr_qfull);
}

KERNEL_END
