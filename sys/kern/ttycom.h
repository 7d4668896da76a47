/*
 * Terminal control requests: every 't'-group request number of the terminal layer and its
 * drivers, defined once here. Encoding: bit 29 no argument, bit 30 out, bit 31 in, bits
 * 16-28 the argument size, bits 8-15 the group, bits 0-7 the number.
 */
#ifndef _KERN_TTYCOM_H_
#define _KERN_TTYCOM_H_

#include "kern/types.h"

KERNEL_BEGIN

constexpr u_long TIOCHPCL = 0x20007402;		/* hang up on last close */
constexpr u_long TIOCEXCL = 0x2000740d;
constexpr u_long TIOCNXCL = 0x2000740e;
constexpr u_long TIOCFLUSH = 0x80047410;
constexpr u_long TIOCGETA = 0x402c7413;
constexpr u_long TIOCSETA = 0x802c7414;
constexpr u_long TIOCSETAW = 0x802c7415;
constexpr u_long TIOCSETAF = 0x802c7416;
constexpr u_long TIOCGETD = 0x4004741a;
constexpr u_long TIOCSETD = 0x8004741b;
constexpr u_long TIOCGLINED = 0x40207442;
constexpr u_long TIOCSLINED = 0x80207443;
constexpr u_long TIOCSBRK = 0x2000747b;		/* driver: start a break */
constexpr u_long TIOCCBRK = 0x2000747a;		/* driver: end a break */
constexpr u_long TIOCDRAIN = 0x2000745e;
constexpr u_long TIOCSCTTY = 0x20007461;
constexpr u_long TIOCCONS = 0x80047462;
constexpr u_long TIOCGSID = 0x40047463;
constexpr u_long TIOCSTAT = 0x80047465;
constexpr u_long TIOCSWINSZ = 0x80087467;
constexpr u_long TIOCGWINSZ = 0x40087468;
constexpr u_long TIOCSTART = 0x2000746e;
constexpr u_long TIOCSTOP = 0x2000746f;
constexpr u_long TIOCNOTTY = 0x20007471;
constexpr u_long TIOCSTI = 0x80017472;
constexpr u_long TIOCOUTQ = 0x40047473;
constexpr u_long TIOCSPGRP = 0x80047476;
constexpr u_long TIOCGPGRP = 0x40047477;

/* Generic descriptor requests a terminal answers. */
constexpr u_long FIONSPACE = 0x40046678;	/* free space of the output queue */
constexpr u_long FIONWRITE = 0x40046679;	/* characters in the output queue */

KERNEL_END

#endif
