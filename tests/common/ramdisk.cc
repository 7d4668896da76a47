// The RAM test disk. Transfers move their bytes when they complete, so a test sees a
// started transfer as still in progress until it runs the queue.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/queue.h"
#include "machine/intr.h"
#include "ramdisk.h"

KERNEL_BEGIN

namespace {

uint8_t *rd_mem;
size_t rd_size;
TailQHead<buf> rd_queue;
struct ramdisk_stats rd_stats;
int rd_fail_count, rd_fail_error;
bool rd_fail_bit_only, rd_stalled;

void
complete_one(struct buf *bp)
{
	uint64_t off = (uint64_t)bp->b_blkno * RAMDISK_BSIZE;
	if (rd_fail_count > 0) {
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
	rd_stats.rs_pending--;
	biodone(bp);
}

} // namespace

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
}

int
ramdisk_run(void)
{
	if (rd_stalled)
		return 0;
	SplGuard s(splbio());
	int n = 0;
	while (struct buf *bp = tailq_first(&rd_queue)) {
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

KERNEL_END
