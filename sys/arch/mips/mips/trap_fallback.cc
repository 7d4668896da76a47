// Stand-ins for what trap calls of subsystems that are not in the kernel yet. Each is
// weak and replaced by the real one; none of them resolves anything.
#include "kern/systm.h"
#include "machine/frame.h"
#include "machine/pmap.h"
#include "machine/stacktrace.h"
#include "machine/trap.h"

KERNEL_BEGIN

// Until processes have address spaces: no map, so user-address faults fail.
__weak struct vm_map *mips_lwp_map(struct lwp *) { return nullptr; }

// Until user-mode traps are handled (signals, user page faults, emulation).
__weak void trap_user(int type, uint32_t, uint32_t, vaddr_t, vaddr_t pc)
{
	panic("trap_user: user-mode trap %d at 0x%x not handled yet", type, (uint32_t)pc);
}

// Until branch emulation is built: a system call in a branch-delay slot cannot resume.
__weak uint32_t MachEmulateBranch(struct frame *, uint32_t pc, uint32_t, int)
{
	panic("MachEmulateBranch: no branch emulation in this kernel (branch at 0x%x)", pc);
}

// Until the kernel debugger is configured: say so; step a breakpoint so its caller returns.
__weak int kdb_trap(int type, void *frame)
{
	printf("kernel debugger requested; not configured\n");
	if (type != T_BREAK || frame == nullptr)
		return 0;
	struct kernel_trap_regs *regs = static_cast<struct kernel_trap_regs *>(frame);
	const uint32_t insn = *reinterpret_cast<const uint32_t *>((uintptr_t)regs->epc);
	if ((insn & 0xfc00003fu) == 0x0000000du)
		regs->epc += 4;
	return 1;
}

// Until the kernel debugger's symbol table is in the kernel: no symbol is ever found.
__weak void *db_search_symbol(vaddr_t, int, long *offp)
{
	*offp = 0;
	return nullptr;
}
__weak void db_symbol_values(void *, const char **namep, long *valuep)
{
	*namep = nullptr;
	*valuep = 0;
}

#ifndef VORLIX_HOST
// Until the user-mode exception entries are built: nothing runs in user mode yet.
asm(".text\n"
    ".set push\n.set noreorder\n.set noat\n"
    ".weak mips3_UserGenException\n.weak mips3_UserIntr\n.weak mips3_SystemCall\n"
    "mips3_UserGenException:\nmips3_UserIntr:\nmips3_SystemCall:\n"
    "	lui $4, %hi(user_entry_msg)\n"
    "	addiu $4, $4, %lo(user_entry_msg)\n"
    "	mfc0 $5, $14\n"
    "	lui $29, 0x8010\n"
    "	addiu $29, $29, -24\n"
    "	lui $26, %hi(locore_panic)\n"
    "	addiu $26, $26, %lo(locore_panic)\n"
    "	mtc0 $26, $14\n"
    "	nop\n	nop\n	eret\n"
    ".set pop\n"
    ".section .rodata\n"
    "user_entry_msg: .asciz \"user-mode exception at %p: no user entries yet\"\n"
    ".text\n");
#endif

KERNEL_END
