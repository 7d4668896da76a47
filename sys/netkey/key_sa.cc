// What an SA holds: set from a PF_KEY message, checked against its protocol and
// algorithms, and turned back into a message.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "netkey/key.h"
#include "netkey/key_algs.h"

// Builds security associations from parsed PF_KEY messages, decides whether they may be used, and
// serialises them again. key_newsa allocates an SA, hashes it by SPI, fills it through
// key_setsaval for an ADD and hangs it on its head's larval list. key_setsaval copies keys,
// lifetimes and an IV into buffers the SA owns, checking mostly their shape. key_mature then
// checks SPI range, flags and key lengths against the algorithm tables and moves the SA to the
// mature state. It reads the protocol through sav->sah, so the SA must be attached to a head
// before it runs.
KERNEL_BEGIN

#define KEYLOG(...)						\
	do {							\
		if (ipsec_debug)				\
			log(LOG_DEBUG, __VA_ARGS__);		\
	} while (0)

namespace {

/* A copy of a stored record (lifetime, key) as one extension buffer. */
struct mbuf *
copy_record(const void *rec, int len)
{
	struct mbuf *m = key_mbuf_alloc(len);
	if (m == nullptr)
		return nullptr;
	// A second buffer in the chain means the record did not fit in one piece, and the memcpy below
	// needs len contiguous bytes, so a split allocation counts as a failure.
	if (m->m_next != nullptr) {
		m_freem(m);
		return nullptr;
	}
	memcpy(key_mtod<caddr_t>(m), rec, (size_t)len);
	return m;
}

/* The key bytes a key extension claims must be inside it: the transforms read that many. */
bool
key_fits(const struct sadb_ext *ext, int extlen)
{
	auto *k = reinterpret_cast<const struct sadb_key *>(ext);
	// Bits are rounded up to whole bytes: 160 bits need 20 bytes, 161 need 21. A 32-byte extension
	// leaves 24 bytes after the 8-byte header, so it may claim up to 192 bits. An extension that
	// is only a header passes just when it claims 0 bits.
	return (k->sadb_key_bits + 7u) / 8 <= (unsigned)(extlen - (int)sizeof(struct sadb_key));
}

// Copies a fixed sizeof(struct sadb_lifetime) whatever length the extension claims, so the caller
// must have checked extlen first. The result belongs to the caller; on null, *errp holds the
// reason.
struct sadb_lifetime *
copy_lifetime(const struct sadb_ext *ext, int *errp)
{
	auto *l = static_cast<struct sadb_lifetime *>(key_newbuf(ext, sizeof(struct sadb_lifetime)));
	if (l == nullptr) {
		*errp = ENOBUFS;
		return nullptr;
	}
	/* Byte lifetimes are not supported. */
	if (l->sadb_lifetime_bytes != 0) {
		free(l, M_SECA);
		*errp = EINVAL;
		return nullptr;
	}
	return l;
}

} // namespace

// The copy is allocated with M_NOSLEEP, so it can fail under memory pressure and each caller has
// to test for null. The caller owns the buffer, which is of type M_SECA and must be freed as such.
void *
key_newbuf(const void *src, size_t len)
{
	void *p = malloc(len, M_SECA, M_NOSLEEP);
	if (p == nullptr) {
		KEYLOG("key_newbuf: No more memory.\n");
		return nullptr;
	}
	memcpy(p, src, len);
	return p;
}

// Returns a larval SA holding one reference, or null with the reason in *errp. For GETSPI the SPI
// is 0 for now and no keys are set; key_getspi puts in the real SPI afterwards. For ADD the SPI
// comes from the message and key_setsaval fills in the rest.
struct secasvar *
key_newsa(struct mbuf *m, const struct key_msghdr *mhp, struct secashead *sah, int *errp)
{
	if (m == nullptr || mhp == nullptr || mhp->msg == nullptr || sah == nullptr)
		panic("key_newsa: NULL pointer is passed.");
	struct secasvar *sav = keydb_newsecasvar();
	if (sav == nullptr) {
		KEYLOG("key_newsa: No more memory.\n");
		*errp = ENOBUFS;
		return nullptr;
	}
	uint32_t spi;
	int error = 0;
	switch (mhp->msg->sadb_msg_type) {
	case SADB_GETSPI:
		spi = 0;
		break;
	case SADB_ADD:
		if (mhp->ext[SADB_EXT_SA] == nullptr) {
			KEYLOG("key_newsa: invalid message is passed.\n");
			error = EINVAL;
			break;
		}
		spi = reinterpret_cast<const struct sadb_sa *>(mhp->ext[SADB_EXT_SA])->sadb_sa_spi;
		break;
	default:
		error = EINVAL;
		break;
	}
	if (error == 0) {
		// The SA enters the SPI hash here while sav->sah is not yet set. That is why
		// key_checkspidup skips entries without a head, and why the error path below has to
		// unhash.
		key_sa_setspi(sav, spi);
		sav->seq = mhp->msg->sadb_msg_seq;
		if (mhp->msg->sadb_msg_type != SADB_GETSPI)
			error = key_setsaval(sav, m, mhp);
	}
	if (error != 0) {
		// A set le_prev tells an SA that key_sa_setspi has already linked from one refused before
		// that point. It must leave the hash before it is freed, or the chain would point at freed
		// memory.
		if (sav->spihash.le_prev != nullptr)
			list_remove(sav, &secasvar::spihash);
		keydb_delsecasvar(sav);
		*errp = error;
		return nullptr;
	}
	sav->pid = mhp->msg->sadb_msg_pid;
	sav->created = (int)time.tv_sec;
	sav->state = SADB_SASTATE_LARVAL;
	sav->refcnt = 1;
	sav->sah = sah;
	// The SA goes at the tail, so the larval list stays in order of creation. The walk makes this
	// linear in the number of larval SAs under the head.
	ListHead<secasvar> *larval = &sah->savtree[SADB_SASTATE_LARVAL];
	struct secasvar *last = list_first(larval);
	if (last == nullptr) {
		list_insert_head(larval, sav, &secasvar::chain);
	} else {
		while (list_next(last, &secasvar::chain) != nullptr)
			last = list_next(last, &secasvar::chain);
		list_insert_after(last, sav, &secasvar::chain);
	}
	*errp = 0;
	return sav;
}

// Replaces all that the SA holds with what the message carries. The old keys, lifetimes and IV are
// dropped first, so a failure does not bring them back: the SA is left without material and the
// callers discard it. Returns 0 or an errno. Key lengths are not compared with the algorithm's
// limits here; key_mature does that.
int
key_setsaval(struct secasvar *sav, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_setsaval: NULL pointer is passed.");
	key_sa_release_material(sav);
	sav->natt_type = 0;
	sav->natt_opt = 0;
	uint8_t satype = mhp->msg->sadb_msg_satype;
	int error = 0;

	if (mhp->ext[SADB_EXT_SA] != nullptr) {
		if (mhp->extlen[SADB_EXT_SA] < (int)sizeof(struct sadb_sa)) {
			error = EINVAL;
			goto fail;
		}
		auto *sa0 = reinterpret_cast<const struct sadb_sa *>(mhp->ext[SADB_EXT_SA]);
		sav->alg_auth = sa0->sadb_sa_auth;
		sav->alg_enc = sa0->sadb_sa_encrypt;
		sav->flags = sa0->sadb_sa_flags;
		// An SA with SADB_X_EXT_OLD gets no replay state, so sav->replay stays null and readers
		// such as key_sa_dumpmsg must test it.
		if (!(sav->flags & SADB_X_EXT_OLD)) {
			sav->replay = keydb_newsecreplay(sa0->sadb_sa_replay);
			if (sav->replay == nullptr) {
				error = ENOBUFS;
				goto fail;
			}
		}
	}

	if (mhp->ext[SADB_EXT_KEY_AUTH] != nullptr) {
		const struct sadb_ext *ext = mhp->ext[SADB_EXT_KEY_AUTH];
		int len = mhp->extlen[SADB_EXT_KEY_AUTH];
		if (len < (int)sizeof(struct sadb_key)) {
			error = EINVAL;
			goto fail;
		}
		bool typeok = satype == SADB_SATYPE_AH || satype == SADB_SATYPE_ESP ||
		    satype == SADB_X_SATYPE_TCPSIGNATURE;
		// A bare extension is a header with no key bytes after it. It is accepted only for the
		// null authentication algorithm, which has nothing to key.
		bool bare = len == (int)sizeof(struct sadb_key);
		if (!typeok || (bare && sav->alg_auth != SADB_X_AALG_NULL) || !key_fits(ext, len)) {
			KEYLOG("key_setsaval: invalid key_auth values.\n");
			error = EINVAL;
			goto fail;
		}
		sav->key_auth = static_cast<struct sadb_key *>(key_newbuf(ext, (size_t)len));
		if (sav->key_auth == nullptr) {
			error = ENOBUFS;
			goto fail;
		}
	}

	if (mhp->ext[SADB_EXT_KEY_ENCRYPT] != nullptr) {
		const struct sadb_ext *ext = mhp->ext[SADB_EXT_KEY_ENCRYPT];
		int len = mhp->extlen[SADB_EXT_KEY_ENCRYPT];
		if (len < (int)sizeof(struct sadb_key)) {
			error = EINVAL;
			goto fail;
		}
		bool bare = len == (int)sizeof(struct sadb_key);
		// For ESP a bare key extension goes with null encryption only; with a real cipher it is
		// refused. IPComp takes the opposite rule, a bare header or an error, and every other SA
		// type that sends this extension gets EINVAL.
		if (satype == SADB_SATYPE_ESP && (!bare || sav->alg_enc == SADB_EALG_NULL) &&
		    key_fits(ext, len)) {
			sav->key_enc = static_cast<struct sadb_key *>(key_newbuf(ext, (size_t)len));
			if (sav->key_enc == nullptr) {
				error = ENOBUFS;
				goto fail;
			}
		} else if (satype == SADB_X_SATYPE_IPCOMP && bare) {
			/* IPComp has no key: nothing is stored. */
		} else {
			KEYLOG("key_setsatval: invalid key_enc value.\n");
			error = EINVAL;
			goto fail;
		}
	}

	sav->ivlen = 0;
	switch (satype) {
	case SADB_SATYPE_ESP: {
		// An algorithm the table does not know is no error at this point: the SA just gets no IV,
		// and key_mature refuses it later. The lookup comes after the algorithm, flags and keys
		// are stored because the ivlen callback is handed the SA itself.
		const struct esp_algorithm *algo = esp_algorithm_lookup(sav->alg_enc);
		if (algo != nullptr && algo->ivlen != nullptr) {
			int ivlen = (*algo->ivlen)(algo, sav);
			if (ivlen > 0) {
				sav->iv = static_cast<caddr_t>(malloc((size_t)ivlen, M_SECA, M_NOSLEEP));
				if (sav->iv == nullptr) {
					error = ENOBUFS;
					goto fail;
				}
				// The length is recorded only once the buffer exists, so a nonzero ivlen means
				// that sav->iv points at that many bytes.
				sav->ivlen = ivlen;
				key_randomfill(sav->iv, (size_t)ivlen);
			}
		}
		break;
	}
	case SADB_SATYPE_AH:
	case SADB_X_SATYPE_IPCOMP:
		break;
	case SADB_X_SATYPE_TCPSIGNATURE:
		if (sav->alg_enc != SADB_EALG_NONE) {
			KEYLOG("key_setsaval: protocol and algorithm mismatched.\n");
			error = EINVAL;
			goto fail;
		}
		break;
	default:
		KEYLOG("key_setsaval: invalid SA type.\n");
		error = EINVAL;
		goto fail;
	}

	sav->created = (int)time.tv_sec;
	// Zeroed, so the usage counters of the current lifetime start from nothing; only the length,
	// type and time of addition are filled in below.
	sav->lft_c = static_cast<struct sadb_lifetime *>(
	    malloc(sizeof(struct sadb_lifetime), M_SECA, M_NOSLEEP | M_ZEROED));
	if (sav->lft_c == nullptr) {
		error = ENOBUFS;
		goto fail;
	}
	sav->lft_c->sadb_lifetime_len = PFKEY_UNIT64(sizeof(struct sadb_lifetime));
	sav->lft_c->sadb_lifetime_exttype = SADB_EXT_LIFETIME_CURRENT;
	// Going through uint32_t keeps a signed tv_sec from being sign-extended into the upper half of
	// the 64-bit field.
	sav->lft_c->sadb_lifetime_addtime = (uint64_t)(uint32_t)time.tv_sec;
	// Being static, this array may be jumped over by the earlier gotos; C++ forbids that for an
	// initialised automatic variable. The other locals after the first goto sit in inner blocks
	// for the same reason.
	static const int lifetime_types[] = {SADB_EXT_LIFETIME_HARD, SADB_EXT_LIFETIME_SOFT};
	for (int t : lifetime_types) {
		if (mhp->ext[t] == nullptr)
			continue;
		if (mhp->extlen[t] < (int)sizeof(struct sadb_lifetime)) {
			error = EINVAL;
			goto fail;
		}
		struct sadb_lifetime *l = copy_lifetime(mhp->ext[t], &error);
		if (l == nullptr)
			goto fail;
		(t == SADB_EXT_LIFETIME_HARD ? sav->lft_h : sav->lft_s) = l;
	}
	return 0;
fail:
	// Reached with any subset of the pieces stored, since each one is hung on the SA as soon as it
	// is allocated. Releasing through the SA therefore covers every exit above.
	key_sa_release_material(sav);
	return error;
}

namespace {

/* Key length in range and the row's own key check; *satisfied when the check passed. */
template <class Algo>
int
check_alg(const Algo *algo, const struct sadb_key *key, struct secasvar *sav,
    const char *lenmsg, bool *satisfied)
{
	// A missing key counts as 0 bits, so it passes only if the row's keymin is 0 or less. A row
	// without a mature callback returns 0 but leaves *satisfied alone, and the caller decides
	// whether that is enough.
	int bits = key != nullptr ? key->sadb_key_bits : 0;
	if (bits < algo->keymin || bits > algo->keymax) {
		KEYLOG(lenmsg, bits, algo->keymin, algo->keymax);
		return EINVAL;
	}
	if (algo->mature != nullptr) {
		if ((*algo->mature)(sav) != 0)
			return EINVAL;
		*satisfied = true;
	}
	return 0;
}

} // namespace

// Checks the finished SA against its protocol and, if nothing is wrong, makes it mature. The state
// changes only after the last check, so an SA that fails keeps the state it had. Returns 0 or an
// errno.
int
key_mature(struct secasvar *sav)
{
	uint16_t proto = sav->sah->saidx.proto;
	// The stored SPI is in network order, so it is converted before the range tests. SPIs below
	// 256 are reserved for ESP and AH: 255 is refused, 256 is the first accepted.
	uint32_t spi = ntohl(sav->spi);
	if ((proto == IPPROTO_ESP || proto == IPPROTO_AH) && spi < 256) {
		KEYLOG("key_mature: illegal range of SPI %u.\n", spi);
		return EINVAL;
	}
	if (proto == IPPROTO_TCP && spi != 0x1000) {
		KEYLOG("key_mature: SPI must be 0x1000 for TCPMD5.\n");
		return EINVAL;
	}
	bool checkauth = false, mustauth = false, checkenc = false, mustenc = false,
	    checkcomp = false;
	switch (proto) {
	case IPPROTO_IPV4:
	case IPPROTO_IPV6:
		break;
	case IPPROTO_TCP:
		if (sav->alg_enc != SADB_EALG_NONE) {
			KEYLOG("key_mature: encryption algorithm must be null for TCPMD5.\n");
			return EINVAL;
		}
		if (sav->alg_auth != SADB_X_AALG_TCP_MD5) {
			KEYLOG("key_mature: auth algorithm must be tcp-md5 for TCPMD5.\n");
			return EINVAL;
		}
		key_sa_chgstate(sav, SADB_SASTATE_MATURE);
		return 0;
	case IPPROTO_ESP:
		if ((sav->flags & (SADB_X_EXT_OLD | SADB_X_EXT_DERIV)) ==
		    (SADB_X_EXT_OLD | SADB_X_EXT_DERIV)) {
			KEYLOG("key_mature: invalid flag (derived) given to old-esp.\n");
			return EINVAL;
		}
		/* Null encryption without authentication would carry plaintext as protected. */
		if (sav->alg_enc == SADB_EALG_NULL &&
		    (sav->alg_auth == SADB_AALG_NONE || sav->alg_auth == SADB_X_AALG_NULL)) {
			KEYLOG("key_mature: null encryption needs authentication.\n");
			return EINVAL;
		}
		checkenc = mustenc = true;
		// Authentication is optional for ESP, so it is checked only when an algorithm is named,
		// and mustauth stays false. Encryption must be checked and satisfied, even if the cipher
		// is the null one.
		checkauth = sav->alg_auth != SADB_AALG_NONE;
		break;
	case IPPROTO_AH:
		if (sav->flags & SADB_X_EXT_DERIV) {
			KEYLOG("key_mature: invalid flag (derived) given to AH SA.\n");
			return EINVAL;
		}
		if (sav->alg_enc != SADB_EALG_NONE) {
			KEYLOG("key_mature: protocol and algorithm mismated.\n");
			return EINVAL;
		}
		checkauth = mustauth = true;
		break;
	case IPPROTO_IPCOMP:
		if (sav->alg_auth != SADB_AALG_NONE) {
			KEYLOG("key_mature: protocol and algorithm mismated.\n");
			return EINVAL;
		}
		// An IPComp CPI is 16 bits on the wire, so 0xffff passes and 0x10000 is refused, unless
		// SADB_X_EXT_RAWCPI is set.
		if (!(sav->flags & SADB_X_EXT_RAWCPI) && spi > 0xffff) {
			KEYLOG("key_mature: invalid cpi for IPComp.\n");
			return EINVAL;
		}
		checkcomp = true;
		break;
	default:
		KEYLOG("key_mature: Invalid satype.\n");
		return EPROTONOSUPPORT;
	}

	if (checkauth) {
		const struct ah_algorithm *algo = ah_algorithm_lookup(sav->alg_auth);
		if (algo == nullptr) {
			KEYLOG("key_mature: unknown authentication algorithm.\n");
			return EINVAL;
		}
		bool satisfied = false;
		int error = check_alg(algo, sav->key_auth, sav,
		    "key_mature: invalid AH key length %d (%d-%d allowed)\n", &satisfied);
		if (error)
			return error;
		if (mustauth && !satisfied) {
			KEYLOG("key_mature: no satisfy algorithm for AH\n");
			return EINVAL;
		}
	}
	if (checkenc) {
		const struct esp_algorithm *algo = esp_algorithm_lookup(sav->alg_enc);
		if (algo == nullptr) {
			KEYLOG("key_mature: unknown encryption algorithm.\n");
			return EINVAL;
		}
		bool satisfied = false;
		int error = check_alg(algo, sav->key_enc, sav,
		    "key_mature: invalid ESP key length %d (%d-%d allowed)\n", &satisfied);
		if (error)
			return error;
		if (mustenc && !satisfied) {
			KEYLOG("key_mature: no satisfy algorithm for ESP\n");
			return EINVAL;
		}
	}
	// For IPComp the compression algorithm is kept in alg_enc, so that field is looked up in the
	// compression table.
	if (checkcomp && ipcomp_algorithm_lookup(sav->alg_enc) == nullptr) {
		KEYLOG("key_mature: unknown compression algorithm.\n");
		return EINVAL;
	}
	key_sa_chgstate(sav, SADB_SASTATE_MATURE);
	return 0;
}

// Builds a full message for one SA, used for GET and DUMP replies. It includes the authentication
// and encryption keys, so it differs from the UPDATE and ADD reply, which leaves them out.
struct mbuf *
key_sa_dumpmsg(struct secasvar *sav, uint8_t type, uint8_t satype, uint32_t seq, uint32_t pid)
{
	struct mbuf *result = key_build_msg(type, 0, satype, seq, pid, (uint16_t)sav->refcnt);
	if (result == nullptr)
		return nullptr;
	const struct secasindex *idx = &sav->sah->saidx;
	// At most 12 entries are used: SA, SA2, three lifetimes, two addresses, two keys and three NAT
	// traversal records. The array must grow if a part is added beyond 13. Results are not tested
	// one by one; a null goes into the array and is left to key_cat_parts.
	struct mbuf *parts[13];
	int n = 0;
	parts[n++] = key_build_sa(sav);
	parts[n++] = key_build_sa2(idx->mode,
	    sav->replay != nullptr ? (uint32_t)sav->replay->count : 0, idx->reqid);
	const struct sadb_lifetime *lfts[] = {sav->lft_h, sav->lft_s, sav->lft_c};
	for (const struct sadb_lifetime *l : lfts)
		if (l != nullptr)
			parts[n++] = copy_record(l, sizeof(*l));
	parts[n++] = key_build_addr(SADB_EXT_ADDRESS_SRC, key_sa(&idx->src), PFKEY_PREFIX_FULL,
	    IPSEC_ULPROTO_ANY);
	parts[n++] = key_build_addr(SADB_EXT_ADDRESS_DST, key_sa(&idx->dst), PFKEY_PREFIX_FULL,
	    IPSEC_ULPROTO_ANY);
	const struct sadb_key *keys[] = {sav->key_auth, sav->key_enc};
	// The stored key keeps its own extension header, whose length is in 64-bit units: a
	// sadb_key_len of 4 gives a 32-byte copy.
	for (const struct sadb_key *k : keys)
		if (k != nullptr)
			parts[n++] = copy_record(k, (int)PFKEY_UNUNIT64(k->sadb_key_len));
	parts[n++] = key_build_natt_type((uint8_t)sav->natt_type);
	parts[n++] = key_build_natt_port(key_portfromsaddr(key_sa(&idx->src)),
	    SADB_X_EXT_NATT_SPORT);
	parts[n++] = key_build_natt_port(key_portfromsaddr(key_sa(&idx->dst)),
	    SADB_X_EXT_NATT_DPORT);
	return key_cat_parts(result, parts, n);
}

// Identities must come as a pair of the same type or not at all. A valid pair is not kept: both
// pointers on the head are null after success. On EINVAL the head is unchanged.
int
key_setident(struct secashead *sah, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (sah == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_setident: NULL pointer is passed.");
	const struct sadb_ext *s = mhp->ext[SADB_EXT_IDENTITY_SRC];
	const struct sadb_ext *d = mhp->ext[SADB_EXT_IDENTITY_DST];
	if (s == nullptr && d == nullptr) {
		sah->idents = sah->identd = nullptr;
		return 0;
	}
	if (s == nullptr || d == nullptr) {
		KEYLOG("key_setident: invalid identity.\n");
		return EINVAL;
	}
	if (reinterpret_cast<const struct sadb_ident *>(s)->sadb_ident_type !=
	    reinterpret_cast<const struct sadb_ident *>(d)->sadb_ident_type) {
		KEYLOG("key_setident: ident type mismatch.\n");
		return EINVAL;
	}
	sah->idents = sah->identd = nullptr;
	return 0;
}

// Gathers the reply to UPDATE and ADD from the request. The key extensions are not in the list, so
// key material is not echoed back. The 9 must equal the number of types listed after it. The
// request m is not freed here; the caller does that.
struct mbuf *
key_getmsgbuf_x1(struct mbuf *m, const struct key_msghdr *mhp)
{
	if (m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_getmsgbuf_x1: NULL pointer is passed.");
	struct mbuf *n = key_gather(m, mhp, 1, 9, SADB_EXT_RESERVED, SADB_EXT_SA, SADB_X_EXT_SA2,
	    SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST, SADB_EXT_LIFETIME_HARD,
	    SADB_EXT_LIFETIME_SOFT, SADB_EXT_IDENTITY_SRC, SADB_EXT_IDENTITY_DST);
	if (n == nullptr)
		return nullptr;
	if (n->m_len < (int)sizeof(struct sadb_msg)) {
		// The header has to be contiguous before it is written through a pointer. m_pullup frees
		// the chain when it fails, so there is nothing left to free on null.
		n = m_pullup(n, sizeof(struct sadb_msg));
		if (n == nullptr)
			return nullptr;
	}
	auto *msg = key_mtod<struct sadb_msg *>(n);
	msg->sadb_msg_errno = 0;
	msg->sadb_msg_len = (uint16_t)PFKEY_UNIT64((unsigned)n->m_pkthdr.len);
	return n;
}

KERNEL_END
