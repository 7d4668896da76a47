/*
 * The start routine the block-device peripheral drivers (sd, cd) share: queued buffers
 * become READ/WRITE commands of 6, 10 or 16 bytes run asynchronously by the mid layer.
 */
#ifndef _DEV_SCSIPI_SCSIPI_DISK_H_
#define _DEV_SCSIPI_SCSIPI_DISK_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct bufq;
struct callout;
struct disk;
struct scsipi_periph;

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
