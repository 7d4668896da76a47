// The start loop of the disk-like peripheral drivers: one copy of the steps that turn the
// next queued buffer into a READ or WRITE, so sd and cd cannot drift apart.
#include "dev/scsipi/scsipi_disk.h"

#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/callout.h"
#include "kern/disk.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"

KERNEL_BEGIN

int
scsipi_disk_rw_cdb(uint8_t *cmd, bool read, uint64_t blkno, uint32_t nblks, bool onlybig,
    bool cmd16)
{
	memset(cmd, 0, 16);
	if ((blkno & 0x1fffff) == blkno && (nblks & 0xff) == nblks && !onlybig) {
		cmd[0] = read ? 0x08 : 0x0a;
		cmd[1] = (uint8_t)((blkno >> 16) & 0x1f);
		cmd[2] = (uint8_t)(blkno >> 8);
		cmd[3] = (uint8_t)blkno;
		cmd[4] = (uint8_t)nblks;
		return 6;
	}
	if ((blkno & 0xffffffffu) == blkno || !cmd16) {
		cmd[0] = read ? 0x28 : 0x2a;
		for (int i = 0; i < 4; i++)
			cmd[2 + i] = (uint8_t)(blkno >> (24 - 8 * i));
		cmd[7] = (uint8_t)(nblks >> 8);
		cmd[8] = (uint8_t)nblks;
		return 10;
	}
	cmd[0] = read ? 0x88 : 0x8a;
	for (int i = 0; i < 8; i++)
		cmd[2 + i] = (uint8_t)(blkno >> (56 - 8 * i));
	for (int i = 0; i < 4; i++)
		cmd[10 + i] = (uint8_t)(nblks >> (24 - 8 * i));
	return 16;
}

void
scsipi_disk_startq(struct scsipi_periph *periph, const struct scsipi_disk_start *d)
{
	while (periph->periph_active < periph->periph_openings) {
		/* A thread waiting for an opening goes first. */
		if (periph->periph_flags & PERIPH_WAITING) {
			periph->periph_flags &= ~PERIPH_WAITING;
			wakeup(periph);
			return;
		}
		if ((periph->periph_flags & PERIPH_MEDIA_LOADED) == 0) {
			struct buf *bp = BUFQ_GET(d->queue);
			if (bp == nullptr)
				return;
			bp->b_error = EIO;
			bp->b_flags |= B_ERROR;
			bp->b_resid = bp->b_bcount;
			biodone(bp);
			continue;
		}
		struct buf *bp = BUFQ_PEEK(d->queue);
		if (bp == nullptr)
			return;
		uint32_t nblks = (uint32_t)((bp->b_bcount + d->secsize - 1) / d->secsize);
		bool read = (bp->b_flags & B_READ) != 0;
		uint8_t cmd[16];
		int cmdlen = scsipi_disk_rw_cdb(cmd, read, (uint64_t)bp->b_rawblkno, nblks,
		    (periph->periph_quirks & PQUIRK_ONLYBIG) != 0, d->cmd16);
		disk_busy(d->dk);
		if (!read && d->flags != nullptr)
			*d->flags |= d->dirty;
		uint32_t flags = XS_CTL_NOSLEEP | XS_CTL_ASYNC | XS_CTL_SIMPLE_TAG |
		    (read ? XS_CTL_DATA_IN : XS_CTL_DATA_OUT);
		struct scsipi_xfer *xs = scsipi_get_xs(periph, flags);
		if (xs == nullptr) {
			/* The busy mark would otherwise never be taken back. */
			disk_unbusy(d->dk, 0, read);
			callout_reset(d->restart, hz / 2, d->restart_fn, d->restart_arg);
			return;
		}
		memcpy(xs->xs_cmdstore, cmd, (size_t)cmdlen);
		xs->xs_cmd = xs->xs_cmdstore;
		xs->xs_cmdlen = cmdlen;
		xs->xs_data = reinterpret_cast<uint8_t *>(bp->b_data);
		xs->xs_datalen = (int)bp->b_bcount;
		xs->xs_retries = 4;
		xs->xs_timeout = d->timeout;
		xs->xs_bp = bp;
		if (BUFQ_GET(d->queue) != bp)
			panic("%s(): dequeued wrong buf", d->name);
		int error = scsipi_execute_xs(xs);
		KASSERT(error == 0);
		(void)error;
	}
}

KERNEL_END
