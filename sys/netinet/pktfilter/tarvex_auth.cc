// The authentication queue: packets an authenticate rule holds for a user-space decision,
// re-sent once decided and judged by that decision when they come through again; and the
// pre-authentication rules the same program may load.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet6/ip6_var.h"
#include "netinet/pktfilter/tarvex_state.h"

KERNEL_BEGIN

int fr_authsize = 32, fr_defaultauthage = 600;
int fr_authstart, fr_authend, fr_authnext, fr_authused, fr_auth_init;
struct fr_authentry *fr_authslots;
struct mbuf **fr_authpkts;
struct fr_authstat fr_authstats;
struct fr_preauth *fae_list;
struct fr_rule *fr_authlist;

namespace {

int fr_authslotn;	/* the number of slots the arrays were made with */
/* Per slot: its packet was handed to a waiting program (a full ring has next == end). */
uint8_t *fr_authgiven;

/* Gives up the slot and the reference its held description keeps on its rule. */
void
free_slot(int i)
{
	struct fr_authentry *fae = &fr_authslots[i];
	if (fae->fae_info.pk_rule != nullptr) {
		(void)fr_derefrule(&fae->fae_info.pk_rule);
		fae->fae_info.pk_rule = nullptr;
	}
	fae->fae_slot = -1;
	fae->fae_pass = 0;
	if (fr_authused > 0)
		fr_authused--;
	if (i == fr_authstart) {
		while (fr_authstart != fr_authend && fr_authslots[fr_authstart].fae_slot == -1)
			fr_authstart = (fr_authstart + 1) % fr_authslotn;
		if (fr_authused == 0)
			fr_authstart = fr_authend = fr_authnext = 0;
	}
}

void
unlink_preauth(struct fr_preauth *fpa)
{
	struct fr_rule *fr = &fpa->fpa_rule;
	for (struct fr_rule **rp = &ipauth; *rp != nullptr; rp = &(*rp)->rl_next) {
		if (*rp == fr) {
			*rp = fr->rl_next;
			break;
		}
	}
	for (struct fr_preauth **pp = &fae_list; *pp != nullptr; pp = &(*pp)->fpa_next) {
		if (*pp == fpa) {
			*pp = fpa->fpa_next;
			break;
		}
	}
	fr->rl_next = nullptr;
	fpa->fpa_next = nullptr;
}

/* The entry is freed by the last reference: state entries may still use its rule. */
void
release_preauth(struct fr_preauth *fpa)
{
	struct fr_rule *fr = &fpa->fpa_rule;
	fr->rl_flags |= FR_COPIED;
	(void)fr_derefrule(&fr);
}

/* Private rules that nothing but the list uses any more. */
void
reap_authlist(void)
{
	struct fr_rule **rp = &fr_authlist;
	while (*rp != nullptr) {
		struct fr_rule *fr = *rp;
		if (fr->rl_refcnt <= 1) {
			*rp = fr->rl_next;
			free(fr, M_TEMP);
		} else {
			rp = &fr->rl_next;
		}
	}
}

/* What the deciding program sees of a held description: no kernel addresses. */
void
scrub_info(struct fr_pktinfo *pi)
{
	pi->pk_ifp = nullptr;
	pi->pk_rule = nullptr;
	pi->pk_dp = nullptr;
	pi->pk_nat = nullptr;
	pi->pk_state = nullptr;
	pi->pk_tag = nullptr;
	pi->pk_ip = nullptr;
	pi->pk_mp = nullptr;
	pi->pk_m = nullptr;
}

int
auth_wait(caddr_t data)
{
	for (;;) {
		struct fr_authentry au;
		int error = fr_inobj(data, &au, QZTOBJ_AUTH);
		if (error != 0)
			return error;
		struct fr_authentry copy;
		struct mbuf *m = nullptr;
		bool found = false;
		{
			SplGuard g(splsoftnet());
			int n = -1;
			for (int k = 0; fr_auth_init != 0 && k < fr_authslotn; k++) {
				const int i = (fr_authnext + k) % fr_authslotn;
				if (fr_authpkts[i] != nullptr && fr_authslots[i].fae_slot == i &&
				    fr_authgiven[i] == 0) {
					n = i;
					break;
				}
			}
			if (n >= 0) {
				copy = fr_authslots[n];
				scrub_info(&copy.fae_info);
				if (au.fae_buf != 0 && au.fae_size != 0) {
					/* A copy: the held chain may go while the bytes are copied out. */
					m = m_copym(fr_authpkts[n], 0, M_COPYALL, M_DONTWAIT);
					if (m == nullptr)
						return ENOBUFS;
				}
				fr_authgiven[n] = 1;
				fr_authnext = (n + 1) % fr_authslotn;
				found = true;
			}
		}
		if (found) {
			error = fr_outobj(data, &copy, QZTOBJ_AUTH);
			if (error == 0 && m != nullptr) {
				uint32_t left = au.fae_size;
				char *ubuf = static_cast<char *>(uaddr_ptr(au.fae_buf));
				for (struct mbuf *n = m; n != nullptr && left > 0 && error == 0;
				    n = n->m_next) {
					const uint32_t len = (uint32_t)n->m_len < left ? (uint32_t)n->m_len : left;
					if (len == 0)
						continue;
					if (copyout(n->m_data, ubuf, len) != 0)
						error = EFAULT;
					ubuf += len;
					left -= len;
				}
			}
			if (m != nullptr)
				m_freem(m);
			return error;
		}
		error = tsleep(&fr_authnext, PSOCK | PCATCH, "fr_authnext", 0);
		if (error != 0)
			return error;
	}
}

int
auth_reply(caddr_t data)
{
	struct fr_authentry au;
	int error = fr_inobj(data, &au, QZTOBJ_AUTH);
	if (error != 0)
		return error;
	SplGuard g(splsoftnet());
	if (fr_auth_init == 0)
		return ESRCH;
	const int i = au.fae_slot;
	if (i < 0 || i >= fr_authslotn)
		return ESRCH;
	struct fr_authentry *fae = &fr_authslots[i];
	/* A free slot has nothing to decide. */
	if (fae->fae_slot == -1 || au.fae_info.pk_ipid != fae->fae_info.pk_ipid)
		return ESRCH;
	fae->fae_slot = -2;
	fae->fae_pass = au.fae_pass;
	struct mbuf *m = fr_authpkts[i];
	fr_authpkts[i] = nullptr;
	if (m == nullptr)
		return EINVAL;
	/* The held packet goes on in its own direction, whatever the record claims. */
	const bool v6 = fae->fae_info.pk_version == 6;
	if (fae->fae_info.pk_out != 0) {
		error = v6 ? ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, nullptr)
		    : ip_output(m, nullptr, nullptr, IPOUT_FORWARDING, nullptr, nullptr);
		if (error != 0) {
			fr_authstats.fas_sendfail++;
			return error;
		}
		fr_authstats.fas_sendok++;
		return 0;
	}
	struct ifq *q = v6 ? &ip6intrq : &ipintrq;
	if (!ifq_full(q)) {
		ifq_enqueue(q, m);
		schednetisr(v6 ? NETISR_IPV6 : NETISR_IP);
		fr_authstats.fas_queok++;
		return 0;
	}
	ifq_drop(q, m);
	fr_authstats.fas_quefail++;
	free_slot(i);
	return ENOBUFS;
}

} // namespace

int
fr_authinit(void)
{
	fr_authslotn = fr_authsize;
	fr_authslots = static_cast<struct fr_authentry *>(malloc(
	    (size_t)fr_authslotn * sizeof(struct fr_authentry), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (fr_authslots == nullptr)
		return -1;
	fr_authpkts = static_cast<struct mbuf **>(malloc(
	    (size_t)fr_authslotn * sizeof(struct mbuf *), M_TEMP, M_NOSLEEP | M_ZEROED));
	fr_authgiven = static_cast<uint8_t *>(malloc((size_t)fr_authslotn, M_TEMP, M_NOSLEEP | M_ZEROED));
	if (fr_authpkts == nullptr || fr_authgiven == nullptr) {
		free(fr_authslots, M_TEMP);
		fr_authslots = nullptr;
		if (fr_authpkts != nullptr)
			free(fr_authpkts, M_TEMP);
		fr_authpkts = nullptr;
		if (fr_authgiven != nullptr)
			free(fr_authgiven, M_TEMP);
		fr_authgiven = nullptr;
		return -2;
	}
	for (int i = 0; i < fr_authslotn; i++)
		fr_authslots[i].fae_slot = -1;
	fr_authstart = fr_authend = fr_authnext = fr_authused = 0;
	memset(&fr_authstats, 0, sizeof(fr_authstats));
	fr_auth_init = 1;
	return 0;
}

void
fr_authunload(void)
{
	if (fr_authslots != nullptr) {
		for (int i = 0; i < fr_authslotn; i++) {
			if (fr_authpkts[i] != nullptr) {
				m_freem(fr_authpkts[i]);
				fr_authpkts[i] = nullptr;
			}
			if (fr_authslots[i].fae_slot != -1)
				free_slot(i);
		}
		free(fr_authslots, M_TEMP);
		fr_authslots = nullptr;
	}
	if (fr_authpkts != nullptr) {
		free(fr_authpkts, M_TEMP);
		fr_authpkts = nullptr;
	}
	if (fr_authgiven != nullptr) {
		free(fr_authgiven, M_TEMP);
		fr_authgiven = nullptr;
	}
	while (fae_list != nullptr) {
		struct fr_preauth *fpa = fae_list;
		unlink_preauth(fpa);
		release_preauth(fpa);
	}
	ipauth = nullptr;
	reap_authlist();
	fr_authstart = fr_authend = fr_authnext = fr_authused = 0;
	fr_auth_init = 0;
}

int
fr_newauth(struct mbuf *m, struct fr_pktinfo *pi)
{
	if (fr_auth_lock != 0 || fr_auth_init == 0 || m == nullptr)
		return 0;
	if (fr_authend < fr_authstart || fr_authused >= fr_authslotn) {
		fr_authstats.fas_nospace++;
		return 0;
	}
	fr_authstats.fas_added++;
	fr_authused++;
	const int i = fr_authend;
	fr_authend = (fr_authend + 1) % fr_authslotn;
	struct fr_authentry *fae = &fr_authslots[i];
	fae->fae_age = fr_defaultauthage;
	fae->fae_slot = i;
	fae->fae_pass = 0;
	fae->fae_info = *pi;
	fr_authgiven[i] = 0;
	/* The held description's rule must outlive a rule flush while the packet waits. */
	if (fae->fae_info.pk_rule != nullptr)
		fae->fae_info.pk_rule->rl_refcnt++;
	if (pi->pk_version == 4) {
		struct ip *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
		ip->ip_len = htons(ip->ip_len);
		ip->ip_off = htons(ip->ip_off);
	}
	fr_authpkts[i] = m;
	wakeup(&fr_authnext);
	return 1;
}

struct fr_rule *
fr_checkauth(struct fr_pktinfo *pi, uint32_t *passp)
{
	if (fr_auth_lock != 0 || fr_auth_init == 0 || fr_authused == 0)
		return nullptr;
	int found = -1;
	/* Every slot from the start: a full ring has its end back at its start. */
	for (int k = 0, i = fr_authstart; k < fr_authslotn; k++, i = (i + 1) % fr_authslotn) {
		const struct fr_authentry *fae = &fr_authslots[i];
		if (fae->fae_slot == -2 && fae->fae_info.pk_ipid == pi->pk_ipid &&
		    memcmp(pi, &fae->fae_info, FR_CACHE_KEYLEN) == 0) {
			found = i;
			break;
		}
	}
	if (found < 0) {
		fr_authstats.fas_miss += 2;
		return nullptr;
	}
	struct fr_authentry *fae = &fr_authslots[found];
	uint32_t pass = fae->fae_pass;
	if (pass == 0 || (pass & FR_ACTMASK) == FR_AUTH)
		pass = FR_BLOCK;
	struct fr_rule *held = fae->fae_info.pk_rule;
	struct fr_rule *fr = held;
	if (((pass & FR_KEEPSTATE) != 0 ||
	    ((pass & FR_KEEPFRAG) != 0 && (pi->pk_flags & PK_FRAG) != 0)) && held != nullptr) {
		fr = static_cast<struct fr_rule *>(malloc(sizeof(struct fr_rule), M_TEMP, M_NOSLEEP));
		if (fr != nullptr) {
			*fr = *held;
			fr->rl_ifp[0] = pi->pk_ifp;
			fr->rl_ifp[1] = fr->rl_ifp[2] = fr->rl_ifp[3] = nullptr;
			fr->rl_refcnt = 1;
			fr->rl_statecnt = 0;
			fr->rl_grouplist = nullptr;
			fr->rl_func = nullptr;
			/* The match data stays the original's: the copy must never free it. */
			fr->rl_data = nullptr;
			fr->rl_dsize = 0;
			fr->rl_flags = pass & ~FR_COPIED;
			fr->rl_next = fr_authlist;
			fr_authlist = fr;
		}
	}
	pi->pk_rule = fr;
	fr_authstats.fas_hits += 2;
	free_slot(found);
	*passp = pass;
	return fr;
}

int
fr_preauthcmd(u_long cmd, struct fr_rule *fr, struct fr_rule **frptr)
{
	const bool add = cmd == QZTIOC_ADDRULE || cmd == QZTIOC_INSRULE;
	if (!add && cmd != QZTIOC_DELRULE)
		return EIO;
	if (fr == nullptr || frptr == nullptr)
		return EINVAL;
	if (add) {
		auto *fpa = static_cast<struct fr_preauth *>(
		    malloc(sizeof(struct fr_preauth), M_TEMP, M_NOSLEEP | M_ZEROED));
		if (fpa == nullptr)
			return ENOMEM;
		fpa->fpa_rule = *fr;
		fpa->fpa_rule.rl_hits = 0;
		fpa->fpa_rule.rl_refcnt = 1;
		fpa->fpa_age = fr_defaultauthage;
		SplGuard g(splsoftnet());
		fpa->fpa_rule.rl_next = *frptr;
		*frptr = &fpa->fpa_rule;
		struct fr_preauth **pp = &fae_list;
		while (*pp != nullptr)
			pp = &(*pp)->fpa_next;
		*pp = fpa;
		return 0;
	}
	SplGuard g(splsoftnet());
	for (struct fr_preauth *fpa = fae_list; fpa != nullptr; fpa = fpa->fpa_next) {
		if (&fpa->fpa_rule == fr) {
			unlink_preauth(fpa);
			release_preauth(fpa);
			return 0;
		}
	}
	return ESRCH;
}

void
fr_authexpire(void)
{
	if (fr_auth_lock != 0 || fr_auth_init == 0)
		return;
	SplGuard g(splsoftnet());
	for (int i = 0; i < fr_authslotn; i++) {
		struct fr_authentry *fae = &fr_authslots[i];
		if (fae->fae_slot == -1)
			continue;
		if (--fae->fae_age <= 0) {
			if (fr_authpkts[i] != nullptr) {
				m_freem(fr_authpkts[i]);
				fr_authpkts[i] = nullptr;
			}
			fr_authstats.fas_expire++;
			free_slot(i);
		}
	}
	struct fr_preauth *next;
	for (struct fr_preauth *fpa = fae_list; fpa != nullptr; fpa = next) {
		next = fpa->fpa_next;
		if (--fpa->fpa_age <= 0) {
			unlink_preauth(fpa);
			fr_authstats.fas_expire++;
			release_preauth(fpa);
		}
	}
	reap_authlist();
}

int
fr_authflush(void)
{
	if (fr_auth_lock != 0)
		return -1;
	if (fr_auth_init == 0)
		return 0;
	SplGuard g(splsoftnet());
	int n = 0;
	for (int i = 0; i < fr_authslotn; i++) {
		if (fr_authpkts[i] != nullptr) {
			m_freem(fr_authpkts[i]);
			fr_authpkts[i] = nullptr;
			fr_authstats.fas_expire++;
			n++;
			free_slot(i);
		}
	}
	fr_authstart = fr_authend = fr_authnext = 0;
	return n;
}

int
fr_auth_ioctl_l(caddr_t data, u_long cmd, int mode, bool kaddrs)
{
	switch (cmd) {
	case QZTIOC_FLUSH: {
		if ((mode & FWRITE) == 0)
			return EPERM;
		int n;
		{
			SplGuard g(splsoftnet());
			n = fr_authflush();
		}
		uaddr32_t where;
		memcpy(&where, data, sizeof(where));
		return copyout(&n, uaddr_ptr(where), sizeof(n)) != 0 ? EFAULT : 0;
	}
	case QZTIOC_AUTHWAIT:
		if ((mode & FWRITE) == 0)
			return EPERM;
		return auth_wait(data);
	case QZTIOC_AUTHREPLY:
		if ((mode & FWRITE) == 0)
			return EPERM;
		return auth_reply(data);
	case QZTIOC_AUTHSTATS: {
		struct fr_authstat st = fr_authstats;
		st.fas_faelist = kaddrs ? fr_kaddr(fae_list) : 0;
		return fr_outobj(data, &st, QZTOBJ_AUTHSTATS);
	}
	case QZTIOC_SETLOCK:
		if ((mode & FWRITE) == 0)
			return EPERM;
		return fr_lock(data, &fr_auth_lock);
	default:
		return EINVAL;
	}
}

KERNEL_END
