/*
 * The input side shared by the 64-byte-block digests (MD5, SHA-1): count the bits,
 * complete a buffered block, transform whole blocks in place, keep the tail.
 */
#ifndef _LIB_KERNEL_SUPPORT_BLOCK_HASH_H_
#define _LIB_KERNEL_SUPPORT_BLOCK_HASH_H_

#include "kern/systm.h"

KERNEL_BEGIN

constexpr u_int BLOCK_HASH_LENGTH = 64;

/* Bytes of the current block already buffered. */
inline u_int block_hash_used(const uint32_t count[2])
{
	return (count[0] >> 3) & (BLOCK_HASH_LENGTH - 1);
}

template <class Transform>
inline void block_hash_update(uint32_t count[2], uint8_t buffer[BLOCK_HASH_LENGTH],
    const u_char *data, u_int len, Transform transform)
{
	u_int used = block_hash_used(count);
	uint32_t bits = len << 3;

	/* The bits of len << 3 that leave the low word go to the high word, carry or not. */
	count[0] += bits;
	if (count[0] < bits)
		count[1]++;
	count[1] += len >> 29;

	u_int i = 0;
	if (used + len >= BLOCK_HASH_LENGTH) {
		i = BLOCK_HASH_LENGTH - used;
		memcpy(buffer + used, data, i);
		transform(buffer);
		for (; i + BLOCK_HASH_LENGTH <= len; i += BLOCK_HASH_LENGTH)
			transform(data + i);
		used = 0;
	}
	memcpy(buffer + used, data + i, len - i);
}

KERNEL_END

#endif
