// The client's per-node caches: attributes with an age-scaled timeout, the directory
// offset to server cookie table, the ranges of unstable writes still to commit; and the
// one-time start-up of NFS.
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/subr.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_object.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "uvm/uvm_vnode.h"

// Keeps what the client remembers about a node between calls to the server and decides when that
// memory may still be used. Attributes from a reply enter through nfsm_loadattrcache, are decoded
// and stamped by nfs_loadattrcache, and are served by nfs_getattrcache until the age limit from
// nfs_attrtimeo is reached. Directory entries are counted objects that sit on both a hash chain
// and an insertion-ordered list, so whoever gets one from a search or an enter must hand it back
// with nfs_putdircache. The commit helpers keep one interval of pushed and one of to-be-pushed
// bytes in the nfsnode, and nfs_merge_commit_ranges folds the second into the first. nfs_init must
// run before the rest of NFS is used.
KERNEL_BEGIN

struct nfsdircache dzero;
// Used as a bit mask, so NFS_DIRHASHSIZ has to be a power of two.
const u_long nfsdirhashmask = NFS_DIRHASHSIZ - 1;
uint64_t nfs_commitsize;

/* The file-type bits of a mode (S_IFMT >> 12) as a vnode type. */
const enum vtype nfs_iftovt[16] = {
	VNON, VFIFO, VCHR, VNON, VDIR, VNON, VBLK, VNON,
	VREG, VNON, VLNK, VNON, VSOCK, VNON, VNON, VBAD,
};

namespace {

inline long
mono_sec()
{
	return read_mono_time().tv_sec;
}

} // namespace

// The lifetime is a tenth of the time since the data last changed, clamped to the minimum and
// maximum: a file changed 200 seconds ago gets 20 before clamping. NFSMNT_NOAC gives 0, which
// makes every lookup in nfs_getattrcache a miss.
int
nfs_attrtimeo(struct nfsnode *np)
{
	struct vnode *vp = NFSTOV(np);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if (nmp->nm_flag & NFSMNT_NOAC)
		return 0;
	if (np->n_flag & NMODIFIED)
		return NFS_MINATTRTIMO;
	// The modification time is a calendar time, so it is compared with time; the age of the cache
	// entry itself is measured on the monotonic clock elsewhere.
	long a = (time.tv_sec - np->n_datamtime.tv_sec) / 10;
	if (a < NFS_MINATTRTIMO)
		return NFS_MINATTRTIMO;
	if (a > NFS_MAXATTRTIMO)
		return NFS_MAXATTRTIMO;
	return (int)a;
}

// Decodes the wire attributes into np->n_vattr and reconciles them with local state. The vnode in
// *vpp may be replaced by an alias for a device, so a caller must go on with *vpp and not with its
// old pointer.
int
nfs_loadattrcache(struct vnode **vpp, struct nfs_fattr *fp, struct vattr *vaper, int flags)
{
	struct vnode *vp = *vpp;
	struct nfsnode *np = VTONFS(vp);
	struct vattr *vap = np->n_vattr;
	bool v3 = (VFSTONFS(vp->v_mount)->nm_flag & NFSMNT_NFSV3) != 0;
	enum vtype vtyp;
	uint32_t vmode, rdev;
	struct vattr_time mtime, atime, ctime;
	uint64_t size, bytes;
	uint32_t gen = 0;
	uint32_t *w = fp->w;

	if (v3) {
		// The mask keeps a type word from the wire inside the eight table slots.
		vtyp = (enum vtype)nv3tov_type[ntohl(w[0]) & 7];
		vmode = ntohl(w[1]);
		uint32_t major = ntohl(w[9]), minor = ntohl(w[10]);
		// Packs the device number with the low minor bits at the bottom, the major above them and
		// the remaining minor bits from bit 20: major 8 and minor 0x105 give 0x100805. mknodrpc
		// splits a number the same way when it sends one.
		rdev = ((major << 8) & 0xfffff) | (minor & 0xff) | ((minor >> 8) << 20);
		size = (uint64_t)ntohl(w[5]) << 32 | ntohl(w[6]);
		bytes = (uint64_t)ntohl(w[7]) << 32 | ntohl(w[8]);
		atime = { (int32_t)ntohl(w[15]), (int32_t)ntohl(w[16]) };
		mtime = { (int32_t)ntohl(w[17]), (int32_t)ntohl(w[18]) };
		ctime = { (int32_t)ntohl(w[19]), (int32_t)ntohl(w[20]) };
	} else {
		vtyp = (enum vtype)nv2tov_type[ntohl(w[0]) & 7];
		vmode = ntohl(w[1]);
		// A missing or regular type is taken again from the mode, which can tell more: mode
		// 0100644 gives index 8, VREG, and 0140755 gives index 12, VSOCK.
		if (vtyp == VNON || vtyp == VREG)
			vtyp = nfs_iftovt[(vmode >> 12) & 0xf];
		rdev = ntohl(w[7]);
		// Version 2 has no FIFO type; a character device numbered 0xffffffff stands for one, which
		// is also what mknodrpc sends.
		if (vtyp == VCHR && rdev == 0xffffffffu)
			vtyp = VFIFO;
		size = ntohl(w[5]);
		bytes = (uint64_t)ntohl(w[8]) * 512;
		// Microseconds become nanoseconds, and the all-ones "not set" value becomes 0 rather than
		// a wrapped product.
		auto us = [](uint32_t v) { return v == 0xffffffffu ? 0 : (int32_t)(v * 1000); };
		atime = { (int32_t)ntohl(w[11]), us(ntohl(w[12])) };
		mtime = { (int32_t)ntohl(w[13]), us(ntohl(w[14])) };
		ctime = { (int32_t)ntohl(w[15]), 0 };
		gen = ntohl(w[16]);
	}

	// A vnode still typed VNON is being loaded for the first time; its type, operations vector and
	// commit lock are settled here and later loads skip this.
	if (vp->v_type == VNON) {
		vp->v_type = vtyp;
		if (vtyp == VFIFO) {
			vp->v_op = fifo_nfsv2nodeop_p;
		} else if (vtyp == VREG) {
			lockinit(&np->n_commitlock, PINOD, "nfsclock", 0, 0);
		} else if (vtyp == VCHR || vtyp == VBLK) {
			vp->v_op = spec_nfsv2nodeop_p;
			struct vnode *nvp = checkalias(vp, rdev, vp->v_mount);
			if (nvp != nullptr) {
				/* Another vnode stands for the device: the node moves there. */
				KASSERT(lockstatus(&vp->v_lock) == LK_EXCLUSIVE);
				nvp->v_data = vp->v_data;
				// The nfsnode now belongs to nvp. Clearing the old pointer before the vnode is
				// released and destroyed keeps its teardown from reaching a node that is still in
				// use.
				vp->v_data = nullptr;
				VOP_UNLOCK(vp, 0);
				vp->v_op = spec_vnodeop_p;
				vrele(vp);
				vgone(vp);
				(void)vn_lock(nvp, LK_EXCLUSIVE | LK_RETRY);
				np->n_vnode = nvp;
				*vpp = vp = nvp;
			}
		}
		np->n_datamtime.tv_sec = mtime.tv_sec;
		np->n_datamtime.tv_nsec = mtime.tv_nsec;
	}

	uint32_t uid = ntohl(w[3]), gid = ntohl(w[4]);
	// Compares with the previous attributes, so it must precede the assignments below. A change of
	// owner, group, mode or change time resets n_accstamp, since access results learned earlier
	// may no longer hold.
	if (vap->va_uid != uid || vap->va_gid != gid || vap->va_mode != (vmode & 07777) ||
	    vap->va_ctime.tv_sec != ctime.tv_sec || vap->va_ctime.tv_nsec != ctime.tv_nsec)
		np->n_accstamp = -1;

	vap->va_type = vtyp;
	vap->va_mode = vmode & 07777;
	vap->va_nlink = ntohl(w[2]) & 0xffff;
	vap->va_uid = uid;
	vap->va_gid = gid;
	vap->va_fsid = vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	// Version 3 sends a 64-bit file number; the low word is what is kept.
	vap->va_fileid = (int32_t)(v3 ? ntohl(w[14]) : ntohl(w[10]));
	vap->va_bytes = bytes;
	vap->va_rdev = rdev;
	vap->va_atime = atime;
	vap->va_mtime = mtime;
	vap->va_ctime = ctime;
	vap->va_gen = gen;
	vap->va_flags = 0;
	vap->va_filerev = 0;
	switch (vtyp) {
	case VDIR:
		vap->va_blocksize = NFS_DIRFRAGSIZ;
		break;
	case VBLK:
		vap->va_blocksize = NFS_BLKDEVSIZE;
		break;
	case VCHR:
		vap->va_blocksize = MAXBSIZE;
		break;
	default:
		vap->va_blocksize = v3 ? (int32_t)vp->v_mount->mnt_stat.f_iosize : (int32_t)ntohl(w[6]);
		break;
	}

	if ((int64_t)size != np->n_size) {
		// With local writes pending, a smaller server size does not shrink the file: n_size 12000
		// against a reply of 8192 stays 12000. Otherwise the server's size wins, whether larger or
		// smaller.
		if ((np->n_flag & NMODIFIED) && (int64_t)size < np->n_size) {
			/* Local writes extend the file beyond what the server has seen. */
			vap->va_size = (uint64_t)np->n_size;
		} else {
			np->n_size = (int64_t)size;
			vap->va_size = size;
			if (vtyp == VREG) {
				// NAC_NOTRUNC is for callers that cannot have pages flushed at this point; the
				// flag leaves the work to nfs_delayedtruncate.
				if (flags & NAC_NOTRUNC)
					np->n_flag |= NTRUNCDELAYED;
				else
					nfs_truncatepages(vp, size);
			}
		}
	} else {
		vap->va_size = size;
	}
	np->n_attrstamp = (int32_t)mono_sec();
	if (vaper != nullptr) {
		*vaper = *vap;
		// Local times are laid over the caller's copy, so the cache itself keeps the server's
		// values.
		nfs_localtimes(np, vaper);
	}
	return 0;
}

// Drops the pages of the whole object, not just those beyond size, and does so before the new size
// is set.
void
nfs_truncatepages(struct vnode *vp, uint64_t size)
{
	(void)VOP_PUTPAGES(vp, 0, 0, PGO_SYNCIO | PGO_FREE | PGO_WHOLEOBJ);
	uvm_vnp_setsize(vp, size);
}

// Substitutes access and modification times noted locally, each under its own flag and both under
// NCHG.
void
nfs_localtimes(struct nfsnode *np, struct vattr *vaper)
{
	if (np->n_flag & NCHG) {
		if (np->n_flag & NACC)
			vaper->va_atime = { (int32_t)np->n_atim.tv_sec, (int32_t)np->n_atim.tv_nsec };
		if (np->n_flag & NUPD)
			vaper->va_mtime = { (int32_t)np->n_mtim.tv_sec, (int32_t)np->n_mtim.tv_nsec };
	}
}

// The version decides how many bytes are taken from the reply. If they cannot be had, the error
// returns before the cache is touched.
int
nfsm_loadattrcache(struct vnode **vpp, struct mbuf **mdp, caddr_t *dposp, struct vattr *vaper,
    int flags)
{
	bool v3 = (VFSTONFS((*vpp)->v_mount)->nm_flag & NFSMNT_NFSV3) != 0;
	caddr_t cp;
	int error = nfsm_dissect(mdp, dposp, v3 ? NFSX_V3FATTR : NFSX_V2FATTR, &cp);
	if (error != 0)
		return error;
	return nfs_loadattrcache(vpp, reinterpret_cast<struct nfs_fattr *>(cp), vaper, flags);
}

// Returns 0 with a copy of the attributes, or ENOENT when they are absent or too old. A stamp of 0
// means none are held, which is how other code invalidates them.
int
nfs_getattrcache(struct vnode *vp, struct vattr *vaper)
{
	struct nfsnode *np = VTONFS(vp);
	struct vattr *vap = np->n_vattr;

	if (np->n_attrstamp == 0) {
		nfsstats.attrcache_misses++;
		return ENOENT;
	}
	long age = mono_sec() - np->n_attrstamp;
	// An age equal to the limit is already a miss, so a limit of 0 never hits.
	if (age >= nfs_attrtimeo(np)) {
		nfsstats.attrcache_misses++;
		return ENOENT;
	}
	nfsstats.attrcache_hits++;
	// The cached size and n_size can drift apart after a load. A modified regular file keeps the
	// larger local size; otherwise the cached one is adopted.
	if ((int64_t)vap->va_size != np->n_size) {
		if (vap->va_type == VREG) {
			if ((np->n_flag & NMODIFIED) && (int64_t)vap->va_size < np->n_size)
				vap->va_size = (uint64_t)np->n_size;
			else
				np->n_size = (int64_t)vap->va_size;
			uvm_vnp_setsize(vp, (uint64_t)np->n_size);
		} else {
			np->n_size = (int64_t)vap->va_size;
		}
	}
	*vaper = *vap;
	nfs_localtimes(np, vaper);
	return 0;
}

void
nfs_delayedtruncate(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	if (np->n_flag & NTRUNCDELAYED) {
		np->n_flag &= ~NTRUNCDELAYED;
		// Uses n_size as it is now, which may differ from the size when the truncation was put
		// off.
		nfs_truncatepages(vp, (uint64_t)np->n_size);
	}
}

// Tests that the cached times are strictly later than the ones passed in; directories must pass on
// the change time too. Equal times fail: 100.5 against 100.5 gives EINVAL and marks the mount.
// While the mark is younger than NFS_WCCKLUDGE_TIMEOUT, even good times give EPERM; after that it
// is cleared.
int
nfs_check_wccdata(struct nfsnode *np, const struct timespec *ctime,
    const struct timespec *mtime, int docheck)
{
	if (!docheck)
		return 0;
	struct vnode *vp = NFSTOV(np);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct vattr *vap = np->n_vattr;
	auto later = [](const struct vattr_time &a, const struct timespec *b) {
		return a.tv_sec > b->tv_sec || (a.tv_sec == b->tv_sec && a.tv_nsec > b->tv_nsec);
	};
	bool ok = later(vap->va_mtime, mtime) && (vp->v_type != VDIR || later(vap->va_ctime, ctime));
	if (!ok) {
		nmp->nm_iflag |= NFSMNT_WCCKLUDGE;
		nmp->nm_wcckludgetime = (int32_t)mono_sec();
		return EINVAL;
	}
	if (nmp->nm_iflag & NFSMNT_WCCKLUDGE) {
		if (mono_sec() - nmp->nm_wcckludgetime < NFS_WCCKLUDGE_TIMEOUT)
			return EPERM;
		nmp->nm_iflag &= ~NFSMNT_WCCKLUDGE;
	}
	return 0;
}

// Adds the eight bytes as signed values, so byte order does not matter. Offset 0x1234 sums to 0x12
// + 0x34 = 70 before masking, and a 0xff byte counts as -1; the mask brings a negative sum back
// into range.
u_long
nfs_dirhash(uint64_t off)
{
	const int8_t *p = reinterpret_cast<const int8_t *>(&off);
	int sum = 0;
	for (int i = 0; i < 8; i++)
		sum += p[i];
	return (u_long)sum & nfsdirhashmask;
}

void
nfs_initdircache(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	u_long mask;
	auto *tbl = static_cast<ListHead<nfsdircache> *>(
	    hashinit(NFS_DIRHASHSIZ, HASH_LIST, M_NFSDIROFF, M_WAITOK, &mask));
	/* The allocation may have slept: another thread may have installed one. */
	if (np->n_dircache != nullptr) {
		hashdone(tbl, M_NFSDIROFF);
		return;
	}
	np->n_dircache = tbl;
	tailq_init(&np->n_dirchain);
	np->n_dircachesize = 0;
}

// Allocates one zeroed generation counter per hash chain, used to build 32-bit cookies. As with
// the table, the loser of a race during the allocation frees its own.
void
nfs_initdirxlatecookie(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	KASSERT(VFSTONFS(vp->v_mount)->nm_flag & NFSMNT_XLATECOOKIE);
	auto *g = static_cast<uint32_t *>(malloc(NFS_DIRHASHSIZ * sizeof(uint32_t), M_NFSDIROFF,
	    M_WAITOK | M_ZEROED));
	if (np->n_dirgens != nullptr) {
		free(g, M_NFSDIROFF);
		return;
	}
	np->n_dirgens = g;
}

namespace {

struct nfsdircache *
search_chain(ListHead<nfsdircache> *head, bool by32, uint64_t off)
{
	for (struct nfsdircache *d = list_first(head); d; d = list_next(d, &nfsdircache::dc_hash)) {
		if (by32 ? d->dc_cookie32 == (uint32_t)off : d->dc_cookie == off)
			return d;
	}
	return nullptr;
}

} // namespace

// Finds an entry by server offset, or by 32-bit cookie when do32 is set, and returns it with an
// extra reference. Offset 0 gives the shared dzero, which is not counted. *hashent is left unset
// on the early returns.
struct nfsdircache *
nfs_searchdircache(struct vnode *vp, off_t off, int do32, int *hashent)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsdircache *ndp;
	if (off == 0)
		return &dzero;
	if (np->n_dircache == nullptr)
		return nullptr;
	u_long chain;
	if (do32) {
		// The top byte of a 32-bit cookie is the chain number that nfs_enterdircache put there, so
		// no hashing is needed; it is checked because the cookie comes from the caller.
		chain = ((uint32_t)off >> 24) & 0xff;
		if (chain > nfsdirhashmask)
			return nullptr;
		ndp = search_chain(&np->n_dircache[chain], true, (uint64_t)off);
		// An invalidated entry still maps its cookie to a server offset. It is revived as entry 0
		// of a block starting at that offset, since its former block position is no longer known
		// to hold.
		if (ndp != nullptr && (ndp->dc_flags & NFSDC_INVALID)) {
			ndp->dc_blkcookie = ndp->dc_cookie;
			ndp->dc_entry = 0;
			ndp->dc_flags &= ~NFSDC_INVALID;
		}
	} else {
		chain = nfs_dirhash((uint64_t)off);
		ndp = search_chain(&np->n_dircache[chain], false, (uint64_t)off);
	}
	if (hashent != nullptr)
		*hashent = (int)chain;
	if (ndp != nullptr)
		ndp->dc_refcnt++;
	return ndp;
}

// Takes the entry off both lists and drops the lists' reference. A le_next of -1 marks an entry on
// no list, which makes a second call harmless; the entry survives only if someone else holds a
// reference.
void
nfs_unlinkdircache(struct nfsnode *np, struct nfsdircache *ndp)
{
	KASSERT(ndp != &dzero);
	if (ndp->dc_hash.le_next == reinterpret_cast<struct nfsdircache *>(-1))
		return;
	tailq_remove(&np->n_dirchain, ndp, &nfsdircache::dc_chain);
	list_remove(ndp, &nfsdircache::dc_hash);
	ndp->dc_hash.le_next = reinterpret_cast<struct nfsdircache *>(-1);
	nfs_putdircache(np, ndp);
}

void
nfs_putdircache(struct nfsnode *, struct nfsdircache *ndp)
{
	if (ndp == &dzero)
		return;
	KASSERT(ndp->dc_refcnt > 0);
	if (--ndp->dc_refcnt == 0)
		free(ndp, M_NFSDIROFF);
}

// Returns a referenced entry for off, located at index en of the block at blkoff. An existing
// valid entry with the same position is reused; a stale or moved one is replaced.
struct nfsdircache *
nfs_enterdircache(struct vnode *vp, off_t off, off_t blkoff, int en)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	bool xlate = (nmp->nm_flag & NFSMNT_XLATECOOKIE) != 0;
	struct nfsdircache *ndp, *newndp = nullptr;
	int hashent;

	if (off == 0)
		return &dzero;
	if (np->n_dircache == nullptr)
		nfs_initdircache(vp);
	if (xlate && np->n_dirgens == nullptr)
		nfs_initdirxlatecookie(vp);

retry:
	ndp = nfs_searchdircache(vp, off, 0, &hashent);
	if (ndp != nullptr && (ndp->dc_flags & NFSDC_INVALID) == 0) {
		if (ndp->dc_blkcookie == (uint64_t)blkoff && ndp->dc_entry == en) {
			if (newndp != nullptr)
				free(newndp, M_NFSDIROFF);
			return ndp;
		}
		/* The same offset now lies elsewhere: the old entry goes. */
		nfs_unlinkdircache(np, ndp);
		// Unlinking dropped the lists' reference; this drops the one the search just added.
		nfs_putdircache(np, ndp);
		ndp = nullptr;
	} else if (ndp != nullptr) {
		nfs_unlinkdircache(np, ndp);
		nfs_putdircache(np, ndp);
		ndp = nullptr;
	}
	// The first pass allocates and searches again, because another thread may have entered the
	// same offset meanwhile. On the second pass newndp is set, so the code either frees it in
	// favour of a match or goes on to insert it.
	if (newndp == nullptr) {
		newndp = static_cast<struct nfsdircache *>(malloc(sizeof *newndp, M_NFSDIROFF,
		    M_WAITOK | M_ZEROED));
		newndp->dc_refcnt = 1;
		newndp->dc_hash.le_next = reinterpret_cast<struct nfsdircache *>(-1);
		/* The allocation may have slept. */
		goto retry;
	}
	ndp = newndp;
	if (xlate) {
		uint32_t *gen = &np->n_dirgens[hashent];
		if (++*gen == 0)
			(*gen)++;
		// Chain in the top byte, generation in the low 24 bits: chain 5 with generation 7 gives
		// 0x05000007, which nfs_searchdircache takes back to chain 5.
		ndp->dc_cookie32 = ((uint32_t)hashent << 24) | (*gen & 0xffffff);
	}
	ndp->dc_cookie = (uint64_t)off;
	ndp->dc_blkcookie = (uint64_t)blkoff;
	ndp->dc_entry = en;
	ndp->dc_flags = 0;

	if (np->n_dircachesize >= NFS_MAXDIRCACHE) {
		nfs_unlinkdircache(np, tailq_first(&np->n_dirchain));
	} else {
		np->n_dircachesize++;
	}
	KASSERT(ndp->dc_refcnt == 1);
	list_insert_head(&np->n_dircache[hashent], ndp, &nfsdircache::dc_hash);
	tailq_insert_tail(&np->n_dirchain, ndp, &nfsdircache::dc_chain);
	// One reference is for the lists and one for the caller.
	ndp->dc_refcnt = 2;
	return ndp;
}

// Without cookie translation, or when forced, the entries are unlinked. Forcing also frees the
// generation counters and requires that nobody outside the lists holds an entry. The vnode must be
// a directory, or the kernel panics.
void
nfs_invaldircache(struct vnode *vp, int flags)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	bool forcefree = (flags & NFS_INVALDIRCACHE_FORCE) != 0;

	if (vp->v_type != VDIR)
		panic("nfs: invaldircache: not dir");
	if ((flags & NFS_INVALDIRCACHE_KEEPEOF) == 0)
		np->n_flag &= ~NEOFVALID;
	if (np->n_dircache == nullptr)
		return;
	if ((nmp->nm_flag & NFSMNT_XLATECOOKIE) == 0 || forcefree) {
		struct nfsdircache *ndp;
		while ((ndp = tailq_first(&np->n_dirchain)) != nullptr) {
			KASSERT(!forcefree || ndp->dc_refcnt == 1);
			nfs_unlinkdircache(np, ndp);
		}
		np->n_dircachesize = 0;
		if (forcefree && np->n_dirgens != nullptr) {
			free(np->n_dirgens, M_NFSDIROFF);
			np->n_dirgens = nullptr;
		}
	} else {
		// 32-bit cookies already handed out must still resolve, so entries are marked rather than
		// dropped; nfs_searchdircache revives them and nfs_enterdircache replaces them.
		for (struct nfsdircache *ndp = tailq_first(&np->n_dirchain); ndp;
		    ndp = tailq_next(ndp, &nfsdircache::dc_chain))
			ndp->dc_flags |= NFSDC_INVALID;
	}
}

/* Commit ranges: [lo, hi) with a valid flag each. */
namespace {

// The upper end is exclusive: with [0, 8192), offset 4096 and length 4096 lie inside, while length
// 4097 does not.
bool
in_range(bool valid, int64_t lo, int64_t hi, int64_t off, int64_t len)
{
	return valid && lo <= off && off + len <= hi;
}

// Keeps a single interval, so a gap is covered as well: [0, 4096) plus [8192, 12288) becomes [0,
// 12288).
void
add_range(uint32_t *flags, uint32_t bit, int64_t *lo, int64_t *hi, int64_t off, int64_t len)
{
	int64_t end = off + len;
	if (*flags & bit) {
		if (off < *lo)
			*lo = off;
		if (end > *hi)
			*hi = end;
	} else {
		*lo = off;
		*hi = end;
		*flags |= bit;
	}
}

void
del_range(uint32_t flags, uint32_t bit, int64_t *lo, int64_t *hi, int64_t off, int64_t len)
{
	int64_t end = off + len;
	if ((flags & bit) == 0 || *hi < off || end < *lo)
		return;
	if (*lo < off) {
		if (end >= *hi || *hi - end > off - *lo)
			*hi = off;
		else
			*lo = end;
	} else {
		*lo = end;
	}
}

} // namespace

int
nfs_in_committed_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	return in_range(np->n_commitflags & NFS_COMMIT_PUSHED_VALID, np->n_pushedlo,
	    np->n_pushedhi, off, len);
}

int
nfs_in_tobecommitted_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	return in_range(np->n_commitflags & NFS_COMMIT_PUSH_VALID, np->n_pushlo, np->n_pushhi,
	    off, len);
}

void
nfs_add_committed_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	add_range(reinterpret_cast<uint32_t *>(&np->n_commitflags), NFS_COMMIT_PUSHED_VALID,
	    &np->n_pushedlo, &np->n_pushedhi, off, len);
}

void
nfs_del_committed_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	del_range((uint32_t)np->n_commitflags, NFS_COMMIT_PUSHED_VALID, &np->n_pushedlo,
	    &np->n_pushedhi, off, len);
}

void
nfs_add_tobecommitted_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	add_range(reinterpret_cast<uint32_t *>(&np->n_commitflags), NFS_COMMIT_PUSH_VALID,
	    &np->n_pushlo, &np->n_pushhi, off, len);
}

void
nfs_del_tobecommitted_range(struct vnode *vp, off_t off, off_t len)
{
	struct nfsnode *np = VTONFS(vp);
	del_range((uint32_t)np->n_commitflags, NFS_COMMIT_PUSH_VALID, &np->n_pushlo,
	    &np->n_pushhi, off, len);
}

// The to-be-committed interval must be valid on entry and is empty afterwards. The result spans
// both: [8192, 16384) merged into [0, 4096) gives [0, 16384).
void
nfs_merge_commit_ranges(struct vnode *vp)
{
	struct nfsnode *np = VTONFS(vp);
	KASSERT(np->n_commitflags & NFS_COMMIT_PUSH_VALID);
	if ((np->n_commitflags & NFS_COMMIT_PUSHED_VALID) == 0) {
		np->n_pushedlo = np->n_pushlo;
		np->n_pushedhi = np->n_pushhi;
		np->n_commitflags |= NFS_COMMIT_PUSHED_VALID;
	} else {
		if (np->n_pushlo < np->n_pushedlo)
			np->n_pushedlo = np->n_pushlo;
		if (np->n_pushhi > np->n_pushedhi)
			np->n_pushedhi = np->n_pushhi;
	}
	np->n_pushlo = np->n_pushhi = 0;
	np->n_commitflags &= ~NFS_COMMIT_PUSH_VALID;
}

// Cuts len bytes from the end of the chain, then appends nul zero bytes and corrects the packet
// length if there is a header. mp must not be null.
void
nfs_zeropad(struct mbuf *mp, int len, int nul)
{
	struct mbuf *m;
	int count = 0;
	for (m = mp; m != nullptr; m = m->m_next)
		count += m->m_len;
	if (len > 0) {
		if (len > count)
			len = count;
		int keep = count - len;
		// Finds the mbuf holding the new end. With lengths 100 and 50 and len 60, keep is 90, so
		// the first is cut to 90 and the second freed. keep never exceeds the total, so the loop
		// always stops on an mbuf and m is valid below.
		for (m = mp; m != nullptr; m = m->m_next) {
			if (m->m_len >= keep) {
				m->m_len = keep;
				break;
			}
			keep -= m->m_len;
		}
		m_freem(m->m_next);
		m->m_next = nullptr;
	}
	if (nul > 0) {
		for (m = mp; m->m_next != nullptr; m = m->m_next)
			;
		// Read-only storage may be shared and must not be written, so the padding then goes into a
		// new mbuf; nul has to fit in a plain one.
		if (m_trailingspace(m) >= nul && !m_readonly(m)) {
			memset(m->m_data + m->m_len, 0, (size_t)nul);
			m->m_len += nul;
		} else {
			struct mbuf *n = m_get(M_WAIT, MT_DATA);
			memset(n->m_data, 0, (size_t)nul);
			n->m_len = nul;
			m->m_next = n;
		}
	}
	if (mp->m_flags & M_PKTHDR) {
		int total = 0;
		for (m = mp; m != nullptr; m = m->m_next)
			total += m->m_len;
		mp->m_pkthdr.len = total;
	}
}

// Reads the start of a directory and judges by the first entry in use whether the server's cookies
// have their 32-bit halves swapped. vp must be a directory, and a failed read leaves the flags
// alone.
void
nfs_cookieheuristic(struct vnode *vp, uint32_t *flagp, struct proc *p, struct ucred *cred)
{
	/* The first directory entry of a directory read: file number, record length. */
	constexpr int DIRENT_HEADER = 8;
	auto *tbuf = static_cast<char *>(malloc(NFS_DIRFRAGSIZ, M_TEMP, M_WAITOK));
	struct iovec aiov = {tbuf, NFS_DIRFRAGSIZ};
	struct uio auio = {&aiov, 1, 0, NFS_DIRFRAGSIZ, UIO_SYSSPACE, UIO_READ, p};
	off_t *cookies = nullptr;
	int ncookies = 0, eof = 0;
	int error = VOP_READDIR(vp, &auio, cred, &eof, &cookies, &ncookies);
	int len = NFS_DIRFRAGSIZ - (int)auio.uio_resid;
	if (error == 0 && len > 0 && cookies != nullptr) {
		int at = 0;
		for (int i = 0; i < ncookies && at + DIRENT_HEADER <= len; i++) {
			uint32_t fileno;
			uint16_t reclen;
			memcpy(&fileno, tbuf + at, 4);
			memcpy(&reclen, tbuf + at + 4, 2);
			// A length shorter than the header would stall the walk, and one past the data would
			// read beyond what was returned.
			if (reclen < DIRENT_HEADER || at + reclen > len)
				break;
			if (fileno != 0) {
				uint64_t c = (uint64_t)cookies[i];
				// A small offset belongs in the low half: 0x0000000c00000000 looks swapped,
				// 0x000000000000000c does not. Caches filled under the other reading are thrown
				// out at once.
				if ((c >> 32) != 0 && (c & 0xffffffffu) == 0) {
					*flagp |= NFSMNT_SWAPCOOKIE;
					nfs_invaldircache(vp, 0);
					(void)nfs_vinvalbuf(vp, 0, cred, p, 1);
				}
				break;
			}
			at += reclen;
		}
	}
	free(tbuf, M_TEMP);
	// The cookie array was allocated by the read and is this function's to free.
	if (cookies != nullptr)
		free(cookies, M_TEMP);
}

void
nfs_init(void)
{
	nfsrtt.pos = 0;
	nfs_xdrinit();
	// Converts milliseconds to clock ticks, rounded to nearest: hz 100 and an interval of 12 give
	// 1700 / 1000 = 1. The floor of 1 covers intervals shorter than half a tick.
	nfs_ticks = (hz * NFS_TICKINTVL + 500) / 1000;
	if (nfs_ticks < 1)
		nfs_ticks = 1;
	nfsrv_init(0);
	nfsrv_initcache();
	nqnfs_lease_init();
	(void)exithook_establish(nfs_exit, nullptr);
	// The request queue and the callout have to be initialised before nfs_timer is first called.
	tailq_init(&nfs_reqq);
	callout_init(&nfs_timer_ch);
	nfs_timer(nullptr);
	nfs_kqinit();
	nfs_iodinit();
}

KERNEL_END
