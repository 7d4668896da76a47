/*
 * Records what the driver reports to the mid layer, so that tests can read it back from two
 * globals that last as long as the program.
 */
#include "tests/host/dev/ic/siop_fakes.h"

#include "kern/systm.h"
#include "kern/buf.h"

namespace siopfix {
std::vector<vx::scsipi_xfer_mode> modes;
int resets;
}

namespace {
void printaddr(vx::scsipi_periph *p) { vx::printf("(%d:%d) ", p->periph_target, p->periph_lun); }
}

namespace vx {
const struct scsipi_bus_ops scsi_bustype = {SCSIPI_BUSTYPE_SCSI, nullptr, nullptr, printaddr, nullptr};
void minphys(struct buf *) {}

void
scsipi_async_event(struct scsipi_channel *, int event, void *arg)
{
	// The mode is copied, so the record does not depend on the caller's structure.
	if (event == ASYNC_EVENT_XFER_MODE)
		siopfix::modes.push_back(*(scsipi_xfer_mode *)arg);
	else if (event == ASYNC_EVENT_RESET)
		siopfix::resets++;
}
} // namespace vx
