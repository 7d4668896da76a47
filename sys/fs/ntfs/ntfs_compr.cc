/*
 * Decompression of compressed attributes: a unit of 16 clusters is a chain of blocks,
 * each expanding to 4096 bytes. The compressed bytes come from disk, so every source
 * byte is bounded by what the unit read holds and every back-reference by the start of
 * the block being rebuilt.
 */
#include "fs/ntfs/ntfs.h"
#include "kern/errno.h"
#include "kern/systm.h"

KERNEL_BEGIN

int
ntfs_uncompblock(uint8_t *out, const uint8_t *in, size_t inlen, size_t *used)
{
	if (inlen < 2)
		return EIO;
	uint16_t hdr = ntfs_le16(in);
	size_t n = hdr & 0xfff;
	size_t blen = n + 3;	/* the whole block, header included */
	if (blen > inlen)
		return EIO;
	if (!(hdr & 0x8000)) {
		memcpy(out, in + 2, n + 1);
		memset(out + n + 1, 0, NTFS_COMPBLOCK_SIZE - (n + 1));
		*used = blen;
		return 0;
	}
	size_t pos = 2, p = 0;
	while (pos < blen && p < NTFS_COMPBLOCK_SIZE) {
		uint8_t tag = in[pos++];
		for (int bit = 0; bit < 8 && p < NTFS_COMPBLOCK_SIZE && pos < blen; bit++) {
			if (!(tag & (1 << bit))) {
				out[p++] = in[pos++];
				continue;
			}
			if (pos + 2 > blen)
				return EIO;
			uint16_t token = ntfs_le16(in + pos);
			pos += 2;
			/* The length field shrinks as the output grows, giving the offset room. */
			int lbits = 12;
			for (size_t i = p - 1; p > 0 && i >= 0x10; i >>= 1)
				lbits--;
			size_t length = (token & ((1u << lbits) - 1)) + 3;
			size_t disp = (size_t(token) >> lbits) + 1;
			if (disp > p)
				return EIO;
			for (size_t k = 0; k < length && p < NTFS_COMPBLOCK_SIZE; k++, p++)
				out[p] = out[p - disp];
		}
	}
	/* A block that stops short (the file's tail) leaves zeros, not older bytes. */
	if (p < NTFS_COMPBLOCK_SIZE)
		memset(out + p, 0, NTFS_COMPBLOCK_SIZE - p);
	*used = blen;
	return 0;
}

int
ntfs_uncompunit(uint8_t *out, size_t outlen, const uint8_t *in, size_t inlen)
{
	size_t at = 0;
	for (size_t i = 0; i * NTFS_COMPBLOCK_SIZE < outlen; i++) {
		/* A zero header (or no input left) ends the data: the rest of the unit is zeros. */
		if (inlen - at < 2 || ntfs_le16(in + at) == 0) {
			memset(out + i * NTFS_COMPBLOCK_SIZE, 0, outlen - i * NTFS_COMPBLOCK_SIZE);
			return 0;
		}
		size_t used;
		int error = ntfs_uncompblock(out + i * NTFS_COMPBLOCK_SIZE, in + at, inlen - at, &used);
		if (error)
			return error;
		at += used;
	}
	return 0;
}

KERNEL_END
