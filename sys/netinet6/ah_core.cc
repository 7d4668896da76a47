// The authentication algorithms (HMAC and keyed hashes over the digest library,
// AES-XCBC-MAC) and the ICV of a whole IPv4 or IPv6 packet with the fields that change
// in transit neutralised. All changes are made in copies: the packet is never touched.
#include "netinet6/ah.h"

#include "crypto/ripemd160/rmd160.h"
#include "crypto/sha2/sha2.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "lib/kernel-support/md5.h"
#include "lib/kernel-support/sha1.h"
#include "lib/kernel-support/wipe.h"
#include "netinet/in.h"
#include "netinet6/ah_aesxcbcmac.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipsec.h"
#include "netkey/keydb.h"

// Computes the integrity check value of an IPv4 or IPv6 packet with an algorithm picked from a
// table by its id. ah4_calccksum and ah6_calccksum start the algorithm, let ah4_walk or ah6_walk
// feed it the packet from front to back, and leave the result to finish. The table rows share one
// contract: init sets up the state, loop may run many times, and result writes the digest and
// releases the state. So result has to run once after each successful init, even when the walk
// failed.
KERNEL_BEGIN

namespace {

/* A digest as the HMAC and keyed wrappers drive it. */
struct ah_hash {
	// Panic texts, kept per digest because the templates below share their code.
	const char	*init_what, *loop_what, *result_what;
	size_t		ctxsize;	/* bytes of the digest's context */
	size_t		digest;		/* bytes of its result */
	size_t		pad;		/* HMAC pad bytes: the digest's block */
	void		(*hinit)(void *);
	void		(*hupdate)(void *, const uint8_t *, size_t);
	void		(*hfinal)(uint8_t *, void *);
};

// Sizes the stack buffers for digests; SHA-512 with 64 bytes is the longest.
constexpr size_t kMaxDigest = 64;
constexpr size_t kMaxPad = 128;

constexpr ah_hash hmac_md5_hash = {
	"ah_hmac_md5_init: what?", "ah_hmac_md5_loop: what?", "ah_hmac_md5_result: what?",
	sizeof(MD5_CTX), MD5_DIGEST_LENGTH, 64,
	[](void *c) { MD5Init(static_cast<MD5_CTX *>(c)); },
	[](void *c, const uint8_t *p, size_t n) { MD5Update(static_cast<MD5_CTX *>(c), p, (u_int)n); },
	[](uint8_t *d, void *c) { MD5Final(d, static_cast<MD5_CTX *>(c)); },
};
constexpr ah_hash hmac_sha1_hash = {
	"ah_hmac_sha1_init: what?", "ah_hmac_sha1_loop: what?", "ah_hmac_sha1_result: what?",
	sizeof(SHA1_CTX), SHA1_DIGEST_LENGTH, 64,
	[](void *c) { SHA1Init(static_cast<SHA1_CTX *>(c)); },
	[](void *c, const uint8_t *p, size_t n) { SHA1Update(static_cast<SHA1_CTX *>(c), p, (u_int)n); },
	[](uint8_t *d, void *c) { SHA1Final(d, static_cast<SHA1_CTX *>(c)); },
};
constexpr ah_hash hmac_sha256_hash = {
	"ah_hmac_sha2_256_init: what?", "ah_hmac_sha2_256_loop: what?",
	"ah_hmac_sha2_256_result: what?",
	sizeof(SHA256_CTX), SHA256_DIGEST_LENGTH, SHA256_BLOCK_LENGTH,
	[](void *c) { SHA256_Init(static_cast<SHA256_CTX *>(c)); },
	[](void *c, const uint8_t *p, size_t n) { SHA256_Update(static_cast<SHA256_CTX *>(c), p, n); },
	[](uint8_t *d, void *c) { SHA256_Final(d, static_cast<SHA256_CTX *>(c)); },
};
/* SHA-384 and SHA-512 pad to their 128-byte block, as RFC 4231 peers do. */
constexpr ah_hash hmac_sha384_hash = {
	"ah_hmac_sha2_384_init: what?", "ah_hmac_sha2_384_loop: what?",
	"ah_hmac_sha2_384_result: what?",
	sizeof(SHA384_CTX), SHA384_DIGEST_LENGTH, SHA384_BLOCK_LENGTH,
	[](void *c) { SHA384_Init(static_cast<SHA384_CTX *>(c)); },
	[](void *c, const uint8_t *p, size_t n) { SHA384_Update(static_cast<SHA384_CTX *>(c), p, n); },
	[](uint8_t *d, void *c) { SHA384_Final(d, static_cast<SHA384_CTX *>(c)); },
};
constexpr ah_hash hmac_sha512_hash = {
	"ah_hmac_sha2_512_init: what?", "ah_hmac_sha2_512_loop: what?",
	"ah_hmac_sha2_512_result: what?",
	sizeof(SHA512_CTX), SHA512_DIGEST_LENGTH, SHA512_BLOCK_LENGTH,
	[](void *c) { SHA512_Init(static_cast<SHA512_CTX *>(c)); },
	[](void *c, const uint8_t *p, size_t n) { SHA512_Update(static_cast<SHA512_CTX *>(c), p, n); },
	[](uint8_t *d, void *c) { SHA512_Final(d, static_cast<SHA512_CTX *>(c)); },
};
constexpr ah_hash hmac_rmd160_hash = {
	"ah_hmac_ripemd160_init: what?", "ah_hmac_ripemd160_loop: what?",
	"ah_hmac_ripemd160_result: what?",
	sizeof(rmd160_state), RMD160_DIGEST_LENGTH, RMD160_BLOCK_LENGTH,
	[](void *c) { RMD160Init(static_cast<rmd160_state *>(c)); },
	[](void *c, const uint8_t *p, size_t n) {
		RMD160Update(static_cast<rmd160_state *>(c), p, (uint32_t)n);
	},
	[](uint8_t *d, void *c) { RMD160Final(d, static_cast<rmd160_state *>(c)); },
};
// The pad is 0 because the keyed wrappers never read it: they pad the key to 64-byte blocks
// themselves.
constexpr ah_hash keyed_md5_hash = {
	"ah_keyed_md5_init: what?", "ah_keyed_md5_loop: what?", "ah_keyed_md5_result: what?",
	hmac_md5_hash.ctxsize, hmac_md5_hash.digest, 0,
	hmac_md5_hash.hinit, hmac_md5_hash.hupdate, hmac_md5_hash.hfinal,
};
constexpr ah_hash keyed_sha1_hash = {
	"ah_keyed_sha1_init: what?", "ah_keyed_sha1_loop: what?", "ah_keyed_sha1_result: what?",
	hmac_sha1_hash.ctxsize, hmac_sha1_hash.digest, 0,
	hmac_sha1_hash.hinit, hmac_sha1_hash.hupdate, hmac_sha1_hash.hfinal,
};

/* The SA's authentication key, or none. */
void
auth_key(const struct secasvar *sav, const uint8_t **key, size_t *len)
{
	*key = nullptr;
	*len = 0;
	if (sav != nullptr && sav->key_auth != nullptr) {
		*key = sadb_key_bytes(sav->key_auth);
		*len = sav->key_auth->sadb_key_bits / 8;
	}
}

/* RFC 2104: inner pad, outer pad, then the digest's context, in one allocation. */
template <const ah_hash &H>
int
hmac_init(struct ah_calc_state *state, struct secasvar *sav)
{
	if (state == nullptr)
		panic("%s", H.init_what);
	state->sav = sav;
	// A failed allocation leaves ctx null, so the caller has nothing to release.
	state->ctx = nullptr;
	// Layout: ipad at 0, opad at pad, context at 2 * pad, which for SHA-1 is 0, 64 and 128.
	// hmac_loop and hmac_result work out the same offsets, so the three must change together.
	uint8_t *p = static_cast<uint8_t *>(malloc(2 * H.pad + H.ctxsize, M_TEMP, M_NOSLEEP));
	if (p == nullptr)
		return ENOBUFS;
	uint8_t *ipad = p, *opad = p + H.pad;
	void *ctx = p + 2 * H.pad;
	const uint8_t *key;
	size_t klen;
	auth_key(sav, &key, &klen);
	uint8_t tk[kMaxDigest];
	// A key longer than the block is replaced by its digest: with SHA-1, 64 key bytes are used as
	// they are, while 65 become 20.
	if (klen > H.pad) {
		H.hinit(ctx);
		H.hupdate(ctx, key, klen);
		H.hfinal(tk, ctx);
		key = tk;
		klen = H.digest;
	}
	// The zeros extend a short key to the block, so the bytes behind it turn into plain 0x36 and
	// 0x5c.
	memset(ipad, 0, H.pad);
	memset(opad, 0, H.pad);
	if (klen != 0) {
		memcpy(ipad, key, klen);
		memcpy(opad, key, klen);
	}
	for (size_t i = 0; i < H.pad; i++) {
		ipad[i] ^= 0x36;
		opad[i] ^= 0x5c;
	}
	explicit_wipe(tk, sizeof(tk));
	// The inner hash starts here and hmac_loop only appends data to it. The opad waits in the
	// allocation for hmac_result.
	H.hinit(ctx);
	H.hupdate(ctx, ipad, H.pad);
	state->ctx = p;
	return 0;
}

template <const ah_hash &H>
void
hmac_loop(struct ah_calc_state *state, const uint8_t *addr, size_t len)
{
	if (state == nullptr || state->ctx == nullptr)
		panic("%s", H.loop_what);
	H.hupdate(static_cast<uint8_t *>(state->ctx) + 2 * H.pad, addr, len);
}

template <const ah_hash &H>
void
hmac_result(struct ah_calc_state *state, uint8_t *addr, size_t len)
{
	if (state == nullptr || state->ctx == nullptr)
		panic("%s", H.result_what);
	uint8_t *p = static_cast<uint8_t *>(state->ctx);
	void *ctx = p + 2 * H.pad;
	uint8_t digest[kMaxDigest];
	// digest takes the inner hash, then is input to the outer one and receives its result. The
	// context is started afresh in between.
	H.hfinal(digest, ctx);
	H.hinit(ctx);
	H.hupdate(ctx, p + H.pad, H.pad);
	H.hupdate(ctx, digest, H.digest);
	H.hfinal(digest, ctx);
	// A len above the digest's size leaves the remaining bytes of addr unwritten.
	memcpy(addr, digest, len < H.digest ? len : H.digest);
	explicit_wipe(digest, sizeof(digest));
	// The pads are the key XORed with a constant, so they are wiped along with the context.
	explicit_wipe(p, 2 * H.pad + H.ctxsize);
	free(p, M_TEMP);
	state->ctx = nullptr;
}

/* Key, 0x80, zeros to a 64-byte block boundary less 8, the key's bit count little-endian. */
template <const ah_hash &H>
int
keyed_init(struct ah_calc_state *state, struct secasvar *sav)
{
	if (state == nullptr)
		panic("%s", H.init_what);
	// keyed_result feeds the key a second time, so the SA and its key must last until then.
	state->sav = sav;
	void *ctx = malloc(H.ctxsize, M_TEMP, M_NOSLEEP);
	state->ctx = ctx;
	if (ctx == nullptr)
		return ENOBUFS;
	H.hinit(ctx);
	if (sav != nullptr) {
		const uint8_t *key;
		size_t klen;
		auth_key(sav, &key, &klen);
		if (klen != 0)
			H.hupdate(ctx, key, klen);
		const uint8_t mark = 0x80;
		H.hupdate(ctx, &mark, 1);
		static const uint8_t zeros[32] = {};
		// Fills up so that key, mark, zeros and the 8-byte count end on a block boundary. A
		// 16-byte key gives 64 - 25 = 39 zeros, sent as 32 and 7; 55 bytes need none, and 56 need
		// 63.
		size_t nz = (64 - (klen + 9) % 64) % 64;
		while (nz > 0) {
			size_t n = nz < sizeof(zeros) ? nz : sizeof(zeros);
			H.hupdate(ctx, zeros, n);
			nz -= n;
		}
		// A 16-byte key counts 128 bits, stored as 0x80 and seven zero bytes.
		uint64_t bits = (uint64_t)klen * 8;
		uint8_t le[8];
		for (int i = 0; i < 8; i++)
			le[i] = (uint8_t)(bits >> (8 * i));
		H.hupdate(ctx, le, sizeof(le));
	}
	return 0;
}

template <const ah_hash &H>
void
keyed_loop(struct ah_calc_state *state, const uint8_t *addr, size_t len)
{
	if (state == nullptr || state->ctx == nullptr)
		panic("%s", H.loop_what);
	H.hupdate(state->ctx, addr, len);
}

template <const ah_hash &H>
void
keyed_result(struct ah_calc_state *state, uint8_t *addr, size_t len)
{
	if (state == nullptr || state->ctx == nullptr)
		panic("%s", H.result_what);
	// The key closes the message as well, this time without padding.
	if (state->sav != nullptr) {
		const uint8_t *key;
		size_t klen;
		auth_key(state->sav, &key, &klen);
		if (klen != 0)
			H.hupdate(state->ctx, key, klen);
	}
	uint8_t digest[kMaxDigest];
	H.hfinal(digest, state->ctx);
	explicit_wipe(state->ctx, H.ctxsize);
	free(state->ctx, M_TEMP);
	state->ctx = nullptr;
	memcpy(addr, digest, len < H.digest ? len : H.digest);
	explicit_wipe(digest, sizeof(digest));
}

// Nothing is allocated, so ctx stays null; this row's loop and result do not look at it.
int
ah_none_init(struct ah_calc_state *state, struct secasvar *sav)
{
	state->sav = sav;
	state->ctx = nullptr;
	return 0;
}

void
ah_none_loop(struct ah_calc_state *, const uint8_t *, size_t)
{
}

void
ah_none_result(struct ah_calc_state *, uint8_t *addr, size_t len)
{
	// Gives finish defined bytes to handle, though with an ICV size of 0 none of them is copied
	// out.
	memset(addr, 0, len);
}

#define HMAC_ROW(name, bits, h) \
	{ ah_sumsiz_1216, ah_common_mature, bits, bits, name, hmac_init<h>, hmac_loop<h>, \
	  hmac_result<h> }

// ah_algorithm_lookup refers to these rows by position, so inserting one in the middle shifts the
// algorithms behind the ids. The two numbers are the key limits in bits.
const struct ah_algorithm ah_algorithm_table[] = {
	HMAC_ROW("hmac-md5", 128, hmac_md5_hash),
	HMAC_ROW("hmac-sha1", 160, hmac_sha1_hash),
	{ ah_sumsiz_1216, ah_common_mature, 128, 128, "keyed-md5", keyed_init<keyed_md5_hash>,
	  keyed_loop<keyed_md5_hash>, keyed_result<keyed_md5_hash> },
	{ ah_sumsiz_1216, ah_common_mature, 160, 160, "keyed-sha1",
	  keyed_init<keyed_sha1_hash>, keyed_loop<keyed_sha1_hash>,
	  keyed_result<keyed_sha1_hash> },
	{ ah_sumsiz_zero, ah_none_mature, 0, 2048, "none", ah_none_init, ah_none_loop,
	  ah_none_result },
	HMAC_ROW("hmac-sha2-256", 256, hmac_sha256_hash),
	HMAC_ROW("hmac-sha2-384", 384, hmac_sha384_hash),
	HMAC_ROW("hmac-sha2-512", 512, hmac_sha512_hash),
	HMAC_ROW("hmac-ripemd160", 160, hmac_rmd160_hash),
	{ ah_sumsiz_1216, ah_common_mature, 128, 128, "aes-xcbc-mac", ah_aes_xcbc_mac_init,
	  ah_aes_xcbc_mac_loop, ah_aes_xcbc_mac_result },
};

#undef HMAC_ROW

/* A scratch copy of len bytes of the packet (a cluster above a plain mbuf's room). */
struct mbuf *
scratch_copy(struct mbuf *m, int off, int len)
{
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	if (len > MLEN) {
		// m_clget returns no status: a clear MB_EXTERNAL flag is the sign that it got no cluster.
		m_clget(n, M_DONTWAIT);
		if ((n->m_flags & MB_EXTERNAL) == 0) {
			m_free(n);
			return nullptr;
		}
	}
	m_copydata(m, off, len, n->m_data);
	n->m_len = len;
	return n;
}

// Matches the longest IPv6 options header its length byte can claim, (255 + 1) * 8 = 2048 bytes.
// An AH header can claim at most (255 + 2) * 4 = 1028.
constexpr int kMaxAhCopy = 2048;

/*
 * Feeds the AH header at off (ahlen bytes): the first one with its ICV field zeroed in a
 * copy, later ones as received.
 */
int
feed_ah(struct mbuf *m, int off, int ahlen, bool first, const struct ah_algorithm *algo,
    struct ah_calc_state *state, struct secasvar *sav, int siz)
{
	// Only the first AH holds the ICV being computed; a later one is ordinary covered data.
	if (!first) {
		ah_update_mbuf(m, off, ahlen, algo, state);
		return 0;
	}
	struct mbuf *n = scratch_copy(m, off, ahlen);
	if (n == nullptr)
		return ENOBUFS;
	// With the new format, a 24-byte header and a 12-byte ICV, bytes 12 to 23 are zeroed. Padding
	// behind the ICV is fed as received, and a header too short for the full ICV is zeroed to its
	// end.
	const int icvoff = (sav->flags & SADB_X_EXT_OLD) ? (int)sizeof(struct ah)
	    : (int)sizeof(struct newah);
	if (icvoff < ahlen) {
		int z = ahlen - icvoff < siz ? ahlen - icvoff : siz;
		memset(n->m_data + icvoff, 0, (size_t)z);
	}
	algo->loop(state, reinterpret_cast<uint8_t *>(n->m_data), (size_t)ahlen);
	m_free(n);
	return 0;
}

/* The AH header length its length byte claims, and EMSGSIZE for a first one too big. */
int
ah_claimed_len(struct mbuf *m, int off, int *ahlen)
{
	if (m->m_pkthdr.len - off < (int)sizeof(struct ah))
		return EINVAL;
	// One formula fits both formats: a length byte of 4 gives 24 bytes, which is 8 + 16 in the old
	// format and 12 + 12 in the new one.
	uint8_t lenbyte;
	m_copydata(m, off + 1, 1, &lenbyte);
	*ahlen = ((int)lenbyte + 2) * 4;
	return 0;
}

/* Finishes into the caller's ICV, or releases the state when the computation failed. */
int
finish(const struct ah_algorithm *algo, struct ah_calc_state *state, int error,
    uint8_t *icv, size_t room, int siz)
{
	uint8_t sum[AH_MAXSUMSIZE];
	// Too small a buffer is an error; the ICV is not cut to fit.
	if (error == 0 && room < (size_t)siz)
		error = EINVAL;
	// Called after an error too, because it is what releases the state. The digest goes to sum
	// first, so icv is written on success alone.
	algo->result(state, sum, sizeof(sum));
	if (error == 0)
		memcpy(icv, sum, (size_t)siz);
	explicit_wipe(sum, sizeof(sum));
	return error;
}

// Compares the whole type byte, copy flag included. An option not listed here is treated as
// changeable.
bool
ip4_option_kept(uint8_t type)
{
	switch (type) {
	case 0x82:	/* security */
	case 0x85:	/* extended security */
	case 0x86:	/* commercial security */
	case 0x94:	/* router alert */
	case 0x95:	/* selective directed broadcast */
		return true;
	default:
		return false;
	}
}

/* The IPv4 options as the receiver computes them: the mutable ones zeroed whole. */
int
ip4_neutralise_options(uint8_t *p, int optlen)
{
	int i = 0;
	while (i < optlen) {
		const uint8_t type = p[i];
		// Bytes behind the end marker are left as they stand and still enter the sum.
		if (type == 0)		/* EOL */
			break;
		if (type == 1) {	/* NOP */
			i++;
			continue;
		}
		if (i + 1 >= optlen) {
			ipseclog((LOG_ERR, "ah4_calccksum: invalid IP option (type=%02x)\n", type));
			return EINVAL;
		}
		const int l = p[i + 1];
		// A length must cover at least the type and length bytes. A 0 let through would also keep
		// the loop at the same option for ever.
		if (l < 2 || i + l > optlen) {
			ipseclog((LOG_ERR, "ah4_calccksum: invalid IP option (type=%02x len=%02x)\n",
			    type, l));
			return EINVAL;
		}
		// Type and length bytes go as well, so a 7-byte record-route option becomes seven zeros.
		// The step below still works because l was read before.
		if (!ip4_option_kept(type))
			memset(p + i, 0, (size_t)l);
		i += l;
	}
	return 0;
}

// Feeds the fixed header, the options, any AH headers and then the rest. It returns 0 or an errno
// and never releases the state, which is left to finish.
int
ah4_walk(struct mbuf *m, const struct ah_algorithm *algo, struct ah_calc_state *state,
    struct secasvar *sav, int siz)
{
	const int total = m->m_pkthdr.len;
	// Room for the longest IPv4 header, 15 words of 4 bytes.
	uint8_t h[60];
	if (total < 20)
		return EINVAL;
	m_copydata(m, 0, 20, h);
	const int hlen = (h[0] & 0x0f) << 2;
	if (hlen < 20 || hlen > total)
		return EINVAL;
	h[8] = 0;			/* TTL */
	h[10] = h[11] = 0;		/* header checksum */
	if (ip4_ah_cleartos)
		h[1] = 0;
	// Flags and offset are assembled in host order, so ip4_ah_offsetmask applies in host order
	// too; the two lines below put them back in network order.
	const uint16_t fragword = (uint16_t)((h[6] << 8 | h[7]) & ip4_ah_offsetmask);
	h[6] = (uint8_t)(fragword >> 8);
	h[7] = (uint8_t)fragword;
	algo->loop(state, h, 20);
	if (hlen > 20) {
		m_copydata(m, 20, hlen - 20, h + 20);
		int error = ip4_neutralise_options(h + 20, hlen - 20);
		if (error)
			return error;
		algo->loop(state, h + 20, (size_t)(hlen - 20));
	}
	int proto = h[9];
	int off = hlen;
	bool first_ah = true;
	while (off < total) {
		// The first protocol other than AH takes the whole remainder, with no look inside.
		if (proto != IPPROTO_AH) {
			ah_update_mbuf(m, off, total - off, algo, state);
			break;
		}
		int ahlen;
		int error = ah_claimed_len(m, off, &ahlen);
		if (error)
			return error;
		// A first AH that overruns the packet is refused, while a later one is clipped to what is
		// there. The walk ends in either case, since a claimed length is never below 8.
		if (ahlen > total - off) {
			if (first_ah)
				return EMSGSIZE;
			ahlen = total - off;
		}
		if (first_ah && ahlen > kMaxAhCopy)
			return EMSGSIZE;
		uint8_t nxt;
		m_copydata(m, off, 1, &nxt);
		error = feed_ah(m, off, ahlen, first_ah, algo, state, sav, siz);
		if (error)
			return error;
		first_ah = false;
		proto = nxt;
		off += ahlen;
	}
	return 0;
}

/* A hop-by-hop or destination-options header with the en-route-changing data zeroed. */
int
feed_ip6_options(struct mbuf *m, int off, int len, const struct ah_algorithm *algo,
    struct ah_calc_state *state)
{
	if (len > kMaxAhCopy)
		return EMSGSIZE;
	struct mbuf *n = scratch_copy(m, off, len);
	if (n == nullptr)
		return ENOBUFS;
	uint8_t *p = reinterpret_cast<uint8_t *>(n->m_data);
	int error = 0;
	// The length byte counts 8-byte units beyond the first: 0 means 8 bytes, 2 means 24.
	if (len < 2 || (p[1] + 1) * 8 > len) {
		error = EINVAL;
	} else {
		const int hlen = (p[1] + 1) * 8;
		int i = 2;
		while (i < hlen) {
			if (p[i] == 0) {	/* Pad1 */
				i++;
				continue;
			}
			// The i + 2 test comes first, so the option's length byte is read only if it lies
			// inside the header.
			if (i + 2 > hlen || i + 2 + p[i + 1] > hlen) {
				error = EINVAL;
				break;
			}
			const int olen = p[i + 1];
			// Bit 0x20 of the type marks data that may change on the way. Unlike in the IPv4
			// options, type and length are kept.
			if (p[i] & 0x20)
				memset(p + i + 2, 0, (size_t)olen);
			i += 2 + olen;
		}
	}
	if (error == 0)
		algo->loop(state, p, (size_t)len);
	m_free(n);
	return error;
}

// Matches fe80::/10: only the top two bits of the second byte count, so 0x80 to 0xbf pass.
bool
link_local(const uint8_t *a)
{
	return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}

// Follows the header chain with ip6_nexthdr; each round feeds the bytes from off to next in the
// way their header type needs. As in ah4_walk, the state is left to finish.
int
ah6_walk(struct mbuf *m, const struct ah_algorithm *algo, struct ah_calc_state *state,
    struct secasvar *sav, int siz)
{
	const int total = m->m_pkthdr.len;
	int off = 0, proto = IPPROTO_IPV6;
	bool first_ip6 = true, first_ah = true;
	while (off < total) {
		int nxt = -1;
		int next = ip6_nexthdr(m, off, proto, &nxt);
		// A negative value means that no header follows, so the present one extends to the
		// packet's end. A next that does not advance is refused, as the loop would never finish.
		if (next < 0)
			next = total;
		else if (next <= off)
			return EINVAL;
		int error = 0;
		switch (proto) {
		case IPPROTO_IPV6:
			if (!first_ip6) {
				/* Tunnel mode: the inner packet is covered as it is. */
				ah_update_mbuf(m, off, total - off, algo, state);
				return 0;
			}
			if (next - off != (int)sizeof(struct ip6_hdr))
				return EINVAL;
			{
				uint8_t h[sizeof(struct ip6_hdr)];
				m_copydata(m, off, sizeof(h), h);
				// Version 6 with traffic class and flow label cleared. Payload length and next
				// header remain covered.
				h[0] = 0x60;
				h[1] = h[2] = h[3] = 0;
				h[7] = 0;		/* hop limit */
				// a is 8 for the source and 24 for the destination. Inside the kernel, bytes 2 and
				// 3 of a link-local address can hold the interface's scope, which means nothing to
				// the peer.
				for (int a = 8; a <= 24; a += 16)
					if (link_local(h + a))
						h[a + 2] = h[a + 3] = 0;
				algo->loop(state, h, sizeof(h));
			}
			first_ip6 = false;
			break;
		case IPPROTO_HOPOPTS:
		case IPPROTO_DSTOPTS:
			error = feed_ip6_options(m, off, next - off, algo, state);
			break;
		case IPPROTO_AH: {
			int ahlen;
			error = ah_claimed_len(m, off, &ahlen);
			if (error)
				break;
			// These breaks leave only the switch; the test behind it returns the error.
			if (first_ah && (ahlen > total - off || ahlen > kMaxAhCopy)) {
				error = EMSGSIZE;
				break;
			}
			error = feed_ah(m, off, next - off, first_ah, algo, state, sav, siz);
			first_ah = false;
			break;
		}
		default:
			ah_update_mbuf(m, off, next - off, algo, state);
			break;
		}
		if (error)
			return error;
		off = next;
		proto = nxt;
	}
	return 0;
}

} // namespace

// Ids and rows do not run in step: 251 is row 4 and 5 is row 5. An id without a row gives null.
const struct ah_algorithm *
ah_algorithm_lookup(int id)
{
	switch (id) {
	case 2: return &ah_algorithm_table[0];
	case 3: return &ah_algorithm_table[1];
	case 249: return &ah_algorithm_table[2];
	case 250: return &ah_algorithm_table[3];
	case 251: return &ah_algorithm_table[4];
	case 5: return &ah_algorithm_table[5];
	case 6: return &ah_algorithm_table[6];
	case 7: return &ah_algorithm_table[7];
	case 8: return &ah_algorithm_table[8];
	case 9: return &ah_algorithm_table[9];
	default: return nullptr;
	}
}

int
ah_sumsiz_1216(struct secasvar *sav)
{
	if (sav == nullptr)
		panic("ah_sumsiz_1216: null pointer is passed");
	// Old-format SAs carry 16 bytes, the others 12. The shortest results, MD5 and AES-XCBC-MAC,
	// have 16 bytes and so suffice for both.
	return (sav->flags & SADB_X_EXT_OLD) ? 16 : 12;
}

int
ah_sumsiz_zero(struct secasvar *sav)
{
	if (sav == nullptr)
		panic("ah_sumsiz_zero: null pointer is passed");
	return 0;
}

int
ah_common_mature(struct secasvar *sav)
{
	if (sav->key_auth == nullptr) {
		ipseclog((LOG_ERR, "ah_common_mature: no key is given.\n"));
		return 1;
	}
	const struct ah_algorithm *algo = ah_algorithm_lookup(sav->alg_auth);
	if (algo == nullptr) {
		ipseclog((LOG_ERR, "ah_common_mature: unsupported algorithm.\n"));
		return 1;
	}
	const int bits = sav->key_auth->sadb_key_bits;
	// The rows that use this check have equal limits, so hmac-sha1 takes 160 bits and no other
	// length.
	if (bits < algo->keymin || algo->keymax < bits) {
		ipseclog((LOG_ERR, "ah_common_mature: invalid key length %d for %s.\n", bits,
		    algo->name));
		return 1;
	}
	return 0;
}

int
ah_none_mature(struct secasvar *sav)
{
	// An SA without authentication is acceptable for ESP, but for AH it would leave nothing to
	// verify.
	if (sav->sah != nullptr && sav->sah->saidx.proto == IPPROTO_AH) {
		ipseclog((LOG_ERR, "ah_none_mature: protocol and algorithm mismatch.\n"));
		return 1;
	}
	return 0;
}

// Feeds len bytes from offset off of the chain, with one loop call for each mbuf touched. A range
// inside the first mbuf takes the short way; an offset beyond the chain panics.
void
ah_update_mbuf(struct mbuf *m, int off, int len, const struct ah_algorithm *algo,
    struct ah_calc_state *state)
{
	if (off + len <= m->m_len) {
		algo->loop(state, reinterpret_cast<uint8_t *>(m->m_data) + off, (size_t)len);
		return;
	}
	struct mbuf *n = m;
	// Turns off into an offset within n: 30 over mbufs of 20 and 50 bytes starts at byte 10 of the
	// second.
	while (n != nullptr && off >= n->m_len) {
		off -= n->m_len;
		n = n->m_next;
	}
	if (n == nullptr)
		panic("ah_update_mbuf: wrong offset specified");
	for (; n != nullptr && len > 0; n = n->m_next) {
		if (n->m_len == 0)
			continue;
		int tlen = n->m_len - off < len ? n->m_len - off : len;
		algo->loop(state, reinterpret_cast<uint8_t *>(n->m_data) + off, (size_t)tlen);
		len -= tlen;
		// Only the first mbuf is entered part-way.
		off = 0;
	}
}

int
ah4_calccksum(struct mbuf *m, uint8_t *icv, size_t room, const struct ah_algorithm *algo,
    struct secasvar *sav)
{
	// The walk takes the packet's length from m_pkthdr, so a chain without that header is refused.
	if ((m->m_flags & M_PKTHDR) == 0)
		return EINVAL;
	const int siz = algo->sumsiz(sav);
	struct ah_calc_state state;
	// A failed init leaves no state behind, hence the direct return. Once it has succeeded, finish
	// must run whatever the walk returns.
	int error = algo->init(&state, sav);
	if (error)
		return error;
	error = ah4_walk(m, algo, &state, sav, siz);
	return finish(algo, &state, error, icv, room, siz);
}

// Takes the same steps as ah4_calccksum under the same rules, but with the IPv6 walk.
int
ah6_calccksum(struct mbuf *m, uint8_t *icv, size_t room, const struct ah_algorithm *algo,
    struct secasvar *sav)
{
	if ((m->m_flags & M_PKTHDR) == 0)
		return EINVAL;
	const int siz = algo->sumsiz(sav);
	struct ah_calc_state state;
	int error = algo->init(&state, sav);
	if (error)
		return error;
	error = ah6_walk(m, algo, &state, sav, siz);
	return finish(algo, &state, error, icv, room, siz);
}

KERNEL_END
