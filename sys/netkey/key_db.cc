// The key databases' life rules: creating and destroying policies, SA heads and SAs,
// moving SAs between their state lists, and the engine's start-up.
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "lib/kernel-support/wipe.h"
#include "machine/intr.h"
#include "net/route.h"
#include "netkey/key.h"
#include "netkey/key_debug.h"
#include "netkey/keysock.h"

// Creates and destroys the key engine's records and owns the global lists they hang on. Policies
// and SAs are reference counted, and their delete functions panic if called while references
// remain. Changes to the lists run at splsoftnet, and a null le_prev marks a record that is on no
// list. key_init must run before the rest, since it sets up the lists, the two default policies
// and the timer.
KERNEL_BEGIN

ListHead<secpolicy> key_spd[IPSEC_DIR_MAX];
ListHead<secashead> key_sah_list;
ListHead<secasvar> key_spi_hash[KEY_SPI_HASH_SIZE];
// Indexed directly by SA type, hence one slot more than the highest type.
ListHead<secreg> key_reg_lists[SADB_SATYPE_MAX + 1];
ListHead<secacq> key_acq_list;
ListHead<secspacq> key_spacq_list;
struct secpolicy *ip4_def_policy;
struct secpolicy *ip6_def_policy;
// key_next_reqid advances before it returns, so the first id handed out is 0x4001. After 0xffff it
// goes back to 0x4000, and ids below that are not generated.
uint16_t key_reqid_gen = 0x4000;
uint32_t key_acq_seq;
struct callout key_timehandler_ch;
int keystat;

// Returns an unlinked policy with one reference, which belongs to the caller. An id of 0, or one
// above the manual range, means the kernel picks the id; a manual id already in use yields null.
struct secpolicy *
key_newsp(uint32_t id)
{
	if (id > IPSEC_MANUAL_POLICYID_MAX) {
		if (ipsec_debug)
			log(LOG_DEBUG, "key_newsp: policy_id=%u range violation, updated by kernel.\n",
			    id);
		id = 0;
	}
	if (id != 0) {
		struct secpolicy *old = key_getspbyid(id);
		if (old != nullptr) {
			// The lookup took a reference on the policy it found, which has to be given back
			// before refusing.
			key_freesp(old);
			if (ipsec_debug)
				log(LOG_DEBUG, "key_newsp: policy_id(%u) has been used.\n", id);
			return nullptr;
		}
	} else {
		id = keydb_newspid();
		if (id == 0) {
			if (ipsec_debug)
				log(LOG_DEBUG, "key_newsp: new policy_id allocation failed.");
			return nullptr;
		}
	}
	struct secpolicy *sp = keydb_newsecpolicy();
	if (sp == nullptr)
		return nullptr;
	sp->refcnt = 1;
	sp->id = id;
	sp->req = nullptr;
	return sp;
}

struct secashead *
key_newsaidx(const struct secasindex *saidx)
{
	if (saidx == nullptr)
		panic("key_newsaidx: NULL pointer is passed.");
	struct secashead *sah = keydb_newsecashead();
	if (sah == nullptr)
		return nullptr;
	sah->saidx = *saidx;
	sah->state = SADB_SASTATE_MATURE;
	SplGuard g(splsoftnet());
	list_insert_head(&key_sah_list, sah, &secashead::chain);
	return sah;
}

void
key_delsp(struct secpolicy *sp)
{
	if (sp == nullptr)
		panic("key_delsp: NULL pointer is passed.");
	if (sp->refcnt > 0)
		panic("key_delsp: called with positive refcnt");
	SplGuard g(splsoftnet());
	kernfs_revoke_sp(sp->id);
	for (struct ipsecrequest *isr = sp->req, *next; isr != nullptr; isr = next) {
		// Saved first because isr is freed at the end of this pass.
		next = isr->next;
		if (isr->sav != nullptr) {
			if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_STAMP))
				printf("DP delsp calls free SA:%p\n", isr->sav);
			// A request holds a reference on its SA, so this gives up that reference and the SA
			// lives on while others use it.
			key_freesav(isr->sav);
			isr->sav = nullptr;
		}
		free(isr, M_SECA);
	}
	keydb_delsecpolicy(sp);
}

namespace {

void
free_key(struct sadb_key *k)
{
	if (k == nullptr)
		return;
	explicit_wipe(const_cast<uint8_t *>(sadb_key_bytes(k)), k->sadb_key_bits / 8);
	free(k, M_SECA);
}

} // namespace

/* Everything key_setsaval may have given the SA, keys and schedule wiped first. */
void
key_sa_release_material(struct secasvar *sav)
{
	// Each pointer is cleared and each length zeroed after its release, so calling this again on
	// the same SA finds nothing to free. Lengths are reset last because the wipes need them.
	free_key(sav->key_auth);
	sav->key_auth = nullptr;
	free_key(sav->key_enc);
	sav->key_enc = nullptr;
	if (sav->sched != nullptr) {
		explicit_wipe(sav->sched, sav->schedlen);
		free(sav->sched, M_SECA);
		sav->sched = nullptr;
	}
	sav->schedlen = 0;
	if (sav->replay != nullptr) {
		keydb_delsecreplay(sav->replay);
		sav->replay = nullptr;
	}
	struct sadb_lifetime **lfts[] = {&sav->lft_c, &sav->lft_h, &sav->lft_s};
	for (struct sadb_lifetime **l : lfts) {
		if (*l != nullptr)
			free(*l, M_SECA);
		*l = nullptr;
	}
	if (sav->iv != nullptr) {
		explicit_wipe(sav->iv, (size_t)sav->ivlen);
		free(sav->iv, M_SECA);
		sav->iv = nullptr;
	}
	sav->ivlen = 0;
}

void
key_delsav(struct secasvar *sav)
{
	if (sav == nullptr)
		panic("key_delsav: NULL pointer is passed.");
	if (sav->refcnt > 0)
		panic("key_delsav: called with positive refcnt");
	SplGuard g(splsoftnet());
	if (sav->chain.le_prev != nullptr)
		list_remove(sav, &secasvar::chain);
	if (sav->spihash.le_prev != nullptr)
		list_remove(sav, &secasvar::spihash);
	/* Out of the hash first: kernfs asks it whether another SA keeps the SPI's file. */
	kernfs_revoke_sa(sav);
	key_sa_release_material(sav);
	keydb_delsecasvar(sav);
}

void
key_delsah(struct secashead *sah)
{
	if (sah == nullptr)
		panic("key_delsah: NULL pointer is passed.");
	SplGuard g(splsoftnet());
	static const uint8_t any_order[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING,
	    SADB_SASTATE_LARVAL, SADB_SASTATE_DEAD};
	int held = 0;
	for (uint8_t state : any_order) {
		for (struct secasvar *sav = list_first(&sah->savtree[state]), *next; sav != nullptr;
		    sav = next) {
			next = list_next(sav, &secasvar::chain);
			// SAs still in use stay on the list and are counted, which later keeps the head alive
			// for them.
			if (sav->refcnt > 0) {
				held++;
				continue;
			}
			if (sav->state != state && ipsec_debug)
				log(LOG_DEBUG, "%s: state mismatched (TREE=%u SA=%u)\n", "key_delsah",
				    state, sav->state);
			// The link is cut before the SA is released, since the head may be freed at the end of
			// this function.
			sav->sah = nullptr;
			key_freesav(sav);
		}
	}
	// With any SA left the head stays linked, and a later call has to finish the job.
	if (held != 0)
		return;
	// The last reference goes through rtfree so the route itself can be released. Otherwise the
	// count is just lowered, for example from 3 to 2.
	if (sah->sa_route.rc_rt != nullptr) {
		if (sah->sa_route.rc_rt->rt_refcnt < 2)
			rtfree(sah->sa_route.rc_rt);
		else
			sah->sa_route.rc_rt->rt_refcnt--;
		sah->sa_route.rc_rt = nullptr;
	}
	if (sah->chain.le_prev != nullptr)
		list_remove(sah, &secashead::chain);
	keydb_delsecashead(sah);
}

void
key_sa_chgstate(struct secasvar *sav, uint8_t state)
{
	if (sav == nullptr)
		panic("key_sa_chgstate called with sav == NULL");
	if (sav->state == state)
		return;
	SplGuard g(splsoftnet());
	if (sav->chain.le_prev != nullptr)
		list_remove(sav, &secasvar::chain);
	sav->state = state;
	// savtree is indexed by state, so list and state field must change together. An SA without a
	// head gets just the new state.
	if (sav->sah != nullptr)
		list_insert_head(&sav->sah->savtree[state], sav, &secasvar::chain);
}

void
key_sp_kill(struct secpolicy *sp)
{
	sp->state = IPSEC_SPSTATE_DEAD;
}

void
key_sp_unlink(struct secpolicy *sp)
{
	SplGuard g(splsoftnet());
	// The list owns one reference. It is dropped only if the policy was really linked, so an
	// unlinked policy keeps its count.
	if (sp->chain.le_prev != nullptr) {
		list_remove(sp, &secpolicy::chain);
		key_freesp(sp);
	}
}

uint16_t
key_next_reqid(void)
{
	key_reqid_gen = key_reqid_gen == 0xffff ? 0x4000 : (uint16_t)(key_reqid_gen + 1);
	return key_reqid_gen;
}

namespace {

struct secpolicy *
default_policy(const char *failure)
{
	struct secpolicy *sp = key_newsp(0);
	if (sp == nullptr)
		panic("%s", failure);
	sp->dir = IPSEC_DIR_ANY;
	sp->state = IPSEC_SPSTATE_ALIVE;
	sp->policy = IPSEC_POLICY_NONE;
	// Marks the policy as permanent and not to be altered. The reference from key_newsp stays with
	// the global pointer.
	sp->persist = 1;
	sp->readonly = 1;
	return sp;
}

} // namespace

void
key_init(void)
{
	key_cb.key_count = key_cb.any_count = 0;
	callout_init(&key_timehandler_ch);
	for (auto &l : key_spd)
		list_init(&l);
	list_init(&key_sah_list);
	for (auto &l : key_reg_lists)
		list_init(&l);
	for (auto &l : key_spi_hash)
		list_init(&l);
	list_init(&key_acq_list);
	list_init(&key_spacq_list);
	tailq_init(&sptailq);
	tailq_init(&satailq);
	ip4_def_policy = default_policy("could not initialize IPv4 default security policy");
	ip6_def_policy = default_policy("could not initialize IPv6 default security policy");
	// The timer is armed last, once everything above is set up. hz ticks are one second.
	callout_reset(&key_timehandler_ch, hz, key_timehandler, nullptr);
	keystat = 1;
	printf("IPsec: Initialized Security Association Processing.\n");
}

KERNEL_END
