/* The machine-dependent parts of an LWP and of a process. */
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

/* md_flags */
#define MDLWP_FPUSED	0x1	/* the LWP has used the FPU */

struct lwp;

/*
 * md_astpending is set when a reschedule or a signal wants attention on the way back to
 * user mode; md_syscall is the system-call routine the emulation's selector chose.
 */
struct mdproc {
	volatile int	md_astpending;
	void		(*md_syscall)(struct lwp *l, uint32_t status, uint32_t cause, uint32_t pc);
};

KERNEL_END

#endif
