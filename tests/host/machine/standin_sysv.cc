// Weak stand-ins of the rows whose layers need the page layer (the pipe's loan path,
// shared memory's objects and mappings), for host tests that link the row table without
// them: each answers ENOSYS. The VM tests without shared memory get shmfork/shmexit
// stand-ins that panic (their spaces never have attachments). A test that lists
// sys/kern/sys_pipe.cc or sys/kern/sysv_shm.cc gets the real ones.
#include "kern/errno.h"
#include "kern/pipe.h"
#include "kern/shm.h"
#include "kern/systm.h"

namespace vx {
#define WEAK __attribute__((weak))

WEAK int sys_pipe(struct lwp *, const void *, register_t *) { return ENOSYS; }
WEAK int sys_shmat(struct lwp *, const void *, register_t *) { return ENOSYS; }
WEAK int sys_shmdt(struct lwp *, const void *, register_t *) { return ENOSYS; }
WEAK int sys_shmget(struct lwp *, const void *, register_t *) { return ENOSYS; }
WEAK int sys___shmctl13(struct lwp *, const void *, register_t *) { return ENOSYS; }

WEAK void shmfork(struct vmspace *, struct vmspace *)
{
	panic("shmfork: stand-in, sys/kern/sysv_shm.cc is not linked");
}
WEAK void shmexit(struct vmspace *)
{
	panic("shmexit: stand-in, sys/kern/sysv_shm.cc is not linked");
}

} // namespace vx
