/* The old 32-bit signal mask and its conversions to and from the current 128-bit set. */
#ifndef _COMPAT_SYS_SIGNAL_H_
#define _COMPAT_SYS_SIGNAL_H_

#include <cstdint>

#include "kern/signal.h"

KERNEL_BEGIN

/* Bit n - 1 stands for signal n, signals 1 to 32. */
typedef uint32_t sigset13_t;

void native_sigset13_to_sigset(const sigset13_t *oss, sigset_t *ss);
/* Signals 33 and up are dropped. */
void native_sigset_to_sigset13(const sigset_t *ss, sigset13_t *oss);

KERNEL_END

#endif
