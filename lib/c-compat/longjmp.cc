/*
 * The long jump of the signal-context set-jump routines: the saved mask comes back
 * through __sigprocmask14, the registers through setcontext, which does not return on
 * success. Only what a callee must preserve is restored (s0-s7, sp, s8, ra, f20-f31 and
 * the FP control word), with the pc and the value in v0 for the resumed set-jump.
 */
#include <cstdint>

#include "c-compat/compat.h"

LIBC_BEGIN

static constexpr unsigned reg_v0 = 2;
static constexpr unsigned reg_s0 = 16, reg_s7 = 23;
static constexpr unsigned reg_sp = 29, reg_s8 = 30, reg_ra = 31;
static constexpr unsigned fpreg_first_saved = 20;
static constexpr unsigned fpreg_csr = 32;	/* the control word's slot in sc_fpregs */

[[noreturn]] static void longjmp_botch()
{
	longjmperror();
	abort();
}

static void restore_integer(const struct sigcontext *sc, int value, mcontext_t *mc)
{
	mc->__gregs[reg_v0] = (uint32_t)value;
	for (unsigned r = reg_s0; r <= reg_s7; r++)
		mc->__gregs[r] = (uint32_t)sc->sc_regs[r];
	mc->__gregs[reg_sp] = (uint32_t)sc->sc_regs[reg_sp];
	mc->__gregs[reg_s8] = (uint32_t)sc->sc_regs[reg_s8];
	mc->__gregs[reg_ra] = (uint32_t)sc->sc_regs[reg_ra];
	mc->__gregs[_REG_EPC] = (uint32_t)sc->sc_pc;
}

static void restore_float(const struct sigcontext *sc, mcontext_t *mc)
{
	for (unsigned r = fpreg_first_saved; r < 32; r++)
		mc->__fpregs[r] = (uint32_t)sc->sc_fpregs[r];
	mc->__fp_csr = (uint32_t)sc->sc_fpregs[fpreg_csr];
}

void __longjmp14(struct sigcontext *sc, int value)
{
	if (sc->sc_regs[reg_sp] == 0 || (uint32_t)sc->sc_regs[0] != sigcontext_magic)
		longjmp_botch();

	if (value == 0)
		value = 1;

	ucontext_t uc = {};
	uc.uc_flags = _UC_CPU | (sc->sc_onstack ? _UC_SETSTACK : _UC_CLRSTACK);
	uc.uc_link = 0;

	__sigprocmask14(sig_setmask, &sc->sc_mask, nullptr);

	restore_integer(sc, value, &uc.uc_mcontext);
	if (sc->sc_fpused) {
		restore_float(sc, &uc.uc_mcontext);
		uc.uc_flags |= _UC_FPU;
	}

	setcontext(&uc);
	longjmp_botch();
}

LIBC_END
