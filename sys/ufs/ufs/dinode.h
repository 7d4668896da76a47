/*
 * The on-disk inode of both flavours: 128 bytes with 32-bit block pointers (UFS1) and
 * 256 bytes with 64-bit ones (UFS2). Bytes not named here are kept as read.
 */
#ifndef _UFS_UFS_DINODE_H_
#define _UFS_UFS_DINODE_H_

#include "kern/types.h"

/* Fixes the byte layout of an inode on disk, with assertions that stop the build if a checked
   offset or the total size changes. The two flavours share most field names but differ in offsets
   and widths, so code has to choose the struct by the mount's flavour, as the accessors in inode.h
   do. In both, the direct and indirect pointers form one unbroken area that can hold a short
   symbolic link instead of addresses. */
KERNEL_BEGIN

constexpr int UFS_NDADDR = 12;
/* Single, double and triple indirect blocks, in that order. */
constexpr int UFS_NIADDR = 3;

struct ufs1_dinode {
	uint16_t dn_mode;		/* 0: type and permission bits */
	int16_t	dn_links;		/* 2 */
	uint16_t dn_old_owner;		/* 4: owner in the oldest inode format */
	uint16_t dn_old_group;		/* 6 */
	uint64_t dn_size;		/* 8 */
	int32_t	dn_atime;		/* 16 */
	int32_t	dn_atime_ns;		/* 20 */
	int32_t	dn_mtime;		/* 24 */
	int32_t	dn_mtime_ns;		/* 28 */
	int32_t	dn_ctime;		/* 32 */
	int32_t	dn_ctime_ns;		/* 36 */
	/* Twelve 4-byte addresses fill bytes 40 to 87, so dn_indirect starts at 88 without padding. */
	int32_t	dn_direct[UFS_NDADDR];	/* 40: fragment addresses; 0 = hole */
	int32_t	dn_indirect[UFS_NIADDR];	/* 88 */
	uint32_t dn_flags;		/* 100 */
	/* Counted in 512-byte units whatever the block size: one 8192-byte block adds 16. */
	int32_t	dn_blocks;		/* 104: 512-byte device blocks held */
	int32_t	dn_generation;		/* 108 */
	uint32_t dn_owner;		/* 112 */
	uint32_t dn_group;		/* 116 */
	uint8_t	dn_spare[8];		/* 120 */
};
static_assert(sizeof(struct ufs1_dinode) == 128);
static_assert(offsetof(struct ufs1_dinode, dn_size) == 8);
static_assert(offsetof(struct ufs1_dinode, dn_atime) == 16);
static_assert(offsetof(struct ufs1_dinode, dn_ctime_ns) == 36);
static_assert(offsetof(struct ufs1_dinode, dn_direct) == 40);
static_assert(offsetof(struct ufs1_dinode, dn_indirect) == 88);
static_assert(offsetof(struct ufs1_dinode, dn_flags) == 100);
static_assert(offsetof(struct ufs1_dinode, dn_blocks) == 104);
static_assert(offsetof(struct ufs1_dinode, dn_generation) == 108);
static_assert(offsetof(struct ufs1_dinode, dn_owner) == 112);
static_assert(offsetof(struct ufs1_dinode, dn_group) == 116);

struct ufs2_dinode {
	uint16_t dn_mode;		/* 0 */
	int16_t	dn_links;		/* 2 */
	uint32_t dn_owner;		/* 4 */
	uint32_t dn_group;		/* 8 */
	/* Fills bytes 12 to 15 so that the 64-bit size falls on a multiple of 8. */
	uint8_t	dn_spare0[4];		/* 12 */
	uint64_t dn_size;		/* 16 */
	int64_t	dn_blocks;		/* 24 */
	int64_t	dn_atime;		/* 32 */
	int64_t	dn_mtime;		/* 40 */
	int64_t	dn_ctime;		/* 48 */
	int64_t	dn_birthtime;		/* 56 */
	/* Modification comes before access here, the reverse of the seconds fields above, so the two
	   groups cannot be copied in parallel order. */
	int32_t	dn_mtime_ns;		/* 64 */
	int32_t	dn_atime_ns;		/* 68 */
	int32_t	dn_ctime_ns;		/* 72 */
	int32_t	dn_birthtime_ns;	/* 76 */
	int32_t	dn_generation;		/* 80 */
	uint8_t	dn_spare1[4];		/* 84 */
	uint32_t dn_flags;		/* 88 */
	uint8_t	dn_spare2[20];		/* 92 */
	/* Twelve 8-byte addresses fill bytes 112 to 207, directly before dn_indirect. */
	int64_t	dn_direct[UFS_NDADDR];	/* 112 */
	int64_t	dn_indirect[UFS_NIADDR];	/* 208 */
	uint8_t	dn_spare3[24];		/* 232 */
};
static_assert(sizeof(struct ufs2_dinode) == 256);
static_assert(offsetof(struct ufs2_dinode, dn_owner) == 4);
static_assert(offsetof(struct ufs2_dinode, dn_size) == 16);
static_assert(offsetof(struct ufs2_dinode, dn_blocks) == 24);
static_assert(offsetof(struct ufs2_dinode, dn_birthtime) == 56);
static_assert(offsetof(struct ufs2_dinode, dn_mtime_ns) == 64);
static_assert(offsetof(struct ufs2_dinode, dn_birthtime_ns) == 76);
static_assert(offsetof(struct ufs2_dinode, dn_generation) == 80);
static_assert(offsetof(struct ufs2_dinode, dn_flags) == 88);
static_assert(offsetof(struct ufs2_dinode, dn_direct) == 112);
static_assert(offsetof(struct ufs2_dinode, dn_indirect) == 208);

/* dn_flags: the owner's (low 16 bits), then the super-user's */
constexpr uint32_t UF_IMMUTABLE = 0x2, UF_APPEND = 0x4, UF_OPAQUE = 0x8;
constexpr uint32_t SF_IMMUTABLE = 0x20000, SF_APPEND = 0x40000, SF_SNAPSHOT = 0x200000;
/* Masks the owner's half: 0x20004 & 0xffff leaves 0x4, keeping UF_APPEND and dropping
   SF_IMMUTABLE. */
constexpr uint32_t UF_SETTABLE = 0xffff;

/* Bytes of the pointer area that holds an inline symbolic link. */
constexpr int32_t UFS1_INLINE_AREA = (UFS_NDADDR + UFS_NIADDR) * 4;
/* Fifteen pointers of 8 bytes give 120 bytes, against 60 for UFS1. */
constexpr int32_t UFS2_INLINE_AREA = (UFS_NDADDR + UFS_NIADDR) * 8;

KERNEL_END

#endif
