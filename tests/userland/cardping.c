/*
 * A PC-Card Ethernet interface on its cable (the tests/net harness's PC-Card cases):
 *   cardping IF [A.B.C]  IF up with A.B.C.2/24 (198.51.100 by default; SIOCAIFADDR on a
 *                 raw IPv4 socket), then three echo requests of 56 bytes and three of
 *                 1472 (full-size frames) to the host at A.B.C.1, each reply matched by
 *                 identifier, sequence and data; IF's packet counters before the echoes
 *                 (three seconds after the address, when what the stack sends on its own
 *                 has gone) and a second after them.
 *   cardping IF A.B.C hold
 *                 IF up with A.B.C.3/24, 01:00:5e:00:00:fb joined (SIOCADDMULTI), then
 *                 "held" while the host pings it and sends its frames; the host steers
 *                 it with control frames to the card: "counters TAG" prints IF's
 *                 counters under TAG, "promisc" opens a promiscuous capture on IF, "done"
 *                 ends it.
 *   cardping IF A.B.C unplug
 *                 IF up as in hold, the mbufs in use, "streaming"; then IF going away
 *                 (the card pulled out) and coming back, its address given again (a
 *                 wireless card's media word and network name first, its link up after),
 *                 the mbufs in use two seconds later, then as hold.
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
#define SIOCADDMULTI 0x80206931UL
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

static u8 cap[NET_BPF_BUFLEN];

/* The text of a control frame from the peer, or NULL. */
static const char *
control_text(const u8 *f, unsigned int len)
{
	if (len < 15 || memcmp(f + 6, net_peer_mac, 6) != 0 || f[12] != (NET_CTL_TYPE >> 8) ||
	    f[13] != (NET_CTL_TYPE & 0xff))
		return NULL;
	/* The text must end inside the frame. */
	for (unsigned int i = 14; i < len; i++)
		if (f[i] == 0)
			return (const char *)f + 14;
	return NULL;
}

/* Obeys the host's control frames on IF until "done". */
static void
hold(const char *ifname)
{
	struct net_ifreq m;
	net_ifreq_named(&m, ifname);
	static const u8 group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
	m.u.bytes[0] = 16;
	m.u.bytes[1] = 0;	/* AF_UNSPEC: the link address itself */
	memcpy(m.u.bytes + 2, group, sizeof(group));
	CHECK_EQ(ioctl(net_ifsock(), SIOCADDMULTI, &m), 0);
	printf("cardping: %s joined 01:00:5e:00:00:fb\n", ifname);
	int fd = net_bpf_named(ifname);
	if (fd < 0)
		return;
	int promisc = -1;
	printf("cardping: %s held\n", ifname);
	for (int done = 0; !done;) {
		ssize_t got = read(fd, cap, sizeof(cap));
		CHECK(got >= 0);
		if (got < 0)
			break;
		for (int off = 0; off + (int)sizeof(struct net_rec) <= got;) {
			struct net_rec h;
			memcpy(&h, cap + off, sizeof(h));
			if (off + h.hdrlen + (int)h.caplen > got)
				break;
			const char *t = control_text(cap + off + h.hdrlen, h.caplen);
			if (t != NULL && strncmp(t, "counters ", 9) == 0) {
				struct net_ifdata d;
				CHECK_EQ(net_ifdata_named(ifname, &d), 0);
				printf("cardping: %s counters %s in_packets %d out_packets %d\n", ifname,
				    t + 9, (int)d.in_packets, (int)d.out_packets);
			} else if (t != NULL && strcmp(t, "promisc") == 0 && promisc < 0) {
				/* A second descriptor: the promiscuous one only has to be open. */
				promisc = net_bpf_named(ifname);
				CHECK_EQ(ioctl(promisc, BPFIOC_PROMISC, NULL), 0);
				printf("cardping: %s promiscuous\n", ifname);
			} else if (t != NULL && strcmp(t, "done") == 0) {
				done = 1;
			}
			off += (int)((h.hdrlen + h.caplen + 3) & ~3u);
		}
	}
	if (promisc >= 0)
		(void)close(promisc);
	(void)close(fd);
	printf("cardping: %s released\n", ifname);
}

/* Every mbuf in use, by type, from kern.mbuf.stats; -1 when it cannot be read. */
static int
mbufs_in_use(void)
{
	static u8 st[540];
	size_t len = sizeof(st);
	const int mib[3] = {1, 39, 6};
	if (sysctl(mib, 3, st, &len, NULL, 0) != 0 || len != sizeof(st))
		return -1;
	int n = 0;
	for (int i = 0; i < 256; i++) {
		unsigned short v;
		memcpy(&v, st + 28 + 2 * i, sizeof(v));
		n += v;
	}
	return n;
}

/* Polls for IF until it is there (want 1) or gone (want 0): 1 when it came to that. */
static int
wait_interface(const char *ifname, int want, int ms)
{
	for (int t = 0; t < ms; t += 50) {
		struct net_ifreq f;
		net_ifreq_named(&f, ifname);
		if ((ioctl(net_ifsock(), IFIOC_GET_FLAGS, &f) == 0) == want)
			return 1;
		net_sleep_ms(50);
	}
	return 0;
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

/* Waits up to 10 s for IF's link (valid and active); prints the status word. */
static int
wait_link(const char *ifname)
{
	int active = 0, status = 0, linked = 0;
	for (int waited = 0; waited <= 10000 && !linked; waited += 100) {
		linked = media_status(ifname, &active, &status) == 0 && (status & 3) == 3;
		if (!linked)
			net_sleep_ms(100);
	}
	printf("cardping: %s media status 0x%x%s\n", ifname, status, linked ? " active" : ", no active link");
	return linked;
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
	const int unplug = argc > 3 && strcmp(argv[3], "unplug") == 0;
	const int holding = unplug || (argc > 3 && strcmp(argv[3], "hold") == 0);
	/* .2 when it pings the host, .3 when the host pings it. */
	const int me = holding ? 3 : 2;
	in4(&r.addr, net[0], net[1], net[2], me);
	in4(&r.broadaddr, net[0], net[1], net[2], 255);
	in4(&r.mask, 255, 255, 255, 0);
	CHECK_EQ(ioctl(s, SIOCAIFADDR, &r), 0);
	net_ifreq_named(&f, ifname);
	CHECK_EQ(ioctl(net_ifsock(), IFIOC_GET_FLAGS, &f), 0);
	CHECK_EQ(f.u.flags & (IFFL_UP | IFFL_RUNNING), IFFL_UP | IFFL_RUNNING);
	printf("cardping: %s %d.%d.%d.%d/24 up\n", ifname, net[0], net[1], net[2], me);
	if (nwid != NULL) {
		const int linked = wait_link(ifname);
		CHECK_EQ(linked, !nolink);
		if (nolink) {
			int answered = echoes(s, 3, 56, 0);
			printf("cardping: %s %d of 3 replies\n", ifname, answered);
			CHECK_EQ(answered, 0);
			(void)close(s);
			u_done();
		}
	}
	if (unplug) {
		printf("cardping: %s mbufs before %d\n", ifname, mbufs_in_use());
		printf("cardping: %s streaming\n", ifname);
		CHECK(wait_interface(ifname, 0, 120000));
		printf("cardping: %s gone\n", ifname);
		CHECK(wait_interface(ifname, 1, 120000));
		printf("cardping: %s back\n", ifname);
		/* A new interface: the address, media and name went with the old one. */
		if (nwid != NULL)
			wireless(s, ifname, nwid, media);
		CHECK_EQ(ioctl(s, SIOCAIFADDR, &r), 0);
		net_ifreq_named(&f, ifname);
		CHECK_EQ(ioctl(net_ifsock(), IFIOC_GET_FLAGS, &f), 0);
		CHECK_EQ(f.u.flags & (IFFL_UP | IFFL_RUNNING), IFFL_UP | IFFL_RUNNING);
		if (nwid != NULL)
			CHECK(wait_link(ifname));
		net_sleep_ms(2000);
		printf("cardping: %s mbufs after %d\n", ifname, mbufs_in_use());
	}
	if (holding) {
		hold(ifname);
		(void)close(s);
		u_done();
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
