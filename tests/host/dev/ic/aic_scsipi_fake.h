// The mid layer as the AIC-6360 core's tests see it: scsipi_done marks and records each
// transfer, transfer-mode events are kept, adapter references call the enable hook on
// the first and last, and peripherals print as "tT:L: ". Include after system and
// GoogleTest headers.
#ifndef TESTS_HOST_DEV_IC_AIC_SCSIPI_FAKE_H
#define TESTS_HOST_DEV_IC_AIC_SCSIPI_FAKE_H

#include <vector>

#include "dev/scsipi/scsipiconf.h"

namespace aicfake {

extern std::vector<vx::scsipi_xfer *> done;
extern std::vector<vx::scsipi_xfer_mode> modes;
void reset();

} // namespace aicfake

#endif
