// The LED display: four one-byte character registers, leftmost at the highest address,
// reached uncached. The P-4032's documents place none; its display is taken to be where
// the P-5064 has it.
#include "vorir/led.h"
#include "kern/types.h"

KERNEL_BEGIN

namespace {
constexpr unsigned long LED_BASE = 0xbff20010;	/* KSEG1 of physical 0x1ff20010 */

inline void led_put(unsigned pos, char c)
{
	/* pos 0 is the rightmost character, at the lowest address. */
	*(volatile uint8_t *)(LED_BASE + 4 * pos) = (uint8_t)c;
}
} // namespace

void
led_display(char c0, char c1, char c2, char c3)
{
	/* The fourth character goes first, then the first, second and third. */
	led_put(0, c3);
	led_put(3, c0);
	led_put(2, c1);
	led_put(1, c2);
}

KERNEL_END
