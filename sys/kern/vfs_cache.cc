// The name cache. Entries hold no reference on either vnode: a vnode purges its
// entries when it is cleaned, and the cache has no lock of its own (one processor,
// never touched from interrupts).
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/subr.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

// Remembers which vnode a name in a directory leads to, or that the name does not exist, so that
// path lookup can skip the file system. Each entry in use is on the LRU queue and its directory's
// list; the forward hash serves name searches, and a reverse hash lets cache_revlookup climb from
// a directory to its parent. Searches move a usable entry to the queue's tail, and cache_enter
// recycles from the head once there are as many entries as vnodes. Removal is cache_unlink, then
// cache_free. nchinit has to run before anything else here.
KERNEL_BEGIN

MALLOC_DEFINE(M_CACHE, "namecache", "Dynamically allocated cache entries");

ListHead<namecache> *nchashtbl, *ncvhashtbl;
u_long nchash, ncvhash;
TailQHead<namecache> nclruhead;
long numcache;
int doingcache = 1;
struct nchstats nchstats;

static struct pool namecache_pool;
static bool namecache_pool_ready;

static ListHead<namecache> *
nchhash(const struct vnode *dvp, uint32_t hash)
{
	// The mask keeps the index inside the table. With nchash 7, hash 0x15 and dvp at 0x1040, the
	// shift gives 0x208, the exclusive or 0x21d, and the bucket is 5.
	return &nchashtbl[(hash ^ (reinterpret_cast<uintptr_t>(dvp) >> 3)) & nchash];
}

static ListHead<namecache> *
ncvhash_of(const struct vnode *vp)
{
	return &ncvhashtbl[(reinterpret_cast<uintptr_t>(vp) >> 3) & ncvhash];
}

static bool
is_dot_or_dotdot(const char *name, int len)
{
	return (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.');
}

static void
cache_unlink(struct namecache *ncp)
{
	ncp->dir = nullptr;
	ncp->vnode = nullptr;
	tailq_remove(&nclruhead, ncp, &namecache::lru_link);
	// A null le_prev means the entry is not on that list. Negative entries have no vnode_link and
	// most names no rev_link, so each link is tested before it is removed.
	if (ncp->hash_link.le_prev != nullptr)
		list_remove(ncp, &namecache::hash_link);
	if (ncp->rev_link.le_prev != nullptr)
		list_remove(ncp, &namecache::rev_link);
	if (ncp->vnode_link.le_prev != nullptr)
		list_remove(ncp, &namecache::vnode_link);
	if (ncp->dir_link.le_prev != nullptr)
		list_remove(ncp, &namecache::dir_link);
}

static void
cache_free(struct namecache *ncp)
{
	pool_put(&namecache_pool, ncp);
	numcache--;
}

static struct namecache *
cache_lookup_entry(const struct vnode *dvp, const struct name_component *cnp)
{
	for (struct namecache *ncp = list_first(nchhash(dvp, cnp->hash)); ncp != nullptr;
	    ncp = list_next(ncp, &namecache::hash_link)) {
		// The hash only picks the bucket, which different directories and names can share, so
		// directory, length and bytes must all agree.
		if (ncp->dir == dvp && ncp->name_len == cnp->name_len &&
		    memcmp(ncp->name, cnp->name_ptr, static_cast<size_t>(cnp->name_len)) == 0)
			return ncp;
	}
	return nullptr;
}

static void
lru_touch(struct namecache *ncp)
{
	tailq_remove(&nclruhead, ncp, &namecache::lru_link);
	tailq_insert_tail(&nclruhead, ncp, &namecache::lru_link);
}

/* Steps 1-3 shared by both searches: the entry, or null after counting the miss. */
static struct namecache *
cache_find(struct vnode *dvp, struct name_component *cnp)
{
	if (!doingcache) {
		cnp->flags &= ~MAKE_ENTRY;
		return nullptr;
	}
	if (cnp->name_len > NCHNAMLEN) {
		nchstats.ncs_long++;
		// cache_enter panics on a name this long, so the request to make an entry is withdrawn
		// here.
		cnp->flags &= ~MAKE_ENTRY;
		return nullptr;
	}
	struct namecache *ncp = cache_lookup_entry(dvp, cnp);
	if (ncp == nullptr)
		nchstats.ncs_miss++;
	return ncp;
}

int
cache_lookup(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp)
{
	*vpp = nullptr;
	struct namecache *ncp = cache_find(dvp, cnp);
	if (ncp == nullptr)
		return -1;
	// A caller that does not want the name cached also gets no answer from the cache: the entry is
	// dropped and the file system is asked.
	if ((cnp->flags & MAKE_ENTRY) == 0) {
		nchstats.ncs_badhits++;
		cache_unlink(ncp);
		cache_free(ncp);
		return -1;
	}
	if (ncp->vnode == nullptr) {
		cnp->flags |= ncp->flags;
		// Creating the last component needs the file system's own search, so a negative entry is
		// no answer there and is discarded. Any other lookup ends here with ENOENT.
		if (!((cnp->nameiop & OPMASK) == CREATE && (cnp->flags & IS_LAST))) {
			nchstats.ncs_neghits++;
			lru_touch(ncp);
			return ENOENT;
		}
		nchstats.ncs_badhits++;
		cache_unlink(ncp);
		cache_free(ncp);
		return -1;
	}

	struct vnode *vp = ncp->vnode;
	lru_touch(ncp);
	// Entries hold no reference, so one is taken now, without the vnode lock and without waiting.
	// A busy vnode counts as a miss, but its entry stays.
	int error = vget(vp, LK_OPT_NOWAIT);
	if (error != 0) {
		KASSERT(error == EBUSY);
		nchstats.ncs_falsehits++;
		return -1;
	}
	// The entry may go while a lock below sleeps: it is not used again.
	bool keep_parent = (cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST);
	// For "." the caller already holds the lock, and locking the same vnode again would deadlock;
	// the new reference is enough.
	if (vp == dvp) {
		error = 0;
	} else if (cnp->flags & ISDOTDOT) {
		// Locks are taken parent before child. Here dvp is the child, so it is released before vp
		// is locked, and locked again only if the caller wants it kept.
		VOP_UNLOCK(dvp, 0);
		cnp->flags |= PARENT_UNLOCKED;
		error = vn_lock(vp, LK_EXCLUSIVE);
		if (error == 0 && keep_parent) {
			int perror = vn_lock(dvp, LK_EXCLUSIVE);
			if (perror != 0) {
				vput(vp);
				return perror;
			}
			cnp->flags &= ~PARENT_UNLOCKED;
		}
	} else {
		error = vn_lock(vp, LK_EXCLUSIVE);
		// Going down, dvp stays locked until the child's lock is settled, then goes unless this is
		// the last component and LOCK_PARENT was given.
		if (error != 0 || !keep_parent) {
			VOP_UNLOCK(dvp, 0);
			cnp->flags |= PARENT_UNLOCKED;
		}
	}
	if (error != 0) {
		nchstats.ncs_badhits++;
		vrele(vp);
		// A return of -1 sends the caller to the file system, which expects dvp locked. If the
		// relock fails, its error is returned and PARENT_UNLOCKED stays set.
		if (cnp->flags & PARENT_UNLOCKED) {
			error = vn_lock(dvp, LK_EXCLUSIVE);
			if (error != 0)
				return error;
			cnp->flags &= ~PARENT_UNLOCKED;
		}
		return -1;
	}
	nchstats.ncs_goodhits++;
	*vpp = vp;
	return 0;
}

// Same search without any vnode locking: a hit returns vp referenced but unlocked, and dvp's lock
// is left as it was. MAKE_ENTRY and the operation are not looked at, so an entry found is never
// dropped here.
int
cache_lookup_raw(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp)
{
	*vpp = nullptr;
	struct namecache *ncp = cache_find(dvp, cnp);
	if (ncp == nullptr)
		return -1;
	lru_touch(ncp);
	if (ncp->vnode == nullptr) {
		cnp->flags |= ncp->flags;
		nchstats.ncs_neghits++;
		return ENOENT;
	}
	struct vnode *vp = ncp->vnode;
	if (vget(vp, LK_OPT_NOWAIT) != 0) {
		nchstats.ncs_falsehits++;
		return -1;
	}
	*vpp = vp;
	return 0;
}

int
cache_revlookup(struct vnode *vp, struct vnode **dvpp, char **bpp, char *bufp)
{
	if (!doingcache)
		goto miss;
	for (struct namecache *ncp = list_first(ncvhash_of(vp)); ncp != nullptr;
	    ncp = list_next(ncp, &namecache::rev_link)) {
		if (ncp->vnode != vp || ncp->dir == nullptr || ncp->dir == vp)
			continue;
		if (ncp->name_len == 1 && ncp->name[0] == '.')
			panic("cache_revlookup: found entry for .");
		if (ncp->name_len == 2 && ncp->name[0] == '.' && ncp->name[1] == '.')
			panic("cache_revlookup: found entry for ..");
		nchstats.ncs_revhits++;
		if (bufp != nullptr) {
			// The path is built backwards from *bpp, and one byte must stay free for the slash
			// getcwd_common puts in front. With bufp at 100 and *bpp at 106, a 5-byte name starts
			// at 101 and fits; a 6-byte name would start at 100 and gives ERANGE. The parent is
			// returned without a reference.
			char *bp = *bpp - ncp->name_len;
			if (bp <= bufp) {
				*dvpp = nullptr;
				return ERANGE;
			}
			memcpy(bp, ncp->name, static_cast<size_t>(ncp->name_len));
			*bpp = bp;
		}
		*dvpp = ncp->dir;
		return 0;
	}
	nchstats.ncs_revmiss++;
miss:
	*dvpp = nullptr;
	return -1;
}

void
cache_enter(struct vnode *dvp, struct vnode *vp, struct name_component *cnp)
{
	if (cnp->name_len > NCHNAMLEN)
		panic("cache_enter: name too long");
	if (!doingcache)
		return;

	struct namecache *ncp;
	if (numcache < numvnodes) {
		// Counted before pool_get, which may sleep, so that others entering names meanwhile see
		// this entry in the total.
		numcache++;
		ncp = static_cast<struct namecache *>(pool_get(&namecache_pool, PR_MAYSLEEP));
		memset(ncp, 0, sizeof(*ncp));
	} else if ((ncp = tailq_first(&nclruhead)) != nullptr) {
		// A recycled entry is not zeroed and numcache does not change; the links it may not use
		// again are reset by hand below.
		cache_unlink(ncp);
	} else {
		return;
	}

	// The allocation may have slept while another lookup entered the same name.
	struct namecache *dup = cache_lookup_entry(dvp, cnp);
	if (dup != nullptr) {
		cache_unlink(dup);
		cache_free(dup);
	}
	KASSERT(cache_lookup_entry(dvp, cnp) == nullptr);

	ncp->vnode = vp;
	ncp->flags = vp == nullptr ? (cnp->flags & IS_WHITEOUT) : 0;
	ncp->dir = dvp;
	list_insert_head(&dvp->v_dnclist, ncp, &namecache::dir_link);
	if (vp != nullptr)
		list_insert_head(&vp->v_nclist, ncp, &namecache::vnode_link);
	else
		ncp->vnode_link.le_prev = nullptr;
	ncp->name_len = static_cast<int8_t>(cnp->name_len);
	memcpy(ncp->name, cnp->name_ptr, static_cast<size_t>(cnp->name_len));
	tailq_insert_tail(&nclruhead, ncp, &namecache::lru_link);
	list_insert_head(nchhash(dvp, cnp->hash), ncp, &namecache::hash_link);
	ncp->rev_link.le_prev = nullptr;
	ncp->rev_link.le_next = nullptr;

	// Only directories reached by a real name go in the reverse table. "." and ".." must stay out,
	// since cache_revlookup panics on finding them.
	if (vp != nullptr && vp != dvp && vp->v_type == VDIR &&
	    !is_dot_or_dotdot(cnp->name_ptr, cnp->name_len))
		list_insert_head(ncvhash_of(vp), ncp, &namecache::rev_link);
}

/*
 * Heads asked of hashinit: desiredvnodes / divisor, but never none, since a small
 * kern.maxvnodes would otherwise leave the reverse table without a head.
 */
static u_int
table_request(int divisor)
{
	// With desiredvnodes 1000 and divisor 8 this is 125; with 5 it is 0, which becomes 1.
	int n = desiredvnodes / divisor;
	return n < 1 ? 1u : static_cast<u_int>(n);
}

static ListHead<namecache> *
cache_table(u_int heads, u_long *mask)
{
	return static_cast<ListHead<namecache> *>(hashinit(heads, HASH_LIST, M_CACHE, M_WAITOK,
	    mask));
}

void
nchinit(void)
{
	// The pool is set up once only, even if nchinit is called again.
	if (!namecache_pool_ready) {
		pool_init(&namecache_pool, sizeof(struct namecache), 0, 0, 0, "ncachepl", nullptr);
		namecache_pool_ready = true;
	}
	tailq_init(&nclruhead);
	nchashtbl = cache_table(table_request(1), &nchash);
	ncvhashtbl = cache_table(table_request(8), &ncvhash);
}

void
nchreinit(void)
{
	u_long mask1, mask2;
	// Both allocations may sleep, so they finish before any global changes; each table and its
	// mask are then switched together.
	ListHead<namecache> *hash1 = cache_table(table_request(1), &mask1);
	ListHead<namecache> *hash2 = cache_table(table_request(8), &mask2);
	ListHead<namecache> *old1 = nchashtbl, *old2 = ncvhashtbl;
	u_long oldmask1 = nchash, oldmask2 = ncvhash;
	nchashtbl = hash1;
	nchash = mask1;
	ncvhashtbl = hash2;
	ncvhash = mask2;
	// Old entries stay on the LRU queue and their vnodes' lists, findable by no one.
	for (u_long i = 0; i <= oldmask1; i++) {
		struct namecache *ncp;
		// Entries must leave the old buckets before hashdone frees them, or their links would
		// point into freed memory.
		while ((ncp = list_first(&old1[i])) != nullptr)
			list_remove(ncp, &namecache::hash_link);
	}
	for (u_long i = 0; i <= oldmask2; i++) {
		struct namecache *ncp;
		while ((ncp = list_first(&old2[i])) != nullptr)
			list_remove(ncp, &namecache::rev_link);
	}
	hashdone(old1, M_CACHE);
	hashdone(old2, M_CACHE);
}

void
cache_purge1(struct vnode *vp, const void *cnparg, int flags)
{
	const auto *cnp = static_cast<const struct name_component *>(cnparg);
	struct namecache *ncp;
	if (flags & PURGE_PARENTS) {
		// cache_unlink takes the entry off this list, so reading the head again walks the whole
		// list to its end.
		while ((ncp = list_first(&vp->v_nclist)) != nullptr) {
			cache_unlink(ncp);
			cache_free(ncp);
		}
	}
	if (flags & PURGE_CHILDREN) {
		while ((ncp = list_first(&vp->v_dnclist)) != nullptr) {
			cache_unlink(ncp);
			cache_free(ncp);
		}
	}
	if (cnp != nullptr) {
		// Here vp is the directory, and only the entry for this one name goes.
		ncp = cache_lookup_entry(vp, cnp);
		if (ncp != nullptr) {
			cache_unlink(ncp);
			cache_free(ncp);
		}
	}
}

void
cache_purgevfs(struct mount *mp)
{
	struct namecache *ncp, *next;
	for (ncp = tailq_first(&nclruhead); ncp != nullptr; ncp = next) {
		// Read before the entry can be freed.
		next = tailq_next(ncp, &namecache::lru_link);
		if (ncp->dir != nullptr && ncp->dir->v_mount == mp) {
			cache_unlink(ncp);
			cache_free(ncp);
		}
	}
}

void
namecache_print(struct vnode *vp, void (*pr)(const char *, ...))
{
	struct vnode *dvp = nullptr;
	for (struct namecache *ncp = tailq_first(&nclruhead); ncp != nullptr;
	    ncp = tailq_next(ncp, &namecache::lru_link)) {
		if (ncp->vnode == vp) {
			(*pr)("name %.*s\n", ncp->name_len, ncp->name);
			dvp = ncp->dir;
		}
	}
	if (dvp == nullptr) {
		(*pr)("name not found\n");
		return;
	}
	for (struct namecache *ncp = tailq_first(&nclruhead); ncp != nullptr;
	    ncp = tailq_next(ncp, &namecache::lru_link)) {
		if (ncp->vnode == dvp)
			(*pr)("parent %.*s\n", ncp->name_len, ncp->name);
	}
}

KERNEL_END
