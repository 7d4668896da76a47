/* Echoes console input up to a '.', with the Count value at which each character was
 * seen: two deterministic runs on the same input must print the same. */
#include "rt/rt.h"

#define UART ((volatile uint8_t *)KSEG1(0x1d0003f8))

int main(int argc, char **argv, char **envp)
{
	puts_("echo\n");
	for (;;) {
		while (!(UART[5] & 1))
			;
		uint32_t when = MFC0(9);
		int c = UART[0];
		putch(c);
		putch(' ');
		puthex(when);
		putch('\n');
		if (c == '.')
			return 0;
	}
}
