// Recording stand-ins of the services wd uses beside the ATA layers: callouts a test
// fires by hand, the buffer pool of split writes (which a test can empty), and raw I/O
// over kernel memory.
#ifndef TESTS_HOST_DEV_ATA_WD_FAKES_H
#define TESTS_HOST_DEV_ATA_WD_FAKES_H

#include <vector>

#include "kern/callout.h"

namespace wdfake {

struct Armed {
	vx::callout *c;
	int ticks;
	void (*fn)(void *);
	void *arg;
};

void reset();
// Callouts armed and not stopped, oldest first.
const std::vector<Armed> &armed();
// Every callout_reset since reset(), in order.
const std::vector<Armed> &history();
bool is_armed(vx::callout *c);
// Runs an armed callout (and disarms it); false when it is not armed.
bool fire(vx::callout *c);

} // namespace wdfake

#endif
