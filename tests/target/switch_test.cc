// The context switch on the board: two kernel threads made by cpu_lwp_fork (one u-area
// in KSEG0, one in KSEG2 through Sysmap) ping-pong through cpu_switch; their callee-saved
// registers and Status survive, TLB entry 0 maps the running KSEG2 u-area, a switch to
// self returns 0 and leaves the TLB alone, and the last thread hands the CPU back to lwp0.
#include "ktest.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "uvm/uvm_vmspace.h"
#include "kern/sched.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "kern/callout.h"

// int switch_keeping_regs(struct lwp *l, uint32_t pattern): fills s0-s7 and fp from
// pattern, calls cpu_switch(l, 0) and returns the number of those registers that came
// back changed (the switch result is left in switch_last_result).
asm(".text\n.set push\n.set noreorder\n"
    ".globl switch_keeping_regs\n"
    "switch_keeping_regs:\n"
    "	addiu $sp, $sp, -64\n"
    "	sw $31, 60($sp)\n sw $16, 20($sp)\n sw $17, 24($sp)\n sw $18, 28($sp)\n"
    "	sw $19, 32($sp)\n sw $20, 36($sp)\n sw $21, 40($sp)\n sw $22, 44($sp)\n"
    "	sw $23, 48($sp)\n sw $30, 52($sp)\n"
    "	sw $5, 56($sp)\n"
    "	addiu $16, $5, 1\n addiu $17, $5, 2\n addiu $18, $5, 3\n addiu $19, $5, 4\n"
    "	addiu $20, $5, 5\n addiu $21, $5, 6\n addiu $22, $5, 7\n addiu $23, $5, 8\n"
    "	addiu $30, $5, 9\n"
    "	jal cpu_switch\n move $5, $0\n"
    "	lui $8, %hi(switch_last_result)\n sw $2, %lo(switch_last_result)($8)\n"
    "	lw $5, 56($sp)\n move $2, $0\n"
    "	addiu $9, $5, 1\n bne $9, $16, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	addiu $9, $5, 2\n bne $9, $17, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	addiu $9, $5, 3\n bne $9, $18, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	addiu $9, $5, 4\n bne $9, $19, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	addiu $9, $5, 5\n bne $9, $20, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	addiu $9, $5, 6\n bne $9, $21, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	addiu $9, $5, 7\n bne $9, $22, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	addiu $9, $5, 8\n bne $9, $23, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	addiu $9, $5, 9\n bne $9, $30, 1f\n nop\n addiu $2, $2, -1\n1: addiu $2, $2, 1\n"
    "	lw $31, 60($sp)\n lw $16, 20($sp)\n lw $17, 24($sp)\n lw $18, 28($sp)\n"
    "	lw $19, 32($sp)\n lw $20, 36($sp)\n lw $21, 40($sp)\n lw $22, 44($sp)\n"
    "	lw $23, 48($sp)\n lw $30, 52($sp)\n"
    "	jr $31\n addiu $sp, $sp, 64\n"
    ".set pop\n");

extern "C" int switch_keeping_regs(struct lwp *l, uint32_t pattern);
extern "C" { int switch_last_result; }

namespace {

constexpr int ROUNDS = 300;
// A kernel priority: a clock tick a new thread takes before it masks interrupts lowers
// a priority at or above PUSER to the user priority; below it both stay in one queue.
constexpr u_char SWITCH_PRI = 40;

alignas(8192) uint8_t uarea_a[8192];		// KSEG0
alignas(8192) uint8_t uarea_b_mem[8192];	// mapped in KSEG2

struct lwp thr_a, thr_b;
struct proc thr_proc;
struct pmap thr_pmap;
// The threads' address space: only its pmap, one of the test's with no tables, is used.
struct vmspace thr_vmspace;
struct pmap_segtab thr_segtab;

struct ThreadLog {
	int arg_ok, rounds, reg_faults, sr_faults, result_faults, curlwp_faults, tlb_faults;
	int self_result, self_tlb_same;
} log_a, log_b;

uint32_t pte_of(const void *kseg0)
{
	const uint32_t pa = (uint32_t)(uintptr_t)kseg0 & 0x1fffffff;
	return ((pa >> 12) << 6) | mips3_pg_cached | MIPS3_PG_D | MIPS3_PG_V | MIPS3_PG_G;
}

void
run_thread(struct lwp *self, ThreadLog *log, uint32_t sr_bit, bool last)
{
	(void)splhigh();
	// A Status of its own (interrupts stay off): it must come back after every switch.
	const uint32_t mine = (mips_cp0_status_read() & ~0xff01u) | sr_bit;
	mips_cp0_status_write(mine);
	for (int i = 0; i < ROUNDS; i++) {
		self->l_stat = LSRUN;
		setrunqueue(self);
		const int bad = switch_keeping_regs(self, 0x1000u * (uint32_t)(i + 1) + sr_bit);
		log->rounds++;
		if (bad != 0)
			log->reg_faults++;
		if (mips_cp0_status_read() != mine)
			log->sr_faults++;
		if (curlwp != self)
			log->curlwp_faults++;
		// While the other thread lives every switch is to it and back.
		const ThreadLog *other = log == &log_a ? &log_b : &log_a;
		if (other->rounds < ROUNDS && switch_last_result != 1) {
			if (log->result_faults++ == 0)
				printf("  %s: switch result %d in round %d\n", log == &log_a ? "A" : "B",
				    switch_last_result, i);
		}
		if (self->l_addr >= MIPS_KSEG2_BASE) {
			uint32_t e[4];
			mips3_TLBRead(0, e);
			// {page mask, EntryHi, EntryLo0, EntryLo1}
			if ((e[1] & ~0x1fffu) != self->l_addr ||
			    e[2] != (self->l_md.md_upte[0] | MIPS3_PG_G) ||
			    e[3] != (self->l_md.md_upte[1] | MIPS3_PG_G))
				log->tlb_faults++;
		}
	}
	if (last) {
		uint32_t before[4], after[4];
		mips3_TLBRead(0, before);
		self->l_stat = LSRUN;
		setrunqueue(self);
		log->self_result = cpu_switch(self, nullptr);
		mips3_TLBRead(0, after);
		log->self_tlb_same = memcmp(before, after, sizeof before) == 0;
		lwp0.l_stat = LSRUN;
		setrunqueue(&lwp0);
	}
	cpu_switch(self, nullptr);	// for good: nothing queues this thread again
	panic("switch test: a finished thread was resumed");
}

void thread_a(void *arg) { log_a.arg_ok = arg == &log_a; run_thread(&thr_a, &log_a, 0x0100, false); }
void thread_b(void *arg) { log_b.arg_ok = arg == &log_b; run_thread(&thr_b, &log_b, 0x0200, true); }

void
init_thread(struct lwp *l, vaddr_t uarea)
{
	memset(l, 0, sizeof *l);
	l->l_proc = &thr_proc;
	l->l_cpu = &cpu_info_store;
	l->l_addr = uarea;
	l->l_priority = l->l_usrpri = SWITCH_PRI;
	l->l_stat = LSRUN;
}

// lwp0 current at splhigh with empty run queues and the test priority; undone at the end.
struct SwitchScene {
	int s = splhigh();
	struct lwp *saved_cur = curlwp;
	uint8_t saved_pri = lwp0.l_priority;
	SwitchScene()
	{
		rqinit();
		curlwp = &lwp0;
		lwp0.l_stat = LSONPROC;
		lwp0.l_priority = SWITCH_PRI;
	}
	~SwitchScene()
	{
		lwp0.l_priority = saved_pri;
		curlwp = saved_cur;
		splx(s);
	}
};

} // namespace


void
switch_kernel_threads(int *failures)
{
	SwitchScene scene;
	struct pmap_segtab *const saved_segbase = segbase;
	const int saved_asid = (int)(mips3_cp0_tlb_entryhi_read() & 0xff);
	thr_pmap.pm_segtab = &thr_segtab;
	thr_vmspace.vm_map.pmap = &thr_pmap;
	thr_proc.p_vmspace = &thr_vmspace;

	// B's u-area: an even/odd Sysmap pair near the end of the table.
	const u_int idx = (Sysmapsize - 6) & ~1u;
	const pt_entry_t saved_pte[2] = { Sysmap[idx], Sysmap[idx + 1] };
	const vaddr_t bva = MIPS_KSEG2_BASE + (vaddr_t)idx * PAGE_SIZE;
	Sysmap[idx].pt_entry = pte_of(uarea_b_mem);
	Sysmap[idx + 1].pt_entry = pte_of(uarea_b_mem + 4096);
	mips3_TBIS(bva);

	init_thread(&thr_a, (vaddr_t)uarea_a);
	init_thread(&thr_b, bva);
	cpu_lwp_fork(&lwp0, &thr_a, nullptr, 0, thread_a, &log_a);
	cpu_lwp_fork(&lwp0, &thr_b, nullptr, 0, thread_b, &log_b);
	KT_CHECK_EQ(thr_b.l_md.md_upte[0], pte_of(uarea_b_mem) & ~MIPS3_PG_G);
	KT_CHECK_EQ(thr_b.l_md.md_upte[1], pte_of(uarea_b_mem + 4096) & ~MIPS3_PG_G);
	KT_CHECK(thr_a.l_md.md_regs ==
	    reinterpret_cast<struct frame *>(uarea_a + 8192 - MIPS_FRAME_SIZE));

	setrunqueue(&thr_a);
	setrunqueue(&thr_b);
	const uint32_t c0 = mips3_cp0_count_read();
	const int r = cpu_switch(&lwp0, nullptr);
	const uint32_t c1 = mips3_cp0_count_read();
	printf("  context switch: %u counter cycles per switch and check round\n",
	    (unsigned)((c1 - c0) / (2 * ROUNDS)));

	KT_CHECK_EQ(r, 1);
	KT_CHECK(curlwp == &lwp0);
	KT_CHECK_EQ(lwp0.l_stat, LSONPROC);
	KT_CHECK_EQ(sched_whichqs, 0u);
	KT_CHECK_EQ(want_resched, 0);
	const ThreadLog *const logs[] = { &log_a, &log_b };
	for (const ThreadLog *lg : logs) {
		KT_CHECK_EQ(lg->arg_ok, 1);
		KT_CHECK_EQ(lg->rounds, ROUNDS);
		KT_CHECK_EQ(lg->reg_faults, 0);
		KT_CHECK_EQ(lg->sr_faults, 0);
		KT_CHECK_EQ(lg->result_faults, 0);
		KT_CHECK_EQ(lg->curlwp_faults, 0);
		KT_CHECK_EQ(lg->tlb_faults, 0);
	}
	KT_CHECK_EQ(log_b.self_result, 0);
	KT_CHECK_EQ(log_b.self_tlb_same, 1);

	Sysmap[idx] = saved_pte[0];
	Sysmap[idx + 1] = saved_pte[1];
	mips3_TBIS(bva);
	segbase = saved_segbase;
	mips3_SetPID(saved_asid);
}

namespace {

struct callout idle_wake_ch;
struct lwp *idle_seen_curlwp = &lwp0;
int idle_wakes;

void
idle_wake(void *)
{
	idle_seen_curlwp = curlwp;
	idle_wakes++;
	lwp0.l_stat = LSRUN;
	setrunqueue(&lwp0);
}

} // namespace

// With nothing runnable cpu_switch idles with curlwp NULL and interrupts on; a callout
// from the clock makes lwp0 runnable again and the switch returns 0 (it is the caller).
void
switch_idle_wakeup(int *failures)
{
	SwitchScene scene;
	lwp0.l_stat = LSSLEEP;		// as mi_switch's caller leaves it, off every queue
	callout_init(&idle_wake_ch);
	callout_reset(&idle_wake_ch, 2, idle_wake, nullptr);
	mips3_cp0_compare_write(mips3_cp0_count_read() + cycles_per_hz);
	const uint32_t sr = mips_cp0_status_read();

	const int r = cpu_switch(&lwp0, nullptr);

	KT_CHECK_EQ(r, 0);
	KT_CHECK_EQ(idle_wakes, 1);
	KT_CHECK(idle_seen_curlwp == nullptr);
	KT_CHECK(curlwp == &lwp0);
	KT_CHECK_EQ(lwp0.l_stat, LSONPROC);
	KT_CHECK_EQ(mips_cp0_status_read(), sr);
	KT_CHECK_EQ(sched_whichqs, 0u);
}

namespace {

int named_ran;
struct lwp *named_seen_curlwp;

void
named_thread(void *arg)
{
	(void)splhigh();
	named_ran = arg == &named_ran;
	named_seen_curlwp = curlwp;
	lwp0.l_stat = LSRUN;
	setrunqueue(&lwp0);
	cpu_switch(&thr_a, nullptr);
	panic("switch test: a finished thread was resumed");
}

} // namespace

// cpu_switchto runs the LWP it is given, already off the queues, without a scan.
void
switch_to_named(int *failures)
{
	SwitchScene scene;
	init_thread(&thr_a, (vaddr_t)uarea_a);
	cpu_lwp_fork(&lwp0, &thr_a, nullptr, 0, named_thread, &named_ran);
	lwp0.l_stat = LSSLEEP;

	cpu_switchto(&lwp0, &thr_a);

	KT_CHECK_EQ(named_ran, 1);
	KT_CHECK(named_seen_curlwp == &thr_a);
	KT_CHECK(curlwp == &lwp0);
	KT_CHECK_EQ(sched_whichqs, 0u);
}
