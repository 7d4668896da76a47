/* Exception codes and the handlers the exception entries call. */
#ifndef _MIPS_TRAP_H_
#define _MIPS_TRAP_H_

#include <cstdint>

#include "kern/types.h"

/* Trap types: the Cause exception code, plus T_USER from user mode. */
#define T_INT			0
#define T_TLB_MOD		1
#define T_TLB_LD_MISS		2
#define T_TLB_ST_MISS		3
#define T_ADDR_ERR_LD		4
#define T_ADDR_ERR_ST		5
#define T_BUS_ERR_IFETCH	6
#define T_BUS_ERR_LD_ST		7
#define T_SYSCALL		8
#define T_BREAK			9
#define T_RES_INST		10
#define T_COP_UNUSABLE		11
#define T_OVFLOW		12
#define T_TRAP			13
#define T_VCEI			14
#define T_FPE			15
#define T_WATCH			23
#define T_VCED			31
#define T_USER			0x20

KERNEL_BEGIN

struct kernel_trap_regs;
struct lwp;
struct vm_map;
struct pmap;

extern const char *const trap_type[32];

/*
 * regs: the saved registers of a kernel-mode exception (a user-mode one finds its frame
 * through md_regs). A fault the kernel recovers from is resumed by rewriting regs->epc.
 */
/* The user-return sequence every return to user mode ends with. */
void userret(struct lwp *l);
/* The system-call routines a process's md_syscall points to (syscall_intern chooses). */
void syscall_plain(struct lwp *l, uint32_t status, uint32_t cause, uint32_t pc);
void syscall_fancy(struct lwp *l, uint32_t status, uint32_t cause, uint32_t pc);
struct frame;
/* The pc a branch at pc continues at, given the frame's registers and FP condition. */
uint32_t MachEmulateBranch(struct frame *f, uint32_t pc, uint32_t fpcsr, int allow_non_branch);
/* The posted asynchronous work of the current LWP, on its way to user mode. */
KERNEL_ASMLINKAGE void ast(uint32_t pc);
/* A forked LWP's first code: the child's fork results, then the user-return sequence. */
void child_return(void *arg);
KERNEL_ASMLINKAGE void trap(uint32_t status, uint32_t cause, vaddr_t vaddr, vaddr_t pc,
    struct kernel_trap_regs *regs);

/* Where the exception entries return into to stop the system: panic(fmt, a, b, c). */
KERNEL_ASMLINKAGE [[noreturn]] void locore_panic(const char *fmt, uint32_t a, uint32_t b,
    uint32_t c);

/* The kernel debugger's entry: type and the frame of the exception; 1 if it handled it. */
int kdb_trap(int type, void *frame);
struct kernel_trap_regs;
/* A write to a page a debugger watchpoint protects: true when the debugger took it. */
bool kdb_watch_trap(vaddr_t va, struct kernel_trap_regs *regs);

/* The address space of an LWP's page faults, and its pmap (null: none yet). */
struct vm_map *mips_lwp_map(struct lwp *l);

/* The interrupt-time recovery of fuswintr/suswintr: trap never faults pages for it. */
KERNEL_ASMLINKAGE void fswintrberr(void);

/*
 * A page fault of l on a user address, from either mode: the emulation's fault hook or
 * the process's map, with the activation flags and the stack growth. 0 or the error.
 */
int user_page_fault(struct lwp *l, vaddr_t vaddr, int access);

/* User-mode traps: signals, user page faults and the emulations. */
void trap_user(int type, uint32_t status, uint32_t cause, vaddr_t vaddr, vaddr_t pc);

/* The breakpoint a single step plants. */
#define MIPS_SSTEP_BREAK	0x0201000du

/*
 * Hands a trap's signal to l's emulation: flagged as a trap, with the code, the user
 * address and the trap number. The frame's bad and cs slots are the caller's.
 */
void mips_trapsignal(struct lwp *l, int signo, int code, uint32_t addr, int trapno);

/* Completes a reserved instruction (or an unusable coprocessor other than 1) for l. */
void MachEmulateInst(uint32_t status, uint32_t cause, uint32_t pc, struct frame *f);
/* Load-linked and store-conditional, and SPECIAL functions, on the current LWP's frame. */
void MachEmulateLWC0(uint32_t insn, struct frame *f, uint32_t cause);
void MachEmulateSWC0(uint32_t insn, struct frame *f, uint32_t cause);
void MachEmulateSpecial(uint32_t insn, struct frame *f, uint32_t cause);
/* The last emulated load-linked: whose, where, and the word it read. */
struct mips_llstate {
	struct lwp	*lwp;
	uint32_t	addr;
	uint32_t	val;
};
extern struct mips_llstate llstate;

/*
 * The floating-point unit's trap handler (MachFPTrap is its second name) and its
 * instruction emulator, for the current LWP.
 */
void MachFPInterrupt(uint32_t status, uint32_t cause, uint32_t pc, struct frame *f);
void MachFPTrap(uint32_t status, uint32_t cause, uint32_t pc, struct frame *f);
void MachEmulateFP(uint32_t insn, struct frame *f, uint32_t cause);
/* SIGFPE for an FCSR whose causes trapped; SIGILL for an FP word at the frame's pc. */
void mips_fpuexcept(struct lwp *l, uint32_t fcsr);
void mips_fpuillinst(struct lwp *l, uint32_t insn, uint32_t cause);

KERNEL_END

#endif
