// The shutdown steps of cpu_reboot on a warm system: the test image ends with a reboot
// that syncs, saves the time and dumps. The dump, the last of the steps, prints the
// order in which they ran, and the image's runner checks that line.
#include "ktest.h"
#include "kern/mount.h"
#include "kern/time.h"
#include "machine/cpu.h"

namespace {
char steps[8];
int nsteps;
void record(char c)
{
	if (nsteps < (int)sizeof(steps) - 1)
		steps[nsteps++] = c;
}
} // namespace

/* The real entry points of the subsystems, as cpu_reboot reaches them. */
KERNEL_BEGIN
void vfs_shutdown(void) { record('v'); }
void resettodr(void) { record('r'); }
void
dumpsys(void)
{
	record('d');
	printf("shutdown steps: %s\n", steps);
}
KERNEL_END
