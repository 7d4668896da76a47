/* The machine-dependent part of an LWP. */
#ifndef _MIPS_PROC_H_
#define _MIPS_PROC_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct frame;

struct mdlwp {
	struct frame	*md_regs;	/* the user trap frame at the top of the u-area */
	int		md_flags;	/* bit 0: the LWP has used the FPU */
	uint32_t	md_upte[2];	/* the u-area's two PTEs, global and software bits clear */
	uint32_t	md_ss_addr;	/* single-step breakpoint address */
	uint32_t	md_ss_instr;	/* the instruction it replaced */
};

KERNEL_END

#endif
