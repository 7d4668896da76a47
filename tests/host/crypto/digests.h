// The four digests behind one interface, for the tables that run over all of them.
#ifndef _TESTS_HOST_CRYPTO_DIGESTS_H_
#define _TESTS_HOST_CRYPTO_DIGESTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "crypto_test_util.h"
#include "crypto/ripemd160/rmd160.h"
#include "crypto/sha2/sha2.h"

namespace vxtest {

// Puts four hash functions behind one function pointer, so that a test can loop over them or pick
// one by its place in the table. Each row instantiates run_digest with a context type and its
// init, update and final routines, and gets back lowercase hex.
struct Digest {
	const char *name;
	size_t block, length;
	// Hashes the message cut into the given pieces.
	std::string (*run)(const std::vector<uint8_t> &msg, const std::vector<size_t> &pieces);
};

template <class Ctx, void (*Init)(Ctx *), void (*Update)(Ctx *, const uint8_t *, size_t),
    void (*Final)(uint8_t *, Ctx *), size_t Len>
std::string run_digest(const std::vector<uint8_t> &msg, const std::vector<size_t> &pieces)
{
	Ctx ctx;
	Init(&ctx);
	size_t off = 0;
	for (size_t n : pieces) {
		Update(&ctx, msg.data() + off, n);
		off += n;
	}
	// Hashes what the pieces left over: 300 bytes with the piece 55 gives updates of 55 and 245.
	// The pieces must not add up to more than the message, or the subtraction wraps.
	Update(&ctx, msg.data() + off, msg.size() - off);
	uint8_t d[Len];
	Final(d, &ctx);
	return hex(d, Len);
}

// Narrows the length so that the routine fits the size_t signature the template expects.
inline void rmd_update(vx::rmd160_state *c, const uint8_t *p, size_t n) { vx::RMD160Update(c, p, (uint32_t)n); }

// Tests index this table by number, so keep the row order.
inline const Digest digests[] = {
	{ "rmd160", 64, 20, run_digest<vx::rmd160_state, vx::RMD160Init, rmd_update, vx::RMD160Final, 20> },
	{ "sha256", 64, 32, run_digest<vx::SHA256_CTX, vx::SHA256_Init, vx::SHA256_Update, vx::SHA256_Final, 32> },
	{ "sha384", 128, 48, run_digest<vx::SHA384_CTX, vx::SHA384_Init, vx::SHA384_Update, vx::SHA384_Final, 48> },
	{ "sha512", 128, 64, run_digest<vx::SHA512_CTX, vx::SHA512_Init, vx::SHA512_Update, vx::SHA512_Final, 64> },
};

} // namespace vxtest

#endif
