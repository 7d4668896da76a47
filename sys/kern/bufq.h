/*
 * Buffer queues: the waiting requests of a disk driver, ordered by one of the
 * strategies of link_set_bufq_strats. Callers hold splbio around put and get.
 */
#ifndef _KERN_BUFQ_H_
#define _KERN_BUFQ_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/buf.h"

KERNEL_BEGIN

struct bufq {
	void		(*bq_put)(struct bufq *q, struct buf *bp);
	struct buf	*(*bq_get)(struct bufq *q, int remove);
	void		*bq_private;	/* the strategy's state */
	int		bq_flags;	/* sort key bits 0-3, method bits 4-7 */
};

/* Sort keys. */
#define BUFQ_SORT_NONE		0x00	/* fcfs only */
#define BUFQ_SORT_RAWBLOCK	0x01
#define BUFQ_SORT_CYLINDER	0x02
#define BUFQ_SORT_MASK		0x0f

/* Methods. */
#define BUFQ_METHOD_FCFS	0x10
#define BUFQ_METHOD_DISKSORT	0x20
#define BUFQ_METHOD_DEFAULT	0xf0	/* the highest-numbered strategy */
#define BUFQ_METHOD_MASK	0xf0

extern int bufq_disk_default_strat;

static inline void BUFQ_PUT(struct bufq *q, struct buf *bp) { (*q->bq_put)(q, bp); }
static inline struct buf *BUFQ_GET(struct bufq *q) { return (*q->bq_get)(q, 1); }
static inline struct buf *BUFQ_PEEK(struct bufq *q) { return (*q->bq_get)(q, 0); }

/* A strategy, registered in link_set_bufq_strats. */
struct bufq_strat {
	const char	*bs_name;
	void		(*bs_initfn)(struct bufq *q);
	int		bs_id;		/* method number */
};

/* The private state of both strategies: one tail queue of buffers. */
struct bufq_fifo {
	TailQHead<buf>	bq_head;
};

void bufq_alloc(struct bufq *q, int flags);
void bufq_drain(struct bufq *q);
void bufq_free(struct bufq *q);

/* Shared by the strategies. */
void bufq_fifo_setup(struct bufq *q, void (*put)(struct bufq *, struct buf *));
struct buf *bufq_fifo_get(struct bufq *q, int remove);

extern const struct bufq_strat bufq_strat_disksort;
extern const struct bufq_strat bufq_strat_fcfs;

KERNEL_END

#endif
