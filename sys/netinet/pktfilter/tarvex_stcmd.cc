// The state minor's commands: remove one entry, flush classes, statistics, the lock, and
// whole entries read out and loaded back (to carry connections over a reload).
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/malloc.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet/pktfilter/tarvex_state.h"

// Serves the state minor's ioctl commands, checking write mode and the lock before a worker sees
// the argument. A save reads one record a call, with ips_next as the cursor into the live list. A
// load rebuilds an entry from such a record: kernel pointers are dropped, the bucket is computed
// again, the rule is copied or found, and the entry is inserted last. Both need fr_state_lock set.
KERNEL_BEGIN

namespace {

constexpr u_long QZTIOC_STFLUSH = 0xc0047241;
constexpr u_long QZTIOC_STFLUSH6 = 0xc004725a;
constexpr u_long QZTIOC_STLOCK = 0xc004724f;

// Tests the first byte in memory, which is the leading byte of an address in network order; IPv6
// multicast addresses begin with ff.
inline bool mcast6(const uint32_t *a) { return reinterpret_cast<const uint8_t *>(a)[0] == 0xff; }

/* The hash base of an entry, as creation computes it from the creating packet. */
uint32_t
entry_hash(const struct ipstate *is)
{
	// A plain wrapping sum, so exchanging source and destination gives the same base and both
	// directions meet in one bucket. It has to agree with the sums of the packet lookups, or a
	// loaded entry would sit in a chain nobody searches for it.
	uint32_t h = is->is_p + is->is_src[0];
	if (is->is_v == 6)
		h += is->is_src[1] + is->is_src[2] + is->is_src[3];
	// An answer to a multicast ICMPv6 query comes from a unicast address, so the group address
	// could not be rebuilt from it and is left out.
	if (!(is->is_p == IPPROTO_ICMPV6 && is->is_v == 6 && mcast6(is->is_dst))) {
		h += is->is_dst[0];
		if (is->is_v == 6)
			h += is->is_dst[1] + is->is_dst[2] + is->is_dst[3];
	}
	switch (is->is_p) {
	case IPPROTO_TCP: case IPPROTO_UDP:
		// If either port is wild, neither counts, since the entry must stay in its bucket whatever
		// the port turns out to be.
		if ((is->is_flags & (IPS_WSPORT | IPS_WDPORT)) == 0)
			h += (uint32_t)is->is_sport + is->is_dport;
		break;
	case IPPROTO_ICMP:
		h += is->is_icmp.ici_id;
		break;
	case IPPROTO_ICMPV6:
		// Type 128 is the echo request, whose id comes back in the reply.
		if (is->is_icmp.ici_type == 128)
			h += is->is_icmp.ici_id;
		break;
	default:
		break;
	}
	return h;
}

/* What user space may see of an entry: its contents and the links a walk needs. */
void
scrub_entry(struct ipstate *is)
{
	// is_next and is_rule are left in place. The saved rule address is what lets fr_stputent
	// recognise entries that shared a rule.
	is->is_pnext = nullptr;
	is->is_hnext = nullptr;
	is->is_phnext = nullptr;
	is->is_me = nullptr;
	for (auto &p : is->is_ifp)
		p = nullptr;
	is->is_nat[0] = is->is_nat[1] = nullptr;
	is->is_tqehead[0] = is->is_tqehead[1] = nullptr;
	is->is_sti.tqe_pnext = nullptr;
	is->is_sti.tqe_next = nullptr;
	is->is_sti.tqe_ifq = nullptr;
	is->is_sti.tqe_parent = nullptr;
}

void
scrub_rule(struct fr_rule *fr)
{
	// Runs on the way out and again on a loaded rule, whose pointers would mean nothing here.
	fr->rl_next = nullptr;
	fr->rl_grouplist = nullptr;
	for (auto &p : fr->rl_ifp)
		p = nullptr;
	fr->rl_data = nullptr;
	fr->rl_func = nullptr;
	fr->rl_to.fd_ifp = fr->rl_replyto.fd_ifp = fr->rl_dupto.fd_ifp = nullptr;
}

bool
on_list(const struct ipstate *is)
{
	// Compares addresses without following the one handed in, so a cursor whose entry has gone
	// gives ESRCH instead of a bad read.
	for (struct ipstate *e = ips_list; e != nullptr; e = e->is_next)
		if (e == is)
			return true;
	return false;
}

bool
rule_in_use(const struct fr_rule *fr)
{
	// As with on_list, the rule address from the record is compared and not followed.
	for (struct ipstate *e = ips_list; e != nullptr; e = e->is_next)
		if (e->is_rule == fr)
			return true;
	return false;
}

} // namespace

void
fr_ststats(struct ips_stat *out, bool kaddrs)
{
	ips_stats.iss_active = ips_count;
	ips_stats.iss_ticks = fr_ticks;
	ips_stats.iss_statesize = fr_statesize;
	ips_stats.iss_statemax = fr_statemax;
	*out = ips_stats;
	// Cleared in the copy, so ips_stats itself keeps its values.
	out->iss_reserved0[0] = out->iss_reserved0[1] = out->iss_reserved1 = 0;
	out->iss_table = kaddrs ? fr_kaddr(ips_table) : 0;
	out->iss_list = kaddrs ? fr_kaddr(ips_list) : 0;
	out->iss_bucketlen = kaddrs ? fr_kaddr(ips_bucketlen) : 0;
}

int
fr_stremove(caddr_t data)
{
	struct ipstate st;
	if (fr_inobj(data, &st, QZTOBJ_STATE) != 0)
		return EFAULT;
	for (struct ipstate *is = ips_list; is != nullptr; is = is->is_next) {
		if (is->is_p == st.is_p && is->is_v == st.is_v &&
		    memcmp(is->is_src, st.is_src, sizeof(st.is_src)) == 0 &&
		    memcmp(is->is_dst, st.is_dst, sizeof(st.is_dst)) == 0 &&
		    memcmp(&is->is_ps, &st.is_ps, sizeof(st.is_ps)) == 0) {
			(void)fr_stdelete(is, FRS_DEL_REMOVE);
			// The walk must end here, as is may no longer exist and its is_next cannot be read.
			return 0;
		}
	}
	return ESRCH;
}

int
fr_stgetent(caddr_t data)
{
	auto *ips = static_cast<struct ipstate_saved *>(malloc(sizeof(struct ipstate_saved), M_TEMP,
	    M_WAITOK | M_ZEROED));
	int error = fr_inobj(data, ips, QZTOBJ_STATESAVE);
	if (error == 0) {
		struct ipstate *is = ips->ips_next;
		if (is == nullptr) {
			is = ips_list;
			if (is == nullptr)
				error = ENOENT;
		} else if (!on_list(is)) {
			error = ESRCH;
		}
		if (error == 0) {
			// Null after the last entry. The same null would start the walk over, so the caller
			// has to stop on it.
			ips->ips_next = is->is_next;
			ips->ips_is = *is;
			scrub_entry(&ips->ips_is);
			if (is->is_rule != nullptr) {
				ips->ips_fr = *is->is_rule;
				scrub_rule(&ips->ips_fr);
			} else {
				// The buffer still holds what the caller passed in, so an entry without a rule
				// gets zeros here.
				memset(&ips->ips_fr, 0, sizeof(ips->ips_fr));
			}
			if (fr_outobj(data, ips, QZTOBJ_STATESAVE) != 0)
				error = EFAULT;
		}
	}
	free(ips, M_TEMP);
	return error;
}

int
fr_stputent(caddr_t data)
{
	auto *ips = static_cast<struct ipstate_saved *>(malloc(sizeof(struct ipstate_saved), M_TEMP,
	    M_WAITOK | M_ZEROED));
	int error = fr_inobj(data, ips, QZTOBJ_STATESAVE);
	if (error != 0) {
		free(ips, M_TEMP);
		return error;
	}
	/* A state above the last would stop the system the first time the entry is aged. */
	if (ips->ips_is.is_p == IPPROTO_TCP &&
	    (ips->ips_is.is_state[0] >= IPF_TCP_NSTATES || ips->ips_is.is_state[1] >= IPF_TCP_NSTATES)) {
		free(ips, M_TEMP);
		return EINVAL;
	}
	/* Table changes may have happened while the record was read in. */
	if (fr_state_lock == 0 || fr_state_init == 0) {
		free(ips, M_TEMP);
		return EACCES;
	}
	// A sleep could let the table change after the check just made, so a shortage of memory ends
	// in ENOMEM.
	auto *is = static_cast<struct ipstate *>(malloc(sizeof(struct ipstate), M_TEMP, M_NOSLEEP));
	if (is == nullptr) {
		free(ips, M_TEMP);
		return ENOMEM;
	}
	memcpy(is, &ips->ips_is, sizeof(*is));
	// Taken before the clearing below wipes is_rule.
	struct fr_rule *const ufr = is->is_rule;
	memset(is, 0, __builtin_offsetof(struct ipstate, is_pkts));
	// is_sti lies beyond is_pkts, so the first clearing does not reach its queue links.
	memset(&is->is_sti, 0, sizeof(is->is_sti));
	is->is_sti.tqe_parent = is;
	/* Its rule-specific queues did not come with it. */
	is->is_tqflags &= ~1u;
	is->is_ref = 1;
	is->is_hv = fr_sthashval(entry_hash(is));
	for (auto &n : is->is_ifname)
		n[sizeof(n) - 1] = '\0';
	// Three cases: no rule, a rule carried in the record, or the address of a rule already in use.
	if (ufr == nullptr) {
		// nothing more
	} else if ((is->is_flags & IPS_SAVED_RULE) != 0) {
		auto *fr = static_cast<struct fr_rule *>(malloc(sizeof(struct fr_rule), M_TEMP, M_NOSLEEP));
		if (fr == nullptr) {
			free(is, M_TEMP);
			free(ips, M_TEMP);
			return ENOMEM;
		}
		memcpy(fr, &ips->ips_fr, sizeof(*fr));
		/* Nothing of the record's pointers is kept: names are resolved here. */
		scrub_rule(fr);
		fr->rl_refcnt = 0;
		fr->rl_statecnt = 0;	/* counted again by the entries that use it */
		// Its rl_data was just set to null, so no data length may remain.
		fr->rl_dsize = 0;
		fr->rl_flags |= FR_COPIED;
		for (int i = 0; i < 4; i++) {
			// The name is ended before fr_resolvenic reads it.
			fr->rl_ifname[i][15] = '\0';
			fr->rl_ifp[i] = fr_resolvenic(fr->rl_ifname[i]);
		}
		fr->rl_to.fd_ifp = fr_resolvedest(&fr->rl_to);
		fr->rl_replyto.fd_ifp = fr_resolvedest(&fr->rl_replyto);
		fr->rl_dupto.fd_ifp = fr_resolvedest(&fr->rl_dupto);
		// Without a resolved interface there is nowhere to send a duplicate, so the flag goes.
		if (fr->rl_dupto.fd_ifp == nullptr || fr->rl_dupto.fd_ifp == FR_NOIF)
			fr->rl_flags &= ~FR_DUP;
		is->is_rule = fr;
		// Hands the new rule's address back. User space can put it in later records that shared
		// the rule, and those then pass rule_in_use.
		ips->ips_is.is_rule = fr;
		// The copy-out comes before the insertion: on failure nothing links to the rule or the
		// entry yet, and both can simply be freed.
		if (fr_outobj(data, ips, QZTOBJ_STATESAVE) != 0) {
			free(fr, M_TEMP);
			free(is, M_TEMP);
			free(ips, M_TEMP);
			return EFAULT;
		}
	} else if (rule_in_use(ufr)) {
		/* Entries saved with one rule share it again: without it nothing would pass. */
		is->is_rule = ufr;
	} else {
		free(is, M_TEMP);
		free(ips, M_TEMP);
		return ESRCH;
	}
	free(ips, M_TEMP);
	if ((is->is_flags & IPS_WILDMASK) != 0 && (is->is_flags & IPS_CLONED) == 0)
		ips_stats.iss_wild++;
	fr_stinsert(is, 0);
	return 0;
}

int
fr_state_ioctl_l(caddr_t data, u_long cmd, int mode, bool kaddrs)
{
	switch (cmd) {
	case QZTIOC_STREMOVE:
		if ((mode & FWRITE) == 0)
			return EPERM;
		return fr_stremove(data);
	case QZTIOC_STFLUSH:
	case QZTIOC_STFLUSH6: {
		if ((mode & FWRITE) == 0)
			return EPERM;
		int arg;
		memcpy(&arg, data, sizeof(arg));
		// The argument is 0 or 1; the result of fr_stflush then overwrites it for the caller.
		if (arg < 0 || arg > 1)
			return EINVAL;
		arg = fr_stflush(arg, cmd == QZTIOC_STFLUSH ? 4 : 6);
		memcpy(data, &arg, sizeof(arg));
		return 0;
	}
	case QZTIOC_STLOCK:
		if ((mode & FWRITE) == 0)
			return EPERM;
		return fr_lock(data, &fr_state_lock);
	case QZTIOC_STGETSTATS: {
		struct ips_stat st;
		fr_ststats(&st, kaddrs);
		return fr_outobj(data, &st, QZTOBJ_STATESTATS);
	}
	case QZTIOC_STPUT:
		if ((mode & FWRITE) == 0)
			return EPERM;
		// Tested again in fr_stputent, because reading the record may sleep.
		if (fr_state_lock == 0)
			return EACCES;
		return fr_stputent(data);
	case QZTIOC_STGET:
		// Reading entries needs the lock but not write mode.
		if (fr_state_lock == 0)
			return EACCES;
		return fr_stgetent(data);
	default:
		return EINVAL;
	}
}

KERNEL_END
