// The callout wheel: four levels of 256 buckets and the to-do queue, advanced once per
// clock tick by hardclock; due callouts run from softclock, never at clock level.
#include "kern/callout.h"
#include "kern/kernel.h"
#include "kern/ksyms.h"
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

struct callout_circq callout_wheel[CALLOUT_NBUCKETS];
struct callout_circq callout_todo;

/* Tick arithmetic is modular: compute in uint32_t, compare by signed difference. */
inline int ticks_add(int a, int b) { return (int)((uint32_t)a + (uint32_t)b); }
inline int ticks_diff(int a, int b) { return (int)((uint32_t)a - (uint32_t)b); }

inline void circq_init(struct callout_circq *q) { q->cq_next = q->cq_prev = q; }
inline bool circq_empty(const struct callout_circq *q) { return q->cq_next == q; }

inline void circq_insert_tail(struct callout_circq *q, struct callout_circq *e)
{
	e->cq_prev = q->cq_prev;
	e->cq_next = q;
	q->cq_prev->cq_next = e;
	q->cq_prev = e;
}

inline void circq_remove(struct callout_circq *e)
{
	e->cq_next->cq_prev = e->cq_prev;
	e->cq_prev->cq_next = e->cq_next;
}

/* Appends all of src to the tail of dst, keeping its order, and empties src. */
inline void circq_append(struct callout_circq *dst, struct callout_circq *src)
{
	if (circq_empty(src))
		return;
	src->cq_next->cq_prev = dst->cq_prev;
	dst->cq_prev->cq_next = src->cq_next;
	src->cq_prev->cq_next = dst;
	dst->cq_prev = src->cq_prev;
	circq_init(src);
}

inline struct callout *circq_callout(struct callout_circq *e)
{
	return reinterpret_cast<struct callout *>(e);
}

/* Level-3 index from the unsigned time, so it stays in 0..255 after the counter wraps. */
inline uint32_t bucket_index(int t, int shift) { return ((uint32_t)t >> shift) & 0xff; }

void
callout_arm(struct callout *c, int to_ticks)
{
	KASSERT(to_ticks >= 0);
	int old = c->c_time;
	c->c_time = ticks_add(hardclock_ticks, to_ticks);
	c->c_flags &= ~(CALLOUT_FIRED | CALLOUT_INVOKING);
	if (!(c->c_flags & CALLOUT_PENDING)) {
		c->c_flags |= CALLOUT_PENDING;
		circq_insert_tail(&callout_todo, &c->c_list);
	} else if (ticks_diff(c->c_time, old) < 0) {
		/* Earlier than its bucket: refile through the to-do queue. */
		circq_remove(&c->c_list);
		circq_insert_tail(&callout_todo, &c->c_list);
	}
	/* Later: left in place; softclock refiles it when its queue comes due. */
}

} // namespace

int
callout_bucket(int t, int now)
{
	uint32_t r = (uint32_t)ticks_diff(t, now);
	if (r <= 256)
		return (int)bucket_index(t, 0);
	if (r <= 65536)
		return 256 + (int)bucket_index(t, 8);
	if (r <= 16777216)
		return 512 + (int)bucket_index(t, 16);
	return 768 + (int)bucket_index(t, 24);
}

void
callout_startup(void)
{
	circq_init(&callout_todo);
	for (auto &q : callout_wheel)
		circq_init(&q);
}

void
callout_init(struct callout *c)
{
	c->c_list.cq_next = c->c_list.cq_prev = nullptr;
	c->c_func = nullptr;
	c->c_arg = nullptr;
	c->c_time = 0;
	c->c_flags = 0;
}

void
callout_reset(struct callout *c, int to_ticks, void (*func)(void *), void *arg)
{
	SplGuard s(splhigh());
	c->c_func = func;
	c->c_arg = arg;
	callout_arm(c, to_ticks);
}

void
callout_schedule(struct callout *c, int to_ticks)
{
	SplGuard s(splhigh());
	callout_arm(c, to_ticks);
}

void
callout_stop(struct callout *c)
{
	SplGuard s(splhigh());
	if (c->c_flags & CALLOUT_PENDING)
		circq_remove(&c->c_list);
	c->c_flags &= ~(CALLOUT_PENDING | CALLOUT_FIRED);
}

/* Called at ipl_high by hardclock after hardclock_ticks was advanced for this tick. */
int
callout_hardclock(void)
{
	SplGuard s(splhigh());
	int t = hardclock_ticks;
	circq_append(&callout_todo, &callout_wheel[bucket_index(t, 0)]);
	if (bucket_index(t, 0) == 0) {
		circq_append(&callout_todo, &callout_wheel[256 + bucket_index(t, 8)]);
		if (bucket_index(t, 8) == 0) {
			circq_append(&callout_todo, &callout_wheel[512 + bucket_index(t, 16)]);
			if (bucket_index(t, 16) == 0)
				circq_append(&callout_todo, &callout_wheel[768 + bucket_index(t, 24)]);
		}
	}
	return !circq_empty(&callout_todo);
}

/* Handlers run at the level softclock was entered at; the queues are touched at ipl_high. */
void
softclock(void *)
{
	int entry = splhigh();
	while (!circq_empty(&callout_todo)) {
		struct callout *c = circq_callout(callout_todo.cq_next);
		circq_remove(&c->c_list);
		if (ticks_diff(c->c_time, hardclock_ticks) > 0) {
			circq_insert_tail(&callout_wheel[callout_bucket(c->c_time, hardclock_ticks)],
			    &c->c_list);
			continue;
		}
		c->c_flags = (c->c_flags & ~CALLOUT_PENDING) | CALLOUT_FIRED | CALLOUT_INVOKING;
		void (*func)(void *) = c->c_func;
		void *arg = c->c_arg;
		splx(entry);
		func(arg);
		(void)splhigh();
	}
	splx(entry);
}

/* ---- The debugger's "callout" command. ---- */

namespace {

void
db_show_queue(struct callout_circq *q, int bucket)
{
	for (struct callout_circq *e = q->cq_next; e != q; e = e->cq_next) {
		struct callout *c = circq_callout(e);
		const char *mod, *name;
		if (ksyms_getname(&mod, &name, reinterpret_cast<vaddr_t>(c->c_func), 0) != 0)
			name = "?";
		db_printf("%9d %2d/%-4d %8lx  %s\n", ticks_diff(c->c_time, hardclock_ticks),
		    bucket / CALLOUT_WHEEL_SIZE, bucket,
		    (unsigned long)reinterpret_cast<uintptr_t>(c->c_arg), name);
	}
}

} // namespace

/* The to-do queue first, shown as the slot after the last bucket, then every bucket. */
void
db_show_callout(db_expr_t addr, bool have_addr, db_expr_t count, const char *modif)
{
	SplGuard s(splhigh());
	db_printf("hardclock_ticks now: %d\n", hardclock_ticks);
	db_printf("    ticks  wheel       arg  func\n");
	db_show_queue(&callout_todo, CALLOUT_NBUCKETS);
	for (int b = 0; b < CALLOUT_NBUCKETS; b++)
		db_show_queue(&callout_wheel[b], b);
}

KERNEL_END
