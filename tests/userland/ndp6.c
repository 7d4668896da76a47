/*
 * Neighbour discovery on tlp0 for the tests/net harness's nd6 cases (after netcfg, run as
 * root), in steps with the host peer's control frames:
 *   advertisements accepted; the link-local address past detection; "ready";
 *   after the peer's "ra" (its router advertisement for 2001:db8:6::/64): the address
 *   made from the prefix awaited, a datagram to the host's 2001:db8:6::1 (so that the
 *   board resolves it), the router and prefix lists by ioctl and by sysctl, the link MTU,
 *   the default route; "router";
 *   after "ra0" (the router's lifetime 0): the lists and the route again; "gone";
 *   after "dup" (the host holds 2001:db8:6::66): that address added to tlp0, which
 *   detection must find duplicated.
 */
#include "net6.h"

#define SIOCGDRLST_IN6 0xc128694aUL
#define SIOCGPRLST_IN6 0xc7b8694bUL
#define SIOCGIFINFO_IN6 0xc030694cUL
#define AF_ROUTE 17
#define RTMSG_GET 4
#define RTA_DST 0x1
#define ESRCH 3
#define DRLSTSIZ 10
#define PRLSTSIZ 10

static const int accept_rtadv_mib[4] = {4, AF_INET6, 41, 12};
static const int drlist_mib[4] = {4, AF_INET6, 58, 19};
static const int dad_count_mib[4] = {4, AF_INET6, 41, 16};
static const int prlist_mib[4] = {4, AF_INET6, 58, 20};

static const u8 auto_addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0x02, 0x50, 0x64, 0xff, 0xfe, 0, 0, 0x01};
static const u8 host6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
static const u8 dup_addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x66};
static const u8 off_link[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

struct drlist_row {
	u8 rtaddr[16];
	u8 flags, pad;
	unsigned short rtlifetime;
	u32 expire;
	unsigned short if_index, pad2;
};
struct drlist {
	char ifname[16];
	struct drlist_row r[DRLSTSIZ];
};
struct prlist_row {
	u8 prefix[16];
	u8 raflags, prefixlen, origin, pad;
	u32 vltime, pltime, expire;
	unsigned short if_index, advrtrs;
	u8 advrtr[DRLSTSIZ][16];
};
struct prlist {
	char ifname[16];
	struct prlist_row r[PRLSTSIZ];
};
struct ndireq {
	char ifname[16];
	u32 linkmtu, maxmtu, basereachable, reachable, retrans, flags;
	int recalctm;
	u8 chlim, pad[3];
};

static u8 list[4096];

static void
text(const u8 *a, char *buf)
{
	net6_text(a, buf);
}

static int
is_zero(const u8 *a)
{
	for (int i = 0; i < 16; i++)
		if (a[i])
			return 0;
	return 1;
}

/* The routers by ioctl and by sysctl: how many the ioctl listed. */
static int
routers(void)
{
	static struct drlist d;
	char t[48];
	memset(&d, 0, sizeof(d));
	memcpy(d.ifname, NET_IF, sizeof(NET_IF));
	CHECK_EQ(ioctl(net6_sock(), SIOCGDRLST_IN6, &d), 0);
	int n = 0;
	for (; n < DRLSTSIZ && !is_zero(d.r[n].rtaddr); n++) {
		text(d.r[n].rtaddr, t);
		printf("ndp6: ioctl router %s lifetime %d index %d\n", t, d.r[n].rtlifetime,
		    d.r[n].if_index);
	}
	printf("ndp6: ioctl routers %d\n", n);
	size_t len = sizeof(list);
	CHECK_EQ(sysctl(drlist_mib, 4, list, &len, NULL, 0), 0);
	CHECK_EQ(len % 40, 0);
	for (size_t off = 0; off + 40 <= len; off += 40) {
		struct sockaddr_in6x sa;
		memcpy(&sa, list + off, sizeof(sa));
		unsigned short life;
		memcpy(&life, list + off + 30, 2);
		text(sa.addr, t);
		printf("ndp6: sysctl router %s scope %d lifetime %d\n", t, (int)sa.scope_id, life);
	}
	printf("ndp6: sysctl routers %d\n", (int)(len / 40));
	return n;
}

static void
prefixes(void)
{
	static struct prlist p;
	char t[48], r[48];
	memset(&p, 0, sizeof(p));
	memcpy(p.ifname, NET_IF, sizeof(NET_IF));
	CHECK_EQ(ioctl(net6_sock(), SIOCGPRLST_IN6, &p), 0);
	for (int i = 0; i < PRLSTSIZ && !is_zero(p.r[i].prefix); i++) {
		text(p.r[i].prefix, t);
		r[0] = 0;
		if (p.r[i].advrtrs > 0)
			text(p.r[i].advrtr[0], r);
		printf("ndp6: ioctl prefix %s/%d raflags 0x%x vltime %u pltime %u routers %d %s\n", t,
		    p.r[i].prefixlen, p.r[i].raflags, p.r[i].vltime, p.r[i].pltime, p.r[i].advrtrs, r);
	}
	size_t len = sizeof(list);
	CHECK_EQ(sysctl(prlist_mib, 4, list, &len, NULL, 0), 0);
	for (size_t off = 0; off + 56 <= len;) {
		struct sockaddr_in6x sa;
		memcpy(&sa, list + off, sizeof(sa));
		u32 vltime, pltime;
		unsigned short advrtrs;
		memcpy(&vltime, list + off + 32, 4);
		memcpy(&pltime, list + off + 36, 4);
		memcpy(&advrtrs, list + off + 54, 2);
		text(sa.addr, t);
		r[0] = 0;
		if (advrtrs > 0 && off + 56 + 28 <= len) {
			struct sockaddr_in6x ra;
			memcpy(&ra, list + off + 56, sizeof(ra));
			text(ra.addr, r);
		}
		printf("ndp6: sysctl prefix %s/%d vltime %u pltime %u routers %d %s\n", t,
		    list[off + 29], vltime, pltime, advrtrs, r);
		off += 56 + 28 * (size_t)advrtrs;
	}
}

/* The route to an address off the link: its gateway, or the error. */
static void
default_route(void)
{
	int r = socket(AF_ROUTE, SOCK_RAW, 0);
	CHECK(r >= 0);
	if (r < 0)
		return;
	struct sockaddr_in6x dst;
	net6_sin6(&dst, off_link, 0);
	int n = net_route(r, RTMSG_GET, 0, RTA_DST, (const u8 *)&dst, sizeof(dst));
	const u8 *gw = n > 0 ? net_route_addr(n, 1) : NULL;
	if (gw != NULL && gw[1] == AF_INET6) {
		u8 a[16];
		memcpy(a, gw + 8, 16);
		/* The kernel's own form of a link-local address carries the index. */
		a[2] = a[3] = 0;
		char t[48];
		text(a, t);
		printf("ndp6: default route via %s\n", t);
	} else {
		printf("ndp6: no default route (error %d)\n", n > 0 ? (int)net_get32(net_rtmsg + NET_RTM_OFF_ERRNO) : errno);
	}
	(void)close(r);
}

int
main(void)
{
	char t[48];
	net_up();
	net_need_link(3000);
	int s = net6_sock();
	CHECK_EQ(net6_sysctl_set(accept_rtadv_mib, 4, 1), 0);
	int f = net6_wait_ready(net6_board_ll, 5000);
	text(net6_board_ll, t);
	printf("ndp6: %s flags 0x%x\n", t, f);
	CHECK_EQ(f, 0);
	int bpf = net_bpf();
	if (bpf < 0)
		u_done();
	CHECK(net_control(bpf, "ready", 60) == 60);
	printf("ndp6: ready\n");

	net6_wait_peer(bpf, "ra");
	f = net6_wait_ready(auto_addr, 5000);
	text(auto_addr, t);
	printf("ndp6: %s flags 0x%x\n", t, f);
	CHECK(f >= 0 && (f & NET6_NOTREADY) == 0);
	struct sockaddr_in6x to;
	net6_sin6(&to, host6, 0);
	to.port = (unsigned short)(9 << 8);	/* discard, in network order */
	CHECK_EQ(sendto(s, "ndp6", 4, 0, &to, sizeof(to)), 4);
	CHECK_EQ(routers(), 1);
	prefixes();
	struct ndireq nd;
	memset(&nd, 0, sizeof(nd));
	memcpy(nd.ifname, NET_IF, sizeof(NET_IF));
	CHECK_EQ(ioctl(s, SIOCGIFINFO_IN6, &nd), 0);
	printf("ndp6: linkmtu %u\n", nd.linkmtu);
	default_route();
	CHECK(net_control(bpf, "router", 60) == 60);
	printf("ndp6: router\n");

	net6_wait_peer(bpf, "ra0");
	CHECK_EQ(routers(), 0);
	default_route();
	CHECK(net_control(bpf, "gone", 60) == 60);
	printf("ndp6: gone\n");

	net6_wait_peer(bpf, "dup");
	struct in6_aliasreqx a;
	memset(&a, 0, sizeof(a));
	memcpy(a.name, NET_IF, sizeof(NET_IF));
	net6_sin6(&a.addr, dup_addr, 0);
	static const u8 mask64[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	net6_sin6(&a.prefixmask, mask64, 0);
	a.lifetime.vltime = a.lifetime.pltime = 0xffffffffu;
	/*
	 * Five probes a second apart: the host's answer comes in its own time, and an idle
	 * board's second can pass faster than that on a loaded machine.
	 */
	CHECK_EQ(net6_sysctl_set(dad_count_mib, 4, 5), 0);
	CHECK_EQ(ioctl(s, SIOCAIFADDR_IN6, &a), 0);
	net_sleep_ms(6500);
	f = net6_addr_flags(dup_addr);
	text(dup_addr, t);
	printf("ndp6: %s flags 0x%x\n", t, f);
	CHECK(f >= 0 && (f & NET6_DUPLICATED));
	CHECK_EQ(net6_sysctl_set(dad_count_mib, 4, 1), 0);
	(void)close(bpf);
	u_done();
}
