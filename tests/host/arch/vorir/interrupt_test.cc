// CPU interrupt dispatch and soft interrupts over the CP0 stand-in (Status, Cause,
// Count, Compare): the timer, the board lines and the soft queues in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "uvm/uvm_extern.h"
#include "vorir/intr_hooks.h"

namespace vxhost {	/* the allocation stand-in's controls */
long malloc_live();
void malloc_fail_at(int n);
}

using namespace vx;

namespace {
std::vector<std::string> g_log;
struct clockframe g_clockframe;
uint32_t g_compare_at_hardclock;
uint32_t g_status_at_board;
uint32_t g_board_args[4];

// Stands in for the board's dispatch routine. It keeps the live Status apart from the status
// argument, so a test can tell what cpu_intr had opened by then from what it passed on.
void board_intr(uint32_t status, uint32_t cause, uint32_t pc, uint32_t pending)
{
	g_log.push_back("board");
	g_status_at_board = vxhost::status();
	g_board_args[0] = status;
	g_board_args[1] = cause;
	g_board_args[2] = pc;
	g_board_args[3] = pending;
}

void logging_handler(void *arg) { g_log.push_back(static_cast<const char *>(arg)); }
}

namespace vx {
MALLOC_DEFINE(M_DEVBUF, "devbuf", "device driver memory");
struct uvmexp uvmexp;
uint32_t cycles_per_hz;
void hardclock(struct clockframe *f)
{
	g_log.push_back("hardclock");
	g_clockframe = *f;
	g_compare_at_hardclock = vxhost::compare();
}
void arpintr(void) { g_log.push_back("arp"); }
void ipintr(void) { g_log.push_back("ip"); }
void ip6intr(void) { g_log.push_back("ip6"); }
}

namespace {

class InterruptTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		g_log.clear();
		uvmexp = {};
		vorir_iointr = board_intr;
		cycles_per_hz = 500000;
		// The static's initialiser runs in the first SetUp alone, so the soft queues and their
		// counters outlive each test. That is why the counts are cleared below and why a test must
		// disestablish what it established.
		static bool once = (softintr_init(), true);	/* start-up runs it once */
		(void)once;
		mips_int5_evcnt.ev_count = 0;
		for (auto &q : vorir_soft_intrs)
			q.softintr_evcnt.ev_count = 0;
		vxhost::status() = 0;			/* as the entry leaves it */
	}
	// The name doubles as the handler's argument, so a run shows up in g_log under it. The pointer
	// is used when the handler runs, hence string literals.
	void *establish(int level, const char *name)
	{
		void *h = softintr_establish(level, logging_handler, const_cast<char *>(name));
		EXPECT_NE(h, nullptr);
		return h;
	}
	// The entry's call: pending = Status & Cause at the exception.
	void interrupt(uint32_t status, uint32_t pc = 0x80004000)
	{
		// Cause is sampled once, before the dispatch changes it. A request whose bit is clear in
		// the status argument stays out of pending, whatever the live Status holds.
		const uint32_t cause = vxhost::cause();
		cpu_intr(status, cause, pc, status & cause);
	}
};

// Runs before the fixture's start-up (tests run in file order); leaves nothing attached.
TEST(SoftintrInit, NoMemoryForNetintrStopsTheStartup)
{
	vxhost::reset();
	vxhost::malloc_fail_at(0);
	try {
		softintr_init();
		ADD_FAILURE() << "no assertion";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "kernel assertion \"softnet_intrhand != NULL\" failed: "
		    "file \"sys/arch/vorir/vorir/interrupt\", line 243");
	}
	// Later tests allocate and run the start-up again, so the failure is switched off and the
	// counters attached before the assertion are taken back.
	vxhost::malloc_fail_at(-1);
	for (auto &q : vorir_soft_intrs)
		evcnt_detach(&q.softintr_evcnt);
}

TEST_F(InterruptTest, SoftQueuesRunSerialNetClockMisc)
{
	void *misc = establish(IPL_SOFT, "misc");
	void *clock = establish(IPL_SOFTCLOCK, "clock");
	void *net = establish(IPL_SOFTNET, "net");
	void *serial = establish(IPL_SOFTSERIAL, "serial");
	softintr_post(misc);
	softintr_post(clock);
	softintr_post(net);
	softintr_post(serial);
	softintr_post(misc);		/* already pending: once */
	// 0x100 and 0x200 are the two software request bits in Cause; four queues share them, so both
	// are set here and both must be gone after the pass.
	EXPECT_EQ(vxhost::cause() & 0x300, 0x300u);
	interrupt(0xff01);
	EXPECT_EQ(g_log, (std::vector<std::string>{"serial", "net", "clock", "misc"}));
	EXPECT_EQ(vxhost::cause() & 0x300, 0u);
	EXPECT_EQ(vorir_soft_intrs[0].softintr_evcnt.ev_count, 1u);
	EXPECT_EQ(vorir_soft_intrs[3].softintr_evcnt.ev_count, 1u);
	EXPECT_STREQ(vorir_soft_intrs[2].softintr_evcnt.ev_name, "net");
	EXPECT_STREQ(vorir_soft_intrs[2].softintr_evcnt.ev_group, "soft");
	EXPECT_EQ(uvmexp.softint, 4);
	EXPECT_EQ(uvmexp.intrs, 1);
	for (void *h : {misc, clock, net, serial})
		softintr_disestablish(h);
}

TEST_F(InterruptTest, OnlyTheRequestedBitIsServed)
{
	void *misc = establish(IPL_SOFT, "misc");
	void *net = establish(IPL_SOFTNET, "net");
	softintr_post(misc);
	softintr_post(net);
	interrupt(0xfd01);		/* soft 1 masked at the exception */
	EXPECT_EQ(g_log, std::vector<std::string>{"misc"});
	// Pending was 0x300 & 0xfd01 = 0x100, so net's request, 0x200, is left in Cause for a later
	// interrupt.
	EXPECT_EQ(vxhost::cause() & 0x300, 0x200u);
	softintr_disestablish(misc);
	softintr_disestablish(net);
}

void *g_self;
int g_self_runs;
void reposting(void *)
{
	// Posting on the first run alone keeps the pass finite. The post counts because the record is
	// no longer pending once its handler is called; otherwise it would be dropped like a
	// duplicate.
	if (++g_self_runs == 1)
		softintr_post(g_self);
}

TEST_F(InterruptTest, RepostedByItsHandlerRunsAgainInTheSamePass)
{
	g_self_runs = 0;
	g_self = softintr_establish(IPL_SOFTNET, reposting, nullptr);
	softintr_post(g_self);
	interrupt(0xff01);
	EXPECT_EQ(g_self_runs, 2);
	softintr_disestablish(g_self);
}

TEST_F(InterruptTest, DisestablishingAPendingRecordRemovesIt)
{
	// Taken after the fixture's start-up, so its allocations are in the baseline and the two
	// records are the whole difference.
	const long live = vxhost::malloc_live();
	void *a = establish(IPL_SOFTCLOCK, "a");
	void *b = establish(IPL_SOFTCLOCK, "b");
	softintr_post(a);
	softintr_post(b);
	softintr_disestablish(a);
	interrupt(0xff01);
	EXPECT_EQ(g_log, std::vector<std::string>{"b"});
	softintr_disestablish(b);
	EXPECT_EQ(vxhost::malloc_live(), live);
}

TEST_F(InterruptTest, LevelsOutsideTheSoftRangePanic)
{
	for (int level : {0, 5}) {
		try {
			softintr_establish(level, logging_handler, nullptr);
			ADD_FAILURE() << level;
		} catch (const vxhost::Panic &p) {
			EXPECT_STREQ(p.what(), "softintr_establish");
		}
	}
}

TEST_F(InterruptTest, TimerThenBoardWithTheClockOpenAndRequestersMasked)
{
	vxhost::count() = 0x12345678;
	vxhost::cause() = 0x8000 | 0x0400 | 0x1000;	/* timer, hardware 0 and 2 */
	interrupt(0xf401, 0x80005550);			/* hardware 1 was masked */
	ASSERT_EQ(g_log, (std::vector<std::string>{"hardclock", "board"}));
	// The next tick is due one period after Count, 0x12345678 + 500000, and Compare holds it
	// before hardclock is called.
	EXPECT_EQ(g_compare_at_hardclock, 0x12345678u + 500000);
	EXPECT_EQ(g_clockframe.pc, 0x80005550u);
	EXPECT_EQ(g_clockframe.sr, 0xf401u);
	EXPECT_EQ(mips_int5_evcnt.ev_count, 1u);
	/* Clock and hardware 3/4 open; 0 and 2 still request, 1 was off: masked. */
	EXPECT_EQ(g_status_at_board & 0xff01, 0xe001u);
	// 0x9400 less the timer's 0x8000 leaves 0x1400 in the cause argument, while pending is handed
	// over whole.
	EXPECT_EQ(g_board_args[1], 0x1400u);		/* the timer bit taken out */
	EXPECT_EQ(g_board_args[3], 0x9400u);
}

TEST_F(InterruptTest, BoardAloneRunsWithInterruptsOff)
{
	vxhost::cause() = 0x0800;
	interrupt(0xff01);
	EXPECT_EQ(g_log, std::vector<std::string>{"board"});
	// With no timer request nothing is opened before the board call: Status is still the zero from
	// SetUp.
	EXPECT_EQ(g_status_at_board, 0u);
	EXPECT_EQ(mips_int5_evcnt.ev_count, 0u);
}

TEST_F(InterruptTest, NetintrRunsArpBeforeIpEachOnce)
{
	netisr = (1 << NETISR_IP) | (1 << NETISR_ARP);
	netintr(nullptr);
	EXPECT_EQ(g_log, (std::vector<std::string>{"arp", "ip"}));
	EXPECT_EQ(netisr, 0);
	g_log.clear();
	// schednetisr sets the bit and also posts the soft interrupt, through which cpu_intr reaches
	// netintr.
	schednetisr(NETISR_IPV6);
	interrupt(0xff01);
	EXPECT_EQ(g_log, std::vector<std::string>{"ip6"});
}

} // namespace
