// Buffer queues: choosing a driver queue's strategy, draining and freeing it, and the
// first-in queue that both strategies keep their buffers in.
#include "kern/bufq.h"
#include "kern/errno.h"
#include "kern/link_set.h"
#include "kern/malloc.h"
#include "kern/systm.h"

KERNEL_BEGIN

int bufq_disk_default_strat = BUFQ_METHOD_DEFAULT;

/* Keeps the set non-empty; never chosen. */
static const struct bufq_strat bufq_strat_dummy = {"dummy", nullptr, 0};

/*
 * The strategies are entered here rather than in their own files, so that an image that
 * links this file links the strategies too (archive members are taken only when
 * referenced). They go in as one array: the compiler may emit separate entries in any
 * order, the elements of an array stand in the set as written.
 */
static const void *const bufq_strats_entries[] __section("link_set_bufq_strats") __used = {
	&bufq_strat_disksort, &bufq_strat_fcfs, &bufq_strat_dummy,
};
__link_set_decl(bufq_strats, const bufq_strat);

void
bufq_alloc(struct bufq *q, int flags)
{
	q->bq_flags = flags;

	switch (flags & BUFQ_SORT_MASK) {
	case BUFQ_SORT_NONE:
		if ((flags & BUFQ_METHOD_MASK) == BUFQ_METHOD_FCFS)
			break;
		[[fallthrough]];
	default:
		panic("bufq_alloc: sort out of range");
	case BUFQ_SORT_RAWBLOCK:
	case BUFQ_SORT_CYLINDER:
		break;
	}

	int method = flags & BUFQ_METHOD_MASK;
	const struct bufq_strat *chosen = nullptr;
	const struct bufq_strat *const *bsp;
	__link_set_foreach(bsp, bufq_strats) {
		const struct bufq_strat *bs = *bsp;
		if (strcmp(bs->bs_name, "dummy") == 0)
			continue;
		if (bs->bs_id == method) {
			chosen = bs;
			break;
		}
		if (chosen == nullptr || bs->bs_id > chosen->bs_id)
			chosen = bs;
	}
	KASSERT(chosen != nullptr);
	(*chosen->bs_initfn)(q);
}

void
bufq_drain(struct bufq *q)
{
	struct buf *bp;

	while ((bp = BUFQ_GET(q)) != nullptr) {
		bp->b_error = EIO;
		bp->b_flags |= B_ERROR;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
	}
}

void
bufq_free(struct bufq *q)
{
	KASSERT(q->bq_private != nullptr);
	KASSERT(BUFQ_PEEK(q) == nullptr);
	free(q->bq_private, M_DEVBUF);
	q->bq_private = nullptr;
	q->bq_put = nullptr;
	q->bq_get = nullptr;
}

void
bufq_fifo_setup(struct bufq *q, void (*put)(struct bufq *, struct buf *))
{
	auto *f = static_cast<bufq_fifo *>(malloc(sizeof(bufq_fifo), M_DEVBUF, M_ZEROED));
	tailq_init(&f->bq_head);
	q->bq_private = f;
	q->bq_put = put;
	q->bq_get = bufq_fifo_get;
}

struct buf *
bufq_fifo_get(struct bufq *q, int remove)
{
	auto *f = static_cast<bufq_fifo *>(q->bq_private);
	struct buf *bp = tailq_first(&f->bq_head);
	if (bp != nullptr && remove)
		tailq_remove(&f->bq_head, bp, &buf::b_actq);
	return bp;
}

KERNEL_END
