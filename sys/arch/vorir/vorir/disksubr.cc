// The native disk label: reading it (and the bad-sector table) at first open, checking
// and installing a new one, writing it back into sector 0, and clipping transfers to
// their partition. The routines read and write through the driver's strategy routine
// and sleep in biowait, so they run in process context.
#include "kern/disklabel.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/systm.h"

KERNEL_BEGIN

namespace {

/* Reads one sector into bp (a buffer of the caller's) and waits for it. */
int
read_sector(struct buf *bp, dev_t dev, disk_strategy_t strat, daddr_t blkno, int cyl,
    int size)
{
	bp->b_dev = dev;
	bp->b_blkno = blkno;
	bp->b_bcount = size;
	bp->b_flags = (bp->b_flags & ~(B_DONE | B_ERROR)) | B_BUSY | B_READ;
	bp->b_cylinder = cyl;
	(*strat)(bp);
	return biowait(bp);
}

} // namespace

bool
disklabel_sane(const struct disklabel *lp)
{
	/*
	 * A label off the disk steers the checksum's length, block conversions and the
	 * cylinder division of every transfer: take nothing that would make them unsafe.
	 */
	return lp->d_magic == DISKMAGIC && lp->d_magic2 == DISKMAGIC &&
	    lp->d_npartitions <= MAXPARTITIONS && lp->d_secsize != 0 &&
	    lp->d_secsize % DEV_BSIZE == 0 && lp->d_secpercyl != 0;
}

const char *
readdisklabel(dev_t dev, disk_strategy_t strat, struct disklabel *lp,
    struct cpu_disklabel *clp)
{
	if (lp->d_secsize == 0)
		lp->d_secsize = DEV_BSIZE;
	if (lp->d_secperunit == 0)
		lp->d_secperunit = 0x1fffffff;
	lp->d_npartitions = RAW_PART + 1;
	if (lp->d_partitions[RAW_PART].p_size == 0)
		lp->d_partitions[RAW_PART].p_size = lp->d_secperunit * (lp->d_secsize / DEV_BSIZE);
	lp->d_partitions[RAW_PART].p_offset = 0;

	struct buf *bp = geteblk((int)lp->d_secsize);
	const char *msg = nullptr;
	if (read_sector(bp, dev, strat, LABELSECTOR, 0, (int)lp->d_secsize) != 0) {
		msg = "disk label read error";
	} else {
		struct disklabel dl;
		memcpy(&dl, bp->b_data + LABELOFFSET, sizeof(dl));
		if (dl.d_magic != DISKMAGIC)
			msg = "no disk label";
		else if (!disklabel_sane(&dl) || dkcksum(&dl) != 0)
			msg = "Vorlix disk label corrupted";
		else
			memcpy(lp, &dl, sizeof(dl));
	}

	if (msg == nullptr && clp != nullptr && (lp->d_flags & D_BADSECT) != 0) {
		for (uint32_t i = 0; i <= 8 && i < lp->d_nsectors; i += 2) {
			daddr_t sec = (daddr_t)lp->d_secperunit - lp->d_nsectors + i;
			daddr_t blkno = sec * (lp->d_secsize / DEV_BSIZE);
			if (read_sector(bp, dev, strat, blkno, (int)lp->d_ncylinders - 1,
			    (int)lp->d_secsize) != 0) {
				msg = "bad sector table I/O error";
				continue;
			}
			struct dkbad db;
			memcpy(&db, bp->b_data, sizeof(db));
			if (db.bt_mbz != 0 || db.bt_flag != DKBAD_MAGIC) {
				msg = "bad sector table corrupted";
				break;
			}
			memcpy(&clp->bad, &db, sizeof(db));
			msg = nullptr;
			break;
		}
	}

	brelse(bp);
	return msg;
}

int
setdisklabel(struct disklabel *olp, const struct disklabel *nlp, u_long openmask,
    struct cpu_disklabel *clp)
{
	if (!disklabel_sane(nlp) || dkcksum(nlp) != 0)
		return EINVAL;

	struct disklabel nl;
	memcpy(&nl, nlp, sizeof(nl));
	for (int i = 0; openmask != 0 && i < MAXPARTITIONS; i++, openmask >>= 1) {
		if ((openmask & 1) == 0)
			continue;
		if (i >= nl.d_npartitions)
			return EBUSY;
		const struct partition *opp = &olp->d_partitions[i];
		struct partition *npp = &nl.d_partitions[i];
		if (npp->p_offset != opp->p_offset || npp->p_size < opp->p_size)
			return EBUSY;
		/* An open file system keeps its parameters when the new entry names none. */
		if (npp->p_fstype == 0 && opp->p_fstype != 0) {
			npp->p_fstype = opp->p_fstype;
			npp->p_fsize = opp->p_fsize;
			npp->p_frag = opp->p_frag;
			npp->p_cpg = opp->p_cpg;
		}
	}
	nl.d_checksum = 0;
	nl.d_checksum = dkcksum(&nl);
	memcpy(olp, &nl, sizeof(nl));
	return 0;
}

int
writedisklabel(dev_t dev, disk_strategy_t strat, const struct disklabel *lp,
    struct cpu_disklabel *clp)
{
	struct buf *bp = geteblk((int)lp->d_secsize);
	int error = read_sector(bp, dev, strat, LABELSECTOR, 0, (int)lp->d_secsize);
	if (error == 0) {
		memcpy(bp->b_data + LABELOFFSET, lp, sizeof(*lp));
		bp->b_flags &= ~(B_READ | B_DONE | B_ERROR);
		bp->b_flags |= B_WRITE;
		(*strat)(bp);
		error = biowait(bp);
	}
	brelse(bp);
	return error;
}

int
bounds_check_with_label(struct disk *dk, struct buf *bp, int wlabel)
{
	const struct disklabel *lp = dk->dk_label;
	const struct partition *p = &lp->d_partitions[DISKPART(bp->b_dev)];
	daddr_t labelsector = (daddr_t)lp->d_partitions[RAW_PART].p_offset + LABELSECTOR;
	daddr_t maxsz = p->p_size;
	daddr_t sz = (bp->b_bcount + DEV_BSIZE - 1) >> DEV_BSHIFT;

	if (bp->b_blkno + (daddr_t)p->p_offset <= labelsector &&
	    (bp->b_flags & B_READ) == 0 && !wlabel) {
		bp->b_error = EROFS;
		bp->b_flags |= B_ERROR;
		return -1;
	}

	if (bp->b_blkno < 0 || bp->b_blkno + sz > maxsz) {
		if (bp->b_blkno == maxsz) {
			bp->b_resid = bp->b_bcount;
			return 0;
		}
		sz = maxsz - bp->b_blkno;
		if (bp->b_blkno < 0 || sz <= 0) {
			bp->b_error = EINVAL;
			bp->b_flags |= B_ERROR;
			return -1;
		}
		bp->b_bcount = (int)(sz << DEV_BSHIFT);
	}

	/* Every installed label has a non-zero cylinder size; a driver's bare default may not. */
	uint32_t secpercyl = lp->d_secpercyl != 0 ? lp->d_secpercyl : 1;
	bp->b_cylinder = (int)((bp->b_blkno + (daddr_t)p->p_offset) / secpercyl);
	return 1;
}

KERNEL_END
