// The PF_KEY requests that manage the security-policy database, and the conversions
// between a policy record and its policy extension.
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
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keysock.h"

// Serves the requests that add, update, delete, fetch, flush and dump security policies, and
// converts policies to and from their message form. A handler gets the socket, the request mbuf
// and a table of pointers to the extensions in it, and answers through key_sendup_mbuf or, on
// failure, key_senderror. The shared state is key_spd, one list of reference-counted policies per
// direction; a lookup takes a reference that the handler gives back with key_freesp. Removal is
// key_sp_kill followed by key_sp_unlink, and then ipsec_invalpcbcacheall so that cached lookups do
// not outlive the change. Where a separate reply is built, the request is freed only afterwards,
// because key_senderror still needs it if building fails.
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

// The sockaddr starts right behind the fixed address header. Extension t must be known to be
// present: with a null entry the sum would be a small bogus pointer, not null.
const struct sockaddr *
ext_addr(const struct key_msghdr *mhp, int t)
{
	return reinterpret_cast<const struct sockaddr *>(
	    reinterpret_cast<const uint8_t *>(mhp->ext[t]) + sizeof(struct sadb_address));
}

// Lengths in extlen are bytes, not the 64-bit units of the message, so min can be a plain sizeof.
bool
have_ext(const struct key_msghdr *mhp, int t, int min)
{
	return mhp->ext[t] != nullptr && mhp->extlen[t] >= min;
}

void
copy_addr(struct key_sockaddr_storage *to, const struct sockaddr *sa)
{
	// sa_len comes from the message, so the copy is capped at the size of the destination. A
	// shorter address leaves the rest of the destination as it was.
	size_t len = sa->sa_len < sizeof(*to) ? sa->sa_len : sizeof(*to);
	memcpy(to, sa, len);
}

/* The selector a policy request names. */
void
make_spidx(const struct key_msghdr *mhp, struct secpolicyindex *idx)
{
	auto *src0 = reinterpret_cast<const struct sadb_address *>(mhp->ext[SADB_EXT_ADDRESS_SRC]);
	auto *dst0 = reinterpret_cast<const struct sadb_address *>(mhp->ext[SADB_EXT_ADDRESS_DST]);
	// Clearing first gives the bytes behind a short address, and any padding, a fixed value, so
	// two requests with the same selector produce the same index.
	memset(idx, 0, sizeof(*idx));
	copy_addr(&idx->src, ext_addr(mhp, SADB_EXT_ADDRESS_SRC));
	copy_addr(&idx->dst, ext_addr(mhp, SADB_EXT_ADDRESS_DST));
	idx->prefs = src0->sadb_address_prefixlen;
	idx->prefd = dst0->sadb_address_prefixlen;
	// The upper-layer protocol is taken from the source extension alone; the one in the
	// destination extension is not looked at.
	idx->ul_proto = src0->sadb_address_proto;
}

struct sadb_x_policy *
ext_policy(const struct key_msghdr *mhp)
{
	return reinterpret_cast<struct sadb_x_policy *>(mhp->ext[SADB_X_EXT_POLICY]);
}

/* A policy of the database (not a default, not one already taken out) by id, referenced. */
struct secpolicy *
getsp_in_db(uint32_t id)
{
	SplGuard g(splsoftnet());
	for (auto &l : key_spd)
		for (struct secpolicy *sp = list_first(&l); sp != nullptr;
		    sp = list_next(sp, &secpolicy::chain))
			if (sp->id == id) {
				// The reference is taken before the guard drops the interrupt level, so the entry
				// cannot go away between being found and being held. The caller must release it
				// with key_freesp.
				sp->refcnt++;
				return sp;
			}
	return nullptr;
}

bool
in_db(const struct secpolicy *sp)
{
	// Insertion points le_prev at the link that leads to the element, so non-null means linked.
	// The test relies on le_prev being null in a record that was never inserted or has been taken
	// out.
	return sp->chain.le_prev != nullptr;
}

// Keeps each direction's list in the order of insertion, at the cost of walking it to the end. An
// updated policy is a new record, so it moves behind the others.
void
append_tail(ListHead<secpolicy> *l, struct secpolicy *sp)
{
	struct secpolicy *last = list_first(l);
	if (last == nullptr) {
		list_insert_head(l, sp, &secpolicy::chain);
		return;
	}
	while (list_next(last, &secpolicy::chain) != nullptr)
		last = list_next(last, &secpolicy::chain);
	list_insert_after(last, sp, &secpolicy::chain);
}

// Makes the header agree with the finished packet. m_pkthdr.len must already be the total in
// bytes; the message counts in 8-byte units, so 80 bytes become 10.
void
set_msglen(struct mbuf *n)
{
	auto *msg = key_mtod<struct sadb_msg *>(n);
	msg->sadb_msg_errno = 0;
	msg->sadb_msg_len = (uint16_t)PFKEY_UNIT64((unsigned)n->m_pkthdr.len);
}

} // namespace

// Builds a policy from its extension: the fixed header first, then for an IPsec policy one
// ipsecrequest for each record behind it. Returns null with *error set, or a policy that is not
// yet in any list and belongs to the caller. It may also write into the extension, when it has to
// assign a reqid.
struct secpolicy *
key_msg2sp(struct sadb_x_policy *xpl0, size_t len, int *error)
{
	if (xpl0 == nullptr || error == nullptr)
		panic("key_msg2sp: NULL pointer was passed.");
	if (len < sizeof(*xpl0))
		panic("key_msg2sp: invalid length.");
	// The extension's own length must match the caller's byte count exactly, since len alone
	// bounds the record loop below.
	if (len != PFKEY_UNUNIT64(xpl0->sadb_x_policy_len)) {
		KEYLOG("key_msg2sp: Invalid msg length.\n");
		*error = EINVAL;
		return nullptr;
	}
	struct secpolicy *sp = key_newsp(xpl0->sadb_x_policy_id);
	if (sp == nullptr) {
		*error = ENOBUFS;
		return nullptr;
	}
	sp->dir = xpl0->sadb_x_policy_dir;
	sp->policy = xpl0->sadb_x_policy_type;
	switch (xpl0->sadb_x_policy_type) {
	case IPSEC_POLICY_DISCARD:
	case IPSEC_POLICY_NONE:
	case IPSEC_POLICY_ENTRUST:
	case IPSEC_POLICY_BYPASS:
		sp->req = nullptr;
		*error = 0;
		return sp;
	case IPSEC_POLICY_IPSEC:
		break;
	default:
		KEYLOG("key_msg2sp: invalid policy type.\n");
		key_freesp(sp);
		*error = EINVAL;
		return nullptr;
	}

	/* Records need not be aligned: their headers are read and written by copy. */
	auto *base = reinterpret_cast<uint8_t *>(xpl0);
	size_t off = sizeof(*xpl0);
	long tlen = (long)(len - sizeof(*xpl0));
	// tail points at the link to fill next, first sp->req and then the next field of the newest
	// request, so the chain keeps the order of the records without a special case for the first.
	struct ipsecrequest **tail = &sp->req;
	int err = 0;
	while (tlen > 0) {
		struct sadb_x_ipsecrequest xisr;
		if (tlen < (long)sizeof(xisr)) {
			KEYLOG("key_msg2sp: invalid ipsecrequest length.\n");
			err = EINVAL;
			break;
		}
		memcpy(&xisr, base + off, sizeof(xisr));
		size_t rlen = xisr.sadb_x_ipsecrequest_len;
		// The length covers the record header too. Besides being malformed, a length of 0 would
		// leave tlen and off unchanged and the loop would never end.
		if (rlen < sizeof(xisr)) {
			KEYLOG("key_msg2sp: invalid ipsecrequest length.\n");
			err = EINVAL;
			break;
		}
		// The request is linked into the policy before its fields are checked, so on failure the
		// single key_freesp below is the only cleanup. Zeroed memory means that fields not set
		// later, such as reqid for levels other than unique or the addresses of a bare record,
		// stay 0.
		auto *isr = static_cast<struct ipsecrequest *>(
		    malloc(sizeof(struct ipsecrequest), M_SECA, M_NOSLEEP | M_ZEROED));
		if (isr == nullptr) {
			KEYLOG("key_msg2sp: No more memory.\n");
			err = ENOBUFS;
			break;
		}
		*tail = isr;
		tail = &isr->next;
		switch (xisr.sadb_x_ipsecrequest_proto) {
		case IPPROTO_ESP:
		case IPPROTO_AH:
		case IPPROTO_IPCOMP:
		case IPPROTO_IPV4:
		case IPPROTO_IPV6:
			break;
		default:
			KEYLOG("key_msg2sp: invalid proto type=%u\n", xisr.sadb_x_ipsecrequest_proto);
			err = EPROTONOSUPPORT;
			break;
		}
		// A break inside the switch leaves only the switch, so err has to be tested again to leave
		// the loop. The same holds after the mode and level switches.
		if (err != 0)
			break;
		isr->saidx.proto = xisr.sadb_x_ipsecrequest_proto;
		switch (xisr.sadb_x_ipsecrequest_mode) {
		case IPSEC_MODE_TRANSPORT:
		case IPSEC_MODE_TUNNEL:
			break;
		default:
			KEYLOG("key_msg2sp: invalid mode=%u\n", xisr.sadb_x_ipsecrequest_mode);
			err = EINVAL;
			break;
		}
		if (err != 0)
			break;
		isr->saidx.mode = xisr.sadb_x_ipsecrequest_mode;
		switch (xisr.sadb_x_ipsecrequest_level) {
		case IPSEC_LEVEL_DEFAULT:
		case IPSEC_LEVEL_USE:
		case IPSEC_LEVEL_REQUIRE:
			isr->level = xisr.sadb_x_ipsecrequest_level;
			break;
		case IPSEC_LEVEL_UNIQUE: {
			// A unique request needs a nonzero reqid. One above IPSEC_MANUAL_REQID_MAX is treated
			// like 0, and a number is drawn from key_next_reqid. It is copied back into the record
			// so that the message, from which key_spdadd gathers its reply, shows the number in
			// use.
			uint16_t reqid = xisr.sadb_x_ipsecrequest_reqid;
			if (reqid > IPSEC_MANUAL_REQID_MAX) {
				KEYLOG("key_msg2sp: reqid=%u range violation, updated by kernel.\n",
				    reqid);
				reqid = 0;
			}
			if (reqid == 0) {
				reqid = key_next_reqid();
				xisr.sadb_x_ipsecrequest_reqid = reqid;
				memcpy(base + off, &xisr, sizeof(xisr));
			}
			isr->level = IPSEC_LEVEL_UNIQUE;
			isr->saidx.reqid = reqid;
			break;
		}
		default:
			KEYLOG("key_msg2sp: invalid level=%u\n", xisr.sadb_x_ipsecrequest_level);
			err = EINVAL;
			break;
		}
		if (err != 0)
			break;
		/* A record claiming more than is left is refused before its addresses are read. */
		if ((long)rlen > tlen) {
			KEYLOG("key_msg2sp: becoming tlen < 0.\n");
			err = EINVAL;
			break;
		}
		if (rlen > sizeof(xisr)) {
			// Two sockaddrs lie back to back, each starting with its length byte. With room 32,
			// a[0] = 16 and a[16] = 16 fit exactly. With room 16 and a[0] = 16 no byte is left for
			// the second length, so slen >= room refuses it, and dlen is not read in that case. If
			// a[0] is 0, both lengths are 0 and no address is copied.
			size_t room = rlen - sizeof(xisr);
			const uint8_t *a = base + off + sizeof(xisr);
			size_t slen = a[0];
			size_t dlen = slen < room ? a[slen] : 0;
			if (slen > sizeof(struct key_sockaddr_storage) || slen >= room ||
			    dlen > sizeof(struct key_sockaddr_storage) || slen + dlen > room) {
				KEYLOG("key_msg2sp: invalid request address length.\n");
				err = EINVAL;
				break;
			}
			memcpy(&isr->saidx.src, a, slen);
			memcpy(&isr->saidx.dst, a + slen, dlen);
		}
		isr->sav = nullptr;
		isr->sp = sp;
		tlen -= (long)rlen;
		off += rlen;
	}
	if (err != 0) {
		key_freesp(sp);
		*error = err;
		return nullptr;
	}
	*error = 0;
	return sp;
}

// Gives the byte size of the extension that key_sp2msg writes, so the two must compute record
// sizes alike. Each record is rounded up to 8 bytes, 44 becoming 48, and an address with ss_len 0
// takes no room.
int
key_sp_msglen(const struct secpolicy *sp)
{
	int len = (int)sizeof(struct sadb_x_policy);
	if (sp->policy != IPSEC_POLICY_IPSEC)
		return len;
	for (const struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next)
		len += (int)PFKEY_ALIGN8(sizeof(struct sadb_x_ipsecrequest) + isr->saidx.src.ss_len +
		    isr->saidx.dst.ss_len);
	return len;
}

// The reverse of key_msg2sp. The caller owns the returned mbuf; null means that no single buffer
// of the needed size was to be had.
struct mbuf *
key_sp2msg(const struct secpolicy *sp)
{
	if (sp == nullptr)
		panic("key_sp2msg: NULL pointer was passed.");
	int tlen = key_sp_msglen(sp);
	struct mbuf *m = key_mbuf_alloc(tlen);
	if (m == nullptr)
		return nullptr;
	// Everything below writes through one flat pointer, so a chain of several mbufs cannot be
	// used.
	if (m->m_next != nullptr) {
		m_freem(m);
		return nullptr;
	}
	m->m_len = tlen;
	auto *base = key_mtod<uint8_t *>(m);
	// Records are rounded up to 8 bytes, so clearing first makes the gap after the addresses go
	// out as zeros instead of old buffer contents.
	memset(base, 0, (size_t)tlen);
	auto *xpl = reinterpret_cast<struct sadb_x_policy *>(base);
	xpl->sadb_x_policy_len = (uint16_t)PFKEY_UNIT64((unsigned)tlen);
	xpl->sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	xpl->sadb_x_policy_type = (uint16_t)sp->policy;
	xpl->sadb_x_policy_dir = sp->dir;
	xpl->sadb_x_policy_id = sp->id;
	if (sp->policy != IPSEC_POLICY_IPSEC)
		return m;
	size_t off = sizeof(*xpl);
	for (const struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next) {
		size_t slen = isr->saidx.src.ss_len, dlen = isr->saidx.dst.ss_len;
		size_t rlen = PFKEY_ALIGN8((unsigned)(sizeof(struct sadb_x_ipsecrequest) + slen + dlen));
		struct sadb_x_ipsecrequest xisr;
		xisr.sadb_x_ipsecrequest_len = (uint16_t)rlen;
		xisr.sadb_x_ipsecrequest_proto = isr->saidx.proto;
		xisr.sadb_x_ipsecrequest_mode = isr->saidx.mode;
		xisr.sadb_x_ipsecrequest_level = (uint8_t)isr->level;
		xisr.sadb_x_ipsecrequest_reqid = isr->saidx.reqid;
		memcpy(base + off, &xisr, sizeof(xisr));
		memcpy(base + off + sizeof(xisr), &isr->saidx.src, slen);
		memcpy(base + off + sizeof(xisr) + slen, &isr->saidx.dst, dlen);
		off += rlen;
	}
	return m;
}

// Describes one policy as a complete message, used for fetching as well as for both kinds of dump.
// A policy without a selector gets no address parts, so the list has three or five entries.
struct mbuf *
key_setdumpsp(struct secpolicy *sp, uint8_t type, uint32_t seq, uint32_t pid)
{
	struct mbuf *result = key_build_msg(type, 0, SADB_SATYPE_UNSPEC, seq, pid,
	    (uint16_t)sp->refcnt);
	if (result == nullptr)
		return nullptr;
	struct mbuf *parts[5];
	int n = 0;
	if (sp->spidx != nullptr) {
		parts[n++] = key_build_addr(SADB_EXT_ADDRESS_SRC, key_sa(&sp->spidx->src),
		    sp->spidx->prefs, sp->spidx->ul_proto);
		parts[n++] = key_build_addr(SADB_EXT_ADDRESS_DST, key_sa(&sp->spidx->dst),
		    sp->spidx->prefd, sp->spidx->ul_proto);
	}
	parts[n++] = key_sp2msg(sp);
	// The lifetime fields are reused for policies: addtime carries the creation time and usetime
	// the last use. In the hard lifetime below they carry the two limits, the same mapping
	// key_spdadd reads.
	parts[n++] = key_build_lifetime(SADB_EXT_LIFETIME_CURRENT, 0, 0, (uint64_t)sp->created,
	    (uint64_t)sp->lastused);
	parts[n++] = key_build_lifetime(SADB_EXT_LIFETIME_HARD, 0, 0, (uint64_t)sp->lifetime,
	    (uint64_t)sp->validtime);
	return key_cat_parts(result, parts, n);
}

// Handles add, update and set-index alike; the message type decides what an existing entry means.
// An update with no match simply adds. All checks and the conversion come before the database is
// touched, so a refused request leaves the old policy in force.
int
key_spdadd(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_spdadd: NULL pointer is passed.");
	if (!have_ext(mhp, SADB_EXT_ADDRESS_SRC, (int)sizeof(struct sadb_address)) ||
	    !have_ext(mhp, SADB_EXT_ADDRESS_DST, (int)sizeof(struct sadb_address)) ||
	    !have_ext(mhp, SADB_X_EXT_POLICY, (int)sizeof(struct sadb_x_policy)) ||
	    (mhp->ext[SADB_EXT_LIFETIME_HARD] != nullptr &&
		mhp->extlen[SADB_EXT_LIFETIME_HARD] < (int)sizeof(struct sadb_lifetime))) {
		KEYLOG("key_spdadd: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	uint8_t type = mhp->msg->sadb_msg_type;
	struct sadb_x_policy *xpl0 = ext_policy(mhp);
	auto *lft = reinterpret_cast<const struct sadb_lifetime *>(mhp->ext[SADB_EXT_LIFETIME_HARD]);
	struct secpolicyindex spidx;
	make_spidx(mhp, &spidx);

	uint8_t dir = xpl0->sadb_x_policy_dir;
	if (dir != IPSEC_DIR_INBOUND && dir != IPSEC_DIR_OUTBOUND) {
		KEYLOG("key_spdadd: Invalid SP direction.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (xpl0->sadb_x_policy_type == IPSEC_POLICY_ENTRUST ||
	    xpl0->sadb_x_policy_type == IPSEC_POLICY_BYPASS) {
		KEYLOG("key_spdadd: Invalid policy type.\n");
		return key_senderror(so, m, EINVAL);
	}
	// An IPsec policy must bring at least one request record, unless the message only sets the
	// index.
	if (type != SADB_X_SPDSETIDX && xpl0->sadb_x_policy_type == IPSEC_POLICY_IPSEC &&
	    mhp->extlen[SADB_X_EXT_POLICY] <= (int)sizeof(*xpl0)) {
		KEYLOG("key_spdadd: some policy requests part required.\n");
		return key_senderror(so, m, EINVAL);
	}

	// Held until return, so the lookup, the replacement of the old entry and the insertion appear
	// as one step to softnet code.
	SplGuard g(splsoftnet());
	struct secpolicy *old = xpl0->sadb_x_policy_id != 0 ? key_getspbyid(xpl0->sadb_x_policy_id)
							    : key_getsp(&spidx, dir);
	// A lookup can also yield a policy that is not linked in the database. Such a match does not
	// count as an existing entry, so its reference is returned and the request goes on as if
	// nothing was found.
	if (old != nullptr && !in_db(old)) {
		key_freesp(old);
		old = nullptr;
	}
	if (old != nullptr && (old->readonly || old->persist)) {
		KEYLOG("key_spdadd: tried to alter readonly/persistent SP.\n");
		key_freesp(old);
		return key_senderror(so, m, EPERM);
	}
	if (old != nullptr && type != SADB_X_SPDUPDATE) {
		KEYLOG("key_spdadd: a SP entry exists already.\n");
		key_freesp(old);
		return key_senderror(so, m, EEXIST);
	}

	/*
	 * An update is converted and checked while the old entry still protects its traffic;
	 * the old one goes only once the new one is known good. Its id is taken over when no
	 * holder keeps the old record alive.
	 */
	uint32_t want_id = xpl0->sadb_x_policy_id;
	// The old entry still holds its id, so the conversion is given 0 instead of an id in use. The
	// requested value is put back right after, on success and failure alike.
	if (old != nullptr)
		xpl0->sadb_x_policy_id = 0;
	int error;
	struct secpolicy *newsp = key_msg2sp(xpl0, (size_t)mhp->extlen[SADB_X_EXT_POLICY], &error);
	xpl0->sadb_x_policy_id = want_id;
	if (newsp == nullptr) {
		if (old != nullptr)
			key_freesp(old);
		return key_senderror(so, m, error);
	}
	error = keydb_setsecpolicyindex(newsp, &spidx);
	if (error == 0) {
		const struct sockaddr *src = ext_addr(mhp, SADB_EXT_ADDRESS_SRC);
		const struct sockaddr *dst = ext_addr(mhp, SADB_EXT_ADDRESS_DST);
		// Both ends of the selector must share family and length, and a request's tunnel
		// addresses, when given, must be of the selector's family too. An IPv4 selector with IPv6
		// tunnel ends is therefore refused with EINVAL.
		if (src->sa_family != dst->sa_family || src->sa_len != dst->sa_len)
			error = EINVAL;
		for (struct ipsecrequest *isr = newsp->req; error == 0 && isr != nullptr;
		    isr = isr->next) {
			if ((isr->saidx.src.ss_len != 0 &&
				isr->saidx.src.ss_family != src->sa_family) ||
			    (isr->saidx.dst.ss_len != 0 &&
				isr->saidx.dst.ss_family != dst->sa_family))
				error = EINVAL;
		}
	}
	if (error != 0) {
		key_freesp(newsp);
		if (old != nullptr)
			key_freesp(old);
		return key_senderror(so, m, error);
	}

	int now = now_seconds();
	newsp->created = now;
	newsp->lastused = now;
	// Without a hard lifetime both limits are 0, which age_policies takes as no limit.
	newsp->lifetime = lft != nullptr ? (int)(uint32_t)lft->sadb_lifetime_addtime : 0;
	newsp->validtime = lft != nullptr ? (int)(uint32_t)lft->sadb_lifetime_usetime : 0;
	newsp->state = IPSEC_SPSTATE_ALIVE;
	newsp->refcnt = 1;
	// key_freesp returns the reference from the lookup and key_sp_unlink takes the entry off its
	// list. The id is read beforehand because the record may be gone afterwards. If key_getspbyid
	// still finds the old id, somebody holds the old record, and the new policy keeps the id it
	// was created with.
	if (old != nullptr) {
		uint32_t old_id = old->id;
		key_sp_kill(old);
		key_freesp(old);
		key_sp_unlink(old);
		if (want_id != 0) {
			struct secpolicy *holder = key_getspbyid(old_id);
			if (holder == nullptr)
				newsp->id = old_id;
			else
				key_freesp(holder);
		}
	}
	append_tail(&key_spd[dir], newsp);

	if (type == SADB_X_SPDUPDATE) {
		// Restarting the entry's age and count lets it stay for another full key_blockacq_lifetime
		// before age_acquires drops it.
		struct secspacq *spacq = key_find_spacq(&spidx);
		if (spacq != nullptr) {
			spacq->created = now;
			spacq->count = 0;
		}
	}
	ipsec_invalpcbcacheall();

	// From here on the policy is in place; an ENOBUFS reports only that the reply could not be
	// built.
	struct mbuf *n = key_gather(m, mhp, 2, 5, SADB_EXT_RESERVED, SADB_X_EXT_POLICY,
	    SADB_EXT_LIFETIME_HARD, SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	set_msglen(n);
	/* The policy's copy directly follows the header. */
	uint32_t id = newsp->id;
	// The gathered policy still has the id from the request, which may be 0 or differ from the one
	// assigned, so the real id is written over it.
	if (m_copyback(n, (int)(sizeof(struct sadb_msg) +
			      offsetof(struct sadb_x_policy, sadb_x_policy_id)),
		(int)sizeof(id), &id) != 0) {
		m_freem(n);
		return key_senderror(so, m, ENOBUFS);
	}
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

// Deletes by selector and direction, and reports the id of the entry that was removed.
int
key_spddelete(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_spddelete: NULL pointer is passed.");
	if (!have_ext(mhp, SADB_EXT_ADDRESS_SRC, (int)sizeof(struct sadb_address)) ||
	    !have_ext(mhp, SADB_EXT_ADDRESS_DST, (int)sizeof(struct sadb_address)) ||
	    !have_ext(mhp, SADB_X_EXT_POLICY, (int)sizeof(struct sadb_x_policy))) {
		KEYLOG("key_spddelete: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	struct sadb_x_policy *xpl0 = ext_policy(mhp);
	struct secpolicyindex spidx;
	make_spidx(mhp, &spidx);
	uint8_t dir = xpl0->sadb_x_policy_dir;
	if (dir != IPSEC_DIR_INBOUND && dir != IPSEC_DIR_OUTBOUND) {
		KEYLOG("key_spddelete: Invalid SP direction.\n");
		return key_senderror(so, m, EINVAL);
	}
	SplGuard g(splsoftnet());
	struct secpolicy *sp = key_getsp(&spidx, dir);
	if (sp == nullptr) {
		KEYLOG("key_spddelete: no SP found.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (sp->persist) {
		KEYLOG("key_spddelete2: attempt to remove persistent SP:%u.\n", sp->id);
		key_freesp(sp);
		return key_senderror(so, m, EPERM);
	}
	// Stored in the request before the reply is gathered from it, and before sp is released, since
	// sp may not be read after the unlink.
	xpl0->sadb_x_policy_id = sp->id;
	key_sp_kill(sp);
	key_freesp(sp);
	key_sp_unlink(sp);
	ipsec_invalpcbcacheall();
	struct mbuf *n = key_gather(m, mhp, 1, 4, SADB_EXT_RESERVED, SADB_X_EXT_POLICY,
	    SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	set_msglen(n);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

// Deletes by id alone. The search covers only linked policies, so an id belonging to a default
// policy gives EINVAL.
int
key_spddelete2(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_spddelete2: NULL pointer is passed.");
	if (!have_ext(mhp, SADB_X_EXT_POLICY, (int)sizeof(struct sadb_x_policy))) {
		KEYLOG("key_spddelete2: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	uint32_t id = ext_policy(mhp)->sadb_x_policy_id;
	SplGuard g(splsoftnet());
	struct secpolicy *sp = getsp_in_db(id);
	if (sp == nullptr) {
		KEYLOG("key_spddelete2: no SP found id:%u.\n", id);
		return key_senderror(so, m, EINVAL);
	}
	if (sp->persist) {
		KEYLOG("key_spddelete2: attempt to remove persistent SP:%u.\n", id);
		key_freesp(sp);
		return key_senderror(so, m, EPERM);
	}
	key_sp_kill(sp);
	key_freesp(sp);
	key_sp_unlink(sp);
	ipsec_invalpcbcacheall();
	struct mbuf *n = key_gather(m, mhp, 2, 2, SADB_EXT_RESERVED, SADB_X_EXT_POLICY);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	set_msglen(n);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

// Sends one policy to the asking socket only, whereas changes to the database are announced to
// all. The reference is dropped as soon as the message is built.
int
key_spdget(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_spdget: NULL pointer is passed.");
	if (!have_ext(mhp, SADB_X_EXT_POLICY, (int)sizeof(struct sadb_x_policy))) {
		KEYLOG("key_spdget: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	uint32_t id = ext_policy(mhp)->sadb_x_policy_id;
	SplGuard g(splsoftnet());
	struct secpolicy *sp = key_getspbyid(id);
	if (sp == nullptr) {
		KEYLOG("key_spdget: no SP found id:%u.\n", id);
		return key_senderror(so, m, ENOENT);
	}
	struct mbuf *n = key_setdumpsp(sp, SADB_X_SPDGET, 0, mhp->msg->sadb_msg_pid);
	key_freesp(sp);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ONE);
}

int
key_spdflush(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_spdflush: NULL pointer is passed.");
	// A flush is a bare header in a single mbuf. The same mbuf is turned into the reply below, so
	// anything longer or chained is refused.
	if (m->m_len != (int)sizeof(struct sadb_msg) || m->m_next != nullptr)
		return key_senderror(so, m, EINVAL);
	SplGuard g(splsoftnet());
	for (auto &l : key_spd) {
		for (struct secpolicy *sp = list_first(&l), *next; sp != nullptr; sp = next) {
			// Fetched first because unlinking sp ends its place in the list. Entries already dead
			// are left for age_policies to unlink, and persistent ones stay.
			next = list_next(sp, &secpolicy::chain);
			if (sp->state == IPSEC_SPSTATE_DEAD || sp->persist)
				continue;
			key_sp_kill(sp);
			key_sp_unlink(sp);
		}
	}
	ipsec_invalpcbcacheall();
	m->m_pkthdr.len = sizeof(struct sadb_msg);
	auto *msg = key_mtod<struct sadb_msg *>(m);
	msg->sadb_msg_errno = 0;
	msg->sadb_msg_len = PFKEY_UNIT64(sizeof(struct sadb_msg));
	return key_sendup_mbuf(so, m, KEY_SENDUP_ALL);
}

// Sends one message per policy to the asking socket. The sequence number counts down, so three
// policies carry 2, 1 and 0, and 0 marks the last. A policy whose message cannot be built is
// skipped and leaves a gap in the numbers.
int
key_spddump(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_spddump: NULL pointer is passed.");
	uint32_t cnt = 0;
	for (auto &l : key_spd)
		for (struct secpolicy *sp = list_first(&l); sp != nullptr;
		    sp = list_next(sp, &secpolicy::chain))
			cnt++;
	if (cnt == 0)
		return key_senderror(so, m, ENOENT);
	uint32_t pid = mhp->msg->sadb_msg_pid;
	bool waiting = false;
	for (auto &l : key_spd) {
		for (struct secpolicy *sp = list_first(&l); sp != nullptr;
		    sp = list_next(sp, &secpolicy::chain)) {
			struct mbuf *n = key_setdumpsp(sp, SADB_X_SPDDUMP, --cnt, pid);
			if (n == nullptr)
				continue;
			if (key_sendup_mbuf(so, n, KEY_SENDUP_ONE | KEY_SENDUP_CANWAIT) == EAGAIN)
				waiting = true;
		}
	}
	m_freem(m);
	/* The rest reaches the reader as it drains its buffer, in order. */
	while (waiting && so->so_ctlblock != nullptr && sotokeycb(so)->kp_queue != nullptr) {
		if (sbwait(&so->so_rcv) != 0)
			break;
	}
	return 0;
}

KERNEL_END
