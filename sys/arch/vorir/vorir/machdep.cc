// Start-up state common to both boards.
#include "kern/systm.h"
#include "vorir/machdep.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

char cpu_model[128];
struct mem_cluster mem_clusters[VM_PHYSSEG_MAX];
int mem_cluster_cnt;
int physmem;		/* pages of physical memory */
int maxmem;
uint8_t vorir_ethaddr[6];
int comcnrate = 9600;

/* Jump (not call) to the firmware's reset entry. */
void
vorir_return_to_monitor(void)
{
	typedef void (*monitor_t)(void) __attribute__((noreturn));
	reinterpret_cast<monitor_t>(0xbfc00000ul)();
}

KERNEL_END
