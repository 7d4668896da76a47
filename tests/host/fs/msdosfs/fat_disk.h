// A buffer cache of one disk held in memory, for the FAT layer's tests and fuzz targets:
// bread, getblk, brelse and the writes work on g_fatdisk directly and log each write.
#ifndef TESTS_HOST_FS_MSDOSFS_FAT_DISK_H
#define TESTS_HOST_FS_MSDOSFS_FAT_DISK_H

#include <cstdint>
#include <string>
#include <vector>

#include "fs/msdosfs/msdosfsmount.h"

namespace fatdisk {

extern std::vector<uint8_t> g_fatdisk;
/* Sector numbers of the writes since the last clear, in order. */
extern std::vector<int64_t> g_writes;
/* Buffers handed out and not yet released. */
extern int g_held;
/* A read of this sector fails with EIO (-1: none). */
extern int64_t g_fail_read;

/* Mounts the disk's geometry and in-use map into fmp (freed by unmount). */
int mount(vx::msdosfs_mnt *fmp, uint32_t flags = 0, const vx::msdosfs_labelinfo *li = nullptr);
void unmount(vx::msdosfs_mnt *fmp);

}

#endif
