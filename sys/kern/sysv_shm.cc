// System V shared memory: its limits, which also size the kernel page table.
#include "kern/systm.h"

KERNEL_BEGIN

/* {maximum segment size (pages until shminit scales it), minimum, segments,
 * segments per address space, total pages}. */
struct shminfo {
	int32_t shmmax, shmmin, shmmni, shmseg, shmall;
};
struct shminfo shminfo = { 1024, 1, 128, 128, 1024 };

int
shm_page_limit(void)
{
	return shminfo.shmall;
}

KERNEL_END
