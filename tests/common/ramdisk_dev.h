/*
 * The RAM test disk as a device with interrupt-level completions (ramdisk_dev.cc): block
 * and character switches for RAMDISK_MAJOR, minor 0 only. Every start arms a callout
 * that completes the queue at splbio a few ticks later, as the disk's interrupt would;
 * the character switch reads and writes through physio. Never built into the kernel
 * images.
 */
#ifndef _TESTS_COMMON_RAMDISK_DEV_H_
#define _TESTS_COMMON_RAMDISK_DEV_H_

#include "kern/types.h"
#include "kern/buf.h"
#include "ramdisk.h"

KERNEL_BEGIN

struct bdevsw;
struct cdevsw;
extern const struct bdevsw ramdisk_dev_bdevsw;
extern const struct cdevsw ramdisk_dev_cdevsw;

/* ramdisk_strategy, then the completion callout armed (with ticks > 0). */
void ramdisk_dev_strategy(struct buf *bp);
/* Attaches both switches at RAMDISK_MAJOR under "rdtest" (0 or the error); detaches them. */
int ramdisk_devsw_attach(void);
void ramdisk_devsw_detach(void);
/* With ticks > 0 every start through ramdisk_dev_strategy arms the callout that many
 * ticks ahead; 0 (the default) stops it: the test runs the queue. */
void ramdisk_complete_from_callout(int ticks);
/* Transfers completed from that callout, in interrupt context, since the last call. */
int ramdisk_callout_completions(void);

KERNEL_END

#endif
