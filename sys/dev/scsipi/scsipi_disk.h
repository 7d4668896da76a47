/*
 * What the block-device peripheral drivers (sd, cd) do alike: the attach-time set-up, the
 * strategy checks, the start routine that turns queued buffers into READ/WRITE commands
 * of 6, 10 or 16 bytes run asynchronously by the mid layer, and the completion.
 */
#ifndef _DEV_SCSIPI_SCSIPI_DISK_H_
#define _DEV_SCSIPI_SCSIPI_DISK_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "kern/types.h"

KERNEL_BEGIN

struct buf;
struct bufq;
struct callout;
struct cfdriver;
struct device;
struct disk;
struct dkdriver;
struct rnd_source;
struct scsipi_periph;
struct scsipi_periphsw;
struct scsipi_xfer;

/* The attached instance of cdp for dev's unit, or null. */
struct device *scsipi_disk_unit(const struct cfdriver *cdp, dev_t dev);

/*
 * Attach-time set-up: the sorted buffer queue, the restart callout, the peripheral's
 * switch, owner and openings (allowed to grow), and the disk under the instance's name.
 */
void scsipi_disk_attach(struct scsipi_periph *periph, struct device *dev,
    const struct scsipi_periphsw *sw, struct bufq *queue, struct callout *restart,
    struct disk *dk, struct dkdriver *driver);

/* Completes bp with error and nothing moved. */
void scsipi_disk_fail(struct buf *bp, int error);

/*
 * The strategy checks before a buffer is converted and queued: media loaded and device
 * active, a whole number of label sectors at a non-negative block, a zero count, and
 * the bounds (the raw partition against disksize512, others against the label, label
 * writes allowed with labelwrites). False: bp has been completed here.
 */
bool scsipi_disk_check(struct buf *bp, const struct scsipi_periph *periph, bool active,
    struct disk *dk, uint64_t disksize512, bool labelwrites);

/* A block number in 512-byte units as one in units of secsize bytes. */
int64_t scsipi_disk_blkno(int64_t blkno, uint32_t secsize);

/*
 * The completion of a queued buffer: its error and residual, the disk's busy mark taken
 * back with the bytes moved, the block number fed to the random source, biodone.
 */
void scsipi_disk_done(struct scsipi_xfer *xs, int error, struct disk *dk,
    struct rnd_source *rnd);

/* What one driver's start differs in. */
struct scsipi_disk_start {
	const char	*name;		/* "sdstart": the fatal message's prefix */
	struct bufq	*queue;
	struct disk	*dk;
	struct callout	*restart;	/* armed for hz/2 when no transfer can be had */
	void		(*restart_fn)(void *);
	void		*restart_arg;
	uint32_t	secsize;	/* bytes of one block of the commands */
	int		timeout;	/* ms */
	bool		cmd16;		/* READ(16)/WRITE(16) beyond 32-bit blocks */
	int		*flags;		/* a write sets dirty here (null: nothing) */
	int		dirty;
};

/*
 * The command for blocks at blkno: 6 bytes when blkno fits 21 bits, nblks 8 bits and
 * the peripheral takes them (onlybig clear), else 10 bytes when blkno fits 32 bits or
 * cmd16 is clear, else 16. Writes cmd (16 bytes room); answers its length.
 */
int scsipi_disk_rw_cdb(uint8_t *cmd, bool read, uint64_t blkno, uint32_t nblks, bool onlybig,
    bool cmd16);

/* Runs while the peripheral has openings; called at splbio. */
void scsipi_disk_startq(struct scsipi_periph *periph, const struct scsipi_disk_start *d);

KERNEL_END

#endif
