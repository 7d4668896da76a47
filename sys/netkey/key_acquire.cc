// Asking key daemons for missing SAs (ACQUIRE with its proposals and rate limit), their
// registration with the supported-algorithm lists, promiscuous listening and the
// NAT-mapping notice.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netkey/key.h"
#include "netkey/key_algs.h"
#include "netkey/keysock.h"

// Asks key daemons for security associations the kernel lacks and answers their registration,
// promiscuous and acquire messages. A request goes through key_acquire, which finds or creates an
// entry in key_acq_list, uses that entry's counter to limit repeats, and then joins header,
// addresses, policy and proposals into one mbuf chain for the registered sockets. key_spdacquire
// does the same for a policy without requests, with its own list, key_spacq_list. Messages from a
// daemon enter through key_acquire2, key_register, key_promisc and key_nat_map, which take over
// the mbuf and either free it, send it on or hand it to key_senderror.
KERNEL_BEGIN

#define KEYLOG(...)						\
	do {							\
		if (ipsec_debug)				\
			log(LOG_DEBUG, __VA_ARGS__);		\
	} while (0)

namespace {

int
now_seconds(void)
{
	return (int)time.tv_sec;
}

// The socket address begins right behind the fixed sadb_address header. There is no check here, so
// the caller must first have confirmed with have_ext that the extension is present and holds at
// least that header.
const struct sockaddr *
ext_addr(const struct key_msghdr *mhp, int t)
{
	return reinterpret_cast<const struct sockaddr *>(
	    reinterpret_cast<const uint8_t *>(mhp->ext[t]) + sizeof(struct sadb_address));
}

// Both min and extlen are byte counts. An absent extension fails even when min is 0.
bool
have_ext(const struct key_msghdr *mhp, int t, int min)
{
	return mhp->ext[t] != nullptr && mhp->extlen[t] >= min;
}

/* One combination with the default lifetimes, in a buffer of its own. */
struct mbuf *
new_comb(struct sadb_comb **combp)
{
	struct mbuf *m = key_mbuf_alloc(sizeof(struct sadb_comb));
	if (m == nullptr)
		return nullptr;
	// The combination is written through one flat pointer, so a buffer that came back as a chain
	// is given up.
	if (m->m_next != nullptr) {
		m_freem(m);
		return nullptr;
	}
	auto *comb = key_mtod<struct sadb_comb *>(m);
	memset(comb, 0, sizeof(*comb));
	comb->sadb_comb_soft_allocations = 1;
	comb->sadb_comb_hard_allocations = 1;
	comb->sadb_comb_soft_bytes = 0;
	comb->sadb_comb_hard_bytes = 0;
	comb->sadb_comb_hard_addtime = 86400;
	// The soft limit is 80 percent of the hard one, 69120 of 86400 seconds here and 23040 of 28800
	// below, which leaves time to negotiate a replacement before the hard expiry. The
	// multiplication comes first so that integer division does not yield 0.
	comb->sadb_comb_soft_addtime = 86400 * 80 / 100;
	comb->sadb_comb_hard_usetime = 28800;
	comb->sadb_comb_soft_usetime = 28800 * 80 / 100;
	*combp = comb;
	return m;
}

// Adds up m_len buffer by buffer instead of reading a packet header length, because the proposal
// lists here are linked by hand through m_next and no header length is kept up to date for them.
int
chain_len(const struct mbuf *m)
{
	int len = 0;
	for (; m != nullptr; m = m->m_next)
		len += m->m_len;
	return len;
}

/* The acquire message's header, addresses and (when given) request-less policy. */
struct mbuf *
acquire_msg(uint8_t type, uint8_t satype, uint32_t seq, const struct secasindex *saidx,
    const struct secpolicy *sp)
{
	struct mbuf *m = key_build_msg(type, 0, satype, seq, 0, 0);
	if (m == nullptr)
		return nullptr;
	// Room for the most this can collect: two addresses and one policy. key_acquire passes the
	// addresses and perhaps a policy, key_spdacquire the policy alone, so n ends as 1, 2 or 3.
	struct mbuf *parts[3];
	int n = 0;
	if (saidx != nullptr) {
		parts[n++] = key_build_addr(SADB_EXT_ADDRESS_SRC, key_sa(&saidx->src),
		    PFKEY_PREFIX_FULL, IPSEC_ULPROTO_ANY);
		parts[n++] = key_build_addr(SADB_EXT_ADDRESS_DST, key_sa(&saidx->dst),
		    PFKEY_PREFIX_FULL, IPSEC_ULPROTO_ANY);
	}
	if (sp != nullptr)
		parts[n++] = key_build_policy((uint16_t)sp->policy, sp->dir, sp->id);
	return key_cat_parts(m, parts, n);
}

} // namespace

/* Acquire entries */

struct secacq *
key_newacq(const struct secasindex *saidx)
{
	// M_NOSLEEP makes the allocation fail instead of waiting, so null has to be handled.
	// key_acquire gets here with the network interrupt level raised, where sleeping is not an
	// option.
	auto *acq = static_cast<struct secacq *>(
	    malloc(sizeof(struct secacq), M_SECA, M_NOSLEEP | M_ZEROED));
	if (acq == nullptr) {
		KEYLOG("key_newacq: No more memory.\n");
		return nullptr;
	}
	acq->saidx = *saidx;
	// Zero is skipped when the counter wraps: 0xffffffff is followed by 1. key_acquire2 takes
	// sequence 0 as "not given", so an entry numbered 0 could not be found from a daemon's reply.
	key_acq_seq = key_acq_seq == 0xffffffffu ? 1 : key_acq_seq + 1;
	acq->seq = key_acq_seq;
	acq->created = now_seconds();
	// Starts at 1 because the caller sends a message straight after creating the entry, and that
	// first request counts.
	acq->count = 1;
	list_insert_head(&key_acq_list, acq, &secacq::chain);
	return acq;
}

// Returns the entry itself, still linked in key_acq_list, or null. key_acquire calls this with
// splsoftnet raised and keeps it raised while it uses the entry.
struct secacq *
key_find_acq(const struct secasindex *saidx)
{
	for (struct secacq *acq = list_first(&key_acq_list); acq != nullptr;
	    acq = list_next(acq, &secacq::chain))
		if (key_saidx_equal(saidx, &acq->saidx))
			return acq;
	return nullptr;
}

// Lets a daemon's failure report be matched to its request, since that report carries a sequence
// number and no addresses.
struct secacq *
key_find_acq_by_seq(uint32_t seq)
{
	for (struct secacq *acq = list_first(&key_acq_list); acq != nullptr;
	    acq = list_next(acq, &secacq::chain))
		if (acq->seq == seq)
			return acq;
	return nullptr;
}

struct secspacq *
key_newspacq(const struct secpolicyindex *spidx)
{
	if (spidx == nullptr)
		return nullptr;
	auto *acq = static_cast<struct secspacq *>(
	    malloc(sizeof(struct secspacq), M_SECA, M_NOSLEEP | M_ZEROED));
	if (acq == nullptr) {
		KEYLOG("key_newspacq: No more memory.\n");
		return nullptr;
	}
	acq->spidx = *spidx;
	acq->created = now_seconds();
	// Unlike key_newacq this starts at 0, so one more repeat is swallowed before the next message.
	// With key_blockacq_count at 10, the counts 0 to 10 hold back 11 calls and the call after them
	// sends.
	acq->count = 0;
	list_insert_head(&key_spacq_list, acq, &secspacq::chain);
	return acq;
}

struct secspacq *
key_find_spacq(const struct secpolicyindex *spidx)
{
	for (struct secspacq *acq = list_first(&key_spacq_list); acq != nullptr;
	    acq = list_next(acq, &secspacq::chain))
		if (key_cmpspidx_exactly(spidx, &acq->spidx))
			return acq;
	return nullptr;
}

/* Proposals */

struct mbuf *
key_comb_list_ah(void)
{
	// New combinations are put in front, so the finished list runs from the higher id to the lower
	// one.
	struct mbuf *result = nullptr;
	for (int id = 1; id <= 251; id++) {
		/* Only the two HMACs are offered. */
		if (id != 2 && id != 3)
			continue;
		const struct ah_algorithm *algo = ah_algorithm_lookup(id);
		// An algorithm whose longest key is still below the configured minimum could never meet
		// it, so it is left out.
		if (algo == nullptr || algo->keymax < key_ah_keymin)
			continue;
		struct sadb_comb *comb;
		struct mbuf *m = new_comb(&comb);
		if (m == nullptr) {
			// The list is all or nothing: when one buffer fails, those already built are freed.
			// The caller gets null both then and when no algorithm qualifies.
			m_freem(result);
			return nullptr;
		}
		comb->sadb_comb_auth = (uint8_t)id;
		// The larger of the two minimums is offered. If the algorithm starts at 128 bits and
		// key_ah_keymin is 160, the daemon sees 160.
		comb->sadb_comb_auth_minbits =
		    (uint16_t)(algo->keymin > key_ah_keymin ? algo->keymin : key_ah_keymin);
		comb->sadb_comb_auth_maxbits = (uint16_t)algo->keymax;
		m->m_next = result;
		result = m;
	}
	return result;
}

// Builds the product of ciphers and authentication algorithms: each usable cipher gets a fresh
// list from key_comb_list_ah, whose combinations are then completed with the cipher's fields.
// Three ciphers and two HMACs give six combinations.
struct mbuf *
key_getcomb_esp(void)
{
	struct mbuf *result = nullptr;
	for (int id = 1; id <= 250; id++) {
		/* Null encryption is never proposed: a daemon would agree to send in the clear. */
		if (id == 11)
			continue;
		const struct esp_algorithm *algo = esp_algorithm_lookup(id);
		if (algo == nullptr || algo->keymax < key_esp_keymin)
			continue;
		struct mbuf *list;
		// With ESP authentication switched off, the cipher gets one combination whose
		// authentication fields stay zero.
		if (key_esp_auth == 0) {
			struct sadb_comb *comb;
			list = new_comb(&comb);
		} else {
			list = key_comb_list_ah();
		}
		// A failed or empty list costs this cipher alone. Combinations gathered for earlier ids
		// are kept.
		if (list == nullptr)
			continue;
		if (chain_len(list) % (int)sizeof(struct sadb_comb) != 0)
			panic("assumption failed in key_getcomb_esp");
		// At this point each buffer still holds exactly one combination, which is why one key_mtod
		// per buffer is enough. The fields must be filled in before m_cat below, because m_cat may
		// copy small buffers together.
		for (struct mbuf *n = list; n != nullptr; n = n->m_next) {
			auto *comb = key_mtod<struct sadb_comb *>(n);
			comb->sadb_comb_encrypt = (uint8_t)id;
			comb->sadb_comb_encrypt_minbits = (uint16_t)(algo->keymin > key_esp_keymin
				? algo->keymin
				: key_esp_keymin);
			comb->sadb_comb_encrypt_maxbits = (uint16_t)algo->keymax;
		}
		if (result == nullptr)
			result = list;
		else
			m_cat(result, list);
	}
	return result;
}

// Compression has no keys, so the key length fields keep the zeros from new_comb and the algorithm
// id goes into the encrypt field.
struct mbuf *
key_comb_list_ipcomp(void)
{
	struct mbuf *result = nullptr;
	for (int id = 1; id <= 4; id++) {
		if (ipcomp_algorithm_lookup(id) == nullptr)
			continue;
		struct sadb_comb *comb;
		struct mbuf *m = new_comb(&comb);
		if (m == nullptr) {
			m_freem(result);
			return nullptr;
		}
		comb->sadb_comb_encrypt = (uint8_t)id;
		m->m_next = result;
		result = m;
	}
	return result;
}

// Returns a proposal extension followed by its combinations, owned by the caller. Null means an
// unsupported protocol, no usable algorithm or no memory, and key_acquire then sends its message
// without a proposal.
struct mbuf *
key_build_proposal(const struct secasindex *saidx)
{
	struct mbuf *combs;
	switch (saidx->proto) {
	case IPPROTO_ESP:
		combs = key_getcomb_esp();
		break;
	case IPPROTO_AH:
		combs = key_comb_list_ah();
		break;
	case IPPROTO_IPCOMP:
		combs = key_comb_list_ipcomp();
		break;
	default:
		return nullptr;
	}
	if (combs == nullptr)
		return nullptr;
	struct mbuf *m = key_mbuf_alloc(sizeof(struct sadb_prop));
	if (m == nullptr || m->m_next != nullptr) {
		m_freem(m);
		m_freem(combs);
		return nullptr;
	}
	auto *prop = key_mtod<struct sadb_prop *>(m);
	memset(prop, 0, sizeof(*prop));
	// The length covers the header and the combinations behind it, in units of 8 bytes. Two
	// combinations of 72 bytes and the 8-byte header make 152 bytes, stored as 19.
	prop->sadb_prop_len =
	    (uint16_t)PFKEY_UNIT64((unsigned)(sizeof(*prop) + (unsigned)chain_len(combs)));
	prop->sadb_prop_exttype = SADB_EXT_PROPOSAL;
	prop->sadb_prop_replay = 32;
	m->m_next = combs;
	return m;
}

int
key_acquire(const struct secasindex *saidx, struct secpolicy *sp)
{
	if (saidx == nullptr)
		panic("key_acquire: NULL pointer is passed.");
	uint8_t satype = key_proto_to_satype(saidx->proto);
	if (satype == 0)
		panic("key_acquire: invalid proto is passed.");
	// Held until return, so that the entry found or created below cannot change between the count
	// check and the use of its sequence number.
	SplGuard g(splsoftnet());
	struct secacq *acq = key_find_acq(saidx);
	if (acq != nullptr) {
		// Repeats are counted and reported as success without sending. With key_blockacq_count at
		// 10, the first call creates the entry and sends, the next 10 raise the count from 1 to 11
		// in silence, and the one after resets it to 0 and sends again with the same sequence
		// number.
		if (acq->count <= key_blockacq_count) {
			acq->count++;
			return 0;
		}
		acq->count = 0;
	} else {
		acq = key_newacq(saidx);
		if (acq == nullptr)
			return ENOBUFS;
	}
	struct mbuf *m = acquire_msg(SADB_ACQUIRE, satype, acq->seq, saidx, sp);
	if (m == nullptr)
		return ENOBUFS;
	struct mbuf *prop = key_build_proposal(saidx);
	if (prop != nullptr) {
		// m_cat does not touch the packet header length, so it is raised by hand. This has to come
		// before the join, since afterwards the proposal's first buffers may have been merged into
		// the message and freed. The message's own length field is then recomputed from the new
		// total.
		m->m_pkthdr.len += chain_len(prop);
		m_cat(m, prop);
		key_mtod<struct sadb_msg *>(m)->sadb_msg_len =
		    (uint16_t)PFKEY_UNIT64((unsigned)m->m_pkthdr.len);
	}
	return key_sendup_mbuf(nullptr, m, KEY_SENDUP_REGISTERED);
}

int
key_spdacquire(struct secpolicy *sp)
{
	if (sp == nullptr)
		panic("key_spdacquire: NULL pointer is passed.");
	// This path is for a policy that demands IPsec but does not say how, so the daemon has to
	// supply the requests. A policy that already has some belongs to key_acquire.
	if (sp->req != nullptr)
		panic("key_spdacquire: called but there is request.");
	if (sp->policy != IPSEC_POLICY_IPSEC)
		panic("key_spdacquire: policy mismathed. IPsec is expected.");
	if (sp->spidx == nullptr)
		return EOPNOTSUPP;
	SplGuard g(splsoftnet());
	struct secspacq *acq = key_find_spacq(sp->spidx);
	if (acq != nullptr) {
		// The same limit as in key_acquire, kept per policy selector instead of per address pair.
		if (acq->count <= key_blockacq_count) {
			acq->count++;
			return 0;
		}
		acq->count = 0;
	} else if (key_newspacq(sp->spidx) == nullptr) {
		return ENOBUFS;
	}
	// No addresses and sequence 0 are passed, so the policy extension is what tells the daemon
	// which policy is meant.
	struct mbuf *m = acquire_msg(SADB_X_SPDACQUIRE, SADB_SATYPE_UNSPEC, 0, nullptr, sp);
	if (m == nullptr)
		return ENOBUFS;
	return key_sendup_mbuf(nullptr, m, KEY_SENDUP_REGISTERED);
}

int
key_acquire2(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_acquire2: NULL pointer is passed.");
	// A message of just the header, 16 bytes or 2 units, is a failure report. Anything longer is
	// handled below as a request for an SA.
	if (mhp->msg->sadb_msg_len == PFKEY_UNIT64(sizeof(struct sadb_msg))) {
		/* A daemon reports that it could not get the SA. */
		uint32_t seq = mhp->msg->sadb_msg_seq;
		if (seq == 0) {
			KEYLOG("key_acquire2: must specify sequence number.\n");
		} else {
			struct secacq *acq = key_find_acq_by_seq(seq);
			if (acq != nullptr) {
				// Restarts the entry's age and count, so later requests for the same addresses are
				// held back afresh from 0. An unknown sequence number is ignored, and the message
				// is freed with success either way.
				acq->created = now_seconds();
				acq->count = 0;
			}
		}
		m_freem(m);
		return 0;
	}
	uint16_t proto = key_satype_to_proto(mhp->msg->sadb_msg_satype);
	if (mhp->msg->sadb_msg_satype == SADB_SATYPE_UNSPEC || proto == 0) {
		KEYLOG("key_acquire2: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!have_ext(mhp, SADB_EXT_ADDRESS_SRC, (int)sizeof(struct sadb_address)) ||
	    !have_ext(mhp, SADB_EXT_ADDRESS_DST, (int)sizeof(struct sadb_address)) ||
	    !have_ext(mhp, SADB_EXT_PROPOSAL, (int)sizeof(struct sadb_prop))) {
		KEYLOG("key_acquire2: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	const struct sockaddr *src = ext_addr(mhp, SADB_EXT_ADDRESS_SRC);
	const struct sockaddr *dst = ext_addr(mhp, SADB_EXT_ADDRESS_DST);
	// sa_len comes from the message and sets the size of the copies below, so both lengths must be
	// checked before any memcpy.
	if (key_checksalen(src) != 0 || key_checksalen(dst) != 0)
		return key_senderror(so, m, EINVAL);
	struct secasindex saidx;
	// Fields not filled in below, such as mode, take part in the matching as zero.
	memset(&saidx, 0, sizeof(saidx));
	memcpy(&saidx.src, src, src->sa_len);
	memcpy(&saidx.dst, dst, dst->sa_len);
	saidx.proto = proto;
	SplGuard g(splsoftnet());
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		// Dead heads do not count as an existing SA, so a new one may be requested while they wait
		// to be removed.
		if (sah->state == SADB_SASTATE_DEAD)
			continue;
		if (key_saidx_match_request(&sah->saidx, &saidx)) {
			KEYLOG("key_acquire2: a SA exists already.\n");
			return key_senderror(so, m, EEXIST);
		}
	}
	// Takes splsoftnet again inside the level already held here, which nests. A request held back
	// by the limit also returns 0, so the daemon's message is still passed on below.
	int error = key_acquire(&saidx, nullptr);
	if (error != 0) {
		KEYLOG("key_acquire2: error %d returned from key_acquire.\n", error);
		return key_senderror(so, m, error);
	}
	return key_sendup_mbuf(so, m, KEY_SENDUP_REGISTERED);
}

/* Registration */

int
key_register(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_register: NULL pointer is passed.");
	uint8_t satype = mhp->msg->sadb_msg_satype;
	// satype indexes key_reg_lists, which has SADB_SATYPE_MAX + 1 slots, so this bound must come
	// before the list is touched.
	if (satype > SADB_SATYPE_MAX)
		return key_senderror(so, m, EINVAL);
	// An unspecified type registers nothing and just fetches the algorithm lists.
	if (satype != SADB_SATYPE_UNSPEC) {
		for (struct secreg *reg = list_first(&key_reg_lists[satype]); reg != nullptr;
		    reg = list_next(reg, &secreg::chain)) {
			if (reg->so == so) {
				KEYLOG("key_register: socket exists already.\n");
				return key_senderror(so, m, EEXIST);
			}
		}
		struct secreg *reg = keydb_newsecreg();
		if (reg == nullptr) {
			KEYLOG("key_register: No more memory.\n");
			return key_senderror(so, m, ENOBUFS);
		}
		reg->so = so;
		list_insert_head(&key_reg_lists[satype], reg, &secreg::chain);
		// Counts the lists this socket is on. key_freereg takes one off for each entry it removes.
		if (sotokeycb(so) != nullptr)
			sotokeycb(so)->kp_registered++;
	}

	// First pass of two: the counts fix the reply's size, and the loops further down fill it. Both
	// passes must use the same id ranges and the same test, or the records would not match the
	// space reserved.
	int nauth = 0, nenc = 0;
	for (int id = 1; id <= 251; id++)
		if (ah_algorithm_lookup(id) != nullptr)
			nauth++;
	for (int id = 1; id <= 250; id++)
		if (esp_algorithm_lookup(id) != nullptr)
			nenc++;
	// A header of 8 bytes plus 8 per algorithm, so two algorithms take 24 bytes or 3 units. With
	// none, the extension is left out altogether.
	int alen = nauth != 0 ? (int)(sizeof(struct sadb_supported) +
				      (size_t)nauth * sizeof(struct sadb_alg))
			      : 0;
	int elen = nenc != 0 ? (int)(sizeof(struct sadb_supported) +
				     (size_t)nenc * sizeof(struct sadb_alg))
			     : 0;
	int tlen = (int)sizeof(struct sadb_msg) + alen + elen;
	// The reply is written through one flat pointer and therefore has to fit a single cluster.
	if (tlen > MCLBYTES)
		return key_senderror(so, m, ENOBUFS);
	struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n != nullptr && tlen > MHLEN) {
		m_clget(n, M_DONTWAIT);
		// m_clget returns nothing; the missing flag is how its failure shows.
		if (!(n->m_flags & MB_EXTERNAL)) {
			m_free(n);
			n = nullptr;
		}
	}
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	n->m_len = n->m_pkthdr.len = tlen;
	n->m_next = nullptr;
	auto *p = key_mtod<uint8_t *>(n);
	// Reserved fields are not set one by one, so clearing the buffer keeps old memory contents
	// from reaching the daemons.
	memset(p, 0, (size_t)tlen);
	// The request's header is reused so that type, sequence and pid come back to the sender. Errno
	// and length are then overwritten.
	m_copydata(m, 0, sizeof(struct sadb_msg), p);
	auto *msg = reinterpret_cast<struct sadb_msg *>(p);
	msg->sadb_msg_errno = 0;
	msg->sadb_msg_len = (uint16_t)PFKEY_UNIT64((unsigned)tlen);
	int off = sizeof(struct sadb_msg);
	if (alen != 0) {
		auto *sup = reinterpret_cast<struct sadb_supported *>(p + off);
		sup->sadb_supported_len = (uint16_t)PFKEY_UNIT64((unsigned)alen);
		sup->sadb_supported_exttype = SADB_EXT_SUPPORTED_AUTH;
		off += (int)sizeof(*sup);
		for (int id = 1; id <= 251; id++) {
			const struct ah_algorithm *a = ah_algorithm_lookup(id);
			if (a == nullptr)
				continue;
			auto *alg = reinterpret_cast<struct sadb_alg *>(p + off);
			alg->sadb_alg_id = (uint8_t)id;
			alg->sadb_alg_ivlen = 0;
			alg->sadb_alg_minbits = (uint16_t)a->keymin;
			alg->sadb_alg_maxbits = (uint16_t)a->keymax;
			off += (int)sizeof(*alg);
		}
	}
	if (elen != 0) {
		auto *sup = reinterpret_cast<struct sadb_supported *>(p + off);
		sup->sadb_supported_len = (uint16_t)PFKEY_UNIT64((unsigned)elen);
		sup->sadb_supported_exttype = SADB_EXT_SUPPORTED_ENCRYPT;
		off += (int)sizeof(*sup);
		for (int id = 1; id <= 250; id++) {
			const struct esp_algorithm *e = esp_algorithm_lookup(id);
			if (e == nullptr)
				continue;
			auto *alg = reinterpret_cast<struct sadb_alg *>(p + off);
			alg->sadb_alg_id = (uint8_t)id;
			// The IV length is asked for without an SA, so the algorithm's callback gets null as
			// its second argument.
			alg->sadb_alg_ivlen = e->ivlen != nullptr ? (uint8_t)e->ivlen(e, nullptr) : 0;
			alg->sadb_alg_minbits = (uint16_t)e->keymin;
			alg->sadb_alg_maxbits = (uint16_t)e->keymax;
			off += (int)sizeof(*alg);
		}
	}
	// The request had to stay alive until now, because the error exits above hand it to
	// key_senderror.
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_REGISTERED);
}

void
key_freereg(struct socket *so)
{
	if (so == nullptr)
		panic("key_freereg: NULL pointer is passed.");
	SplGuard g(splsoftnet());
	for (auto &l : key_reg_lists) {
		for (struct secreg *reg = list_first(&l); reg != nullptr;
		    reg = list_next(reg, &secreg::chain)) {
			if (reg->so != so)
				continue;
			list_remove(reg, &secreg::chain);
			if (sotokeycb(so) != nullptr && sotokeycb(so)->kp_registered > 0)
				sotokeycb(so)->kp_registered--;
			keydb_delsecreg(reg);
			// key_register refuses duplicates, so a list holds a socket at most once. Leaving the
			// loop also avoids stepping on from the entry just released.
			break;
		}
	}
}

/* Promiscuous listening */

int
key_promisc(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_promisc: NULL pointer is passed.");
	int olen = (int)PFKEY_UNUNIT64(mhp->msg->sadb_msg_len);
	if (olen < (int)sizeof(struct sadb_msg))
		return key_senderror(so, m, EINVAL);
	// A bare header switches the mode for this socket, with satype used as the flag: 1 turns it
	// on, 0 off, and other values are refused.
	if (olen == (int)sizeof(struct sadb_msg)) {
		struct key_sockcb *kp = sotokeycb(so);
		uint8_t on = mhp->msg->sadb_msg_satype;
		if (kp == nullptr || (on != 0 && on != 1))
			return key_senderror(so, m, EINVAL);
		kp->kp_promisc = on;
		mhp->msg->sadb_msg_errno = 0;
		return key_sendup_mbuf(so, m, KEY_SENDUP_ALL);
	}
	/*
	 * The embedded message reaches every daemon as if the kernel had sent it: only a
	 * well-formed one goes on.
	 */
	int rest = olen - (int)sizeof(struct sadb_msg);
	bool ok = false;
	if (rest >= (int)sizeof(struct sadb_msg)) {
		struct sadb_msg inner;
		m_copydata(m, sizeof(struct sadb_msg), sizeof(inner), &inner);
		// The inner length must fill the remainder exactly. An outer length of 10 units is 80
		// bytes, which leaves 64 after the first header, so the inner message must claim 8 units.
		if (inner.sadb_msg_version == PF_KEY_V2 &&
		    (int)PFKEY_UNUNIT64(inner.sadb_msg_len) == rest) {
			// The checks run on a copy, so the original chain stays as it was for sending.
			struct mbuf *n = m_copym(m, sizeof(struct sadb_msg), rest, M_DONTWAIT);
			// key_align needs the header in one piece. m_pullup frees the chain itself when it
			// fails, so the null that follows leaves nothing to release.
			if (n != nullptr && n->m_len < (int)sizeof(struct sadb_msg))
				n = m_pullup(n, sizeof(struct sadb_msg));
			if (n != nullptr) {
				struct key_msghdr mh;
				/* key_align frees a refused copy. */
				if (key_align(n, &mh) == 0) {
					ok = true;
					m_freem(n);
				}
			}
		}
	}
	if (!ok)
		return key_senderror(so, m, EINVAL);
	// Drops the outer header, so listeners receive the embedded message alone.
	m_adj(m, (int)sizeof(struct sadb_msg));
	return key_sendup_mbuf(so, m, KEY_SENDUP_ALL);
}

int
key_nat_map(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_nat_map: NULL pointer is passed.");
	if (!have_ext(mhp, SADB_X_EXT_NATT_TYPE, 8) || !have_ext(mhp, SADB_X_EXT_NATT_SPORT, 8) ||
	    !have_ext(mhp, SADB_X_EXT_NATT_DPORT, 8)) {
		KEYLOG("key_nat_map: invalid message.\n");
		return key_senderror(so, m, EINVAL);
	}
	// These two extensions are optional, so a missing one passes and just a present but short one
	// is refused.
	if ((mhp->ext[SADB_X_EXT_NATT_OA] != nullptr && mhp->extlen[SADB_X_EXT_NATT_OA] < 8) ||
	    (mhp->ext[SADB_X_EXT_NATT_OPT] != nullptr && mhp->extlen[SADB_X_EXT_NATT_OPT] < 8)) {
		KEYLOG("key_nat_map: invalid message\n");
		return key_senderror(so, m, EINVAL);
	}
	printf("sadb_nat_map called\n");
	m_freem(m);
	return 0;
}

KERNEL_END
