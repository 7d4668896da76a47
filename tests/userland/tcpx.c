/*
 * TCP on tlp0 for the tests/net harness (root, after netcfg gave it 198.51.100.2/24): the
 * board as the client of the host's servers at 198.51.100.1 (tests/net/tcp_peer.py, or
 * pystack.py's scripted TCP where there is no tap), which hold the other side of every
 * constant here.
 *   tcpx exchange   1 MiB of the pattern (seed 1) in 8 KiB writes to port 7001, then the
 *                   server's 1 MiB (seed 2) read to its end of file;
 *   tcpx halfclose  64 KiB to port 7002, our side shut down, then the server's 256 KiB
 *                   (seed 2) read to its end of file;
 *   tcpx resets     the server's reset after one byte (7003) is ECONNRESET; our close with
 *                   linger 0 (7004) resets the server; nobody on 7009 is ECONNREFUSED;
 *   tcpx zerowin    256 KiB to port 7006, whose server stops reading for a while: the
 *                   server's count of what it took back.
 */
#include "netlib.h"

#define ECONNRESET 54
#define ECONNREFUSED 61
#define AF_INET 2
#define SOCK_STREAM 1
#define SOL_SOCKET 0xffff
#define SO_LINGER 0x0080
#define SHUT_WR 1

int connect(int, const void *, unsigned int);
int setsockopt(int, int, int, const void *, unsigned int);
int shutdown(int, int);

#define EXCHANGE_PORT 7001
#define HALFCLOSE_PORT 7002
#define SERVER_RESET_PORT 7003
#define CLIENT_RESET_PORT 7004
#define ZEROWIN_PORT 7006
#define REFUSED_PORT 7009
#define KIB 1024
static int
connect_to(int port, int *error)
{
	struct sockaddr_in4 sa;
	memset(&sa, 0, sizeof(sa));
	sa.len = sizeof(sa);
	sa.family = AF_INET;
	sa.port = (unsigned short)(((port & 0xff) << 8) | ((port >> 8) & 0xff));
	sa.addr[0] = 198;
	sa.addr[1] = 51;
	sa.addr[2] = 100;
	sa.addr[3] = 1;
	int s = socket(AF_INET, SOCK_STREAM, 0);
	CHECK(s >= 0);
	if (s < 0)
		u_done();
	*error = connect(s, &sa, sizeof(sa)) == 0 ? 0 : errno;
	return s;
}

static int
connected(int port)
{
	int error;
	int s = connect_to(port, &error);
	if (error != 0) {
		printf("tcpx: connect to %d: errno %d\n", port, error);
		CHECK_EQ(error, 0);
		u_done();
	}
	return s;
}

static void
exchange(void)
{
	int s = connected(EXCHANGE_PORT);
	u32 sent = net_send_pattern("tcpx", s, 1024 * KIB, 1);
	long long got = net_read_pattern("tcpx", s, 2);
	printf("tcpx: exchange sent %u received %lld\n", sent, got);
	CHECK_EQ(sent, 1024 * KIB);
	CHECK_EQ(got, 1024 * KIB);
	CHECK_EQ(close(s), 0);
}

static void
halfclose(void)
{
	int s = connected(HALFCLOSE_PORT);
	u32 sent = net_send_pattern("tcpx", s, 64 * KIB, 1);
	CHECK_EQ(shutdown(s, SHUT_WR), 0);
	long long got = net_read_pattern("tcpx", s, 2);
	printf("tcpx: halfclose sent %u received %lld\n", sent, got);
	CHECK_EQ(sent, 64 * KIB);
	CHECK_EQ(got, 256 * KIB);
	CHECK_EQ(close(s), 0);
}

static void
resets(void)
{
	/* The server takes one byte and resets. */
	int s = connected(SERVER_RESET_PORT);
	CHECK_EQ(write(s, "x", 1), 1);
	ssize_t r;
	u8 c;
	do
		r = read(s, &c, 1);
	while (r > 0);
	int error = r < 0 ? errno : 0;
	printf("tcpx: reset by the server: read %d errno %d\n", (int)r, error);
	CHECK_EQ(error, ECONNRESET);
	(void)close(s);

	/* Ours: the server's read must fail with the reset, not see an end of file. */
	s = connected(CLIENT_RESET_PORT);
	CHECK_EQ(write(s, "y", 1), 1);
	/* The server's one-byte answer: it has read ours and waits in its next read. */
	r = read(s, &c, 1);
	CHECK_EQ(r, 1);
	const int linger[2] = {1, 0};
	CHECK_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, linger, sizeof(linger)), 0);
	int closed = close(s);
	printf("tcpx: close with linger 0: %d\n", closed);
	CHECK_EQ(closed, 0);

	s = connect_to(REFUSED_PORT, &error);
	printf("tcpx: connect to %d: errno %d\n", REFUSED_PORT, error);
	CHECK_EQ(error, ECONNREFUSED);
	(void)close(s);
}

static void
zerowin(void)
{
	int s = connected(ZEROWIN_PORT);
	u32 sent = net_send_pattern("tcpx", s, 256 * KIB, 1);
	CHECK_EQ(shutdown(s, SHUT_WR), 0);
	/* The server's count of the bytes it took, as text. */
	char text[32];
	int n = 0;
	ssize_t r;
	while (n < (int)sizeof(text) - 1 && (r = read(s, text + n, sizeof(text) - 1 - (size_t)n)) > 0)
		n += (int)r;
	text[n] = 0;
	printf("tcpx: zerowin sent %u, the server took %s\n", sent, text);
	CHECK_EQ(sent, 256 * KIB);
	CHECK(strcmp(text, "262144") == 0);
	CHECK_EQ(close(s), 0);
}

int
main(int argc, char **argv)
{
	net_up();
	net_need_link(3000);
	if (argc > 1 && strcmp(argv[1], "exchange") == 0)
		exchange();
	else if (argc > 1 && strcmp(argv[1], "halfclose") == 0)
		halfclose();
	else if (argc > 1 && strcmp(argv[1], "resets") == 0)
		resets();
	else if (argc > 1 && strcmp(argv[1], "zerowin") == 0)
		zerowin();
	else
		u_skip("tcpx exchange|halfclose|resets|zerowin");
	u_done();
}
