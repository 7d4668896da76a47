// The RAM test disk's device switches and its interrupt stand-in: a callout that runs the
// queue, so that transfers complete at interrupt level as a real disk's would.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "ramdisk_dev.h"

// Wraps the RAM disk in block and character switches and completes its transfers from a callout. A
// start goes through ramdisk_dev_strategy, which queues the buffer and arms the callout;
// callout_run then runs the whole queue at splbio and counts what finished. With ticks at 0
// nothing is armed, and the test must call ramdisk_run itself.
KERNEL_BEGIN

namespace {

int rd_callout_ticks;
struct callout rd_callout;
bool rd_callout_inited;
int rd_callout_done;

// It does not arm itself again, so requests left behind by a hold or a stall wait for the next
// start or a direct ramdisk_run.
void
callout_run(void *)
{
	SplGuard s(splbio());
	rd_callout_done += ramdisk_run();
}

void
arm_callout(void)
{
	// A callout already pending keeps its deadline, so a steady stream of starts cannot keep
	// postponing completion; one firing serves them all.
	if (rd_callout_ticks > 0 && !callout_pending(&rd_callout))
		callout_reset(&rd_callout, rd_callout_ticks, callout_run, nullptr);
}

bool
minor_ok(dev_t dev)
{
	return minor(dev) == 0 && ramdisk_data() != nullptr;
}

int
rd_open(dev_t dev, int, int, struct lwp *)
{
	return minor_ok(dev) ? 0 : ENXIO;
}

int rd_close(dev_t, int, int, struct lwp *) { return 0; }

int
rd_read(dev_t dev, struct uio *uio, int)
{
	return physio(ramdisk_dev_strategy, nullptr, dev, B_READ, minphys, uio);
}

int
rd_write(dev_t dev, struct uio *uio, int)
{
	return physio(ramdisk_dev_strategy, nullptr, dev, B_WRITE, minphys, uio);
}

int rd_ioctl(dev_t, u_long, caddr_t, int, struct lwp *) { return ENOTTY; }
/* The attached size in blocks, so that the disk can hold swap. */
int rd_psize(dev_t dev) { return (*ramdisk_bdevsw.d_psize)(dev); }
int rd_dump(dev_t, daddr_t, caddr_t, size_t) { return ENXIO; }

} // namespace

const struct bdevsw ramdisk_dev_bdevsw = {rd_open, rd_close, ramdisk_dev_strategy, rd_ioctl,
	rd_dump, rd_psize, D_DISK};
const struct cdevsw ramdisk_dev_cdevsw = {rd_open, rd_close, rd_read, rd_write, rd_ioctl,
	nullptr, nullptr, nullptr, nullptr, nullptr, D_DISK};

void
ramdisk_dev_strategy(struct buf *bp)
{
	ramdisk_strategy(bp);
	SplGuard s(splbio());
	arm_callout();
}

int
ramdisk_devsw_attach(void)
{
	int bmajor = RAMDISK_MAJOR, cmajor = RAMDISK_MAJOR;
	// The majors are passed by address and checked afterwards: if either differs from
	// RAMDISK_MAJOR, the attachment is undone and reported as EBUSY.
	int error = devsw_attach("rdtest", &ramdisk_dev_bdevsw, &bmajor, &ramdisk_dev_cdevsw,
	    &cmajor);
	if (error == 0 && (bmajor != RAMDISK_MAJOR || cmajor != RAMDISK_MAJOR)) {
		devsw_detach(&ramdisk_dev_bdevsw, &ramdisk_dev_cdevsw);
		error = EBUSY;
	}
	return error;
}

void
ramdisk_devsw_detach(void)
{
	devsw_detach(&ramdisk_dev_bdevsw, &ramdisk_dev_cdevsw);
}

int
ramdisk_callout_completions(void)
{
	// Reading resets the count, so two calls in a row give the completions of separate intervals.
	int n = rd_callout_done;
	rd_callout_done = 0;
	return n;
}

void
ramdisk_complete_from_callout(int ticks)
{
	// Initialised once only, since doing it again could wipe a callout that is still pending.
	if (!rd_callout_inited) {
		callout_init(&rd_callout);
		rd_callout_inited = true;
	}
	// A new positive value affects later starts and does not arm anything for requests already
	// queued.
	rd_callout_ticks = ticks;
	if (ticks <= 0)
		callout_stop(&rd_callout);
}

KERNEL_END
