/*
 * FAT nodes: the hash from an entry's location to its node, building a node from its
 * directory entry, writing it back, and changing a file's length. The entry is outside
 * input: sizes and chains it names are checked against the volume before use.
 */
#include "fs/msdosfs/denode.h"

#include "fs/msdosfs/direntry.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/subr.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_vnode.h"

KERNEL_BEGIN

POOL_INIT(msdosfs_denode_pool, sizeof(struct denode), 0, 0, 0, "msdosnopl",
    &pool_allocator_nointr);

namespace {

struct denode **dehashtbl;
// The index mask, one less than the number of chains, so loops over the table run up to and
// including it.
u_long dehash;

// Entries are 32 bytes apart, so the offset is shifted by 5 to make neighbours differ by one. With
// dev 0, cluster 5, offset 64 and mask 7 the chain is (0 + 5 + 2) & 7 = 7.
struct denode **
dehash_chain(struct denode **tbl, u_long mask, dev_t dev, uint32_t dirclust, uint32_t diroff)
{
	return &tbl[(dev + dirclust + (diroff >> 5)) & mask];
}

// de_prev holds the address of the pointer that leads to this node, either the chain head or the
// predecessor's de_next. Removal therefore needs neither the head nor the hash key.
void
chain_insert(struct denode **head, struct denode *dep)
{
	dep->de_next = *head;
	if (*head != nullptr)
		(*head)->de_prev = &dep->de_next;
	*head = dep;
	dep->de_prev = head;
}

int
msdosfs_gop_alloc(struct vnode *, off_t, off_t, int, struct ucred *)
{
	return 0;
}

// Only notes that a time is due; msdosfs_detimes later turns the flags into DOS fields.
void
msdosfs_gop_markupdate(struct vnode *vp, int flags)
{
	struct denode *dep = VTODE(vp);
	if (flags & GOP_UPDATE_ACCESSED)
		dep->de_flag |= DE_TOUCH_ATIME;
	if (flags & GOP_UPDATE_MODIFIED)
		dep->de_flag |= DE_TOUCH_MTIME;
}

// Rounds up: with 4096-byte clusters 0 bytes need 0, 1 needs 1 and 4097 need 2. The sum is 64-bit
// because a length near 4 GiB plus the mask would wrap in 32 bits.
uint32_t
clusters_for(const struct msdosfs_mnt *fmp, uint32_t bytes)
{
	return (uint32_t)(((uint64_t)bytes + fmp->fm_crbomask) >> fmp->fm_cnshift);
}

// The fixed root area has no cluster chain to cut or extend, and start cluster 0 marks it. The
// FAT32 root does not match, since deget gives it its real start cluster.
bool
is_fat1216_root(const struct denode *dep)
{
	return de_isdir(dep) && dep->de_StartCluster == 0;
}

} // namespace

const struct genfs_ops msdosfs_genfsops = {
	genfs_size,
	msdosfs_gop_alloc,
	genfs_gop_write,
	msdosfs_gop_markupdate,
};

void
msdosfs_init(void)
{
	dehashtbl = static_cast<struct denode **>(
	    hashinit((u_int)desiredvnodes / 2, HASH_LIST, M_MSDOSFSMNT, M_WAITOK, &dehash));
}

void
msdosfs_reinit(void)
{
	u_long mask;
	// The new table is allocated first because this may sleep, and the old one must stay usable
	// until then.
	auto *tbl = static_cast<struct denode **>(
	    hashinit((u_int)desiredvnodes / 2, HASH_LIST, M_MSDOSFSMNT, M_WAITOK, &mask));
	for (u_long i = 0; i <= dehash; i++)
		while (struct denode *dep = dehashtbl[i]) {
			// Unlinking advances the old head, which ends the inner loop, and it must come before
			// chain_insert overwrites the node's links.
			denode_hash_remove(dep);
			chain_insert(dehash_chain(tbl, mask, dep->de_dev, dep->de_dirclust,
			    dep->de_diroffset), dep);
		}
	struct denode **old = dehashtbl;
	dehashtbl = tbl;
	dehash = mask;
	hashdone(old, M_MSDOSFSMNT);
}

void
msdosfs_done(void)
{
	hashdone(dehashtbl, M_MSDOSFSMNT);
	dehashtbl = nullptr;
}

// On success the vnode comes back referenced and exclusively locked, and the caller must release
// it. Nodes with de_refcnt 0 are passed over, so an entry location can be given to a new node
// while the old one is still hashed.
struct denode *
denode_hash_find(dev_t dev, uint32_t dirclust, uint32_t diroff)
{
loop:
	for (struct denode *dep = *dehash_chain(dehashtbl, dehash, dev, dirclust, diroff);
	    dep != nullptr; dep = dep->de_next)
		if (dep->de_dirclust == dirclust && dep->de_diroffset == diroff &&
		    dep->de_dev == dev && dep->de_refcnt != 0) {
			// A failed vget may have slept, so dep and its chain can no longer be relied on and
			// the search starts again from the head.
			if (vget(DETOV(dep), LK_REQ_EXCLUSIVE | LK_OPT_INTERLOCK) != 0)
				goto loop;
			return dep;
		}
	return nullptr;
}

void
denode_hash_insert(struct denode *dep)
{
	chain_insert(dehash_chain(dehashtbl, dehash, dep->de_dev, dep->de_dirclust,
	    dep->de_diroffset), dep);
}

void
denode_hash_remove(struct denode *dep)
{
	// A null de_prev means the node is on no chain. This makes a second removal harmless, as when
	// deget unhashes a failed node and msdosfs_reclaim does so again.
	if (dep->de_prev == nullptr)
		return;
	if (dep->de_next != nullptr)
		dep->de_next->de_prev = dep->de_prev;
	*dep->de_prev = dep->de_next;
	dep->de_next = nullptr;
	dep->de_prev = nullptr;
}

/* Whether a node of that name is in the hash, without taking it. */
static bool
denode_hashed(dev_t dev, uint32_t dirclust, uint32_t diroff)
{
	for (struct denode *dep = *dehash_chain(dehashtbl, dehash, dev, dirclust, diroff);
	    dep != nullptr; dep = dep->de_next)
		if (dep->de_dirclust == dirclust && dep->de_diroffset == diroff &&
		    dep->de_dev == dev && dep->de_refcnt != 0)
			return true;
	return false;
}

// Folds the pending time flags into the DOS fields and marks the node dirty so that the entry gets
// written. With no flag pending it changes nothing.
void
msdosfs_detimes(struct denode *dep, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *cre)
{
	if ((dep->de_flag & (DE_TOUCH_MTIME | DE_TOUCH_CTIME | DE_TOUCH_ATIME)) == 0)
		return;
	struct msdosfs_mnt *fmp = dep->de_fmp;
	dep->de_flag |= DE_DIRTY;
	if (dep->de_flag & DE_TOUCH_MTIME) {
		unix2dostime(mod, fmp->fm_gmtoff, &dep->de_MDate, &dep->de_MTime, nullptr);
		dep->de_Attributes |= ATTR_ARCHIVE;
	}
	// Without long names, access and creation times are not recorded, yet their flags are still
	// cleared below.
	if ((fmp->fm_flags & MSDOSFS_NO_LONG_NAMES) == 0) {
		if (dep->de_flag & DE_TOUCH_ATIME)
			unix2dostime(acc, fmp->fm_gmtoff, &dep->de_ADate, nullptr, nullptr);
		if (dep->de_flag & DE_TOUCH_CTIME)
			unix2dostime(cre, fmp->fm_gmtoff, &dep->de_CDate, &dep->de_CTime, &dep->de_CHun);
	}
	dep->de_flag &= ~(DE_TOUCH_MTIME | DE_TOUCH_CTIME | DE_TOUCH_ATIME);
}

// Finds or builds the node for an entry location and returns it with its vnode locked and
// referenced. On failure *depp is null and nothing is left for the caller to release.
int
deget(struct msdosfs_mnt *fmp, uint32_t dirclust, uint32_t diroffset, struct denode **depp)
{
	// The FAT32 root can be asked for as MSDOSFS_ROOT or by its real cluster; mapping one to the
	// other before hashing keeps a single node for it.
	if (FAT32(fmp) && dirclust == MSDOSFS_ROOT)
		dirclust = fmp->fm_rootdir;
	struct denode *ldep;
	struct vnode *nvp;
	for (;;) {
		if ((ldep = denode_hash_find(fmp->fm_dev, dirclust, diroffset)) != nullptr) {
			*depp = ldep;
			return 0;
		}
		int error = getnewvnode(VT_MSDOSFS, fmp->fm_mount, msdosfs_vnodeop_p, &nvp);
		if (error) {
			*depp = nullptr;
			return error;
		}
		ldep = static_cast<struct denode *>(pool_get(&msdosfs_denode_pool, PR_MAYSLEEP));
		/* Both may have slept: another finder may have built the node meanwhile. */
		if (!denode_hashed(fmp->fm_dev, dirclust, diroffset))
			break;
		// Another thread built the node first, so both allocations go back and the next pass finds
		// that node in the hash.
		pool_put(&msdosfs_denode_pool, ldep);
		ungetnewvnode(nvp);
	}
	memset(ldep, 0, sizeof *ldep);
	nvp->v_data = ldep;
	ldep->de_vnode = nvp;
	ldep->de_flag = 0;
	ldep->de_dev = fmp->fm_dev;
	ldep->de_dirclust = dirclust;
	ldep->de_diroffset = diroffset;
	// Zeroed memory would read as a cached mapping for file cluster 0, so the slots are marked
	// empty explicitly.
	for (int i = 0; i < FC_SIZE; i++)
		ldep->de_fc[i].fc_frcn = FCE_EMPTY;
	/* Locked before it is visible: a second finder waits instead of building it twice. */
	(void)lockmgr(nvp->v_vnlock, LK_REQ_EXCLUSIVE, nullptr);
	denode_hash_insert(ldep);
	ldep->de_refcnt = 1;
	ldep->de_fmp = fmp;
	genfs_node_init(nvp, &msdosfs_genfsops);

	bool isroot = (dirclust == MSDOSFS_ROOT || (FAT32(fmp) && dirclust == fmp->fm_rootdir)) &&
	    diroffset == MSDOSFS_ROOT_OFS;
	if (isroot) {
		nvp->v_flag |= VROOT;
		ldep->de_Attributes = ATTR_DIRECTORY;
		if (FAT32(fmp)) {
			ldep->de_StartCluster = fmp->fm_rootdir;
		} else {
			ldep->de_StartCluster = MSDOSFS_ROOT;
			ldep->de_FileSize = fmp->fm_rootsize * fmp->fm_bps;
		}
		ldep->de_CHun = 0;
		ldep->de_CTime = 0x0000;
		ldep->de_CDate = 0x0021;
		ldep->de_ADate = 0x0021;
		ldep->de_MTime = 0x0000;
		ldep->de_MDate = 0x0021;
	} else {
		struct buf *bp;
		struct direntry *ep;
		int error = readep(fmp, dirclust, diroffset, &bp, &ep);
		if (error) {
			/* Nobody may find the half-built node: it goes with its vnode. */
			ldep->de_Name[0] = SLOT_DELETED;
			denode_hash_remove(ldep);
			vput(nvp);
			*depp = nullptr;
			return error;
		}
		memcpy(ldep->de_Name, ep->de_name, 8);
		memcpy(ldep->de_Name + 8, ep->de_ext, 3);
		ldep->de_Attributes = ep->de_attr;
		ldep->de_CHun = ep->de_chundredth;
		ldep->de_CTime = getushort(ep->de_ctime);
		ldep->de_CDate = getushort(ep->de_cdate);
		ldep->de_ADate = getushort(ep->de_adate);
		ldep->de_MTime = getushort(ep->de_mtime);
		ldep->de_MDate = getushort(ep->de_mdate);
		ldep->de_StartCluster = getushort(ep->de_startclust);
		// The other FAT widths have 16-bit cluster numbers, so the high bytes of their entries are
		// not used.
		if (FAT32(fmp))
			ldep->de_StartCluster |= (uint32_t)getushort(ep->de_highclust) << 16;
		ldep->de_FileSize = getulong(ep->de_filesize);
		brelse(bp);
	}

	if (de_isdir(ldep)) {
		nvp->v_type = VDIR;
		if (ldep->de_StartCluster != MSDOSFS_ROOT) {
			uint32_t size;
			// No chain reaches this cluster index, so E2BIG is the expected result and size then
			// holds the chain's cluster count. Three clusters of 4096 bytes give a length of
			// 12288. After another error the node is still returned, with the size it already had.
			int error = pcbmap(ldep, 0xffffffffu, nullptr, &size, nullptr);
			if (error == E2BIG)
				ldep->de_FileSize = (uint32_t)((uint64_t)size << fmp->fm_cnshift);
			else
				printf("deget(): pcbmap returned %d\n", error);
		}
	} else {
		nvp->v_type = VREG;
	}
	ldep->de_devvp = fmp->fm_devvp;
	// Dropped again by msdosfs_reclaim.
	vref(ldep->de_devvp);
	uvm_vnp_setsize(nvp, ldep->de_FileSize);
	*depp = ldep;
	return 0;
}

int
deupdat(struct denode *dep, int waitfor)
{
	return VOP_UPDATE(DETOV(dep), nullptr, nullptr, waitfor ? UPDATE_WAIT : 0);
}

// Cuts the file to length, or hands a longer length to deextend. The shorter size is written to
// the directory entry before the tail of the chain is freed, so the entry on disk does not claim
// clusters that may already belong to another file.
int
detrunc(struct denode *dep, uint32_t length, int flags, struct ucred *cred, struct proc *)
{
	struct msdosfs_mnt *fmp = dep->de_fmp;
	struct vnode *vp = DETOV(dep);

	if (is_fat1216_root(dep)) {
		printf("detrunc(): can't truncate root directory, clust %ld, offset %ld\n",
		    (long)dep->de_dirclust, (long)dep->de_diroffset);
		return EINVAL;
	}
	/* The VM layer learns a longer size from deextend, once the clusters are there. */
	if (dep->de_FileSize < length)
		return deextend(dep, length, cred);

	uint32_t kept = clusters_for(fmp, length);
	uint32_t chaintofree = 0;
	// This value means that no cluster is kept, so there is no FAT entry to turn into an end mark.
	uint32_t eofentry = 0xffffffffu;
	daddr_t bn = 0;
	int error;
	if (length == 0) {
		chaintofree = dep->de_StartCluster;
		dep->de_StartCluster = 0;
	} else {
		// Finds the last kept cluster, both its block for clearing the tail and its number for
		// ending the chain. For length 5000 and 4096-byte clusters kept is 2, so file cluster 1 is
		// mapped.
		error = pcbmap(dep, kept - 1, &bn, &eofentry, nullptr);
		if (error)
			return error;
	}
	fc_purge(dep, kept);

	uint32_t boff = length & fmp->fm_crbomask;
	if (boff != 0) {
		if (de_isdir(dep)) {
			struct buf *bp;
			error = bread(fmp->fm_devvp, bn, (int)fmp->fm_bpcluster, NOCRED, &bp);
			if (error) {
				brelse(bp);
				return error;
			}
			// Zeroed entries begin with SLOT_EMPTY, so directory scans stop at the new end instead
			// of reading stale entries.
			memset(bp->b_data + boff, 0, fmp->fm_bpcluster - boff);
			if (flags & IOF_SYNC)
				(void)bwrite(bp);
			else
				bdwrite(bp);
		} else {
			/* The rest of the kept cluster, as far as the old length had data there. */
			uint64_t end = (uint64_t)length - boff + fmp->fm_bpcluster;
			// Cutting 6000 bytes to 5000 with 4096-byte clusters gives boff 904 and end 8192,
			// lowered to 6000, so 1000 bytes are zeroed.
			if (end > dep->de_FileSize)
				end = dep->de_FileSize;
			if (end > length)
				uvm_vnp_zerorange(vp, length, (size_t)(end - length));
		}
	}
	uvm_vnp_setsize(vp, length);

	dep->de_FileSize = length;
	if (!de_isdir(dep))
		dep->de_flag |= DE_TOUCH_MTIME | DE_DIRTY;
	// From here an error is remembered but does not stop the work: the size has already changed,
	// so the chain still has to be shortened.
	int allerror = vtruncbuf(vp, (daddr_t)kept, 0, 0);
	int uerror = deupdat(dep, 1);
	if (allerror == 0)
		allerror = uerror;

	/* Zeroing the tail maps pages, and so clusters past the new end, into the cache. */
	fc_purge(dep, kept);
	if (eofentry != 0xffffffffu) {
		// One step ends the chain at the last kept cluster and returns its former successor, the
		// head of the part to free.
		error = fatentry(FAT_GET_AND_SET, fmp, eofentry, &chaintofree, fat_eof(fmp));
		if (error)
			return error;
		fc_setcache(dep, FC_LASTFC, (length - 1) >> fmp->fm_cnshift, eofentry);
	}
	// Zero means there was no chain, and a value from fat_reserved up is no cluster number but,
	// for instance, an old end mark.
	if (chaintofree != 0 && chaintofree < fat_reserved(fmp)) {
		error = freeclusterchain(fmp, chaintofree);
		if (error && allerror == 0)
			allerror = error;
	}
	return allerror;
}

// Grows a regular file, adding clusters only when the last one has no room. From 5000 to 9000
// bytes with 4096-byte clusters the count goes from 2 to 3, so one is added. The length must
// exceed the current size, or the kernel panics.
int
deextend(struct denode *dep, uint32_t length, struct ucred *cred)
{
	struct msdosfs_mnt *fmp = dep->de_fmp;
	if (is_fat1216_root(dep))
		return EINVAL;
	if (de_isdir(dep))
		return EISDIR;
	if (length <= dep->de_FileSize)
		panic("deextend: file too large");

	uint32_t osize = dep->de_FileSize;
	uint32_t count = clusters_for(fmp, length) - clusters_for(fmp, osize);
	if (count > 0) {
		if (count > fmp->fm_freecount)
			return ENOSPC;
		int error = extendfile(dep, count, nullptr, nullptr, DE_CLEAR);
		// de_FileSize is still osize, so detrunc takes its shortening path and frees whatever
		// clusters extendfile had already attached.
		if (error) {
			(void)detrunc(dep, osize, 0, cred, nullptr);
			return error;
		}
	}
	struct vnode *vp = DETOV(dep);
	dep->de_FileSize = length;
	uvm_vnp_setsize(vp, length);
	dep->de_flag |= DE_TOUCH_MTIME | DE_DIRTY;
	// The new range may lie on clusters with old data of other files, so it is zeroed to keep that
	// from being read.
	uvm_vnp_zerorange(vp, osize, (size_t)(length - osize));
	return deupdat(dep, 1);
}

void
reinsert(struct denode *dep)
{
	// A directory is hashed by its own start cluster, which does not change when its entry moves.
	// A file is hashed by where its entry lies, so it must be rehashed after those fields change;
	// the removal does not depend on the old key.
	if (de_isdir(dep))
		return;
	denode_hash_remove(dep);
	denode_hash_insert(dep);
}

int
msdosfs_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);
	int error = 0;

	if (prtactive && vp->v_usecount != 0)
		vprint("msdosfs_inactive(): pushing active", vp);
	if (dep->de_Name[0] != SLOT_DELETED) {
		// No references remain to the file's entry, so its clusters are freed now that the last
		// user is gone. A read-only mount is left untouched.
		if (dep->de_refcnt <= 0 && (vp->v_mount->mnt_flag & MNT_RDONLY) == 0) {
			if (dep->de_FileSize != 0)
				error = detrunc(dep, 0, 0, NOCRED, ap->a_p);
			dep->de_Name[0] = SLOT_DELETED;
		}
		(void)deupdat(dep, 0);
	}
	VOP_UNLOCK(vp, 0);
	// A node marked deleted has no entry to be found by again, so its vnode is recycled at once
	// instead of staying cached.
	if (dep->de_Name[0] == SLOT_DELETED)
		(void)vrecycle(vp, nullptr, ap->a_p);
	return error;
}

int
msdosfs_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct denode *dep = VTODE(vp);

	if (prtactive && vp->v_usecount != 0)
		vprint("msdosfs_reclaim(): pushing active", vp);
	// Unhashed first, so that no finder can reach the node while it is taken apart.
	denode_hash_remove(dep);
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	// Null when deget failed while reading the entry, before it took the device reference.
	if (dep->de_devvp != nullptr) {
		vrele(dep->de_devvp);
		dep->de_devvp = nullptr;
	}
	pool_put(&msdosfs_denode_pool, dep);
	vp->v_data = nullptr;
	return 0;
}

KERNEL_END
