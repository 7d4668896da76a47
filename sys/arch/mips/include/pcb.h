/* The per-LWP control block at the start of each u-area, and the switch context. */
#ifndef _MIPS_PCB_H_
#define _MIPS_PCB_H_

/* Word indexes of mips_label: s0-s7, sp, fp, ra, Status. */
#define MIPS_LABEL_S0		0
#define MIPS_LABEL_SP		8
#define MIPS_LABEL_FP		9
#define MIPS_LABEL_RA		10
#define MIPS_LABEL_SR		11
#define MIPS_LABEL_WORDS	12

/* Byte offsets within the pcb, for assembler code. */
#define PCB_FPREGS_OFFSET	0
#define PCB_FPCSR_OFFSET	(32 * 4)
#define PCB_CONTEXT_OFFSET	(33 * 4)
#define PCB_ONFAULT_OFFSET	(45 * 4)

#define MIPS_FRAME_SIZE		160	/* the 40-word trap frame */
#define MIPS_UAREA_SIZE		8192

#ifndef _LOCORE
#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct mips_label {
	uint32_t val[MIPS_LABEL_WORDS];
};

struct pcb {
	uint32_t pcb_fpregs[32];	/* f0-f31 */
	uint32_t pcb_fpcsr;		/* floating-point control/status */
	struct mips_label pcb_context;	/* switch context */
	uint32_t pcb_onfault;		/* fault-recovery address, 0 for none */
	uint32_t pcb_pad;
};

static_assert(sizeof(struct pcb) == 47 * 4, "pcb is 47 words");
static_assert(__builtin_offsetof(struct pcb, pcb_context) == PCB_CONTEXT_OFFSET, "pcb layout");
static_assert(__builtin_offsetof(struct pcb, pcb_onfault) == PCB_ONFAULT_OFFSET, "pcb layout");

extern struct pcb *curpcb;

KERNEL_ASMLINKAGE int savectx(struct pcb *pcb);
KERNEL_ASMLINKAGE int setjmp(struct mips_label *l);
KERNEL_ASMLINKAGE [[noreturn]] void longjmp(struct mips_label *l);

KERNEL_END
#endif

#endif
