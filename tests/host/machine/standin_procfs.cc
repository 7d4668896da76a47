// What procfs asks of process tracing and of another process's address space, for tests
// that link neither: no registers or memory to move, every process's map empty.
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/ptrace.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"

#define WEAK __attribute__((weak))

namespace vx {

WEAK int process_checkioperm(struct proc *, struct proc *) { return 0; }
WEAK int process_domem(struct proc *, struct proc *, struct uio *) { return EIO; }
WEAK int process_doregs(struct proc *, struct lwp *, struct uio *) { return EIO; }
WEAK int process_dofpregs(struct proc *, struct lwp *, struct uio *) { return EIO; }
WEAK bool process_validregs(struct proc *p) { return !(p->p_flag & P_SYSTEM); }
WEAK bool process_validfpregs(struct proc *p) { return !(p->p_flag & P_SYSTEM); }
WEAK int uvm_io(struct vm_map *, struct uio *) { return EFAULT; }
WEAK bool vmspace_ref(struct vmspace *) { return false; }
WEAK void uvmspace_free(struct vmspace *) {}
WEAK void vm_map_lock_read(struct vm_map *) {}
WEAK void vm_map_unlock_read(struct vm_map *) {}

} // namespace vx
