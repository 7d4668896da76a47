// The board's wiring of the ISA lines: which reach the board controller straight (the
// serial ports, the real-time clock, the IDE channels) and which only through the
// bridge's ICUs (-1).
#include "vorir/p5064var.h"

KERNEL_BEGIN

const int p5064_isa_to_irqmap[16] = {
	-1, 7, -1, 9, 8, -1, 10, 11, 12, -1, -1, -1, 7, -1, 14, 15,
};

KERNEL_END
