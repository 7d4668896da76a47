// Allocation and destruction of the key engine's records, and the policy and SA ids.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "netkey/keydb.h"

// Allocates and frees the records of the key engine with non-sleeping mallocs, so the allocators
// can return null at run time. Policies and SAs are linked into the global queues sptailq and
// satailq at creation and unlinked at deletion, and ids are picked by walking those queues. The
// walks and the id counters take no lock here, so callers have to serialize them.
KERNEL_BEGIN

MALLOC_DEFINE(M_SECA, "key mgmt", "security associations, key management");

TailQHead<secpolicy> sptailq = {nullptr, &sptailq.tqh_first};
TailQHead<secasvar> satailq = {nullptr, &satailq.tqh_first};
// Ids up to 0x3fff are left to user space, so the first id handed out is 0x4000, and a wrap past
// 0xffffffff resumes there too.
uint32_t keydb_sp_idgen = 0x3fff;
uint32_t keydb_sa_idgen = 0;

struct secpolicy *
keydb_newsecpolicy(void)
{
	auto *sp = static_cast<struct secpolicy *>(
	    malloc(sizeof(struct secpolicy), M_SECA, M_NOSLEEP | M_ZEROED));
	if (sp == nullptr)
		return nullptr;
	tailq_insert_tail(&sptailq, sp, &secpolicy::tailq);
	return sp;
}

void
keydb_delsecpolicy(struct secpolicy *sp)
{
	// The request list in sp->req is not released here; the selector is, as the policy owns it.
	tailq_remove(&sptailq, sp, &secpolicy::tailq);
	if (sp->spidx != nullptr)
		free(sp->spidx, M_SECA);
	free(sp, M_SECA);
}

int
keydb_setsecpolicyindex(struct secpolicy *sp, const struct secpolicyindex *idx)
{
	// An existing selector buffer is reused, so ENOMEM can only arise while the policy has none,
	// and it then stays without one.
	if (sp->spidx == nullptr) {
		sp->spidx = static_cast<struct secpolicyindex *>(
		    malloc(sizeof(struct secpolicyindex), M_SECA, M_NOSLEEP));
		if (sp->spidx == nullptr)
			return ENOMEM;
	}
	*sp->spidx = *idx;
	return 0;
}

/* A walk that finds the candidate taken starts over with the next one. */
uint32_t
keydb_newspid(void)
{
	uint32_t newid = keydb_sp_idgen + 1;
	if (newid == 0)
		newid = 0x4000;
	for (;;) {
		bool taken = false;
		for (struct secpolicy *sp = tailq_first(&sptailq); sp != nullptr;
		    sp = tailq_next(sp, &secpolicy::tailq)) {
			if (sp->id == newid) {
				taken = true;
				break;
			}
		}
		if (!taken)
			break;
		newid++;
		if (newid == 0)
			newid = 0x4000;
	}
	keydb_sp_idgen = newid;
	return newid;
}

struct secashead *
keydb_newsecashead(void)
{
	auto *sah = static_cast<struct secashead *>(
	    malloc(sizeof(struct secashead), M_SECA, M_NOSLEEP | M_ZEROED));
	if (sah == nullptr)
		return nullptr;
	for (auto &l : sah->savtree)
		list_init(&l);
	return sah;
}

void
keydb_delsecashead(struct secashead *sah)
{
	free(sah, M_SECA);
}

namespace {

uint32_t
next_sa_candidate(void)
{
	// Zero is skipped: after 0xffffffff the counter goes on with 1.
	uint32_t c = keydb_sa_idgen + 1;
	if (c == 0)
		c = 1;
	keydb_sa_idgen = c;
	return c;
}

} // namespace

/* The queue stays in ascending id order; a gap behind an SA is filled before moving on. */
struct secasvar *
keydb_newsecasvar(void)
{
	auto *sav = static_cast<struct secasvar *>(
	    malloc(sizeof(struct secasvar), M_SECA, M_NOSLEEP | M_ZEROED));
	if (sav == nullptr)
		return nullptr;
	// Taken after the allocation, so a failed malloc uses up no id.
	uint32_t cand = next_sa_candidate();
	struct secasvar *x = tailq_first(&satailq);
	while (x != nullptr) {
		struct secasvar *y = tailq_next(x, &secasvar::tailq);
		if (x->id == cand) {
			// A collision restarts from the head because the new candidate has not been compared
			// with the SAs already passed.
			cand = next_sa_candidate();
			x = tailq_first(&satailq);
			continue;
		}
		if (y == nullptr) {
			sav->id = cand;
			tailq_insert_tail(&satailq, sav, &secasvar::tailq);
			return sav;
		}
		if (x->id < cand && cand < y->id) {
			sav->id = cand;
			tailq_insert_after(&satailq, x, sav, &secasvar::tailq);
			return sav;
		}
		// With ids 1, 4 and 5 queued and candidate 6, the gap after 1 gives id 2, and the counter
		// is set back to 2 so that the next call tries 3.
		if (x->id + 1 < y->id) {
			cand = x->id + 1;
			keydb_sa_idgen = cand;
			sav->id = cand;
			tailq_insert_after(&satailq, x, sav, &secasvar::tailq);
			return sav;
		}
		x = y;
	}
	sav->id = cand;
	tailq_insert_tail(&satailq, sav, &secasvar::tailq);
	return sav;
}

void
keydb_delsecasvar(struct secasvar *sav)
{
	// Only the SA itself is freed; the keys, IV, schedule, replay state and lifetimes it points to
	// are left to the caller.
	tailq_remove(&satailq, sav, &secasvar::tailq);
	free(sav, M_SECA);
}

struct secreplay *
keydb_newsecreplay(size_t wsize)
{
	auto *rp = static_cast<struct secreplay *>(
	    malloc(sizeof(struct secreplay), M_SECA, M_NOSLEEP | M_ZEROED));
	if (rp == nullptr)
		return nullptr;
	if (wsize != 0) {
		rp->bitmap = static_cast<caddr_t>(malloc(wsize, M_SECA, M_NOSLEEP | M_ZEROED));
		if (rp->bitmap == nullptr) {
			free(rp, M_SECA);
			return nullptr;
		}
	}
	rp->wsize = (uint32_t)wsize;
	return rp;
}

void
keydb_delsecreplay(struct secreplay *rp)
{
	if (rp->bitmap != nullptr)
		free(rp->bitmap, M_SECA);
	free(rp, M_SECA);
}

struct secreg *
keydb_newsecreg(void)
{
	return static_cast<struct secreg *>(
	    malloc(sizeof(struct secreg), M_SECA, M_NOSLEEP | M_ZEROED));
}

void
keydb_delsecreg(struct secreg *reg)
{
	free(reg, M_SECA);
}

KERNEL_END
