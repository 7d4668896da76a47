// Conversions between the old 32-bit signal mask and the current set.
#include "compat/sys/signal.h"

KERNEL_BEGIN

void
native_sigset13_to_sigset(const sigset13_t *oss, sigset_t *ss)
{
	ss->__bits[0] = *oss;
	ss->__bits[1] = ss->__bits[2] = ss->__bits[3] = 0;
}

void
native_sigset_to_sigset13(const sigset_t *ss, sigset13_t *oss)
{
	*oss = ss->__bits[0];
}

KERNEL_END
