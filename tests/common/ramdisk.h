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

/*
 * For file-system tests: the disk as a block device with a label, a log of requests,
 * errors on chosen blocks and requests held back until released.
 */
struct bdevsw;
extern const struct bdevsw ramdisk_bdevsw;

/* Copies an image to the start of the disk (the rest stays as it was). */
void ramdisk_load(const void *image, size_t bytes);
size_t ramdisk_size(void);

/* What the label query answers: 512-byte sectors, the disk's size, this type. */
void ramdisk_set_partition_type(uint8_t fstype);
/* The label query fails (a disk without a label). */
void ramdisk_set_unlabelled(bool on);
int ramdisk_cache_flushes(void);	/* cache-flush requests seen */

struct ramdisk_request {
	bool	rq_write;
	int64_t	rq_blkno;		/* 512-byte block */
	long	rq_bcount;
};
constexpr int RAMDISK_LOG_MAX = 4096;
/* Requests started since the last clear, in order (at most RAMDISK_LOG_MAX kept). */
const struct ramdisk_request *ramdisk_log(int *count);
void ramdisk_log_clear(void);

/* Transfers touching the 512-byte block fail with the error, until cleared. */
void ramdisk_fail_block(int64_t blkno, int error);
/* Transfers touching the block stay queued through ramdisk_run until released. */
void ramdisk_hold_block(int64_t blkno);
void ramdisk_release_held(void);
int ramdisk_held(void);			/* requests waiting for release */
void ramdisk_clear_faults(void);	/* no failing or held blocks */

KERNEL_END

#endif
