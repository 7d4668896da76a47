// Exceptions on the board: the vectors the start-up copied, the kernel refill through
// Sysmap, TLB-invalid faults that end in the recovery of the user-memory routines, the
// interrupt-time fetch that never reaches the page-fault handler, and bus and address
// errors under badaddr. The run-ending cases (panics) are chosen by the firmware
// variable "exctest" and checked by the boot tests.
#include "ktest.h"
#include "ddb/ddb.h"
#include "kern/errno.h"
#include "kern/prf_services.h"
#include "kern/param.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/intr.h"
#include "kern/kernel.h"
#include "kern/callout.h"
#include "kern/msgbuf.h"
#include "kern/proc.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "machine/stacktrace.h"
#include "machine/trap.h"
#include "kern/reboot.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "vorir/p5064var.h"
#include "vorir/pmon.h"
#include "fault_record.h"

extern "C" {
extern char mips3_TLBMiss[], mips3_TLBMissEnd[], mips3_XTLBMiss[], mips3_XTLBMissEnd[];
extern char mips3_cache[], mips3_cacheEnd[], mips3_exception[], mips3_exceptionEnd[];
}

namespace {

alignas(4096) uint8_t kpage[4096];
alignas(4096) uint8_t upage[4096];
alignas(4096) pt_entry_t user_ptp[NPTEPG];
struct pmap_segtab user_segtab;

uint32_t pte_of(const void *kseg0, bool global)
{
	const uint32_t pa = (uint32_t)(uintptr_t)kseg0 & 0x1fffffff;
	return ((pa >> 12) << 6) | mips3_pg_cached | MIPS3_PG_D | MIPS3_PG_V |
	    (global ? MIPS3_PG_G : 0);
}

// An even/odd pair of Sysmap entries near the end of the table, saved for restoring.
struct KernelPair {
	u_int idx;
	pt_entry_t saved[2];
	vaddr_t va() const { return MIPS_KSEG2_BASE + (vaddr_t)idx * PAGE_SIZE; }
	KernelPair() : idx((Sysmapsize - 2) & ~1u)
	{
		saved[0] = Sysmap[idx];
		saved[1] = Sysmap[idx + 1];
		Sysmap[idx].pt_entry = pte_of(kpage, true);
		Sysmap[idx + 1].pt_entry = MIPS3_PG_G;		/* invalid */
		mips3_TBIS(va());
	}
	~KernelPair()
	{
		Sysmap[idx] = saved[0];
		Sysmap[idx + 1] = saved[1];
		mips3_TBIS(va());
	}
};

// User page 0x00400000 mapped to upage, 0x00401000 invalid, 0x00402000 read-only (upage
// again), 0x00800000 without a table.
struct UserSpace {
	struct pmap_segtab *saved = segbase;
	UserSpace()
	{
		user_segtab.seg_tab[1] = user_ptp;
		user_ptp[0].pt_entry = pte_of(upage, false);
		user_ptp[1].pt_entry = 0;
		user_ptp[2].pt_entry = (pte_of(upage, false) & ~MIPS3_PG_D) | MIPS3_PG_RO;
		segbase = &user_segtab;
		mips3_TBIAP(mips_num_tlb_entries);
	}
	~UserSpace()
	{
		segbase = saved;
		mips3_TBIAP(mips_num_tlb_entries);
	}
};

constexpr vaddr_t UVA = 0x00400000, UVA_INVALID = 0x00401000, UVA_READONLY = 0x00402000,
    UVA_NOTABLE = 0x00800000;

} // namespace

void
exception_vectors(int *failures)
{
	const struct { const char *start, *end; uint32_t at; } v[] = {
		{ mips3_TLBMiss, mips3_TLBMissEnd, 0x80000000 },
		{ mips3_XTLBMiss, mips3_XTLBMissEnd, 0x80000080 },
		{ mips3_cache, mips3_cacheEnd, 0x80000100 },
		{ mips3_exception, mips3_exceptionEnd, 0x80000180 },
	};
	for (const auto &e : v) {
		KT_CHECK(e.end - e.start > 0 && e.end - e.start <= 128);
		KT_CHECK_EQ(memcmp((const void *)(uintptr_t)e.at, e.start, (size_t)(e.end - e.start)), 0);
	}
	KT_CHECK((mips_cp0_status_read() & MIPS_SR_BEV) == 0);
}

void
exception_kernel_tlb(int *failures)
{
	RecordFaults record;
	KernelPair kp;
	volatile uint32_t *k = (volatile uint32_t *)kp.va();
	kpage[8] = 0x5a;
	k[1] = 0xfeedc0de;			/* refilled from Sysmap */
	KT_CHECK_EQ(*(volatile uint32_t *)&kpage[4], 0xfeedc0deu);
	KT_CHECK_EQ((uint32_t)((volatile uint8_t *)k)[8], 0x5au);

	/* The odd page of the pair is invalid: the fault reaches trap and the recovery. */
	uint32_t buf[2] = { 1, 2 };
	fault_calls = 0;
	curpcb->pcb_onfault = 0;
	KT_CHECK_EQ(kcopy((const void *)(kp.va() + PAGE_SIZE + 16), buf, 8), EFAULT);
	KT_CHECK_EQ(fault_calls, 1);
	KT_CHECK(last_fault.map == kernel_map);
	KT_CHECK_EQ(last_fault.va, kp.va() + PAGE_SIZE);
	KT_CHECK_EQ(last_fault.access, VM_PROT_READ);
	KT_CHECK_EQ(curpcb->pcb_onfault, 0u);

	/* A write to it asks for write access. */
	fault_calls = 0;
	KT_CHECK_EQ(kcopy(buf, (void *)(kp.va() + PAGE_SIZE), 4), EFAULT);
	KT_CHECK_EQ(fault_calls, 1);
	KT_CHECK_EQ(last_fault.access, VM_PROT_WRITE);
}

void
exception_user_access(int *failures)
{
	RecordFaults record;
	UserSpace us;
	uint8_t kbuf[64];

	/* Across the mapped/unmapped boundary: the bytes before the fault are kept. */
	for (int i = 0; i < 64; i++) {
		upage[4096 - 32 + i % 32] = (uint8_t)(0xa0 + i % 32);
		kbuf[i] = 0;
	}
	KT_CHECK_EQ(copyin((const void *)(UVA + 4096 - 32), kbuf, 64), EFAULT);
	int kept = 0;
	for (int i = 0; i < 32; i++)
		kept += kbuf[i] == (uint8_t)(0xa0 + i);
	KT_CHECK_EQ(kept, 32);
	KT_CHECK_EQ(curpcb->pcb_onfault, 0u);
	KT_CHECK_EQ(copyin((const void *)UVA, kbuf, 16), 0);

	/* A segment without a page table comes through the general vector the same way. */
	KT_CHECK_EQ(copyin((const void *)UVA_NOTABLE, kbuf, 4), EFAULT);
	KT_CHECK_EQ(copyout(kbuf, (void *)UVA_INVALID, 4), EFAULT);

	size_t done = 99;
	KT_CHECK_EQ(copyinstr((const void *)UVA_INVALID, kbuf, 16, &done), EFAULT);
	KT_CHECK_EQ(fuword((const void *)-1), -1);
	KT_CHECK_EQ(fuword((const void *)UVA_INVALID), -1);
	upage[0] = 0x34;
	upage[1] = 0x12;
	KT_CHECK_EQ(fusword((const void *)UVA), 0x1234);

	/* kcopy nested in a user access keeps the outer handler armed. */
	curpcb->pcb_onfault = 0x1234;
	KT_CHECK_EQ(kcopy(kbuf, kbuf + 32, 8), 0);
	KT_CHECK_EQ(curpcb->pcb_onfault, 0x1234u);
	KernelPair kp;
	KT_CHECK_EQ(kcopy((const void *)(kp.va() + PAGE_SIZE), kbuf, 4), EFAULT);
	KT_CHECK_EQ(curpcb->pcb_onfault, 0x1234u);
	curpcb->pcb_onfault = 0;

	/* Interrupt-time fetch of an invalid entry: -1 without the page-fault handler. */
	fault_calls = 0;
	KT_CHECK_EQ(fuswintr((const void *)UVA_INVALID), -1);
	KT_CHECK_EQ(fault_calls, 0);
	KT_CHECK_EQ(fuswintr((const void *)UVA), 0x1234);
	KT_CHECK_EQ(suswintr((void *)UVA_INVALID, 1), -1);
	KT_CHECK_EQ(curpcb->pcb_onfault, 0u);

	/* A store to a read-only page is no page fault either at interrupt time. */
	fault_calls = 0;
	upage[2] = 0x21;
	upage[3] = 0x43;
	KT_CHECK_EQ(suswintr((void *)(UVA_READONLY + 2), 0x5678), -1);
	KT_CHECK_EQ(fault_calls, 0);
	KT_CHECK_EQ(fusword((const void *)(UVA + 2)), 0x4321);	/* the same page, unchanged */
	KT_CHECK_EQ(curpcb->pcb_onfault, 0u);
	curpcb->pcb_onfault = 0x1234;		/* an outer handler survives the recovery */
	KT_CHECK_EQ(suswintr((void *)(UVA_READONLY + 2), 0x5678), -1);
	KT_CHECK_EQ(curpcb->pcb_onfault, 0x1234u);
	curpcb->pcb_onfault = 0;
	KT_CHECK_EQ(fault_calls, 0);
}

void
exception_badaddr(int *failures)
{
	static uint32_t word = 7;
	KT_CHECK_EQ(badaddr((void *)0xbe000000, 4), -1);	/* nothing decodes it */
	KT_CHECK_EQ(badaddr((uint8_t *)&word + 1, 4), -1);	/* unaligned */
	KT_CHECK_EQ(badaddr((uint8_t *)&word + 2, 2), 0);
	KT_CHECK_EQ(badaddr(&word, 4), 0);
	KT_CHECK_EQ(curpcb->pcb_onfault, 0u);
}

void
exception_debugger(int *failures)
{
	/*
	 * A breakpoint compiled into the kernel stops in the debugger (the boot test types
	 * "c" at each stop) and resumes after the break: cpu_Debugger returns, and inline
	 * code goes on with the very next instruction. The debugger's dot is the word after
	 * the break it stopped at.
	 */
	int traps = uvmexp.traps;
	cpu_Debugger();
	traps = uvmexp.traps - traps;
	KT_CHECK_EQ(traps, 1);
	KT_CHECK_EQ(*reinterpret_cast<const uint32_t *>((uintptr_t)(db_dot - 4)) & 0xfc00003fu, 0xdu);
	KT_CHECK_EQ(db_active, 0);

	traps = uvmexp.traps;
	uint32_t steps, after;
	__asm volatile(".set push; .set noreorder\n"
	    "li %0, 1; break 0; 1: addiu %0, %0, 2; addiu %0, %0, 4\n"
	    "la %1, 1b\n"
	    ".set pop" : "=&r"(steps), "=&r"(after) : : "memory");
	traps = uvmexp.traps - traps;
	KT_CHECK_EQ(steps, 7u);			/* neither instruction after the break skipped */
	KT_CHECK_EQ(traps, 1);
	KT_CHECK_EQ(db_dot, after);
}

/*
 * A known three-deep chain for the stack-trace case; the boot test names its frames. The
 * unwinder finds a function's start after the previous one's return, so the chain
 * follows a function that ends in one.
 */
volatile int trace_chain_sink;
extern "C" __attribute__((noinline)) int trace_chain_pad(void) { return trace_chain_sink; }
extern "C" __attribute__((noinline)) int trace_chain_c(int a, int b)
{
	stacktrace();
	__asm volatile("" ::: "memory");
	return a + b;
}
extern "C" __attribute__((noinline)) int trace_chain_b(int a)
{
	int r = trace_chain_c(a, 2);
	__asm volatile("" ::: "memory");
	return r + 1;
}
extern "C" __attribute__((noinline)) int trace_chain_a(int a)
{
	int r = trace_chain_b(a + 1);
	__asm volatile("" ::: "memory");
	return r * 2;
}

extern "C" char mips3_KernIntr[];

/* The watched word's address, for the boot test's "watch *" expression. */
extern "C" {
volatile uint32_t exc_watch_addr;
}

/* The run-ending cases: each stops the system with a panic (the traces just halt). */
void
exception_run_ending(void)
{
	const char *which = pmon_getenv("exctest");
	if (which == nullptr)
		return;
	printf("exctest %s\n", which);
	if (strcmp(which, "outofworld") == 0) {
		(void)*(volatile uint32_t *)(MIPS_KSEG2_BASE + (vaddr_t)Sysmapsize * PAGE_SIZE + 8);
	} else if (strcmp(which, "outofworld_usersp") == 0) {
		vaddr_t va = MIPS_KSEG2_BASE + (vaddr_t)Sysmapsize * PAGE_SIZE;
		__asm volatile(".set push; .set noreorder\n"
		    "move $16, $29; lui $29, 0x0040; lw $0, 0(%0); nop; move $29, $16\n"
		    ".set pop" :: "r"(va) : "$16", "memory");
	} else if (strcmp(which, "trace") == 0) {
		printf("trace: chain\n");
		(void)trace_chain_a(1);
		printf("trace: entry\n");
		vaddr_t sp;
		__asm volatile("move %0, $29" : "=r"(sp));
		stacktrace_subr(0, 0, 0, 0, (vaddr_t)(uintptr_t)mips3_KernIntr + 8, sp, 0, 0, printf);
		printf("trace: done\n");
		cpu_reboot(RB_HALT, nullptr);
	} else if (strcmp(which, "fatal") == 0) {
		__asm volatile(".set push; .set noreorder; syscall; nop; .set pop");
	}
	if (strcmp(which, "watch") != 0)
		printf("exctest %s: came back\n", which);
}

/* The run-ending cases that need the kernel's memory: after the VM is set up. */
void
exception_run_ending_vm(void)
{
	const char *which = pmon_getenv("exctest");
	if (which == nullptr || strcmp(which, "watch") != 0)
		return;
	{
		// The boot test sets a watchpoint on the word, then types c at each stop.
		volatile uint32_t *page = reinterpret_cast<volatile uint32_t *>(
		    uvm_km_alloc1(kernel_map, PAGE_SIZE, true));
		exc_watch_addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&page[4]));
		cpu_Debugger();
		page[4] = 1;		/* stops */
		page[4] = 2;		/* stops again: protected once more after the first */
		page[100] = 3;		/* elsewhere in the page: no stop */
		page[101] = 4;
		printf("exctest watch: %u %u %u\n", page[4], page[100], page[101]);
		cpu_reboot(RB_HALT, nullptr);
	}
}

namespace {

volatile int soft_runs;
volatile int soft_result;
uint32_t soft_src[2];

void soft_kcopy(void *arg)
{
	const KernelPair *kp = static_cast<const KernelPair *>(arg);
	soft_runs = soft_runs + 1;
	soft_result = kcopy((const void *)(kp->va() + PAGE_SIZE), soft_src, 4);
}

} // namespace

void
exception_interrupts(int *failures)
{
	RecordFaults record;
	struct lwp *const saved_lwp = curlwp;
	const uint32_t saved_sr = mips_cp0_status_read();

	/* The timer: each interrupt runs hardclock once and re-arms from now. */
	callout_startup();			/* the start-up's, which this image does not run */
	curlwp = nullptr;
	const int ticks0 = hardclock_ticks;
	mips3_cp0_compare_write(mips3_cp0_count_read() + cycles_per_hz);
	(void)_splset(0x8000 | MIPS_SR_INT_IE);		/* the clock line only */
	const uint32_t start = mips3_cp0_count_read();
	while (hardclock_ticks - ticks0 < 3 && mips3_cp0_count_read() - start < 10 * cycles_per_hz)
		continue;
	(void)_splset(0);
	KT_CHECK_EQ(hardclock_ticks - ticks0, 3);
	const uint32_t ahead = mips3_cp0_compare_read() - mips3_cp0_count_read();
	KT_CHECK(ahead <= cycles_per_hz);		/* armed for the next tick, from now */
	KT_CHECK(mips_int5_evcnt.ev_count >= 3);

	/* The clock comes through at spltty, not at splhigh. */
	auto ticks_change = [](int from, uint32_t cycles) {
		const uint32_t t0 = mips3_cp0_count_read();
		for (;;) {
			__asm volatile("" ::: "memory");
			if (hardclock_ticks != from)
				return true;
			if (mips3_cp0_count_read() - t0 > cycles)
				return false;
		}
	};
	mips_cp0_status_write(mips_cp0_status_read() | 0xff01);
	int s = spltty();
	KT_CHECK(ticks_change(hardclock_ticks, 3 * cycles_per_hz));
	splx(s);
	s = splhigh();
	const int held = hardclock_ticks;
	KT_CHECK(!ticks_change(held, 2 * cycles_per_hz));
	splx(s);
	KT_CHECK(ticks_change(held, 3 * cycles_per_hz));
	(void)_splset(0);

	/*
	 * A kcopy fault in an interrupt taken with no current LWP (the idle loop's state)
	 * recovers through curpcb: a soft interrupt of the dispatcher's queue here.
	 */
	KernelPair kp;
	for (struct soft_intr &q : vorir_soft_intrs) {
		tailq_init(&q.softintr_q);
		q.softintr_ipl = IPL_SOFT + (int)(&q - vorir_soft_intrs);
	}
	static struct soft_intrhand sih;
	sih.sih_intrhead = &vorir_soft_intrs[IPL_SOFTCLOCK - IPL_SOFT];
	sih.sih_fn = soft_kcopy;
	sih.sih_arg = &kp;
	sih.sih_pending = 0;
	soft_runs = 0;
	soft_result = -1;
	fault_calls = 0;
	softintr_post(&sih);
	(void)_splset(0x0100 | MIPS_SR_INT_IE);		/* soft 0 taken at once */
	(void)_splset(0);
	KT_CHECK_EQ(soft_runs, 1);
	KT_CHECK_EQ(soft_result, EFAULT);
	KT_CHECK_EQ(fault_calls, 1);
	KT_CHECK_EQ(curpcb->pcb_onfault, 0u);

	curlwp = saved_lwp;
	mips_cp0_status_write(saved_sr);
}

namespace {

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);
constexpr unsigned SRC_PCIIRQ0 = 2 << 3 | 4;	/* the controller model's source of PCIIRQ 0 */

// The interrupt may come at once: what the handler reads is stored before the request.
void tc_source(unsigned source, bool level)
{
	__asm volatile("" ::: "memory");
	test_control[0] = source | (level ? 0x100u : 0);
}

struct HwState {
	int runs, depth, max_depth, clear_after;
	uint32_t sp_first, sp_lowest;		/* nested entries run further down the stack */
	uint32_t count_at_entry, count_at_exit;
	struct soft_intrhand *post;
};
HwState hw;
volatile int soft_after_hw;

int hw_handler(void *)
{
	hw.count_at_entry = mips3_cp0_count_read();
	hw.depth++;
	if (hw.depth > hw.max_depth)
		hw.max_depth = hw.depth;
	uint32_t sp;
	__asm volatile("move %0, $29" : "=r"(sp));
	if (hw.runs == 0)
		hw.sp_first = hw.sp_lowest = sp;
	else if (sp < hw.sp_lowest)
		hw.sp_lowest = sp;
	hw.runs++;
	if (hw.runs >= hw.clear_after)
		tc_source(SRC_PCIIRQ0, false);
	if (hw.post != nullptr)
		softintr_post(hw.post);
	hw.depth--;
	hw.count_at_exit = mips3_cp0_count_read();
	return 1;
}

void soft_mark(void *) { soft_after_hw = hw.runs; }

// The simulator delivers an interrupt within a few instructions of the line change: wait
// for the condition, at most `cycles` counter cycles.
template <class F> bool wait_for(F cond, uint32_t cycles = 100000)
{
	const uint32_t start = mips3_cp0_count_read();
	for (;;) {
		__asm volatile("" ::: "memory");	/* the handlers change what cond reads */
		if (cond())
			return true;
		if (mips3_cp0_count_read() - start > cycles)
			return false;
	}
}

} // namespace

void
exception_board_interrupts(int *failures)
{
	KT_CHECK_EQ(badaddr((void *)test_control, 4), 0);
	if (badaddr((void *)test_control, 4) != 0)
		return;				/* run without --test-control */
	KT_CHECK_EQ(test_control[0], 0x7e570c71u);
	const uint32_t saved_sr = mips_cp0_status_read();
	(void)_splset(0);

	vorir_p5064_intr_init(&p5064_configuration);
	for (struct soft_intr &q : vorir_soft_intrs) {
		tailq_init(&q.softintr_q);
		q.softintr_ipl = IPL_SOFT + (int)(&q - vorir_soft_intrs);
	}
	void *ih = vorir_p5064_intr_establish(0, hw_handler, nullptr);
	KT_CHECK(ih != nullptr);
	mips_cp0_status_write(mips_cp0_status_read() | 0xff01);	/* spl0, interrupts on */

	/* Taken at once at spl0; the handler and the counters see it once. */
	hw = {};
	hw.clear_after = 1;
	const uint32_t before = mips3_cp0_count_read();
	tc_source(SRC_PCIIRQ0, true);
	KT_CHECK(wait_for([] { return hw.runs == 1; }));
	const uint32_t after = mips3_cp0_count_read();
	KT_CHECK_EQ(p5064_intrtab[0].intr_count.ev_count, 1u);
	KT_CHECK_EQ(p5064_cpuintrs[1].cintr_count.ev_count, 1u);
	printf("  board interrupt: %u counter cycles to the handler, %u back\n",
	    hw.count_at_entry - before, after - hw.count_at_exit);

	/* Held off at splbio, taken at splx. */
	hw = {};
	hw.clear_after = 1;
	int s = splbio();
	tc_source(SRC_PCIIRQ0, true);
	KT_CHECK(!wait_for([] { return hw.runs != 0; }, 20000));
	splx(s);
	KT_CHECK(wait_for([] { return hw.runs == 1; }));

	/* A soft interrupt posted by the hardware handler runs in the same dispatch. */
	static struct soft_intrhand sih;
	sih.sih_intrhead = &vorir_soft_intrs[IPL_SOFTNET - IPL_SOFT];
	sih.sih_fn = soft_mark;
	sih.sih_pending = 0;
	hw = {};
	hw.clear_after = 1;
	hw.post = &sih;
	soft_after_hw = 0;
	tc_source(SRC_PCIIRQ0, true);
	KT_CHECK(wait_for([] { return soft_after_hw == 1; }));

	/* A source its handler does not clear is served again and again, never nested. */
	hw = {};
	hw.clear_after = 5;
	tc_source(SRC_PCIIRQ0, true);
	KT_CHECK(wait_for([] { return hw.runs == 5; }));
	KT_CHECK(!wait_for([] { return hw.runs > 5; }, 20000));
	__asm volatile("" ::: "memory");
	KT_CHECK_EQ(hw.max_depth, 1);
	KT_CHECK_EQ(hw.sp_lowest, hw.sp_first);	/* each run a fresh interrupt, none nested */

	/* The error input gets through at spltty, not at splhigh. */
	s = splhigh();
	__asm volatile("" ::: "memory");
	test_control[2] = 1;			/* the debug switch */
	KT_CHECK(wait_for([] { return (mips_cp0_cause_read() & 0x4000) != 0; }));
	KT_CHECK(!wait_for([] { return (mips_cp0_cause_read() & 0x4000) == 0; }, 20000));
	splx(s);
	KT_CHECK(wait_for([] { return (mips_cp0_cause_read() & 0x4000) == 0; }));
	s = spltty();
	test_control[2] = 1;
	KT_CHECK(wait_for([] { return (mips_cp0_cause_read() & 0x4000) == 0; }));
	splx(s);

	vorir_p5064_intr_disestablish(ih);
	mips_cp0_status_write(saved_sr);
}
