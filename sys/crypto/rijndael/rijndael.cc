/* The two-schedule AES context: both schedules built once per key. */
#include "crypto/rijndael/rijndael.h"

// Encryption and decryption take the round count from one shared Nr, so rijndael_set_key must fill
// the context first.
KERNEL_BEGIN

static_assert(sizeof(rijndael_dual_keys) == 488);

void
rijndael_set_key(rijndael_dual_keys *ctx, const uint8_t *key, int bits)
{
	// An unsupported bits value leaves Nr at 0 and both schedules unwritten.
	ctx->Nr = rijndaelKeySetupEnc(ctx->ek, key, bits);
	rijndaelKeySetupDec(ctx->dk, key, bits);
}

void
rijndael_encrypt(const rijndael_dual_keys *ctx, const uint8_t in[16], uint8_t out[16])
{
	rijndaelEncrypt(ctx->ek, ctx->Nr, in, out);
}

void
rijndael_decrypt(const rijndael_dual_keys *ctx, const uint8_t in[16], uint8_t out[16])
{
	rijndaelDecrypt(ctx->dk, ctx->Nr, in, out);
}

KERNEL_END
