/*
 * tlp0 for the wire cases of the tests/net harness (run as root):
 *   netcfg           up, its media read (100baseTX full duplex, active), then
 *                    198.51.100.2/24 through a raw IPv4 socket (SIOCAIFADDR);
 *   netcfg watch     a routing socket's interface messages: link down, then up;
 *   netcfg hold      a short control frame "held" to the peer, then waits for its
 *                    "done" (the host's own pings run meanwhile);
 *   netcfg counters  the interface's packet counters, for the harness to compare
 *                    with its capture.
 * Each skips with its reason when tlp0 has no link.
 */
#include "netlib.h"

#define EPROTONOSUPPORT 43
#define EOPNOTSUPP 45
#define EAFNOSUPPORT 47
#define SIOCAIFADDR 0x8040691aUL

#define AF_INET 2
#define AF_ROUTE 17
#define SOCK_RAW 3
#define IPPROTO_ICMP 1

#define RTM_IFINFO 15
#define LINK_STATE_DOWN 1
#define LINK_STATE_UP 2

struct aliasreq {
	char name[16];
	struct sockaddr_in4 addr, broadaddr, mask;
};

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

/*
 * Is there a node of this name under net.inet? 1 or 0; -1 when the tree cannot be
 * listed. (ARP's node number is chosen at set-up, so it is found by its name.)
 */
#define CTL_QUERY (-2)
#define SYSCTL_NODE_SIZE 96
#define SYSCTL_VERSION 0x01000000u
static u8 nodes[SYSCTL_NODE_SIZE * 64];

static int
inet_node(const char *name)
{
	u8 query[SYSCTL_NODE_SIZE];
	memset(query, 0, sizeof(query));
	const u32 version = SYSCTL_VERSION;
	memcpy(query, &version, sizeof(version));
	const int mib[3] = {4, AF_INET, CTL_QUERY};
	size_t len = sizeof(nodes);
	if (sysctl(mib, 3, nodes, &len, query, sizeof(query)) != 0)
		return -1;
	for (size_t off = 0; off + SYSCTL_NODE_SIZE <= len; off += SYSCTL_NODE_SIZE)
		if (strncmp((const char *)nodes + off + 8, name, 32) == 0)
			return 1;
	return 0;
}

static void
configure(void)
{
	int active = 0, status = 0;
	CHECK_EQ(net_media(&active, &status), 0);
	printf("netcfg: %s media 0x%x status 0x%x\n", NET_IF, active, status);
	CHECK_EQ(active & 0xfff000ff, NET_IFM_ETHER | NET_IFM_100_TX | NET_IFM_FDX);
	CHECK_EQ(status, NET_IFM_AVALID | NET_IFM_ACTIVE);

	/* An address on an Ethernet interface starts ARP on it: without ARP nothing works. */
	if (inet_node("arp") == 0)
		u_skip("no net.inet.arp: ARP not in the kernel");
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
	struct aliasreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, NET_IF, sizeof(NET_IF));
	in4(&r.addr, 198, 51, 100, 2);
	in4(&r.broadaddr, 198, 51, 100, 255);
	in4(&r.mask, 255, 255, 255, 0);
	if (ioctl(s, SIOCAIFADDR, &r) != 0) {
		if (errno == EOPNOTSUPP)
			u_skip("SIOCAIFADDR: error 45 (in_control not in the kernel)");
		CHECK_EQ(errno, 0);
		u_done();
	}
	struct net_ifreq f;
	net_ifreq_named(&f, NET_IF);
	CHECK_EQ(ioctl(net_ifsock(), IFIOC_GET_FLAGS, &f), 0);
	CHECK_EQ(f.u.flags & (IFFL_UP | IFFL_RUNNING), IFFL_UP | IFFL_RUNNING);
	printf("netcfg: %s 198.51.100.2/24 up\n", NET_IF);
	(void)close(s);
}

static u8 msg[2048];

/* The interface messages of a routing socket until the link has gone down and come up. */
static void
watch(void)
{
	int s = socket(AF_ROUTE, SOCK_RAW, 0);
	CHECK(s >= 0);
	if (s < 0)
		return;
	printf("netcfg: watching\n");
	int seen_down = 0, seen_up = 0;
	for (int i = 0; i < 64 && !seen_up; i++) {
		int n = (int)read(s, msg, sizeof(msg));
		CHECK(n >= 4);
		if (n < 4)
			break;
		CHECK_EQ(msg[0] | msg[1] << 8, n);
		if (msg[3] != RTM_IFINFO || n != 144)
			continue;
		int index = msg[12] | msg[13] << 8;
		int state;
		memcpy(&state, msg + 20, sizeof(state));
		if (state == LINK_STATE_DOWN && !seen_down) {
			seen_down = 1;
			printf("netcfg: link down (index %d)\n", index);
		} else if (state == LINK_STATE_UP && seen_down) {
			seen_up = 1;
			printf("netcfg: link up (index %d)\n", index);
		}
	}
	CHECK(seen_down && seen_up);
	(void)close(s);
}

static void
hold(void)
{
	int fd = net_bpf();
	if (fd < 0)
		return;
	/* 20 bytes: the wire carries it padded to the 60-byte minimum. */
	net_hold(fd, "netcfg", 20);
	printf("netcfg: released\n");
	(void)close(fd);
}

int
main(int argc, char **argv)
{
	const char *mode = argc > 1 ? argv[1] : "";
	net_up();
	/* The watch starts before the link goes and must not wait for it. */
	if (strcmp(mode, "watch") != 0)
		net_need_link(3000);
	if (strcmp(mode, "watch") == 0) {
		watch();
	} else if (strcmp(mode, "hold") == 0) {
		hold();
	} else if (strcmp(mode, "counters") == 0) {
		struct net_ifdata d;
		CHECK_EQ(net_ifdata(&d), 0);
		printf("netcfg: counters in_packets %d out_packets %d in_errors %d out_errors %d\n",
		    (int)d.in_packets, (int)d.out_packets, (int)d.in_errors, (int)d.out_errors);
	} else {
		configure();
	}
	u_done();
}
