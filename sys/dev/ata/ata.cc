// The ATA bus layer's channel queue: transfer records, queueing and starting commands,
// channel resets (handed to the channel thread from interrupt level), removing a
// departing drive's commands, idling the queue and counting the controller's users.
//
// Everything here runs at splbio; only callers that pass a wait flag, and the channel
// thread, sleep.
#include "dev/ata/atavar.h"
#include "kern/pool.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Transfers wait on a linked queue until atastart makes the first one the active transfer and
// calls its c_start; a queue has one active transfer at a time. ata_exec_xfer appends and tries to
// start, and whoever finishes a transfer clears active_xfer and calls atastart again, or the rest
// of the queue stalls. queue_freeze is a counter, and nothing starts while it is above zero.
// Channels may share a queue, so code that acts on one drive compares both channel and drive
// number.
KERNEL_BEGIN

POOL_INIT(ata_xfer_pool, sizeof(struct ata_xfer), 0, 0, 0, "ataspl", nullptr);

namespace {

constexpr int DEBUG_XFERS = 0x40;
constexpr int PRIBIO = 16;

// c_prev holds the address of the pointer that leads to this record, either queue_first or the
// previous record's c_next, so the head needs no special case.
void
queue_insert_tail(struct ata_xfer_queue *q, struct ata_xfer *xfer)
{
	xfer->c_next = nullptr;
	xfer->c_prev = q->queue_last;
	*q->queue_last = xfer;
	q->queue_last = &xfer->c_next;
}

// The tail pointer moves back when the last record leaves, or the next insertion would write
// through a record already gone. xfer must be on q, because c_prev is followed unchecked.
void
queue_remove(struct ata_xfer_queue *q, struct ata_xfer *xfer)
{
	if (xfer->c_next != nullptr)
		xfer->c_next->c_prev = xfer->c_prev;
	else
		q->queue_last = xfer->c_prev;
	*xfer->c_prev = xfer->c_next;
	xfer->c_next = nullptr;
	xfer->c_prev = nullptr;
}

// Forgets whatever is queued or active without completing or freeing it, and drops all freezes.
void
queue_init(struct ata_xfer_queue *q)
{
	q->queue_first = nullptr;
	q->queue_last = &q->queue_first;
	q->queue_freeze = 0;
	q->active_xfer = nullptr;
	q->queue_flags = 0;
}

} // namespace

void
ata_queue_reset(struct ata_xfer_queue *q)
{
	queue_init(q);
}

// Clearing the record matters because pool memory can carry the flags and links of its last use.
// Callers that pass ATAXF_NOSLEEP must be ready for null.
struct ata_xfer *
ata_get_xfer(int flags)
{
	SplGuard s(splbio());
	auto *xfer = static_cast<struct ata_xfer *>(pool_get(&ata_xfer_pool,
	    (flags & ATAXF_NOSLEEP) ? PR_NOSLEEP : PR_MAYSLEEP));
	if (xfer != nullptr)
		memset(xfer, 0, sizeof(*xfer));
	return xfer;
}

void
ata_free_xfer(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct ata_controller *atac = chp->ch_atac;
	SplGuard s(splbio());
	// The release takes two calls here: this one marks and wakes, and ata_exec_xfer calls again
	// with C_WAITACT cleared to do the real one.
	if (xfer->c_flags & C_WAITACT) {
		/* The issuer still sleeps in ata_exec_xfer: it frees the record. */
		xfer->c_flags |= C_FREE;
		wakeup(xfer);
		return;
	}
	if (atac->atac_free_hw != nullptr)
		(*atac->atac_free_hw)(chp);
	pool_put(&ata_xfer_pool, xfer);
}

void
ata_exec_xfer(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct ata_xfer_queue *q = chp->ch_queue;
	if (atadebug_mask & DEBUG_XFERS)
		printf("ata_exec_xfer %p channel %d drive %d\n", xfer, chp->ch_channel,
		    xfer->c_drive);

	queue_insert_tail(q, xfer);
	xfer->c_chp = chp;
	if (atadebug_mask & DEBUG_XFERS)
		printf("atastart from ata_exec_xfer, flags 0x%x\n", chp->ch_flags);

	// A polled transfer that may sleep waits until it heads the queue and nothing is active.
	if ((xfer->c_flags & (C_POLL | C_WAIT)) == (C_POLL | C_WAIT)) {
		/* Found again after every sleep: the queue may have moved on meanwhile. */
		while (chp->ch_queue->active_xfer != nullptr ||
		    chp->ch_queue->queue_first != xfer) {
			xfer->c_flags |= C_WAITACT;
			tsleep(xfer, PRIBIO, "ataact", 0);
			xfer->c_flags &= ~C_WAITACT;
			if (xfer->c_flags & C_FREE) {
				ata_free_xfer(chp, xfer);
				return;
			}
		}
	}
	atastart(chp);
}

void
atastart(struct ata_channel *chp)
{
	struct ata_xfer *xfer = chp->ch_queue->queue_first;
	if (xfer == nullptr)
		return;
	/* A shared queue may hand over a transfer of another channel. */
	chp = xfer->c_chp;
	struct ata_xfer_queue *q = chp->ch_queue;
	struct ata_controller *atac = chp->ch_atac;

	if (q->active_xfer != nullptr)
		return;
	if (q->queue_freeze > 0) {
		if (q->queue_flags & QF_IDLE_WAIT) {
			q->queue_flags &= ~QF_IDLE_WAIT;
			wakeup(&q->queue_flags);
		}
		return;
	}
	// The woken issuer clears C_WAITACT and calls atastart itself, so the transfer starts in the
	// issuer's context.
	if (xfer->c_flags & C_WAITACT) {
		if (atadebug_mask & DEBUG_XFERS)
			printf("atastart: xfer %p channel %d drive %d wait active\n", xfer,
			    chp->ch_channel, xfer->c_drive);
		wakeup(xfer);
		return;
	}
	if (chp->ch_flags & ATACH_IRQ_WAIT)
		panic("atastart: channel waiting for irq");
	if (atac->atac_claim_hw != nullptr && !(*atac->atac_claim_hw)(chp, 0))
		return;

	if (atadebug_mask & DEBUG_XFERS)
		printf("atastart: xfer %p channel %d drive %d\n", xfer, chp->ch_channel,
		    xfer->c_drive);
	struct ata_drive_datas *drvp = &chp->ch_drive[xfer->c_drive];
	// State 0 is RESET to the disk code, which then sets the drive up again before its next
	// command.
	if (drvp->drive_flags & DRIVE_RESET) {
		drvp->drive_flags &= ~DRIVE_RESET;
		drvp->state = 0;
	}
	// Both steps come before c_start, since a polled transfer can finish inside that call and
	// enter atastart again.
	q->active_xfer = xfer;
	queue_remove(q, xfer);

	if (atac->atac_cap & ATAC_CAP_NOIRQ)
		KASSERT(xfer->c_flags & C_POLL);

	(*xfer->c_start)(chp, xfer);
}

void
ata_reset_channel(struct ata_channel *chp, int flags)
{
	struct ata_xfer_queue *q = chp->ch_queue;
	q->queue_freeze++;

	if ((flags & (AT_RST_WAIT | AT_RST_POLL)) == 0) {
		/* Interrupt level cannot wait out a reset: the channel thread does it. */
		if (chp->ch_flags & ATACH_TH_RESET) {
			// The reset already scheduled holds its own freeze, so the one just taken is given
			// back.
			q->queue_freeze--;
			return;
		}
		chp->ch_flags |= ATACH_TH_RESET;
		chp->ch_reset_flags = flags & (AT_RST_EMERG | AT_RST_NOCMD);
		wakeup(&chp->ch_thread);
		return;
	}

	(*chp->ch_atac->atac_bustype_ata->ata_reset_channel)(chp, flags);
	for (int drive = 0; drive < chp->ch_ndrive; drive++)
		chp->ch_drive[drive].state = 0;
	chp->ch_flags &= ~ATACH_TH_RESET;

	if ((flags & AT_RST_EMERG) == 0) {
		q->queue_freeze--;
		atastart(chp);
	} else {
		/* What was queued is dropped so that the dump's polled commands can run. */
		queue_init(q);
	}
}

void
ata_kill_pending(struct ata_drive_datas *drvp)
{
	struct ata_channel *chp = drvp->chnl_softc;
	struct ata_xfer_queue *q = chp->ch_queue;
	SplGuard s(splbio());

	// The next pointer is read first because the kill handler gives the record up.
	for (struct ata_xfer *xfer = q->queue_first, *next; xfer != nullptr; xfer = next) {
		next = xfer->c_next;
		if (xfer->c_chp != chp || xfer->c_drive != drvp->drive)
			continue;
		queue_remove(q, xfer);
		(*xfer->c_kill_xfer)(chp, xfer, KILL_GONE);
	}
	// An active command is left to finish: wdc_ata_bio_done sees DRIVE_WAITDRAIN, fails the
	// request with ERR_NODEV and wakes this address.
	while (q->active_xfer != nullptr && q->active_xfer->c_chp == chp &&
	    q->active_xfer->c_drive == drvp->drive) {
		drvp->drive_flags |= DRIVE_WAITDRAIN;
		tsleep(&q->active_xfer, PRIBIO, "atdrn", 0);
	}
}

// Returns with the queue still frozen, so the caller has to lower queue_freeze before commands run
// again.
void
ata_queue_idle(struct ata_xfer_queue *q)
{
	SplGuard s(splbio());
	q->queue_freeze++;
	while (q->active_xfer != nullptr) {
		q->queue_flags |= QF_IDLE_WAIT;
		tsleep(&q->queue_flags, PRIBIO, "qidl", 0);
	}
}

int
ata_addref(struct ata_channel *chp)
{
	struct ata_controller *atac = chp->ch_atac;
	struct scsipi_adapter *adapt = &atac->atac_atapi_adapter._generic;
	SplGuard s(splbio());
	if (adapt->adapt_refcnt++ == 0 && adapt->adapt_enable != nullptr) {
		int error = (*adapt->adapt_enable)(&atac->atac_dev, 1);
		if (error != 0) {
			// Taking the count back lets the next caller try to enable the controller again.
			adapt->adapt_refcnt--;
			return error;
		}
	}
	return 0;
}

void
ata_delref(struct ata_channel *chp)
{
	struct ata_controller *atac = chp->ch_atac;
	struct scsipi_adapter *adapt = &atac->atac_atapi_adapter._generic;
	SplGuard s(splbio());
	if (adapt->adapt_refcnt == 1 && adapt->adapt_enable != nullptr)
		(void)(*adapt->adapt_enable)(&atac->atac_dev, 0);
	adapt->adapt_refcnt--;
}

const char *
sata_speed(uint32_t sstatus)
{
	static const char *const names[16] = {
		"no negotiated speed", "1.5Gb/s", "3.0GB/s", "<unknown 3>", "<unknown 4>",
		"<unknown 5>", "<unknown 6>", "<unknown 7>", "<unknown 8>", "<unknown 9>",
		"<unknown 10>", "<unknown 11>", "<unknown 12>", "<unknown 13>", "<unknown 14>",
		"<unknown 15>",
	};
	// Bits 4 to 7 select the name: 0x113 gives 1, hence "1.5Gb/s".
	return names[(sstatus >> 4) & 0xf];
}

KERNEL_END
