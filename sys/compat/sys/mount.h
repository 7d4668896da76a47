/* The 2.0-era file-system statistics record (256 bytes, 32-bit counters). */
#ifndef _COMPAT_SYS_MOUNT_H_
#define _COMPAT_SYS_MOUNT_H_

#include "kern/mount.h"
#include "kern/sysent.h"
#include "kern/types.h"

/* Describes the old statistics record and the calls that hand it out. The conversion goes one way
   only, from the current struct statvfs to statfs_20, as these calls report and never set. The
   assertions tie the record to its old byte layout. */
KERNEL_BEGIN

constexpr size_t MFSNAMELEN_20 = 16;
constexpr size_t MNAMELEN_20 = 90;
/* What a counter too large for the old record shows. */
constexpr int32_t STATFS_20_CLAMP = 0x7fffffff;

struct statfs_20 {
	int16_t		f_type;
	uint16_t	f_oflags;
	int32_t		f_bsize;
	int32_t		f_iosize;
	/* The counters are signed 32-bit, which is why STATFS_20_CLAMP exists: 3000000000 blocks
	   merely cut to 32 bits would read as -1294967296. */
	int32_t		f_blocks;
	int32_t		f_bfree;
	int32_t		f_bavail;	/* negative when the reserve is in use */
	int32_t		f_files;
	int32_t		f_ffree;
	/* Has to be 8 bytes: 32 + 8 + five 4-byte words gives the 60 at which the names start. */
	fsid_t		f_fsid;
	uint32_t	f_owner;
	int32_t		f_flags;
	int32_t		f_syncwrites;
	int32_t		f_asyncwrites;
	int32_t		f_spare;
	char		f_fstypename[MFSNAMELEN_20];
	/* The names run from 76 to 166 and from 166 to 256, so they fill the record exactly with no
	   tail padding. */
	char		f_mntonname[MNAMELEN_20];
	char		f_mntfromname[MNAMELEN_20];
};
static_assert(sizeof(struct statfs_20) == 256, "statfs_20 is 256 bytes");
static_assert(__builtin_offsetof(struct statfs_20, f_fsid) == 32, "statfs_20 fsid at 32");
static_assert(__builtin_offsetof(struct statfs_20, f_fstypename) == 60, "statfs_20 names at 60");
static_assert(__builtin_offsetof(struct statfs_20, f_mntfromname) == 166, "statfs_20 from at 166");

void statvfs_to_statfs_20(const struct statvfs *fs, struct statfs_20 *s20);

struct compat_20_sys_statfs_args { uaddr32_t path; uaddr32_t buf; };
struct compat_20_sys_fstatfs_args { int32_t fd; uaddr32_t buf; };
/* bufsize counts bytes, not records: 1024 bytes have room for four. */
struct compat_20_sys_getfsstat_args { uaddr32_t buf; uint32_t bufsize; int32_t flags; };
struct compat_20_sys_fhstatfs_args { uaddr32_t fhp; uaddr32_t buf; };

struct lwp;
int compat_20_sys_statfs(struct lwp *l, const void *v, register_t *retval);
int compat_20_sys_fstatfs(struct lwp *l, const void *v, register_t *retval);
int compat_20_sys_getfsstat(struct lwp *l, const void *v, register_t *retval);
int compat_20_sys_fhstatfs(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
