// The 53c8xx interrupt routine is not in this kernel yet: the PCI front end is not in the
// configuration, so nothing reaches this; if something does, it says what is missing.
#include "kern/systm.h"
#include "dev/ic/siopvar.h"

KERNEL_BEGIN

__weak int
siop_intr(void *)
{
	panic("siop_intr: no 53c8xx interrupt routine in this kernel");
}

KERNEL_END
