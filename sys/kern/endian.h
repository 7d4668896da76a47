/* Little- and big-endian loads and stores of unaligned bytes, whatever the CPU's byte order. */
#ifndef _KERN_ENDIAN_H_
#define _KERN_ENDIAN_H_

#include "kern/types.h"

/* Values are assembled and split with shifts on single bytes, so buf may have any alignment but
   must span the full width of the value. */
KERNEL_BEGIN

constexpr uint16_t
le16dec(const void *buf)
{
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	/* The bytes promote to int, where the result is at most 0xffff; bytes 34 12 give 0x1234. */
	return (uint16_t)(p[0] | p[1] << 8);
}

constexpr uint32_t
le32dec(const void *buf)
{
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	/* Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit. */
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

constexpr uint64_t
le64dec(const void *buf)
{
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	/* The second word must be 64 bits wide before the shift, since shifting a 32-bit value by 32
	   is undefined. */
	return (uint64_t)le32dec(p) | (uint64_t)le32dec(p + 4) << 32;
}

inline void
le16enc(void *buf, uint16_t v)
{
	uint8_t *p = static_cast<uint8_t *>(buf);
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

inline void
le32enc(void *buf, uint32_t v)
{
	uint8_t *p = static_cast<uint8_t *>(buf);
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

constexpr uint16_t
be16dec(const void *buf)
{
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	return (uint16_t)(p[0] << 8 | p[1]);
}

constexpr uint32_t
be32dec(const void *buf)
{
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void
be16enc(void *buf, uint16_t v)
{
	uint8_t *p = static_cast<uint8_t *>(buf);
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

inline void
be32enc(void *buf, uint32_t v)
{
	uint8_t *p = static_cast<uint8_t *>(buf);
	/* 0x12345678 is stored as 12 34 56 78, which be32dec turns back into the same value. */
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

KERNEL_END

#endif
