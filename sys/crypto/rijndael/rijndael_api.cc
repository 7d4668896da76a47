/*
 * The block-and-mode interface of AES: key and cipher records, ECB, CBC and 1-bit CFB,
 * and the padded forms of ECB and CBC (each pad byte holds the pad length, 1 to 16).
 */
#include "kern/systm.h"
#include "crypto/rijndael/rijndael.h"

// A caller fills a key record with rijndael_makeKey and a cipher record with rijndael_cipherInit,
// then hands both to the block or padded calls. Those calls only read the key record, but the
// cipher record's IV is state: rijndael_blockDecrypt in CBC and 1-bit CFB in either direction
// advance it, while CBC encryption starts from it and leaves it alone. Errors come back as
// negative codes, and null or empty input gives 0.
KERNEL_BEGIN

namespace {

constexpr int BLOCK = 16;

inline void
xor_block(uint8_t *dst, const uint8_t *a, const uint8_t *b)
{
	for (int i = 0; i < BLOCK; i++)
		dst[i] = a[i] ^ b[i];
}

/* The IV one bit to the left, with bit entering at the bottom. */
inline void
shift_in_bit(uint8_t iv[BLOCK], uint8_t bit)
{
	// Going upwards, each byte takes the top bit of its right neighbour before that neighbour is
	// itself shifted: 0x01, 0x80 at the front makes the first byte 0x03.
	for (int i = 0; i < BLOCK - 1; i++)
		iv[i] = (uint8_t)((iv[i] << 1) | (iv[i + 1] >> 7));
	iv[BLOCK - 1] = (uint8_t)((iv[BLOCK - 1] << 1) | bit);
}

/*
 * 1-bit CFB over one block, most significant bit of byte 0 first; out already holds the
 * input. The bit fed back is the ciphertext bit: the output when encrypting, the input
 * when decrypting.
 */
void
cfb1_block(const rijndael_key_record *key, uint8_t iv[BLOCK], uint8_t *out, int decrypting)
{
	uint8_t ks[BLOCK];
	for (int k = 0; k < 8 * BLOCK; k++) {
		// Bit k = 10, for example, is in byte 1 at shift 5.
		int byte = k >> 3, shift = 7 - (k & 7);
		// Both directions run the forward cipher, hence ek and not rk, and each single bit costs
		// one whole block encryption.
		rijndaelEncrypt(key->ek, key->Nr, iv, ks);
		// The input bit has to be read before the XOR below overwrites it in place.
		uint8_t in_bit = (out[byte] >> shift) & 1;
		out[byte] ^= (uint8_t)((ks[0] >> 7) << shift);
		uint8_t out_bit = (out[byte] >> shift) & 1;
		shift_in_bit(iv, decrypting ? in_bit : out_bit);
	}
}

} // namespace

int
rijndael_makeKey(rijndael_key_record *key, uint8_t direction, int keyLen,
    const uint8_t *keyMaterial)
{
	if (key == nullptr)
		return RIJNDAEL_BAD_KEY_INSTANCE;
	if (direction != RIJNDAEL_DIR_ENCRYPT && direction != RIJNDAEL_DIR_DECRYPT)
		return RIJNDAEL_BAD_KEY_DIR;
	key->direction = direction;
	if (keyLen != 128 && keyLen != 192 && keyLen != 256)
		return RIJNDAEL_BAD_KEY_MAT;
	key->keyLen = keyLen;
	// With a null keyMaterial the schedules are built from the bytes already in the record.
	if (keyMaterial != nullptr)
		memcpy(key->keyMaterial, keyMaterial, (size_t)keyLen / 8);

	if (direction == RIJNDAEL_DIR_ENCRYPT)
		key->Nr = rijndaelKeySetupEnc(key->rk, key->keyMaterial, keyLen);
	else
		key->Nr = rijndaelKeySetupDec(key->rk, key->keyMaterial, keyLen);
	// Filled for a decryption key too, since 1-bit CFB needs the encryption schedule in both
	// directions.
	rijndaelKeySetupEnc(key->ek, key->keyMaterial, keyLen);
	return RIJNDAEL_TRUE;
}

int
rijndael_cipherInit(rijndael_cipher_record *cipher, uint8_t mode, const uint8_t *IV)
{
	if (cipher == nullptr)
		return RIJNDAEL_BAD_CIPHER_STATE;
	if (mode != RIJNDAEL_MODE_ECB && mode != RIJNDAEL_MODE_CBC && mode != RIJNDAEL_MODE_CFB1)
		return RIJNDAEL_BAD_CIPHER_MODE;
	cipher->mode = mode;
	// A null IV selects an all-zero one, so no bytes of an earlier IV stay in the record.
	if (IV != nullptr)
		memcpy(cipher->IV, IV, RIJNDAEL_MAX_IV_SIZE);
	else
		memset(cipher->IV, 0, RIJNDAEL_MAX_IV_SIZE);
	return RIJNDAEL_TRUE;
}

int
rijndael_blockEncrypt(rijndael_cipher_record *cipher, const rijndael_key_record *key,
    const uint8_t *input, int inputLen, uint8_t *outBuffer)
{
	if (cipher == nullptr || key == nullptr || key->direction == RIJNDAEL_DIR_DECRYPT)
		return RIJNDAEL_BAD_CIPHER_STATE;
	if (input == nullptr || inputLen <= 0)
		return 0;
	// Bits beyond the last whole block are ignored: 300 bits make 2 blocks and a result of 256.
	int blocks = inputLen / 128;

	switch (cipher->mode) {
	case RIJNDAEL_MODE_ECB:
		for (int i = 0; i < blocks; i++)
			rijndaelEncrypt(key->rk, key->Nr, input + BLOCK * i, outBuffer + BLOCK * i);
		break;
	case RIJNDAEL_MODE_CBC: {
		/* The record's IV stays as it is; the chain runs in a copy. */
		uint8_t chain[BLOCK], b[BLOCK];
		memcpy(chain, cipher->IV, BLOCK);
		for (int i = 0; i < blocks; i++) {
			xor_block(b, input + BLOCK * i, chain);
			rijndaelEncrypt(key->rk, key->Nr, b, outBuffer + BLOCK * i);
			memcpy(chain, outBuffer + BLOCK * i, BLOCK);
		}
		break;
	}
	case RIJNDAEL_MODE_CFB1:
		for (int i = 0; i < blocks; i++) {
			// cfb1_block works in place, so the input is moved to the output first; memmove allows
			// the two to coincide.
			memmove(outBuffer + BLOCK * i, input + BLOCK * i, BLOCK);
			cfb1_block(key, cipher->IV, outBuffer + BLOCK * i, 0);
		}
		break;
	default:
		return RIJNDAEL_BAD_CIPHER_STATE;
	}
	return 128 * blocks;
}

int
rijndael_padEncrypt(rijndael_cipher_record *cipher, const rijndael_key_record *key,
    const uint8_t *input, int inputOctets, uint8_t *outBuffer)
{
	if (cipher == nullptr || key == nullptr || key->direction == RIJNDAEL_DIR_DECRYPT)
		return RIJNDAEL_BAD_CIPHER_STATE;
	if (input == nullptr || inputOctets <= 0)
		return 0;
	if (cipher->mode != RIJNDAEL_MODE_ECB && cipher->mode != RIJNDAEL_MODE_CBC)
		return RIJNDAEL_BAD_CIPHER_STATE;
	// The pad is never empty: 20 bytes give n = 1, r = 4, pad = 12, and 16 bytes give n = 1, r =
	// 0, pad = 16. Both write 32 bytes, so outBuffer needs room for up to 16 more than the input.
	int n = inputOctets / BLOCK, r = inputOctets % BLOCK, pad = BLOCK - r;

	// In ECB the chain stays zero, which makes the XORs below do nothing and lets both modes share
	// one path.
	uint8_t chain[BLOCK] = {}, b[BLOCK];
	int cbc = cipher->mode == RIJNDAEL_MODE_CBC;
	if (cbc)
		memcpy(chain, cipher->IV, BLOCK);
	for (int i = 0; i < n; i++) {
		xor_block(b, input + BLOCK * i, chain);
		rijndaelEncrypt(key->rk, key->Nr, b, outBuffer + BLOCK * i);
		if (cbc)
			memcpy(chain, outBuffer + BLOCK * i, BLOCK);
	}
	memcpy(b, input + BLOCK * n, (size_t)r);
	memset(b + r, pad, (size_t)pad);
	xor_block(b, b, chain);
	rijndaelEncrypt(key->rk, key->Nr, b, outBuffer + BLOCK * n);
	return BLOCK * (n + 1);
}

int
rijndael_blockDecrypt(rijndael_cipher_record *cipher, const rijndael_key_record *key,
    const uint8_t *input, int inputLen, uint8_t *outBuffer)
{
	// A key made for encryption is accepted in 1-bit CFB only, where ek serves instead of rk.
	if (cipher == nullptr || key == nullptr ||
	    (cipher->mode != RIJNDAEL_MODE_CFB1 && key->direction == RIJNDAEL_DIR_ENCRYPT))
		return RIJNDAEL_BAD_CIPHER_STATE;
	if (input == nullptr || inputLen <= 0)
		return 0;
	int blocks = inputLen / 128;

	switch (cipher->mode) {
	case RIJNDAEL_MODE_ECB:
		for (int i = 0; i < blocks; i++)
			rijndaelDecrypt(key->rk, key->Nr, input + BLOCK * i, outBuffer + BLOCK * i);
		break;
	case RIJNDAEL_MODE_CBC:
		for (int i = 0; i < blocks; i++) {
			uint8_t c[BLOCK], b[BLOCK];
			// The ciphertext is copied first because it becomes the next chain value, and writing
			// the output may overwrite it when the buffers coincide.
			memcpy(c, input + BLOCK * i, BLOCK);
			rijndaelDecrypt(key->rk, key->Nr, c, b);
			xor_block(outBuffer + BLOCK * i, b, cipher->IV);
			memcpy(cipher->IV, c, BLOCK);
		}
		break;
	case RIJNDAEL_MODE_CFB1:
		for (int i = 0; i < blocks; i++) {
			memmove(outBuffer + BLOCK * i, input + BLOCK * i, BLOCK);
			cfb1_block(key, cipher->IV, outBuffer + BLOCK * i, 1);
		}
		break;
	default:
		return RIJNDAEL_BAD_CIPHER_STATE;
	}
	return 128 * blocks;
}

int
rijndael_padDecrypt(rijndael_cipher_record *cipher, const rijndael_key_record *key,
    const uint8_t *input, int inputOctets, uint8_t *outBuffer)
{
	if (cipher == nullptr || key == nullptr || key->direction == RIJNDAEL_DIR_ENCRYPT)
		return RIJNDAEL_BAD_CIPHER_STATE;
	if (input == nullptr || inputOctets <= 0)
		return 0;
	if (inputOctets % BLOCK != 0)
		return RIJNDAEL_BAD_DATA;
	if (cipher->mode != RIJNDAEL_MODE_ECB && cipher->mode != RIJNDAEL_MODE_CBC)
		return RIJNDAEL_BAD_CIPHER_STATE;
	int n = inputOctets / BLOCK;
	int cbc = cipher->mode == RIJNDAEL_MODE_CBC;

	uint8_t c[BLOCK], b[BLOCK];
	// The last block is held back, as its padding must be checked before its data is released; the
	// blocks before it are already in outBuffer if that check fails.
	for (int i = 0; i < n - 1; i++) {
		memcpy(c, input + BLOCK * i, BLOCK);
		rijndaelDecrypt(key->rk, key->Nr, c, b);
		if (cbc) {
			xor_block(outBuffer + BLOCK * i, b, cipher->IV);
			memcpy(cipher->IV, c, BLOCK);
		} else {
			memcpy(outBuffer + BLOCK * i, b, BLOCK);
		}
	}
	// Decrypted into b so that pad bytes never reach outBuffer.
	rijndaelDecrypt(key->rk, key->Nr, input + BLOCK * (n - 1), b);
	if (cbc)
		xor_block(b, b, cipher->IV);

	/* Every pad byte is looked at, whatever the first wrong one. */
	uint8_t pad = b[BLOCK - 1];
	int bad = pad == 0 || pad > BLOCK;
	// With pad = 3 the bytes at 13, 14 and 15 must each be 3. The & evaluates both comparisons for
	// every byte, where && could skip the second.
	for (int i = 0; i < BLOCK; i++)
		bad |= (i >= BLOCK - pad) & (b[i] != pad);
	if (bad)
		return RIJNDAEL_BAD_DATA;
	memcpy(outBuffer + BLOCK * (n - 1), b, (size_t)(BLOCK - pad));
	// Two blocks ending in a pad of 12 return 32 - 12 = 20 bytes.
	return BLOCK * n - pad;
}

KERNEL_END
