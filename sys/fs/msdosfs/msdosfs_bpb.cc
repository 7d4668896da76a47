/*
 * The boot-sector checks of a FAT mount. The sector comes from the medium, so every
 * value that is divided by, shifted by or used to size the FAT and the cluster area is
 * checked first; a volume whose data area or FAT cannot hold its own clusters is refused
 * rather than given a wrapped cluster count.
 */
#include "fs/msdosfs/msdosfsmount.h"

#include "fs/msdosfs/direntry.h"
#include "kern/errno.h"
#include "kern/systm.h"

KERNEL_BEGIN

static bool
is_pow2(uint32_t v)
{
	return v != 0 && (v & (v - 1)) == 0;
}

static uint32_t
ffs32(uint32_t v)
{
	return (uint32_t)__builtin_ctz(v);
}

int
msdosfs_bpb_parse(const uint8_t *bs, uint32_t flags, const struct msdosfs_labelinfo *li,
    struct msdosfs_mnt *fmp)
{
	bool scaled = (flags & MSDOSFS_SCALED_SECTORS) != 0;

	if (!scaled && (bs[510] != 0x55 || bs[511] != 0xaa))
		return EINVAL;

	fmp->fm_bps = getushort(bs + 11);
	uint8_t spc = bs[13];
	fmp->fm_ressectors = getushort(bs + 14);
	fmp->fm_nfats = bs[16];
	fmp->fm_rootents = getushort(bs + 17);
	fmp->fm_sectors16 = getushort(bs + 19);
	fmp->fm_media = bs[21];
	fmp->fm_fatsecs = getushort(bs + 22);
	fmp->fm_spt = getushort(bs + 24);
	fmp->fm_heads = getushort(bs + 26);

	if (!scaled && (fmp->fm_bps == 0 || spc == 0 || fmp->fm_heads > 255 ||
	    fmp->fm_spt > 63))
		return EINVAL;
	/* Directory entries and the size check divide bytes per sector by 32. */
	if (fmp->fm_bps < 32)
		return EINVAL;

	if (fmp->fm_sectors16 == 0) {
		fmp->fm_hidden = getulong(bs + 28);
		fmp->fm_total = getulong(bs + 32);
	} else {
		fmp->fm_hidden = getushort(bs + 28);
		fmp->fm_total = fmp->fm_sectors16;
	}
	if (fmp->fm_total > 0xffffffffu / (fmp->fm_bps / 32u) + 1)
		return EINVAL;

	if (fmp->fm_rootents == 0) {
		if (bs[508] != 0 || bs[509] != 0 || fmp->fm_sectors16 != 0 ||
		    fmp->fm_fatsecs != 0 || getushort(bs + 42) != 0)
			return EINVAL;
		fmp->fm_fatmask = FAT32_MASK;
		fmp->fm_fatmult = 4;
		fmp->fm_fatdiv = 1;
		fmp->fm_fatsecs = getulong(bs + 36);
		uint16_t ext = getushort(bs + 40);
		if ((ext & 0x80) == 0)
			fmp->fm_flags |= MSDOSFS_FAT_MIRROR;
		else
			fmp->fm_curfat = ext & 0x0f;
	} else {
		fmp->fm_flags |= MSDOSFS_FAT_MIRROR;
	}

	if (scaled) {
		if (FAT32(fmp) || !is_pow2(spc) || !is_pow2(fmp->fm_bps) ||
		    fmp->fm_bps < li->bsize || fmp->fm_total == 0)
			return EINVAL;
		uint32_t f = fmp->fm_bps / 512u;
		if ((uint64_t)fmp->fm_total * f > li->psize)
			return EINVAL;
		fmp->fm_bps = 512;
		fmp->fm_total *= f;
		fmp->fm_hidden *= f;
		fmp->fm_ressectors = (uint16_t)(fmp->fm_ressectors * f);
		fmp->fm_sectors16 = (uint16_t)(fmp->fm_sectors16 * f);
		fmp->fm_fatsecs *= f;
		spc = (uint8_t)(spc * f);
		if (spc == 0)
			return EINVAL;
	}

	/* Every later sum is done in 64 bits: the fields can claim anything. */
	uint64_t fatarea = (uint64_t)fmp->fm_nfats * fmp->fm_fatsecs;
	uint64_t firstdata;
	fmp->fm_fatstart = fmp->fm_ressectors;
	if (FAT32(fmp)) {
		fmp->fm_rootdir = getulong(bs + 44);
		firstdata = fmp->fm_fatstart + fatarea;
		fmp->fm_fsinfo = getushort(bs + 48);
	} else {
		uint64_t rootdir = fmp->fm_fatstart + fatarea;
		fmp->fm_rootsize = ((uint32_t)fmp->fm_rootents * 32u + fmp->fm_bps - 1) / fmp->fm_bps;
		firstdata = rootdir + fmp->fm_rootsize;
		if (rootdir > 0xffffffffu)
			return EINVAL;
		fmp->fm_rootdir = (uint32_t)rootdir;
	}
	if (firstdata >= fmp->fm_total)
		return EINVAL;
	fmp->fm_firstdata = (uint32_t)firstdata;

	fmp->fm_nclusters = (fmp->fm_total - fmp->fm_firstdata) / spc;
	fmp->fm_maxcluster = fmp->fm_nclusters + 1;
	uint64_t fatbytes = (uint64_t)fmp->fm_fatsecs * fmp->fm_bps;
	if (fatbytes > 0xffffffffu)
		return EINVAL;
	fmp->fm_fatbytes = (uint32_t)fatbytes;

	if (!FAT32(fmp)) {
		bool fat12;
		if (scaled)
			fat12 = fmp->fm_nclusters < 4079 &&
			    (li->disktype == MSDOSFS_DTYPE_FLOPPY ||
			    (li->disktype == MSDOSFS_DTYPE_VIRTUAL &&
			    (fmp->fm_heads == 1 || fmp->fm_heads == 2)));
		else
			fat12 = fmp->fm_maxcluster < 4085;
		if (fat12) {
			fmp->fm_fatmask = FAT12_MASK;
			fmp->fm_fatmult = 3;
			fmp->fm_fatdiv = 2;
		} else {
			fmp->fm_fatmask = FAT16_MASK;
			fmp->fm_fatmult = 2;
			fmp->fm_fatdiv = 1;
		}
	}
	/* The FAT must hold an entry for the highest cluster (FAT12's takes two bytes). */
	if (fatbytes * fmp->fm_fatdiv / fmp->fm_fatmult <= fmp->fm_maxcluster)
		return EINVAL;
	if (FAT12(fmp) && (uint64_t)fmp->fm_maxcluster * 3 / 2 + 1 >= fatbytes)
		return EINVAL;
	/* The FAT32 root is a cluster of the volume; and only existing copies can be active. */
	if (FAT32(fmp) && (fmp->fm_rootdir < 2 || fmp->fm_rootdir > fmp->fm_maxcluster))
		return EINVAL;
	if (FAT32(fmp) && fmp->fm_curfat >= fmp->fm_nfats)
		return EINVAL;
	if (fmp->fm_nfats == 0)
		return EINVAL;
	if (fmp->fm_fsinfo != 0 && (uint64_t)fmp->fm_fsinfo + 1 >= fmp->fm_total)
		fmp->fm_fsinfo = 0;

	fmp->fm_fatblocksize = FAT12(fmp) ? 3u * fmp->fm_bps : 65536u;
	if (fmp->fm_fatblocksize < fmp->fm_bps)
		return EINVAL;
	fmp->fm_fatblocksec = fmp->fm_fatblocksize / fmp->fm_bps;
	fmp->fm_bnshift = ffs32(fmp->fm_bps);
	fmp->fm_bpcluster = (uint32_t)spc * fmp->fm_bps;
	fmp->fm_crbomask = fmp->fm_bpcluster - 1;
	fmp->fm_cnshift = ffs32(fmp->fm_bpcluster);
	if (fmp->fm_bpcluster != 1u << fmp->fm_cnshift)
		return EINVAL;
	return 0;
}

bool
msdosfs_fsinfo_hint(const uint8_t *fsinfo, uint32_t *hint)
{
	static const uint8_t trailer[4] = { 0x00, 0x00, 0x55, 0xaa };
	if (memcmp(fsinfo, "RRaA", 4) != 0 || memcmp(fsinfo + 484, "rrAa", 4) != 0 ||
	    memcmp(fsinfo + 508, trailer, 4) != 0 || memcmp(fsinfo + 1020, trailer, 4) != 0)
		return false;
	uint32_t h = getulong(fsinfo + 492);
	if (h == 0xffffffffu)
		return false;
	*hint = h;
	return true;
}

KERNEL_END
