/*
 * UDP on tlp0 for the tests/net harness (root, after netcfg gave it 198.51.100.2/24):
 *   udpx echo       datagrams of each size in SIZES to the host's echo server at
 *                   198.51.100.1:7007, each read back equal, from that address and port;
 *   udpx broadcast  a socket on 0.0.0.0:7008 asking for the destination address, held
 *                   while the host probes an unbound port and sends to 198.51.100.255:7008;
 *                   then a broadcast to 7008 without SO_BROADCAST (EACCES) and with it;
 *   udpx multicast  239.1.1.1 joined on 0.0.0.0:7010, held while the host hears the reports
 *                   and sends to the group; again with 14 more groups joined; left;
 *                   joined again and held while the host queries as a version-1 router;
 *                   left again.
 */
#include "netlib.h"

#define EACCES 13
#define AF_INET 2
#define SOCK_DGRAM 2
#define SOL_SOCKET 0xffff
#define SO_BROADCAST 0x0020
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define IPPROTO_IP 0
#define IP_RECVDSTADDR 7
#define IP_ADD_MEMBERSHIP 12
#define IP_DROP_MEMBERSHIP 13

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

#define ECHO_PORT 7007
#define BCAST_PORT 7008
#define GROUP_PORT 7010
#define EXTRA_GROUPS 14
#define MAX_DGRAM 65507
static const int SIZES[] = {1, 512, 1472, 1473, 8000, MAX_DGRAM};

static u8 out[MAX_DGRAM], in[MAX_DGRAM + 1];

static unsigned short
port16(int p)
{
	return (unsigned short)(((p & 0xff) << 8) | ((p >> 8) & 0xff));
}

static void
in4(struct sockaddr_in4 *sa, int a, int b, int c, int d, int port)
{
	memset(sa, 0, sizeof(*sa));
	sa->len = sizeof(*sa);
	sa->family = AF_INET;
	sa->port = port16(port);
	sa->addr[0] = (u8)a;
	sa->addr[1] = (u8)b;
	sa->addr[2] = (u8)c;
	sa->addr[3] = (u8)d;
}

static int
readable(int s, int ms)
{
	struct pollfd p = {s, POLLIN, 0};
	return poll(&p, 1, ms) == 1;
}

static int
udp_socket(void)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	CHECK(s >= 0);
	if (s < 0)
		u_done();
	/* The largest datagram must fit both buffers. */
	int big = 2 * MAX_DGRAM;
	CHECK_EQ(setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big)), 0);
	CHECK_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big)), 0);
	return s;
}

static void
hold(void)
{
	int bpf = net_bpf();
	CHECK(bpf >= 0);
	if (bpf < 0)
		u_done();
	net_hold(bpf, "udpx", 60);
	printf("udpx: released\n");
	(void)close(bpf);
}

static void
echo(void)
{
	int s = udp_socket();
	struct sockaddr_in4 server;
	in4(&server, 198, 51, 100, 1, ECHO_PORT);
	for (unsigned int k = 0; k < sizeof(SIZES) / sizeof(SIZES[0]); k++) {
		int n = SIZES[k];
		for (int i = 0; i < n; i++)
			out[i] = (u8)(i * 7 + k);
		int ok = 0, sent = 0;
		/* A lost frame costs a second try, not the case. */
		for (int tries = 0; tries < 3 && !ok; tries++) {
			sent = (int)sendto(s, out, (size_t)n, 0, &server, sizeof(server));
			if (sent != n) {
				printf("udpx: sendto %d bytes: %d, errno %d\n", n, sent, errno);
				break;
			}
			while (!ok && readable(s, 2000)) {
				struct sockaddr_in4 from;
				unsigned int flen = sizeof(from);
				memset(&from, 0, sizeof(from));
				int got = (int)recvfrom(s, in, sizeof(in), 0, &from, &flen);
				if (got == n && memcmp(in, out, (size_t)n) == 0 && flen == sizeof(from) &&
				    memcmp(from.addr, server.addr, 4) == 0 && from.port == server.port)
					ok = 1;
				else
					printf("udpx: echo of %d: got %d bytes from %d.%d.%d.%d:%d\n", n, got,
					    from.addr[0], from.addr[1], from.addr[2], from.addr[3],
					    port16(from.port));
			}
		}
		printf("udpx: echo %d %s\n", n, ok ? "ok" : "missing");
		CHECK(ok);
	}
	(void)close(s);
}

static void
broadcast(void)
{
	int s = udp_socket();
	struct sockaddr_in4 any, bcast;
	in4(&any, 0, 0, 0, 0, BCAST_PORT);
	in4(&bcast, 198, 51, 100, 255, BCAST_PORT);
	CHECK_EQ(bind(s, &any, sizeof(any)), 0);
	int on = 1;
	CHECK_EQ(setsockopt(s, IPPROTO_IP, IP_RECVDSTADDR, &on, sizeof(on)), 0);
	/* The host's probes and broadcast come meanwhile. */
	hold();

	int got = -1;
	u8 dst[4] = {0, 0, 0, 0};
	if (readable(s, 2000)) {
		struct sockaddr_in4 from;
		u8 control[64];
		struct iovec iov = {in, sizeof(in)};
		struct msghdr m = {&from, sizeof(from), &iov, 1, control, sizeof(control), 0};
		got = (int)recvmsg(s, &m, 0);
		/* One message: a 12-byte head (length, level, type), the data at 16. */
		if (got >= 0 && m.controllen >= 20) {
			int len, level, type;
			memcpy(&len, control, 4);
			memcpy(&level, control + 4, 4);
			memcpy(&type, control + 8, 4);
			if (len == 16 + 4 && level == IPPROTO_IP && type == IP_RECVDSTADDR)
				memcpy(dst, control + 16, 4);
		}
	}
	if (got >= 0)
		in[got] = 0;
	printf("udpx: broadcast %d bytes \"%s\" to %d.%d.%d.%d\n", got, got >= 0 ? (char *)in : "",
	    dst[0], dst[1], dst[2], dst[3]);

	static const char hello[] = "udpx broadcast";
	ssize_t r = sendto(s, hello, sizeof(hello) - 1, 0, &bcast, sizeof(bcast));
	printf("udpx: broadcast without SO_BROADCAST %d errno %d\n", (int)r, r < 0 ? errno : 0);
	CHECK_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)), 0);
	r = sendto(s, hello, sizeof(hello) - 1, 0, &bcast, sizeof(bcast));
	printf("udpx: broadcast with SO_BROADCAST %d\n", (int)r);
	(void)close(s);
}

/* The group and tlp0's address: by route the group would need one of its own. */
static const u8 mreq[8] = {239, 1, 1, 1, 198, 51, 100, 2};

static void
membership(int s, int opt, const char *what)
{
	int r = setsockopt(s, IPPROTO_IP, opt, mreq, sizeof(mreq));
	printf("udpx: %s 239.1.1.1 %d\n", what, r < 0 ? errno : 0);
	CHECK_EQ(r, 0);
}

static void
multicast(void)
{
	int s = udp_socket();
	struct sockaddr_in4 any;
	in4(&any, 0, 0, 0, 0, GROUP_PORT);
	CHECK_EQ(bind(s, &any, sizeof(any)), 0);
	membership(s, IP_ADD_MEMBERSHIP, "joined");
	/* The host hears both reports and sends to the group. */
	hold();
	int got = readable(s, 2000) ? (int)recvfrom(s, in, sizeof(in), 0, NULL, NULL) : -1;
	if (got >= 0)
		in[got] = 0;
	printf("udpx: group datagram %d bytes \"%s\"\n", got, got >= 0 ? (char *)in : "");

	/*
	 * More groups than the chip's perfect filter holds beside the station, broadcast
	 * and all-hosts: it filters by hash, and the group must still come in.
	 */
	int extra = udp_socket();
	int joined = 0;
	for (int i = 1; i <= EXTRA_GROUPS; i++) {
		const u8 m[8] = {239, 2, 0, (u8)i, 198, 51, 100, 2};
		joined += setsockopt(extra, IPPROTO_IP, IP_ADD_MEMBERSHIP, m, sizeof(m)) == 0;
	}
	printf("udpx: joined %d more groups\n", joined);
	CHECK_EQ(joined, EXTRA_GROUPS);
	hold();
	got = readable(s, 2000) ? (int)recvfrom(s, in, sizeof(in), 0, NULL, NULL) : -1;
	if (got >= 0)
		in[got] = 0;
	printf("udpx: group datagram %d bytes \"%s\"\n", got, got >= 0 ? (char *)in : "");
	(void)close(extra);

	membership(s, IP_DROP_MEMBERSHIP, "left");
	membership(s, IP_ADD_MEMBERSHIP, "joined");
	/* The host queries as a version-1 router and hears the answer. */
	hold();
	membership(s, IP_DROP_MEMBERSHIP, "left");
	(void)close(s);
}

int
main(int argc, char **argv)
{
	net_up();
	net_need_link(3000);
	if (argc > 1 && strcmp(argv[1], "echo") == 0)
		echo();
	else if (argc > 1 && strcmp(argv[1], "broadcast") == 0)
		broadcast();
	else if (argc > 1 && strcmp(argv[1], "multicast") == 0)
		multicast();
	else
		u_skip("udpx echo|broadcast|multicast");
	u_done();
}
