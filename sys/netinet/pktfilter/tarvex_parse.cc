// The packet description: one parse of each packet into the record every later step reads.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex.h"

// Turns a raw packet into the description that filter, state and NAT code read. fr_makefrip sets
// the basic lengths and pointers, then fr_parse4 or fr_parse6 reads the IP header and hands over
// to a parser for the protocol inside. Before reading, parsers ask fr_needbytes or fr_coalesce for
// contiguous bytes; both rely on fr_pullup, which can move the packet and updates pk_ip and pk_dp,
// so pointers must be taken from the description again afterwards. Malformed packets are only
// flagged, as PK_SHORT or PK_BAD, while a null pk_ip means the chain has been lost.
KERNEL_BEGIN

const struct qzt_optrow ipopts[20] = {
	{1, 0x1}, {7, 0x2}, {10, 0x4}, {11, 0x8}, {12, 0x10}, {15, 0x20}, {68, 0x40},
	{82, 0x80}, {130, 0x100}, {131, 0x200}, {133, 0x400}, {134, 0x800}, {136, 0x1000},
	{137, 0x2000}, {147, 0x4000}, {142, 0x8000}, {144, 0x10000}, {145, 0x20000},
	{205, 0x40000}, {0, 0},
};
// Unlike ipopts, this table has no end row, so it must be walked by its size.
const struct qzt_optrow secopt[8] = {
	{0x01, 0x1}, {0x3d, 0x2}, {0x5a, 0x4}, {0x66, 0x8}, {0x96, 0x10}, {0xab, 0x20},
	{0xcc, 0x40}, {0xf1, 0x80},
};
// Code 0 is a real header here (hop-by-hop), so the end row uses 0xffff, which no 8-bit type can
// match.
const struct qzt_optrow ip6exthdr[9] = {
	{0, 0x1}, {41, 0x2}, {43, 0x4}, {44, 0x8}, {50, 0x10}, {51, 0x20}, {59, 0x40},
	{60, 0x80}, {0xffff, 0},
};

namespace {

constexpr int FR_PULLUP_MAX = 200;	/* above this, pull down instead of up */

inline uint16_t be16(const char *p)
{
	const auto *u = reinterpret_cast<const uint8_t *>(p);
	return (uint16_t)(u[0] << 8 | u[1]);
}

// Keeps the bytes in packet order, for values that are matched rather than calculated with.
inline uint16_t raw16(const char *p)
{
	uint16_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

/* Bytes of the packet in the first buffer, counted from the IP header. */
int
firstlen(const struct fr_pktinfo *pi)
{
	return pi->pk_m->m_len - pi->pk_ipoff;
}

// Makes n bytes from pk_dp contiguous. Returns 0 on success, or when there is no chain to pull
// from; -1 means either that the chain is too short and untouched, or that the pull-up failed and
// pk_ip is null.
int
fr_needbytes(struct fr_pktinfo *pi, int n)
{
	if (pi->pk_m == nullptr)
		return 0;
	const int need = pi->pk_dp != nullptr ? (int)(pi->pk_dp - pi->pk_ip) + n : pi->pk_hlen + n;
	if (firstlen(pi) >= need)
		return 0;
	/* Bytes the packet does not have: the parse says short; the packet stays. */
	if (need > mbufchainlen(pi->pk_m) - pi->pk_ipoff)
		return -1;
	return fr_pullup(pi->pk_m, pi, need) == nullptr ? -1 : 0;
}

void
fr_shortcheck(struct fr_pktinfo *pi, int n)
{
	// A later fragment starting inside the first n bytes could overwrite the header already
	// checked, so it counts as short: for TCP (n = 20) offset 8 is flagged and 24 is not.
	if (pi->pk_fragoff != 0) {
		if (pi->pk_fragoff < n)
			pi->pk_flags |= PK_SHORT;
	} else if (pi->pk_plen < pi->pk_hlen + n) {
		pi->pk_flags |= PK_SHORT;
	}
}

void
fr_parsetcp(struct fr_pktinfo *pi)
{
	pi->pk_flags |= PK_TCPUDP;
	// Later fragments carry no TCP header, so there are no ports or flags to read.
	if (pi->pk_fragoff != 0)
		return;
	if (fr_needbytes(pi, 20) != 0)
		return;
	const char *tcp = pi->pk_dp;
	if (pi->pk_dlen >= 4) {
		pi->pk_data[0] = be16(tcp);
		pi->pk_data[1] = be16(tcp + 2);
	}
	if ((pi->pk_flags & PK_SHORT) != 0)
		return;
	// The upper four bits count 32-bit words: 0x50 gives 5 words, 20 bytes, the smallest valid
	// header.
	const int hl = ((uint8_t)tcp[12] >> 4) << 2;
	if (hl < 20) {
		pi->pk_flags |= PK_BAD;
		return;
	}
	const uint8_t flags = (uint8_t)tcp[13];
	pi->pk_tcpflags = flags;
	const uint16_t urp = raw16(tcp + 18);
	constexpr uint8_t FIN = 0x1, SYN = 0x2, RST = 0x4, PSH = 0x8, ACK = 0x10, URG = 0x20;
	// This chain flags impossible combinations. An urgent pointer without URG is tolerated and
	// ends the checks. Otherwise any segment with ACK passes, apart from the cases above it, and
	// so does a lone SYN.
	if ((flags & URG) != 0 && urp == 0) {
		pi->pk_flags |= PK_BAD;
	} else if ((flags & URG) == 0 && urp != 0) {
		/* not looked at further */
	} else if ((flags & (SYN | FIN)) != 0 && (flags & RST) != 0 && (flags & ACK) == 0) {
		pi->pk_flags |= PK_BAD;
	} else if ((flags & ACK) != 0) {
	} else if (flags == SYN) {
	} else if ((flags & (SYN | RST)) == 0) {
		// Neither SYN, RST nor ACK: a bare FIN (0x01) or no flags at all ends up here.
		pi->pk_flags |= PK_BAD;
	} else if ((flags & (URG | PSH | FIN)) != 0) {
		// SYN or RST without ACK must not carry URG, PSH or FIN, so SYN with FIN (0x03) is bad
		// while a lone RST passes.
		pi->pk_flags |= PK_BAD;
	}
	if (hl != 20)
		(void)fr_needbytes(pi, hl);
}

void
fr_parseudp(struct fr_pktinfo *pi)
{
	pi->pk_flags |= PK_TCPUDP;
	if (pi->pk_fragoff != 0 || pi->pk_dlen < 4)
		return;
	if (fr_needbytes(pi, 8) != 0) {
		pi->pk_flags |= PK_SHORT;
		return;
	}
	pi->pk_data[0] = be16(pi->pk_dp);
	pi->pk_data[1] = be16(pi->pk_dp + 2);
}

void
fr_parseicmp(struct fr_pktinfo *pi)
{
	if (fr_needbytes(pi, 8) != 0)
		return;
	fr_checkv4sum(pi);
	// n is the smallest length accepted for the type. Errors need 28: 8 bytes of ICMP plus the
	// 20-byte header of the packet they quote.
	int n = 28;
	if (pi->pk_fragoff == 0 && pi->pk_dlen >= 2) {
		const char *icmp = pi->pk_dp;
		pi->pk_data[0] = raw16(icmp);
		switch ((uint8_t)icmp[0]) {
		case 0: case 8: case 9: case 10:
			n = 8;
			break;
		case 13: case 14:
			n = 20;
			break;
		case 17: case 18:
			n = 12;
			break;
		case 3: case 4: case 5: case 11: case 12:
			// Errors are made contiguous as a whole, so the quoted packet can be read directly.
			if (fr_coalesce(pi) != 1)
				return;
			pi->pk_flags |= PK_ICMPERR;
			n = 28;
			break;
		default:
			break;
		}
		// Read through pk_dp again, not icmp, because coalescing may have moved the data.
		if (pi->pk_dlen >= 6)
			pi->pk_data[1] = raw16(pi->pk_dp + 4);
	}
	fr_shortcheck(pi, n);
}

void
fr_parseicmp6(struct fr_pktinfo *pi)
{
	if (fr_needbytes(pi, 16) != 0)
		return;
	int n = 8;
	if (pi->pk_dlen >= 2) {
		pi->pk_data[0] = raw16(pi->pk_dp);
		const uint8_t type = (uint8_t)pi->pk_dp[0];
		// Types 1 to 4 are the ICMPv6 errors; 48 is 8 bytes of ICMP plus the quoted 40-byte IPv6
		// header.
		if (type >= 1 && type <= 4) {
			n = 48;
			if (pi->pk_m != nullptr && firstlen(pi) < pi->pk_plen && fr_coalesce(pi) != 1)
				return;
			pi->pk_flags |= PK_ICMPERR;
		}
	}
	fr_shortcheck(pi, n);
}

void
fr_parseesp(struct fr_pktinfo *pi)
{
	if (fr_needbytes(pi, 8) != 0)
		return;
	fr_shortcheck(pi, 8);
}

void
fr_parsegre(struct fr_pktinfo *pi)
{
	if (fr_needbytes(pi, 8) != 0)
		return;
	fr_shortcheck(pi, 8);
	if ((be16(pi->pk_dp) >> 13) == 1)
		pi->pk_data[0] = raw16(pi->pk_dp + 6);
}

void
fr_parse4(struct fr_pktinfo *pi)
{
	const char *ip = pi->pk_ip;
	const struct ip *iph = reinterpret_cast<const struct ip *>(ip);
	pi->pk_proto = iph->ip_p;
	pi->pk_tos = iph->ip_tos;
	pi->pk_ttl = iph->ip_ttl;
	pi->pk_ipid = raw16(ip + 4);
	memset(pi->pk_src, 0, sizeof(pi->pk_src));
	memset(pi->pk_dst, 0, sizeof(pi->pk_dst));
	memcpy(&pi->pk_src[0], ip + 12, 4);
	memcpy(&pi->pk_dst[0], ip + 16, 4);

	const uint16_t off = iph->ip_off;	/* host order here */
	if ((off & IP_MF) != 0) {
		pi->pk_flags |= PK_FRAG;
		if (pi->pk_dlen == 0)
			pi->pk_flags |= PK_BAD;
	}
	// The mask covers the more-fragments bit and the offset, so DF alone does not make a fragment.
	if ((off & 0x3fff) != 0)
		pi->pk_flags |= PK_FRAG;
	const int units = off & IP_OFFMASK;
	if (units != 0) {
		pi->pk_flags |= PK_FRAGBODY;
		// A reassembled packet cannot exceed 65535 bytes: offset 8189 units is 65512, and 40 more
		// bytes pass the limit.
		if (units * 8 + pi->pk_dlen > 65535)
			pi->pk_flags |= PK_BAD;
	}
	pi->pk_fragoff = (uint16_t)(units * 8);

	switch (pi->pk_proto) {
	case IPPROTO_ICMP:
		fr_parseicmp(pi);
		break;
	case IPPROTO_TCP:
		fr_checkv4sum(pi);
		fr_shortcheck(pi, 20);
		fr_parsetcp(pi);
		break;
	case IPPROTO_UDP:
		fr_checkv4sum(pi);
		fr_shortcheck(pi, 8);
		fr_parseudp(pi);
		break;
	case 47:
		fr_parsegre(pi);
		break;
	case 50:
		fr_parseesp(pi);
		break;
	default:
		break;
	}
	// A failed pull-up in a protocol parser freed the chain, so the options can no longer be read.
	if (pi->pk_ip == nullptr)
		return;
	const int hlen = pi->pk_hlen;
	if (hlen <= 20) {
		pi->pk_optmask = 0;
		pi->pk_secmask = 0;
		pi->pk_auth = 0;
		return;
	}
	pi->pk_flags |= PK_OPTIONS;
	/* The header may have moved with a pull-up. */
	const auto *s = reinterpret_cast<const uint8_t *>(pi->pk_ip) + 20;
	uint32_t optmsk = 0;
	uint16_t secmsk = 0, auth = 0;
	for (int left = hlen - 20; left > 0;) {
		const uint8_t opt = s[0];
		if (opt == 0)
			break;
		int ol;
		if (opt == 1) {
			ol = 1;
		} else {
			if (left < 2)
				break;
			ol = s[1];
			// A length under 2 would stall the walk and one beyond left would run past the header,
			// so either ends it.
			if (ol < 2 || ol > left)
				break;
		}
		// The security branch reads up to s[4], which needs an option of at least five bytes.
		if (ol >= 5) {
			for (const struct qzt_optrow *r = ipopts; r->code != 0; r++) {
				if (r->code != opt)
					continue;
				optmsk |= r->bit;
				if (opt == 130) {
					for (const struct qzt_optrow &sr : secopt) {
						if (sr.code == s[2]) {
							secmsk |= (uint16_t)sr.bit;
							auth = (uint16_t)(s[3] << 8 | s[4]);
							break;
						}
					}
				}
				break;
			}
		}
		left -= ol;
		s += ol;
	}
	// The low bit of the first authority byte says that a second one follows. Without it that byte
	// is dropped: 0x407f becomes 0x4000, while 0x417f stays.
	if (auth != 0 && (auth & 0x100) == 0)
		auth &= 0xff00;
	pi->pk_optmask = optmsk;
	pi->pk_secmask = secmsk;
	pi->pk_auth = auth;
}

/* The common walk of an extension header of length len at pk_dp; 59 stops the parse. */
int
exthdr_advance(struct fr_pktinfo *pi, int len, uint32_t bit)
{
	if (len > pi->pk_dlen) {
		pi->pk_flags |= PK_BAD;
		return 59;
	}
	pi->pk_optmask |= bit;
	// The next type sits in the header being skipped, so it is read before pk_dp moves.
	const int next = (uint8_t)pi->pk_dp[0];
	pi->pk_dp += len;
	pi->pk_dlen -= len;
	return next;
}

int
fr_parsehopopts6(struct fr_pktinfo *pi)
{
	pi->pk_flags |= PK_EXTHDR;
	if (pi->pk_dlen < 8) {
		pi->pk_flags |= PK_SHORT;
		return 59;
	}
	if (fr_needbytes(pi, 8) != 0)
		return 59;
	// The length byte counts 8-byte units beyond the first: 0 means 8 bytes, 2 means 24.
	return exthdr_advance(pi, 8 * (uint8_t)pi->pk_dp[1] + 8, 0x1);
}

int
fr_parserouting6(struct fr_pktinfo *pi)
{
	pi->pk_flags |= PK_EXTHDR;
	if (pi->pk_dlen < 8) {
		pi->pk_flags |= PK_SHORT;
		return 59;
	}
	if (fr_needbytes(pi, 8) != 0)
		return 59;
	const int len = 8 * (uint8_t)pi->pk_dp[1] + 8;
	if (len < 40 || (len - 40) % 16 != 0) {
		pi->pk_flags |= PK_BAD;
		return 59;
	}
	return exthdr_advance(pi, len, 0x4);
}

int
fr_parsedstopts6(struct fr_pktinfo *pi)
{
	if (pi->pk_dlen < 8) {
		pi->pk_flags |= PK_SHORT;
		return 59;
	}
	if (fr_needbytes(pi, 8) != 0)
		return 59;
	return exthdr_advance(pi, 8 * (uint8_t)pi->pk_dp[1] + 8, 0x80);
}

int
fr_parsefrag6(struct fr_pktinfo *pi)
{
	pi->pk_flags |= PK_EXTHDR | PK_FRAG;
	if (pi->pk_dlen < 8) {
		pi->pk_flags |= PK_SHORT;
		return 59;
	}
	// The bit set below marks the first fragment header; a second one in the same packet is bad.
	if ((pi->pk_optmask & 0x8) != 0) {
		pi->pk_flags |= PK_BAD;
		return 59;
	}
	pi->pk_optmask |= 0x8;
	if (fr_needbytes(pi, 8) != 0)
		return 59;
	if (pi->pk_dp[1] != 0) {
		pi->pk_flags |= PK_BAD;
		return 59;
	}
	// The field holds the offset in 8-byte units above three low bits, so masking those gives
	// bytes directly: 0x05a9 becomes 1448.
	pi->pk_fragoff = (uint16_t)(be16(pi->pk_dp + 2) & 0xfff8);
	if (pi->pk_fragoff != 0)
		pi->pk_flags |= PK_FRAGBODY;
	return exthdr_advance(pi, 8, 0x8);
}

uint32_t
exthdr_bit(int type)
{
	for (int i = 0; i < 8; i++)
		if (ip6exthdr[i].code == type)
			return ip6exthdr[i].bit;
	return 0;
}

void
fr_parse6(struct fr_pktinfo *pi)
{
	const char *ip6 = pi->pk_ip;
	pi->pk_fragoff = 0;
	pi->pk_optmask = 0;
	pi->pk_tos = 0;
	pi->pk_secmask = 0;
	pi->pk_auth = 0;
	pi->pk_ttl = (uint8_t)ip6[7];
	memcpy(pi->pk_src, ip6 + 8, 16);
	memcpy(pi->pk_dst, ip6 + 24, 16);
	pi->pk_ipid = raw16(ip6);
	int next = (uint8_t)ip6[6];
	bool first = true;
	// Each extension header consumes at least 8 bytes of pk_dlen or ends the walk with 59, so the
	// loop terminates.
	while ((pi->pk_flags & (PK_SHORT | PK_BAD)) == 0) {
		bool more = true;
		switch (next) {
		case 0: case 43: case 44: case 60:
			// Hop-by-hop options are valid only directly after the IPv6 header.
			if (next == 0 && !first)
				pi->pk_flags |= PK_BAD;
			if ((pi->pk_flags & PK_COALESCED) == 0 && fr_coalesce(pi) != 1)
				return;
			next = next == 0 ? fr_parsehopopts6(pi)
			    : next == 43 ? fr_parserouting6(pi)
			    : next == 44 ? fr_parsefrag6(pi) : fr_parsedstopts6(pi);
			break;
		case IPPROTO_TCP:
			fr_checkv6sum(pi);
			fr_shortcheck(pi, 20);
			fr_parsetcp(pi);
			more = false;
			break;
		case IPPROTO_UDP:
			fr_checkv6sum(pi);
			fr_shortcheck(pi, 8);
			fr_parseudp(pi);
			more = false;
			break;
		case 47:
			fr_parsegre(pi);
			more = false;
			break;
		case 58:
			fr_parseicmp6(pi);
			more = false;
			break;
		case 50:
			fr_parseesp(pi);
			[[fallthrough]];
		case 41: case 51:
			pi->pk_optmask |= exthdr_bit(next);
			more = false;
			break;
		default:
			more = false;
			break;
		}
		first = false;
		if (!more || pi->pk_ip == nullptr)
			break;
		// Confirms that the next header starts within reachable data before it is parsed.
		if (next != 59 && fr_needbytes(pi, 0) != 0)
			next = 59;
		if (next == 59)
			break;
	}
	// Set only here, once the walk is over, so parsers called above cannot rely on pk_proto.
	pi->pk_proto = (uint8_t)next;
}

} // namespace

// Makes len bytes from the IP header contiguous and returns pk_ip, or null if the chain was freed.
// On failure pk_m and the caller's pointer through pk_mp are cleared as well, so nobody keeps a
// dangling chain.
void *
fr_pullup(struct mbuf *m, struct fr_pktinfo *pi, int len)
{
	if (m == nullptr)
		return nullptr;
	if ((pi->pk_flags & PK_COALESCED) != 0)
		return pi->pk_ip;
	// Saved as an offset, because the buffer under pk_dp may be replaced.
	const int dpoff = pi->pk_dp != nullptr ? (int)(pi->pk_dp - pi->pk_ip) : 0;
	const int ipoff = pi->pk_ipoff;
	const bool hasdp = pi->pk_dp != nullptr;
	const int need = len + ipoff;
	if (m->m_len < need) {
		if (need <= FR_PULLUP_MAX) {
			m = m_pullup(m, need);
		} else {
			struct mbuf *n = m_pulldown(m, 0, need, nullptr);
			if (n == nullptr) {
				m = nullptr;
			} else if (n != m || m->m_len < need) {
				/* The bytes landed past an empty first buffer: not where we read them. */
				m_freem(m);
				m = nullptr;
			}
		}
		pi->pk_m = m;
		if (pi->pk_mp != nullptr)
			*pi->pk_mp = m;
		if (m == nullptr) {
			frstats[pi->pk_out != 0].fs[FRS_BADPULLUP]++;
			pi->pk_ip = nullptr;
			return nullptr;
		}
	}
	frstats[pi->pk_out != 0].fs[FRS_PULLUP]++;
	pi->pk_ip = m->m_data + ipoff;
	if (hasdp)
		pi->pk_dp = pi->pk_ip + dpoff;
	// Only a request for exactly the whole packet sets this; later calls then return at once.
	if (len == pi->pk_plen)
		pi->pk_flags |= PK_COALESCED;
	return pi->pk_ip;
}

// Returns 1 when the whole packet is contiguous, 0 when there is no chain to work on and -1 when
// it was lost. Callers here go on only with 1.
int
fr_coalesce(struct fr_pktinfo *pi)
{
	if ((pi->pk_flags & PK_COALESCED) != 0)
		return 1;
	if (pi->pk_m == nullptr || pi->pk_mp == nullptr)
		return 0;
	if (fr_pullup(pi->pk_m, pi, pi->pk_plen) != nullptr)
		return 1;
	pi->pk_m = nullptr;
	*pi->pk_mp = nullptr;
	fr_badcoalesces[pi->pk_out != 0]++;
	return -1;
}

// The caller must already have set pk_version, pk_plen, pk_ipoff, pk_m and pk_mp. Returns -1 only
// when the chain was lost; a malformed packet returns 0 and carries its flags.
int
fr_makefrip(int hlen, struct ip *ip, struct fr_pktinfo *pi)
{
	pi->pk_dlen = pi->pk_plen - hlen;
	pi->pk_dp = reinterpret_cast<char *>(ip) + hlen;
	pi->pk_ip = reinterpret_cast<char *>(ip);
	pi->pk_hlen = (uint16_t)hlen;
	pi->pk_nat = nullptr;
	pi->pk_state = nullptr;
	pi->pk_depth = 0;
	pi->pk_rulenum = -1;
	pi->pk_group[0] = (char)0xff;
	pi->pk_group[1] = '\0';
	if (pi->pk_version == 4)
		fr_parse4(pi);
	else if (pi->pk_version == 6)
		fr_parse6(pi);
	return pi->pk_ip == nullptr ? -1 : 0;
}

KERNEL_END
