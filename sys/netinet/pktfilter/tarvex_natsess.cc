// NAT sessions: creation with the map and redirect allocators, the checksum deltas, the two
// session tables and their lookups (wildcard sessions completed by their first packet),
// timeout queues, deletion, expiry and the re-reading of interface addresses.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_nat.h"

// Creates, finds, ages and destroys NAT sessions. nat_new first looks for an existing session,
// then has an allocator choose the new address and port, derives the checksum deltas and links the
// result through nat_finish and nat_insert. A linked session is on the instance list, on one chain
// in each of two hash tables and on a timeout queue. nat_outlookup searches table 0 by inside
// address and nat_inlookup searches table 1 by outside address, so changing a key field means
// unlinking, hashing and pushing again. nat_destroy takes the links away at once but frees the
// memory only with the last reference.
KERNEL_BEGIN

uint32_t nat_tabsz;

namespace {

// One pass can leave a carry: 0x1ffff becomes 0x10000, and a second pass gives 1. Callers that
// need 16 bits fold twice.
inline uint32_t fold(uint32_t v) { return (v & 0xffff) + (v >> 16); }
// The lookups build their keys from xs and side by hand, so those sums must stay equal to the ones
// in nat_hashes.
inline uint32_t xs(uint32_t a) { return a + (a >> 12); }
inline uint32_t side(uint32_t a) { return a == 0xffffffffu ? 0 : a; }
inline bool tcpudp(uint32_t p) { return p == IPPROTO_TCP || p == IPPROTO_UDP; }

inline uint16_t raw16(const char *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}
// Copied bytewise because the target lies inside a packet and may not be aligned.
inline void put16(char *p, uint16_t v) { memcpy(p, &v, 2); }

/* The packet's ports as a session keeps them (network order) for a lookup. */
void
lookup_ports(const struct fr_pktinfo *pi, uint32_t flags, uint32_t p, uint16_t *sport,
    uint16_t *dport)
{
	*sport = *dport = 0;
	// Packet ports are held in host order and session ports in network order. The ICMP word is
	// used as it stands; the other protocols leave both results 0.
	if (tcpudp(p)) {
		*sport = htons(pi->pk_data[0]);
		*dport = htons(pi->pk_data[1]);
	} else if (p == IPPROTO_ICMP) {
		// The word lands on the source side for an ICMP error and on the destination side
		// otherwise; nat_inlookup picks the side by the same flag.
		if ((flags & IPN_ICMPERR) != 0)
			*sport = pi->pk_data[1];
		else
			*dport = pi->pk_data[1];
	}
}

bool
proto_ok(const struct nat_session *nat, uint32_t flags, uint32_t p)
{
	// A given protocol decides alone; with p 0 the TCP, UDP and ICMP flag bits must agree instead.
	if (p != 0)
		return nat->nat_p == p;
	return (nat->nat_flags & IPN_TCPUDPICMP) == (flags & IPN_TCPUDPICMP);
}

void
bucket_unlink(struct nat_session *nat, int t)
{
	// A null back link means the session is on no chain, so a second unlink does nothing and the
	// bucket's count drops only once.
	if (nat->nat_phnext[t] == nullptr)
		return;
	*nat->nat_phnext[t] = nat->nat_hnext[t];
	if (nat->nat_hnext[t] != nullptr)
		nat->nat_hnext[t]->nat_phnext[t] = nat->nat_phnext[t];
	nat->nat_hnext[t] = nullptr;
	nat->nat_phnext[t] = nullptr;
	// Uses the stored bucket number, so nat_hv may be overwritten only after the unlink.
	nat_bucketlen[t][nat->nat_hv[t]]--;
}

void
bucket_push(struct nat_session *nat, int t)
{
	// nat_hv must already hold the new bucket. The back link set below is the address of whichever
	// pointer leads to the session, the table slot or the previous session's nat_hnext, so
	// unlinking needs no search.
	struct nat_session **head = &nat_table[t][nat->nat_hv[t]];
	nat->nat_hnext[t] = *head;
	if (*head != nullptr)
		(*head)->nat_phnext[t] = &nat->nat_hnext[t];
	nat->nat_phnext[t] = head;
	*head = nat;
	nat_bucketlen[t][nat->nat_hv[t]]++;
}

/* Moves a completed wildcard session to the buckets of its full hash. */
void
nat_rehash(struct nat_session *nat)
{
	// A template for clones keeps its place in the wildcard bucket, where later packets must still
	// find it.
	if ((nat->nat_flags & SI_CLONE) != 0)
		return;
	bucket_unlink(nat, 0);
	bucket_unlink(nat, 1);
	uint32_t h0, h1;
	// Gives the full hash only once SI_WILDP is cleared and the ports are filled in, which both
	// lookups do before they call here.
	nat_hashes(nat, &h0, &h1);
	nat->nat_hv[0] = nat_bucket(h0);
	nat->nat_hv[1] = nat_bucket(h1);
	bucket_push(nat, 0);
	bucket_push(nat, 1);
}

/* Whether the ports fit a wildcard session; out: the lookup is outbound. */
bool
nat_wildmatch(const struct nat_session *nat, uint16_t a, uint16_t b, bool out)
{
	const bool w1 = (nat->nat_flags & SI_W_SPORT) != 0, w2 = (nat->nat_flags & SI_W_DPORT) != 0;
	// Adding 2 for an outbound lookup folds direction and lookup side into one number. A mapped
	// session (nat_dir 1) looked up outbound gives 3: a must equal the inside port unless
	// SI_W_SPORT is set, and b the remote port unless SI_W_DPORT is set.
	switch (nat->nat_dir + (out ? 2 : 0)) {
	case 0:
		return (a == nat->nat_oport || w1) && (b == nat->nat_outport || w2);
	case 1:
		return (a == nat->nat_oport || w2) && (b == nat->nat_outport || w1);
	case 2:
		return (a == nat->nat_outport || w2) && (b == nat->nat_oport || w1);
	case 3:
		return (a == nat->nat_inport || w1) && (b == nat->nat_oport || w2);
	default:
		return false;
	}
}

/* A full TCP header is there to be aged by. */
bool
tcp_ageable(const struct fr_pktinfo *pi)
{
	// Later fragments carry no TCP header, and 20 bytes is the smallest a TCP header can be.
	return pi->pk_proto == IPPROTO_TCP && (pi->pk_flags & PK_SHORT) == 0 && pi->pk_fragoff == 0 &&
	    pi->pk_dp != nullptr && pi->pk_dlen >= 20;
}

struct nat_session *
nat_dupsession(struct fr_pktinfo *pi, struct nat_session *nat)
{
	auto *clone = static_cast<struct nat_session *>(malloc(sizeof(struct nat_session), M_TEMP, M_NOSLEEP));
	if (clone == nullptr)
		return nullptr;
	// The copy also brings the original's links, queue entry, owner pointer, host map and proxy.
	// They are cleared below, or deleting the clone would unlink or release what belongs to the
	// original.
	memcpy(clone, nat, sizeof(*clone));
	clone->nat_next = nullptr;
	clone->nat_pnext = nullptr;
	clone->nat_hnext[0] = clone->nat_hnext[1] = nullptr;
	clone->nat_phnext[0] = clone->nat_phnext[1] = nullptr;
	memset(&clone->nat_tqe, 0, sizeof(clone->nat_tqe));
	clone->nat_me = nullptr;
	clone->nat_hm = nullptr;
	clone->nat_aps = nullptr;
	clone->nat_frag = nullptr;
	clone->nat_flags &= ~SI_CLONE;
	clone->nat_flags |= SI_CLONED;
	// On failure a plain free is enough, since the references on the NAT rule and filter rule are
	// counted only after the insert.
	if (nat_insert(clone, pi->pk_rev != 0) == -1) {
		free(clone, M_TEMP);
		return nullptr;
	}
	if (clone->nat_ptr != nullptr)
		clone->nat_ptr->in_use++;
	if (clone->nat_fr != nullptr)
		clone->nat_fr->rl_refcnt++;
	// nat_insert has already queued the clone by its copied state; the packet in hand now ages it
	// properly.
	if (clone->nat_p == IPPROTO_TCP && tcp_ageable(pi))
		(void)fr_tcp_age(&clone->nat_tqe, pi, nat_tqb, (int)clone->nat_flags);
	return clone;
}

/* The tries a map allocation may make before it gives up: one round of its choices. */
uint32_t
map_tries(const struct nat_rule *np)
{
	const uint32_t out = ntohl(np->in_out[0]), outmsk = ntohl(np->in_outmsk[0]);
	uint64_t addrs;
	// For a range in_outmsk holds the last address, not a mask, and both ends count.
	if ((np->in_flags & IPN_IPRANGE) != 0)
		addrs = (uint64_t)(outmsk - out) + 1;
	else if (outmsk == 0xffffffffu)
		addrs = 1;
	else
		addrs = (uint64_t)~outmsk + 1;
	uint64_t ports = 1;
	if ((np->in_redir & NAT_MAPBLK) != 0)
		ports = np->in_ppip;
	else if ((np->in_flags & IPN_AUTOPORTMAP) != 0)
		ports = (uint64_t)np->in_ppip * (np->in_ippip != 0 ? np->in_ippip : 1);
	else if (np->in_pnext != 0 && ntohs(np->in_pmax) >= ntohs(np->in_pmin))
		ports = (uint64_t)ntohs(np->in_pmax) - ntohs(np->in_pmin) + 1;
	// With 256 addresses (a mask leaving 8 host bits) and ports 10000 to 10099 this is 256 * 100 +
	// 1 = 25601. The 64-bit product holds even the 2^32 addresses of a zero mask, and the cap
	// bounds the time spent on one packet.
	const uint64_t n = addrs * ports + 1;
	return n > 131072 ? 131072 : (uint32_t)n;
}

int
nat_allocmap(struct fr_pktinfo *pi, struct natinfo *ni, struct nat_session *nat)
{
	// Each turn of the loop below picks an address and port and asks whether replies to them would
	// hit an existing session; a hit moves on to the next choice. The result is 0 or -1. On -1 a
	// host map may still be held in nat_hm, which nat_new releases.
	struct nat_rule *np = ni->nai_np;
	const uint32_t src = pi->pk_src[0], dst = pi->pk_dst[0];
	const uint32_t flags = ni->nai_nflags;
	const bool ports = (flags & IPN_TCPUDP) != 0;
	const uint32_t out = ntohl(np->in_out[0]), outmsk = ntohl(np->in_outmsk[0]);
	const uint32_t inmsk = ntohl(np->in_inmsk[0]);
	// The starting position is remembered so that the loop can tell when the rule's counters have
	// come full circle.
	const uint16_t st_port = np->in_pnext;
	const uint32_t st_ip = np->in_nextip;
	const uint32_t maxtries = map_tries(np);
	struct nat_hostmap *hm = nullptr;
	uint32_t in = 0;
	uint16_t nport = 0;
	for (uint32_t l = 0;; l++) {
		nport = 0;
		uint32_t cand = np->in_nextip;
		if (l == 0) {
			// The first try prefers the address this source and destination already use. If that
			// collides, the next turn drops the map and follows the rule's own counter.
			hm = nat_hostmapget(np, src, dst, htonl(cand), 0);
			if (hm != nullptr)
				cand = ntohl(hm->hm_mapip);
			nat->nat_hm = hm;
		} else if (l == 1 && hm != nullptr) {
			nat_hostmaprelease(hm);
			hm = nullptr;
			nat->nat_hm = nullptr;
		}
		// One address and no port range offer a single choice, so a second try could only repeat
		// it.
		if (outmsk == 0xffffffffu && np->in_pnext == 0 && l > 0)
			return -1;
		bool have_port = false;
		// A one-to-one map keeps the host part: inside host 5 becomes outside host 5.
		if (np->in_redir == NAT_BIMAP && np->in_inmsk[0] == np->in_outmsk[0]) {
			in = out | (ntohl(src) & ~inmsk);
		} else if ((np->in_redir & NAT_MAPBLK) != 0) {
			if (l >= np->in_ppip || (l > 0 && !ports))
				return -1;
			// in_ippip hosts share an outside address and each has a block of in_ppip ports. With
			// in_ippip 4 and in_ppip 100, host 10 gets address offset 10 / 4 = 2 and slot 10 % 4 =
			// 2, so its ports start at 1024 + 200 = 1224; source port 5005 then maps to 1229.
			const uint32_t h = ntohl(src) & ~inmsk;
			in = ((h / np->in_ippip) & ~outmsk) + out;
			if (ports && np->in_ppip != 0) {
				const uint32_t p = np->in_ppip;
				const uint32_t port = 1024 + p * (h % np->in_ippip) +
				    ((ntohs(ni->nai_sport) + l) % 65536) % p;
				nport = htons((uint16_t)port);
				have_port = true;
			}
		} else if (out == 0 && outmsk == 0xffffffffu) {
			uint32_t a;
			// The interface has one address to offer, so a collision, like an interface without an
			// address, ends the attempt.
			if (l > 0 || fr_ifpaddr(4, 0, pi->pk_ifp, &a, nullptr) == -1)
				return -1;
			in = ntohl(a);
		} else if (out == 0 && outmsk == 0) {
			if (l > 0)
				return -1;
			in = ntohl(src);
		} else {
			in = cand;
			// Without a port counter the address itself must move on for the next session, except
			// when the host map supplied this one.
			if (outmsk != 0xffffffffu && np->in_pnext == 0 && (l > 0 || hm == nullptr))
				np->in_nextip++;
		}
		if (ports && (np->in_redir & NAT_MAPBLK) == 0) {
			if ((np->in_flags & IPN_AUTOPORTMAP) != 0) {
				const uint32_t p = np->in_ppip;
				if (l > 0 && l % p == 0) {
					if (np->in_space < l)
						return -1;
					if (p < l && outmsk != 0xffffffffu)
						np->in_nextip++;
				}
				// The port block follows from the source address, and the place in it from the
				// source port plus the try number. With in_ppip 100, in_ippip 4, a source address
				// leaving remainder 2 and source port 5005, the first try is 1024 + 200 + 5 =
				// 1229.
				const uint32_t port = 1024 + p * (ntohl(src) % np->in_ippip) +
				    ((ntohs(ni->nai_sport) + l % p) % 65536) % p;
				nport = htons((uint16_t)port);
				have_port = true;
			} else if (np->in_pnext != 0) {
				// The counter is in host order here, while in_pmin and in_pmax are in network
				// order. Held in 32 bits, 65535 + 1 compares as 65536 and does not wrap. For 10000
				// to 10002, handing out 10002 sets the counter back to 10000 and, with several
				// addresses, advances the address.
				const uint32_t n = np->in_pnext;
				nport = htons((uint16_t)n);
				have_port = true;
				if (n + 1 > ntohs(np->in_pmax)) {
					np->in_pnext = ntohs(np->in_pmin);
					if (outmsk != 0xffffffffu)
						np->in_nextip++;
				} else {
					np->in_pnext = (uint16_t)(n + 1);
				}
			}
		}
		if ((np->in_flags & IPN_IPRANGE) != 0) {
			if (np->in_nextip > outmsk)
				np->in_nextip = out;
		} else if (outmsk != 0xffffffffu && ((np->in_nextip + 1) & outmsk) > out) {
			np->in_nextip = out + 1;
		}
		if (!have_port && (flags & (IPN_TCPUDP | IPN_ICMPQUERY)) != 0)
			nport = ni->nai_sport;

		/* Would the replies to this choice reach another session? */
		const uint16_t save[2] = {pi->pk_data[0], pi->pk_data[1]};
		if (ports) {
			pi->pk_data[0] = ntohs(ni->nai_dport);
			pi->pk_data[1] = ntohs(nport);
		} else if ((flags & IPN_ICMPQUERY) != 0) {
			pi->pk_data[1] = nport;
		}
		// Without SI_WILDP and NAT_SEARCH the lookup stays with exact matches; a wildcard search
		// could complete a waiting session as a side effect of this test.
		struct nat_session *other = nat_inlookup(pi, flags & ~(SI_WILDP | NAT_SEARCH),
		    pi->pk_proto, dst, htonl(in));
		pi->pk_data[0] = save[0];
		pi->pk_data[1] = save[1];
		if (other == nullptr)
			break;
		// Both counters are back where they began, so every choice has been refused.
		if (np->in_pnext == st_port && np->in_nextip == st_ip && st_port != 0 && st_ip != 0)
			return -1;
		// Ends the search for rules whose counters never return to their start.
		if (l + 1 >= maxtries)
			return -1;
	}
	// Counts the choice as taken; nat_destroy adds it back.
	if (np->in_space != 0)
		np->in_space--;
	nat->nat_inip[0] = src;
	nat->nat_outip[0] = htonl(in);
	nat->nat_oip[0] = dst;
	// Records the final choice, so that later sessions between the same two hosts can start from
	// it.
	if (nat->nat_hm == nullptr)
		nat->nat_hm = nat_hostmapget(np, src, dst, htonl(in), 0);
	ni->nai_ip = in;
	ni->nai_nport = nport;
	// The old and new address and port, summed in host order; nat_new turns the pair into checksum
	// deltas.
	ni->nai_sum1 = fold(ntohl(src)) + (ports ? ntohs(ni->nai_sport) : 0);
	ni->nai_sum2 = fold(in) + (ports ? ntohs(nport) : 0);
	if (ports) {
		nat->nat_inport = ni->nai_sport;
		nat->nat_outport = nport;
		nat->nat_oport = ni->nai_dport;
		// The packet is rewritten here as well: the TCP or UDP source port is at offset 0 of the
		// header, the ICMP identifier at offset 4.
		put16(pi->pk_dp, nport);
	} else if ((flags & IPN_ICMPQUERY) != 0) {
		nat->nat_inport = nat->nat_outport = nport;
		put16(pi->pk_dp + 4, nport);
	}
	return 0;
}

int
nat_allocrdr(struct fr_pktinfo *pi, struct natinfo *ni, struct nat_session *nat)
{
	struct nat_rule *np = ni->nai_np;
	const uint32_t src = pi->pk_src[0], dst = pi->pk_dst[0];
	const uint32_t flags = ni->nai_nflags;
	const uint16_t dport = ni->nai_dport;
	// The result: 1 lets nat_new re-add a round robin rule, 0 leaves the rule in its place and -1
	// means no translation.
	int move = 1;
	uint32_t in = 0;
	bool found = false;
	if ((np->in_flags & (IPN_STICKY | IPN_ROUNDR)) == (IPN_STICKY | IPN_ROUNDR)) {
		struct nat_hostmap *hm = nat_hostmapget(nullptr, src, dst, 0, ntohs(dport));
		if (hm != nullptr) {
			move = 0;
			in = ntohl(hm->hm_mapip);
			// The host map may belong to another rule than the one that matched. nai_np passes the
			// change on, so that nat_new counts and links the right rule.
			np = hm->hm_ipnat;
			ni->nai_np = np;
			found = true;
		}
	}
	// A split rule has two targets, stored in in_in[0] and in_inmsk[0], and in_nextip alternates
	// between them.
	if (!found && (np->in_flags & IPN_SPLIT) != 0) {
		in = np->in_nextip;
		struct nat_hostmap *hm = nullptr;
		if ((np->in_flags & (IPN_STICKY | IPN_ROUNDR)) == IPN_STICKY) {
			hm = nat_hostmapget(np, src, dst, htonl(in), ntohs(dport));
			if (hm != nullptr) {
				in = ntohl(hm->hm_mapip);
				move = 0;
			}
		}
		// A map with further references is an earlier client coming back, which must not use up a
		// turn.
		if (hm == nullptr || hm->hm_ref <= 1) {
			if (in == ntohl(np->in_in[0])) {
				np->in_nextip = ntohl(np->in_inmsk[0]);
				// After the first target the rule stays put, so a round robin rule is moved only
				// once both targets have been used.
				move = 0;
			} else {
				np->in_nextip = ntohl(np->in_in[0]);
			}
		}
	} else if (!found) {
		// A zero target has two special masks: all ones means the interface's own address, and
		// zero keeps the packet's destination.
		const uint32_t inmsk = ntohl(np->in_inmsk[0]);
		if (np->in_in[0] != 0) {
			if (np->in_redir == NAT_BIMAP && np->in_inmsk[0] == np->in_outmsk[0])
				in = ntohl(np->in_in[0]) | (ntohl(dst) & ~inmsk);
			else
				in = ntohl(np->in_in[0]);
		} else if (inmsk == 0xffffffffu) {
			uint32_t a;
			if (fr_ifpaddr(4, 0, pi->pk_ifp, &a, nullptr) == -1)
				return -1;
			in = ntohl(a);
		} else if (inmsk == 0) {
			in = ntohl(dst);
		}
	}
	uint16_t nport = dport;
	if (np->in_pnext != 0 && (flags & NAT_KEEPDPORT) == 0) {
		nport = np->in_pnext;
		// A port range keeps its offset: for 8000 to 8009 redirected to 9000, port 8003 becomes
		// 9003. A fixed or single port is replaced by in_pnext, which is in network order here.
		if ((np->in_flags & IPN_FIXEDDPORT) == 0 && np->in_pmin != np->in_pmax)
			nport = htons((uint16_t)(ntohs(dport) - ntohs(np->in_pmin) + ntohs(np->in_pnext)));
	}
	// No new address is acceptable only if the port changes; otherwise there would be nothing to
	// translate.
	if (in == 0) {
		if (nport == dport)
			return -1;
		in = ntohl(dst);
	}
	// For a redirect the target is the inside address, the packet's original destination the
	// outside one and its source the remote one.
	nat->nat_inip[0] = htonl(in);
	nat->nat_outip[0] = dst;
	nat->nat_oip[0] = src;
	ni->nai_ip = in;
	ni->nai_nport = nport;
	ni->nai_sum1 = fold(ntohl(dst)) + ntohs(dport);
	ni->nai_sum2 = fold(in) + ntohs(nport);
	if ((flags & IPN_TCPUDP) != 0) {
		nat->nat_outport = dport;
		nat->nat_inport = nport;
		nat->nat_oport = ni->nai_sport;
		// The destination port is at offset 2 of a TCP or UDP header.
		put16(pi->pk_dp + 2, nport);
	} else if ((flags & IPN_ICMPQUERY) != 0) {
		put16(pi->pk_dp + 4, nport);
		nat->nat_inport = nat->nat_outport = nport;
	}
	return move;
}

int
nat_finish(struct fr_pktinfo *pi, struct nat_session *nat, struct natinfo *ni, uint32_t flags,
    int direction, struct nat_session **natsave)
{
	struct nat_rule *np = ni->nai_np;
	if (pi->pk_ifp != nullptr)
		strlcpy(nat->nat_ifnames[0], pi->pk_ifp->if_fullname, sizeof(nat->nat_ifnames[0]));
	nat->nat_dir = direction;
	nat->nat_ifps[0] = pi->pk_ifp;
	// Address of the caller's own pointer to this session; nat_destroy sets it to null, so the
	// caller is not left with a dangling one.
	nat->nat_me = natsave;
	nat->nat_ptr = np;
	nat->nat_p = pi->pk_proto;
	nat->nat_fr = pi->pk_rule;
	nat->nat_mssclamp = np->in_mssclamp;
	// The proxy is attached before the insert, so a failed insert has to free it. Rule references
	// are taken only at the end and need no undoing.
	if (np->in_apr != nullptr && (flags & NAT_NOTRULEPORT) == 0 && appr_new(pi, nat) == -1)
		return -1;
	if (nat_insert(nat, pi->pk_rev != 0) == -1) {
		if (nat->nat_aps != nullptr) {
			aps_free(nat->nat_aps);
			nat->nat_aps = nullptr;
		}
		return -1;
	}
	if (nat_logging != 0)
		nat_log();
	np->in_use++;
	if (nat->nat_fr != nullptr)
		nat->nat_fr->rl_refcnt++;
	return 0;
}

struct fr_timeoutqueue *
protoqueue(const struct nat_session *nat, int rev)
{
	switch (nat->nat_p) {
	case IPPROTO_TCP: {
		const uint32_t s = nat->nat_tcpstate[rev];
		// A state beyond the table falls back to the first queue instead of indexing past the end.
		return &nat_tqb[s < IPF_TCP_NSTATES ? s : 0];
	}
	case IPPROTO_UDP:
		return &nat_udptq;
	case IPPROTO_ICMP:
		return &nat_icmptq;
	default:
		return &nat_iptq;
	}
}

void
queue_to(struct nat_session *nat, struct fr_timeoutqueue *q)
{
	// An entry that is already queued must be moved; appending it again would link it twice.
	if (nat->nat_tqe.tqe_ifq != nullptr)
		fr_movequeue(&nat->nat_tqe, nat->nat_tqe.tqe_ifq, q);
	else
		fr_queueappend(&nat->nat_tqe, q, nat);
}

void
expire_queue(struct fr_timeoutqueue *q)
{
	struct fr_tqentry *tqe;
	// The signed difference survives a wrap of the tick counter: an expiry at 0xfffffffe seen at
	// tick 1 gives -3 and is due. Entries must be in expiry order, as the loop stops at the first
	// one not yet due. nat_destroy dequeues even a session that others still hold, so the head
	// always advances.
	while ((tqe = q->ifq_head) != nullptr && (int32_t)(tqe->tqe_die - fr_ticks) <= 0)
		nat_destroy(static_cast<struct nat_session *>(tqe->tqe_parent), FRS_DEL_EXPIRE);
}

} // namespace

uint32_t
nat_bucket(uint32_t sum)
{
	// Linked sessions lie in buckets worked out from the seed and the table size; changing either
	// under them would hide them from the lookups.
	return (sum + nat_seed) % nat_tabsz;
}

void
nat_hashes(const struct nat_session *nat, uint32_t *hv0, uint32_t *hv1)
{
	// A wildcard session does not know its ports yet, so only addresses count. The second pass of
	// each lookup uses the same sum.
	if ((nat->nat_flags & SI_WILDP) != 0) {
		*hv0 = xs(nat->nat_oip[0]) + side(xs(nat->nat_inip[0]));
		*hv1 = xs(nat->nat_oip[0]) + side(xs(nat->nat_outip[0]));
		return;
	}
	*hv0 = xs(nat->nat_oip[0]) + side(xs(nat->nat_inip[0]) + nat->nat_inport) + nat->nat_oport;
	*hv1 = xs(nat->nat_oip[0]) + side(xs(nat->nat_outip[0]) + nat->nat_outport) + nat->nat_oport;
}

struct nat_session *
nat_new(struct fr_pktinfo *pi, struct nat_rule *np, struct nat_session **natsave, uint32_t flags,
    int direction)
{
	// A full table is refused before any memory is taken, and the refusal is counted as a memory
	// failure.
	if (nat_stats.ns_inuse >= qzt_nattable_max) {
		nat_stats.ns_memfail++;
		return nullptr;
	}
	auto *nat = static_cast<struct nat_session *>(malloc(sizeof(struct nat_session), M_TEMP, M_NOSLEEP));
	if (nat == nullptr) {
		nat_stats.ns_memfail++;
		if (qzt_nattable_sz < qzt_nattable_max) {
			/* Never so low that the table could no longer serve anyone. */
			const uint32_t m = nat_stats.ns_inuse > 200 ? nat_stats.ns_inuse - 100 : 100;
			qzt_nattable_max = m;
			printf("qzt_nattable_max reduced to %d\n", (int)m);
		}
		return nullptr;
	}
	struct natinfo ni;
	memset(&ni, 0, sizeof(ni));
	ni.nai_np = np;
	ni.nai_nflags = flags;
	ni.nai_flags = flags;
	if ((flags & IPN_TCPUDP) != 0) {
		ni.nai_sport = htons(pi->pk_data[0]);
		ni.nai_dport = htons(pi->pk_data[1]);
	} else if ((flags & IPN_ICMPQUERY) != 0) {
		// The ICMP identifier stands in for both ports and is not swapped.
		ni.nai_sport = ni.nai_dport = pi->pk_data[1];
	}
	memset(nat, 0, sizeof(*nat));
	nat->nat_flags = flags;
	int move;
	if (direction == 1) {
		struct nat_session *natl = nat_outlookup(pi, flags & np->in_flags & IPN_TCPUDP,
		    pi->pk_proto, pi->pk_src[0], pi->pk_dst[0]);
		// An existing session is returned as it is and the fresh block dropped, so the caller may
		// receive a session whose nat_me is not natsave.
		if (natl != nullptr) {
			free(nat, M_TEMP);
			return natl;
		}
		move = nat_allocmap(pi, &ni, nat);
	} else {
		struct nat_session *natl = nat_inlookup(pi, flags & np->in_flags & IPN_TCPUDP,
		    pi->pk_proto, pi->pk_src[0], pi->pk_dst[0]);
		if (natl != nullptr) {
			free(nat, M_TEMP);
			return natl;
		}
		move = nat_allocrdr(pi, &ni, nat);
	}
	if (move == -1)
		goto badnat;
	// The redirect allocator may have switched to the rule of a sticky host map.
	np = ni.nai_np;
	if (move == 1 && (np->in_flags & IPN_ROUNDR) != 0) {
		if (np->in_redir == NAT_REDIRECT) {
			nat_rdrhashdel(np);
			nat_rdrhashadd(np);
		} else if (np->in_redir == NAT_MAP) {
			nat_maphashdel(np);
			nat_maphashadd(np);
		}
	}
	// The same delta serves both directions. nat_sumd covers address and port for the transport
	// checksum, nat_ipsumd the address alone for the IP header.
	nat->nat_sumd[0] = nat->nat_sumd[1] = fr_sumdelta(ni.nai_sum1, ni.nai_sum2);
	if ((flags & IPN_TCPUDPICMP) != 0) {
		// With equal ports the port terms cancel out, so the two deltas are the same.
		if (nat->nat_inport == nat->nat_outport) {
			nat->nat_ipsumd = nat->nat_sumd[0];
		} else {
			const uint32_t old = ntohl(direction == 1 ? pi->pk_src[0] : pi->pk_dst[0]);
			nat->nat_ipsumd = fr_sumdelta(old, ni.nai_ip);
		}
	} else {
		// Other protocols have no transport checksum handled here, so only the header delta
		// remains.
		nat->nat_ipsumd = nat->nat_sumd[0];
		nat->nat_sumd[0] = nat->nat_sumd[1] = 0;
	}
	if (nat_finish(pi, nat, &ni, flags, direction, natsave) == -1)
		goto badnat;
	if ((flags & SI_WILDP) != 0)
		nat_stats.ns_wilds++;
	return nat;
badnat:
	nat_stats.ns_badnat++;
	// The session was never linked, so nat_destroy is not used and the host map is released by
	// hand.
	if (nat->nat_hm != nullptr)
		nat_hostmaprelease(nat->nat_hm);
	free(nat, M_TEMP);
	return nullptr;
}

int
nat_insert(struct nat_session *nat, int rev)
{
	uint32_t h0, h1;
	nat_hashes(nat, &h0, &h1);
	h0 = nat_bucket(h0);
	h1 = nat_bucket(h1);
	// Checked before anything is changed: on -1 the session is unlinked, no counter has moved and
	// the caller still owns the memory.
	if (nat_bucketlen[0][h0] >= fr_nat_maxbucket || nat_bucketlen[1][h1] >= fr_nat_maxbucket)
		return -1;
	nat->nat_ref = 1;
	memset(nat->nat_pkts, 0, sizeof(nat->nat_pkts));
	memset(nat->nat_bytes, 0, sizeof(nat->nat_bytes));
	nat->nat_hv[0] = h0;
	nat->nat_hv[1] = h1;
	nat->nat_rev = rev;
	nat->nat_ifnames[0][sizeof(nat->nat_ifnames[0]) - 1] = '\0';
	nat->nat_ifnames[1][sizeof(nat->nat_ifnames[1]) - 1] = '\0';
	nat->nat_ifps[0] = fr_resolvenic(nat->nat_ifnames[0]);
	// A session with one named interface uses it on both sides.
	if (nat->nat_ifnames[1][0] == '\0') {
		memcpy(nat->nat_ifnames[1], nat->nat_ifnames[0], sizeof(nat->nat_ifnames[1]));
		nat->nat_ifps[1] = nat->nat_ifps[0];
	} else {
		nat->nat_ifps[1] = fr_resolvenic(nat->nat_ifnames[1]);
	}
	nat->nat_next = nat_instances;
	if (nat->nat_next != nullptr)
		nat->nat_next->nat_pnext = &nat->nat_next;
	nat->nat_pnext = &nat_instances;
	nat_instances = nat;
	bucket_push(nat, 0);
	bucket_push(nat, 1);
	// The queue depends on nat_ptr, nat_p and the TCP state, so callers must set these before
	// inserting.
	fr_setnatqueue(nat, rev);
	nat_stats.ns_added++;
	nat_stats.ns_inuse++;
	return 0;
}

struct nat_session *
nat_outlookup(struct fr_pktinfo *pi, uint32_t flags, uint32_t p, uint32_t src, uint32_t dst)
{
	if (fr_nat_init == 0)
		return nullptr;
	uint16_t sport, dport;
	lookup_ports(pi, flags, p, &sport, &dport);
	struct ifnet *ifp = pi->pk_ifp;
	if ((flags & SI_WILDP) == 0) {
		// The same sum as the first one in nat_hashes, with src as inside address and dst as
		// remote address.
		const uint32_t hv = nat_bucket(xs(dst) + side(xs(src) + sport) + dport);
		for (struct nat_session *nat = nat_table[0][hv]; nat != nullptr;
		    nat = nat->nat_hnext[0]) {
			struct ifnet *nifp = nat->nat_dir == 2 ? nat->nat_ifps[1] : nat->nat_ifps[0];
			if ((ifp != nullptr && ifp != nifp) || nat->nat_inip[0] != src ||
			    nat->nat_oip[0] != dst || !proto_ok(nat, flags, p))
				continue;
			if (tcpudp(nat->nat_p) && (nat->nat_oport != dport || nat->nat_inport != sport))
				continue;
			// A proxy can turn down a session whose addresses and ports match, and the search goes
			// on.
			if (nat->nat_ptr != nullptr && nat->nat_aps != nullptr && appr_match(pi, nat) != 0)
				continue;
			return nat;
		}
	}
	// ns_wilds spares the second pass when no wildcard session exists, so a count that is too low
	// would hide real ones.
	if ((flags & IPN_TCPUDP) == 0 || (flags & NAT_SEARCH) == 0 || nat_stats.ns_wilds == 0)
		return nullptr;
	const uint32_t hv = nat_bucket(xs(dst) + side(xs(src)));
	for (struct nat_session *nat = nat_table[0][hv]; nat != nullptr; nat = nat->nat_hnext[0]) {
		struct ifnet *nifp = nat->nat_dir == 2 ? nat->nat_ifps[1] : nat->nat_ifps[0];
		if ((ifp != nullptr && ifp != nifp) || nat->nat_p != pi->pk_proto ||
		    nat->nat_inip[0] != src || nat->nat_oip[0] != dst ||
		    (nat->nat_flags & (SI_WILDP | IPN_TCPUDP)) == 0 ||
		    !nat_wildmatch(nat, sport, dport, true))
			continue;
		// A caller that only looks gets the wildcard session untouched; completing it is left to a
		// packet that is really translated.
		if ((pi->pk_flags & PK_LOOKUPONLY) != 0)
			return nat;
		// A template stays a wildcard and its clone takes the ports. Any other session is
		// completed itself, and so leaves the wildcard count.
		if ((nat->nat_flags & SI_CLONE) != 0) {
			nat = nat_dupsession(pi, nat);
			if (nat == nullptr)
				return nullptr;
		} else if ((nat->nat_flags & SI_WILDP) != 0) {
			nat_stats.ns_wilds--;
		}
		nat->nat_oport = dport;
		nat->nat_inport = sport;
		if (nat->nat_outport == 0)
			nat->nat_outport = sport;
		// The flag must go before the rehash, since nat_hashes would otherwise return the wildcard
		// bucket again.
		nat->nat_flags &= ~SI_WILDP;
		nat_rehash(nat);
		return nat;
	}
	return nullptr;
}

struct nat_session *
nat_inlookup(struct fr_pktinfo *pi, uint32_t flags, uint32_t p, uint32_t src, uint32_t mapdst)
{
	if (fr_nat_init == 0)
		return nullptr;
	uint16_t sport = 0, dport = 0;
	// Without a packet the ports are 0, any interface matches, proxies are not asked and the
	// wildcard pass is skipped.
	if (pi != nullptr)
		lookup_ports(pi, flags, p, &sport, &dport);
	struct ifnet *ifp = pi != nullptr ? pi->pk_ifp : nullptr;
	if ((flags & SI_WILDP) == 0) {
		const uint32_t hv = nat_bucket(xs(src) + side(xs(mapdst) + dport) + sport);
		for (struct nat_session *nat = nat_table[1][hv]; nat != nullptr;
		    nat = nat->nat_hnext[1]) {
			// The interface choice is the reverse of the one in nat_outlookup, because the packet
			// arrives on the outside.
			struct ifnet *nifp = nat->nat_dir == 2 ? nat->nat_ifps[0] : nat->nat_ifps[1];
			if ((ifp != nullptr && ifp != nifp) || nat->nat_oip[0] != src ||
			    nat->nat_outip[0] != mapdst || !proto_ok(nat, flags, p))
				continue;
			// ICMP sessions keep their identifier in nat_outport, and lookup_ports has put the
			// packet's on one side or the other according to IPN_ICMPERR.
			if (nat->nat_p == IPPROTO_ICMP &&
			    nat->nat_outport != ((flags & IPN_ICMPERR) != 0 ? sport : dport))
				continue;
			if (tcpudp(nat->nat_p) && (nat->nat_oport != sport || nat->nat_outport != dport))
				continue;
			if (pi != nullptr && nat->nat_ptr != nullptr && nat->nat_aps != nullptr &&
			    appr_match(pi, nat) != 0)
				continue;
			return nat;
		}
	}
	if (pi == nullptr || (flags & IPN_TCPUDP) == 0 || (flags & NAT_SEARCH) == 0 ||
	    nat_stats.ns_wilds == 0)
		return nullptr;
	const uint32_t hv = nat_bucket(xs(src) + side(xs(mapdst)));
	for (struct nat_session *nat = nat_table[1][hv]; nat != nullptr; nat = nat->nat_hnext[1]) {
		struct ifnet *nifp = nat->nat_dir == 2 ? nat->nat_ifps[0] : nat->nat_ifps[1];
		if ((ifp != nullptr && ifp != nifp) || nat->nat_p != pi->pk_proto ||
		    nat->nat_oip[0] != src || nat->nat_outip[0] != mapdst ||
		    (nat->nat_flags & (SI_WILDP | IPN_TCPUDP)) == 0 ||
		    !nat_wildmatch(nat, sport, dport, false))
			continue;
		if ((pi->pk_flags & PK_LOOKUPONLY) != 0)
			return nat;
		if ((nat->nat_flags & SI_CLONE) != 0) {
			nat = nat_dupsession(pi, nat);
			if (nat == nullptr)
				return nullptr;
		} else if ((nat->nat_flags & SI_WILDP) != 0) {
			nat_stats.ns_wilds--;
		}
		nat->nat_oport = sport;
		nat->nat_outport = dport;
		nat->nat_flags &= ~SI_WILDP;
		nat_rehash(nat);
		return nat;
	}
	return nullptr;
}

void
fr_setnatqueue(struct nat_session *nat, int rev)
{
	struct nat_rule *np = nat->nat_ptr;
	// A queue set by the rule for this direction takes precedence over the protocol's.
	if (np != nullptr && np->in_tqehead[rev] != nullptr)
		queue_to(nat, np->in_tqehead[rev]);
	else
		queue_to(nat, protoqueue(nat, rev));
}

void
nat_update(struct fr_pktinfo *pi, struct nat_session *nat, struct nat_rule *np)
{
	const int rev = pi->pk_rev != 0;
	const bool own = np != nullptr && np->in_tqehead[rev] != nullptr;
	// TCP is aged by its state when the header is all there; a packet too short or fragmented for
	// that only moves the session to the back of its present queue.
	if (nat->nat_p == IPPROTO_TCP && !own) {
		if (tcp_ageable(pi))
			(void)fr_tcp_age(&nat->nat_tqe, pi, nat_tqb, 0);
		else if (nat->nat_tqe.tqe_ifq != nullptr)
			fr_queueback(&nat->nat_tqe);
		return;
	}
	queue_to(nat, own ? np->in_tqehead[rev] : protoqueue(nat, rev));
}

void
nat_log(void)
{
}

void
nat_destroy(struct nat_session *nat, int why)
{
	if (why != 0 && nat_logging != 0)
		nat_log();
	// Null once unlinked, so when a held session comes here again for its last reference, the
	// links and the wildcard count are not touched twice.
	if (nat->nat_pnext != nullptr) {
		bucket_unlink(nat, 0);
		bucket_unlink(nat, 1);
		*nat->nat_pnext = nat->nat_next;
		if (nat->nat_next != nullptr)
			nat->nat_next->nat_pnext = nat->nat_pnext;
		nat->nat_next = nullptr;
		nat->nat_pnext = nullptr;
		if ((nat->nat_flags & SI_WILDP) != 0)
			nat_stats.ns_wilds--;
	}
	if (nat->nat_me != nullptr) {
		*nat->nat_me = nullptr;
		nat->nat_me = nullptr;
	}
	fr_deletequeueentry(&nat->nat_tqe);
	// Other holders keep the memory: the session can no longer be found or expire, but it still
	// counts in ns_inuse until the last one lets go.
	if (--nat->nat_ref > 0)
		return;
	if (nat->nat_fr != nullptr) {
		(void)fr_derefrule(&nat->nat_fr);
		nat->nat_fr = nullptr;
	}
	if (nat->nat_hm != nullptr) {
		nat_hostmaprelease(nat->nat_hm);
		nat->nat_hm = nullptr;
	}
	struct nat_rule *np = nat->nat_ptr;
	if (np != nullptr) {
		// 0xffffffff is left alone, as adding one would wrap it to 0.
		if (np->in_space != 0xffffffffu)
			np->in_space++;
		np->in_use--;
		// A rule deleted while sessions used it was kept for them; the last one frees it.
		if ((np->in_flags & IPN_DELETE) != 0 && np->in_use == 0)
			nat_rulefree(np);
	}
	if (nat->nat_aps != nullptr)
		aps_free(nat->nat_aps);
	/* A state entry a proxy made for this session points back at its field. */
	if (nat->nat_state != nullptr) {
		// Cleared only if the state entry still points at this very field, which is about to be
		// freed.
		if (nat->nat_state->is_me == &nat->nat_state)
			nat->nat_state->is_me = nullptr;
		nat->nat_state = nullptr;
	}
	nat_stats.ns_inuse--;
	fr_forgetnat(nat);
	free(nat, M_TEMP);
}

void
fr_natderef(void **natp)
{
	auto *nat = static_cast<struct nat_session *>(*natp);
	*natp = nullptr;
	if (nat == nullptr)
		return;
	// A session that nat_destroy has already unlinked may survive on this reference alone;
	// dropping it calls nat_destroy again, which then frees it.
	if (nat->nat_ref > 1)
		nat->nat_ref--;
	else
		nat_destroy(nat, FRS_DEL_EXPIRE);
}

void **
fr_natfraglink(void *nat)
{
	return nat != nullptr ? &static_cast<struct nat_session *>(nat)->nat_frag : nullptr;
}

int
nat_flushsessions(void)
{
	if (fr_nat_init == 0 || nat_table[0] == nullptr)
		return 0;
	int n = 0;
	struct nat_session *nat;
	// Each call takes the head off the list even if others hold the session, so the loop ends.
	while ((nat = nat_instances) != nullptr) {
		nat_destroy(nat, FRS_DEL_FLUSH);
		n++;
	}
	memset(nat_table[0], 0, nat_tabsz * sizeof(*nat_table[0]));
	memset(nat_table[1], 0, nat_tabsz * sizeof(*nat_table[1]));
	memset(nat_bucketlen[0], 0, nat_tabsz * sizeof(uint32_t));
	memset(nat_bucketlen[1], 0, nat_tabsz * sizeof(uint32_t));
	return n;
}

void
fr_natexpire(void)
{
	if (fr_nat_init == 0)
		return;
	SplGuard g(splsoftnet());
	// The protocol queues form a chain starting at nat_tqb[0].
	for (struct fr_timeoutqueue *q = &nat_tqb[0]; q != nullptr; q = q->ifq_next)
		expire_queue(q);
	for (struct fr_timeoutqueue *q = nat_utqe; q != nullptr; q = q->ifq_next) {
		/* Held while walked: its last session's deletion must not free it under us. */
		q->ifq_ref++;
		expire_queue(q);
		(void)fr_deletetimeoutqueue(q);
	}
	// Freeing waits for a second pass, and the next pointer is read first because q may be gone
	// afterwards.
	struct fr_timeoutqueue *next;
	for (struct fr_timeoutqueue *q = nat_utqe; q != nullptr; q = next) {
		next = q->ifq_next;
		if ((q->ifq_flags & QZTQ_DELETE) != 0 && q->ifq_ref == 0)
			fr_freetimeoutqueue(q);
	}
}

void
fr_natsync(struct ifnet *ifp)
{
	if (fr_running <= 0 || fr_nat_init == 0)
		return;
	SplGuard g(splsoftnet());
	for (struct nat_session *nat = nat_instances; nat != nullptr; nat = nat->nat_next) {
		struct nat_rule *np = nat->nat_ptr;
		// Only sessions mapped to the interface's own address (a zero address with a full mask)
		// follow an address change; TCP sessions and all others stay as they are.
		if ((nat->nat_flags & IPN_TCP) != 0 || np == nullptr || np->in_out[0] != 0 ||
		    np->in_outmsk[0] != 0xffffffffu)
			continue;
		// A null ifp means every interface.
		if (ifp != nullptr && nat->nat_ifps[0] != ifp && nat->nat_ifps[1] != ifp)
			continue;
		char name[IFNAMSIZ];
		strlcpy(name, nat->nat_ifnames[0], sizeof(name));
		nat->nat_ifps[0] = ifunit(name);
		if (nat->nat_ifnames[1][0] != '\0') {
			strlcpy(name, nat->nat_ifnames[1], sizeof(name));
			nat->nat_ifps[1] = ifunit(name);
		} else {
			nat->nat_ifps[1] = nat->nat_ifps[0];
		}
		if (nat->nat_ifps[0] == nullptr)
			continue;
		uint32_t a;
		if (fr_ifpaddr(4, 0, nat->nat_ifps[0], &a, nullptr) == -1 || a == nat->nat_outip[0])
			continue;
		// The delta from the old to the new address is added to the existing one, so it must be
		// taken before nat_outip changes. Two folds bring the sum back to 16 bits.
		const uint32_t d = fr_sumdelta(ntohl(nat->nat_outip[0]), ntohl(a));
		nat->nat_sumd[0] = nat->nat_sumd[1] = fold(fold(d + nat->nat_sumd[0]));
		nat->nat_outip[0] = a;
		/* The outside address is part of the inbound key: replies must find it there. */
		bucket_unlink(nat, 0);
		bucket_unlink(nat, 1);
		uint32_t h0, h1;
		nat_hashes(nat, &h0, &h1);
		nat->nat_hv[0] = nat_bucket(h0);
		nat->nat_hv[1] = nat_bucket(h1);
		bucket_push(nat, 0);
		bucket_push(nat, 1);
	}
	// Rules hold interface pointers of their own, which are looked up again by name.
	for (struct nat_rule *np = nat_list; np != nullptr; np = np->in_next) {
		for (int i = 0; i < 2; i++)
			if (ifp == nullptr || np->in_ifps[i] == ifp)
				np->in_ifps[i] = fr_resolvenic(np->in_ifnames[i]);
	}
}

KERNEL_END
