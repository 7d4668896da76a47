/*
 * The descriptor layer's shared numbers: the open-file flags a device sees, the control
 * requests every descriptor takes (the 'f' group). The terminal requests are kern/ttycom.h.
 */
#ifndef _KERN_FILIO_H_
#define _KERN_FILIO_H_

#include "kern/types.h"

KERNEL_BEGIN

constexpr int FREAD = 0x1;			/* open for reading */
constexpr int FWRITE = 0x2;			/* open for writing */

constexpr u_long FIOCLEX = 0x20006601;		/* set close-on-exec */
constexpr u_long FIONCLEX = 0x20006602;	/* clear close-on-exec */
constexpr u_long FIONREAD = 0x4004667f;		/* int out: bytes ready to read */
constexpr u_long FIONBIO = 0x8004667e;		/* int in: non-blocking I/O on or off */
constexpr u_long FIOASYNC = 0x8004667d;		/* int in: SIGIO on or off */
constexpr u_long FIOSETOWN = 0x8004667c;	/* int in: the SIGIO owner */
constexpr u_long FIOGETOWN = 0x4004667b;	/* int out: the SIGIO owner */
constexpr u_long FIOGETBMAP = 0xc008667a;	/* 64-bit block in, physical block out */
constexpr u_long OFIOGETBMAP = 0xc004667a;	/* the same in 32 bits */

/* The socket group ('s') */
constexpr u_long SIOCATMARK = 0x40047307;	/* int out: at the out-of-band mark */
constexpr u_long SIOCSPGRP = 0x80047308;	/* int in: the SIGIO owner */
constexpr u_long SIOCGPGRP = 0x40047309;	/* int out: the SIGIO owner */

/* The group letter of a control request. */
constexpr int IOCGROUP(u_long req) { return (int)((req >> 8) & 0xff); }

KERNEL_END

#endif
