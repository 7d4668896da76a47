/*
 * gif tunnels for the tests/net harness (root, after netcfg gave tlp0 198.51.100.2/24):
 *   tunnels       gif0 from 198.51.100.2 to the host at 198.51.100.1, inner 192.0.2.2
 *                 to 192.0.2.1 and 2001:db8:9::2 to 2001:db8:9::1; echoes through it,
 *                 first plain, then with IFFL_LINK1 (ECN allowed), then IPv6 inside;
 *                 the tunnel read back; gif0 destroyed.
 *   tunnels v6    the same, then the outer pair moved to IPv6 (tlp0 gains
 *                 2001:db8:6::2/64, the host is 2001:db8:6::1) and the echoes again.
 * The host side (tests/net/gif_peer.py, or pystack over the socket: cable) answers the
 * inner packets, marking every inner IPv4 reply ECT(0) (0x02) inside an outer CE (0x03):
 * the replies read here show what decapsulation made of that.
 */
#include "net6.h"

#define AF_INET 2
#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_ICMPV6 58
#define IP_HDRINCL 2
#define ICMP6_FILTER 18

#define SIOCAIFADDR 0x8040691aUL
#define IFIOC_SET_TUNNEL 0x80406946UL
#define IFIOC_SET_TUNNEL6 0x80786946UL
#define IFIOC_GET_TUNNEL_SRC 0xc0206947UL
#define IFIOC_GET_TUNNEL_DST 0xc0206948UL
#define SIOCGIFPSRCADDR_IN6 0xc1206947UL
#define SIOCGIFPDSTADDR_IN6 0xc1206948UL
#define IFIOC_CLONE_DESTROY 0x80206979UL
#define IFIOC_CLONE_CREATE 0x8020697aUL
#define IFFL_LINK1 0x2000
#define ENXIO 6

#define GIF "gif0"
#define DATA 56
/*
 * The inner TOS the board sends: CE, so that the outer TOS shows the ingress rule. A raw
 * socket sends TOS 0 unless it writes the header itself.
 */
#define SEND_TOS 0x03

int setsockopt(int, int, int, const void *, unsigned int);

struct aliasreq {
	char name[16];
	struct sockaddr_in4 addr, dstaddr, mask;
};

static const u8 inner_host[4] = {192, 0, 2, 1};
static const u8 inner_board[4] = {192, 0, 2, 2};
static const u8 inner_host6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
static const u8 inner_board6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
static const u8 outer_host6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
static const u8 outer_board6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

static int s4;		/* raw ICMP: the echoes and the interface requests */
static int s6;		/* raw ICMPv6 */
static u8 in[2048];

static void
in4(struct sockaddr_in4 *sa, const u8 *a)
{
	memset(sa, 0, sizeof(*sa));
	sa->len = sizeof(*sa);
	sa->family = AF_INET;
	memcpy(sa->addr, a, 4);
}

static void
text4(const u8 *a, char *buf)
{
	snformat(buf, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

static int
readable(int s, int ms)
{
	struct pollfd p = {s, POLLIN, 0};
	return poll(&p, 1, ms) == 1;
}

static void
set_flags(int add, int clear)
{
	struct net_ifreq r;
	net_ifreq_named(&r, GIF);
	CHECK_EQ(ioctl(s4, IFIOC_GET_FLAGS, &r), 0);
	r.u.flags = (short)((r.u.flags | add) & ~clear);
	CHECK_EQ(ioctl(s4, SIOCSIFFLAGS, &r), 0);
}

/*
 * count echo requests to 192.0.2.1 through the tunnel: the replies that match; *tos
 * the TOS of the last (-1 when they differed).
 */
static int
pings4(int ident, int count, int *tos)
{
	struct sockaddr_in4 to;
	in4(&to, inner_host);
	int replies = 0;
	*tos = -2;
	for (int seq = 0; seq < count; seq++) {
		u8 pkt[20 + 8 + DATA];
		u8 *req = pkt + 20;
		memset(pkt, 0, sizeof(pkt));
		/* The header's length and offset go in this host's order. */
		const unsigned short len = sizeof(pkt);
		pkt[0] = 0x45;
		pkt[1] = SEND_TOS;
		memcpy(pkt + 2, &len, 2);
		pkt[8] = 64;
		pkt[9] = IPPROTO_ICMP;
		memcpy(pkt + 12, inner_board, 4);
		memcpy(pkt + 16, inner_host, 4);
		req[0] = 8;
		req[4] = (u8)(ident >> 8);
		req[5] = (u8)ident;
		req[7] = (u8)seq;
		for (int i = 0; i < DATA; i++)
			req[8 + i] = (u8)(i * 5 + seq);
		unsigned int c = net_cksum(req, 8 + DATA);
		req[2] = (u8)(c >> 8);
		req[3] = (u8)c;
		CHECK_EQ(sendto(s4, pkt, sizeof(pkt), 0, &to, sizeof(to)), (int)sizeof(pkt));
		for (int tries = 0; tries < 8; tries++) {
			if (!readable(s4, 2000))
				break;
			int n = (int)recvfrom(s4, in, sizeof(in), 0, NULL, NULL);
			int hl = (in[0] & 0xf) * 4;
			if (n < hl + 8 || in[hl] != 0 || (in[hl + 4] << 8 | in[hl + 5]) != ident ||
			    in[hl + 7] != seq || memcmp(in + 12, inner_host, 4) != 0)
				continue;
			CHECK_EQ(n - hl, 8 + DATA);
			CHECK(memcmp(in + hl + 8, req + 8, DATA) == 0);
			*tos = *tos == -2 || *tos == in[1] ? in[1] : -1;
			replies++;
			break;
		}
	}
	return replies;
}

/* count ICMPv6 echo requests to 2001:db8:9::1 through the tunnel: the replies. */
static int
pings6(int ident, int count)
{
	struct sockaddr_in6x to;
	net6_sin6(&to, inner_host6, 0);
	int replies = 0;
	for (int seq = 0; seq < count; seq++) {
		u8 req[8 + DATA];
		memset(req, 0, sizeof(req));
		req[0] = 128;
		req[4] = (u8)(ident >> 8);
		req[5] = (u8)ident;
		req[7] = (u8)seq;
		for (int i = 0; i < DATA; i++)
			req[8 + i] = (u8)(i * 7 + seq);
		/* The kernel sums ICMPv6 on a raw socket. */
		CHECK_EQ(sendto(s6, req, sizeof(req), 0, &to, sizeof(to)), (int)sizeof(req));
		for (int tries = 0; tries < 8; tries++) {
			if (!readable(s6, 2000))
				break;
			struct sockaddr_in6x from;
			unsigned int fl = sizeof(from);
			int n = (int)recvfrom(s6, in, sizeof(in), 0, &from, &fl);
			if (n != (int)sizeof(req) || in[0] != 129 || (in[4] << 8 | in[5]) != ident ||
			    in[7] != seq || memcmp(from.addr, inner_host6, 16) != 0)
				continue;
			CHECK(memcmp(in + 8, req + 8, DATA) == 0);
			replies++;
			break;
		}
	}
	return replies;
}

/* The flags of an address of gif0 or tlp0 (net6.h's helper reads tlp0's only). */
static int
addr6_flags(const char *ifname, const u8 *a)
{
	struct in6_ifreqx r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, ifname, strlen(ifname));
	r.u.addr.len = sizeof(r.u.addr);
	r.u.addr.family = AF_INET6;
	memcpy(r.u.addr.addr, a, 16);
	if (ioctl(net6_sock(), SIOCGIFAFLAG_IN6, &r) != 0)
		return -1;
	return r.u.flags6;
}

static int
addr6_wait(const char *ifname, const u8 *a, int ms)
{
	int f = addr6_flags(ifname, a);
	for (int waited = 0; (f < 0 || (f & NET6_NOTREADY)) && waited < ms; waited += 100) {
		net_sleep_ms(100);
		f = addr6_flags(ifname, a);
	}
	return f;
}

static void
add_addr6(const char *ifname, const u8 *a, const u8 *dst, int prefix)
{
	struct in6_aliasreqx r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, ifname, strlen(ifname));
	net6_sin6(&r.addr, a, 0);
	if (dst != NULL)
		net6_sin6(&r.dstaddr, dst, 0);
	u8 mask[16];
	memset(mask, 0, sizeof(mask));
	for (int i = 0; i < prefix; i++)
		mask[i / 8] |= (u8)(0x80 >> (i % 8));
	net6_sin6(&r.prefixmask, mask, 0);
	r.lifetime.vltime = r.lifetime.pltime = 0xffffffffu;
	CHECK_EQ(ioctl(net6_sock(), SIOCAIFADDR_IN6, &r), 0);
}

/* The echoes of one outer family: plain IPv4, IPv4 with ECN allowed, IPv6. */
static void
echoes(const char *outer, int ident)
{
	int tos = 0;
	int n = pings4(ident, 5, &tos);
	printf("tunnels: %s ipv4 %d replies tos 0x%02x\n", outer, n, tos & 0xff);
	CHECK_EQ(n, 5);
	CHECK_EQ(tos, 0x02);
	set_flags(IFFL_LINK1, 0);
	n = pings4(ident + 1, 3, &tos);
	printf("tunnels: %s ipv4 link1 %d replies tos 0x%02x\n", outer, n, tos & 0xff);
	CHECK_EQ(n, 3);
	CHECK_EQ(tos, 0x03);
	set_flags(0, IFFL_LINK1);
	n = pings6(ident + 2, 5);
	printf("tunnels: %s ipv6 %d replies\n", outer, n);
	CHECK_EQ(n, 5);
}

static void
show_tunnel4(void)
{
	char a[16], b[16];
	struct net_ifreq r;
	net_ifreq_named(&r, GIF);
	CHECK_EQ(ioctl(s4, IFIOC_GET_TUNNEL_SRC, &r), 0);
	text4(r.u.bytes + 4, a);
	net_ifreq_named(&r, GIF);
	CHECK_EQ(ioctl(s4, IFIOC_GET_TUNNEL_DST, &r), 0);
	text4(r.u.bytes + 4, b);
	printf("tunnels: gif0 tunnel %s -> %s\n", a, b);
}

static void
show_tunnel6(void)
{
	char a[40], b[40];
	struct in6_ifreqx r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, GIF, sizeof(GIF));
	CHECK_EQ(ioctl(net6_sock(), SIOCGIFPSRCADDR_IN6, &r), 0);
	net6_text(r.u.addr.addr, a);
	memset(&r, 0, sizeof(r));
	memcpy(r.name, GIF, sizeof(GIF));
	CHECK_EQ(ioctl(net6_sock(), SIOCGIFPDSTADDR_IN6, &r), 0);
	net6_text(r.u.addr.addr, b);
	printf("tunnels: gif0 tunnel %s -> %s\n", a, b);
}

int
main(int argc, char **argv)
{
	const int v6 = argc > 1 && strcmp(argv[1], "v6") == 0;
	net_up();
	net_need_link(3000);
	s4 = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	s6 = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	CHECK(s4 >= 0 && s6 >= 0);
	if (s4 < 0 || s6 < 0)
		u_done();
	const int one = 1;
	CHECK_EQ(setsockopt(s4, IPPROTO_IP, IP_HDRINCL, &one, sizeof(one)), 0);
	u32 filter[8];
	memset(filter, 0, sizeof(filter));
	filter[129 >> 5] = 1u << (129 & 31);
	CHECK_EQ(setsockopt(s6, IPPROTO_ICMPV6, ICMP6_FILTER, filter, sizeof(filter)), 0);

	struct net_ifreq q;
	net_ifreq_named(&q, GIF);
	CHECK_EQ(ioctl(s4, IFIOC_CLONE_CREATE, &q), 0);

	struct aliasreq t;
	memset(&t, 0, sizeof(t));
	memcpy(t.name, GIF, sizeof(GIF));
	in4(&t.addr, (const u8 *)"\xc6\x33\x64\x02");
	in4(&t.dstaddr, (const u8 *)"\xc6\x33\x64\x01");
	CHECK_EQ(ioctl(s4, IFIOC_SET_TUNNEL, &t), 0);
	show_tunnel4();

	struct aliasreq a;
	memset(&a, 0, sizeof(a));
	memcpy(a.name, GIF, sizeof(GIF));
	in4(&a.addr, inner_board);
	in4(&a.dstaddr, inner_host);
	in4(&a.mask, (const u8 *)"\xff\xff\xff\xff");
	CHECK_EQ(ioctl(s4, SIOCAIFADDR, &a), 0);
	add_addr6(GIF, inner_board6, inner_host6, 128);
	set_flags(IFFL_UP, 0);
	int f = addr6_wait(GIF, inner_board6, 5000);
	printf("tunnels: gif0 2001:db8:9::2 flags 0x%x\n", f);
	CHECK_EQ(f, 0);

	echoes("ipv4", 0x4700);

	if (v6) {
		add_addr6(NET_IF, outer_board6, NULL, 64);
		f = addr6_wait(NET_IF, outer_board6, 5000);
		printf("tunnels: tlp0 2001:db8:6::2 flags 0x%x\n", f);
		CHECK_EQ(f, 0);
		struct in6_aliasreqx t6;
		memset(&t6, 0, sizeof(t6));
		memcpy(t6.name, GIF, sizeof(GIF));
		net6_sin6(&t6.addr, outer_board6, 0);
		net6_sin6(&t6.dstaddr, outer_host6, 0);
		CHECK_EQ(ioctl(net6_sock(), IFIOC_SET_TUNNEL6, &t6), 0);
		show_tunnel6();
		echoes("ipv6", 0x4710);
	}

	CHECK_EQ(ioctl(s4, IFIOC_CLONE_DESTROY, &q), 0);
	net_ifreq_named(&q, GIF);
	const int gone = ioctl(s4, IFIOC_GET_TUNNEL_SRC, &q) == 0 ? 0 : errno;
	printf("tunnels: gif0 destroyed, get %d\n", gone);
	CHECK_EQ(gone, ENXIO);
	u_done();
}
