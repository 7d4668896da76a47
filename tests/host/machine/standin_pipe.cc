// Weak stand-in of the pipe call for host tests that do not link the pipe layer (its
// loan path needs the page layer): the row answers ENOSYS. A test that lists
// sys/kern/sys_pipe.cc gets the real call.
#include "kern/errno.h"
#include "kern/pipe.h"

namespace vx {

__attribute__((weak)) int sys_pipe(struct lwp *, const void *, register_t *)
{
	return ENOSYS;
}

} // namespace vx
