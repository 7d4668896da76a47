// Directory records and their Rock Ridge areas as a volume presents them: the first 2048
// bytes are a directory block, the rest the volume's further blocks, which continuation
// areas may name. Every record the block bounds check accepts goes through detection,
// the name, link and attribute walks and the name translation; the walks must stay
// inside the volume, follow at most 32 continuation areas, and produce names of at most
// 255 and link texts of at most 1024 bytes. The same block read as a volume descriptor
// must give a block size that is a power of two from 512 on, or be refused.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kern/buf.h"
#include "kern/param.h"
#include "fs/iso9660/cd9660_node.h"
#include "fs/iso9660/cd9660_rrip.h"

namespace {
const uint8_t *g_data;
size_t g_blocks;
int g_reads;
} // namespace

namespace vx {
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
[[noreturn]] void
__assert(const char *kind, const char *file, int line, const char *e)
{
	fprintf(stderr, "assertion %s%s:%d %s\n", kind, file, line, e);
	abort();
}
int printf(const char *, ...) { return 0; }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
int memcmp(const void *a, const void *b, size_t n) { return ::memcmp(a, b, n); }
size_t strnlen(const char *s, size_t n) { return ::strnlen(s, n); }
char hostname[256] = "host";
int hostnamelen = 4;

int
bread(struct vnode *, daddr_t blkno, int size, struct ucred *, struct buf **bpp)
{
	auto *bp = new struct buf();
	bp->b_data = static_cast<char *>(::calloc(1, (size_t)size));
	*bpp = bp;
	g_reads++;
	if (g_reads > RRIP_MAX_CONTINUATIONS) {
		fprintf(stderr, "walk followed more than %d continuation areas\n", RRIP_MAX_CONTINUATIONS);
		abort();
	}
	size_t blk = (size_t)(blkno / 4);
	if (blkno < 0 || blk >= g_blocks) {
		fprintf(stderr, "continuation block %lld outside the volume\n", (long long)blkno);
		abort();
	}
	size_t at = blk * 2048;
	::memcpy(bp->b_data, g_data + at, 2048);
	return 0;
}
void
brelse(struct buf *bp)
{
	if (bp == nullptr)
		return;
	::free(bp->b_data);
	delete bp;
}
/* Node defaults read only the record's fixed part here (no extended attributes). */
void cd9660_defattr(const unsigned char *, struct iso_node *ip, struct buf *) { ip->i_mode = 0555; }
void
cd9660_deftstamp(const unsigned char *isodir, struct iso_node *ip, struct buf *)
{
	cd9660_tstamp_conv7(isodir + ISO_DR_DATE, &ip->i_ctime);
}
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2048 + 1)
		return 0;
	/* Byte 0 of the block after the first picks the Joliet level and the skips. */
	const uint8_t ctl = data[2048];
	std::vector<uint8_t> vol(data + 2049, data + size);
	vol.resize((vol.size() + 2047) / 2048 * 2048);
	std::vector<uint8_t> all(data, data + 2048);
	all.insert(all.end(), vol.begin(), vol.end());
	g_data = all.data();
	g_blocks = all.size() / 2048;

	struct mount mnt = {};
	struct cd9660_mnt imp = {};
	imp.im_mountp = &mnt;
	imp.logical_block_size = 2048;
	imp.im_bshift = 11;
	imp.im_bmask = 2047;
	imp.volume_space_size = (int32_t)g_blocks;
	imp.im_joliet_level = ctl & 3;
	imp.rr_skip = (ctl >> 2) & 0x1f;
	imp.root_extent = 0;

	/* The first block read as a volume descriptor, too. */
	struct cd9660_mnt vd = {};
	int ealen = -1;
	if (cd9660_load_volume(&vd, all.data(), &ealen) == 0) {
		int bs = vd.logical_block_size;
		if (bs < 512 || (bs & (bs - 1)) != 0 || (1 << vd.im_bshift) != bs ||
		    vd.im_bmask != bs - 1 || ealen < 0 || ealen > 255)
			abort();
	}
	int level = cd9660_joliet_level(all.data());
	if (level < 0 || level > 3)
		abort();

	const unsigned char *blk = all.data();
	for (int off = 0; off < 2048;) {
		int reclen = iso_record_ok(blk, off, 2048);
		if (reclen <= 0)
			break;
		/* The record alone in its own allocation: a read past it is a fault. */
		std::vector<unsigned char> own(blk + off, blk + off + reclen);
		const unsigned char *rec = own.data();
		g_reads = 0;
		(void)cd9660_rrip_offset(rec, &imp);
		char name[ISO_MAXNAMLEN + 1];
		uint16_t len = 0;
		uint32_t ino = 0;
		g_reads = 0;
		cd9660_rrip_getname(rec, name, &len, &ino, &imp);
		if (len > ISO_MAXNAMLEN)
			abort();
		char link[RRIP_MAXSYMLINK];
		g_reads = 0;
		len = 0;
		if (cd9660_rrip_getsymname(rec, link, &len, &imp) && len > RRIP_MAXSYMLINK)
			abort();
		struct iso_node node = {};
		node.i_mnt = &imp;
		g_reads = 0;
		cd9660_rrip_analyze(rec, &node, &imp);
		char tr[ISO_MAXNAMLEN + 1];
		uint16_t tl = 0;
		isofntrans(reinterpret_cast<const char *>(rec + ISO_DR_NAME), rec[ISO_DR_NAME_LEN], tr,
		    &tl, ctl & 0x80, 1, rec[ISO_DR_FLAGS] & ISO_FLAG_ASSOCIATED, imp.im_joliet_level);
		if (tl > ISO_MAXNAMLEN)
			abort();
		(void)isofncmp(tr, tl, reinterpret_cast<const char *>(rec + ISO_DR_NAME),
		    rec[ISO_DR_NAME_LEN], imp.im_joliet_level);
		off += reclen;
	}
	return 0;
}
