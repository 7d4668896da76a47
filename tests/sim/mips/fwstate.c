/* The board as the monitor leaves it: the console UART programmed for 9600 bit/s 8N1
 * with DTR and RTS on and its transmitter empty, so that a program that never programs
 * the UART is seen on the console at that rate; interrupts off, BEV
 * set and no interrupt input raised on entry. */
#include "rt/rt.h"

#define UART ((volatile uint8_t *)KSEG1(0x1d0003f8))

static void raw_put(char c)
{
	while (!(UART[5] & 0x20))
		;
	UART[0] = (uint8_t)c;
}

int main(int argc, char **argv, char **envp)
{
	/* Read before anything of the runtime touches the UART. */
	uint32_t status = MFC0(12);
	uint8_t lcr = UART[3], mcr = UART[4], lsr = UART[5], ier = UART[1];
	UART[3] = 0x80 | lcr;
	uint8_t dll = UART[0], dlm = UART[1];
	UART[3] = lcr;

	/* One character's time from an idle transmitter: 10 bits at 9600 bit/s is
	 * 1041.67 us, 52083 Count ticks at the default 100 MHz pipeline clock. The polling
	 * loop adds a few instructions of slack on each side, and the status read that
	 * sees the end can start up to one poll (an ISA cycle of 1 us, 50 ticks) after it;
	 * the transmit write's own ISA cycle falls before t0 as the wait for that read
	 * falls before t1. */
	UART[0] = '\r';
	uint32_t t0 = MFC0(9);
	while (!(UART[5] & 0x40))
		;
	uint32_t t1 = MFC0(9);
	for (const char *s = "printed by a program that never programmed the UART\r\n"; *s; s++)
		raw_put(*s);
	while (!(UART[5] & 0x40))	/* the runtime resets the FIFOs when it reports */
		;

	CHECK_EQ(lcr, 0x03);
	CHECK_EQ(mcr, 0x03);
	CHECK_EQ(lsr & 0x60, 0x60);
	CHECK_EQ(ier, 0);
	CHECK_EQ(dll, 12);
	CHECK_EQ(dlm, 0);
	CHECK(t1 - t0 >= 52083 - 20 && t1 - t0 <= 52083 + 20 + 50);
	/* Kernel mode with BEV, interrupts and the FPU off. */
	CHECK_EQ(status & 0xf640001f, 0x00400000);
	/* Nothing is enabled at the board interrupt controller: no CPU input is raised. */
	CHECK_EQ(MFC0(13) & 0x7c00, 0);
	return 0;
}
