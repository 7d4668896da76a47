// The statically allocated first process and LWP, and the boot flags: kept apart from
// main so that a test image can supply a main of its own.
#include "kern/systm.h"
#include "kern/proc.h"

KERNEL_BEGIN

KERNEL_ASMLINKAGE [[noreturn]] void main_returned(void);

struct lwp lwp0;
struct proc proc0;
int boothowto;

/* Reached from the entry code if main ever comes back. */
void
main_returned(void)
{
	panic("main() returned");
}

KERNEL_END
