// The board's interrupt set-up, run once by autoconfiguration before interrupts are on.
#include "machine/intr.h"
#include "vorir/p4032var.h"

KERNEL_BEGIN

void
intr_init(void)
{
	vorir_p4032_intr_init(&p4032_configuration);
	softintr_init();
}

KERNEL_END
