// The tracer's machine hooks over a scripted user LWP: register and FP blocks, the step
// breakpoint (planted here, taken out again by the real break trap), sysarch's cache
// operations, and the CPU segment of a native core file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "machine/host.h"
#include "user_world.h"

#include "kern/core.h"
#include "kern/errno.h"
#include "kern/ras.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "machine/cpuregs.h"
#include "machine/reg.h"
#include "machine/switch.h"
#include "machine/sysarch.h"
#include "machine/trap.h"

using namespace vx;

/* The file a core writer fills: bytes by offset, and a write that can be made to fail. */
namespace {
struct {
	std::vector<uint8_t> bytes;
	std::vector<std::pair<long long, int>> writes;	/* offset, length */
	int fail_at = -1;				/* the write index that fails (EIO) */
	int flags_seen = 0;
} g_file;
} // namespace

namespace vx {
int vn_rdwr(int rw, struct vnode *, void *base, int len, off_t offset, int segflg, int ioflg,
    struct ucred *, size_t *, struct proc *)
{
	EXPECT_EQ(rw, UIO_WRITE);
	EXPECT_EQ(segflg, UIO_SYSSPACE);
	g_file.flags_seen |= ioflg;
	if ((int)g_file.writes.size() == g_file.fail_at) {
		g_file.writes.push_back({offset, len});
		return EIO;
	}
	g_file.writes.push_back({offset, len});
	if (g_file.bytes.size() < (size_t)offset + len)
		g_file.bytes.resize(offset + len);
	std::memcpy(g_file.bytes.data() + offset, base, len);
	return 0;
}
} // namespace vx

namespace {

constexpr uint32_t PC = 0x00400100;
constexpr uint32_t BREAK = 0x0201000d;
/* beq $t0, $t1, +imm words */
constexpr uint32_t beq(int imm) { return (4u << 26) | (8u << 21) | (9u << 16) | (imm & 0xffff); }
constexpr uint32_t ADDIU = 0x24020001;	/* addiu v0, zero, 1 */

struct Machine : ::testing::Test {
	uw::World w;
	void SetUp() override
	{
		w.reset();
		for (uint32_t a = 0x400000; a < 0x400200; a += 4)
			uw::mem.words[a] = 0x1000 + a;	/* distinct, never a branch or a break */
	}
};

TEST_F(Machine, RegisterBlocksAndTheKeptStatusRegister)
{
	for (int i = 0; i < FRAME_NWORDS; i++)
		w.reg(i) = 0x100 + i;
	struct reg r;
	ASSERT_EQ(process_read_regs(&w.lwp, &r), 0);
	for (int i = 0; i < 38; i++)
		EXPECT_EQ(r.r_regs[i], 0x100u + i) << i;

	for (int i = 0; i < 38; i++)
		r.r_regs[i] = 0x9000 + i;
	ASSERT_EQ(process_write_regs(&w.lwp, &r), 0);
	for (int i = 0; i < 38; i++)
		EXPECT_EQ(w.reg(i), i == FRAME_SR ? 0x100u + FRAME_SR : 0x9000u + i) << i;
	/* The two frame words past the block are not the tracer's. */
	EXPECT_EQ(w.reg(38), 0x100u + 38);
	EXPECT_EQ(w.reg(39), 0x100u + 39);

	ASSERT_EQ(process_set_pc(&w.lwp, 0x401234), 0);
	EXPECT_EQ(w.reg(FRAME_PC), 0x401234u);
}

TEST_F(Machine, FloatingPointBlocksFollowTheUnitsOwnership)
{
	struct Row { bool used, owner; std::vector<std::string> read_calls; bool drops; };
	const Row rows[] = {
		{ false, false, {}, false },
		{ true, false, {}, false },			/* used, another LWP has the unit */
		{ true, true, { "save fp self" }, true },
	};
	struct lwp other{};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "used " << r.used << " owner " << r.owner);
		w.reset();
		w.lwp.l_md.md_flags = r.used ? MDLWP_FPUSED : 0;
		fpcurlwp = r.owner ? &w.lwp : &other;
		w.reg(FRAME_SR) = 0x2000ff13;	/* CU1 on */
		for (int i = 0; i < 32; i++)
			w.pcb.pcb_fpregs[i] = 0x3f800000 + i;
		w.pcb.pcb_fpcsr = 0x00000f83;

		struct fpreg f;
		ASSERT_EQ(process_read_fpregs(&w.lwp, &f), 0);
		EXPECT_EQ(uw::calls, r.read_calls);
		for (int i = 0; i < 32; i++)
			EXPECT_EQ(f.r_regs[i], 0x3f800000u + i);
		EXPECT_EQ(f.r_regs[32], 0x00000f83u);

		for (int i = 0; i < 33; i++)
			f.r_regs[i] = 0x40000000 + i;
		ASSERT_EQ(process_write_fpregs(&w.lwp, &f), 0);
		for (int i = 0; i < 32; i++)
			EXPECT_EQ(w.pcb.pcb_fpregs[i], 0x40000000u + i);
		EXPECT_EQ(w.pcb.pcb_fpcsr, 0x40000020u);
		/* An owner gives the unit up, so its next FP instruction loads the new values. */
		EXPECT_EQ(fpcurlwp, r.drops ? nullptr : (r.owner ? &w.lwp : &other));
		EXPECT_EQ(w.reg(FRAME_SR), r.drops ? 0x0000ff13u : 0x2000ff13u);
	}
	fpcurlwp = nullptr;
}

TEST_F(Machine, StepPlantsTheBreakpointWhereTheLwpContinues)
{
	/* {instruction at pc, t0, t1} -> where the breakpoint goes */
	struct Row { const char *what; uint32_t insn, t0, t1, at; };
	const Row rows[] = {
		{ "taken branch: its target", beq(7), 5, 5, PC + 4 + 28 },
		{ "not taken: past the delay slot", beq(7), 5, 6, PC + 8 },
		{ "plain instruction", ADDIU, 0, 0, PC + 4 },
		{ "no-op", 0, 0, 0, PC + 4 },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		SetUp();
		uw::mem.words[PC] = r.insn;
		w.reg(FRAME_PC) = PC;
		w.reg(FRAME_T0) = r.t0;
		w.reg(FRAME_T0 + 1) = r.t1;
		const uint32_t old = uw::mem.words[r.at];
		ASSERT_EQ(process_sstep(&w.lwp, 1), 0);
		EXPECT_EQ(w.lwp.l_md.md_ss_addr, r.at);
		EXPECT_EQ(w.lwp.l_md.md_ss_instr, old);
		EXPECT_EQ(uw::mem.words[r.at], BREAK);
		EXPECT_TRUE(uw::calls.empty());

		/* The LWP runs to the breakpoint; the real break trap restores the text. */
		w.reg(FRAME_PC) = r.at;
		trap_user(T_BREAK + T_USER, 0x0000ff13, T_BREAK << 2, 0, r.at);
		EXPECT_EQ(uw::mem.words[r.at], old);
		EXPECT_EQ(w.lwp.l_md.md_ss_addr, 0u);
		ASSERT_EQ(uw::signals.size(), 1u);
		EXPECT_EQ(uw::signals[0].signo, SIGTRAP);
		EXPECT_EQ(uw::signals[0].code, TRAP_BRKPT);
		EXPECT_EQ(uw::signals[0].addr, r.at);
	}
	/* A zero flag asks for nothing. */
	SetUp();
	ASSERT_EQ(process_sstep(&w.lwp, 0), 0);
	EXPECT_EQ(w.lwp.l_md.md_ss_addr, 0u);
}

TEST_F(Machine, SecondStepBeforeTheFirstIsHitFails)
{
	uw::mem.words[PC] = ADDIU;
	w.reg(FRAME_PC) = PC;
	ASSERT_EQ(mips_singlestep(&w.lwp), 0);
	vxhost::console_clear();
	uw::mem.words[PC + 4] = ADDIU;
	w.reg(FRAME_PC) = PC + 4;
	EXPECT_EQ(mips_singlestep(&w.lwp), 14);
	EXPECT_EQ(vxhost::console(), "SS victim (7): breakpoint already set at 400104\n");
	EXPECT_EQ(w.lwp.l_md.md_ss_addr, PC + 4);
	EXPECT_EQ(uw::mem.words[PC + 8], 0x1000u + PC + 8);
}

TEST_F(Machine, StepNeverLandsInsideARestartableSequence)
{
	/* A sequence over (PC + 0x20, PC + 0x30): only its start may hold a breakpoint. */
	struct ras seq{};
	seq.ras_startaddr = (void *)(uintptr_t)(PC + 0x20);
	seq.ras_endaddr = (void *)(uintptr_t)(PC + 0x30);
	struct Row { uint32_t pc, insn, at; };
	const Row rows[] = {
		{ PC, beq(10), PC + 0x30 },		/* taken into the middle: moved to its end */
		{ PC + 0x1c, ADDIU, PC + 0x20 },	/* just before it: its start */
		{ PC + 0x24, ADDIU, PC + 0x30 },	/* inside (a stop mid-way): past it */
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(uw::hex(r.pc));
		SetUp();
		list_init(&w.proc.p_raslist);
		list_insert_head(&w.proc.p_raslist, &seq, &ras::ras_list);
		uw::mem.words[r.pc] = r.insn;
		w.reg(FRAME_PC) = r.pc;
		w.reg(FRAME_T0) = w.reg(FRAME_T0 + 1) = 3;
		ASSERT_EQ(mips_singlestep(&w.lwp), 0);
		EXPECT_EQ(w.lwp.l_md.md_ss_addr, r.at);
		EXPECT_EQ(uw::mem.words[r.at], BREAK);
	}
}

TEST_F(Machine, ReadOnlyTextIsOpenedForThePlantAndClosedAgain)
{
	const uint32_t at = 0x400ffc;
	uw::mem.words[at - 4] = ADDIU;
	uw::mem.words[at] = 0x1234;
	uw::mem.readonly.insert(at);
	w.reg(FRAME_PC) = at - 4;
	ASSERT_EQ(mips_singlestep(&w.lwp), 0);
	EXPECT_EQ(uw::mem.words[at], BREAK);
	EXPECT_EQ(uw::calls, (std::vector<std::string>{ "protect 0x400000-0x401000 7",
	    "protect 0x400000-0x401000 5" }));

	/* Refused: nothing written, still recorded, still 0. */
	SetUp();
	uw::mem.words[at - 4] = ADDIU;
	uw::mem.words[at] = 0x1234;
	uw::mem.readonly.insert(at);
	uw::protect_result = EACCES;
	w.reg(FRAME_PC) = at - 4;
	ASSERT_EQ(mips_singlestep(&w.lwp), 0);
	EXPECT_EQ(uw::mem.words[at], 0x1234u);
	EXPECT_EQ(w.lwp.l_md.md_ss_addr, at);
	EXPECT_EQ(uw::calls, (std::vector<std::string>{ "protect 0x400000-0x401000 7" }));
}

TEST_F(Machine, SysarchCacheOperations)
{
	constexpr uint32_t REC = 0x7fff0000;
	const std::vector<std::string> all = { "icache sync all", "pdcache wbinv all",
		"sdcache wbinv all" };
	/* {operation, third record word} -> result, whole caches flushed */
	struct Row { int op; int32_t which; int error; bool flushed; };
	const Row rows[] = {
		{ MIPS_CACHEFLUSH, 1, 0, true }, { MIPS_CACHEFLUSH, 2, 0, true },
		{ MIPS_CACHEFLUSH, 3, 0, true }, { MIPS_CACHEFLUSH, 0, EINVAL, false },
		{ MIPS_CACHEFLUSH, 4, EINVAL, false }, { MIPS_CACHEFLUSH, -1, EINVAL, false },
		{ MIPS_CACHECTL, 0, EOPNOTSUPP, false }, { MIPS_CACHECTL, 1, EOPNOTSUPP, false },
		{ MIPS_CACHECTL, 2, EINVAL, false }, { 2, 1, ENOSYS, false },
		{ 0x10000, 1, ENOSYS, false },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "op " << r.op << " which " << r.which);
		uw::calls.clear();
		uw::mem.words[REC] = 0x400000;
		uw::mem.words[REC + 4] = 16;
		uw::mem.words[REC + 8] = (uint32_t)r.which;
		struct sys_sysarch_args a = { r.op, REC };
		register_t rv[2] = {};
		EXPECT_EQ(sys_sysarch(&w.lwp, &a, rv), r.error);
		EXPECT_EQ(uw::calls, r.flushed ? all : std::vector<std::string>{});
	}
	/* The record's copy fails: its error. */
	uw::mem.words.erase(REC + 8);
	struct sys_sysarch_args a = { MIPS_CACHEFLUSH, REC };
	register_t rv[2] = {};
	EXPECT_EQ(sys_sysarch(&w.lwp, &a, rv), EFAULT);

	char buf[8];
	int len = 99;
	EXPECT_EQ(procfs_getcpuinfstr(buf, &len), 0);
	EXPECT_EQ(len, 0);
}

uint32_t be(const std::vector<uint8_t> &b, size_t off)
{
	return (uint32_t)b[off] << 24 | b[off + 1] << 16 | b[off + 2] << 8 | b[off + 3];
}
uint32_t le(const std::vector<uint8_t> &b, size_t off)
{
	uint32_t v;
	std::memcpy(&v, b.data() + off, 4);
	return v;
}

TEST_F(Machine, CpuSegmentOfANativeCore)
{
	for (int i = 0; i < FRAME_NWORDS; i++)
		w.reg(i) = 0xa0000000 + i;
	struct Row { bool used, owner; std::vector<std::string> calls; bool fp; };
	const Row rows[] = {
		{ false, false, {}, false },			/* never used the FPU: 132 zeros */
		{ true, true, { "save fp self" }, true },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.used);
		uw::calls.clear();
		g_file = {};
		std::memset(&w.pcb, 0, sizeof w.pcb);
		if (r.fp) {
			for (int i = 0; i < 32; i++)
				w.pcb.pcb_fpregs[i] = 0xf0 + i;
			w.pcb.pcb_fpcsr = 0x01000003;
		}
		w.lwp.l_md.md_flags = r.used ? MDLWP_FPUSED : 0;
		fpcurlwp = r.owner ? &w.lwp : nullptr;
		struct core chdr{};
		chdr.c_nseg = 0;
		ASSERT_EQ(cpu_coredump(&w.lwp, nullptr, nullptr, &chdr), 0);
		EXPECT_EQ(uw::calls, r.calls);

		const uint8_t *h = reinterpret_cast<const uint8_t *>(&chdr);
		EXPECT_EQ(std::vector<uint8_t>(h, h + 4), (std::vector<uint8_t>{0x00, 0x8b, 0x01, 0x47}));
		EXPECT_EQ(chdr.c_hdrsize, 56);
		EXPECT_EQ(chdr.c_seghdrsize, 16);
		EXPECT_EQ(chdr.c_cpusize, 292u);
		EXPECT_EQ(chdr.c_nseg, 1u);

		EXPECT_EQ(g_file.writes, (std::vector<std::pair<long long, int>>{{56, 16}, {72, 292}}));
		EXPECT_EQ(g_file.flags_seen, IO_NODELOCKED | IO_UNIT);
		const auto &b = g_file.bytes;
		ASSERT_EQ(b.size(), 72u + 292);
		EXPECT_EQ(be(b, 56), 0x048b0148u);
		EXPECT_EQ(le(b, 60), 0u);
		EXPECT_EQ(le(b, 64), 292u);
		EXPECT_EQ(le(b, 68), 0u);
		for (int i = 0; i < 40; i++)
			EXPECT_EQ(le(b, 72 + 4 * i), 0xa0000000u + i) << i;
		for (int i = 0; i < 32; i++)
			EXPECT_EQ(le(b, 232 + 4 * i), r.fp ? 0xf0u + i : 0u) << i;
		EXPECT_EQ(le(b, 232 + 128), r.fp ? 0x01000003u : 0u);
	}
	fpcurlwp = nullptr;

	/* A failing write is returned and the segment is not counted. */
	for (int fail = 0; fail < 2; fail++) {
		g_file = {};
		g_file.fail_at = fail;
		struct core chdr{};
		EXPECT_EQ(cpu_coredump(&w.lwp, nullptr, nullptr, &chdr), EIO);
		EXPECT_EQ(chdr.c_nseg, 0u);
		EXPECT_EQ(g_file.writes.size(), (size_t)fail + 1);
	}
}

} // namespace
