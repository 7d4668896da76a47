// Kernel stack traces: the code keeps no frame-pointer chain, so each frame's function
// start is found by scanning back to the end of the previous function and its prologue
// is decoded for the frame size and the saved return address and arguments.
#include "kern/systm.h"
#include "kern/proc.h"
#include "machine/stacktrace.h"

// Prints a call chain by decoding machine code. stacktrace_walk repeats one step per frame: scan
// back from pc to the function's start, read forward through its prologue, print a line, then move
// sp and pc to the caller. Memory is read through the load function in the environment, which also
// supplies the address limits and fallback names. trace_depth and trace_cut are shared with the
// peek routine, so a bad address inside a trace stops it rather than starting a nested one.
KERNEL_BEGIN

namespace {

constexpr uint32_t INSN_JR_RA = 0x03e00008;
constexpr uint32_t INSN_JR_K0 = 0x03400008;
constexpr uint32_t INSN_ERET = 0x42000018;
// Bounds the walk when damaged stack contents keep producing plausible frames.
constexpr int MAX_FRAMES = 101;

// Inside a trace an unaligned peek ends the trace instead of starting another one.
int trace_depth;
// Set by a failed peek. The walker tests it after reading, because the returned -1 could also be a
// real word.
bool trace_cut;

// Address 0 is never loaded and yields a marker value; an unaligned address yields -1 and, outside
// a trace, logs a stack trace.
uint32_t peek_checked(vaddr_t addr, uint32_t (*load)(vaddr_t), const char *who)
{
	if (addr & 3) {
		printf("%s: unaligned address %lx\n", who, (unsigned long)addr);
		if (trace_depth > 0)
			trace_cut = true;
		else
			logstacktrace();
		return (uint32_t)-1;
	}
	if (addr == 0) {
		printf("%s: NULL\n", who);
		return 0xdeadfeed;
	}
	return (*load)(addr);
}

// True for instructions that have a delay slot: opcodes 1 to 7 (jumps and conditional branches),
// jr and jalr, and coprocessor branches. For example, 0x45000003 has opcode 17 and 8 in its rs
// field, so it counts.
bool is_branch(uint32_t insn)
{
	const uint32_t op = insn >> 26;
	if (op >= 1 && op <= 7)
		return true;
	if (op == 0) {
		const uint32_t fn = insn & 0x3f;
		return fn == 8 || fn == 9;
	}
	return op >= 16 && op <= 19 && ((insn >> 21) & 0x1f) == 8;
}

bool is_syscall_or_break(uint32_t insn)
{
	return (insn >> 26) == 0 && ((insn & 0x3f) == 12 || (insn & 0x3f) == 13);
}

const char *name_in(const struct stacktrace_env *env, vaddr_t addr)
{
	long off = 0;
	void *sym = db_search_symbol(addr, DB_STGY_ANY, &off);
	// Only an exact hit counts; a symbol merely near the address would name the wrong function.
	if (sym != nullptr && off == 0) {
		const char *name = nullptr;
		long value;
		db_symbol_values(sym, &name, &value);
		if (name != nullptr)
			return name;
	}
	// Entries with address 0 are skipped, as a weak symbol that was not linked has no address.
	for (size_t i = 0; i < env->nnames; i++)
		if (env->names[i].addr != 0 && env->names[i].addr == addr)
			return env->names[i].name;
	// Shared by all calls: the text lasts only until the next unnamed address is formatted.
	static char buf[16];
	snprintf(buf, sizeof buf, "%x", (uint32_t)addr);
	return buf;
}

struct Walk {
	const struct stacktrace_env *env;
	uint32_t peek(vaddr_t a) { return peek_checked(a, env->load, "kdbpeek"); }
};

} // namespace

void
stacktrace_walk(const struct stacktrace_env *env, uint32_t a0, uint32_t a1, uint32_t a2,
    uint32_t a3, vaddr_t pc, vaddr_t sp, vaddr_t fp, vaddr_t ra, stacktrace_pr_t pr)
{
	Walk w{env};
	// Kept and put back at the end, so a walk started within another does not disturb the outer
	// one's state.
	const bool outer_cut = trace_cut;
	trace_depth++;
	trace_cut = false;
	(void)fp;
	for (int frames = 0;; frames++) {
		if (frames == MAX_FRAMES) {
			(*pr)("\nstackframe count exceeded\n");
			break;
		}
		// A kernel stack pointer is word aligned and has its top bit set.
		if ((sp & 3) || !(sp & 0x80000000u)) {
			(*pr)("SP 0x%x: not in kernel\n", (uint32_t)sp);
			break;
		}
		if ((pc & 3) || !(pc & 0x80000000u) || pc >= env->edata) {
			(*pr)("PC 0x%x: not in kernel space\n", (uint32_t)pc);
			break;
		}

		vaddr_t va = pc - 4;
		bool user_level = false;
		for (;; va -= 4) {
			// Reaching the start of kernel code without finding a function end is taken as the
			// user boundary.
			if (va <= env->verylocore) {
				user_level = true;
				break;
			}
			const uint32_t insn = w.peek(va);
			if (trace_cut)
				break;
			if (insn == INSN_JR_RA || insn == INSN_JR_K0) {
				// A jump's delay slot still belongs to the previous function: with jr ra at
				// 0x80001000, the next one starts at 0x80001008. eret has no delay slot, so below
				// it is only 4 bytes.
				va += 8;
				break;
			}
			if (insn == INSN_ERET) {
				va += 4;
				break;
			}
		}
		if (trace_cut)
			break;
		if (user_level) {
			if (curlwp != nullptr)
				(*pr)("User-level: pid %d.%d\n", curlwp->l_proc ? (int)curlwp->l_proc->p_pid : -1,
				    (int)curlwp->l_lid);
			else
				(*pr)("User-level: curlwp NULL\n");
			break;
		}
		// Zero words are nops padding the gap between functions.
		while (va < pc && w.peek(va) == 0 && !trace_cut)
			va += 4;
		const vaddr_t subr = va;

		uint32_t args[4] = { a0, a1, a2, a3 };
		int stksize = 0;
		bool have_size = false, delay_slot = false;
		uint32_t saved = 0;	/* registers whose first store was seen */
		// Stops short of pc, so a register store that has not run yet is not taken as saved.
		for (va = subr; va < pc && !trace_cut; va += 4) {
			const bool last = delay_slot;
			const uint32_t insn = w.peek(va);
			if (trace_cut)
				break;
			// The store-word opcode, 43, ends at 0xafffffff and is the highest one decoded here.
			if (insn <= 0xafffffffu) {
				const uint32_t op = insn >> 26, rs = (insn >> 21) & 0x1f, rt = (insn >> 16) & 0x1f;
				if (is_branch(insn)) {
					delay_slot = true;
				} else if (is_syscall_or_break(insn)) {
					break;
				} else if ((op == 9 || op == 8) && rs == 29 && rt == 29) {
					// The first adjustment is the prologue's; a later one may be the epilogue
					// giving the frame back. 0x27bdffe0 adds -32 to sp, so the size is 32.
					if (!have_size) {
						stksize = -(int)(int16_t)(insn & 0xffff);
						have_size = true;
					}
				} else if (op == 43 && rs == 29) {
					// Arguments a0 to a3, s8 and ra, each at its first store only, since a later
					// store may hold a changed value. With 0xafbf001c, ra is read from sp + 28.
					const bool tracked = (rt >= 4 && rt <= 7) || rt == 30 || rt == 31;
					if (tracked && !(saved & (1u << rt))) {
						saved |= 1u << rt;
						const vaddr_t at = sp + (vaddr_t)(int)(int16_t)(insn & 0xffff);
						if (rt >= 4 && rt <= 7)
							args[rt - 4] = w.peek(at);
						else if (rt == 31)
							ra = w.peek(at);
					}
				}
			}
			// Leaves only after the delay slot is decoded, as it may hold one of the prologue's
			// stores.
			if (last)
				break;
		}
		if (trace_cut)
			break;

		(*pr)("%s+%x (%x,%x,%x,%x) ra %x sz %d\n", name_in(env, subr), (uint32_t)(pc - subr),
		    args[0], args[1], args[2], args[3], (uint32_t)ra, stksize);
		if (ra == 0)
			break;
		// The next step would repeat this frame exactly.
		if (ra == pc && stksize == 0) {
			(*pr)("stacktrace: loop!\n");
			break;
		}
		sp += (vaddr_t)stksize;
		pc = ra;
		// The incoming ra serves only the innermost frame. Each caller must have saved its own, or
		// the trace ends there. Arguments a function did not store carry over from the frame
		// before, so they may not be the caller's real ones.
		ra = 0;
		a0 = args[0];
		a1 = args[1];
		a2 = args[2];
		a3 = args[3];
	}
	trace_depth--;
	trace_cut = outer_cut;
}

#ifndef VORLIX_HOST
extern "C" char cpu_switch[] __attribute__((weak));	/* absent until the switch code is in */

namespace {

// Code addresses by their assembler names (the user entries are weak forms until built).
extern char verylocore[] __asm__("verylocore"), edata[] __asm__("edata");
extern char trap_sym[] __asm__("trap");
extern char kern_gen_sym[] __asm__("mips3_KernGenException");
extern char kern_intr_sym[] __asm__("mips3_KernIntr");
extern char idle_sym[] __asm__("mips_idle");
extern char user_gen_sym[] __asm__("mips3_UserGenException");
extern char syscall_sym[] __asm__("mips3_SystemCall");
extern char user_intr_sym[] __asm__("mips3_UserIntr");
// C++ does not allow taking the address of main, so it is reached by its assembler name.
extern char main_sym[] __asm__("main");

// volatile makes each call perform a real load.
uint32_t load_word(vaddr_t a) { return *reinterpret_cast<const volatile uint32_t *>((uintptr_t)a); }

} // namespace

namespace {
const struct stacktrace_name kernel_names[] = {
	{ (vaddr_t)(uintptr_t)stacktrace, "stacktrace" },
	{ (vaddr_t)(uintptr_t)&stacktrace_subr, "stacktrace_subr" },
	{ (vaddr_t)(uintptr_t)main_sym, "main" },
	{ (vaddr_t)(uintptr_t)trap_sym, "trap" },
	{ (vaddr_t)(uintptr_t)kern_gen_sym, "mips3_KernGenException" },
	{ (vaddr_t)(uintptr_t)user_gen_sym, "mips3_UserGenException" },
	{ (vaddr_t)(uintptr_t)syscall_sym, "mips3_SystemCall" },
	{ (vaddr_t)(uintptr_t)kern_intr_sym, "mips3_KernIntr" },
	{ (vaddr_t)(uintptr_t)user_intr_sym, "mips3_UserIntr" },
	{ (vaddr_t)(uintptr_t)idle_sym, "mips_idle" },
	{ (vaddr_t)(uintptr_t)cpu_switch, "cpu_switch" },	/* null until it is linked */
};

const struct stacktrace_env *kernel_env()
{
	static struct stacktrace_env env;
	env.load = load_word;
	env.verylocore = (vaddr_t)(uintptr_t)verylocore;
	env.edata = (vaddr_t)(uintptr_t)edata;
	env.names = kernel_names;
	env.nnames = sizeof kernel_names / sizeof kernel_names[0];
	return &env;
}
} // namespace

void
stacktrace_subr(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, vaddr_t pc, vaddr_t sp,
    vaddr_t fp, vaddr_t ra, stacktrace_pr_t pr)
{
	stacktrace_walk(kernel_env(), a0, a1, a2, a3, pc, sp, fp, ra, pr);
}

// Entered from stacktrace with the caller's arguments, return address, sp and fp.
KERNEL_ASMLINKAGE void stacktrace_subr_from(uint32_t, uint32_t, uint32_t, uint32_t, vaddr_t,
    vaddr_t, vaddr_t);
void
stacktrace_subr_from(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, vaddr_t pc, vaddr_t sp,
    vaddr_t fp)
{
	// ra is passed as 0, so the first frame's return address has to come from its stack.
	stacktrace_subr(a0, a1, a2, a3, pc, sp, fp, 0, printf);
}

uint32_t kdbpeek(vaddr_t addr) { return peek_checked(addr, load_word, "kdbpeek"); }
uint32_t kdbrpeek(vaddr_t addr) { return peek_checked(addr, load_word, "kdbrpeek"); }
const char *fn_name(vaddr_t addr) { return name_in(kernel_env(), addr); }
#endif

KERNEL_END
