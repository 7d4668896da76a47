// The file-cache mapping windows: their tunables, read by the start-up's sizing of
// the kernel page table.
#include "kern/systm.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

int ubc_nwins = 1024;		/* windows */
int ubc_winshift = 13;		/* 8 KB each */

KERNEL_END
