// A FAT volume from the medium: boot sector, FAT and root directory. The mount checks,
// the in-use map and a walk of every chain from the root down (directories three deep,
// every cluster of every file read) must end without faulting and within the volume's
// cluster count, whatever the bytes claim.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fat_disk.h"
#include "kern/buf.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "kern/errno.h"
#include "kern/namei.h"
#include "kern/time.h"

namespace vx {
int
printf(const char *, ...)
{
	return 0;
}
void *
memcpy(void *d, const void *s, size_t n)
{
	return ::memcpy(d, s, n);
}
void *
memset(void *d, int c, size_t n)
{
	return ::memset(d, c, n);
}
int
memcmp(const void *a, const void *b, size_t n)
{
	return ::memcmp(a, b, n);
}
void
microtime(struct timeval *tv)
{
	tv->tv_sec = 0;
	tv->tv_usec = 12345;
}
} // namespace vx

using namespace vx;

/* How deep and how many directories the walk below the root goes. */
static int g_depth, g_dirs;

static void
walk(struct msdosfs_mnt *fmp, uint32_t start, bool dir)
{
	struct denode d {};
	d.de_fmp = fmp;
	d.de_StartCluster = start;
	d.de_FileSize = start == 0 ? fmp->fm_rootsize << fmp->fm_bnshift : 0x7fffffff;
	d.de_Attributes = dir ? ATTR_DIRECTORY : 0;
	for (auto &c : d.de_fc)
		c.fc_frcn = FCE_EMPTY;
	/* One step per call from the cache: a looping chain is the callers' bound to keep. */
	for (uint32_t i = 0; i <= fmp->fm_nclusters + fmp->fm_rootsize; i++) {
		vx::daddr_t bn;
		uint32_t cn;
		int size;
		int error = pcbmap(&d, i, &bn, &cn, &size);
		if (error == E2BIG) {
			if (start != 0 && cn > fmp->fm_nclusters)
				abort();
			break;
		}
		if (error)
			break;
		if (start != 0 && (cn < 2 || cn > fmp->fm_maxcluster))
			abort();
		/* Read what the file holds there, as the page cache would. */
		struct buf *bp = nullptr;
		if (bread(nullptr, bn, size, nullptr, &bp) == 0 && dir && g_dirs < 32) {
			for (int off = 0; off + 32 <= size; off += 32) {
				const auto *de = reinterpret_cast<const struct direntry *>(bp->b_data + off);
				if (de->de_name[0] == SLOT_EMPTY)
					break;
				if (de->de_name[0] == SLOT_DELETED || de->de_name[0] == '.' ||
				    (de->de_attr & ATTR_VOLUME))
					continue;
				uint32_t sub = getushort(de->de_startclust);
				if (FAT32(fmp))
					sub |= (uint32_t)getushort(de->de_highclust) << 16;
				if (sub == 0 || g_depth >= 3)
					continue;
				g_dirs++;
				g_depth++;
				walk(fmp, sub, (de->de_attr & ATTR_DIRECTORY) != 0);
				g_depth--;
			}
		}
		brelse(bp);
	}
	uint32_t len;
	if (fat_chain_length(fmp, start, &len) == 0 && len > fmp->fm_nclusters)
		abort();
	if (dir) {
		d.de_FileSize = start == 0 ? fmp->fm_rootsize << fmp->fm_bnshift :
		    (len > 64 ? 64 : len) << fmp->fm_cnshift;
		for (auto &c : d.de_fc)
			c.fc_frcn = FCE_EMPTY;
		findwin95(&d);
		dosdirempty(&d);
		struct name_component cn {};
		cn.name_ptr = ".profile";
		cn.name_len = 8;
		unsigned char dn[12];
		uniqdosname(&d, &cn, dn);
	}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 512)
		return 0;
	fatdisk::g_fatdisk.assign(data, data + size);
	g_depth = g_dirs = 0;
	fatdisk::g_writes.clear();
	struct msdosfs_mnt fm;
	if (fatdisk::mount(&fm) != 0)
		return 0;
	if (fm.fm_freecount > fm.fm_nclusters)
		abort();
	/* Root entries: the FAT12/16 root's sectors, or the first cluster of the FAT32 root. */
	uint64_t at = FAT32(&fm) ? (uint64_t)cntobn(&fm, fm.fm_rootdir) * 512 : (uint64_t)fm.fm_rootdir * 512;
	uint64_t n = FAT32(&fm) ? fm.fm_bpcluster / 32 : fm.fm_rootents;
	for (uint64_t i = 0; i < n && i < 64 && at + (i + 1) * 32 <= size; i++) {
		const struct direntry *de = (const struct direntry *)(data + at + i * 32);
		if (de->de_name[0] == SLOT_EMPTY)
			break;
		if (de->de_attr == ATTR_WIN95) {
			struct msdosfs_winname wn;
			wn.namlen = 0;
			win2unixfn((const struct winentry *)de, &wn, -1);
			winChkName((const unsigned char *)"a long file name.txt", 20,
			    (const struct winentry *)de, -1);
			continue;
		}
		if (de->de_name[0] == SLOT_DELETED)
			continue;
		unsigned char un[13];
		dos2unixfn((const unsigned char *)de, un, 1);
		uint32_t start = getushort(de->de_startclust);
		if (FAT32(&fm))
			start |= (uint32_t)getushort(de->de_highclust) << 16;
		walk(&fm, start, (de->de_attr & ATTR_DIRECTORY) != 0);
	}
	walk(&fm, FAT32(&fm) ? fm.fm_rootdir : 0, true);
	/* Growing a file and freeing it again over whatever the FAT holds. */
	struct denode d {};
	d.de_fmp = &fm;
	for (auto &c : d.de_fc)
		c.fc_frcn = FCE_EMPTY;
	if (extendfile(&d, 3, nullptr, nullptr, 0) == 0)
		freeclusterchain(&fm, d.de_StartCluster);
	fatdisk::unmount(&fm);
	if (fatdisk::g_held != 0)
		abort();
	return 0;
}
