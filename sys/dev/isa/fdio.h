/* The floppy ioctls: format descriptions and single-track format requests. */
#ifndef _DEV_ISA_FDIO_H_
#define _DEV_ISA_FDIO_H_

#include "kern/types.h"

KERNEL_BEGIN

#define FDFORMAT_VERSION	19961120

struct fdformat_parms {
	u_int	fdformat_version;
	u_int	nbps;		/* bytes per sector */
	u_int	ncyl;
	u_int	nspt;		/* sectors per track */
	u_int	ntrk;		/* heads */
	u_int	stepspercyl;
	u_int	gaplen;		/* format gap */
	u_int	fillbyte;
	u_int	xfer_rate;	/* bits per second */
	u_int	interleave;
};
static_assert(sizeof(struct fdformat_parms) == 40, "fdformat_parms is ten words");

struct fdformat_cmd {
	u_int	formatcmd_version;
	int	head;
	int	cylinder;
};
static_assert(sizeof(struct fdformat_cmd) == 12, "fdformat_cmd is three words");

/* Option bits. */
#define FDOPT_NORETRY	0x0001
#define FDOPT_SILENT	0x0002

constexpr u_long FDIOCGETOPTS = 0x40046472;
constexpr u_long FDIOCSETOPTS = 0x80046473;
constexpr u_long FDIOCGETFORMAT = 0x40286475;
constexpr u_long FDIOCSETFORMAT = 0x80286474;
constexpr u_long FDIOCFORMAT_TRACK = 0x800c6476;

KERNEL_END

#endif
