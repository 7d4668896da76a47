/*
 * The start-up timer calibration: Count measured against the RTC's 16 Hz periodic flag,
 * seen through the board controller's "mcclock" status bit, in four passes of which the
 * first two are discarded; cycles per second = mean of the last two differences x 16.
 * It must recover the Count rate the simulator was configured with.
 *
 * Tolerance: a pass starts a few instructions after the previous pass saw the flag and
 * ends at the first poll after the next periodic edge, so a difference falls short of a
 * period by the time between passes (register C read, control B writes, LED writes) and
 * is off by up to one poll iteration. The instructions of those stay under 64 Count
 * ticks (128 instructions, Count running at half the pipeline rate). The clock's ports
 * are on the ISA bus, and between passes the CPU waits for six ISA cycles of 1 us each
 * (index and data for register C, for control B, and for control B again): 6 us of
 * Count, rounded up. Times 16, and the truncating division adds at most 16 more.
 */
#include "board.h"

static uint32_t tolerance(uint32_t rate)
{
	uint32_t isa_ticks = (6u * rate + 999999u) / 1000000u;	/* rates up to 700 MHz */
	return (64u + isa_ticks) * 16u + 16u;
}

static volatile uint8_t *const led = (volatile uint8_t *)KSEG1(0x1ff20010u);

static void led_show(char a, char b, char c, char d)
{
	led[0] = (uint8_t)d;	/* the fourth character first, as the start-up code does */
	led[12] = (uint8_t)a;
	led[8] = (uint8_t)b;
	led[4] = (uint8_t)c;
}

int main(int argc, char **argv, char **envp)
{
	uint32_t rate = env_u32(envp, "counthz", 50000000);
	uint32_t diff[4];

	rtc_write(11, 0x0e);
	rtc_write(10, 0x2c);
	intc_write(INTC_ISA, 0x80);
	for (int i = 0; i < 4; i++) {
		led_show('h', 'z', (char)('0' + i), ' ');
		rtc_write(11, 0x4e);
		uint32_t start = count(), end;
		for (;;) {
			uint32_t status = intc_read(INTC_ISA);
			end = count();
			if (status & 0x80)
				break;
		}
		rtc_read(12);
		rtc_write(11, 0x0e);
		diff[i] = end - start;
	}
	intc_write(INTC_ISA, 0);

	uint32_t cps = ((diff[2] + diff[3]) / 2) * 16;
	puts_("Timer calibration: ");
	putdec(cps);
	puts_(" cycles/sec [(");
	putdec(diff[2]);
	puts_(", ");
	putdec(diff[3]);
	puts_(") * 16], configured ");
	putdec(rate);
	putch('\n');
	uint32_t err = cps > rate ? cps - rate : rate - cps;
	CHECK(err <= tolerance(rate));
	return 0;
}
