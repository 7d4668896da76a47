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
	// Reads the block that holds the entry at diroffset. On success the caller owns *bpp and must
	// release it, and *epp points into that buffer; on failure *bpp is null.
	uint32_t blsize = fmp->fm_bpcluster;
	daddr_t bn;
	if (dirclust == MSDOSFS_ROOT) {
		uint32_t rootbytes = fmp->fm_rootsize << fmp->fm_bnshift;
		// The last piece of the fixed root can be shorter than a cluster. With 7168 root bytes and
		// 4096-byte clusters, offset 4096 gives 8191 >= 7168, so 3072 bytes are read. An offset
		// past the root is caught by the size check below.
		if ((diroffset | fmp->fm_crbomask) >= rootbytes)
			blsize = rootbytes & fmp->fm_crbomask;
		// Here fm_rootdir is a sector number, so the cluster index is scaled to sectors: with
		// 512-byte sectors and 4096-byte clusters, offset 4096 lands 8 sectors in.
		bn = (daddr_t)fmp->fm_rootdir +
		    ((daddr_t)(diroffset >> fmp->fm_cnshift) << (fmp->fm_cnshift - fmp->fm_bnshift));
	} else {
		// The number can come from a directory entry on the medium, and clusters 0 and 1 have no
		// data blocks.
		if (dirclust < 2 || dirclust > fmp->fm_maxcluster) {
			*bpp = nullptr;
			return EIO;
		}
		bn = cntobn(fmp, dirclust);
	}
	// The whole 32-byte entry must lie inside the block, as callers read and write it through
	// *epp.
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

void
msdosfs_de_externalize(const struct denode *dep, struct direntry *ep)
{
	memcpy(ep->de_name, dep->de_Name, 8);
	memcpy(ep->de_ext, dep->de_Name + 8, 3);
	ep->de_attr = dep->de_Attributes;
	ep->de_chundredth = dep->de_CHun;
	putushort(ep->de_ctime, dep->de_CTime);
	putushort(ep->de_cdate, dep->de_CDate);
	putushort(ep->de_adate, dep->de_ADate);
	putushort(ep->de_mtime, dep->de_MTime);
	putushort(ep->de_mdate, dep->de_MDate);
	putushort(ep->de_startclust, (uint16_t)dep->de_StartCluster);
	// FAT keeps no length for a directory, so the size deget worked out from the chain stays in
	// memory.
	putulong(ep->de_filesize, de_isdir(dep) ? 0 : dep->de_FileSize);
	putushort(ep->de_highclust, FAT32(dep->de_fmp) ? (uint16_t)(dep->de_StartCluster >> 16) : 0);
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
				// The entry passed to fn points into this buffer, so fn must copy out or judge
				// whatever it needs before returning.
				brelse(bp);
				return r;
			}
		}
		brelse(bp);
	}
}

// Returns 1 when only the dot entries remain and 0 otherwise. A read error also gives 0, so a
// directory that cannot be read is not taken for an empty one.
int
dosdirempty(struct denode *dep)
{
	static const uint8_t dot[11] = { '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };
	static const uint8_t dotdot[11] = { '.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };
	return dir_scan(dep, 1, 0, [&](const struct direntry *de) {
		// The volume bit is also set in long-name slots, so slots left behind without their short
		// entry do not make a directory count as used.
		if (de->de_name[0] == SLOT_DELETED || (de->de_attr & ATTR_VOLUME))
			return -1;
		if (de->de_name[0] == SLOT_EMPTY)
			return 1;
		if (memcmp(de->de_name, dot, 11) != 0 && memcmp(de->de_name, dotdot, 11) != 0)
			return 0;
		return -1;
	});
}

// Tries generation numbers from 1 up and scans the whole directory for each candidate. Returns 0
// with a free short name in cp, or an error.
int
uniqdosname(struct denode *dep, const struct name_component *cnp, unsigned char *cp)
{
	for (unsigned gen = 1;; gen++) {
		int r = unix2dosfn((const unsigned char *)cnp->name_ptr, cp, cnp->name_len, gen);
		// Failure at the first number means the name has no short form at all; failure later means
		// the numbers have run out.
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
		// The candidate does not depend on the generation number, so another round would only
		// collide again.
		if (!needs_gen)
			return EEXIST;
	}
}

// Returns 1 at the first live long-name slot. The attribute must equal ATTR_WIN95 exactly, as a
// plain volume label shares some of its bits. A read error counts as none found.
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

int
msdosfs_dirsearch(struct denode *dp, const unsigned char *uname, int ulen, bool wantfree,
    bool rename, struct msdosfs_dirsearch *ds)
{
	struct msdosfs_mnt *fmp = dp->de_fmp;
	memset(ds, 0, sizeof *ds);
	/* 5, 6. */
	unsigned char dosfilename[12];
	int wincnt = 1;
	bool olddos = true;
	switch (unix2dosfn(uname, dosfilename, ulen, 0)) {
	case 0:
		return EINVAL;
	case 1:
		break;
	case 2:
		wincnt = winSlotCnt(uname, ulen) + 1;
		break;
	case 3:
		// The short form of such a name needs a generation number, so dosfilename is no proof of a
		// match and only the long name is compared.
		olddos = false;
		wincnt = winSlotCnt(uname, ulen) + 1;
		break;
	}
	if (fmp->fm_flags & MSDOSFS_SHORT_NAMES)
		wincnt = 1;
	// Starting at wincnt switches off the hunt for free slots when the caller only wants to find
	// the name.
	int slotcount = wantfree ? 0 : wincnt;
	uint32_t slotoffset = 0;

	/* 7. The scan ends with the size, which bounds the clusters it walks. */
	int chksum = -1;
	uint32_t diroff = 0;
	uint32_t cluster = 0;
	for (uint32_t frcn = 0; diroff < dp->de_FileSize; frcn++) {
		daddr_t bn;
		int blsize;
		int error = pcbmap(dp, frcn, &bn, &cluster, &blsize);
		if (error == E2BIG)
			break;
		if (error)
			return error;
		struct buf *bp;
		error = bread(fmp->fm_devvp, bn, blsize, NOCRED, &bp);
		if (error) {
			brelse(bp);
			return error;
		}
		bool atend = false;
		for (uint32_t blkoff = 0; blkoff + 32 <= (uint32_t)blsize; blkoff += 32, diroff += 32) {
			auto *dep = reinterpret_cast<struct direntry *>(bp->b_data + blkoff);
			if (dep->de_name[0] == SLOT_EMPTY || dep->de_name[0] == SLOT_DELETED) {
				chksum = -1;
				if (slotcount < wincnt) {
					slotcount++;
					// Ends up at the last slot of the run, where the short entry goes after its
					// long-name slots. If three slots are needed and 96, 128 and 160 are free,
					// this is 160.
					slotoffset = diroff;
				}
				if (dep->de_name[0] == SLOT_EMPTY) {
					atend = true;
					break;
				}
				continue;
			}
			/* Free slots for a new name must be consecutive. */
			if (slotcount < wincnt)
				slotcount = 0;
			// Must come before the ATTR_VOLUME test, which would match these slots too and discard
			// the long name.
			if (dep->de_attr == ATTR_WIN95) {
				if (fmp->fm_flags & MSDOSFS_SHORT_NAMES)
					continue;
				// chksum carries the match from slot to slot, and -1 means that no long name is
				// matching.
				chksum = winChkName(uname, ulen,
				    reinterpret_cast<const struct winentry *>(dep), chksum);
				continue;
			}
			if (dep->de_attr & ATTR_VOLUME) {
				chksum = -1;
				continue;
			}
			// Either the long name just matched and its checksum belongs to this short entry, or
			// the short name itself is equal. The checksum is one byte, so -1 can never pass.
			if (chksum != (int)winChksum(dep->de_name) &&
			    (!olddos || memcmp(dosfilename, dep->de_name, 11) != 0)) {
				chksum = -1;
				continue;
			}
			ds->fndoffset = diroff;
			// Long-name slots are counted only for a rename that matched through them.
			ds->fndcnt = chksum >= 0 && rename ? (uint32_t)wincnt - 1 : 0;
			/* 9. */
			ds->isadir = (dep->de_attr & ATTR_DIRECTORY) != 0;
			uint32_t scn = getushort(dep->de_startclust);
			if (FAT32(fmp)) {
				scn |= (uint32_t)getushort(dep->de_highclust) << 16;
				if (scn == fmp->fm_rootdir)
					scn = MSDOSFS_ROOT;
			}
			ds->scn = scn;
			// A directory is named by its own start cluster, a file by the cluster holding its
			// entry. Offsets in the fixed root count from its start, as readep expects.
			if (ds->isadir) {
				ds->cluster = scn;
				ds->blkoff = scn == MSDOSFS_ROOT ? MSDOSFS_ROOT_OFS : 0;
			} else {
				ds->cluster = cluster;
				ds->blkoff = cluster == MSDOSFS_ROOT ? diroff : blkoff;
			}
			brelse(bp);
			return 0;
		}
		brelse(bp);
		if (atend)
			break;
	}

	/* 8. Where a new entry goes: after enough free slots, or past the end. */
	if (slotcount == 0) {
		// No free run reaches the end, so the new entry starts right after the last one scanned.
		slotcount = 1;
		slotoffset = diroff;
	}
	// A run that is too short ends at the directory's end and goes on from there: with three slots
	// needed and one free at 160, the short entry goes to 160 + 64 = 224.
	if (wincnt > slotcount)
		slotoffset += 32u * (uint32_t)(wincnt - slotcount);
	ds->fndoffset = slotoffset;
	ds->fndcnt = (uint32_t)wincnt - 1;
	return ENOENT;
}

KERNEL_END
