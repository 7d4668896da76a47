// The one-way elevator: the queue is two ascending runs, the first from the head
// position onwards, the second behind it for the next sweep.
#include "kern/bufq.h"

KERNEL_BEGIN

namespace {

/* a strictly before b; equal keys are never before each other. */
bool
buf_before(const struct buf *a, const struct buf *b, int sortby)
{
	if (sortby == BUFQ_SORT_CYLINDER) {
		if (a->b_cylinder != b->b_cylinder)
			return a->b_cylinder < b->b_cylinder;
	}
	return a->b_rawblkno < b->b_rawblkno;
}

void
disksort_enqueue(struct bufq *q, struct buf *bp)
{
	auto *f = static_cast<bufq_fifo *>(q->bq_private);
	int sortby = q->bq_flags & BUFQ_SORT_MASK;
	struct buf *bq, *nbq;

	/* 1. An empty queue. */
	bq = tailq_first(&f->bq_head);
	if (bq == nullptr) {
		tailq_insert_tail(&f->bq_head, bp, &buf::b_actq);
		return;
	}

	if (buf_before(bp, bq, sortby)) {
		/* 2. Behind the head: into the second run, after the first inversion. */
		while ((nbq = tailq_next(bq, &buf::b_actq)) != nullptr) {
			if (buf_before(nbq, bq, sortby)) {
				do {
					if (buf_before(bp, nbq, sortby)) {
						tailq_insert_before(nbq, bp, &buf::b_actq);
						return;
					}
					bq = nbq;
				} while ((nbq = tailq_next(bq, &buf::b_actq)) != nullptr);
				break;
			}
			bq = nbq;
		}
		tailq_insert_tail(&f->bq_head, bp, &buf::b_actq);
		return;
	}

	/* 3. At or after the head: into the first run. */
	while ((nbq = tailq_next(bq, &buf::b_actq)) != nullptr) {
		if (buf_before(nbq, bq, sortby) || buf_before(bp, nbq, sortby))
			break;
		bq = nbq;
	}
	tailq_insert_after(&f->bq_head, bq, bp, &buf::b_actq);
}

void
disksort_setup(struct bufq *q)
{
	bufq_fifo_setup(q, disksort_enqueue);
}

} // namespace

const struct bufq_strat bufq_strat_disksort = {"disksort", disksort_setup,
    BUFQ_METHOD_DISKSORT};

KERNEL_END
