// The tracer's view of a stopped LWP: its trap-frame registers, its floating-point state
// (taken from the unit first when the LWP still owns it) and the single-step breakpoint.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/reg.h"
#include "machine/switch.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

static_assert(MIPS_REG_WORDS == FRAME_PC + 1, "the register block ends at the pc");

namespace {
struct pcb *
pcb_of(struct lwp *l)
{
	return reinterpret_cast<struct pcb *>(l->l_addr);
}

bool
owns_fpu(struct lwp *l)
{
	return (l->l_md.md_flags & MDLWP_FPUSED) && fpcurlwp == l;
}

constexpr vaddr_t PAGE = 4096;
} // namespace

int
process_read_regs(struct lwp *l, struct reg *regs)
{
	memcpy(regs->r_regs, l->l_md.md_regs->f_regs, sizeof regs->r_regs);
	return 0;
}

int
process_write_regs(struct lwp *l, const struct reg *regs)
{
	uint32_t *f = l->l_md.md_regs->f_regs;
	// The status register decides the mode the LWP returns in: never the tracer's.
	const uint32_t sr = f[FRAME_SR];
	memcpy(f, regs->r_regs, sizeof regs->r_regs);
	f[FRAME_SR] = sr;
	return 0;
}

int
process_read_fpregs(struct lwp *l, struct fpreg *regs)
{
	if (owns_fpu(l))
		savefpregs(l);
	struct pcb *pcb = pcb_of(l);
	memcpy(regs->r_regs, pcb->pcb_fpregs, sizeof pcb->pcb_fpregs);
	regs->r_regs[32] = pcb->pcb_fpcsr;
	return 0;
}

int
process_write_fpregs(struct lwp *l, const struct fpreg *regs)
{
	// The unit's copy would overwrite the new values; the next FP instruction loads them.
	if (owns_fpu(l)) {
		fpcurlwp = nullptr;
		l->l_md.md_regs->f_regs[FRAME_SR] &= ~MIPS_SR_COP_1_BIT;
	}
	struct pcb *pcb = pcb_of(l);
	memcpy(pcb->pcb_fpregs, regs->r_regs, sizeof pcb->pcb_fpregs);
	pcb->pcb_fpcsr = regs->r_regs[32];
	return 0;
}

int
process_sstep(struct lwp *l, int sstep)
{
	if (sstep)
		(void)mips_singlestep(l);
	return 0;
}

int
process_set_pc(struct lwp *l, uint32_t addr)
{
	l->l_md.md_regs->f_regs[FRAME_PC] = addr;
	return 0;
}

int
mips_singlestep(struct lwp *l)
{
	struct frame *f = l->l_md.md_regs;
	struct proc *p = l->l_proc;
	if (l->l_md.md_ss_addr != 0) {
		printf("SS %s (%d): breakpoint already set at %lx\n", p->p_comm, (int)p->p_pid,
		    (unsigned long)l->l_md.md_ss_addr);
		return EFAULT;
	}
	const uint32_t pc = f->f_regs[FRAME_PC];
	uint32_t va;
	if ((uint32_t)fuiword((const void *)(uintptr_t)pc) != 0)
		va = MachEmulateBranch(f, pc, pcb_of(l)->pcb_fpcsr, 1);
	else
		va = pc + 4;
	// A breakpoint inside a restartable sequence would restart it for ever.
	if (!list_empty(&p->p_raslist))
		while (ras_lookup(p, (void *)(uintptr_t)va) != (void *)-1)
			va += 4;
	l->l_md.md_ss_addr = va;
	l->l_md.md_ss_instr = (uint32_t)fuiword((const void *)(uintptr_t)va);
	if (suiword((void *)(uintptr_t)va, (long)MIPS_SSTEP_BREAK) != 0) {
		// Read-only text: open the page for the store, then close it again.
		struct vm_map *map = mips_lwp_map(l);
		const vaddr_t sva = va & ~(PAGE - 1);
		const vaddr_t eva = ((vaddr_t)va + 3 + PAGE - 1) & ~(PAGE - 1);
		if (map != nullptr && uvm_map_protect(map, sva, eva, VM_PROT_ALL, 0) == 0) {
			(void)suiword((void *)(uintptr_t)va, (long)MIPS_SSTEP_BREAK);
			(void)uvm_map_protect(map, sva, eva, VM_PROT_READ | VM_PROT_EXECUTE, 0);
		}
	}
	return 0;
}

KERNEL_END
