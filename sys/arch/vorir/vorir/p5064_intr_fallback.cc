// Until the board interrupt controller is in the kernel: nothing can be established on
// a board source. The wiring of the ISA lines is the board's and does not change.
#include "kern/systm.h"
#include "vorir/p5064var.h"

KERNEL_BEGIN

namespace {
void *no_board_intr(int irq, int (*)(void *), void *)
{
	panic("vorir_intr_establish: no board interrupt controller for source %d", irq);
}
}

__weak void *(*vorir_intr_establish)(int, int (*)(void *), void *) = no_board_intr;

__weak extern const int p5064_isa_to_irqmap[16] = {
	-1, 7, -1, 9, 8, -1, 10, 11, 12, -1, -1, -1, 7, -1, 14, 15,
};

KERNEL_END
