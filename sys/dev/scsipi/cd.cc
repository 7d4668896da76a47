// The CD-ROM driver: CD-ROM and WORM peripherals on a SCSI or ATAPI bus. It learns the
// capacity and forces 2048-byte blocks where it can, fabricates a label when the disc
// has none, reads through the mid layer with READ(6)/READ(10), bounces reads that are
// not aligned to the drive's block size, and serves the disk-label, eject, lock and
// table-of-contents requests, handing the rest to pass-through.
#include "dev/rnd.h"
#include "dev/scsipi/cdvar.h"
#include "dev/scsipi/dvdio.h"
#include "dev/scsipi/scsipi_disk.h"
#include "dev/scsipi/scsiio.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/conf.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

constexpr uint32_t CD_BMAJOR = 3;
constexpr uint32_t CD_CMAJOR = 13;
constexpr uint8_t FS_ISO9660 = 12;
constexpr uint16_t DTYPE_SCSI = 4;
constexpr uint16_t DTYPE_ATAPI = 13;
constexpr uint32_t D_REMOVABLE = 0x01;
constexpr uint32_t CD_FABRICATED_BLOCKS = 400000;

struct cfdriver *cd_cdp;

const struct scsipi_inquiry_pattern cd_patterns[] = {
	{T_CDROM, T_REMOV, "", "", ""},
	{T_WORM, T_REMOV, "", "", ""},
	{T_DIRECT, T_REMOV, "NEC                 CD-ROM DRIVE:260", "", ""},
};

uint32_t
cd_be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void
cd_put_be16(uint8_t *p, unsigned int v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

void
cd_put_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

struct cd_softc *
cd_unit(dev_t dev)
{
	return reinterpret_cast<struct cd_softc *>(scsipi_disk_unit(cd_cdp, dev));
}

bool
on_atapi(const struct cd_softc *cd)
{
	return cd->sc_periph->periph_channel->chan_bustype->bustype_type == SCSIPI_BUSTYPE_ATAPI;
}

void cdstart(struct scsipi_periph *periph);
void cddone(struct scsipi_xfer *xs, int error);
int cd_interpret_sense(struct scsipi_xfer *xs);

const struct scsipi_periphsw cd_switch = {cd_interpret_sense, cdstart, nullptr, cddone};

void
cd_restart(void *arg)
{
	auto *cd = static_cast<struct cd_softc *>(arg);
	SplGuard s(splbio());
	cdstart(cd->sc_periph);
}

/* ---- mode commands ---- */

} // namespace

int
cd_mode_sense(struct cd_softc *cd, int byte2, uint8_t *sense, int size, int page, uint32_t flags,
    int *big)
{
	flags |= XS_CTL_DATA_ONSTACK;
	if (cd->sc_periph->periph_quirks & PQUIRK_ONLYBIG) {
		*big = 1;
		return scsipi_mode_sense_big(cd->sc_periph, byte2, page, sense, size + 8, flags, 4,
		    20000);
	}
	*big = 0;
	return scsipi_mode_sense(cd->sc_periph, byte2, page, sense, size + 4, flags, 4, 20000);
}

int
cd_mode_select(struct cd_softc *cd, int byte2, uint8_t *sense, int size, uint32_t flags, int big)
{
	if (big) {
		sense[0] = sense[1] = 0;	/* the mode data length is reserved on select */
		return scsipi_mode_select_big(cd->sc_periph, byte2, sense, size + 8, flags, 4, 20000);
	}
	sense[0] = 0;
	return scsipi_mode_select(cd->sc_periph, byte2, sense, size + 4, flags, 4, 20000);
}

int
cd_setblksize(struct cd_softc *cd)
{
	uint8_t data[8 + 8] = {};
	int big;
	int error = cd_mode_sense(cd, 0, data, 8, 0, 0, &big);
	if (error)
		return error;
	uint8_t *bdesc;
	unsigned int bdlen;
	if (big) {
		bdlen = (unsigned int)data[6] << 8 | data[7];
		bdesc = data + 8;
	} else {
		bdlen = data[3];
		bdesc = data + 4;
	}
	if (bdlen == 0) {
		printf("cd_setblksize: trying to change bsize, but no blk_desc\n");
		return EINVAL;
	}
	if (bdesc[5] == 0x00 && bdesc[6] == 0x08 && bdesc[7] == 0x00) {
		printf("cd_setblksize: trying to change bsize, but blk_desc is correct\n");
		return EINVAL;
	}
	bdesc[5] = 0x00;
	bdesc[6] = 0x08;
	bdesc[7] = 0x00;
	return cd_mode_select(cd, 0x10, data, 8, 0, big);
}

uint32_t
cd_size(struct cd_softc *cd, uint32_t flags)
{
	struct scsipi_periph *periph = cd->sc_periph;
	if (periph->periph_quirks & PQUIRK_NOCAPACITY) {
		cd->params.blksize = 2048;
		cd->params.disksize = CD_FABRICATED_BLOCKS;
		cd->params.disksize512 = (uint64_t)CD_FABRICATED_BLOCKS * 4;
		return CD_FABRICATED_BLOCKS;
	}
	uint8_t cmd[10] = {0x25};
	uint8_t data[8] = {};
	if (scsipi_command(periph, cmd, sizeof(cmd), data, sizeof(data), 4, 30000, nullptr,
	    flags | XS_CTL_DATA_IN | XS_CTL_DATA_ONSTACK) != 0)
		return 0;
	uint32_t blksize = cd_be32(data + 4);
	if (blksize < 512 || (blksize & 511) != 0)
		blksize = 2048;
	if (blksize != 2048) {
		if (cd_setblksize(cd) == 0)
			blksize = 2048;
	}
	cd->params.blksize = blksize;
	/* The drive's count stands as it is; only the quirk above invents one. */
	uint32_t size = cd_be32(data) + 1;
	cd->params.disksize = size;
	cd->params.disksize512 = (uint64_t)size * blksize / 512;
	return size;
}

/* ---- the table of contents ---- */

int
cd_read_toc(struct cd_softc *cd, int respf, int format, int track, uint8_t *data, int len,
    uint32_t flags, int control)
{
	uint8_t cmd[10] = {0x43};
	if (format == CD_MSF_FORMAT)
		cmd[1] = 0x02;
	cmd[2] = (uint8_t)respf;
	cmd[6] = (uint8_t)track;
	cd_put_be16(&cmd[7], (unsigned int)len);
	cmd[9] = (uint8_t)control;
	return scsipi_command(cd->sc_periph, cmd, sizeof(cmd), data, len, 4, 30000, nullptr,
	    flags | XS_CTL_DATA_IN);
}

int
cd_read_msaddr(struct cd_softc *cd, uint32_t *addr)
{
	uint8_t data[12] = {};
	int error = cd_read_toc(cd, 0, 0, 0, data, sizeof(data), XS_CTL_DATA_ONSTACK, 0x40);
	if (error)
		return error;
	*addr = cd_msaddr(data, (cd->sc_periph->periph_quirks & PQUIRK_LITTLETOC) != 0);
	return 0;
}

void
cdgetdefaultlabel(struct cd_softc *cd, struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	uint32_t last_session = 0;
	if (cd_read_msaddr(cd, &last_session) != 0)
		last_session = 0;
	lp->d_secsize = cd->params.blksize;
	lp->d_ntracks = 1;
	lp->d_nsectors = 100;
	lp->d_ncylinders = (uint32_t)(cd->params.disksize / 100 + 1);
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	lp->d_type = on_atapi(cd) ? DTYPE_ATAPI : DTYPE_SCSI;
	strncpy(lp->d_typename, "mydisc", sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_secperunit = (uint32_t)cd->params.disksize;
	lp->d_rpm = 300;
	lp->d_interleave = 1;
	lp->d_flags = D_REMOVABLE;
	uint32_t size = (uint32_t)(cd->params.disksize * (cd->params.blksize / DEV_BSIZE));
	lp->d_partitions[0].p_offset = 0;
	lp->d_partitions[0].p_size = size;
	lp->d_partitions[0].p_cpg = (uint16_t)last_session;	/* the CD-session field */
	lp->d_partitions[0].p_fstype = FS_ISO9660;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = size;
	lp->d_partitions[RAW_PART].p_fstype = FS_ISO9660;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	lp->d_checksum = dkcksum(lp);
}

namespace {

void
cdgetdisklabel(struct cd_softc *cd)
{
	struct disklabel *lp = cd->sc_dk.dk_label;
	memset(cd->sc_dk.dk_cpulabel, 0, sizeof(struct cpu_disklabel));
	cdgetdefaultlabel(cd, lp);
	dev_t dev = makedev(CD_BMAJOR, (uint32_t)(cd->sc_dev.dv_unit * MAXPARTITIONS + RAW_PART));
	const char *errstring = readdisklabel(dev, cdstrategy, lp, cd->sc_dk.dk_cpulabel);
	if (errstring != nullptr) {
		printf("%s: %s\n", cd->sc_dev.dv_xname, errstring);
		cdgetdefaultlabel(cd, lp);
	}
}

/* ---- autoconfiguration ---- */

int
cd_match(struct device *, struct cfdata *, void *aux)
{
	auto *sa = static_cast<struct scsipibus_attach_args *>(aux);
	int priority;
	(void)scsipi_inqmatch(&sa->sa_inqbuf, cd_patterns, sizeof(cd_patterns) / sizeof(cd_patterns[0]),
	    sizeof(cd_patterns[0]), &priority);
	return priority;
}

void
cdattach(struct device *, struct device *self, void *aux)
{
	auto *cd = reinterpret_cast<struct cd_softc *>(self);
	auto *sa = static_cast<struct scsipibus_attach_args *>(aux);
	struct scsipi_periph *periph = sa->sa_periph;

	cd_cdp = self->dv_cfdriver;
	lockinit(&cd->sc_lock, PRIBIO | PCATCH, "cdlock", 0, 0);
	cd->sc_periph = periph;
	if (periph->periph_channel->chan_bustype->bustype_type == SCSIPI_BUSTYPE_SCSI &&
	    periph->periph_version == 0)
		cd->sc_flags |= CDF_ANCIENT;
	scsipi_disk_attach(periph, &cd->sc_dev, &cd_switch, &cd->buf_queue, &cd->sc_callout,
	    &cd->sc_dk, &cd_dkdriver);
	printf("\n");
	rnd_attach_source(&cd->rnd_source, cd->sc_dev.dv_xname, RND_TYPE_DISK, 0);
}

int
cdactivate(struct device *, int act)
{
	return act == DVACT_ACTIVATE ? EOPNOTSUPP : 0;
}

int
cddetach(struct device *self, int)
{
	auto *cd = reinterpret_cast<struct cd_softc *>(self);
	int minl = cd->sc_dev.dv_unit * MAXPARTITIONS;
	vdevgone((int)CD_BMAJOR, minl, minl + MAXPARTITIONS - 1, VBLK);
	vdevgone((int)CD_CMAJOR, minl, minl + MAXPARTITIONS - 1, VCHR);
	callout_stop(&cd->sc_callout);
	{
		SplGuard s(splbio());
		bufq_drain(&cd->buf_queue);
		bufq_free(&cd->buf_queue);
		scsipi_kill_pending(cd->sc_periph);
	}
	(void)lockmgr(&cd->sc_lock, LK_REQ_DRAIN, nullptr);
	disk_detach(&cd->sc_dk);
	rnd_detach_source(&cd->rnd_source);
	return 0;
}

/* ---- I/O ---- */

void
cdminphys(struct buf *bp)
{
	struct cd_softc *cd = cd_unit(bp->b_dev);
	if (cd->sc_flags & CDF_ANCIENT) {
		long max = 255L * cd->sc_dk.dk_label->d_secsize;
		if (bp->b_bcount > max)
			bp->b_bcount = max;
	}
	(*cd->sc_periph->periph_channel->chan_adapter->adapt_minphys)(bp);
}

void
cdbounce(struct buf *bp)
{
	auto *obp = static_cast<struct buf *>(bp->b_private);
	if ((bp->b_flags & B_ERROR) == 0) {
		long skip = (long)obp->b_rawblkno;
		memcpy(obp->b_data, bp->b_data + skip, (size_t)obp->b_bcount);
	}
	obp->b_error = bp->b_error;
	obp->b_flags |= bp->b_flags & (B_ERROR | B_EINTR);
	obp->b_resid = bp->b_resid;
	free(bp->b_data, M_DEVBUF);
	pool_put(&bufpool, bp);
	biodone(obp);
}

void
cdstart(struct scsipi_periph *periph)
{
	auto *cd = reinterpret_cast<struct cd_softc *>(periph->periph_dev);
	const struct scsipi_disk_start d = {"cdstart", &cd->buf_queue, &cd->sc_dk, &cd->sc_callout,
	    cd_restart, cd, cd->params.blksize, 30000, false, nullptr, 0};
	scsipi_disk_startq(periph, &d);
}

void
cddone(struct scsipi_xfer *xs, int error)
{
	auto *cd = reinterpret_cast<struct cd_softc *>(xs->xs_periph->periph_dev);
	scsipi_disk_done(xs, error, &cd->sc_dk, &cd->rnd_source);
}

int
cd_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	const struct scsi_sense_data *sense = &xs->xs_sense.scsi_sense;
	if ((sense->response_code & SSD_RCODE_VALID) == 0 ||
	    (SSD_RCODE(sense->response_code) != SSD_RCODE_CURRENT &&
	     SSD_RCODE(sense->response_code) != SSD_RCODE_DEFERRED))
		return EJUSTRETURN;
	if (SSD_SENSE_KEY(sense->flags) == SKEY_NOT_READY && sense->asc == 0x04 && sense->ascq == 0x01) {
		if (!callout_pending(&periph->periph_callout))
			scsipi_periph_freeze(periph, 1);
		callout_reset(&periph->periph_callout, 5 * hz, scsipi_periph_timed_thaw, periph);
		return ERESTART;
	}
	return EJUSTRETURN;
}

/* ---- open and close ---- */

int
cdopen(dev_t dev, int, int fmt, struct lwp *)
{
	struct cd_softc *cd = cd_unit(dev);
	if (cd == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = cd->sc_periph;
	struct scsipi_adapter *adapt = periph->periph_channel->chan_adapter;
	int part = (int)DISKPART(dev);
	bool raw_char = part == RAW_PART && fmt == S_IFCHR;
	int error;

	if (cd->sc_dk.dk_openmask == 0) {
		error = scsipi_adapter_addref(adapt);
		if (error)
			return error;
	}
	error = lockmgr(&cd->sc_lock, LK_REQ_EXCLUSIVE, nullptr);
	if (error) {
		if (cd->sc_dk.dk_openmask == 0)
			scsipi_adapter_delref(adapt);
		return error;
	}

	if (periph->periph_flags & PERIPH_OPEN) {
		if ((periph->periph_flags & PERIPH_MEDIA_LOADED) == 0 && !raw_char) {
			error = EIO;
			goto bad;
		}
	} else {
		uint32_t silent = raw_char ? XS_CTL_SILENT : 0;
		error = scsipi_ready_at_open(periph, silent);
		if (error) {
			if (silent)
				goto out;
			goto bad;
		}
		periph->periph_flags |= PERIPH_OPEN;
		error = scsipi_prevent(periph, PR_PREVENT,
		    XS_CTL_IGNORE_ILLEGAL_REQUEST | XS_CTL_IGNORE_MEDIA_CHANGE);
		if (error)
			goto bad;
		if ((periph->periph_flags & PERIPH_MEDIA_LOADED) == 0) {
			periph->periph_flags |= PERIPH_MEDIA_LOADED;
			if (cd_size(cd, 0) == 0) {
				periph->periph_flags &= ~PERIPH_MEDIA_LOADED;
				error = ENXIO;
				goto bad;
			}
			cdgetdisklabel(cd);
		}
	}

	if (part != RAW_PART && (part >= cd->sc_dk.dk_label->d_npartitions ||
	    cd->sc_dk.dk_label->d_partitions[part].p_fstype == 0)) {
		error = ENXIO;
		goto bad;
	}

out:
	disk_mark_open(&cd->sc_dk, part, fmt, true);
	(void)lockmgr(&cd->sc_lock, LK_REQ_RELEASE, nullptr);
	return 0;

bad:
	if (cd->sc_dk.dk_openmask == 0) {
		(void)scsipi_prevent(periph, PR_ALLOW,
		    XS_CTL_IGNORE_ILLEGAL_REQUEST | XS_CTL_IGNORE_MEDIA_CHANGE);
		periph->periph_flags &= ~PERIPH_OPEN;
	}
	(void)lockmgr(&cd->sc_lock, LK_REQ_RELEASE, nullptr);
	if (cd->sc_dk.dk_openmask == 0)
		scsipi_adapter_delref(adapt);
	return error;
}

int
cdclose(dev_t dev, int, int fmt, struct lwp *)
{
	struct cd_softc *cd = cd_unit(dev);
	struct scsipi_periph *periph = cd->sc_periph;
	int part = (int)DISKPART(dev);
	int error = lockmgr(&cd->sc_lock, LK_REQ_EXCLUSIVE, nullptr);
	if (error)
		return error;
	disk_mark_open(&cd->sc_dk, part, fmt, false);
	if (cd->sc_dk.dk_openmask == 0) {
		scsipi_wait_drain(periph);
		(void)scsipi_prevent(periph, PR_ALLOW, XS_CTL_IGNORE_ILLEGAL_REQUEST |
		    XS_CTL_IGNORE_MEDIA_CHANGE | XS_CTL_IGNORE_NOT_READY);
		periph->periph_flags &= ~PERIPH_OPEN;
		scsipi_wait_drain(periph);
		scsipi_adapter_delref(periph->periph_channel->chan_adapter);
	}
	(void)lockmgr(&cd->sc_lock, LK_REQ_RELEASE, nullptr);
	return 0;
}

int
cdread(dev_t dev, struct uio *uio, int)
{
	return physio(cdstrategy, nullptr, dev, B_READ, cdminphys, uio);
}

int
cdwrite(dev_t dev, struct uio *uio, int)
{
	return physio(cdstrategy, nullptr, dev, B_WRITE, cdminphys, uio);
}

int
cddump(dev_t, daddr_t, caddr_t, size_t)
{
	return ENXIO;
}

int
cdsize(dev_t)
{
	return -1;
}

} // namespace

void
cdstrategy(struct buf *bp)
{
	struct cd_softc *cd = cd_unit(bp->b_dev);
	struct scsipi_periph *periph = cd->sc_periph;
	struct disklabel *lp = cd->sc_dk.dk_label;
	uint32_t secsize = lp->d_secsize;
	uint32_t blksize = cd->params.blksize;
	int part = (int)DISKPART(bp->b_dev);

	if (!scsipi_disk_check(bp, periph, true, &cd->sc_dk, cd->params.disksize512,
	    (cd->sc_flags & (CDF_WLABEL | CDF_LABELLING)) != 0))
		return;

	int64_t blkno = scsipi_disk_blkno(bp->b_blkno, secsize);
	if (part != RAW_PART)
		blkno += lp->d_partitions[part].p_offset;

	struct buf *qbp = bp;
	if (secsize == blksize) {
		bp->b_rawblkno = blkno;
	} else {
		int64_t offset = blkno * secsize;
		if ((bp->b_bcount % blksize) == 0 && (offset % blksize) == 0) {
			bp->b_rawblkno = offset / blksize;
		} else {
			if ((bp->b_flags & B_READ) == 0) {
				scsipi_disk_fail(bp, EACCES);
				return;
			}
			long skip = (long)(offset % blksize);
			long count = (skip + bp->b_bcount + (long)blksize - 1) / (long)blksize * (long)blksize;
			bp->b_rawblkno = skip;	/* the bounce finds its offset here */
			auto *nbp = static_cast<struct buf *>(pool_get(&bufpool, PR_NOSLEEP));
			if (nbp == nullptr) {
				scsipi_disk_fail(bp, ENOMEM);
				return;
			}
			void *mem = malloc((unsigned long)count, M_DEVBUF, M_NOSLEEP);
			if (mem == nullptr) {
				pool_put(&bufpool, nbp);
				scsipi_disk_fail(bp, ENOMEM);
				return;
			}
			memset(nbp, 0, sizeof(*nbp));
			nbp->b_data = static_cast<caddr_t>(mem);
			nbp->b_bcount = count;
			nbp->b_bufsize = count;
			nbp->b_rawblkno = offset / blksize;
			nbp->b_blkno = bp->b_blkno;
			nbp->b_flags = bp->b_flags | B_READ | B_CALL;
			nbp->b_iodone = cdbounce;
			nbp->b_proc = bp->b_proc;
			nbp->b_dev = bp->b_dev;
			nbp->b_private = bp;
			qbp = nbp;
		}
	}
	SplGuard s(splbio());
	BUFQ_PUT(&cd->buf_queue, qbp);
	cdstart(periph);
}

/* ---- control requests ---- */

namespace {

/* The audio control page 0x0e: its bytes after the header and the block descriptors. */
struct audio_page {
	uint8_t buf[8 + 8 + 16];
	uint8_t *page;
	int big;
	int bdlen;
};

int
cd_get_audio_page(struct cd_softc *cd, struct audio_page *ap, int pagectl)
{
	memset(ap->buf, 0, sizeof(ap->buf));
	int page = 0x0e | pagectl;
	int error = cd_mode_sense(cd, 0x08, ap->buf, 16, page, 0, &ap->big);
	if (error) {
		memset(ap->buf, 0, sizeof(ap->buf));
		error = cd_mode_sense(cd, 0, ap->buf, 16 + 8, page, 0, &ap->big);
		if (error)
			return error;
	}
	int hdr = ap->big ? 8 : 4;
	ap->bdlen = ap->big ? ((int)ap->buf[6] << 8 | ap->buf[7]) : ap->buf[3];
	if (ap->bdlen > 8)
		ap->bdlen = 8;
	ap->page = ap->buf + hdr + ap->bdlen;
	return 0;
}

int
cd_put_audio_page(struct cd_softc *cd, struct audio_page *ap)
{
	int plen = ap->page[1] + 2;
	if (plen > 16)
		plen = 16;
	ap->page[0] &= 0x3f;	/* the saveable bit is not sent back */
	return cd_mode_select(cd, 0x10, ap->buf, ap->bdlen + plen, 0, ap->big);
}

int
cd_set_pa_immed(struct cd_softc *cd)
{
	struct audio_page ap;
	int error = cd_get_audio_page(cd, &ap, 0);
	if (error)
		return error;
	uint8_t old = ap.page[2];
	ap.page[2] = (uint8_t)((old | 0x04) & ~0x02);
	if (ap.page[2] == old)
		return 0;
	return cd_put_audio_page(cd, &ap);
}

int
cd_setchan(struct cd_softc *cd, int p0, int p1, int p2, int p3)
{
	struct audio_page ap;
	int error = cd_get_audio_page(cd, &ap, 0);
	if (error)
		return error;
	ap.page[8] = (uint8_t)p0;
	ap.page[10] = (uint8_t)p1;
	ap.page[12] = (uint8_t)p2;
	ap.page[14] = (uint8_t)p3;
	return cd_put_audio_page(cd, &ap);
}

int
cd_getvol(struct cd_softc *cd, struct ioc_vol *v)
{
	struct audio_page ap;
	int error = cd_get_audio_page(cd, &ap, 0);
	if (error)
		return error;
	for (int i = 0; i < 4; i++)
		v->vol[i] = ap.page[9 + 2 * i];
	return 0;
}

int
cd_setvol(struct cd_softc *cd, const struct ioc_vol *v)
{
	struct audio_page ap, mask;
	int error = cd_get_audio_page(cd, &ap, 0);
	if (error)
		return error;
	error = cd_get_audio_page(cd, &mask, 0x40);
	if (error)
		return error;
	ap.page[8] = 1;
	ap.page[10] = 2;
	for (int i = 0; i < 4; i++)
		ap.page[9 + 2 * i] = v->vol[i] & mask.page[9 + 2 * i];
	return cd_put_audio_page(cd, &ap);
}

int
cd_play(struct cd_softc *cd, const uint8_t *cmd)
{
	int error = cd_set_pa_immed(cd);
	if (error)
		return error;
	return scsipi_command(cd->sc_periph, cmd, 10, nullptr, 0, 4, 30000, nullptr, 0);
}

int
cd_play_tracks(struct cd_softc *cd, int strack, int etrack)
{
	if (etrack == 0)
		return EIO;
	if (etrack < strack)
		return EINVAL;
	uint8_t hdr[4] = {};
	int error = cd_read_toc(cd, 0, CD_MSF_FORMAT, 0, hdr, sizeof(hdr), XS_CTL_DATA_ONSTACK, 0);
	if (error)
		return error;
	int n, sidx, eidx;
	error = cd_play_span(hdr, strack, etrack, &n, &sidx, &eidx);
	if (error)
		return error;
	uint8_t toc[4 + 8 * CD_TOC_MAX_ENTRIES] = {};
	error = cd_read_toc(cd, 0, CD_MSF_FORMAT, hdr[2], toc, 4 + 8 * n, XS_CTL_DATA_ONSTACK, 0);
	if (error)
		return error;
	const uint8_t *s = toc + 4 + 8 * sidx;
	const uint8_t *e = toc + 4 + 8 * eidx;
	uint8_t cmd[10] = {0x47, 0, 0, s[5], s[6], s[7], e[5], e[6], e[7]};
	return scsipi_command(cd->sc_periph, cmd, sizeof(cmd), nullptr, 0, 4, 30000, nullptr, 0);
}

bool
allowed_without_medium(u_long cmd)
{
	switch (cmd) {
	case CD_GET_VOLUME: case CD_SET_VOLUME: case CD_SET_MONO: case CD_SET_STEREO:
	case CD_SET_MUTE: case CD_SET_LEFT: case CD_SET_RIGHT: case CD_SET_DEBUG:
	case CD_CLEAR_DEBUG: case CD_RESET: case SCSI_IOCTL_RESET: case CD_EJECT:
	case DKEJECT_OLD: case DKEJECT: case CD_ALLOW: case CD_PREVENT: case DKLOCK:
	case CD_CLOSE: case CD_LOAD_UNLOAD: case DKLABEL_WRITABLE: case DVD_AUTH:
	case DVD_READ_STRUCT: case SCSI_IOCTL_COMMAND: case SCSI_IOCTL_DEBUG:
	case SCSI_IOCTL_IDENTIFY: case SCSI_IOCTL_IDENTIFY_OLD:
		return true;
	default:
		return false;
	}
}

int
cdioctl(dev_t dev, u_long cmd, caddr_t addr, int flag, struct lwp *l)
{
	struct cd_softc *cd = cd_unit(dev);
	struct scsipi_periph *periph = cd->sc_periph;
	int part = (int)DISKPART(dev);
	int error;

	if ((periph->periph_flags & PERIPH_MEDIA_LOADED) == 0) {
		if (!allowed_without_medium(cmd) || part != RAW_PART)
			return (periph->periph_flags & PERIPH_OPEN) ? EIO : ENODEV;
	}

	switch (cmd) {
	case DKLABEL_GET:
		memcpy(addr, cd->sc_dk.dk_label, sizeof(struct disklabel));
		return 0;
	case DKLABEL_DEFAULT:
		cdgetdefaultlabel(cd, reinterpret_cast<struct disklabel *>(addr));
		return 0;
	case DKPART_GET: {
		auto *pi = reinterpret_cast<struct partinfo *>(addr);
		pi->disklab = cd->sc_dk.dk_label;
		pi->part = &cd->sc_dk.dk_label->d_partitions[part];
		return 0;
	}
	case DKLABEL_SET:
	case DKLABEL_WRITE:
		if ((flag & FWRITE) == 0)
			return EBADF;
		error = lockmgr(&cd->sc_lock, LK_REQ_EXCLUSIVE, nullptr);
		if (error)
			return error;
		cd->sc_flags |= CDF_LABELLING;
		error = setdisklabel(cd->sc_dk.dk_label, reinterpret_cast<struct disklabel *>(addr), 0,
		    cd->sc_dk.dk_cpulabel);
		cd->sc_flags &= ~CDF_LABELLING;
		(void)lockmgr(&cd->sc_lock, LK_REQ_RELEASE, nullptr);
		return error;
	case DKLABEL_WRITABLE:
		return EBADF;
	case CD_READ_TOC_HEADER: {
		uint8_t hdr[4] = {};
		error = cd_read_toc(cd, 0, 0, 0, hdr, sizeof(hdr), XS_CTL_DATA_ONSTACK, 0);
		if (error)
			return error;
		unsigned int len = cd_toc_len(hdr, (periph->periph_quirks & PQUIRK_LITTLETOC) != 0);
		auto *th = reinterpret_cast<struct ioc_toc_header *>(addr);
		th->len = (uint16_t)len;
		th->starting_track = hdr[2];
		th->ending_track = hdr[3];
		return 0;
	}
	case CD_READ_TOC_ENTRIES: {
		auto *te = reinterpret_cast<struct ioc_read_toc_entry *>(addr);
		int len = te->data_len;
		if (len < (int)sizeof(struct cd_toc_entry) || len > 100 * (int)sizeof(struct cd_toc_entry))
			return EINVAL;
		uint8_t *toc = static_cast<uint8_t *>(malloc(4 + 800, M_TEMP, M_WAITOK | M_ZEROED));
		error = cd_read_toc(cd, 0, te->address_format, te->starting_track, toc, len + 4, 0, 0);
		if (error == 0) {
			bool little = periph->periph_quirks & PQUIRK_LITTLETOC;
			/* What the drive says it returned, kept to what was asked and read. */
			int got = cd_toc_entries(toc + 4, len, cd_toc_len(toc, little), te->address_format,
			    little);
			error = copyout(toc + 4, (void *)(uintptr_t)te->data, (size_t)got);
		}
		free(toc, M_TEMP);
		return error;
	}
	case CD_READ_MSADDR: {
		auto *v = reinterpret_cast<int32_t *>(addr);
		if (*v != 0)
			return EINVAL;
		uint32_t a;
		error = cd_read_msaddr(cd, &a);
		if (error == 0)
			*v = (int32_t)a;
		return error;
	}
	case CD_PLAY_TRACKS: {
		auto *pt = reinterpret_cast<struct ioc_play_track *>(addr);
		return cd_play_tracks(cd, pt->start_track, pt->end_track);
	}
	case CD_PLAY_BLOCKS: {
		auto *pb = reinterpret_cast<struct ioc_play_blocks *>(addr);
		uint8_t c[10] = {0x45};
		cd_put_be32(&c[2], (uint32_t)pb->blk);
		cd_put_be16(&c[7], (unsigned int)pb->len);
		return cd_play(cd, c);
	}
	case CD_PLAY_MSF: {
		auto *pm = reinterpret_cast<struct ioc_play_msf *>(addr);
		uint8_t c[10] = {0x47, 0, 0, pm->start_m, pm->start_s, pm->start_f, pm->end_m, pm->end_s,
		    pm->end_f};
		return cd_play(cd, c);
	}
	case CD_READ_SUBCHANNEL: {
		auto *rs = reinterpret_cast<struct ioc_read_subchannel *>(addr);
		uint32_t len = rs->data_len;
		if (len < 4 || len > 48)
			return EINVAL;
		uint8_t reply[48] = {};
		uint8_t c[10] = {0x42};
		if (rs->address_format == CD_MSF_FORMAT)
			c[1] = 0x02;
		c[2] = 0x40;
		c[3] = rs->data_format;
		c[6] = rs->track;
		cd_put_be16(&c[7], len);
		error = scsipi_command(periph, c, sizeof(c), reply, (int)len, 4, 30000, nullptr,
		    XS_CTL_DATA_IN | XS_CTL_SILENT);
		if (error)
			return error;
		uint32_t have = ((uint32_t)reply[2] << 8 | reply[3]) + 4;
		return copyout(reply, (void *)(uintptr_t)rs->data, have < len ? have : len);
	}
	case CD_SET_PATCH: {
		auto *pa = reinterpret_cast<struct ioc_patch *>(addr);
		return cd_setchan(cd, pa->patch[0], pa->patch[1], pa->patch[2], pa->patch[3]);
	}
	case CD_GET_VOLUME:
		return cd_getvol(cd, reinterpret_cast<struct ioc_vol *>(addr));
	case CD_SET_VOLUME:
		return cd_setvol(cd, reinterpret_cast<struct ioc_vol *>(addr));
	case CD_SET_MONO:
		return cd_setchan(cd, 3, 3, 0, 0);
	case CD_SET_STEREO:
		return cd_setchan(cd, 1, 2, 0, 0);
	case CD_SET_MUTE:
		return cd_setchan(cd, 0, 0, 0, 0);
	case CD_SET_LEFT:
		return cd_setchan(cd, 1, 1, 0, 0);
	case CD_SET_RIGHT:
		return cd_setchan(cd, 2, 2, 0, 0);
	case CD_LOAD_UNLOAD: {
		auto *lu = reinterpret_cast<struct ioc_load_unload *>(addr);
		uint8_t c[12] = {0xa6};
		c[4] = lu->options;
		c[8] = lu->slot;
		return scsipi_command(periph, c, sizeof(c), nullptr, 0, 4, 200000, nullptr, 0);
	}
	case CD_SET_DEBUG:
		periph->periph_dbflags |= 0x3;
		return 0;
	case CD_CLEAR_DEBUG:
		periph->periph_dbflags &= ~0x3u;
		return 0;
	case CD_PAUSE:
	case CD_RESUME: {
		uint8_t c[10] = {0x4b};
		c[8] = cmd == CD_RESUME ? 1 : 0;
		return scsipi_command(periph, c, sizeof(c), nullptr, 0, 4, 30000, nullptr, 0);
	}
	case CD_RESET:
	case SCSI_IOCTL_RESET:
		return scsipi_command(periph, nullptr, 0, nullptr, 0, 4, 30000, nullptr, XS_CTL_RESET);
	case CD_START:
		return scsipi_start(periph, SSS_START, 0);
	case CD_STOP:
		return scsipi_start(periph, 0, 0);
	case DKEJECT:
		if (*reinterpret_cast<int *>(addr) == 0) {
			if (disk_open_elsewhere(&cd->sc_dk, part))
				return EBUSY;
			error = scsipi_prevent(periph, PR_ALLOW, XS_CTL_IGNORE_NOT_READY);
			if (error)
				return error;
		}
		[[fallthrough]];
	case CD_EJECT:
	case DKEJECT_OLD:
		return scsipi_start(periph, SSS_LOEJ, 0);
	case CD_ALLOW:
		return scsipi_prevent(periph, PR_ALLOW, 0);
	case CD_PREVENT:
		return scsipi_prevent(periph, PR_PREVENT, 0);
	case DKLOCK:
		return scsipi_prevent(periph, *reinterpret_cast<int *>(addr) ? PR_PREVENT : PR_ALLOW, 0);
	case CD_CLOSE:
		return scsipi_start(periph, SSS_START | SSS_LOEJ,
		    XS_CTL_IGNORE_NOT_READY | XS_CTL_IGNORE_MEDIA_CHANGE);
	case DVD_AUTH:
		return dvd_auth(periph, reinterpret_cast<struct dvd_authinfo *>(addr));
	case DVD_READ_STRUCT:
		return dvd_read_struct(periph, reinterpret_cast<struct dvd_struct *>(addr));
	default:
		if (part != RAW_PART)
			return ENOTTY;
		return scsipi_do_ioctl(periph, dev, cmd, addr, flag, l != nullptr ? l->l_proc : nullptr);
	}
}

} // namespace

struct dkdriver cd_dkdriver = {cdstrategy, cdminphys};

const struct bdevsw cd_bdevsw = {cdopen, cdclose, cdstrategy, cdioctl, cddump, cdsize, D_DISK};

const struct cdevsw cd_cdevsw = {
	cdopen, cdclose, cdread, cdwrite, cdioctl, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_DISK,
};

struct cfattach cd_ca = {"cd", {nullptr, nullptr}, sizeof(struct cd_softc), cd_match, cdattach,
    cddetach, cdactivate, nullptr, nullptr};

KERNEL_END
