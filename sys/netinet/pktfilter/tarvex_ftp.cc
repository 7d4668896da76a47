// The FTP proxy: the control stream of each side reassembled into lines, the login
// followed, PORT and the 227/229 passive replies rewritten to the addresses NAT shows, and
// a NAT session and state entry opened for each data connection they announce.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/pktfilter/tarvex_ftp.h"

KERNEL_BEGIN

int
ippr_payload_rewrite(struct fr_pktinfo *pi, int payload, int off, int len, const char *line, int nlen)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const int end = pi->pk_ipoff + ip->ip_len;
	const int tail = end - (payload + off + len);
	if (tail < 0)
		return -1;
	/* Whatever trails the datagram in the chain goes first: the end is the payload's. */
	if (mbufchainlen(pi->pk_m) > end)
		m_adj(pi->pk_m, end - mbufchainlen(pi->pk_m));
	char *rest = nullptr;
	if (tail > 0) {
		rest = static_cast<char *>(malloc((unsigned long)tail, M_TEMP, M_NOSLEEP));
		if (rest == nullptr)
			return -1;
		m_copydata(pi->pk_m, payload + off + len, tail, rest);
	}
	const int inc = nlen - len;
	if (inc < 0)
		m_adj(pi->pk_m, inc);
	int err = m_copyback(pi->pk_m, payload + off, nlen, line);
	if (err == 0 && tail > 0)
		err = m_copyback(pi->pk_m, payload + off + nlen, tail, rest);
	if (rest != nullptr)
		free(rest, M_TEMP);
	if (err != 0)
		return -1;
	ip->ip_len = (uint16_t)(ip->ip_len + inc);
	pi->pk_dlen += inc;
	pi->pk_plen += inc;
	return 0;
}

int ippr_ftp_pasvonly, ippr_ftp_insecure, ippr_ftp_pasvrdr, ippr_ftp_forcepasv, ippr_ftp_debug;
int ftp_proxy_init;
struct fr_rule ftp_proxy_rule;

namespace {

struct qzttuneable ftp_tune = {&ippr_ftp_debug, "ippr_ftp_debug", 0, 10, sizeof(ippr_ftp_debug), 0,
    nullptr};

constexpr int kMinPortLen = 18, kMin227Len = 39, kMin229Len = 47;
constexpr int kOutbound = 1;	/* a map session: the client is inside */

#define DBG(lvl, ...) do { if (ippr_ftp_debug > (lvl)) printf(__VA_ARGS__); } while (0)

inline bool seq_lt(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }
inline bool isdigit_(char c) { return c >= '0' && c <= '9'; }
inline bool isalpha_(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

uint32_t
rd32(const char *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return ntohl(v);
}

/* Where the segment being handled lies in its side's buffer: the mapping of buffer
 * positions to payload offsets, and what rewrites earlier in it moved. */
struct segmap {
	int start;	/* first buffer position holding this segment's bytes */
	int poff;	/* payload offset (as the segment came) of that position */
	int moved;	/* length change of the rewrites made so far in this segment */
	int hlen;	/* bytes before the payload in the first buffer */
	struct ftp_stream *rec;	/* where the segment's rewrites are kept, if anywhere */
};

/* The payload offset of a line starting at rd, or -1 when it began in an earlier segment. */
int
line_offset(const struct segmap *sm, int rd)
{
	if (rd < sm->start)
		return -1;
	return sm->poff + (rd - sm->start) + sm->moved;
}

int
rewrite(struct fr_pktinfo *pi, struct segmap *sm, int off, int len, const char *line, int nlen)
{
	if (ippr_payload_rewrite(pi, sm->hlen, off, len, line, nlen) != 0)
		return -1;
	sm->moved += nlen - len;
	struct ftp_stream *f = sm->rec;
	if (f != nullptr && f->ftps_nrw >= 0) {
		if (f->ftps_nrw == FTP_REPLAY || nlen > FTP_REPLAYLEN) {
			f->ftps_nrw = -1;
		} else {
			struct ftp_rewrite *r = &f->ftps_rw[f->ftps_nrw++];
			r->fr_off = off;
			r->fr_oldlen = len;
			r->fr_nlen = nlen;
			memcpy(r->fr_text, line, (size_t)nlen);
		}
	}
	return 0;
}

/* The last segment sent again: what the receiver got the first time, its lines not read again. */
int
replay(struct fr_pktinfo *pi, struct ftp_stream *f, struct segmap *sm)
{
	if (f->ftps_rres == AP_ACT_DROP)
		return AP_ACT_DROP;
	if (f->ftps_nrw < 0) {
		DBG(1, "%s:retransmission not rewritten again\n", "ippr_ftp_process");
		return 0;
	}
	sm->rec = nullptr;
	for (int i = 0; i < f->ftps_nrw; i++) {
		const struct ftp_rewrite *r = &f->ftps_rw[i];
		if (rewrite(pi, sm, r->fr_off, r->fr_oldlen, r->fr_text, r->fr_nlen) != 0)
			return AP_ACT_DROP;
	}
	return f->ftps_rres;
}

/* Decimal bytes "a,b" as a * 256 + b; the cursor moves past the character after b. */
uint32_t
ftp_atoi(const char **sp, const char *end)
{
	const char *s = *sp;
	if (s == nullptr)
		return 0;
	uint32_t a = 0, b = 0;
	while (s < end && isdigit_(*s))
		a = (a * 10 + (uint32_t)(*s++ - '0')) & 0xff;
	if (s >= end || *s != ',') {
		*sp = nullptr;
		return 0;
	}
	s++;
	while (s < end && isdigit_(*s))
		b = (b * 10 + (uint32_t)(*s++ - '0')) & 0xff;
	*sp = s < end ? s + 1 : end;
	return a << 8 | b;
}

/* Skips ")" and a trailing "." as the reply allows, then wants CR LF: the end of the line. */
const char *
line_end(const char *s, const char *end, bool dot)
{
	if (s < end && *s == ')')
		s++;
	if (dot && s < end && *s == '.')
		s++;
	if (s < end && *s == '\n')
		s--;
	if (end - s < 2 || s[0] != '\r' || s[1] != '\n')
		return nullptr;
	return s + 2;
}

/* A data connection: the copy of the packet's description the new session is made from. */
struct opener {
	struct fr_pktinfo fi;
	struct tcphdr tcp;
	uint32_t saved_src, saved_dst;
	uint16_t saved_len;
};

void
refresh_state(struct nat_session *nat2, struct fr_pktinfo *fi, struct nat_rule *np)
{
	nat_update(fi, nat2, np);
	if (nat2->nat_state != nullptr) {
		auto *is = nat2->nat_state;
		(void)fr_tcp_age(&is->is_sti, fi, ips_tqtqb, (int)is->is_flags);
	}
}

}  // namespace

/*
 * The NAT session and state entry of a data connection from src:sport to dst:dport as
 * the packet path would see its first SYN; src and dst as stored. One already there is
 * only refreshed when asked.
 */
void
ippr_open_conn(struct fr_pktinfo *pi, struct nat_session *nat, struct fr_rule *rule, bool refresh,
    uint16_t sport, uint16_t lookup_dport, uint16_t dport, uint32_t src, uint32_t dst,
    uint32_t lookflags, uint32_t nflags, uint32_t stflags)
{
	const bool find_out = nat->nat_dir == kOutbound;
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	struct opener o;
	memset(&o, 0, sizeof(o));
	o.fi = *pi;
	o.fi.pk_flags |= PK_LOOKUPONLY;
	o.fi.pk_nat = nullptr;
	o.fi.pk_state = nullptr;
	o.fi.pk_data[0] = sport;
	o.fi.pk_data[1] = lookup_dport;
	struct nat_session *found = find_out
	    ? nat_outlookup(&o.fi, lookflags, nat->nat_p, nat->nat_inip[0], nat->nat_oip[0])
	    : nat_inlookup(&o.fi, lookflags, nat->nat_p, nat->nat_inip[0], nat->nat_oip[0]);
	if (found != nullptr) {
		if (refresh)
			refresh_state(found, &o.fi, nat->nat_ptr);
		return;
	}
	o.fi.pk_data[1] = dport;
	o.tcp.th_sport = htons(sport);
	o.tcp.th_dport = htons(dport);
	o.tcp.th_offx2 = 5 << 4;
	o.tcp.th_flags = TH_SYN;
	o.tcp.th_win = htons(8192);
	o.saved_len = ip->ip_len;
	o.saved_src = ip->ip_src.s_addr;
	o.saved_dst = ip->ip_dst.s_addr;
	const int hlen = ip->ip_hl << 2;
	ip->ip_len = (uint16_t)(hlen + sizeof(struct tcphdr));
	o.fi.pk_dlen = sizeof(struct tcphdr);
	o.fi.pk_plen = hlen + (int)sizeof(struct tcphdr);
	o.fi.pk_flags &= PK_TCPUDP | PK_OPTIONS | PK_FRAG | PK_LOWTTL | PK_LOOKUPONLY;
	o.fi.pk_rule = rule;
	o.fi.pk_dp = reinterpret_cast<char *>(&o.tcp);
	o.fi.pk_tcpflags = TH_SYN;
	o.fi.pk_out = (uint32_t)nat->nat_dir;
	ip->ip_src.s_addr = src;
	o.fi.pk_src[0] = src;
	ip->ip_dst.s_addr = dst;
	o.fi.pk_dst[0] = dst;
	const bool rdr = nat->nat_dir != kOutbound;
	struct nat_session *nat2 = nat_new(&o.fi, nat->nat_ptr, nullptr,
	    nflags | NAT_NOTRULEPORT | (rdr ? NAT_KEEPDPORT : 0), nat->nat_dir);
	if (nat2 != nullptr) {
		(void)nat_proto(&o.fi, nat2, IPN_TCP);
		nat_update(&o.fi, nat2, nat->nat_ptr);
		o.fi.pk_ifp = nullptr;
		if (rdr) {
			ip->ip_dst.s_addr = nat->nat_inip[0];
			o.fi.pk_dst[0] = nat->nat_inip[0];
		}
		(void)fr_addstate(&o.fi, reinterpret_cast<void **>(&nat2->nat_state), stflags);
		fr_statederef(&o.fi, &o.fi.pk_state);
	}
	ip->ip_len = o.saved_len;
	ip->ip_src.s_addr = o.saved_src;
	ip->ip_dst.s_addr = o.saved_dst;
}

namespace {

void
open_data(struct fr_pktinfo *pi, struct nat_session *nat, uint16_t sport, uint16_t lookup_dport,
    uint16_t dport, uint32_t src, uint32_t dst, uint32_t lookflags, uint32_t nflags, uint32_t stflags)
{
	ippr_open_conn(pi, nat, &ftp_proxy_rule, true, sport, lookup_dport, dport, src, dst,
	    lookflags, nflags, stflags);
}

/* Writes a rewritten line if the segment holds all of the old one and the offsets allow. */
bool
put_line(struct fr_pktinfo *pi, struct ap_session *aps, struct segmap *sm, int rd, int oldlen,
    const char *line, int nlen, const char *who)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const int inc = nlen - oldlen;
	if ((int)ip->ip_len + inc > 65535) {
		DBG(0, "%s:inc(%d) + ip->ip_len > 65535\n", who, inc);
		return false;
	}
	const int off = line_offset(sm, rd);
	/* A line begun in an earlier segment cannot be rewritten where it lies. */
	if (off < 0) {
		DBG(1, "%s:line begun in an earlier segment\n", who);
		return false;
	}
	if (!appr_canadjust(pi, aps, inc))
		return false;
	return rewrite(pi, sm, off, oldlen, line, nlen) == 0;
}

int
ftp_port(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat,
    struct ftp_session *ftp, struct segmap *sm, int dlen)
{
	struct ftp_stream *f = &ftp->ftp_side[0];
	const char *buf = f->ftps_buf + f->ftps_rd, *end = buf + dlen;
	if (dlen < kMinPortLen) {
		DBG(1, "ippr_ftp_port:dlen(%d) < QZT_MINPORTLEN\n", dlen);
		return 0;
	}
	const char *s = buf + 5;
	uint32_t a1 = ftp_atoi(&s, end);
	if (s == nullptr) {
		DBG(1, "ippr_ftp_port:ippr_ftp_atoi(%d) failed\n", 1);
		return 0;
	}
	const uint32_t a2 = ftp_atoi(&s, end);
	if (s == nullptr) {
		DBG(1, "ippr_ftp_port:ippr_ftp_atoi(%d) failed\n", 2);
		return 0;
	}
	const uint32_t addr = a1 << 16 | a2;
	if ((nat->nat_dir == kOutbound && addr != ntohl(nat->nat_inip[0])) ||
	    (nat->nat_dir == 0 && addr != ntohl(nat->nat_oip[0]))) {
		DBG(0, "ippr_ftp_port:%s != nat->nat_inip\n", "a1");
		return AP_ACT_DROP;
	}
	const uint32_t port = ftp_atoi(&s, end);
	if (s == nullptr) {
		DBG(1, "ippr_ftp_port:ippr_ftp_atoi(%d) failed\n", 3);
		return 0;
	}
	const char *e = line_end(s, end, false);
	if (e == nullptr) {
		DBG(1, "ippr_ftp_port:missing %s\n", "cr-lf");
		return 0;
	}
	if (port < 1024) {
		DBG(0, "ippr_ftp_port:sp(%d) < 1024\n", (int)port);
		return 0;
	}
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const uint32_t na = nat->nat_dir == kOutbound ? ntohl(ip->ip_src.s_addr) : ntohl(nat->nat_oip[0]);
	char line[64];
	const int nlen = snprintf(line, sizeof(line), "%s %u,%u,%u,%u,%u,%u\r\n", "PORT", na >> 24,
	    (na >> 16) & 0xff, (na >> 8) & 0xff, na & 0xff, port >> 8, port & 0xff);
	if (!put_line(pi, aps, sm, f->ftps_rd, (int)(e - buf), line, nlen, "ippr_ftp_port"))
		return 0;
	const int inc = nlen - (int)(e - buf);
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	const uint16_t cdport = ntohs(tcp->th_dport);
	const uint32_t src = nat->nat_dir == kOutbound ? nat->nat_inip[0] : nat->nat_oip[0];
	open_data(pi, nat, (uint16_t)port, (uint16_t)(cdport - 1), 0, src, ip->ip_dst.s_addr,
	    IPN_TCP | NAT_SEARCH, IPN_TCP | SI_W_DPORT, SI_W_DPORT);
	return inc;
}

int
ftp_pasvreply(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat,
    struct ftp_session *ftp, struct segmap *sm, uint32_t port, const char *line, int nlen,
    int oldlen, uint32_t newaddr)
{
	struct ftp_stream *f = &ftp->ftp_side[1];
	if (!put_line(pi, aps, sm, f->ftps_rd, oldlen, line, nlen, "ippr_ftp_pasv"))
		return 0;
	const int inc = nlen - oldlen;
	uint32_t flags = IPN_TCP | SI_W_SPORT;
	if (ippr_ftp_pasvrdr != 0 && f->ftps_ifp != nullptr)
		flags |= SI_W_DPORT;
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	uint32_t src, dst;
	if (nat->nat_dir == kOutbound) {
		src = nat->nat_inip[0];
		dst = htonl(newaddr);
	} else {
		src = nat->nat_oip[0];
		dst = nat->nat_outip[0];
	}
	(void)ip;
	open_data(pi, nat, 0, (uint16_t)port, (uint16_t)port, src, dst, flags | NAT_SEARCH, flags,
	    flags & SI_WILDP);
	return inc;
}

int
ftp_pasv(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat,
    struct ftp_session *ftp, struct segmap *sm, int dlen)
{
	struct ftp_stream *f = &ftp->ftp_side[1];
	if (ippr_ftp_forcepasv != 0 && ftp->ftp_side[0].ftps_cmds != FTPXY_C_PASV) {
		DBG(0, "ippr_ftp_pasv:ftps_cmds(%d) != FTPXY_C_PASV\n", ftp->ftp_side[0].ftps_cmds);
		return 0;
	}
	if (dlen < kMin227Len) {
		DBG(1, "ippr_ftp_pasv:dlen(%d) < QZT_MIN227LEN\n", dlen);
		return 0;
	}
	const char *buf = f->ftps_buf + f->ftps_rd, *end = buf + dlen;
	if (strncmp(buf, "227 Entering Passive Mod", 24) != 0) {
		DBG(0, "ippr_ftp_pasv:%d reply wrong\n", 227);
		return 0;
	}
	const char *s = buf + 24;
	bool brackets = false;
	while (s < end && !isdigit_(*s)) {
		if (*s == '(')
			brackets = true;
		s++;
	}
	const uint32_t a1 = ftp_atoi(&s, end);
	if (s == nullptr) {
		DBG(1, "ippr_ftp_pasv:ippr_ftp_atoi(%d) failed\n", 1);
		return 0;
	}
	const uint32_t a2 = ftp_atoi(&s, end);
	if (s == nullptr) {
		DBG(1, "ippr_ftp_pasv:ippr_ftp_atoi(%d) failed\n", 2);
		return 0;
	}
	const uint32_t addr = a1 << 16 | a2;
	if ((nat->nat_dir == 0 && addr != ntohl(nat->nat_inip[0])) ||
	    (nat->nat_dir == kOutbound && addr != ntohl(nat->nat_oip[0]))) {
		DBG(0, "ippr_ftp_pasv:%s != nat->nat_oip\n", "a1");
		return 0;
	}
	const uint32_t port = ftp_atoi(&s, end);
	if (s == nullptr) {
		DBG(1, "ippr_ftp_pasv:ippr_ftp_atoi(%d) failed\n", 3);
		return 0;
	}
	const char *e = line_end(s, end, true);
	if (e == nullptr) {
		DBG(1, "ippr_ftp_pasv:missing %s", "cr-lf\n");
		return 0;
	}
	const uint32_t na = nat->nat_dir == 0 ? ntohl(nat->nat_outip[0]) : addr;
	char line[80];
	const int nlen = snprintf(line, sizeof(line), "%s %s%u,%u,%u,%u,%u,%u%s\r\n",
	    "227 Entering Passive Mode", brackets ? "(" : "", na >> 24, (na >> 16) & 0xff,
	    (na >> 8) & 0xff, na & 0xff, port >> 8, port & 0xff, brackets ? ")" : "");
	return ftp_pasvreply(pi, aps, nat, ftp, sm, port, line, nlen, (int)(e - buf), na);
}

int
ftp_epsv(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat,
    struct ftp_session *ftp, struct segmap *sm, int dlen)
{
	struct ftp_stream *f = &ftp->ftp_side[1];
	const char *buf = f->ftps_buf + f->ftps_rd, *end = buf + dlen;
	if (dlen < kMin229Len || strncmp(buf, "229 Entering Extended Passive Mod", 33) != 0)
		return 0;
	const char *s = buf + 33;
	while (s < end && !isdigit_(*s))
		s++;
	uint32_t port = 0;
	while (s < end && isdigit_(*s))
		port = (port * 10 + (uint32_t)(*s++ - '0')) & 0xffff;
	if (s < end && *s == '|')
		s++;
	const char *e = line_end(s, end, false);
	if (e == nullptr)
		return 0;
	char line[64];
	const int nlen = snprintf(line, sizeof(line), "%s (|||%u|)\r\n",
	    "229 Entering Extended Passive Mode", port);
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	return ftp_pasvreply(pi, aps, nat, ftp, sm, port, line, nlen, (int)(e - buf),
	    ntohl(ip->ip_src.s_addr));
}

/* Position just past the first LF of the line at rd (or the end of the data). */
int
past_lf(const struct ftp_stream *f)
{
	for (int i = f->ftps_rd; i < f->ftps_wr; i++)
		if (f->ftps_buf[i] == '\n')
			return i + 1;
	return f->ftps_wr;
}

int
ftp_client(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat,
    struct ftp_session *ftp, struct segmap *sm, int dlen)
{
	struct ftp_stream *f = &ftp->ftp_side[0];
	char cmd[6] = {0};
	for (int i = 0; i < 5 && i < dlen; i++)
		cmd[i] = upper(f->ftps_buf[f->ftps_rd + i]);
	ftp->ftp_expect = 0;
	int inc = 0;
	int &st = ftp->ftp_login;
	if (strcmp(cmd, "USER ") == 0 || strcmp(cmd, "XAUT ") == 0) {
		st = (st == 7 || st == 9) ? 12 : 2;
		ftp->ftp_expect = 1;
	} else if (strcmp(cmd, "AUTH ") == 0) {
		st = 6;
		ftp->ftp_expect = 1;
	} else if (strcmp(cmd, "PASS ") == 0 && (st == 3 || st == 13)) {
		st = st == 3 ? 4 : 14;
		ftp->ftp_expect = 1;
	} else if (strcmp(cmd, "ADAT ") == 0 && st == 7) {
		st = 8;
		ftp->ftp_expect = 1;
	} else if (strcmp(cmd, "ACCT ") == 0 && (st == 5 || st == 15)) {
		st = 10;
		ftp->ftp_expect = 1;
	} else if (strcmp(cmd, "PORT ") == 0 && ippr_ftp_pasvonly == 0 &&
	    (st == 0 || ippr_ftp_insecure != 0)) {
		inc = ftp_port(pi, aps, nat, ftp, sm, dlen);
	}
	f->ftps_rd = past_lf(f);
	return inc;
}

int
ftp_server(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat,
    struct ftp_session *ftp, struct segmap *sm, int dlen)
{
	struct ftp_stream *f = &ftp->ftp_side[1];
	const char *b = f->ftps_buf + f->ftps_rd;
	int inc = 0;
	if (*b != ' ') {
		if (dlen < 3 || !isdigit_(b[0]) || !isdigit_(b[1]) || !isdigit_(b[2]))
			return 0;
		const bool r227 = dlen >= 4 && strncmp(b, "227 ", 4) == 0;
		const bool r229 = dlen >= 4 && strncmp(b, "229 ", 4) == 0;
		int &st = ftp->ftp_login;
		if (st == 0 || ippr_ftp_insecure != 0) {
			if (r227)
				inc = ftp_pasv(pi, aps, nat, ftp, sm, dlen);
			else if (r229)
				inc = ftp_epsv(pi, aps, nat, ftp, sm, dlen);
		}
		if (st != 0 && !(ippr_ftp_insecure != 0 && (r227 || r229))) {
			if (b[0] == '4' || b[0] == '5') {
				st = 1;
			} else if (ftp->ftp_expect == 1) {
				if (b[0] == '3')
					st = st == 10 ? 0 : st + 1;
				else if (b[0] == '2')
					st = (st == 2 || st == 4 || st == 10 || st == 12 || st == 14) ? 0 : st + 3;
			}
		}
	}
	ftp->ftp_expect = 0;
	f->ftps_rd = past_lf(f);
	return inc;
}

int
ftp_valid(struct ftp_session *ftp, int side, const char *buf, int len)
{
	struct ftp_stream *f = &ftp->ftp_side[side];
	if (f->ftps_junk == 1)
		return 1;
	if (len < 5) {
		DBG(3, side == 0 ? "ippr_ftp_client_valid:i(%d) < 5\n" : "ippr_ftp_servert_valid:i(%d) < 5\n",
		    len);
		return 2;
	}
	int i = 0;
	int code = 0;
	char word[5] = {0};
	if (side == 0) {
		for (; i < 3; i++) {
			if (!isalpha_(buf[i]))
				goto bad;
			word[i] = upper(buf[i]);
		}
		if (isalpha_(buf[i])) {
			word[i] = upper(buf[i]);
			i++;
		}
		if (buf[i] != ' ' && buf[i] != '\r')
			goto bad;
	} else if (buf[0] != ' ') {
		for (; i < 3; i++) {
			if (!isdigit_(buf[i]))
				goto bad;
			code = code * 10 + (buf[i] - '0');
		}
		if (buf[i] != '-' && buf[i] != ' ')
			goto bad;
	}
	for (int j = i; j + 1 < len; j++) {
		if (buf[j] == '\r' && buf[j + 1] == '\n') {
			f->ftps_cmds = side == 0 ? (strcmp(word, "PASV") == 0 ? FTPXY_C_PASV : 0) : code;
			return 0;
		}
	}
	if (side == 1)
		DBG(3, "ippr_ftp_server_valid:junk after cmd[%.*s]\n", len, buf);
	return 2;
bad:
	DBG(3, "%s:bad:junk %d len %d/%d c 0x%x buf [%.*s]\n",
	    side == 0 ? "ippr_ftp_client_valid" : "ippr_ftp_server_valid", f->ftps_junk, len, len,
	    (unsigned)(uint8_t)buf[i], len, buf);
	return 1;
}

int
ftp_process(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat,
    struct ftp_session *ftp, int side)
{
	struct ftp_stream *f = &ftp->ftp_side[side], *t = &ftp->ftp_side[1 - side];
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	const char *th = pi->pk_dp;
	const uint32_t thseq = rd32(th + 4), thack = rd32(th + 8);
	struct segmap sm;
	sm.hlen = pi->pk_ipoff + (int)(pi->pk_dp - pi->pk_ip) + (tcp->th_offx2 >> 4) * 4;
	/* The datagram's own end: the chain may carry more. */
	int mlen = pi->pk_ipoff + reinterpret_cast<struct ip *>(pi->pk_ip)->ip_len - sm.hlen;
	DBG(4, "ippr_ftp_process: mlen %d\n", mlen);
	if (mlen <= 0) {
		if ((tcp->th_flags & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK)) {
			f->ftps_seq[0] = thseq + 1;
			t->ftps_seq[0] = thack;
		}
		return 0;
	}
	/* The offset the framework gives this side's acknowledgements. */
	int ackoff;
	if (side == 0) {
		const int a = aps->aps_sel[0];
		ackoff = aps->aps_ackoff[a];
		if (seq_lt(thack + (uint32_t)ackoff, aps->aps_ackmin[a]))
			ackoff = aps->aps_ackoff[1 - a];
	} else {
		const int a = aps->aps_sel[1];
		ackoff = aps->aps_seqoff[a];
		if (ackoff > 0 ? seq_lt(thack + (uint32_t)ackoff, aps->aps_seqmin[a])
		    : seq_lt(thack, aps->aps_seqmin[a]))
			ackoff = aps->aps_seqoff[1 - a];
	}
	if (t->ftps_seq[0] == 0) {
		t->ftps_seq[0] = thack;
	} else if (ackoff == 0) {
		if (t->ftps_seq[0] != thack && t->ftps_seq[1] == thack)
			t->ftps_seq[0] = thack;
	} else if (t->ftps_seq[0] + (uint32_t)ackoff != thack && t->ftps_seq[0] != thack + (uint32_t)ackoff) {
		if (t->ftps_seq[1] + (uint32_t)ackoff == thack || t->ftps_seq[1] == thack + (uint32_t)ackoff)
			t->ftps_seq[0] = thack - (uint32_t)ackoff;
		else
			DBG(2, "%s ok\n", "not");
	}
	if (thseq != f->ftps_seq[0] && thseq != f->ftps_seq[1] &&
	    thseq + (uint32_t)mlen != f->ftps_seq[0] && thseq + (uint32_t)mlen != f->ftps_seq[1]) {
		DBG(1, "th_seq %x ftps_seq %x/%x\n", thseq, f->ftps_seq[0], f->ftps_seq[1]);
		return AP_ACT_DROP;
	}
	sm.start = f->ftps_wr;
	sm.poff = 0;
	sm.moved = 0;
	sm.rec = nullptr;
	if (f->ftps_rvalid != 0 && thseq == f->ftps_rseq && thseq + (uint32_t)mlen == f->ftps_rend) {
		f->ftps_seq[0] = thseq;
		return replay(pi, f, &sm);
	}
	/* Bytes taken before are in the buffer already. */
	int skip = 0;
	if (f->ftps_rvalid != 0 && seq_lt(thseq, f->ftps_rend)) {
		skip = (int)(f->ftps_rend - thseq);
		if (skip >= mlen)
			return 0;
	}
	f->ftps_len = mlen;
	f->ftps_seq[0] = thseq;
	f->ftps_seq[1] = thseq + (uint32_t)mlen;
	f->ftps_rseq = thseq;
	f->ftps_rend = thseq + (uint32_t)mlen;
	f->ftps_rvalid = 1;
	f->ftps_nrw = 0;
	f->ftps_rres = 0;
	sm.rec = f;
	int inc = 0;
	int poff = skip;	/* payload offset (as it came) of the next chunk */
	sm.poff = skip;
	mlen -= skip;
	while (mlen > 0) {
		/* The buffer's unread bytes start at its beginning here (step f below). */
		const int room = FTP_BUFSZ - f->ftps_wr;
		const int n = mlen < room ? mlen : room;
		m_copydata(pi->pk_m, sm.hlen + poff + sm.moved, n, f->ftps_buf + f->ftps_wr);
		f->ftps_wr += n;
		poff += n;
		mlen -= n;
		DBG(3, "%s:len %d/%d off %d junk %d\n", side == 0 ? "CLIENT" : "SERVER", n, mlen, poff,
		    f->ftps_junk);
		bool handle = true;
		if (f->ftps_junk != 0) {
			const int was = f->ftps_junk;
			f->ftps_junk = ftp_valid(ftp, side, f->ftps_buf + f->ftps_rd, f->ftps_wr - f->ftps_rd);
			DBG(5, "%s:junk %d -> %d\n", side == 0 ? "CLIENT" : "SERVER", was, f->ftps_junk);
			if (f->ftps_junk != 0) {
				handle = false;
				if (f->ftps_wr - f->ftps_rd >= FTP_BUFSZ) {
					DBG(4, "%s:full buffer\n", side == 0 ? "CLIENT" : "SERVER");
					f->ftps_junk = 1;
					f->ftps_rd = f->ftps_wr = 0;
					sm.start = 0;
					sm.poff = poff;
					continue;
				}
			}
		}
		if (handle) {
			while (f->ftps_rd < f->ftps_wr) {
				f->ftps_junk = ftp_valid(ftp, side, f->ftps_buf + f->ftps_rd,
				    f->ftps_wr - f->ftps_rd);
				if (f->ftps_junk != 0)
					break;
				const int len = f->ftps_wr - f->ftps_rd;
				const int r = side == 0 ? ftp_client(pi, aps, nat, ftp, &sm, len)
				    : ftp_server(pi, aps, nat, ftp, &sm, len);
				/* A handler answers a length change, or an action. */
				if (r == AP_ACT_DROP || r == AP_ACT_DETACH) {
					f->ftps_rres = r;
					return r;
				}
				inc += r;
			}
		}
		if (f->ftps_cmds == 0 && f->ftps_junk == 1) {
			DBG(1, "%s:cmds == 0 junk == 1\n", side == 0 ? "CLIENT" : "SERVER");
			return AP_ACT_DETACH;
		}
		if (f->ftps_junk != 0 && f->ftps_rd < f->ftps_wr) {
			for (int i = f->ftps_rd; i + 1 < f->ftps_wr; i++) {
				if (f->ftps_buf[i] == '\r' && f->ftps_buf[i + 1] == '\n') {
					f->ftps_rd = i + 2;
					f->ftps_junk = 0;
					break;
				}
			}
		}
		if (f->ftps_rd == f->ftps_wr) {
			sm.start -= f->ftps_wr;
			f->ftps_rd = f->ftps_wr = 0;
		} else if (f->ftps_rd > 0) {
			const int k = f->ftps_rd;
			memmove(f->ftps_buf, f->ftps_buf + k, (size_t)(f->ftps_wr - k));
			f->ftps_wr -= k;
			f->ftps_rd = 0;
			sm.start -= k;
		}
	}
	if ((tcp->th_flags & TH_FIN) != 0)
		f->ftps_seq[1]++;
	DBG(3, "ftps_seq[1] = %x inc %d len %d\n", f->ftps_seq[1], inc, f->ftps_len);
	f->ftps_rres = inc & 0xffff;
	return inc & 0xffff;
}

} // namespace

int
ippr_ftp_init(void)
{
	memset(&ftp_proxy_rule, 0, sizeof(ftp_proxy_rule));
	ftp_proxy_rule.rl_refcnt = 1;
	ftp_proxy_rule.rl_flags = FR_INQUE | FR_PASS | FR_QUICK | FR_KEEPSTATE;
	ftp_proxy_init = 1;
	(void)fr_addqzttune(&ftp_tune);
	return 0;
}

void
ippr_ftp_fini(void)
{
	(void)fr_delqzttune(&ftp_tune);
	ftp_proxy_init = 0;
}

int
ippr_ftp_new(struct fr_pktinfo *, struct ap_session *aps, struct nat_session *)
{
	auto *ftp = static_cast<struct ftp_session *>(malloc(sizeof(struct ftp_session), M_TEMP, M_NOSLEEP));
	if (ftp == nullptr)
		return -1;
	memset(ftp, 0, sizeof(*ftp));
	ftp->ftp_login = 1;
	aps->aps_data = ftp;
	aps->aps_psiz = sizeof(*ftp);
	return 0;
}

int
ippr_ftp_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *ftp = static_cast<struct ftp_session *>(aps->aps_data);
	if (ftp == nullptr)
		return 0;
	const bool outbound = nat->nat_dir == kOutbound;
	struct ftp_stream *rec = &ftp->ftp_side[outbound ? 1 : 0];
	if (rec->ftps_ifp == nullptr)
		rec->ftps_ifp = pi->pk_ifp;
	return ftp_process(pi, aps, nat, ftp, outbound ? 0 : 1);
}

int
ippr_ftp_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *ftp = static_cast<struct ftp_session *>(aps->aps_data);
	if (ftp == nullptr)
		return 0;
	const bool outbound = nat->nat_dir == kOutbound;
	struct ftp_stream *rec = &ftp->ftp_side[outbound ? 0 : 1];
	if (rec->ftps_ifp == nullptr)
		rec->ftps_ifp = pi->pk_ifp;
	return ftp_process(pi, aps, nat, ftp, outbound ? 1 : 0);
}

KERNEL_END
