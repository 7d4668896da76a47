/*
 * TCP over IPv6 on tlp0 for the tests/net harness's ipv6 cases (root, after sock6x gave
 * tlp0 2001:db8:6::2/64 and netcfg 198.51.100.2/24):
 *   tcp6x client N  N exchanges with the host's server on port 7001 (tests/net/tcp_peer.py
 *                   on an IPv6 listener): the first to the host's link-local address with
 *                   tlp0's scope id, the others to 2001:db8:6::1; each 1 MiB of the
 *                   pattern (seed 1) in 8 KiB writes, then the server's 1 MiB (seed 2)
 *                   read to its end of file;
 *   tcp6x server    listens on [::]:7012 taking IPv4 too and on [::]:7013 IPv6 only,
 *                   "tcp6x: listening", then serves two clients on 7012 one after the
 *                   other: the client's 1 MiB (seed 1) read to its end of file, 1 MiB
 *                   (seed 2) sent back, each with the peer's name printed.
 */
#include "net6.h"

#define SOCK_STREAM 1
#define IPPROTO_IPV6 41
#define IPV6_V6ONLY 27
#define EXCHANGE_PORT 7001
#define DUAL_PORT 7012
#define V6ONLY_PORT 7013
#define MIB (1024 * 1024)

int connect(int, const void *, unsigned int);
int bind(int, const void *, unsigned int);
int listen(int, int);
int accept(int, void *, unsigned int *);
int setsockopt(int, int, int, const void *, unsigned int);

static const u8 host6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
static const u8 host_ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 0, 0, 0x02};
static const u8 any[16];

static unsigned short
port_of(int port)
{
	return (unsigned short)(((port & 0xff) << 8) | ((port >> 8) & 0xff));
}

static void
exchange(const u8 *a, u32 scope)
{
	char t[48];
	net6_text(a, t);
	struct sockaddr_in6x sa;
	net6_sin6(&sa, a, scope);
	sa.port = port_of(EXCHANGE_PORT);
	int s = socket(AF_INET6, SOCK_STREAM, 0);
	CHECK(s >= 0);
	if (s < 0)
		u_done();
	if (connect(s, &sa, sizeof(sa)) != 0) {
		printf("tcp6x: connect to [%s]:%d: errno %d\n", t, EXCHANGE_PORT, errno);
		CHECK_EQ(errno, 0);
		u_done();
	}
	u32 sent = net_send_pattern("tcp6x", s, MIB, 1);
	long long got = net_read_pattern("tcp6x", s, 2);
	printf("tcp6x: exchange [%s] sent %d received %d\n", t, (int)sent, (int)got);
	CHECK_EQ(sent, MIB);
	CHECK_EQ(got, MIB);
	CHECK_EQ(close(s), 0);
}

static int
listener(int port, int v6only)
{
	int s = socket(AF_INET6, SOCK_STREAM, 0);
	CHECK(s >= 0);
	if (s < 0)
		u_done();
	CHECK_EQ(setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)), 0);
	struct sockaddr_in6x sa;
	net6_sin6(&sa, any, 0);
	sa.port = port_of(port);
	CHECK_EQ(bind(s, &sa, sizeof(sa)), 0);
	CHECK_EQ(listen(s, 2), 0);
	return s;
}

static void
server(void)
{
	int dual = listener(DUAL_PORT, 0);
	int only = listener(V6ONLY_PORT, 1);
	printf("tcp6x: listening\n");
	for (int i = 0; i < 2; i++) {
		struct sockaddr_in6x peer;
		unsigned int len = sizeof(peer);
		memset(&peer, 0, sizeof(peer));
		int c = accept(dual, &peer, &len);
		CHECK(c >= 0);
		if (c < 0)
			break;
		char t[48];
		net6_text(peer.addr, t);
		long long got = net_read_pattern("tcp6x", c, 1);
		u32 sent = net_send_pattern("tcp6x", c, MIB, 2);
		printf("tcp6x: served [%s] family %d length %d received %d sent %d\n", t, peer.family,
		    (int)len, (int)got, (int)sent);
		CHECK_EQ(got, MIB);
		CHECK_EQ(sent, MIB);
		CHECK_EQ(close(c), 0);
	}
	(void)close(dual);
	(void)close(only);
}

int
main(int argc, char **argv)
{
	net_up();
	net_need_link(3000);
	(void)net6_sock();
	if (argc > 2 && strcmp(argv[1], "client") == 0) {
		int n = argv[2][0] - '0';
		exchange(host_ll, 1);
		for (int i = 1; i < n; i++)
			exchange(host6, 0);
	} else if (argc > 1 && strcmp(argv[1], "server") == 0) {
		server();
	} else {
		u_skip("tcp6x client N|server");
	}
	u_done();
}
