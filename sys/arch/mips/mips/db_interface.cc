// The MIPS way into the debugger: the stopped context copied into ddb_regs and back,
// the console polled while the debugger owns it.
#include "ddb/db_machdep.h"
#include "ddb/db_run.h"
#include "dev/cons.h"
#include "kern/lwp.h"
#include "kern/prf_services.h"
#include "kern/systm.h"
#include "machine/frame.h"
#include "machine/intr.h"
#include "machine/trap.h"
#include "kern/param.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"

KERNEL_BEGIN

namespace {

// Slots of ddb_regs the 22 words of a kernel trap frame fill, in frame order.
constexpr int ktf_slot[22] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 31,
			      32, 33, 34, 37};
// And those kdbaux fills: s0-s7, sp, s8, gp.
constexpr int aux_slot[KDBAUX_NWORDS] = {16, 17, 18, 19, 20, 21, 22, 23, 29, 30, 28};

void
fill_from_kernel_frame(const uint32_t *kf)
{
	memset(ddb_regs, 0, sizeof ddb_regs);
	for (int i = 0; i < 22; i++)
		ddb_regs[ktf_slot[i]] = kf[i];
	for (int i = 0; i < KDBAUX_NWORDS; i++)
		ddb_regs[aux_slot[i]] = kdbaux[i];
}

} // namespace

int
kdb_trap(int type, void *frame)
{
	bool user = (type & T_USER) != 0;
	struct frame *uf = (user && curlwp != nullptr) ? curlwp->l_md.md_regs : nullptr;
	uint32_t *kf = static_cast<uint32_t *>(frame);

	if (uf != nullptr) {
		memcpy(ddb_regs, uf->f_regs, sizeof uf->f_regs);
	} else if (kf != nullptr) {
		fill_from_kernel_frame(kf);
	}

	// Nothing else runs while the debugger owns the machine.
	int s = splhigh();
	db_active++;
	cnpollc(1);
	db_trap(type & ~T_USER, 0);
	cnpollc(0);
	db_active--;
	splx(s);

	// The exception return reloads only the frame: changes to s0-s7, sp, s8 and gp of a
	// kernel stop are lost.
	if (uf != nullptr) {
		memcpy(uf->f_regs, ddb_regs, sizeof uf->f_regs);
	} else if (kf != nullptr) {
		for (int i = 0; i < 22; i++)
			kf[i] = ddb_regs[ktf_slot[i]];
		for (int i = 0; i < KDBAUX_NWORDS; i++)
			kdbaux[i] = ddb_regs[aux_slot[i]];
	}
	return 1;
}

/*
 * A write to a page a watchpoint protects. The page is made writable again (as the
 * ordinary fault path would); a write inside a watched range stops in the debugger, one
 * elsewhere in the page only takes an invisible step, after which the page is protected
 * again. Returns false when no watchpoint is concerned.
 */
bool
kdb_watch_trap(vaddr_t va, struct kernel_trap_regs *regs)
{
	if (!db_watchpoints_inserted() || !db_find_watchpoint_page(kernel_map, va))
		return false;
	if (uvm_fault(kernel_map, trunc_page(va), VM_FAULT_INVALID, VM_PROT_WRITE) != 0)
		return false;
	if (db_find_watchpoint(kernel_map, va)) {
		db_watch_hit = true;
		(void)kdb_trap(T_TLB_MOD, regs);
		db_watch_hit = false;
		return true;
	}
	fill_from_kernel_frame(reinterpret_cast<const uint32_t *>(regs));
	db_clear_watchpoints();
	if (db_run_mode == STEP_CONTINUE || db_run_mode == STEP_NONE)
		db_run_mode = STEP_INVISIBLE;
	db_set_single_step(ddb_regs);
	return true;
}

KERNEL_END
