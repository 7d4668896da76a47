// Calibration of the CPU cycle counter against the real-time clock's 16 Hz periodic
// interrupt, seen through the board interrupt controller's "mcclock" source. Both boards
// have that source at bit 0x80 of the interrupt register at 0x1ff90000; their clock
// chips differ only in the bus space that reaches the index and data registers.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "machine/bus.h"
#include "machine/locore.h"
#include "vorir/calibration.h"
#include "vorir/led.h"

KERNEL_BEGIN

namespace {

constexpr vaddr_t IRQREG0 = 0xbff90000;	/* KSEG1 of 0x1ff90000 */
constexpr uint32_t MCCLOCK_SOURCE = 0x80;

constexpr int MC_REGA = 10, MC_REGB = 11, MC_REGC = 12;

/*
 * A periodic interrupt every 62.5 ms arrives long before this many counter cycles at
 * any clock rate the board can run: past it the clock is taken to be dead.
 */
constexpr uint32_t CAL_MAX_CYCLES = 0x40000000;

/*
 * Each poll reads the board's interrupt register, an uncached bus cycle of well over
 * 10 ns on any board this runs on: 2^24 polls outlast two periods of the clock, and
 * bound the wait when the counter does not count at all.
 */
constexpr uint32_t CAL_MAX_POLLS = 1u << 24;

inline void mc_write(bus_space_tag_t t, bus_space_handle_t h, int reg, uint8_t v)
{
	bus_space_write_1(t, h, 0, (uint8_t)reg);
	bus_space_write_1(t, h, 1, v);
}

inline uint8_t mc_read(bus_space_tag_t t, bus_space_handle_t h, int reg)
{
	bus_space_write_1(t, h, 0, (uint8_t)reg);
	return bus_space_read_1(t, h, 1);
}

inline volatile uint32_t *irqreg0() { return reinterpret_cast<volatile uint32_t *>(IRQREG0); }

} // namespace

void
vorir_cal_timer(bus_space_tag_t t, bus_space_handle_t h, const char *who)
{
	uint32_t diff[4];

	mc_write(t, h, MC_REGB, 0x0e);	/* square wave, binary, 24-hour, no interrupts */
	mc_write(t, h, MC_REGA, 0x2c);	/* 32.768 kHz base, 16 Hz periodic rate */
	*irqreg0() = MCCLOCK_SOURCE;

	for (int i = 0; i < 4; i++) {
		led_display('h', 'z', (char)('0' + i), ' ');
		mc_write(t, h, MC_REGB, 0x4e);	/* periodic interrupt on */
		if (!vorir_cal_poll_tick([] { return (*irqreg0() & MCCLOCK_SOURCE) != 0; },
		    [] { return mips3_cp0_count_read(); }, CAL_MAX_CYCLES, CAL_MAX_POLLS,
		    &diff[i])) {
			*irqreg0() = 0;
			panic("%s: no periodic interrupt from the clock", who);
		}
		(void)mc_read(t, h, MC_REGC);	/* clears the clock's flags */
		mc_write(t, h, MC_REGB, 0x0e);
	}
	*irqreg0() = 0;

	/* The first two passes only synchronise with the clock. */
	uint32_t cps = ((diff[2] + diff[3]) / 2) * 16;
	cycles_per_hz = cps / (uint32_t)hz;
	delay_divisor = cps / 2000000;
	printf("Timer calibration: %lu cycles/sec [(%lu, %lu) * 16]\n",
	    (u_long)cps, (u_long)diff[2], (u_long)diff[3]);
	printf("CPU clock speed = %lu.%02luMHz (hz cycles = %lu, delay divisor = %u)\n",
	    (u_long)(cps / 1000000), (u_long)((cps % 1000000) / 10000),
	    (u_long)cycles_per_hz, delay_divisor);
	/* A dead counter would leave the clock without ticks and delay() without a bound. */
	if (cycles_per_hz == 0 || delay_divisor == 0)
		panic("%s: counter calibrated to %lu cycles/sec", who, (u_long)cps);
}

KERNEL_END
