// NAT rules and control: the NAT minor's commands, rule completion and the rule hashes, the
// host map, the lookup command, statistics, and start and stop of the NAT tables.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/malloc.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_nat.h"

// Takes rule requests from the control device, brings them to one canonical form, and either links
// a completed copy into nat_list and the hashes or finds its equal there and removes it. Removal
// is in two stages: a rule leaves the list and chains at once, but its memory stays while in_use
// says it is still needed. The hash chains, host map and timeout queues are shared state, so
// fr_natinit must succeed before rules are added, and fr_natunload drops rules and sessions before
// it frees the tables they are linked through.
KERNEL_BEGIN

struct nat_rule *nat_list;
// Rules by masked inside network in nat_rules and by masked outside network in rdr_rules; a rule
// that both maps and redirects hangs on a chain of each.
struct nat_rule **nat_rules, **rdr_rules;
// Bit n is set once a rule whose mask count4bits gives n has been hashed. Bits are cleared only
// when nat_list becomes empty, so one may outlast its last rule.
uint32_t nat_masks, rdr_masks;
struct nat_hostmap **maptable;
struct nat_session **nat_table[2];
struct nat_session *nat_instances;
uint32_t *nat_bucketlen[2];
struct nat_stats nat_stats;
int fr_nat_init;
uint32_t nat_seed;
// Copied from the tunables at start, so a later change of a tunable cannot shift the modulus under
// chains already built.
uint32_t nat_rules_sz, rdr_rules_sz;
struct fr_timeoutqueue nat_tqb[IPF_TCP_NSTATES], nat_udptq, nat_icmptq, nat_iptq;
// Queues with lifetimes of their own, made for rules that set in_age and by the IKE proxy.
struct fr_timeoutqueue *nat_utqe;

namespace {

/* The host map's size while it exists. */
uint32_t hostmap_sz;

// v is taken in network order as it lies in the rule. With v 4097 and size 127 the sum is 4097 + 1
// = 4098, which gives bucket 34. The size must not be zero.
inline uint32_t rulebucket(uint32_t v, uint32_t size) { return (v + (v >> 12)) % size; }

void
initqueue(struct fr_timeoutqueue *q, uint32_t ttl, struct fr_timeoutqueue *next)
{
	q->ifq_ttl = ttl;
	q->ifq_head = nullptr;
	// An empty queue's tail points at its own head pointer, so the first append needs no special
	// case.
	q->ifq_tail = &q->ifq_head;
	q->ifq_ref = 1;
	q->ifq_flags = QZTQ_FIXED;
	q->ifq_next = next;
}

void
normalise(struct nat_rule *np)
{
	if (np->in_v == 0)
		np->in_v = 4;
	// Flags outside the user's set are dropped before comparing and adding, so a request cannot
	// bring them in.
	np->in_flags &= IPN_USERFLAGS;
	/* What adding does to a rule's compared bytes, so that a request finds its rule. */
	if ((np->in_redir & NAT_REDIRECT) != 0)
		np->in_flags &= ~IPN_NOTDST;
	if ((np->in_redir & (NAT_MAP | NAT_MAPBLK)) != 0)
		np->in_flags &= ~IPN_NOTSRC;
	np->in_ifnames[0][sizeof(np->in_ifnames[0]) - 1] = '\0';
	np->in_ifnames[1][sizeof(np->in_ifnames[1]) - 1] = '\0';
	// Same completion as in nat_ruleresolve: a rule given with one interface name is stored with
	// two, and the request must compare equal to that.
	if (np->in_ifnames[1][0] == '\0')
		memcpy(np->in_ifnames[1], np->in_ifnames[0], sizeof(np->in_ifnames[1]));
	np->in_plabel[sizeof(np->in_plabel) - 1] = '\0';
	if ((np->in_redir & NAT_MAPBLK) == 0) {
		if ((np->in_flags & IPN_SPLIT) == 0)
			np->in_in[0] &= np->in_inmsk[0];
		if ((np->in_flags & IPN_IPRANGE) == 0)
			np->in_out[0] &= np->in_outmsk[0];
	}
}

struct nat_rule *
find_identical(const struct nat_rule *req)
{
	// Equality is byte for byte from NAT_RULE_CMPOFF on. If nat_ruleadd comes to change a field in
	// that span, normalise must change it the same way, or the rule can no longer be found for
	// removal and duplicates go unnoticed.
	for (struct nat_rule *np = nat_list; np != nullptr; np = np->in_next)
		if (memcmp(reinterpret_cast<const char *>(np) + NAT_RULE_CMPOFF,
		    reinterpret_cast<const char *>(req) + NAT_RULE_CMPOFF,
		    NAT_RULE_END - NAT_RULE_CMPOFF) == 0)
			return np;
	return nullptr;
}

/* A 32-bit product that would wrap below where it started stays at the top instead. */
uint32_t
satmul(uint32_t space, uint32_t n)
{
	// For example 16777216 * 256 wraps to 0, which is below 16777216, so the result is 0xffffffff.
	const uint32_t r = space * n;
	return r < space ? 0xffffffffu : r;
}

// Drops the rule's hold on its queues and frees one when fr_deletetimeoutqueue returns 0. The
// pointers are nulled, so nat_ruledel can call this and nat_rulefree can call it again without a
// second release.
void
release_queues(struct nat_rule *np)
{
	for (auto &q : np->in_tqehead) {
		if (q != nullptr && fr_deletetimeoutqueue(q) == 0)
			fr_freetimeoutqueue(q);
		/* Sessions left on a removed rule age on their protocol's queues. */
		q = nullptr;
	}
}

void
unlink_list(struct nat_rule *np)
{
	for (struct nat_rule **npp = &nat_list; *npp != nullptr; npp = &(*npp)->in_next) {
		if (*npp == np) {
			*npp = np->in_next;
			return;
		}
	}
}

int
nat_ioctl_rule(caddr_t data, u_long cmd, int mode)
{
	if ((mode & FWRITE) == 0)
		return EPERM;
	struct nat_rule req;
	// A caller inside the kernel hands over a plain rule; any other caller's data goes through
	// fr_inobj, which may fail.
	if ((mode & NAT_KERNEL_CALLER) != 0) {
		memcpy(&req, data, sizeof(req));
	} else {
		int error = fr_inobj(data, &req, QZTOBJ_NATRULE);
		if (error != 0)
			return error;
	}
	normalise(&req);
	struct nat_rule *np = find_identical(&req);
	// An existing equal makes adding fail with EEXIST, while removal needs one and fails with
	// ESRCH without it.
	if (cmd == SIOCADNAT)
		return np != nullptr ? EEXIST : nat_ruleadd(&req);
	if (np == nullptr)
		return ESRCH;
	nat_ruledel(np);
	return 0;
}

} // namespace

void
nat_ruleresolve(struct nat_rule *np)
{
	np->in_ifnames[0][sizeof(np->in_ifnames[0]) - 1] = '\0';
	np->in_ifnames[1][sizeof(np->in_ifnames[1]) - 1] = '\0';
	np->in_ifps[0] = fr_resolvenic(np->in_ifnames[0]);
	if (np->in_ifnames[1][0] == '\0') {
		memcpy(np->in_ifnames[1], np->in_ifnames[0], sizeof(np->in_ifnames[1]));
		np->in_ifps[1] = np->in_ifps[0];
	} else {
		np->in_ifps[1] = fr_resolvenic(np->in_ifnames[1]);
	}
	np->in_plabel[sizeof(np->in_plabel) - 1] = '\0';
	// With a label set, a null in_apr afterwards means that no such proxy was found; nat_ruleadd
	// turns that into ENOENT.
	if (np->in_plabel[0] != '\0')
		np->in_apr = appr_lookup(np->in_p, np->in_plabel);
}

// Copies the request, completes the copy and links it only when nothing can fail any more, so each
// error path just gives back the proxy, the queues and the memory. Returns 0 or an errno; the
// caller keeps req.
int
nat_ruleadd(struct nat_rule *req)
{
	auto *np = static_cast<struct nat_rule *>(malloc(sizeof(struct nat_rule), M_TEMP, M_NOSLEEP));
	if (np == nullptr)
		return ENOMEM;
	memcpy(np, req, sizeof(*np));
	/* Nothing the caller sent in the kernel's own words is believed. */
	memset(np, 0, NAT_RULE_KERNLEN);
	np->in_hits = np->in_use = np->in_hv = 0;
	nat_ruleresolve(np);
	int error = 0;
	if (np->in_plabel[0] != '\0' && np->in_apr == nullptr)
		error = ENOENT;
	else if (np->in_age[0] == 0 && np->in_age[1] != 0)
		error = EINVAL;
	/* Per-host port blocks divide by both counts. */
	else if (((np->in_redir & NAT_MAPBLK) != 0 || (np->in_flags & IPN_AUTOPORTMAP) != 0) &&
	    (np->in_ppip == 0 || np->in_ippip == 0))
		error = EINVAL;
	if (error != 0) {
		if (np->in_apr != nullptr)
			appr_free(np->in_apr);
		free(np, M_TEMP);
		return error;
	}

	const uint32_t in = ntohl(np->in_in[0]), inmsk = ntohl(np->in_inmsk[0]);
	const uint32_t out = ntohl(np->in_out[0]), outmsk = ntohl(np->in_outmsk[0]);
	// How many choices the rule offers. For a range, in_outmsk holds the last address, not a mask.
	uint32_t space;
	if ((np->in_redir & NAT_MAPBLK) != 0)
		space = ~outmsk * 64512u;
	else if ((np->in_flags & IPN_AUTOPORTMAP) != 0)
		space = ~inmsk * 64512u;
	else if ((np->in_flags & IPN_IPRANGE) != 0)
		space = outmsk - out;
	else if ((np->in_flags & IPN_SPLIT) != 0)
		space = 2;
	else
		space = outmsk == 0 ? 1 : ~outmsk;
	// A network loses its first and last address: a /24 gives ~outmsk = 255, then 254. A range
	// counts both ends: .10 to .20 gives 10, then 11. A single address gives 0 and becomes 1.
	if (space == 0)
		space = 1;
	else if ((np->in_flags & IPN_IPRANGE) != 0)
		space++;
	else
		space--;

	if (outmsk == 0xffffffffu || outmsk == 0 || (np->in_flags & (IPN_IPRANGE | IPN_SPLIT)) != 0)
		np->in_nextip = ((np->in_redir & NAT_REDIRECT) != 0 && (np->in_flags & IPN_SPLIT) != 0)
		    ? in : out;
	else
		np->in_nextip = out + 1;

	if ((np->in_redir & NAT_MAP) != 0) {
		const uint32_t pmin = ntohs(np->in_pmin), pmax = ntohs(np->in_pmax);
		np->in_pnext = (uint16_t)pmin;
		// Each address counts once per port, and then once per inside address when the inside is a
		// real network. An outside /24 with ports 10000 to 19999 gives 254 * 10000 = 2540000, and
		// an inside /24 multiplies that by 256 to 650240000.
		if (pmax >= pmin) {
			space *= pmax - pmin + 1;
			if (inmsk != 0 && inmsk != 0xffffffffu)
				space = satmul(space, 0u - inmsk);
		}
		if ((np->in_flags & (IPN_TCPUDP | IPN_ICMPERR)) == 0)
			space = satmul(space, 256);
	}
	np->in_space = space;

	// An age of 0 makes no queue for that index. This comes before linking, so a failed allocation
	// leaves no trace in the list or hashes.
	for (int i = 0; i < 2; i++) {
		if (np->in_age[i] == 0)
			continue;
		np->in_tqehead[i] = fr_addtimeoutqueue(&nat_utqe, np->in_age[i]);
		if (np->in_tqehead[i] == nullptr) {
			release_queues(np);
			if (np->in_apr != nullptr)
				appr_free(np->in_apr);
			free(np, M_TEMP);
			return ENOMEM;
		}
	}
	// Appended at the end here and on the hash chains, so rules are met in the order they were
	// added.
	struct nat_rule **npp = &nat_list;
	while (*npp != nullptr)
		npp = &(*npp)->in_next;
	*npp = np;
	if ((np->in_redir & NAT_REDIRECT) != 0) {
		np->in_flags &= ~IPN_NOTDST;
		nat_rdrhashadd(np);
	}
	if ((np->in_redir & (NAT_MAP | NAT_MAPBLK)) != 0) {
		np->in_flags &= ~IPN_NOTSRC;
		nat_maphashadd(np);
	}
	nat_stats.ns_rules++;
	return 0;
}

void
nat_maphashadd(struct nat_rule *np)
{
	const int n = count4bits(np->in_inmsk[0]);
	// A count of 32 sets no bit, since shifting a 32-bit word by 32 is undefined.
	if (n >= 0 && n < 32)
		nat_masks |= 1u << n;
	// A rule on both hashes keeps only the bucket stored last, which from nat_ruleadd is this one.
	// Unlinking goes by in_pmnext and in_prnext and does not need in_hv.
	np->in_hv = rulebucket(np->in_in[0] & np->in_inmsk[0], nat_rules_sz);
	struct nat_rule **npp = &nat_rules[np->in_hv];
	while (*npp != nullptr)
		npp = &(*npp)->in_mnext;
	np->in_mnext = nullptr;
	// Address of the pointer that leads here, either the bucket or the predecessor's in_mnext, so
	// removal needs no walk. Null means the rule is on no chain.
	np->in_pmnext = npp;
	*npp = np;
}

void
nat_rdrhashadd(struct nat_rule *np)
{
	const int n = count4bits(np->in_outmsk[0]);
	if (n >= 0 && n < 32)
		rdr_masks |= 1u << n;
	np->in_hv = rulebucket(np->in_out[0] & np->in_outmsk[0], rdr_rules_sz);
	struct nat_rule **npp = &rdr_rules[np->in_hv];
	while (*npp != nullptr)
		npp = &(*npp)->in_rnext;
	np->in_rnext = nullptr;
	np->in_prnext = npp;
	*npp = np;
}

void
nat_maphashdel(struct nat_rule *np)
{
	if (np->in_pmnext == nullptr)
		return;
	*np->in_pmnext = np->in_mnext;
	// The successor takes over the back pointer; otherwise it would still point into the removed
	// rule.
	if (np->in_mnext != nullptr)
		np->in_mnext->in_pmnext = np->in_pmnext;
	np->in_mnext = nullptr;
	np->in_pmnext = nullptr;
}

void
nat_rdrhashdel(struct nat_rule *np)
{
	if (np->in_prnext == nullptr)
		return;
	*np->in_prnext = np->in_rnext;
	if (np->in_rnext != nullptr)
		np->in_rnext->in_prnext = np->in_prnext;
	np->in_rnext = nullptr;
	np->in_prnext = nullptr;
}

// Final release, for a rule already off nat_list and the hash chains and no longer in use. The map
// is swept without regard to hm_ref, as its entries would otherwise keep pointing at freed memory.
void
nat_rulefree(struct nat_rule *np)
{
	/* Sticky choices of this rule live only in the host map: they go with it. */
	if (maptable != nullptr) {
		for (uint32_t b = 0; b < hostmap_sz; b++) {
			struct nat_hostmap *next;
			for (struct nat_hostmap *hm = maptable[b]; hm != nullptr; hm = next) {
				next = hm->hm_next;
				if (hm->hm_ipnat != np)
					continue;
				*hm->hm_pnext = hm->hm_next;
				if (hm->hm_next != nullptr)
					hm->hm_next->hm_pnext = hm->hm_pnext;
				free(hm, M_TEMP);
			}
		}
	}
	release_queues(np);
	if (np->in_apr != nullptr)
		appr_free(np->in_apr);
	free(np, M_TEMP);
	// Counted down here and not at removal, so ns_rules includes removed rules that are still in
	// use.
	nat_stats.ns_rules--;
}

void
nat_ruledel(struct nat_rule *np)
{
	if ((np->in_redir & NAT_REDIRECT) != 0)
		nat_rdrhashdel(np);
	if ((np->in_redir & (NAT_MAP | NAT_MAPBLK)) != 0)
		nat_maphashdel(np);
	release_queues(np);
	unlink_list(np);
	if (nat_list == nullptr)
		nat_masks = rdr_masks = 0;
	// Still in use: the rule stays allocated, marked IPN_DELETE and cut from the list, and
	// nat_rulefree is left for later.
	if (np->in_use > 0) {
		np->in_flags |= IPN_DELETE;
		np->in_next = nullptr;
		return;
	}
	nat_rulefree(np);
}

int
nat_flushrules(void)
{
	// Counts rules taken off the list, including those whose memory stays because they are in use.
	int n = 0;
	if (nat_rules != nullptr)
		memset(nat_rules, 0, nat_rules_sz * sizeof(*nat_rules));
	if (rdr_rules != nullptr)
		memset(rdr_rules, 0, rdr_rules_sz * sizeof(*rdr_rules));
	struct nat_rule *np;
	while ((np = nat_list) != nullptr) {
		nat_list = np->in_next;
		// The buckets were wiped as a whole, so stale links must go too; a later unhash would
		// otherwise write through them into a chain.
		np->in_mnext = np->in_rnext = nullptr;
		np->in_pmnext = np->in_prnext = nullptr;
		release_queues(np);
		if (np->in_use > 0) {
			np->in_flags |= IPN_DELETE;
			np->in_next = nullptr;
		} else {
			nat_rulefree(np);
		}
		n++;
	}
	nat_masks = rdr_masks = 0;
	return n;
}

// Finds or makes the sticky choice for a pair of hosts and takes a reference, to be returned
// through nat_hostmaprelease. A null np matches any rule's entry but never creates one, and port 0
// matches any port. On a hit mapip is ignored: the entry's earlier hm_mapip stands. Null also
// means that no memory was available.
struct nat_hostmap *
nat_hostmapget(struct nat_rule *np, uint32_t src, uint32_t dst, uint32_t mapip, uint32_t port)
{
	const uint32_t b = (src + (src ^ dst) + dst) % hostmap_sz;
	for (struct nat_hostmap *hm = maptable[b]; hm != nullptr; hm = hm->hm_next) {
		if (hm->hm_realip == src && hm->hm_dstip == dst &&
		    (np == nullptr || hm->hm_ipnat == np) && (port == 0 || hm->hm_port == port)) {
			hm->hm_ref++;
			return hm;
		}
	}
	if (np == nullptr)
		return nullptr;
	auto *hm = static_cast<struct nat_hostmap *>(malloc(sizeof(struct nat_hostmap), M_TEMP, M_NOSLEEP));
	if (hm == nullptr)
		return nullptr;
	hm->hm_next = maptable[b];
	// The old head must learn that its predecessor is now this entry, or unlinking it later would
	// overwrite the bucket.
	if (hm->hm_next != nullptr)
		hm->hm_next->hm_pnext = &hm->hm_next;
	hm->hm_pnext = &maptable[b];
	maptable[b] = hm;
	hm->hm_ipnat = np;
	hm->hm_realip = src;
	hm->hm_dstip = dst;
	hm->hm_mapip = mapip;
	hm->hm_port = port;
	hm->hm_ref = 1;
	return hm;
}

void
nat_hostmaprelease(struct nat_hostmap *hm)
{
	if (--hm->hm_ref > 0)
		return;
	*hm->hm_pnext = hm->hm_next;
	if (hm->hm_next != nullptr)
		hm->hm_next->hm_pnext = hm->hm_pnext;
	free(hm, M_TEMP);
}

// Answers from the session table and fills in the missing end of nl. With IPN_IN, entry 2 is the
// source and entry 1 the destination, and entry 0 receives the inside address and port. Otherwise
// entries 0 and 1 are given and entry 2 receives the outside ones. Null leaves nl as it was.
struct nat_session *
nat_lookupredir(struct nat_lookupreq *nl)
{
	struct fr_pktinfo fi;
	memset(&fi, 0, sizeof(fi));
	uint32_t p = 0;
	if ((nl->nl_flags & IPN_TCP) != 0)
		p = IPPROTO_TCP;
	else if ((nl->nl_flags & IPN_UDP) != 0)
		p = IPPROTO_UDP;
	else if ((nl->nl_flags & (IPN_ICMPERR | IPN_ICMPQUERY)) == (IPN_ICMPERR | IPN_ICMPQUERY))
		p = IPPROTO_ICMP;
	fi.pk_proto = (uint8_t)p;
	fi.pk_version = 4;
	struct nat_session *nat;
	if ((nl->nl_flags & IPN_IN) != 0) {
		// The lookups take ports in host order, while the request carries them in network order.
		fi.pk_data[0] = ntohs(nl->nl_port[2]);
		fi.pk_data[1] = ntohs(nl->nl_port[1]);
		nat = nat_inlookup(&fi, nl->nl_flags, p, nl->nl_addr[2], nl->nl_addr[1]);
		if (nat != nullptr) {
			nl->nl_addr[0] = nat->nat_inip[0];
			nl->nl_port[0] = nat->nat_inport;
		}
		return nat;
	}
	fi.pk_data[0] = ntohs(nl->nl_port[0]);
	fi.pk_data[1] = ntohs(nl->nl_port[1]);
	nat = nat_outlookup(&fi, nl->nl_flags, p, nl->nl_addr[0], nl->nl_addr[1]);
	if (nat == nullptr)
		return nullptr;
	// Asks whether an inbound packet from the session's peer to its outside address also finds a
	// session. The flag is cleared when it does, so a flag still set in the reply means none was
	// found.
	if ((nl->nl_flags & IPN_FINDFORWARD) != 0) {
		struct fr_pktinfo fi2;
		memset(&fi2, 0, sizeof(fi2));
		fi2.pk_version = 4;
		fi2.pk_proto = nat->nat_p;
		fi2.pk_data[0] = ntohs(nat->nat_oport);
		fi2.pk_data[1] = ntohs(nat->nat_outport);
		if (nat_inlookup(&fi2, nl->nl_flags, nat->nat_p, nat->nat_oip[0], nat->nat_outip[0]) !=
		    nullptr)
			nl->nl_flags &= ~IPN_FINDFORWARD;
	}
	nl->nl_addr[2] = nat->nat_outip[0];
	nl->nl_port[2] = nat->nat_outport;
	return nat;
}

void
nat_getstats(struct nat_stats *ns, bool kaddrs)
{
	*ns = nat_stats;
	ns->ns_reserved0 = ns->ns_reserved2 = ns->ns_reserved3 = ns->ns_reserved4 = 0;
	ns->ns_reserved1[0] = ns->ns_reserved1[1] = 0;
	// Table addresses go out only to a caller that asked for kernel addresses; fr_nat_ioctl passes
	// false, so its users read zeros.
	ns->ns_table[0] = kaddrs ? fr_kaddr(nat_table[0]) : 0;
	ns->ns_table[1] = kaddrs ? fr_kaddr(nat_table[1]) : 0;
	ns->ns_maptable = kaddrs ? fr_kaddr(maptable) : 0;
	ns->ns_list = kaddrs ? fr_kaddr(nat_list) : 0;
	ns->ns_apslist = kaddrs ? fr_kaddr(ap_sess_list) : 0;
	ns->ns_instances = kaddrs ? fr_kaddr(nat_instances) : 0;
	ns->ns_bucketlen[0] = kaddrs ? fr_kaddr(nat_bucketlen[0]) : 0;
	ns->ns_bucketlen[1] = kaddrs ? fr_kaddr(nat_bucketlen[1]) : 0;
	ns->ns_nattab_sz = qzt_nattable_sz;
	ns->ns_nattab_max = qzt_nattable_max;
	ns->ns_rultab_sz = qzt_natrules_sz;
	ns->ns_rdrtab_sz = qzt_rdrrules_sz;
	ns->ns_hostmap_sz = qzt_hostmap_sz;
}

int
fr_nat_ioctl_l(caddr_t data, u_long cmd, int mode, bool kaddrs)
{
	// At securelevel 2 a descriptor open for writing is refused for every command, even the
	// reading ones; one opened read-only still gets statistics and lookups.
	if (securelevel >= 2 && (mode & FWRITE) != 0)
		return EPERM;
	int arg;
	switch (cmd) {
	case SIOCADNAT: case SIOCRMNAT:
		return nat_ioctl_rule(data, cmd, mode);
	case SIOCIPFFL:
		if ((mode & FWRITE) == 0)
			return EPERM;
		memcpy(&arg, data, sizeof(arg));
		// 0 flushes sessions and 1 flushes rules; the number flushed replaces the argument in
		// data.
		if (arg == 0)
			arg = nat_flushsessions();
		else if (arg == 1)
			arg = nat_flushrules();
		else
			return EINVAL;
		memcpy(data, &arg, sizeof(arg));
		return 0;
	case SIOCSTLCK:
		return fr_lock(data, &fr_nat_lock);
	case SIOCPROXY:
		return appr_ioctl(data, cmd, mode);
	case SIOCGNATS: {
		struct nat_stats ns;
		nat_getstats(&ns, kaddrs);
		return fr_outobj(data, &ns, QZTOBJ_NATSTATS);
	}
	case SIOCGNATL: {
		struct nat_lookupreq nl;
		int error = fr_inobj(data, &nl, QZTOBJ_NATLOOKUP);
		if (error != 0)
			return error;
		if (nat_lookupredir(&nl) == nullptr)
			return ESRCH;
		return fr_outobj(data, &nl, QZTOBJ_NATLOOKUP);
	}
	case SIOCSTPUT: case SIOCSTGET: case SIOCSTGSZ:
		// Saved sessions move in or out only while the lock set through SIOCSTLCK is held.
		if (fr_nat_lock == 0)
			return EACCES;
		return cmd == SIOCSTPUT ? nat_putsaved(data)
		    : cmd == SIOCSTGET ? nat_getsaved(data) : nat_savesize(data);
	default:
		return EINVAL;
	}
}

int
fr_nat_ioctl(caddr_t data, u_long cmd, int mode)
{
	return fr_nat_ioctl_l(data, cmd, mode, false);
}

// Returns 0, or a negative number telling which allocation failed, from -1 for the first session
// table to -7 for the second bucket counter. What was already allocated stays in place;
// fr_natunload copes with such a partial start because it tests each table for null.
int
fr_natinit(void)
{
	const uint32_t sz = qzt_nattable_sz;
	nat_tabsz = sz;
	for (int i = 0; i < 2; i++) {
		nat_table[i] = static_cast<struct nat_session **>(
		    malloc(sz * sizeof(struct nat_session *), M_TEMP, M_NOSLEEP | M_ZEROED));
		if (nat_table[i] == nullptr)
			return -1 - i;
	}
	nat_rules_sz = qzt_natrules_sz;
	nat_rules = static_cast<struct nat_rule **>(
	    malloc(nat_rules_sz * sizeof(struct nat_rule *), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (nat_rules == nullptr)
		return -3;
	rdr_rules_sz = qzt_rdrrules_sz;
	rdr_rules = static_cast<struct nat_rule **>(
	    malloc(rdr_rules_sz * sizeof(struct nat_rule *), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (rdr_rules == nullptr)
		return -4;
	hostmap_sz = qzt_hostmap_sz;
	maptable = static_cast<struct nat_hostmap **>(
	    malloc(hostmap_sz * sizeof(struct nat_hostmap *), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (maptable == nullptr)
		return -5;
	for (int i = 0; i < 2; i++) {
		nat_bucketlen[i] = static_cast<uint32_t *>(
		    malloc(sz * sizeof(uint32_t), M_TEMP, M_NOSLEEP | M_ZEROED));
		if (nat_bucketlen[i] == nullptr)
			return -6 - i;
	}
	if (fr_nat_maxbucket == 0) {
		// Twice the bit length of the table size: 2047 has 11 bits, which gives a limit of 22. A
		// limit set beforehand is kept.
		for (uint32_t v = sz; v != 0; v >>= 1)
			fr_nat_maxbucket++;
		fr_nat_maxbucket *= 2;
	}
	/* An outsider who could predict the buckets could fill the ones it chose. */
	nat_seed = arc4random();
	fr_sttab_init(nat_tqb);
	// Joins the TCP queues to the UDP, ICMP and plain IP ones, so one walk from nat_tqb reaches
	// them all.
	nat_tqb[IPF_TCP_NSTATES - 1].ifq_next = &nat_udptq;
	initqueue(&nat_udptq, fr_defnatage, &nat_icmptq);
	initqueue(&nat_icmptq, fr_defnaticmpage, &nat_iptq);
	initqueue(&nat_iptq, fr_defnatipage, nullptr);
	// No TCP state may age faster than an ICMP session.
	for (auto &q : nat_tqb)
		if (q.ifq_ttl < fr_defnaticmpage)
			q.ifq_ttl = fr_defnaticmpage;
	nat_tqb[0].ifq_ttl = nat_tqb[9].ifq_ttl;
	nat_list = nullptr;
	nat_instances = nullptr;
	nat_masks = rdr_masks = 0;
	memset(&nat_stats, 0, sizeof(nat_stats));
	fr_nat_init = 1;
	return 0;
}

void
fr_natunload(void)
{
	(void)nat_flushrules();
	// A start that failed midway has no sessions to flush, and flushing needs both tables and both
	// counters.
	if (nat_table[0] != nullptr && nat_table[1] != nullptr && nat_bucketlen[0] != nullptr &&
	    nat_bucketlen[1] != nullptr)
		(void)nat_flushsessions();
	struct fr_timeoutqueue *next;
	for (struct fr_timeoutqueue *q = nat_utqe; q != nullptr; q = next) {
		next = q->ifq_next;
		// Fixed queues belong to someone else, such as the IKE proxy, which releases its own in
		// ippr_ipsec_fini.
		if ((q->ifq_flags & QZTQ_FIXED) != 0)
			continue;
		/* Rules and sessions are gone: a queue still held is held by nothing real. */
		if (q->ifq_ref > 0 && fr_deletetimeoutqueue(q) > 0)
			continue;
		fr_freetimeoutqueue(q);
	}
	if (maptable != nullptr) {
		/* Sticky entries are held by the map alone. */
		for (uint32_t b = 0; b < hostmap_sz; b++) {
			struct nat_hostmap *hm;
			while ((hm = maptable[b]) != nullptr) {
				maptable[b] = hm->hm_next;
				free(hm, M_TEMP);
			}
		}
	}
	// Held by address so that each global becomes null once freed, and a second unload finds
	// nothing left to free.
	void **tabs[] = {reinterpret_cast<void **>(&nat_table[0]),
	    reinterpret_cast<void **>(&nat_table[1]), reinterpret_cast<void **>(&nat_rules),
	    reinterpret_cast<void **>(&rdr_rules), reinterpret_cast<void **>(&maptable),
	    reinterpret_cast<void **>(&nat_bucketlen[0]),
	    reinterpret_cast<void **>(&nat_bucketlen[1])};
	for (void **t : tabs) {
		if (*t != nullptr)
			free(*t, M_TEMP);
		*t = nullptr;
	}
	// Lets the next start derive the limit afresh from the table size it then finds.
	if (fr_nat_maxbucket_reset == 1)
		fr_nat_maxbucket = 0;
	fr_nat_init = 0;
	fr_sttab_destroy(nat_tqb);
}

KERNEL_END
