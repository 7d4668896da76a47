/*
 * The Internet checksum over mbuf chains, tuned for this CPU. Sums and results are in
 * the CPU's byte order: a result stored as a 16-bit word gives the bytes of the wire.
 */
#ifndef _MIPS_IN_CKSUM_H_
#define _MIPS_IN_CKSUM_H_

#include "kern/types.h"

KERNEL_BEGIN

struct mbuf;

uint32_t in_cksum_partial(const void *buf, int len, uint32_t partial, int odd);
int in_cksum(struct mbuf *m, int len);
int in4_cksum(struct mbuf *m, uint8_t nxt, int off, int len);

KERNEL_END

#endif
