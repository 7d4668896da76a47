/*
 * A recording, reordering test disk for crash-consistency tests (host only). It keeps
 * the image it was loaded with and a log of every request: the bytes of each write as
 * issued, the issue order, the order writes landed in, whether the issuer waited for it
 * and the device controls it was asked for. Up to a configured number of writes stay in
 * flight; they complete in a seeded random order when the test pumps the disk (at the
 * sleeps of the block-I/O level, or between the steps of a workload). A write lands
 * whole or not at all, and never before an earlier write to any of the same sectors.
 *
 * The image a crash after k landed writes leaves is the loaded image plus the first k
 * of them, so one run yields every cut.
 */
#ifndef _TESTS_COMMON_RECDISK_H_
#define _TESTS_COMMON_RECDISK_H_

#include <cstdint>
#include <vector>

#include "kern/types.h"
#include "kern/buf.h"

KERNEL_BEGIN

struct bdevsw;
extern const struct bdevsw recdisk_bdevsw;

enum class recdisk_kind { read, write, ioctl };

struct recdisk_event {
	recdisk_kind	kind;
	uint64_t	issued;		/* issue order over all events, from 0 */
	int64_t		blkno;		/* 512-byte sector; the command for an ioctl */
	long		bcount;
	bool		sync;		/* a write whose issuer waits for it (not B_ASYNC) */
	int		landed;		/* order among landed writes, -1 until then or if failed */
	int		error;		/* what the transfer answered */
	std::vector<uint8_t> data;	/* a write's bytes as issued */
};

/* Gives the disk a size (zeroed); forgets the image, the log, the queue and the faults. */
void recdisk_attach(size_t bytes);
/* Puts an image at the start of the disk and makes the whole disk the base image; the
 * log and the queue start empty. */
void recdisk_load(const void *image, size_t bytes);
uint8_t *recdisk_data(void);
size_t recdisk_size(void);

/* Seeds the completion order; at most n writes stay in flight after a pump (n >= 0). */
void recdisk_configure(uint64_t seed, int inflight);

/*
 * Completes transfers: every queued read (after the earlier writes it overlaps), then, if
 * `waited` is a queued request, writes in random order until that one is done; with
 * nothing waited for, at least one request when any is queued; then writes until no more
 * than the configured number stay in flight. Runs biodone at the block-I/O level. Answers
 * the number completed.
 */
int recdisk_pump(const void *waited);
/* Completes everything queued, writes in random order. */
int recdisk_drain(void);
int recdisk_queued(void);

/* The log since the last load or clear; landed writes in landing order. */
const std::vector<recdisk_event> &recdisk_log(void);
std::vector<const recdisk_event *> recdisk_landed(void);
void recdisk_log_clear(void);	/* also makes the current contents the base image */

/* The base image plus the first k landed writes. */
std::vector<uint8_t> recdisk_crash_image(int k);

/* Reads and/or writes touching the sector fail with the error until cleared. */
void recdisk_fail_block(int64_t blkno, int error, bool reads, bool writes);
void recdisk_clear_faults(void);
/* Writes touching the sector stay queued (they never land) until released. */
void recdisk_hold_block(int64_t blkno);
void recdisk_release_held(void);
/* Whether a queued request waits only for a held write. */
bool recdisk_is_held(const void *req);

KERNEL_END

#endif
