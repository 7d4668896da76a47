// Entropy sources, the sample queue and the random device: blocking of minor 0 until
// entropy arrives, the request table with its privilege rules, and the length and
// credit bounds of the add-data request.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "machine/standin_rnd_dev.h"
#include "rnd_dev_fakes.h"

#include "dev/rnd.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"

using namespace vx;

extern int vxtest_malloc_live;

/* The time of day exactly as set, so that events can share a time stamp. */
namespace vx {
void microtime(struct timeval *tv)
{
	*tv = vx::time;
}
}

namespace {


vx::dev_t dev_random() { return makedev(RND_MAJOR, 0); }
vx::dev_t dev_urandom() { return makedev(RND_MAJOR, 1); }

/* A kernel-space request over one buffer. */
struct Request {
	std::vector<uint8_t> bytes;
	iovec iov;
	uio u;
	Request(size_t n, uio_rw rw, uint8_t fill = 0) : bytes(n, fill)
	{
		iov = {bytes.data(), (uint32_t)n};
		u = {&iov, 1, 0, (uint32_t)n, UIO_SYSSPACE, rw, nullptr};
	}
	size_t done() const { return bytes.size() - u.uio_resid; }
};

class Rnd : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool once = (link_pool_init(), callout_startup(), true);
		(void)once;
		vxhost::reset();
		vxhost::rnd_dev_standin_reset();
		devfake::services_reset();
		vx::time = {1000, 0};
		curlwp = devfake::lwp_of(1);	/* attaching may sleep: process context */
		rnd_ready = 0;
		rnd_init();
	}
	void TearDown() override
	{
		for (rnd_source *rs : attached)
			rnd_detach_source(rs);
		rnd_samples_drain(nullptr);
		callout_stop(&rnd_callout);
	}
	rnd_source *attach(rnd_source *rs, const char *name, uint32_t type, uint32_t flags = 0)
	{
		rnd_attach_source(rs, name, type, flags);
		attached.push_back(rs);
		return rs;
	}
	/* One event at a given microsecond count of the time of day. */
	void event_at(rnd_source *rs, uint32_t us, uint32_t value = 0)
	{
		vx::time = {(vx::time_t)(us / 1000000), (vx::suseconds_t)(us % 1000000)};
		rnd_add_uint32(rs, value);
	}
	void credit(uint32_t bits)
	{
		rnd_add_data(nullptr, "entropy!", 8, bits);
	}
	std::vector<rnd_source *> attached;
	rnd_source a, b, c, s, net, quiet;	/* outlive the test body: TearDown detaches */
};

TEST_F(Rnd, AttachRecordsTheSourceNewestFirst)
{
	attach(&a, "wd0-with-a-long-name", RND_TYPE_DISK);
	attach(&b, "ex0", RND_TYPE_NET);
	EXPECT_EQ(&b, list_first(&rnd_sources));
	EXPECT_EQ(&a, list_next(&b, &rnd_source::list));
	EXPECT_STREQ("wd0-with-a-long", a.data.name);		/* 15 characters kept */
	EXPECT_EQ(0u, a.data.flags);
	EXPECT_NE(nullptr, a.data.state);
	/* Network sources neither estimate nor collect. */
	EXPECT_EQ(RND_FLAG_NO_ESTIMATE | RND_FLAG_NO_COLLECT, b.data.flags);
	/* Each attach mixed its time stamp with one bit. */
	EXPECT_EQ(2u, rndpool_get_entropy_count(&rnd_pool));
}

TEST_F(Rnd, EstimatorCreditsOnlyChangingDeltas)
{
	const struct { const char *what; std::vector<uint32_t> times; int credit; uint32_t last_delta; } cases[] = {
		/*
		 * The first event, measured against the attach stamp and zero deltas, always
		 * credits. Then: deltas 1000, 1000, 1000 have a zero second difference.
		 */
		{"regular", {2000, 3000, 4000, 5000}, 1, 1000},
		{"identical stamps", {2000, 2000, 2000}, 1, 0},
		/* Deltas 1000, 3000, 7000, 12000: every difference non-zero. */
		{"irregular", {2000, 5000, 12000, 24000}, 4, 12000},
		/* The clock going back counts its distance less one. */
		{"backwards", {500, 2000, 1000}, 3, 1001},
	};
	for (const auto &c : cases) {
		rnd_source s;
		vx::time = {0, 1000};
		rnd_attach_source(&s, "src", RND_TYPE_DISK, 0);
		for (uint32_t t : c.times)
			event_at(&s, t);
		EXPECT_EQ(c.credit, s.data.state->entropy) << c.what;
		EXPECT_EQ(c.last_delta, s.data.last_delta) << c.what;
		EXPECT_EQ((int)c.times.size(), s.data.state->cursor) << c.what;
		rnd_detach_source(&s);
	}
}

TEST_F(Rnd, NoCollectAndNoEstimateFlags)
{
	attach(&net, "ex0", RND_TYPE_NET);
	attach(&quiet, "wd1", RND_TYPE_DISK, RND_FLAG_NO_ESTIMATE);
	for (uint32_t i = 0; i < 200; i++) {
		event_at(&net, 10000 + i * i * 7);
		event_at(&quiet, 10001 + i * i * 7);
	}
	EXPECT_EQ(0, net.data.state->cursor);		/* never samples */
	EXPECT_EQ(0, quiet.data.state->entropy);	/* samples, credits nothing */
	rnd_samples_drain(nullptr);
	EXPECT_EQ(0u, quiet.data.total);
	EXPECT_EQ(0u, net.data.total);
	rnd_add_uint32(nullptr, 5);			/* a null source is ignored */
}

TEST_F(Rnd, FullBufferIsQueuedAndDrainedByOneCallout)
{
	attach(&s, "wd0", RND_TYPE_DISK);
	rnd_sample_buffer *first = s.data.state;
	uint32_t t = 5000;
	for (int i = 0; i < 2 * RND_SAMPLE_COUNT; i++) {
		t += 100 + (uint32_t)(i * i);
		event_at(&s, t, (uint32_t)i);
	}
	/* Two full buffers on the queue, newest first, one callout armed. */
	ASSERT_FALSE(simpleq_empty(&rnd_samples));
	rnd_sample_buffer *newest = simpleq_first(&rnd_samples);
	EXPECT_EQ(first, simpleq_next(newest, &rnd_sample_buffer::next));
	EXPECT_EQ(1, rnd_timeout_pending);
	EXPECT_TRUE(callout_pending(&rnd_callout));
	int queued_entropy = first->entropy + newest->entropy;
	EXPECT_GT(queued_entropy, 100);
	EXPECT_NE(nullptr, s.data.state);		/* a fresh buffer was taken */
	EXPECT_EQ(0, s.data.state->cursor);

	uint32_t before = rndpool_get_entropy_count(&rnd_pool);
	rnd_samples_drain(nullptr);
	EXPECT_EQ(0, rnd_timeout_pending);
	EXPECT_TRUE(simpleq_empty(&rnd_samples));
	EXPECT_EQ(before + (uint32_t)queued_entropy, rndpool_get_entropy_count(&rnd_pool));
	EXPECT_EQ((uint32_t)queued_entropy, s.data.total);
	/* Above 80 bits the drain woke readers. */
	EXPECT_EQ(1, rnd_initial_entropy_seen);
}

TEST_F(Rnd, QueuedSamplesOfADetachedSourceAreDiscarded)
{
	rnd_attach_source(&s, "wd0", RND_TYPE_DISK, 0);
	for (int i = 0; i < RND_SAMPLE_COUNT; i++)
		event_at(&s, 3000 + (uint32_t)(i * i * 13));
	ASSERT_FALSE(simpleq_empty(&rnd_samples));
	rnd_detach_source(&s);
	EXPECT_EQ(&rnd_nocollect_source, simpleq_first(&rnd_samples)->source);
	EXPECT_TRUE(list_empty(&rnd_sources));

	uint32_t pool_before[RND_POOLWORDS];
	std::memcpy(pool_before, rnd_pool.pool, sizeof(pool_before));
	uint32_t est = rndpool_get_entropy_count(&rnd_pool);
	rnd_samples_drain(nullptr);
	EXPECT_TRUE(simpleq_empty(&rnd_samples));
	EXPECT_EQ(0, std::memcmp(pool_before, rnd_pool.pool, sizeof(pool_before)));
	EXPECT_EQ(est, rndpool_get_entropy_count(&rnd_pool));
	EXPECT_EQ(0u, rnd_sample_pool.pr_nout);		/* every buffer went back */
}

TEST_F(Rnd, AddDataFeedsTheSourceAndTheEstimator)
{
	attach(&s, "kbd", RND_TYPE_UNKNOWN);
	rnd_add_data(&s, "abc", 3, 12);
	EXPECT_EQ(12u, s.data.total);
	EXPECT_EQ(1, s.data.state->cursor);
	EXPECT_EQ((uint32_t)'a', s.data.state->values[0]);

	/* Length 0: nothing is read from the buffer, so none need exist. */
	rnd_add_data(&s, nullptr, 0, 0);
	EXPECT_EQ(1, s.data.state->cursor);
}

TEST_F(Rnd, ExtractMixesATimeStampUntilEntropyIsSeen)
{
	uint8_t bf[4];
	uint32_t cursor = rnd_pool.cursor;
	EXPECT_EQ(4u, rnd_extract_data(bf, 4, RND_EXTRACT_ANY));
	EXPECT_EQ(1u, rnd_pool.stats.added);		/* the time stamp's bit */
	EXPECT_EQ(cursor + 1 + 5, rnd_pool.cursor);
	EXPECT_EQ(0u, rnd_extract_data(bf, 4, RND_EXTRACT_GOOD));

	credit(200);
	EXPECT_EQ(1, rnd_initial_entropy_seen);
	uint32_t added = rnd_pool.stats.added;
	EXPECT_EQ(4u, rnd_extract_data(bf, 4, RND_EXTRACT_GOOD));
	EXPECT_EQ(added, rnd_pool.stats.added);
}

TEST_F(Rnd, OpenAcceptsTheTwoMinors)
{
	EXPECT_EQ(0, rndopen(dev_random(), 0, 0, nullptr));
	EXPECT_EQ(0, rndopen(dev_urandom(), 0, 0, nullptr));
	EXPECT_EQ(ENXIO, rndopen(makedev(RND_MAJOR, 2), 0, 0, nullptr));
	rnd_ready = 0;
	EXPECT_EQ(ENXIO, rndopen(dev_urandom(), 0, 0, nullptr));
	rnd_ready = 1;
	EXPECT_EQ(&rndopen, rnd_cdevsw.d_open);
	EXPECT_EQ(&rndkqfilter, rnd_cdevsw.d_kqfilter);
}

TEST_F(Rnd, UrandomNeverBlocks)
{
	Request r(300, UIO_READ);
	EXPECT_EQ(0, rndread(dev_urandom(), &r.u, 0));	/* a sleep would throw */
	EXPECT_EQ(300u, r.done());
	EXPECT_TRUE(vxhost::sleeps().empty());
	EXPECT_EQ(0, vxtest_malloc_live);
}

TEST_F(Rnd, RandomBlocksUntilEntropyArrives)
{
	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int timo) {
		EXPECT_EQ(&rnd_selq, chan);
		EXPECT_EQ(0x110, pri);
		EXPECT_STREQ("rndread", wmesg);
		EXPECT_EQ(0, timo);
		EXPECT_EQ(RND_READWAITING, rnd_status);
		/* First a write with no credit (still waiting), then a driver's data. */
		if (++sleeps == 1) {
			Request w(64, UIO_WRITE, 7);
			EXPECT_EQ(0, rndwrite(dev_random(), &w.u, 0));
		} else {
			credit(400);
		}
		return 0;
	});
	Request r(20, UIO_READ);
	EXPECT_EQ(0, rndread(dev_random(), &r.u, 0));
	EXPECT_EQ(2, sleeps);
	EXPECT_EQ(20u, r.done());
	EXPECT_EQ(0, rnd_status);
	ASSERT_FALSE(vxhost::wakeups().empty());
	EXPECT_EQ(&rnd_selq, vxhost::wakeups().back());
	EXPECT_EQ(400u - 160u, rndpool_get_entropy_count(&rnd_pool));
	EXPECT_EQ(0, vxtest_malloc_live);
}

TEST_F(Rnd, RandomReadEndsShortWhenEntropyRunsOut)
{
	credit(100);
	Request r(128, UIO_READ);
	EXPECT_EQ(0, rndread(dev_random(), &r.u, 0));	/* 100 bits: one round, then dry */
	EXPECT_EQ(10u, r.done());
}

TEST_F(Rnd, RandomReadErrors)
{
	Request r(16, UIO_READ);
	EXPECT_EQ(EWOULDBLOCK, rndread(dev_random(), &r.u, IO_NDELAY));
	EXPECT_TRUE(vxhost::sleeps().empty());

	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	EXPECT_EQ(EINTR, rndread(dev_random(), &r.u, 0));
	EXPECT_EQ(0u, r.done());

	Request empty(0, UIO_READ);
	EXPECT_EQ(0, rndread(dev_random(), &empty.u, 0));
	EXPECT_EQ(ENXIO, rndread(makedev(RND_MAJOR, 3), &r.u, 0));
	EXPECT_EQ(0, vxtest_malloc_live);
}

TEST_F(Rnd, WriteMixesWithoutCredit)
{
	uint32_t before[RND_POOLWORDS];
	std::memcpy(before, rnd_pool.pool, sizeof(before));
	Request w(300, UIO_WRITE, 0x42);
	EXPECT_EQ(0, rndwrite(dev_urandom(), &w.u, 0));
	EXPECT_EQ(300u, w.done());
	EXPECT_NE(0, std::memcmp(before, rnd_pool.pool, sizeof(before)));
	EXPECT_EQ(0u, rndpool_get_entropy_count(&rnd_pool));
	EXPECT_EQ(75u, rnd_pool.cursor);		/* 300 bytes: 75 words */
}

TEST_F(Rnd, RequestsAndTheirPrivileges)
{
	const struct { u_long cmd; bool privileged; size_t size; } table[] = {
		{RNDGETENTCNT, false, 4},
		{RNDGETSRCNUM, true, 448},
		{RNDGETSRCNAME, true, 60},
		{RNDCTL, true, 28},
		{RNDADDDATA, true, 520},
		{RNDGETPOOLSTAT, true, 32},
		{0x8004667e, false, 4},
		{0x8004667d, false, 4},
	};
	attach(&s, "wd0", RND_TYPE_DISK);
	for (const auto &row : table) {
		EXPECT_EQ(row.size, (row.cmd >> 16) & 0x1fff) << std::hex << row.cmd;
		alignas(8) uint8_t data[520] = {};
		vxhost::set_superuser(false);
		int e = rndioctl(dev_random(), row.cmd, (caddr_t)data, 0, devfake::lwp_of(5));
		if (row.privileged)
			EXPECT_EQ(EPERM, e) << std::hex << row.cmd;
		else
			EXPECT_EQ(0, e) << std::hex << row.cmd;
		vxhost::set_superuser(true);
		std::memset(data, 0, sizeof(data));
		if (row.cmd == RNDGETSRCNAME)
			std::memcpy(data, "wd0", 4);	/* others take zeros */
		EXPECT_EQ(0, rndioctl(dev_random(), row.cmd, (caddr_t)data, 0, devfake::lwp_of(5)))
		    << std::hex << row.cmd;
	}
	uint8_t data[8] = {};
	EXPECT_EQ(EINVAL, rndioctl(dev_random(), 0x4004526b, (caddr_t)data, 0, nullptr));
	vxhost::set_superuser(false);
	EXPECT_EQ(EINVAL, rndioctl(dev_random(), 0x4004526b, (caddr_t)data, 0, nullptr));
}

TEST_F(Rnd, EntropyCountAndPoolStatistics)
{
	credit(123);
	uint32_t n = 0;
	EXPECT_EQ(0, rndioctl(dev_random(), RNDGETENTCNT, (caddr_t)&n, 0, nullptr));
	EXPECT_EQ(123u, n);
	rndpool_stats st;
	EXPECT_EQ(0, rndioctl(dev_random(), RNDGETPOOLSTAT, (caddr_t)&st, 0, nullptr));
	EXPECT_EQ(0, std::memcmp(&st, &rnd_pool.stats, sizeof(st)));
}

TEST_F(Rnd, AddDataRequestBounds)
{
	const struct { uint32_t len; uint32_t entropy; int error; uint32_t credited; } cases[] = {
		{512, 4096, 0, 4096},
		{16, 100, 0, 100},
		{4, 0xffffffffu, 0, 32},	/* at most 8 bits per byte: no wrap */
		{0, 50, 0, 0},
		{513, 8, EINVAL, 0},		/* beyond the record's 512 data bytes */
		{0xffffffffu, 8, EINVAL, 0},
	};
	for (const auto &c : cases) {
		rnd_ready = 0;
		rnd_init();
		rnddata rd = {};
		rd.len = c.len;
		rd.entropy = c.entropy;
		std::memset(rd.data, 0x33, sizeof(rd.data));
		uint32_t cursor = rnd_pool.cursor;
		EXPECT_EQ(c.error, rndioctl(dev_random(), RNDADDDATA, (caddr_t)&rd, 0, nullptr))
		    << c.len;
		EXPECT_EQ(c.credited, rndpool_get_entropy_count(&rnd_pool)) << c.len;
		if (c.error) {
			EXPECT_EQ(cursor, rnd_pool.cursor) << "nothing mixed";
		}
	}
	/* Enough credit wakes a sleeping reader. */
	rnd_status = RND_READWAITING;
	rnddata rd = {};
	rd.len = 100;
	rd.entropy = 800;
	EXPECT_EQ(0, rndioctl(dev_random(), RNDADDDATA, (caddr_t)&rd, 0, nullptr));
	EXPECT_EQ(0, rnd_status);
	EXPECT_EQ(&rnd_selq, vxhost::wakeups().back());
}

TEST_F(Rnd, ListingSourcesByIndex)
{
	attach(&a, "a", RND_TYPE_DISK);
	attach(&b, "b", RND_TYPE_DISK);
	attach(&c, "c", RND_TYPE_NET);
	event_at(&a, 999999);
	a.data.total = 17;

	const struct { uint32_t start, count; int error; std::vector<const char *> names; } cases[] = {
		{0, 10, 0, {"c", "b", "a"}},
		{1, 1, 0, {"b"}},
		{2, 5, 0, {"a"}},
		{3, 2, 0, {}},		/* past the end: count 0, no error */
		{0, 0, 0, {}},
		{0, 11, EINVAL, {}},
	};
	for (const auto &k : cases) {
		rndstat rs = {};
		rs.start = k.start;
		rs.count = k.count;
		EXPECT_EQ(k.error, rndioctl(dev_random(), RNDGETSRCNUM, (caddr_t)&rs, 0, nullptr));
		if (k.error)
			continue;
		ASSERT_EQ(k.names.size(), rs.count) << k.start << "," << k.count;
		for (size_t i = 0; i < k.names.size(); i++)
			EXPECT_STREQ(k.names[i], rs.source[i].name);
	}
	rndstat rs = {};
	rs.start = 2;
	rs.count = 1;
	ASSERT_EQ(0, rndioctl(dev_random(), RNDGETSRCNUM, (caddr_t)&rs, 0, nullptr));
	EXPECT_EQ(17u, rs.source[0].total);
	EXPECT_EQ(RND_TYPE_DISK, rs.source[0].type);
	EXPECT_EQ(0u, rs.source[0].last_time);		/* timing state is not listed */
	EXPECT_EQ(0u, rs.source[0].last_delta);
	EXPECT_EQ(0u, rs.source[0].state);
}

TEST_F(Rnd, SourceByNameAndControl)
{
	attach(&a, "wd0", RND_TYPE_DISK);
	attach(&b, "wd1", RND_TYPE_DISK);
	attach(&c, "ex0", RND_TYPE_NET);

	/* As in the listing, timing state and the kernel pointer stay inside. */
	a.data.last_time = 0x1234;
	a.data.last_delta = 7;
	a.data.last_delta2 = 3;
	a.data.total = 9;
	ASSERT_NE(nullptr, a.data.state);
	rndstat_name nm = {};
	std::memset(&nm.source, 0xee, sizeof nm.source);
	std::strcpy(nm.name, "wd0");
	EXPECT_EQ(0, rndioctl(dev_random(), RNDGETSRCNAME, (caddr_t)&nm, 0, nullptr));
	EXPECT_STREQ("wd0", nm.source.name);
	EXPECT_EQ(9u, nm.source.total);
	EXPECT_EQ((uint32_t)RND_TYPE_DISK, nm.source.type);
	EXPECT_EQ(0u, nm.source.last_time);
	EXPECT_EQ(0u, nm.source.last_delta);
	EXPECT_EQ(0u, nm.source.last_delta2);
	EXPECT_EQ(0u, nm.source.state);
	std::strcpy(nm.name, "sd0");
	EXPECT_EQ(ENOENT, rndioctl(dev_random(), RNDGETSRCNAME, (caddr_t)&nm, 0, nullptr));

	const struct { const char *name; uint32_t type, flags, mask; int error;
	    uint32_t wd0, wd1, ex0; } cases[] = {
		{"wd1", RND_CTL_BY_NAME, 0x100, 0x100, 0, 0, 0x100, 0x300},
		{"", RND_TYPE_DISK, 0x200, 0x300, 0, 0x200, 0x200, 0x300},
		{"", RND_TYPE_NET, 0, 0x300, 0, 0x200, 0x200, 0},
		{"", 7, 0x300, 0x300, 0, 0x200, 0x200, 0},	/* no source of type 7: fine */
		{"nope", RND_CTL_BY_NAME, 0, 0x300, ENOENT, 0x200, 0x200, 0},
	};
	for (const auto &k : cases) {
		rndctl ctl = {};
		std::strcpy(ctl.name, k.name);
		ctl.type = k.type;
		ctl.flags = k.flags;
		ctl.mask = k.mask;
		EXPECT_EQ(k.error, rndioctl(dev_random(), RNDCTL, (caddr_t)&ctl, 0, nullptr));
		EXPECT_EQ(k.wd0, a.data.flags) << k.name << k.type;
		EXPECT_EQ(k.wd1, b.data.flags) << k.name << k.type;
		EXPECT_EQ(k.ex0, c.data.flags) << k.name << k.type;
	}
}

TEST_F(Rnd, PollAndEventNotes)
{
	const int rd = POLLIN | POLLRDNORM, wr = POLLOUT | POLLWRNORM;
	lwp *l = devfake::lwp_of(9);
	EXPECT_EQ(rd | wr, rndpoll(dev_urandom(), rd | wr, l));
	EXPECT_EQ(wr, rndpoll(dev_random(), rd | wr, l));
	ASSERT_EQ(1u, devfake::services().selrecords.size());
	EXPECT_EQ(&rnd_selq, devfake::services().selrecords[0]);

	struct knote rk = {}, wk = {}, uk = {}, bad = {};
	rk.kn_kevent.filter = EVFILT_READ;
	wk.kn_kevent.filter = EVFILT_WRITE;
	uk.kn_kevent.filter = EVFILT_READ;
	bad.kn_kevent.filter = -4;
	EXPECT_EQ(0, rndkqfilter(dev_random(), &rk));
	EXPECT_EQ(0, rndkqfilter(dev_random(), &wk));
	EXPECT_EQ(0, rndkqfilter(dev_urandom(), &uk));
	EXPECT_EQ(1, rndkqfilter(dev_random(), &bad));
	EXPECT_EQ(0, rk.kn_filtops->f_event(&rk, 0));
	EXPECT_EQ(1, uk.kn_filtops->f_event(&uk, 0));

	credit(81);
	EXPECT_EQ(&rnd_selq, devfake::services().selwakeups.back());
	ASSERT_FALSE(vxhost::rnd_dev_standin().knote_hints.empty());
	EXPECT_EQ(0, vxhost::rnd_dev_standin().knote_hints.back());
	EXPECT_EQ(3u, vxhost::rnd_dev_standin().knote_active.size());	/* all three ready */
	EXPECT_EQ(128, rk.kn_kevent.data);
	EXPECT_EQ(rd | wr, rndpoll(dev_random(), rd | wr, l));

	rk.kn_filtops->f_detach(&rk);
	wk.kn_filtops->f_detach(&wk);
	uk.kn_filtops->f_detach(&uk);
	EXPECT_EQ(nullptr, rnd_selq.sel_klist);
}

TEST_F(Rnd, NoWakeupAtOrBelowTheThreshold)
{
	credit(80);
	EXPECT_TRUE(devfake::services().selwakeups.empty());
	EXPECT_EQ(0, rnd_initial_entropy_seen);
	credit(1);
	EXPECT_EQ(1u, devfake::services().selwakeups.size());
}

TEST_F(Rnd, AttachMixesTheTimeStampAtStartUp)
{
	uint32_t cursor = rnd_pool.cursor;
	rndattach(1);
	EXPECT_EQ(cursor + 1, rnd_pool.cursor);
	EXPECT_EQ(1u, rndpool_get_entropy_count(&rnd_pool));
	rnd_ready = 0;
	EXPECT_THROW(rndattach(1), vxhost::Panic);
	rnd_ready = 1;
}

} // namespace
