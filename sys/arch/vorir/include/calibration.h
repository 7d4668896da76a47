/* The polling step of the cycle-counter calibration, apart from the devices it reads. */
#ifndef _VORIR_CALIBRATION_H_
#define _VORIR_CALIBRATION_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "machine/bus.h"

KERNEL_BEGIN

/*
 * Polls until pending() reports the clock's periodic interrupt and stores the counter
 * cycles that passed in *cycles. Answers false past max_cycles counter cycles or past
 * max_polls polls: the second bound ends the wait when the counter itself is dead.
 */
template <class Pending, class Count>
bool
vorir_cal_poll_tick(Pending pending, Count count, uint32_t max_cycles, uint32_t max_polls,
    uint32_t *cycles)
{
	uint32_t start = count();
	for (uint32_t polls = 0; polls < max_polls; polls++) {
		bool tick = pending();
		uint32_t now = count();
		if (tick) {
			*cycles = now - start;
			return true;
		}
		if (now - start > max_cycles)
			return false;
	}
	return false;
}

/*
 * Measures the counter rate against the clock chip whose index and data registers are
 * registers 0 and 1 of the mapped handle, and sets cycles_per_hz and delay_divisor. A
 * clock that never ticks or a counter too slow for delay() panics, naming `who`.
 */
void vorir_cal_timer(bus_space_tag_t t, bus_space_handle_t h, const char *who);

KERNEL_END

#endif
