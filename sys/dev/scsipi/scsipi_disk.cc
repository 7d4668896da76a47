// The paths the disk-like peripheral drivers share: one copy of the attach set-up, the
// strategy checks, the steps that turn the next queued buffer into a READ or WRITE and
// the completion, so sd and cd cannot drift apart.
#include "dev/scsipi/scsipi_disk.h"

#include "dev/rnd.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"

KERNEL_BEGIN

struct device *
scsipi_disk_unit(const struct cfdriver *cdp, dev_t dev)
{
	int unit = (int)DISKUNIT(dev);
	if (cdp == nullptr || unit < 0 || unit >= cdp->cd_ndevs)
		return nullptr;
	return cdp->cd_devs[unit];
}

void
scsipi_disk_attach(struct scsipi_periph *periph, struct device *dev,
    const struct scsipi_periphsw *sw, struct bufq *queue, struct callout *restart,
    struct disk *dk, struct dkdriver *driver)
{
	bufq_alloc(queue, BUFQ_METHOD_DISKSORT | BUFQ_SORT_RAWBLOCK);
	callout_init(restart);
	periph->periph_switch = sw;
	periph->periph_dev = dev;
	periph->periph_openings = scsipi_periph_max_openings(periph->periph_channel);
	periph->periph_flags |= PERIPH_GROW_OPENINGS;
	dk->dk_driver = driver;
	dk->dk_name = dev->dv_xname;
	disk_attach(dk);
}

void
scsipi_disk_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_flags |= B_ERROR;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

bool
scsipi_disk_check(struct buf *bp, const struct scsipi_periph *periph, bool active,
    struct disk *dk, uint64_t disksize512, bool labelwrites)
{
	uint32_t secsize = dk->dk_label->d_secsize;
	int part = (int)DISKPART(bp->b_dev);
	if ((periph->periph_flags & PERIPH_MEDIA_LOADED) == 0 || !active) {
		scsipi_disk_fail(bp, (periph->periph_flags & PERIPH_OPEN) ? EIO : ENODEV);
		return false;
	}
	if (secsize == 0 || (bp->b_bcount % secsize) != 0 || bp->b_blkno < 0) {
		scsipi_disk_fail(bp, EINVAL);
		return false;
	}
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return false;
	}
	int ok = part == RAW_PART ? bounds_check_with_mediasize(bp, DEV_BSIZE, disksize512) :
	    bounds_check_with_label(dk, bp, labelwrites);
	if (ok <= 0) {
		biodone(bp);
		return false;
	}
	return true;
}

int64_t
scsipi_disk_blkno(int64_t blkno, uint32_t secsize)
{
	return secsize >= DEV_BSIZE ? blkno / (secsize / DEV_BSIZE) : blkno * (DEV_BSIZE / secsize);
}

void
scsipi_disk_done(struct scsipi_xfer *xs, int error, struct disk *dk, struct rnd_source *rnd)
{
	struct buf *bp = xs->xs_bp;
	if (bp == nullptr)
		return;
	bp->b_error = error;
	bp->b_resid = xs->xs_resid;
	if (error)
		bp->b_flags |= B_ERROR;
	disk_unbusy(dk, bp->b_bcount - bp->b_resid, (bp->b_flags & B_READ) != 0);
	rnd_add_uint32(rnd, (uint32_t)bp->b_rawblkno);
	biodone(bp);
}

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
			scsipi_disk_fail(bp, EIO);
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
