/*
 * Signal records of the C library: the 128-bit signal set, the MIPS signal context that
 * the set-jump routines save into, and the user context taken by setcontext.
 */
#ifndef _LIB_C_COMPAT_LIBC_SIGNAL_H_
#define _LIB_C_COMPAT_LIBC_SIGNAL_H_

#include <cstddef>
#include <cstdint>

#include "c-compat/libc.h"

LIBC_BEGIN

/* Signal n (1 to 63) is bit (n - 1) mod 32 of word (n - 1) / 32. */
struct sigset_t {
	uint32_t	__bits[4];
};

constexpr int sig_setmask = 3;
int __sigprocmask14(int how, const sigset_t *set, sigset_t *oset);

/*
 * The MIPS signal context (336 bytes), also the jump buffer of the set-jump routines;
 * the slot of register zero holds the magic.
 */
constexpr uint32_t sigcontext_magic = 0xacedbade;

struct sigcontext {
	int32_t		sc_onstack;	/* nonzero: on the signal stack */
	int32_t		__sc_mask13;	/* the old 32-bit mask */
	int32_t		sc_pc;
	int32_t		sc_regs[32];
	int32_t		mullo;
	int32_t		mulhi;
	int32_t		sc_fpused;
	int32_t		sc_fpregs[33];	/* f0-f31, then the control word */
	int32_t		sc_fpc_eir;
	int32_t		sc_reserved[8];
	sigset_t	sc_mask;
};
static_assert(sizeof(struct sigcontext) == 336);
static_assert(offsetof(struct sigcontext, sc_regs) == 12);
static_assert(offsetof(struct sigcontext, mullo) == 140);
static_assert(offsetof(struct sigcontext, sc_fpused) == 148);
static_assert(offsetof(struct sigcontext, sc_fpregs) == 152);
static_assert(offsetof(struct sigcontext, sc_fpc_eir) == 284);
static_assert(offsetof(struct sigcontext, sc_mask) == 320);

/*
 * The user context of getcontext/setcontext: flags, link, mask, signal stack, then the
 * machine context. Its 72 words hold registers 0-31, LO, HI, Cause, pc, Status, a zero
 * word, f0-f31, the FP control/status word and a zero word; 16 words follow that the
 * kernel neither reads nor fills, so that the record is 392 bytes long.
 */
enum : unsigned {
	_REG_LO = 32, _REG_HI = 33, _REG_CAUSE = 34, _REG_EPC = 35, _REG_SR = 36,
	_NGREG = 38,
};

struct mcontext_t {
	uint32_t	__gregs[_NGREG];
	uint32_t	__fpregs[32];
	uint32_t	__fp_csr;
	uint32_t	__fp_pad;
	uint32_t	__spare[16];
};
static_assert(sizeof(mcontext_t) == 352);

struct stack_t {
	uint32_t	ss_sp;
	uint32_t	ss_size;
	int32_t		ss_flags;
};

struct ucontext_t {
	uint32_t	uc_flags;
	uint32_t	uc_link;	/* user address of the context to resume after this one */
	sigset_t	uc_sigmask;
	stack_t		uc_stack;
	uint32_t	__uc_pad;
	mcontext_t	uc_mcontext;
};
static_assert(sizeof(ucontext_t) == 392);
static_assert(offsetof(ucontext_t, uc_mcontext) == 40);

constexpr uint32_t _UC_SIGMASK = 0x1;
constexpr uint32_t _UC_CPU = 0x4;
constexpr uint32_t _UC_FPU = 0x8;
constexpr uint32_t _UC_SETSTACK = 0x10000;
constexpr uint32_t _UC_CLRSTACK = 0x20000;

int setcontext(const ucontext_t *ucp);

/* Reports a long jump to a bad buffer; the caller aborts afterwards. */
void longjmperror(void);

LIBC_END

#endif
