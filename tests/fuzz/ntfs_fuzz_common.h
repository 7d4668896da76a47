// What the NTFS fuzz targets share: the kernel's few library calls on the host, and a
// boot sector for 512-byte sectors with the cluster size a seed's first byte names.
#ifndef _TESTS_FUZZ_NTFS_FUZZ_COMMON_H_
#define _TESTS_FUZZ_NTFS_FUZZ_COMMON_H_

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/ntfs/ntfs.h"

namespace vx {
[[noreturn]] inline void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
} // namespace vx

/* Sectors per cluster 1, 2, 4 or 8 from the low two bits of code; records of recbytes. */
inline bool
ntfs_fuzz_boot(uint8_t code, size_t recbytes, struct vx::ntfs_bootfile *bf)
{
	uint8_t raw[512] = {};
	memcpy(raw + vx::NTFS_BS_OEM, vx::NTFS_OEM, 8);
	vx::ntfs_put16(raw + vx::NTFS_BS_BPS, 512);
	raw[vx::NTFS_BS_SPC] = uint8_t(1u << (code & 3));
	int shift = 0;
	while ((size_t(1) << shift) < recbytes)
		shift++;
	raw[vx::NTFS_BS_MFTRECSZ] = uint8_t(-shift);
	return vx::ntfs_bootcheck(raw, sizeof raw, bf) == 0;
}

#endif
