/* The key record every Blowfish key schedule starts from. */
#ifndef _CRYPTO_BLOWFISH_BF_INIT_H_
#define _CRYPTO_BLOWFISH_BF_INIT_H_

#include "crypto/blowfish/blowfish.h"

KERNEL_BEGIN

extern const bf_key_state bf_init_state;

KERNEL_END

#endif
