// System V shared memory: its limits, which also size the kernel page table.
#include "kern/systm.h"
#include "kern/shm.h"

KERNEL_BEGIN

struct shminfo shminfo = { 1024, 1, 128, 128, 1024 };

int
shm_page_limit(void)
{
	return shminfo.shmall;
}

KERNEL_END
