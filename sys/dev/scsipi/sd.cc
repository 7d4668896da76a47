// The SCSI disk driver: direct-access, optical and simplified direct-access peripherals
// on a SCSI or ATAPI bus. It learns capacity, block size and geometry, reads the native
// label, queues block I/O sorted and turns it into READ/WRITE commands run by the mid
// layer, keeps the drive's write cache honest with SYNCHRONIZE CACHE, controls the
// caching page, ejects and locks removable media, writes polled crash dumps and serves
// disk wedges.
#include "dev/scsipi/sdvar.h"

#include "dev/scsipi/scsiio.h"
#include "dev/scsipi/scsipi_disk.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/subr.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

constexpr uint32_t SD_BMAJOR = 8;
constexpr uint32_t SD_CMAJOR = 8;
constexpr uint16_t DTYPE_SCSI = 4;
constexpr uint16_t DTYPE_ATAPI = 13;
constexpr uint32_t D_REMOVABLE = 0x01;
constexpr uint8_t FS_SWAP = 1;
constexpr uint8_t SYNCHRONIZE_CACHE = 0x35;
constexpr uint8_t READ_FORMAT_CAPACITIES = 0x23;

struct cfdriver *sd_cdp;

const struct scsipi_inquiry_pattern sd_patterns[] = {
	{T_DIRECT, T_FIXED, "", "", ""},
	{T_DIRECT, T_REMOV, "", "", ""},
	{T_OPTICAL, T_FIXED, "", "", ""},
	{T_OPTICAL, T_REMOV, "", "", ""},
	{T_SIMPLE_DIRECT, T_FIXED, "", "", ""},
	{T_SIMPLE_DIRECT, T_REMOV, "", "", ""},
};

struct sd_softc *
sd_unit(dev_t dev)
{
	return reinterpret_cast<struct sd_softc *>(scsipi_disk_unit(sd_cdp, dev));
}

bool
sd_active(const struct sd_softc *sd)
{
	return (sd->sc_dev.dv_flags & DEV_ACTIVE) != 0;
}

bool
on_scsi(const struct sd_softc *sd)
{
	return sd->sc_periph->periph_channel->chan_bustype->bustype_type == SCSIPI_BUSTYPE_SCSI;
}

bool
removable(const struct scsipi_periph *periph)
{
	return (periph->periph_flags & PERIPH_REMOVABLE) != 0;
}

void sdstart(struct scsipi_periph *periph);
void sddone(struct scsipi_xfer *xs, int error);

const struct scsipi_periphsw sd_switch = {sd_interpret_sense, sdstart, nullptr, sddone};

void
sd_restart(void *arg)
{
	auto *sd = static_cast<struct sd_softc *>(arg);
	SplGuard s(splbio());
	sdstart(sd->sc_periph);
}

/* ---- mode pages ---- */

/*
 * A mode page read back: where it starts, or null when the header's block-descriptor
 * length would put the needed bytes past what was asked for.
 */
struct mode_reply {
	uint8_t	buf[8 + 8 + 40];
	int	big;
	int	alloc;		/* bytes asked for */
	int	bdlen;
	uint8_t	*page(int need) { return at(need, alloc); }
	/* The same within the whole buffer: a page sent back may be longer than was read. */
	uint8_t	*room(int need) { return at(need, (int)sizeof(buf)); }
	uint8_t	*at(int need, int limit)
	{
		int off = sd_mode_page_offset(buf, limit, big, need);
		bdlen = off < 0 ? 0 : off - (big ? 8 : 4);
		return off < 0 ? nullptr : buf + off;
	}
};

int
sd_mode_sense(struct sd_softc *sd, int byte2, struct mode_reply *m, int pagesize, int page,
    uint32_t flags)
{
	struct scsipi_periph *periph = sd->sc_periph;
	memset(m->buf, 0, sizeof(m->buf));
	flags |= XS_CTL_DATA_ONSTACK;
	if ((periph->periph_quirks & (PQUIRK_ONLYBIG | PQUIRK_NOBIGMODESENSE)) == PQUIRK_ONLYBIG) {
		m->big = 1;
		m->alloc = pagesize + 8;
		return scsipi_mode_sense_big(periph, byte2, page, m->buf, m->alloc, flags, 4, 6000);
	}
	m->big = 0;
	m->alloc = pagesize + 4;
	return scsipi_mode_sense(periph, byte2, page, m->buf, m->alloc, flags, 4, 6000);
}

int
sd_mode_select(struct sd_softc *sd, int byte2, struct mode_reply *m, int pagelen, uint32_t flags)
{
	if (m->big) {
		m->buf[0] = m->buf[1] = 0;	/* the mode data length is reserved on select */
		return scsipi_mode_select_big(sd->sc_periph, byte2, m->buf, pagelen + 8, flags, 4,
		    6000);
	}
	m->buf[0] = 0;
	return scsipi_mode_select(sd->sc_periph, byte2, m->buf, pagelen + 4, flags, 4, 6000);
}

int
sd_get_parms_page4(struct sd_softc *sd, struct disk_parms *dp, uint32_t flags)
{
	struct mode_reply m;
	int error = sd_mode_sense(sd, 0x08, &m, 24, 4, flags | XS_CTL_SILENT);
	if (error) {
		error = sd_mode_sense(sd, 0, &m, 32, 4, flags | XS_CTL_SILENT);
		if (error)
			return error;
	}
	const uint8_t *p = m.page(22);
	return p == nullptr ? ERESTART : sd_page4_geometry(p, dp->disksize, dp);
}

int
sd_get_parms_page5(struct sd_softc *sd, struct disk_parms *dp, uint32_t flags)
{
	struct mode_reply m;
	int error = sd_mode_sense(sd, 0, &m, 32, 5, flags | XS_CTL_SILENT);
	if (error) {
		error = sd_mode_sense(sd, 0, &m, 40, 5, flags | XS_CTL_SILENT);
		if (error)
			return error;
	}
	const uint8_t *p = m.page(22);
	return p == nullptr ? ERESTART : sd_page5_geometry(p, dp);
}

int
sd_get_capacity(struct sd_softc *sd, struct disk_parms *dp, uint32_t flags)
{
	struct scsipi_periph *periph = sd->sc_periph;
	uint64_t blocks = scsipi_size(periph, flags);
	uint32_t blksize = 512;
	if (blocks != 0) {
		struct mode_reply m;
		if (sd_mode_sense(sd, 0, &m, 8, 0, flags | XS_CTL_SILENT) == 0) {
			uint32_t len = sd_mode_blksize(m.buf, m.alloc, m.big);
			if (len != 0)
				blksize = len;
		}
	} else {
		uint8_t cmd[12] = {READ_FORMAT_CAPACITIES};
		cmd[8] = 12;
		uint8_t data[12] = {};
		int error = scsipi_command(periph, cmd, sizeof(cmd), data, sizeof(data), 4, 20000,
		    nullptr, flags | XS_CTL_DATA_IN | XS_CTL_DATA_ONSTACK);
		if (error == EFTYPE)
			return SDGP_RESULT_UNFORMATTED;
		if (error)
			return SDGP_RESULT_OFFLINE;
		int result = sd_format_capacity(data, &blocks, &blksize);
		if (result != SDGP_RESULT_OK)
			return result;
	}
	dp->disksize = blocks;
	dp->blksize = blksize;
	dp->disksize512 = blocks * blksize / 512;
	return SDGP_RESULT_OK;
}

int
sd_get_simplifiedparms(struct sd_softc *sd, struct disk_parms *dp, uint32_t flags)
{
	struct scsipi_periph *periph = sd->sc_periph;
	dp->blksize = 512;
	uint64_t blocks = scsipi_size(periph, flags);
	uint8_t data[17] = {};
	if (blocks == 0 || scsipi_mode_sense(periph, 0x08, 6, data, sizeof(data),
	    flags | XS_CTL_DATA_ONSTACK, 4, 6000) != 0)
		return SDGP_RESULT_OFFLINE;
	uint64_t pcount = sd_rbc_parms(data + 4, blocks, dp);
	dp->disksize = pcount;
	if (pcount < (1ULL << 32) && pcount != blocks) {
		printf("RBC size: mode sense=%llu, get cap=%llu\n", (unsigned long long)pcount,
		    (unsigned long long)blocks);
		dp->disksize = blocks;
	}
	dp->disksize512 = dp->disksize * dp->blksize / 512;
	return SDGP_RESULT_OK;
}

} // namespace

int
sd_get_parms(struct sd_softc *sd, struct disk_parms *dp, uint32_t flags)
{
	if (sd->type == T_SIMPLE_DIRECT)
		return sd_get_simplifiedparms(sd, dp, flags);
	int result = sd_get_capacity(sd, dp, flags);
	if (result != SDGP_RESULT_OK)
		return result;
	if (sd->type != T_OPTICAL) {
		bool rem = removable(sd->sc_periph);
		if ((rem ? sd_get_parms_page5(sd, dp, flags) : sd_get_parms_page4(sd, dp, flags)) == 0)
			return SDGP_RESULT_OK;
		if ((rem ? sd_get_parms_page4(sd, dp, flags) : sd_get_parms_page5(sd, dp, flags)) == 0)
			return SDGP_RESULT_OK;
	}
	printf("%s: fabricating a geometry\n", sd->sc_dev.dv_xname);
	struct scsipi_adapter *adapt = sd->sc_periph->periph_channel->chan_adapter;
	if (adapt->adapt_getgeom == nullptr ||
	    (*adapt->adapt_getgeom)(sd->sc_periph, dp, (unsigned long)dp->disksize) == 0) {
		dp->heads = 64;
		dp->sectors = 32;
		dp->cyls = (uint32_t)(dp->disksize / (64 * 32));
	}
	dp->rot_rate = 3600;
	return SDGP_RESULT_OK;
}

void
sdgetdefaultlabel(struct sd_softc *sd, struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	const struct disk_parms *dp = &sd->params;
	lp->d_secsize = dp->blksize;
	lp->d_nsectors = dp->sectors;
	lp->d_ntracks = dp->heads;
	lp->d_ncylinders = dp->cyls;
	lp->d_secpercyl = dp->heads * dp->sectors;
	lp->d_type = on_scsi(sd) ? DTYPE_SCSI : DTYPE_ATAPI;
	strncpy(lp->d_typename, "mydisk", sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_secperunit = (uint32_t)dp->disksize;
	lp->d_rpm = (uint16_t)dp->rot_rate;
	lp->d_interleave = 1;
	lp->d_flags = removable(sd->sc_periph) ? D_REMOVABLE : 0;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = (uint32_t)(dp->disksize * (dp->blksize / DEV_BSIZE));
	lp->d_partitions[RAW_PART].p_fstype = 0;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	lp->d_checksum = dkcksum(lp);
}

namespace {

void
sdgetdisklabel(struct sd_softc *sd)
{
	struct disklabel *lp = sd->sc_dk.dk_label;
	memset(sd->sc_dk.dk_cpulabel, 0, CPU_DISKLABEL_SIZE);
	sdgetdefaultlabel(sd, lp);
	if (lp->d_secpercyl == 0) {
		lp->d_secpercyl = 100;
		lp->d_checksum = 0;
		lp->d_checksum = dkcksum(lp);
	}
	dev_t dev = makedev(SD_BMAJOR, (uint32_t)(sd->sc_dev.dv_unit * MAXPARTITIONS + RAW_PART));
	const char *errstring = readdisklabel(dev, sdstrategy, lp, sd->sc_dk.dk_cpulabel);
	if (errstring != nullptr) {
		printf("%s: %s\n", sd->sc_dev.dv_xname, errstring);
		sdgetdefaultlabel(sd, lp);
	}
}

/* ---- the write cache ---- */

int
sd_flush(struct sd_softc *sd, uint32_t flags)
{
	struct scsipi_periph *periph = sd->sc_periph;
	if (periph->periph_version < 2 || (periph->periph_quirks & PQUIRK_NOSYNCCACHE))
		return 0;
	sd->sc_flags |= SDF_FLUSHING;
	uint8_t cmd[10] = {SYNCHRONIZE_CACHE};
	return scsipi_command(periph, cmd, sizeof(cmd), nullptr, 0, 4, 100000, nullptr,
	    flags | XS_CTL_IGNORE_ILLEGAL_REQUEST);
}

/* A flush's outcome: only a success marks the disk clean. */
int
sd_flush_and_mark(struct sd_softc *sd, uint32_t flags)
{
	int error = sd_flush(sd, flags);
	if (error) {
		printf("%s: cache synchronization failed\n", sd->sc_dev.dv_xname);
		sd->sc_flags &= ~SDF_FLUSHING;
	} else {
		sd->sc_flags &= ~(SDF_FLUSHING | SDF_DIRTY);
	}
	return error;
}

int
sd_cache_page(struct sd_softc *sd, struct mode_reply *m, int pagectl, uint8_t **page)
{
	int error = sd_mode_sense(sd, 0x08, m, 19, 8 | pagectl, 0);
	if (error)
		return error;
	*page = m->page(3);
	return *page == nullptr ? EIO : 0;
}

int
sd_getcache(struct sd_softc *sd, int *bits)
{
	if (sd->sc_periph->periph_version < 2)
		return EOPNOTSUPP;
	struct mode_reply m;
	uint8_t *p;
	int error = sd_cache_page(sd, &m, 0, &p);
	if (error)
		return error;
	*bits = 0;
	if ((p[2] & 0x01) == 0)
		*bits |= DKCACHE_READ;
	if (p[2] & 0x04)
		*bits |= DKCACHE_WRITE;
	if (p[0] & 0x80)
		*bits |= DKCACHE_SAVE;
	if (sd_cache_page(sd, &m, 0x40, &p) == 0) {
		if (p[2] & 0x01)
			*bits |= DKCACHE_RCHANGE;
		if (p[2] & 0x04)
			*bits |= DKCACHE_WCHANGE;
	}
	return 0;
}

int
sd_setcache(struct sd_softc *sd, int bits)
{
	if (sd->sc_periph->periph_version < 2)
		return EOPNOTSUPP;
	struct mode_reply m;
	uint8_t *p;
	int error = sd_cache_page(sd, &m, 0, &p);
	if (error)
		return error;
	uint8_t old = p[2];
	uint8_t now = (uint8_t)(old & ~0x05);
	if ((bits & DKCACHE_READ) == 0)
		now |= 0x01;
	if (bits & DKCACHE_WRITE)
		now |= 0x04;
	if (now == old)
		return 0;
	p[2] = now;
	p[0] &= 0x3f;
	int pagelen = p[1] + 2;
	/* The page and the descriptors before it must lie in what the drive returned. */
	if (m.room(pagelen) == nullptr)
		return EIO;
	int byte2 = 0x10 | ((bits & DKCACHE_SAVE) ? 0x01 : 0);
	return sd_mode_select(sd, byte2, &m, m.bdlen + pagelen, 0);
}

/* ---- autoconfiguration ---- */

int
sd_match(struct device *, struct cfdata *, void *aux)
{
	auto *sa = static_cast<struct scsipibus_attach_args *>(aux);
	int priority;
	(void)scsipi_inqmatch(&sa->sa_inqbuf, sd_patterns, sizeof(sd_patterns) / sizeof(sd_patterns[0]),
	    sizeof(sd_patterns[0]), &priority);
	return priority;
}

void
sdattach(struct device *, struct device *self, void *aux)
{
	auto *sd = reinterpret_cast<struct sd_softc *>(self);
	auto *sa = static_cast<struct scsipibus_attach_args *>(aux);
	struct scsipi_periph *periph = sa->sa_periph;
	const char *name = sd->sc_dev.dv_xname;

	sd_cdp = self->dv_cfdriver;
	sd->sc_periph = periph;
	sd->type = (uint8_t)(sa->sa_inqbuf.type & 0x1f);
	if (sd->type == T_SIMPLE_DIRECT)
		periph->periph_quirks |= PQUIRK_ONLYBIG | PQUIRK_NOBIGMODESENSE;
	if (on_scsi(sd) && periph->periph_version == 0)
		sd->sc_flags |= SDF_ANCIENT;

	scsipi_disk_attach(periph, &sd->sc_dev, &sd_switch, &sd->buf_queue, &sd->sc_callout,
	    &sd->sc_dk, &sd_dkdriver);
	aprint_naive("\n");
	aprint_normal("\n");

	int result;
	if (scsipi_test_unit_ready(periph, XS_CTL_DISCOVERY | XS_CTL_IGNORE_MEDIA_CHANGE |
	    XS_CTL_IGNORE_ILLEGAL_REQUEST | XS_CTL_SILENT_NODEV) != 0)
		result = SDGP_RESULT_OFFLINE;
	else
		result = sd_get_parms(sd, &sd->params, XS_CTL_DISCOVERY);
	aprint_normal("%s: ", name);
	switch (result) {
	case SDGP_RESULT_OK: {
		char pbuf[9];
		const struct disk_parms *dp = &sd->params;
		format_bytes(pbuf, sizeof(pbuf), dp->disksize * dp->blksize);
		aprint_normal("%s, %ld cyl, %ld head, %ld sec, %ld bytes/sect x %llu sectors", pbuf,
		    (long)dp->cyls, (long)dp->heads, (long)dp->sectors, (long)dp->blksize,
		    (unsigned long long)dp->disksize);
		break;
	}
	case SDGP_RESULT_OFFLINE:
		aprint_normal("drive offline");
		break;
	case SDGP_RESULT_UNFORMATTED:
		aprint_normal("unformatted media");
		break;
	default:
		panic("sdattach: unknown result from get_parms");
	}
	aprint_normal("\n");

	sd->sc_sdhook = shutdownhook_establish(sd_shutdown, sd);
	if (sd->sc_sdhook == nullptr)
		aprint_error("%s: WARNING: unable to establish shutdown hook\n", name);
	rnd_attach_source(&sd->rnd_source, name, RND_TYPE_DISK, 0);
	dkwedge_discover(&sd->sc_dk);
}

int
sdactivate(struct device *, int act)
{
	return act == DVACT_ACTIVATE ? EOPNOTSUPP : 0;
}

int
sddetach(struct device *self, int)
{
	auto *sd = reinterpret_cast<struct sd_softc *>(self);
	int minl = sd->sc_dev.dv_unit * MAXPARTITIONS;
	vdevgone((int)SD_BMAJOR, minl, minl + MAXPARTITIONS - 1, VBLK);
	vdevgone((int)SD_CMAJOR, minl, minl + MAXPARTITIONS - 1, VCHR);
	callout_stop(&sd->sc_callout);
	dkwedge_delall(&sd->sc_dk);
	{
		SplGuard s(splbio());
		bufq_drain(&sd->buf_queue);
		bufq_free(&sd->buf_queue);
		scsipi_kill_pending(sd->sc_periph);
	}
	disk_detach(&sd->sc_dk);
	if (sd->sc_sdhook != nullptr)
		shutdownhook_disestablish(sd->sc_sdhook);
	rnd_detach_source(&sd->rnd_source);
	return 0;
}

/* ---- open and close ---- */

int
sdopen(dev_t dev, int, int fmt, struct lwp *)
{
	struct sd_softc *sd = sd_unit(dev);
	if (sd == nullptr)
		return ENXIO;
	if (!sd_active(sd))
		return ENODEV;
	struct scsipi_periph *periph = sd->sc_periph;
	struct scsipi_adapter *adapt = periph->periph_channel->chan_adapter;
	int part = (int)DISKPART(dev);
	bool raw_char = part == RAW_PART && fmt == S_IFCHR;

	int error = lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_EXCLUSIVE, nullptr);
	if (error)
		return error;
	if (sd->sc_dk.dk_nwedges != 0 && part != RAW_PART) {
		(void)lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
		return EBUSY;
	}
	if (sd->sc_dk.dk_openmask == 0) {
		error = scsipi_adapter_addref(adapt);
		if (error) {
			(void)lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
			return error;
		}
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
		if (removable(periph)) {
			error = scsipi_prevent(periph, PR_PREVENT,
			    XS_CTL_IGNORE_ILLEGAL_REQUEST | XS_CTL_IGNORE_MEDIA_CHANGE);
			if (error)
				goto bad;
		}
		if ((periph->periph_flags & PERIPH_MEDIA_LOADED) == 0) {
			periph->periph_flags |= PERIPH_MEDIA_LOADED;
			switch (sd_get_parms(sd, &sd->params, 0)) {
			case SDGP_RESULT_OFFLINE:
				periph->periph_flags &= ~PERIPH_MEDIA_LOADED;
				error = ENXIO;
				goto bad;
			case SDGP_RESULT_OK:
				sdgetdisklabel(sd);
				break;
			default:
				break;
			}
		}
	}

	if (part != RAW_PART && (part >= sd->sc_dk.dk_label->d_npartitions ||
	    sd->sc_dk.dk_label->d_partitions[part].p_fstype == 0)) {
		error = ENXIO;
		goto bad;
	}

out:
	disk_mark_open(&sd->sc_dk, part, fmt, true);
	(void)lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return 0;

bad:
	if (sd->sc_dk.dk_openmask == 0) {
		if (removable(periph))
			(void)scsipi_prevent(periph, PR_ALLOW,
			    XS_CTL_IGNORE_ILLEGAL_REQUEST | XS_CTL_IGNORE_MEDIA_CHANGE);
		periph->periph_flags &= ~PERIPH_OPEN;
		scsipi_adapter_delref(adapt);
	}
	(void)lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return error;
}

int
sdclose(dev_t dev, int, int fmt, struct lwp *)
{
	struct sd_softc *sd = sd_unit(dev);
	if (sd == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = sd->sc_periph;
	int part = (int)DISKPART(dev);
	int error = lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_EXCLUSIVE, nullptr);
	if (error)
		return error;
	disk_mark_open(&sd->sc_dk, part, fmt, false);
	if (sd->sc_dk.dk_openmask == 0) {
		if (sd->sc_flags & SDF_DIRTY)
			(void)sd_flush_and_mark(sd, 0);
		if ((periph->periph_flags & PERIPH_KEEP_LABEL) == 0)
			periph->periph_flags &= ~PERIPH_MEDIA_LOADED;
		scsipi_wait_drain(periph);
		if (removable(periph))
			(void)scsipi_prevent(periph, PR_ALLOW,
			    XS_CTL_IGNORE_NOT_READY | XS_CTL_IGNORE_ILLEGAL_REQUEST);
		periph->periph_flags &= ~PERIPH_OPEN;
		scsipi_wait_drain(periph);
		scsipi_adapter_delref(periph->periph_channel->chan_adapter);
	}
	(void)lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return 0;
}

/* ---- I/O ---- */

void
sdstart(struct scsipi_periph *periph)
{
	auto *sd = reinterpret_cast<struct sd_softc *>(periph->periph_dev);
	const struct scsipi_disk_start d = {"sdstart", &sd->buf_queue, &sd->sc_dk, &sd->sc_callout,
	    sd_restart, sd, sd->sc_dk.dk_label->d_secsize, 60000, true, &sd->sc_flags, SDF_DIRTY};
	scsipi_disk_startq(periph, &d);
}

void
sddone(struct scsipi_xfer *xs, int error)
{
	auto *sd = reinterpret_cast<struct sd_softc *>(xs->xs_periph->periph_dev);
	/*
	 * The flush clears the dirty mark only when it worked: a failed one leaves it for
	 * the next close or sync to try again.
	 */
	if ((sd->sc_flags & SDF_FLUSHING) && xs->xs_cmd != nullptr &&
	    xs->xs_cmd[0] == SYNCHRONIZE_CACHE) {
		sd->sc_flags &= ~SDF_FLUSHING;
		if (error == 0)
			sd->sc_flags &= ~SDF_DIRTY;
	}
	scsipi_disk_done(xs, error, &sd->sc_dk, &sd->rnd_source);
}

int
sdread(dev_t dev, struct uio *uio, int)
{
	return physio(sdstrategy, nullptr, dev, B_READ, sdminphys, uio);
}

int
sdwrite(dev_t dev, struct uio *uio, int)
{
	return physio(sdstrategy, nullptr, dev, B_WRITE, sdminphys, uio);
}

/* ---- control requests ---- */

bool
allowed_without_medium(u_long cmd)
{
	switch (cmd) {
	case DKLABEL_WRITABLE: case DKCACHE_GET: case DKCACHE_SET: case DKEJECT:
	case DKEJECT_OLD: case DKLOCK: case DKLABEL_KEEP: case SCSI_IOCTL_COMMAND:
	case SCSI_IOCTL_DEBUG: case SCSI_IOCTL_IDENTIFY: case SCSI_IOCTL_IDENTIFY_OLD:
	case SCSI_IOCTL_RESET:
		return true;
	default:
		return false;
	}
}

int
sdioctl(dev_t dev, u_long cmd, caddr_t addr, int flag, struct lwp *l)
{
	struct sd_softc *sd = sd_unit(dev);
	if (sd == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = sd->sc_periph;
	int part = (int)DISKPART(dev);
	int error;

	if ((periph->periph_flags & PERIPH_MEDIA_LOADED) == 0) {
		if (!allowed_without_medium(cmd) || part != RAW_PART)
			return (periph->periph_flags & PERIPH_OPEN) ? EIO : ENODEV;
	}

	switch (cmd) {
	case DKLABEL_GET:
		memcpy(addr, sd->sc_dk.dk_label, sizeof(struct disklabel));
		return 0;
	case DKLABEL_DEFAULT:
		sdgetdefaultlabel(sd, reinterpret_cast<struct disklabel *>(addr));
		return 0;
	case DKPART_GET: {
		auto *pi = reinterpret_cast<struct partinfo *>(addr);
		pi->disklab = sd->sc_dk.dk_label;
		pi->part = &sd->sc_dk.dk_label->d_partitions[part];
		return 0;
	}
	case DKLABEL_SET:
	case DKLABEL_WRITE: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		error = lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_EXCLUSIVE, nullptr);
		if (error)
			return error;
		sd->sc_flags |= SDF_LABELLING;
		error = setdisklabel(sd->sc_dk.dk_label, reinterpret_cast<struct disklabel *>(addr), 0,
		    sd->sc_dk.dk_cpulabel);
		if (error == 0 && cmd == DKLABEL_WRITE) {
			dev_t raw = makedev(SD_BMAJOR,
			    (uint32_t)(sd->sc_dev.dv_unit * MAXPARTITIONS + RAW_PART));
			error = writedisklabel(raw, sdstrategy, sd->sc_dk.dk_label,
			    sd->sc_dk.dk_cpulabel);
		}
		sd->sc_flags &= ~SDF_LABELLING;
		(void)lockmgr(&sd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
		return error;
	}
	case DKLABEL_WRITABLE:
		if ((flag & FWRITE) == 0)
			return EBADF;
		if (*reinterpret_cast<int *>(addr))
			sd->sc_flags |= SDF_WLABEL;
		else
			sd->sc_flags &= ~SDF_WLABEL;
		return 0;
	case DKLABEL_KEEP:
		if (*reinterpret_cast<int *>(addr))
			periph->periph_flags |= PERIPH_KEEP_LABEL;
		else
			periph->periph_flags &= ~PERIPH_KEEP_LABEL;
		return 0;
	case DKEJECT:
		if (!removable(periph))
			return ENOTTY;
		if (*reinterpret_cast<int *>(addr) == 0) {
			if (disk_open_elsewhere(&sd->sc_dk, part))
				return EBUSY;
			error = scsipi_prevent(periph, PR_ALLOW, XS_CTL_IGNORE_NOT_READY);
			if (error)
				return error;
		}
		return scsipi_start(periph, SSS_LOEJ, 0);
	case DKEJECT_OLD:
		if (!removable(periph))
			return ENOTTY;
		return scsipi_start(periph, SSS_LOEJ, 0);
	case DKLOCK:
		return scsipi_prevent(periph, *reinterpret_cast<int *>(addr) ? PR_PREVENT : PR_ALLOW, 0);
	case DKCACHE_GET:
		return sd_getcache(sd, reinterpret_cast<int *>(addr));
	case DKCACHE_SET:
		if ((flag & FWRITE) == 0)
			return EBADF;
		return sd_setcache(sd, *reinterpret_cast<int *>(addr));
	case DKCACHE_SYNC:
		if ((flag & FWRITE) == 0)
			return EBADF;
		if ((sd->sc_flags & SDF_DIRTY) || *reinterpret_cast<int *>(addr) != 0)
			return sd_flush_and_mark(sd, 0);
		return 0;
	case DKWEDGE_ADD:
	case DKWEDGE_DELETE: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		auto *dkw = reinterpret_cast<struct dkwedge_desc *>(addr);
		strlcpy(dkw->dkw_parent, sd->sc_dev.dv_xname, sizeof(dkw->dkw_parent));
		return cmd == DKWEDGE_ADD ? dkwedge_add(dkw) : dkwedge_del(dkw);
	}
	case DKWEDGE_LIST:
		return dkwedge_list(&sd->sc_dk, reinterpret_cast<struct dkwedge_listreq *>(addr), l);
	default:
		if (part != RAW_PART)
			return ENOTTY;
		return scsipi_do_ioctl(periph, dev, cmd, addr, flag, l != nullptr ? l->l_proc : nullptr);
	}
}

int
sdsize(dev_t dev)
{
	struct sd_softc *sd = sd_unit(dev);
	if (sd == nullptr || !sd_active(sd))
		return -1;
	int part = (int)DISKPART(dev);
	bool was_open = (sd->sc_dk.dk_openmask & (1 << part)) != 0;
	if (!was_open && sdopen(dev, 0, S_IFBLK, nullptr) != 0)
		return -1;
	const struct disklabel *lp = sd->sc_dk.dk_label;
	int size = -1;
	if ((sd->sc_periph->periph_flags & PERIPH_MEDIA_LOADED) && part < lp->d_npartitions &&
	    lp->d_partitions[part].p_fstype == FS_SWAP)
		size = (int)(lp->d_partitions[part].p_size * (lp->d_secsize / DEV_BSIZE));
	if (!was_open && sdclose(dev, 0, S_IFBLK, nullptr) != 0)
		return -1;
	return size;
}

/* One dump at a time; its transfer cannot come from the pool with the system stopped. */
int sddoingadump;
struct scsipi_xfer sd_dump_xfer;

int
sddump(dev_t dev, daddr_t blkno, caddr_t va, size_t size)
{
	if (sddoingadump)
		return EFAULT;
	sddoingadump = 1;
	struct sd_softc *sd = sd_unit(dev);
	if (sd == nullptr)
		return ENXIO;
	if (!sd_active(sd))
		return ENODEV;
	struct scsipi_periph *periph = sd->sc_periph;
	if ((periph->periph_flags & PERIPH_MEDIA_LOADED) == 0)
		return ENXIO;
	int part = (int)DISKPART(dev);
	const struct disklabel *lp = sd->sc_dk.dk_label;
	uint32_t secsize = lp->d_secsize;
	if (secsize == 0 || size % secsize != 0)
		return EFAULT;
	int64_t nblks = (int64_t)(size / secsize);
	int64_t start = scsipi_disk_blkno(blkno, secsize);
	if (start < 0 || start + nblks > (int64_t)lp->d_partitions[part].p_size)
		return EINVAL;
	if (nblks > 0) {
		struct scsipi_xfer *xs = &sd_dump_xfer;
		memset(xs, 0, sizeof(*xs));
		uint64_t at = (uint64_t)start + lp->d_partitions[part].p_offset;
		xs->xs_cmdstore[0] = 0x2a;
		for (int i = 0; i < 4; i++)
			xs->xs_cmdstore[2 + i] = (uint8_t)(at >> (24 - 8 * i));
		xs->xs_cmdstore[7] = (uint8_t)(nblks >> 8);
		xs->xs_cmdstore[8] = (uint8_t)nblks;
		xs->xs_cmd = xs->xs_cmdstore;
		xs->xs_cmdlen = 10;
		xs->xs_control = XS_CTL_NOSLEEP | XS_CTL_POLL | XS_CTL_DATA_OUT;
		xs->xs_periph = periph;
		xs->xs_retries = 4;
		xs->xs_timeout = 10000;
		xs->xs_data = reinterpret_cast<uint8_t *>(va);
		xs->xs_datalen = (int32_t)(nblks * secsize);
		xs->xs_resid = xs->xs_datalen;
		struct scsipi_channel *chan = periph->periph_channel;
		(*chan->chan_adapter->adapt_request)(chan, ADAPTER_REQ_RUN_XFER, xs);
		if ((xs->xs_status & XS_STS_DONE) == 0 || xs->xs_error != XS_NOERROR)
			return EIO;
	}
	sddoingadump = 0;
	return 0;
}

} // namespace

void
sdstrategy(struct buf *bp)
{
	struct sd_softc *sd = sd_unit(bp->b_dev);
	if (sd == nullptr) {
		scsipi_disk_fail(bp, ENXIO);
		return;
	}
	struct scsipi_periph *periph = sd->sc_periph;
	struct disklabel *lp = sd->sc_dk.dk_label;
	int part = (int)DISKPART(bp->b_dev);
	if (!scsipi_disk_check(bp, periph, sd_active(sd), &sd->sc_dk, sd->params.disksize512,
	    (sd->sc_flags & (SDF_WLABEL | SDF_LABELLING)) != 0))
		return;
	int64_t blkno = scsipi_disk_blkno(bp->b_blkno, lp->d_secsize);
	if (part != RAW_PART)
		blkno += lp->d_partitions[part].p_offset;
	bp->b_rawblkno = blkno;
	SplGuard s(splbio());
	BUFQ_PUT(&sd->buf_queue, bp);
	sdstart(periph);
}

void
sdminphys(struct buf *bp)
{
	struct sd_softc *sd = sd_unit(bp->b_dev);
	struct scsipi_periph *periph = sd->sc_periph;
	bool unloaded_removable = removable(periph) &&
	    (periph->periph_flags & PERIPH_MEDIA_LOADED) == 0;
	if ((sd->sc_flags & SDF_ANCIENT) && !unloaded_removable) {
		long max = 255L * sd->sc_dk.dk_label->d_secsize;
		if (bp->b_bcount > max)
			bp->b_bcount = max;
	}
	(*periph->periph_channel->chan_adapter->adapt_minphys)(bp);
}

int
sd_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	const struct scsi_sense_data *sense = &xs->xs_sense.scsi_sense;
	if ((periph->periph_flags & PERIPH_RECOVERING) ||
	    (periph->periph_flags & PERIPH_MEDIA_LOADED) == 0 ||
	    (sense->response_code & SSD_RCODE_VALID) == 0 ||
	    (SSD_RCODE(sense->response_code) != SSD_RCODE_CURRENT &&
	     SSD_RCODE(sense->response_code) != SSD_RCODE_DEFERRED))
		return EJUSTRETURN;
	const char *name = periph->periph_dev->dv_xname;
	uint8_t key = SSD_SENSE_KEY(sense->flags);
	if (key == SKEY_MEDIUM_ERROR && sense->asc == 0x31 && sense->ascq == 0x00)
		return EFTYPE;
	if (key != SKEY_NOT_READY || sense->asc != 0x04)
		return EJUSTRETURN;
	if (sense->ascq == 0x01) {
		printf("%s: waiting for pack to spin up...\n", name);
		if (!callout_pending(&periph->periph_callout))
			scsipi_periph_freeze(periph, 1);
		callout_reset(&periph->periph_callout, 5 * hz, scsipi_periph_timed_thaw, periph);
		return ERESTART;
	}
	if (sense->ascq == 0x02) {
		printf("%s: pack is stopped, restarting...\n", name);
		{
			SplGuard s(splbio());
			periph->periph_flags |= PERIPH_RECOVERING;
		}
		int error = scsipi_start(periph, SSS_START, XS_CTL_URGENT | XS_CTL_HEAD_TAG |
		    XS_CTL_THAW_PERIPH | XS_CTL_FREEZE_PERIPH);
		if (error) {
			printf("%s: unable to restart pack\n", name);
		} else {
			error = ERESTART;
		}
		SplGuard s(splbio());
		periph->periph_flags &= ~PERIPH_RECOVERING;
		return error;
	}
	return EJUSTRETURN;
}

void
sd_shutdown(void *arg)
{
	auto *sd = static_cast<struct sd_softc *>(arg);
	if (sd->sc_flags & SDF_DIRTY)
		(void)sd_flush_and_mark(sd, XS_CTL_NOSLEEP | XS_CTL_POLL);
}

struct dkdriver sd_dkdriver = {sdstrategy, sdminphys};

const struct bdevsw sd_bdevsw = {sdopen, sdclose, sdstrategy, sdioctl, sddump, sdsize, D_DISK};

const struct cdevsw sd_cdevsw = {
	sdopen, sdclose, sdread, sdwrite, sdioctl, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_DISK,
};

struct cfattach sd_ca = {"sd", {nullptr, nullptr}, sizeof(struct sd_softc), sd_match, sdattach,
    sddetach, sdactivate, nullptr, nullptr};

KERNEL_END
