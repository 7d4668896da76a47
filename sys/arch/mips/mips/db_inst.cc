// The instruction classification the debugger's run control rests on, and the branch
// target of a stopped context.
#include "ddb/db_machdep.h"
#include "ddb/db_run.h"
#include "kern/lwp.h"
#include "kern/systm.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/trap.h"

// Answers what kind of instruction a word is and where control goes next. The inst_ predicates
// look only at the opcode, function and rs fields of the word they are given, while
// next_instr_address fetches the word itself through db_fetch_word. branch_taken leaves the
// decision to MachEmulateBranch, fed with the stopped registers.
KERNEL_BEGIN

namespace {

unsigned op_of(uint32_t ins) { return ins >> 26; }
unsigned func_of(uint32_t ins) { return ins & 63; }
unsigned rs_of(uint32_t ins) { return (ins >> 21) & 31; }

} // namespace

uint32_t
db_fetch_word(db_addr_t pc)
{
	if (pc < 0x80000000u)
		return static_cast<uint32_t>(fuword(reinterpret_cast<const void *>(static_cast<uintptr_t>(pc))));
	// Unlike fuword's -1 for a user address, this path has no error value of its own.
	return static_cast<uint32_t>(db_get_value(pc, 4, false));
}

bool
inst_branch(uint32_t ins)
{
	switch (op_of(ins)) {
	case 0:
		return func_of(ins) == 8 || func_of(ins) == 9;
	case 1: case 2: case 3: case 4: case 5: case 6: case 7:
	case 20: case 21: case 22: case 23:
		return true;
	case 16: case 17:
		return rs_of(ins) == 8 || rs_of(ins) == 12;
	}
	return false;
}

bool
inst_call(uint32_t ins)
{
	switch (op_of(ins)) {
	case 3:
		return true;
	case 0:
		// A jr through a register other than ra counts as a call as well as a branch.
		return func_of(ins) == 9 || (func_of(ins) == 8 && rs_of(ins) != 31);
	}
	return false;
}

bool
inst_return(uint32_t ins)
{
	// The mask keeps opcode, rs and function, so jr ra matches whatever the bits between hold.
	return (ins & 0xffe0003fu) == 0x03e00008u;
}

bool
inst_unconditional_flow_transfer(uint32_t ins)
{
	return op_of(ins) == 2 || (op_of(ins) == 0 && func_of(ins) == 8);
}

bool
inst_load(uint32_t ins)
{
	unsigned op = op_of(ins);
	return op == 26 || op == 27 || (op >= 32 && op <= 39) || op == 48 || op == 49 || op == 55;
}

bool
inst_store(uint32_t ins)
{
	unsigned op = op_of(ins);
	return (op >= 40 && op <= 46) || op == 57 || op == 60 || op == 63;
}

db_addr_t
branch_taken(uint32_t, db_addr_t pc, uint32_t *regs)
{
	// Without a current lwp there is no saved FP status, and FP conditions are judged from zero.
	uint32_t fpcsr = 0;
	if (curlwp != nullptr)
		fpcsr = reinterpret_cast<struct pcb *>(curlwp->l_addr)->pcb_fpcsr;
	return MachEmulateBranch(reinterpret_cast<struct frame *>(regs), pc, fpcsr, 0);
}

db_addr_t
next_instr_address(db_addr_t pc, bool bd)
{
	if (!bd)
		return pc + 4;
	uint32_t ins = db_fetch_word(pc);
	if (inst_branch(ins) || inst_call(ins) || inst_return(ins))
		return pc + 4;
	return pc;
}

KERNEL_END
