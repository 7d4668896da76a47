/*
 * A RAM test disk: block transfers copy to or from a memory area and complete later,
 * in queue order, through biodone at splbio when the test (host) or a callout (board)
 * runs the queue. Never built into the kernel images.
 */
#ifndef _TESTS_COMMON_RAMDISK_H_
#define _TESTS_COMMON_RAMDISK_H_

#include "kern/types.h"
#include "kern/buf.h"

KERNEL_BEGIN

/* The spare major the test disk's switches take. */
constexpr int RAMDISK_MAJOR = 100;
constexpr int RAMDISK_BSIZE = 512;

struct ramdisk_stats {
	int	rs_reads, rs_writes;		/* transfers completed */
	int64_t	rs_bytes_read, rs_bytes_written;
	int	rs_pending;			/* started, not completed */
};

/* Gives the disk its memory (zeroed) and clears the counters and the queue. */
void ramdisk_attach(void *mem, size_t bytes);
/* Starts a transfer: queued; a block beyond the end fails with EINVAL at completion. */
void ramdisk_strategy(struct buf *bp);
/* Completes every queued transfer in order; the number completed. */
int ramdisk_run(void);
/* The next n transfers fail with the error (0: clear); error 0 with n > 0 sets only
 * B_ERROR, as a driver that forgot the number would. */
void ramdisk_fail_next(int n, int error, bool error_bit_only = false);
/* Transfers that never complete while set (a lost interrupt). */
void ramdisk_set_stalled(bool on);
const struct ramdisk_stats *ramdisk_stats(void);
uint8_t *ramdisk_data(void);

KERNEL_END

#endif
