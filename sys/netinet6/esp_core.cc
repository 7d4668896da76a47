// The ESP algorithm table and what every ESP transform shares: the key checks, IV
// lengths, key schedules (built once per SA), the CBC engine over mbuf chains and the
// ESP integrity check value.
#include "netinet6/esp.h"

#include "crypto/blowfish/blowfish.h"
#include "crypto/cast128/cast128.h"
#include "crypto/des/des.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "lib/kernel-support/wipe.h"
#include "netinet6/ah.h"
#include "netinet6/esp_aesctr.h"
#include "netinet6/esp_rijndael.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

// Supplies the algorithm records that ESP calls through, and the shared work under them. A caller
// finds a record with esp_algorithm_lookup, builds the key schedule with esp_schedule, then runs
// the record's decrypt or encrypt, which for the CBC ciphers meet in esp_cbc_common. That routine
// settles the IV and hands a per-block callback to esp_body_transform, which walks the chain and
// swaps in a new body; the callback reaches the cipher through the record's block functions and
// sav->sched. A failed transform has freed the packet, while esp_auth leaves it to its caller.
KERNEL_BEGIN

namespace {

// Sizes the stack buffers for IVs and blocks below, so a cipher with a longer block needs this
// raised first; esp_cbc_common refuses anything larger.
constexpr int kMaxBlock = 16;

const uint8_t *
enc_key(const struct secasvar *sav)
{
	return sadb_key_bytes(sav->key_enc);
}

int
esp_null_mature(struct secasvar *)
{
	return 0;
}

int
esp_null_decrypt(struct mbuf *, size_t, struct secasvar *, const struct esp_algorithm *, int)
{
	return 0;
}

int
esp_null_encrypt(struct mbuf *, size_t, size_t, struct secasvar *,
    const struct esp_algorithm *, int)
{
	return 0;
}

// Returns 0 to accept the SA and 1 to refuse it, like the other mature checks. A 4-byte IV by flag
// is allowed only with the old header form.
int
esp_descbc_mature(struct secasvar *sav)
{
	if ((sav->flags & SADB_X_EXT_OLD) == 0 && (sav->flags & SADB_X_EXT_IV4B)) {
		ipseclog((LOG_ERR, "esp_descbc_mature: algorithm incompatible with 4 bytes IV "
		    "length\n"));
		return 1;
	}
	if (sav->key_enc == nullptr) {
		ipseclog((LOG_ERR, "esp_descbc_mature: no key is given.\n"));
		return 1;
	}
	const struct esp_algorithm *algo = esp_algorithm_lookup(sav->alg_enc);
	if (algo == nullptr) {
		ipseclog((LOG_ERR, "esp_descbc_mature: unsupported algorithm.\n"));
		return 1;
	}
	const int bits = sav->key_enc->sadb_key_bits;
	if (bits < algo->keymin || algo->keymax < bits) {
		ipseclog((LOG_ERR, "esp_descbc_mature: invalid key length %d.\n", bits));
		return 1;
	}
	// Comes after the length check, which guarantees the 8 key bytes examined here.
	if (des_is_weak_key(enc_key(sav))) {
		ipseclog((LOG_ERR, "esp_descbc_mature: weak key was passed.\n"));
		return 1;
	}
	return 0;
}

int
esp_cbc_mature(struct secasvar *sav)
{
	if (sav->flags & SADB_X_EXT_OLD) {
		ipseclog((LOG_ERR, "esp_cbc_mature: algorithm incompatible with esp-old\n"));
		return 1;
	}
	if (sav->flags & SADB_X_EXT_DERIV) {
		ipseclog((LOG_ERR, "esp_cbc_mature: algorithm incompatible with derived\n"));
		return 1;
	}
	if (sav->key_enc == nullptr) {
		ipseclog((LOG_ERR, "esp_cbc_mature: no key is given.\n"));
		return 1;
	}
	const struct esp_algorithm *algo = esp_algorithm_lookup(sav->alg_enc);
	if (algo == nullptr) {
		ipseclog((LOG_ERR, "esp_cbc_mature: unsupported algorithm.\n"));
		return 1;
	}
	const int bits = sav->key_enc->sadb_key_bits;
	if (bits < algo->keymin || algo->keymax < bits) {
		ipseclog((LOG_ERR, "esp_cbc_mature %s: invalid key length %d.\n", algo->name, bits));
		return 1;
	}
	switch (sav->alg_enc) {
	case 3:		/* 3des-cbc: each of the three keys */
		// The range check has already pinned this key to 192 bits, so the three 8-byte keys at
		// offsets 0, 8 and 16 are present.
		for (int i = 0; i < 3; i++) {
			if (des_is_weak_key(enc_key(sav) + 8 * i)) {
				ipseclog((LOG_ERR, "esp_cbc_mature %s: weak key was passed.\n",
				    algo->name));
				return 1;
			}
		}
		break;
	case 12:	/* rijndael-cbc */
		// The table's range of 128 to 256 bits would also let through sizes such as 160, which AES
		// does not have.
		if (bits != 128 && bits != 192 && bits != 256) {
			ipseclog((LOG_ERR, "esp_cbc_mature %s: invalid key length %d.\n",
			    algo->name, bits));
			return 1;
		}
		break;
	default:
		break;
	}
	return 0;
}

// The IV length depends on the SA, hence the -1 in the table row. Old form with the 4-byte flag
// gives 4, the derived form gives 4, and everything else, including no SA at all, gives 8.
int
esp_des_ivlen(const struct esp_algorithm *, struct secasvar *sav)
{
	if (sav == nullptr)
		return 8;
	if ((sav->flags & SADB_X_EXT_OLD) && (sav->flags & SADB_X_EXT_IV4B))
		return 4;
	if ((sav->flags & SADB_X_EXT_OLD) == 0 && (sav->flags & SADB_X_EXT_DERIV))
		return 4;
	return 8;
}

size_t
esp_des_schedlen(const struct esp_algorithm *)
{
	return sizeof(des_round_keys);
}

int
esp_des_schedule(const struct esp_algorithm *, struct secasvar *sav)
{
	if (des_key_sched(enc_key(sav), static_cast<des_round_keys *>(sav->sched)) != 0)
		return EINVAL;
	return 0;
}

// Needs sav->sched already filled by esp_schedule. The block is copied first and then transformed
// within d, so s, which may lie in the packet's own storage, is only read.
int
esp_des_blockdecrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	memcpy(d, s, 8);
	des_ecb_encrypt(d, d, static_cast<const des_round_keys *>(sav->sched), 0);
	return 0;
}

int
esp_des_blockencrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	memcpy(d, s, 8);
	des_ecb_encrypt(d, d, static_cast<const des_round_keys *>(sav->sched), 1);
	return 0;
}

size_t
esp_3des_schedlen(const struct esp_algorithm *)
{
	return 3 * sizeof(des_round_keys);
}

int
esp_3des_schedule(const struct esp_algorithm *, struct secasvar *sav)
{
	auto *ks = static_cast<des_round_keys *>(sav->sched);
	// A failure on the second or third key leaves earlier schedules in place; esp_schedule then
	// wipes and frees the whole area.
	for (int i = 0; i < 3; i++)
		if (des_key_sched(enc_key(sav) + 8 * i, &ks[i]) != 0)
			return EINVAL;
	return 0;
}

int
esp_3des_blockdecrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	const auto *ks = static_cast<const des_round_keys *>(sav->sched);
	memcpy(d, s, 8);
	des_ecb3_encrypt(d, d, &ks[0], &ks[1], &ks[2], 0);
	return 0;
}

int
esp_3des_blockencrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	const auto *ks = static_cast<const des_round_keys *>(sav->sched);
	memcpy(d, s, 8);
	des_ecb3_encrypt(d, d, &ks[0], &ks[1], &ks[2], 1);
	return 0;
}

size_t
esp_blowfish_schedlen(const struct esp_algorithm *)
{
	return sizeof(bf_key_state);
}

int
esp_blowfish_schedule(const struct esp_algorithm *, struct secasvar *sav)
{
	BF_set_key(static_cast<bf_key_state *>(sav->sched), sav->key_enc->sadb_key_bits / 8,
	    enc_key(sav));
	return 0;
}

int
esp_blowfish_blockdecrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	BF_ecb_encrypt(s, d, static_cast<const bf_key_state *>(sav->sched), 0);
	return 0;
}

int
esp_blowfish_blockencrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	BF_ecb_encrypt(s, d, static_cast<const bf_key_state *>(sav->sched), 1);
	return 0;
}

size_t
esp_cast128_schedlen(const struct esp_algorithm *)
{
	return sizeof(cast128_subkeys);
}

int
esp_cast128_schedule(const struct esp_algorithm *, struct secasvar *sav)
{
	cast128_setkey(static_cast<cast128_subkeys *>(sav->sched), enc_key(sav),
	    sav->key_enc->sadb_key_bits / 8);
	return 0;
}

int
esp_cast128_blockdecrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	cast128_decrypt(static_cast<const cast128_subkeys *>(sav->sched), s, d);
	return 0;
}

int
esp_cast128_blockencrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	cast128_encrypt(static_cast<const cast128_subkeys *>(sav->sched), s, d);
	return 0;
}

// Fields follow the order of struct esp_algorithm. esp_algorithm_lookup refers to rows by index,
// so a new row belongs at the end unless those indexes change too. The null row has no schedule
// functions, and the counter-mode row has no block functions because it does not pass through the
// CBC code.
const struct esp_algorithm esp_algorithm_table[] = {
	{ 8, -1, esp_descbc_mature, 64, 64, esp_des_schedlen, "des-cbc", esp_des_ivlen,
	  esp_cbc_decrypt, esp_cbc_encrypt, esp_des_schedule, esp_des_blockdecrypt,
	  esp_des_blockencrypt },
	{ 8, 8, esp_cbc_mature, 192, 192, esp_3des_schedlen, "3des-cbc", esp_common_ivlen,
	  esp_cbc_decrypt, esp_cbc_encrypt, esp_3des_schedule, esp_3des_blockdecrypt,
	  esp_3des_blockencrypt },
	{ 1, 0, esp_null_mature, 0, 2048, nullptr, "null", esp_common_ivlen,
	  esp_null_decrypt, esp_null_encrypt, nullptr, nullptr, nullptr },
	{ 8, 8, esp_cbc_mature, 40, 448, esp_blowfish_schedlen, "blowfish-cbc",
	  esp_common_ivlen, esp_cbc_decrypt, esp_cbc_encrypt, esp_blowfish_schedule,
	  esp_blowfish_blockdecrypt, esp_blowfish_blockencrypt },
	{ 8, 8, esp_cbc_mature, 40, 128, esp_cast128_schedlen, "cast128-cbc",
	  esp_common_ivlen, esp_cbc_decrypt, esp_cbc_encrypt, esp_cast128_schedule,
	  esp_cast128_blockdecrypt, esp_cast128_blockencrypt },
	{ 16, 16, esp_cbc_mature, 128, 256, esp_rijndael_schedlen, "rijndael-cbc",
	  esp_common_ivlen, esp_cbc_decrypt, esp_cbc_encrypt, esp_rijndael_schedule,
	  esp_rijndael_blockdecrypt, esp_rijndael_blockencrypt },
	{ 16, 8, esp_aesctr_mature, 160, 288, esp_aesctr_schedlen, "aes-ctr",
	  esp_common_ivlen, esp_aesctr_decrypt, esp_aesctr_encrypt, esp_aesctr_schedule,
	  nullptr, nullptr },
};

constexpr int kTableRows = sizeof(esp_algorithm_table) / sizeof(esp_algorithm_table[0]);

/* Where the IV and the body start for this SA's header form; the IV length it uses. */
void
esp_form(const struct secasvar *sav, int off, int ivlen, int *ivoff, int *bodyoff,
    int *ivlenp)
{
	if (sav->flags & SADB_X_EXT_OLD) {
		*ivoff = off + (int)sizeof(struct esp);
		*bodyoff = *ivoff + ivlen;
		*ivlenp = ivlen;
	} else if (sav->flags & SADB_X_EXT_DERIV) {
		*ivoff = off + (int)sizeof(struct esp);
		*bodyoff = off + (int)sizeof(struct newesp);
		*ivlenp = 4;
	} else {
		*ivoff = off + (int)sizeof(struct newesp);
		*bodyoff = *ivoff + ivlen;
		*ivlenp = ivlen;
	}
}

/* The chaining state of one CBC pass. */
struct cbc_state {
	const struct esp_algorithm *algo;
	struct secasvar *sav;
	uint8_t iv[kMaxBlock];		/* the previous ciphertext when it was a copy */
	// Points at the ciphertext block to chain from: iv at first, then a source block when
	// decrypting or a destination block when encrypting. That storage must outlive the next
	// callback.
	const uint8_t *prev;
};

void
cbc_decrypt_block(void *arg, uint8_t *src, bool inplace, uint8_t *dst, size_t n)
{
	auto *c = static_cast<cbc_state *>(arg);
	c->algo->blockdecrypt(c->algo, c->sav, src, dst);
	// The XOR must come before the update below, since prev may be c->iv, which the copy
	// overwrites. Source mbufs stay allocated until the whole pass ends, so prev may point into
	// them, but a block gathered in the engine's scratch buffer is reused and has to be copied.
	for (size_t i = 0; i < n; i++)
		dst[i] ^= c->prev[i];
	if (inplace) {
		c->prev = src;
	} else {
		memcpy(c->iv, src, n);
		c->prev = c->iv;
	}
}

void
cbc_encrypt_block(void *arg, uint8_t *src, bool, uint8_t *dst, size_t n)
{
	auto *c = static_cast<cbc_state *>(arg);
	/* The sum goes into a buffer of our own: the source storage may be shared. */
	uint8_t x[kMaxBlock];
	for (size_t i = 0; i < n; i++)
		x[i] = (uint8_t)(src[i] ^ c->prev[i]);
	c->algo->blockencrypt(c->algo, c->sav, x, dst);
	explicit_wipe(x, sizeof(x));
	c->prev = dst;
}

/* The CBC pass in either direction; frees the chain on every failure. */
int
esp_cbc_common(struct mbuf *m, size_t off, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen, bool enc)
{
	const char *dir = enc ? "esp_cbc_encrypt" : "esp_cbc_decrypt";
	const int blocklen = (int)algo->padbound;
	// Tested against the SA before esp_form, which may replace ivlen with 4 for the derived form.
	if (ivlen != sav->ivlen || ivlen > kMaxBlock || ivlen < 0) {
		ipseclog((LOG_ERR, "%s %s: unsupported ivlen %d\n", dir, algo->name, ivlen));
		m_freem(m);
		return EINVAL;
	}
	if (blocklen > kMaxBlock || blocklen <= 0) {
		ipseclog((LOG_ERR, "%s %s: unsupported blocklen %d\n", dir, algo->name, blocklen));
		m_freem(m);
		return EINVAL;
	}
	int ivoff, bodyoff;
	// With off 20 and an 8-byte IV, the new form gives ivoff 28 and bodyoff 36. The derived form
	// gives ivoff 24, bodyoff 28 and ivlen 4, so there the sequence number doubles as the IV.
	esp_form(sav, (int)off, ivlen, &ivoff, &bodyoff, &ivlen);
	if (m->m_pkthdr.len < bodyoff) {
		ipseclog((LOG_ERR, "%s %s: bad len %d/%lu\n", dir, algo->name, m->m_pkthdr.len,
		    (unsigned long)bodyoff));
		m_freem(m);
		return EINVAL;
	}
	cbc_state c;
	c.algo = algo;
	c.sav = sav;
	memset(c.iv, 0, sizeof(c.iv));
	// True when encrypting in any form but the derived one; the old flag wins if both are set, as
	// in esp_form. Here the SA's stored IV is used and written into the packet. Otherwise the IV
	// is read from the packet, so a derived-form sender must have put the sequence number there
	// already.
	if (enc && (sav->flags & (SADB_X_EXT_OLD | SADB_X_EXT_DERIV)) != SADB_X_EXT_DERIV) {
		if (ivlen > 0 && sav->iv == nullptr) {
			ipseclog((LOG_ERR, "%s %s: no IV\n", dir, algo->name));
			m_freem(m);
			return EINVAL;
		}
		if (ivlen > 0) {
			memcpy(c.iv, sav->iv, (size_t)ivlen);
			m_copyback(m, ivoff, ivlen, c.iv);
		}
	} else {
		m_copydata(m, ivoff, ivlen, c.iv);
	}
	// A 4-byte IV is stretched to 8 by appending its complement: 01 02 03 04 becomes 01 02 03 04
	// fe fd fc fb. Any other mismatch between IV and block length is refused.
	if (ivlen == 4 && blocklen == 8) {
		for (int i = 0; i < 4; i++)
			c.iv[4 + i] = (uint8_t)(c.iv[i] ^ 0xff);
	} else if (ivlen != blocklen) {
		if (enc)
			ipseclog((LOG_ERR, "%s %s: unsupported ivlen/blocklen: %d %d\n", dir,
			    algo->name, ivlen, blocklen));
		else
			ipseclog((LOG_ERR, "%s %s: unsupported ivlen %d\n", dir, algo->name, ivlen));
		explicit_wipe(c.iv, sizeof(c.iv));
		m_freem(m);
		return EINVAL;
	}
	// Checked before any block is processed: a packet of 100 bytes with bodyoff 44 has a body of
	// 56, which 16 does not divide, so it is dropped.
	if ((m->m_pkthdr.len - bodyoff) % blocklen != 0) {
		if (enc)
			ipseclog((LOG_ERR, "%s %s: payload length must be multiple of %lu\n", dir,
			    algo->name, (unsigned long)algo->padbound));
		else
			ipseclog((LOG_ERR, "%s %s: payload length must be multiple of %d\n", dir,
			    algo->name, blocklen));
		explicit_wipe(c.iv, sizeof(c.iv));
		m_freem(m);
		return EINVAL;
	}
	c.prev = c.iv;
	int error = esp_body_transform(m, bodyoff, blocklen, false,
	    enc ? cbc_encrypt_block : cbc_decrypt_block, &c);
	explicit_wipe(c.iv, sizeof(c.iv));
	if (error)
		return error;
	// Reached only when the packet was encrypted; a failed pass leaves the SA's IV alone.
	if (enc)
		key_sa_stir_iv(sav);
	return 0;
}

/* The mbuf that holds byte off of the chain and the offset in it; null past the end. */
struct mbuf *
find_byte(struct mbuf *m, int *off)
{
	// Using >= steps over empty mbufs and moves an offset at the end of one mbuf to the start of
	// the next: with lengths 20, 0 and 40, offset 20 ends up at byte 0 of the third.
	while (m != nullptr && *off >= m->m_len) {
		*off -= m->m_len;
		m = m->m_next;
	}
	return m;
}

} // namespace

// Maps the PF_KEY id to its table row; the ids are not in row order. An unknown id gives null,
// which callers must test for.
const struct esp_algorithm *
esp_algorithm_lookup(int id)
{
	switch (id) {
	case 2: return &esp_algorithm_table[0];
	case 3: return &esp_algorithm_table[1];
	case 11: return &esp_algorithm_table[2];
	case 7: return &esp_algorithm_table[3];
	case 6: return &esp_algorithm_table[4];
	case 12: return &esp_algorithm_table[5];
	case 13: return &esp_algorithm_table[6];
	default: return nullptr;
	}
}

size_t
esp_max_padbound(void)
{
	static size_t cached;
	if (cached == 0)
		for (int i = 0; i < kTableRows; i++)
			if (esp_algorithm_table[i].padbound > cached)
				cached = esp_algorithm_table[i].padbound;
	return cached;
}

int
esp_max_ivlen(void)
{
	// Zero means not yet computed. The -1 of des-cbc can never exceed it, so that row's variable
	// length, at most 8, is not counted; the result is 16 from rijndael-cbc.
	static int cached;
	if (cached == 0)
		for (int i = 0; i < kTableRows; i++)
			if (esp_algorithm_table[i].fixed_ivlen > cached)
				cached = esp_algorithm_table[i].fixed_ivlen;
	return cached;
}

int
esp_schedule(const struct esp_algorithm *algo, struct secasvar *sav)
{
	// A missing key counts as 0 bits, which only an algorithm with keymin 0, such as null,
	// accepts.
	const unsigned bits = sav->key_enc ? sav->key_enc->sadb_key_bits : 0;
	if (bits < (unsigned)algo->keymin || (unsigned)algo->keymax < bits) {
		ipseclog((LOG_ERR, "esp_schedule %s: unsupported key length %d: needs %d to %d "
		    "bits\n", algo->name, (int)bits, algo->keymin, algo->keymax));
		return EINVAL;
	}
	// Makes repeated calls cheap: an SA that has its schedule keeps it, so a changed key would not
	// be picked up here.
	if (sav->sched != nullptr && sav->schedlen != 0)
		return 0;
	if (algo->schedule == nullptr || algo->schedlen == nullptr)
		return 0;
	sav->schedlen = algo->schedlen(algo);
	sav->sched = malloc(sav->schedlen, M_SECA, M_NOSLEEP);
	if (sav->sched == nullptr) {
		// Both fields are put back to empty on failure, here and below, so that a later call tries
		// again instead of taking the early return above.
		sav->schedlen = 0;
		return ENOBUFS;
	}
	int error = algo->schedule(algo, sav);
	if (error) {
		ipseclog((LOG_ERR, "esp_schedule %s: error %d\n", algo->name, error));
		explicit_wipe(sav->sched, sav->schedlen);
		free(sav->sched, M_SECA);
		sav->sched = nullptr;
		sav->schedlen = 0;
	}
	return error;
}

int
esp_common_ivlen(const struct esp_algorithm *algo, struct secasvar *)
{
	if (algo == nullptr)
		panic("esp_common_ivlen: unknown algorithm");
	return algo->fixed_ivlen;
}

int
esp_cbc_decrypt(struct mbuf *m, size_t off, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen)
{
	return esp_cbc_common(m, off, sav, algo, ivlen, false);
}

int
esp_cbc_encrypt(struct mbuf *m, size_t off, size_t, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen)
{
	return esp_cbc_common(m, off, sav, algo, ivlen, true);
}

// Builds the new body beside the old one and splices it in only after the last block, so sources
// and chaining pointers stay valid throughout. blocklen must be from 1 to kMaxBlock, the size of
// sbuf. An empty body succeeds with the chain unchanged.
int
esp_body_transform(struct mbuf *m, int bodyoff, int blocklen, bool partial_last,
    esp_block_fn fn, void *arg)
{
	int remain = m->m_pkthdr.len - bodyoff;
	if (remain <= 0)
		return 0;
	int soff = bodyoff;
	struct mbuf *s = find_byte(m, &soff);
	if (s == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	// Remembers where the body begins, since s and soff move on with the loop.
	struct mbuf *const cut = s;
	const int cutoff = soff;
	struct mbuf *d0 = nullptr, *d = nullptr;
	int doff = 0;
	uint8_t sbuf[kMaxBlock];
	int error = 0;
	while (remain > 0) {
		const int n = remain < blocklen ? remain : blocklen;
		if (n < blocklen && !partial_last) {
			error = EINVAL;
			break;
		}
		s = find_byte(s, &soff);
		if (s == nullptr) {
			error = EINVAL;	/* the chain is shorter than its header says */
			break;
		}
		uint8_t *sp;
		bool inplace;
		if (soff + n <= s->m_len) {
			sp = reinterpret_cast<uint8_t *>(s->m_data) + soff;
			inplace = true;
			soff += n;
		} else {
			// The block straddles mbufs, so it is gathered piece by piece: with 6 bytes left in
			// this mbuf and n of 16, the first turn takes 6 and the next up to 10.
			int got = 0;
			while (got < n) {
				s = find_byte(s, &soff);
				if (s == nullptr)
					break;
				int take = s->m_len - soff < n - got ? s->m_len - soff : n - got;
				memcpy(sbuf + got, s->m_data + soff, (size_t)take);
				got += take;
				soff += take;
			}
			if (got < n) {
				error = EINVAL;
				break;
			}
			sp = sbuf;
			inplace = false;
		}
		if (d == nullptr || doff + n > d->m_len) {
			struct mbuf *nm = m_get(M_DONTWAIT, MT_DATA);
			// A remainder too big for a plain mbuf needs a cluster; failing to attach one counts
			// as running out of buffers.
			if (nm != nullptr && remain > MLEN) {
				m_clget(nm, M_DONTWAIT);
				if ((nm->m_flags & MB_EXTERNAL) == 0) {
					m_free(nm);
					nm = nullptr;
				}
			}
			if (nm == nullptr) {
				error = ENOBUFS;
				break;
			}
			nm->m_len = 0;
			// Rounded down to whole blocks so that no output block crosses mbufs: 100 bytes of
			// space with 16-byte blocks gives 96. m_len is set to the final size in advance, and
			// doff tracks how much is filled.
			int room = m_trailingspace(nm) / blocklen * blocklen;
			nm->m_len = room < remain ? room : remain;
			if (d0 == nullptr)
				d0 = nm;
			else
				d->m_next = nm;
			d = nm;
			doff = 0;
		}
		fn(arg, sp, inplace, reinterpret_cast<uint8_t *>(d->m_data) + doff, (size_t)n);
		doff += n;
		remain -= n;
	}
	explicit_wipe(sbuf, sizeof(sbuf));
	if (error) {
		m_freem(d0);
		m_freem(m);
		return error;
	}
	// Drops the old body and hangs the new one after the headers. The new body has the same
	// length, so m_pkthdr.len stays correct.
	m_freem(cut->m_next);
	cut->m_len = cutoff;
	cut->m_next = d0;
	return 0;
}

// Computes the integrity value over length bytes from skip and stores it in sum. Failures return
// an error without freeing m, unlike the cipher passes.
int
esp_auth(struct mbuf *m, size_t skip, size_t length, struct secasvar *sav, uint8_t *sum)
{
	const size_t total = (size_t)m->m_pkthdr.len;
	if (total < skip) {
		ipseclog((LOG_DEBUG, "esp_auth: mbuf length < skip\n"));
		return EINVAL;
	}
	if (total < skip + length) {
		ipseclog((LOG_DEBUG, "esp_auth: mbuf length < skip + length\n"));
		return EINVAL;
	}
	if (length % 4) {
		ipseclog((LOG_ERR, "esp_auth: length is not multiple of 4\n"));
		return EINVAL;
	}
	if (sav == nullptr) {
		ipseclog((LOG_DEBUG, "esp_auth: NULL SA passed\n"));
		return EINVAL;
	}
	const struct ah_algorithm *algo = ah_algorithm_lookup(sav->alg_auth);
	if (algo == nullptr) {
		ipseclog((LOG_ERR, "esp_auth: bad ESP auth algorithm passed: %d\n", sav->alg_auth));
		return EINVAL;
	}
	// Rounds the sum size up to 4 bytes, so 10 would become 12. sum must have room for the rounded
	// size, since that many bytes are copied.
	const size_t siz = ((size_t)algo->sumsiz(sav) + 3) & ~(size_t)3;
	if (siz > AH_MAXSUMSIZE) {
		ipseclog((LOG_DEBUG, "esp_auth: AH_MAXSUMSIZE is too small: siz=%lu\n",
		    (unsigned long)siz));
		return EINVAL;
	}
	struct mbuf *n = m;
	size_t off = skip;
	// An offset equal to m_len belongs to the next mbuf. Running off the end is acceptable only
	// when there is nothing to sum.
	while (n != nullptr && (size_t)n->m_len <= off) {
		off -= (size_t)n->m_len;
		n = n->m_next;
	}
	if (n == nullptr && length != 0)
		panic("mbuf chain?");
	struct ah_calc_state s;
	int error = algo->init(&s, sav);
	if (error)
		return error;
	while (length > 0) {
		if (n == nullptr)
			panic("mbuf chain?");
		size_t take = (size_t)n->m_len - off;
		if (take > length)
			take = length;
		algo->loop(&s, reinterpret_cast<uint8_t *>(n->m_data) + off, take);
		length -= take;
		// Only the first mbuf is entered partway; later ones are read from their start.
		off = 0;
		n = n->m_next;
	}
	uint8_t buf[AH_MAXSUMSIZE];
	algo->result(&s, buf, sizeof(buf));
	memcpy(sum, buf, siz);
	explicit_wipe(buf, sizeof(buf));
	return 0;
}

KERNEL_END
