/*
 * The old file-status records (4.3: 64 bytes with 16-bit ids and a 32-bit size; 1.2:
 * 96 bytes with 64-bit sizes and a 16-bit link count), the old directory entry and the
 * old mmap encodings, with their converters from the current forms.
 */
#ifndef _COMPAT_SYS_STAT_H_
#define _COMPAT_SYS_STAT_H_

#include "kern/types.h"

KERNEL_BEGIN

struct stat;

struct stat_43 {
	uint16_t	st_dev;
	uint16_t	st_pad0;
	uint32_t	st_ino;
	uint16_t	st_mode;
	uint16_t	st_nlink;
	uint16_t	st_uid;
	uint16_t	st_gid;
	uint16_t	st_rdev;
	uint16_t	st_pad1;
	int32_t		st_size;
	int32_t		st_atimesec;
	int32_t		st_atimespare;
	int32_t		st_mtimesec;
	int32_t		st_mtimespare;
	int32_t		st_ctimesec;
	int32_t		st_ctimespare;
	uint32_t	st_blksize;
	uint32_t	st_blocks;
	uint32_t	st_flags;
	uint32_t	st_gen;
};
static_assert(sizeof(struct stat_43) == 64, "stat_43 is 64 bytes");
static_assert(__builtin_offsetof(struct stat_43, st_size) == 20, "stat_43 size at 20");
static_assert(__builtin_offsetof(struct stat_43, st_blksize) == 48, "stat_43 blksize at 48");

struct stat_12 {
	uint32_t	st_dev;
	uint32_t	st_ino;
	uint16_t	st_mode;
	uint16_t	st_nlink;
	uint32_t	st_uid;
	uint32_t	st_gid;
	uint32_t	st_rdev;
	int32_t		st_atimesec;
	int32_t		st_atimensec;
	int32_t		st_mtimesec;
	int32_t		st_mtimensec;
	int32_t		st_ctimesec;
	int32_t		st_ctimensec;
	int64_t		st_size;
	int64_t		st_blocks;
	uint32_t	st_blksize;
	uint32_t	st_flags;
	uint32_t	st_gen;
	uint32_t	st_lspare;
	uint32_t	st_qspare[4];
};
static_assert(sizeof(struct stat_12) == 96, "stat_12 is 96 bytes");
static_assert(__builtin_offsetof(struct stat_12, st_size) == 48, "stat_12 size at 48");
static_assert(__builtin_offsetof(struct stat_12, st_blksize) == 64, "stat_12 blksize at 64");

/* A link count the 1.2 record shows when the true one does not fit its 15 bits. */
constexpr uint16_t STAT_12_LINK_MAX = 32767;
/* The 4.3 size of a file of 4 GB or more. */
constexpr int32_t STAT_43_SIZE_TOO_BIG = -2;

void cvtstat_43(const struct stat *st, struct stat_43 *ost);
void cvtstat_12(const struct stat *st, struct stat_12 *ost);

/*
 * The current directory entries of len bytes turned into the old layout in place: the
 * name length moves into the type byte's place (the old 16-bit name length). EIO for an
 * entry of record length 0 before the end.
 */
int cvtdirent_43(char *buf, size_t len);

/* The old mmap protection (bit order reversed) and flags as current ones. */
int32_t cvtmmap_prot_43(int32_t prot);
int32_t cvtmmap_flags_43(int32_t flags);

KERNEL_END

#endif
