// Directory clusters from the medium, long-name slots and all: the name search of lookup
// (with and without the search for free slots), the emptiness and long-name tests, the
// unique short name, and an entry created where the search put it, which a second search
// must then find. Every scan ends within the directory's chain; no buffer stays held.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fat_disk.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/time.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_vnode.h"

namespace vx {
int printf(const char *, ...) { return 0; }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return ::memcmp(a, b, n); }
void microtime(struct timeval *tv) { tv->tv_sec = 0; tv->tv_usec = 12345; }
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
/* What lookup and createde reach beyond the directory: nothing of it runs here. */
int VOP_ACCESS(struct vnode *, int, struct ucred *, struct proc *) { return 0; }
int VOP_UNLOCK(struct vnode *, int) { return 0; }
int vn_lock(struct vnode *, int) { return 0; }
void vref(struct vnode *) {}
void vput(struct vnode *) {}
int cache_lookup(struct vnode *, struct vnode **, struct name_component *) { return -1; }
void cache_enter(struct vnode *, struct vnode *, struct name_component *) {}
void uvm_vnp_setsize(struct vnode *, uint64_t) {}
int deget(struct msdosfs_mnt *, uint32_t, uint32_t, struct denode **) { abort(); }
/* A failed directory growth is cut back to the directory's length. */
int
detrunc(struct denode *dep, uint32_t length, int, struct ucred *, struct proc *)
{
	uint32_t kept = (length + dep->de_fmp->fm_crbomask) >> dep->de_fmp->fm_cnshift;
	uint32_t cn;
	if (kept == 0 || pcbmap(dep, kept - 1, nullptr, &cn, nullptr) != 0)
		return 0;
	uint32_t rest;
	if (fatentry(FAT_GET_AND_SET, dep->de_fmp, cn, &rest, fat_eof(dep->de_fmp)) == 0 &&
	    rest >= 2 && rest < fat_reserved(dep->de_fmp))
		freeclusterchain(dep->de_fmp, rest);
	fc_purge(dep, kept);
	return 0;
}
} // namespace vx

using namespace vx;

namespace {

/* A FAT16 volume of 64 one-sector clusters: boot sector, one FAT sector, one root sector. */
constexpr uint32_t kClusters = 64;

void
geometry(struct msdosfs_mnt *fmp, struct mount *mp)
{
	::memset(fmp, 0, sizeof *fmp);
	fmp->fm_mount = mp;
	fmp->fm_bps = 512;
	fmp->fm_nfats = 1;
	fmp->fm_rootents = 16;
	fmp->fm_fatsecs = 1;
	fmp->fm_fatstart = 1;
	fmp->fm_rootdir = 2;
	fmp->fm_rootsize = 1;
	fmp->fm_firstdata = 3;
	fmp->fm_total = 3 + kClusters;
	fmp->fm_nclusters = kClusters;
	fmp->fm_maxcluster = kClusters + 1;
	fmp->fm_cnshift = 9;
	fmp->fm_bnshift = 9;
	fmp->fm_crbomask = 511;
	fmp->fm_bpcluster = 512;
	fmp->fm_fatblocksize = 65536;
	fmp->fm_fatblocksec = 128;
	fmp->fm_fatbytes = 512;
	fmp->fm_fatmask = FAT16_MASK;
	fmp->fm_fatmult = 2;
	fmp->fm_fatdiv = 1;
	fmp->fm_flags = MSDOSFS_FAT_MIRROR;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	uint8_t flags = data[0];
	size_t namelen = data[1];
	if (namelen == 0 || size < 2 + namelen)
		return 0;
	char name[256];
	for (size_t i = 0; i < namelen; i++)
		name[i] = data[2 + i] == '/' || data[2 + i] == 0 ? 'x' : (char)data[2 + i];
	const uint8_t *dir = data + 2 + namelen;
	size_t dirbytes = size - 2 - namelen;
	uint32_t nclust = 1 + ((flags >> 1) & 3);

	/* The directory is clusters 2.. of the chain; the rest of the volume is free. */
	auto &disk = fatdisk::g_fatdisk;
	disk.assign((3 + kClusters) * 512, 0);
	uint8_t *fat = disk.data() + 512;
	putushort(fat, 0xfff8);
	putushort(fat + 2, 0xffff);
	for (uint32_t c = 2; c < 2 + nclust; c++)
		putushort(fat + 2 * c, c + 1 < 2 + nclust ? (uint16_t)(c + 1) :
		    (flags & 8) ? 2 : 0xffff);
	::memcpy(disk.data() + 3 * 512, dir, dirbytes < nclust * 512 ? dirbytes : nclust * 512);
	fatdisk::g_writes.clear();

	static struct mount mnt;
	struct msdosfs_mnt fm;
	geometry(&fm, &mnt);
	if (flags & 1)
		fm.fm_flags |= MSDOSFS_SHORT_NAMES;
	fm.fm_inusemap = new uint32_t[fm.fm_maxcluster / 32 + 1];
	if (fillinusemap(&fm) != 0)
		abort();

	struct denode dd {};
	dd.de_fmp = &fm;
	dd.de_StartCluster = 2;
	dd.de_Attributes = ATTR_DIRECTORY;
	dd.de_refcnt = 1;
	for (auto &c : dd.de_fc)
		c.fc_frcn = FCE_EMPTY;
	uint32_t len;
	dd.de_FileSize = (fat_chain_length(&fm, 2, &len) == 0 ? len : nclust) << fm.fm_cnshift;

	const auto *uname = reinterpret_cast<const unsigned char *>(name);
	struct msdosfs_dirsearch ds;
	int found = msdosfs_dirsearch(&dd, uname, (int)namelen, false, false, &ds);
	if (found == 0 && ds.fndoffset >= dd.de_FileSize)
		abort();
	dosdirempty(&dd);
	findwin95(&dd);
	struct name_component cn {};
	cn.name_ptr = name;
	cn.name_len = (int)namelen;
	unsigned char shortname[12];
	int uerr = uniqdosname(&dd, &cn, shortname);

	/* A create where the search for free slots puts it, then the name is there. */
	if (found == ENOENT && uerr == 0 &&
	    msdosfs_dirsearch(&dd, uname, (int)namelen, true, false, &ds) == ENOENT) {
		dd.de_fndoffset = ds.fndoffset;
		dd.de_fndcnt = ds.fndcnt;
		struct denode nd {};
		nd.de_fmp = &fm;
		::memcpy(nd.de_Name, shortname, 11);
		nd.de_Attributes = ATTR_ARCHIVE;
		if (createde(&nd, &dd, nullptr, &cn) == 0 && (flags & 1) == 0 && !(flags & 8) &&
		    msdosfs_dirsearch(&dd, uname, (int)namelen, false, false, &ds) != 0) {
			fprintf(stderr, "a created name is not found again\n");
			abort();
		}
	}
	delete[] fm.fm_inusemap;
	if (fatdisk::g_held != 0)
		abort();
	return 0;
}
