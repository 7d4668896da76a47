/*
 * Terminal settings as exchanged with user programs (44 bytes), their flag bits and the
 * indexes of the control characters.
 */
#ifndef _KERN_TERMIOS_H_
#define _KERN_TERMIOS_H_

#include "kern/types.h"

KERNEL_BEGIN

constexpr int NCCS = 20;

struct termios {
	uint32_t	c_iflag;
	uint32_t	c_oflag;
	uint32_t	c_cflag;
	uint32_t	c_lflag;
	uint8_t		c_cc[NCCS];
	int32_t		c_ispeed;
	int32_t		c_ospeed;
};
static_assert(sizeof(struct termios) == 44, "termios is 44 bytes");

/* The window size: stored and returned as a unit, never interpreted. */
struct winsize {
	uint16_t	ws_row;
	uint16_t	ws_col;
	uint16_t	ws_xpixel;
	uint16_t	ws_ypixel;
};
static_assert(sizeof(struct winsize) == 8, "winsize is 8 bytes");

/* Control characters. */
constexpr int VEOF = 0;
constexpr int VEOL = 1;
constexpr int VEOL2 = 2;	/* second end-of-line (with IEXTEN) */
constexpr int VERASE = 3;
constexpr int VWERASE = 4;	/* word erase */
constexpr int VKILL = 5;
constexpr int VREPRINT = 6;
constexpr int VINTR = 8;
constexpr int VQUIT = 9;
constexpr int VSUSP = 10;
constexpr int VDSUSP = 11;	/* delayed suspend, at read time */
constexpr int VSTART = 12;
constexpr int VSTOP = 13;
constexpr int VLNEXT = 14;	/* literal next */
constexpr int VDISCARD = 15;
constexpr int VMIN = 16;
constexpr int VTIME = 17;
constexpr int VSTATUS = 18;
constexpr uint8_t VDISABLE = 0xff;

/* Input flags. */
constexpr uint32_t IGNBRK = 0x1;
constexpr uint32_t BRKINT = 0x2;
constexpr uint32_t IGNPAR = 0x4;
constexpr uint32_t PARMRK = 0x8;
constexpr uint32_t INPCK = 0x10;
constexpr uint32_t ISTRIP = 0x20;
constexpr uint32_t INLCR = 0x40;
constexpr uint32_t IGNCR = 0x80;
constexpr uint32_t ICRNL = 0x100;
constexpr uint32_t IXON = 0x200;
constexpr uint32_t IXOFF = 0x400;
constexpr uint32_t IXANY = 0x800;
constexpr uint32_t IMAXBEL = 0x2000;	/* bell instead of a flush when input is full */

/* Output flags. */
constexpr uint32_t OPOST = 0x1;
constexpr uint32_t ONLCR = 0x2;
constexpr uint32_t OXTABS = 0x4;	/* tabs become spaces */
constexpr uint32_t ONOEOT = 0x8;	/* drop end-of-transmission (4) */
constexpr uint32_t OCRNL = 0x10;
constexpr uint32_t ONOCR = 0x20;
constexpr uint32_t ONLRET = 0x40;

/* Control flags. */
constexpr uint32_t CIGNORE = 0x1;
constexpr uint32_t CSIZE = 0x300;	/* character size */
constexpr uint32_t CS5 = 0x0;
constexpr uint32_t CS6 = 0x100;
constexpr uint32_t CS7 = 0x200;
constexpr uint32_t CS8 = 0x300;
constexpr uint32_t CSTOPB = 0x400;
constexpr uint32_t PARENB = 0x1000;
constexpr uint32_t PARODD = 0x2000;	/* leave control flags and speeds alone when set */
constexpr uint32_t CREAD = 0x800;
constexpr uint32_t HUPCL = 0x4000;
constexpr uint32_t CLOCAL = 0x8000;
constexpr uint32_t CRTSCTS = 0x10000;
constexpr uint32_t CDTRCTS = 0x20000;
constexpr uint32_t MDMBUF = 0x100000;	/* flow by carrier; also counts as connected */
constexpr uint32_t CHWFLOW = CRTSCTS | CDTRCTS | MDMBUF;
static_assert(CHWFLOW == 0x130000, "hardware-flow mask");

/* Local flags. */
constexpr uint32_t ECHOKE = 0x1;	/* line kill erases visually */
constexpr uint32_t ECHOE = 0x2;
constexpr uint32_t ECHOK = 0x4;
constexpr uint32_t ECHO = 0x8;
constexpr uint32_t ECHONL = 0x10;
constexpr uint32_t ECHOPRT = 0x20;	/* erased characters between "\" and "/" */
constexpr uint32_t ECHOCTL = 0x40;	/* control characters as ^X */
constexpr uint32_t ISIG = 0x80;
constexpr uint32_t ICANON = 0x100;
constexpr uint32_t ALTWERASE = 0x200;
constexpr uint32_t IEXTEN = 0x400;
constexpr uint32_t EXTPROC = 0x800;	/* the other side edits; no special characters */
constexpr uint32_t TOSTOP = 0x400000;
constexpr uint32_t FLUSHO = 0x800000;	/* output is being discarded */
constexpr uint32_t NOKERNINFO = 0x2000000;
constexpr uint32_t PENDIN = 0x20000000;	/* raw input waits for re-processing */
constexpr uint32_t NOFLSH = 0x80000000;

KERNEL_END

#endif
