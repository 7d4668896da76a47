// Start-up state and machine primitives that only the board can show: the tables
// mips_vector_init fills, the TLB routines, the switch context, the delay loop, the
// PCI host bridge's configuration cycles and the firmware's Ethernet address.
#include "ktest.h"
#include "dev/pci/pcivar.h"
#include "machine/cache.h"
#include "machine/cpu_table.h"
#include "machine/cpuregs.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/param.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "vorir/machdep.h"
#include "vorir/p5064var.h"
#include "vorir/vtpbcvar.h"

namespace {

/* Coprocessor-0 access the kernel has no routine for: an indexed TLB write, EntryHi. */
void tlb_write(int index, uint32_t hi, uint32_t lo0, uint32_t lo1)
{
	__asm volatile(
	    ".set push; .set noreorder; .set mips3\n"
	    "mtc0 %0, $0; mtc0 %1, $10; mtc0 %2, $2; mtc0 %3, $3; mtc0 $0, $5\n"
	    "nop; nop; nop; nop; tlbwi; nop; nop; nop; nop\n"
	    ".set pop" :: "r"(index), "r"(hi), "r"(lo0), "r"(lo1) : "memory");
}

uint32_t entryhi_read()
{
	uint32_t v;
	__asm volatile(".set push; .set mips3; mfc0 %0, $10; .set pop" : "=r"(v));
	return v;
}

struct Entry {
	uint32_t mask, hi, lo0, lo1;
	bool operator==(const Entry &) const = default;
};

Entry tlb_read(int index)
{
	uint32_t w[4];
	mips3_TLBRead(index, w);
	return Entry{w[0], w[1], w[2], w[3]};
}

Entry invalid(int index) { return Entry{0, MIPS3_TLB_INVALID_BASE + (uint32_t)index * 8192, 0, 0}; }

constexpr uint32_t pte(uint32_t pfn, bool global = false)
{
	return (pfn << 6) | 0x18 /* cached */ | 0x4 /* dirty */ | 0x2 /* valid */ | (global ? 1 : 0);
}

int wbflush_calls;
void counting_wbflush() { wbflush_calls++; }

} // namespace

void
board_startup_tables(int *failures)
{
	/* The switch table: the R5000's row has no WAIT flag, so the plain idle loop. */
	KT_CHECK(mips_locoresw.lsw_cpu_switch_resume == mips3_cpu_switch_resume);
	KT_CHECK(mips_locoresw.lsw_lwp_trampoline == mips3_proc_trampoline);
	KT_CHECK(mips_locoresw.lsw_cpu_idle == mips_idle);
	KT_CHECK_EQ(mips_cpu_flags & (CPU_MIPS_USE_WAIT | CPU_MIPS_NO_WAIT), 0u);

	KT_CHECK(mips_locore_jumpvec.ljv_setpid == mips3_SetPID);
	KT_CHECK(mips_locore_jumpvec.ljv_tbiap == mips3_TBIAP);
	KT_CHECK(mips_locore_jumpvec.ljv_tbis == mips3_TBIS);
	KT_CHECK(mips_locore_jumpvec.ljv_tlbupdate == mips3_TLBUpdate);
	KT_CHECK(mips_locore_jumpvec.ljv_wbflush == mips3_wbflush);

	/* A new write-buffer routine takes the fifth slot and runs once at once. */
	wbflush_calls = 0;
	mips_set_wbflush(counting_wbflush);
	KT_CHECK_EQ(wbflush_calls, 1);
	KT_CHECK(mips_locore_jumpvec.ljv_wbflush == counting_wbflush);
	mips_set_wbflush(mips3_wbflush);
	KT_CHECK_EQ(wbflush_calls, 1);

	/* The exception entries are linked: exceptions go to the kernel's RAM vectors. */
	KT_CHECK((mips_cp0_status_read() & MIPS_SR_BEV) == 0);
	KT_CHECK_EQ(mips3_cp0_wired_read(), 1u);
}

void
board_tlb(int *failures)
{
	int s = splhigh();
	uint32_t asid_before = entryhi_read();
	Entry wired = tlb_read(0);

	/* Update rewrites the half of its page and keeps the other; EntryHi is restored. */
	tlb_write(10, 0x00400000 | 5, pte(0x100), pte(0x101));
	mips3_SetPID(7);
	mips3_TLBUpdate(0x00401000 | 5, 0xc0000000 | pte(0x200));
	KT_CHECK((tlb_read(10) == Entry{0, 0x00400005, pte(0x100), pte(0x200)}));
	mips3_TLBUpdate(0x00400000 | 5, pte(0x300));
	KT_CHECK((tlb_read(10) == Entry{0, 0x00400005, pte(0x300), pte(0x200)}));
	KT_CHECK_EQ(entryhi_read(), 7u);

	/* A page in no entry: nothing anywhere changes. */
	Entry before[48];
	for (int i = 0; i < mips_num_tlb_entries; i++)
		before[i] = tlb_read(i);
	mips3_TLBUpdate(0x00800000 | 5, pte(0x400));
	for (int i = 0; i < mips_num_tlb_entries; i++)
		KT_CHECK(tlb_read(i) == before[i]);

	/* Flush-one with another ASID leaves a non-global entry; with its own it goes. */
	mips3_TBIS(0x00400000 | 6);
	KT_CHECK_EQ(tlb_read(10).hi, 0x00400005u);
	mips3_TBIS(0x00401000 | 5);
	KT_CHECK(tlb_read(10) == invalid(10));
	KT_CHECK_EQ(entryhi_read(), 7u);

	/*
	 * Flush-all-user keeps global entries and the wired one. The global pair lies above
	 * Sysmap, where the kernel maps nothing: a second entry for a page the TLB already
	 * holds would be a machine check.
	 */
	const uint32_t kpair = ((uint32_t)MIPS_KSEG2_BASE + Sysmapsize * PAGE_SIZE + 0x1fff) & ~0x1fffu;
	tlb_write(11, 0x00600000 | 3, pte(0x110), pte(0x111));
	tlb_write(12, kpair, pte(0x120, true), pte(0x121, true));
	mips3_TBIAP(mips_num_tlb_entries);
	KT_CHECK(tlb_read(11) == invalid(11));
	KT_CHECK((tlb_read(12) == Entry{0, kpair, pte(0x120, true), pte(0x121, true)}));
	KT_CHECK(tlb_read(0) == wired);
	mips3_SetPID(7);	/* flush-all-user leaves EntryHi to its caller */

	/* Flush-all: every entry above the wired one invalid, no two alike. */
	mips3_TBIA(mips_num_tlb_entries);
	for (int i = 1; i < mips_num_tlb_entries; i++)
		KT_CHECK(tlb_read(i) == invalid(i));
	KT_CHECK(tlb_read(0) == wired);
	KT_CHECK_EQ(entryhi_read(), 7u);

	mips3_SetPID((int)asid_before);
	splx(s);
}

namespace {
__attribute__((noinline)) void jump_back(struct mips_label *l) { longjmp(l); }
}

void
board_context(int *failures)
{
	static struct mips_label label;
	static volatile int passes;
	int s = _splset(0xff01);
	uint32_t sr_saved = mips_cp0_status_read();

	passes = 0;
	if (setjmp(&label) == 0) {
		passes = passes + 1;
		(void)splhigh();
		KT_CHECK((mips_cp0_status_read() & 0xff00) == 0);
		jump_back(&label);
		KT_CHECK(false);		/* not reached */
	} else {
		passes = passes + 1;
	}
	KT_CHECK_EQ(passes, 2);
	KT_CHECK_EQ(mips_cp0_status_read(), sr_saved);	/* the Status of the setjmp */
	KT_CHECK_EQ(label.val[MIPS_LABEL_SR], sr_saved);

	/* savectx: the caller's stack and return address, Status; answers 0. */
	static struct pcb pcb;
	uint32_t sp = (uint32_t)(uintptr_t)__builtin_frame_address(0);
	KT_CHECK_EQ(savectx(&pcb), 0);
	uint32_t saved_sp = pcb.pcb_context.val[MIPS_LABEL_SP];
	KT_CHECK(saved_sp <= sp && sp - saved_sp < 256);
	uint32_t ra = pcb.pcb_context.val[MIPS_LABEL_RA];
	KT_CHECK(ra >= (uint32_t)kernel_text_addr() && ra < 0x80400000u);
	KT_CHECK_EQ(pcb.pcb_context.val[MIPS_LABEL_SR], mips_cp0_status_read());
	splx(s);
}

void
board_delay(int *failures)
{
	/* Two instructions per pass, one pass per delay_divisor of n; Count runs at half the
	 * instruction clock, so one counter cycle per pass, plus the call. */
	const struct { int n; uint32_t passes; } cases[] = {
		{0, 0}, {-5, 0}, {1, 1}, {(int)delay_divisor * 1000, 1000},
		{(int)delay_divisor * 1000 + 1, 1001},
	};
	int s = splhigh();
	for (const auto &c : cases) {
		uint32_t t0 = mips3_cp0_count_read();
		_delay(c.n);
		uint32_t dt = mips3_cp0_count_read() - t0;
		KT_CHECK(dt >= c.passes && dt <= c.passes + 8);
		if (!(dt >= c.passes && dt <= c.passes + 8))
			printf("  _delay(%d): %u counter cycles for %u passes\n", c.n, dt, c.passes);
	}
	splx(s);
}

void
board_pci_config(int *failures)
{
	struct vorir_pci_chipset *pc = &p5064_configuration.pci_chipset;
	void *v = pc->pc_conf_v;
	const struct vtpbc_config *vt = static_cast<const vtpbc_config *>(v);
	auto stat = [vt] {
		return *reinterpret_cast<volatile uint16_t *>(vt->vt_addr + 0x06) & 0x3000;
	};

	/* The PCI-ISA bridge at device 2: its ID; its IDE function behind it. */
	KT_CHECK_EQ(pc->pc_conf_read(v, pc->pc_make_tag(v, 0, 2, 0), 0x00), 0xc6931080u);
	KT_CHECK_EQ(pc->pc_conf_read(v, pc->pc_make_tag(v, 0, 2, 1), 0x08) >> 8, 0x010180u);

	/* An empty slot aborts: all ones, and the abort bits are cleared again. */
	KT_CHECK_EQ(pc->pc_conf_read(v, pc->pc_make_tag(v, 0, 5, 0), 0x00), 0xffffffffu);
	KT_CHECK_EQ(stat(), 0);
	/* Past the IDSEL lines, or another bus before revision 4: all ones, no cycle. */
	KT_CHECK_EQ(pc->pc_conf_read(v, pc->pc_make_tag(v, 0, 8, 0), 0x00), 0xffffffffu);
	if (vt->vt_rev < 4)
		KT_CHECK_EQ(pc->pc_conf_read(v, pc->pc_make_tag(v, 1, 0, 0), 0x00), 0xffffffffu);

	/* A written register reads back. */
	pcitag_t t = pc->pc_make_tag(v, 0, 2, 0);
	uint32_t old = pc->pc_conf_read(v, t, 0x44);
	pc->pc_conf_write(v, t, 0x44, 0x5a5a1234);
	KT_CHECK_EQ(pc->pc_conf_read(v, t, 0x44), 0x5a5a1234u);
	pc->pc_conf_write(v, t, 0x44, old);
	KT_CHECK_EQ(pc->pc_conf_read(v, t, 0x44), old);
}

void
board_ethaddr(int *failures)
{
	struct pci_attach_info pa = {};
	uint8_t buf[6] = {};
	static const uint8_t fw[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x01};	/* the firmware's */
	KT_CHECK_EQ(vorir_get_ethaddr(&pa, buf), 1);
	KT_CHECK_EQ(memcmp(buf, fw, 6), 0);
	KT_CHECK_EQ(vorir_get_ethaddr(&pa, nullptr), 1);
	const int others[][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
	for (const auto &o : others) {
		pa.pa_bus = o[0];
		pa.pa_device = o[1];
		pa.pa_function = o[2];
		memset(buf, 0xee, 6);
		KT_CHECK_EQ(vorir_get_ethaddr(&pa, buf), 0);
		KT_CHECK_EQ(buf[0], 0xee);
	}
}

/* The secondary cache as Config describes it: none on the default board. */
void
board_secondary_cache(int *failures)
{
	uint32_t config = mips3_cp0_config_read();
	const struct { uint32_t config; u_int size; } golden[] = {
		{0x000206f3, 0}, {0x005016f3, 1u << 20},
	};
	bool known = false;
	for (const auto &g : golden) {
		if ((config & ~7u) != (g.config & ~7u))
			continue;
		known = true;
		KT_CHECK_EQ(mips_sdcache_size, g.size);
		KT_CHECK_EQ(mips_cache_ops.sdcache_wbinv_all != nullptr, g.size != 0);
		if (g.size != 0) {
			KT_CHECK_EQ(mips_sdcache_ways, 1u);
			KT_CHECK_EQ(mips_sdcache_way_mask, g.size - 1);
			mips_dcache_wbinv_all();	/* covers the secondary, page by page */
		}
	}
	KT_CHECK(known);
}

/* The boot allocator takes whole pages from the front of a segment, zeroed. */
void
board_steal_memory(int *failures)
{
	struct vm_physseg *seg = &vm_physmem[0];
	uint32_t front = seg->avail_lo, nseg = (uint32_t)vm_nphysseg;
	KT_CHECK_EQ(seg->start, front);
	char *expect = reinterpret_cast<char *>(MIPS_PHYS_TO_KSEG0((paddr_t)front << 12));
	memset(expect, 0xa5, 8192);
	vaddr_t va = pmap_steal_memory(5000, nullptr, nullptr);
	KT_CHECK_EQ(va, (vaddr_t)expect);
	KT_CHECK_EQ(seg->start, front + 2);
	KT_CHECK_EQ(seg->avail_lo, front + 2);
	KT_CHECK_EQ((uint32_t)vm_nphysseg, nseg);
	bool zero = true;
	for (int i = 0; i < 8192; i++)
		zero &= expect[i] == 0;
	KT_CHECK(zero);
}
