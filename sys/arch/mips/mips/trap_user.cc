// The user-mode half of trap: page faults on the process's map, the signals a user
// exception turns into, the single-step breakpoint and the lazy FPU hand-off. Every path
// ends with the user-return sequence.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "machine/asm.h"
#include "machine/cache.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/locore.h"
#include "machine/switch.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

#ifndef VORLIX_HOST
static_assert(__builtin_offsetof(struct lwp, l_proc) == LWP_PROC_OFFSET, "entry offsets");
static_assert(__builtin_offsetof(struct proc, p_md.md_astpending) == PROC_MD_ASTPENDING_OFFSET,
    "entry offsets");
static_assert(__builtin_offsetof(struct proc, p_md.md_syscall) == PROC_MD_SYSCALL_OFFSET,
    "entry offsets");
#endif

struct vm_map *
mips_lwp_map(struct lwp *l)
{
	struct proc *p = l->l_proc;
	if (p == nullptr || p->p_vmspace == nullptr)
		return nullptr;
	return vmspace_map(p->p_vmspace);
}

void
mips_trapsignal(struct lwp *l, int signo, int code, uint32_t addr, int trapno)
{
	struct ksiginfo ksi = {};
	ksi.ksi_flags = KSI_TRAP;
	ksi.ksi_info.ksi_signo = signo;
	ksi.ksi_info.ksi_code = code;
	ksi.ksi_info.ksi_reason.fault.addr = addr;
	ksi.ksi_info.ksi_reason.fault.trap = trapno;
	(*l->l_proc->p_emul->e_trapsignal)(l, &ksi);
}

int
user_page_fault(struct lwp *l, vaddr_t vaddr, int access)
{
	struct proc *p = l->l_proc;
	const vaddr_t page = trunc_page(vaddr);
	if (l->l_flag & L_SA) {
		sa_set_faultaddr(l, vaddr);
		l->l_flag |= L_SA_PAGEFAULT;
	}
	int rv;
	if (p->p_emul->e_fault != nullptr)
		rv = (*p->p_emul->e_fault)(p, page, VM_FAULT_INVALID, access);
	else {
		struct vm_map *map = mips_lwp_map(l);
		rv = map != nullptr ? uvm_fault(map, page, VM_FAULT_INVALID, access) : EFAULT;
	}
	if (p->p_vmspace != nullptr && page >= vmspace_stack_limit(p->p_vmspace)) {
		if (rv == 0)
			(void)uvm_grow(p, page);
		else if (rv == EACCES)
			rv = EFAULT;	// a protection failure in the stack is not an object error
	}
	l->l_flag &= ~L_SA_PAGEFAULT;
	return rv;
}

namespace {

struct Signal {
	int signo;
	int code;
	uint32_t addr;
};

Signal
fault_signal(struct proc *p, int rv, vaddr_t vaddr)
{
	if (rv == ENOMEM) {
		const struct ucred *cr = p->p_cred ? p->p_cred->pc_ucred : nullptr;
		printf("UVM: pid %d (%s), uid %d killed: out of swap\n", (int)p->p_pid, p->p_comm,
		    cr ? (int)cr->cr_uid : -1);
		return { SIGKILL, 0, (uint32_t)vaddr };
	}
	if (rv == EACCES)
		return { SIGBUS, BUS_OBJERR, (uint32_t)vaddr };
	return { SIGSEGV, SEGV_MAPERR, (uint32_t)vaddr };
}

// A break at pc: the planted single-step breakpoint is taken back out of the text.
Signal
user_breakpoint(struct lwp *l, uint32_t cause, vaddr_t pc)
{
	const uint32_t va = (uint32_t)pc + ((cause & MIPS_CR_BR_DELAY) ? 4 : 0);
	const uint32_t insn = (uint32_t)fuiword((const void *)(uintptr_t)va);
	struct mdlwp *md = &l->l_md;
	if (va != md->md_ss_addr || insn != MIPS_SSTEP_BREAK)
		return { SIGTRAP, TRAP_TRACE, va };

	bool unrestored = false;
	if (suiword((void *)(uintptr_t)va, (long)md->md_ss_instr) != 0) {
		// Read-only text: open the page for the store, then close it again.
		struct vm_map *map = mips_lwp_map(l);
		const vaddr_t sva = trunc_page(va);
		const vaddr_t eva = round_page((vaddr_t)va + 3);
		if (map != nullptr && uvm_map_protect(map, sva, eva, VM_PROT_ALL, 0) == 0) {
			unrestored = suiword((void *)(uintptr_t)va, (long)md->md_ss_instr) != 0;
			(void)uvm_map_protect(map, sva, eva, VM_PROT_READ | VM_PROT_EXECUTE, 0);
		}
	}
	mips_icache_sync_all();
	mips_dcache_wbinv_all();
	if (unrestored)
		printf("Warning: can't restore instruction at 0x%lx: 0x%x\n",
		    (unsigned long)md->md_ss_addr, md->md_ss_instr);
	md->md_ss_addr = 0;
	return { SIGTRAP, TRAP_BRKPT, va };
}

// The first FPU instruction since another LWP had the unit: hand it over.
void
fpu_handoff(struct lwp *l, struct frame *f)
{
	if (fpcurlwp != nullptr)
		savefpregs(fpcurlwp);
	loadfpregs(l);
	f->f_regs[FRAME_SR] |= MIPS_SR_COP_1_BIT;
	l->l_md.md_flags |= MDLWP_FPUSED;
	fpcurlwp = l;
}

} // namespace

void
trap_user(int type, uint32_t status, uint32_t cause, vaddr_t vaddr, vaddr_t pc)
{
	struct lwp *l = curlwp;
	struct frame *f = l->l_md.md_regs;
	Signal sig;

	switch (type) {
	case T_TLB_MOD + T_USER:	// a store to a read-only (copy-on-write) page
	case T_TLB_LD_MISS + T_USER:
	case T_TLB_ST_MISS + T_USER: {
		const int access = type == T_TLB_LD_MISS + T_USER ? VM_PROT_READ : VM_PROT_WRITE;
		const int rv = user_page_fault(l, vaddr, access);
		if (rv == 0) {
			userret(l);
			return;
		}
		sig = fault_signal(l->l_proc, rv, vaddr);
		break;
	}
	case T_ADDR_ERR_LD + T_USER:
	case T_ADDR_ERR_ST + T_USER:
	case T_BUS_ERR_IFETCH + T_USER:
	case T_BUS_ERR_LD_ST + T_USER:
		sig = { SIGSEGV, SEGV_MAPERR, (uint32_t)vaddr };
		break;
	case T_BREAK + T_USER:
		sig = user_breakpoint(l, cause, pc);
		break;
	case T_COP_UNUSABLE + T_USER:
		// Without a unit there is nothing to hand out: the emulation refuses the word.
		if (((cause & MIPS_CR_COP_ERR) >> 28) == 1 && fpu_id != 0) {
			fpu_handoff(l, f);
			userret(l);
			return;
		}
		[[fallthrough]];
	case T_RES_INST + T_USER:
		MachEmulateInst(status, cause, (uint32_t)pc, f);
		userret(l);
		return;
	case T_OVFLOW + T_USER:
	case T_TRAP + T_USER:
		sig = { SIGFPE, FPE_INTOVF, f->f_regs[FRAME_PC] };
		break;
	case T_FPE + T_USER:
		MachFPTrap(status, cause, (uint32_t)pc, f);
		userret(l);
		return;
	default:
		// Only trap's user types come here; a kernel one can never post a signal.
		panic("trapsignal");
	}
	f->f_regs[FRAME_BADVADDR] = (uint32_t)vaddr;
	f->f_regs[FRAME_CAUSE] = cause;
	mips_trapsignal(l, sig.signo, sig.code, sig.addr, type & ~T_USER);
	userret(l);
}

KERNEL_END
