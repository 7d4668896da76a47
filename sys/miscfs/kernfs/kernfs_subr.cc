// kernfs nodes: the hash, creation with cookies, and revocation for key management.
#include "miscfs/kernfs/kernfs.h"

#include "kern/systm.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/subr.h"
#include "lib/kernel-support/libkern.h"
#include "kern/vnode_if.h"
#include "kern/rootconf.h"
#include "netkey/keydb.h"
#include "uvm/uvm_vnode.h"
#include "ufs/ufs/ufsmount.h"

// Keeps one kernfs node for a given type, mount, target and value, and hands out its vnode locked.
// kernfs_allocvp searches the hash first, then takes kfs_hashlock to create a node, gives it a
// cookie and a file number, and links it into both the hash and its mount's nodelist;
// kernfs_freevp undoes both links. Buckets are chosen by value alone, so the revoke functions can
// find the nodes of an SPI or policy id without knowing the mount. kernfs_hashinit has to run
// before the rest.
KERNEL_BEGIN

namespace {

ListHead<kernfs_node> *kfs_hashtbl;
// A mask from hashinit, not a count: bucket indexes run from 0 to kfs_ihash inclusive.
u_long kfs_ihash;
// Serialises creation in kernfs_allocvp; kernfs_hashget and the revoke functions walk the buckets
// without taking it.
struct lock kfs_hashlock;

ListHead<kernfs_node> *
kfs_bucket(uint32_t value)
{
	return &kfs_hashtbl[value & kfs_ihash];
}

struct vnode *
kernfs_hashget(kfstype type, struct mount *mp, const struct kern_target *kt, uint32_t value)
{
loop:
	for (struct kernfs_node *pp = list_first(kfs_bucket(value)); pp != nullptr;
	    pp = list_next(pp, &kernfs_node::kfs_hash)) {
		struct vnode *vp = pp->kfs_vnode;
		if (pp->kfs_type == type && vp->v_mount == mp && pp->kfs_kt == kt &&
		    pp->kfs_value == value) {
			// vget can sleep and can fail on a vnode being cleaned; the chain may have changed by
			// then, so the search restarts from the bucket head.
			if (vget(vp, LK_REQ_EXCLUSIVE) != 0)
				goto loop;
			return vp;
		}
	}
	return nullptr;
}

// Locks the vnode before the node can be found, so a concurrent kernfs_hashget waits in vget until
// the creator's caller lets go of the lock.
void
kernfs_hashins(struct kernfs_node *pp)
{
	(void)vn_lock(pp->kfs_vnode, LK_REQ_EXCLUSIVE | LK_RETRY);
	list_insert_head(kfs_bucket(pp->kfs_value), pp, &kernfs_node::kfs_hash);
}

u_int
kfs_hash_size()
{
	u_int n = (u_int)desiredvnodes / 4;
	return n != 0 ? n : 1;
}

} // namespace

void
kernfs_hashinit(void)
{
	lockinit(&kfs_hashlock, PINOD, "kfs_hashlock", 0, 0);
	kfs_hashtbl = static_cast<ListHead<kernfs_node> *>(
	    hashinit(kfs_hash_size(), HASH_LIST, M_UFSMNT, M_WAITOK, &kfs_ihash));
}

// Fills a table of the new size before swapping it in. Each node is placed again from kfs_value
// with the new mask, because its old bucket index does not carry over.
void
kernfs_hashreinit(void)
{
	u_long mask;
	auto *hash = static_cast<ListHead<kernfs_node> *>(
	    hashinit(kfs_hash_size(), HASH_LIST, M_UFSMNT, M_WAITOK, &mask));
	for (u_long i = 0; i <= kfs_ihash; i++) {
		struct kernfs_node *pp;
		while ((pp = list_first(&kfs_hashtbl[i])) != nullptr) {
			list_remove(pp, &kernfs_node::kfs_hash);
			list_insert_head(&hash[pp->kfs_value & mask], pp, &kernfs_node::kfs_hash);
		}
	}
	hashdone(kfs_hashtbl, M_UFSMNT);
	kfs_hashtbl = hash;
	kfs_ihash = mask;
}

void
kernfs_hashdone(void)
{
	hashdone(kfs_hashtbl, M_UFSMNT);
	kfs_hashtbl = nullptr;
}

int
kernfs_allocvp(struct mount *mp, struct vnode **vpp, kfstype type,
    const struct kern_target *kt, uint32_t value)
{
	struct vnode *vp;
	int error;

	for (;;) {
		if ((*vpp = kernfs_hashget(type, mp, kt, value)) != nullptr)
			return 0;
		// LK_OPT_SLEEPFAIL turns an acquisition that slept into an error, so the loop ends only if
		// no sleep came between the failed search and getting the lock.
		error = lockmgr(&kfs_hashlock, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL, nullptr);
		if (error == 0)
			break;
		/* Slept: another creator may have made the node meanwhile. */
	}

	// A device target yields the vnode that already exists for its dev_t, not a kernfs node, so
	// callers must not use VTOKERN on the result.
	if (type == KFSdevice) {
		if (kt == nullptr)
			panic("kernfs: kt == NULL for KFSdevice");
		dev_t *dp = static_cast<dev_t *>(kt->kt_data);
	loop:
		if (*dp == NODEV || !vfinddev(*dp, (enum vtype)kt->kt_vtype, &vp)) {
			(void)lockmgr(&kfs_hashlock, LK_REQ_RELEASE, nullptr);
			return ENOENT;
		}
		*vpp = vp;
		if (vget(*vpp, LK_REQ_EXCLUSIVE) != 0)
			goto loop;
		(void)lockmgr(&kfs_hashlock, LK_REQ_RELEASE, nullptr);
		return 0;
	}

	if ((error = getnewvnode(VT_KERNFS, mp, kernfs_vnodeop_p, &vp)) != 0) {
		*vpp = nullptr;
		(void)lockmgr(&kfs_hashlock, LK_REQ_RELEASE, nullptr);
		return error;
	}

	auto *pp = static_cast<struct kernfs_node *>(
	    malloc(sizeof(struct kernfs_node), M_TEMP, M_WAITOK | M_ZEROED));
	vp->v_data = pp;

	/* The lowest free cookie: the list is kept in ascending order. */
	struct kernfs_mount_info *kmp = VFSTOKERNFS(mp);
	struct kernfs_node *after = nullptr;
	struct kernfs_node *np = tailq_first(&kmp->nodelist);
	while (np != nullptr) {
		struct kernfs_node *next = tailq_next(np, &kernfs_node::kfs_list);
		// Example: with cookies 0, 1 and 3 listed and fileno_cookie at 3, the walk passes 0, finds
		// the gap after 1, sets the cookie to 2 and links the new node after 1.
		if (np->kfs_cookie == kmp->fileno_cookie) {
			kmp->fileno_cookie++;
			np = tailq_first(&kmp->nodelist);
			after = nullptr;
			continue;
		}
		after = np;
		if (next != nullptr) {
			if (np->kfs_cookie < kmp->fileno_cookie &&
			    kmp->fileno_cookie < next->kfs_cookie)
				break;
			if (np->kfs_cookie + 1 < next->kfs_cookie) {
				kmp->fileno_cookie = np->kfs_cookie + 1;
				break;
			}
		}
		np = next;
	}
	pp->kfs_cookie = kmp->fileno_cookie;
	if (after != nullptr)
		tailq_insert_after(&kmp->nodelist, after, pp, &kernfs_node::kfs_list);
	else
		tailq_insert_tail(&kmp->nodelist, pp, &kernfs_node::kfs_list);

	pp->kfs_type = type;
	pp->kfs_vnode = vp;
	// Example: hz, at index 5 of kern_targets, gets file number 7, while a node outside that table
	// with cookie 0 gets 64 | type.
	if (type == KFSrootdir)
		pp->kfs_fileno = 2;
	else if (kt >= &kern_targets[0] && kt < &kern_targets[static_nkern_targets] &&
	    (kt->kt_tag != KFSrootdir && kt->kt_tag != KFSparent))
		pp->kfs_fileno = 2 + (uint32_t)(kt - &kern_targets[0]);
	else
		pp->kfs_fileno = (uint32_t)(((pp->kfs_cookie + 1) << 6) | type);
	pp->kfs_value = value;
	pp->kfs_kt = kt;
	pp->kfs_mode = kt->kt_mode;
	vp->v_type = (enum vtype)kt->kt_vtype;
	if (type == KFSrootdir)
		vp->v_flag |= VROOT;

	kernfs_hashins(pp);
	uvm_vnp_setsize(vp, 0);
	(void)lockmgr(&kfs_hashlock, LK_REQ_RELEASE, nullptr);
	*vpp = vp;
	return 0;
}

void
kernfs_freevp(struct vnode *vp)
{
	struct kernfs_node *kfs = VTOKERN(vp);
	struct kernfs_mount_info *kmp = VFSTOKERNFS(vp->v_mount);
	list_remove(kfs, &kernfs_node::kfs_hash);
	tailq_remove(&kmp->nodelist, kfs, &kernfs_node::kfs_list);
	free(kfs, M_TEMP);
	vp->v_data = nullptr;
}

void
kernfs_revoke_sa(struct secasvar *sav)
{
	uint32_t spi = ntohl(sav->spi);
	for (struct kernfs_node *kfs = list_first(kfs_bucket(spi)); kfs != nullptr;
	    kfs = list_next(kfs, &kernfs_node::kfs_hash)) {
		struct vnode *vp = kfs->kfs_vnode;
		if (vp->v_usecount == 0 || kfs->kfs_type != KFSsa || kfs->kfs_value != spi)
			continue;
		/* Another association of the same SPI keeps the file alive. */
		struct mbuf *m = key_setdumpsa_spi(sav->spi);
		if (m != nullptr)
			m_freem(m);
		else
			VOP_REVOKE(vp, REVOKEALL);
		// Leaves the loop before its step reads kfs_hash, since the revocation may have freed this
		// node.
		break;
	}
}

void
kernfs_revoke_sp(uint32_t id)
{
	for (struct kernfs_node *kfs = list_first(kfs_bucket(id)); kfs != nullptr;) {
		// Saved first, because VOP_REVOKE can lead to kernfs_freevp, which unlinks and frees kfs.
		struct kernfs_node *next = list_next(kfs, &kernfs_node::kfs_hash);
		struct vnode *vp = kfs->kfs_vnode;
		if (vp->v_usecount > 0 && kfs->kfs_type == KFSsp && kfs->kfs_value == id)
			VOP_REVOKE(vp, REVOKEALL);
		kfs = next;
	}
}

void
kernfs_get_rrootdev(void)
{
	static bool tried;
	if (tried)
		return;
	tried = true;
	if (rootdev == NODEV)
		return;
	rrootdev = devsw_blk2chr(rootdev);
	if (rrootdev != NODEV)
		return;
	printf("kernfs_get_rrootdev: no raw root device\n");
}

KERNEL_END
