// The RPC binding proxy: binder calls arriving through a redirect and their replies are
// decoded from a copy of the datagram; calls are remembered by transaction id until their
// reply, the universal addresses are rewritten between the published and the inside
// address, and every service a successful reply names gets an inbound NAT session and a
// state entry so the client can reach it through the published address.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/pktfilter/tarvex_rpcb.h"

KERNEL_BEGIN

int rpcb_proxy_init;
int32_t rpcb_request_count;
struct fr_rule rpcb_proxy_rule;

namespace {

constexpr uint32_t kCall = 0, kReply = 1, kRpcVers = 2, kBinder = 100000;
constexpr int kInMin = 48, kInMax = 896, kOutMin = 28, kOutMax = 612;
/* Room for a message whose every address grows to the longest form. */
constexpr int kTailMax = RPCB_MAXMSG + 4 * 16;

inline uint32_t
rd32(const char *p)
{
	const auto *b = reinterpret_cast<const uint8_t *>(p);
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

inline void
wr32(char *p, uint32_t v)
{
	p[0] = (char)(v >> 24);
	p[1] = (char)(v >> 16);
	p[2] = (char)(v >> 8);
	p[3] = (char)v;
}

inline int padded(int n) { return (n + 3) & ~3; }

/* A read position in a message; every read is bounded by its length. */
struct xdr {
	const char *b;
	int pos, len;

	int left() const { return len - pos; }
	bool word(uint32_t *v)
	{
		if (left() < 4)
			return false;
		*v = rd32(b + pos);
		pos += 4;
		return true;
	}
	/* A credential or verifier: flavor, length, padded body. */
	bool auth()
	{
		uint32_t flavor, n;
		if (left() < 8 || !word(&flavor) || !word(&n))
			return false;
		if (n > (uint32_t)left() || padded((int)n) > left())
			return false;
		pos += padded((int)n);
		return true;
	}
	/* "tcp" or "udp" as a string of three: 6 or 17. */
	bool netid(int *proto)
	{
		uint32_t n;
		if (left() < 8 || !word(&n) || n != 3)
			return false;
		if (memcmp(b + pos, "tcp", 4) == 0)
			*proto = IPPROTO_TCP;
		else if (memcmp(b + pos, "udp", 4) == 0)
			*proto = IPPROTO_UDP;
		else
			return false;
		pos += 4;
		return true;
	}
	/* h1.h2.h3.h4.p1.p2, 11 to 23 characters. */
	bool uaddr(struct rpcb_uaddr *u)
	{
		uint32_t n;
		u->ua_pos = pos;
		if (!word(&n) || n < 11 || n > 23 || padded((int)n) > left())
			return false;
		const char *s = b + pos, *e = s + n;
		if (!isdigit_(s[0]) || !isdigit_(e[-1]))
			return false;
		uint8_t v[6];
		int k = 0, val = 0, digits = 0;
		for (const char *p = s; p <= e; p++) {
			if (p == e || *p == '.') {
				if (digits == 0 || k >= 6)
					return false;
				v[k++] = (uint8_t)val;
				val = digits = 0;
			} else if (isdigit_(*p)) {
				val = val * 10 + (*p - '0');
				if (++digits > 3 || val > 255)
					return false;
			} else {
				return false;
			}
		}
		if (k != 6)
			return false;
		memcpy(u->ua_addr, v, 4);
		memcpy(u->ua_port, v + 4, 2);
		u->ua_len = (int)n;
		pos += padded((int)n);
		return true;
	}
	static bool isdigit_(char c) { return c >= '0' && c <= '9'; }
};

/* A universal address as length word and zero-padded text at out; its bytes. */
int
put_uaddr(char *out, const uint8_t *a, const uint8_t *p)
{
	char text[32];
	const int n = snprintf(text, sizeof(text), "%u.%u.%u.%u.%u.%u", a[0], a[1], a[2], a[3], p[0], p[1]);
	wr32(out, (uint32_t)n);
	memset(out + 4, 0, (size_t)padded(n));
	memcpy(out + 4, text, (size_t)n);
	return 4 + padded(n);
}

/* Where the UDP payload starts in the chain. */
int
payload_off(const struct fr_pktinfo *pi)
{
	const auto *ip = reinterpret_cast<const struct ip *>(pi->pk_ip);
	return pi->pk_ipoff + (ip->ip_hl << 2) + (int)sizeof(struct udphdr);
}

/* The datagram's payload into a zeroed message; false when the chain lacks it. */
bool
copy_message(struct fr_pktinfo *pi, struct rpcb_message *rm)
{
	memset(rm, 0, sizeof(*rm));
	const int n = pi->pk_dlen - (int)sizeof(struct udphdr);
	const int off = payload_off(pi);
	if (n < 0 || n > RPCB_MAXMSG || pi->pk_m->m_pkthdr.len < off + n)
		return false;
	m_copydata(pi->pk_m, off, n, rm->rm_buf);
	rm->rm_len = n;
	return true;
}

/*
 * The message from byte from on replaced by tail (n bytes): the chain is extended or trimmed
 * to fit, and the UDP and IP lengths, pk_dlen and pk_plen follow. The change, or 0x10000
 * (drop) when the chain cannot take it.
 */
int
replace_tail(struct fr_pktinfo *pi, struct rpcb_message *rm, int from, const char *tail, int n)
{
	const int change = from + n - rm->rm_len;
	const int off = payload_off(pi);
	if (m_copyback(pi->pk_m, off + from, n, tail) != 0)
		return AP_ACT_DROP;
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	auto *udp = reinterpret_cast<struct udphdr *>(pi->pk_dp);
	if (change != 0) {
		udp->uh_ulen = htons((uint16_t)(ntohs(udp->uh_ulen) + change));
		ip->ip_len = (uint16_t)(ip->ip_len + change);
		pi->pk_dlen += change;
		pi->pk_plen += change;
	}
	/* Nothing of the old message may follow the new one. */
	const int extra = pi->pk_m->m_pkthdr.len - (pi->pk_ipoff + ip->ip_len);
	if (extra > 0)
		m_adj(pi->pk_m, -extra);
	return change & 0xffff;
}

struct rpcb_request *
find_request(struct rpcb_session *rs, uint32_t xid)
{
	for (struct rpcb_request *rq = rs->rs_list; rq != nullptr; rq = rq->rq_next)
		if (rq->rq_xid == xid)
			return rq;
	return nullptr;
}

int
remember_request(struct rpcb_session *rs, uint32_t xid, int kind, int proto)
{
	struct rpcb_request *rq = find_request(rs, xid);
	if (rq != nullptr) {
		rq->rq_ref++;
		return 0;
	}
	if (rpcb_request_count >= RPCB_MAXREQS)
		return -1;
	rq = static_cast<struct rpcb_request *>(malloc(sizeof(struct rpcb_request), M_TEMP, M_NOSLEEP));
	if (rq == nullptr)
		return -1;
	memset(rq, 0, sizeof(*rq));
	rq->rq_xid = xid;
	rq->rq_kind = kind;
	rq->rq_proto = proto;
	rq->rq_ref = 1;
	rq->rq_next = rs->rs_list;
	if (rq->rq_next != nullptr)
		rq->rq_next->rq_prev = rq;
	rs->rs_list = rq;
	rpcb_request_count++;
	return 0;
}

void
release_request(struct rpcb_session *rs, struct rpcb_request *rq)
{
	if (rq == nullptr || --rq->rq_ref > 0)
		return;
	if (rq->rq_prev != nullptr)
		rq->rq_prev->rq_next = rq->rq_next;
	else
		rs->rs_list = rq->rq_next;
	if (rq->rq_next != nullptr)
		rq->rq_next->rq_prev = rq->rq_prev;
	free(rq, M_TEMP);
	rpcb_request_count--;
}

bool
same_uaddr(const struct rpcb_uaddr *u, uint32_t addr, uint16_t port)
{
	return memcmp(u->ua_addr, &addr, 4) == 0 && memcmp(u->ua_port, &port, 2) == 0;
}

}  // namespace

int
ippr_rpcb_init(void)
{
	memset(&rpcb_proxy_rule, 0, sizeof(rpcb_proxy_rule));
	rpcb_proxy_rule.rl_refcnt = 1;
	rpcb_proxy_rule.rl_flags = FR_PASS | FR_QUICK | FR_KEEPSTATE;
	rpcb_request_count = 0;
	rpcb_proxy_init = 1;
	return 0;
}

void
ippr_rpcb_fini(void)
{
	rpcb_proxy_init = 0;
}

int
ippr_rpcb_new(struct fr_pktinfo *, struct ap_session *aps, struct nat_session *)
{
	auto *rs = static_cast<struct rpcb_session *>(malloc(sizeof(struct rpcb_session), M_TEMP, M_NOSLEEP));
	if (rs == nullptr)
		return -1;
	memset(rs, 0, sizeof(*rs));
	aps->aps_data = rs;
	aps->aps_psiz = sizeof(*rs);
	return 0;
}

void
ippr_rpcb_del(struct ap_session *aps)
{
	auto *rs = static_cast<struct rpcb_session *>(aps->aps_data);
	if (rs == nullptr)
		return;
	while (rs->rs_list != nullptr) {
		struct rpcb_request *rq = rs->rs_list;
		rs->rs_list = rq->rq_next;
		free(rq, M_TEMP);
		rpcb_request_count--;
	}
}

int
ippr_rpcb_req(struct fr_pktinfo *, struct nat_session *nat, struct rpcb_session *rs, struct rpcb_message *rm)
{
	struct xdr x = {rm->rm_buf, 0, rm->rm_len};
	uint32_t xid, type, rpcvers, prog, vers, proc;
	if (!x.word(&xid) || !x.word(&type) || !x.word(&rpcvers) || !x.word(&prog) || !x.word(&vers) ||
	    !x.word(&proc) || type != kCall || rpcvers != kRpcVers || prog != kBinder)
		return -1;
	if (!x.auth() || !x.auth())
		return -1;
	rm->rm_vers = (int)vers;
	rm->rm_proc = (int)proc;
	int kind, result = 0;
	if (vers == 2) {
		uint32_t aprog, avers, aproto, aport;
		if (proc != 3 || x.left() != 16 || !x.word(&aprog) || !x.word(&avers) || !x.word(&aproto) ||
		    !x.word(&aport) || (aproto != IPPROTO_TCP && aproto != IPPROTO_UDP))
			return -1;
		kind = RPCB_GETPORT;
		rm->rm_proto = (int)aproto;
	} else if (vers == 3 || vers == 4) {
		if (proc == 3)
			kind = RPCB_GETADDR;
		else if (proc == 11 && vers == 4)
			kind = RPCB_GETADDRLIST;
		else
			return -1;
		uint32_t skip, owner;
		if (x.left() < 20 || !x.word(&skip) || !x.word(&skip) || !x.netid(&rm->rm_proto) ||
		    !x.uaddr(&rm->rm_addr) || !x.word(&owner) || owner != 0 || x.left() != 0)
			return -1;
		if (!same_uaddr(&rm->rm_addr, nat->nat_outip[0], nat->nat_outport))
			return -1;
		result = same_uaddr(&rm->rm_addr, nat->nat_inip[0], nat->nat_inport) ? 0 : 1;
	} else {
		return -1;
	}
	if (remember_request(rs, xid, kind, rm->rm_proto) != 0)
		return -1;
	return result;
}

int
ippr_rpcb_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *rs = static_cast<struct rpcb_session *>(aps->aps_data);
	if ((pi->pk_flags & (PK_FRAG | PK_SHORT)) != 0 || rs == nullptr)
		return AP_ACT_DROP;
	if (pi->pk_dlen < kInMin || pi->pk_dlen > kInMax)
		return AP_ACT_DROP;
	struct rpcb_message rm;
	if (!copy_message(pi, &rm))
		return AP_ACT_DROP;
	const int r = ippr_rpcb_req(pi, nat, rs, &rm);
	if (r < 0)
		return AP_ACT_DROP;
	if (r == 0)
		return 0;
	/* The inside address, and the empty owner that ends the call. */
	char tail[40];
	int n = put_uaddr(tail, reinterpret_cast<const uint8_t *>(&nat->nat_inip[0]),
	    reinterpret_cast<const uint8_t *>(&nat->nat_inport));
	wr32(tail + n, 0);
	n += 4;
	return replace_tail(pi, &rm, rm.rm_addr.ua_pos, tail, n);
}

int
ippr_rpcb_decoderep(struct fr_pktinfo *pi, struct nat_session *nat, struct rpcb_session *rs,
    struct rpcb_message *rm, struct rpcb_request **rqp)
{
	struct xdr x = {rm->rm_buf, 0, rm->rm_len};
	uint32_t xid, type, state;
	*rqp = nullptr;
	if (!x.word(&xid))
		return -1;
	struct rpcb_request *rq = find_request(rs, xid);
	if (rq == nullptr)
		return -1;
	rq->rq_ref++;
	*rqp = rq;
	if (!x.word(&type) || type != kReply || !x.word(&state))
		return -1;
	if (state == 1)
		return 0;
	if (state != 0)
		return -1;
	uint32_t accept;
	if (!x.auth() || !x.word(&accept))
		return -1;
	if (accept != 0)
		return 0;
	switch (rq->rq_kind) {
	case RPCB_GETPORT: {
		uint32_t port;
		if (x.left() != 4 || !x.word(&port))
			return -1;
		if (port == 0)
			return 0;
		if (port > 65535)
			return -1;
		return rpcb_open_service(pi, nat, rq->rq_proto, (uint16_t)port) == 0 ? 1 : -1;
	}
	case RPCB_GETADDR: {
		if (x.left() < 4)
			return -1;
		if (x.left() == 4 && rd32(x.b + x.pos) == 0)
			return 0;
		if (!x.uaddr(&rm->rm_addr))
			return -1;
		if (memcmp(rm->rm_addr.ua_addr, &nat->nat_inip[0], 4) != 0)
			return -1;
		const uint16_t port = (uint16_t)(rm->rm_addr.ua_port[0] << 8 | rm->rm_addr.ua_port[1]);
		return rpcb_open_service(pi, nat, rq->rq_proto, port) == 0 ? 1 : -1;
	}
	case RPCB_GETADDRLIST: {
		uint32_t more;
		if (x.left() < 4 || !x.word(&more))
			return -1;
		if (more == 0)
			return 0;
		if (more != 1)
			return -1;
		while (more == 1) {
			if (rm->rm_nlist == RPCB_MAXLIST)
				return -1;
			struct rpcb_listent *le = &rm->rm_list[rm->rm_nlist++];
			int netid;
			uint32_t sem, flen;
			if (!x.uaddr(&le->le_addr))
				return -1;
			le->le_rest = x.pos;
			if (!x.netid(&netid) || x.left() < 12 || !x.word(&sem) || !x.word(&flen) || flen != 4 ||
			    memcmp(x.b + x.pos, "inet", 4) != 0)
				return -1;
			x.pos += 4;
			if (!x.netid(&le->le_proto) || !x.word(&more) || (more != 0 && more != 1))
				return -1;
			le->le_end = x.pos;
		}
		for (int i = 0; i < rm->rm_nlist; i++) {
			const struct rpcb_uaddr *u = &rm->rm_list[i].le_addr;
			const uint16_t port = (uint16_t)(u->ua_port[0] << 8 | u->ua_port[1]);
			if (rpcb_open_service(pi, nat, rm->rm_list[i].le_proto, port) != 0)
				return -1;
		}
		return 1;
	}
	default:
		return -1;
	}
}

int
ippr_rpcb_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *rs = static_cast<struct rpcb_session *>(aps->aps_data);
	if ((pi->pk_flags & (PK_FRAG | PK_SHORT)) != 0 || rs == nullptr)
		return AP_ACT_DROP;
	if (pi->pk_dlen < kOutMin || pi->pk_dlen > kOutMax)
		return AP_ACT_DROP;
	struct rpcb_message rm;
	if (!copy_message(pi, &rm))
		return AP_ACT_DROP;
	struct rpcb_request *rq;
	const int r = ippr_rpcb_decoderep(pi, nat, rs, &rm, &rq);
	if (r < 0) {
		release_request(rs, rq);
		return AP_ACT_DROP;
	}
	int rv = 0;
	if (r == 1 && nat->nat_inip[0] != nat->nat_outip[0]) {
		const auto *out = reinterpret_cast<const uint8_t *>(&nat->nat_outip[0]);
		char tail[kTailMax];
		int n = 0, from = -1;
		if (rq->rq_kind == RPCB_GETADDR) {
			const struct rpcb_uaddr *u = &rm.rm_addr;
			from = u->ua_pos;
			n = put_uaddr(tail, out, u->ua_port);
			const int rest = u->ua_pos + 4 + padded(u->ua_len);
			memcpy(tail + n, rm.rm_buf + rest, (size_t)(rm.rm_len - rest));
			n += rm.rm_len - rest;
		} else if (rq->rq_kind == RPCB_GETADDRLIST) {
			from = rm.rm_list[0].le_addr.ua_pos;
			for (int i = 0; i < rm.rm_nlist; i++) {
				const struct rpcb_listent *le = &rm.rm_list[i];
				n += put_uaddr(tail + n, out, le->le_addr.ua_port);
				memcpy(tail + n, rm.rm_buf + le->le_rest, (size_t)(le->le_end - le->le_rest));
				n += le->le_end - le->le_rest;
			}
			const int last = rm.rm_list[rm.rm_nlist - 1].le_end;
			memcpy(tail + n, rm.rm_buf + last, (size_t)(rm.rm_len - last));
			n += rm.rm_len - last;
		}
		if (from >= 0)
			rv = replace_tail(pi, &rm, from, tail, n);
	}
	/* The lookup's reference and the call's own: a reply ends its call. */
	release_request(rs, rq);
	release_request(rs, rq);
	return rv;
}

int
rpcb_open_service(struct fr_pktinfo *pi, struct nat_session *nat, int proto, uint16_t port)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const uint8_t saved_p = ip->ip_p;
	const uint16_t saved_len = ip->ip_len;
	const uint32_t saved_src = ip->ip_src.s_addr, saved_dst = ip->ip_dst.s_addr;
	const int hlen = ip->ip_hl << 2;
	const uint32_t f = proto == IPPROTO_TCP ? IPN_TCP : IPN_UDP;
	struct tcphdr hdr;	/* the UDP header in its first 8 bytes */
	memset(&hdr, 0, sizeof(hdr));
	struct fr_pktinfo fi = *pi;
	fi.pk_src[0] = saved_dst;
	fi.pk_dst[0] = nat->nat_outip[0];
	fi.pk_flags |= PK_LOOKUPONLY;
	fi.pk_out = 0;
	fi.pk_proto = (uint8_t)proto;
	fi.pk_data[0] = 0;
	fi.pk_data[1] = port;
	fi.pk_nat = nullptr;
	fi.pk_state = nullptr;
	if (proto == IPPROTO_TCP) {
		hdr.th_dport = htons(port);
		hdr.th_offx2 = 5 << 4;
		hdr.th_flags = TH_SYN;
		hdr.th_win = htons(8192);
		fi.pk_dlen = sizeof(struct tcphdr);
		fi.pk_tcpflags = TH_SYN;
	} else {
		reinterpret_cast<struct udphdr *>(&hdr)->uh_dport = htons(port);
		fi.pk_dlen = sizeof(struct udphdr);
		fi.pk_tcpflags = 0;
	}
	fi.pk_plen = hlen + fi.pk_dlen;
	fi.pk_dp = reinterpret_cast<char *>(&hdr);
	ip->ip_p = (uint8_t)proto;
	ip->ip_len = (uint16_t)fi.pk_plen;
	ip->ip_src.s_addr = fi.pk_src[0];
	ip->ip_dst.s_addr = fi.pk_dst[0];
	int rv = 0;
	struct nat_session *nat2 = nat_inlookup(&fi, f | NAT_SEARCH | SI_W_SPORT, (uint32_t)proto, fi.pk_src[0],
	    fi.pk_dst[0]);
	/* The entries are made for the translated packet: looked for as it reaches the binder. */
	fi.pk_dst[0] = nat->nat_inip[0];
	ip->ip_dst.s_addr = fi.pk_dst[0];
	struct fr_timeoutqueue *ifq = nullptr;
	struct ipstate *is = fr_stlookup(&fi, &hdr, &ifq);
	fi.pk_dst[0] = nat->nat_outip[0];
	ip->ip_dst.s_addr = fi.pk_dst[0];
	if (is == nullptr || nat2 == nullptr) {
		fi.pk_rule = &rpcb_proxy_rule;
		fi.pk_flags &= ~PK_LOOKUPONLY;
		struct nat_rule *np = nat->nat_ptr;
		if (nat2 == nullptr && np != nullptr) {
			/* The control rule, for this one session, a redirect of the service's port. */
			struct nat_rule saved;
			memcpy(&saved, np, sizeof(saved));
			np->in_flags = f;
			np->in_p = (uint32_t)proto;
			np->in_apr = nullptr;
			np->in_pnext = np->in_pmin = np->in_pmax = htons(port);
			np->in_space = 1;
			np->in_ippip = 1;
			np->in_plabel[0] = '\0';
			nat2 = nat_new(&fi, np, nullptr, f | NAT_NOTRULEPORT | SI_W_SPORT | SI_CLONE, 0);
			memcpy(np, &saved, sizeof(saved));
			if (nat2 == nullptr) {
				rv = -1;
			} else {
				/* Restoring the rule undid the new session's use of it. */
				np->in_use++;
				(void)nat_proto(&fi, nat2, f);
				nat_update(&fi, nat2, np);
			}
		}
		if (rv == 0 && is == nullptr && nat2 != nullptr) {
			fi.pk_flags = (fi.pk_flags | PK_NATED) & ~PK_STATE;
			fi.pk_dst[0] = nat->nat_inip[0];
			ip->ip_dst.s_addr = fi.pk_dst[0];
			fi.pk_nat = nat2;
			if (fr_addstate(&fi, nullptr, f | SI_W_SPORT | SI_CLONE) == nullptr)
				rv = -1;
			else
				fr_statederef(&fi, &fi.pk_state);
		}
	}
	ip->ip_p = saved_p;
	ip->ip_len = saved_len;
	ip->ip_src.s_addr = saved_src;
	ip->ip_dst.s_addr = saved_dst;
	return rv;
}

KERNEL_END
