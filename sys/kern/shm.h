/* System V shared memory: the limits the rest of the kernel reads. */
#ifndef _KERN_SHM_H_
#define _KERN_SHM_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

/* {maximum segment size (pages until shminit scales it), minimum, segments,
 * segments per address space, total pages}. */
struct shminfo {
	int32_t shmmax, shmmin, shmmni, shmseg, shmall;
};
extern struct shminfo shminfo;

/* Pages all segments together may hold. */
int shm_page_limit(void);

/* An address space's attachments: shared by a forked copy, detached at exit or exec. */
struct vmspace;
void shmfork(struct vmspace *vm1, struct vmspace *vm2);
void shmexit(struct vmspace *vm);

KERNEL_END

#endif
