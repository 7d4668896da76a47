/*
 * The register blocks a tracer reads and writes, and the machine hooks over them: the
 * first 38 trap-frame words (32 general registers, sr, lo, hi, badvaddr, cause, pc), and
 * the 32 floating-point registers with the control/status word.
 */
#ifndef _MIPS_REG_H_
#define _MIPS_REG_H_

#include <cstdint>

#include "kern/cdefs.h"

#define MIPS_REG_WORDS		38
#define MIPS_FPREG_WORDS	33

KERNEL_BEGIN

struct reg {
	uint32_t r_regs[MIPS_REG_WORDS];
};
struct fpreg {
	uint32_t r_regs[MIPS_FPREG_WORDS];
};
static_assert(sizeof(struct reg) == 152, "register block is 152 bytes");
static_assert(sizeof(struct fpreg) == 132, "FP block is 132 bytes");

struct lwp;
struct proc;

int process_read_regs(struct lwp *l, struct reg *regs);
int process_write_regs(struct lwp *l, const struct reg *regs);	/* sr is kept */
int process_read_fpregs(struct lwp *l, struct fpreg *regs);
int process_write_fpregs(struct lwp *l, const struct fpreg *regs);
int process_sstep(struct lwp *l, int sstep);
int process_set_pc(struct lwp *l, uint32_t addr);
/*
 * Plants the step breakpoint where l continues; 0, or EFAULT when one is already planted.
 * Reads and writes l's text with fuiword/suiword, so it runs in l's own context.
 */
int mips_singlestep(struct lwp *l);

KERNEL_END

#endif
