/* An exception before any handler is installed: the monitor's stubs report it. */
#include "rt/rt.h"

int main(int argc, char **argv, char **envp)
{
	MTC0(12, 0);			/* BEV clear: the RAM vectors, still the stubs */
	__asm__ volatile("syscall");
	return 0;
}
