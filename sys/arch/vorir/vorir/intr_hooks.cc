// The board interrupt hooks; null until the board's interrupt set-up installs them.
#include "vorir/intr_hooks.h"

KERNEL_BEGIN

void *(*vorir_intr_establish)(int, int (*)(void *), void *);
void (*vorir_intr_disestablish)(void *);
void (*vorir_iointr)(uint32_t, uint32_t, uint32_t, uint32_t);

KERNEL_END
