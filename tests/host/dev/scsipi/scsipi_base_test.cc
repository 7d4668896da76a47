// The mid layer's peripheral table, allocation, freezing, execution, completion and
// recovery, driven through the scripted adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/scsipi/scsipi_fixture.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/pool.h"
#include "kern/systm.h"
#include "machine/host.h"

using namespace vx;
using scsifake::Adapter;
using scsifake::Reply;

namespace {

// Each record copies g_in_thread when the call is made, so flipping the flag later leaves earlier
// records as they were.
struct DoneCall {
	scsipi_xfer *xs;
	int error;
	bool in_thread;
};
std::vector<DoneCall> g_done;
// Nothing sets this by itself: a test raises it just before it runs the completion thread's pass,
// so it marks a phase of the test, not a real thread.
bool g_in_thread;

void
record_done(scsipi_xfer *xs, int error)
{
	g_done.push_back({xs, error, g_in_thread});
}

// Only peripherals added with this switch report to g_done; for the others the vector stays empty.
const scsipi_periphsw done_switch = {nullptr, nullptr, nullptr, record_done};

const uint8_t TUR[6] = {0x00, 0, 0, 0, 0, 0};

class ScsipiBase : public ::testing::Test {
protected:
	// The fake kernel and the two globals above outlive a single test, so both are put back to a
	// known state before each one.
	void SetUp() override
	{
		scsifake::reset();
		g_done.clear();
		g_in_thread = false;
	}
	// The sleep scripts are lambdas that capture a test's locals by reference. They must be
	// dropped at the end of the test, or a later sleep would call into a dead stack frame.
	void TearDown() override { vxhost::set_sleep_script(nullptr); }
	// Taking the output also empties it, so successive exact comparisons in one test each see only
	// what was printed since the last call.
	std::string console() { return scsifake::take_console(); }
};

// Synchronous by default: with no buf and no XS_CTL_ASYNC the return value is the final result of
// the command, after any retries.
int
run_tur(scsipi_periph *p, int retries = 0, uint32_t flags = 0)
{
	return scsipi_command(p, TUR, 6, nullptr, 0, retries, 1000, nullptr, flags);
}

TEST_F(ScsipiBase, PeripheralBuckets)
{
	// The expected bucket is 5 plus every byte of the target and the lun, modulo 16. Target 11,
	// lun 0 gives 16, so bucket 0; target 256 has bytes 1 and 0, so 6; all ones gives 5 + 8 * 255
	// = 2045, so 13. The 0x1234 row is written unreduced (91, so 11), which is why the check below
	// applies the modulo.
	struct {
		uint64_t target, lun;
		unsigned int bucket;
	} rows[] = {
		{0, 0, 5}, {11, 0, 0}, {3, 4, 12}, {256, 0, 6}, {0x1234, 0x10, 5 + 0x12 + 0x34 + 0x10},
		{~0ull, 0, (5 + 8 * 255) % 16},
	};
	for (const auto &r : rows)
		EXPECT_EQ(scsipi_chan_periph_hash(r.target, r.lun), r.bucket % 16)
		    << r.target << "/" << r.lun;

	// Sixteen targets of eight luns: 16 and 8, used below, are the first numbers past each range.
	Adapter a(&scsi_bustype, 16, 8);
	scsipi_periph *p = a.add_periph(11, 0);
	EXPECT_EQ(list_first(&a.chan.chan_periphtab[0]), p);
	EXPECT_EQ(scsipi_lookup_periph(&a.chan, 11, 0), p);
	EXPECT_EQ(scsipi_lookup_periph(&a.chan, 11, 1), nullptr);
	/* Out of range: answered without looking. */
	EXPECT_EQ(scsipi_lookup_periph(&a.chan, 16, 0), nullptr);
	EXPECT_EQ(scsipi_lookup_periph(&a.chan, 11, 8), nullptr);
	scsipi_remove_periph(&a.chan, p);
	EXPECT_EQ(scsipi_lookup_periph(&a.chan, 11, 0), nullptr);
}

TEST_F(ScsipiBase, ChannelInitMakesPoolOnceAndAsksForThread)
{
	Adapter a;
	EXPECT_TRUE(scsipi_xfer_pool_ready);
	EXPECT_STREQ(scsipi_xfer_pool.pr_wchan, "scxspl");
	ASSERT_EQ(scsifake::thread_requests().size(), 1u);
	// Creation of the thread is deferred: the channel only registers a function and its argument.
	// Calling them by hand plays the part of the kernel when it becomes able to create threads.
	scsifake::thread_requests()[0].fn(scsifake::thread_requests()[0].arg);
	EXPECT_EQ(scsifake::thread_names(), std::vector<std::string>{"scsibus0"});
	EXPECT_NE(a.chan.chan_thread, nullptr);

	scsifake::kthread_create1_error = 35;
	EXPECT_THROW(scsipi_create_completion_thread(&a.chan), vxhost::Panic);
	EXPECT_EQ(console(), "fakeadapt0: unable to create completion thread for channel 0\n");
}

TEST_F(ScsipiBase, FreezeCounts)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	scsipi_periph_freeze(p, 2);
	scsipi_periph_thaw(p, 2);
	EXPECT_EQ(p->periph_qfreeze, 0);
	scsipi_periph_freeze(p, 1);
	try {
		// 1 - 2 would leave -1. Freezes and thaws of a peripheral must balance exactly, so this is
		// a panic and not a clamp.
		scsipi_periph_thaw(p, 2);
		FAIL() << "thaw below 0 must panic";
	} catch (const vxhost::Panic &e) {
		EXPECT_NE(std::string(e.what()).find("periph freeze count < 0"), std::string::npos);
	}
	EXPECT_EQ(console(), "probe(fakeadapt0:0:0:0): periph freeze count < 0\n");

	/* A channel thawed below 0 stays at 0 and runs its queue. */
	scsipi_periph *q = a.add_periph(1, 0);
	// A second peripheral is used because the unbalanced thaw has left the first one's freeze
	// count unfit for sending.
	scsipi_xfer *xs = scsipi_get_xs(q, XS_CTL_NOSLEEP);
	ASSERT_NE(xs, nullptr);
	// The command bytes go into the transfer's own store, so xs_cmd stays valid for as long as the
	// transfer does.
	std::memcpy(xs->xs_cmdstore, TUR, 6);
	xs->xs_cmd = xs->xs_cmdstore;
	xs->xs_cmdlen = 6;
	a.chan.chan_qfreeze = 1;
	ASSERT_EQ(scsipi_enqueue(xs), 0);
	// 1 - 3 is below 0 as well, but a channel clamps the count where a peripheral panics.
	scsipi_channel_thaw(&a.chan, 3);
	EXPECT_EQ(a.chan.chan_qfreeze, 0);
	ASSERT_EQ(a.seen.size(), 1u);
	EXPECT_NE(xs->xs_status & XS_STS_DONE, 0u);
	// A transfer built by hand is still owned by the test once it is done, and has to be released
	// here.
	scsipi_put_xs(xs);
}

TEST_F(ScsipiBase, AllocationRules)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	p->periph_openings = 1;

	scsipi_xfer *x1 = scsipi_get_xs(p, XS_CTL_NOSLEEP);
	ASSERT_NE(x1, nullptr);
	EXPECT_EQ(p->periph_active, 1);
	EXPECT_EQ(scsipi_get_xs(p, XS_CTL_NOSLEEP), nullptr) << "no opening left";

	/* One recovery transfer at a time; urgent ones do not count as active. */
	scsipi_xfer *u1 = scsipi_get_xs(p, XS_CTL_NOSLEEP | XS_CTL_URGENT);
	ASSERT_NE(u1, nullptr);
	// The urgent transfer was granted although the single opening is taken by x1. This flag, not
	// the opening count, is what limits urgent transfers, and releasing the transfer clears it.
	EXPECT_NE(p->periph_flags & PERIPH_RECOVERY_ACTIVE, 0u);
	EXPECT_EQ(scsipi_get_xs(p, XS_CTL_NOSLEEP | XS_CTL_URGENT), nullptr);
	scsipi_put_xs(u1);
	EXPECT_EQ(p->periph_flags & PERIPH_RECOVERY_ACTIVE, 0u);

	/* While a CHECK CONDITION waits for its sense, only REQUEST SENSE is allocated. */
	p->periph_flags |= PERIPH_SENSE;
	EXPECT_EQ(scsipi_get_xs(p, XS_CTL_NOSLEEP | XS_CTL_URGENT), nullptr);
	scsipi_xfer *rs = scsipi_get_xs(p, XS_CTL_NOSLEEP | XS_CTL_URGENT | XS_CTL_REQSENSE);
	ASSERT_NE(rs, nullptr);
	EXPECT_EQ(p->periph_flags & PERIPH_RECOVERY_ACTIVE, 0u);
	scsipi_put_xs(rs);
	p->periph_flags &= ~PERIPH_SENSE;

	/* A sleeping request waits on the peripheral ("getxs") and is woken by a release. */
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_EQ(chan, p);
		EXPECT_STREQ(wmesg, "getxs");
		// The script runs in place of the sleep. Releasing x1 here frees the only opening, so the
		// waiting allocation can succeed when the sleep returns.
		scsipi_put_xs(x1);
		return 0;
	});
	scsipi_xfer *x2 = scsipi_get_xs(p, 0);
	ASSERT_NE(x2, nullptr);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(p->periph_flags & PERIPH_WAITING, 0u);
	scsipi_put_xs(x2);
	EXPECT_EQ(p->periph_active, 0);

	EXPECT_THROW(scsipi_get_xs(p, XS_CTL_URGENT | XS_CTL_ASYNC), vxhost::Panic);
	EXPECT_EQ(console(), "probe(fakeadapt0:0:0:0): URGENT and ASYNC\n");

	/* A recovery flag with nothing active on release is fatal. */
	scsipi_xfer *x3 = scsipi_get_xs(p, XS_CTL_NOSLEEP);
	// The count is forced to 0 while x3 is still held, to build the inconsistent state that the
	// release has to detect.
	p->periph_active = 0;
	p->periph_flags |= PERIPH_RECOVERY_ACTIVE;
	EXPECT_THROW(scsipi_put_xs(x3), vxhost::Panic);
	EXPECT_EQ(console(), "probe(fakeadapt0:0:0:0): recovery without a command to recovery for\n");
}

TEST_F(ScsipiBase, PolledCommandOnBusyQueue)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	scsipi_periph *q = a.add_periph(1, 0);
	scsipi_xfer *queued = scsipi_get_xs(q, XS_CTL_NOSLEEP);
	// The freeze pins the other peripheral's transfer to the queue. A polled command cannot wait
	// behind it, so it fails with EAGAIN, gives its opening back and never reaches the adapter.
	a.chan.chan_qfreeze = 1;
	ASSERT_EQ(scsipi_enqueue(queued), 0);

	EXPECT_EQ(run_tur(p, 0, XS_CTL_POLL), EAGAIN);
	EXPECT_EQ(console(), "probe(fakeadapt0:0:0:0): should have flushed queue?\n");
	EXPECT_EQ(p->periph_active, 0);
	EXPECT_TRUE(a.seen.empty());
	// The transfer was never sent, so it is still linked; releasing it first would leave the
	// channel queue pointing at a freed transfer.
	tailq_remove(&a.chan.chan_queue, queued, &scsipi_xfer::xs_chan_link);
	scsipi_put_xs(queued);
}

TEST_F(ScsipiBase, QueueFullLowersOpenings)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(2, 0);
	p->periph_openings = 4;
	a.reply(0x00, Reply{XS_BUSY, SCSI_QUEUE_FULL});
	EXPECT_EQ(run_tur(p), 0) << "QUEUE FULL is retried without using a retry";
	// The message reports 0 but the field stops at 1: with no openings at all, no ordinary
	// transfer could be allocated for this peripheral again.
	EXPECT_EQ(p->periph_openings, 1);
	EXPECT_EQ(a.seen.size(), 2u);
	EXPECT_EQ(console(), "probe(fakeadapt0:0:2:0): QUEUE FULL resulted in 0 openings\n");
	EXPECT_EQ(p->periph_qfreeze, 0);
}

TEST_F(ScsipiBase, BusyRetriedOneSecondApartWithoutThread)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	// Five replies cover the first send and four retries. The fifth finds no retry left and ends
	// the command with EBUSY, so there are only four delays, each of 1000000 microseconds.
	for (int i = 0; i < 5; i++)
		a.reply(0x00, Reply{XS_BUSY, 0x08});
	EXPECT_EQ(run_tur(p, 4), EBUSY);
	EXPECT_EQ(a.seen.size(), 5u);
	EXPECT_EQ(scsifake::delays(), std::vector<unsigned int>(4, 1000000));
	EXPECT_EQ(p->periph_qfreeze, 0);
}

TEST_F(ScsipiBase, BusyRetriedByTimedThawWithThread)
{
	Adapter a;
	a.start_thread();
	scsipi_periph *p = a.add_periph(0, 0);
	for (int i = 0; i < 5; i++)
		a.reply(0x00, Reply{XS_BUSY, 0x08});
	int thaws = 0;
	// The script stands in for both the clock and the completion thread: firing the callout lifts
	// the freeze, then a pass of the thread lets the command go on. The fifth BUSY is final, so
	// neither a fifth thaw nor a fifth callout is expected.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "xscmd");
		EXPECT_EQ(p->periph_qfreeze, 1) << "held back until the second is over";
		EXPECT_TRUE(scsifake::fire(&p->periph_callout));
		thaws++;
		a.run_thread();
		return 0;
	});
	EXPECT_EQ(run_tur(p, 4), EBUSY);
	EXPECT_EQ(thaws, 4);
	EXPECT_EQ(a.seen.size(), 5u);
	EXPECT_TRUE(scsifake::delays().empty());
	ASSERT_EQ(scsifake::callout_history().size(), 4u);
	for (const auto &c : scsifake::callout_history())
		EXPECT_EQ(c.ticks, hz);
	EXPECT_EQ(p->periph_qfreeze, 0);
}

TEST_F(ScsipiBase, TimeoutsAndResets)
{
	// Where the error is retried, sends is retries + 1: a timeout with 2 retries is sent 3 times.
	// A peripheral no longer in the table gets one send whatever its retries, and so do a driver
	// failure and an unknown code such as 42.
	struct {
		uint32_t error;
		int retries;
		bool in_table;
		int expect;
		size_t sends;
	} rows[] = {
		{XS_TIMEOUT, 2, true, EIO, 3},
		{XS_SELTIMEOUT, 1, true, EIO, 2},
		{XS_TIMEOUT, 2, false, EIO, 1},
		{XS_RESET, 1, true, EIO, 2},
		{XS_DRIVER_STUFFUP, 3, true, EIO, 1},
		{XS_RESOURCE_SHORTAGE, 0, true, EBUSY, 1},
		{42, 3, true, EIO, 1},
	};
	for (const auto &r : rows) {
		Adapter a;
		scsipi_periph *p = a.add_periph(0, 0);
		if (!r.in_table)
			scsipi_remove_periph(&a.chan, p);
		// The model gives the same answer to each send, so a row ends only when the mid layer
		// gives up.
		a.model = [&](scsipi_xfer *) { return Reply{r.error}; };
		EXPECT_EQ(run_tur(p, r.retries), r.expect) << r.error;
		EXPECT_EQ(a.seen.size(), r.sends) << r.error;
		EXPECT_EQ(p->periph_qfreeze, 0);
	}
	std::string out = console();
	EXPECT_NE(out.find("probe(fakeadapt0:0:0:0): generic HBA error\n"), std::string::npos);
	EXPECT_NE(out.find("probe(fakeadapt0:0:0:0): adapter resource shortage\n"), std::string::npos);
	EXPECT_NE(out.find("probe(fakeadapt0:0:0:0): invalid return code from adapter: 42\n"), std::string::npos);

	/* A requeue asked by the adapter costs no retry. */
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	a.reply(0x00, Reply{XS_REQUEUE});
	a.reply(0x00, Reply{XS_REQUEUE});
	// With 0 retries allowed there are still three sends: two requeues, then a third that meets no
	// scripted reply and succeeds.
	EXPECT_EQ(run_tur(p, 0), 0);
	EXPECT_EQ(a.seen.size(), 3u);
}

TEST_F(ScsipiBase, AsyncWithoutThreadRunsSynchronously)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0, &done_switch);
	buf bp{};
	// There is no thread to finish the command later, so the async flag is dropped before the
	// adapter sees it, and the done routine has already run when the call returns.
	EXPECT_EQ(scsipi_command(p, TUR, 6, nullptr, 0, 0, 1000, &bp, XS_CTL_ASYNC), 0);
	ASSERT_EQ(g_done.size(), 1u);
	EXPECT_EQ(g_done[0].error, 0);
	EXPECT_EQ(p->periph_active, 0) << "freed before the return";
	EXPECT_TRUE(tailq_empty(&p->periph_xferq));
	EXPECT_EQ(a.seen[0].control & XS_CTL_ASYNC, 0u);
}

TEST_F(ScsipiBase, AsyncCompletionPlaces)
{
	Adapter a;
	a.start_thread();
	scsipi_periph *p = a.add_periph(0, 0, &done_switch);
	// Two openings let both transfers be allocated and queued; it is the lack of tags that keeps
	// the second from the adapter.
	p->periph_openings = 2;
	buf b1{}, b2{};
	a.model = [](scsipi_xfer *) {
		Reply r;
		r.hold = true;
		return r;
	};
	// For a real async command 0 means only that it was accepted. The result arrives through the
	// done routine, as the EIO of the second one shows.
	EXPECT_EQ(scsipi_command(p, TUR, 6, nullptr, 0, 0, 1000, &b1, XS_CTL_ASYNC), 0);
	EXPECT_EQ(scsipi_command(p, TUR, 6, nullptr, 0, 0, 1000, &b2, XS_CTL_ASYNC), 0);
	ASSERT_EQ(a.held.size(), 1u) << "untagged: one command at a time";
	scsipi_xfer *ok = a.held[0];

	/* Success: completed in the adapter's context, at once; the next one goes out. */
	a.finish(ok, Reply{});
	ASSERT_EQ(g_done.size(), 1u);
	EXPECT_EQ(g_done[0].error, 0);
	EXPECT_EQ(p->periph_active, 1);
	ASSERT_EQ(a.held.size(), 1u);
	scsipi_xfer *bad = a.held[0];

	/* Failure: left for the completion thread. */
	a.finish(bad, Reply{XS_DRIVER_STUFFUP});
	EXPECT_EQ(g_done.size(), 1u);
	EXPECT_EQ(tailq_first(&a.chan.chan_complete), bad);
	// The failed command keeps its peripheral frozen until the thread has dealt with the error, so
	// nothing new is sent to it in between.
	EXPECT_EQ(p->periph_qfreeze, 1);
	g_in_thread = true;
	EXPECT_EQ(a.run_thread(), 1);
	ASSERT_EQ(g_done.size(), 2u);
	EXPECT_EQ(g_done[1].error, EIO);
	EXPECT_TRUE(g_done[1].in_thread);
	EXPECT_EQ(p->periph_qfreeze, 0);
	EXPECT_EQ(p->periph_active, 0);
}

TEST_F(ScsipiBase, TagsLowestFreeAndTypes)
{
	Adapter a;
	a.start_thread();
	scsipi_periph *p = a.add_periph(0, 0, &done_switch);
	p->periph_openings = 4;
	// The mode is written straight into the peripheral and marked valid, so the commands below go
	// out tagged and several can be outstanding at once.
	p->periph_cap = PERIPH_CAP_TQING;
	p->periph_mode = PERIPH_CAP_TQING;
	p->periph_flags |= PERIPH_MODE_VALID;
	a.model = [](scsipi_xfer *) {
		Reply r;
		r.hold = true;
		return r;
	};
	buf b[3] = {};
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(scsipi_command(p, TUR, 6, nullptr, 0, 0, 1000, &b[i], XS_CTL_ASYNC), 0);
	ASSERT_EQ(a.seen.size(), 2u);
	EXPECT_EQ(a.seen[0].tag_id, 0);
	EXPECT_EQ(a.seen[1].tag_id, 1);
	// No tag type was asked for, and ordered is the default.
	EXPECT_EQ(a.seen[0].tag_type, MSG_ORDERED_Q_TAG);
	a.finish(a.held[0], Reply{});
	ASSERT_EQ(scsipi_command(p, TUR, 6, nullptr, 0, 0, 1000, &b[2], XS_CTL_ASYNC), 0);
	EXPECT_EQ(a.seen[2].tag_id, 0) << "a freed tag is reused before higher ones";

	/* Urgent (recovery while a command is outstanding): head of queue. */
	a.model = [](scsipi_xfer *xs) {
		Reply r;
		// Only ordinary commands are held. The urgent one must be answered at once because run_tur
		// waits for it, while tags 0 and 1 stay in use, which is why it gets tag 2.
		r.hold = (xs->xs_control & XS_CTL_URGENT) == 0;
		return r;
	};
	EXPECT_EQ(run_tur(p, 0, XS_CTL_URGENT), 0);
	EXPECT_EQ(a.seen.back().tag_type, MSG_HEAD_OF_Q_TAG);
	EXPECT_EQ(a.seen.back().tag_id, 2);
	// Finishing a transfer takes it off the held list, so index 0 names a different transfer in
	// each of the two calls.
	a.finish(a.held[0], Reply{});
	a.finish(a.held[0], Reply{});
	a.model = nullptr;
	/* A simple tag asked for stays simple. */
	EXPECT_EQ(run_tur(p, 0, XS_CTL_SIMPLE_TAG), 0);
	EXPECT_EQ(a.seen.back().tag_type, MSG_SIMPLE_Q_TAG);

	/* REQUEST SENSE is sent untagged after a tagged CHECK CONDITION. */
	a.reply(0x00, Reply{XS_BUSY, SCSI_CHECK});
	a.reply(0x03, Reply{XS_NOERROR, 0, scsifake::sense(SKEY_NOT_READY, 0x3a)});
	EXPECT_EQ(run_tur(p, 0, XS_CTL_SILENT_NODEV), ENODEV);
	ASSERT_GE(a.seen.size(), 2u);
	const auto &rs = a.seen.back();
	// Byte 4 of the command is the allocation length: 32 bytes of sense are asked for.
	EXPECT_EQ(rs.cdb, (std::vector<uint8_t>{0x03, 0, 0, 0, 32, 0}));
	EXPECT_EQ(rs.tag_type, 0);
	EXPECT_NE(rs.control & XS_CTL_REQSENSE, 0u);
	EXPECT_EQ(rs.timeout, 1000);
	EXPECT_EQ(a.seen[a.seen.size() - 2].tag_type, MSG_ORDERED_Q_TAG);
	EXPECT_EQ(p->periph_qfreeze, 0);
	EXPECT_EQ(p->periph_flags & PERIPH_SENSE, 0u);
	EXPECT_EQ(console(), "");

	/* Two tag bits at once are fatal. */
	EXPECT_THROW(run_tur(p, 0, XS_CTL_SIMPLE_TAG | XS_CTL_HEAD_TAG), vxhost::Panic);
	// The mask shows both offending bits, 0x00080000 and 0x00020000.
	EXPECT_EQ(console(), "probe(fakeadapt0:0:0:0): invalid tag mask 0x000a0000\n");
}

TEST_F(ScsipiBase, RequeueOrder)
{
	Adapter a;
	scsipi_periph *p1 = a.add_periph(0, 0), *p2 = a.add_periph(1, 0), *p3 = a.add_periph(2, 0);
	p1->periph_openings = p2->periph_openings = p3->periph_openings = 4;
	a.chan.chan_qfreeze = 1;
	// The requeue count has to be set before the enqueue, since the place in the queue is chosen
	// there.
	auto get = [&](scsipi_periph *p, int rq) {
		scsipi_xfer *xs = scsipi_get_xs(p, XS_CTL_NOSLEEP);
		xs->xs_requeue_count = rq;
		EXPECT_EQ(scsipi_enqueue(xs), 0);
		return xs;
	};
	scsipi_xfer *A = get(p1, 1), *B = get(p2, 0), *C = get(p1, 0);
	scsipi_xfer *X = get(p1, 2);	/* behind A, the first of p1 with a lower count */
	scsipi_xfer *Y = get(p3, 1);	/* none of p3 queued: the tail */
	scsipi_xfer *Z = get(p2, 1);	/* behind B */
	std::vector<scsipi_xfer *> order;
	for (scsipi_xfer *xs = tailq_first(&a.chan.chan_queue); xs; xs = tailq_next(xs, &scsipi_xfer::xs_chan_link))
		order.push_back(xs);
	// A, B and C queue in the order they came. X (2) goes behind A (1), giving A X B C; Y finds
	// nothing of p3 and goes last; Z (1) goes behind B (0), giving A X B Z C Y. Peripherals are
	// never compared with each other, only transfers of the same one.
	EXPECT_EQ(order, (std::vector<scsipi_xfer *>{A, X, B, Z, C, Y}));
	for (auto *xs : order) {
		tailq_remove(&a.chan.chan_queue, xs, &scsipi_xfer::xs_chan_link);
		scsipi_put_xs(xs);
	}
}

TEST_F(ScsipiBase, SenseForASenseIsRefused)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	a.reply(0x00, Reply{XS_BUSY, SCSI_CHECK});
	Reply bad{XS_BUSY, SCSI_CHECK};
	bad.data = scsifake::sense(SKEY_HARDWARE_ERROR, 0x44);
	// 32 bytes were asked for and 14 not transferred, hence the 18 bytes in the expected message.
	bad.resid = 14;
	a.reply(0x03, bad);
	// Without usable sense the original command cannot be judged by its sense key, so it ends as a
	// generic adapter error, EIO.
	EXPECT_EQ(run_tur(p), EIO);
	std::string out = console();
	EXPECT_NE(out.find("probe(fakeadapt0:0:0:0): request sense for a request sense ?\n"
	    "we read 18 bytes of sense anyway:\n    SENSE KEY:  Hardware Error\n"), std::string::npos) << out;
	EXPECT_NE(out.find("probe(fakeadapt0:0:0:0): request sense failed with error 22\n"), std::string::npos);
	EXPECT_NE(out.find("probe(fakeadapt0:0:0:0): generic HBA error\n"), std::string::npos);
	EXPECT_EQ(p->periph_qfreeze, 0);
	EXPECT_EQ(p->periph_flags & (PERIPH_SENSE | PERIPH_RECOVERY_ACTIVE), 0u);
}

TEST_F(ScsipiBase, BusResetCatchesQueuedRequestSense)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	a.model = [&](scsipi_xfer *xs) {
		// The send is already recorded when the model runs, so a size of 1 picks out the first
		// send and lets the retry succeed.
		if (xs->xs_cmd[0] == 0x00 && a.seen.size() == 1) {
			/* The adapter freezes its channel as it reports the failure. */
			a.chan.chan_qfreeze = 1;
			return Reply{XS_BUSY, SCSI_CHECK};
		}
		return Reply{};
	};
	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		// A second sleep would mean the reset did not wake the waiter. Throwing ends the test
		// instead of letting it sleep forever.
		if (++sleeps > 1)
			throw vxhost::Panic("REQUEST SENSE waiter never woken");
		EXPECT_STREQ(wmesg, "xscmd");
		scsipi_xfer *rs = tailq_first(&a.chan.chan_queue);
		EXPECT_NE(rs, nullptr);
		EXPECT_NE(rs->xs_control & XS_CTL_REQSENSE, 0u);
		scsipi_async_event(&a.chan, ASYNC_EVENT_RESET, nullptr);
		EXPECT_TRUE(tailq_empty(&a.chan.chan_queue));
		// The command that caused the CHECK CONDITION is marked as reset too; that is what sends
		// it down the retry path.
		EXPECT_EQ(p->periph_xscheck->xs_error, XS_RESET);
		// The channel was frozen by the model, so it must be released here or the retry would stay
		// on the queue.
		a.chan.chan_qfreeze = 0;
		return 0;
	});
	EXPECT_EQ(run_tur(p, 1), 0) << "the failed command is retried after the reset";
	EXPECT_EQ(sleeps, 1);
	// Both sends are the test command and its retry; the REQUEST SENSE was flushed before it could
	// go out.
	EXPECT_EQ(a.seen.size(), 2u);
	EXPECT_EQ(p->periph_qfreeze, 0);
	EXPECT_EQ(p->periph_active, 0);
	EXPECT_EQ(p->periph_flags & (PERIPH_SENSE | PERIPH_RECOVERY_ACTIVE), 0u);
}

TEST_F(ScsipiBase, GrowResourcesAndThreadRequests)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	a.chan.chan_flags |= SCSIPI_CHAN_CANGROW;
	a.adapt.adapt_openings = 0;
	a.grow_by = 1;
	/* Without a thread the queue runner asks the adapter itself and goes on. */
	EXPECT_EQ(run_tur(p), 0);
	EXPECT_EQ(a.grow_requests, 1);

	/* With a thread it freezes the channel and leaves the request to the thread. */
	a.start_thread();
	a.adapt.adapt_openings = 0;
	scsipi_xfer *xs = scsipi_get_xs(p, XS_CTL_NOSLEEP);
	std::memcpy(xs->xs_cmdstore, TUR, 6);
	xs->xs_cmd = xs->xs_cmdstore;
	xs->xs_cmdlen = 6;
	ASSERT_EQ(scsipi_enqueue(xs), 0);
	// Enqueuing only links the transfer, so the queue has to be run by hand for the shortage of
	// openings to be noticed.
	scsipi_run_queue(&a.chan);
	EXPECT_EQ(a.chan.chan_qfreeze, 1);
	EXPECT_NE(a.chan.chan_tflags & SCSIPI_CHANT_GROWRES, 0u);
	EXPECT_EQ(a.grow_requests, 1);
	a.run_thread();
	EXPECT_EQ(a.grow_requests, 2);
	EXPECT_EQ(a.chan.chan_qfreeze, 0);
	EXPECT_NE(xs->xs_status & XS_STS_DONE, 0u);
	scsipi_put_xs(xs);

	/* Callbacks: refused before the thread runs and while one is pending. */
	a.chan.chan_flags &= ~SCSIPI_CHAN_TACTIVE;
	// The counter is static because the callback must convert to a plain function pointer, which a
	// lambda with captures cannot do.
	static int calls;
	auto cb = [](scsipi_channel *c, void *) {
		calls++;
		// An accepted callback request freezes the channel by one, and the callback itself has to
		// undo that.
		scsipi_channel_thaw(c, 1);
	};
	EXPECT_EQ(scsipi_thread_call_callback(&a.chan, cb, nullptr), ESRCH);
	a.chan.chan_flags |= SCSIPI_CHAN_TACTIVE;
	EXPECT_EQ(scsipi_thread_call_callback(&a.chan, cb, nullptr), 0);
	EXPECT_EQ(a.chan.chan_qfreeze, 1);
	EXPECT_EQ(scsipi_thread_call_callback(&a.chan, cb, nullptr), EBUSY);
	a.run_thread();
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(a.chan.chan_qfreeze, 0);

	a.chan.chan_tflags |= SCSIPI_CHANT_SHUTDOWN;
	EXPECT_EQ(scsipi_completion_thread_pass(&a.chan), SCSIPI_PASS_SHUTDOWN);
}

TEST_F(ScsipiBase, MaxOpeningsEvent)
{
	Adapter a;
	scsipi_periph *l0 = a.add_periph(3, 0), *l1 = a.add_periph(3, 1);
	l0->periph_openings = l1->periph_openings = 4;
	l1->periph_flags |= PERIPH_GROW_OPENINGS;
	// Target 3, any lun (-1), at most 8 openings.
	scsipi_max_openings mo = {3, -1, 8};
	scsipi_async_event(&a.chan, ASYNC_EVENT_MAX_OPENINGS, &mo);
	EXPECT_EQ(l0->periph_openings, 4) << "raised only where growing is allowed";
	EXPECT_EQ(l1->periph_openings, 8);
	// Now lun 0 alone, with a limit of 2. Lowering needs no PERIPH_GROW_OPENINGS, so l0 drops from
	// 4 to 2 while l1 is not addressed and keeps 8.
	mo = {3, 0, 2};
	scsipi_async_event(&a.chan, ASYNC_EVENT_MAX_OPENINGS, &mo);
	EXPECT_EQ(l0->periph_openings, 2);
	EXPECT_EQ(l1->periph_openings, 8);
}

} // namespace
