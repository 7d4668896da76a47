// The old file-status records, the old directory entry and the old mmap encodings.
#include "compat/common/compat_util.h"
#include "compat/sys/stat.h"
#include "kern/errno.h"
#include "kern/stat.h"
#include "kern/systm.h"

KERNEL_BEGIN

namespace {

// The old protection bits are the current ones in reverse order.
constexpr int32_t kProt43[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The private row comes before the shared one: a matching row clears its mask bits.
constexpr struct emul_flags kMmapFlags43[] = {
	{0x0002, 0x0002, 0x1000},	/* anonymous */
	{0x0020, 0x0020, 0x0004},	/* copy on write */
	{0x0010, 0x0000, 0x0002},	/* private */
	{0x0010, 0x0010, 0x0001},	/* shared */
	{0x0100, 0x0100, 0x0010},	/* fixed address */
	{0x0800, 0x0800, 0x0080},	/* inherit */
	{0, 0, 0},
};

} // namespace

void
cvtstat_43(const struct stat *st, struct stat_43 *ost)
{
	memset(ost, 0, sizeof(*ost));
	ost->st_dev = (uint16_t)st->st_dev;
	ost->st_ino = st->st_ino;
	ost->st_mode = (uint16_t)st->st_mode;
	ost->st_nlink = (uint16_t)st->st_nlink;
	ost->st_uid = (uint16_t)st->st_uid;
	ost->st_gid = (uint16_t)st->st_gid;
	ost->st_rdev = (uint16_t)st->st_rdev;
	// A size whose high word is 0 or negative keeps its low word.
	const int32_t high = (int32_t)((uint64_t)st->st_size >> 32);
	ost->st_size = high <= 0 ? (int32_t)(uint32_t)st->st_size : STAT_43_SIZE_TOO_BIG;
	ost->st_atimesec = st->st_atim.tv_sec;
	ost->st_mtimesec = st->st_mtim.tv_sec;
	ost->st_ctimesec = st->st_ctim.tv_sec;
	ost->st_blksize = st->st_blksize;
	ost->st_blocks = (uint32_t)st->st_blocks;
	ost->st_flags = st->st_fileflags;
	ost->st_gen = st->st_generation;
}

void
cvtstat_12(const struct stat *st, struct stat_12 *ost)
{
	memset(ost, 0, sizeof(*ost));
	ost->st_dev = st->st_dev;
	ost->st_ino = st->st_ino;
	ost->st_mode = (uint16_t)st->st_mode;
	ost->st_nlink = st->st_nlink >= 32768 ? STAT_12_LINK_MAX : (uint16_t)st->st_nlink;
	ost->st_uid = st->st_uid;
	ost->st_gid = st->st_gid;
	ost->st_rdev = st->st_rdev;
	ost->st_atimesec = st->st_atim.tv_sec;
	ost->st_atimensec = st->st_atim.tv_nsec;
	ost->st_mtimesec = st->st_mtim.tv_sec;
	ost->st_mtimensec = st->st_mtim.tv_nsec;
	ost->st_ctimesec = st->st_ctim.tv_sec;
	ost->st_ctimensec = st->st_ctim.tv_nsec;
	ost->st_size = st->st_size;
	ost->st_blocks = st->st_blocks;
	ost->st_blksize = st->st_blksize;
	ost->st_flags = st->st_fileflags;
	ost->st_gen = st->st_generation;
}

int
cvtdirent_43(char *buf, size_t len)
{
	// Entry: file number (4), record length (2), type (1), name length (1), name.
	size_t off = 0;
	while (off + 8 <= len) {
		char *e = buf + off;
		const uint16_t reclen = (uint16_t)((uint8_t)e[4] | ((uint8_t)e[5] << 8));
		if (reclen == 0)
			return EIO;
		e[6] = e[7];
		e[7] = 0;
		off += reclen;
	}
	return 0;
}

int32_t
cvtmmap_prot_43(int32_t prot)
{
	return kProt43[prot & 7];
}

int32_t
cvtmmap_flags_43(int32_t flags)
{
	return (int32_t)emul_flags_translate(kMmapFlags43, (uint32_t)flags, nullptr);
}

KERNEL_END
