// The key databases as the packet path uses them: the policy for a selector, the SA for a
// request or an incoming packet, references given back, traffic accounting, and the
// comparisons every lookup shares.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netkey/key.h"
#include "netkey/key_debug.h"

// Walks the shared policy and SA lists to answer the packet path's questions. For output,
// key_allocsp picks a policy and key_checkrequest attaches an SA to one of its requests, or calls
// key_acquire when none is usable. For input, key_allocsa finds the SA by its SPI, and
// key_checktunnelsanity tests inner addresses against the inbound policies. Look-ups that raise
// refcnt hand the caller a reference, to be returned through key_freesp or key_freesav. Most walks
// hold splsoftnet through SplGuard, so the lists can't change under them; the plain comparisons at
// the end take no lock.
KERNEL_BEGIN

namespace {

int
now_seconds(void)
{
	return (int)time.tv_sec;
}

// States usable for outgoing traffic, in order of preference: a dying SA is used up before a
// mature one is touched.
const uint8_t valid_order[] = {SADB_SASTATE_DYING, SADB_SASTATE_MATURE};
// Preference order for key_find_sav_by_spi. It differs from valid_order: mature comes first, and
// larval SAs count too.
const uint8_t alive_order[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING, SADB_SASTATE_LARVAL};

// Drops the head's cached route. The caller must have checked that rc_rt is not null, since it is
// read at once.
void
route_release(struct secashead *sah)
{
	struct rtentry *rt = sah->sa_route.rc_rt;
	// The last reference has to go through rtfree so that the route itself can be released; with
	// others outstanding, lowering the count is enough.
	if (rt->rt_refcnt < 2)
		rtfree(rt);
	else
		rt->rt_refcnt--;
	// Clearing the pointer keeps a later pass from giving the same reference back twice.
	sah->sa_route.rc_rt = nullptr;
}

/* The raw address of a packet as a socket address without port. */
bool
packet_sockaddr(unsigned family, const void *addr, struct key_sockaddr_storage *ss)
{
	// Zeroing first leaves port and scope id at 0, which addr_covers treats as no restriction for
	// the scope.
	memset(ss, 0, sizeof(*ss));
	if (family == AF_INET) {
		auto *sin = reinterpret_cast<struct sockaddr_in *>(ss);
		sin->sin_len = sizeof(struct sockaddr_in);
		sin->sin_family = AF_INET;
		memcpy(&sin->sin_addr, addr, 4);
		return true;
	}
	if (family == AF_INET6) {
		auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(ss);
		sin6->sin6_len = sizeof(struct sockaddr_in6);
		sin6->sin6_family = AF_INET6;
		memcpy(&sin6->sin6_addr, addr, 16);
		return true;
	}
	// For an unknown family the storage stays zeroed and the caller has to give up on the packet.
	return false;
}

} // namespace

/* Policies */

struct secpolicy *
key_allocsp(uint16_t tag, const struct secpolicyindex *spidx, uint8_t dir)
{
	// dir indexes key_spd below, so a value other than these two must not get past here.
	if (dir != IPSEC_DIR_INBOUND && dir != IPSEC_DIR_OUTBOUND)
		panic("key_allocsp: Invalid direction is passed.");
	SplGuard g(splsoftnet());
	if (spidx != nullptr && key_debug_on(key_debug_level, KEYDEBUG_IPSEC_DATA)) {
		printf("*** objects\n");
		kdebug_secpolicyindex(spidx);
	}
	struct secpolicy *sp;
	// The first match wins, so the order of the list decides between overlapping policies.
	for (sp = list_first(&key_spd[dir]); sp != nullptr; sp = list_next(sp, &secpolicy::chain)) {
		if (sp->state == IPSEC_SPSTATE_DEAD)
			continue;
		// A policy has either a selector, compared with the packet's, or none, in which case only
		// its tag can match. A caller without a selector can therefore reach tagged policies only,
		// and tag 0 matches nothing.
		if (sp->spidx != nullptr) {
			if (spidx == nullptr)
				continue;
			if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_DATA)) {
				printf("*** in SPD\n");
				kdebug_secpolicyindex(sp->spidx);
			}
			if (key_cmpspidx_withmask(sp->spidx, spidx))
				break;
		} else if (tag != 0 && sp->tag == tag) {
			break;
		}
	}
	if (sp == nullptr)
		return nullptr;
	if (sp->dir != dir && ipsec_debug)
		log(LOG_DEBUG, "%s: direction mismatched (TREE=%u SP=%u), anyway continue.\n",
		    "key_allocsp", dir, sp->dir);
	// The use time and the reference are both updated before the guard ends, so the policy can't
	// be freed between being found and being held.
	sp->lastused = now_seconds();
	sp->refcnt++;
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
		printf("DP key_allocsp cause refcnt++:%d SP:%p\n", sp->refcnt, sp);
	return sp;
}

// Finds a live policy whose selector is identical, not merely covering. A policy without a
// selector is passed over, because key_cmpspidx_exactly reports a mismatch when just one side is
// null. The result carries a reference.
struct secpolicy *
key_getsp(const struct secpolicyindex *spidx, uint8_t dir)
{
	if (spidx == nullptr)
		panic("key_getsp: NULL pointer is passed.");
	SplGuard g(splsoftnet());
	for (struct secpolicy *sp = list_first(&key_spd[dir]); sp != nullptr;
	    sp = list_next(sp, &secpolicy::chain)) {
		if (sp->state == IPSEC_SPSTATE_DEAD)
			continue;
		if (key_cmpspidx_exactly(spidx, sp->spidx)) {
			sp->refcnt++;
			return sp;
		}
	}
	return nullptr;
}

// Searches the queue of policies in both directions, without looking at state, so a dead policy
// still queued can be returned. The result carries a reference.
struct secpolicy *
key_getspbyid(uint32_t id)
{
	SplGuard g(splsoftnet());
	for (struct secpolicy *sp = tailq_first(&sptailq); sp != nullptr;
	    sp = tailq_next(sp, &secpolicy::tailq)) {
		if (sp->id == id) {
			sp->refcnt++;
			return sp;
		}
	}
	return nullptr;
}

// Gives back one reference; the one that brings the count to 0 deletes the policy, so the caller
// must not use sp afterwards.
void
key_freesp(struct secpolicy *sp)
{
	if (sp == nullptr)
		panic("key_freesp: NULL pointer is passed.");
	SplGuard g(splsoftnet());
	sp->refcnt--;
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
		printf("DP freesp cause refcnt--:%d SP:%p\n", sp->refcnt, sp);
	if (sp->refcnt == 0)
		key_delsp(sp);
}

// Lets a caller enumerate policies by position, from 0 until false comes back. Positions shift
// when policies come or go between calls, and *id is left untouched on false.
bool
key_sp_id_at(int index, uint32_t *id)
{
	SplGuard g(splsoftnet());
	int n = 0;
	for (struct secpolicy *sp = tailq_first(&sptailq); sp != nullptr;
	    sp = tailq_next(sp, &secpolicy::tailq), n++) {
		if (n == index) {
			*id = sp->id;
			return true;
		}
	}
	return false;
}

/* SAs for outgoing packets */

int
key_checkrequest(struct ipsecrequest *isr, const struct secasindex *saidx)
{
	if (isr == nullptr || saidx == nullptr)
		panic("key_checkrequest: NULL pointer is passed.");
	if (saidx->mode != IPSEC_MODE_TRANSPORT && saidx->mode != IPSEC_MODE_TUNNEL)
		panic("key_checkrequest: Invalid policy defined.");
	// The level decides at the end whether the packet may go on without an SA.
	unsigned level = ipsec_get_reqlevel(isr, saidx->src.ss_family);
	SplGuard g(splsoftnet());
	// The SA from an earlier packet is released and chosen afresh, so the request follows
	// rekeying. Clearing the pointer matters because the search may find nothing and the old
	// reference is already gone.
	if (isr->sav != nullptr) {
		key_freesav(isr->sav);
		isr->sav = nullptr;
	}
	isr->sav = key_find_request_sa(saidx);
	if (isr->sav != nullptr)
		return 0;
	// No usable SA, so negotiation is requested. Success here means only that the request was
	// made, not that an SA exists yet.
	int error = key_acquire(saidx, isr->sp);
	if (error != 0) {
		if (ipsec_debug)
			log(LOG_DEBUG, "key_checkrequest: error %d returned from key_acquire.\n",
			    error);
		return error;
	}
	// ENOENT stops a packet whose level demands protection. At other levels the result is 0 with
	// isr->sav still null, so a caller must test the pointer as well as the return value.
	return level == IPSEC_LEVEL_REQUIRE ? ENOENT : 0;
}

// Returns a referenced SA from the first live head that fits the request, trying dying ones before
// mature ones.
struct secasvar *
key_find_request_sa(const struct secasindex *saidx)
{
	SplGuard g(splsoftnet());
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (sah->state == SADB_SASTATE_DEAD)
			continue;
		if (!key_saidx_match_request(&sah->saidx, saidx))
			continue;
		for (uint8_t state : valid_order) {
			struct secasvar *sav = key_do_allocsa_policy(sah, state);
			if (sav != nullptr)
				return sav;
		}
		// The first fitting head settles the matter: if it has no usable SA, later heads are not
		// tried and the caller sees null.
		return nullptr;
	}
	return nullptr;
}

// Picks the SA with the earliest add time from one state's list and takes a reference. With add
// times 500, 300 and 300, the second is chosen, since a tie keeps the one met first.
struct secasvar *
key_do_allocsa_policy(struct secashead *sah, uint8_t state)
{
	struct secasvar *best = nullptr;
	for (struct secasvar *sav = list_first(&sah->savtree[state]); sav != nullptr;
	    sav = list_next(sav, &secasvar::chain)) {
		if (sav->state != state && ipsec_debug)
			log(LOG_DEBUG, "%s: state mismatched (TREE=%u SA=%u)\n",
			    "key_do_allocsa_policy", state, sav->state);
		// The age comparison reads lft_c, so an SA without it can't be ranked.
		if (sav->lft_c == nullptr)
			panic("key_do_allocsa_policy: lifetime_current is NULL.");
		if (best == nullptr ||
		    sav->lft_c->sadb_lifetime_addtime < best->lft_c->sadb_lifetime_addtime)
			best = sav;
	}
	if (best == nullptr)
		return nullptr;
	best->refcnt++;
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
		printf("DP allocsa_policy cause refcnt++:%d SA:%p\n", best->refcnt, best);
	return best;
}

/* SAs for incoming packets */

struct secasvar *
key_allocsa(int family, const void *src, const void *dst, uint16_t proto, uint32_t spi,
    uint16_t sport, uint16_t dport)
{
	if (src == nullptr || dst == nullptr)
		panic("key_allocsa: NULL pointer is passed.");
	SplGuard g(splsoftnet());
	struct secasvar *best = nullptr;
	// One past the worst rank. Dying ranks 0 and mature 1, so the first usable SA is accepted, a
	// dying one replaces a mature one, and an equal rank leaves the earlier find in place.
	unsigned bestpos = 2;
	for (struct secasvar *sav = list_first(&key_spi_hash[key_spi_bucket(spi)]);
	    sav != nullptr; sav = list_next(sav, &secasvar::spihash)) {
		// Different SPIs can share a bucket, so the value itself is compared; an SA without a head
		// has no addresses to test.
		if (sav->spi != spi || sav->sah == nullptr)
			continue;
		const struct secasindex *idx = &sav->sah->saidx;
		if (idx->proto != proto || idx->src.ss_family != family ||
		    idx->dst.ss_family != family)
			continue;
		unsigned pos;
		if (sav->state == SADB_SASTATE_DYING)
			pos = 0;
		else if (sav->state == SADB_SASTATE_MATURE)
			pos = 1;
		else
			continue;
		if (pos >= bestpos)
			continue;
		// The destination is built in the same form as the head's address so that key_sockaddr_cmp
		// can compare them, length and family included.
		struct key_sockaddr_storage ss;
		memset(&ss, 0, sizeof(ss));
		if (family == AF_INET) {
			auto *sin = reinterpret_cast<struct sockaddr_in *>(&ss);
			sin->sin_len = sizeof(*sin);
			sin->sin_family = AF_INET;
			sin->sin_port = dport;
			memcpy(&sin->sin_addr, dst, 4);
		} else if (family == AF_INET6) {
			auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&ss);
			sin6->sin6_len = sizeof(*sin6);
			sin6->sin6_family = AF_INET6;
			sin6->sin6_port = dport;
			memcpy(&sin6->sin6_addr, dst, 16);
			uint8_t *a = sin6->sin6_addr.u6.u6_addr8;
			bool linklocal = (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) ||
			    (a[0] == 0xff && (a[1] & 0x0f) == 0x02);
			// Link-local unicast and multicast addresses arrive with their zone in bytes 2 and 3,
			// while the comparison expects it in sin6_scope_id. So fe80:3::1 becomes fe80::1 with
			// scope 3. The bytes must be read before they are cleared.
			if (linklocal) {
				sin6->sin6_scope_id = (uint32_t)a[2] << 8 | a[3];
				a[2] = a[3] = 0;
			}
		} else {
			if (ipsec_debug)
				log(LOG_DEBUG, "key_allocsa: unknown address family=%d.\n", family);
			continue;
		}
		// Only the destination is compared; the source address plays no part. Its port counts only
		// when both ports are given, so sport serves merely as a switch.
		if (key_sockaddr_cmp(key_sa(&ss), key_sa(&sav->sah->saidx.dst),
			sport != 0 && dport != 0) == 0) {
			best = sav;
			bestpos = pos;
		}
	}
	if (best == nullptr)
		return nullptr;
	best->refcnt++;
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
		printf("DP allocsa cause refcnt++:%d SA:%p\n", best->refcnt, best);
	return best;
}

// Gives back one reference and deletes the SA when none remain, so the caller must drop its
// pointer too.
void
key_freesav(struct secasvar *sav)
{
	if (sav == nullptr)
		panic("key_freesav: NULL pointer is passed.");
	SplGuard g(splsoftnet());
	sav->refcnt--;
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
		printf("DP freesav cause refcnt--:%d SA:%p SPI %u\n", sav->refcnt, sav,
		    ntohl(sav->spi));
	if (sav->refcnt <= 0)
		key_delsav(sav);
}

// Builds one chain of dump messages for the SAs with this SPI, or returns null if there are none
// or a message can't be built.
struct mbuf *
key_setdumpsa_spi(uint32_t spi)
{
	SplGuard g(splsoftnet());
	ListHead<secasvar> *bucket = &key_spi_hash[key_spi_bucket(spi)];
	// Counting first lets the messages be numbered downwards: three SAs get 2, 1 and 0, so 0 marks
	// the last. Both passes run under one guard, which keeps the count true.
	uint32_t count = 0;
	for (struct secasvar *sav = list_first(bucket); sav != nullptr;
	    sav = list_next(sav, &secasvar::spihash))
		if (sav->spi == spi)
			count++;
	if (count == 0)
		return nullptr;
	struct mbuf *result = nullptr;
	for (struct secasvar *sav = list_first(bucket); sav != nullptr;
	    sav = list_next(sav, &secasvar::spihash)) {
		if (sav->spi != spi)
			continue;
		uint8_t satype = sav->sah != nullptr ? key_proto_to_satype(sav->sah->saidx.proto) : 0;
		struct mbuf *m = key_sa_dumpmsg(sav, SADB_DUMP, satype, --count, 0);
		if (m == nullptr) {
			// A partial dump is not returned, so the messages built so far are freed.
			m_freem(result);
			return nullptr;
		}
		if (result == nullptr) {
			result = m;
		} else {
			// m_cat doesn't update the packet length, and may free m, so the length is added
			// beforehand.
			result->m_pkthdr.len += m->m_pkthdr.len;
			m_cat(result, m);
		}
	}
	return result;
}

// The SA counterpart of key_sp_id_at, with the same rules on positions and on *spi.
bool
key_sa_spi_at(int index, uint32_t *spi)
{
	SplGuard g(splsoftnet());
	int n = 0;
	for (struct secasvar *sav = tailq_first(&satailq); sav != nullptr;
	    sav = tailq_next(sav, &secasvar::tailq), n++) {
		if (n == index) {
			*spi = sav->spi;
			return true;
		}
	}
	return false;
}

// Finds a live head with an identical index. It takes neither a guard nor a reference, so the
// caller must block network interrupts for as long as it uses the result.
struct secashead *
key_find_sah(const struct secasindex *saidx)
{
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (sah->state == SADB_SASTATE_DEAD)
			continue;
		if (key_saidx_equal(&sah->saidx, saidx))
			return sah;
	}
	return nullptr;
}

// Finds the head's best SA with this SPI, again without guard or reference.
struct secasvar *
key_find_sav_by_spi(struct secashead *sah, uint32_t spi)
{
	struct secasvar *best = nullptr;
	unsigned bestpos = 3;
	for (struct secasvar *sav = list_first(&key_spi_hash[key_spi_bucket(spi)]);
	    sav != nullptr; sav = list_next(sav, &secasvar::spihash)) {
		if (sav->spi != spi || sav->sah != sah)
			continue;
		// Only ranks better than the current one are tried. A dying SA sets bestpos to 1, after
		// which only a mature one can replace it; at 0 nothing can. A dead SA matches no rank.
		for (unsigned pos = 0; pos < bestpos; pos++) {
			if (alive_order[pos] == sav->state) {
				best = sav;
				bestpos = pos;
				break;
			}
		}
	}
	return best;
}

void
key_sa_setspi(struct secasvar *sav, uint32_t spi)
{
	SplGuard g(splsoftnet());
	sav->spi = spi;
	// A non-null back link means the SA is already in a bucket. It must leave that one before
	// joining another, or both chains would be corrupted; an SA not yet hashed needs this field
	// null.
	if (sav->spihash.le_prev != nullptr)
		list_remove(sav, &secasvar::spihash);
	list_insert_head(&key_spi_hash[key_spi_bucket(spi)], sav, &secasvar::spihash);
}

/* Accounting and maintenance */

void
key_sa_recordxfer(struct secasvar *sav, struct mbuf *m)
{
	if (sav == nullptr)
		panic("key_sa_recordxfer called with sav == NULL");
	if (m == nullptr)
		panic("key_sa_recordxfer called with m == NULL");
	// An SA without a current lifetime record is simply not accounted.
	if (sav->lft_c == nullptr)
		return;
	// The length goes through uint32_t so that widening it to 64 bits can't extend a sign.
	sav->lft_c->sadb_lifetime_bytes += (uint64_t)(uint32_t)m->m_pkthdr.len;
	sav->lft_c->sadb_lifetime_allocations++;
	sav->lft_c->sadb_lifetime_usetime = (uint64_t)(uint32_t)now_seconds();
}

// Makes SA heads forget cached routes to dst. Lengths are compared before contents, so memcmp
// covers the same span on both sides.
void
key_sa_routechange(struct sockaddr *dst)
{
	SplGuard g(splsoftnet());
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (sah->sa_route.rc_rt == nullptr)
			continue;
		const struct sockaddr *rd = key_sa(&sah->sa_route.rc_dst);
		if (rd->sa_len == dst->sa_len && memcmp(rd, dst, dst->sa_len) == 0)
			route_release(sah);
	}
}

void
key_sa_stir_iv(struct secasvar *sav)
{
	if (sav->iv == nullptr)
		panic("key_sa_stir_iv called with sav == NULL");
	key_randomfill(sav->iv, (size_t)sav->ivlen);
}

/*
 * The inner addresses of a tunnelled packet must be ones an inbound tunnel policy for
 * this SA's head lets through; with no such policy (manual keying) anything goes.
 */
int
key_checktunnelsanity(struct secasvar *sav, unsigned family, const void *src, const void *dst)
{
	if (sav->sah == nullptr)
		panic("sav->sah == NULL at key_checktunnelsanity");
	struct secpolicyindex pkt;
	memset(&pkt, 0, sizeof(pkt));
	if (!packet_sockaddr(family, src, &pkt.src) || !packet_sockaddr(family, dst, &pkt.dst))
		return 0;
	// Full-length prefixes describe a single host; key_cmpspidx_withmask uses the policy's
	// prefixes, not these.
	pkt.prefs = pkt.prefd = family == AF_INET ? 32 : 128;
	pkt.ul_proto = IPSEC_ULPROTO_ANY;
	SplGuard g(splsoftnet());
	// Records whether some policy asks for this SA's head in tunnel mode, which separates a
	// refusal from the case where no policy has a say.
	bool named = false;
	for (struct secpolicy *sp = list_first(&key_spd[IPSEC_DIR_INBOUND]); sp != nullptr;
	    sp = list_next(sp, &secpolicy::chain)) {
		if (sp->state != IPSEC_SPSTATE_ALIVE || sp->policy != IPSEC_POLICY_IPSEC)
			continue;
		for (struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next) {
			if (isr->saidx.mode != IPSEC_MODE_TUNNEL ||
			    !key_saidx_match_request(&sav->sah->saidx, &isr->saidx))
				continue;
			named = true;
			// A policy without a selector still counts as naming the head, but offers no addresses
			// that could let the packet through.
			if (sp->spidx == nullptr)
				continue;
			/* Addresses only: the selector's ports and protocol do not apply here. */
			struct secpolicyindex sel = *sp->spidx;
			// The changes are made on a copy, as the policy itself must keep its ports. The
			// protocol has to be widened too: the packet side says ANY, which a selector for a
			// specific protocol would not match.
			key_porttosaddr(key_sa(&sel.src), 0);
			key_porttosaddr(key_sa(&sel.dst), 0);
			sel.ul_proto = IPSEC_ULPROTO_ANY;
			if (key_cmpspidx_withmask(&sel, &pkt))
				return 1;
		}
	}
	return named ? 0 : 1;
}

void
key_randomfill(void *p, size_t len)
{
	arc4randbytes(p, len);
}

uint32_t
key_random32(void)
{
	uint32_t v;
	key_randomfill(&v, sizeof(v));
	return v;
}

// Returns 1 if the address belongs to this host. Ports are ignored for IPv4, and families other
// than the two handled here are not local.
int
key_ismyaddr(const struct sockaddr *sa)
{
	if (sa == nullptr)
		panic("key_ismyaddr: NULL pointer is passed.");
	switch (sa->sa_family) {
	case AF_INET: {
		auto *sin = reinterpret_cast<const struct sockaddr_in *>(sa);
		for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
		    ia = tailq_next(ia, &in_ifaddr::ia_link)) {
			if (sin->sin_family == ia->ia_addr.sin_family &&
			    sin->sin_len == ia->ia_addr.sin_len &&
			    sin->sin_addr.s_addr == ia->ia_addr.sin_addr.s_addr)
				return 1;
		}
		return 0;
	}
	case AF_INET6:
		return key_is_local_v6(reinterpret_cast<const struct sockaddr_in6 *>(sa));
	default:
		return 0;
	}
}

/* Comparisons */

int
key_sockaddr_cmp(const struct sockaddr *a, const struct sockaddr *b, int port)
{
	// The result is 0 for equal and nonzero for different; it gives no ordering, so it can't be
	// used for sorting.
	if (a->sa_family != b->sa_family || a->sa_len != b->sa_len)
		return 1;
	switch (a->sa_family) {
	case AF_INET: {
		// The lengths already agree, so checking one side ensures that both are full structures
		// before their fields are read.
		if (a->sa_len != sizeof(struct sockaddr_in))
			return 1;
		auto *x = reinterpret_cast<const struct sockaddr_in *>(a);
		auto *y = reinterpret_cast<const struct sockaddr_in *>(b);
		if (port && x->sin_port != y->sin_port)
			return 1;
		return x->sin_addr.s_addr != y->sin_addr.s_addr;
	}
	case AF_INET6: {
		if (a->sa_len != sizeof(struct sockaddr_in6))
			return 1;
		auto *x = reinterpret_cast<const struct sockaddr_in6 *>(a);
		auto *y = reinterpret_cast<const struct sockaddr_in6 *>(b);
		if (port && x->sin6_port != y->sin6_port)
			return 1;
		// The same link-local address in two zones means two different hosts, so the scope must
		// match exactly here, unlike in addr_covers.
		if (x->sin6_scope_id != y->sin6_scope_id)
			return 1;
		return memcmp(&x->sin6_addr, &y->sin6_addr, 16) != 0;
	}
	default:
		// Other families are compared byte for byte over their length, whatever the port argument
		// says.
		return memcmp(a, b, a->sa_len) != 0;
	}
}

// Compares the leading bits of two addresses. A length of 0 makes any two non-null addresses
// equal; the caller must keep bits within the size of the address.
int
key_prefix_equal(const void *p1, const void *p2, unsigned bits)
{
	if (p1 == nullptr && p2 == nullptr)
		return 1;
	if (p1 == nullptr || p2 == nullptr)
		return 0;
	auto *a = static_cast<const uint8_t *>(p1);
	auto *b = static_cast<const uint8_t *>(p2);
	unsigned bytes = bits / 8;
	if (memcmp(a, b, bytes) != 0)
		return 0;
	unsigned rest = bits % 8;
	if (rest != 0) {
		// For a prefix of 20, two whole bytes are compared and 4 bits remain: 0xff shifted left by
		// 4 is 0xff0, and the cast trims it to 0xf0, the upper half of the third byte.
		uint8_t mask = (uint8_t)(0xff << (8 - rest));
		if ((a[bytes] & mask) != (b[bytes] & mask))
			return 0;
	}
	return 1;
}

int
key_cmpspidx_exactly(const struct secpolicyindex *a, const struct secpolicyindex *b)
{
	if (a == nullptr && b == nullptr)
		return 1;
	if (a == nullptr || b == nullptr)
		return 0;
	if (a->prefs != b->prefs || a->prefd != b->prefd || a->ul_proto != b->ul_proto)
		return 0;
	return key_sockaddr_cmp(key_sa(&a->src), key_sa(&b->src), 1) == 0 &&
	    key_sockaddr_cmp(key_sa(&a->dst), key_sa(&b->dst), 1) == 0;
}

namespace {

/* Does the policy's address (with its prefix) cover the packet's? */
bool
addr_covers(const struct key_sockaddr_storage *sp, const struct key_sockaddr_storage *pkt,
    unsigned pref)
{
	switch (sp->ss_family) {
	case AF_INET: {
		auto *x = reinterpret_cast<const struct sockaddr_in *>(sp);
		auto *y = reinterpret_cast<const struct sockaddr_in *>(pkt);
		// Port 0 in the policy admits any port; another value must equal the packet's.
		if (x->sin_port != 0 && x->sin_port != y->sin_port)
			return false;
		// Capping the prefix keeps the comparison inside the 4-byte address.
		return key_prefix_equal(&x->sin_addr, &y->sin_addr, pref > 32 ? 32 : pref);
	}
	case AF_INET6: {
		auto *x = reinterpret_cast<const struct sockaddr_in6 *>(sp);
		auto *y = reinterpret_cast<const struct sockaddr_in6 *>(pkt);
		if (x->sin6_port != 0 && x->sin6_port != y->sin6_port)
			return false;
		// Scopes conflict only when both sides name one.
		if (x->sin6_scope_id != 0 && y->sin6_scope_id != 0 &&
		    x->sin6_scope_id != y->sin6_scope_id)
			return false;
		return key_prefix_equal(&x->sin6_addr, &y->sin6_addr, pref > 128 ? 128 : pref);
	}
	default:
		return memcmp(sp, pkt, sp->ss_len) == 0;
	}
}

} // namespace

int
key_cmpspidx_withmask(const struct secpolicyindex *sp, const struct secpolicyindex *pkt)
{
	if (sp == nullptr && pkt == nullptr)
		return 1;
	if (sp == nullptr || pkt == nullptr)
		return 0;
	if (sp->src.ss_family != pkt->src.ss_family || sp->dst.ss_family != pkt->dst.ss_family ||
	    sp->src.ss_len != pkt->src.ss_len || sp->dst.ss_len != pkt->dst.ss_len)
		return 0;
	if (sp->ul_proto != IPSEC_ULPROTO_ANY && sp->ul_proto != pkt->ul_proto)
		return 0;
	return addr_covers(&sp->src, &pkt->src, sp->prefs) &&
	    addr_covers(&sp->dst, &pkt->dst, sp->prefd);
}

int
key_saidx_equal(const struct secasindex *a, const struct secasindex *b)
{
	if (a == nullptr && b == nullptr)
		return 1;
	if (a == nullptr || b == nullptr)
		return 0;
	if (a->proto != b->proto || a->mode != b->mode || a->reqid != b->reqid)
		return 0;
	// The addresses are compared as raw bytes, so ports and scope ids must agree as well.
	return memcmp(&a->src, &b->src, a->src.ss_len) == 0 &&
	    memcmp(&a->dst, &b->dst, a->dst.ss_len) == 0;
}

int
key_saidx_match_request(const struct secasindex *sah, const struct secasindex *req)
{
	if (sah == nullptr && req == nullptr)
		return 1;
	if (sah == nullptr || req == nullptr)
		return 0;
	if (sah->proto != req->proto)
		return 0;
	// A request with reqid 0 accepts any head; otherwise it must be the head's own.
	if (req->reqid != 0 && req->reqid != sah->reqid)
		return 0;
	if (sah->mode != IPSEC_MODE_ANY && sah->mode != req->mode)
		return 0;
	// Ports are compared only for tunnel mode, so in transport mode heads differing just in port
	// both fit the request.
	int port = req->mode == IPSEC_MODE_TUNNEL;
	return key_sockaddr_cmp(key_sa(&sah->src), key_sa(&req->src), port) == 0 &&
	    key_sockaddr_cmp(key_sa(&sah->dst), key_sa(&req->dst), port) == 0;
}

// A looser test than key_saidx_equal: mode and reqid are ignored, but protocol, addresses and
// ports must agree.
int
key_saidx_match_addrs(const struct secasindex *sah, const struct secasindex *idx)
{
	if (sah == nullptr && idx == nullptr)
		return 1;
	if (sah == nullptr || idx == nullptr)
		return 0;
	if (sah->proto != idx->proto)
		return 0;
	return key_sockaddr_cmp(key_sa(&sah->src), key_sa(&idx->src), 1) == 0 &&
	    key_sockaddr_cmp(key_sa(&sah->dst), key_sa(&idx->dst), 1) == 0;
}

KERNEL_END
