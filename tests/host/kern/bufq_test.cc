// Buffer queues: choosing the strategy, the disksort elevator and fcfs, peeking,
// draining and freeing.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "machine/host.h"
#include "autoconf_fakes.h"
#include "kern/bufq.h"
#include "kern/errno.h"
#include "kern/link_set.h"
#include "kern/malloc.h"

using namespace vx;

namespace {

// Runs the buffer queue code on real queues, mostly through the Queue wrapper, which allocates a
// queue, fills it with numbered requests and empties it before freeing. Tests learn the queue's
// state by walking its private list with order, or by comparing returned pointers with bufs, which
// keeps the order of the puts. The biodone defined here catches the requests that bufq_drain
// completes and stores them in done. That list is shared by the whole program, so a test that
// reads it clears it first.
std::vector<buf *> done;

} // namespace

namespace vx {
void biodone(struct buf *bp) { done.push_back(bp); }
}

namespace {

struct Queue {
	explicit Queue(int flags) { bufq_alloc(&q, flags); }
	// Empties the queue first because bufq_free panics while a request is still queued.
	~Queue()
	{
		while (BUFQ_GET(&q) != nullptr)
			continue;
		bufq_free(&q);
	}
	/* Puts a request for block blk (and cylinder cyl). */
	void put(int64_t blk, int cyl = 0)
	{
		bufs.push_back(new buf{});
		bufs.back()->b_rawblkno = blk;
		bufs.back()->b_cylinder = cyl;
		BUFQ_PUT(&q, bufs.back());
	}
	/* The queued block numbers, in order, without removing them. */
	std::vector<int64_t> order()
	{
		std::vector<int64_t> v;
		// Both strategies keep their requests on a bufq_fifo list, so one walk serves either.
		auto *f = static_cast<bufq_fifo *>(q.bq_private);
		for (buf *bp = tailq_first(&f->bq_head); bp; bp = tailq_next(bp, &buf::b_actq))
			v.push_back(bp->b_rawblkno);
		return v;
	}
	bufq q{};
	std::vector<buf *> bufs;
};

std::string strategy_of(const bufq &q)
{
	/* Both strategies share the get routine; tell them apart by their put routine. */
	bufq probe{};
	probe.bq_flags = q.bq_flags;
	// The probe is set up by the fcfs initialiser alone, without bufq_alloc, so its private area
	// is freed by hand below. Any put routine other than the fcfs one is reported as disksort.
	bufq_strat_fcfs.bs_initfn(&probe);
	bool fcfs = probe.bq_put == q.bq_put;
	free(probe.bq_private, M_DEVBUF);
	return fcfs ? "fcfs" : "disksort";
}

TEST(Bufq, MethodSelection)
{
	struct Case { int flags; const char *strategy; };
	// The high digit selects the method and the low digit the sort key. Only 0x1x gives fcfs here;
	// 0x31 lands on disksort just as 0xf1 does.
	const Case cases[] = {
		{0x10, "fcfs"}, {0x11, "fcfs"}, {0x21, "disksort"}, {0x22, "disksort"},
		{0xf1, "disksort"}, {0xf2, "disksort"}, {0x31, "disksort"},
	};
	for (const Case &c : cases) {
		Queue q(c.flags);
		EXPECT_EQ(strategy_of(q.q), c.strategy) << std::hex << c.flags;
		// The flags are kept as passed: 0xf1 stays 0xf1 even though disksort was chosen for it.
		EXPECT_EQ(q.q.bq_flags, c.flags);
		EXPECT_NE(q.q.bq_private, nullptr);
	}
	EXPECT_EQ(bufq_disk_default_strat, BUFQ_METHOD_DEFAULT);
}

__link_set_decl(bufq_strats, const bufq_strat);

TEST(Bufq, StrategiesStandInTheirSetInOrder)
{
	std::vector<std::string> names;
	const bufq_strat *const *s;
	__link_set_foreach(s, bufq_strats)
		names.push_back((*s)->bs_name);
	EXPECT_EQ(names, (std::vector<std::string>{"disksort", "fcfs", "dummy"}));
}

TEST(Bufq, SortKeyOutOfRangePanics)
{
	// A low digit of 0 is refused with 0x20 and 0xf0, though 0x10 accepts it; 3 and 0xf are past
	// the last sort key.
	for (int flags : {0x20, 0xf0, 0x13, 0x2f}) {
		bufq q{};
		try {
			bufq_alloc(&q, flags);
			ADD_FAILURE() << std::hex << flags;
		} catch (const vxhost::Panic &p) {
			EXPECT_STREQ(p.what(), "bufq_alloc: sort out of range");
		}
	}
}

TEST(Bufq, DisksortCases)
{
	struct Case { std::vector<int64_t> puts; std::vector<int64_t> order; };
	// Disksort keeps two ascending runs, split by the head's key. In the fifth case 50 is below
	// the head 100 and opens the second run, 20 goes in ahead of it, and 250 is not below 100, so
	// it joins the first run before 300.
	const Case cases[] = {
		{{100}, {100}},
		{{100, 200, 300, 150}, {100, 150, 200, 300}},		/* into the first run */
		{{100, 200, 300, 50}, {100, 200, 300, 50}},		/* behind the head: second run */
		{{100, 200, 300, 50, 20}, {100, 200, 300, 20, 50}},	/* second run sorted */
		{{100, 200, 300, 50, 20, 250}, {100, 200, 250, 300, 20, 50}},
		{{100, 200, 300, 50, 20, 60}, {100, 200, 300, 20, 50, 60}},
		{{100, 200, 300, 400}, {100, 200, 300, 400}},		/* past the tail of the first run */
		{{100, 100}, {100, 100}},				/* equal to the head: first run */
		{{100, 50, 50}, {100, 50, 50}},
		{{-5, 10, -10}, {-5, 10, -10}},				/* signed block numbers */
		{{0x100000000ll, 0xffffffffll}, {0x100000000ll, 0xffffffffll}},	/* 64-bit keys */
	};
	for (const Case &c : cases) {
		Queue q(BUFQ_METHOD_DISKSORT | BUFQ_SORT_RAWBLOCK);
		for (int64_t b : c.puts)
			q.put(b);
		EXPECT_EQ(q.order(), c.order) << ::testing::PrintToString(c.puts);
	}
}

TEST(Bufq, DisksortEqualKeysKeepArrivalOrder)
{
	Queue q(BUFQ_METHOD_DISKSORT | BUFQ_SORT_RAWBLOCK);
	q.put(100);
	q.put(200);
	q.put(300);
	buf *first200 = q.bufs[1];
	q.put(200);
	EXPECT_EQ(q.order(), (std::vector<int64_t>{100, 200, 200, 300}));
	auto *f = static_cast<bufq_fifo *>(q.q.bq_private);
	// The block numbers are equal, so only the pointer shows that the older 200 still comes first.
	EXPECT_EQ(tailq_next(tailq_first(&f->bq_head), &buf::b_actq), first200);
}

TEST(Bufq, DisksortByCylinderThenBlock)
{
	Queue q(BUFQ_METHOD_DISKSORT | BUFQ_SORT_CYLINDER);
	q.put(500, 5);
	q.put(900, 7);
	q.put(1000, 6);	/* a lower cylinder than 900's, though a larger block */
	q.put(600, 5);
	q.put(550, 5);
	// Cylinder decides first: 600 on cylinder 5 passes 1000 on cylinder 6, then 550 fits between
	// 500 and 600 by block.
	EXPECT_EQ(q.order(), (std::vector<int64_t>{500, 550, 600, 1000, 900}));
	/* By raw block the same puts order differently. */
	Queue r(BUFQ_METHOD_DISKSORT | BUFQ_SORT_RAWBLOCK);
	for (auto [b, c] : {std::pair{500, 5}, {900, 7}, {1000, 6}, {600, 5}, {550, 5}})
		r.put(b, c);
	EXPECT_EQ(r.order(), (std::vector<int64_t>{500, 550, 600, 900, 1000}));
}

TEST(Bufq, FcfsKeepsArrivalOrder)
{
	Queue q(BUFQ_METHOD_FCFS | BUFQ_SORT_NONE);
	for (int64_t b : {300, 100, 200, 100, -1})
		q.put(b);
	EXPECT_EQ(q.order(), (std::vector<int64_t>{300, 100, 200, 100, -1}));
}

TEST(Bufq, PeekAndGet)
{
	// 7 and 9 arrive in ascending order, so both strategies must return them alike.
	for (int flags : {0x10, 0x21}) {
		Queue q(flags);
		EXPECT_EQ(BUFQ_PEEK(&q.q), nullptr);
		EXPECT_EQ(BUFQ_GET(&q.q), nullptr);
		q.put(7);
		q.put(9);
		EXPECT_EQ(BUFQ_PEEK(&q.q), q.bufs[0]);
		EXPECT_EQ(BUFQ_PEEK(&q.q), q.bufs[0]);
		EXPECT_EQ(q.order().size(), 2u);
		EXPECT_EQ(BUFQ_GET(&q.q), q.bufs[0]);
		EXPECT_EQ(BUFQ_GET(&q.q), q.bufs[1]);
		EXPECT_EQ(BUFQ_GET(&q.q), nullptr);
		q.put(11);	/* an emptied queue takes requests again */
		EXPECT_EQ(BUFQ_PEEK(&q.q), q.bufs[2]);
	}
}

TEST(Bufq, DrainFailsEveryRequest)
{
	done.clear();
	Queue q(0x21);
	q.put(5);
	q.put(3);
	// With a known byte count, a residual of 1024 shows that nothing was transferred.
	for (buf *bp : q.bufs)
		bp->b_bcount = 1024;
	bufq_drain(&q.q);
	ASSERT_EQ(done.size(), 2u);
	for (buf *bp : done) {
		EXPECT_EQ(bp->b_error, EIO);
		EXPECT_TRUE(bp->b_flags & B_ERROR);
		EXPECT_EQ(bp->b_resid, 1024);
	}
	EXPECT_EQ(BUFQ_PEEK(&q.q), nullptr);
}

TEST(Bufq, FreeRequiresAnEmptyQueue)
{
	bufq q{};
	bufq_alloc(&q, 0x10);
	buf b{};
	BUFQ_PUT(&q, &b);
	// The refused free must leave the queue intact, since the get and the second free below use it
	// again.
	EXPECT_THROW(bufq_free(&q), vxhost::Panic);
	(void)BUFQ_GET(&q);
	bufq_free(&q);
	EXPECT_EQ(q.bq_private, nullptr);
	EXPECT_EQ(q.bq_put, nullptr);
	EXPECT_EQ(q.bq_get, nullptr);
}

} // namespace
