// wd's control requests: the label and partition requests, the bad-sector table, the
// wedge requests, write-cache control, the cache and power commands the driver sends
// itself, and the ATA command pass-through.
//
// A pass-through from a descriptor open only for reading may send just the commands
// that read the drive's identity, power state and SMART data; anything else could
// change the disk behind a reader's back.
#include "dev/ata/wdvar.h"
#include "kern/buf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/queue.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

// Dispatches control requests for an ATA disk once wd_lookup has found it and it is marked loaded.
// A pass-through request is copied into a heap record on a global list; the strategy routine
// receives just a buf, so it finds the record by that buf's address, runs the command and leaves
// the result there to be copied back. Label changes run under the disk's open lock. The cache,
// flush and standby commands share one helper that turns the command's outcome into an errno.
KERNEL_BEGIN

namespace {

constexpr int ATA_CMD_TIMEOUT = 30000;	/* ms */
constexpr int DEBUG_FUNCS = 0x08;
// Bit names for bitmask_snprintf, which cache_command uses to print the flags of a failed command.
const char at_errbits[] = "\20\10ERROR\11TIMEOU\12DF";
constexpr size_t STATUS_TEXT = 82;

// One pass-through in flight. The buf is embedded, not pointed to, because its address is the key
// wi_find searches by; the record must therefore stay allocated and listed until the command has
// finished.
struct wd_ioctl_req {
	ListEntry<wd_ioctl_req>	wi_list;
	struct buf		wi_bp;
	struct uio		wi_uio;
	struct iovec		wi_iov;
	struct atareq		wi_atareq;
	struct wd_softc		*wi_softc;
};

// Changed and walked only at splbio.
ListHead<wd_ioctl_req> wi_head;

struct wd_ioctl_req *
wi_get()
{
	// M_WAITOK may sleep, so the allocation comes before the interrupt level is raised.
	auto *wi = static_cast<struct wd_ioctl_req *>(
	    malloc(sizeof(struct wd_ioctl_req), M_TEMP, M_WAITOK | M_ZEROED));
	list_init(&wi->wi_bp.b_dep);
	SplGuard s(splbio());
	list_insert_head(&wi_head, wi, &wd_ioctl_req::wi_list);
	return wi;
}

void
wi_free(struct wd_ioctl_req *wi)
{
	{
		// Unlinking comes before free, so a concurrent wi_find cannot step onto released memory.
		// The inner block drops the interrupt level before free is called.
		SplGuard s(splbio());
		list_remove(wi, &wd_ioctl_req::wi_list);
	}
	free(wi, M_TEMP);
}

struct wd_ioctl_req *
wi_find(struct buf *bp)
{
	SplGuard s(splbio());
	for (struct wd_ioctl_req *wi = list_first(&wi_head); wi != nullptr;
	    wi = list_next(wi, &wd_ioctl_req::wi_list))
		if (bp == &wi->wi_bp)
			return wi;
	return nullptr;
}

bool
write_cache_supported(const struct ataparams &p)
{
	// 0xffff has every bit set and would pass the mask test alone, so it is ruled out as a word
	// that carries no information.
	return p.atap_cmd_set1 != 0x0000 && p.atap_cmd_set1 != 0xffff &&
	    (p.atap_cmd_set1 & WDC_CMD1_CACHE) != 0;
}

/* The commands a descriptor without write access may send: they only read. */
bool
passthrough_reads_only(const struct atareq &r)
{
	switch (r.command) {
	case WDCC_IDENTIFY:
	case ATAPI_IDENTIFY_DEVICE:
	case WDCC_CHECK_PWR:
		return true;
	// SMART is one command code with many subcommands, chosen by the features register, so the
	// code alone does not settle it. Features 0xd5 is let through; 0xd4, not being listed, is
	// refused.
	case WDCC_SMART:
		switch (r.features) {
		case 0xd0:	/* read data */
		case 0xd1:	/* read thresholds */
		case 0xd5:	/* read log */
		case 0xda:	/* return status */
			return true;
		}
		return false;
	}
	return false;
}

// Runs the command for one buf and calls biodone exactly once on every path. Refusals made before
// the command is sent set b_error; what the drive reports goes into retsts with b_error 0, so a
// caller must look at both.
void
wdioctlstrategy(struct buf *bp)
{
	struct wd_ioctl_req *wi = wi_find(bp);
	if (wi == nullptr) {
		printf("user_strat: No ioctl\n");
		bp->b_error = EINVAL;
		goto bad;
	}
	{
		// The block ends before the bad label because C++ does not let a goto jump into the scope
		// of initialised variables.
		struct wd_softc *wd = wi->wi_softc;
		struct atareq &req = wi->wi_atareq;
		uint32_t secsize = wd->sc_dk.dk_label->d_secsize;
		// The record describes a single command, so a transfer cut into pieces cannot be carried
		// out: each piece would send the whole command again with part of the data.
		if (bp->b_bcount != (long)req.datalen) {
			printf("physio split wd ioctl request... cannot proceed\n");
			bp->b_error = EIO;
			goto bad;
		}
		// The zero test comes first because the divisions follow it. With 512-byte sectors, 130560
		// bytes is 255 sectors and passes, while 131072 is 256 and is refused. A command without
		// data has count 0, which passes the size tests, but it still needs a nonzero timeout.
		if (secsize == 0 || bp->b_bcount % secsize != 0 ||
		    bp->b_bcount / secsize >= WD_MAXSECTORS || req.timeout == 0) {
			bp->b_error = EINVAL;
			goto bad;
		}

		struct ata_cmd_request ata_c = {};
		// If both direction flags are set, read wins, matching the choice wd_passthrough makes for
		// the uio and physio.
		if (req.flags & ATACMD_READ)
			ata_c.flags |= AT_READ;
		else if (req.flags & ATACMD_WRITE)
			ata_c.flags |= AT_WRITE;
		if (req.flags & ATACMD_READREG)
			ata_c.flags |= AT_READREG;
		ata_c.flags |= AT_WAIT;
		ata_c.timeout = req.timeout;
		ata_c.r_command = req.command;
		// Just the four head bits come from the caller, since the next bit of that register
		// selects the other drive: 0x13 is sent as 0x03.
		ata_c.r_head = req.head & 0x0f;
		ata_c.r_cyl = req.cylinder;
		ata_c.r_sector = req.sec_num;
		ata_c.r_count = req.sec_count;
		ata_c.r_features = req.features;
		ata_c.r_st_bmask = WDCS_DRDY;
		ata_c.r_st_pmask = WDCS_DRDY;
		ata_c.data = bp->b_data;
		ata_c.bcount = (int)bp->b_bcount;

		if (wd->atabus->ata_exec_command(wd->drvp, &ata_c) != ATACMD_COMPLETE) {
			req.retsts = ATACMD_ERROR;
			bp->b_error = 0;
			goto bad;
		}
		if (ata_c.flags & (AT_ERROR | AT_TIMEOU | AT_DF)) {
			// Several flags may be set at once; an error outranks a device fault, which outranks a
			// timeout. The error register is copied only for the first.
			if (ata_c.flags & AT_ERROR) {
				req.retsts = ATACMD_ERROR;
				req.error = ata_c.r_error;
			} else if (ata_c.flags & AT_DF) {
				req.retsts = ATACMD_DF;
			} else {
				req.retsts = ATACMD_TIMEOUT;
			}
		} else {
			req.retsts = ATACMD_OK;
			// The registers replace the caller's own values in the request, and only when the
			// command succeeded and they were asked for.
			if (req.flags & ATACMD_READREG) {
				req.head = ata_c.r_head;
				req.cylinder = ata_c.r_cyl;
				req.sec_num = ata_c.r_sector;
				req.sec_count = ata_c.r_count;
				req.features = ata_c.r_features;
				req.error = ata_c.r_error;
			}
		}
		bp->b_error = 0;
		biodone(bp);
		return;
	}
bad:
	bp->b_flags |= B_ERROR;
	biodone(bp);
}

int
wd_passthrough(struct wd_softc *wd, dev_t dev, struct atareq *req, int flag, struct lwp *l)
{
	// Checked before anything is allocated. The write flag is refused even on a command that only
	// reads, as the direction comes from the caller and not from the command code.
	if ((flag & FWRITE) == 0 &&
	    ((req->flags & ATACMD_WRITE) || !passthrough_reads_only(*req)))
		return EBADF;
	struct wd_ioctl_req *wi = wi_get();
	wi->wi_softc = wd;
	wi->wi_atareq = *req;
	int error;
	if (req->datalen != 0 && (req->flags & (ATACMD_READ | ATACMD_WRITE))) {
		// databuf is a 32-bit user address, widened through uintptr_t to pointer size. It is not
		// dereferenced here; the uio marks it as user space for physio.
		wi->wi_iov.iov_base = reinterpret_cast<void *>((uintptr_t)req->databuf);
		wi->wi_iov.iov_len = req->datalen;
		wi->wi_uio.uio_iov = &wi->wi_iov;
		wi->wi_uio.uio_iovcnt = 1;
		wi->wi_uio.uio_resid = req->datalen;
		wi->wi_uio.uio_offset = 0;
		wi->wi_uio.uio_space = UIO_USERSPACE;
		wi->wi_uio.uio_direction = (req->flags & ATACMD_READ) ? UIO_READ : UIO_WRITE;
		wi->wi_uio.uio_procp = l != nullptr ? l->l_proc : nullptr;
		error = physio(wdioctlstrategy, &wi->wi_bp, dev,
		    (req->flags & ATACMD_READ) ? B_READ : B_WRITE, minphys, &wi->wi_uio);
	} else {
		// Without data there is nothing for physio to map, so the strategy routine is called
		// directly with an empty buf and its b_error is the result.
		wi->wi_bp.b_flags = 0;
		wi->wi_bp.b_data = nullptr;
		wi->wi_bp.b_bcount = 0;
		wi->wi_bp.b_dev = 0;
		wi->wi_bp.b_proc = l != nullptr ? l->l_proc : nullptr;
		wdioctlstrategy(&wi->wi_bp);
		error = wi->wi_bp.b_error;
	}
	*req = wi->wi_atareq;
	// The result has to be copied out of the record before this releases it.
	wi_free(wi);
	return error;
}

int
label_change(struct wd_softc *wd, u_long cmd, const struct disklabel *lp)
{
	/* Every transfer moves 512-byte sectors; a label of another size misplaces them. */
	if (lp->d_secsize != DEV_BSIZE || !wd_label_geometry_ok(wd, lp))
		return EINVAL;
	// Bad labels are turned away before the lock is taken; from here on, each path that obtained
	// the lock releases it.
	int error = lockmgr(&wd->sc_dk.dk_openlock, LK_REQ_EXCLUSIVE, nullptr);
	if (error != 0)
		return error;
	// Set only while the lock is held, and cleared below whether or not the change succeeded.
	wd->sc_flags |= WDF_LABELLING;
	error = setdisklabel(wd->sc_dk.dk_label, lp, 0, wd->sc_dk.dk_cpulabel);
	if (error == 0) {
		if (wd->drvp->state > 0)
			wd->drvp->drive_flags |= DRIVE_RESET;
		// The label in memory is installed first and then written from there. If the write fails,
		// its error is returned and nothing here restores the previous label.
		if (cmd == DKLABEL_WRITE)
			error = writedisklabel(wd_rawdev(wd), wdstrategy, wd->sc_dk.dk_label,
			    wd->sc_dk.dk_cpulabel);
	}
	wd->sc_flags &= ~WDF_LABELLING;
	(void)lockmgr(&wd->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return error;
}

/* Sends a cache or power command and sorts its outcome; the texts name the caller. */
int
cache_command(struct wd_softc *wd, struct ata_cmd_request &c, const char *incomplete,
    const char *who, bool abort_is_enodev)
{
	if (wd->atabus->ata_exec_command(wd->drvp, &c) != ATACMD_COMPLETE) {
		// The caller's text is used as the format, so it must contain exactly one %s, for the
		// device name.
		printf(incomplete, wd->sc_dev.dv_xname);
		return EIO;
	}
	// An abort is how a drive rejects a command it does not implement. Callers that ask for it get
	// ENODEV with no console message. The comparison is exact: abort together with another error
	// bit falls through to EIO.
	if (abort_is_enodev && (c.flags & AT_ERROR) && c.r_error == WDCE_ABRT)
		return ENODEV;
	if (c.flags & (AT_ERROR | AT_TIMEOU | AT_DF)) {
		char sbuf[STATUS_TEXT];
		bitmask_snprintf(c.flags, at_errbits, sbuf, sizeof(sbuf));
		printf("%s: %s: status=%s\n", wd->sc_dev.dv_xname, who, sbuf);
		return EIO;
	}
	return 0;
}

} // namespace

int
wd_getcache(struct wd_softc *wd, int *bitsp)
{
	struct ataparams params;
	// The drive is asked afresh instead of using sc_params, because wd_setcache can switch the
	// cache without updating that copy.
	if (wd_get_params(wd, AT_WAIT, &params) != 0)
		return EIO;
	if (!write_cache_supported(params)) {
		*bitsp = 0;
		return 0;
	}
	*bitsp = DKCACHE_WCHANGE | DKCACHE_READ;
	// The word tested above says what the drive supports; this one says what is enabled now.
	if (params.atap_cmd1_en & WDC_CMD1_CACHE)
		*bitsp |= DKCACHE_WRITE;
	return 0;
}

int
wd_setcache(struct wd_softc *wd, int bits)
{
	struct ataparams params;
	if (wd_get_params(wd, AT_WAIT, &params) != 0)
		return EIO;
	// Only the write cache can be switched, so a request that would turn the read cache off or
	// make the setting permanent is refused instead of being partly obeyed.
	if (!write_cache_supported(params) || (bits & DKCACHE_READ) == 0 ||
	    (bits & DKCACHE_SAVE) != 0)
		return EOPNOTSUPP;
	struct ata_cmd_request c = {};
	c.r_command = WDCC_SETFEATURES;
	c.r_st_bmask = 0;
	c.r_st_pmask = 0;
	c.timeout = ATA_CMD_TIMEOUT;
	c.flags = AT_WAIT;
	c.r_features = (bits & DKCACHE_WRITE) ? WDSF_WRITE_CACHE_EN : WDSF_WRITE_CACHE_DS;
	return cache_command(wd, c, "%s: wd_setcache command not complete\n", "wd_setcache",
	    false);
}

int
wd_flushcache(struct wd_softc *wd, int flags)
{
	const struct ataparams &p = wd->sc_params;
	// Drives from ATA version 4 on are sent the command whatever their feature word says; older
	// ones must advertise it, and 0xffff does not count.
	if (wd->drvp->ata_vers < 4 &&
	    ((p.atap_cmd_set2 & WDC_CMD2_FC) == 0 || p.atap_cmd_set2 == 0xffff))
		return ENODEV;
	struct ata_cmd_request c = {};
	// The extended flush needs both bits, 48-bit addressing and the extended command itself;
	// otherwise the plain one is sent.
	c.r_command = ((p.atap_cmd2_en & WDC_CMD2_LBA48) && (p.atap_cmd2_en & WDC_CMD2_FCE)) ?
	    WDCC_FLUSHCACHE_EXT : WDCC_FLUSHCACHE;
	c.r_st_bmask = WDCS_DRDY;
	c.r_st_pmask = WDCS_DRDY;
	c.flags = (uint16_t)flags;
	c.timeout = ATA_CMD_TIMEOUT;
	return cache_command(wd, c, "%s: flush cache command didn't complete\n",
	    "wd_flushcache", true);
}

int
wd_standby(struct wd_softc *wd, int flags)
{
	struct ata_cmd_request c = {};
	c.r_command = WDCC_STANDBY_IMMED;
	c.r_st_bmask = WDCS_DRDY;
	c.r_st_pmask = WDCS_DRDY;
	c.flags = (uint16_t)flags;
	c.timeout = ATA_CMD_TIMEOUT;
	return cache_command(wd, c, "%s: standby immediate command didn't complete\n",
	    "wd_standby", true);
}

int
wdioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	struct wd_softc *wd = wd_lookup(dev);
	if (wd == nullptr)
		return ENXIO;
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("wdioctl\n");
	if ((wd->sc_flags & WDF_LOADED) == 0)
		return EIO;
	struct disklabel *lp = wd->sc_dk.dk_label;

	switch (cmd) {
	case DKPART_GET: {
		auto *pi = reinterpret_cast<struct partinfo *>(data);
		// Hands out pointers into the live label, not a copy, so later label changes show through
		// them.
		pi->disklab = lp;
		pi->part = &lp->d_partitions[DISKPART(dev)];
		return 0;
	}
	case DKLABEL_GET:
		memcpy(data, lp, sizeof(*lp));
		return 0;
	case DKLABEL_SET:
	case DKLABEL_WRITE:
		if ((flag & FWRITE) == 0)
			return EBADF;
		return label_change(wd, cmd, reinterpret_cast<const struct disklabel *>(data));
	case DKLABEL_KEEP:
		if (*reinterpret_cast<int *>(data))
			wd->sc_flags |= WDF_KLABEL;
		else
			wd->sc_flags &= ~WDF_KLABEL;
		return 0;
	case DKLABEL_WRITABLE:
		if ((flag & FWRITE) == 0)
			return EBADF;
		if (*reinterpret_cast<int *>(data))
			wd->sc_flags |= WDF_WLABEL;
		else
			wd->sc_flags &= ~WDF_WLABEL;
		return 0;
	case DKBADTABLE_SET:
		if ((flag & FWRITE) == 0)
			return EBADF;
		// The table and the flag are in place before bad144intern runs, since it is given nothing
		// but the softc.
		memcpy(&wd->sc_dk.dk_cpulabel->bad, data, sizeof(struct dkbad));
		lp->d_flags |= D_BADSECT;
		bad144intern(wd);
		return 0;
	case DKLABEL_DEFAULT:
		wdgetdefaultlabel(wd, reinterpret_cast<struct disklabel *>(data));
		return 0;
	case DKCACHE_GET:
		return wd_getcache(wd, reinterpret_cast<int *>(data));
	case DKCACHE_SET:
		return wd_setcache(wd, *reinterpret_cast<int *>(data));
	case DKCACHE_SYNC:
		return wd_flushcache(wd, AT_WAIT);
	case DKWEDGE_ADD:
	case DKWEDGE_DELETE: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		auto *dkw = reinterpret_cast<struct dkwedge_desc *>(data);
		// The parent name supplied by the caller is overwritten, so a descriptor for this disk
		// cannot name another one.
		strlcpy(dkw->dkw_parent, wd->sc_dev.dv_xname, sizeof(dkw->dkw_parent));
		return cmd == DKWEDGE_ADD ? dkwedge_add(dkw) : dkwedge_del(dkw);
	}
	case DKWEDGE_LIST:
		return dkwedge_list(&wd->sc_dk, reinterpret_cast<struct dkwedge_listreq *>(data), l);
	case ATA_IOCTL_COMMAND:
		return wd_passthrough(wd, dev, reinterpret_cast<struct atareq *>(data), flag, l);
	}
	return ENOTTY;
}

KERNEL_END
