// The C half of the context switch and the machine state of new LWPs.
#include "kern/systm.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/sched.h"
#include "machine/asm.h"
#include "machine/cpu.h"
#include "machine/frame.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "machine/switch.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

#ifndef VORLIX_HOST
static_assert(__builtin_offsetof(struct lwp, l_addr) == LWP_ADDR_OFFSET, "switch offsets");
static_assert(__builtin_offsetof(struct lwp, l_md.md_regs) == LWP_MD_REGS_OFFSET, "switch offsets");
static_assert(__builtin_offsetof(struct lwp, l_md.md_upte) == LWP_MD_UPTE_OFFSET, "switch offsets");
#endif

namespace {

inline struct pcb *
lwp_pcb(struct lwp *l)
{
	return reinterpret_cast<struct pcb *>(l->l_addr);
}

inline struct frame *
lwp_top_frame(struct lwp *l)
{
	return reinterpret_cast<struct frame *>(l->l_addr + MIPS_UAREA_SIZE - MIPS_FRAME_SIZE);
}

// The switch context of a new LWP: all interrupts on, the trampoline calls func(arg).
void
set_start_context(struct lwp *l, void (*func)(void *), void *arg)
{
	struct mips_label *ctx = &lwp_pcb(l)->pcb_context;
	ctx->val[MIPS_LABEL_SR] |= 0xff01;
	ctx->val[MIPS_LABEL_S0] = (uint32_t)(uintptr_t)func;
	ctx->val[MIPS_LABEL_S0 + 1] = (uint32_t)(uintptr_t)arg;
	ctx->val[MIPS_LABEL_SP] = (uint32_t)(uintptr_t)l->l_md.md_regs;
	ctx->val[MIPS_LABEL_RA] = (uint32_t)(uintptr_t)mips_locoresw.lsw_lwp_trampoline;
}

}  // namespace

KERNEL_ASMLINKAGE struct pcb *
mips_switch_take(struct lwp *l)
{
	l->l_stat = LSONPROC;
	curlwp = l;
	return lwp_pcb(l);
}

KERNEL_ASMLINKAGE struct pcb *
mips_switch_pick(void)
{
	const uint32_t whichqs = sched_whichqs;
	if (whichqs == 0)
		panic("cpu_switch");	// the idle loop returns only with a queue non-empty
	const int q = __builtin_ctz(whichqs);
	struct lwp *head = runque_head(q);
	struct lwp *l = head->l_forw;
	if (l == head)
		panic("cpu_switch");
	head->l_forw = l->l_forw;
	l->l_forw->l_back = head;
	if (head->l_forw == head)
		sched_whichqs = sched_whichqs & ~(1u << q);
	l->l_back = nullptr;
	return mips_switch_take(l);
}

KERNEL_ASMLINKAGE void
mips_switch_enter(struct lwp *l, int check_ras)
{
	pmap_activate(l);
	struct proc *p = l->l_proc;
	if (check_ras && p != nullptr && !list_empty(&p->p_raslist) && l->l_md.md_regs != nullptr) {
		uint32_t &pc = l->l_md.md_regs->f_regs[FRAME_PC];
		void *start = ras_lookup(p, (void *)(uintptr_t)pc);
		if (start != (void *)-1)
			pc = (uint32_t)(uintptr_t)start;
	}
}

KERNEL_ASMLINKAGE void
mips_idle_zero_page(void)
{
	if (uvm.idle_zero)
		uvm_pageidlezero();
}

void
cpu_exit(struct lwp *l)
{
	(void)splhigh();
	switch_exit(l, lwp_exit2);
}

void
cpu_lwp_fork(struct lwp *l1, struct lwp *l2, void *stack, size_t stacksize,
    void (*func)(void *), void *arg)
{
	if (l1 != curlwp && l1 != &lwp0)
		panic("cpu_lwp_fork: curlwp");
	if ((l1->l_md.md_flags & MDLWP_FPUSED) && fpcurlwp == l1)
		savefpregs(l1);

	*lwp_pcb(l2) = *lwp_pcb(l1);
	struct frame *f = lwp_top_frame(l2);
	if (l1->l_md.md_regs != nullptr)
		*f = *l1->l_md.md_regs;
	if (stack != nullptr)
		f->f_regs[FRAME_SP] = (uint32_t)(uintptr_t)stack + (uint32_t)stacksize;

	l2->l_md.md_flags = l1->l_md.md_flags & MDLWP_FPUSED;
	l2->l_md.md_regs = f;
	cpu_swapin(l2);
	set_start_context(l2, func, arg);
}

void
cpu_setfunc(struct lwp *l, void (*func)(void *), void *arg)
{
	struct frame *f = lwp_top_frame(l);
	if (l->l_md.md_regs != f)
		__assert("diagnostic ", "sys/arch/mips/mips/vm_machdep", 190, "l->l_md.md_regs == f");
	set_start_context(l, func, arg);
}

void
cpu_swapin(struct lwp *l)
{
	// A u-area in KSEG0 needs no mapping; one in KSEG2 is wired from its Sysmap pair.
	if (l->l_addr < MIPS_KSEG2_BASE) {
		l->l_md.md_upte[0] = l->l_md.md_upte[1] = 0;
		return;
	}
	const u_int idx = sysmap_index(l->l_addr);
	for (int i = 0; i < 2; i++)
		l->l_md.md_upte[i] = Sysmap[idx + i].pt_entry & ~(MIPS3_PG_G | 0xc0000000u);
}

void
cpu_lwp_free(struct lwp *l, int)
{
	if (fpcurlwp == l)
		fpcurlwp = nullptr;
}

KERNEL_END
