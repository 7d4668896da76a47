// The application-proxy framework: proxy lookup and reference counts, proxy sessions, the
// per-packet call with sequence and checksum repair, and proxy control.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/pktfilter/tarvex_ftp.h"
#include "netinet/pktfilter/tarvex_h323.h"
#include "netinet/pktfilter/tarvex_ipsec.h"
#include "netinet/pktfilter/tarvex_irc.h"
#include "netinet/pktfilter/tarvex_pptp.h"
#include "netinet/pktfilter/tarvex_raudio.h"
#include "netinet/pktfilter/tarvex_rcmd.h"
#include "netinet/pktfilter/tarvex_rpcb.h"

KERNEL_BEGIN

int qzt_proxy_debug;
struct ap_session *ap_sess_list;
struct ap_proxy *ap_proxylist;
/*
 * The compiled-in proxies in their order; each comes with its proxy's source. A rule
 * naming one not in yet finds no proxy and is refused.
 */
struct ap_proxy ap_proxies[] = {
	{nullptr, "ftp", IPPROTO_TCP, 0, 0, ippr_ftp_init, ippr_ftp_fini, ippr_ftp_new, nullptr,
	    ippr_ftp_in, ippr_ftp_out, nullptr, nullptr},
	{nullptr, "irc", IPPROTO_TCP, 0, 0, ippr_irc_init, ippr_irc_fini, ippr_irc_new, nullptr,
	    nullptr, ippr_irc_out, nullptr, nullptr},
	{nullptr, "rcmd", IPPROTO_TCP, 0, 0, ippr_rcmd_init, ippr_rcmd_fini, ippr_rcmd_new, nullptr,
	    ippr_rcmd_in, ippr_rcmd_out, nullptr, nullptr},
	{nullptr, "raudio", IPPROTO_TCP, 0, 0, ippr_raudio_init, ippr_raudio_fini, ippr_raudio_new,
	    nullptr, ippr_raudio_in, ippr_raudio_out, nullptr, nullptr},
	{nullptr, "netbios", IPPROTO_UDP, 0, 0, ippr_netbios_init, ippr_netbios_fini, nullptr, nullptr,
	    nullptr, ippr_netbios_out, nullptr, nullptr},
	{nullptr, "ipsec", IPPROTO_UDP, 0, 0, ippr_ipsec_init, ippr_ipsec_fini, ippr_ipsec_new,
	    ippr_ipsec_del, ippr_ipsec_inout, ippr_ipsec_inout, ippr_ipsec_match, nullptr},
	{nullptr, "pptp", IPPROTO_TCP, 0, 0, ippr_pptp_init, ippr_pptp_fini, ippr_pptp_new, ippr_pptp_del,
	    ippr_pptp_inout, ippr_pptp_inout, nullptr, nullptr},
	{nullptr, "h323", IPPROTO_TCP, 0, 0, ippr_h323_init, ippr_h323_fini, ippr_h323_new, ippr_h323_del,
	    ippr_h323_in, nullptr, nullptr, nullptr},
	{nullptr, "h245", IPPROTO_TCP, 0, 0, nullptr, nullptr, ippr_h245_new, nullptr, nullptr,
	    ippr_h245_out, nullptr, nullptr},
	{nullptr, "rpcbu", IPPROTO_UDP, 0, 0, ippr_rpcb_init, ippr_rpcb_fini, ippr_rpcb_new, ippr_rpcb_del,
	    ippr_rpcb_in, ippr_rpcb_out, nullptr, nullptr},
	{},
};

namespace {

/* Sequence space: the connection may cross 2^32 anywhere. */
inline bool seq_lt(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }

/*
 * A slot no change has been recorded in lies before every position: in sequence space its
 * zero is not "early" (half of all initial numbers lie before it).
 */
inline bool unset(uint32_t min, int16_t off) { return min == 0 && off == 0; }
/* Slot x lies before slot y, both as (position, offset). */
inline bool
slot_before(uint32_t xmin, int16_t xoff, uint32_t ymin, int16_t yoff)
{
	if (unset(ymin, yoff))
		return false;
	return unset(xmin, xoff) || seq_lt(xmin, ymin);
}

bool
same_proxy(const struct ap_proxy *a, const struct ap_proxy *b)
{
	return a->apr_p == b->apr_p && strncmp(a->apr_label, b->apr_label, sizeof(a->apr_label)) == 0;
}

uint32_t
rd32(const char *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return ntohl(v);
}

void
wr32(char *p, uint32_t v)
{
	v = htonl(v);
	memcpy(p, &v, 4);
}

void
end_session(struct ap_session *aps)
{
	for (struct ap_session **pp = &ap_sess_list; *pp != nullptr; pp = &(*pp)->aps_next) {
		if (*pp == aps) {
			*pp = aps->aps_next;
			break;
		}
	}
	if (aps->aps_apr != nullptr && aps->aps_apr->apr_del != nullptr)
		aps->aps_apr->apr_del(aps);
	if (aps->aps_data != nullptr && aps->aps_psiz != 0)
		free(aps->aps_data, M_TEMP);
	free(aps, M_TEMP);
}

} // namespace

int
appr_init(void)
{
	for (struct ap_proxy *apr = ap_proxies; apr->apr_p != 0; apr++) {
		if (apr->apr_init == nullptr)
			continue;
		const int err = apr->apr_init();
		if (err != 0)
			return err;
	}
	return 0;
}

void
appr_unload(void)
{
	for (struct ap_proxy *apr = ap_proxies; apr->apr_p != 0; apr++)
		if (apr->apr_fini != nullptr)
			apr->apr_fini();
	for (struct ap_proxy *apr = ap_proxylist; apr != nullptr; apr = apr->apr_next)
		if (apr->apr_fini != nullptr)
			apr->apr_fini();
}

int
appr_add(struct ap_proxy *apr)
{
	for (struct ap_proxy *a = ap_proxies; a->apr_p != 0; a++) {
		if (same_proxy(a, apr)) {
			if (qzt_proxy_debug > 1)
				printf("appr_add: %.16s/%d already present (B)\n", apr->apr_label, apr->apr_p);
			return -1;
		}
	}
	for (struct ap_proxy *a = ap_proxylist; a != nullptr; a = a->apr_next) {
		if (same_proxy(a, apr)) {
			if (qzt_proxy_debug > 1)
				printf("appr_add: %.16s/%d already present (D)\n", apr->apr_label, apr->apr_p);
			return -1;
		}
	}
	apr->apr_next = ap_proxylist;
	ap_proxylist = apr;
	return apr->apr_init != nullptr ? apr->apr_init() : 0;
}

int
appr_del(struct ap_proxy *apr)
{
	for (struct ap_proxy **pp = &ap_proxylist; *pp != nullptr; pp = &(*pp)->apr_next) {
		if (*pp != apr)
			continue;
		apr->apr_flags |= AP_DELETED;
		*pp = apr->apr_next;
		apr->apr_next = nullptr;
		if (apr->apr_ref == 0)
			return 0;
		if (qzt_proxy_debug > 2)
			printf("appr_del: orphaning %.16s/%d\n", apr->apr_label, apr->apr_p);
		return 1;
	}
	if (qzt_proxy_debug > 1)
		printf("appr_del: proxy %lx not found\n", (unsigned long)(uintptr_t)apr);
	return -1;
}

struct ap_proxy *
appr_lookup(uint32_t proto, const char *label)
{
	if (qzt_proxy_debug > 8)
		printf("appr_lookup(%d,%.16s)\n", (int)proto, label);
	for (struct ap_proxy *apr = ap_proxies; apr->apr_p != 0; apr++) {
		if (apr->apr_p == proto && strncmp(apr->apr_label, label, sizeof(apr->apr_label)) == 0) {
			apr->apr_ref++;
			return apr;
		}
	}
	for (struct ap_proxy *apr = ap_proxylist; apr != nullptr; apr = apr->apr_next) {
		if (apr->apr_p == proto && strncmp(apr->apr_label, label, sizeof(apr->apr_label)) == 0) {
			apr->apr_ref++;
			return apr;
		}
	}
	if (qzt_proxy_debug > 2)
		printf("appr_lookup: failed for %d/%.16s\n", (int)proto, label);
	return nullptr;
}

void
appr_free(struct ap_proxy *apr)
{
	if (apr != nullptr)
		apr->apr_ref--;
}

int
appr_ok(struct fr_pktinfo *pi, void *tcp, struct nat_rule *np)
{
	struct ap_proxy *apr = np->in_apr;
	if (apr == nullptr || (apr->apr_flags & AP_DELETED) != 0 || apr->apr_p != pi->pk_proto)
		return 0;
	if (tcp != nullptr)
		return 1;
	return np->in_tuc.tc_dport.pc_p1 == 0 ? 1 : 0;
}

int
appr_new(struct fr_pktinfo *pi, struct nat_session *nat)
{
	struct nat_rule *np = nat->nat_ptr;
	if (np == nullptr || nat->nat_aps != nullptr) {
		if (qzt_proxy_debug > 0)
			printf("appr_new: nat_ptr %lx nat_aps %lx\n", (unsigned long)(uintptr_t)np,
			    (unsigned long)(uintptr_t)nat->nat_aps);
		return -1;
	}
	struct ap_proxy *apr = np->in_apr;
	if (apr == nullptr || (apr->apr_flags & AP_DELETED) != 0 || apr->apr_p != pi->pk_proto) {
		if (qzt_proxy_debug > 2)
			printf("appr_new: apr_flags 0x%x p %d/%d\n", apr != nullptr ? apr->apr_flags : 0,
			    pi->pk_proto, apr != nullptr ? apr->apr_p : 0);
		return -1;
	}
	auto *aps = static_cast<struct ap_session *>(malloc(sizeof(struct ap_session), M_TEMP, M_NOSLEEP));
	if (aps == nullptr) {
		if (qzt_proxy_debug > 0)
			printf("appr_new: malloc failed (%lu)\n", (unsigned long)sizeof(*aps));
		return -1;
	}
	memset(aps, 0, sizeof(*aps));
	aps->aps_apr = apr;
	aps->aps_p = pi->pk_proto;
	if (apr->apr_new != nullptr && apr->apr_new(pi, aps, nat) == -1) {
		if (aps->aps_data != nullptr && aps->aps_psiz != 0)
			free(aps->aps_data, M_TEMP);
		free(aps, M_TEMP);
		if (qzt_proxy_debug > 2)
			printf("appr_new: new(%lx) failed\n", (unsigned long)(uintptr_t)apr->apr_new);
		return -1;
	}
	aps->aps_nat = nat;
	aps->aps_next = ap_sess_list;
	ap_sess_list = aps;
	nat->nat_aps = aps;
	return 0;
}

int
appr_match(struct fr_pktinfo *pi, struct nat_session *nat)
{
	if (qzt_proxy_debug > 8)
		printf("appr_match(%lx,%lx) aps %lx ptr %lx\n", (unsigned long)(uintptr_t)pi,
		    (unsigned long)(uintptr_t)nat, (unsigned long)(uintptr_t)nat->nat_aps,
		    (unsigned long)(uintptr_t)nat->nat_ptr);
	if ((pi->pk_flags & (PK_BAD | PK_SHORT)) != 0) {
		if (qzt_proxy_debug > 0)
			printf("appr_match: flx 0x%x (BAD|SHORT)\n", pi->pk_flags);
		return -1;
	}
	struct ap_proxy *apr = nat->nat_ptr != nullptr ? nat->nat_ptr->in_apr : nullptr;
	if (apr == nullptr || (apr->apr_flags & AP_DELETED) != 0) {
		if (qzt_proxy_debug > 0)
			printf("appr_match:apr %lx apr_flags 0x%x\n", (unsigned long)(uintptr_t)apr,
			    apr != nullptr ? apr->apr_flags : 0);
		return -1;
	}
	if (apr->apr_match == nullptr)
		return 0;
	const int r = apr->apr_match(pi, nat->nat_aps, nat);
	if (r == 0)
		return 0;
	if (qzt_proxy_debug > 4)
		printf("appr_match: result %d\n", r);
	return -1;
}

int
appr_check(struct fr_pktinfo *pi, struct nat_session *nat)
{
	if ((pi->pk_flags & PK_BAD) != 0) {
		if (qzt_proxy_debug > 0)
			printf("appr_check: flx 0x%x (BAD)\n", pi->pk_flags);
		return -1;
	}
	if (pi->pk_out == 0 && fr_checkl4sum(pi) == -1) {
		if (qzt_proxy_debug > 0)
			printf("appr_check: l4 checksum failure %d\n", pi->pk_proto);
		if (pi->pk_proto == IPPROTO_TCP)
			frstats[0].fs[FRS_BADTCPSUM]++;
		return -1;
	}
	struct ap_session *aps = nat->nat_aps;
	if (aps == nullptr || aps->aps_p != pi->pk_proto)
		return 0;
	if (pi->pk_dlen > 0 && (pi->pk_flags & PK_COALESCED) == 0 && fr_coalesce(pi) == -1) {
		if (qzt_proxy_debug > 0)
			printf("appr_check: fr_coalesce failed %x\n", pi->pk_flags);
		return -1;
	}
	struct ap_proxy *apr = aps->aps_apr;
	int err = 0;
	if (pi->pk_out != 0) {
		if (apr->apr_outpkt != nullptr)
			err = apr->apr_outpkt(pi, aps, nat);
	} else if (apr->apr_inpkt != nullptr) {
		err = apr->apr_inpkt(pi, aps, nat);
	}
	const int rv = err >> 16;
	if ((qzt_proxy_debug > 0 && rv != 0) || qzt_proxy_debug > 8)
		printf("appr_check: out %d err %x rv %d\n", (int)pi->pk_out, (unsigned)err, rv);
	if (rv == 1)
		return -1;
	if (rv == 2) {
		/*
		 * The proxy leaves the connection: its session ends now, once. The session held
		 * no reference of the proxy of its own (the rule's is dropped with the rule).
		 */
		nat->nat_aps = nullptr;
		end_session(aps);
		return -1;
	}
	if (rv != 0) {
		/* No length change to trust: the packet goes on as the proxy left it. */
		return 1;
	}
	struct ip *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	if (pi->pk_proto == IPPROTO_TCP) {
		auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
		(void)appr_fixseqack(pi, ip, aps, (int16_t)(err & 0xffff));
		tcp->th_sum = fr_cksum(pi->pk_m, ip, IPPROTO_TCP, tcp);
	} else if (pi->pk_proto == IPPROTO_UDP) {
		auto *udp = reinterpret_cast<struct udphdr *>(pi->pk_dp);
		if (udp->uh_sum != 0) {
			udp->uh_sum = fr_cksum(pi->pk_m, ip, IPPROTO_UDP, udp);
			/* A sum that comes out 0 is sent as all ones: 0 means none. */
			if (udp->uh_sum == 0)
				udp->uh_sum = 0xffff;
		}
	}
	aps->aps_bytes += (uint64_t)pi->pk_plen;
	aps->aps_pkts++;
	return 1;
}

int
appr_fixseqack(struct fr_pktinfo *pi, struct ip *ip, struct ap_session *aps, int inc)
{
	char *tcp = pi->pk_dp;
	const int dlen = (int)ip->ip_len - (int)(((ip->ip_hl) + ((uint8_t)tcp[12] >> 4)) * 4);
	bool changed = false;
	if (pi->pk_out != 0) {
		uint32_t seq = rd32(tcp + 4);
		int s = aps->aps_sel[1];
		if (slot_before(aps->aps_seqmin[s], aps->aps_seqoff[s], aps->aps_seqmin[1 - s],
		    aps->aps_seqoff[1 - s]) && seq_lt(aps->aps_seqmin[1 - s], seq)) {
			if (qzt_proxy_debug > 7)
				printf("proxy out switch set seq %d -> %d %x > %x\n", s, 1 - s, seq,
				    aps->aps_seqmin[1 - s]);
			s = 1 - s;
			aps->aps_sel[1] = (int16_t)s;
		}
		if (aps->aps_seqoff[s] != 0 && seq_lt(aps->aps_seqmin[s] - (uint32_t)aps->aps_seqoff[s], seq)) {
			seq += (uint32_t)aps->aps_seqoff[s];
			wr32(tcp + 4, seq);
			changed = true;
		} else if (aps->aps_seqoff[1 - s] != 0 &&
		    seq_lt(aps->aps_seqmin[1 - s] - (uint32_t)aps->aps_seqoff[1 - s], seq)) {
			/* Sent again from before the latest change: the change before it applies. */
			seq += (uint32_t)aps->aps_seqoff[1 - s];
			wr32(tcp + 4, seq);
			changed = true;
		}
		/* A retransmission of a rewritten segment is rewritten again, not counted again. */
		if (inc != 0 && (unset(aps->aps_seqmin[1 - s], aps->aps_seqoff[1 - s]) ||
		    seq_lt(aps->aps_seqmin[1 - s], seq)) &&
		    (unset(aps->aps_seqmin[s], aps->aps_seqoff[s]) || seq_lt(aps->aps_seqmin[s], seq))) {
			/* The change before this one stays for segments sent again from before it. */
			aps->aps_seqmin[1 - s] = aps->aps_seqmin[s];
			aps->aps_seqoff[1 - s] = aps->aps_seqoff[s];
			aps->aps_seqmin[s] = seq + (uint32_t)dlen - 1;
			aps->aps_seqoff[s] = (int16_t)(aps->aps_seqoff[s] + inc);
			if (qzt_proxy_debug > 7)
				printf("proxy seq set %d at %x to %d + %d\n", s, aps->aps_seqmin[s],
				    aps->aps_seqoff[s], inc);
		}
		const uint32_t ack = rd32(tcp + 8);
		int a = aps->aps_sel[0];
		if (slot_before(aps->aps_ackmin[a], aps->aps_ackoff[a], aps->aps_ackmin[1 - a],
		    aps->aps_ackoff[1 - a]) && seq_lt(aps->aps_ackmin[1 - a], ack)) {
			if (qzt_proxy_debug > 7)
				printf("proxy out switch set ack %d -> %d %x > %x\n", a, 1 - a, ack,
				    aps->aps_ackmin[1 - a]);
			a = 1 - a;
			aps->aps_sel[0] = (int16_t)a;
		}
		if (aps->aps_ackoff[a] != 0 && seq_lt(aps->aps_ackmin[a], ack)) {
			wr32(tcp + 8, ack - (uint32_t)aps->aps_ackoff[a]);
			changed = true;
		} else if (aps->aps_ackoff[1 - a] != 0 && seq_lt(aps->aps_ackmin[1 - a], ack)) {
			wr32(tcp + 8, ack - (uint32_t)aps->aps_ackoff[1 - a]);
			changed = true;
		}
	} else {
		uint32_t seq = rd32(tcp + 4);
		int s = aps->aps_sel[0];
		/*
		 * The other slot's position is where its change ended in the delivered stream;
		 * less its offset, where it ended in the sender's, which is what seq counts.
		 */
		if (slot_before(aps->aps_ackmin[s], aps->aps_ackoff[s], aps->aps_ackmin[1 - s],
		    aps->aps_ackoff[1 - s]) &&
		    seq_lt(aps->aps_ackmin[1 - s] - (uint32_t)aps->aps_ackoff[1 - s], seq)) {
			if (qzt_proxy_debug > 7)
				printf("proxy in switch set ack %d -> %d %x > %x\n", s, 1 - s, seq,
				    aps->aps_ackmin[1 - s]);
			s = 1 - s;
			aps->aps_sel[0] = (int16_t)s;
		}
		if (aps->aps_ackoff[s] != 0 && seq_lt(aps->aps_ackmin[s] - (uint32_t)aps->aps_ackoff[s], seq)) {
			seq += (uint32_t)aps->aps_ackoff[s];
			wr32(tcp + 4, seq);
			changed = true;
		} else if (aps->aps_ackoff[1 - s] != 0 &&
		    seq_lt(aps->aps_ackmin[1 - s] - (uint32_t)aps->aps_ackoff[1 - s], seq)) {
			/* Sent again from before the latest change: the change before it applies. */
			seq += (uint32_t)aps->aps_ackoff[1 - s];
			wr32(tcp + 4, seq);
			changed = true;
		}
		if (inc != 0 && (unset(aps->aps_ackmin[1 - s], aps->aps_ackoff[1 - s]) ||
		    seq_lt(aps->aps_ackmin[1 - s], seq)) &&
		    (unset(aps->aps_ackmin[s], aps->aps_ackoff[s]) || seq_lt(aps->aps_ackmin[s], seq))) {
			aps->aps_ackmin[1 - s] = seq + (uint32_t)dlen - 1;
			aps->aps_ackoff[1 - s] = (int16_t)(aps->aps_ackoff[s] + inc);
			if (qzt_proxy_debug > 7)
				printf("proxy ack set %d at %x to %d + %d\n", 1 - s, aps->aps_ackmin[1 - s],
				    aps->aps_ackoff[1 - s], inc);
		}
		const uint32_t ack = rd32(tcp + 8);
		int a = aps->aps_sel[1];
		if (slot_before(aps->aps_seqmin[a], aps->aps_seqoff[a], aps->aps_seqmin[1 - a],
		    aps->aps_seqoff[1 - a]) && seq_lt(aps->aps_seqmin[1 - a], ack)) {
			if (qzt_proxy_debug > 7)
				printf("proxy in switch set seq %d -> %d %x > %x\n", a, 1 - a, ack,
				    aps->aps_seqmin[1 - a]);
			a = 1 - a;
			aps->aps_sel[1] = (int16_t)a;
		}
		if (aps->aps_seqoff[a] != 0) {
			if (qzt_proxy_debug > 7)
				printf("sel %d seqoff %d seq1 %x seqmin %x\n", a, aps->aps_seqoff[a], ack,
				    aps->aps_seqmin[a]);
			if (seq_lt(aps->aps_seqmin[a], ack)) {
				wr32(tcp + 8, ack - (uint32_t)aps->aps_seqoff[a]);
				changed = true;
			} else if (aps->aps_seqoff[1 - a] != 0 && seq_lt(aps->aps_seqmin[1 - a], ack)) {
				wr32(tcp + 8, ack - (uint32_t)aps->aps_seqoff[1 - a]);
				changed = true;
			}
		} else if (aps->aps_seqoff[1 - a] != 0 && seq_lt(aps->aps_seqmin[1 - a], ack)) {
			wr32(tcp + 8, ack - (uint32_t)aps->aps_seqoff[1 - a]);
			changed = true;
		}
	}
	if (qzt_proxy_debug > 8)
		printf("appr_fixseqack: seq %x ack %x\n", rd32(tcp + 4), rd32(tcp + 8));
	return changed ? 2 : 0;
}

bool
appr_canadjust(const struct fr_pktinfo *pi, const struct ap_session *aps, int inc)
{
	/* Either slot may be the one the change lands on. */
	const int16_t *off = pi->pk_out != 0 ? aps->aps_seqoff : aps->aps_ackoff;
	for (int i = 0; i < 2; i++) {
		const int v = off[i] + inc;
		if (v < -32768 || v > 32767) {
			if (qzt_proxy_debug > 1)
				printf("appr_canadjust: offset %d + %d out of range\n", off[i], inc);
			return false;
		}
	}
	return true;
}

struct nat_rule *
appr_private_rule(void)
{
	auto *np = static_cast<struct nat_rule *>(malloc(sizeof(struct nat_rule), M_TEMP, M_NOSLEEP));
	if (np == nullptr)
		return nullptr;
	memset(np, 0, sizeof(*np));
	np->in_use = 1;
	nat_stats.ns_rules++;
	return np;
}

void
appr_private_rule_release(struct nat_rule *np)
{
	if (np == nullptr)
		return;
	if (--np->in_use == 0) {
		nat_rulefree(np);
		return;
	}
	np->in_flags |= IPN_DELETE;
}

void
aps_free(struct ap_session *aps)
{
	if (aps != nullptr)
		end_session(aps);
}

int
appr_ctl(struct proxy_ctl_record *ctl)
{
	struct ap_proxy *apr = appr_lookup(ctl->apc_p, ctl->apc_label);
	if (apr == nullptr) {
		if (qzt_proxy_debug > 1)
			printf("appr_ctl: can't find %.16s/%d\n", ctl->apc_label, ctl->apc_p);
		return ESRCH;
	}
	if (apr->apr_ctl == nullptr) {
		if (qzt_proxy_debug > 1)
			printf("appr_ctl: no ctl function for %.16s/%d\n", ctl->apc_label, ctl->apc_p);
		return ENXIO;
	}
	const int err = apr->apr_ctl(apr, ctl);
	if (err != 0 && qzt_proxy_debug > 1)
		printf("appr_ctl: %.16s/%d ctl error %d\n", ctl->apc_label, ctl->apc_p, err);
	return err;
}

int
appr_ioctl(caddr_t data, u_long cmd, int)
{
	if (cmd != SIOCPROXY)
		return EINVAL;
	char rec[PROXY_CTL_RECLEN];
	memcpy(rec, data, sizeof(rec));
	struct proxy_ctl_record ctl;
	memset(&ctl, 0, sizeof(ctl));
	memcpy(ctl.apc_label, rec, sizeof(ctl.apc_label));
	ctl.apc_p = (uint8_t)rec[16];
	memcpy(&ctl.apc_arg, rec + 20, 4);
	memcpy(&ctl.apc_cmd, rec + 24, 4);
	memcpy(&ctl.apc_dsize, rec + 32, 4);
	void *buf = nullptr;
	/* The size is the caller's word: a large one must not reach the allocator. */
	if (ctl.apc_dsize > PROXY_CTL_MAXDATA)
		return ENOMEM;
	if (ctl.apc_dsize != 0) {
		buf = malloc(ctl.apc_dsize, M_TEMP, M_NOSLEEP);
		if (buf == nullptr)
			return ENOMEM;
		const int err = copyinptr(rec + 28, buf, ctl.apc_dsize);
		if (err != 0) {
			free(buf, M_TEMP);
			return err;
		}
		ctl.apc_data = buf;
	}
	const int err = appr_ctl(&ctl);
	/* The proxy keeps the buffer when it took it (replaced the record's pointer). */
	if (buf != nullptr && ctl.apc_data == buf)
		free(buf, M_TEMP);
	return err;
}

KERNEL_END
