// Until System V shared memory is in the kernel no address space has attachments
// (vm_shmsegs stays null), so reaching these means a record was corrupted.
#include "kern/systm.h"
#include "kern/shm.h"

KERNEL_BEGIN

__weak void shmfork(struct vmspace *, struct vmspace *)
{
	panic("shmfork: no System V shared memory in this kernel");
}
__weak void shmexit(struct vmspace *) { panic("shmexit: no System V shared memory in this kernel"); }

KERNEL_END
