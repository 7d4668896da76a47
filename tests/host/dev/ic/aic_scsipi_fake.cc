/*
 * Keeps finished transfers and transfer-mode events in two process-wide vectors, which persist
 * from one test to the next until reset() empties them.
 */
#include "aic_scsipi_fake.h"

#include "kern/buf.h"
#include "kern/systm.h"

namespace aicfake {

std::vector<vx::scsipi_xfer *> done;
std::vector<vx::scsipi_xfer_mode> modes;

void
reset()
{
	done.clear();
	modes.clear();
}

namespace {
void
printaddr(vx::scsipi_periph *p)
{
	vx::printf("t%d:%d: ", p->periph_target, p->periph_lun);
}
} // namespace

} // namespace aicfake

namespace vx {

void
scsipi_done(struct scsipi_xfer *xs)
{
	xs->xs_status = xs->xs_status | XS_STS_DONE;
	// Stores the pointer, not a copy, so the transfer must outlive any look at it in done.
	aicfake::done.push_back(xs);
}

void
scsipi_async_event(struct scsipi_channel *, int ev, void *arg)
{
	if (ev == ASYNC_EVENT_XFER_MODE)
		aicfake::modes.push_back(*static_cast<scsipi_xfer_mode *>(arg));
}

int
scsipi_adapter_addref(struct scsipi_adapter *a)
{
	if (a->adapt_refcnt++ == 0 && a->adapt_enable != nullptr) {
		int e = a->adapt_enable(a->adapt_dev, 1);
		// A failed enable gives the reference back, so the count returns to 0 and the next caller
		// tries the hook again.
		if (e)
			a->adapt_refcnt--;
		return e;
	}
	return 0;
}

void
scsipi_adapter_delref(struct scsipi_adapter *a)
{
	if (--a->adapt_refcnt == 0 && a->adapt_enable != nullptr)
		(void)a->adapt_enable(a->adapt_dev, 0);
}

int scsiprint(void *, const char *) { return 0; }

void
minphys(struct buf *bp)
{
	if (bp->b_bcount > 65536)
		bp->b_bcount = 65536;
}

const struct scsipi_bus_ops scsi_bustype = {SCSIPI_BUSTYPE_SCSI, nullptr, nullptr,
    aicfake::printaddr, nullptr};

} // namespace vx
