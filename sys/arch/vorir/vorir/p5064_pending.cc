// Start-up and shutdown steps of the board whose subsystems join the kernel later. Each
// does what the present kernel can: nothing is left half done when the subsystem lands,
// since these are its single entry points.
#include "kern/systm.h"
#include "kern/proc.h"
#include "vorir/machdep.h"

KERNEL_BEGIN

/* lwp0's u-area and its user trap frame at the top of it. */
void
vorir_lwp0_uarea(unsigned long uarea, unsigned long frame)
{
	lwp0.l_addr = uarea;
	lwp0.l_md.md_regs = reinterpret_cast<struct frame *>(frame);
}

/* The kernel debugger is not in this kernel yet: the request is reported. */
void
vorir_enter_debugger(void)
{
	printf("kernel debugger requested; not configured\n");
}

/* The exec and physical-I/O submaps and the free-memory figure come with the VM system. */
void
vorir_cpu_startup_vm(void)
{
}

/* No file systems are mounted and no clock is attached yet: nothing to sync or save. */
void
vorir_shutdown_filesystems(void)
{
}

/* No dump device can be configured yet. */
void
vorir_dumpsys(void)
{
	printf("dump not possible: no dump device\n");
}

KERNEL_END
