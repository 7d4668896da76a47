// Pass-through: a user program's command sent to a peripheral through the normal
// queue, its data moved by physio straight between the user buffer and the device, the
// result (status, residual, sense) returned in the same record; and the identification
// and debug requests every peripheral driver hands on.
#include "dev/scsipi/scsiio.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

// Carries a pass-through command from scsipi_do_ioctl to the device and its result back.
// run_user_request copies the request into a heap record, links it on si_head and hands the
// record's buffer to scsistrategy, through physio when there is data and directly when there is
// none. scsistrategy finds the record by the buffer's address, queues the command and sleeps until
// the buffer is done. scsipi_user_done finds the same record, stores the results and calls
// biodone. The record must stay listed until then, and the list is touched only at splbio.
KERNEL_BEGIN

namespace {

/* One command in progress; found again by its buffer. */
struct scsipi_ioctl_record {
	ListEntry<scsipi_ioctl_record>	si_list;
	// Embedded, not pointed to: its address is the key si_find compares, so the record must not
	// move while a command runs.
	struct buf			si_bp;
	struct uio			si_uio;
	struct iovec			si_iov;
	struct scsipi_user_request	si_ureq;
	struct scsipi_periph		*si_periph;
};

constinit ListHead<scsipi_ioctl_record> si_head = {nullptr};

// Null when no listed record owns bp. The pointer is used after the priority drops again; that
// holds because a record is unlinked only by run_user_request, once its command has ended.
struct scsipi_ioctl_record *
si_find(struct buf *bp)
{
	SplGuard s(splbio());
	for (auto *si = list_first(&si_head); si != nullptr; si = list_next(si, &scsipi_ioctl_record::si_list)) {
		if (&si->si_bp == bp)
			return si;
	}
	return nullptr;
}

/*
 * Commands a descriptor open only for reading may send: they move data from the device
 * and change nothing on it.
 */
bool
readonly_command_allowed(const struct scsipi_user_request *ureq)
{
	// The flags must be SCSI_UREQ_READ and nothing else, so a request with no flags is refused
	// here even if its opcode is in the list below.
	if ((ureq->ureq_flags & ~(uint32_t)SCSI_UREQ_READ) != 0 || (ureq->ureq_flags & SCSI_UREQ_READ) == 0)
		return false;
	switch (ureq->ureq_cmd[0]) {
	case 0x00: case 0x03: case 0x12: case 0x1a: case 0x5a: case 0x25: case 0x08:
	case 0x28: case 0xa8: case 0x88: case 0x42: case 0x43: case 0x46: case 0x4a:
	case 0x51: case 0x52: case 0xa0: case 0xad: case 0xbe:
		return true;
	case 0x9e:
		// This opcode carries its operation in the low five bits of the second byte: 0x10 passes,
		// 0x11 is refused.
		return (ureq->ureq_cmd[1] & 0x1f) == 0x10;
	default:
		return false;
	}
}

// The error and a residual equal to the whole count must be in place before biodone, which lets
// the waiter read them.
void
fail_buf(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_flags |= B_ERROR;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

void
scsistrategy(struct buf *bp)
{
	struct scsipi_ioctl_record *si = si_find(bp);
	if (si == nullptr) {
		printf("user_strat: No ioctl\n");
		fail_buf(bp, EINVAL);
		return;
	}
	struct scsipi_user_request *ureq = &si->si_ureq;
	struct scsipi_periph *periph = si->si_periph;

	// physio cuts a transfer that exceeds the adapter's minphys into pieces, but a command block
	// describes the whole. With 100000 bytes asked and a limit of 65536, the first piece has 65536
	// bytes, differs from ureq_datalen and fails with EIO.
	if ((uint32_t)bp->b_bcount != ureq->ureq_datalen) {
		scsipi_printaddr(periph);
		printf("physio split the request.. cannot proceed\n");
		fail_buf(bp, EIO);
		return;
	}
	if (ureq->ureq_timeout == 0) {
		fail_buf(bp, EINVAL);
		return;
	}
	if (ureq->ureq_cmdlen > SCSIPI_MAX_CMDLEN) {
		scsipi_printaddr(periph);
		printf("cmdlen too big\n");
		fail_buf(bp, EFAULT);
		return;
	}

	uint32_t flags = XS_CTL_USERCMD | XS_CTL_ASYNC;
	if (ureq->ureq_datalen != 0) {
		if (ureq->ureq_flags & SCSI_UREQ_READ)
			flags |= XS_CTL_DATA_IN;
		if (ureq->ureq_flags & SCSI_UREQ_WRITE)
			flags |= XS_CTL_DATA_OUT;
	}
	if (ureq->ureq_flags & SCSI_UREQ_TARGET)
		flags |= XS_CTL_TARGET;
	if (ureq->ureq_flags & SCSI_UREQ_ESCAPE)
		flags |= XS_CTL_ESCAPE;

	int error = scsipi_command(periph, ureq->ureq_cmd, ureq->ureq_cmdlen,
	    reinterpret_cast<uint8_t *>(bp->b_data), (int)ureq->ureq_datalen, 0,
	    (int)ureq->ureq_timeout, bp, flags);
	if (error != 0) {
		fail_buf(bp, error);
		return;
	}
	// At splbio the completion cannot slip in between the test of B_DONE and the sleep, so its
	// wakeup is not lost.
	SplGuard s(splbio());
	while ((bp->b_flags & B_DONE) == 0)
		(void)tsleep(bp, PRIBIO, "scistr", 0);
}

int
run_user_request(struct scsipi_periph *periph, uint32_t dev, struct scsipi_user_request *user,
    struct proc *p)
{
	// M_WAITOK may sleep, so the allocation comes before the priority is raised. The zeroed memory
	// gives the buffer and uio a known start.
	auto *si = static_cast<struct scsipi_ioctl_record *>(
	    malloc(sizeof(struct scsipi_ioctl_record), M_TEMP, M_WAITOK | M_ZEROED));
	{
		SplGuard s(splbio());
		list_insert_head(&si_head, si, &scsipi_ioctl_record::si_list);
	}
	memcpy(&si->si_ureq, user, sizeof(si->si_ureq));
	si->si_periph = periph;
	struct scsipi_user_request *ureq = &si->si_ureq;
	struct buf *bp = &si->si_bp;
	int error;

	if (ureq->ureq_datalen != 0) {
		bool read = (ureq->ureq_flags & SCSI_UREQ_READ) != 0;
		si->si_iov.iov_base = (void *)(uintptr_t)ureq->ureq_databuf;
		si->si_iov.iov_len = ureq->ureq_datalen;
		si->si_uio.uio_iov = &si->si_iov;
		si->si_uio.uio_iovcnt = 1;
		si->si_uio.uio_resid = ureq->ureq_datalen;
		si->si_uio.uio_offset = 0;
		si->si_uio.uio_space = UIO_USERSPACE;
		si->si_uio.uio_direction = read ? UIO_READ : UIO_WRITE;
		si->si_uio.uio_procp = p;
		error = physio(scsistrategy, bp, (dev_t)dev, read ? B_READ : B_WRITE,
		    periph->periph_channel->chan_adapter->adapt_minphys, &si->si_uio);
	} else {
		bp->b_flags = 0;
		bp->b_data = nullptr;
		bp->b_bcount = 0;
		bp->b_dev = (dev_t)dev;
		bp->b_proc = p;
		scsistrategy(bp);
		error = (bp->b_flags & B_ERROR) ? bp->b_error : 0;
	}

	// Copied back on failure too, so the caller gets the record as far as it was filled in.
	memcpy(user, ureq, sizeof(*user));
	{
		SplGuard s(splbio());
		list_remove(si, &scsipi_ioctl_record::si_list);
	}
	free(si, M_TEMP);
	return error;
}

// Answers 0 both for a parent that is unit 0 and for a peripheral with no device or no parent.
int
bus_unit(const struct scsipi_periph *periph)
{
	const struct device *dv = periph->periph_dev;
	return (dv != nullptr && dv->dv_parent != nullptr) ? dv->dv_parent->dv_unit : 0;
}

} // namespace

// Device and adapter errors are reported in ureq_retsts, not in the buffer: B_ERROR is not set
// here. A request without data that times out therefore makes the ioctl return 0 with
// SCSI_URET_TIMEOUT in the record.
void
scsipi_user_done(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	struct buf *bp = xs->xs_bp;

	if (bp == nullptr) {
		scsipi_printaddr(periph);
		printf("user command with no buf\n");
		panic("scsipi_user_done");
	}
	struct scsipi_ioctl_record *si = si_find(bp);
	if (si == nullptr) {
		scsipi_printaddr(periph);
		printf("user command with no ioctl\n");
		panic("scsipi_user_done");
	}
	struct scsipi_user_request *ureq = &si->si_ureq;
	ureq->ureq_status = xs->xs_scsi_status;
	ureq->ureq_retsts = SCSI_URET_OK;

	size_t sense_len = sizeof(struct scsi_sense_data);
	switch (xs->xs_error) {
	case XS_NOERROR:
		// With 512 bytes asked and a residual of 112, 400 are reported as used.
		ureq->ureq_datalen_used = (uint32_t)(xs->xs_datalen - xs->xs_resid);
		ureq->ureq_retsts = SCSI_URET_OK;
		break;
	case XS_SENSE:
		ureq->ureq_senselen_used = (uint8_t)sense_len;
		memcpy(ureq->ureq_sense, &xs->xs_sense,
		    ureq->ureq_senselen < sense_len ? ureq->ureq_senselen : sense_len);
		ureq->ureq_retsts = SCSI_URET_SENSE;
		break;
	case XS_SHORTSENSE:
		ureq->ureq_senselen_used = 4;
		memcpy(ureq->ureq_sense, &xs->xs_sense,
		    ureq->ureq_senselen < sense_len ? ureq->ureq_senselen : sense_len);
		ureq->ureq_retsts = SCSI_URET_UNKNOWN;
		break;
	case XS_DRIVER_STUFFUP:
		scsipi_printaddr(periph);
		printf("passthrough: adapter inconsistency\n");
		ureq->ureq_retsts = SCSI_URET_UNKNOWN;
		break;
	case XS_SELTIMEOUT:
	case XS_TIMEOUT:
		ureq->ureq_retsts = SCSI_URET_TIMEOUT;
		break;
	case XS_BUSY:
		ureq->ureq_retsts = SCSI_URET_BUSY;
		break;
	default:
		scsipi_printaddr(periph);
		printf("unknown error category %d from adapter\n", (int)xs->xs_error);
		ureq->ureq_retsts = SCSI_URET_UNKNOWN;
		break;
	}
	bp->b_resid = xs->xs_resid;
	// From here the sleeper may run and free the record, so si, ureq and bp must not be touched
	// again; only xs is still used.
	biodone(bp);
	if (xs->xs_control & XS_CTL_ASYNC) {
		SplGuard s(splbio());
		scsipi_put_xs(xs);
	}
}

int
scsipi_do_ioctl(struct scsipi_periph *periph, uint32_t dev, unsigned long cmd, void *addr,
    int flag, struct proc *p)
{
	bool writable = (flag & FWRITE) != 0;
	uint32_t bustype = periph->periph_channel->chan_bustype->bustype_type;

	switch (cmd) {
	case SCSI_IOCTL_COMMAND: {
		auto *ureq = static_cast<struct scsipi_user_request *>(addr);
		if (!writable && !readonly_command_allowed(ureq))
			return EBADF;
		return run_user_request(periph, dev, ureq, p);
	}
	case SCSI_IOCTL_DEBUG:
		if (!writable)
			return EBADF;
		periph->periph_dbflags = (uint32_t)(*static_cast<int *>(addr) & 0xf);
		return 0;
	// The old record has no bus type field, so a bus other than SCSI gets ENODEV instead of an
	// address that could be misread.
	case SCSI_IOCTL_IDENTIFY_OLD: {
		if (bustype != SCSIPI_BUSTYPE_SCSI)
			return ENODEV;
		auto *sca = static_cast<struct oscsi_addr *>(addr);
		sca->scbus = bus_unit(periph);
		sca->target = periph->periph_target;
		sca->lun = periph->periph_lun;
		return 0;
	}
	case SCSI_IOCTL_IDENTIFY: {
		auto *sca = static_cast<struct scsi_addr *>(addr);
		if (bustype == SCSIPI_BUSTYPE_SCSI) {
			sca->type = TYPE_SCSI;
			sca->scbus = bus_unit(periph);
			sca->target = periph->periph_target;
			sca->lun = periph->periph_lun;
			return 0;
		}
		if (bustype == SCSIPI_BUSTYPE_ATAPI) {
			sca->type = TYPE_ATAPI;
			sca->scbus = bus_unit(periph);
			sca->target = periph->periph_target;
			return 0;
		}
		return ENXIO;
	}
	case SCSI_IOCTL_RECONFIG:
	case SCSI_IOCTL_DECONFIG:
		// Refused for everyone; the open mode only selects the error number.
		return writable ? EINVAL : EBADF;
	default:
		return writable ? ENOTTY : EBADF;
	}
}

KERNEL_END
