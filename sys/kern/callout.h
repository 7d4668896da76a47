/*
 * Callouts: timed callbacks on a four-level hashed timing wheel (4 x 256 buckets) plus a
 * to-do queue. A callout is embedded in the record it serves; nothing here allocates.
 * Every operation runs at ipl_high and restores the caller's level.
 */
#ifndef _KERN_CALLOUT_H_
#define _KERN_CALLOUT_H_

#include "kern/prf_services.h"
#include "kern/types.h"

KERNEL_BEGIN

/* A queue link; a queue head has the same shape, so a link may point at a head. */
struct callout_circq {
	struct callout_circq	*cq_next;
	struct callout_circq	*cq_prev;
};

struct callout {
	struct callout_circq	c_list;		/* first: the link is the record's address */
	void			(*c_func)(void *);
	void			*c_arg;
	int			c_time;		/* absolute expiry in hardclock_ticks units */
	uint32_t		c_flags;
};

#define CALLOUT_PENDING		0x0002	/* armed, on exactly one queue */
#define CALLOUT_FIRED		0x0004	/* handler called since last armed */
#define CALLOUT_INVOKING	0x0008	/* handler called, not yet acknowledged by the holder */

constexpr int CALLOUT_WHEEL_BITS = 8;
constexpr int CALLOUT_WHEEL_SIZE = 1 << CALLOUT_WHEEL_BITS;	/* buckets per level */
constexpr int CALLOUT_LEVELS = 4;
constexpr int CALLOUT_NBUCKETS = CALLOUT_WHEEL_SIZE * CALLOUT_LEVELS;

#ifndef VORLIX_HOST
static_assert(sizeof(struct callout) == 24, "callout layout");
#endif

void callout_startup(void);
void callout_init(struct callout *c);
void callout_reset(struct callout *c, int ticks, void (*func)(void *), void *arg);
void callout_schedule(struct callout *c, int ticks);
void callout_stop(struct callout *c);
int callout_hardclock(void);
void softclock(void *arg);

/* The kernel debugger's "callout" command; its arguments are ignored. */
void db_show_callout(db_expr_t addr, bool have_addr, db_expr_t count, const char *modif);

/* Bucket (0..1023) a callout due at time t files into when t - now ticks remain (>= 1). */
int callout_bucket(int t, int now);

static inline bool callout_pending(const struct callout *c) { return (c->c_flags & CALLOUT_PENDING) != 0; }
static inline bool callout_expired(const struct callout *c) { return (c->c_flags & CALLOUT_FIRED) != 0; }
static inline bool callout_invoking(const struct callout *c) { return (c->c_flags & CALLOUT_INVOKING) != 0; }
static inline void callout_ack(struct callout *c) { c->c_flags &= ~CALLOUT_INVOKING; }

KERNEL_END

#endif
