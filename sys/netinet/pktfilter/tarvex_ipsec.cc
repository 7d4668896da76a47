// The IKE proxy: each IKE NAT session opens an ESP NAT session and state entry between the
// inside host and its peer under a private map rule, kept alive by the IKE traffic; the
// cookies tell which session an inbound IKE packet belongs to. IKE is never changed.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netinet/pktfilter/tarvex_ipsec.h"

KERNEL_BEGIN

int ipsec_proxy_ttl = 60;
int ipsec_proxy_init;
struct fr_rule ipsec_proxy_rule;
struct fr_timeoutqueue *ipsec_nat_queue, *ipsec_state_queue;

namespace {

constexpr int kOutbound = 1, kRedirect = 0;
constexpr uint8_t kEsp = 50;
constexpr int kCookies = 16;

void
release_queue(struct fr_timeoutqueue *&q)
{
	if (q != nullptr && fr_deletetimeoutqueue(q) == 0)
		fr_freetimeoutqueue(q);
	q = nullptr;
}

/* The two cookies at the start of the UDP payload; false when the datagram has fewer bytes. */
bool
cookies(const struct fr_pktinfo *pi, uint8_t out[kCookies])
{
	const auto *ip = reinterpret_cast<const struct ip *>(pi->pk_ip);
	const int off = pi->pk_ipoff + (ip->ip_hl << 2) + (int)sizeof(struct udphdr);
	if ((int)ip->ip_len - (ip->ip_hl << 2) - (int)sizeof(struct udphdr) < kCookies ||
	    pi->pk_m->m_pkthdr.len < off + kCookies)
		return false;
	m_copydata(pi->pk_m, off, kCookies, reinterpret_cast<char *>(out));
	return true;
}

/* The ESP view of the packet: the copy, and the header's protocol set to ESP while it is used. */
struct esp_copy {
	struct fr_pktinfo fi;
	uint8_t saved_p;
	bool made;
};

void
esp_prepare(struct fr_pktinfo *pi, struct esp_copy *c)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	c->fi = *pi;
	c->fi.pk_proto = kEsp;
	c->fi.pk_rule = &ipsec_proxy_rule;
	c->fi.pk_nat = nullptr;
	c->fi.pk_state = nullptr;
	c->fi.pk_data[0] = c->fi.pk_data[1] = 0;
	c->fi.pk_flags = (c->fi.pk_flags & ~(PK_TCPUDP | PK_FRAG | PK_STATE)) | PK_LOOKUPONLY;
	c->saved_p = ip->ip_p;
	ip->ip_p = kEsp;
	c->made = true;
}

void
esp_restore(struct fr_pktinfo *pi, struct esp_copy *c)
{
	if (c->made)
		reinterpret_cast<struct ip *>(pi->pk_ip)->ip_p = c->saved_p;
}

void
esp_session(struct esp_copy *c, struct ipsec_session_data *ipsec, int dir)
{
	struct nat_session *en = nat_new(&c->fi, ipsec->ipsc_rule, &ipsec->ipsc_nat,
	    NAT_NOTRULEPORT | SI_WILDP, dir);
	/* Only a session made here points back at the field that records it. */
	if (en == nullptr || en->nat_me != &ipsec->ipsc_nat)
		return;
	ipsec->ipsc_nat = en;
	(void)nat_proto(&c->fi, en, 0);
	nat_update(&c->fi, en, ipsec->ipsc_rule);
}

void
esp_state(struct esp_copy *c, struct ipsec_session_data *ipsec)
{
	(void)fr_addstate(&c->fi, reinterpret_cast<void **>(&ipsec->ipsc_state), SI_WILDP);
	fr_statederef(&c->fi, &c->fi.pk_state);
}

}  // namespace

int
ippr_ipsec_init(void)
{
	memset(&ipsec_proxy_rule, 0, sizeof(ipsec_proxy_rule));
	ipsec_proxy_rule.rl_refcnt = 1;
	ipsec_proxy_rule.rl_flags = FR_OUTQUE | FR_PASS | FR_QUICK | FR_KEEPSTATE;
	ipsec_proxy_init = 1;
	ipsec_nat_queue = fr_addtimeoutqueue(&nat_utqe, (uint32_t)ipsec_proxy_ttl);
	if (ipsec_nat_queue == nullptr)
		return -1;
	ipsec_state_queue = fr_addtimeoutqueue(&ips_utqe, (uint32_t)ipsec_proxy_ttl);
	if (ipsec_state_queue == nullptr) {
		release_queue(ipsec_nat_queue);
		return -1;
	}
	/* The tables' unloading leaves these to the proxy. */
	ipsec_nat_queue->ifq_flags |= QZTQ_FIXED;
	ipsec_state_queue->ifq_flags |= QZTQ_FIXED;
	ipsec_proxy_rule.rl_age[0] = (uint32_t)ipsec_proxy_ttl;
	ipsec_proxy_rule.rl_age[1] = (uint32_t)ipsec_proxy_ttl;
	return 0;
}

void
ippr_ipsec_fini(void)
{
	release_queue(ipsec_nat_queue);
	release_queue(ipsec_state_queue);
	ipsec_proxy_init = 0;
}

int
ippr_ipsec_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	uint8_t ck[kCookies];
	/* The cookies must lie in the first buffer, as the packet arrived. */
	const int first = pi->pk_ipoff + (ip->ip_hl << 2) + (int)sizeof(struct udphdr) + kCookies;
	if (pi->pk_m->m_len < first || !cookies(pi, ck))
		return -1;
	struct fr_pktinfo fi = *pi;
	fi.pk_proto = kEsp;
	if (nat_outlookup(&fi, 0, kEsp, nat->nat_inip[0], ip->ip_dst.s_addr) != nullptr)
		return -1;
	/* Another inside host's ESP with this peer through the same outside address. */
	if (nat_inlookup(&fi, 0, kEsp, ip->ip_dst.s_addr, nat->nat_outip[0]) != nullptr)
		return -1;
	if (ipsec_nat_queue == nullptr)
		return -1;
	auto *ipsec = static_cast<struct ipsec_session_data *>(
	    malloc(sizeof(struct ipsec_session_data), M_TEMP, M_NOSLEEP));
	if (ipsec == nullptr)
		return -1;
	memset(ipsec, 0, sizeof(*ipsec));
	struct nat_rule *np = appr_private_rule();
	if (np == nullptr) {
		free(ipsec, M_TEMP);
		return -1;
	}
	/* Given in seconds, twice the proxy queue's lifetime in ticks. */
	for (auto &q : np->in_tqehead)
		q = fr_addtimeoutqueue(&nat_utqe, 2 * ipsec_nat_queue->ifq_ttl);
	memcpy(ipsec->ipsc_icookie, ck, 8);
	memcpy(ipsec->ipsc_rcookie, ck + 8, 8);
	static const uint8_t zero[8] = {};
	ipsec->ipsc_rckset = memcmp(ck + 8, zero, 8) != 0;
	ipsec->ipsc_rule = np;
	np->in_ifps[0] = pi->pk_ifp;
	if (nat->nat_ptr != nullptr)
		memcpy(np->in_ifnames[0], nat->nat_ptr->in_ifnames[0], sizeof(np->in_ifnames[0]));
	np->in_p = kEsp;
	np->in_redir = NAT_MAP;
	np->in_hits = 1;
	np->in_ippip = 1;
	np->in_v = 4;
	np->in_in[0] = nat->nat_inip[0];
	np->in_inmsk[0] = 0xffffffffu;
	np->in_out[0] = ip->ip_src.s_addr;
	np->in_outmsk[0] = 0xffffffffu;
	np->in_nextip = ntohl(nat->nat_outip[0]);
	np->in_src[0] = ip->ip_src.s_addr;
	np->in_srcmsk[0] = 0xffffffffu;
	aps->aps_data = ipsec;
	aps->aps_psiz = sizeof(*ipsec);

	struct esp_copy c;
	esp_prepare(pi, &c);
	esp_session(&c, ipsec, kOutbound);
	if (ipsec->ipsc_nat != nullptr)
		esp_state(&c, ipsec);
	esp_restore(pi, &c);
	return 0;
}

int
ippr_ipsec_inout(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	if ((pi->pk_out != 0 && nat->nat_dir == kRedirect) || (pi->pk_out == 0 && nat->nat_dir == kOutbound))
		return 0;
	auto *ipsec = static_cast<struct ipsec_session_data *>(aps->aps_data);
	if (ipsec == nullptr)
		return 0;
	struct esp_copy c;
	c.made = false;
	if (ipsec->ipsc_nat == nullptr || ipsec->ipsc_state == nullptr)
		esp_prepare(pi, &c);
	if (ipsec->ipsc_nat != nullptr)
		fr_queueback(&ipsec->ipsc_nat->nat_tqe);
	else
		esp_session(&c, ipsec, nat->nat_dir);
	if (ipsec->ipsc_state != nullptr) {
		fr_queueback(&ipsec->ipsc_state->is_sti);
		ipsec->ipsc_state->is_sti.tqe_die = nat->nat_tqe.tqe_die;
	} else if (ipsec->ipsc_nat != nullptr) {
		esp_state(&c, ipsec);
	}
	esp_restore(pi, &c);
	return 0;
}

int
ippr_ipsec_match(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *)
{
	if ((pi->pk_flags & PK_FRAG) != 0 || pi->pk_dlen < (int)sizeof(struct udphdr) + kCookies)
		return -1;
	auto *ipsec = aps != nullptr ? static_cast<struct ipsec_session_data *>(aps->aps_data) : nullptr;
	uint8_t ck[kCookies];
	if (ipsec == nullptr || !cookies(pi, ck))
		return -1;
	if (memcmp(ck, ipsec->ipsc_icookie, 8) != 0)
		return -1;
	if (ipsec->ipsc_rckset != 0)
		return memcmp(ck + 8, ipsec->ipsc_rcookie, 8) == 0 ? 0 : -1;
	static const uint8_t zero[8] = {};
	if (memcmp(ck + 8, zero, 8) != 0) {
		memcpy(ipsec->ipsc_rcookie, ck + 8, 8);
		ipsec->ipsc_rckset = 1;
	}
	return 0;
}

void
ippr_ipsec_del(struct ap_session *aps)
{
	auto *ipsec = static_cast<struct ipsec_session_data *>(aps->aps_data);
	if (ipsec == nullptr)
		return;
	if (ipsec->ipsc_state != nullptr) {
		struct ipstate *is = ipsec->ipsc_state;
		is->is_me = nullptr;
		is->is_sti.tqe_die = fr_ticks + 1;
		fr_queuefront(&is->is_sti);
	}
	/* The ESP session runs out on its own queue, no longer recorded here. */
	if (ipsec->ipsc_nat != nullptr && ipsec->ipsc_nat->nat_me == &ipsec->ipsc_nat)
		ipsec->ipsc_nat->nat_me = nullptr;
	ipsec->ipsc_state = nullptr;
	ipsec->ipsc_nat = nullptr;
	appr_private_rule_release(ipsec->ipsc_rule);
	ipsec->ipsc_rule = nullptr;
}

KERNEL_END
