// The interrupt priority levels as masks of the Status register.
#include "machine/intr.h"

KERNEL_BEGIN

/* Hardware interrupt 4 and the clock stay open at the I/O levels; only high blocks them. */
const uint32_t ipl_sr_bits[NIPL] = {
	0x0000,	/* none */
	0x0100,	/* soft */
	0x0100,	/* soft clock */
	0x0300,	/* soft net */
	0x0300,	/* soft serial */
	0x3f00,	/* bio */
	0x3f00,	/* net */
	0x3f00,	/* tty */
	0xff00,	/* high */
};

/* The Cause bit that requests each soft level (levels 1-4). */
const uint32_t ipl_si_to_sr[4] = { 0x100, 0x100, 0x200, 0x200 };

KERNEL_END
