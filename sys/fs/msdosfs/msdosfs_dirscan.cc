/*
 * Directory scans of the FAT file system that work on a node's chain alone: reading an
 * entry's block, the emptiness test, the search for a unique short name, and the test
 * for long-name slots that decides a volume's naming at mount.
 */
#include "fs/msdosfs/denode.h"

#include "fs/msdosfs/direntry.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/namei.h"
#include "kern/systm.h"
#include "kern/vnode.h"

KERNEL_BEGIN

int
readep(struct msdosfs_mnt *fmp, uint32_t dirclust, uint32_t diroffset, struct buf **bpp,
    struct direntry **epp)
{
	uint32_t blsize = fmp->fm_bpcluster;
	daddr_t bn;
	if (dirclust == MSDOSFS_ROOT) {
		uint32_t rootbytes = fmp->fm_rootsize << fmp->fm_bnshift;
		if ((diroffset | fmp->fm_crbomask) >= rootbytes)
			blsize = rootbytes & fmp->fm_crbomask;
		bn = (daddr_t)fmp->fm_rootdir +
		    ((daddr_t)(diroffset >> fmp->fm_cnshift) << (fmp->fm_cnshift - fmp->fm_bnshift));
	} else {
		if (dirclust < 2 || dirclust > fmp->fm_maxcluster) {
			*bpp = nullptr;
			return EIO;
		}
		bn = cntobn(fmp, dirclust);
	}
	if (blsize == 0 || (diroffset & fmp->fm_crbomask) + 32 > blsize) {
		*bpp = nullptr;
		return EIO;
	}
	int error = bread(fmp->fm_devvp, bn, (int)blsize, NOCRED, bpp);
	if (error) {
		brelse(*bpp);
		*bpp = nullptr;
		return error;
	}
	if (epp)
		*epp = (struct direntry *)((uint8_t *)(*bpp)->b_data + (diroffset & fmp->fm_crbomask));
	return 0;
}

int
readde(struct denode *dep, struct buf **bpp, struct direntry **epp)
{
	return readep(dep->de_fmp, dep->de_dirclust, dep->de_diroffset, bpp, epp);
}

/*
 * Calls fn on every entry of the directory, cluster by cluster, until it returns a value
 * other than -1. The end of the chain gives atend; a read error gives onerror (or the
 * error itself when onerror is -1).
 */
template <typename Fn>
static int
dir_scan(struct denode *dep, int atend, int onerror, Fn fn)
{
	struct msdosfs_mnt *fmp = dep->de_fmp;
	for (uint32_t cn = 0;; cn++) {
		/* Each call steps once from the cache, so a loop is bounded here. */
		if (cn > fmp->fm_nclusters + fmp->fm_rootsize)
			return onerror == -1 ? EIO : onerror;
		daddr_t bn;
		int blsize;
		int error = pcbmap(dep, cn, &bn, nullptr, &blsize);
		if (error == E2BIG)
			return atend;
		if (error)
			return onerror == -1 ? error : onerror;
		struct buf *bp = nullptr;
		error = bread(fmp->fm_devvp, bn, blsize, NOCRED, &bp);
		if (error) {
			brelse(bp);
			return onerror == -1 ? error : onerror;
		}
		const uint8_t *data = (const uint8_t *)bp->b_data;
		for (int off = 0; off + 32 <= blsize; off += 32) {
			int r = fn((const struct direntry *)(data + off));
			if (r != -1) {
				brelse(bp);
				return r;
			}
		}
		brelse(bp);
	}
}

int
dosdirempty(struct denode *dep)
{
	static const uint8_t dot[11] = { '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };
	static const uint8_t dotdot[11] = { '.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };
	return dir_scan(dep, 1, 0, [&](const struct direntry *de) {
		if (de->de_name[0] == SLOT_DELETED || (de->de_attr & ATTR_VOLUME))
			return -1;
		if (de->de_name[0] == SLOT_EMPTY)
			return 1;
		if (memcmp(de->de_name, dot, 11) != 0 && memcmp(de->de_name, dotdot, 11) != 0)
			return 0;
		return -1;
	});
}

int
uniqdosname(struct denode *dep, const struct name_component *cnp, unsigned char *cp)
{
	for (unsigned gen = 1;; gen++) {
		int r = unix2dosfn((const unsigned char *)cnp->name_ptr, cp, cnp->name_len, gen);
		if (r == 0)
			return gen == 1 ? EINVAL : EEXIST;
		bool needs_gen = r == 3;
		int found = dir_scan(dep, 0, -1, [&](const struct direntry *de) {
			if (de->de_name[0] == SLOT_EMPTY)
				return 0;
			if ((de->de_attr & ATTR_VOLUME) == 0 && memcmp(de->de_name, cp, 11) == 0)
				return EEXIST;
			return -1;
		});
		if (found == 0)
			return 0;
		if (found != EEXIST)
			return found;
		if (!needs_gen)
			return EEXIST;
	}
}

int
findwin95(struct denode *dep)
{
	return dir_scan(dep, 0, 0, [&](const struct direntry *de) {
		if (de->de_name[0] == SLOT_EMPTY)
			return 0;
		if (de->de_name[0] != SLOT_DELETED && de->de_attr == ATTR_WIN95)
			return 1;
		return -1;
	});
}

KERNEL_END
