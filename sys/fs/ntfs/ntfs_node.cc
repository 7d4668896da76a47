/*
 * Ntnodes (one per MFT record in use), their hash, record loading with fixups, the
 * attribute records of a record, the search through the attribute list, and fnodes.
 */
#include "fs/ntfs/ntfs_inode.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/subr.h"
#include "kern/systm.h"
#include "kern/vnode_if.h"

// Keeps one in-memory ntnode per MFT record, found by device and record number through a hash
// table. ntfs_ntlookup returns a node referenced and locked, creating it when the lookup misses,
// and ntfs_loadntnode fills its attributes from disk on demand. ntfs_ntvattrget searches those and
// then follows the attribute list into extension records. Lifetime rests on i_usecount: fnodes and
// attributes handed out hold a use, and ntfs_ntput, called with the node locked, frees it when it
// drops the last one.
KERNEL_BEGIN

MALLOC_DEFINE(M_NTFSNTNODE, "NTFS ntnode", "NTFS ntnode information");
MALLOC_DEFINE(M_NTFSFNODE, "NTFS fnode", "NTFS fnode information");
MALLOC_DEFINE(M_NTFSNTVATTR, "NTFS vattr", "NTFS file attribute information");
MALLOC_DEFINE(M_NTFSRDATA, "NTFS res data", "NTFS resident data");
MALLOC_DEFINE(M_NTFSRUN, "NTFS vrun", "NTFS vrun storage");
MALLOC_DEFINE(M_NTFSNTHASH, "NTFS nthash", "NTFS ntnode hash tables");

namespace {

struct ntnode **ntfs_nthashtbl;
u_long ntfs_nthash;
struct lock ntfs_hashlock;

// The mask is the bucket count less one, which keeps the index in range: minor 2 and record 5 with
// mask 1023 give bucket 7. Adding the minor number spreads the low record numbers that volumes
// have in common.
struct ntnode **
nthash_bucket(struct ntnode **tbl, u_long mask, dev_t dev, uint32_t ino)
{
	return &tbl[(minor(dev) + ino) & mask];
}

void
hash_insert(struct ntnode **head, struct ntnode *ip)
{
	ip->i_hnext = *head;
	// The old first node is now reached through ip, so its back pointer moves there; left at the
	// bucket head, its later removal would cut ip out of the chain.
	if (*head != nullptr)
		(*head)->i_hprev = &ip->i_hnext;
	ip->i_hprev = head;
	*head = ip;
}

} // namespace

void
ntfs_nthashinit(void)
{
	lockinit(&ntfs_hashlock, PINOD, "ntfs_nthashlock", 0, 0);
	ntfs_nthashtbl = static_cast<struct ntnode **>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_NTFSNTHASH, M_WAITOK, &ntfs_nthash));
}

void
ntfs_nthashreinit(void)
{
	u_long mask;
	auto *tbl = static_cast<struct ntnode **>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_NTFSNTHASH, M_WAITOK, &mask));
	// ntfs_nthash is a mask, so it is also the last bucket index and the bound is inclusive.
	// Popping the head until the bucket is empty avoids following i_hnext after hash_insert has
	// rewritten it.
	for (u_long i = 0; i <= ntfs_nthash; i++)
		while (struct ntnode *ip = ntfs_nthashtbl[i]) {
			*ip->i_hprev = ip->i_hnext;
			if (ip->i_hnext != nullptr)
				ip->i_hnext->i_hprev = ip->i_hprev;
			hash_insert(nthash_bucket(tbl, mask, ip->i_dev, ip->i_number), ip);
		}
	struct ntnode **old = ntfs_nthashtbl;
	ntfs_nthashtbl = tbl;
	ntfs_nthash = mask;
	hashdone(old, M_NTFSNTHASH);
}

void
ntfs_nthashdone(void)
{
	hashdone(ntfs_nthashtbl, M_NTFSNTHASH);
	ntfs_nthashtbl = nullptr;
}

namespace {

struct ntnode *
ntfs_nthashlookup(dev_t dev, uint32_t ino)
{
	for (struct ntnode *ip = *nthash_bucket(ntfs_nthashtbl, ntfs_nthash, dev, ino); ip != nullptr;
	    ip = ip->i_hnext)
		if (ip->i_number == ino && ip->i_dev == dev)
			return ip;
	return nullptr;
}

void
ntfs_nthashrem(struct ntnode *ip)
{
	if (!(ip->i_flag & NTFS_NHASHED))
		return;
	*ip->i_hprev = ip->i_hnext;
	if (ip->i_hnext != nullptr)
		ip->i_hnext->i_hprev = ip->i_hprev;
	ip->i_hprev = nullptr;
	ip->i_flag &= ~NTFS_NHASHED;
}

} // namespace

// The use is counted before sleeping on the lock: while the count stays above zero, an ntfs_ntput
// by the current holder unlocks the node instead of freeing it under the waiter.
int
ntfs_ntget(struct ntnode *ip)
{
	ip->i_usecount++;
	(void)lockmgr(&ip->i_lock, LK_REQ_EXCLUSIVE, nullptr);
	return 0;
}

int
ntfs_ntlookup(struct ntfsmount *ntmp, uint32_t ino, struct ntnode **ipp)
{
	struct ntnode *ip;
	for (;;) {
		if ((ip = ntfs_nthashlookup(ntmp->ntm_dev, ino)) != nullptr) {
			ntfs_ntget(ip);
			*ipp = ip;
			return 0;
		}
		/* Whoever slept here may find the node another thread made meanwhile. */
		if (lockmgr(&ntfs_hashlock, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL, nullptr) == 0)
			break;
	}
	// ntfs_hashlock stays held across this allocation, which may sleep, so a second thread that
	// misses on the same record waits instead of making its own node.
	ip = static_cast<struct ntnode *>(malloc(sizeof(struct ntnode), M_NTFSNTNODE, M_WAITOK | M_ZEROED));
	ip->i_devvp = ntmp->ntm_devvp;
	ip->i_dev = ntmp->ntm_dev;
	ip->i_number = ino;
	ip->i_mp = ntmp;
	lockinit(&ip->i_lock, PINOD, "ntnode", 0, 0);
	// Locked before it enters the hash, so a thread that finds it there waits on i_lock instead of
	// using it half set up.
	ntfs_ntget(ip);
	hash_insert(nthash_bucket(ntfs_nthashtbl, ntfs_nthash, ip->i_dev, ino), ip);
	ip->i_flag |= NTFS_NHASHED;
	(void)lockmgr(&ntfs_hashlock, LK_REQ_RELEASE, nullptr);
	*ipp = ip;
	return 0;
}

void
ntfs_ntput(struct ntnode *ip)
{
	ip->i_usecount--;
	if (ip->i_usecount < 0)
		panic("ntfs_ntput: ino: %d usecount: %d ", ip->i_number, ip->i_usecount);
	(void)lockmgr(&ip->i_lock, LK_REQ_RELEASE, nullptr);
	if (ip->i_usecount > 0)
		return;
	if (ip->i_fnlist != nullptr)
		panic("ntfs_ntput: ntnode has fnodes");
	ntfs_nthashrem(ip);
	while (struct ntvattr *vap = ip->i_valist) {
		ip->i_valist = vap->va_next;
		ntfs_freentvattr(vap);
	}
	free(ip, M_NTFSNTNODE);
}

void
ntfs_ntref(struct ntnode *ip)
{
	ip->i_usecount++;
}

// Unlike ntfs_ntput this neither unlocks nor frees, even at zero. A caller that holds the node
// locked, such as ntfs_vgetex when sizing fails, follows with ntfs_ntput, which does the teardown.
void
ntfs_ntrele(struct ntnode *ip)
{
	ip->i_usecount--;
	if (ip->i_usecount < 0)
		panic("ntfs_ntrele: ino: %d usecount: %d ", ip->i_number, ip->i_usecount);
}

void
ntfs_freentvattr(struct ntvattr *vap)
{
	// A non-resident attribute owns two run arrays, a resident one a copy of its value. The run
	// pointers may be null, because a run list can be empty and a build can fail before they are
	// allocated.
	if (vap->va_flag & NTFS_AF_INRUN) {
		if (vap->va_vruncn != nullptr)
			free(vap->va_vruncn, M_NTFSRUN);
		if (vap->va_vruncl != nullptr)
			free(vap->va_vruncl, M_NTFSRUN);
	} else if (vap->va_datap != nullptr) {
		free(vap->va_datap, M_NTFSRDATA);
	}
	free(vap, M_NTFSNTVATTR);
}

namespace {

/* One checked header into an attribute record. */
int
ntfs_attrtontvattr(struct ntfsmount *ntmp, const uint8_t *a, const struct ntfs_attrhdr *ah,
    struct ntvattr **rvapp)
{
	auto *vap = static_cast<struct ntvattr *>(
	    malloc(sizeof(struct ntvattr), M_NTFSNTVATTR, M_WAITOK | M_ZEROED));
	// Set ahead of the buffers, because ntfs_freentvattr goes by this flag when decoding fails.
	vap->va_flag = ah->nonres ? NTFS_AF_INRUN : 0;
	vap->va_type = ah->type;
	vap->va_compression = ah->flags;
	vap->va_index = ah->attrnum;
	vap->va_namelen = ah->namelen;
	for (unsigned i = 0; i < ah->namelen; i++)
		vap->va_name[i] = char(a[ah->nameoff + 2 * i]);
	if (ah->nonres) {
		vap->va_compressalg = ah->compress;
		vap->va_datalen = uint32_t(ah->datalen);
		vap->va_allocated = uint32_t(ah->alloc);
		vap->va_vcnstart = ah->vcnstart;
		vap->va_vcnend = ah->vcnend;
		const uint8_t *rl = a + ah->runoff;
		size_t rlen = ah->len - ah->runoff;
		size_t cnt;
		// Two passes: the first counts the runs, the second decodes into arrays of that size.
		// Three runs need two arrays of 24 bytes.
		int error = ntfs_runcount(rl, rlen, &cnt);
		if (error == 0 && cnt > 0) {
			vap->va_vruncn = static_cast<uint64_t *>(malloc(cnt * 8, M_NTFSRUN, M_WAITOK));
			vap->va_vruncl = static_cast<uint64_t *>(malloc(cnt * 8, M_NTFSRUN, M_WAITOK));
			error = ntfs_rundecode(rl, rlen, vap->va_vruncn, vap->va_vruncl, cnt);
		}
		if (error) {
			ntfs_freentvattr(vap);
			return error;
		}
		vap->va_vruncnt = cnt;
	} else {
		vap->va_datalen = vap->va_allocated = ah->vallen;
		vap->va_vcnstart = 0;
		// A resident value has no runs, so it is given a VCN range from 0 to the cluster count of
		// its length, which lets ntfs_findvattr test both kinds alike.
		vap->va_vcnend = ntfs_btocn(ntmp, ah->vallen);
		vap->va_datap = static_cast<uint8_t *>(
		    malloc(ah->vallen ? ah->vallen : 1, M_NTFSRDATA, M_WAITOK));
		memcpy(vap->va_datap, a + ah->valoff, ah->vallen);
	}
	*rvapp = vap;
	return 0;
}

} // namespace

// Prepends the attributes to i_valist, which leaves them in reverse record order. On failure those
// already linked stay there, and ntfs_ntput frees them with the node.
int
ntfs_attrwalk(struct ntfsmount *ntmp, struct ntnode *ip, const uint8_t *rec, size_t len)
{
	size_t off, end;
	if (ntfs_attrfirst(rec, len, &off, &end))
		return EINVAL;
	struct ntfs_attrhdr ah;
	int r;
	while ((r = ntfs_attrnext(rec, end, &off, &ah)) == 1) {
		struct ntvattr *vap;
		// ntfs_attrnext has already moved off past this attribute, so its start is off less its
		// length.
		int error = ntfs_attrtontvattr(ntmp, rec + off - ah.len, &ah, &vap);
		if (error)
			return error;
		vap->va_ip = ip;
		vap->va_next = ip->i_valist;
		ip->i_valist = vap;
	}
	return r < 0 ? -r : 0;
}

int
ntfs_loadntnode(struct ntfsmount *ntmp, struct ntnode *ip)
{
	size_t len = ntfs_recbytes(ntmp);
	// A private copy, because ntfs_procfixups rewrites the record in place and that must not reach
	// the cached device block.
	auto *mfrp = static_cast<uint8_t *>(malloc(len, M_TEMP, M_WAITOK));
	int error;
	// Low records are read straight from the device, since the MFT's own node is among them and
	// could not be loaded through itself. With two-sector records, record 5 lies ten sectors past
	// the MFT's start.
	if (ip->i_number < NTFS_SYSNODESNUM) {
		struct buf *bp;
		daddr_t bn = daddr_t(ntfs_cntobl(ntmp, ntmp->ntm_bootfile.bf_mftcn) +
		    uint64_t(ntmp->ntm_recsize) * ip->i_number);
		error = bread(ntmp->ntm_devvp, bn, int(len), NOCRED, &bp);
		if (error) {
			printf("ntfs_loadntnode: BREAD FAILED\n");
			brelse(bp);
			goto out;
		}
		memcpy(mfrp, bp->b_data, len);
		brelse(bp);
	} else {
		struct vnode *vp = ntmp->ntm_sysvn[NTFS_MFTINO];
		error = ntfs_readattr(ntmp, FTONT(VTOF(vp)), NTFS_A_DATA, nullptr,
		    off_t(ip->i_number) * len, len, mfrp, nullptr);
		if (error) {
			printf("ntfs_loadntnode: ntfs_readattr failed\n");
			goto out;
		}
	}
	error = ntfs_procfixups(&ntmp->ntm_bootfile, NTFS_FILEMAGIC, mfrp, len);
	if (error) {
		printf("ntfs_loadntnode: BAD MFT RECORD %d\n", ip->i_number);
		goto out;
	}
	error = ntfs_attrwalk(ntmp, ip, mfrp, len);
	if (error) {
		printf("ntfs_loadntnode: failed to load attr ino: %d\n", ip->i_number);
		goto out;
	}
	ip->i_nlink = ntfs_le16(mfrp + NTFS_FR_LINKS);
	ip->i_mainrec = ntfs_le32(mfrp + NTFS_FR_BASE);
	ip->i_frflag = ntfs_le16(mfrp + NTFS_FR_FLAGS);
	// Set last, so that a failed load is not mistaken for a usable node.
	ip->i_flag |= NTFS_NLOADED;
out:
	free(mfrp, M_TEMP);
	return error;
}

namespace {

size_t
cstrlen(const char *s)
{
	size_t n = 0;
	while (s[n] != 0)
		n++;
	return n;
}

// Three outcomes: 0 with a use taken on the attribute's ntnode, a positive errno when loading
// failed, or -1 when this record lacks the part. After -1, lvapp holds the record's attribute list
// if it has one.
int
ntfs_findvattr(struct ntfsmount *ntmp, struct ntnode *ip, struct ntvattr **lvapp,
    struct ntvattr **vapp, uint32_t type, const char *name, size_t namelen, uint64_t vcn)
{
	*lvapp = nullptr;
	*vapp = nullptr;
	if (!(ip->i_flag & NTFS_NLOADED)) {
		int error = ntfs_loadntnode(ntmp, ip);
		if (error) {
			printf("ntfs_findvattr: FAILED TO LOAD INO: %d\n", ip->i_number);
			return error;
		}
	}
	for (struct ntvattr *vap = ip->i_valist; vap != nullptr; vap = vap->va_next) {
		if (vap->va_type == NTFS_A_ATTRLIST)
			*lvapp = vap;
		if (vap->va_type == type && vap->va_vcnstart <= vcn && vcn <= vap->va_vcnend &&
		    vap->va_namelen == namelen && memcmp(name, vap->va_name, namelen) == 0) {
			*vapp = vap;
			ntfs_ntref(vap->va_ip);
			return 0;
		}
	}
	return -1;
}

/* Whether a list entry names (type, name). */
bool
alentry_is(struct ntfsmount *ntmp, const struct ntfs_alentry *e, uint32_t type,
    const char *name, size_t namelen)
{
	return e->type == type && e->namelen == namelen &&
	    ntfs_uname_cmp(ntmp, e->name, e->namelen, name, namelen) == 0;
}

} // namespace

int
ntfs_ntvattrget(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t type, const char *name,
    uint64_t vcn, struct ntvattr **vapp)
{
	if (name == nullptr)
		name = "";
	size_t namelen = cstrlen(name);
	struct ntvattr *lvap;
	int error = ntfs_findvattr(ntmp, ip, &lvap, vapp, type, name, namelen, vcn);
	if (error >= 0)
		return error;
	if (lvap == nullptr)
		return ENOENT;
	size_t len = lvap->va_datalen;
	auto *alpool = static_cast<uint8_t *>(malloc(len ? len : 1, M_TEMP, M_WAITOK));
	error = ntfs_readntvattr_plain(ntmp, ip, lvap, 0, len, alpool, &len, nullptr);
	if (error)
		goto out;
	{
		size_t off = 0;
		struct ntfs_alentry e, next;
		int r;
		error = ENOENT;
		while ((r = ntfs_alnext(alpool, len, off, &e)) == 1) {
			off += e.len;
			if (!alentry_is(ntmp, &e, type, name, namelen))
				continue;
			/* The last part that starts at or below the VCN holds it. */
			int rn = ntfs_alnext(alpool, len, off, &next);
			if (rn < 0) {
				error = EINVAL;
				break;
			}
			// With parts starting at VCN 0, 100 and 200, a request for 150 passes over the first,
			// as the next starts below 150, and stops at the second, as 200 lies beyond it.
			if (rn == 1 && next.vcn <= vcn && alentry_is(ntmp, &next, type, name, namelen))
				continue;
			struct vnode *newvp;
			// VG_EXT, because an extension record need not describe a whole file: ntfs_vgetex then
			// sets the size to zero instead of computing it.
			error = ntfs_vgetex(ntmp->ntm_mountp, e.ino, NTFS_A_DATA, nullptr,
			    LK_REQ_EXCLUSIVE, VG_EXT, curlwp != nullptr ? curlwp->l_proc : nullptr, &newvp);
			if (error) {
				printf("ntfs_ntvattrget: CAN'T VGET INO: %d\n", e.ino);
				break;
			}
			struct ntnode *eip = FTONT(VTOF(newvp));
			struct ntvattr *dummy;
			error = ntfs_findvattr(ntmp, eip, &dummy, vapp, type, name, namelen, vcn);
			// The vnode can go now: on success, the use taken by ntfs_findvattr keeps the ntnode
			// that owns the attribute.
			vput(newvp);
			if (error == 0)
				break;
			if (error < 0) {
				printf("ntfs_ntvattrget: ATTRLIST ERROR.\n");
				error = ENOENT;
			}
			break;
		}
		if (r < 0)
			error = EINVAL;
	}
out:
	free(alpool, M_TEMP);
	return error;
}

void
ntfs_ntvattrrele(struct ntvattr *vap)
{
	ntfs_ntrele(vap->va_ip);
}

// Returns the ntnode's fnode for this type and name, making one if needed. Only a new fnode takes
// a use on ip; a reused one comes back as it is. A null name matches only an unnamed fnode.
int
ntfs_fget(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrtype, char *attrname,
    struct fnode **fpp)
{
	struct fnode *found = nullptr;
	for (struct fnode *fp = ip->i_fnlist; fp != nullptr; fp = fp->f_fnext) {
		if (fp->f_attrtype != attrtype)
			continue;
		bool same = attrname == nullptr ? fp->f_attrname == nullptr :
		    fp->f_attrname != nullptr && strcmp(fp->f_attrname, attrname) == 0;
		if (same)
			found = fp;
	}
	if (found != nullptr) {
		*fpp = found;
		return 0;
	}
	auto *fp = static_cast<struct fnode *>(malloc(sizeof(struct fnode), M_NTFSFNODE, M_WAITOK | M_ZEROED));
	fp->f_ip = ip;
	fp->f_attrtype = attrtype;
	if (attrname != nullptr) {
		// The name is copied, so the caller's string need not outlive the call; FN_AATTRNAME tells
		// ntfs_frele to free the copy.
		size_t n = cstrlen(attrname) + 1;
		fp->f_attrname = static_cast<char *>(malloc(n, M_TEMP, M_WAITOK));
		memcpy(fp->f_attrname, attrname, n);
		fp->f_flag |= FN_AATTRNAME;
	}
	ntfs_ntref(ip);
	fp->f_fnext = ip->i_fnlist;
	ip->i_fnlist = fp;
	*fpp = fp;
	return 0;
}

void
ntfs_frele(struct fnode *fp)
{
	struct ntnode *ip = FTONT(fp);
	for (struct fnode **pp = &ip->i_fnlist; *pp != nullptr; pp = &(*pp)->f_fnext)
		if (*pp == fp) {
			*pp = fp->f_fnext;
			break;
		}
	if (fp->f_flag & FN_AATTRNAME)
		free(fp->f_attrname, M_TEMP);
	if (fp->f_dirblbuf != nullptr)
		free(fp->f_dirblbuf, M_NTFSDIR);
	free(fp, M_NTFSFNODE);
	ntfs_ntrele(ip);
}

KERNEL_END
