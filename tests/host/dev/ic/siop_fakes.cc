#include "tests/host/dev/ic/siop_fakes.h"

#include "kern/buf.h"

namespace siopfix {
std::vector<vx::scsipi_xfer_mode> modes;
}

namespace vx {
// Only their addresses count.
const struct scsipi_bus_ops scsi_bustype = {SCSIPI_BUSTYPE_SCSI, nullptr, nullptr, nullptr, nullptr};
void minphys(struct buf *) {}

void
scsipi_async_event(struct scsipi_channel *, int event, void *arg)
{
	if (event == ASYNC_EVENT_XFER_MODE)
		siopfix::modes.push_back(*(scsipi_xfer_mode *)arg);
}
} // namespace vx
