/*
 * Checks the three intrusive queue kinds by linking stack-allocated records and reading the order
 * back. Each record carries one link field per kind, and the member pointer passed to every
 * linking call picks the field to use. The queues own nothing, so the records must outlive the
 * heads' use of them. The tail and simple queues are also emptied and refilled, since a stale tail
 * pointer shows only on the next append.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kern/queue.h"

using namespace vx;

namespace {

struct Rec {
	int v;
	TailQEntry<Rec> tq;
	ListEntry<Rec> le;
	SimpleQEntry<Rec> sq;
};

std::vector<int> tq_values(const TailQHead<Rec> &h)
{
	std::vector<int> out;
	for (Rec *r = tailq_first(&h); r; r = tailq_next(r, &Rec::tq))
		out.push_back(r->v);
	return out;
}

TEST(TailQ, InsertRemoveLastPrev)
{
	Rec r[4] = {{1, {}, {}, {}}, {2, {}, {}, {}}, {3, {}, {}, {}}, {4, {}, {}, {}}};
	TailQHead<Rec> h;
	tailq_init(&h);
	EXPECT_TRUE(tailq_empty(&h));
	EXPECT_EQ(tailq_last(&h, &Rec::tq), nullptr);
	tailq_insert_tail(&h, &r[1], &Rec::tq);
	tailq_insert_head(&h, &r[0], &Rec::tq);
	tailq_insert_after(&h, &r[1], &r[3], &Rec::tq);
	// Inserting before an element needs no head, as the element's own back link reaches its
	// predecessor. The four inserts give 2, then 1 2, then 1 2 4, then 1 2 3 4.
	tailq_insert_before(&r[3], &r[2], &Rec::tq);
	EXPECT_EQ(tq_values(h), (std::vector<int>{1, 2, 3, 4}));
	EXPECT_EQ(tailq_last(&h, &Rec::tq), &r[3]);
	EXPECT_EQ(tailq_prev(&h, &r[3], &Rec::tq), &r[2]);
	EXPECT_EQ(tailq_prev(&h, &r[0], &Rec::tq), nullptr);
	// Removing the last element must move the head's tail pointer back to r[2], which tailq_last
	// then finds.
	tailq_remove(&h, &r[3], &Rec::tq);
	EXPECT_EQ(tailq_last(&h, &Rec::tq), &r[2]);
	tailq_remove(&h, &r[0], &Rec::tq);
	EXPECT_EQ(tq_values(h), (std::vector<int>{2, 3}));
	tailq_remove(&h, &r[1], &Rec::tq);
	tailq_remove(&h, &r[2], &Rec::tq);
	EXPECT_TRUE(tailq_empty(&h));
	/* The tail pointer is back on the head: appending works again. */
	tailq_insert_tail(&h, &r[0], &Rec::tq);
	EXPECT_EQ(tq_values(h), (std::vector<int>{1}));
}

TEST(List, InsertRemove)
{
	Rec r[3] = {{1, {}, {}, {}}, {2, {}, {}, {}}, {3, {}, {}, {}}};
	ListHead<Rec> h;
	list_init(&h);
	list_insert_head(&h, &r[2], &Rec::le);
	list_insert_head(&h, &r[0], &Rec::le);
	list_insert_after(&r[0], &r[1], &Rec::le);
	std::vector<int> out;
	for (Rec *p = list_first(&h); p; p = list_next(p, &Rec::le))
		out.push_back(p->v);
	EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
	// Removing the first element must rewrite the head's pointer, though the head isn't passed.
	list_remove(&r[0], &Rec::le);
	EXPECT_EQ(list_first(&h), &r[1]);
}

TEST(SimpleQ, FifoOrder)
{
	Rec r[3] = {{1, {}, {}, {}}, {2, {}, {}, {}}, {3, {}, {}, {}}};
	SimpleQHead<Rec> h;
	simpleq_init(&h);
	for (auto &x : r)
		simpleq_insert_tail(&h, &x, &Rec::sq);
	simpleq_remove_head(&h, &Rec::sq);
	EXPECT_EQ(simpleq_first(&h), &r[1]);
	simpleq_remove_head(&h, &Rec::sq);
	simpleq_remove_head(&h, &Rec::sq);
	EXPECT_TRUE(simpleq_empty(&h));
	// Appending after the queue ran empty fails if the tail pointer still refers to the last
	// removed record.
	simpleq_insert_tail(&h, &r[0], &Rec::sq);
	EXPECT_EQ(simpleq_first(&h), &r[0]);
}

} // namespace
