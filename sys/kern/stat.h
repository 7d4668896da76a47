/*
 * The file-status record user programs receive from the stat calls and from every open
 * file's stat operation: one layout on every build.
 */
#ifndef _KERN_STAT_H_
#define _KERN_STAT_H_

#include "kern/types.h"

KERNEL_BEGIN

struct stat_timespec {
	int32_t		tv_sec;
	int32_t		tv_nsec;
};

struct stat {
	uint32_t		st_dev;		/* file-system id of the attributes */
	uint32_t		st_ino;
	uint32_t		st_mode;	/* type bits | permission bits */
	uint32_t		st_nlink;
	uint32_t		st_uid;
	uint32_t		st_gid;
	uint32_t		st_rdev;
	struct stat_timespec	st_atim;
	struct stat_timespec	st_mtim;
	struct stat_timespec	st_ctim;
	uint32_t		st_pad0;
	int64_t			st_size;
	int64_t			st_blocks;	/* bytes on disk / 512 */
	uint32_t		st_blksize;	/* preferred I/O size */
	uint32_t		st_fileflags;
	uint32_t		st_generation;	/* always 0 */
	uint32_t		st_spare0;
	struct stat_timespec	st_birthtim;
	uint32_t		st_spare1[2];
};
static_assert(sizeof(struct stat) == 104, "the file-status record is 104 bytes");
static_assert(__builtin_offsetof(struct stat, st_atim) == 28, "st_atim");
static_assert(__builtin_offsetof(struct stat, st_size) == 56, "st_size");
static_assert(__builtin_offsetof(struct stat, st_blksize) == 72, "st_blksize");
static_assert(__builtin_offsetof(struct stat, st_birthtim) == 88, "st_birthtim");

#undef S_IFMT
constexpr uint32_t S_IFMT = 0xf000;
#undef S_IFIFO
constexpr uint32_t S_IFIFO = 0x1000;
#undef S_IFCHR
constexpr uint32_t S_IFCHR = 0x2000;
#undef S_IFDIR
constexpr uint32_t S_IFDIR = 0x4000;
#undef S_IFBLK
constexpr uint32_t S_IFBLK = 0x6000;
#undef S_IFREG
constexpr uint32_t S_IFREG = 0x8000;
#undef S_IFLNK
constexpr uint32_t S_IFLNK = 0xa000;
#undef S_IFSOCK
constexpr uint32_t S_IFSOCK = 0xc000;

KERNEL_END

#endif
