// The fragment caches: what was decided for a datagram's first fragment (the passing rule,
// the NAT session, the new identification), so that its later fragments, which carry no
// transport header, get the same treatment.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "machine/intr.h"
#include "netinet/pktfilter/tarvex_state.h"

KERNEL_BEGIN

struct ipfrstat ipfr_stats;
uint32_t fr_fragentries;
int fr_frag_init;
struct ipfr *ipfr_list, *ipfr_natlist, *ipfr_ipidlist;

namespace {

struct ipfr **ipfr_heads, **ipfr_nattab, **ipfr_ipidtab;
struct ipfr **ipfr_tail = &ipfr_list, **ipfr_nattail = &ipfr_natlist,
    **ipfr_ipidtail = &ipfr_ipidlist;
uint32_t ipfr_tabsize;	/* the size the tables were made with */

struct cache {
	struct ipfr ***table;
	struct ipfr **list;
	struct ipfr ***tail;
};
const cache filtc = {&ipfr_heads, &ipfr_list, &ipfr_tail};
const cache natc = {&ipfr_nattab, &ipfr_natlist, &ipfr_nattail};
const cache ipidc = {&ipfr_ipidtab, &ipfr_ipidlist, &ipfr_ipidtail};

bool
active(const struct fr_pktinfo *pi)
{
	return pi->pk_version == 4 && fr_frag_lock == 0 && fr_frag_init != 0;
}

void
makekey(const struct fr_pktinfo *pi, struct ipfr_key *k)
{
	memset(k, 0, sizeof(*k));
	k->fk_ifp = pi->pk_ifp;
	k->fk_src = pi->pk_src[0];
	k->fk_dst = pi->pk_dst[0];
	k->fk_optmsk = pi->pk_optmask & 0x7ff00;
	k->fk_secmsk = pi->pk_secmask;
	k->fk_auth = pi->pk_auth;
	k->fk_id = pi->pk_ipid;
	k->fk_p = pi->pk_proto;
	k->fk_tos = pi->pk_tos;
}

uint32_t
hashkey(const struct ipfr_key *k)
{
	uint32_t h = (uint32_t)k->fk_p + k->fk_id + k->fk_src + k->fk_dst;
	h *= 127;
	return h % ipfr_tabsize;
}

struct ipfr *
fr_fragmake(struct fr_pktinfo *pi, uint32_t pass, const cache &c)
{
	if (fr_fragentries >= IPFT_SIZE_MAX)
		return nullptr;
	if ((pi->pk_flags & (PK_FRAG | PK_BAD)) != PK_FRAG)
		return nullptr;
	if ((pass & 0x100000) != 0 && pi->pk_fragoff != 0)
		return nullptr;
	struct ipfr_key k;
	makekey(pi, &k);
	const uint32_t idx = hashkey(&k);
	struct ipfr **table = *c.table;
	for (struct ipfr *f = table[idx]; f != nullptr; f = f->ipfr_hnext) {
		if (memcmp(&f->ipfr_key, &k, sizeof(k)) == 0) {
			ipfr_stats.ifs_exists++;
			return nullptr;
		}
	}
	auto *f = static_cast<struct ipfr *>(malloc(sizeof(struct ipfr), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (f == nullptr) {
		ipfr_stats.ifs_nomem++;
		return nullptr;
	}
	f->ipfr_rule = pi->pk_rule;
	if (f->ipfr_rule != nullptr)
		f->ipfr_rule->rl_refcnt++;
	f->ipfr_key = k;
	f->ipfr_pass = pass;
	f->ipfr_ttl = fr_ticks + fr_ipfrttl;
	f->ipfr_seen0 = pi->pk_fragoff == 0 ? 1 : 0;
	f->ipfr_off = (uint16_t)(pi->pk_fragoff / 8 + pi->pk_dlen / 8);
	f->ipfr_hnext = table[idx];
	if (f->ipfr_hnext != nullptr)
		f->ipfr_hnext->ipfr_hprev = &f->ipfr_hnext;
	f->ipfr_hprev = &table[idx];
	table[idx] = f;
	ipfr_stats.ifs_new++;
	fr_fragentries++;
	return f;
}

void
append(struct ipfr *f, const cache &c)
{
	f->ipfr_next = nullptr;
	f->ipfr_prev = *c.tail;
	**c.tail = f;
	*c.tail = &f->ipfr_next;
}

struct ipfr *
fr_fragfind(struct fr_pktinfo *pi, const cache &c)
{
	if ((pi->pk_flags & (PK_FRAG | PK_BAD)) != PK_FRAG)
		return nullptr;
	struct ipfr_key k;
	makekey(pi, &k);
	const uint32_t idx = hashkey(&k);
	struct ipfr **table = *c.table;
	for (struct ipfr *f = table[idx]; f != nullptr; f = f->ipfr_hnext) {
		if (memcmp(&f->ipfr_key, &k, sizeof(k)) != 0)
			continue;
		if ((pi->pk_flags & PK_SHORT) != 0) {
			ipfr_stats.ifs_short++;
			continue;
		}
		const uint32_t off = pi->pk_fragoff / 8;
		if (off == 0) {
			if (f->ipfr_seen0 != 0) {
				ipfr_stats.ifs_retrans0++;
				continue;
			}
			f->ipfr_seen0 = 1;
		}
		/* Active datagrams stay at the front of their chain. */
		if (f != table[idx]) {
			*f->ipfr_hprev = f->ipfr_hnext;
			if (f->ipfr_hnext != nullptr)
				f->ipfr_hnext->ipfr_hprev = f->ipfr_hprev;
			f->ipfr_hnext = table[idx];
			table[idx]->ipfr_hprev = &f->ipfr_hnext;
			f->ipfr_hprev = &table[idx];
			table[idx] = f;
		}
		const struct ip *ip = reinterpret_cast<const struct ip *>(pi->pk_ip);
		if (off == f->ipfr_off) {
			if ((ip->ip_off & IP_MF) == 0)
				f->ipfr_ttl = fr_ticks + 1;
			f->ipfr_off = (uint16_t)(f->ipfr_off + pi->pk_dlen / 8);
			ipfr_stats.ifs_hits++;
			return f;
		}
		if ((f->ipfr_pass & 0x100000) != 0)
			continue;
		ipfr_stats.ifs_hits++;
		return f;
	}
	return nullptr;
}

void
fr_fragremove(struct ipfr *f, const cache &c)
{
	if (f->ipfr_rule != nullptr)
		(void)fr_derefrule(&f->ipfr_rule);
	if (f->ipfr_next != nullptr)
		f->ipfr_next->ipfr_prev = f->ipfr_prev;
	else
		*c.tail = f->ipfr_prev;
	*f->ipfr_prev = f->ipfr_next;
	*f->ipfr_hprev = f->ipfr_hnext;
	if (f->ipfr_hnext != nullptr)
		f->ipfr_hnext->ipfr_hprev = f->ipfr_hprev;
	free(f, M_TEMP);
	fr_fragentries--;
}

void
unlinknat(struct ipfr *f)
{
	if (f->ipfr_data != nullptr) {
		void **link = fr_natfraglink(f->ipfr_data);
		if (link != nullptr && *link == f)
			*link = nullptr;
	}
}

void
expire(const cache &c, bool nat)
{
	struct ipfr *f;
	while ((f = *c.list) != nullptr && f->ipfr_ttl <= fr_ticks) {
		if (nat)
			unlinknat(f);
		ipfr_stats.ifs_expire++;
		fr_fragremove(f, c);
	}
}

void
clear(const cache &c, bool nat)
{
	struct ipfr *f;
	while ((f = *c.list) != nullptr) {
		if (nat)
			unlinknat(f);
		fr_fragremove(f, c);
	}
}

} // namespace

int
fr_newfrag(struct fr_pktinfo *pi, uint32_t pass)
{
	if (!active(pi))
		return -1;
	struct ipfr *f = fr_fragmake(pi, pass, filtc);
	if (f == nullptr)
		return -1;
	append(f, filtc);
	return 0;
}

int
fr_nat_newfrag(struct fr_pktinfo *pi, uint32_t pass, void *nat)
{
	if (!active(pi))
		return 0;
	struct ipfr *f = fr_fragmake(pi, pass, natc);
	if (f == nullptr)
		return -1;
	append(f, natc);
	f->ipfr_data = nat;
	void **link = fr_natfraglink(nat);
	if (link != nullptr)
		*link = f;
	return 0;
}

int
fr_ipid_newfrag(struct fr_pktinfo *pi, uint32_t ipid)
{
	if (!active(pi))
		return -1;
	struct ipfr *f = fr_fragmake(pi, 0, ipidc);
	if (f == nullptr)
		return -1;
	append(f, ipidc);
	f->ipfr_data = reinterpret_cast<void *>((uintptr_t)ipid);
	return 0;
}

struct fr_rule *
fr_knownfrag(struct fr_pktinfo *pi, uint32_t *passp)
{
	if (!active(pi) || ipfr_list == nullptr)
		return nullptr;
	struct ipfr *f = fr_fragfind(pi, filtc);
	if (f == nullptr)
		return nullptr;
	struct fr_rule *fr = f->ipfr_rule;
	pi->pk_rule = fr;
	if (fr != nullptr) {
		uint32_t pass = fr->rl_flags;
		if ((pass & 0x20000) != 0)
			pass &= ~(0x20000u | 0x10u);
		*passp = pass;
	}
	return fr;
}

void *
fr_nat_knownfrag(struct fr_pktinfo *pi)
{
	if (!active(pi) || ipfr_natlist == nullptr)
		return nullptr;
	struct ipfr *f = fr_fragfind(pi, natc);
	if (f == nullptr)
		return nullptr;
	void *nat = f->ipfr_data;
	/* The last fragment came in order: the session forgets the entry that expires now. */
	if (f->ipfr_ttl == fr_ticks + 1 && nat != nullptr) {
		void **link = fr_natfraglink(nat);
		if (link != nullptr)
			*link = nullptr;
		f->ipfr_data = nullptr;
	}
	return nat;
}

int
fr_ipid_knownfrag(struct fr_pktinfo *pi)
{
	if (!active(pi) || ipfr_ipidlist == nullptr)
		return -1;
	struct ipfr *f = fr_fragfind(pi, ipidc);
	if (f == nullptr)
		return -1;
	return (int)(uintptr_t)f->ipfr_data;
}

void
fr_forget(void *ptr)
{
	for (struct ipfr *f = ipfr_list; f != nullptr; f = f->ipfr_next)
		if (f->ipfr_data == ptr)
			f->ipfr_data = nullptr;
}

void
fr_forgetnat(void *nat)
{
	for (struct ipfr *f = ipfr_natlist; f != nullptr; f = f->ipfr_next)
		if (f->ipfr_data == nat)
			f->ipfr_data = nullptr;
}

void
fr_fragexpire(void)
{
	if (fr_frag_lock != 0 || fr_frag_init == 0)
		return;
	SplGuard g(splsoftnet());
	expire(filtc, false);
	expire(ipidc, false);
	expire(natc, true);
}

void
fr_fragclear(void)
{
	if (fr_frag_init == 0)
		return;
	SplGuard g(splsoftnet());
	clear(filtc, false);
	clear(ipidc, false);
	clear(natc, true);
}

int
fr_fraginit(void)
{
	ipfr_tabsize = ipfr_size;
	const size_t sz = ipfr_tabsize * sizeof(struct ipfr *);
	ipfr_heads = static_cast<struct ipfr **>(malloc(sz, M_TEMP, M_NOSLEEP | M_ZEROED));
	ipfr_nattab = static_cast<struct ipfr **>(malloc(sz, M_TEMP, M_NOSLEEP | M_ZEROED));
	ipfr_ipidtab = static_cast<struct ipfr **>(malloc(sz, M_TEMP, M_NOSLEEP | M_ZEROED));
	if (ipfr_heads == nullptr || ipfr_nattab == nullptr || ipfr_ipidtab == nullptr) {
		fr_fragunload();
		return -1;
	}
	ipfr_list = ipfr_natlist = ipfr_ipidlist = nullptr;
	ipfr_tail = &ipfr_list;
	ipfr_nattail = &ipfr_natlist;
	ipfr_ipidtail = &ipfr_ipidlist;
	memset(&ipfr_stats, 0, sizeof(ipfr_stats));
	fr_fragentries = 0;
	fr_frag_init = 1;
	return 0;
}

void
fr_fragunload(void)
{
	if (fr_frag_init != 0) {
		fr_fragclear();
		fr_frag_init = 0;
	}
	struct ipfr ***const tabs[3] = {&ipfr_heads, &ipfr_nattab, &ipfr_ipidtab};
	for (struct ipfr ***t : tabs) {
		if (*t != nullptr)
			free(*t, M_TEMP);
		*t = nullptr;
	}
}

int
fr_fragstats_fill(struct ipfrstat *st, bool kaddrs)
{
	*st = ipfr_stats;
	st->ifs_inuse = fr_fragentries;
	st->ifs_table = kaddrs ? fr_kaddr(ipfr_heads) : 0;
	st->ifs_nattab = kaddrs ? fr_kaddr(ipfr_nattab) : 0;
	return 0;
}

int
fr_fragstats(caddr_t data, bool kaddrs)
{
	struct ipfrstat st;
	(void)fr_fragstats_fill(&st, kaddrs);
	return fr_outobj(data, &st, QZTOBJ_FRAGSTATS);
}

KERNEL_END
