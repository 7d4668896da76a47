/*
 * The entropy pool: 4096 bits mixed by a shift-register stir, with an estimate of the
 * unpredictability it holds, drained through SHA-1. The pool knows nothing of sources or
 * devices; callers serialise access (the random device uses the soft-clock level).
 */
#ifndef _DEV_RNDPOOL_H_
#define _DEV_RNDPOOL_H_

#include "kern/types.h"

KERNEL_BEGIN

constexpr uint32_t RND_POOLWORDS = 128;
constexpr uint32_t RND_POOLBITS = RND_POOLWORDS * 32;	/* the most the estimate holds */
constexpr uint32_t RND_ENTROPY_THRESHOLD = 10;		/* bytes: good output needs 80 bits */

/* Extraction modes. */
constexpr uint32_t RND_EXTRACT_ANY = 0;
constexpr uint32_t RND_EXTRACT_GOOD = 1;	/* only while the estimate holds 80 bits */

/* The statistics words, in the order the pool-statistics request returns them. */
struct rndpool_stats {
	uint32_t	poolsize;	/* words: 128 */
	uint32_t	threshold;	/* bytes: 10 */
	uint32_t	maxentropy;	/* bits: 4096 */
	uint32_t	added;		/* bits credited */
	uint32_t	curentropy;	/* the estimate, never above maxentropy */
	uint32_t	removed;	/* bits taken out */
	uint32_t	discarded;	/* bits credited beyond maxentropy */
	uint32_t	generated;	/* bits handed out beyond the estimate */
};
static_assert(sizeof(struct rndpool_stats) == 32, "pool statistics record");

struct rndpool {
	uint32_t		cursor;		/* next word to stir into, 0..127 */
	uint32_t		rotate;		/* 0..31 */
	struct rndpool_stats	stats;
	uint32_t		pool[RND_POOLWORDS];
};

void rndpool_init(struct rndpool *rp);
/* Whole little-endian words, then a 1..3 byte tail as one big-endian word. */
void rndpool_add_data(struct rndpool *rp, const void *data, uint32_t len, uint32_t entropy);
uint32_t rndpool_extract_data(struct rndpool *rp, void *buf, uint32_t len, uint32_t mode);
uint32_t rndpool_get_entropy_count(const struct rndpool *rp);
void rndpool_get_stats(const struct rndpool *rp, void *out, size_t size);
void rndpool_increment_entropy_count(struct rndpool *rp, uint32_t bits);
const uint32_t *rndpool_get_pool(const struct rndpool *rp);
uint32_t rndpool_get_poolsize(void);

KERNEL_END

#endif
