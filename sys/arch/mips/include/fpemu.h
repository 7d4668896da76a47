/*
 * The floating-point instruction emulator's pure core: one coprocessor-1 word applied to
 * a copy of the unit (32 register words and FCSR). The kernel wraps it with reads and
 * writes of the live unit or of the pcb; the host tests drive it directly.
 */
#ifndef _MIPS_FPEMU_H_
#define _MIPS_FPEMU_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

/* FCSR fields. */
#define FPCSR_RM		0x00000003u	/* rounding mode */
#define FPCSR_FLAGS		0x0000007cu
#define FPCSR_ENABLES		0x00000f80u
#define FPCSR_CAUSES		0x0003f000u
#define FPCSR_CAUSE_E		0x00020000u	/* unimplemented operation */
#define FPCSR_COND		0x00800000u

/* The five IEEE exceptions as a mask; shifted by 2, 7 and 12 they are flags, enables, causes. */
#define FPX_I	0x01u
#define FPX_U	0x02u
#define FPX_O	0x04u
#define FPX_Z	0x08u
#define FPX_V	0x10u

struct fpemu_state {
	uint32_t regs[32];	/* f0-f31; a double's low word in the even register */
	uint32_t fcsr;
};

enum fpemu_outcome {
	FPEMU_DONE,	/* completed: the new registers and FCSR stand */
	FPEMU_SIGFPE,	/* an enabled exception: fcsr holds its causes */
	FPEMU_SIGILL,	/* not an operation this emulator completes; nothing changed */
};

/*
 * Applies insn to *st. The unimplemented cause is cleared before anything else, also for
 * a word that is then refused.
 */
enum fpemu_outcome fpemu_exec(uint32_t insn, struct fpemu_state *st);

/* The SIGFPE code for an FCSR whose causes trapped (E counts whatever the enables). */
int fpemu_sigfpe_code(uint32_t fcsr);

KERNEL_END

#endif
