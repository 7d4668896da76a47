// What the 53c8xx driver's host tests put in place of the mid layer: the bus type (its
// peripherals print as "(T:L) ") and minphys it points at, and scsipi_async_event keeping
// the transfer modes reported and counting bus resets.
#ifndef VORLIX_TESTS_HOST_DEV_IC_SIOP_FAKES_H
#define VORLIX_TESTS_HOST_DEV_IC_SIOP_FAKES_H

#include <vector>

#include "dev/scsipi/scsipiconf.h"

namespace siopfix {
extern std::vector<vx::scsipi_xfer_mode> modes;
extern int resets;
}

#endif
