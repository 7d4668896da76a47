// System-call dispatch over a frame: the number decoding, argument gathering with a
// scripted copyin, the result registers for each handler outcome, and the traced routine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"

using namespace vx;

namespace {

constexpr uint32_t USTACK = 0x7fff0000;	// the user sp of every case
// Starts 16 bytes above sp, since the first four argument words have home slots there but travel
// in registers.
uint32_t g_ustack[16];			// words at USTACK + 16, + 20, ...
bool g_copyin_fails;

struct Call { int row; std::vector<uint32_t> args; };
std::vector<Call> g_calls;
int g_result;
bool g_write_v1;
std::vector<std::string> g_trace;

// Common body of all table rows. It copies as many argument words as the row's sy_argsize claims,
// so a test sees exactly what the dispatcher gathered, then returns the scripted g_result.
int handler(int row, struct lwp *l, const void *args, register_t *rval)
{
	const struct sysent *e = &l->l_proc->p_emul->e_sysent[row];
	const uint32_t *a = static_cast<const uint32_t *>(args);
	g_calls.push_back({ row, std::vector<uint32_t>(a, a + e->sy_argsize / 4) });
	rval[0] = 0x1111;
	// v1 is written only on request, so that a test can check that an untouched second result
	// leaves the user's v1 as it was.
	if (g_write_v1)
		rval[1] = 0x2222;
	// This outcome means the handler has set the registers itself; 77 in a3 must survive the
	// return path.
	if (g_result == -2)
		l->l_md.md_regs->f_regs[FRAME_A3] = 77;
	return g_result;
}
// A handler is not told its row number, so each row gets its own instantiation that knows it.
template <int Row> int row_handler(struct lwp *l, const void *a, register_t *r) { return handler(Row, l, a, r); }

struct sysent test_table[512];
struct emul test_emul;

} // namespace

namespace vx {
struct uvmexp uvmexp;
int copyin(const void *uaddr, void *kaddr, size_t len)
{
	const uint32_t u = (uint32_t)(uintptr_t)uaddr;
	// Accepts only the 64 bytes from USTACK + 16 to USTACK + 80. A dispatcher that fetched
	// register arguments from their home slots would get EFAULT.
	if (g_copyin_fails || u < USTACK + 16 || u + len > USTACK + 16 + sizeof g_ustack)
		return EFAULT;
	memcpy(kaddr, reinterpret_cast<const uint8_t *>(g_ustack) + (u - USTACK - 16), len);
	return 0;
}
uint32_t MachEmulateBranch(struct frame *, uint32_t pc, uint32_t fpcsr, int strict)
{
	g_trace.push_back("branch " + std::to_string(fpcsr) + " " + std::to_string(strict));
	// Far from pc + 4, so the resulting PC shows whether the branch was followed or just stepped
	// over.
	return pc + 0x100;	// the scripted branch target
}
int trace_enter(struct lwp *, register_t code, register_t realcode, const struct sysent *, const void *)
{
	g_trace.push_back("enter " + std::to_string(code) + " " + std::to_string(realcode));
	return 0;
}
void trace_exit(struct lwp *, register_t code, const void *, register_t rval[], int error)
{
	// The text keeps apart an exit with result registers and one with a null rval, which is what a
	// failed argument copy passes.
	g_trace.push_back("exit " + std::to_string(code) + (rval ? " rval " : " none ") +
	    std::to_string(error));
}
// With no signal pending, the return path has no reason to enter the routines below, which
// therefore fail the test if called.
int issignal(struct lwp *) { return 0; }
void postsig(int) { ADD_FAILURE() << "postsig"; }
void sa_unblock_userret(struct lwp *) { ADD_FAILURE() << "sa_unblock_userret"; }
void sa_upcall_userret(struct lwp *) { ADD_FAILURE() << "sa_upcall_userret"; }
void addupc_task(struct proc *, uint32_t, uint32_t) { ADD_FAILURE() << "addupc_task"; }
void ktrsysret(struct lwp *, int, int, const uint32_t *) { ADD_FAILURE() << "ktrsysret"; }
}

namespace {

struct SyscallTest : ::testing::Test {
	struct proc p {};
	struct lwp l {};
	struct frame f {};
	static constexpr uint32_t PC = 0x00400100;
	void SetUp() override
	{
		g_calls.clear();
		g_trace.clear();
		g_result = 0;
		g_write_v1 = false;
		g_copyin_fails = false;
		// Filling every row first sends any wrongly decoded number to row 0 instead of through a
		// null pointer.
		for (auto &row : test_table)
			row = { 0, 0, 0, row_handler<0> };	// 0 stands for the unknown-number entry
		test_table[20] = { 4, 16, 0, row_handler<20> };
		test_table[7] = { 5, 20, 0, row_handler<7> };
		// Five arguments but six words: a pad word aligns the 64-bit offset, so the byte size
		// cannot be derived from the argument count.
		test_table[199] = { 5, 24, 0, row_handler<199> };
		test_table[3] = { 1, 4, 0, row_handler<3> };
		test_emul = {};
		test_emul.e_nsysent = 512;
		test_emul.e_nosys = 0;
		test_emul.e_sysent = test_table;
		p.p_emul = &test_emul;
		l.l_proc = &p;
		l.l_md.md_regs = &f;
		for (int i = 0; i < 16; i++)
			g_ustack[i] = 0x5000 + (uint32_t)i;
	}
	void regs(uint32_t v0, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
	{
		f.f_regs[FRAME_V0] = v0;
		// A value no handler returns, so an unchanged v1 can be recognised.
		f.f_regs[FRAME_V1] = 0xbeef;
		f.f_regs[FRAME_A0] = a0;
		f.f_regs[FRAME_A0 + 1] = a1;
		f.f_regs[FRAME_A0 + 2] = a2;
		f.f_regs[FRAME_A3] = a3;
		f.f_regs[FRAME_SP] = USTACK;
	}
	uint32_t reg(int i) const { return f.f_regs[i]; }
};

TEST_F(SyscallTest, DecodingAndArguments)
{
	const struct {
		uint32_t v0, a0, a1, a2, a3;
		int row;
		std::vector<uint32_t> args;
	} rows[] = {
		{ 20, 1, 2, 3, 4, 20, { 1, 2, 3, 4 } },			// direct, in place
		{ 0, 20, 1, 2, 3, 20, { 1, 2, 3, 0x5000 } },		// indirect: shifted by one
		{ 7, 1, 2, 3, 4, 7, { 1, 2, 3, 4, 0x5000 } },		// fifth word from sp + 16
		// 198: 64-bit number 199 in a0/a1, descriptor, pad, 64-bit offset at sp + 16/20
		{ 198, 199, 0, 9, 0xaaaa, 199, { 9, 0xaaaa, 0x5000, 0x5001, 0x5002, 0x5003 } },
		{ 512, 1, 2, 3, 4, 0, {} },
		{ 0x7fffffff, 1, 2, 3, 4, 0, {} },
		{ 0xffffffff, 1, 2, 3, 4, 0, {} },
	};
	// Row 199 needs six words: two are left in a2 and a3 after the 64-bit number, and four are
	// copied from the stack. 512 equals e_nsysent and is already out of range, and 0xffffffff must
	// not be taken as index -1; both go to row e_nosys.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.v0);
		g_calls.clear();
		regs(r.v0, r.a0, r.a1, r.a2, r.a3);
		syscall_plain(&l, 0, 0, PC);
		ASSERT_EQ(g_calls.size(), 1u);
		EXPECT_EQ(g_calls[0].row, r.row);
		EXPECT_EQ(g_calls[0].args, r.args);
		EXPECT_EQ(reg(FRAME_PC), PC + 4);
		EXPECT_EQ(reg(FRAME_V0), 0x1111u);
		EXPECT_EQ(reg(FRAME_V1), 0xbeefu);	// not written by the handler
		EXPECT_EQ(reg(FRAME_A3), 0u);
	}
}

// The indirect forms are told by v0 alone: an indirect call naming its own number (0
// through 0, 198 through 198) still takes its arguments after the number.
TEST_F(SyscallTest, IndirectCallNamingItsOwnNumber)
{
	// Row 0 now takes one argument, so a missing shift would show as 0 instead of 41. For 198 it
	// would show as 198 and 0 instead of 55 and 56.
	test_table[0] = { 1, 4, 0, row_handler<0> };
	test_table[198] = { 2, 8, 0, row_handler<198> };
	const struct {
		uint32_t v0, a0, a1, a2, a3;
		int row;
		std::vector<uint32_t> args;
	} rows[] = {
		{ 0, 0, 41, 42, 43, 0, { 41 } },
		{ 198, 198, 0, 55, 56, 198, { 55, 56 } },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.v0);
		g_calls.clear();
		regs(r.v0, r.a0, r.a1, r.a2, r.a3);
		syscall_plain(&l, 0, 0, PC);
		ASSERT_EQ(g_calls.size(), 1u);
		EXPECT_EQ(g_calls[0].row, r.row);
		EXPECT_EQ(g_calls[0].args, r.args);
	}
}

TEST_F(SyscallTest, Outcomes)
{
	const struct {
		int result;
		bool write_v1;
		uint32_t cause, v0;
		uint32_t want_v0, want_v1, want_a3, want_pc;
	} rows[] = {
		{ 0, true, 0, 3, 0x1111, 0x2222, 0, PC + 4 },
		{ EBADF, false, 0, 3, EBADF, 0xbeef, 1, PC + 4 },
		{ -2, false, 0, 3, 0x0, 0xbeef, 77, PC + 4 },		// the handler's a3 stays
		{ -3, false, 0, 3, 3, 0xbeef, 0x44, PC },
		{ -3, false, MIPS_CR_BR_DELAY, 3, 3, 0xbeef, 0x44, PC },	// the branch again
		{ -3, false, 0, 0, 0, 0xbeef, 0x44, PC },		// indirect restarts indirect
		{ 0, false, MIPS_CR_BR_DELAY, 3, 0x1111, 0xbeef, 0, PC + 0x100 },
	};
	// Success clears a3, and an errno goes to v0 with a3 set to 1. A result of -3 puts the
	// original number back in v0, keeps a3 and returns to the same PC, so the call is issued again
	// with its arguments intact.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.result);
		g_result = r.result;
		g_write_v1 = r.write_v1;
		// With v0 zero the number moves to a0, so both forms reach row 3.
		regs(r.v0, r.v0 == 0 ? 3 : 1, 2, 3, 0x44);
		syscall_plain(&l, 0, r.cause, PC);
		EXPECT_EQ(g_calls.back().row, 3);
		EXPECT_EQ(reg(FRAME_V0), r.want_v0);
		EXPECT_EQ(reg(FRAME_V1), r.want_v1);
		EXPECT_EQ(reg(FRAME_A3), r.want_a3);
		EXPECT_EQ(reg(FRAME_PC), r.want_pc);
	}
	// A branch is emulated with a clear FP condition, in strict mode.
	EXPECT_EQ(g_trace, (std::vector<std::string>{ "branch 0 0", "branch 0 0" }));
}

TEST_F(SyscallTest, UnreadableStackWordFailsWithoutCalling)
{
	g_copyin_fails = true;
	// Number 7 is used because its fifth word lies on the stack; a call with four words or fewer
	// would not need copyin here.
	regs(7, 1, 2, 3, 4);
	syscall_plain(&l, 0, 0, PC);
	EXPECT_TRUE(g_calls.empty());
	EXPECT_EQ(reg(FRAME_V0), (uint32_t)EFAULT);
	EXPECT_EQ(reg(FRAME_A3), 1u);
	EXPECT_EQ(uvmexp.syscalls > 0, true);
}

TEST_F(SyscallTest, FancyTracesEveryCallAndAFailedCopyin)
{
	regs(20, 1, 2, 3, 4);
	syscall_fancy(&l, 0, 0, PC);
	g_copyin_fails = true;
	regs(7, 1, 2, 3, 4);
	syscall_fancy(&l, 0, 0, PC);
	EXPECT_EQ(g_calls.size(), 1u);
	EXPECT_EQ(g_trace, (std::vector<std::string>{
	    "enter 20 20", "exit 20 rval 0", "exit 7 none 14" }));
}

TEST_F(SyscallTest, InternChoosesByTraceFlags)
{
	const struct { int flags; bool fancy; } rows[] = {
		{ 0, false }, { 0x2, true }, { 0x4, true }, { 0x40, false },
	};
	// The choice is stored as a pointer in the process, so syscall_intern has to run again after
	// each change of the flags. Here 0x2 and 0x4 select the traced routine and 0x40 does not.
	for (const auto &r : rows) {
		p.p_traceflag = r.flags;
		syscall_intern(&p);
		EXPECT_EQ(p.p_md.md_syscall, r.fancy ? &syscall_fancy : &syscall_plain) << r.flags;
	}
}

} // namespace
