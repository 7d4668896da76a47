/*
 * gif tunnels for the tests/net harness (root, after netcfg gave tlp0 198.51.100.2/24):
 *   tunnels       gif0 from 198.51.100.2 to the host at 198.51.100.1, inner 192.0.2.2
 *                 to 192.0.2.1 and 2001:db8:9::2 to 2001:db8:9::1; echoes through it,
 *                 first plain, then with IFFL_LINK1 (ECN allowed), then IPv6 inside;
 *                 the tunnel read back; gif0 destroyed.
 *   tunnels v6    the same, then the outer pair moved to IPv6 (tlp0 gains
 *                 2001:db8:6::2/64, the host is 2001:db8:6::1) and the echoes again.
 *   tunnels lo0   no cable: lo0 holds 198.51.100.1, .2, 2001:db8:a::1 and ::2; gif0
 *                 .1 -> .2 with 192.0.2.1 -> .2 inside, gif1 the reverse; echoes from
 *                 192.0.2.1 to .2 cross both units, and what lo0 carried is read from a
 *                 capture descriptor on it: plain, with IFFL_LINK1 on gif0, and one
 *                 1400-byte echo over the IPv6 pair (minimum-MTU fragments).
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
#define MAX_DATA 1372	/* a 1400-byte inner packet */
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
static u8 in[4096];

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
set_flags(const char *unit, int add, int clear)
{
	struct net_ifreq r;
	net_ifreq_named(&r, unit);
	CHECK_EQ(ioctl(s4, IFIOC_GET_FLAGS, &r), 0);
	r.u.flags = (short)((r.u.flags | add) & ~clear);
	CHECK_EQ(ioctl(s4, SIOCSIFFLAGS, &r), 0);
}

/*
 * count echo requests of data bytes from src to dst (inner addresses): the replies that
 * match; *tos the TOS of the last (-1 when they differed).
 */
static int
pings4_from(const u8 *src, const u8 *dst, int ident, int count, int data, int *tos)
{
	static u8 pkt[20 + 8 + MAX_DATA];
	struct sockaddr_in4 to;
	in4(&to, dst);
	int replies = 0;
	*tos = -2;
	for (int seq = 0; seq < count; seq++) {
		u8 *req = pkt + 20;
		memset(pkt, 0, sizeof(pkt));
		/* The header's length and offset go in this host's order. */
		const unsigned short len = (unsigned short)(28 + data);
		pkt[0] = 0x45;
		pkt[1] = SEND_TOS;
		memcpy(pkt + 2, &len, 2);
		pkt[8] = 64;
		pkt[9] = IPPROTO_ICMP;
		memcpy(pkt + 12, src, 4);
		memcpy(pkt + 16, dst, 4);
		req[0] = 8;
		req[4] = (u8)(ident >> 8);
		req[5] = (u8)ident;
		req[7] = (u8)seq;
		for (int i = 0; i < data; i++)
			req[8 + i] = (u8)(i * 5 + seq);
		unsigned int c = net_cksum(req, 8 + data);
		req[2] = (u8)(c >> 8);
		req[3] = (u8)c;
		CHECK_EQ(sendto(s4, pkt, len, 0, &to, sizeof(to)), len);
		for (int tries = 0; tries < 8; tries++) {
			if (!readable(s4, 2000))
				break;
			int n = (int)recvfrom(s4, in, sizeof(in), 0, NULL, NULL);
			int hl = (in[0] & 0xf) * 4;
			if (n < hl + 8 || in[hl] != 0 || (in[hl + 4] << 8 | in[hl + 5]) != ident ||
			    in[hl + 7] != seq || memcmp(in + 12, dst, 4) != 0)
				continue;
			CHECK_EQ(n - hl, 8 + data);
			CHECK(memcmp(in + hl + 8, req + 8, (size_t)data) == 0);
			*tos = *tos == -2 || *tos == in[1] ? in[1] : -1;
			replies++;
			break;
		}
	}
	return replies;
}

static int
pings4(int ident, int count, int *tos)
{
	return pings4_from(inner_board, inner_host, ident, count, DATA, tos);
}

/* count ICMPv6 echo requests to dst through a tunnel: the replies. */
static int
pings6_to(const u8 *dst, int ident, int count)
{
	struct sockaddr_in6x to;
	net6_sin6(&to, dst, 0);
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
			    in[7] != seq || memcmp(from.addr, dst, 16) != 0)
				continue;
			CHECK(memcmp(in + 8, req + 8, DATA) == 0);
			replies++;
			break;
		}
	}
	return replies;
}

static int
pings6(int ident, int count)
{
	return pings6_to(inner_host6, ident, count);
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
	set_flags(GIF, IFFL_LINK1, 0);
	n = pings4(ident + 1, 3, &tos);
	printf("tunnels: %s ipv4 link1 %d replies tos 0x%02x\n", outer, n, tos & 0xff);
	CHECK_EQ(n, 3);
	CHECK_EQ(tos, 0x03);
	set_flags(GIF, 0, IFFL_LINK1);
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

/* ---- Two tunnels in this kernel over lo0 ---- */

#define IFIOC_SET_MTU 0x8020697fUL

static const u8 lo_a[4] = {198, 51, 100, 1};
static const u8 lo_b[4] = {198, 51, 100, 2};
static const u8 lo_a6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
static const u8 lo_b6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
static const u8 all_ones[4] = {0xff, 0xff, 0xff, 0xff};
static u8 cap[NET_BPF_BUFLEN];

static void
add4(const char *ifname, const u8 *addr, const u8 *dst)
{
	struct aliasreq a;
	memset(&a, 0, sizeof(a));
	memcpy(a.name, ifname, strlen(ifname));
	in4(&a.addr, addr);
	if (dst != NULL)
		in4(&a.dstaddr, dst);
	in4(&a.mask, all_ones);
	CHECK_EQ(ioctl(s4, SIOCAIFADDR, &a), 0);
}

static void
unit(const char *name, const u8 *src, const u8 *dst, const u8 *in_src, const u8 *in_dst)
{
	struct net_ifreq q;
	net_ifreq_named(&q, name);
	CHECK_EQ(ioctl(s4, IFIOC_CLONE_CREATE, &q), 0);
	struct aliasreq t;
	memset(&t, 0, sizeof(t));
	memcpy(t.name, name, strlen(name));
	in4(&t.addr, src);
	in4(&t.dstaddr, dst);
	CHECK_EQ(ioctl(s4, IFIOC_SET_TUNNEL, &t), 0);
	/* Room for a 1400-byte inner packet without inner fragments. */
	net_ifreq_named(&q, name);
	q.u.value = 1500;
	CHECK_EQ(ioctl(s4, IFIOC_SET_MTU, &q), 0);
	add4(name, in_src, in_dst);
	set_flags(name, IFFL_UP, 0);
}

static void
tunnel6(const char *name, const u8 *src, const u8 *dst)
{
	struct in6_aliasreqx t6;
	memset(&t6, 0, sizeof(t6));
	memcpy(t6.name, name, strlen(name));
	net6_sin6(&t6.addr, src, 0);
	net6_sin6(&t6.dstaddr, dst, 0);
	CHECK_EQ(ioctl(net6_sock(), IFIOC_SET_TUNNEL6, &t6), 0);
}

static int
lo0_bpf(void)
{
	int fd = open("/dev/bpf0", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		u_done();
	int v = NET_BPF_BUFLEN;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &v), 0);
	struct net_ifreq r;
	net_ifreq_named(&r, "lo0");
	CHECK_EQ(ioctl(fd, BPFIOC_SET_IF, &r), 0);
	v = 1;
	CHECK_EQ(ioctl(fd, BPFIOC_IMMEDIATE, &v), 0);
	CHECK_EQ(ioctl(fd, BPFIOC_SET_SEESENT, &v), 0);
	return fd;
}

/* What lo0 carried of the tunnels since the last look. */
struct outer {
	int packets, requests;
	int bad_ttl, bad_len;
	int request_tos;		/* -1: they differed */
	char pieces[96];		/* the IPv6 requests' fragments: offset+length ... */
};

static unsigned int
get16(const u8 *p)
{
	return (unsigned int)(p[0] << 8 | p[1]);
}

/*
 * The tunnels' packets of IPv4 inside IPv4 or IPv6 (the units' own IPv6 chatter crosses
 * the tunnels too, inside protocol 41: not counted).
 */
static void
outer4(const u8 *ip, unsigned int len, struct outer *o)
{
	if (len < 40 || ip[9] != 4)
		return;
	o->packets++;
	o->bad_ttl += ip[8] != 30;
	o->bad_len += get16(ip + 2) != 20 + get16(ip + 22);
	if (memcmp(ip + 12, lo_a, 4) == 0) {
		o->requests++;
		o->request_tos = o->request_tos == -2 || o->request_tos == ip[1] ? ip[1] : -1;
	}
}

static void
outer6(const u8 *ip, unsigned int len, struct outer *o)
{
	if (len < 48)
		return;
	if (ip[6] != 4 && (ip[6] != 44 || ip[40] != 4))
		return;
	o->packets++;
	o->bad_ttl += ip[7] != 30;
	const int request = memcmp(ip + 8, lo_a6, 16) == 0;
	o->requests += request;
	if (ip[6] != 44)
		return;
	const unsigned int word = get16(ip + 42);
	if (request) {
		size_t n = strlen(o->pieces);
		snformat(o->pieces + n, sizeof(o->pieces) - n, "%s%d+%d%s", n ? " " : "",
		    (int)(word & 0xfff8), (int)get16(ip + 4) - 8, word & 1 ? "" : " last");
	}
}

static void
look(int bpf, struct outer *o)
{
	memset(o, 0, sizeof(*o));
	o->request_tos = -2;
	while (readable(bpf, 300)) {
		ssize_t got = read(bpf, cap, sizeof(cap));
		CHECK(got > 0);
		if (got <= 0)
			return;
		for (int off = 0; off + 18 <= got;) {
			struct net_rec h;
			memcpy(&h, cap + off, sizeof(h));
			if (off + h.hdrlen + (int)h.caplen > got)
				break;
			const u8 *d = cap + off + h.hdrlen;
			off += (int)((h.hdrlen + h.caplen + 3) & ~3u);
			if (h.caplen < 4)
				continue;
			u32 af;
			memcpy(&af, d, 4);
			if (af == AF_INET)
				outer4(d + 4, h.caplen - 4, o);
			else if (af == AF_INET6)
				outer6(d + 4, h.caplen - 4, o);
		}
	}
}

static void
report(const char *what, int replies, const struct outer *o)
{
	printf("tunnels: lo0 %s %d replies, outer %d packets %d requests, ttl not 30 %d, "
	    "length not +20 %d, request tos 0x%02x\n", what, replies, o->packets, o->requests,
	    o->bad_ttl, o->bad_len, o->request_tos & 0xff);
}

static void
lo0_mode(void)
{
	add4("lo0", lo_a, NULL);
	add4("lo0", lo_b, NULL);
	add_addr6("lo0", lo_a6, NULL, 128);
	add_addr6("lo0", lo_b6, NULL, 128);
	/*
	 * IPv4 inside only: an IPv6 address of this host is reached through lo0, never
	 * through the other unit.
	 */
	unit("gif0", lo_a, lo_b, inner_host, inner_board);
	unit("gif1", lo_b, lo_a, inner_board, inner_host);
	CHECK_EQ(addr6_wait("lo0", lo_a6, 5000), 0);
	CHECK_EQ(addr6_wait("lo0", lo_b6, 5000), 0);
	const int bpf = lo0_bpf();
	struct outer o;
	look(bpf, &o);	/* what the set-up sent */

	int tos = 0;
	int n = pings4_from(inner_host, inner_board, 0x4720, 3, DATA, &tos);
	look(bpf, &o);
	report("ipv4 in ipv4", n, &o);
	set_flags("gif0", IFFL_LINK1, 0);
	n = pings4_from(inner_host, inner_board, 0x4721, 3, DATA, &tos);
	look(bpf, &o);
	report("ipv4 in ipv4 link1", n, &o);
	set_flags("gif0", 0, IFFL_LINK1);

	tunnel6("gif0", lo_a6, lo_b6);
	tunnel6("gif1", lo_b6, lo_a6);
	look(bpf, &o);
	n = pings4_from(inner_host, inner_board, 0x4723, 1, MAX_DATA, &tos);
	look(bpf, &o);
	printf("tunnels: lo0 1400 in ipv6 %d replies, outer %d packets %d requests, "
	    "hop limit not 30 %d, request pieces %s\n", n, o.packets, o.requests, o.bad_ttl,
	    o.pieces);

	struct net_ifreq q;
	net_ifreq_named(&q, "gif0");
	CHECK_EQ(ioctl(s4, IFIOC_CLONE_DESTROY, &q), 0);
	net_ifreq_named(&q, "gif1");
	CHECK_EQ(ioctl(s4, IFIOC_CLONE_DESTROY, &q), 0);
}

int
main(int argc, char **argv)
{
	const int v6 = argc > 1 && strcmp(argv[1], "v6") == 0;
	if (argc <= 1 || strcmp(argv[1], "lo0") != 0) {
		net_up();
		net_need_link(3000);
	}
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

	if (argc > 1 && strcmp(argv[1], "lo0") == 0) {
		lo0_mode();
		u_done();
	}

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
	set_flags(GIF, IFFL_UP, 0);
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
