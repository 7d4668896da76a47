/*
 * The fixed 32-byte directory record of the synthetic file systems (descriptors, kernel
 * values, processes): their names are short, so one record size serves every entry and
 * a directory offset can count entries instead of bytes.
 */
#ifndef _MISCFS_GENFS_PSEUDO_DIRENT_H_
#define _MISCFS_GENFS_PSEUDO_DIRENT_H_

#include "kern/types.h"
#include "kern/vnode.h"

KERNEL_BEGIN

constexpr int PSEUDO_DIRENT_NAMELEN = 24;	/* with the terminating zero */

struct pseudo_dirent {
	uint32_t	d_fileno;
	uint16_t	d_reclen;	/* always 32 */
	uint8_t		d_type;
	uint8_t		d_namlen;
	char		d_name[PSEUDO_DIRENT_NAMELEN];
};
static_assert(sizeof(struct pseudo_dirent) == 32, "pseudo_dirent is 32 bytes");

/* Directory-entry types. */
constexpr uint8_t PDT_UNKNOWN = 0;
constexpr uint8_t PDT_FIFO = 1;
constexpr uint8_t PDT_CHR = 2;
constexpr uint8_t PDT_DIR = 4;
constexpr uint8_t PDT_BLK = 6;
constexpr uint8_t PDT_REG = 8;
constexpr uint8_t PDT_LNK = 10;
constexpr uint8_t PDT_SOCK = 12;

/*
 * The synthetic file systems change no attribute: a request that sets only the size
 * (an open with truncation, as "echo x > file" makes) passes, anything else is refused.
 */
inline bool
pseudo_setattr_size_only(const struct vattr *vap)
{
	return vap->va_type == VNON && vap->va_mode == (uint32_t)VNOVAL &&
	    vap->va_uid == (uint32_t)VNOVAL && vap->va_gid == (uint32_t)VNOVAL &&
	    vap->va_atime.tv_sec == VNOVAL && vap->va_mtime.tv_sec == VNOVAL &&
	    vap->va_flags == (uint32_t)VNOVAL;
}

/* The limits all three answer, and link and symlink refused with EROFS (pseudo_vnops.cc). */
int pseudo_pathconf(void *v);
int pseudo_link(void *v);
int pseudo_symlink(void *v);

KERNEL_END

#endif
