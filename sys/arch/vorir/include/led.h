/* The board's four-character LED display, for start-up progress codes. */
#ifndef _VORIR_LED_H_
#define _VORIR_LED_H_

#include "kern/cdefs.h"

KERNEL_BEGIN
void led_display(char c0, char c1, char c2, char c3);
KERNEL_END

/* A four-character code given as one string literal. */
#define LED_CODE(s)	led_display((s)[0], (s)[1], (s)[2], (s)[3])

#endif
