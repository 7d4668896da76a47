// trap from kernel mode on user addresses, through the real user half: the copy routines'
// faults take the same page fault as the user's own (the emulation's hook, the
// activation flags, the stack growth), and an interrupt-time access takes none at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"
#include "user_world.h"

#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/cpuregs.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"

using namespace vx;

namespace vx {
pt_entry_t *Sysmap;
u_int Sysmapsize;
struct pmap_segtab *segbase;
struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
int vm_nphysseg;
struct pcb *curpcb;

void pmap_set_modified(paddr_t) {}
void mips3_TLBUpdate(vaddr_t, uint32_t) {}
uint32_t mips3_cp0_tlb_entryhi_read(void) { return 0; }
int kdb_trap(int, void *) { return 0; }
void fswintrberr(void) {}
}

namespace {

constexpr uint32_t ONFAULT = 0x80123450;
constexpr uint32_t KERNEL_PC = 0x80001000;
constexpr uint32_t KERNEL_SR = 0x0000ff02;	/* kernel mode, interrupts off */
const uint32_t FSW = (uint32_t)(uintptr_t)fswintrberr;

struct KernelUserFault : ::testing::Test {
	uw::World w;
	pt_entry_t ptp[NPTEPG] = {};
	struct pmap_segtab segtab = {};
	struct kernel_trap_regs regs = {};

	void SetUp() override { reset(); }
	void reset()
	{
		w.reset();
		segtab = {};
		for (pt_entry_t &e : ptp)
			e.pt_entry = 0;
		segtab.seg_tab[pmap_segtab_index(0x10000000)] = ptp;
		segtab.seg_tab[pmap_segtab_index(uw::STACK_LIMIT)] = ptp;
		segbase = &segtab;
		curpcb = &w.pcb;
		regs = {};
		regs.epc = KERNEL_PC;
	}
	// trap in kernel mode with the handler word armed as given.
	void run(int code, uint32_t va, uint32_t onfault)
	{
		w.pcb.pcb_onfault = onfault;
		trap(KERNEL_SR, (uint32_t)code << 2, va, KERNEL_PC, &regs);
	}
};

TEST_F(KernelUserFault, CopyFaultsTakeTheUserPageFault)
{
	// {code, address, fault result, emulation hook, activations}
	//   -> {calls, resumed at the recovery}
	struct Row {
		int code; uint32_t va; int result; bool hook; bool sa;
		std::vector<std::string> calls; bool recovered;
	};
	const Row rows[] = {
		/* copyout into a stack page not grown yet: the recorded size grows */
		{ 3, 0x7f800010, 0, false, false, { "fault 0x7f800000 2", "grow 0x7f800000" }, false },
		{ 2, 0x7f000004, 0, false, false, { "fault 0x7f000000 1", "grow 0x7f000000" }, false },
		/* a protection failure there recovers like any other failure, without growing */
		{ 3, 0x7f800010, EACCES, false, false, { "fault 0x7f800000 2" }, true },
		/* below the stack region nothing grows */
		{ 2, 0x10000010, 0, false, false, { "fault 0x10000000 1" }, false },
		{ 2, 0x10000010, EFAULT, false, false, { "fault 0x10000000 1" }, true },
		/* the emulation's fault hook replaces uvm_fault */
		{ 3, 0x10002008, 0, true, false, { "e_fault 0x10002000 2" }, false },
		{ 3, 0x10002008, EFAULT, true, false, { "e_fault 0x10002000 2" }, true },
		/* under activations the fault address is recorded and the LWP marked meanwhile */
		{ 2, 0x10003008, 0, false, true, { "sa fault 0x10003008", "fault 0x10003000 1 sa" }, false },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "code " << r.code << " va " << uw::hex(r.va)
		    << " result " << r.result << " hook " << r.hook << " sa " << r.sa);
		reset();
		uw::fault_result = r.result;
		if (r.hook)
			w.emul.e_fault = [](struct proc *, vaddr_t va, int, int access) {
				uw::calls.push_back("e_fault " + uw::hex((uint32_t)va) + " " +
				    std::to_string(access));
				return uw::fault_result;
			};
		if (r.sa)
			w.lwp.l_flag = L_SA;
		run(r.code, r.va, ONFAULT);
		EXPECT_EQ(uw::calls, r.calls);
		EXPECT_EQ(regs.epc, r.recovered ? ONFAULT : KERNEL_PC);
		EXPECT_EQ(w.lwp.l_flag, r.sa ? L_SA : 0);	/* the in-fault mark is cleared */
		EXPECT_TRUE(uw::signals.empty());		/* kernel mode never posts one */
	}
}

TEST_F(KernelUserFault, CopyOnWriteStoreFromTheKernel)
{
	// A copyout onto a read-only (copy-on-write) page in the stack: a write fault that
	// also counts as stack growth.
	segtab.seg_tab[pmap_segtab_index(0x7f801000)] = ptp;
	ptp[((uint32_t)0x7f801000 >> PGSHIFT) & (NPTEPG - 1)].pt_entry =
	    (0x150u << 6) | MIPS3_PG_V | MIPS3_PG_RO;
	vm_physmem[0].start = 0x100;
	vm_physmem[0].end = 0x200;
	vm_nphysseg = 1;
	run(1, 0x7f801004, ONFAULT);
	EXPECT_EQ(uw::calls, (std::vector<std::string>{ "fault 0x7f801000 2", "grow 0x7f801000" }));
	EXPECT_EQ(regs.epc, KERNEL_PC);
}

TEST_F(KernelUserFault, InterruptTimeAccessNeverFaults)
{
	// fuswintr/suswintr: every kind of fault on a user address resumes at the recovery
	// at once, even where a page fault would succeed.
	vm_physmem[0].start = 0x100;
	vm_physmem[0].end = 0x200;
	vm_nphysseg = 1;
	const uint32_t ro_va = 0x10004000;
	ptp[(ro_va >> PGSHIFT) & (NPTEPG - 1)].pt_entry = (0x150u << 6) | MIPS3_PG_V | MIPS3_PG_RO;
	struct Row { int code; uint32_t va; };
	const Row rows[] = {
		{ 1, ro_va + 2 },		/* a store to a read-only page */
		{ 2, 0x10005000 },		/* a load miss */
		{ 3, 0x7f800000 },		/* a store miss in the stack */
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "code " << r.code << " va " << uw::hex(r.va));
		regs.epc = KERNEL_PC;
		uw::calls.clear();
		uw::fault_result = 0;
		w.emul.e_fault = nullptr;
		run(r.code, r.va, FSW);
		EXPECT_TRUE(uw::calls.empty());
		EXPECT_EQ(regs.epc, FSW);
	}
}

} // namespace
