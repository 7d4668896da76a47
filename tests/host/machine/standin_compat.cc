// The old-interface calls of the system-call table, for tests that link the table without
// the old-interface code: reaching one names itself.
#include "compat/common/kern_info_43.h"
#include "compat/common/vfs_syscalls_43.h"
#include "compat/sys/mount.h"
#include "compat/sys/ipc.h"
#include "compat/sys/socket.h"
#include "kern/systm.h"

// Defines weak handlers that share the system-call signature and panic with their own name, so a
// table that refers to them links and a call to one of them stops the test. A strong definition of
// the same routine elsewhere in the program replaces the weak one at link time.
#define WEAK __attribute__((weak))

namespace vx {

#define COMPAT_STANDIN(name) \
	WEAK int name(struct lwp *, const void *, register_t *) { panic(#name ": stand-in"); }
// The parameter types must match those the headers declare. With a different list C++ would define
// an overload, and the symbol the table refers to would stay undefined.
COMPAT_STANDIN(compat_12_sys_reboot)
COMPAT_STANDIN(compat_43_sys_getkerninfo)
COMPAT_STANDIN(compat_43_sys_wait)
COMPAT_STANDIN(compat_43_sys_gethostname)
COMPAT_STANDIN(compat_43_sys_sethostname)
COMPAT_STANDIN(compat_43_sys_getdtablesize)
COMPAT_STANDIN(compat_43_sys_gethostid)
COMPAT_STANDIN(compat_43_sys_sethostid)
COMPAT_STANDIN(compat_43_sys_getrlimit)
COMPAT_STANDIN(compat_43_sys_setrlimit)
COMPAT_STANDIN(compat_43_sys_creat)
COMPAT_STANDIN(compat_43_sys_lseek)
COMPAT_STANDIN(compat_43_sys_stat)
COMPAT_STANDIN(compat_43_sys_lstat)
COMPAT_STANDIN(compat_43_sys_fstat)
COMPAT_STANDIN(compat_43_sys_getpagesize)
COMPAT_STANDIN(compat_12_sys_msync)
COMPAT_STANDIN(compat_43_sys_mmap)
COMPAT_STANDIN(compat_12_sys_swapon)
COMPAT_STANDIN(compat_43_sys_truncate)
COMPAT_STANDIN(compat_43_sys_ftruncate)
COMPAT_STANDIN(compat_43_sys_quota)
COMPAT_STANDIN(compat_43_sys_getdirentries)
COMPAT_STANDIN(compat_12_sys_stat)
COMPAT_STANDIN(compat_12_sys_fstat)
COMPAT_STANDIN(compat_12_sys_lstat)
COMPAT_STANDIN(compat_12_sys_getdirentries)
COMPAT_STANDIN(compat_20_sys_statfs)
COMPAT_STANDIN(compat_20_sys_fstatfs)
COMPAT_STANDIN(compat_20_sys_getfsstat)
COMPAT_STANDIN(compat_20_sys_fhstatfs)
COMPAT_STANDIN(compat_10_sys_semsys)
COMPAT_STANDIN(compat_10_sys_msgsys)
COMPAT_STANDIN(compat_10_sys_shmsys)
COMPAT_STANDIN(compat_14_sys___semctl)
COMPAT_STANDIN(compat_14_sys_msgctl)
COMPAT_STANDIN(compat_14_sys_shmctl)
COMPAT_STANDIN(compat_43_sys_accept)
COMPAT_STANDIN(compat_43_sys_send)
COMPAT_STANDIN(compat_43_sys_recv)
COMPAT_STANDIN(compat_43_sys_recvmsg)
COMPAT_STANDIN(compat_43_sys_sendmsg)
COMPAT_STANDIN(compat_43_sys_recvfrom)
COMPAT_STANDIN(compat_43_sys_getpeername)
COMPAT_STANDIN(compat_43_sys_getsockname)
#undef COMPAT_STANDIN

} // namespace vx
