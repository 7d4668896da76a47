// The floppy driver: the controller's drive probe and its interrupt-driven state machine
// (motors, seeks, DMA transfers, retries, recalibration and reset), and the drives as
// disks with their type table, open, strategy and ioctls.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/disklabel.h"
#include "kern/log.h"
#include "machine/intr.h"
#include "dev/cons.h"
#include "dev/isa/fdio.h"
#include "dev/isa/fdreg.h"
#include "dev/isa/fdvar.h"
#include "dev/isa/isadmavar.h"

// Runs floppy requests through one state machine per controller, fdcintr, which is entered by
// hardware interrupts, by callouts and by fdcstart. fdstrategy checks a buffer, sorts it into its
// drive's queue and puts an idle drive on the controller's list; the drive at the head of that
// list owns the controller. A request passes through motor start, seek, settling and DMA transfer,
// one cylinder at most at a time, until fdfinish completes it. Failures go to fdcretry, which
// picks the next recovery state. Queues, motor flags and controller state are shared with
// interrupt code and are changed at splbio. A drive must be opened before it does I/O, since
// fdopen sets its type.
KERNEL_BEGIN

const struct fd_type fd_types[FD_NTYPES] = {
	{18, 2, 36, 2, 0xff, 0xcf, 0x1b, 0x6c, 80, 2880, 1, 0, 0xf6, 1, "1.44MB"},
	{15, 2, 30, 2, 0xff, 0xdf, 0x1b, 0x54, 80, 2400, 1, 0, 0xf6, 1, "1.2MB"},
	{9, 2, 18, 2, 0xff, 0xdf, 0x23, 0x50, 40, 720, 2, 1, 0xf6, 1, "360KB/AT"},
	{9, 2, 18, 2, 0xff, 0xdf, 0x2a, 0x50, 40, 720, 1, 2, 0xf6, 1, "360KB/PC"},
	{9, 2, 18, 2, 0xff, 0xdf, 0x2a, 0x50, 80, 1440, 1, 2, 0xf6, 1, "720KB"},
	{9, 2, 18, 2, 0xff, 0xdf, 0x23, 0x50, 80, 1440, 1, 1, 0xf6, 1, "720KB/x"},
	{9, 2, 18, 2, 0xff, 0xdf, 0x2a, 0x50, 40, 720, 2, 2, 0xf6, 1, "360KB/x"},
};

namespace {

constexpr int FDC_BSIZE = 512;
constexpr int FDPROBE_PRI = 32;
constexpr int FD_MAX_OPS = 8;		/* transfers in a row before another drive's turn */
// Indexed by fd_type's rate: 0 gives 512000, 1 gives 307200, 2 gives 256000. The switch in
// FDIOCSETFORMAT is the inverse and must change together with it.
constexpr int RATES[3] = {512000, 307200, 256000};

// Null until fdattach has run for a first drive; until then fd_lookup finds nothing.
struct cfdriver *fd_cdp;

struct fd_softc *
fd_lookup(dev_t dev)
{
	int unit = FDUNIT(dev);
	if (fd_cdp == nullptr || unit >= fd_cdp->cd_ndevs)
		return nullptr;
	return reinterpret_cast<struct fd_softc *>(fd_cdp->cd_devs[unit]);
}

inline struct fdc_softc *
fdc_of(struct fd_softc *fd)
{
	// The controller is the drive's parent device, and its softc begins with that device, so the
	// parent pointer can be converted directly.
	return reinterpret_cast<struct fdc_softc *>(fd->sc_dev.dv_parent);
}

void fd_motor_off(void *arg);
void fd_motor_on(void *arg);
void fdcstart(struct fdc_softc *fdc);
void fdcretry(struct fdc_softc *fdc);
void fdcstatus(struct device *dv, int n, const char *s);
int fdformat(dev_t dev, struct fd_formb *finfo, struct lwp *l);

struct dkdriver fddkdriver = {fdstrategy, minphys};

/* One sector per period of the interleave, placed at the next free position. */
void
fd_interleave(int nsecs, int il, uint8_t *order)
{
	// Bounds nsecs at 36, the limit FDIOCSETFORMAT puts on sectors per track.
	bool taken[36] = {};
	int j = 0;
	for (int i = 1; i <= nsecs; i++) {
		// When the step and the sector count share a factor, the walk returns to a used slot and
		// must slide on. With 9 sectors and interleave 2 the order becomes 1 6 2 7 3 8 4 9 5; with
		// 18 and 2, the tenth sector lands on used slot 0 and moves to slot 1.
		while (taken[j])
			j = (j + 1) % nsecs;
		order[j] = (uint8_t)i;
		taken[j] = true;
		j = (j + il) % nsecs;
	}
}

// Rebuilds the whole output register, since a write replaces the drive select, the reset bit and
// the motor bits together. The selected drive is the head of the controller's list, or drive 0 if
// the list is empty. With reset set, FDO_FRST stays clear, which holds the controller in reset.
void
fd_set_motor(struct fdc_softc *fdc, int reset)
{
	struct fd_softc *fd = tailq_first(&fdc->sc_drives);
	uint8_t status = fd != nullptr ? (uint8_t)fd->sc_drive : 0;
	if (!reset)
		status |= FDO_FRST | FDO_FDMAEN;
	for (int n = 0; n < 4; n++)
		if ((fd = fdc->sc_fd[n]) != nullptr && (fd->sc_flags & FD_MOTOR))
			status |= FDO_MOEN(n);
	bus_space_write_1(fdc->sc_iot, fdc->sc_ioh, fdout, status);
}

// Runs as the idle callout and also as the shutdown hook. Clearing the flags first matters,
// because fd_set_motor derives the motor bits from them.
void
fd_motor_off(void *arg)
{
	auto *fd = static_cast<struct fd_softc *>(arg);
	SplGuard s(splbio());
	fd->sc_flags &= ~(FD_MOTOR | FD_MOTOR_WAIT);
	fd_set_motor(fdc_of(fd), 0);
}

void
fd_motor_on(void *arg)
{
	auto *fd = static_cast<struct fd_softc *>(arg);
	struct fdc_softc *fdc = fdc_of(fd);
	SplGuard s(splbio());
	fd->sc_flags &= ~FD_MOTOR_WAIT;
	// By now another drive may own the controller, and entering fdcintr would then push that
	// drive's state on too early. A drive that is not at the head just loses its wait flag and
	// goes straight to the seek when its turn comes.
	if (tailq_first(&fdc->sc_drives) == fd && fdc->sc_state == MOTORWAIT)
		(void)fdcintr(fdc);
}

void
fdstart(struct fd_softc *fd)
{
	struct fdc_softc *fdc = fdc_of(fd);
	// Sampled before the insertion; afterwards the list could not be empty and the controller
	// would not be started. If it was already active, the state machine reaches this drive in
	// turn.
	bool active = !tailq_empty(&fdc->sc_drives);
	fd->sc_active = 1;
	tailq_insert_tail(&fdc->sc_drives, fd, &fd_softc::sc_drivechain);
	if (!active)
		fdcstart(fdc);
}

// Ends the head request, whether it succeeded or failed. It leaves the controller in DEVIDLE
// without starting anything, so callers go back to the top of fdcintr to pick up the next request.
void
fdfinish(struct fd_softc *fd, struct buf *bp)
{
	struct fdc_softc *fdc = fdc_of(fd);
	(void)BUFQ_GET(&fd->sc_q);
	/* Another drive waits: after eight transfers this one goes to the back. */
	if (tailq_next(fd, &fd_softc::sc_drivechain) != nullptr && ++fd->sc_ops >= FD_MAX_OPS) {
		fd->sc_ops = 0;
		tailq_remove(&fdc->sc_drives, fd, &fd_softc::sc_drivechain);
		if (BUFQ_PEEK(&fd->sc_q) != nullptr)
			tailq_insert_tail(&fdc->sc_drives, fd, &fd_softc::sc_drivechain);
		else
			fd->sc_active = 0;
	}
	// sc_bcount is what remains untransferred: 0 after full success, the missing tail after an
	// error.
	bp->b_resid = fd->sc_bcount;
	fd->sc_skip = 0;
	rnd_add_uint32(&fd->rnd_source, (uint32_t)bp->b_blkno);
	biodone(bp);
	// The motor runs on for five seconds so that closely spaced requests avoid another spin-up;
	// fdstrategy and the DEVIDLE state cancel this.
	callout_reset(&fd->sc_motoroff_ch, 5 * hz, fd_motor_off, fd);
	fdc->sc_state = DEVIDLE;
}

void
fdcstart(struct fdc_softc *fdc)
{
	// fdcintr treats a call in a waiting state as the awaited interrupt, so it may be started from
	// here just when idle.
	if (fdc->sc_state != DEVIDLE) {
		printf("fdcstart: not idle\n");
		return;
	}
	(void)fdcintr(fdc);
}

// Expects the seven-byte result of a transfer command in sc_status; after a two-byte sense result
// these positions hold older data.
void
fdc_status_bits(const struct fdc_softc *fdc)
{
	char bits[64];
	printf(" (st0 %s", bitmask_snprintf(fdc->sc_status[0], NE7_ST0BITS, bits, sizeof(bits)));
	printf(" st1 %s", bitmask_snprintf(fdc->sc_status[1], NE7_ST1BITS, bits, sizeof(bits)));
	printf(" st2 %s", bitmask_snprintf(fdc->sc_status[2], NE7_ST2BITS, bits, sizeof(bits)));
	printf(" cyl %d head %d sec %d)\n", fdc->sc_status[3], fdc->sc_status[4], fdc->sc_status[5]);
}

void
fdcstatus(struct device *dv, int n, const char *s)
{
	auto *fdc = reinterpret_cast<struct fdc_softc *>(dv->dv_parent);
	char bits[64];
	// Zero means no result has been read yet: ask the controller now. This overwrites sc_status,
	// and the two-byte form has the cylinder in byte 1, not byte 3.
	if (n == 0) {
		(void)out_fdc(fdc->sc_iot, fdc->sc_ioh, NE7CMD_SENSEI);
		(void)fdcresult(fdc);
		n = 2;
	}
	printf("%s: %s", dv->dv_xname, s);
	switch (n) {
	case 0:
		printf("\n");
		break;
	case 2:
		printf(" (st0 %s cyl %d)\n",
		    bitmask_snprintf(fdc->sc_status[0], NE7_ST0BITS, bits, sizeof(bits)),
		    fdc->sc_status[1]);
		break;
	case 7:
		fdc_status_bits(fdc);
		break;
	default:
		printf("\nfdcstatus: weird size");
		break;
	}
}

// Chooses the next recovery step from sc_errors, which survives across attempts: 0 retries through
// DOSEEK, 1 to 3 recalibrate, 4 resets, and 5 fails the buffer with EIO. FDOPT_NORETRY fails it at
// the first error. It sets the state without acting on it; the caller loops in fdcintr to carry it
// out.
void
fdcretry(struct fdc_softc *fdc)
{
	struct fd_softc *fd = tailq_first(&fdc->sc_drives);
	struct buf *bp = BUFQ_PEEK(&fd->sc_q);

	if ((fd->sc_opts & FDOPT_NORETRY) == 0) {
		switch (fdc->sc_errors) {
		case 0:
			// After a failed seek sc_cylin is -1, so DOSEEK moves the head. After a failed
			// transfer it still matches and the transfer is simply repeated.
			fdc->sc_state = DOSEEK;		/* the head may be off track */
			fdc->sc_errors++;
			return;
		case 1: case 2: case 3:
			fdc->sc_state = DORECAL;
			fdc->sc_errors++;
			return;
		case 4:
			fdc->sc_state = DORESET;
			fdc->sc_errors++;
			return;
		default:
			break;
		}
	}
	if ((fd->sc_opts & FDOPT_SILENT) == 0) {
		diskerr(bp, "fd", "hard error", -1, fd->sc_skip / FDC_BSIZE, nullptr);
		fdc_status_bits(fdc);
	}
	bp->b_flags |= B_ERROR;
	bp->b_error = EIO;
	fdfinish(fd, bp);
	fdc->sc_errors++;
}

/* Waits for a transfer's buffer; the caller holds the buffer. */
int
fdformat(dev_t dev, struct fd_formb *finfo, struct lwp *l)
{
	struct fd_softc *fd = fd_lookup(dev);
	const struct fd_type *type = fd->sc_type;
	struct buf *bp;
	{
		SplGuard s(splbio());
		bp = static_cast<struct buf *>(pool_get(&bufpool, PR_NOSLEEP));
	}
	if (bp == nullptr)
		return ENOBUFS;
	memset(bp, 0, sizeof(*bp));
	// B_FORMAT exempts the request from fdstrategy's multiple-of-512 rule and makes fdcintr read
	// b_data as an fd_formb.
	bp->b_flags = B_BUSY | B_PHYS | B_FORMAT;
	bp->b_proc = l != nullptr ? l->l_proc : nullptr;
	bp->b_dev = dev;
	// The first block of the track, from which fdcintr recovers the head. On a 1.44MB disk
	// cylinder 3, head 1 gives 3 * 36 + 18 = 126; later 126 % 36 = 18 and 18 / 18 = head 1.
	bp->b_blkno = (daddr_t)finfo->cyl * type->seccyl + (daddr_t)finfo->head * type->sectrac;
	// Four ID bytes for each sector: cylinder, head, sector number and size code. 18 sectors make
	// 72 bytes.
	bp->b_bcount = 4 * finfo->fd_formb_nsecs;
	bp->b_data = (caddr_t)finfo;
	fdstrategy(bp);
	// The DMA reads from finfo, so neither it nor bp may be released before this returns.
	int error = biowait(bp);
	{
		SplGuard s(splbio());
		pool_put(&bufpool, bp);
	}
	return error;
}

} // namespace

// Hands one command or parameter byte to the controller, waiting until it is ready (RQM) and
// expects input (DIO clear). Gives up with -1 after 100000 polls of 10 microseconds, about a
// second.
int
out_fdc(bus_space_tag_t iot, bus_space_handle_t ioh, uint8_t x)
{
	for (int i = 100000; i-- > 0;) {
		if ((bus_space_read_1(iot, ioh, fdsts) & (NE7_DIO | NE7_RQM)) == NE7_RQM) {
			bus_space_write_1(iot, ioh, fddata, x);
			return 0;
		}
		delay(10);
	}
	return -1;
}

// Collects result bytes into sc_status until the controller is ready for a new command, and
// returns how many came: 7 after a transfer, 2 after a sense interrupt, 0 if there was no result.
// Timeout and overrun give -1, so callers compare with the exact count they expect.
int
fdcresult(struct fdc_softc *fdc)
{
	bus_space_tag_t iot = fdc->sc_iot;
	bus_space_handle_t ioh = fdc->sc_ioh;
	unsigned n = 0;
	for (int i = 100000; i-- > 0;) {
		uint8_t sts = bus_space_read_1(iot, ioh, fdsts) & (NE7_DIO | NE7_RQM | NE7_CB);
		if (sts == NE7_RQM)
			return (int)n;
		if (sts == (NE7_DIO | NE7_RQM | NE7_CB)) {
			if (n >= sizeof(fdc->sc_status)) {
				log(LOG_ERR, "fdcresult: overrun\n");
				return -1;
			}
			fdc->sc_status[n++] = bus_space_read_1(iot, ioh, fddata);
		}
		delay(10);
	}
	log(LOG_ERR, "fdcresult: timeout\n");
	return -1;
}

void
fdcattach(struct fdc_softc *fdc)
{
	callout_init(&fdc->sc_timo_ch);
	callout_init(&fdc->sc_intr_ch);
	fdc->sc_state = DEVIDLE;
	tailq_init(&fdc->sc_drives);
	// DOIO cuts each transfer to this size, so the map created below is large enough for it.
	fdc->sc_maxiosize = _isa_dmamaxsize(&fdc->sc_ic->ic_dmastate, fdc->sc_drq);
	if (_isa_drq_alloc(&fdc->sc_ic->ic_dmastate, fdc->sc_drq) != 0) {
		printf("%s: can't reserve drq %d\n", fdc->sc_dev.dv_xname, fdc->sc_drq);
		return;
	}
	if (_isa_dmamap_create(&fdc->sc_ic->ic_dmastate, fdc->sc_drq, fdc->sc_maxiosize,
	    BUS_DMA_NOWAIT | BUS_DMA_ALLOCNOW) != 0) {
		printf("%s: can't set up ISA DMA map\n", fdc->sc_dev.dv_xname);
		return;
	}
	// Drive probing sleeps and waits for the controller's interrupt, so it is put off until
	// interrupts work. The error returns above skip this, and no drives are then attached.
	config_interrupts(&fdc->sc_dev, fdcfinishattach);
}

void
fdcfinishattach(struct device *self)
{
	auto *fdc = reinterpret_cast<struct fdc_softc *>(self);
	bus_space_tag_t iot = fdc->sc_iot;
	bus_space_handle_t ioh = fdc->sc_ioh;

	// All bits clear holds the controller in reset; FDO_FRST releases it 100 microseconds later.
	bus_space_write_1(iot, ioh, fdout, 0);
	delay(100);
	bus_space_write_1(iot, ioh, fdout, FDO_FRST);
	if (out_fdc(iot, ioh, NE7CMD_SPECIFY) != 0) {
		printf("%s: can't reset controller\n", fdc->sc_dev.dv_xname);
		return;
	}
	(void)out_fdc(iot, ioh, 0xdf);
	(void)out_fdc(iot, ioh, 2);

	// In this state fdcintr does nothing but wake fdprobe, and does not look at the drive list.
	fdc->sc_state = PROBING;
	struct fdc_attach_args fa;
	for (fa.fa_drive = 0; fa.fa_drive < 4; fa.fa_drive++) {
		// With sc_known set, the sc_present mask and the known types decide which drives are
		// offered; otherwise all four numbers are tried, with the 1.44MB type as default.
		if (fdc->sc_known) {
			if ((fdc->sc_present & (1 << fa.fa_drive)) == 0)
				continue;
			fa.fa_deftype = fdc->sc_knownfds[fa.fa_drive];
		} else
			fa.fa_deftype = &fd_types[0];
		(void)config_found(self, &fa, fdprint);
	}
	fdc->sc_state = DEVIDLE;
}

int
fdprint(void *aux, const char *fdc)
{
	auto *fa = static_cast<struct fdc_attach_args *>(aux);
	if (fdc == nullptr)
		aprint_normal(" drive %d", fa->fa_drive);
	return 0;	/* QUIET */
}

// Detects a drive by recalibrating it: the motor gets a quarter second to spin up, then the seek
// to track 0 has up to two seconds to interrupt. If the drives are already known the hardware is
// not touched.
int
fdprobe(struct device *parent, struct cfdata *cf, void *aux)
{
	auto *fdc = reinterpret_cast<struct fdc_softc *>(parent);
	auto *fa = static_cast<struct fdc_attach_args *>(aux);
	int drive = fa->fa_drive;
	bus_space_tag_t iot = fdc->sc_iot;
	bus_space_handle_t ioh = fdc->sc_ioh;

	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != drive)
		return 0;
	/* A wildcard looks for the two drives a cable normally has. */
	if (cf->cf_loc[0] == LOCATOR_WILDCARD && drive >= 2)
		return 0;
	if (fdc->sc_known)
		return 1;

	int n;
	{
		// Blocks the controller's interrupt until tsleep has queued this process, so that a quick
		// recalibration cannot send its wakeup before anyone waits for it.
		SplGuard s(splbio());
		// After a reset the controller holds a pending status for each of its four drives, and
		// each has to be read off.
		for (int i = 0; i < 4; i++) {
			(void)out_fdc(iot, ioh, NE7CMD_SENSEI);
			(void)fdcresult(fdc);
		}
		bus_space_write_1(iot, ioh, fdout, (uint8_t)(drive | FDO_FRST | FDO_MOEN(drive)));
		(void)tsleep(fdc, FDPROBE_PRI, "fdprobe1", hz / 4);
		(void)out_fdc(iot, ioh, NE7CMD_RECAL);
		(void)out_fdc(iot, ioh, (uint8_t)drive);
		(void)tsleep(fdc, FDPROBE_PRI, "fdprobe2", 2 * hz);
		(void)out_fdc(iot, ioh, NE7CMD_SENSEI);
		n = fdcresult(fdc);
		bus_space_write_1(iot, ioh, fdout, FDO_FRST);
	}
	// Masking with 0xf8 drops the head and drive number in the low three bits and leaves the
	// completion bits, which must show a normally ended seek.
	if (n != 2 || (fdc->sc_status[0] & 0xf8) != ST0_SEEK_NORMAL)
		return 0;
	return 1;
}

void
fdattach(struct device *parent, struct device *self, void *aux)
{
	auto *fdc = reinterpret_cast<struct fdc_softc *>(parent);
	auto *fd = reinterpret_cast<struct fd_softc *>(self);
	auto *fa = static_cast<struct fdc_attach_args *>(aux);
	const struct fd_type *type = fa->fa_deftype;
	int drive = fa->fa_drive;

	fd_cdp = self->dv_cfdriver;
	callout_init(&fd->sc_motoron_ch);
	callout_init(&fd->sc_motoroff_ch);
	if (type != nullptr)
		printf(": %s, %d cyl, %d head, %d sec\n", type->name, type->cyls, type->heads,
		    type->sectrac);
	else
		printf(": density unknown\n");
	bufq_alloc(&fd->sc_q, BUFQ_METHOD_DISKSORT | BUFQ_SORT_CYLINDER);
	// -1 matches no cylinder, so the first request has to seek.
	fd->sc_cylin = -1;
	fd->sc_drive = drive;
	fd->sc_deftype = type;
	// fd_set_motor and the motor pairing in fdcintr find the drive through this slot.
	fdc->sc_fd[drive] = fd;
	fd->sc_dk.dk_name = fd->sc_dev.dv_xname;
	fd->sc_dk.dk_driver = &fddkdriver;
	disk_attach(&fd->sc_dk);
	(void)mountroothook_establish(fd_mountroot_hook, &fd->sc_dev);
	fd->sc_sdhook = shutdownhook_establish(fd_motor_off, fd);
	rnd_attach_source(&fd->rnd_source, fd->sc_dev.dv_xname, RND_TYPE_DISK, 0);
}

// Type 0 in the device number selects the drive's default, which may be null if its density is
// unknown; higher numbers index the table from one, so type 2 is fd_types[1], "1.2MB".
const struct fd_type *
fd_dev_to_type(struct fd_softc *fd, dev_t dev)
{
	int type = FDTYPE(dev);
	if (type > FD_NTYPES)
		return nullptr;
	return type != 0 ? &fd_types[type - 1] : fd->sc_deftype;
}

void
fdstrategy(struct buf *bp)
{
	struct fd_softc *fd = fd_lookup(bp->b_dev);
	if (fd == nullptr) {
		bp->b_error = ENXIO;
		goto bad;
	}
	if (bp->b_blkno < 0 ||
	    ((bp->b_bcount % FDC_BSIZE) != 0 && (bp->b_flags & B_FORMAT) == 0)) {
		bp->b_error = EINVAL;
		goto bad;
	}
	if (bp->b_bcount == 0)
		goto done;
	{
		// Rounds up, so a format request of 72 bytes counts as one block in the range check.
		int64_t sz = howmany(bp->b_bcount, FDC_BSIZE);
		if (bp->b_blkno + sz > fd->sc_type->size) {
			// A request crossing the end is shortened: four blocks at 2878 of 2880 become two,
			// 1024 bytes. Starting exactly at 2880 gives 0, and starting beyond it gives a
			// negative count, which is an error.
			sz = fd->sc_type->size - bp->b_blkno;
			if (sz == 0) {
				/* At the end of the medium: nothing done, no error. */
				bp->b_resid = bp->b_bcount;
				biodone(bp);
				return;
			}
			if (sz < 0) {
				bp->b_error = EINVAL;
				goto bad;
			}
			bp->b_bcount = (long)(sz * FDC_BSIZE);
		}
	}
	bp->b_rawblkno = bp->b_blkno;
	// Serves both as the queue's sort key and as the seek target, so it must be set before
	// BUFQ_PUT.
	bp->b_cylinder = (long)(bp->b_blkno / fd->sc_type->seccyl);
	{
		// fdcintr works on the same queue, callout and state, so queueing and the start decision
		// are made as one step.
		SplGuard s(splbio());
		struct fdc_softc *fdc = fdc_of(fd);
		BUFQ_PUT(&fd->sc_q, bp);
		callout_stop(&fd->sc_motoroff_ch);
		// sc_active says the drive is already on the controller's list; the running state machine
		// will then find the new buffer by itself.
		if (fd->sc_active == 0)
			fdstart(fd);
		else if (fdc->sc_state == DEVIDLE) {
			printf("fdstrategy: controller inactive\n");
			fdcstart(fdc);
		}
	}
	return;

bad:
	bp->b_flags |= B_ERROR;
done:
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// Advances the head request of the head drive as far as possible. A state that must wait for
// hardware or a callout sets the state to resume in and returns; the others jump straight on or
// loop. Since the state alone says what an entry means, it has to be set before each return.
int
fdcintr(void *arg)
{
	auto *fdc = static_cast<struct fdc_softc *>(arg);
	bus_space_tag_t iot = fdc->sc_iot;
	bus_space_handle_t ioh = fdc->sc_ioh;
	struct fd_softc *fd;
	struct buf *bp;
	struct fd_formb *finfo = nullptr;
	const struct fd_type *type;
	SplGuard s(splbio());

loop:
	if (fdc->sc_state == PROBING) {
		wakeup(fdc);
		return 1;
	}
	fd = tailq_first(&fdc->sc_drives);
	if (fd == nullptr) {
		fdc->sc_state = DEVIDLE;
		return 1;
	}
	bp = BUFQ_PEEK(&fd->sc_q);
	// A drive with nothing left gives up its place, and clearing sc_active lets fdstrategy queue
	// it again.
	if (bp == nullptr) {
		fd->sc_ops = 0;
		tailq_remove(&fdc->sc_drives, fd, &fd_softc::sc_drivechain);
		fd->sc_active = 0;
		goto loop;
	}
	finfo = (bp->b_flags & B_FORMAT) ? (struct fd_formb *)bp->b_data : nullptr;
	type = fd->sc_type;

	switch (fdc->sc_state) {
	case DEVIDLE: {
		// Fresh request: sc_blkno, sc_skip and sc_bcount hold the next block, the bytes done and
		// the bytes left, and move together after each transfer.
		fdc->sc_errors = 0;
		fd->sc_skip = 0;
		fd->sc_bcount = (int)bp->b_bcount;
		fd->sc_blkno = bp->b_blkno;
		callout_stop(&fd->sc_motoroff_ch);
		// The motor is still spinning up from an earlier start, and its pending callout will
		// resume this request.
		if (fd->sc_flags & FD_MOTOR_WAIT) {
			fdc->sc_state = MOTORWAIT;
			return 1;
		}
		if ((fd->sc_flags & FD_MOTOR) == 0) {
			/* One motor per pair of drives. */
			struct fd_softc *ofd = fdc->sc_fd[fd->sc_drive ^ 1];
			// XOR with 1 pairs drive 0 with 1 and 2 with 3. The partner's off callout is stopped
			// because its motor is being turned off right here.
			if (ofd != nullptr && (ofd->sc_flags & FD_MOTOR)) {
				callout_stop(&ofd->sc_motoroff_ch);
				ofd->sc_flags &= ~(FD_MOTOR | FD_MOTOR_WAIT);
			}
			fd->sc_flags |= FD_MOTOR | FD_MOTOR_WAIT;
			fd_set_motor(fdc, 0);
			fdc->sc_state = MOTORWAIT;
			callout_reset(&fd->sc_motoron_ch, hz / 4, fd_motor_on, fd);
			return 1;
		}
		// The motor already turns, but the register may still select another drive.
		fd_set_motor(fdc, 0);
		goto doseek;
	}

	case MOTORWAIT:
		// An interrupt during spin-up is ignored; fd_motor_on clears the flag before it calls in.
		if (fd->sc_flags & FD_MOTOR_WAIT)
			return 1;
		goto doseek;

	case DOSEEK:
	doseek:
		// Consecutive requests on one cylinder skip the seek and its settling time.
		if (fd->sc_cylin == bp->b_cylinder)
			goto doio;
		(void)out_fdc(iot, ioh, NE7CMD_SPECIFY);
		(void)out_fdc(iot, ioh, (uint8_t)type->steprate);
		(void)out_fdc(iot, ioh, 6);
		(void)out_fdc(iot, ioh, NE7CMD_SEEK);
		(void)out_fdc(iot, ioh, (uint8_t)fd->sc_drive);
		(void)out_fdc(iot, ioh, (uint8_t)(bp->b_cylinder * type->step));
		// The position counts as unknown until SEEKCOMPLETE has confirmed it, so a failed seek
		// cannot pass for a finished one. The command itself takes physical tracks: with step 2,
		// cylinder 10 is track 20.
		fd->sc_cylin = -1;
		fdc->sc_state = SEEKWAIT;
		fd->sc_dk.dk_seek++;
		disk_busy(&fd->sc_dk);
		callout_reset(&fdc->sc_timo_ch, 4 * hz, fdctimeout, fdc);
		return 1;

	case DOIO:
	doio: {
		// A transfer stops at the end of the cylinder, the end of the request or the DMA limit,
		// whichever is nearest. Block 50 on a 1.44MB disk has sec = 14 and at most 36 - 14 = 22
		// blocks; that is cylinder 1, head 0, and the command names sector 15 because sectors
		// count from 1.
		int sec = (int)(fd->sc_blkno % type->seccyl);
		int nblks = type->seccyl - sec;
		if (nblks > fd->sc_bcount / FDC_BSIZE)
			nblks = fd->sc_bcount / FDC_BSIZE;
		if (nblks > (int)(fdc->sc_maxiosize / FDC_BSIZE))
			nblks = (int)(fdc->sc_maxiosize / FDC_BSIZE);
		fd->sc_nblks = nblks;
		// A format's few ID bytes make nblks 0, so the DMA length is taken from the buffer.
		fd->sc_nbytes = finfo != nullptr ? (int)bp->b_bcount : nblks * FDC_BSIZE;
		int head = sec / type->sectrac;
		sec -= head * type->sectrac;
		int64_t block = ((int64_t)fd->sc_cylin * type->heads + head) * type->sectrac + sec;
		if (block != fd->sc_blkno) {
			/* The position and the block disagree: fail the request, not the system. */
			printf("fdcintr: block %lld != blkno %lld\n", (long long)block,
			    (long long)fd->sc_blkno);
			bp->b_flags |= B_ERROR;
			bp->b_error = EIO;
			fdfinish(fd, bp);
			goto loop;
		}
		// Also tested as a truth value when choosing the command below, which requires
		// DMAMODE_WRITE to be zero. The DMA channel is set up before the command goes out, because
		// the controller asks for data on its own schedule once it has the last parameter.
		int read = (bp->b_flags & B_READ) ? DMAMODE_READ : DMAMODE_WRITE;
		caddr_t data = finfo != nullptr ? (caddr_t)&finfo->fd_formb_cmd.structured.idfields[0] :
		    bp->b_data + fd->sc_skip;
		(void)_isa_dmastart(&fdc->sc_ic->ic_dmastate, fdc->sc_drq, data,
		    (bus_size_t)fd->sc_nbytes, nullptr, read | DMAMODE_DEMAND, BUS_DMA_NOWAIT);
		bus_space_write_1(iot, fdc->sc_fdctlioh, 0, (uint8_t)type->rate);
		// Head in bit 2, drive in the low two bits: head 1 of drive 1 gives 5.
		uint8_t hd = (uint8_t)(head << 2 | fd->sc_drive);
		if (finfo != nullptr) {
			if (out_fdc(iot, ioh, NE7CMD_FORMAT) < 0) {
				fdc->sc_errors = 4;
				fdcretry(fdc);
				goto loop;
			}
			(void)out_fdc(iot, ioh, hd);
			(void)out_fdc(iot, ioh, finfo->fd_formb_secshift);
			(void)out_fdc(iot, ioh, finfo->fd_formb_nsecs);
			(void)out_fdc(iot, ioh, finfo->fd_formb_gaplen);
			(void)out_fdc(iot, ioh, finfo->fd_formb_fillbyte);
		} else {
			(void)out_fdc(iot, ioh, read ? NE7CMD_READ : NE7CMD_WRITE);
			(void)out_fdc(iot, ioh, hd);
			(void)out_fdc(iot, ioh, (uint8_t)fd->sc_cylin);
			(void)out_fdc(iot, ioh, (uint8_t)head);
			(void)out_fdc(iot, ioh, (uint8_t)(sec + 1));
			(void)out_fdc(iot, ioh, (uint8_t)type->secsize);
			(void)out_fdc(iot, ioh, (uint8_t)type->sectrac);
			(void)out_fdc(iot, ioh, (uint8_t)type->gap1);
			(void)out_fdc(iot, ioh, (uint8_t)type->datalen);
		}
		// Names the state to resume in: the transfer is still running, and either its interrupt or
		// the timeout ends the wait.
		fdc->sc_state = IOCOMPLETE;
		disk_busy(&fd->sc_dk);
		callout_reset(&fdc->sc_timo_ch, 2 * hz, fdctimeout, fdc);
		return 1;
	}

	case SEEKWAIT:
		callout_stop(&fdc->sc_timo_ch);
		fdc->sc_state = SEEKCOMPLETE;
		/* The head settles before the transfer. */
		callout_reset(&fdc->sc_intr_ch, hz / 50, fdcpseudointr, fdc);
		return 1;

	case SEEKCOMPLETE:
		disk_unbusy(&fd->sc_dk, 0, 0);
		(void)out_fdc(iot, ioh, NE7CMD_SENSEI);
		// Both the ending status and the reported track must match the request; the comparison
		// uses physical tracks, hence the step factor.
		if (fdcresult(fdc) != 2 || (fdc->sc_status[0] & 0xf8) != ST0_SEEK_NORMAL ||
		    fdc->sc_status[1] != bp->b_cylinder * type->step)
			goto doretry;
		fd->sc_cylin = (int)bp->b_cylinder;
		goto doio;

	case IOTIMEDOUT:
		// The DMA channel is still armed for the lost transfer and must be stopped before another
		// one is started.
		_isa_dmaabort(&fdc->sc_ic->ic_dmastate, fdc->sc_drq);
		goto doretry;
	case SEEKTIMEDOUT:
	case RECALTIMEDOUT:
	case RESETTIMEDOUT:
	doretry:
		fdcretry(fdc);
		goto loop;

	case IOCOMPLETE:
		callout_stop(&fdc->sc_timo_ch);
		disk_unbusy(&fd->sc_dk, fd->sc_nbytes, (bp->b_flags & B_READ) != 0);
		if (fdcresult(fdc) != 7 || (fdc->sc_status[0] & 0xf8) != 0) {
			_isa_dmaabort(&fdc->sc_ic->ic_dmastate, fdc->sc_drq);
			goto doretry;
		}
		_isa_dmadone(&fdc->sc_ic->ic_dmastate, fdc->sc_drq);
		// Success after retries is reported as a soft error, and the count is cleared so that the
		// next part of the request has its full set of retries.
		if (fdc->sc_errors) {
			diskerr(bp, "fd", "soft error (corrected)", -1, fd->sc_skip / FDC_BSIZE,
			    nullptr);
			printf("\n");
			fdc->sc_errors = 0;
		}
		fd->sc_blkno += fd->sc_nblks;
		fd->sc_skip += fd->sc_nbytes;
		fd->sc_bcount -= fd->sc_nbytes;
		if (finfo == nullptr && fd->sc_bcount > 0) {
			// 40 blocks from block 20 on a 1.44MB disk first move 16, up to block 35, if the DMA
			// limit allows; block 36 then belongs to cylinder 1 and needs a seek. If the DMA limit
			// ended the transfer, the cylinder is unchanged and doseek goes straight to I/O.
			bp->b_cylinder = (long)(fd->sc_blkno / type->seccyl);
			goto doseek;
		}
		fdfinish(fd, bp);
		goto loop;

	case DORESET:
		fd_set_motor(fdc, 1);
		delay(100);
		fd_set_motor(fdc, 0);
		fdc->sc_state = RESETCOMPLETE;
		callout_reset(&fdc->sc_timo_ch, hz / 2, fdctimeout, fdc);
		return 1;

	case RESETCOMPLETE:
		callout_stop(&fdc->sc_timo_ch);
		// The same four pending statuses as in fdprobe must be cleared after a reset.
		for (int i = 0; i < 4; i++) {
			(void)out_fdc(iot, ioh, NE7CMD_SENSEI);
			(void)fdcresult(fdc);
		}
		// A reset leaves the head position unconfirmed, so recalibration follows.
		[[fallthrough]];
	case DORECAL:
		(void)out_fdc(iot, ioh, NE7CMD_RECAL);
		(void)out_fdc(iot, ioh, (uint8_t)fd->sc_drive);
		fdc->sc_state = RECALWAIT;
		callout_reset(&fdc->sc_timo_ch, 5 * hz, fdctimeout, fdc);
		return 1;

	case RECALWAIT:
		callout_stop(&fdc->sc_timo_ch);
		fdc->sc_state = RECALCOMPLETE;
		callout_reset(&fdc->sc_intr_ch, hz / 30, fdcpseudointr, fdc);
		return 1;

	case RECALCOMPLETE:
		(void)out_fdc(iot, ioh, NE7CMD_SENSEI);
		if (fdcresult(fdc) != 2 || (fdc->sc_status[0] & 0xf8) != ST0_SEEK_NORMAL ||
		    fdc->sc_status[1] != 0)
			goto doretry;
		// The head is now known to be on track 0, from which doseek moves on to the requested
		// cylinder.
		fd->sc_cylin = 0;
		goto doseek;

	default:
		fdcstatus(&fd->sc_dev, 0, "stray interrupt");
		return 1;
	}
}

// Handles an interrupt that did not arrive: it reports the status, moves the waiting state to its
// timed-out state and enters fdcintr, which retries.
void
fdctimeout(void *arg)
{
	auto *fdc = static_cast<struct fdc_softc *>(arg);
	SplGuard s(splbio());
	struct fd_softc *fd = tailq_first(&fdc->sc_drives);
	if (fd == nullptr) {
		fdc->sc_state = DEVIDLE;
		return;
	}
	fdcstatus(&fd->sc_dev, 0, "timeout");
	if (BUFQ_PEEK(&fd->sc_q) != nullptr)
		fdc->sc_state++;
	else
		fdc->sc_state = DEVIDLE;
	(void)fdcintr(fdc);
}

// Stands in for a hardware interrupt once the head has settled, at the same priority level.
void
fdcpseudointr(void *arg)
{
	SplGuard s(splbio());
	(void)fdcintr(arg);
}

int
fdopen(dev_t dev, int, int, struct lwp *)
{
	struct fd_softc *fd = fd_lookup(dev);
	if (fd == nullptr)
		return ENXIO;
	const struct fd_type *type = fd_dev_to_type(fd, dev);
	if (type == nullptr)
		return ENXIO;
	// All opens share one geometry. The whole type is compared, so a format changed by
	// FDIOCSETFORMAT makes a further open with the old type fail with EBUSY.
	if ((fd->sc_flags & FD_OPEN) != 0 && memcmp(fd->sc_type, type, sizeof(*type)) != 0)
		return EBUSY;
	// The drive works on its own copy, so FDIOCSETFORMAT can change it without touching the shared
	// table; the next successful open restores the chosen type.
	fd->sc_type_copy = *type;
	fd->sc_type = &fd->sc_type_copy;
	fd->sc_cylin = -1;
	fd->sc_flags |= FD_OPEN;
	return 0;
}

int
fdclose(dev_t dev, int, int, struct lwp *)
{
	struct fd_softc *fd = fd_lookup(dev);
	if (fd == nullptr)
		return ENXIO;
	fd->sc_flags &= ~FD_OPEN;
	// The quiet and no-retry options last until close, so the next user starts with normal error
	// handling.
	fd->sc_opts &= ~(FDOPT_NORETRY | FDOPT_SILENT);
	return 0;
}

int
fdread(dev_t dev, struct uio *uio, int)
{
	return physio(fdstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
fdwrite(dev_t dev, struct uio *uio, int)
{
	return physio(fdstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

int
fdioctl(dev_t dev, u_long cmd, caddr_t addr, int flag, struct lwp *l)
{
	struct fd_softc *fd = fd_lookup(dev);
	if (fd == nullptr)
		return ENXIO;
	struct fd_type *type = &fd->sc_type_copy;

	switch (cmd) {
	case DKLABEL_GET: {
		struct disklabel buffer;
		memset(&buffer, 0, sizeof(buffer));
		buffer.d_secpercyl = (uint32_t)fd->sc_type->seccyl;
		buffer.d_type = 10;		/* floppy */
		buffer.d_secsize = FDC_BSIZE;
		// readdisklabel returns null on success and a message otherwise.
		if (readdisklabel(dev, fdstrategy, &buffer, nullptr) != nullptr)
			return EINVAL;
		memcpy(addr, &buffer, sizeof(buffer));
		return 0;
	}
	case DKLABEL_WRITABLE:
		return (flag & FWRITE) ? 0 : EBADF;
	case DKLABEL_WRITE: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		struct disklabel buffer;
		memset(&buffer, 0, sizeof(buffer));
		int error = setdisklabel(&buffer, (const struct disklabel *)addr, 0, nullptr);
		if (error != 0)
			return error;
		return writedisklabel(dev, fdstrategy, &buffer, nullptr);
	}
	case FDIOCGETFORMAT: {
		auto *form = (struct fdformat_parms *)addr;
		const struct fd_type *t = fd->sc_type;
		form->fdformat_version = FDFORMAT_VERSION;
		// secsize is a shift: 2 gives 128 << 2 = 512 bytes.
		form->nbps = 128u << t->secsize;
		form->ncyl = (u_int)t->cyls;
		form->nspt = (u_int)t->sectrac;
		form->ntrk = (u_int)t->heads;
		form->stepspercyl = (u_int)t->step;
		form->gaplen = (u_int)t->gap2;
		form->fillbyte = t->fillbyte;
		form->interleave = t->interleave;
		if (t->rate < 0 || t->rate > 2)
			return EINVAL;
		form->xfer_rate = (u_int)RATES[t->rate];
		return 0;
	}
	case FDIOCSETFORMAT: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		auto *form = (struct fdformat_parms *)addr;
		if (form->fdformat_version != FDFORMAT_VERSION)
			return EINVAL;
		int il = 0;
		// The sector size must be 128 times a power of two. For 512, scratch is 4 and the loop
		// below halves it twice, giving the code 2.
		unsigned scratch = form->nbps >> 7;
		if ((form->nbps & 0x7f) || scratch == 0 || (scratch & (scratch - 1)))
			return EINVAL;
		for (; scratch != 1; scratch >>= 1)
			il++;
		int rate;
		switch (form->xfer_rate) {
		case 512000: rate = 0; break;
		case 307200: rate = 1; break;
		case 256000: rate = 2; break;
		default: return EINVAL;
		}
		/* Zero sectors, cylinders or steps would divide by zero or seek nowhere. */
		if (form->nspt < 1 || form->nspt > 36 || form->fillbyte > 0xff ||
		    form->interleave > 0xff || form->ncyl < 1 || form->stepspercyl < 1)
			return EINVAL;
		if (form->ntrk != 1 && form->ntrk != 2)
			return EINVAL;
		type->sectrac = (int)form->nspt;
		type->heads = (int)form->ntrk;
		type->secsize = il;
		// Derived value: block-to-cylinder arithmetic relies on it being sectrac * heads.
		type->seccyl = type->sectrac * type->heads;
		type->gap2 = (int)form->gaplen;
		type->cyls = (int)form->ncyl;
		// In DEV_BSIZE blocks: 36 * 80 cylinders * 512 / 512 = 2880.
		type->size = (int)((uint64_t)type->seccyl * form->ncyl * form->nbps / DEV_BSIZE);
		type->step = (int)form->stepspercyl;
		type->fillbyte = (uint8_t)form->fillbyte;
		type->interleave = (uint8_t)form->interleave;
		type->rate = rate;
		return 0;
	}
	case FDIOCFORMAT_TRACK: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		auto *cmd_ = (struct fdformat_cmd *)addr;
		const struct fd_type *t = fd->sc_type;
		if (cmd_->formatcmd_version != FDFORMAT_VERSION)
			return EINVAL;
		if (cmd_->head < 0 || cmd_->head >= t->heads || cmd_->cylinder < 0 ||
		    cmd_->cylinder >= t->cyls)
			return EINVAL;
		auto *fd_formb = static_cast<struct fd_formb *>(malloc(sizeof(struct fd_formb),
		    M_TEMP, M_NOSLEEP | M_MAYFAIL));
		if (fd_formb == nullptr)
			return ENOMEM;
		memset(fd_formb, 0, sizeof(*fd_formb));
		fd_formb->head = cmd_->head;
		fd_formb->cyl = cmd_->cylinder;
		fd_formb->transfer_rate = t->rate;
		fd_formb->fd_formb_secshift = (uint8_t)t->secsize;
		fd_formb->fd_formb_nsecs = (uint8_t)t->sectrac;
		fd_formb->fd_formb_gaplen = (uint8_t)t->gap2;
		fd_formb->fd_formb_fillbyte = t->fillbyte;
		uint8_t order[36];
		// An interleave of 0 would put the steps in place, so it is taken as 1. sectrac is at most
		// 36 here, the size of order.
		fd_interleave(t->sectrac, t->interleave != 0 ? t->interleave : 1, order);
		for (int i = 0; i < t->sectrac; i++) {
			fd_formb->fd_formb_cylno(i) = (uint8_t)cmd_->cylinder;
			fd_formb->fd_formb_headno(i) = (uint8_t)cmd_->head;
			fd_formb->fd_formb_secno(i) = order[i];
			fd_formb->fd_formb_secsize(i) = (uint8_t)t->secsize;
		}
		// Returns after the transfer has ended, so the block can be freed right after it.
		int error = fdformat(dev, fd_formb, l);
		free(fd_formb, M_TEMP);
		return error;
	}
	case FDIOCGETOPTS:
		*(int *)addr = fd->sc_opts;
		return 0;
	case FDIOCSETOPTS:
		fd->sc_opts = *(int *)addr;
		return 0;
	default:
		return ENOTTY;
	}
}

// Runs before the root file system is mounted and reads the console by polling. Keys other than
// return are ignored, and polling mode must be switched off again on the way out.
void
fd_mountroot_hook(struct device *)
{
	printf("Insert filesystem floppy and press return.");
	cnpollc(1);
	for (;;) {
		int c = cngetc();
		if (c == '\r' || c == '\n') {
			printf("\n");
			break;
		}
	}
	cnpollc(0);
}

const struct bdevsw fd_bdevsw = {fdopen, fdclose, fdstrategy, fdioctl, nullptr, nullptr, D_DISK};
const struct cdevsw fd_cdevsw = {fdopen, fdclose, fdread, fdwrite, fdioctl, enodev, nullptr,
    seltrue, enodev, seltrue_kqfilter, D_DISK};

struct cfattach fd_ca = {"fd", {nullptr, nullptr}, sizeof(struct fd_softc), fdprobe,
    fdattach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
