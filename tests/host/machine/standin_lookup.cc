// Weak stand-ins of name lookup and working-directory lookup for host tests that link the
// process layer (init's start-up, the row table) without the VFS layer under them. A
// test that lists sys/kern/vfs_lookup.cc or sys/kern/vfs_getcwd.cc gets the real ones.
#include "kern/errno.h"
#include "kern/namei.h"
#include "kern/systm.h"
#include "kern/vfs_getcwd.h"

namespace vx {
#define WEAK __attribute__((weak))

WEAK int namei(struct lookup_request *)
{
	panic("namei: stand-in, sys/kern/vfs_lookup.cc is not linked");
}
WEAK int sys___getcwd(struct lwp *, const void *, register_t *) { return ENOSYS; }

} // namespace vx
