/*
 * The file allocation table: entries of the three widths, chains, the in-use map kept
 * in memory, and the allocation of runs. Chains come from the medium and may loop or
 * point anywhere, so every walk is bounded by the volume's cluster count and every
 * cluster number is checked against the volume before it is used.
 */
#include "fs/msdosfs/denode.h"

#include "fs/msdosfs/direntry.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/vnode.h"

// Reaches table entries through one buffered FAT block at a time. Mapping a file's cluster starts
// from the nearest position remembered in its denode, so sequential access and growth need not
// rewalk the chain from its start. Allocation looks for a free run in the in-memory bitmap, marks
// it there and then links it in the table; freeing clears both. Changed FAT blocks leave through
// updatefats, which also refreshes the free-space figures and the other FAT copies. fillinusemap
// has to build the bitmap before anything allocates or frees.
KERNEL_BEGIN

uint32_t fc_bmapcalls;
// Counts pcbmap lookups by how many links lay between the remembered position and the wanted
// cluster; distances of 20 and more go to fc_largedistance.
uint32_t fc_lmdistance[20];
uint32_t fc_largedistance;
uint32_t fc_fileextends;
uint32_t fc_lfcempty;

static uint32_t
fat_entry_bytes(const struct msdosfs_mnt *fmp)
{
	// A 12-bit entry is read and written through the two-byte word that covers it, so 2 serves
	// both FAT12 and FAT16.
	return FAT32(fmp) ? 4 : 2;
}

/* Where the entry at byte offset ofs of the FAT lies: block sector, its size, offset. */
static void
fat_block_locate(const struct msdosfs_mnt *fmp, uint32_t ofs, daddr_t *bnp, uint32_t *sizep,
    uint32_t *bop)
{
	// Rounds down to the first sector of a FAT block, relative to the start of one FAT.
	uint32_t bn = (ofs / fmp->fm_fatblocksize) * fmp->fm_fatblocksec;
	// The last block may be short: with 10 sectors per FAT and 4 per block, the third block starts
	// at sector 8 and has only 2.
	uint32_t secs = fmp->fm_fatsecs - bn;
	if (secs > fmp->fm_fatblocksec)
		secs = fmp->fm_fatblocksec;
	*sizep = secs * fmp->fm_bps;
	*bop = ofs % fmp->fm_fatblocksize;
	*bnp = (daddr_t)bn + fmp->fm_fatstart + (daddr_t)fmp->fm_curfat * fmp->fm_fatsecs;
}

static uint32_t
fat_offset(const struct msdosfs_mnt *fmp, uint32_t cn)
{
	// The product is formed in 64 bits so it cannot wrap before the division. With a ratio of 3 to
	// 2, cluster 5 lies at byte 7, the byte it shares with cluster 4.
	return (uint32_t)((uint64_t)cn * fmp->fm_fatmult / fmp->fm_fatdiv);
}

/*
 * A walk over FAT entries keeps one FAT block (*bpp, sector *bnp) until an entry lies in
 * another: that one is read, the one left released, or written to every FAT for a writer
 * (dirty). Sets *bop to cn's entry in (*bpp)->b_data. A failed read leaves nothing held;
 * an entry crossing the block's end answers EIO with the block still held.
 */
static int
fat_walk_entry(struct msdosfs_mnt *fmp, uint32_t cn, struct buf **bpp, daddr_t *bnp, bool dirty,
    uint32_t *bop)
{
	daddr_t bn;
	uint32_t bsize, bo;
	fat_block_locate(fmp, fat_offset(fmp, cn), &bn, &bsize, &bo);
	if (*bpp == nullptr || bn != *bnp) {
		if (*bpp != nullptr) {
			if (dirty)
				updatefats(fmp, *bpp, *bnp);
			else
				brelse(*bpp);
		}
		*bpp = nullptr;
		int error = bread(fmp->fm_devvp, bn, (int)bsize, NOCRED, bpp);
		if (error) {
			// The buffer is released even though the read failed, and the pointer cleared, so that
			// a caller's own cleanup finds nothing to release twice.
			brelse(*bpp);
			*bpp = nullptr;
			return error;
		}
		*bnp = bn;
	}
	// In a 512-byte block a two-byte entry at offset 511 would end at 513, past the buffer.
	if (bo + fat_entry_bytes(fmp) > bsize)
		return EIO;
	*bop = bo;
	return 0;
}

uint32_t
fat_entry_read(const struct msdosfs_mnt *fmp, const uint8_t *p, uint32_t cn)
{
	if (FAT32(fmp))
		return getulong(p) & FAT32_MASK;
	uint32_t w = getushort(p);
	// Two FAT12 entries share a word's middle byte: from 0xabcd an odd cluster takes 0xabc and an
	// even one 0xbcd.
	if (FAT12(fmp))
		return (cn & 1) ? w >> 4 : w & 0xfff;
	return w;
}

void
fat_entry_write(const struct msdosfs_mnt *fmp, uint8_t *p, uint32_t cn, uint32_t value)
{
	if (FAT32(fmp)) {
		// The bits outside the mask are not part of the link and keep their value from the medium.
		putulong(p, (getulong(p) & ~FAT32_MASK) | (value & FAT32_MASK));
	} else if (FAT12(fmp)) {
		uint16_t w = getushort(p);
		// The four bits that belong to the neighbouring entry must survive. Storing 0x123 over
		// 0xabcd gives 0x123d for an odd cluster and 0xa123 for an even one.
		if (cn & 1)
			w = (uint16_t)((w & 0x000f) | (value << 4));
		else
			w = (uint16_t)((w & 0xf000) | (value & 0xfff));
		putushort(p, w);
	} else {
		putushort(p, (uint16_t)value);
	}
}

// The count moves only when the bit does, so marking a cluster twice is harmless and fm_freecount
// keeps matching the number of clear bits.
void
fat_usemap_alloc(struct msdosfs_mnt *fmp, uint32_t cn)
{
	uint32_t bit = 1u << (cn % 32);
	if ((fmp->fm_inusemap[cn / 32] & bit) == 0) {
		fmp->fm_inusemap[cn / 32] |= bit;
		fmp->fm_freecount--;
	}
}

// Counts only a real change from used to free; fillinusemap relies on this to build the map and
// the count together.
void
fat_usemap_free(struct msdosfs_mnt *fmp, uint32_t cn)
{
	uint32_t bit = 1u << (cn % 32);
	if (fmp->fm_inusemap[cn / 32] & bit) {
		fmp->fm_inusemap[cn / 32] &= ~bit;
		fmp->fm_freecount++;
	}
}

void
fc_setcache(struct denode *dep, int slot, uint32_t frcn, uint32_t fsrcn)
{
	dep->de_fc[slot].fc_frcn = frcn;
	dep->de_fc[slot].fc_fsrcn = fsrcn;
}

// Finds the remembered position closest to findcn without passing it: with positions 3 and 10, a
// search for 12 yields 10 and one for 7 yields 3. The outputs stay untouched when nothing fits, so
// the caller presets them to the start of the chain.
void
fc_lookup(struct denode *dep, uint32_t findcn, uint32_t *frcnp, uint32_t *fsrcnp)
{
	uint32_t best = FCE_EMPTY;
	for (int i = 0; i < FC_SIZE; i++) {
		uint32_t cn = dep->de_fc[i].fc_frcn;
		if (cn != FCE_EMPTY && cn <= findcn && (best == FCE_EMPTY || cn > best)) {
			best = cn;
			*frcnp = cn;
			*fsrcnp = dep->de_fc[i].fc_fsrcn;
		}
	}
}

// Forgets positions at or past file cluster frcn. Earlier ones stay, since they remain valid when
// only the tail of a chain goes away.
void
fc_purge(struct denode *dep, uint32_t frcn)
{
	for (int i = 0; i < FC_SIZE; i++)
		if (dep->de_fc[i].fc_frcn != FCE_EMPTY && dep->de_fc[i].fc_frcn >= frcn)
			dep->de_fc[i].fc_frcn = FCE_EMPTY;
}

// Translates file cluster findcn into a device block, a volume cluster and a size, each output
// being optional. Past the end it answers E2BIG and stores the file's length in clusters in *cnp,
// so asking for an impossibly high cluster is a way to find the end.
int
pcbmap(struct denode *dep, uint32_t findcn, daddr_t *bnp, uint32_t *cnp, int *sp)
{
	struct msdosfs_mnt *fmp = dep->de_fmp;

	fc_bmapcalls++;
	if (bnp == nullptr && cnp == nullptr && sp == nullptr)
		return 0;

	uint32_t cn = dep->de_StartCluster;
	if (cn == 0) {
		// A directory without a start cluster is the fixed root area, which has no chain and is
		// addressed by plain arithmetic.
		if (de_isdir(dep)) {
			uint64_t at = (uint64_t)findcn << fmp->fm_cnshift;
			if (at >= dep->de_FileSize) {
				if (cnp)
					*cnp = fmp->fm_rootsize >> (fmp->fm_cnshift - fmp->fm_bnshift);
				return E2BIG;
			}
			if (bnp)
				*bnp = (daddr_t)fmp->fm_rootdir +
				    ((daddr_t)findcn << (fmp->fm_cnshift - fmp->fm_bnshift));
			if (cnp)
				*cnp = MSDOSFS_ROOT;
			if (sp) {
				// The root area need not fill its last cluster: with 7168 bytes and 4096-byte
				// clusters, cluster 1 has only 3072 bytes.
				uint64_t left = dep->de_FileSize - at;
				*sp = (int)(left < fmp->fm_bpcluster ? left : fmp->fm_bpcluster);
			}
			return 0;
		}
		if (cnp)
			*cnp = 0;
		return E2BIG;
	}

	if (sp)
		*sp = (int)fmp->fm_bpcluster;

	// Position 0 with the start cluster is the fallback when the cache has nothing usable.
	uint32_t i = 0;
	fc_lookup(dep, findcn, &i, &cn);
	uint32_t dist = findcn - i;
	if (dist < 20)
		fc_lmdistance[dist]++;
	else
		fc_largedistance++;

	struct buf *bp = nullptr;
	daddr_t bp_bn = -1;
	uint32_t prevcn = 0;
	uint32_t steps = 0;
	for (; i < findcn; i++) {
		if (cn >= fat_reserved(fmp))
			goto hiteof;
		/* A step past the volume's cluster count can only be a loop. */
		if (cn < 2 || cn > fmp->fm_maxcluster || ++steps > fmp->fm_nclusters) {
			if (bp)
				brelse(bp);
			return EIO;
		}
		uint32_t bo;
		int error = fat_walk_entry(fmp, cn, &bp, &bp_bn, false, &bo);
		if (error) {
			if (bp)
				brelse(bp);
			return error;
		}
		// Keeps the last real cluster, which is what gets remembered if the next link turns out to
		// be an end mark.
		prevcn = cn;
		cn = fat_entry_read(fmp, (const uint8_t *)bp->b_data + bo, cn);
	}

	if (cn < fat_reserved(fmp)) {
		if (bp)
			brelse(bp);
		// The loop checks a cluster only before following its link, so the one it stopped on still
		// needs its own check.
		if (cn < 2 || cn > fmp->fm_maxcluster)
			return EIO;
		if (bnp)
			*bnp = cntobn(fmp, cn);
		if (cnp)
			*cnp = cn;
		// The next sequential lookup then has one link to follow.
		fc_setcache(dep, FC_LASTMAP, i, cn);
		return 0;
	}

hiteof:
	// Here i is the number of clusters in the chain: after three clusters the end mark is met with
	// i at 3, and the last cluster is remembered as file cluster 2.
	if (cnp)
		*cnp = i;
	if (bp)
		brelse(bp);
	/* With i of 0 (a start cluster that is itself an end mark) the entry stays empty. */
	fc_setcache(dep, FC_LASTFC, i - 1, prevcn);
	return E2BIG;
}

// Counts clusters up to the end mark. A start that is itself an end mark gives 0, while a start of
// 0 is EIO; *count is set only on success.
int
fat_chain_length(struct msdosfs_mnt *fmp, uint32_t start, uint32_t *count)
{
	uint32_t n = 0;
	uint32_t cn = start;
	struct buf *bp = nullptr;
	daddr_t bp_bn = -1;
	while (cn < fat_reserved(fmp)) {
		if (cn < 2 || cn > fmp->fm_maxcluster || ++n > fmp->fm_nclusters) {
			if (bp)
				brelse(bp);
			return EIO;
		}
		uint32_t bo;
		int error = fat_walk_entry(fmp, cn, &bp, &bp_bn, false, &bo);
		if (error) {
			if (bp)
				brelse(bp);
			return error;
		}
		cn = fat_entry_read(fmp, (const uint8_t *)bp->b_data + bo, cn);
	}
	if (bp)
		brelse(bp);
	*count = n;
	return 0;
}

static void
fat_write_buf(struct msdosfs_mnt *fmp, struct buf *bp)
{
	// Both calls give the buffer up, so the caller must not touch bp afterwards.
	if (fmp->fm_flags & MSDOSFS_WAIT_ON_FAT)
		bwrite(bp);
	else
		bdwrite(bp);
}

// Writes a changed FAT block out and takes over bp. Callers update the in-use map first, because
// the free count and hint stored here come from it.
void
updatefats(struct msdosfs_mnt *fmp, struct buf *bp, daddr_t fatbn)
{
	if (fmp->fm_fsinfo) {
		uint32_t h = fmp->fm_nxtfree;
		// The hint is searched for again only when it is out of range or names a used cluster, and
		// only if a free one exists.
		if (fmp->fm_freecount != 0 &&
		    (h > fmp->fm_maxcluster || (fmp->fm_inusemap[h / 32] & (1u << (h % 32))))) {
			for (uint32_t cn = 0; cn <= fmp->fm_maxcluster; cn += 32) {
				uint32_t w = fmp->fm_inusemap[cn / 32];
				// A full word is skipped because counting trailing zeros of 0 is undefined. A word
				// of 0x0000000f at cn 64 gives 68.
				if (w != 0xffffffffu) {
					fmp->fm_nxtfree = cn + (uint32_t)__builtin_ctz(~w);
					break;
				}
			}
		}
		struct buf *fbp = nullptr;
		if (bread(fmp->fm_devvp, fmp->fm_fsinfo, 1024, NOCRED, &fbp) != 0) {
			brelse(fbp);
			// Without a readable sector the figures are no longer maintained, but the FAT write
			// itself goes on.
			fmp->fm_fsinfo = 0;
		} else {
			putulong((uint8_t *)fbp->b_data + 488, fmp->fm_freecount);
			putulong((uint8_t *)fbp->b_data + 492, fmp->fm_nxtfree);
			fat_write_buf(fmp, fbp);
		}
	}

	if (fmp->fm_flags & MSDOSFS_FAT_MIRROR) {
		daddr_t bn = fatbn;
		// Each copy lies fm_fatsecs after the one before, so the steps fit a fatbn inside the
		// first FAT.
		for (uint32_t i = 1; i < fmp->fm_nfats; i++) {
			bn += fmp->fm_fatsecs;
			// The block is overwritten whole, so its old contents need not be read.
			struct buf *cbp = getblk(fmp->fm_devvp, bn, (int)bp->b_bcount, 0, 0);
			memcpy(cbp->b_data, bp->b_data, (size_t)bp->b_bcount);
			fat_write_buf(fmp, cbp);
		}
	}
	// Comes last because bp is the source of the copies and is gone once written.
	fat_write_buf(fmp, bp);
}

// Reads, sets or exchanges a single entry. The read comes before the write, so with both functions
// asked for *oldcontents receives the previous link.
int
fatentry(int function, struct msdosfs_mnt *fmp, uint32_t cn, uint32_t *oldcontents,
    uint32_t newcontents)
{
	if ((function & (FAT_GET | FAT_SET)) == 0) {
		printf("fatentry(): function code doesn't specify get or set\n");
		return EINVAL;
	}
	if ((function & FAT_GET) && oldcontents == nullptr) {
		printf("fatentry(): get function with no place to put result\n");
		return EINVAL;
	}
	if (cn < 2 || cn > fmp->fm_maxcluster)
		return EINVAL;

	daddr_t bn;
	uint32_t bsize, bo;
	fat_block_locate(fmp, fat_offset(fmp, cn), &bn, &bsize, &bo);
	struct buf *bp = nullptr;
	int error = bread(fmp->fm_devvp, bn, (int)bsize, NOCRED, &bp);
	if (error) {
		brelse(bp);
		return error;
	}
	if (bo + fat_entry_bytes(fmp) > bsize) {
		brelse(bp);
		return EIO;
	}
	uint8_t *p = (uint8_t *)bp->b_data + bo;
	if (function & FAT_GET)
		*oldcontents = fat_entry_read(fmp, p, cn);
	if (function & FAT_SET) {
		fat_entry_write(fmp, p, cn, newcontents);
		// updatefats takes the buffer over, so only the read-only path releases it here.
		updatefats(fmp, bp, bn);
		fmp->fm_modified = 1;
	} else {
		brelse(bp);
	}
	return 0;
}

// Chains consecutive clusters: start 10 with count 3 makes 10 point to 11, 11 to 12, and 12 hold
// fillwith.
static int
fat_link_run(struct msdosfs_mnt *fmp, uint32_t start, uint32_t count, uint32_t fillwith)
{
	// Comparing count - 1 with the room left avoids an overflow in start + count. The subtraction
	// itself wraps for a start beyond the volume, which the last test catches.
	if (start < 2 || count == 0 || count - 1 > fmp->fm_maxcluster - start ||
	    start > fmp->fm_maxcluster)
		return EINVAL;
	struct buf *bp = nullptr;
	daddr_t bp_bn = -1;
	for (uint32_t cn = start; count > 0; cn++, count--) {
		uint32_t bo;
		int error = fat_walk_entry(fmp, cn, &bp, &bp_bn, true, &bo);
		if (error) {
			if (bp)
				brelse(bp);
			return error;
		}
		fat_entry_write(fmp, (uint8_t *)bp->b_data + bo, cn, count > 1 ? cn + 1 : fillwith);
	}
	if (bp)
		updatefats(fmp, bp, bp_bn);
	fmp->fm_modified = 1;
	return 0;
}

// Frees one cluster, not its chain; the old link goes back through oldcnp so that a caller can
// continue from it.
int
clusterfree(struct msdosfs_mnt *fmp, uint32_t cluster, uint32_t *oldcnp)
{
	if (cluster < 2 || cluster > fmp->fm_maxcluster)
		return EINVAL;
	// The map changes first so that the free count stored during fatentry already includes this
	// cluster; a failure puts the bit back.
	fat_usemap_free(fmp, cluster);
	uint32_t oldcn;
	int error = fatentry(FAT_GET_AND_SET, fmp, cluster, &oldcn, 0);
	if (error) {
		fat_usemap_alloc(fmp, cluster);
		return error;
	}
	if (oldcnp)
		*oldcnp = oldcn;
	return 0;
}

// Measures the free run at start, capped at count; a used start gives 0.
uint32_t
chainlength(struct msdosfs_mnt *fmp, uint32_t start, uint32_t count)
{
	uint32_t idx = start / 32;
	uint32_t bit = start % 32;
	// Bits below start are masked off. For start 37 with cluster 42 the next one used, the lowest
	// set bit is 10, and 10 - 5 gives a run of 5.
	uint32_t map = fmp->fm_inusemap[idx] & ~((1u << bit) - 1);
	if (map) {
		uint32_t len = (uint32_t)__builtin_ctz(map) - bit;
		return len > count ? count : len;
	}
	uint32_t len = 32 - bit;
	uint32_t maxidx = fmp->fm_maxcluster / 32;
	// Whole words are taken at a time. Bits past the last cluster stay set from fillinusemap, and
	// maxidx stops the run when the last word has no such bits.
	while (len < count && ++idx <= maxidx) {
		map = fmp->fm_inusemap[idx];
		if (map) {
			len += (uint32_t)__builtin_ctz(map);
			break;
		}
		len += 32;
	}
	return len > count ? count : len;
}

int
chainalloc(struct msdosfs_mnt *fmp, uint32_t start, uint32_t count, uint32_t fillwith,
    uint32_t *retcluster, uint32_t *got)
{
	// Marked before linking, since the link step stores the free count taken from this map.
	for (uint32_t cn = start; cn < start + count; cn++)
		fat_usemap_alloc(fmp, cn);
	int error = fat_link_run(fmp, start, count, fillwith);
	if (error)
		return error;
	*retcluster = start;
	if (got)
		*got = count;
	return 0;
}

// Allocates one contiguous run, possibly shorter than count, so callers must look at *got and ask
// again. A start outside the volume, such as 0, means no preference.
int
clusteralloc(struct msdosfs_mnt *fmp, uint32_t start, uint32_t count, uint32_t *retcluster,
    uint32_t *got)
{
	uint32_t len = 0;
	if (start >= 2 && start <= fmp->fm_maxcluster) {
		len = chainlength(fmp, start, count);
		if (len >= count)
			return chainalloc(fmp, start, count, fat_eof(fmp), retcluster, got);
	} else {
		start = 0;
	}

	uint32_t seed = start;
	if (start == 0) {
		struct timeval tv;
		microtime(&tv);
		seed = (uint32_t)tv.tv_usec | ((uint32_t)tv.tv_usec >> 10);
	}
	// Scrambles the seed into a search origin between 0 and fm_maxcluster, so that searches do not
	// all begin at the front of the volume.
	uint32_t origin = (seed * 1103515245u + 12345u) % (fmp->fm_maxcluster + 1);

	uint32_t foundcn = 0, foundl = 0;
	// The first pass runs from the origin to the end, the second from 0 up to the origin.
	for (int pass = 0; pass < 2; pass++) {
		uint32_t from = pass == 0 ? origin : 0;
		uint32_t to = pass == 0 ? fmp->fm_maxcluster + 1 : origin;
		for (uint32_t cn = from; cn < to;) {
			uint32_t idx = cn / 32;
			// Clusters before cn in this word are made to look used, so the search cannot step
			// back.
			uint32_t map = fmp->fm_inusemap[idx] | ((1u << (cn % 32)) - 1);
			if (map == 0xffffffffu) {
				cn = (idx + 1) * 32;
				continue;
			}
			cn = idx * 32 + (uint32_t)__builtin_ctz(~map);
			if (cn >= to)
				break;
			uint32_t l = chainlength(fmp, cn, count);
			if (l >= count)
				return chainalloc(fmp, cn, count, fat_eof(fmp), retcluster, got);
			if (l > foundl) {
				foundcn = cn;
				foundl = l;
			}
			// The run ended before count, so cluster cn + l is used or past the end and can be
			// skipped too.
			cn += l + 1;
		}
	}
	if (foundl == 0 && len == 0)
		return ENOSPC;
	// A short run at the preferred place wins over a longer one elsewhere: with 2 free there and 5
	// found later, 2 are returned and the file stays contiguous for that much.
	if (len)
		return chainalloc(fmp, start, len, fat_eof(fmp), retcluster, got);
	return chainalloc(fmp, foundcn, foundl, fat_eof(fmp), retcluster, got);
}

// Frees from cluster to the end of its chain. Any link outside the valid range ends the walk, be
// it an end mark or 0, so a cluster of 0 frees nothing.
int
freeclusterchain(struct msdosfs_mnt *fmp, uint32_t cluster)
{
	struct buf *bp = nullptr;
	daddr_t bp_bn = -1;
	uint32_t steps = 0;
	while (cluster >= 2 && cluster <= fmp->fm_maxcluster) {
		if (++steps > fmp->fm_nclusters) {
			// Links already cleared in the held block are still written, because the map counts
			// those clusters as free.
			if (bp)
				updatefats(fmp, bp, bp_bn);
			return EIO;
		}
		uint32_t bo;
		int error = fat_walk_entry(fmp, cluster, &bp, &bp_bn, true, &bo);
		if (error) {
			if (bp)
				updatefats(fmp, bp, bp_bn);
			return error;
		}
		fat_usemap_free(fmp, cluster);
		uint8_t *p = (uint8_t *)bp->b_data + bo;
		// The link must be read before the entry is zeroed, or the rest of the chain would be
		// lost.
		uint32_t next = fat_entry_read(fmp, p, cluster);
		fat_entry_write(fmp, p, cluster, 0);
		cluster = next & fmp->fm_fatmask;
	}
	if (bp)
		updatefats(fmp, bp, bp_bn);
	return 0;
}

int
fillinusemap(struct msdosfs_mnt *fmp)
{
	// Everything starts as used, so clusters 0 and 1 and the spare bits of the last word are never
	// handed out. With fm_maxcluster at 100, bits 101 to 127 stay set.
	for (uint32_t i = 0; i <= fmp->fm_maxcluster / 32; i++)
		fmp->fm_inusemap[i] = 0xffffffffu;
	fmp->fm_freecount = 0;

	struct buf *bp = nullptr;
	daddr_t bp_bn = -1;
	for (uint32_t cn = 2; cn <= fmp->fm_maxcluster; cn++) {
		uint32_t bo;
		int error = fat_walk_entry(fmp, cn, &bp, &bp_bn, false, &bo);
		if (error) {
			if (bp)
				brelse(bp);
			return error;
		}
		if (fat_entry_read(fmp, (const uint8_t *)bp->b_data + bo, cn) == 0)
			fat_usemap_free(fmp, cn);
	}
	if (bp)
		brelse(bp);
	return 0;
}

// Appends count clusters, in several runs if need be, and leaves de_FileSize to the caller. *ncp
// receives the first new cluster; *bpp receives its zeroed buffer, still held, only for a
// directory with DE_CLEAR.
int
extendfile(struct denode *dep, uint32_t count, struct buf **bpp, uint32_t *ncp, int flags)
{
	struct msdosfs_mnt *fmp = dep->de_fmp;

	if (de_isdir(dep) && dep->de_StartCluster == 0) {
		printf("extendfile(): attempt to extend root directory\n");
		return ENOSPC;
	}

	fc_fileextends++;
	if (dep->de_fc[FC_LASTFC].fc_frcn == FCE_EMPTY && dep->de_StartCluster != 0) {
		fc_lfcempty++;
		uint32_t cn;
		// Walks to the end just to fill FC_LASTFC. E2BIG is the expected answer, so success counts
		// as an error here.
		int error = pcbmap(dep, 0xffffffffu, nullptr, &cn, nullptr);
		if (error != E2BIG)
			return error ? error : EIO;
	}

	bool gave = false;
	while (count > 0) {
		uint32_t pref = 0;
		if (dep->de_StartCluster != 0)
			pref = dep->de_fc[FC_LASTFC].fc_fsrcn + 1;
		uint32_t cn, got;
		int error = clusteralloc(fmp, pref, count, &cn, &got);
		if (error)
			return error;
		count -= got;
		if (ncp && !gave) {
			*ncp = cn;
		}
		uint32_t frcn;
		if (dep->de_StartCluster == 0) {
			dep->de_StartCluster = cn;
			frcn = 0;
		} else {
			// The new run already ends in an end mark, so the chain stays terminated once the old
			// tail points to it.
			error = fatentry(FAT_SET, fmp, dep->de_fc[FC_LASTFC].fc_fsrcn, nullptr, cn);
			if (error) {
				clusterfree(fmp, cn, nullptr);
				return error;
			}
			frcn = dep->de_fc[FC_LASTFC].fc_frcn + 1;
		}
		// A run of 3 at cluster 40 that begins as file cluster 5 leaves file cluster 7 at cluster
		// 42 as the new end.
		fc_setcache(dep, FC_LASTFC, frcn + got - 1, cn + got - 1);

		// Old data left in a directory cluster would be read as entries.
		if ((flags & DE_CLEAR) && de_isdir(dep)) {
			for (uint32_t k = 0; k < got; k++) {
				struct buf *bp = getblk(fmp->fm_devvp, cntobn(fmp, cn + k),
				    (int)fmp->fm_bpcluster, 0, 0);
				memset(bp->b_data, 0, (size_t)fmp->fm_bpcluster);
				if (bpp && !gave) {
					*bpp = bp;
					gave = true;
				} else {
					bdwrite(bp);
				}
			}
		}
		gave = true;
	}
	return 0;
}

KERNEL_END
