/* The old system information, host, limit, wait and reboot calls. */
#ifndef _COMPAT_COMMON_KERN_INFO_43_H_
#define _COMPAT_COMMON_KERN_INFO_43_H_

#include "kern/sysent.h"
#include "kern/types.h"

/* Declares the argument records and handlers of the old calls, with user addresses and integers
   held as 32-bit fields whatever the kernel's own word size. */
KERNEL_BEGIN

struct rlimit_43 {
	/* Going in, -1 stands for no limit in either field. */
	int32_t	rlim_cur;
	int32_t	rlim_max;
};
/* The record is copied to and from user memory whole, so its size is part of the interface. */
static_assert(sizeof(struct rlimit_43) == 8, "rlimit_43 is 8 bytes");

/* getkerninfo's operation 0x6500: a header of 22 words, then six strings. */
constexpr uint32_t KINFO_SYSINFO = 0x6500;
/* This is 88 bytes, and so also the offset of the first string. */
constexpr uint32_t SYSINFO_43_HEADER = 22 * 4;

struct compat_12_sys_reboot_args { int32_t opt; };
/* size is the address of a 32-bit length, read on entry and rewritten on return; 0 means there is
   none. */
struct compat_43_sys_getkerninfo_args { int32_t op; uaddr32_t where; uaddr32_t size; int32_t arg; };
/* Here len is the length itself, not an address. */
struct compat_43_sys_gethostname_args { uaddr32_t hostname; uint32_t len; };
struct compat_43_sys_sethostname_args { uaddr32_t hostname; uint32_t len; };
struct compat_43_sys_sethostid_args { int32_t hostid; };
struct compat_43_sys_getrlimit_args { int32_t which; uaddr32_t rlp; };
struct compat_43_sys_setrlimit_args { int32_t which; uaddr32_t rlp; };

struct lwp;
int compat_12_sys_reboot(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_getkerninfo(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_wait(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_gethostname(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_sethostname(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_getdtablesize(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_gethostid(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_sethostid(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_getrlimit(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_setrlimit(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
