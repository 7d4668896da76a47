// User mode on the board: an LWP made by cpu_lwp_fork enters a small MIPS routine through
// the trampoline and the return to user mode. Its address space is a real one, new for
// each case: a read-only text page and a stack page below USRSTACK, both anonymous
// memory filled through uvm_io, faulted in by the program itself. Its system calls reach
// a test emulation through the real syscall_plain, its faults the emulation's
// trap-signal hook. A handler or the hook ends the case by handing the CPU back to lwp0.
#include "ktest.h"
#include "user_space.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/uio.h"
#include "machine/cache.h"
#include "machine/cpuregs.h"
#include "machine/cpu.h"
#include "machine/frame.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "machine/trap.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

// The user routines, copied to the code page. Each case starts at one label; every
// routine ends with call 9, which finishes the case.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl user_prog\n.globl user_prog_end\n"
    ".globl up_calls\n.globl up_restart\n.globl up_temps\n.globl up_load\n"
    ".globl up_store\n.globl up_unaligned\n.globl up_ri\n.globl up_break\n.globl up_ast\n"
    ".globl up_spin\n.globl up_null\n.globl up_sstep\n.globl up_cow\n.globl up_tstore\n"
    "user_prog:\n"
    "up_calls:\n"
    "	li $4, 11\n li $5, 22\n li $6, 33\n li $7, 44\n li $2, 1\n syscall\n"
    "	li $2, 0\n li $4, 2\n li $5, 55\n li $6, 66\n li $7, 77\n syscall\n"
    "	li $8, 0x1234\n sw $8, 16($29)\n li $8, 0x5678\n sw $8, 20($29)\n"
    "	li $2, 198\n li $4, 3\n li $5, 0\n li $6, 5\n li $7, 0\n syscall\n"
    "	li $2, 9\n syscall\n"
    "up_restart:\n"
    "	li $2, 4\n"
    "	beq $0, $0, 1f\n syscall\n"
    "	li $2, 8\n syscall\n"			// never: the branch was taken
    "1:	li $2, 5\n syscall\n"
    "	li $2, 9\n syscall\n"
    "up_temps:\n"
    "	li $1, 0x101\n li $8, 0x108\n li $13, 0x10d\n li $25, 0x119\n"
    "	li $2, 6\n syscall\n"
    "	move $4, $1\n move $5, $8\n move $6, $13\n move $7, $25\n li $2, 7\n syscall\n"
    "	li $2, 9\n syscall\n"
    "up_load:\n"
    "	lui $8, 0x1000\n lw $9, 0($8)\n li $2, 9\n syscall\n"
    "up_store:\n"
    "	lui $8, 0x1000\n sw $9, 8($8)\n li $2, 9\n syscall\n"
    "up_tstore:\n"
    "	lui $8, 0x40\n sw $9, 16($8)\n li $2, 9\n syscall\n"	// into the read-only text
    "up_unaligned:\n"
    "	lw $9, 1($29)\n li $2, 9\n syscall\n"
    "up_ri:\n"
    "	nop\n .word 0x7c000000\n li $2, 9\n syscall\n"
    "up_break:\n"
    "	nop\n nop\n break\n li $2, 9\n syscall\n"
    "up_ast:\n"
    "	li $8, 0x5a5a0000\n lui $9, 0x100\n"
    "2:	beq $16, $8, 5f\n addiu $9, $9, -1\n"	// until a user-return hook rewrites s0
    "	bnez $9, 2b\n nop\n"			// or, failing, for a bounded while
    "5:\n"
    "	move $4, $17\n move $5, $23\n move $6, $30\n move $7, $9\n li $2, 7\n syscall\n"
    "	li $2, 9\n syscall\n"
    "up_sstep:\n"
    "	nop\n li $2, 11\n syscall\n li $2, 9\n syscall\n"	// a step planted on the li
    "up_cow:\n"
    "	li $8, 0x1111\n sw $8, 0($29)\n"	// the stack page: a private page with a mark
    "	li $2, 12\n syscall\n"		// fork the address space
    "	move $4, $29\n li $2, 13\n syscall\n"	// copyout over the mark
    "	lw $4, 0($29)\n move $5, $7\n li $2, 7\n syscall\n"
    "	li $2, 9\n syscall\n"
    "up_null:\n"
    "	li $16, 100\n"
    "4:	li $2, 10\n syscall\n addiu $16, $16, -1\n bnez $16, 4b\n nop\n"
    "	li $2, 9\n syscall\n"
    "up_spin:\n"
    "	lui $9, 0x100\n"
    "3:	addiu $9, $9, -1\n bnez $9, 3b\n nop\n"	// bounded, should the preemption fail
    "	li $2, 9\n syscall\n"
    "user_prog_end:\n"
    ".set pop\n");

extern "C" char user_prog[], user_prog_end[], up_calls[], up_restart[], up_temps[],
    up_load[], up_store[], up_unaligned[], up_ri[], up_break[], up_ast[], up_spin[], up_null[],
    up_sstep[], up_cow[], up_tstore[];

namespace {

using userspace::map_page;
using userspace::space_io;
using userspace::space_word;

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - 4096;		// the stack's top page
constexpr uint32_t USP = USTACK + 4096 - 64;
constexpr uint32_t COW_MARK = 0x1111, COW_NEW = 0x2222;
constexpr uint32_t SR_USER_QUIET = 0x00000013;		// user, EXL, IE; no lines enabled
constexpr uint32_t SR_USER = 0x0000ff13;		// every line
constexpr u_char TEST_PRI = 40;		// lwp0 while a case runs
constexpr u_char USER_PRI = PUSER;		// below lwp0: a reschedule hands lwp0 the CPU

alignas(8192) uint8_t user_uarea[8192];
struct vmspace *user_vm;
struct proc user_proc;
struct proc cow_child;		// the other side of the address-space fork
struct pstats user_stats;
struct plimit user_limits;
struct lwp user_lwp;
struct emul user_emul;
struct sysent user_sysent[16];

// What the handlers and the hook saw.
struct Log {
	int calls[16];
	uint32_t args[16][8];
	int signals;
	struct ksiginfo_info info;
	uint32_t sig_pc, sig_bad, sig_cs;
	int restarts_left;
	bool hook_ran;
	uint32_t count_first, count_last;	// Count at the first and last call 10
	bool preempted;			// the user LWP was left runnable, not finished
	int copyout_error;		// call 13's copyout
	struct lwp *back_on;		// curlwp when the test got the CPU back
} ulog;

uint32_t user_addr(const char *label) { return UCODE + (uint32_t)(label - user_prog); }

[[noreturn]] void
finish_case()
{
	(void)splhigh();
	if (lwp0.l_stat != LSRUN) {	// a failed preemption case has queued it already
		lwp0.l_stat = LSRUN;
		setrunqueue(&lwp0);
	}
	(void)cpu_switch(curlwp, nullptr);
	panic("user test: a finished user LWP was resumed");
}

int
record(int row, struct lwp *l, const void *args, register_t *rval)
{
	ulog.calls[row]++;
	if (row == 10) {
		ulog.count_last = mips3_cp0_count_read();
		if (ulog.calls[row] == 1)
			ulog.count_first = ulog.count_last;
	}
	const uint32_t *a = static_cast<const uint32_t *>(args);
	for (int i = 0; i < user_sysent[row].sy_argsize / 4; i++)
		ulog.args[row][i] = a[i];
	rval[0] = 0x1000 + row;
	if (row == 12)
		uvm_proc_fork(l->l_proc, &cow_child, false);
	if (row == 13) {
		const uint32_t v = COW_NEW;
		ulog.copyout_error = copyout(&v, reinterpret_cast<void *>(a[0]), 4);
	}
	if (row == 4 && ulog.restarts_left > 0) {
		ulog.restarts_left--;
		return ERESTART;
	}
	if (row == 9)
		finish_case();
	return 0;
}
template <int Row> int row_call(struct lwp *l, const void *a, register_t *r) { return record(Row, l, a, r); }

void
trap_hook(struct lwp *l, const struct ksiginfo *ksi)
{
	ulog.signals++;
	ulog.info = ksi->ksi_info;
	const uint32_t *r = l->l_md.md_regs->f_regs;
	ulog.sig_pc = r[FRAME_PC];
	ulog.sig_bad = r[FRAME_BADVADDR];
	ulog.sig_cs = r[FRAME_CAUSE];
	finish_case();
}

// Signal delivery's part in the AST case: new callee-saved registers in the frame.
void
rewrite_regs(struct lwp *l, void *)
{
	uint32_t *r = l->l_md.md_regs->f_regs;
	for (int i = 0; i < 8; i++)
		r[FRAME_S0 + i] = 0x5a5a0000u + (uint32_t)i;
	r[FRAME_S8] = 0x5a5a00f0u;
	ulog.hook_ran = true;
	l->l_proc->p_userret = nullptr;
}

void user_start(void *) {}	// returns at once: the trampoline enters user mode

void
setup_space()
{
	const int16_t words[16] = { 0, 4, 3, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 1, 0, 0 };
	sy_call_t *const calls[16] = { row_call<0>, row_call<1>, row_call<2>, row_call<3>,
		row_call<4>, row_call<5>, row_call<6>, row_call<7>, row_call<8>, row_call<9>,
		row_call<10>, row_call<11>, row_call<12>, row_call<13>, row_call<14>, row_call<15> };
	for (int i = 0; i < 16; i++)
		user_sysent[i] = { words[i], (int16_t)(words[i] * 4), 0, calls[i] };
	user_emul = emul_vorlix;
	user_emul.e_name = "usertest";
	user_emul.e_sysent = user_sysent;
	user_emul.e_nsysent = 16;
	user_emul.e_nosys = 0;
	user_emul.e_errno = nullptr;
	user_emul.e_trapsignal = trap_hook;
	user_emul.e_fault = nullptr;

	user_vm = uvmspace_alloc(VM_MIN_ADDRESS, VM_MAXUSER_ADDRESS);
	user_vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	user_vm->vm_stack_top_addr = USRSTACK;
	const size_t len = (size_t)(user_prog_end - user_prog);
	if (len > PAGE_SIZE || map_page(user_vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    map_page(user_vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    space_io(user_vm, UCODE, user_prog, len, UIO_WRITE) != 0)
		panic("user test: cannot build the address space");
}

/*
 * Runs the routine at entry in user mode until a handler or the hook finishes the case.
 * temps: the frame's at and t-slots before the first entry; restarts: how many times
 * call 4 answers ERESTART; sstep: where a single-step breakpoint is planted.
 */
void
run_user(const char *entry, uint32_t sr, uint32_t temps = 0, int restarts = 0,
    uint32_t sstep = 0)
{
	memset(&ulog, 0, sizeof ulog);
	ulog.restarts_left = restarts;
	setup_space();
	const uint32_t sstep_word = sstep ? space_word(user_vm, sstep) : 0;
	if (sstep) {
		uint32_t brk = MIPS_SSTEP_BREAK;
		(void)space_io(user_vm, sstep, &brk, 4, UIO_WRITE);
	}
	// The text went in through kernel mappings of other cache colours.
	mips_dcache_wbinv_all();
	mips_icache_sync_all();
	const int s = splhigh();
	struct lwp *const saved_cur = curlwp;
	struct pmap_segtab *const saved_segbase = segbase;
	const int saved_asid = (int)(mips3_cp0_tlb_entryhi_read() & 0xff);
	const uint8_t saved_pri = lwp0.l_priority;
	rqinit();
	curlwp = &lwp0;
	lwp0.l_stat = LSONPROC;
	lwp0.l_priority = TEST_PRI;

	// The process: proc0's records, statistics and limits of its own (the stack's as
	// setrlimit allows, the rest unlimited), the test emulation, the case's space.
	user_proc = proc0;
	memset(&user_stats, 0, sizeof user_stats);
	user_proc.p_stats = &user_stats;
	for (struct rlimit &rl : user_limits.pl_rlimit)
		rl = { RLIM_INFINITY, RLIM_INFINITY };
	user_limits.pl_rlimit[RLIMIT_STACK] = { DFLSSIZ, MAXSSIZ };
	user_limits.pl_refcnt = 1;
	user_proc.p_limit = &user_limits;
	user_proc.p_pid = 77;
	user_proc.p_emul = &user_emul;
	user_proc.p_vmspace = user_vm;
	user_proc.p_md.md_astpending = 0;
	user_proc.p_md.md_syscall = syscall_plain;
	user_proc.p_userret = nullptr;
	user_proc.p_flag = 0;
	user_proc.p_nice = NZERO;	// a user priority below the test's
	memset(&user_lwp, 0, sizeof user_lwp);
	user_lwp.l_proc = &user_proc;
	user_lwp.l_cpu = &cpu_info_store;
	user_lwp.l_addr = (vaddr_t)user_uarea;
	user_lwp.l_priority = user_lwp.l_usrpri = USER_PRI;
	user_lwp.l_stat = LSRUN;
	cpu_lwp_fork(&lwp0, &user_lwp, nullptr, 0, user_start, nullptr);
	user_lwp.l_md.md_ss_addr = sstep;
	user_lwp.l_md.md_ss_instr = sstep_word;
	uint32_t *r = user_lwp.l_md.md_regs->f_regs;
	memset(r, 0, MIPS_FRAME_SIZE);
	for (int i = FRAME_T0; i < FRAME_T0 + 8; i++)
		r[i] = temps + (uint32_t)i;
	r[FRAME_AST] = temps + 1;
	r[FRAME_T8] = temps + FRAME_T8;
	r[FRAME_T9] = temps + FRAME_T9;
	r[FRAME_SP] = USP;
	r[FRAME_SR] = sr;
	r[FRAME_PC] = user_addr(entry);

	setrunqueue(&user_lwp);
	(void)cpu_switch(&lwp0, nullptr);

	ulog.back_on = curlwp;
	ulog.preempted = user_lwp.l_stat == LSRUN;
	if (ulog.preempted)
		remrunqueue(&user_lwp);
	lwp0.l_priority = saved_pri;
	segbase = saved_segbase;
	mips3_SetPID(saved_asid);
	mips3_TBIAP(mips_num_tlb_entries);
	curlwp = saved_cur;
	splx(s);
}

// The case's address space goes after its checks.
void
free_space()
{
	uvmspace_free(user_vm);
	user_vm = nullptr;
	user_proc.p_vmspace = nullptr;
}

} // namespace

// Direct, indirect (0) and 198 calls reach their handlers with the right words.
void
user_syscalls(int *failures)
{
	run_user(up_calls, SR_USER_QUIET);
	KT_CHECK(!ulog.preempted);
	KT_CHECK(ulog.back_on == &lwp0);
	KT_CHECK_EQ(ulog.calls[1], 1);
	KT_CHECK_EQ(ulog.args[1][0], 11u);
	KT_CHECK_EQ(ulog.args[1][3], 44u);
	KT_CHECK_EQ(ulog.calls[2], 1);
	KT_CHECK_EQ(ulog.args[2][0], 55u);
	KT_CHECK_EQ(ulog.args[2][1], 66u);
	KT_CHECK_EQ(ulog.args[2][2], 77u);
	KT_CHECK_EQ(ulog.calls[3], 1);
	KT_CHECK_EQ(ulog.args[3][0], 5u);
	KT_CHECK_EQ(ulog.args[3][1], 0u);
	KT_CHECK_EQ(ulog.args[3][2], 0x1234u);
	KT_CHECK_EQ(ulog.args[3][3], 0x5678u);
	KT_CHECK_EQ(ulog.calls[9], 1);
	KT_CHECK_EQ(ulog.signals, 0);
	// The store into the untouched stack page was a user fault that grew the stack.
	KT_CHECK_EQ(user_vm->vm_stack_pages, 1);
	free_space();
}

// A restart of a call in a taken branch's delay slot runs the branch again.
void
user_syscall_restart(int *failures)
{
	run_user(up_restart, SR_USER_QUIET, 0, 1);
	KT_CHECK_EQ(ulog.calls[4], 2);	// the restarted call ran again
	KT_CHECK_EQ(ulog.calls[5], 1);	// then on at the branch target
	KT_CHECK_EQ(ulog.calls[8], 0);
	KT_CHECK_EQ(ulog.calls[9], 1);
	free_space();
}

// at and t0-t9 come back from the frame, not from the syscall instruction.
void
user_syscall_temps(int *failures)
{
	run_user(up_temps, SR_USER_QUIET, 0xa000);
	KT_CHECK_EQ(ulog.calls[6], 1);
	KT_CHECK_EQ(ulog.calls[7], 1);
	KT_CHECK_EQ(ulog.args[7][0], 0xa000u + 1);
	KT_CHECK_EQ(ulog.args[7][1], 0xa000u + FRAME_T0);
	KT_CHECK_EQ(ulog.args[7][2], 0xa000u + FRAME_T0 + 5);
	KT_CHECK_EQ(ulog.args[7][3], 0xa000u + FRAME_T9);
	free_space();
}

// Faults reach the hook through the general vector with the right signal and pc.
void
user_faults(int *failures)
{
	struct Row {
		const char *name; const char *entry; uint32_t pc_off;
		int signo, code, trap; uint32_t addr;
	};
	const Row rows[] = {
		{ "no page table, load", up_load, 4, SIGSEGV, SEGV_MAPERR, T_TLB_LD_MISS, 0x10000000 },
		{ "no page table, store", up_store, 4, SIGSEGV, SEGV_MAPERR, T_TLB_ST_MISS, 0x10000008 },
		{ "store into text", up_tstore, 4, SIGBUS, BUS_OBJERR, T_TLB_MOD, UCODE + 16 },
		{ "unaligned load", up_unaligned, 0, SIGSEGV, SEGV_MAPERR, T_ADDR_ERR_LD, USP + 1 },
		{ "reserved instruction", up_ri, 4, SIGILL, ILL_ILLOPC, -1, 0 },
		{ "break", up_break, 8, SIGTRAP, TRAP_TRACE, T_BREAK, 0 },
	};
	for (const Row &r : rows) {
		run_user(r.entry, SR_USER_QUIET);
		free_space();
		const uint32_t pc = user_addr(r.entry) + r.pc_off;
		if (ulog.signals != 1) {
			printf("  %s: %d signals, calls to 9: %d\n", r.name, ulog.signals, ulog.calls[9]);
			++*failures;
			continue;
		}
		KT_CHECK_EQ(ulog.info.ksi_signo, r.signo);
		KT_CHECK_EQ(ulog.info.ksi_code, r.code);
		KT_CHECK_EQ(ulog.sig_pc, pc);
		const uint32_t addr = r.addr ? r.addr : pc;
		KT_CHECK_EQ(ulog.info.ksi_reason.fault.addr, addr);
		const uint32_t code = (ulog.sig_cs & MIPS_CR_EXC_CODE) >> 2;
		if (r.trap >= 0) {
			KT_CHECK_EQ(ulog.info.ksi_reason.fault.trap, r.trap);
			KT_CHECK_EQ(code, (uint32_t)r.trap);
			KT_CHECK_EQ(ulog.sig_bad, r.addr ? r.addr : ulog.sig_bad);
		} else
			KT_CHECK_EQ(code, (uint32_t)T_RES_INST);
	}
}

namespace {
struct callout ast_ch;
void post_ast(void *)
{
	user_proc.p_userret = rewrite_regs;
	user_proc.p_md.md_astpending = 1;
}
struct callout resched_ch;
bool resched_posted;
void post_resched(void *)
{
	resched_posted = true;
	lwp0.l_stat = LSRUN;
	setrunqueue(&lwp0);
	need_resched(&cpu_info_store);
}
} // namespace

// An AST posted from the clock reaches user mode through the interrupt path, and the
// frame's new s0-s7 and fp are what the program sees.
void
user_ast_from_interrupt(int *failures)
{
	callout_init(&ast_ch);
	callout_reset(&ast_ch, 2, post_ast, nullptr);
	mips3_cp0_compare_write(mips3_cp0_count_read() + cycles_per_hz);
	run_user(up_ast, SR_USER);
	KT_CHECK(ulog.hook_ran);
	KT_CHECK_EQ(ulog.calls[7], 1);
	KT_CHECK_EQ(ulog.args[7][0], 0x5a5a0001u);	// s1
	KT_CHECK_EQ(ulog.args[7][1], 0x5a5a0007u);	// s7
	KT_CHECK_EQ(ulog.args[7][2], 0x5a5a00f0u);	// fp
	KT_CHECK(ulog.args[7][3] != 0);			// the loop ended on s0, not its bound
	KT_CHECK_EQ(ulog.signals, 0);
	free_space();
}

// A program that never enters the kernel is preempted by a reschedule.
void
user_preempted(int *failures)
{
	resched_posted = false;
	callout_init(&resched_ch);
	callout_reset(&resched_ch, 2, post_resched, nullptr);
	mips3_cp0_compare_write(mips3_cp0_count_read() + cycles_per_hz);
	const uint32_t c0 = mips3_cp0_count_read();
	run_user(up_spin, SR_USER);
	const uint32_t ticks = (mips3_cp0_count_read() - c0) / cycles_per_hz;
	KT_CHECK(ticks <= 4);	// at the posted reschedule, not a later clock decision
	KT_CHECK(resched_posted);
	KT_CHECK(ulog.preempted);
	KT_CHECK(ulog.back_on == &lwp0);
	KT_CHECK_EQ(ulog.calls[9], 0);
	free_space();
}

// The cost of a direct, untraced call without arguments, from the user loop around it
// (five instructions) and the handler's own few. Count ticks every second instruction.
void
user_null_syscall_cost(int *failures)
{
	run_user(up_null, SR_USER_QUIET);
	KT_CHECK_EQ(ulog.calls[10], 100);
	KT_CHECK_EQ(ulog.calls[9], 1);
	printf("  null system call: about %u instructions a call, user loop included\n",
	    (unsigned)(2 * (ulog.count_last - ulog.count_first) / 99));
	free_space();
}

// The planted single-step breakpoint in read-only text: the kernel opens the page for
// the store, so the instruction is back and the text read-only again; SIGTRAP TRAP_BRKPT.
void
user_single_step(int *failures)
{
	const uint32_t at = user_addr(up_sstep) + 4;
	const uint32_t word = *reinterpret_cast<const uint32_t *>(up_sstep + 4);
	run_user(up_sstep, SR_USER_QUIET, 0, 0, at);
	KT_CHECK_EQ(ulog.signals, 1);
	KT_CHECK_EQ(ulog.info.ksi_signo, SIGTRAP);
	KT_CHECK_EQ(ulog.info.ksi_code, TRAP_BRKPT);
	KT_CHECK_EQ(ulog.info.ksi_reason.fault.addr, at);
	KT_CHECK_EQ(ulog.sig_pc, at);
	KT_CHECK_EQ(space_word(user_vm, at), word);
	struct uvm_map_entry *e = nullptr;
	KT_CHECK(uvm_map_lookup_entry(vmspace_map(user_vm), at, &e));
	if (e != nullptr)
		KT_CHECK_EQ(e->prot, VM_PROT_READ | VM_PROT_EXECUTE);
	KT_CHECK_EQ(user_lwp.l_md.md_ss_addr, 0u);
	KT_CHECK_EQ(ulog.calls[11], 0);
	free_space();
}

// After the address space is forked, the caller's stack page is copy-on-write: a
// system call's copyout into it resolves with no signal and leaves the other copy alone.
void
user_copyout_cow(int *failures)
{
	memset(&cow_child, 0, sizeof cow_child);
	run_user(up_cow, SR_USER_QUIET);
	KT_CHECK_EQ(ulog.signals, 0);
	KT_CHECK_EQ(ulog.calls[12], 1);
	KT_CHECK_EQ(ulog.calls[13], 1);
	KT_CHECK_EQ(ulog.copyout_error, 0);
	KT_CHECK_EQ(ulog.calls[7], 1);
	KT_CHECK_EQ(ulog.args[7][0], COW_NEW);	// what the caller reads back
	KT_CHECK_EQ(ulog.args[7][1], 0u);	// a3: the call succeeded
	KT_CHECK(cow_child.p_vmspace != nullptr);
	if (cow_child.p_vmspace != nullptr) {
		KT_CHECK_EQ(space_word(cow_child.p_vmspace, USP), COW_MARK);
		uvmspace_free(cow_child.p_vmspace);
	}
	free_space();
}
