/*
 * The board as a TCP server for the tests/net harness (root, after netcfg gave tlp0
 * 198.51.100.2/24); tests/net/tcp_peer.py's clients hold the other side of each constant.
 *   tcpd serve N   (N a digit) listens on 198.51.100.2:7002 with backlog 2 and serves
 *                  N connections one after the other: the client's 1 MiB (seed 1) read
 *                  to its end of file, then 1 MiB back (seed 2); clients beyond the one
 *                  served wait queued;
 *   tcpd flood     serves 2 the same way (the host floods the port with SYNs meanwhile),
 *                  and before closing the second, 4 s later, prints the TCP blocks
 *                  net.inet.tcp.pcblist lists, one line each;
 *   tcpd sysctl    net.inet.tcp.mssdflt read, 31 refused, net.inet.tcp.sack.enable read.
 */
#include "netlib.h"

#define EINVAL 22
#define AF_INET 2
#define SOCK_STREAM 1
#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define CTL_NET 4
#define IPPROTO_TCP 6

#define SERVER_PORT 7002
#define BACKLOG 2
#define EXCHANGE_BYTES (1024 * 1024)

/* The 640-byte record of a pcblist read: the fields shown here. */
#define PCBINFO_SIZE 640
#define PI_PROTOCOL 32
#define PI_TCP_STATE 48
#define PI_SRC 72
#define PI_DST 336

int bind(int, const void *, unsigned int);
int listen(int, int);
int accept(int, void *, unsigned int *);
int setsockopt(int, int, int, const void *, unsigned int);

static void pcblist(void);

static void
serve(int count, int list)
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	CHECK(s >= 0);
	if (s < 0)
		u_done();
	const int on = 1;
	CHECK_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
	struct sockaddr_in4 sa;
	memset(&sa, 0, sizeof(sa));
	sa.len = sizeof(sa);
	sa.family = AF_INET;
	sa.port = (unsigned short)(((SERVER_PORT & 0xff) << 8) | (SERVER_PORT >> 8));
	sa.addr[0] = 198;
	sa.addr[1] = 51;
	sa.addr[2] = 100;
	sa.addr[3] = 2;
	CHECK_EQ(bind(s, &sa, sizeof(sa)), 0);
	CHECK_EQ(listen(s, BACKLOG), 0);
	printf("tcpd: listening on 198.51.100.2:%d backlog %d\n", SERVER_PORT, BACKLOG);
	for (int n = 0; n < count; n++) {
		struct sockaddr_in4 from;
		unsigned int fromlen = sizeof(from);
		int c = accept(s, &from, &fromlen);
		if (c < 0) {
			printf("tcpd: accept: errno %d\n", errno);
			CHECK(c >= 0);
			break;
		}
		long long got = net_read_pattern("tcpd", c, 1);
		u32 sent = got == EXCHANGE_BYTES ? net_send_pattern("tcpd", c, EXCHANGE_BYTES, 2) : 0;
		printf("tcpd: connection %d received %d sent %u\n", n + 1, (int)got, sent);
		CHECK_EQ(got, EXCHANGE_BYTES);
		CHECK_EQ(sent, EXCHANGE_BYTES);
		if (list && n == count - 1) {
			/* Past the flood's first resend time: its entries would show by now. */
			net_sleep_ms(4000);
			pcblist();
		}
		CHECK_EQ(close(c), 0);
	}
	CHECK_EQ(close(s), 0);
}

static int
tcp_node(int *mib, const char *name)
{
	mib[0] = CTL_NET;
	mib[1] = AF_INET;
	mib[2] = IPPROTO_TCP;
	mib[3] = net_sysctl_node(mib, 3, name);
	return mib[3];
}

static u8 records[PCBINFO_SIZE * 32];

static void
pcblist(void)
{
	int mib[8];
	CHECK(tcp_node(mib, "pcblist") >= 0);
	mib[4] = mib[5] = 0;
	mib[6] = PCBINFO_SIZE;
	mib[7] = (int)(sizeof(records) / PCBINFO_SIZE);
	size_t len = sizeof(records);
	int r = sysctl(mib, 8, records, &len, NULL, 0);
	CHECK_EQ(r, 0);
	if (r != 0)
		return;
	for (size_t off = 0; off + PCBINFO_SIZE <= len; off += PCBINFO_SIZE) {
		const u8 *p = records + off;
		const u8 *src = p + PI_SRC, *dst = p + PI_DST;
		printf("tcpd: pcb proto %u state %d %d.%d.%d.%d:%d %d.%d.%d.%d:%d\n",
		    net_get32(p + PI_PROTOCOL), (int)net_get32(p + PI_TCP_STATE), src[4], src[5],
		    src[6], src[7], src[2] << 8 | src[3], dst[4], dst[5], dst[6], dst[7],
		    dst[2] << 8 | dst[3]);
	}
	printf("tcpd: pcblist %u records\n", (unsigned)(len / PCBINFO_SIZE));
}

static void
tunables(void)
{
	int mib[5];
	CHECK(tcp_node(mib, "mssdflt") >= 0);
	int v = -1;
	size_t len = sizeof(v);
	CHECK_EQ(sysctl(mib, 4, &v, &len, NULL, 0), 0);
	printf("tcpd: net.inet.tcp.mssdflt %d\n", v);
	const int small = 31;
	int r = sysctl(mib, 4, NULL, NULL, &small, sizeof(small));
	int e = r == 0 ? 0 : errno;
	printf("tcpd: net.inet.tcp.mssdflt = 31: %d errno %d\n", r, e);
	CHECK_EQ(e, EINVAL);
	v = -1;
	len = sizeof(v);
	CHECK_EQ(sysctl(mib, 4, &v, &len, NULL, 0), 0);
	CHECK_EQ(v, 512);

	CHECK(tcp_node(mib, "sack") >= 0);
	mib[4] = net_sysctl_node(mib, 4, "enable");
	CHECK(mib[4] >= 0);
	v = -1;
	len = sizeof(v);
	CHECK_EQ(sysctl(mib, 5, &v, &len, NULL, 0), 0);
	printf("tcpd: net.inet.tcp.sack.enable %d\n", v);
}

int
main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "sysctl") == 0) {
		tunables();
		u_done();
	}
	net_up();
	net_need_link(3000);
	if (argc > 2 && strcmp(argv[1], "serve") == 0)
		serve(argv[2][0] - '0', 0);
	else if (argc > 1 && strcmp(argv[1], "flood") == 0)
		serve(2, 1);
	else
		u_skip("tcpd serve N|flood|sysctl");
	u_done();
}
