/*
 * A PC-Card Ethernet interface on its cable (the tests/net harness's PC-Card cases):
 *   cardping IF [A.B.C]  IF up with A.B.C.2/24 (198.51.100 by default; SIOCAIFADDR on a
 *                 raw IPv4 socket), then three echo requests of 56 bytes and three of
 *                 1472 (full-size frames) to the host at A.B.C.1, each reply matched by
 *                 identifier, sequence and data; IF's packet counters before the echoes
 *                 (three seconds after the address, when what the stack sends on its own
 *                 has gone) and a second after them.
 *   cardping IF A.B.C nwid=NAME [media=0xM] [nolink]  a wireless card: its media word
 *                 set first (SIOCSIFMEDIA: 0x84 is infrastructure mode on ray), then the
 *                 network name (SIOCS80211NWID); after the address it waits up to 10 s
 *                 for an active link (SIOCGIFMEDIA). With nolink the card must never
 *                 associate: no active link, and none of the echoes answered.
 */
#include "netlib.h"

#define AF_INET 2
#define SOCK_RAW 3
#define IPPROTO_ICMP 1
#define SIOCAIFADDR 0x8040691aUL
#define FULL 1472
#define SIOCSIFMEDIA 0xc0206935UL
#define SIOCGIFMEDIA 0xc0286936UL
#define SIOCS80211NWID 0xc02069e6UL

struct aliasreq {
	char name[16];
	struct sockaddr_in4 addr, broadaddr, mask;
};

static struct sockaddr_in4 host = {16, AF_INET, 0, {198, 51, 100, 1}, {0}};
static u8 pkt[2048];
static u8 req[8 + FULL];

static void
in4(struct sockaddr_in4 *sa, int a, int b, int c, int d)
{
	memset(sa, 0, sizeof(*sa));
	sa->len = sizeof(*sa);
	sa->family = AF_INET;
	sa->addr[0] = (u8)a;
	sa->addr[1] = (u8)b;
	sa->addr[2] = (u8)c;
	sa->addr[3] = (u8)d;
}

static int
receive(int s, int ms)
{
	struct pollfd p = {s, POLLIN, 0};
	if (poll(&p, 1, ms) != 1)
		return -1;
	return (int)recvfrom(s, pkt, sizeof(pkt), 0, NULL, NULL);
}

/* count echo requests of size data bytes: the replies that came back intact. */
static int
echoes(int s, int count, int size, int first_seq)
{
	const int id = getpid() & 0xffff;
	int replies = 0;
	for (int seq = first_seq; seq < first_seq + count; seq++) {
		int len = 8 + size;
		memset(req, 0, (size_t)len);
		req[0] = 8;
		req[4] = (u8)(id >> 8);
		req[5] = (u8)id;
		req[6] = (u8)(seq >> 8);
		req[7] = (u8)seq;
		for (int i = 0; i < size; i++)
			req[8 + i] = (u8)(i * 7 + seq);
		unsigned int c = net_cksum(req, len);
		req[2] = (u8)(c >> 8);
		req[3] = (u8)c;
		CHECK_EQ(sendto(s, req, (size_t)len, 0, &host, sizeof(host)), len);
		for (int tries = 0; tries < 8; tries++) {
			int n = receive(s, 3000);
			if (n < 0)
				break;
			int hl = (pkt[0] & 0xf) * 4;
			if (n < hl + 8 || pkt[hl] != 0)
				continue;
			const u8 *r = pkt + hl;
			if ((r[4] << 8 | r[5]) != id || (r[6] << 8 | r[7]) != seq)
				continue;
			if (n - hl == len && memcmp(r + 8, req + 8, (size_t)size) == 0 &&
			    net_cksum(r, n - hl) == 0)
				replies++;
			break;
		}
	}
	return replies;
}

static void
counters(const char *ifname, const char *when)
{
	struct net_ifdata d;
	CHECK_EQ(net_ifdata_named(ifname, &d), 0);
	printf("cardping: %s %s in_packets %d out_packets %d in_errors %d out_errors %d\n",
	    ifname, when, (int)d.in_packets, (int)d.out_packets, (int)d.in_errors,
	    (int)d.out_errors);
}

/* SIOCGIFMEDIA on a named interface: 0 with the status word, or -1. */
static int
media_status(const char *ifname, int *active, int *status)
{
	struct {
		char name[16];
		int current, mask, status, active, count;
		u32 list;
	} m;
	memset(&m, 0, sizeof(m));
	memcpy(m.name, ifname, strlen(ifname) < 15 ? strlen(ifname) : 15);
	if (ioctl(net_ifsock(), SIOCGIFMEDIA, &m) != 0)
		return -1;
	*active = m.active;
	*status = m.status;
	return 0;
}

/*
 * The wireless requests before the address: media word, then the network name (on the
 * IPv4 socket: the address family passes requests it does not know to the driver).
 */
static void
wireless(int s, const char *ifname, const char *nwid, int media)
{
	struct net_ifreq f;
	if (media >= 0) {
		net_ifreq_named(&f, ifname);
		f.u.value = media;
		CHECK_EQ(ioctl(net_ifsock(), SIOCSIFMEDIA, &f), 0);
	}
	static struct {
		u8 len;
		u8 name[32];
	} n;
	memset(&n, 0, sizeof(n));
	size_t len = strlen(nwid);
	n.len = (u8)(len < 32 ? len : 32);
	memcpy(n.name, nwid, n.len);
	net_ifreq_named(&f, ifname);
	f.u.value = (int)(unsigned long)&n;
	CHECK_EQ(ioctl(s, SIOCS80211NWID, &f), 0);
	printf("cardping: %s network name %s\n", ifname, nwid);
}

int
main(int argc, char **argv)
{
	if (argc < 2) {
		printf("cardping: no interface named\n");
		CHECK(argc >= 2);
		u_done();
	}
	const char *ifname = argv[1];
	int net[3] = {198, 51, 100};
	if (argc > 2) {
		const char *p = argv[2];
		for (int i = 0; i < 3; i++) {
			net[i] = 0;
			while (*p >= '0' && *p <= '9')
				net[i] = net[i] * 10 + (*p++ - '0');
			if (*p == '.')
				p++;
		}
	}
	for (int i = 0; i < 3; i++)
		host.addr[i] = (u8)net[i];
	const char *nwid = NULL;
	int media = -1, nolink = 0;
	for (int i = 3; i < argc; i++) {
		if (strncmp(argv[i], "nwid=", 5) == 0) {
			nwid = argv[i] + 5;
		} else if (strncmp(argv[i], "media=0x", 8) == 0) {
			media = 0;
			for (const char *p = argv[i] + 8; *p; p++)
				media = media * 16 + (*p >= 'a' ? *p - 'a' + 10 : *p - '0');
		} else if (strcmp(argv[i], "nolink") == 0) {
			nolink = 1;
		}
	}
	struct net_ifreq f;
	net_ifreq_named(&f, ifname);
	if (ioctl(net_ifsock(), IFIOC_GET_FLAGS, &f) != 0) {
		char why[64];
		snformat(why, sizeof(why), "no interface %s", ifname);
		u_skip(why);
	}
	int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	CHECK(s >= 0);
	if (s < 0)
		u_done();
	if (nwid != NULL)
		wireless(s, ifname, nwid, media);
	struct aliasreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, ifname, strlen(ifname) < 15 ? strlen(ifname) : 15);
	in4(&r.addr, net[0], net[1], net[2], 2);
	in4(&r.broadaddr, net[0], net[1], net[2], 255);
	in4(&r.mask, 255, 255, 255, 0);
	CHECK_EQ(ioctl(s, SIOCAIFADDR, &r), 0);
	net_ifreq_named(&f, ifname);
	CHECK_EQ(ioctl(net_ifsock(), IFIOC_GET_FLAGS, &f), 0);
	CHECK_EQ(f.u.flags & (IFFL_UP | IFFL_RUNNING), IFFL_UP | IFFL_RUNNING);
	printf("cardping: %s %d.%d.%d.2/24 up\n", ifname, net[0], net[1], net[2]);
	if (nwid != NULL) {
		int active = 0, status = 0, linked = 0;
		for (int waited = 0; waited <= 10000 && !linked; waited += 100) {
			linked = media_status(ifname, &active, &status) == 0 && (status & 3) == 3;
			if (!linked)
				net_sleep_ms(100);
		}
		printf("cardping: %s media status 0x%x%s\n", ifname, status, linked ? " active" : ", no active link");
		CHECK_EQ(linked, !nolink);
		if (nolink) {
			int answered = echoes(s, 3, 56, 0);
			printf("cardping: %s %d of 3 replies\n", ifname, answered);
			CHECK_EQ(answered, 0);
			(void)close(s);
			u_done();
		}
	}
	net_sleep_ms(3000);
	counters(ifname, "before");
	int small = echoes(s, 3, 56, 0);
	int full = echoes(s, 3, FULL, 3);
	printf("cardping: %s %d of 3 replies, %d of 3 full-size replies\n", ifname, small, full);
	CHECK_EQ(small, 3);
	CHECK_EQ(full, 3);
	net_sleep_ms(1000);
	counters(ifname, "after");
	(void)close(s);
	u_done();
}
