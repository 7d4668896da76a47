// The inode hash: the in-core inode of (device, inode number), and the lock that keeps
// two threads from making the same one.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/subr.h"
#include "kern/vnode.h"
#include "ufs/ufs/inode.h"

// Keeps the in-core inodes in chained hash buckets keyed by device and inode number. ufs_ihashinit
// must run first, since it makes the table and its mask. ufs_ihashins and ufs_ihashrem change the
// chains; ufs_ihashlookup returns a bare match, while ufs_ihashget also goes through vget.
// ufs_hashlock is set up here, but none of these functions takes it.
KERNEL_BEGIN

struct lock ufs_hashlock;

namespace {

struct ihashhead {
	struct inode	*lh_first;
};

struct ihashhead *ihashtbl;
// The mask for the table, not a hash value; it is also the index of the last bucket.
u_long ihash;

struct ihashhead *
chain(struct ihashhead *tbl, u_long mask, dev_t dev, uint32_t inum)
{
	return &tbl[(dev + inum) & mask];
}

void
insert_head(struct ihashhead *h, struct inode *ip)
{
	ip->i_hash_link.le_next = h->lh_first;
	if (h->lh_first != nullptr)
		h->lh_first->i_hash_link.le_prev = &ip->i_hash_link.le_next;
	h->lh_first = ip;
	// le_prev holds the address of the pointer that leads here, so removal needs no bucket.
	ip->i_hash_link.le_prev = &h->lh_first;
}

} // namespace

void
ufs_ihashinit(void)
{
	lockinit(&ufs_hashlock, PINOD, "ufs_hashlock", 0, 0);
	ihashtbl = static_cast<struct ihashhead *>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_UFSMNT, M_WAITOK, &ihash));
}

void
ufs_ihashreinit(void)
{
	u_long mask;
	auto *tbl = static_cast<struct ihashhead *>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_UFSMNT, M_WAITOK, &mask));
	for (u_long i = 0; i <= ihash; i++)
		while (struct inode *ip = ihashtbl[i].lh_first) {
			// Unhashing comes first: it moves the old head on, which ends the loop, and
			// insert_head then overwrites both links.
			ufs_ihashrem(ip);
			insert_head(chain(tbl, mask, ip->i_devno, ip->i_inum), ip);
		}
	struct ihashhead *old = ihashtbl;
	ihashtbl = tbl;
	ihash = mask;
	hashdone(old, M_UFSMNT);
}

void
ufs_ihashdone(void)
{
	hashdone(ihashtbl, M_UFSMNT);
	ihashtbl = nullptr;
}

struct vnode *
ufs_ihashlookup(dev_t dev, uint32_t inum)
{
	for (struct inode *ip = chain(ihashtbl, ihash, dev, inum)->lh_first; ip != nullptr;
	    ip = ip->i_hash_link.le_next)
		if (ip->i_inum == inum && ip->i_devno == dev)
			return ITOV(ip);
	return nullptr;
}

struct vnode *
ufs_ihashget(dev_t dev, uint32_t inum, int flags)
{
loop:
	for (struct inode *ip = chain(ihashtbl, ihash, dev, inum)->lh_first; ip != nullptr;
	    ip = ip->i_hash_link.le_next)
		if (ip->i_inum == inum && ip->i_devno == dev) {
			struct vnode *vp = ITOV(ip);
			/* A vnode reclaimed while we waited for it is gone: search again. */
			if (vget(vp, flags | LK_OPT_INTERLOCK) != 0)
				goto loop;
			return vp;
		}
	return nullptr;
}

void
ufs_ihashins(struct inode *ip)
{
	/* Locked before it is visible, so finders wait in vget until it is loaded. */
	(void)lockmgr(ip->i_vp->v_vnlock, LK_REQ_EXCLUSIVE, nullptr);
	insert_head(chain(ihashtbl, ihash, ip->i_devno, ip->i_inum), ip);
}

void
ufs_ihashrem(struct inode *ip)
{
	// A null le_prev means not hashed, so removing an inode twice does nothing the second time.
	if (ip->i_hash_link.le_prev == nullptr)
		return;
	if (ip->i_hash_link.le_next != nullptr)
		ip->i_hash_link.le_next->i_hash_link.le_prev = ip->i_hash_link.le_prev;
	*ip->i_hash_link.le_prev = ip->i_hash_link.le_next;
	ip->i_hash_link.le_next = nullptr;
	ip->i_hash_link.le_prev = nullptr;
}

KERNEL_END
