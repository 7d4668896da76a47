/*
 * The RTC's periodic interrupt reaches the CPU straight through the board controller's
 * "mcclock" source (ISA line 8), steered to CPU input 2 (Cause IP4). Its flag sets
 * without PIE while the line stays low; with PIE each 62.5 ms period interrupts once, and
 * reading register C drops the line.
 */
#include "board.h"

#define PERIODS 5
static volatile uint32_t stamps[PERIODS];
static volatile int n;

static int on_exception(struct exc_frame *f)
{
	uint32_t now = count();
	CHECK_EQ(EXC_CODE(f->cause), 0);
	CHECK_EQ(f->cause & 0xfc00, 0x1000);
	CHECK_EQ(intc_read(INTC_ISA), 0x80);
	CHECK_EQ(rtc_read(12), 0xc0);	/* IRQF | PF */
	CHECK_EQ(intc_read(INTC_ISA), 0);
	if (n < PERIODS)
		stamps[n++] = now;
	if (n == PERIODS)
		rtc_write(11, 0x0e);
	return 1;
}

int main(int argc, char **argv, char **envp)
{
	uint32_t rate = env_u32(envp, "counthz", 50000000);
	exc_hook = on_exception;
	install_vectors();
	rtc_write(11, 0x0e);	/* binary, 24-hour, no interrupts */
	rtc_write(10, 0x2c);	/* 32.768 kHz time base, 16 Hz */
	rtc_read(12);
	intc_write(INTC_STEER(1), 2u << 6);	/* mcclock: CPU input 2 */
	intc_write(INTC_ISA, 0x80);

	uint32_t start = count();
	while (count() - start < rate / 12)	/* longer than one period */
		;
	CHECK_EQ(intc_read(INTC_ISA), 0);
	CHECK_EQ(rtc_read(12), 0x40);	/* PF alone */

	MTC0(12, (MFC0(12) & ~0xff00u) | 0x1000 | ST_IE);
	rtc_write(11, 0x4e);
	start = count();
	while (n < PERIODS && count() - start < rate)
		;
	MTC0(12, MFC0(12) & ~ST_IE);
	intc_write(INTC_ISA, 0);
	CHECK_EQ(n, PERIODS);
	/* One period of Count apart, give or take the few instructions by which the
	 * interrupted loop's position differs. */
	uint32_t period = rate / 16;
	for (int i = 1; i < PERIODS; i++) {
		uint32_t d = stamps[i] - stamps[i - 1];
		CHECK(d + 16 >= period && d <= period + 16);
	}
	return 0;
}
