// An interrupt line that records what its driver did.
#ifndef TESTS_SIM_DEV_PROBE_H
#define TESTS_SIM_DEV_PROBE_H

#include "sim/dev/device.h"

struct LineProbe : sim::IrqLine {
	bool level = false;
	int rises = 0;
	void set(bool l) override
	{
		if (l && !level)
			rises++;
		level = l;
	}
};

#endif
