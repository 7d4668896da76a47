// The RAM test disk. Transfers move their bytes when they complete, so a test sees a
// started transfer as still in progress until it runs the queue.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/queue.h"
#include "machine/intr.h"
#include "kern/conf.h"
#include "kern/disklabel.h"
#include "ramdisk.h"

// Queues block transfers over one memory area and finishes them on demand. ramdisk_strategy queues
// and logs a request without moving data; ramdisk_run walks the queue, skips requests that touch a
// held block and hands the others to complete_one, which applies faults, copies the bytes and
// calls biodone. The state is file-wide, so there is a single disk, and ramdisk_attach must come
// before the first transfer.
KERNEL_BEGIN

namespace {

int block_fault(const struct buf *bp);
bool block_held(const struct buf *bp);
void log_request(const struct buf *bp);

uint8_t *rd_mem;
size_t rd_size;
TailQHead<buf> rd_queue;
struct ramdisk_stats rd_stats;
int rd_fail_count, rd_fail_error;
bool rd_fail_bit_only, rd_stalled;

// Outcomes are tried in order: a fault on a touched block, the fail-next countdown, the range
// check, then the copy. A block fault therefore leaves the countdown as it was. A failed transfer
// moves nothing and reports its full count in b_resid.
void
complete_one(struct buf *bp)
{
	// The cast makes a negative block number huge: block -1 gives 2^64 - 512, and adding 512 bytes
	// wraps to 0, which would pass the size comparison. Hence the separate sign test below.
	uint64_t off = (uint64_t)bp->b_blkno * RAMDISK_BSIZE;
	int block_error = block_fault(bp);
	if (block_error != 0) {
		bp->b_flags |= B_ERROR;
		bp->b_error = block_error;
		bp->b_resid = bp->b_bcount;
	} else if (rd_fail_count > 0) {
		rd_fail_count--;
		bp->b_flags |= B_ERROR;
		bp->b_error = rd_fail_bit_only ? 0 : rd_fail_error;
		bp->b_resid = bp->b_bcount;
	} else if (bp->b_blkno < 0 || off + (uint64_t)bp->b_bcount > rd_size) {
		bp->b_flags |= B_ERROR;
		bp->b_error = EINVAL;
		bp->b_resid = bp->b_bcount;
	} else {
		if (bp->b_flags & B_READ) {
			memcpy(bp->b_data, rd_mem + off, (size_t)bp->b_bcount);
			rd_stats.rs_reads++;
			rd_stats.rs_bytes_read += bp->b_bcount;
		} else {
			memcpy(rd_mem + off, bp->b_data, (size_t)bp->b_bcount);
			rd_stats.rs_writes++;
			rd_stats.rs_bytes_written += bp->b_bcount;
		}
		bp->b_resid = 0;
	}
	// The count drops before biodone, so code run by the completion no longer sees this transfer
	// as pending; bp is not touched afterwards, as its owner may reuse it.
	rd_stats.rs_pending--;
	biodone(bp);
}

} // namespace

// The caller keeps ownership of mem, which must outlive the disk's use. Buffers still queued are
// forgotten without biodone. Block faults, the request log and the flush count survive;
// ramdisk_clear_faults resets those.
void
ramdisk_attach(void *mem, size_t bytes)
{
	rd_mem = static_cast<uint8_t *>(mem);
	rd_size = bytes;
	memset(rd_mem, 0, bytes);
	tailq_init(&rd_queue);
	rd_stats = {};
	rd_fail_count = rd_fail_error = 0;
	rd_fail_bit_only = rd_stalled = false;
}

void
ramdisk_strategy(struct buf *bp)
{
	SplGuard s(splbio());
	tailq_insert_tail(&rd_queue, bp, &buf::b_actq);
	rd_stats.rs_pending++;
	log_request(bp);
}

int
ramdisk_run(void)
{
	if (rd_stalled)
		return 0;
	SplGuard s(splbio());
	int n = 0;
	for (struct buf *bp = tailq_first(&rd_queue), *next; bp != nullptr; bp = next) {
		// The successor is read first because the buffer leaves the queue and its completion may
		// queue it again. Requests added by a completion are reached in this same pass, unless
		// next was already null.
		next = tailq_next(bp, &buf::b_actq);
		if (block_held(bp))
			continue;
		tailq_remove(&rd_queue, bp, &buf::b_actq);
		complete_one(bp);
		n++;
	}
	return n;
}

void
ramdisk_fail_next(int n, int error, bool error_bit_only)
{
	rd_fail_count = n;
	rd_fail_error = error;
	rd_fail_bit_only = error_bit_only;
}

void
ramdisk_set_stalled(bool on)
{
	rd_stalled = on;
}

const struct ramdisk_stats *
ramdisk_stats(void)
{
	return &rd_stats;
}

uint8_t *
ramdisk_data(void)
{
	return rd_mem;
}

/* ---- The block device, the log and the per-block faults. ---- */

namespace {

uint8_t rd_fstype = 7;		/* a fast file system's partition type */
bool rd_unlabelled;
int rd_flushes;
struct ramdisk_request rd_log[RAMDISK_LOG_MAX];
int rd_log_count;
constexpr int RD_MAX_FAULTS = 16;
// One table serves both kinds of entry: block_fault skips those with error 0 and block_held looks
// at nothing else.
struct rd_fault {
	int64_t	blkno;
	int	error;		/* 0: held */
} rd_faults[RD_MAX_FAULTS];
int rd_nfaults;

bool
touches(const struct buf *bp, int64_t blkno)
{
	// Rounds up to whole blocks: 1024 bytes at block 10 touch 10 and 11, and 513 bytes do too. An
	// empty transfer counts as touching its start block.
	int64_t n = (bp->b_bcount + RAMDISK_BSIZE - 1) / RAMDISK_BSIZE;
	return blkno >= bp->b_blkno && blkno < bp->b_blkno + (n > 0 ? n : 1);
}

int
block_fault(const struct buf *bp)
{
	for (int i = 0; i < rd_nfaults; i++)
		if (rd_faults[i].error != 0 && touches(bp, rd_faults[i].blkno))
			return rd_faults[i].error;
	return 0;
}

bool
block_held(const struct buf *bp)
{
	for (int i = 0; i < rd_nfaults; i++)
		if (rd_faults[i].error == 0 && touches(bp, rd_faults[i].blkno))
			return true;
	return false;
}

void
log_request(const struct buf *bp)
{
	// Once the log is full, later requests still run but leave no entry.
	if (rd_log_count < RAMDISK_LOG_MAX)
		rd_log[rd_log_count++] = {(bp->b_flags & B_READ) == 0, bp->b_blkno, bp->b_bcount};
}

void
add_fault(int64_t blkno, int error)
{
	if (rd_nfaults < RD_MAX_FAULTS)
		rd_faults[rd_nfaults++] = {blkno, error};
}

// The label query hands out pointers to these two, so they must outlive the call; the next
// successful query rewrites them.
struct disklabel rd_label;
struct partition rd_part;

int rd_open(dev_t, int, int, struct lwp *) { return 0; }
int rd_close(dev_t, int, int, struct lwp *) { return 0; }

int
rd_ioctl(dev_t, u_long cmd, caddr_t data, int, struct lwp *)
{
	if (cmd == DKPART_GET) {
		if (rd_unlabelled)
			return ENOTTY;
		memset(&rd_label, 0, sizeof rd_label);
		rd_label.d_secsize = RAMDISK_BSIZE;
		rd_label.d_secperunit = (uint32_t)(rd_size / RAMDISK_BSIZE);
		memset(&rd_part, 0, sizeof rd_part);
		rd_part.p_size = rd_label.d_secperunit;
		rd_part.p_fstype = rd_fstype;
		auto *pi = reinterpret_cast<struct partinfo *>(data);
		pi->disklab = &rd_label;
		pi->part = &rd_part;
		return 0;
	}
	if (cmd == 0x80046476) {	/* flush the write cache */
		rd_flushes++;
		return 0;
	}
	return ENOTTY;
}

int rd_psize(dev_t) { return (int)(rd_size / RAMDISK_BSIZE); }

} // namespace

const struct bdevsw ramdisk_bdevsw = {
	rd_open, rd_close, ramdisk_strategy, rd_ioctl, nullptr, rd_psize, D_DISK,
};

void
ramdisk_load(const void *image, size_t bytes)
{
	memcpy(rd_mem, image, bytes < rd_size ? bytes : rd_size);
}

size_t ramdisk_size(void) { return rd_size; }
void ramdisk_set_partition_type(uint8_t fstype) { rd_fstype = fstype; }
void ramdisk_set_unlabelled(bool on) { rd_unlabelled = on; }
int ramdisk_cache_flushes(void) { return rd_flushes; }

const struct ramdisk_request *
ramdisk_log(int *count)
{
	*count = rd_log_count;
	return rd_log;
}

void ramdisk_log_clear(void) { rd_log_count = 0; }
void ramdisk_fail_block(int64_t blkno, int error) { add_fault(blkno, error); }
void ramdisk_hold_block(int64_t blkno) { add_fault(blkno, 0); }

void
ramdisk_release_held(void)
{
	// Compacts the table in place, keeping the order of the failing blocks; k never passes i, so
	// no unread entry is overwritten. Released requests still wait for the next ramdisk_run.
	int k = 0;
	for (int i = 0; i < rd_nfaults; i++)
		if (rd_faults[i].error != 0)
			rd_faults[k++] = rd_faults[i];
	rd_nfaults = k;
}

int
ramdisk_held(void)
{
	int n = 0;
	for (struct buf *bp = tailq_first(&rd_queue); bp != nullptr;
	    bp = tailq_next(bp, &buf::b_actq))
		n += block_held(bp);
	return n;
}

void
ramdisk_clear_faults(void)
{
	// Also restores the label answers and empties the log, but leaves the fail-next countdown, the
	// stall flag and the queue alone.
	rd_nfaults = 0;
	rd_fstype = 7;
	rd_unlabelled = false;
	rd_flushes = 0;
	rd_log_count = 0;
}

KERNEL_END
