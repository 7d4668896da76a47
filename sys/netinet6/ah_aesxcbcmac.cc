// AES-XCBC-MAC over AES-128: K1 runs the CBC-MAC, K2 or K3 is folded into the last
// block, which therefore stays pending until the result.
#include "netinet6/ah_aesxcbcmac.h"

#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "lib/kernel-support/wipe.h"
#include "netinet6/ah.h"
#include "netkey/keydb.h"

// Computes a MAC over data that arrives in pieces of whatever length. The init function derives
// three keys from the SA's key and allocates the state, the loop function folds in full blocks but
// holds the last one back, and the result function completes that block, writes the MAC and frees
// the state. A successful init must therefore be followed by one result, or the state leaks.
KERNEL_BEGIN

namespace {

void
fold(struct aes_xcbc_state *x, const uint8_t *block)
{
	for (int i = 0; i < 16; i++)
		x->e[i] ^= block[i];
	rijndaelEncrypt(x->k1s, x->rounds, x->e, x->e);
}

// Wiped before it is freed, as it holds key material. With ctx null, a later loop or result panics
// instead of using freed memory.
void
release(struct ah_calc_state *state)
{
	explicit_wipe(state->ctx, sizeof(struct aes_xcbc_state));
	free(state->ctx, M_TEMP);
	state->ctx = nullptr;
}

} // namespace

int
ah_aes_xcbc_mac_init(struct ah_calc_state *state, struct secasvar *sav)
{
	if (state == nullptr)
		panic("ah_aes_xcbc_mac_init: what?");
	state->sav = sav;
	auto *x = static_cast<struct aes_xcbc_state *>(
	    malloc(sizeof(struct aes_xcbc_state), M_TEMP, M_NOSLEEP));
	state->ctx = x;
	if (x == nullptr)
		return ENOBUFS;
	memset(x, 0, sizeof(*x));

	// A longer key is cut to 16 bytes; a shorter or missing one is filled up with zeros.
	uint8_t k[16] = {};
	if (sav != nullptr && sav->key_auth != nullptr) {
		size_t klen = sav->key_auth->sadb_key_bits / 8;
		memcpy(k, sadb_key_bytes(sav->key_auth), klen < sizeof(k) ? klen : sizeof(k));
	}
	uint32_t ks[RIJNDAEL_SCHED_WORDS];
	int rounds = rijndaelKeySetupEnc(ks, k, 128);
	int error = 0;
	if (rounds == 0) {
		error = -1;
	} else {
		uint8_t k1[16];
		memset(k1, 0x01, sizeof(k1));
		rijndaelEncrypt(ks, rounds, k1, k1);
		memset(x->k2, 0x02, sizeof(x->k2));
		rijndaelEncrypt(ks, rounds, x->k2, x->k2);
		memset(x->k3, 0x03, sizeof(x->k3));
		rijndaelEncrypt(ks, rounds, x->k3, x->k3);
		x->rounds = rijndaelKeySetupEnc(x->k1s, k1, 128);
		if (x->rounds == 0)
			error = -1;
		explicit_wipe(k1, sizeof(k1));
	}
	explicit_wipe(ks, sizeof(ks));
	explicit_wipe(k, sizeof(k));
	if (error)
		release(state);	/* nobody runs result after a failed init */
	return error;
}

void
ah_aes_xcbc_mac_loop(struct ah_calc_state *state, const uint8_t *addr, size_t len)
{
	if (state == nullptr || state->ctx == nullptr)
		panic("ah_aes_xcbc_mac_loop: what?");
	if (len == 0)
		return;
	auto *x = static_cast<struct aes_xcbc_state *>(state->ctx);
	if (x->buflen == 16) {
		fold(x, x->buf);
		x->buflen = 0;
	}
	if (x->buflen + len > 16) {
		if (x->buflen != 0) {
			size_t n = 16 - x->buflen;
			memcpy(x->buf + x->buflen, addr, n);
			addr += n;
			len -= n;
			fold(x, x->buf);
			x->buflen = 0;
		}
		// The strict comparison keeps the final block back: 32 bytes into an empty buffer fold one
		// block and leave 16 pending, 40 fold two and leave 8.
		while (len > 16) {
			fold(x, addr);
			addr += 16;
			len -= 16;
		}
	}
	memcpy(x->buf + x->buflen, addr, len);
	x->buflen += (uint32_t)len;
}

void
ah_aes_xcbc_mac_result(struct ah_calc_state *state, uint8_t *addr, size_t len)
{
	if (state == nullptr || state->ctx == nullptr)
		panic("ah_aes_xcbc_mac_result: what?");
	auto *x = static_cast<struct aes_xcbc_state *>(state->ctx);
	const uint8_t *k = x->k2;
	// An empty message comes here too, with buflen 0: its block is 0x80 and fifteen zeros, under
	// K3.
	if (x->buflen != 16) {
		x->buf[x->buflen] = 0x80;
		memset(x->buf + x->buflen + 1, 0, 16 - x->buflen - 1);
		k = x->k3;
	}
	uint8_t block[16];
	for (int i = 0; i < 16; i++)
		block[i] = (uint8_t)(x->buf[i] ^ x->e[i] ^ k[i]);
	rijndaelEncrypt(x->k1s, x->rounds, block, block);
	memcpy(addr, block, len < 16 ? len : 16);
	explicit_wipe(block, sizeof(block));
	release(state);
}

KERNEL_END
