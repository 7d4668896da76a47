/*
 * A VLAN over tlp0 for the tests/net harness (root, tlp0 up): vlan7 made and bound with
 * tag 7, its requests' refusals, an address on it (198.51.107.2/24) whose neighbour
 * 198.51.107.1 answers inside the tag, a hold while the host sends a frame for tag 8,
 * then unbound and destroyed. VLAN requests go on a raw IPv4 socket (a local socket
 * has no interface requests of this kind).
 */
#include "netlib.h"

#define EPERM 1
#define ENOENT 2
#define EBUSY 16
#define EINVAL 22
#define AF_INET 2
#define AF_ROUTE 17
#define SOCK_RAW 3
#define IPPROTO_ICMP 1

#define VLANIOC_SET 0x80206939UL
#define VLANIOC_GET 0xc020693aUL
#define IFIOC_CLONE_DESTROY 0x80206979UL
#define IFIOC_CLONE_CREATE 0x8020697aUL
#define SIOCAIFADDR 0x8040691aUL
#define RTMSG_GET 4
#define RTMSG_IFANNOUNCE 16
#define RTA_DST 0x1

#define VLAN "vlan7"
#define TAG 7

/* VLANIOC_SET and VLANIOC_GET both take this struct through a pointer stored in the ifreq. An
   empty parent asks for the unbinding. */
struct vlan_request {
	char parent[16];
	unsigned short tag;
};

struct aliasreq {
	char name[16];
	struct sockaddr_in4 addr, broadaddr, mask;
};

/* Serves as the sendto address, as the sender expected in replies, and, copied whole, as the
   16-byte destination key of the route lookup. */
static const struct sockaddr_in4 neighbour = {16, AF_INET, 0, {198, 51, 107, 1}, {0}};

/* Raw ICMP socket, opened in main before any helper runs; it carries both the interface requests
   and the echoes. */
static int s;

/* VLANIOC_SET on vlan7: 0 or the error. */
static int
vlan_set(const char *parent, int tag)
{
	struct vlan_request vr;
	memset(&vr, 0, sizeof(vr));
	/* Stopping at 15 characters leaves the last byte zero from the memset, so the name stays
	   terminated. */
	for (int i = 0; parent[i] != 0 && i < 15; i++)
		vr.parent[i] = parent[i];
	vr.tag = (unsigned short)tag;
	struct net_ifreq r;
	net_ifreq_named(&r, VLAN);
	/* The ifreq holds the address of vr, not its contents, so vr must stay alive until the ioctl
	   returns. */
	void *p = &vr;
	memcpy(r.u.bytes, &p, sizeof(p));
	return ioctl(s, VLANIOC_SET, &r) == 0 ? 0 : errno;
}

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

/* The interface announcement of vlan7's arrival: its index, or -1. */
static int
arrival_index(int r)
{
	/* Other routing messages may be queued ahead of the announcement, so up to 16 are read before
	   giving up. */
	for (int i = 0; i < 16; i++) {
		int n = (int)read(r, net_rtmsg, sizeof(net_rtmsg));
		if (n < 4)
			return -1;
		/* The type is at byte 3, the index at bytes 4 and 5 with the low byte first, and the name
		   from byte 6. */
		if (n == 24 && net_rtmsg[3] == RTMSG_IFANNOUNCE && strcmp((char *)net_rtmsg + 6, VLAN) == 0)
			return net_rtmsg[4] | net_rtmsg[5] << 8;
	}
	return -1;
}

static int
echo_to_neighbour(void)
{
	static u8 pkt[512];
	for (int seq = 0; seq < 3; seq++) {
		u8 req[8 + 32];
		memset(req, 0, sizeof(req));
		req[0] = 8;
		req[4] = 0x56;
		req[7] = (u8)seq;
		/* The sum is taken while the checksum field is still zero, then stored high byte first. */
		unsigned int c = net_cksum(req, sizeof(req));
		req[2] = (u8)(c >> 8);
		req[3] = (u8)c;
		CHECK_EQ(sendto(s, req, sizeof(req), 0, &neighbour, sizeof(neighbour)), (int)sizeof(req));
		for (int tries = 0; tries < 8; tries++) {
			struct pollfd p = {s, POLLIN, 0};
			if (poll(&p, 1, 2000) != 1)
				break;
			int n = (int)recvfrom(s, pkt, sizeof(pkt), 0, NULL, NULL);
			/* The raw socket delivers the IP header too: a first byte of 0x45 gives 5 * 4 = 20, so
			   the ICMP type is at pkt[20]. */
			int hl = (pkt[0] & 0xf) * 4;
			/* Matching the sequence number drops a late reply to an earlier request; a packet that
			   fails the test uses up one of the eight tries. */
			if (n >= hl + 8 && pkt[hl] == 0 && pkt[hl + 4] == 0x56 && pkt[hl + 7] == seq &&
			    memcmp(pkt + 12, neighbour.addr, 4) == 0)
				return 1;
		}
	}
	return 0;
}

int
main(void)
{
	net_up();
	net_need_link(3000);
	s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	/* Opened before the clone is created, so that the arrival announcement is queued here for
	   arrival_index. */
	int r = socket(AF_ROUTE, SOCK_RAW, 0);
	CHECK(s >= 0 && r >= 0);
	if (s < 0 || r < 0)
		u_done();
	struct net_ifreq q;
	net_ifreq_named(&q, VLAN);
	CHECK_EQ(ioctl(s, IFIOC_CLONE_CREATE, &q), 0);
	const int index = arrival_index(r);
	CHECK(index > 0);

	/* 4096 is one more than a 12-bit tag can hold. Both bad requests come before the real bind,
	   because a bound vlan7 answers EBUSY. */
	const int too_big = vlan_set(NET_IF, 4096);
	const int no_parent = vlan_set("nosuch0", TAG);
	CHECK_EQ(vlan_set(NET_IF, TAG), 0);
	const int second = vlan_set(NET_IF, TAG);
	/* The child inherits the socket root opened, so the refusal depends on who makes the request.
	   Its exit code carries the errno, with 100 for a failed setuid. */
	pid_t child = fork();
	if (child == 0) {
		if (setuid(1000) != 0)
			_exit(100);
		_exit(vlan_set(NET_IF, 8));
	}
	int status = -1;
	CHECK_EQ(waitpid(child, &status, 0), child);
	/* The exit code is in bits 8 to 15: a status of 0x0100 gives 1, EPERM. */
	printf("vlans: VLANIOC_SET tag 4096 %d, parent nosuch0 %d, second bind %d, uid 1000 %d\n",
	    too_big, no_parent, second, (status >> 8) & 0xff);
	CHECK_EQ(too_big, EINVAL);
	CHECK_EQ(no_parent, ENOENT);
	CHECK_EQ(second, EBUSY);
	CHECK_EQ((status >> 8) & 0xff, EPERM);

	struct vlan_request vr;
	memset(&vr, 0, sizeof(vr));
	net_ifreq_named(&q, VLAN);
	/* p keeps pointing at vr and is used again for the VLANIOC_GET after the unbinding. */
	void *p = &vr;
	memcpy(q.u.bytes, &p, sizeof(p));
	CHECK_EQ(ioctl(s, VLANIOC_GET, &q), 0);
	vr.parent[15] = 0;
	struct net_ifdata d;
	CHECK_EQ(net_ifdata_named(VLAN, &d), 0);
	printf("vlans: %s over %s tag %d mtu %d\n", VLAN, vr.parent, vr.tag, (int)d.mtu);

	net_ifreq_named(&q, VLAN);
	q.u.flags = IFFL_UP;
	CHECK_EQ(ioctl(net_ifsock(), SIOCSIFFLAGS, &q), 0);
	struct aliasreq a;
	memset(&a, 0, sizeof(a));
	memcpy(a.name, VLAN, sizeof(VLAN));
	in4(&a.addr, 198, 51, 107, 2);
	in4(&a.broadaddr, 198, 51, 107, 255);
	in4(&a.mask, 255, 255, 255, 0);
	CHECK_EQ(ioctl(s, SIOCAIFADDR, &a), 0);
	printf("vlans: %s 198.51.107.2/24 up\n", VLAN);

	const int replied = echo_to_neighbour();
	printf("vlans: echo reply from 198.51.107.1 %s\n", replied ? "received" : "missing");
	CHECK(replied);
	u8 dst[16];
	memcpy(dst, &neighbour, sizeof(dst));
	int n = net_route(r, RTMSG_GET, 0, RTA_DST, dst, sizeof(dst));
	const u8 *gw = n > 0 ? net_route_addr(n, 1) : NULL;
	CHECK(gw != NULL);
	if (gw != NULL) {
		/* In a link-level sockaddr the name starts at byte 8 and the hardware address follows it;
		   byte 5 is the name's length. A length of 5 puts the address at byte 13. */
		const u8 *m = gw + 8 + gw[5];
		/* The entry's link-level gateway names the interface it was made on. */
		const int on = gw[2] | gw[3] << 8;
	printf("vlans: 198.51.107.1 on %s at %02x:%02x:%02x:%02x:%02x:%02x\n",
		    on == index ? VLAN : "another interface", m[0], m[1], m[2], m[3], m[4], m[5]);
	}

	struct net_ifdata before, after;
	CHECK_EQ(net_ifdata(&before), 0);
	int bpf = net_bpf();
	if (bpf >= 0) {
		net_hold(bpf, "vlans", 60);
		(void)close(bpf);
	}
	CHECK_EQ(net_ifdata(&after), 0);
	printf("vlans: %s no_proto +%d\n", NET_IF, (int)(after.no_proto - before.no_proto));

	CHECK_EQ(vlan_set("", 0), 0);
	memset(&vr, 0, sizeof(vr));
	/* A value the unbound interface should not report, so the printed tag shows whether the
	   request filled the struct in. */
	vr.tag = 0xffff;
	net_ifreq_named(&q, VLAN);
	memcpy(q.u.bytes, &p, sizeof(p));
	CHECK_EQ(ioctl(s, VLANIOC_GET, &q), 0);
	printf("vlans: unbound, parent \"%s\" tag %d\n", vr.parent, vr.tag);
	net_ifreq_named(&q, VLAN);
	CHECK_EQ(ioctl(s, IFIOC_CLONE_DESTROY, &q), 0);
	/* The lookup by name has to fail now, which shows that the interface is gone. */
	CHECK(net_ifdata_named(VLAN, &d) != 0);
	printf("vlans: %s destroyed\n", VLAN);
	(void)close(r);
	(void)close(s);
	u_done();
}
