// The first-come first-served buffer queue: requests leave in arrival order.
#include "kern/bufq.h"

KERNEL_BEGIN

static void
fcfs_enqueue(struct bufq *q, struct buf *bp)
{
	auto *f = static_cast<bufq_fifo *>(q->bq_private);
	tailq_insert_tail(&f->bq_head, bp, &buf::b_actq);
}

static void
fcfs_setup(struct bufq *q)
{
	bufq_fifo_setup(q, fcfs_enqueue);
}

const struct bufq_strat bufq_strat_fcfs = {"fcfs", fcfs_setup, BUFQ_METHOD_FCFS};

KERNEL_END
