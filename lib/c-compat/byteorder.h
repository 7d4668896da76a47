/* Little-endian fields of files read through memory, at any alignment. */
#ifndef _LIB_C_COMPAT_BYTEORDER_H_
#define _LIB_C_COMPAT_BYTEORDER_H_

#include <cstdint>

static inline uint16_t le16dec(const void *p)
{
	const uint8_t *b = (const uint8_t *)p;
	return (uint16_t)(b[0] | b[1] << 8);
}

static inline uint32_t le32dec(const void *p)
{
	const uint8_t *b = (const uint8_t *)p;
	return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

#endif
