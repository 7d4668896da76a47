// The board's interrupt set-up, run once by autoconfiguration before interrupts are on.
#include "machine/intr.h"
#include "vorir/p5064var.h"

KERNEL_BEGIN

void
intr_init(void)
{
	vorir_p5064_intr_init(&p5064_configuration);
	softintr_init();
}

KERNEL_END
