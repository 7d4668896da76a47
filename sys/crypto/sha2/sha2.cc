/*
 * SHA-256, SHA-384 and SHA-512 (FIPS 180-2). The message schedule lives in the
 * context's buffer as a window of 16 words, so a compression needs no stack array.
 */
#include <bit>

#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "lib/kernel-support/wipe.h"
#include "crypto/hash_absorb.h"
#include "crypto/sha2/sha2.h"

// Computes SHA-256, SHA-384 and SHA-512 over streams with one compression template, which two
// structs of word operations turn into a 32-bit and a 64-bit form. The Update functions hand data
// to hash_absorb along with one callback that counts and one that compresses; finishing pads
// inside the buffer, compresses, writes big-endian words and wipes the context. SHA-384 runs on
// the SHA-512 context and code, with its own initial values and a digest of six words. Because
// buffer and schedule window share memory, the padding code has to refill the buffer after an
// extra compression.
KERNEL_BEGIN

namespace {

/* The file the assertions name. */
constexpr const char sha2_source[] = "sys/crypto/sha2/sha2";

/*
 * Round constants: the first 32 (SHA-256) or 64 (SHA-512) bits of the fractional parts
 * of the cube roots of the first 64 or 80 primes; initial values from the square roots
 * of the first 8 primes (SHA-384: of the ninth to sixteenth).
 */
constexpr sha2_word32 K256[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5,
	0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
	0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
	0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
	0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
	0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3,
	0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5,
	0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
	0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr sha2_word32 H256[8] = {
	0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
	0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr sha2_word64 K512[80] = {
	0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL,
	0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
	0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL,
	0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
	0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
	0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
	0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL,
	0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
	0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL,
	0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
	0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL,
	0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
	0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL,
	0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
	0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
	0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
	0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL,
	0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
	0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL,
	0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
	0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL,
	0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
	0xd192e819d6ef5218ULL, 0xd69906245565a910ULL,
	0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
	0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
	0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
	0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL,
	0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
	0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL,
	0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
	0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL,
	0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
	0xca273eceea26619cULL, 0xd186b8c721c0c207ULL,
	0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
	0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
	0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
	0x28db77f523047d84ULL, 0x32caab7b40c72493ULL,
	0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
	0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL,
	0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

constexpr sha2_word64 H384[8] = {
	0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL,
	0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
	0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
	0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};

constexpr sha2_word64 H512[8] = {
	0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL,
	0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
	0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
	0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

/* What distinguishes SHA-256 from SHA-512 in the compression. */
struct Sha256Words {
	using W = sha2_word32;
	// The compression loop runs to this bound and indexes k with it, so it has to agree with the
	// length of K256.
	static constexpr int rounds = 64;
	static constexpr const W *k = K256;
	static W load(const uint8_t *p) { return load_be32(p); }
	static W big0(W a) { return std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22); }
	static W big1(W e) { return std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25); }
	// The last term is a shift and not a rotation, so low bits drop out here, unlike in big0 and
	// big1.
	static W small0(W w) { return std::rotr(w, 7) ^ std::rotr(w, 18) ^ (w >> 3); }
	static W small1(W w) { return std::rotr(w, 17) ^ std::rotr(w, 19) ^ (w >> 10); }
};

struct Sha512Words {
	using W = sha2_word64;
	// Has to agree with the length of K512, as above.
	static constexpr int rounds = 80;
	static constexpr const W *k = K512;
	static W load(const uint8_t *p) { return load_be64(p); }
	static W big0(W a) { return std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39); }
	static W big1(W e) { return std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41); }
	static W small0(W w) { return std::rotr(w, 1) ^ std::rotr(w, 8) ^ (w >> 7); }
	static W small1(W w) { return std::rotr(w, 19) ^ std::rotr(w, 61) ^ (w >> 6); }
};

/*
 * One block into the state, the message schedule running in the 16-word window. Each
 * word of the block is read before its place in the window is written, so the block
 * may be the buffer that holds the window.
 */
template <class T>
void
sha2_compress(typename T::W state[8], typename T::W w[16], const uint8_t *block)
{
	using W = typename T::W;
	// The rounds work on a copy, because the old state is added to the result at the end.
	W v[8];
	for (int i = 0; i < 8; i++)
		v[i] = state[i];

	for (int j = 0; j < T::rounds; j++) {
		W x;
		// After the first 16 words the schedule feeds on itself. Modulo 16, j + 1 is word j - 15,
		// j + 9 is j - 7 and j + 14 is j - 2, while w[j & 15] still holds word j - 16. Round 16
		// reads places 0, 1, 9 and 14, and its result then replaces place 0, which no later round
		// needs in its old form.
		if (j < 16)
			x = T::load(block + sizeof(W) * j);
		else
			x = w[j & 15] + T::small0(w[(j + 1) & 15]) + w[(j + 9) & 15] +
			    T::small1(w[(j + 14) & 15]);
		w[j & 15] = x;
		// Both sums are taken before the words move, as v[7] is lost in the shift below.
		W t1 = v[7] + T::big1(v[4]) + ((v[4] & v[5]) ^ (~v[4] & v[6])) + T::k[j] + x;
		W t2 = T::big0(v[0]) + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
		for (int i = 7; i > 0; i--)
			v[i] = v[i - 1];
		// After the shift v[4] holds the former v[3], so t1 is added to that word. v[0] is still a
		// duplicate of v[1] until the next line replaces it.
		v[4] += t1;
		v[0] = t1 + t2;
	}
	for (int i = 0; i < 8; i++)
		state[i] += v[i];
}

void
sha256_compress(SHA256_CTX *ctx, const uint8_t *block)
{
	sha2_compress<Sha256Words>(ctx->state, ctx->window, block);
}

void
sha512_compress(SHA512_CTX *ctx, const uint8_t *block)
{
	sha2_compress<Sha512Words>(ctx->state, ctx->window, block);
}

void
sha512_init(SHA512_CTX *ctx, const sha2_word64 iv[8])
{
	if (ctx == nullptr)
		return;
	// iv is a plain pointer here, so the size has to come from the state array: 64 bytes, all
	// eight words, for SHA-384 too.
	memcpy(ctx->state, iv, sizeof(ctx->state));
	ctx->bitcount[0] = ctx->bitcount[1] = 0;
	memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

/* Final of SHA-512 and SHA-384: the first words of the state as the digest. */
void
sha512_finish(sha2_byte *digest, SHA512_CTX *ctx, int words)
{
	// Without a digest the padding and last compression are skipped, and only the wipe remains.
	if (digest != nullptr) {
		SHA512_Last(ctx);
		// Eight words give 64 bytes and six give 48; the two words SHA-384 leaves out are computed
		// all the same and go with the wipe.
		for (int i = 0; i < words; i++)
			store_be64(digest + 8 * i, ctx->state[i]);
	}
	explicit_wipe(ctx, sizeof(*ctx));
}

} // namespace

void
SHA256_Init(SHA256_CTX *context)
{
	if (context == nullptr)
		return;
	memcpy(context->state, H256, sizeof(context->state));
	context->bitcount = 0;
	memset(context->buffer, 0, sizeof(context->buffer));
}

void
SHA256_Transform(SHA256_CTX *context, const sha2_word32 *data)
{
	// The state advances but bitcount does not. The schedule is written over the buffer, so bytes
	// an earlier Update left waiting there are lost.
	sha256_compress(context, reinterpret_cast<const uint8_t *>(data));
}

void
SHA256_Update(SHA256_CTX *context, const sha2_byte *data, size_t len)
{
	// Tested before the pointers, so an empty update returns quietly even when they are null.
	if (len == 0)
		return;
	if (context == nullptr || data == nullptr)
		__assert("diagnostic ", sha2_source, __LINE__,
		    "context != (SHA256_CTX*)0 && data != (sha2_byte*)0");
	// Computed before hash_absorb can run the callback that raises bitcount. For 1000 bits, or 125
	// bytes, one block is done and 61 bytes are waiting.
	size_t used = (size_t)((context->bitcount >> 3) % SHA256_BLOCK_LENGTH);
	hash_absorb<SHA256_BLOCK_LENGTH>(context->buffer, used, data, len,
	    [context](size_t n) { context->bitcount += (sha2_word64)n << 3; },
	    [context](const uint8_t *b) { sha256_compress(context, b); });
}

void
SHA256_Final(sha2_byte digest[SHA256_DIGEST_LENGTH], SHA256_CTX *context)
{
	if (context == nullptr)
		__assert("diagnostic ", sha2_source, __LINE__, "context != (SHA256_CTX*)0");
	if (digest != nullptr) {
		size_t used = (size_t)((context->bitcount >> 3) % SHA256_BLOCK_LENGTH);
		// There is always room for this byte, as used is a remainder and at most 63.
		context->buffer[used++] = 0x80;
		// The last 8 bytes belong to the length. With 55 bytes waiting, used is now 56 and one
		// block is enough; with 56 it is 57, so this block is filled with zeros and compressed,
		// and the length goes into a second one.
		if (used > SHA256_BLOCK_LENGTH - 8) {
			memset(context->buffer + used, 0, SHA256_BLOCK_LENGTH - used);
			sha256_compress(context, context->buffer);
			used = 0;
		}
		// After an extra compression the buffer holds schedule words, which this clears from the
		// start.
		memset(context->buffer + used, 0, SHA256_BLOCK_LENGTH - 8 - used);
		// The count covers the message alone, because the padding is written straight to the
		// buffer and not through SHA256_Update.
		store_be64(context->buffer + SHA256_BLOCK_LENGTH - 8, context->bitcount);
		sha256_compress(context, context->buffer);
		for (int i = 0; i < 8; i++)
			store_be32(digest + 4 * i, context->state[i]);
	}
	explicit_wipe(context, sizeof(*context));
}

void
SHA512_Init(SHA512_CTX *context)
{
	sha512_init(context, H512);
}

void
SHA512_Transform(SHA512_CTX *context, const sha2_word64 *data)
{
	sha512_compress(context, reinterpret_cast<const uint8_t *>(data));
}

void
SHA512_Update(SHA512_CTX *context, const sha2_byte *data, size_t len)
{
	if (len == 0)
		return;
	if (context == nullptr || data == nullptr)
		__assert("diagnostic ", sha2_source, __LINE__,
		    "context != (SHA512_CTX*)0 && data != (sha2_byte*)0");
	// The low word is enough: a block is 1024 bits, which divides 2^64, so the high word cannot
	// change the remainder.
	size_t used = (size_t)((context->bitcount[0] >> 3) % SHA512_BLOCK_LENGTH);
	hash_absorb<SHA512_BLOCK_LENGTH>(context->buffer, used, data, len,
	    [context](size_t n) {
		    /* A 128-bit count: the low word carries into the high one. */
		    sha2_word64 bits = (sha2_word64)n << 3;
		    context->bitcount[0] += bits;
		    // An unsigned sum is smaller than what was added exactly when it wrapped.
		    if (context->bitcount[0] < bits)
			    context->bitcount[1]++;
		    // These are the top three bits of n, which the shift by 3 pushed out of the low word.
		    // For n = 2^61, bits is 0 and the high word gains 1.
		    context->bitcount[1] += (sha2_word64)n >> 61;
	    },
	    [context](const uint8_t *b) { sha512_compress(context, b); });
}

// Pads and compresses in place, leaving the final state in the context without writing a digest or
// wiping. It is meant to run once per message, since a second call would compress another padded
// block into the state. The context is not checked for null here.
void
SHA512_Last(SHA512_CTX *context)
{
	size_t used = (size_t)((context->bitcount[0] >> 3) % SHA512_BLOCK_LENGTH);
	context->buffer[used++] = 0x80;
	// Sixteen bytes are kept for the length, so 111 waiting bytes still fit in one block and 112
	// need a second.
	if (used > SHA512_BLOCK_LENGTH - 16) {
		memset(context->buffer + used, 0, SHA512_BLOCK_LENGTH - used);
		sha512_compress(context, context->buffer);
		used = 0;
	}
	memset(context->buffer + used, 0, SHA512_BLOCK_LENGTH - 16 - used);
	// The length is one 128-bit big-endian number, so the high word goes first although bitcount
	// keeps it second.
	store_be64(context->buffer + SHA512_BLOCK_LENGTH - 16, context->bitcount[1]);
	store_be64(context->buffer + SHA512_BLOCK_LENGTH - 8, context->bitcount[0]);
	sha512_compress(context, context->buffer);
}

void
SHA512_Final(sha2_byte digest[SHA512_DIGEST_LENGTH], SHA512_CTX *context)
{
	if (context == nullptr)
		__assert("diagnostic ", sha2_source, __LINE__, "context != (SHA512_CTX*)0");
	sha512_finish(digest, context, 8);
}

void
SHA384_Init(SHA384_CTX *context)
{
	sha512_init(context, H384);
}

void
SHA384_Update(SHA384_CTX *context, const sha2_byte *data, size_t len)
{
	// Nothing here depends on the variant: context type and block size are the same, and the
	// initial values have already set SHA-384 apart.
	SHA512_Update(context, data, len);
}

void
SHA384_Final(sha2_byte digest[SHA384_DIGEST_LENGTH], SHA384_CTX *context)
{
	if (context == nullptr)
		__assert("diagnostic ", sha2_source, __LINE__, "context != (SHA384_CTX*)0");
	sha512_finish(digest, context, 6);
}

KERNEL_END
