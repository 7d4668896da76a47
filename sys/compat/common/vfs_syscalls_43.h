/* The old file, directory and memory calls (4.3 and 1.2 interfaces); the memory ones are in vm_43.cc. */
#ifndef _COMPAT_COMMON_VFS_SYSCALLS_43_H_
#define _COMPAT_COMMON_VFS_SYSCALLS_43_H_

#include "kern/sysent.h"
#include "kern/types.h"

/* Declares the argument records of the old calls and the entry points that take them. Each entry
   point receives the calling lwp, its record through the untyped pointer v, and retval for the
   result; the int it returns is the error, 0 for success. Since v is cast without a check, a
   record's field order and widths are part of the call's interface. User addresses travel as
   uaddr32_t, so the records keep their layout whatever the kernel's own pointer width. */
KERNEL_BEGIN

/* The most one old directory read gives. */
constexpr uint32_t GETDIRENTRIES_43_MAX = 65536;
/* compat_43_sys_getpagesize answers this constant and does not ask the kernel for its own page
   size. */
constexpr int PAGESIZE_43 = 4096;

struct compat_43_sys_creat_args { uaddr32_t path; int32_t mode; };
/* The offset is a signed 32-bit value, so one call can name no position beyond 2147483647. */
struct compat_43_sys_lseek_args { int32_t fd; int32_t offset; int32_t whence; };
struct compat_43_sys_stat_args { uaddr32_t path; uaddr32_t ub; };
struct compat_43_sys_fstat_args { int32_t fd; uaddr32_t sb; };
struct compat_12_sys_msync_args { uaddr32_t addr; uint32_t len; };
/* prot and flags hold the old encodings and must pass through cvtmmap_prot_43 and cvtmmap_flags_43
   before the current call sees them. */
struct compat_43_sys_mmap_args {
	uaddr32_t addr; uint32_t len; int32_t prot; int32_t flags; int32_t fd; int32_t pos;
};
struct compat_12_sys_swapon_args { uaddr32_t name; };
struct compat_43_sys_truncate_args { uaddr32_t path; int32_t length; };
struct compat_43_sys_ftruncate_args { int32_t fd; int32_t length; };
struct compat_43_sys_getdirentries_args { int32_t fd; uaddr32_t buf; uint32_t count; uaddr32_t basep; };

struct lwp;
int compat_43_sys_creat(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_lseek(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_stat(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_lstat(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_fstat(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_getpagesize(struct lwp *l, const void *v, register_t *retval);
int compat_12_sys_msync(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_mmap(struct lwp *l, const void *v, register_t *retval);
int compat_12_sys_swapon(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_truncate(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_ftruncate(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_quota(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_getdirentries(struct lwp *l, const void *v, register_t *retval);
int compat_12_sys_stat(struct lwp *l, const void *v, register_t *retval);
int compat_12_sys_fstat(struct lwp *l, const void *v, register_t *retval);
int compat_12_sys_lstat(struct lwp *l, const void *v, register_t *retval);
int compat_12_sys_getdirentries(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
