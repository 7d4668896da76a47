// Weak stand-ins of the file-system system calls for host tests that link the row table
// without the VFS layer: each answers ENOSYS. A test that lists sys/kern/vfs_syscalls*.cc
// gets the real ones.
#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/vfs_syscalls.h"

namespace vx {

#define VX_VFS_STANDIN(n) \
	__attribute__((weak)) int sys_##n(struct lwp *, const void *, register_t *) { return ENOSYS; }
VX_VFS_SYSCALLS(VX_VFS_STANDIN)
#undef VX_VFS_STANDIN

} // namespace vx

// The NFS server's call, for tests that link the row table without the server.
#include "nfs/nfsrv.h"
namespace vx {
__attribute__((weak)) int sys_nfssvc(struct lwp *, const void *, register_t *) { return ENOSYS; }
} // namespace vx
