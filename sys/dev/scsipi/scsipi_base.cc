// The mid layer's machinery: the peripheral table, transfer allocation and release, tags,
// freeze counts, adapter references, and the life of a transfer from execution through
// the queue, the adapter and completion (retries, REQUEST SENSE, the completion thread
// and the adapter's asynchronous events). Uniprocessor: all shared state is changed at
// splbio; sleeps are at PRIBIO without a time-out.
#include "dev/scsipi/scsipiconf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"

// A transfer starts in scsipi_get_xs, which claims a slot on the peripheral, and passes through
// scsipi_enqueue and scsipi_run_queue to the adapter. The adapter reports to scsipi_done, which
// returns what sending took and freezes the peripheral on an error; scsipi_complete then requeues
// or finishes the transfer and undoes that freeze. Synchronous transfers complete in the waiting
// LWP and are freed by scsipi_execute_xs. Asynchronous ones complete inside scsipi_done on success
// or in the channel's thread on error, and scsipi_complete frees them. Freeze counts and openings
// must balance on these paths, or the queue stalls.
KERNEL_BEGIN

struct pool scsipi_xfer_pool;
// The channels share one pool, which the first scsipi_channel_init builds.
bool scsipi_xfer_pool_ready;

namespace {

inline bool
is_urgent(const struct scsipi_xfer *xs)
{
	return (xs->xs_control & XS_CTL_URGENT) != 0;
}

/* Opening accounting: per channel with SCSIPI_CHAN_OPENINGS, else per adapter. */
bool
scsipi_get_resource(struct scsipi_channel *chan)
{
	struct scsipi_adapter *adapt = chan->chan_adapter;

	// The choice of counter must match scsipi_put_resource, or an opening taken from one count
	// would return to the other.
	if (chan->chan_flags & SCSIPI_CHAN_OPENINGS) {
		if (chan->chan_openings > 0) {
			chan->chan_openings--;
			return true;
		}
		return false;
	}
	if (adapt->adapt_openings > 0) {
		adapt->adapt_openings--;
		return true;
	}
	return false;
}

void
scsipi_put_resource(struct scsipi_channel *chan)
{
	if (chan->chan_flags & SCSIPI_CHAN_OPENINGS)
		chan->chan_openings++;
	else
		chan->chan_adapter->adapt_openings++;
}

/* Called at splbio. The lowest free tag, word by word. */
int
scsipi_get_tag(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;

	for (int word = 0; word < PERIPH_NTAGWORDS; word++) {
		// A set bit is a free tag. If word 0 holds 0xfffffff8, tags 0-2 are out, the lowest set
		// bit is 3, and the word becomes 0xfffffff0.
		uint32_t bits = periph->periph_freetags[word];
		if (bits == 0)
			continue;
		int bit = __builtin_ctz(bits);
		periph->periph_freetags[word] &= ~(1u << bit);
		int tag = word * 32 + bit;
		// scsipi_run_queue sends while periph_sent is below periph_openings, so the lowest free
		// tag should lie below the openings too; the warning shows that tags and counts disagree.
		if (tag >= periph->periph_openings) {
			scsipi_printaddr(periph);
			printf("WARNING: tag %d greater than available openings %d\n", tag,
			    periph->periph_openings);
		}
		xs->xs_tag_id = (uint8_t)tag;
		return tag;
	}
	scsipi_printaddr(periph);
	printf("no free tags\n");
	panic("scsipi_get_tag");
}

void
scsipi_put_tag(struct scsipi_xfer *xs)
{
	int tag = xs->xs_tag_id;
	// Tag 37, for instance, is bit 5 of word 1.
	xs->xs_periph->periph_freetags[tag / 32] |= 1u << (tag % 32);
}

/* The calling LWP's kernel stack stays resident while a device moves data on it. */
void
hold_curlwp(void)
{
	// Holds nest through l_holdcnt: the first one brings a swapped-out LWP back in, and each needs
	// its own unhold_curlwp from the same LWP.
	struct lwp *l = curlwp;
	if (l != nullptr && l->l_holdcnt++ == 0 && (l->l_flag & L_INMEM) == 0)
		uvm_swapin(l);
}

void
unhold_curlwp(void)
{
	if (curlwp != nullptr)
		curlwp->l_holdcnt--;
}

/*
 * A REQUEST SENSE unlinked from the queue by a bus reset before the adapter saw it: it
 * ends as if the adapter had failed it, so its waiter (or the thread) completes it and
 * the freeze counts stay balanced.
 */
void
scsipi_done_unsent(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	struct scsipi_channel *chan = periph->periph_channel;

	// No opening, periph_sent or tag is given back, unlike in scsipi_done, because
	// scsipi_run_queue never took them for this transfer.
	xs->xs_error = XS_RESET;
	xs->xs_status = xs->xs_status | XS_STS_DONE;
	// The count scsipi_done would use: 1 for the error and 1 for the flag, so a REQUEST SENSE
	// freezes twice. Its own completion undoes one, that of the checked transfer the other.
	int freezecnt = 1 + ((xs->xs_control & XS_CTL_FREEZE_PERIPH) ? 1 : 0);
	scsipi_periph_freeze(periph, freezecnt);
	if (xs->xs_control & XS_CTL_ASYNC)
		tailq_insert_tail(&chan->chan_complete, xs, &scsipi_xfer::xs_chan_link);
	else
		wakeup(xs);
}

/* The REQUEST SENSE for a transfer that ended in CHECK CONDITION without sense. */
void
scsipi_request_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	// The checked transfer left the peripheral frozen once. XS_CTL_THAW_PERIPH lifts that when the
	// sense command is queued, so that it can run, and XS_CTL_FREEZE_PERIPH restores it at the
	// end, so that scsipi_complete can thaw for the checked transfer as usual. The count goes 1,
	// 0, 1, 0.
	uint32_t flags = XS_CTL_URGENT | XS_CTL_DATA_IN | XS_CTL_THAW_PERIPH |
	    XS_CTL_FREEZE_PERIPH | XS_CTL_REQSENSE;
	if (xs->xs_control & XS_CTL_POLL)
		flags |= XS_CTL_POLL | XS_CTL_NOSLEEP;

	// With this set, scsipi_get_xs gives an urgent slot to a REQSENSE transfer and no other, and
	// scsipi_run_queue holds back ordinary ones.
	periph->periph_flags |= PERIPH_SENSE;
	const uint8_t cmd[6] = {0x03, 0, 0, 0, sizeof(struct scsi_sense_data), 0};
	// Runs a whole nested transfer without retries and returns when it has ended. The data goes
	// straight into the checked transfer's sense area.
	int error = scsipi_command(periph, cmd, sizeof(cmd),
	    reinterpret_cast<uint8_t *>(&xs->xs_sense.scsi_sense), sizeof(struct scsi_sense_data),
	    0, 1000, nullptr, flags);
	periph->periph_flags &= ~PERIPH_SENSE;
	// From here a bus reset no longer marks the checked transfer through this pointer.
	periph->periph_xscheck = nullptr;
	switch (error) {
	case 0:
		xs->xs_error = XS_SENSE;
		break;
	// scsipi_map_result gives EINTR for a REQUEST SENSE that met a reset; the checked transfer
	// then takes the reset path and its retries.
	case EINTR:
		xs->xs_error = XS_RESET;
		break;
	case EIO:
		xs->xs_error = XS_DRIVER_STUFFUP;
		break;
	default:
		xs->xs_error = XS_DRIVER_STUFFUP;
		scsipi_printaddr(periph);
		printf("request sense failed with error %d\n", error);
		break;
	}
}

/* The error number of a finished transfer (completion step 4). */
int
scsipi_map_result(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	struct scsipi_channel *chan = periph->periph_channel;

	// ERESTART makes scsipi_complete queue the transfer again. Busy, time-out and reset results
	// use up xs_retries for that, while QUEUE FULL and XS_REQUEUE do not.
	switch (xs->xs_error) {
	case XS_NOERROR:
		return 0;
	case XS_SENSE:
	case XS_SHORTSENSE:
		return (*chan->chan_bustype->bustype_interpret_sense)(xs);
	case XS_DRIVER_STUFFUP:
		scsipi_printaddr(periph);
		printf("generic HBA error\n");
		return EIO;
	case XS_BUSY:
		if (xs->xs_scsi_status == SCSI_QUEUE_FULL) {
			struct scsipi_max_openings mo;
			// periph_active counts the refused transfer too, so the device coped with one fewer.
			// Openings 8 and active 6 give 5; with all 8 in use the limit falls to 7.
			if (periph->periph_active < periph->periph_openings)
				mo.mo_openings = periph->periph_active - 1;
			else
				mo.mo_openings = periph->periph_openings - 1;
			if (mo.mo_openings < 0) {
				scsipi_printaddr(periph);
				printf("QUEUE FULL resulted in < 0 openings\n");
				panic("scsipi_done");
			}
			// A lone refused command gives 1 - 1 = 0. With 0 openings scsipi_run_queue would never
			// pick this peripheral again, so 1 is kept.
			if (mo.mo_openings == 0) {
				scsipi_printaddr(periph);
				printf("QUEUE FULL resulted in 0 openings\n");
				mo.mo_openings = 1;
			}
			mo.mo_target = periph->periph_target;
			mo.mo_lun = periph->periph_lun;
			scsipi_async_event(chan, ASYNC_EVENT_MAX_OPENINGS, &mo);
			return ERESTART;
		}
		[[fallthrough]];
	case XS_RESOURCE_SHORTAGE:
		if (xs->xs_error == XS_RESOURCE_SHORTAGE) {
			scsipi_printaddr(periph);
			printf("adapter resource shortage\n");
		}
		if (xs->xs_retries <= 0)
			return EBUSY;
		xs->xs_retries--;
		// When polling, or before the thread is active, the second is spent right here. Otherwise
		// a callout lifts an extra freeze after hz ticks; if one is already pending, its freeze
		// covers this transfer too and no second count is added.
		if ((xs->xs_control & XS_CTL_POLL) || (chan->chan_flags & SCSIPI_CHAN_TACTIVE) == 0) {
			delay(1000000);
		} else if (!callout_pending(&periph->periph_callout)) {
			scsipi_periph_freeze(periph, 1);
			callout_reset(&periph->periph_callout, hz, scsipi_periph_timed_thaw, periph);
		}
		return ERESTART;
	case XS_SELTIMEOUT:
	case XS_TIMEOUT:
		if (scsipi_lookup_periph(chan, periph->periph_target, periph->periph_lun) != nullptr &&
		    xs->xs_retries > 0) {
			xs->xs_retries--;
			return ERESTART;
		}
		return EIO;
	case XS_RESET:
		if (xs->xs_control & XS_CTL_REQSENSE)
			return EINTR;
		if (xs->xs_retries > 0) {
			xs->xs_retries--;
			return ERESTART;
		}
		return EIO;
	case XS_REQUEUE:
		return ERESTART;
	default:
		scsipi_printaddr(periph);
		printf("invalid return code from adapter: %d\n", (int)xs->xs_error);
		return EIO;
	}
}

/* Execution step 4: the tag message for the transfer. */
void
scsipi_choose_tag(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;

	// Tagging waits for PERIPH_MODE_VALID, which a transfer-mode event sets. A REQUEST SENSE goes
	// untagged; type 0 makes scsipi_run_queue block the peripheral until the command returns.
	if ((periph->periph_flags & PERIPH_MODE_VALID) && (periph->periph_mode & PERIPH_CAP_TQING) &&
	    (xs->xs_control & XS_CTL_REQSENSE) == 0) {
		// A transfer that names no tag type is ordered, and an urgent one goes to the head of the
		// device's queue.
		if ((xs->xs_control & XS_CTL_TAGMASK) == 0)
			xs->xs_control |= is_urgent(xs) ? XS_CTL_HEAD_TAG : XS_CTL_ORDERED_TAG;
		switch (xs->xs_control & XS_CTL_TAGMASK) {
		case XS_CTL_SIMPLE_TAG:
			xs->xs_tag_type = MSG_SIMPLE_Q_TAG;
			break;
		case XS_CTL_HEAD_TAG:
			xs->xs_tag_type = MSG_HEAD_OF_Q_TAG;
			break;
		case XS_CTL_ORDERED_TAG:
			xs->xs_tag_type = MSG_ORDERED_Q_TAG;
			break;
		default:
			scsipi_printaddr(periph);
			printf("invalid tag mask 0x%08x\n", xs->xs_control & XS_CTL_TAGMASK);
			panic("scsipi_execute_xs");
		}
	} else {
		xs->xs_control &= ~XS_CTL_TAGMASK;
		xs->xs_tag_type = 0;
	}
}

} // namespace

unsigned int
scsipi_chan_periph_hash(uint64_t target, uint64_t lun)
{
	// A byte sum over both numbers: target 3, LUN 0 gives 5 + 3 = 8 before the modulus. Swapped
	// pairs such as 1,2 and 2,1 share a bucket, so scsipi_lookup_periph compares both fields.
	unsigned int sum = 5;
	for (int i = 0; i < 8; i++)
		sum += (unsigned int)((target >> (8 * i)) & 0xff) + (unsigned int)((lun >> (8 * i)) & 0xff);
	return sum % SCSIPI_CHAN_PERIPH_BUCKETS;
}

/* ---- channels and the peripheral table ---- */

int
scsipi_channel_init(struct scsipi_channel *chan)
{
	if (!scsipi_xfer_pool_ready) {
		pool_init(&scsipi_xfer_pool, sizeof(struct scsipi_xfer), 0, 0, 0, "scxspl", nullptr);
		if (pool_prime(&scsipi_xfer_pool, SCSIPI_XFER_POOL_PRIME) != 0)
			printf("WARNING: not enough memory for scsipi_xfer_pool\n");
		scsipi_xfer_pool_ready = true;
	}
	tailq_init(&chan->chan_queue);
	tailq_init(&chan->chan_complete);
	for (auto &bucket : chan->chan_periphtab)
		list_init(&bucket);
	// The lists above are ready before the thread can touch them. chan_thread may stay null for a
	// while after this call; until it is set, scsipi_execute_xs makes asynchronous transfers
	// synchronous.
	kthread_create(scsipi_create_completion_thread, chan);
	return 0;
}

void
scsipi_create_completion_thread(void *arg)
{
	struct scsipi_channel *chan = static_cast<struct scsipi_channel *>(arg);

	if (kthread_create1(scsipi_completion_thread, chan, &chan->chan_thread, "%s",
	    chan->chan_name) != 0) {
		printf("%s: unable to create completion thread for channel %d\n",
		    chan->chan_adapter->adapt_dev->dv_xname, chan->chan_channel);
		panic("scsipi_create_completion_thread");
	}
}

struct scsipi_periph *
scsipi_alloc_periph(int malloc_flags)
{
	auto *periph = static_cast<struct scsipi_periph *>(
	    malloc(sizeof(struct scsipi_periph), M_DEVBUF, malloc_flags | M_ZEROED));
	if (periph == nullptr)
		return nullptr;
	// One ordinary command at a time until the limit is raised.
	periph->periph_openings = 1;
	periph->periph_active = 0;
	periph->periph_dev = nullptr;
	for (auto &word : periph->periph_freetags)
		word = 0xffffffffu;
	tailq_init(&periph->periph_xferq);
	callout_init(&periph->periph_callout);
	return periph;
}

void
scsipi_free_periph(struct scsipi_periph *periph)
{
	free(periph, M_DEVBUF);
}

void
scsipi_insert_periph(struct scsipi_channel *chan, struct scsipi_periph *periph)
{
	unsigned int hash = scsipi_chan_periph_hash((uint64_t)(int64_t)periph->periph_target,
	    (uint64_t)(int64_t)periph->periph_lun);
	SplGuard s(splbio());
	list_insert_head(&chan->chan_periphtab[hash], periph, &scsipi_periph::periph_hash_link);
}

void
scsipi_remove_periph(struct scsipi_channel *, struct scsipi_periph *periph)
{
	SplGuard s(splbio());
	list_remove(periph, &scsipi_periph::periph_hash_link);
}

struct scsipi_periph *
scsipi_lookup_periph(struct scsipi_channel *chan, int target, int lun)
{
	// The upper bounds alone are tested; a negative number matches no entry and gives null as
	// well.
	if (target >= chan->chan_ntargets || lun >= chan->chan_nluns)
		return nullptr;
	unsigned int hash = scsipi_chan_periph_hash((uint64_t)(int64_t)target, (uint64_t)(int64_t)lun);
	SplGuard s(splbio());
	for (struct scsipi_periph *p = list_first(&chan->chan_periphtab[hash]); p != nullptr;
	    p = list_next(p, &scsipi_periph::periph_hash_link)) {
		if (p->periph_target == target && p->periph_lun == lun)
			return p;
	}
	return nullptr;
}

int
scsipi_target_detach(struct scsipi_channel *chan, int target, int lun, int flags)
{
	int tmin, tmax, lmin, lmax;

	// The ranges are half-open, and -1 means all. The adapter's own ID is an error when named but
	// is skipped in a sweep.
	if (target == -1) {
		tmin = 0;
		tmax = chan->chan_ntargets;
	} else {
		if (target == chan->chan_id || target < 0 || target >= chan->chan_ntargets)
			return EINVAL;
		tmin = target;
		tmax = target + 1;
	}
	if (lun == -1) {
		lmin = 0;
		lmax = chan->chan_nluns;
	} else {
		if (lun < 0 || lun >= chan->chan_nluns)
			return EINVAL;
		lmin = lun;
		lmax = lun + 1;
	}
	for (int t = tmin; t < tmax; t++) {
		if (t == chan->chan_id)
			continue;
		for (int l = lmin; l < lmax; l++) {
			struct scsipi_periph *periph = scsipi_lookup_periph(chan, t, l);
			if (periph == nullptr)
				continue;
			// The first refusal stops the sweep, and peripherals detached before it stay detached.
			int error = config_detach(periph->periph_dev, flags);
			if (error)
				return error;
		}
	}
	return 0;
}

/* ---- transfers ---- */

struct scsipi_xfer *
scsipi_get_xs(struct scsipi_periph *periph, uint32_t flags)
{
	KASSERT(!cold);
	if ((flags & (XS_CTL_URGENT | XS_CTL_ASYNC)) == (XS_CTL_URGENT | XS_CTL_ASYNC)) {
		scsipi_printaddr(periph);
		printf("URGENT and ASYNC\n");
		panic("scsipi_get_xs");
	}

	int s = splbio();
	for (;;) {
		// Urgent transfers are not counted in periph_active, so active <= openings admits one
		// although all openings are taken: with openings 1 and active 1 an ordinary request waits
		// while a REQUEST SENSE gets through. Other urgent transfers are held to one at a time by
		// PERIPH_RECOVERY_ACTIVE.
		if (flags & XS_CTL_URGENT) {
			bool may = periph->periph_active <= periph->periph_openings;
			if (may && (periph->periph_flags & PERIPH_SENSE)) {
				if (flags & XS_CTL_REQSENSE)
					break;
			} else if (may && (periph->periph_flags & PERIPH_RECOVERY_ACTIVE) == 0) {
				periph->periph_flags |= PERIPH_RECOVERY_ACTIVE;
				break;
			}
		} else if (periph->periph_active < periph->periph_openings &&
		    (periph->periph_flags & PERIPH_RECOVERING) == 0) {
			// Claimed before pool_get, which may sleep, so that no other LWP takes the same
			// opening.
			periph->periph_active++;
			break;
		}
		if (flags & XS_CTL_NOSLEEP) {
			splx(s);
			return nullptr;
		}
		// scsipi_put_xs, or a thaw to 0, wakes the sleepers. The loop then tests everything again,
		// as another LWP may have got there first.
		periph->periph_flags |= PERIPH_WAITING;
		(void)tsleep(periph, PRIBIO, "getxs", 0);
	}

	auto *xs = static_cast<struct scsipi_xfer *>(pool_get(&scsipi_xfer_pool,
	    (flags & XS_CTL_NOSLEEP) ? PR_NOSLEEP : PR_MAYSLEEP));
	if (xs == nullptr) {
		// Gives back what was claimed above, as there is no transfer for scsipi_put_xs to do it
		// with.
		if (flags & XS_CTL_URGENT) {
			if ((flags & XS_CTL_REQSENSE) == 0)
				periph->periph_flags &= ~PERIPH_RECOVERY_ACTIVE;
		} else {
			periph->periph_active--;
		}
		scsipi_printaddr(periph);
		printf("unable to allocate %sscsipi_xfer\n", (flags & XS_CTL_URGENT) ? "URGENT " : "");
		splx(s);
		return nullptr;
	}
	// Pool items are reused. The zero xs_requeue_count, for one, tells scsipi_enqueue that this is
	// a first try.
	memset(xs, 0, sizeof(*xs));
	callout_init(&xs->xs_callout);
	xs->xs_control = flags;
	xs->xs_status = 0;
	xs->xs_periph = periph;
	tailq_insert_tail(&periph->periph_xferq, xs, &scsipi_xfer::xs_periph_link);
	splx(s);
	return xs;
}

// Expects its caller to be at splbio, since it changes lists and counts without raising the level
// itself.
void
scsipi_put_xs(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	// Copied before pool_put gives the transfer away.
	uint32_t flags = xs->xs_control;

	tailq_remove(&periph->periph_xferq, xs, &scsipi_xfer::xs_periph_link);
	pool_put(&scsipi_xfer_pool, xs);

	// Recovery serves an ordinary transfer that is still counted, so an active count of 0 here
	// means broken accounting.
	if ((periph->periph_flags & PERIPH_RECOVERY_ACTIVE) && periph->periph_active == 0) {
		scsipi_printaddr(periph);
		printf("recovery without a command to recovery for\n");
		panic("scsipi_put_xs");
	}
	if (flags & XS_CTL_URGENT) {
		if ((flags & XS_CTL_REQSENSE) == 0)
			periph->periph_flags &= ~PERIPH_RECOVERY_ACTIVE;
	} else {
		periph->periph_active--;
	}
	if (periph->periph_active == 0 && (periph->periph_flags & PERIPH_WAITDRAIN)) {
		periph->periph_flags &= ~PERIPH_WAITDRAIN;
		wakeup(&periph->periph_active);
	}
	// LWPs sleeping in scsipi_get_xs come before the driver's own queue: psw_start is called when
	// no one waits, and then just for an active device.
	if (periph->periph_flags & PERIPH_WAITING) {
		periph->periph_flags &= ~PERIPH_WAITING;
		wakeup(periph);
	} else if (periph->periph_switch != nullptr && periph->periph_switch->psw_start != nullptr &&
	    periph->periph_dev != nullptr && (periph->periph_dev->dv_flags & DEV_ACTIVE)) {
		(*periph->periph_switch->psw_start)(periph);
	}
}

int
scsipi_command(struct scsipi_periph *periph, const uint8_t *cmd, int cmdlen, uint8_t *data,
    int datalen, int retries, int timeout, struct buf *bp, uint32_t flags)
{
	KASSERT(cmdlen >= 0 && cmdlen <= SCSIPI_MAX_CMDLEN);
	struct scsipi_xfer *xs = scsipi_get_xs(periph, flags);
	// ENOMEM also covers XS_CTL_NOSLEEP with no opening free, not just lack of memory.
	if (xs == nullptr)
		return ENOMEM;
	// The command is copied, so cmd may go away once this returns. The data pointer is kept as it
	// is and must stay valid until completion, which for an asynchronous transfer can come after
	// the return.
	if (cmdlen > 0)
		memcpy(xs->xs_cmdstore, cmd, (size_t)cmdlen);
	xs->xs_cmd = xs->xs_cmdstore;
	xs->xs_cmdlen = cmdlen;
	xs->xs_data = data;
	xs->xs_datalen = datalen;
	xs->xs_retries = retries;
	xs->xs_timeout = timeout;
	xs->xs_bp = bp;
	return scsipi_execute_xs(xs);
}

/* ---- freezing, draining and references ---- */

void
scsipi_channel_freeze(struct scsipi_channel *chan, int count)
{
	SplGuard s(splbio());
	chan->chan_qfreeze += count;
}

void
scsipi_channel_thaw(struct scsipi_channel *chan, int count)
{
	int s = splbio();
	chan->chan_qfreeze -= count;
	// Surplus thaws are absorbed here, while scsipi_periph_thaw panics on them.
	if (chan->chan_qfreeze < 0)
		chan->chan_qfreeze = 0;
	bool run = chan->chan_qfreeze == 0;
	splx(s);
	if (run)
		scsipi_run_queue(chan);
}

void
scsipi_channel_timed_thaw(void *arg)
{
	scsipi_channel_thaw(static_cast<struct scsipi_channel *>(arg), 1);
}

void
scsipi_periph_freeze(struct scsipi_periph *periph, int count)
{
	SplGuard s(splbio());
	periph->periph_qfreeze += count;
}

void
scsipi_periph_thaw(struct scsipi_periph *periph, int count)
{
	SplGuard s(splbio());
	// Does not run the queue: a caller that brings the count to 0 has to see that scsipi_run_queue
	// follows.
	periph->periph_qfreeze -= count;
	if (periph->periph_qfreeze < 0) {
		scsipi_printaddr(periph);
		printf("periph freeze count < 0\n");
		panic("periph freeze count < 0");
	}
	if (periph->periph_qfreeze == 0 && (periph->periph_flags & PERIPH_WAITING))
		wakeup(periph);
}

void
scsipi_periph_timed_thaw(void *arg)
{
	auto *periph = static_cast<struct scsipi_periph *>(arg);
	struct scsipi_channel *chan = periph->periph_channel;

	callout_stop(&periph->periph_callout);
	int s = splbio();
	scsipi_periph_thaw(periph, 1);
	// With a live thread the queue is run there, through the kick flag, and not in the callout.
	if (chan->chan_flags & SCSIPI_CHAN_TACTIVE) {
		chan->chan_tflags |= SCSIPI_CHANT_KICK;
		wakeup(&chan->chan_complete);
		splx(s);
	} else {
		splx(s);
		scsipi_run_queue(chan);
	}
}

void
scsipi_wait_drain(struct scsipi_periph *periph)
{
	SplGuard s(splbio());
	// Waits for ordinary transfers, as urgent ones are not in periph_active. scsipi_put_xs clears
	// the flag and wakes when the count reaches 0.
	while (periph->periph_active != 0) {
		periph->periph_flags |= PERIPH_WAITDRAIN;
		(void)tsleep(&periph->periph_active, PRIBIO, "sxdrn", 0);
	}
}

void
scsipi_kill_pending(struct scsipi_periph *periph)
{
	(*periph->periph_channel->chan_bustype->bustype_kill_pending)(periph);
	scsipi_wait_drain(periph);
}

int
scsipi_adapter_addref(struct scsipi_adapter *adapt)
{
	SplGuard s(splbio());
	// The first reference enables the adapter. On failure the count goes back to 0, so a later
	// caller tries again.
	if (adapt->adapt_refcnt++ == 0 && adapt->adapt_enable != nullptr) {
		int error = (*adapt->adapt_enable)(adapt->adapt_dev, 1);
		if (error) {
			adapt->adapt_refcnt--;
			return error;
		}
	}
	return 0;
}

void
scsipi_adapter_delref(struct scsipi_adapter *adapt)
{
	SplGuard s(splbio());
	if (--adapt->adapt_refcnt == 0 && adapt->adapt_enable != nullptr)
		(void)(*adapt->adapt_enable)(adapt->adapt_dev, 0);
}

/* ---- execution ---- */

int
scsipi_enqueue(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	struct scsipi_channel *chan = periph->periph_channel;
	SplGuard s(splbio());

	// A polled transfer has to be sent by the scsipi_run_queue that follows, so it is refused when
	// others are already waiting.
	if ((xs->xs_control & XS_CTL_POLL) && !tailq_empty(&chan->chan_queue)) {
		xs->xs_error = XS_DRIVER_STUFFUP;
		return EAGAIN;
	}
	if (is_urgent(xs)) {
		tailq_insert_head(&chan->chan_queue, xs, &scsipi_xfer::xs_chan_link);
	} else if (xs->xs_requeue_count == 0) {
		tailq_insert_tail(&chan->chan_queue, xs, &scsipi_xfer::xs_chan_link);
	} else {
		struct scsipi_xfer *qxs = tailq_first(&chan->chan_queue);
		for (; qxs != nullptr; qxs = tailq_next(qxs, &scsipi_xfer::xs_chan_link)) {
			if (qxs->xs_periph == periph && qxs->xs_requeue_count < xs->xs_requeue_count)
				break;
		}
		if (qxs != nullptr)
			tailq_insert_after(&chan->chan_queue, qxs, xs, &scsipi_xfer::xs_chan_link);
		else
			tailq_insert_tail(&chan->chan_queue, xs, &scsipi_xfer::xs_chan_link);
	}
	// The transfer already has its place in the queue, so the thaw cannot let the peripheral run
	// dry of it or overtake an urgent one at the head.
	if (xs->xs_control & XS_CTL_THAW_PERIPH)
		scsipi_periph_thaw(periph, 1);
	return 0;
}

void
scsipi_run_queue(struct scsipi_channel *chan)
{
	struct scsipi_adapter *adapt = chan->chan_adapter;

	for (;;) {
		int s = splbio();
		if (chan->chan_qfreeze != 0) {
			splx(s);
			return;
		}
		struct scsipi_xfer *xs = tailq_first(&chan->chan_queue);
		// Takes the first transfer that can go now. Those of a blocked peripheral are passed over,
		// so one busy device does not hold up the others on the channel.
		for (; xs != nullptr; xs = tailq_next(xs, &scsipi_xfer::xs_chan_link)) {
			struct scsipi_periph *periph = xs->xs_periph;
			if (periph->periph_sent >= periph->periph_openings || periph->periph_qfreeze != 0 ||
			    (periph->periph_flags & PERIPH_UNTAG))
				continue;
			if ((periph->periph_flags & (PERIPH_RECOVERING | PERIPH_SENSE)) && !is_urgent(xs))
				continue;
			break;
		}
		if (xs == nullptr) {
			splx(s);
			return;
		}
		if (!scsipi_get_resource(chan)) {
			bool got = false;
			if (chan->chan_flags & SCSIPI_CHAN_CANGROW) {
				// With a live thread the growing is left to it. The freeze stops further attempts
				// until the thread has asked the adapter and thawed the channel.
				if (chan->chan_flags & SCSIPI_CHAN_TACTIVE) {
					scsipi_channel_freeze(chan, 1);
					chan->chan_tflags |= SCSIPI_CHANT_GROWRES;
					wakeup(&chan->chan_complete);
					splx(s);
					return;
				}
				(*adapt->adapt_request)(chan, ADAPTER_REQ_GROW_RESOURCES, nullptr);
				got = scsipi_get_resource(chan);
			}
			// xs is still queued, so nothing is lost: a later scsipi_done returns an opening and
			// runs the queue again.
			if (!got) {
				if (xs->xs_control & XS_CTL_POLL) {
					scsipi_printaddr(xs->xs_periph);
					printf("polling command but no adapter resources");
				}
				splx(s);
				return;
			}
		}
		tailq_remove(&chan->chan_queue, xs, &scsipi_xfer::xs_chan_link);
		struct scsipi_periph *periph = xs->xs_periph;
		// Tags are given out at sending, so waiting transfers hold none. An untagged one blocks
		// its peripheral until scsipi_done clears PERIPH_UNTAG.
		if (xs->xs_tag_type != 0)
			(void)scsipi_get_tag(xs);
		else
			periph->periph_flags |= PERIPH_UNTAG;
		// The bookkeeping is finished before the adapter is called, because it may call
		// scsipi_done before adapt_request returns.
		periph->periph_sent++;
		splx(s);
		(*adapt->adapt_request)(chan, ADAPTER_REQ_RUN_XFER, xs);
	}
}

int
scsipi_execute_xs(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	struct scsipi_channel *chan = periph->periph_channel;
	bool held = false;
	int error;

	KASSERT(!cold);
	(*chan->chan_bustype->bustype_cmd)(xs);

	// The stack frame must outlast the transfer, which an asynchronous return could not guarantee.
	if (xs->xs_control & XS_CTL_DATA_ONSTACK) {
		if (xs->xs_control & XS_CTL_ASYNC)
			panic("scsipi_execute_xs: on stack and async");
		hold_curlwp();
		held = true;
	}

	xs->xs_status = xs->xs_status & ~XS_STS_DONE;
	xs->xs_error = XS_NOERROR;
	// Starts at the full length: xs_datalen - xs_resid is what moved, so a transfer that never ran
	// shows 0 bytes.
	xs->xs_resid = xs->xs_datalen;
	xs->xs_scsi_status = SCSI_OK;

	scsipi_choose_tag(xs);

	if (chan->chan_adapter->adapt_flags & SCSIPI_ADAPT_POLL_ONLY)
		xs->xs_control |= XS_CTL_POLL;

	// Remembers the caller's request. A transfer made synchronous below still returns 0 to a
	// caller that asked for an asynchronous one.
	bool oasync = (xs->xs_control & XS_CTL_ASYNC) != 0;
	// Failed asynchronous transfers are finished by the thread, so without one the transfer must
	// be waited for here.
	if (chan->chan_thread == nullptr || (xs->xs_control & XS_CTL_POLL))
		xs->xs_control &= ~XS_CTL_ASYNC;
	if (oasync && xs->xs_bp == nullptr)
		panic("scsipi_execute_xs: XS_CTL_ASYNC but no buf");
	// Kept in a local, because an asynchronous transfer may be completed and freed inside
	// scsipi_run_queue.
	bool async = (xs->xs_control & XS_CTL_ASYNC) != 0;
	bool poll = (xs->xs_control & XS_CTL_POLL) != 0;

	error = scsipi_enqueue(xs);
	if (error) {
		if (!poll) {
			scsipi_printaddr(periph);
			printf("not polling, but enqueue failed with %d\n", error);
			panic("scsipi_execute_xs");
		}
		scsipi_printaddr(periph);
		printf("should have flushed queue?\n");
		goto free_xs;
	}

	for (;;) {
		// ERESTART from scsipi_complete means that xs is back on the queue, so the loop runs the
		// queue and waits once more.
		scsipi_run_queue(chan);
		if (async)
			return 0;
		{
			SplGuard s(splbio());
			// Testing and sleeping at splbio leaves no gap in which the wakeup of scsipi_done
			// could be lost. A polled transfer must be done when scsipi_run_queue returns, so it
			// never sleeps here.
			while ((xs->xs_status & XS_STS_DONE) == 0) {
				if (poll) {
					scsipi_printaddr(periph);
					printf("polling command not done\n");
					panic("scsipi_execute_xs");
				}
				(void)tsleep(xs, PRIBIO, "xscmd", 0);
			}
		}
		error = scsipi_complete(xs);
		if (error != ERESTART)
			break;
	}
	if (oasync)
		error = 0;

free_xs:
	if (held)
		unhold_curlwp();
	{
		SplGuard s(splbio());
		scsipi_put_xs(xs);
	}
	// The slot just released may let another transfer go.
	scsipi_run_queue(chan);
	return error;
}

void
scsipi_done(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	struct scsipi_channel *chan = periph->periph_channel;

	int s = splbio();
	// Reverses what scsipi_run_queue took: the opening, the sent count, and the tag or
	// PERIPH_UNTAG.
	scsipi_put_resource(chan);
	periph->periph_sent--;
	if (xs->xs_tag_type != 0)
		scsipi_put_tag(xs);
	else
		periph->periph_flags &= ~PERIPH_UNTAG;
	xs->xs_status = xs->xs_status | XS_STS_DONE;

	if ((xs->xs_control & (XS_CTL_ASYNC | XS_CTL_POLL)) == (XS_CTL_ASYNC | XS_CTL_POLL))
		panic("scsipi_done: ASYNC and POLL");

	// The peripheral stands still until the error is dealt with. An ordinary failed transfer
	// counts 1, a good REQUEST SENSE 1 for its flag, and a failed one 2; completion undoes the
	// error's share.
	int freezecnt = (xs->xs_error != XS_NOERROR ? 1 : 0) +
	    ((xs->xs_control & XS_CTL_FREEZE_PERIPH) ? 1 : 0);
	if (freezecnt != 0)
		scsipi_periph_freeze(periph, freezecnt);

	// Ordinary commands are held back until the sense data has been fetched, since a device may
	// drop it at the next command. The pointer lets a bus reset find the waiting transfer.
	if (xs->xs_error == XS_BUSY && xs->xs_scsi_status == SCSI_CHECK) {
		periph->periph_flags |= PERIPH_SENSE;
		periph->periph_xscheck = xs;
	}

	// Synchronous transfers are completed by scsipi_execute_xs. For a polled one this returns
	// without a wakeup, as nobody sleeps on it.
	if ((xs->xs_control & XS_CTL_ASYNC) == 0) {
		splx(s);
		if (xs->xs_control & XS_CTL_POLL)
			return;
		wakeup(xs);
	} else if (xs->xs_error == XS_NOERROR) {
		splx(s);
		(void)scsipi_complete(xs);
	} else {
		// Errors go to the thread, because completing them may take a REQUEST SENSE, which sleeps,
		// and an interrupt may not.
		tailq_insert_tail(&chan->chan_complete, xs, &scsipi_xfer::xs_chan_link);
		splx(s);
		wakeup(&chan->chan_complete);
	}
	scsipi_run_queue(chan);
}

int
scsipi_complete(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;

	if ((xs->xs_control & XS_CTL_ASYNC) && xs->xs_bp == nullptr)
		panic("scsipi_complete: XS_CTL_ASYNC but no buf");

	int s = splbio();
	if (xs->xs_error == XS_BUSY && xs->xs_scsi_status == SCSI_CHECK) {
		// A REQUEST SENSE gets none of its own, which would recurse. EINVAL reaches the default
		// case of scsipi_request_sense, and the checked transfer ends as XS_DRIVER_STUFFUP.
		if (xs->xs_control & XS_CTL_REQSENSE) {
			scsipi_printaddr(periph);
			printf("request sense for a request sense ?\n");
			scsipi_periph_thaw(periph, 1);
			splx(s);
			if (xs->xs_resid < xs->xs_datalen) {
				printf("we read %d bytes of sense anyway:\n", xs->xs_datalen - xs->xs_resid);
				scsipi_print_sense_data(
				    reinterpret_cast<const struct scsi_sense_data *>(xs->xs_data), 0);
			}
			return EINVAL;
		}
		scsipi_request_sense(xs);
	}
	splx(s);

	// User commands are neither retried nor mapped to an error number here; scsipi_user_done gets
	// the result as it stands.
	if (xs->xs_control & XS_CTL_USERCMD) {
		if (xs->xs_error != XS_NOERROR)
			scsipi_periph_thaw(periph, 1);
		scsipi_user_done(xs);
		return 0;
	}

	int error = scsipi_map_result(xs);

	s = splbio();
	if (error == ERESTART) {
		xs->xs_error = XS_NOERROR;
		xs->xs_scsi_status = SCSI_OK;
		xs->xs_status = xs->xs_status & ~XS_STS_DONE;
		xs->xs_requeue_count++;
		// For a polled transfer this fails when the queue is not empty. xs_error is then
		// XS_DRIVER_STUFFUP, and the transfer ends with EAGAIN through the common path below.
		error = scsipi_enqueue(xs);
		if (error == 0) {
			// xs_error is already cleared, so the freeze of scsipi_done is lifted explicitly.
			// After a busy status the callout's extra freeze remains, 2 - 1 = 1, and the
			// peripheral rests until the timed thaw.
			scsipi_periph_thaw(periph, 1);
			splx(s);
			return ERESTART;
		}
	}
	if (xs->xs_error != XS_NOERROR)
		scsipi_periph_thaw(periph, 1);
	if (periph->periph_switch != nullptr && periph->periph_switch->psw_done != nullptr)
		(*periph->periph_switch->psw_done)(xs, error);
	// Freed after the driver's done hook has seen it; a synchronous transfer is left to
	// scsipi_execute_xs.
	if (xs->xs_control & XS_CTL_ASYNC)
		scsipi_put_xs(xs);
	splx(s);
	return error;
}

/* ---- the completion thread ---- */

scsipi_thread_pass
scsipi_completion_thread_pass(struct scsipi_channel *chan)
{
	// One piece of work per call, flags before transfers. A work flag is cleared before its work
	// is done, so a request raised meanwhile is seen by a later pass.
	int s = splbio();
	struct scsipi_xfer *xs = tailq_first(&chan->chan_complete);
	uint32_t tflags = chan->chan_tflags;
	if (tflags & SCSIPI_CHANT_CALLBACK) {
		chan->chan_tflags &= ~SCSIPI_CHANT_CALLBACK;
		splx(s);
		(*chan->chan_callback)(chan, chan->chan_callback_arg);
		return SCSIPI_PASS_SERVED;
	}
	if (tflags & SCSIPI_CHANT_GROWRES) {
		chan->chan_tflags &= ~SCSIPI_CHANT_GROWRES;
		splx(s);
		(*chan->chan_adapter->adapt_request)(chan, ADAPTER_REQ_GROW_RESOURCES, nullptr);
		// Pairs with the freeze in scsipi_run_queue and, when the count reaches 0, runs the queue
		// again.
		scsipi_channel_thaw(chan, 1);
		return SCSIPI_PASS_SERVED;
	}
	if (tflags & SCSIPI_CHANT_KICK) {
		chan->chan_tflags &= ~SCSIPI_CHANT_KICK;
		splx(s);
		scsipi_run_queue(chan);
		return SCSIPI_PASS_SERVED;
	}
	if (tflags & SCSIPI_CHANT_SHUTDOWN) {
		splx(s);
		return SCSIPI_PASS_SHUTDOWN;
	}
	if (xs != nullptr) {
		tailq_remove(&chan->chan_complete, xs, &scsipi_xfer::xs_chan_link);
		splx(s);
		(void)scsipi_complete(xs);
		// The completion may have requeued the transfer or thawed its peripheral.
		scsipi_run_queue(chan);
		return SCSIPI_PASS_SERVED;
	}
	splx(s);
	return SCSIPI_PASS_IDLE;
}

void
scsipi_completion_thread(void *arg)
{
	auto *chan = static_cast<struct scsipi_channel *>(arg);

	// Runs to its end before SCSIPI_CHAN_TACTIVE is set, so scsipi_thread_call_callback answers
	// ESRCH until then.
	if (chan->chan_init_cb != nullptr)
		(*chan->chan_init_cb)(chan, chan->chan_init_cb_arg);
	{
		SplGuard s(splbio());
		chan->chan_flags |= SCSIPI_CHAN_TACTIVE;
	}
	for (;;) {
		scsipi_thread_pass pass = scsipi_completion_thread_pass(chan);
		if (pass == SCSIPI_PASS_SHUTDOWN)
			break;
		if (pass == SCSIPI_PASS_IDLE) {
			/* Look again at splbio: an interrupt may have queued work meanwhile. */
			SplGuard s(splbio());
			if (tailq_empty(&chan->chan_complete) && chan->chan_tflags == 0)
				(void)tsleep(&chan->chan_complete, PRIBIO, "sccomp", 0);
		}
	}
	chan->chan_thread = nullptr;
	// chan is not used after this, as the woken scsipi_channel_shutdown may return to a caller
	// that frees it.
	wakeup(&chan->chan_thread);
	kthread_exit(0);
}

int
scsipi_thread_call_callback(struct scsipi_channel *chan,
    void (*fn)(struct scsipi_channel *, void *), void *arg)
{
	SplGuard s(splbio());
	if ((chan->chan_flags & SCSIPI_CHAN_TACTIVE) == 0)
		return ESRCH;
	if (chan->chan_tflags & SCSIPI_CHANT_CALLBACK)
		return EBUSY;
	// The thread does not thaw the channel after the callback, so the callback, or something it
	// starts, has to call scsipi_channel_thaw.
	scsipi_channel_freeze(chan, 1);
	chan->chan_callback = fn;
	chan->chan_callback_arg = arg;
	chan->chan_tflags |= SCSIPI_CHANT_CALLBACK;
	wakeup(&chan->chan_complete);
	return 0;
}

void
scsipi_channel_shutdown(struct scsipi_channel *chan)
{
	SplGuard s(splbio());
	chan->chan_tflags |= SCSIPI_CHANT_SHUTDOWN;
	wakeup(&chan->chan_complete);
	// Without a thread this returns at once; otherwise the thread clears the pointer and then
	// wakes the sleeper.
	while (chan->chan_thread != nullptr)
		(void)tsleep(&chan->chan_thread, PRIBIO, "scshut", 0);
}

/* ---- asynchronous events ---- */

namespace {

void
scsipi_async_event_max_openings(struct scsipi_channel *chan, struct scsipi_max_openings *mo)
{
	int minlun, maxlun;
	if (mo->mo_lun == -1) {
		minlun = 0;
		maxlun = chan->chan_nluns - 1;
	} else {
		minlun = maxlun = mo->mo_lun;
	}
	for (int lun = minlun; lun <= maxlun; lun++) {
		struct scsipi_periph *periph = scsipi_lookup_periph(chan, mo->mo_target, lun);
		if (periph == nullptr)
			continue;
		// Lowering applies at once, while raising needs PERIPH_GROW_OPENINGS. With openings 8, an
		// event of 4 sets 4, and one of 16 is ignored without the flag.
		if (mo->mo_openings < periph->periph_openings)
			periph->periph_openings = mo->mo_openings;
		else if (periph->periph_flags & PERIPH_GROW_OPENINGS)
			periph->periph_openings = mo->mo_openings;
	}
}

void
scsipi_async_event_xfer_mode(struct scsipi_channel *chan, struct scsipi_xfer_mode *xm)
{
	for (int lun = 0; lun < chan->chan_nluns; lun++) {
		struct scsipi_periph *periph = scsipi_lookup_periph(chan, xm->xm_target, lun);
		if (periph == nullptr)
			continue;
		// The event names a target, but a LUN keeps just what its own capabilities allow. Period
		// and offset stay 0 without synchronous transfers, so a difference in them is not
		// announced.
		uint32_t mode = (uint32_t)xm->xm_mode & periph->periph_cap;
		int period = 0, offset = 0;
		if (mode & PERIPH_CAP_SYNC) {
			period = xm->xm_period;
			offset = xm->xm_offset;
		}
		bool announce = (periph->periph_flags & PERIPH_MODE_VALID) == 0 ||
		    periph->periph_mode != mode || periph->periph_period != period ||
		    periph->periph_offset != offset;
		periph->periph_mode = mode;
		periph->periph_period = period;
		periph->periph_offset = offset;
		// From here on scsipi_choose_tag may tag this peripheral's commands.
		periph->periph_flags |= PERIPH_MODE_VALID;
		if (announce)
			scsipi_print_xfer_mode(periph);
	}
}

void
scsipi_async_event_channel_reset(struct scsipi_channel *chan)
{
	struct scsipi_xfer *xs = tailq_first(&chan->chan_queue);
	while (xs != nullptr) {
		// Read first, because scsipi_done_unsent can move xs to chan_complete through the same
		// link field.
		struct scsipi_xfer *next = tailq_next(xs, &scsipi_xfer::xs_chan_link);
		// Ordinary transfers stay queued, as the adapter has not seen them. A REQUEST SENSE is
		// ended, since the reset clears the sense data it was to fetch.
		if (xs->xs_control & XS_CTL_REQSENSE) {
			tailq_remove(&chan->chan_queue, xs, &scsipi_xfer::xs_chan_link);
			scsipi_done_unsent(xs);
		}
		xs = next;
	}
	wakeup(&chan->chan_complete);
	for (int target = 0; target < chan->chan_ntargets; target++) {
		if (target == chan->chan_id)
			continue;
		for (int lun = 0; lun < chan->chan_nluns; lun++) {
			struct scsipi_periph *periph = scsipi_lookup_periph(chan, target, lun);
			if (periph != nullptr && periph->periph_xscheck != nullptr)
				periph->periph_xscheck->xs_error = XS_RESET;
		}
	}
}

} // namespace

void
scsipi_async_event(struct scsipi_channel *chan, int event, void *arg)
{
	// The handlers run at splbio throughout. The type of arg depends on the event, and events not
	// listed are ignored.
	SplGuard s(splbio());
	switch (event) {
	case ASYNC_EVENT_MAX_OPENINGS:
		scsipi_async_event_max_openings(chan, static_cast<struct scsipi_max_openings *>(arg));
		break;
	case ASYNC_EVENT_XFER_MODE:
		scsipi_async_event_xfer_mode(chan, static_cast<struct scsipi_xfer_mode *>(arg));
		break;
	case ASYNC_EVENT_RESET:
		scsipi_async_event_channel_reset(chan);
		break;
	default:
		break;
	}
}

KERNEL_END
