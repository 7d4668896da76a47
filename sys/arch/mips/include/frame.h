/*
 * The trap frames: the 40-word user frame at the top of each u-area, and the 128-byte
 * frame a kernel-mode exception or interrupt builds on the current kernel stack.
 */
#ifndef _MIPS_FRAME_H_
#define _MIPS_FRAME_H_

/* Word indexes of struct frame. */
#define FRAME_ZERO	0
#define FRAME_AST	1
#define FRAME_V0	2
#define FRAME_V1	3
#define FRAME_A0	4
#define FRAME_A1	5
#define FRAME_A2	6
#define FRAME_A3	7
#define FRAME_T0	8
#define FRAME_S0	16
#define FRAME_T8	24
#define FRAME_T9	25
#define FRAME_K0	26
#define FRAME_K1	27
#define FRAME_GP	28
#define FRAME_SP	29
#define FRAME_S8	30
#define FRAME_RA	31
#define FRAME_SR	32
#define FRAME_MULLO	33
#define FRAME_MULHI	34
#define FRAME_BADVADDR	35
#define FRAME_CAUSE	36
#define FRAME_PC	37
#define FRAME_NWORDS	40

/*
 * kernel_trap_frame: a 32-byte argument area (word 4 the register pointer handed to the
 * handler, word 6 the sp before the exception, word 7 the exception pc), then 22 words.
 * Byte offsets from the frame's base, for the entry code.
 */
#define KTF_ARG_REGS	16
#define KTF_ARG_SP	24
#define KTF_ARG_PC	28
#define KTF_REGS	32
#define KTF_AT		(KTF_REGS + 0 * 4)
#define KTF_V0		(KTF_REGS + 1 * 4)
#define KTF_V1		(KTF_REGS + 2 * 4)
#define KTF_A0		(KTF_REGS + 3 * 4)
#define KTF_A1		(KTF_REGS + 4 * 4)
#define KTF_A2		(KTF_REGS + 5 * 4)
#define KTF_A3		(KTF_REGS + 6 * 4)
#define KTF_T0		(KTF_REGS + 7 * 4)
#define KTF_T1		(KTF_REGS + 8 * 4)
#define KTF_T2		(KTF_REGS + 9 * 4)
#define KTF_T3		(KTF_REGS + 10 * 4)
#define KTF_T4		(KTF_REGS + 11 * 4)
#define KTF_T5		(KTF_REGS + 12 * 4)
#define KTF_T6		(KTF_REGS + 13 * 4)
#define KTF_T7		(KTF_REGS + 14 * 4)
#define KTF_T8		(KTF_REGS + 15 * 4)
#define KTF_T9		(KTF_REGS + 16 * 4)
#define KTF_RA		(KTF_REGS + 17 * 4)
#define KTF_SR		(KTF_REGS + 18 * 4)
#define KTF_MULLO	(KTF_REGS + 19 * 4)
#define KTF_MULHI	(KTF_REGS + 20 * 4)
#define KTF_EPC		(KTF_REGS + 21 * 4)
#define KTF_SIZE	128

/* kdbaux: s0-s7, sp, fp, gp of the last kernel general exception. */
#define KDBAUX_NWORDS	11

#ifndef _LOCORE
#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct frame {
	uint32_t f_regs[FRAME_NWORDS];
};

/* The saved registers of a kernel-mode exception, in entry order. */
struct kernel_trap_regs {
	uint32_t at, v0, v1, a0, a1, a2, a3;
	uint32_t t0, t1, t2, t3, t4, t5, t6, t7, t8, t9;
	uint32_t ra, sr, mdlo, mdhi, epc;
};

struct kernel_trap_frame {
	uint32_t arg[8];
	struct kernel_trap_regs regs;
	uint32_t pad[2];
};

static_assert(sizeof(struct frame) == 160, "the trap frame is 40 words");
static_assert(sizeof(struct kernel_trap_regs) == 22 * 4, "22 saved words");
static_assert(sizeof(struct kernel_trap_frame) == KTF_SIZE, "kernel trap frame size");
static_assert(__builtin_offsetof(struct kernel_trap_frame, regs) == KTF_REGS, "ktf layout");
static_assert(__builtin_offsetof(struct kernel_trap_frame, regs.epc) == KTF_EPC, "ktf layout");
static_assert(__builtin_offsetof(struct kernel_trap_frame, regs.ra) == KTF_RA, "ktf layout");

extern uint32_t kdbaux[KDBAUX_NWORDS];

KERNEL_END
#endif

#endif
