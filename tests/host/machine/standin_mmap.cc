// Weak stand-ins of the memory system calls' rows, for host tests that link the row table
// without the VM system's calls: each answers ENOSYS. A test that lists
// sys/uvm/uvm_mmap_sys.cc gets the real ones.
#include "kern/errno.h"
#include "kern/systm.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_swapctl.h"

namespace vx {
#define WEAK __attribute__((weak))
#define MMAP_STANDIN(name) \
	WEAK int name(struct lwp *, const void *, register_t *) { return ENOSYS; }
MMAP_STANDIN(sys_obreak)
MMAP_STANDIN(sys_sbrk)
MMAP_STANDIN(sys_sstk)
MMAP_STANDIN(sys_ovadvise)
MMAP_STANDIN(sys_munmap)
MMAP_STANDIN(sys_mprotect)
MMAP_STANDIN(sys_madvise)
MMAP_STANDIN(sys_mincore)
MMAP_STANDIN(sys_mmap)
MMAP_STANDIN(sys_mlock)
MMAP_STANDIN(sys_munlock)
MMAP_STANDIN(sys_mlockall)
MMAP_STANDIN(sys_munlockall)
MMAP_STANDIN(sys_minherit)
MMAP_STANDIN(sys___msync13)
MMAP_STANDIN(sys_swapctl)	/* sys/uvm/uvm_swapctl.cc */
#undef MMAP_STANDIN
} // namespace vx
