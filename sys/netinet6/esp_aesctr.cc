// AES-CTR for ESP: the key material is the AES key and a 4-byte nonce; the counter block
// is nonce, the packet's 8-byte IV and a big-endian block counter from 1. The IV sent is
// the SA's 64-bit send counter, so it never repeats under one key.
#include "netinet6/esp_aesctr.h"

#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "lib/kernel-support/wipe.h"
#include "netinet6/esp.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

// Encrypts and decrypts ESP bodies in AES counter mode, and checks and expands the keys for it.
// esp_aesctr_mature vets the SA, esp_aesctr_schedule fills the area sized by esp_aesctr_schedlen,
// and both packet entry points go through esp_aesctr_common. That builds the counter block and
// passes ctr_block to esp_body_transform, which calls it once per block in packet order. On an
// error the packet has been freed.
KERNEL_BEGIN

namespace {

constexpr int kBlock = 16;
constexpr int kNonce = 4;
constexpr int kIvLen = 8;

struct ctr_state {
	const struct aes_ctr_sched *ks;
	uint8_t block[kBlock];		/* nonce, IV, counter */
	uint8_t stream[kBlock];
	uint32_t ctr;
};

// XORs one block with the encrypted counter block. Only the forward cipher is needed, since the
// same XOR undoes itself, and a short last block uses just the first n keystream bytes. The calls
// must come in packet order because each one advances ctr.
void
ctr_block(void *arg, uint8_t *src, bool, uint8_t *dst, size_t n)
{
	auto *c = static_cast<ctr_state *>(arg);
	c->block[12] = (uint8_t)(c->ctr >> 24);
	c->block[13] = (uint8_t)(c->ctr >> 16);
	c->block[14] = (uint8_t)(c->ctr >> 8);
	c->block[15] = (uint8_t)c->ctr;
	rijndaelEncrypt(c->ks->ek, c->ks->rounds, c->block, c->stream);
	for (size_t i = 0; i < n; i++)
		dst[i] = (uint8_t)(src[i] ^ c->stream[i]);
	c->ctr++;
}

int
esp_aesctr_common(struct mbuf *m, size_t off, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen, bool enc)
{
	const char *dir = enc ? "esp_aesctr_encrypt" : "esp_aesctr_decrypt";
	if (ivlen != sav->ivlen || ivlen != kIvLen) {
		ipseclog((LOG_ERR, "%s %s: unsupported ivlen %d\n", dir, algo->name, ivlen));
		m_freem(m);
		return EINVAL;
	}
	const int ivoff = (int)off + (int)sizeof(struct newesp);
	const int bodyoff = ivoff + ivlen;
	if (m->m_pkthdr.len < bodyoff) {
		ipseclog((LOG_ERR, "%s %s: bad len %d/%lu\n", dir, algo->name, m->m_pkthdr.len,
		    (unsigned long)bodyoff));
		m_freem(m);
		return EINVAL;
	}
	const int bodylen = m->m_pkthdr.len - bodyoff;
	/* A peer may pad to 4 bytes only: the last keystream block is cut short. */
	if (enc && bodylen % kBlock != 0) {
		ipseclog((LOG_ERR, "%s %s: payload length must be multiple of %lu\n", dir,
		    algo->name, (unsigned long)kBlock));
		m_freem(m);
		return EINVAL;
	}
	// An SA without a send counter can still decrypt, because decryption takes the IV from the
	// packet.
	if (sav->key_enc == nullptr || sav->key_enc->sadb_key_bits / 8 < kNonce ||
	    sav->sched == nullptr || (enc && sav->replay == nullptr)) {
		ipseclog((LOG_ERR, "%s %s: SA not ready\n", dir, algo->name));
		m_freem(m);
		return EINVAL;
	}
	ctr_state c;
	c.ks = static_cast<const struct aes_ctr_sched *>(sav->sched);
	const int keybytes = sav->key_enc->sadb_key_bits / 8;
	// The nonce is the tail of the key material: with 160 bits keybytes is 20, so bytes 16 to 19
	// are copied and the first 16 are the AES key.
	memcpy(c.block, sadb_key_bytes(sav->key_enc) + keybytes - kNonce, kNonce);
	if (enc) {
		// Written big-endian: a count of 258 goes out as six zero bytes, then 1 and 2. Two packets
		// sent at one count under one key would share keystream.
		const uint64_t seq = sav->replay->count;
		uint8_t iv[kIvLen];
		for (int i = 0; i < kIvLen; i++)
			iv[i] = (uint8_t)(seq >> (8 * (kIvLen - 1 - i)));
		m_copyback(m, ivoff, kIvLen, iv);
	}
	// Reading the IV back from the packet serves both directions; when encrypting, this must
	// follow the copyback above.
	m_copydata(m, ivoff, kIvLen, c.block + kNonce);
	c.ctr = 1;
	int error = esp_body_transform(m, bodyoff, kBlock, !enc, ctr_block, &c);
	// Wiped before the error test so that both outcomes clear the keystream. After an error m is
	// already freed and must not be touched.
	explicit_wipe(c.block, sizeof(c.block));
	explicit_wipe(c.stream, sizeof(c.stream));
	if (error)
		return error;
	if (enc)
		key_sa_stir_iv(sav);
	return 0;
}

} // namespace

int
esp_aesctr_mature(struct secasvar *sav)
{
	const struct esp_algorithm *algo = esp_algorithm_lookup(sav->alg_enc);
	if (algo == nullptr) {
		ipseclog((LOG_ERR, "esp_aeesctr_mature %s: unsupported algorithm.\n", "aes-ctr"));
		return 1;
	}
	/* The IV rides after a sequence number: the old and derived forms cannot carry it. */
	if (sav->flags & SADB_X_EXT_OLD) {
		ipseclog((LOG_ERR, "esp_aesctr_mature %s: algorithm incompatible with esp-old\n",
		    algo->name));
		return 1;
	}
	if (sav->flags & SADB_X_EXT_DERIV) {
		ipseclog((LOG_ERR, "esp_aesctr_mature %s: algorithm incompatible with derived\n",
		    algo->name));
		return 1;
	}
	if (sav->key_enc == nullptr) {
		ipseclog((LOG_ERR, "esp_aesctr_mature %s: no key is given.\n", algo->name));
		return 1;
	}
	const int bits = sav->key_enc->sadb_key_bits;
	if (bits < algo->keymin || algo->keymax < bits ||
	    (bits != 160 && bits != 224 && bits != 288)) {
		ipseclog((LOG_ERR, "esp_aesctr_mature %s: invalid key length %d.\n", algo->name,
		    bits));
		return 1;
	}
	return 0;
}

size_t
esp_aesctr_schedlen(const struct esp_algorithm *)
{
	return sizeof(struct aes_ctr_sched);
}

int
esp_aesctr_schedule(const struct esp_algorithm *, struct secasvar *sav)
{
	auto *ks = static_cast<struct aes_ctr_sched *>(sav->sched);
	// Leaves out the 4 nonce bytes: 160, 224 and 288 bits give AES keys of 128, 192 and 256. A
	// zero round count becomes -1, on which esp_schedule wipes and frees the area.
	const int keybits = (sav->key_enc->sadb_key_bits & ~7) - kNonce * 8;
	ks->rounds = rijndaelKeySetupEnc(ks->ek, sadb_key_bytes(sav->key_enc), keybits);
	return ks->rounds == 0 ? -1 : 0;
}

int
esp_aesctr_decrypt(struct mbuf *m, size_t off, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen)
{
	return esp_aesctr_common(m, off, sav, algo, ivlen, false);
}

int
esp_aesctr_encrypt(struct mbuf *m, size_t off, size_t, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen)
{
	return esp_aesctr_common(m, off, sav, algo, ivlen, true);
}

KERNEL_END
