/*
 * IPv6 sockets against the host for the tests/net harness's sock6 cases (after netcfg,
 * run as root). 2001:db8:6::2/64 is added to tlp0 and awaited past detection; "ready";
 * then, each step printed:
 *   pings over a raw ICMPv6 socket whose filter passes echo replies only: five to
 *   2001:db8:6::1 and five to the host's link-local (scope id of tlp0), each reply with
 *   our identifier, sequence and data; with a filter blocking everything, none;
 *   UDP datagrams of 1, 512, 1452, 8000 and 65527 bytes to the host's echo server at
 *   [2001:db8:6::1]:7007, each read back equal, from that name, with packet information
 *   naming tlp0 and our address; one to ::ffff:198.51.100.1 (the host's IPv4 server)
 *   from a socket that is not IPv6-only;
 *   ff12::4242 joined on tlp0, "joined", and the host's datagram to it on port 7010;
 *   a raw socket of protocol 253, "raw", the host's datagram read on it; closed, "closed"
 *   (the host's next one draws parameter problem), then the peer's "done".
 */
#include "net6.h"

#define IPPROTO_IPV6 41
#define IPPROTO_ICMPV6 58
#define ICMP6_FILTER 18
#define IPV6_JOIN_GROUP 12
#define IPV6_PKTINFO 19
#define IPV6_V6ONLY 27
#define SOL_SOCKET 0xffff
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define PROTO_UNASSIGNED 253
#define ECHO_PORT 7007
#define GROUP_PORT 7010
#define DATA 56
#define BIG 65527

int bind(int, const void *, unsigned int);
int setsockopt(int, int, int, const void *, unsigned int);
struct iovec { void *base; size_t len; };
struct msghdr {
	void *name;
	unsigned int namelen;
	struct iovec *iov;
	int iovlen;
	void *control;
	unsigned int controllen;
	int flags;
};
ssize_t recvmsg(int, struct msghdr *, int);

static const u8 my_addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
static const u8 host6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
static const u8 host_ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 0, 0, 0x02};
static const u8 mapped4[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 1};
static const u8 group[16] = {0xff, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42, 0x42};
static const int sizes[] = {1, 512, 1452, 8000, BIG};

static u8 out[BIG], in[BIG + 1];

static int
readable(int s, int ms)
{
	struct pollfd p = {s, POLLIN, 0};
	return poll(&p, 1, ms) == 1;
}

static void
filter(int s, int pass_replies)
{
	u32 f[8];
	memset(f, 0, sizeof(f));
	if (pass_replies)
		f[129 >> 5] = 1u << (129 & 31);
	CHECK_EQ(setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, f, sizeof(f)), 0);
}

/* count echo requests to a, one at a time: the replies that match. */
static int
pings(int s, const u8 *a, u32 scope, int count)
{
	const int id = (getpid() & 0xffff) ^ (int)scope;
	struct sockaddr_in6x to;
	net6_sin6(&to, a, scope);
	int replies = 0;
	for (int seq = 0; seq < count; seq++) {
		u8 req[8 + DATA];
		memset(req, 0, sizeof(req));
		req[0] = 128;
		req[4] = (u8)(id >> 8);
		req[5] = (u8)id;
		req[6] = (u8)(seq >> 8);
		req[7] = (u8)seq;
		for (int i = 0; i < DATA; i++)
			req[8 + i] = (u8)(i * 3 + seq);
		/* The kernel sums ICMPv6 on a raw socket. */
		CHECK_EQ(sendto(s, req, sizeof(req), 0, &to, sizeof(to)), (int)sizeof(req));
		for (int tries = 0; tries < 8; tries++) {
			if (!readable(s, 1500))
				break;
			struct sockaddr_in6x from;
			unsigned int fl = sizeof(from);
			int n = (int)recvfrom(s, in, sizeof(in), 0, &from, &fl);
			if (n < 8 || in[0] != 129)
				continue;
			if ((in[4] << 8 | in[5]) != id || (in[6] << 8 | in[7]) != seq)
				continue;
			CHECK_EQ(n, (int)sizeof(req));
			CHECK(memcmp(in + 8, req + 8, DATA) == 0);
			CHECK(memcmp(from.addr, a, 16) == 0);
			replies++;
			break;
		}
	}
	return replies;
}

static void
ping_step(void)
{
	int s = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	CHECK(s >= 0);
	if (s < 0)
		return;
	filter(s, 1);
	printf("sock6x: ping 2001:db8:6::1 %d replies\n", pings(s, host6, 0, 5));
	printf("sock6x: ping fe80::ff:fe00:2%%tlp0 %d replies\n", pings(s, host_ll, 1, 5));
	filter(s, 0);
	printf("sock6x: ping blocked %d replies\n", pings(s, host6, 0, 2));
	(void)close(s);
}

static int
udp_socket(void)
{
	int s = socket(AF_INET6, SOCK_DGRAM, 0);
	CHECK(s >= 0);
	int big = 2 * BIG;
	CHECK_EQ(setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big)), 0);
	CHECK_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big)), 0);
	return s;
}

/* One datagram of n bytes to a's echo port and its echo: 1 when it came back equal. */
static int
echo(int s, const u8 *a, int n, int seed, u8 *pkt_addr, u32 *pkt_if, u8 *from_addr)
{
	for (int i = 0; i < n; i++)
		out[i] = (u8)(i * 7 + seed);
	struct sockaddr_in6x to;
	net6_sin6(&to, a, 0);
	to.port = (unsigned short)(ECHO_PORT >> 8 | (ECHO_PORT & 0xff) << 8);
	CHECK_EQ(sendto(s, out, (size_t)n, 0, &to, sizeof(to)), n);
	if (!readable(s, 5000))
		return 0;
	struct sockaddr_in6x from;
	u8 control[128];
	struct iovec iov = {in, sizeof(in)};
	struct msghdr m = {&from, sizeof(from), &iov, 1, control, sizeof(control), 0};
	int got = (int)recvmsg(s, &m, 0);
	memcpy(from_addr, from.addr, 16);
	/* A 12-byte head (length, level, type), the data at 16. */
	for (unsigned int off = 0; off + 16 <= m.controllen;) {
		int len, level, type;
		memcpy(&len, control + off, 4);
		memcpy(&level, control + off + 4, 4);
		memcpy(&type, control + off + 8, 4);
		if (len < 12)
			break;
		if (level == IPPROTO_IPV6 && type == IPV6_PKTINFO && len == 16 + 20) {
			memcpy(pkt_addr, control + off + 16, 16);
			memcpy(pkt_if, control + off + 32, 4);
		}
		off += (unsigned int)(len + 7) & ~7u;
	}
	return got == n && memcmp(in, out, (size_t)n) == 0 &&
	    from.port == to.port;
}

static void
udp_step(void)
{
	int s = udp_socket();
	int on = 1;
	CHECK_EQ(setsockopt(s, IPPROTO_IPV6, IPV6_PKTINFO, &on, sizeof(on)), 0);
	char t[48], f[48];
	for (unsigned int i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
		u8 pa[16], fa[16];
		u32 pi = 0;
		memset(pa, 0, sizeof(pa));
		memset(fa, 0, sizeof(fa));
		int ok = echo(s, host6, sizes[i], (int)i, pa, &pi, fa);
		net6_text(pa, t);
		net6_text(fa, f);
		printf("sock6x: echo %d bytes %s from %s to %s index %u\n", sizes[i],
		    ok ? "equal" : "lost or different", f, t, pi);
	}
	(void)close(s);
	/* A mapped address from a socket that takes IPv4 too. */
	s = udp_socket();
	int off = 0;
	CHECK_EQ(setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)), 0);
	u8 pa[16], fa[16];
	u32 pi = 0;
	memset(fa, 0, sizeof(fa));
	int ok = echo(s, mapped4, 100, 9, pa, &pi, fa);
	net6_text(fa, f);
	printf("sock6x: mapped echo 100 bytes %s from %s\n", ok ? "equal" : "lost or different", f);
	(void)close(s);
}

static void
group_step(int bpf)
{
	int s = udp_socket();
	struct sockaddr_in6x any;
	net6_sin6(&any, (const u8 *)"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0);
	any.port = (unsigned short)(GROUP_PORT >> 8 | (GROUP_PORT & 0xff) << 8);
	CHECK_EQ(bind(s, &any, sizeof(any)), 0);
	struct { u8 addr[16]; u32 ifindex; } mreq;
	memcpy(mreq.addr, group, 16);
	mreq.ifindex = 1;
	CHECK_EQ(setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof(mreq)), 0);
	CHECK(net_control(bpf, "joined", 60) == 60);
	printf("sock6x: joined ff12::4242\n");
	int got = -1;
	char f[48] = "";
	if (readable(s, 10000)) {
		struct sockaddr_in6x from;
		unsigned int fl = sizeof(from);
		got = (int)recvfrom(s, in, sizeof(in) - 1, 0, &from, &fl);
		net6_text(from.addr, f);
	}
	if (got >= 0)
		in[got] = 0;
	printf("sock6x: group datagram %d bytes \"%s\" from %s\n", got, got >= 0 ? (char *)in : "", f);
	(void)close(s);
}

static void
raw_step(int bpf)
{
	int s = socket(AF_INET6, SOCK_RAW, PROTO_UNASSIGNED);
	CHECK(s >= 0);
	if (s < 0)
		return;
	CHECK(net_control(bpf, "raw", 60) == 60);
	printf("sock6x: raw 253 open\n");
	int got = -1;
	char f[48] = "";
	if (readable(s, 10000)) {
		struct sockaddr_in6x from;
		unsigned int fl = sizeof(from);
		got = (int)recvfrom(s, in, sizeof(in) - 1, 0, &from, &fl);
		net6_text(from.addr, f);
	}
	if (got >= 0)
		in[got] = 0;
	printf("sock6x: raw 253 %d bytes \"%s\" from %s\n", got, got >= 0 ? (char *)in : "", f);
	(void)close(s);
}

int
main(void)
{
	net_up();
	net_need_link(3000);
	int s = net6_sock();
	struct in6_aliasreqx a;
	memset(&a, 0, sizeof(a));
	memcpy(a.name, NET_IF, sizeof(NET_IF));
	net6_sin6(&a.addr, my_addr, 0);
	static const u8 mask64[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	net6_sin6(&a.prefixmask, mask64, 0);
	a.lifetime.vltime = a.lifetime.pltime = 0xffffffffu;
	CHECK_EQ(ioctl(s, SIOCAIFADDR_IN6, &a), 0);
	int f = net6_wait_ready(my_addr, 5000);
	int fl = net6_wait_ready(net6_board_ll, 5000);
	printf("sock6x: 2001:db8:6::2 flags 0x%x, link-local 0x%x\n", f, fl);
	CHECK_EQ(f, 0);
	CHECK_EQ(fl, 0);
	int bpf = net_bpf();
	if (bpf < 0)
		u_done();
	CHECK(net_control(bpf, "ready", 60) == 60);
	printf("sock6x: ready\n");
	ping_step();
	udp_step();
	group_step(bpf);
	raw_step(bpf);
	CHECK(net_control(bpf, "closed", 60) == 60);
	printf("sock6x: raw 253 closed\n");
	net6_wait_peer(bpf, "done");
	(void)close(bpf);
	u_done();
}
