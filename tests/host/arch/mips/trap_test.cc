// trap's kernel paths over the CP0 stand-in: recovery, kernel and user TLB faults, TLB
// modification on Sysmap and on a segment table, the breakpoint and the fatal path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"

using namespace vx;

namespace {
// Runs trap against recording fakes: the VM, pmap, debugger and user-half services log what they
// are given in globals, and the fault services return a scripted result. The fixture wires its own
// small page tables, pcb and LWP into the kernel's globals, and run calls trap and turns a panic
// into its text. Tests then compare the logs, the PTEs and regs.epc, which tells a return to the
// faulting instruction from a resume at the handler word. Table tests call SetUp again per row to
// empty the logs.
struct FaultCall { vm_map *map; vaddr_t va; int access; };
std::vector<FaultCall> g_faults;
int g_fault_result;
std::vector<paddr_t> g_modified;
std::vector<std::pair<uint32_t, uint32_t>> g_tlb_updates;
std::vector<int> g_kdb;
std::vector<int> g_user_traps;
int g_userrets;
// Just the address matters: cast to a map pointer, it lets a test tell a fault on the user map
// from one on kernel_map.
int g_user_map_tag;
bool g_have_map;
}

namespace vx {
struct uvmexp uvmexp;
pt_entry_t *Sysmap;
u_int Sysmapsize;
struct pmap_segtab *segbase;
struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
int vm_nphysseg;
struct pcb *curpcb;

int uvm_fault(struct vm_map *map, vaddr_t va, int, int access)
{
	g_faults.push_back({map, va, access});
	return g_fault_result;
}
void pmap_set_modified(paddr_t pa) { g_modified.push_back(pa); }
void mips3_TLBUpdate(vaddr_t va_asid, uint32_t pte) { g_tlb_updates.push_back({(uint32_t)va_asid, pte}); }
uint32_t mips3_cp0_tlb_entryhi_read(void) { return 0x00401005; }	/* ASID 5 */
int kdb_trap(int type, void *) { g_kdb.push_back(type); return 0; }
// The page fault of trap_user.cc, as the user map sees it: the rounded page.
int user_page_fault(struct lwp *l, vaddr_t va, int access)
{
	EXPECT_EQ(l, curlwp);
	if (!g_have_map)
		return EFAULT;
	g_faults.push_back({reinterpret_cast<struct vm_map *>(&g_user_map_tag), trunc_page(va), access});
	return g_fault_result;
}
void trap_user(int type, uint32_t, uint32_t, vaddr_t, vaddr_t) { g_user_traps.push_back(type); }
void userret(struct lwp *) { g_userrets++; }
// Serves as an address, not as code: stored in pcb_onfault it marks an interrupt-time access, and
// trap resumes there by writing regs.epc, so the body is not run.
void fswintrberr(void) {}
}

namespace {

constexpr uint32_t KVA = 0xc0003000;		/* Sysmap slot 3 */
// 0x00401234 >> 22 is segment 1 and (0x00401234 >> 12) & 0x3ff is entry 1, so a lookup goes
// through seg_tab[1] to ptp[1].
constexpr uint32_t UVA = 0x00401234;		/* segment 1, entry 1 */
constexpr uint32_t ONFAULT = 0x80123450;
// The frame number starts at bit 6 of a PTE. Frame 0x150 lies in the 0x100-0x200 segment that
// SetUp declares and has physical address 0x150000; frame 0x900 lies outside it.
constexpr uint32_t FRAME_PTE = (0x150u << 6);	/* managed frame 0x150 */
constexpr uint32_t UNMANAGED_PTE = (0x900u << 6);

uint32_t cause_of(int code) { return (uint32_t)code << 2; }

class TrapTest : public ::testing::Test {
protected:
	pt_entry_t sysmap[8] = {};
	pt_entry_t ptp[NPTEPG] = {};
	struct pmap_segtab segtab = {};
	struct pcb pcb = {};
	struct kernel_trap_regs regs = {};
	struct proc proc = {};
	struct lwp lwp = {};

	// Restores the globals, logs, seg_tab[1] and regs.epc, but not sysmap, ptp or pcb_onfault. A
	// test that calls it again keeps the old PTEs and handler word until it writes new ones.
	void SetUp() override
	{
		vxhost::reset();
		g_faults.clear();
		// Faults fail unless a test sets 0; the read-only PTE cases depend on this to end at the
		// handler word.
		g_fault_result = EFAULT;
		g_modified.clear();
		g_tlb_updates.clear();
		g_kdb.clear();
		g_user_traps.clear();
		g_userrets = 0;
		g_have_map = true;
		uvmexp = {};
		Sysmap = sysmap;
		Sysmapsize = 8;
		segtab.seg_tab[1] = ptp;
		segbase = &segtab;
		vm_physmem[0].start = 0x100;
		vm_physmem[0].end = 0x200;
		vm_nphysseg = 1;
		curpcb = &pcb;
		proc.p_pid = 42;
		lwp.l_proc = &proc;
		curlwp = &lwp;
		regs.epc = 0x80001000;
	}
	// curlwp points into the fixture, which is destroyed after this.
	void TearDown() override { curlwp = nullptr; }

	// trap from kernel mode with interrupts off; the panic message or "" if none.
	std::string run(int code, uint32_t vaddr, uint32_t status = 0x0000ff02)
	{
		try {
			// The default status 0xff02 has the user-mode bit (0x10) and IE (0x01) clear; 0xff12
			// makes the same call a trap from user mode. The epc passed equals the one SetUp puts
			// in regs, so an unchanged regs.epc means no recovery took place.
			trap(status, cause_of(code), vaddr, 0x80001000, &regs);
		} catch (const vxhost::Panic &p) {
			return p.what();
		}
		return "";
	}
};

TEST_F(TrapTest, KernelFaultsTable)
{
	// {code, address, handler word, current LWP, fault result}
	//   -> {panic text, resumes at the handler, uvm_fault calls, access}
	struct Row {
		int code; uint32_t va; uint32_t onfault; bool lwp; int result;
		const char *panic; bool resumed; size_t faults; int access;
	};
	const uint32_t FSW = (uint32_t)(uintptr_t)fswintrberr;
	// A user address with no handler panics before a fault is tried, and with FSW it resumes at
	// once although the scripted fault would succeed. Without an LWP a user address goes straight
	// to the handler, while a kernel address still gets its uvm_fault call. Address and bus errors
	// call no fault service: the handler word alone decides between recovery and panic.
	const Row rows[] = {
		{ 2, KVA, 0, true, 0, "", false, 1, VM_PROT_READ },
		{ 3, KVA, ONFAULT, true, EFAULT, "", true, 1, VM_PROT_WRITE },
		{ 3, KVA, 0, true, EFAULT, "trap: TLB miss (store) in kernel mode", false, 1, VM_PROT_WRITE },
		{ 2, UVA, 0, true, 0, "trap: TLB miss (load or instr. fetch) in kernel mode", false, 0, 0 },
		{ 2, UVA, FSW, true, 0, "", true, 0, 0 },
		{ 3, UVA, FSW, true, 0, "", true, 0, 0 },
		{ 2, UVA, ONFAULT, true, 0, "", false, 1, VM_PROT_READ },
		{ 3, UVA, ONFAULT, true, EFAULT, "", true, 1, VM_PROT_WRITE },
		{ 2, UVA, ONFAULT, false, 0, "", true, 0, 0 },	/* idle: no LWP, word armed */
		{ 2, KVA, ONFAULT, false, EFAULT, "", true, 1, VM_PROT_READ },
		{ 4, 0x80000001, ONFAULT, true, 0, "", true, 0, 0 },
		{ 5, 0x80000002, ONFAULT, false, 0, "", true, 0, 0 },
		{ 7, 0xbe000000, ONFAULT, true, 0, "", true, 0, 0 },
		{ 7, 0xbe000000, 0, true, 0, "trap: bus error (load or store) in kernel mode", false, 0, 0 },
		{ 4, 0x80000001, 0, false, 0, "trap: address error (load or I-fetch) in kernel mode", false, 0, 0 },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "code " << r.code << " va " << std::hex << r.va
		    << " onfault " << r.onfault << " lwp " << r.lwp);
		SetUp();
		pcb.pcb_onfault = r.onfault;
		// Must follow SetUp, which sets curlwp to the fixture's LWP.
		curlwp = r.lwp ? &lwp : nullptr;
		g_fault_result = r.result;
		EXPECT_EQ(run(r.code, r.va), r.panic);
		EXPECT_EQ(regs.epc, r.resumed ? r.onfault : 0x80001000u);
		ASSERT_EQ(g_faults.size(), r.faults);
		if (r.faults) {
			// For kernel addresses this checks trap's own rounding, as the fake uvm_fault logs
			// what it is passed; for user addresses the fake user_page_fault rounds.
			EXPECT_EQ(g_faults[0].va, r.va & ~0xfffu);
			EXPECT_EQ(g_faults[0].access, r.access);
			EXPECT_EQ(g_faults[0].map, r.va >= 0x80000000 ? kernel_map
			    : reinterpret_cast<vm_map *>(&g_user_map_tag));
		}
	}
}

TEST_F(TrapTest, FatalTypesPrintFourLinesThenPanic)
{
	// The codes left out, 1 to 5, 7 and 9, are those that can recover or go to the breakpoint
	// path.
	std::vector<int> codes = { 0, 6, 8 };
	for (int c = 10; c <= 31; c++)
		codes.push_back(c);
	for (int code : codes) {
		SCOPED_TRACE(code);
		SetUp();
		pcb.pcb_onfault = ONFAULT;	/* recovery is for faults only */
		std::string want = std::string("trap: ") + trap_type[code] + " in kernel mode";
		EXPECT_EQ(run(code, 0x1234), want);
		std::string out = vxhost::console();
		char line2[128];
		::snprintf(line2, sizeof line2, "status=0x%x, cause=0x%x, epc=0x80001000, vaddr=0x1234\n",
		    0xff02u, cause_of(code));
		// rfind from position 0 is a prefix match, so the kernel stack address, which varies
		// between runs, is not compared. The command is empty because p_comm is zeroed.
		EXPECT_EQ(out.rfind(want + "\n" + line2 + "pid=42 cmd= usp=0x0 ksp=0x", 0), 0u) << out;
		EXPECT_EQ(g_kdb, std::vector<int>{code});
		EXPECT_EQ(regs.epc, 0x80001000u);
	}
	SetUp();
	curlwp = nullptr;
	EXPECT_EQ(run(10, 0), "trap: reserved instruction in kernel mode");
	EXPECT_NE(vxhost::console().find("\ncurlwp == NULL ksp=0x"), std::string::npos);
	EXPECT_STREQ(trap_type[31], "r4000 virtual coherency data");
	EXPECT_STREQ(trap_type[15], "r4k floating point/ r3k reserved 15");
}

TEST_F(TrapTest, InterruptsReenabledExceptForBreakpoint)
{
	pcb.pcb_onfault = ONFAULT;
	vxhost::status() = 0;
	run(4, 0x80000001, 0x0000a503);		/* IE and EXL on at the exception */
	// The mask keeps the interrupt lines and IE. Of 0xa503 it would leave 0xa501; the expected
	// 0xa401 lacks 0x0100, a software interrupt line. EXL is outside the mask.
	EXPECT_EQ(vxhost::status() & 0xff01, 0xa401u);	/* software lines stay masked */

	vxhost::status() = 0;
	run(9, 0, 0x0000ff03);
	EXPECT_EQ(vxhost::status() & 0xff01, 0u);
	EXPECT_EQ(g_kdb, std::vector<int>{9});
	EXPECT_EQ(uvmexp.traps, 2);

	vxhost::status() = 0;
	run(4, 0x80000001, 0x0000ff02);		/* IE off: left alone */
	EXPECT_EQ(vxhost::status() & 0xff01, 0u);
}

TEST_F(TrapTest, KernelTlbModification)
{
	// {PTE} -> {panic, PTE after, modified pages, fault calls}
	struct Row { uint32_t pte; const char *panic; bool dirtied; bool faulted; const char *printed; };
	// A modification trap is valid for a PTE with V set and D clear, so a missing V or a D already
	// set panics. RO turns the store into a write fault and leaves the PTE alone. The unmanaged
	// row is both dirtied and a panic: the PTE and TLB are updated before the frame is found to
	// have no managed page.
	const Row rows[] = {
		{ FRAME_PTE | MIPS3_PG_V | MIPS3_PG_G, "", true, false, "" },
		{ FRAME_PTE | MIPS3_PG_G, "ktlbmod: invalid pte", false, false, "" },
		{ FRAME_PTE | MIPS3_PG_V | MIPS3_PG_D, "ktlbmod: invalid pte", false, false, "" },
		{ FRAME_PTE | MIPS3_PG_V | MIPS3_PG_RO, "", false, true, "" },
		{ UNMANAGED_PTE | MIPS3_PG_V, "ktlbmod: unmanaged page", true, false,
		  "ktlbmod: va c0003010 pa 900000\n" },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << std::hex << r.pte);
		SetUp();
		pcb.pcb_onfault = ONFAULT;
		sysmap[3].pt_entry = r.pte;
		// The offset 0x10 shows up in the printed address c0003010 but must be gone from the TLB
		// update, which takes the page address 0xc0003000.
		EXPECT_EQ(run(1, KVA + 0x10), r.panic);
		EXPECT_EQ(sysmap[3].pt_entry, r.dirtied ? (r.pte | MIPS3_PG_D) : r.pte);
		if (r.dirtied) {
			ASSERT_EQ(g_tlb_updates.size(), 1u);
			EXPECT_EQ(g_tlb_updates[0].first, KVA);		/* global: no ASID */
			EXPECT_EQ(g_tlb_updates[0].second, r.pte | MIPS3_PG_D);
		}
		if (r.dirtied && *r.panic == 0) {
			EXPECT_EQ(g_modified, std::vector<paddr_t>{0x150000});
		}
		EXPECT_EQ(g_faults.size(), r.faulted ? 1u : 0u);
		if (r.faulted) {
			EXPECT_EQ(g_faults[0].map, kernel_map);
			EXPECT_EQ(g_faults[0].access, VM_PROT_WRITE);
			EXPECT_EQ(regs.epc, ONFAULT);		/* the fault failed: recovery */
		}
		EXPECT_EQ(vxhost::console(), r.printed);
	}
}

TEST_F(TrapTest, UserTlbModificationFromKernel)
{
	pcb.pcb_onfault = ONFAULT;
	ptp[1].pt_entry = FRAME_PTE | MIPS3_PG_V;
	EXPECT_EQ(run(1, UVA), "");
	EXPECT_EQ(ptp[1].pt_entry, FRAME_PTE | MIPS3_PG_V | MIPS3_PG_D);
	ASSERT_EQ(g_tlb_updates.size(), 1u);
	// This PTE lacks G, so the page address is combined with the current ASID from EntryHi:
	// 0x00401000 | 5.
	EXPECT_EQ(g_tlb_updates[0].first, 0x00401000u | 5);
	EXPECT_EQ(g_modified, std::vector<paddr_t>{0x150000});
	EXPECT_EQ(regs.epc, 0x80001000u);
	EXPECT_EQ(g_userrets, 0);	/* a kernel-mode exception returns to the kernel */

	/* Copy-on-write page: a write fault on the process's map, here failing. */
	SetUp();
	pcb.pcb_onfault = ONFAULT;
	ptp[1].pt_entry = FRAME_PTE | MIPS3_PG_V | MIPS3_PG_RO;
	EXPECT_EQ(run(1, UVA), "");
	ASSERT_EQ(g_faults.size(), 1u);
	EXPECT_EQ(g_faults[0].access, VM_PROT_WRITE);
	EXPECT_EQ(regs.epc, ONFAULT);

	/* The same store from suswintr: resumed at its recovery, no page fault tried. */
	SetUp();
	pcb.pcb_onfault = (uint32_t)(uintptr_t)fswintrberr;
	ptp[1].pt_entry = FRAME_PTE | MIPS3_PG_V | MIPS3_PG_RO;
	g_fault_result = 0;
	EXPECT_EQ(run(1, UVA), "");
	EXPECT_TRUE(g_faults.empty());
	EXPECT_EQ(regs.epc, (uint32_t)(uintptr_t)fswintrberr);
	EXPECT_EQ(ptp[1].pt_entry, FRAME_PTE | MIPS3_PG_V | MIPS3_PG_RO);

	// The handler word is still fswintrberr from the case above, so these three panics also show
	// that recovery does not hide a broken page table.
	SetUp();
	segtab.seg_tab[1] = nullptr;
	EXPECT_EQ(run(1, UVA), "utlbmod: invalid segmap");

	SetUp();
	ptp[1].pt_entry = FRAME_PTE;
	EXPECT_EQ(run(1, UVA), "utlbmod: invalid pte");

	SetUp();
	ptp[1].pt_entry = UNMANAGED_PTE | MIPS3_PG_V;
	EXPECT_EQ(run(1, UVA), "utlbmod: unmanaged page");
	EXPECT_EQ(vxhost::console(), "utlbmod: va 401234 pa 900000\n");
}

TEST_F(TrapTest, UserModeTypesGoToTheUserHalf)
{
	// 33 (TLB modification from user mode) is served here; the others are the user half's.
	ptp[1].pt_entry = FRAME_PTE | MIPS3_PG_V;
	EXPECT_EQ(run(1, UVA, 0x0000ff12), "");
	EXPECT_EQ(g_modified.size(), 1u);
	EXPECT_TRUE(g_user_traps.empty());
	EXPECT_EQ(g_userrets, 1);	/* back to user mode through the return sequence */
	/* A read-only (copy-on-write) page is the user half's write fault. */
	SetUp();
	ptp[1].pt_entry = FRAME_PTE | MIPS3_PG_V | MIPS3_PG_RO;
	EXPECT_EQ(run(1, UVA, 0x0000ff12), "");
	EXPECT_EQ(g_user_traps, std::vector<int>{33});
	SetUp();
	// SetUp runs once before the loop, so g_user_traps collects the types in order. Each is the
	// code plus 32, the user-mode mark: 2 arrives as 34 and 15 as 47.
	for (int code : { 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 15 })
		EXPECT_EQ(run(code, UVA, 0x0000ff12), "");
	EXPECT_EQ(g_user_traps, (std::vector<int>{34, 35, 36, 37, 38, 39, 41, 42, 43, 44, 45, 47}));
	for (int code : { 0, 8, 14, 16, 31 }) {
		SetUp();
		EXPECT_EQ(run(code, UVA, 0x0000ff12), std::string("trap: ") + trap_type[code] + " in user mode");
	}
}

} // namespace
