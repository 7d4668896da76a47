// The ATA disk driver: one instance per ATA drive on an atabus. It describes the disk
// from its IDENTIFY data, checks block requests against the label, queues them sorted
// and hands them one at a time to the controller's bio operation, retries failures,
// splits writes for drives that need it, reads the label at first open and writes
// crash dumps with polled commands. The control requests are in wd_ioctl.cc.
#include "dev/ata/wdvar.h"
#include "dev/rnd.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/hooks.h"
#include "kern/lock.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/subr.h"
#include "kern/vnode.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

// Declared ahead of its body because wd_is_split_piece compares against its address.
void wd_split_write_done(struct buf *nbp);

/* A piece of a split write: its completion routine finishes the whole. */
bool
wd_is_split_piece(const struct buf *bp)
{
	// The completion routine counts only when B_CALL is set, so both tests are needed before a
	// buffer is taken for a piece.
	return (bp->b_flags & B_CALL) && bp->b_iodone == wd_split_write_done;
}

// Bits of wdcdebug_wd_mask; each turns on one group of trace messages.
constexpr int DEBUG_PROBE = 0x10;
constexpr int DEBUG_FUNCS = 0x08;
constexpr int DEBUG_XFERS = 0x02;
constexpr int WDIORETRIES_SINGLE = 4;	/* retries from which commands go one sector at a time */
// Counts retries after the first try, so a request gets up to six tries. With WDIORETRIES_SINGLE
// at 4, the first four go as whole transfers and the last two, made with retries at 4 and 5, go
// sector by sector.
constexpr int WDIORETRIES = 5;
// Leaves out bits 0x08 and 0x20. An error register of 0x20 masks to 0 and wddone takes the
// transfer as good; 0x24 masks to 0x04 and is an error.
constexpr uint8_t WDCE_FAIL = 0xd7;	/* error bits other than the media-change ones */
constexpr uint8_t FS_SWAP = 1;

// Set by wdattach and null until the first disk attaches; wd_lookup finds units through it.
struct cfdriver *wd_cdp;

/* Dump state: one dump at a time, the system stopped. */
int wddoingadump;
// Stays set after the first wddump call, so the later calls that carry on a dump do not reset the
// drive again.
int wddumprecalibrated;
int wddumpmulti = 1;

// Patterns are compared with the model text after wdattach has squeezed its blanks. The first
// match wins, so a narrower pattern has to stand before a wider one, and the null pattern ends the
// scan.
const struct {
	const char	*pattern;
	int		quirks;
} wd_quirk_table[] = {
	{"ST3120023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
	{"ST380023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
	{"ST3160023A*", WD_QUIRK_FORCE_LBA48},
	{"ST3200822A*", WD_QUIRK_FORCE_LBA48},
	{"ST3250823A*", WD_QUIRK_FORCE_LBA48},
	{"ST3200826A*", WD_QUIRK_FORCE_LBA48},
	{"ST3300831A*", WD_QUIRK_FORCE_LBA48},
	{nullptr, 0},
};

int
wdprobe(struct device *, struct cfdata *cf, void *aux)
{
	auto *adev = static_cast<struct ata_device *>(aux);
	if (adev == nullptr || adev->adev_bustype->bustype_type != SCSIPI_BUSTYPE_ATA)
		return 0;
	// A wildcard locator accepts either drive of the channel; a fixed one ties the unit to that
	// drive number.
	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != adev->adev_drv_data->drive)
		return 0;
	return 1;
}

void
wd_shutdown(void *arg)
{
	auto *wd = static_cast<struct wd_softc *>(arg);
	/*
	 * A controller that powers its drive down when unused (a PC-Card) holds no dirty
	 * cache then: the last close flushed it. Talking to it unpowered would only wait out
	 * the command's time-out.
	 */
	struct ata_channel *chp = wd->drvp->chnl_softc;
	// Without an enable routine the controller has no power state to respect, and with users left
	// it is powered; in both cases the flush goes ahead, polled so that it does not depend on
	// interrupts during shutdown.
	if (chp != nullptr && chp->ch_atac != nullptr) {
		const struct scsipi_adapter *adapt = &chp->ch_atac->atac_atapi_adapter._generic;
		if (adapt->adapt_enable != nullptr && adapt->adapt_refcnt == 0)
			return;
	}
	(void)wd_flushcache(wd, AT_POLL);
}

struct dkdriver wddkdriver = {wdstrategy, minphys};

// The device pointer is cast straight to wd_softc here, in wddetach and in wddone, so the softc
// must begin with its struct device.
void
wdattach(struct device *, struct device *self, void *aux)
{
	auto *wd = reinterpret_cast<struct wd_softc *>(self);
	auto *adev = static_cast<struct ata_device *>(aux);
	const char *name = wd->sc_dev.dv_xname;
	if (wdcdebug_wd_mask & DEBUG_PROBE)
		printf("wdattach\n");

	wd_cdp = self->dv_cfdriver;
	callout_init(&wd->sc_restart_ch);
	// Requests are sorted by b_rawblkno, the absolute sector, so that field must be set before a
	// buffer is queued.
	bufq_alloc(&wd->sc_q, bufq_disk_default_strat | BUFQ_SORT_RAWBLOCK);
	wd->atabus = adev->adev_bustype;
	wd->openings = adev->adev_openings;
	wd->drvp = adev->adev_drv_data;
	// The completion path back into the driver: drv_done is called with drv_softc, and both are
	// set before the first command goes out.
	wd->drvp->drv_done = wddone;
	wd->drvp->drv_softc = &wd->sc_dev;
	aprint_naive("\n");

	// Only CMD_AGAIN ends up here. When the drive rejects IDENTIFY, wd_get_params fills in a
	// made-up geometry and returns 0, so attachment goes on.
	if (wd_get_params(wd, AT_WAIT, &wd->sc_params) != 0) {
		aprint_error("\n%s: IDENTIFY failed\n", name);
		return;
	}

	/* Runs of blanks become one; trailing blanks go. */
	char model[41];
	// The IDENTIFY text fills its field without a terminator, hence the bounded loop and the extra
	// byte in model. A blank is written only once a further character follows, so "AB  C   "
	// becomes "AB C".
	size_t n = 0;
	bool blank = false;
	for (size_t i = 0; i < sizeof(wd->sc_params.atap_model); i++) {
		char c = (char)wd->sc_params.atap_model[i];
		if (c == '\0')
			break;
		if (c == ' ') {
			blank = true;
			continue;
		}
		// Leaves room for the blank, the character that caused it and the terminator.
		if (blank && n < sizeof(model) - 2)
			model[n++] = ' ';
		blank = false;
		if (n < sizeof(model) - 1)
			model[n++] = c;
	}
	model[n] = '\0';
	aprint_normal(": <%s>\n", model);

	for (int i = 0; wd_quirk_table[i].pattern != nullptr; i++) {
		if (pmatch(model, wd_quirk_table[i].pattern, nullptr) == 2) {
			wd->sc_quirks = wd_quirk_table[i].quirks;
			break;
		}
	}

	const struct ataparams &p = wd->sc_params;
	// Only the low byte holds the count: 0x8010 gives 16 sectors. Values of 0 and 1 both become 1,
	// so later code never sees a zero transfer size.
	int multi = (p.atap_multi & 0xff) > 1 ? (p.atap_multi & 0xff) : 1;
	wd->sc_wdc_bio.multi = multi;
	aprint_normal("%s: drive supports %d-sector PIO transfers,", name, multi);
	if (p.atap_cmd2_en & WDC_CMD2_LBA48)
		wd->sc_flags |= WDF_LBA48;
	if (p.atap_capabilities1 & WDC_CAP_LBA)
		wd->sc_flags |= WDF_LBA;
	if (wd->sc_flags & WDF_LBA48) {
		aprint_normal(" LBA48 addressing\n");
		// The words come low first and are widened before shifting, since a 16-bit word promoted
		// to int could not be shifted by 32 or 48.
		wd->sc_capacity = (uint64_t)p.atap_max_lba[3] << 48 | (uint64_t)p.atap_max_lba[2] << 32 |
		    (uint64_t)p.atap_max_lba[1] << 16 | p.atap_max_lba[0];
	} else if (wd->sc_flags & WDF_LBA) {
		aprint_normal(" LBA addressing\n");
		// For example, words 0x3456 and 0x0012 give 0x123456 sectors.
		wd->sc_capacity = (uint64_t)p.atap_capacity[1] << 16 | p.atap_capacity[0];
	} else {
		aprint_normal(" chs addressing\n");
		wd->sc_capacity = (uint64_t)p.atap_cylinders * p.atap_heads * p.atap_sectors;
	}
	char pbuf[9];
	format_bytes(pbuf, sizeof(pbuf), wd->sc_capacity * DEV_BSIZE);
	// The cylinder word cannot express a large disk, so with LBA the count is worked out from the
	// capacity. The test for a zero product keeps a drive that reports no geometry from causing a
	// division by zero.
	uint64_t cyls = p.atap_cylinders;
	if ((wd->sc_flags & (WDF_LBA | WDF_LBA48)) && p.atap_heads * p.atap_sectors != 0)
		cyls = wd->sc_capacity / ((uint64_t)p.atap_heads * p.atap_sectors);
	aprint_normal("%s: %s, %d cyl, %d head, %d sec, %d bytes/sect x %llu sectors\n", name, pbuf,
	    (int)cyls, p.atap_heads, p.atap_sectors, DEV_BSIZE,
	    (unsigned long long)wd->sc_capacity);
	if (wdcdebug_wd_mask & DEBUG_PROBE)
		printf("%s: atap_dmatiming_mimi=%d, atap_dmatiming_recom=%d\n", name,
		    p.atap_dmatiming_min, p.atap_dmatiming_recom);

	wd->sc_dk.dk_name = name;
	wd->sc_dk.dk_driver = &wddkdriver;
	disk_attach(&wd->sc_dk);
	// Shares the label by pointer rather than copying it, so the bio operation sees the geometry
	// of whatever label wdgetdisklabel reads later.
	wd->sc_wdc_bio.lp = wd->sc_dk.dk_label;
	wd->sc_sdhook = shutdownhook_establish(wd_shutdown, wd);
	if (wd->sc_sdhook == nullptr)
		aprint_error("%s: WARNING: unable to establish shutdown hook\n", name);
	rnd_attach_source(&wd->rnd_source, name, RND_TYPE_DISK, 0);
	// Comes last because looking for wedges reads the disk, which needs the queue, the label and
	// the disk record in place.
	dkwedge_discover(&wd->sc_dk);
}

// Refuses request 0 and accepts the others without touching the drive; wddetach does the actual
// taking down.
int
wdactivate(struct device *, int act)
{
	return act == 0 ? EOPNOTSUPP : 0;
}

int
wddetach(struct device *self, int)
{
	auto *wd = reinterpret_cast<struct wd_softc *>(self);
	int unit = self->dv_unit;
	int bmaj = bdevsw_lookup_major(&wd_bdevsw), cmaj = cdevsw_lookup_major(&wd_cdevsw);
	// Revokes the open vnodes of each partition, block and character, before the queue and the
	// disk record go away.
	for (int part = 0; part < MAXPARTITIONS; part++) {
		int mn = unit * MAXPARTITIONS + part;
		vdevgone(bmaj, mn, mn, VBLK);
		vdevgone(cmaj, mn, mn, VCHR);
	}
	dkwedge_delall(&wd->sc_dk);
	{
		// Completion interrupts stay blocked while waiting requests are drained and the commands
		// already handed to the bus layer are killed.
		SplGuard s(splbio());
		bufq_drain(&wd->sc_q);
		bufq_free(&wd->sc_q);
		wd->atabus->ata_killpending(wd->drvp);
	}
	// A restart still pending would call wdrestart on a softc that is about to be released.
	callout_stop(&wd->sc_restart_ch);
	disk_detach(&wd->sc_dk);
	if (wd->sc_sdhook != nullptr)
		shutdownhook_disestablish(wd->sc_sdhook);
	rnd_detach_source(&wd->rnd_source);
	// Clears the drive type bits along with the rest, so the channel no longer shows a drive at
	// this position.
	wd->drvp->drive_flags = 0;
	return 0;
}

// Callout handler for both a failed request and a busy controller. It goes through __wdstart, not
// wdstart, because sc_bp still holds its opening, its retry count and its disk_busy mark.
void
wdrestart(void *arg)
{
	auto *wd = static_cast<struct wd_softc *>(arg);
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wdrestart %s\n", wd->sc_dev.dv_xname);
	SplGuard s(splbio());
	__wdstart(wd, wd->sc_bp);
}

} // namespace

dev_t
wd_rawdev(const struct wd_softc *wd)
{
	return makedev(WD_BMAJOR, (uint32_t)(wd->sc_dev.dv_unit * MAXPARTITIONS + RAW_PART));
}

// Returns null both before any disk has attached and for a unit number past the table; an empty
// slot also comes back as null, so callers must test the result.
struct wd_softc *
wd_lookup(dev_t dev)
{
	int unit = (int)DISKUNIT(dev);
	if (wd_cdp == nullptr || unit >= wd_cdp->cd_ndevs)
		return nullptr;
	return reinterpret_cast<struct wd_softc *>(wd_cdp->cd_devs[unit]);
}

// Checks and translates a request, then queues it and returns; completion comes later through
// biodone. A request turned away here is completed at once with its whole length as residue.
void
wdstrategy(struct buf *bp)
{
	struct wd_softc *wd = wd_lookup(bp->b_dev);
	if (wd == nullptr) {
		bp->b_error = ENXIO;
		goto bad;
	}
	{
		struct disklabel *lp = wd->sc_dk.dk_label;
		if (wdcdebug_wd_mask & DEBUG_XFERS)
			printf("wdstrategy (%s)\n", wd->sc_dev.dv_xname);
		/*
		 * The media may have changed under an open partition. Without the parameters
		 * the label is not this disk's either, so this comes before the size checks.
		 */
		if ((wd->sc_flags & WDF_LOADED) == 0) {
			bp->b_error = EIO;
			goto bad;
		}
		// The transfer must be a whole number of label sectors and stay below WD_MAXSECTORS. The
		// label's sector size is the divisor here, so a loaded label has to carry a nonzero one.
		if (bp->b_blkno < 0 || bp->b_bcount % (long)lp->d_secsize != 0 ||
		    bp->b_bcount / (long)lp->d_secsize >= WD_MAXSECTORS) {
			bp->b_error = EINVAL;
			goto bad;
		}
		if (bp->b_bcount == 0)
			goto done;

		int part = (int)DISKPART(bp->b_dev);
		// The raw partition is bounded by the drive's capacity, not by the label, so it can be
		// read before a label is known. Elsewhere the label area is writable only while WDF_WLABEL
		// or WDF_LABELLING is set.
		int ok = part == RAW_PART ?
		    bounds_check_with_mediasize(bp, DEV_BSIZE, wd->sc_capacity) :
		    bounds_check_with_label(&wd->sc_dk, bp,
			(wd->sc_flags & (WDF_WLABEL | WDF_LABELLING)) != 0);
		if (ok <= 0)
			goto done;

		// b_blkno counts DEV_BSIZE units while partition offsets count label sectors. With
		// 2048-byte sectors block 8 becomes sector 2; with 512 nothing changes.
		daddr_t blkno = bp->b_blkno;
		if (lp->d_secsize >= DEV_BSIZE)
			blkno /= (lp->d_secsize / DEV_BSIZE);
		else
			blkno *= (DEV_BSIZE / lp->d_secsize);
		if (part != RAW_PART)
			blkno += lp->d_partitions[part].p_offset;
		/* A label may place a partition past the disk, or past what its commands reach. */
		if (!wd_reaches(wd, blkno, bp->b_bcount / DEV_BSIZE)) {
			bp->b_error = EINVAL;
			goto bad;
		}
		bp->b_rawblkno = blkno;

		// The queue and the openings count are shared with the completion path, so both are
		// touched only at splbio.
		SplGuard s(splbio());
		BUFQ_PUT(&wd->sc_q, bp);
		wdstart(wd);
		return;
	}
// Falls through to the common completion. Zero-length requests and those stopped by the bounds
// check enter at done, which adds no error flag of its own.
bad:
	bp->b_flags |= B_ERROR;
done:
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// Takes requests while an opening is free. With adev_openings at 1 one request is outstanding at a
// time, which is what lets sc_bp, sc_wdc_bio and retries be single fields. Must run at splbio.
void
wdstart(void *arg)
{
	auto *wd = static_cast<struct wd_softc *>(arg);
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wdstart %s\n", wd->sc_dev.dv_xname);
	while (wd->openings > 0) {
		struct buf *bp = BUFQ_GET(&wd->sc_q);
		if (bp == nullptr)
			return;
		// Reset only when a new request is taken, so restarts through __wdstart keep their count.
		wd->retries = 0;
		wd->openings--;
		/* Busy once a request: its retries and restarts go through __wdstart again. */
		disk_busy(&wd->sc_dk);
		__wdstart(wd, bp);
	}
}

/*
 * Whether a write goes in two pieces on a drive with the split quirk, and the sectors of
 * the first: half of them, rounded down, so both pieces are whole sectors.
 */
int
wd_split_first_sectors(const struct wd_softc *wd, const struct buf *bp)
{
	// Picks writes of 16, 31, 46 and so on sectors; a single sector also leaves remainder 1 but
	// cannot be halved. A 16-sector write gives 8. Pieces are excluded, or a retried piece could
	// be split again.
	if ((wd->sc_quirks & WD_QUIRK_SPLIT_MOD15_WRITE) == 0 || (bp->b_flags & B_READ) ||
	    wd_is_split_piece(bp) ||
	    bp->b_bcount <= DEV_BSIZE || (bp->b_bcount / DEV_BSIZE) % 15 != 1)
		return 0;
	return (int)(bp->b_bcount / DEV_BSIZE / 2);
}

/*
 * LBA48 commands when the last sector lies beyond what LBA28 reaches, or always by
 * quirk. A disk larger than LBA28 reports 0x0fffffff sectors there, so its LBA28
 * commands stop short of sector 0x0fffffff itself.
 */
bool
wd_use_lba48(const struct wd_softc *wd, int64_t blkno, int64_t nblks)
{
	if ((wd->sc_flags & WDF_LBA48) == 0)
		return false;
	// With start 0x0ffffff8, 7 sectors end at 0x0ffffffe and stay with LBA28, while 8 end at
	// 0x0fffffff and need LBA48.
	return blkno + nblks - 1 >= 0x0fffffff || (wd->sc_quirks & WD_QUIRK_FORCE_LBA48);
}

// Gives the addressing flags for one transfer; 0 means cylinder, head and sector. __wdstart,
// wd_reaches and wddump all use it, so the check and the command agree on the addressing.
uint16_t
wd_addressing(const struct wd_softc *wd, int64_t blkno, int64_t nblks)
{
	uint16_t flags = wd_use_lba48(wd, blkno, nblks) ? ATA_LBA48 : 0;
	if (wd->sc_flags & WDF_LBA)
		flags |= ATA_LBA;
	return flags;
}

bool
wd_reaches(const struct wd_softc *wd, int64_t blkno, int64_t nblks)
{
	const struct disklabel *lp = wd->sc_dk.dk_label;
	// Compares the count with what is left after blkno instead of adding the two, so a huge count
	// cannot wrap around and pass.
	if (blkno < 0 || nblks < 0 || (uint64_t)blkno > wd->sc_capacity ||
	    (uint64_t)nblks > wd->sc_capacity - (uint64_t)blkno)
		return false;
	return ata_bio_reaches(wd_addressing(wd, blkno, nblks), lp->d_ntracks, lp->d_nsectors,
	    blkno, nblks);
}

// With LBA the label's tracks and sectors do not enter the sector address, so any values will do;
// otherwise each address is computed from them.
bool
wd_label_geometry_ok(const struct wd_softc *wd, const struct disklabel *lp)
{
	return (wd->sc_flags & WDF_LBA) || ata_chs_geometry_ok(lp->d_ntracks, lp->d_nsectors);
}

// Issues one request, or the first piece of a split one, to the bus layer. The caller has already
// taken the opening and called disk_busy, so each path that ends the request must give both back.
void
__wdstart(struct wd_softc *wd, struct buf *bp)
{
	int first = wd_split_first_sectors(wd, bp);
	if (first != 0) {
		// This can run from the completion path, where sleeping for memory is not allowed. On
		// failure the whole request ends with ENOMEM and undoes what wdstart took.
		auto *nbp = static_cast<struct buf *>(pool_get(&bufpool, PR_NOSLEEP));
		if (nbp == nullptr) {
			bp->b_error = ENOMEM;
			bp->b_flags |= B_ERROR;
			bp->b_resid = bp->b_bcount;
			disk_unbusy(&wd->sc_dk, 0, (bp->b_flags & B_READ) != 0);
			biodone(bp);
			wd->openings++;
			return;
		}
		memset(nbp, 0, sizeof(*nbp));
		nbp->b_prio = bp->b_prio;
		nbp->b_vnbufs.le_prev = NOLIST;
		nbp->b_freelistindex = -1;
		list_init(&nbp->b_dep);
		nbp->b_error = 0;
		nbp->b_proc = bp->b_proc;
		nbp->b_dev = bp->b_dev;
		nbp->b_bcount = nbp->b_bufsize = (long)first * DEV_BSIZE;
		nbp->b_data = bp->b_data;
		// Both pieces keep the parent in b_private. The first is recognised later by its data
		// pointer being equal to the parent's.
		nbp->b_blkno = bp->b_blkno;
		nbp->b_rawblkno = bp->b_rawblkno;
		nbp->b_flags = bp->b_flags | B_CALL;
		nbp->b_iodone = wd_split_write_done;
		nbp->b_private = bp;
		bp = nbp;
	}

	struct ata_bio *ab = &wd->sc_wdc_bio;
	ab->blkno = bp->b_rawblkno;
	ab->blkdone = 0;
	// Recorded before the command is issued because wddone and wdrestart find the request only
	// through sc_bp. For a split write this is the piece, so a retry repeats the piece alone.
	wd->sc_bp = bp;
	uint16_t flags = wd->retries >= WDIORETRIES_SINGLE ? ATA_SINGLE : 0;
	flags |= wd_addressing(wd, ab->blkno, bp->b_bcount / DEV_BSIZE);
	if (bp->b_flags & B_READ)
		flags |= ATA_READ;
	ab->flags = flags;
	ab->bcount = (int)bp->b_bcount;
	ab->databuf = bp->b_data;

	switch (wd->atabus->ata_bio(wd->drvp, ab)) {
	// The controller could not take the command. The same request is tried again after a second,
	// without counting as a retry.
	case ATACMD_TRY_AGAIN:
		callout_reset(&wd->sc_restart_ch, hz, wdrestart, wd);
		break;
	case ATACMD_QUEUED:
	case ATACMD_COMPLETE:
		break;
	default:
		panic("__wdstart: bad return code from ata_bio()");
	}
}

namespace {

// Runs from biodone inside wddone. After a good first piece it issues the second; otherwise it
// passes the result to the parent, frees the piece and returns the opening that was held for the
// whole write.
void
wd_split_write_done(struct buf *nbp)
{
	auto *obp = static_cast<struct buf *>(nbp->b_private);
	struct wd_softc *wd = wd_lookup(obp->b_dev);

	if ((nbp->b_flags & B_ERROR) == 0 && nbp->b_data == obp->b_data) {
		/* The first piece went well: the same record becomes the second. */
		long done = nbp->b_bcount;
		// Taking the parent's flags afresh drops the completion state of the first piece. For 16
		// sectors at 1000, the first piece covers 1000 to 1007 and this one starts at 1008.
		nbp->b_flags = obp->b_flags | B_CALL;
		nbp->b_data = obp->b_data + done;
		nbp->b_blkno = obp->b_blkno + done / DEV_BSIZE;
		nbp->b_rawblkno = obp->b_rawblkno + done / DEV_BSIZE;
		nbp->b_bcount = nbp->b_bufsize = obp->b_bcount - done;
		nbp->b_resid = 0;
		nbp->b_error = 0;
		disk_busy(&wd->sc_dk);	/* wddone ended the first piece's */
		__wdstart(wd, nbp);
		return;
	}
	// If the first 8 of 16 sectors fail with 4096 bytes left, the 4096 bytes of the second piece
	// are added and the parent reports 8192 not written.
	if ((nbp->b_flags & B_ERROR) && nbp->b_data == obp->b_data)
		nbp->b_resid += obp->b_bcount - nbp->b_bcount;	/* the second piece never ran */
	obp->b_flags |= nbp->b_flags & B_ERROR;
	obp->b_error = nbp->b_error;
	obp->b_resid = nbp->b_resid;
	pool_put(&bufpool, nbp);
	biodone(obp);
	wd->openings++;
}

} // namespace

// Completion entry for each command. It retries, or finishes the buffer and starts the next
// request.
void
wddone(struct device *self)
{
	auto *wd = reinterpret_cast<struct wd_softc *>(self);
	struct buf *bp = wd->sc_bp;
	struct ata_bio *ab = &wd->sc_wdc_bio;
	const char *errmsg;
	bool do_perror = false;
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wddone %s\n", wd->sc_dev.dv_xname);
	// wddump clears sc_bp before its polled commands and reads the result itself, so there is no
	// buffer to finish here.
	if (bp == nullptr)
		return;
	// bcount holds the bytes that were not transferred by the time the command ends; disk_unbusy
	// below counts the difference.
	bp->b_resid = ab->bcount;

	switch (ab->error) {
	case ERR_DMA:
		errmsg = "DMA error";
		goto retry;
	case ERR_DF:
		errmsg = "device fault";
		goto retry;
	case TIMEOUT:
		errmsg = "device timeout";
		goto retry;
	// The channel has already been reset, so this skips the drive reset the other failures ask
	// for.
	case ERR_RESET:
		errmsg = "channel reset";
		goto retry2;
	case ERROR:
		/* Media-change bits alone: the data moved. */
		if (ab->r_error != 0 && (ab->r_error & WDCE_FAIL) == 0)
			goto noerror;
		errmsg = "error";
		do_perror = true;
	retry:
		wd->atabus->ata_reset_drive(wd->drvp, AT_RST_NOCMD);
	retry2:
		diskerr(bp, "wd", errmsg, -1, (int)ab->blkdone, wd->sc_dk.dk_label);
		if (wd->retries < WDIORETRIES)
			printf(", retrying\n");
		if (do_perror)
			wdperror(wd);
		// Returns with the opening and the busy mark still held, so no other request can slip in
		// and overwrite sc_bp before the restart half a second later.
		if (wd->retries < WDIORETRIES) {
			wd->retries++;
			callout_reset(&wd->sc_restart_ch, hz / 2, wdrestart, wd);
			return;
		}
		printf("\n");
		bp->b_flags |= B_ERROR;
		bp->b_error = EIO;
		break;
	case NOERROR:
	noerror:
		if ((ab->flags & ATA_CORR) || wd->retries > 0)
			printf("%s: soft error (corrected)\n", wd->sc_dev.dv_xname);
		break;
	// The drive is gone, so the request fails at once without retries or a reset.
	case ERR_NODEV:
		bp->b_flags |= B_ERROR;
		bp->b_error = EIO;
		break;
	}
	disk_unbusy(&wd->sc_dk, bp->b_bcount - bp->b_resid, (bp->b_flags & B_READ) != 0);
	rnd_add_uint32(&wd->rnd_source, (uint32_t)bp->b_blkno);
	// Must be read before biodone: for a piece, biodone runs wd_split_write_done, which may free
	// the buffer or reuse it for the second half. That routine also returns the opening, so it is
	// not returned twice.
	bool piece = wd_is_split_piece(bp);
	biodone(bp);
	if (!piece)
		wd->openings++;
	wdstart(wd);
}

void
wdperror(const struct wd_softc *wd)
{
	static const char *const errstr0_3[] = {"address mark not found", "track 0 not found",
	    "aborted command", "media change requested", "id not found", "media changed",
	    "uncorrectable data error", "bad block detected"};
	static const char *const errstr4_5[] = {"obsolete (address mark not found)",
	    "no media/write protected", "aborted command", "media change requested",
	    "id not found", "media changed", "uncorrectable data error", "interface CRC error"};
	// The names are indexed by bit number in the error register, and bits 0, 1 and 7 mean
	// different things from ATA version 4 on. An unknown or failed version uses the older list.
	const char *const *errstr = wd->drvp->ata_vers >= 4 ? errstr4_5 : errstr0_3;
	int errno_ = wd->sc_wdc_bio.r_error;
	printf("%s: (", wd->sc_dev.dv_xname);
	if (errno_ == 0)
		printf("error not notified");
	const char *sep = "";
	for (int i = 0; i < 8; i++) {
		if (errno_ & (1 << i)) {
			printf("%s%s", sep, errstr[i]);
			sep = ", ";
		}
	}
	printf(")\n");
}

void
bad144intern(struct wd_softc *wd)
{
	const struct dkbad *bt = &wd->sc_dk.dk_cpulabel->bad;
	const struct disklabel *lp = wd->sc_dk.dk_label;
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("bad144intern\n");
	// A cylinder of 0xffff ends the table. With 8 tracks of 17 sectors, cylinder 2 and bt_trksec
	// 0x0305 give 2 * 136 + 3 * 17 + 5 = 328. Entries left over are set to -1.
	int i = 0;
	for (; i < DKBAD_NENTRIES; i++) {
		if (bt->bt_bad[i].bt_cyl == 0xffff)
			break;
		wd->sc_wdc_bio.badsect[i] = (int64_t)bt->bt_bad[i].bt_cyl * lp->d_secpercyl +
		    (bt->bt_bad[i].bt_trksec >> 8) * lp->d_nsectors +
		    (bt->bt_bad[i].bt_trksec & 0xff);
	}
	for (; i < NBBADSECT; i++)
		wd->sc_wdc_bio.badsect[i] = -1;
}

// Needs WDF_LOADED set beforehand, since readdisklabel reads through wdstrategy, which refuses
// requests without it.
void
wdgetdisklabel(struct wd_softc *wd)
{
	struct disklabel *lp = wd->sc_dk.dk_label;
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("wdgetdisklabel\n");
	memset(wd->sc_dk.dk_cpulabel, 0, sizeof(struct cpu_disklabel));
	// The read itself needs a valid sector size and geometry, so a default label made from the
	// IDENTIFY data goes in first. The bad-sector list is emptied too, so no old entry applies to
	// it.
	wdgetdefaultlabel(wd, lp);
	wd->sc_wdc_bio.badsect[0] = -1;

	dev_t dev = wd_rawdev(wd);
	/* The drive takes the label's geometry at its next set-up. */
	if (wd->drvp->state > 0)
		wd->drvp->drive_flags |= DRIVE_RESET;
	const char *errstring = readdisklabel(dev, wdstrategy, lp, wd->sc_dk.dk_cpulabel);
	// One more try after asking for another drive set-up, in case the first read failed on the
	// drive's state.
	if (errstring != nullptr) {
		if (wd->drvp->state > 0)
			wd->drvp->drive_flags |= DRIVE_RESET;
		errstring = readdisklabel(dev, wdstrategy, lp, wd->sc_dk.dk_cpulabel);
		if (errstring != nullptr) {
			printf("%s: %s\n", wd->sc_dev.dv_xname, errstring);
			return;
		}
	}
	/* Every transfer here moves 512-byte sectors; another size would misplace them. */
	const char *unfit = nullptr;
	if (lp->d_secsize != DEV_BSIZE)
		unfit = "label sector size is not 512";
	else if (!wd_label_geometry_ok(wd, lp))
		unfit = "label geometry does not fit the drive";
	// Goes back to the default label, so the raw partition stays usable on a disk whose label
	// cannot be honoured.
	if (unfit != nullptr) {
		printf("%s: %s\n", wd->sc_dev.dv_xname, unfit);
		memset(wd->sc_dk.dk_cpulabel, 0, sizeof(struct cpu_disklabel));
		wdgetdefaultlabel(wd, lp);
		return;
	}
	if (wd->drvp->state > 0)
		wd->drvp->drive_flags |= DRIVE_RESET;
	if (lp->d_flags & D_BADSECT)
		bad144intern(wd);
}

// The first open takes a controller reference and loads the parameters and label; later opens
// share both. dk_openlock keeps opens and closes from interleaving during this.
int
wdopen(dev_t dev, int, int fmt, struct lwp *)
{
	struct wd_softc *wd = wd_lookup(dev);
	if (wd == nullptr)
		return ENXIO;
	if ((wd->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return ENODEV;
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("wdopen\n");
	int part = (int)DISKPART(dev);
	int error = lockmgr(&wd->sc_dk.dk_openlock, LK_REQ_EXCLUSIVE, nullptr);
	if (error != 0)
		return error;

	// Wedges own the disk's space once they exist, so only the raw partition may still be opened
	// beside them.
	if (wd->sc_dk.dk_nwedges != 0 && part != RAW_PART) {
		error = EBUSY;
		goto bad1;
	}
	if (wd->sc_dk.dk_openmask != 0) {
		// The media changed under a partition that is still open. Opens fail until the last close
		// lets the next first open load the new label.
		if ((wd->sc_flags & WDF_LOADED) == 0) {
			error = EIO;
			goto bad1;
		}
	} else {
		error = wd->atabus->ata_addref(wd->drvp);
		if (error != 0)
			goto bad1;
		if ((wd->sc_flags & WDF_LOADED) == 0) {
			// Set before the label is read because wdstrategy fails requests with EIO while it is
			// clear.
			wd->sc_flags |= WDF_LOADED;
			(void)wd_get_params(wd, AT_WAIT, &wd->sc_params);
			wdgetdisklabel(wd);
		}
	}
	// The raw partition is exempt because the default label gives it type 0, and it must open on
	// an unlabelled disk.
	if (part != RAW_PART &&
	    (part >= wd->sc_dk.dk_label->d_npartitions ||
	     wd->sc_dk.dk_label->d_partitions[part].p_fstype == 0)) {
		error = ENXIO;
		goto bad;
	}
	switch (fmt) {
	case S_IFCHR:
		wd->sc_dk.dk_copenmask |= 1 << part;
		break;
	case S_IFBLK:
		wd->sc_dk.dk_bopenmask |= 1 << part;
		break;
	}
	wd->sc_dk.dk_openmask = wd->sc_dk.dk_copenmask | wd->sc_dk.dk_bopenmask;
	(void)lockmgr(&wd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return 0;

bad:
	// An empty mask means this open took the controller reference itself; otherwise it belongs to
	// the opens already there.
	if (wd->sc_dk.dk_openmask == 0)
		wd->atabus->ata_delref(wd->drvp);
bad1:
	(void)lockmgr(&wd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return error;
}

int
wdclose(dev_t dev, int, int fmt, struct lwp *)
{
	struct wd_softc *wd = wd_lookup(dev);
	if (wd == nullptr)
		return ENXIO;
	int part = (int)DISKPART(dev);
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("wdclose\n");
	int error = lockmgr(&wd->sc_dk.dk_openlock, LK_REQ_EXCLUSIVE, nullptr);
	if (error != 0)
		return error;
	switch (fmt) {
	case S_IFCHR:
		wd->sc_dk.dk_copenmask &= ~(1 << part);
		break;
	case S_IFBLK:
		wd->sc_dk.dk_bopenmask &= ~(1 << part);
		break;
	}
	wd->sc_dk.dk_openmask = wd->sc_dk.dk_copenmask | wd->sc_dk.dk_bopenmask;
	// Last close. The cache is flushed before the reference is dropped, because the controller may
	// power the drive down with no users left. Unless WDF_KLABEL is set, the next open reads the
	// parameters and label again.
	if (wd->sc_dk.dk_openmask == 0) {
		(void)wd_flushcache(wd, AT_WAIT);
		if ((wd->sc_flags & WDF_KLABEL) == 0)
			wd->sc_flags &= ~WDF_LOADED;
		wd->atabus->ata_delref(wd->drvp);
	}
	(void)lockmgr(&wd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return 0;
}

int
wdsize(dev_t dev)
{
	struct wd_softc *wd = wd_lookup(dev);
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("wdsize\n");
	if (wd == nullptr)
		return -1;
	int part = (int)DISKPART(dev);
	// Opens the partition only if it is not open yet, to get a label loaded, and closes it again
	// in that case alone, so another user's open is left as it was.
	int omask = wd->sc_dk.dk_openmask & (1 << part);
	if (omask == 0 && wdopen(dev, 0, S_IFBLK, nullptr) != 0)
		return -1;
	const struct disklabel *lp = wd->sc_dk.dk_label;
	// The size is given in DEV_BSIZE blocks, and only for a swap partition; others answer -1.
	int size = lp->d_partitions[part].p_fstype == FS_SWAP ?
	    (int)(lp->d_partitions[part].p_size * (lp->d_secsize / DEV_BSIZE)) : -1;
	if (omask == 0 && wdclose(dev, 0, S_IFBLK, nullptr) != 0)
		return -1;
	return size;
}

int
wddump(dev_t dev, daddr_t blkno, caddr_t va, size_t size)
{
	if (wddoingadump)
		return EFAULT;
	wddoingadump = 1;
	struct wd_softc *wd = wd_lookup(dev);
	if (wd == nullptr)
		return ENXIO;
	int part = (int)DISKPART(dev);
	const struct disklabel *lp = wd->sc_dk.dk_label;
	if (size % lp->d_secsize != 0)
		return EFAULT;
	int64_t nblks = (int64_t)(size / lp->d_secsize);
	blkno = blkno / (lp->d_secsize / DEV_BSIZE);
	if (blkno < 0 || blkno + nblks > lp->d_partitions[part].p_size)
		return EINVAL;
	blkno += lp->d_partitions[part].p_offset;
	if (!wd_reaches(wd, blkno, nblks))
		return EINVAL;

	// The drive may have been in the middle of a command when the system stopped. A polled reset
	// clears that, and state 0 makes the bus layer set the drive up again before the first write.
	if (wddumprecalibrated == 0) {
		wddumpmulti = wd->sc_wdc_bio.multi;
		wddumprecalibrated = 1;
		wd->atabus->ata_reset_drive(wd->drvp, AT_RST_POLL | AT_RST_EMERG);
		wd->drvp->state = 0;
	}

	struct ata_bio *ab = &wd->sc_wdc_bio;
	while (nblks > 0) {
		// With wddumpmulti at 16, 100 sectors go as six commands of 16 and one of 4.
		int64_t n = nblks < wddumpmulti ? nblks : wddumpmulti;
		// No ATA_READ means a write. ATA_POLL makes the command finish before ata_bio returns, so
		// ab->error can be read directly below; an answer that it was queued or refused is
		// therefore a panic.
		ab->flags = ATA_POLL | wd_addressing(wd, blkno, n);
		wd->sc_bp = nullptr;
		ab->blkno = blkno;
		ab->blkdone = 0;
		ab->bcount = (int)(n * lp->d_secsize);
		ab->databuf = va;
		switch (wd->atabus->ata_bio(wd->drvp, ab)) {
		case ATACMD_TRY_AGAIN:
			panic("wddump: try again");
		case ATACMD_QUEUED:
			panic("wddump: polled command has been queued");
		}
		int err = 0;
		switch (ab->error) {
		case NOERROR:
			break;
		case TIMEOUT:
			printf("wddump: device timed out");
			err = EIO;
			break;
		case ERR_DF:
			printf("wddump: drive fault");
			err = EIO;
			break;
		case ERR_DMA:
			printf("wddump: DMA error");
			err = EIO;
			break;
		case ERROR:
			printf("wddump: ");
			wdperror(wd);
			err = EIO;
			break;
		default:
			panic("wddump: unknown error type");
		}
		if (err != 0) {
			printf("\n");
			return err;
		}
		nblks -= n;
		blkno += n;
		va += n * lp->d_secsize;
	}
	wddoingadump = 0;
	return 0;
}

// physio cuts the transfer to what minphys allows and sends each part through wdstrategy, so raw
// access gets the same checks and queueing as block requests.
int
wdread(dev_t dev, struct uio *uio, int)
{
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wdread\n");
	return physio(wdstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
wdwrite(dev_t dev, struct uio *uio, int)
{
	if (wdcdebug_wd_mask & DEBUG_XFERS)
		printf("wdwrite\n");
	return physio(wdstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

const struct bdevsw wd_bdevsw = {wdopen, wdclose, wdstrategy, wdioctl, wddump, wdsize, D_DISK};
const struct cdevsw wd_cdevsw = {wdopen, wdclose, wdread, wdwrite, wdioctl, enodev, nullptr,
    seltrue, enodev, seltrue_kqfilter, D_DISK};

// Returns nonzero only when the command should be tried again; a rejected IDENTIFY counts as
// success with invented data.
int
wd_get_params(struct wd_softc *wd, uint8_t flags, struct ataparams *params)
{
	switch (wd->atabus->ata_get_params(wd->drvp, flags, params)) {
	case CMD_AGAIN:
		return 1;
	case CMD_ERR:
		/* No IDENTIFY: an old disk of the classic geometry. */
		memset(params, 0, sizeof(*params));
		strncpy(reinterpret_cast<char *>(params->atap_model), "ST506",
		    sizeof(params->atap_model));
		// Capabilities of 0 lead to cylinder addressing, and 1024 * 8 * 17 gives 139264 sectors.
		params->atap_config = 0x0040;
		params->atap_cylinders = 1024;
		params->atap_heads = 8;
		params->atap_sectors = 17;
		params->atap_multi = 1;
		params->atap_capabilities1 = params->atap_capabilities2 = 0;
		wd->drvp->ata_vers = -1;
		return 0;
	case CMD_OK:
		return 0;
	}
	panic("wd_get_params: bad return code from ata_get_params");
}

// Builds a label from the IDENTIFY data alone, with the raw partition as the one usable entry
// covering the disk.
void
wdgetdefaultlabel(struct wd_softc *wd, struct disklabel *lp)
{
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("wdgetdefaultlabel\n");
	const struct ataparams &p = wd->sc_params;
	memset(lp, 0, sizeof(*lp));
	lp->d_secsize = DEV_BSIZE;
	lp->d_ntracks = p.atap_heads;
	lp->d_nsectors = p.atap_sectors;
	// With 16 heads, 63 sectors and 1000000 sectors in all this gives 992 cylinders; the 64
	// sectors left over still count in d_secperunit.
	lp->d_ncylinders = (wd->sc_flags & (WDF_LBA | WDF_LBA48)) && p.atap_heads != 0 && p.atap_sectors != 0 ?
	    (uint32_t)(wd->sc_capacity / ((uint64_t)p.atap_heads * p.atap_sectors)) :
	    p.atap_cylinders;
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	bool st506 = strcmp(reinterpret_cast<const char *>(p.atap_model), "ST506") == 0;
	lp->d_type = st506 ? 6 : 5;
	strncpy(lp->d_typename, reinterpret_cast<const char *>(p.atap_model),
	    sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	// The label field has 32 bits, so a larger disk is shown at the maximum. wdstrategy bounds raw
	// transfers by sc_capacity instead and can still reach the rest.
	lp->d_secperunit = wd->sc_capacity > 0xffffffffull ? 0xffffffffu :
	    (uint32_t)wd->sc_capacity;
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = lp->d_secperunit * (lp->d_secsize / DEV_BSIZE);
	lp->d_partitions[RAW_PART].p_fstype = 0;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	// Computed last, since it covers the fields set above; a later change to the label needs a new
	// checksum.
	lp->d_checksum = dkcksum(lp);
}

struct cfattach wd_ca = {"wd", {nullptr, nullptr}, sizeof(struct wd_softc), wdprobe,
    wdattach, wddetach, wdactivate, nullptr, nullptr};

KERNEL_END
