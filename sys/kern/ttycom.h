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
constexpr u_long TIOCSDTR = 0x20007479;		/* driver: raise DTR */
constexpr u_long TIOCCDTR = 0x20007478;		/* driver: drop DTR */
constexpr u_long TIOCGFLAGS = 0x4004745d;	/* driver: its soft flags */
constexpr u_long TIOCSFLAGS = 0x8004745c;	/* driver: set them (super-user) */
constexpr u_long TIOCMBIC = 0x8004746b;		/* driver: clear modem bits */
constexpr u_long TIOCMBIS = 0x8004746c;		/* driver: set modem bits */
constexpr u_long TIOCMSET = 0x8004746d;		/* driver: assign modem bits */
constexpr u_long TIOCMGET = 0x4004746a;		/* driver: read modem bits */
constexpr u_long TIOCDCDTIMESTAMP = 0x40087458;	/* driver: last carrier rise */

/* The network disciplines' requests (SLIP 4, PPP 5); some share numbers across them. */
constexpr u_long SLIOCGUNIT = 0x40047458;		/* SLIP: the unit bound to the line */
constexpr u_long PPPIOCGASYNCMAP = 0x40047458;
constexpr u_long PPPIOCSASYNCMAP = 0x80047457;
constexpr u_long PPPIOCGUNIT = 0x40047456;
constexpr u_long PPPIOCGRASYNCMAP = 0x40047455;
constexpr u_long PPPIOCSRASYNCMAP = 0x80047454;
constexpr u_long PPPIOCGMRU = 0x40047453;
constexpr u_long PPPIOCSMRU = 0x80047452;
constexpr u_long PPPIOCSMAXCID = 0x80047451;
constexpr u_long PPPIOCGXASYNCMAP = 0x40207450;
constexpr u_long PPPIOCSXASYNCMAP = 0x8020744f;
constexpr u_long PPPIOCXFERUNIT = 0x2000744e;
constexpr u_long PPPIOCSCOMPRESS = 0x800c744d;
constexpr u_long PPPIOCGNPMODE = 0xc008744c;
constexpr u_long PPPIOCSNPMODE = 0x8008744b;
constexpr u_long PPPIOCGIDLE = 0x4008744a;
constexpr u_long PPPIOCGFLAGS = 0x4004745a;
constexpr u_long PPPIOCSFLAGS = 0x80047459;
constexpr u_long PPPIOCGRAWIN = 0x4040745b;
constexpr u_long PPPIOCSYNCFRAMEOUT = 0x80047444;	/* to a synchronous device */
constexpr u_long PPPIOCSYNCFRAMEIN = 0x80047445;	/* from one: a kernel entry only */

/* Modem bits of TIOCM*. */
constexpr int TIOCM_LE = 0x001;
constexpr int TIOCM_DTR = 0x002;
constexpr int TIOCM_RTS = 0x004;
constexpr int TIOCM_CTS = 0x020;
constexpr int TIOCM_CD = 0x040;
constexpr int TIOCM_RI = 0x080;
constexpr int TIOCM_DSR = 0x100;

/* Driver soft flags (TIOCSFLAGS). */
constexpr int TIOCFLAG_SOFTCAR = 0x01;
constexpr int TIOCFLAG_CLOCAL = 0x02;
constexpr int TIOCFLAG_CRTSCTS = 0x04;
constexpr int TIOCFLAG_MDMBUF = 0x08;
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

/* Pseudo-terminal requests. */
constexpr u_long TIOCEXT = 0x80047460;		/* external processing on/off */
constexpr u_long TIOCPTSNAME = 0x40287448;	/* the pair's names, no descriptors */
constexpr u_long TIOCGRANTPT = 0x20007447;	/* master: give the slave to the caller */
constexpr u_long TIOCSIG = 0x2000745f;		/* master: signal the foreground group */
constexpr u_long TIOCUCNTL = 0x80047466;	/* master: user-control mode */
constexpr u_long TIOCREMOTE = 0x80047469;	/* master: remote mode */
constexpr u_long TIOCPKT = 0x80047470;		/* master: packet mode */
constexpr u_long UIOCCMD_BASE = 0x20007500;	/* user-control commands 0..255 */
constexpr u_long TIOCPTMGET = 0x40287446;	/* multiplexor: a whole pair */

/* Old-style requests whose settings changes packet mode reports. */
constexpr u_long OTIOCSETP = 0x80067409;
constexpr u_long OTIOCSETN = 0x8006740a;
constexpr u_long OTIOCSETC = 0x80067411;
constexpr u_long OTIOCSLTC = 0x80067475;
constexpr u_long OTIOCLBIS = 0x8004747f;
constexpr u_long OTIOCLBIC = 0x8004747e;
constexpr u_long OTIOCLSET = 0x8004747d;

/* Generic descriptor requests a terminal answers. */
constexpr u_long FIONSPACE = 0x40046678;	/* free space of the output queue */
constexpr u_long FIONWRITE = 0x40046679;	/* characters in the output queue */

KERNEL_END

#endif
