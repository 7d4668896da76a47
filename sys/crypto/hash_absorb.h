/*
 * The input side of the streaming digests here: complete a buffered block, compress
 * whole blocks straight from the caller's data, keep the tail. The bit count is the
 * digest's own (64 or 128 bits) and grows through add_bytes.
 */
#ifndef _CRYPTO_HASH_ABSORB_H_
#define _CRYPTO_HASH_ABSORB_H_

#include "kern/systm.h"

KERNEL_BEGIN

template <size_t Block, class AddBytes, class Compress>
inline void
hash_absorb(uint8_t *buffer, size_t used, const uint8_t *data, size_t len, AddBytes add_bytes,
    Compress compress)
{
	if (used != 0) {
		size_t need = Block - used;
		if (len < need) {
			memcpy(buffer + used, data, len);
			add_bytes(len);
			return;
		}
		memcpy(buffer + used, data, need);
		add_bytes(need);
		compress(buffer);
		data += need;
		len -= need;
	}
	for (; len >= Block; data += Block, len -= Block) {
		compress(data);
		add_bytes(Block);
	}
	if (len != 0) {
		memcpy(buffer, data, len);
		add_bytes(len);
	}
}

KERNEL_END

#endif
