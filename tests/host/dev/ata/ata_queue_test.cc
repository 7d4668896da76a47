// The ATA channel queue: starting transfers, the freeze count, waiting to become active,
// resets from interrupt level and with waiting, killing a drive's commands, idling, and
// the controller's reference count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

#include "dev/ata/atavar.h"
#include "kern/pool.h"

using namespace vx;

namespace vx {
// Declared here so the tests can count the transfers still out and give some back directly.
extern struct pool ata_xfer_pool;
}

namespace {

struct Q;
// The channel callbacks are static, so they find the test's records through this; the latest Q
// built owns it.
Q *g_q;

// A two-drive channel whose transfers are noted but never carried out. A started transfer stays
// active until the test calls complete() or clears active_xfer itself.
struct Q {
	ata_controller atac{};
	ata_channel ch{};
	ata_xfer_queue q{};
	ata_bustype bus{};
	std::vector<ata_xfer *> started;
	std::vector<std::pair<ata_xfer *, int>> killed;
	int resets = 0, reset_flags = 0, claim = 1;
	std::vector<int> enables;
	int enable_error = 0;

	static void start(ata_channel *, ata_xfer *x) { g_q->started.push_back(x); }
	static void kill(ata_channel *, ata_xfer *x, int why) { g_q->killed.push_back({x, why}); }
	static void reset(ata_channel *, int flags) { g_q->resets++, g_q->reset_flags = flags; }
	static int claim_hw(ata_channel *, int) { return g_q->claim; }
	// Only switching on can fail, with the error the test chose; both directions are logged,
	// failed calls included.
	static int enable(device *, int on)
	{
		g_q->enables.push_back(on);
		return on ? g_q->enable_error : 0;
	}

	Q()
	{
		g_q = this;
		vxhost::wakeups().clear();
		// The static's initializer runs at the first construction in the program, so the pools are
		// set up once however many Q objects follow.
		static bool once = (link_pool_init(), true);
		(void)once;
		bus.ata_reset_channel = reset;
		atac.atac_bustype_ata = &bus;
		ch.ch_atac = &atac;
		ch.ch_queue = &q;
		ch.ch_ndrive = 2;
		for (int i = 0; i < 2; i++) {
			ch.ch_drive[i].drive = (uint8_t)i;
			ch.ch_drive[i].chnl_softc = &ch;
			// Any value but zero would do: a drive sent back to the start of its setup shows 0, an
			// untouched one still 5.
			ch.ch_drive[i].state = 5;
		}
		ata_queue_reset(&q);
	}
	ata_xfer *xfer(int drive, uint32_t flags = 0)
	{
		ata_xfer *x = ata_get_xfer(ATAXF_NOSLEEP);
		x->c_drive = drive;
		x->c_flags = flags;
		x->c_start = start;
		x->c_kill_xfer = kill;
		return x;
	}
	std::vector<ata_xfer *> queued()
	{
		std::vector<ata_xfer *> v;
		for (ata_xfer *x = q.queue_first; x != nullptr; x = x->c_next)
			v.push_back(x);
		return v;
	}
	/* What the controller's completion does: the next transfer gets the channel. */
	void complete()
	{
		// Needs an active transfer. It leaves the channel before atastart runs, because nothing
		// new starts while active_xfer is set.
		ata_xfer *x = q.active_xfer;
		q.active_xfer = nullptr;
		ata_free_xfer(&ch, x);
		atastart(&ch);
	}
	~Q()
	{
		// Each completion may start the next transfer, so this drains a running queue. What a
		// freeze or a refused claim still holds back is returned to the pool below, which keeps
		// the check in TearDown at zero.
		while (q.active_xfer != nullptr)
			complete();
		for (ata_xfer *x : queued()) {
			q.queue_first = x->c_next;
			pool_put(&ata_xfer_pool, x);
		}
	}
};

// Gives the panic's text, or an empty string when f returns normally.
template <class F>
std::string
panic_of(F f)
{
	try {
		f();
	} catch (const vxhost::Panic &p) {
		return p.what();
	}
	return "";
}

struct Queue : ::testing::Test {
	void SetUp() override { vxhost::reset(); }
	// The Q in a test body is destroyed before this runs, so a count above zero means a transfer
	// was neither completed, queued nor given back by hand.
	void TearDown() override { EXPECT_EQ(ata_xfer_pool.pr_nout, 0u); }
};

TEST_F(Queue, OneActiveAtATimeInOrder)
{
	Q t;
	ata_xfer *a = t.xfer(0), *b = t.xfer(1), *c = t.xfer(0);
	ata_exec_xfer(&t.ch, a);
	ata_exec_xfer(&t.ch, b);
	ata_exec_xfer(&t.ch, c);
	EXPECT_EQ(t.started, std::vector<ata_xfer *>{a});
	EXPECT_EQ(t.q.active_xfer, a);
	EXPECT_EQ(t.queued(), (std::vector<ata_xfer *>{b, c}));
	EXPECT_EQ(b->c_chp, &t.ch);
	t.complete();
	EXPECT_EQ(t.started, (std::vector<ata_xfer *>{a, b}));
	t.complete();
	t.complete();
	EXPECT_EQ(t.started, (std::vector<ata_xfer *>{a, b, c}));
	EXPECT_TRUE(t.queued().empty());
	// An empty queue has its tail pointing at the head link, so the next insertion needs no
	// special case.
	EXPECT_EQ(t.q.queue_last, &t.q.queue_first);
}

TEST_F(Queue, StartRules)
{
	{	/* frozen: nothing starts; a waiter for idle is woken */
		Q t;
		t.q.queue_freeze = 1;
		t.q.queue_flags = QF_IDLE_WAIT;
		ata_exec_xfer(&t.ch, t.xfer(0));
		EXPECT_TRUE(t.started.empty());
		EXPECT_EQ(t.q.queue_flags, 0);
		ASSERT_EQ(vxhost::wakeups().size(), 1u);
		EXPECT_EQ(vxhost::wakeups()[0], &t.q.queue_flags);
		// Clearing the count starts nothing by itself; atastart has to be called afterwards.
		t.q.queue_freeze = 0;
		atastart(&t.ch);
		EXPECT_EQ(t.started.size(), 1u);
	}
	{	/* the hardware is not ours now: the transfer stays queued */
		Q t;
		t.atac.atac_claim_hw = Q::claim_hw;
		t.claim = 0;
		ata_exec_xfer(&t.ch, t.xfer(0));
		EXPECT_TRUE(t.started.empty());
		EXPECT_EQ(t.queued().size(), 1u);
		t.claim = 1;
		atastart(&t.ch);
		EXPECT_EQ(t.started.size(), 1u);
	}
	{	/* a drive that was reset is set up from the start */
		Q t;
		t.ch.ch_drive[1].drive_flags = DRIVE_ATA | DRIVE_RESET;
		ata_exec_xfer(&t.ch, t.xfer(1));
		EXPECT_EQ(t.ch.ch_drive[1].drive_flags, DRIVE_ATA);
		EXPECT_EQ(t.ch.ch_drive[1].state, 0);
		EXPECT_EQ(t.ch.ch_drive[0].state, 5);
	}
	{	/* an issuer waiting to become active is woken instead */
		Q t;
		ata_xfer *x = t.xfer(0);
		x->c_flags = C_WAITACT;
		// Links x by hand as the sole entry: c_prev points at the link that leads to it, and
		// queue_last at its own c_next. Going through ata_exec_xfer would start it.
		t.q.queue_first = x, x->c_prev = &t.q.queue_first, t.q.queue_last = &x->c_next;
		x->c_chp = &t.ch;
		atastart(&t.ch);
		EXPECT_TRUE(t.started.empty());
		ASSERT_EQ(vxhost::wakeups().size(), 1u);
		EXPECT_EQ(vxhost::wakeups()[0], x);
		x->c_flags = 0;
	}
	{
		Q t;
		t.ch.ch_flags = ATACH_IRQ_WAIT;
		EXPECT_EQ(panic_of([&] { ata_exec_xfer(&t.ch, t.xfer(0)); }),
		    "atastart: channel waiting for irq");
		t.ch.ch_flags = 0;
	}
	{	/* a controller that never interrupts takes polled commands only */
		Q t;
		t.atac.atac_cap = ATAC_CAP_NOIRQ;
		EXPECT_NE(panic_of([&] { ata_exec_xfer(&t.ch, t.xfer(0)); })
		    .find("xfer->c_flags & C_POLL"), std::string::npos);
		EXPECT_TRUE(t.started.empty());
	}
}

TEST_F(Queue, PolledWaitedCommandWaitsToBeFirstAndIdle)
{
	Q t;
	ata_xfer *a = t.xfer(0), *w = t.xfer(1, C_POLL | C_WAIT);
	ata_exec_xfer(&t.ch, a);
	// The script runs in place of the sleep, doing what the rest of the system would do meanwhile;
	// returning 0 is a normal wakeup.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(chan, w);
		EXPECT_TRUE(w->c_flags & C_WAITACT);
		/* a completes; atastart finds the waiter and wakes it rather than starting it */
		t.q.active_xfer = nullptr;
		ata_free_xfer(&t.ch, a);
		atastart(&t.ch);
		return 0;
	});
	ata_exec_xfer(&t.ch, w);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "ataact");
	EXPECT_EQ(vxhost::sleeps()[0].pri, 16);
	// atastart merely woke w, so this second start was made by w's own issuer after the sleep.
	EXPECT_EQ(t.started, (std::vector<ata_xfer *>{a, w}));
	EXPECT_EQ(w->c_flags & C_WAITACT, 0u);
}

TEST_F(Queue, PolledWaitedCommandWaitsBehindAQueuedOne)
{
	Q t;
	// With the queue frozen x stays at the head and nothing is active, so w waits for its place in
	// the queue alone.
	t.q.queue_freeze = 1;
	ata_xfer *x = t.xfer(0), *w = t.xfer(1, C_POLL | C_WAIT);
	ata_exec_xfer(&t.ch, x);
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		// Freeing a transfer does not unlink it, so x is taken off first. w's c_prev must follow,
		// since w leaves the queue through that pointer when it starts.
		t.q.queue_first = w;
		w->c_prev = &t.q.queue_first;
		ata_free_xfer(&t.ch, x);
		t.q.queue_freeze = 0;
		return 0;
	});
	ata_exec_xfer(&t.ch, w);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(t.started, std::vector<ata_xfer *>{w});
}

TEST_F(Queue, PolledWaitedCommandFreedWhileAsleep)
{
	Q t;
	ata_xfer *a = t.xfer(0), *w = t.xfer(1, C_POLL | C_WAIT);
	ata_exec_xfer(&t.ch, a);
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		/* the drive goes away: its queued command is unlinked and freed */
		t.q.queue_first = w->c_next;
		t.q.queue_last = &t.q.queue_first;
		ata_free_xfer(&t.ch, w);
		// The sleeping issuer still has to look at w, so freeing it now just marks it. It is back
		// in the pool by the time ata_exec_xfer returns, which the count below checks.
		EXPECT_TRUE(w->c_flags & C_FREE);
		return 0;
	});
	size_t out = ata_xfer_pool.pr_nout;
	ata_exec_xfer(&t.ch, w);
	EXPECT_EQ(t.started, std::vector<ata_xfer *>{a});
	EXPECT_EQ(ata_xfer_pool.pr_nout, out - 1);
}

TEST_F(Queue, Resets)
{
	{	/* from interrupt level: handed to the thread once */
		Q t;
		// Of these flags AT_RST_NOCMD alone is kept for the thread; the low bits are dropped.
		ata_reset_channel(&t.ch, AT_RST_NOCMD | 0x3);
		EXPECT_EQ(t.q.queue_freeze, 1);
		EXPECT_EQ(t.ch.ch_flags, ATACH_TH_RESET);
		EXPECT_EQ(t.ch.ch_reset_flags, AT_RST_NOCMD);
		ASSERT_EQ(vxhost::wakeups().size(), 1u);
		EXPECT_EQ(vxhost::wakeups()[0], &t.ch.ch_thread);
		// A reset is already pending, so the freeze count is not raised again and the stored flags
		// stay as they were.
		ata_reset_channel(&t.ch, AT_RST_EMERG);
		EXPECT_EQ(t.q.queue_freeze, 1);
		EXPECT_EQ(t.ch.ch_reset_flags, AT_RST_NOCMD);
		EXPECT_EQ(t.resets, 0);
		t.q.queue_freeze = 0;
	}
	{	/* with waiting: done at once, the drives set up again, the queue restarted */
		Q t;
		t.q.queue_freeze = 1;	/* as the thread leaves it for the reset it does */
		ata_exec_xfer(&t.ch, t.xfer(0));
		t.ch.ch_flags = ATACH_TH_RESET;
		// The count must be back at 0 when the reset ends, or the queued transfer would not start.
		t.q.queue_freeze--;
		ata_reset_channel(&t.ch, AT_RST_WAIT);
		EXPECT_EQ(t.resets, 1);
		EXPECT_EQ(t.reset_flags, AT_RST_WAIT);
		EXPECT_EQ(t.ch.ch_flags, 0);
		EXPECT_EQ(t.ch.ch_drive[0].state, 0);
		EXPECT_EQ(t.ch.ch_drive[1].state, 0);
		EXPECT_EQ(t.q.queue_freeze, 0);
		EXPECT_EQ(t.started.size(), 1u);
	}
	{	/* emergency: everything dropped for the dump's polled commands */
		Q t;
		ata_xfer *a = t.xfer(0), *b = t.xfer(0);
		ata_exec_xfer(&t.ch, a);
		ata_exec_xfer(&t.ch, b);
		// A count above one shows that an emergency reset clears the freeze outright instead of
		// dropping one level.
		t.q.queue_freeze = 2;
		ata_reset_channel(&t.ch, AT_RST_POLL | AT_RST_EMERG);
		EXPECT_EQ(t.q.queue_freeze, 0);
		EXPECT_EQ(t.q.active_xfer, nullptr);
		EXPECT_TRUE(t.queued().empty());
		EXPECT_EQ(t.started.size(), 1u);
		// The reset forgot both transfers, so the destructor cannot find them and they are
		// returned here.
		pool_put(&ata_xfer_pool, a);
		pool_put(&ata_xfer_pool, b);
	}
}

TEST_F(Queue, KillPendingAndDrain)
{
	Q t;
	ata_xfer *a = t.xfer(0), *b = t.xfer(1), *c = t.xfer(0), *d = t.xfer(1);
	// a becomes active and the others queue. For drive 0 that leaves c to be killed and a to be
	// waited for, while b and d belong to drive 1 and must stay in order.
	for (ata_xfer *x : {a, b, c, d})
		ata_exec_xfer(&t.ch, x);
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *, int) {
		EXPECT_EQ(chan, &t.q.active_xfer);
		EXPECT_TRUE(t.ch.ch_drive[0].drive_flags & DRIVE_WAITDRAIN);
		t.q.active_xfer = nullptr;
		ata_free_xfer(&t.ch, a);
		return 0;
	});
	ata_kill_pending(&t.ch.ch_drive[0]);
	ASSERT_EQ(t.killed.size(), 1u);
	EXPECT_EQ(t.killed[0], std::make_pair(c, KILL_GONE));
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "atdrn");
	EXPECT_EQ(t.queued(), (std::vector<ata_xfer *>{b, d}));
	// The kill callback just records the transfer, so the test has to give it back.
	pool_put(&ata_xfer_pool, c);
}

TEST_F(Queue, IdleWaitsForTheActiveTransfer)
{
	Q t;
	ata_xfer *a = t.xfer(0);
	ata_exec_xfer(&t.ch, a);
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(chan, &t.q.queue_flags);
		// The queue is frozen before the wait begins, so the atastart inside complete() starts
		// nothing and wakes the waiter instead.
		t.complete();
		return 0;
	});
	ata_exec_xfer(&t.ch, t.xfer(1));
	ata_queue_idle(&t.q);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "qidl");
	EXPECT_EQ(t.q.queue_freeze, 1);
	EXPECT_EQ(t.q.active_xfer, nullptr);	/* the second stays queued while frozen */
	EXPECT_EQ(t.queued().size(), 1u);
	t.q.queue_freeze = 0;
	atastart(&t.ch);
}

TEST_F(Queue, ControllerReferences)
{
	Q t;
	t.atac.atac_atapi_adapter._generic.adapt_enable = Q::enable;
	t.enable_error = 6;
	EXPECT_EQ(ata_addref(&t.ch), 6);
	EXPECT_EQ(t.atac.atac_atapi_adapter._generic.adapt_refcnt, 0);
	t.enable_error = 0;
	EXPECT_EQ(ata_addref(&t.ch), 0);
	EXPECT_EQ(ata_addref(&t.ch), 0);
	ata_delref(&t.ch);
	// The operation is called when the count leaves zero: once for the failed attempt, which
	// leaves the count at 0, and once for the one that worked. The second reference adds no call.
	EXPECT_EQ(t.enables, (std::vector<int>{1, 1}));
	ata_delref(&t.ch);
	EXPECT_EQ(t.enables, (std::vector<int>{1, 1, 0}));
	EXPECT_EQ(t.atac.atac_atapi_adapter._generic.adapt_refcnt, 0);
}

TEST_F(Queue, SataSpeedNames)
{
	EXPECT_STREQ(sata_speed(0x000), "no negotiated speed");
	// The speed is the second hex digit from the right: 0x113 gives 1 and 0x123 gives 2. The
	// digits around it do not matter, and values without a name are printed in decimal, so 0x0f0
	// gives 15.
	EXPECT_STREQ(sata_speed(0x113), "1.5Gb/s");
	EXPECT_STREQ(sata_speed(0x123), "3.0GB/s");
	EXPECT_STREQ(sata_speed(0x033), "<unknown 3>");
	EXPECT_STREQ(sata_speed(0x0f0), "<unknown 15>");
}

} // namespace
