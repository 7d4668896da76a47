/*
 * The board's interrupt hooks, installed by its interrupt controller set-up: drivers
 * establish handlers on board interrupt numbers, and cpu_intr hands the hardware lines
 * to the dispatcher.
 */
#ifndef _VORIR_INTR_HOOKS_H_
#define _VORIR_INTR_HOOKS_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

extern void *(*vorir_intr_establish)(int irq, int (*func)(void *), void *arg);
extern void (*vorir_intr_disestablish)(void *cookie);
extern void (*vorir_iointr)(uint32_t status, uint32_t cause, uint32_t pc, uint32_t ipending);

KERNEL_END

#endif
