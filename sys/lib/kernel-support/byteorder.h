/*
 * Loads and stores of multi-byte values at any alignment in a fixed byte order, for
 * the digests and ciphers whose standards fix the order of the bytes in a word, and for
 * the records of devices, disks and the wire that do the same.
 */
#ifndef _LIB_KERNEL_SUPPORT_BYTEORDER_H_
#define _LIB_KERNEL_SUPPORT_BYTEORDER_H_

#include "kern/types.h"

KERNEL_BEGIN

constexpr uint16_t
load_be16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

constexpr uint16_t
load_le16(const uint8_t *p)
{
	return (uint16_t)(p[1] << 8 | p[0]);
}

constexpr uint32_t
load_be32(const uint8_t *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

constexpr uint32_t
load_le32(const uint8_t *p)
{
	return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

constexpr uint64_t
load_be64(const uint8_t *p)
{
	return ((uint64_t)load_be32(p) << 32) | load_be32(p + 4);
}

constexpr uint64_t
load_le64(const uint8_t *p)
{
	return ((uint64_t)load_le32(p + 4) << 32) | load_le32(p);
}

constexpr void
store_be16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

constexpr void
store_le16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

constexpr void
store_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

constexpr void
store_le32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

constexpr void
store_be64(uint8_t *p, uint64_t v)
{
	store_be32(p, (uint32_t)(v >> 32));
	store_be32(p + 4, (uint32_t)v);
}

constexpr void
store_le64(uint8_t *p, uint64_t v)
{
	store_le32(p, (uint32_t)v);
	store_le32(p + 4, (uint32_t)(v >> 32));
}

KERNEL_END

#endif
