/*
 * Raw ICMP from the board (the tests/net harness's ping case, after netcfg): five echo
 * requests to the host at 198.51.100.1, each reply carrying this program's identifier,
 * the request's sequence number and its data; then a raw protocol-253 datagram, which
 * the host answers with protocol unreachable, read on the ICMP socket.
 * With "-c N [-s SIZE] ADDR": N echo requests to ADDR, each answered (the IPsec cases: a
 * refused send prints its error); SIZE bytes of one repeated byte instead of 56 of a ramp.
 */
#include "netlib.h"

#define EPROTONOSUPPORT 43
#define EOPNOTSUPP 45
#define EAFNOSUPPORT 47
#define AF_INET 2
#define SOCK_RAW 3
#define IPPROTO_ICMP 1
#define PROTO_UNASSIGNED 253
#define DATA 56
#define MAX_DATA 1400
#define IFIOC_GET_ADDR 0xc0206921UL


static const struct sockaddr_in4 host = {16, AF_INET, 0, {198, 51, 100, 1}, {0}};

static u8 pkt[2048];

/* The next datagram within ms milliseconds: its length, or -1. */
static int
receive(int s, int ms)
{
	struct pollfd p = {s, POLLIN, 0};
	if (poll(&p, 1, ms) != 1)
		return -1;
	return (int)recvfrom(s, pkt, sizeof(pkt), 0, NULL, NULL);
}

static void
echoes(int s)
{
	const int id = getpid() & 0xffff;
	int replies = 0;
	for (int seq = 0; seq < 5; seq++) {
		u8 req[8 + DATA];
		memset(req, 0, sizeof(req));
		req[0] = 8;
		req[4] = (u8)(id >> 8);
		req[5] = (u8)id;
		req[6] = (u8)(seq >> 8);
		req[7] = (u8)seq;
		for (int i = 0; i < DATA; i++)
			req[8 + i] = (u8)(i + seq);
		unsigned int c = net_cksum(req, sizeof(req));
		req[2] = (u8)(c >> 8);
		req[3] = (u8)c;
		CHECK_EQ(sendto(s, req, sizeof(req), 0, &host, sizeof(host)), (int)sizeof(req));
		/* Other ICMP traffic may reach a raw socket too: skip what is not the reply. */
		for (int tries = 0; tries < 8; tries++) {
			int n = receive(s, 2000);
			if (n < 0)
				break;
			int hl = (pkt[0] & 0xf) * 4;
			if (n < hl + 8 || pkt[hl] != 0)
				continue;
			const u8 *r = pkt + hl;
			if ((r[4] << 8 | r[5]) != id || (r[6] << 8 | r[7]) != seq)
				continue;
			CHECK_EQ(n - hl, (int)sizeof(req));
			CHECK(memcmp(r + 8, req + 8, DATA) == 0);
			CHECK(memcmp(pkt + 12, host.addr, 4) == 0);
			CHECK_EQ(net_cksum(r, n - hl), 0);
			replies++;
			break;
		}
	}
	printf("ping4: %d replies from 198.51.100.1\n", replies);
	CHECK_EQ(replies, 5);
}

/* count echoes of 56 bytes to to, a second apart: the replies that came back intact. */
static int
echoes_to(int s, const struct sockaddr_in4 *to, int count, int size)
{
	static u8 req[8 + MAX_DATA];
	const int id = getpid() & 0xffff;
	const int len = 8 + (size ? size : DATA);
	int replies = 0;
	for (int seq = 0; seq < count; seq++) {
		memset(req, 0, sizeof(req));
		req[0] = 8;
		req[4] = (u8)(id >> 8);
		req[5] = (u8)id;
		req[7] = (u8)seq;
		for (int i = 0; i < len - 8; i++)
			req[8 + i] = size ? 0x5a : (u8)(i * 7 + seq);
		unsigned int c = net_cksum(req, len);
		req[2] = (u8)(c >> 8);
		req[3] = (u8)c;
		if (sendto(s, req, (size_t)len, 0, to, sizeof(*to)) != len) {
			printf("ping4: sendto: error %d\n", errno);
			continue;
		}
		for (int tries = 0; tries < 8; tries++) {
			int n = receive(s, 2000);
			if (n < 0)
				break;
			int hl = (pkt[0] & 0xf) * 4;
			const u8 *r = pkt + hl;
			if (n != hl + len || r[0] != 0 || (r[4] << 8 | r[5]) != id ||
			    r[7] != seq || memcmp(pkt + 12, to->addr, 4) != 0)
				continue;
			if (memcmp(r + 8, req + 8, (size_t)len - 8) == 0 && net_cksum(r, n - hl) == 0)
				replies++;
			break;
		}
		if (seq + 1 < count)
			net_sleep_ms(1000);
	}
	printf("ping4: %d replies from %d.%d.%d.%d\n", replies, to->addr[0], to->addr[1],
	    to->addr[2], to->addr[3]);
	return replies;
}

static void
unreachable(int icmp)
{
	int s = socket(AF_INET, SOCK_RAW, PROTO_UNASSIGNED);
	CHECK(s >= 0);
	if (s < 0)
		return;
	u8 body[16];
	memset(body, 0x5a, sizeof(body));
	CHECK_EQ(sendto(s, body, sizeof(body), 0, &host, sizeof(host)), (int)sizeof(body));
	int found = 0;
	for (int tries = 0; tries < 8 && !found; tries++) {
		int n = receive(icmp, 2000);
		if (n < 0)
			break;
		int hl = (pkt[0] & 0xf) * 4;
		/* Type 3 code 2, quoting our header: protocol 253 to the host. */
		if (n >= hl + 8 + 20 && pkt[hl] == 3 && pkt[hl + 1] == 2 &&
		    pkt[hl + 8 + 9] == PROTO_UNASSIGNED && memcmp(pkt + hl + 8 + 16, host.addr, 4) == 0)
			found = 1;
	}
	printf("ping4: protocol unreachable %s\n", found ? "received" : "missing");
	CHECK(found);
	(void)close(s);
}

int
main(int argc, char **argv)
{
	int count = 0, size = 0;
	struct sockaddr_in4 to = host;
	if ((argc == 4 || (argc == 6 && strcmp(argv[3], "-s") == 0)) && strcmp(argv[1], "-c") == 0) {
		count = argv[2][0] - '0';
		if (argc == 6)
			for (const char *d = argv[4]; *d >= '0' && *d <= '9' && size <= MAX_DATA; d++)
				size = size * 10 + *d - '0';
		CHECK(argc == 4 || (size >= 1 && size <= MAX_DATA));
		const char *a = argv[argc - 1];
		for (int i = 0; i < 4; i++) {
			int v = 0;
			while (*a >= '0' && *a <= '9')
				v = v * 10 + *a++ - '0';
			to.addr[i] = (u8)v;
			if (*a == '.')
				a++;
		}
		CHECK(count >= 1 && count <= 9 && argv[2][1] == 0 && *a == 0);
	} else if (argc != 1) {
		u_skip("ping4 [-c N ADDR]");
	}
	net_up();
	net_need_link(3000);
	int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	if (s < 0) {
		char why[128];
		snformat(why, sizeof(why),
		    "no raw IPv4 socket (error %d): raw IPv4 sockets not in the kernel", errno);
		if (errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT || errno == EOPNOTSUPP)
			u_skip(why);
		CHECK(s >= 0);
		u_done();
	}
	/* The address is netcfg's: without it there is nothing to send from. */
	struct net_ifreq r;
	net_ifreq_named(&r, NET_IF);
	if (ioctl(s, IFIOC_GET_ADDR, &r) != 0) {
		char why[96];
		snformat(why, sizeof(why), "%s has no IPv4 address (error %d)", NET_IF, errno);
		u_skip(why);
	}
	if (count > 0) {
		CHECK_EQ(echoes_to(s, &to, count, size), count);
		(void)close(s);
		u_done();
	}
	echoes(s);
	unreachable(s);
	(void)close(s);
	u_done();
}
