/* The alignment of control messages, for code that lays them out: 8 bytes. */
#include "lib/kernel-support/libkern.h"

KERNEL_BEGIN

int
__cmsg_alignbytes(void)
{
	return 7;
}

KERNEL_END
