// P-4032 board start-up. The P-4032's own board layer (its local-bus console, interrupt
// controller and memory map) is a board support of its own; until it joins, the image
// starts, runs the machine-independent start-up without a console and returns to the
// monitor.
#include "kern/systm.h"
#include "kern/hooks.h"
#include "kern/reboot.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "vorir/machdep.h"

KERNEL_BEGIN

extern char edata[], end[];
extern const char version[];

void
mach_init(int argc, char **argv, char **envp)
{
	(void)splhigh();
	memset(edata, 0, (size_t)(end - edata));
	uvm_setpagesize();
	strlcpy(cpu_model, "Algorithmics P-4032", sizeof(cpu_model));
	/* lwp0 runs on the boot stack until the board layer sets up its u-area. */
}

void
consinit(void)
{
}

void
cpu_startup(void)
{
	printf("%s", version);
	printf("%s\n", cpu_model);
}

void
cpu_reboot(int howto, char *bootstr)
{
	doshutdownhooks();
	printf("Returning to the monitor...\n\n");
	vorir_return_to_monitor();
}

KERNEL_END
