// Load averages, the vm.vmmeter totals, the 64-bit export of uvmexp and the status print.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "machine/host.h"

#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_meter.h"

using namespace vx;

/* The process records the meter walks: a list of test LWPs. */
namespace vx {
// Storage for the globals that uvm_meter links against. The two lock functions only count, so
// lists_locked is back at 0 when each read lock taken has been released.
ListHead<lwp> alllwp;
struct lwp lwp0;
struct proc proc0;
int lists_locked;
void proclist_lock_read(void) { lists_locked++; }
void proclist_unlock_read(void) { lists_locked--; }
} // namespace vx

namespace {
// Deques keep the addresses of their elements when they grow at the end, which matters because
// alllwp and l_proc point straight at these records.
std::deque<struct lwp> g_lwps;
std::deque<struct proc> g_procs;

// Gives each LWP a process record of its own, so that pflag applies to that LWP alone, and links
// it at the head of alllwp. The records last until the next SetUp.
struct lwp *add_lwp(int stat, int lflag, int prio, u_int slp, int pflag = 0)
{
	g_procs.push_back({});
	g_procs.back().p_flag = pflag;
	g_lwps.push_back({});
	struct lwp *l = &g_lwps.back();
	l->l_stat = stat;
	l->l_flag = lflag;
	l->l_priority = (u_char)prio;
	l->l_slptime = slp;
	l->l_proc = &g_procs.back();
	list_insert_head(&alllwp, l, &lwp::l_list);
	return l;
}

class Meter : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		// The list head is emptied together with the deques, since it would otherwise point at
		// destroyed records.
		list_init(&alllwp);
		g_lwps.clear();
		g_procs.clear();
		averunnable = {};
		uvmexp = {};
		lwp0 = {};
		vxhost::wakeups().clear();
	}
};

TEST_F(Meter, LoadConvergesAndDecays)
{
	add_lwp(LSRUN, L_INMEM, 50, 0);
	struct loadavg avg = {};
	// Each step truncates, so the climb stops once 164 * (2048 - a) falls below 2048, which is at
	// a = 2036. The margin of 20 below leaves room for that.
	for (int i = 0; i < 300; i++)
		uvm_loadav(&avg);
	/* Fixed point of a = (c a + n (2048 - c) 2048) >> 11 with n = 1 is just below 2048. */
	EXPECT_GE(avg.ldavg[0], 2048u - 20);
	EXPECT_LE(avg.ldavg[0], 2048u);
	EXPECT_EQ(lists_locked, 0);

	/* One step from 0: (2048 - c) * 2048 >> 11 = 2048 - c. */
	struct loadavg one = {};
	uvm_loadav(&one);
	// The three averages differ only in their decay factor: one runnable LWP adds 164, 34 and 12
	// in the first step.
	EXPECT_EQ(one.ldavg[0], 2048u - 1884);
	EXPECT_EQ(one.ldavg[1], 2048u - 2014);
	EXPECT_EQ(one.ldavg[2], 2048u - 2036);

	// With no LWPs left only the decay term remains, so 2036 becomes 1884 * 2036 >> 11 = 1872.
	list_init(&alllwp);
	uint32_t before = avg.ldavg[0];
	uvm_loadav(&avg);
	EXPECT_EQ(avg.ldavg[0], (1884u * before) >> 11);
}

TEST_F(Meter, LoadCountsWhichLwps)
{
	// The rows sit on both sides of each boundary: a sleeper counts at priority 22 but not 23, and
	// after 1 second but not 2. An LWP on a processor counts whatever its sleep time.
	struct Case { int stat, prio; u_int slp; bool counts; } cases[] = {
		{LSIDL, 50, 0, true}, {LSRUN, 50, 0, true}, {LSONPROC, 50, 9, true},
		{LSSLEEP, 22, 1, true}, {LSSLEEP, 23, 1, false}, {LSSLEEP, 22, 2, false},
		{LSSTOP, 10, 0, false},
	};
	for (const auto &c : cases) {
		list_init(&alllwp);
		add_lwp(c.stat, L_INMEM, c.prio, c.slp);
		struct loadavg avg = {};
		uvm_loadav(&avg);
		EXPECT_EQ(avg.ldavg[0], c.counts ? 2048u - 1884 : 0u)
		    << "state " << c.stat << " prio " << c.prio << " slept " << c.slp;
	}
}

TEST_F(Meter, MeterStepsEveryFiveSecondsAndWakesTheSwapper)
{
	add_lwp(LSRUN, L_INMEM, 50, 0);
	// 11 is not a multiple of five, so the average stays at 0; at 15 it takes one step.
	vx::time.tv_sec = 11;
	uvm_meter();
	EXPECT_EQ(averunnable.ldavg[0], 0u);
	vx::time.tv_sec = 15;
	lwp0.l_slptime = 10;	/* maxslp / 2: not yet */
	uvm_meter();
	EXPECT_EQ(averunnable.ldavg[0], 2048u - 1884);
	EXPECT_TRUE(vxhost::wakeups().empty());
	// The first value above maxslp / 2 causes the wakeup, and its channel is the address of proc0.
	lwp0.l_slptime = 11;
	uvm_meter();
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], &proc0);
}

TEST_F(Meter, Totals)
{
	EXPECT_EQ(maxslp, 20);
	add_lwp(LSIDL, L_INMEM, 50, 0);
	add_lwp(LSRUN, L_INMEM, 50, 0);
	add_lwp(LSONPROC, 0, 50, 0);		/* swapped */
	add_lwp(LSSLEEP, L_INMEM, 22, 100);	/* disk wait, however long */
	add_lwp(LSSLEEP, L_INMEM, 23, 19);	/* sleeping in memory */
	add_lwp(LSSTOP, L_INMEM, 30, 20);	/* long asleep: not counted */
	add_lwp(LSSLEEP, 0, 30, 19);		/* swapped */
	add_lwp(LSSLEEP, 0, 30, 20);		/* swapped, long asleep: not counted */
	// An LWP of a system process is left out; otherwise run_inmem would be 3.
	add_lwp(LSRUN, L_INMEM, 50, 0, P_SYSTEM);
	uvmexp.vmpages = 1000;
	uvmexp.free = 300;
	uvmexp.active = 200;
	uvmexp.swpginuse = 7;
	// The 0x55 fill makes a total that is never written differ from a real 0, as expected for
	// page_wait and shared_virt.
	struct vm_totals t;
	::memset(&t, 0x55, sizeof t);
	uvm_vmtotal(&t);
	EXPECT_EQ(t.run_inmem, 2);
	EXPECT_EQ(t.swapped, 2);
	EXPECT_EQ(t.disk_wait, 1);
	EXPECT_EQ(t.sleep_inmem, 1);
	EXPECT_EQ(t.page_wait, 0);
	// Virtual totals add swap in use to the real ones: 1000 - 300 + 7 = 707 in total and 200 + 7 =
	// 207 active.
	EXPECT_EQ(t.virt_total, 707);
	EXPECT_EQ(t.virt_active, 207);
	EXPECT_EQ(t.real_total, 700);
	EXPECT_EQ(t.real_active, 200);
	EXPECT_EQ(t.shared_virt, 0);
	EXPECT_EQ(t.shared_real_active, 0);
	EXPECT_EQ(t.free_pages, 300);
	// These offsets pin the binary layout, so a field that is widened or moved ahead of them fails
	// here.
	EXPECT_EQ(offsetof(struct vm_totals, virt_total), 12u);
	EXPECT_EQ(offsetof(struct vm_totals, free_pages), 44u);
}

TEST_F(Meter, ExportSlots)
{
	// Each row ties a 64-bit slot of the export to a 32-bit field. The -5 for faults shows that
	// the widening keeps the sign.
	struct { size_t slot; int32_t *field; int32_t value; } cases[] = {
		{0, &uvmexp.pagesize, 4096}, {9, &uvmexp.zeroed, 3}, {12, &uvmexp.freemin, 16},
		{16, &uvmexp.nswapdev, 0}, {19, &uvmexp.swpgonly, 2}, {24, &uvmexp.faults, -5},
		{41, &uvmexp.flt_noram, 8}, {58, &uvmexp.flt_case_przero, 9},
		{59, &uvmexp.pd_woke, 10}, {70, &uvmexp.pd_deactivated, 11},
		{71, &uvmexp.anon_pages, 12}, {73, &uvmexp.exec_pages, 13},
		{75, &uvmexp.color_misses, 14},
	};
	::memset(&uvmexp, 0x7f, sizeof uvmexp);
	for (auto &c : cases)
		*c.field = c.value;
	// Source and target get different fill bytes, so neither a skipped slot nor a copy of the
	// wrong field can pass for an expected value.
	struct uvmexp_export ue;
	::memset(&ue, 0x55, sizeof ue);
	uvmexp_fill_export(&ue);
	const unsigned char *raw = reinterpret_cast<const unsigned char *>(&ue);
	for (auto &c : cases) {
		int64_t v;
		::memcpy(&v, raw + 8 * c.slot, 8);
		EXPECT_EQ(v, (int64_t)c.value) << "slot " << c.slot;
	}
	// Slot 76 has no field in the table and must be written as 0, not left at the fill pattern.
	int64_t last;
	::memcpy(&last, raw + 8 * 76, 8);
	EXPECT_EQ(last, 0);
}

std::string g_out;
// Printf-style sink handed to uvmexp_print; successive calls append to g_out.
void pr(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	g_out += buf;
}

TEST_F(Meter, StatusPrintGolden)
{
	/* Every field its own value: field at offset o holds o / 4 + 1. */
	int32_t *w = reinterpret_cast<int32_t *>(&uvmexp);
	// Treats the structure as an array of 32-bit integers, so a number in the output tells which
	// field was printed. Field 4, for example, holds 5 and shows up as the free count.
	for (size_t i = 0; i < sizeof uvmexp / 4; i++)
		w[i] = (int32_t)i + 1;
	g_out.clear();
	uvmexp_print(pr);
	const char *golden =
	    "Current UVM status:\n"
	    "  pagesize=1 (0x1), pagemask=0x2, pageshift=3\n"
	    "  4 VM pages: 6 active, 7 inactive, 9 wired, 5 free\n"
	    "  min  25% (22) anon, 27% (24) file, 26% (23) exec\n"
	    "  max  31% (28) anon, 33% (30) file, 32% (29) exec\n"
	    "  pages  15 anon, 16 file, 17 exec\n"
	    "  freemin=18, free-target=19, inactive-target=20, wired-max=21\n"
	    "  faults=43, traps=44, intrs=45, ctxswitch=46\n"
	    "  softint=47, syscalls=48, swapins=50, swapouts=51\n"
	    "  fault counts:\n"
	    "    noram=62, noanon=63, pgwait=64, pgrele=65\n"
	    "    ok relocks(total)=67(66), anget(retrys)=68(69), amapcopy=70\n"
	    "    neighbor anon/obj pg=71/72, gets(lock/unlock)=73/74\n"
	    "    cases: anon=75, anoncow=76, obj=77, prcopy=78, przero=79\n"
	    "  daemon and swap counts:\n"
	    "    woke=80, revs=81, scans=84, obscans=86, anscans=85\n"
	    "    busy=88, freed=83, reactivate=87, deactivate=91\n"
	    "    pageouts=89, pending=90, nswget=39\n"
	    "    nswapdev=34, nanon=40, nanonneeded=41 nfreeanon=42\n"
	    "    swpages=35, swpginuse=37, swpgonly=38 paging=8\n";
	EXPECT_EQ(g_out, golden);
}

} // namespace
