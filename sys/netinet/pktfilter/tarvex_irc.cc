// The IRC proxy: a CTCP DCC request at the start of an inside client's segment names the
// client's own address and a port; the address becomes the one NAT shows, and the port
// gets a NAT session and state entry so the other party's connection reaches the client.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/pktfilter/tarvex_ftp.h"
#include "netinet/pktfilter/tarvex_irc.h"

KERNEL_BEGIN

int irc_proxy_init;
struct fr_rule irc_proxy_rule;
const char *const ippr_irc_dcctypes[5] = {"CHAT ", "SEND ", "MOVE ", "TSEND ", "SCHAT "};

namespace {

constexpr int kOutbound = 1;	/* a map session: the client is inside */

inline bool blank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
inline bool wordend(char c) { return blank(c) || c == '\b'; }
inline bool isdigit_(char c) { return c >= '0' && c <= '9'; }
inline bool isalpha_(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/* The first word end from p, or end when there is none. */
const char *
word_end(const char *p, const char *end)
{
	while (p < end && !wordend(*p))
		p++;
	return p;
}

}  // namespace

int
ippr_irc_init(void)
{
	memset(&irc_proxy_rule, 0, sizeof(irc_proxy_rule));
	irc_proxy_rule.rl_refcnt = 1;
	irc_proxy_rule.rl_flags = FR_INQUE | FR_PASS | FR_QUICK | FR_KEEPSTATE;
	irc_proxy_init = 1;
	return 0;
}

void
ippr_irc_fini(void)
{
	irc_proxy_init = 0;
}

int
ippr_irc_new(struct fr_pktinfo *, struct ap_session *aps, struct nat_session *)
{
	auto *req = static_cast<struct irc_request *>(malloc(sizeof(struct irc_request), M_TEMP, M_NOSLEEP));
	if (req == nullptr)
		return -1;
	memset(req, 0, sizeof(*req));
	aps->aps_data = req;
	aps->aps_psiz = sizeof(*req);
	return 0;
}

int
ippr_irc_complete(struct irc_request *req, const char *text, int length)
{
	req->irc_ipnum = 0;
	req->irc_port = 0;
	if (length < 31)
		return 0;
	const char *end = text + length, *p = text;
	auto left = [end](const char *q) { return (int)(end - q); };
	req->irc_snick = nullptr;
	if (*p == ':') {
		p++;
		if (!isalpha_(*p))
			return 0;
		req->irc_snick = p;
		p = word_end(p, end);
		if (p == end || left(p + 1) < 31)
			return 0;
		p++;
	} else if (*p != 'P') {
		return 0;
	}
	if (left(p) < 8 || memcmp(p, "PRIVMSG ", 8) != 0)
		return 0;
	p += 8;
	if (p == end || !isalpha_(*p))
		return 0;
	req->irc_dest = p;
	p = word_end(p, end);
	if (p == end || left(p + 1) < 20)
		return 0;
	p++;	/* the blank ending the target */
	if (*p == ':')
		p++;
	if (left(p) < 5 || p[0] != 0x01 || memcmp(p + 1, "DCC ", 4) != 0)
		return 0;
	p += 5;
	const char *type = nullptr;
	int tlen = 0;
	for (const char *t : ippr_irc_dcctypes) {
		const int n = (int)strlen(t);
		if (memcmp(p, t, (size_t)(n < left(p) ? n : left(p))) == 0) {
			type = t;
			tlen = n;
			break;
		}
	}
	if (type == nullptr || left(p + tlen) < 11)
		return 0;
	req->irc_type = p;
	p += tlen;
	if (wordend(*p))
		return 0;
	req->irc_arg = p;
	while (p < end && *p != ' ') {
		if (*p == 0x01)
			return 0;
		p++;
	}
	if (p == end || left(p + 1) < 5)
		return 0;
	p++;
	if (!isdigit_(*p))
		return 0;
	req->irc_addr = p;
	uint32_t addr = 0;
	while (p < end && isdigit_(*p))
		addr = addr * 10 + (uint32_t)(*p++ - '0');
	if (p == end || *p != ' ' || left(p) < 4)
		return 0;
	p++;
	if (!isdigit_(*p))
		return 0;
	uint32_t port = 0;
	while (p < end && isdigit_(*p))
		port = port * 10 + (uint32_t)(*p++ - '0');
	if (left(p) < 3 || p[0] != 0x01 || p[1] != '\r' || p[2] != '\n')
		return 0;
	req->irc_len = (int32_t)(p + 3 - text);
	req->irc_ipnum = addr;
	req->irc_port = (uint16_t)port;
	return 1;
}

int
ippr_irc_send(struct fr_pktinfo *pi, struct nat_session *nat)
{
	struct ap_session *aps = nat->nat_aps;
	if (aps == nullptr || aps->aps_data == nullptr || pi->pk_dp == nullptr)
		return 0;
	auto *req = static_cast<struct irc_request *>(aps->aps_data);
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	const int payload = pi->pk_ipoff + (int)(pi->pk_dp - pi->pk_ip) + (tcp->th_offx2 >> 4) * 4;
	const int dlen = pi->pk_ipoff + ip->ip_len - payload;
	if (dlen <= 0)
		return 0;
	char text[IRC_BUFSZ];
	memset(text, 0, sizeof(text));
	const int n = dlen < IRC_BUFSZ ? dlen : IRC_BUFSZ;
	m_copydata(pi->pk_m, payload, n, text);
	text[IRC_BUFSZ - 1] = '\0';
	if (ippr_irc_complete(req, text, n) == 0)
		return 0;
	if (req->irc_ipnum != ntohl(nat->nat_inip[0]))
		return 0;
	const int keep = (int)(req->irc_addr - text);
	char msg[IRC_BUFSZ];
	memcpy(msg, text, (size_t)keep);
	const uint32_t na = ntohl(ip->ip_src.s_addr);
	const int w = snprintf(msg + keep, sizeof(msg) - (size_t)keep, "%u %u\x01\r\n", na,
	    (unsigned)req->irc_port);
	/* A request the area cannot hold rewritten passes as it is. */
	if (w < 0 || keep + w >= IRC_BUFSZ)
		return 0;
	const int nlen = keep + w;
	const int inc = nlen - req->irc_len;
	if (inc + ip->ip_len > 65535 || !appr_canadjust(pi, aps, inc))
		return 0;
	if (ippr_payload_rewrite(pi, payload, 0, req->irc_len, msg, nlen) != 0)
		return 0;
	if (req->irc_port < 1024)
		return inc;
	ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	ippr_open_conn(pi, nat, &irc_proxy_rule, false, req->irc_port, ntohs(tcp->th_dport), 0,
	    nat->nat_inip[0], ip->ip_dst.s_addr, IPN_TCP, IPN_TCP | SI_W_DPORT, SI_W_DPORT);
	return inc;
}

int
ippr_irc_out(struct fr_pktinfo *pi, struct ap_session *, struct nat_session *nat)
{
	/* The client the announcement is rewritten for is inside: map sessions only. */
	if (nat->nat_dir != kOutbound)
		return 0;
	/* The change travels in the result's lower 16 bits; a shrink is no action. */
	return ippr_irc_send(pi, nat) & 0xffff;
}

KERNEL_END
