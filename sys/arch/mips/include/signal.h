/*
 * The MIPS signal frames: the 336-byte signal context of trampoline versions 0 and 1 (the
 * frame is the context itself), and the 520-byte frame of version 2 (information, then a
 * user context).
 */
#ifndef _MIPS_SIGNAL_H_
#define _MIPS_SIGNAL_H_

#include <cstdint>

#include "kern/signal.h"

KERNEL_BEGIN

/* Word indexes of the signal context. */
constexpr int SC_ONSTACK = 0;
constexpr int SC_MASK13 = 1;	/* the mask in the old 32-bit form */
constexpr int SC_PC = 2;
constexpr int SC_REGS = 3;	/* register n at SC_REGS + n; register zero holds the magic */
constexpr int SC_MULLO = 35;
constexpr int SC_MULHI = 36;
constexpr int SC_FPUSED = 37;
constexpr int SC_FPREGS = 38;	/* f0-f31, then the control/status register */
constexpr int SC_MASK = 80;	/* the 128-bit mask */
constexpr int SC_NWORDS = 84;
constexpr int SC13_NWORDS = 80;	/* the older context, without the 128-bit mask */
constexpr uint32_t SIGCONTEXT_MAGIC = 0xacedbade;
struct sigcontext {
	uint32_t	sc_words[SC_NWORDS];
};
static_assert(sizeof(struct sigcontext) == 336, "the signal context is 336 bytes");

constexpr uint32_t SIGFRAME_SIZE = 520;		/* version 2 */
constexpr uint32_t SIGFRAME_UCONTEXT = 128;	/* offset of its user context */
/*
 * Below either frame, sp leaves the 16 bytes a called function may store a0-a3 in: a
 * handler compiled that way would otherwise overwrite the frame's first words.
 */
constexpr uint32_t SIGFRAME_ARGHOME = 16;

struct lwp;

/* The stack top a signal frame is built below; *onstack: the alternate stack was chosen. */
uint32_t getframe(struct lwp *l, int signo, bool *onstack);
void sendsig_siginfo(const struct ksiginfo *ksi, const sigset_t *mask);
void sendsig_sigcontext(const struct ksiginfo *ksi, const sigset_t *mask);

KERNEL_END

#endif
