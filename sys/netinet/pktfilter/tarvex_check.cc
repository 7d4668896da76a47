// The filter's verdict on one packet, the decision cache and the identification rewrite.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/time.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex.h"

KERNEL_BEGIN

uint32_t fr_pass = FR_NOMATCH | FR_PASS;
int fr_chksrc;
int fr_minttl = 4;
int fr_update_ipid;
struct fr_pktinfo frcache[2][FR_NCACHE];

void
fr_clearcache(void)
{
	memset(frcache, 0, sizeof(frcache));
}

struct fr_rule *
fr_ruledecide(struct fr_pktinfo *pi, uint32_t *passp)
{
	uint32_t pass = *passp;
	const int out = pi->pk_out != 0;
	struct fr_pktinfo *fc = &frcache[out][pi->pk_ifp != nullptr ? pi->pk_ifp->if_table_index & 7 : 0];
	struct fr_rule *fr;
	if (memcmp(pi, fc, FR_CACHE_KEYLEN) == 0) {
		memcpy(pi, fc, FR_CACHE_LEN);
		frstats[out].fs[FRS_CACHEHIT]++;
		if ((fr = pi->pk_rule) != nullptr) {
			fr->rl_hits++;
			pass = fr->rl_flags;
		}
	} else {
		pi->pk_rule = pi->pk_version == 6 ? tarvex6[out][fr_active] : tarvex[out][fr_active];
		if (pi->pk_rule != nullptr)
			pass = fr_scanlist(pi, fr_pass);
		/*
		 * A hit gives back the rule's own flags: a verdict that is not those flags (the
		 * last rule matched was a skip or log-only rule) must not be cached.
		 */
		if ((pass & FR_KEEPSTATE) == 0 && (pi->pk_flags & PK_NOCACHE) == 0 &&
		    (pi->pk_rule == nullptr || pi->pk_rule->rl_flags == pass))
			memcpy(fc, pi, FR_CACHE_LEN);
		if ((pass & FR_NOMATCH) != 0)
			frstats[out].fs[FRS_NOMATCH]++;
		fr = pi->pk_rule;
	}
	if (fr != nullptr && fr->rl_pps != 0 &&
	    !ppsratecheck(&fr->rl_lastpps, &fr->rl_curpps, fr->rl_pps)) {
		frstats[out].fs[FRS_PPSHIT]++;
		pass &= 0xfff7cff0;
		pass |= FR_BLOCK;
	}
	if ((pass & FR_ACTMASK) == FR_AUTH) {
		const int r = fr_newauth(pi->pk_m, pi);
		if (r > 0) {
			if (pi->pk_mp != nullptr)
				*pi->pk_mp = nullptr;
			pi->pk_m = nullptr;
			pi->pk_error = 0;
		} else {
			pi->pk_error = ENOSPC;
		}
	}
	if (fr != nullptr && fr->rl_func != nullptr &&
	    fr->rl_func != reinterpret_cast<fr_func_t>(-1) && (fr->rl_flags & FR_CALLNOW) == 0)
		(void)fr->rl_func(pi, &pass);
	if ((pass & FR_ACTMASK) == FR_PREAUTH) {
		pi->pk_rule = ipauth;
		if (pi->pk_rule != nullptr)
			pass = fr_scanlist(pi, fr_pass);
	}
	fr_keepdecide(pi, pass);
	*passp = pass;
	return pi->pk_rule;
}

void
fr_keepdecide(struct fr_pktinfo *pi, uint32_t pass)
{
	const int out = pi->pk_out != 0;
	if ((pass & (FR_KEEPFRAG | FR_KEEPSTATE)) == FR_KEEPFRAG) {
		if ((pi->pk_flags & PK_FRAG) != 0) {
			if (fr_newfrag(pi, pass) == -1)
				frstats[out].fs[FRS_BADFRAGS]++;
			else
				frstats[out].fs[FRS_NEWFRAG]++;
		} else {
			frstats[out].fs[FRS_NFRAG]++;
		}
	}
	if ((pass & FR_KEEPSTATE) != 0 && (pi->pk_flags & PK_STATE) == 0) {
		if (fr_addstate(pi, nullptr, 0) != nullptr)
			frstats[out].fs[FRS_ADDSTATE]++;
	}
}

int
fr_updateipid(struct fr_pktinfo *pi)
{
	uint16_t id;
	if ((pi->pk_flags & PK_FRAGBODY) != 0) {
		const int known = fr_ipid_knownfrag(pi);
		if (known == -1)
			return -1;
		id = (uint16_t)known;
	} else {
		id = fr_nextipid();
		if ((pi->pk_flags & PK_FRAG) != 0)
			(void)fr_ipid_newfrag(pi, id);
	}
	struct ip *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const uint16_t nid = htons(id);
	if (ip->ip_id == nid)
		return 0;
	/* One's-complement update of the header sum for the changed word. */
	uint32_t sum = (uint16_t)~ip->ip_sum;
	sum += (uint16_t)~ip->ip_id;
	sum += nid;
	sum = (sum >> 16) + (sum & 0xffff);
	sum += sum >> 16;
	ip->ip_sum = (uint16_t)~sum;
	ip->ip_id = nid;
	pi->pk_ipid = nid;
	return 0;
}

int
fr_check(struct ip *ip, int hlen, struct ifnet *ifp, int out, struct mbuf **mp)
{
	uint32_t pass = fr_pass;
	if (fr_running <= 0)
		return 0;
	struct fr_pktinfo frinfo;
	struct fr_pktinfo *pi = &frinfo;
	memset(pi, 0, sizeof(*pi));
	struct mbuf *m = *mp;
	if ((m->m_flags & MB_LINK_MCAST) != 0)
		pi->pk_flags |= PK_MULTICAST | PK_MBCAST;
	if ((m->m_flags & MB_LINK_BCAST) != 0)
		pi->pk_flags |= PK_BROADCAST | PK_MBCAST;
	m->m_flags &= ~MB_LINK_MARK;

	pi->pk_version = (uint8_t)(reinterpret_cast<const uint8_t *>(ip)[0] >> 4);
	pi->pk_ifp = ifp;
	pi->pk_dp = reinterpret_cast<char *>(ip) + hlen;
	pi->pk_ipoff = (int32_t)(reinterpret_cast<char *>(ip) - m->m_data);
	pi->pk_error = ENETUNREACH;
	pi->pk_m = m;
	pi->pk_ip = reinterpret_cast<char *>(ip);
	pi->pk_mp = mp;
	pi->pk_out = (uint32_t)out;
	pi->pk_hlen = (uint16_t)hlen;
	struct fr_rule *fr = nullptr;
	const int dir = out != 0;

	/* The hooks' callers hand the IP header over contiguous; hold them to it. */
	if (m->m_len - pi->pk_ipoff < hlen) {
		if (fr_pullup(m, pi, hlen) == nullptr)
			goto finished;
		ip = reinterpret_cast<struct ip *>(pi->pk_ip);
		pi->pk_dp = pi->pk_ip + hlen;
	}
	if (pi->pk_version == 6) {
		frstats[dir].fs[FRS_IPV6]++;
		uint16_t plen;
		memcpy(&plen, reinterpret_cast<char *>(ip) + 4, 2);
		pi->pk_plen = ntohs(plen) + 40;
		if (plen == 0) {
			pass = FR_NOMATCH | FR_BLOCK;
			goto finished;
		}
	} else {
		pi->pk_plen = ip->ip_len;
	}
	if (fr_makefrip(hlen, ip, pi) == -1 || *mp == nullptr)
		goto finished;
	if (!out) {
		if (pi->pk_version == 4 && fr_chksrc != 0 && !fr_verifysrc(pi)) {
			pi->pk_flags |= PK_BADSRC;
			frstats[0].fs[FRS_BADSRC]++;
		}
		if (pi->pk_ttl < fr_minttl) {
			pi->pk_flags |= PK_LOWTTL;
			frstats[0].fs[FRS_LOWTTL]++;
		}
	}
	if ((pi->pk_flags & PK_SHORT) != 0)
		frstats[dir].fs[FRS_SHORT]++;

	fr = fr_checkauth(pi, &pass);
	/* A decided packet keeps state or fragments as its decision says. */
	if (fr != nullptr)
		fr_keepdecide(pi, pass);
	if (!out) {
		if (fr_checknatin(pi, &pass) == -1)
			goto finished;
		(void)fr_acctpkt(pi, nullptr);
	}
	if (fr == nullptr) {
		if ((pi->pk_flags & (PK_FRAG | PK_BAD)) == PK_FRAG)
			fr = fr_knownfrag(pi, &pass);
		if (fr == nullptr)
			fr = fr_checkstate(pi, &pass);
	}
	if ((pass & FR_NOMATCH) != 0 || fr == nullptr)
		fr = fr_ruledecide(pi, &pass);
	pi->pk_rule = fr;

	if (out && (pass & FR_ACTMASK) == FR_PASS) {
		(void)fr_acctpkt(pi, nullptr);
		if (fr_checknatout(pi, &pass) == -1)
			goto finished;
		if (fr_update_ipid != 0 && pi->pk_version == 4) {
			if (fr_updateipid(pi) == -1) {
				frstats[1].fs[FRS_IPUD]++;
				pass &= ~FR_ACTMASK;
				pass |= FR_BLOCK;
			} else {
				frstats[0].fs[FRS_IPUD]++;
			}
		}
	}
	if (pi->pk_state != nullptr)
		fr_statederef(pi, &pi->pk_state);
	if (pi->pk_nat != nullptr)
		fr_natderef(&pi->pk_nat);

	{
		struct mbuf *mc = nullptr;
		if (fr != nullptr && (pass & FR_DUP) != 0 && *mp != nullptr)
			mc = m_copym(*mp, 0, M_COPYALL, M_DONTWAIT);
		if (out && (pass & FR_RETRST) != 0)
			pi->pk_error = ECONNRESET;
		if (!out && *mp != nullptr) {
			if ((pass & FR_RETICMP) != 0) {
				(void)fr_send_icmp_err(3, pi,
				    (pass & FR_RETMASK) == FR_FAKEICMP);
				frstats[0].fs[FRS_RETURNED]++;
			} else if ((pass & FR_RETRST) != 0 && (pi->pk_flags & PK_SHORT) == 0) {
				if (fr_send_reset(pi) == 0)
					frstats[1].fs[FRS_RETURNED]++;
			}
		}
		/* The copy goes first: the description still reads the original's header. */
		if (mc != nullptr)
			(void)fr_fastroute(mc, &mc, pi, &fr->rl_dupto);
		if (fr != nullptr && *mp != nullptr) {
			struct fr_dest *fdp = pi->pk_rev == 0 ? &fr->rl_to : &fr->rl_replyto;
			if (!out && (pass & FR_FASTROUTE) != 0) {
				struct mbuf *mm = *mp;
				(void)fr_fastroute(mm, mp, pi, nullptr);
				*mp = nullptr;
			} else if (fdp->fd_ifp != nullptr && fdp->fd_ifp != FR_NOIF) {
				struct mbuf *mm = *mp;
				(void)fr_fastroute(mm, mp, pi, fdp);
				*mp = nullptr;
			}
		}
	}

finished:
	if ((pass & FR_ACTMASK) == FR_PASS) {
		frstats[dir].fs[FRS_PASSED]++;
		return 0;
	}
	frstats[dir].fs[FRS_BLOCKED]++;
	if (*mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return pi->pk_error;
}

KERNEL_END
