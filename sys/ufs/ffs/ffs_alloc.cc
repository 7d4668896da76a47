/*
 * Block, fragment and inode allocation: the group search, the group allocator and its map
 * search, in-place growth and reallocation of a file's last block, the placement
 * preferences, freeing, the cluster counts, and the inode map with its lazily
 * initialised UFS2 inode blocks. Every count change goes to the group
 * header, the in-core summary copy and the superblock totals together.
 *
 * The maps come from disk: a map that contradicts its own counts is reported, the
 * group is left as it was and the file system is marked damaged, so that it is never
 * again called clean; the search goes on in other groups.
 */
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

namespace {

// Bits are numbered from the least significant end of each byte, so bit 10 is bit 2 of byte 1. The
// two maps use opposite senses: in the free map a set bit is a free fragment, in the inode map a
// set bit is an inode in use.
inline bool setbit_on(const uint8_t *m, int64_t i) { return (m[i >> 3] >> (i & 7)) & 1; }
inline void set_bit(uint8_t *m, int64_t i) { m[i >> 3] |= (uint8_t)(1 << (i & 7)); }
inline void clr_bit(uint8_t *m, int64_t i) { m[i >> 3] &= (uint8_t)~(1 << (i & 7)); }

// A fragment address is split into a group number and an offset within that group. With 1000
// fragments per group, address 2500 gives group 2 and offset 500.
inline uint32_t dtog(const struct superblock *fs, int64_t a) { return (uint32_t)(a / fs->fs_frags_per_cg); }
inline int32_t dtogd(const struct superblock *fs, int64_t a) { return (int32_t)(a % fs->fs_frags_per_cg); }
inline int32_t numfrags(const struct superblock *fs, int64_t n) { return (int32_t)(n >> fs->fs_frag_size_shift); }

// The unsigned comparison also rejects a negative size, which turns into a very large number. The
// mask test then requires a whole number of fragments.
bool
size_bad(const struct superblock *fs, int size)
{
	return (uint32_t)size > (uint32_t)fs->fs_block_size || (size & fs->fs_frag_offset_mask) != 0;
}

// There may be no current lwp, in which case callers get null and must print a substitute.
struct proc *
cur_proc()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

struct cylinder_group *
cg_of(struct buf *bp)
{
	return reinterpret_cast<struct cylinder_group *>(bp->b_data);
}

/*
 * Reads group g's header for update from the device, or from the file holding an image
 * (file = true: logical block of the file); null when unreadable or not a header.
 */
struct buf *
cg_read(struct superblock *fs, struct vnode *vp, bool file, uint32_t g)
{
	struct buf *bp;
	daddr_t blk = file ? (daddr_t)(fs_cg_block(fs, g) >> fs->fs_fragshift)
			   : (daddr_t)fs_fsbtodb(fs, fs_cg_block(fs, g));
	if (bread(vp, blk, fs->fs_cg_size, NOCRED, &bp) != 0) {
		brelse(bp);
		return nullptr;
	}
	// The header is validated before anyone follows the map offsets stored in it. On success the
	// buffer belongs to the caller, who must end with either brelse or cg_finish.
	if (!cg_header_valid(cg_of(bp), fs->fs_cg_size)) {
		brelse(bp);
		return nullptr;
	}
	return bp;
}

/* Stamps the header, notes the change and writes it later. */
void
cg_finish(struct ufsmount *ump, struct superblock *fs, struct buf *bp)
{
	struct cylinder_group *cg = cg_of(bp);
	cg->cg_old_stamp = (int32_t)time.tv_sec;
	if (!fs_old_layout(fs))
		cg->cg_stamp = time.tv_sec;
	fs->fs_modified = 1;
	// Clearing the group's bit tells a user of this map that the header has changed since the bit
	// was set. Group 10 is bit 2 of byte 1.
	if (ump->um_snap_active != nullptr) {
		uint32_t g = (uint32_t)cg->cg_index;
		ump->um_snap_active[g / 8] &= (uint8_t)~(1 << (g % 8));
	}
	// bdwrite gives up the buffer, so neither bp nor the header and map pointers derived from it
	// may be used after cg_finish. Callers work out their return value first.
	bdwrite(bp);
}

/* One change of group g's counts, at all three levels. */
void
counts(struct ufsmount *ump, struct superblock *fs, struct cylinder_group *cg, int blocks,
    int frags)
{
	// The amounts are signed differences and nothing is clamped here, so each change of the map
	// must be reported exactly once. Breaking up a block, for instance, is reported as one block
	// less and then as the fragments left over.
	uint32_t g = (uint32_t)cg->cg_index;
	cg->cg_summary.cs_free_blocks += blocks;
	cg->cg_summary.cs_free_frags += frags;
	ump->um_summary[g].cs_free_blocks += blocks;
	ump->um_summary[g].cs_free_frags += frags;
	fs->fs_totals[FS_TOTAL_FREE_BLOCKS] += blocks;
	fs->fs_totals[FS_TOTAL_FREE_FRAGS] += frags;
}

/* The old rotational tables: cylinder and position of a block at fragment offset b. */
int32_t
old_cbtocylno(const struct superblock *fs, int32_t b)
{
	int32_t d = b << fs->fs_frag_to_dev_shift;
	return d / fs->fs_old_sectors_per_cyl;
}

int32_t
old_cbtorpos(const struct superblock *fs, int32_t b)
{
	if (fs->fs_old_nrpos <= 1)
		return 0;
	// The fragment offset becomes a device sector, then a sector within its cylinder. Track skew
	// and interleave turn that into an angular position, which is scaled to the number of
	// positions the tables distinguish. The divisors must have been checked by the caller, as
	// old_tables does.
	int32_t d = b << fs->fs_frag_to_dev_shift;
	int32_t r = d % fs->fs_old_sectors_per_cyl;
	return (((r / fs->fs_old_sectors) * fs->fs_old_track_skew +
		    (r % fs->fs_old_sectors) * fs->fs_old_sector_interleave) %
		   fs->fs_old_sectors) *
	    fs->fs_old_nrpos / fs->fs_old_sectors_per_track;
}

enum class Rot { take, free_block, complete };

// Keeps the per-cylinder block totals and the per-position counts of the old layout in step with
// the free map. The argument why selects only which assertions run; the table update itself
// depends on b and delta alone.
void
old_tables(struct superblock *fs, struct cylinder_group *cg, int32_t b, int delta, Rot why)
{
	if (!fs_old_layout(fs))
		return;
	/* A zero divisor from disk would stop the system; such tables cannot be kept. */
	if (fs->fs_old_sectors_per_cyl <= 0 ||
	    (fs->fs_old_nrpos > 1 && (fs->fs_old_sectors <= 0 || fs->fs_old_sectors_per_track <= 0)))
		return;
	int32_t cylno = old_cbtocylno(fs, b);
	switch (why) {
	case Rot::take:
		KASSERT(cylno >= 0);
		KASSERT(cylno < fs->fs_old_ncyl);
		KASSERT(old_cbtorpos(fs, b) >= 0);
		KASSERT(fs->fs_old_nrpos == 0 || old_cbtorpos(fs, b) < fs->fs_old_nrpos);
		break;
	case Rot::free_block: {
		int32_t i = cylno, cgbno = b;
		KASSERT(i >= 0);
		KASSERT(i < fs->fs_old_ncyl);
		KASSERT(old_cbtorpos(fs, cgbno) >= 0);
		KASSERT(fs->fs_old_nrpos == 0 || old_cbtorpos(fs, cgbno) < fs->fs_old_nrpos);
		break;
	}
	case Rot::complete: {
		int32_t i = cylno, bbase = b;
		KASSERT(i >= 0);
		KASSERT(i < fs->fs_old_ncyl);
		KASSERT(old_cbtorpos(fs, bbase) >= 0);
		KASSERT(fs->fs_old_nrpos == 0 || old_cbtorpos(fs, bbase) < fs->fs_old_nrpos);
		break;
	}
	}
	uint8_t *base = reinterpret_cast<uint8_t *>(cg);
	int32_t tot_off, pos_off, per_cyl;
	// A header with the current signature says where its tables are. One without it has them at
	// fixed offsets, with eight positions per cylinder.
	if (cg->cg_signature == CG_MAGIC) {
		tot_off = cg->cg_old_blocks_per_cyl_off;
		pos_off = cg->cg_old_rotpos_off;
		per_cyl = fs->fs_old_nrpos;
	} else {
		tot_off = CG_OLD_BLOCKS_PER_CYL_OFF;
		pos_off = CG_OLD_ROTPOS_OFF;
		per_cyl = 8;
	}
	int32_t pos = old_cbtorpos(fs, b);
	// Totals are 4-byte entries indexed by cylinder, position counts 2-byte entries indexed by
	// cylinder and position. Cylinder 3, position 2 with eight positions per cylinder lies 12
	// bytes into the first table and 2 * (3 * 8 + 2) = 52 bytes into the second. The values are
	// copied with memcpy because offsets read from disk need not be aligned.
	int64_t t = tot_off + 4 * (int64_t)cylno;
	int64_t p = pos_off + 2 * ((int64_t)cylno * per_cyl + pos);
	/* Offsets come from disk: a table outside the header is not touched. */
	if (t >= 0 && t + 4 <= fs->fs_cg_size) {
		int32_t v;
		memcpy(&v, base + t, 4);
		v += delta;
		memcpy(base + t, &v, 4);
	}
	if (per_cyl > 0 && p >= 0 && p + 2 <= fs->fs_cg_size) {
		int16_t v;
		memcpy(&v, base + p, 2);
		v = (int16_t)(v + delta);
		memcpy(base + p, &v, 2);
	}
}

/* The mount whose superblock this is. */
struct ufsmount *
ump_of(struct superblock *fs)
{
	// Mounts of other file system types are skipped by comparing vfs_vget before mnt_data is used,
	// since their private data has another type. The walk is linear in the number of mounts, and a
	// superblock that no mount owns is a fatal error.
	for (struct mount *mp = tailq_first(&mountlist); mp != nullptr;
	     mp = mp->mnt_list.tqe_next) {
		/* A memory file system is one too: it shares the inode operations. */
		if (mp->mnt_op->vfs_vget != ffs_vget || mp->mnt_data == nullptr)
			continue;
		struct ufsmount *ump = VFSTOUFS(mp);
		if (ump->um_super == fs)
			return ump;
	}
	panic("ffs: superblock of no mount");
}

// Free fragments that remain above a reserve of pct percent; zero or less means that only the
// reserve is left. With 8 fragments per block, 10 free blocks, 4 loose fragments and 1000 data
// fragments, a reserve of 5 percent gives 80 + 4 - 50 = 34.
int64_t freespace(const struct superblock *fs, int32_t pct)
{
	return (fs->fs_totals[FS_TOTAL_FREE_BLOCKS] << fs->fs_fragshift) +
	    fs->fs_totals[FS_TOTAL_FREE_FRAGS] - fs->fs_data_frags * (int64_t)pct / 100;
}

bool
uses_softdep(const struct inode *ip)
{
	return (ip->i_mount->um_mnt->mnt_flag & MNT_SOFTDEP) != 0;
}

// Tells both the system log and the user's terminal, and returns ENOSPC so that callers can return
// its result directly.
int
no_space(struct superblock *fs, struct ucred *cred)
{
	ffs_report_fs_error(fs, (int)cred->cr_uid, "file system full");
	uprintf("\n%s: write failed, file system is full\n", fs->fs_mount_path);
	return ENOSPC;
}

// The inode counts space in 512-byte units, so 8192 bytes add 16. The difference may be negative.
// The state flags make sure that the changed inode is written later.
void
add_blocks(struct inode *ip, int64_t delta_bytes)
{
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_blocks += (int32_t)(delta_bytes >> 9);
	else
		ip->i_ondisk->d2.dn_blocks += delta_bytes >> 9;
	ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
}

} // namespace

void
ffs_mark_damaged(struct ufsmount *ump)
{
	ump->um_damaged = 1;
}

void
ffs_report_fs_error(struct superblock *fs, int uid, const char *msg)
{
	struct proc *p = cur_proc();
	log(LOG_ERR, "uid %d, pid %d, command %s, on %s: %s\n", uid, p != nullptr ? p->p_pid : 0,
	    p != nullptr ? p->p_comm : "", fs->fs_mount_path, msg);
}

// Calls alloc group by group until one returns a nonzero result, which is passed back unchanged;
// zero means that no group could serve the request. Blocks and inodes both go through here, so for
// inodes size carries the file mode. The preference is an address in the first group, so every
// other group is asked with 0.
int64_t
ffs_group_search(struct inode *ip, int cg, int64_t pref, int size, ffs_group_allocator alloc)
{
	struct superblock *fs = ip->i_super;
	int start = cg;
	int64_t r = (*alloc)(ip, cg, pref, size);
	if (r != 0)
		return r;
	// The step doubles each time to get away quickly from a crowded neighbourhood. With 8 groups
	// and start 0 this tries groups 1, 3 and 7.
	for (int i = 1; i < fs->fs_cg_count; i *= 2) {
		cg += i;
		if (cg >= fs->fs_cg_count)
			cg -= fs->fs_cg_count;
		r = (*alloc)(ip, cg, 0, size);
		if (r != 0)
			return r;
	}
	// The linear pass then visits every remaining group. It may begin at start + 2 because start
	// and start + 1 have already been tried; groups met by the doubling steps are simply asked
	// again.
	cg = (start + 2) % fs->fs_cg_count;
	for (int i = 2; i < fs->fs_cg_count; i++) {
		r = (*alloc)(ip, cg, 0, size);
		if (r != 0)
			return r;
		cg++;
		if (cg == fs->fs_cg_count)
			cg = 0;
	}
	return 0;
}

// Finds a free run of exactly n fragments inside one block and returns its offset in the group, or
// -1 if the map holds none. Callers must first have seen a count that promises such a run, because
// a failure here is taken as proof of a damaged map. The search starts at pref, or at the fragment
// rotor when pref is 0, and leaves the rotor at the byte where the run was found.
int32_t
ffs_find_free_run(struct superblock *fs, struct cylinder_group *cg, int64_t pref, int n)
{
	uint8_t *map = cg_free_map(cg);
	int32_t start = pref != 0 ? dtogd(fs, pref) / 8 : cg->cg_frag_rotor / 8;
	int32_t len = (fs->fs_frags_per_cg + 7) / 8 - start;
	int fpb = fs->fs_frags_per_block;
	// fragtbl maps each map byte to a set of bits telling which run lengths occur in it, and this
	// mask picks the bit for length n. With 8 fragments per block and n = 3 it is bit 2; with 4
	// per block the bits start at 4, so it is bit 6.
	int mask = 1 << (n - 1 + (fpb % 8));
	int32_t first_start = start, first_len = len;
	int loc = scanc((u_int)len, map + start, fragtbl[fpb], mask);
	// scanc returns how many bytes were left when it found a match, and 0 for no match. The second
	// scan wraps to the beginning of the map and takes in the starting byte once more.
	if (loc == 0) {
		len = start + 1;
		start = 0;
		loc = scanc((u_int)len, map, fragtbl[fpb], mask);
		if (loc == 0) {
			printf("start = %d, len = %d, fs = %s\n", first_start, first_len,
			    fs->fs_mount_path);
			printf("offset=%d %ld\n", cg->cg_free_map_off,
			    (long)(map - reinterpret_cast<uint8_t *>(cg)));
			printf("cg %d\n", cg->cg_index);
			printf("ffs_alloccg: map corrupted\n");
			return -1;
		}
	}
	// Turns the count of bytes left into a fragment offset. With start 12 and len 113, a match in
	// the first byte gives loc 113 and bno 96.
	int32_t bno = (start + len - loc) * 8;
	int32_t old_rotor = cg->cg_frag_rotor;
	cg->cg_frag_rotor = bno;
	// A map byte covers several blocks when a block has fewer than 8 fragments, so each block in
	// it is tried in turn. The block's bits are shifted up by one to put a zero guard below them,
	// and the pattern asks for n set bits with a clear bit on both sides. For n = 2 and free bits
	// 2 and 3, the shifted value 0x18 matches at p = 2, where field is 0x3c and sub is 0x18.
	for (int32_t o = bno; o < bno + 8; o += fpb) {
		int blk = (map[o >> 3] >> (o & 7)) & (0xff >> (8 - fpb));
		blk <<= 1;
		int32_t field = around[n], sub = inside[n];
		for (int p = 0; p <= fpb - n; p++) {
			if ((blk & field) == sub)
				return o + p;
			field <<= 1;
			sub <<= 1;
		}
	}
	printf("bno = %d, fs = %s\n", bno, fs->fs_mount_path);
	printf("ffs_alloccg: block not in map\n");
	// The rotor was moved before the run was confirmed, so it is put back to leave the group
	// unchanged.
	cg->cg_frag_rotor = old_rotor;
	return -1;
}

// Takes one whole block from a group whose header is already held in bp and returns its address,
// or 0 if the map has none despite its count. The buffer stays with the caller in both cases, who
// must release it or finish it.
int64_t
ffs_group_take_block(struct inode *ip, struct buf *bp, int64_t pref)
{
	struct superblock *fs = ip->i_super;
	struct ufsmount *ump = ip->i_mount;
	struct cylinder_group *cg = cg_of(bp);
	uint8_t *map = cg_free_map(cg);
	int32_t off;
	if (pref != 0 && (int64_t)dtog(fs, pref) == cg->cg_index) {
		// The preference is rounded down to a block boundary, so 8 fragments per block turn 2501
		// into 2496. If that block is free it is taken at once and the block rotor stays put;
		// otherwise the search begins from there.
		pref &= ~(int64_t)(fs->fs_frags_per_block - 1);
		off = dtogd(fs, pref);
		if (ffs_isblock(fs, map, off >> fs->fs_fragshift))
			goto gotit;
	} else
		pref = cg->cg_block_rotor;
	off = ffs_find_free_run(fs, cg, pref, fs->fs_frags_per_block);
	if (off < 0) {
		ffs_mark_damaged(ump);
		return 0;
	}
	cg->cg_block_rotor = off;
gotit:
	// Free map, cluster map, counts and old tables all have to change together here, because each
	// of them describes the same block.
	int32_t b = off >> fs->fs_fragshift;
	ffs_clrblock(fs, map, b);
	ffs_clusteracct(fs, cg, b, -1);
	counts(ump, fs, cg, -1, 0);
	old_tables(fs, cg, off, -1, Rot::take);
	fs->fs_modified = 1;
	int64_t addr = (int64_t)(uint32_t)cg->cg_index * fs->fs_frags_per_cg + off;
	if (uses_softdep(ip))
		softdep_setup_blkmapdep(bp, fs, addr);
	return addr;
}

// Allocates size bytes in group g and returns the fragment address, or 0 to let the group search
// go on. A full block comes straight from ffs_group_take_block. Less than a block comes from the
// shortest free run that is long enough, and a whole block is broken up only if there is no such
// run.
int64_t
ffs_group_alloc(struct inode *ip, int g, int64_t pref, int size)
{
	struct superblock *fs = ip->i_super;
	struct ufsmount *ump = ip->i_mount;
	int fpb = fs->fs_frags_per_block;
	// The in-core summary rules out a full group without any disk access.
	if (size == fs->fs_block_size && ump->um_summary[g].cs_free_blocks == 0)
		return 0;
	struct buf *bp = cg_read(fs, ip->i_dev_vnode, false, (uint32_t)g);
	if (bp == nullptr)
		return 0;
	struct cylinder_group *cg = cg_of(bp);
	// The header's own count is tested too, since a search in a group without whole blocks would
	// fail and mark the file system damaged.
	if (size == fs->fs_block_size && cg->cg_summary.cs_free_blocks == 0) {
		brelse(bp);
		return 0;
	}
	if (size == fs->fs_block_size) {
		int64_t a = ffs_group_take_block(ip, bp, pref);
		if (a == 0) {
			brelse(bp);
			return 0;
		}
		cg_finish(ump, fs, bp);
		return a;
	}
	uint8_t *map = cg_free_map(cg);
	int frags = numfrags(fs, size), n;
	// cg_frag_runs[n] counts the free runs of length n in partly used blocks. For 3 fragments with
	// no run of 3 or 4 but one of 5, the loop stops at n = 5. Reaching fpb means that only a whole
	// block will do.
	for (n = frags; n < fpb; n++)
		if (cg->cg_frag_runs[n] != 0)
			break;
	if (n == fpb) {
		if (cg->cg_summary.cs_free_blocks == 0) {
			brelse(bp);
			return 0;
		}
		int64_t a = ffs_group_take_block(ip, bp, pref);
		if (a == 0) {
			brelse(bp);
			return 0;
		}
		int32_t off = dtogd(fs, a);
		// The block was taken whole, and its unused tail is now given back. For 3 fragments of 8,
		// bits 3 to 7 become free again, the free fragments grow by 5 and one run of length 5 is
		// added.
		for (int i = frags; i < fpb; i++)
			set_bit(map, off + i);
		int k = fpb - frags;
		counts(ump, fs, cg, 0, k);
		cg->cg_frag_runs[k]++;
		fs->fs_modified = 1;
		cg_finish(ump, fs, bp);
		return a;
	}
	int32_t off = ffs_find_free_run(fs, cg, pref, n);
	if (off < 0) {
		ffs_mark_damaged(ump);
		brelse(bp);
		return 0;
	}
	for (int i = 0; i < frags; i++)
		clr_bit(map, off + i);
	counts(ump, fs, cg, 0, -frags);
	fs->fs_modified = 1;
	// The request takes the front of the run and the rest becomes a shorter run. Taking 3 from a
	// run of 5 removes one run of 5 and adds one of 2; an exact fit leaves nothing to add.
	cg->cg_frag_runs[n]--;
	if (n != frags)
		cg->cg_frag_runs[n - frags]++;
	int64_t a = (int64_t)g * fs->fs_frags_per_cg + off;
	if (uses_softdep(ip))
		softdep_setup_blkmapdep(bp, fs, a);
	cg_finish(ump, fs, bp);
	return a;
}

// Grows a run of fragments where it lies, and returns its unchanged address, or 0 if the following
// fragments are not available. A 0 is no error: the caller then looks for a new place. Nothing is
// modified until all checks have passed.
int64_t
ffs_extend_frags(struct inode *ip, int g, int64_t bprev, int osize, int nsize)
{
	struct superblock *fs = ip->i_super;
	struct ufsmount *ump = ip->i_mount;
	int fpb = fs->fs_frags_per_block;
	if (ump->um_summary[g].cs_free_frags < numfrags(fs, nsize - osize))
		return 0;
	int frags = numfrags(fs, nsize);
	int bbase = (int)(bprev % fpb);
	// Fragments of one piece must not cross a block boundary. With 8 per block, a piece starting
	// at position 5 can grow to 3 fragments, as (5 + 3 - 1) % 8 = 7, but not to 4, where the
	// result 0 is below 5.
	if ((bprev + frags - 1) % fpb < bbase)
		return 0;
	struct buf *bp = cg_read(fs, ip->i_dev_vnode, false, (uint32_t)g);
	if (bp == nullptr)
		return 0;
	struct cylinder_group *cg = cg_of(bp);
	uint8_t *map = cg_free_map(cg);
	int32_t bno = dtogd(fs, bprev);
	int ofrags = numfrags(fs, osize);
	for (int i = ofrags; i < frags; i++)
		if (!setbit_on(map, bno + i)) {
			brelse(bp);
			return 0;
		}
	int i;
	// Finds where the free run behind the old piece ends, before any of its bits are cleared.
	// Growing from 2 to 3 fragments with 2 to 5 free stops at i = 6, so a run of 4 disappears and
	// one of 3 takes its place.
	for (i = frags; i < fpb - bbase; i++)
		if (!setbit_on(map, bno + i))
			break;
	cg->cg_frag_runs[i - ofrags]--;
	if (i != frags)
		cg->cg_frag_runs[i - frags]++;
	for (i = ofrags; i < frags; i++) {
		clr_bit(map, bno + i);
		counts(ump, fs, cg, 0, -1);
	}
	fs->fs_modified = 1;
	if (uses_softdep(ip))
		softdep_setup_blkmapdep(bp, fs, bprev);
	cg_finish(ump, fs, bp);
	return bprev;
}

// Allocates new space of up to one block for a file and charges it to the inode. On success *bnp
// holds the fragment address, on failure it is 0. Storing the address in the file's block pointers
// is left to the caller.
int
ffs_alloc(struct inode *ip, int64_t lbn, int64_t bpref, int size, struct ucred *cred,
    int64_t *bnp)
{
	(void)lbn;
	struct superblock *fs = ip->i_super;
	*bnp = 0;
	if (size_bad(fs, size)) {
		printf("dev = 0x%x, bsize = %d, size = %d, fs = %s\n", (unsigned)ip->i_devno,
		    fs->fs_block_size, size, fs->fs_mount_path);
		panic("ffs_alloc: bad size");
	}
	if (cred == NOCRED)
		panic("ffs_alloc: missing credential");
	// Without a free whole block a full-size request cannot succeed, but a smaller one may still
	// find fragments. Only uid 0 may use the reserve.
	if ((size == fs->fs_block_size && fs->fs_totals[FS_TOTAL_FREE_BLOCKS] == 0) ||
	    (cred->cr_uid != 0 && freespace(fs, fs->fs_reserve_pct) <= 0))
		return no_space(fs, cred);
	// A preference past the end of the file system is dropped, which also keeps the group number
	// derived from it in range. Without a preference the search starts in the inode's own group.
	if (bpref >= fs->fs_total_frags)
		bpref = 0;
	int cg = bpref != 0 ? (int)dtog(fs, bpref) : (int)(ip->i_inum / (uint32_t)fs->fs_inodes_per_cg);
	int64_t a = ffs_group_search(ip, cg, bpref, size, ffs_group_alloc);
	if (a > 0) {
		add_blocks(ip, size);
		*bnp = a;
		return 0;
	}
	return no_space(fs, cred);
}

// Enlarges the last, partial block of a file from osize to nsize, in place if possible and
// otherwise by moving it. lbprev indexes the direct pointers, so it must be a direct block that
// already has an address. If bpp is given, the enlarged buffer is handed to the caller, still
// held; on an error *bpp is null and no buffer is kept.
int
ffs_realloccg(struct inode *ip, int64_t lbprev, int64_t bpref, int osize, int nsize,
    struct ucred *cred, struct buf **bpp, int64_t *blknop)
{
	struct superblock *fs = ip->i_super;
	if (bpp != nullptr)
		*bpp = nullptr;
	if (size_bad(fs, osize) || size_bad(fs, nsize)) {
		printf("dev = 0x%x, bsize = %d, osize = %d, nsize = %d, fs = %s\n",
		    (unsigned)ip->i_devno, fs->fs_block_size, osize, nsize, fs->fs_mount_path);
		panic("ffs_realloccg: bad size");
	}
	if (cred == NOCRED)
		panic("ffs_realloccg: missing credential");
	if (cred->cr_uid != 0 && freespace(fs, fs->fs_reserve_pct) <= 0)
		return no_space(fs, cred);
	// The 32-bit pointer goes through uint32_t so that an address of 2^31 or more is not
	// sign-extended to a negative one.
	int64_t bprev = ino_ufs1(ip) ? (int64_t)(uint32_t)ip->i_ondisk->d1.dn_direct[lbprev]
				     : ip->i_ondisk->d2.dn_direct[lbprev];
	if (bprev == 0) {
		printf("dev = 0x%x, bsize = %d, bprev = %lld, fs = %s\n", (unsigned)ip->i_devno,
		    fs->fs_block_size, (long long)bprev, fs->fs_mount_path);
		panic("ffs_realloccg: bad bprev");
	}
	struct buf *bp = nullptr;
	if (bpp != nullptr) {
		// The old contents are read before any space is allocated, so a read error leaves nothing
		// to undo.
		int error = bread(ip->i_vp, (daddr_t)lbprev, osize, NOCRED, &bp);
		if (error) {
			brelse(bp);
			return error;
		}
	}
	int g = (int)dtog(fs, bprev);
	int64_t a = ffs_extend_frags(ip, g, bprev, osize, nsize);
	if (a != 0) {
		add_blocks(ip, (int64_t)nsize - osize);
		if (bp != nullptr) {
			if (bp->b_blkno != fs_fsbtodb(fs, a))
				panic("bad blockno");
			allocbuf(bp, nsize, 1);
			bp->b_flags |= B_DONE;
			// The added part of the buffer is cleared, since it would otherwise carry stale memory
			// into the file.
			memset(bp->b_data + osize, 0, (size_t)(nsize - osize));
			*bpp = bp;
		}
		if (blknop != nullptr)
			*blknop = a;
		return 0;
	}
	if (bpref >= fs->fs_total_frags)
		bpref = 0;
	int request;
	// Policy 1 saves space by asking for exactly nsize. Policy 0 saves time by asking for a whole
	// block and giving back the tail, so that later growth can happen in place. The request is
	// fixed before the policy changes, so a switch takes effect from the next call.
	switch (fs->fs_alloc_policy) {
	case 1:
		request = nsize;
		// The two thresholds are kept apart so that the policy does not flip back and forth. With
		// a 5 percent reserve and 10000 data fragments, it turns to time at 250 free fragments or
		// fewer and back to space at 300 or more.
		if (fs->fs_reserve_pct >= 5 &&
		    fs->fs_totals[FS_TOTAL_FREE_FRAGS] <=
			fs->fs_data_frags * (int64_t)fs->fs_reserve_pct / 200) {
			if (ffs_log_changeopt)
				log(LOG_NOTICE, "%s: optimization changed from SPACE to TIME\n",
				    fs->fs_mount_path);
			fs->fs_alloc_policy = 0;
		}
		break;
	case 0:
		request = fs->fs_block_size;
		if (fs->fs_totals[FS_TOTAL_FREE_FRAGS] >=
		    fs->fs_data_frags * (int64_t)(fs->fs_reserve_pct - 2) / 100) {
			if (ffs_log_changeopt)
				log(LOG_NOTICE, "%s: optimization changed from TIME to SPACE\n",
				    fs->fs_mount_path);
			fs->fs_alloc_policy = 1;
		}
		break;
	default:
		printf("dev = 0x%x, optim = %d, fs = %s\n", (unsigned)ip->i_devno,
		    fs->fs_alloc_policy, fs->fs_mount_path);
		panic("ffs_realloccg: bad optim");
	}
	// The new space is obtained before the old is given up, so a failure leaves the file's block
	// as it was.
	a = ffs_group_search(ip, g, bpref, request, ffs_group_alloc);
	if (a > 0) {
		// With soft updates the old fragments are not freed here and remain allocated when this
		// function returns.
		if (!uses_softdep(ip))
			ffs_blkfree(fs, ip->i_dev_vnode, bprev, osize, ip->i_inum);
		// Returns the unused tail of the whole block. For 3 fragments of 8, the 5 that begin at a
		// + 3 are freed.
		if (nsize < request)
			ffs_blkfree(fs, ip->i_dev_vnode, a + numfrags(fs, nsize), request - nsize,
			    ip->i_inum);
		add_blocks(ip, (int64_t)nsize - osize);
		if (bp != nullptr) {
			// The buffer already holds the old data. Pointing it at the new address makes the next
			// write put that data there, so no copy is needed.
			bp->b_blkno = fs_fsbtodb(fs, a);
			allocbuf(bp, nsize, 1);
			bp->b_flags |= B_DONE;
			memset(bp->b_data + osize, 0, (size_t)(nsize - osize));
			*bpp = bp;
		}
		if (blknop != nullptr)
			*blknop = a;
		return 0;
	}
	if (bp != nullptr)
		brelse(bp);
	return no_space(fs, cred);
}

int
ffs_reallocblks(void *)
{
	return ENOSPC;
}

namespace {

// Suggests where block lbn should go. The array a holds the addresses around it and x is its index
// there. The result is only a hint: the allocator falls back to other places, and 0 means no
// preference.
template <typename P>
int64_t
blkpref(struct inode *ip, int64_t lbn, int x, const P *a)
{
	struct superblock *fs = ip->i_super;
	struct ufsmount *ump = ip->i_mount;
	auto prev = [&]() -> int64_t {
		if constexpr (sizeof(P) == 4)
			return (int64_t)(uint32_t)a[x - 1];
		else
			return (int64_t)a[x - 1];
	};
	// Within a section of fs_max_blocks_per_group blocks, the block right after its predecessor is
	// best. For x = 0 the remainder is 0, so the test stops before prev() could read a[-1].
	if (x % fs->fs_max_blocks_per_group != 0 && prev() != 0)
		return prev() + fs->fs_frags_per_block;
	// Early blocks stay in the inode's own group. One block is added to the group's start, which
	// also keeps the result different from 0 in group 0.
	if (lbn < UFS_NDADDR + fs->fs_ptrs_per_block)
		return (int64_t)(ip->i_inum / (uint32_t)fs->fs_inodes_per_cg) * fs->fs_frags_per_cg +
		    fs->fs_frags_per_block;
	int64_t start;
	if (x != 0 && prev() != 0)
		start = (int64_t)((uint64_t)(prev() + 1) / (uint64_t)fs->fs_frags_per_cg);
	else
		start = (int64_t)(ip->i_inum / (uint32_t)fs->fs_inodes_per_cg) +
		    lbn / fs->fs_max_blocks_per_group;
	start %= fs->fs_cg_count;
	// At a section boundary a large file moves to a group with at least the average number of free
	// blocks, so that it does not fill one group alone. Both loops together look at each group
	// once. As some group must reach the average, the final 0 is returned only when the totals and
	// summaries disagree.
	int32_t avg = (int32_t)(fs->fs_totals[FS_TOTAL_FREE_BLOCKS] / fs->fs_cg_count);
	for (int64_t g = start; g < fs->fs_cg_count; g++)
		if (ump->um_summary[g].cs_free_blocks >= avg)
			return g * fs->fs_frags_per_cg + fs->fs_frags_per_block;
	for (int64_t g = 0; g < start; g++)
		if (ump->um_summary[g].cs_free_blocks >= avg)
			return g * fs->fs_frags_per_cg + fs->fs_frags_per_block;
	return 0;
}

} // namespace

int64_t
ffs_blkpref_ufs1(struct inode *ip, int64_t lbn, int indx, int32_t *bap)
{
	return blkpref(ip, lbn, indx, bap);
}

int64_t
ffs_blkpref_ufs2(struct inode *ip, int64_t lbn, int indx, int64_t *bap)
{
	return blkpref(ip, lbn, indx, bap);
}

// Returns a block or a piece of one to the free map. devvp is either the device or a file holding
// an image of the file system, and in the second case headers are read through that file. Errors
// are not returned: an unreadable group or a refused free leaves the space allocated.
void
ffs_blkfree(struct superblock *fs, struct vnode *devvp, int64_t bno, long size, uint32_t inum)
{
	uint32_t g = dtog(fs, bno);
	bool blkdev = devvp->v_type == VBLK;
	dev_t dev;
	struct ufsmount *ump = ump_of(fs);
	if (blkdev) {
		dev = devvp->v_rdev;
		// When the mount has snapshots they are asked first. A nonzero answer means that a
		// snapshot has dealt with the block, which must then not be marked free.
		struct mount *smp = devvp->v_specinfo != nullptr ? devvp->v_specmountpoint : nullptr;
		if (smp != nullptr && smp->mnt_data != nullptr &&
		    VFSTOUFS(smp)->um_snapshots.tqh_first != nullptr &&
		    ffs_snapblkfree(fs, devvp, bno, size, inum) != 0)
			return;
	} else
		dev = VTOI(devvp)->i_dev_vnode->v_rdev;
	int fpb = fs->fs_frags_per_block;
	if ((unsigned long)size > (unsigned long)fs->fs_block_size ||
	    (size & fs->fs_frag_offset_mask) != 0 || (bno % fpb) + numfrags(fs, size) > fpb) {
		printf("dev = 0x%x, bno = %lld bsize = %d, size = %ld, fs = %s\n", (unsigned)dev,
		    (long long)bno, fs->fs_block_size, size, fs->fs_mount_path);
		panic("blkfree: bad size");
	}
	if (bno >= fs->fs_total_frags) {
		printf("bad block %lld, ino %d\n", (long long)bno, (int)inum);
		ffs_report_fs_error(fs, (int)inum, "bad block");
		return;
	}
	struct buf *bp = cg_read(fs, devvp, !blkdev, g);
	if (bp == nullptr)
		return;
	struct cylinder_group *cg = cg_of(bp);
	uint8_t *map = cg_free_map(cg);
	int32_t off = dtogd(fs, bno);
	if (size == fs->fs_block_size) {
		int32_t b = off >> fs->fs_fragshift;
		if (!ffs_isfreeblock(fs, map, b)) {
			if (blkdev) {
				printf("dev = 0x%x, block = %lld, fs = %s\n", (unsigned)dev,
				    (long long)bno, fs->fs_mount_path);
				printf("blkfree: freeing free block\n");
				ffs_mark_damaged(ump);
			}
			brelse(bp);
			return;
		}
		ffs_setblock(fs, map, b);
		ffs_clusteracct(fs, cg, b, 1);
		counts(ump, fs, cg, 1, 0);
		old_tables(fs, cg, off, 1, Rot::free_block);
	} else {
		int32_t bbase = off - off % fpb;
		int nf = numfrags(fs, size);
		// All the bits are checked before the first one changes, so a refused free leaves the
		// header untouched.
		for (int i = 0; i < nf; i++)
			if (setbit_on(map, off + i)) {
				printf("dev = 0x%x, block = %lld, fs = %s\n", (unsigned)dev,
				    (long long)(bno + i), fs->fs_mount_path);
				printf("blkfree: freeing free frag\n");
				ffs_mark_damaged(ump);
				brelse(bp);
				return;
			}
		// The run counts are corrected by removing every run of the block's old pattern and adding
		// every run of the new one, which covers merging with free neighbours on either side. The
		// shift and mask isolate one block: with 4 fragments per block and bbase 12, they take the
		// upper half of byte 1.
		int blk = (map[bbase >> 3] >> (bbase & 7)) & (0xff >> (8 - fpb));
		ffs_fragacct(fs, blk, cg->cg_frag_runs, -1);
		for (int i = 0; i < nf; i++)
			set_bit(map, off + i);
		counts(ump, fs, cg, 0, nf);
		blk = (map[bbase >> 3] >> (bbase & 7)) & (0xff >> (8 - fpb));
		ffs_fragacct(fs, blk, cg->cg_frag_runs, 1);
		int32_t b = bbase >> fs->fs_fragshift;
		// If the last used fragments are now free, the loose fragments become a whole block.
		// Freeing 3 beside 5 free ones first counts 3 more fragments, then 8 fragments less and
		// one block more.
		if (ffs_isblock(fs, map, b)) {
			counts(ump, fs, cg, 1, -fpb);
			ffs_clusteracct(fs, cg, b, 1);
			old_tables(fs, cg, bbase, 1, Rot::complete);
		}
	}
	cg_finish(ump, fs, bp);
}

// Keeps the map of free blocks and the number of free block runs per length, when block b becomes
// free (c = 1) or is taken (c = -1). Lengths above n are counted under n. It must be called once
// for each change, as the sums are adjusted and not recounted.
void
ffs_clusteracct(struct superblock *fs, struct cylinder_group *cg, int32_t b, int c)
{
	int32_t n = fs->fs_cluster_sum_size;
	if (n <= 0 || cg->cg_signature != CG_MAGIC)
		return;
	uint8_t *base = reinterpret_cast<uint8_t *>(cg);
	uint8_t *map = base + cg->cg_cluster_map_off;
	int32_t *sum = reinterpret_cast<int32_t *>(base + cg->cg_cluster_sum_off);
	if (c > 0)
		set_bit(map, b);
	else
		clr_bit(map, b);
	// The scan looks at no more than n blocks on each side, as longer runs count the same. The
	// limits also stop it at the ends of the map; bend of -1 lets block 0 be examined.
	uint32_t end = (uint32_t)b + 1 + (uint32_t)n;
	if (end > (uint32_t)cg->cg_cluster_blocks)
		end = (uint32_t)cg->cg_cluster_blocks;
	int forw = 0;
	for (uint32_t i = (uint32_t)b + 1; i < end && setbit_on(map, i); i++)
		forw++;
	int64_t bend = (int64_t)b - 1 - n;
	if (bend < -1)
		bend = -1;
	int back = 0;
	for (int64_t i = (int64_t)b - 1; i > bend && setbit_on(map, i); i--)
		back++;
	// Freeing a block with 2 free ones before it and 3 behind joins them: one run of 6 is added,
	// those of 2 and 3 are removed. Taking it does the reverse with the same lines. With n = 7 and
	// 7 free blocks before it, sum[7] gains one and loses one, as the run still counts as a single
	// long one.
	int len = back + forw + 1;
	if (len > n)
		len = n;
	sum[len] += c;
	if (back > 0)
		sum[back] -= c;
	if (forw > 0)
		sum[forw] -= c;
	struct ufsmount *ump = ump_of(fs);
	int32_t mx = 0;
	// Stores the longest run length still present in the group, or 0 if there is none.
	for (int32_t i = n; i >= 1; i--)
		if (sum[i] != 0) {
			mx = i;
			break;
		}
	if (ump->um_max_cluster != nullptr)
		ump->um_max_cluster[cg->cg_index] = mx;
}

/* ---- Inodes ---- */

namespace {

bool is_dir(int mode) { return (mode & 0xf000) == 0x4000; }

void
inode_counts(struct ufsmount *ump, struct superblock *fs, struct cylinder_group *cg, int inodes,
    int dirs)
{
	uint32_t g = (uint32_t)cg->cg_index;
	cg->cg_summary.cs_free_inodes += inodes;
	cg->cg_summary.cs_dirs += dirs;
	ump->um_summary[g].cs_free_inodes += inodes;
	ump->um_summary[g].cs_dirs += dirs;
	fs->fs_totals[FS_TOTAL_FREE_INODES] += inodes;
	fs->fs_totals[FS_TOTAL_DIRS] += dirs;
}

/* The device number of the messages, and whether the header is read from a file. */
dev_t
dev_of(struct vnode *devvp, bool *file)
{
	*file = devvp->v_type != VBLK;
	return *file ? VTOI(devvp)->i_dev_vnode->v_rdev : devvp->v_rdev;
}

// Unlike cg_read, this passes on the error number and leaves the header unchecked, so callers must
// call cg_header_valid themselves before they use its maps.
int
cg_read_err(struct superblock *fs, struct vnode *vp, bool file, uint32_t g, struct buf **bpp)
{
	daddr_t blk = file ? (daddr_t)(fs_cg_block(fs, g) >> fs->fs_fragshift)
			   : (daddr_t)fs_fsbtodb(fs, fs_cg_block(fs, g));
	*bpp = nullptr;
	struct buf *bp;
	int error = bread(vp, blk, fs->fs_cg_size, NOCRED, &bp);
	if (error) {
		brelse(bp);
		return error;
	}
	*bpp = bp;
	return 0;
}

} // namespace

// Chooses a group for a new directory from the in-core summaries and returns the number of its
// first inode. Directories made in a root directory are spread over the disk, others stay close to
// their parent. Nothing is reserved, so the inode allocation may still end up in another group.
uint32_t
ffs_choose_dir_group(struct inode *pip)
{
	struct superblock *fs = pip->i_super;
	struct ufsmount *ump = pip->i_mount;
	int32_t ncg = fs->fs_cg_count, ipg = fs->fs_inodes_per_cg;
	int32_t avgifree = (int32_t)(fs->fs_totals[FS_TOTAL_FREE_INODES] / ncg);
	int32_t avgbfree = (int32_t)(fs->fs_totals[FS_TOTAL_FREE_BLOCKS] / ncg);
	int32_t avgndir = (int32_t)(fs->fs_totals[FS_TOTAL_DIRS] / ncg);
	struct summary_record *cs = ump->um_summary;
	if (ITOV(pip)->v_flag & VROOT) {
		// The random start spreads the choice between groups that are equally good. Of those with
		// at least average free inodes and blocks, the one with the fewest directories wins, and
		// the first one met wins a tie.
		int32_t start = (int32_t)((u_long)random() % (u_long)(uint32_t)ncg);
		int32_t mincg = start, mindirs = ipg;
		for (int32_t g = start; g < ncg; g++)
			if (cs[g].cs_dirs < mindirs && cs[g].cs_free_inodes >= avgifree &&
			    cs[g].cs_free_blocks >= avgbfree) {
				mincg = g;
				mindirs = cs[g].cs_dirs;
			}
		for (int32_t g = 0; g < start; g++)
			if (cs[g].cs_dirs < mindirs && cs[g].cs_free_inodes >= avgifree &&
			    cs[g].cs_free_blocks >= avgbfree) {
				mincg = g;
				mindirs = cs[g].cs_dirs;
			}
		return (uint32_t)mincg * (uint32_t)ipg;
	}
	// The limits for groups near the parent are looser than average. With 1600 inodes per group
	// and an average of 20 directories, up to 20 + 100 = 120 are accepted, and a group may have
	// 400 fewer free inodes than average.
	uint32_t m = (uint32_t)(avgndir + ipg / 16);
	int32_t maxndir = (int32_t)(m < (uint32_t)ipg ? m : (uint32_t)ipg);
	int32_t minifree = avgifree - ipg / 4;
	if (minifree < 0)
		minifree = 0;
	int32_t minbfree = avgbfree - (fs->fs_frags_per_cg >> fs->fs_fragshift) / 4;
	if (minbfree < 0)
		minbfree = 0;
	int32_t cgsize = (int32_t)((uint32_t)fs->fs_frag_size * (uint32_t)fs->fs_frags_per_cg);
	/* Formed wide and kept positive: superblock values from disk may overflow 32 bits. */
	int64_t dirsize = (int64_t)fs->fs_avg_file_size * fs->fs_avg_files_per_dir;
	// The expected space per directory is raised to what existing directories use on average, if
	// that is more.
	if (avgndir != 0) {
		int32_t cur = (int32_t)(((int64_t)cgsize - (int64_t)avgbfree * fs->fs_block_size) / avgndir);
		if (dirsize < cur)
			dirsize = cur;
	}
	if (dirsize < 1)
		dirsize = 1;
	if (dirsize > INT32_MAX)
		dirsize = INT32_MAX;
	// Limits how many directories may be placed in one group without files following them. A 64 MB
	// group and 1 MB per directory give 64; with 1600 inodes and 64 files per directory the inodes
	// reduce this to 25. The result stays between 1 and 255, the highest value that ffs_valloc
	// lets the counter reach.
	int64_t q = (int64_t)cgsize / dirsize;
	int32_t maxcontigdirs = (uint64_t)q >= 255 ? 255 : (int32_t)q;
	if (fs->fs_avg_files_per_dir > 0 && maxcontigdirs > ipg / fs->fs_avg_files_per_dir)
		maxcontigdirs = ipg / fs->fs_avg_files_per_dir;
	if (maxcontigdirs < 1)
		maxcontigdirs = 1;
	int32_t start = (int32_t)(pip->i_inum / (uint32_t)ipg);
	auto fits = [&](int32_t g) {
		return cs[g].cs_dirs < maxndir && cs[g].cs_free_inodes >= minifree &&
		    cs[g].cs_free_blocks >= minbfree && ump->um_dir_counts[g] < maxcontigdirs;
	};
	for (int32_t g = start; g < ncg; g++)
		if (fits(g))
			return (uint32_t)g * (uint32_t)ipg;
	for (int32_t g = 0; g < start; g++)
		if (fits(g))
			return (uint32_t)g * (uint32_t)ipg;
	// If no group meets all limits, average free inodes are enough. If even that fails, the
	// parent's group is returned and the group search tries the others.
	for (int32_t g = start; g < ncg; g++)
		if (cs[g].cs_free_inodes >= avgifree)
			return (uint32_t)g * (uint32_t)ipg;
	for (int32_t g = 0; g < start; g++)
		if (cs[g].cs_free_inodes >= avgifree)
			return (uint32_t)g * (uint32_t)ipg;
	return (uint32_t)start * (uint32_t)ipg;
}

// Allocates an inode in group g and returns its number, or 0 if the group has none to give. It has
// the signature that ffs_group_search expects, and mode matters only for counting directories.
int64_t
ffs_nodealloccg(struct inode *pip, int g, int64_t pref, int mode)
{
	struct superblock *fs = pip->i_super;
	struct ufsmount *ump = pip->i_mount;
	int32_t ipg = fs->fs_inodes_per_cg;
	if (ump->um_summary[g].cs_free_inodes == 0)
		return 0;
	struct buf *bp = cg_read(fs, pip->i_dev_vnode, false, (uint32_t)g);
	if (bp == nullptr)
		return 0;
	struct cylinder_group *cg = cg_of(bp);
	if (cg->cg_summary.cs_free_inodes == 0) {
		brelse(bp);
		return 0;
	}
	uint8_t *map = cg_inode_map(cg);
	int32_t idx = -1;
	if (pref != 0) {
		int32_t i = (int32_t)(pref % ipg);
		if (!setbit_on(map, i))
			idx = i;
	}
	if (idx < 0) {
		int32_t rotor = cg->cg_inode_rotor;
		int32_t start = rotor / 8;
		// The map is searched from the rotor's byte to its end for a byte that is not full, then
		// from the beginning through the starting byte. With 1600 inodes and rotor 100, the first
		// pass covers bytes 12 to 199. skpc returns the bytes left, or 0 if all were full.
		int32_t len = (ipg - rotor + 7) / 8;
		int loc = skpc(0xff, (size_t)len, map + start);
		if (loc == 0) {
			len = start + 1;
			start = 0;
			loc = skpc(0xff, (size_t)len, map);
			if (loc == 0) {
				printf("cg = %d, irotor = %d, fs = %s\n", g, rotor, fs->fs_mount_path);
				printf("ffs_nodealloccg: map corrupted\n");
				ffs_mark_damaged(ump);
				brelse(bp);
				return 0;
			}
		}
		int32_t byte = start + len - loc;
		int bit;
		for (bit = 0; bit < 8; bit++)
			if ((map[byte] & (1 << bit)) == 0)
				break;
		/* A clear bit past the last inode is no inode: the map disagrees with its count. */
		if (bit == 8 || byte * 8 + bit >= ipg) {
			printf("fs = %s\n", fs->fs_mount_path);
			printf("ffs_nodealloccg: block not in map\n");
			ffs_mark_damaged(ump);
			brelse(bp);
			return 0;
		}
		idx = byte * 8 + bit;
		cg->cg_inode_rotor = idx;
	}
	int64_t ino = (int64_t)g * ipg + idx;
	if (pip->i_mount->um_mnt->mnt_flag & MNT_SOFTDEP)
		softdep_setup_inomapdep(bp, pip, ino);
	set_bit(map, idx);
	inode_counts(ump, fs, cg, -1, is_dir(mode) ? 1 : 0);
	fs->fs_modified = 1;
	struct buf *ibp = nullptr;
	// UFS2 inode blocks are prepared one at a time, somewhat ahead of use. With 16 inodes per
	// block and 32 prepared, index 16 needs nothing, while index 17 gives 33 > 32 and prepares the
	// next block. The block is overwritten completely, so getblk is used and nothing is read.
	if (ump->um_flavour == UFS2 && (int64_t)idx + fs->fs_inodes_per_block > cg->cg_inited_inodes &&
	    (uint32_t)cg->cg_inited_inodes < (uint32_t)cg->cg_inode_count) {
		ibp = getblk(pip->i_dev_vnode,
		    (daddr_t)fs_fsbtodb(fs, fs_inode_block(fs, (uint32_t)(g * ipg + cg->cg_inited_inodes))),
		    fs->fs_block_size, 0, 0);
		memset(ibp->b_data, 0, (size_t)fs->fs_block_size);
		auto *dp = reinterpret_cast<struct ufs2_dinode *>(ibp->b_data);
		for (int i = 0; i < fs->fs_inodes_per_block; i++)
			dp[i].dn_generation = (int32_t)(((arc4random() & 0x7fffffff) / 2) + 1);
		cg->cg_inited_inodes += fs->fs_inodes_per_block;
	}
	cg_finish(ump, fs, bp);
	/* Written once the header is released: a snapshot's copy of the block it
	 * overwrites may need a block from this very group. */
	if (ibp != nullptr) {
		if (ump->um_mnt->mnt_flag & (MNT_SOFTDEP | MNT_ASYNC))
			bawrite(ibp);
		else {
			/* The new inode and its name go out synchronously: the header that
			 * counts its block initialised must be on disk before them, and
			 * that block before the header. */
			(void)bwrite(ibp);
			if (struct buf *cbp = cg_read(fs, pip->i_dev_vnode, false, (uint32_t)g))
				(void)bwrite(cbp);
		}
	}
	return ino;
}

// Creates an inode near the parent directory pvp, or in a chosen group for a directory, and
// returns its vnode in *a_vpp, which stays null on every error. Type and owner are not set here
// and are left to the caller.
int
ffs_valloc(void *v)
{
	auto *ap = static_cast<struct vop_valloc_args *>(v);
	struct vnode *pvp = ap->a_pvp;
	struct inode *pip = VTOI(pvp);
	struct superblock *fs = pip->i_super;
	struct ufsmount *ump = pip->i_mount;
	int mode = ap->a_mode;
	*ap->a_vpp = nullptr;
	if (fs->fs_totals[FS_TOTAL_FREE_INODES] == 0)
		goto noinodes;
	{
		uint32_t ipref = is_dir(mode) ? ffs_choose_dir_group(pip) : pip->i_inum;
		if (ipref >= (uint32_t)fs->fs_cg_count * (uint32_t)fs->fs_inodes_per_cg)
			ipref = 0;
		uint32_t g = ipref / (uint32_t)fs->fs_inodes_per_cg;
		// um_dir_counts rises for each directory and falls for each other file, held between 0 and
		// 255. ffs_choose_dir_group uses it to avoid piling up directories before their files
		// arrive. The preferred group is charged, even if the inode is then found elsewhere.
		if (is_dir(mode)) {
			if (ump->um_dir_counts[g] < 255)
				ump->um_dir_counts[g]++;
		} else if (ump->um_dir_counts[g] > 0)
			ump->um_dir_counts[g]--;
		int64_t ino = ffs_group_search(pip, (int)g, ipref, mode, ffs_nodealloccg);
		if (ino == 0)
			goto noinodes;
		struct vnode *vp;
		int error = (*pvp->v_mount->mnt_op->vfs_vget)(pvp->v_mount, (ino_t)ino, &vp);
		// The map bit is already set at this point, so the inode must be given back or it would be
		// lost.
		if (error) {
			(void)VOP_VFREE(pvp, (ino_t)ino, mode);
			return error;
		}
		struct inode *ip = VTOI(vp);
		// A free inode has mode 0. Any other mode means that the map offered an inode that still
		// belongs to a file.
		if (ip->i_filemode != 0) {
			bool u1 = ino_ufs1(ip);
			printf("dmode %x mode %x dgen %x gen %x\n",
			    u1 ? ip->i_ondisk->d1.dn_mode : ip->i_ondisk->d2.dn_mode, ip->i_filemode,
			    u1 ? ip->i_ondisk->d1.dn_generation : ip->i_ondisk->d2.dn_generation,
			    ip->i_generation);
			printf("size %llx blocks %llx\n",
			    (unsigned long long)(u1 ? ip->i_ondisk->d1.dn_size : ip->i_ondisk->d2.dn_size),
			    (unsigned long long)ino_blocks(ip));
			printf("ino %u ipref %u\n", (unsigned)ino, (unsigned)ipref);
			printf("ffs_valloc: dup alloc\n");
			/* The inode is in use, as its map bit now says: leave both so. */
			ffs_mark_damaged(ump);
			vput(vp);
			return EIO;
		}
		// A leftover block count would be charged to the new file, so it is cleared.
		if (ino_blocks(ip) != 0) {
			printf("free inode %s/%d had %lld blocks\n", fs->fs_mount_path, (int)ino,
			    (long long)ino_blocks(ip));
			if (ino_ufs1(ip))
				ip->i_ondisk->d1.dn_blocks = 0;
			else
				ip->i_ondisk->d2.dn_blocks = 0;
		}
		ip->i_state &= ~INODE_SPACE_COUNTED;
		ip->i_file_flags = 0;
		// The new generation separates this file from an earlier one with the same inode number,
		// so that old file handles no longer match. The in-core and on-disk values must agree.
		ip->i_generation++;
		if (ino_ufs1(ip)) {
			ip->i_ondisk->d1.dn_flags = 0;
			ip->i_ondisk->d1.dn_generation = ip->i_generation;
		} else {
			ip->i_ondisk->d2.dn_flags = 0;
			ip->i_ondisk->d2.dn_generation = ip->i_generation;
			ip->i_ondisk->d2.dn_birthtime = (int64_t)time.tv_sec;
			ip->i_ondisk->d2.dn_birthtime_ns = (int32_t)(time.tv_usec * 1000);
		}
		*ap->a_vpp = vp;
		return 0;
	}
noinodes:
	ffs_report_fs_error(fs, (int)ap->a_cred->cr_uid, "out of inodes");
	uprintf("\n%s: create/symlink failed, no inodes free\n", fs->fs_mount_path);
	return ENOSPC;
}

// Clears the inode's map bit and corrects the counts. mode must be the type the inode had while in
// use, or the directory count goes wrong. Only a failed read is returned as an error; an invalid
// header or an inode that is already free gives 0 and changes nothing.
int
ffs_freefile(struct superblock *fs, struct vnode *devvp, uint32_t ino, int mode)
{
	uint32_t ipg = (uint32_t)fs->fs_inodes_per_cg;
	uint32_t g = ino / ipg;
	bool file;
	dev_t dev = dev_of(devvp, &file);
	if (ino >= ipg * (uint32_t)fs->fs_cg_count)
		panic("ifree: range: dev = 0x%x, ino = %d, fs = %s", (unsigned)dev, (int)ino,
		    fs->fs_mount_path);
	struct buf *bp;
	int error = cg_read_err(fs, devvp, file, g, &bp);
	if (error)
		return error;
	struct cylinder_group *cg = cg_of(bp);
	if (!cg_header_valid(cg, fs->fs_cg_size)) {
		brelse(bp);
		return 0;
	}
	struct ufsmount *ump = ump_of(fs);
	uint8_t *map = cg_inode_map(cg);
	uint32_t idx = ino % ipg;
	if (!setbit_on(map, idx)) {
		printf("ifree: dev = 0x%x, ino = %d, fs = %s\n", (unsigned)dev, (int)ino,
		    fs->fs_mount_path);
		if (!fs->fs_read_only) {
			printf("ifree: freeing free inode\n");
			ffs_mark_damaged(ump);
		}
		brelse(bp);
		return 0;
	}
	clr_bit(map, idx);
	// Moving the rotor back lets the next search find this lower inode again.
	if (idx < (uint32_t)cg->cg_inode_rotor)
		cg->cg_inode_rotor = (int32_t)idx;
	inode_counts(ump, fs, cg, 1, is_dir(mode) ? -1 : 0);
	cg_finish(ump, fs, bp);
	return 0;
}

// Returns 0 only if the map shows the inode in use. Free inodes, numbers out of range, and groups
// that cannot be read or validated all give 1. The header is only looked at, so it is released
// without being written.
int
ffs_checkfreefile(struct superblock *fs, struct vnode *devvp, uint32_t ino)
{
	uint32_t ipg = (uint32_t)fs->fs_inodes_per_cg;
	if (ino >= ipg * (uint32_t)fs->fs_cg_count)
		return 1;
	bool file;
	(void)dev_of(devvp, &file);
	struct buf *bp;
	if (cg_read_err(fs, devvp, file, ino / ipg, &bp) != 0)
		return 1;
	struct cylinder_group *cg = cg_of(bp);
	if (!cg_header_valid(cg, fs->fs_cg_size)) {
		brelse(bp);
		return 1;
	}
	int r = setbit_on(cg_inode_map(cg), ino % ipg) ? 0 : 1;
	brelse(bp);
	return r;
}

int
ffs_vfree(void *v)
{
	auto *ap = static_cast<struct vop_vfree_args *>(v);
	// With soft updates the release is handed over to that code, and the result is always 0.
	// Otherwise the map is changed at once.
	if (ap->a_pvp->v_mount->mnt_flag & MNT_SOFTDEP) {
		softdep_freefile(ap);
		return 0;
	}
	struct inode *pip = VTOI(ap->a_pvp);
	return ffs_freefile(pip->i_super, pip->i_dev_vnode, (uint32_t)ap->a_ino, ap->a_mode);
}

KERNEL_END
