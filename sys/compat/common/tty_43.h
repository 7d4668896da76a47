/*
 * The old terminal interface: requests on a 16-bit flag word, a 16-bit local mode word
 * and three 6-byte character records, translated into the terminal's termios state.
 */
#ifndef _COMPAT_COMMON_TTY_43_H_
#define _COMPAT_COMMON_TTY_43_H_

#include "kern/types.h"

KERNEL_BEGIN

struct ttyparams_43 {
	int8_t		tp_ispeed;	/* speed codes 0..17; other values are speeds */
	int8_t		tp_ospeed;
	uint8_t		tp_erase;
	uint8_t		tp_kill;
	uint16_t	tp_flags;	/* the low half of the old flag word */
};
static_assert(sizeof(struct ttyparams_43) == 6, "ttyparams_43 is 6 bytes");

struct ttychars_43 {
	uint8_t		tc_intr, tc_quit, tc_start, tc_stop, tc_eof, tc_brk;
};
static_assert(sizeof(struct ttychars_43) == 6, "ttychars_43 is 6 bytes");

struct ttylchars_43 {
	uint8_t		tl_susp, tl_dsusp, tl_rprnt, tl_flush, tl_werase, tl_lnext;
};
static_assert(sizeof(struct ttylchars_43) == 6, "ttylchars_43 is 6 bytes");

constexpr u_long OTTY_GETDISC = 0x40047400;
constexpr u_long OTTY_SETDISC = 0x80047401;
constexpr u_long OTTY_HUPCL = 0x20007402;
constexpr u_long OTTY_GETPARAMS = 0x40067408;
constexpr u_long OTTY_SETPARAMS_FLUSH = 0x80067409;
constexpr u_long OTTY_SETPARAMS = 0x8006740a;
constexpr u_long OTTY_SETCHARS = 0x80067411;
constexpr u_long OTTY_GETCHARS = 0x40067412;
constexpr u_long OTTY_CONS = 0x20007462;
constexpr u_long OTTY_GETSID = 0x40047463;
constexpr u_long OTTY_GETLCHARS = 0x40067474;
constexpr u_long OTTY_SETLCHARS = 0x80067475;
constexpr u_long OTTY_GETLMODE = 0x4004747c;
constexpr u_long OTTY_SETLMODE = 0x8004747d;
constexpr u_long OTTY_BICLMODE = 0x8004747e;
constexpr u_long OTTY_BISLMODE = 0x8004747f;

/* The old flag word: parameter flags in the low half, the local mode word in the high. */
constexpr uint32_t OTTY_TANDEM = 0x00000001;
constexpr uint32_t OTTY_CBREAK = 0x00000002;
constexpr uint32_t OTTY_ECHO = 0x00000008;
constexpr uint32_t OTTY_CRMOD = 0x00000010;
constexpr uint32_t OTTY_RAW = 0x00000020;
constexpr uint32_t OTTY_ODDP = 0x00000040;
constexpr uint32_t OTTY_EVENP = 0x00000080;
constexpr uint32_t OTTY_ANYP = 0x000000c0;
constexpr uint32_t OTTY_XTABS = 0x00000c00;
constexpr uint32_t OTTY_CRTBS = 0x00010000;
constexpr uint32_t OTTY_PRTERA = 0x00020000;
constexpr uint32_t OTTY_CRTERA = 0x00040000;
constexpr uint32_t OTTY_MDMBUF = 0x00100000;
constexpr uint32_t OTTY_LITOUT = 0x00200000;
constexpr uint32_t OTTY_TOSTOP = 0x00400000;
constexpr uint32_t OTTY_FLUSHO = 0x00800000;
constexpr uint32_t OTTY_NOHANG = 0x01000000;
constexpr uint32_t OTTY_CRTKIL = 0x04000000;
constexpr uint32_t OTTY_PASS8 = 0x08000000;
constexpr uint32_t OTTY_CTLECH = 0x10000000;
constexpr uint32_t OTTY_PENDIN = 0x20000000;
constexpr uint32_t OTTY_DECCTQ = 0x40000000;
constexpr uint32_t OTTY_NOFLSH = 0x80000000;

/* Prints the word each translation computes and each local-mode read returns. */
extern int ttydebug;

struct tty;
struct termios;
uint32_t ttcompatgetflags(struct tty *tp);
void ttcompatsetflags(struct tty *tp, struct termios *t);
void ttcompatsetlflags(struct tty *tp, struct termios *t);

KERNEL_END

#endif
