/* UTF-8 for characters up to 0xffff. */
#include "fs/unicode/unicode.h"
#include "kern/systm.h"

// Converts single characters between UTF-8 and 16-bit values; the decoder always consumes at least
// one byte, so a loop over any input ends, and the encoder writes a whole sequence or nothing.
KERNEL_BEGIN

uint16_t utf8_decode_char(const char **cursor, size_t *remaining)
{
	KASSERT(*remaining > 0);
	const unsigned char *s = reinterpret_cast<const unsigned char *>(*cursor);
	unsigned b0 = s[0];
	size_t len;
	// The top four bits give the length; stray continuation bytes and four-byte leads get 0,
	// meaning invalid.
	switch (b0 >> 4) {
	case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
		len = 1;
		break;
	case 12: case 13:
		len = 2;
		break;
	case 14:
		len = 3;
		break;
	default:
		len = 0;
		break;
	}
	bool ok = len != 0 && len <= *remaining;
	for (size_t i = 1; ok && i < len; i++)
		if ((s[i] & 0xc0) != 0x80)
			ok = false;
	uint16_t c;
	// Only the first byte is consumed: 0xe9 followed by "a" gives 0x00e9, and "a" is decoded next.
	if (!ok) {
		len = 1;
		c = static_cast<uint16_t>(b0);
	} else if (len == 1) {
		c = static_cast<uint16_t>(b0);
	} else if (len == 2) {
		c = static_cast<uint16_t>((b0 & 0x1f) << 6 | (s[1] & 0x3f));
	} else {
		c = static_cast<uint16_t>((b0 & 0x0f) << 12 | (s[1] & 0x3f) << 6 | (s[2] & 0x3f));
	}
	*cursor += len;
	*remaining -= len;
	return c;
}

size_t utf8_encode_char(char *out, size_t room, uint16_t c)
{
	unsigned char *o = reinterpret_cast<unsigned char *>(out);
	if (c < 0x80) {
		if (room < 1)
			return 0;
		o[0] = static_cast<unsigned char>(c);
		return 1;
	}
	if (c < 0x800) {
		if (room < 2)
			return 0;
		o[0] = static_cast<unsigned char>(0xc0 | c >> 6);
		o[1] = static_cast<unsigned char>(0x80 | (c & 0x3f));
		return 2;
	}
	if (room < 3)
		return 0;
	// For example, 0x20ac becomes 0xe2 0x82 0xac.
	o[0] = static_cast<unsigned char>(0xe0 | c >> 12);
	o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
	o[2] = static_cast<unsigned char>(0x80 | (c & 0x3f));
	return 3;
}

KERNEL_END
