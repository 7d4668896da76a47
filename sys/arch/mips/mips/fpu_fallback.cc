// Stand-ins for the floating-point unit's services until it is handed out and its
// instructions are emulated. Each is weak and replaced by the real one.
#include "kern/systm.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "machine/frame.h"
#include "machine/switch.h"
#include "machine/trap.h"

KERNEL_BEGIN

// Until the floating-point unit is handed out no LWP runs with CU1 set, so no FP trap
// arrives; the first FP instruction's hand-off stops here.
__weak void loadfpregs(struct lwp *) { panic("loadfpregs: no floating-point support in this kernel"); }
__weak void MachFPTrap(uint32_t, uint32_t, uint32_t pc, struct frame *)
{
	panic("MachFPTrap: no floating-point support in this kernel (pc 0x%x)", pc);
}

// Until FP instructions are emulated: one the CPU refused is an illegal instruction.
__weak void MachEmulateFP(uint32_t insn, struct frame *f, uint32_t cause)
{
	f->f_regs[FRAME_CAUSE] = (cause & ~0xffu) | (T_RES_INST << 2);
	mips_trapsignal(curlwp, SIGILL, ILL_ILLOPC, f->f_regs[FRAME_PC], (int)insn);
}

KERNEL_END
