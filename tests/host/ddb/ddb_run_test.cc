// Breakpoints, watchpoints and run control over the fixture's memory: the tables and
// their commands, the temporary step breakpoints for each kind of instruction, the stop
// decision and the resumption in each mode; and the process list and register set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "ddb_world.h"

#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "ddb/db_run.h"
#include "ddb/ddb.h"
#include "kern/cred.h"
#include "kern/ksyms.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"

using namespace vx;

namespace vx {
extern ListHead<proc> allproc, zombproc;
}

namespace {

constexpr uint32_t A = 0x80200000;

// Words assembled by hand from the instruction formats.
constexpr uint32_t NOP = 0x00000000;
constexpr uint32_t BEQ_V0_ZERO_3 = 0x10400003;	// beq v0,zero,.+16
constexpr uint32_t J_A100 = 0x08080040;		// j 0x80200100
constexpr uint32_t JAL_A100 = 0x0c080040;	// jal 0x80200100
constexpr uint32_t JR_RA = 0x03e00008;
constexpr uint32_t LW_T0 = 0x8c880000;		// lw t0,0(a0)
constexpr uint32_t SW_T0 = 0xac880000;		// sw t0,0(a0)
constexpr uint32_t BREAK0 = 0x0000000d;

class DdbRunTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		db_radix = 16;
		db_max_line = 0;
		db_max_width = 0;
		db_output_reset();
		db_flush_lex();
		ddbtest::memory().clear();
		ddbtest::protects().clear();
		vxhost::console_clear();
		db_breakpoints_reset();
		db_watchpoints_reset();
		db_taken_bkpt.address = db_not_taken_bkpt.address = 0;
		db_run_mode = STEP_NONE;
		db_cmd_loop_done = 0;
		std::memset(ddb_regs, 0, sizeof ddb_regs);
		for (uint32_t a = A; a < A + 0x200; a += 4)
			ddbtest::poke32(a, NOP);
		ddbtest::poke32(0x80300000, NOP);
		ddbtest::poke32(A - 4, NOP);
		// As at every entry: the planted words are taken out first.
		db_clear_breakpoints();
	}
	void TearDown() override
	{
		db_max_line = 24;
		db_max_width = 80;
		db_breakpoints_reset();
		db_watchpoints_reset();
	}
	static std::string run(const std::vector<std::string> &l) { return ddbtest::session(l); }
	// One stop at pc of the given trap type: the decision, and what the banner would say.
	static bool stop(uint32_t pc, bool trap_is_break, bool *is_bp)
	{
		ddb_regs[DDB_REG_PC] = pc;
		*is_bp = trap_is_break;
		return db_stop_at_pc(ddb_regs, is_bp);
	}
};

TEST_F(DdbRunTest, BreakpointTableAndCommands)
{
	EXPECT_EQ(run({"break 80200010", "b 80200010", "break 80200020,3", "d 80200030"}),
	    "Already set.\nNot set.\n");
	vxhost::console_clear();
	std::string list = run({"show breaks"});
	// Newest first; every map counts as current, so each line is marked.
	char want[256];
	vx::snprintf(want, sizeof want,
	    " Map      Count    Address\n*%p     3    0x80200020\n*%p     1    0x80200010\n",
	    static_cast<void *>(kernel_map), static_cast<void *>(kernel_map));
	EXPECT_EQ(list, want);

	// Planted only while the kernel runs: the debugger always sees the real words.
	ddbtest::poke32(A + 0x10, LW_T0);
	db_set_breakpoints();
	EXPECT_EQ(ddbtest::peek32(A + 0x10), BKPT_INST);
	EXPECT_EQ(ddbtest::peek32(A + 0x20), BKPT_INST);
	db_clear_breakpoints();
	EXPECT_EQ(ddbtest::peek32(A + 0x10), LW_T0);
	EXPECT_EQ(ddbtest::peek32(A + 0x20), NOP);

	// Refused: user space, an unreadable word, a delay slot.
	ddbtest::poke32(A + 0x40, BEQ_V0_ZERO_3);
	EXPECT_EQ(run({"break 400000", "break 80400000", "break 80200044", "d 80200010",
		       "d 80200020", "show breaks"}),
	    "invalid address.\ninvalid address.\ninvalid address.\nNo breakpoints set\n");
}

TEST_F(DdbRunTest, TheHundredAndFirstBreakpoint)
{
	for (int i = 0; i < NBREAKPOINTS; i++) {
		char line[32];
		vx::snprintf(line, sizeof line, "break %x", A + 4 * i);
		ASSERT_EQ(run({line}), "") << i;
		vxhost::console_clear();
	}
	for (uint32_t a = A + 0x190; a < A + 0x200; a += 4)
		ddbtest::poke32(a, NOP);
	EXPECT_EQ(run({"break 802001a0"}), "All breakpoints used.\nToo many breakpoints.\n");
	vxhost::console_clear();
	// A deleted entry is given out again.
	EXPECT_EQ(run({"d 80200000", "break 802001a0", "break 802001a4"}),
	    "All breakpoints used.\nToo many breakpoints.\n");
}

TEST_F(DdbRunTest, SingleStepPlantsTheFollowingInstructions)
{
	struct Row {
		const char *what;
		uint32_t insn;
		uint32_t v0, ra;
		uint32_t taken, fall;	// 0: the record stays free
	} rows[] = {
	    {"ordinary", LW_T0, 0, 0, 0, A + 4},
	    {"beq taken", BEQ_V0_ZERO_3, 0, 0, A + 16, A + 8},
	    {"beq not taken", BEQ_V0_ZERO_3, 1, 0, A + 8, 0},	// target = fall-through
	    {"j", J_A100, 0, 0, A + 0x100, 0},
	    {"jal", JAL_A100, 0, 0, A + 0x100, A + 8},
	    {"jr ra", JR_RA, 0, 0x80300000, 0x80300000, 0},
	};
	for (const Row &r : rows) {
		ddbtest::poke32(A, r.insn);
		ddb_regs[DDB_REG_PC] = A;
		ddb_regs[2] = r.v0;
		ddb_regs[DDB_REG_RA] = r.ra;
		db_set_single_step(ddb_regs);
		EXPECT_EQ(db_taken_bkpt.address, r.taken) << r.what;
		EXPECT_EQ(db_not_taken_bkpt.address, r.fall) << r.what;
		if (r.taken != 0) {
			EXPECT_EQ(ddbtest::peek32(r.taken), BKPT_INST) << r.what;
		}
		if (r.fall != 0) {
			EXPECT_EQ(ddbtest::peek32(r.fall), BKPT_INST) << r.what;
		}
		db_clear_single_step(ddb_regs);
		EXPECT_EQ(db_taken_bkpt.address, 0u);
		EXPECT_EQ(db_not_taken_bkpt.address, 0u);
		for (uint32_t a : {A + 4, A + 8, A + 16, A + 0x100})
			EXPECT_NE(ddbtest::peek32(a), BKPT_INST) << r.what << std::hex << a;
		EXPECT_EQ(ddbtest::peek32(0x80300000), NOP) << r.what;
	}
	// A user breakpoint at the fall-through address: no second one is planted there.
	ddbtest::poke32(A, LW_T0);
	run({"break 80200004"});
	ddb_regs[DDB_REG_PC] = A;
	db_set_single_step(ddb_regs);
	EXPECT_EQ(db_not_taken_bkpt.address, 0u);
	EXPECT_EQ(ddbtest::peek32(A + 4), NOP);
}

TEST_F(DdbRunTest, StopDecisionAndResumption)
{
	bool bp;
	// A breakpoint compiled into the kernel: stopped, and resumed after it.
	ddbtest::poke32(A, BREAK0);
	EXPECT_TRUE(stop(A, true, &bp));
	EXPECT_FALSE(bp);
	EXPECT_EQ(ddb_regs[DDB_REG_PC], A + 4);

	// Arrival counts: with count 2 in continue mode the first arrival stops as "Stopped",
	// the second as "Breakpoint" and reloads the count.
	run({"break 80200010,2"});
	db_run_mode = STEP_CONTINUE;
	EXPECT_TRUE(stop(A + 0x10, true, &bp));
	EXPECT_FALSE(bp);
	EXPECT_TRUE(stop(A + 0x10, true, &bp));
	EXPECT_TRUE(bp);
	EXPECT_TRUE(stop(A + 0x10, true, &bp));
	EXPECT_FALSE(bp);

	// continue from the breakpoint: one invisible step first, then everything planted.
	vxhost::console_clear();
	run({"c"});
	EXPECT_EQ(db_run_mode, STEP_CONTINUE);
	ddb_regs[DDB_REG_PC] = A + 0x10;
	db_restart_at_pc(ddb_regs, false);
	EXPECT_EQ(db_run_mode, STEP_INVISIBLE);
	EXPECT_EQ(db_not_taken_bkpt.address, A + 0x14);
	EXPECT_NE(ddbtest::peek32(A + 0x10), BKPT_INST);	// the breakpoint itself is not in
	EXPECT_FALSE(stop(A + 0x14, true, &bp));		// the hidden step's trap
	EXPECT_EQ(db_run_mode, STEP_CONTINUE);
	db_restart_at_pc(ddb_regs, false);
	EXPECT_EQ(ddbtest::peek32(A + 0x10), BKPT_INST);
	EXPECT_EQ(db_not_taken_bkpt.address, 0u);
	db_clear_breakpoints();

	// step 3: two traps pass, the third stops.
	run({"s ,3"});
	EXPECT_EQ(db_loop_count, 3);
	EXPECT_FALSE(stop(A + 0x24, true, &bp));
	EXPECT_FALSE(stop(A + 0x28, true, &bp));
	EXPECT_TRUE(stop(A + 0x2c, true, &bp));
	EXPECT_EQ(db_run_mode, STEP_NONE);
}

TEST_F(DdbRunTest, CountingModesCountDelaySlots)
{
	// c/c: every instruction, a branch's delay slot included; loads and stores apart.
	ddbtest::poke32(A, LW_T0);
	ddbtest::poke32(A + 4, BEQ_V0_ZERO_3);
	ddbtest::poke32(A + 8, SW_T0);
	run({"c/c"});
	EXPECT_EQ(db_run_mode, STEP_COUNT);
	bool bp;
	ddb_regs[DDB_REG_PC] = A;
	ddb_regs[2] = 1;	// the branch falls through
	db_restart_at_pc(ddb_regs, false);
	EXPECT_FALSE(stop(A + 4, true, &bp));
	db_restart_at_pc(ddb_regs, false);
	EXPECT_FALSE(stop(A + 12, true, &bp));
	EXPECT_EQ(db_inst_count, 3);
	EXPECT_EQ(db_load_count, 1);
	EXPECT_EQ(db_store_count, 1);
}

TEST_F(DdbRunTest, NextPrintsCallsAndReturnsIndented)
{
	// next/p from A: a call at A + 8 into the function at A + 0x100, which returns.
	ddbtest::poke32(A + 8, JAL_A100);
	ddbtest::poke32(A + 0x108, JR_RA);
	ddbtest::poke32(A + 0x20, JR_RA);
	run({"next/p"});
	EXPECT_EQ(db_call_depth, 1);
	bool bp;
	vxhost::console_clear();
	db_inst_count = 2;
	EXPECT_FALSE(stop(A + 8, true, &bp));	// the call: depth 1 -> 2
	EXPECT_EQ(db_call_depth, 2);
	db_inst_count = 7;
	EXPECT_FALSE(stop(A + 0x108, true, &bp));	// its return: 2 -> 1, printed one level in
	EXPECT_EQ(db_call_depth, 1);
	EXPECT_EQ(vxhost::console(),
	    "[after      2]     0x80200008:  jal     0x80200100\n                bdslot: nop\n\n"
	    "[after      7]     0x80200108:  jr      ra\n                bdslot: nop\n\n");
	EXPECT_TRUE(stop(A + 0x20, true, &bp));	// the matching return stops
	EXPECT_EQ(db_run_mode, STEP_NONE);

	// until: stops at the next call or return only.
	run({"until"});
	EXPECT_FALSE(stop(A + 4, true, &bp));
	EXPECT_TRUE(stop(A + 8, true, &bp));
}

TEST_F(DdbRunTest, Watchpoints)
{
	static struct vm_map map;	// the fixture's kernel map is only an address
	struct vm_map *saved = kernel_map;
	kernel_map = &map;
	EXPECT_EQ(run({"watch c0001ff8 8", "watch c0001ff8 8", "watch 80001000", "show watches"}),
	    std::string("Already set.\ninvalid address.\n") + [] {
		    char b[128];
		    vx::snprintf(b, sizeof b, " Map        Address  Size\n*%p  c0001ff8  8\n",
			static_cast<void *>(kernel_map));
		    return std::string(b);
	    }());
	// Armed when the kernel resumes: the pages under the range made read-only.
	db_clear_watchpoints();
	db_set_watchpoints();
	ASSERT_EQ(ddbtest::protects().size(), 1u);
	EXPECT_EQ(ddbtest::protects()[0].sva, 0xc0001000u);
	EXPECT_EQ(ddbtest::protects()[0].eva, 0xc0002000u);	// the end is exclusive
	EXPECT_EQ(ddbtest::protects()[0].prot, 0x1);
	EXPECT_TRUE(db_find_watchpoint(kernel_map, 0xc0001fff));
	EXPECT_FALSE(db_find_watchpoint(kernel_map, 0xc0002000));
	vxhost::console_clear();
	EXPECT_EQ(run({"dwatch c0002000", "dwatch c0001ffc", "show watches"}),
	    "Not set.\nNo watchpoints set\n");
	kernel_map = saved;
}

TEST_F(DdbRunTest, ProcessListLayouts)
{
	static struct pcred cred;
	static struct pgrp pg;
	static struct emul em;
	static struct proc p0, p1, pz;
	static struct lwp l0, l1a, l1b, lz;
	cred.p_ruid = 100;
	pg.pg_id = 7;
	em.e_name = "vorlix";
	auto setup = [&](struct proc *p, int pid, const char *comm, int stat) {
		std::memset(static_cast<void *>(p), 0, sizeof *p);
		p->p_pid = pid;
		p->p_stat = stat;
		p->p_cred = &cred;
		p->p_pgrp = &pg;
		p->p_emul = &em;
		std::strcpy(p->p_comm, comm);
		list_init(&p->p_lwps);
	};
	setup(&p0, 0, "swapper", 2);
	setup(&p1, 7, "init", 3);
	setup(&pz, 9, "dead", 5);
	p1.p_pptr = &p0;
	p1.p_flag = 0x4000;
	for (struct lwp *l : {&l0, &l1a, &l1b, &lz})
		std::memset(static_cast<void *>(l), 0, sizeof *l);
	l0.l_proc = &p0;
	l0.l_lid = 1;
	l0.l_wchan = &p0;
	l0.l_wmesg = "sched";
	l1a.l_proc = l1b.l_proc = &p1;
	l1a.l_lid = 1;
	l1b.l_lid = 2;
	l1b.l_wchan = &p1;
	l1b.l_wmesg = "pause";
	list_insert_head(&p0.p_lwps, &l0, &lwp::l_sibling);
	list_insert_head(&p1.p_lwps, &l1b, &lwp::l_sibling);
	list_insert_head(&p1.p_lwps, &l1a, &lwp::l_sibling);
	p0.p_nlwps = 1;
	p1.p_nlwps = 2;
	list_init(&allproc);
	list_init(&zombproc);
	list_insert_head(&allproc, &p1, &proc::p_list);
	list_insert_head(&allproc, &p0, &proc::p_list);
	list_insert_head(&zombproc, &pz, &proc::p_list);
	ddbtest::times()[&p0] = {1250000, 70000};
	struct lwp *saved = curlwp;
	curlwp = &l0;

	// Columns as the formats give them; blanks at the end of a line are never printed.
	EXPECT_EQ(run({"ps"}),
	    " PID           PPID     PGRP        UID S   FLAGS LWPS          COMMAND    WAIT\n"
	    ">0               -1        7        100 2       0    1          swapper   sched\n"
	    " 7                0        7        100 3  0x4000    2             init       *\n"
	    " 9               -1        7        100 5       0    0             dead       *\n");
	vxhost::console_clear();
	std::string l = run({"ps/l"});
	char want[1024];
	vx::snprintf(want, sizeof want,
	    " PID         LID S     FLAGS       STRUCT LWP *            UAREA * WAIT\n"
	    ">0         >   1 0         0 %18p %18p sched\n"
	    " 7             1 0         0 %18p %18p\n"
	    "               2 0         0 %18p %18p pause\n"
	    " 9\n",
	    static_cast<void *>(&l0), static_cast<void *>(nullptr), static_cast<void *>(&l1a),
	    static_cast<void *>(nullptr), static_cast<void *>(&l1b), static_cast<void *>(nullptr));
	EXPECT_EQ(l, want);	// a process without LWPs prints nothing after its id (the
				// newline is the command loop's)
	vxhost::console_clear();
	std::string w = run({"ps/w"});
	EXPECT_EQ(w.substr(0, w.find('\n') + 1),
	    " PID          COMMAND     EMUL  PRI UTIME STIME WAIT-MSG    WAIT-CHANNEL\n");
	EXPECT_NE(w.find(">0            swapper   vorlix    0   1.2   0.0 sched       0x"),
	    std::string::npos) << w;
	EXPECT_NE(w.find(" 7               init   vorlix    0   0.0   0.0 *\n"), std::string::npos) << w;
	EXPECT_NE(w.find(" 9               dead   vorlix   -1   0.0   0.0 *\n"), std::string::npos) << w;
	vxhost::console_clear();
	EXPECT_EQ(run({"ps/m"}),
	    "usage: show all procs [/a] [/n] [/w]\n"
	    "        /a == show process address info\n"
	    "        /l == show LWP info\n"
	    "        /n == show normal process info [default]\n"
	    "        /w == show process wait/emul info\n");
	curlwp = saved;
	list_init(&allproc);
	list_init(&zombproc);
}

TEST_F(DdbRunTest, ShowRegisters)
{
	for (int i = 1; i < 38; i++)
		ddb_regs[i] = 0x100 + i;
	ddb_regs[DDB_REG_PC] = A;
	std::string out = run({"show registers"});
	EXPECT_EQ(out.substr(0, 36), "at          0x101\nv0          0x102\n");
	EXPECT_NE(out.find("\nfp          0x11e\nra          0x11f\nsr          0x120\n"), std::string::npos);
	EXPECT_NE(out.find("\npc          0x80200000\n0x80200000:     nop\n"), std::string::npos) << out;
}

} // namespace
