// The key engine's one-second timer: it ages policies, SAs and acquire entries and tells
// the registered daemons of expiries; and the net.key sysctl tree with its tunables and
// the two whole-database dumps.
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/sysctl.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keysock.h"

// Ages the key engine's tables once a second and exports its settings and contents through sysctl.
// key_timehandler walks the policies, then the SA heads with their state lists, then the two
// acquire lists, and rearms itself; expiries are announced with key_expire and key_spdexpire.
// Death is spread over two runs for policies and SA heads: one run marks them dead and a later one
// removes them. The dump functions build a chain of messages at splsoftnet, and the sysctl
// handlers copy it out after the level has dropped.
KERNEL_BEGIN

int key_larval_lifetime = 30;
// The engine's tunables, writable at run time through the table in key_sysctl_setup. The lifetimes
// are in seconds, as they are compared with differences of time.tv_sec.
int key_blockacq_count = 10;
int key_blockacq_lifetime = 20;
int key_esp_keymin = 256;
int key_esp_auth = 0;
int key_ah_keymin = 128;

#define KEYLOG(...)						\
	do {							\
		if (ipsec_debug)				\
			log(LOG_DEBUG, __VA_ARGS__);		\
	} while (0)

namespace {

/* now - then > limit, for a 64-bit limit in seconds. */
bool
passed(int now, int then, uint64_t limit)
{
	// The limit itself has not passed yet: with then 40 and limit 60, now 100 gives false and 101
	// gives true. The test d > 0 matters when the clock was set back, because a negative
	// difference cast to unsigned would exceed nearly any limit.
	int64_t d = (int64_t)now - (int64_t)then;
	return d > 0 && (uint64_t)d > limit;
}

// A policy whose time is up is killed and announced in one run and unlinked in a later one, when
// it is found dead. Policies killed elsewhere but still linked are collected the same way.
void
age_policies(int now)
{
	for (auto &l : key_spd) {
		for (struct secpolicy *sp = list_first(&l), *next; sp != nullptr; sp = next) {
			next = list_next(sp, &secpolicy::chain);
			if (sp->state == IPSEC_SPSTATE_DEAD) {
				key_sp_unlink(sp);
				continue;
			}
			// lifetime counts from creation and validtime from the last use; 0 switches either
			// off. A policy created at 1000 with lifetime 60 is killed once now reaches 1061,
			// however busy it is.
			if ((sp->lifetime != 0 && (int32_t)(now - sp->created) > sp->lifetime) ||
			    (sp->validtime != 0 && (int32_t)(now - sp->lastused) > sp->validtime)) {
				key_sp_kill(sp);
				(void)key_spdexpire(sp);
			}
		}
	}
}

/* A dead SA leaves its state list at once and goes with the last reference. */
void
kill_sa(struct secasvar *sav)
{
	key_sa_chgstate(sav, SADB_SASTATE_DEAD);
	key_freesav(sav);
}

// Moves the SAs of one head through their states: larval ones that took too long die, mature ones
// past a soft limit become dying, and those past a hard limit die. The mature list is handled
// before the dying one, so an SA that has passed both limits can go through both steps in one run.
void
age_sa_head(struct secashead *sah, int now)
{
	for (struct secasvar *sav = list_first(&sah->savtree[SADB_SASTATE_LARVAL]), *next;
	    sav != nullptr; sav = next) {
		next = list_next(sav, &secasvar::chain);
		if ((uint32_t)(now - sav->created) > (uint32_t)key_larval_lifetime)
			kill_sa(sav);
	}
	for (struct secasvar *sav = list_first(&sah->savtree[SADB_SASTATE_MATURE]), *next;
	    sav != nullptr; sav = next) {
		next = list_next(sav, &secasvar::chain);
		// With neither limit set the SA does not age at all.
		if (sav->lft_s == nullptr && sav->lft_h == nullptr)
			continue;
		if (sav->lft_c == nullptr) {
			KEYLOG("key_timehandler: There is no CURRENT time, why?\n");
			continue;
		}
		if (sav->lft_s != nullptr) {
			if (sav->lft_s->sadb_lifetime_addtime != 0 &&
			    passed(now, sav->created, sav->lft_s->sadb_lifetime_addtime)) {
				// A current usetime of 0 means the SA was never used. Such an SA is dropped at its
				// soft limit without a message, since asking the daemons to renew it would serve
				// no traffic. A used one turns dying and is announced.
				if (sav->lft_c->sadb_lifetime_usetime != 0) {
					key_sa_chgstate(sav, SADB_SASTATE_DYING);
					(void)key_expire(sav);
				} else {
					kill_sa(sav);
				}
				continue;
			}
			if (sav->lft_s->sadb_lifetime_bytes != 0 &&
			    sav->lft_c->sadb_lifetime_bytes > sav->lft_s->sadb_lifetime_bytes) {
				key_sa_chgstate(sav, SADB_SASTATE_DYING);
				(void)key_expire(sav);
				continue;
			}
		}
		/* A hard limit holds without a soft one too. */
		if (sav->lft_h != nullptr &&
		    ((sav->lft_h->sadb_lifetime_addtime != 0 &&
			 passed(now, sav->created, sav->lft_h->sadb_lifetime_addtime)) ||
			(sav->lft_h->sadb_lifetime_bytes != 0 &&
			    sav->lft_c->sadb_lifetime_bytes > sav->lft_h->sadb_lifetime_bytes)))
			kill_sa(sav);
	}
	for (struct secasvar *sav = list_first(&sah->savtree[SADB_SASTATE_DYING]), *next;
	    sav != nullptr; sav = next) {
		next = list_next(sav, &secasvar::chain);
		// Only the hard limit matters here, as the soft one was acted on when the SA became dying.
		if (sav->lft_h == nullptr)
			continue;
		if (sav->lft_c == nullptr) {
			KEYLOG("key_timehandler: There is no CURRENT time, why?\n");
			continue;
		}
		if ((sav->lft_h->sadb_lifetime_addtime != 0 &&
			passed(now, sav->created, sav->lft_h->sadb_lifetime_addtime)) ||
		    (sav->lft_h->sadb_lifetime_bytes != 0 &&
			sav->lft_c->sadb_lifetime_bytes > sav->lft_h->sadb_lifetime_bytes))
			kill_sa(sav);
	}
	for (struct secasvar *sav = list_first(&sah->savtree[SADB_SASTATE_DEAD]); sav != nullptr;
	    sav = list_next(sav, &secasvar::chain)) {
		if (sav->state != SADB_SASTATE_DEAD)
			KEYLOG("key_timehandler: invalid sav->state (queue: %u SA: %u): kill it "
			       "anyway\n",
			    SADB_SASTATE_DEAD, sav->state);
	}
	// Dead SAs do not keep a head alive. Once the other three lists are empty the head is marked,
	// and the next timer run passes it to key_delsah instead of ageing it.
	if (list_empty(&sah->savtree[SADB_SASTATE_MATURE]) &&
	    list_empty(&sah->savtree[SADB_SASTATE_DYING]) &&
	    list_empty(&sah->savtree[SADB_SASTATE_LARVAL])) {
		KEYLOG("key_timehandler: move sah %p to DEAD (no more SAs)\n", sah);
		sah->state = SADB_SASTATE_DEAD;
	}
}

// Works for both acquire lists, as it needs only a created time and a chain field. With the
// default of 20 seconds, an entry created at 100 is freed in the first run at 121 or later.
template <class T>
void
age_acquires(ListHead<T> *l, int now)
{
	for (T *e = list_first(l), *next; e != nullptr; e = next) {
		next = list_next(e, &T::chain);
		if (now - e->created > key_blockacq_lifetime) {
			list_remove(e, &T::chain);
			free(e, M_SECA);
		}
	}
}

} // namespace

void
key_timehandler(void *)
{
	SplGuard g(splsoftnet());
	int now = (int)time.tv_sec;
	age_policies(now);
	// Done in each run, right after the policies were aged, so that cached lookups do not keep
	// using one that was just killed.
	ipsec_invalpcbcacheall();
	for (struct secashead *sah = list_first(&key_sah_list), *next; sah != nullptr; sah = next) {
		// Taken before the head is handled, because key_delsah may free it.
		next = list_next(sah, &secashead::chain);
		if (sah->state == SADB_SASTATE_DEAD) {
			key_delsah(sah);
			continue;
		}
		age_sa_head(sah, now);
	}
	age_acquires(&key_acq_list, now);
	age_acquires(&key_spacq_list, now);
	// A callout fires once, so the handler sets the next run itself, hz ticks or one second ahead.
	// Doing this last means that a run does not overlap the next.
	callout_reset(&key_timehandler_ch, hz, key_timehandler, nullptr);
}

// Tells registered daemons that an SA has reached its soft limit. There is no requesting socket,
// hence the null socket and pid 0. An SA without a head or with an unknown protocol is a broken
// invariant and panics, while lack of memory gives ENOBUFS and the message is lost.
int
key_expire(struct secasvar *sav)
{
	SplGuard g(splsoftnet());
	if (sav == nullptr)
		panic("key_expire: NULL pointer is passed.");
	if (sav->sah == nullptr)
		panic("key_expire: Why was SA index in SA NULL.");
	uint8_t satype = key_proto_to_satype(sav->sah->saidx.proto);
	if (satype == 0)
		panic("key_expire: invalid proto is passed.");
	struct mbuf *m = key_build_msg(SADB_EXPIRE, 0, satype, sav->seq, 0, (uint16_t)sav->refcnt);
	if (m == nullptr)
		return ENOBUFS;
	const struct secasindex *idx = &sav->sah->saidx;
	// A missing lifetime goes out as zeros, so the message has the same parts whichever limits the
	// SA has.
	const struct sadb_lifetime zero = {};
	const struct sadb_lifetime *c = sav->lft_c != nullptr ? sav->lft_c : &zero;
	const struct sadb_lifetime *s = sav->lft_s != nullptr ? sav->lft_s : &zero;
	struct mbuf *parts[6];
	int n = 0;
	parts[n++] = key_build_sa(sav);
	parts[n++] = key_build_sa2(idx->mode,
	    sav->replay != nullptr ? (uint32_t)sav->replay->count : 0, idx->reqid);
	parts[n++] = key_build_lifetime(SADB_EXT_LIFETIME_CURRENT, c->sadb_lifetime_allocations,
	    c->sadb_lifetime_bytes, c->sadb_lifetime_addtime, c->sadb_lifetime_usetime);
	parts[n++] = key_build_lifetime(SADB_EXT_LIFETIME_SOFT, s->sadb_lifetime_allocations,
	    s->sadb_lifetime_bytes, s->sadb_lifetime_addtime, s->sadb_lifetime_usetime);
	parts[n++] = key_build_addr(SADB_EXT_ADDRESS_SRC, key_sa(&idx->src), PFKEY_PREFIX_FULL,
	    IPSEC_ULPROTO_ANY);
	parts[n++] = key_build_addr(SADB_EXT_ADDRESS_DST, key_sa(&idx->dst), PFKEY_PREFIX_FULL,
	    IPSEC_ULPROTO_ANY);
	m = key_cat_parts(m, parts, n);
	if (m == nullptr)
		return ENOBUFS;
	return key_sendup_mbuf(nullptr, m, KEY_SENDUP_REGISTERED);
}

// Announces a policy's end to registered daemons. It reads the whole record, so age_policies calls
// it while the killed policy is still linked. The lifetimes use the same field mapping as
// key_setdumpsp.
int
key_spdexpire(struct secpolicy *sp)
{
	SplGuard g(splsoftnet());
	if (sp == nullptr)
		panic("key_spdexpire: NULL pointer is passed.");
	struct mbuf *m = key_build_msg(SADB_X_SPDEXPIRE, 0, SADB_SATYPE_UNSPEC, 0, 0, 0);
	if (m == nullptr)
		return ENOBUFS;
	struct mbuf *parts[5];
	int n = 0;
	parts[n++] = key_build_lifetime(SADB_EXT_LIFETIME_CURRENT, 0, 0, (uint64_t)sp->created,
	    (uint64_t)sp->lastused);
	parts[n++] = key_build_lifetime(SADB_EXT_LIFETIME_HARD, 0, 0, (uint64_t)sp->lifetime,
	    (uint64_t)sp->validtime);
	if (sp->spidx != nullptr) {
		parts[n++] = key_build_addr(SADB_EXT_ADDRESS_SRC, key_sa(&sp->spidx->src),
		    sp->spidx->prefs, sp->spidx->ul_proto);
		parts[n++] = key_build_addr(SADB_EXT_ADDRESS_DST, key_sa(&sp->spidx->dst),
		    sp->spidx->prefd, sp->spidx->ul_proto);
	}
	parts[n++] = key_sp2msg(sp);
	m = key_cat_parts(m, parts, n);
	if (m == nullptr)
		return ENOBUFS;
	return key_sendup_mbuf(nullptr, m, KEY_SENDUP_REGISTERED);
}

// Returns the SAs of one type, or of all types for SADB_SATYPE_UNSPEC, as one chain of messages.
// The caller frees it; on failure it gets null and an errno, ENOENT when nothing matches. It must
// run at splsoftnet throughout, since the first pass counts and the second relies on that count.
struct mbuf *
key_sa_dump_chain(uint8_t satype, int *errorp)
{
	uint16_t proto = key_satype_to_proto(satype);
	if (proto == 0) {
		*errorp = EINVAL;
		return nullptr;
	}
	if (list_empty(&key_sah_list)) {
		*errorp = ENOENT;
		return nullptr;
	}
	uint32_t cnt = 0;
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		// The counting and the building pass must skip the same heads, otherwise the countdown in
		// the sequence number would not end at 0.
		if (satype != SADB_SATYPE_UNSPEC && sah->saidx.proto != proto)
			continue;
		for (auto &l : sah->savtree)
			for (struct secasvar *sav = list_first(&l); sav != nullptr;
			    sav = list_next(sav, &secasvar::chain))
				cnt++;
	}
	if (cnt == 0) {
		*errorp = ENOENT;
		return nullptr;
	}
	// Usable SAs come first and dead ones last. Each list counted above has to be named here for
	// the sequence to reach 0.
	static const uint8_t any_order[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING,
	    SADB_SASTATE_LARVAL, SADB_SASTATE_DEAD};
	struct mbuf *result = nullptr;
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (satype != SADB_SATYPE_UNSPEC && sah->saidx.proto != proto)
			continue;
		uint8_t st = key_proto_to_satype(sah->saidx.proto);
		if (st == 0) {
			m_freem(result);
			*errorp = EINVAL;
			return nullptr;
		}
		for (uint8_t state : any_order) {
			for (struct secasvar *sav = list_first(&sah->savtree[state]); sav != nullptr;
			    sav = list_next(sav, &secasvar::chain)) {
				struct mbuf *n = key_sa_dumpmsg(sav, SADB_DUMP, st, --cnt, 0);
				if (n == nullptr) {
					m_freem(result);
					*errorp = ENOBUFS;
					return nullptr;
				}
				if (result == nullptr) {
					result = n;
				} else {
					// m_cat joins the data but leaves the packet length to its caller, and
					// copy_chain takes the total from that length.
					result->m_pkthdr.len += n->m_pkthdr.len;
					m_cat(result, n);
				}
			}
		}
	}
	*errorp = 0;
	return result;
}

// The policy counterpart of key_sa_dump_chain, with the same countdown and ownership. One failed
// message gives up the whole chain with ENOBUFS, unlike key_spddump, which skips that policy.
struct mbuf *
key_spd_dump_chain(int *errorp)
{
	uint32_t cnt = 0;
	for (auto &l : key_spd)
		for (struct secpolicy *sp = list_first(&l); sp != nullptr;
		    sp = list_next(sp, &secpolicy::chain))
			cnt++;
	if (cnt == 0) {
		*errorp = ENOENT;
		return nullptr;
	}
	struct mbuf *result = nullptr;
	for (auto &l : key_spd) {
		for (struct secpolicy *sp = list_first(&l); sp != nullptr;
		    sp = list_next(sp, &secpolicy::chain)) {
			struct mbuf *n = key_setdumpsp(sp, SADB_X_SPDDUMP, --cnt, 0);
			if (n == nullptr) {
				m_freem(result);
				*errorp = ENOBUFS;
				return nullptr;
			}
			if (result == nullptr) {
				result = n;
			} else {
				result->m_pkthdr.len += n->m_pkthdr.len;
				m_cat(result, n);
			}
		}
	}
	*errorp = 0;
	return result;
}

namespace {

/* The chain to the reader: all of it, or what fits and ENOMEM. */
int
copy_chain(struct lwp *l, struct mbuf *m, void *oldp, size_t *oldlenp)
{
	// With no buffer only the needed size is reported, so a caller can ask first and allocate
	// then. With total 500 and room 300, the first 300 bytes are copied, ENOMEM is returned and
	// *oldlenp stays 300.
	size_t total = (size_t)m->m_pkthdr.len;
	if (oldp == nullptr) {
		*oldlenp = total;
		return 0;
	}
	size_t room = *oldlenp, done = 0;
	auto *dst = static_cast<uint8_t *>(oldp);
	for (struct mbuf *n = m; n != nullptr && done < room; n = n->m_next) {
		size_t len = (size_t)n->m_len;
		if (len > room - done)
			len = room - done;
		int error = copy_out(l, key_mtod<caddr_t>(n), dst + done, len);
		if (error != 0)
			return error;
		done += len;
	}
	if (total > room)
		return ENOMEM;
	*oldlenp = total;
	return 0;
}

} // namespace

int
key_sysctl_dumpsa(SYSCTLFN_ARGS)
{
	(void)oname;
	(void)newlen;
	(void)rnode;
	if (newp != nullptr)
		return EPERM;
	// The one name component left is the SA type to dump.
	if (namelen != 1)
		return EINVAL;
	/* The records carry the keys. */
	if (!lwp_is_suser(l))
		return EPERM;
	int error;
	struct mbuf *m;
	{
		// The inner scope drops the interrupt level before copy_chain runs. Copying to user space
		// may fault and sleep, and the finished chain no longer depends on the database.
		SplGuard g(splsoftnet());
		m = key_sa_dump_chain((uint8_t)name[0], &error);
	}
	if (m == nullptr)
		return error;
	error = copy_chain(l, m, oldp, oldlenp);
	m_freem(m);
	return error;
}

int
key_sysctl_dumpsp(SYSCTLFN_ARGS)
{
	(void)name;
	(void)oname;
	(void)newlen;
	(void)rnode;
	if (newp != nullptr)
		return EPERM;
	if (namelen != 0)
		return EINVAL;
	int error;
	struct mbuf *m;
	{
		// As in the SA dump, only the building of the chain needs splsoftnet; the copy runs after
		// it is released.
		SplGuard g(splsoftnet());
		m = key_spd_dump_chain(&error);
	}
	if (m == nullptr)
		return error;
	error = copy_chain(l, m, oldp, oldlenp);
	m_freem(m);
	return error;
}

SYSCTL_SETUP(key_sysctl_setup, "sysctl net.key subtree setup")
{
	// Parents are created before children: net, then key, then the leaves below it.
	constexpr int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "key",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_KEY, CTL_EOL);
	static const struct {
		const char *name;
		// Every row is exported as CTLTYPE_INT straight from this address, so each variable must
		// have the size of an int. A changed value takes effect the next time the code reads it,
		// without a hook.
		void *var;
		int num;
	} rows[] = {
		{"debug", &key_debug_level, KEYCTL_DEBUG_LEVEL},
		{"spi_try", &key_spi_trycnt, KEYCTL_SPI_TRY},
		{"spi_min_value", &key_spi_minval, KEYCTL_SPI_MIN_VALUE},
		{"spi_max_value", &key_spi_maxval, KEYCTL_SPI_MAX_VALUE},
		{"larval_lifetime", &key_larval_lifetime, KEYCTL_LARVAL_LIFETIME},
		{"blockacq_count", &key_blockacq_count, KEYCTL_BLOCKACQ_COUNT},
		{"blockacq_lifetime", &key_blockacq_lifetime, KEYCTL_BLOCKACQ_LIFETIME},
		{"esp_keymin", &key_esp_keymin, KEYCTL_ESP_KEYMIN},
		{"esp_auth", &key_esp_auth, KEYCTL_ESP_AUTH},
		{"ah_keymin", &key_ah_keymin, KEYCTL_AH_KEYMIN},
	};
	for (const auto &r : rows)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, rw, CTLTYPE_INT, r.name, nullptr,
		    nullptr, 0, r.var, 0, CTL_NET, AF_KEY, r.num, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "dumpsa", nullptr, key_sysctl_dumpsa, 0, nullptr, 0, CTL_NET, AF_KEY, KEYCTL_DUMPSA,
	    CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "dumpsp", nullptr, key_sysctl_dumpsp, 0, nullptr, 0, CTL_NET, AF_KEY, KEYCTL_DUMPSP,
	    CTL_EOL);
}

KERNEL_END
