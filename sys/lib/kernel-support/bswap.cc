/*
 * Byte-order reversal. The CPU runs little-endian, so these are also the conversions to
 * and from network order.
 */
#include "lib/kernel-support/libkern.h"

KERNEL_BEGIN

uint16_t
bswap16(uint16_t x)
{
	return (uint16_t)((x >> 8) | (x << 8));
}

uint32_t
bswap32(uint32_t x)
{
	return (x >> 24) | ((x >> 8) & 0xff00u) | ((x & 0xff00u) << 8) | (x << 24);
}

uint16_t htons(uint16_t x) { return bswap16(x); }
uint16_t ntohs(uint16_t x) { return bswap16(x); }
uint32_t htonl(uint32_t x) { return bswap32(x); }
uint32_t ntohl(uint32_t x) { return bswap32(x); }

KERNEL_END
