/* The MC146818 behind an index register (offset 0) and a data register (offset 1). */
#ifndef _DEV_IC_MCCLOCK_INDEX_H_
#define _DEV_IC_MCCLOCK_INDEX_H_

#include "machine/bus.h"

KERNEL_BEGIN

inline void
mcclock_index_write(bus_space_tag_t t, bus_space_handle_t h, unsigned reg, unsigned value)
{
	bus_space_write_1(t, h, 0, (uint8_t)reg);
	bus_space_write_1(t, h, 1, (uint8_t)value);
}

inline unsigned
mcclock_index_read(bus_space_tag_t t, bus_space_handle_t h, unsigned reg)
{
	bus_space_write_1(t, h, 0, (uint8_t)reg);
	return bus_space_read_1(t, h, 1);
}

KERNEL_END

#endif
