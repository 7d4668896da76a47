// The handler of every exception the entries do not finish themselves: TLB
// modifications, faults that need the page-fault handler, address and bus errors and
// breakpoints. From kernel mode a fault is resolved, resumed at the recovery address
// the user-memory routines armed, or fatal.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

const char *const trap_type[32] = {
	"external interrupt",
	"TLB modification",
	"TLB miss (load or instr. fetch)",
	"TLB miss (store)",
	"address error (load or I-fetch)",
	"address error (store)",
	"bus error (I-fetch)",
	"bus error (load or store)",
	"system call",
	"breakpoint",
	"reserved instruction",
	"coprocessor unusable",
	"arithmetic overflow",
	"r4k trap/r3k reserved 13",
	"r4k virtual coherency instruction/r3k reserved 14",
	"r4k floating point/ r3k reserved 15",
	"reserved 16",
	"reserved 17",
	"mipsNN cp2 exception",
	"reserved 19",
	"reserved 20",
	"reserved 21",
	"mips64 MDMX",
	"r4k watch",
	"mipsNN machine check",
	"reserved 25",
	"reserved 26",
	"reserved 27",
	"reserved 28",
	"reserved 29",
	"mipsNN cache error",
	"r4000 virtual coherency data",
};

namespace {

constexpr bool kernel_address(vaddr_t va) { return (uint32_t)va >= 0x80000000u; }

bool managed(paddr_t pa)
{
	const uint32_t frame = (uint32_t)(pa >> PGSHIFT);
	int lo = 0, hi = vm_nphysseg - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		if (frame < vm_physmem[mid].start)
			hi = mid - 1;
		else if (frame >= vm_physmem[mid].end)
			lo = mid + 1;
		else
			return true;
	}
	return false;
}

[[noreturn]] void fatal(int type, uint32_t status, uint32_t cause, vaddr_t vaddr, vaddr_t pc,
    void *frame)
{
	(void)splhigh();
	const int code = type & ~T_USER;
	printf("trap: %s in %s mode\n", trap_type[code], (type & T_USER) ? "user" : "kernel");
	printf("status=0x%x, cause=0x%x, epc=0x%x, vaddr=0x%x\n", status, cause, (uint32_t)pc,
	    (uint32_t)vaddr);
	if (curlwp != nullptr) {
		struct proc *p = curlwp->l_proc;
		const struct frame *uf = curlwp->l_md.md_regs;
		printf("pid=%d cmd=%s usp=0x%x ", p ? (int)p->p_pid : -1, p ? p->p_comm : "",
		    uf ? uf->f_regs[FRAME_SP] : 0);
	} else
		printf("curlwp == NULL ");
	int here;
	printf("ksp=0x%x\n", (uint32_t)(uintptr_t)&here);
	(void)kdb_trap(type, frame);
	// No debugger fixed the trap: the system must not go on as if it had been handled.
	panic("trap: %s in %s mode", trap_type[code], (type & T_USER) ? "user" : "kernel");
}

// Resume at the recovery address armed by the user-memory routine, if there is one.
bool recover(struct kernel_trap_regs *regs)
{
	if (curpcb == nullptr || curpcb->pcb_onfault == 0)
		return false;
	regs->epc = curpcb->pcb_onfault;
	return true;
}

/*
 * A write to a page whose TLB entry is not dirty: mark the PTE and the TLB entry
 * dirty and the page modified. Returns false for a read-only page (a real write fault).
 */
bool tlbmod(pt_entry_t *pte, vaddr_t va, uint32_t va_asid, const char *invalid_pte,
    const char *unmanaged_fmt, const char *unmanaged)
{
	uint32_t entry = pte->pt_entry;
	if (!(entry & MIPS3_PG_V) || (entry & MIPS3_PG_D))
		panic("%s", invalid_pte);
	if (entry & MIPS3_PG_RO)
		return false;
	entry |= MIPS3_PG_D;
	pte->pt_entry = entry;
	mips3_TLBUpdate(va_asid, entry);
	const paddr_t pa = (paddr_t)(entry & MIPS3_PG_FRAME) << 6;
	if (!managed(pa)) {
		printf(unmanaged_fmt, (uint32_t)va, (unsigned long long)pa);
		panic("%s", unmanaged);
	}
	pmap_set_modified(pa);
	return true;
}

// The user page-table entry of va in the current address space, or null.
pt_entry_t *user_pte(vaddr_t va)
{
	if (segbase == nullptr)
		return nullptr;
	pt_entry_t *ptp = segbase->seg_tab[pmap_segtab_index(va)];
	if (ptp == nullptr)
		return nullptr;
	return &ptp[((uint32_t)va >> PGSHIFT) & (NPTEPG - 1)];
}

// A fault on a user address from kernel mode: the current LWP's page fault, then recovery.
// An interrupt-time access must not sleep, so under fswintrberr no fault is ever tried.
void kernel_user_fault(int type, uint32_t status, uint32_t cause, vaddr_t vaddr, vaddr_t pc,
    struct kernel_trap_regs *regs, int access)
{
	if (curpcb != nullptr && curpcb->pcb_onfault == (uint32_t)(uintptr_t)fswintrberr) {
		regs->epc = curpcb->pcb_onfault;
		return;
	}
	int rv = EFAULT;
	if (curlwp != nullptr && curlwp->l_proc != nullptr)
		rv = user_page_fault(curlwp, vaddr, access);
	if (rv == 0)
		return;
	if (!recover(regs))
		fatal(type, status, cause, vaddr, pc, regs);
}

} // namespace

void
locore_panic(const char *fmt, uint32_t a, uint32_t b, uint32_t c)
{
	panic(fmt, (void *)(uintptr_t)a, (void *)(uintptr_t)b, (void *)(uintptr_t)c);
}

void
trap(uint32_t status, uint32_t cause, vaddr_t vaddr, vaddr_t pc, struct kernel_trap_regs *regs)
{
	uvmexp.traps++;
	int type = (int)((cause & MIPS_CR_EXC_CODE) >> 2);
	if (status & MIPS_SR_KSU_USER)
		type |= T_USER;
	if ((status & MIPS_SR_INT_IE) && type != T_BREAK)
		(void)_splset((int)((status & 0xfc00) | MIPS_SR_INT_IE));

	switch (type) {
	case T_TLB_MOD:
		if (kernel_address(vaddr)) {
			if (kdb_watch_trap(vaddr, regs))
				return;
			u_int idx = sysmap_index(vaddr);
			if (tlbmod(&Sysmap[idx], vaddr, (uint32_t)trunc_page(vaddr),
			    "ktlbmod: invalid pte", "ktlbmod: va %x pa %llx\n", "ktlbmod: unmanaged page"))
				return;
			if (uvm_fault(kernel_map, trunc_page(vaddr), VM_FAULT_INVALID, VM_PROT_WRITE) == 0)
				return;
			if (!recover(regs))
				fatal(type, status, cause, vaddr, pc, regs);
			return;
		}
		[[fallthrough]];
	case T_TLB_MOD + T_USER: {
		pt_entry_t *pte = user_pte(vaddr);
		if (pte == nullptr)
			panic("utlbmod: invalid segmap");
		const uint32_t asid = mips3_cp0_tlb_entryhi_read() & 0xff;
		if (tlbmod(pte, vaddr, (uint32_t)trunc_page(vaddr) | asid,
		    "utlbmod: invalid pte", "utlbmod: va %x pa %llx\n", "utlbmod: unmanaged page")) {
			if (type & T_USER)
				userret(curlwp);
			return;
		}
		if (type & T_USER) {	// a write fault on the process's map
			trap_user(type, status, cause, vaddr, pc);
			return;
		}
		kernel_user_fault(type, status, cause, vaddr, pc, regs, VM_PROT_WRITE);
		return;
	}
	case T_TLB_LD_MISS:
	case T_TLB_ST_MISS: {
		const int access = type == T_TLB_LD_MISS ? VM_PROT_READ : VM_PROT_WRITE;
		if (kernel_address(vaddr)) {
			if (uvm_fault(kernel_map, trunc_page(vaddr), VM_FAULT_INVALID, access) == 0)
				return;
			if (!recover(regs))
				fatal(type, status, cause, vaddr, pc, regs);
			return;
		}
		if (curpcb == nullptr || curpcb->pcb_onfault == 0)
			fatal(type, status, cause, vaddr, pc, regs);
		kernel_user_fault(type, status, cause, vaddr, pc, regs, access);
		return;
	}
	case T_ADDR_ERR_LD:
	case T_ADDR_ERR_ST:
	case T_BUS_ERR_LD_ST:
		if (!recover(regs))
			fatal(type, status, cause, vaddr, pc, regs);
		return;
	case T_BREAK:
		(void)kdb_trap(type, regs);
		return;
	case T_TLB_LD_MISS + T_USER:
	case T_TLB_ST_MISS + T_USER:
	case T_ADDR_ERR_LD + T_USER:
	case T_ADDR_ERR_ST + T_USER:
	case T_BUS_ERR_IFETCH + T_USER:
	case T_BUS_ERR_LD_ST + T_USER:
	case T_BREAK + T_USER:
	case T_RES_INST + T_USER:
	case T_COP_UNUSABLE + T_USER:
	case T_OVFLOW + T_USER:
	case T_TRAP + T_USER:
	case T_FPE + T_USER:
		trap_user(type, status, cause, vaddr, pc);
		return;
	default:
		fatal(type, status, cause, vaddr, pc,
		    (type & T_USER) && curlwp ? (void *)curlwp->l_md.md_regs : (void *)regs);
	}
}

KERNEL_END
