/* The S-boxes of CAST-128, S1 at index 0. */
#ifndef _CRYPTO_CAST128_CAST128_SBOX_H_
#define _CRYPTO_CAST128_CAST128_SBOX_H_

#include "kern/types.h"

KERNEL_BEGIN

extern const uint32_t cast128_sbox[8][256];

KERNEL_END

#endif
