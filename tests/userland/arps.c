/*
 * ARP on tlp0 for the tests/net harness (root, after netcfg gave it 198.51.100.2/24):
 * an echo to the host at .1 and the entry it leaves (a routing socket's RTMSG_GET: the
 * link-level gateway and its expiry); with net.inet.arp.down at 2 echoes to .77, where
 * nobody answers, until the refusals that follow the unanswered requests have ended;
 * a published entry for .50; then a hold while the host asks for .50 and claims .2.
 */
#include "netlib.h"

#define EHOSTDOWN 64
#define AF_INET 2
#define AF_ROUTE 17
#define AF_LINK 18
#define SOCK_RAW 3
#define IPPROTO_ICMP 1
#define IFT_ETHER 6

#define RTMSG_ADD 1
#define RTMSG_GET 4
#define RTA_DST 0x1
#define RTA_GATEWAY 0x2
#define ROUTE_HOST 0x4
#define ROUTE_STATIC 0x800
#define ROUTE_ANNOUNCE 0x4000
#define SIN_PROXY 1


int gettimeofday(struct timeval *, void *);

static const struct sockaddr_in4 host = {16, AF_INET, 0, {198, 51, 100, 1}, {0}};
static const struct sockaddr_in4 nobody = {16, AF_INET, 0, {198, 51, 100, 77}, {0}};
static const u8 published_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x50};

static u8 pkt[2048];

/* One echo request to dst: 0, or the error sendto met. */
static int
echo(int s, const struct sockaddr_in4 *dst, int seq)
{
	u8 req[8 + 32];
	memset(req, 0, sizeof(req));
	req[0] = 8;
	req[4] = 0x41;
	req[5] = 0x52;
	req[6] = (u8)(seq >> 8);
	req[7] = (u8)seq;
	for (int i = 8; i < (int)sizeof(req); i++)
		req[i] = (u8)i;
	unsigned int c = net_cksum(req, sizeof(req));
	req[2] = (u8)(c >> 8);
	req[3] = (u8)c;
	if (sendto(s, req, sizeof(req), 0, dst, sizeof(*dst)) == (ssize_t)sizeof(req))
		return 0;
	return errno;
}

static int
echo_reply(int s, int seq, int ms)
{
	for (int tries = 0; tries < 8; tries++) {
		struct pollfd p = {s, POLLIN, 0};
		if (poll(&p, 1, ms) != 1)
			return 0;
		int n = (int)recvfrom(s, pkt, sizeof(pkt), 0, NULL, NULL);
		int hl = (pkt[0] & 0xf) * 4;
		if (n >= hl + 8 && pkt[hl] == 0 && pkt[hl + 4] == 0x41 && pkt[hl + 6] == (u8)(seq >> 8) &&
		    pkt[hl + 7] == (u8)seq && memcmp(pkt + 12, host.addr, 4) == 0)
			return 1;
	}
	return 0;
}

static int tlp0_index;

static void
gateway_of_host(int r)
{
	u8 dst[16];
	memcpy(dst, &host, sizeof(dst));
	int n = net_route(r, RTMSG_GET, 0, RTA_DST, dst, sizeof(dst));
	CHECK(n > 0);
	if (n <= 0)
		return;
	const u8 *gw = net_route_addr(n, 1);
	CHECK(gw != NULL);
	if (gw == NULL)
		return;
	struct timeval now;
	CHECK_EQ(gettimeofday(&now, NULL), 0);
	/* The link-level gateway names the interface the entry is on. */
	tlp0_index = gw[2] | gw[3] << 8;
	int alen = gw[6];
	const u8 *a = gw + 8 + gw[5];
	printf("arps: 198.51.100.1 gateway family %d alen %d %02x:%02x:%02x:%02x:%02x:%02x "
	    "expires in %d s\n", gw[1], alen, a[0], a[1], a[2], a[3], a[4], a[5],
	    (int)(net_get32(net_rtmsg + NET_RTM_OFF_EXPIRE) - (u32)now.tv_sec));
}

static void
set_down(int seconds)
{
	int mib[4] = {4, AF_INET, 0, 0};
	mib[2] = net_sysctl_node(mib, 2, "arp");
	CHECK(mib[2] >= 0);
	mib[3] = net_sysctl_node(mib, 3, "down");
	CHECK(mib[3] >= 0);
	int old = 0;
	size_t len = sizeof(old);
	CHECK_EQ(sysctl(mib, 4, &old, &len, &seconds, sizeof(seconds)), 0);
	printf("arps: net.inet.arp.down %d -> %d\n", old, seconds);
}

/*
 * Echoes to .77 a second apart (ARP asks at most once in a second of the time of day):
 * held while ARP asks, refused while the entry is down, taken again once it is over.
 * The results as runs ("ok*6 64*1 ok*1").
 */
static void
silent_neighbour(int s)
{
	char runs[256];
	int len = 0, last = -1, count = 0, refused = 0, sends = 0;
	runs[0] = 0;
	for (; sends < 40; sends++) {
		int e = echo(s, &nobody, 100 + sends);
		if (e != last && last != -1) {
			len += snformat(runs + len, sizeof(runs) - (size_t)len, "%s%s*%d", len ? " " : "",
			    last == 0 ? "ok" : (last == EHOSTDOWN ? "64" : "error"), count);
			count = 0;
		}
		if (e != 0 && e != EHOSTDOWN)
			printf("arps: echo to 198.51.100.77: error %d\n", e);
		last = e;
		count++;
		if (e == EHOSTDOWN)
			refused = 1;
		else if (e == 0 && refused)
			break;
		net_sleep_ms(1000);
	}
	snformat(runs + len, sizeof(runs) - (size_t)len, "%s%s*%d", len ? " " : "",
	    last == 0 ? "ok" : (last == EHOSTDOWN ? "64" : "error"), count);
	printf("arps: echoes to 198.51.100.77: %s\n", runs);
	CHECK(refused && last == 0);
}

static void
publish(int r)
{
	u8 sas[16 + 20];
	memset(sas, 0, sizeof(sas));
	sas[0] = 16;
	sas[1] = AF_INET;
	memcpy(sas + 4, (const u8[]){198, 51, 100, 50}, 4);
	sas[14] = SIN_PROXY;	/* sin_other, in host order: the board's is little-endian */
	u8 *gw = sas + 16;
	gw[0] = 20;
	gw[1] = AF_LINK;
	gw[2] = (u8)tlp0_index;
	gw[3] = (u8)(tlp0_index >> 8);
	gw[4] = IFT_ETHER;
	gw[6] = 6;
	memcpy(gw + 8, published_mac, 6);
	int n = net_route(r, RTMSG_ADD, ROUTE_HOST | ROUTE_STATIC | ROUTE_ANNOUNCE,
	    RTA_DST | RTA_GATEWAY, sas, sizeof(sas));
	CHECK(n > 0);
	if (n > 0) {
		CHECK_EQ((int)net_get32(net_rtmsg + NET_RTM_OFF_ERRNO), 0);
		printf("arps: published 198.51.100.50 at 02:00:00:00:00:50\n");
	}
}

int
main(void)
{
	net_up();
	net_need_link(3000);
	int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	int r = socket(AF_ROUTE, SOCK_RAW, 0);
	CHECK(s >= 0 && r >= 0);
	if (s < 0 || r < 0)
		u_done();

	int replied = 0;
	for (int seq = 0; seq < 3 && !replied; seq++) {
		CHECK_EQ(echo(s, &host, seq), 0);
		replied = echo_reply(s, seq, 2000);
	}
	printf("arps: echo reply from 198.51.100.1 %s\n", replied ? "received" : "missing");
	CHECK(replied);
	gateway_of_host(r);

	/*
	 * ARP's timer first runs a second after ARP's first use, freeing the entries then
	 * unresolved: the requests to .77 are counted from after it.
	 */
	net_sleep_ms(1500);
	set_down(2);
	silent_neighbour(s);
	set_down(20);

	publish(r);
	int bpf = net_bpf();
	if (bpf >= 0) {
		net_hold(bpf, "arps", 60);
		printf("arps: released\n");
		(void)close(bpf);
	}
	(void)close(r);
	(void)close(s);
	u_done();
}
